// SPDX-License-Identifier: GPL-2.0-or-later
// A JACK client that counts the server's xruns for scripts/measure-cpu.sh.
// It has no ports and no process callback, so it adds nothing to the graph
// but a client entry. Each line read on stdin ("mark") is answered on stdout
// with the xruns so far, the largest delay JACK reported for one, and the
// server's DSP load: the script reads it at the two ends of its window.
// The xrun callback runs on JACK's notification thread; the main thread
// only reads the counters.
#include <jack/jack.h>
#include <jack/statistics.h>

#include <atomic>
#include <cstdio>
#include <cstring>

static std::atomic<long> xruns;
static std::atomic<float> worst_delay_us;

static int on_xrun(void *arg)
{
    xruns.fetch_add(1, std::memory_order_relaxed);
    float delay = jack_get_xrun_delayed_usecs((jack_client_t *)arg);
    if (delay > worst_delay_us.load(std::memory_order_relaxed))
        worst_delay_us.store(delay, std::memory_order_relaxed);
    return 0;
}

int main(int argc, char **argv)
{
    const char *name = argc > 1 ? argv[1] : "xrun_counter";
    jack_client_t *client = jack_client_open(name, JackNoStartServer, nullptr);
    if (!client) {
        fprintf(stderr, "xrun_counter: no JACK server\n");
        return 1;
    }
    jack_set_xrun_callback(client, on_xrun, client);
    if (jack_activate(client)) {
        fprintf(stderr, "xrun_counter: cannot activate\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
        printf("%ld %.0f %.2f\n", xruns.load(std::memory_order_relaxed),
               worst_delay_us.load(std::memory_order_relaxed), jack_cpu_load(client));
        fflush(stdout);
    }
    jack_client_close(client);
    return 0;
}
