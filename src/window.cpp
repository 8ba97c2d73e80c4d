// SPDX-License-Identifier: GPL-2.0-or-later
// The window thread's pacing and event pump; see window.h.
#include "window.h"

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>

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

bool pump_window_events(AudioCells &cells, Panel &panel)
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
        case SDL_QUIT:
            closed = true;
            break;
        default:
            break;
        }
    }
    return closed;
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
