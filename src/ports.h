// Splicing each named port's path through a meter_N/monitor_N pair, and
// putting the paths back at exit. Main thread only.
#pragma once

#include <jack/jack.h>

void attach_meter(jack_client_t *client, int index, const char *port_name);
void restore_connections();
