// Pixels, lines and two-colour needle lines written straight into 32-bit
// surfaces. Display thread only.
#pragma once

#include <SDL/SDL.h>

#include <cmath>
#include <cstdint>

void put_pixel(SDL_Surface *surface, int x, int y, Uint32 colour);
void draw_line(SDL_Surface *surface, int x1, int y1, int x2, int y2, Uint32 colour);
void draw_needle(SDL_Surface *surface, int x1, int y1, int x2, int y2, Uint32 colour,
                 Uint32 side_colour);

// A point at `radius` from the pivot along `angle` (radians from upright,
// positive to the right), truncated toward zero as the needles are drawn.
inline void needle_point(int pivot_x, int pivot_y, int radius, float angle, int *x, int *y)
{
    *x = pivot_x + (int)(radius * sinf(angle));
    *y = pivot_y - (int)(radius * cosf(angle));
}

// A needle kind's drawing: the needle area in face coordinates (which is
// also where every needle is drawn on the scratch face), the pivot and the
// radii of the needle's two ends.
struct NeedleGeometry {
    SDL_Rect area;
    int pivot_x, pivot_y, inner_radius, outer_radius;
};

// Readies face_image and work_image for needle passes: their needle areas
// are opaque, so plain copies restore and show them exactly, where an alpha
// blend would round every pixel by a level. Once, when the loop starts.
void prepare_needle_faces();

// One meter of a needle pass: restores the needle area on work_image from
// face_image, draws the needle there at `angle` and copies the area to `to`
// on the window.
void show_needle(const NeedleGeometry &needle, float angle, const SDL_Rect &to, Uint32 colour,
                 Uint32 side_colour);

// Builds the video library's blit mapping from source to target without
// copying a pixel, so that the first blit of a display pass does not
// allocate it.
void prepare_blit(SDL_Surface *source, SDL_Surface *target);
