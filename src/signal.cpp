// The signal state and the JACK process callbacks that fill it.
//
// The callbacks run on JACK's real-time process thread: they only fetch
// buffers, copy each meter_N to its monitor_N, measure and publish. No
// allocation, lock, I/O or wait. The display thread reads the published
// cells; the main thread stores the port handles and `paused`.
#include "signal.h"

#include <cmath>
#include <cstring>
#include <thread>

std::atomic<jack_port_t *> meter_port[MAX_METERS];
std::atomic<jack_port_t *> monitor_port[MAX_METERS];
std::atomic<float> port_level[MAX_METERS];
float rms_window[MAX_METERS][RMS_WINDOW];
float rms_sum[MAX_METERS];
int rms_pos;
std::atomic<float> capture_ring[MAX_METERS][CAPTURE_SIZE];
std::atomic<int> capture_pos;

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
        for (int p = 0; p < count; p++) {
            const std::atomic<float> *ring = capture_ring[first + p];
            for (int k = 0; k < CAPTURE_SIZE; k++)
                out[p][k] = ring[(oldest + k) & (CAPTURE_SIZE - 1)].load(std::memory_order_relaxed);
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (capture_pos.load(std::memory_order_relaxed) == oldest)
            return;
    }
}

void rms_reset()
{
    for (int i = 0; i < MAX_METERS; i++) {
        rms_sum[i] = 0.0f;
        for (int k = 0; k < RMS_WINDOW; k++)
            rms_window[i][k] = 0.0f;
    }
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

void rms_period(const float *const *in, float *const *out, int ports, jack_nframes_t n)
{
    int pos = rms_pos;
    for (int i = 0; i < ports; i++) {
        memcpy(out[i], in[i], n * sizeof(float));
        float *window = rms_window[i];
        float sum = rms_sum[i];
        for (jack_nframes_t j = 0; j < n; j++) {
            float sq = in[i][j] * in[i][j];
            sum = sum - window[pos];
            sum = sum + sq;
            window[pos] = sq;
            pos = (pos + 1) & (RMS_WINDOW - 1);
        }
        // A NaN or infinite sample would poison the running sum for good:
        // start it afresh from the window, which heals once the sample leaves.
        if (!std::isfinite(sum)) {
            sum = 0.0f;
            for (int k = 0; k < RMS_WINDOW; k++)
                sum += window[k];
        }
        if (sum < 0.0f)
            sum = 0.0f;
        rms_sum[i] = sum;
        port_level[i].store(sqrtf(sum / RMS_WINDOW), std::memory_order_relaxed);
    }
    rms_pos = pos;
}

void capture_period(const float *const *in, float *const *out, int ports, jack_nframes_t n)
{
    // A display copying the rings while this period's samples go in would
    // get a seam (this thread is not always real-time): the mark tells it.
    capture_pos.store(capture_pos.load(std::memory_order_relaxed) | CAPTURE_WRITING,
                      std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    // Only the last ring's worth of a long period survives; skip the rest.
    jack_nframes_t first = n > CAPTURE_SIZE ? n - CAPTURE_SIZE : 0;
    for (int i = 0; i < ports; i++) {
        memcpy(out[i], in[i], n * sizeof(float));
        for (jack_nframes_t j = first; j < n; j++)
            capture_ring[i][(capture_pos + j) & (CAPTURE_SIZE - 1)].store(
                in[i][j], std::memory_order_relaxed);
    }
    capture_pos.store((int)((capture_pos.load(std::memory_order_relaxed) + n) & (CAPTURE_SIZE - 1)),
                      std::memory_order_release);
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
