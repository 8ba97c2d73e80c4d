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
#include <string>
#include <vector>

// A name from the command line and what was found for it at start.
struct NamedPort {
    std::string given;                 // the name as the command line spells it
    jack_port_t *port = nullptr;       // null: no such port at start
    std::string jack_name;             // the port's own name (not an alias)
    bool input = false, output = false;
    int same_as = -1;                  // an earlier index naming the same port
    std::string owner;                 // the owning client's uuid, to tell a restart
    std::vector<std::string> links;    // its connections at start
    bool attached = false;             // attach_meter has taken it up
    bool missing = false;              // seen gone since
};

// The splices of a run. Main thread only.
struct Splice {
    NamedPort named[MAX_METERS];
    int count = 0;
};

enum SpliceResult {
    SPLICE_OK,
    SPLICE_FAILED,       // a port could not be registered, or the server refused a link (said)
    SPLICE_SERVER_GONE,  // the server went away meanwhile (not yet said)
};

// Before the first change: finds every named port and records its routing
// (every connection it has). The links come back for the journal.
std::vector<Link> record_routing(Splice &splice, jack_client_t *client,
                                 const std::vector<std::string> &port_names);

// Registers meter_N and monitor_N for port `index` (publishing them in the
// audio cells) and splices the port's path through them.
SpliceResult attach_meter(Splice &splice, const Session &session, AudioCells &cells, int index);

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

// Before activation: JACK learns that each pair passes its latency on
// unchanged, so that every path keeps the latency it had without us.
void report_latency(jack_client_t *client, Audio &audio);
