// SPDX-License-Identifier: GPL-2.0-or-later
// Splicing and restoring real routing: a private JACK server, real player
// clients, the program under an X server, ended the ways a user ends it.
#include "harness.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

using harness::Graph;

namespace {

// These handles are shared by the helpers and every test below. `x` lasts for the whole run of the
// binary, while `jack` and `watch` are set and torn down with the suite. `watch` is the test's own
// client: the graph is read through it and the test's connections are made with it, so no helper
// may be called outside the suite.
harness::JackServer jack;
harness::XServer x;
jack_client_t *watch;

// One X server for every test of this file.
class XEnvironment : public ::testing::Environment {
public:
    void SetUp() override { x = harness::start_x(); }
    void TearDown() override { harness::stop_x(x); }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// only so that the registration runs during static initialisation, before the tests start.
const auto *x_environment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

class Ports : public ::testing::Test {
protected:
    // One server serves all tests of the suite, and they reuse the client names "src" and "sink".
    // Each test therefore has to stop its players and end its program before it returns.
    static void SetUpTestSuite()
    {
        jack = harness::start_jack(256);
        watch = harness::open_client("watch");
    }
    static void TearDownTestSuite()
    {
        // The client goes first, while the server it is connected to still runs.
        jack_client_close(watch);
        harness::stop_jack(jack);
    }
};

bool linked(const std::string &from, const std::string &to)
{
    Graph g = harness::graph(watch);
    // The count comes first, so a port that is not there gives false. Each call reads the graph
    // anew, which lets wait_for poll it.
    return g.count(from) && g[from].count(to);
}

harness::Child start_program(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {harness::binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return harness::start(argv, harness::program_options());
}

// Waits for the program to end and its client to leave the graph.
void expect_clean_exit(harness::Child &program, const std::string &name)
{
    // A fatal failure here leaves only this helper; the test that called it goes on with its next
    // check.
    ASSERT_TRUE(harness::wait_exit(program, 10000)) << "still running";
    EXPECT_EQ(program.status, 0) << harness::err(program);
    // Callers compare the graph right after this without waiting, so the routing has to be back by
    // the time the program's ports are gone.
    EXPECT_TRUE(harness::wait_for([&] { return harness::ports_of(watch, name + ":").empty(); }));
}

// `title` matters only for "close". Of the other values, "SIGINT" sends that signal and everything
// else sends SIGTERM.
void end_by(const std::string &how, harness::Child &program, const std::string &title)
{
    if (how == "close")
        harness::close_window(harness::find_window(title));
    else
        kill(program.pid, how == "SIGINT" ? SIGINT : SIGTERM);
}

// Input ports with 0, 1 and 2 sources, an output port, and an unknown name
// between them; whichever way the run ends, the graph is as it was.
TEST_F(Ports, SpliceEveryKindOfPortAndRestoreOnEveryWayOut)
{
    for (std::string how : {"close", "SIGINT", "SIGTERM"}) {
        SCOPED_TRACE(how);
        harness::Player *src = harness::start_player("src", 4, 0, [](int, uint64_t) { return 0.25f; });
        harness::Player *sink = harness::start_player("sink", 0, 4);
        jack_connect(watch, "src:out_1", "sink:in_2");
        jack_connect(watch, "src:out_1", "sink:in_3");
        jack_connect(watch, "src:out_2", "sink:in_3");
        jack_connect(watch, "src:out_4", "sink:in_4");
        // Taken once the players are wired and before the program starts. The players must stay
        // until the comparison at the end, as their ports are part of it.
        Graph before = harness::graph(watch);

        harness::Child program = start_program(
            {"-n", "tv", "sink:in_1", "sink:in_2", "nope:port", "sink:in_3", "src:out_4"});
        // This is the link of the last argument. The checks below read one snapshot without
        // waiting, so they count on the earlier arguments being linked by then.
        ASSERT_TRUE(harness::wait_for([] { return linked("src:out_4", "tv:meter_5"); }))
            << harness::err(program);
        Graph g = harness::graph(watch);
        // An input without a source is still fed by its monitor; only the meter side stays empty.
        EXPECT_EQ(g["tv:monitor_1"], std::set<std::string>{"sink:in_1"});
        EXPECT_TRUE(g["tv:meter_1"].empty());
        EXPECT_EQ(g["sink:in_2"], std::set<std::string>{"tv:monitor_2"});
        EXPECT_EQ(g["tv:meter_2"], std::set<std::string>{"src:out_1"});
        // The unknown name keeps its place in the numbering: it is the third argument, so pair 3
        // exists unconnected, sink:in_3 gets pair 4 and src:out_4 gets pair 5.
        EXPECT_TRUE(g["tv:meter_3"].empty() && g["tv:monitor_3"].empty()) << "unknown port";
        EXPECT_EQ(g["tv:meter_4"], (std::set<std::string>{"src:out_1", "src:out_2"}));
        EXPECT_EQ(g["sink:in_3"], std::set<std::string>{"tv:monitor_4"});
        // An output port is not spliced: its link to sink:in_4 stays, the meter is added beside
        // it, and monitor_5 has nothing to feed.
        EXPECT_EQ(g["src:out_4"], (std::set<std::string>{"sink:in_4", "tv:meter_5"}));
        EXPECT_TRUE(g["tv:monitor_5"].empty());

        end_by(how, program, "ppm tv");
        expect_clean_exit(program, "tv");
        // Compared as a whole, so any further line on the error output fails the test too.
        EXPECT_EQ(harness::err(program), "No port 'nope:port' yet: its meter waits for it\n");
        EXPECT_EQ(harness::graph(watch), before);
        harness::stop_player(src);
        harness::stop_player(sink);
    }
}

// What someone connects to the pair while it runs is joined up at exit.
TEST_F(Ports, ConnectionsMadeWhileRunningAreJoinedAtExit)
{
    harness::Player *src = harness::start_player("src", 2, 0);
    harness::Player *sink = harness::start_player("sink", 0, 2);
    jack_connect(watch, "src:out_1", "sink:in_1");
    harness::Child program = start_program({"-n", "tvj", "-t", "dpm", "sink:in_1"});
    ASSERT_TRUE(harness::wait_for([] { return linked("tvj:monitor_1", "sink:in_1"); }));
    jack_connect(watch, "src:out_2", "tvj:meter_1");
    jack_connect(watch, "tvj:monitor_1", "sink:in_2");
    harness::close_window(harness::find_window("dpm tvj"));
    expect_clean_exit(program, "tvj");
    // The meter had sources out_1 and out_2, the monitor fed in_1 and in_2. Joining gives every
    // source to every target, four links where there was one at the start, so there is no earlier
    // graph to compare with.
    Graph g = harness::graph(watch);
    EXPECT_EQ(g["sink:in_1"], (std::set<std::string>{"src:out_1", "src:out_2"}));
    EXPECT_EQ(g["sink:in_2"], (std::set<std::string>{"src:out_1", "src:out_2"}));
    harness::stop_player(src);
    harness::stop_player(sink);
}

TEST_F(Ports, ThirtyTwoPortsAtOnce)
{
    harness::Player *src = harness::start_player("src", 32, 0);
    harness::Player *sink = harness::start_player("sink", 0, 32);
    std::vector<std::string> args = {"-n", "tv32", "-t", "vu"};
    for (int k = 1; k <= 32; k++) {
        // Port k goes to port k only, so a pair spliced into the wrong channel shows up in the
        // checks below.
        jack_connect(watch, ("src:out_" + std::to_string(k)).c_str(),
                     ("sink:in_" + std::to_string(k)).c_str());
        args.push_back("sink:in_" + std::to_string(k));
    }
    Graph before = harness::graph(watch);
    harness::Child program = start_program(args);
    ASSERT_TRUE(harness::wait_for([] { return linked("tv32:monitor_32", "sink:in_32"); }));
    Graph g = harness::graph(watch);
    for (int k = 1; k <= 32; k++) {
        std::string n = std::to_string(k);
        EXPECT_EQ(g["tv32:meter_" + n], std::set<std::string>{"src:out_" + n});
        EXPECT_EQ(g["sink:in_" + n], std::set<std::string>{"tv32:monitor_" + n});
    }
    harness::close_window(harness::find_window("vu tv32"));
    expect_clean_exit(program, "tv32");
    EXPECT_EQ(harness::graph(watch), before);
    harness::stop_player(src);
    harness::stop_player(sink);
}

// The display is stopped after its pass, not killed in it, with the classic
// library and with the compatibility layer over SDL 2 that newer systems ship.
TEST_F(Ports, ClosingEndsTheRunWithEitherVideoLibrary)
{
    // Where the package put it; a place without it when it is not installed.
    const std::string compat = harness::sdl12_compat_dir().empty()
                                   ? std::string("/libsdl1.2-compat-not-installed")
                                   : harness::sdl12_compat_dir();
    // The first port plays a ramp from 0 to 0.495 that repeats every 100 frames, the other a
    // constant 0.3.
    harness::Player *src = harness::start_player("src", 2, 0, [](int port, uint64_t frame) {
        return port ? 0.3f : (frame % 100) * 0.005f;
    });
    harness::Player *sink = harness::start_player("sink", 0, 2);
    jack_connect(watch, "src:out_1", "sink:in_1");
    jack_connect(watch, "src:out_2", "sink:in_2");
    Graph before = harness::graph(watch);
    for (std::string library : {std::string(), compat}) {
        // Without this check the loader would pass over a missing directory and take the usual
        // library, and the second round would test the classic one again. The failure is not
        // fatal, so the players are still stopped below.
        if (!library.empty() && access((library + "/libSDL-1.2.so.0").c_str(), R_OK) != 0) {
            ADD_FAILURE() << "the compatibility library is not installed";
            continue;
        }
        for (std::string kind : {"jf", "sco", "vu"}) {
            SCOPED_TRACE(kind + " " + (library.empty() ? "classic" : "compat"));
            harness::Options options = harness::program_options();
            if (!library.empty())
                options.env = {"LD_LIBRARY_PATH=" + library};
            harness::Child program = harness::start(
                {harness::binary(), "-n", "tvl", "-t", kind, "sink:in_1", "sink:in_2"}, options);
            ASSERT_TRUE(harness::wait_for([] { return linked("tvl:monitor_2", "sink:in_2"); }));
            // Looked up before the clock starts, so the time covers closing, exit and the client's
            // leaving, not the search.
            unsigned long window = harness::find_window(kind + " tvl");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // passes under way
            auto start = std::chrono::steady_clock::now();
            harness::close_window(window);
            expect_clean_exit(program, "tvl");
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start).count();
            // Recorded in the test report under a name such as "vu_classic_ms", not checked; the
            // only limit is the ten seconds in expect_clean_exit.
            RecordProperty(kind + (library.empty() ? "_classic_ms" : "_compat_ms"), (int)ms);
            EXPECT_EQ(harness::graph(watch), before);
        }
    }
    harness::stop_player(src);
    harness::stop_player(sink);
}

// A sample reaches the listener in the very period in which it was played,
// unchanged; a held mouse button gives silence, and release resumes.
TEST_F(Ports, PassesAudioBitForBitInTheSamePeriodAndPausesWhileHeld)
{
    auto signal = [](int, uint64_t frame) {
        // The shift leaves 23 bits, which fill the mantissa under a fixed exponent. Frame 0 gives
        // 0.5, frame 1 gives 0x4f1bbc in the mantissa, about 0.809, and being odd is negated. No
        // sample is ever 0, so silence cannot be taken for signal.
        uint32_t bits = (uint32_t)(frame * 2654435761u) >> 9 | 0x3f000000u;  // in [0.5, 1)
        float value;
        memcpy(&value, &bits, sizeof value);
        return (frame & 1) ? -value : value;
    };
    harness::Player *src = harness::start_player("src", 1, 0, signal);
    harness::Player *sink = harness::start_player("sink", 0, 1, {}, signal);
    jack_connect(watch, "src:out_1", "sink:in_1");
    ASSERT_TRUE(harness::wait_periods(sink, 20));
    harness::Child program = start_program({"-n", "tvp", "-t", "dpm", "sink:in_1"});
    ASSERT_TRUE(harness::wait_for([] { return linked("tvp:monitor_1", "sink:in_1"); }));
    ASSERT_TRUE(harness::wait_periods(sink, 10));
    // Windows without an xrun: a late client on a loaded machine puts a
    // period out of step, through no fault of the program's.
    harness::Counts w = harness::clean_periods(sink, 200);
    EXPECT_EQ(w.xruns, 0u) << "no window without an xrun";
    EXPECT_EQ(w.matched, w.periods);
    // Without a lower bound, an empty window would pass the check above with 0 of 0.
    EXPECT_GT(w.periods, 199u);

    unsigned long window = harness::find_window("dpm tvp");
    harness::mouse(window, 20, 100, true);
    // A zero can only come from the pause, as the signal has none. The periods waited for next
    // keep the changeover out of the count.
    ASSERT_TRUE(harness::wait_for([&] { return sink->last_sample.load() == 0.0f; }));
    ASSERT_TRUE(harness::wait_periods(sink, 4));
    w = harness::clean_periods(sink, 50);
    EXPECT_EQ(w.silent, w.periods) << "silence while held";
    harness::mouse(window, 20, 100, false);
    ASSERT_TRUE(harness::wait_for([&] { return sink->last_sample.load() != 0.0f; }));
    ASSERT_TRUE(harness::wait_periods(sink, 4));
    w = harness::clean_periods(sink, 50);
    EXPECT_EQ(w.matched, w.periods) << "passes again";

    harness::close_window(window);
    expect_clean_exit(program, "tvp");
    harness::stop_player(src);
    harness::stop_player(sink);
}

}  // namespace
