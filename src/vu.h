// SPDX-License-Identifier: GPL-2.0-or-later
// The "vu" kind: a moving-needle VU meter per port, linear in the running
// RMS, with an over lamp. Loader on the main thread; the loop on the display
// thread.
#pragma once

#include "tellvane.h"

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

extern float vu_value[MAX_METERS];
extern SDL_Rect vu_area[MAX_METERS];

void load_vu_graphics();
int vu_thread(void *arg);
void vu_start();   // colours, areas and values, once before the first pass
void vu_pass();    // one redraw of every meter, without the window update

// Meter i's reading moves on by one pass into vu_value[i]: the smoothed
// RMS, or with --ballistics iec the audio thread's integrated reading. The
// pass draws from it; without a window, vu_read_pass reads every meter.
void vu_read(int i);
void vu_read_pass();
