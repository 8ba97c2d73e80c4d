// SPDX-License-Identifier: GPL-2.0-or-later
// Loudness: the K-weighting, the true-peak oversampler, the partials and
// their ring, and each programme's measurement; see loudness.h.
#include "loudness.h"

#include <cmath>

bool parse_layout(const char *, Layout &layout, std::string &error)
{
    layout = Layout{};
    error = "not built yet";
    return false;
}

double role_weight(ChannelRole role)
{
    return role == ROLE_LFE ? 0.0 : 1.0;
}

void design_loudness_filters(LoudnessFilters &filters, double sample_rate)
{
    filters = LoudnessFilters{};
    filters.sample_rate = sample_rate;
    filters.partial_frames = (uint32_t)std::lround(sample_rate / 100.0);
    filters.phases = 1;
}

void reset_loudness_input(LoudnessInput &input, const LoudnessFilters &filters, int num_ports)
{
    input = LoudnessInput{};
    input.filters = filters;
    input.num_ports = num_ports;
}

void reset_partial_ring(PartialRing &ring)
{
    ring.write_count.store(0, std::memory_order_relaxed);
    ring.read_count.store(0, std::memory_order_relaxed);
    ring.overruns.store(0, std::memory_order_relaxed);
}

void loudness_period(LoudnessInput &, PartialRing &, const float *const *, uint32_t) {}

bool take_partial(PartialRing &, LoudnessPartial &)
{
    return false;
}

void start_programme(ProgrammeMeter &meter, const Layout &layout, int first_port)
{
    meter.layout = layout;
    meter.first_port = first_port;
}

void add_partial(ProgrammeMeter &, const LoudnessPartial &) {}
void reset_integration(ProgrammeMeter &) {}
void set_integrating(ProgrammeMeter &meter, bool on)
{
    meter.integrating = on;
}

LoudnessReading take_loudness(ProgrammeMeter &meter)
{
    LoudnessReading r{};
    r.channels = meter.layout.width;
    r.integrating = meter.integrating;
    return r;
}
