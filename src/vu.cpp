// SPDX-License-Identifier: GPL-2.0-or-later
// The "vu" kind's row: linear in the running RMS that rms_period leaves in
// port_level (or, with --ballistics iec, in the reading that vu_iec_period
// integrates), every 100 ms.
#include "vu.h"

#include "needles.h"

const NeedleDescription vu_needle = {
    {{VU_AREA_X, VU_AREA_Y, VU_AREA_W, VU_AREA_H}, VU_PIVOT_X, VU_PIVOT_Y, VU_INNER_RADIUS,
     VU_OUTER_RADIUS},
    {112, 112, 112},
    {192, 192, 96},
    VU_LAMP_X,
    VU_LAMP_Y,
    vu_angle,
    false,
    VU_OLD_WEIGHT,
    VU_NEW_WEIGHT,
    VU_REFERENCE,
    VU_SINE_LEVEL,
};

const KindRow vu_row = kind_row<NeedleKind<vu_needle>::Functions>(
    "vu", 1, VU_DELAY_MS,
    rms_period, vu_iec_period,
    {"vu-frame-small.png", "vu-frame-small.png", true, {VU_MIN_W, VU_MIN_H}},
    {false, false});
