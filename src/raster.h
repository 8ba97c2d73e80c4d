// SPDX-License-Identifier: GPL-2.0-or-later
// Pixels, lines and two-colour needle lines written straight into 32-bit
// surfaces; the artwork readied for copying; the window rectangles that a
// pass changed. Pure drawing: every surface and list is the caller's, and
// the caller's thread is the only one that touches it.
#pragma once

#include "common.h"
#include "zoom.h"

#include <SDL/SDL.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

void put_pixel(SDL_Surface *surface, int x, int y, Uint32 colour);
void draw_line(SDL_Surface *surface, int x1, int y1, int x2, int y2, Uint32 colour);
// A needle `stroke` pixels wide (a zoomed one): at 1, a line with a side
// pixel beside each of its pixels; wider, a band of `stroke` pixels in
// `colour` and one as wide in `side_colour` beside it, across the line's
// major axis (to the right of a steep line, below a flat one).
void draw_needle(SDL_Surface *surface, int x1, int y1, int x2, int y2, Uint32 colour,
                 Uint32 side_colour, int stroke = 1);
// A line `stroke` pixels thick downward: `stroke` one-pixel lines, each a
// row below the one before.
void draw_thick_line(SDL_Surface *surface, int x1, int y1, int x2, int y2, Uint32 colour,
                     int stroke);

// Builds the video library's blit mapping from source to target without
// copying a pixel, so that the first blit of a display pass does not
// allocate it.
void prepare_blit(SDL_Surface *source, SDL_Surface *target);

// Once at start: `image` in the pixel format of `window`, so that no pass
// converts its pixels again; the original is freed. An image whose blits
// blend (per-pixel alpha) or skip a colour key is left as it is: what such
// a blit leaves depends on what lies beneath, and a converted copy would
// round its blend differently.
SDL_Surface *to_window_format(SDL_Surface *image, SDL_Surface *window);

// True when a blit from `image` to `window` copies 32-bit words as they
// are, so that a pass may restore single pixels or columns from it instead
// of blitting its whole area.
bool copies_plainly(const SDL_Surface *image, const SDL_Surface *window);

// Copies the w x h block at (from_x, from_y) of `from`, a plain copy source,
// to (to_x, to_y) on `to`, both already clipped to their surfaces. False,
// copying nothing, when a lock fails.
bool copy_block(SDL_Surface *from, int from_x, int from_y, SDL_Surface *to, int to_x, int to_y,
                int w, int h);

// The smallest box around a set of pixels, corners inclusive.
struct PixelBox {
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    bool empty() const { return left > right; }
    void add(int x, int y)
    {
        left = x < left ? x : left;
        right = x > right ? x : right;
        top = y < top ? y : top;
        bottom = y > bottom ? y : bottom;
    }
    void add(const PixelBox &box)
    {
        if (!box.empty()) {
            add(box.left, box.top);
            add(box.right, box.bottom);
        }
    }
    SDL_Rect rect() const
    {
        if (empty())
            return {0, 0, 0, 0};
        return {(Sint16)left, (Sint16)top, (Uint16)(right - left + 1), (Uint16)(bottom - top + 1)};
    }
};

// The overlap of two rectangles; false when they have none.
bool intersect(const SDL_Rect &a, const SDL_Rect &b, SDL_Rect *overlap);

// The window rectangles that the passes have changed since the last push.
// A rectangle without pixels, or outside `window`, is not kept; past the
// list's room the whole window counts as changed. The room holds a zoomed
// scope's strips (scope_kind.h) for every meter.
struct ChangedRects {
    SDL_Rect window = {0, 0, 0, 0};
    SDL_Rect rects[16 * MAX_METERS];
    int count = 0;
    bool whole = false;
};
void mark_changed(ChangedRects &changed, const SDL_Rect &rect);
// Pushes the changed rectangles to `screen` and forgets them; nothing when
// nothing changed.
void push_changed(ChangedRects &changed, SDL_Surface *screen);
// Forgets them without a push (a loop that starts over).
void forget_changed(ChangedRects &changed);

// Text in the label font: 5 x 7 glyphs, 6 pixels from one character to the
// next, one glyph per UTF-8 character: printable ASCII, the accented
// letters of Latin-1, the ellipsis, and a box for any other.
constexpr int LABEL_GLYPH_W = 5;
constexpr int LABEL_GLYPH_H = 7;
constexpr int LABEL_ADVANCE = 6;
constexpr uint32_t LABEL_ELLIPSIS = 0x2026;
// The glyph's rows, bit 4 its leftmost column: the letter alone, for an
// accented letter of Latin-1.
const unsigned char *label_glyph(uint32_t code_point);
// The rows as drawn: rows[0] the row above the glyph (where a capital's
// accent goes), rows[1 ..] the glyph with a small letter's accent in its
// empty top rows. Returns 1 when rows[0] is used.
int label_glyph_rows(uint32_t code_point, unsigned char rows[LABEL_GLYPH_H + 1]);
// The character at *text, which moves past it; a byte that begins no
// whole UTF-8 character is U+FFFD and moves on by one.
uint32_t next_code_point(const char **text);
// The width in pixels of `text` in the label font.
int label_text_width(const char *text);
// `text` as it fits `width` pixels (of zoom 1, so that the same characters
// fit at every zoom): whole, or cut after a whole character and ended with
// an ellipsis.
std::string fit_label(const char *text, int width);
// Draws `text` with its top-left corner at (x, y), each pixel of the font
// the block between its zoomed edges (plot_zoomed), so that at `zoom` it
// is zoomed(label_text_width(text), zoom) wide; clipped to the surface.
void draw_label_text(SDL_Surface *surface, int x, int y, const char *text, Uint32 colour,
                     float zoom = 1.0f);
