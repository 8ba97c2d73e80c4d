// SPDX-License-Identifier: GPL-2.0-or-later
// The JACK client of a run and what it asks the server: opening (with a
// probe client to tell why an open failed), libjack's own lines, the
// callbacks that turn the server's news into requests, and the graph
// queries that every splice is checked with. Main thread, but for the
// callbacks, which JACK runs on its own threads.
#pragma once

#include "common.h"
#include "events.h"

#include <jack/jack.h>
#include <regex.h>

#include <atomic>
#include <string>
#include <vector>

struct Session {
    jack_client_t *client = nullptr;
    Events *events = nullptr;  // where the callbacks post; set before watch_jack
    // Written once by JACK's shutdown callback before its release store to
    // `gone`; read after an acquire load of it.
    char gone_reason[TEXT_SIZE] = {};
    std::atomic<int> gone{0};
    // Set once the run ends: from then on the waits below are not cut
    // short by a request to quit, for the routing is being put back.
    bool ending = false;
};

// True while starting up when a request to end the run waits: every wait
// on the server gives up then.
bool quit_waits(const Session &session);

// Whether libjack's error lines reach standard error: off while a step that
// says what failed in its own words talks to the server. Main thread.
void show_jack_messages(bool shown);
// libjack's informational lines to standard error, out of the level feed.
void send_jack_info_to_stderr();

// The line for a server that did not answer, naming the one that was
// tried: JACK_DEFAULT_SERVER's or the default one, or on PipeWire's JACK
// layer (pw-jack) the PipeWire remote. On standard error.
void say_no_server();

// A short-lived client of its own name, to ask the server before the run's
// client exists; null, without libjack's lines, when there is no server.
jack_client_t *open_probe();

// Opens the run's client under exactly `name`. False, after saying why (the
// name is taken, or there is no server), when it cannot.
bool open_session(Session &session, const char *name);

// Once the client is open: the server's end, port registrations and
// connections are posted to session.events.
void watch_jack(Session &session);

// Any thread: true once JACK has said that the server went away, and why.
bool server_gone(const Session &session);
const char *server_gone_reason(const Session &session);

// JACK answers a request before the graph shows it, and a server in a
// self-connect mode answers 0 to requests that it ignores: waits until
// `port` is (or is not) connected to `other`, up to a second, or until a
// request to quit comes while the run is not ending yet.
bool link_settles(const Session &session, jack_port_t *port, const char *other, bool want);

// True for a port argument with a regular-expression character in it.
bool looks_like_pattern(const char *argument);

// The longest pattern taken: a longer one is refused before it is compiled.
constexpr size_t PATTERN_MAX_BYTES = 4096;

// A port argument read as a POSIX extended regular expression, compiled once.
struct PortPattern {
    std::string text;
    regex_t compiled;
};

// Whether `pattern` matches the whole of `port_name` (not a part of it).
bool matches_whole_name(const PortPattern &pattern, const char *port_name);

// Every port of the server, in JACK's order: one listing, no pattern given
// to the server.
std::vector<std::string> list_ports(jack_client_t *client);

// What the port arguments come to at start: the names metered, in order
// (an argument that names a port exactly as itself; a pattern as each port
// whose whole name it matches that no earlier argument reached, or, when it
// matches none, as itself, to wait for one), and for each name the index
// into `patterns` of the pattern it came from (-1 for none).
struct PortMatch {
    std::vector<std::string> names;
    std::vector<int> from_pattern;
    std::vector<PortPattern> patterns;
    std::vector<bool> found;  // the name is a port of the server now
};

// Reads the arguments against one listing of the server's ports. False,
// after saying why (an invalid pattern, with the regex's own words; one
// too long), when an argument cannot be read.
bool match_port_arguments(jack_client_t *client, const std::vector<std::string> &arguments,
                          PortMatch *match);

// The same through a probe client, before the run's own exists. False,
// after saying so, when there is no server or an argument is refused.
bool expand_port_arguments(const std::vector<std::string> &arguments, PortMatch *match);

// The uuid of the client that owns `port`, to tell a restart; empty when unknown.
std::string owner_of(jack_client_t *client, jack_port_t *port);
