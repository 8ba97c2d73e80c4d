// SPDX-License-Identifier: GPL-2.0-or-later
// The cells that the audio thread shares with the pass thread, raced on
// plain arrays: a writer thread runs the period work back to back while the
// test thread reads, as the pass thread does. No JACK server.
#include "audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::unique_ptr<Audio> fresh_audio()
{
    auto audio = std::make_unique<Audio>();
    reset_audio(*audio);
    return audio;
}

// A short wait between periods, as a real audio thread leaves between its
// callbacks: without it the writer would starve the reader of whole copies.
void pause_between_periods(std::chrono::nanoseconds length)
{
    auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// ------------------------------------------------------------- capture

// The ramp: each sample is its running index modulo 2^20, exact as a float.
constexpr uint32_t RAMP_MASK = (1u << 20) - 1;

// A copy is whole when each port's ring reads as one stretch of the ramp,
// and both ports (fed the same ramp) read alike. A seam, where a period
// went in half-way through the copy, breaks the stretch or the likeness.
bool whole(const float (*out)[CAPTURE_SIZE])
{
    for (int k = 0; k < CAPTURE_SIZE; k++) {
        if (out[1][k] != out[0][k])
            return false;
        if (k && (uint32_t)out[0][k] != (((uint32_t)out[0][k - 1] + 1) & RAMP_MASK))
            return false;
    }
    return true;
}

// A period of a whole ring (or two) leaves the ring position where it was:
// a reader that took the position for the period count would let a copy
// through that such a period went into half-way. The generation counts
// every period, whatever its length.
class TornCopy : public testing::TestWithParam<jack_nframes_t> {};

TEST_P(TornCopy, EveryCopyIsWholeWhilePeriodsGoIn)
{
    const jack_nframes_t n = GetParam();
    // Fewer under ThreadSanitizer, where every load is slow (scripts/test.sh).
    const char *asked = getenv("TELLVANE_TEST_COPIES");
    const int wanted = asked ? atoi(asked) : 40000;
    std::unique_ptr<Audio> owner = fresh_audio();
    Audio &audio = *owner;

    // Both ports read the same buffer; the pass-through goes to its own.
    std::vector<float> ramp(n), out_a(n), out_b(n);
    const float *in[2] = {ramp.data(), ramp.data()};
    float *out[2] = {out_a.data(), out_b.data()};
    uint32_t next = 0;
    auto write_period = [&] {
        for (jack_nframes_t j = 0; j < n; j++)
            ramp[j] = (float)(next++ & RAMP_MASK);
        capture_period(audio, in, out, 2, n);
    };
    // A ring's worth first, so that every copy from here on is all ramp.
    while (next < CAPTURE_SIZE)
        write_period();

    auto copies = std::make_unique<float[][CAPTURE_SIZE]>(2);
    auto scratch = std::make_unique<float[][CAPTURE_SIZE]>(2);
    ASSERT_TRUE(copy_captures(audio.cells, 0, 2, copies.get(), scratch.get()));
    ASSERT_TRUE(whole(copies.get()));

    std::atomic<bool> stop{false};
    std::atomic<int64_t> copy_ns{2000};  // a running mean of the reader's copies
    std::thread writer([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            write_period();
            // Twice as long as a copy takes (slow under a sanitizer), so that
            // about half of the copies meet a period going in and the rest
            // get through.
            int64_t copy = copy_ns.load(std::memory_order_relaxed);
            pause_between_periods(std::chrono::nanoseconds(2 * copy));
        }
    });
    // Every copy, taken or kept: one that failed must leave the last whole
    // one standing.
    int taken = 0, made = 0;
    bool torn = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((taken < wanted || made < wanted) && std::chrono::steady_clock::now() < deadline) {
        auto begun = std::chrono::steady_clock::now();
        taken += copy_captures(audio.cells, 0, 2, copies.get(), scratch.get());
        int64_t took = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - begun)
                           .count();
        copy_ns.store((7 * copy_ns.load(std::memory_order_relaxed) + took) / 8,
                      std::memory_order_relaxed);
        made++;
        if (!whole(copies.get())) {
            torn = true;
            break;
        }
    }
    stop.store(true, std::memory_order_relaxed);
    writer.join();
    EXPECT_FALSE(torn) << "copy " << made << " of periods of " << n << " frames has a seam";
    EXPECT_GE(taken, wanted) << made << " copies made";
}

INSTANTIATE_TEST_SUITE_P(PeriodLengths, TornCopy, testing::Values(256, 1024, 2048),
                         [](const testing::TestParamInfo<jack_nframes_t> &info) {
                             return std::to_string(info.param) + "_frames";
                         });

// ---------------------------------------------------------------- peak

// Period j's peak: distinct for every j below the prime, in no order, and
// exact in a float, below the over level.
float peak_of_period(uint32_t j)
{
    return (float)((uint64_t)j * 618034 % 1000003 + 1) / 1048576.0f;
}

// What the taker saw: the periods done before the take began, the value
// it took, the periods done after it ended.
struct Take {
    uint32_t done_before;
    float value;
    uint32_t done_after;
};

// The pass thread takes the peak with exchange(0) while the audio thread
// raises it: a raise must never undo a take (nor a take a raise), so every
// period's peak reaches some take. (A take by a load and a store of 0 loses
// a raise that lands between them; a raise by a plain store loses a larger
// peak not taken yet.) The take that covers period j came after its raise:
// it began no earlier than the first take that ended after the period
// began, and no later than the first take that began after it ended; the
// largest take among those must reach the period's peak.
TEST(PeakTake, EveryPeriodsPeakReachesATake)
{
    const uint32_t periods = 1000000;
    const jack_nframes_t n = 32;
    std::unique_ptr<Audio> owner = fresh_audio();
    Audio &audio = *owner;

    std::atomic<uint32_t> done{0};
    std::thread writer([&] {
        std::vector<float> in(n), out(n);
        const float *in_ptr[1] = {in.data()};
        float *out_ptr[1] = {out.data()};
        for (uint32_t j = 0; j < periods; j++) {
            float peak = peak_of_period(j);
            for (jack_nframes_t k = 0; k < n; k++)
                in[k] = peak * 0.5f;
            in[j % n] = j % 2 ? -peak : peak;
            peak_period(audio, in_ptr, out_ptr, 1, n);
            // The test's own counter is ordered with the cell, so that the
            // taker's counts bracket its take.
            std::atomic_thread_fence(std::memory_order_seq_cst);
            done.store(j + 1, std::memory_order_seq_cst);
            pause_between_periods(std::chrono::nanoseconds(300));
        }
    });
    // Room for more takes than periods; should it run out, the final take
    // covers the rest.
    std::vector<Take> takes;
    takes.reserve(2 * periods);
    uint32_t before;
    while ((before = done.load(std::memory_order_seq_cst)) < periods &&
           takes.size() < takes.capacity()) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        float value = take_level(audio.cells, 0);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        takes.push_back({before, value, done.load(std::memory_order_seq_cst)});
        pause_between_periods(std::chrono::nanoseconds(200));
    }
    writer.join();
    takes.push_back({periods, take_level(audio.cells, 0), periods});

    // Both bounds move forward with j: one pass over the takes.
    size_t first = 0, last = 0, uncovered = 0, shown = 0;
    for (uint32_t j = 0; j < periods; j++) {
        while (takes[first].done_after < j)
            first++;
        while (takes[last].done_before <= j)
            last++;
        float best = 0.0f;
        for (size_t t = first; t <= last; t++)
            best = takes[t].value > best ? takes[t].value : best;
        if (best < peak_of_period(j)) {
            uncovered++;
            if (shown++ < 5)
                ADD_FAILURE() << "period " << j << "'s peak " << peak_of_period(j)
                              << " reached no take; takes " << first << " to " << last
                              << " had at most " << best;
        }
    }
    EXPECT_EQ(uncovered, 0u) << takes.size() << " takes of " << periods << " periods";
}

}  // namespace
