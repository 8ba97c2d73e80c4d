// SPDX-License-Identifier: GPL-2.0-or-later
// The "sco" kind: an oscilloscope trace per port, 233 captured samples from
// the first rising zero crossing in the port's capture ring, one sample per
// column. The loader runs on the main thread while the panel is composed;
// scope_thread is the display thread's body and, every 50 ms, redraws the
// columns of each trace that changed: it puts the overlay back where the
// old trace ran in them, draws the segments that touch them and marks them
// changed.
#include "scope.h"

#include "panel.h"
#include "raster.h"
#include "signal.h"

#include <algorithm>
#include <cmath>

SDL_Rect scope_area[MAX_METERS];
float scope_level[MAX_METERS];

static Uint32 trace_colour;

// One pass's copy of a port's capture ring, oldest sample first: the trace
// then joins only samples that follow each other in time.
static float samples[CAPTURE_SIZE];

// A trace: the row of each column's sample within the area, and whether a
// segment joins it to the column before. A column whose sample is not a
// number has no segment on either side.
struct Trace {
    Sint16 row[SCOPE_COLUMNS];
    bool segment[SCOPE_COLUMNS];
};

// What each meter's area shows, once a pass has drawn it whole.
static Trace shown[MAX_METERS];
static bool shown_whole[MAX_METERS];
// Whether the overlay copies plainly: else each pass blits it whole and
// draws the whole trace, as a blit that blends or skips a key needs.
static bool overlay_plain;

void load_scope_graphics()
{
    face_image = load_image("scope-frame.png");
    work_image = load_image("scope-frame-overlay.png");
}

void scope_start()
{
    work_image = to_window_format(work_image);
    overlay_plain = copies_plainly(work_image);
    trace_colour = SDL_MapRGB(screen->format, 112, 255, 112);
    for (int i = 0; i < num_meters; i++) {
        scope_area[i] = {(Sint16)(face_rect[i].x + SCOPE_AREA_X),
                         (Sint16)(face_rect[i].y + SCOPE_AREA_Y), SCOPE_AREA_W, SCOPE_AREA_H};
        shown_whole[i] = false;
    }
    // The overlay's blit is mapped now, so that no pass allocates.
    prepare_blit(work_image, screen);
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

static void trace_samples(const float *ring, int start, Trace *trace)
{
    bool have_previous = false;  // column 0, and a column after a gap, draw no segment
    for (int k = 0; k < SCOPE_COLUMNS; k++) {
        float v = ring[start + k] * ref_gain;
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

int scope_read(int i)
{
    copy_captures(i, 1, &samples);
    int start = trigger_index(samples);
    scope_level[i] = peak_of(samples + start, SCOPE_COLUMNS);
    return start;
}

void scope_read_pass()
{
    for (int i = 0; i < num_meters; i++)
        scope_read(i);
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

static void draw_segment(int i, const Trace &t, int k)
{
    int left = scope_area[i].x, top = scope_area[i].y;
    draw_line(screen, left + k, top + t.row[k], left + k - 1, top + t.row[k - 1], trace_colour);
}

// The whole area: the overlay, then every segment. False when the overlay
// could not be blitted.
static bool draw_whole(int i, const Trace &t)
{
    SDL_Rect from = {SCOPE_AREA_X, SCOPE_AREA_Y, SCOPE_AREA_W, SCOPE_AREA_H};
    SDL_Rect to = scope_area[i];
    bool blitted = SDL_UpperBlit(work_image, &from, screen, &to) == 0;
    for (int k = 1; k < SCOPE_COLUMNS; k++)
        if (t.segment[k])
            draw_segment(i, t, k);
    mark_changed(scope_area[i]);
    return blitted;
}

// Only the columns whose pixels change: the overlay back over the old
// trace's rows in them, then the new segments that touch them. False,
// drawing nothing, when the window cannot be locked.
static bool draw_changes(int i, const Trace &old, const Trace &now)
{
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
            copy_block(work_image, SCOPE_AREA_X + k, SCOPE_AREA_Y + from, scope_area[i].x + k,
                       scope_area[i].y + from, 1, to - from + 1);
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
            draw_segment(i, now, k);
    if (SDL_MUSTLOCK(screen))
        SDL_UnlockSurface(screen);
    SDL_Rect rect = box.rect();
    rect.x += scope_area[i].x;
    rect.y += scope_area[i].y;
    mark_changed(rect);
    return true;
}

void scope_pass()
{
    for (int i = 0; i < num_meters; i++) {
        int start = scope_read(i);
        Trace now;
        trace_samples(samples, start, &now);
        bool drawn = overlay_plain && shown_whole[i] && draw_changes(i, shown[i], now);
        shown_whole[i] = drawn || draw_whole(i, now);
        shown[i] = now;
    }
}

int scope_thread(void *)
{
    scope_start();
    run_display(scope_pass, SCOPE_DELAY_MS);
    return 0;
}
