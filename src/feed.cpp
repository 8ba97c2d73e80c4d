// SPDX-License-Identifier: GPL-2.0-or-later
// The level feed; see feed.h and doc/level-feed.md. The line is built from
// what the kind's last read left (vu_value, ppm_value, dpm_level and
// dpm_hold_level, jf_level and jf_correlation, scope_level) and the overs
// counted on the audio thread, and written straight to descriptor 1: a
// write that fails means the reader went away, and the run ends.
#include "feed.h"

#include "dpm.h"
#include "events.h"
#include "jf.h"
#include "overs.h"
#include "ppm.h"
#include "scope.h"
#include "signal.h"
#include "vu.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

// Set by the main thread before the passes start, read-only afterwards.
static MeterKind feed_kind;
static const char *const *feed_ports;

// The writing thread's own: the frame time of the first line and of the
// last one, and whether the reader has gone.
static bool clock_started;
static uint32_t last_frame;
static double seconds;
static bool feed_closed;
static std::atomic<int> feed_ended;

void feed_start(MeterKind kind, const char *const *port_names)
{
    feed_kind = kind;
    feed_ports = port_names;
}

std::string json_string(const char *text)
{
    std::string out = "\"";
    const unsigned char *p = (const unsigned char *)text;
    while (*p) {
        unsigned char c = *p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
            p++;
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            p++;
        } else if (c < 0x80) {
            out += (char)c;
            p++;
        } else {
            // A whole UTF-8 sequence: its length from the lead byte, then
            // continuation bytes, no overlong form, no surrogate, at most U+10FFFF.
            int length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3
                       : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
            bool whole = length > 0;
            for (int k = 1; whole && k < length; k++)
                whole = (p[k] & 0xc0) == 0x80;
            if (whole && length == 3)
                whole = !(c == 0xe0 && p[1] < 0xa0) && !(c == 0xed && p[1] >= 0xa0);
            if (whole && length == 4)
                whole = !(c == 0xf0 && p[1] < 0x90) && !(c == 0xf4 && p[1] >= 0x90);
            if (whole) {
                out.append((const char *)p, length);
                p += length;
            } else {
                out += "\xef\xbf\xbd";
                p++;
            }
        }
    }
    return out + "\"";
}

// A level in dBFS with two decimals; null for silence and for a value that
// is not finite. `value` is what the meter shows, `gain` what it was scaled by.
static std::string level_json(double value, double gain = 1.0)
{
    double db = 20.0 * std::log10(value / gain);
    if (!std::isfinite(db))
        return "null";
    char text[32];
    snprintf(text, sizeof text, "%.2f", db);
    return text;
}

static uint32_t overs_of(int port)
{
    return over_runs[port].load(std::memory_order_relaxed);
}

std::string feed_text(double t)
{
    char number[64];
    snprintf(number, sizeof number, "%.3f", t);
    std::string line = "{\"t\": ";
    line += number;
    line += ", \"kind\": " + json_string(kind_name) + ", \"meters\": [";
    for (int m = 0; m < num_meters; m++) {
        if (m)
            line += ", ";
        line += "{\"port\": ";
        if (feed_kind == METER_JF)
            line += "[" + json_string(feed_ports[2 * m]) + ", " + json_string(feed_ports[2 * m + 1]) + "]";
        else
            line += json_string(feed_ports[m]);
        line += ", \"level\": ";
        uint32_t overs = 0;
        switch (feed_kind) {
        case METER_VU:
            line += level_json(vu_value[m], ref_gain);
            break;
        case METER_PPM:
            line += level_json(ppm_value[m], ref_gain);
            break;
        case METER_DPM:
            line += level_json(dpm_level[m]);
            line += ", \"hold\": " + level_json(dpm_hold_level[m]);
            break;
        case METER_JF:
            line += level_json(jf_level[m]);
            snprintf(number, sizeof number, "%.3f", jf_correlation[m]);
            line += ", \"correlation\": ";
            line += std::isfinite(jf_correlation[m]) ? number : "null";
            overs = overs_of(2 * m + 1);
            break;
        case METER_SCOPE:
            line += level_json(scope_level[m]);
            break;
        }
        overs += overs_of(feed_kind == METER_JF ? 2 * m : m);
        snprintf(number, sizeof number, "%u", (unsigned)overs);
        line += ", \"overs\": ";
        line += number;
        line += "}";
    }
    return line + "]}";
}

// Seconds since the first line, on JACK's clock: the frame time of the
// newest sample measured. The frame counter wraps after 2^32 frames; the
// difference of two unsigned readings does not mind.
static double feed_time()
{
    uint32_t frame = period_end_frame.load(std::memory_order_relaxed);
    uint32_t rate = sample_rate.load(std::memory_order_relaxed);
    if (!clock_started) {
        clock_started = true;
        last_frame = frame;
    }
    if (rate)
        seconds += (double)(uint32_t)(frame - last_frame) / rate;
    last_frame = frame;
    return seconds;
}

// Writes all of `text`, in pieces that a pipe with room takes whole, so
// that no write blocks: between them the writer looks at display_stop. Once
// shutdown has set it, a line not yet begun is dropped and one begun gets
// a second to be finished. False when the reader has gone (or standard
// output fails otherwise).
static bool write_out(const std::string &text)
{
    size_t done = 0;
    int waits_left = 10;
    while (done < text.size()) {
        // Pairs with the release store in shutdown.
        if (display_stop.load(std::memory_order_acquire) && (done == 0 || waits_left-- <= 0))
            return true;
        pollfd out = {STDOUT_FILENO, POLLOUT, 0};
        int ready = poll(&out, 1, 100);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        size_t piece = text.size() - done < PIPE_BUF ? text.size() - done : PIPE_BUF;
        ssize_t written = write(STDOUT_FILENO, text.data() + done, piece);
        if (written < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (written > 0)
            done += (size_t)written;
    }
    return true;
}

void end_feed()
{
    feed_ended.store(1, std::memory_order_relaxed);
}

void feed_line()
{
    // Before the first period there is nothing measured to tell; once the
    // run ends, nothing that is measured is the user's signal any more.
    if (feed_closed || feed_ended.load(std::memory_order_relaxed) ||
        !periods_seen.load(std::memory_order_relaxed))
        return;
    if (!write_out(feed_text(feed_time()) + "\n")) {
        // The reader went away: the run ends as a closed window ends it.
        feed_closed = true;
        post_request(REQUEST_QUIT);
    }
}

static pthread_t reader;
static bool reader_running;
static void (*reader_pass)();
static int reader_delay_ms;

static void *read_loop(void *)
{
    // Pairs with the release store in shutdown.
    while (!display_stop.load(std::memory_order_acquire)) {
        reader_pass();
        if (print_levels)
            feed_line();
        std::this_thread::sleep_for(std::chrono::milliseconds(reader_delay_ms));
    }
    return nullptr;
}

void start_reader(void (*read_pass)(), int delay_ms)
{
    reader_pass = read_pass;
    reader_delay_ms = delay_ms;
    if (pthread_create(&reader, nullptr, read_loop, nullptr) != 0) {
        fprintf(stderr, "Cannot start the reader thread\n");
        exit(1);
    }
    reader_running = true;
}

void stop_reader()
{
    if (reader_running)
        pthread_join(reader, nullptr);
    reader_running = false;
}
