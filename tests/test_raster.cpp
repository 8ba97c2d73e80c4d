// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the raster primitives on offscreen 32-bit surfaces: the pixels of
// lines and needles (including the order in which overlapping pixels are
// written), clipping at every edge, and the surface lock.
//
// The surfaces lie inside a larger buffer, so a write past any edge would
// land in a guard band that the tests check stays untouched.
//
// SDL 1.2 fails SDL_LockSurface only inside a hardware video driver: a
// software surface with a non-zero offset always locks, and one flagged as
// a hardware surface needs an initialised driver whose lock (dummy, X11)
// succeeds as well. So this binary puts its own SDL_LockSurface and
// SDL_UnlockSurface in front of the library's: they count the calls and
// forward to the library, or fail on request.
#include "raster.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <ostream>
#include <string>
#include <vector>

static int lock_calls, unlock_calls;
static bool lock_fails;

extern "C" int SDL_LockSurface(SDL_Surface *surface)
{
    static auto real = (int (*)(SDL_Surface *))dlsym(RTLD_NEXT, "SDL_LockSurface");
    lock_calls++;
    if (lock_fails)
        return -1;
    return real(surface);
}

extern "C" void SDL_UnlockSurface(SDL_Surface *surface)
{
    static auto real = (void (*)(SDL_Surface *))dlsym(RTLD_NEXT, "SDL_UnlockSurface");
    unlock_calls++;
    real(surface);
}

namespace {

constexpr int W = 7, H = 8, GUARD = 3;
constexpr int STRIDE = W + 2 * GUARD;  // buffer words per row
constexpr Uint32 BACKGROUND = 0x00101010, COLOUR = 0x00c0c0c0, SIDE = 0x00606000,
                 GUARD_WORD = 0xdeadbeef;

// A W x H surface in the middle of a buffer with GUARD words on every side.
struct guarded_surface {
    std::vector<Uint32> buffer = std::vector<Uint32>(STRIDE * (H + 2 * GUARD), GUARD_WORD);
    SDL_Surface *surface;

    guarded_surface()
    {
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                at(x, y) = BACKGROUND;
        surface = SDL_CreateRGBSurfaceFrom(&at(0, 0), W, H, 32, STRIDE * 4, 0xff0000, 0xff00,
                                           0xff, 0);
    }
    ~guarded_surface() { SDL_FreeSurface(surface); }
    Uint32 &at(int x, int y) { return buffer[(y + GUARD) * STRIDE + x + GUARD]; }

    // The surface as rows of '.', '#' (colour) and 's' (side colour).
    std::vector<std::string> picture()
    {
        std::vector<std::string> rows;
        for (int y = 0; y < H; y++) {
            std::string row;
            for (int x = 0; x < W; x++) {
                Uint32 p = at(x, y);
                row += p == BACKGROUND ? '.' : p == COLOUR ? '#' : p == SIDE ? 's' : '?';
            }
            rows.push_back(row);
        }
        return rows;
    }

    int guard_words_changed()
    {
        int changed = 0;
        for (int y = -GUARD; y < H + GUARD; y++)
            for (int x = -GUARD; x < W + GUARD; x++)
                if ((x < 0 || y < 0 || x >= W || y >= H) && at(x, y) != GUARD_WORD)
                    changed++;
        return changed;
    }
};

enum shape { PIXEL, LINE, NEEDLE };

struct raster_case {
    const char *name;
    shape kind;
    int x1, y1, x2, y2;
    std::vector<std::string> picture;
};

const std::vector<std::string> EMPTY = {".......", ".......", ".......", ".......",
                                        ".......", ".......", ".......", "......."};

// Pictures of the surface after one call, W x H, drawn by hand from the walk.
const raster_case raster_cases[] = {
    {"line_x_major", LINE, 0, 0, 3, 1,
     {"##.....", "..##...", ".......", ".......", ".......", ".......", ".......", "......."}},
    {"line_x_major_reversed", LINE, 3, 1, 0, 0,
     {"##.....", "..##...", ".......", ".......", ".......", ".......", ".......", "......."}},
    {"line_y_major", LINE, 0, 0, 1, 3,
     {"#......", "#......", ".#.....", ".#.....", ".......", ".......", ".......", "......."}},
    {"line_leftward_down", LINE, 5, 5, 2, 6,
     {".......", ".......", ".......", ".......", ".......", "....##.", "..##...", "......."}},
    {"line_tie_goes_to_x", LINE, 0, 0, 2, 2,
     {"#......", ".#.....", "..#....", ".......", ".......", ".......", ".......", "......."}},
    {"line_single_point", LINE, 4, 4, 4, 4,
     {".......", ".......", ".......", ".......", "....#..", ".......", ".......", "......."}},
    {"needle_vertical", NEEDLE, 0, 0, 0, 3,
     {"#s.....", "#s.....", "#s.....", "#s.....", ".......", ".......", ".......", "......."}},
    {"needle_diagonal_side_below_end", NEEDLE, 0, 0, 2, 2,
     {"#......", "s#.....", ".s#....", "..s....", ".......", ".......", ".......", "......."}},
    // Side (2,1) is written twice and side (1,1) covers colour (1,1).
    {"needle_side_covers_colour", NEEDLE, 3, 0, 0, 1,
     {"..##s..", "#ss....", ".......", ".......", ".......", ".......", ".......", "......."}},
    // Colours (1,0) and (3,1) cover the side pixels written just before.
    {"needle_colour_covers_side", NEEDLE, 0, 0, 3, 1,
     {"##.....", ".s##s..", ".......", ".......", ".......", ".......", ".......", "......."}},
    {"needle_y_major_up_left", NEEDLE, 1, 3, 0, 0,
     {"#s.....", "#s.....", "s#.....", ".#s....", ".......", ".......", ".......", "......."}},
    {"needle_single_point", NEEDLE, 2, 2, 2, 2,
     {".......", ".......", "..#....", "..s....", ".......", ".......", ".......", "......."}},
    // Clipping: the part inside is drawn, nothing lands outside.
    {"line_across_left_and_right", LINE, -3, 2, 9, 2,
     {".......", ".......", "#######", ".......", ".......", ".......", ".......", "......."}},
    {"line_across_top_and_bottom", LINE, 3, -4, 3, 11,
     {"...#...", "...#...", "...#...", "...#...", "...#...", "...#...", "...#...", "...#..."}},
    {"line_across_corners", LINE, -2, -2, 9, 9,
     {"#......", ".#.....", "..#....", "...#...", "....#..", ".....#.", "......#", "......."}},
    {"line_outside_left", LINE, -5, -5, -1, 3, EMPTY},
    {"line_outside_right", LINE, 7, 0, 12, 7, EMPTY},
    {"line_outside_below", LINE, 0, 8, 6, 10, EMPTY},
    {"needle_side_past_right_edge", NEEDLE, 6, 0, 6, 7,
     {"......#", "......#", "......#", "......#", "......#", "......#", "......#", "......#"}},
    {"needle_side_past_bottom_edge", NEEDLE, 5, 7, 5, 7,
     {".......", ".......", ".......", ".......", ".......", ".......", ".......", ".....#."}},
    {"needle_across_top", NEEDLE, 2, 2, 2, -3,
     {"..#s...", "..#s...", "..#s...", ".......", ".......", ".......", ".......", "......."}},
    {"needle_across_left", NEEDLE, -2, 4, 1, 4,
     {".......", ".......", ".......", ".......", "##s....", ".......", ".......", "......."}},
    {"pixel_inside_corner", PIXEL, 6, 7, 0, 0,
     {".......", ".......", ".......", ".......", ".......", ".......", ".......", "......#"}},
    {"pixel_left", PIXEL, -1, 0, 0, 0, EMPTY},
    {"pixel_right", PIXEL, 7, 0, 0, 0, EMPTY},
    {"pixel_above", PIXEL, 0, -1, 0, 0, EMPTY},
    {"pixel_below", PIXEL, 0, 8, 0, 0, EMPTY},
};

void draw(SDL_Surface *surface, const raster_case &c)
{
    switch (c.kind) {
    case PIXEL:
        put_pixel(surface, c.x1, c.y1, COLOUR);
        break;
    case LINE:
        draw_line(surface, c.x1, c.y1, c.x2, c.y2, COLOUR);
        break;
    case NEEDLE:
        draw_needle(surface, c.x1, c.y1, c.x2, c.y2, COLOUR, SIDE);
        break;
    }
}

void PrintTo(const raster_case &c, std::ostream *os) { *os << c.name; }

class RasterPictures : public testing::TestWithParam<raster_case> {};

TEST_P(RasterPictures, SetsExactlyThesePixelsAndNothingOutside)
{
    const raster_case &c = GetParam();
    guarded_surface target;
    lock_calls = unlock_calls = 0;
    draw(target.surface, c);
    EXPECT_EQ(target.picture(), c.picture);
    EXPECT_EQ(target.guard_words_changed(), 0);
    // A surface that needs no lock is never locked.
    EXPECT_EQ(lock_calls, 0);
    EXPECT_EQ(unlock_calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RasterPictures, testing::ValuesIn(raster_cases),
                         [](const testing::TestParamInfo<raster_case> &info) {
                             return std::string(info.param.name);
                         });

// A software surface with a non-zero offset must be locked, and its lock
// moves `pixels` by the offset: one row here, so a line drawn under the lock
// lands one buffer row lower than its coordinates.
struct offset_surface {
    std::vector<Uint32> buffer = std::vector<Uint32>(W * (H + 1), BACKGROUND);
    SDL_Surface *surface;

    offset_surface()
    {
        surface = SDL_CreateRGBSurfaceFrom(buffer.data(), W, H, 32, W * 4, 0xff0000, 0xff00,
                                           0xff, 0);
        surface->offset = W * 4;
    }
    ~offset_surface() { SDL_FreeSurface(surface); }
    Uint32 at_buffer(int x, int row) const { return buffer[row * W + x]; }
};

class RasterLock : public testing::Test {
protected:
    void SetUp() override
    {
        lock_calls = unlock_calls = 0;
        lock_fails = false;
    }
    void TearDown() override { lock_fails = false; }
};

TEST_F(RasterLock, LineDrawsUnderOneLockAndUnlocks)
{
    offset_surface target;
    ASSERT_TRUE(SDL_MUSTLOCK(target.surface));
    void *pixels = target.surface->pixels;
    draw_line(target.surface, 0, 0, 6, 0, COLOUR);
    EXPECT_EQ(lock_calls, 1);
    EXPECT_EQ(unlock_calls, 1);
    EXPECT_EQ(target.surface->locked, 0);
    EXPECT_EQ(target.surface->pixels, pixels);
    for (int x = 0; x < W; x++) {
        EXPECT_EQ(target.at_buffer(x, 0), BACKGROUND) << x;
        EXPECT_EQ(target.at_buffer(x, 1), COLOUR) << x;
    }
}

TEST_F(RasterLock, NeedleDrawsUnderOneLockAndUnlocks)
{
    offset_surface target;
    draw_needle(target.surface, 0, 0, 0, 6, COLOUR, SIDE);
    EXPECT_EQ(lock_calls, 1);
    EXPECT_EQ(unlock_calls, 1);
    EXPECT_EQ(target.surface->locked, 0);
    for (int y = 0; y < 7; y++) {
        EXPECT_EQ(target.at_buffer(0, y + 1), COLOUR) << y;
        EXPECT_EQ(target.at_buffer(1, y + 1), SIDE) << y;
    }
}

TEST_F(RasterLock, FailedLockChangesNoPixel)
{
    offset_surface target;
    lock_fails = true;
    std::vector<Uint32> before = target.buffer;
    draw_line(target.surface, 0, 0, 6, 7, COLOUR);
    draw_needle(target.surface, 0, 0, 6, 7, COLOUR, SIDE);
    EXPECT_EQ(target.buffer, before);
    EXPECT_EQ(lock_calls, 2);
    EXPECT_EQ(unlock_calls, 0);
    EXPECT_EQ(target.surface->locked, 0);
}

TEST_F(RasterLock, PutPixelNeverLocks)
{
    offset_surface target;
    put_pixel(target.surface, 2, 0, COLOUR);
    EXPECT_EQ(lock_calls, 0);
    EXPECT_EQ(target.at_buffer(2, 0), COLOUR);
}

// --------------------------------------------------- the window's format

// Artwork as the image loader gives it, readied for passes over a window of
// 32 bits: converted where its blits are plain copies, left as it is where
// they blend or skip a key, with the same colours either way.
struct format_case {
    const char *name;
    int depth;
    Uint32 rmask, gmask, bmask, amask;
    bool per_pixel_alpha, colour_key;
    bool converted;  // to the window's format
};

const format_case format_cases[] = {
    {"rgb_24_bits", 24, 0xff, 0xff00, 0xff0000, 0, false, false, true},
    {"rgba_alpha_off", 32, 0xff, 0xff00, 0xff0000, 0xff000000, false, false, true},
    {"rgba_blending", 32, 0xff, 0xff00, 0xff0000, 0xff000000, true, false, false},
    {"colour_key", 24, 0xff, 0xff00, 0xff0000, 0, false, true, false},
    {"window_format", 32, 0xff0000, 0xff00, 0xff, 0, false, false, false},
};

void PrintTo(const format_case &c, std::ostream *os) { *os << c.name; }

class WindowFormat : public testing::TestWithParam<format_case> {
protected:
    SDL_Surface *window = nullptr;
    void SetUp() override
    {
        window = SDL_CreateRGBSurface(SDL_SWSURFACE, 16, 8, 32, 0xff0000, 0xff00, 0xff, 0);
    }
    void TearDown() override { SDL_FreeSurface(window); }
};

TEST_P(WindowFormat, ConvertsOnlyWhatCopiesPlainlyAndKeepsEveryColour)
{
    const format_case &c = GetParam();
    SDL_Surface *image = SDL_CreateRGBSurface(SDL_SWSURFACE, 16, 8, c.depth, c.rmask, c.gmask,
                                              c.bmask, c.amask);
    std::vector<Uint32> colours;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++) {
            Uint8 r = (Uint8)(x * 16 + y), g = (Uint8)(255 - x * 9), b = (Uint8)(y * 31);
            Uint32 value = c.amask ? SDL_MapRGBA(image->format, r, g, b, 255)
                                   : SDL_MapRGB(image->format, r, g, b);
            memcpy((Uint8 *)image->pixels + y * image->pitch + x * image->format->BytesPerPixel,
                   &value, image->format->BytesPerPixel);
            colours.push_back((Uint32)r << 16 | g << 8 | b);
        }
    SDL_SetAlpha(image, c.per_pixel_alpha ? SDL_SRCALPHA : 0, SDL_ALPHA_OPAQUE);
    if (c.colour_key)
        SDL_SetColorKey(image, SDL_SRCCOLORKEY, SDL_MapRGB(image->format, 1, 2, 3));
    SDL_Surface *before = image;
    image = to_window_format(image, window);
    EXPECT_EQ(image != before, c.converted);
    EXPECT_EQ(copies_plainly(image, window), !c.per_pixel_alpha && !c.colour_key);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++) {
            Uint32 value = 0;
            memcpy(&value, (Uint8 *)image->pixels + y * image->pitch + x * image->format->BytesPerPixel,
                   image->format->BytesPerPixel);
            Uint8 r, g, b;
            SDL_GetRGB(value, image->format, &r, &g, &b);
            ASSERT_EQ((Uint32)r << 16 | g << 8 | b, colours[y * 16 + x]) << x << ", " << y;
        }
    SDL_FreeSurface(image);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowFormat, testing::ValuesIn(format_cases),
                         [](const testing::TestParamInfo<format_case> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
