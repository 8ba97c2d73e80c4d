// SPDX-License-Identifier: GPL-2.0-or-later
// The "dpm" kind: a digital peak bar per port on the IEC 268 deflection
// scale, with a one-pixel peak-hold marker above it, an over lamp and the
// highest peak since the last reset below it. Every 80 ms a pass fills
// straight onto the window the bars whose height or marker moved, marking
// only the rows that changed. Pass thread only.
#include "dpm_kind.h"

#include <algorithm>
#include <cmath>

const KindRow dpm_row = kind_row<dpm_functions>(
    "dpm", 1, DPM_DELAY_MS,
    peak_period, dpm_iec_period,
    {"iec268-scale.png", nullptr, false, {DPM_MIN_W, DPM_MIN_H}},
    {true, false});

static void clear_hold(DpmState &s, int i)
{
    s.peak_hold[i] = 0;
    s.peak_hold_age[i] = 0;
    s.hold_level[i] = 0.0f;
}

void dpm_start(DpmState &s, KindContext &c)
{
    // Every start begins without a hold.
    for (int i = 0; i < MAX_METERS; i++) {
        clear_hold(s, i);
        s.holds_reset[i] = c.cells.reset_requests.load(std::memory_order_relaxed);
        s.shown_top[i] = s.shown_marker[i] = -1;
    }
    c.readings.level_gain = 1.0f;
    reset_indicators(s.indicators);
    if (!c.panel)
        return;
    SDL_Surface *screen = c.panel->screen;
    s.clear_colour = SDL_MapRGB(screen->format, 0, 0, 0);
    s.bar_colour = SDL_MapRGB(screen->format, 240, 0, 20);
    s.marker_colour = SDL_MapRGB(screen->format, 220, 220, 20);
}

// The window rectangle of meter i's bar columns over face rows `row` to
// `row + height` (face rows of zoom 1, drawn at the panel's zoom).
static SDL_Rect bar_rows(const Panel &panel, int i, int row, int height)
{
    SDL_Rect rows = zoomed_rect({DPM_BAR_X, (Sint16)row, DPM_BAR_W, (Uint16)height}, panel.zoom);
    rows.x += panel.face_rect[i].x;
    rows.y += panel.face_rect[i].y;
    return rows;
}

// Fills face columns 7 to 15 of meter i from face row `row`, `height` rows
// down. The fill clips its rectangle in place, so it gets a copy.
static void fill_bar_rows(Panel &panel, int i, int row, int height, Uint32 colour)
{
    SDL_Rect rows = bar_rows(panel, i, row, height);
    SDL_FillRect(panel.screen, &rows, colour);
}

void dpm_read(DpmState &s, KindContext &c, int i)
{
    unsigned resets = c.cells.reset_requests.load(std::memory_order_relaxed);
    if (resets != s.holds_reset[i]) {
        s.holds_reset[i] = resets;
        clear_hold(s, i);
    }
    float level = c.settings.ballistics == BALLISTICS_IEC ? take_reading(c.cells, i)
                                                          : take_level(c.cells, i);
    float gained = c.settings.ref_gain * level;
    float db = 20.0f * log10f(gained);
    int h = iec_scale(db);
    s.height[i] = h;
    s.level[i] = level;

    if (s.peak_hold[i] < h) {
        s.peak_hold[i] = h;
        s.peak_hold_age[i] = 0;
        s.hold_level[i] = level;
    } else if (s.peak_hold_age[i] > DPM_HOLD_PASSES) {
        // The hold has run out and follows the bar; the age stays
        // where it is, past the limit, instead of counting on.
        s.peak_hold[i] = h;
        s.hold_level[i] = level;
    } else {
        s.peak_hold_age[i]++;
        // Within the held row a higher level may still come.
        if (level > s.hold_level[i])
            s.hold_level[i] = level;
    }
    c.readings.level[i] = s.level[i];
    c.readings.hold[i] = s.hold_level[i];
}

void dpm_read_pass(DpmState &s, KindContext &c)
{
    for (int i = 0; i < c.settings.num_ports; i++)
        dpm_read(s, c, i);
}

// Shows a bar from face row `top` down, with the marker on `marker_row`.
// Rows above both tops and both markers are clear in the old bar and the
// new, rows below them filled in both: only the rows between change.
static void show_bar(DpmState &s, Panel &panel, int i, int top, int marker_row)
{
    constexpr int bottom_row = DPM_BAR_Y + DPM_BAR_H - 1;
    int changed_from = DPM_BAR_Y, changed_to = bottom_row;
    if (s.shown_top[i] >= 0) {
        if (s.shown_top[i] == top && s.shown_marker[i] == marker_row)
            return;
        changed_from =
            std::min(std::min(top, s.shown_top[i]), std::min(marker_row, s.shown_marker[i]));
        changed_to =
            std::max(std::max(top, s.shown_top[i]), std::max(marker_row, s.shown_marker[i]));
        changed_to = std::min(changed_to, bottom_row);
    }
    fill_bar_rows(panel, i, DPM_BAR_Y, top - DPM_BAR_Y, s.clear_colour);
    fill_bar_rows(panel, i, top, DPM_BAR_Y + DPM_BAR_H - top, s.bar_colour);
    fill_bar_rows(panel, i, marker_row, 1, s.marker_colour);
    s.shown_top[i] = top;
    s.shown_marker[i] = marker_row;
    mark_changed(panel.changed, bar_rows(panel, i, changed_from, changed_to - changed_from + 1));
}

void dpm_draw_pass(DpmState &s, KindContext &c)
{
    constexpr int bottom_row = DPM_BAR_Y + DPM_BAR_H - 1;
    const SDL_Rect peak_field = {DPM_PEAK_X, DPM_PEAK_Y, DPM_PEAK_W, DPM_PEAK_H};
    Panel &panel = *c.panel;
    for (int i = 0; i < c.settings.num_ports; i++) {
        dpm_read(s, c, i);
        int h = s.height[i];

        int marker_row = bottom_row - s.peak_hold[i];
        if (marker_row < DPM_BAR_Y)
            marker_row = DPM_BAR_Y;
        show_bar(s, panel, i, dpm_bar_top(h), marker_row);
        bool lit = c.cells.over_lamp[i].load(std::memory_order_relaxed) != 0;
        show_over_lamp(s.indicators, panel, i, lit, DPM_LAMP_X, DPM_LAMP_Y);
        show_peak_number(s.indicators, panel, i, c.cells.reset_peak[i].load(std::memory_order_relaxed),
                         c.settings.ref_gain, c.settings.over_level, peak_field);
    }
}
