// SPDX-License-Identifier: GPL-2.0-or-later
// The process callback and the period work that fills the audio cells.
//
// The work runs on JACK's real-time process thread: it only fetches
// buffers, copies each meter_N to its monitor_N, measures and publishes. No
// allocation, lock, I/O or wait. Every kind's work also counts the overs;
// with --ballistics iec, the vu, ppm and dpm work integrates each sample
// into the port's reading (ballistics.h) instead of keeping a level. The
// cells' writers, readers and orderings are listed in audio.h.
#include "audio.h"

#include <cmath>
#include <cstring>
#include <thread>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

void reset_audio(Audio &audio)
{
    AudioCells &c = audio.cells;
    for (int i = 0; i < MAX_METERS; i++) {
        c.meter_port[i].store(nullptr, std::memory_order_relaxed);
        c.monitor_port[i].store(nullptr, std::memory_order_relaxed);
        c.port_level[i].store(0.0f, std::memory_order_relaxed);
        c.port_reading[i].store(0.0f, std::memory_order_relaxed);
        for (std::atomic<float> &cell : c.capture_ring[i])
            cell.store(0.0f, std::memory_order_relaxed);
        c.over_runs[i].store(0, std::memory_order_relaxed);
        c.run_peak[i].store(0.0f, std::memory_order_relaxed);
        c.over_lamp[i].store(0, std::memory_order_relaxed);
        c.reset_peak[i].store(0.0f, std::memory_order_relaxed);
    }
    c.capture_pos.store(0, std::memory_order_relaxed);
    c.capture_generation.store(0, std::memory_order_relaxed);
    c.period_end_frame.store(0, std::memory_order_relaxed);
    c.periods_seen.store(0, std::memory_order_relaxed);
    c.paused.store(0, std::memory_order_relaxed);
    reset_partial_ring(c.partials);
    c.filters_ready.store(0, std::memory_order_relaxed);
    c.running_rate.store(0, std::memory_order_relaxed);
    c.show_short_term.store(0, std::memory_order_relaxed);
    audio.own = AudioThreadState{};
    for (uint32_t &since : audio.own.since_over)
        since = UINT32_MAX;
    audio.own.resets_done = c.reset_requests.load(std::memory_order_relaxed);
}

float take_level(AudioCells &cells, int i)
{
    return cells.port_level[i].exchange(0.0f, std::memory_order_relaxed);
}

float take_reading(AudioCells &cells, int i)
{
    return cells.port_reading[i].exchange(0.0f, std::memory_order_relaxed);
}

// One attempt at a whole copy into out; false when a period went in meanwhile.
static bool try_copy(const AudioCells &cells, int first, int count, float (*out)[CAPTURE_SIZE])
{
    // Pairs with the release store that ends capture_period.
    uint32_t before = cells.capture_generation.load(std::memory_order_acquire);
    if (before & 1)
        return false;
    int oldest = cells.capture_pos.load(std::memory_order_relaxed);
    // Oldest to the ring's end, then its start: two straight runs.
    int run = CAPTURE_SIZE - (oldest & (CAPTURE_SIZE - 1));
    for (int p = 0; p < count; p++) {
        const std::atomic<float> *ring = cells.capture_ring[first + p] + (CAPTURE_SIZE - run);
        for (int k = 0; k < run; k++)
            out[p][k] = ring[k].load(std::memory_order_relaxed);
        ring = cells.capture_ring[first + p];
        for (int k = run; k < CAPTURE_SIZE; k++)
            out[p][k] = ring[k - run].load(std::memory_order_relaxed);
    }
    // Orders the loads above before the check: pairs with the release
    // fence after the writer's odd store.
    std::atomic_thread_fence(std::memory_order_acquire);
    return cells.capture_generation.load(std::memory_order_relaxed) == before;
}

bool copy_captures(const AudioCells &cells, int first, int count, float (*out)[CAPTURE_SIZE],
                   float (*scratch)[CAPTURE_SIZE])
{
    // A copy taken while a period goes in has a seam: it is taken again,
    // after a yield to the audio thread. Should the period never seem to
    // end, the copy before stands.
    for (int attempt = 0; attempt < 20; attempt++) {
        if (try_copy(cells, first, count, scratch)) {
            memcpy(out, scratch, (size_t)count * sizeof *out);
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

int on_sample_rate(jack_nframes_t rate, void *arg)
{
    static_cast<Audio *>(arg)->cells.sample_rate.store(rate, std::memory_order_relaxed);
    return 0;
}

// The coefficients for the server's rate, derived again when it changed.
static const IecCoefficients &current_coefficients(Audio &audio)
{
    uint32_t rate = audio.cells.sample_rate.load(std::memory_order_relaxed);
    if (rate == 0)
        rate = 48000;  // not told yet: the commonest rate
    if (audio.own.coefficients.rate != (double)rate)
        audio.own.coefficients = iec_coefficients(rate);
    return audio.own.coefficients;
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

// Raises a cell that the pass thread empties with exchange(0). With this
// thread the only one that raises, a load and a store would lose nothing
// either (a take between them returns the older value, and the raise goes to
// the next take); a read-modify-write on both sides keeps that so without
// the argument, at no cost that shows.
static void raise_shared(std::atomic<float> &cell, float value)
{
    float seen = cell.load(std::memory_order_relaxed);
    while (value > seen && !cell.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// Raises a cell that only this thread writes: a load and a store suffice.
static inline void raise_own(std::atomic<float> &cell, float peak)
{
    if (peak > cell.load(std::memory_order_relaxed))
        cell.store(peak, std::memory_order_relaxed);
}

void peak_period(Audio &audio, const float *const *in, float *const *out, int ports, jack_nframes_t n)
{
    for (int i = 0; i < ports; i++) {
        pass_through(out[i], in[i], n);
        // The period's peak is published once, after the period: a take in
        // the middle of it finds these samples in the next take instead.
        float peak = peak_of(in[i], n);
        raise_shared(audio.cells.port_level[i], peak);
        note_samples(audio, i, in[i], n, peak);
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

void rms_period(Audio &audio, const float *const *in, float *const *out, int ports, jack_nframes_t n)
{
    // Every row takes its own port's samples at the same cells, so all rows
    // share the position and it moves on once per period.
    AudioThreadState &own = audio.own;
    RingSpan span = ring_span(own.rms_pos, n, RMS_WINDOW);
    for (int i = 0; i < ports; i++) {
        pass_through(out[i], in[i], n);
        float *row = own.rms_window[i];
        float peak = store_squares(row + span.at, in[i] + span.first, span.run);
        float rest = store_squares(row, in[i] + span.first + span.run, span.count - span.run);
        audio.cells.port_level[i].store(sqrtf(window_sum(row) / RMS_WINDOW),
                                        std::memory_order_relaxed);
        // A long period's samples before the window's worth are not squared.
        float head = span.first ? peak_of(in[i], span.first) : 0.0f;
        peak = rest > peak ? rest : peak;
        note_samples(audio, i, in[i], n, head > peak ? head : peak);
    }
    own.rms_pos = (int)((own.rms_pos + n) & (RMS_WINDOW - 1));
}

// Relaxed stores to distinct cells: plain moves, in time order within a run.
static void store_samples(std::atomic<float> *cells, const float *x, jack_nframes_t count)
{
#pragma GCC unroll 8
    for (jack_nframes_t j = 0; j < count; j++)
        cells[j].store(x[j], std::memory_order_relaxed);
}

void capture_period(Audio &audio, const float *const *in, float *const *out, int ports,
                    jack_nframes_t n)
{
    AudioCells &c = audio.cells;
    // A reader copying the rings while this period's samples go in would
    // get a seam (this thread is not always real-time): an odd generation
    // tells it, and a changed one tells it afterwards. The ring position
    // alone cannot: a period of a whole ring leaves it where it was.
    uint32_t generation = c.capture_generation.load(std::memory_order_relaxed);
    c.capture_generation.store(generation + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    int pos = c.capture_pos.load(std::memory_order_relaxed);
    // Only the last ring's worth of a long period survives; skip the rest.
    RingSpan span = ring_span(pos, n, CAPTURE_SIZE);
    for (int i = 0; i < ports; i++) {
        pass_through(out[i], in[i], n);
        store_samples(c.capture_ring[i] + span.at, in[i] + span.first, span.run);
        store_samples(c.capture_ring[i], in[i] + span.first + span.run, span.count - span.run);
        // A pass of its own: a peak in the loop above would slow the stores.
        note_samples(audio, i, in[i], n, peak_of(in[i], n));
    }
    c.capture_pos.store((int)((pos + n) & (CAPTURE_SIZE - 1)), std::memory_order_relaxed);
    // Pairs with the acquire load that begins a copy.
    c.capture_generation.store(generation + 2, std::memory_order_release);
}

void vu_iec_period(Audio &audio, const float *const *in, float *const *out, int ports,
                   jack_nframes_t n)
{
    const IecCoefficients &c = current_coefficients(audio);
    for (int i = 0; i < ports; i++) {
        pass_through(out[i], in[i], n);
        float reading = vu_iec_run(audio.own.vu_state[i], in[i], n, c);
        if (n)
            audio.cells.port_reading[i].store(reading, std::memory_order_relaxed);
        note_samples(audio, i, in[i], n, peak_of(in[i], n));
    }
}

// The ppm's and the dpm's work: each port's integrator run over the
// period, and the highest reading raised for the next take.
template <class State, float (*Run)(State &, const float *, jack_nframes_t, const IecCoefficients &)>
static void raise_iec_readings(Audio &audio, State *states, const float *const *in,
                               float *const *out, int ports, jack_nframes_t n)
{
    const IecCoefficients &c = current_coefficients(audio);
    for (int i = 0; i < ports; i++) {
        pass_through(out[i], in[i], n);
        raise_shared(audio.cells.port_reading[i], Run(states[i], in[i], n, c));
        note_samples(audio, i, in[i], n, peak_of(in[i], n));
    }
}

void ppm_iec_period(Audio &audio, const float *const *in, float *const *out, int ports,
                    jack_nframes_t n)
{
    raise_iec_readings<PpmIecState, ppm_iec_run>(audio, audio.own.ppm_state, in, out, ports, n);
}

void dpm_iec_period(Audio &audio, const float *const *in, float *const *out, int ports,
                    jack_nframes_t n)
{
    raise_iec_readings<DpmIecState, dpm_iec_run>(audio, audio.own.dpm_state, in, out, ports, n);
}

// While paused nothing passes, but JACK does not clear an output buffer that
// a client leaves unwritten: without silence the listener would hear the
// last period repeated.
static void silence_monitors(Audio &audio, jack_nframes_t n)
{
    for (int i = 0; i < audio.num_ports; i++) {
        // Pairs with the release store in attach_meter.
        jack_port_t *port = audio.cells.monitor_port[i].load(std::memory_order_acquire);
        if (port)
            memset(jack_port_get_buffer(port, n), 0, n * sizeof(float));
    }
}

int process_audio(jack_nframes_t n, void *arg)
{
    Audio &audio = *static_cast<Audio *>(arg);
    AudioCells &c = audio.cells;
    c.period_end_frame.store(jack_last_frame_time(audio.client) + n, std::memory_order_relaxed);
    c.periods_seen.store(1, std::memory_order_relaxed);
    apply_reset_request(audio);
    if (c.paused.load(std::memory_order_relaxed)) {
        silence_monitors(audio, n);
        return 0;
    }
    // The buffers of the leading ports whose pair is complete: ports are
    // registered in index order, so the first gap ends the list.
    const float *in[MAX_METERS];
    float *out[MAX_METERS];
    int ports = 0;
    for (; ports < audio.num_ports; ports++) {
        // Pair with the release stores in attach_meter.
        jack_port_t *meter = c.meter_port[ports].load(std::memory_order_acquire);
        jack_port_t *monitor = c.monitor_port[ports].load(std::memory_order_acquire);
        if (!meter || (!monitor && !audio.tap))
            break;
        in[ports] = (const float *)jack_port_get_buffer(meter, n);
        out[ports] = monitor ? (float *)jack_port_get_buffer(monitor, n) : nullptr;
    }
    audio.measure(audio, in, out, ports, n);
    return 0;
}

// ---------------------------------------------------------------- overs

void request_reset(AudioCells &cells)
{
    cells.reset_requests.fetch_add(1, std::memory_order_relaxed);
}

void apply_reset_request(Audio &audio)
{
    unsigned asked = audio.cells.reset_requests.load(std::memory_order_relaxed);
    if (asked == audio.own.resets_done)
        return;
    audio.own.resets_done = asked;
    for (int i = 0; i < MAX_METERS; i++) {
        audio.cells.over_lamp[i].store(0, std::memory_order_relaxed);
        audio.cells.reset_peak[i].store(0.0f, std::memory_order_relaxed);
    }
}

// The frames that part two over events at the server's rate.
static uint32_t over_gap_frames(const AudioCells &cells)
{
    uint32_t rate = cells.sample_rate.load(std::memory_order_relaxed);
    if (rate == 0)
        rate = 48000;  // not told yet: the commonest rate
    return rate / 1000 * OVER_EVENT_GAP_MS;
}

void note_samples(Audio &audio, int i, const float *x, jack_nframes_t n, float peak)
{
    if (n == 0)
        return;
    AudioCells &c = audio.cells;
    raise_own(c.run_peak[i], peak);
    raise_own(c.reset_peak[i], peak);
    // Nearly every period has no over at all: the peak says so at once.
    const float level = audio.over_level;
    uint32_t &since = audio.own.since_over[i];
    if (!(peak >= level)) {
        since = since > UINT32_MAX - n ? UINT32_MAX : since + n;
        return;
    }
    const uint32_t gap = over_gap_frames(c);
    uint32_t events = 0;
    for (jack_nframes_t j = 0; j < n; j++) {
        since += since < UINT32_MAX;
        if (fabsf(x[j]) >= level) {
            // `since` is now the distance from the last over sample.
            events += since >= gap;
            since = 0;
        }
    }
    if (events)
        c.over_runs[i].store(c.over_runs[i].load(std::memory_order_relaxed) + events,
                             std::memory_order_relaxed);
    // Every over lights the lamp, also one of an event that began before a reset.
    c.over_lamp[i].store(1, std::memory_order_relaxed);
}

void format_dbfs(char *buffer, size_t size, float linear)
{
    double db = 20.0 * std::log10((double)linear);
    if (std::isnan(db))
        snprintf(buffer, size, "nan");
    else if (std::isinf(db))
        snprintf(buffer, size, db > 0 ? "+inf" : "-inf");
    else if (std::fabs(db) < 0.05)
        snprintf(buffer, size, "0.0");
    else
        snprintf(buffer, size, "%+.1f", db);
}

void report_overs(const AudioCells &cells, FILE *to, const char *const *port_names, int meters,
                  int ports_per_meter)
{
    for (int m = 0; m < meters; m++) {
        uint32_t runs = 0;
        float peak = 0.0f;
        for (int k = 0; k < ports_per_meter; k++) {
            int i = m * ports_per_meter + k;
            runs += cells.over_runs[i].load(std::memory_order_relaxed);
            float p = cells.run_peak[i].load(std::memory_order_relaxed);
            peak = p > peak ? p : peak;
        }
        if (!runs)
            continue;
        char level[32];
        format_dbfs(level, sizeof level, peak);
        if (ports_per_meter == 2)
            fprintf(to, "Overs on '%s' and '%s': %u, highest peak %s dBFS\n",
                    printable(port_names[2 * m]).c_str(), printable(port_names[2 * m + 1]).c_str(),
                    (unsigned)runs, level);
        else
            fprintf(to, "Overs on '%s': %u, highest peak %s dBFS\n",
                    printable(port_names[m]).c_str(), (unsigned)runs, level);
    }
    fflush(to);
}
