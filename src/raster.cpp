// Raster primitives: single pixels, one-pixel lines and two-colour needle
// lines, written as 32-bit words straight into a surface's pixel memory, and
// the blit preparation the display loops run before their first pass.
// Called from the display thread only (the meter loops); no state is kept
// between calls. Pixels outside the surface are skipped one by one, and a
// line takes the surface lock at most once.
#include "raster.h"

#include "panel.h"

#include <cstdlib>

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

// Locks once for a whole line; false when the lock fails and nothing may be
// drawn.
static bool lock_for_line(SDL_Surface *surface)
{
    return !SDL_MUSTLOCK(surface) || SDL_LockSurface(surface) >= 0;
}

static void unlock_after_line(SDL_Surface *surface)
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
    if (!lock_for_line(surface))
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
    unlock_after_line(surface);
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

void prepare_needle_faces()
{
    SDL_SetAlpha(face_image, 0, SDL_ALPHA_OPAQUE);
    SDL_SetAlpha(work_image, 0, SDL_ALPHA_OPAQUE);
    prepare_blit(face_image, work_image);
    prepare_blit(work_image, screen);
}

void show_needle(const NeedleGeometry &needle, float angle, const SDL_Rect &to, Uint32 colour,
                 Uint32 side_colour)
{
    int x1, y1, x2, y2;
    needle_point(needle.pivot_x, needle.pivot_y, needle.inner_radius, angle, &x1, &y1);
    needle_point(needle.pivot_x, needle.pivot_y, needle.outer_radius, angle, &x2, &y2);
    // The blits clip their rectangles in place, so they get copies.
    SDL_Rect from = needle.area, into = needle.area;
    SDL_UpperBlit(face_image, &from, work_image, &into);
    draw_needle(work_image, x1, y1, x2, y2, colour, side_colour);
    from = needle.area;
    into = to;
    SDL_UpperBlit(work_image, &from, screen, &into);
}
