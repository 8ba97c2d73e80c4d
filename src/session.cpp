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

bool link_settles(const Session &session, jack_port_t *port, const char *other, bool want)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        if ((jack_port_connected_to(port, other) != 0) == want)
            return true;
        if (std::chrono::steady_clock::now() > end || server_gone(session))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool looks_like_pattern(const char *argument)
{
    return strpbrk(argument, ".*+?^$()[]{}|\\") != nullptr;
}

std::vector<std::string> match_port_patterns(jack_client_t *client,
                                             const std::vector<std::string> &arguments)
{
    std::vector<std::string> result;
    std::set<std::string> reached;
    for (const std::string &argument : arguments) {
        jack_port_t *exact = jack_port_by_name(client, argument.c_str());
        if (exact || !looks_like_pattern(argument.c_str())) {
            // An exact name always wins, and may be given twice on purpose.
            result.push_back(argument);
            if (exact)
                reached.insert(jack_port_name(exact));
            continue;
        }
        // The whole name must match, as a shell pattern would.
        std::string anchored = "^(" + argument + ")$";
        const char **ports = jack_get_ports(client, anchored.c_str(), nullptr, 0);
        bool matched = false;
        for (int k = 0; ports && ports[k]; k++) {
            matched = true;
            if (reached.insert(ports[k]).second)
                result.push_back(ports[k]);
        }
        if (ports)
            jack_free(ports);
        if (!matched)
            result.push_back(argument);
    }
    return result;
}

bool expand_port_patterns(std::vector<std::string> *names)
{
    bool any = false;
    for (const std::string &name : *names)
        any = any || looks_like_pattern(name.c_str());
    if (!any)
        return true;
    jack_client_t *probe = open_probe();
    if (!probe) {
        say_no_server();
        return false;
    }
    *names = match_port_patterns(probe, *names);
    jack_client_close(probe);
    return true;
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
