// SPDX-License-Identifier: GPL-2.0-or-later
// The routing journal: the connections found at start, kept in a file of
// the user's own while a run lasts, so that a run that could not put them
// back (a crash, kill -9) can be undone by `tellvane --restore`. A journal
// belongs to one JACK server, and only a client of that server reads it.
// Main thread only.
#pragma once

#include "events.h"

#include <jack/jack.h>

#include <string>
#include <vector>

struct Link {
    std::string from, to;  // full port names: source, destination
};

// A JACK server as a client tells it: the name it asks libjack for
// (JACK_DEFAULT_SERVER, else "default"), and whether libjack is PipeWire's
// layer, whose servers are other ones than jackd's of the same name.
struct JackServerId {
    std::string name = "default";
    bool pipewire = false;
};

// The server this process's libjack talks to. PipeWire's libjack says
// "PipeWire" in its version string (jackd's gives a bare number), and lives
// in a directory of PipeWire's; either tells it.
JackServerId this_jack_server();

struct Journal {
    JackServerId server;
    std::string client;           // may be empty: JACK itself accepts that name
    std::vector<Link> links;
    bool old_format = false;      // an earlier tellvane's: no server, no end line
};

// True, after saying so and how to restore or drop it, when a journal of an
// earlier run under this client name on this server is still there.
bool journal_left_over(const JackServerId &server, const std::string &client);

// Writes the journal of this run, whole or not at all. False (with a
// message) when it cannot be written; the run goes on without one.
bool write_journal(const Journal &journal);

// Removes this run's journal once its routing is back.
void remove_journal(const JackServerId &server, const std::string &client);

// `--restore`: puts back the routing of each named run's journal, or with
// no names of every journal of this server whose client is not in the
// graph, and removes the journals that were put back whole; with `forget`,
// removes the named journals without putting anything back. A quit request
// stops it between two steps, the journal under way kept whole. The exit
// status: 0 when all went back, else 1.
int restore_journals(const std::vector<std::string> &names, bool forget, const Events &events);

// How to type `text` as one word to a shell, for the advice in messages: in
// single quotes, or where it holds a byte that a terminal would act on, in
// $'...' with every such byte as \xHH.
std::string shell_word(const std::string &text);

// The journal text and its reading, exposed for tests. A text that does
// not parse gives false, with what is wrong with it in `problem`.
std::string journal_text(const Journal &journal);
bool parse_journal(const std::string &text, Journal *journal, std::string *problem);
// The file name of a client's journal on a server: the server's kind
// ("jack" or "pipewire"), its name and the client's, each with every byte
// that is not a letter, a digit, '-' or '_' written as %XX, joined by dots,
// and ".routing".
std::string journal_file_name(const JackServerId &server, const std::string &client);
