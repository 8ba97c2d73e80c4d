// SPDX-License-Identifier: GPL-2.0-or-later
// What wakes the main thread: the window's events, signals, the JACK server
// going away, ports coming and going, the X connection breaking. Other
// threads only set a request and write a byte to the wake pipe; the main
// thread acts on every request itself, between its own steps.
#pragma once

#include <jack/jack.h>

#include <atomic>

// The requests, each set once by the thread named and read by the main thread.
enum Request {
    REQUEST_QUIT = 1,          // a signal asked to end (signal thread), or the
                               // level feed's reader went away (the feed's writer)
    REQUEST_SERVER_GONE = 2,   // JACK's shutdown callback
    REQUEST_PORTS = 4,         // a port was registered or unregistered (JACK)
    REQUEST_X_LOST = 8,        // the X connection broke on another thread
};
extern std::atomic<int> requests;

// First thing in main: blocks the terminating signals in this thread, and
// so in every thread started later, and starts the thread that receives
// them and turns them into REQUEST_QUIT.
void start_signal_thread();

// Any thread, async-signal-safe: sets `request` and wakes the main thread.
void post_request(int request);

// Main thread: the requests posted since the last call, cleared.
int take_requests();
// Main thread, during start-up: ends the run (status 0) if a signal asked to.
void honour_quit();

// Main thread, once the client is open: the server's end and port
// registrations are reported through post_request.
void watch_jack(jack_client_t *client);

// Main thread, once the window is open: a broken X connection restores the
// routing and ends the run with status 1 instead of ending the process at once.
void watch_x();

// Display thread, after each pass: wakes the main thread when another
// thread's X call left events in the queue, which polling cannot see.
void check_queued_events();

// Main thread: waits for the next thing to act on, for as long as it takes.
[[noreturn]] void event_loop();

// Any thread: true once JACK has said that the server went away.
bool server_gone();
// The reason that JACK gave when the server went away.
const char *server_gone_reason();
