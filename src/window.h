// SPDX-License-Identifier: GPL-2.0-or-later
// The window's thread (the main thread): the pace of the passes, the
// window's events, and the X connection that the event wait polls. One
// thread draws and reads events, so Xlib needs no locking of its own.
#pragma once

#include "audio.h"
#include "panel.h"

#include <X11/Xlib.h>

#include <chrono>

// Passes on a deadline: a pass is due pause_ms after the one before it was
// due, whatever the drawing took; one that comes late by more than a whole
// pause starts the count afresh rather than hurry.
struct Pacer {
    std::chrono::steady_clock::time_point due;
    int pause_ms = 100;
};
void start_pacer(Pacer &pacer, int pause_ms);
// Milliseconds until the next pass is due; 0 when it is.
int ms_until_pass(const Pacer &pacer);
// After a pass: the next one's deadline.
void pass_done(Pacer &pacer);

// Everything the window has sent so far; the queue is empty afterwards, so
// that a poll on the connection cannot sleep over a waiting event. A press
// of a mouse button pauses the audio until its release; the key r starts
// the lamps, holds and maxima of every meter again; the key g turns the
// panel's automatic gain on or off. A resize by the user leaves its size in
// *resized_w and *resized_h (the last one, when given; untouched without
// one). True when the window was closed.
bool pump_window_events(AudioCells &cells, Panel &panel, int *resized_w = nullptr,
                        int *resized_h = nullptr);

// The zoom the screen asks for (zoom_for_screen), from the X server's
// Xft.dpi resource or its screen's size; 1 when the video driver is not
// X11's. Once, after the video system has started.
float screen_zoom();

// Lets the window manager resize the window between a grid of w1 x h1 at
// zoom 1 and the same at the largest zoom, in steps of half that size and
// with its shape kept: each zoom step is on them (the half steps between 2,
// 3 and 4 too, which a resize snaps from). After every change of video mode,
// which sets the hints anew. The height is the faces' and their label
// strips', which zoom with them.
void set_zoom_hints(int w1, int h1);

// The window's size as the X server has it now (a round trip), which may
// be newer than the size a resize event brought. False when the video
// driver is not X11's.
bool window_size(int *w, int *h);

// Before the video system and JACK are touched: unless the user chose
// SDL's video driver (SDL_VIDEODRIVER), the window needs an X display, for
// without one SDL falls back to drawing in the terminal, which it takes
// over. False, after saying so, when the display cannot be opened.
bool x_display_opens();

// The X connection that the window's events come on, for the poll; -1
// when the video driver is not X11's. `lost` is called (it must not
// return) when Xlib finds the connection broken.
int watch_x(int (*lost)(Display *));
