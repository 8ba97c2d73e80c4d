// SPDX-License-Identifier: GPL-2.0-or-later
// The "lu" kind's strip: one per programme, a bar of momentary or
// short-term loudness on the EBU +9 or +18 scale with the target marked,
// the integration's numbers and three lamps below it, the programme's ports
// named above it. Its geometry and scale live here, for the artwork as for
// the passes (lu_kind.h).
#pragma once

#include "common.h"

#include <cmath>

// The strip, in face coordinates.
constexpr int LU_W = 108, LU_H = 357;
// Above the bar: the programme's ports, a line each, LU_NAME_LINES at most.
constexpr int LU_NAMES_X = 5, LU_NAMES_Y = 5, LU_NAMES_W = 98, LU_NAME_PITCH = 9, LU_NAME_LINES = 2;
constexpr int LU_NAMES_H = LU_NAME_PITCH * LU_NAME_LINES;
// The bar, and the scale beside it: labels ending at LU_SCALE_RIGHT, ticks
// from LU_TICK_X to the slot.
constexpr int LU_BAR_X = 34, LU_BAR_Y = 42, LU_BAR_W = 12, LU_BAR_H = 216;
constexpr int LU_SCALE_X = 2, LU_SCALE_RIGHT = 23, LU_TICK_X = 25;
// Right of the bar: what the bar shows (M or S) and its value on top, the
// target's pointer and its value in LUFS at the target's row.
constexpr int LU_SIDE_X = 56, LU_SIDE_W = 48, LU_SIDE_Y = LU_BAR_Y, LU_SIDE_H = 11;
constexpr int LU_POINTER_X = LU_BAR_X + LU_BAR_W + 3;
// The status field under the bar's value: "PAUSED" while the integration
// is paused.
constexpr int LU_STATE_Y = LU_SIDE_Y + 14;
// Below the bar: the numbers, a row each (I, LRA, max M, max S, max TP):
// the label engraved at LU_LABEL_X, the value right-aligned in its field,
// the unit engraved after it.
constexpr int LU_NUMBER_ROWS = 5;
constexpr int LU_NUMBERS_Y = LU_BAR_Y + LU_BAR_H + 8, LU_NUMBER_PITCH = 14;
constexpr int LU_LABEL_X = 6, LU_VALUE_X = 38, LU_VALUE_W = 38, LU_VALUE_H = 11;
constexpr int LU_UNIT_X = LU_VALUE_X + LU_VALUE_W + 4, LU_UNIT_W = LU_W - 4 - LU_UNIT_X;
// The lamps: true peak at or above --over; max S above target + 5 LU; the
// measurement invalid (partials lost).
constexpr int LU_LAMPS_Y = LU_NUMBERS_Y + LU_NUMBER_ROWS * LU_NUMBER_PITCH + 4;
constexpr int LU_LAMP_X[3] = {6, 40, 74};
constexpr int LU_MIN_W = LU_W, LU_MIN_H = LU_LAMPS_Y + 11;
static_assert(LU_MIN_H <= LU_H);
constexpr int LU_PASS_MS = 100;
constexpr double LU_SHORT_FORM_LU = 5.0;  // the short-form lamp: max S above target + this

// The two scales: +9 (-18 ... +9 LU) and +18 (-36 ... +18 LU). Both put
// the target a third of the way down.
inline double lu_scale_low(int scale) { return scale == 18 ? -36.0 : -18.0; }
inline double lu_scale_high(int scale) { return scale == 18 ? 18.0 : 9.0; }

// The bar's height in pixels (0 to LU_BAR_H) for a loudness of `lu`
// relative to the target. Minus infinity and a value that is not a number
// give an empty bar; beyond the scale the bar stops at its end.
inline int lu_bar_height(double lu, int scale)
{
    double low = lu_scale_low(scale), high = lu_scale_high(scale);
    if (!(lu > low))
        return 0;
    if (lu >= high)
        return LU_BAR_H;
    return (int)std::floor((lu - low) / (high - low) * LU_BAR_H + 0.5);
}

// The face row of the top of a bar of height h.
constexpr int lu_bar_top(int h) { return LU_BAR_Y + LU_BAR_H - h; }
// The row that a level of `lu` is marked on: the top row of a bar that
// reaches it.
inline int lu_mark_row(double lu, int scale) { return lu_bar_top(lu_bar_height(lu, scale)); }

struct KindRow;
extern const KindRow lu_row;
