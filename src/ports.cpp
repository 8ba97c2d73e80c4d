// SPDX-License-Identifier: GPL-2.0-or-later
// Splices each named port's path through a meter_N/monitor_N pair, and puts
// every path back at exit. Main thread only; the process callback runs all
// the while and takes a pair up in the first period after both handles
// exist. No answer of JACK's is taken for the graph: every change is
// checked in the graph itself, and a splice that cannot be made as asked
// is reported to the run sequence, which puts the routing found at start back.
#include "ports.h"

#include <cstring>

std::vector<Link> record_routing(Splice &splice, jack_client_t *client,
                                 const std::vector<std::string> &port_names)
{
    std::vector<Link> journal;
    splice.count = (int)port_names.size();
    for (int k = 0; k < splice.count; k++) {
        NamedPort &n = splice.named[k];
        n = NamedPort();
        n.given = port_names[k];
        n.port = jack_port_by_name(client, port_names[k].c_str());
        if (!n.port)
            continue;
        if (jack_port_is_mine(client, n.port)) {
            fprintf(stderr, "WARNING: '%s' is a port of this tellvane; not metered\n",
                    printable(port_names[k]).c_str());
            n.port = nullptr;
            continue;
        }
        n.jack_name = jack_port_name(n.port);
        int flags = jack_port_flags(n.port);
        n.input = flags & JackPortIsInput;
        n.output = !n.input && (flags & JackPortIsOutput);
        n.owner = owner_of(client, n.port);
        for (int e = 0; e < k && n.same_as < 0; e++)
            if (splice.named[e].port && splice.named[e].jack_name == n.jack_name)
                n.same_as = e;
        if (n.same_as >= 0) {
            n.links = splice.named[n.same_as].links;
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
    format_text(name, sizeof name, format, number);
    jack_port_t *port = jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, flags, 0);
    if (!port)
        fprintf(stderr, "Cannot register '%s'\n", name);
    return port;
}

// One line: the connection, and what most often refuses it. A server that
// went away is said by the teardown instead.
static SpliceResult splice_failed(const Session &session, const char *format, const char *from,
                                  const char *to)
{
    if (server_gone(session))
        return SPLICE_SERVER_GONE;
    fprintf(stderr, format, printable(from).c_str(), printable(to).c_str());
    fprintf(stderr, ": the server did not make it (a server that refuses a client's connections "
                    "to its own ports? see jackd -a, PipeWire's jack.self-connect-mode)\n");
    return SPLICE_FAILED;
}

// Asks for from -> to, then waits for `port` to show the link to `other`
// (one of the two ends, seen from the other); `shown` names `from` in the
// message.
static SpliceResult connect_checked(const Session &session, const char *from, const char *to,
                                    jack_port_t *port, const char *other, const char *format,
                                    const char *shown)
{
    jack_connect(session.client, from, to);
    if (!link_settles(session, port, other, true))
        return splice_failed(session, format, shown, to);
    return SPLICE_OK;
}

static const char *name_of(const std::atomic<jack_port_t *> &cell)
{
    return jack_port_name(cell.load(std::memory_order_relaxed));
}

// The named port i feeds its meter again, or (an input) is fed by its monitor.
static SpliceResult splice_target(Splice &splice, const Session &session, const AudioCells &cells,
                                  int index)
{
    NamedPort &n = splice.named[index];
    const char *monitor_name = name_of(cells.monitor_port[index]);
    const char *meter_name = name_of(cells.meter_port[index]);
    if (n.input)
        return connect_checked(session, monitor_name, n.jack_name.c_str(),
                               cells.monitor_port[index].load(std::memory_order_relaxed),
                               n.jack_name.c_str(), "Could not connect '%s' to '%s'", monitor_name);
    return connect_checked(session, n.jack_name.c_str(), meter_name, n.port, meter_name,
                           "Cannot connect port '%s' to '%s'", n.given.c_str());
}

SpliceResult attach_meter(Splice &splice, const Session &session, AudioCells &cells, int index)
{
    int number = index + 1;
    NamedPort &n = splice.named[index];
    jack_client_t *client = session.client;

    // The release stores pair with the process callback's acquire loads.
    jack_port_t *meter = register_port(client, "meter_%d", number, JackPortIsInput);
    if (!meter)
        return SPLICE_FAILED;
    cells.meter_port[index].store(meter, std::memory_order_release);
    jack_port_t *monitor = register_port(client, "monitor_%d", number, JackPortIsOutput);
    if (!monitor)
        return SPLICE_FAILED;
    cells.monitor_port[index].store(monitor, std::memory_order_release);

    if (!n.port || !jack_port_by_name(client, n.jack_name.c_str())) {
        fprintf(stderr, "Can't find port '%s'\n", printable(n.given).c_str());
        n.port = nullptr;
        return SPLICE_OK;
    }
    n.attached = true;
    const char *meter_name = jack_port_name(meter);
    const char *target = n.jack_name.c_str();

    if (n.same_as >= 0) {
        // The same port again: this meter listens to the same signal, and the
        // path keeps its one splice.
        fprintf(stderr, "WARNING: '%s' is the same port as '%s'; it is spliced once\n",
                printable(n.given).c_str(), printable(splice.named[n.same_as].jack_name).c_str());
        if (n.output)
            return connect_checked(session, target, meter_name, meter, target,
                                   "Cannot connect port '%s' to '%s'", n.given.c_str());
        if (n.input) {
            for (const std::string &source : n.links) {
                SpliceResult result =
                    connect_checked(session, source.c_str(), meter_name, meter, source.c_str(),
                                    "Could not connect '%s' to '%s'", source.c_str());
                if (result != SPLICE_OK)
                    return result;
            }
        }
        return SPLICE_OK;
    }

    if (n.input) {
        for (const std::string &source : n.links) {
            jack_disconnect(client, source.c_str(), target);
            if (!link_settles(session, n.port, source.c_str(), false)) {
                fprintf(stderr, "Could not disconnect %s\n", printable(source).c_str());
                continue;
            }
            jack_connect(client, source.c_str(), meter_name);
            if (!link_settles(session, meter, source.c_str(), true))
                return splice_failed(session, "Could not connect '%s' to '%s'", source.c_str(),
                                     meter_name);
        }
    }
    if (n.input || n.output)
        return splice_target(splice, session, cells, index);
    return SPLICE_OK;
}

bool restore_connections(Splice &splice, const Session &session, const AudioCells &cells)
{
    jack_client_t *client = session.client;
    bool whole = true;
    for (int i = 0; i < splice.count; i++) {
        jack_port_t *meter = cells.meter_port[i].load(std::memory_order_relaxed);
        jack_port_t *monitor = cells.monitor_port[i].load(std::memory_order_relaxed);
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
                if (!source || !link_settles(session, source, targets[t], true)) {
                    fprintf(stderr, "Could not connect '%s' to '%s'\n", printable(sources[s]).c_str(),
                            printable(targets[t]).c_str());
                    whole = false;
                }
            }
        }
        // A named input port that went away with its sources on the meter:
        // they feed nothing now, and only the journal remembers them.
        NamedPort &n = splice.named[i];
        if (n.attached && n.input && n.same_as < 0 && sources && !targets &&
            !jack_port_by_name(client, n.jack_name.c_str())) {
            fprintf(stderr, "'%s' is gone; its sources cannot be given back to it now\n",
                    printable(n.jack_name).c_str());
            whole = false;
        }
        if (sources)
            jack_free(sources);
        if (targets)
            jack_free(targets);
    }
    return whole;
}

bool restore_recorded(Splice &splice, const Session &session)
{
    bool whole = true;
    for (int i = 0; i < splice.count; i++) {
        NamedPort &n = splice.named[i];
        if (!n.attached || n.same_as >= 0)
            continue;
        jack_port_t *port = jack_port_by_name(session.client, n.jack_name.c_str());
        for (const std::string &link : n.links) {
            const char *from = n.input ? link.c_str() : n.jack_name.c_str();
            const char *to = n.input ? n.jack_name.c_str() : link.c_str();
            if (port && jack_port_connected_to(port, link.c_str()))
                continue;
            jack_connect(session.client, from, to);
            if (!port || !link_settles(session, port, link.c_str(), true)) {
                fprintf(stderr, "Could not connect '%s' to '%s'\n", printable(from).c_str(),
                        printable(to).c_str());
                whole = false;
            }
        }
    }
    return whole;
}

SpliceResult splice_returning_ports(Splice &splice, const Session &session,
                                    const AudioCells &cells, FILE *info)
{
    // A port that has just come back may belong to a client that is not
    // active yet, whose ports JACK does not connect: a refused request is
    // tried again at the next change of the graph, without a word.
    show_jack_messages(false);
    SpliceResult result = SPLICE_OK;
    for (int i = 0; i < splice.count && result == SPLICE_OK; i++) {
        NamedPort &n = splice.named[i];
        if (!n.attached || (n.same_as >= 0 && n.input))
            continue;
        jack_port_t *port = jack_port_by_name(session.client, n.jack_name.c_str());
        if (!port) {
            n.missing = true;
            continue;
        }
        jack_port_t *ours = n.input ? cells.monitor_port[i].load(std::memory_order_relaxed)
                                    : cells.meter_port[i].load(std::memory_order_relaxed);
        std::string owner = owner_of(session.client, port);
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
        if (jack_connect(session.client, from, to) != 0)
            continue;
        if (!link_settles(session, ours, n.jack_name.c_str(), true)) {
            show_jack_messages(true);
            result = splice_failed(session, "Could not connect '%s' to '%s'", from, to);
            continue;
        }
        n.port = port;
        n.owner = owner;
        n.missing = false;
        fprintf(info, "'%s' is back and spliced again\n", printable(n.jack_name).c_str());
        fflush(info);
    }
    show_jack_messages(true);
    return result;
}

// JACK's thread; `arg` is the Audio. A pair is a wire: what reaches
// meter_N has the latency that monitor_N passes on, and what monitor_N
// feeds sets meter_N's.
static void pass_latency_on(jack_latency_callback_mode_t mode, void *arg)
{
    Audio &audio = *static_cast<Audio *>(arg);
    for (int i = 0; i < audio.num_ports; i++) {
        // Pair with the release stores in attach_meter.
        jack_port_t *meter = audio.cells.meter_port[i].load(std::memory_order_acquire);
        jack_port_t *monitor = audio.cells.monitor_port[i].load(std::memory_order_acquire);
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

void report_latency(jack_client_t *client, Audio &audio)
{
    jack_set_latency_callback(client, pass_latency_on, &audio);
}
