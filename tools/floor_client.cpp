// SPDX-License-Identifier: GPL-2.0-or-later
// The least that a JACK meter with a window can cost on this machine, for
// scripts/measure-cpu.sh to print beside the meters: a JACK client that
// copies its inputs to its outputs, and an SDL 1.2 window with a face's
// room per meter, whose display thread fills and pushes one small square a
// meter at every pass, the passes a pause apart as a meter's are. No meter
// math and no artwork: what it costs is the period callbacks, the display
// thread's wake-ups and the pushes to the X server, which every such meter
// pays too.
//
//   tellvane_floor_client NAME PORTS METERS PAUSE_MS [SIDE]
//
// Its inputs are NAME:in_K, its outputs NAME:out_K; the caller connects
// them. It runs until SIGTERM or SIGINT.
#include <SDL/SDL.h>
#include <jack/jack.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

constexpr int MAX_PORTS = 64;
constexpr int FACE_W = 220, FACE_H = 247;  // a jf face, the largest kind but the scope

static jack_port_t *inputs[MAX_PORTS], *outputs[MAX_PORTS];
static int port_count;
// Set by the main thread on SIGTERM or SIGINT; it publishes nothing else,
// so the display thread reads it relaxed.
static std::atomic<bool> stop;

static int process(jack_nframes_t frames, void *)
{
    for (int k = 0; k < port_count; k++)
        memcpy(jack_port_get_buffer(outputs[k], frames), jack_port_get_buffer(inputs[k], frames),
               frames * sizeof(jack_default_audio_sample_t));
    return 0;
}

struct Panel {
    SDL_Surface *screen;
    int meters, pause_ms, side;
};

// Paced as a meter's display loop is: a pass starts a pause after the one
// before it started.
static void *display_thread(void *arg)
{
    const Panel &d = *(const Panel *)arg;
    SDL_Rect squares[MAX_PORTS];
    Uint32 start = SDL_GetTicks();
    for (unsigned pass = 0; !stop.load(std::memory_order_relaxed); pass++) {
        for (int m = 0; m < d.meters; m++) {
            // The square moves, as dots and needles do, so that every
            // pass changes pixels.
            squares[m] = {(Sint16)(m * FACE_W + 10 + pass % 64), 10, (Uint16)d.side, (Uint16)d.side};
            SDL_FillRect(d.screen, &squares[m], SDL_MapRGB(d.screen->format, pass & 255, 96, 160));
        }
        SDL_UpdateRects(d.screen, d.meters, squares);
        start += d.pause_ms;
        Uint32 now = SDL_GetTicks();
        if ((Sint32)(start - now) > 0)
            SDL_Delay(start - now);
        else
            start = now;
    }
    return nullptr;
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s NAME PORTS METERS PAUSE_MS [SIDE]\n", argv[0]);
        return 1;
    }
    port_count = atoi(argv[2]);
    Panel d = {nullptr, atoi(argv[3]), atoi(argv[4]), argc > 5 ? atoi(argv[5]) : 16};
    if (port_count < 1 || port_count > MAX_PORTS || d.meters < 1 || d.meters > MAX_PORTS ||
        d.pause_ms < 1 || d.side < 1 || d.side > FACE_H - 20) {
        fprintf(stderr, "floor_client: PORTS and METERS 1 to %d, PAUSE_MS and SIDE above 0\n", MAX_PORTS);
        return 1;
    }

    // Every thread started from here on leaves the two signals to sigwait.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    if (SDL_Init(SDL_INIT_VIDEO) < 0 ||
        !(d.screen = SDL_SetVideoMode(FACE_W * d.meters, FACE_H, 32, SDL_SWSURFACE))) {
        fprintf(stderr, "floor_client: no window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_UpdateRect(d.screen, 0, 0, 0, 0);

    jack_client_t *client = jack_client_open(argv[1], JackNoStartServer, nullptr);
    if (!client) {
        fprintf(stderr, "floor_client: no JACK server\n");
        return 1;
    }
    for (int k = 0; k < port_count; k++) {
        char name[32];
        snprintf(name, sizeof name, "in_%d", k + 1);
        inputs[k] = jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        snprintf(name, sizeof name, "out_%d", k + 1);
        outputs[k] = jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!inputs[k] || !outputs[k]) {
            fprintf(stderr, "floor_client: cannot register ports\n");
            return 1;
        }
    }
    jack_set_process_callback(client, process, nullptr);
    if (jack_activate(client)) {
        fprintf(stderr, "floor_client: cannot activate\n");
        return 1;
    }

    pthread_t display;
    pthread_create(&display, nullptr, display_thread, &d);
    int signal_number;
    sigwait(&ending, &signal_number);
    stop.store(true, std::memory_order_relaxed);
    pthread_join(display, nullptr);
    jack_client_close(client);
    SDL_Quit();
    return 0;
}
