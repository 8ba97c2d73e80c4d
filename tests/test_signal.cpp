// SPDX-License-Identifier: GPL-2.0-or-later
// Measurement on plain arrays: the work of one period for each callback,
// then the shared frame (pause, the first missing handle) against a real
// JACK server.
#include "harness.h"
#include "audio.h"
#include "ports.h"
#include "session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_value = std::numeric_limits<float>::infinity();

// Buffers for the ports of one period, up to MAX_METERS.
struct Period {
    std::vector<std::vector<float>> in, out;
    const float *in_ptr[MAX_METERS];
    float *out_ptr[MAX_METERS];
    Period(int ports, size_t n, float fill = 0.0f)
        : in(ports, std::vector<float>(n, fill)), out(ports, std::vector<float>(n, 7.0f))
    {
        // JACK's buffers are never null, even for a period of no frames.
        for (int i = 0; i < ports; i++) {
            in[i].reserve(1);
            out[i].reserve(1);
        }
        for (int i = 0; i < ports; i++) {
            in_ptr[i] = in[i].data();
            out_ptr[i] = out[i].data();
        }
    }
};

// An Audio at rest: every cell, ring and RMS window cleared.
std::unique_ptr<Audio> fresh_audio()
{
    auto audio = std::make_unique<Audio>();
    reset_audio(*audio);
    return audio;
}

bool same_bits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

TEST(Peak, RaisesToLargestAbsoluteSampleAndTakeLeavesZero)
{
    std::unique_ptr<Audio> owner = fresh_audio();
    Audio &audio = *owner;
    Period p(2, 4);
    p.in[0] = {0.1f, -0.9f, 0.5f, nan_value};
    p.in[1] = {0.0f, -0.0f, 0.0f, 0.0f};
    peak_period(audio, p.in_ptr, p.out_ptr, 2, 4);
    EXPECT_EQ(audio.cells.port_level[0].load(), 0.9f);
    EXPECT_EQ(take_level(audio.cells, 0), 0.9f);
    EXPECT_EQ(take_level(audio.cells, 0), 0.0f);
    EXPECT_EQ(take_level(audio.cells, 1), 0.0f);

    // Without a take the cell keeps the largest peak over many periods.
    for (float peak : {0.3f, 0.7f, 0.2f}) {
        p.in[0] = {peak, 0.0f, -peak / 2, 0.0f};
        peak_period(audio, p.in_ptr, p.out_ptr, 1, 4);
    }
    EXPECT_EQ(take_level(audio.cells, 0), 0.7f);

    p.in[0] = {0.1f, -inf_value, 0.0f, 0.0f};
    peak_period(audio, p.in_ptr, p.out_ptr, 1, 4);
    EXPECT_EQ(take_level(audio.cells, 0), inf_value);
}

TEST(Peak, FindsTheLargestWhereverItLiesInThePeriod)
{
    std::unique_ptr<Audio> owner = fresh_audio();
    Audio &audio = *owner;
    // Lengths around the loops' blocks, with the largest sample at every
    // place and NaNs and negative zeros around it.
    for (size_t n : {1, 2, 15, 16, 17, 31, 32, 33, 47, 64, 100, 255, 1024, 1031})
        for (size_t at = 0; at < n; at += n > 100 ? 7 : 1) {
            audio.cells.port_level[0].store(0.0f);
            Period p(1, n, 0.25f);
            for (size_t j = 0; j < n; j += 3)
                p.in[0][j] = j % 2 ? -0.0f : nan_value;
            p.in[0][at] = -0.75f;
            peak_period(audio, p.in_ptr, p.out_ptr, 1, (jack_nframes_t)n);
            ASSERT_EQ(audio.cells.port_level[0].load(), 0.75f) << n << " frames, largest at " << at;
        }
    // Nothing but NaNs and zeros: a peak of 0.
    Period p(1, 40, nan_value);
    p.in[0][39] = -0.0f;
    audio.cells.port_level[0].store(0.0f);
    peak_period(audio, p.in_ptr, p.out_ptr, 1, 40);
    EXPECT_TRUE(same_bits(audio.cells.port_level[0].load(), 0.0f));
}

TEST(PassThrough, EveryCallbackCopiesBitForBit)
{
    // Also on a thread set up as JACK's process thread is, where denormals
    // count as zero in arithmetic: the copy must still keep them.
    const float odd[] = {-0.0f, nan_value, inf_value, 1e-40f, -1.5f, 0.25f};
    for (bool audio_thread : {false, true})
        std::thread([&] {
            if (audio_thread)
                audio_thread_init(nullptr);
            for (auto period : {peak_period, rms_period, capture_period}) {
                std::unique_ptr<Audio> owner = fresh_audio();
                Audio &audio = *owner;
                Period p(3, 6);
                for (int i = 0; i < 3; i++)
                    p.in[i].assign(odd, odd + 6);
                period(audio, p.in_ptr, p.out_ptr, 3, 6);
                for (int i = 0; i < 3; i++)
                    for (int j = 0; j < 6; j++)
                        EXPECT_TRUE(same_bits(p.in[i][j], p.out[i][j]))
                            << i << "," << j << (audio_thread ? " on the audio thread" : "");
            }
        }).join();
}

TEST(AudioThread, FlushesDenormalsOnItsOwnThreadOnly)
{
#if defined(__SSE__) || defined(__x86_64__)
    // Volatile, so that the arithmetic happens at run time on each thread.
    volatile float denormal = 1e-40f, smallest_normal = std::numeric_limits<float>::min();
    volatile float two = 2.0f, half = 0.5f;
    auto results = [&] {
        return std::pair<float, float>(denormal * two, smallest_normal * half);
    };
    std::pair<float, float> flushed, before = results(), after;
    std::thread([&] {
        audio_thread_init(nullptr);
        flushed = results();
    }).join();
    after = results();
    EXPECT_EQ(flushed.first, 0.0f) << "a denormal operand counts as zero";
    EXPECT_EQ(flushed.second, 0.0f) << "a denormal result becomes zero";
    EXPECT_NE(before.first, 0.0f);
    EXPECT_NE(before.second, 0.0f);
    EXPECT_EQ(after, before) << "other threads keep gradual underflow";
#else
    GTEST_SKIP() << "flush-to-zero is set on x86 only";
#endif
}

TEST(Period, ZeroFramesChangeNothingButTheRmsLevel)
{
    std::unique_ptr<Audio> owner = fresh_audio();
    Audio &audio = *owner;
    Period p(1, 0);
    audio.cells.port_level[0].store(0.5f);
    peak_period(audio, p.in_ptr, p.out_ptr, 1, 0);
    EXPECT_EQ(audio.cells.port_level[0].load(), 0.5f);

    audio.cells.capture_pos = 100;
    capture_period(audio, p.in_ptr, p.out_ptr, 1, 0);
    EXPECT_EQ(audio.cells.capture_pos.load(), 100);

    for (float &square : audio.own.rms_window[0])
        square = 0.25f;
    audio.cells.port_level[0].store(0.0f);
    rms_period(audio, p.in_ptr, p.out_ptr, 1, 0);
    EXPECT_EQ(audio.cells.port_level[0].load(), 0.5f);
}

TEST(Capture, RingHoldsTheLastSamplesAtTheSharedPosition)
{
    std::unique_ptr<Audio> owner = fresh_audio();
    Audio &audio = *owner;
    audio.cells.capture_pos = 1000;
    Period p(2, 2 * CAPTURE_SIZE);
    for (int j = 0; j < 2 * CAPTURE_SIZE; j++) {
        p.in[0][j] = (float)j;
        p.in[1][j] = -(float)j;
    }
    capture_period(audio, p.in_ptr, p.out_ptr, 2, 2 * CAPTURE_SIZE);
    EXPECT_EQ(audio.cells.capture_pos.load(), 1000);
    // The newest sample lies just before the position, and so backwards.
    for (int back = 1; back <= CAPTURE_SIZE; back++) {
        int cell = (1000 - back + CAPTURE_SIZE) % CAPTURE_SIZE;
        EXPECT_EQ(audio.cells.capture_ring[0][cell].load(), (float)(2 * CAPTURE_SIZE - back));
        EXPECT_EQ(audio.cells.capture_ring[1][cell].load(), -(float)(2 * CAPTURE_SIZE - back));
    }

    Period q(1, 100, 0.5f);
    capture_period(audio, q.in_ptr, q.out_ptr, 1, 100);
    EXPECT_EQ(audio.cells.capture_pos.load(), (1000 + 100) % CAPTURE_SIZE);
    EXPECT_EQ(audio.cells.capture_ring[0][1023].load(), 0.5f);
    EXPECT_EQ(audio.cells.capture_ring[0][(1000 + 99) % CAPTURE_SIZE].load(), 0.5f);
}

TEST(Capture, EveryPeriodLengthFromEveryPositionLandsInTimeOrder)
{
    const int starts[] = {0, 1, 500, 1008, 1023};
    const size_t lengths[] = {1, 15, 16, 17, 64, 1000, 1023, 1024, 1025, 3000};
    for (int start : starts)
        for (size_t n : lengths) {
            std::unique_ptr<Audio> owner = fresh_audio();
            Audio &audio = *owner;
            for (auto &row : audio.cells.capture_ring)
                for (auto &cell : row)
                    cell.store(-1.0f);
            audio.cells.capture_pos = start;
            Period p(2, n);
            for (size_t j = 0; j < n; j++) {
                p.in[0][j] = (float)j;
                p.in[1][j] = (float)j + 0.5f;
            }
            capture_period(audio, p.in_ptr, p.out_ptr, 2, (jack_nframes_t)n);
            EXPECT_EQ((size_t)audio.cells.capture_pos.load(), (start + n) % CAPTURE_SIZE);
            // Sample j in cell (start + j) mod the size, the newest winning;
            // cells that the period does not reach keep what they held.
            std::vector<float> want(CAPTURE_SIZE, -1.0f);
            for (size_t j = 0; j < n; j++)
                want[(start + j) % CAPTURE_SIZE] = (float)j;
            for (int cell = 0; cell < CAPTURE_SIZE; cell++) {
                ASSERT_EQ(audio.cells.capture_ring[0][cell].load(), want[cell])
                    << n << " frames from " << start << ", cell " << cell;
                ASSERT_EQ(audio.cells.capture_ring[1][cell].load(),
                          want[cell] < 0 ? -1.0f : want[cell] + 0.5f)
                    << n << " frames from " << start << ", cell " << cell;
            }
        }
}

// Feeds `ports` ports periods of n frames with distinct samples and returns,
// per port, the samples fed so far, newest last.
std::vector<std::vector<float>> feed_rms(Audio &audio, int ports, size_t n, int periods)
{
    std::vector<std::vector<float>> history(ports);
    float next = 0.01f;
    for (int k = 0; k < periods; k++) {
        Period p(ports, n);
        for (int i = 0; i < ports; i++)
            for (size_t j = 0; j < n; j++) {
                p.in[i][j] = next;
                history[i].push_back(next);
                next = next + 0.001f > 0.9f ? 0.01f : next + 0.001f;
            }
        rms_period(audio, p.in_ptr, p.out_ptr, ports, (jack_nframes_t)n);
    }
    return history;
}

// The RMS of a port's last RMS_WINDOW samples, in double; the samples before
// the first period count as silence, as the cleared window holds.
float rms_of_last(const std::vector<float> &samples)
{
    double sum = 0;
    size_t from = samples.size() > RMS_WINDOW ? samples.size() - RMS_WINDOW : 0;
    for (size_t k = from; k < samples.size(); k++)
        sum += (double)samples[k] * samples[k];
    return (float)std::sqrt(sum / RMS_WINDOW);
}

// A sine of its own frequency and phase on every port, none of whose cycles
// divides the window: a row that kept another port's squares, or fewer than
// the window's worth of its own, would read differently.
float port_sine(int port, size_t frame, float amplitude)
{
    double cycles = (997.0 + 31.0 * port) / 48000.0 * (double)frame + 0.37 * port;
    return amplitude * (float)std::sin(2 * M_PI * cycles);
}

TEST(Rms, EveryPortReadsItsOwnLastWindowAtEveryPeriodAndPortCount)
{
    const float amplitudes[] = {1.0f, 0.1f};  // full scale and -20 dBFS
    const int port_counts[] = {1, 2, 3, 4, 32};
    const size_t period_lengths[] = {32, 64, 128, 256, 1024};
    for (float amplitude : amplitudes)
        for (int ports : port_counts)
            for (size_t n : period_lengths) {
                std::unique_ptr<Audio> owner = fresh_audio();
                Audio &audio = *owner;
                audio.own.rms_pos = 77;  // periods straddle the end of the rows
                std::vector<std::vector<float>> history(ports);
                size_t frame = 0;
                float worst = 0.0f;
                for (int k = 0; k < (int)(3 * RMS_WINDOW / n) + 2; k++, frame += n) {
                    Period p(ports, n);
                    for (int i = 0; i < ports; i++)
                        for (size_t j = 0; j < n; j++) {
                            p.in[i][j] = port_sine(i, frame + j, amplitude);
                            history[i].push_back(p.in[i][j]);
                        }
                    rms_period(audio, p.in_ptr, p.out_ptr, ports, (jack_nframes_t)n);
                    for (int i = 0; i < ports; i++) {
                        float want = rms_of_last(history[i]);
                        float level = audio.cells.port_level[i].load();
                        worst = std::max(worst, std::fabs(level - want) / want);
                    }
                }
                // The rounding of a float sum of 256 squares: a few units in the last place.
                EXPECT_LT(worst, 2e-6f) << amplitude << " amplitude, " << ports << " ports of "
                                        << n << " frames";
                EXPECT_EQ((size_t)audio.own.rms_pos, (77 + frame) % RMS_WINDOW);
            }
}

TEST(Rms, RowsHoldEachPortsSquaresInTimeOrderFromTheSharedPosition)
{
    struct Case {
        int ports;
        size_t frames;
        int periods;
        int start;
    } cases[] = {{2, 128, 9, 17}, {4, 64, 7, 17}, {3, 100, 5, 17}, {1, 1024, 1, 17},
                 {32, 32, 11, 17}, {1, 17, 40, 255}, {2, 1, 300, 0}, {1, 257, 3, 200},
                 {1, 255, 2, 1}, {2, 16, 20, 8}};
    for (const Case &c : cases) {
        std::unique_ptr<Audio> owner = fresh_audio();
        Audio &audio = *owner;
        audio.own.rms_pos = c.start;
        auto history = feed_rms(audio, c.ports, c.frames, c.periods);
        size_t end = (c.start + c.frames * c.periods) % RMS_WINDOW;
        EXPECT_EQ((size_t)audio.own.rms_pos, end);
        // The newest square lies just before the position, and so backwards.
        for (int i = 0; i < c.ports; i++)
            for (size_t back = 1; back <= RMS_WINDOW; back++) {
                float sample = history[i][history[i].size() - back];
                ASSERT_EQ(audio.own.rms_window[i][(end + RMS_WINDOW - back) % RMS_WINDOW],
                          sample * sample)
                    << c.ports << " ports of " << c.frames << " frames, port " << i;
            }
    }
}

TEST(Rms, PeriodsOfWholeWindowsFillEveryRowInTheSameOrder)
{
    std::unique_ptr<Audio> owner = fresh_audio();
    Audio &audio = *owner;
    audio.own.rms_pos = 17;
    auto history = feed_rms(audio, 3, 512, 2);
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < RMS_WINDOW; k++) {
            float sample = history[i][history[i].size() - RMS_WINDOW + k];
            EXPECT_EQ(audio.own.rms_window[i][(17 + k) % RMS_WINDOW], sample * sample);
        }
}

TEST(Rms, QuietAfterTenMinutesOfFullScaleReadsTheQuietLevel)
{
    // A sum carried from one period to the next would keep the rounding of
    // every loud square it ever added, which drowns a quiet window.
    std::unique_ptr<Audio> owner = fresh_audio();
    Audio &audio = *owner;
    const size_t n = 64, second = 48000;  // 997 whole cycles of port 0's sine
    std::vector<float> loud(second);
    for (size_t j = 0; j < second; j++)
        loud[j] = port_sine(0, j, 1.0f);
    Period p(1, n);
    size_t frame = 0;
    for (; frame < 600 * second; frame += n) {
        memcpy(p.in[0].data(), &loud[frame % second], n * sizeof(float));
        rms_period(audio, p.in_ptr, p.out_ptr, 1, n);
    }
    std::vector<float> history;
    for (int k = 0; k < 5; k++, frame += n) {
        for (size_t j = 0; j < n; j++) {
            p.in[0][j] = port_sine(0, frame + j, 1e-5f);  // -100 dBFS
            history.push_back(p.in[0][j]);
        }
        rms_period(audio, p.in_ptr, p.out_ptr, 1, n);
    }
    float want = rms_of_last(history);
    EXPECT_NEAR(audio.cells.port_level[0].load(), want, 2e-6f * want);
}

TEST(Rms, NonFiniteSampleHealsOnceItLeavesTheWindow)
{
    for (float bad : {nan_value, inf_value, -inf_value}) {
        std::unique_ptr<Audio> owner = fresh_audio();
        Audio &audio = *owner;
        Period p(1, 64, 0.5f);
        p.in[0][10] = bad;
        rms_period(audio, p.in_ptr, p.out_ptr, 1, 64);
        EXPECT_FALSE(std::isfinite(audio.cells.port_level[0].load())) << bad;
        Period steady(1, 64, 0.5f);
        for (int k = 0; k < 3; k++)
            rms_period(audio, steady.in_ptr, steady.out_ptr, 1, 64);
        EXPECT_FALSE(std::isfinite(audio.cells.port_level[0].load())) << "still in the window";
        rms_period(audio, steady.in_ptr, steady.out_ptr, 1, 64);
        EXPECT_NEAR(audio.cells.port_level[0].load(), 0.5f, 1e-6) << bad;
    }
}

// The frame the callbacks share, in a client of this process on a private
// server: a player feeds out_k into meter_k, and a sink listens to monitor_1.
class Frame : public ::testing::Test {
protected:
    harness::JackServer server;
    harness::Player *source = nullptr, *sink = nullptr;
    std::unique_ptr<Audio> owner = fresh_audio();
    Audio &audio = *owner;
    Session session;
    Splice splice;

    void SetUp() override
    {
        server = harness::start_jack(256);
        source = harness::start_player("src", 3, 0, [](int port, uint64_t frame) {
            return (float)(port + 1) * 0.1f + (float)(frame % 7) * 0.01f;
        });
        sink = harness::start_player("sink", 0, 1);
        session.client = harness::open_client("meters");
        ASSERT_NE(session.client, nullptr);
        audio.client = session.client;
        audio.num_ports = 3;
        audio.measure = capture_period;
        jack_set_process_callback(session.client, process_audio, &audio);
        record_routing(splice, session.client, {"src:out_1", "src:out_2", "src:out_3"}, {-1, -1, -1});
        jack_activate(session.client);
        for (int i = 0; i < 3; i++)
            attach_meter(splice, session, audio.cells, i);
        jack_connect(session.client, "meters:monitor_1", "sink:in_1");
    }
    void TearDown() override
    {
        // The client first: its process thread uses the Audio.
        if (session.client)
            jack_client_close(session.client);
        harness::stop_player(source);
        harness::stop_player(sink);
        harness::stop_jack(server);
    }
};

TEST_F(Frame, StopsAtTheFirstPortWithoutItsPair)
{
    ASSERT_TRUE(harness::wait_periods(sink, 8));
    EXPECT_NE(audio.cells.capture_ring[2][0].load(), 0.0f);
    jack_port_t *missing = audio.cells.monitor_port[1].exchange(nullptr);
    ASSERT_TRUE(harness::wait_periods(sink, 4));  // a period in flight may still see it
    for (auto &cell : audio.cells.capture_ring[2])
        cell.store(0.0f);
    audio.cells.capture_ring[0][5].store(0.0f);
    ASSERT_TRUE(harness::wait_periods(sink, 8));
    EXPECT_NE(audio.cells.capture_ring[0][5].load(), 0.0f) << "port 0 is still measured";
    for (auto &cell : audio.cells.capture_ring[2])
        EXPECT_EQ(cell.load(), 0.0f) << "port 2 is behind the gap";
    audio.cells.monitor_port[1].store(missing);
}

TEST_F(Frame, PauseSilencesTheMonitorsAndFreezesTheRings)
{
    ASSERT_TRUE(harness::wait_periods(sink, 8));
    EXPECT_NE(sink->last_sample.load(), 0.0f);
    audio.cells.paused.store(1);
    ASSERT_TRUE(harness::wait_periods(sink, 4));
    float frozen[CAPTURE_SIZE];
    for (int k = 0; k < CAPTURE_SIZE; k++)
        frozen[k] = audio.cells.capture_ring[0][k].load();
    uint64_t silent = sink->silent, periods = sink->periods;
    ASSERT_TRUE(harness::wait_periods(sink, 16));
    EXPECT_EQ(sink->silent - silent, sink->periods - periods) << "every period silent";
    for (int k = 0; k < CAPTURE_SIZE; k++)
        ASSERT_EQ(audio.cells.capture_ring[0][k].load(), frozen[k]);
    audio.cells.paused.store(0);
    ASSERT_TRUE(harness::wait_periods(sink, 8));
    EXPECT_NE(sink->last_sample.load(), 0.0f);
}

}  // namespace
