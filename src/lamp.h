// SPDX-License-Identifier: GPL-2.0-or-later
// The over lamp of the vu, ppm and dpm faces and the dpm's peak number,
// drawn straight onto the window by the pass, and the bitmap text that the
// numbers of the faces are drawn in. The face artwork
// carries their resting look (a dark lamp, an empty number field), so each
// is drawn only when it changes: lit after an over, dark again after a
// reset, the number when its text changes.
#pragma once

#include "panel.h"

#include <SDL/SDL.h>

#include <cstddef>

// The lamp's square in face pixels, and the radius of its lit glass about
// the square's centre; the artwork draws the dark lamp from the same values.
constexpr int LAMP_SIZE = 11;
constexpr double LAMP_RADIUS = 4.5;

// The bitmap font of the peak number: glyphs 7 rows high, at most 5 wide,
// one column apart.
constexpr int GLYPH_H = 7;

// What each meter's lamp and number show now, as far as this module drew
// them. A kind's state holds one.
struct Indicators {
    bool lamp_lit[MAX_METERS];
    char number_shown[MAX_METERS][16];
    bool number_red[MAX_METERS];
};

// Once before the first pass: what the face shows.
void reset_indicators(Indicators &shown);

// Meter i's lamp, lit or dark, its square's top-left corner at face
// position (x, y) of zoom 1; drawn at the panel's zoom. True when it drew
// (and marked the square changed).
bool show_over_lamp(Indicators &shown, Panel &panel, int i, bool lit, int x, int y);

// Meter i's highest peak since the last reset, centred in `field` (face
// coordinates of zoom 1; drawn at the panel's zoom, the font's pixels
// zoomed), in dB on the bar's scale: the peak times `gain` (ref_gain: 0 at
// the reference level, dBFS when it is 1). In the marker's yellow, in red
// from the over level (a sample level) on. True when it drew the field.
bool show_peak_number(Indicators &shown, Panel &panel, int i, float peak, float gain,
                      float over_level, const SDL_Rect &field);

// `text` in the bitmap font on `screen`, its top-left corner at (x, y),
// cut at the edges of `clip` (all in window coordinates), its pixels zoomed
// by `zoom` (draw_text_zoomed); nothing when the surface cannot be locked.
// The caller marks what it changed.
void put_text(SDL_Surface *screen, int x, int y, const char *text, Uint32 colour,
              const SDL_Rect &clip, float zoom = 1.0f);

// The text of a peak number: dB with one decimal and its sign, whole
// decibels beyond +-99.9, empty for silence.
void peak_text(char *buffer, size_t size, float linear);

// The pixels of `text` in the bitmap font: calls plot(x, y) for each, from
// (0, 0) at the top-left; returns the width. Characters without a glyph
// are left out.
template <class Plot>
int draw_text(const char *text, Plot plot);
int text_width(const char *text);

// draw_text at `zoom`: each pixel of the font becomes the block of window
// pixels between its zoomed edges (plot_zoomed); returns the zoomed width.
template <class Plot>
int draw_text_zoomed(const char *text, float zoom, Plot plot);

// The font, for draw_text: a glyph's rows, bit 4 its leftmost column.
struct Glyph {
    char c;
    int width;
    unsigned char rows[GLYPH_H];
};
const Glyph *find_glyph(char c);

// The same for a font of the caller's: `find` gives a character's glyph,
// or null for one it has not (left out).
template <class Find, class Plot>
int draw_glyphs(const char *text, Find find, Plot plot)
{
    int x = 0;
    for (const char *p = text; *p; p++) {
        const Glyph *g = find(*p);
        if (!g)
            continue;
        if (x > 0)
            x++;
        for (int row = 0; row < GLYPH_H; row++)
            for (int col = 0; col < g->width; col++)
                if (g->rows[row] & (0x10 >> col))
                    plot(x + col, row);
        x += g->width;
    }
    return x;
}

template <class Plot>
int draw_text(const char *text, Plot plot)
{
    return draw_glyphs(text, find_glyph, plot);
}

template <class Plot>
int draw_text_zoomed(const char *text, float zoom, Plot plot)
{
    int width = draw_text(text, [&](int x, int y) { plot_zoomed(x, y, zoom, plot); });
    return zoomed(width, zoom);
}
