// SPDX-License-Identifier: GPL-2.0-or-later
// The loudness kind's strip on an offscreen surface with the real artwork:
// the bar's rows and colours on both scales, the target's mark, the numbers
// in LU and in LUFS, the lamps; and the texts of its feed objects and exit
// lines, and the options that shape it.
#include "harness.h"
#include "kind.h"
#include "lamp.h"
#include "lu_kind.h"
#include "offscreen.h"
#include "panel.h"
#include "settings.h"
#include "zoom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr Uint32 WINDOW_FILL = 0x00203040;
constexpr Uint32 GREEN = 0x0028c454, AMBER = 0x00e8aa24, RED = 0x00ec2c20, WHITE = 0x00fafafa;
constexpr Uint32 YELLOW = 0x00dcdc14, DIM = 0x0078783c, NUMBER_RED = 0x00ff3020;

SDL_Surface *artwork(const char *name)
{
    return load_image_from({harness::source_dir() + "/graphics"}, name);
}

LoudnessReading quiet_reading()
{
    LoudnessReading r{};
    r.momentary = r.short_term = -INFINITY;
    r.momentary_max = r.short_term_max = r.momentary_max_integrated = NAN;
    r.integrated = r.range = NAN;
    r.channels = 2;
    r.integrating = true;
    for (int k = 0; k < MAX_METERS; k++)
        r.true_peak[k] = r.true_peak_max[k] = NAN;
    return r;
}

// The settings of one stereo programme of ports left and right.
void stereo_programme(Settings &settings, const char *left, const char *right)
{
    settings.layout.word = "2.0";
    settings.layout.width = 2;
    settings.layout.roles[0] = ROLE_L;
    settings.layout.roles[1] = ROLE_R;
    settings.ports = {left, right};
    settings.num_ports = settings.ports_per_meter = 2;
    settings.num_meters = 1;
}

// One stereo programme on a window twice the strip's size, at `zoom`, the
// face and its second file loaded from the source tree.
class Strip : public testing::Test {
protected:
    std::unique_ptr<Audio> audio = std::make_unique<Audio>();
    Settings settings;
    Panel panel;
    Readings readings = {};
    KindContext context{settings, audio->cells, &panel, readings};
    std::unique_ptr<LuState> state = std::make_unique<LuState>();

    void SetUp() override
    {
        reset_audio(*audio);
        stereo_programme(settings, "gen:out_1", "gen:out_2");
        settings.over_level = std::pow(10.0f, -0.05f);
    }
    void TearDown() override
    {
        for (SDL_Surface *s : {panel.screen, panel.face, panel.work, first_face})
            if (s)
                SDL_FreeSurface(s);
    }

    // The strip as start leaves it, with the scale and unit of the settings.
    void start()
    {
        panel.face = artwork(file("loudness-strip.png").c_str());
        panel.work = artwork(file("loudness-strip-18-lufs.png").c_str());
        first_face = artwork(file("loudness-strip.png").c_str());
        ASSERT_TRUE(panel.face && panel.work && first_face);
        ASSERT_EQ(panel.face->w, zoomed(LU_W, zoom));
        panel.zoom = zoom;
        const int w = zoomed(LU_W, zoom), h = zoomed(LU_H, zoom);
        panel.screen = make_surface(2 * w, 2 * h, WINDOW_FILL);
        panel.face_rect[0] = {0, 0, (Uint16)w, (Uint16)h};
        panel.meters = 1;
        panel.changed.window = {0, 0, (Uint16)(2 * w), (Uint16)(2 * h)};
        SDL_Rect to = panel.face_rect[0];
        SDL_UpperBlit(panel.face, nullptr, panel.screen, &to);
        lu_start(*state, context);
    }
    std::string file(const char *name) const
    {
        char zoomed_name[128];
        zoomed_file_name(zoomed_name, sizeof zoomed_name, name, zoom);
        return zoomed_name;
    }
public:
    float zoom = 1.0f;
    SDL_Surface *first_face = nullptr;  // the first file as it is, for what the second replaces
    void draw(const LoudnessReading &r)
    {
        state->reading[0] = r;
        lu_draw_strip(*state, context, 0);
    }
    // Window pixels.
    Uint32 window_at(int x, int y) { return pixel(panel.screen, x, y) & 0xffffff; }
    Uint32 image_at(SDL_Surface *face, int x, int y)
    {
        // Any depth: the artwork comes as 24-bit RGB.
        const Uint8 *p = (const Uint8 *)face->pixels + y * face->pitch + x * face->format->BytesPerPixel;
        Uint32 value = 0;
        memcpy(&value, p, face->format->BytesPerPixel);
        Uint8 r, g, b;
        SDL_GetRGB(value, face->format, &r, &g, &b);
        return (Uint32)r << 16 | (Uint32)g << 8 | b;
    }
    // Face pixels of zoom 1: the first window pixel of each.
    int z(int v) const { return zoomed(v, zoom); }
    Uint32 at(int x, int y) { return window_at(z(x), z(y)); }
    Uint32 face_at(SDL_Surface *face, int x, int y) { return image_at(face, z(x), z(y)); }
    // Window pixels of the face rectangle `r` that differ from `face`.
    int differing(const SDL_Rect &r, SDL_Surface *face)
    {
        SDL_Rect area = zoomed_rect(r, zoom);
        int wrong = 0;
        for (int y = area.y; y < area.y + area.h; y++)
            for (int x = area.x; x < area.x + area.w; x++)
                wrong += window_at(x, y) != image_at(face, x, y);
        return wrong;
    }
};

// The zooms the strip is drawn at here: whole, and the step whose pixel
// edges are uneven.
const float strip_zooms[] = {1.0f, 1.5f, 3.0f};

class StripAt : public Strip, public testing::WithParamInterface<float> {
protected:
    void SetUp() override
    {
        Strip::SetUp();
        zoom = GetParam();
    }
};

std::string zoom_name(float zoom)
{
    char name[32];
    snprintf(name, sizeof name, "zoom_%g", (double)zoom);
    for (char *c = name; *c; c++)
        *c = *c == '.' ? '_' : *c;
    return name;
}

struct bar_case {
    int scale;
    double lu;      // M relative to the target
    int top;        // the bar's top row, worked out by hand
    Uint32 at_top;  // its colour there
};

class StripBars : public Strip, public testing::WithParamInterface<std::tuple<bar_case, float>> {
protected:
    void SetUp() override
    {
        Strip::SetUp();
        zoom = std::get<1>(GetParam());
    }
};

// +9: 8 rows a LU from -18 at the bottom (row 257); +18: 4 rows a LU from -36.
const bar_case bar_cases[] = {
    {9, 0.0, 114, WHITE},   {9, -6.0, 162, GREEN},  {9, 3.0, 90, AMBER},  {9, 7.0, 58, RED},
    {9, 12.0, 42, RED},     {9, -17.5, 254, GREEN}, {18, 0.0, 114, WHITE}, {18, -6.0, 138, GREEN},
    {18, 4.0, 98, AMBER},   {18, 17.0, 46, RED},    {18, -40.0, 258, 0},
};

TEST_P(StripBars, FillsFromTheTopRowDownInTheColoursOfItsZone)
{
    const bar_case &c = std::get<0>(GetParam());
    settings.loudness_scale = c.scale;
    start();
    LoudnessReading r = quiet_reading();
    r.momentary = settings.target + c.lu;
    draw(r);
    const int x = LU_BAR_X + LU_BAR_W / 2, bottom = LU_BAR_Y + LU_BAR_H - 1;
    EXPECT_EQ(lu_bar_top(lu_bar_height(c.lu, c.scale)), c.top);
    if (c.top <= bottom) {
        EXPECT_EQ(at(x, c.top), c.at_top);
        EXPECT_EQ(at(LU_BAR_X, c.top), c.at_top) << "the whole width";
        EXPECT_EQ(at(LU_BAR_X + LU_BAR_W - 1, c.top), c.at_top);
        EXPECT_EQ(at(x, bottom), GREEN);
    }
    if (c.top > LU_BAR_Y && c.top != 115) {
        EXPECT_EQ(at(x, c.top - 1), c.top - 1 == 114 ? WHITE : 0u) << "nothing above the top";
    }
    // The target's row is marked whatever the bar shows, where the face's
    // pointer stands.
    EXPECT_EQ(at(x, 114), WHITE);
    Uint32 pointer = at(LU_POINTER_X + 1, 114);
    EXPECT_GT(pointer >> 16, 180u);
    EXPECT_LT(pointer >> 8 & 0xff, 120u);
    // Every window pixel of the top row, to the bar's right edge; and the
    // face beside it.
    const int right = z(LU_BAR_X + LU_BAR_W);
    if (c.top <= bottom) {
        EXPECT_EQ(window_at(right - 1, z(c.top + 1) - 1), c.at_top);
    }
    EXPECT_EQ(window_at(right, z(114)), image_at(panel.face, right, z(114))) << "the bar stays in its slot";
}

INSTANTIATE_TEST_SUITE_P(Scales, StripBars,
                         testing::Combine(testing::ValuesIn(bar_cases), testing::ValuesIn(strip_zooms)));

TEST_P(StripAt, TheBarShowsShortTermLoudnessAfterTheKeyS)
{
    start();
    LoudnessReading r = quiet_reading();
    r.momentary = settings.target;
    r.short_term = settings.target - 6.0;
    audio->cells.show_short_term.store(1);
    draw(r);
    EXPECT_EQ(at(LU_BAR_X, 162), GREEN);
    EXPECT_EQ(at(LU_BAR_X, 161), 0u);
    EXPECT_STREQ(state->shown[0][LU_TEXT_BAR], "S -6.0");
}

// The pixels of `text` in the lamps' font at the strip's zoom,
// right-aligned in number field `row`, and nothing else there but the face.
void expect_number(Strip &strip, SDL_Surface *face, int row, const char *text, Uint32 colour)
{
    const float zoom = strip.zoom;
    SDL_Rect field = zoomed_rect(
        {LU_VALUE_X, (Sint16)(LU_NUMBERS_Y + row * LU_NUMBER_PITCH), LU_VALUE_W, LU_VALUE_H}, zoom);
    std::vector<bool> ink((size_t)field.w * field.h);
    int left = field.w - zoomed(2, zoom) - zoomed(text_width(text), zoom);
    int top = (field.h - zoomed(GLYPH_H, zoom)) / 2;
    draw_text_zoomed(text, zoom, [&](int x, int y) { ink[(size_t)(top + y) * field.w + left + x] = true; });
    int wrong = 0;
    for (int y = 0; y < field.h; y++)
        for (int x = 0; x < field.w; x++) {
            Uint32 want = ink[(size_t)y * field.w + x] ? colour : strip.image_at(face, field.x + x, field.y + y);
            wrong += strip.window_at(field.x + x, field.y + y) != want;
        }
    EXPECT_EQ(wrong, 0) << "field " << row << " should read " << text;
}

struct number_case {
    bool lufs;
    const char *integrated, *range, *momentary_max, *short_term_max, *true_peak;
};

class StripNumbers : public Strip, public testing::WithParamInterface<std::tuple<number_case, float>> {
protected:
    void SetUp() override
    {
        Strip::SetUp();
        zoom = std::get<1>(GetParam());
    }
};

TEST_P(StripNumbers, OneDecimalInTheirUnitsWithTheUnitsEngraved)
{
    const number_case &c = std::get<0>(GetParam());
    settings.lufs = c.lufs;
    settings.target = -24.0;
    start();
    LoudnessReading r = quiet_reading();
    r.momentary = -30.0;
    r.integrated = -25.04;
    r.range = 6.25;
    r.range_stable = true;
    r.momentary_max_integrated = -14.0;
    r.short_term_max = -20.96;
    r.true_peak_max[0] = 0.5f;
    r.true_peak_max[1] = 0.25f;
    draw(r);
    expect_number(*this, panel.face, 0, c.integrated, YELLOW);
    expect_number(*this, panel.face, 1, c.range, YELLOW);
    expect_number(*this, panel.face, 2, c.momentary_max, YELLOW);
    expect_number(*this, panel.face, 3, c.short_term_max, YELLOW);
    expect_number(*this, panel.face, 4, c.true_peak, YELLOW);
    // The units: the first face's "LU", or the second's "LUFS".
    EXPECT_EQ(differing({LU_UNIT_X, LU_NUMBERS_Y, LU_W - 4 - LU_UNIT_X, LU_VALUE_H},
                        c.lufs ? panel.work : first_face),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Units, StripNumbers,
    testing::Combine(testing::Values(number_case{false, "-1.0", "6.3", "+10.0", "+3.0", "-6.0"},
                                     number_case{true, "-25.0", "6.3", "-14.0", "-21.0", "-6.0"}),
                     testing::ValuesIn(strip_zooms)));

TEST_P(StripAt, NoValueSilenceAnUnstableRangeAndAnOverShowAsSuch)
{
    start();
    LoudnessReading r = quiet_reading();
    r.range = 3.0;
    r.range_stable = false;
    r.true_peak_max[0] = 1.0f;  // 0 dBTP: above -1
    r.true_peak_max[1] = 0.0f;
    r.momentary_max_integrated = -INFINITY;
    draw(r);
    expect_number(*this, panel.face, 0, "--.-", YELLOW);
    expect_number(*this, panel.face, 1, "3.0", DIM);
    expect_number(*this, panel.face, 2, "-inf", YELLOW);
    expect_number(*this, panel.face, 4, "0.0", NUMBER_RED);
}

// The lamp's glass centre: dark on the face, bright when lit.
bool lamp_lit(Strip &strip, int k)
{
    Uint32 c = strip.at(LU_LAMP_X[k] + LAMP_SIZE / 2, LU_LAMPS_Y + LAMP_SIZE / 2);
    return (c >> 16) > 180;
}

TEST_P(StripAt, LampsForTruePeakShortFormAndLostPartials)
{
    start();
    LoudnessReading r = quiet_reading();
    draw(r);
    for (int k = 0; k < 3; k++)
        EXPECT_FALSE(lamp_lit(*this, k)) << k;
    state->over_lamp[0] = true;
    r.short_term_max = settings.target + 5.0;  // at +5, not above
    draw(r);
    EXPECT_TRUE(lamp_lit(*this, 0));
    EXPECT_FALSE(lamp_lit(*this, 1));
    r.short_term_max = settings.target + 5.1;
    state->invalid = true;
    draw(r);
    EXPECT_TRUE(lamp_lit(*this, 1));
    EXPECT_TRUE(lamp_lit(*this, 2));
    state->over_lamp[0] = false;
    state->invalid = false;
    r.short_term_max = NAN;
    draw(r);
    for (int k = 0; k < 3; k++)
        EXPECT_FALSE(lamp_lit(*this, k)) << k;
}

TEST_P(StripAt, TheScaleOfPlus18ComesFromTheSecondFace)
{
    settings.loudness_scale = 18;
    start();
    const SDL_Rect scale = {0, LU_BAR_Y - 4, LU_BAR_X - 3, LU_BAR_H + 4};
    EXPECT_EQ(differing(scale, panel.work), 0);
    // The two scales differ: the window does not show the first's.
    EXPECT_GT(differing(scale, first_face), 100 * zoom * zoom);
}

TEST_P(StripAt, PortNamesAboveTheBar)
{
    start();
    draw(quiet_reading());
    // Ink in each of the two lines, none beyond the field.
    int ink[2] = {0, 0}, outside = 0;
    for (int line = 0; line < 2; line++) {
        SDL_Rect field = zoomed_rect(
            {LU_NAMES_X, (Sint16)(LU_NAMES_Y + line * LU_NAME_PITCH), LU_NAMES_W, LU_NAME_PITCH}, zoom);
        for (int y = field.y; y < field.y + field.h; y++) {
            for (int x = field.x; x < field.x + field.w; x++)
                ink[line] += window_at(x, y) == 0x00c8d2de;
            for (int x = field.x + field.w; x < z(LU_W); x++)
                outside += window_at(x, y) == 0x00c8d2de;
        }
    }
    EXPECT_GT(ink[0], 40 * zoom * zoom);
    EXPECT_GT(ink[1], 40 * zoom * zoom);
    EXPECT_EQ(outside, 0);
}

INSTANTIATE_TEST_SUITE_P(Zooms, StripAt, testing::ValuesIn(strip_zooms),
                         [](const testing::TestParamInfo<float> &info) { return zoom_name(info.param); });

// ------------------------------------------------------------------ texts

TEST(LoudnessTexts, TheExitLineAsDocumented)
{
    LoudnessReading r = quiet_reading();
    r.integrated = -23.0;
    r.range = 5.2;
    r.momentary_max_integrated = -18.3;
    r.short_term_max = -20.1;
    r.true_peak_max[0] = (float)std::pow(10.0, -1.4 / 20);
    r.true_peak_max[1] = 0.5f;
    r.seconds_integrated = 200.4;
    const char *ports[] = {"A", "B"};
    EXPECT_EQ(lu_exit_line(r, ports, 2),
              "Loudness of 'A' 'B': integrated -23.0 LUFS, range 5.2 LU, max momentary -18.3, max "
              "short-term -20.1 LUFS, true peak -1.4 dBTP, 3 min 20 s");
    LoudnessReading none = quiet_reading();
    none.channels = 1;
    EXPECT_EQ(lu_exit_line(none, ports, 1),
              "Loudness of 'A': integrated none LUFS, range none LU, max momentary none, max "
              "short-term none LUFS, true peak none dBTP, 0 min 0 s");
}

TEST(LoudnessTexts, TheFeedObjectWithEveryFieldInItsOrder)
{
    LoudnessReading r = quiet_reading();
    r.momentary = -23.004;
    r.momentary_max = -22.5;
    r.short_term = -INFINITY;
    r.short_term_max = -20.0;
    r.integrated = NAN;
    r.range = 0.0;
    r.true_peak[0] = 1.0f;
    r.true_peak[1] = 0.0f;
    r.true_peak_max[0] = 0.5f;
    r.true_peak_max[1] = NAN;
    r.integrating = false;
    const char *ports[] = {"a:1", "b\"2"};
    EXPECT_EQ(lu_feed_object(r, ports, 2, "2.0", 3, false),
              "{\"ports\": [\"a:1\", \"b\\\"2\"], \"layout\": \"2.0\", \"momentary\": -23.00, "
              "\"momentary_max\": -22.50, \"short_term\": null, \"short_term_max\": -20.00, "
              "\"integrated\": null, \"range\": 0.00, \"true_peak\": [0.00, null], "
              "\"true_peak_max\": [-6.02, null], \"integrating\": false, \"overs\": 3, "
              "\"valid\": false}");
}

TEST(LoudnessTexts, LoudnessInLuFromTheTargetOrInLufs)
{
    struct Case {
        double value, target;
        bool lufs;
        const char *text;
    };
    for (const Case &c : {Case{-23.0, -23.0, false, "0.0"}, Case{-22.96, -23.0, false, "0.0"},
                          Case{-20.0, -23.0, false, "+3.0"}, Case{-24.05, -23.0, false, "-1.1"},
                          Case{-24.0, -23.0, true, "-24.0"}, Case{0.04, -23.0, true, "0.0"},
                          Case{-INFINITY, -23.0, false, "-inf"}, Case{NAN, -16.0, true, "--.-"},
                          Case{-14.0, -16.0, false, "+2.0"}}) {
        char text[32];
        lu_loudness_text(text, sizeof text, c.value, c.target, c.lufs);
        EXPECT_STREQ(text, c.text) << c.value << " " << c.target << " " << c.lufs;
    }
}

// ---------------------------------------------------------------- options

CommandLine parse(std::vector<std::string> words)
{
    static const char *const kinds[] = {"vu", "ppm", "dpm", "jf", "sco", "lu", nullptr};
    words.insert(words.begin(), "tellvane");
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return parse_command_line((int)words.size(), argv.data(), kinds);
}

TEST(LoudnessOptions, DefaultsAndValues)
{
    CommandLine line = parse({"-t", "lu", "x"});
    ASSERT_EQ(line.action, COMMAND_RUN);
    EXPECT_EQ(line.settings.layout.word, "2.0");
    EXPECT_EQ(line.settings.layout.width, 2);
    EXPECT_EQ(line.settings.loudness_scale, 9);
    EXPECT_EQ(line.settings.target, -23.0);
    EXPECT_FALSE(line.settings.lufs);
    EXPECT_FALSE(line.settings.integrate_paused);
    EXPECT_NEAR(20 * std::log10(line.settings.over_level), -1.0, 1e-5) << "-1 dBTP for lu";
    EXPECT_EQ(parse({"-t", "dpm", "x"}).settings.over_level, 1.0f) << "0 dBFS for the others";

    line = parse({"-t", "lu", "--layout", "5.1", "--scale", "18", "--target", "-16.5", "--lufs",
                  "--integrate", "paused", "--over", "-2", "x"});
    ASSERT_EQ(line.action, COMMAND_RUN) << line.error;
    EXPECT_EQ(line.settings.layout.width, 6);
    EXPECT_EQ(line.settings.loudness_scale, 18);
    EXPECT_EQ(line.settings.target, -16.5);
    EXPECT_TRUE(line.settings.lufs);
    EXPECT_TRUE(line.settings.integrate_paused);
    EXPECT_NEAR(20 * std::log10(line.settings.over_level), -2.0, 1e-5);
}

TEST(LoudnessOptions, BadValuesSayWhatIsWrong)
{
    struct Case {
        std::vector<std::string> words;
        const char *says;
    };
    for (const Case &c : {Case{{"--layout", "4.0"}, "Unknown layout: "},
                          Case{{"--scale", "12"}, "Unknown scale: 12 (9 or 18)\n"},
                          Case{{"--target", "loud"}, "Option --target needs a level in dB, not 'loud'\n"},
                          Case{{"--integrate", "later"}, "Unknown integration: later (running or paused)\n"}}) {
        std::vector<std::string> words = {"-t", "lu"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        words.push_back("x");
        CommandLine line = parse(words);
        EXPECT_NE(line.action, COMMAND_RUN) << c.words[0];
        EXPECT_EQ(line.error.rfind(c.says, 0), 0u) << line.error;
    }
}

}  // namespace

namespace {

TEST(LoudnessOptions, PortsThatMakeNoWholeProgrammesEndTheRunAtOnce)
{
    struct Case {
        std::vector<std::string> words;
        const char *says;
    };
    for (const Case &c : {Case{{"a", "b", "c"}, "Layout 2.0 takes 2 ports a programme: 3 ports make no whole programmes\n"},
                          Case{{"--layout", "5.1", "a", "b", "c", "d", "e", "f", "g"},
                               "Layout 5.1 takes 6 ports a programme: 7 ports make no whole programmes\n"}}) {
        std::vector<std::string> argv = {harness::binary(), "-t", "lu", "--no-window"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        harness::Options options = harness::program_options();
        options.env = {"JACK_DEFAULT_SERVER=none-here", "JACK_NO_START_SERVER=1"};
        harness::Child child = harness::run(argv, options);
        EXPECT_EQ(child.status, 1);
        EXPECT_EQ(harness::err(child), c.says);
        EXPECT_EQ(harness::out(child), "");
    }
}

}  // namespace

namespace {

// ------------------------------------------------------------ audio thread

// The period work on arrays, the pass between periods as the run has it:
// it copies every port through, measures with the filters of the server's
// rate, and on a change of rate measures nothing until the pass has
// designed new ones, which the next period takes.
// One stereo programme at 48 kHz without a window, its period work fed
// 1024 frames at a time.
class Period : public testing::Test {
protected:
    std::unique_ptr<Audio> audio = std::make_unique<Audio>();
    Settings settings;
    Readings readings = {};
    KindContext context{settings, audio->cells, nullptr, readings};
    std::unique_ptr<LuState> state = std::make_unique<LuState>();
    std::vector<float> left = std::vector<float>(1024), right = std::vector<float>(1024);
    std::vector<float> out_left = std::vector<float>(1024), out_right = std::vector<float>(1024);

    void SetUp() override
    {
        reset_audio(*audio);
        audio->num_ports = 2;
        audio->cells.sample_rate.store(48000);
        stereo_programme(settings, "a", "b");
        lu_start(*state, context);
    }
    // A sine of `amplitude` on both ports (opposite phase) for `periods`;
    // what comes out is what went in.
    void play(float amplitude, int periods)
    {
        for (size_t j = 0; j < left.size(); j++) {
            left[j] = amplitude * (float)std::sin(0.13 * (double)j);
            right[j] = -left[j];
        }
        const float *in[2] = {left.data(), right.data()};
        float *out[2] = {out_left.data(), out_right.data()};
        for (int k = 0; k < periods; k++) {
            std::fill(out_left.begin(), out_left.end(), 9.0f);
            lu_period(*audio, in, out, 2, 1024);
            EXPECT_EQ(out_left, left);
            EXPECT_EQ(out_right, right);
        }
    }
};

TEST_F(Period, CopiesThroughAndFollowsARateChangeByWayOfThePass)
{
    auto partial_frames = [&] {
        std::vector<uint32_t> frames;
        LoudnessPartial p;
        while (take_partial(audio->cells.partials, p))
            frames.push_back(p.frames);
        return frames;
    };
    play(0.1f, 3);
    EXPECT_EQ(partial_frames(), std::vector<uint32_t>(6, 480u)) << "3 x 1024 frames: six partials of 10 ms";

    audio->cells.sample_rate.store(96000);
    play(0.1f, 1);
    EXPECT_TRUE(partial_frames().empty()) << "nothing measured with the filters of another rate";
    lu_read_pass(*state, context);  // designs for 96 kHz
    play(0.1f, 2);
    EXPECT_EQ(partial_frames(), std::vector<uint32_t>(2, 960u));
    EXPECT_EQ(audio->cells.running_rate.load(), 96000u);
}

// The number after "name": in a feed object (the first of an array).
double member(const std::string &object, const char *name)
{
    size_t at = object.find(std::string("\"") + name + "\": ");
    if (at == std::string::npos)
        return NAN;
    const char *value = object.c_str() + at + strlen(name) + 4;
    if (*value == '[')
        value++;
    return strncmp(value, "null", 4) == 0 ? NAN : strtod(value, nullptr);
}

// With --print-every a line tells an interval of many passes: its highest
// M and true peaks are those since the line before, not the last pass's.
TEST_F(Period, TheFeedsMaximaCoverEveryPassSinceTheLineBefore)
{
    const double loud_peak = 20 * std::log10(0.5), quiet_peak = 20 * std::log10(0.05);
    auto pass = [&](float amplitude) {
        play(amplitude, 47);  // a second
        lu_read_pass(*state, context);
        return readings.meter_object[0];
    };
    std::string loud = pass(0.5f);
    EXPECT_NEAR(member(loud, "true_peak"), loud_peak, 0.1);
    // A second of quiet, no line since the loud second: the loud one's
    // maxima are still told.
    pass(0.05f);
    std::string still = pass(0.05f);
    EXPECT_EQ(member(still, "momentary_max"), member(loud, "momentary_max"));
    EXPECT_NEAR(member(still, "true_peak"), loud_peak, 0.1);
    EXPECT_LT(member(still, "momentary"), member(loud, "momentary") - 15);
    // A line was told: the next covers its own pass only.
    readings.lines_told++;
    std::string after = pass(0.05f);
    EXPECT_NEAR(member(after, "momentary_max"), member(after, "momentary"), 0.5);
    EXPECT_NEAR(member(after, "true_peak"), quiet_peak, 0.1);
}

}  // namespace
