// SPDX-License-Identifier: GPL-2.0-or-later
// The standard ballistics (--ballistics iec): the standards' test signals
// through the audio thread's period work on plain arrays at 44.1, 48 and
// 96 kHz, against every figure of IEC 60268-17 (vu), 60268-10 Type IIa
// (ppm) and 60268-18 (dpm); then one live reading of each kind under X.
// The measured figures are printed as a table beside the standards' ones.
#include "audio.h"
#include "ballistics.h"
#include "harness.h"
#include "live_fixture.h"
#include "ppm.h"
#include "vu.h"

#include <SDL/SDL_image.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Small periods, so that a reading is seen every 0.7 ms at 48 kHz.
constexpr jack_nframes_t PERIOD = 32;

// Runs `seconds` of signal(frame) through one port at `rate` and returns
// the reading after every period: the VU's value, the PPM's and DPM's
// highest value since the period before (taken, as a display takes it).
std::vector<float> readings(Audio &audio, PeriodFn period, bool take, double rate,
                            double seconds, const std::function<float(long)> &signal,
                            long *frame_counter = nullptr)
{
    audio.cells.sample_rate.store((uint32_t)rate);
    long frame = frame_counter ? *frame_counter : 0;
    std::vector<float> in(PERIOD), out(PERIOD), seen;
    const float *in_ptr[1] = {in.data()};
    float *out_ptr[1] = {out.data()};
    long periods = std::lround(seconds * rate / PERIOD);
    for (long p = 0; p < periods; p++) {
        for (jack_nframes_t j = 0; j < PERIOD; j++)
            in[j] = signal(frame++);
        period(audio, in_ptr, out_ptr, 1, PERIOD);
        seen.push_back(take ? take_reading(audio.cells, 0) : audio.cells.port_reading[0].load());
    }
    if (frame_counter)
        *frame_counter = frame;
    return seen;
}

float highest(const std::vector<float> &v, size_t from = 0)
{
    float h = 0;
    for (size_t k = from; k < v.size(); k++)
        h = std::max(h, v[k]);
    return h;
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

// A tone of `amplitude` and `hz` from frame 0 for `frames` frames (all of
// them when negative), silence after it.
std::function<float(long)> tone(double rate, double hz, double amplitude, long frames = -1)
{
    return [=](long frame) {
        if (frames >= 0 && frame >= frames)
            return 0.0f;
        return (float)(amplitude * std::sin(2 * M_PI * hz * (double)frame / rate));
    };
}

const double rates[] = {44100, 48000, 96000};

// The measured figures, printed once at the end of the suite.
struct Figure {
    std::string what, standard;
    double measured[3];
    const char *unit;
};
std::vector<Figure> table;

void record(const std::string &what, const std::string &standard, int rate_index, double value,
            const char *unit)
{
    for (Figure &f : table)
        if (f.what == what) {
            f.measured[rate_index] = value;
            return;
        }
    Figure f{what, standard, {NAN, NAN, NAN}, unit};
    f.measured[rate_index] = value;
    table.push_back(f);
}

std::unique_ptr<Audio> fresh_audio()
{
    auto audio = std::make_unique<Audio>();
    reset_audio(*audio);
    return audio;
}

class Ballistics : public testing::Test {
protected:
    // Every integrator, reading and over cell at rest.
    std::unique_ptr<Audio> owner = fresh_audio();
    Audio &audio = *owner;

    static void TearDownTestSuite()
    {
        printf("\n%-38s %-16s %10s %10s %10s\n", "figure", "standard", "44.1 kHz", "48 kHz",
               "96 kHz");
        for (const Figure &f : table)
            printf("%-38s %-16s %9.3f%s %9.3f%s %9.3f%s\n", f.what.c_str(), f.standard.c_str(),
                   f.measured[0], f.unit, f.measured[1], f.unit, f.measured[2], f.unit);
    }
};

// ------------------------------------------------------------------ VU

TEST_F(Ballistics, VuSteadyBurstOvershootAndFall)
{
    for (int r = 0; r < 3; r++) {
        double rate = rates[r];
        SCOPED_TRACE(rate);
        // The reference sine: an RMS of VU_REFERENCE stands the needle upright.
        const double amplitude = VU_REFERENCE * M_SQRT2;
        reset_audio(audio);
        long frame = 0;
        std::vector<float> step = readings(audio, vu_iec_period, false, rate, 3.0,
                                           tone(rate, 1000, amplitude), &frame);
        // The steady reading: the mean over the last second, ripple and all.
        double steady = 0;
        size_t last_second = step.size() - (size_t)(rate / PERIOD);
        for (size_t k = last_second; k < step.size(); k++)
            steady += step[k];
        steady /= (double)(step.size() - last_second);
        record("vu steady sine / reference", "1 (0 VU)", r, steady / VU_REFERENCE, "  ");
        EXPECT_NEAR(steady / VU_REFERENCE, 1.0, 0.002);
        EXPECT_NEAR(vu_angle((float)steady), 0.0f, 0.002f) << "upright";

        double overshoot = highest(step) / steady - 1;
        record("vu overshoot", "1 to 1.5 %", r, 100 * overshoot, " %");
        EXPECT_GE(overshoot, 0.010);
        EXPECT_LE(overshoot, 0.015);

        // Rise: the first reading at 99 % of the steady one.
        size_t rise = 0;
        while (step[rise] < 0.99 * steady)
            rise++;
        double rise_s = (rise + 1) * PERIOD / rate;
        record("vu rise to 99 %", "0.3 s", r, rise_s, " s");

        // Fall, from the steady tone to silence: the first reading below 1 %.
        std::vector<float> fall = readings(audio, vu_iec_period, false, rate, 1.0,
                                           [](long) { return 0.0f; });
        size_t below = 0;
        while (fall[below] > 0.01 * steady)
            below++;
        double fall_s = (below + 1) * PERIOD / rate;
        record("vu fall to 1 %", "as the rise", r, fall_s, " s");
        EXPECT_NEAR(fall_s, rise_s, 0.01) << "the same time constant both ways";
        EXPECT_NEAR(rise_s, 0.3, 0.03);

        // The 300 ms burst.
        reset_audio(audio);
        std::vector<float> burst = readings(audio, vu_iec_period, false, rate, 1.0,
                                            tone(rate, 1000, amplitude, std::lround(0.3 * rate)));
        double reached = highest(burst) / steady;
        record("vu 300 ms burst / steady", "0.99 (+-0.01)", r, reached, "  ");
        EXPECT_NEAR(reached, 0.99, 0.01);
    }
}

// ------------------------------------------------------------------ PPM

TEST_F(Ballistics, PpmSteadyTonesReadTheirPeak)
{
    // The reference is a sine of peak 1 after ref_gain, as for the classic PPM.
    for (int r = 0; r < 3; r++)
        for (double hz : {1000.0, 5000.0}) {
            double rate = rates[r];
            SCOPED_TRACE(std::to_string(rate) + " Hz rate, tone of " + std::to_string(hz));
            reset_audio(audio);
            std::vector<float> seen =
                readings(audio, ppm_iec_period, true, rate, 1.0, tone(rate, hz, 1.0));
            double steady = highest(seen, seen.size() / 2);
            if (hz == 1000)
                record("ppm steady 1 kHz sine", "0 dB (mark 4)", r, db(steady), "dB");
            EXPECT_NEAR(db(steady), 0.0, 0.05);
        }
}

TEST_F(Ballistics, PpmTypeTwoABurstsAndFall)
{
    struct Burst {
        double ms, below_db;
    } const bursts[] = {{10, 2}, {5, 4}, {1.5, 9}, {0.5, 17}};
    for (int r = 0; r < 3; r++) {
        double rate = rates[r];
        SCOPED_TRACE(rate);
        reset_audio(audio);
        std::vector<float> steady_run = readings(audio, ppm_iec_period, true, rate, 1.0,
                                                 tone(rate, 5000, 1.0));
        double steady = highest(steady_run, steady_run.size() / 2);
        for (const Burst &b : bursts) {
            reset_audio(audio);
            long frames = std::lround(b.ms * 1e-3 * rate);
            double burst = highest(readings(audio, ppm_iec_period, true, rate, 0.5,
                                            tone(rate, 5000, 1.0, frames)));
            double below = -db(burst / steady);
            char what[64], standard[32];
            snprintf(what, sizeof what, "ppm %g ms 5 kHz burst below steady", b.ms);
            snprintf(standard, sizeof standard, "%g dB (+-0.5)", b.below_db);
            record(what, standard, r, below, "dB");
            EXPECT_NEAR(below, b.below_db, 0.5) << b.ms << " ms";
        }

        // The fall from the steady tone: 24 dB in 2.8 s.
        reset_audio(audio);
        readings(audio, ppm_iec_period, true, rate, 1.0, tone(rate, 5000, 1.0));
        std::vector<float> fall =
            readings(audio, ppm_iec_period, true, rate, 4.0, [](long) { return 0.0f; });
        size_t k = 0;
        while (db(fall[k] / steady) > -24)
            k++;
        double fall_s = (k + 1) * PERIOD / rate;
        record("ppm fall of 24 dB", "2.8 s (+-10 %)", r, fall_s, " s");
        EXPECT_NEAR(fall_s, 2.8, 0.28);
    }
}

// ------------------------------------------------------------------ DPM

TEST_F(Ballistics, DpmRisesAtOnceAndFallsTwentyDbInOnePointSevenSeconds)
{
    for (int r = 0; r < 3; r++) {
        double rate = rates[r];
        SCOPED_TRACE(rate);
        reset_audio(audio);
        // One sample of 0.5 in silence: the period that holds it reads 0.5.
        std::vector<float> click = readings(audio, dpm_iec_period, true, rate, 0.1,
                                            [](long frame) { return frame == 100 ? -0.5f : 0.0f; });
        EXPECT_EQ(click[100 / PERIOD], 0.5f) << "instant rise";
        EXPECT_EQ(click[100 / PERIOD - 1], 0.0f);
        record("dpm one sample's reading / sample", "1 (instant)", r,
               click[100 / PERIOD] / 0.5, "  ");

        reset_audio(audio);
        readings(audio, dpm_iec_period, true, rate, 0.2, tone(rate, 1000, 1.0));
        std::vector<float> fall =
            readings(audio, dpm_iec_period, true, rate, 3.0, [](long) { return 0.0f; });
        size_t k = 0;
        while (db(fall[k]) > -20)
            k++;
        double fall_s = (k + 1) * PERIOD / rate;
        record("dpm fall of 20 dB", "1.7 s (+-10 %)", r, fall_s, " s");
        EXPECT_NEAR(fall_s, 1.7, 0.17);
    }
}

// The face's marks 1 to 7 stand 4 dB apart with 4 at the reference: in the
// committed artwork each mark's tick is white where the needle points for
// its level, and the face is dark 1 dB to either side of it.
TEST(PpmFace, MarksStandFourDbApartWithFourAtTheReference)
{
    SDL_Surface *face = IMG_Load((harness::source_dir() + "/graphics/ppm-frame-small.png").c_str());
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(face->format->BytesPerPixel, 4);
    auto brightness = [&](double db_level, double radius) {
        float angle = ppm_angle((float)std::pow(10.0, db_level / 20));
        double x = PPM_PIVOT_X + 1.0 + radius * std::sin(angle);
        double y = PPM_PIVOT_Y + 0.5 - radius * std::cos(angle);
        Uint32 p = ((Uint32 *)((Uint8 *)face->pixels + (int)y * face->pitch))[(int)x];
        Uint8 r, g, b;
        SDL_GetRGB(p, face->format, &r, &g, &b);
        return (r + g + b) / 3;
    };
    EXPECT_EQ(ppm_angle(1.0f), 0.0f) << "mark 4 upright at the reference";
    for (int mark = 1; mark <= 7; mark++) {
        double level = (mark - 4) * 4.0;
        SCOPED_TRACE("mark " + std::to_string(mark));
        EXPECT_GT(brightness(level, 73), 200);
        EXPECT_LT(brightness(level - 1, 73), 80);
        EXPECT_LT(brightness(level + 1, 73), 80);
    }
    SDL_FreeSurface(face);
}

// --------------------------------------------------------- the same frame

TEST_F(Ballistics, ARateChangeTakesEffectInTheNextPeriod)
{
    // 24 dB of fall take 2.8 s at any rate: after a change the same number
    // of periods covers a different time, and the reading follows the time.
    for (double rate : {48000.0, 96000.0, 44100.0}) {
        reset_audio(audio);
        readings(audio, ppm_iec_period, true, rate, 0.5, tone(rate, 5000, 1.0));
        std::vector<float> fall =
            readings(audio, ppm_iec_period, true, rate, 1.0, [](long) { return 0.0f; });
        EXPECT_NEAR(db(fall.back() / fall.front()), -PPM_IEC_FALL_DB_PER_S, 0.05) << rate;
    }
}

TEST_F(Ballistics, NonFiniteSamplesRestartFromRest)
{
    const float bad_values[] = {std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN()};
    struct Kind {
        const char *name;
        PeriodFn period;
        bool take;
        float steady;  // the reading of the steady tone below
    } const kinds[] = {{"vu", vu_iec_period, false, 0.5f * (float)M_SQRT1_2},
                       {"ppm", ppm_iec_period, true, 0.5f},
                       {"dpm", dpm_iec_period, true, 0.5f}};
    for (const Kind &k : kinds)
        for (float bad : bad_values) {
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(bad));
            reset_audio(audio);
            auto signal = tone(48000, 750, 0.5);
            long frame = 0;
            readings(audio, k.period, k.take, 48000, 1.0, signal, &frame);
            readings(audio, k.period, k.take, 48000, PERIOD / 48000.0,
                     [&](long f) { return f == frame + 3 ? bad : signal(f); }, &frame);
            std::vector<float> after =
                readings(audio, k.period, k.take, 48000, 1.5, signal, &frame);
            EXPECT_TRUE(std::isfinite(after.back()));
            EXPECT_NEAR(after.back(), k.steady, 0.01f * k.steady) << "back at the tone's reading";
        }
}

TEST_F(Ballistics, SilenceComesToRestAndReadsZero)
{
    // A state that decays for ever would keep the feed printing -300 dB.
    for (PeriodFn period : {vu_iec_period, ppm_iec_period, dpm_iec_period}) {
        reset_audio(audio);
        bool take = period != vu_iec_period;
        readings(audio, period, take, 48000, 0.5, tone(48000, 1000, 1.0));
        std::vector<float> quiet =
            readings(audio, period, take, 48000, 40.0, [](long) { return 0.0f; });
        EXPECT_EQ(quiet.back(), 0.0f);
    }
}

TEST_F(Ballistics, EveryPeriodPassesTheSamplesThroughBitForBit)
{
    const float odd[] = {-0.0f, std::numeric_limits<float>::quiet_NaN(), 1e-40f, -1.5f, 0.25f, 3e38f};
    for (PeriodFn period : {vu_iec_period, ppm_iec_period, dpm_iec_period}) {
        float out[6] = {};
        const float *in_ptr[1] = {odd};
        float *out_ptr[1] = {out};
        period(audio, in_ptr, out_ptr, 1, 6);
        EXPECT_EQ(memcmp(odd, out, sizeof odd), 0);
    }
}

// ------------------------------------------------------------------ live

using harness::face_width;

class LiveIec : public harness::LiveFixture {
protected:
    // The program as "iec" with --ballistics iec, tapping both of gen's outputs.
    void start(const std::string &kind, std::vector<std::string> options, harness::Signal signal)
    {
        options.insert(options.begin(), {"--ballistics", "iec"});
        start_tapping("iec", kind, options, std::move(signal), 2);
    }
};

// 750 Hz: 64 frames a cycle at 48 kHz, whose samples reach the peak.
harness::Signal sine_on_first(float amplitude)
{
    return [amplitude](int port, uint64_t frame) {
        return port ? 0.0f : amplitude * (float)std::sin(2 * M_PI * (double)(frame % 64) / 64);
    };
}

// A -18 dBFS sine at -r -18 stands the needle upright: 0 VU; the silent
// second meter rests on its stop.
TEST_F(LiveIec, VuUprightForTheReferenceSine)
{
    start("vu", {"-r", "-18"}, sine_on_first((float)std::pow(10.0, -18.0 / 20)));
    const uint32_t needle = 0x707070;
    int w = face_width("vu-frame-small.png");
    expect_pixels({{108, 72, needle}, {108, 110, needle}, {108, 149, needle},
                   {w + 39, 100, needle}, {w + 94, 155, needle}},
                  "iec-vu");
}

// -r -20 makes a sine of peak 0.1 the reference: upright.
TEST_F(LiveIec, PpmUprightForTheReferenceSine)
{
    start("ppm", {"-r", "-20"}, sine_on_first(0.1f));
    const uint32_t needle = 0xd0d0d0;
    int w = face_width("ppm-frame-small.png");
    expect_pixels({{89, 56, needle}, {89, 90, needle}, {89, 122, needle},
                   {w + 32, 81, needle}, {w + 78, 127, needle}},
                  "iec-ppm");
}

// A sine of peak 0.1 (-20 dBFS) fills exactly 100 rows, hold marker above.
TEST_F(LiveIec, DpmBarOfMinusTwentyDb)
{
    start("dpm", {}, sine_on_first(0.1f));
    constexpr uint32_t red = 0xf00014, marker = 0xdcdc14, black = 0x000000;
    int w = face_width("iec268-scale.png");
    expect_pixels({{11, 204, red}, {11, 105, red}, {15, 105, red}, {11, 104, marker},
                   {11, 103, black}, {w + 11, 204, marker}, {w + 11, 203, black}},
                  "iec-dpm");
}

}  // namespace
