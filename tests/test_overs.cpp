// SPDX-License-Identifier: GPL-2.0-or-later
// Overs you cannot miss: the runs of over samples and the peaks that the
// audio thread keeps, on plain arrays; the lamps and the dpm's peak number
// on offscreen surfaces, lit, written and reset pixel by pixel; and the
// real program under X, its lamp lit by a source that clips, put out by the
// key r, and the line it prints at exit.
#include "audio.h"
#include "dpm.h"
#include "dpm_kind.h"
#include "harness.h"
#include "kind.h"
#include "lamp.h"
#include "live_fixture.h"
#include "offscreen.h"
#include "panel.h"
#include "ppm.h"
#include "settings.h"
#include "vu.h"

#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_value = std::numeric_limits<float>::infinity();

// Audio cells and audio-thread state at rest, with overs from 0 dBFS on.
std::unique_ptr<Audio> fresh_audio()
{
    auto audio = std::make_unique<Audio>();
    reset_audio(*audio);
    audio->over_level = 1.0f;
    return audio;
}

// Every port's periods, one after the other, through the peak kinds' work.
void run_periods(Audio &audio, const std::vector<std::vector<float>> &periods)
{
    for (const std::vector<float> &samples : periods) {
        std::vector<float> out(samples.size() + 1);
        // An empty period still hands the work a buffer, as JACK does.
        const float none = 0.0f;
        const float *in_ptr[1] = {samples.empty() ? &none : samples.data()};
        float *out_ptr[1] = {out.data()};
        peak_period(audio, in_ptr, out_ptr, 1, (jack_nframes_t)samples.size());
    }
}

struct run_case {
    const char *name;
    float over_db;
    std::vector<std::vector<float>> periods;
    uint32_t runs;
    bool lamp;
    float peak;
};

const run_case run_cases[] = {
    {"silence", 0, {{0, 0, 0}}, 0, false, 0},
    {"just_below", 0, {{0.999f, -0.9999f}}, 0, false, 0.9999f},
    {"at_the_level", 0, {{0, 1.0f, 0}}, 1, true, 1.0f},
    {"negative_counts_too", 0, {{0, -1.0f, 0}}, 1, true, 1.0f},
    {"one_run_of_three", 0, {{0, 1.0f, -1.2f, 1.0f, 0}}, 1, true, 1.2f},
    // Over samples less than 10 ms apart (480 frames at 48 kHz, the rate
    // these Audio values assume) are one clipping event.
    {"two_runs_close_together_are_one_event", 0, {{1.0f, 0.5f, 1.0f}}, 1, true, 1.0f},
    {"just_under_10_ms_apart", 0, {{1.0f}, std::vector<float>(478, 0.5f), {1.0f}}, 1, true, 1.0f},
    {"10_ms_apart_are_two", 0, {{1.0f}, std::vector<float>(479, 0.5f), {1.0f}}, 2, true, 1.0f},
    {"a_run_across_the_period_boundary", 0, {{0, 1.0f, 1.0f}, {1.0f, 0}}, 1, true, 1.0f},
    {"ends_and_starts_at_the_boundary", 0, {{0, 1.0f}, {0, 1.0f}}, 1, true, 1.0f},
    {"an_empty_period_in_a_run", 0, {{1.0f}, {}, {1.0f}}, 1, true, 1.0f},
    {"a_long_quiet_period_between", 0, {{1.0f}, std::vector<float>(480, 0.1f), {1.0f}}, 2, true, 1.0f},
    // A NaN is no over, and no peak.
    {"nan_is_no_over", 0, {{1.0f, nan_value, 1.0f}}, 1, true, 1.0f},
    {"nan_alone", 0, {{0, nan_value, 0}}, 0, false, 0},
    {"infinity", 0, {{0, inf_value, 0}}, 1, true, inf_value},
    {"over_level_minus_6_db", -6, {{0.4f, 0.6f, 0.3f}}, 1, true, 0.6f},
    {"over_level_plus_3_db", 3, {{1.2f, 1.5f}}, 1, true, 1.5f},
};

void PrintTo(const run_case &c, std::ostream *os) { *os << c.name; }

class Runs : public testing::TestWithParam<run_case> {
protected:
    std::unique_ptr<Audio> audio = fresh_audio();
};

TEST_P(Runs, CountsEveryRunOnceAndKeepsThePeak)
{
    const run_case &c = GetParam();
    audio->over_level = std::pow(10.0f, c.over_db / 20);
    run_periods(*audio, c.periods);
    const AudioCells &cells = audio->cells;
    EXPECT_EQ(cells.over_runs[0].load(), c.runs);
    EXPECT_EQ(cells.over_lamp[0].load() != 0, c.lamp);
    EXPECT_EQ(cells.run_peak[0].load(), c.peak);
    EXPECT_EQ(cells.reset_peak[0].load(), c.peak);
    EXPECT_EQ(cells.over_runs[1].load(), 0u) << "another port's cells";
}

INSTANTIATE_TEST_SUITE_P(Cases, Runs, testing::ValuesIn(run_cases),
                         [](const testing::TestParamInfo<run_case> &info) {
                             return std::string(info.param.name);
                         });

TEST(Overs, EveryKindsWorkCountsThemAllThePeriodLong)
{
    // Also in periods longer than the RMS window and the capture ring, whose
    // first samples those never keep.
    for (PeriodFn period : {peak_period, rms_period, capture_period, vu_iec_period,
                            ppm_iec_period, dpm_iec_period})
        for (size_t n : {4, 17, 300, 3000}) {
            std::unique_ptr<Audio> audio = fresh_audio();
            std::vector<float> first(n, 0.0f), second(n, 0.0f), out(n);
            first[1] = 1.0f;
            first[n - 1] = -1.25f;
            second[0] = 0.5f;
            const float *in_ptr[2] = {first.data(), second.data()};
            float *out_ptr[2] = {out.data(), out.data()};
            period(*audio, in_ptr, out_ptr, 2, (jack_nframes_t)n);
            const AudioCells &cells = audio->cells;
            // The two over samples are n - 2 frames apart: one event under 10 ms.
            EXPECT_EQ(cells.over_runs[0].load(), n - 2 >= 480 ? 2u : 1u) << n;
            EXPECT_EQ(cells.run_peak[0].load(), 1.25f) << n;
            EXPECT_EQ(cells.over_runs[1].load(), 0u) << n;
            EXPECT_EQ(cells.run_peak[1].load(), 0.5f) << n;
        }
}

// As a user counts them: two 0.3 s bursts of a 1 kHz sine clipped at full
// scale, 2 s apart, are two overs (not one per clipped half-cycle); a
// single full-scale sample is one. At 48 kHz, in periods of 256 frames.
TEST(Overs, ClippedBurstsCountAsTheUserCountsThem)
{
    auto count = [](const std::function<float(uint64_t)> &signal, uint64_t frames) {
        std::unique_ptr<Audio> audio = fresh_audio();
        audio->cells.sample_rate.store(48000);
        std::vector<float> period(256), out(256);
        for (uint64_t start = 0; start < frames; start += 256) {
            for (int j = 0; j < 256; j++)
                period[j] = signal(start + j);
            const float *in_ptr[1] = {period.data()};
            float *out_ptr[1] = {out.data()};
            peak_period(*audio, in_ptr, out_ptr, 1, 256);
        }
        return audio->cells.over_runs[0].load();
    };
    auto bursts = [](uint64_t frame) {
        double t = (double)frame / 48000;
        bool on = (t >= 0.5 && t < 0.8) || (t >= 2.8 && t < 3.1);
        double s = 1.5 * std::sin(2 * M_PI * 1000 * t);
        return on ? (float)std::fmax(-1.0, std::fmin(1.0, s)) : 0.1f * (float)s;
    };
    EXPECT_EQ(count(bursts, 4 * 48000), 2u);
    EXPECT_EQ(count([](uint64_t frame) { return frame == 30000 ? 1.0f : 0.0f; }, 48000), 1u);
    EXPECT_EQ(count([](uint64_t frame) { return frame == 30000 ? -1.0f : 0.25f; }, 48000), 1u);
}

TEST(Overs, ResetPutsOutLampsAndPeaksSinceResetButKeepsTheRunsCount)
{
    std::unique_ptr<Audio> audio = fresh_audio();
    AudioCells &cells = audio->cells;
    run_periods(*audio, {{0, 1.5f, 0}});
    request_reset(cells);
    EXPECT_EQ(cells.over_lamp[0].load(), 1) << "the audio thread carries it out";
    apply_reset_request(*audio);
    EXPECT_EQ(cells.over_lamp[0].load(), 0);
    EXPECT_EQ(cells.reset_peak[0].load(), 0.0f);
    EXPECT_EQ(cells.over_runs[0].load(), 1u);
    EXPECT_EQ(cells.run_peak[0].load(), 1.5f);
    apply_reset_request(*audio);  // once per request
    run_periods(*audio, {{0.25f}});
    EXPECT_EQ(cells.reset_peak[0].load(), 0.25f);

    // A run that goes on through the reset lights the lamp again, and is
    // still one run.
    audio = fresh_audio();
    run_periods(*audio, {{0, 1.0f}});
    request_reset(audio->cells);
    apply_reset_request(*audio);
    run_periods(*audio, {{1.0f, 0}});
    EXPECT_EQ(audio->cells.over_lamp[0].load(), 1);
    EXPECT_EQ(audio->cells.over_runs[0].load(), 1u);
}

TEST(Overs, LinesAtExit)
{
    struct Case {
        int meters, ports_per_meter;
        std::vector<std::vector<float>> per_port;  // one period per port
        std::string text;
    } const cases[] = {
        {2, 1, {{0.5f}, {0.5f}}, ""},
        {2, 1, {{0, 1.0f, 0, 1.0f}, {0.5f}}, "Overs on 'a:1': 1, highest peak 0.0 dBFS\n"},
        {2, 1, {{1.1f}, {-2.0f}},
         "Overs on 'a:1': 1, highest peak +0.8 dBFS\nOvers on 'b:2': 1, highest peak +6.0 dBFS\n"},
        {1, 2, {{0.5f}, {inf_value, 0, 1.0f}}, "Overs on 'a:1' and 'b:2': 1, highest peak +inf dBFS\n"},
    };
    const char *names[] = {"a:1", "b:2"};
    for (const Case &c : cases) {
        std::unique_ptr<Audio> audio = fresh_audio();
        for (size_t port = 0; port < c.per_port.size(); port++) {
            const std::vector<float> &x = c.per_port[port];
            float peak = 0;
            for (float v : x)
                peak = std::max(peak, std::fabs(v));
            note_samples(*audio, (int)port, x.data(), (jack_nframes_t)x.size(), peak);
        }
        FILE *f = tmpfile();
        report_overs(audio->cells, f, names, c.meters, c.ports_per_meter);
        rewind(f);
        char text[512] = {};
        size_t got = fread(text, 1, sizeof text - 1, f);
        fclose(f);
        EXPECT_EQ(std::string(text, got), c.text);
    }
}

TEST(PeakText, Forms)
{
    struct Case {
        float linear;
        const char *text;
    } const cases[] = {
        {0.0f, ""},           {nan_value, ""},     {1.0f, "0.0"},        {0.99999f, "0.0"},
        {0.5f, "-6.0"},       {2.0f, "+6.0"},      {0.001f, "-60.0"},    {31.6228f, "+30.0"},
        {1.0e-5f, "-100"},    {1.0e-6f, "-120"},   {3.4e38f, "+771"},    {inf_value, "+inf"},
        {0.944061f, "-0.5"},  {1.0116f, "+0.1"},
    };
    for (const Case &c : cases) {
        char text[16];
        peak_text(text, sizeof text, c.linear);
        EXPECT_STREQ(text, c.text) << c.linear;
    }
}

// ------------------------------------------------- lamps on offscreen faces

constexpr Uint32 WINDOW_FILL = 0x00203040, FACE_FILL = 0x00e0d0c0;


struct lamp_kind {
    const char *name;
    int face_w, face_h, lamp_x, lamp_y;
    const KindRow *row;  // its start and its pass with a window
    SDL_Rect drawn;  // what the pass redraws besides the lamp, in face coordinates
};

const lamp_kind lamp_kinds[] = {
    {"vu", 216, 180, VU_LAMP_X, VU_LAMP_Y, &vu_row, {VU_AREA_X, VU_AREA_Y, VU_AREA_W, VU_AREA_H}},
    {"ppm", 178, 152, PPM_LAMP_X, PPM_LAMP_Y, &ppm_row,
     {PPM_AREA_X, PPM_AREA_Y, PPM_AREA_W, PPM_AREA_H}},
    {"dpm", 60, 242, DPM_LAMP_X, DPM_LAMP_Y, &dpm_row, {DPM_BAR_X, DPM_BAR_Y, DPM_BAR_W, DPM_BAR_H}},
};

void PrintTo(const lamp_kind &k, std::ostream *os) { *os << k.name; }

// Two meters, at (0, 0) and diagonally at (face_w, face_h), as the display
// tests have them. (The fixture's name is the suite's; the kinds' record of
// what the lamps show is ::Indicators.)
class Indicators : public testing::TestWithParam<lamp_kind> {
protected:
    const lamp_kind *kind = nullptr;
    std::unique_ptr<Audio> audio = fresh_audio();
    Settings settings;
    ::Panel panel;
    Readings readings = {};
    KindContext context{settings, audio->cells, &panel, readings};
    void *state = nullptr;
    SDL_Surface *screen = nullptr;  // the panel's, once set up
    const SDL_Rect *face_rect = panel.face_rect;

    void set_up(const lamp_kind &k)
    {
        kind = &k;
        screen = panel.screen = make_surface(2 * k.face_w, 2 * k.face_h, WINDOW_FILL);
        panel.face = make_surface(k.face_w, k.face_h, FACE_FILL);
        panel.work = make_surface(k.face_w, k.face_h, FACE_FILL);
        panel.face_rect[0] = {0, 0, (Uint16)k.face_w, (Uint16)k.face_h};
        panel.face_rect[1] = {(Sint16)k.face_w, (Sint16)k.face_h, (Uint16)k.face_w, (Uint16)k.face_h};
        panel.changed.window = {0, 0, (Uint16)(2 * k.face_w), (Uint16)(2 * k.face_h)};
        panel.meters = 2;
        settings.num_ports = settings.num_meters = 2;
        audio->num_ports = 2;
        state = k.row->make();
        k.row->start(state, context);
    }
    // The over level, as the audio thread counts overs and the pass colours the number.
    void set_over_level(float level)
    {
        settings.over_level = level;
        audio->over_level = level;
    }
    void pass() { kind->row->draw_pass(state, context); }
    DpmState &dpm_state() { return *static_cast<DpmState *>(state); }
    void TearDown() override
    {
        if (state)
            kind->row->destroy(state);
        // A needle kind's start may have replaced the faces with converted copies.
        for (SDL_Surface *s : {panel.screen, panel.face, panel.work})
            SDL_FreeSurface(s);
    }

    bool in_rect(int meter, const SDL_Rect &r, int x, int y)
    {
        x -= face_rect[meter].x;
        y -= face_rect[meter].y;
        return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
    }

    // Window pixels that are not the fill, outside the given face rectangles
    // of both meters and outside what each pass redraws.
    int changed_outside(const std::vector<SDL_Rect> &allowed)
    {
        int changed = 0;
        for (int y = 0; y < screen->h; y++)
            for (int x = 0; x < screen->w; x++) {
                bool ok = false;
                for (int m = 0; m < 2; m++) {
                    ok = ok || in_rect(m, kind->drawn, x, y);
                    for (const SDL_Rect &r : allowed)
                        ok = ok || in_rect(m, r, x, y);
                }
                if (!ok && pixel(screen, x, y) != WINDOW_FILL)
                    changed++;
            }
        return changed;
    }

    SDL_Rect lamp_rect() const
    {
        return {(Sint16)kind->lamp_x, (Sint16)kind->lamp_y, LAMP_SIZE, LAMP_SIZE};
    }

    // The lamp square of a meter: -1 where the window still shows what
    // was there before any lamp (the fill), else the pixel.
    std::vector<long> lamp_pixels(int meter)
    {
        std::vector<long> p;
        for (int y = 0; y < LAMP_SIZE; y++)
            for (int x = 0; x < LAMP_SIZE; x++) {
                Uint32 v = pixel(screen, face_rect[meter].x + kind->lamp_x + x,
                                 face_rect[meter].y + kind->lamp_y + y);
                p.push_back(v == WINDOW_FILL ? -1 : (long)v);
            }
        return p;
    }
};

TEST_P(Indicators, LampLightsWithinItsGlassAndGoesDarkOnReset)
{
    set_up(GetParam());
    pass();
    for (long v : lamp_pixels(0))
        ASSERT_EQ(v, -1) << "no over: the face's own lamp is left alone";
    for (long v : lamp_pixels(1))
        ASSERT_EQ(v, -1);

    audio->cells.over_lamp[1].store(1);
    pass();
    for (long v : lamp_pixels(0))
        EXPECT_EQ(v, -1) << "the other meter's lamp stays dark";
    std::vector<long> lit = lamp_pixels(1);
    const double centre = LAMP_SIZE / 2.0;
    int brightest = -1, brightest_green = -1;
    for (int y = 0; y < LAMP_SIZE; y++)
        for (int x = 0; x < LAMP_SIZE; x++) {
            long v = lit[y * LAMP_SIZE + x];
            double nearest = 0, farthest = 0;  // of the pixel's corners, from the centre
            nearest = std::hypot(std::max(0.0, std::fabs(x + 0.5 - centre) - 0.5),
                                 std::max(0.0, std::fabs(y + 0.5 - centre) - 0.5));
            farthest = std::hypot(std::fabs(x + 0.5 - centre) + 0.5, std::fabs(y + 0.5 - centre) + 0.5);
            if (nearest >= LAMP_RADIUS) {
                EXPECT_EQ(v, -1) << "outside the glass at " << x << "," << y;
                continue;
            }
            if (v == -1) {
                EXPECT_LT(farthest - LAMP_RADIUS, 0.75) << "a glass pixel left unlit at " << x << "," << y;
                continue;
            }
            // Over the test's face fill the glass's rim blends; inside it is red.
            Uint8 r, g, b;
            SDL_GetRGB((Uint32)v, screen->format, &r, &g, &b);
            if (farthest <= LAMP_RADIUS) {
                EXPECT_GE(r, 190) << x << "," << y;
                EXPECT_GT(r, g) << x << "," << y;
                EXPECT_GT(r, b) << x << "," << y;
            }
            if (g > brightest_green) {
                brightest_green = g;
                brightest = y * LAMP_SIZE + x;
            }
        }
    // The hot core lies toward the upper left, as the light falls on the artwork.
    EXPECT_LT(brightest % LAMP_SIZE, LAMP_SIZE / 2);
    EXPECT_LT(brightest / LAMP_SIZE, LAMP_SIZE / 2);
    EXPECT_EQ(changed_outside({lamp_rect()}), 0);

    // Lit, it stays so pass after pass; the reset brings the face back.
    pass();
    EXPECT_EQ(lamp_pixels(1), lit);
    request_reset(audio->cells);
    apply_reset_request(*audio);
    pass();
    for (int y = 0; y < LAMP_SIZE; y++)
        for (int x = 0; x < LAMP_SIZE; x++)
            ASSERT_EQ(pixel(screen, face_rect[1].x + kind->lamp_x + x, face_rect[1].y + kind->lamp_y + y),
                      FACE_FILL);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Indicators, testing::ValuesIn(lamp_kinds),
                         [](const testing::TestParamInfo<lamp_kind> &info) {
                             return std::string(info.param.name);
                         });

// The peak number "-6.0" in the bitmap font, worked out by hand: 18
// columns, centred in the 50 x 11 field.
const char *const minus_six[GLYPH_H] = {
    ".......##.....###.",
    "......#......#...#",
    ".....#.......#..##",
    "####.####....#.#.#",
    ".....#...#...##..#",
    ".....#...#...#...#",
    "......###..#..###.",
};

class PeakNumber : public Indicators {};

TEST_F(PeakNumber, WritesTheHighestPeakSinceResetInTheField)
{
    set_up(lamp_kinds[2]);
    const SDL_Rect field = {DPM_PEAK_X, DPM_PEAK_Y, DPM_PEAK_W, DPM_PEAK_H};
    Uint32 yellow = SDL_MapRGB(screen->format, 220, 220, 20);
    Uint32 red = SDL_MapRGB(screen->format, 255, 48, 32);
    auto field_mismatches = [&](int meter, const char *const *art, Uint32 colour) {
        int wrong = 0, left = (DPM_PEAK_W - 18) / 2, top = (DPM_PEAK_H - GLYPH_H) / 2;
        for (int y = 0; y < field.h; y++)
            for (int x = 0; x < field.w; x++) {
                int ax = x - left, ay = y - top;
                bool on = art && ay >= 0 && ay < GLYPH_H && ax >= 0 && ax < 18 && art[ay][ax] == '#';
                Uint32 want = on ? colour : FACE_FILL;
                if (!art && pixel(screen, face_rect[meter].x + field.x + x,
                                  face_rect[meter].y + field.y + y) == WINDOW_FILL)
                    continue;  // never written: the face's own empty field
                wrong += pixel(screen, face_rect[meter].x + field.x + x,
                               face_rect[meter].y + field.y + y) != want;
            }
        return wrong;
    };

    pass();
    EXPECT_EQ(changed_outside({}), 0) << "silence writes no number";

    const float samples[] = {0.25f, -0.5f, 0.1f};
    note_samples(*audio, 1, samples, 3, 0.5f);
    pass();
    EXPECT_EQ(field_mismatches(1, minus_six, yellow), 0);
    EXPECT_EQ(field_mismatches(0, nullptr, 0), 0);
    EXPECT_EQ(changed_outside({field}), 0);

    // A lower peak later leaves the highest; an over turns the number red.
    const float quieter[] = {0.2f};
    note_samples(*audio, 1, quieter, 1, 0.2f);
    pass();
    EXPECT_EQ(field_mismatches(1, minus_six, yellow), 0);
    set_over_level(0.5f);
    const float again[] = {0.5f};
    note_samples(*audio, 1, again, 1, 0.5f);
    pass();
    EXPECT_EQ(field_mismatches(1, minus_six, red), 0) << "at the over level";

    request_reset(audio->cells);
    apply_reset_request(*audio);
    pass();
    EXPECT_EQ(field_mismatches(1, nullptr, 0), 0) << "empty again";
    for (int y = 0; y < field.h; y++)
        for (int x = 0; x < field.w; x++)
            ASSERT_EQ(pixel(screen, face_rect[1].x + field.x + x, face_rect[1].y + field.y + y),
                      FACE_FILL);
}

TEST_F(PeakNumber, ResetAlsoDropsTheHold)
{
    set_up(lamp_kinds[2]);
    audio->cells.port_level[0].store(0.5f);
    pass();
    EXPECT_EQ(dpm_state().peak_hold[0], 169);
    request_reset(audio->cells);
    pass();  // the display follows the request itself
    EXPECT_EQ(dpm_state().peak_hold[0], 0);
    EXPECT_EQ(dpm_state().hold_level[0], 0.0f);
}

// ------------------------------------------------------------------ live

// Over samples of 1.5 (+3.5 dBFS) still to come out on port 0, one every
// 4800 frames; the test sets the count, the source's thread counts down.
std::atomic<int> overs_left{0};

harness::Signal clipping_source()
{
    return [](int port, uint64_t frame) {
        if (port == 0 && frame % 4800 == 0 && overs_left.load() > 0) {
            overs_left.fetch_sub(1);
            return 1.5f;
        }
        return port == 0 ? 0.1f : 0.0f;
    };
}

class LiveOvers : public harness::LiveFixture {
protected:
    jack_client_t *watch = nullptr;

    void TearDown() override
    {
        LiveFixture::TearDown();
        window = 0;
        if (watch)
            jack_client_close(watch);
        watch = nullptr;
        overs_left.store(0);
    }

    bool lamp_lit(int meter_x, int lamp_x, int lamp_y)
    {
        harness::Pixels p = harness::grab(window);
        if (p.width == 0)
            return false;
        uint32_t c = p.at(meter_x + lamp_x + LAMP_SIZE / 2, lamp_y + LAMP_SIZE / 2 + 1);
        return (c >> 16) >= 190;
    }
};

TEST_F(LiveOvers, LampLightsTheKeyPutsItOutAndTheExitLineCountsTheRuns)
{
    struct Kind {
        const char *word;
        int lamp_x, lamp_y, face_w;
    } const kinds[] = {{"ppm", PPM_LAMP_X, PPM_LAMP_Y, 178}, {"dpm", DPM_LAMP_X, DPM_LAMP_Y, 60},
                       {"vu", VU_LAMP_X, VU_LAMP_Y, 216}};
    // A round in which the server reported an xrun while the overs played
    // is played again, up to three times: a late cycle may drop an over's
    // sample before the meter sees it, through no fault of the meter's.
    int attempt = 0;
    for (size_t i = 0; i < std::size(kinds); i++) {
        const Kind &k = kinds[i];
        SCOPED_TRACE(k.word);
        gen = harness::start_player("gen", 2, 0, clipping_source());
        watch = harness::open_client("watch");
        program = harness::start({harness::binary(), "-n", "overs", "-t", k.word, "gen:out_1",
                                  "gen:out_2"},
                                 harness::program_options());
        window = harness::find_window(std::string(k.word) + " overs");
        ASSERT_NE(window, 0ul) << harness::err(program);
        ASSERT_TRUE(harness::wait_for(
            [&] { return harness::graph(watch)["gen:out_1"].count("overs:meter_1") == 1; }));
        EXPECT_FALSE(lamp_lit(0, k.lamp_x, k.lamp_y));

        uint64_t xruns_before = gen->xruns;
        overs_left.store(3);
        EXPECT_TRUE(harness::wait_for([&] { return lamp_lit(0, k.lamp_x, k.lamp_y); }))
            << "lit after the overs";
        EXPECT_TRUE(harness::wait_for([&] { return overs_left.load() == 0; }));
        bool disturbed = gen->xruns != xruns_before;
        EXPECT_FALSE(lamp_lit(k.face_w, k.lamp_x, k.lamp_y)) << "the quiet meter's lamp";
        harness::screenshot(harness::shot_path(std::string("overs-") + k.word));

        harness::run({"/usr/bin/xdotool", "key", "--window", std::to_string(window), "r"});
        EXPECT_TRUE(harness::wait_for([&] { return !lamp_lit(0, k.lamp_x, k.lamp_y); }))
            << "dark after the key r";

        harness::close_window(window);
        window = 0;
        ASSERT_TRUE(harness::wait_exit(program, 10000));
        EXPECT_EQ(program.status, 0);
        std::string out = harness::out(program);
        TearDown();
        gen = nullptr;
        watch = nullptr;
        if (disturbed && ++attempt < 3) {
            i--;  // the same kind again
            continue;
        }
        attempt = 0;
        // The runs since the start: the key resets the lamps, not the count.
        EXPECT_EQ(out, "Registering as overs\n"
                       "Overs on 'gen:out_1': 3, highest peak +3.5 dBFS\n");
    }
}

}  // namespace
