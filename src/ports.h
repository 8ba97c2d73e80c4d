// SPDX-License-Identifier: GPL-2.0-or-later
// Splicing each named port's path through a meter_N/monitor_N pair, and
// putting the paths back at exit. Main thread only, but for the latency
// callback, which JACK runs on its own thread. Every step checks the graph
// and returns what happened; none ends the run.
#pragma once

#include "audio.h"
#include "journal.h"
#include "session.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

// A meter's port: a name from the command line, or a port a pattern
// matched, and what was found for it once it was there.
struct NamedPort {
    std::string given;                 // the name as the command line spells it, or the pattern
    int pattern = -1;                  // the pattern (Splice::patterns) it came from, or -1
    bool awaits_match = false;         // a pattern that has matched no port for it yet
    jack_port_t *port = nullptr;       // null: not there (yet)
    std::string jack_name;             // the port's own name (not an alias)
    bool input = false, output = false;
    int same_as = -1;                  // an earlier index naming the same port
    std::string owner;                 // the owning client's uuid, to tell a restart
    std::vector<std::string> links;    // its connections when it was first found
    bool attached = false;             // found, and spliced or listened to
    bool missing = false;              // seen gone since
    bool ours = false;                 // a port of this run's own: never metered
    bool retry_said = false;           // a return that could not be spliced yet was said
    std::set<std::string> taps;        // --tap: the sources that feed meter_N as well
};

// The splices of a run. Main thread only.
struct Splice {
    NamedPort named[MAX_METERS];
    int count = 0;
    bool tap = false;                  // --tap: no path is entered
    bool strict = false;               // --strict: no meter waits
    std::vector<PortPattern> patterns; // the pattern arguments, compiled
    // The connections to give back should the run die: those found at
    // start, and every one moved onto a meter since. Rewritten into the
    // journal by the run sequence whenever `journal_changed` is set.
    std::vector<Link> journal;
    bool journal_changed = false;
};

// A meter's port as the window and the feed show it.
enum PortState {
    PORT_OK,       // there, and metered
    PORT_WAITING,  // not there yet
    PORT_GONE,     // was there, and went away
};
PortState port_state(const Splice &splice, int index);

enum SpliceResult {
    SPLICE_OK,
    SPLICE_FAILED,       // a port could not be registered, or the server refused a link (said)
    SPLICE_SERVER_GONE,  // the server went away meanwhile (not yet said)
    SPLICE_QUIT,         // a request to quit came while a step waited for the server
};

// Before the first change: the meters' names, in order (`from_pattern`
// gives the pattern index of each, -1 for none), each port found and its
// routing (every connection it has) recorded in splice.journal.
void record_routing(Splice &splice, jack_client_t *client, const std::vector<std::string> &names,
                    const std::vector<int> &from_pattern);

// Registers meter_N and monitor_N (no monitor with --tap) for port `index`,
// publishing them in the audio cells, and splices the port's path through
// them, or says that its meter waits for it.
SpliceResult attach_meter(Splice &splice, const Session &session, AudioCells &cells, int index);

// Whether any meter has a port, or may still get one.
bool anything_to_meter(const Splice &splice);

// At exit: every source of each meter_N is joined to every target of its
// monitor_N, as they stand now. True when the graph shows every join made
// and no named input port has gone missing with its sources.
bool restore_connections(Splice &splice, const Session &session, const AudioCells &cells);

// After a failure: every connection recorded at start that is missing is
// made again. True when the graph shows them all.
bool restore_recorded(Splice &splice, const Session &session);

// After port registrations changed: a named port that came back (its
// client restarted) is spliced again, said on `info`.
SpliceResult splice_returning_ports(Splice &splice, const Session &session,
                                    const AudioCells &cells, FILE *info);

// After port registrations changed: a port that a waiting meter waits for
// is taken up, and a pattern's new matches get meters of their own (up to
// MAX_METERS; splice.count grows), said on `info`.
SpliceResult take_up_new_ports(Splice &splice, const Session &session, AudioCells &cells,
                               FILE *info);

// After connections changed: a connection that another client made to a
// spliced input port is moved onto its meter_N (and recorded for the
// journal); with --tap a new source of a tapped port feeds its meter_N
// too, and one that left it is taken off. Each move is said on `info`.
SpliceResult keep_inserts_true(Splice &splice, const Session &session, const AudioCells &cells,
                               FILE *info);

// Before activation: JACK learns that each pair passes its latency on
// unchanged, so that every path keeps the latency it had without us.
void report_latency(jack_client_t *client, Audio &audio);
