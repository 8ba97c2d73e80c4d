// SPDX-License-Identifier: GPL-2.0-or-later
// The "jf" kind: a jellyfish phase display per port pair, an XY plot turned
// by 45 degrees and a bar for the pair's rank correlation. Its geometry lives
// here, for the artwork as for the passes (jf_kind.h).
#pragma once

#include "common.h"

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

// The correlation as a number in the scale's label row under the bar,
// centred in its field between the labels 0 and +1, and the plot's gain in
// the plot's lower left corner while the automatic gain is on: fields in
// area coordinates, as tall as the bitmap font.
constexpr int JF_NUMBER_X = 124, JF_NUMBER_Y = 219, JF_NUMBER_W = 44, JF_NUMBER_H = 7;
constexpr int JF_GAIN_X = 4, JF_GAIN_Y = 191, JF_GAIN_W = 40, JF_GAIN_H = 7;
// The automatic gain (the key g): whole dB between these, so that the
// number shown is the gain applied; down at once when the dots reach past
// JF_AUTO_FILL from the centre (plot pixels, at the largest of |x| and |y|),
// up by 1 dB every JF_AUTO_RISE_PASSES passes while they fall short of it.
constexpr int JF_AUTO_MIN_DB = -20, JF_AUTO_MAX_DB = 40;
constexpr float JF_AUTO_FILL = 90.0f;
constexpr int JF_AUTO_RISE_PASSES = 4;

struct KindRow;
extern const KindRow jf_row;
