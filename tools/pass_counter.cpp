// SPDX-License-Identifier: GPL-2.0-or-later
// Counts a window's passes from outside, for scripts/measure-cpu.sh: every
// drawing into the window, or into any window below it, raises a damage
// report (X DAMAGE extension, one report per rectangle), and reports whose
// server times lie within a gap of the one before belong to the same pass.
// A pass of tellvane ends in one push of its rectangles; a peer that draws
// a pass in several requests still draws them within a millisecond or two.
// Without a window id it watches the root window, that is every client of
// the display: right for a private X server where one client draws.
//
// Watching is not free: the X server sends an event for every rectangle
// any client draws, and that work is charged to whoever is measured. So
// the counter can rest (no damage object at all) while CPU is measured.
//
// Usage: pass_counter [--gap MS] [WINDOW_ID]. It starts watching. Each line
// read on stdin is answered on stdout with the passes so far and the
// damaged pixels so far (the sum of the rectangles' areas); the line
// "rest" stops watching first, "watch" starts again. Single-threaded.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <poll.h>
#include <unistd.h>

static long passes;
static long long damaged_pixels;
static Time last_report;
static bool any_report;
static Damage damage;  // 0 at rest

// The watched windows may go before the counter does: their errors are
// expected and harmless.
static int ignore_error(Display *, XErrorEvent *) { return 0; }

static void count_reports(Display *display, int event_base, long gap_ms)
{
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != event_base + XDamageNotify)
            continue;
        auto *report = (XDamageNotifyEvent *)&event;
        if (!any_report || report->timestamp - last_report > (Time)gap_ms)
            passes++;
        any_report = true;
        last_report = report->timestamp;
        damaged_pixels += (long long)report->area.width * report->area.height;
    }
}

// A window's damage includes the drawing into the windows below it.
static void obey(Display *display, Window window, const char *line)
{
    if (strcmp(line, "watch") == 0 && !damage)
        damage = XDamageCreate(display, window, XDamageReportRawRectangles);
    else if (strcmp(line, "rest") == 0 && damage) {
        XDamageDestroy(display, damage);
        damage = 0;
    }
}

int main(int argc, char **argv)
{
    static const option options[] = {{"gap", required_argument, nullptr, 'g'},
                                     {nullptr, 0, nullptr, 0}};
    long gap_ms = 4;
    int option;
    while ((option = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        if (option != 'g') {
            fprintf(stderr, "usage: %s [--gap MS] [WINDOW_ID]\n", argv[0]);
            return 1;
        }
        gap_ms = atol(optarg);
    }
    if (optind < argc - 1) {
        fprintf(stderr, "usage: %s [--gap MS] [WINDOW_ID]\n", argv[0]);
        return 1;
    }

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "pass_counter: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_error);
    int event_base, error_base;
    if (!XDamageQueryExtension(display, &event_base, &error_base)) {
        fprintf(stderr, "pass_counter: the X server has no DAMAGE extension\n");
        return 1;
    }
    Window window = optind < argc ? strtoul(argv[optind], nullptr, 0) : DefaultRootWindow(display);
    obey(display, window, "watch");
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);

    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    char line[256];
    size_t length = 0;
    for (;;) {
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char input[256];
            ssize_t got = read(STDIN_FILENO, input, sizeof input);
            if (got <= 0)
                break;
            for (ssize_t k = 0; k < got; k++) {
                if (input[k] != '\n') {
                    if (length < sizeof line - 1)
                        line[length++] = input[k];
                    continue;
                }
                line[length] = 0;
                length = 0;
                // Whatever the server has reported up to now is counted
                // before an answer: the round trip of XSync brings it in,
                // and it follows the request to watch or rest.
                obey(display, window, line);
                XSync(display, False);
                count_reports(display, event_base, gap_ms);
                printf("%ld %lld\n", passes, damaged_pixels);
            }
            fflush(stdout);
        } else
            count_reports(display, event_base, gap_ms);
        if (poll(fds, 2, -1) < 0)
            break;
    }
    XCloseDisplay(display);
    return 0;
}
