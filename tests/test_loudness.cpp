// SPDX-License-Identifier: GPL-2.0-or-later
// The loudness measurement on generated signals: the EBU's test cases for
// loudness meters (Tech 3341) and for the loudness range (Tech 3342), made
// here from their descriptions, at 44.1, 48 and 96 kHz and through the
// audio thread's work in periods of 256, 1024 and 2048 frames; libebur128's
// exact mode as the reference on long programme-like signals; the channel
// weights; pause, continue and reset; samples that are not finite; the
// ring between the threads; the layouts.
#include "loudness.h"
#include "tech3341.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

const int rates[] = {44100, 48000, 96000};
const uint32_t periods[] = {256, 1024, 2048};

// For the long cases, whose readings do not hang on the period (the
// partials lie on the samples, whatever the period): case k at rate r in
// periods of periods[(k + r) % 3], so that each case meets every rate and
// every period, and each rate every period, in a third of the runs.
uint32_t period_for(size_t case_index, size_t rate_index)
{
    return periods[(case_index + rate_index) % 3];
}

double db(double linear)
{
    return 20.0 * std::log10(linear);
}

using tech3341::Signal;
using tech3341::Stretch;
using tech3341::tone_sequence;

// What a meter showed through a signal: M and S after every partial, every
// take's reading (one per period), and the last.
struct Trace {
    std::vector<double> momentary, short_term;
    std::vector<LoudnessReading> takes;
    LoudnessReading last;
    double momentary_max = -HUGE_VAL;  // the highest of the takes'
    double true_peak_max = -HUGE_VAL;  // every channel's, dBTP
};

struct Bench {
    LoudnessFilters filters;
    std::unique_ptr<LoudnessInput> input = std::make_unique<LoudnessInput>();
    std::unique_ptr<PartialRing> ring = std::make_unique<PartialRing>();
    ProgrammeMeter meter;
    uint32_t period;

    Bench(int rate, uint32_t period_frames, const Layout &layout, int ports) : period(period_frames)
    {
        design_loudness_filters(filters, rate);
        reset_loudness_input(*input, filters, ports);
        reset_partial_ring(*ring);
        start_programme(meter, layout, 0);
    }

    // Frames [from, to) of the signal through the audio thread's work in
    // periods (the last one shorter), each period's partials into the
    // meter, then a take.
    void run(const Signal &signal, size_t from, size_t to, Trace &trace)
    {
        const float *ports[MAX_METERS];
        for (size_t at = from; at < to; at += period) {
            uint32_t n = (uint32_t)std::min<size_t>(period, to - at);
            for (size_t c = 0; c < signal.size(); c++)
                ports[c] = signal[c].data() + at;
            loudness_period(*input, *ring, ports, n);
            LoudnessPartial partial;
            while (take_partial(*ring, partial)) {
                add_partial(meter, partial);
                trace.momentary.push_back(meter.momentary);
                trace.short_term.push_back(meter.short_term);
            }
            LoudnessReading r = take_loudness(meter);
            trace.takes.push_back(r);
            trace.last = r;
            if (r.momentary_max > trace.momentary_max)
                trace.momentary_max = r.momentary_max;
            for (int c = 0; c < r.channels; c++)
                if (r.true_peak[c] > 0.0f)
                    trace.true_peak_max = std::max(trace.true_peak_max, db(r.true_peak[c]));
        }
    }
};

Layout layout_of(const char *text)
{
    Layout layout;
    std::string error;
    EXPECT_TRUE(parse_layout(text, layout, error)) << text << ": " << error;
    return layout;
}

Trace measure(const Signal &signal, int rate, uint32_t period, const char *layout = "2.0")
{
    Bench bench(rate, period, layout_of(layout), (int)signal.size());
    Trace trace;
    bench.run(signal, 0, signal[0].size(), trace);
    return trace;
}

// The extreme values of v from partial `from` on.
std::pair<double, double> extremes(const std::vector<double> &v, size_t from)
{
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (size_t k = from; k < v.size(); k++) {
        low = std::min(low, v[k]);
        high = std::max(high, v[k]);
    }
    return {low, high};
}

// ---- The filters

TEST(LoudnessFilters, KWeightingAt48kHzIsTheRecommendationsOwn)
{
    LoudnessFilters f;
    design_loudness_filters(f, 48000.0);
    const double shelf[5] = {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                             0.73248077421585};
    const double high[5] = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    const double got_shelf[5] = {f.shelf.b0, f.shelf.b1, f.shelf.b2, f.shelf.a1, f.shelf.a2};
    const double got_high[5] = {f.high_pass.b0, f.high_pass.b1, f.high_pass.b2, f.high_pass.a1,
                                f.high_pass.a2};
    for (int k = 0; k < 5; k++) {
        EXPECT_NEAR(got_shelf[k], shelf[k], 1e-8) << "shelf " << k;
        EXPECT_NEAR(got_high[k], high[k], 1e-8) << "high-pass " << k;
    }
    EXPECT_EQ(f.partial_frames, 480u);
}

// The gain of the K-weighting at f Hz, dB.
double k_gain_db(const LoudnessFilters &f, double hz)
{
    double w = 2.0 * M_PI * hz / f.sample_rate;
    auto gain = [w](const Biquad &q) {
        std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
        return std::abs((q.b0 + q.b1 * z1 + q.b2 * z2) / (1.0 + q.a1 * z1 + q.a2 * z2));
    };
    return db(gain(f.shelf) * gain(f.high_pass));
}

// Derived for each rate, the weighting is the same curve: as at 48 kHz
// within 0.05 dB from 20 Hz to 10 kHz, at every rate from 44.1 to 192 kHz.
TEST(LoudnessFilters, KWeightingIsTheSameCurveAtEveryRate)
{
    LoudnessFilters at48;
    design_loudness_filters(at48, 48000.0);
    EXPECT_NEAR(k_gain_db(at48, 1000.0), 0.691, 0.01);  // what makes -23 dBFS at 1 kHz read -23 LUFS
    for (double rate : {44100.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
        LoudnessFilters f;
        design_loudness_filters(f, rate);
        for (double hz : {20.0, 38.0, 100.0, 500.0, 1000.0, 1682.0, 3000.0, 6000.0, 10000.0})
            EXPECT_NEAR(k_gain_db(f, hz), k_gain_db(at48, hz), 0.05) << rate << " Hz, at " << hz << " Hz";
    }
}

TEST(LoudnessFilters, OversamplingByRate)
{
    const struct {
        double rate;
        int phases;
        uint32_t partial;
    } cases[] = {{44100, 4, 441}, {48000, 4, 480}, {88200, 2, 882}, {96000, 2, 960}, {176400, 1, 1764}, {192000, 1, 1920}};
    for (const auto &c : cases) {
        LoudnessFilters f;
        design_loudness_filters(f, c.rate);
        EXPECT_EQ(f.phases, c.phases) << c.rate;
        EXPECT_EQ(f.partial_frames, c.partial) << c.rate;
    }
}

// ---- EBU Tech 3341: the loudness meter's cases, 1 kHz stereo sines

TEST(LoudnessTech3341, IntegratedLoudness)
{
    const std::vector<tech3341::LevelCase> cases = tech3341::level_cases();
    for (size_t r = 0; r < 3; r++) {
        for (size_t k = 0; k < cases.size(); k++) {
            const tech3341::LevelCase &c = cases[k];
            const int rate = rates[r];
            const uint32_t period = period_for(k, r);
            Layout layout = layout_of(c.layout);
            Trace t = measure(tone_sequence(rate, c.stretches, layout.width, c.gain_db), rate, period, c.layout);
            SCOPED_TRACE(std::string("case ") + c.name + " at " + std::to_string(rate) + " Hz, period " +
                         std::to_string(period));
            EXPECT_NEAR(t.last.integrated, c.integrated, 0.1);
            if (c.steady) {
                EXPECT_NEAR(t.last.momentary, c.integrated, 0.1);
                EXPECT_NEAR(t.last.short_term, c.integrated, 0.1);
            }
        }
    }
}

// Cases 9 and 12: S (M) held at -23 by a tone that alternates between -20
// and -30 dBFS within each window, from the first whole window on.
TEST(LoudnessTech3341, ShortTermAndMomentaryHeldConstant)
{
    for (int rate : rates) {
        Signal nine = tone_sequence(rate, tech3341::case_9()), twelve = tone_sequence(rate, tech3341::case_12());
        for (uint32_t period : periods) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, period " + std::to_string(period));
            auto [s_low, s_high] = extremes(measure(nine, rate, period).short_term, 300);
            EXPECT_NEAR(s_low, -23.0, 0.1) << "case 9";
            EXPECT_NEAR(s_high, -23.0, 0.1) << "case 9";
            auto [m_low, m_high] = extremes(measure(twelve, rate, period).momentary, 40);
            EXPECT_NEAR(m_low, -23.0, 0.1) << "case 12";
            EXPECT_NEAR(m_high, -23.0, 0.1) << "case 12";
        }
    }
}

// Cases 10 and 11: 3 s bursts, each of which S must catch whole: at -23
// after silences of many lengths (the highest S), and at -38 ... -19 dBFS
// (the highest S of each burst).
TEST(LoudnessTech3341, ShortTermOfBursts)
{
    const std::vector<Stretch> s11 = tech3341::case_11();
    for (size_t r = 0; r < 3; r++) {
        const int rate = rates[r];
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        Trace t10 = measure(tone_sequence(rate, tech3341::case_10()), rate, period_for(0, r));
        EXPECT_NEAR(t10.last.short_term_max, -23.0, 0.1) << "case 10, period " << period_for(0, r);
        // Each burst is alone in the S window from its start to 3 s after
        // its end: its highest S lies there.
        Trace t11 = measure(tone_sequence(rate, s11), rate, period_for(1, r));
        double at = 0.0;
        for (size_t k = 0; k < s11.size(); k += 2) {
            at += s11[k].seconds;
            size_t from = (size_t)(at * 100.0), to = (size_t)((at + 6.0) * 100.0);
            double high = -HUGE_VAL;
            for (size_t p = from; p < to && p < t11.short_term.size(); p++)
                high = std::max(high, t11.short_term[p]);
            EXPECT_NEAR(high, s11[k + 1].dbfs, 0.1)
                << "case 11, period " << period_for(1, r) << ", burst at " << s11[k + 1].dbfs;
            at += s11[k + 1].seconds;
        }
    }
}

// Cases 13 and 14: 400 ms bursts at -23, whose M peaks for an instant only.
// Their starts lie anywhere against the partials and the periods (14: half
// a period and half a partial after a boundary of both, where a meter that
// takes M once per period misses by 0.1 LU at 1024 frames); the highest M
// of the takes must find every one.
TEST(LoudnessTech3341, MomentaryMaximumOnTheTenMillisecondGrid)
{
    for (int rate : rates) {
        LoudnessFilters f;
        design_loudness_filters(f, rate);
        for (uint32_t period : periods) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, period " + std::to_string(period));
            const std::vector<Stretch> s13 = tech3341::case_13();
            Trace t13 = measure(tone_sequence(rate, s13), rate, period);
            // Each burst's highest M, from the takes of its second.
            double at = 0.0;
            for (size_t k = 0; k < s13.size(); k += 2) {
                at += s13[k].seconds;
                double high = -HUGE_VAL;
                for (size_t p = 0; p < t13.takes.size(); p++) {
                    double end = (double)(p + 1) * period / rate;
                    if (end > at && end < at + 1.0 && t13.takes[p].momentary_max > high)
                        high = t13.takes[p].momentary_max;
                }
                EXPECT_NEAR(high, -23.0, 0.1) << "case 13, burst at " << at << " s";
                at += s13[k + 1].seconds;
            }
            double start = (10.0 * rate + period / 2 + f.partial_frames / 2) / rate;
            Trace t14 = measure(tone_sequence(rate, tech3341::case_14(start)), rate, period);
            EXPECT_NEAR(t14.momentary_max, -23.0, 0.1) << "case 14";
            EXPECT_NEAR(t14.last.momentary_max_integrated, -23.0, 0.1) << "case 14";
        }
    }
}

// Cases 15 to 23: true peaks known from the signal's own formula.
TEST(LoudnessTech3341, TruePeak)
{
    for (int rate : rates) {
        for (const tech3341::PeakCase &c : tech3341::peak_cases()) {
            std::vector<float> x = tech3341::peak_signal(c, rate);
            double expected = tech3341::peak_expected(c);
            for (uint32_t period : periods) {
                Trace t = measure({x, x}, rate, period);
                SCOPED_TRACE(std::string("case ") + c.name + " at " + std::to_string(rate) + " Hz, period " +
                             std::to_string(period) + ", " + std::to_string(c.frequency) + " at " +
                             std::to_string(c.phase_degrees) + " degrees");
                EXPECT_LE(t.true_peak_max, expected + 0.2);
                EXPECT_GE(t.true_peak_max, expected - 0.4);
                EXPECT_NEAR(db(t.last.true_peak_max[0]), t.true_peak_max, 1e-6);
            }
        }
    }
}

// ---- EBU Tech 3342: the loudness range

TEST(LoudnessTech3342, Range)
{
    const std::vector<tech3341::RangeCase> cases = tech3341::range_cases();
    for (size_t r = 0; r < 3; r++) {
        for (size_t k = 0; k < cases.size(); k++) {
            const int rate = rates[r];
            const uint32_t period = period_for(k, r);
            Trace t = measure(tone_sequence(rate, cases[k].stretches), rate, period);
            EXPECT_NEAR(t.last.range, cases[k].range, 1.0)
                << "case " << cases[k].name << " at " << rate << " Hz, period " << period;
        }
    }
}

// ---- Against libebur128 (its exact mode) on programme-like signals

// Noise through a gentle low-pass, in stretches of 0.3 to 6 s at levels
// between -45 and -12 dBFS, with now and then a gap of silence; the two
// channels partly correlated.
Signal programme_like(int rate, double seconds, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> length(0.3, 6.0), level(-45.0, -12.0), chance(0.0, 1.0);
    size_t n = (size_t)(seconds * rate);
    Signal signal(2, std::vector<float>(n));
    double lp[2] = {0.0, 0.0}, gain = 0.0, target = 0.0;
    size_t next = 0;
    for (size_t j = 0; j < n; j++) {
        if (j == next) {
            next = j + (size_t)(length(random) * rate);
            target = chance(random) < 0.1 ? 0.0 : std::pow(10.0, level(random) / 20.0) * 0.75;
        }
        gain += (target - gain) * 0.001;  // no clicks between the stretches
        double common = noise(random);
        for (int c = 0; c < 2; c++) {
            lp[c] += 0.3 * ((0.6 * common + 0.8 * noise(random)) - lp[c]);
            signal[c][j] = (float)(gain * lp[c]);
        }
    }
    return signal;
}

// libebur128 takes its short-term values for the range once a second, 3 s
// and more after its start; the meter takes them ten times a second. Ten
// of its states, each started 100 ms later into the signal, together take
// them at the meter's instants: their common range is the reference.
TEST(LoudnessReference, IntegratedAndRangeAgreeWithLibebur128)
{
    const struct {
        int rate;
        double seconds;
        unsigned seed;
    } cases[] = {{48000, 180.0, 1}, {44100, 120.0, 2}, {96000, 60.0, 3}};
    for (const auto &c : cases) {
        Signal signal = programme_like(c.rate, c.seconds, c.seed);
        const size_t n = signal[0].size();
        Trace t = measure(signal, c.rate, 1024);
        ebur128_state *states[10];
        std::vector<float> interleaved;
        for (int k = 0; k < 10; k++) {
            states[k] = ebur128_init(2, c.rate, k == 0 ? EBUR128_MODE_I | EBUR128_MODE_LRA : EBUR128_MODE_LRA);
            ASSERT_NE(states[k], nullptr);
            size_t from = (size_t)k * c.rate / 10;
            interleaved.resize(2 * (n - from));
            for (size_t j = from; j < n; j++) {
                interleaved[2 * (j - from)] = signal[0][j];
                interleaved[2 * (j - from) + 1] = signal[1][j];
            }
            ASSERT_EQ(ebur128_add_frames_float(states[k], interleaved.data(), n - from), EBUR128_SUCCESS);
        }
        double integrated, range, range_once_a_second;
        ASSERT_EQ(ebur128_loudness_global(states[0], &integrated), EBUR128_SUCCESS);
        ASSERT_EQ(ebur128_loudness_range_multiple(states, 10, &range), EBUR128_SUCCESS);
        ASSERT_EQ(ebur128_loudness_range(states[0], &range_once_a_second), EBUR128_SUCCESS);
        for (ebur128_state *s : states)
            ebur128_destroy(&s);
        SCOPED_TRACE(std::to_string(c.rate) + " Hz");
        EXPECT_NEAR(t.last.integrated, integrated, 0.02);
        EXPECT_NEAR(t.last.range, range, 0.1) << "once a second it would be " << range_once_a_second;
        EXPECT_GT(t.last.range, 5.0);  // a range worth the name
    }
}

// ---- Channel weights

// A 1 kHz tone at -23 dBFS on one channel of a layout, silence on the
// others: its loudness is that of the same tone on L, plus the channel's
// weight; on the LFE it is not measured at all.
TEST(LoudnessWeights, EachChannelByItsRole)
{
    const int rate = 48000;
    Signal alone = tone_sequence(rate, {{-23, 5}}, 1);
    Trace mono = measure(alone, rate, 1024, "1.0");
    const struct {
        const char *layout;
        int channel;
        double weight;
    } cases[] = {
        {"7.1", 0, 1.0},  {"7.1", 2, 1.0},  {"7.1", 3, 0.0},  {"7.1", 4, 1.41},
        {"7.1", 5, 1.41}, {"7.1", 6, 1.0},  {"7.1", 7, 1.0},  {"5.1", 4, 1.41},
        {"5.1", 3, 0.0},  {"Lrs,Rss", 0, 1.0}, {"Lrs,Rss", 1, 1.41},
    };
    for (const auto &c : cases) {
        Layout layout = layout_of(c.layout);
        Signal signal(layout.width, std::vector<float>(alone[0].size(), 0.0f));
        signal[c.channel] = alone[0];
        Trace t = measure(signal, rate, 1024, c.layout);
        if (c.weight == 0.0) {
            EXPECT_TRUE(std::isnan(t.last.integrated)) << c.layout << " channel " << c.channel;
            EXPECT_EQ(t.last.momentary, -HUGE_VAL) << c.layout << " channel " << c.channel;
        } else {
            EXPECT_NEAR(t.last.integrated - mono.last.integrated, 10.0 * std::log10(c.weight), 0.005)
                << c.layout << " channel " << c.channel;
        }
        // Its true peak is measured like any other channel's.
        EXPECT_NEAR(db(t.last.true_peak_max[c.channel]), -23.0, 0.2) << c.layout << " channel " << c.channel;
    }
}

// A 5.1 programme at -23 with a loud tone on the LFE reads -23.
TEST(LoudnessWeights, TheLfeIsNotMeasured)
{
    const int rate = 48000;
    Signal front = tone_sequence(rate, {{-23, 10}}, 2);
    std::vector<float> silence(front[0].size(), 0.0f), lfe(front[0].size());
    for (size_t j = 0; j < lfe.size(); j++)
        lfe[j] = 0.5f * (float)std::sin(2.0 * M_PI * 60.0 * (double)j / rate);
    Trace t = measure({front[0], front[1], silence, lfe, silence, silence}, rate, 256, "5.1");
    EXPECT_NEAR(t.last.integrated, -23.0, 0.05);
    EXPECT_NEAR(db(t.last.true_peak_max[3]), db(0.5), 0.05);
}

// ---- Integration control

// 20 s at -23, 10 s at -13, 20 s at -23, paused from 19.9 s to 30.1 s: I
// is -23, and nothing of the paused stretch reaches the maxima; M and S
// slide through the pause. A reset at 50.1 s, in 10 s at -30, starts I, LRA
// and the maxima again.
TEST(LoudnessIntegration, PauseContinueReset)
{
    for (int rate : rates) {
        for (uint32_t period : periods) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, period " + std::to_string(period));
            Signal signal = tone_sequence(rate, {{-23, 20}, {-13, 10}, {-23, 20}, {-30, 10}});
            Bench bench(rate, period, layout_of("2.0"), 2);
            Trace t;
            auto at = [rate](double seconds) { return (size_t)std::llround(seconds * rate); };
            bench.run(signal, 0, at(19.9), t);
            set_integrating(bench.meter, false);
            bench.run(signal, at(19.9), at(29.9), t);
            EXPECT_FALSE(t.last.integrating);
            EXPECT_NEAR(t.last.momentary, -13.0, 0.1);
            EXPECT_NEAR(t.last.short_term, -13.0, 0.1);
            bench.run(signal, at(29.9), at(30.1), t);
            set_integrating(bench.meter, true);
            bench.run(signal, at(30.1), at(50.1), t);
            EXPECT_TRUE(t.last.integrating);
            EXPECT_NEAR(t.last.integrated, -23.0, 0.1);
            // The windows that still held the paused -13 are left out.
            EXPECT_NEAR(t.last.momentary_max_integrated, -23.0, 0.1);
            EXPECT_NEAR(t.last.short_term_max, -23.0, 0.1);
            EXPECT_NEAR(db(t.last.true_peak_max[0]), -23.0, 0.2);
            EXPECT_NEAR(t.last.seconds_integrated, 39.9, 1e-9);
            EXPECT_FALSE(std::isnan(t.last.range));
            EXPECT_FALSE(t.last.range_stable);

            reset_integration(bench.meter);
            LoudnessReading r = take_loudness(bench.meter);
            EXPECT_TRUE(std::isnan(r.integrated));
            EXPECT_TRUE(std::isnan(r.range));
            EXPECT_TRUE(std::isnan(r.short_term_max));
            EXPECT_TRUE(std::isnan(r.true_peak_max[0]));
            EXPECT_FALSE(r.range_stable);
            EXPECT_EQ(r.seconds_integrated, 0.0);
            bench.run(signal, at(50.1), at(60), t);
            EXPECT_NEAR(t.last.integrated, -30.0, 0.1);
            EXPECT_NEAR(t.last.short_term_max, -30.0, 0.1);
            EXPECT_NEAR(db(t.last.true_peak_max[0]), -30.0, 0.2);
        }
    }
}

// ---- Samples that are not finite

// A NaN and an infinity in a -23 programme: they count as silence, reset
// only the filters they passed through, and the readings recover.
TEST(LoudnessInputs, NonFiniteSamplesCountAsSilence)
{
    for (int rate : rates) {
        Signal signal = tone_sequence(rate, {{-23, 12}});
        signal[0][5 * rate] = NAN;
        signal[1][5 * rate + 7] = HUGE_VALF;
        signal[0][5 * rate + 100] = -HUGE_VALF;
        for (uint32_t period : periods) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, period " + std::to_string(period));
            Trace t = measure(signal, rate, period);
            for (size_t p = 0; p < t.momentary.size(); p++) {
                ASSERT_FALSE(std::isnan(t.momentary[p])) << p;
                ASSERT_FALSE(std::isnan(t.short_term[p])) << p;
            }
            auto [low, high] = extremes(t.short_term, 800);
            EXPECT_NEAR(low, -23.0, 0.1);
            EXPECT_NEAR(high, -23.0, 0.1);
            EXPECT_NEAR(t.last.integrated, -23.0, 0.1);
            // Where a sample became silence the signal jumps: the true
            // peak rises with it, but stays a number.
            EXPECT_LT(db(t.last.true_peak_max[0]), -20.0);
            EXPECT_LT(db(t.last.true_peak_max[1]), -20.0);
        }
    }
}

// ---- The ring between the threads

// Partials whose true peak numbers them (at 192 kHz the true peak is the
// sample peak): the reader on its own thread sees them in order, each
// once, and the gaps it sees are the overruns counted.
TEST(LoudnessRing, InOrderAcrossThreadsAndOverrunsCounted)
{
    const double rate = 192000;
    LoudnessFilters f;
    design_loudness_filters(f, rate);
    auto input = std::make_unique<LoudnessInput>();
    auto ring = std::make_unique<PartialRing>();
    reset_loudness_input(*input, f, 1);
    reset_partial_ring(*ring);
    // Partial k's samples are all (k + 1) / 32768, exact in a float.
    const int total = 20001;
    std::atomic<bool> written{false};
    std::thread writer([&] {
        std::vector<float> x(f.partial_frames * 3);
        for (int k = 0; k < total; k += 3) {
            for (size_t j = 0; j < x.size(); j++)
                x[j] = (float)(k + 1 + (int)(j / f.partial_frames)) / 32768.0f;
            const float *ports[1] = {x.data()};
            loudness_period(*input, *ring, ports, (uint32_t)x.size());
        }
        written.store(true);
    });
    int next = 0, taken = 0, gaps = 0;
    LoudnessPartial partial;
    for (;;) {
        bool done = written.load();
        while (take_partial(*ring, partial)) {
            int number = (int)std::lround(partial.true_peak[0] * 32768.0f) - 1;
            ASSERT_GE(number, next);
            gaps += number - next;
            next = number + 1;
            taken++;
            EXPECT_EQ(partial.frames, f.partial_frames);
        }
        if (done)
            break;
    }
    writer.join();
    EXPECT_EQ(next, total);
    EXPECT_EQ(taken + gaps, total);
    EXPECT_EQ((uint32_t)gaps, ring->overruns.load());
}

TEST(LoudnessRing, AFullRingDropsAndCounts)
{
    LoudnessFilters f;
    design_loudness_filters(f, 48000);
    auto input = std::make_unique<LoudnessInput>();
    auto ring = std::make_unique<PartialRing>();
    reset_loudness_input(*input, f, 2);
    reset_partial_ring(*ring);
    std::vector<float> x(f.partial_frames * (PARTIAL_RING_SIZE + 10), 0.25f);
    const float *ports[2] = {x.data(), x.data()};
    loudness_period(*input, *ring, ports, (uint32_t)x.size());
    EXPECT_EQ(ring->overruns.load(), 10u);
    LoudnessPartial p;
    int taken = 0;
    while (take_partial(*ring, p))
        taken++;
    EXPECT_EQ(taken, PARTIAL_RING_SIZE);
    loudness_period(*input, *ring, ports, f.partial_frames);
    EXPECT_TRUE(take_partial(*ring, p));
}

// ---- Layouts

TEST(LoudnessLayouts, GoodAndBadTexts)
{
    const struct {
        const char *text;
        int width;  // 0: refused
        std::vector<ChannelRole> roles;
        const char *message_part;
    } cases[] = {
        {"1.0", 1, {ROLE_C}, ""},
        {"2.0", 2, {ROLE_L, ROLE_R}, ""},
        {"5.0", 5, {ROLE_L, ROLE_R, ROLE_C, ROLE_LS, ROLE_RS}, ""},
        {"5.1", 6, {ROLE_L, ROLE_R, ROLE_C, ROLE_LFE, ROLE_LS, ROLE_RS}, ""},
        {"7.1", 8, {ROLE_L, ROLE_R, ROLE_C, ROLE_LFE, ROLE_LSS, ROLE_RSS, ROLE_LRS, ROLE_RRS}, ""},
        {"L,R,C,LFE,Ls,Rs", 6, {ROLE_L, ROLE_R, ROLE_C, ROLE_LFE, ROLE_LS, ROLE_RS}, ""},
        {"Lss,Rss,Lrs,Rrs", 4, {ROLE_LSS, ROLE_RSS, ROLE_LRS, ROLE_RRS}, ""},
        {"l,r", 2, {ROLE_L, ROLE_R}, ""},
        {"C", 1, {ROLE_C}, ""},
        {"", 0, {}, "empty layout"},
        {"3.0", 0, {}, "unknown layout '3.0'"},
        {"stereo", 0, {}, "unknown layout 'stereo'"},
        {"L,,R", 0, {}, "empty role"},
        {"L,R,", 0, {}, "empty role"},
        {",L", 0, {}, "empty role"},
        {"L,X", 0, {}, "unknown channel role 'X'"},
        {"L, R", 0, {}, "unknown channel role ' R'"},
        {"L,R,L", 0, {}, "names L twice"},
        {"LFE", 0, {}, "no measured channel"},
    };
    for (const auto &c : cases) {
        Layout layout;
        std::string error;
        bool ok = parse_layout(c.text, layout, error);
        EXPECT_EQ(ok, c.width > 0) << "'" << c.text << "': " << error;
        if (ok) {
            EXPECT_EQ(layout.width, c.width) << c.text;
            EXPECT_EQ(layout.word, c.text);
            for (int k = 0; k < c.width; k++)
                EXPECT_EQ(layout.roles[k], c.roles[k]) << c.text << " role " << k;
        } else {
            EXPECT_NE(error.find(c.message_part), std::string::npos) << "'" << c.text << "': " << error;
            EXPECT_EQ(error.find('\n'), std::string::npos);
        }
    }
}

}  // namespace
