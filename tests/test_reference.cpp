// SPDX-License-Identifier: GPL-2.0-or-later
// What -r means, for every kind and both ballistics: a sine whose level
// (AES17: its peak, in dBFS) is the -r value reads the meter's reference,
// 0 VU, PPM 4 or the dpm's 0 with its number 0.0; and the feed reads the
// sine's level in dBFS whatever -r says. The option goes through the
// command line's parser, the sine through the audio thread's period work
// in periods of 256 frames at 48 kHz, and the passes come at the kind's
// pace over offscreen faces.
#include "audio.h"
#include "dpm_kind.h"
#include "feed.h"
#include "jf_kind.h"
#include "kind.h"
#include "needles.h"
#include "offscreen.h"
#include "ppm.h"
#include "scope_kind.h"
#include "settings.h"
#include "vu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const KindRow *const rows[] = {&vu_row, &ppm_row, &dpm_row, &jf_row, &sco_row};
constexpr double RATE = 48000;
constexpr jack_nframes_t PERIOD = 256;

// What one run of a kind leaves: its state after the last pass, and the
// level that the feed's line of that pass gives its first meter.
struct Outcome {
    std::unique_ptr<void, void (*)(void *)> state{nullptr, [](void *) {}};
    double feed_level = NAN;
};

struct Metered {
    const KindRow *row = nullptr;
    Settings settings;
    std::unique_ptr<Audio> audio = std::make_unique<Audio>();
    Panel panel;
    Readings readings = {};

    ~Metered()
    {
        for (SDL_Surface *s : {panel.screen, panel.face, panel.work})
            if (s)
                SDL_FreeSurface(s);
    }
};

// `seconds` of a 750 Hz sine (64 frames a cycle, whose samples reach its
// peak) of peak 10^(level / 20) on every port of `word`, with the command
// line's "-r reference --ballistics ballistics".
Outcome play(Metered &run, const char *word, const char *ballistics, const char *reference,
             double level, double seconds)
{
    const char *words[std::size(rows) + 1] = {};
    for (size_t k = 0; k < std::size(rows); k++)
        words[k] = rows[k]->word;
    std::vector<std::string> args = {"tellvane", "-t", word, "--ballistics", ballistics,
                                     "-r", reference, "a:out", "b:out"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    CommandLine line = parse_command_line((int)argv.size(), argv.data(), words);
    EXPECT_EQ(line.action, COMMAND_RUN) << line.error;
    run.settings = line.settings;
    Settings &s = run.settings;
    run.row = rows[s.kind_index];
    s.ports = s.port_args;
    s.num_ports = (int)s.ports.size();
    s.ports_per_meter = run.row->ports_per_meter;
    s.num_meters = s.num_ports / s.ports_per_meter;

    Audio &audio = *run.audio;
    reset_audio(audio);
    audio.num_ports = s.num_ports;
    audio.over_level = s.over_level;
    audio.cells.sample_rate.store((uint32_t)RATE);
    PeriodFn period = s.ballistics == BALLISTICS_IEC ? run.row->period_iec : run.row->period;

    const FaceLimit &limit = run.row->faces.limit;
    Panel &panel = run.panel;
    panel.screen = make_surface(2 * limit.min_w, limit.min_h, 0x203040);
    panel.face = make_surface(limit.min_w, limit.min_h, 0xe0d0c0);
    panel.work = make_surface(limit.min_w, limit.min_h, 0x102030);
    for (int m = 0; m < s.num_meters; m++)
        panel.face_rect[m] = {(Sint16)(m * limit.min_w), 0, (Uint16)limit.min_w,
                              (Uint16)limit.min_h};
    panel.meters = s.num_meters;
    panel.changed.window = {0, 0, (Uint16)panel.screen->w, (Uint16)panel.screen->h};

    Outcome outcome;
    outcome.state = {run.row->make(), run.row->destroy};
    KindContext context{s, audio.cells, &panel, run.readings};
    run.row->start(outcome.state.get(), context);

    const float amplitude = (float)std::pow(10.0, level / 20);
    std::vector<float> in[2] = {std::vector<float>(PERIOD), std::vector<float>(PERIOD)};
    std::vector<float> out[2] = {std::vector<float>(PERIOD), std::vector<float>(PERIOD)};
    const float *in_ptr[2] = {in[0].data(), in[1].data()};
    float *out_ptr[2] = {out[0].data(), out[1].data()};
    const long frames = std::lround(seconds * RATE);
    const long pass_frames = std::lround(run.row->pause_ms * RATE / 1000);
    long frame = 0, next_pass = pass_frames;
    while (frame < frames) {
        for (jack_nframes_t j = 0; j < PERIOD; j++)
            in[0][j] = in[1][j] = amplitude * (float)std::sin(2 * M_PI * ((frame + j) % 64) / 64);
        period(audio, in_ptr, out_ptr, s.num_ports, PERIOD);
        frame += PERIOD;
        audio.cells.period_end_frame.store((uint32_t)frame);
        audio.cells.periods_seen.store(1);
        if (frame < next_pass)
            continue;
        next_pass += pass_frames;
        run.row->draw_pass(outcome.state.get(), context);
        forget_changed(panel.changed);
    }
    Feed feed;
    feed.kind_word = run.row->word;
    feed.fields = run.row->feed;
    std::string text = feed_text(feed, s, run.readings, audio.cells, 0.0);
    size_t at = text.find("\"level\": ");
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos && text.compare(at + 9, 4, "null") != 0)
        outcome.feed_level = atof(text.c_str() + at + 9);
    return outcome;
}

struct ReferenceCase {
    const char *reference;
    double level;
};
const ReferenceCase references[] = {{"0", 0.0}, {"-18", -18.0}, {"-20", -20.0}};
const char *const ballistics_words[] = {"classic", "iec"};

double db(double ratio) { return 20 * std::log10(ratio); }

// The classic VU settles to 0.01 dB of its value in 3 s, the IEC one in
// well under a second.
constexpr double SETTLE_SECONDS = 4.0;

TEST(Reference, ASineAtTheReferenceLevelReadsZeroVu)
{
    for (const char *b : ballistics_words)
        for (const ReferenceCase &r : references) {
            SCOPED_TRACE(std::string(b) + " -r " + r.reference);
            Metered run;
            Outcome o = play(run, "vu", b, r.reference, r.level, SETTLE_SECONDS);
            const NeedleState &state = *static_cast<const NeedleState *>(o.state.get());
            // 0 VU stands the needle upright; 0.1 dB is 0.009 rad of it.
            EXPECT_NEAR(db(state.value[0] / VU_REFERENCE), 0.0, 0.1);
            EXPECT_NEAR(vu_angle(state.value[0]), 0.0f, 0.01f);
            EXPECT_NEAR(o.feed_level, r.level, 0.1);
        }
}

TEST(Reference, ASineAtTheReferenceLevelReadsPpmFour)
{
    for (const char *b : ballistics_words)
        for (const ReferenceCase &r : references) {
            SCOPED_TRACE(std::string(b) + " -r " + r.reference);
            Metered run;
            Outcome o = play(run, "ppm", b, r.reference, r.level, SETTLE_SECONDS);
            const NeedleState &state = *static_cast<const NeedleState *>(o.state.get());
            // Mark 4 is the needle upright, at the smoothed value 1.
            EXPECT_NEAR(db(state.value[0]), 0.0, 0.1);
            EXPECT_NEAR(ppm_angle(state.value[0]), 0.0f, 0.006f);
            EXPECT_NEAR(o.feed_level, r.level, 0.1);
        }
}

TEST(Reference, ASineAtTheReferenceLevelReadsDpmZeroAndItsNumberZero)
{
    for (const char *b : ballistics_words)
        for (const ReferenceCase &r : references) {
            SCOPED_TRACE(std::string(b) + " -r " + r.reference);
            Metered run;
            Outcome o = play(run, "dpm", b, r.reference, r.level, SETTLE_SECONDS);
            const DpmState &state = *static_cast<const DpmState *>(o.state.get());
            // The bar's top row is 0 dB; the row below it begins 0.2 dB
            // lower, which a rounding of the gain may just reach.
            EXPECT_GE(state.height[0], DPM_BAR_H - 1);
            EXPECT_STREQ(state.indicators.number_shown[0], "0.0");
            EXPECT_NEAR(o.feed_level, r.level, 0.1);
            EXPECT_NEAR(db(state.hold_level[0]), r.level, 0.1) << "the hold in dBFS";
        }
}

// Where the number's scale is the bar's: 6 dB under the reference reads
// -6.0, in dBFS only at -r 0.
TEST(Reference, TheDpmNumberReadsOnTheBarsScale)
{
    struct Case {
        const char *reference;
        double level;
        const char *number;
    } cases[] = {{"0", -6.0, "-6.0"}, {"-18", -24.0, "-6.0"}, {"-20", -14.0, "+6.0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("-r ") + c.reference);
        Metered run;
        Outcome o = play(run, "dpm", "classic", c.reference, c.level, 1.0);
        const DpmState &state = *static_cast<const DpmState *>(o.state.get());
        EXPECT_STREQ(state.indicators.number_shown[0], c.number);
        EXPECT_NEAR(o.feed_level, c.level, 0.1);
    }
}

TEST(Reference, TheFeedReadsTheSinesDbfsForEveryKind)
{
    for (const KindRow *row : rows)
        for (const char *b : ballistics_words)
            for (const ReferenceCase &r : references) {
                SCOPED_TRACE(std::string(row->word) + " " + b + " -r " + r.reference);
                // A sine 6 dB under the reference, so that no level sits at
                // the top of its scale.
                Metered run;
                Outcome o = play(run, row->word, b, r.reference, r.level - 6, SETTLE_SECONDS);
                EXPECT_NEAR(o.feed_level, r.level - 6, 0.1);
            }
}

}  // namespace
