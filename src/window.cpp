// SPDX-License-Identifier: GPL-2.0-or-later
// The window thread's pacing and event pump; see window.h.
#include "window.h"

#include "zoom.h"

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>

#include <cstdio>
#include <cstdlib>

void start_pacer(Pacer &pacer, int pause_ms)
{
    pacer.pause_ms = pause_ms;
    pacer.due = std::chrono::steady_clock::now();
}

int ms_until_pass(const Pacer &pacer)
{
    auto left = pacer.due - std::chrono::steady_clock::now();
    // Rounded up, so that the wait does not wake just short of the deadline.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 0 ? (int)ms : 0;
}

void pass_done(Pacer &pacer)
{
    auto pause = std::chrono::milliseconds(pacer.pause_ms);
    auto now = std::chrono::steady_clock::now();
    pacer.due += pause;
    if (now - pacer.due > pause)
        pacer.due = now;
}

bool pump_window_events(AudioCells &cells, Panel &panel, int *resized_w, int *resized_h)
{
    SDL_Event event;
    bool closed = false;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_KEYDOWN:
            if (event.key.keysym.sym == SDLK_r)
                request_reset(cells);
            if (event.key.keysym.sym == SDLK_g)
                panel.auto_gain = !panel.auto_gain;
            // The lu kind's: pause or continue the integration, the bar of M or S.
            if (event.key.keysym.sym == SDLK_SPACE)
                cells.integration_toggles.fetch_add(1, std::memory_order_relaxed);
            if (event.key.keysym.sym == SDLK_m || event.key.keysym.sym == SDLK_s)
                cells.show_short_term.store(event.key.keysym.sym == SDLK_s, std::memory_order_relaxed);
            break;
        case SDL_MOUSEBUTTONDOWN:
            cells.paused.store(1, std::memory_order_relaxed);
            break;
        case SDL_MOUSEBUTTONUP:
            cells.paused.store(0, std::memory_order_relaxed);
            break;
        case SDL_VIDEORESIZE:
            if (resized_w && resized_h) {
                *resized_w = event.resize.w;
                *resized_h = event.resize.h;
            }
            break;
        case SDL_QUIT:
            closed = true;
            break;
        default:
            break;
        }
    }
    return closed;
}

bool x_display_opens()
{
    const char *driver = getenv("SDL_VIDEODRIVER");
    if (driver && *driver)
        return true;
    const char *name = getenv("DISPLAY");
    if (name && *name) {
        if (Display *display = XOpenDisplay(name)) {
            XCloseDisplay(display);
            return true;
        }
        fprintf(stderr, "Can't open the X display '%s': no X server answers there, or it "
                        "refuses us; use --no-window for a level logger\n",
                printable(name).c_str());
    } else {
        fprintf(stderr, "Can't open the X display '': DISPLAY is not set; use --no-window for a "
                        "level logger\n");
    }
    return false;
}

int watch_x(int (*lost)(Display *))
{
    int fd = -1;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) > 0 && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display)
        fd = ConnectionNumber(info.info.x11.display);
    XSetIOErrorHandler(lost);
    return fd;
}

static bool on_x11()
{
    char driver[32];
    return SDL_VideoDriverName(driver, sizeof driver) && strcmp(driver, "x11") == 0;
}

// Xft.dpi from the resources the desktop loaded into the server; 0 when
// none is set.
static double xft_dpi(Display *display)
{
    const char *resources = XResourceManagerString(display);
    if (!resources)
        return 0;
    XrmInitialize();
    XrmDatabase database = XrmGetStringDatabase(resources);
    char *type = nullptr;
    XrmValue value;
    double dpi = 0;
    if (database && XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr)
        dpi = strtod(value.addr, nullptr);
    if (database)
        XrmDestroyDatabase(database);
    return dpi > 0 ? dpi : 0;
}

float screen_zoom()
{
    if (!on_x11())
        return ZOOM_STEPS[0];
    // A connection of its own for one look: SDL's window may not exist yet.
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return ZOOM_STEPS[0];
    int screen = DefaultScreen(display);
    float zoom = zoom_for_screen(xft_dpi(display), DisplayWidth(display, screen),
                                 DisplayWidthMM(display, screen));
    XCloseDisplay(display);
    return zoom;
}

// Calls use(display, top) with SDL's X connection and the window's top
// level, under SDL's lock. The compatibility layer over SDL 2 names only
// the window, which is its top level as well; its lock functions may be
// missing. False, without a call, when the video driver is not X11's.
template <class Use>
static bool with_top_window(Use use)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) <= 0 || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return false;
    Window top = info.info.x11.wmwindow ? info.info.x11.wmwindow : info.info.x11.window;
    if (!top)
        return false;
    if (info.info.x11.lock_func)
        info.info.x11.lock_func();
    use(info.info.x11.display, top);
    if (info.info.x11.unlock_func)
        info.info.x11.unlock_func();
    return true;
}

bool window_size(int *w, int *h)
{
    unsigned width = 0, height = 0;
    with_top_window([&](Display *display, Window top) {
        Window root;
        int x, y;
        unsigned border, depth;
        if (!XGetGeometry(display, top, &root, &x, &y, &width, &height, &border, &depth))
            width = height = 0;
    });
    if (width == 0 || height == 0)
        return false;
    *w = (int)width;
    *h = (int)height;
    return true;
}

void set_zoom_hints(int w1, int h1)
{
    XSizeHints *hints = XAllocSizeHints();
    if (!hints)
        return;
    hints->flags = PMinSize | PMaxSize | PBaseSize | PResizeInc | PAspect;
    hints->min_width = w1;
    hints->min_height = h1;
    hints->max_width = zoomed(w1, ZOOM_LARGEST);
    hints->max_height = zoomed(h1, ZOOM_LARGEST);
    // Widths are base + k * increment: w1 and 1.5 w1 lie on them (within a
    // pixel of an odd size, which the snap allows for). The heights lie on
    // no such steps (a strip of 11 is 16 high at 1.5, not 16.5), so the
    // shape sets the height from the width: whole at whole steps, within a
    // pixel a row at 1.5.
    hints->base_width = w1 % 2;
    hints->base_height = 0;
    hints->width_inc = w1 / 2 > 0 ? w1 / 2 : 1;
    hints->height_inc = 1;
    hints->min_aspect.x = hints->max_aspect.x = w1;
    hints->min_aspect.y = hints->max_aspect.y = h1;
    with_top_window([&](Display *display, Window top) {
        XSetWMNormalHints(display, top, hints);
        XFlush(display);
    });
    XFree(hints);
}
