// SPDX-License-Identifier: GPL-2.0-or-later
// The program on PipeWire's JACK layer, as most desktops run it: a pipewire
// daemon of the test's own without a session manager, real clients with
// PipeWire-style names (spaces, extra colons), the program under an X
// server. The splice, bit-exact pass-through in the same cycle, pause, and
// the routing put back on every way out. Runs under pw-jack, so that the
// test's own clients are PipeWire clients too; PipeWire announces ports a
// little after they are made, so every check waits for what it looks at,
// and nothing assumes a period size.
#include "harness.h"
#include "journal.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

using harness::Graph;

namespace {

harness::XServer x;
harness::PipeWire pipewire;
jack_client_t *watch;

class PipeWireEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        x = harness::start_x();
        pipewire = harness::start_pipewire();
        watch = harness::open_client("watch");
    }
    void TearDown() override
    {
        if (watch)
            jack_client_close(watch);
        harness::stop_pipewire(pipewire);
        harness::stop_x(x);
    }
};
const auto *environment = ::testing::AddGlobalTestEnvironment(new PipeWireEnvironment);

class PipeWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(harness::on_pipewire_jack()) << "run this test under pw-jack";
        ASSERT_NE(watch, nullptr) << "no PipeWire: " << harness::err(pipewire.child);
    }
};

// Names as PipeWire's own nodes have them.
const std::string source = "Test Source", sink = "Test Sink";
const std::vector<std::string> outs = {"capture:1 FL", "capture:2 FR", "capture:3 RL",
                                       "capture:4 RR"};
const std::vector<std::string> ins = {"playback:1 FL", "playback:2 FR", "playback:3 RL",
                                      "playback:4 RR"};
std::string out(int k) { return source + ":" + outs[k - 1]; }
std::string in(int k) { return sink + ":" + ins[k - 1]; }

bool linked(const std::string &from, const std::string &to)
{
    Graph g = harness::graph(watch);
    return g.count(from) && g[from].count(to);
}

// Connects and waits until the graph shows it.
void connect(const std::string &from, const std::string &to)
{
    ASSERT_EQ(jack_connect(watch, from.c_str(), to.c_str()), 0) << from << " -> " << to;
    ASSERT_TRUE(harness::wait_for([&] { return linked(from, to); })) << from << " -> " << to;
}

harness::Player *start_player(const std::string &name, const std::vector<std::string> &o,
                              const std::vector<std::string> &i, harness::Signal signal = {},
                              harness::Signal expect = {})
{
    harness::Player *p = harness::start_named_player(name, o, i, std::move(signal),
                                                     std::move(expect));
    for (const std::string &port : o)
        EXPECT_TRUE(harness::wait_port(watch, name + ":" + port)) << port;
    for (const std::string &port : i)
        EXPECT_TRUE(harness::wait_port(watch, name + ":" + port)) << port;
    return p;
}

harness::Child start_program(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {harness::binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return harness::start(argv, harness::program_options());
}

// The program ends with status 0, its client leaves, and the graph comes
// back to `before`.
void expect_clean_exit(harness::Child &program, const std::string &name, const Graph &before)
{
    ASSERT_TRUE(harness::wait_exit(program, 10000)) << "still running";
    EXPECT_EQ(program.status, 0) << harness::err(program);
    EXPECT_TRUE(harness::wait_for([&] { return harness::ports_of(watch, name + ":").empty(); }));
    EXPECT_TRUE(harness::wait_for([&] { return harness::graph(watch) == before; }, 5000));
    EXPECT_EQ(harness::graph(watch), before);
}

// Inputs with 0, 1 and 2 sources and an output, all named the PipeWire way;
// whichever way the run ends, the graph is as it was.
TEST_F(PipeWire, SpliceAndRestoreOnEveryWayOut)
{
    for (std::string how : {"close", "SIGINT", "SIGTERM"}) {
        SCOPED_TRACE(how);
        harness::Player *src = start_player(source, outs, {}, [](int, uint64_t) { return 0.25f; });
        harness::Player *dst = start_player(sink, {}, ins);
        connect(out(1), in(2));
        connect(out(1), in(3));
        connect(out(2), in(3));
        connect(out(4), in(4));
        Graph before = harness::graph(watch);

        harness::Child program = start_program({"-n", "tv pw", in(1), in(2), in(3), out(4)});
        ASSERT_TRUE(harness::wait_for([] { return linked(out(4), "tv pw:meter_4"); }))
            << harness::err(program);
        ASSERT_TRUE(harness::wait_for([] { return linked("tv pw:monitor_3", in(3)); }));
        Graph g = harness::graph(watch);
        EXPECT_EQ(g["tv pw:monitor_1"], std::set<std::string>{in(1)});
        EXPECT_TRUE(g["tv pw:meter_1"].empty());
        EXPECT_EQ(g[in(2)], std::set<std::string>{"tv pw:monitor_2"});
        EXPECT_EQ(g["tv pw:meter_2"], std::set<std::string>{out(1)});
        EXPECT_EQ(g["tv pw:meter_3"], (std::set<std::string>{out(1), out(2)}));
        EXPECT_EQ(g[in(3)], std::set<std::string>{"tv pw:monitor_3"});
        EXPECT_EQ(g[out(4)], (std::set<std::string>{in(4), "tv pw:meter_4"}));
        EXPECT_TRUE(g["tv pw:monitor_4"].empty());
        // The journal is PipeWire's, not that of a jackd of the same name.
        const std::string journal = pipewire.runtime_dir + "/tellvane/" +
                                    journal_file_name({"default", true}, "tv pw");
        EXPECT_TRUE(std::filesystem::exists(journal)) << journal;

        if (how == "close")
            harness::close_window(harness::find_window("ppm tv pw"));
        else
            kill(program.pid, how == "SIGINT" ? SIGINT : SIGTERM);
        expect_clean_exit(program, "tv pw", before);
        EXPECT_FALSE(std::filesystem::exists(journal));
        EXPECT_EQ(harness::err(program).find("Could not"), std::string::npos)
            << harness::err(program);
        harness::stop_player(src);
        harness::stop_player(dst);
        EXPECT_TRUE(harness::wait_for([] { return harness::ports_of(watch, sink + ":").empty(); }));
    }
}

// Waits until the graph runs at `frames` a period.
bool runs_at(jack_client_t *client, jack_nframes_t frames)
{
    return harness::wait_for([&] { return jack_get_buffer_size(client) == frames; });
}

// A sample reaches the listener in the very cycle in which it was played,
// unchanged, at PipeWire's own quantum and after it changes while the
// program runs; a held mouse button gives silence, and release resumes.
// A second pair of ports, wired straight past the program, tells which
// cycles PipeWire itself kept: with threads that are not real-time on a
// loaded machine it misses some at small quanta even with no program in
// the graph (it then hands the listener the cycle before, or silence, and
// reports no xrun), and the program is judged on the others. The
// program's own node, a hop further, is late now and then too, which
// PipeWire does not report either: a window in which a period missed is
// measured again, up to five times, as one with an xrun is under jackd. A
// fault of the program's (a sample changed, a cycle's delay, a quantum
// not followed) misses in every window.
TEST_F(PipeWire, PassesAudioBitForBitInTheSameCycleAndPausesWhileHeld)
{
    auto signal = [](int, uint64_t frame) {
        uint32_t bits = (uint32_t)(frame * 2654435761u) >> 9 | 0x3f000000u;  // in [0.5, 1)
        float value;
        memcpy(&value, &bits, sizeof value);
        return (frame & 1) ? -value : value;
    };
    harness::Player *src = start_player(source, {outs[0], outs[1]}, {}, signal);
    harness::Player *dst = start_player(sink, {}, {ins[0], ins[1]}, {}, signal);
    dst->reference = true;
    connect(out(1), in(1));
    connect(out(2), in(2));
    Graph before = harness::graph(watch);
    ASSERT_TRUE(harness::wait_periods(dst, 20));
    harness::Child program = start_program({"-n", "tv pw", "-t", "dpm", in(1)});
    ASSERT_TRUE(harness::wait_for([] { return linked("tv pw:monitor_1", in(1)); }))
        << harness::err(program);
    ASSERT_TRUE(harness::wait_periods(dst, 10));
    // The periods of a window that PipeWire kept: most of them, or the
    // window says nothing.
    auto kept = [](const harness::Counts &w) {
        EXPECT_GE(w.periods - w.disturbed, w.periods / 2) << w.disturbed << " cycles missed";
        return w.periods - w.disturbed;
    };
    // The first of up to five windows in which every kept period passed
    // (`silent`: was silent), else the last.
    auto window_of = [&](uint64_t count, bool silent = false) {
        harness::Counts w;
        for (int attempt = 0; attempt < 5; attempt++) {
            w = harness::clean_periods(dst, count);
            uint64_t good = w.periods - w.disturbed;
            if ((silent ? w.silent : w.matched) == good)
                break;
        }
        return w;
    };
    harness::Counts window = window_of(100);
    EXPECT_EQ(window.xruns, 0u) << "no window without an xrun";
    EXPECT_EQ(window.matched, kept(window));
    EXPECT_GE(window.periods, 100u);
    // PipeWire keeps its quantum a power of two; a small one that desktops
    // set for low latency, and its largest. (At 128 frames PipeWire without
    // real-time threads misses a tenth of the cycles here even with no
    // program in the graph.)
    for (jack_nframes_t quantum : {256u, 2048u}) {
        SCOPED_TRACE(testing::Message() << quantum << " frames a period");
        ASSERT_TRUE(harness::force_pipewire_quantum((int)quantum));
        ASSERT_TRUE(runs_at(dst->client, quantum)) << jack_get_buffer_size(dst->client);
        ASSERT_TRUE(harness::wait_periods(dst, 10));
        window = window_of(quantum > 1024 ? 30 : 100);
        EXPECT_EQ(window.matched, kept(window));
        EXPECT_EQ(window.xruns, 0u);
    }
    ASSERT_TRUE(harness::force_pipewire_quantum(0));

    unsigned long id = harness::find_window("dpm tv pw");
    harness::mouse(id, 20, 100, true);
    ASSERT_TRUE(harness::wait_for([&] { return dst->last_sample.load() == 0.0f; }));
    ASSERT_TRUE(harness::wait_periods(dst, 4));
    window = window_of(30, true);
    EXPECT_EQ(window.silent, kept(window)) << "silence while held";
    harness::mouse(id, 20, 100, false);
    ASSERT_TRUE(harness::wait_for([&] { return dst->last_sample.load() != 0.0f; }));
    ASSERT_TRUE(harness::wait_periods(dst, 4));
    window = window_of(30);
    EXPECT_EQ(window.matched, kept(window)) << "passes again";

    harness::close_window(id);
    expect_clean_exit(program, "tv pw", before);
    harness::stop_player(src);
    harness::stop_player(dst);
    EXPECT_TRUE(harness::wait_for([] { return harness::ports_of(watch, sink + ":").empty(); }));
}

// The graph without the ports of client `name`, and without the links to them.
Graph without(const Graph &g, const std::string &name)
{
    Graph out;
    for (auto &[port, links] : g) {
        if (port.rfind(name + ":", 0) == 0)
            continue;
        for (const std::string &l : links)
            if (l.rfind(name + ":", 0) != 0)
                out[port].insert(l);
        out[port];
    }
    return out;
}

// A stream that connects itself after the splice (PipeWire's streams do so
// all day) goes through the meter, bit for bit in the same cycle; so does
// one that connects to a port that was missing at start, appeared 2 s
// later, and went and came back twice. At exit the graph holds the
// stream's own connections as it made them, and nothing of ours.
TEST_F(PipeWire, LateStreamsAndLatePortsGoThroughTheMeter)
{
    auto signal = [](int, uint64_t frame) { return (float)(frame % 1009) * 1e-4f + 0.125f; };
    harness::Player *src = start_player(source, {outs[0], outs[1]}, {}, signal);
    harness::Player *dst = start_player(sink, {}, {ins[0], ins[1]}, {}, signal);
    dst->reference = true;
    connect(out(2), in(2));
    const std::string late_sink = "Late Sink", late_in = late_sink + ":" + ins[0];
    harness::Child program = start_program({"--no-window", "-n", "tv pw", in(1), late_in});
    ASSERT_TRUE(harness::wait_for([] { return linked("tv pw:monitor_1", in(1)); }))
        << harness::err(program);

    connect(out(1), in(1));  // as a stream connects itself
    ASSERT_TRUE(harness::wait_for([] { return linked(out(1), "tv pw:meter_1") && !linked(out(1), in(1)); }))
        << harness::err(program);
    auto window_of = [&](harness::Player *p, uint64_t count) {
        harness::Counts w;
        for (int attempt = 0; attempt < 5; attempt++) {
            w = harness::clean_periods(p, count);
            if (w.matched == w.periods - w.disturbed)
                break;
        }
        return w;
    };
    ASSERT_TRUE(harness::wait_periods(dst, 10));
    harness::Counts w = window_of(dst, 100);
    EXPECT_EQ(w.matched, w.periods - w.disturbed) << "bit for bit, in the same cycle";

    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round == 0 ? "appears" : "comes back");
        harness::Player *late = start_player(late_sink, {}, {ins[0], ins[1]}, {}, signal);
        late->reference = true;
        // A node that has just started may take a request before it can
        // link: asked again, up to three times.
        std::string reference = late_sink + ":" + ins[1];
        for (int ask = 0; ask < 3 && !linked(out(2), reference); ask++) {
            jack_connect(watch, out(2).c_str(), reference.c_str());
            harness::wait_for([&] { return linked(out(2), reference); }, 3000);
        }
        ASSERT_TRUE(linked(out(2), reference));
        ASSERT_TRUE(harness::wait_for([&] { return linked("tv pw:monitor_2", late_in); }))
            << harness::err(program);
        ASSERT_EQ(jack_connect(watch, out(1).c_str(), late_in.c_str()), 0);
        ASSERT_TRUE(harness::wait_for([&] {
            return linked(out(1), "tv pw:meter_2") && !linked(out(1), late_in);
        })) << harness::err(program);
        ASSERT_TRUE(harness::wait_periods(late, 10));
        w = window_of(late, 100);
        EXPECT_EQ(w.matched, w.periods - w.disturbed);
        if (round < 2) {
            harness::stop_player(late);
            EXPECT_TRUE(harness::wait_for([&] { return harness::ports_of(watch, late_sink + ":").empty(); }));
        } else {
            kill(program.pid, SIGTERM);
            ASSERT_TRUE(harness::wait_exit(program, 10000));
            EXPECT_EQ(program.status, 0) << harness::err(program);
            EXPECT_TRUE(harness::wait_for([] { return harness::ports_of(watch, "tv pw:").empty(); }));
            EXPECT_TRUE(harness::wait_for([&] { return linked(out(1), late_in) && linked(out(1), in(1)); }));
            Graph g = harness::graph(watch);
            EXPECT_EQ(g[late_in], std::set<std::string>{out(1)});
            EXPECT_EQ(g[in(1)], std::set<std::string>{out(1)});
            harness::stop_player(late);
        }
    }
    harness::stop_player(src);
    harness::stop_player(dst);
    EXPECT_TRUE(harness::wait_for([] { return harness::ports_of(watch, sink + ":").empty(); }));
}

// --tap on PipeWire: the graph during the run is the graph before plus the
// taps; at exit, and after kill -9, the graph before.
TEST_F(PipeWire, TapLeavesEveryPathAsItIs)
{
    harness::Player *src = start_player(source, {outs[0], outs[1]}, {}, [](int, uint64_t) { return 0.25f; });
    harness::Player *dst = start_player(sink, {}, {ins[0]});
    connect(out(1), in(1));
    connect(out(2), in(1));
    Graph before = harness::graph(watch);
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "kill -9" : "SIGTERM");
        harness::Child program = start_program({"--no-window", "--tap", "-n", "tv pw", in(1)});
        ASSERT_TRUE(harness::wait_for([] {
            return linked(out(1), "tv pw:meter_1") && linked(out(2), "tv pw:meter_1");
        })) << harness::err(program);
        EXPECT_EQ(harness::ports_of(watch, "tv pw:"), std::vector<std::string>{"tv pw:meter_1"});
        EXPECT_EQ(without(harness::graph(watch), "tv pw"), before);
        kill(program.pid, killed ? SIGKILL : SIGTERM);
        ASSERT_TRUE(harness::wait_exit(program, 10000));
        EXPECT_EQ(program.status, killed ? 128 + SIGKILL : 0) << harness::err(program);
        EXPECT_TRUE(harness::wait_for([] { return harness::ports_of(watch, "tv pw:").empty(); }));
        EXPECT_TRUE(harness::wait_for([&] { return harness::graph(watch) == before; }, 5000));
        EXPECT_EQ(harness::graph(watch), before);
    }
    harness::stop_player(src);
    harness::stop_player(dst);
    EXPECT_TRUE(harness::wait_for([] { return harness::ports_of(watch, sink + ":").empty(); }));
}

}  // namespace
