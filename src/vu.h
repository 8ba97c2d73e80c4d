// SPDX-License-Identifier: GPL-2.0-or-later
// The "vu" kind: a moving-needle VU meter per port, linear in the running
// RMS, with an over lamp. Its geometry and scale live here, for the
// artwork as for the passes (needles.h draws them).
#pragma once

#include "common.h"

// Geometry in face coordinates; the artwork is drawn from these same values.
constexpr int VU_AREA_X = 30, VU_AREA_Y = 70, VU_AREA_W = 168, VU_AREA_H = 86;
constexpr int VU_PIVOT_X = 108, VU_PIVOT_Y = 169;
constexpr int VU_INNER_RADIUS = 21, VU_OUTER_RADIUS = 98;
constexpr int VU_MIN_W = 198, VU_MIN_H = 156;
constexpr int VU_LAMP_X = 178, VU_LAMP_Y = 20;  // the over lamp's square (lamp.h)

constexpr float VU_STOP = 0.7853975f;      // both stops, radians from upright
constexpr float VU_DEFLECTION = 15.7f;     // radians per unit of the smoothed value
constexpr float VU_OLD_WEIGHT = 0.8f, VU_NEW_WEIGHT = 0.2f;
constexpr int VU_DELAY_MS = 100;

// The smoothed value that stands the needle upright: 0 VU.
constexpr float VU_REFERENCE = VU_STOP / VU_DEFLECTION;
// The RMS (or, with --ballistics iec, the average scaled to a sine's RMS)
// times this is a sine's level as AES17 has it, its peak: a sine at the
// reference level reads 0 VU.
constexpr float VU_SINE_LEVEL = 1.41421356f;

// Needle angle for a smoothed value. A value that is not a number rests on
// the left stop, as silence does.
inline float vu_angle(float value)
{
    float angle = VU_DEFLECTION * value - VU_STOP;
    if (!(angle >= -VU_STOP))
        angle = -VU_STOP;
    if (angle > VU_STOP)
        angle = VU_STOP;
    return angle;
}

struct KindRow;
struct NeedleDescription;

// The kind's row, and its needle: the geometry above, the colours, the
// angle and the read.
extern const KindRow vu_row;
extern const NeedleDescription vu_needle;
