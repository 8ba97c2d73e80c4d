// SPDX-License-Identifier: GPL-2.0-or-later
// Every way out restores, whenever it comes: the real program, started
// again and again with a random kind and ports, is ended at a random moment
// of its first second and a half by SIGINT (at its default disposition, as
// a terminal has it), SIGTERM, SIGHUP, SIGQUIT or a window close. The graph after
// each run must equal the graph before it, and the status must be 0.
// TELLVANE_CYCLES sets the number of runs (30 by default); TELLVANE_SEED
// repeats a sequence.
#include "harness.h"
#include "journal.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

using harness::Graph;

namespace {

// True once the process blocks SIGTERM: from there on the program, not
// the default disposition, decides what a signal does.
bool blocks_signals(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

TEST(Endings, EveryWayOutAtAnyMomentRestoresTheGraph)
{
    const char *cycles_text = getenv("TELLVANE_CYCLES");
    const char *seed_text = getenv("TELLVANE_SEED");
    int cycles = cycles_text ? atoi(cycles_text) : 30;
    unsigned seed = seed_text ? (unsigned)atol(seed_text) : (unsigned)time(nullptr);
    std::mt19937 random(seed);
    SCOPED_TRACE("TELLVANE_SEED=" + std::to_string(seed));

    char pattern[] = "/tmp/tvendings-XXXXXX";
    std::string runtime_dir = mkdtemp(pattern);
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    harness::XServer x = harness::start_x(2400, 1600);
    harness::JackServer jack = harness::start_jack(256);
    jack_client_t *watch = harness::open_client("watch");
    harness::Player *src = harness::start_player("src", 8, 0, [](int port, uint64_t frame) {
        return 0.1f * (float)(port + 1) * (float)((frame % 64) < 32 ? 1 : -1);
    });
    harness::Player *sink = harness::start_player("sink", 0, 8);
    for (int k = 1; k <= 8; k++)
        jack_connect(watch, ("src:out_" + std::to_string(k)).c_str(),
                     ("sink:in_" + std::to_string(k)).c_str());
    jack_connect(watch, "src:out_2", "sink:in_1");
    jack_connect(watch, "src:out_1", "sink:in_8");
    ASSERT_TRUE(harness::wait_for([&] { return harness::graph(watch)["sink:in_8"].size() == 2; }));
    const Graph before = harness::graph(watch);
    // Whichever way the test ends, what it started ends with it.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        harness::stop_player(src);
        harness::stop_player(sink);
        jack_client_close(watch);
        harness::stop_jack(jack);
        harness::stop_x(x);
        std::filesystem::remove_all(runtime_dir);
    }};

    const char *kinds[] = {"vu", "ppm", "dpm", "jf", "sco"};
    const char *ways[] = {"SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "close"};
    long slowest_ms = 0;
    for (int cycle = 0; cycle < cycles; cycle++) {
        std::string kind = kinds[random() % 5], way = ways[random() % 5];
        int ports = 1 + (int)(random() % 8);
        if (kind == "jf")
            ports = ports < 2 ? 2 : ports & ~1;
        std::vector<int> order = {1, 2, 3, 4, 5, 6, 7, 8};
        std::shuffle(order.begin(), order.end(), random);
        int delay_ms = (int)(random() % 1500);
        std::string name = "tve" + std::to_string(cycle);
        SCOPED_TRACE("cycle " + std::to_string(cycle) + ": " + kind + " " +
                     std::to_string(ports) + " ports, " + way + " after " +
                     std::to_string(delay_ms) + " ms");

        std::vector<std::string> argv = {harness::binary(), "-n", name, "-t", kind};
        for (int k = 0; k < ports; k++)
            argv.push_back("sink:in_" + std::to_string(order[k]));
        harness::Child program = harness::start(argv, harness::program_options());
        ASSERT_TRUE(harness::wait_for([&] { return blocks_signals(program.pid); }, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        if (way == "close") {
            unsigned long window = harness::find_window(kind + " " + name);
            ASSERT_NE(window, 0ul) << harness::err(program);
            harness::close_window(window);
        } else {
            kill(program.pid, way == "SIGINT"    ? SIGINT
                              : way == "SIGTERM" ? SIGTERM
                              : way == "SIGHUP"  ? SIGHUP
                                                 : SIGQUIT);
        }
        auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(harness::wait_exit(program, 5000)) << "still running";
        long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - sent)
                      .count();
        slowest_ms = std::max(slowest_ms, ms);
        EXPECT_EQ(program.status, 0) << harness::err(program);
        EXPECT_TRUE(harness::wait_for([&] { return harness::ports_of(watch, name + ":").empty(); }));
        EXPECT_EQ(harness::graph(watch), before) << harness::err(program);
        EXPECT_FALSE(std::filesystem::exists(
            runtime_dir + "/tellvane/" + journal_file_name({jack.name, false}, name)));
        if (HasFailure())
            break;
    }
    RecordProperty("slowest_exit_ms", (int)slowest_ms);
    printf("%d runs, slowest exit %ld ms after the request\n", cycles, slowest_ms);
}

}  // namespace
