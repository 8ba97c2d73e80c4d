// SPDX-License-Identifier: GPL-2.0-or-later
// The jf kind's state and passes (its geometry is in jf.h).
#pragma once

#include "jf.h"
#include "kind.h"
#include "rank.h"
#include "zoom.h"

static_assert(CAPTURE_SIZE <= (int)RANK_MAX_SAMPLES);

// What each meter's area shows once a pass has blitted it whole: the places
// of its dots (x | y << PLACE_ROW_BITS, each once) and the same as one bit
// per place, on one of two sides; a pass gathers its dots on the other
// side, whose bits are all clear, and then clears the side it leaves. A
// place is a cell of the plot one dot wide (zoomed_stroke pixels square).
constexpr int PLACE_ROW_BITS = 9;
// The cells of a plot run of `length` face pixels, at `zoom`.
constexpr int jf_cells(int length, float zoom) { return zoomed(length, zoom) / zoomed_stroke(zoom); }
constexpr int jf_most_cells(int length)
{
    int most = 0;
    for (float zoom : ZOOM_STEPS)
        most = jf_cells(length, zoom) > most ? jf_cells(length, zoom) : most;
    return most;
}
static_assert(jf_most_cells(JF_AREA_W) <= 1 << PLACE_ROW_BITS);
constexpr int DOT_PLACES = jf_most_cells(JF_CENTRE_Y + JF_DOT_Y_MAX + 1) << PLACE_ROW_BITS;
struct DotSet {
    Uint32 place[CAPTURE_SIZE];
    int count;
    Uint32 bits[DOT_PLACES / 32];
};

struct JfState {
    float value[MAX_METERS];              // each port's smoothed sample
    float correlation[MAX_METERS / 2];    // each meter's smoothed correlation
    // The largest absolute sample of each pair's rings (linear, before
    // ref_gain), as the last read left it.
    float level[MAX_METERS / 2];
    SDL_Rect area[MAX_METERS / 2];
    // The plot at the panel's zoom: the area on the overlay, the bar's row
    // and height and its zero column in the area, the cell's size in
    // pixels, the centre in cells and the cells of a face pixel.
    float zoom;
    SDL_Rect overlay_area;
    int bar_row, bar_h, bar_zero;
    float bar_half;
    int cell, centre_x, centre_y, last_column;
    float cells_per_pixel;
    // One pass's copy of a meter's two capture rings, oldest sample first:
    // the audio thread goes on writing them, and the plot and the
    // correlation then see the same samples, in the order in which they came.
    float channels[2][CAPTURE_SIZE];
    float scratch[2][CAPTURE_SIZE];
    RankScratch rank;
    DotSet dot_sets[MAX_METERS / 2][2];
    int shown_side[MAX_METERS / 2];
    // A pass's places that lose their dot and those that gain one.
    Uint32 gone_places[CAPTURE_SIZE], come_places[CAPTURE_SIZE];
    SDL_Rect shown_bar[MAX_METERS / 2];  // no width: none
    Uint32 shown_bar_colour[MAX_METERS / 2];
    char number_shown[MAX_METERS / 2][8];  // the correlation's text the field shows
    // The automatic gain: each meter's in dB, the passes since it last
    // rose, how far the last pass's dots reached (plot pixels at 0 dB),
    // and whether the corner shows its text.
    bool auto_gain_shown;
    char gain_shown[MAX_METERS / 2][16];
    int gain_db[MAX_METERS / 2];
    int passes_since_rise[MAX_METERS / 2];
    float reach[MAX_METERS / 2];
    bool shown_whole[MAX_METERS / 2];
    // Whether the overlay copies plainly: else each pass blits it whole, as
    // a blit that blends or skips a key needs.
    bool overlay_plain;
    Uint32 dot_colour, negative_colour, positive_colour, text_colour;
};

// The text of a correlation as the number under the bar shows it: two
// decimals with a sign, 0.00 without one.
void correlation_text(char *buffer, size_t size, float correlation);

void jf_start(JfState &s, KindContext &c);
// Meter p's reading moves on by one pass: its rings are copied for the
// plot, the correlation smoothed, and s.level[p] set.
void jf_read(JfState &s, KindContext &c, int p);
void jf_read_pass(JfState &s, KindContext &c);
void jf_draw_pass(JfState &s, KindContext &c);

using jf_functions = KindFunctions<JfState, jf_start, jf_read_pass, jf_draw_pass>;
