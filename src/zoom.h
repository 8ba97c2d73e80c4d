// SPDX-License-Identifier: GPL-2.0-or-later
// The zoom: the steps a window may be drawn at, and face geometry at a
// step. Every kind keeps its geometry in face pixels at zoom 1 (the
// constants of its header) and turns it into window pixels here, at the
// moment it draws: an edge at face position v lies at window position
// floor(v * zoom), so areas that touch at zoom 1 touch at every zoom, and
// the artwork generator places its marks by the same rule. Pure arithmetic.
#pragma once

#include <SDL/SDL.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

// The steps, smallest first: --zoom takes one of them, and a window that is
// resized lands on one.
constexpr float ZOOM_STEPS[] = {1.0f, 1.5f, 2.0f, 3.0f, 4.0f};
constexpr int ZOOM_STEP_COUNT = sizeof ZOOM_STEPS / sizeof *ZOOM_STEPS;
constexpr float ZOOM_LARGEST = ZOOM_STEPS[ZOOM_STEP_COUNT - 1];

// An edge (or a point's pixel) at face position v, at `zoom`.
constexpr int zoomed(int v, float zoom)
{
    double at = v * (double)zoom;
    int whole = (int)at;
    return whole > at ? whole - 1 : whole;  // floor, for negative positions too
}

// A run of `length` face pixels from `from`, at `zoom`: its length.
constexpr int zoomed_length(int from, int length, float zoom)
{
    return zoomed(from + length, zoom) - zoomed(from, zoom);
}

inline SDL_Rect zoomed_rect(const SDL_Rect &r, float zoom)
{
    return {(Sint16)zoomed(r.x, zoom), (Sint16)zoomed(r.y, zoom),
            (Uint16)zoomed_length(r.x, r.w, zoom), (Uint16)zoomed_length(r.y, r.h, zoom)};
}

// The block that face pixel (x, y) becomes at `zoom`: plot(x, y) for each
// window pixel between its zoomed edges. A bitmap font drawn so stays
// crisp at every step, each of its pixels whole blocks that touch.
template <class Plot>
void plot_zoomed(int x, int y, float zoom, Plot &&plot)
{
    for (int zy = zoomed(y, zoom); zy < zoomed(y + 1, zoom); zy++)
        for (int zx = zoomed(x, zoom); zx < zoomed(x + 1, zoom); zx++)
            plot(zx, zy);
}

// The width of a stroke one face pixel wide (a needle, a trace, a dot):
// whole pixels, so that it stays crisp; one pixel up to zoom 2.
constexpr int zoomed_stroke(float zoom) { return zoom < 2.0f ? 1 : (int)zoom; }

// The largest step that is no larger than `value` (the smallest for less).
inline float zoom_step_at_most(float value)
{
    float step = ZOOM_STEPS[0];
    for (float s : ZOOM_STEPS)
        if (s <= value)
            step = s;
    return step;
}

inline bool is_zoom_step(float value)
{
    for (float s : ZOOM_STEPS)
        if (s == value)
            return true;
    return false;
}

// The file of an artwork image drawn for `zoom`: the name itself at zoom 1,
// else "name@2x.png", "name@1.5x.png" and so on.
inline void zoomed_file_name(char *buffer, size_t size, const char *name, float zoom)
{
    if (zoom == 1.0f) {
        snprintf(buffer, size, "%s", name);
        return;
    }
    const char *dot = name;
    for (const char *p = name; *p; p++)
        if (*p == '.')
            dot = p;
    if (dot == name)
        dot = name + strlen(name);
    snprintf(buffer, size, "%.*s@%gx%s", (int)(dot - name), name, (double)zoom, dot);
}

// The zoom that a screen asks for: Xft.dpi (0 where it is not set) at 96
// dots per inch a step, as desktops scale their own text; else the
// screen's pixels per inch over its width in millimetres (0 when unknown)
// at 80 a step, so that a 4K screen of desktop size (27 inches, 163 per
// inch) gets 2 and a 1920-pixel one of 24 inches (92) gets 1.
inline float zoom_for_screen(double xft_dpi, int width_pixels, int width_mm)
{
    if (xft_dpi > 0)
        return zoom_step_at_most((float)(xft_dpi / 96.0 + 0.01));
    if (width_pixels > 0 && width_mm > 0)
        return zoom_step_at_most((float)(width_pixels * 25.4 / width_mm / 80.0));
    return ZOOM_STEPS[0];
}
