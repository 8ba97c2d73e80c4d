// SPDX-License-Identifier: GPL-2.0-or-later
// The lu kind's state and passes (its geometry is in lu.h, the measurement
// in loudness.h).
#pragma once

#include "kind.h"
#include "lamp.h"
#include "loudness.h"
#include "lu.h"

#include <cstdio>

// The texts of a strip that change, as last drawn.
enum LuText { LU_TEXT_I, LU_TEXT_LRA, LU_TEXT_M_MAX, LU_TEXT_S_MAX, LU_TEXT_TP_MAX,
              LU_TEXT_BAR, LU_TEXT_STATE, LU_TEXTS };

struct LuState {
    bool started = false;  // a start again (a resize, a pattern's new match) keeps what is measured
    int programmes = 0;
    ProgrammeMeter meter[MAX_METERS];
    LoudnessReading reading[MAX_METERS];
    // The controls as last followed: the reset and toggle counts, whether
    // the integration runs, the ring's overruns at the last reset.
    unsigned resets_seen = 0, toggles_seen = 0;
    bool integrating = true;
    uint32_t overruns_at_reset = 0;
    bool invalid = false;  // partials were lost since the last reset
    // True-peak overs per port: whether its last partial was one, the runs
    // counted over the whole run, the highest true peak of the whole run.
    bool in_over[MAX_METERS];
    uint32_t over_runs[MAX_METERS];
    float run_true_peak[MAX_METERS];
    // Per programme, latched until a reset: a true peak at or above the
    // over level.
    bool over_lamp[MAX_METERS];
    // What the feed's objects tell "since the line before": the highest M
    // per programme and true peak per port since the feed's last line (a
    // pass's, or an interval's), NaN for none; and the line count then.
    unsigned lines_seen = 0;
    double line_momentary_max[MAX_METERS];
    float line_true_peak[MAX_METERS];
    // What the strips show, as far as the passes drew them.
    bool names_drawn[MAX_METERS];
    int shown_top[MAX_METERS];
    char shown[MAX_METERS][LU_TEXTS][40];
    Uint32 shown_colour[MAX_METERS][LU_TEXTS];
    Indicators over_lamps, short_form_lamps, invalid_lamps;
};

void lu_start(LuState &s, KindContext &c);
// Takes every partial waiting, follows the controls and reads each
// programme (and its object of the feed).
void lu_read_pass(LuState &s, KindContext &c);
void lu_draw_pass(LuState &s, KindContext &c);
// Strip m as s.reading[m] and the lamps' states have it, drawn where it
// changed.
void lu_draw_strip(LuState &s, KindContext &c, int m);
// At exit: a line per programme.
void lu_report(LuState &s, KindContext &c, FILE *to);

// The audio thread's work: every port copied through and measured into
// 10 ms partials (loudness_period), with the filters that the pass designed
// for the server's rate (audio.h: pending_filters); while it has none for
// the rate, nothing is measured.
void lu_period(Audio &audio, const float *const *in, float *const *out, int ports, jack_nframes_t n);

// The texts the strip and the exit line show. A loudness in LUFS with one
// decimal, relative to `target` (signed) unless `lufs`; "--.-" for no value,
// "-inf" for silence.
void lu_loudness_text(char *buffer, size_t size, double lufs_value, double target, bool lufs);
// "Loudness of 'A' 'B': integrated -23.0 LUFS, range 5.2 LU, ...".
std::string lu_exit_line(const LoudnessReading &r, const char *const *ports, int count);
// The object of one programme in the feed.
std::string lu_feed_object(const LoudnessReading &r, const char *const *ports, int count,
                           const char *layout, uint32_t overs, bool valid);
// The lines of a programme's port names, at most LU_NAME_LINES of them:
// each name, or when there are more, the first and "... " with the last.
// The names are drawn with draw_port_names.
void draw_port_names(Panel &panel, int i, const char *const *ports, int count);

using lu_functions = KindFunctions<LuState, lu_start, lu_read_pass, lu_draw_pass>;
