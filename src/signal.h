// SPDX-License-Identifier: GPL-2.0-or-later
// Signal state: what the audio thread measures and the displays read.
// Written by the JACK process thread, read by the display thread; every
// shared cell is a lock-free 32-bit atomic.
#pragma once

#include "tellvane.h"

#include <jack/jack.h>

#include <atomic>
#include <cstdint>

constexpr int RMS_WINDOW = 256;
constexpr int CAPTURE_SIZE = 1024;

extern std::atomic<jack_port_t *> meter_port[MAX_METERS];
extern std::atomic<jack_port_t *> monitor_port[MAX_METERS];
extern std::atomic<float> port_level[MAX_METERS];
// The squares of each port's last RMS_WINDOW samples, a row per port: sample
// j of a period goes to cell (rms_pos + j) & (RMS_WINDOW - 1) of its port's
// row, and rms_pos moves on by the period's length. Audio thread only.
extern float rms_window[MAX_METERS][RMS_WINDOW];
extern int rms_pos;
extern std::atomic<float> capture_ring[MAX_METERS][CAPTURE_SIZE];
// Where the next period's samples go, and so the ring's oldest sample: stored
// with release once a period's samples are in the rings. While they go in,
// it carries CAPTURE_WRITING as well (masked off by any ring index).
extern std::atomic<int> capture_pos;
constexpr int CAPTURE_WRITING = CAPTURE_SIZE;

static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<jack_port_t *>::is_always_lock_free);
static_assert(sizeof(std::atomic<float>) == 4);

// Display thread: the peak since the last take, leaving 0 behind.
float take_level(int i);

// With --ballistics iec, the readings that the audio thread integrates per
// sample: the VU's latest value, the highest PPM and DPM value since the
// last take. Linear sample units; the display applies ref_gain.
extern std::atomic<float> port_reading[MAX_METERS];
// Display thread: the PPM or DPM reading since the last take, leaving 0 behind.
float take_reading(int i);

// The server's sample rate: stored by the main thread at start and by JACK's
// sample rate callback; the audio thread derives its coefficients from it.
extern std::atomic<uint32_t> sample_rate;
int on_sample_rate(jack_nframes_t rate, void *arg);

// JACK's frame time at the end of the last period measured: the moment of
// the newest sample that the readings include. Audio thread, every period.
extern std::atomic<uint32_t> period_end_frame;
extern std::atomic<int> periods_seen;  // 0 until the first period

// Main thread, before activation: every integrator at rest.
void iec_reset();

// Display thread: the capture rings of ports first .. first + count - 1 into
// out[0 .. count - 1], each oldest sample first.
void copy_captures(int first, int count, float (*out)[CAPTURE_SIZE]);

// The largest absolute sample of x[0 .. n); a NaN is left out. Any thread.
float peak_of(const float *x, jack_nframes_t n);

// Main thread, before activation: clears every RMS window.
void rms_reset();

// JACK's thread init callback, run on the process thread before its first
// period: sets flush-to-zero and denormals-are-zero, so that a signal fading
// into the denormal range costs no more than a loud one.
void audio_thread_init(void *arg);

// JACK process callbacks (real-time: no allocation, lock, I/O or wait).
int process_peak(jack_nframes_t nframes, void *arg);
int process_rms(jack_nframes_t nframes, void *arg);
int process_capture(jack_nframes_t nframes, void *arg);
int process_vu_iec(jack_nframes_t nframes, void *arg);
int process_ppm_iec(jack_nframes_t nframes, void *arg);
int process_dpm_iec(jack_nframes_t nframes, void *arg);

// The measuring work of one period once the buffers are known: in[i] and
// out[i] for the leading `ports` ports whose pair is complete. The callbacks
// fetch the buffers and call these; tests call them on plain arrays.
void peak_period(const float *const *in, float *const *out, int ports, jack_nframes_t n);
void rms_period(const float *const *in, float *const *out, int ports, jack_nframes_t n);
void capture_period(const float *const *in, float *const *out, int ports, jack_nframes_t n);
void vu_iec_period(const float *const *in, float *const *out, int ports, jack_nframes_t n);
void ppm_iec_period(const float *const *in, float *const *out, int ports, jack_nframes_t n);
void dpm_iec_period(const float *const *in, float *const *out, int ports, jack_nframes_t n);
