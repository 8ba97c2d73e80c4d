// SPDX-License-Identifier: GPL-2.0-or-later
// The "dpm" kind: a digital peak bar per port on the IEC 268 deflection
// scale, with a one-pixel peak-hold marker above it, an over lamp and the
// highest peak since the last reset below it. The loader runs on the
// main thread while the panel is composed; dpm_thread is the display
// thread's body and, every 80 ms, fills straight onto the window the bars
// whose height or marker moved, marking only the rows that changed.
#include "dpm.h"

#include "lamp.h"
#include "overs.h"
#include "panel.h"
#include "raster.h"
#include "signal.h"

#include <algorithm>
#include <cmath>

int peak_hold[MAX_METERS];
int peak_hold_age[MAX_METERS];
int dpm_height[MAX_METERS];
float dpm_level[MAX_METERS];
float dpm_hold_level[MAX_METERS];

// Display thread: the reset request that each meter's hold last followed.
static unsigned holds_reset[MAX_METERS];

static Uint32 clear_colour;
static Uint32 bar_colour;
static Uint32 marker_colour;

static void clear_hold(int i)
{
    peak_hold[i] = 0;
    peak_hold_age[i] = 0;
    dpm_hold_level[i] = 0.0f;
}
// The bar top and marker row that each meter's bar area shows; -1 before
// the first pass has drawn it.
static int shown_top[MAX_METERS], shown_marker[MAX_METERS];

static void clear_holds()
{
    for (int i = 0; i < MAX_METERS; i++) {
        clear_hold(i);
        holds_reset[i] = reset_requests.load(std::memory_order_relaxed);
    }
}

void load_dpm_graphics()
{
    face_image = load_image("iec268-scale.png");
    clear_holds();
}

void dpm_start()
{
    clear_colour = SDL_MapRGB(screen->format, 0, 0, 0);
    bar_colour = SDL_MapRGB(screen->format, 240, 0, 20);
    marker_colour = SDL_MapRGB(screen->format, 220, 220, 20);
    // The loader has cleared them already; again here so that every start
    // of the loop begins without a hold.
    clear_holds();
    indicators_start();
    for (int i = 0; i < MAX_METERS; i++)
        shown_top[i] = shown_marker[i] = -1;
}

// Fills face columns 7 to 15 of meter i from face row `row`, `height` rows
// down. The fill clips its rectangle in place, so it gets a copy.
static void fill_bar_rows(int i, int row, int height, Uint32 colour)
{
    SDL_Rect rows = {(Sint16)(face_rect[i].x + DPM_BAR_X), (Sint16)(face_rect[i].y + row),
                     DPM_BAR_W, (Uint16)height};
    SDL_FillRect(screen, &rows, colour);
}

void dpm_read(int i)
{
    unsigned resets = reset_requests.load(std::memory_order_relaxed);
    if (resets != holds_reset[i]) {
        holds_reset[i] = resets;
        clear_hold(i);
    }
    float level = ballistics == BALLISTICS_IEC ? take_reading(i) : take_level(i);
    float gained = ref_gain * level;
    float db = 20.0f * log10f(gained);
    int h = iec_scale(db);
    dpm_height[i] = h;
    dpm_level[i] = level;

    if (peak_hold[i] < h) {
        peak_hold[i] = h;
        peak_hold_age[i] = 0;
        dpm_hold_level[i] = level;
    } else if (peak_hold_age[i] > DPM_HOLD_PASSES) {
        // The hold has run out and follows the bar; the age stays
        // where it is, past the limit, instead of counting on.
        peak_hold[i] = h;
        dpm_hold_level[i] = level;
    } else {
        peak_hold_age[i]++;
        // Within the held row a higher level may still come.
        if (level > dpm_hold_level[i])
            dpm_hold_level[i] = level;
    }
}

void dpm_read_pass()
{
    for (int i = 0; i < num_ports; i++)
        dpm_read(i);
}

// Shows a bar from face row `top` down, with the marker on `marker_row`.
// Rows above both tops and both markers are clear in the old bar and the
// new, rows below them filled in both: only the rows between change.
static void show_bar(int i, int top, int marker_row)
{
    constexpr int bottom_row = DPM_BAR_Y + DPM_BAR_H - 1;
    int changed_from = DPM_BAR_Y, changed_to = bottom_row;
    if (shown_top[i] >= 0) {
        if (shown_top[i] == top && shown_marker[i] == marker_row)
            return;
        changed_from = std::min(std::min(top, shown_top[i]), std::min(marker_row, shown_marker[i]));
        changed_to = std::max(std::max(top, shown_top[i]), std::max(marker_row, shown_marker[i]));
        changed_to = std::min(changed_to, bottom_row);
    }
    fill_bar_rows(i, DPM_BAR_Y, top - DPM_BAR_Y, clear_colour);
    fill_bar_rows(i, top, DPM_BAR_Y + DPM_BAR_H - top, bar_colour);
    fill_bar_rows(i, marker_row, 1, marker_colour);
    shown_top[i] = top;
    shown_marker[i] = marker_row;
    mark_changed({(Sint16)(face_rect[i].x + DPM_BAR_X), (Sint16)(face_rect[i].y + changed_from),
                  DPM_BAR_W, (Uint16)(changed_to - changed_from + 1)});
}

void dpm_pass()
{
    constexpr int bottom_row = DPM_BAR_Y + DPM_BAR_H - 1;
    const SDL_Rect peak_field = {DPM_PEAK_X, DPM_PEAK_Y, DPM_PEAK_W, DPM_PEAK_H};
    for (int i = 0; i < num_ports; i++) {
        dpm_read(i);
        int h = dpm_height[i];

        int marker_row = bottom_row - peak_hold[i];
        if (marker_row < DPM_BAR_Y)
            marker_row = DPM_BAR_Y;
        show_bar(i, dpm_bar_top(h), marker_row);
        show_over_lamp(i, DPM_LAMP_X, DPM_LAMP_Y);
        show_peak_number(i, peak_field);
    }
}

int dpm_thread(void *)
{
    dpm_start();
    run_display(dpm_pass, DPM_DELAY_MS);
    return 0;
}
