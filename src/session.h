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
};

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

// Once the client is open: the server's end and port registrations are
// posted to session.events.
void watch_jack(Session &session);

// Any thread: true once JACK has said that the server went away, and why.
bool server_gone(const Session &session);
const char *server_gone_reason(const Session &session);

// JACK answers a request before the graph shows it, and a server in a
// self-connect mode answers 0 to requests that it ignores: waits until
// `port` is (or is not) connected to `other`, up to a second.
bool link_settles(const Session &session, jack_port_t *port, const char *other, bool want);

// True for a port argument with a regular-expression character in it.
bool looks_like_pattern(const char *argument);

// The arguments in order, each that names no port exactly but looks like a
// pattern replaced by the ports whose whole name it matches, in JACK's
// order; a port already reached by an earlier argument is not taken again.
// A pattern that matches nothing stays, to be reported as an unknown port.
std::vector<std::string> match_port_patterns(jack_client_t *client,
                                             const std::vector<std::string> &arguments);

// The port arguments with every pattern among them expanded; only a run
// that has a pattern asks the server this early. False, after saying so,
// when there is no server to ask.
bool expand_port_patterns(std::vector<std::string> *names);

// The uuid of the client that owns `port`, to tell a restart; empty when unknown.
std::string owner_of(jack_client_t *client, jack_port_t *port);
