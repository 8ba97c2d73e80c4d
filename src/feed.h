// SPDX-License-Identifier: GPL-2.0-or-later
// The level feed (--print): after every pass, one line of JSON on standard
// output with what each meter shows (doc/level-feed.md describes it as a
// public interface). Written by the thread that runs the passes: the
// display thread, or without a window the reader thread started here. A
// reader that went away ends the run as a closed window does.
#pragma once

#include "tellvane.h"

#include <string>

// Main thread, before the passes start: the kind and the port names of the
// meters, in meter order (two a meter for the jellyfish).
void feed_start(MeterKind kind, const char *const *port_names);

// After each pass: the line, written whole before the next pass begins.
// Gives up on a line once shutdown has set display_stop.
void feed_line();

// Shutdown, first thing: no line is begun from now on, so that the meters
// falling silent while the routing is put back never reach the feed.
void end_feed();

// The line of the current pass for t seconds since the first, without its
// newline.
std::string feed_text(double t);

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 become
// U+FFFD.
std::string json_string(const char *text);

// Without a window: a thread that runs `read_pass` every delay_ms and,
// with --print, writes the feed after it, until shutdown stops it.
void start_reader(void (*read_pass)(), int delay_ms);
// Shutdown, after display_stop is set: waits for the reader's last pass.
void stop_reader();
