// SPDX-License-Identifier: GPL-2.0-or-later
// The "ppm" kind's row: fed by the peaks that peak_period raises in
// port_level (or, with --ballistics iec, by the reading that ppm_iec_period
// integrates), every 100 ms.
#include "ppm.h"

#include "needles.h"

const NeedleDescription ppm_needle = {
    {{PPM_AREA_X, PPM_AREA_Y, PPM_AREA_W, PPM_AREA_H}, PPM_PIVOT_X, PPM_PIVOT_Y, PPM_INNER_RADIUS,
     PPM_OUTER_RADIUS},
    {208, 208, 208},
    {120, 120, 120},
    PPM_LAMP_X,
    PPM_LAMP_Y,
    ppm_angle,
    true,
    PPM_OLD_WEIGHT,
    PPM_NEW_WEIGHT,
    1.0f,  // upright at the reference
    1.0f,  // a sine's peak is its level
};

const KindRow ppm_row = kind_row<NeedleKind<ppm_needle>::Functions>(
    "ppm", 1, PPM_DELAY_MS,
    peak_period, ppm_iec_period,
    {"ppm-frame-small.png", "ppm-frame-small.png", true, {PPM_MIN_W, PPM_MIN_H}},
    {false, false});
