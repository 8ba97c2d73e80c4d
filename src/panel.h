// The window panel: artwork loading, the tiled background with one face per
// meter, the caption. Built on the main thread before the display starts.
#pragma once

#include "raster.h"
#include "tellvane.h"

extern SDL_Surface *screen;
extern SDL_Surface *face_image;
extern SDL_Surface *work_image;
extern SDL_Surface *background_image;
extern SDL_Rect face_rect[MAX_METERS];
extern SDL_Rect window_rect;

// The artwork directories, searched in this order.
extern const char *const data_dir;
extern const char *const fallback_dir;

// Loads an artwork file from the data directory, else the fallback; ends the
// process with status 1 when neither has it.
SDL_Surface *load_image(const char *name);

// As load_image, for the faces that needles are written into as 32-bit words:
// any other depth is converted to 32 bits per pixel.
SDL_Surface *load_image_32(const char *name);

void compose_panel(int columns);
void set_caption();

// Display thread: draws passes at the kind's pace until shutdown asks it to
// stop. Each pass redraws what changed in the meters, and only the
// rectangles it changed go out after it. A pass starts delay_ms after the
// one before it started, whatever the drawing took; one that starts late by
// more than a whole pause starts the count afresh rather than hurry.
template <class Pass>
void run_display(Pass pass, int delay_ms)
{
    forget_changed();
    Uint32 start = SDL_GetTicks();
    while (!display_stop.load(std::memory_order_acquire)) {
        pass();
        push_changed();
        start += delay_ms;
        Uint32 now = SDL_GetTicks();
        if ((Sint32)(start - now) > 0)
            SDL_Delay(start - now);
        else if ((Sint32)(now - start) > delay_ms)
            start = now;
    }
}
