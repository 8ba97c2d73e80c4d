// SPDX-License-Identifier: GPL-2.0-or-later
// Raster primitives: single pixels, one-pixel lines and two-colour needle
// lines, written as 32-bit words straight into a surface's pixel memory;
// the artwork's conversion to the window's format and the blit preparation
// the passes need before their first; and the list of window rectangles
// that a pass changed. Pixels outside the surface are skipped one by one,
// and a line takes the surface lock at most once.
#include "raster.h"

#include <cstdlib>
#include <cstring>

// The caller has checked the bounds and holds the lock where one is needed.
static inline void store_pixel(SDL_Surface *surface, int x, int y, Uint32 colour)
{
    Uint8 *row = (Uint8 *)surface->pixels + (long)y * surface->pitch;
    ((Uint32 *)row)[x] = colour;
}

static inline void clipped_pixel(SDL_Surface *surface, int x, int y, Uint32 colour)
{
    if (x < 0 || y < 0 || x >= surface->w || y >= surface->h)
        return;
    store_pixel(surface, x, y, colour);
}

void put_pixel(SDL_Surface *surface, int x, int y, Uint32 colour)
{
    clipped_pixel(surface, x, y, colour);
}

// Locks once for a whole line or block; false when the lock fails and
// nothing may be drawn.
static bool lock_pixels(SDL_Surface *surface)
{
    return !SDL_MUSTLOCK(surface) || SDL_LockSurface(surface) >= 0;
}

static void unlock_pixels(SDL_Surface *surface)
{
    if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
}

// The walk both line operations share: the major axis takes a tie, the
// error term starts at half the major delta and a minor step is taken when
// it reaches the major delta.
struct line_walk {
    int major_x, major_y;   // one step along the major axis
    int minor_x, minor_y;   // one step along the minor axis
    int major, minor;       // the two deltas
};

static line_walk plan_walk(int x1, int y1, int x2, int y2)
{
    int dx = abs(x2 - x1), dy = abs(y2 - y1);
    int sx = x2 >= x1 ? 1 : -1, sy = y2 >= y1 ? 1 : -1;
    if (dx >= dy)
        return {sx, 0, 0, sy, dx, dy};
    return {0, sy, sx, 0, dy, dx};
}

// Both line operations: the walk sets `colour` at every position and, for a
// needle, a side pixel after the minor step is decided: on the moved-to
// position when one is taken, else one column to the right.
static void walk_line(SDL_Surface *surface, int x1, int y1, int x2, int y2, Uint32 colour,
                      bool needle, Uint32 side_colour)
{
    line_walk walk = plan_walk(x1, y1, x2, y2);
    if (!lock_pixels(surface))
        return;
    int x = x1, y = y1;
    int e = walk.major / 2;
    for (int step = 0; step <= walk.major; step++) {
        clipped_pixel(surface, x, y, colour);
        e += walk.minor;
        if (e >= walk.major) {
            e -= walk.major;
            x += walk.minor_x;
            y += walk.minor_y;
            if (needle)
                clipped_pixel(surface, x, y, side_colour);
        } else if (needle) {
            clipped_pixel(surface, x + 1, y, side_colour);
        }
        x += walk.major_x;
        y += walk.major_y;
    }
    unlock_pixels(surface);
}

void draw_line(SDL_Surface *surface, int x1, int y1, int x2, int y2, Uint32 colour)
{
    walk_line(surface, x1, y1, x2, y2, colour, false, 0);
}

// The zoomed needle: the same walk, each position widened into a band.
static void walk_band(SDL_Surface *surface, int x1, int y1, int x2, int y2, Uint32 colour,
                      Uint32 side_colour, int stroke)
{
    line_walk walk = plan_walk(x1, y1, x2, y2);
    // Across the major axis: along x for a steep line, along y for a flat one.
    int across_x = walk.major_y != 0, across_y = walk.major_x != 0;
    if (!lock_pixels(surface))
        return;
    int x = x1, y = y1;
    int e = walk.major / 2;
    for (int step = 0; step <= walk.major; step++) {
        for (int k = 0; k < 2 * stroke; k++)
            clipped_pixel(surface, x + k * across_x, y + k * across_y,
                          k < stroke ? colour : side_colour);
        e += walk.minor;
        if (e >= walk.major) {
            e -= walk.major;
            x += walk.minor_x;
            y += walk.minor_y;
        }
        x += walk.major_x;
        y += walk.major_y;
    }
    unlock_pixels(surface);
}

void draw_needle(SDL_Surface *surface, int x1, int y1, int x2, int y2, Uint32 colour,
                 Uint32 side_colour, int stroke)
{
    if (stroke <= 1)
        walk_line(surface, x1, y1, x2, y2, colour, true, side_colour);
    else
        walk_band(surface, x1, y1, x2, y2, colour, side_colour, stroke);
}

void draw_thick_line(SDL_Surface *surface, int x1, int y1, int x2, int y2, Uint32 colour,
                     int stroke)
{
    for (int k = 0; k < stroke; k++)
        walk_line(surface, x1, y1 + k, x2, y2 + k, colour, false, 0);
}

void prepare_blit(SDL_Surface *source, SDL_Surface *target)
{
    // A blit of an empty rectangle maps the pair and copies nothing.
    SDL_Rect from = {0, 0, 0, 0}, to = {0, 0, 0, 0};
    SDL_LowerBlit(source, &from, target, &to);
}

SDL_Surface *to_window_format(SDL_Surface *image, SDL_Surface *window)
{
    if (image->flags & (SDL_SRCALPHA | SDL_SRCCOLORKEY) || copies_plainly(image, window))
        return image;
    // Offscreen windows (the tests') have no video surface to ask.
    SDL_Surface *converted = window == SDL_GetVideoSurface()
                                 ? SDL_DisplayFormat(image)
                                 : SDL_ConvertSurface(image, window->format, SDL_SWSURFACE);
    if (!converted)
        return image;
    SDL_FreeSurface(image);
    return converted;
}

bool copies_plainly(const SDL_Surface *image, const SDL_Surface *window)
{
    const SDL_PixelFormat *f = image->format, *w = window->format;
    return f->BitsPerPixel == 32 && w->BitsPerPixel == 32 && f->Rmask == w->Rmask &&
           f->Gmask == w->Gmask && f->Bmask == w->Bmask && f->Amask == w->Amask &&
           !(image->flags & (SDL_SRCALPHA | SDL_SRCCOLORKEY));
}

bool copy_block(SDL_Surface *from, int from_x, int from_y, SDL_Surface *screen, int to_x, int to_y,
                int w, int h)
{
    if (!lock_pixels(from))
        return false;
    if (!lock_pixels(screen)) {
        unlock_pixels(from);
        return false;
    }
    for (int row = 0; row < h; row++) {
        Uint32 *to = (Uint32 *)((Uint8 *)screen->pixels + (long)(to_y + row) * screen->pitch) + to_x;
        const Uint32 *source =
            (const Uint32 *)((const Uint8 *)from->pixels + (long)(from_y + row) * from->pitch) + from_x;
        // Narrow blocks (a trace's column, a bar) word by word.
        if (w <= 8)
            for (int k = 0; k < w; k++)
                to[k] = source[k];
        else
            memcpy(to, source, 4 * (size_t)w);
    }
    unlock_pixels(screen);
    unlock_pixels(from);
    return true;
}

// -------------------------------------------------------- changed rectangles

bool intersect(const SDL_Rect &a, const SDL_Rect &b, SDL_Rect *overlap)
{
    int left = a.x > b.x ? a.x : b.x, top = a.y > b.y ? a.y : b.y;
    int right = a.x + a.w < b.x + b.w ? a.x + a.w : b.x + b.w;
    int bottom = a.y + a.h < b.y + b.h ? a.y + a.h : b.y + b.h;
    if (right <= left || bottom <= top)
        return false;
    *overlap = {(Sint16)left, (Sint16)top, (Uint16)(right - left), (Uint16)(bottom - top)};
    return true;
}

void mark_changed(ChangedRects &changed, const SDL_Rect &rect)
{
    SDL_Rect kept;
    if (!intersect(rect, changed.window, &kept))
        return;
    if (changed.count == (int)(sizeof changed.rects / sizeof *changed.rects)) {
        changed.whole = true;
        return;
    }
    changed.rects[changed.count++] = kept;
}

// The SDL 1.2 compatibility layer over SDL 2 (which reports itself as 1.2.50
// or later) loses pushes of a few rectangles: under it, a pass that changed
// anything pushes the whole window. Classic SDL 1.2 pushes what changed.
static bool whole_window_pushes()
{
    static const bool whole = SDL_Linked_Version()->patch >= 50;
    return whole;
}

void push_changed(ChangedRects &changed, SDL_Surface *screen)
{
    if (changed.whole || (changed.count && whole_window_pushes()))
        SDL_UpdateRects(screen, 1, &changed.window);
    else if (changed.count)
        SDL_UpdateRects(screen, changed.count, changed.rects);
    forget_changed(changed);
}

void forget_changed(ChangedRects &changed)
{
    changed.count = 0;
    changed.whole = false;
}

// ------------------------------------------------------------------ text

// The label font, printable ASCII from ' ' on: 7 rows a glyph, bit 4 the
// leftmost of its 5 columns.
static const unsigned char ascii_glyphs[95][LABEL_GLYPH_H] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  //  
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},  // !
    {0x0a, 0x0a, 0x0a, 0x00, 0x00, 0x00, 0x00},  // "
    {0x0a, 0x0a, 0x1f, 0x0a, 0x1f, 0x0a, 0x0a},  // #
    {0x04, 0x0f, 0x14, 0x0e, 0x05, 0x1e, 0x04},  // $
    {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},  // %
    {0x0c, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0d},  // &
    {0x0c, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00},  // quote
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02},  // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},  // )
    {0x00, 0x04, 0x15, 0x0e, 0x15, 0x04, 0x00},  // *
    {0x00, 0x04, 0x04, 0x1f, 0x04, 0x04, 0x00},  // +
    {0x00, 0x00, 0x00, 0x00, 0x0c, 0x04, 0x08},  // ,
    {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c},  // .
    {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},  // /
    {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e},  // 0
    {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e},  // 1
    {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f},  // 2
    {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e},  // 3
    {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02},  // 4
    {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e},  // 5
    {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e},  // 6
    {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e},  // 8
    {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c},  // 9
    {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00},  // :
    {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x04, 0x08},  // ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02},  // <
    {0x00, 0x00, 0x1f, 0x00, 0x1f, 0x00, 0x00},  // =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08},  // >
    {0x0e, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},  // ?
    {0x0e, 0x11, 0x01, 0x0d, 0x15, 0x15, 0x0e},  // @
    {0x0e, 0x11, 0x11, 0x11, 0x1f, 0x11, 0x11},  // A
    {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e},  // B
    {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e},  // C
    {0x1c, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1c},  // D
    {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f},  // E
    {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x10},  // F
    {0x0e, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0f},  // G
    {0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11},  // H
    {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e},  // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0c},  // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f},  // L
    {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},  // N
    {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e},  // O
    {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10},  // P
    {0x0e, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0d},  // Q
    {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11},  // R
    {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e},  // S
    {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e},  // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04},  // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0a},  // W
    {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11},  // X
    {0x11, 0x11, 0x11, 0x0a, 0x04, 0x04, 0x04},  // Y
    {0x1f, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f},  // Z
    {0x0e, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0e},  // [
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00},  // backslash
    {0x0e, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0e},  // ]
    {0x04, 0x0a, 0x11, 0x00, 0x00, 0x00, 0x00},  // ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1f},  // _
    {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00},  // `
    {0x00, 0x00, 0x0e, 0x01, 0x0f, 0x11, 0x0f},  // a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1e},  // b
    {0x00, 0x00, 0x0e, 0x10, 0x10, 0x11, 0x0e},  // c
    {0x01, 0x01, 0x0d, 0x13, 0x11, 0x11, 0x0f},  // d
    {0x00, 0x00, 0x0e, 0x11, 0x1f, 0x10, 0x0e},  // e
    {0x06, 0x09, 0x08, 0x1c, 0x08, 0x08, 0x08},  // f
    {0x00, 0x0f, 0x11, 0x11, 0x0f, 0x01, 0x0e},  // g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11},  // h
    {0x04, 0x00, 0x0c, 0x04, 0x04, 0x04, 0x0e},  // i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0c},  // j
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},  // k
    {0x0c, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e},  // l
    {0x00, 0x00, 0x1a, 0x15, 0x15, 0x11, 0x11},  // m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11},  // n
    {0x00, 0x00, 0x0e, 0x11, 0x11, 0x11, 0x0e},  // o
    {0x00, 0x00, 0x1e, 0x11, 0x1e, 0x10, 0x10},  // p
    {0x00, 0x00, 0x0d, 0x13, 0x0f, 0x01, 0x01},  // q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10},  // r
    {0x00, 0x00, 0x0e, 0x10, 0x0e, 0x01, 0x1e},  // s
    {0x08, 0x08, 0x1c, 0x08, 0x08, 0x09, 0x06},  // t
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0d},  // u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0a, 0x04},  // v
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0a},  // w
    {0x00, 0x00, 0x11, 0x0a, 0x04, 0x0a, 0x11},  // x
    {0x00, 0x00, 0x11, 0x11, 0x0f, 0x01, 0x0e},  // y
    {0x00, 0x00, 0x1f, 0x02, 0x04, 0x08, 0x1f},  // z
    {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},  // {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // |
    {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},  // }
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},  // ~
};
static const unsigned char ellipsis_glyph[LABEL_GLYPH_H] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15};
// A character the font lacks still takes its place: a box.
static const unsigned char missing_glyph[LABEL_GLYPH_H] = {0x1f, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1f};

// The letters of Latin-1 (U+00C0 to U+00FF) as an ASCII letter and a mark
// above it: 0 none, 1 grave, 2 acute, 3 circumflex, 4 tilde, 5 diaeresis,
// 6 ring; a space for the few the font has no letter for.
static const char latin1_letters[] = "AAAAAA CEEEEIIIIDNOOOOOxOUUUUY  aaaaaa ceeeeiiiidnooooo/ouuuuy y";
static const unsigned char latin1_marks[] = {1, 2, 3, 4, 5, 6, 0, 0, 1, 2, 3, 5, 1, 2, 3, 5,
                                             0, 4, 1, 2, 3, 4, 5, 0, 0, 1, 2, 3, 5, 2, 0, 0,
                                             1, 2, 3, 4, 5, 6, 0, 0, 1, 2, 3, 5, 1, 2, 3, 5,
                                             0, 4, 1, 2, 3, 4, 5, 0, 0, 1, 2, 3, 5, 2, 0, 5};
// Each mark in the two empty rows above a small letter, and in the one row
// above a capital.
static const unsigned char small_marks[7][2] = {
    {0x00, 0x00}, {0x08, 0x04}, {0x02, 0x04}, {0x04, 0x0a}, {0x0d, 0x16}, {0x0a, 0x00}, {0x04, 0x04},
};
static const unsigned char capital_marks[7] = {0x00, 0x08, 0x02, 0x04, 0x0d, 0x0a, 0x04};

const unsigned char *label_glyph(uint32_t code_point)
{
    if (code_point >= 0x20 && code_point < 0x7f)
        return ascii_glyphs[code_point - 0x20];
    if (code_point >= 0xc0 && code_point <= 0xff && latin1_letters[code_point - 0xc0] != ' ')
        return ascii_glyphs[latin1_letters[code_point - 0xc0] - 0x20];
    if (code_point == LABEL_ELLIPSIS)
        return ellipsis_glyph;
    return missing_glyph;
}

int label_glyph_rows(uint32_t code_point, unsigned char rows[LABEL_GLYPH_H + 1])
{
    memcpy(rows + 1, label_glyph(code_point), LABEL_GLYPH_H);
    rows[0] = 0;
    if (code_point < 0xc0 || code_point > 0xff)
        return 0;
    char letter = latin1_letters[code_point - 0xc0];
    int mark = latin1_marks[code_point - 0xc0];
    if (letter == ' ' || mark == 0)
        return 0;
    if (letter >= 'a') {
        // In the small letter's top rows (an i gives its dot up for it).
        rows[1] = small_marks[mark][0];
        rows[2] = small_marks[mark][1];
        return 0;
    }
    rows[0] = capital_marks[mark];
    return 1;
}

uint32_t next_code_point(const char **text)
{
    const unsigned char *p = (const unsigned char *)*text;
    unsigned char c = *p;
    int length = c < 0x80 ? 1 : c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3
               : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    uint32_t code = length == 1 ? c : length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
    for (int k = 1; k < length; k++) {
        if ((p[k] & 0xc0) != 0x80) {
            length = 0;
            break;
        }
        code = code << 6 | (p[k] & 0x3f);
    }
    // Overlong forms, surrogates and what lies past U+10FFFF are no characters.
    if (length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff)))
        length = 0;
    if (length == 4 && (code < 0x10000 || code > 0x10ffff))
        length = 0;
    if (length == 0) {
        *text += 1;
        return 0xfffd;
    }
    *text += length;
    return code;
}

int label_text_width(const char *text)
{
    int count = 0;
    while (*text) {
        next_code_point(&text);
        count++;
    }
    return count ? count * LABEL_ADVANCE - 1 : 0;
}

std::string fit_label(const char *text, int width)
{
    if (label_text_width(text) <= width)
        return text;
    // Whole characters, as many as leave room for the ellipsis.
    int room = (width + 1) / LABEL_ADVANCE - 1;
    if (room < 0)
        return std::string();
    const char *end = text;
    for (int k = 0; k < room && *end; k++)
        next_code_point(&end);
    return std::string(text, (size_t)(end - text)) + "\xe2\x80\xa6";
}

void draw_label_text(SDL_Surface *surface, int x, int y, const char *text, Uint32 colour,
                     float zoom)
{
    if (!lock_pixels(surface))
        return;
    auto plot = [&](int px, int py) { clipped_pixel(surface, x + px, y + py, colour); };
    // Each glyph's left edge in font pixels, zoomed with its pixels.
    for (int left = 0; *text; left += LABEL_ADVANCE) {
        unsigned char rows[LABEL_GLYPH_H + 1];
        label_glyph_rows(next_code_point(&text), rows);
        // rows[0] is the row above the glyph: a capital's accent.
        for (int row = 0; row <= LABEL_GLYPH_H; row++)
            for (int col = 0; col < LABEL_GLYPH_W; col++)
                if (rows[row] & (0x10 >> col))
                    plot_zoomed(left + col, row - 1, zoom, plot);
    }
    unlock_pixels(surface);
}
