// SPDX-License-Identifier: GPL-2.0-or-later
// The level feed (--print) and the run without a window (--no-window), as
// scripts use them: every line strict JSON in the documented form, a known
// sine through a real server read within 0.1 dB by every kind, one line a
// second with --print-every 1 holding the peak of its interval, standard
// output kept to the feed, a reader that goes away (| head -3) ending the
// run with the graph put back, a reader that stalls costing lines but never
// a pass, and an output that fails ending the run with status 1.
#include "feed.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------- a strict JSON reader

// RFC 8259 and nothing more: one value, no trailing commas, no leading
// zeros, escapes as listed, no raw control characters, valid UTF-8.
struct Json {
    enum Type { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } type = NUL;
    double number = 0;
    bool boolean = false;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    const Json *get(const std::string &key) const
    {
        for (const auto &[k, v] : members)
            if (k == key)
                return &v;
        return nullptr;
    }
};

class Reader {
public:
    explicit Reader(const std::string &s) : s(s) {}

    // False, with the reason in `error`, unless the whole text is one value.
    bool parse(Json &out)
    {
        space();
        if (!value(out))
            return false;
        space();
        return at == s.size() || fail("text after the value");
    }
    std::string error;

private:
    const std::string &s;
    size_t at = 0;

    bool fail(const char *why)
    {
        error = std::string(why) + " at " + std::to_string(at);
        return false;
    }
    void space()
    {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            at++;
    }
    bool literal(const char *word)
    {
        size_t n = strlen(word);
        if (s.compare(at, n, word) != 0)
            return fail("unknown word");
        at += n;
        return true;
    }
    bool value(Json &out)
    {
        if (at >= s.size())
            return fail("end of text");
        char c = s[at];
        if (c == '{')
            return object(out);
        if (c == '[')
            return array(out);
        if (c == '"') {
            out.type = Json::STRING;
            return string(out.text);
        }
        if (c == 't' || c == 'f') {
            out.type = Json::BOOL;
            out.boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            out.type = Json::NUL;
            return literal("null");
        }
        return number(out);
    }
    bool number(Json &out)
    {
        size_t start = at;
        if (at < s.size() && s[at] == '-')
            at++;
        if (at < s.size() && s[at] == '0')
            at++;
        else if (at < s.size() && s[at] >= '1' && s[at] <= '9')
            while (at < s.size() && isdigit((unsigned char)s[at]))
                at++;
        else
            return fail("not a number");
        if (at < s.size() && s[at] == '.') {
            at++;
            if (at >= s.size() || !isdigit((unsigned char)s[at]))
                return fail("no digit after the point");
            while (at < s.size() && isdigit((unsigned char)s[at]))
                at++;
        }
        if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
            at++;
            if (at < s.size() && (s[at] == '+' || s[at] == '-'))
                at++;
            if (at >= s.size() || !isdigit((unsigned char)s[at]))
                return fail("no digit in the exponent");
            while (at < s.size() && isdigit((unsigned char)s[at]))
                at++;
        }
        out.type = Json::NUMBER;
        out.number = strtod(s.substr(start, at - start).c_str(), nullptr);
        return true;
    }
    bool string(std::string &out)
    {
        at++;  // the opening quote
        while (at < s.size()) {
            unsigned char c = s[at];
            if (c == '"') {
                at++;
                return true;
            }
            if (c < 0x20)
                return fail("a raw control character");
            if (c == '\\') {
                if (++at >= s.size())
                    return fail("end in an escape");
                char e = s[at++];
                const char *simple = "\"\\/bfnrt", *meaning = "\"\\/\b\f\n\r\t";
                if (const char *p = strchr(simple, e); p && e) {
                    out += meaning[p - simple];
                } else if (e == 'u') {
                    if (at + 4 > s.size())
                        return fail("short \\u");
                    for (int k = 0; k < 4; k++)
                        if (!isxdigit((unsigned char)s[at + k]))
                            return fail("bad \\u");
                    unsigned code = (unsigned)strtoul(s.substr(at, 4).c_str(), nullptr, 16);
                    at += 4;
                    if (code >= 0xd800 && code <= 0xdfff)
                        return fail("a surrogate (the feed needs none)");
                    if (code < 0x80) {
                        out += (char)code;
                    } else if (code < 0x800) {
                        out += (char)(0xc0 | code >> 6);
                        out += (char)(0x80 | (code & 0x3f));
                    } else {
                        out += (char)(0xe0 | code >> 12);
                        out += (char)(0x80 | ((code >> 6) & 0x3f));
                        out += (char)(0x80 | (code & 0x3f));
                    }
                } else {
                    return fail("an unknown escape");
                }
                continue;
            }
            int length = c < 0x80 ? 1 : c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3
                       : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
            if (!length || at + length > s.size())
                return fail("not UTF-8");
            for (int k = 1; k < length; k++)
                if (((unsigned char)s[at + k] & 0xc0) != 0x80)
                    return fail("not UTF-8");
            out.append(s, at, length);
            at += length;
        }
        return fail("an unterminated string");
    }
    bool array(Json &out)
    {
        out.type = Json::ARRAY;
        at++;
        space();
        if (at < s.size() && s[at] == ']') {
            at++;
            return true;
        }
        for (;;) {
            Json item;
            space();
            if (!value(item))
                return false;
            out.items.push_back(item);
            space();
            if (at < s.size() && s[at] == ',') {
                at++;
                continue;
            }
            if (at < s.size() && s[at] == ']') {
                at++;
                return true;
            }
            return fail("expected , or ]");
        }
    }
    bool object(Json &out)
    {
        out.type = Json::OBJECT;
        at++;
        space();
        if (at < s.size() && s[at] == '}') {
            at++;
            return true;
        }
        for (;;) {
            space();
            if (at >= s.size() || s[at] != '"')
                return fail("expected a key");
            std::string key;
            if (!string(key))
                return false;
            space();
            if (at >= s.size() || s[at] != ':')
                return fail("expected :");
            at++;
            space();
            Json v;
            if (!value(v))
                return false;
            out.members.push_back({key, v});
            space();
            if (at < s.size() && s[at] == ',') {
                at++;
                continue;
            }
            if (at < s.size() && s[at] == '}') {
                at++;
                return true;
            }
            return fail("expected , or }");
        }
    }
};

TEST(StrictReader, RefusesWhatJsonDoesNotAllow)
{
    for (const char *bad : {"{\"a\": 1,}", "[1 2]", "{\"a\": 01}", "{\"a\": .5}", "{\"a\": nan}",
                            "{\"a\": -inf}", "{\"a\": \"\x01\"}", "{\"a\": \"\\x\"}", "{'a': 1}",
                            "{\"a\": 1} x", "{\"a\": \"\xff\"}", "{\"a\": 1.}"}) {
        Json j;
        EXPECT_FALSE(Reader(bad).parse(j)) << bad;
    }
    Json j;
    EXPECT_TRUE(Reader("{\"a\": [1, -2.5e3, null, \"\\u00e9\\n\"], \"b\": {}}").parse(j));
}

TEST(JsonString, EscapesWhatMustBeAndKeepsUtf8)
{
    struct Case {
        const char *text, *json;
    } const cases[] = {
        {"system:capture_1", "\"system:capture_1\""},
        {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"tab\there", "\"tab\\u0009here\""},
        {"\x1f", "\"\\u001f\""},
        {"caf\xc3\xa9:out", "\"caf\xc3\xa9:out\""},
        {"\xe2\x82\xac \xf0\x9f\x8e\xb5", "\"\xe2\x82\xac \xf0\x9f\x8e\xb5\""},
        // Not UTF-8: a lone continuation byte, a cut sequence, an overlong
        // form, a surrogate, beyond U+10FFFF.
        {"a\x80z", "\"a\xef\xbf\xbdz\""},
        {"a\xc3", "\"a\xef\xbf\xbd\""},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"", "\"\""},
    };
    for (const Case &c : cases) {
        std::string json = json_string(c.text);
        EXPECT_EQ(json, c.json) << c.text;
        Json j;
        EXPECT_TRUE(Reader(json).parse(j)) << json;
    }
}

// -------------------------------------------------------------- live runs

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Every line one object of the documented form, for `kind` with the given
// port names per meter; the parsed lines come back.
std::vector<Json> check_feed(const std::string &out, const std::string &kind,
                             const std::vector<std::vector<std::string>> &meters)
{
    std::vector<Json> parsed;
    double last_t = -1;
    for (const std::string &line : lines_of(out)) {
        Json j;
        Reader reader(line);
        EXPECT_TRUE(reader.parse(j)) << reader.error << ": " << line;
        if (testing::Test::HasFailure())
            return parsed;
        EXPECT_EQ(j.type, Json::OBJECT);
        const Json *t = j.get("t"), *k = j.get("kind"), *m = j.get("meters");
        EXPECT_TRUE(t && t->type == Json::NUMBER && t->number >= last_t) << line;
        EXPECT_TRUE(k && k->text == kind) << line;
        const Json *time = j.get("time"), *paused = j.get("paused");
        // RFC 3339, UTC, milliseconds: 2026-12-20T19:04:05.678Z
        EXPECT_TRUE(time && time->type == Json::STRING && time->text.size() == 24 &&
                    time->text[4] == '-' && time->text[10] == 'T' && time->text[19] == '.' &&
                    time->text[23] == 'Z')
            << line;
        EXPECT_TRUE(paused && paused->type == Json::BOOL) << line;
        EXPECT_TRUE(m && m->type == Json::ARRAY && m->items.size() == meters.size()) << line;
        if (testing::Test::HasFailure())
            return parsed;
        if (parsed.empty()) {
            EXPECT_EQ(t->number, 0.0) << "t counts from the first line";
        }
        last_t = t->number;
        for (size_t i = 0; i < meters.size(); i++) {
            const Json &meter = m->items[i];
            const Json *port = meter.get("port"), *level = meter.get("level");
            const Json *overs = meter.get("overs");
            if (meters[i].size() == 1) {
                EXPECT_TRUE(port && port->type == Json::STRING && port->text == meters[i][0]) << line;
            } else {
                EXPECT_TRUE(port && port->type == Json::ARRAY && port->items.size() == 2 &&
                            port->items[0].text == meters[i][0] &&
                            port->items[1].text == meters[i][1])
                    << line;
            }
            EXPECT_TRUE(level && (level->type == Json::NUMBER || level->type == Json::NUL)) << line;
            EXPECT_TRUE(overs && overs->type == Json::NUMBER && overs->number >= 0 &&
                        overs->number == std::floor(overs->number))
                << line;
            EXPECT_EQ(meter.get("hold") != nullptr, kind == "dpm") << line;
            EXPECT_EQ(meter.get("correlation") != nullptr, kind == "jf") << line;
            const Json *state = meter.get("state");
            EXPECT_TRUE(state && state->type == Json::STRING &&
                        (state->text == "ok" || state->text == "waiting" || state->text == "gone"))
                << line;
            EXPECT_EQ(meter.members.size(), 4u + (kind == "dpm" || kind == "jf")) << line;
        }
        parsed.push_back(j);
    }
    return parsed;
}

double level_of(const Json &line, size_t meter)
{
    const Json *level = line.get("meters")->items[meter].get("level");
    return level->type == Json::NUMBER ? level->number : -INFINITY;
}

double number_of(const Json &line, size_t meter, const char *key)
{
    return line.get("meters")->items[meter].get(key)->number;
}

size_t line_count(const harness::Child &child)
{
    return lines_of(harness::out(child)).size();
}

// The t of the last whole line so far, or -1.
double last_t(const harness::Child &child)
{
    std::string out = harness::out(child);
    size_t end = out.rfind('\n');
    if (end == std::string::npos)
        return -1;
    size_t start = out.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    return out.compare(start, 6, "{\"t\": ") == 0 ? atof(out.c_str() + start + 6) : -1;
}

class Feed : public testing::Test {
protected:
    static inline harness::JackServer jack;
    static inline jack_client_t *watch;
    static inline harness::Player *gen;

    // out_1 and out_3: a 750 Hz sine of peak 0.25 (-12.04 dBFS, AES17),
    // whose samples reach its peak; out_2: the same sine at full scale, two
    // overs a cycle.
    static void SetUpTestSuite()
    {
        jack = harness::start_jack(256);
        watch = harness::open_client("watch");
        gen = harness::start_player("gen", 3, 0, [](int port, uint64_t frame) {
            float s = (float)std::sin(2 * M_PI * (double)(frame % 64) / 64);
            return port == 1 ? s : 0.25f * s;
        });
    }
    static void TearDownTestSuite()
    {
        harness::stop_player(gen);
        jack_client_close(watch);
        harness::stop_jack(jack);
    }

    static harness::Options no_display()
    {
        harness::Options options = harness::program_options();
        // No video system may be touched: a display that cannot open says so.
        options.env = {"DISPLAY=:0.bad", "SDL_VIDEODRIVER=x11"};
        return options;
    }
};

TEST_F(Feed, EveryKindReadsAKnownSineWithinATenthOfADecibel)
{
    struct Run {
        std::string kind, ballistics;
        std::vector<std::string> ports;
        double level_1, level_2;  // dBFS, of the first meter's and the second's
        harness::Child child;
    } runs[] = {
        // A sine's level is its peak (AES17), on the vu as on the others.
        {"vu", "classic", {"gen:out_1", "gen:out_2"}, -12.04, 0.0, {}},
        {"vu", "iec", {"gen:out_1", "gen:out_2"}, -12.04, 0.0, {}},
        {"ppm", "classic", {"gen:out_1", "gen:out_2"}, -12.04, 0.0, {}},
        {"ppm", "iec", {"gen:out_1", "gen:out_2"}, -12.04, 0.0, {}},
        {"dpm", "classic", {"gen:out_1", "gen:out_2"}, -12.04, 0.0, {}},
        {"dpm", "iec", {"gen:out_1", "gen:out_2"}, -12.04, 0.0, {}},
        {"sco", "classic", {"gen:out_1", "gen:out_2"}, -12.04, 0.0, {}},
        {"jf", "classic", {"gen:out_1", "gen:out_3", "gen:out_2", "gen:out_2"}, -12.04, 0.0, {}},
    };
    // All at once, each under a name of its own, on the one source.
    for (size_t r = 0; r < std::size(runs); r++) {
        Run &run = runs[r];
        std::vector<std::string> argv = {harness::binary(), "--no-window", "--print",
                                         "-n", "feed" + std::to_string(r), "-t", run.kind,
                                         "--ballistics", run.ballistics, "-r", "-6"};
        argv.insert(argv.end(), run.ports.begin(), run.ports.end());
        run.child = harness::start(argv, no_display());
    }
    for (size_t r = 0; r < std::size(runs); r++) {
        Run &run = runs[r];
        SCOPED_TRACE(run.kind + " " + run.ballistics);
        // The classic VU's smoothing settles to 0.01 dB in 30 passes (3 s),
        // the jellyfish's correlation to 0.999 in 30 (0.75 s).
        EXPECT_TRUE(harness::wait_for([&] { return last_t(run.child) >= 4.0; }, 20000))
            << harness::err(run.child);
        kill(run.child.pid, SIGTERM);
        ASSERT_TRUE(harness::wait_exit(run.child, 10000));
        EXPECT_EQ(run.child.status, 0) << harness::err(run.child);

        std::vector<std::vector<std::string>> meters;
        for (size_t k = 0; k < run.ports.size(); k += run.kind == "jf" ? 2 : 1)
            meters.push_back(run.kind == "jf" ? std::vector<std::string>{run.ports[k], run.ports[k + 1]}
                                              : std::vector<std::string>{run.ports[k]});
        std::vector<Json> feed = check_feed(harness::out(run.child), run.kind, meters);
        ASSERT_GE(feed.size(), 30u);
        const Json &last = feed.back();
        // dBFS whatever -r says: the reference moves the needle, not the level.
        EXPECT_NEAR(level_of(last, 0), run.level_1, 0.1);
        EXPECT_NEAR(level_of(last, 1), run.level_2, 0.1);
        EXPECT_EQ(number_of(last, 0, "overs"), 0);
        // The full-scale sine has an over sample every half-cycle, far less
        // than 10 ms apart: one clipping event, the whole run long (the
        // jellyfish's second meter has it on both its ports).
        EXPECT_EQ(number_of(last, 1, "overs"), run.kind == "jf" ? 2 : 1);
        if (run.kind == "dpm") {
            EXPECT_NEAR(number_of(last, 0, "hold"), run.level_1, 0.1);
        }
        if (run.kind == "jf") {
            EXPECT_NEAR(number_of(last, 0, "correlation"), 1.0, 0.01) << "equal channels";
        }
        // Standard output holds the feed alone; what the run says goes to
        // standard error.
        std::string err = harness::err(run.child);
        EXPECT_NE(err.find("Reference level: -6.0dB\n"), std::string::npos) << err;
        EXPECT_NE(err.find("Registering as feed" + std::to_string(r) + "\n"), std::string::npos)
            << err;
        EXPECT_NE(err.find("Overs on 'gen:out_2'"), std::string::npos) << err;
        EXPECT_TRUE(harness::wait_for(
            [&] { return harness::ports_of(watch, "feed" + std::to_string(r) + ":").empty(); }));
    }
}

// --print-every 1: a line a second on JACK's clock, each with the highest
// level of its interval and the overs within it. A click of one sample at
// full scale amid a -40 dBFS sine, a few passes after a line, shows in the
// next line, although the passes after it have long fallen back: on the
// dpm as its peak, on the ppm as the needle's value of that pass (0.3 of
// the click over 0.7 of the sine's 0.01: -10.26 dB).
TEST_F(Feed, PrintEveryGivesALineASecondWithTheIntervalsHighestLevelAndOvers)
{
    std::atomic<uint64_t> click_at{UINT64_MAX};
    harness::Player *clicks = harness::start_player("click", 1, 0, [&](int, uint64_t frame) {
        if (frame == click_at.load(std::memory_order_relaxed))
            return 1.0f;
        return 0.01f * (float)std::sin(2 * M_PI * (double)(frame % 64) / 64);
    });
    ASSERT_NE(clicks->client, nullptr);
    struct Run {
        std::string kind;
        double click_level;
        harness::Child child;
    } runs[] = {{"dpm", 0.0, {}}, {"ppm", -10.26, {}}};
    for (Run &run : runs)
        run.child = harness::start({harness::binary(), "--no-window", "--print-every", "1", "-n",
                                    "every" + run.kind, "-t", run.kind, "click:out_1"},
                                   no_display());
    // Between the second line and the third.
    for (Run &run : runs)
        EXPECT_TRUE(harness::wait_for([&] { return line_count(run.child) >= 2; }, 20000))
            << harness::err(run.child);
    click_at.store(jack_frame_time(watch) + 12000);
    for (Run &run : runs) {
        SCOPED_TRACE(run.kind);
        EXPECT_TRUE(harness::wait_for([&] { return line_count(run.child) >= 6; }, 20000));
        kill(run.child.pid, SIGTERM);
        ASSERT_TRUE(harness::wait_exit(run.child, 10000));
        EXPECT_EQ(run.child.status, 0) << harness::err(run.child);
        std::vector<Json> feed = check_feed(harness::out(run.child), run.kind, {{"click:out_1"}});
        ASSERT_GE(feed.size(), 6u);
        const double pace = run.kind == "dpm" ? 0.08 : 0.1;  // s between passes
        int click_lines = 0;
        for (size_t k = 0; k < feed.size(); k++) {
            SCOPED_TRACE("line " + std::to_string(k));
            double t = feed[k].get("t")->number;
            // The first pass at or past each whole second since the first
            // line: a pass later, and some on a loaded machine.
            EXPECT_GE(t, (double)k);
            EXPECT_LT(t, k + pace + 0.4);
            if (number_of(feed[k], 0, "overs") == 1) {
                click_lines++;
                EXPECT_NEAR(level_of(feed[k], 0), run.click_level, 0.1);
                if (run.kind == "dpm") {
                    EXPECT_NEAR(number_of(feed[k], 0, "hold"), 0.0, 0.1);
                }
            } else {
                EXPECT_EQ(number_of(feed[k], 0, "overs"), 0);
                // The ppm's needle may still fall from the click in the
                // next interval.
                if (run.kind == "dpm") {
                    EXPECT_NEAR(level_of(feed[k], 0), -40.0, 0.1);
                }
                EXPECT_LT(level_of(feed[k], 0), run.click_level - 1.0);
            }
        }
        EXPECT_EQ(click_lines, 1);
    }
    harness::stop_player(clicks);
}

// Without --print a run without a window measures all the same, and says
// at exit what it counted, on standard output as the other lines.
TEST_F(Feed, WithoutAWindowOrAFeedTheOversAreToldAtExit)
{
    harness::Child child = harness::start(
        {harness::binary(), "--no-window", "-n", "quiet", "-t", "sco", "gen:out_1", "gen:out_2"},
        no_display());
    EXPECT_TRUE(harness::wait_for(
        [&] { return harness::graph(watch)["gen:out_2"].count("quiet:meter_2") == 1; }));
    // A few cycles of the full-scale sine, two overs each.
    EXPECT_TRUE(harness::wait_periods(gen, 4));
    kill(child.pid, SIGTERM);
    EXPECT_TRUE(harness::wait_exit(child, 10000));
    harness::stop(child);
    EXPECT_EQ(child.status, 0) << harness::err(child);
    std::vector<std::string> lines = lines_of(harness::out(child));
    ASSERT_EQ(lines.size(), 2u) << harness::out(child);
    EXPECT_EQ(lines[0], "Registering as quiet");
    EXPECT_EQ(lines[1].rfind("Overs on 'gen:out_2': ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(", highest peak 0.0 dBFS"), std::string::npos) << lines[1];
}

TEST_F(Feed, PortNamesThatNeedEscapesComeOutAsTheyAre)
{
    const std::string odd_client = "q\"uo\\te \xc3\xa9";
    harness::Player *odd = harness::start_player(odd_client, 1, 0, [](int, uint64_t) { return 0.5f; });
    ASSERT_NE(odd->client, nullptr);
    const std::string port = odd_client + ":out_1";
    harness::Child child = harness::start(
        {harness::binary(), "--no-window", "--print", "-n", "oddfeed", "-t", "dpm", port},
        no_display());
    EXPECT_TRUE(harness::wait_for([&] { return line_count(child) >= 3; }));
    kill(child.pid, SIGTERM);
    EXPECT_TRUE(harness::wait_exit(child, 10000));
    harness::stop(child);
    std::vector<Json> feed = check_feed(harness::out(child), "dpm", {{port}});
    ASSERT_FALSE(feed.empty()) << harness::err(child);
    EXPECT_NEAR(level_of(feed.back(), 0), -6.02, 0.01);
    harness::stop_player(odd);
}

// The reader of the feed goes away after three lines: the run ends as a
// closed window ends it, routing restored, status 0.
TEST_F(Feed, AReaderThatGoesAwayEndsTheRunWithTheGraphRestored)
{
    harness::Player *sink = harness::start_player("sink", 0, 2);
    jack_connect(watch, "gen:out_1", "sink:in_1");
    jack_connect(watch, "gen:out_2", "sink:in_2");
    ASSERT_TRUE(harness::wait_for([&] { return harness::graph(watch)["sink:in_2"].size() == 1; }));
    const harness::Graph before = harness::graph(watch);

    char pattern[] = "/tmp/tvfeed-XXXXXX";
    std::string dir = mkdtemp(pattern);
    // The shell keeps tellvane's process id and, once it ends, its status.
    std::string script = "( \"$0\" --no-window --print -n headfeed sink:in_1 sink:in_2 & "
                         "echo $! > " + dir + "/pid; wait $!; echo $? > " + dir + "/status ) "
                         "| head -3";
    harness::Child shell = harness::start({"/bin/sh", "-c", script, harness::binary()}, no_display());
    bool ended = harness::wait_exit(shell, 20000);
    EXPECT_TRUE(ended) << "still running";
    std::string pid_text = harness::read_file(dir + "/pid");
    if (!ended && !pid_text.empty())
        kill(atoi(pid_text.c_str()), SIGKILL);  // the tellvane this test started
    harness::stop(shell);

    EXPECT_EQ(harness::read_file(dir + "/status"), "0\n");
    std::vector<std::string> lines = lines_of(harness::out(shell));
    EXPECT_EQ(lines.size(), 3u);
    check_feed(harness::out(shell), "ppm", {{"sink:in_1"}, {"sink:in_2"}});
    EXPECT_TRUE(harness::wait_for([&] { return harness::ports_of(watch, "headfeed:").empty(); }));
    EXPECT_EQ(harness::graph(watch), before);
    std::string cleanup = "rm -rf " + dir;
    EXPECT_EQ(system(cleanup.c_str()), 0);
    jack_disconnect(watch, "gen:out_1", "sink:in_1");
    jack_disconnect(watch, "gen:out_2", "sink:in_2");
    harness::stop_player(sink);
}

// With a window, the window thread writes the feed after each pass.
TEST_F(Feed, AWindowedRunPrintsTooAndEndsWithItsWindow)
{
    harness::XServer x = harness::start_x(1024, 768);
    struct Cleanup {
        harness::XServer &x;
        ~Cleanup() { harness::stop_x(x); }
    } cleanup{x};
    harness::Child child = harness::start(
        {harness::binary(), "--print", "-n", "winfeed", "-t", "dpm", "gen:out_1"},
        harness::program_options());
    unsigned long window = harness::find_window("dpm winfeed");
    ASSERT_NE(window, 0ul) << harness::err(child);
    EXPECT_TRUE(harness::wait_for([&] { return line_count(child) >= 5; }));
    harness::close_window(window);
    EXPECT_TRUE(harness::wait_exit(child, 10000));
    harness::stop(child);
    EXPECT_EQ(child.status, 0);
    std::vector<Json> feed = check_feed(harness::out(child), "dpm", {{"gen:out_1"}});
    ASSERT_GE(feed.size(), 5u);
    EXPECT_NEAR(level_of(feed.back(), 0), -12.04, 0.1);
}

// A reader that stops reading: the pipe fills, and the run goes on all the
// same. With a window the picture follows the signal while the pipe is
// full; lines that found no room are dropped whole, and the next line that
// goes out says how many. Once the reader reads again the lines come as
// before, each one whole.
TEST_F(Feed, AReaderThatStallsCostsLinesNeverAPass)
{
    harness::XServer x = harness::start_x(1024, 768);
    struct Cleanup {
        harness::XServer &x;
        ~Cleanup() { harness::stop_x(x); }
    } cleanup{x};
    static std::atomic<float> amplitude{0.1f};
    harness::Player *moving = harness::start_player("moving", 1, 0, [](int, uint64_t frame) {
        return amplitude.load(std::memory_order_relaxed) * ((frame & 32) ? 1.0f : -1.0f);
    });
    const std::string port = "moving:out_1";
    for (bool window : {true, false}) {
        SCOPED_TRACE(window ? "with a window" : "without a window");
        amplitude = 0.1f;
        std::string fifo = harness::temp_dir() + "/stalled-" + std::to_string(window);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        // The smallest pipe there is: a few lines fill it.
        int capacity = fcntl(reader, F_SETPIPE_SZ, 4096);
        ASSERT_GT(capacity, 0);
        std::string name = window ? "stallwin" : "stallbare";
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > " + fifo,
                                         harness::binary(), "--print", "-n", name, "-t", "dpm",
                                         port, port, port, port};
        if (!window)
            argv.push_back("--no-window");
        harness::Child child = harness::start(argv, window ? harness::program_options() : no_display());
        unsigned long win = window ? harness::find_window("dpm " + name) : 0;
        if (window) {
            ASSERT_NE(win, 0ul) << harness::err(child);
        }

        std::string feed;
        auto read_some = [&] {
            char buffer[65536];
            ssize_t n;
            while ((n = read(reader, buffer, sizeof buffer)) > 0)
                feed.append(buffer, (size_t)n);
        };
        auto queued = [&] {
            int bytes = 0;
            ioctl(reader, FIONREAD, &bytes);
            return bytes;
        };
        EXPECT_TRUE(harness::wait_for([&] { read_some(); return lines_of(feed).size() >= 5; }))
            << harness::err(child);
        // Stalled: the pipe fills up to less than a line from the top.
        ASSERT_TRUE(harness::wait_for([&] { return queued() > capacity - 300; })) << queued();
        size_t before = feed.size();
        if (window) {
            harness::Pixels still = harness::grab(win);
            amplitude = 0.8f;
            EXPECT_TRUE(harness::wait_for([&] { return harness::grab(win).rgb != still.rgb; }, 5000))
                << "the window stood still while the reader stalled";
            harness::screenshot(harness::shot_path("feed-stalled-reader"));
        } else {
            amplitude = 0.8f;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_GT(queued(), capacity - 300) << "still stalled";
        EXPECT_EQ(feed.size(), before);
        // Reading again: the lines come again, whole, the first of them
        // with the count of those dropped; the levels are the new ones.
        EXPECT_TRUE(harness::wait_for([&] {
            read_some();
            return feed.find("\"dropped\": ") != std::string::npos && lines_of(feed).size() >= 40;
        })) << feed.substr(before);
        kill(child.pid, SIGTERM);
        EXPECT_TRUE(harness::wait_exit(child, 10000));
        harness::stop(child);
        EXPECT_EQ(child.status, 0) << harness::err(child);
        read_some();
        close(reader);
        std::vector<Json> lines = check_feed(feed, "dpm", {{port}, {port}, {port}, {port}});
        ASSERT_GE(lines.size(), 40u);
        int with_count = 0;
        for (size_t k = 1; k < lines.size(); k++) {
            const Json *dropped = lines[k].get("dropped");
            if (!dropped)
                continue;
            with_count++;
            // As many lines missing as the count says: the time between this
            // line and the one before covers them, at 80 ms a pass.
            double gap = lines[k].get("t")->number - lines[k - 1].get("t")->number;
            EXPECT_GE(dropped->number, 10) << "the stall lasted more than a second";
            EXPECT_NEAR(dropped->number + 1, gap / 0.08, gap / 0.08 * 0.3 + 2) << gap;
        }
        EXPECT_EQ(with_count, 1) << "one stall, one count";
        EXPECT_NEAR(level_of(lines.back(), 0), 20 * std::log10(0.8), 0.1);
        EXPECT_TRUE(harness::wait_for([&] { return harness::ports_of(watch, name + ":").empty(); }));
    }
    harness::stop_player(moving);
}

// A standard output that is closed at start, or fails on every write: the
// run says so and ends with status 1, the graph as it was. A closed one
// is refused before anything is changed; /dev/full once the first line
// fails, with the routing put back. Without the feed, closed descriptors
// are no matter: the run goes on, and no descriptor it makes takes their
// place.
TEST_F(Feed, AnOutputThatFailsEndsTheRunWithStatusOne)
{
    harness::Player *sink = harness::start_player("fsink", 0, 1);
    jack_connect(watch, "gen:out_1", "fsink:in_1");
    ASSERT_TRUE(harness::wait_for([&] { return harness::graph(watch)["fsink:in_1"].size() == 1; }));
    const harness::Graph before = harness::graph(watch);
    struct Case {
        std::string redirect;
        bool print;
        int status;
        std::string message;
    } cases[] = {
        {">&-", true, 1, "Standard output is closed: the level feed (--print) has nowhere to go\n"},
        {"> /dev/full", true, 1, "Cannot write the level feed: No space left on device\n"},
        {">&-", false, 0, ""},
        {"<&- >&-", false, 0, ""},
        {"<&- >&- 2>&-", false, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.redirect + (c.print ? " --print" : ""));
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + c.redirect,
                                         harness::binary(), "--no-window", "-n", "failfeed",
                                         "fsink:in_1"};
        if (c.print)
            argv.push_back("--print");
        harness::Child child = harness::start(argv, no_display());
        if (c.status == 0) {
            EXPECT_TRUE(harness::wait_for([&] {
                return harness::graph(watch)["fsink:in_1"].count("failfeed:monitor_1") == 1;
            })) << harness::err(child);
            kill(child.pid, SIGTERM);
        }
        ASSERT_TRUE(harness::wait_exit(child, 10000)) << "still running";
        harness::stop(child);
        EXPECT_EQ(child.status, c.status);
        std::string err = harness::err(child);
        EXPECT_EQ(err.substr(err.size() < c.message.size() ? 0 : err.size() - c.message.size()),
                  c.message)
            << err;
        EXPECT_TRUE(harness::wait_for([&] { return harness::ports_of(watch, "failfeed:").empty(); }));
        EXPECT_EQ(harness::graph(watch), before);
    }
    jack_disconnect(watch, "gen:out_1", "fsink:in_1");
    harness::stop_player(sink);
}

}  // namespace

namespace {

// The loudness kind's programmes: every line strict JSON, each programme
// with the documented members in their order, loudness in LUFS and true
// peak in dBTP. out_1 and out_3, a sine of peak 0.25 at 750 Hz, as one
// stereo programme: -12.04 dBFS a channel, about -12 LUFS as a pair.
TEST_F(Feed, TheLoudnessKindsProgrammesHaveTheDocumentedMembers)
{
    harness::Child child = harness::start({harness::binary(), "--no-window", "--print", "-n", "loud",
                                           "-t", "lu", "gen:out_1", "gen:out_3"},
                                          no_display());
    // Past the first 3 s, so that S has a whole window.
    EXPECT_TRUE(harness::wait_for([&] { return line_count(child) >= 40; }, 20000));
    kill(child.pid, SIGTERM);
    EXPECT_TRUE(harness::wait_exit(child, 10000));
    harness::stop(child);
    EXPECT_EQ(child.status, 0) << harness::err(child);
    const char *members[] = {"ports", "layout", "momentary", "momentary_max", "short_term",
                             "short_term_max", "integrated", "range", "true_peak",
                             "true_peak_max", "integrating", "overs", "valid"};
    std::vector<std::string> lines = lines_of(harness::out(child));
    ASSERT_GE(lines.size(), 40u) << harness::err(child);
    for (const std::string &line : lines) {
        Json j;
        Reader reader(line);
        ASSERT_TRUE(reader.parse(j)) << reader.error << ": " << line;
        ASSERT_EQ(j.get("kind")->text, "lu");
        const Json &meters = *j.get("meters");
        ASSERT_EQ(meters.items.size(), 1u) << line;
        const Json &p = meters.items[0];
        ASSERT_EQ(p.members.size(), std::size(members)) << line;
        for (size_t k = 0; k < std::size(members); k++)
            EXPECT_EQ(p.members[k].first, members[k]) << line;
        EXPECT_EQ(p.get("ports")->items.size(), 2u);
        EXPECT_EQ(p.get("ports")->items[1].text, "gen:out_3");
        EXPECT_EQ(p.get("layout")->text, "2.0");
        EXPECT_EQ(p.get("true_peak")->items.size(), 2u);
        EXPECT_EQ(p.get("integrating")->type, Json::BOOL);
        EXPECT_TRUE(p.get("valid")->boolean) << line;
    }
    Json last;
    Reader reader(lines.back());
    ASSERT_TRUE(reader.parse(last));
    const Json &p = last.get("meters")->items[0];
    // Each channel's mean square is 1/32, the pair's sum 1/16 (-12.04 dB);
    // with BS.1770's -0.691 and the K-weighting's lift of 0.26 dB at
    // 750 Hz: -12.47 LUFS.
    EXPECT_NEAR(p.get("short_term")->number, -12.47, 0.05) << lines.back();
    EXPECT_NEAR(p.get("integrated")->number, -12.47, 0.05) << lines.back();
    EXPECT_NEAR(p.get("true_peak_max")->items[0].number, -12.04, 0.1) << lines.back();
    EXPECT_NE(harness::err(child).find("Loudness of 'gen:out_1' 'gen:out_3': integrated "),
              std::string::npos)
        << harness::err(child);
}

}  // namespace
