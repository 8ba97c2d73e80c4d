// SPDX-License-Identifier: GPL-2.0-or-later
// The meter follows its port as a broadcast user meets it: a player that
// connects itself after the splice, ports that appear later (named, and
// matched by a pattern), ports that go and come back, --tap, patterns that
// cannot be read, --strict, a slow pattern under a graph that keeps
// changing, and no X display under a terminal. A private jackd, real
// clients, the program as a user runs it.
#include "harness.h"
#include "journal.h"

#include <gtest/gtest.h>

#include <regex.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using harness::Graph;

namespace {

std::string runtime_dir;

// A runtime directory of this file's own, for the journals.
class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/tvfollow-XXXXXX";
        runtime_dir = mkdtemp(pattern);
        setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(runtime_dir); }
};
const auto *environment = ::testing::AddGlobalTestEnvironment(new Environment);

// The journal of a run on the server of the moment (jackd's).
std::string journal_of(const std::string &name)
{
    return runtime_dir + "/tellvane/" +
           journal_file_name({getenv("JACK_DEFAULT_SERVER"), false}, name);
}

// A signal every port and frame tells apart, so that a sample that comes a
// period late, or from the wrong port, cannot match.
float tone(int port, uint64_t frame)
{
    return (float)(port + 1) * 0.0625f + (float)(frame % 977) * 1e-4f;
}

// The counts of a window of `count` periods in which every period that the
// server kept passed bit for bit, of up to eight. The player's last input
// is a reference wired straight to a source: a non-real-time jackd on a
// loaded machine puts a period out of step now and then without reporting
// an xrun, and such a period (the reference misses too) is no fault of the
// program's, which would miss in every window.
harness::Counts matching_window(harness::Player *player, uint64_t count)
{
    harness::Counts window;
    for (int attempt = 0; attempt < 8; attempt++) {
        window = harness::clean_periods(player, count);
        if (window.matched == window.periods - window.disturbed)
            break;
    }
    window.periods -= window.disturbed;
    return window;
}

class Follow : public ::testing::Test {
protected:
    static inline harness::JackServer jack;
    static inline jack_client_t *watch;
    static void SetUpTestSuite()
    {
        jack = harness::start_jack(256);
        watch = harness::open_client("watch");
    }
    static void TearDownTestSuite()
    {
        jack_client_close(watch);
        harness::stop_jack(jack);
    }

    static bool linked(const std::string &from, const std::string &to)
    {
        Graph g = harness::graph(watch);
        return g.count(from) && g[from].count(to);
    }
    // The graph without the ports of client `name`, and without the links to them.
    static Graph without(Graph g, const std::string &name)
    {
        Graph out;
        for (auto &[port, links] : g) {
            if (port.rfind(name + ":", 0) == 0)
                continue;
            std::set<std::string> kept;
            for (const std::string &l : links)
                if (l.rfind(name + ":", 0) != 0)
                    kept.insert(l);
            out[port] = kept;
        }
        return out;
    }
    static harness::Child start_program(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {harness::binary(), "--no-window"};
        argv.insert(argv.end(), args.begin(), args.end());
        return harness::start(argv, harness::program_options());
    }
    static void end(harness::Child &program, const std::string &name)
    {
        kill(program.pid, SIGTERM);
        ASSERT_TRUE(harness::wait_exit(program, 10000));
        EXPECT_EQ(program.status, 0) << harness::err(program);
        EXPECT_TRUE(harness::wait_for([&] { return harness::ports_of(watch, name + ":").empty(); }));
    }
    // The last whole line of the feed so far.
    static std::string last_line(const harness::Child &program)
    {
        std::string out = harness::out(program);
        size_t end = out.rfind('\n');
        if (end == std::string::npos || end == 0)
            return "";
        size_t start = out.rfind('\n', end - 1);
        return out.substr(start == std::string::npos ? 0 : start + 1,
                          end - (start == std::string::npos ? 0 : start + 1));
    }
    static bool says(const harness::Child &program, const std::string &text)
    {
        return last_line(program).find(text) != std::string::npos;
    }
};

// A player that starts after the splice and connects itself to the spliced
// port goes through the meter: metered, bit for bit in the same period;
// at exit, and after kill -9 with --restore, the graph holds its connection
// to the port as it made it, and nothing of ours.
TEST_F(Follow, ASourceThatComesLaterGoesThroughTheMeter)
{
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "kill -9, --restore" : "SIGTERM");
        harness::Player *sink = harness::start_player(
            "sink", 0, 2, {}, [](int, uint64_t frame) { return tone(0, frame); });
        harness::Player *ref = harness::start_player("ref", 1, 0, tone);
        sink->reference = true;
        jack_connect(watch, "ref:out_1", "sink:in_2");
        harness::Child program = start_program({"--print", "-n", "tvl", "-t", "dpm", "sink:in_1"});
        ASSERT_TRUE(harness::wait_for([] { return linked("tvl:monitor_1", "sink:in_1"); }))
            << harness::err(program);

        harness::Player *late = harness::start_player("late", 1, 0, tone);
        auto asked = std::chrono::steady_clock::now();
        jack_connect(watch, "late:out_1", "sink:in_1");
        ASSERT_TRUE(harness::wait_for([] {
            return linked("late:out_1", "tvl:meter_1") && !linked("late:out_1", "sink:in_1");
        }, 5000)) << harness::err(program);
        auto moved_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - asked)
                            .count();
        printf("moved onto the meter %lld ms after the player connected\n", (long long)moved_ms);
        EXPECT_TRUE(harness::wait_for([&] { return says(program, "\"state\": \"ok\", \"level\": -"); }))
            << "metered: " << last_line(program);
        // A few periods for the new graph to reach every client.
        ASSERT_TRUE(harness::wait_periods(sink, 8));
        harness::Counts clean = matching_window(sink, 200);
        EXPECT_GE(clean.periods, 100u) << "periods the server kept";
        EXPECT_EQ(clean.matched, clean.periods) << "bit for bit, in the same period";
        EXPECT_NE(harness::err(program).find(
                      "'late:out_1' to 'sink:in_1' goes through 'tvl:meter_1' now\n"),
                  std::string::npos)
            << harness::err(program);
        EXPECT_NE(harness::read_file(journal_of("tvl")).find("link late:out_1 sink:in_1\n"),
                  std::string::npos)
            << "the journal gives it back after a crash";

        if (killed) {
            kill(program.pid, SIGKILL);
            harness::wait_exit(program, 5000);
            ASSERT_TRUE(harness::wait_for([] { return harness::ports_of(watch, "tvl:").empty(); }));
            harness::Child restored =
                harness::run({harness::binary(), "--restore", "tvl"}, harness::program_options());
            EXPECT_EQ(restored.status, 0) << harness::err(restored);
        } else {
            end(program, "tvl");
        }
        Graph g = harness::graph(watch);
        EXPECT_EQ(g["sink:in_1"], std::set<std::string>{"late:out_1"});
        EXPECT_TRUE(harness::ports_of(watch, "tvl:").empty());
        EXPECT_FALSE(std::filesystem::exists(journal_of("tvl")));
        harness::stop_player(late);
        harness::stop_player(ref);
        harness::stop_player(sink);
    }
}

// A connection the user takes off the meter stays off: it is not moved
// back, and the exit does not give it to the port.
TEST_F(Follow, AConnectionTheUserTakesOffTheMeterStaysOff)
{
    harness::Player *sink = harness::start_player("sink", 0, 1);
    harness::Player *late = harness::start_player("late", 2, 0);
    harness::Child program = start_program({"-n", "tvu", "sink:in_1"});
    ASSERT_TRUE(harness::wait_for([] { return linked("tvu:monitor_1", "sink:in_1"); }));
    jack_connect(watch, "late:out_1", "sink:in_1");
    ASSERT_TRUE(harness::wait_for([] { return linked("late:out_1", "tvu:meter_1"); }));
    jack_disconnect(watch, "late:out_1", "tvu:meter_1");
    // Another change of the graph, which the program looks at again.
    jack_connect(watch, "late:out_2", "sink:in_1");
    ASSERT_TRUE(harness::wait_for([] { return linked("late:out_2", "tvu:meter_1"); }));
    EXPECT_FALSE(linked("late:out_1", "tvu:meter_1"));
    EXPECT_FALSE(linked("late:out_1", "sink:in_1"));
    end(program, "tvu");
    EXPECT_EQ(harness::graph(watch)["sink:in_1"], std::set<std::string>{"late:out_2"});
    harness::stop_player(late);
    harness::stop_player(sink);
}

// Two runs stacked on one port: the later one splices the first one's
// insert into its own, and neither takes the other's monitor for a late
// source (which would close a loop and leave the port without a source).
// The audio passes through both, bit for bit; either may end first.
TEST_F(Follow, TwoRunsStackedOnOnePort)
{
    harness::Player *src = harness::start_player("src", 2, 0, [](int, uint64_t frame) { return tone(0, frame); });
    harness::Player *sink = harness::start_player(
        "sink", 0, 2, {}, [](int, uint64_t frame) { return tone(0, frame); });
    sink->reference = true;
    jack_connect(watch, "src:out_2", "sink:in_2");
    jack_connect(watch, "src:out_1", "sink:in_1");
    ASSERT_TRUE(harness::wait_for([] { return linked("src:out_1", "sink:in_1"); }));
    Graph before = harness::graph(watch);
    for (bool first_ends_first : {false, true}) {
        SCOPED_TRACE(first_ends_first ? "the first ends first" : "the second ends first");
        harness::Child first = start_program({"-n", "tv1", "sink:in_1"});
        ASSERT_TRUE(harness::wait_for([] { return linked("tv1:monitor_1", "sink:in_1"); }));
        harness::Child second = start_program({"-n", "tv2", "sink:in_1"});
        ASSERT_TRUE(harness::wait_for([] {
            return linked("tv1:monitor_1", "tv2:meter_1") && linked("tv2:monitor_1", "sink:in_1");
        })) << harness::err(second);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a wrong move
        Graph g = harness::graph(watch);
        EXPECT_EQ(g["tv1:meter_1"], std::set<std::string>{"src:out_1"});
        EXPECT_EQ(g["tv2:meter_1"], std::set<std::string>{"tv1:monitor_1"});
        EXPECT_EQ(g["sink:in_1"], std::set<std::string>{"tv2:monitor_1"});
        ASSERT_TRUE(harness::wait_periods(sink, 8));
        harness::Counts clean = matching_window(sink, 40);  // two hops: short windows, each more likely kept whole
        EXPECT_EQ(clean.matched, clean.periods);
        if (first_ends_first) {
            end(first, "tv1");
            EXPECT_TRUE(harness::wait_for([] { return linked("src:out_1", "tv2:meter_1"); }));
            end(second, "tv2");
        } else {
            end(second, "tv2");
            EXPECT_TRUE(harness::wait_for([] { return linked("tv1:monitor_1", "sink:in_1"); }));
            end(first, "tv1");
        }
        EXPECT_EQ(harness::graph(watch), before);
    }
    harness::stop_player(sink);
    harness::stop_player(src);
}

// Ports that are not there at start: a named input and a pattern. Their
// meters say that they wait; when the ports appear 2 s later they are
// spliced and listened to, a pattern's later match gets a meter of its
// own, and an input that goes and comes back twice is spliced again each
// time, with the player's own connection moved onto the meter again.
TEST_F(Follow, PortsThatAppearLaterAndComeBack)
{
    harness::Child program =
        start_program({"--print", "-n", "tvw", "-t", "dpm", "rec:in_1", "play:out_.*"});
    ASSERT_TRUE(harness::wait_for([&] { return !last_line(program).empty(); }))
        << harness::err(program);
    EXPECT_TRUE(says(program, "{\"port\": \"rec:in_1\", \"state\": \"waiting\", \"level\": null"))
        << last_line(program);
    EXPECT_TRUE(says(program, "{\"port\": \"play:out_.*\", \"state\": \"waiting\""))
        << last_line(program);
    std::this_thread::sleep_for(std::chrono::seconds(2));

    harness::Player *play = harness::start_player("play", 2, 0, tone);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round == 0 ? "appears" : "comes back");
        harness::Player *rec = harness::start_player(
            "rec", 0, 2, {}, [](int port, uint64_t frame) { return tone(port, frame); });
        rec->reference = true;
        jack_connect(watch, "play:out_2", "rec:in_2");
        // As a recorder connects its input itself.
        jack_connect(watch, "play:out_1", "rec:in_1");
        ASSERT_TRUE(harness::wait_for([] {
            return linked("tvw:monitor_1", "rec:in_1") && linked("play:out_1", "tvw:meter_1") &&
                   !linked("play:out_1", "rec:in_1");
        })) << harness::err(program);
        EXPECT_TRUE(linked("play:out_1", "tvw:meter_2")) << "the pattern's first match";
        EXPECT_TRUE(harness::wait_for([] { return linked("play:out_2", "tvw:meter_3"); }))
            << "a later match, a meter of its own";
        EXPECT_TRUE(harness::wait_for([&] {
            return says(program, "{\"port\": \"rec:in_1\", \"state\": \"ok\", \"level\": -");
        })) << last_line(program);
        EXPECT_TRUE(says(program, "{\"port\": \"play:out_1\", \"state\": \"ok\""));
        EXPECT_TRUE(says(program, "{\"port\": \"play:out_2\", \"state\": \"ok\""));
        ASSERT_TRUE(harness::wait_periods(rec, 8));
        harness::Counts clean = matching_window(rec, 100);
        EXPECT_GE(clean.periods, 50u) << "periods the server kept";
        EXPECT_EQ(clean.matched, clean.periods);
        harness::stop_player(rec);
        EXPECT_TRUE(harness::wait_for([&] {
            return says(program, "{\"port\": \"rec:in_1\", \"state\": \"gone\"");
        })) << last_line(program);
    }
    harness::Player *rec = harness::start_player("rec", 0, 1);
    jack_connect(watch, "play:out_1", "rec:in_1");
    ASSERT_TRUE(harness::wait_for([] { return linked("play:out_1", "tvw:meter_1"); }));
    end(program, "tvw");
    Graph g = harness::graph(watch);
    EXPECT_EQ(g["rec:in_1"], std::set<std::string>{"play:out_1"}) << "as the recorder made it";
    EXPECT_EQ(g["play:out_2"], std::set<std::string>{});  // the reference went with its recorder
    std::string err = harness::err(program);
    EXPECT_NE(err.find("No port 'rec:in_1' yet: its meter waits for it\n"), std::string::npos) << err;
    EXPECT_NE(err.find("No port matches 'play:out_.*' yet: its meter waits for one\n"),
              std::string::npos);
    EXPECT_NE(err.find("'rec:in_1' is there now and spliced\n"), std::string::npos) << err;
    EXPECT_NE(err.find("'play:out_2' is there now and listened to\n"), std::string::npos) << err;
    EXPECT_NE(err.find("'rec:in_1' is back and spliced again\n"), std::string::npos) << err;
    harness::stop_player(rec);
    harness::stop_player(play);
}

// --tap: the graph during the run is the graph before plus the taps, at
// exit and after kill -9 the graph before; nothing to restore.
TEST_F(Follow, TapLeavesEveryPathAsItIs)
{
    harness::Player *src = harness::start_player("src", 2, 0, tone);
    // in_1 hears src:out_1 and, later, late:out_1; in_2, the reference, src:out_2.
    harness::Player *sink = harness::start_player("sink", 0, 2, {}, [](int port, uint64_t frame) {
        return port == 0 ? tone(0, frame) + tone(0, frame) : tone(1, frame);
    });
    sink->reference = true;
    harness::Player *late = harness::start_player("late", 1, 0, tone);
    jack_connect(watch, "src:out_2", "sink:in_2");
    jack_connect(watch, "src:out_1", "sink:in_1");
    ASSERT_TRUE(harness::wait_for([] { return linked("src:out_1", "sink:in_1"); }));
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "kill -9" : "SIGTERM");
        Graph before = harness::graph(watch);
        harness::Child program = start_program({"--tap", "-n", "tvt", "sink:in_1", "src:out_2"});
        ASSERT_TRUE(harness::wait_for([] {
            return linked("src:out_1", "tvt:meter_1") && linked("src:out_2", "tvt:meter_2");
        })) << harness::err(program);
        EXPECT_EQ(harness::ports_of(watch, "tvt:"),
                  (std::vector<std::string>{"tvt:meter_1", "tvt:meter_2"}))
            << "no monitor ports";
        Graph during = harness::graph(watch);
        EXPECT_EQ(without(during, "tvt"), before);
        EXPECT_EQ(during["tvt:meter_1"], std::set<std::string>{"src:out_1"});
        // A later source of the port is tapped too, and stays on the port.
        jack_connect(watch, "late:out_1", "sink:in_1");
        ASSERT_TRUE(harness::wait_for([] { return linked("late:out_1", "tvt:meter_1"); }));
        EXPECT_TRUE(linked("late:out_1", "sink:in_1"));
        ASSERT_TRUE(harness::wait_periods(sink, 8));
        harness::Counts clean = matching_window(sink, 100);
        EXPECT_EQ(clean.matched, clean.periods) << "the path is never touched";
        EXPECT_FALSE(std::filesystem::exists(journal_of("tvt"))) << "nothing to journal";
        // A source that leaves the port leaves the meter.
        jack_disconnect(watch, "late:out_1", "sink:in_1");
        EXPECT_TRUE(harness::wait_for([] { return !linked("late:out_1", "tvt:meter_1"); }));
        jack_connect(watch, "late:out_1", "sink:in_1");
        ASSERT_TRUE(harness::wait_for([] { return linked("late:out_1", "tvt:meter_1"); }));
        Graph expected = harness::graph(watch);
        expected = without(expected, "tvt");
        if (killed) {
            kill(program.pid, SIGKILL);
            harness::wait_exit(program, 5000);
            ASSERT_TRUE(harness::wait_for([] { return harness::ports_of(watch, "tvt:").empty(); }));
            harness::Child restore =
                harness::run({harness::binary(), "--restore"}, harness::program_options());
            EXPECT_EQ(restore.status, 0);
            EXPECT_NE(harness::out(restore).find("No routing journal to restore"),
                      std::string::npos);
        } else {
            end(program, "tvt");
        }
        EXPECT_EQ(harness::graph(watch), expected);
        jack_disconnect(watch, "late:out_1", "sink:in_1");
        ASSERT_TRUE(harness::wait_for([] { return !linked("late:out_1", "sink:in_1"); }));
    }
    harness::stop_player(late);
    harness::stop_player(sink);
    harness::stop_player(src);
}

std::string regex_message(const char *pattern)
{
    regex_t compiled;
    int status = regcomp(&compiled, pattern, REG_EXTENDED);
    char why[256];
    regerror(status, &compiled, why, sizeof why);
    return why;
}

// Arguments that cannot be read end the run with status 1 before anything
// is changed, in words of their own.
TEST_F(Follow, RefusedBeforeAnythingIsChanged)
{
    harness::Player *src = harness::start_player("src", 1, 0);
    Graph before = harness::graph(watch);
    std::string long_pattern = "src:(" + std::string(5000, 'a') + ")";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        // Once spliced as text this matched every port.
        {{"nomatch)|(.*"}, "Invalid pattern 'nomatch)|(.*': " + regex_message("nomatch)|(.*") + "\n"},
        {{"src:out_1", "("}, "Invalid pattern '(': " + regex_message("(") + "\n"},
        {{"["}, "Invalid pattern '[': " + regex_message("[") + "\n"},
        {{"a{2,1}"}, "Invalid pattern 'a{2,1}': " + regex_message("a{2,1}") + "\n"},
        {{long_pattern},
         "The pattern '" + long_pattern.substr(0, 60) + "...' is 5006 bytes long; at most 4096 are taken\n"},
        {{"--strict", "src:out_1", "x:a"},
         "Can't find port 'x:a'\nNothing was changed (--strict: every port must be there)\n"},
        {{"--strict", "none:.*"},
         "Can't find port 'none:.*'\nNothing was changed (--strict: every port must be there)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back().substr(0, 40));
        std::vector<std::string> args = {"-n", "tvr"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> argv = {harness::binary(), "--no-window"};
        argv.insert(argv.end(), args.begin(), args.end());
        harness::Child child = harness::run(argv, harness::program_options());
        EXPECT_EQ(child.status, 1);
        EXPECT_EQ(harness::err(child), c.err);
        EXPECT_EQ(harness::out(child), "");
        EXPECT_EQ(harness::graph(watch), before);
    }
    // A pattern that is an exact port name is that port, whatever it holds.
    harness::Player *odd = harness::start_named_player("odd", {"out (1"}, {});
    harness::Child program = start_program({"-n", "tvo", "odd:out (1"});
    EXPECT_TRUE(harness::wait_for([] { return linked("odd:out (1", "tvo:meter_1"); }))
        << harness::err(program);
    end(program, "tvo");
    harness::stop_player(odd);
    harness::stop_player(src);
}

// A field of a process's /proc status, in kB; -1 when it is not there.
long status_kb(pid_t pid, const std::string &field)
{
    std::string status = harness::read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("\n" + field + ":");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + field.size() + 2);
}

// A huge alternation while the graph changes twice a second: the 108 kB
// pattern is refused at once; the longest one taken (4 KiB) starts within
// 5 s, keeps to 100 MB and obeys SIGTERM within a second.
TEST_F(Follow, ASlowPatternUnderAChangingGraph)
{
    std::atomic<bool> churning{true};
    std::thread churn([&] {
        jack_client_t *c = harness::open_client("churn");
        for (int k = 0; churning; k++) {
            jack_port_t *p = jack_port_register(c, ("port_" + std::to_string(k)).c_str(),
                                                JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            jack_port_unregister(c, p);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        jack_client_close(c);
    });
    auto alternation = [](size_t bytes) {
        std::string p;
        for (int k = 0; p.size() + 32 < bytes; k++)
            p += (k ? "|" : "") + std::string("nomatch_") + std::to_string(100000 + k);
        return p + "|churn:port_.*";
    };
    std::string huge = alternation(108000), largest = alternation(4096);
    ASSERT_LE(largest.size(), 4096u);

    auto started = std::chrono::steady_clock::now();
    harness::Child refused = harness::run({harness::binary(), "--no-window", "-n", "tvs", huge},
                                          harness::program_options(), 5000);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(harness::err(refused).find("bytes long; at most 4096 are taken"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    started = std::chrono::steady_clock::now();
    harness::Child program = start_program({"-n", "tvs", largest});
    EXPECT_TRUE(harness::wait_for([] { return !harness::ports_of(watch, "tvs:").empty(); }, 5000))
        << "started within 5 s: " << harness::err(program);
    printf("started %lld ms after the start\n",
           (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - started).count());
    std::this_thread::sleep_for(std::chrono::seconds(2));  // through a few changes
    // The memory of its own: JACK's shared segments, which every client of
    // the server maps (about 100 MB on this jackd), are not the program's.
    long own = status_kb(program.pid, "RssAnon"), rss = status_kb(program.pid, "VmRSS");
    EXPECT_GT(own, 0);
    EXPECT_LE(own, 100 * 1024) << "kB";
    auto asked = std::chrono::steady_clock::now();
    kill(program.pid, SIGTERM);
    bool ended = harness::wait_exit(program, 1000);
    EXPECT_TRUE(ended) << "SIGTERM obeyed within 1 s";
    printf("4 KiB pattern: %ld kB of its own (%ld kB resident with JACK's shared segments), "
           "ended %lld ms after SIGTERM\n", own, rss,
           (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - asked)
               .count());
    if (!ended)
        harness::stop(program);
    EXPECT_EQ(program.status, 0) << harness::err(program) << harness::out(program);
    churning = false;
    churn.join();
}

// Without a usable X display a run that would open a window says so in one
// line and ends with status 1 before JACK is touched, leaving the terminal
// as it was: under a pseudo-terminal (script), nothing but the line.
TEST_F(Follow, NoDisplayTakesNothingOver)
{
    harness::Player *src = harness::start_player("src", 1, 0);
    Graph before = harness::graph(watch);
    struct Case {
        std::string display, line;
    } cases[] = {
        {"", "Can't open the X display '': DISPLAY is not set; use --no-window for a level logger"},
        {":97", "Can't open the X display ':97': no X server answers there, or it refuses us; "
                "use --no-window for a level logger"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.display);
        for (std::string server : {jack.name, std::string("no-such-server")}) {
            std::string command = "env -u SDL_VIDEODRIVER " +
                                  (c.display.empty() ? std::string("-u DISPLAY")
                                                     : "DISPLAY=" + c.display) +
                                  " JACK_DEFAULT_SERVER=" + server + " " + harness::binary() +
                                  " -n tvx src:out_1";
            harness::Child child =
                harness::run({"/usr/bin/script", "-qec", command, "/dev/null"}, {}, 10000);
            EXPECT_EQ(child.status, 1);
            // The terminal shows the line, and nothing else: no raw mode, no
            // text-mode meters, no escape sequences.
            EXPECT_EQ(harness::out(child), c.line + "\r\n");
            EXPECT_EQ(harness::graph(watch), before);
        }
    }
    harness::stop_player(src);
}

}  // namespace
