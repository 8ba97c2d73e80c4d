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
extern float rms_window[MAX_METERS][RMS_WINDOW];
extern float rms_sum[MAX_METERS];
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

// Display thread: the capture rings of ports first .. first + count - 1 into
// out[0 .. count - 1], each oldest sample first.
void copy_captures(int first, int count, float (*out)[CAPTURE_SIZE]);

// Main thread, before activation: clears every RMS window and sum.
void rms_reset();

// JACK process callbacks (real-time: no allocation, lock, I/O or wait).
int process_peak(jack_nframes_t nframes, void *arg);
int process_rms(jack_nframes_t nframes, void *arg);
int process_capture(jack_nframes_t nframes, void *arg);

// The measuring work of one period once the buffers are known: in[i] and
// out[i] for the leading `ports` ports whose pair is complete. The callbacks
// fetch the buffers and call these; tests call them on plain arrays.
void peak_period(const float *const *in, float *const *out, int ports, jack_nframes_t n);
void rms_period(const float *const *in, float *const *out, int ports, jack_nframes_t n);
void capture_period(const float *const *in, float *const *out, int ports, jack_nframes_t n);
