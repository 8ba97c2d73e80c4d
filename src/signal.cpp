// SPDX-License-Identifier: GPL-2.0-or-later
// The signal state and the JACK process callbacks that fill it.
//
// The callbacks run on JACK's real-time process thread: they only fetch
// buffers, copy each meter_N to its monitor_N, measure and publish. No
// allocation, lock, I/O or wait. Every kind's work also counts the overs
// (overs.h); with --ballistics iec, the vu, ppm and dpm work integrates each
// sample into the port's reading (ballistics.h) instead of keeping a level.
// The display thread reads the published cells; the main thread stores the
// port handles and `paused`.
#include "signal.h"

#include "ballistics.h"
#include "overs.h"

#include <cmath>
#include <cstring>
#include <thread>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

std::atomic<jack_port_t *> meter_port[MAX_METERS];
std::atomic<jack_port_t *> monitor_port[MAX_METERS];
std::atomic<float> port_level[MAX_METERS];
float rms_window[MAX_METERS][RMS_WINDOW];
int rms_pos;
std::atomic<float> capture_ring[MAX_METERS][CAPTURE_SIZE];
std::atomic<int> capture_pos;
std::atomic<float> port_reading[MAX_METERS];
std::atomic<uint32_t> sample_rate;
std::atomic<uint32_t> period_end_frame;
std::atomic<int> periods_seen;

// Audio thread only: every port's integrators and the coefficients for the
// rate they were derived from.
static VuIecState vu_state[MAX_METERS];
static PpmIecState ppm_state[MAX_METERS];
static DpmIecState dpm_state[MAX_METERS];
static IecCoefficients coefficients;

float take_level(int i)
{
    return port_level[i].exchange(0.0f, std::memory_order_relaxed);
}

void copy_captures(int first, int count, float (*out)[CAPTURE_SIZE])
{
    // A copy taken while a period goes in, or across its end, has a seam:
    // it is taken again, after a yield to the audio thread. Should the
    // period never seem to end, the last copy (or the pass before's) stands.
    for (int attempt = 0; attempt < 20; attempt++) {
        int oldest = capture_pos.load(std::memory_order_acquire);  // pairs with capture_period's release store
        if (oldest & CAPTURE_WRITING) {
            std::this_thread::yield();
            continue;
        }
        // Oldest to the ring's end, then its start: two straight runs.
        int run = CAPTURE_SIZE - (oldest & (CAPTURE_SIZE - 1));
        for (int p = 0; p < count; p++) {
            const std::atomic<float> *ring = capture_ring[first + p] + (CAPTURE_SIZE - run);
            for (int k = 0; k < run; k++)
                out[p][k] = ring[k].load(std::memory_order_relaxed);
            ring = capture_ring[first + p];
            for (int k = run; k < CAPTURE_SIZE; k++)
                out[p][k] = ring[k - run].load(std::memory_order_relaxed);
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (capture_pos.load(std::memory_order_relaxed) == oldest)
            return;
    }
}

float take_reading(int i)
{
    return port_reading[i].exchange(0.0f, std::memory_order_relaxed);
}

int on_sample_rate(jack_nframes_t rate, void *)
{
    sample_rate.store(rate, std::memory_order_relaxed);
    return 0;
}

void iec_reset()
{
    for (int i = 0; i < MAX_METERS; i++) {
        vu_state[i] = {};
        ppm_state[i] = {};
        dpm_state[i] = {};
        port_reading[i].store(0.0f, std::memory_order_relaxed);
    }
}

// The coefficients for the server's rate, derived again when it changed.
static const IecCoefficients &current_coefficients()
{
    uint32_t rate = sample_rate.load(std::memory_order_relaxed);
    if (rate == 0)
        rate = 48000;  // not told yet: the commonest rate
    if (coefficients.rate != (double)rate)
        coefficients = iec_coefficients(rate);
    return coefficients;
}

void audio_thread_init(void *)
{
    // The copy to the monitors moves bits and is not affected; only the
    // measurements see denormals as zero, far below anything a meter shows.
#if defined(__SSE__) || defined(__x86_64__)
    const unsigned int flush_to_zero = 0x8000, denormals_are_zero = 0x0040;
    _mm_setcsr(_mm_getcsr() | flush_to_zero | denormals_are_zero);
#endif
}

void rms_reset()
{
    for (int i = 0; i < MAX_METERS; i++)
        for (int k = 0; k < RMS_WINDOW; k++)
            rms_window[i][k] = 0.0f;
}

// The loops below work in blocks of LANES samples, one partial result per
// lane: a block has a fixed length, so the compiler turns it into vector
// operations (at -O2 too), and the lanes' results are combined at the end.
constexpr int LANES = 16;

// The largest absolute sample; a NaN never compares greater, in a lane as in
// the whole, so it is left out.
float peak_of(const float *x, jack_nframes_t n)
{
    float lane[LANES] = {};
    jack_nframes_t blocks = n / LANES;
    for (jack_nframes_t b = 0; b < blocks; b++, x += LANES)
        for (int l = 0; l < LANES; l++) {
            float a = fabsf(x[l]);
            lane[l] = a > lane[l] ? a : lane[l];
        }
    float peak = 0.0f;
    for (jack_nframes_t j = 0; j < n % LANES; j++) {
        float a = fabsf(x[j]);
        peak = a > peak ? a : peak;
    }
    for (int l = 0; l < LANES; l++)
        peak = lane[l] > peak ? lane[l] : peak;
    return peak;
}

void peak_period(const float *const *in, float *const *out, int ports, jack_nframes_t n)
{
    for (int i = 0; i < ports; i++) {
        memcpy(out[i], in[i], n * sizeof(float));
        // The period's peak is published once, after the period: a take in
        // the middle of it finds these samples in the next take instead.
        float peak = peak_of(in[i], n);
        if (peak > port_level[i].load(std::memory_order_relaxed))
            port_level[i].store(peak, std::memory_order_relaxed);
        note_samples(i, in[i], n, peak);
    }
}

// Where the part of a period that a ring of `size` cells keeps lands: the
// last `size` samples at most, from sample `first` on, into cells from `at`
// up to the row's end (`run` of them) and from cell 0 on for the rest. Sample
// j of the period belongs in cell (pos + j) & (size - 1); two contiguous runs
// instead of a wrap per sample.
struct RingSpan {
    jack_nframes_t first, count, run;
    int at;
};

static RingSpan ring_span(int pos, jack_nframes_t n, int size)
{
    RingSpan s;
    s.first = n > (jack_nframes_t)size ? n - size : 0;
    s.count = n - s.first;
    s.at = (int)((pos + s.first) & (jack_nframes_t)(size - 1));
    s.run = s.count < (jack_nframes_t)(size - s.at) ? s.count : size - s.at;
    return s;
}

// Also returns the largest absolute sample among them, as peak_of does, so
// that the overs cost no pass of their own.
static float store_squares(float *__restrict cells, const float *__restrict x, jack_nframes_t count)
{
    float lane[LANES] = {};
    jack_nframes_t blocks = count / LANES;
    for (jack_nframes_t b = 0; b < blocks; b++, x += LANES, cells += LANES)
        for (int l = 0; l < LANES; l++) {
            cells[l] = x[l] * x[l];
            float a = fabsf(x[l]);
            lane[l] = a > lane[l] ? a : lane[l];
        }
    float peak = 0.0f;
    for (jack_nframes_t j = 0; j < count % LANES; j++) {
        cells[j] = x[j] * x[j];
        float a = fabsf(x[j]);
        peak = a > peak ? a : peak;
    }
    for (int l = 0; l < LANES; l++)
        peak = lane[l] > peak ? lane[l] : peak;
    return peak;
}

// The sum of a row, taken afresh every period: nothing carries rounding from
// one period into the next, and a sample that is not finite stops counting
// as soon as it leaves the window. Partial sums per lane, then pairwise.
static float window_sum(const float *row)
{
    float lane[LANES] = {};
    for (int k = 0; k < RMS_WINDOW; k += LANES)
#pragma GCC unroll 16  // keeps the lanes in registers
        for (int l = 0; l < LANES; l++)
            lane[l] += row[k + l];
    float quarter[4];
    for (int l = 0; l < 4; l++)
        quarter[l] = (lane[l] + lane[l + 4]) + (lane[l + 8] + lane[l + 12]);
    return (quarter[0] + quarter[2]) + (quarter[1] + quarter[3]);
}

void rms_period(const float *const *in, float *const *out, int ports, jack_nframes_t n)
{
    // Every row takes its own port's samples at the same cells, so all rows
    // share the position and it moves on once per period.
    RingSpan span = ring_span(rms_pos, n, RMS_WINDOW);
    for (int i = 0; i < ports; i++) {
        memcpy(out[i], in[i], n * sizeof(float));
        float *row = rms_window[i];
        float peak = store_squares(row + span.at, in[i] + span.first, span.run);
        float rest = store_squares(row, in[i] + span.first + span.run, span.count - span.run);
        port_level[i].store(sqrtf(window_sum(row) / RMS_WINDOW), std::memory_order_relaxed);
        // A long period's samples before the window's worth are not squared.
        float head = span.first ? peak_of(in[i], span.first) : 0.0f;
        peak = rest > peak ? rest : peak;
        note_samples(i, in[i], n, head > peak ? head : peak);
    }
    rms_pos = (int)((rms_pos + n) & (RMS_WINDOW - 1));
}

// Relaxed stores to distinct cells: plain moves, in time order within a run.
static void store_samples(std::atomic<float> *cells, const float *x, jack_nframes_t count)
{
#pragma GCC unroll 8
    for (jack_nframes_t j = 0; j < count; j++)
        cells[j].store(x[j], std::memory_order_relaxed);
}

void capture_period(const float *const *in, float *const *out, int ports, jack_nframes_t n)
{
    // A display copying the rings while this period's samples go in would
    // get a seam (this thread is not always real-time): the mark tells it.
    capture_pos.store(capture_pos.load(std::memory_order_relaxed) | CAPTURE_WRITING,
                      std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    // Only the last ring's worth of a long period survives; skip the rest.
    RingSpan span = ring_span(capture_pos.load(std::memory_order_relaxed), n, CAPTURE_SIZE);
    for (int i = 0; i < ports; i++) {
        memcpy(out[i], in[i], n * sizeof(float));
        store_samples(capture_ring[i] + span.at, in[i] + span.first, span.run);
        store_samples(capture_ring[i], in[i] + span.first + span.run, span.count - span.run);
        // A pass of its own: a peak in the loop above would slow the stores.
        note_samples(i, in[i], n, peak_of(in[i], n));
    }
    capture_pos.store((int)((capture_pos.load(std::memory_order_relaxed) + n) & (CAPTURE_SIZE - 1)),
                      std::memory_order_release);
}

// Raises a PPM or DPM reading. The display's take may come between a load
// and a store and would be undone: the raise is a compare-exchange instead.
static void raise_reading(int i, float value)
{
    float seen = port_reading[i].load(std::memory_order_relaxed);
    while (value > seen &&
           !port_reading[i].compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

void vu_iec_period(const float *const *in, float *const *out, int ports, jack_nframes_t n)
{
    const IecCoefficients &c = current_coefficients();
    for (int i = 0; i < ports; i++) {
        memcpy(out[i], in[i], n * sizeof(float));
        float reading = vu_iec_run(vu_state[i], in[i], n, c);
        if (n)
            port_reading[i].store(reading, std::memory_order_relaxed);
        note_samples(i, in[i], n, peak_of(in[i], n));
    }
}

void ppm_iec_period(const float *const *in, float *const *out, int ports, jack_nframes_t n)
{
    const IecCoefficients &c = current_coefficients();
    for (int i = 0; i < ports; i++) {
        memcpy(out[i], in[i], n * sizeof(float));
        raise_reading(i, ppm_iec_run(ppm_state[i], in[i], n, c));
        note_samples(i, in[i], n, peak_of(in[i], n));
    }
}

void dpm_iec_period(const float *const *in, float *const *out, int ports, jack_nframes_t n)
{
    const IecCoefficients &c = current_coefficients();
    for (int i = 0; i < ports; i++) {
        memcpy(out[i], in[i], n * sizeof(float));
        raise_reading(i, dpm_iec_run(dpm_state[i], in[i], n, c));
        note_samples(i, in[i], n, peak_of(in[i], n));
    }
}

// While paused nothing passes, but JACK does not clear an output buffer that
// a client leaves unwritten: without silence the listener would hear the
// last period repeated.
static void silence_monitors(jack_nframes_t n)
{
    for (int i = 0; i < num_ports; i++) {
        jack_port_t *port = monitor_port[i].load(std::memory_order_acquire);
        if (port)
            memset(jack_port_get_buffer(port, n), 0, n * sizeof(float));
    }
}

using period_fn = void (*)(const float *const *, float *const *, int, jack_nframes_t);

// The frame every callback shares: the buffers of the leading ports whose
// pair is complete (ports are registered in index order, so the first gap
// ends the list), then the kind's measuring work.
static int run_period(jack_nframes_t n, period_fn measure)
{
    period_end_frame.store(jack_last_frame_time(client) + n, std::memory_order_relaxed);
    periods_seen.store(1, std::memory_order_relaxed);
    apply_reset_request();
    if (paused.load(std::memory_order_relaxed)) {
        silence_monitors(n);
        return 0;
    }
    const float *in[MAX_METERS];
    float *out[MAX_METERS];
    int ports = 0;
    for (; ports < num_ports; ports++) {
        jack_port_t *meter = meter_port[ports].load(std::memory_order_acquire);
        jack_port_t *monitor = monitor_port[ports].load(std::memory_order_acquire);
        if (!meter || !monitor)
            break;
        in[ports] = (const float *)jack_port_get_buffer(meter, n);
        out[ports] = (float *)jack_port_get_buffer(monitor, n);
    }
    measure(in, out, ports, n);
    return 0;
}

int process_peak(jack_nframes_t nframes, void *)
{
    return run_period(nframes, peak_period);
}

int process_rms(jack_nframes_t nframes, void *)
{
    return run_period(nframes, rms_period);
}

int process_capture(jack_nframes_t nframes, void *)
{
    return run_period(nframes, capture_period);
}

int process_vu_iec(jack_nframes_t nframes, void *)
{
    return run_period(nframes, vu_iec_period);
}

int process_ppm_iec(jack_nframes_t nframes, void *)
{
    return run_period(nframes, ppm_iec_period);
}

int process_dpm_iec(jack_nframes_t nframes, void *)
{
    return run_period(nframes, dpm_iec_period);
}
