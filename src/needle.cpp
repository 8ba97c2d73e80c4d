// SPDX-License-Identifier: GPL-2.0-or-later
// One needle of a vu or ppm pass; see needle.h.
#include "needle.h"

void prepare_needle_faces(NeedleFaces &faces, SDL_Surface **face, SDL_Surface **work,
                          SDL_Surface *window)
{
    SDL_SetAlpha(*face, 0, SDL_ALPHA_OPAQUE);
    SDL_SetAlpha(*work, 0, SDL_ALPHA_OPAQUE);
    *face = to_window_format(*face, window);
    *work = to_window_format(*work, window);
    faces.face = *face;
    faces.work = *work;
    faces.window = window;
    faces.plain = copies_plainly(*face, window) && copies_plainly(*work, window);
    for (NeedleShown &shown : faces.shown)
        shown = NeedleShown();
    prepare_blit(*face, *work);
    prepare_blit(*work, window);
}

// The box that holds a needle's pixels: the box of its ends, one pixel
// wider on every side for the side pixels; a wider needle's bands reach
// two strokes to the right and below.
static PixelBox needle_box(int x1, int y1, int x2, int y2, int stroke)
{
    PixelBox box;
    box.add(x1, y1);
    box.add(x2, y2);
    int reach = stroke <= 1 ? 1 : 2 * stroke;
    box.add(box.left - 1, box.top - 1);
    box.add(box.right + reach, box.bottom + reach);
    return box;
}

void show_needle(NeedleFaces &faces, const NeedleGeometry &needle, int i, float angle,
                 const SDL_Rect &to, Uint32 colour, Uint32 side_colour, ChangedRects &changed)
{
    int x1, y1, x2, y2;
    needle_point(needle.pivot_x, needle.pivot_y, needle.inner_radius, angle, &x1, &y1);
    needle_point(needle.pivot_x, needle.pivot_y, needle.outer_radius, angle, &x2, &y2);
    NeedleShown &shown = faces.shown[i];
    SDL_Rect box = needle.area;  // in face coordinates
    if (faces.plain && shown.drawn) {
        if (shown.x1 == x1 && shown.y1 == y1 && shown.x2 == x2 && shown.y2 == y2)
            return;
        PixelBox both = needle_box(shown.x1, shown.y1, shown.x2, shown.y2, needle.stroke);
        both.add(needle_box(x1, y1, x2, y2, needle.stroke));
        SDL_Rect moved = both.rect();
        if (!intersect(moved, needle.area, &box))
            box = needle.area;
    }
    // The blits clip their rectangles in place, so they get copies.
    SDL_Rect from = box, into = box;
    SDL_UpperBlit(faces.face, &from, faces.work, &into);
    draw_needle(faces.work, x1, y1, x2, y2, colour, side_colour, needle.stroke);
    from = box;
    into = {(Sint16)(to.x + box.x - needle.area.x), (Sint16)(to.y + box.y - needle.area.y), 0, 0};
    SDL_UpperBlit(faces.work, &from, faces.window, &into);
    mark_changed(changed, into);
    shown = {true, x1, y1, x2, y2};
}
