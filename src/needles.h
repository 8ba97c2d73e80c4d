// SPDX-License-Identifier: GPL-2.0-or-later
// The two needle kinds, vu and ppm, as rows of one needle description:
// geometry, colours, the angle of a value, and how a pass reads the audio
// cells. Everything else (the faces, the pass, the lamp) they share here.
#pragma once

#include "kind.h"
#include "lamp.h"
#include "needle.h"

struct NeedleDescription {
    NeedleGeometry geometry;
    Uint8 needle_rgb[3], side_rgb[3];
    int lamp_x, lamp_y;                // the over lamp's square (lamp.h)
    float (*angle)(float value);       // radians from upright, for a smoothed value
    // The classic read: a peak taken from the cell (ppm) or the running
    // value looked at (vu), smoothed by the two weights. With --ballistics
    // iec the audio thread's reading, taken or looked at alike.
    bool takes;
    float old_weight, new_weight;
    // The smoothed value at the reference mark, and what turns the level
    // into a sine's level in dBFS (AES17: its peak): a sine at the
    // reference level (-r) then reads the mark, and the feed its dBFS.
    float reference, to_sine_level;
};

// A needle kind's state: each meter's smoothed value, the window area its
// needle shows in, what the faces show, and the colours in the window's format.
struct NeedleState {
    float value[MAX_METERS];
    NeedleGeometry geometry;           // the description's, at the panel's zoom
    SDL_Rect area[MAX_METERS];
    NeedleFaces faces;
    Indicators indicators;
    Uint32 needle_colour, side_colour;
};

// Colours, areas and values, once before the first pass.
void needle_start(NeedleState &state, const NeedleDescription &d, KindContext &c);
// Meter i's reading moves on by one pass into state.value[i] and the readings.
void needle_read(NeedleState &state, const NeedleDescription &d, KindContext &c, int i);
void needle_read_pass(NeedleState &state, const NeedleDescription &d, KindContext &c);
// One redraw of every meter, without the window update.
void needle_draw_pass(NeedleState &state, const NeedleDescription &d, KindContext &c);

// The state functions of a needle kind's row.
template <const NeedleDescription &D>
struct NeedleKind {
    static void start(NeedleState &s, KindContext &c) { needle_start(s, D, c); }
    static void read(NeedleState &s, KindContext &c) { needle_read_pass(s, D, c); }
    static void draw(NeedleState &s, KindContext &c) { needle_draw_pass(s, D, c); }
    using Functions = KindFunctions<NeedleState, start, read, draw>;
};
