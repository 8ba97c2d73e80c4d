// SPDX-License-Identifier: GPL-2.0-or-later
// The run's settings: one value, made from the command line on the main
// thread before any thread that reads it starts. Only the main thread reads
// it afterwards; it changes only the ports and meter counts, when a
// pattern's later match adds a meter.
// The parser prints nothing itself: it returns what to do and what to say.
#pragma once

#include "common.h"
#include "loudness.h"

#include <cstdio>
#include <string>
#include <vector>

struct Settings {
    int kind_index = 0;              // into the kind words the parser was given
    float ref_gain = 1.0f;           // -r: what a reference-level signal is multiplied by
    float over_level = 1.0f;         // --over: linear sample level of an over
    Ballistics ballistics = BALLISTICS_CLASSIC;
    bool show_window = true;         // false with --no-window: no video system at all
    bool print_levels = false;       // --print: a line of JSON per pass on standard output
    double print_every = 0;          // --print-every: seconds a line covers; 0 a pass
    bool strict = false;             // --strict: a port that is not there at start is an error
    bool tap = false;                // --tap: input ports are listened to, never spliced
    int columns = COLUMNS_NOT_GIVEN;
    float zoom = 0.0f;               // --zoom: a step of zoom.h, or 0 to follow the screen
    std::string client_name;         // -n (cut to JACK's limit), or tellvane-<pid>
    // The port arguments as given, then (set by the run sequence once the
    // patterns are expanded) the names metered, in meter order.
    std::vector<std::string> port_args;
    std::vector<std::string> ports;
    int ports_per_meter = 1;         // 2 for the jellyfish, the layout's width for lu
    // The lu kind's: --layout (the parser makes it 2.0 when not given),
    // --scale (9 or 18), --target in LUFS, --lufs, --integrate paused.
    Layout layout = {};
    int loudness_scale = 9;
    double target = -23.0;
    bool lufs = false;
    bool integrate_paused = false;
    int num_ports = 0, num_meters = 0;
    bool forget = false;             // --restore --forget: drop the named journals
};

enum CommandAction {
    COMMAND_RUN,
    COMMAND_RESTORE,   // --restore: the journals of port_args (or of every gone run)
    COMMAND_HELP,      // --help: the usage text on standard output, status 0
    COMMAND_VERSION,   // --version, status 0
    COMMAND_USAGE,     // the usage text on standard error, status 1 (after `error`, if any)
    COMMAND_FAILED,    // `error`, status 1
};

struct CommandLine {
    Settings settings;
    CommandAction action = COMMAND_RUN;
    std::string notes;  // for the informational stream, before anything else is said
    std::string error;  // for standard error
};

// Reads argv. `kind_words` ends with a null pointer; the one that is "ppm"
// is the default kind.
CommandLine parse_command_line(int argc, char **argv, const char *const *kind_words);

// A client name cut to at most `limit` bytes, never inside a UTF-8 character.
std::string cut_client_name(const std::string &name, size_t limit);

// The usage text, as --help prints it.
void print_usage(FILE *to, const char *program);
void print_version();

// Where the informational lines go: standard output, or standard error when
// standard output carries the level feed.
FILE *info_stream(const Settings &settings);
