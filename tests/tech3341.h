// SPDX-License-Identifier: GPL-2.0-or-later
// The EBU's test signals for loudness meters (Tech 3341) and for the
// loudness range (Tech 3342), made here from their descriptions, as data
// and a generator, so that the unit tests and the live tests play exactly
// the same signals. Only the standard library.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace tech3341 {

// One stretch of a test signal: a 1 kHz sine whose peak is `dbfs` (-inf:
// silence) for `seconds`.
struct Stretch {
    double dbfs, seconds;
};

// A generated signal: one row per channel.
using Signal = std::vector<std::vector<float>>;

// The stretches one after the other on `channels` channels, channel c at
// gain_db[c] (0 where not given). The sine's phase runs on through the
// stretches, as a generator's would; each stretch ends at the sample
// nearest its end time.
inline Signal tone_sequence(int rate, const std::vector<Stretch> &stretches, int channels = 2,
                            std::vector<double> gain_db = {})
{
    std::vector<size_t> ends;
    double t = 0.0;
    for (const Stretch &s : stretches) {
        t += s.seconds;
        ends.push_back((size_t)std::llround(t * rate));
    }
    std::vector<float> mono(ends.empty() ? 0 : ends.back());
    size_t k = 0;
    for (size_t j = 0; j < mono.size(); j++) {
        while (j >= ends[k])
            k++;
        double a = std::pow(10.0, stretches[k].dbfs / 20.0);
        mono[j] = (float)(a * std::sin(2.0 * M_PI * 1000.0 * (double)j / rate));
    }
    gain_db.resize(channels, 0.0);
    Signal signal(channels, mono);
    for (int c = 0; c < channels; c++) {
        float g = (float)std::pow(10.0, gain_db[c] / 20.0);
        for (float &x : signal[c])
            x *= g;
    }
    return signal;
}

// Cases 1 to 6: the integrated loudness of steady tones and sequences,
// +-0.1 LU; where `steady`, M and S read it at the end too.
struct LevelCase {
    const char *name;
    std::vector<Stretch> stretches;
    const char *layout;
    std::vector<double> gain_db;  // per channel
    double integrated;
    bool steady;
};
inline std::vector<LevelCase> level_cases()
{
    return {
        {"1", {{-23, 20}}, "2.0", {}, -23.0, true},
        {"2", {{-33, 20}}, "2.0", {}, -33.0, true},
        {"3", {{-36, 10}, {-23, 60}, {-36, 10}}, "2.0", {}, -23.0, false},
        {"4", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, "2.0", {}, -23.0, false},
        {"5", {{-26, 20}, {-20, 20.1}, {-26, 20}}, "2.0", {}, -23.0, false},
        // L R C Ls Rs at -28, -28, -24, -30, -30 dBFS.
        {"6", {{0, 20}}, "5.0", {-28, -28, -24, -30, -30}, -23.0, true},
    };
}

// Case 9: S held at -23 +-0.1 from 3 s on: 1.34 s at -20, 1.66 s at -30,
// again and again.
inline std::vector<Stretch> case_9()
{
    std::vector<Stretch> s;
    for (int k = 0; k < 7; k++) {
        s.push_back({-20, 1.34});
        s.push_back({-30, 1.66});
    }
    return s;
}

// Case 12: M held at -23 +-0.1 from 0.4 s on: 0.18 s at -20, 0.22 s at
// -30, again and again.
inline std::vector<Stretch> case_12()
{
    std::vector<Stretch> s;
    for (int k = 0; k < 50; k++) {
        s.push_back({-20, 0.18});
        s.push_back({-30, 0.22});
    }
    return s;
}

// Case 10: 3 s bursts at -23 after silences of many lengths: max S -23
// +-0.1.
inline std::vector<Stretch> case_10()
{
    std::vector<Stretch> s;
    for (int k = 0; k < 10; k++) {
        s.push_back({-HUGE_VAL, 0.5 + 0.2371 * k});
        s.push_back({-23, 3.0});
    }
    s.push_back({-HUGE_VAL, 1});
    return s;
}

// Case 11: 3 s bursts at -38, -37 ... -19 dBFS, each alone in the S window
// from its start to 3 s after its end: the highest S there reads its level
// +-0.1. Silence (even entries), then the burst (odd entries).
inline std::vector<Stretch> case_11()
{
    std::vector<Stretch> s;
    for (int level = -38; level <= -19; level++) {
        s.push_back({-HUGE_VAL, 3.0 + 0.0173 * (level + 38)});
        s.push_back({(double)level, 3.0});
    }
    return s;
}

// Case 13: 400 ms bursts at -23 whose starts lie anywhere against a 10 ms
// grid, 0.6 s and more apart: each burst's highest M reads -23 +-0.1.
// Silence (even entries), then the burst (odd entries).
inline std::vector<Stretch> case_13()
{
    std::vector<Stretch> s;
    for (int k = 0; k < 12; k++) {
        s.push_back({-HUGE_VAL, 0.6 + 0.0137 * k});
        s.push_back({-23, 0.4});
    }
    return s;
}

// Case 14: one 400 ms burst at -23 after `silence` seconds (choose it to
// lie half a period and half a 10 ms partial after a boundary of both,
// where a meter that takes M once per period misses by 0.11 LU at 1024
// frames): max M -23 +-0.1.
inline std::vector<Stretch> case_14(double silence)
{
    return {{-HUGE_VAL, silence}, {-23, 0.4}, {-HUGE_VAL, 1.0}};
}

// Cases 15 to 23: true peaks known from the signal's formula, +0.2/-0.4 dB.
// 15 to 19 as the EBU gives them (sines at fs/4, fs/6, fs/8 whose samples
// miss the crest); 20 to 23 made likewise: a 12 kHz sine at phases all
// round, one full-scale sample, tones across the band, and a sine at fs/4
// on a DC offset.
struct PeakCase {
    const char *name;
    double frequency;  // cycles per sample below 1, else Hz; 0: one full-scale sample
    double phase_degrees;
    double crest_db;   // the sine's crest
    double offset;     // a DC offset, linear
};
inline std::vector<PeakCase> peak_cases()
{
    std::vector<PeakCase> cases = {
        {"15", 0.25, 0.0, -6.0, 0.0},   {"16", 0.25, 45.0, -6.0, 0.0}, {"17", 1.0 / 6, 60.0, -6.0, 0.0},
        {"18", 0.125, 67.5, -6.0, 0.0}, {"19", 0.25, 45.0, 3.01, 0.0}, {"21", 0.0, 0.0, 0.0, 0.0},
        {"23", 0.25, 45.0, -6.0, 0.25},
    };
    // 12 kHz rather than fs/4: at 96 kHz, oversampled twice, a crest at fs/4
    // may lie a quarter sample from the nearest value, 0.7 dB down.
    for (double phase = 0.0; phase < 90.0; phase += 7.5)
        cases.push_back({"20", 12000.0, phase, -1.0, 0.0});
    for (double hz : {997.0, 3111.0, 7013.0, 10007.0, 15013.0, 18000.0})
        cases.push_back({"22", hz, 37.0, -0.5, 0.0});
    return cases;
}

// The expected true peak, dBTP.
inline double peak_expected(const PeakCase &c)
{
    return c.frequency == 0.0 ? 0.0 : 20.0 * std::log10(std::pow(10.0, c.crest_db / 20.0) + c.offset);
}

// One second of the case on one channel. The sine fades in over 20 ms: a
// signal that starts with a jump has a true peak above its crest.
inline std::vector<float> peak_signal(const PeakCase &c, int rate)
{
    size_t n = (size_t)rate, fade = (size_t)rate / 50;
    std::vector<float> x(n, 0.0f);
    if (c.frequency == 0.0) {
        x[n / 2] = 1.0f;
        return x;
    }
    double crest = std::pow(10.0, c.crest_db / 20.0);
    double cycles = c.frequency >= 1.0 ? c.frequency / rate : c.frequency;
    for (size_t j = 0; j < n; j++) {
        double v = c.offset + crest * std::sin(2.0 * M_PI * cycles * (double)j + c.phase_degrees * M_PI / 180.0);
        if (j < fade)
            v *= 0.5 - 0.5 * std::cos(M_PI * (double)j / (double)fade);
        x[j] = (float)v;
    }
    return x;
}

// Tech 3342 cases 1 to 4: the loudness range, +-1 LU.
struct RangeCase {
    const char *name;
    std::vector<Stretch> stretches;
    double range;
};
inline std::vector<RangeCase> range_cases()
{
    return {
        {"1", {{-20, 20}, {-30, 20}}, 10.0},
        {"2", {{-20, 20}, {-15, 20}}, 5.0},
        {"3", {{-40, 20}, {-20, 20}}, 20.0},
        {"4", {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 15.0},
    };
}

}  // namespace tech3341
