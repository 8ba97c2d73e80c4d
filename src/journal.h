// SPDX-License-Identifier: GPL-2.0-or-later
// The routing journal: the connections found at start, kept in a file of
// the user's own while a run lasts, so that a run that could not put them
// back (a crash, kill -9) can be undone by `tellvane --restore`. Main
// thread only.
#pragma once

#include <jack/jack.h>

#include <string>
#include <vector>

struct Link {
    std::string from, to;  // full port names: source, destination
};

// True, after saying so and how to restore it, when a journal of an
// earlier run under this client name is still there.
bool journal_left_over(const char *client_name);

// Writes the journal of this run, whole or not at all. False (with a
// message) when it cannot be written; the run goes on without one.
bool write_journal(const char *client_name, const std::vector<Link> &links);

// Removes this run's journal once its routing is back.
void remove_journal(const char *client_name);

// `--restore`: puts back the routing of each named run's journal, or with
// no names of every journal whose client is not in the graph, and removes
// the journals that were put back whole. The exit status: 0 when all went
// back, else 1.
int restore_journals(int count, char **names);

// The journal text and its reading, exposed for tests. A text that does
// not parse gives false and leaves `links` empty.
std::string journal_text(const char *client_name, const std::vector<Link> &links);
bool parse_journal(const std::string &text, std::string *client_name, std::vector<Link> *links);
// The file name of a client's journal: the name with every byte that is
// not a letter, a digit, '-' or '_' written as %XX, and ".routing".
std::string journal_file_name(const char *client_name);
