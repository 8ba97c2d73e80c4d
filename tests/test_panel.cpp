// SPDX-License-Identifier: GPL-2.0-or-later
// The panel on SDL's offscreen video driver and under a real X server: grid
// arithmetic, tiling, face placement, the caption; where images are looked
// for, and what becomes of damaged or unusual artwork.
#include "dpm.h"
#include "harness.h"
#include "jf.h"
#include "lu.h"
#include "kind.h"
#include "panel.h"
#include "ppm.h"
#include "scope.h"
#include "settings.h"
#include "vu.h"

#include <SDL/SDL_image.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

Uint32 pixel(SDL_Surface *s, int x, int y)
{
    Uint8 r, g, b;
    SDL_GetRGB(((Uint32 *)((Uint8 *)s->pixels + y * s->pitch))[x], s->format, &r, &g, &b);
    return (Uint32)r << 16 | g << 8 | b;
}

Uint32 tile_pixel(SDL_Surface *tile, int x, int y)
{
    Uint32 value = 0;
    SDL_LockSurface(tile);
    Uint8 *p = (Uint8 *)tile->pixels + y * tile->pitch + x * tile->format->BytesPerPixel;
    memcpy(&value, p, tile->format->BytesPerPixel);
    SDL_UnlockSurface(tile);
    Uint8 r, g, b, a;
    SDL_GetRGBA(value, tile->format, &r, &g, &b, &a);
    return (Uint32)r << 16 | g << 8 | b;
}

SDL_Surface *plain_face(int width, int height)
{
    SDL_Surface *face = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, 0xff0000, 0xff00,
                                             0xff, 0);
    SDL_FillRect(face, nullptr, SDL_MapRGB(face->format, 1, 2, 3));
    return face;
}

// Composes `panel` again, the background of an earlier composition freed.
bool compose_again(::Panel &panel, int columns, int meters)
{
    SDL_FreeSurface(panel.background);
    panel.background = nullptr;
    return compose_panel(panel, columns, meters);
}

// The fixture's name is the suite's; the program's panel is ::Panel.
class Panel : public ::testing::Test {
protected:
    ::Panel panel;
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
        // An odd size, so that the window is no multiple of the tile.
        panel.face = plain_face(37, 23);
    }
    void TearDown() override
    {
        SDL_FreeSurface(panel.background);
        SDL_FreeSurface(panel.face);
        SDL_Quit();
    }
};

TEST_F(Panel, GridOfFacesOverTiledBackground)
{
    // The offscreen driver knows no screen size before its first window
    // (afterwards it gives that window's): without -c, one row.
    struct Case {
        int meters, columns;
        int grid_columns, grid_rows;
    } cases[] = {
        {7, COLUMNS_NOT_GIVEN, 7, 1},
        {5, 2, 2, 3}, {5, 32, 5, 1}, {6, 3, 3, 2}, {3, 0, 1, 3}, {3, -4, 1, 3}, {1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.meters << " meters, -c " << c.columns);
        ASSERT_TRUE(compose_again(panel, c.columns, c.meters));
        SDL_Surface *screen = panel.screen;
        SDL_Surface *background_image = panel.background;
        // Each cell: the face, and the label strip under it.
        const int cell_h = 23 + LABEL_STRIP_H;
        EXPECT_EQ(screen->w, 37 * c.grid_columns);
        EXPECT_EQ(screen->h, cell_h * c.grid_rows);
        EXPECT_EQ(screen->format->BitsPerPixel, 32);
        EXPECT_EQ(panel.changed.window.w, screen->w);
        EXPECT_EQ(panel.changed.window.h, screen->h);
        for (int i = 0; i < c.meters; i++) {
            EXPECT_EQ(panel.face_rect[i].x, 37 * (i % c.grid_columns));
            EXPECT_EQ(panel.face_rect[i].y, cell_h * (i / c.grid_columns));
            EXPECT_EQ(panel.face_rect[i].w, 37);
            EXPECT_EQ(panel.face_rect[i].h, 23);
            EXPECT_EQ(panel.label_rect[i].x, panel.face_rect[i].x);
            EXPECT_EQ(panel.label_rect[i].y, panel.face_rect[i].y + 23);
            EXPECT_EQ(panel.label_rect[i].w, 37);
            EXPECT_EQ(panel.label_rect[i].h, LABEL_STRIP_H);
        }
        // Every face shows itself, and the rest of the window (the strips
        // until the first pass draws them, the cells past the last meter)
        // the tiled steel, laid from the top-left corner and cut at the edges.
        for (int cell = 0; cell < c.grid_columns * c.grid_rows; cell++) {
            int x0 = 37 * (cell % c.grid_columns), y0 = cell_h * (cell / c.grid_columns);
            for (int y = y0; y < y0 + cell_h; y += 5)
                for (int x = x0; x < x0 + 37; x += 9) {
                    Uint32 want = cell < c.meters && y < y0 + 23
                                      ? 0x010203
                                      : tile_pixel(background_image, x % background_image->w,
                                                   y % background_image->h);
                    ASSERT_EQ(pixel(screen, x, y), want) << x << "," << y;
                }
        }
    }
}

TEST_F(Panel, CaptionIsKindAndClientName)
{
    Settings settings;
    settings.client_name = "tellvane-42";
    settings.num_meters = 1;
    ASSERT_TRUE(compose_panel(panel, 1, settings.num_meters));
    set_caption(dpm_row.word, settings.client_name.c_str());
    char *title = nullptr, *icon = nullptr;
    SDL_WM_GetCaption(&title, &icon);
    EXPECT_STREQ(title, "dpm tellvane-42");
    EXPECT_STREQ(icon, "tellvane-42");
}

// Without -c the grid wraps at the screen's width; a -c that is given is
// obeyed even when the window is then wider than the screen.
TEST(PanelOnScreen, ColumnsNotGivenFitTheScreenWidth)
{
    harness::XServer x = harness::start_x(1000, 700);
    ASSERT_FALSE(x.display.empty());
    struct Case {
        int face_w, meters, columns;
        int grid_columns, grid_rows;
    } cases[] = {
        {37, 32, COLUMNS_NOT_GIVEN, 27, 2},
        {37, 32, 32, 32, 1},
        {300, 5, COLUMNS_NOT_GIVEN, 3, 2},
        {300, 5, 4, 4, 2},
        {100, 10, COLUMNS_NOT_GIVEN, 10, 1},
        {1200, 2, COLUMNS_NOT_GIVEN, 1, 2},
        {PPM_MIN_W + 28, 32, COLUMNS_NOT_GIVEN, 5, 7},
    };
    setenv("SDL_VIDEODRIVER", "x11", 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.meters << " faces " << c.face_w << " wide, -c "
                                        << c.columns);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ::Panel panel;
        panel.face = plain_face(c.face_w, 20);
        ASSERT_TRUE(compose_panel(panel, c.columns, c.meters));
        EXPECT_EQ(panel.screen->w, c.face_w * c.grid_columns);
        EXPECT_EQ(panel.screen->h, (20 + LABEL_STRIP_H) * c.grid_rows);
        EXPECT_EQ(panel.face_rect[c.meters - 1].x, c.face_w * ((c.meters - 1) % c.grid_columns));
        SDL_FreeSurface(panel.background);
        SDL_FreeSurface(panel.face);
        SDL_Quit();
    }
    harness::stop_x(x);
}

// Where the artwork is looked for, by where the executable lies.
// The grid for a screen: the zoom the screen asks for where the whole grid
// fits, a smaller one where it does not, and zoom 1 with the rows that do
// not fit counted where even it cannot hold them.
TEST(PanelLayout, FitsTheScreenAtTheLargestZoomThatHoldsIt)
{
    struct Case {
        const char *what;
        int face_w, face_h, meters, columns;
        float asked, screen_zoom;
        int screen_w, screen_h;
        PanelLayout want;
    } cases[] = {
        {"32 dpm on 640x480", 60, 242, 32, COLUMNS_NOT_GIVEN, 0, 1, 640, 480, {1, 10, 4, 3}},
        {"4 scopes on 640x480", 284, 280, 4, COLUMNS_NOT_GIVEN, 0, 1, 640, 480, {1, 2, 2, 1}},
        {"2 ppm on 4K", 178, 152, 2, COLUMNS_NOT_GIVEN, 0, 2, 3840, 2160, {2, 2, 1, 0}},
        {"32 dpm on 4K", 60, 242, 32, COLUMNS_NOT_GIVEN, 0, 2, 3840, 2160, {2, 32, 1, 0}},
        {"32 vu on 4K", 216, 180, 32, COLUMNS_NOT_GIVEN, 0, 2, 3840, 2160, {2, 8, 4, 0}},
        {"32 vu on 1920x1080", 216, 180, 32, COLUMNS_NOT_GIVEN, 0, 1, 1920, 1080, {1, 8, 4, 0}},
        // The screen asks for 2, but only 1.5 holds the rows.
        {"32 scopes on 4K", 284, 280, 32, COLUMNS_NOT_GIVEN, 0, 2, 3840, 2160, {1.5, 9, 4, 0}},
        // Columns given: the zoom shrinks until the width holds them too.
        {"-c 8 vu on 4K", 216, 180, 16, 8, 0, 4, 3840, 2160, {2, 8, 2, 0}},
        {"-c 32 ppm on 4K", 178, 152, 32, 32, 0, 2, 3840, 2160, {1, 32, 1, 0}},
        // A zoom asked for stays; the rows it cannot hold are counted.
        {"--zoom 4 ppm on 1920x1080", 178, 152, 8, COLUMNS_NOT_GIVEN, 4, 1, 1920, 1080,
         {4, 2, 4, 3}},
        {"--zoom 1.5 on 4K", 178, 152, 2, COLUMNS_NOT_GIVEN, 1.5, 2, 3840, 2160, {1.5, 2, 1, 0}},
        // Two rows of 304 and a strip of 22 at zoom 2: 652 is more than 640.
        {"-c 2 ppm on 3840x640", 178, 152, 4, 2, 0, 2, 3840, 640, {1.5, 2, 2, 0}},
        {"unknown screen", 178, 152, 5, COLUMNS_NOT_GIVEN, 0, 1, 0, 0, {1, 5, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PanelLayout got = plan_panel(c.face_w, c.face_h, c.meters, c.columns, c.asked,
                                     c.screen_zoom, c.screen_w, c.screen_h);
        EXPECT_EQ(got.zoom, c.want.zoom);
        EXPECT_EQ(got.columns, c.want.columns);
        EXPECT_EQ(got.rows, c.want.rows);
        EXPECT_EQ(got.rows_off, c.want.rows_off);
    }
}

TEST(PanelLayout, ScreenZoomFromXftDpiOrTheScreensSize)
{
    struct Case {
        double xft_dpi;
        int pixels, mm;
        float want;
    } cases[] = {
        {0, 3840, 597, 2},    // 27 inches, 4K
        {0, 1920, 531, 1},    // 24 inches, 1080p
        {0, 2560, 597, 1},    // 27 inches, 1440p
        {0, 3840, 698, 1.5},  // 32 inches, 4K
        {0, 5120, 597, 2},    // 27 inches, 5K
        {0, 3840, 975, 1},    // 4K at Xvfb's 100 dots per inch
        {192, 3840, 975, 2},  // Xft.dpi holds over the size
        {144, 1920, 531, 1.5},
        {120, 3840, 597, 1},
        {96, 3840, 597, 1},
        {288, 0, 0, 3},
        {0, 0, 0, 1},
        {0, 1920, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zoom_for_screen(c.xft_dpi, c.pixels, c.mm), c.want)
            << c.xft_dpi << " dpi, " << c.pixels << " pixels over " << c.mm << " mm";
}

TEST(PanelLayout, ResizeSnapsToTheLargestStepThatFits)
{
    ::Panel panel;
    panel.face_w1 = 178;
    panel.face_h1 = 152;
    panel.columns = 2;
    panel.rows = 1;
    struct Case {
        int w, h;
        float want;
    } cases[] = {
        // The heights hold the row's label strip, zoomed with its faces.
        {356, 163, 1},   {712, 326, 2},  {711, 325, 2},  // a pixel short a face still fits
        {709, 323, 1.5}, {800, 700, 2},  {534, 244, 1.5}, {1068, 489, 3},
        {712, 315, 1.5}, {712, 200, 1},  {5000, 5000, 4}, {100, 100, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zoom_for_size(panel, c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(ImageDirs, FollowTheExecutable)
{
    std::string relative = TELLVANE_RELATIVE_DATA_DIR;
    struct Case {
        std::string exe;
        std::vector<std::string> dirs;
    } cases[] = {
        // A prefix anywhere, moved or not: its own share/tellvane first.
        {"/opt/tv/bin/tellvane",
         {fs::path("/opt/tv/bin/" + relative).lexically_normal().string(), data_dir, "../graphics"}},
        // The build tree: the source tree's artwork.
        {harness::build_dir() + "/tellvane",
         {harness::source_dir() + "/graphics", data_dir, "../graphics"}},
        // Below the build tree is not in it.
        {harness::build_dir() + "/stage/bin/tellvane",
         {fs::path(harness::build_dir() + "/stage/bin/" + relative).lexically_normal().string(),
          data_dir, "../graphics"}},
        // Where /proc does not say.
        {"", {data_dir, "../graphics"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exe);
        EXPECT_EQ(image_dirs_for(c.exe), c.dirs);
    }
    // Installed where it was configured for: that directory once.
    std::string tail = "/share/tellvane", data = data_dir;
    if (relative == "../share/tellvane" && data.size() > tail.size() &&
        data.compare(data.size() - tail.size(), tail.size(), tail) == 0) {
        std::string exe = data.substr(0, data.size() - tail.size()) + "/bin/tellvane";
        EXPECT_EQ(image_dirs_for(exe), (std::vector<std::string>{data_dir, "../graphics"}));
    }
}

// A gray image of the given size, all one shade.
harness::Png gray(int width, int height)
{
    harness::Png png;
    png.width = width;
    png.height = height;
    png.pixels.assign((size_t)width * height, 90);
    return png;
}

// The limit that a kind's row gives the face or overlay `file`; null when
// no kind names it.
const FaceLimit *limit_of(const char *file)
{
    for (const KindRow *row : {&vu_row, &ppm_row, &dpm_row, &jf_row, &sco_row, &lu_row}) {
        const FaceFiles &f = row->faces;
        if (strcmp(f.face, file) == 0 || (f.work && strcmp(f.work, file) == 0))
            return &f.limit;
    }
    return nullptr;
}

// `text` as a death test's pattern that matches it literally.
std::string quoted(const std::string &text)
{
    std::string pattern;
    for (char c : text) {
        if (strchr(".^$|()[]{}*+?\\", c))
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Every test writes its images in a directory of its own: `first` is
// searched before `second`, and ../graphics is a place it controls too,
// through a working directory of its own.
class Images : public ::testing::Test {
protected:
    fs::path work, first, second, old_cwd;
    std::vector<std::string> dirs;
    void SetUp() override
    {
        static int count;
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
        work = fs::path(harness::temp_dir()) / ("images-" + std::to_string(count++));
        first = work / "first";
        second = work / "second";
        for (const fs::path &dir : {first, second, work / "graphics", work / "src"})
            fs::create_directories(dir);
        dirs = {first.string(), second.string()};
        old_cwd = fs::current_path();
        fs::current_path(work / "src");
    }
    void TearDown() override
    {
        fs::current_path(old_cwd);
        fs::remove_all(work);
        SDL_Quit();
    }
};

TEST_F(Images, FirstPlaceThatHasTheFile)
{
    harness::write_file(second / "probe.png", harness::encode_png(gray(5, 5)));
    EXPECT_EQ(load_image_from(dirs, "probe.png")->w, 5);
    harness::write_file(first / "probe.png", harness::encode_png(gray(3, 3)));
    EXPECT_EQ(load_image_from(dirs, "probe.png")->w, 3);
}

TEST_F(Images, MissingImageNamesTheFileAndEveryPlace)
{
    std::string expected = "Can't find image 'no-such\\.png'\nLooked in " + quoted(first.string()) +
                           " and " + quoted(second.string()) + "\n";
    EXPECT_EXIT(
        {
            if (!load_image_from(dirs, "no-such.png"))
                exit(1);
        },
        testing::ExitedWithCode(1), expected);
    dirs.push_back("../graphics");
    expected = "Looked in " + quoted(first.string()) + ", " + quoted(second.string()) +
               " and \\.\\./graphics\n";
    EXPECT_EXIT(
        {
            if (!load_image_from(dirs, "no-such.png"))
                exit(1);
        },
        testing::ExitedWithCode(1), expected);
}

// A file that is there but is no usable face is refused with its path and
// the reason, even when a later place has a good copy.
TEST_F(Images, DamagedOrMisfitArtworkIsRefusedByName)
{
    std::vector<uint8_t> good = harness::encode_png(gray(PPM_MIN_W, PPM_MIN_H));
    std::string path = quoted((first / "ppm-frame-small.png").string());
    std::string misfit = "Image '" + path + "' is ";
    std::string limits = " pixels: this face must be 150x139 to 2048x2048\n";
    struct Case {
        std::string what;
        std::vector<uint8_t> bytes;
        std::string message;  // a regular expression
    } cases[] = {
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
         "Can't read image '" + path + "': Error reading the PNG file\\.\n"},
        {"empty", {}, "Can't read image '" + path + "': .+\n"},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "Can't read image '" + path + "': .+\n"},
        {"narrow", harness::encode_png(gray(PPM_MIN_W - 1, PPM_MIN_H)), misfit + "149x139" + limits},
        {"low", harness::encode_png(gray(PPM_MIN_W, PPM_MIN_H - 1)), misfit + "150x138" + limits},
        {"huge", harness::encode_png(gray(FACE_MAX_SIZE + 1, PPM_MIN_H)), misfit + "2049x139" + limits},
        {"tall", harness::encode_png(gray(PPM_MIN_W, FACE_MAX_SIZE + 1)), misfit + "150x2049" + limits},
    };
    const FaceLimit *ppm_limit = limit_of("ppm-frame-small.png");
    ASSERT_NE(ppm_limit, nullptr);
    harness::write_file(second / "ppm-frame-small.png", good);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        harness::write_file(first / "ppm-frame-small.png", c.bytes);
        EXPECT_EXIT(
            {
                if (!load_image_from(dirs, "ppm-frame-small.png", ppm_limit))
                    exit(1);
            },
            testing::ExitedWithCode(1), c.message);
    }
    // The limits, and a file that is no face, pass.
    for (auto [w, h] : {std::pair{PPM_MIN_W, PPM_MIN_H}, std::pair{FACE_MAX_SIZE, FACE_MAX_SIZE}}) {
        harness::write_file(first / "ppm-frame-small.png", harness::encode_png(gray(w, h)));
        EXPECT_EQ(load_image_from(dirs, "ppm-frame-small.png", ppm_limit)->w, w);
    }
    harness::write_file(first / "brushed-steel.png", harness::encode_png(gray(1, 1)));
    EXPECT_EQ(load_image_from(dirs, "brushed-steel.png")->w, 1);
}

// Every minimum is that of the kind the face belongs to.
TEST_F(Images, EachFaceHasItsKindsMinimum)
{
    struct Case {
        const char *file;
        int min_w, min_h;
    } cases[] = {
        {"vu-frame-small.png", VU_MIN_W, VU_MIN_H},
        {"ppm-frame-small.png", PPM_MIN_W, PPM_MIN_H},
        {"iec268-scale.png", DPM_MIN_W, DPM_MIN_H},
        {"jf-frame.png", JF_MIN_W, JF_MIN_H},
        {"jf-frame-overlay.png", JF_MIN_W, JF_MIN_H},
        {"scope-frame.png", SCOPE_MIN_W, SCOPE_MIN_H},
        {"scope-frame-overlay.png", SCOPE_MIN_W, SCOPE_MIN_H},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const FaceLimit *limit = limit_of(c.file);
        ASSERT_NE(limit, nullptr);
        harness::write_file(first / c.file, harness::encode_png(gray(c.min_w, c.min_h)));
        EXPECT_EQ(load_image_from(dirs, c.file, limit)->h, c.min_h);
        for (auto [w, h] : {std::pair{c.min_w - 1, c.min_h}, std::pair{c.min_w, c.min_h - 1}}) {
            harness::write_file(first / c.file, harness::encode_png(gray(w, h)));
            EXPECT_EXIT(
                {
                    if (!load_image_from(dirs, c.file, limit))
                        exit(1);
                },
                testing::ExitedWithCode(1),
                "is " + std::to_string(w) + "x" + std::to_string(h) + " pixels");
        }
    }
}

// SDL 1.2's alpha blend of an opaque pixel may round a channel by one level.
bool within_a_level(Uint32 got, Uint32 want)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs((int)(got >> shift & 0xff) - (int)(want >> shift & 0xff)) > 1)
            return false;
    return true;
}

// Blitted onto red, a 2x1 image of an opaque shade and a transparent pixel
// shows the shade and the red, whatever the PNG's colour type; so does the
// 32-bit copy that the needle faces get.
TEST_F(Images, TransparencyOfEveryColourTypeBlitsRight)
{
    const uint8_t v = 200;
    struct Case {
        const char *what;
        harness::Png png;
        bool opaque;  // the second pixel
    } cases[] = {
        {"gray with a transparent shade", {2, 1, 0, {v, 0}, {}, {0, 0}}, false},
        {"gray and alpha", {2, 1, 4, {v, 255, 7, 0}, {}, {}}, false},
        {"palette with a transparent entry", {2, 1, 3, {0, 1}, {v, v, v, 7, 7, 7}, {255, 0}}, false},
        {"rgb with a transparent colour", {2, 1, 2, {v, v, v, 0, 0, 0}, {}, {0, 0, 0, 0, 0, 0}},
         false},
        {"rgba", {2, 1, 6, {v, v, v, 255, 7, 7, 7, 0}, {}, {}}, false},
        {"opaque gray", {2, 1, 0, {v, v}, {}, {}}, true},
        {"opaque rgb", {2, 1, 2, {v, v, v, v, v, v}, {}, {}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        harness::write_file(work / "graphics" / "probe.png", harness::encode_png(c.png));
        bool opaque = c.opaque;
        for (bool needle : {false, true}) {
            SCOPED_TRACE(needle ? "load_image_32" : "load_image");
            SDL_Surface *image = needle ? load_image_32("probe.png") : load_image("probe.png");
            if (needle) {
                EXPECT_EQ(image->format->BitsPerPixel, 32);
            }
            SDL_Surface *red = SDL_CreateRGBSurface(SDL_SWSURFACE, 2, 1, 32, 0xff0000, 0xff00, 0xff, 0);
            SDL_FillRect(red, nullptr, 0xff0000);
            SDL_BlitSurface(image, nullptr, red, nullptr);
            EXPECT_PRED2(within_a_level, pixel(red, 0, 0), 0xc8c8c8u);
            EXPECT_PRED2(within_a_level, pixel(red, 1, 0), opaque ? 0xc8c8c8u : 0xff0000u);
            SDL_FreeSurface(red);
            SDL_FreeSurface(image);
        }
    }
}

TEST_F(Images, NeedleFaceOfAnotherDepthBecomes32Bits)
{
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, 4, 2, 24, 0xff0000, 0xff00, 0xff, 0);
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 10, 200, 30));
    // SDL 1.2 writes only BMP; the image loader reads either, by content.
    SDL_SaveBMP(s, (work / "graphics" / "probe-24.png").c_str());
    SDL_FreeSurface(s);
    SDL_Surface *image = load_image_32("probe-24.png");
    ASSERT_EQ(image->format->BitsPerPixel, 32);
    Uint8 r, g, b, a;
    SDL_GetRGBA(((Uint32 *)image->pixels)[5], image->format, &r, &g, &b, &a);
    EXPECT_EQ((int)r << 16 | g << 8 | b, 10 << 16 | 200 << 8 | 30);
    EXPECT_EQ(a, 255);
}

}  // namespace
