// SPDX-License-Identifier: GPL-2.0-or-later
// What one period costs the audio thread for each callback's work, the
// classic kinds' and the standard ballistics': 32 ports, the copy to the
// monitor included, reported per sample per port. Each runs
// with flush-to-zero and denormals-are-zero set as on the JACK thread, on a
// steady sine and on a tail decaying through the denormal range, which must
// cost the same. The tail is also run without them, for comparison.
#include "audio.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

enum Signal { STEADY, TAIL, TAIL_UNFLUSHED };
const char *const signal_names[] = {"steady", "tail", "tail-without-flush"};

// A sine at half scale; or one whose level falls from 1e-19, where its
// squares turn denormal, to 1e-40, where the samples themselves are.
float sample(Signal signal, int port, jack_nframes_t j, jack_nframes_t n)
{
    float s = sinf(0.01f * (float)(j + 31 * port));
    if (signal == STEADY)
        return 0.5f * s;
    return s * powf(10.0f, -19.0f - 21.0f * (float)j / (float)n);
}

void bench_period(benchmark::State &state, PeriodFn period)
{
    const int ports = MAX_METERS;
    const jack_nframes_t n = (jack_nframes_t)state.range(0);
    const Signal signal = (Signal)state.range(1);
    std::vector<std::vector<float>> in(ports, std::vector<float>(n)), out = in;
    const float *in_ptr[MAX_METERS];
    float *out_ptr[MAX_METERS];
    for (int i = 0; i < ports; i++) {
        for (jack_nframes_t j = 0; j < n; j++)
            in[i][j] = sample(signal, i, j, n);
        in_ptr[i] = in[i].data();
        out_ptr[i] = out[i].data();
    }
    auto audio = std::make_unique<Audio>();
    reset_audio(*audio);
    audio_thread_init(nullptr);
#if defined(__SSE__) || defined(__x86_64__)
    unsigned int mxcsr = _mm_getcsr();
    if (signal == TAIL_UNFLUSHED)
        _mm_setcsr(mxcsr & ~0x8040u);  // flush-to-zero and denormals-are-zero off
#endif
    for (auto _ : state) {
        period(*audio, in_ptr, out_ptr, ports, n);
        benchmark::ClobberMemory();
    }
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(mxcsr);
#endif
    state.SetLabel(signal_names[signal]);
    state.SetItemsProcessed(state.iterations() * ports * n);
    // The inverted rate: seconds per sample and port.
    state.counters["per_sample_port"] = benchmark::Counter(
        ports * n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void periods(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"frames", "signal"});
    for (int signal : {STEADY, TAIL, TAIL_UNFLUSHED})
        for (int n : {64, 256, 1024})
            b->Args({n, signal});
}

BENCHMARK_CAPTURE(bench_period, peak, peak_period)->Name("peak_period/32 ports")->Apply(periods);
BENCHMARK_CAPTURE(bench_period, rms, rms_period)->Name("rms_period/32 ports")->Apply(periods);
BENCHMARK_CAPTURE(bench_period, capture, capture_period)
    ->Name("capture_period/32 ports")
    ->Apply(periods);
// --ballistics iec: every sample through each port's integrators.
BENCHMARK_CAPTURE(bench_period, vu_iec, vu_iec_period)->Name("vu_iec_period/32 ports")->Apply(periods);
BENCHMARK_CAPTURE(bench_period, ppm_iec, ppm_iec_period)
    ->Name("ppm_iec_period/32 ports")
    ->Apply(periods);
BENCHMARK_CAPTURE(bench_period, dpm_iec, dpm_iec_period)
    ->Name("dpm_iec_period/32 ports")
    ->Apply(periods);

}  // namespace
