// SPDX-License-Identifier: GPL-2.0-or-later
// A demo signal source and listener for tellvane: a JACK client with four
// outputs (or --ports N, up to 32) that play music-like test signals, each
// wired to the input of the same number, the way a mixer's channels are fed.
// tellvane is then inserted into the listener's inputs. With --moving every
// output's level keeps changing, for scripts/measure-cpu.sh (see
// render_moving). Ends on SIGINT or SIGTERM.
#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <string>
#include <unistd.h>

constexpr int MAX_PORTS = 32;

static jack_port_t *outs[MAX_PORTS];
static int num_ports = 4;
static bool moving;
static double sample_rate = 48000;
static uint64_t frame;
static std::atomic<bool> running{true};

// out_1: a 440 Hz tone swelling over four seconds; out_2: bursts of a
// 1 kHz tone; out_3 and out_4: a stereo pair, a shared chord with a little
// of each side's own tone, so the phase display has something to show.
// Further outputs repeat the four in turn, so every pair is a stereo pair
// or a tone pair of its own kind.
static void render(float *const *buffers, jack_nframes_t n)
{
    for (jack_nframes_t j = 0; j < n; j++, frame++) {
        double t = frame / sample_rate;
        double swell = 0.5 - 0.5 * cos(2 * M_PI * t / 4);
        double burst = fmod(t, 1.5) < 0.4 ? 0.7 : 0.02;
        double chord = 0.25 * sin(2 * M_PI * 220 * t) + 0.15 * sin(2 * M_PI * 330 * t);
        float four[4] = {(float)(0.5 * swell * sin(2 * M_PI * 440 * t)),
                         (float)(burst * sin(2 * M_PI * 1000 * t)),
                         (float)(chord + 0.08 * sin(2 * M_PI * 523 * t)),
                         (float)(0.9 * chord + 0.08 * sin(2 * M_PI * 659 * t))};
        for (int k = 0; k < num_ports; k++)
            buffers[k][j] = four[k % 4];
    }
}

// --moving: the same tones, but no meter of any kind rests for more than a
// pass now and then. A meter redraws only what changed, so the still
// needles of the steady chords, and of the swell and the bursts in their
// quiet stretches, cost nothing; this measures what a meter costs when all
// of its faces move at every pass. The
// swell and the bursts are held at full level, and every output goes up and
// down by 6 dB at a rate (0.3 to 1 Hz) and a phase of its own, so that every
// port differs from every other. The tremolo is a triangle in dB: a sine's
// slow turns would hold a needle still for a pass or two at each crest.
// Peaks stay between 0.22 and 0.88 (-13 to -1 dBFS): within a PPM's scale
// and the IEC bar's upper part, below the over level, and wide on the
// scope and the phase display, and below 0 VU on a VU.
constexpr double TREMOLO_DB = 6.0;
constexpr double MOVING_PEAK = 0.44;  // the tones' peak at the tremolo's middle
constexpr double CHORD_SCALE = MOVING_PEAK / 0.46;  // the chords peak at 0.46

static double tremolo_gain(int k, double t)
{
    double rate = 0.3 + 0.7 * fmod(k * 0.618034, 1.0);
    double phase = fmod(k * 0.381966, 1.0);
    double u = fmod(rate * t + phase + 0.25, 1.0);
    double triangle = 1.0 - 4.0 * fabs(u - 0.5);  // -1 to 1, 0 at phase 0
    return pow(10.0, TREMOLO_DB * triangle / 20.0);
}

static void render_moving(float *const *buffers, jack_nframes_t n)
{
    // The gains at the two ends of the period and a straight line between:
    // the tremolo is far too slow for the difference to show, and the
    // callback stays as cheap as the plain one.
    double start = frame / sample_rate, end = (frame + n) / sample_rate;
    double from[MAX_PORTS], step[MAX_PORTS];
    for (int k = 0; k < num_ports; k++) {
        from[k] = tremolo_gain(k, start);
        step[k] = (tremolo_gain(k, end) - from[k]) / n;
    }
    for (jack_nframes_t j = 0; j < n; j++, frame++) {
        double t = frame / sample_rate;
        double chord = 0.25 * sin(2 * M_PI * 220 * t) + 0.15 * sin(2 * M_PI * 330 * t);
        double four[4] = {MOVING_PEAK * sin(2 * M_PI * 440 * t),
                          MOVING_PEAK * sin(2 * M_PI * 1000 * t),
                          CHORD_SCALE * (chord + 0.08 * sin(2 * M_PI * 523 * t)),
                          CHORD_SCALE * (0.9 * chord + 0.08 * sin(2 * M_PI * 659 * t))};
        for (int k = 0; k < num_ports; k++)
            buffers[k][j] = (float)(four[k % 4] * (from[k] + step[k] * j));
    }
}

static int process(jack_nframes_t n, void *)
{
    float *buffers[MAX_PORTS];
    for (int k = 0; k < num_ports; k++)
        buffers[k] = (float *)jack_port_get_buffer(outs[k], n);
    if (moving)
        render_moving(buffers, n);
    else
        render(buffers, n);
    return 0;
}

static void stop(int) { running = false; }

int main(int argc, char **argv)
{
    static const option options[] = {{"ports", required_argument, nullptr, 'p'},
                                     {"moving", no_argument, nullptr, 'm'},
                                     {nullptr, 0, nullptr, 0}};
    int option;
    while ((option = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        if (option == 'm') {
            moving = true;
            continue;
        }
        if (option != 'p') {
            fprintf(stderr, "usage: %s [--ports N] [--moving]  (N: 1 to %d, default 4)\n", argv[0],
                    MAX_PORTS);
            return 1;
        }
        num_ports = atoi(optarg);
        if (num_ports < 1 || num_ports > MAX_PORTS) {
            fprintf(stderr, "demo: --ports takes 1 to %d\n", MAX_PORTS);
            return 1;
        }
    }
    jack_client_t *client = jack_client_open("demo", JackNoStartServer, nullptr);
    if (!client) {
        fprintf(stderr, "demo: no JACK server\n");
        return 1;
    }
    sample_rate = jack_get_sample_rate(client);
    for (int k = 0; k < num_ports; k++) {
        std::string n = std::to_string(k + 1);
        outs[k] = jack_port_register(client, ("out_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                     JackPortIsOutput, 0);
        jack_port_register(client, ("in_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                           JackPortIsInput, 0);
    }
    jack_set_process_callback(client, process, nullptr);
    if (jack_activate(client))
        return 1;
    for (int k = 0; k < num_ports; k++) {
        std::string n = std::to_string(k + 1);
        jack_connect(client, (std::string(jack_get_client_name(client)) + ":out_" + n).c_str(),
                     (std::string(jack_get_client_name(client)) + ":in_" + n).c_str());
    }
    signal(SIGINT, stop);
    signal(SIGTERM, stop);
    while (running)
        usleep(50000);
    jack_client_close(client);
    return 0;
}
