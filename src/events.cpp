// SPDX-License-Identifier: GPL-2.0-or-later
// The main thread's wake-ups. Signals are blocked in every thread and
// received by one thread of their own, so that no JACK request is ever
// interrupted half-way; JACK's callbacks only post a request. The main
// thread sleeps in poll() on the wake pipe and the X connection.
#include "events.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Async-signal-safe. A full pipe already holds a wake-up; nothing is lost.
static void wake_main_thread(Events &events)
{
    char byte = 1;
    ssize_t written = write(events.wake_pipe[1], &byte, 1);
    (void)written;
}

void post_request(Events &events, int request)
{
    events.requests.fetch_or(request, std::memory_order_release);
    wake_main_thread(events);
}

int take_requests(Events &events)
{
    // Pairs with the release in post_request.
    return events.requests.exchange(0, std::memory_order_acquire);
}

bool ending_requested(const Events &events)
{
    // Pairs with the release in post_request.
    return events.requests.load(std::memory_order_acquire) & REQUESTS_ENDING;
}

int open_closed_standard_fds()
{
    int closed = 0;
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed |= 1 << fd;
        // The lowest free number is this one: the ones below are open.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
            close(opened);
    }
    return closed;
}

static void *receive_signals(void *arg)
{
    Events &events = *static_cast<Events *>(arg);
    for (;;) {
        int signal_number;
        if (sigwait(&events.quit_signals, &signal_number) == 0)
            post_request(events, signal_number == SIGUSR1   ? REQUEST_RESET
                                 : signal_number == SIGUSR2 ? REQUEST_INTEGRATION
                                                            : REQUEST_QUIT);
    }
    return nullptr;
}

bool start_events(Events &events)
{
    // A write to a reader that went away (a closed X connection, a closed
    // pipe) must come back as an error to handle, not end the process.
    signal(SIGPIPE, SIG_IGN);
    sigemptyset(&events.quit_signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
        sigaddset(&events.quit_signals, s);
    // Threads inherit the mask: libjack's, SDL's and ours never see them.
    pthread_sigmask(SIG_BLOCK, &events.quit_signals, nullptr);
    if (pipe2(events.wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        fprintf(stderr, "Cannot make a pipe: %s\n", strerror(errno));
        return false;
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, receive_signals, &events) != 0) {
        fprintf(stderr, "Cannot start the signal thread\n");
        return false;
    }
    pthread_detach(thread);
    return true;
}

int wait_for_requests(Events &events, int x_fd, int timeout_ms)
{
    int extra = 0;
    pollfd fds[2] = {{events.wake_pipe[0], POLLIN, 0}, {x_fd, POLLIN, 0}};
    if (poll(fds, x_fd >= 0 ? 2 : 1, timeout_ms) < 0 && errno != EINTR)
        extra |= REQUEST_QUIT;
    // A connection that hung up without Xlib noticing yet.
    if (x_fd >= 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)))
        extra |= REQUEST_X_LOST;
    char drain[64];
    while (read(events.wake_pipe[0], drain, sizeof drain) > 0) {
    }
    return take_requests(events) | extra;
}
