// SPDX-License-Identifier: GPL-2.0-or-later
// The audio side: every cell that JACK's process thread shares with the
// rest of the program, the state that only the process thread touches, and
// the process callback that fills them. JACK hands the callbacks the run's
// Audio value as their `arg`; nothing here is global.
//
// The cells, by writer -> reader, and how they are ordered (every cell is a
// lock-free atomic of 32 bits or a pointer):
//
//   meter_port, monitor_port  main (attach_meter, also for meters added while
//                             running), release -> process thread and JACK's
//                             latency callback, acquire: a handle is
//                             published only once the port is registered
//   port_level, port_reading  process thread raises (compare-exchange) or
//                             stores -> pass thread, relaxed; the pass takes
//                             a peak with exchange(0): both sides are
//                             read-modify-writes, so no period's peak is lost
//   capture_ring, capture_pos process thread, relaxed, inside the sequence
//                             that capture_generation counts -> pass thread
//                             (copy_captures)
//   capture_generation        process thread: odd while a period goes into
//                             the rings, release at its end -> pass thread,
//                             acquire; a copy is whole when it saw the same
//                             even number before and after it
//   sample_rate               main before activation, then JACK's sample-rate
//                             callback -> process thread, pass thread; relaxed
//   period_end_frame,         process thread -> pass thread, relaxed: only the
//   periods_seen              latest value matters
//   paused                    window thread -> process thread, relaxed
//   over_runs, run_peak,      process thread -> pass thread and the exit lines
//   over_lamp, reset_peak     (after the client is closed), relaxed
//   reset_requests            window thread (key r, SIGUSR1 by way of the
//                             loop) -> process thread, the dpm's holds and
//                             the lu kind's pass, relaxed: a count, no data
//                             with it
//   partials                  the lu kind's: process thread -> pass thread,
//                             through the ring's own counts (loudness.h):
//                             release on publishing, acquire on reading
//   pending_filters,          the lu kind's filters for a new rate: designed
//   filters_ready             by the pass thread (not real-time) while
//                             filters_ready is 0, then published by its
//                             release store of the rate; the process thread
//                             takes them after an acquire load and frees the
//                             slot with a release store of 0, which the
//                             pass's acquire load pairs with
//   running_rate              process thread -> pass thread, relaxed: the
//                             rate of the filters it runs
//   integration_toggles,      window thread (keys space, m and s; SIGUSR2 by
//   show_short_term           way of the loop) -> the lu kind's pass, the
//                             same thread; relaxed: a count and a switch
#pragma once

#include "ballistics.h"
#include "common.h"
#include "loudness.h"

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

constexpr int RMS_WINDOW = 256;
constexpr int CAPTURE_SIZE = 1024;
// Over samples closer than this belong to one clipping event: a clipped
// burst of a tone is one over to the user, not one per half-cycle.
constexpr int OVER_EVENT_GAP_MS = 10;

static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<jack_port_t *>::is_always_lock_free);
static_assert(sizeof(std::atomic<float>) == 4);

struct AudioCells {
    std::atomic<jack_port_t *> meter_port[MAX_METERS];
    std::atomic<jack_port_t *> monitor_port[MAX_METERS];
    // The peak since the last take (ppm, dpm) or the running RMS (vu).
    std::atomic<float> port_level[MAX_METERS];
    // With --ballistics iec: the VU's latest value, the highest PPM and DPM
    // value since the last take. Linear sample units; the display applies
    // ref_gain.
    std::atomic<float> port_reading[MAX_METERS];
    // Each port's last CAPTURE_SIZE samples; the next period's samples go
    // from capture_pos on, which is so the ring's oldest sample.
    std::atomic<float> capture_ring[MAX_METERS][CAPTURE_SIZE];
    std::atomic<int> capture_pos;
    std::atomic<uint32_t> capture_generation;
    std::atomic<uint32_t> sample_rate;
    // JACK's frame time at the end of the last period measured: the moment
    // of the newest sample that the readings include. 0 until the first period.
    std::atomic<uint32_t> period_end_frame;
    std::atomic<int> periods_seen;
    std::atomic<int> paused;  // a mouse button is held: silence passes, nothing is measured
    // Overs: clipping events (runs of samples at or above the over level,
    // those less than OVER_EVENT_GAP_MS apart taken as one), whole run; the
    // largest |sample|, whole run; the lamp, lit from an over until a reset;
    // the largest |sample| since the last reset.
    std::atomic<uint32_t> over_runs[MAX_METERS];
    std::atomic<float> run_peak[MAX_METERS];
    std::atomic<int> over_lamp[MAX_METERS];
    std::atomic<float> reset_peak[MAX_METERS];
    std::atomic<unsigned> reset_requests;
    // The lu kind's 10 ms partials of every port, and its controls: how
    // often the integration was paused or continued, and whether the bar
    // shows short-term loudness instead of momentary.
    PartialRing partials;
    LoudnessFilters pending_filters;
    std::atomic<uint32_t> filters_ready, running_rate;
    std::atomic<unsigned> integration_toggles;
    std::atomic<int> show_short_term;
};

// What only the process thread touches (and the tests, between periods):
// the RMS windows, the integrators, and where the overs stand.
struct AudioThreadState {
    // The squares of each port's last RMS_WINDOW samples, a row per port:
    // sample j of a period goes to cell (rms_pos + j) & (RMS_WINDOW - 1) of
    // its port's row, and rms_pos moves on by the period's length.
    float rms_window[MAX_METERS][RMS_WINDOW];
    int rms_pos;
    VuIecState vu_state[MAX_METERS];
    PpmIecState ppm_state[MAX_METERS];
    DpmIecState dpm_state[MAX_METERS];
    IecCoefficients coefficients;
    // Frames since the port's last over sample; one that never had an over
    // stands at the limit.
    uint32_t since_over[MAX_METERS];
    unsigned resets_done;      // the last reset request carried out
    // The lu kind's filters and their memory; its period work takes new
    // filters from pending_filters when the server's rate changes.
    LoudnessInput loudness;
};

struct Audio;

// The measuring work of one period once the buffers are known: in[i] and
// out[i] for the leading `ports` ports whose pair is complete (out[i] null
// for a port that is only listened to, with --tap). The process
// callback fetches the buffers and calls one of these; tests call them on
// plain arrays. Real-time: no allocation, lock, I/O or wait.
// The copy to a monitor port, for every kind's period work; none without
// one (--tap).
inline void pass_through(float *out, const float *in, jack_nframes_t n)
{
    if (out)
        memcpy(out, in, n * sizeof(float));
}

using PeriodFn = void (*)(Audio &audio, const float *const *in, float *const *out, int ports,
                          jack_nframes_t n);

struct Audio {
    AudioCells cells;
    AudioThreadState own;
    // Set by the main thread before activation, read-only afterwards.
    jack_client_t *client = nullptr;
    // The room for ports: the first index without a complete pair ends
    // each period's list, so meters added while running join in.
    int num_ports = 0;
    bool tap = false;  // --tap: no monitor ports; a meter port alone is complete
    float over_level = 1.0f;
    PeriodFn measure = nullptr;
};

// Every cell and every integrator at rest, no port handle, nothing paused.
// Before activation (and in tests between cases).
void reset_audio(Audio &audio);

void peak_period(Audio &audio, const float *const *in, float *const *out, int ports, jack_nframes_t n);
void rms_period(Audio &audio, const float *const *in, float *const *out, int ports, jack_nframes_t n);
void capture_period(Audio &audio, const float *const *in, float *const *out, int ports, jack_nframes_t n);
void vu_iec_period(Audio &audio, const float *const *in, float *const *out, int ports, jack_nframes_t n);
void ppm_iec_period(Audio &audio, const float *const *in, float *const *out, int ports, jack_nframes_t n);
void dpm_iec_period(Audio &audio, const float *const *in, float *const *out, int ports, jack_nframes_t n);

// JACK's process callback; `arg` is the Audio. Fetches the buffers of the
// leading ports whose pair is complete and runs audio.measure on them.
int process_audio(jack_nframes_t nframes, void *arg);
// JACK's sample rate callback; `arg` is the Audio.
int on_sample_rate(jack_nframes_t rate, void *arg);
// JACK's thread init callback, run on the process thread before its first
// period: sets flush-to-zero and denormals-are-zero, so that a signal fading
// into the denormal range costs no more than a loud one.
void audio_thread_init(void *arg);

// Pass thread: the peak (or reading) since the last take, leaving 0 behind.
float take_level(AudioCells &cells, int i);
float take_reading(AudioCells &cells, int i);

// Pass thread: the capture rings of ports first .. first + count - 1 into
// out[0 .. count - 1], each oldest sample first, by way of `scratch` (as
// large): `out` changes only to a whole copy, never to one that a period
// went into half-way. False when no whole copy could be had (the audio
// thread seems stuck in a period); `out` then keeps what it had.
bool copy_captures(const AudioCells &cells, int first, int count, float (*out)[CAPTURE_SIZE],
                   float (*scratch)[CAPTURE_SIZE]);

// The largest absolute sample of x[0 .. n); a NaN is left out. Any thread.
float peak_of(const float *x, jack_nframes_t n);

// Window thread (the key r): asks for the lamps, holds and maxima of every
// meter to start again. The audio thread carries it out at the start of
// its next period, so that every over cell keeps one writer.
void request_reset(AudioCells &cells);

// Audio thread: the n samples x of port i, whose largest absolute value is
// `peak` (a NaN left out), raise the peaks and count the clipping events;
// an event that goes on from the last period is not counted again.
void note_samples(Audio &audio, int i, const float *x, jack_nframes_t n, float peak);
// Audio thread, at the start of each period (also while paused): carries
// out a reset asked for since the last period.
void apply_reset_request(Audio &audio);

// At exit, once the audio thread has stopped: one line for every meter that
// had overs: its port or ports, the number of events, the highest peak.
// `ports_per_meter` is 2 for the jellyfish, else 1.
void report_overs(const AudioCells &cells, FILE *to, const char *const *port_names, int meters,
                  int ports_per_meter);

// A level in dBFS with one decimal and its sign ("+0.8", "-3.0", "+inf").
void format_dbfs(char *buffer, size_t size, float linear);
