// SPDX-License-Identifier: GPL-2.0-or-later
// The vu and ppm passes; see needles.h. Every meter is drawn in the first
// meter's area of the scratch face, where the needle geometry lies, and
// copied out to its own face. Pass thread only.
#include "needles.h"

#include <cmath>

void needle_start(NeedleState &state, const NeedleDescription &d, KindContext &c)
{
    for (int i = 0; i < MAX_METERS; i++)
        state.value[i] = 0.0f;
    c.readings.level_gain = c.settings.ref_gain * d.reference;
    reset_indicators(state.indicators);
    Panel *panel = c.panel;
    if (!panel)
        return;
    state.geometry = zoomed_needle(d.geometry, panel->zoom);
    // The faces first: the colours are mapped in the format they end in.
    prepare_needle_faces(state.faces, &panel->face, &panel->work, panel->screen);
    state.needle_colour =
        SDL_MapRGB(panel->face->format, d.needle_rgb[0], d.needle_rgb[1], d.needle_rgb[2]);
    state.side_colour = SDL_MapRGB(panel->face->format, d.side_rgb[0], d.side_rgb[1], d.side_rgb[2]);
    const SDL_Rect &area = state.geometry.area;
    for (int i = 0; i < MAX_METERS; i++)
        state.area[i] = {(Sint16)(panel->face_rect[i].x + area.x),
                         (Sint16)(panel->face_rect[i].y + area.y), area.w, area.h};
}

void needle_read(NeedleState &state, const NeedleDescription &d, KindContext &c, int i)
{
    const float gain = c.settings.ref_gain * d.reference * d.to_sine_level;
    float next;
    if (c.settings.ballistics == BALLISTICS_IEC) {
        float reading = d.takes ? take_reading(c.cells, i)
                                : c.cells.port_reading[i].load(std::memory_order_relaxed);
        next = reading * gain;
    } else {
        float level = d.takes ? take_level(c.cells, i)
                              : c.cells.port_level[i].load(std::memory_order_relaxed);
        next = d.old_weight * state.value[i] + d.new_weight * (level * gain);
    }
    // A value that is not finite would hold the needle for good: restart from rest.
    state.value[i] = std::isfinite(next) ? next : 0.0f;
    c.readings.level[i] = state.value[i];
}

void needle_read_pass(NeedleState &state, const NeedleDescription &d, KindContext &c)
{
    for (int i = 0; i < c.settings.num_ports; i++)
        needle_read(state, d, c, i);
}

void needle_draw_pass(NeedleState &state, const NeedleDescription &d, KindContext &c)
{
    Panel &panel = *c.panel;
    for (int i = 0; i < c.settings.num_ports; i++) {
        needle_read(state, d, c, i);
        show_needle(state.faces, state.geometry, i, d.angle(state.value[i]), state.area[i],
                    state.needle_colour, state.side_colour, panel.changed);
        bool lit = c.cells.over_lamp[i].load(std::memory_order_relaxed) != 0;
        show_over_lamp(state.indicators, panel, i, lit, d.lamp_x, d.lamp_y);
    }
}
