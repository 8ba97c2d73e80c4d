// SPDX-License-Identifier: GPL-2.0-or-later
// Loudness: the layouts, the K-weighting and the true-peak oversampler, the
// audio thread's partials and their ring, and each programme's measurement
// on the pass thread; see loudness.h.
#include "loudness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

// ---- Layouts

namespace {

struct RoleWord {
    const char *word;
    ChannelRole role;
};
const RoleWord role_words[] = {
    {"L", ROLE_L},     {"R", ROLE_R},     {"C", ROLE_C},     {"LFE", ROLE_LFE}, {"Ls", ROLE_LS},
    {"Rs", ROLE_RS},   {"Lss", ROLE_LSS}, {"Rss", ROLE_RSS}, {"Lrs", ROLE_LRS}, {"Rrs", ROLE_RRS},
};

struct NamedLayout {
    const char *word;
    int width;
    ChannelRole roles[8];
};
const NamedLayout named_layouts[] = {
    {"1.0", 1, {ROLE_C}},
    {"2.0", 2, {ROLE_L, ROLE_R}},
    {"5.0", 5, {ROLE_L, ROLE_R, ROLE_C, ROLE_LS, ROLE_RS}},
    {"5.1", 6, {ROLE_L, ROLE_R, ROLE_C, ROLE_LFE, ROLE_LS, ROLE_RS}},
    {"7.1", 8, {ROLE_L, ROLE_R, ROLE_C, ROLE_LFE, ROLE_LSS, ROLE_RSS, ROLE_LRS, ROLE_RRS}},
};

}  // namespace

bool parse_layout(const char *text, Layout &layout, std::string &error)
{
    layout = Layout{};
    for (const NamedLayout &named : named_layouts) {
        if (std::strcmp(text, named.word) == 0) {
            layout.word = text;
            layout.width = named.width;
            std::copy(named.roles, named.roles + named.width, layout.roles);
            return true;
        }
    }
    const std::string quoted = std::string("layout '") + text + "'";
    bool one_role = false;
    for (const RoleWord &w : role_words)
        one_role = one_role || strcasecmp(text, w.word) == 0;
    if (std::strchr(text, ',') == nullptr && !one_role) {
        error = (*text ? "unknown " + quoted : std::string("empty layout")) +
                ": the layouts are 1.0, 2.0, 5.0, 5.1, 7.1, or roles in order such as L,R,C,LFE,Ls,Rs";
        return false;
    }
    int width = 0;
    bool measured = false;
    const char *item = text;
    for (;;) {
        const char *end = std::strchr(item, ',');
        size_t length = end ? (size_t)(end - item) : std::strlen(item);
        std::string word(item, length);
        if (word.empty()) {
            error = quoted + " has an empty role: give roles separated by single commas, such as L,R,C,LFE,Ls,Rs";
            return false;
        }
        const RoleWord *found = nullptr;
        for (const RoleWord &w : role_words)
            if (strcasecmp(word.c_str(), w.word) == 0)
                found = &w;
        if (found == nullptr) {
            error = "unknown channel role '" + word + "' in " + quoted +
                    ": the roles are L R C LFE Ls Rs Lss Rss Lrs Rrs";
            return false;
        }
        // Each role once: there are fewer roles than MAX_METERS.
        for (int k = 0; k < width; k++) {
            if (layout.roles[k] == found->role) {
                error = quoted + " names " + found->word + " twice";
                return false;
            }
        }
        layout.roles[width++] = found->role;
        measured = measured || found->role != ROLE_LFE;
        if (end == nullptr)
            break;
        item = end + 1;
    }
    if (!measured) {
        error = quoted + " has no measured channel (the LFE is not measured)";
        return false;
    }
    layout.word = text;
    layout.width = width;
    return true;
}

double role_weight(ChannelRole role)
{
    switch (role) {
    case ROLE_LFE:
        return 0.0;
    case ROLE_LS:
    case ROLE_RS:
    case ROLE_LSS:
    case ROLE_RSS:
        return 1.41;
    default:
        return 1.0;
    }
}

// ---- The filters

namespace {

// The K-weighting's two stages from their analogue prototypes by the
// bilinear transform with the frequency prewarped: at 48 kHz these give
// BS.1770's coefficients to within 1e-8.
Biquad design_shelf(double rate)
{
    const double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
    const double k = std::tan(M_PI * f0 / rate);
    const double vh = std::pow(10.0, gain_db / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

Biquad design_high_pass(double rate)
{
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(M_PI * f0 / rate);
    const double a0 = 1.0 + k / q + k * k;
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

double bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; k++) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// The interpolator for `phases` (2 or 4) output samples per input sample:
// a Kaiser-windowed sinc (beta 7) of phases * TRUE_PEAK_TAPS - 1 taps cut
// at the input's Nyquist frequency, centred on an input sample, so that its
// last phase is that sample itself and the others lie exactly between the
// samples. Each phase is scaled to a gain of 1 at DC. At 4x it reads sines
// up to 20 kHz at 48 kHz within +0.01 / -0.18 dB at any phase (BS.1770's
// own 48 taps: +0.20 / -0.09), with one phase fewer to compute.
void design_interpolator(LoudnessFilters &filters, int phases)
{
    const int n = phases * TRUE_PEAK_TAPS - 1;
    const double centre = (n - 1) / 2.0, beta = 7.0;
    double h[TRUE_PEAK_MAX_PHASES * TRUE_PEAK_TAPS] = {};
    for (int j = 0; j < n; j++) {
        double x = (j - centre) / phases, r = (j - centre) / centre;
        double sinc = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        h[j] = sinc * bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / bessel_i0(beta);
    }
    filters.phases = phases;
    for (int p = 0; p < phases - 1; p++) {
        double sum = 0.0;
        for (int t = 0; t < TRUE_PEAK_TAPS; t++)
            sum += h[phases * t + p];
        // Tap t of the phase multiplies the sample t periods ago.
        for (int t = 0; t < TRUE_PEAK_TAPS; t++)
            filters.taps[p][TRUE_PEAK_TAPS - 1 - t] = (float)(h[phases * t + p] / sum);
    }
}

}  // namespace

void design_loudness_filters(LoudnessFilters &filters, double sample_rate)
{
    filters = LoudnessFilters{};
    filters.sample_rate = sample_rate;
    filters.partial_frames = (uint32_t)std::max(1L, std::lround(sample_rate / 100.0));
    filters.shelf = design_shelf(sample_rate);
    filters.high_pass = design_high_pass(sample_rate);
    if (sample_rate < 88200.0 - 0.5)
        design_interpolator(filters, 4);
    else if (sample_rate <= 96000.0 + 0.5)
        design_interpolator(filters, 2);
    else
        filters.phases = 1;
}

// ---- The audio thread

void reset_loudness_input(LoudnessInput &input, const LoudnessFilters &filters, int num_ports)
{
    input = LoudnessInput{};
    input.filters = filters;
    input.num_ports = std::clamp(num_ports, 0, MAX_METERS);
    input.partial.frames = filters.partial_frames;
}

void reset_partial_ring(PartialRing &ring)
{
    ring.write_count.store(0, std::memory_order_relaxed);
    ring.read_count.store(0, std::memory_order_relaxed);
    ring.overruns.store(0, std::memory_order_relaxed);
}

namespace {

// A period is worked in pieces that fit a scratch row (a port's history
// and then the piece's samples) and never cross the end of a partial.
constexpr uint32_t PIECE = 256;
constexpr int HISTORY = TRUE_PEAK_TAPS - 1;

// Eight floats, which the x86-64-v3 build of run_ports holds in one AVX
// register and the plain one in two SSE ones.
typedef float Floats8 __attribute__((vector_size(32)));

// The two biquads' state in direct form I: the last two inputs, shelf
// outputs and high-pass outputs, of one port (double) or of four in lanes.
template <class T>
struct WeightingState {
    T x1, x2, y1, y2, z1, z2;
};

// One sample through the shelf a and the high-pass b; returns the
// K-weighted sample. Each output's dependence on the one before is a single
// multiply-add, the shortest chain a recursion allows.
template <class T>
__attribute__((always_inline)) inline T weigh_sample(const Biquad &a, const Biquad &b, WeightingState<T> &s, T in)
{
    T y = (a.b0 * in + a.b1 * s.x1 + a.b2 * s.x2 - a.a2 * s.y2) - a.a1 * s.y1;
    T z = ((y - 2.0 * s.y1 + s.y2) - b.a2 * s.z2) - b.a1 * s.z1;  // b is 1, -2, 1
    s.x2 = s.x1;
    s.x1 = in;
    s.y2 = s.y1;
    s.y1 = y;
    s.z2 = s.z1;
    s.z1 = z;
    return z;
}

// The K-weighted squares of x[0 .. n) summed, through the two biquads
// (state: shelf holds x1 x2 y1 y2, high z1 z2). In double: the
// high-pass's poles lie within 1e-2 of z = 1, where a float state would
// carry its rounding as a bias.
__attribute__((always_inline)) inline double weigh_piece(const LoudnessFilters &f, double *shelf, double *high,
                                                         const float *x, uint32_t n)
{
    WeightingState<double> s = {shelf[0], shelf[1], shelf[2], shelf[3], high[0], high[1]};
    double sum = 0.0;
    for (uint32_t j = 0; j < n; j++) {
        double z = weigh_sample(f.shelf, f.high_pass, s, (double)x[j]);
        sum += z * z;
    }
    shelf[0] = s.x1;
    shelf[1] = s.x2;
    shelf[2] = s.y1;
    shelf[3] = s.y2;
    high[0] = s.z1;
    high[1] = s.z2;
    return sum;
}

// Outputs j ... in steps of BLOCKS blocks of eight, while a whole step fits
// in n, into the highest and lowest values seen; returns where it stopped.
template <int BETWEEN, int BLOCKS>
__attribute__((always_inline)) inline uint32_t peak_blocks(const LoudnessFilters &f, const float *x, uint32_t j,
                                                           uint32_t n, Floats8 &high, Floats8 &low)
{
    for (; j + 8 * BLOCKS <= n; j += 8 * BLOCKS) {
        Floats8 acc[BLOCKS][BETWEEN > 0 ? BETWEEN : 1] = {};
        Floats8 v;
#pragma GCC unroll 12
        for (int k = 0; k < TRUE_PEAK_TAPS; k++) {
#pragma GCC unroll 4
            for (int b = 0; b < BLOCKS; b++) {
                std::memcpy(&v, x + j + 8 * b + k, sizeof v);
#pragma GCC unroll 3
                for (int p = 0; p < BETWEEN; p++)
                    acc[b][p] += f.taps[p][k] * v;
            }
        }
#pragma GCC unroll 4
        for (int b = 0; b < BLOCKS; b++) {
            std::memcpy(&v, x + HISTORY + j + 8 * b, sizeof v);
            high = high > v ? high : v;
            low = low < v ? low : v;
#pragma GCC unroll 3
            for (int p = 0; p < BETWEEN; p++) {
                high = high > acc[b][p] ? high : acc[b][p];
                low = low < acc[b][p] ? low : acc[b][p];
            }
        }
    }
    return j;
}

// The largest magnitude of the samples x[HISTORY .. HISTORY + n) and of
// the signal interpolated between them (which lags the samples by
// TRUE_PEAK_TAPS / 2 - 1 of them); x[0 .. HISTORY) is the history. Every
// between-sample phase from the same loads; BLOCKS blocks of eight outputs
// at a time (four give twelve independent sums at 4x, enough to keep the
// multiply-adds' pipeline full where there are registers for them).
template <int BETWEEN, int BLOCKS>
__attribute__((always_inline)) inline float peak_piece(const LoudnessFilters &f, const float *x, uint32_t n)
{
    Floats8 high = {}, low = {};
    uint32_t j = peak_blocks<BETWEEN, BLOCKS>(f, x, 0, n, high, low);
    j = peak_blocks<BETWEEN, 1>(f, x, j, n, high, low);
    float peak = 0.0f;
    for (int l = 0; l < 8; l++)
        peak = std::max({peak, high[l], -low[l]});
    for (; j < n; j++) {
        peak = std::max(peak, std::fabs(x[HISTORY + j]));
        for (int p = 0; p < BETWEEN; p++) {
            float y = 0.0f;
            for (int k = 0; k < TRUE_PEAK_TAPS; k++)
                y += f.taps[p][k] * x[j + k];
            peak = std::max(peak, std::fabs(y));
        }
    }
    return peak;
}

template <int BLOCKS>
__attribute__((always_inline)) inline float peak_of_piece(const LoudnessFilters &f, const float *x, uint32_t n)
{
    switch (f.phases) {
    case 4:
        return peak_piece<3, BLOCKS>(f, x, n);
    case 2:
        return peak_piece<1, BLOCKS>(f, x, n);
    default:
        return peak_piece<0, BLOCKS>(f, x, n);
    }
}

typedef float Floats4 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));

// weigh_piece for four ports at once, one in each lane: the recursion's
// chain is as long as for one. src[l] is lane l's samples; shelf and high
// point at each lane's state. The sums go to sum[l].
__attribute__((always_inline)) inline void weigh_four(const LoudnessFilters &f, double *const *shelf,
                                                      double *const *high, const float *const *src, uint32_t n,
                                                      double *sum)
{
    WeightingState<Doubles4> s;
    Doubles4 total = {};
    for (int l = 0; l < 4; l++) {
        s.x1[l] = shelf[l][0];
        s.x2[l] = shelf[l][1];
        s.y1[l] = shelf[l][2];
        s.y2[l] = shelf[l][3];
        s.z1[l] = high[l][0];
        s.z2[l] = high[l][1];
    }
    auto step = [&](Doubles4 in) {
        Doubles4 z = weigh_sample(f.shelf, f.high_pass, s, in);
        total += z * z;
    };
    uint32_t j = 0;
    // Four samples of each lane at a time, turned into four of each sample.
    for (; j + 4 <= n; j += 4) {
        Floats4 r0, r1, r2, r3;
        std::memcpy(&r0, src[0] + j, sizeof r0);
        std::memcpy(&r1, src[1] + j, sizeof r1);
        std::memcpy(&r2, src[2] + j, sizeof r2);
        std::memcpy(&r3, src[3] + j, sizeof r3);
        typedef int Ints4 __attribute__((vector_size(16)));
        Floats4 t0 = __builtin_shuffle(r0, r1, Ints4{0, 4, 1, 5}), t1 = __builtin_shuffle(r0, r1, Ints4{2, 6, 3, 7});
        Floats4 t2 = __builtin_shuffle(r2, r3, Ints4{0, 4, 1, 5}), t3 = __builtin_shuffle(r2, r3, Ints4{2, 6, 3, 7});
        step(__builtin_convertvector(__builtin_shuffle(t0, t2, Ints4{0, 1, 4, 5}), Doubles4));
        step(__builtin_convertvector(__builtin_shuffle(t0, t2, Ints4{2, 3, 6, 7}), Doubles4));
        step(__builtin_convertvector(__builtin_shuffle(t1, t3, Ints4{0, 1, 4, 5}), Doubles4));
        step(__builtin_convertvector(__builtin_shuffle(t1, t3, Ints4{2, 3, 6, 7}), Doubles4));
    }
    for (; j < n; j++)
        step(Doubles4{src[0][j], src[1][j], src[2][j], src[3][j]});
    for (int l = 0; l < 4; l++) {
        shelf[l][0] = s.x1[l];
        shelf[l][1] = s.x2[l];
        shelf[l][2] = s.y1[l];
        shelf[l][3] = s.y2[l];
        high[l][0] = s.z1[l];
        high[l][1] = s.z2[l];
        sum[l] = total[l];
    }
}

// Port i's piece again, after a sample in it that was not finite, from the
// filter state it had before the piece: the filters and the history start
// again after each such sample, as after silence, and it counts as silence.
void run_port_again(LoudnessInput &in, int i, const float *samples, uint32_t n)
{
    const LoudnessFilters &f = in.filters;
    float x[HISTORY + PIECE];
    std::memcpy(x, in.history[i], sizeof in.history[i]);
    for (uint32_t j = 0; j < n; j++)
        x[HISTORY + j] = std::fabs(samples[j]) <= 3.4028235e38f ? samples[j] : 0.0f;
    uint32_t start = 0;
    for (uint32_t j = 0; j <= n; j++) {
        bool bad = j < n && !(std::fabs(samples[j]) <= 3.4028235e38f);
        if (j < n && !bad)
            continue;
        uint32_t m = j - start;
        if (m > 0) {
            in.partial.energy[i] += weigh_piece(f, in.shelf_state[i], in.high_pass_state[i], x + HISTORY + start, m);
            in.partial.true_peak[i] = std::max(in.partial.true_peak[i], peak_of_piece<1>(f, x + start, m));
        }
        if (bad) {
            std::fill(in.shelf_state[i], in.shelf_state[i] + 4, 0.0);
            std::fill(in.high_pass_state[i], in.high_pass_state[i] + 2, 0.0);
            // The samples before it leave the oversampler's window.
            std::fill(x, x + HISTORY + j + 1, 0.0f);
        }
        start = j + 1;
    }
    std::memcpy(in.history[i], x + n, sizeof in.history[i]);
}

// Every port's samples [done, done + n) (n <= PIECE) into the partial under
// way: the K-weighting four ports at a time, then each port's true peak.
template <int BLOCKS>
__attribute__((always_inline)) inline void run_ports_here(LoudnessInput &in, const float *const *ports,
                                                          uint32_t done, uint32_t n)
{
    static const float silence[PIECE] = {};
    const LoudnessFilters &f = in.filters;
    for (int g = 0; g < in.num_ports; g += 4) {
        const float *src[4];
        double spare_shelf[4] = {}, spare_high[2] = {};
        double *shelf[4], *high[4];
        double before_shelf[4][4], before_high[4][2], sum[4];
        for (int l = 0; l < 4; l++) {
            int i = g + l;
            bool real = i < in.num_ports;
            src[l] = real ? ports[i] + done : silence;
            shelf[l] = real ? in.shelf_state[i] : spare_shelf;
            high[l] = real ? in.high_pass_state[i] : spare_high;
            std::memcpy(before_shelf[l], shelf[l], sizeof before_shelf[l]);
            std::memcpy(before_high[l], high[l], sizeof before_high[l]);
        }
        weigh_four(f, shelf, high, src, n, sum);
        for (int l = 0; l < 4 && g + l < in.num_ports; l++) {
            int i = g + l;
            // A sample that is not finite makes the sum a NaN or an
            // infinity (the largest float squared is finite in a double).
            if (!std::isfinite(sum[l])) {
                std::memcpy(in.shelf_state[i], before_shelf[l], sizeof before_shelf[l]);
                std::memcpy(in.high_pass_state[i], before_high[l], sizeof before_high[l]);
                run_port_again(in, i, src[l], n);
                continue;
            }
            in.partial.energy[i] += sum[l];
            float x[HISTORY + PIECE];
            std::memcpy(x, in.history[i], sizeof in.history[i]);
            std::memcpy(x + HISTORY, src[l], n * sizeof *src[l]);
            in.partial.true_peak[i] = std::max(in.partial.true_peak[i], peak_of_piece<BLOCKS>(f, x, n));
            std::memcpy(in.history[i], x + n, sizeof in.history[i]);
        }
    }
}

// The same built for processors with AVX2 and FMA (x86-64-v3), and for any
// other; run_ports takes the first where the processor has them (a choice
// made in code rather than by the loader, whose resolvers run before a
// sanitizer's runtime is ready). The other's sixteen SSE registers hold one
// block of the oversampler's sums, not four.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target("arch=x86-64-v3"))) void run_ports_v3(LoudnessInput &in, const float *const *ports,
                                                             uint32_t done, uint32_t n)
{
    run_ports_here<4>(in, ports, done, n);
}
#endif

void run_ports(LoudnessInput &in, const float *const *ports, uint32_t done, uint32_t n)
{
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    if (__builtin_cpu_supports("x86-64-v3")) {
        run_ports_v3(in, ports, done, n);
        return;
    }
#endif
    run_ports_here<1>(in, ports, done, n);
}

// Writer's side: one partial into the ring, or counted as an overrun.
void push_partial(PartialRing &ring, const LoudnessPartial &partial)
{
    // Only this thread stores write_count.
    uint32_t w = ring.write_count.load(std::memory_order_relaxed);
    // Pairs with take_partial's release store of read_count: the reader has
    // finished copying every slot before it.
    uint32_t r = ring.read_count.load(std::memory_order_acquire);
    if (w - r >= (uint32_t)PARTIAL_RING_SIZE) {
        ring.overruns.store(ring.overruns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return;
    }
    ring.slots[w % PARTIAL_RING_SIZE] = partial;
    // Publishes the slot just filled; take_partial's acquire load pairs with it.
    ring.write_count.store(w + 1, std::memory_order_release);
}

}  // namespace

void loudness_period(LoudnessInput &input, PartialRing &ring, const float *const *ports, uint32_t frames)
{
    const uint32_t partial_frames = input.filters.partial_frames;
    uint32_t done = 0;
    while (done < frames) {
        uint32_t n = std::min({frames - done, partial_frames - input.partial_pos, PIECE});
        run_ports(input, ports, done, n);
        done += n;
        input.partial_pos += n;
        if (input.partial_pos == partial_frames) {
            input.partial.frames = partial_frames;
            push_partial(ring, input.partial);
            std::fill(input.partial.energy, input.partial.energy + MAX_METERS, 0.0);
            std::fill(input.partial.true_peak, input.partial.true_peak + MAX_METERS, 0.0f);
            input.partial_pos = 0;
        }
    }
}

bool take_partial(PartialRing &ring, LoudnessPartial &out)
{
    // Only this thread stores read_count.
    uint32_t r = ring.read_count.load(std::memory_order_relaxed);
    // Pairs with push_partial's release store of write_count: the slots
    // before it are filled.
    uint32_t w = ring.write_count.load(std::memory_order_acquire);
    if (r == w)
        return false;
    out = ring.slots[r % PARTIAL_RING_SIZE];
    // Frees the slot; push_partial's acquire load of read_count pairs with it.
    ring.read_count.store(r + 1, std::memory_order_release);
    return true;
}

// ---- The pass thread

namespace {

constexpr double ABSOLUTE_GATE = -70.0;
constexpr double NO_VALUE = NAN;

// BS.1770's loudness of a weighted mean square.
double loudness_of(double mean_square)
{
    return -0.691 + 10.0 * std::log10(mean_square);
}

// m becomes the larger of m and v; a NaN m (no value yet) takes v.
void raise(double &m, double v)
{
    if (!(m >= v))
        m = v;
}
void raise(float &m, float v)
{
    if (!(m >= v))
        m = v;
}

void clear_bins(GateBins &bins)
{
    bins.sum.assign(GATE_BINS, 0.0);
    bins.count.assign(GATE_BINS, 0);
    bins.gated_sum = 0.0;
    bins.gated_count = 0;
    bins.top = -1;
}

void add_to_bins(GateBins &bins, double mean_square)
{
    double l = loudness_of(mean_square);
    if (!(l > ABSOLUTE_GATE))
        return;
    int bin = std::min(GATE_BINS - 1, (int)((l - ABSOLUTE_GATE) / GATE_BIN_LU));
    bins.sum[bin] += mean_square;
    bins.count[bin]++;
    bins.gated_sum += mean_square;
    bins.gated_count++;
    bins.top = std::max(bins.top, bin);
}

// The first bin above the relative gate `below` LU under the mean of the
// values above the absolute gate: the bin that holds the gate counts when
// its mean lies above it.
int first_bin_above(const GateBins &bins, double below)
{
    double gate = loudness_of(bins.gated_sum / (double)bins.gated_count) - below;
    int bin = std::clamp((int)std::floor((gate - ABSOLUTE_GATE) / GATE_BIN_LU), 0, GATE_BINS - 1);
    if (bins.count[bin] > 0 && !(loudness_of(bins.sum[bin] / bins.count[bin]) > gate))
        bin++;
    return bin;
}

double integrated_of(const GateBins &blocks)
{
    if (blocks.gated_count == 0)
        return NO_VALUE;
    double sum = 0.0;
    uint64_t count = 0;
    for (int b = first_bin_above(blocks, 10.0); b <= blocks.top; b++) {
        sum += blocks.sum[b];
        count += blocks.count[b];
    }
    return count ? loudness_of(sum / (double)count) : NO_VALUE;
}

// The value of nearest rank `rank` (from 1) among the bins from `first` on.
double value_of_rank(const GateBins &bins, int first, uint64_t rank)
{
    uint64_t seen = 0;
    for (int b = first; b <= bins.top; b++) {
        seen += bins.count[b];
        if (seen >= rank)
            return loudness_of(bins.sum[b] / bins.count[b]);
    }
    return NO_VALUE;
}

double range_of(const GateBins &short_terms)
{
    if (short_terms.gated_count == 0)
        return NO_VALUE;
    int first = first_bin_above(short_terms, 20.0);
    uint64_t n = 0;
    for (int b = first; b <= short_terms.top; b++)
        n += short_terms.count[b];
    if (n == 0)
        return NO_VALUE;
    uint64_t low = std::max<uint64_t>(1, (10 * n + 99) / 100), high = std::max<uint64_t>(1, (95 * n + 99) / 100);
    return value_of_rank(short_terms, first, high) - value_of_rank(short_terms, first, low);
}

// The mean square of the newest `count` partials.
double window_mean(const ProgrammeMeter &meter, int count)
{
    double energy = 0.0;
    uint64_t frames = 0;
    int k = meter.newest;
    for (int j = 0; j < count; j++) {
        energy += meter.history_energy[k];
        frames += meter.history_frames[k];
        k = k == 0 ? SHORT_TERM_PARTIALS - 1 : k - 1;
    }
    return frames ? energy / (double)frames : 0.0;
}

void restart_grid(ProgrammeMeter &meter)
{
    meter.grid_partials = 0;
    meter.quarter_energy = 0.0;
    meter.quarter_frames = 0;
    std::fill(meter.quarters_energy, meter.quarters_energy + 3, 0.0);
    std::fill(meter.quarters_frames, meter.quarters_frames + 3, 0u);
}

}  // namespace

void start_programme(ProgrammeMeter &meter, const Layout &layout, int first_port)
{
    meter.layout = layout;
    meter.first_port = first_port;
    for (int c = 0; c < MAX_METERS; c++)
        meter.weight[c] = c < layout.width ? role_weight(layout.roles[c]) : 0.0;
    std::fill(meter.history_energy, meter.history_energy + SHORT_TERM_PARTIALS, 0.0);
    std::fill(meter.history_frames, meter.history_frames + SHORT_TERM_PARTIALS, 0u);
    meter.newest = 0;
    meter.partials = 0;
    meter.momentary = meter.short_term = -HUGE_VAL;
    meter.momentary_max_take = NO_VALUE;
    std::fill(meter.true_peak_take, meter.true_peak_take + MAX_METERS, (float)NO_VALUE);
    meter.any_since_take = false;
    meter.integrating = true;
    reset_integration(meter);
}

void add_partial(ProgrammeMeter &meter, const LoudnessPartial &partial)
{
    const int width = meter.layout.width;
    double energy = 0.0;
    for (int c = 0; c < width; c++)
        energy += meter.weight[c] * partial.energy[meter.first_port + c];
    if (meter.partials == 0) {
        // What came before the first partial counts as silence.
        std::fill(meter.history_frames, meter.history_frames + SHORT_TERM_PARTIALS, partial.frames);
    }
    meter.newest = (meter.newest + 1) % SHORT_TERM_PARTIALS;
    meter.history_energy[meter.newest] = energy;
    meter.history_frames[meter.newest] = partial.frames;
    meter.partials++;
    meter.momentary = loudness_of(window_mean(meter, MOMENTARY_PARTIALS));
    meter.short_term = loudness_of(window_mean(meter, SHORT_TERM_PARTIALS));
    raise(meter.momentary_max_take, meter.momentary);
    for (int c = 0; c < width; c++)
        raise(meter.true_peak_take[c], partial.true_peak[meter.first_port + c]);
    meter.any_since_take = true;
    if (!meter.integrating)
        return;

    // The grid of the blocks and windows: from the start, a continue or a
    // reset. Only the windows that lie wholly on it count, so that nothing
    // from before a reset or of a pause reaches I, LRA or the maxima.
    meter.partials_integrated++;
    meter.grid_partials++;
    if (meter.grid_partials >= (uint64_t)MOMENTARY_PARTIALS)
        raise(meter.momentary_max, meter.momentary);
    if (meter.grid_partials >= (uint64_t)SHORT_TERM_PARTIALS)
        raise(meter.short_term_max, meter.short_term);
    for (int c = 0; c < width; c++)
        raise(meter.true_peak_max[c], partial.true_peak[meter.first_port + c]);
    // A gating block of four 100 ms quarters ends with every quarter once
    // four lie on the grid; a short-term value for the range is taken with
    // every quarter once 3 s lie on it.
    meter.quarter_energy += energy;
    meter.quarter_frames += partial.frames;
    if (meter.grid_partials % 10 != 0)
        return;
    if (meter.grid_partials >= 40) {
        double block_energy = meter.quarter_energy, block_frames = meter.quarter_frames;
        for (int q = 0; q < 3; q++) {
            block_energy += meter.quarters_energy[q];
            block_frames += meter.quarters_frames[q];
        }
        add_to_bins(meter.blocks, block_energy / block_frames);
        meter.blocks_changed = true;
    }
    if (meter.grid_partials >= (uint64_t)SHORT_TERM_PARTIALS) {
        add_to_bins(meter.short_terms, window_mean(meter, SHORT_TERM_PARTIALS));
        meter.short_terms_changed = true;
    }
    meter.quarters_energy[0] = meter.quarters_energy[1];
    meter.quarters_energy[1] = meter.quarters_energy[2];
    meter.quarters_energy[2] = meter.quarter_energy;
    meter.quarters_frames[0] = meter.quarters_frames[1];
    meter.quarters_frames[1] = meter.quarters_frames[2];
    meter.quarters_frames[2] = meter.quarter_frames;
    meter.quarter_energy = 0.0;
    meter.quarter_frames = 0;
}

void reset_integration(ProgrammeMeter &meter)
{
    meter.partials_integrated = 0;
    restart_grid(meter);
    clear_bins(meter.blocks);
    clear_bins(meter.short_terms);
    meter.integrated = meter.range = NO_VALUE;
    meter.blocks_changed = meter.short_terms_changed = false;
    meter.momentary_max = meter.short_term_max = NO_VALUE;
    std::fill(meter.true_peak_max, meter.true_peak_max + MAX_METERS, (float)NO_VALUE);
}

void set_integrating(ProgrammeMeter &meter, bool on)
{
    if (meter.integrating == on)
        return;
    meter.integrating = on;
    restart_grid(meter);
}

LoudnessReading take_loudness(ProgrammeMeter &meter)
{
    LoudnessReading r{};
    r.momentary = meter.momentary;
    r.momentary_max = meter.any_since_take ? meter.momentary_max_take : NO_VALUE;
    r.short_term = meter.short_term;
    r.short_term_max = meter.short_term_max;
    r.momentary_max_integrated = meter.momentary_max;
    if (meter.blocks_changed)
        meter.integrated = integrated_of(meter.blocks);
    if (meter.short_terms_changed)
        meter.range = range_of(meter.short_terms);
    meter.blocks_changed = meter.short_terms_changed = false;
    r.integrated = meter.integrated;
    r.range = meter.range;
    r.seconds_integrated = (double)meter.partials_integrated / 100.0;
    r.range_stable = r.seconds_integrated >= 60.0;
    r.integrating = meter.integrating;
    r.channels = meter.layout.width;
    for (int c = 0; c < MAX_METERS; c++) {
        r.true_peak[c] = meter.true_peak_take[c];
        r.true_peak_max[c] = meter.true_peak_max[c];
    }
    meter.momentary_max_take = NO_VALUE;
    std::fill(meter.true_peak_take, meter.true_peak_take + MAX_METERS, (float)NO_VALUE);
    meter.any_since_take = false;
    return r;
}
