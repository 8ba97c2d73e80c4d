// SPDX-License-Identifier: GPL-2.0-or-later
// The level feed; see feed.h and doc/level-feed.md. The line is built from
// the readings table that the kind's last pass filled and the overs
// counted on the audio thread, and written straight to descriptor 1: a
// write that fails means the reader went away, and the run ends.
#include "feed.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>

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

std::string feed_text(const Feed &feed, const Settings &settings, const Readings &readings,
                      const AudioCells &cells, double t)
{
    const std::vector<std::string> &ports = settings.ports;
    char number[64];
    snprintf(number, sizeof number, "%.3f", t);
    std::string line = "{\"t\": ";
    line += number;
    line += ", \"kind\": " + json_string(feed.kind_word) + ", \"meters\": [";
    const int per = settings.ports_per_meter;
    for (int m = 0; m < settings.num_meters; m++) {
        if (m)
            line += ", ";
        line += "{\"port\": ";
        if (per == 2)
            line += "[" + json_string(ports[2 * m].c_str()) + ", " +
                    json_string(ports[2 * m + 1].c_str()) + "]";
        else
            line += json_string(ports[m].c_str());
        line += ", \"level\": ";
        line += level_json(readings.level[m], readings.level_gain);
        if (feed.fields.hold)
            line += ", \"hold\": " + level_json(readings.hold[m]);
        if (feed.fields.correlation) {
            float correlation = readings.correlation[m];
            snprintf(number, sizeof number, "%.3f", correlation);
            line += ", \"correlation\": ";
            line += std::isfinite(correlation) ? number : "null";
        }
        uint32_t overs = 0;
        for (int k = 0; k < per; k++)
            overs += cells.over_runs[per * m + k].load(std::memory_order_relaxed) -
                     feed.overs_at_line[per * m + k];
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
static double feed_time(Feed &feed, const AudioCells &cells)
{
    uint32_t frame = cells.period_end_frame.load(std::memory_order_relaxed);
    uint32_t rate = cells.sample_rate.load(std::memory_order_relaxed);
    if (!feed.clock_started) {
        feed.clock_started = true;
        feed.last_frame = frame;
    }
    if (rate)
        feed.seconds += (double)(uint32_t)(frame - feed.last_frame) / rate;
    feed.last_frame = frame;
    return feed.seconds;
}

// Writes all of `text`, in pieces that a pipe with room takes whole, so
// that no write blocks: between them the writer looks for a request that
// ends the run. Once one waits, a line not yet begun is dropped and one
// begun gets a second to be finished. False when the reader has gone (or
// standard output fails otherwise).
static bool write_out(const std::string &text, const Events &events)
{
    size_t done = 0;
    int waits_left = 10;
    while (done < text.size()) {
        if (ending_requested(events) && (done == 0 || waits_left-- <= 0))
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

// Adds a pass to the interval: the highest level and hold (a value that is
// not a number raises nothing), the lowest finite correlation.
static void add_to_interval(Readings &interval, const Readings &pass, int meters)
{
    interval.level_gain = pass.level_gain;
    for (int m = 0; m < meters; m++) {
        interval.level[m] = pass.level[m] > interval.level[m] ? pass.level[m] : interval.level[m];
        interval.hold[m] = pass.hold[m] > interval.hold[m] ? pass.hold[m] : interval.hold[m];
        float c = pass.correlation[m];
        if (std::isfinite(c) && !(c >= interval.correlation[m]))
            interval.correlation[m] = c;
    }
}

// An interval begins empty; after a line, its overs count from that line.
static void begin_interval(Feed &feed, const Settings &settings, const AudioCells *after_line)
{
    feed.interval = {};
    for (int m = 0; m < settings.num_meters; m++)
        feed.interval.correlation[m] = NAN;
    for (int i = 0; after_line && i < settings.num_ports; i++)
        feed.overs_at_line[i] = after_line->over_runs[i].load(std::memory_order_relaxed);
}

bool feed_line(Feed &feed, const Settings &settings, const Readings &readings,
               const AudioCells &cells, const Events &events)
{
    // Before the first period there is nothing measured to tell.
    if (feed.closed || !cells.periods_seen.load(std::memory_order_relaxed))
        return !feed.closed;
    double t = feed_time(feed, cells);
    const Readings *shown = &readings;
    if (settings.print_every > 0) {
        if (!feed.interval_begun) {
            begin_interval(feed, settings, nullptr);
            feed.interval_begun = true;
        }
        add_to_interval(feed.interval, readings, settings.num_meters);
        // The first pass has a line; then the first pass at or past each
        // whole interval from it, on JACK's clock. A run that fell behind
        // by more than an interval counts on from where it is.
        if (t < feed.next_line)
            return true;
        const double every = settings.print_every;
        feed.next_line = t - feed.next_line > every ? t + every : feed.next_line + every;
        shown = &feed.interval;
    }
    std::string line = feed_text(feed, settings, *shown, cells, t);
    if (!write_out(line + "\n", events))
        feed.closed = true;
    if (settings.print_every > 0)
        begin_interval(feed, settings, &cells);
    return !feed.closed;
}
