// SPDX-License-Identifier: GPL-2.0-or-later
// The "jf" kind: a jellyfish phase display per port pair. Meter p plots the
// smoothed samples of ports 2p and 2p + 1 as XY dots turned by 45 degrees,
// so that equal channels stand vertical and opposite ones lie flat, and
// shows the pair's smoothed rank correlation (rank.h) as a bar below the
// plot. Every 25 ms a pass moves the dots and the bar of every meter,
// touching only the pixels that change. Pass thread only.
#include "jf_kind.h"

#include <cmath>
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
    }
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
    for (int p = 0; p < c.settings.num_meters; p++)
        s.area[p] = {(Sint16)(panel->face_rect[p].x + JF_AREA_X),
                     (Sint16)(panel->face_rect[p].y + JF_AREA_Y), JF_AREA_W, JF_AREA_H};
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

// The window pixel of a place in the area at `area`; the caller holds the lock.
static inline Uint32 &area_pixel(SDL_Surface *screen, const SDL_Rect &area, int place)
{
    int x = area.x + (place & ((1 << PLACE_ROW_BITS) - 1)), y = area.y + (place >> PLACE_ROW_BITS);
    return ((Uint32 *)((Uint8 *)screen->pixels + (long)y * screen->pitch))[x];
}

static inline void add_place(PixelBox &box, int place)
{
    box.add(place & ((1 << PLACE_ROW_BITS) - 1), place >> PLACE_ROW_BITS);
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
    Uint16 *gone_places = s.gone_places, *come_places = s.come_places;
    int dots = 0;
    float a = s.value[2 * p], b = s.value[2 * p + 1];
    for (int k = 0; k < CAPTURE_SIZE; k++) {
        bool finite = smooth_sample(&a, s.channels[0][k], gain);
        finite = smooth_sample(&b, s.channels[1][k], gain) && finite;
        if (!finite)
            continue;
        float x = b * JF_PLOT_GAIN * JF_ROTATION - a * JF_PLOT_GAIN * JF_ROTATION;
        float y = b * -JF_PLOT_GAIN * JF_ROTATION + a * -JF_PLOT_GAIN * JF_ROTATION;
        // The limits are tested before truncation, in floats: trunc(x) <= 99
        // is x < 100, trunc(x) >= -100 is x > -101. A value that is not a
        // number fails both.
        if (!(x > JF_DOT_X_MIN - 1.0f && x < JF_DOT_X_MAX + 1.0f))
            continue;
        if (!(y > JF_DOT_Y_MIN - 1.0f && y < JF_DOT_Y_MAX + 1.0f))
            continue;
        int place = (JF_CENTRE_X + (int)x) | (JF_CENTRE_Y + (int)y) << PLACE_ROW_BITS;
        // Most steps land where an earlier one did: each place once. Which
        // is new cannot be guessed, so no branch decides it.
        fresh.place[dots] = (Uint16)place;
        dots += !has_bit(fresh.bits, place);
        set_bit(fresh.bits, place);
    }
    fresh.count = dots;
    s.value[2 * p] = a;
    s.value[2 * p + 1] = b;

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
        int place = gone_places[d];
        int x = place & ((1 << PLACE_ROW_BITS) - 1), y = place >> PLACE_ROW_BITS;
        area_pixel(screen, area, place) = ((const Uint32 *)((const Uint8 *)work_image->pixels +
                                                 (long)(JF_AREA_Y + y) * work_image->pitch))[JF_AREA_X + x];
        box.add(x, y);
    }
    if (put_back && SDL_MUSTLOCK(work_image))
        SDL_UnlockSurface(work_image);
    for (int d = 0; d < come; d++) {
        area_pixel(screen, area, come_places[d]) = s.dot_colour;
        add_place(box, come_places[d]);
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
    double zero = s.area[p].x + JF_BAR_ZERO;
    double reach = JF_BAR_HALF * (double)cr;
    *bar = {0, (Sint16)(s.area[p].y + JF_BAR_ROW), 0, JF_BAR_H};
    if (cr > 0.0f) {
        bar->x = (Sint16)zero;
        bar->w = (Uint16)(int)reach;
        *colour = s.positive_colour;
        return bar->w != 0;
    }
    bar->x = (Sint16)(int)(zero + reach);
    bar->w = (Uint16)((int)-reach + 1);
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
            copy_block(panel.work, JF_AREA_X + old.x - s.area[p].x, JF_AREA_Y + JF_BAR_ROW,
                       panel.screen, old.x, old.y, old.w, old.h);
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
    for (int p = 0; p < c.settings.num_meters; p++) {
        // The overlay is blitted whole the first time, and at every pass
        // when a blit from it blends or skips a key.
        bool put_back = s.overlay_plain && s.shown_whole[p];
        if (!put_back) {
            SDL_Rect from = {JF_AREA_X, JF_AREA_Y, JF_AREA_W, JF_AREA_H};
            SDL_Rect to = s.area[p];
            s.shown_whole[p] = SDL_UpperBlit(panel.work, &from, panel.screen, &to) == 0;
            clear_dots(s.dot_sets[p][s.shown_side[p]]);
            s.shown_bar[p] = {0, 0, 0, 0};
            mark_changed(panel.changed, s.area[p]);
        }

        jf_read(s, c, p);
        plot_dots(s, panel, c.settings.ref_gain, p, put_back);
        show_bar(s, panel, p, s.correlation[p], put_back);
    }
}
