// SPDX-License-Identifier: GPL-2.0-or-later
// The "sco" kind: an oscilloscope trace per port, triggered on a rising zero
// crossing. Loader on the main thread; the loop on the display thread.
#pragma once

#include "tellvane.h"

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

extern SDL_Rect scope_area[MAX_METERS];

void load_scope_graphics();
int scope_thread(void *arg);
void scope_start();
void scope_pass();

// Meter i's reading for one pass: the ring index that its trace starts at,
// with scope_level[i] set to the largest absolute sample of the traced
// columns (linear, before ref_gain). Without a window, scope_read_pass reads
// every meter.
extern float scope_level[MAX_METERS];
int scope_read(int i);
void scope_read_pass();
