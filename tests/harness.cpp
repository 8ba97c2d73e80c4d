// SPDX-License-Identifier: GPL-2.0-or-later
// Test helpers; see harness.h.
#include "harness.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// start copies this at the time of the call, so variables that start_jack, start_x and
// start_pipewire set reach programs started later.
extern char **environ;

namespace harness {

static int counter;
static Display *display;  // the tests' own connection to the X server

// Empty until temp_dir makes the directory. It stands above own_runtime_dir, whose initializer
// already uses it, because the objects of one file are initialized in order of definition.
static std::string run_dir;
static pid_t run_dir_owner;

// Only the process that made it: a death test's child or a forked program
// exits through here as well.
static void remove_run_dir()
{
    // With an error code remove_all reports a failure instead of throwing, and an exception
    // leaving an exit handler would terminate the process.
    std::error_code ignored;
    if (getpid() != run_dir_owner)
        return;
    if (getenv("TELLVANE_TEST_KEEP"))
        fprintf(stderr, "kept %s\n", run_dir.c_str());
    else
        std::filesystem::remove_all(run_dir, ignored);
}

std::string temp_dir()
{
    if (run_dir.empty()) {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tvtest-XXXXXX";
        // mkdtemp writes the letters it chose over the six X's in place, so pattern is the real
        // path afterwards.
        if (!mkdtemp(pattern.data())) {
            perror("mkdtemp");
            abort();
        }
        run_dir = pattern;
        run_dir_owner = getpid();
        atexit(remove_run_dir);
    }
    return run_dir;
}

// Every test process, and the programs it starts, keep their routing
// journals in a runtime directory of their own: a journal must not meet
// another test's that runs under the same client name.
static const bool own_runtime_dir = [] {
    std::string dir = temp_dir() + "/runtime";
    mkdir(dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    return true;
}();

// Makes up a name and creates nothing. The first start in a process gets 0.out and 1.err, the next
// 2.out and 3.err.
static std::string temp_path(const char *suffix)
{
    return temp_dir() + "/" + std::to_string(counter++) + suffix;
}

// Failures show up in the child's status later on: 126 when the directory cannot be entered, 127
// when the program cannot be executed. If fork fails, pid stays -1 and wait_exit reports the child
// as ended, with status -1.
Child start(const std::vector<std::string> &argv, const Options &options)
{
    Child child;
    child.out_path = temp_path(".out");
    child.err_path = temp_path(".err");

    // Everything the child needs is built before fork: only async-signal-safe
    // calls happen between fork and exec.
    std::vector<std::string> env_strings;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        bool replaced = false;
        // The names are compared with their '=' included, so an entry is replaced by one of
        // exactly its name and not by one that merely begins alike. The old entry has to go, since
        // a lookup in the child could find it first.
        for (const std::string &add : options.env)
            if (entry.substr(0, entry.find('=') + 1) == add.substr(0, add.find('=') + 1))
                replaced = true;
        if (!replaced)
            env_strings.push_back(entry);
    }
    for (const std::string &add : options.env)
        env_strings.push_back(add);
    // These pointers lead into the buffers of env_strings and argv_copy, so neither vector may
    // change between here and execve.
    std::vector<char *> envp, args;
    for (std::string &e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (std::string &a : argv_copy)
        args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        // _exit skips the exit handlers and the unwritten stdio buffers that the child inherited
        // from the test.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        // A handler is reset by exec, but an ignored signal stays ignored in the new program, so
        // the default has to be put back by hand.
        if (options.default_sigint)
            signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        // The signal mask survives fork and exec too. With SIGTERM left blocked, the stop
        // functions would wait out their five seconds and then kill.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int out = open(child.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(child.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    child.pid = pid;
    return child;
}

// An exit with 3 gives status 3, and a death by SIGKILL (9) gives 137. Setting pid to -1 marks the
// child as reaped, which keeps a later kill from hitting an unrelated process that got the same
// number.
static void note_status(Child &child, int status)
{
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    child.pid = -1;
}

// The child is looked at before the clock, so a timeout of 0 still checks it. start_x and
// start_pipewire use that to ask whether their server has died. A child already reaped counts as
// ended at once.
bool wait_exit(Child &child, int timeout_ms)
{
    if (child.pid < 0)
        return true;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status;
        if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
            note_status(child, status);
            return true;
        }
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// SIGKILL cannot be caught or ignored, so the waitpid without a timeout comes back. A child that
// had already exited by itself but was not yet reaped keeps its own exit status.
void stop(Child &child)
{
    if (child.pid < 0)
        return;
    kill(child.pid, SIGKILL);
    int status;
    waitpid(child.pid, &status, 0);
    note_status(child, status);
}

// A file that cannot be opened reads as empty. start_x relies on this: it may look before the
// child has created its output file.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string out(const Child &child) { return read_file(child.out_path); }
std::string err(const Child &child) { return read_file(child.err_path); }

// The child is reaped by the time it is returned, so its output is complete. One that ran into the
// timeout normally has status 137.
Child run(const std::vector<std::string> &argv, const Options &options, int timeout_ms)
{
    Child child = start(argv, options);
    if (!wait_exit(child, timeout_ms))
        stop(child);
    return child;
}

// The condition is tested before the clock, so it is tried at least once even with a timeout of 0.
// The deadline is looked at between calls, so a slow condition can overrun it.
bool wait_for(const std::function<bool()> &condition, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// With JackNoStartServer a missing server gives a null client rather than a newly launched server,
// which is what makes this usable as a probe.
jack_client_t *open_client(const std::string &name)
{
    return jack_client_open(name.c_str(), JackNoStartServer, nullptr);
}

bool wait_port(jack_client_t *client, const std::string &name, int timeout_ms)
{
    return wait_for([&] { return jack_port_by_name(client, name.c_str()) != nullptr; }, timeout_ms);
}

// Takes both the error and the info messages of the JACK library, which would otherwise fill the
// test's output while the start functions probe for a server that is not up yet.
static void silent_jack_errors(const char *) {}

JackServer start_jack(int period, const std::vector<std::string> &extra, const std::string &name)
{
    static int servers;
    JackServer server;
    // In process 4711 the first server is tvtest4711x0 and the second tvtest4711x1: the pid keeps
    // test processes apart, the count the servers within one.
    server.name = name.empty() ? "tvtest" + std::to_string(getpid()) + "x" + std::to_string(servers++)
                               : name;
    setenv("JACK_DEFAULT_SERVER", server.name.c_str(), 1);
    jack_set_error_function(silent_jack_errors);
    jack_set_info_function(silent_jack_errors);
    std::vector<std::string> argv = {"/usr/bin/jackd", "--no-realtime", "-n", server.name};
    // The extra arguments belong to the server itself and must come before -d, because jackd hands
    // what follows the driver's name to the driver.
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const char *a : {"-d", "dummy", "-r", "48000", "-p"})
        argv.push_back(a);
    argv.push_back(std::to_string(period));
    server.child = start(argv);
    // The server counts as up once it accepts a client. On a timeout the error output is printed
    // and the server is returned all the same.
    bool up = wait_for([&] {
        jack_client_t *probe = open_client("probe");
        if (probe)
            jack_client_close(probe);
        return probe != nullptr;
    });
    if (!up)
        fprintf(stderr, "jackd did not come up: %s\n", err(server.child).c_str());
    return server;
}

void stop_jack(JackServer &server)
{
    // SIGTERM lets jackd shut down in order, and SIGKILL follows after five seconds. The files
    // below are removed even when the server has already been reaped.
    if (server.child.pid > 0) {
        kill(server.child.pid, SIGTERM);
        if (!wait_exit(server.child, 5000))
            stop(server.child);
    }
    // A server that was killed leaves its shared memory files behind. The underscore after the
    // name keeps tvtest4711x1 from matching the files of tvtest4711x10.
    std::string cmd = "rm -rf /dev/shm/jack_" + server.name + "_* /dev/shm/jack-*/" + server.name;
    if (system(cmd.c_str()) != 0) {
    }
}

XServer start_x(int width, int height, const std::vector<std::string> &extra)
{
    XServer server;
    // -displayfd: the server takes the first free display and writes its
    // number on the given descriptor, here the child's standard output.
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-nolisten", "tcp", "-noreset"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server.child = start(argv);
    std::string number;
    wait_for(
        [&] {
            // The file may be read while the number is still being written, so it counts once its
            // newline is there. Without that, display 12 could be taken for 1.
            std::string text = out(server.child);
            if (text.find('\n') != std::string::npos)
                number = text.substr(0, text.find('\n'));
            // A server that has exited ends the wait at once, leaving number empty.
            return !number.empty() || wait_exit(server.child, 0);
        },
        10000);
    // On failure the display stays empty and DISPLAY is left as it was.
    if (number.empty()) {
        fprintf(stderr, "no X server could be started: %s\n", err(server.child).c_str());
        stop(server.child);
        return server;
    }
    server.display = ":" + number;
    setenv("DISPLAY", server.display.c_str(), 1);
    return server;
}

void stop_x(XServer &server)
{
    // The connection must be closed before the server goes, as Xlib ends the process when it finds
    // its connection lost. The null pointer makes x_display connect afresh to the next server.
    if (display)
        XCloseDisplay(display);
    display = nullptr;
    if (server.child.pid > 0) {
        kill(server.child.pid, SIGTERM);
        if (!wait_exit(server.child, 5000))
            stop(server.child);
    }
}

PipeWire start_pipewire()
{
    static int servers;
    PipeWire server;
    server.runtime_dir = temp_dir() + "/pipewire-" + std::to_string(servers++);
    mkdir(server.runtime_dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", server.runtime_dir.c_str(), 1);
    // Values left from an earlier server would lead the clients away from the daemon in this
    // runtime directory.
    unsetenv("JACK_DEFAULT_SERVER");
    unsetenv("PIPEWIRE_REMOTE");
    // No session bus to be found, so that none is started for the daemon.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + server.runtime_dir + "/no-bus").c_str(), 1);
    jack_set_error_function(silent_jack_errors);
    jack_set_info_function(silent_jack_errors);
    server.child = start({"/usr/bin/pipewire"});
    // The wait also ends when the daemon has died, so a true result does not mean success by
    // itself; the check after it looks at the pid as well.
    bool up = wait_for([&] {
        if (wait_exit(server.child, 0))
            return true;
        jack_client_t *probe = open_client("probe");
        if (probe)
            jack_client_close(probe);
        return probe != nullptr;
    });
    if (!up || server.child.pid < 0)
        fprintf(stderr, "pipewire did not come up: %s\n", err(server.child).c_str());
    return server;
}

void stop_pipewire(PipeWire &server)
{
    if (server.child.pid > 0) {
        kill(server.child.pid, SIGTERM);
        if (!wait_exit(server.child, 5000))
            stop(server.child);
    }
    std::error_code ignored;
    std::filesystem::remove_all(server.runtime_dir, ignored);
}

// False also when the tool is not installed (status 127) or had to be killed after the timeout.
bool force_pipewire_quantum(int frames)
{
    return run({"/usr/bin/pw-metadata", "-n", "settings", "0", "clock.force-quantum",
                std::to_string(frames)})
               .status == 0;
}

bool on_pipewire_jack()
{
    // dladdr names the shared library that jack_client_open was resolved to at run time, and
    // PipeWire's replacement lies under a path with its name in it.
    Dl_info info;
    return dladdr((void *)&jack_client_open, &info) && info.dli_fname &&
           strstr(info.dli_fname, "pipewire") != nullptr;
}

std::string sdl12_compat_dir()
{
    static std::string dir;
    // Remembers that the package was looked for, so that an empty answer is kept too and dpkg is
    // not run again.
    static bool looked;
    if (!looked) {
        looked = true;
        FILE *list = popen("dpkg -L libsdl1.2-compat 2>/dev/null", "r");
        char line[4096];
        const std::string library = "/libSDL-1.2.so.0";
        while (list && fgets(line, sizeof line, list)) {
            std::string path = line;
            while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
                path.pop_back();
            // The slash in library makes this match a whole file name. From
            // /usr/lib/x86_64-linux-gnu/libSDL-1.2.so.0 it keeps /usr/lib/x86_64-linux-gnu; a
            // longer name such as libSDL-1.2.so.0.1 is passed over.
            if (path.size() > library.size() &&
                path.compare(path.size() - library.size(), library.size(), library) == 0)
                dir = path.substr(0, path.size() - library.size());
        }
        if (list)
            pclose(list);
    }
    return dir;
}

std::string source_dir() { return TELLVANE_SOURCE_DIR; }
std::string build_dir() { return TELLVANE_BUILD_DIR; }
std::string binary() { return TELLVANE_BINARY; }

Options program_options()
{
    Options options;
    options.cwd = source_dir() + "/src";
    const char *sdl = getenv("TELLVANE_TEST_SDL");
    if (sdl && std::string(sdl) == "compat") {
        std::string dir = sdl12_compat_dir();
        // Going on would run the program on the classic library and report the result as one for
        // the compatibility layer.
        if (dir.empty()) {
            fprintf(stderr, "TELLVANE_TEST_SDL=compat, but libsdl1.2-compat is not installed\n");
            exit(1);
        }
        // The directory goes in front so that its library is found first. The colon is added only
        // before a non-empty old value, since the loader reads an empty element as the current
        // directory.
        const char *path = getenv("LD_LIBRARY_PATH");
        options.env.push_back("LD_LIBRARY_PATH=" + dir +
                              (path && *path ? ":" + std::string(path) : std::string()));
    }
    return options;
}

std::string shot_path(const std::string &name)
{
    std::string dir = build_dir() + "/shots";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir + "/" + name + ".png";
}

Graph graph(jack_client_t *client)
{
    Graph result;
    const char **names = jack_get_ports(client, nullptr, nullptr, 0);
    for (int i = 0; names && names[i]; i++) {
        // Creating the entry before asking for connections keeps unconnected ports in the graph,
        // with an empty set; ports_of depends on that. A port that vanished since the listing also
        // ends up so.
        std::set<std::string> &links = result[names[i]];
        jack_port_t *port = jack_port_by_name(client, names[i]);
        const char **connections = port ? jack_port_get_all_connections(client, port) : nullptr;
        for (int k = 0; connections && connections[k]; k++)
            links.insert(connections[k]);
        if (connections)
            jack_free(connections);
    }
    if (names)
        jack_free(names);
    return result;
}

std::vector<std::string> ports_of(jack_client_t *client, const std::string &prefix)
{
    // The names come in the map's order, which is alphabetical and not that of registration: in_10
    // stands before in_2.
    std::vector<std::string> result;
    for (auto &[name, links] : graph(client))
        if (name.compare(0, prefix.size(), prefix) == 0)
            result.push_back(name);
    return result;
}

static int player_process(jack_nframes_t n, void *arg)
{
    Player *p = (Player *)arg;
    uint64_t start = jack_last_frame_time(p->client);
    for (size_t k = 0; k < p->outs.size(); k++) {
        float *out = (float *)jack_port_get_buffer(p->outs[k], n);
        for (jack_nframes_t j = 0; j < n; j++)
            out[j] = p->signal ? p->signal((int)k, start + j) : 0.0f;
    }
    // The bool subtracts 1 when the last input is the reference: three inputs leave two to look
    // at. Without inputs nothing is subtracted, which keeps the unsigned count from wrapping.
    size_t looked_at = p->ins.size() - (p->reference.load(std::memory_order_relaxed) && !p->ins.empty());
    // Without inputs or without expect a period cannot match. Without inputs it does count as
    // silent, as nothing contradicts it.
    bool matched = looked_at > 0 && p->expect, silent = true, kept = true;
    for (size_t k = 0; k < p->ins.size(); k++) {
        const float *in = (const float *)jack_port_get_buffer(p->ins[k], n);
        // With no expect this starts false, so a player with reference set needs one: otherwise
        // each period would be counted as disturbed.
        bool same = (bool)p->expect, zero = true;
        for (jack_nframes_t j = 0; j < n; j++) {
            zero = zero && in[j] == 0.0f;
            if (same) {
                float want = p->expect((int)k, start + j);
                // Comparing the bytes tells -0.0 from 0.0, which the test for silence above takes
                // as equal.
                same = memcmp(&want, &in[j], sizeof(float)) == 0;
            }
        }
        if (k < looked_at) {
            matched = matched && same;
            silent = silent && zero;
        } else {
            kept = same;
        }
        if (k == 0 && n > 0)
            p->last_sample.store(in[n - 1]);
    }
    // Makes counting odd until the second increment below, so that counts can tell that it read in
    // the middle of an update.
    p->counting++;
    // A disturbed period still adds to periods, so the matches to hope for are periods less
    // disturbed.
    if (!kept) {
        p->disturbed++;
    } else {
        if (matched)
            p->matched++;
        if (silent)
            p->silent++;
    }
    p->periods++;
    p->counting++;
    return 0;
}

// The ports are named from 1 but the signals get the index from 0: out_1 plays signal(0, frame).
Player *start_player(const std::string &name, int outs, int ins, Signal signal, Signal expect)
{
    std::vector<std::string> out_names, in_names;
    for (int k = 0; k < outs; k++)
        out_names.push_back("out_" + std::to_string(k + 1));
    for (int k = 0; k < ins; k++)
        in_names.push_back("in_" + std::to_string(k + 1));
    return start_named_player(name, out_names, in_names, std::move(signal), std::move(expect));
}

// This is a callback apart from player_process and outside its counting bracket, so xruns is not
// tied to the other counts.
static int count_xrun(void *arg)
{
    ((Player *)arg)->xruns++;
    return 0;
}

Player *start_named_player(const std::string &name, const std::vector<std::string> &outs,
                           const std::vector<std::string> &ins, Signal signal, Signal expect)
{
    Player *p = new Player;
    p->client = open_client(name);
    // A player without a client is still returned and still has to go to stop_player, which then
    // just deletes it.
    if (!p->client)
        return p;
    p->signal = std::move(signal);
    p->expect = std::move(expect);
    for (const std::string &port : outs)
        p->outs.push_back(jack_port_register(p->client, port.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                             JackPortIsOutput, 0));
    for (const std::string &port : ins)
        p->ins.push_back(jack_port_register(p->client, port.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsInput, 0));
    // Callbacks have to be set before activation. From jack_activate on, the process thread reads
    // the signals and the port lists without a lock, so they must be complete by then and stay
    // unchanged.
    jack_set_process_callback(p->client, player_process, p);
    jack_set_xrun_callback(p->client, count_xrun, p);
    jack_activate(p->client);
    return p;
}

void stop_player(Player *player)
{
    // Closing the client ends its callbacks, so it must come before the delete: player_process
    // works on this object.
    if (player->client)
        jack_client_close(player->client);
    delete player;
}

bool wait_periods(Player *player, uint64_t count, int timeout_ms)
{
    uint64_t target = player->periods + count;
    return wait_for([&] { return player->periods >= target; }, timeout_ms);
}

Counts counts(const Player *player)
{
    // Tries again until counting is even and the same before and after the copy. 8 and 8 is a
    // whole picture; 7, or 8 and then 9, means the process thread was at work. It does not sleep,
    // as an update is just a few increments.
    for (;;) {
        uint64_t before = player->counting;
        Counts c = {player->periods, player->matched, player->silent, player->xruns, player->disturbed};
        if (before % 2 == 0 && player->counting == before)
            return c;
    }
}

Counts clean_periods(Player *player, uint64_t count, int timeout_ms)
{
    Counts window;
    for (int attempt = 0; attempt < 5; attempt++) {
        // The window is the difference of two snapshots and may hold more than count periods,
        // since wait_periods polls. Compare matched with the window's own periods, not with count.
        // After a timeout it may hold fewer, and a fifth window is returned even with xruns in it.
        Counts start = counts(player);
        wait_periods(player, count, timeout_ms);
        Counts end = counts(player);
        window = {end.periods - start.periods, end.matched - start.matched,
                  end.silent - start.silent, end.xruns - start.xruns,
                  end.disturbed - start.disturbed};
        if (window.xruns == 0)
            break;
    }
    return window;
}

// A window can go away between the listing of a tree and the look at it
// (the last program's window, closing): Xlib's default handler would end
// the test for that. Such a request simply finds nothing.
static int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// Connects on first use to the server that DISPLAY names then, so start_x has to come first. A
// failed attempt leaves the pointer null and is repeated at the next call.
static Display *x_display()
{
    if (!display) {
        XSetErrorHandler(ignore_x_error);
        display = XOpenDisplay(nullptr);
    }
    return display;
}

// Searches depth first and returns the first window with exactly this title, or 0. It has to
// descend because a window manager may put a program's window inside a frame of its own.
static Window find_titled(Display *d, Window w, const std::string &title)
{
    char *name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        bool same = title == name;
        XFree(name);
        if (same)
            return w;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; i++)
            found = find_titled(d, children[i], title);
        if (children)
            XFree(children);
    }
    return found;
}

unsigned long find_window(const std::string &title, int timeout_ms)
{
    Window found = 0;
    wait_for(
        [&] {
            Display *d = x_display();
            found = d ? find_titled(d, DefaultRootWindow(d), title) : 0;
            return found != 0;
        },
        timeout_ms);
    return found;
}

void window_geometry(unsigned long window, int *x, int *y, int *width, int *height)
{
    Display *d = x_display();
    XWindowAttributes a;
    XGetWindowAttributes(d, window, &a);
    Window child;
    // The attributes give a position relative to the parent window; translating the window's own
    // origin gives the place on the screen.
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, x, y, &child);
    *width = a.width;
    *height = a.height;
}

void close_window(unsigned long window)
{
    Display *d = x_display();
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window.
    XSendEvent(d, window, False, NoEventMask, &event);
    // Xlib buffers requests, and no reply is awaited here that would send them off.
    XFlush(d);
}

// One xdotool run moves the pointer and then works the button, in that order. A click takes two
// calls, with down true and then false.
void mouse(unsigned long window, int x, int y, bool down, int button)
{
    run({"/usr/bin/xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x),
         std::to_string(y), down ? "mousedown" : "mouseup", std::to_string(button)});
}

Pixels grab(unsigned long window)
{
    Pixels pixels;
    Display *d = x_display();
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, window, &a))
        return pixels;
    // The server refuses this for a window that is not viewable, for example. The result is then
    // empty, with width 0, and at must not be called on it.
    XImage *image = XGetImage(d, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    pixels.width = a.width;
    pixels.height = a.height;
    pixels.rgb.resize((size_t)a.width * a.height);
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++)
            pixels.rgb[(size_t)y * a.width + x] = XGetPixel(image, x, y) & 0xffffff;
    XDestroyImage(image);
    return pixels;
}

static uint32_t crc32(const uint8_t *data, size_t n)
{
    uint32_t crc = ~0u;
    for (size_t i = 0; i < n; i++) {
        crc ^= data[i];
        // The subtraction turns the low bit into a mask: 1 gives all ones and applies the
        // polynomial, 0 gives 0 and leaves just the shift.
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Highest byte first, as PNG and the zlib checksum want it: 0x01020304 becomes 01 02 03 04.
static void put_32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((uint8_t)(v >> shift));
}

// The length counts the data alone, while the checksum covers the type and the data. type must
// have four characters.
static void put_chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data)
{
    put_32(out, (uint32_t)data.size());
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put_32(out, crc32(body.data(), body.size()));
}

std::vector<uint8_t> encode_png(const Png &png)
{
    // Samples per pixel, by PNG colour type; 1 and 5 do not exist. A row of 10 pixels in type 6
    // takes 40 bytes, and pixels must hold height such rows.
    static const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    size_t row = (size_t)png.width * channels[png.colour_type];
    std::vector<uint8_t> raw;
    for (int y = 0; y < png.height; y++) {
        raw.push_back(0);  // no filter
        raw.insert(raw.end(), png.pixels.begin() + y * row, png.pixels.begin() + (y + 1) * row);
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    // A stored block has a 16-bit length, so 70000 bytes become one block of 65535 and a last one
    // of 4465. The test for 0 gives empty data its one final block.
    for (size_t at = 0; at == 0 || at < raw.size(); at += 65535) {
        size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        // Length and complement go low byte first: 4465 is 71 11, then 8e ee.
        z.insert(z.end(), {(uint8_t)n, (uint8_t)(n >> 8), (uint8_t)~n, (uint8_t)(~n >> 8)});
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
    }
    // Adler-32 over the uncompressed bytes, filter bytes included, with b in the upper half.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw)
        a = (a + v) % 65521, b = (b + a) % 65521;
    put_32(z, b << 16 | a);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, header;
    put_32(header, png.width);
    put_32(header, png.height);
    header.insert(header.end(), {8, (uint8_t)png.colour_type, 0, 0, 0});
    put_chunk(out, "IHDR", header);
    // PNG wants the palette before the transparency and both before the image data.
    if (!png.palette.empty())
        put_chunk(out, "PLTE", png.palette);
    if (!png.transparency.empty())
        put_chunk(out, "tRNS", png.transparency);
    put_chunk(out, "IDAT", z);
    put_chunk(out, "IEND", {});
    return out;
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    // The temporary stream is closed at the end of the statement, so the file can be read on
    // return. A failed write is not reported.
    std::ofstream(path, std::ios::binary)
        .write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

void screenshot(const std::string &path)
{
    run({"/usr/bin/import", "-window", "root", path});
}

}  // namespace harness
