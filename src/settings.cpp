// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: options and port arguments into one Settings value.
// Nothing is printed here but getopt's own word on an option it refuses;
// the caller says the rest, in the order the parser met it.
#include "settings.h"

#include "zoom.h"

#include <getopt.h>
#include <jack/jack.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

static const char home_page[] = "https://codeberg.org/tellvane/tellvane";

void print_usage(FILE *to, const char *program)
{
    fprintf(to, "Tellvane version %s - %s\n\n", TELLVANE_VERSION, home_page);
    fprintf(to, "Usage %s: [-r ref-level] [-c columns] [-n jack-name] [-t type] <port>+\n\n",
            program);
    fprintf(to, "where ref-level is the reference signal level for 0dB on the meter\n");
    fprintf(to, "      (in dBFS, a sine's peak: the sine that reads 0 VU, PPM 4, dpm 0)\n");
    fprintf(to, "  and type is the meter type, one of:\n");
    fprintf(to, "     'vu'  - classic moving needle VU meter\n");
    fprintf(to, "     'ppm' - PPM meter\n");
    fprintf(to, "     'dpm' - Digital peak meter\n");
    fprintf(to, "     'jf'  - 'Jellyfish' phase meter\n");
    fprintf(to, "     'sco' - Oscilloscope meter\n");
    fprintf(to, "     'lu'  - Loudness to EBU R 128, a strip per programme\n");
    fprintf(to, "\nLong options:\n");
    fprintf(to, "  --help             this text, on standard output\n");
    fprintf(to, "  --version          the version and the licence\n");
    fprintf(to, "  --restore [name]   put back the routing of a run that could not (a crash,\n"
                "                     kill -9): of the run named, or of every run that is gone\n");
    fprintf(to, "  --restore --forget name\n"
                "                     drop the journal of a run whose routing can never be put back\n");
    fprintf(to, "  --ballistics WORD  how needles and bars move: 'classic' (the default) or\n"
                "                     'iec' (IEC 60268-17 vu, 60268-10 IIa ppm, 60268-18 dpm)\n");
    fprintf(to, "  --over DB          the sample level in dBFS that lights the over lamp (0)\n");
    fprintf(to, "  --print            a line of JSON per pass on standard output\n");
    fprintf(to, "  --print-every SECONDS\n"
                "                     --print, but a line per SECONDS: the highest levels\n"
                "                     and the overs of the interval\n");
    fprintf(to, "  --no-window        no window; with --print, a level logger\n");
    fprintf(to, "  --zoom N           draw at 1, 1.5, 2, 3 or 4 times the size (default: as the\n"
                "                     screen asks, as large as the whole grid fits)\n");
    fprintf(to, "  --strict           a port that is not there at start is an error (status 1);\n"
                "                     without it the meter waits for the port\n");
    fprintf(to, "  --tap              meter input ports without entering their path: their\n"
                "                     sources feed the meter as well\n");
    fprintf(to, "  --layout WORD      lu: the ports of a programme: 1.0, 2.0 (the default), 5.0,\n"
                "                     5.1, 7.1, or roles in order (L,R,C,LFE,Ls,Rs,Lss,Rss,Lrs,Rrs)\n");
    fprintf(to, "  --scale 9|18       lu: the bar's scale, -18 to +9 LU (the default) or -36 to +18\n");
    fprintf(to, "  --target LUFS      lu: the target loudness, 0 LU on the scale (-23)\n");
    fprintf(to, "  --lufs             lu: the numbers in LUFS instead of LU from the target\n");
    fprintf(to, "  --integrate WORD   lu: 'running' (the default) or 'paused' at the start\n");
    fprintf(to, "                     (lu: --over is in dBTP, -1 by default)\n");
}

void print_version()
{
    printf("tellvane %s\n", TELLVANE_VERSION);
    printf("License GPL-2.0-or-later: GNU GPL version 2 or later "
           "<https://www.gnu.org/licenses/gpl-2.0.html>\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n");
}

FILE *info_stream(const Settings &settings)
{
    return settings.print_levels ? stderr : stdout;
}

// The loudness kind's options, past every character an option may use.
enum { OPTION_LAYOUT = 0x400, OPTION_SCALE, OPTION_TARGET, OPTION_LUFS, OPTION_INTEGRATE };

static const option long_options[] = {
    {"help", no_argument, nullptr, 'H'},
    {"version", no_argument, nullptr, 'V'},
    {"restore", no_argument, nullptr, 'R'},
    {"forget", no_argument, nullptr, 'F'},
    {"ballistics", required_argument, nullptr, 'B'},
    {"over", required_argument, nullptr, 'O'},
    {"print", no_argument, nullptr, 'P'},
    {"print-every", required_argument, nullptr, 'E'},
    {"no-window", no_argument, nullptr, 'W'},
    {"zoom", required_argument, nullptr, 'Z'},
    {"strict", no_argument, nullptr, 'S'},
    {"tap", no_argument, nullptr, 'T'},
    {"layout", required_argument, nullptr, OPTION_LAYOUT},
    {"scale", required_argument, nullptr, OPTION_SCALE},
    {"target", required_argument, nullptr, OPTION_TARGET},
    {"lufs", no_argument, nullptr, OPTION_LUFS},
    {"integrate", required_argument, nullptr, OPTION_INTEGRATE},
    {nullptr, 0, nullptr, 0},
};
static const char short_options[] = "t:r:c:n:h";

// An option's value that is no number: the message, then the usage text.
static void bad_number(CommandLine &line, const char *option, const char *what, const char *text)
{
    line.error = std::string("Option ") + option + " needs " + what + ", not '" + printable(text) +
                 "'\n";
    line.action = COMMAND_USAGE;
}

// A level in dB from an option's text; false, with the line's answer set,
// when it is none.
static bool level_option(CommandLine &line, const char *option, const char *text, float *level)
{
    char *end;
    *level = strtof(text, &end);
    if (end != text && !*end && std::isfinite(*level))
        return true;
    bad_number(line, option, "a level in dB", text);
    return false;
}

static int find_kind(const char *const *kind_words, const char *word)
{
    for (int k = 0; kind_words[k]; k++)
        if (strcmp(word, kind_words[k]) == 0)
            return k;
    return -1;
}

std::string cut_client_name(const std::string &name, size_t limit)
{
    if (name.size() <= limit)
        return name;
    size_t end = limit;
    // Back over continuation bytes to the lead byte of the character cut.
    while (end > 0 && ((unsigned char)name[end] & 0xc0) == 0x80)
        end--;
    return name.substr(0, end);
}

CommandLine parse_command_line(int argc, char **argv, const char *const *kind_words)
{
    CommandLine line;
    Settings &s = line.settings;
    s.kind_index = find_kind(kind_words, "ppm");
    const char *name_option = nullptr;
    bool help = false, restore = false, over_given = false;
    std::string layout_error;
    parse_layout("2.0", s.layout, layout_error);
    // --print anywhere on the line sends even the notes read before it out
    // of the feed: they are printed once the whole line is read.
    std::vector<float> reference_levels;

    optind = 0;
    opterr = 1;
    int option;
    while ((option = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        float level;
        // Past a word that ends the reading, only --print still counts: it
        // decides where the notes go. The rest goes unread and unremarked.
        if (line.action != COMMAND_RUN) {
            s.print_levels = s.print_levels || option == 'P' || option == 'E';
            continue;
        }
        switch (option) {
        case 't':
            s.kind_index = find_kind(kind_words, optarg);
            if (s.kind_index < 0) {
                line.error = "Unknown meter type: " + printable(optarg) + "\n";
                line.action = COMMAND_FAILED;
                break;
            }
            break;
        case 'r':
            if (!level_option(line, "-r", optarg, &level))
                break;
            reference_levels.push_back(level);
            s.ref_gain = powf(10.0f, level * -0.05f);
            break;
        case 'c': {
            char *end;
            long value = strtol(optarg, &end, 10);
            if (end == optarg || *end) {
                bad_number(line, "-c", "a whole number", optarg);
                break;
            }
            // Fewer than one column is one; more than there are meters is cut later.
            s.columns = value < 1 ? 1 : value > MAX_METERS ? MAX_METERS : (int)value;
            break;
        }
        case 'n':
            name_option = optarg;
            break;
        case 'H':
            line.action = COMMAND_HELP;
            break;
        case 'V':
            line.action = COMMAND_VERSION;
            break;
        case 'R':
            restore = true;
            break;
        case 'F':
            s.forget = true;
            break;
        case 'B':
            if (strcmp(optarg, "classic") == 0) {
                s.ballistics = BALLISTICS_CLASSIC;
            } else if (strcmp(optarg, "iec") == 0) {
                s.ballistics = BALLISTICS_IEC;
            } else {
                line.error = "Unknown ballistics: " + printable(optarg) + " (classic or iec)\n";
                line.action = COMMAND_FAILED;
            }
            break;
        case 'O':
            if (!level_option(line, "--over", optarg, &level))
                break;
            s.over_level = powf(10.0f, level * 0.05f);
            over_given = true;
            break;
        case OPTION_LAYOUT:
            if (!parse_layout(optarg, s.layout, layout_error)) {
                line.error = "Unknown layout: " + layout_error + "\n";
                line.action = COMMAND_FAILED;
            }
            break;
        case OPTION_SCALE:
            if (strcmp(optarg, "9") == 0 || strcmp(optarg, "18") == 0) {
                s.loudness_scale = atoi(optarg);
            } else {
                line.error = std::string("Unknown scale: ") + optarg + " (9 or 18)\n";
                line.action = COMMAND_FAILED;
            }
            break;
        case OPTION_TARGET:
            if (!level_option(line, "--target", optarg, &level))
                break;
            s.target = level;
            break;
        case OPTION_LUFS:
            s.lufs = true;
            break;
        case OPTION_INTEGRATE:
            if (strcmp(optarg, "running") == 0 || strcmp(optarg, "paused") == 0) {
                s.integrate_paused = optarg[0] == 'p';
            } else {
                line.error = std::string("Unknown integration: ") + optarg + " (running or paused)\n";
                line.action = COMMAND_FAILED;
            }
            break;
        case 'P':
            s.print_levels = true;
            break;
        case 'E': {
            char *end;
            double seconds = strtod(optarg, &end);
            if (end == optarg || *end || !(seconds > 0) || !std::isfinite(seconds)) {
                bad_number(line, "--print-every", "a number of seconds above 0", optarg);
                break;
            }
            s.print_levels = true;
            s.print_every = seconds;
            break;
        }
        case 'W':
            s.show_window = false;
            break;
        case 'Z': {
            char *end;
            float zoom = strtof(optarg, &end);
            if (end == optarg || *end || !is_zoom_step(zoom)) {
                bad_number(line, "--zoom", "1, 1.5, 2, 3 or 4", optarg);
                break;
            }
            s.zoom = zoom;
            break;
        }
        case 'S':
            s.strict = true;
            break;
        case 'T':
            s.tap = true;
            break;
        default:  // -h, or a word the parser refused (it has said why)
            help = true;
            break;
        }
        if (line.action != COMMAND_RUN)
            opterr = 0;
    }
    opterr = 1;
    for (float level : reference_levels) {
        char note[64];
        format_text(note, sizeof note, "Reference level: %.1fdB\n", level);
        line.notes += note;
    }
    if (line.action != COMMAND_RUN)
        return line;
    // Loudness delivery is specified in true peak below full scale.
    if (!over_given && s.kind_index >= 0 && strcmp(kind_words[s.kind_index], "lu") == 0)
        s.over_level = powf(10.0f, -1.0f * 0.05f);

    if (name_option && (!*name_option || strchr(name_option, ':'))) {
        // JACK would register ":meter_1", or a name whose ports no one can
        // tell apart from a client's part.
        line.error = std::string("Option -n needs a client name without ':', not '") +
                     printable(name_option) + "'\n";
        line.action = COMMAND_FAILED;
        return line;
    }
    if (name_option) {
        // JACK 2 counts the terminating zero and one byte more in its size
        // (65 for names of at most 63 bytes): a name cut to the size less
        // two is taken by every server.
        size_t limit = (size_t)jack_client_name_size() - 2;
        s.client_name = cut_client_name(name_option, limit);
        if (s.client_name.size() < strlen(name_option))
            line.error += "WARNING: the client name is longer than JACK allows (" +
                                std::to_string(limit) + " bytes); using '" +
                                printable(s.client_name) + "'\n";
    } else
        s.client_name = "tellvane-" + std::to_string((int)getpid());
    // The parser has moved the option words ahead of the port names; its own
    // index is where the names begin, whichever way the values were written.
    s.port_args.assign(argv + optind, argv + argc);
    if (s.forget && (!restore || s.port_args.empty()) && !help) {
        line.error = "--forget goes with --restore and the names of the journals to drop\n";
        line.action = COMMAND_USAGE;
    } else if (restore && !help)
        line.action = COMMAND_RESTORE;
    else if (help)
        line.action = COMMAND_USAGE;
    return line;
}
