// SPDX-License-Identifier: GPL-2.0-or-later
// The "ppm" kind (the default): a needle peak programme meter per port on a
// logarithmic scale, fed by the peaks that process_peak raises in
// port_level (or, with --ballistics iec, by the reading that process_ppm_iec
// integrates), with an over lamp. The loader runs on the main thread while
// the panel is composed; ppm_thread is the display thread's body and every
// 100 ms redraws the needles that moved.
#include "ppm.h"

#include "lamp.h"
#include "panel.h"
#include "raster.h"
#include "signal.h"

float ppm_value[MAX_METERS];
SDL_Rect ppm_area[MAX_METERS];

static const NeedleGeometry ppm_needle = {
    {PPM_AREA_X, PPM_AREA_Y, PPM_AREA_W, PPM_AREA_H},
    PPM_PIVOT_X, PPM_PIVOT_Y, PPM_INNER_RADIUS, PPM_OUTER_RADIUS};

static Uint32 needle_colour;
static Uint32 side_colour;

void load_ppm_graphics()
{
    // Two independent copies: the clean source and the scratch surface the
    // needles are drawn on.
    face_image = load_image_32("ppm-frame-small.png");
    work_image = load_image_32("ppm-frame-small.png");
}

void ppm_start()
{
    // The faces first: the colours are mapped in the format they end in.
    prepare_needle_faces();
    needle_colour = SDL_MapRGB(face_image->format, 208, 208, 208);
    side_colour = SDL_MapRGB(face_image->format, 120, 120, 120);
    for (int i = 0; i < MAX_METERS; i++) {
        ppm_value[i] = 0.0f;
        ppm_area[i] = {(Sint16)(face_rect[i].x + PPM_AREA_X), (Sint16)(face_rect[i].y + PPM_AREA_Y),
                       PPM_AREA_W, PPM_AREA_H};
    }
    indicators_start();
}

void ppm_read(int i)
{
    float next;
    if (ballistics == BALLISTICS_IEC) {
        next = ref_gain * take_reading(i);
    } else {
        float level = take_level(i);
        next = PPM_OLD_WEIGHT * ppm_value[i] + PPM_NEW_WEIGHT * (ref_gain * level);
    }
    // A value that is not finite would hold the needle for good: restart from rest.
    ppm_value[i] = std::isfinite(next) ? next : 0.0f;
}

void ppm_read_pass()
{
    for (int i = 0; i < num_ports; i++)
        ppm_read(i);
}

void ppm_pass()
{
    // Every meter is drawn in the first meter's area of the scratch face,
    // where the needle geometry lies, and copied out to its own face.
    for (int i = 0; i < num_ports; i++) {
        ppm_read(i);
        show_needle(ppm_needle, ppm_angle(ppm_value[i]), ppm_area[i], needle_colour,
                    side_colour);
        show_over_lamp(i, PPM_LAMP_X, PPM_LAMP_Y);
    }
}

int ppm_thread(void *)
{
    ppm_start();
    run_display(ppm_pass, PPM_DELAY_MS);
    return 0;
}
