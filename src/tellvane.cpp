// SPDX-License-Identifier: GPL-2.0-or-later
// Command line and run sequence: reads the options and port names, brings
// the window, the JACK client, the display thread and the process callback
// up in a fixed order, runs the event loop, and ends through shutdown, which
// puts the user's routing back. Without a window (--no-window) a reader
// thread takes the display thread's place and nothing of the video system
// is started. Main thread.
#include "tellvane.h"

#include "dpm.h"
#include "events.h"
#include "feed.h"
#include "journal.h"
#include "jf.h"
#include "overs.h"
#include "panel.h"
#include "ports.h"
#include "ppm.h"
#include "scope.h"
#include "signal.h"
#include "vu.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <X11/Xlib.h>
#include <getopt.h>

#include <string>
#include <vector>

const char *kind_name = "ppm";
float ref_gain = 1.0f;
int num_ports;
int num_meters;
std::atomic<int> paused;
jack_client_t *client;
char client_name[TEXT_SIZE];
SDL_Thread *display_thread;
std::atomic<int> display_stop;
Ballistics ballistics = BALLISTICS_CLASSIC;
bool show_window = true;
bool print_levels;

FILE *info_stream()
{
    return print_levels ? stderr : stdout;
}

// The port names after the patterns are expanded, in meter order; they
// last as long as the process. A jellyfish meter has two.
static std::vector<std::string> port_list;
static const char *port_name_of[MAX_METERS];
static int ports_per_meter = 1;

void format_text(char *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, TEXT_LIMIT, format, args);
    va_end(args);
}

static const char home_page[] = "https://codeberg.org/tellvane/tellvane";

// What each -t word selects. The process callback with --ballistics iec is
// the classic one for the kinds that have no ballistics.
struct KindEntry {
    const char *word;
    MeterKind kind;
    void (*load_graphics)();
    int (*display_loop)(void *);
    JackProcessCallback process, process_iec;
    void (*read_pass)();  // the readings of a pass without its drawing
    int delay_ms;
};

static const KindEntry kinds[] = {
    {"vu", METER_VU, load_vu_graphics, vu_thread, process_rms, process_vu_iec, vu_read_pass,
     VU_DELAY_MS},
    {"ppm", METER_PPM, load_ppm_graphics, ppm_thread, process_peak, process_ppm_iec,
     ppm_read_pass, PPM_DELAY_MS},
    {"dpm", METER_DPM, load_dpm_graphics, dpm_thread, process_peak, process_dpm_iec,
     dpm_read_pass, DPM_DELAY_MS},
    {"jf", METER_JF, load_jf_graphics, jf_thread, process_capture, process_capture, jf_read_pass,
     JF_DELAY_MS},
    {"sco", METER_SCOPE, load_scope_graphics, scope_thread, process_capture, process_capture,
     scope_read_pass, SCOPE_DELAY_MS},
};

static void print_usage(FILE *to, const char *program)
{
    fprintf(to, "Tellvane version %s - %s\n\n", TELLVANE_VERSION, home_page);
    fprintf(to, "Usage %s: [-r ref-level] [-c columns] [-n jack-name] [-t type] <port>+\n\n",
            program);
    fprintf(to, "where ref-level is the reference signal level for 0dB on the meter\n");
    fprintf(to, "  and type is the meter type, one of:\n");
    fprintf(to, "     'vu'  - classic moving needle VU meter\n");
    fprintf(to, "     'ppm' - PPM meter\n");
    fprintf(to, "     'dpm' - Digital peak meter\n");
    fprintf(to, "     'jf'  - 'Jellyfish' phase meter\n");
    fprintf(to, "     'sco' - Oscilloscope meter\n");
    fprintf(to, "\nLong options:\n");
    fprintf(to, "  --help             this text, on standard output\n");
    fprintf(to, "  --version          the version and the licence\n");
    fprintf(to, "  --restore [name]   put back the routing of a run that could not (a crash,\n"
                "                     kill -9): of the run named, or of every run that is gone\n");
    fprintf(to, "  --ballistics WORD  how needles and bars move: 'classic' (the default) or\n"
                "                     'iec' (IEC 60268-17 vu, 60268-10 IIa ppm, 60268-18 dpm)\n");
    fprintf(to, "  --over DB          the sample level in dBFS that lights the over lamp (0)\n");
    fprintf(to, "  --print            a line of JSON per pass on standard output\n");
    fprintf(to, "  --no-window        no window; with --print, a level logger\n");
}

[[noreturn]] static void usage(const char *program)
{
    print_usage(stderr, program);
    exit(1);
}

[[noreturn]] static void bad_number(const char *program, const char *option, const char *what,
                                    const char *text)
{
    fprintf(stderr, "Option %s needs %s, not '%s'\n", option, what, text);
    usage(program);
}

// A level in dB from an option's text; ends with the usage text otherwise.
static float level_option(const char *program, const char *option, const char *text)
{
    char *end;
    float level = strtof(text, &end);
    if (end == text || *end || !std::isfinite(level))
        bad_number(program, option, "a level in dB", text);
    return level;
}

static const KindEntry *find_kind(const char *word)
{
    for (const KindEntry &k : kinds)
        if (strcmp(word, k.word) == 0)
            return &k;
    return nullptr;
}

static void quiet_jack_message(const char *) {}
static void print_jack_message(const char *message) { fprintf(stderr, "%s\n", message); }

void show_jack_messages(bool shown)
{
    jack_set_error_function(shown ? print_jack_message : quiet_jack_message);
}

// True when this run wrote a journal, which is removed once the routing is back.
static bool journal_written;

void shutdown(Ending how)
{
    // One ending per run: an X failure met on the way out ends the process
    // with the status of the ending under way.
    static int ending_status = -1;
    int status = how == ENDING_CLEAN ? 0 : 1;
    if (ending_status >= 0) {
        fflush(stdout);
        _exit(ending_status);
    }
    ending_status = status;
    end_feed();
    // Every step below checks the graph and says what failed in its own
    // words; libjack's lines would only repeat it.
    show_jack_messages(false);

    if (client && (how == ENDING_SERVER_GONE || server_gone())) {
        fprintf(stderr, "JACK server has gone away: %s\n", server_gone_reason());
        // The server took the graph with it: nothing is left to put back.
        if (journal_written)
            remove_journal(client_name);
        status = ending_status = 1;
    } else if (client) {
        bool whole = restore_connections();
        if (how == ENDING_SPLICE_FAILED)
            whole = restore_recorded() && whole;
        if (journal_written && whole)
            remove_journal(client_name);
        else if (journal_written)
            fprintf(stderr, "Not all of the routing could be put back; once its ports are there: "
                            "tellvane --restore '%s'\n",
                    client_name);
        jack_client_close(client);
    }
    // The audio thread has stopped (or the server took it): the counts are final.
    report_overs(info_stream(), port_name_of, num_meters, ports_per_meter);
    if (how == ENDING_X_LOST) {
        // Xlib is broken and may be held by the display thread: no video call.
        fprintf(stderr, "Lost the connection to the X server\n");
        fflush(stdout);
        _exit(1);
    }
    // The display finishes the pass it is drawing; the video system may only
    // go down once no pass can touch the window any more.
    display_stop.store(1, std::memory_order_release);
    if (display_thread)
        SDL_WaitThread(display_thread, nullptr);
    stop_reader();
    if (show_window)
        SDL_Quit();
    exit(status);
}

static const option long_options[] = {
    {"help", no_argument, nullptr, 'H'},
    {"version", no_argument, nullptr, 'V'},
    {"restore", no_argument, nullptr, 'R'},
    {"ballistics", required_argument, nullptr, 'B'},
    {"over", required_argument, nullptr, 'O'},
    {"print", no_argument, nullptr, 'P'},
    {"no-window", no_argument, nullptr, 'W'},
    {nullptr, 0, nullptr, 0},
};
static const char short_options[] = "t:r:c:n:h";

// Whether the command line asks for the level feed: known before the
// options are read for real, so that even the lines printed while reading
// them keep out of the feed. The parser reads a copy of the words (it
// reorders what it reads) as the real pass will, without a word of its
// own, and is then set back to the start.
static bool asks_for_feed(int argc, char **argv)
{
    std::vector<char *> words(argv, argv + argc);
    words.push_back(nullptr);
    bool found = false;
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, words.data(), short_options, long_options, nullptr)) != -1)
        found = found || option == 'P';
    opterr = 1;
    optind = 0;
    return found;
}

// A short-lived client of its own name, to ask the server before the run's
// client exists; null, without libjack's lines, when there is no server.
static jack_client_t *open_probe()
{
    char probe_name[TEXT_SIZE];
    format_text(probe_name, "tellvane-probe-%d", (int)getpid());
    show_jack_messages(false);
    jack_client_t *probe = jack_client_open(probe_name, JackNoStartServer, nullptr);
    show_jack_messages(true);
    return probe;
}

// The port arguments with every pattern among them replaced by the ports it
// matches. Only a run that has a pattern asks the server this early.
static std::vector<std::string> expand_port_patterns(int count, char **args)
{
    std::vector<std::string> names(args, args + count);
    bool any = false;
    for (const std::string &name : names)
        any = any || looks_like_pattern(name.c_str());
    if (!any)
        return names;
    jack_client_t *probe = open_probe();
    if (!probe) {
        fprintf(stderr, "jack server not running?\n");
        exit(1);
    }
    names = match_port_patterns(probe, names);
    jack_client_close(probe);
    return names;
}

static jack_client_t *open_client()
{
    // libjack explains a refusal in several lines of its own; the one line
    // below says what it means.
    show_jack_messages(false);
    jack_status_t status;
    jack_client_t *opened = jack_client_open(
        client_name, (jack_options_t)(JackNoStartServer | JackUseExactName), &status);
    if (!opened) {
        // JACK 2 reports a name in use as a failure to reach the server: ask
        // under another name whether the server is there and knows the name.
        jack_client_t *probe = open_probe();
        char *uuid = probe ? jack_get_uuid_for_client_name(probe, client_name) : nullptr;
        if ((status & JackNameNotUnique) || uuid)
            fprintf(stderr, "JACK client name '%s' is already in use\n", client_name);
        else
            fprintf(stderr, "jack server not running?\n");
        if (uuid)
            jack_free(uuid);
        if (probe)
            jack_client_close(probe);
        exit(1);
    }
    show_jack_messages(true);
    return opened;
}

void tellvane_main(int argc, char **argv)
{
    // Before any other thread exists, so that all of them inherit the mask.
    start_signal_thread();

    const KindEntry *kind = find_kind("ppm");
    int columns = COLUMNS_NOT_GIVEN;
    const char *name_option = nullptr;
    bool help = false, restore = false;
    print_levels = asks_for_feed(argc, argv);

    int option;
    while ((option = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (option) {
        case 't':
            kind = find_kind(optarg);
            if (!kind) {
                fprintf(stderr, "Unknown meter type: %s\n", optarg);
                exit(1);
            }
            kind_name = kind->word;
            break;
        case 'r': {
            float level = level_option(argv[0], "-r", optarg);
            fprintf(info_stream(), "Reference level: %.1fdB\n", level);
            fflush(info_stream());
            ref_gain = powf(10.0f, level * -0.05f);
            break;
        }
        case 'c': {
            char *end;
            long value = strtol(optarg, &end, 10);
            if (end == optarg || *end)
                bad_number(argv[0], "-c", "a whole number", optarg);
            // Fewer than one column is one; more than there are meters is cut later.
            columns = value < 1 ? 1 : value > MAX_METERS ? MAX_METERS : (int)value;
            break;
        }
        case 'n':
            name_option = optarg;
            break;
        case 'H':
            print_usage(stdout, argv[0]);
            exit(0);
        case 'V':
            printf("tellvane %s\n", TELLVANE_VERSION);
            printf("License GPL-2.0-or-later: GNU GPL version 2 or later "
                   "<https://www.gnu.org/licenses/gpl-2.0.html>\n"
                   "This is free software: you are free to change and redistribute it.\n"
                   "There is NO WARRANTY, to the extent permitted by law.\n");
            exit(0);
        case 'R':
            restore = true;
            break;
        case 'B':
            if (strcmp(optarg, "classic") == 0) {
                ballistics = BALLISTICS_CLASSIC;
            } else if (strcmp(optarg, "iec") == 0) {
                ballistics = BALLISTICS_IEC;
            } else {
                fprintf(stderr, "Unknown ballistics: %s (classic or iec)\n", optarg);
                exit(1);
            }
            break;
        case 'O':
            over_level = powf(10.0f, level_option(argv[0], "--over", optarg) * 0.05f);
            break;
        case 'P':
            break;  // read before the loop
        case 'W':
            show_window = false;
            break;
        default:  // -h, or a word the parser refused (it has said why)
            help = true;
            break;
        }
    }
    if (restore && !help)
        exit(restore_journals(argc - optind, argv + optind));
    // libjack's own lines (its default sends some to standard output) stay
    // out of the feed, from the first client on.
    if (print_levels)
        jack_set_info_function(print_jack_message);

    // The parser has moved the option words ahead of the port names; its own
    // index is where the names begin, whichever way the values were written.
    std::vector<std::string> names = expand_port_patterns(help ? 0 : argc - optind, argv + optind);
    num_ports = (int)names.size();
    if (num_ports > MAX_METERS) {
        fprintf(stderr, "WARNING: at most %d ports are metered; not metered:", MAX_METERS);
        for (int k = MAX_METERS; k < num_ports; k++)
            fprintf(stderr, " '%s'", names[k].c_str());
        fprintf(stderr, "\n");
        num_ports = MAX_METERS;
    }
    num_meters = num_ports;
    if (kind->kind == METER_JF) {
        ports_per_meter = 2;
        if (num_ports % 2)
            fprintf(stderr, "WARNING: Jellyfish meters require an even number of inputs.\n");
        num_meters = num_ports / 2;
    }
    // No meter to show (no port, or a lone jellyfish port): the usage text.
    if (num_ports < 1 || num_meters < 1)
        usage(argv[0]);
    port_list.assign(names.begin(), names.begin() + num_ports);
    char *port_names[MAX_METERS];
    for (int k = 0; k < num_ports; k++) {
        port_names[k] = port_list[k].data();
        port_name_of[k] = port_list[k].c_str();
    }
    for (int i = 0; i < num_ports; i++)
        port_level[i].store(0.0f, std::memory_order_relaxed);
    clear_overs();
    iec_reset();
    if (show_window) {
        // The display thread pushes the window while the main thread waits
        // for events: Xlib must lock for itself.
        XInitThreads();
        if (SDL_Init(SDL_INIT_VIDEO) < 0) {
            fprintf(stderr, "Unable to init SDL: %s\n", SDL_GetError());
            exit(1);
        }
        kind->load_graphics();
        compose_panel(columns);
        watch_x();
    }
    honour_quit();

    if (name_option)
        snprintf(client_name, CLIENT_NAME_MAX + 1, "%s", name_option);
    else
        format_text(client_name, "tellvane-%d", (int)getpid());

    client = open_client();
    // An earlier run under this name left routing to put back: starting
    // would record the routing without it, and lose it for good.
    if (journal_left_over(client_name)) {
        jack_client_close(client);
        exit(1);
    }
    fprintf(info_stream(), "Registering as %s\n", client_name);
    fflush(info_stream());
    sample_rate.store(jack_get_sample_rate(client), std::memory_order_relaxed);
    jack_set_sample_rate_callback(client, on_sample_rate, nullptr);

    feed_start(kind->kind, port_name_of);
    if (show_window) {
        set_caption();
        display_thread = SDL_CreateThread(kind->display_loop, nullptr);
    } else {
        start_reader(kind->read_pass, kind->delay_ms);
    }
    if (kind->kind == METER_VU)
        rms_reset();
    jack_set_thread_init_callback(client, audio_thread_init, nullptr);
    jack_set_process_callback(client,
                              ballistics == BALLISTICS_IEC ? kind->process_iec : kind->process,
                              nullptr);
    watch_jack(client);
    report_latency(client);

    journal_written = write_journal(client_name, record_routing(client, port_names, num_ports));
    honour_quit();
    if (jack_activate(client)) {
        fprintf(stderr, "cannot activate client\n");
        shutdown(ENDING_SPLICE_FAILED);
    }
    for (int i = 0; i < num_ports; i++) {
        attach_meter(client, i, port_names[i]);
        honour_quit();
    }

    event_loop();
}
