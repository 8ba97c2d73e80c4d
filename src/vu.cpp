// SPDX-License-Identifier: GPL-2.0-or-later
// The "vu" kind: a moving-needle VU meter per port, linear in the running
// RMS that process_rms leaves in port_level (or, with --ballistics iec, in
// the reading that process_vu_iec integrates), with an over lamp. The
// loader runs on the main thread while the panel is composed; vu_thread is
// the display thread's body and every 100 ms redraws the needles that moved.
#include "vu.h"

#include "lamp.h"
#include "panel.h"
#include "raster.h"
#include "signal.h"

float vu_value[MAX_METERS];
SDL_Rect vu_area[MAX_METERS];

static const NeedleGeometry vu_needle = {
    {VU_AREA_X, VU_AREA_Y, VU_AREA_W, VU_AREA_H},
    VU_PIVOT_X, VU_PIVOT_Y, VU_INNER_RADIUS, VU_OUTER_RADIUS};

static Uint32 needle_colour;
static Uint32 side_colour;

void load_vu_graphics()
{
    // Two independent copies: the clean source and the scratch surface the
    // needles are drawn on.
    face_image = load_image_32("vu-frame-small.png");
    work_image = load_image_32("vu-frame-small.png");
}

void vu_start()
{
    // The faces first: the colours are mapped in the format they end in.
    prepare_needle_faces();
    needle_colour = SDL_MapRGB(face_image->format, 112, 112, 112);
    side_colour = SDL_MapRGB(face_image->format, 192, 192, 96);
    for (int i = 0; i < MAX_METERS; i++) {
        vu_value[i] = 0.0f;
        vu_area[i] = {(Sint16)(face_rect[i].x + VU_AREA_X), (Sint16)(face_rect[i].y + VU_AREA_Y),
                      VU_AREA_W, VU_AREA_H};
    }
    indicators_start();
}

void vu_read(int i)
{
    float next;
    if (ballistics == BALLISTICS_IEC) {
        next = port_reading[i].load(std::memory_order_relaxed) * ref_gain;
    } else {
        float level = port_level[i].load(std::memory_order_relaxed);
        next = VU_OLD_WEIGHT * vu_value[i] + VU_NEW_WEIGHT * (level * ref_gain);
    }
    // A value that is not finite would hold the needle for good: restart from rest.
    vu_value[i] = std::isfinite(next) ? next : 0.0f;
}

void vu_read_pass()
{
    for (int i = 0; i < num_ports; i++)
        vu_read(i);
}

void vu_pass()
{
    // Every meter is drawn in the first meter's area of the scratch face,
    // where the needle geometry lies, and copied out to its own face.
    for (int i = 0; i < num_ports; i++) {
        vu_read(i);
        show_needle(vu_needle, vu_angle(vu_value[i]), vu_area[i], needle_colour,
                    side_colour);
        show_over_lamp(i, VU_LAMP_X, VU_LAMP_Y);
    }
}

int vu_thread(void *)
{
    vu_start();
    run_display(vu_pass, VU_DELAY_MS);
    return 0;
}
