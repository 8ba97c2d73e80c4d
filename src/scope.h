// SPDX-License-Identifier: GPL-2.0-or-later
// The "sco" kind: an oscilloscope trace per port, triggered on a rising zero
// crossing. Its geometry lives here, for the artwork as for the passes
// (scope_kind.h).
#pragma once

#include "common.h"

// The display area in face coordinates; inside it, coordinates are relative
// to its top-left corner. The graticule is drawn from these same values.
constexpr int SCOPE_AREA_X = 24, SCOPE_AREA_Y = 22, SCOPE_AREA_W = 236, SCOPE_AREA_H = 236;
constexpr int SCOPE_ZERO_ROW = 118;         // a sample of 0; +1.0 reaches row 0
constexpr int SCOPE_TOP_ROW = 1, SCOPE_BOTTOM_ROW = 235;
constexpr int SCOPE_COLUMNS = 233;          // samples traced, one per column
constexpr int SCOPE_TRIGGER_LAST = 766;     // last j tried for a crossing at j, j + 1
constexpr int SCOPE_NO_TRIGGER = 768;
constexpr int SCOPE_MIN_W = 260, SCOPE_MIN_H = 258;
constexpr int SCOPE_DELAY_MS = 50;

// The row within the area of a scaled sample value, before the edge rules.
inline int scope_row(float v) { return (int)((1.0f - v) * SCOPE_ZERO_ROW); }

struct KindRow;
extern const KindRow sco_row;
