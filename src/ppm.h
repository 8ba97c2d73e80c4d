// SPDX-License-Identifier: GPL-2.0-or-later
// The "ppm" kind (the default): a needle peak programme meter per port on a
// logarithmic scale, with an over lamp. Its geometry and scale live here,
// for the artwork as for the passes (needles.h draws them).
#pragma once

#include "common.h"

#include <cmath>

// Geometry in face coordinates; the artwork is drawn from these same values.
constexpr int PPM_AREA_X = 23, PPM_AREA_Y = 55, PPM_AREA_W = 127, PPM_AREA_H = 84;
constexpr int PPM_PIVOT_X = 89, PPM_PIVOT_Y = 138;
constexpr int PPM_INNER_RADIUS = 16, PPM_OUTER_RADIUS = 82;
constexpr int PPM_MIN_W = 150, PPM_MIN_H = 139;
constexpr int PPM_LAMP_X = 144, PPM_LAMP_Y = 19;  // the over lamp's square (lamp.h)

constexpr float PPM_STOP = 0.785398f;      // both stops, radians from upright
constexpr float PPM_SCALE = 1.09083f;      // radians per decade of the smoothed value
constexpr float PPM_OLD_WEIGHT = 0.7f, PPM_NEW_WEIGHT = 0.3f;
constexpr int PPM_DELAY_MS = 100;

// Needle angle for a smoothed value (1.0, the reference level, is upright).
// Zero, and a value that is not a number, rest on the left stop.
inline float ppm_angle(float value)
{
    float angle = log10f(value) * PPM_SCALE;
    if (!(angle >= -PPM_STOP))
        angle = -PPM_STOP;
    if (angle > PPM_STOP)
        angle = PPM_STOP;
    return angle;
}

struct KindRow;
struct NeedleDescription;

// The kind's row, and its needle: the geometry above, the colours, the
// angle and the read.
extern const KindRow ppm_row;
extern const NeedleDescription ppm_needle;
