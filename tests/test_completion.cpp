// SPDX-License-Identifier: GPL-2.0-or-later
// The bash completion (completions/tellvane) against a real JACK server
// whose ports have PipeWire's kind of names, with spaces and extra colons:
// the completion function driven with COMP_WORDS and COMP_CWORD as bash
// splits a line (at blanks and at colons outside quotes), and a real
// interactive bash under tmux completing with its own readline.
#include "harness.h"
#include "journal.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const std::string bash_completion = "/usr/share/bash-completion/bash_completion";

std::string completion_file() { return harness::source_dir() + "/completions/tellvane"; }

// The words of a line as bash hands them to a completion function: blanks
// outside quotes end a word, and every run of colons outside quotes is a
// word of its own. A line that ends in a blank completes an empty word.
std::vector<std::string> comp_words(const std::string &line)
{
    std::vector<std::string> words(1);
    char quote = 0;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        std::string &word = words.back();
        if (quote) {
            word += c;
            if (c == quote)
                quote = 0;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += c;
            word += line[++i];
        } else if (c == '"' || c == '\'') {
            word += c;
            quote = c;
        } else if (c == ' ') {
            if (!word.empty())
                words.emplace_back();
        } else if (c == ':') {
            if (!word.empty() && word.back() != ':')
                words.emplace_back();
            words.back() += c;
            if (i + 1 < line.size() && line[i + 1] != ':' && line[i + 1] != ' ')
                words.emplace_back();
        } else {
            word += c;
        }
    }
    return words;
}

class Completion : public ::testing::Test {
protected:
    static inline harness::JackServer jack;
    static inline harness::Player *source, *sink;
    static inline jack_client_t *watch;
    static inline std::string runtime;

    static void SetUpTestSuite()
    {
        jack = harness::start_jack();
        watch = harness::open_client("watch");
        source = harness::start_named_player("Test Source", {"capture:1 FL", "capture:2 FR"}, {});
        sink = harness::start_player("sink", 0, 2);
        // Not audio: never offered.
        jack_port_register(watch, "midi in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        // Journals of runs that did not end well: two of this server, one
        // of an earlier tellvane, and one of another server.
        runtime = harness::temp_dir() + "/runtime";
        fs::create_directories(runtime + "/tellvane");
        for (const char *name : {"old tv", "tv2"})
            std::ofstream(runtime + "/tellvane/" + journal_file_name({jack.name, false}, name)) << "\n";
        std::ofstream(runtime + "/tellvane/tv1.routing") << "\n";
        std::ofstream(runtime + "/tellvane/" + journal_file_name({"other", false}, "tvx")) << "\n";
        std::ofstream(runtime + "/tellvane/unrelated.txt") << "\n";
    }
    static void TearDownTestSuite()
    {
        harness::stop_player(source);
        harness::stop_player(sink);
        jack_client_close(watch);
        harness::stop_jack(jack);
    }

    // The replies of the completion function for the line, cursor at its end.
    static std::vector<std::string> complete(const std::string &line,
                                             const std::vector<std::string> &env = {})
    {
        std::vector<std::string> argv = {
            "/bin/bash", "--norc", "--noprofile", "-c",
            "source \"$1\"; source \"$2\"; shift 2\n"
            "COMP_LINE=$1; COMP_POINT=${#1}; shift\n"
            "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
            "f=_tellvane; [[ $1 == pw-jack ]] && f=_tellvane_pw_jack\n"
            "$f \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
            "((${#COMPREPLY[@]})) && printf '%s\\n' \"${COMPREPLY[@]}\"\n"
            "exit 0",
            "bash", bash_completion, completion_file(), line};
        for (const std::string &word : comp_words(line))
            argv.push_back(word);
        harness::Options options;
        options.env = env;
        options.env.push_back("XDG_RUNTIME_DIR=" + runtime);
        harness::Child child = harness::run(argv, options);
        EXPECT_EQ(child.status, 0) << line << ": " << harness::err(child);
        std::vector<std::string> replies;
        std::istringstream text(harness::out(child));
        for (std::string reply; std::getline(text, reply);)
            replies.push_back(reply);
        return replies;
    }
};

TEST(CompletionWords, SplitAsBashSplitsThem)
{
    using W = std::vector<std::string>;
    EXPECT_EQ(comp_words("tellvane -t vu Test\\ Source:capture:1\\ F"),
              (W{"tellvane", "-t", "vu", "Test\\ Source", ":", "capture", ":", "1\\ F"}));
    EXPECT_EQ(comp_words("tellvane \"Test Source:capture:1 F"),
              (W{"tellvane", "\"Test Source:capture:1 F"}));
    EXPECT_EQ(comp_words("tellvane a::b "), (W{"tellvane", "a", "::", "b", ""}));
    EXPECT_EQ(comp_words("tellvane x:"), (W{"tellvane", "x", ":"}));
}

TEST_F(Completion, KindsOptionsPortsAndJournals)
{
    using R = std::vector<std::string>;
    const std::string one = "Test\\ Source:capture:1\\ FL", two = "Test\\ Source:capture:2\\ FR";
    struct Case {
        std::string line;
        R replies;
    } cases[] = {
        {"tellvane -t ", {"vu", "ppm", "dpm", "jf", "sco", "lu"}},
        {"tellvane -t d", {"dpm"}},
        {"tellvane -n tv -t ", {"vu", "ppm", "dpm", "jf", "sco", "lu"}},
        {"tellvane -", {"-t", "-r", "-c", "-n", "-h", "--help", "--version", "--restore",
                        "--forget", "--ballistics", "--over", "--print", "--print-every",
                        "--no-window", "--zoom", "--strict", "--tap", "--layout", "--scale", "--target", "--lufs",
                        "--integrate"}},
        {"tellvane --layout ", {"1.0", "2.0", "5.0", "5.1", "7.1"}},
        {"tellvane --scale ", {"9", "18"}},
        {"tellvane --integrate p", {"paused"}},
        {"tellvane --target ", {}},
        {"tellvane --v", {"--version"}},
        {"tellvane --ballistics ", {"classic", "iec"}},
        {"tellvane --zoom ", {"1", "1.5", "2", "3", "4"}},
        {"tellvane --over ", {}},
        {"tellvane --print-every ", {}},
        {"tellvane -r ", {}},
        {"tellvane -r -", {}},
        {"tellvane -c ", {}},
        {"tellvane -n ", {}},
        // Whole names where the word has no colon yet, quoted for the shell.
        {"tellvane Test", {one, two}},
        {"tellvane -t vu Test\\ Source", {one, two}},
        {"tellvane si", {"sink:in_1", "sink:in_2"}},
        // After a colon, only what follows the word's last colon.
        {"tellvane Test\\ Source:", {"capture:1\\ FL", "capture:2\\ FR"}},
        {"tellvane Test\\ Source:capture:", {"1\\ FL", "2\\ FR"}},
        {"tellvane -t dpm sink:in_1 Test\\ Source:capture:2", {"2\\ FR"}},
        {"tellvane sink:", {"in_1", "in_2"}},
        {"tellvane sink:in_2 sink:in_1", {"in_1"}},
        // Within quotes, the names as they are.
        {"tellvane \"Test Source:capture:2", {"Test Source:capture:2 FR"}},
        {"tellvane 'Test Sou", {"Test Source:capture:1 FL", "Test Source:capture:2 FR"}},
        // Audio ports only; nothing for what no port begins.
        {"tellvane watch", {}},
        {"tellvane Test\\ Sink", {}},
        {"tellvane --restore ", {"old\\ tv", "tv2", "tv1"}},
        {"tellvane --restore o", {"old\\ tv"}},
        {"tellvane --restore --forget t", {"tv2", "tv1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(complete(c.line), c.replies);
    }
    // Every port that the server lists, inputs and outputs.
    R all = complete("tellvane ");
    for (std::string port : {one, two, std::string("sink:in_1"), std::string("system:capture_1"),
                             std::string("system:playback_2")})
        EXPECT_NE(std::find(all.begin(), all.end(), port), all.end()) << port;
    EXPECT_EQ(std::find(all.begin(), all.end(), "watch:midi\\ in"), all.end());
}

// A PipeWire daemon of the test's own, in the runtime directory, with a
// sink whose ports only PipeWire has: after pw-jack they are offered, and
// nothing of the JACK server's; elsewhere the JACK server that answers
// wins, and PipeWire's ports are offered when no JACK server does.
TEST_F(Completion, AfterPwJackPipeWiresPortsElsewhereTheServerThatAnswers)
{
    if (!fs::exists("/usr/bin/pipewire") || !fs::exists("/usr/bin/pw-jack"))
        GTEST_SKIP() << "no PipeWire";
    harness::Options options;
    options.env = {"XDG_RUNTIME_DIR=" + runtime,
                   "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/no-bus"};
    harness::Child pipewire = harness::start({"/usr/bin/pipewire"}, options);
    struct Cleanup {
        harness::Child &child;
        ~Cleanup()
        {
            kill(child.pid, SIGTERM);
            if (!harness::wait_exit(child, 5000))
                harness::stop(child);
        }
    } cleanup{pipewire};
    // Without a session manager the sink makes its ports itself.
    EXPECT_TRUE(harness::wait_for([&] {
        return harness::run({"/usr/bin/pw-cli", "create-node", "adapter",
                             "{ factory.name=support.null-audio-sink node.name=\"PW Test Sink\" "
                             "media.class=Audio/Sink audio.position=[FL FR] object.linger=true "
                             "adapter.auto-port-config={ mode=dsp monitor=true position=preserve } }"},
                            options)
                   .status == 0;
    })) << harness::err(pipewire);
    EXPECT_TRUE(harness::wait_for([&] {
        return harness::out(harness::run({"/usr/bin/pw-jack", "jack_lsp"}, options))
                   .find("PW Test Sink:monitor_FR") != std::string::npos;
    }));

    using R = std::vector<std::string>;
    const R sink = {"PW\\ Test\\ Sink:playback_FL", "PW\\ Test\\ Sink:playback_FR",
                    "PW\\ Test\\ Sink:monitor_FL", "PW\\ Test\\ Sink:monitor_FR"};
    const std::string no_jack = "JACK_DEFAULT_SERVER=tvnone" + std::to_string(getpid());
    struct Case {
        std::string line;
        std::vector<std::string> env;
        R replies;
    } cases[] = {
        {"pw-jack tellvane PW", {}, sink},
        {"pw-jack tellvane -t dpm PW\\ Test\\ Sink:mon", {}, {"monitor_FL", "monitor_FR"}},
        {"pw-jack -r pipewire-0 tellvane \"PW Test Sink:playback_FR", {},
         {"PW Test Sink:playback_FR"}},
        {"pw-jack tellvane Test", {}, {}},
        {"pw-jack tellvane -t ", {}, {"vu", "ppm", "dpm", "jf", "sco", "lu"}},
        {"tellvane PW", {}, {}},
        {"tellvane Test\\ Source:capture:1", {}, {"1\\ FL"}},
        {"tellvane PW", {no_jack}, sink},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(complete(c.line, c.env), c.replies);
    }
    R commands = complete("pw-jack jack_l");
    EXPECT_NE(std::find(commands.begin(), commands.end(), "jack_lsp"), commands.end());
}

TEST_F(Completion, NoServerNoPorts)
{
    std::vector<std::string> replies =
        complete("tellvane s", {"JACK_DEFAULT_SERVER=tvnone" + std::to_string(getpid())});
    EXPECT_TRUE(replies.empty());
}

// What a user sees: readline replaces the word after its last colon, and
// closes a quoted name.
TEST_F(Completion, InteractiveBashCompletesWholeNames)
{
    std::vector<std::string> tmux = {"/usr/bin/tmux", "-L", "completion"};
    harness::Options options;
    options.env = {"TMUX_TMPDIR=" + harness::temp_dir(), "XDG_RUNTIME_DIR=" + runtime,
                   "TERM=xterm"};
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), tmux.begin(), tmux.end());
        return harness::run(args, options);
    };
    ASSERT_EQ(run({"new-session", "-d", "-x", "160", "-y", "8",
                   "/bin/bash --norc --noprofile -i"}).status, 0);
    auto screen = [&] { return harness::out(run({"capture-pane", "-p"})); };
    auto type = [&](const std::string &keys, const std::string &special = "") {
        run({"send-keys", "-l", keys});
        if (!special.empty())
            run({"send-keys", special});
    };
    type("source " + bash_completion + "; source " + completion_file() + "; clear", "Enter");
    ASSERT_TRUE(harness::wait_for([&] { return screen().find("clear") == std::string::npos; }));

    // A '#' typed after the tab shows where the completion left the cursor.
    struct Case {
        std::string typed, shown;
    } cases[] = {
        {"tellvane -t vu Test\\ Sou", " tellvane -t vu Test\\ Source:capture:#"},
        {"tellvane Test\\ Source:capture:1", " tellvane Test\\ Source:capture:1\\ FL #"},
        {"tellvane -t jf sink:in_1 \"Test Source:capture:2",
         " tellvane -t jf sink:in_1 \"Test Source:capture:2 FR\" #"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        type(c.typed, "Tab");
        type("#");
        EXPECT_TRUE(harness::wait_for([&] { return screen().find(c.shown) != std::string::npos; },
                                      5000))
            << screen();
        run({"send-keys", "C-u"});
    }
    run({"kill-server"});
}

}  // namespace
