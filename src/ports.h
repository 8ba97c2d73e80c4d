// SPDX-License-Identifier: GPL-2.0-or-later
// Splicing each named port's path through a meter_N/monitor_N pair, and
// putting the paths back at exit. Main thread only, but for the latency
// callback, which JACK runs on its own thread.
#pragma once

#include "journal.h"

#include <jack/jack.h>

#include <string>
#include <vector>

// True for a port argument with a regular-expression character in it.
bool looks_like_pattern(const char *argument);

// The arguments in order, each that names no port exactly but looks like a
// pattern replaced by the ports whose whole name it matches, in JACK's
// order; a port already reached by an earlier argument is not taken again.
// A pattern that matches nothing stays, to be reported as an unknown port.
std::vector<std::string> match_port_patterns(jack_client_t *client,
                                             const std::vector<std::string> &arguments);

// Before the first change: finds every named port and records its routing
// (every connection it has). The links come back for the journal.
std::vector<Link> record_routing(jack_client_t *client, char **port_names, int count);

void attach_meter(jack_client_t *client, int index, const char *port_name);

// At exit: every source of each meter_N is joined to every target of its
// monitor_N, as they stand now. True when the graph shows every join made
// and no named input port has gone missing with its sources.
bool restore_connections();

// After a failure: every connection recorded at start that is missing is
// made again. True when the graph shows them all.
bool restore_recorded();

// After port registrations changed: a named port that came back (its
// client restarted) is spliced again.
void splice_returning_ports();

// JACK answers a request before the graph shows it, and a server in a
// self-connect mode answers 0 to requests that it ignores: waits until
// `port` is (or is not) connected to `other`, up to a second.
bool link_settles(jack_port_t *port, const char *other, bool want);

// Before activation: JACK learns that each pair passes its latency on
// unchanged, so that every path keeps the latency it had without us.
void report_latency(jack_client_t *client);
