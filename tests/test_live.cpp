// SPDX-License-Identifier: GPL-2.0-or-later
// Every kind live: the program under an X server, a real JACK source
// feeding known signals, and the window's pixels read back from the server
// where the signal says the needle, bar, trace or dots must be.
#include "harness.h"
#include "jf_kind.h"
#include "lamp.h"
#include "live_fixture.h"
#include "scope.h"

#include <SDL/SDL_image.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <filesystem>
#include <limits>
#include <memory>
#include <unistd.h>

namespace {

using harness::face_width;

class Live : public harness::LiveFixture {
protected:
    // A source with one output per signal and the program tapping them all.
    void start(const std::string &kind, const std::vector<std::string> &options,
               harness::Signal signal, int ports)
    {
        start_tapping("live", kind, options, std::move(signal), ports);
    }
};

harness::Signal constant(std::vector<float> levels)
{
    return [levels](int port, uint64_t) { return levels[port]; };
}

constexpr uint32_t red = 0xf00014, marker = 0xdcdc14, black = 0x000000;

// A DC level of 0.1 is -20 dB: a bar of exactly 100 pixels with the hold
// marker on the row above; silence leaves the marker on the bottom row.
TEST_F(Live, DpmBarOfMinusTwentyDb)
{
    start("dpm", {}, constant({0.1f, 0.0f}), 2);
    int w = face_width("iec268-scale.png");
    expect_pixels({{11, 204, red}, {11, 105, red}, {15, 105, red}, {11, 104, marker},
                   {11, 103, black}, {11, 5, black},
                   {w + 11, 204, marker}, {w + 11, 203, black}, {w + 11, 105, black}},
                  "dpm");
}

// -r -20 makes a DC level of 0.1 the reference: the needle stands upright.
TEST_F(Live, PpmUprightAtTheReferenceLevel)
{
    start("ppm", {"-r", "-20"}, constant({0.1f, 0.0f}), 2);
    int w = face_width("ppm-frame-small.png");
    const uint32_t needle = 0xd0d0d0;
    expect_pixels({{89, 56, needle}, {89, 90, needle}, {89, 122, needle},
                   {w + 32, 81, needle}, {w + 78, 127, needle}},
                  "ppm");
}

// An RMS of 0.05 is the RMS of a sine of -23.0 dBFS: with -r -23 it stands
// the VU needle upright (0.001 rad short of it, which only shortens the
// needle by a pixel at either end).
TEST_F(Live, VuUprightForAnRmsOfFiveHundredthsAtItsReference)
{
    start("vu", {"-r", "-23"}, constant({0.05f, 0.0f}), 2);
    int w = face_width("vu-frame-small.png");
    const uint32_t needle = 0x707070;
    expect_pixels({{108, 72, needle}, {108, 110, needle}, {108, 149, needle}, {109, 110, 0xc0c060},
                   {w + 39, 100, needle}, {w + 94, 155, needle}},
                  "vu");
}

// Window pixels of `field` (window coordinates) that differ from `text`
// in the bitmap font at `left` in `colour`, over anything but that colour.
int text_mismatches(const harness::Pixels &p, const char *text, int left, int top, int x0, int x1,
                    uint32_t colour)
{
    std::vector<std::pair<int, int>> strokes;
    draw_text(text, [&](int px, int py) { strokes.push_back({left + px, top + py}); });
    int wrong = 0;
    for (int y = top; y < top + GLYPH_H; y++)
        for (int x = x0; x < x1; x++) {
            bool on = false;
            for (auto [sx, sy] : strokes)
                on = on || (sx == x && sy == y);
            if (on != (p.at(x, y) == colour))
                wrong++;
        }
    return wrong;
}

// The jellyfish's number is the feed's correlation with two decimals; the
// key g puts the automatic gain's text in the plot's corner and lifts a
// -22 dBFS pair until its dots reach near the plot's top.
TEST_F(Live, JellyfishNumberIsTheFeedsCorrelationAndTheKeyGFillsThePlot)
{
    // Channels an eighth of a cycle apart, 750 Hz: every capture holds the
    // same 16 cycles, so the correlation settles on one value.
    const float peak = (float)std::pow(10.0, -22.0 / 20);
    start("jf", {"--print"}, [peak](int port, uint64_t frame) {
        return peak * (float)std::sin(2 * M_PI * (double)((frame + 8 * port) % 64) / 64);
    }, 2);
    const uint32_t text_colour = 0xc8e2cc;
    const int number_x = JF_AREA_X + JF_NUMBER_X, number_y = JF_AREA_Y + JF_NUMBER_Y;
    std::string last_number;
    auto shows_the_feeds_number = [&] {
        std::istringstream out(harness::out(program));
        std::string line, last;
        while (std::getline(out, line))
            last = line;
        size_t at = last.find("\"correlation\": ");
        if (at == std::string::npos)
            return false;
        char text[16];
        correlation_text(text, sizeof text, (float)atof(last.c_str() + at + 15));
        last_number = text;
        harness::Pixels p = harness::grab(window);
        int left = number_x + (JF_NUMBER_W - text_width(text)) / 2;
        return p.width && text_mismatches(p, text, left, number_y, number_x,
                                          number_x + JF_NUMBER_W, text_colour) == 0;
    };
    EXPECT_TRUE(harness::wait_for(shows_the_feeds_number, 8000)) << last_number;
    EXPECT_NE(last_number, "0.00");
    EXPECT_NE(last_number, "+1.00");

    // The dots' reach above the centre, in pixels.
    auto reach = [&] {
        harness::Pixels p = harness::grab(window);
        int top = 0;
        for (int y = JF_AREA_Y + 4; y < JF_AREA_Y + JF_CENTRE_Y && !top; y++)
            if (p.at(JF_AREA_X + JF_CENTRE_X, y) == 0x70ff70 ||
                p.at(JF_AREA_X + JF_CENTRE_X - 1, y) == 0x70ff70 ||
                p.at(JF_AREA_X + JF_CENTRE_X + 1, y) == 0x70ff70)
                top = JF_AREA_Y + JF_CENTRE_Y - y;
        return top;
    };
    EXPECT_LT(reach(), 20) << "a small figure without the gain";
    harness::run({"/usr/bin/xdotool", "key", "--window", std::to_string(window), "g"});
    auto gain_shown = [&] {
        harness::Pixels p = harness::grab(window);
        for (int y = JF_AREA_Y + JF_GAIN_Y; y < JF_AREA_Y + JF_GAIN_Y + JF_GAIN_H; y++)
            for (int x = JF_AREA_X + JF_GAIN_X; x < JF_AREA_X + JF_GAIN_X + JF_GAIN_W; x++)
                if (p.at(x, y) == text_colour)
                    return true;
        return false;
    };
    EXPECT_TRUE(harness::wait_for(gain_shown, 8000));
    EXPECT_TRUE(harness::wait_for([&] { return reach() >= 80; }, 8000)) << reach();
    harness::screenshot(harness::shot_path("jf-auto-gain"));
}

// Samples of port 0 still to come out infinite; the test sets it, the
// source's process thread counts it down.
std::atomic<int> bad_left{0};

harness::Signal level_with_bad_samples(float level)
{
    return [level](int port, uint64_t) {
        if (port == 0 && bad_left.load(std::memory_order_relaxed) > 0) {
            bad_left.fetch_sub(1, std::memory_order_relaxed);
            return std::numeric_limits<float>::infinity();
        }
        return port == 0 ? level : 0.0f;
    };
}

// Infinite samples in an upright needle's signal: the needle leaves upright
// and comes back to it, instead of staying on the right stop. A ppm pass sees
// the peak of one sample; a vu pass reads the window of the last 256 samples,
// so it gets 150 ms of them to be sure that a pass falls within.
TEST_F(Live, NeedlesComeBackAfterInfiniteSamples)
{
    struct Case {
        const char *kind;
        std::vector<std::string> options;
        float level;
        int bad_samples;
        uint32_t needle;
        std::vector<std::pair<int, int>> upright;
    } cases[] = {
        {"ppm", {"-r", "-20"}, 0.1f, 1, 0xd0d0d0, {{89, 56}, {89, 90}, {89, 122}}},
        {"vu", {"-r", "-23"}, 0.05f, 7200, 0x707070, {{108, 72}, {108, 110}, {108, 149}}},
    };
    for (const Case &c : cases) {
        bad_left.store(0);
        start(c.kind, c.options, level_with_bad_samples(c.level), 2);
        auto upright = [&] {
            harness::Pixels p = harness::grab(window);
            if (p.width == 0)
                return false;
            for (auto [px, py] : c.upright)
                if (p.at(px, py) != c.needle)
                    return false;
            return true;
        };
        EXPECT_TRUE(harness::wait_for(upright, 8000)) << c.kind << " upright at first";
        bad_left.store(c.bad_samples);
        EXPECT_TRUE(harness::wait_for([&] { return !upright(); }, 8000))
            << c.kind << " moved by the infinite samples";
        EXPECT_TRUE(harness::wait_for(upright, 8000)) << c.kind << " upright again";
        harness::screenshot(harness::shot_path(std::string(c.kind) + "-recovered"));
        TearDown();
        window = 0;
        gen = nullptr;
    }
}

// Silence is a flat line on the zero row; a 750 Hz sine (64 samples a
// cycle, so the ring wraps in phase) starts at its rising crossing and
// peaks 16 samples later.
TEST_F(Live, ScopeFlatForSilenceAndTriggeredSine)
{
    start("sco", {}, [](int port, uint64_t frame) {
        return port ? 0.5f * (float)sin(2 * M_PI * (double)(frame % 64) / 64) : 0.0f;
    }, 2);
    int w = face_width("scope-frame.png");
    const uint32_t trace = 0x70ff70;
    expect_pixels({{24, 140, trace}, {140, 140, trace}, {256, 140, trace},
                   {w + 24 + 15, 22 + 59, trace}},
                  "sco");
}

// Equal channels plot on the vertical axis and push the correlation bar to
// the right; a channel and its inverse push it to the left.
TEST_F(Live, JellyfishBarForEqualAndInverseChannels)
{
    start("jf", {}, [](int port, uint64_t frame) {
        float s = 0.3f * (float)sin(2 * M_PI * (double)(frame % 100) / 100);
        return port == 3 ? -s : s;
    }, 4);
    int w = face_width("jf-frame.png");
    const uint32_t positive = 0x30ff30, negative = 0x3030ff;
    expect_pixels({{110, 222, positive}, {150, 220, positive}, {190, 225, positive},
                   {w + 100, 222, negative}, {w + 70, 220, negative}, {w + 30, 225, negative}},
                  "jf");
    harness::Pixels p = harness::grab(window);
    int on_axis = 0, off_axis = 0;
    for (int y = 14; y < 210; y++)
        for (int x = 10; x < 210; x++)
            if (p.at(x, y) == 0x70ff70)
                (x == 110 ? on_axis : off_axis)++;
    EXPECT_GT(on_axis, 20);
    EXPECT_EQ(off_axis, 0);
}

// The oscilloscope joins samples in the order in which they came. A sine of
// 100 samples a cycle does not divide the 1024-sample ring, so a trace that
// read the ring in index order would join the newest sample to the oldest
// where a period ends, and jump there. In time order, neighbouring columns
// never differ by more than the sine's steepest step: 0.8 x 2 pi / 100 of
// full scale, under 6 rows of 118 for full scale, one more for truncation.
// A late cycle of the server's (an xrun, on a busy machine) can drop a
// period and make a true jump: a pass drawn soon after one is not judged.
class TraceInTimeOrder : public testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { trace_x = harness::start_x(); }
    static void TearDownTestSuite() { harness::stop_x(trace_x); }
    static harness::XServer trace_x;
};

harness::XServer TraceInTimeOrder::trace_x;

std::atomic<int> xruns;

// Rows of trace pixels in each of the trace's 233 columns, in window
// coordinates of the first face's area; empty without a window.
std::vector<std::vector<int>> trace_columns(const harness::Pixels &p)
{
    std::vector<std::vector<int>> columns;
    if (p.width < SCOPE_AREA_X + SCOPE_AREA_W || p.height < SCOPE_AREA_Y + SCOPE_AREA_H)
        return columns;
    columns.resize(SCOPE_COLUMNS);
    for (int x = 0; x < SCOPE_COLUMNS; x++)
        for (int y = 0; y < SCOPE_AREA_H; y++)
            if (p.at(SCOPE_AREA_X + x, SCOPE_AREA_Y + y) == 0x70ff70)
                columns[x].push_back(y);
    return columns;
}

TEST_P(TraceInTimeOrder, NeighbouringColumnsStayWithinTheSineSlope)
{
    harness::JackServer server = harness::start_jack(GetParam());
    jack_client_t *watch = harness::open_client("watch");
    ASSERT_NE(watch, nullptr);
    jack_set_xrun_callback(watch, [](void *) { xruns++; return 0; }, nullptr);
    jack_activate(watch);
    // The source counts its own samples: a late cycle makes the server's
    // frame time jump, and a sine of the frame time would jump with it.
    auto played = std::make_shared<uint64_t>(0);
    harness::Player *gen = harness::start_player("gen", 1, 0, [played](int, uint64_t) {
        return 0.8f * (float)sin(2 * M_PI * (double)((*played)++ % 100) / 100);
    });
    harness::Child program = harness::start({harness::binary(), "-n", "order", "-t", "sco", "gen:out_1"},
                                            harness::program_options());
    unsigned long window = harness::find_window("sco order");
    ASSERT_NE(window, 0ul) << harness::err(program);
    // The first pass that shows the sine: a column far from the zero row.
    ASSERT_TRUE(harness::wait_for([&] {
        for (const std::vector<int> &rows : trace_columns(harness::grab(window)))
            if (!rows.empty() && rows.front() < 60)
                return true;
        return false;
    }));

    const int slope_rows = (int)std::ceil(SCOPE_ZERO_ROW * 0.8 * 2 * M_PI / 100) + 1;
    int worst = 0, worst_pass = -1, empty_columns = 0, judged = 0;
    int xruns_before[2] = {xruns.load(), xruns.load()};  // two grabs back, one back
    for (int pass = 0; pass < 600 && judged < 100; pass++) {
        usleep(1000 * SCOPE_DELAY_MS);  // about one pass apart
        std::vector<std::vector<int>> columns = trace_columns(harness::grab(window));
        bool late_cycle = xruns.load() != xruns_before[0];
        xruns_before[0] = xruns_before[1];
        xruns_before[1] = xruns.load();
        if (late_cycle)
            continue;
        judged++;
        ASSERT_EQ(columns.size(), (size_t)SCOPE_COLUMNS);
        for (int x = 0; x < SCOPE_COLUMNS; x++) {
            if (columns[x].empty()) {
                empty_columns++;
                continue;
            }
            // A column holds the halves of the segments to both neighbours.
            int span = columns[x].back() - columns[x].front();
            if (span > worst) {
                worst = span;
                worst_pass = pass;
            }
        }
    }
    EXPECT_EQ(judged, 100) << "passes without a late cycle";
    EXPECT_LE(worst, slope_rows) << "pass " << worst_pass << ", period " << GetParam();
    EXPECT_EQ(empty_columns, 0);
    harness::screenshot(harness::shot_path("sco-order-" + std::to_string(GetParam())));

    harness::close_window(window);
    EXPECT_TRUE(harness::wait_exit(program, 10000));
    EXPECT_EQ(program.status, 0);
    harness::stop(program);
    harness::stop_player(gen);
    jack_client_close(watch);
    harness::stop_jack(server);
}

INSTANTIATE_TEST_SUITE_P(Periods, TraceInTimeOrder, testing::Values(128, 256),
                         [](const testing::TestParamInfo<int> &info) {
                             return "period_" + std::to_string(info.param);
                         });

}  // namespace
