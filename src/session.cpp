// SPDX-License-Identifier: GPL-2.0-or-later
// The run's JACK client; see session.h. No answer of JACK's is taken for
// the graph: every change is checked in the graph itself.
#include "session.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

static void quiet_jack_message(const char *) {}
// libjack's lines name other clients' ports and clients.
static void print_jack_message(const char *message)
{
    fprintf(stderr, "%s\n", printable(message).c_str());
}

void show_jack_messages(bool shown)
{
    jack_set_error_function(shown ? print_jack_message : quiet_jack_message);
}

void send_jack_info_to_stderr()
{
    jack_set_info_function(print_jack_message);
}

void say_no_server()
{
    // PipeWire's libjack goes by PIPEWIRE_REMOTE and leaves JACK_DEFAULT_SERVER unread.
    Dl_info library;
    bool pipewire = dladdr((void *)&jack_client_open, &library) && library.dli_fname &&
                    strstr(library.dli_fname, "pipewire");
    const char *variable = pipewire ? "PIPEWIRE_REMOTE" : "JACK_DEFAULT_SERVER";
    const char *name = getenv(variable);
    const char *layer = pipewire ? "PipeWire's JACK layer, remote" : "server";
    if (name)
        fprintf(stderr, "jack server not running? (%s '%s', from %s)\n", layer, name, variable);
    else
        fprintf(stderr, "jack server not running? (%s 'default')\n", layer);
}

jack_client_t *open_probe()
{
    char probe_name[TEXT_SIZE];
    format_text(probe_name, sizeof probe_name, "tellvane-probe-%d", (int)getpid());
    show_jack_messages(false);
    jack_client_t *probe = jack_client_open(probe_name, JackNoStartServer, nullptr);
    show_jack_messages(true);
    return probe;
}

bool open_session(Session &session, const char *name)
{
    // libjack explains a refusal in several lines of its own; the one line
    // below says what it means.
    show_jack_messages(false);
    jack_status_t status;
    session.client =
        jack_client_open(name, (jack_options_t)(JackNoStartServer | JackUseExactName), &status);
    if (!session.client) {
        // JACK 2 reports a name in use as a failure to reach the server: ask
        // under another name whether the server is there and knows the name.
        jack_client_t *probe = open_probe();
        char *uuid = probe ? jack_get_uuid_for_client_name(probe, name) : nullptr;
        if ((status & JackNameNotUnique) || uuid)
            fprintf(stderr, "JACK client name '%s' is already in use\n", printable(name).c_str());
        else
            say_no_server();
        if (uuid)
            jack_free(uuid);
        if (probe)
            jack_client_close(probe);
        return false;
    }
    show_jack_messages(true);
    return true;
}

static void on_server_gone(jack_status_t, const char *reason, void *arg)
{
    // A JACK thread: copy without allocating, then publish.
    Session &session = *static_cast<Session *>(arg);
    size_t k = 0;
    if (!reason || !*reason)
        reason = "no reason given";
    for (; reason[k] && k < sizeof session.gone_reason - 1; k++)
        session.gone_reason[k] = reason[k];
    session.gone_reason[k] = 0;
    session.gone.store(1, std::memory_order_release);
    post_request(*session.events, REQUEST_SERVER_GONE);
}

static void on_port_registration(jack_port_id_t, int, void *arg)
{
    post_request(*static_cast<Session *>(arg)->events, REQUEST_PORTS);
}

static void on_port_connect(jack_port_id_t, jack_port_id_t, int, void *arg)
{
    post_request(*static_cast<Session *>(arg)->events, REQUEST_LINKS);
}

// A client's activation shows only as a new graph order; its ports can be
// connected from then on.
static int on_graph_order(void *arg)
{
    post_request(*static_cast<Session *>(arg)->events, REQUEST_PORTS);
    return 0;
}

void watch_jack(Session &session)
{
    jack_on_info_shutdown(session.client, on_server_gone, &session);
    jack_set_port_registration_callback(session.client, on_port_registration, &session);
    jack_set_graph_order_callback(session.client, on_graph_order, &session);
    jack_set_port_connect_callback(session.client, on_port_connect, &session);
}

bool server_gone(const Session &session)
{
    // Pairs with the release in on_server_gone.
    return session.gone.load(std::memory_order_acquire) != 0;
}

const char *server_gone_reason(const Session &session)
{
    return server_gone(session) ? session.gone_reason : "";
}

bool quit_waits(const Session &session)
{
    return !session.ending && session.events && ending_requested(*session.events);
}

bool link_settles(const Session &session, jack_port_t *port, const char *other, bool want)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        if ((jack_port_connected_to(port, other) != 0) == want)
            return true;
        if (std::chrono::steady_clock::now() > end || server_gone(session) || quit_waits(session))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool looks_like_pattern(const char *argument)
{
    return strpbrk(argument, ".*+?^$()[]{}|\\") != nullptr;
}

bool matches_whole_name(const PortPattern &pattern, const char *port_name)
{
    // POSIX takes the longest match at the leftmost place: a match of the
    // whole name, when there is one, is the one found.
    regmatch_t match;
    return regexec(&pattern.compiled, port_name, 1, &match, 0) == 0 && match.rm_so == 0 &&
           (size_t)match.rm_eo == strlen(port_name);
}

std::vector<std::string> list_ports(jack_client_t *client)
{
    std::vector<std::string> names;
    const char **ports = jack_get_ports(client, nullptr, nullptr, 0);
    for (int k = 0; ports && ports[k]; k++)
        names.push_back(ports[k]);
    if (ports)
        jack_free(ports);
    return names;
}

// A pattern's text in a message: a long one is cut, so that one line stays one line.
static std::string shown_pattern(const std::string &text)
{
    return text.size() <= 60 ? text : text.substr(0, 60) + "...";
}

static bool compile_pattern(const std::string &text, PortPattern *pattern)
{
    if (text.size() > PATTERN_MAX_BYTES) {
        fprintf(stderr, "The pattern '%s' is %zu bytes long; at most %zu are taken\n",
                printable(shown_pattern(text)).c_str(), text.size(), PATTERN_MAX_BYTES);
        return false;
    }
    pattern->text = text;
    int status = regcomp(&pattern->compiled, text.c_str(), REG_EXTENDED);
    if (status != 0) {
        char why[TEXT_SIZE];
        regerror(status, &pattern->compiled, why, sizeof why);
        fprintf(stderr, "Invalid pattern '%s': %s\n", printable(shown_pattern(text)).c_str(), why);
        return false;
    }
    return true;
}

bool match_port_arguments(jack_client_t *client, const std::vector<std::string> &arguments,
                          PortMatch *match)
{
    *match = PortMatch();
    std::vector<std::string> ports = list_ports(client);
    std::set<std::string> present(ports.begin(), ports.end()), reached;
    auto add = [match](const std::string &name, int pattern, bool found) {
        match->names.push_back(name);
        match->from_pattern.push_back(pattern);
        match->found.push_back(found);
    };
    for (const std::string &argument : arguments) {
        bool exact = present.count(argument) != 0;
        if (!exact) {
            // An alias names a port too.
            jack_port_t *port = jack_port_by_name(client, argument.c_str());
            exact = port != nullptr;
            if (port)
                reached.insert(jack_port_name(port));
        }
        if (exact || !looks_like_pattern(argument.c_str())) {
            // An exact name always wins, and may be given twice on purpose.
            reached.insert(argument);
            add(argument, -1, exact);
            continue;
        }
        PortPattern pattern;
        if (!compile_pattern(argument, &pattern))
            return false;
        match->patterns.push_back(pattern);
        int index = (int)match->patterns.size() - 1;
        bool matched = false;
        for (const std::string &port : ports) {
            if (!matches_whole_name(match->patterns[index], port.c_str()))
                continue;
            matched = true;
            if (reached.insert(port).second)
                add(port, index, true);
        }
        if (!matched)
            add(argument, index, false);
    }
    return true;
}

bool expand_port_arguments(const std::vector<std::string> &arguments, PortMatch *match)
{
    jack_client_t *probe = open_probe();
    if (!probe) {
        say_no_server();
        return false;
    }
    bool ok = match_port_arguments(probe, arguments, match);
    jack_client_close(probe);
    return ok;
}

std::string owner_of(jack_client_t *client, jack_port_t *port)
{
    std::string full = jack_port_name(port), short_name = jack_port_short_name(port);
    if (full.size() <= short_name.size())
        return "";
    std::string owner = full.substr(0, full.size() - short_name.size() - 1);
    char *uuid = jack_get_uuid_for_client_name(client, owner.c_str());
    std::string result = uuid ? uuid : "";
    if (uuid)
        jack_free(uuid);
    return result;
}
