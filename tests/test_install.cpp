// SPDX-License-Identifier: GPL-2.0-or-later
// Installing as a user and as a packager would: `cmake --install` into a
// prefix of one's own and into a staging tree, without root; the installed
// program run from / after its whole prefix was moved, on its own artwork;
// damaged artwork there refused before any port is touched; a grayscale
// face with transparency drawn in gray; the man page and the completion
// installed, and covering the same options.
#include "harness.h"
#include "panel.h"

#include <SDL/SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;
using harness::Graph;

namespace {

// The background tile, and every face at every zoom step.
std::vector<std::string> artwork_files()
{
    // The tile comes in one size only, so the list holds 1 + 5 x 9 = 46 names. A face or zoom step
    // added to the artwork has to be added here too, or the count of staged files no longer
    // agrees.
    std::vector<std::string> files = {"brushed-steel.png"};
    for (const char *zoom : {"", "@1.5x", "@2x", "@3x", "@4x"})
        for (const char *face : {"vu-frame-small", "ppm-frame-small", "iec268-scale", "jf-frame",
                                 "jf-frame-overlay", "scope-frame", "scope-frame-overlay",
                                 "loudness-strip", "loudness-strip-18-lufs"})
            files.push_back(std::string(face) + zoom + ".png");
    return files;
}
const std::vector<std::string> artwork = artwork_files();

// The installed files, relative to the prefix.
std::vector<std::string> installed_files()
{
    // The directory macros have to be string literals, since they are pasted to the text beside
    // them before any std::string exists. With the 46 images this makes 51 paths, each named once,
    // which the count in the staging test relies on.
    std::vector<std::string> files = {
        TELLVANE_INSTALL_BINDIR "/tellvane", TELLVANE_INSTALL_MANDIR "/man1/tellvane.1",
        TELLVANE_INSTALL_COMPLETIONDIR "/tellvane", TELLVANE_INSTALL_COMPLETIONDIR "/pw-jack",
        TELLVANE_INSTALL_DOCDIR "/level-feed.md"};
    for (const std::string &file : artwork)
        files.push_back(TELLVANE_INSTALL_DATADIR "/tellvane/" + file);
    return files;
}

// Installs from the existing build directory; cmake --install builds nothing, so the build has to
// be complete before. Without --prefix in `args` the prefix chosen at configure time applies.
harness::Child cmake_install(const std::vector<std::string> &args,
                             const std::vector<std::string> &env = {})
{
    std::vector<std::string> argv = {"/usr/bin/cmake", "--install", harness::build_dir()};
    argv.insert(argv.end(), args.begin(), args.end());
    harness::Options options;
    options.env = env;
    return harness::run(argv, options, 60000);
}

TEST(Install, UnderAPrefixOfOnesOwnAndIntoAStagingTree)
{
    std::string prefix = harness::temp_dir() + "/home/.local";
    harness::Child child = cmake_install({"--prefix", prefix});
    ASSERT_EQ(child.status, 0) << harness::out(child) << harness::err(child);
    for (const std::string &file : installed_files())
        EXPECT_TRUE(fs::is_regular_file(prefix + "/" + file)) << file;

    // DESTDIR, as a package build uses it: the configured prefix inside it.
    std::string stage = harness::temp_dir() + "/stage";
    // DESTDIR is put in front of the configured prefix, which stays in the path: with /usr/local
    // the program would land under stage/usr/local. That is why the check below joins the stage,
    // the prefix and the file.
    child = cmake_install({}, {"DESTDIR=" + stage});
    ASSERT_EQ(child.status, 0) << harness::out(child) << harness::err(child);
    for (const std::string &file : installed_files())
        EXPECT_TRUE(fs::is_regular_file(stage + TELLVANE_INSTALL_PREFIX "/" + file)) << file;
    // Directories add 0 to the count. The loop above found each expected file, so an equal count
    // leaves no room for a file that is not in the list.
    size_t count = 0;
    for (const auto &entry : fs::recursive_directory_iterator(stage))
        count += entry.is_regular_file();
    EXPECT_EQ(count, installed_files().size()) << "nothing else is installed";
}

// One installation, moved once its files are there, and a real server.
class Installed : public ::testing::Test {
protected:
    // Both servers and the two players serve the whole suite, so a test has to leave the graph and
    // the artwork as it found them, or the next one starts from a changed state.
    static inline harness::XServer x;
    static inline harness::JackServer jack;
    static inline jack_client_t *watch;
    static inline harness::Player *src, *sink;
    static inline std::string prefix, data;

    static void SetUpTestSuite()
    {
        // Both prefixes lie under the same temporary directory because a rename cannot cross file
        // systems. The new name has a space in it, so paths with spaces are tried as well.
        std::string first = harness::temp_dir() + "/first-prefix";
        harness::Child child = cmake_install({"--prefix", first});
        ASSERT_EQ(child.status, 0) << harness::err(child);
        prefix = harness::temp_dir() + "/moved prefix";
        // From here on the first prefix no longer exists: a path fixed at install time would lead
        // nowhere.
        fs::rename(first, prefix);
        data = prefix + "/" TELLVANE_INSTALL_DATADIR "/tellvane";
        x = harness::start_x(1600, 900);
        jack = harness::start_jack();
        watch = harness::open_client("watch");
        // A constant signal is enough here, as no test in this suite reads a level. The link made
        // below belongs to the graph that each run has to give back.
        src = harness::start_player("src", 1, 0, [](int, uint64_t) { return 0.25f; });
        sink = harness::start_player("sink", 0, 1);
        jack_connect(watch, "src:out_1", "sink:in_1");
    }
    static void TearDownTestSuite()
    {
        // The clients go before the server they are connected to.
        harness::stop_player(src);
        harness::stop_player(sink);
        jack_client_close(watch);
        harness::stop_jack(jack);
        harness::stop_x(x);
    }

    // The installed program from /, with nothing of the build tree around it.
    static harness::Child start_installed(const std::vector<std::string> &args)
    {
        // The program is called by its full path and no --no-window is given, so it opens its
        // windows. From / the fallback ../graphics means /graphics, which keeps the source tree's
        // images out of reach.
        std::vector<std::string> argv = {prefix + "/" TELLVANE_INSTALL_BINDIR "/tellvane"};
        argv.insert(argv.end(), args.begin(), args.end());
        harness::Options options = harness::program_options();
        options.cwd = "/";
        return harness::start(argv, options);
    }

    // Copies an installed face aside and puts it back afterwards.
    struct Replaced {
        std::string path, kept;
        explicit Replaced(const std::string &name)
            : path(data + "/" + name), kept(harness::temp_dir() + "/kept-" + name)
        {
            // Two tests and two of the damaged cases replace the same face, so a copy kept earlier
            // may still be there and is overwritten.
            fs::copy_file(path, kept, fs::copy_options::overwrite_existing);
        }
        // Runs on an early return from a failed ASSERT too, so damage never reaches the next case.
        // The copy works the same whether the file was overwritten or removed.
        ~Replaced() { fs::copy_file(kept, path, fs::copy_options::overwrite_existing); }
    };
};

bool linked(jack_client_t *watch, const std::string &from, const std::string &to)
{
    // The count comes first because g[from] alone would add an empty entry for a missing port. A
    // port that is not there yet simply gives false, which lets wait_for poll this.
    Graph g = harness::graph(watch);
    return g.count(from) && g[from].count(to);
}

TEST_F(Installed, MovedPrefixRunsFromAnyDirectoryOnItsOwnArtwork)
{
    Graph before = harness::graph(watch);
    harness::Child program = start_installed({"-n", "tvi", "sink:in_1"});
    ASSERT_TRUE(harness::wait_for([] { return linked(watch, "tvi:monitor_1", "sink:in_1"); }))
        << harness::err(program);
    // No -t was given, so the title shows the default kind, ppm, followed by the client name.
    unsigned long window = harness::find_window("ppm tvi");
    ASSERT_NE(window, 0ul);
    // The size to expect is read from the moved prefix itself, so the check holds for whatever
    // face is installed there. A window of just this size also means that no zoom was applied.
    SDL_Surface *face = IMG_Load((data + "/ppm-frame-small.png").c_str());
    ASSERT_NE(face, nullptr);
    int x0, y0, width, height;
    harness::window_geometry(window, &x0, &y0, &width, &height);
    EXPECT_EQ(width, face->w);
    EXPECT_EQ(height, face->h + LABEL_STRIP_H) << "the face and its label strip";
    SDL_FreeSurface(face);
    harness::close_window(window);
    ASSERT_TRUE(harness::wait_exit(program, 10000));
    EXPECT_EQ(program.status, 0) << harness::err(program);
    // The server may drop the ports a little after the process has ended, so the graph is compared
    // only once they are gone.
    EXPECT_TRUE(harness::wait_for([] { return harness::ports_of(watch, "tvi:").empty(); }));
    EXPECT_EQ(harness::graph(watch), before);
}

// The program as built, started far from the tree: it comes up with the
// source tree's artwork.
TEST_F(Installed, BuildTreeBinaryFindsTheSourceArtworkFromAnyDirectory)
{
    Graph before = harness::graph(watch);
    harness::Options options = harness::program_options();
    options.cwd = "/";
    // A run that lacks an image ends with status 1 and no window, so a window and a status of 0
    // show that the artwork was found.
    harness::Child program = harness::start({harness::binary(), "-n", "tvb", "sink:in_1"}, options);
    unsigned long window = harness::find_window("ppm tvb");
    ASSERT_NE(window, 0ul) << harness::err(program);
    harness::close_window(window);
    ASSERT_TRUE(harness::wait_exit(program, 10000));
    EXPECT_EQ(program.status, 0) << harness::err(program);
    EXPECT_EQ(harness::graph(watch), before);
}

// A valid image of one even shade, a byte per pixel. Its size, or what is done to the encoded
// bytes, makes it unfit.
harness::Png gray_png(int width, int height)
{
    harness::Png png;
    png.width = width;
    png.height = height;
    png.pixels.assign((size_t)width * height, 60);
    return png;
}

// Each run ends with status 1 and a message naming the file, and the JACK
// graph never sees the program.
TEST_F(Installed, DamagedArtworkEndsTheRunBeforeAnyPortIsTouched)
{
    struct Case {
        std::string kind, file;
        std::vector<uint8_t> bytes;  // empty: the file is removed
        std::string message;         // a regular expression
    } cases[] = {
        {"ppm", "ppm-frame-small.png",
         [] {
             // The size is within the limits that the next case names, so only the cut can be the
             // cause. The encoded file has to be at least 2000 bytes long for this range; the bare
             // pixels are 178 x 152 = 27056 bytes.
             std::vector<uint8_t> good = harness::encode_png(gray_png(178, 152));
             return std::vector<uint8_t>(good.begin(), good.begin() + 2000);
         }(),
         "Can't read image '.*/moved prefix/.*/ppm-frame-small\\.png': Error reading the PNG "
         "file\\.\n"},
        {"ppm", "ppm-frame-small.png", harness::encode_png(gray_png(100, 100)),
         "Image '.*/ppm-frame-small\\.png' is 100x100 pixels: this face must be 150x139 to "
         "2048x2048\n"},
        {"sco", "scope-frame-overlay.png", harness::encode_png(gray_png(3000, 300)),
         "Image '.*/scope-frame-overlay\\.png' is 3000x300 pixels"},
        {"vu", "vu-frame-small.png", harness::encode_png(gray_png(198, 155)),
         "Image '.*/vu-frame-small\\.png' is 198x155 pixels"},
        {"dpm", "iec268-scale.png", {},
         "Can't find image 'iec268-scale\\.png'\nLooked in .*/moved prefix/.*/tellvane, .* and "
         "\\.\\./graphics\n"},
        {"jf", "brushed-steel.png", {'G', 'I', 'F', '8'}, "Can't read image '.*brushed-steel"},
    };
    // Taken once for all cases, so a change left behind by one run also fails the ones after it.
    Graph before = harness::graph(watch);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind + " " + c.file);
        // Made before the damage and inside the loop, so the good file is back at the end of each
        // round.
        Replaced replaced(c.file);
        if (c.bytes.empty())
            fs::remove(replaced.path);
        else
            harness::write_file(replaced.path, c.bytes);
        // One input and one output, so that neither the splicing nor the listening side may touch
        // the graph before the artwork is read.
        harness::Child program = start_installed({"-n", "tvd", "-t", c.kind, "sink:in_1", "src:out_1"});
        ASSERT_TRUE(harness::wait_exit(program, 10000));
        EXPECT_EQ(program.status, 1);
        // A search, not a full match: the patterns leave out the temporary directory, and some
        // give only the start of the message.
        EXPECT_TRUE(std::regex_search(harness::err(program), std::regex(c.message)))
            << harness::err(program);
        EXPECT_EQ(harness::out(program), "");
        EXPECT_EQ(harness::graph(watch), before);
    }
}

// The needle face rewritten as a grayscale PNG with one transparent shade,
// as image tools write it: drawn in gray, with the steel in its corners.
TEST_F(Installed, GrayscaleFaceWithTransparencyIsDrawnInGray)
{
    Replaced replaced("ppm-frame-small.png");
    SDL_Surface *face = IMG_Load(replaced.kept.c_str());
    // The loop below reads four bytes per pixel, which is right only for a 32-bit surface.
    ASSERT_TRUE(face && face->format->BitsPerPixel == 32);
    harness::Png png;
    png.width = face->w;
    png.height = face->h;
    png.transparency = {0, 0};  // shade 0 is transparent
    std::vector<bool> opaque;
    SDL_LockSurface(face);
    for (int y = 0; y < face->h; y++)
        for (int x = 0; x < face->w; x++) {
            // The pitch is in bytes and may exceed the width, so the row is found with a byte
            // pointer before the cast.
            Uint32 value = ((Uint32 *)((Uint8 *)face->pixels + y * face->pitch))[x];
            Uint8 r, g, b, a;
            SDL_GetRGBA(value, face->format, &r, &g, &b, &a);
            // Weights of 3, 6 and 1 tenths: (200, 100, 50) gives 1250 / 10 = 125, and white gives
            // 255, which still fits a byte. Black would give 0, the transparent shade, so it is
            // raised to 1.
            int shade = std::max(1, (r * 3 + g * 6 + b) / 10);
            // A single transparent shade knows no half tones, so alpha is cut at 128. `opaque`
            // records the same decision in the same row order for the check of the window.
            png.pixels.push_back(a < 128 ? 0 : (uint8_t)shade);
            opaque.push_back(a >= 128);
        }
    SDL_UnlockSurface(face);
    harness::write_file(replaced.path, harness::encode_png(png));

    harness::Child program = start_installed({"-n", "tvg", "sink:in_1"});
    unsigned long window = harness::find_window("ppm tvg");
    ASSERT_NE(window, 0ul) << harness::err(program);
    ASSERT_TRUE(harness::wait_for([] { return linked(watch, "tvg:monitor_1", "sink:in_1"); }));
    harness::Pixels p;
    // The capture that passes stays in `p`, and the pixels below are read from that one.
    ASSERT_TRUE(harness::wait_for([&] { return (p = harness::grab(window)).width == face->w; }));
    harness::screenshot(harness::shot_path("gray-face"));
    SDL_Surface *steel = IMG_Load((data + "/brushed-steel.png").c_str());
    ASSERT_NE(steel, nullptr);
    int colours = 0, corners = 0, steel_shown = 0;
    for (int y = 0; y < face->h; y++)
        for (int x = 0; x < face->w; x++) {
            uint32_t c = p.at(x, y);
            if (opaque[(size_t)y * face->w + x]) {
                // Gray means three equal bytes: 0x7d7d7d adds nothing, 0x7d7d7c adds one. Whatever
                // is drawn over the opaque part of the face counts as well.
                colours += !((c >> 16 & 0xff) == (c >> 8 & 0xff) && (c >> 8 & 0xff) == (c & 0xff));
                continue;
            }
            corners++;
            // The same x and y are used in the tile, so it has to start at the window's corner and
            // be at least as large as the face.
            Uint8 *t = (Uint8 *)steel->pixels + y * steel->pitch + x * steel->format->BytesPerPixel;
            Uint32 value = 0;
            // The tile may have fewer than four bytes per pixel, so only those are copied; the
            // rest of `value` stays 0. This order of bytes suits a little-endian machine.
            memcpy(&value, t, steel->format->BytesPerPixel);
            Uint8 r, g, b;
            SDL_GetRGB(value, steel->format, &r, &g, &b);
            steel_shown += c == ((uint32_t)r << 16 | g << 8 | b);
        }
    EXPECT_EQ(colours, 0) << "pixels of the face that are not gray";
    // Without a transparent pixel the next check would compare 0 with 0 and prove nothing.
    EXPECT_GT(corners, 0);
    EXPECT_EQ(steel_shown, corners) << "the steel shows through the transparent corners";
    SDL_FreeSurface(steel);
    SDL_FreeSurface(face);
    harness::close_window(window);
    ASSERT_TRUE(harness::wait_exit(program, 10000));
    EXPECT_EQ(program.status, 0);
}

// The options that the completion offers, from its list.
std::vector<std::string> completed_options()
{
    std::string text = harness::read_file(harness::source_dir() + "/completions/tellvane");
    std::smatch list;
    // Takes the quoted word list that begins with a dash. An ASSERT cannot be used in a function
    // that returns a value; without a match the group is empty and so is the result.
    EXPECT_TRUE(std::regex_search(text, list, std::regex("compgen -W '(-[^']*)'")));
    std::vector<std::string> options;
    std::istringstream words(list[1].str());
    for (std::string word; words >> word;)
        options.push_back(word);
    return options;
}

TEST(Install, ManPageRendersCleanAndDocumentsEveryOption)
{
    std::string page = harness::source_dir() + "/doc/tellvane.1";
    harness::Child lint = harness::run({"/usr/bin/mandoc", "-T", "lint", page});
    EXPECT_EQ(lint.status, 0);
    EXPECT_EQ(harness::out(lint) + harness::err(lint), "");
    harness::Options plain;
    // A fixed width and cat as the pager keep the output the same on any terminal and stop man
    // from waiting for a key.
    plain.env = {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat", "LC_ALL=C.UTF-8"};
    harness::Child man = harness::run({"/usr/bin/man", "--warnings", "-l", page}, plain);
    EXPECT_EQ(man.status, 0) << harness::err(man);
    // Formatter warnings go to stderr and need not change the exit status, so both are checked.
    EXPECT_EQ(harness::err(man), "");
    std::string shown = harness::out(man);
    for (const char *section : {"SYNOPSIS", "OPTIONS", "METER KINDS", "EXIT STATUS", "ENVIRONMENT",
                                "FILES", "EXAMPLES"})
        EXPECT_NE(shown.find(section), std::string::npos) << section;
    std::vector<std::string> options = completed_options();
    // The completion offers every long option that the usage text lists.
    harness::Child usage = harness::run({harness::binary(), "--help"});
    std::istringstream usage_lines(harness::out(usage));
    int listed = 0;
    for (std::string line; std::getline(usage_lines, line);) {
        if (line.rfind("  --", 0) != 0)
            continue;
        // For "  --tap  text" the next space is at 7, so 7 - 2 = 5 characters give "--tap". An
        // option that ends its line is taken to the end.
        std::string option = line.substr(2, line.find(' ', 2) - 2);
        listed++;
        EXPECT_NE(std::find(options.begin(), options.end(), option), options.end()) << option;
    }
    // A floor, so that a usage text whose layout no longer fits the prefix test fails instead of
    // passing with nothing compared.
    EXPECT_GE(listed, 8);
    // Each option and each kind has a tagged paragraph of its own.
    std::string source = harness::read_file(page);
    auto has = [&](const std::string &text) { return source.find(text) != std::string::npos; };
    for (std::string option : options) {
        // The page's source writes each dash as \-, so "--tap" is looked for as "\-\-tap".
        std::string name = std::regex_replace(option, std::regex("-"), "\\-");
        // The space or line end after the name keeps an option from being found as the mere
        // beginning of a longer one. The three macros cover an option with an argument, one alone
        // and one followed by roman text.
        EXPECT_TRUE(has(".TP\n.BI " + name + " ") || has(".TP\n.B " + name + "\n") ||
                    has(".TP\n.BR " + name + " "))
            << option;
    }
    // This list is kept by hand: a new meter kind is checked only once it is added here.
    for (const char *kind : {"vu", "ppm", "dpm", "jf", "sco", "lu"})
        EXPECT_TRUE(has(".TP\n.B " + std::string(kind) + "\n")) << kind;
}

}  // namespace
