// SPDX-License-Identifier: GPL-2.0-or-later
// The "sco" kind: an oscilloscope trace per port, 233 captured samples from
// the first rising zero crossing in the port's capture ring, one sample per
// column. Every 50 ms a pass redraws the columns of each trace that
// changed: it puts the overlay back where the old trace ran in them, draws
// the segments that touch them and marks them changed. Pass thread only.
#include "scope_kind.h"

#include <algorithm>
#include <cmath>

const KindRow sco_row = kind_row<scope_functions>(
    "sco", 1, SCOPE_DELAY_MS,
    capture_period, capture_period,
    {"scope-frame.png", "scope-frame-overlay.png", false, {SCOPE_MIN_W, SCOPE_MIN_H}},
    {false, false});

void scope_start(ScopeState &s, KindContext &c)
{
    c.readings.level_gain = 1.0f;
    Panel *panel = c.panel;
    if (!panel)
        return;
    panel->work = to_window_format(panel->work, panel->screen);
    s.overlay_plain = copies_plainly(panel->work, panel->screen);
    s.trace_colour = SDL_MapRGB(panel->screen->format, 112, 255, 112);
    for (int i = 0; i < c.settings.num_meters; i++) {
        s.area[i] = {(Sint16)(panel->face_rect[i].x + SCOPE_AREA_X),
                     (Sint16)(panel->face_rect[i].y + SCOPE_AREA_Y), SCOPE_AREA_W, SCOPE_AREA_H};
        s.shown_whole[i] = false;
    }
    // The overlay's blit is mapped now, so that no pass allocates.
    prepare_blit(panel->work, panel->screen);
}

// The index of the first positive sample after the first rising zero
// crossing among the oldest samples, or the fixed start without one.
static int trigger_index(const float *ring)
{
    float previous = ring[0];
    for (int j = 0; j <= SCOPE_TRIGGER_LAST; j++) {
        float next = ring[j + 1];
        if (previous <= 0.0f && next > 0.0f)
            return j + 1;
        previous = next;
    }
    return SCOPE_NO_TRIGGER;
}

static void trace_samples(const float *ring, int start, float gain, Trace *trace)
{
    bool have_previous = false;  // column 0, and a column after a gap, draw no segment
    for (int k = 0; k < SCOPE_COLUMNS; k++) {
        float v = ring[start + k] * gain;
        // The edges are tested before truncation, in floats: trunc(r) > 235
        // is r >= 236, and trunc(r) <= 0 is r < 1.
        float r = (1.0f - v) * SCOPE_ZERO_ROW;
        if (r >= SCOPE_BOTTOM_ROW + 1.0f) {
            trace->row[k] = SCOPE_BOTTOM_ROW;
            trace->segment[k] = false;
        } else if (r < SCOPE_TOP_ROW) {
            trace->row[k] = SCOPE_TOP_ROW;
            trace->segment[k] = false;
        } else if (r == r) {
            trace->row[k] = (Sint16)(int)r;
            trace->segment[k] = have_previous;
        } else {
            // Not a number: a gap, neither joined to the column before it
            // nor to the column after it.
            trace->row[k] = 0;
            trace->segment[k] = false;
            have_previous = false;
            continue;
        }
        have_previous = true;
    }
}

int scope_read(ScopeState &s, KindContext &c, int i)
{
    copy_captures(c.cells, i, 1, &s.samples, &s.scratch);
    int start = trigger_index(s.samples);
    s.level[i] = peak_of(s.samples + start, SCOPE_COLUMNS);
    c.readings.level[i] = s.level[i];
    return start;
}

void scope_read_pass(ScopeState &s, KindContext &c)
{
    for (int i = 0; i < c.settings.num_meters; i++)
        scope_read(s, c, i);
}

// The rows of column k that a trace's segments cover, or an empty span:
// the segment from the column before and the one to the column after.
static void column_span(const Trace &t, int k, int *from, int *to)
{
    *from = SCOPE_AREA_H;
    *to = -1;
    if (t.segment[k]) {
        *from = std::min<int>(t.row[k - 1], t.row[k]);
        *to = std::max<int>(t.row[k - 1], t.row[k]);
    }
    if (k + 1 < SCOPE_COLUMNS && t.segment[k + 1]) {
        *from = std::min<int>(*from, std::min(t.row[k], t.row[k + 1]));
        *to = std::max<int>(*to, std::max(t.row[k], t.row[k + 1]));
    }
}

// Whether column k shows the same pixels under both traces: the same
// segments on either side, between the same rows.
static bool same_column(const Trace &a, const Trace &b, int k)
{
    for (int s = k; s <= k + 1 && s < SCOPE_COLUMNS; s++) {
        if (a.segment[s] != b.segment[s])
            return false;
        if (a.segment[s] && (a.row[s - 1] != b.row[s - 1] || a.row[s] != b.row[s]))
            return false;
    }
    return true;
}

static void draw_segment(const ScopeState &s, SDL_Surface *screen, int i, const Trace &t, int k)
{
    int left = s.area[i].x, top = s.area[i].y;
    draw_line(screen, left + k, top + t.row[k], left + k - 1, top + t.row[k - 1], s.trace_colour);
}

// The whole area: the overlay, then every segment. False when the overlay
// could not be blitted.
static bool draw_whole(const ScopeState &s, Panel &panel, int i, const Trace &t)
{
    SDL_Rect from = {SCOPE_AREA_X, SCOPE_AREA_Y, SCOPE_AREA_W, SCOPE_AREA_H};
    SDL_Rect to = s.area[i];
    bool blitted = SDL_UpperBlit(panel.work, &from, panel.screen, &to) == 0;
    for (int k = 1; k < SCOPE_COLUMNS; k++)
        if (t.segment[k])
            draw_segment(s, panel.screen, i, t, k);
    mark_changed(panel.changed, s.area[i]);
    return blitted;
}

// Only the columns whose pixels change: the overlay back over the old
// trace's rows in them, then the new segments that touch them. False,
// drawing nothing, when the window cannot be locked.
static bool draw_changes(const ScopeState &s, Panel &panel, int i, const Trace &old,
                         const Trace &now)
{
    SDL_Surface *screen = panel.screen;
    // The copies and lines below take the lock again, which only counts.
    if (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) < 0)
        return false;
    bool changed[SCOPE_COLUMNS];
    PixelBox box;
    for (int k = 0; k < SCOPE_COLUMNS; k++) {
        changed[k] = !same_column(old, now, k);
        if (!changed[k])
            continue;
        int from, to;
        column_span(old, k, &from, &to);
        if (from <= to) {
            copy_block(panel.work, SCOPE_AREA_X + k, SCOPE_AREA_Y + from, screen, s.area[i].x + k,
                       s.area[i].y + from, 1, to - from + 1);
            box.add(k, from);
            box.add(k, to);
        }
        column_span(now, k, &from, &to);
        if (from <= to) {
            box.add(k, from);
            box.add(k, to);
        }
    }
    for (int k = 1; k < SCOPE_COLUMNS; k++)
        if (now.segment[k] && (changed[k - 1] || changed[k]))
            draw_segment(s, screen, i, now, k);
    if (SDL_MUSTLOCK(screen))
        SDL_UnlockSurface(screen);
    SDL_Rect rect = box.rect();
    rect.x += s.area[i].x;
    rect.y += s.area[i].y;
    mark_changed(panel.changed, rect);
    return true;
}

void scope_draw_pass(ScopeState &s, KindContext &c)
{
    Panel &panel = *c.panel;
    for (int i = 0; i < c.settings.num_meters; i++) {
        int start = scope_read(s, c, i);
        Trace now;
        trace_samples(s.samples, start, c.settings.ref_gain, &now);
        bool drawn = s.overlay_plain && s.shown_whole[i] && draw_changes(s, panel, i, s.shown[i], now);
        s.shown_whole[i] = drawn || draw_whole(s, panel, i, now);
        s.shown[i] = now;
    }
}
