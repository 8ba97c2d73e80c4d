// SPDX-License-Identifier: GPL-2.0-or-later
// Shared types and the run state that the command line fixes at start-up.
// The main thread writes everything here before the display thread starts;
// afterwards only `paused` (main thread) and `display_stop` (shutdown) change.
#pragma once

#include <SDL/SDL.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdio>

enum MeterKind {
    METER_VU = 1,
    METER_PPM = 2,
    METER_DPM = 3,
    METER_JF = 4,
    METER_SCOPE = 5,
};

constexpr int MAX_METERS = 32;

// Text buffers hold at most 254 characters and the terminating zero.
constexpr int TEXT_SIZE = 256;
constexpr int TEXT_LIMIT = 255;
constexpr int CLIENT_NAME_MAX = 31;

// Formats into a TEXT_SIZE buffer, cut to fit with its terminating zero.
__attribute__((format(printf, 2, 3))) void format_text(char *buffer, const char *format, ...);

extern const char *kind_name;
extern float ref_gain;
extern int num_ports;
extern int num_meters;
extern std::atomic<int> paused;
extern jack_client_t *client;
extern char client_name[TEXT_SIZE];
extern SDL_Thread *display_thread;

// How the needles and the bar move: as they always have, or integrated per
// sample on the audio thread to the IEC figures (--ballistics iec).
enum Ballistics {
    BALLISTICS_CLASSIC,
    BALLISTICS_IEC,
};
extern Ballistics ballistics;
extern bool show_window;    // false with --no-window: no video system at all
extern bool print_levels;   // --print: a line of JSON per pass on standard output

// Where the informational lines go: standard output, or standard error when
// standard output carries the level feed.
FILE *info_stream();

// Set by shutdown; a display loop finishes its pass and returns when it sees it.
extern std::atomic<int> display_stop;

static_assert(std::atomic<int>::is_always_lock_free);

// Whether libjack's error lines reach standard error: off while a step that
// says what failed in its own words talks to the server. Main thread.
void show_jack_messages(bool shown);

// The program: reads the command line, brings everything up, runs the event
// loop. Never returns.
[[noreturn]] void tellvane_main(int argc, char **argv);

// The ways a run ends once start-up has begun.
enum Ending {
    ENDING_CLEAN,          // window closed, a signal: status 0
    ENDING_SPLICE_FAILED,  // a port could not be registered or spliced: status 1
    ENDING_X_LOST,         // the X connection broke: status 1, the window is not touched
    ENDING_SERVER_GONE,    // the JACK server went away: status 1, JACK is not touched
};

// Puts the user's routing back (after a failed splice, also every connection
// found at start), closes the client, stops the display and ends the
// process. Main thread only.
[[noreturn]] void shutdown(Ending how);
