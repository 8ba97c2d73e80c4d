// SPDX-License-Identifier: GPL-2.0-or-later
// What the loudness measurement costs: the audio thread's work of one
// period (K-weighting, squares into partials, the true-peak oversampler,
// the ring) at 32 ports and 256 frames, reported per sample per port, at
// 48 kHz (four times oversampled) and at 96 kHz (twice); one stereo
// programme's share; and the pass thread's work per programme. Run with
// flush-to-zero and denormals-are-zero set, as on the JACK thread.
#include "loudness.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

void flush_denormals()
{
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
}

// Noise at about -20 dBFS, a different stretch per port.
std::vector<std::vector<float>> noise(int ports, size_t n)
{
    std::mt19937 random(7);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    std::vector<std::vector<float>> x(ports, std::vector<float>(n));
    for (auto &row : x)
        for (float &s : row)
            s = gauss(random);
    return x;
}

// Args: ports, frames, rate.
void BM_loudness_period(benchmark::State &state)
{
    const int ports = (int)state.range(0);
    const uint32_t n = (uint32_t)state.range(1);
    LoudnessFilters filters;
    design_loudness_filters(filters, (double)state.range(2));
    auto input = std::make_unique<LoudnessInput>();
    auto ring = std::make_unique<PartialRing>();
    reset_loudness_input(*input, filters, ports);
    reset_partial_ring(*ring);
    // Enough periods of signal that the loop does not run over one buffer.
    const int rounds = 64;
    auto x = noise(ports, (size_t)n * rounds);
    flush_denormals();
    int round = 0;
    LoudnessPartial partial;
    for (auto _ : state) {
        const float *ptr[MAX_METERS];
        for (int i = 0; i < ports; i++)
            ptr[i] = x[i].data() + (size_t)round * n;
        loudness_period(*input, *ring, ptr, n);
        round = (round + 1) % rounds;
        // The reader's side, as the pass would: keeps the ring from filling.
        while (take_partial(*ring, partial))
            benchmark::DoNotOptimize(partial);
    }
    state.counters["per_sample_port"] = benchmark::Counter(
        ports * n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_loudness_period)
    ->Args({32, 256, 48000})
    ->Args({32, 256, 44100})
    ->Args({32, 256, 96000})
    ->Args({32, 256, 192000})
    ->Args({32, 1024, 48000})
    ->Args({2, 256, 48000})
    ->Args({2, 1024, 48000});

// The pass thread's work for one stereo programme: a second of partials,
// ten takes.
void BM_programme_second(benchmark::State &state)
{
    Layout layout;
    std::string error;
    parse_layout("2.0", layout, error);
    ProgrammeMeter meter;
    start_programme(meter, layout, 0);
    LoudnessPartial partial{};
    partial.frames = 480;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> level(0.0, 5.0);
    for (auto _ : state) {
        for (int take = 0; take < 10; take++) {
            for (int k = 0; k < 10; k++) {
                partial.energy[0] = partial.energy[1] = level(random);
                add_partial(meter, partial);
            }
            benchmark::DoNotOptimize(take_loudness(meter));
        }
    }
}
BENCHMARK(BM_programme_second);

}  // namespace
