// SPDX-License-Identifier: GPL-2.0-or-later
// The "jf" kind: a jellyfish phase display per port pair, an XY plot turned
// by 45 degrees and a bar for the pair's rank correlation. Loader on the main
// thread; the loop on the display thread.
#pragma once

#include "tellvane.h"

#include <cstddef>

// The display area in face coordinates; inside it, coordinates are relative
// to its top-left corner. The artwork is drawn from these same values.
constexpr int JF_AREA_X = 10, JF_AREA_Y = 10, JF_AREA_W = 200, JF_AREA_H = 227;
constexpr int JF_CENTRE_X = 100, JF_CENTRE_Y = 100;
constexpr int JF_DOT_X_MIN = -100, JF_DOT_X_MAX = 99;
constexpr int JF_DOT_Y_MIN = -96, JF_DOT_Y_MAX = 99;
constexpr int JF_BAR_ROW = 210, JF_BAR_H = 6;
constexpr int JF_BAR_ZERO = 100, JF_BAR_HALF = 92;
constexpr int JF_MIN_W = 210, JF_MIN_H = 237;
constexpr float JF_PLOT_GAIN = 80.0f, JF_ROTATION = 0.707f;
constexpr float JF_OLD_SAMPLE = 0.9f, JF_NEW_SAMPLE = 0.1f;            // sample smoothing
constexpr float JF_OLD_CORRELATION = 0.8f, JF_NEW_CORRELATION = 0.2f;  // correlation smoothing
constexpr int JF_DELAY_MS = 25;

extern float jf_value[MAX_METERS];
extern float jf_correlation[MAX_METERS / 2];
extern SDL_Rect jf_area[MAX_METERS];

// Kendall's tau-b of the n pairs (a[k], b[k]), between -1 and 1, in
// O(n log n); display thread only (it sorts in module-level scratch).
float rank_correlation(const float *a, const float *b, unsigned n);
// The same by its definition in O(n^2), bit for bit the same float.
float rank_correlation_reference(const float *a, const float *b, unsigned n);

void load_jf_graphics();
int jf_thread(void *arg);
void jf_start();
void jf_pass();

// Meter p's reading moves on by one pass: its rings are copied for the
// plot, the correlation smoothed, and jf_level[p] set to the largest
// absolute sample of the pair's rings (linear, before ref_gain). Without a
// window, jf_read_pass reads every meter.
extern float jf_level[MAX_METERS / 2];
void jf_read(int p);
void jf_read_pass();
