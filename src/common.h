// SPDX-License-Identifier: GPL-2.0-or-later
// What every module shares and nothing owns: the limits, the ballistics,
// and a bounded formatter. No state lives here.
#pragma once

#include <climits>
#include <cstddef>

constexpr int MAX_METERS = 32;

// Text buffers hold at most 255 characters and the terminating zero.
constexpr int TEXT_SIZE = 256;
constexpr int CLIENT_NAME_MAX = 31;

// The grid's columns when -c was not given: as many as the screen holds.
constexpr int COLUMNS_NOT_GIVEN = INT_MIN;

// How the needles and the bar move: as they always have, or integrated per
// sample on the audio thread to the IEC figures (--ballistics iec).
enum Ballistics {
    BALLISTICS_CLASSIC,
    BALLISTICS_IEC,
};

// Formats into buffer[0 .. size), cut to fit with its terminating zero.
__attribute__((format(printf, 3, 4))) void format_text(char *buffer, size_t size,
                                                       const char *format, ...);
