// SPDX-License-Identifier: GPL-2.0-or-later
// The main thread's wake-ups and its event loop. Signals are blocked in
// every thread and received by one thread of their own, so that no JACK
// request is ever interrupted half-way; JACK's callbacks and the display
// thread only post a request. The main thread sleeps in poll() on the wake
// pipe and the X connection until one of them has something, then acts.
#include "events.h"

#include "overs.h"
#include "ports.h"
#include "tellvane.h"

#include <SDL/SDL_syswm.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::atomic<int> requests;

// Set before any other thread exists, read-only afterwards.
static pthread_t main_thread;
static sigset_t quit_signals;
static int wake_pipe[2] = {-1, -1};

// Set once by the main thread when the window opens; read by the display
// thread in check_queued_events after the window exists. The connection's
// descriptor is polled only where events have a connection of their own:
// on a connection shared with the drawing, every reply to the display
// thread would wake the main thread for nothing.
static Display *x_display;
static int x_fd = -1;

// Written once by JACK's shutdown callback before its release store to
// server_gone_flag; read by the main thread after the acquire load.
static char gone_reason[TEXT_SIZE];
static std::atomic<int> server_gone_flag;

// Async-signal-safe. A full pipe already holds a wake-up; nothing is lost.
static void wake_main_thread()
{
    char byte = 1;
    ssize_t written = write(wake_pipe[1], &byte, 1);
    (void)written;
}

void post_request(int request)
{
    requests.fetch_or(request, std::memory_order_release);
    wake_main_thread();
}

int take_requests()
{
    // Pairs with the release in post_request.
    return requests.exchange(0, std::memory_order_acquire);
}

static void *receive_signals(void *)
{
    for (;;) {
        int signal_number;
        if (sigwait(&quit_signals, &signal_number) == 0)
            post_request(REQUEST_QUIT);
    }
    return nullptr;
}

void start_signal_thread()
{
    main_thread = pthread_self();
    // A write to a reader that went away (a closed X connection, a closed
    // pipe) must come back as an error to handle, not end the process.
    signal(SIGPIPE, SIG_IGN);
    sigemptyset(&quit_signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&quit_signals, s);
    // Threads inherit the mask: libjack's, SDL's and ours never see them.
    pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        fprintf(stderr, "Cannot make a pipe: %s\n", strerror(errno));
        exit(1);
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, receive_signals, nullptr) != 0) {
        fprintf(stderr, "Cannot start the signal thread\n");
        exit(1);
    }
    pthread_detach(thread);
}

void honour_quit()
{
    // Pairs with the release in post_request; the bit stays for the loop.
    if (requests.load(std::memory_order_acquire) & REQUEST_QUIT)
        shutdown(ENDING_CLEAN);
}

static void on_server_gone(jack_status_t, const char *reason, void *)
{
    // A JACK thread: copy without allocating, then publish.
    size_t k = 0;
    if (!reason || !*reason)
        reason = "no reason given";
    for (; reason[k] && k < sizeof gone_reason - 1; k++)
        gone_reason[k] = reason[k];
    gone_reason[k] = 0;
    server_gone_flag.store(1, std::memory_order_release);
    post_request(REQUEST_SERVER_GONE);
}

static void on_port_registration(jack_port_id_t, int, void *)
{
    post_request(REQUEST_PORTS);
}

// A client's activation shows only as a new graph order; its ports can be
// connected from then on.
static int on_graph_order(void *)
{
    post_request(REQUEST_PORTS);
    return 0;
}

void watch_jack(jack_client_t *jack)
{
    jack_on_info_shutdown(jack, on_server_gone, nullptr);
    jack_set_port_registration_callback(jack, on_port_registration, nullptr);
    jack_set_graph_order_callback(jack, on_graph_order, nullptr);
}

bool server_gone()
{
    // Pairs with the release in on_server_gone.
    return server_gone_flag.load(std::memory_order_acquire) != 0;
}

const char *server_gone_reason()
{
    return server_gone() ? gone_reason : "";
}

// Xlib calls this when the connection breaks, on whichever thread found it,
// and ends the process if it returns: it never does.
static int x_connection_lost(Display *)
{
    if (pthread_equal(pthread_self(), main_thread))
        shutdown(ENDING_X_LOST);
    // The main thread restores; this thread holds Xlib and must not go on.
    post_request(REQUEST_X_LOST);
    for (;;)
        pause();
}

void watch_x()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) > 0 && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display) {
        x_display = info.info.x11.display;
        if (info.info.x11.gfxdisplay && info.info.x11.gfxdisplay != x_display)
            x_fd = ConnectionNumber(x_display);
    }
    XSetIOErrorHandler(x_connection_lost);
}

void check_queued_events()
{
    // Without a poll on the connection, what waits in its socket is read
    // here (without blocking), so that a press is answered within a pass.
    int mode = x_fd >= 0 ? QueuedAlready : QueuedAfterReading;
    bool queued = x_display && XEventsQueued(x_display, mode) > 0;
    if (queued || SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_ALLEVENTS) > 0)
        wake_main_thread();
}

static void act_on_requests()
{
    int pending = take_requests();
    if (pending & REQUEST_SERVER_GONE)
        shutdown(ENDING_SERVER_GONE);
    if (pending & REQUEST_X_LOST)
        shutdown(ENDING_X_LOST);
    if (pending & REQUEST_QUIT)
        shutdown(ENDING_CLEAN);
    if (pending & REQUEST_PORTS)
        splice_returning_ports();
}

// Everything the window has sent so far; the queue is empty afterwards, so
// that a poll on the connection cannot sleep over a waiting event. The key
// r starts the lamps, holds and maxima of every meter again.
static void pump_window_events()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_KEYDOWN:
            if (event.key.keysym.sym == SDLK_r)
                request_reset();
            break;
        case SDL_MOUSEBUTTONDOWN:
            paused.store(1, std::memory_order_relaxed);
            break;
        case SDL_MOUSEBUTTONUP:
            paused.store(0, std::memory_order_relaxed);
            break;
        case SDL_QUIT:
            shutdown(ENDING_CLEAN);
        default:
            break;
        }
    }
}

void event_loop()
{
    for (;;) {
        act_on_requests();
        // Without a window only the wake pipe has anything to say.
        if (show_window)
            pump_window_events();
        act_on_requests();

        pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {x_fd, POLLIN, 0}};
        if (poll(fds, x_fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
            shutdown(ENDING_CLEAN);
        // A connection that hung up without Xlib noticing yet.
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
            shutdown(ENDING_X_LOST);
        char drain[64];
        while (read(wake_pipe[0], drain, sizeof drain) > 0) {
        }
    }
}
