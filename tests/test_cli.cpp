// SPDX-License-Identifier: GPL-2.0-or-later
// The command line, run as a user runs it: messages, streams, exit statuses,
// kind words and port lists.
#include "harness.h"
#include "panel.h"

#include <SDL/SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <unistd.h>

namespace {

// What a run says of a port that is not there at start.
std::string waits(const std::string &port)
{
    // The newline belongs to the line, so callers can join several with + in the order the ports
    // were given, as the cases of KindWordsAndPortLists do, and compare the result with the start
    // or the whole of standard error.
    return "No port '" + port + "' yet: its meter waits for it\n";
}

// The tests compare this text whole, down to spaces and newlines, so a change to the program's
// help has to be made here too. It is expected on standard error after a usage mistake and on
// standard output for --help.
std::string usage_text()
{
    // Adjacent literals join before + is applied, so this is one string, the path, and one more
    // string. The path must be the one that run_program passes as argv[0], since the program names
    // itself by it.
    return "Tellvane version 0.9.2 - https://codeberg.org/tellvane/tellvane\n\n"
           "Usage " + harness::binary() +
           ": [-r ref-level] [-c columns] [-n jack-name] [-t type] <port>+\n\n"
           "where ref-level is the reference signal level for 0dB on the meter\n"
           "      (in dBFS, a sine's peak: the sine that reads 0 VU, PPM 4, dpm 0)\n"
           "  and type is the meter type, one of:\n"
           "     'vu'  - classic moving needle VU meter\n"
           "     'ppm' - PPM meter\n"
           "     'dpm' - Digital peak meter\n"
           "     'jf'  - 'Jellyfish' phase meter\n"
           "     'sco' - Oscilloscope meter\n"
           "     'lu'  - Loudness to EBU R 128, a strip per programme\n"
           "\nLong options:\n"
           "  --help             this text, on standard output\n"
           "  --version          the version and the licence\n"
           "  --restore [name]   put back the routing of a run that could not (a crash,\n"
           "                     kill -9): of the run named, or of every run that is gone\n"
           "  --restore --forget name\n"
           "                     drop the journal of a run whose routing can never be put back\n"
           "  --ballistics WORD  how needles and bars move: 'classic' (the default) or\n"
           "                     'iec' (IEC 60268-17 vu, 60268-10 IIa ppm, 60268-18 dpm)\n"
           "  --over DB          the sample level in dBFS that lights the over lamp (0)\n"
           "  --print            a line of JSON per pass on standard output\n"
           "  --print-every SECONDS\n"
           "                     --print, but a line per SECONDS: the highest levels\n"
           "                     and the overs of the interval\n"
           "  --no-window        no window; with --print, a level logger\n"
           "  --zoom N           draw at 1, 1.5, 2, 3 or 4 times the size (default: as the\n"
           "                     screen asks, as large as the whole grid fits)\n"
           "  --strict           a port that is not there at start is an error (status 1);\n"
           "                     without it the meter waits for the port\n"
           "  --tap              meter input ports without entering their path: their\n"
           "                     sources feed the meter as well\n"

           "  --layout WORD      lu: the ports of a programme: 1.0, 2.0 (the default), 5.0,\n"
           "                     5.1, 7.1, or roles in order (L,R,C,LFE,Ls,Rs,Lss,Rss,Lrs,Rrs)\n"
           "  --scale 9|18       lu: the bar's scale, -18 to +9 LU (the default) or -36 to +18\n"
           "  --target LUFS      lu: the target loudness, 0 LU on the scale (-23)\n"
           "  --lufs             lu: the numbers in LUFS instead of LU from the target\n"
           "  --integrate WORD   lu: 'running' (the default) or 'paused' at the start\n"
           "                     (lu: --over is in dBTP, -1 by default)\n";
}

// Takes only the words after the program name and puts the binary's path in front as argv[0]; that
// path is what the option errors and the usage are expected to begin with. The child comes back
// with its status and both streams ready to compare.
harness::Child run_program(const std::vector<std::string> &args,
                           const std::vector<std::string> &env = {})
{
    std::vector<std::string> argv = {harness::binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    harness::Options options = harness::program_options();
    // This assigns and does not append: whatever list program_options() had put in env is
    // replaced, by an empty one when the caller gives none.
    options.env = env;
    return harness::run(argv, options);
}

// Runs that end before any window or server is needed.
TEST(CommandLine, EndsBeforeStartUp)
{
    const std::string usage = usage_text();
    // With one port this warning is followed by the usage and status 1. With three ports, as in
    // case c7 of KindWordsAndPortLists, the same warning is printed and the run goes on.
    const std::string jf_warning = "WARNING: Jellyfish meters require an even number of inputs.\n";
    // Both streams are compared whole, so a row also fails when a text turns up on the wrong one.
    // Options take effect in order and lines already printed stay: -r 6 -r 3dB prints 6.0dB and
    // then fails. 3.25 is exact in binary, so one decimal is a tie, which goes to the even digit:
    // 3.2.
    struct Case {
        // -h does not end the parse: with -t foo after it, the unknown type is what gets reported.
        // An option that needs a value takes the next word whatever it looks like, so in -n
        // --print the name is '--print', no feed is asked for, and the reference level stays on
        // standard output.
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {{}, "", usage},
        {{"--"}, "", usage},
        {{"-h"}, "", usage},
        {{"-h", "a:b", "c:d"}, "", usage},
        {{"-h", "-t", "foo"}, "", "Unknown meter type: foo\n"},
        {{"-t", "foo", "-h", "a:b"}, "", "Unknown meter type: foo\n"},
        {{"-t", "VU", "a:b"}, "", "Unknown meter type: VU\n"},
        {{"a:b", "-tdpmx"}, "", "Unknown meter type: dpmx\n"},
        {{"-r", "6"}, "Reference level: 6.0dB\n", usage},
        {{"-r-20"}, "Reference level: -20.0dB\n", usage},
        {{"-r", "3.25", "-r", "-1e1"}, "Reference level: 3.2dB\nReference level: -10.0dB\n", usage},
        {{"-r", "abc", "a:b"}, "", "Option -r needs a level in dB, not 'abc'\n" + usage},
        {{"-r", "6", "-r", "3dB", "a:b"}, "Reference level: 6.0dB\n",
         "Option -r needs a level in dB, not '3dB'\n" + usage},
        {{"-r", "", "a:b"}, "", "Option -r needs a level in dB, not ''\n" + usage},
        {{"-r", "inf", "a:b"}, "", "Option -r needs a level in dB, not 'inf'\n" + usage},
        {{"-c", "abc", "a:b"}, "", "Option -c needs a whole number, not 'abc'\n" + usage},
        {{"-c", "2x", "a:b"}, "", "Option -c needs a whole number, not '2x'\n" + usage},
        {{"-x", "a:b"}, "", harness::binary() + ": invalid option -- 'x'\n" + usage},
        {{"a:b", "-t"}, "", harness::binary() + ": option requires an argument -- 't'\n" + usage},
        {{"-t", "jf", "a:b"}, "", jf_warning + usage},
        {{"--ballistics", "fast", "a:b"}, "", "Unknown ballistics: fast (classic or iec)\n"},
        {{"--ballistics"}, "", harness::binary() + ": option '--ballistics' requires an argument\n" + usage},
        {{"--over", "loud", "a:b"}, "", "Option --over needs a level in dB, not 'loud'\n" + usage},
        {{"--over", "-inf", "a:b"}, "", "Option --over needs a level in dB, not '-inf'\n" + usage},
        {{"--zoom", "2.5", "a:b"}, "", "Option --zoom needs 1, 1.5, 2, 3 or 4, not '2.5'\n" + usage},
        {{"--zoom", "0", "a:b"}, "", "Option --zoom needs 1, 1.5, 2, 3 or 4, not '0'\n" + usage},
        {{"--zoom", "2x", "a:b"}, "", "Option --zoom needs 1, 1.5, 2, 3 or 4, not '2x'\n" + usage},
        {{"--no-window", "--ballistics", "iec", "--over", "-1"}, "", usage},
        // With the feed on standard output, the run's own lines go to
        // standard error, wherever --print stands.
        {{"--print", "-r", "6"}, "", "Reference level: 6.0dB\n" + usage},
        {{"-r", "6", "--print"}, "", "Reference level: 6.0dB\n" + usage},
        {{"-n", "--print", "-r", "6"}, "Reference level: 6.0dB\n", usage},
        {{"--print-every", "1", "-r", "6"}, "", "Reference level: 6.0dB\n" + usage},
        {{"--print-every", "0", "a:b"}, "",
         "Option --print-every needs a number of seconds above 0, not '0'\n" + usage},
        {{"--print-every", "1s", "a:b"}, "",
         "Option --print-every needs a number of seconds above 0, not '1s'\n" + usage},
        {{"--print-every", "nan", "a:b"}, "",
         "Option --print-every needs a number of seconds above 0, not 'nan'\n" + usage},
    };
    for (const Case &c : cases) {
        std::string words;
        for (const std::string &a : c.args)
            words += a + " ";
        SCOPED_TRACE(words);
        // The screen part of this display name is not a number, so no X display can be opened by
        // it. A run that wrongly went on to its window would fail there with other words and miss
        // the expected text.
        harness::Child child = run_program(c.args, {"DISPLAY=:0.bad"});
        // The status is 1 for -h as well: it counts as a usage error with its text on standard
        // error, unlike --help in the next test.
        EXPECT_EQ(child.status, 1);
        EXPECT_EQ(harness::out(child), c.out);
        EXPECT_EQ(harness::err(child), c.err);
    }
}

// The GNU conventions: the text on standard output, status 0, whatever else
// the command line holds.
TEST(CommandLine, HelpAndVersion)
{
    // There is no field for standard error, because these runs must leave it empty.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, usage_text()},
        {{"-t", "vu", "--help", "a:b"}, usage_text()},
        {{"--version"}, "tellvane 0.9.2\nLicense GPL-2.0-or-later: GNU GPL version 2 or later "
                        "<https://www.gnu.org/licenses/gpl-2.0.html>\n"
                        "This is free software: you are free to change and redistribute it.\n"
                        "There is NO WARRANTY, to the extent permitted by law.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        // The unusable display shows that neither option needs a screen: status 0 has to come
        // without one.
        harness::Child child = run_program(c.args, {"DISPLAY=:0.bad"});
        EXPECT_EQ(child.status, 0);
        EXPECT_EQ(harness::out(child), c.out);
        EXPECT_EQ(harness::err(child), "");
    }
}

// Start-up failures, in the order the steps come: video, artwork, server.
TEST(CommandLine, StartUpFailuresInOrder)
{
    // The second and third runs set no DISPLAY of their own and need a working screen to get as
    // far as the artwork and the server. Only the first run is pointed elsewhere.
    harness::XServer x = harness::start_x(640, 480);
    std::string no_server = "JACK_DEFAULT_SERVER=tvnone" + std::to_string(getpid());

    // The display and the server are both missing here, so the message that comes out shows which
    // step is first. Naming the x11 driver keeps SDL from falling back on another one, with which
    // the start of video could succeed.
    harness::Child child = run_program({"a:b"}, {"SDL_VIDEODRIVER=x11", "DISPLAY=:9999", no_server});
    EXPECT_EQ(child.status, 1);
    // rfind with position 0 can match only at the start, so this tests for a prefix. What follows
    // it is SDL's own reason, which the test does not pin down.
    EXPECT_EQ(harness::err(child).rfind("Unable to init SDL: ", 0), 0u) << harness::err(child);

    // The window comes before the server: a missing face is reported first.
    // A copy of the program away from the build tree has no artwork beside it.
    std::string lone = harness::temp_dir() + "/tellvane";
    // Without overwrite_existing, copy_file throws when a copy from an earlier run is still in the
    // directory.
    std::filesystem::copy_file(harness::binary(), lone,
                               std::filesystem::copy_options::overwrite_existing);
    harness::Options elsewhere = harness::program_options();
    // The working directory moves away too, so that a face looked for relative to it is not found
    // either.
    elsewhere.cwd = "/";
    elsewhere.env = {no_server};
    child = harness::run({lone, "a:b"}, elsewhere);
    EXPECT_EQ(child.status, 1);
    // No -t was given, so the kind is ppm and its face is the one missed.
    EXPECT_EQ(harness::err(child).rfind("Can't find image 'ppm-frame-small.png'\n", 0), 0u);

    // Video and artwork are both in place this time, which leaves the server as the step that
    // fails. The reference level is printed while the options are read, so it is out before that
    // failure.
    child = run_program({"-t", "sco", "-r", "-6", "a:b"}, {no_server});
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(harness::out(child), "Reference level: -6.0dB\n");
    // The one line, naming the server tried; libjack's own lines about it
    // would say no more.
    const std::string tried = "jack server not running? (server 'tvnone" +
                              std::to_string(getpid()) + "', from JACK_DEFAULT_SERVER)\n";
    EXPECT_EQ(harness::err(child), tried);
    harness::stop_x(x);
}

// Without a server, the lines that say so name the server tried, and say
// nothing else: a run, a pattern to expand, a restoration.
TEST(CommandLine, NoServerNamesTheServerTried)
{
    const std::string name = "tvnone" + std::to_string(getpid());
    const std::string tried =
        "jack server not running? (server '" + name + "', from JACK_DEFAULT_SERVER)\n";
    // The runs get a runtime directory of their own, so nothing that the user's real one holds can
    // add to the lines compared below.
    const std::string runtime = harness::temp_dir() + "/no-server-runtime";
    std::filesystem::create_directory(runtime);
    // A runtime directory is meant to be open to its owner alone, while create_directory leaves
    // the mode to the umask. Setting it here also covers a directory left by an earlier run, which
    // create_directory accepts without an error.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    harness::Options none = harness::program_options();
    none.env = {"JACK_DEFAULT_SERVER=" + name, "XDG_RUNTIME_DIR=" + runtime};
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--no-window", "a:b"}, tried},
        {{"--no-window", "system:.*"}, tried},
        {{"--restore"}, tried},
        {{"--restore", "desk"}, tried},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> argv = {harness::binary()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        harness::Child child = harness::run(argv, none);
        EXPECT_EQ(child.status, 1);
        EXPECT_EQ(harness::err(child), c.err);
        // The "Registering as" line that ClientNames expects belongs to a run that reached its
        // server, so it must be absent here.
        EXPECT_EQ(harness::out(child), "");
    }
    // The default server, when no name is given: run under env -u.
    harness::Child child = harness::run({"/usr/bin/env", "-u", "JACK_DEFAULT_SERVER",
                                         harness::binary(), "--restore"},
                                        none);
    // env removes the variable that the options have just set. The name then falls back to
    // 'default', and the words telling that it came from JACK_DEFAULT_SERVER are gone.
    EXPECT_EQ(harness::err(child), "jack server not running? (server 'default')\n");
}

// Runs the program against a real X server and a real JACK server, started once and shared by the
// suite's tests. The client watch stands by to list the ports that a run registers. Since the
// server outlives each run, the tests give their runs different client names, so that ports
// counted under one name cannot belong to another run.
class Running : public ::testing::Test {
protected:
    // These are static because GoogleTest calls SetUpTestSuite before it has made any fixture
    // object.
    static inline harness::XServer x;
    static inline harness::JackServer jack;
    static inline jack_client_t *watch;
    // The order matters for the last step: watch connects to the JACK server, which must be
    // running by then.
    static void SetUpTestSuite()
    {
        x = harness::start_x();
        jack = harness::start_jack();
        watch = harness::open_client("watch");
    }
    // Goes backwards through the set-up, so that the client is closed while its server is still
    // there.
    static void TearDownTestSuite()
    {
        jack_client_close(watch);
        harness::stop_jack(jack);
        harness::stop_x(x);
    }

    // Starts the program, waits for its window, and returns what the run
    // showed: the window title and size and the ports it registered.
    struct Seen {
        harness::Child child;
        // The zeros stay when no window is found, so the size checks then fail on a known value.
        int width = 0, height = 0;
        // Read while the program is still running, because a client's ports vanish with it.
        std::vector<std::string> ports;
    };
    // The title is the kind, a space and the client name. pairs is the number of ports metered,
    // each of which makes the program register two ports of its own: three names give six. The
    // checks are EXPECT and not ASSERT, since an ASSERT returns without a value and so cannot
    // stand in a function that returns one.
    static Seen run_until_window(const std::vector<std::string> &args, const std::string &title,
                                 const std::string &client, size_t pairs)
    {
        Seen seen;
        std::vector<std::string> argv = {harness::binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        // start, unlike run, comes back while the program is still going, which the steps below
        // rely on.
        seen.child = harness::start(argv, harness::program_options());
        unsigned long window = harness::find_window(title);
        EXPECT_NE(window, 0ul) << title << ": " << harness::err(seen.child);
        // The window opens before the server is reached, so finding it does not mean that the
        // ports exist yet. The count must match exactly: a port too many fails the wait just as
        // one too few does.
        EXPECT_TRUE(harness::wait_for(
            [&] { return harness::ports_of(watch, client + ":").size() == 2 * pairs; }))
            << harness::err(seen.child);
        seen.ports = harness::ports_of(watch, client + ":");
        int x0, y0;
        if (window) {
            harness::window_geometry(window, &x0, &y0, &seen.width, &seen.height);
            // Closing the window is what ends the run, so the geometry and the ports have to be
            // read before this.
            harness::close_window(window);
        }
        // When no window was found nothing has asked the program to end, and this wait runs out.
        // Stopping it then keeps it from staying on the shared servers into the next case.
        if (!harness::wait_exit(seen.child, 10000))
            harness::stop(seen.child);
        EXPECT_EQ(seen.child.status, 0);
        return seen;
    }
};

// The expected window sizes are worked out from the images themselves, so new artwork needs no new
// numbers here. IMG_Load gives null when the file cannot be read, which the caller has to check
// before it uses w or h.
SDL_Surface *face(const char *name)
{
    return IMG_Load((harness::source_dir() + "/graphics/" + name).c_str());
}

TEST_F(Running, KindWordsAndPortLists)
{
    SDL_Surface *ppm = face("ppm-frame-small.png"), *dpm = face("iec268-scale.png"),
                *jf = face("jf-frame.png");
    ASSERT_TRUE(ppm && dpm && jf);
    struct Case {
        // Options may stand between and after the ports, as in c1. After "--" they are ports: c3
        // meters one named '-t' and keeps the default kind, ppm.
        std::vector<std::string> args;
        std::string title;
        // The number of ports metered, which is not always the number of faces: c7 has three ports
        // and a single jf face, and its odd port is registered all the same.
        size_t pairs;
        // Columns and rows of faces. Five ports with -c 2 need 2 by 3, the last row half empty. -c
        // 0 and -c -2 both give one column, and of two -c the last one counts. Without -c, the two
        // or three ports here share one row.
        int grid_w, grid_h;
        SDL_Surface *face;
        // The expected start of standard error. Left empty, it asks only that no WARNING is there.
        std::string err;
    } cases[] = {
        {{"-n", "c1", "x:a", "y:b", "-t", "dpm", "z:c"}, "dpm c1", 3, 3, 1, dpm,
         waits("x:a") + waits("y:b") + waits("z:c")},
        {{"-tdpm", "-nc2", "x:a", "y:b"}, "dpm c2", 2, 2, 1, dpm,
         waits("x:a") + waits("y:b")},
        {{"-n", "c3", "--", "-t", "x:a"}, "ppm c3", 2, 2, 1, ppm,
         waits("-t") + waits("x:a")},
        {{"-n", "c4", "-c", "2", "a", "b", "c", "d", "e"}, "ppm c4", 5, 2, 3, ppm, ""},
        {{"-n", "c5", "-c", "0", "a", "b", "c"}, "ppm c5", 3, 1, 3, ppm, ""},
        {{"-n", "c6", "-c", "7", "-c", "-2", "a", "b"}, "ppm c6", 2, 1, 2, ppm, ""},
        {{"-n", "c7", "-t", "jf", "a", "b", "c"}, "jf c7", 3, 1, 1, jf,
         "WARNING: Jellyfish meters require an even number of inputs.\n"},
        {{"-n", "c8", "-t", "jf", "a", "b"}, "jf c8", 2, 1, 1, jf, ""},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.title);
        // The client name is cut from the title: in "dpm c1" the space is at 3, so the name starts
        // at 4 and is "c1".
        Seen seen = run_until_window(c.args, c.title, c.title.substr(c.title.find(' ') + 1),
                                     c.pairs);
        EXPECT_EQ(seen.width, c.face->w * c.grid_w);
        // Each row of the grid has its own label strip, so c4 with three rows is three times the
        // face and strip together.
        EXPECT_EQ(seen.height, (c.face->h + LABEL_STRIP_H) * c.grid_h) << "faces and label strips";
        std::string err = harness::err(seen.child);
        if (c.err.empty())
            EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
        else
            EXPECT_EQ(err.substr(0, c.err.size()), c.err);
    }
}

// The ports past the limit are dropped and named in one warning, and the run goes on with the
// first 32.
TEST_F(Running, FortyNamesGiveThirtyTwoMeters)
{
    std::vector<std::string> args = {"-n", "c40", "-t", "dpm"};
    for (int k = 1; k <= 40; k++)
        args.push_back("none:port_" + std::to_string(k));
    // Waits for exactly 64 ports, two for each of the 32 meters, so a 33rd meter would fail the
    // wait as well.
    Seen seen = run_until_window(args, "dpm c40", "c40", 32);
    // Compared whole and in order: the warning with names 33 to 40 comes first, then a waiting
    // line for each of 1 to 32. A dropped port must get no waiting line.
    EXPECT_EQ(harness::err(seen.child), [] {
        std::string lines = "WARNING: at most 32 ports are metered; not metered:";
        for (int k = 33; k <= 40; k++)
            lines += " 'none:port_" + std::to_string(k) + "'";
        lines += "\n";
        for (int k = 1; k <= 32; k++)
            lines += waits("none:port_" + std::to_string(k));
        return lines;
    }());
    EXPECT_EQ(seen.ports.size(), 64u);
}

// Goes through a name of the user's choice, kept or cut, then names that are refused, and last the
// name made up when none is given, which a second run then tries to take.
TEST_F(Running, ClientNames)
{
    // Names JACK takes are used whole; a longer one is cut where JACK's
    // limit forces it, never inside a UTF-8 character, with a warning that
    // gives the name used.
    const size_t limit = (size_t)jack_client_name_size() - 2;
    // The letters run from a to z and on from a to n, so a name cut or shifted anywhere would
    // differ from the one given.
    std::string forty(40, 'n');
    for (int k = 0; k < 40; k++)
        forty[k] = (char)('a' + k % 26);
    std::string long_ascii(limit + 9, 'x'), accents;
    // Stops at the first even size above the limit. A limit of 61 gives 62 bytes, to be cut to 60;
    // a limit of 62 gives 64 bytes, to be cut to 62.
    while (accents.size() <= limit)
        accents += "\xc3\xa9";  // é, two bytes
    // An odd limit ends inside an é: the cut goes back to its first byte.
    std::string accents_cut = accents.substr(0, limit - limit % 2);
    // The two are equal when the name fits, and that is also how the loop knows to expect no
    // warning.
    struct Case {
        std::string given, used;
    } cases[] = {{forty, forty}, {long_ascii, long_ascii.substr(0, limit)}, {accents, accents_cut}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.used);
        // Without a window: what X makes of a caption in UTF-8 is not the point.
        harness::Child child = harness::start({harness::binary(), "--no-window", "-n", c.given, "a:b"},
                                              harness::program_options());
        // The ports are looked up under the shortened name, so this checks the name that the
        // server really holds and not just the one printed.
        EXPECT_TRUE(harness::wait_for(
            [&] { return harness::ports_of(watch, c.used + ":").size() == 2; }))
            << harness::err(child);
        // There is no window to close, so a signal ends the run. It must still count as a normal
        // end, with status 0.
        kill(child.pid, SIGTERM);
        if (!harness::wait_exit(child, 10000))
            harness::stop(child);
        EXPECT_EQ(child.status, 0);
        EXPECT_EQ(harness::out(child), "Registering as " + c.used + "\n");
        std::string warning = c.used == c.given ? "" :
            "WARNING: the client name is longer than JACK allows (" + std::to_string(limit) +
            " bytes); using '" + c.used + "'\n";
        EXPECT_EQ(harness::err(child), warning + waits("a:b"));
    }

    // An empty name, or one with a colon, would give ports no one can tell
    // apart: refused before anything is touched.
    for (std::string bad : {"", "my meter:1"}) {
        // run is enough here, since a refused name ends the program by itself.
        harness::Child child = harness::run({harness::binary(), "-n", bad, "a:b"},
                                            harness::program_options());
        EXPECT_EQ(child.status, 1);
        EXPECT_EQ(harness::err(child), "Option -n needs a client name without ':', not '" + bad + "'\n");
    }

    std::vector<std::string> argv = {harness::binary(), "a:b"};
    harness::Child child = harness::start(argv, harness::program_options());
    // The made-up name holds the process id, so it can be built only once the program has been
    // started.
    std::string name = "tellvane-" + std::to_string(child.pid);
    unsigned long window = harness::find_window("ppm " + name);
    ASSERT_NE(window, 0ul);
    // The second run must not start before this: the ports show that the first one holds the name
    // on the server.
    EXPECT_TRUE(harness::wait_for([&] { return harness::ports_of(watch, name + ":").size() == 2; }));
    EXPECT_EQ(harness::out(child), "Registering as " + name + "\n");

    // A second run under a name in use says so, not that there is no server.
    harness::Child second = harness::run({harness::binary(), "-n", name, "a:b"},
                                         harness::program_options());
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(harness::err(second), "JACK client name '" + name + "' is already in use\n");

    // The first run is still going after the second was turned away, and must end as normally as
    // if that had never happened.
    harness::close_window(window);
    ASSERT_TRUE(harness::wait_exit(child, 10000));
    EXPECT_EQ(child.status, 0);
}

}  // namespace
