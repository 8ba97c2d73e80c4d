// Command line and run sequence: reads the options and port names, brings
// the window, the JACK client, the display thread and the process callback
// up in a fixed order, runs the event loop, and ends through shutdown, which
// puts the user's routing back. Main thread.
#include "tellvane.h"

#include "dpm.h"
#include "jf.h"
#include "panel.h"
#include "ports.h"
#include "ppm.h"
#include "scope.h"
#include "signal.h"
#include "vu.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#ifdef TELLVANE_HAVE_X11
#include <X11/Xlib.h>
#endif

const char *kind_name = "ppm";
float ref_gain = 1.0f;
int num_ports;
int num_meters;
std::atomic<int> paused;
jack_client_t *client;
char client_name[TEXT_SIZE];
SDL_Thread *display_thread;
std::atomic<int> display_stop;

void format_text(char *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, TEXT_LIMIT, format, args);
    va_end(args);
}

static const char home_page[] = "https://codeberg.org/tellvane/tellvane";

// What each -t word selects.
struct KindEntry {
    const char *word;
    MeterKind kind;
    void (*load_graphics)();
    int (*display_loop)(void *);
    JackProcessCallback process;
};

static const KindEntry kinds[] = {
    {"vu", METER_VU, load_vu_graphics, vu_thread, process_rms},
    {"ppm", METER_PPM, load_ppm_graphics, ppm_thread, process_peak},
    {"dpm", METER_DPM, load_dpm_graphics, dpm_thread, process_peak},
    {"jf", METER_JF, load_jf_graphics, jf_thread, process_capture},
    {"sco", METER_SCOPE, load_scope_graphics, scope_thread, process_capture},
};

[[noreturn]] static void usage(const char *program)
{
    fprintf(stderr, "Tellvane version %s - %s\n\n", TELLVANE_VERSION, home_page);
    fprintf(stderr, "Usage %s: [-r ref-level] [-c columns] [-n jack-name] [-t type] <port>+\n\n",
            program);
    fprintf(stderr, "where ref-level is the reference signal level for 0dB on the meter\n");
    fprintf(stderr, "  and type is the meter type, one of:\n");
    fprintf(stderr, "     'vu'  - classic moving needle VU meter\n");
    fprintf(stderr, "     'ppm' - PPM meter\n");
    fprintf(stderr, "     'dpm' - Digital peak meter\n");
    fprintf(stderr, "     'jf'  - 'Jellyfish' phase meter\n");
    fprintf(stderr, "     'sco' - Oscilloscope meter\n");
    exit(1);
}

static const KindEntry *find_kind(const char *word)
{
    for (const KindEntry &k : kinds)
        if (strcmp(word, k.word) == 0)
            return &k;
    return nullptr;
}

void shutdown()
{
    restore_connections();
    jack_client_close(client);
    // The display finishes the pass it is drawing; the video system may only
    // go down once no pass can touch the window any more.
    display_stop.store(1, std::memory_order_release);
    if (display_thread)
        SDL_WaitThread(display_thread, nullptr);
    SDL_Quit();
    exit(0);
}

[[noreturn]] static void event_loop()
{
    SDL_Event event;
    while (SDL_WaitEvent(&event)) {
        switch (event.type) {
        case SDL_MOUSEBUTTONDOWN:
            paused.store(1, std::memory_order_relaxed);
            break;
        case SDL_MOUSEBUTTONUP:
            paused.store(0, std::memory_order_relaxed);
            break;
        case SDL_QUIT:
            shutdown();
        default:
            break;
        }
    }
    shutdown();
}

void tellvane_main(int argc, char **argv)
{
    const KindEntry *kind = find_kind("ppm");
    int columns = COLUMNS_NOT_GIVEN;
    const char *name_option = nullptr;
    bool help = false;

    int option;
    while ((option = getopt(argc, argv, "t:r:c:n:h")) != -1) {
        switch (option) {
        case 't':
            kind = find_kind(optarg);
            if (!kind) {
                fprintf(stderr, "Unknown meter type: %s\n", optarg);
                exit(1);
            }
            kind_name = kind->word;
            break;
        case 'r': {
            float level = (float)atof(optarg);
            printf("Reference level: %.1fdB\n", level);
            fflush(stdout);
            ref_gain = powf(10.0f, level * -0.05f);
            break;
        }
        case 'c':
            columns = atoi(optarg);
            break;
        case 'n':
            name_option = optarg;
            break;
        default:  // -h, or a word the parser refused (it has said why)
            help = true;
            break;
        }
    }

    // The parser has moved the option words ahead of the port names; its own
    // index is where the names begin, whichever way the values were written.
    num_ports = help ? 0 : argc - optind;
    if (num_ports > MAX_METERS)
        num_ports = MAX_METERS;
    num_meters = num_ports;
    if (kind->kind == METER_JF) {
        if (num_ports % 2)
            fprintf(stderr, "WARNING: Jellyfish meters require an even number of inputs.\n");
        num_meters = num_ports / 2;
    }
    // No meter to show (no port, or a lone jellyfish port): the usage text.
    if (num_ports < 1 || num_meters < 1)
        usage(argv[0]);
    char **port_names = argv + optind;

#ifdef TELLVANE_HAVE_X11
    // The display thread pushes the window while the main thread waits for
    // events: Xlib must lock for itself.
    XInitThreads();
#endif
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        fprintf(stderr, "Unable to init SDL: %s\n", SDL_GetError());
        exit(1);
    }
    for (int i = 0; i < num_ports; i++)
        port_level[i].store(0.0f, std::memory_order_relaxed);
    kind->load_graphics();
    compose_panel(columns);

    if (name_option)
        snprintf(client_name, CLIENT_NAME_MAX + 1, "%s", name_option);
    else
        format_text(client_name, "tellvane-%d", (int)getpid());

    client = jack_client_open(client_name, (jack_options_t)(JackNoStartServer | JackUseExactName),
                              nullptr);
    if (!client) {
        fprintf(stderr, "jack server not running?\n");
        exit(1);
    }
    printf("Registering as %s\n", client_name);
    fflush(stdout);
    set_caption();

    display_thread = SDL_CreateThread(kind->display_loop, nullptr);
    if (kind->kind == METER_VU)
        rms_reset();
    jack_set_process_callback(client, kind->process, nullptr);
    if (jack_activate(client)) {
        fprintf(stderr, "cannot activate client");
        exit(1);
    }
    for (int i = 0; i < num_ports; i++)
        attach_meter(client, i, port_names[i]);

    event_loop();
}
