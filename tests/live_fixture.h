// SPDX-License-Identifier: GPL-2.0-or-later
// The fixture of the live tests: one X server and one JACK server for a
// test suite, a player "gen" whose outputs the program taps, and the
// program's window read back pixel by pixel.
#pragma once

#include "harness.h"

#include <SDL/SDL_image.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace harness {

class LiveFixture : public ::testing::Test {
protected:
    static inline XServer x;
    static inline JackServer jack;
    static void SetUpTestSuite()
    {
        x = start_x();
        jack = start_jack(256);
    }
    static void TearDownTestSuite()
    {
        stop_jack(jack);
        stop_x(x);
    }

    Player *gen = nullptr;
    Child program;
    unsigned long window = 0;

    // A source with `ports` outputs playing `signal`, and the program as
    // client `name` tapping all of them, with the options given.
    void start_tapping(const std::string &name, const std::string &kind,
                       const std::vector<std::string> &options, Signal signal, int ports)
    {
        gen = start_player("gen", ports, 0, std::move(signal));
        std::vector<std::string> argv = {binary(), "-n", name, "-t", kind};
        argv.insert(argv.end(), options.begin(), options.end());
        for (int k = 1; k <= ports; k++)
            argv.push_back("gen:out_" + std::to_string(k));
        program = harness::start(argv, program_options());
        window = find_window(kind + " " + name);
        ASSERT_NE(window, 0ul) << err(program);
    }
    // A window still open is closed, and the run must end with status 0.
    void TearDown() override
    {
        if (window) {
            close_window(window);
            EXPECT_TRUE(wait_exit(program, 10000));
            EXPECT_EQ(program.status, 0);
        }
        stop(program);
        if (gen)
            stop_player(gen);
        gen = nullptr;
    }

    // Waits until every (x, y) -> colour holds at once, then keeps a picture.
    void expect_pixels(const std::vector<std::tuple<int, int, uint32_t>> &want,
                       const std::string &shot)
    {
        Pixels last;
        bool ok = wait_for(
            [&] {
                last = grab(window);
                if (last.width == 0)
                    return false;
                for (auto [px, py, colour] : want)
                    if (px >= last.width || py >= last.height || last.at(px, py) != colour)
                        return false;
                return true;
            },
            8000);
        screenshot(shot_path(shot));
        if (!ok) {
            for (auto [px, py, colour] : want) {
                if (px < last.width && py < last.height) {
                    EXPECT_EQ(last.at(px, py), colour) << "at " << px << "," << py;
                }
            }
        }
        EXPECT_TRUE(ok) << shot;
    }
};

inline int face_width(const char *file)
{
    SDL_Surface *s = IMG_Load((source_dir() + "/graphics/" + file).c_str());
    return s ? s->w : 0;
}

}  // namespace harness
