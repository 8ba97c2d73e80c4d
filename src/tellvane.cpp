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
#include "labels.h"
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
#include <chrono>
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
    ENDING_WINDOW_FAILED,  // the window could not be drawn again: status 1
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
    PortMatch match;                       // what the port arguments came to at start
    MeterLabel labels[MAX_METERS];         // what each meter's strip says
    LabelsShown labels_shown;
    std::vector<const char *> port_names;  // into settings.ports, for the lines at exit
    JackServerId jack_server;      // whose journal this run writes
    bool journal_written = false;  // removed once the routing is back
    bool ending = false;           // end_run is under way
    // The size a resize was last snapped from, and when: a window manager
    // that gives the same size straight back (a maximised window) keeps it.
    int snapped_w = 0, snapped_h = 0;
    std::chrono::steady_clock::time_point snapped_at;
    bool splice_cut = false;       // a quit request cut a splice short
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
    run.session.ending = true;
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
        if (how == ENDING_SPLICE_FAILED || run.splice_cut)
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
    if (result == SPLICE_QUIT) {
        // Half-way through a splice: what it had moved goes back as recorded.
        run.splice_cut = true;
        end_run(run, ENDING_CLEAN);
    }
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

// The names the lines at exit use, once settings.ports has changed.
static void note_port_names(Run &run)
{
    run.port_names.clear();
    for (const std::string &port : run.settings.ports)
        run.port_names.push_back(port.c_str());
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

    // Patterns are read, and --strict checks every name, against the
    // server's ports before anything is changed; the others wait if need be.
    PortMatch &match = run.match;
    bool any_pattern = false;
    for (const std::string &name : s.port_args)
        any_pattern = any_pattern || looks_like_pattern(name.c_str());
    // The display is checked before the server is asked anything.
    bool display_checked = false;
    if (any_pattern || s.strict) {
        if (s.show_window && !x_display_opens())
            exit(1);
        display_checked = true;
        if (!expand_port_arguments(s.port_args, &match))
            exit(1);
    } else {
        match.names = s.port_args;
        match.from_pattern.assign(s.port_args.size(), -1);
        match.found.assign(s.port_args.size(), true);
    }
    if (s.strict) {
        bool all = true;
        for (size_t k = 0; k < match.names.size(); k++)
            if (!match.found[k]) {
                fprintf(stderr, "Can't find port '%s'\n", printable(match.names[k]).c_str());
                all = false;
            }
        if (!all) {
            fprintf(stderr, "Nothing was changed (--strict: every port must be there)\n");
            exit(1);
        }
    }
    std::vector<std::string> &names = match.names;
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
    match.from_pattern.resize(std::min<size_t>(match.from_pattern.size(), (size_t)count));
    s.ports.assign(names.begin(), names.begin() + count);
    s.num_ports = count;
    s.num_meters = count / s.ports_per_meter;
    if (s.ports_per_meter == 2 && count % 2 && !any_pattern)
        fprintf(stderr, "WARNING: Jellyfish meters require an even number of inputs.\n");
    // No meter to show (no port, or a lone jellyfish port): the usage text.
    if (count < 1 || s.num_meters < 1)
        usage_failure(argv[0]);
    if (s.show_window && !display_checked && !x_display_opens())
        exit(1);
    note_port_names(run);
}

// The window at `layout`, with the faces drawn for its zoom, and the size
// hints that keep a user's resize to the zoom steps. False after a message.
static bool show_layout(Run &run, const PanelLayout &layout)
{
    Panel &panel = run.panel;
    if ((layout.zoom != panel.zoom && !load_faces(panel, run.kind->faces, layout.zoom)) ||
        !compose_grid(panel, layout, run.settings.num_meters))
        return false;
    set_zoom_hints(panel.face_w1 * layout.columns, (panel.face_h1 + LABEL_STRIP_H) * layout.rows);
    return true;
}

static void open_window(Run &run)
{
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        fprintf(stderr, "Unable to init SDL: %s\n", SDL_GetError());
        exit(1);
    }
    const Settings &s = run.settings;
    // The zoom-1 faces first: the grid is planned from their size.
    if (!load_faces(run.panel, run.kind->faces))
        exit(1);
    // The screen's size is known before the window is opened; 0 when the
    // video driver does not say.
    const SDL_VideoInfo *video = SDL_GetVideoInfo();
    PanelLayout layout = plan_panel(run.panel.face_w1, run.panel.face_h1, s.num_meters, s.columns,
                                    s.zoom, screen_zoom(), video ? video->current_w : 0,
                                    video ? video->current_h : 0);
    if (!show_layout(run, layout))
        exit(1);
    run_for_x_handler = &run;
}

// A resize by the user: the window is drawn again at the zoom step that
// fits the new size, and set to that step's size exactly; the kind starts
// its drawing afresh on the new faces.
static void resize_window(Run &run, KindContext &context, int width, int height)
{
    Panel &panel = run.panel;
    // The event may be older than the window.
    window_size(&width, &height);
    PanelLayout layout = {zoom_for_size(panel, width, height), panel.columns, panel.rows, 0};
    int w, h;
    layout_size(panel, layout, &w, &h);
    // Within the pixel a face that the hints' steps may round off, the
    // window is at its step already: setting it again could only start a
    // tug with the window manager.
    if (layout.zoom == panel.zoom && abs(width - w) <= panel.columns &&
        abs(height - h) <= panel.rows)
        return;
    auto now = std::chrono::steady_clock::now();
    bool insisted = width == run.snapped_w && height == run.snapped_h &&
                    now - run.snapped_at < std::chrono::seconds(1);
    if (layout.zoom == panel.zoom && insisted)
        return;
    PanelLayout before = {panel.zoom, panel.columns, panel.rows, 0};
    // The faces take a while to load, and a user who resized again
    // meanwhile would have the newer size undone by this one's step (SDL
    // passes over every configure until its own request's comes back): the
    // size is looked at again once they are in.
    bool loaded = true;
    for (int look = 0; look < 3; look++) {
        loaded = layout.zoom == panel.zoom || load_faces(panel, run.kind->faces, layout.zoom);
        if (!loaded)
            break;
        int now_w = width, now_h = height;
        if (!window_size(&now_w, &now_h) || (now_w == width && now_h == height))
            break;
        width = now_w;
        height = now_h;
        layout.zoom = zoom_for_size(panel, width, height);
    }
    run.snapped_w = width;
    run.snapped_h = height;
    run.snapped_at = now;
    // Faces missing at the new zoom keep the window at the one before.
    if (!(loaded && show_layout(run, layout)) && !show_layout(run, before))
        end_run(run, ENDING_WINDOW_FAILED);
    run.kind->start(run.kind_state, context);
    reset_labels(run.labels_shown);
    forget_changed(panel.changed);
}

// The journal again after a connection was moved onto a meter, so that a
// run that dies gives it back too. Nothing is journalled under --tap: no
// path is touched then.
static void keep_journal(Run &run)
{
    if (!run.splice.journal_changed || run.settings.tap)
        return;
    run.splice.journal_changed = false;
    if (write_journal({run.jack_server, run.settings.client_name, run.splice.journal}))
        run.journal_written = true;
}

static const char *state_word(PortState state)
{
    return state == PORT_OK ? "ok" : state == PORT_WAITING ? "waiting" : "gone";
}

// What the feed says of each meter's ports: waiting while any is, gone
// while any is, else ok.
static void note_states(Run &run)
{
    const Settings &s = run.settings;
    for (int m = 0; m < s.num_meters; m++) {
        PortState state = PORT_OK;
        for (int k = 0; k < s.ports_per_meter; k++) {
            PortState one = port_state(run.splice, m * s.ports_per_meter + k);
            if (one == PORT_WAITING || (one == PORT_GONE && state == PORT_OK))
                state = one;
        }
        run.feed.state[m] = state_word(state);
        MeterLabel &label = run.labels[m];
        label.state = state == PORT_OK ? LABEL_OK : state == PORT_WAITING ? LABEL_WAITING : LABEL_GONE;
        label.name.clear();
        label.mutes = false;
        for (int k = 0; k < s.ports_per_meter; k++) {
            const NamedPort &n = run.splice.named[m * s.ports_per_meter + k];
            // A pattern still waiting is named whole: its client part is what tells it.
            std::string name = n.awaits_match ? n.given : short_port_name(n.given);
            label.name += (k ? " / " : "") + name;
            label.mutes = label.mutes || (n.input && !run.splice.tap);
        }
    }
}

// After the splices changed: the names the meters show (a waiting
// pattern's meter names its port once it has one), and the meters that a
// pattern's new matches added: the settings, the window and the kind's
// state grow to hold them.
static void follow_splices(Run &run, KindContext &context)
{
    Settings &s = run.settings;
    int count = run.splice.count;
    s.ports.resize((size_t)count);
    for (int k = 0; k < count; k++)
        s.ports[k] = run.splice.named[k].given;
    note_port_names(run);
    int meters = count / s.ports_per_meter;
    if (count != s.num_ports) {
        s.num_ports = count;
        if (meters != s.num_meters) {
            s.num_meters = meters;
            if (s.show_window && !compose_panel(run.panel, s.columns, meters))
                end_run(run, ENDING_SPLICE_FAILED);
            reset_labels(run.labels_shown);
            run.kind->start(run.kind_state, context);
        }
    }
    note_states(run);
}

// A port came or went, or a connection changed: the splices follow.
static void follow_graph(Run &run, KindContext &context, int asked)
{
    Settings &s = run.settings;
    Session &session = run.session;
    AudioCells &cells = run.audio->cells;
    FILE *info = info_stream(s);
    if (asked & REQUEST_PORTS) {
        end_run_after(run, splice_returning_ports(run.splice, session, cells, info));
        end_run_after(run, take_up_new_ports(run.splice, session, cells, info));
    }
    end_run_after(run, keep_inserts_true(run.splice, session, cells, info));
    keep_journal(run);
    follow_splices(run, context);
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
        if (asked & (REQUEST_PORTS | REQUEST_LINKS))
            follow_graph(run, context, asked);
        int resized_w = 0, resized_h = 0;
        if (s.show_window && pump_window_events(cells, run.panel, &resized_w, &resized_h))
            end_run(run, ENDING_CLEAN);
        if (resized_w > 0)
            resize_window(run, context, resized_w, resized_h);
        if (ms_until_pass(pacer) == 0) {
            if (s.show_window) {
                run.kind->draw_pass(run.kind_state, context);
                show_labels(run.labels_shown, run.panel, run.labels, s.num_meters,
                            cells.paused.load(std::memory_order_relaxed) != 0);
                push_changed(run.panel.changed, run.panel.screen);
            } else {
                run.kind->read_pass(run.kind_state, context);
            }
            // A reader that went away ends the run as a closed window does.
            if (s.print_levels && !feed_line(run.feed, s, run.readings, cells, run.events))
                end_run(run, run.feed.error ? ENDING_FEED_FAILED : ENDING_CLEAN);
            run.readings.lines_told = run.feed.lines;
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
    audio.num_ports = MAX_METERS;
    audio.tap = s.tap;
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
    run.feed.client = session.client;
    run.feed.fields = run.kind->feed;
    run.kind_state = run.kind->make();
    KindContext context = {s, audio.cells, s.show_window ? &run.panel : nullptr, run.readings};
    if (s.show_window)
        set_caption(run.kind->word, name);
    run.kind->start(run.kind_state, context);
    reset_labels(run.labels_shown);

    jack_set_thread_init_callback(session.client, audio_thread_init, &audio);
    jack_set_process_callback(session.client, process_audio, &audio);
    watch_jack(session);
    report_latency(session.client, audio);

    Splice &splice = run.splice;
    splice.tap = s.tap;
    splice.strict = s.strict;
    splice.patterns = std::move(run.match.patterns);
    record_routing(splice, session.client, s.ports, run.match.from_pattern);
    if (s.strict) {
        // A port that went between the first look and this one.
        for (int k = 0; k < splice.count; k++)
            if (!splice.named[k].port) {
                fprintf(stderr, "Can't find port '%s'\n", printable(splice.named[k].given).c_str());
                splice.strict = false;
            }
    }
    if (!anything_to_meter(splice) || (s.strict && !splice.strict)) {
        fprintf(stderr, "Nothing to meter: no port named is there%s\n",
                s.strict ? " (--strict)" : ", nor can be");
        jack_client_close(session.client);
        exit(1);
    }
    if (!s.tap)
        run.journal_written = write_journal({run.jack_server, s.client_name, splice.journal});
    splice.journal_changed = false;
    honour_quit(run);
    if (jack_activate(session.client)) {
        fprintf(stderr, "cannot activate client\n");
        end_run(run, ENDING_SPLICE_FAILED);
    }
    for (int i = 0; i < s.num_ports; i++) {
        end_run_after(run, attach_meter(splice, session, audio.cells, i));
        honour_quit(run);
    }
    // What changed while the splices were made: sources that came after
    // their port was spliced, ports that appeared meanwhile.
    follow_graph(run, context, REQUEST_PORTS | REQUEST_LINKS);
    run_loop(run, context, x_fd);
}
