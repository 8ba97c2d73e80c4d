// SPDX-License-Identifier: GPL-2.0-or-later
// Overs and peaks, counted on the audio thread (note_samples, from every
// kind's period work) and read everywhere else; the reset of the key r; the
// lines printed at exit. See overs.h.
#include "overs.h"

#include <cmath>

float over_level = 1.0f;

std::atomic<uint32_t> over_runs[MAX_METERS];
std::atomic<float> run_peak[MAX_METERS];
std::atomic<int> over_lamp[MAX_METERS];
std::atomic<float> reset_peak[MAX_METERS];
std::atomic<unsigned> reset_requests;

// Audio thread only: whether port i's last sample was an over, so that a
// run across a period boundary counts once; the last reset carried out.
static bool in_over[MAX_METERS];
static unsigned resets_done;

void request_reset()
{
    reset_requests.fetch_add(1, std::memory_order_relaxed);
}

void apply_reset_request()
{
    unsigned asked = reset_requests.load(std::memory_order_relaxed);
    if (asked == resets_done)
        return;
    resets_done = asked;
    for (int i = 0; i < MAX_METERS; i++) {
        over_lamp[i].store(0, std::memory_order_relaxed);
        reset_peak[i].store(0.0f, std::memory_order_relaxed);
    }
}

static inline void raise(std::atomic<float> &cell, float peak)
{
    // The audio thread is the only writer: a load and a store suffice.
    if (peak > cell.load(std::memory_order_relaxed))
        cell.store(peak, std::memory_order_relaxed);
}

void note_samples(int i, const float *x, jack_nframes_t n, float peak)
{
    if (n == 0)
        return;
    raise(run_peak[i], peak);
    raise(reset_peak[i], peak);
    // Nearly every period has no over at all: the peak says so at once.
    if (!(peak >= over_level)) {
        in_over[i] = false;
        return;
    }
    const float level = over_level;
    bool was = in_over[i];
    uint32_t runs = 0;
    for (jack_nframes_t j = 0; j < n; j++) {
        bool is = fabsf(x[j]) >= level;
        runs += is && !was;
        was = is;
    }
    in_over[i] = was;
    if (runs)
        over_runs[i].store(over_runs[i].load(std::memory_order_relaxed) + runs,
                           std::memory_order_relaxed);
    // Every over lights the lamp, also one of a run that began before a reset.
    over_lamp[i].store(1, std::memory_order_relaxed);
}

void clear_overs()
{
    for (int i = 0; i < MAX_METERS; i++) {
        over_runs[i].store(0, std::memory_order_relaxed);
        run_peak[i].store(0.0f, std::memory_order_relaxed);
        over_lamp[i].store(0, std::memory_order_relaxed);
        reset_peak[i].store(0.0f, std::memory_order_relaxed);
        in_over[i] = false;
    }
    resets_done = reset_requests.load(std::memory_order_relaxed);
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

void report_overs(FILE *to, const char *const *port_names, int meters, int ports_per_meter)
{
    for (int m = 0; m < meters; m++) {
        uint32_t runs = 0;
        float peak = 0.0f;
        for (int k = 0; k < ports_per_meter; k++) {
            int i = m * ports_per_meter + k;
            runs += over_runs[i].load(std::memory_order_relaxed);
            float p = run_peak[i].load(std::memory_order_relaxed);
            peak = p > peak ? p : peak;
        }
        if (!runs)
            continue;
        char level[32];
        format_dbfs(level, sizeof level, peak);
        if (ports_per_meter == 2)
            fprintf(to, "Overs on '%s' and '%s': %u, highest peak %s dBFS\n", port_names[2 * m],
                    port_names[2 * m + 1], (unsigned)runs, level);
        else
            fprintf(to, "Overs on '%s': %u, highest peak %s dBFS\n", port_names[m],
                    (unsigned)runs, level);
    }
    fflush(to);
}
