// SPDX-License-Identifier: GPL-2.0-or-later
// The sco kind's state and passes (its geometry is in scope.h).
#pragma once

#include "kind.h"
#include "scope.h"
#include "zoom.h"

// A trace: the row of each column's sample within the area, and whether a
// segment joins it to the column before. A column whose sample is not a
// number has no segment on either side.
struct Trace {
    Sint16 row[SCOPE_COLUMNS];
    bool segment[SCOPE_COLUMNS];
};

// The trace at the panel's zoom: the area on the overlay, each sample's
// column in the area (one past the last for the width of the last), the
// rows a sample may take, the row of 0 and the stroke.
struct ScopeZoom {
    SDL_Rect overlay_area;
    Sint16 column[SCOPE_COLUMNS + 1];
    int top_row, bottom_row, stroke;
    float zero_row;
};

// The most strips of columns whose changes a pass marks one by one.
constexpr int SCOPE_STRIPS_MOST = 32;

struct ScopeState {
    SDL_Rect area[MAX_METERS];
    ScopeZoom zoom;
    int strips;  // of columns, each marked changed on its own
    // The largest absolute sample of each meter's traced columns (linear,
    // before ref_gain), as the last read left it.
    float level[MAX_METERS];
    // One pass's copy of a port's capture ring, oldest sample first: the
    // trace then joins only samples that follow each other in time.
    float samples[CAPTURE_SIZE];
    float scratch[CAPTURE_SIZE];
    // What each meter's area shows, once a pass has drawn it whole.
    Trace shown[MAX_METERS];
    bool shown_whole[MAX_METERS];
    // Whether the overlay copies plainly: else each pass blits it whole and
    // draws the whole trace, as a blit that blends or skips a key needs.
    bool overlay_plain;
    Uint32 trace_colour;
};

void scope_start(ScopeState &s, KindContext &c);
// Meter i's reading for one pass: the ring index that its trace starts at,
// with s.level[i] set.
int scope_read(ScopeState &s, KindContext &c, int i);
void scope_read_pass(ScopeState &s, KindContext &c);
void scope_draw_pass(ScopeState &s, KindContext &c);

using scope_functions = KindFunctions<ScopeState, scope_start, scope_read_pass, scope_draw_pass>;
