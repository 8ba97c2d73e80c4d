// SPDX-License-Identifier: GPL-2.0-or-later
// Standard ballistics (--ballistics iec): the integrators that move a
// reading as IEC 60268-17 (vu), 60268-10 Type IIa (ppm) and 60268-18 (dpm)
// ask, one sample at a time, with coefficients derived from the server's
// sample rate. The audio thread runs them in its period work (signal.cpp);
// everything here is arithmetic on the caller's state, with no shared cell.
#pragma once

#include <jack/jack.h>

// VU: the rectified signal through a slightly under-damped second-order
// low-pass. The damping gives an overshoot of 1.25 % on a step; the natural
// frequency makes a 300 ms burst reach 99 % of the steady reading.
constexpr double VU_IEC_DAMPING = 0.8127;
constexpr double VU_IEC_OMEGA = 13.44;  // rad/s
// A sine's RMS over its rectified average: a sine reads its RMS, so that the
// reference sine of the classic VU stands this needle upright too.
constexpr double VU_IEC_FORM_FACTOR = 1.1107207345395915;  // pi / (2 sqrt 2)

// PPM: two quasi-peak detectors on the rectified signal, a fast one and a
// slow one at a quarter of its weight, both falling by a constant number of
// dB per second. One detector alone cannot meet both the short and the long
// bursts' figures; the pair meets all four within 0.3 dB.
constexpr double PPM_IEC_FAST_ATTACK = 1.6e-3;  // s
constexpr double PPM_IEC_SLOW_ATTACK = 14e-3;   // s
constexpr double PPM_IEC_SLOW_WEIGHT = 0.25;
constexpr double PPM_IEC_FALL_DB_PER_S = 24.0 / 2.8;
// The detectors' steady sum for a sine of peak 1 falls short of 1 + weight
// by the droop between peaks; this makes a steady sine read its peak, as
// the classic PPM does.
constexpr double PPM_IEC_CALIBRATION = 1.0 / (1.25 * 0.96967);

// DPM: the peak at once, then a fall of 20 dB in 1.7 s.
constexpr double DPM_IEC_FALL_DB_PER_S = 20.0 / 1.7;

// Per-sample coefficients for one sample rate.
struct IecCoefficients {
    double rate;
    double vu_spring, vu_damping;   // (w T)^2 and 2 zeta w T
    double ppm_fast, ppm_slow;      // attack steps toward the rectified sample
    double ppm_fall, dpm_fall;      // factors per sample
};
IecCoefficients iec_coefficients(double rate);

// One port's integrator state; all zero is rest.
struct VuIecState {
    double value, velocity;  // velocity per sample
};
struct PpmIecState {
    double fast, slow;
};
struct DpmIecState {
    double value;
};

// Each moves its state on by the n samples x and returns the reading in
// linear sample units: the VU its value after the period (as an RMS), the
// PPM and the DPM their highest value within it. A state that left the
// finite numbers (a sample that was not) starts again from rest, and the
// reading of that period is not finite; a NaN sample counts as silence in
// the peak detectors.
float vu_iec_run(VuIecState &state, const float *x, jack_nframes_t n, const IecCoefficients &c);
float ppm_iec_run(PpmIecState &state, const float *x, jack_nframes_t n, const IecCoefficients &c);
float dpm_iec_run(DpmIecState &state, const float *x, jack_nframes_t n, const IecCoefficients &c);
