// SPDX-License-Identifier: GPL-2.0-or-later
// What wakes the main thread: signals, the JACK server going away, ports
// coming and going, the X connection hanging up, and the time of the next
// pass. Other threads only set a request bit and write a byte to the wake
// pipe; the run sequence acts on what wait_for_requests returns. Nothing
// here ends the run.
#pragma once

#include <signal.h>

#include <atomic>

// The requests, each set by the thread named and taken by the main thread.
enum Request {
    REQUEST_QUIT = 1,          // a signal asked to end (signal thread)
    REQUEST_SERVER_GONE = 2,   // JACK's shutdown callback
    REQUEST_PORTS = 4,         // a port was registered or unregistered (JACK)
    REQUEST_X_LOST = 8,        // the X connection hung up (seen by the poll)
    REQUEST_LINKS = 16,        // a connection was made or broken (JACK)
    REQUEST_RESET = 32,        // SIGUSR1: the key r without a window (signal thread)
    REQUEST_INTEGRATION = 64,  // SIGUSR2: the space key, pause or continue (signal thread)
};
// The requests that end the run.
constexpr int REQUESTS_ENDING = REQUEST_QUIT | REQUEST_SERVER_GONE | REQUEST_X_LOST;

// The wake-ups of one run. Made by the main thread before any other thread;
// the signal thread and JACK's threads reach it through their callbacks'
// argument.
struct Events {
    // Any thread sets bits with a release fetch_or; the main thread takes
    // them with an acquire exchange.
    std::atomic<int> requests{0};
    int wake_pipe[2] = {-1, -1};  // read by the main thread, written by any
    sigset_t quit_signals;        // and SIGUSR1, SIGUSR2; fixed before the signal thread starts
};

// Before anything else in main: every one of descriptors 0, 1 and 2 that is
// closed is opened on /dev/null, so that no descriptor made later (the wake
// pipe, a client's socket) takes its number and receives what is meant for
// standard output. Returns the ones that were closed, bit k for descriptor k.
int open_closed_standard_fds();

// First thing in main after that: blocks the terminating signals and
// SIGUSR1 and SIGUSR2 in this thread, and so in every thread started later,
// and starts the thread that receives them and turns them into
// REQUEST_QUIT, REQUEST_RESET and REQUEST_INTEGRATION. False, after a
// message, when the pipe or the thread cannot be made.
bool start_events(Events &events);

// Any thread, async-signal-safe: sets `request` and wakes the main thread.
void post_request(Events &events, int request);

// Main thread: the requests posted since the last take, cleared.
int take_requests(Events &events);
// Any thread: whether a request that ends the run waits (it stays posted).
bool ending_requested(const Events &events);

// Main thread: sleeps until a request comes, the X connection (x_fd, -1
// without a window) has something to read, or timeout_ms (-1: no limit)
// have passed; then takes the requests. A connection that hung up adds
// REQUEST_X_LOST; a poll that fails otherwise, REQUEST_QUIT.
int wait_for_requests(Events &events, int x_fd, int timeout_ms);
