// SPDX-License-Identifier: GPL-2.0-or-later
// The level feed; see feed.h and doc/level-feed.md. The line is built from
// the readings table that the kind's last pass filled and the overs
// counted on the audio thread, and written to standard output without ever
// waiting for the reader: a reader that stalls costs lines, never a pass. A
// reader gone (EPIPE) ends the run as a closed window does; any other
// failure ends it with status 1.
#include "feed.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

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

// The wall-clock time of the newest sample measured, in RFC 3339 (UTC)
// with milliseconds: now, less the time JACK's clock has run since that
// sample's frame.
static std::string wall_time(const Feed &feed, const AudioCells &cells)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t ms = (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
    if (feed.client) {
        jack_nframes_t frame = cells.period_end_frame.load(std::memory_order_relaxed);
        jack_time_t then = jack_frames_to_time(feed.client, frame);
        jack_time_t clock = jack_get_time();
        if (then && clock > then)
            ms -= (int64_t)((clock - then) / 1000);
    }
    time_t seconds = (time_t)(ms / 1000);
    tm utc;
    gmtime_r(&seconds, &utc);
    char text[96];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
             utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, (int)(ms % 1000));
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
    line += ", \"time\": \"" + wall_time(feed, cells) + "\"";
    line += ", \"kind\": " + json_string(feed.kind_word);
    line += cells.paused.load(std::memory_order_relaxed) ? ", \"paused\": true" : ", \"paused\": false";
    line += ", \"meters\": [";
    const int per = settings.ports_per_meter;
    for (int m = 0; m < settings.num_meters; m++) {
        if (m)
            line += ", ";
        if (feed.fields.own_objects) {
            line += readings.meter_object[m];
            continue;
        }
        line += "{\"port\": ";
        if (per == 2)
            line += "[" + json_string(ports[2 * m].c_str()) + ", " +
                    json_string(ports[2 * m + 1].c_str()) + "]";
        else
            line += json_string(ports[m].c_str());
        line += ", \"state\": ";
        line += json_string(feed.state[m] ? feed.state[m] : "ok");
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

void open_feed(Feed &feed)
{
    struct stat st;
    feed.fd = STDOUT_FILENO;
    if (fstat(STDOUT_FILENO, &st) != 0) {
        feed.error = errno;
        feed.closed = true;
        return;
    }
    feed.to_socket = S_ISSOCK(st.st_mode);
    if (S_ISREG(st.st_mode) || feed.to_socket)
        return;
    int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        feed.fd = fd;
    } else if (errno == ENXIO) {
        feed.closed = true;  // a FIFO whose reader has gone
    } else {
        // No /proc: the descriptor itself, shared or not.
        fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    }
}

static ssize_t write_some(const Feed &feed, const char *data, size_t size)
{
    ssize_t written;
    do {
        written = feed.to_socket ? send(feed.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                 : write(feed.fd, data, size);
    } while (written < 0 && errno == EINTR);
    return written;
}

// Sends what it can of `text` from `from` on, and keeps the rest in
// `unsent`. False when nothing went out: no room, or a failure, which ends
// the feed.
static bool send_text(Feed &feed, const std::string &text, size_t from = 0)
{
    ssize_t written = write_some(feed, text.data() + from, text.size() - from);
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        if (errno != EPIPE)
            feed.error = errno;
        feed.closed = true;
    }
    if (written <= 0)
        return false;
    feed.unsent = text.substr(from + (size_t)written);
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
        // A kind's own object: the latest pass's.
        interval.meter_object[m] = pass.meter_object[m];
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
    // Before the first period there is nothing measured to tell; once the
    // run ends no line is begun.
    if (feed.closed || !cells.periods_seen.load(std::memory_order_relaxed) ||
        ending_requested(events))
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
    feed.lines++;
    if (settings.print_every > 0)
        begin_interval(feed, settings, &cells);
    if (!feed.unsent.empty()) {
        send_text(feed, feed.unsent);
        if (!feed.unsent.empty()) {
            feed.dropped++;
            return !feed.closed;
        }
    }
    if (feed.dropped)
        line.insert(line.size() - 1, ", \"dropped\": " + std::to_string(feed.dropped));
    // A line of at most PIPE_BUF bytes goes into a pipe whole or not at all;
    // a longer one may go in part, and its rest first at the next pass.
    if (send_text(feed, line + "\n"))
        feed.dropped = 0;
    else
        feed.dropped++;
    return !feed.closed;
}

void finish_feed(Feed &feed)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!feed.closed && !feed.unsent.empty() && std::chrono::steady_clock::now() < end) {
        pollfd out = {feed.fd, POLLOUT, 0};
        if (poll(&out, 1, 100) > 0)
            send_text(feed, feed.unsent);
    }
}
