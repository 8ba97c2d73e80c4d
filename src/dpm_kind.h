// SPDX-License-Identifier: GPL-2.0-or-later
// The dpm kind's state and passes (its geometry is in dpm.h).
#pragma once

#include "dpm.h"
#include "kind.h"
#include "lamp.h"

struct DpmState {
    int peak_hold[MAX_METERS];
    int peak_hold_age[MAX_METERS];
    // The bar's height, and in linear sample units (before ref_gain) the
    // level it shows and the level of the hold, as the last read left them.
    int height[MAX_METERS];
    float level[MAX_METERS];
    float hold_level[MAX_METERS];
    unsigned holds_reset[MAX_METERS];  // the reset request each hold last followed
    // The bar top and marker row that each meter's bar area shows; -1
    // before the first pass has drawn it.
    int shown_top[MAX_METERS], shown_marker[MAX_METERS];
    Indicators indicators;
    Uint32 clear_colour, bar_colour, marker_colour;
};

void dpm_start(DpmState &s, KindContext &c);
// Meter i's bar and hold move on by one pass: the peak since the last pass,
// or with --ballistics iec the audio thread's falling reading.
void dpm_read(DpmState &s, KindContext &c, int i);
void dpm_read_pass(DpmState &s, KindContext &c);
void dpm_draw_pass(DpmState &s, KindContext &c);

using dpm_functions = KindFunctions<DpmState, dpm_start, dpm_read_pass, dpm_draw_pass>;
