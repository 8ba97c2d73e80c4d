// SPDX-License-Identifier: GPL-2.0-or-later
// What a meter kind is to the rest of the program: one row of the kind
// table. A row names the kind's word, how many ports a meter takes, the
// pause between passes, its period work for the audio thread, its artwork
// and the readings it gives the feed, and the four functions that make,
// start, read and draw its state: one value of the kind's own type, which
// only the pass thread touches. Adding a kind is its file, its row in the
// run sequence's table, its artwork and its documentation.
#pragma once

#include "audio.h"
#include "feed.h"
#include "panel.h"
#include "settings.h"

// What a kind's functions may reach.
struct KindContext {
    const Settings &settings;
    AudioCells &cells;
    Panel *panel;  // null without a window: nothing is drawn then
    Readings &readings;
};

struct KindRow {
    const char *word;
    int ports_per_meter;           // 0: the width of the settings' layout
    int pause_ms;                  // from the start of one pass to the next
    PeriodFn period, period_iec;   // the audio thread's work, classic and --ballistics iec
    FaceFiles faces;
    FeedFields feed;
    void *(*make)();               // a state at rest
    void (*destroy)(void *state);
    // Before the first pass, once the panel (if any) is composed.
    void (*start)(void *state, KindContext &context);
    // A pass without a window: the readings only.
    void (*read_pass)(void *state, KindContext &context);
    // A pass with a window: the readings, and every meter drawn where it changed.
    void (*draw_pass)(void *state, KindContext &context);
    // At exit, once the audio thread has stopped, before the overs: the
    // kind's own lines (null for none).
    void (*report)(void *state, KindContext &context, FILE *to) = nullptr;
};

// The four state functions of a row, for a kind whose state is a `State`
// and whose functions take it as it is.
template <class State, void (*Start)(State &, KindContext &), void (*Read)(State &, KindContext &),
          void (*Draw)(State &, KindContext &)>
struct KindFunctions {
    static void *make() { return new State(); }
    static void destroy(void *state) { delete static_cast<State *>(state); }
    static void start(void *state, KindContext &c) { Start(*static_cast<State *>(state), c); }
    static void read(void *state, KindContext &c) { Read(*static_cast<State *>(state), c); }
    static void draw(void *state, KindContext &c) { Draw(*static_cast<State *>(state), c); }
};

// A row whose state functions are those of `Functions` (a KindFunctions).
template <class Functions>
constexpr KindRow kind_row(const char *word, int ports_per_meter, int pause_ms,
                           PeriodFn period, PeriodFn period_iec, FaceFiles faces, FeedFields feed)
{
    return {word,          ports_per_meter,  pause_ms,        period,          period_iec,
            faces,         feed,             Functions::make, Functions::destroy,
            Functions::start, Functions::read, Functions::draw};
}
