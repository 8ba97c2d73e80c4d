// SPDX-License-Identifier: GPL-2.0-or-later
// The run sequence: reads the command line into the settings, brings the
// window, the JACK client and the process callback up in a fixed order,
// splices every port, then runs the loop on the main thread, which owns the
// window: it waits for a request, the window's events or the next pass, and
// acts on each. Everything below returns what happened; only end_run, here,
// ends the process once the run has begun, and it puts the user's routing
// back first. Without a window (--no-window) the passes only read, and
// nothing of the video system is started.
#include "tellvane.h"

#include "audio.h"
#include "dpm.h"
#include "events.h"
#include "feed.h"
#include "jf.h"
#include "journal.h"
#include "kind.h"
#include "lu.h"
#include "panel.h"
#include "ports.h"
#include "ppm.h"
#include "scope.h"
#include "session.h"
#include "settings.h"
#include "vu.h"
#include "window.h"

#include <SDL/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// The kinds, in the order the usage text lists them; the words end with a
// null for the parser.
static const KindRow *const kinds[] = {&vu_row, &ppm_row, &dpm_row, &jf_row, &sco_row, &lu_row};
constexpr int KIND_COUNT = sizeof kinds / sizeof *kinds;

// The ways a run ends once start-up has begun.
enum Ending {
    ENDING_CLEAN,          // window closed, a signal, the feed's reader gone: status 0
    ENDING_SPLICE_FAILED,  // a port could not be registered or spliced: status 1
    ENDING_X_LOST,         // the X connection broke: status 1, the window is not touched
    ENDING_SERVER_GONE,    // the JACK server went away: status 1, JACK is not touched
    ENDING_FEED_FAILED,    // the level feed could not be written (not a reader gone): status 1
};

// Everything a run owns, made on the main thread.
struct Run {
    Events events;
    Settings settings;
    const KindRow *kind = nullptr;
    std::unique_ptr<Audio> audio = std::make_unique<Audio>();
    Session session;
    Splice splice;
    Panel panel;
    Readings readings = {};
    Feed feed;
    void *kind_state = nullptr;
    std::vector<const char *> port_names;  // into settings.ports, for the lines at exit
    JackServerId jack_server;      // whose journal this run writes
    bool journal_written = false;  // removed once the routing is back
    bool ending = false;           // end_run is under way
    int ending_status = 0;
};

// Xlib's IO error handler has no argument: the run it ends. Set once by the
// main thread before the handler is installed; the handler runs on the main
// thread, the only one that calls Xlib.
static Run *run_for_x_handler;

// Puts the user's routing back (after a failed splice, also every connection
// found at start), closes the client, says the overs and ends the process.
[[noreturn]] static void end_run(Run &run, Ending how)
{
    run.ending = true;
    int status = run.ending_status = how == ENDING_CLEAN ? 0 : 1;
    // Every step below checks the graph and says what failed in its own
    // words; libjack's lines would only repeat it.
    show_jack_messages(false);

    Session &session = run.session;
    const std::string &name = run.settings.client_name;
    if (session.client && (how == ENDING_SERVER_GONE || server_gone(session))) {
        fprintf(stderr, "JACK server has gone away: %s\n",
                printable(server_gone_reason(session)).c_str());
        // The server took the graph with it: nothing is left to put back.
        if (run.journal_written)
            remove_journal(run.jack_server, name);
        status = run.ending_status = 1;
    } else if (session.client) {
        bool whole = restore_connections(run.splice, session, run.audio->cells);
        if (how == ENDING_SPLICE_FAILED)
            whole = restore_recorded(run.splice, session) && whole;
        if (run.journal_written && whole)
            remove_journal(run.jack_server, name);
        else if (run.journal_written)
            fprintf(stderr, "Not all of the routing could be put back; once its ports are there: "
                            "tellvane --restore %s\n",
                    shell_word(name).c_str());
        jack_client_close(session.client);
    }
    if (run.settings.print_levels)
        finish_feed(run.feed);
    if (how == ENDING_FEED_FAILED)
        fprintf(stderr, "Cannot write the level feed: %s\n", strerror(run.feed.error));
    // The audio thread has stopped (or the server took it): the counts are final.
    if (run.kind && run.kind->report && run.kind_state) {
        KindContext context = {run.settings, run.audio->cells, nullptr, run.readings};
        run.kind->report(run.kind_state, context, info_stream(run.settings));
    }
    report_overs(run.audio->cells, info_stream(run.settings), run.port_names.data(),
                 run.settings.num_meters, run.settings.ports_per_meter);
    if (how == ENDING_X_LOST) {
        // Xlib is broken: no video call.
        fprintf(stderr, "Lost the connection to the X server\n");
        fflush(stdout);
        _exit(1);
    }
    if (run.settings.show_window)
        SDL_Quit();
    exit(status);
}

// Xlib calls this when the connection breaks, and ends the process if it
// returns: it never does. A break met while the run is ending already
// (SDL_Quit talks to the server) ends it with the status under way.
static int x_connection_lost(Display *)
{
    Run &run = *run_for_x_handler;
    if (run.ending) {
        fflush(stdout);
        _exit(run.ending_status);
    }
    end_run(run, ENDING_X_LOST);
}

static void end_run_after(Run &run, SpliceResult result)
{
    if (result == SPLICE_SERVER_GONE)
        end_run(run, ENDING_SERVER_GONE);
    if (result == SPLICE_FAILED)
        end_run(run, ENDING_SPLICE_FAILED);
}

// During start-up: a signal that asked to end is honoured between steps.
static void honour_quit(Run &run)
{
    if (ending_requested(run.events))
        end_run(run, ENDING_CLEAN);
}

[[noreturn]] static void usage_failure(const char *program)
{
    print_usage(stderr, program);
    exit(1);
}

// The command line into run.settings; ends the process for every answer
// that is not a run.
static void read_command_line(Run &run, int argc, char **argv)
{
    const char *words[KIND_COUNT + 1] = {};
    for (int k = 0; k < KIND_COUNT; k++)
        words[k] = kinds[k]->word;
    CommandLine line = parse_command_line(argc, argv, words);
    run.settings = line.settings;
    Settings &s = run.settings;
    fputs(line.notes.c_str(), info_stream(s));
    fflush(info_stream(s));
    fputs(line.error.c_str(), stderr);
    switch (line.action) {
    case COMMAND_RUN:
        break;
    case COMMAND_HELP:
        print_usage(stdout, argv[0]);
        exit(0);
    case COMMAND_VERSION:
        print_version();
        exit(0);
    case COMMAND_FAILED:
        exit(1);
    case COMMAND_RESTORE:
        exit(restore_journals(s.port_args, s.forget, run.events));
    case COMMAND_USAGE:
        s.port_args.clear();
        break;
    }
    run.kind = kinds[s.kind_index];
    // libjack's own lines (its default sends some to standard output) stay
    // out of the feed, from the first client on.
    if (s.print_levels)
        send_jack_info_to_stderr();

    std::vector<std::string> names = s.port_args;
    if (!expand_port_patterns(&names))
        exit(1);
    int count = (int)names.size();
    // A kind of no fixed width (lu) takes its programmes' width from the layout.
    s.ports_per_meter = std::max(1, run.kind->ports_per_meter ? run.kind->ports_per_meter : s.layout.width);
    const int width = s.ports_per_meter;
    if (!run.kind->ports_per_meter && count % width) {
        fprintf(stderr, "Layout %s takes %d ports a programme: %d ports make no whole programmes\n",
                s.layout.word.c_str(), width, count);
        exit(1);
    }
    const int most = MAX_METERS - MAX_METERS % width;
    if (count > most) {
        fprintf(stderr, "WARNING: at most %d ports are metered; not metered:", most);
        for (int k = most; k < count; k++)
            fprintf(stderr, " '%s'", printable(names[k]).c_str());
        fprintf(stderr, "\n");
        count = most;
    }
    s.ports.assign(names.begin(), names.begin() + count);
    s.num_ports = count;
    s.num_meters = count / s.ports_per_meter;
    if (s.ports_per_meter == 2 && count % 2)
        fprintf(stderr, "WARNING: Jellyfish meters require an even number of inputs.\n");
    // No meter to show (no port, or a lone jellyfish port): the usage text.
    if (count < 1 || s.num_meters < 1)
        usage_failure(argv[0]);
    for (const std::string &port : s.ports)
        run.port_names.push_back(port.c_str());
}

static void open_window(Run &run)
{
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        fprintf(stderr, "Unable to init SDL: %s\n", SDL_GetError());
        exit(1);
    }
    if (!load_faces(run.panel, run.kind->faces) ||
        !compose_panel(run.panel, run.settings.columns, run.settings.num_meters))
        exit(1);
    run_for_x_handler = &run;
}

// The loop: requests first, then the window's events, then the pass when
// it is due; then sleep until one of them has something.
[[noreturn]] static void run_loop(Run &run, KindContext &context, int x_fd)
{
    Settings &s = run.settings;
    AudioCells &cells = run.audio->cells;
    Pacer pacer;
    start_pacer(pacer, run.kind->pause_ms);
    forget_changed(run.panel.changed);
    int asked = take_requests(run.events);
    for (;;) {
        if (asked & REQUEST_SERVER_GONE)
            end_run(run, ENDING_SERVER_GONE);
        if (asked & REQUEST_X_LOST)
            end_run(run, ENDING_X_LOST);
        if (asked & REQUEST_QUIT)
            end_run(run, ENDING_CLEAN);
        if (asked & REQUEST_RESET)
            request_reset(cells);
        if (asked & REQUEST_INTEGRATION)
            cells.integration_toggles.fetch_add(1, std::memory_order_relaxed);
        if (asked & REQUEST_PORTS)
            end_run_after(run, splice_returning_ports(run.splice, run.session, cells,
                                                      info_stream(s)));
        if (s.show_window && pump_window_events(cells, run.panel))
            end_run(run, ENDING_CLEAN);
        if (ms_until_pass(pacer) == 0) {
            if (s.show_window) {
                run.kind->draw_pass(run.kind_state, context);
                push_changed(run.panel.changed, run.panel.screen);
            } else {
                run.kind->read_pass(run.kind_state, context);
            }
            // A reader that went away ends the run as a closed window does.
            if (s.print_levels && !feed_line(run.feed, s, run.readings, cells, run.events))
                end_run(run, run.feed.error ? ENDING_FEED_FAILED : ENDING_CLEAN);
            pass_done(pacer);
        }
        asked = wait_for_requests(run.events, x_fd, ms_until_pass(pacer));
    }
}

void tellvane_main(int argc, char **argv)
{
    // The run lives as long as the process: the signal thread and JACK's
    // callbacks hold on to it.
    int closed_fds = open_closed_standard_fds();
    Run &run = *new Run();
    // Before any other thread exists, so that all of them inherit the mask.
    if (!start_events(run.events))
        exit(1);
    read_command_line(run, argc, argv);
    Settings &s = run.settings;
    if (s.print_levels && (closed_fds & (1 << STDOUT_FILENO))) {
        fprintf(stderr, "Standard output is closed: the level feed (--print) has nowhere to go\n");
        exit(1);
    }
    if (s.print_levels)
        open_feed(run.feed);
    Audio &audio = *run.audio;
    reset_audio(audio);
    audio.num_ports = s.num_ports;
    audio.over_level = s.over_level;
    audio.measure = s.ballistics == BALLISTICS_IEC ? run.kind->period_iec : run.kind->period;

    int x_fd = -1;
    if (s.show_window) {
        open_window(run);
        x_fd = watch_x(x_connection_lost);
    }
    honour_quit(run);

    Session &session = run.session;
    session.events = &run.events;
    const char *name = s.client_name.c_str();
    if (!open_session(session, name))
        exit(1);
    // An earlier run under this name left routing to put back: starting
    // would record the routing without it, and lose it for good.
    run.jack_server = this_jack_server();
    if (journal_left_over(run.jack_server, s.client_name)) {
        jack_client_close(session.client);
        exit(1);
    }
    fprintf(info_stream(s), "Registering as %s\n", printable(name).c_str());
    fflush(info_stream(s));
    audio.client = session.client;
    audio.cells.sample_rate.store(jack_get_sample_rate(session.client), std::memory_order_relaxed);
    jack_set_sample_rate_callback(session.client, on_sample_rate, &audio);

    run.feed.kind_word = run.kind->word;
    run.feed.fields = run.kind->feed;
    run.kind_state = run.kind->make();
    KindContext context = {s, audio.cells, s.show_window ? &run.panel : nullptr, run.readings};
    if (s.show_window)
        set_caption(run.kind->word, name);
    run.kind->start(run.kind_state, context);

    jack_set_thread_init_callback(session.client, audio_thread_init, &audio);
    jack_set_process_callback(session.client, process_audio, &audio);
    watch_jack(session);
    report_latency(session.client, audio);

    run.journal_written = write_journal(
        {run.jack_server, s.client_name, record_routing(run.splice, session.client, s.ports)});
    honour_quit(run);
    if (jack_activate(session.client)) {
        fprintf(stderr, "cannot activate client\n");
        end_run(run, ENDING_SPLICE_FAILED);
    }
    for (int i = 0; i < s.num_ports; i++) {
        end_run_after(run, attach_meter(run.splice, session, audio.cells, i));
        honour_quit(run);
    }
    run_loop(run, context, x_fd);
}
