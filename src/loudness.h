// SPDX-License-Identifier: GPL-2.0-or-later
// Loudness to ITU-R BS.1770 and EBU R 128 (Tech 3341, 3342), in two halves.
//
// The audio thread (loudness_period) does what must see every sample: each
// port through the K-weighting, its squares summed into 10 ms partials, and
// its true peak (the oversampled signal's largest magnitude) per partial.
// Each finished partial goes through a wait-free single-writer
// single-reader ring (PartialRing) to the pass thread.
//
// The pass thread (add_partial, take_loudness) does the rest per programme:
// momentary and short-term loudness from the partials, on their 10 ms grid,
// the gating blocks of the integrated loudness, the short-term values of the
// loudness range, the maxima, and the integration's run, pause and reset.
//
// Everything here works on the caller's values; the only shared cells are
// the ring's.
#pragma once

#include "common.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// ---- Programmes: the channels of one measurement and their weights.

enum ChannelRole {
    ROLE_L,
    ROLE_R,
    ROLE_C,
    ROLE_LFE,
    ROLE_LS,
    ROLE_RS,
    ROLE_LSS,
    ROLE_RSS,
    ROLE_LRS,
    ROLE_RRS,
};

// A programme's channels in port order. `word` is the text it was parsed
// from ("2.0", "L,R,C,LFE,Ls,Rs").
struct Layout {
    std::string word;
    int width;
    ChannelRole roles[MAX_METERS];
};

// "1.0" (one channel, weight 1), "2.0" (L R), "5.0" (L R C Ls Rs), "5.1"
// (L R C LFE Ls Rs), "7.1" (L R C LFE Lss Rss Lrs Rrs), or role words in
// order separated by commas ("L,R,C,LFE,Ls,Rs"; the words L R C LFE Ls Rs
// Lss Rss Lrs Rrs, as written here). A bad text: false, and a message of
// one line without a newline in `error`.
bool parse_layout(const char *text, Layout &layout, std::string &error);

// The channel's weight in the sum of a programme's loudness: L, R, C 1.0;
// Ls, Rs, Lss, Rss 1.41; Lrs, Rrs 1.0; the LFE 0 (it is not measured).
double role_weight(ChannelRole role);

// ---- The audio thread's part.

// Taps per phase of the true-peak oversampler, and its largest factor.
constexpr int TRUE_PEAK_TAPS = 12;
constexpr int TRUE_PEAK_MAX_PHASES = 4;

// One biquad, y = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2) x.
struct Biquad {
    double b0, b1, b2, a1, a2;
};

// Everything derived from the sample rate: made by design_loudness_filters
// (not real-time), then read-only.
struct LoudnessFilters {
    double sample_rate;
    // The length of a partial: rate / 100, rounded (10 ms).
    uint32_t partial_frames;
    // K-weighting: the pre-filter (a high shelf for the head) and the RLB
    // high-pass, derived from their analogue prototypes for this rate.
    Biquad shelf, high_pass;
    // True peak: `phases` samples per input sample (4 below 88.2 kHz, 2 up
    // to 96 kHz, 1 above): the input sample itself, and phases - 1 between
    // it and the next, phase p the dot product of taps[p] with the last
    // TRUE_PEAK_TAPS samples, the newest last.
    int phases;
    float taps[TRUE_PEAK_MAX_PHASES][TRUE_PEAK_TAPS];
};

// For a rate of 44.1 to 192 kHz (other rates are designed the same way, but
// their true peak is not specified). Arithmetic on the caller's value only,
// with no allocation, lock or I/O: the audio thread may call it on a change
// of rate (it takes some tens of microseconds).
void design_loudness_filters(LoudnessFilters &filters, double sample_rate);

// One 10 ms partial of every port: the sum of its K-weighted squares (no
// role weight yet), and its largest true-peak magnitude (linear). `frames`
// is the partial's length in samples (the filters' partial_frames).
struct LoudnessPartial {
    double energy[MAX_METERS];
    float true_peak[MAX_METERS];
    uint32_t frames;
};

// The audio thread's own state (and the tests', between periods): the
// filters it runs, the filter memory and oversampler history per port, and
// the partial under way.
struct LoudnessInput {
    LoudnessFilters filters;
    int num_ports;
    // Per port: the K-weighting's state in direct form I: the last two
    // inputs and shelf outputs, then the last two high-pass outputs.
    double shelf_state[MAX_METERS][4];
    double high_pass_state[MAX_METERS][2];
    // Per port: the last TRUE_PEAK_TAPS - 1 input samples, the newest last.
    float history[MAX_METERS][TRUE_PEAK_TAPS - 1];
    // The partial under way and how many of its frames have been seen.
    LoudnessPartial partial;
    uint32_t partial_pos;
};

// Every port at rest with the given filters, no partial under way; also
// after a change of rate (with newly designed filters). Like the design, no
// allocation, lock or I/O: the audio thread may call it.
void reset_loudness_input(LoudnessInput &input, const LoudnessFilters &filters, int num_ports);

// Partials in flight between the threads: 2.56 s, more than the longest
// JACK period gives at once and than a pass waits.
constexpr int PARTIAL_RING_SIZE = 256;

// Audio thread -> pass thread. The writer fills slot write_count % SIZE and
// then publishes it by a release store of write_count; the reader copies
// slot read_count % SIZE and then frees it by a release store of
// read_count. Each side loads the other's count with acquire. A full ring
// drops the partial and counts it in `overruns` (relaxed: a count only).
// The two counts lie on cache lines of their own, so that neither side's
// store takes the line from under the other's loads.
struct PartialRing {
    LoudnessPartial slots[PARTIAL_RING_SIZE];
    alignas(64) std::atomic<uint32_t> write_count;
    std::atomic<uint32_t> overruns;
    alignas(64) std::atomic<uint32_t> read_count;
};

// Empty, no overrun. Not while either thread uses it.
void reset_partial_ring(PartialRing &ring);

// Audio thread, real-time: the `frames` samples (any number) of each of
// the input's num_ports ports (ports[i] the buffer of port i) through the
// K-weighting and the oversampler; every partial completed goes into the
// ring. A sample that is not finite counts as silence and resets the
// filters and history of its port.
void loudness_period(LoudnessInput &input, PartialRing &ring, const float *const *ports, uint32_t frames);

// Pass thread: the oldest partial not yet taken into `out`; false when
// there is none.
bool take_partial(PartialRing &ring, LoudnessPartial &out);

// ---- The pass thread's part: one programme's measurement.

// M is the mean of the last 40 partials, S of the last 300.
constexpr int MOMENTARY_PARTIALS = 40;
constexpr int SHORT_TERM_PARTIALS = 300;

// The integrated loudness's blocks and the loudness range's short-term
// values are kept in bins of 0.01 LU from -70 to +30 LUFS (louder ones in
// the top bin), each bin with the exact sum of its values: I and LRA are
// exact but for values that share a bin with a gate or a percentile, which
// are taken at their bin's mean.
constexpr double GATE_BIN_LU = 0.01;
constexpr int GATE_BINS = 10000;

struct GateBins {
    std::vector<double> sum;  // mean squares (weighted), per bin
    std::vector<uint32_t> count;
    double gated_sum;         // of all values above the absolute gate
    uint64_t gated_count;
    int top;                  // the highest bin with a value, -1 for none
};

struct ProgrammeMeter {
    Layout layout;
    int first_port;
    double weight[MAX_METERS];
    // The last SHORT_TERM_PARTIALS partials' weighted energies and lengths;
    // `newest` is the index of the latest, `partials` how many were added.
    double history_energy[SHORT_TERM_PARTIALS];
    uint32_t history_frames[SHORT_TERM_PARTIALS];
    int newest;
    uint64_t partials;
    double momentary, short_term;  // LUFS after the latest partial
    // Since the previous take.
    double momentary_max_take;
    float true_peak_take[MAX_METERS];
    bool any_since_take;
    // The integration: run or paused, and what it has gathered since reset.
    bool integrating;
    uint64_t partials_integrated;
    // Partials since the block grid began (the start, a continue, a reset);
    // the 100 ms quarter under way and the last three whole ones.
    uint64_t grid_partials;
    double quarter_energy;
    uint32_t quarter_frames;
    double quarters_energy[3];
    uint32_t quarters_frames[3];
    GateBins blocks;       // gating blocks, by loudness
    GateBins short_terms;  // S values at 10 Hz for the loudness range
    double momentary_max, short_term_max;  // since reset, while integrating
    float true_peak_max[MAX_METERS];
    // I and LRA as of the latest block and value: the bins are gone through
    // only when they changed.
    double integrated, range;
    bool blocks_changed, short_terms_changed;
};

// A programme of layout.width ports from first_port on, integrating, with
// nothing measured. Allocates the bins: not real-time.
void start_programme(ProgrammeMeter &meter, const Layout &layout, int first_port);
// The programme's ports of one partial.
void add_partial(ProgrammeMeter &meter, const LoudnessPartial &partial);
// I, LRA, the maxima and the integrated time start again (M and S go on);
// the block grid starts at the next partial. Run or pause stays as it was.
void reset_integration(ProgrammeMeter &meter);
// Pause (discards the blocks under way) or continue (the block grid starts
// again at the next partial). M and S go on sliding either way.
void set_integrating(ProgrammeMeter &meter, bool on);

// Loudness in LUFS, true peak linear (1.0 is 0 dBTP). No value is NaN; a
// silent signal gives -inf. Per channel arrays are indexed by the channel
// within the programme.
struct LoudnessReading {
    double momentary;       // after the latest partial; -inf before any
    double momentary_max;   // the highest M since the previous take, on the 10 ms grid
    double short_term;
    double short_term_max;  // since reset, while integrating
    double momentary_max_integrated;  // since reset, while integrating
    double integrated;      // NaN until a block passes the gates
    double range;           // NaN until a short-term value passes the gates
    bool range_stable;      // 60 s integrated since reset
    bool integrating;
    int channels;
    float true_peak[MAX_METERS];      // the highest since the previous take
    float true_peak_max[MAX_METERS];  // since reset, while integrating
    double seconds_integrated;
};

// The programme's reading now; starts the "since the previous take" maxima
// again.
LoudnessReading take_loudness(ProgrammeMeter &meter);
