// SPDX-License-Identifier: GPL-2.0-or-later
// The label strips and the hold marks: the label font's cut (whole
// characters, an ellipsis, UTF-8 never split), then the program's window
// read back pixel by pixel under Xvfb: names that fit and do not, UTF-8
// and PipeWire-style names with spaces, a waiting port, the held button
// (HOLD, MUTED, the frame) and the feed's paused lines, and the window
// growing for a pattern's later match.
#include "harness.h"
#include "labels.h"
#include "offscreen.h"
#include "raster.h"

#include <SDL/SDL_image.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include <string>
#include <vector>

using harness::Graph;

namespace {

// ------------------------------------------------------------ the font

TEST(LabelText, CutsAfterAWholeCharacterWithAnEllipsis)
{
    const std::string ellipsis = "\xe2\x80\xa6";
    struct Case {
        std::string text;
        int width;
        std::string shown;
    } cases[] = {
        {"playback_1", 59, "playback_1"},              // 10 characters: 59 pixels
        {"playback_1", 58, "playback" + ellipsis},      // one short: 8 and the ellipsis
        {"capture 1 FL", 54, "capture " + ellipsis},
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 17, "\xc3\xa9\xc3\xa9\xc3\xa9"},  // three é: three glyphs
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 17, "\xc3\xa9\xc3\xa9" + ellipsis},
        {"a\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb5z", 23, "a\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb5z"},
        {"a\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb5zz", 23, "a\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb5" + ellipsis},
        {"abc", 4, ""},                                 // no room even for the ellipsis
        {"", 10, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
        std::string shown = fit_label(c.text.c_str(), c.width);
        EXPECT_EQ(shown, c.shown);
        EXPECT_LE(label_text_width(shown.c_str()), c.width);
    }
}

TEST(LabelText, OneGlyphPerCharacterAndOneForEachBadByte)
{
    struct Case {
        std::string text;
        std::vector<uint32_t> code_points;
    } cases[] = {
        {"a:b", {'a', ':', 'b'}},
        {"\xc3\xa9t\xc3\xa9", {0xe9, 't', 0xe9}},
        {"\xe2\x80\xa6", {0x2026}},
        {"\xf0\x9f\x8e\xb5", {0x1f3b5}},
        {"\xc3", {0xfffd}},                     // cut short at the end
        {"\xc3x", {0xfffd, 'x'}},               // cut short before a letter
        {"\xc0\xaf", {0xfffd, 0xfffd}},         // overlong
        {"\xed\xa0\x80", {0xfffd, 0xfffd, 0xfffd}},  // a surrogate
        {"\x80", {0xfffd}},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> got;
        for (const char *p = c.text.c_str(); *p;)
            got.push_back(next_code_point(&p));
        EXPECT_EQ(got, c.code_points) << c.text;
        EXPECT_EQ(label_text_width(c.text.c_str()), (int)c.code_points.size() * LABEL_ADVANCE - 1);
    }
    // Every printable ASCII character has a glyph of its own; others share the box.
    const unsigned char *box = label_glyph(0x1f3b5);
    for (uint32_t c = 0x21; c < 0x7f; c++)
        EXPECT_NE(memcmp(label_glyph(c), box, LABEL_GLYPH_H), 0) << (char)c;
    EXPECT_EQ(label_glyph(0x4e2d), box);
    // The accented letters of Latin-1: the letter, and its mark above it,
    // in a small letter's empty top rows or in the row above a capital.
    unsigned char rows[LABEL_GLYPH_H + 1];
    EXPECT_EQ(label_glyph(0xe9), label_glyph('e'));
    EXPECT_EQ(label_glyph_rows(0xe9, rows), 0);
    EXPECT_EQ(memcmp(rows + 3, label_glyph('e') + 2, LABEL_GLYPH_H - 2), 0);
    EXPECT_TRUE(rows[1] || rows[2]) << "the acute";
    EXPECT_EQ(label_glyph_rows(0xdc, rows), 1) << "U with diaeresis: a mark above it";
    EXPECT_EQ(memcmp(rows + 1, label_glyph('U'), LABEL_GLYPH_H), 0);
    EXPECT_NE(rows[0], 0);
    EXPECT_EQ(label_glyph(0xc6), box) << "no letter for AE";
}

TEST(LabelText, ShortNamesAndWhatAStripSays)
{
    EXPECT_EQ(short_port_name("system:playback_1"), "playback_1");
    EXPECT_EQ(short_port_name("Built-in Audio Analog Stereo:playback_FL"), "playback_FL");
    EXPECT_EQ(short_port_name("a:b:c"), "b:c");
    EXPECT_EQ(short_port_name("nocolon"), "nocolon");
    int look = -1;
    MeterLabel label = {"in_1", LABEL_OK, true};
    EXPECT_EQ(label_text(label, false, 100, &look), "in_1");
    EXPECT_EQ(label_text(label, true, 100, &look), "HOLD MUTED");
    EXPECT_EQ(label_text(label, true, 54, &look), "MUTED") << "the word that matters more";
    label.mutes = false;
    EXPECT_EQ(label_text(label, true, 54, &look), "HOLD");
    label.state = LABEL_WAITING;
    EXPECT_EQ(label_text(label, false, 100, &look), "WAIT in_1");
    label.state = LABEL_GONE;
    EXPECT_EQ(label_text(label, false, 100, &look), "GONE in_1");
}

// ------------------------------------------------------------ the strip

// What the strips and frames of `meters` faces of w x h at zoom 1, drawn at
// `zoom`, `columns` to a row, look like with these labels: drawn by the
// module itself on an offscreen window of the same layout. The program's
// window must show the same pixels: the right text, cut where it must be,
// in the right place.
struct Expected {
    SDL_Surface *screen = nullptr, *face = nullptr;
    ::Panel panel;
    LabelsShown shown;
};
Expected expected(int w, int h, int columns, const std::vector<MeterLabel> &labels, bool held,
                  float zoom = 1.0f)
{
    Expected e;
    int meters = (int)labels.size();
    int rows = (meters - 1) / columns + 1;
    int face_w = zoomed(w, zoom), face_h = zoomed(h, zoom);
    int cell_h = face_h + zoomed(LABEL_STRIP_H, zoom);
    e.screen = make_surface(face_w * columns, cell_h * rows, 0);
    e.face = make_surface(face_w, face_h, 0);
    e.panel.zoom = zoom;
    e.panel.face_w1 = w;
    e.panel.face_h1 = h;
    e.panel.screen = e.screen;
    e.panel.face = e.face;
    e.panel.meters = meters;
    e.panel.changed.window = {0, 0, (Uint16)e.screen->w, (Uint16)e.screen->h};
    for (int i = 0; i < meters; i++) {
        e.panel.face_rect[i] = {(Sint16)(face_w * (i % columns)), (Sint16)(cell_h * (i / columns)),
                                (Uint16)face_w, (Uint16)face_h};
        e.panel.label_rect[i] = {e.panel.face_rect[i].x,
                                 (Sint16)(e.panel.face_rect[i].y + face_h), (Uint16)face_w,
                                 (Uint16)zoomed(LABEL_STRIP_H, zoom)};
    }
    reset_labels(e.shown);
    show_labels(e.shown, e.panel, labels.data(), meters, held);
    return e;
}

int face_size(const char *file, int *h)
{
    SDL_Surface *s = IMG_Load((harness::source_dir() + "/graphics/" + file).c_str());
    int w = s ? s->w : 0;
    *h = s ? s->h : 0;
    if (s)
        SDL_FreeSurface(s);
    return w;
}

// The box of the pixels in `rect` that are not the colour of its top-left
// corner (a strip's text on its plate).
SDL_Rect ink_box(SDL_Surface *s, const SDL_Rect &rect)
{
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    Uint32 plate = pixel(s, rect.x, rect.y);
    for (int y = rect.y; y < rect.y + rect.h; y++)
        for (int x = rect.x; x < rect.x + rect.w; x++)
            if (pixel(s, x, y) != plate) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return {0, 0, 0, 0};
    return {(Sint16)left, (Sint16)top, (Uint16)(right - left + 1), (Uint16)(bottom - top + 1)};
}

// At each zoom the strip lies under its zoomed face, zoomed(LABEL_STRIP_H)
// high; the text is cut after the same characters as at zoom 1 and stays
// inside the zoomed insets, each pixel of the font a block (at 2 the strip
// is zoom 1's doubled, the text twice as high and as wide); the hold
// frame is zoomed(HOLD_FRAME_W) wide on every side.
TEST(LabelStrip, FollowsTheZoom)
{
    int ppm_h = 0, ppm_w = face_size("ppm-frame-small.png", &ppm_h);
    int dpm_h = 0, dpm_w = face_size("iec268-scale.png", &dpm_h);
    ASSERT_GT(ppm_w, 0);
    ASSERT_GT(dpm_w, 0);
    const std::vector<MeterLabel> dpm_pair = {{"capture 1 FL", LABEL_OK, false},
                                              {"in_1", LABEL_OK, true}};
    const std::vector<MeterLabel> ppm_pair = {
        {"\xc3\x89lan_playback_front_left_channel", LABEL_GONE, false},
        {"sortie_\xc3\xa9t\xc3\xa9_front_right_channel", LABEL_WAITING, false}};
    struct Case {
        const char *what;
        int w, h;
        std::vector<MeterLabel> labels;
        bool held;
        bool cut[2];  // ended with an ellipsis
    } cases[] = {
        {"dpm pair", dpm_w, dpm_h, dpm_pair, false, {true, false}},
        {"ppm pair, long names", ppm_w, ppm_h, ppm_pair, false, {true, true}},
        {"dpm pair held", dpm_w, dpm_h, dpm_pair, true, {false, false}},
        {"ppm pair held", ppm_w, ppm_h, ppm_pair, true, {false, false}},
    };
    const float zooms[] = {1.0f, 1.5f, 2.0f};
    for (const Case &c : cases) {
        Expected at[3];
        for (int k = 0; k < 3; k++)
            at[k] = expected(c.w, c.h, 2, c.labels, c.held, zooms[k]);
        for (int k = 0; k < 3; k++) {
            const float zoom = zooms[k];
            const Expected &e = at[k];
            for (int i = 0; i < 2; i++) {
                SCOPED_TRACE(testing::Message() << c.what << " at " << zoom << ", meter " << i);
                const SDL_Rect &face = e.panel.face_rect[i], &strip = e.panel.label_rect[i];
                EXPECT_EQ(strip.h, zoomed(LABEL_STRIP_H, zoom));
                EXPECT_EQ(e.shown.text[i], at[0].shown.text[i]) << "the same characters";
                EXPECT_EQ(e.shown.text[i].find("\xe2\x80\xa6") != std::string::npos, c.cut[i])
                    << e.shown.text[i];
                SDL_Rect ink = ink_box(e.screen, strip), ink1 = ink_box(at[0].screen, at[0].panel.label_rect[i]);
                ASSERT_GT(ink.w, 0);
                EXPECT_GE(ink.x, strip.x + zoomed(LABEL_TEXT_INSET, zoom));
                EXPECT_LE(ink.x + ink.w, strip.x + strip.w - zoomed(LABEL_TEXT_INSET, zoom));
                EXPECT_GE(ink.y, strip.y);
                EXPECT_LE(ink.y + ink.h, strip.y + strip.h);
                EXPECT_NEAR(ink.h, ink1.h * zoom, 1.0) << "the text's height";
                EXPECT_NEAR(ink.w, ink1.w * zoom, 1.0) << "the text's width";
                if (c.held) {
                    const int frame = zoomed(HOLD_FRAME_W, zoom);
                    const int mid_x = face.x + face.w / 2, mid_y = face.y + face.h / 2;
                    const int right = face.x + face.w - 1, bottom = face.y + face.h - 1;
                    const int inside[4][2] = {{face.x + frame - 1, mid_y}, {right - frame + 1, mid_y},
                                              {mid_x, face.y + frame - 1}, {mid_x, bottom - frame + 1}};
                    const int past[4][2] = {{face.x + frame, mid_y}, {right - frame, mid_y},
                                            {mid_x, face.y + frame}, {mid_x, bottom - frame}};
                    for (int side = 0; side < 4; side++) {
                        EXPECT_NE(pixel(e.screen, inside[side][0], inside[side][1]), 0u) << side;
                        EXPECT_EQ(pixel(e.screen, past[side][0], past[side][1]), 0u) << side;
                    }
                }
            }
        }
        // At 2 each pixel of zoom 1's strip is a block of 2 x 2, the text
        // where centring puts it (the same place, or a pixel to the right).
        for (int i = 0; i < 2; i++) {
            const SDL_Rect &one = at[0].panel.label_rect[i], &two = at[2].panel.label_rect[i];
            int least = INT_MAX;
            for (int shift = 0; shift <= 1; shift++) {
                int wrong = 0;
                for (int y = 0; y < two.h; y++)
                    for (int x = shift; x < two.w; x++)
                        wrong += pixel(at[2].screen, two.x + x, two.y + y) !=
                                 pixel(at[0].screen, one.x + (x - shift) / 2, one.y + y / 2);
                least = std::min(least, wrong);
            }
            EXPECT_EQ(least, 0) << c.what << ", meter " << i << ": zoom 1's strip doubled";
        }
    }
}

// ------------------------------------------------------------ the window

class Labels : public ::testing::Test {
protected:
    static inline harness::XServer x;
    static inline harness::JackServer jack;
    static inline jack_client_t *watch;
    static void SetUpTestSuite()
    {
        x = harness::start_x();
        jack = harness::start_jack(256);
        watch = harness::open_client("watch");
    }
    static void TearDownTestSuite()
    {
        jack_client_close(watch);
        harness::stop_jack(jack);
        harness::stop_x(x);
    }

    // The pixels of `rect` that differ between the window and the expected.
    static int mismatches(const harness::Pixels &window, SDL_Surface *want, const SDL_Rect &rect)
    {
        int wrong = 0;
        for (int y = rect.y; y < rect.y + rect.h; y++)
            for (int x = rect.x; x < rect.x + rect.w; x++)
                wrong += x >= window.width || y >= window.height ||
                         window.at(x, y) != (pixel(want, x, y) & 0xffffff);
        return wrong;
    }
    // Waits until every strip of the window shows what `e` shows.
    static bool strips_show(unsigned long window, const Expected &e, int meters,
                            harness::Pixels *seen)
    {
        return harness::wait_for([&] {
            *seen = harness::grab(window);
            for (int i = 0; i < meters; i++)
                if (mismatches(*seen, e.screen, e.panel.label_rect[i]))
                    return false;
            return true;
        }, 8000);
    }
    static bool linked(const std::string &from, const std::string &to)
    {
        Graph g = harness::graph(watch);
        return g.count(from) && g[from].count(to);
    }
};

TEST_F(Labels, EveryMeterNamesItsPortAndTheHeldButtonShows)
{
    harness::Player *sink = harness::start_player("sink", 0, 1);
    harness::Player *pw = harness::start_named_player("Test Source", {"capture 1 FL"}, {});
    harness::Player *utf8 =
        harness::start_named_player("M\xc3\xa9lodie", {"sortie_\xc3\xa9t\xc3\xa9"}, {});
    int h = 0, w = face_size("ppm-frame-small.png", &h);
    int dpm_h = 0, dpm_w = face_size("iec268-scale.png", &dpm_h);
    harness::Pixels seen;
    // One window at a time: without a window manager they would overlap.
    auto close = [](harness::Child &child, unsigned long window) {
        harness::close_window(window);
        if (!harness::wait_exit(child, 10000))
            harness::stop(child);
        EXPECT_EQ(child.status, 0) << harness::err(child);
    };

    // On the narrow dpm face the names are cut, and an input too is named.
    harness::Child narrow = harness::start(
        {harness::binary(), "-n", "tvnar", "-t", "dpm", "Test Source:capture 1 FL", "sink:in_1"},
        harness::program_options());
    unsigned long narrow_window = harness::find_window("dpm tvnar");
    ASSERT_NE(narrow_window, 0ul) << harness::err(narrow);
    std::vector<MeterLabel> narrow_labels = {{"capture 1 FL", LABEL_OK, false},
                                             {"in_1", LABEL_OK, true}};
    Expected narrow_shown = expected(dpm_w, dpm_h, 2, narrow_labels, false);
    EXPECT_TRUE(strips_show(narrow_window, narrow_shown, 2, &seen));
    harness::screenshot(harness::shot_path("labels-narrow"));
    EXPECT_EQ(fit_label("capture 1 FL", dpm_w - 2 * LABEL_TEXT_INSET), "capture \xe2\x80\xa6");
    close(narrow, narrow_window);

    harness::Child program = harness::start(
        {harness::binary(), "--print", "-n", "tvlab", "-c", "2", "sink:in_1",
         "Test Source:capture 1 FL", "M\xc3\xa9lodie:sortie_\xc3\xa9t\xc3\xa9", "x:waits_here"},
        harness::program_options());
    unsigned long window = harness::find_window("ppm tvlab");
    ASSERT_NE(window, 0ul) << harness::err(program);
    std::vector<MeterLabel> labels = {{"in_1", LABEL_OK, true},
                                      {"capture 1 FL", LABEL_OK, false},
                                      {"sortie_\xc3\xa9t\xc3\xa9", LABEL_OK, false},
                                      {"waits_here", LABEL_WAITING, false}};
    Expected shown = expected(w, h, 2, labels, false);
    EXPECT_TRUE(strips_show(window, shown, 4, &seen)) << "the names, and the waiting port";
    harness::screenshot(harness::shot_path("labels"));

    // Held: every face framed, HOLD, and MUTED where the path is silenced.
    harness::Pixels before = harness::grab(window);
    harness::mouse(window, 20, 20, true);
    Expected held = expected(w, h, 2, labels, true);
    EXPECT_TRUE(strips_show(window, held, 4, &seen)) << "HOLD, HOLD MUTED";
    harness::screenshot(harness::shot_path("labels-held"));
    for (int i = 0; i < 4; i++) {
        const SDL_Rect &face = held.panel.face_rect[i];
        SDL_Rect top = {face.x, face.y, face.w, HOLD_FRAME_W};
        SDL_Rect left = {face.x, face.y, HOLD_FRAME_W, face.h};
        EXPECT_EQ(mismatches(seen, held.screen, top), 0) << "frame of meter " << i;
        EXPECT_EQ(mismatches(seen, held.screen, left), 0) << "frame of meter " << i;
    }
    EXPECT_NE(seen.at(0, 0), seen.at(w, 0)) << "red where muted, amber where not";
    EXPECT_TRUE(harness::wait_for([&] {
        return harness::out(program).find("\"paused\": true") != std::string::npos;
    })) << "the feed marks the held lines";
    harness::mouse(window, 20, 20, false);
    EXPECT_TRUE(strips_show(window, shown, 4, &seen)) << "the names again";
    for (int i = 0; i < 4; i++) {
        const SDL_Rect &face = held.panel.face_rect[i];
        for (int x = face.x; x < face.x + face.w; x += 7)
            EXPECT_EQ(seen.at(x, face.y), before.at(x, face.y)) << "the face's own edge, at " << x;
    }
    std::string out = harness::out(program);
    size_t last_held = out.rfind("\"paused\": true");
    EXPECT_TRUE(harness::wait_for([&] {
        std::string now = harness::out(program);
        return now.find("\"paused\": false", last_held) != std::string::npos;
    }));

    close(program, window);

    // A pattern's later match: the window grows to hold its meter.
    harness::Child growing = harness::start(
        {harness::binary(), "-n", "tvgrow", "-c", "4", "-t", "dpm", "late:out_.*"},
        harness::program_options());
    unsigned long grow_window = harness::find_window("dpm tvgrow");
    ASSERT_NE(grow_window, 0ul) << harness::err(growing);
    Expected waiting = expected(dpm_w, dpm_h, 4, {{"late:out_.*", LABEL_WAITING, false}}, false);
    EXPECT_TRUE(strips_show(grow_window, waiting, 1, &seen)) << "a pattern is named whole";
    harness::Player *late = harness::start_player("late", 2, 0);
    EXPECT_TRUE(harness::wait_for([] { return linked("late:out_2", "tvgrow:meter_2"); }))
        << harness::err(growing);
    Expected grown = expected(dpm_w, dpm_h, 4, {{"out_1", LABEL_OK, false},
                                                {"out_2", LABEL_OK, false}}, false);
    EXPECT_TRUE(strips_show(grow_window, grown, 2, &seen));
    EXPECT_EQ(seen.width, 2 * dpm_w);
    harness::screenshot(harness::shot_path("labels-grown"));
    close(growing, grow_window);
    harness::stop_player(late);
    harness::stop_player(utf8);
    harness::stop_player(pw);
    harness::stop_player(sink);
}

// At --zoom 2 the program's strips are the module's at 2 under its zoomed
// faces: a dpm pair and a ppm pair of long names, cut as at zoom 1.
TEST_F(Labels, AtZoomTwoTheStripsAreDrawnTwiceAsLarge)
{
    harness::Player *source = harness::start_named_player(
        "Long Client", {"playback_front_left_channel", "playback_front_right_channel"}, {});
    const std::vector<MeterLabel> labels = {{"playback_front_left_channel", LABEL_OK, false},
                                            {"playback_front_right_channel", LABEL_OK, false}};
    struct Case {
        const char *kind, *face;
    } cases[] = {{"dpm", "iec268-scale.png"}, {"ppm", "ppm-frame-small.png"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        int h = 0, w = face_size(c.face, &h);
        std::string name = std::string("tvz") + c.kind;
        harness::Child program = harness::start(
            {harness::binary(), "-n", name, "-t", c.kind, "--zoom", "2",
             "Long Client:playback_front_left_channel", "Long Client:playback_front_right_channel"},
            harness::program_options());
        unsigned long window = harness::find_window(std::string(c.kind) + " " + name);
        ASSERT_NE(window, 0ul) << harness::err(program);
        Expected shown = expected(w, h, 2, labels, false, 2.0f);
        harness::Pixels seen;
        EXPECT_TRUE(strips_show(window, shown, 2, &seen));
        EXPECT_EQ(seen.height, 2 * (h + LABEL_STRIP_H)) << "the face and its strip, both zoomed";
        EXPECT_EQ(shown.shown.text[0], expected(w, h, 2, labels, false).shown.text[0]);
        harness::screenshot(harness::shot_path(std::string("labels-zoom2-") + c.kind));
        harness::close_window(window);
        if (!harness::wait_exit(program, 10000))
            harness::stop(program);
        EXPECT_EQ(program.status, 0) << harness::err(program);
    }
    harness::stop_player(source);
}

// With --tap a held button freezes the meters only: every sample reaches
// the port as before, and the strip says HOLD, not MUTED.
TEST_F(Labels, UnderTapAHeldButtonChangesNoSampleDownstream)
{
    auto tone = [](int port, uint64_t frame) { return (float)(port + 1) * 0.1f + (float)(frame % 613) * 1e-4f; };
    harness::Player *src = harness::start_player("src", 2, 0, tone);
    harness::Player *sink = harness::start_player("sink", 0, 2, {}, tone);
    sink->reference = true;  // in_2, wired past the program, tells the periods the server kept
    jack_connect(watch, "src:out_1", "sink:in_1");
    jack_connect(watch, "src:out_2", "sink:in_2");
    harness::Child program = harness::start(
        {harness::binary(), "--tap", "-n", "tvtap", "-t", "dpm", "sink:in_1"},
        harness::program_options());
    unsigned long window = harness::find_window("dpm tvtap");
    ASSERT_NE(window, 0ul) << harness::err(program);
    ASSERT_TRUE(harness::wait_for([] { return linked("src:out_1", "tvtap:meter_1"); }));
    int h = 0, w = face_size("iec268-scale.png", &h);
    harness::mouse(window, 20, 20, true);
    harness::Pixels seen;
    EXPECT_TRUE(strips_show(window, expected(w, h, 1, {{"in_1", LABEL_OK, false}}, true), 1, &seen));
    harness::Counts kept;
    for (int attempt = 0; attempt < 8; attempt++) {
        kept = harness::clean_periods(sink, 100);
        if (kept.matched == kept.periods - kept.disturbed)
            break;
    }
    EXPECT_EQ(kept.matched, kept.periods - kept.disturbed) << "every sample, while held";
    EXPECT_GE(kept.periods - kept.disturbed, 50u);
    harness::mouse(window, 20, 20, false);
    harness::close_window(window);
    if (!harness::wait_exit(program, 10000))
        harness::stop(program);
    EXPECT_EQ(program.status, 0) << harness::err(program);
    harness::stop_player(sink);
    harness::stop_player(src);
}

}  // namespace
