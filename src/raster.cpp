// SPDX-License-Identifier: GPL-2.0-or-later
// Raster primitives: single pixels, one-pixel lines and two-colour needle
// lines, written as 32-bit words straight into a surface's pixel memory;
// the artwork's conversion to the window's format and the blit preparation
// the display loops run before their first pass; what each needle area
// shows; and the list of window rectangles that a pass changed. Called from
// the display thread only (the meter loops). Pixels outside the surface are
// skipped one by one, and a line takes the surface lock at most once.
#include "raster.h"

#include "panel.h"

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

void draw_needle(SDL_Surface *surface, int x1, int y1, int x2, int y2, Uint32 colour,
                 Uint32 side_colour)
{
    walk_line(surface, x1, y1, x2, y2, colour, true, side_colour);
}

void prepare_blit(SDL_Surface *source, SDL_Surface *target)
{
    // A blit of an empty rectangle maps the pair and copies nothing.
    SDL_Rect from = {0, 0, 0, 0}, to = {0, 0, 0, 0};
    SDL_LowerBlit(source, &from, target, &to);
}

SDL_Surface *to_window_format(SDL_Surface *image)
{
    if (image->flags & (SDL_SRCALPHA | SDL_SRCCOLORKEY) || copies_plainly(image))
        return image;
    // Offscreen windows (the tests') have no video surface to ask.
    SDL_Surface *converted = screen == SDL_GetVideoSurface()
                                 ? SDL_DisplayFormat(image)
                                 : SDL_ConvertSurface(image, screen->format, SDL_SWSURFACE);
    if (!converted)
        return image;
    SDL_FreeSurface(image);
    return converted;
}

bool copies_plainly(const SDL_Surface *image)
{
    const SDL_PixelFormat *f = image->format, *w = screen->format;
    return f->BitsPerPixel == 32 && w->BitsPerPixel == 32 && f->Rmask == w->Rmask &&
           f->Gmask == w->Gmask && f->Bmask == w->Bmask && f->Amask == w->Amask &&
           !(image->flags & (SDL_SRCALPHA | SDL_SRCCOLORKEY));
}

bool copy_block(SDL_Surface *from, int from_x, int from_y, int to_x, int to_y, int w, int h)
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

// ------------------------------------------------------------------ needles

// What each needle area of the window shows, known by the area's place.
struct ShownNeedle {
    Sint16 x, y;
    int x1, y1, x2, y2;
};
static ShownNeedle shown_needles[MAX_METERS];
static int shown_count;
// Whether the faces copy plainly: else every needle is drawn afresh over
// the whole area at every pass, as a blit that blends or skips a key needs.
static bool needles_plain;

void prepare_needle_faces()
{
    SDL_SetAlpha(face_image, 0, SDL_ALPHA_OPAQUE);
    SDL_SetAlpha(work_image, 0, SDL_ALPHA_OPAQUE);
    face_image = to_window_format(face_image);
    work_image = to_window_format(work_image);
    needles_plain = copies_plainly(face_image) && copies_plainly(work_image);
    shown_count = 0;
    prepare_blit(face_image, work_image);
    prepare_blit(work_image, screen);
}

static ShownNeedle *shown_at(const SDL_Rect &to)
{
    for (int k = 0; k < shown_count; k++)
        if (shown_needles[k].x == to.x && shown_needles[k].y == to.y)
            return &shown_needles[k];
    return nullptr;
}

// The overlap of two rectangles; false when they have none.
static bool intersect(const SDL_Rect &a, const SDL_Rect &b, SDL_Rect *overlap)
{
    int left = a.x > b.x ? a.x : b.x, top = a.y > b.y ? a.y : b.y;
    int right = a.x + a.w < b.x + b.w ? a.x + a.w : b.x + b.w;
    int bottom = a.y + a.h < b.y + b.h ? a.y + a.h : b.y + b.h;
    if (right <= left || bottom <= top)
        return false;
    *overlap = {(Sint16)left, (Sint16)top, (Uint16)(right - left), (Uint16)(bottom - top)};
    return true;
}

// The box that holds a needle's pixels: the box of its ends, one pixel
// wider on every side for the side pixels.
static PixelBox needle_box(int x1, int y1, int x2, int y2)
{
    PixelBox box;
    box.add(x1, y1);
    box.add(x2, y2);
    box.add(box.left - 1, box.top - 1);
    box.add(box.right + 1, box.bottom + 1);
    return box;
}

void show_needle(const NeedleGeometry &needle, float angle, const SDL_Rect &to, Uint32 colour,
                 Uint32 side_colour)
{
    int x1, y1, x2, y2;
    needle_point(needle.pivot_x, needle.pivot_y, needle.inner_radius, angle, &x1, &y1);
    needle_point(needle.pivot_x, needle.pivot_y, needle.outer_radius, angle, &x2, &y2);
    ShownNeedle *shown = shown_at(to);
    SDL_Rect box = needle.area;  // in face coordinates
    if (needles_plain && shown) {
        if (shown->x1 == x1 && shown->y1 == y1 && shown->x2 == x2 && shown->y2 == y2)
            return;
        PixelBox both = needle_box(shown->x1, shown->y1, shown->x2, shown->y2);
        both.add(needle_box(x1, y1, x2, y2));
        SDL_Rect moved = both.rect();
        if (!intersect(moved, needle.area, &box))
            box = needle.area;
    }
    // The blits clip their rectangles in place, so they get copies.
    SDL_Rect from = box, into = box;
    SDL_UpperBlit(face_image, &from, work_image, &into);
    draw_needle(work_image, x1, y1, x2, y2, colour, side_colour);
    from = box;
    into = {(Sint16)(to.x + box.x - needle.area.x), (Sint16)(to.y + box.y - needle.area.y), 0, 0};
    SDL_UpperBlit(work_image, &from, screen, &into);
    mark_changed(into);
    if (!shown && shown_count < MAX_METERS) {
        shown = &shown_needles[shown_count++];
        shown->x = to.x;
        shown->y = to.y;
    }
    if (shown) {
        shown->x1 = x1;
        shown->y1 = y1;
        shown->x2 = x2;
        shown->y2 = y2;
    }
}

// -------------------------------------------------------- changed rectangles

static SDL_Rect changed_rects[4 * MAX_METERS];
static int changed_count;
static bool window_changed;

void mark_changed(const SDL_Rect &rect)
{
    SDL_Rect kept;
    if (!intersect(rect, window_rect, &kept))
        return;
    if (changed_count == (int)(sizeof changed_rects / sizeof *changed_rects)) {
        window_changed = true;
        return;
    }
    changed_rects[changed_count++] = kept;
}

// The SDL 1.2 compatibility layer over SDL 2 (which reports itself as 1.2.50
// or later) loses pushes of a few rectangles: under it, a pass that changed
// anything pushes the whole window. Classic SDL 1.2 pushes what changed.
static bool whole_window_pushes()
{
    static const bool whole = SDL_Linked_Version()->patch >= 50;
    return whole;
}

void push_changed()
{
    if (window_changed || (changed_count && whole_window_pushes()))
        SDL_UpdateRects(screen, 1, &window_rect);
    else if (changed_count)
        SDL_UpdateRects(screen, changed_count, changed_rects);
    forget_changed();
}

void forget_changed()
{
    changed_count = 0;
    window_changed = false;
}
