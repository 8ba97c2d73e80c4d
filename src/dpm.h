// SPDX-License-Identifier: GPL-2.0-or-later
// The "dpm" kind: a digital peak bar per port on the IEC 268 deflection
// scale, with peak hold, an over lamp and the highest peak as a number. Its
// geometry and scale live here, for the artwork as for the passes
// (dpm_kind.h).
#pragma once

#include "common.h"

// The bar area in face coordinates; the scale artwork is drawn beside it
// from these same values and from iec_scale.
constexpr int DPM_BAR_X = 7, DPM_BAR_Y = 5, DPM_BAR_W = 9, DPM_BAR_H = 200;
// Below the bar: the over lamp's square (lamp.h), and the field of the
// highest peak since the last reset.
constexpr int DPM_LAMP_X = 6, DPM_LAMP_Y = 211;
constexpr int DPM_PEAK_X = 5, DPM_PEAK_Y = 226, DPM_PEAK_W = 50, DPM_PEAK_H = 11;
constexpr int DPM_MIN_W = DPM_PEAK_X + DPM_PEAK_W, DPM_MIN_H = DPM_PEAK_Y + DPM_PEAK_H;
constexpr int DPM_HOLD_PASSES = 20;  // the hold follows once its age passes this
constexpr int DPM_DELAY_MS = 80;

// Bar height in pixels (0 to 200) for a level in dB. Minus infinity, and a
// level that is not a number, give an empty bar.
inline int iec_scale(float db)
{
    float d;
    if (!(db >= -70.0f))
        d = 0.0f;
    else if (db < -60.0f)
        d = (db + 70.0f) * 0.25f;
    else if (db < -50.0f)
        d = (db + 60.0f) * 0.5f + 5.0f;
    else if (db < -40.0f)
        d = (db + 50.0f) * 0.75f + 7.5f;
    else if (db < -30.0f)
        d = (db + 40.0f) * 1.5f + 15.0f;
    else if (db < -20.0f)
        d = (db + 30.0f) * 2.0f + 30.0f;
    else if (db < 0.0f)
        d = (db + 20.0f) * 2.5f + 50.0f;
    else
        d = 100.0f;
    return (int)(2.0f * d);
}

// The face row of the top of a bar of height h.
constexpr int dpm_bar_top(int h) { return DPM_BAR_Y + DPM_BAR_H - h; }

struct KindRow;
extern const KindRow dpm_row;
