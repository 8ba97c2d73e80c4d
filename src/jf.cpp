// The "jf" kind: a jellyfish phase display per port pair. Meter p plots the
// smoothed samples of ports 2p and 2p + 1 as XY dots turned by 45 degrees,
// so that equal channels stand vertical and opposite ones lie flat, and
// shows the pair's smoothed rank correlation as a bar below the plot. The
// loader runs on the main thread while the panel is composed; jf_thread is
// the display thread's body and redraws every meter every 25 ms.
#include "jf.h"

#include "panel.h"
#include "raster.h"
#include "signal.h"

#include <cmath>
#include <cstdint>

float jf_value[MAX_METERS];
float jf_correlation[MAX_METERS / 2];
SDL_Rect jf_area[MAX_METERS];

static Uint32 dot_colour;
static Uint32 negative_colour;
static Uint32 positive_colour;

// One pass's copy of a meter's two capture rings, oldest sample first: the
// audio thread goes on writing them, and the plot and the correlation then
// see the same samples, in the order in which they came.
static float channels[2][CAPTURE_SIZE];

// Kendall's tau-b by its definition, over every pair (i, j) with j >= i.
// The self pairs count only where a difference is not a number. This is
// the reference that any faster version must match bit for bit.
float rank_correlation(const float *a, const float *b, unsigned n)
{
    int64_t s = 0;
    uint64_t na = 0, nb = 0;
    for (unsigned i = 0; i < n; i++) {
        for (unsigned j = i; j < n; j++) {
            float diff_a = a[i] - a[j];
            float diff_b = b[i] - b[j];
            float product = diff_a * diff_b;
            if (product != 0.0f) {
                na++;
                nb++;
                // A product that is not a number counts as discordant.
                s += product > 0.0f ? 1 : -1;
            } else {
                na += diff_a != 0.0f;
                nb += diff_b != 0.0f;
            }
        }
    }
    // Silence gives 0 / 1e-23: the constant only keeps the quotient defined.
    double root = std::sqrt((double)(na * nb));
    return (float)((double)s / (root + 1e-23));
}

void load_jf_graphics()
{
    face_image = load_image("jf-frame.png");
    work_image = load_image("jf-frame-overlay.png");
}

void jf_start()
{
    dot_colour = SDL_MapRGB(screen->format, 112, 255, 112);
    negative_colour = SDL_MapRGB(screen->format, 48, 48, 255);
    positive_colour = SDL_MapRGB(screen->format, 48, 255, 48);
    for (int i = 0; i < num_ports; i++)
        jf_value[i] = 0.0f;
    for (int p = 0; p < MAX_METERS / 2; p++)
        jf_correlation[p] = 0.0f;
    for (int p = 0; p < num_meters; p++)
        jf_area[p] = {(Sint16)(face_rect[p].x + JF_AREA_X), (Sint16)(face_rect[p].y + JF_AREA_Y),
                      JF_AREA_W, JF_AREA_H};
    // The overlay's blit is mapped now, so that no pass allocates.
    prepare_blit(work_image, screen);
}

// Moves a smoothed channel value on by one sample. A value that leaves the
// finite numbers (a sample or a gain that is not finite) starts again from
// the centre, instead of keeping every later dot of the meter off the plot;
// the result is false then, and the dot of that step is skipped.
static inline bool smooth_sample(float *value, float sample)
{
    float next = *value * JF_OLD_SAMPLE + (sample * ref_gain) * JF_NEW_SAMPLE;
    bool finite = std::isfinite(next);
    *value = finite ? next : 0.0f;
    return finite;
}

// The XY plot of meter p: every sample of the rings moves the two smoothed
// values on, and the dot of each step is put where it falls on the plot.
// A dot beyond the plot's limits is skipped, not moved to its edge. Without
// the lock of a surface that needs one, the smoothing still runs.
static void plot_dots(int p)
{
    bool draw = !SDL_MUSTLOCK(screen) || SDL_LockSurface(screen) >= 0;
    int centre_x = jf_area[p].x + JF_CENTRE_X, centre_y = jf_area[p].y + JF_CENTRE_Y;
    float a = jf_value[2 * p], b = jf_value[2 * p + 1];
    for (int k = 0; k < CAPTURE_SIZE; k++) {
        bool finite = smooth_sample(&a, channels[0][k]);
        finite = smooth_sample(&b, channels[1][k]) && finite;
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
        if (draw)
            put_pixel(screen, centre_x + (int)x, centre_y + (int)y, dot_colour);
    }
    jf_value[2 * p] = a;
    jf_value[2 * p + 1] = b;
    if (draw && SDL_MUSTLOCK(screen))
        SDL_UnlockSurface(screen);
}

// The bar of a correlation cr, zero at the area's column 100: to the right
// for a positive value, else to the left with the zero column's mark.
static void draw_bar(int p, float cr)
{
    // The correlation cannot leave [-1, 1]; the guard keeps the conversions
    // below defined whatever it holds.
    if (!(cr >= -1.0f && cr <= 1.0f))
        return;
    // Doubles hold 92 x cr and its sum with a column exactly, so the
    // truncations act on the exact values.
    double zero = jf_area[p].x + JF_BAR_ZERO;
    double reach = JF_BAR_HALF * (double)cr;
    SDL_Rect bar = {0, (Sint16)(jf_area[p].y + JF_BAR_ROW), 0, JF_BAR_H};
    Uint32 colour;
    if (cr > 0.0f) {
        bar.x = (Sint16)zero;
        bar.w = (Uint16)(int)reach;
        colour = positive_colour;
        if (bar.w == 0)
            return;
    } else {
        bar.x = (Sint16)(int)(zero + reach);
        bar.w = (Uint16)((int)-reach + 1);
        colour = negative_colour;
    }
    SDL_FillRect(screen, &bar, colour);
}

void jf_pass()
{
    for (int p = 0; p < num_meters; p++) {
        SDL_Rect from = {JF_AREA_X, JF_AREA_Y, JF_AREA_W, JF_AREA_H};
        SDL_Rect to = jf_area[p];
        SDL_UpperBlit(work_image, &from, screen, &to);

        copy_captures(2 * p, 2, channels);
        plot_dots(p);

        float old = jf_correlation[p] * JF_OLD_CORRELATION;
        float r = rank_correlation(channels[0], channels[1], CAPTURE_SIZE);
        jf_correlation[p] = r * JF_NEW_CORRELATION + old;
        draw_bar(p, jf_correlation[p]);
    }
}

int jf_thread(void *)
{
    jf_start();
    run_display(jf_pass, JF_DELAY_MS);
    return 0;
}
