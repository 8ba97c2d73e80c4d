// SPDX-License-Identifier: GPL-2.0-or-later
// The cost of the display work on an offscreen window in the 32-bit format
// of the real one: the rank correlation of one jellyfish meter, and one
// pass of each kind with a full window of meters (32; 16 port pairs for the
// jellyfish) over the real artwork, loaded and readied as the program does,
// without the window update and the pause. "moving" feeds a signal that
// changes every meter at every pass, "steady" the same signal every pass.
#include "audio.h"
#include "dpm.h"
#include "jf.h"
#include "kind.h"
#include "panel.h"
#include "ppm.h"
#include "rank.h"
#include "scope.h"
#include "settings.h"
#include "vu.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

SDL_Surface *make_surface(int w, int h, Uint32 fill)
{
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0xff0000, 0xff00, 0xff, 0);
    SDL_FillRect(s, nullptr, fill);
    return s;
}

// A window of 8 x 4 faces, as compose_panel lays them out, over the kind's
// own artwork.
void make_panel(Panel &panel, const FaceFiles &faces, int meters)
{
    // The loader finds the artwork as the program does from src/.
    if (chdir(TELLVANE_SOURCE_DIR "/src") != 0 || !load_faces(panel, faces))
        abort();
    SDL_Surface *face = panel.face;
    constexpr int columns = 8;
    int rows = (meters - 1) / columns + 1;
    panel.screen = make_surface(face->w * columns, face->h * rows, 0x203040);
    for (int i = 0; i < meters; i++) {
        panel.face_rect[i] = {(Sint16)(face->w * (i % columns)), (Sint16)(face->h * (i / columns)),
                              (Uint16)face->w, (Uint16)face->h};
        SDL_Rect to = panel.face_rect[i];
        SDL_BlitSurface(face, nullptr, panel.screen, &to);
    }
    panel.meters = meters;
    panel.changed.window = {0, 0, (Uint16)panel.screen->w, (Uint16)panel.screen->h};
}

void release_panel(Panel &panel)
{
    for (SDL_Surface **s : {&panel.screen, &panel.face, &panel.work}) {
        if (*s)
            SDL_FreeSurface(*s);
        *s = nullptr;
    }
}

// Levels that sweep each meter across its scale, pass by pass; steady
// ones stay where the first pass put them.
void feed_levels(AudioCells &cells, int ports, int pass, float full_scale, bool moving)
{
    if (!moving)
        pass = 0;
    for (int i = 0; i < ports; i++)
        cells.port_level[i].store(full_scale * (0.5f + 0.5f * std::sin(0.3f * pass + i)));
}

// Sines of different pitch and phase in every capture ring.
void feed_rings(AudioCells &cells, int ports, int pass, bool moving)
{
    if (!moving)
        pass = 0;
    for (int i = 0; i < ports; i++)
        for (int k = 0; k < CAPTURE_SIZE; k++)
            cells.capture_ring[i][k].store(0.8f * std::sin(0.01f * (i + 3) * k + 0.2f * pass + i));
}

// The fast version with its sorting space, as a jellyfish pass calls it.
RankScratch rank_scratch;
float fast_rank_correlation(const float *a, const float *b, unsigned n)
{
    return rank_correlation(rank_scratch, a, b, n);
}

// The rank correlation of one meter's rings: the fast version and the
// definition it matches, on two related sines, on noise, and on the sines
// moving on by a pass's worth of samples at every call, as a live meter's
// rings do (the same samples at every call let the branch predictor learn
// them).
enum { SINES, NOISE, MOVING_SINES };
template <float (*correlation)(const float *, const float *, unsigned)>
void bm_rank_correlation(benchmark::State &state)
{
    unsigned n = (unsigned)state.range(0);
    int signal = (int)state.range(1);
    constexpr unsigned windows = 64, step = 1200;
    unsigned length = signal == MOVING_SINES ? (windows - 1) * step + n : n;
    std::vector<float> a(length), b(length);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (unsigned k = 0; k < length; k++) {
        a[k] = signal == NOISE ? unit(random) : std::sin(0.05f * k);
        b[k] = signal == NOISE ? unit(random) : std::sin(0.05f * k + 0.7f) + 0.1f * std::sin(1.3f * k);
    }
    unsigned window = 0;
    for (auto _ : state) {
        unsigned from = signal == MOVING_SINES ? window * step : 0;
        benchmark::DoNotOptimize(correlation(a.data() + from, b.data() + from, n));
        window = (window + 1) % windows;
    }
    state.counters["pairs"] = benchmark::Counter(n * (n + 1.0) / 2, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(bm_rank_correlation<rank_correlation_reference>)
    ->Name("rank_correlation_reference")->Args({1024, SINES})->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_rank_correlation<fast_rank_correlation>)
    ->Name("rank_correlation")->Args({1024, SINES})->Args({1024, NOISE})->Args({1024, MOVING_SINES})
    ->Args({256, SINES})
    ->Unit(benchmark::kMicrosecond);

// One kind's passes: its row (artwork, start and pass), and how the signal
// is fed.
struct kind_bench {
    const KindRow *row;
    int ports, meters;
    void (*feed)(AudioCells &cells, int ports, int pass, bool moving);
};

void bm_pass(benchmark::State &state, kind_bench k)
{
    bool moving = state.range(0);
    auto audio = std::make_unique<Audio>();
    reset_audio(*audio);
    Settings settings;
    settings.num_ports = k.ports;
    settings.num_meters = k.meters;
    settings.ref_gain = 1.0f;
    Panel panel;
    make_panel(panel, k.row->faces, k.meters);
    Readings readings = {};
    KindContext context = {settings, audio->cells, &panel, readings};
    void *kind_state = k.row->make();
    k.row->start(kind_state, context);
    int pass = 0;
    k.feed(audio->cells, k.ports, pass++, moving);
    k.row->draw_pass(kind_state, context);  // the first pass draws every meter whole
    for (auto _ : state) {
        state.PauseTiming();
        k.feed(audio->cells, k.ports, pass++, moving);
        state.ResumeTiming();
        k.row->draw_pass(kind_state, context);
    }
    k.row->destroy(kind_state);
    release_panel(panel);
}

void feed_vu(AudioCells &cells, int ports, int pass, bool moving)
{
    feed_levels(cells, ports, pass, 2 * VU_REFERENCE, moving);
}
void feed_ppm(AudioCells &cells, int ports, int pass, bool moving)
{
    feed_levels(cells, ports, pass, 5.0f, moving);
}
void feed_dpm(AudioCells &cells, int ports, int pass, bool moving)
{
    feed_levels(cells, ports, pass, 1.0f, moving);
}

BENCHMARK_CAPTURE(bm_pass, vu, {&vu_row, 32, 32, feed_vu})
    ->ArgName("moving")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_pass, ppm, {&ppm_row, 32, 32, feed_ppm})
    ->ArgName("moving")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_pass, dpm, {&dpm_row, 32, 32, feed_dpm})
    ->ArgName("moving")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_pass, sco, {&sco_row, 32, 32, feed_rings})
    ->ArgName("moving")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_pass, jf, {&jf_row, 32, 16, feed_rings})
    ->ArgName("moving")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
