// SPDX-License-Identifier: GPL-2.0-or-later
// Splices each named port's path through a meter_N/monitor_N pair, and puts
// every path back at exit. Main thread only; the process callback runs all
// the while and takes a pair up in the first period after both handles
// exist. No answer of JACK's is taken for the graph: every change is
// checked in the graph itself, and a splice that cannot be made as asked
// ends the run with the routing found at start put back.
#include "ports.h"

#include "events.h"
#include "signal.h"
#include "tellvane.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

// A name from the command line and what was found for it at start.
struct NamedPort {
    const char *given = "";            // the name as the command line spells it
    jack_port_t *port = nullptr;       // null: no such port at start
    std::string jack_name;             // the port's own name (not an alias)
    bool input = false, output = false;
    int same_as = -1;                  // an earlier index naming the same port
    std::string owner;                 // the owning client's uuid, to tell a restart
    std::vector<std::string> links;    // its connections at start
    bool attached = false;             // attach_meter has taken it up
    bool missing = false;              // seen gone since
};

// Main thread only.
static NamedPort named[MAX_METERS];

static void pause_briefly()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool link_settles(jack_port_t *port, const char *other, bool want)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        if ((jack_port_connected_to(port, other) != 0) == want)
            return true;
        if (std::chrono::steady_clock::now() > end || server_gone())
            return false;
        pause_briefly();
    }
}

static std::string owner_of(jack_port_t *port)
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

std::vector<Link> record_routing(jack_client_t *client, char **port_names, int count)
{
    std::vector<Link> journal;
    for (int k = 0; k < count; k++) {
        NamedPort &n = named[k];
        n.given = port_names[k];
        n.port = jack_port_by_name(client, port_names[k]);
        if (!n.port)
            continue;
        if (jack_port_is_mine(client, n.port)) {
            fprintf(stderr, "WARNING: '%s' is a port of this tellvane; not metered\n",
                    port_names[k]);
            n.port = nullptr;
            continue;
        }
        n.jack_name = jack_port_name(n.port);
        int flags = jack_port_flags(n.port);
        n.input = flags & JackPortIsInput;
        n.output = !n.input && (flags & JackPortIsOutput);
        n.owner = owner_of(n.port);
        for (int e = 0; e < k && n.same_as < 0; e++)
            if (named[e].port && named[e].jack_name == n.jack_name)
                n.same_as = e;
        if (n.same_as >= 0) {
            n.links = named[n.same_as].links;
            continue;
        }
        const char **links = jack_port_get_all_connections(client, n.port);
        for (int s = 0; links && links[s]; s++) {
            n.links.push_back(links[s]);
            if (n.input)
                journal.push_back({links[s], n.jack_name});
            else
                journal.push_back({n.jack_name, links[s]});
        }
        if (links)
            jack_free(links);
    }
    return journal;
}

static jack_port_t *register_port(jack_client_t *client, const char *format, int number,
                                  unsigned long flags)
{
    char name[TEXT_SIZE];
    format_text(name, format, number);
    jack_port_t *port = jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, flags, 0);
    if (!port) {
        fprintf(stderr, "Cannot register '%s'\n", name);
        shutdown(ENDING_SPLICE_FAILED);
    }
    return port;
}

// One line: the connection, and what most often refuses it.
[[noreturn]] static void splice_failed(const char *format, const char *from, const char *to)
{
    if (server_gone())
        shutdown(ENDING_SERVER_GONE);
    fprintf(stderr, format, from, to);
    fprintf(stderr, ": the server did not make it (a server that refuses a client's connections "
                    "to its own ports? see jackd -a, PipeWire's jack.self-connect-mode)\n");
    shutdown(ENDING_SPLICE_FAILED);
}

// Asks for from -> to, then waits for `port` to show the link to `other`
// (one of the two ends, seen from the other); `shown` names `from` in the
// message.
static void connect_checked(const char *from, const char *to, jack_port_t *port,
                            const char *other, const char *format, const char *shown)
{
    jack_connect(client, from, to);
    if (!link_settles(port, other, true))
        splice_failed(format, shown, to);
}

static const char *meter_name_of(int index)
{
    return jack_port_name(meter_port[index].load(std::memory_order_relaxed));
}

static const char *monitor_name_of(int index)
{
    return jack_port_name(monitor_port[index].load(std::memory_order_relaxed));
}

// The named port i feeds its meter again, or (an input) is fed by its monitor.
static void splice_target(int index)
{
    NamedPort &n = named[index];
    jack_port_t *monitor = monitor_port[index].load(std::memory_order_relaxed);
    if (n.input)
        connect_checked(monitor_name_of(index), n.jack_name.c_str(), monitor,
                        n.jack_name.c_str(), "Could not connect '%s' to '%s'",
                        monitor_name_of(index));
    else
        connect_checked(n.jack_name.c_str(), meter_name_of(index), n.port, meter_name_of(index),
                        "Cannot connect port '%s' to '%s'", n.given);
}

void attach_meter(jack_client_t *client, int index, const char *port_name)
{
    int number = index + 1;
    NamedPort &n = named[index];

    // The release stores pair with the process callback's acquire loads.
    meter_port[index].store(register_port(client, "meter_%d", number, JackPortIsInput),
                            std::memory_order_release);
    monitor_port[index].store(register_port(client, "monitor_%d", number, JackPortIsOutput),
                              std::memory_order_release);

    if (!n.port || !jack_port_by_name(client, n.jack_name.c_str())) {
        fprintf(stderr, "Can't find port '%s'\n", port_name);
        n.port = nullptr;
        return;
    }
    n.attached = true;
    jack_port_t *meter = meter_port[index].load(std::memory_order_relaxed);
    const char *meter_name = meter_name_of(index);
    const char *target = n.jack_name.c_str();

    if (n.same_as >= 0) {
        // The same port again: this meter listens to the same signal, and the
        // path keeps its one splice.
        fprintf(stderr, "WARNING: '%s' is the same port as '%s'; it is spliced once\n", port_name,
                named[n.same_as].jack_name.c_str());
        if (n.output) {
            connect_checked(target, meter_name, meter, target, "Cannot connect port '%s' to '%s'",
                            port_name);
        } else if (n.input) {
            for (const std::string &source : n.links)
                connect_checked(source.c_str(), meter_name, meter, source.c_str(),
                                "Could not connect '%s' to '%s'", source.c_str());
        }
        return;
    }

    if (n.input) {
        for (const std::string &source : n.links) {
            jack_disconnect(client, source.c_str(), target);
            if (!link_settles(n.port, source.c_str(), false)) {
                fprintf(stderr, "Could not disconnect %s\n", source.c_str());
                continue;
            }
            jack_connect(client, source.c_str(), meter_name);
            if (!link_settles(meter, source.c_str(), true))
                splice_failed("Could not connect '%s' to '%s'", source.c_str(), meter_name);
        }
    }
    if (n.input || n.output)
        splice_target(index);
}

bool restore_connections()
{
    bool whole = true;
    for (int i = 0; i < num_ports; i++) {
        jack_port_t *meter = meter_port[i].load(std::memory_order_acquire);
        jack_port_t *monitor = monitor_port[i].load(std::memory_order_acquire);
        if (!meter || !monitor)
            continue;
        // Both lists first: the changes below would alter them.
        const char **targets = jack_port_get_all_connections(client, monitor);
        const char **sources = jack_port_get_all_connections(client, meter);
        const char *meter_name = jack_port_name(meter);
        const char *monitor_name = jack_port_name(monitor);
        for (int s = 0; sources && sources[s]; s++)
            jack_disconnect(client, sources[s], meter_name);
        for (int t = 0; targets && targets[t]; t++) {
            jack_disconnect(client, monitor_name, targets[t]);
            for (int s = 0; sources && sources[s]; s++) {
                jack_port_t *source = jack_port_by_name(client, sources[s]);
                jack_connect(client, sources[s], targets[t]);
                if (!source || !link_settles(source, targets[t], true)) {
                    fprintf(stderr, "Could not connect '%s' to '%s'\n", sources[s], targets[t]);
                    whole = false;
                }
            }
        }
        // A named input port that went away with its sources on the meter:
        // they feed nothing now, and only the journal remembers them.
        NamedPort &n = named[i];
        if (n.attached && n.input && n.same_as < 0 && sources && !targets &&
            !jack_port_by_name(client, n.jack_name.c_str())) {
            fprintf(stderr, "'%s' is gone; its sources cannot be given back to it now\n",
                    n.jack_name.c_str());
            whole = false;
        }
        if (sources)
            jack_free(sources);
        if (targets)
            jack_free(targets);
    }
    return whole;
}

bool restore_recorded()
{
    bool whole = true;
    for (int i = 0; i < num_ports; i++) {
        NamedPort &n = named[i];
        if (!n.attached || n.same_as >= 0)
            continue;
        jack_port_t *port = jack_port_by_name(client, n.jack_name.c_str());
        for (const std::string &link : n.links) {
            const char *from = n.input ? link.c_str() : n.jack_name.c_str();
            const char *to = n.input ? n.jack_name.c_str() : link.c_str();
            if (port && jack_port_connected_to(port, link.c_str()))
                continue;
            jack_connect(client, from, to);
            if (!port || !link_settles(port, link.c_str(), true)) {
                fprintf(stderr, "Could not connect '%s' to '%s'\n", from, to);
                whole = false;
            }
        }
    }
    return whole;
}

void splice_returning_ports()
{
    // A port that has just come back may belong to a client that is not
    // active yet, whose ports JACK does not connect: a refused request is
    // tried again at the next change of the graph, without a word.
    show_jack_messages(false);
    for (int i = 0; i < num_ports; i++) {
        NamedPort &n = named[i];
        if (!n.attached || (n.same_as >= 0 && n.input))
            continue;
        jack_port_t *port = jack_port_by_name(client, n.jack_name.c_str());
        if (!port) {
            n.missing = true;
            continue;
        }
        jack_port_t *ours = n.input ? monitor_port[i].load(std::memory_order_relaxed)
                                    : meter_port[i].load(std::memory_order_relaxed);
        std::string owner = owner_of(port);
        bool linked = jack_port_connected_to(ours, n.jack_name.c_str());
        // Present and still spliced, or unlinked by someone on purpose (the
        // same client still owns it): left as it is.
        if (linked || (!n.missing && owner == n.owner)) {
            n.missing = false;
            continue;
        }
        n.missing = true;
        const char *from = n.input ? jack_port_name(ours) : n.jack_name.c_str();
        const char *to = n.input ? n.jack_name.c_str() : jack_port_name(ours);
        if (jack_connect(client, from, to) != 0)
            continue;
        if (!link_settles(ours, n.jack_name.c_str(), true)) {
            show_jack_messages(true);
            splice_failed("Could not connect '%s' to '%s'", from, to);
        }
        n.port = port;
        n.owner = owner;
        n.missing = false;
        fprintf(info_stream(), "'%s' is back and spliced again\n", n.jack_name.c_str());
        fflush(info_stream());
    }
    show_jack_messages(true);
}

// JACK's thread. A pair is a wire: what reaches meter_N has the latency
// that monitor_N passes on, and what monitor_N feeds sets meter_N's.
static void pass_latency_on(jack_latency_callback_mode_t mode, void *)
{
    for (int i = 0; i < num_ports; i++) {
        // Pair with the release stores in attach_meter.
        jack_port_t *meter = meter_port[i].load(std::memory_order_acquire);
        jack_port_t *monitor = monitor_port[i].load(std::memory_order_acquire);
        if (!meter || !monitor)
            continue;
        jack_latency_range_t range;
        if (mode == JackCaptureLatency) {
            jack_port_get_latency_range(meter, mode, &range);
            jack_port_set_latency_range(monitor, mode, &range);
        } else {
            jack_port_get_latency_range(monitor, mode, &range);
            jack_port_set_latency_range(meter, mode, &range);
        }
    }
}

void report_latency(jack_client_t *client)
{
    jack_set_latency_callback(client, pass_latency_on, nullptr);
}
