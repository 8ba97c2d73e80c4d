// SPDX-License-Identifier: GPL-2.0-or-later
// Pixels, lines and two-colour needle lines written straight into 32-bit
// surfaces; the artwork readied for copying; the window rectangles that a
// pass changed. Display thread only.
#pragma once

#include <SDL/SDL.h>

#include <climits>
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
// blend would round every pixel by a level; both are then put in the
// window's format. Once, when the loop starts, before colours are mapped.
void prepare_needle_faces();

// One meter of a needle pass: the needle at `angle` on the face, shown in
// the area `to` of the window. A needle that has not moved since it was
// last drawn there is left alone; one that has is drawn on work_image over
// a clean copy of the face and copied out, both only within the box that
// holds its old and its new pixels, which is marked changed.
void show_needle(const NeedleGeometry &needle, float angle, const SDL_Rect &to, Uint32 colour,
                 Uint32 side_colour);

// Builds the video library's blit mapping from source to target without
// copying a pixel, so that the first blit of a display pass does not
// allocate it.
void prepare_blit(SDL_Surface *source, SDL_Surface *target);

// Once at start: `image` in the window's pixel format, so that no pass
// converts its pixels again; the original is freed. An image whose blits
// blend (per-pixel alpha) or skip a colour key is left as it is: what such
// a blit leaves depends on what lies beneath, and a converted copy would
// round its blend differently.
SDL_Surface *to_window_format(SDL_Surface *image);

// True when a blit from `image` to the window copies 32-bit words as they
// are, so that a pass may restore single pixels or columns from it instead
// of blitting its whole area.
bool copies_plainly(const SDL_Surface *image);

// Copies the w x h block at (from_x, from_y) of `from`, a plain copy source,
// to (to_x, to_y) on the window, both already clipped to their surfaces.
// False, copying nothing, when a lock fails.
bool copy_block(SDL_Surface *from, int from_x, int from_y, int to_x, int to_y, int w, int h);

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

// The window rectangles that the passes have changed since the last push.
// A rectangle without pixels is not kept; past the list's room the whole
// window counts as changed.
void mark_changed(const SDL_Rect &rect);
// Pushes the changed rectangles to the screen and forgets them; nothing
// when nothing changed.
void push_changed();
// Forgets them without a push (a loop that starts over).
void forget_changed();
