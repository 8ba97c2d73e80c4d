// SPDX-License-Identifier: GPL-2.0-or-later
// The "jf" kind: a jellyfish phase display per port pair. Meter p plots the
// smoothed samples of ports 2p and 2p + 1 as XY dots turned by 45 degrees,
// so that equal channels stand vertical and opposite ones lie flat, and
// shows the pair's smoothed rank correlation (rank.h) as a bar below the
// plot, with its value as a number under the bar. The key g lifts each plot
// by an automatic gain (Panel::auto_gain), shown in its corner. Every 25 ms
// a pass moves the dots, the bar and the numbers of every meter, touching
// only the pixels that change. Pass thread only.
#include "jf_kind.h"

#include "lamp.h"

#include <cmath>
#include <cstdio>
#include <cstring>

const KindRow jf_row = kind_row<jf_functions>(
    "jf", 2, JF_DELAY_MS,
    capture_period, capture_period,
    {"jf-frame.png", "jf-frame-overlay.png", false, {JF_MIN_W, JF_MIN_H}},
    {false, true});

void jf_start(JfState &s, KindContext &c)
{
    for (int i = 0; i < MAX_METERS; i++)
        s.value[i] = 0.0f;
    for (int p = 0; p < MAX_METERS / 2; p++) {
        s.correlation[p] = 0.0f;
        s.shown_whole[p] = false;
        s.shown_side[p] = 0;
        s.number_shown[p][0] = 0;
        s.gain_shown[p][0] = 0;
        s.gain_db[p] = 0;
        s.passes_since_rise[p] = 0;
        s.reach[p] = 0.0f;
    }
    s.auto_gain_shown = false;
    memset(s.dot_sets, 0, sizeof s.dot_sets);
    c.readings.level_gain = 1.0f;
    Panel *panel = c.panel;
    if (!panel)
        return;
    SDL_Surface *screen = panel->screen;
    panel->work = to_window_format(panel->work, screen);
    s.overlay_plain = copies_plainly(panel->work, screen);
    s.dot_colour = SDL_MapRGB(screen->format, 112, 255, 112);
    s.negative_colour = SDL_MapRGB(screen->format, 48, 48, 255);
    s.positive_colour = SDL_MapRGB(screen->format, 48, 255, 48);
    s.text_colour = SDL_MapRGB(screen->format, 200, 226, 204);
    const float zoom = panel->zoom;
    s.zoom = zoom;
    s.overlay_area = zoomed_rect({JF_AREA_X, JF_AREA_Y, JF_AREA_W, JF_AREA_H}, zoom);
    s.bar_row = zoomed(JF_BAR_ROW, zoom);
    s.bar_h = zoomed_length(JF_BAR_ROW, JF_BAR_H, zoom);
    s.bar_zero = zoomed(JF_BAR_ZERO, zoom);
    s.bar_half = JF_BAR_HALF * zoom;
    s.cell = zoomed_stroke(zoom);
    s.cells_per_pixel = zoom / s.cell;
    s.centre_x = zoomed(JF_CENTRE_X, zoom) / s.cell;
    s.centre_y = zoomed(JF_CENTRE_Y, zoom) / s.cell;
    s.last_column = jf_cells(JF_AREA_W, zoom) - 1;
    for (int p = 0; p < c.settings.num_meters; p++)
        s.area[p] = {(Sint16)(panel->face_rect[p].x + s.overlay_area.x),
                     (Sint16)(panel->face_rect[p].y + s.overlay_area.y), s.overlay_area.w,
                     s.overlay_area.h};
    // The overlay's blit is mapped now, so that no pass allocates.
    prepare_blit(panel->work, screen);
}

// Moves a smoothed channel value on by one sample. A value that leaves the
// finite numbers (a sample or a gain that is not finite) starts again from
// the centre, instead of keeping every later dot of the meter off the plot;
// the result is false then, and the dot of that step is skipped.
static inline bool smooth_sample(float *value, float sample, float gain)
{
    float next = *value * JF_OLD_SAMPLE + (sample * gain) * JF_NEW_SAMPLE;
    bool finite = std::isfinite(next);
    *value = finite ? next : 0.0f;
    return finite;
}

static inline bool has_bit(const Uint32 *bits, int place) { return bits[place >> 5] >> (place & 31) & 1; }
static inline void set_bit(Uint32 *bits, int place) { bits[place >> 5] |= 1u << (place & 31); }
static inline void clear_bit(Uint32 *bits, int place) { bits[place >> 5] &= ~(1u << (place & 31)); }

// The column and row of a place's cell.
static inline int place_x(Uint32 place) { return place & ((1 << PLACE_ROW_BITS) - 1); }
static inline int place_y(Uint32 place) { return place >> PLACE_ROW_BITS; }

// The window pixel at (x, y) of the area at `area`; the caller holds the lock.
static inline Uint32 &area_pixel(SDL_Surface *screen, const SDL_Rect &area, int x, int y)
{
    return ((Uint32 *)((Uint8 *)screen->pixels + (long)(area.y + y) * screen->pitch))[area.x + x];
}

// A place's cell on the window: a dot, or the overlay's picture of it.
static inline void dot_cell(const JfState &s, SDL_Surface *screen, const SDL_Rect &area,
                            Uint32 place, Uint32 colour)
{
    int x = place_x(place) * s.cell, y = place_y(place) * s.cell;
    for (int dy = 0; dy < s.cell; dy++)
        for (int dx = 0; dx < s.cell; dx++)
            area_pixel(screen, area, x + dx, y + dy) = colour;
}
static inline void overlay_cell(const JfState &s, SDL_Surface *screen, const SDL_Rect &area,
                                const SDL_Surface *overlay, Uint32 place)
{
    int x = place_x(place) * s.cell, y = place_y(place) * s.cell;
    for (int dy = 0; dy < s.cell; dy++) {
        const Uint32 *from = (const Uint32 *)((const Uint8 *)overlay->pixels +
                                              (long)(s.overlay_area.y + y + dy) * overlay->pitch) +
                             s.overlay_area.x + x;
        for (int dx = 0; dx < s.cell; dx++)
            area_pixel(screen, area, x + dx, y + dy) = from[dx];
    }
}

static inline void add_place(PixelBox &box, const JfState &s, Uint32 place)
{
    int x = place_x(place) * s.cell, y = place_y(place) * s.cell;
    box.add(x, y);
    box.add(x + s.cell - 1, y + s.cell - 1);
}

// Forgets what a side shows: its bits are all clear afterwards.
static void clear_dots(DotSet &set)
{
    for (int d = 0; d < set.count; d++)
        clear_bit(set.bits, set.place[d]);
    set.count = 0;
}

// The XY plot of meter p: every sample of the rings moves the two smoothed
// values on, and the dot of each step falls on a place of the plot. A dot
// beyond the plot's limits is skipped, not moved to its edge. Right after
// a whole blit every dot is drawn; else only the places that change are
// touched: a place of the last pass's dots that has none now gets the
// overlay back, a new place gets a dot, and the box around them is marked
// changed. Without the lock of a surface that needs one, nothing is drawn
// or put back, and the smoothing still runs.
static void plot_dots(JfState &s, Panel &panel, float gain, int p, bool put_back)
{
    DotSet &shown = s.dot_sets[p][s.shown_side[p]], &fresh = s.dot_sets[p][1 - s.shown_side[p]];
    SDL_Surface *screen = panel.screen, *work_image = panel.work;
    const SDL_Rect &area = s.area[p];
    Uint32 *gone_places = s.gone_places, *come_places = s.come_places;
    const float cells_per_pixel = s.cells_per_pixel;
    const int centre_x = s.centre_x, centre_y = s.centre_y, last_column = s.last_column;
    int dots = 0;
    float a = s.value[2 * p], b = s.value[2 * p + 1];
    float reach = 0.0f;
    for (int k = 0; k < CAPTURE_SIZE; k++) {
        bool finite = smooth_sample(&a, s.channels[0][k], gain);
        finite = smooth_sample(&b, s.channels[1][k], gain) && finite;
        if (!finite)
            continue;
        float x = b * JF_PLOT_GAIN * JF_ROTATION - a * JF_PLOT_GAIN * JF_ROTATION;
        float y = b * -JF_PLOT_GAIN * JF_ROTATION + a * -JF_PLOT_GAIN * JF_ROTATION;
        // How far the dots reach, those off the plot too: what the
        // automatic gain follows.
        float ax = std::fabs(x), ay = std::fabs(y);
        reach = ax > reach ? ax : reach;
        reach = ay > reach ? ay : reach;
        // The limits are tested before truncation, in floats: trunc(x) <= 99
        // is x < 100, trunc(x) >= -100 is x > -101. A value that is not a
        // number fails both.
        if (!(x > JF_DOT_X_MIN - 1.0f && x < JF_DOT_X_MAX + 1.0f))
            continue;
        if (!(y > JF_DOT_Y_MIN - 1.0f && y < JF_DOT_Y_MAX + 1.0f))
            continue;
        // The dot's cell: at zoom 1 (and wherever a cell is a face pixel
        // zoomed) trunc(x) from the centre; the rounding of zoom 1.5 may
        // put a dot on the column just past either edge, which is its edge.
        int column = centre_x + (int)(x * cells_per_pixel);
        column = column < 0 ? 0 : column > last_column ? last_column : column;
        int place = column | (centre_y + (int)(y * cells_per_pixel)) << PLACE_ROW_BITS;
        // Most steps land where an earlier one did: each place once. Which
        // is new cannot be guessed, so no branch decides it.
        fresh.place[dots] = (Uint32)place;
        dots += !has_bit(fresh.bits, place);
        set_bit(fresh.bits, place);
    }
    fresh.count = dots;
    s.value[2 * p] = a;
    s.value[2 * p + 1] = b;
    s.reach[p] = reach;

    bool locked = !SDL_MUSTLOCK(screen) || SDL_LockSurface(screen) >= 0;
    if (locked && put_back && SDL_MUSTLOCK(work_image) && SDL_LockSurface(work_image) < 0) {
        if (SDL_MUSTLOCK(screen))
            SDL_UnlockSurface(screen);
        locked = false;
    }
    if (!locked) {
        clear_dots(fresh);
        return;
    }
    // The places that change, gathered without a branch: those of the
    // shown dots that have none now, and the new dots not shown already.
    int gone = 0, come = 0;
    if (put_back) {
        for (int d = 0; d < shown.count; d++) {
            gone_places[gone] = shown.place[d];
            gone += !has_bit(fresh.bits, shown.place[d]);
        }
        for (int d = 0; d < dots; d++) {
            come_places[come] = fresh.place[d];
            come += !has_bit(shown.bits, fresh.place[d]);
        }
    } else {
        memcpy(come_places, fresh.place, dots * sizeof *come_places);
        come = dots;
    }
    PixelBox box;
    for (int d = 0; d < gone; d++) {
        overlay_cell(s, screen, area, work_image, gone_places[d]);
        add_place(box, s, gone_places[d]);
    }
    if (put_back && SDL_MUSTLOCK(work_image))
        SDL_UnlockSurface(work_image);
    for (int d = 0; d < come; d++) {
        dot_cell(s, screen, area, come_places[d], s.dot_colour);
        add_place(box, s, come_places[d]);
    }
    if (SDL_MUSTLOCK(screen))
        SDL_UnlockSurface(screen);
    // The new dots become the shown ones.
    clear_dots(shown);
    s.shown_side[p] = 1 - s.shown_side[p];
    if (put_back) {
        SDL_Rect changed = box.rect();
        changed.x += area.x;
        changed.y += area.y;
        mark_changed(panel.changed, changed);
    }
}

// The bar of a correlation cr, zero at the area's column 100: to the right
// for a positive value, else to the left with the zero column's mark. False
// without a bar.
static bool bar_of(const JfState &s, int p, float cr, SDL_Rect *bar, Uint32 *colour)
{
    // The correlation cannot leave [-1, 1]; the guard keeps the conversions
    // below defined whatever it holds.
    if (!(cr >= -1.0f && cr <= 1.0f))
        return false;
    // Doubles hold 92 x cr and its sum with a column exactly, so the
    // truncations act on the exact values.
    double zero = s.area[p].x + s.bar_zero;
    double reach = s.bar_half * (double)cr;
    *bar = {0, (Sint16)(s.area[p].y + s.bar_row), 0, (Uint16)s.bar_h};
    if (cr > 0.0f) {
        bar->x = (Sint16)zero;
        bar->w = (Uint16)(int)reach;
        *colour = s.positive_colour;
        return bar->w != 0;
    }
    bar->x = (Sint16)(int)(zero + reach);
    bar->w = (Uint16)((int)-reach + s.cell);  // the zero column's mark, one dot wide
    *colour = s.negative_colour;
    return true;
}

// Shows the bar of cr. After a whole blit it is only filled in; else a bar
// that moved or changed colour puts the overlay back over the old one first.
static void show_bar(JfState &s, Panel &panel, int p, float cr, bool put_back)
{
    SDL_Rect bar = {0, 0, 0, 0};
    Uint32 colour = 0;
    if (!bar_of(s, p, cr, &bar, &colour))
        bar.w = 0;
    SDL_Rect &old = s.shown_bar[p];
    if (put_back) {
        if (bar.x == old.x && bar.w == old.w && (!bar.w || colour == s.shown_bar_colour[p]))
            return;
        if (old.w)
            copy_block(panel.work, s.overlay_area.x + old.x - s.area[p].x,
                       s.overlay_area.y + s.bar_row, panel.screen, old.x, old.y, old.w, old.h);
    }
    if (bar.w) {
        SDL_Rect fill = bar;  // the fill clips its rectangle in place
        SDL_FillRect(panel.screen, &fill, colour);
    }
    PixelBox box;
    for (const SDL_Rect *r : {&old, &bar})
        if (r->w) {
            box.add(r->x, r->y);
            box.add(r->x + r->w - 1, r->y + r->h - 1);
        }
    if (!put_back)
        box = PixelBox();  // the whole area is marked already
    mark_changed(panel.changed, box.rect());
    old = bar;
    s.shown_bar_colour[p] = colour;
}

void correlation_text(char *buffer, size_t size, float correlation)
{
    if (!std::isfinite(correlation)) {
        snprintf(buffer, size, "%s", "");
        return;
    }
    snprintf(buffer, size, "%+.2f", correlation);
    if (strcmp(buffer + 1, "0.00") == 0)
        snprintf(buffer, size, "%s", "0.00");
}

// Window rectangle of a field of meter p's area (x, y, w, h in the area's
// pixels of zoom 1).
static SDL_Rect field_rect(const JfState &s, int p, int x, int y, int w, int h)
{
    SDL_Rect field = zoomed_rect({(Sint16)x, (Sint16)y, (Uint16)w, (Uint16)h}, s.zoom);
    field.x += s.area[p].x;
    field.y += s.area[p].y;
    return field;
}

// The same field on the overlay.
static SDL_Rect overlay_field(const JfState &s, const SDL_Rect &field, int p)
{
    return {(Sint16)(s.overlay_area.x + field.x - s.area[p].x),
            (Sint16)(s.overlay_area.y + field.y - s.area[p].y), field.w, field.h};
}

// The correlation's number in its field under the bar, when its text
// changed or the area was blitted whole (which put the empty field back).
static void show_number(JfState &s, Panel &panel, int p, bool put_back)
{
    char text[8];
    correlation_text(text, sizeof text, s.correlation[p]);
    if (put_back && strcmp(text, s.number_shown[p]) == 0)
        return;
    snprintf(s.number_shown[p], sizeof s.number_shown[p], "%s", text);
    SDL_Rect field = field_rect(s, p, JF_NUMBER_X, JF_NUMBER_Y, JF_NUMBER_W, JF_NUMBER_H);
    if (put_back) {
        SDL_Rect from = overlay_field(s, field, p);
        SDL_Rect to = field;
        SDL_UpperBlit(panel.work, &from, panel.screen, &to);
        mark_changed(panel.changed, field);
    }
    put_text(panel.screen, field.x + (field.w - zoomed(text_width(text), s.zoom)) / 2, field.y,
             text, s.text_colour, field, s.zoom);
}

// The automatic gain's text in the plot's corner, over the dots: drawn at
// every pass while the gain is on (a dot that came or went under it may
// have changed its pixels). A new text gets a clean field first, with the
// dots that lie in it drawn again.
static void show_gain(JfState &s, Panel &panel, int p, bool put_back)
{
    char text[16];
    snprintf(text, sizeof text, s.gain_db[p] ? "%+d dB" : "%d dB", s.gain_db[p]);
    SDL_Rect field = field_rect(s, p, JF_GAIN_X, JF_GAIN_Y, JF_GAIN_W, JF_GAIN_H);
    if (put_back && strcmp(text, s.gain_shown[p]) != 0) {
        SDL_Rect from = overlay_field(s, field, p);
        SDL_Rect to = field;
        SDL_UpperBlit(panel.work, &from, panel.screen, &to);
        const DotSet &shown = s.dot_sets[p][s.shown_side[p]];
        if (!SDL_MUSTLOCK(panel.screen) || SDL_LockSurface(panel.screen) >= 0) {
            // The dots whose cells lie in the field (in the area's pixels).
            int left = field.x - s.area[p].x, top = field.y - s.area[p].y;
            for (int d = 0; d < shown.count; d++) {
                int x = place_x(shown.place[d]) * s.cell, y = place_y(shown.place[d]) * s.cell;
                if (x >= left && x < left + field.w && y >= top && y < top + field.h)
                    dot_cell(s, panel.screen, s.area[p], shown.place[d], s.dot_colour);
            }
            if (SDL_MUSTLOCK(panel.screen))
                SDL_UnlockSurface(panel.screen);
        }
    }
    snprintf(s.gain_shown[p], sizeof s.gain_shown[p], "%s", text);
    put_text(panel.screen, field.x, field.y, text, s.text_colour, field, s.zoom);
    mark_changed(panel.changed, field);
}

static float gain_of_db(int db) { return powf(10.0f, (float)db / 20.0f); }

// After a pass's dots: the whole dB that would make them reach
// JF_AUTO_FILL, followed down at once and up a dB at a time. It is
// followed while the gain is off too, so that the key g finds it ready.
static void follow_reach(JfState &s, int p, float applied_gain)
{
    float reach_at_0_db = s.reach[p] / applied_gain;
    int wanted = JF_AUTO_MAX_DB;
    if (reach_at_0_db > 0.0f) {
        float db = std::floor(20.0f * log10f(JF_AUTO_FILL / reach_at_0_db));
        wanted = !(db < JF_AUTO_MAX_DB) ? JF_AUTO_MAX_DB : db < JF_AUTO_MIN_DB ? JF_AUTO_MIN_DB : (int)db;
    }
    if (wanted < s.gain_db[p]) {
        s.gain_db[p] = wanted;
        s.passes_since_rise[p] = 0;
    } else if (wanted > s.gain_db[p] && ++s.passes_since_rise[p] >= JF_AUTO_RISE_PASSES) {
        s.gain_db[p]++;
        s.passes_since_rise[p] = 0;
    }
}

void jf_read(JfState &s, KindContext &c, int p)
{
    // One copy of the pair's rings, oldest sample first, for the level, the
    // correlation and the plot alike.
    copy_captures(c.cells, 2 * p, 2, s.channels, s.scratch);
    float peak_a = peak_of(s.channels[0], CAPTURE_SIZE), peak_b = peak_of(s.channels[1], CAPTURE_SIZE);
    s.level[p] = peak_b > peak_a ? peak_b : peak_a;
    float old = s.correlation[p] * JF_OLD_CORRELATION;
    float r = rank_correlation(s.rank, s.channels[0], s.channels[1], CAPTURE_SIZE);
    s.correlation[p] = r * JF_NEW_CORRELATION + old;
    c.readings.level[p] = s.level[p];
    c.readings.correlation[p] = s.correlation[p];
}

void jf_read_pass(JfState &s, KindContext &c)
{
    for (int p = 0; p < c.settings.num_meters; p++)
        jf_read(s, c, p);
}

void jf_draw_pass(JfState &s, KindContext &c)
{
    Panel &panel = *c.panel;
    // The gain turned on or off: every plot afresh, its corner clean.
    if (panel.auto_gain != s.auto_gain_shown) {
        s.auto_gain_shown = panel.auto_gain;
        for (int p = 0; p < c.settings.num_meters; p++)
            s.shown_whole[p] = false;
    }
    for (int p = 0; p < c.settings.num_meters; p++) {
        // The overlay is blitted whole the first time, and at every pass
        // when a blit from it blends or skips a key.
        bool put_back = s.overlay_plain && s.shown_whole[p];
        if (!put_back) {
            SDL_Rect from = s.overlay_area;
            SDL_Rect to = s.area[p];
            s.shown_whole[p] = SDL_UpperBlit(panel.work, &from, panel.screen, &to) == 0;
            clear_dots(s.dot_sets[p][s.shown_side[p]]);
            s.shown_bar[p] = {0, 0, 0, 0};
            mark_changed(panel.changed, s.area[p]);
        }

        jf_read(s, c, p);
        float gain = panel.auto_gain ? gain_of_db(s.gain_db[p]) : 1.0f;
        plot_dots(s, panel, c.settings.ref_gain * gain, p, put_back);
        follow_reach(s, p, gain);
        show_bar(s, panel, p, s.correlation[p], put_back);
        show_number(s, panel, p, put_back);
        if (panel.auto_gain)
            show_gain(s, panel, p, put_back);
    }
}
