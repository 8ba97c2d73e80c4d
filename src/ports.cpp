// Splices each named port's path through a meter_N/monitor_N pair, and puts
// every path back at exit. Main thread only; the process callback runs all
// the while and takes a pair up in the first period after both handles exist.
#include "ports.h"

#include "signal.h"
#include "tellvane.h"

#include <cstdio>

// Feeds port `to` again from the first `count` sources of a list, after its
// splice could not be completed: a run must not take routing away. A source
// that still feeds it directly is refused by JACK, which is harmless.
static void give_back(jack_client_t *client, const char **sources, int count, const char *to)
{
    for (int s = 0; sources && s < count && sources[s]; s++)
        jack_connect(client, sources[s], to);
}

static jack_port_t *register_port(jack_client_t *client, const char *format, int number,
                                  unsigned long flags)
{
    char name[TEXT_SIZE];
    format_text(name, format, number);
    jack_port_t *port = jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, flags, 0);
    if (!port) {
        fprintf(stderr, "Cannot register '%s'\n", name);
        shutdown();
    }
    return port;
}

void attach_meter(jack_client_t *client, int index, const char *port_name)
{
    int number = index + 1;
    char meter_name[TEXT_SIZE], monitor_name[TEXT_SIZE];

    meter_port[index].store(register_port(client, "meter_%d", number, JackPortIsInput),
                            std::memory_order_release);
    format_text(meter_name, "%s:meter_%d", client_name, number);
    monitor_port[index].store(register_port(client, "monitor_%d", number, JackPortIsOutput),
                              std::memory_order_release);
    format_text(monitor_name, "%s:monitor_%d", client_name, number);

    jack_port_t *port = jack_port_by_name(client, port_name);
    if (!port) {
        fprintf(stderr, "Can't find port '%s'\n", port_name);
        return;
    }
    // The port's own name, so that an alias on the command line works too.
    const char *target = jack_port_name(port);
    int flags = jack_port_flags(port);

    if (flags & JackPortIsInput) {
        const char **sources = jack_port_get_all_connections(client, port);
        int count = 0;
        for (; sources && sources[count]; count++) {
            const char *source = sources[count];
            if (jack_disconnect(client, source, target)) {
                fprintf(stderr, "Could not disconnect %s\n", source);
                continue;
            }
            if (jack_connect(client, source, meter_name)) {
                fprintf(stderr, "Could not connect '%s' to '%s'\n", source, meter_name);
                give_back(client, sources, count + 1, target);
                jack_free(sources);
                shutdown();
            }
        }
        if (jack_connect(client, monitor_name, target)) {
            // The sources keep feeding the meter, and the port directly.
            fprintf(stderr, "Could not connect '%s' to '%s'\n", monitor_name, target);
            give_back(client, sources, count, target);
        }
        if (sources)
            jack_free(sources);
    } else if (flags & JackPortIsOutput) {
        if (jack_connect(client, target,
                         jack_port_name(meter_port[index].load(std::memory_order_relaxed)))) {
            fprintf(stderr, "Cannot connect port '%s' to '%s'\n", port_name, meter_name);
            shutdown();
        }
    }
}

void restore_connections()
{
    for (int i = 0; i < num_ports; i++) {
        jack_port_t *meter = meter_port[i].load(std::memory_order_acquire);
        jack_port_t *monitor = monitor_port[i].load(std::memory_order_acquire);
        if (!meter || !monitor)
            continue;
        // Both lists first: the changes below would alter them.
        const char **targets = jack_port_get_all_connections(client, monitor);
        const char **sources = jack_port_get_all_connections(client, meter);
        const char *meter_name = jack_port_name(meter);
        const char *monitor_name = jack_port_name(monitor);
        for (int s = 0; sources && sources[s]; s++)
            jack_disconnect(client, sources[s], meter_name);
        for (int t = 0; targets && targets[t]; t++) {
            jack_disconnect(client, monitor_name, targets[t]);
            for (int s = 0; sources && sources[s]; s++)
                jack_connect(client, sources[s], targets[t]);
        }
        if (sources)
            jack_free(sources);
        if (targets)
            jack_free(targets);
    }
}
