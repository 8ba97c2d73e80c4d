// The "sco" kind: an oscilloscope trace per port, 233 captured samples from
// the first rising zero crossing in the port's capture ring, one sample per
// column. The loader runs on the main thread while the panel is composed;
// scope_thread is the display thread's body and redraws every trace every
// 50 ms.
#include "scope.h"

#include "panel.h"
#include "raster.h"
#include "signal.h"

SDL_Rect scope_area[MAX_METERS];

static Uint32 trace_colour;

// One pass's copy of a port's capture ring, oldest sample first: the trace
// then joins only samples that follow each other in time.
static float samples[CAPTURE_SIZE];

void load_scope_graphics()
{
    face_image = load_image("scope-frame.png");
    work_image = load_image("scope-frame-overlay.png");
}

void scope_start()
{
    trace_colour = SDL_MapRGB(screen->format, 112, 255, 112);
    for (int i = 0; i < num_meters; i++)
        scope_area[i] = {(Sint16)(face_rect[i].x + SCOPE_AREA_X),
                         (Sint16)(face_rect[i].y + SCOPE_AREA_Y), SCOPE_AREA_W, SCOPE_AREA_H};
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

static void draw_trace(int i, const float *ring, int start)
{
    int left = scope_area[i].x, top = scope_area[i].y;
    int previous_row = 0;
    bool have_previous = false;  // column 0, and a column after a gap, draw no segment
    for (int k = 0; k < SCOPE_COLUMNS; k++) {
        float v = ring[start + k] * ref_gain;
        // The edges are tested before truncation, in floats: trunc(r) > 235
        // is r >= 236, and trunc(r) <= 0 is r < 1.
        float r = (1.0f - v) * SCOPE_ZERO_ROW;
        int row;
        bool segment;
        if (r >= SCOPE_BOTTOM_ROW + 1.0f) {
            row = SCOPE_BOTTOM_ROW;
            segment = false;
        } else if (r < SCOPE_TOP_ROW) {
            row = SCOPE_TOP_ROW;
            segment = false;
        } else if (r == r) {
            row = (int)r;
            segment = have_previous;
        } else {
            // Not a number: a gap, neither joined to the column before it
            // nor to the column after it.
            have_previous = false;
            continue;
        }
        if (segment)
            draw_line(screen, left + k, top + row, left + k - 1, top + previous_row, trace_colour);
        previous_row = row;
        have_previous = true;
    }
}

void scope_pass()
{
    for (int i = 0; i < num_meters; i++) {
        SDL_Rect from = {SCOPE_AREA_X, SCOPE_AREA_Y, SCOPE_AREA_W, SCOPE_AREA_H};
        SDL_Rect to = scope_area[i];
        SDL_UpperBlit(work_image, &from, screen, &to);
        copy_captures(i, 1, &samples);
        draw_trace(i, samples, trigger_index(samples));
    }
}

int scope_thread(void *)
{
    scope_start();
    run_display(scope_pass, SCOPE_DELAY_MS);
    return 0;
}
