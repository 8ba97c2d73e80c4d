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
    // A kind with fields of its own (lu) writes each meter's whole object.
    std::string meter_object[MAX_METERS];
    // The lines the feed has told so far (Feed::lines, copied by the run
    // after each pass): a kind's values "since the line before" start again
    // when it changes.
    unsigned lines_told = 0;
};

// Which readings a kind has beside its level.
struct FeedFields {
    bool hold, correlation;
    bool own_objects = false;  // the meters' objects are Readings::meter_object
};

// The ports, meters and ports per meter come from the settings.
struct Feed {
    // The kind's, fixed before the first line.
    const char *kind_word = "";
    FeedFields fields = {};
    // The client whose clock dates the samples; null: the line's own time.
    jack_client_t *client = nullptr;
    // Each meter's port: "ok", "waiting" or "gone"; set by the run sequence.
    const char *state[MAX_METERS] = {};
    // The writer's own: the frame time of the first line and of the last
    // one, and whether the reader has gone.
    bool clock_started = false;
    uint32_t last_frame = 0;
    double seconds = 0.0;
    bool closed = false;
    // Where the lines go (open_feed): a descriptor of standard output's
    // own that never blocks; on a socket, sends that do not wait.
    int fd = -1;
    bool to_socket = false;
    std::string unsent;    // the rest of a line that went out in part: it goes first
    unsigned dropped = 0;  // lines that found no room since the last one that went out
    unsigned lines = 0;    // lines made, a pass's or an interval's, sent or dropped
    int error = 0;         // a write that failed, but for a reader gone: its errno
    // With --print-every: the interval since the last line (the highest
    // levels and holds, the lowest correlation), when the next line is due,
    // and each port's count of overs at the last line.
    Readings interval = {};
    bool interval_begun = false;
    double next_line = 0.0;
    uint32_t overs_at_line[MAX_METERS] = {};
};

// Before the first line: a way to standard output that never blocks. A pipe,
// FIFO or terminal is opened anew through /proc with O_NONBLOCK (set on
// descriptor 1 itself it would reach whoever shares it, the shell too); a
// socket is sent to with MSG_DONTWAIT; a file is written as it is.
void open_feed(Feed &feed);

// The line of the current pass for t seconds since the first, without its
// newline.
std::string feed_text(const Feed &feed, const Settings &settings, const Readings &readings,
                      const AudioCells &cells, double t);

// After each pass: the line, unless no period has been measured yet or a
// request that ends the run waits; with --print-every, the pass is added to
// the interval, and the line (the interval's) goes out only at the first
// pass and then once the interval is over. It never waits for the reader: a
// line that finds no room is dropped whole (the next one that goes out says
// how many were, as "dropped"), and the rest of one that went out in part
// goes before the next line. False once the reader has gone away (the run
// then ends as a closed window ends it), or a write failed otherwise
// (`error`).
bool feed_line(Feed &feed, const Settings &settings, const Readings &readings,
               const AudioCells &cells, const Events &events);

// At the end: the rest of a line that went out in part gets a second.
void finish_feed(Feed &feed);

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 become
// U+FFFD.
std::string json_string(const char *text);
