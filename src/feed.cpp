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
        } else if (int length = utf8_length(p)) {
            out.append((const char *)p, length);
            p += length;
        } else {
            out += "\xef\xbf\xbd";
            p++;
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
            overs += cells.over_runs[per * m + k].load(std::memory_order_relaxed);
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

bool feed_line(Feed &feed, const Settings &settings, const Readings &readings,
               const AudioCells &cells, const Events &events)
{
    // Before the first period there is nothing measured to tell.
    if (feed.closed || !cells.periods_seen.load(std::memory_order_relaxed))
        return !feed.closed;
    std::string line = feed_text(feed, settings, readings, cells, feed_time(feed, cells));
    if (!write_out(line + "\n", events))
        feed.closed = true;
    return !feed.closed;
}
