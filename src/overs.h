// SPDX-License-Identifier: GPL-2.0-or-later
// Overs and peaks: every port's samples at or above the over level, counted
// as runs, and its highest peaks, kept by the audio thread for the lamps,
// the peak number, the level feed and the lines printed at exit. The key `r`
// asks for a reset, which the audio thread carries out itself at the start
// of its next period, so that every cell here has one writer.
#pragma once

#include "tellvane.h"

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

// The linear sample level from which on a sample is an over: 0 dBFS, or
// --over. Set by the main thread before the client is activated.
extern float over_level;

// Written by the audio thread, read by any other with relaxed loads: only
// the latest value matters and nothing else is published with them.
extern std::atomic<uint32_t> over_runs[MAX_METERS];  // runs of over samples, whole run
extern std::atomic<float> run_peak[MAX_METERS];      // largest |sample|, whole run
extern std::atomic<int> over_lamp[MAX_METERS];       // 1 after an over, until a reset
extern std::atomic<float> reset_peak[MAX_METERS];    // largest |sample| since the last reset

static_assert(std::atomic<uint32_t>::is_always_lock_free);

// Main thread (the key r): asks for the lamps, holds and maxima of every
// meter to start again. A display keeps its own holds and compares
// reset_requests with the value it saw last.
void request_reset();
extern std::atomic<unsigned> reset_requests;

// Audio thread, at the start of each period (also while paused): carries
// out a reset asked for since the last period.
void apply_reset_request();

// Audio thread: the n samples x of port i, whose largest absolute value is
// `peak` (a NaN left out), raise the peaks and count the runs of overs; a
// run that goes on from the last period is not counted again.
void note_samples(int i, const float *x, jack_nframes_t n, float peak);

// Main thread, before activation (and tests): every count and peak at zero.
void clear_overs();

// At exit, once the audio thread has stopped: one line for every meter that
// had overs: its port or ports, the number of runs, the highest peak.
// `ports_per_meter` is 2 for the jellyfish, else 1.
void report_overs(FILE *to, const char *const *port_names, int meters, int ports_per_meter);

// A level in dBFS with one decimal and its sign ("+0.8", "-3.0", "+inf").
void format_dbfs(char *buffer, size_t size, float linear);
