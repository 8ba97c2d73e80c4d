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
