// SPDX-License-Identifier: GPL-2.0-or-later
// Passes of the five meter displays on offscreen 32-bit surfaces, with the
// audio cells set by each test: the exact pixels of needles, bars, traces,
// dots and correlation bars, and that values which are not finite never
// draw outside a meter's area.
//
// Every kind runs with two meters whose faces lie at (0, 0) and, diagonally,
// at (face width, face height) of a window twice a face in both directions;
// the other two cells must stay as the test painted them.
//
// The lock test of the jellyfish dots needs a surface lock that fails; SDL
// 1.2 fails one only inside a hardware video driver, so this binary puts its
// own SDL_LockSurface in front of the library's, which forwards to it unless
// a test asks it to fail.
#include "audio.h"
#include "dpm_kind.h"
#include "feed.h"
#include "harness.h"
#include "jf_kind.h"
#include "kind.h"
#include "lamp.h"
#include "needles.h"
#include "offscreen.h"
#include "panel.h"
#include "ppm.h"
#include "rank.h"
#include "raster.h"
#include "scope_kind.h"
#include "settings.h"
#include "vu.h"
#include "zoom.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

static bool lock_fails;

extern "C" int SDL_LockSurface(SDL_Surface *surface)
{
    static auto real = (int (*)(SDL_Surface *))dlsym(RTLD_NEXT, "SDL_LockSurface");
    return lock_fails ? -1 : real(surface);
}

namespace {

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_value = std::numeric_limits<float>::infinity();

constexpr Uint32 WINDOW_FILL = 0x00203040, FACE_FILL = 0x00e0d0c0, OVERLAY_FILL = 0x00102030;

bool inside(const SDL_Rect &r, int x, int y)
{
    return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

std::unique_ptr<Audio> fresh_audio()
{
    auto audio = std::make_unique<Audio>();
    reset_audio(*audio);
    return audio;
}

// A kind's state as its row makes and destroys it.
using KindState = std::unique_ptr<void, void (*)(void *)>;
KindState make_state(const KindRow &row) { return KindState(row.make(), row.destroy); }

// The surfaces of a panel that the test made or loaded.
void free_surfaces(Panel &panel)
{
    for (SDL_Surface **s : {&panel.screen, &panel.face, &panel.work, &panel.background}) {
        if (*s)
            SDL_FreeSurface(*s);
        *s = nullptr;
    }
}

// The window, faces and audio cells of one test, each a value of its own;
// a test that starts over mid-way makes them all anew.
class Display : public testing::Test {
protected:
    int face_w = 0, face_h = 0;
    std::unique_ptr<Audio> audio = fresh_audio();
    AudioCells &cells = audio->cells;
    Settings settings;
    Panel panel;
    Readings readings = {};
    KindContext context{settings, audio->cells, &panel, readings};

    void make_panel(int w, int h, Uint32 work_fill, int ports, int meters)
    {
        face_w = w;
        face_h = h;
        panel.screen = make_surface(2 * w, 2 * h, WINDOW_FILL);
        panel.face = make_surface(w, h, FACE_FILL);
        panel.work = make_surface(w, h, work_fill);
        panel.face_rect[0] = {0, 0, (Uint16)w, (Uint16)h};
        panel.face_rect[1] = {(Sint16)w, (Sint16)h, (Uint16)w, (Uint16)h};
        panel.meters = meters;
        panel.changed.window = {0, 0, (Uint16)(2 * w), (Uint16)(2 * h)};
        settings.num_ports = ports;
        settings.num_meters = meters;
    }

    // Every value as a new test has it, the surfaces freed.
    void start_over()
    {
        free_surfaces(panel);
        panel = Panel();
        settings = Settings();
        readings = {};
        reset_audio(*audio);
        lock_fails = false;
    }

    void TearDown() override
    {
        free_surfaces(panel);
        lock_fails = false;
    }

    Uint32 rgb(int r, int g, int b) { return SDL_MapRGB(panel.screen->format, r, g, b); }

    // The cell of a port's ring that holds its k-th oldest sample.
    std::atomic<float> &oldest(int port, int k)
    {
        return cells.capture_ring[port][(cells.capture_pos.load() + k) % CAPTURE_SIZE];
    }

    // Window pixels outside every given area that are no longer the fill.
    int changed_outside(const std::vector<SDL_Rect> &areas)
    {
        SDL_Surface *screen = panel.screen;
        int changed = 0;
        for (int y = 0; y < screen->h; y++)
            for (int x = 0; x < screen->w; x++) {
                bool in_area = false;
                for (const SDL_Rect &r : areas)
                    in_area = in_area || inside(r, x, y);
                if (!in_area && pixel(screen, x, y) != WINDOW_FILL)
                    changed++;
            }
        return changed;
    }
};

// ---------------------------------------------------------------- needles

struct needle_kind {
    const char *name;
    SDL_Rect area;  // in face coordinates
    int face_w, face_h;
    int needle_rgb[3], side_rgb[3];
    const NeedleDescription *description;
};

const needle_kind vu_kind = {"vu", {30, 70, 168, 86}, 200, 172, {112, 112, 112}, {192, 192, 96},
                             &vu_needle};
const needle_kind ppm_kind = {"ppm", {23, 55, 127, 84}, 152, 140, {208, 208, 208}, {120, 120, 120},
                              &ppm_needle};

struct needle_ends {
    int x1, y1, x2, y2;
};

class Needle : public Display {
protected:
    const needle_kind *kind = nullptr;
    std::unique_ptr<NeedleState> state;

    void set_up(const needle_kind &k, int ports)
    {
        kind = &k;
        make_panel(k.face_w, k.face_h, FACE_FILL, ports, ports);
        state = std::make_unique<NeedleState>();
        needle_start(*state, *k.description, context);
    }

    void pass() { needle_draw_pass(*state, *kind->description, context); }

    void pass_with_levels(float level0, float level1 = 0.0f)
    {
        cells.port_level[0].store(level0);
        cells.port_level[1].store(level1);
        pass();
    }

    // Pixels of the meter's area on the window that differ from a clean face
    // with a needle drawn from the given ends.
    int mismatches(int meter, needle_ends e)
    {
        SDL_Surface *expected = make_surface(face_w, face_h, FACE_FILL);
        draw_needle(expected, e.x1, e.y1, e.x2, e.y2,
                    SDL_MapRGB(expected->format, kind->needle_rgb[0], kind->needle_rgb[1],
                               kind->needle_rgb[2]),
                    SDL_MapRGB(expected->format, kind->side_rgb[0], kind->side_rgb[1],
                               kind->side_rgb[2]));
        int wrong = 0;
        const SDL_Rect &a = kind->area, &face = panel.face_rect[meter];
        for (int y = a.y; y < a.y + a.h; y++)
            for (int x = a.x; x < a.x + a.w; x++)
                if (pixel(panel.screen, face.x + x, face.y + y) != pixel(expected, x, y))
                    wrong++;
        SDL_FreeSurface(expected);
        return wrong;
    }

    std::vector<SDL_Rect> areas()
    {
        std::vector<SDL_Rect> r;
        for (int i = 0; i < settings.num_meters; i++) {
            const SDL_Rect &face = panel.face_rect[i];
            r.push_back({(Sint16)(face.x + kind->area.x), (Sint16)(face.y + kind->area.y),
                         kind->area.w, kind->area.h});
        }
        return r;
    }

    // Pixels of the scratch face outside the needle area that the needle
    // reached: such a needle would be cut off at the area's edge.
    int work_changed_outside_area()
    {
        int changed = 0;
        for (int y = 0; y < face_h; y++)
            for (int x = 0; x < face_w; x++)
                if (!inside(kind->area, x, y) && pixel(panel.work, x, y) != FACE_FILL)
                    changed++;
        return changed;
    }

    // The column of the needle's topmost colour pixel: its outer end.
    int tip_column(int meter)
    {
        Uint32 colour = rgb(kind->needle_rgb[0], kind->needle_rgb[1], kind->needle_rgb[2]);
        const SDL_Rect &a = kind->area, &face = panel.face_rect[meter];
        for (int y = a.y; y < a.y + a.h; y++)
            for (int x = a.x; x < a.x + a.w; x++)
                if (pixel(panel.screen, face.x + x, face.y + y) == colour)
                    return x;
        return -1;
    }
};

struct needle_case {
    const char *name;
    const needle_kind *kind;
    bool preset;        // start from `value` instead of 0
    float value;
    float level;        // every pass
    float gain;
    int passes;
    needle_ends ends;   // face coordinates, worked out by hand
};

constexpr needle_ends vu_rest = {94, 155, 39, 100}, vu_upright = {108, 148, 108, 71},
                      vu_right = {122, 155, 177, 100};
constexpr needle_ends ppm_rest = {78, 127, 32, 81}, ppm_upright = {89, 122, 89, 56},
                      ppm_right = {100, 127, 146, 81};

// What the vu's RMS is multiplied by into its smoothed value at -r 0: a
// sine of peak 1 (an RMS of 1 / sqrt 2) stands the needle at 0 VU, the
// value VU_REFERENCE.
constexpr float vu_scale = VU_REFERENCE * VU_SINE_LEVEL;

const needle_case needle_cases[] = {
    {"vu_at_rest", &vu_kind, false, 0, 0.0f, 1.0f, 1, vu_rest},
    {"vu_upright", &vu_kind, true, VU_REFERENCE, VU_REFERENCE / vu_scale, 1.0f, 1, vu_upright},
    {"vu_right_stop", &vu_kind, false, 0, 1.0f, 10.0f, 1, vu_right},
    // The RMS of a value of 0.05 after silence: the smoothed value 0.01,
    // angle -0.6284.
    {"vu_first_pass_of_0_05", &vu_kind, false, 0, 0.05f / vu_scale, 1.0f, 1, {96, 153, 51, 90}},
    {"vu_gain_scales_the_level", &vu_kind, false, 0, 0.005f / vu_scale, 10.0f, 1, {96, 153, 51, 90}},
    // A value that is not finite restarts from rest instead of holding the needle.
    {"vu_infinite_level", &vu_kind, false, 0, inf_value, 1.0f, 3, vu_rest},
    {"vu_negative_infinite_level", &vu_kind, false, 0, -inf_value, 1.0f, 3, vu_rest},
    {"vu_nan_level", &vu_kind, false, 0, nan_value, 1.0f, 3, vu_rest},
    {"vu_infinite_gain_on_silence", &vu_kind, false, 0, 0.0f, inf_value, 3, vu_rest},
    {"vu_zero_gain_on_infinity", &vu_kind, false, 0, inf_value, 0.0f, 3, vu_rest},
    {"vu_nan_value", &vu_kind, true, nan_value, 0.05f, 1.0f, 1, vu_rest},
    {"ppm_at_rest", &ppm_kind, false, 0, 0.0f, 1.0f, 1, ppm_rest},
    {"ppm_upright", &ppm_kind, true, 1.0f, 1.0f, 1.0f, 1, ppm_upright},
    {"ppm_right_stop", &ppm_kind, false, 0, 20.0f, 1.0f, 1, ppm_right},
    // A steady 1.0 after silence: 0.3, then 0.51.
    {"ppm_first_pass_of_1", &ppm_kind, false, 0, 1.0f, 1.0f, 1, {81, 125, 45, 69}},
    {"ppm_second_pass_of_1", &ppm_kind, false, 0, 1.0f, 1.0f, 2, {84, 123, 64, 61}},
    {"ppm_gain_scales_the_level", &ppm_kind, false, 0, 0.1f, 10.0f, 1, {81, 125, 45, 69}},
    {"ppm_infinite_level", &ppm_kind, false, 0, inf_value, 1.0f, 3, ppm_rest},
    {"ppm_nan_level", &ppm_kind, false, 0, nan_value, 1.0f, 3, ppm_rest},
    {"ppm_infinite_gain_on_silence", &ppm_kind, false, 0, 0.0f, inf_value, 3, ppm_rest},
    {"ppm_zero_gain_on_infinity", &ppm_kind, false, 0, inf_value, 0.0f, 3, ppm_rest},
    {"ppm_infinite_gain", &ppm_kind, false, 0, 0.5f, inf_value, 1, ppm_rest},
};

void PrintTo(const needle_case &c, std::ostream *os) { *os << c.name; }

class NeedlePositions : public Needle, public testing::WithParamInterface<needle_case> {};

TEST_P(NeedlePositions, DrawsTheNeedleAtItsEndsAndNothingOutsideTheArea)
{
    const needle_case &c = GetParam();
    set_up(*c.kind, 1);
    settings.ref_gain = c.gain;
    if (c.preset)
        state->value[0] = c.value;
    for (int p = 0; p < c.passes; p++)
        pass_with_levels(c.level);
    EXPECT_EQ(mismatches(0, c.ends), 0);
    EXPECT_EQ(changed_outside(areas()), 0);
    EXPECT_EQ(work_changed_outside_area(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NeedlePositions, testing::ValuesIn(needle_cases),
                         [](const testing::TestParamInfo<needle_case> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(Needle, PpmSteadyLevelSmoothsTo0_3Then0_51)
{
    set_up(ppm_kind, 1);
    pass_with_levels(1.0f);
    EXPECT_FLOAT_EQ(state->value[0], 0.3f);
    pass_with_levels(1.0f);
    EXPECT_FLOAT_EQ(state->value[0], 0.51f);
    // take_level leaves the cell empty.
    EXPECT_EQ(cells.port_level[0].load(), 0.0f);
}

TEST_F(Needle, VuFirstPassOf0_05Gives0_01AndLeavesTheLevel)
{
    set_up(vu_kind, 1);
    pass_with_levels(0.05f / vu_scale);
    EXPECT_FLOAT_EQ(state->value[0], 0.01f);
    EXPECT_EQ(cells.port_level[0].load(), 0.05f / vu_scale);
}

TEST_F(Needle, PpmFallsBackFromTheRightStopToTheLeftStopOnTheTenthPass)
{
    set_up(ppm_kind, 1);
    state->value[0] = 5.25f;
    int previous_tip = 147;
    for (int p = 1; p <= 10; p++) {
        pass_with_levels(0.0f);
        int tip = tip_column(0);
        EXPECT_LT(tip, previous_tip) << "pass " << p;
        previous_tip = tip;
        if (p == 1) {
            EXPECT_NE(mismatches(0, ppm_right), 0);
        }
        if (p < 10) {
            EXPECT_NE(mismatches(0, ppm_rest), 0) << "pass " << p;
        }
    }
    EXPECT_EQ(mismatches(0, ppm_rest), 0);
    EXPECT_EQ(changed_outside(areas()), 0);
}

TEST_F(Needle, VuSettlesAtTheLastLevelWhilePausedAndStaysThere)
{
    set_up(vu_kind, 1);
    // While paused the cell keeps the RMS measured last: that of a value of 0.05 here.
    float previous_value = 0.0f;
    int previous_tip = 0;
    for (int p = 0; p < 100; p++) {
        pass_with_levels(0.05f / vu_scale);
        EXPECT_GE(state->value[0], previous_value) << "pass " << p;
        EXPECT_GE(tip_column(0), previous_tip) << "pass " << p;
        previous_value = state->value[0];
        previous_tip = tip_column(0);
    }
    // 0.05 is 0.0004 rad short of upright: vertical, one pixel short.
    EXPECT_EQ(mismatches(0, {108, 149, 108, 72}), 0);
    for (int p = 0; p < 10; p++)
        pass_with_levels(0.05f / vu_scale);
    EXPECT_EQ(mismatches(0, {108, 149, 108, 72}), 0);
}

TEST_F(Needle, EachMeterShowsItsOwnNeedleOnItsOwnFace)
{
    for (const needle_kind *k : {&vu_kind, &ppm_kind}) {
        set_up(*k, 2);
        // Meter 1 first on the right stop, then meter 0 there and meter 1 at rest:
        // the shared scratch area carries nothing from one meter to the next.
        pass_with_levels(0.0f, 100.0f);
        pass_with_levels(100.0f, 0.0f);
        state->value[1] = 0.0f;
        pass_with_levels(100.0f, 0.0f);
        bool vu = k == &vu_kind;
        EXPECT_EQ(mismatches(0, vu ? vu_right : ppm_right), 0) << k->name;
        EXPECT_EQ(mismatches(1, vu ? vu_rest : ppm_rest), 0) << k->name;
        EXPECT_EQ(changed_outside(areas()), 0) << k->name;
        start_over();
    }
}

TEST_F(Needle, NeedlesStayInsideTheAreaOverTheWholeScale)
{
    // Every smoothed value from the left stop to past the right stop.
    for (const needle_kind *k : {&vu_kind, &ppm_kind}) {
        set_up(*k, 1);
        for (int step = 0; step <= 400; step++) {
            state->value[0] =
                k == &vu_kind ? step * 0.00035f : std::pow(10.0f, -1.0f + step * 0.005f);
            pass_with_levels(state->value[0]);
            ASSERT_EQ(work_changed_outside_area(), 0) << k->name << " step " << step;
        }
        start_over();
    }
}

// A bad sample on the whole reading path: the audio thread's work on plain
// arrays (the RMS window for vu, the peak for ppm), then a pass every 19
// periods of 256 frames, as at 48 kHz. Meter 1 hears the same signal without
// the bad sample, which comes in the last period before a pass, so that the
// VU window still holds it when the pass reads the level.
class BadSample : public Needle {
protected:
    PeriodFn period = nullptr;

    void set_up(const needle_kind &k)
    {
        Needle::set_up(k, 2);
        period = &k == &vu_kind ? rms_period : peak_period;
    }

    // A 750 Hz sine: 64 frames a cycle, whole cycles in every period.
    void pass_of_sine(float amplitude, bool bad_last = false, float bad = 0.0f)
    {
        static float in[2][256], out[2][256];
        const float *in_ptr[2] = {in[0], in[1]};
        float *out_ptr[2] = {out[0], out[1]};
        for (int k = 0; k < 19; k++) {
            for (int j = 0; j < 256; j++)
                in[0][j] = in[1][j] = amplitude * sinf(2 * (float)M_PI * (float)j / 64);
            if (bad_last && k == 18)
                in[0][100] = bad;
            period(*audio, in_ptr, out_ptr, 2, 256);
        }
        pass();
    }

    int pixels_unlike_meter_1()
    {
        int unlike = 0;
        const SDL_Rect &a = kind->area;
        for (int y = a.y; y < a.y + a.h; y++)
            for (int x = a.x; x < a.x + a.w; x++)
                unlike += pixel(panel.screen, panel.face_rect[0].x + x, panel.face_rect[0].y + y) !=
                          pixel(panel.screen, panel.face_rect[1].x + x, panel.face_rect[1].y + y);
        return unlike;
    }
};

TEST_F(BadSample, NeverHoldsTheNeedle)
{
    // Sines that stand each needle upright: an RMS of 0.05, a peak of 1.
    struct Case {
        const needle_kind *kind;
        float amplitude;
        needle_ends rest;
    } kinds[] = {{&vu_kind, 0.05f * (float)M_SQRT2, vu_rest}, {&ppm_kind, 1.0f, ppm_rest}};
    for (const Case &c : kinds)
        for (float bad : {inf_value, -inf_value, nan_value}) {
            // Then silence: at rest within 10 passes.
            set_up(*c.kind);
            for (int p = 0; p < 30; p++)
                pass_of_sine(c.amplitude);
            pass_of_sine(c.amplitude, true, bad);
            for (int p = 0; p < 10; p++)
                pass_of_sine(0.0f);
            EXPECT_EQ(mismatches(0, c.rest), 0) << c.kind->name << " " << bad << " then silence";
            EXPECT_TRUE(std::isfinite(state->value[0])) << c.kind->name << " " << bad;
            start_over();

            // Then the sine goes on: back at its reading.
            set_up(*c.kind);
            for (int p = 0; p < 30; p++)
                pass_of_sine(c.amplitude);
            pass_of_sine(c.amplitude, true, bad);
            for (int p = 0; p < 50; p++)
                pass_of_sine(c.amplitude);
            EXPECT_NEAR(state->value[0], state->value[1], 1e-4f * state->value[1])
                << c.kind->name << " " << bad << " on a sine";
            EXPECT_EQ(pixels_unlike_meter_1(), 0) << c.kind->name << " " << bad << " on a sine";
            EXPECT_NE(mismatches(1, c.rest), 0) << "meter 1 reads the sine";
            start_over();
        }
}

// -------------------------------------------------------------------- dpm

class Dpm : public Display {
protected:
    std::unique_ptr<DpmState> state = std::make_unique<DpmState>();
    Uint32 clear_c = 0, bar_c = 0, marker_c = 0;

    void SetUp() override
    {
        make_panel(20, 210, FACE_FILL, 2, 2);
        dpm_start(*state, context);
        clear_c = rgb(0, 0, 0);
        bar_c = rgb(240, 0, 20);
        marker_c = rgb(220, 220, 20);
    }

    void pass_with_levels(float level0, float level1)
    {
        cells.port_level[0].store(level0);
        cells.port_level[1].store(level1);
        dpm_draw_pass(*state, context);
    }

    // Rows of the bar area (face rows 5 to 204) that are not, in all nine
    // columns, marker at `marker_row`, bar below the top of a bar of height
    // h, and clear above it.
    int wrong_rows(int meter, int h, int marker_row)
    {
        int wrong = 0;
        for (int row = 5; row <= 204; row++) {
            Uint32 want = row == marker_row ? marker_c : row >= 205 - h ? bar_c : clear_c;
            for (int col = 7; col <= 15; col++)
                if (pixel(panel.screen, panel.face_rect[meter].x + col,
                          panel.face_rect[meter].y + row) != want) {
                    wrong++;
                    break;
                }
        }
        return wrong;
    }

    std::vector<SDL_Rect> bar_areas()
    {
        return {{(Sint16)(panel.face_rect[0].x + 7), (Sint16)(panel.face_rect[0].y + 5), 9, 200},
                {(Sint16)(panel.face_rect[1].x + 7), (Sint16)(panel.face_rect[1].y + 5), 9, 200}};
    }
};

struct iec_case {
    float db;
    int height;
};

TEST(IecScale, BreakPointsAndJumps)
{
    const iec_case cases[] = {
        {-inf_value, 0},
        {-80.0f, 0},
        {std::nextafter(-70.0f, -100.0f), 0},
        {-70.0f, 0},
        {-65.0f, 2},
        {std::nextafter(-60.0f, -100.0f), 4},  // the first jump: 4, then 10
        {-60.0f, 10},
        {std::nextafter(-50.0f, -100.0f), 19},  // the second: 19, then back to 15
        {-50.0f, 15},
        {-40.0f, 30},
        {-30.0f, 60},
        {-25.0f, 80},
        {-20.0f, 100},
        {-10.0f, 150},
        {-0.1f, 199},
        {0.0f, 200},
        {12.0f, 200},
        {inf_value, 200},
        {nan_value, 0},
    };
    for (const iec_case &c : cases)
        EXPECT_EQ(iec_scale(c.db), c.height) << c.db;
}

struct dpm_case {
    const char *name;
    float level, gain;
    int height, marker_row;  // after one pass from a fresh start
};

const dpm_case dpm_cases[] = {
    {"silence", 0.0f, 1.0f, 0, 204},
    {"minus_60_db", 0.001f, 1.0f, 10, 194},
    {"just_below_minus_60_db", 0.00099f, 1.0f, 4, 200},
    {"minus_40_db", 0.01f, 1.0f, 30, 174},
    {"minus_20_db", 0.1f, 1.0f, 100, 104},
    {"gain_lifts_minus_40_to_minus_20", 0.01f, 10.0f, 100, 104},
    {"minus_6_db", 0.5f, 1.0f, 169, 35},
    {"height_198", 0.96605f, 1.0f, 198, 6},
    {"height_199_marker_on_top_row", 0.98855f, 1.0f, 199, 5},
    {"reference_level", 1.0f, 1.0f, 200, 5},
    {"above_reference", 2.0f, 1.0f, 200, 5},
    {"infinite_level", inf_value, 1.0f, 200, 5},
    {"nan_level", nan_value, 1.0f, 0, 204},
    {"zero_gain_on_infinity", inf_value, 0.0f, 0, 204},
    {"infinite_gain_on_silence", 0.0f, inf_value, 0, 204},
    {"infinite_gain", 0.5f, inf_value, 200, 5},
};

void PrintTo(const dpm_case &c, std::ostream *os) { *os << c.name; }

class DpmHeights : public Dpm, public testing::WithParamInterface<dpm_case> {};

TEST_P(DpmHeights, FillsTheBarAndMarkerRowsExactly)
{
    const dpm_case &c = GetParam();
    settings.ref_gain = c.gain;
    pass_with_levels(0.0f, c.level);
    EXPECT_EQ(wrong_rows(1, c.height, c.marker_row), 0);
    EXPECT_EQ(wrong_rows(0, 0, 204), 0);
    EXPECT_EQ(changed_outside(bar_areas()), 0);
    EXPECT_EQ(cells.port_level[1].load(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, DpmHeights, testing::ValuesIn(dpm_cases),
                         [](const testing::TestParamInfo<dpm_case> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(Dpm, PeakHoldTimeline)
{
    // Pass by pass: the level, the bar height it gives and the marker row.
    struct step {
        int from, to;  // passes, inclusive
        float level;
        int height, marker_row;
    };
    const step timeline[] = {
        {0, 0, 0.1f, 100, 104},    // raised to 100
        {1, 4, 0.0f, 0, 104},      // held
        {5, 5, 0.5f, 169, 35},     // raised to 169: the hold starts anew
        {6, 15, 0.0f, 0, 35},      // held
        {16, 16, 0.5f, 169, 35},   // an equal height is no raise
        {17, 26, 0.1f, 100, 35},   // held: 21 passes after the raise
        {27, 27, 0.1f, 100, 104},  // the 22nd pass: follows the bar
        {28, 30, 0.0f, 0, 204},    // and keeps following
        {31, 31, 1.0f, 200, 5},    // raised to the top
        {32, 52, 0.0f, 0, 5},
        {53, 53, 0.0f, 0, 204},
    };
    for (const step &s : timeline)
        for (int p = s.from; p <= s.to; p++) {
            pass_with_levels(s.level, 0.0f);
            ASSERT_EQ(wrong_rows(0, s.height, s.marker_row), 0) << "pass " << p;
        }
    EXPECT_EQ(changed_outside(bar_areas()), 0);
}

// ------------------------------------------------------------------ scope

// Rows from..to (inclusive, area coordinates) of one column of a trace.
struct column_span {
    int column, from, to;
};

// The given spans, then the trace flat on `row` from column `from` to 232.
std::vector<column_span> trace(std::vector<column_span> spans, int from, int row)
{
    for (int col = from; col <= 232; col++)
        spans.push_back({col, row, row});
    return spans;
}

std::vector<column_span> flat_trace(int row) { return trace({}, 0, row); }

class Scope : public Display {
protected:
    std::unique_ptr<ScopeState> state = std::make_unique<ScopeState>();

    void SetUp() override
    {
        make_panel(262, 260, OVERLAY_FILL, 2, 2);
        scope_start(*state, context);
    }

    void pass() { scope_draw_pass(*state, context); }

    // Sample k of `sample` becomes the ring's k-th oldest.
    void fill_ring(int port, const std::function<float(int)> &sample)
    {
        for (int k = 0; k < CAPTURE_SIZE; k++)
            oldest(port, k).store(sample(k));
    }

    // Area pixels that differ from the overlay with the trace on the spans.
    int mismatches(int meter, const std::vector<column_span> &spans)
    {
        Uint32 trace = rgb(112, 255, 112);
        std::vector<std::vector<bool>> on(236, std::vector<bool>(236, false));
        for (const column_span &s : spans)
            for (int row = s.from; row <= s.to; row++)
                on[s.column][row] = true;
        int wrong = 0;
        for (int y = 0; y < 236; y++)
            for (int x = 0; x < 236; x++)
                if (pixel(panel.screen, state->area[meter].x + x, state->area[meter].y + y) !=
                    (on[x][y] ? trace : OVERLAY_FILL))
                    wrong++;
        return wrong;
    }
};

struct scope_case {
    const char *name;
    float (*sample)(int k);
    float gain;
    std::vector<column_span> trace;
};

const scope_case scope_cases[] = {
    {"silence", [](int) { return 0.0f; }, 1.0f, flat_trace(118)},
    {"stays_above_zero", [](int k) { return k < 768 ? 0.25f : 0.5f; }, 1.0f, flat_trace(59)},
    // The crossing from 767 to 768 lies beyond the search.
    {"stays_at_or_below_zero", [](int k) { return k < 768 ? (k % 2 ? -0.25f : 0.0f) : 0.5f; },
     1.0f, flat_trace(59)},
    {"only_falls", [](int k) { return k < 768 ? 0.9f - k * (1.8f / 767) : 0.5f; }, 1.0f,
     flat_trace(59)},
    {"gain_scales_samples", [](int k) { return k < 768 ? 0.0f : 1.0f; }, 0.5f, flat_trace(59)},
    // Trigger on a sample of exactly 0 at 100: the trace starts at 101.
    {"trigger_on_exact_zero",
     [](int k) { return k < 100 ? 0.25f : k == 100 ? 0.0f : k == 101 ? 0.5f : -0.5f; }, 1.0f,
     trace({{0, 59, 118}, {1, 119, 177}}, 2, 177)},
    // The last crossing the search sees: 766 to 767.
    {"trigger_at_766", [](int k) { return k < 767 ? -0.25f : k == 767 ? 0.5f : 0.0f; }, 1.0f,
     trace({{0, 59, 88}, {1, 89, 118}}, 2, 118)},
    // Samples from 768 on: 0, 0, -1, 0, 1, 0, 0.995, 0, -2, -3, 0, then 0.
    // Rows 235 and 1 draw no segment toward the column before; the next
    // column's segment starts from them.
    {"edge_rows",
     [](int k) {
         const float t[] = {0, 0, -1, 0, 1, 0, 0.995f, 0, -2, -3, 0};
         return k >= 768 && k < 779 ? t[k - 768] : 0.0f;
     },
     1.0f,
     trace({{0, 118, 118}, {1, 118, 118}, {2, 177, 235}, {3, 118, 176}, {4, 1, 59},
            {5, 60, 118}, {6, 1, 59}, {7, 60, 118}, {9, 177, 235}, {10, 118, 176}},
           11, 118)},
    // Not a number at column 5: a gap, joined to neither neighbour.
    {"nan_sample_leaves_a_gap", [](int k) { return k == 773 ? nan_value : 0.0f; }, 1.0f,
     trace({{0, 118, 118}, {1, 118, 118}, {2, 118, 118}, {3, 118, 118}, {4, 118, 118}}, 6,
           118)},
};

void PrintTo(const scope_case &c, std::ostream *os) { *os << c.name; }

class ScopeTraces : public Scope, public testing::WithParamInterface<scope_case> {};

TEST_P(ScopeTraces, DrawsExactlyTheTraceOverTheOverlay)
{
    const scope_case &c = GetParam();
    settings.ref_gain = c.gain;
    fill_ring(1, c.sample);
    pass();
    EXPECT_EQ(mismatches(1, c.trace), 0);
    EXPECT_EQ(mismatches(0, flat_trace(118)), 0);
    EXPECT_EQ(changed_outside({state->area[0], state->area[1]}), 0);
}

// The ring is read from the oldest sample on, wherever the audio thread
// left its position: the traces above, with the ring turned under them.
TEST_P(ScopeTraces, ReadsTheRingFromItsOldestSample)
{
    const scope_case &c = GetParam();
    settings.ref_gain = c.gain;
    for (int position : {1, 500, 1023}) {
        cells.capture_pos.store(position);
        fill_ring(1, c.sample);
        pass();
        EXPECT_EQ(mismatches(1, c.trace), 0) << "position " << position;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScopeTraces, testing::ValuesIn(scope_cases),
                         [](const testing::TestParamInfo<scope_case> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(Scope, NonFiniteSamplesAndGainsDrawInsideTheTraceArea)
{
    struct {
        float (*sample)(int);
        float gain;
    } const cases[] = {
        {[](int k) { return k % 3 ? inf_value : -inf_value; }, 1.0f},
        {[](int k) { return k % 2 ? nan_value : 0.5f; }, 1.0f},
        {[](int k) { return std::sin(k * 0.1f); }, inf_value},
        {[](int) { return 0.0f; }, inf_value},
        {[](int k) { return k % 5 ? inf_value : 0.2f; }, 0.0f},
        {[](int k) { return k % 7 ? 3e38f : -3e38f; }, 10.0f},
    };
    Uint32 trace = rgb(112, 255, 112);
    for (const auto &c : cases) {
        settings.ref_gain = c.gain;
        fill_ring(0, c.sample);
        fill_ring(1, c.sample);
        pass();
        EXPECT_EQ(changed_outside({state->area[0], state->area[1]}), 0);
        // Trace pixels only in columns 0 to 232 and rows 1 to 235.
        int stray = 0;
        for (int y = 0; y < 236; y++)
            for (int x = 0; x < 236; x++) {
                Uint32 p = pixel(panel.screen, state->area[1].x + x, state->area[1].y + y);
                bool allowed = x <= 232 && y >= 1 && y <= 235;
                if (p != OVERLAY_FILL && !(allowed && p == trace))
                    stray++;
            }
        EXPECT_EQ(stray, 0);
    }
}

// --------------------------------------------------------------- jellyfish

class Jellyfish : public Display {
protected:
    std::unique_ptr<JfState> state = std::make_unique<JfState>();
    Uint32 dot_c = 0, negative_c = 0, positive_c = 0, text_c = 0;

    void SetUp() override
    {
        make_panel(212, 240, OVERLAY_FILL, 4, 2);
        jf_start(*state, context);
        dot_c = rgb(112, 255, 112);
        negative_c = rgb(48, 48, 255);
        positive_c = rgb(48, 255, 48);
        text_c = rgb(200, 226, 204);
    }

    static bool in_field(int x, int y, int fx, int fy, int fw, int fh)
    {
        return x >= fx && x < fx + fw && y >= fy && y < fy + fh;
    }

    // Area pixels of a field (area coordinates) that differ from `text`
    // drawn in it over the overlay, centred or from its left edge; dots may
    // lie between the strokes.
    int text_mismatches(int meter, const char *text, int fx, int fy, int fw, int fh, bool centred)
    {
        int left = centred ? fx + (fw - text_width(text)) / 2 : fx;
        std::vector<bool> stroke((size_t)fw * fh);
        draw_text(text, [&](int px, int py) {
            if (in_field(left + px, fy + py, fx, fy, fw, fh))
                stroke[(size_t)(py * fw + left + px - fx)] = true;
        });
        int wrong = 0;
        for (int y = fy; y < fy + fh; y++)
            for (int x = fx; x < fx + fw; x++) {
                Uint32 p = pixel(panel.screen, state->area[meter].x + x, state->area[meter].y + y);
                bool on = stroke[(size_t)((y - fy) * fw + x - fx)];
                if (on ? p != text_c : p != OVERLAY_FILL && p != dot_c)
                    wrong++;
            }
        return wrong;
    }

    void pass() { jf_draw_pass(*state, context); }

    void fill_rings(int meter, const std::function<float(int)> &first,
                    const std::function<float(int)> &second)
    {
        for (int k = 0; k < CAPTURE_SIZE; k++) {
            oldest(2 * meter, k).store(first(k));
            oldest(2 * meter + 1, k).store(second(k));
        }
    }

    // The dots of a meter, relative to its plot centre.
    std::vector<std::pair<int, int>> dots(int meter)
    {
        std::vector<std::pair<int, int>> found;
        const SDL_Rect &area = state->area[meter];
        for (int y = 0; y < 210; y++)
            for (int x = 0; x < 200; x++)
                if (pixel(panel.screen, area.x + x, area.y + y) == dot_c)
                    found.push_back({x - 100, y - 100});
        return found;
    }

    // Area pixels of the bar rows and below that differ from the overlay
    // with the bar over columns first..last.
    int bar_mismatches(int meter, int first, int last, Uint32 colour)
    {
        int wrong = 0;
        for (int y = 210; y < 227; y++)
            for (int x = 0; x < 200; x++) {
                // The number's field has a test of its own.
                if (in_field(x, y, JF_NUMBER_X, JF_NUMBER_Y, JF_NUMBER_W, JF_NUMBER_H))
                    continue;
                bool on = y <= 215 && x >= first && x <= last;
                if (pixel(panel.screen, state->area[meter].x + x, state->area[meter].y + y) !=
                    (on ? colour : OVERLAY_FILL))
                    wrong++;
            }
        return wrong;
    }

    // Area pixels in any colour the display does not use.
    int foreign_pixels(int meter)
    {
        int foreign = 0;
        for (int y = 0; y < 227; y++)
            for (int x = 0; x < 200; x++) {
                Uint32 p = pixel(panel.screen, state->area[meter].x + x, state->area[meter].y + y);
                if (p != OVERLAY_FILL && p != dot_c && p != negative_c && p != positive_c &&
                    p != text_c)
                    foreign++;
            }
        return foreign;
    }
};

float wave(int k) { return 0.5f * std::sin(k * 0.098f); }
float inverse_wave(int k) { return -wave(k); }
float silence(int) { return 0.0f; }

struct shape_case {
    const char *name;
    float (*first)(int), (*second)(int);
    bool (*on_shape)(int dx, int dy);
};

const shape_case shape_cases[] = {
    {"equal_channels_stand_vertical", wave, wave, [](int dx, int) { return dx == 0; }},
    {"inverse_channels_lie_flat", wave, inverse_wave, [](int, int dy) { return dy == 0; }},
    {"first_channel_only_on_the_falling_diagonal", wave, silence,
     [](int dx, int dy) { return dx == dy; }},
    {"second_channel_only_on_the_rising_diagonal", silence, wave,
     [](int dx, int dy) { return dx == -dy; }},
    {"positive_sum_moves_up", [](int) { return 0.3f; }, [](int) { return 0.3f; },
     [](int dx, int dy) { return dx == 0 && dy < 0; }},
};

void PrintTo(const shape_case &c, std::ostream *os) { *os << c.name; }

class JellyfishShapes : public Jellyfish, public testing::WithParamInterface<shape_case> {};

TEST_P(JellyfishShapes, EveryDotLiesOnTheShape)
{
    const shape_case &c = GetParam();
    fill_rings(1, c.first, c.second);
    pass();
    std::vector<std::pair<int, int>> found = dots(1);
    EXPECT_GE(found.size(), 20u);
    for (auto [dx, dy] : found)
        EXPECT_TRUE(c.on_shape(dx, dy)) << dx << ", " << dy;
    // Silent meter 0: its dots gather at the centre.
    EXPECT_EQ(dots(0), (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(changed_outside({state->area[0], state->area[1]}), 0);
}

// The dots and the correlation of a pass with the ring turned under the
// samples are those of the same samples from cell 0: the smoothing runs
// through them oldest first, across the ring's end.
TEST_P(JellyfishShapes, ReadsTheRingsFromTheirOldestSample)
{
    const shape_case &c = GetParam();
    fill_rings(1, c.first, c.second);
    pass();
    std::vector<std::pair<int, int>> from_zero = dots(1);
    float value_a = state->value[2], value_b = state->value[3], correlation = state->correlation[1];
    for (int position : {1, 300, 1023}) {
        state->value[2] = state->value[3] = state->correlation[1] = 0.0f;
        cells.capture_pos.store(position);
        fill_rings(1, c.first, c.second);
        pass();
        EXPECT_EQ(dots(1), from_zero) << "position " << position;
        EXPECT_EQ(state->value[2], value_a) << "position " << position;
        EXPECT_EQ(state->value[3], value_b) << "position " << position;
        EXPECT_EQ(state->correlation[1], correlation) << "position " << position;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JellyfishShapes, testing::ValuesIn(shape_cases),
                         [](const testing::TestParamInfo<shape_case> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(Jellyfish, DotsAtThePlotLimitsAreDrawnAndBeyondThemSkipped)
{
    // Steady smoothed values (a, b): every sample keeps them where they are,
    // so all 1024 dots fall on one place, x = 56.56 (b - a), y = -56.56 (a + b).
    struct {
        float a, b;
        bool drawn;
        int dx, dy;
    } const cases[] = {
        {-0.88f, 0.88f, true, 99, 0},       // x 99.5
        {-0.885f, 0.885f, false, 0, 0},     // x 100.1
        {0.885f, -0.885f, true, -100, 0},   // x -100.1
        {0.895f, -0.895f, false, 0, 0},     // x -101.2
        {-0.88f, -0.88f, true, 0, 99},      // y 99.5
        {-0.885f, -0.885f, false, 0, 0},    // y 100.1
        {0.85f, 0.85f, true, 0, -96},       // y -96.2
        {0.86f, 0.86f, false, 0, 0},        // y -97.3
        {10.0f, 10.0f, false, 0, 0},        // far above
        {10.0f, -10.0f, false, 0, 0},       // far left
    };
    for (const auto &c : cases) {
        state->value[2] = c.a;
        state->value[3] = c.b;
        fill_rings(1, [&](int) { return c.a; }, [&](int) { return c.b; });
        pass();
        std::vector<std::pair<int, int>> want;
        if (c.drawn)
            want.push_back({c.dx, c.dy});
        EXPECT_EQ(dots(1), want) << c.a << ", " << c.b;
    }
}

struct bar_case {
    const char *name;
    float (*first)(int), (*second)(int);
    int passes;
    bool positive;
    int first_column, last_column;  // in the area
};

const bar_case bar_cases[] = {
    // Equal channels: 0.2, 0.36, ... toward 0.99999988, whose 92 x cr is
    // just short of 92.
    {"equal_one_pass", wave, wave, 1, true, 100, 117},
    {"equal_two_passes", wave, wave, 2, true, 100, 132},
    {"equal_settled", wave, wave, 200, true, 100, 190},
    // Inverse channels: the bar starts at trunc(100 + 92 x cr).
    {"inverse_one_pass", wave, inverse_wave, 1, false, 81, 99},
    {"inverse_settled", wave, inverse_wave, 200, false, 8, 99},
    {"silence_marks_the_zero_column", silence, silence, 1, false, 100, 100},
    {"one_silent_channel_is_zero", wave, silence, 3, false, 100, 100},
};

void PrintTo(const bar_case &c, std::ostream *os) { *os << c.name; }

class JellyfishBars : public Jellyfish, public testing::WithParamInterface<bar_case> {};

TEST_P(JellyfishBars, FillsTheBarRowsExactly)
{
    const bar_case &c = GetParam();
    fill_rings(1, c.first, c.second);
    for (int p = 0; p < c.passes; p++)
        pass();
    EXPECT_EQ(bar_mismatches(1, c.first_column, c.last_column, c.positive ? positive_c : negative_c),
              0);
    EXPECT_EQ(bar_mismatches(0, 100, 100, negative_c), 0);
    EXPECT_EQ(changed_outside({state->area[0], state->area[1]}), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, JellyfishBars, testing::ValuesIn(bar_cases),
                         [](const testing::TestParamInfo<bar_case> &info) {
                             return std::string(info.param.name);
                         });

// Under the bar the correlation's number, two decimals, the value that the
// feed gives (three decimals there): the field holds exactly its text.
TEST_F(Jellyfish, TheNumberUnderTheBarIsTheFeedsCorrelation)
{
    const struct {
        float (*first)(int), (*second)(int);
        int passes;
        const char *number;
    } cases[] = {
        {silence, silence, 1, "0.00"},
        {wave, wave, 1, "+0.20"},
        {wave, wave, 2, "+0.36"},
        {wave, wave, 200, "+1.00"},
        {wave, inverse_wave, 200, "-1.00"},
        {wave, silence, 3, "0.00"},
    };
    Feed feed;
    feed.kind_word = "jf";
    feed.fields = jf_row.feed;
    settings.ports = {"a", "b", "c", "d"};
    settings.ports_per_meter = 2;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        start_over();
        SetUp();
        settings.ports = {"a", "b", "c", "d"};
        settings.ports_per_meter = 2;
        fill_rings(1, c.first, c.second);
        for (int p = 0; p < c.passes; p++)
            pass();
        EXPECT_EQ(text_mismatches(1, c.number, JF_NUMBER_X, JF_NUMBER_Y, JF_NUMBER_W, JF_NUMBER_H,
                                  true),
                  0);
        EXPECT_EQ(text_mismatches(0, "0.00", JF_NUMBER_X, JF_NUMBER_Y, JF_NUMBER_W, JF_NUMBER_H,
                                  true),
                  0);
        std::string line = feed_text(feed, settings, readings, cells, 0.0);
        size_t second = line.find("\"correlation\": ", line.find("\"c\""));
        ASSERT_NE(second, std::string::npos) << line;
        double fed = atof(line.c_str() + second + 15);
        char rounded[16];
        correlation_text(rounded, sizeof rounded, (float)fed);
        EXPECT_STREQ(rounded, c.number) << line;
        EXPECT_EQ(changed_outside({state->area[0], state->area[1]}), 0);
    }
}

// A programme at -22 dBFS: two tones a channel, the channels partly alike.
float programme(int channel, long k)
{
    const double peak = std::pow(10.0, -22.0 / 20);
    double t = k / 48000.0;
    double a = std::sin(2 * M_PI * 220 * t), b = std::sin(2 * M_PI * 331 * t + channel);
    return (float)(peak * (0.6 * a + 0.4 * b));
}

// How far the dots of a meter reach from the centre: the largest |dx|, |dy|.
int reach_of(const std::vector<std::pair<int, int>> &dots)
{
    int reach = 0;
    for (auto [dx, dy] : dots)
        reach = std::max(reach, std::max(std::abs(dx), std::abs(dy)));
    return reach;
}

// The key g: off, a -22 dBFS programme is a blob in the middle; on, the
// gain climbs a dB at a time until the dots fill the plot, shown in the
// corner as whole dB; off again, the drawing is as before it.
TEST_F(Jellyfish, AutomaticGainFillsThePlotWithAMinus22DbfsProgramme)
{
    long k0 = 0;
    auto passes = [&](int count) {
        for (int p = 0; p < count; p++, k0 += 1200) {
            fill_rings(1, [&](int k) { return programme(0, k0 + k); },
                       [&](int k) { return programme(1, k0 + k); });
            pass();
        }
    };
    passes(40);
    int small = reach_of(dots(1));
    EXPECT_LT(small, 15) << "a blob without the gain";
    EXPECT_EQ(text_mismatches(1, "", JF_GAIN_X, JF_GAIN_Y, JF_GAIN_W, JF_GAIN_H, false), 0);

    panel.auto_gain = true;
    passes(200);
    int gain = state->gain_db[1];
    EXPECT_GE(gain, 17);
    EXPECT_LE(gain, 22);
    std::vector<std::pair<int, int>> filled = dots(1);
    int reach = reach_of(filled);
    EXPECT_GE(reach, 80) << "the plot filled";
    EXPECT_LE(reach, 96) << "and nothing off it";
    char text[16];
    snprintf(text, sizeof text, "%+d dB", gain);
    EXPECT_EQ(text_mismatches(1, text, JF_GAIN_X, JF_GAIN_Y, JF_GAIN_W, JF_GAIN_H, false), 0);
    EXPECT_EQ(text_mismatches(0, "+40 dB", JF_GAIN_X, JF_GAIN_Y, JF_GAIN_W, JF_GAIN_H, false), 0)
        << "the silent meter at the top of the range";
    EXPECT_EQ(changed_outside({state->area[0], state->area[1]}), 0);

    panel.auto_gain = false;
    passes(1);
    EXPECT_LT(reach_of(dots(1)), 15);
    EXPECT_EQ(text_mismatches(1, "", JF_GAIN_X, JF_GAIN_Y, JF_GAIN_W, JF_GAIN_H, false), 0);
}

TEST_F(Jellyfish, NonFiniteSamplesAndGainsStayInsideTheArea)
{
    struct {
        float (*first)(int), (*second)(int);
        float gain;
    } const cases[] = {
        {[](int k) { return k % 3 ? nan_value : 0.5f; }, wave, 1.0f},
        {[](int k) { return k % 2 ? inf_value : -inf_value; }, wave, 1.0f},
        {wave, [](int) { return inf_value; }, 1.0f},
        {wave, wave, inf_value},
        {silence, silence, inf_value},
        {[](int) { return inf_value; }, wave, 0.0f},
        {[](int k) { return k % 2 ? 3e38f : -3e38f; }, wave, 10.0f},
    };
    for (const auto &c : cases) {
        settings.ref_gain = c.gain;
        fill_rings(1, c.first, c.second);
        for (int p = 0; p < 3; p++)
            pass();
        EXPECT_EQ(changed_outside({state->area[0], state->area[1]}), 0);
        EXPECT_EQ(foreign_pixels(1), 0);
        EXPECT_TRUE(std::isfinite(state->value[2]) && std::isfinite(state->value[3]));
        EXPECT_TRUE(state->correlation[1] >= -1.0f && state->correlation[1] <= 1.0f);
    }
}

TEST_F(Jellyfish, PlotRecoversOnceTheSamplesAreFiniteAgain)
{
    fill_rings(1, [](int) { return nan_value; }, [](int) { return inf_value; });
    pass();
    EXPECT_TRUE(dots(1).empty());
    fill_rings(1, wave, wave);
    pass();
    std::vector<std::pair<int, int>> found = dots(1);
    EXPECT_GE(found.size(), 20u);
    for (auto [dx, dy] : found)
        EXPECT_EQ(dx, 0);
}

TEST_F(Jellyfish, FailedLockDrawsNoDotButTheSmoothingRuns)
{
    SDL_Surface *screen = panel.screen;
    screen->offset = 4;  // a surface that must be locked
    ASSERT_TRUE(SDL_MUSTLOCK(screen));
    lock_fails = true;
    fill_rings(1, [](int) { return 0.5f; }, [](int) { return 0.5f; });
    pass();
    EXPECT_TRUE(dots(1).empty());
    EXPECT_NEAR(state->value[2], 0.5f, 1e-4f);
    EXPECT_NEAR(state->value[3], 0.5f, 1e-4f);
    lock_fails = false;
    screen->offset = 0;
}

// ------------------------------------------------ passes after passes
//
// A pass redraws only what changed since the pass before. After every pass
// of a changing signal, the window must be what one pass from scratch
// draws for the same state: a fresh window and faces, the kind's state
// started anew, the smoothed values and holds put back as they were, the
// same signal. The artwork is a texture of distinct pixels, so that a pixel
// put back from the wrong place shows.

SDL_Surface *textured_surface(int w, int h, Uint32 seed)
{
    SDL_Surface *s = make_surface(w, h, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            ((Uint32 *)((Uint8 *)s->pixels + y * s->pitch))[x] =
                ((Uint32)(x * 2654435761u + y * 40503u) ^ seed) & 0xffffff;
    return s;
}

// One kind: its row, its size, the state that a fresh start clears and a
// pass carries on (copied from one state to another), and the signal of
// pass p.
struct pass_kind {
    const char *name;
    int face_w, face_h, ports, meters;
    const KindRow *row;
    void (*carry)(const void *from, void *to);
    void (*feed)(AudioCells &cells, int ports, int pass, std::mt19937 &random);
};

// Levels that often repeat, so that meters stay and move in turn.
void feed_levels(AudioCells &cells, int ports, float scale, std::mt19937 &random)
{
    for (int i = 0; i < ports; i++)
        if (random() % 3)
            cells.port_level[i].store(scale *
                                      std::uniform_real_distribution<float>(0.0f, 1.0f)(random));
}

void feed_rings(AudioCells &cells, int ports, std::mt19937 &random)
{
    for (int i = 0; i < ports; i++) {
        if (random() % 4 == 0)
            continue;  // the same samples again
        float pitch = std::uniform_real_distribution<float>(0.02f, 0.3f)(random);
        float phase = std::uniform_real_distribution<float>(0.0f, 6.3f)(random);
        float size = std::uniform_real_distribution<float>(0.0f, 1.3f)(random);
        int gap = (int)(random() % 2000);  // past the ring: none
        for (int k = 0; k < CAPTURE_SIZE; k++)
            cells.capture_ring[i][k].store(k == gap ? nan_value
                                                    : size * std::sin(pitch * k + phase));
    }
}

void carry_needles(const void *from, void *to)
{
    const auto &f = *static_cast<const NeedleState *>(from);
    auto &t = *static_cast<NeedleState *>(to);
    for (int i = 0; i < 2; i++)
        t.value[i] = f.value[i];
}

void carry_dpm(const void *from, void *to)
{
    const auto &f = *static_cast<const DpmState *>(from);
    auto &t = *static_cast<DpmState *>(to);
    for (int i = 0; i < 2; i++) {
        t.peak_hold[i] = f.peak_hold[i];
        t.peak_hold_age[i] = f.peak_hold_age[i];
    }
}

void carry_nothing(const void *, void *) {}

void carry_jf(const void *from, void *to)
{
    const auto &f = *static_cast<const JfState *>(from);
    auto &t = *static_cast<JfState *>(to);
    for (int i = 0; i < 4; i++)
        t.value[i] = f.value[i];
    for (int p = 0; p < 2; p++)
        t.correlation[p] = f.correlation[p];
}

const pass_kind pass_kinds[] = {
    {"vu", 200, 172, 2, 2, &vu_row, carry_needles,
     [](AudioCells &c, int ports, int, std::mt19937 &r) {
         // Up to +6 VU at -r 0: twice the value of 0 VU.
         feed_levels(c, ports, 2 / VU_SINE_LEVEL, r);
     }},
    {"ppm", 152, 140, 2, 2, &ppm_row, carry_needles,
     [](AudioCells &c, int ports, int, std::mt19937 &r) { feed_levels(c, ports, 6.0f, r); }},
    {"dpm", 20, 210, 2, 2, &dpm_row, carry_dpm,
     [](AudioCells &c, int ports, int, std::mt19937 &r) { feed_levels(c, ports, 1.2f, r); }},
    {"sco", 262, 260, 2, 2, &sco_row, carry_nothing,
     [](AudioCells &c, int ports, int, std::mt19937 &r) { feed_rings(c, ports, r); }},
    {"jf", 212, 240, 4, 2, &jf_row, carry_jf,
     [](AudioCells &c, int ports, int, std::mt19937 &r) { feed_rings(c, ports, r); }},
};

void PrintTo(const pass_kind &k, std::ostream *os) { *os << k.name; }

// Every kind at zoom 1 and at the zooms whose pixel edges are uneven (1.5)
// or strokes wider (2, 3).
using zoomed_kind = std::tuple<pass_kind, float>;

std::string zoomed_kind_name(const testing::TestParamInfo<zoomed_kind> &info)
{
    std::string zoom = std::to_string(std::get<1>(info.param));
    zoom = zoom.substr(0, zoom.find_last_not_of('0') + 1);
    if (zoom.back() == '.')
        zoom.pop_back();
    for (char &c : zoom)
        c = c == '.' ? '_' : c;
    return std::string(std::get<0>(info.param).name) + "_zoom_" + zoom;
}

class PassesAfterPasses : public Display, public testing::WithParamInterface<zoomed_kind> {};

TEST_P(PassesAfterPasses, LeaveTheWindowAsOnePassFromScratch)
{
    const pass_kind &k = std::get<0>(GetParam());
    const float zoom = std::get<1>(GetParam());
    const int face_w = zoomed(k.face_w, zoom), face_h = zoomed(k.face_h, zoom);
    make_panel(face_w, face_h, FACE_FILL, k.ports, k.meters);
    panel.zoom = zoom;
    SDL_FreeSurface(panel.face);
    SDL_FreeSurface(panel.work);
    panel.face = textured_surface(face_w, face_h, 0x5a5a5a);
    panel.work = textured_surface(face_w, face_h, 0x3c3c3c);
    SDL_Surface *window = panel.screen;
    SDL_Surface *scratch = make_surface(window->w, window->h, WINDOW_FILL);
    KindState shown = make_state(*k.row), before = make_state(*k.row);
    k.row->start(shown.get(), context);
    std::mt19937 random(99);
    for (int p = 0; p < 60; p++) {
        k.carry(shown.get(), before.get());
        k.feed(cells, settings.num_ports, p, random);
        std::vector<float> levels;
        for (auto &cell : cells.port_level)
            levels.push_back(cell.load());
        k.row->draw_pass(shown.get(), context);

        // The same pass from scratch, on a fresh window.
        SDL_FillRect(scratch, nullptr, WINDOW_FILL);
        Panel fresh;
        fresh.zoom = zoom;
        fresh.screen = scratch;
        fresh.face = textured_surface(face_w, face_h, 0x5a5a5a);
        fresh.work = textured_surface(face_w, face_h, 0x3c3c3c);        for (int i = 0; i < k.meters; i++)
            fresh.face_rect[i] = panel.face_rect[i];
        fresh.meters = panel.meters;
        fresh.changed.window = panel.changed.window;
        KindContext fresh_context{settings, cells, &fresh, readings};
        KindState from_scratch = make_state(*k.row);
        k.row->start(from_scratch.get(), fresh_context);
        k.carry(before.get(), from_scratch.get());
        for (size_t i = 0; i < levels.size(); i++)
            cells.port_level[i].store(levels[i]);
        k.row->draw_pass(from_scratch.get(), fresh_context);
        fresh.screen = nullptr;  // the scratch window serves every pass
        free_surfaces(fresh);

        int differ = 0;
        for (int y = 0; y < window->h; y++)
            for (int x = 0; x < window->w; x++)
                differ += pixel(window, x, y) != pixel(scratch, x, y);
        ASSERT_EQ(differ, 0) << k.name << ", pass " << p;
    }
    SDL_FreeSurface(scratch);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PassesAfterPasses,
                         testing::Combine(testing::ValuesIn(pass_kinds),
                                          testing::Values(1.0f, 1.5f, 2.0f, 3.0f)),
                         zoomed_kind_name);

// ------------------------------------------------------------- zoomed
//
// The same readings drawn at zoom 1 and at a larger zoom: each pixel that a
// pass drew (a needle, a bar, a dot, a trace) at the larger zoom has its
// like at zoom 1 within a face pixel of where it lands scaled back, and
// each one drawn at zoom 1 has its like at the larger zoom: the same meter
// reads the same value.

// One pass of a kind at `zoom` over plain faces, with the cells set by
// `feed`; the window it leaves.
struct zoom_run {
    SDL_Surface *window;
    int face_w, face_h;
};

class Zoomed : public Display, public testing::WithParamInterface<zoomed_kind> {
protected:
    zoom_run draw_at(const pass_kind &k, float zoom)
    {
        start_over();
        int w = zoomed(k.face_w, zoom), h = zoomed(k.face_h, zoom);
        make_panel(w, h, OVERLAY_FILL, k.ports, k.meters);
        panel.zoom = zoom;
        std::mt19937 random(7);
        KindState state = make_state(*k.row);
        k.row->start(state.get(), context);
        k.feed(cells, settings.num_ports, 0, random);
        k.row->draw_pass(state.get(), context);
        SDL_Surface *copy = make_surface(panel.screen->w, panel.screen->h, 0);
        SDL_BlitSurface(panel.screen, nullptr, copy, nullptr);
        return {copy, w, h};
    }

    static bool drawn(Uint32 p) { return p != FACE_FILL && p != OVERLAY_FILL && p != WINDOW_FILL; }

    // Whether `run` shows `colour` within `reach` pixels of (x, y) on meter 0.
    static bool shows_near(const zoom_run &run, int x, int y, int reach, Uint32 colour)
    {
        for (int dy = -reach; dy <= reach; dy++)
            for (int dx = -reach; dx <= reach; dx++) {
                int px = x + dx, py = y + dy;
                if (px >= 0 && py >= 0 && px < run.face_w && py < run.face_h &&
                    pixel(run.window, px, py) == colour)
                    return true;
            }
        return false;
    }

    // Drawn pixels of `from` on meter 0 without their like in `to`, where
    // `to` is drawn at `scale` times the zoom of `from`.
    static int unmatched(const zoom_run &from, const zoom_run &to, float scale)
    {
        int missing = 0;
        int reach = (int)std::ceil(scale) + 1;
        for (int y = 0; y < from.face_h; y++)
            for (int x = 0; x < from.face_w; x++) {
                Uint32 p = pixel(from.window, x, y);
                if (drawn(p) && !shows_near(to, (int)((x + 0.5f) * scale),
                                            (int)((y + 0.5f) * scale), reach, p))
                    missing++;
            }
        return missing;
    }

    static int drawn_count(const zoom_run &run)
    {
        int count = 0;
        for (int y = 0; y < run.face_h; y++)
            for (int x = 0; x < run.face_w; x++)
                count += drawn(pixel(run.window, x, y));
        return count;
    }
};

TEST_P(Zoomed, ShowsTheReadingOfZoom1Scaled)
{
    const pass_kind &k = std::get<0>(GetParam());
    const float zoom = std::get<1>(GetParam());
    zoom_run one = draw_at(k, 1.0f), big = draw_at(k, zoom);
    ASSERT_GT(drawn_count(one), 20) << "the pass drew too little to compare";
    // A needle's ends are truncated at each zoom on their own: a pixel at
    // its tip may lack its like.
    const int ends = k.row == &vu_row || k.row == &ppm_row ? 2 : 0;
    EXPECT_LE(unmatched(one, big, zoom), ends);
    EXPECT_LE(unmatched(big, one, 1.0f / zoom), ends);
    // Bars, needles and traces grow with the zoom: at least by its square
    // over two (one-pixel strokes up to zoom 2, dots at 1.5 stay one pixel).
    EXPECT_GE(drawn_count(big), drawn_count(one) * (zoom < 2 ? 1.0f : zoom));
    SDL_FreeSurface(one.window);
    SDL_FreeSurface(big.window);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Zoomed,
                         testing::Combine(testing::ValuesIn(pass_kinds),
                                          testing::Values(1.5f, 2.0f, 3.0f)),
                         zoomed_kind_name);

// The peak number's text: its glyphs' pixels zoomed, so that at zoom 2 it
// is twice as high and twice as wide.
TEST_F(Display, PeakNumberTextGrowsWithTheZoom)
{
    struct Size {
        float zoom;
        int width, height;
    } sizes[3];
    int k = 0;
    for (float zoom : {1.0f, 1.5f, 2.0f}) {
        start_over();
        make_panel(zoomed(DPM_MIN_W, zoom), zoomed(DPM_MIN_H, zoom), FACE_FILL, 1, 1);
        panel.zoom = zoom;
        Indicators shown;
        reset_indicators(shown);
        ASSERT_TRUE(show_peak_number(shown, panel, 0, 0.5f, 1.0f, 1.0f,
                                     {DPM_PEAK_X, DPM_PEAK_Y, DPM_PEAK_W, DPM_PEAK_H}));
        PixelBox box;
        for (int y = 0; y < face_h; y++)
            for (int x = 0; x < face_w; x++)
                if (pixel(panel.screen, x, y) == rgb(220, 220, 20))
                    box.add(x, y);
        ASSERT_FALSE(box.empty());
        sizes[k++] = {zoom, box.right - box.left + 1, box.bottom - box.top + 1};
    }
    // "-6.0" at zoom 1: 7 rows; its width is its glyphs' and the gaps'.
    EXPECT_EQ(sizes[0].height, GLYPH_H);
    EXPECT_EQ(sizes[1].height, zoomed(GLYPH_H, 1.5f));
    EXPECT_EQ(sizes[2].height, 2 * GLYPH_H);
    EXPECT_EQ(sizes[2].width, 2 * sizes[0].width);
    EXPECT_EQ(sizes[1].width, zoomed(sizes[0].width, 1.5f));
}



// ------------------------------------------------------- window updates
//
// After a pass only the rectangles it changed go to the X server. The window
// as the server then has it must be the window that a push of all of it
// gives: the program's own window under Xvfb, over the real artwork.

struct window_kind {
    const char *name;
    int ports, meters;
    const KindRow *row;
    void (*feed)(AudioCells &cells, int ports, int pass, std::mt19937 &random);
    SDL_Surface *Panel::*copied;  // the artwork that passes copy from, if any
};

const window_kind window_kinds[] = {
    {"vu", 4, 4, &vu_row, pass_kinds[0].feed, &Panel::face},
    {"ppm", 4, 4, &ppm_row, pass_kinds[1].feed, &Panel::face},
    {"dpm", 4, 4, &dpm_row, pass_kinds[2].feed, nullptr},
    {"sco", 4, 4, &sco_row, pass_kinds[3].feed, &Panel::work},
    {"jf", 8, 4, &jf_row, pass_kinds[4].feed, &Panel::work},
};

void PrintTo(const window_kind &k, std::ostream *os) { *os << k.name; }

class WindowUpdates : public testing::TestWithParam<window_kind> {
protected:
    static void SetUpTestSuite() { x = harness::start_x(); }
    static void TearDownTestSuite() { harness::stop_x(x); }
    static harness::XServer x;

    std::unique_ptr<Audio> audio = fresh_audio();
    Settings settings;
    Panel panel;
    Readings readings = {};
    KindContext context{settings, audio->cells, &panel, readings};

    void TearDown() override
    {
        panel.screen = nullptr;  // the video surface, which SDL_Quit frees
        free_surfaces(panel);
        SDL_Quit();
    }
};

harness::XServer WindowUpdates::x;

TEST_P(WindowUpdates, PushedRectanglesLeaveTheWindowAsAWholePush)
{
    const window_kind &k = GetParam();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    settings.num_ports = k.ports;
    settings.num_meters = k.meters;
    ASSERT_TRUE(load_faces(panel, k.row->faces));
    ASSERT_TRUE(compose_panel(panel, 2, k.meters));
    std::string title = std::string("updates ") + k.name;
    SDL_WM_SetCaption(title.c_str(), nullptr);
    unsigned long window = harness::find_window(title);
    ASSERT_NE(window, 0ul);
    KindState state = make_state(*k.row);
    k.row->start(state.get(), context);
    // The artwork is in the window's format now, copied plainly.
    if (k.copied) {
        EXPECT_TRUE(copies_plainly(panel.*k.copied, panel.screen));
    }
    forget_changed(panel.changed);
    std::mt19937 random(5);
    for (int p = 0; p < 30; p++) {
        k.feed(audio->cells, settings.num_ports, p, random);
        k.row->draw_pass(state.get(), context);
        push_changed(panel.changed, panel.screen);
        harness::Pixels pushed = harness::grab(window);
        SDL_UpdateRect(panel.screen, 0, 0, 0, 0);
        harness::Pixels whole = harness::grab(window);
        ASSERT_GT(whole.width, 0);
        int differ = 0;
        for (size_t i = 0; i < whole.rgb.size(); i++)
            differ += pushed.rgb[i] != whole.rgb[i];
        ASSERT_EQ(differ, 0) << k.name << ", pass " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WindowUpdates, testing::ValuesIn(window_kinds),
                         [](const testing::TestParamInfo<window_kind> &info) {
                             return std::string(info.param.name);
                         });

// ------------------------------------------------------- rank correlation

struct tau_case {
    const char *name;
    std::vector<float> a, b;
    double tau;  // worked out by hand
};

const tau_case tau_cases[] = {
    {"concordant", {1, 2, 3, 4}, {1, 2, 3, 4}, 1.0},
    {"discordant", {1, 2, 3, 4}, {4, 3, 2, 1}, -1.0},
    // s 4; one tie in a, one in b: 4 / sqrt(5 x 5).
    {"ties_in_both", {1, 2, 2, 3}, {1, 2, 3, 3}, 0.8},
    // s 5; a tie in a only: 5 / sqrt(5 x 6).
    {"tie_in_one", {1, 1, 2, 3}, {1, 2, 3, 4}, 5.0 / std::sqrt(30.0)},
    // s -2; the tie in b counts for a: -2 / sqrt(3 x 2).
    {"discordant_with_tie", {1, 2, 3}, {3, 3, 1}, -2.0 / std::sqrt(6.0)},
    {"silence", {0, 0, 0, 0}, {0, 0, 0, 0}, 0.0},
    {"one_channel_silent", {0, 0, 0, 0}, {1, 2, 3, 4}, 0.0},
    {"one_sample", {0.5f}, {0.25f}, 0.0},
    {"no_samples", {}, {}, 0.0},
    // The NaN pairs with itself and both others as falls: s = -3 + 1,
    // na = nb = 4.
    {"nan_counts_as_a_fall_with_itself", {nan_value, 1, 2}, {1, 2, 3}, -0.5},
    // Nonzero differences whose float product is 0 count as a tie in both.
    {"product_underflow_is_a_tie", {0, 1e-30f}, {0, 1e-30f}, 0.0},
};

TEST(RankCorrelation, HandComputedTauB)
{
    auto scratch = std::make_unique<RankScratch>();
    for (const tau_case &c : tau_cases) {
        EXPECT_EQ(rank_correlation(*scratch, c.a.data(), c.b.data(), (unsigned)c.a.size()),
                  (float)c.tau)
            << c.name;
        EXPECT_EQ(rank_correlation_reference(c.a.data(), c.b.data(), (unsigned)c.a.size()),
                  (float)c.tau)
            << c.name;
    }
}

// Shapes of series that the fast version meets, each drawn at random: its
// sorts, its tie counts and its choice of the definition where float
// products could mislead it.
enum series_shape {
    UNIFORM, HEAVY_TIES, ALL_EQUAL, EQUAL, INVERSE, QUANTIZED_16_BIT, SINES, DENORMAL,
    DENORMAL_IN_ONE, NOT_A_NUMBER, INFINITY_IN_ONE, SILENCE, SIGNED_ZEROS, HUGE_VALUES,
    TINY_PRODUCTS, SMALLEST_SPACING_TAKEN_FAST, MIXED_SCALES, NEAR_TIES, CLOSE_VALUES,
    FEW_TINY_PRODUCTS, EXACT_ZERO_CROSSINGS,
};

const std::pair<series_shape, const char *> series_shapes[] = {
    {UNIFORM, "uniform"}, {HEAVY_TIES, "heavy_ties"}, {ALL_EQUAL, "all_equal"},
    {EQUAL, "equal"}, {INVERSE, "inverse"}, {QUANTIZED_16_BIT, "quantized_16_bit"},
    {SINES, "sines"}, {DENORMAL, "denormal"}, {DENORMAL_IN_ONE, "denormal_in_one"},
    {NOT_A_NUMBER, "not_a_number"}, {INFINITY_IN_ONE, "infinity_in_one"},
    {SILENCE, "silence"}, {SIGNED_ZEROS, "signed_zeros"}, {HUGE_VALUES, "huge_values"},
    {TINY_PRODUCTS, "tiny_products"}, {SMALLEST_SPACING_TAKEN_FAST, "smallest_spacing_taken_fast"},
    {MIXED_SCALES, "mixed_scales"}, {NEAR_TIES, "near_ties"}, {CLOSE_VALUES, "close_values"},
    {FEW_TINY_PRODUCTS, "few_tiny_products"}, {EXACT_ZERO_CROSSINGS, "exact_zero_crossings"},
};

void make_series(series_shape shape, unsigned n, std::mt19937 &random, std::vector<float> &a,
                 std::vector<float> &b)
{
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    auto pick = [&](unsigned count) { return (int)(random() % count); };
    a.assign(n, 0.0f);
    b.assign(n, 0.0f);
    float phase = unit(random);
    float bases[64];
    for (float &base : bases)
        base = unit(random);
    for (unsigned k = 0; k < n; k++) {
        float x = unit(random), y = unit(random);
        switch (shape) {
        case UNIFORM: a[k] = x; b[k] = y; break;
        case HEAVY_TIES: a[k] = pick(5) / 4.0f; b[k] = pick(3) - 1.0f; break;
        case ALL_EQUAL: a[k] = 0.25f; b[k] = pick(2) ? 0.25f : -0.5f; break;
        case EQUAL: a[k] = b[k] = x; break;
        case INVERSE: a[k] = x; b[k] = -x; break;
        case QUANTIZED_16_BIT:
            a[k] = std::round(x * 32767.0f) / 32768.0f;
            b[k] = std::round((0.5f * x + 0.5f * y) * 32767.0f) / 32768.0f;
            break;
        case SINES:
            a[k] = 0.8f * std::sin(0.05f * k + phase);
            b[k] = 0.8f * std::sin(0.05f * k + 0.7f) + 0.1f * std::sin(1.3f * k);
            break;
        case DENORMAL: a[k] = x * 1e-39f; b[k] = y * 1e-39f; break;
        case DENORMAL_IN_ONE: a[k] = pick(8) ? x : 1e-40f; b[k] = y; break;
        case NOT_A_NUMBER: a[k] = pick(50) ? x : nan_value; b[k] = pick(50) ? y : nan_value; break;
        case INFINITY_IN_ONE: a[k] = x; b[k] = pick(20) ? y : (pick(2) ? inf_value : -inf_value); break;
        case SILENCE: break;
        case SIGNED_ZEROS: a[k] = pick(2) ? 0.0f : -0.0f; b[k] = pick(3) ? y : -0.0f; break;
        // Differences that overflow, against ties: infinity times zero.
        case HUGE_VALUES: a[k] = x * 3e38f; b[k] = (float)(pick(3) - 1) * (pick(2) ? 3e38f : 1.0f); break;
        // Many float products of two differences round to zero.
        case TINY_PRODUCTS: a[k] = x * 1e-22f; b[k] = y * 1e-22f; break;
        // Magnitudes from 2^-40 up: spacings of 2^-63, whose product is the
        // smallest normal number.
        case SMALLEST_SPACING_TAKEN_FAST:
            a[k] = (x < 0 ? -1.0f : 1.0f) * (1.0f + pick(64) / 64.0f) * 0x1p-40f;
            b[k] = (y < 0 ? -1.0f : 1.0f) * (1.0f + pick(8) / 8.0f) * 0x1p-40f;
            break;
        case MIXED_SCALES: a[k] = x * (pick(2) ? 1e-30f : 1e10f); b[k] = y * 1e-12f; break;
        // Groups of values a few steps of the last bit apart, and ties.
        case NEAR_TIES:
            a[k] = bases[pick(64)] * (1.0f + pick(8) * 0x1p-23f);
            b[k] = bases[pick(64)] * (1.0f + pick(8) * 0x1p-23f);
            break;
        // All values within 2^-11 of 1.
        case CLOSE_VALUES: a[k] = 1.0f + pick(4096) * 0x1p-23f; b[k] = y; break;
        // A few samples so small in both series that their pairs' products
        // round to zero, among ordinary ones.
        case FEW_TINY_PRODUCTS:
            a[k] = pick(32) ? x : x * 1e-24f;
            b[k] = pick(32) ? y : y * 1e-24f;
            break;
        // Tones whose zero crossings fall on samples, as a generator makes
        // them: values of some 1e-16 where sin(2 pi k) is rounded.
        case EXACT_ZERO_CROSSINGS:
            a[k] = (float)(0.5 * std::sin(2 * M_PI * 1000.0 * k / 48000.0));
            b[k] = (float)(0.4 * std::sin(2 * M_PI * 500.0 * k / 48000.0 + phase));
            break;
        }
    }
}

TEST(RankCorrelation, FastVersionMatchesTheDefinitionBitForBit)
{
    const unsigned sizes[] = {0, 1, 2, 3, 7, 8, 9, 16, 17, 31, 100, 255, 1000, 1023, 1024};
    std::mt19937 random(20240611);
    auto scratch = std::make_unique<RankScratch>();
    std::vector<float> a, b;
    int compared = 0;
    for (auto [shape, name] : series_shapes)
        for (unsigned n : sizes)
            for (int draw = 0; draw < 3; draw++) {
                make_series(shape, n, random, a, b);
                float fast = rank_correlation(*scratch, a.data(), b.data(), n);
                float reference = rank_correlation_reference(a.data(), b.data(), n);
                EXPECT_EQ(memcmp(&fast, &reference, sizeof fast), 0)
                    << name << ", n " << n << ": " << fast << " against " << reference;
                // The pairs in the other order give the same counts.
                float swapped = rank_correlation(*scratch, b.data(), a.data(), n);
                EXPECT_EQ(memcmp(&swapped, &reference, sizeof fast), 0) << name << ", n " << n;
                compared++;
            }
    EXPECT_EQ(compared, 21 * 15 * 3);
}

TEST(RankCorrelation, FullRingsOfEqualAndInverseChannels)
{
    auto scratch = std::make_unique<RankScratch>();
    std::vector<float> a(1024), b(1024);
    for (int k = 0; k < 1024; k++) {
        a[k] = wave(k);
        b[k] = -a[k];
    }
    EXPECT_EQ(rank_correlation(*scratch, a.data(), a.data(), 1024), 1.0f);
    EXPECT_EQ(rank_correlation(*scratch, a.data(), b.data(), 1024), -1.0f);
    std::vector<float> a_copy = a;
    rank_correlation(*scratch, a.data(), b.data(), 1024);
    EXPECT_EQ(a, a_copy);
}

}  // namespace
