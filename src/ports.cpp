// SPDX-License-Identifier: GPL-2.0-or-later
// Splices each named port's path through a meter_N/monitor_N pair, and puts
// every path back at exit. Main thread only; the process callback runs all
// the while and takes a pair up in the first period after both handles
// exist. No answer of JACK's is taken for the graph: every change is
// checked in the graph itself, and a splice that cannot be made as asked
// is reported to the run sequence, which puts the routing found at start back.
#include "ports.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

PortState port_state(const Splice &splice, int index)
{
    const NamedPort &n = splice.named[index];
    if (!n.attached)
        return PORT_WAITING;
    return n.missing ? PORT_GONE : PORT_OK;
}

static void add_to_journal(Splice &splice, const std::string &from, const std::string &to)
{
    for (const Link &link : splice.journal)
        if (link.from == from && link.to == to)
            return;
    splice.journal.push_back({from, to});
    splice.journal_changed = true;
}

// Meter k's port, once it is there under n.given: what it is and its
// connections now, which go into the journal (none with --tap: nothing of
// the graph changes then). False when there is no such port, or it is ours.
static bool find_port(Splice &splice, jack_client_t *client, int k)
{
    NamedPort &n = splice.named[k];
    n.port = jack_port_by_name(client, n.given.c_str());
    if (!n.port)
        return false;
    if (jack_port_is_mine(client, n.port)) {
        fprintf(stderr, "WARNING: '%s' is a port of this tellvane; not metered\n",
                printable(n.given).c_str());
        n.port = nullptr;
        n.ours = true;
        return false;
    }
    n.jack_name = jack_port_name(n.port);
    int flags = jack_port_flags(n.port);
    n.input = flags & JackPortIsInput;
    n.output = !n.input && (flags & JackPortIsOutput);
    n.owner = owner_of(client, n.port);
    n.same_as = -1;
    for (int e = 0; e < splice.count && n.same_as < 0; e++)
        if (e != k && splice.named[e].port && splice.named[e].same_as < 0 &&
            splice.named[e].jack_name == n.jack_name)
            n.same_as = e;
    n.links.clear();
    if (n.same_as >= 0) {
        n.links = splice.named[n.same_as].links;
        return true;
    }
    const char **links = jack_port_get_all_connections(client, n.port);
    for (int s = 0; links && links[s]; s++) {
        n.links.push_back(links[s]);
        if (splice.tap)
            continue;
        if (n.input)
            add_to_journal(splice, links[s], n.jack_name);
        else
            add_to_journal(splice, n.jack_name, links[s]);
    }
    if (links)
        jack_free(links);
    return true;
}

void record_routing(Splice &splice, jack_client_t *client, const std::vector<std::string> &names,
                    const std::vector<int> &from_pattern)
{
    splice.count = (int)names.size();
    for (int k = 0; k < splice.count; k++) {
        NamedPort &n = splice.named[k];
        n = NamedPort();
        n.given = names[k];
        n.pattern = from_pattern[k];
        find_port(splice, client, k);
        // A pattern that matched nothing stands as itself, for a port to come.
        n.awaits_match = !n.port && n.pattern >= 0 && n.given == splice.patterns[n.pattern].text;
    }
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
    // A port that went away meanwhile is no failure: its meter shows it gone.
    if (!jack_port_by_name(session.client, from) || !jack_port_by_name(session.client, to))
        return SPLICE_OK;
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

// A port's sources now, by name.
static std::vector<std::string> sources_of(jack_client_t *client, jack_port_t *port)
{
    std::vector<std::string> names;
    const char **links = jack_port_get_all_connections(client, port);
    for (int s = 0; links && links[s]; s++)
        names.push_back(links[s]);
    if (links)
        jack_free(links);
    return names;
}

// A wait cut short: by a request to quit, by the server's end, or a refusal.
static SpliceResult wait_failed(const Session &session, const char *format, const char *from,
                                const char *to)
{
    if (quit_waits(session))
        return SPLICE_QUIT;
    return splice_failed(session, format, from, to);
}

// --tap: `source` feeds meter `index` as well as the port.
static SpliceResult add_tap(NamedPort &n, const Session &session, const AudioCells &cells,
                            int index, const std::string &source)
{
    jack_port_t *meter = cells.meter_port[index].load(std::memory_order_relaxed);
    const char *meter_name = jack_port_name(meter);
    n.taps.insert(source);
    if (jack_port_connected_to(meter, source.c_str()))
        return SPLICE_OK;
    jack_connect(session.client, source.c_str(), meter_name);
    if (!link_settles(session, meter, source.c_str(), true))
        return wait_failed(session, "Could not connect '%s' to '%s'", source.c_str(), meter_name);
    return SPLICE_OK;
}

// Splices meter `index` into the path of its port, found and there.
static SpliceResult splice_found(Splice &splice, const Session &session, const AudioCells &cells,
                                 int index)
{
    NamedPort &n = splice.named[index];
    jack_client_t *client = session.client;
    jack_port_t *meter = cells.meter_port[index].load(std::memory_order_relaxed);
    n.attached = true;
    n.missing = false;
    const char *meter_name = jack_port_name(meter);
    const char *target = n.jack_name.c_str();

    if (n.same_as >= 0 && !splice.tap) {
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
                    return quit_waits(session) ? SPLICE_QUIT : result;
            }
        }
        return SPLICE_OK;
    }

    if (n.input && splice.tap) {
        for (const std::string &source : sources_of(client, n.port)) {
            SpliceResult result = add_tap(n, session, cells, index, source);
            if (result != SPLICE_OK)
                return result;
        }
        return SPLICE_OK;
    }
    if (n.input) {
        for (const std::string &source : n.links) {
            jack_disconnect(client, source.c_str(), target);
            if (!link_settles(session, n.port, source.c_str(), false)) {
                if (quit_waits(session))
                    return SPLICE_QUIT;
                fprintf(stderr, "Could not disconnect %s\n", printable(source).c_str());
                continue;
            }
            jack_connect(client, source.c_str(), meter_name);
            if (!link_settles(session, meter, source.c_str(), true))
                return wait_failed(session, "Could not connect '%s' to '%s'", source.c_str(),
                                   meter_name);
        }
    }
    if (n.input || n.output) {
        SpliceResult result = splice_target(splice, session, cells, index);
        return result != SPLICE_OK && quit_waits(session) ? SPLICE_QUIT : result;
    }
    return SPLICE_OK;
}

bool anything_to_meter(const Splice &splice)
{
    for (int k = 0; k < splice.count; k++)
        if (splice.named[k].port || (!splice.named[k].ours && !splice.strict))
            return true;
    return false;
}

// meter_N and monitor_N (no monitor with --tap) for port `index`.
static SpliceResult register_pair(Splice &splice, const Session &session, AudioCells &cells,
                                  int index)
{
    int number = index + 1;
    jack_client_t *client = session.client;

    // The release stores pair with the process callback's acquire loads.
    jack_port_t *meter = register_port(client, "meter_%d", number, JackPortIsInput);
    if (!meter)
        return SPLICE_FAILED;
    cells.meter_port[index].store(meter, std::memory_order_release);
    if (!splice.tap) {
        jack_port_t *monitor = register_port(client, "monitor_%d", number, JackPortIsOutput);
        if (!monitor)
            return SPLICE_FAILED;
        cells.monitor_port[index].store(monitor, std::memory_order_release);
    }
    return SPLICE_OK;
}

SpliceResult attach_meter(Splice &splice, const Session &session, AudioCells &cells, int index)
{
    NamedPort &n = splice.named[index];
    jack_client_t *client = session.client;
    SpliceResult registered = register_pair(splice, session, cells, index);
    if (registered != SPLICE_OK)
        return registered;
    if (n.ours)
        return SPLICE_OK;
    if (!n.port || !jack_port_by_name(client, n.jack_name.c_str())) {
        n.port = nullptr;
        if (splice.strict)
            fprintf(stderr, "Can't find port '%s'\n", printable(n.given).c_str());
        else if (n.awaits_match)
            fprintf(stderr, "No port matches '%s' yet: its meter waits for one\n",
                    printable(n.given).c_str());
        else
            fprintf(stderr, "No port '%s' yet: its meter waits for it\n", printable(n.given).c_str());
        return SPLICE_OK;
    }
    return splice_found(splice, session, cells, index);
}

// Whether some meter already has the port of this name.
static bool metered(const Splice &splice, const std::string &port_name)
{
    for (int k = 0; k < splice.count; k++)
        if (splice.named[k].port && splice.named[k].jack_name == port_name)
            return true;
    return false;
}

// A waiting meter whose port is there now: found, recorded, spliced, said.
static SpliceResult take_up(Splice &splice, const Session &session, const AudioCells &cells,
                            int k, FILE *info)
{
    NamedPort &n = splice.named[k];
    jack_client_t *client = session.client;
    std::string pattern_text = n.awaits_match ? splice.patterns[n.pattern].text : "";
    size_t journal_size = splice.journal.size();
    if (!find_port(splice, client, k))
        return SPLICE_OK;
    // A client that has registered its ports but is not active yet: JACK
    // connects nothing to them (so an input has no sources yet). The first
    // link is asked for alone; a refusal is tried again at the next change
    // of the graph, which the client's activation brings.
    bool first_refused = false;
    jack_port_t *meter = cells.meter_port[k].load(std::memory_order_relaxed);
    jack_port_t *monitor = cells.monitor_port[k].load(std::memory_order_relaxed);
    if (n.output || (n.input && splice.tap))
        first_refused = n.output && jack_connect(client, n.jack_name.c_str(), jack_port_name(meter)) != 0 &&
                        !jack_port_connected_to(meter, n.jack_name.c_str());
    else if (n.input && n.links.empty() && n.same_as < 0)
        first_refused = jack_connect(client, jack_port_name(monitor), n.jack_name.c_str()) != 0 &&
                        !jack_port_connected_to(monitor, n.jack_name.c_str());
    if (first_refused) {
        n.port = nullptr;
        splice.journal.resize(journal_size);
        if (n.awaits_match)
            n.given = pattern_text;
        return SPLICE_OK;
    }
    n.awaits_match = false;
    SpliceResult result = splice_found(splice, session, cells, k);
    if (result == SPLICE_OK) {
        const char *how = n.output ? "listened to" : splice.tap ? "tapped" : "spliced";
        fprintf(info, "'%s' is there now and %s\n", printable(n.jack_name).c_str(), how);
        fflush(info);
    }
    return result;
}

SpliceResult take_up_new_ports(Splice &splice, const Session &session, AudioCells &cells,
                               FILE *info)
{
    show_jack_messages(false);
    jack_client_t *client = session.client;
    std::vector<std::string> ports;
    bool listed = false;
    SpliceResult result = SPLICE_OK;
    for (int k = 0; k < splice.count && result == SPLICE_OK; k++) {
        NamedPort &n = splice.named[k];
        if (n.attached || n.ours)
            continue;
        jack_port_t *there = n.awaits_match ? nullptr : jack_port_by_name(client, n.given.c_str());
        if (!n.awaits_match && (!there || jack_port_is_mine(client, there)))
            continue;
        if (n.awaits_match) {
            if (!listed)
                ports = list_ports(client);
            listed = true;
            for (const std::string &port : ports)
                if (!metered(splice, port) && matches_whole_name(splice.patterns[n.pattern], port.c_str()) &&
                    !jack_port_is_mine(client, jack_port_by_name(client, port.c_str()))) {
                    n.given = port;
                    break;
                }
            if (n.given == splice.patterns[n.pattern].text)
                continue;
        }
        result = take_up(splice, session, cells, k, info);
    }
    // The patterns' later matches, each on a meter of its own, in the
    // order in which the server lists them.
    if (!splice.patterns.empty() && !splice.strict) {
        if (!listed)
            ports = list_ports(client);
        for (const std::string &port : ports) {
            if (splice.count >= MAX_METERS || result != SPLICE_OK)
                break;
            if (metered(splice, port) ||
                jack_port_is_mine(client, jack_port_by_name(client, port.c_str())))
                continue;
            int pattern = -1;
            for (int p = 0; p < (int)splice.patterns.size() && pattern < 0; p++)
                if (matches_whole_name(splice.patterns[p], port.c_str()))
                    pattern = p;
            if (pattern < 0)
                continue;
            int k = splice.count++;
            splice.named[k] = NamedPort();
            splice.named[k].given = port;
            splice.named[k].pattern = pattern;
            // Registered like the meters of the start, then taken up.
            splice.named[k].port = nullptr;
            result = register_pair(splice, session, cells, k);
            if (result == SPLICE_OK)
                result = take_up(splice, session, cells, k, info);
        }
    }
    show_jack_messages(true);
    return result;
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
        if (splice.tap && n.input) {
            // Its sources are tapped afresh by keep_inserts_true.
            if (n.missing) {
                n.port = port;
                n.taps.clear();
                n.missing = false;
                fprintf(info, "'%s' is back and tapped again\n", printable(n.jack_name).c_str());
                fflush(info);
            }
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
            if (server_gone(session) || quit_waits(session)) {
                result = server_gone(session) ? SPLICE_SERVER_GONE : SPLICE_QUIT;
                continue;
            }
            // A port that has just come back may go again, or its client be
            // slow to start: the other meters go on, and it is tried again
            // at the next change of the graph.
            if (!n.retry_said)
                fprintf(stderr, "Could not connect '%s' to '%s' yet; tried again at the next "
                                "change of the graph\n",
                        printable(from).c_str(), printable(to).c_str());
            n.retry_said = true;
            continue;
        }
        n.retry_said = false;
        n.port = port;
        n.owner = owner;
        n.missing = false;
        fprintf(info, "'%s' is back and spliced again\n", printable(n.jack_name).c_str());
        fflush(info);
    }
    show_jack_messages(true);
    return result;
}

// --tap: the sources of tapped input port `k` feed its meter as well; a
// tap the user took off the meter stays off while its source feeds the port.
static SpliceResult follow_taps(NamedPort &n, const Session &session, const AudioCells &cells,
                                int k, FILE *info)
{
    jack_client_t *client = session.client;
    jack_port_t *meter = cells.meter_port[k].load(std::memory_order_relaxed);
    std::vector<std::string> now = sources_of(client, n.port);
    for (auto tap = n.taps.begin(); tap != n.taps.end();) {
        if (std::find(now.begin(), now.end(), *tap) != now.end()) {
            ++tap;
            continue;
        }
        if (jack_port_connected_to(meter, tap->c_str()))
            jack_disconnect(client, tap->c_str(), jack_port_name(meter));
        tap = n.taps.erase(tap);
    }
    for (const std::string &source : now) {
        if (n.taps.count(source))
            continue;
        SpliceResult result = add_tap(n, session, cells, k, source);
        if (result != SPLICE_OK)
            return result;
        fprintf(info, "'%s' feeds '%s': tapped by '%s'\n", printable(source).c_str(),
                printable(n.jack_name).c_str(), printable(jack_port_name(meter)).c_str());
        fflush(info);
    }
    return SPLICE_OK;
}

// A connection from `source` to spliced input port `k`, made by someone
// else: onto meter_N (and the meters naming the same port), and into the
// journal, so that the exit gives it back to the port.
static SpliceResult move_onto_meter(Splice &splice, const Session &session,
                                    const AudioCells &cells, int k, const std::string &source,
                                    FILE *info)
{
    NamedPort &n = splice.named[k];
    jack_client_t *client = session.client;
    jack_port_t *meter = cells.meter_port[k].load(std::memory_order_relaxed);
    const char *meter_name = jack_port_name(meter);
    // Only a link that this request took away is moved: one that was gone
    // already (the user took it off meanwhile) stays gone.
    if (jack_disconnect(client, source.c_str(), n.jack_name.c_str()) != 0) {
        // Refused while the link is still there (the server busy with the
        // link's own making): asked once more, then left to the next change.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!jack_port_connected_to(n.port, source.c_str()) ||
            jack_disconnect(client, source.c_str(), n.jack_name.c_str()) != 0)
            return SPLICE_OK;
    }
    if (!link_settles(session, n.port, source.c_str(), false))
        return quit_waits(session) ? SPLICE_QUIT : SPLICE_OK;
    jack_connect(client, source.c_str(), meter_name);
    if (!link_settles(session, meter, source.c_str(), true)) {
        // Not through the meter, then at least where it was.
        jack_connect(client, source.c_str(), n.jack_name.c_str());
        return wait_failed(session, "Could not connect '%s' to '%s'", source.c_str(), meter_name);
    }
    add_to_journal(splice, source, n.jack_name);
    for (int e = 0; e < splice.count; e++)
        if (splice.named[e].same_as == k && splice.named[e].attached)
            jack_connect(client, source.c_str(),
                         jack_port_name(cells.meter_port[e].load(std::memory_order_relaxed)));
    fprintf(info, "'%s' to '%s' goes through '%s' now\n", printable(source).c_str(),
            printable(n.jack_name).c_str(), printable(meter_name).c_str());
    fflush(info);
    return SPLICE_OK;
}

// Whether `source` is the monitor_N of another meter spliced into the same
// path (another tellvane on the port, started later): its insert is the
// path now, and moving it onto this meter would close a loop between the
// two and leave the port without a source.
static bool another_insert(jack_client_t *client, const std::string &source)
{
    size_t colon = source.rfind(":monitor_");
    if (colon == std::string::npos)
        return false;
    std::string meter = source.substr(0, colon) + ":meter_" + source.substr(colon + 9);
    jack_port_t *port = jack_port_by_name(client, meter.c_str());
    return port && (jack_port_flags(port) & JackPortIsInput);
}

SpliceResult keep_inserts_true(Splice &splice, const Session &session, const AudioCells &cells,
                               FILE *info)
{
    show_jack_messages(false);
    SpliceResult result = SPLICE_OK;
    for (int k = 0; k < splice.count && result == SPLICE_OK; k++) {
        NamedPort &n = splice.named[k];
        if (!n.attached || n.missing || !n.input || n.same_as >= 0)
            continue;
        // The port of now: a client that restarted has a new one.
        n.port = jack_port_by_name(session.client, n.jack_name.c_str());
        if (!n.port)
            continue;
        if (splice.tap) {
            result = follow_taps(n, session, cells, k, info);
            continue;
        }
        const char *monitor_name = name_of(cells.monitor_port[k]);
        for (const std::string &source : sources_of(session.client, n.port)) {
            if (source == monitor_name || another_insert(session.client, source))
                continue;
            result = move_onto_meter(splice, session, cells, k, source, info);
            if (result != SPLICE_OK)
                break;
        }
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
