// The "vu" kind: a moving-needle VU meter per port, linear in the running
// RMS that process_rms leaves in port_level. The loader runs on the main
// thread while the panel is composed; vu_thread is the display thread's body
// and every 100 ms redraws the needles that moved.
#include "vu.h"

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
}

void vu_pass()
{
    // Every meter is drawn in the first meter's area of the scratch face,
    // where the needle geometry lies, and copied out to its own face.
    for (int i = 0; i < num_ports; i++) {
        float level = port_level[i].load(std::memory_order_relaxed);
        vu_value[i] = VU_OLD_WEIGHT * vu_value[i] + VU_NEW_WEIGHT * (level * ref_gain);
        show_needle(vu_needle, vu_angle(vu_value[i]), vu_area[i], needle_colour,
                    side_colour);
    }
}

int vu_thread(void *)
{
    vu_start();
    run_display(vu_pass, VU_DELAY_MS);
    return 0;
}
