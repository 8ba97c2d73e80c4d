// SPDX-License-Identifier: GPL-2.0-or-later
// The floor plan, read from the code's own includes: every file of src/ has
// its place in the layers, and includes only files below it (a .cpp also
// its own header), so that no include runs upward and none goes in a circle.
// A new file needs a place here; doc/design.md says what each layer is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

// Lower numbers are lower layers.
const std::map<std::string, int> layer_of = {
    // common: no state
    {"common.h", 1}, {"common.cpp", 1},
    // the kinds' geometry and scales: constants, for the artwork as for the passes
    {"vu.h", 2}, {"ppm.h", 2}, {"dpm.h", 2}, {"jf.h", 2}, {"scope.h", 2}, {"lu.h", 2},
    // and face geometry at a zoom step, which the drawing takes it through
    {"zoom.h", 2},
    // pure parts
    {"ballistics.h", 3}, {"ballistics.cpp", 3},
    {"rank.h", 3}, {"rank.cpp", 3},
    {"loudness.h", 3}, {"loudness.cpp", 3},
    {"raster.h", 3}, {"raster.cpp", 3},
    {"needle.h", 4}, {"needle.cpp", 4},
    // settings, the audio cells, events, the JACK session
    {"settings.h", 5}, {"settings.cpp", 5},
    {"audio.h", 6}, {"audio.cpp", 6},
    {"events.h", 7}, {"events.cpp", 7},
    {"session.h", 8}, {"session.cpp", 8},
    // the journal and the splices
    {"journal.h", 9}, {"journal.cpp", 9},
    {"ports.h", 10}, {"ports.cpp", 10},
    // the panel, the lamps, the feed, the window thread
    {"panel.h", 11}, {"panel.cpp", 11},
    {"lamp.h", 12}, {"lamp.cpp", 12},
    {"labels.h", 12}, {"labels.cpp", 12},
    {"feed.h", 12}, {"feed.cpp", 12},
    {"window.h", 12}, {"window.cpp", 12},
    // the kinds
    {"kind.h", 13},
    {"needles.h", 14}, {"needles.cpp", 14},
    {"dpm_kind.h", 14}, {"jf_kind.h", 14}, {"scope_kind.h", 14}, {"lu_kind.h", 14},
    {"vu.cpp", 15}, {"ppm.cpp", 15}, {"dpm.cpp", 15}, {"jf.cpp", 15}, {"scope.cpp", 15}, {"lu.cpp", 15},
    // the run sequence, and the entry point
    {"tellvane.h", 16}, {"tellvane.cpp", 16},
    {"main.cpp", 17},
};

// The file of a line `#include "file"`; empty for any other line.
std::string quoted_include(const std::string &line)
{
    size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line.compare(hash, 8, "#include") != 0)
        return "";
    size_t open = line.find('"', hash + 8);
    size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos || line.find_first_not_of(" \t", hash + 8) != open)
        return "";
    return line.substr(open + 1, close - open - 1);
}

std::string own_header(const std::string &file)
{
    return file.substr(0, file.rfind('.')) + ".h";
}

TEST(Layers, EveryIncludeGoesDown)
{
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(TELLVANE_SOURCE_DIR "/src")) {
        std::string file = entry.path().filename().string();
        if (entry.path().extension() != ".h" && entry.path().extension() != ".cpp")
            continue;
        files++;
        auto place = layer_of.find(file);
        ASSERT_NE(place, layer_of.end()) << file << " has no layer";
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::string target = quoted_include(line);
            if (target.empty())
                continue;
            if (target == own_header(file) && file != target)
                continue;
            auto below = layer_of.find(target);
            ASSERT_NE(below, layer_of.end()) << file << " includes " << target << ", which has no layer";
            EXPECT_LT(below->second, place->second) << file << " includes " << target;
        }
    }
    EXPECT_GT(files, 0);
}

}  // namespace
