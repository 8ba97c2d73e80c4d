// SPDX-License-Identifier: GPL-2.0-or-later
// The committed artwork against what the displays rely on: faces large
// enough for their areas, needle faces writable as opaque 32-bit pixels,
// overlays that restore exactly the face's own picture of the area.

#include "dpm.h"
#include "jf.h"
#include "needle.h"
#include "lu.h"
#include "ppm.h"
#include "scope.h"
#include "vu.h"
#include "zoom.h"

#include <SDL/SDL_image.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <tuple>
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

// Every face is drawn at every zoom step.
const Face zoomed_faces[] = {vu, ppm, dpm, jf, scope, lu, lu_other};
// Needles are written into a copy of these faces as 32-bit words.
const Face needle_faces[] = {vu, ppm};

struct Overlaid {
    Face face;
    const char *overlay;  // the clean picture of the area, copied over it every pass
};
void PrintTo(const Overlaid &o, std::ostream *os) { *os << o.overlay; }

const Overlaid overlaid_faces[] = {{jf, "jf-frame-overlay.png"}, {scope, "scope-frame-overlay.png"}};

// The file of a face drawn at `zoom`.
std::string at_zoom(const char *name, float zoom)
{
    char file[256];
    zoomed_file_name(file, sizeof file, name, zoom);
    return file;
}

struct Image {
    SDL_Surface *surface;
    explicit Image(const std::string &name)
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

// Every face is drawn at every zoom step.
template <class T>
std::string kind_name(const testing::TestParamInfo<std::tuple<T, float>> &info)
{
    const T &param = std::get<0>(info.param);
    std::string zoom = at_zoom("", std::get<1>(info.param));
    for (char &c : zoom)
        c = c == '@' ? '_' : c == '.' ? '_' : c;
    if constexpr (std::is_same_v<T, Face>)
        return param.kind + zoom;
    else
        return param.face.kind + zoom;
}
const auto zooms = testing::ValuesIn(ZOOM_STEPS);

class FaceSize : public testing::TestWithParam<std::tuple<Face, float>> {};

// At zoom 1 at least the minimum; at every other zoom the zoom-1 face's
// size zoomed, as the grid is planned.
TEST_P(FaceSize, IsAtLeastTheMinimumAndTheZoom1SizeZoomed)
{
    const auto &[f, zoom] = GetParam();
    Image face(at_zoom(f.file, zoom)), one(f.file);
    ASSERT_NE(face.surface, nullptr) << IMG_GetError();
    ASSERT_NE(one.surface, nullptr) << IMG_GetError();
    EXPECT_GE(face.surface->w, zoomed(f.min_w, zoom));
    EXPECT_GE(face.surface->h, zoomed(f.min_h, zoom));
    EXPECT_EQ(face.surface->w, zoomed(one.surface->w, zoom));
    EXPECT_EQ(face.surface->h, zoomed(one.surface->h, zoom));
}

INSTANTIATE_TEST_SUITE_P(Artwork, FaceSize, testing::Combine(testing::ValuesIn(zoomed_faces), zooms),
                         kind_name<Face>);

class NeedleFace : public testing::TestWithParam<std::tuple<Face, float>> {};

TEST_P(NeedleFace, Is32BitsAndOpaqueInTheNeedleArea)
{
    const auto &[f, zoom] = GetParam();
    Image face(at_zoom(f.file, zoom));
    ASSERT_NE(face.surface, nullptr) << IMG_GetError();
    ASSERT_EQ(face.surface->format->BitsPerPixel, 32);
    SDL_Rect area = zoomed_rect(f.area, zoom);
    int translucent = 0;
    for (int y = area.y; y < area.y + area.h; ++y)
        for (int x = area.x; x < area.x + area.w; ++x)
            translucent += (face.rgba(x, y) & 0xFF) != 0xFF;
    EXPECT_EQ(translucent, 0);
}

INSTANTIATE_TEST_SUITE_P(Artwork, NeedleFace,
                         testing::Combine(testing::ValuesIn(needle_faces), zooms), kind_name<Face>);

class Overlay : public testing::TestWithParam<std::tuple<Overlaid, float>> {};

TEST_P(Overlay, HoldsTheFacesPictureOfTheArea)
{
    const auto &[o, zoom] = GetParam();
    const Face &f = o.face;
    Image face(at_zoom(f.file, zoom)), overlay(at_zoom(o.overlay, zoom));
    ASSERT_NE(face.surface, nullptr) << IMG_GetError();
    ASSERT_NE(overlay.surface, nullptr) << IMG_GetError();
    SDL_Rect area = zoomed_rect(f.area, zoom);
    EXPECT_GE(overlay.surface->w, zoomed(f.min_w, zoom));
    EXPECT_GE(overlay.surface->h, zoomed(f.min_h, zoom));
    ASSERT_GE(overlay.surface->w, area.x + area.w);
    ASSERT_GE(overlay.surface->h, area.y + area.h);
    int differing = 0;
    for (int y = area.y; y < area.y + area.h; ++y)
        for (int x = area.x; x < area.x + area.w; ++x)
            differing += face.rgba(x, y) != overlay.rgba(x, y);
    EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(Artwork, Overlay,
                         testing::Combine(testing::ValuesIn(overlaid_faces), zooms),
                         kind_name<Overlaid>);

// The marks at every zoom stand where the zoomed displays put a reading:
// the ppm's ticks 1 to 7 under the zoomed needle's middle (white, and dark
// 1 dB to either side), the dpm's ticks on the row that the zoomed bar's
// top takes for their level (and the row above them not a tick's).
class Marks : public testing::TestWithParam<float> {};

int brightness(const Image &image, int x, int y)
{
    Uint32 p = image.rgba(x, y);
    return (int)((p >> 24) + (p >> 16 & 0xff) + (p >> 8 & 0xff)) / 3;
}

TEST_P(Marks, PpmTicksStandUnderTheZoomedNeedle)
{
    const float zoom = GetParam();
    Image face(at_zoom("ppm-frame-small.png", zoom));
    ASSERT_NE(face.surface, nullptr);
    NeedleGeometry g = zoomed_needle(
        {{0, 0, 0, 0}, PPM_PIVOT_X, PPM_PIVOT_Y, PPM_INNER_RADIUS, PPM_OUTER_RADIUS}, zoom);
    auto at = [&](double db_level) {
        float angle = ppm_angle((float)std::pow(10.0, db_level / 20));
        // The needle's middle: between its colour and its side band.
        double r = 73 * zoom;
        return brightness(face, (int)(g.pivot_x + g.stroke + r * std::sin(angle)),
                          (int)(g.pivot_y + 0.5 - r * std::cos(angle)));
    };
    for (int mark = 1; mark <= 7; mark++) {
        double level = (mark - 4) * 4.0;
        SCOPED_TRACE("mark " + std::to_string(mark));
        EXPECT_GT(at(level), 200);
        EXPECT_LT(at(level - 1), 80);
        EXPECT_LT(at(level + 1), 80);
    }
}

TEST_P(Marks, DpmTicksStandOnTheZoomedBarsTop)
{
    const float zoom = GetParam();
    Image face(at_zoom("iec268-scale.png", zoom));
    ASSERT_NE(face.surface, nullptr);
    // The long ticks beside the slot, right of the coloured rail.
    const int tick_x = zoomed(DPM_BAR_X + DPM_BAR_W + 2 + 2 + 3, zoom);
    for (int db : {-5, -10, -15, -20, -25, -30, -40, -50}) {
        SCOPED_TRACE(std::to_string(db) + " dB");
        int row = dpm_bar_top(iec_scale((float)db));
        EXPECT_GT(brightness(face, tick_x, zoomed(row, zoom)), 150);
        EXPECT_LT(brightness(face, tick_x, zoomed(row, zoom) - 1), 150);
    }
}

// A test's name for its zoom: x, x_1_5x, x_2x ...
std::string zoom_name(const testing::TestParamInfo<float> &info)
{
    std::string zoom = at_zoom("x", info.param);
    for (char &c : zoom)
        c = c == '@' || c == '.' ? '_' : c;
    return zoom;
}

INSTANTIATE_TEST_SUITE_P(Artwork, Marks, zooms, zoom_name);

// The loudness strip takes its scale column (left of the bar) and its
// units (right of the numbers) from the second face where asked: between
// them the two are the same, bar, numbers and lamps, at every zoom.
class LoudnessFaces : public testing::TestWithParam<float> {};

TEST_P(LoudnessFaces, DifferOnlyInScaleAndUnits)
{
    const float zoom = GetParam();
    Image first(at_zoom(lu.file, zoom)), second(at_zoom(lu_other.file, zoom));
    ASSERT_NE(first.surface, nullptr) << IMG_GetError();
    ASSERT_NE(second.surface, nullptr) << IMG_GetError();
    ASSERT_EQ(first.surface->w, second.surface->w);
    ASSERT_EQ(first.surface->h, second.surface->h);
    auto z = [zoom](int v) { return zoomed(v, zoom); };
    int differing = 0, scale = 0, units = 0;
    for (int y = 0; y < first.surface->h; ++y)
        for (int x = 0; x < first.surface->w; ++x) {
            bool same = first.rgba(x, y) == second.rgba(x, y);
            if (x >= z(LU_BAR_X - 1) && x < z(LU_UNIT_X) && (y < z(LU_BAR_Y + 20) || x < z(LU_W - 14)))
                differing += !same;
            scale += x < z(LU_BAR_X - 2) && !same;
            units += x >= z(LU_UNIT_X) && y >= z(LU_NUMBERS_Y) && !same;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(scale, 100 * zoom * zoom);
    EXPECT_GT(units, 20 * zoom * zoom);
}

INSTANTIATE_TEST_SUITE_P(Artwork, LoudnessFaces, zooms, zoom_name);

TEST(Artwork, BackgroundTileLoads)
{
    Image tile("brushed-steel.png");
    ASSERT_NE(tile.surface, nullptr) << IMG_GetError();
    EXPECT_GT(tile.surface->w, 0);
    EXPECT_GT(tile.surface->h, 0);
}

}  // namespace
