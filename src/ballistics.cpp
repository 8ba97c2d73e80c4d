// SPDX-License-Identifier: GPL-2.0-or-later
// The standard ballistics' integrators and their coefficients; see
// ballistics.h. Called from the audio thread's period work, and by the tests
// on plain arrays. The state is in doubles: at 96 kHz the steps are a few
// parts in ten thousand, and a float would carry a bias of that order.
#include "ballistics.h"

#include <cmath>

// A state this small is rest; it would otherwise decay for minutes through
// numbers far below anything a meter shows (-240 dBFS).
constexpr double REST = 1e-12;

IecCoefficients iec_coefficients(double rate)
{
    IecCoefficients c;
    c.rate = rate;
    double t = 1.0 / rate;
    double w = VU_IEC_OMEGA * t;
    c.vu_spring = w * w;
    c.vu_damping = 2.0 * VU_IEC_DAMPING * w;
    c.ppm_fast = 1.0 - std::exp(-t / PPM_IEC_FAST_ATTACK);
    c.ppm_slow = 1.0 - std::exp(-t / PPM_IEC_SLOW_ATTACK);
    c.ppm_fall = std::pow(10.0, -PPM_IEC_FALL_DB_PER_S * t / 20.0);
    c.dpm_fall = std::pow(10.0, -DPM_IEC_FALL_DB_PER_S * t / 20.0);
    return c;
}

float vu_iec_run(VuIecState &state, const float *x, jack_nframes_t n, const IecCoefficients &c)
{
    double y = state.value, v = state.velocity;
    const double spring = c.vu_spring, damping = c.vu_damping;
    // Semi-implicit Euler: the velocity first, then the value with it.
    for (jack_nframes_t j = 0; j < n; j++) {
        v += spring * (std::fabs((double)x[j]) - y) - damping * v;
        y += v;
    }
    if (!std::isfinite(y) || !std::isfinite(v)) {
        state = {0.0, 0.0};
        return (float)y;
    }
    if (std::fabs(y) < REST && std::fabs(v) < REST)
        y = v = 0.0;
    state = {y, v};
    // The undershoot after a fall dips below zero: the needle rests on its stop.
    return y > 0.0 ? (float)(y * VU_IEC_FORM_FACTOR) : 0.0f;
}

float ppm_iec_run(PpmIecState &state, const float *x, jack_nframes_t n, const IecCoefficients &c)
{
    double fast = state.fast, slow = state.slow, highest = 0.0;
    const double a_fast = c.ppm_fast, a_slow = c.ppm_slow, fall = c.ppm_fall;
    for (jack_nframes_t j = 0; j < n; j++) {
        double a = std::fabs((double)x[j]);
        fast *= fall;
        slow *= fall;
        // Comparisons with a NaN are false: such a sample charges nothing.
        if (a > fast)
            fast += a_fast * (a - fast);
        if (a > slow)
            slow += a_slow * (a - slow);
        double sum = fast + PPM_IEC_SLOW_WEIGHT * slow;
        highest = sum > highest ? sum : highest;
    }
    if (!std::isfinite(fast) || !std::isfinite(slow)) {
        state = {0.0, 0.0};
        return HUGE_VALF;
    }
    state = {fast < REST ? 0.0 : fast, slow < REST ? 0.0 : slow};
    return (float)(highest * PPM_IEC_CALIBRATION);
}

float dpm_iec_run(DpmIecState &state, const float *x, jack_nframes_t n, const IecCoefficients &c)
{
    double z = state.value, highest = 0.0;
    const double fall = c.dpm_fall;
    for (jack_nframes_t j = 0; j < n; j++) {
        double a = std::fabs((double)x[j]);
        z *= fall;
        if (a > z)
            z = a;
        highest = z > highest ? z : highest;
    }
    if (!std::isfinite(z)) {
        state.value = 0.0;
        return HUGE_VALF;
    }
    state.value = z < REST ? 0.0 : z;
    return (float)highest;
}
