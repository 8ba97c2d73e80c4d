// What one period costs the audio thread for each callback's work: 32 ports,
// the copy to the monitor included.
#include "signal.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

template <void (*period)(const float *const *, float *const *, int, jack_nframes_t)>
void bench_period(benchmark::State &state)
{
    const int ports = MAX_METERS;
    const jack_nframes_t n = (jack_nframes_t)state.range(0);
    std::vector<std::vector<float>> in(ports, std::vector<float>(n)), out = in;
    const float *in_ptr[MAX_METERS];
    float *out_ptr[MAX_METERS];
    for (int i = 0; i < ports; i++) {
        for (jack_nframes_t j = 0; j < n; j++)
            in[i][j] = 0.5f * sinf(0.01f * (float)(j + 31 * i));
        in_ptr[i] = in[i].data();
        out_ptr[i] = out[i].data();
    }
    rms_reset();
    for (auto _ : state) {
        period(in_ptr, out_ptr, ports, n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ports * n);
}

BENCHMARK(bench_period<peak_period>)->Name("peak_period/32 ports")->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(bench_period<rms_period>)->Name("rms_period/32 ports")->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(bench_period<capture_period>)->Name("capture_period/32 ports")->Arg(64)->Arg(256)->Arg(1024);

}  // namespace
