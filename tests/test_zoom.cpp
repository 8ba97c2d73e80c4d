// SPDX-License-Identifier: GPL-2.0-or-later
// The zoom on real X servers: the zoom a screen's size or its Xft.dpi asks
// for, the grid fitted to a small screen (or the rows that do not fit
// named), and a resize by a window manager (openbox) that draws the meters
// at the step it lands on.
#include "harness.h"
#include "panel.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None) would rename its types.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace harness;

namespace {

class Zoom : public testing::Test {
protected:
    static inline JackServer jack;
    static void SetUpTestSuite() { jack = start_jack(256); }
    static void TearDownTestSuite() { stop_jack(jack); }

    XServer x;
    Child wm;
    Player *gen = nullptr;
    struct Meter {
        Child program;
        unsigned long window = 0;
    };
    std::vector<Meter> meters;

    void TearDown() override
    {
        for (Meter &m : meters) {
            if (m.window) {
                close_window(m.window);
                EXPECT_TRUE(wait_exit(m.program, 10000));
                EXPECT_EQ(m.program.status, 0) << err(m.program);
            }
            stop(m.program);
        }
        if (gen)
            stop_player(gen);
        gen = nullptr;
        meters.clear();
        if (wm.pid > 0) {
            kill(wm.pid, SIGTERM);
            if (!wait_exit(wm, 5000))
                stop(wm);
        }
        stop_x(x);
    }

    // The meters of `kind` on `ports` silent ports, as client `name`.
    Meter &start_meters(const std::string &name, const std::string &kind, int ports,
                        const std::vector<std::string> &options = {})
    {
        if (!gen)
            gen = start_player("gen", 32, 0);
        std::vector<std::string> argv = {binary(), "-n", name, "-t", kind};
        argv.insert(argv.end(), options.begin(), options.end());
        for (int k = 1; k <= ports; k++)
            argv.push_back("gen:out_" + std::to_string(k));
        meters.push_back({harness::start(argv, program_options()), 0});
        Meter &m = meters.back();
        m.window = find_window(kind + " " + name);
        EXPECT_NE(m.window, 0ul) << err(m.program);
        return m;
    }

    static bool has_size(unsigned long window, int want_w, int want_h)
    {
        int x, y, w, h;
        window_geometry(window, &x, &y, &w, &h);
        return w == want_w && h == want_h;
    }

    static std::string size_of(unsigned long window)
    {
        int x, y, w, h;
        window_geometry(window, &x, &y, &w, &h);
        return std::to_string(w) + "x" + std::to_string(h);
    }
};

// A 27-inch 4K screen is 163 dots per inch, a 24-inch 1080p one 92.
TEST_F(Zoom, FollowsTheScreensSize)
{
    struct Case {
        int w, h, dpi, want_w, want_h;
    // Each row: its faces, and their label strip, zoomed with them.
    } cases[] = {{3840, 2160, 163, 2 * 178 * 2, 2 * (152 + LABEL_STRIP_H)},
                 {1920, 1080, 92, 178 * 2, 152 + LABEL_STRIP_H}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        x = start_x(c.w, c.h, {"-dpi", std::to_string(c.dpi)});
        ASSERT_FALSE(x.display.empty());
        Meter &m = start_meters("zs", "ppm", 2);
        EXPECT_TRUE(wait_for([&] { return has_size(m.window, c.want_w, c.want_h); }, 5000))
            << size_of(m.window);
        screenshot(shot_path("zoom-screen-" + std::to_string(c.w)));
        TearDown();
        x = XServer();
    }
}

TEST_F(Zoom, FollowsXftDpi)
{
    x = start_x(1920, 1080);
    ASSERT_FALSE(x.display.empty());
    // As a desktop's xrdb leaves it: the resources on the root window.
    Display *d = XOpenDisplay(x.display.c_str());
    ASSERT_NE(d, nullptr);
    const char resources[] = "Xft.dpi:\t192\n";
    XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    (const unsigned char *)resources, sizeof resources - 1);
    XSync(d, False);
    XCloseDisplay(d);
    Meter &m = start_meters("zx", "ppm", 2);
    EXPECT_TRUE(wait_for([&] { return has_size(m.window, 4 * 178, 2 * (152 + LABEL_STRIP_H)); }, 5000))
        << size_of(m.window);
}

// 32 dpm meters are 968 pixels high at the least; four scopes 560.
TEST_F(Zoom, SmallScreenNamesTheRowsThatDoNotFit)
{
    x = start_x(640, 480);
    ASSERT_FALSE(x.display.empty());
    struct Case {
        const char *kind;
        int ports, w, h;
        const char *warning;
    } cases[] = {
        {"dpm", 32, 600, 968 + 4 * LABEL_STRIP_H, "WARNING: the screen is too low for the meters: 3 of 4 rows do not fit\n"},
        {"sco", 4, 568, 560 + 2 * LABEL_STRIP_H, "WARNING: the screen is too low for the meters: 1 of 2 rows do not fit\n"},
        {"vu", 4, 432, 360 + 2 * LABEL_STRIP_H, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        Meter &m = start_meters(std::string("zf") + c.kind, c.kind, c.ports);
        EXPECT_TRUE(wait_for([&] { return has_size(m.window, c.w, c.h); }, 5000))
            << size_of(m.window);
        std::string said = err(m.program);
        if (c.warning)
            EXPECT_NE(said.find(c.warning), std::string::npos) << said;
        else
            EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
    }
}

// Whether a window manager has taken over the screen.
bool managed(const std::string &display)
{
    Display *d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char *data = nullptr;
    bool found = check != None &&
                 XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                                    &format, &count, &after, &data) == Success &&
                 count == 1;
    if (data)
        XFree(data);
    XCloseDisplay(d);
    return found;
}

TEST_F(Zoom, ResizeInAWindowManagerDrawsAtTheStepItLandsOn)
{
    x = start_x(1920, 1080);
    ASSERT_FALSE(x.display.empty());
    wm = harness::start({"/usr/bin/openbox", "--sm-disable"});
    ASSERT_TRUE(wait_for([&] { return managed(x.display); }, 10000)) << err(wm);

    // What zoom 2 shows at silence, drawn so from the start.
    Meter &reference = start_meters("zbig", "ppm", 2, {"--zoom", "2"});
    ASSERT_TRUE(wait_for([&] { return has_size(reference.window, 712, 2 * (152 + LABEL_STRIP_H)); }, 5000));
    // Once the first pass has drawn the needles (in their colour, 208 grey)
    // and nothing changes from one look to the next.
    Pixels want;
    auto has_needle = [](const Pixels &p) {
        for (uint32_t c : p.rgb)
            if (c == 0xd0d0d0)
                return true;
        return false;
    };
    ASSERT_TRUE(wait_for([&] {
        Pixels now = grab(reference.window);
        bool settled = has_needle(now) && now.rgb == want.rgb;
        want = now;
        return settled;
    }));
    // Closed, so that it covers no part of the window it is compared with.
    close_window(reference.window);
    EXPECT_TRUE(wait_exit(reference.program, 10000));
    EXPECT_EQ(reference.program.status, 0);
    reference.window = 0;

    // At a size, and drawn there: the right meter's needle lies in the
    // lower right quarter, which only a drawing at that size reaches. A
    // user resizes again once the window shows its step; before, the
    // program's own request for the step could land after the next one
    // and undo it.
    auto drawn_at = [&](unsigned long window, int w, int h) {
        if (!has_size(window, w, h))
            return false;
        Pixels p = grab(window);
        if (p.width != w || p.height != h)
            return false;
        for (int y = h / 2; y < h; y++)
            for (int x = w / 2; x < w; x++)
                if (p.at(x, y) == 0xd0d0d0)
                    return true;
        return false;
    };
    Meter &m = start_meters("zsmall", "ppm", 2);
    ASSERT_TRUE(wait_for([&] { return has_size(m.window, 356, 152 + LABEL_STRIP_H); }, 5000)) << size_of(m.window);
    run({"/usr/bin/xdotool", "windowsize", std::to_string(m.window), "712",
         std::to_string(2 * (152 + LABEL_STRIP_H))});
    EXPECT_TRUE(wait_for([&] { return drawn_at(m.window, 712, 2 * (152 + LABEL_STRIP_H)); }, 5000)) << size_of(m.window);
    Pixels got;
    EXPECT_TRUE(wait_for([&] {
        got = grab(m.window);
        return got.rgb == want.rgb;
    })) << [&] {
        int differ = 0;
        for (size_t k = 0; k < got.rgb.size() && k < want.rgb.size(); k++)
            differ += got.rgb[k] != want.rgb[k];
        return std::to_string(differ) + " pixels differ";
    }();
    screenshot(shot_path("zoom-resized"));

    // Between 1.5 (534 x 228, and the strip's 16) and 2: the smaller step.
    run({"/usr/bin/xdotool", "windowsize", std::to_string(m.window), "650", "290"});
    EXPECT_TRUE(wait_for([&] { return drawn_at(m.window, 534, 228 + 16); }, 5000)) << size_of(m.window);
    // At 3 and 4 the strip is 33 and 44: the window manager offers those
    // sizes exactly, though a row of 163 at zoom 1 is odd.
    for (int step : {3, 4}) {
        run({"/usr/bin/xdotool", "windowsize", std::to_string(m.window), std::to_string(step * 356),
             std::to_string(step * 163)});
        EXPECT_TRUE(wait_for([&] { return drawn_at(m.window, step * 356, step * 163); }, 5000))
            << step << ": " << size_of(m.window);
    }

    // Maximised, the window manager holds the screen's size against the
    // step's: the window comes to rest (no tug of sizes), still running.
    Display *d = XOpenDisplay(x.display.c_str());
    ASSERT_NE(d, nullptr);
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = m.window;
    event.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // add
    event.xclient.data.l[1] = (long)XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    event.xclient.data.l[2] = (long)XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XSync(d, False);
    XCloseDisplay(d);
    std::string last;
    int same = 0;
    EXPECT_TRUE(wait_for([&] {
        std::string now = size_of(m.window);
        same = now == last ? same + 1 : 0;
        last = now;
        usleep(100000);
        return same >= 10;
    }, 10000)) << "still changing: " << last;
    EXPECT_FALSE(wait_exit(m.program, 0)) << err(m.program);
}

}  // namespace
