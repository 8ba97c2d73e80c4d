// SPDX-License-Identifier: GPL-2.0-or-later
// The "sco" kind: an oscilloscope trace per port, 233 captured samples from
// the first rising zero crossing in the port's capture ring, one sample per
// column. Every 50 ms a pass redraws the columns of each trace that
// changed: it puts the overlay back where the old trace ran in them, draws
// the segments that touch them and marks them changed. Pass thread only.
#include "scope_kind.h"

#include <algorithm>
#include <climits>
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
    const float zoom = panel->zoom;
    ScopeZoom &z = s.zoom;
    z.overlay_area = zoomed_rect({SCOPE_AREA_X, SCOPE_AREA_Y, SCOPE_AREA_W, SCOPE_AREA_H}, zoom);
    for (int k = 0; k <= SCOPE_COLUMNS; k++)
        z.column[k] = (Sint16)zoomed(k, zoom);
    // A thicker trace runs down from its row, so the lowest row leaves it room.
    z.stroke = zoomed_stroke(zoom);
    z.top_row = zoomed(SCOPE_TOP_ROW, zoom);
    z.bottom_row = zoomed(SCOPE_BOTTOM_ROW + 1, zoom) - z.stroke;
    z.zero_row = SCOPE_ZERO_ROW * zoom;
    // Zoomed, as many strips as the changed list has room for with every
    // meter's: the window server's work grows with the pixels pushed, and
    // four times as many would cost it four times as much. At zoom 1 one
    // box, as it always was.
    s.strips = (int)(sizeof panel->changed.rects / sizeof *panel->changed.rects) /
               std::max(c.settings.num_meters, 1);
    s.strips = zoom == 1.0f ? 1 : std::clamp(s.strips, 1, SCOPE_STRIPS_MOST);
    for (int i = 0; i < c.settings.num_meters; i++) {
        s.area[i] = {(Sint16)(panel->face_rect[i].x + z.overlay_area.x),
                     (Sint16)(panel->face_rect[i].y + z.overlay_area.y), z.overlay_area.w,
                     z.overlay_area.h};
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

static void trace_samples(const ScopeZoom &z, const float *ring, int start, float gain,
                          Trace *trace)
{
    bool have_previous = false;  // column 0, and a column after a gap, draw no segment
    for (int k = 0; k < SCOPE_COLUMNS; k++) {
        float v = ring[start + k] * gain;
        // The edges are tested before truncation, in floats: at zoom 1
        // trunc(r) > 235 is r >= 236, and trunc(r) <= 0 is r < 1.
        float r = (1.0f - v) * z.zero_row;
        if (r >= z.bottom_row + 1.0f) {
            trace->row[k] = (Sint16)z.bottom_row;
            trace->segment[k] = false;
        } else if (r < z.top_row) {
            trace->row[k] = (Sint16)z.top_row;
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
// the segment from the column before and the one to the column after. At
// a zoom, column k is the sample's columns of the area, up to the next
// sample's, and a thicker stroke covers rows below the segment's.
static void column_span(const Trace &t, int k, int stroke, int *from, int *to)
{
    *from = INT_MAX;
    *to = -1;
    if (t.segment[k]) {
        *from = std::min<int>(t.row[k - 1], t.row[k]);
        *to = std::max<int>(t.row[k - 1], t.row[k]);
    }
    if (k + 1 < SCOPE_COLUMNS && t.segment[k + 1]) {
        *from = std::min<int>(*from, std::min(t.row[k], t.row[k + 1]));
        *to = std::max<int>(*to, std::max(t.row[k], t.row[k + 1]));
    }
    if (*to >= 0)
        *to += stroke - 1;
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
    const ScopeZoom &z = s.zoom;
    if (z.stroke == 1)
        draw_line(screen, left + z.column[k], top + t.row[k], left + z.column[k - 1],
                  top + t.row[k - 1], s.trace_colour);
    else
        draw_thick_line(screen, left + z.column[k], top + t.row[k], left + z.column[k - 1],
                        top + t.row[k - 1], s.trace_colour, z.stroke);
}

// The whole area: the overlay, then every segment. False when the overlay
// could not be blitted.
static bool draw_whole(const ScopeState &s, Panel &panel, int i, const Trace &t)
{
    SDL_Rect from = s.zoom.overlay_area;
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
    // A box for each strip of columns: a trace crosses few rows in a strip,
    // so the window gets far fewer pixels than the box around it all.
    PixelBox boxes[SCOPE_STRIPS_MOST];
    const ScopeZoom &z = s.zoom;
    for (int k = 0; k < SCOPE_COLUMNS; k++) {
        PixelBox &box = boxes[k * s.strips / SCOPE_COLUMNS];
        changed[k] = !same_column(old, now, k);
        if (!changed[k])
            continue;
        // The last sample's columns are its own column alone: no segment runs past it.
        int left = z.column[k], right = k + 1 < SCOPE_COLUMNS ? z.column[k + 1] - 1 : left;
        int from, to;
        column_span(old, k, z.stroke, &from, &to);
        if (from <= to) {
            copy_block(panel.work, z.overlay_area.x + left, z.overlay_area.y + from, screen,
                       s.area[i].x + left, s.area[i].y + from, right - left + 1, to - from + 1);
            box.add(left, from);
            box.add(right, to);
        }
        column_span(now, k, z.stroke, &from, &to);
        if (from <= to) {
            box.add(left, from);
            box.add(right, to);
        }
    }
    for (int k = 1; k < SCOPE_COLUMNS; k++)
        if (now.segment[k] && (changed[k - 1] || changed[k]))
            draw_segment(s, screen, i, now, k);
    if (SDL_MUSTLOCK(screen))
        SDL_UnlockSurface(screen);
    for (int strip = 0; strip < s.strips; strip++) {
        SDL_Rect rect = boxes[strip].rect();
        rect.x += s.area[i].x;
        rect.y += s.area[i].y;
        mark_changed(panel.changed, rect);
    }
    return true;
}

void scope_draw_pass(ScopeState &s, KindContext &c)
{
    Panel &panel = *c.panel;
    for (int i = 0; i < c.settings.num_meters; i++) {
        int start = scope_read(s, c, i);
        Trace now;
        trace_samples(s.zoom, s.samples, start, c.settings.ref_gain, &now);
        bool drawn = s.overlay_plain && s.shown_whole[i] && draw_changes(s, panel, i, s.shown[i], now);
        s.shown_whole[i] = drawn || draw_whole(s, panel, i, now);
        s.shown[i] = now;
    }
}
