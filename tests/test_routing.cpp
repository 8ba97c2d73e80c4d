// SPDX-License-Identifier: GPL-2.0-or-later
// Routing that survives real setups: servers that refuse or ignore the
// program's own connections, a port named twice, a named port whose client
// restarts, latency through the splice, a crash undone with --restore, and
// the X or JACK server going away under a running meter.
#include "harness.h"
#include "journal.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>

using harness::Graph;

namespace {

harness::XServer x;
std::string runtime_dir;

// One X server for every test of this file, and a runtime directory of its
// own for the journals.
class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        x = harness::start_x();
        char pattern[] = "/tmp/tvrouting-XXXXXX";
        runtime_dir = mkdtemp(pattern);
        setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    }
    void TearDown() override
    {
        harness::stop_x(x);
        std::filesystem::remove_all(runtime_dir);
    }
};
const auto *environment = ::testing::AddGlobalTestEnvironment(new Environment);

// The journal of a run on the server of the moment (jackd's).
std::string journal_of(const std::string &name)
{
    return runtime_dir + "/tellvane/" +
           journal_file_name({getenv("JACK_DEFAULT_SERVER"), false}, name);
}

harness::Child start_program(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {harness::binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return harness::start(argv, harness::program_options());
}

bool linked(jack_client_t *watch, const std::string &from, const std::string &to)
{
    Graph g = harness::graph(watch);
    return g.count(from) && g[from].count(to);
}

bool gone(jack_client_t *watch, const std::string &name)
{
    return harness::wait_for([&] { return harness::ports_of(watch, name + ":").empty(); });
}

// A server, a source with two outputs and a sink with three inputs, wired
// so that in_1 has two sources, in_2 one and in_3 none.
struct Bench {
    harness::JackServer server;
    jack_client_t *watch = nullptr;
    harness::Player *src = nullptr, *sink = nullptr;

    void start(const std::vector<std::string> &server_options = {},
               harness::Signal signal = {}, harness::Signal expect = {})
    {
        server = harness::start_jack(256, server_options);
        watch = harness::open_client("watch");
        src = harness::start_player("src", 2, 0, signal);
        sink = harness::start_player("sink", 0, 3, {}, expect);
        jack_connect(watch, "src:out_1", "sink:in_1");
        jack_connect(watch, "src:out_2", "sink:in_1");
        jack_connect(watch, "src:out_1", "sink:in_2");
        harness::wait_for([&] { return linked(watch, "src:out_1", "sink:in_2"); });
    }
    ~Bench() { stop(); }
    void stop()
    {
        if (server.child.pid < 0)
            return;
        if (src)
            harness::stop_player(src);
        if (sink)
            harness::stop_player(sink);
        if (watch)
            jack_client_close(watch);
        harness::stop_jack(server);
        src = sink = nullptr;
        watch = nullptr;
    }
};

// jackd -a E fails the program's own connections to other clients' ports;
// -a e answers 0 to them and links nothing. Either way every splice that
// cannot be made ends the run with status 1, one line naming the connection
// and the likely cause, and the graph as it was.
TEST(SelfConnect, ARefusedSpliceEndsTheRunWithTheRoutingFoundAtStart)
{
    const std::string cause = ": the server did not make it (a server that refuses a client's "
                              "connections to its own ports? see jackd -a, PipeWire's "
                              "jack.self-connect-mode)\n";
    struct Case {
        std::vector<std::string> ports;
        std::string line;
    } cases[] = {
        {{"sink:in_1"}, "Could not connect 'src:out_1' to 'tvr:meter_1'"},
        {{"sink:in_2"}, "Could not connect 'src:out_1' to 'tvr:meter_1'"},
        {{"sink:in_3"}, "Could not connect 'tvr:monitor_1' to 'sink:in_3'"},
        {{"src:out_2"}, "Cannot connect port 'src:out_2' to 'tvr:meter_1'"},
        {{"sink:in_3", "sink:in_1"}, "Could not connect 'tvr:monitor_1' to 'sink:in_3'"},
    };
    for (std::string mode : {"E", "e"}) {
        Bench bench;
        bench.start({"-a", mode});
        Graph before = harness::graph(bench.watch);
        for (const Case &c : cases) {
            SCOPED_TRACE("-a " + mode + " " + c.ports[0]);
            std::vector<std::string> args = {"-n", "tvr"};
            args.insert(args.end(), c.ports.begin(), c.ports.end());
            harness::Child program = start_program(args);
            ASSERT_TRUE(harness::wait_exit(program, 10000));
            EXPECT_EQ(program.status, 1);
            EXPECT_EQ(harness::err(program), c.line + cause);
            EXPECT_TRUE(gone(bench.watch, "tvr"));
            EXPECT_EQ(harness::graph(bench.watch), before);
            EXPECT_FALSE(std::filesystem::exists(journal_of("tvr")));
        }
        bench.stop();
    }
}

// A request to quit while a start-up step waits for the server (-a e links
// nothing and answers 0, so each splice waits for a link that never comes)
// ends the run at once, with the routing found at start and status 0.
TEST(SelfConnect, AQuitRequestCutsAStartUpWaitShort)
{
    Bench bench;
    bench.start({"-a", "e"});
    Graph before = harness::graph(bench.watch);
    harness::Child program = start_program({"--no-window", "-n", "tvq", "sink:in_2", "sink:in_1"});
    ASSERT_TRUE(harness::wait_for(
        [&] { return harness::out(program).find("Registering as tvq") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the first wait
    auto asked = std::chrono::steady_clock::now();
    kill(program.pid, SIGTERM);
    ASSERT_TRUE(harness::wait_exit(program, 10000));
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - asked)
                       .count();
    printf("ended %lld ms after SIGTERM, in a wait of up to 1 s\n", ms);
    EXPECT_LT(ms, 800) << "not the whole wait";
    EXPECT_EQ(program.status, 0) << harness::err(program);
    EXPECT_TRUE(gone(bench.watch, "tvq"));
    EXPECT_EQ(harness::graph(bench.watch), before);
    bench.stop();
}

// A registration that the server refuses ends the run with status 1; the
// pairs made before it are taken out again.
TEST(SelfConnect, ARefusedRegistrationEndsTheRunWithTheRoutingFoundAtStart)
{
    Bench bench;
    // The system, the players and the program's first three ports fill it.
    bench.start({"--port-max", "13"});
    Graph before = harness::graph(bench.watch);
    harness::Child program = start_program({"-n", "tvq", "sink:in_1", "sink:in_2", "sink:in_3"});
    ASSERT_TRUE(harness::wait_exit(program, 10000));
    EXPECT_EQ(program.status, 1);
    EXPECT_EQ(harness::err(program), "Cannot register 'monitor_2'\n");
    EXPECT_TRUE(gone(bench.watch, "tvq"));
    EXPECT_EQ(harness::graph(bench.watch), before);
    bench.stop();
}

// A port named twice, once by an alias: one splice, a second meter on the
// same sources, no port of the program feeding another, and the audio still
// arriving bit for bit in the period in which it was played.
TEST(NamedTwice, OneSpliceAndNoPortOfOursFeedsAnother)
{
    auto signal = [](int port, uint64_t frame) {
        return (float)(port + 1) * 0.125f * ((frame & 1) ? 1.0f : -1.0f);
    };
    auto expect = [&](int port, uint64_t frame) {
        // in_1 and in_2 hear src:out_1 (+ out_2 on in_1); in_3 hears nothing.
        if (port == 0)
            return signal(0, frame) + signal(1, frame);
        return port == 1 ? signal(0, frame) : 0.0f;
    };
    Bench bench;
    bench.start({}, signal, expect);
    ASSERT_EQ(jack_port_set_alias(bench.sink->ins[0], "also:first"), 0);
    Graph before = harness::graph(bench.watch);

    harness::Child program = start_program(
        {"-n", "tw", "-t", "dpm", "sink:in_1", "sink:in_1", "also:first", "sink:in_2"});
    ASSERT_TRUE(harness::wait_for([&] { return linked(bench.watch, "tw:monitor_4", "sink:in_2"); }))
        << harness::err(program);
    Graph g = harness::graph(bench.watch);
    for (auto &[port, links] : g) {
        if (port.rfind("tw:", 0) != 0)
            continue;
        for (const std::string &other : links)
            EXPECT_NE(other.rfind("tw:", 0), 0u) << port << " - " << other;
    }
    std::set<std::string> both = {"src:out_1", "src:out_2"};
    EXPECT_EQ(g["tw:meter_1"], both);
    EXPECT_EQ(g["tw:meter_2"], both);
    EXPECT_EQ(g["tw:meter_3"], both);
    EXPECT_EQ(g["sink:in_1"], std::set<std::string>{"tw:monitor_1"});
    EXPECT_TRUE(g["tw:monitor_2"].empty() && g["tw:monitor_3"].empty());
    EXPECT_EQ(harness::err(program),
              "WARNING: 'sink:in_1' is the same port as 'sink:in_1'; it is spliced once\n"
              "WARNING: 'also:first' is the same port as 'sink:in_1'; it is spliced once\n");

    ASSERT_TRUE(harness::wait_periods(bench.sink, 4));
    harness::Counts clean = harness::clean_periods(bench.sink, 100);
    EXPECT_EQ(clean.matched, clean.periods);
    EXPECT_GE(clean.periods, 100u);

    harness::close_window(harness::find_window("dpm tw"));
    ASSERT_TRUE(harness::wait_exit(program, 10000));
    EXPECT_EQ(program.status, 0);
    EXPECT_TRUE(gone(bench.watch, "tw"));
    EXPECT_EQ(harness::graph(bench.watch), before);
    bench.stop();
}

// Arguments that look like regular expressions meter every port whose whole
// name they match, in JACK's order; a port that a pattern reached before is
// not taken again, an exact name always is, and a pattern that matches
// nothing waits for a port, as an unknown name does.
TEST(Patterns, APatternMetersEveryPortItMatches)
{
    Bench bench;
    bench.start();
    Graph before = harness::graph(bench.watch);
    harness::Child program = start_program({"-n", "tvp", "-t", "dpm", "sink:in_[23]", "src:out_.*",
                                            "sink:in_.", "sink:in_3", "none:.*", "sink:in"});
    ASSERT_TRUE(harness::wait_for([&] { return harness::ports_of(bench.watch, "tvp:").size() == 16; }))
        << harness::err(program);
    ASSERT_TRUE(harness::wait_for([&] { return linked(bench.watch, "tvp:monitor_5", "sink:in_1"); }))
        << harness::err(program);
    Graph g = harness::graph(bench.watch);
    EXPECT_EQ(g["tvp:monitor_1"], std::set<std::string>{"sink:in_2"});
    EXPECT_EQ(g["tvp:monitor_2"], std::set<std::string>{"sink:in_3"});
    EXPECT_EQ(g["tvp:meter_3"], std::set<std::string>{"src:out_1"});
    EXPECT_EQ(g["tvp:meter_4"], std::set<std::string>{"src:out_2"});
    EXPECT_EQ(g["tvp:meter_5"], (std::set<std::string>{"src:out_1", "src:out_2"}));
    EXPECT_TRUE(g["tvp:monitor_6"].empty()) << "sink:in_3 named again: one splice";
    EXPECT_EQ(harness::err(program),
              "WARNING: 'sink:in_3' is the same port as 'sink:in_3'; it is spliced once\n"
              "No port matches 'none:.*' yet: its meter waits for one\n"
              "No port 'sink:in' yet: its meter waits for it\n");
    harness::close_window(harness::find_window("dpm tvp"));
    ASSERT_TRUE(harness::wait_exit(program, 10000));
    EXPECT_EQ(program.status, 0);
    EXPECT_TRUE(gone(bench.watch, "tvp"));
    EXPECT_EQ(harness::graph(bench.watch), before);
}

// The client that owns a named port restarts while the program runs (a
// recorder, a DAW): its new port is fed again, and at exit it gets its
// sources back. A tapped output port whose client restarts is tapped again.
TEST(Restarts, ANamedPortThatComesBackIsSplicedAgain)
{
    Bench bench;
    bench.start();
    harness::Player *rec = harness::start_player("rec", 0, 1);
    jack_connect(bench.watch, "src:out_2", "rec:in_1");
    harness::Player *tap = harness::start_player("tap", 1, 0);
    Graph before = harness::graph(bench.watch);

    harness::Child program = start_program({"-n", "tvb", "rec:in_1", "tap:out_1"});
    ASSERT_TRUE(harness::wait_for([&] { return linked(bench.watch, "tap:out_1", "tvb:meter_2"); }))
        << harness::err(program);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "at once" : "after a while");
        harness::stop_player(rec);
        harness::stop_player(tap);
        if (round == 0) {
            ASSERT_TRUE(harness::wait_for(
                [&] { return harness::ports_of(bench.watch, "rec:").empty(); }));
        }
        rec = harness::start_player("rec", 0, 1);
        tap = harness::start_player("tap", 1, 0);
        EXPECT_TRUE(harness::wait_for([&] { return linked(bench.watch, "tvb:monitor_1", "rec:in_1"); }))
            << harness::err(program);
        EXPECT_TRUE(harness::wait_for([&] { return linked(bench.watch, "tap:out_1", "tvb:meter_2"); }));
    }
    EXPECT_EQ(harness::graph(bench.watch)["tvb:meter_1"], std::set<std::string>{"src:out_2"});

    // Unlinked on purpose, from the same client's port: left alone.
    jack_disconnect(bench.watch, "tvb:monitor_1", "rec:in_1");
    harness::Player *other = harness::start_player("other", 1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(linked(bench.watch, "tvb:monitor_1", "rec:in_1"));
    jack_connect(bench.watch, "tvb:monitor_1", "rec:in_1");
    harness::stop_player(other);

    kill(program.pid, SIGTERM);
    ASSERT_TRUE(harness::wait_exit(program, 10000));
    EXPECT_EQ(program.status, 0) << harness::err(program);
    EXPECT_TRUE(gone(bench.watch, "tvb"));
    EXPECT_EQ(harness::graph(bench.watch), before);
    harness::stop_player(rec);
    harness::stop_player(tap);
    bench.stop();
}

jack_latency_range_t latency(jack_client_t *watch, const std::string &port,
                             jack_latency_callback_mode_t mode)
{
    jack_latency_range_t range = {0, 0};
    if (jack_port_t *p = jack_port_by_name(watch, port.c_str()))
        jack_port_get_latency_range(p, mode, &range);
    return range;
}

// The splice is a wire: what lies downstream sees the capture latency of
// its own source, and what lies upstream the playback latency of its own
// destination, not the largest of all the pairs.
TEST(Latency, ThePairsPassLatencyOnUnchanged)
{
    Bench bench;
    bench.start();
    jack_connect(bench.watch, "system:capture_1", "sink:in_3");
    jack_connect(bench.watch, "src:out_2", "system:playback_1");
    struct Probe {
        std::string port;
        jack_latency_callback_mode_t mode;
    } probes[] = {{"sink:in_3", JackCaptureLatency},
                  {"sink:in_2", JackCaptureLatency},
                  {"src:out_2", JackPlaybackLatency},
                  {"src:out_1", JackPlaybackLatency}};
    // The server works the latencies out after the graph has changed.
    harness::wait_for([&] {
        return latency(bench.watch, "sink:in_3", JackCaptureLatency).max > 0 &&
               latency(bench.watch, "src:out_2", JackPlaybackLatency).max > 0;
    }, 3000);
    std::vector<jack_latency_range_t> before;
    for (const Probe &p : probes)
        before.push_back(latency(bench.watch, p.port, p.mode));
    ASSERT_GT(before[0].max, 0u) << "the dummy backend reports capture latency";
    ASSERT_GT(before[2].max, 0u) << "the dummy backend reports playback latency";

    harness::Child program =
        start_program({"-n", "tvl", "-t", "dpm", "sink:in_3", "sink:in_2", "system:playback_1"});
    ASSERT_TRUE(harness::wait_for(
        [&] { return linked(bench.watch, "tvl:monitor_3", "system:playback_1"); }));
    for (size_t k = 0; k < std::size(probes); k++) {
        SCOPED_TRACE(probes[k].port);
        jack_latency_range_t now;
        harness::wait_for([&] {
            now = latency(bench.watch, probes[k].port, probes[k].mode);
            return now.min == before[k].min && now.max == before[k].max;
        }, 3000);
        EXPECT_EQ(now.min, before[k].min);
        EXPECT_EQ(now.max, before[k].max);
    }
    harness::close_window(harness::find_window("dpm tvl"));
    ASSERT_TRUE(harness::wait_exit(program, 10000));
    bench.stop();
}

// kill -9 leaves the sources cut from their port; the journal puts them
// back, and a new run under the name says so until it has been used.
TEST(Journal, AKilledRunIsUndoneWithRestore)
{
    Bench bench;
    bench.start();
    Graph before = harness::graph(bench.watch);
    for (bool by_name : {true, false}) {
        SCOPED_TRACE(by_name ? "--restore tvk" : "--restore");
        harness::Child program = start_program({"-n", "tvk", "-t", "vu", "sink:in_1", "sink:in_2",
                                                "sink:in_3", "src:out_2"});
        ASSERT_TRUE(harness::wait_for(
            [&] { return linked(bench.watch, "src:out_2", "tvk:meter_4"); }));
        ASSERT_TRUE(std::filesystem::exists(journal_of("tvk")));
        kill(program.pid, SIGKILL);
        harness::wait_exit(program, 5000);
        ASSERT_TRUE(gone(bench.watch, "tvk"));
        EXPECT_TRUE(harness::graph(bench.watch)["sink:in_1"].empty()) << "cut by the crash";

        harness::Child again = harness::run({harness::binary(), "-n", "tvk", "sink:in_1"},
                                            harness::program_options());
        EXPECT_EQ(again.status, 1);
        EXPECT_NE(harness::err(again).find("Put it back with: tellvane --restore 'tvk'"),
                  std::string::npos)
            << harness::err(again);

        std::vector<std::string> restore = {harness::binary(), "--restore"};
        if (by_name)
            restore.push_back("tvk");
        harness::Child restored = harness::run(restore, harness::program_options());
        EXPECT_EQ(restored.status, 0) << harness::err(restored);
        EXPECT_NE(harness::out(restored).find("Connected 'src:out_2' to 'sink:in_1'\n"),
                  std::string::npos)
            << harness::out(restored);
        EXPECT_NE(harness::out(restored).find("Restored the routing of 'tvk': 3 connections made"),
                  std::string::npos);
        EXPECT_EQ(harness::graph(bench.watch), before);
        EXPECT_FALSE(std::filesystem::exists(journal_of("tvk")));
    }

    // Nothing left: said, status 0; a name without a journal: status 1.
    harness::Child none = harness::run({harness::binary(), "--restore"}, harness::program_options());
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(harness::out(none).find("No routing journal to restore"), std::string::npos);
    harness::Child unknown =
        harness::run({harness::binary(), "--restore", "nobody"}, harness::program_options());
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(harness::err(unknown).find("No routing journal for 'nobody'"), std::string::npos);
    bench.stop();
}

// -------------------------------------------------- journals of one server

// A program or a JACK tool on one server of several.
harness::Child run_on(const harness::JackServer &server, const std::vector<std::string> &argv,
                      int timeout_ms = 20000)
{
    harness::Options options = harness::program_options();
    options.env = {"JACK_DEFAULT_SERVER=" + server.name};
    return harness::run(argv, options, timeout_ms);
}

harness::Child start_on(const harness::JackServer &server, const std::vector<std::string> &args)
{
    harness::Options options = harness::program_options();
    options.env = {"JACK_DEFAULT_SERVER=" + server.name};
    std::vector<std::string> argv = {harness::binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return harness::start(argv, options);
}

// A server's connections as jack_lsp -c lists them.
std::string connections(const harness::JackServer &server)
{
    return harness::out(run_on(server, {"/usr/bin/jack_lsp", "-c"}));
}

std::string journal_on(const harness::JackServer &server, const std::string &name)
{
    return runtime_dir + "/tellvane/" + journal_file_name({server.name, false}, name);
}

// Two servers, a run of one name on each, their own capture wired to their
// own playback. The run on sb is killed; --restore on sa touches nothing
// (its run is alive, and sb's journal is not its own), --restore on sb puts
// sb's routing back and leaves sa's journal to the run that wrote it.
TEST(Journal, EachServerRestoresOnlyItsOwn)
{
    harness::JackServer sa = harness::start_jack(256), sb = harness::start_jack(256);
    for (const harness::JackServer *server : {&sa, &sb})
        run_on(*server, {"/usr/bin/jack_connect", "system:capture_1", "system:playback_1"});
    const std::string before_a = connections(sa), before_b = connections(sb);
    ASSERT_NE(before_a.find("\n   system:capture_1\n"), std::string::npos) << before_a;

    // One after the other: libjack names a client's socket by the client's
    // name alone, and two clients of one name that open at the same moment
    // on two servers take each other's.
    auto spliced = [&](const harness::JackServer &server) {
        return harness::wait_for([&] {
            return connections(server).find("tvs:monitor_1\n   system:playback_1") != std::string::npos;
        });
    };
    harness::Child on_a, on_b;
    // Whichever way the test ends, what it started ends with it.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        harness::stop(on_a);
        harness::stop(on_b);
        harness::stop_jack(sa);
        harness::stop_jack(sb);
    }};
    on_a = start_on(sa, {"-n", "tvs", "--no-window", "system:playback_1"});
    ASSERT_TRUE(spliced(sa)) << harness::err(on_a);
    on_b = start_on(sb, {"-n", "tvs", "--no-window", "system:playback_1"});
    ASSERT_TRUE(spliced(sb)) << harness::err(on_b);
    ASSERT_TRUE(std::filesystem::exists(journal_on(sa, "tvs")));
    ASSERT_TRUE(std::filesystem::exists(journal_on(sb, "tvs")));
    kill(on_b.pid, SIGKILL);
    harness::wait_exit(on_b, 5000);
    ASSERT_TRUE(harness::wait_for([&] { return connections(sb).find("tvs:") == std::string::npos; }));
    const std::string spliced_a = connections(sa);

    for (bool by_name : {false, true}) {
        std::vector<std::string> restore = {harness::binary(), "--restore"};
        if (by_name)
            restore.push_back("tvs");
        harness::Child on_sa = run_on(sa, restore);
        // Asked by name, a run that is alive is an error; else passed over.
        EXPECT_EQ(on_sa.status, by_name ? 1 : 0) << harness::err(on_sa);
        EXPECT_EQ(connections(sa), spliced_a);
        EXPECT_TRUE(std::filesystem::exists(journal_on(sb, "tvs")));
    }
    // A new run under the name on sb is refused until sb's journal is used.
    harness::Child again = run_on(sb, {harness::binary(), "-n", "tvs", "system:playback_1"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(harness::err(again).find("Put it back with: tellvane --restore 'tvs'"),
              std::string::npos) << harness::err(again);
    harness::Child on_sb = run_on(sb, {harness::binary(), "--restore"});
    EXPECT_EQ(on_sb.status, 0) << harness::err(on_sb);
    EXPECT_EQ(harness::out(on_sb), "Connected 'system:capture_1' to 'system:playback_1'\n"
                                   "Restored the routing of 'tvs': 1 connection made, 0 already there\n");
    EXPECT_EQ(connections(sb), before_b);
    EXPECT_FALSE(std::filesystem::exists(journal_on(sb, "tvs")));
    EXPECT_TRUE(std::filesystem::exists(journal_on(sa, "tvs")));
    EXPECT_EQ(connections(sa), spliced_a);

    kill(on_a.pid, SIGTERM);
    ASSERT_TRUE(harness::wait_exit(on_a, 5000));
    EXPECT_EQ(on_a.status, 0);
    EXPECT_TRUE(harness::wait_for([&] { return connections(sa) == before_a; }));
    EXPECT_FALSE(std::filesystem::exists(journal_on(sa, "tvs")));
}

// Journals that must not be restored in part: each is refused whole with a
// message, left where it is, and the graph is not touched. A FIFO in a
// journal's place does not hold the restore up.
TEST(Journal, DamagedJournalsAreRefusedWhole)
{
    Bench bench;
    bench.start();
    const JackServerId server = {bench.server.name, false};
    const std::string head = "tellvane routing journal 2\nserver jack " + server.name + "\nclient tvd\n";
    const std::string link = "link src:out_2 sink:in_2\n";
    struct Case {
        std::string what, text, problem;
    } cases[] = {
        {"no end line", head + link, "it has no end line: it is cut short"},
        {"cut in a line", head + "link src:out_2 sink:in", "it is cut short"},
        {"a zero byte", head + std::string("link src:out_2\0x sink:in_2\nend\n", 31),
         "it holds a zero byte, which no name can"},
        {"another server's text", "tellvane routing journal 2\nserver jack sx\nclient tvd\n" + link + "end\n",
         "its text names another client or server than its file name"},
        {"a FIFO", "", "it is not a regular file of your own"},
    };
    Graph before = harness::graph(bench.watch);
    std::string path = runtime_dir + "/tellvane/" + journal_file_name(server, "tvd");
    std::filesystem::create_directories(runtime_dir + "/tellvane");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        if (c.what == "a FIFO")
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else
            harness::write_file(path, std::vector<uint8_t>(c.text.begin(), c.text.end()));
        for (bool by_name : {false, true}) {
            std::vector<std::string> argv = {harness::binary(), "--restore"};
            if (by_name)
                argv.push_back("tvd");
            harness::Child restore = harness::run(argv, harness::program_options(), 5000);
            EXPECT_EQ(restore.status, 1);
            EXPECT_EQ(harness::err(restore), "'" + path + "' is refused: " + c.problem + "; left alone\n");
            EXPECT_TRUE(std::filesystem::exists(path));
            EXPECT_EQ(harness::graph(bench.watch), before);
        }
    }
    std::filesystem::remove(path);
    bench.stop();
}

// A journal that can never be satisfied blocks its name until --forget
// drops it; the refusal names the way out. --forget needs no server.
TEST(Journal, ForgetDropsAJournalThatCanNeverBeSatisfied)
{
    Bench bench;
    bench.start();
    const JackServerId server = {bench.server.name, false};
    ASSERT_TRUE(write_journal({server, "tvf", {{"gone:out_1", "sink:in_1"}, {"src:out_1", "sink:in_3"}}}));
    std::string path = runtime_dir + "/tellvane/" + journal_file_name(server, "tvf");
    harness::Child restore = harness::run({harness::binary(), "--restore"}, harness::program_options());
    EXPECT_EQ(restore.status, 1);
    EXPECT_NE(harness::err(restore).find("Cannot connect 'gone:out_1' to 'sink:in_1': no port named "
                                         "'gone:out_1'\n"),
              std::string::npos) << harness::err(restore);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(linked(bench.watch, "src:out_1", "sink:in_3")) << "what can go back does";
    harness::Child refused = harness::run({harness::binary(), "-n", "tvf", "sink:in_1"},
                                          harness::program_options());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(harness::err(refused).find("drop it with: tellvane --restore --forget 'tvf'\n"),
              std::string::npos) << harness::err(refused);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--forget", "tvf"}, 1, "", "--forget goes with --restore and the names of the journals to drop\n"},
        {{"--restore", "--forget"}, 1, "", "--forget goes with --restore and the names of the journals to drop\n"},
        // No server is needed to drop a journal.
        {{"--restore", "--forget", "tvf"}, 0,
         "Dropped the routing journal of 'tvf' without putting its 2 connections back: " + path + "\n", ""},
        {{"--restore", "--forget", "tvf"}, 1, "",
         "No routing journal for 'tvf' in " + runtime_dir + "/tellvane\n"},
    };
    bench.stop();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> argv = {harness::binary()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        harness::Child forget = harness::run(argv, harness::program_options());
        EXPECT_EQ(forget.status, c.status);
        EXPECT_EQ(harness::out(forget), c.out);
        if (c.err.rfind("--forget goes", 0) == 0) {
            EXPECT_EQ(harness::err(forget).rfind(c.err, 0), 0u) << harness::err(forget);
        } else {
            EXPECT_EQ(harness::err(forget), c.err);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A run killed while it wrote its journal leaves the temporary file; the
// next --restore removes it, and only once its writer is gone.
TEST(Journal, TemporaryFilesOfRunsThatAreGoneAreRemoved)
{
    Bench bench;
    bench.start();
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);
    std::string dir = runtime_dir + "/tellvane";
    std::filesystem::create_directories(dir);
    std::string base = dir + "/" + journal_file_name({bench.server.name, false}, "tvt") + ".tmp";
    std::string stale = base + std::to_string(dead), alive = base + std::to_string(getpid());
    for (const std::string &file : {stale, alive})
        harness::write_file(file, {'x'});
    harness::Child restore = harness::run({harness::binary(), "--restore"}, harness::program_options());
    EXPECT_EQ(restore.status, 0) << harness::err(restore);
    EXPECT_EQ(harness::out(restore),
              "Removed a journal that a run killed while writing it left: " + stale + "\n"
              "No routing journal to restore in " + dir + "\n");
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(alive));
    std::filesystem::remove(alive);
    bench.stop();
}

// An earlier tellvane's journal names no server: passed over (with a word)
// unless asked for by name, and then put back on the server of the moment.
TEST(Journal, AnEarlierTellvanesJournalIsRestoredOnlyByName)
{
    Bench bench;
    bench.start();
    jack_disconnect(bench.watch, "src:out_1", "sink:in_2");
    ASSERT_TRUE(harness::wait_for([&] { return !linked(bench.watch, "src:out_1", "sink:in_2"); }));
    std::string dir = runtime_dir + "/tellvane", path = dir + "/tvold.routing";
    std::filesystem::create_directories(dir);
    std::string text = "tellvane routing journal 1\nclient tvold\nlink src:out_1 sink:in_2\n";
    harness::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
    harness::Child all = harness::run({harness::binary(), "--restore"}, harness::program_options());
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(harness::err(all), "'" + path + "' was written by an earlier tellvane and does not say "
              "which JACK server it belongs to; left alone (put it back by its name on its server, "
              "or drop it with --forget)\n");
    EXPECT_FALSE(linked(bench.watch, "src:out_1", "sink:in_2"));
    harness::Child named = harness::run({harness::binary(), "--restore", "tvold"}, harness::program_options());
    EXPECT_EQ(named.status, 0) << harness::err(named);
    EXPECT_TRUE(linked(bench.watch, "src:out_1", "sink:in_2"));
    EXPECT_FALSE(std::filesystem::exists(path));
    bench.stop();
}

// A quit request stops --restore between two links: the journal stays
// whole, for the next --restore to finish.
TEST(Journal, RestoreStopsOnSigterm)
{
    Bench bench;
    bench.start();
    harness::Player *many = harness::start_player("many", 24, 24);
    std::vector<Link> links;
    for (int from = 1; from <= 24; from++)
        for (int to = 1; to <= 24; to++)
            links.push_back({"many:out_" + std::to_string(from), "many:in_" + std::to_string(to)});
    const JackServerId server = {bench.server.name, false};
    ASSERT_TRUE(write_journal({server, "tvm", links}));
    std::string path = runtime_dir + "/tellvane/" + journal_file_name(server, "tvm");
    harness::Child restore = start_program({"--restore"});
    ASSERT_TRUE(harness::wait_for([&] { return !harness::graph(bench.watch)["many:in_1"].empty(); }));
    kill(restore.pid, SIGTERM);
    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(harness::wait_exit(restore, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
    EXPECT_EQ(restore.status, 1);
    EXPECT_NE(harness::err(restore).find("Stopped before the routing of 'tvm' was all back; its "
                                         "journal stays: " + path + "\n"),
              std::string::npos) << harness::err(restore);
    EXPECT_TRUE(std::filesystem::exists(path));
    size_t made = 0;
    for (auto &[port, others] : harness::graph(bench.watch))
        if (port.rfind("many:in_", 0) == 0)
            made += others.size();
    EXPECT_LT(made, links.size());
    harness::Child finish = harness::run({harness::binary(), "--restore", "tvm"},
                                         harness::program_options(), 60000);
    EXPECT_EQ(finish.status, 0) << harness::err(finish);
    EXPECT_FALSE(std::filesystem::exists(path));
    harness::stop_player(many);
    bench.stop();
}

// Names from other clients, and client names JACK accepts that a shell or
// a terminal would act on: journals keep them whole, and every message
// shows them escaped.
TEST(Journal, AnyNameJournalsAndRestoresAndIsShownEscaped)
{
    Bench bench;
    bench.start();
    const std::string evil = "loud\x1b]0;pwned\x07\x1b[2J";
    harness::Player *odd = harness::start_named_player("evil", {evil}, {"in \xc3("});
    ASSERT_TRUE(harness::wait_port(bench.watch, "evil:" + evil));
    const JackServerId server = {bench.server.name, false};
    for (std::string client : {std::string(""), std::string("a b/..\x1b[2J'")}) {
        SCOPED_TRACE(client);
        ASSERT_TRUE(write_journal({server, client, {{"evil:" + evil, "evil:in \xc3("}}}));
        harness::Child restore = harness::run({harness::binary(), "--restore"}, harness::program_options());
        EXPECT_EQ(restore.status, 0) << harness::err(restore);
        std::string shown = client.empty() ? "" : "a b/..\\e[2J'";
        EXPECT_EQ(harness::out(restore),
                  "Connected 'evil:loud\\e]0;pwned\\x07\\e[2J' to 'evil:in \\xC3('\n"
                  "Restored the routing of '" + shown + "': 1 connection made, 0 already there\n");
        EXPECT_TRUE(linked(bench.watch, "evil:" + evil, "evil:in \xc3("));
        jack_disconnect(bench.watch, ("evil:" + evil).c_str(), "evil:in \xc3(");
        EXPECT_FALSE(std::filesystem::exists(runtime_dir + "/tellvane/" + journal_file_name(server, client)));
    }
    // A message of the run itself: the overs at exit.
    harness::stop_player(odd);
    odd = harness::start_named_player("evil", {evil}, {}, [](int, uint64_t frame) {
        return (frame & 16) ? 1.0f : -1.0f;
    });
    ASSERT_TRUE(harness::wait_port(bench.watch, "evil:" + evil));
    harness::Child program = start_program({"-n", "tvo", "--no-window", "evil:" + evil});
    ASSERT_TRUE(harness::wait_for([&] { return linked(bench.watch, "evil:" + evil, "tvo:meter_1"); }));
    ASSERT_TRUE(harness::wait_periods(odd, 8));
    kill(program.pid, SIGTERM);
    ASSERT_TRUE(harness::wait_exit(program, 5000));
    EXPECT_NE(harness::out(program).find("Overs on 'evil:loud\\e]0;pwned\\x07\\e[2J': "),
              std::string::npos) << harness::out(program);
    EXPECT_EQ(harness::out(program).find('\x1b'), std::string::npos);
    harness::stop_player(odd);
    bench.stop();
}

// The X server dies under a running meter: the routing is put back and the
// run ends with status 1 instead of Xlib ending the process on the spot.
TEST(ServersGone, LosingTheXServerRestoresFirst)
{
    Bench bench;
    bench.start();
    Graph before = harness::graph(bench.watch);
    for (std::string kind : {"ppm", "sco"}) {
        SCOPED_TRACE(kind);
        harness::XServer own = harness::start_x(800, 600);
        harness::Child program = start_program({"-n", "tvx", "-t", kind, "sink:in_1", "sink:in_2"});
        ASSERT_TRUE(harness::wait_for([&] { return linked(bench.watch, "tvx:monitor_2", "sink:in_2"); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(own.child.pid, SIGKILL);
        harness::wait_exit(own.child, 5000);
        ASSERT_TRUE(harness::wait_exit(program, 5000));
        EXPECT_EQ(program.status, 1);
        EXPECT_NE(harness::err(program).find("Lost the connection to the X server"),
                  std::string::npos)
            << harness::err(program);
        EXPECT_TRUE(gone(bench.watch, "tvx"));
        EXPECT_EQ(harness::graph(bench.watch), before);
        EXPECT_FALSE(std::filesystem::exists(journal_of("tvx")));
        harness::stop_x(own);
        setenv("DISPLAY", x.display.c_str(), 1);
    }
    bench.stop();
}

// The JACK server ends under each kind, politely and by SIGKILL: one line,
// the window closed, status 1, soon.
TEST(ServersGone, TheJackServerGoingAwayIsNoticed)
{
    for (int signal : {SIGTERM, SIGKILL}) {
        for (std::string kind : {"vu", "ppm", "dpm", "jf", "sco"}) {
            SCOPED_TRACE(kind + (signal == SIGKILL ? " SIGKILL" : " SIGTERM"));
            // A server killed outright keeps its slot; a fixed name reuses it.
            harness::JackServer server = harness::start_jack(256, {}, "tvtest-gone");
            harness::Player *src = harness::start_player("src", 2, 0);
            jack_client_t *watch = harness::open_client("watch");
            harness::Child program = start_program({"-n", "tvg", "-t", kind, "src:out_1", "src:out_2"});
            unsigned long window = harness::find_window(kind + " tvg");
            ASSERT_NE(window, 0ul) << harness::err(program);
            ASSERT_TRUE(harness::wait_for([&] { return linked(watch, "src:out_2", "tvg:meter_2"); }));
            jack_client_close(watch);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(server.child.pid, signal);
            harness::wait_exit(server.child, 5000);
            ASSERT_TRUE(harness::wait_exit(program, 5000)) << "still running";
            EXPECT_EQ(program.status, 1);
            std::string err = harness::err(program);
            EXPECT_NE(err.find("JACK server has gone away: "), std::string::npos) << err;
            EXPECT_EQ(err.find("Server is not running"), std::string::npos) << err;
            EXPECT_EQ(harness::find_window(kind + " tvg", 200), 0ul) << "the window is closed";
            EXPECT_FALSE(std::filesystem::exists(journal_of("tvg")));
            harness::stop_player(src);
            harness::stop_jack(server);
        }
    }
}

}  // namespace
