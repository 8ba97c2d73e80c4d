// SPDX-License-Identifier: GPL-2.0-or-later
// What every module shares and nothing owns: the limits, the ballistics,
// a bounded formatter, and the text of names as a person is shown them. No
// state lives here.
#pragma once

#include <climits>
#include <cstddef>
#include <string>

constexpr int MAX_METERS = 32;

// Text buffers hold at most 255 characters and the terminating zero.
constexpr int TEXT_SIZE = 256;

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

// The length of the whole UTF-8 sequence that starts at `p` (1 to 4), or 0
// when none does: a stray continuation byte, a cut sequence, an overlong
// form, a surrogate, or a code point past U+10FFFF.
int utf8_length(const unsigned char *p);

// `text` as it may reach a terminal: a name from another client, a file
// name or an argument may hold bytes that a terminal acts on. Control
// characters (C0, DEL and C1) are written as \e, \t, \n, \r or \xHH, bytes
// that are no UTF-8 as \xHH, and the backslash itself as \\; anything
// else stays as it is. For every message meant for a person that shows
// such a text.
std::string printable(const std::string &text);
