// SPDX-License-Identifier: GPL-2.0-or-later
// Test helpers: a private JACK server on the dummy backend, an X server,
// programs started and ended by their process id, in-process JACK clients
// that play and record known signals, and a look at a window's pixels.
#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace harness {

// A child process; stdout and stderr go to files read after it ends.
struct Child {
    pid_t pid = -1;
    std::string out_path, err_path;
    int status = -1;  // exit status once ended; 128 + signal when killed
};

struct Options {
    std::vector<std::string> env;    // "NAME=value" added to the environment
    std::string cwd;                 // empty: the test's own
    bool default_sigint = true;      // undo an inherited "SIGINT ignored"
};

Child start(const std::vector<std::string> &argv, const Options &options = {});
// Waits up to timeout_ms; true when it ended (status set).
bool wait_exit(Child &child, int timeout_ms);
void stop(Child &child);  // SIGKILL and reap, if still running
std::string read_file(const std::string &path);
std::string out(const Child &child);
std::string err(const Child &child);

// A directory of this test run's own, made on first use and removed with
// everything in it when the process that made it exits (kept, and named on
// standard error, when TELLVANE_TEST_KEEP is set).
std::string temp_dir();

// Runs to the end (killed after timeout_ms) and keeps the output.
Child run(const std::vector<std::string> &argv, const Options &options = {},
          int timeout_ms = 20000);

// Polls `condition` every few milliseconds until it holds or timeout_ms passes.
bool wait_for(const std::function<bool()> &condition, int timeout_ms = 10000);

// A private jackd (dummy backend, no realtime) whose name is exported in
// JACK_DEFAULT_SERVER for this process and its children.
struct JackServer {
    Child child;
    std::string name;
};
// A fixed `name` is for a server that a test kills outright: the slot that
// it keeps is taken again by the next server of that name.
JackServer start_jack(int period = 256, const std::vector<std::string> &extra = {},
                      const std::string &name = "");
void stop_jack(JackServer &server);

// An Xvfb whose display is exported in DISPLAY. The server picks a free
// display number itself, so that tests running side by side never share one.
struct XServer {
    Child child;
    std::string display;
};
// `extra` are further arguments of the server (such as -dpi).
XServer start_x(int width = 2400, int height = 1600, const std::vector<std::string> &extra = {});
void stop_x(XServer &server);

// A PipeWire daemon without a session manager, in a runtime directory of its
// own (exported in XDG_RUNTIME_DIR, as are its clients'). The test process
// must run on PipeWire's JACK library (under pw-jack) for its own clients;
// on_pipewire_jack says whether it does.
struct PipeWire {
    Child child;
    std::string runtime_dir;
};
PipeWire start_pipewire();
void stop_pipewire(PipeWire &server);
bool on_pipewire_jack();
// Forces the quantum (the period, in frames) of the PipeWire graph, as
// `pw-metadata -n settings 0 clock.force-quantum` does; 0 gives it back to
// PipeWire's choice.
bool force_pipewire_quantum(int frames);

// The directory of the SDL 1.2 compatibility layer over SDL 2, from the
// package's file list; empty when it is not installed.
std::string sdl12_compat_dir();

// The tellvane binary under test, run from the source tree's src/. With
// TELLVANE_TEST_SDL=compat in the environment the program runs on the SDL 1.2
// compatibility layer (the test process itself keeps the classic library).
std::string binary();
std::string source_dir();
std::string build_dir();
Options program_options();

// Where a test keeps a picture of what it saw: the build tree's shots/.
std::string shot_path(const std::string &name);

// The connection graph: port name -> names it connects to (both directions).
using Graph = std::map<std::string, std::set<std::string>>;
Graph graph(jack_client_t *client);
std::vector<std::string> ports_of(jack_client_t *client, const std::string &prefix);
jack_client_t *open_client(const std::string &name);
// Waits until `client` sees the port: servers such as PipeWire announce a
// new port a little after it was registered.
bool wait_port(jack_client_t *client, const std::string &name, int timeout_ms = 10000);

// A signal as a function of the port index and JACK's frame time, which all
// clients of one period share: a sink can tell whether a sample arrived in
// the period in which it was played.
using Signal = std::function<float(int port, uint64_t frame)>;

// An in-process client with output ports out_1.. that play `signal` and
// input ports in_1.. that compare what reaches them with `expect`.
struct Player {
    jack_client_t *client = nullptr;
    std::vector<jack_port_t *> outs, ins;
    Signal signal;  // empty: silence
    Signal expect;  // empty: no comparison
    // With `reference`, the last input is wired straight to a source, past
    // the program: a period in which even it does not match `expect` is one
    // that the server did not keep (PipeWire, late, hands a node the
    // buffers of the cycle before, or none, and tells no client of an
    // xrun). Such a period is counted as disturbed and in no other count,
    // and the other counts look at the other inputs only.
    std::atomic<bool> reference{false};
    // Periods seen; of them, periods in which every input matched `expect`
    // bit for bit, and periods in which every input was all zero.
    std::atomic<uint64_t> periods{0}, matched{0}, silent{0}, disturbed{0};
    std::atomic<uint64_t> counting{0};  // odd while the four above change
    std::atomic<uint64_t> xruns{0};     // xruns the server reported
    std::atomic<float> last_sample{0};  // last sample of in_1
};
Player *start_player(const std::string &name, int outs, int ins, Signal signal = {},
                     Signal expect = {});
// The same with ports of the given short names (outputs, then inputs).
Player *start_named_player(const std::string &name, const std::vector<std::string> &outs,
                           const std::vector<std::string> &ins, Signal signal = {},
                           Signal expect = {});
void stop_player(Player *player);
// Waits until `count` more periods have passed in the player.
bool wait_periods(Player *player, uint64_t count, int timeout_ms = 10000);

// The player's counts, all of one moment.
struct Counts {
    uint64_t periods = 0, matched = 0, silent = 0, xruns = 0, disturbed = 0;
};
Counts counts(const Player *player);
// The counts of the next `count` periods in which the server reported no
// xrun: a late client (a loaded machine has them, the more so without
// real-time scheduling) puts a period out of step, so a window with an
// xrun in it is measured again, up to five times.
Counts clean_periods(Player *player, uint64_t count, int timeout_ms = 10000);

// X helpers for a window found by its title.
unsigned long find_window(const std::string &title, int timeout_ms = 10000);
void window_geometry(unsigned long window, int *x, int *y, int *width, int *height);
void close_window(unsigned long window);  // WM_DELETE_WINDOW, as a window manager sends
void mouse(unsigned long window, int x, int y, bool down, int button = 1);
// Pixel (0xRRGGBB) of a window, read from the X server.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    uint32_t at(int x, int y) const { return rgb[(size_t)y * width + x]; }
};
Pixels grab(unsigned long window);

// A minimal PNG encoder (8 bits per channel, stored deflate blocks), so that
// a test writes exactly the colour type and chunks it is about.
struct Png {
    int width = 0, height = 0, colour_type = 0;
    std::vector<uint8_t> pixels;  // rows without filter bytes
    std::vector<uint8_t> palette, transparency;
};
std::vector<uint8_t> encode_png(const Png &png);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
void screenshot(const std::string &path);  // the whole screen, as PNG

}  // namespace harness
