// SPDX-License-Identifier: GPL-2.0-or-later
// The needle drawing that the vu and the ppm share: where a needle's ends
// lie, and one meter's needle shown on the window with only the box that
// it moved through redrawn. Pure drawing on the caller's surfaces, from
// the caller's thread.
#pragma once

#include "common.h"
#include "raster.h"
#include "zoom.h"

#include <SDL/SDL.h>

#include <cmath>

// A point at `radius` from the pivot along `angle` (radians from upright,
// positive to the right), truncated toward zero as the needles are drawn.
inline void needle_point(int pivot_x, int pivot_y, int radius, float angle, int *x, int *y)
{
    *x = pivot_x + (int)(radius * sinf(angle));
    *y = pivot_y - (int)(radius * cosf(angle));
}

// A needle kind's drawing: the needle area in face coordinates (which is
// also where every needle is drawn on the scratch face), the pivot and the
// radii of the needle's two ends, and the needle's stroke (draw_needle).
struct NeedleGeometry {
    SDL_Rect area;
    int pivot_x, pivot_y, inner_radius, outer_radius;
    int stroke = 1;
};

// The geometry on a face drawn at `zoom`. The needle's middle (between its
// colour and its side band) stays where the artwork's marks point: at the
// pivot pixel's right edge and its middle row, scaled.
inline NeedleGeometry zoomed_needle(const NeedleGeometry &g, float zoom)
{
    if (zoom == 1.0f)
        return g;
    int stroke = zoomed_stroke(zoom);
    return {zoomed_rect(g.area, zoom),
            (int)std::lround((g.pivot_x + 1.0) * zoom) - stroke,
            (int)std::floor((g.pivot_y + 0.5) * zoom),
            (int)std::lround(g.inner_radius * zoom),
            (int)std::lround(g.outer_radius * zoom),
            stroke};
}

// What each meter's needle area shows, and whether the faces copy plainly
// (else every needle is drawn afresh over the whole area at every pass, as
// a blit that blends or skips a key needs).
struct NeedleShown {
    bool drawn;
    int x1, y1, x2, y2;
};
struct NeedleFaces {
    SDL_Surface *face = nullptr, *work = nullptr, *window = nullptr;
    bool plain = false;
    NeedleShown shown[MAX_METERS] = {};
};

// Readies the face and the scratch face for needle passes: their needle
// areas are opaque, so plain copies restore and show them exactly, where an
// alpha blend would round every pixel by a level; both are then put in the
// window's format (*face and *work may be replaced). Once, before the first
// pass and before colours are mapped; nothing is shown yet afterwards.
void prepare_needle_faces(NeedleFaces &faces, SDL_Surface **face, SDL_Surface **work,
                          SDL_Surface *window);

// Meter i's needle at `angle` on the face, shown in the area `to` of the
// window. A needle that has not moved since it was last drawn is left
// alone; one that has is drawn on the scratch face over a clean copy of
// the face and copied out, both only within the box that holds its old and
// its new pixels, which is marked changed.
void show_needle(NeedleFaces &faces, const NeedleGeometry &needle, int i, float angle,
                 const SDL_Rect &to, Uint32 colour, Uint32 side_colour, ChangedRects &changed);
