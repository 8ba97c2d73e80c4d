// SPDX-License-Identifier: GPL-2.0-or-later
// Draws the meter artwork: the background tile and one face per meter kind,
// written as PNG files into the directory given as the only argument.
//
// Every scale mark is placed with the displays' own geometry and mappings
// (the constants and inline functions of the meter headers), so a needle or
// bar showing a level stands on the mark for that level.

#include "dpm.h"
#include "jf.h"
#include "lamp.h"
#include "lu.h"
#include "needle.h"
#include "ppm.h"
#include "raster.h"
#include "scope.h"
#include "vu.h"
#include "zoom.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;

// Face sizes: each is a grid cell of the window, a little larger than the
// areas that the displays redraw so that a frame surrounds them.
constexpr int STEEL_SIZE = 256;
constexpr int VU_W = 216, VU_H = 180;      // symmetric about the pivot column
constexpr int PPM_W = 178, PPM_H = 152;    // likewise
constexpr int DPM_W = 60, DPM_H = 242;
constexpr int JF_W = JF_AREA_X * 2 + JF_AREA_W, JF_H = JF_AREA_Y * 2 + JF_AREA_H;
constexpr int SCOPE_W = SCOPE_AREA_X * 2 + SCOPE_AREA_W;
constexpr int SCOPE_H = SCOPE_AREA_Y * 2 + SCOPE_AREA_H;

static_assert(VU_W >= VU_MIN_W && VU_H >= VU_MIN_H);
static_assert(PPM_W >= PPM_MIN_W && PPM_H >= PPM_MIN_H);
static_assert(DPM_W >= DPM_MIN_W && DPM_H >= DPM_MIN_H);
static_assert(LU_W >= LU_MIN_W && LU_H >= LU_MIN_H);
static_assert(JF_W >= JF_MIN_W && JF_H >= JF_MIN_H);
static_assert(SCOPE_W >= SCOPE_MIN_W && SCOPE_H >= SCOPE_MIN_H);

// ---------------------------------------------------------------- basics

// A small generator of our own, so the artwork comes out the same with any
// standard library.
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (uint32_t)(state >> 16);
    }
    double uniform() { return next() / 4294967296.0; }  // [0, 1)
};

struct Rgb {
    double r, g, b;
};

constexpr Rgb rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

void set_colour(cairo_t *cr, Rgb c, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void add_stop(cairo_pattern_t *p, double offset, Rgb c, double alpha = 1.0)
{
    cairo_pattern_add_color_stop_rgba(p, offset, c.r, c.g, c.b, alpha);
}

// Everything is painted over an opaque ground, so a face stays opaque
// wherever it is not deliberately cut away (see round_corners).
// A face of w x h pixels at zoom 1, drawn at `zoom`: its size is zoomed
// as the program's grid expects it.
cairo_surface_t *new_surface(int w, int h, float zoom)
{
    cairo_surface_t *s =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, zoomed(w, zoom), zoomed(h, zoom));
    cairo_t *cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return s;
}

// Drawing in face pixels of zoom 1, whatever the zoom: the geometry's
// constants hold as they are.
cairo_t *new_context(cairo_surface_t *s, float zoom)
{
    cairo_t *cr = cairo_create(s);
    cairo_scale(cr, zoom, zoom);
    cairo_font_options_t *fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
    return cr;
}

bool write_png(cairo_surface_t *s, const std::string &dir, const char *name)
{
    std::string path = dir + "/" + name;
    cairo_status_t st = cairo_surface_write_to_png(s, path.c_str());
    if (st != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "Can't write %s: %s\n", path.c_str(), cairo_status_to_string(st));
        return false;
    }
    return true;
}

void rounded_rect(cairo_t *cr, double x, double y, double w, double h, double r)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, PI / 2, PI);
    cairo_arc(cr, x + r, y + r, r, PI, 1.5 * PI);
    cairo_close_path(cr);
}

// Text placed by its ink box: halign and valign 0 = left/top, 0.5 = centre,
// 1 = right/bottom of the ink at (x, y).
void text(cairo_t *cr, const char *s, double x, double y, double size, bool bold,
          double halign = 0.5, double valign = 0.5)
{
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    cairo_move_to(cr, x - e.x_bearing - e.width * halign, y - e.y_bearing - e.height * valign);
    cairo_show_text(cr, s);
}

// A one-pixel cell, for marks that must sit on an exact pixel row or column:
// at a zoom, on the window pixels between its zoomed edges (zoom.h), where
// the displays put the rows and columns it marks.
void pixel_rect(cairo_t *cr, int x, int y, int w, int h)
{
    double x0 = x, y0 = y, x1 = x + w, y1 = y + h;
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    // The zoom is exact in binary (whole or a half), so are the products.
    x0 = std::floor(x0);
    y0 = std::floor(y0);
    x1 = std::floor(x1);
    y1 = std::floor(y1);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_fill(cr);
    cairo_restore(cr);
}

// ---------------------------------------------------------------- steel

// Brushed metal: noise smeared along the rows at two lengths, a per-row
// grain, scattered fine scratches and a broad diagonal sheen. Every step
// wraps at the edges, so the field tiles without seams.
std::vector<float> brushed_field(int w, int h, uint64_t seed)
{
    Rng rng(seed);
    auto smear = [w, h](std::vector<float> &f, int radius, int times) {
        std::vector<float> row(w);
        for (int t = 0; t < times; ++t)
            for (int y = 0; y < h; ++y) {
                float *p = &f[(size_t)y * w];
                double sum = 0;
                for (int k = -radius; k <= radius; ++k)
                    sum += p[((k % w) + w) % w];
                for (int x = 0; x < w; ++x) {
                    row[x] = (float)(sum / (2 * radius + 1));
                    sum += p[(x + radius + 1) % w] - p[((x - radius) % w + w) % w];
                }
                std::copy(row.begin(), row.end(), p);
            }
    };
    auto normalise = [](std::vector<float> &f) {
        double sq = 0;
        for (float v : f)
            sq += (double)v * v;
        float rms = (float)std::sqrt(sq / f.size());
        if (rms > 0)
            for (float &v : f)
                v /= rms;
    };
    auto noise = [&rng, w, h]() {
        std::vector<float> f((size_t)w * h);
        for (float &v : f)
            v = (float)(rng.uniform() - 0.5);
        return f;
    };

    std::vector<float> fine = noise(), broad = noise();
    smear(fine, 5, 2);
    smear(broad, 48, 2);
    normalise(fine);
    normalise(broad);

    std::vector<float> grain(h);
    for (float &g : grain)
        g = (float)(rng.uniform() - 0.5);

    std::vector<float> f((size_t)w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sheen = std::cos(2 * PI * ((double)x / w + (double)y / h));
            f[(size_t)y * w + x] = (float)(0.030 * fine[(size_t)y * w + x] +
                                           0.022 * broad[(size_t)y * w + x] +
                                           0.030 * grain[y] + 0.040 * sheen);
        }
    for (int i = 0; i < 220; ++i) {
        int y = (int)(rng.uniform() * h), x0 = (int)(rng.uniform() * w);
        int len = 20 + (int)(rng.uniform() * 150);
        double amp = (rng.uniform() < 0.6 ? 1 : -1) * (0.025 + 0.05 * rng.uniform());
        for (int k = 0; k < len; ++k) {
            double taper = std::sin(PI * (k + 0.5) / len);
            f[(size_t)y * w + (x0 + k) % w] += (float)(amp * taper);
        }
    }
    return f;
}

// Turns the field into an opaque surface around a brightness level, with a
// faint cool tint.
cairo_surface_t *steel_surface(const std::vector<float> &f, int w, int h, double level,
                               double contrast)
{
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_flush(s);
    unsigned char *data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    auto byte = [](double v) { return (uint32_t)std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255); };
    for (int y = 0; y < h; ++y) {
        uint32_t *row = (uint32_t *)(data + (size_t)y * stride);
        for (int x = 0; x < w; ++x) {
            double v = level + contrast * f[(size_t)y * w + x];
            row[x] = 0xFF000000u | byte(v * 0.975) << 16 | byte(v * 0.985) << 8 | byte(v * 1.0);
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

struct Steel {
    std::vector<float> field;
    cairo_surface_t *light, *mid, *dark;
};

Steel make_steel()
{
    Steel st;
    st.field = brushed_field(STEEL_SIZE, STEEL_SIZE, 268);
    st.light = steel_surface(st.field, STEEL_SIZE, STEEL_SIZE, 0.70, 1.0);
    st.mid = steel_surface(st.field, STEEL_SIZE, STEEL_SIZE, 0.56, 0.9);
    st.dark = steel_surface(st.field, STEEL_SIZE, STEEL_SIZE, 0.42, 0.8);
    return st;
}

void set_steel(cairo_t *cr, cairo_surface_t *tile, double dx = 0, double dy = 0)
{
    cairo_pattern_t *p = cairo_pattern_create_for_surface(tile);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    // The grain stays one tile pixel a window pixel at every zoom, as fine
    // as brushed metal is.
    cairo_matrix_t user, m;
    cairo_get_matrix(cr, &user);
    cairo_matrix_init_scale(&m, user.xx, user.yy);
    m.x0 = dx;
    m.y0 = dy;
    cairo_pattern_set_matrix(p, &m);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
}

// ---------------------------------------------------------------- frame parts

// The mounting plate: brushed steel over the whole cell, its edge bevelled
// so that neighbouring meters read as separate panels.
void plate(cairo_t *cr, cairo_surface_t *tile, int w, int h, double dx)
{
    set_steel(cr, tile, dx, 0);
    cairo_paint(cr);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.45);  // lit from above left
    cairo_move_to(cr, 0.5, h - 1);
    cairo_line_to(cr, 0.5, 0.5);
    cairo_line_to(cr, w - 1, 0.5);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_move_to(cr, w - 0.5, 1);
    cairo_line_to(cr, w - 0.5, h - 0.5);
    cairo_line_to(cr, 1, h - 0.5);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.18);
    cairo_move_to(cr, w - 1.5, 2);
    cairo_line_to(cr, w - 1.5, h - 1.5);
    cairo_line_to(cr, 2, h - 1.5);
    cairo_stroke(cr);
}

// A countersunk slotted screw head with its shadow.
void screw(cairo_t *cr, double x, double y, double r, double slot_angle)
{
    cairo_arc(cr, x + 0.4, y + 0.6, r + 0.9, 0, 2 * PI);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_fill(cr);
    cairo_pattern_t *g = cairo_pattern_create_radial(x - r * 0.4, y - r * 0.45, r * 0.1, x, y, r);
    add_stop(g, 0, rgb(236, 238, 240));
    add_stop(g, 0.55, rgb(160, 162, 166));
    add_stop(g, 1, rgb(86, 88, 92));
    cairo_arc(cr, x, y, r, 0, 2 * PI);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    double c = std::cos(slot_angle) * r * 0.82, s = std::sin(slot_angle) * r * 0.82;
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_width(cr, std::fmax(r * 0.32, 0.9));
    cairo_set_source_rgba(cr, 0.08, 0.08, 0.09, 0.9);
    cairo_move_to(cr, x - c, y - s);
    cairo_line_to(cr, x + c, y + s);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 0.6);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
    cairo_move_to(cr, x - c + 0.5 * std::sin(slot_angle), y - s + 0.6);
    cairo_line_to(cr, x + c + 0.5 * std::sin(slot_angle), y + s + 0.6);
    cairo_stroke(cr);
}

// A moulded bezel: a dark rim with a lit top edge and a shaded bottom edge.
void bezel(cairo_t *cr, double x, double y, double w, double h, double r, Rgb top, Rgb bottom)
{
    rounded_rect(cr, x + 0.5, y + 1.5, w, h, r);  // drop shadow on the plate
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_fill(cr);
    cairo_pattern_t *g = cairo_pattern_create_linear(0, y, 0, y + h);
    add_stop(g, 0, top);
    add_stop(g, 1, bottom);
    rounded_rect(cr, x, y, w, h, r);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    g = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgba(g, 0, 1, 1, 1, 0.30);
    cairo_pattern_add_color_stop_rgba(g, 0.5, 1, 1, 1, 0.05);
    cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, 0.40);
    rounded_rect(cr, x + 0.5, y + 0.5, w - 1, h - 1, r - 0.5);
    cairo_set_line_width(cr, 1);
    cairo_set_source(cr, g);
    cairo_stroke(cr);
    cairo_pattern_destroy(g);
}

// The shadow that a bezel casts into the window it surrounds: darkest at
// the top and left edges. Drawn last, over the window's contents.
void inner_shadow(cairo_t *cr, double x, double y, double w, double h, double r, double strength)
{
    cairo_save(cr);
    rounded_rect(cr, x, y, w, h, r);
    cairo_clip(cr);
    for (int i = 0; i < 6; ++i) {
        double grow = 6 - i;
        rounded_rect(cr, x - grow + 1.2, y - grow + 1.8, w + 2 * grow - 1.2, h + 2 * grow - 1.8, r + grow);
        cairo_set_line_width(cr, 2 * grow);
        cairo_set_source_rgba(cr, 0, 0, 0, strength / 6);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
    rounded_rect(cr, x - 0.5, y - 0.5, w + 1, h + 1, r + 0.5);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_stroke(cr);
}

// Rounds the plate's corners off into transparency. Besides the look, this
// keeps an alpha channel in the file: the PNG writer stores a wholly opaque
// surface without one, and the needle faces must load with 32 bits per pixel.
void round_corners(cairo_surface_t *s, double r)
{
    cairo_t *cr = cairo_create(s);
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_IN);
    rounded_rect(cr, 0, 0, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s), r);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_fill(cr);
    cairo_destroy(cr);
}

// ---------------------------------------------------------------- needles

// Where a needle for `angle` lands, from the same end points that the
// display computes, in cairo coordinates: through the centres of the end
// pixels, half a pixel right for the side line beside them.
struct NeedleLine {
    double x1, y1, x2, y2;
    double r_in, r_out;

    // A point on the needle's line at distance r from the pivot.
    void at(double r, double &x, double &y) const
    {
        double t = (r - r_in) / (r_out - r_in);
        x = x1 + (x2 - x1) * t;
        y = y1 + (y2 - y1) * t;
    }
    double angle() const { return std::atan2(x2 - x1, y1 - y2); }
};

// At a zoom, the ends are those of the zoomed needle (needle.h), in face
// pixels again: the marks point where that needle stands.
NeedleLine needle_line(int px, int py, int r_in, int r_out, float angle, float zoom)
{
    NeedleGeometry g = zoomed_needle({{0, 0, 0, 0}, px, py, r_in, r_out}, zoom);
    int x1, y1, x2, y2;
    needle_point(g.pivot_x, g.pivot_y, g.inner_radius, angle, &x1, &y1);
    needle_point(g.pivot_x, g.pivot_y, g.outer_radius, angle, &x2, &y2);
    return {(x1 + g.stroke) / zoom, (y1 + 0.5) / zoom, (x2 + g.stroke) / zoom, (y2 + 0.5) / zoom,
            (double)r_in, (double)r_out};
}

void radial_tick(cairo_t *cr, const NeedleLine &n, double r0, double r1, double width)
{
    double x0, y0, x1, y1;
    n.at(r0, x0, y0);
    n.at(r1, x1, y1);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

// A scale arc from angle a0 to a1 (radians from upright) around the pivot.
void scale_arc(cairo_t *cr, double cx, double cy, double r, double a0, double a1)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, a0 - PI / 2, a1 - PI / 2);
}

// ---------------------------------------------------------------- lamps

// The over lamp when it is dark, in the square whose top-left pixel is
// (x, y): dark red glass in a recessed metal ring. The display lights it by
// shading the glass's own disc, LAMP_RADIUS about the square's centre.
void dark_lamp(cairo_t *cr, int x, int y)
{
    const double cx = x + LAMP_SIZE / 2.0, cy = y + LAMP_SIZE / 2.0, r = LAMP_RADIUS;
    cairo_pattern_t *g = cairo_pattern_create_linear(cx - r, cy - r, cx + r, cy + r);
    add_stop(g, 0, rgb(20, 20, 22));
    add_stop(g, 1, rgb(150, 150, 156));
    cairo_arc(cr, cx, cy, r + 1.6, 0, 2 * PI);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    g = cairo_pattern_create_radial(cx - 1.4, cy - 1.6, 0.5, cx, cy, r);
    add_stop(g, 0, rgb(84, 22, 18));
    add_stop(g, 0.6, rgb(46, 9, 7));
    add_stop(g, 1, rgb(26, 5, 4));
    cairo_arc(cr, cx, cy, r, 0, 2 * PI);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_arc(cr, cx - 1.5, cy - 1.8, 1.1, 0, 2 * PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.22);
    cairo_fill(cr);
}

// ---------------------------------------------------------------- VU

float vu_db_angle(double db) { return vu_angle(VU_REFERENCE * (float)std::pow(10.0, db / 20)); }

cairo_surface_t *draw_vu(const Steel &st, float zoom)
{
    cairo_surface_t *s = new_surface(VU_W, VU_H, zoom);
    cairo_t *cr = new_context(s, zoom);
    plate(cr, st.light, VU_W, VU_H, 0);

    const double bx = 3, by = 3, bw = VU_W - 6, bh = VU_H - 6;
    bezel(cr, bx, by, bw, bh, 10, rgb(52, 50, 48), rgb(16, 15, 14));
    for (auto [x, y, a] : {std::tuple{9.0, 9.0, 0.6}, {VU_W - 9.0, 9.0, 2.1},
                           {9.0, VU_H - 9.0, 1.2}, {VU_W - 9.0, VU_H - 9.0, 0.2}})
        screw(cr, x, y, 3.4, a);

    // The window, centred on the pivot column.
    const double wx = 16, wy = 13, ww = VU_W - 32, wh = 152, wr = 7;
    const double cx = VU_PIVOT_X + 1.0, cy = VU_PIVOT_Y + 0.5;
    cairo_save(cr);
    rounded_rect(cr, wx, wy, ww, wh, wr);
    cairo_clip(cr);
    // Warm, backlit card: brightest behind the scale.
    cairo_pattern_t *g = cairo_pattern_create_radial(cx, cy - 70, 10, cx, cy - 40, 150);
    add_stop(g, 0, rgb(252, 238, 196));
    add_stop(g, 0.55, rgb(240, 216, 158));
    add_stop(g, 1, rgb(206, 170, 104));
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);

    const Rgb ink = rgb(24, 20, 16), red = rgb(196, 28, 22);
    const double r_arc = 91;
    auto vu_line = [zoom](double db) {
        return needle_line(VU_PIVOT_X, VU_PIVOT_Y, VU_INNER_RADIUS, VU_OUTER_RADIUS, vu_db_angle(db),
                           zoom);
    };
    auto pct_line = [zoom](double pct) {
        return needle_line(VU_PIVOT_X, VU_PIVOT_Y, VU_INNER_RADIUS, VU_OUTER_RADIUS,
                           vu_angle(VU_REFERENCE * (float)(pct / 100)), zoom);
    };

    // Red zone from 0 VU to +3, a band just outside the arc; beyond +3 the
    // arc runs on thin to the right stop.
    set_colour(cr, red);
    cairo_set_line_width(cr, 3.5);
    scale_arc(cr, cx, cy, r_arc + 1.75, vu_line(0).angle(), vu_line(3).angle());
    cairo_stroke(cr);

    // The main arc: black up to 0 VU, red above.
    cairo_set_line_width(cr, 1.1);
    set_colour(cr, ink);
    scale_arc(cr, cx, cy, r_arc, pct_line(0).angle(), vu_line(0).angle());
    cairo_stroke(cr);
    set_colour(cr, red);
    scale_arc(cr, cx, cy, r_arc, vu_line(0).angle(), vu_line(6).angle());
    cairo_stroke(cr);

    // Decibel marks above the arc.
    struct Mark {
        double db;
        const char *label;
    };
    const Mark marks[] = {{-20, "20"}, {-10, "10"}, {-7, "7"}, {-5, "5"}, {-3, "3"}, {-2, "2"},
                          {-1, "1"},   {0, "0"},    {1, "1"},  {2, "2"},  {3, "3"}};
    const double r_label = r_arc + 17;
    for (const Mark &m : marks) {
        NeedleLine n = vu_line(m.db);
        set_colour(cr, m.db > 0 ? red : ink);
        radial_tick(cr, n, r_arc - 0.5, r_arc + 9, m.db == 0 ? 2.0 : 1.5);
        double x, y;
        n.at(r_label, x, y);
        text(cr, m.label, x, y, m.db == 0 ? 10 : 9, true);
    }
    for (double db : {-15.0, -9.0, -8.0, -6.0, -4.0, -2.5, -1.5, -0.5, 0.5, 1.5, 2.5, 4.0, 5.0, 6.0}) {
        set_colour(cr, db > 0 ? red : ink);
        radial_tick(cr, vu_line(db), r_arc - 0.5, r_arc + (db > 3 ? 4 : 5.5), 1.0);
    }
    // Signs beside the ends of the decibel scale.
    {
        double x, y;
        set_colour(cr, ink);
        vu_line(-20).at(r_label, x, y);
        text(cr, "\u2212", x - 10, y + 0.5, 9.5, true);
        set_colour(cr, red);
        vu_line(6).at(r_label - 4, x, y);
        text(cr, "+", x, y, 11, true);
    }

    // Percentage of the reference voltage below the arc.
    set_colour(cr, ink);
    for (int pct = 0; pct <= 100; pct += 10)
        radial_tick(cr, pct_line(pct), r_arc - (pct % 20 == 0 ? 6.5 : 4), r_arc + 0.5,
                    pct % 20 == 0 ? 1.3 : 0.9);
    for (int pct = 0; pct <= 100; pct += 20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%d", pct);
        double x, y;
        pct_line(pct).at(r_arc - 14, x, y);
        text(cr, buf, x, y, 6.5, false);
    }
    {
        double x, y;
        pct_line(128).at(r_arc - 14, x, y);
        text(cr, "%", x, y, 7.5, false);
    }

    set_colour(cr, ink);
    text(cr, "VU", cx, 124, 21, true);
    // The maker's line, printed small and faint at the top of the card.
    set_colour(cr, ink, 0.55);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 8);
    {
        cairo_text_extents_t e;
        cairo_text_extents(cr, "tellvane", &e);
        cairo_move_to(cr, cx - e.x_advance / 2, 34);
        cairo_show_text(cr, "tellvane");
    }
    cairo_set_line_width(cr, 0.8);
    cairo_move_to(cr, cx - 24, 38.5);
    cairo_line_to(cr, cx + 24, 38.5);
    cairo_stroke(cr);

    // The over lamp in the card's top right corner, its label below it.
    dark_lamp(cr, VU_LAMP_X, VU_LAMP_Y);
    set_colour(cr, ink);
    text(cr, "OVER", VU_LAMP_X + LAMP_SIZE / 2.0, VU_LAMP_Y + LAMP_SIZE + 6, 6.5, true);

    // The hub that hides the pivot, and the shade below the card.
    g = cairo_pattern_create_linear(0, wy + wh - 14, 0, wy + wh);
    cairo_pattern_add_color_stop_rgba(g, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, 0.25);
    cairo_rectangle(cr, wx, wy + wh - 14, ww, 14);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_arc(cr, cx, cy + 1, VU_INNER_RADIUS + 1.5, 0, 2 * PI);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    cairo_fill(cr);
    g = cairo_pattern_create_radial(cx - 5, cy - 14, 2, cx, cy, VU_INNER_RADIUS);
    add_stop(g, 0, rgb(88, 84, 78));
    add_stop(g, 0.6, rgb(38, 36, 33));
    add_stop(g, 1, rgb(18, 17, 16));
    cairo_arc(cr, cx, cy, VU_INNER_RADIUS - 0.5, 0, 2 * PI);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_restore(cr);

    inner_shadow(cr, wx, wy, ww, wh, wr, 0.5);
    cairo_destroy(cr);
    round_corners(s, 3 * zoom);
    return s;
}

// ---------------------------------------------------------------- PPM

cairo_surface_t *draw_ppm(const Steel &st, float zoom)
{
    cairo_surface_t *s = new_surface(PPM_W, PPM_H, zoom);
    cairo_t *cr = new_context(s, zoom);
    plate(cr, st.light, PPM_W, PPM_H, 77);

    bezel(cr, 3, 3, PPM_W - 6, PPM_H - 6, 9, rgb(62, 62, 64), rgb(22, 22, 24));
    for (auto [x, y, a] : {std::tuple{8.5, 8.5, 1.0}, {PPM_W - 8.5, 8.5, 0.3},
                           {8.5, PPM_H - 8.5, 2.4}, {PPM_W - 8.5, PPM_H - 8.5, 1.7}})
        screw(cr, x, y, 3.0, a);

    const double wx = 15, wy = 13, ww = PPM_W - 30, wh = PPM_H - 26, wr = 6;
    const double cx = PPM_PIVOT_X + 1.0, cy = PPM_PIVOT_Y + 0.5;
    cairo_save(cr);
    rounded_rect(cr, wx, wy, ww, wh, wr);
    cairo_clip(cr);
    cairo_pattern_t *g = cairo_pattern_create_radial(cx, cy - 60, 5, cx, cy - 40, 120);
    add_stop(g, 0, rgb(34, 34, 36));
    add_stop(g, 1, rgb(10, 10, 11));
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);

    // Marks 1 to 7, 4 dB apart, mark 4 at the reference level.
    const Rgb white = rgb(240, 240, 236);
    for (int n = 1; n <= 7; ++n) {
        double db = (n - 4) * 4.0;
        NeedleLine line = needle_line(PPM_PIVOT_X, PPM_PIVOT_Y, PPM_INNER_RADIUS, PPM_OUTER_RADIUS,
                                      ppm_angle((float)std::pow(10.0, db / 20)), zoom);
        set_colour(cr, white);
        radial_tick(cr, line, 67, 80, 2.6);
        char buf[4];
        std::snprintf(buf, sizeof buf, "%d", n);
        double x, y;
        line.at(91, x, y);
        text(cr, buf, x, y, 12.5, true);
    }
    // Fine marks halfway between, 2 dB from the main ones.
    for (int n = 1; n < 7; ++n) {
        double db = (n - 4) * 4.0 + 2;
        NeedleLine line = needle_line(PPM_PIVOT_X, PPM_PIVOT_Y, PPM_INNER_RADIUS, PPM_OUTER_RADIUS,
                                      ppm_angle((float)std::pow(10.0, db / 20)), zoom);
        set_colour(cr, rgb(150, 150, 148));
        radial_tick(cr, line, 74, 80, 1.2);
    }
    set_colour(cr, rgb(150, 150, 148));
    text(cr, "PPM", cx, 106, 8.5, true);

    // The over lamp in the window's top right corner, its label below it.
    dark_lamp(cr, PPM_LAMP_X, PPM_LAMP_Y);
    set_colour(cr, rgb(150, 150, 148));
    text(cr, "OVER", PPM_LAMP_X + LAMP_SIZE / 2.0, PPM_LAMP_Y + LAMP_SIZE + 6, 6.5, true);

    cairo_arc(cr, cx, cy + 1, 15, 0, 2 * PI);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_fill(cr);
    g = cairo_pattern_create_radial(cx - 4, cy - 10, 1.5, cx, cy, 14);
    add_stop(g, 0, rgb(120, 120, 124));
    add_stop(g, 0.5, rgb(56, 56, 60));
    add_stop(g, 1, rgb(26, 26, 28));
    cairo_arc(cr, cx, cy, 14, 0, 2 * PI);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_restore(cr);

    inner_shadow(cr, wx, wy, ww, wh, wr, 0.7);
    cairo_destroy(cr);
    round_corners(s, 3 * zoom);
    return s;
}

// ---------------------------------------------------------------- dpm

// A recessed field of whole pixels, black inside, shaded at its rim.
void recessed_field(cairo_t *cr, int fx, int fy, int fw, int fh)
{
    set_colour(cr, rgb(6, 6, 7));
    pixel_rect(cr, fx - 1, fy - 1, fw + 2, fh + 2);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    cairo_move_to(cr, fx - 1.5, fy + fh + 1);
    cairo_line_to(cr, fx - 1.5, fy - 1.5);
    cairo_line_to(cr, fx + fw + 1, fy - 1.5);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.28);
    cairo_move_to(cr, fx + fw + 1.5, fy - 1);
    cairo_line_to(cr, fx + fw + 1.5, fy + fh + 1.5);
    cairo_line_to(cr, fx - 1, fy + fh + 1.5);
    cairo_stroke(cr);
    set_colour(cr, rgb(0, 0, 0));
    pixel_rect(cr, fx, fy, fw, fh);
}

cairo_surface_t *draw_dpm(const Steel &st, float zoom)
{
    cairo_surface_t *s = new_surface(DPM_W, DPM_H, zoom);
    cairo_t *cr = new_context(s, zoom);
    plate(cr, st.dark, DPM_W, DPM_H, 140);

    // The slot that the bar lights up; its inside is painted by the display.
    const int sx = DPM_BAR_X - 2, sy = DPM_BAR_Y - 2, sw = DPM_BAR_W + 4, sh = DPM_BAR_H + 4;
    cairo_rectangle(cr, sx, sy, sw, sh);
    set_colour(cr, rgb(6, 6, 7));
    cairo_fill(cr);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    cairo_move_to(cr, sx + 0.5, sy + sh);
    cairo_line_to(cr, sx + 0.5, sy + 0.5);
    cairo_line_to(cr, sx + sw, sy + 0.5);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.28);
    cairo_move_to(cr, sx + sw + 0.5, sy);
    cairo_line_to(cr, sx + sw + 0.5, sy + sh + 0.5);
    cairo_line_to(cr, sx, sy + sh + 0.5);
    cairo_stroke(cr);
    set_colour(cr, rgb(0, 0, 0));
    pixel_rect(cr, DPM_BAR_X, DPM_BAR_Y, DPM_BAR_W, DPM_BAR_H);

    // Ticks at the rows where the bar's top stands for each level, and a
    // coloured rail: red at the top, amber below it.
    const int tick_x = sx + sw + 2;
    auto row = [](double db) { return dpm_bar_top(iec_scale((float)db)); };
    set_colour(cr, rgb(200, 36, 30));
    pixel_rect(cr, tick_x, row(0), 2, row(-5) - row(0));
    set_colour(cr, rgb(214, 160, 40));
    pixel_rect(cr, tick_x, row(-5), 2, row(-10) - row(-5));
    set_colour(cr, rgb(70, 150, 70));
    pixel_rect(cr, tick_x, row(-10), 2, row(-60) + 1 - row(-10));

    set_colour(cr, rgb(150, 152, 156));
    for (int db = -29; db < 0; ++db)
        if (db % 5 != 0)
            pixel_rect(cr, tick_x + 2, row(db), 3, 1);
    set_colour(cr, rgb(236, 236, 232));
    struct Mark {
        int db;
        const char *label;  // null: too close to its neighbour for a label
    };
    const Mark marks[] = {{0, "0"},          {-5, "\u22125"},   {-10, "\u221210"},
                          {-15, "\u221215"}, {-20, "\u221220"}, {-25, "\u221225"},
                          {-30, "\u221230"}, {-40, "\u221240"}, {-50, "\u221250"},
                          {-60, nullptr}};
    for (const Mark &m : marks) {
        set_colour(cr, m.db == 0 ? rgb(240, 70, 56) : rgb(236, 236, 232));
        pixel_rect(cr, tick_x + 2, row(m.db), 6, 1);
        if (m.label)
            text(cr, m.label, DPM_W - 12, row(m.db) + 0.5, 8, true, 1.0, 0.5);
    }
    set_colour(cr, rgb(170, 172, 176));
    text(cr, "dB", DPM_W - 12, row(-60) + 2, 7, true, 1.0, 0.5);

    // Below the bar: the over lamp with its label, and the recessed field
    // where the display writes the highest peak.
    dark_lamp(cr, DPM_LAMP_X, DPM_LAMP_Y);
    set_colour(cr, rgb(236, 236, 232));
    text(cr, "OVER", DPM_LAMP_X + LAMP_SIZE + 4, DPM_LAMP_Y + LAMP_SIZE / 2.0, 7, true, 0.0, 0.5);
    recessed_field(cr, DPM_PEAK_X, DPM_PEAK_Y, DPM_PEAK_W, DPM_PEAK_H);

    // Engraved legend down the right edge.
    cairo_save(cr);
    cairo_translate(cr, DPM_W - 5.5, 105);
    cairo_rotate(cr, -PI / 2);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
    text(cr, "IEC 268 PEAK", 0.5, 0.8, 7, true);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
    text(cr, "IEC 268 PEAK", 0, 0, 7, true);
    cairo_restore(cr);

    cairo_destroy(cr);
    return s;
}

// ---------------------------------------------------------------- lu


// The loudness strip on the +9 or the +18 scale, its loudness numbers in
// LU or in LUFS. The display takes the face of the +9 scale in LU, and the
// scale column and unit fields of the other from its second file.
cairo_surface_t *draw_lu(const Steel &st, int scale, bool lufs, float zoom)
{
    cairo_surface_t *s = new_surface(LU_W, LU_H, zoom);
    cairo_t *cr = new_context(s, zoom);
    plate(cr, st.dark, LU_W, LU_H, 77);

    recessed_field(cr, LU_NAMES_X, LU_NAMES_Y, LU_NAMES_W, LU_NAMES_H);
    recessed_field(cr, LU_BAR_X, LU_BAR_Y, LU_BAR_W, LU_BAR_H);
    recessed_field(cr, LU_SIDE_X, LU_SIDE_Y, LU_SIDE_W, LU_SIDE_H);

    // The scale: a tick at every mark, a label at every other, from the
    // display's own mapping; the target row in red, a rail beside the
    // slot green below the target, amber up to +5 LU, red above.
    auto row = [scale](double lu) { return lu_mark_row(lu, scale); };
    const double step = scale == 18 ? 6.0 : 3.0;
    const double low = lu_scale_low(scale), high = lu_scale_high(scale);
    set_colour(cr, rgb(70, 150, 70));
    pixel_rect(cr, LU_TICK_X + 6, row(0), 1, row(low) - row(0));
    set_colour(cr, rgb(214, 160, 40));
    pixel_rect(cr, LU_TICK_X + 6, row(5), 1, row(0) - row(5));
    set_colour(cr, rgb(200, 36, 30));
    pixel_rect(cr, LU_TICK_X + 6, row(high), 1, row(5) - row(high));
    for (double lu = low; lu <= high + 0.01; lu += step / 3) {
        bool major = std::fmod(std::fabs(lu), step) < 0.01;
        set_colour(cr, lu == 0 ? rgb(240, 70, 56) : major ? rgb(236, 236, 232) : rgb(150, 152, 156));
        int len = major ? 6 : 3;
        pixel_rect(cr, LU_TICK_X + 6 - len, row(lu), len, 1);
        if (major) {
            char label[16];
            if (lu == 0)
                std::snprintf(label, sizeof label, "0");
            else
                std::snprintf(label, sizeof label, "%s%d", lu > 0 ? "+" : "\u2212", (int)std::fabs(lu));
            text(cr, label, LU_SCALE_RIGHT, row(lu) + 0.5, 8, true, 1.0, 0.5);
        }
    }
    set_colour(cr, rgb(170, 172, 176));
    text(cr, "LU", LU_SCALE_RIGHT, LU_BAR_Y - 8, 7, true, 1.0, 1.0);

    // The target's pointer on the right of the slot, at the row of 0 LU.
    set_colour(cr, rgb(240, 70, 56));
    const double ty = row(0) + 0.5;
    cairo_move_to(cr, LU_POINTER_X, ty);
    cairo_line_to(cr, LU_POINTER_X + 5, ty - 3.5);
    cairo_line_to(cr, LU_POINTER_X + 5, ty + 3.5);
    cairo_close_path(cr);
    cairo_fill(cr);

    // The numbers: label, field, unit.
    const char *labels[LU_NUMBER_ROWS] = {"I", "LRA", "M max", "S max", "TP max"};
    const char *loudness_unit = lufs ? "LUFS" : "LU";
    const char *units[LU_NUMBER_ROWS] = {loudness_unit, "LU", loudness_unit, loudness_unit, "dBTP"};
    for (int k = 0; k < LU_NUMBER_ROWS; k++) {
        int y = LU_NUMBERS_Y + k * LU_NUMBER_PITCH;
        recessed_field(cr, LU_VALUE_X, y, LU_VALUE_W, LU_VALUE_H);
        set_colour(cr, rgb(236, 236, 232));
        text(cr, labels[k], LU_LABEL_X, y + LU_VALUE_H / 2.0, 7.5, true, 0.0, 0.5);
        set_colour(cr, rgb(190, 192, 196));
        text(cr, units[k], LU_UNIT_X, y + LU_VALUE_H / 2.0, 7, true, 0.0, 0.5);
    }

    // The lamps and their legends.
    const char *lamp_labels[3] = {"TP", "S+5", "ERR"};
    for (int k = 0; k < 3; k++) {
        dark_lamp(cr, LU_LAMP_X[k], LU_LAMPS_Y);
        set_colour(cr, rgb(236, 236, 232));
        text(cr, lamp_labels[k], LU_LAMP_X[k] + LAMP_SIZE + 3, LU_LAMPS_Y + LAMP_SIZE / 2.0, 7, true,
             0.0, 0.5);
    }

    // Engraved legend down the right edge, beside the bar.
    cairo_save(cr);
    cairo_translate(cr, LU_W - 6.5, LU_BAR_Y + LU_BAR_H - 50);
    cairo_rotate(cr, -PI / 2);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
    text(cr, scale == 18 ? "EBU R 128 +18" : "EBU R 128 +9", 0.5, 0.8, 7, true);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
    text(cr, scale == 18 ? "EBU R 128 +18" : "EBU R 128 +9", 0, 0, 7, true);
    cairo_restore(cr);

    cairo_destroy(cr);
    return s;
}

// ---------------------------------------------------------------- screens

// A dark glass screen with a faint glow in the middle.
void phosphor(cairo_t *cr, double x, double y, double w, double h, Rgb centre, Rgb edge)
{
    cairo_pattern_t *g = cairo_pattern_create_radial(x + w / 2, y + h / 2, 4, x + w / 2, y + h / 2,
                                                     std::hypot(w, h) / 2);
    add_stop(g, 0, centre);
    add_stop(g, 1, edge);
    cairo_rectangle(cr, x, y, w, h);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

// Dashes of whole pixels along a row or a column.
void dashed_row(cairo_t *cr, int x0, int x1, int y, int on, int off)
{
    for (int x = x0; x <= x1; x += on + off)
        pixel_rect(cr, x, y, std::min(on, x1 + 1 - x), 1);
}
void dashed_column(cairo_t *cr, int x, int y0, int y1, int on, int off)
{
    for (int y = y0; y <= y1; y += on + off)
        pixel_rect(cr, x, y, 1, std::min(on, y1 + 1 - y));
}

// ---------------------------------------------------------------- jf

cairo_surface_t *draw_jf(const Steel &st, float zoom)
{
    cairo_surface_t *s = new_surface(JF_W, JF_H, zoom);
    cairo_t *cr = new_context(s, zoom);
    plate(cr, st.light, JF_W, JF_H, 31);

    const int ax = JF_AREA_X, ay = JF_AREA_Y;
    bezel(cr, ax - 7, ay - 7, JF_AREA_W + 14, JF_AREA_H + 14, 7, rgb(48, 48, 50), rgb(16, 16, 18));

    // The area: the plot screen above, the correlation scale below. Dots
    // fall in every column of the area, so the screen spans its width.
    const int screen_h = JF_CENTRE_Y + JF_DOT_Y_MAX + 5;
    set_colour(cr, rgb(14, 16, 16));
    pixel_rect(cr, ax, ay, JF_AREA_W, JF_AREA_H);
    phosphor(cr, ax, ay, JF_AREA_W, screen_h, rgb(20, 40, 30), rgb(6, 12, 10));

    // The graticule, turned by 45 degrees: the channel axes run diagonally,
    // mid (equal signals) upright and side (opposite signals) across.
    const double cx = ax + JF_CENTRE_X + 0.5, cy = ay + JF_CENTRE_Y + 0.5;
    // One channel at full scale lies this far out along its diagonal.
    const double full = JF_PLOT_GAIN * JF_ROTATION * std::sqrt(2.0);
    cairo_save(cr);
    cairo_rectangle(cr, ax, ay, JF_AREA_W, screen_h);
    cairo_clip(cr);
    const Rgb grid = rgb(46, 92, 66), faint = rgb(30, 60, 44);
    cairo_set_line_width(cr, 1);
    set_colour(cr, faint);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, full / 2, 0, 2 * PI);
    cairo_stroke(cr);
    set_colour(cr, grid);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, full, 0, 2 * PI);
    cairo_stroke(cr);
    // Channel diagonals with a tick every tenth of full scale.
    for (int sgn : {-1, 1}) {
        double ux = sgn * std::sqrt(0.5), uy = -std::sqrt(0.5);
        set_colour(cr, grid);
        cairo_move_to(cr, cx - ux * 160, cy - uy * 160);
        cairo_line_to(cr, cx + ux * 160, cy + uy * 160);
        cairo_stroke(cr);
        for (int k = -14; k <= 14; ++k) {
            if (k == 0)
                continue;
            double d = full * k / 10, len = k % 5 == 0 ? 4 : 2;
            double px = cx + ux * d, py = cy + uy * d;
            cairo_move_to(cr, px - uy * len, py + ux * len);
            cairo_line_to(cr, px + uy * len, py - ux * len);
        }
        cairo_stroke(cr);
    }
    cairo_restore(cr);
    // Mid and side axes, dashed, on whole pixels through the centre.
    set_colour(cr, faint);
    dashed_column(cr, ax + JF_CENTRE_X, ay, ay + screen_h - 1, 3, 3);
    dashed_row(cr, ax, ax + JF_AREA_W - 1, ay + JF_CENTRE_Y, 3, 3);

    set_colour(cr, rgb(80, 150, 104));
    text(cr, "M", cx, ay + 9, 9, true);
    text(cr, "S", ax + 8, cy - 8, 9, true);
    text(cr, "S", ax + JF_AREA_W - 8, cy - 8, 9, true);
    text(cr, "L", ax + 26, ay + 10, 10, true);
    text(cr, "R", ax + JF_AREA_W - 26, ay + 10, 10, true);
    set_colour(cr, rgb(40, 80, 58));
    pixel_rect(cr, ax, ay + screen_h - 1, JF_AREA_W, 1);

    // Correlation scale: a recessed track round the bar rows, marks at -1,
    // -0.5, 0, +0.5 and +1 above and below it.
    const int bar_y = ay + JF_BAR_ROW;
    const int zero = ax + JF_BAR_ZERO, left = zero - JF_BAR_HALF, right = zero + JF_BAR_HALF;
    set_colour(cr, rgb(4, 5, 5));
    pixel_rect(cr, left - 3, bar_y - 2, right - left + 7, JF_BAR_H + 4);
    set_colour(cr, rgb(60, 62, 66));
    pixel_rect(cr, left - 3, bar_y + JF_BAR_H + 2, right - left + 7, 1);
    struct Mark {
        double c;
        const char *label;
    };
    const Mark marks[] = {{-1, "\u22121"}, {-0.5, nullptr}, {0, "0"}, {0.5, nullptr}, {1, "+1"}};
    for (const Mark &m : marks) {
        int x = zero + (int)(JF_BAR_HALF * m.c);
        bool major = m.label != nullptr;
        set_colour(cr, major ? rgb(210, 212, 214) : rgb(120, 122, 126));
        pixel_rect(cr, x, bar_y - (major ? 5 : 4), 1, major ? 3 : 2);
        if (m.label)
            text(cr, m.label, x + 0.5, ay + JF_AREA_H - 1, 8, true, 0.5, 1.0);
    }

    cairo_destroy(cr);
    return s;
}

// ---------------------------------------------------------------- scope

cairo_surface_t *draw_scope(const Steel &st, float zoom)
{
    cairo_surface_t *s = new_surface(SCOPE_W, SCOPE_H, zoom);
    cairo_t *cr = new_context(s, zoom);
    plate(cr, st.mid, SCOPE_W, SCOPE_H, 190);

    const int ax = SCOPE_AREA_X, ay = SCOPE_AREA_Y, aw = SCOPE_AREA_W, ah = SCOPE_AREA_H;
    for (auto [x, y, a] : {std::tuple{10.0, 10.0, 0.4}, {SCOPE_W - 10.0, 10.0, 1.9},
                           {10.0, SCOPE_H - 10.0, 2.6}, {SCOPE_W - 10.0, SCOPE_H - 10.0, 1.1}})
        screw(cr, x, y, 4.0, a);
    bezel(cr, ax - 6, ay - 6, aw + 12, ah + 12, 8, rgb(46, 46, 48), rgb(14, 14, 16));

    // The tube face fills the area, its corners rounded off into the bezel.
    cairo_save(cr);
    rounded_rect(cr, ax, ay, aw, ah, 8);
    cairo_clip(cr);
    phosphor(cr, ax, ay, aw, ah, rgb(18, 44, 30), rgb(5, 14, 10));

    // Graticule: eight divisions across the traced columns, rows at +1,
    // +0.5, 0, -0.5 and -1 where the trace puts those values.
    const Rgb grid = rgb(40, 84, 58), bright = rgb(64, 128, 88);
    auto level_row = [ay, ah](double v) { return ay + std::min(scope_row((float)v), ah - 1); };
    set_colour(cr, grid);
    for (int d = 0; d <= 8; ++d)
        dashed_column(cr, ax + d * (SCOPE_COLUMNS - 1) / 8, ay, ay + ah - 1, 1, 1);
    for (double v : {1.0, 0.5, -0.5, -1.0})
        dashed_row(cr, ax, ax + aw - 1, level_row(v), 1, 1);
    // The zero line and the centre column, solid, with fine ticks.
    set_colour(cr, bright);
    pixel_rect(cr, ax, level_row(0), aw, 1);
    int mid = ax + 4 * (SCOPE_COLUMNS - 1) / 8;
    pixel_rect(cr, mid, ay, 1, ah);
    for (int k = 0; k <= 40; ++k) {
        int x = ax + k * (SCOPE_COLUMNS - 1) / 40;
        pixel_rect(cr, x, level_row(0) - (k % 5 == 0 ? 3 : 2), 1, k % 5 == 0 ? 7 : 5);
    }
    for (int k = -10; k <= 10; ++k) {
        int y = level_row(k / 10.0);
        pixel_rect(cr, mid - (k % 5 == 0 ? 3 : 2), y, k % 5 == 0 ? 7 : 5, 1);
    }
    // Faint reflection of the room on the glass.
    cairo_pattern_t *g = cairo_pattern_create_linear(ax, ay, ax + aw * 0.6, ay + ah * 0.6);
    cairo_pattern_add_color_stop_rgba(g, 0, 1, 1, 1, 0.07);
    cairo_pattern_add_color_stop_rgba(g, 0.5, 1, 1, 1, 0.0);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);
    cairo_restore(cr);
    inner_shadow(cr, ax, ay, aw, ah, 8, 0.5);

    // Level legends engraved in the plate to the left of the screen.
    struct Mark {
        double v;
        const char *label;
    };
    const Mark marks[] = {{1, "+1"}, {0.5, "+.5"}, {0, "0"}, {-0.5, "\u2212.5"}, {-1, "\u22121"}};
    for (const Mark &m : marks) {
        double y = level_row(m.v) + 0.5;
        cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
        text(cr, m.label, ax - 7.5, y + 0.7, 7, true, 1.0, 0.5);
        set_colour(cr, rgb(16, 17, 19));
        text(cr, m.label, ax - 8, y, 7, true, 1.0, 0.5);
    }

    cairo_destroy(cr);
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output-directory\n", argv[0]);
        return 1;
    }
    const std::string dir = argv[1];
    Steel st = make_steel();
    // The background tile only at zoom 1: it is tiled, not laid out.
    bool ok = write_png(st.light, dir, "brushed-steel.png");
    for (float zoom : ZOOM_STEPS) {
        cairo_surface_t *vu = draw_vu(st, zoom), *ppm = draw_ppm(st, zoom);
        cairo_surface_t *dpm = draw_dpm(st, zoom), *jf = draw_jf(st, zoom);
        cairo_surface_t *scope = draw_scope(st, zoom);
        cairo_surface_t *lu = draw_lu(st, 9, false, zoom), *lu_other = draw_lu(st, 18, true, zoom);
        auto write = [&](cairo_surface_t *s, const char *name) {
            char file[256];
            zoomed_file_name(file, sizeof file, name, zoom);
            ok = ok && write_png(s, dir, file);
        };
        // The overlays are the faces themselves, so their areas match bit for bit.
        write(vu, "vu-frame-small.png");
        write(ppm, "ppm-frame-small.png");
        write(dpm, "iec268-scale.png");
        write(jf, "jf-frame.png");
        write(jf, "jf-frame-overlay.png");
        write(scope, "scope-frame.png");
        write(scope, "scope-frame-overlay.png");
        write(lu, "loudness-strip.png");
        write(lu_other, "loudness-strip-18-lufs.png");
        for (cairo_surface_t *s : {vu, ppm, dpm, jf, scope, lu, lu_other})
            cairo_surface_destroy(s);
    }
    return ok ? 0 : 1;
}
