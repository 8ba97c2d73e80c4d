// SPDX-License-Identifier: GPL-2.0-or-later
// The committed artwork against what the displays rely on: faces large
// enough for their areas, needle faces writable as opaque 32-bit pixels,
// overlays that restore exactly the face's own picture of the area.

#include "dpm.h"
#include "jf.h"
#include "lu.h"
#include "ppm.h"
#include "scope.h"
#include "vu.h"

#include <SDL/SDL_image.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <type_traits>

namespace {

struct Face {
    const char *kind;
    const char *file;
    int min_w, min_h;
    SDL_Rect area;  // what the display redraws, in face coordinates
};

const Face vu = {"vu", "vu-frame-small.png", VU_MIN_W, VU_MIN_H, {VU_AREA_X, VU_AREA_Y, VU_AREA_W, VU_AREA_H}};
const Face ppm = {"ppm", "ppm-frame-small.png", PPM_MIN_W, PPM_MIN_H,
                  {PPM_AREA_X, PPM_AREA_Y, PPM_AREA_W, PPM_AREA_H}};
const Face dpm = {"dpm", "iec268-scale.png", DPM_MIN_W, DPM_MIN_H, {DPM_BAR_X, DPM_BAR_Y, DPM_BAR_W, DPM_BAR_H}};
const Face jf = {"jf", "jf-frame.png", JF_MIN_W, JF_MIN_H, {JF_AREA_X, JF_AREA_Y, JF_AREA_W, JF_AREA_H}};
const Face scope = {"sco", "scope-frame.png", SCOPE_MIN_W, SCOPE_MIN_H,
                    {SCOPE_AREA_X, SCOPE_AREA_Y, SCOPE_AREA_W, SCOPE_AREA_H}};

void PrintTo(const Face &f, std::ostream *os) { *os << f.file; }

const Face lu = {"lu", "loudness-strip.png", LU_MIN_W, LU_MIN_H, {LU_BAR_X, LU_BAR_Y, LU_BAR_W, LU_BAR_H}};
const Face lu_other = {"lu_18_lufs", "loudness-strip-18-lufs.png", LU_MIN_W, LU_MIN_H,
                       {LU_BAR_X, LU_BAR_Y, LU_BAR_W, LU_BAR_H}};

const Face all_faces[] = {vu, ppm, dpm, jf, scope, lu, lu_other};
// Needles are written into a copy of these faces as 32-bit words.
const Face needle_faces[] = {vu, ppm};

struct Overlaid {
    Face face;
    const char *overlay;  // the clean picture of the area, copied over it every pass
};
void PrintTo(const Overlaid &o, std::ostream *os) { *os << o.overlay; }

const Overlaid overlaid_faces[] = {{jf, "jf-frame-overlay.png"}, {scope, "scope-frame-overlay.png"}};

struct Image {
    SDL_Surface *surface;
    explicit Image(const char *name)
        : surface(IMG_Load((std::string(TELLVANE_SOURCE_DIR "/graphics/") + name).c_str()))
    {
    }
    ~Image()
    {
        if (surface)
            SDL_FreeSurface(surface);
    }
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;

    // Red, green, blue and alpha of one pixel, whatever the depth.
    Uint32 rgba(int x, int y) const
    {
        const Uint8 *p = (const Uint8 *)surface->pixels + y * surface->pitch + x * surface->format->BytesPerPixel;
        Uint32 value = 0;
        switch (surface->format->BytesPerPixel) {
        case 1: value = *p; break;
        case 2: value = *(const Uint16 *)p; break;
        case 3: value = SDL_BYTEORDER == SDL_LIL_ENDIAN ? p[0] | p[1] << 8 | p[2] << 16 : p[2] | p[1] << 8 | p[0] << 16; break;
        default: value = *(const Uint32 *)p; break;
        }
        Uint8 r, g, b, a;
        SDL_GetRGBA(value, surface->format, &r, &g, &b, &a);
        return (Uint32)r << 24 | g << 16 | b << 8 | a;
    }
};

template <class T>
std::string kind_name(const testing::TestParamInfo<T> &info)
{
    if constexpr (std::is_same_v<T, Face>)
        return info.param.kind;
    else
        return info.param.face.kind;
}

class FaceSize : public testing::TestWithParam<Face> {};

TEST_P(FaceSize, IsAtLeastTheMinimum)
{
    const Face &f = GetParam();
    Image face(f.file);
    ASSERT_NE(face.surface, nullptr) << IMG_GetError();
    EXPECT_GE(face.surface->w, f.min_w);
    EXPECT_GE(face.surface->h, f.min_h);
}

INSTANTIATE_TEST_SUITE_P(Artwork, FaceSize, testing::ValuesIn(all_faces), kind_name<Face>);

class NeedleFace : public testing::TestWithParam<Face> {};

TEST_P(NeedleFace, Is32BitsAndOpaqueInTheNeedleArea)
{
    const Face &f = GetParam();
    Image face(f.file);
    ASSERT_NE(face.surface, nullptr) << IMG_GetError();
    ASSERT_EQ(face.surface->format->BitsPerPixel, 32);
    int translucent = 0;
    for (int y = f.area.y; y < f.area.y + f.area.h; ++y)
        for (int x = f.area.x; x < f.area.x + f.area.w; ++x)
            translucent += (face.rgba(x, y) & 0xFF) != 0xFF;
    EXPECT_EQ(translucent, 0);
}

INSTANTIATE_TEST_SUITE_P(Artwork, NeedleFace, testing::ValuesIn(needle_faces), kind_name<Face>);

class Overlay : public testing::TestWithParam<Overlaid> {};

TEST_P(Overlay, HoldsTheFacesPictureOfTheArea)
{
    const Face &f = GetParam().face;
    Image face(f.file), overlay(GetParam().overlay);
    ASSERT_NE(face.surface, nullptr) << IMG_GetError();
    ASSERT_NE(overlay.surface, nullptr) << IMG_GetError();
    EXPECT_GE(overlay.surface->w, f.min_w);
    EXPECT_GE(overlay.surface->h, f.min_h);
    ASSERT_GE(overlay.surface->w, f.area.x + f.area.w);
    ASSERT_GE(overlay.surface->h, f.area.y + f.area.h);
    int differing = 0;
    for (int y = f.area.y; y < f.area.y + f.area.h; ++y)
        for (int x = f.area.x; x < f.area.x + f.area.w; ++x)
            differing += face.rgba(x, y) != overlay.rgba(x, y);
    EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(Artwork, Overlay, testing::ValuesIn(overlaid_faces), kind_name<Overlaid>);

// The loudness strip takes its scale column (left of the bar) and its
// units (right of the numbers) from the second face where asked: between
// them the two are the same, bar, numbers and lamps.
TEST(Artwork, LoudnessFacesDifferOnlyInScaleAndUnits)
{
    Image first(lu.file), second(lu_other.file);
    ASSERT_NE(first.surface, nullptr) << IMG_GetError();
    ASSERT_NE(second.surface, nullptr) << IMG_GetError();
    ASSERT_EQ(first.surface->w, second.surface->w);
    ASSERT_EQ(first.surface->h, second.surface->h);
    int differing = 0, scale = 0, units = 0;
    for (int y = 0; y < first.surface->h; ++y)
        for (int x = 0; x < first.surface->w; ++x) {
            bool same = first.rgba(x, y) == second.rgba(x, y);
            if (x >= LU_BAR_X - 1 && x < LU_UNIT_X && (y < LU_BAR_Y + 20 || x < LU_W - 14))
                differing += !same;
            scale += x < LU_BAR_X - 2 && !same;
            units += x >= LU_UNIT_X && y >= LU_NUMBERS_Y && !same;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(scale, 100);
    EXPECT_GT(units, 20);
}

TEST(Artwork, BackgroundTileLoads)
{
    Image tile("brushed-steel.png");
    ASSERT_NE(tile.surface, nullptr) << IMG_GetError();
    EXPECT_GT(tile.surface->w, 0);
    EXPECT_GT(tile.surface->h, 0);
}

}  // namespace
