// SPDX-License-Identifier: GPL-2.0-or-later
// The window panel: artwork loading, the tiled background with one face per
// meter, the caption. Built on the main thread before the display starts.
#pragma once

#include "events.h"
#include "feed.h"
#include "raster.h"
#include "tellvane.h"

#include <climits>
#include <string>
#include <vector>

extern SDL_Surface *screen;
extern SDL_Surface *face_image;
extern SDL_Surface *work_image;
extern SDL_Surface *background_image;
extern SDL_Rect face_rect[MAX_METERS];
extern SDL_Rect window_rect;

// The compiled-in artwork directory, and the one relative to the working
// directory that is searched last.
extern const char *const data_dir;
extern const char *const fallback_dir;

// Where the program at exe_path (as /proc/self/exe names it; empty when
// unknown) looks for artwork, in this order: the source tree's graphics/ for
// a binary in its build tree, else the data directory beside the executable
// (<exe dir>/../share/tellvane in the usual layout); then data_dir; last
// fallback_dir. No place is listed twice.
std::vector<std::string> image_dirs_for(const std::string &exe_path);

// Loads an artwork file from the first of `dirs` that has it, as a surface
// that blits correctly whatever the file's colour type. Ends the process with
// status 1, naming the file, when no place has it, when it is there but cannot
// be read, or when it is a face (or overlay) whose size the kind's geometry
// cannot use.
SDL_Surface *load_image_from(const std::vector<std::string> &dirs, const char *name);

// load_image_from the places of this program's own executable.
SDL_Surface *load_image(const char *name);

// As load_image, for the faces that needles are written into as 32-bit words:
// any other depth is converted to 32 bits per pixel, transparency kept.
SDL_Surface *load_image_32(const char *name);

// The largest face, in either direction, that a panel is composed of.
constexpr int FACE_MAX_SIZE = 2048;

// compose_panel's columns when -c was not given: as many as the screen holds.
constexpr int COLUMNS_NOT_GIVEN = INT_MIN;

// Opens the window with one face per meter, `columns` to a row (fewer when
// there are fewer meters, at least 1), or as many as fit the screen's width.
void compose_panel(int columns);
void set_caption();

// Display thread: draws passes at the kind's pace until shutdown asks it to
// stop. Each pass redraws what changed in the meters, and only the
// rectangles it changed go out after it, then with --print the pass's line
// of the level feed. A pass starts delay_ms after the one before it
// started, whatever the drawing took; one that starts late by more than a
// whole pause starts the count afresh rather than hurry.
template <class Pass>
void run_display(Pass pass, int delay_ms)
{
    forget_changed();
    Uint32 start = SDL_GetTicks();
    while (!display_stop.load(std::memory_order_acquire)) {
        pass();
        push_changed();
        if (print_levels)
            feed_line();
        check_queued_events();
        start += delay_ms;
        Uint32 now = SDL_GetTicks();
        if ((Sint32)(start - now) > 0)
            SDL_Delay(start - now);
        else if ((Sint32)(now - start) > delay_ms)
            start = now;
    }
}
