// The cost of the display work on offscreen 32-bit surfaces: the rank
// correlation of one jellyfish meter, and one pass of each kind with a full
// window of meters (32; 16 port pairs for the jellyfish) fed with a moving
// signal, without the window update and the sleep.
#include "dpm.h"
#include "jf.h"
#include "panel.h"
#include "ppm.h"
#include "scope.h"
#include "signal.h"
#include "vu.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

SDL_Surface *make_surface(int w, int h, Uint32 fill)
{
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0xff0000, 0xff00, 0xff, 0);
    SDL_FillRect(s, nullptr, fill);
    return s;
}

// A window of 8 x 4 faces of the given size, as compose_panel lays them.
void panel(int face_w, int face_h, int ports, int meters)
{
    constexpr int columns = 8;
    int rows = (meters - 1) / columns + 1;
    screen = make_surface(face_w * columns, face_h * rows, 0x203040);
    face_image = make_surface(face_w, face_h, 0xe0d0c0);
    work_image = make_surface(face_w, face_h, 0x102030);
    for (int i = 0; i < meters; i++)
        face_rect[i] = {(Sint16)(face_w * (i % columns)), (Sint16)(face_h * (i / columns)),
                        (Uint16)face_w, (Uint16)face_h};
    window_rect = {0, 0, (Uint16)screen->w, (Uint16)screen->h};
    num_ports = ports;
    num_meters = meters;
    ref_gain = 1.0f;
}

void release_panel()
{
    for (SDL_Surface **s : {&screen, &face_image, &work_image}) {
        SDL_FreeSurface(*s);
        *s = nullptr;
    }
}

// Levels that sweep each meter across its scale, pass by pass.
void feed_levels(int pass, float full_scale)
{
    for (int i = 0; i < num_ports; i++)
        port_level[i].store(full_scale * (0.5f + 0.5f * std::sin(0.3f * pass + i)));
}

// Sines of different pitch and phase in every capture ring.
void feed_rings(int pass)
{
    for (int i = 0; i < num_ports; i++)
        for (int k = 0; k < CAPTURE_SIZE; k++)
            capture_ring[i][k].store(0.8f * std::sin(0.01f * (i + 3) * k + 0.2f * pass + i));
}

// The rank correlation of one meter's rings: the fast version and the
// definition it matches, on two related sines and on noise.
template <float (*correlation)(const float *, const float *, unsigned)>
void bm_rank_correlation(benchmark::State &state)
{
    unsigned n = (unsigned)state.range(0);
    bool noise = state.range(1);
    std::vector<float> a(n), b(n);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (unsigned k = 0; k < n; k++) {
        a[k] = noise ? unit(random) : std::sin(0.05f * k);
        b[k] = noise ? unit(random) : std::sin(0.05f * k + 0.7f) + 0.1f * std::sin(1.3f * k);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(correlation(a.data(), b.data(), n));
    state.counters["pairs"] = benchmark::Counter(n * (n + 1.0) / 2, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(bm_rank_correlation<rank_correlation_reference>)
    ->Name("rank_correlation_reference")->Args({1024, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_rank_correlation<rank_correlation>)
    ->Name("rank_correlation")->Args({1024, 0})->Args({1024, 1})->Args({256, 0})
    ->Unit(benchmark::kMicrosecond);

void bm_vu_pass(benchmark::State &state)
{
    panel(VU_MIN_W, VU_MIN_H, 32, 32);
    vu_start();
    int pass = 0;
    for (auto _ : state) {
        state.PauseTiming();
        feed_levels(pass++, 2 * VU_REFERENCE);
        state.ResumeTiming();
        vu_pass();
    }
    release_panel();
}
BENCHMARK(bm_vu_pass)->Unit(benchmark::kMicrosecond);

void bm_ppm_pass(benchmark::State &state)
{
    panel(PPM_MIN_W, PPM_MIN_H, 32, 32);
    ppm_start();
    int pass = 0;
    for (auto _ : state) {
        state.PauseTiming();
        feed_levels(pass++, 5.0f);
        state.ResumeTiming();
        ppm_pass();
    }
    release_panel();
}
BENCHMARK(bm_ppm_pass)->Unit(benchmark::kMicrosecond);

void bm_dpm_pass(benchmark::State &state)
{
    panel(DPM_MIN_W + 24, DPM_MIN_H, 32, 32);
    dpm_start();
    int pass = 0;
    for (auto _ : state) {
        state.PauseTiming();
        feed_levels(pass++, 1.0f);
        state.ResumeTiming();
        dpm_pass();
    }
    release_panel();
}
BENCHMARK(bm_dpm_pass)->Unit(benchmark::kMicrosecond);

void bm_scope_pass(benchmark::State &state)
{
    panel(SCOPE_MIN_W, SCOPE_MIN_H, 32, 32);
    scope_start();
    int pass = 0;
    for (auto _ : state) {
        state.PauseTiming();
        feed_rings(pass++);
        state.ResumeTiming();
        scope_pass();
    }
    release_panel();
}
BENCHMARK(bm_scope_pass)->Unit(benchmark::kMicrosecond);

void bm_jf_pass(benchmark::State &state)
{
    panel(JF_MIN_W, JF_MIN_H, 32, 16);
    jf_start();
    int pass = 0;
    for (auto _ : state) {
        state.PauseTiming();
        feed_rings(pass++);
        state.ResumeTiming();
        jf_pass();
    }
    release_panel();
}
BENCHMARK(bm_jf_pass)->Unit(benchmark::kMillisecond);

}  // namespace
