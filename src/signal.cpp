// The signal state and the JACK process callbacks that fill it.
//
// The callbacks run on JACK's real-time process thread: they only fetch
// buffers, copy each meter_N to its monitor_N, measure and publish. No
// allocation, lock, I/O or wait. The display thread reads the published
// cells; the main thread stores the port handles and `paused`.
#include "signal.h"

#include <cmath>
#include <cstring>

std::atomic<jack_port_t *> meter_port[MAX_METERS];
std::atomic<jack_port_t *> monitor_port[MAX_METERS];
std::atomic<float> port_level[MAX_METERS];
float rms_window[MAX_METERS][RMS_WINDOW];
int rms_pos;
std::atomic<float> capture_ring[MAX_METERS][CAPTURE_SIZE];
int capture_pos;

float take_level(int i)
{
    return port_level[i].exchange(0.0f, std::memory_order_relaxed);
}

void rms_reset()
{
    for (int i = 0; i < MAX_METERS; i++)
        for (int k = 0; k < RMS_WINDOW; k++)
            rms_window[i][k] = 0.0f;
}

void peak_period(const float *const *in, float *const *out, int ports, jack_nframes_t n)
{
    for (int i = 0; i < ports; i++) {
        memcpy(out[i], in[i], n * sizeof(float));
        // The period's peak is published once, after the period: a take in
        // the middle of it finds these samples in the next take instead.
        // A NaN never compares greater.
        float peak = 0.0f;
        for (jack_nframes_t j = 0; j < n; j++) {
            float a = fabsf(in[i][j]);
            peak = a > peak ? a : peak;
        }
        if (peak > port_level[i].load(std::memory_order_relaxed))
            port_level[i].store(peak, std::memory_order_relaxed);
    }
}

// Where the part of a period that a ring of `size` cells keeps lands: the
// last `size` samples at most, from sample `first` on, into cells from `at`
// up to the row's end (`run` of them) and from cell 0 on for the rest. Sample
// j of the period belongs in cell (pos + j) & (size - 1).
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

static void store_squares(float *cells, const float *x, jack_nframes_t count)
{
    for (jack_nframes_t k = 0; k < count; k++)
        cells[k] = x[k] * x[k];
}

// The sum of a row, taken afresh every period: nothing carries rounding from
// one period into the next, and a sample that is not finite stops counting
// as soon as it leaves the window.
static float window_sum(const float *row)
{
    float sum = 0.0f;
    for (int k = 0; k < RMS_WINDOW; k++)
        sum += row[k];
    return sum;
}

void rms_period(const float *const *in, float *const *out, int ports, jack_nframes_t n)
{
    // Every row takes its own port's samples at the same cells, so all rows
    // share the position and it moves on once per period.
    RingSpan span = ring_span(rms_pos, n, RMS_WINDOW);
    for (int i = 0; i < ports; i++) {
        memcpy(out[i], in[i], n * sizeof(float));
        float *row = rms_window[i];
        store_squares(row + span.at, in[i] + span.first, span.run);
        store_squares(row, in[i] + span.first + span.run, span.count - span.run);
        port_level[i].store(sqrtf(window_sum(row) / RMS_WINDOW), std::memory_order_relaxed);
    }
    rms_pos = (int)((rms_pos + n) & (RMS_WINDOW - 1));
}

void capture_period(const float *const *in, float *const *out, int ports, jack_nframes_t n)
{
    // Only the last ring's worth of a long period survives; skip the rest.
    jack_nframes_t first = n > CAPTURE_SIZE ? n - CAPTURE_SIZE : 0;
    for (int i = 0; i < ports; i++) {
        memcpy(out[i], in[i], n * sizeof(float));
        for (jack_nframes_t j = first; j < n; j++)
            capture_ring[i][(capture_pos + j) & (CAPTURE_SIZE - 1)].store(
                in[i][j], std::memory_order_relaxed);
    }
    capture_pos = (int)((capture_pos + n) & (CAPTURE_SIZE - 1));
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
