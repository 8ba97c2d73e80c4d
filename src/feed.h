// SPDX-License-Identifier: GPL-2.0-or-later
// The level feed (--print): after every pass, one line of JSON on standard
// output with what each meter shows (doc/level-feed.md describes it as a
// public interface). It reads the readings table that every kind fills,
// and the overs from the audio cells; it includes no kind. Written by the
// window thread (the main thread) after each pass.
#pragma once

#include "audio.h"
#include "common.h"
#include "events.h"
#include "settings.h"

#include <string>

// What each meter shows after a pass, in linear sample units: the level
// (before `level_gain` takes the reference level off it again), and where
// the kind has them the hold and the correlation. Filled by the kind's pass.
struct Readings {
    float level[MAX_METERS];
    // What the levels carry beyond dBFS (AES17: a sine reads its peak): for
    // vu and ppm ref_gain times the value at the reference mark, else 1.
    float level_gain;
    float hold[MAX_METERS];
    float correlation[MAX_METERS];
};

// Which readings a kind has beside its level.
struct FeedFields {
    bool hold, correlation;
};

// The ports, meters and ports per meter come from the settings.
struct Feed {
    // The kind's, fixed before the first line.
    const char *kind_word = "";
    FeedFields fields = {};
    // The writer's own: the frame time of the first line and of the last
    // one, and whether the reader has gone.
    bool clock_started = false;
    uint32_t last_frame = 0;
    double seconds = 0.0;
    bool closed = false;
    // With --print-every: the interval since the last line (the highest
    // levels and holds, the lowest correlation), when the next line is due,
    // and each port's count of overs at the last line.
    Readings interval = {};
    bool interval_begun = false;
    double next_line = 0.0;
    uint32_t overs_at_line[MAX_METERS] = {};
};

// The line of the current pass for t seconds since the first, without its
// newline.
std::string feed_text(const Feed &feed, const Settings &settings, const Readings &readings,
                      const AudioCells &cells, double t);

// After each pass: the line, written whole before the next pass begins,
// unless no period has been measured yet; with --print-every, the pass is
// added to the interval, and the line (the interval's) written only at the
// first pass and then once the interval is over. A line not begun is dropped when
// a request that ends the run waits; one begun gets a second to be
// finished. False once the reader has gone away (the run then ends as a
// closed window ends it).
bool feed_line(Feed &feed, const Settings &settings, const Readings &readings,
               const AudioCells &cells, const Events &events);

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 become
// U+FFFD.
std::string json_string(const char *text);
