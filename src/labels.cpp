// SPDX-License-Identifier: GPL-2.0-or-later
// The label strips and the hold marks; see labels.h.
#include "labels.h"

#include "raster.h"

// The looks of a strip: its plate, its text.
enum Look {
    // These values index look_colours, so its rows must stay in this order; LOOK_COUNT is only the
    // size of that table.
    LOOK_OK,
    LOOK_WAITING,
    LOOK_GONE,
    LOOK_HELD,
    LOOK_MUTED,
    LOOK_COUNT,
};

struct LookColours {
    Uint8 plate[3], text[3];
};

static const LookColours look_colours[LOOK_COUNT] = {
    {{22, 22, 24}, {222, 222, 212}},   // ok: light on a dark plate
    {{58, 46, 0}, {255, 196, 40}},     // waiting: amber
    {{86, 0, 0}, {255, 128, 110}},     // gone: red
    {{255, 186, 0}, {0, 0, 0}},        // held: black on amber
    {{208, 0, 0}, {255, 255, 255}},    // held, and the path muted: white on red
};
static const Uint8 hold_frame_rgb[3] = {255, 186, 0};
static const Uint8 muted_frame_rgb[3] = {208, 0, 0};

void reset_labels(LabelsShown &shown)
{
    for (int i = 0; i < MAX_METERS; i++) {
        shown.text[i].clear();
        // No look has the value -1, so the next show_labels draws each strip in use, even one
        // whose text is empty.
        shown.look[i] = -1;
        shown.framed[i] = false;
        // The kept copies are owned here. Each pointer must be null or a live surface on entry,
        // which the struct's initialiser ensures before the first call.
        if (shown.under_frame[i])
            SDL_FreeSurface(shown.under_frame[i]);
        shown.under_frame[i] = nullptr;
    }
}

std::string short_port_name(const std::string &full_name)
{
    size_t colon = full_name.find(':');
    // The split is at the first colon, so "a:b:c" gives "b:c". A name ending in that colon stays
    // whole, since cutting it would leave an empty strip.
    if (colon == std::string::npos || colon + 1 == full_name.size())
        return full_name;
    return full_name.substr(colon + 1);
}

std::string label_text(const MeterLabel &label, bool held, int width, int *look)
{
    // A held button outranks the port's state: a waiting or gone port also reads HOLD or MUTED
    // until the release.
    if (held) {
        *look = label.mutes ? LOOK_MUTED : LOOK_HELD;
        if (!label.mutes)
            return fit_label("HOLD", width);
        // Where both words do not fit, the one that matters more.
        return label_text_width("HOLD MUTED") <= width ? "HOLD MUTED" : fit_label("MUTED", width);
    }
    switch (label.state) {
    case LABEL_WAITING:
        *look = LOOK_WAITING;
        return fit_label(("WAIT " + label.name).c_str(), width);
    case LABEL_GONE:
        *look = LOOK_GONE;
        return fit_label(("GONE " + label.name).c_str(), width);
    default:
        *look = LOOK_OK;
        return fit_label(label.name.c_str(), width);
    }
}

static Uint32 map(SDL_Surface *screen, const Uint8 *rgb)
{
    return SDL_MapRGB(screen->format, rgb[0], rgb[1], rgb[2]);
}

static void draw_strip(Panel &panel, int i, const std::string &text, int look)
{
    SDL_Rect strip = panel.label_rect[i];
    const LookColours &colours = look_colours[look];
    SDL_FillRect(panel.screen, &strip, map(panel.screen, colours.plate));
    // SDL_FillRect may write the clipped area back into its argument, so the strip is read afresh
    // before the text is placed by it.
    strip = panel.label_rect[i];
    const float zoom = panel.zoom;
    // Centred by the zoomed width: in a strip 100 wide, a text 60 wide starts 20 in.
    int x = strip.x + (strip.w - zoomed(label_text_width(text.c_str()), zoom)) / 2;
    draw_label_text(panel.screen, x, strip.y + zoomed(LABEL_TEXT_Y, zoom), text.c_str(),
                    map(panel.screen, colours.text), zoom);
    mark_changed(panel.changed, panel.label_rect[i]);
}

// The four edges of face i, HOLD_FRAME_W wide at `zoom`: alike on every
// side.
static void frame_edges(const SDL_Rect &face, float zoom, SDL_Rect edges[4])
{
    // On a face 100 by 80 with w at 2, the bottom edge starts at row 78 and the right one at
    // column 98. The edges overlap in the corners, which does no harm, as both passes put the same
    // pixels there.
    const Uint16 w = (Uint16)zoomed(HOLD_FRAME_W, zoom);
    edges[0] = {face.x, face.y, face.w, w};
    edges[1] = {face.x, (Sint16)(face.y + face.h - w), face.w, w};
    edges[2] = {face.x, face.y, w, face.h};
    edges[3] = {(Sint16)(face.x + face.w - w), face.y, w, face.h};
}

static void draw_frame(LabelsShown &shown, Panel &panel, int i, bool on, bool mutes)
{
    const SDL_Rect &face = panel.face_rect[i];
    SDL_Rect edges[4];
    frame_edges(face, panel.zoom, edges);
    SDL_Surface *&under = shown.under_frame[i];
    // The copy has to be taken before the edges are filled, and only when none is kept; a second
    // one would hold the frame instead of the face.
    if (on && !under) {
        under = SDL_CreateRGBSurface(SDL_SWSURFACE, face.w, face.h, 32, panel.screen->format->Rmask,
                                     panel.screen->format->Gmask, panel.screen->format->Bmask, 0);
        SDL_Rect from = face;
        if (under)
            SDL_UpperBlit(panel.screen, &from, under, nullptr);
    }
    for (SDL_Rect &edge : edges) {
        // Fill and blit may clip the rectangle they are given, so they get a copy and `edge` stays
        // intact for mark_changed.
        SDL_Rect area = edge;
        if (on) {
            SDL_FillRect(panel.screen, &area,
                         map(panel.screen, mutes ? muted_frame_rgb : hold_frame_rgb));
        } else if (under) {
            // The copy has its origin at the face's corner, so window coordinates are shifted back
            // by the face's position.
            SDL_Rect from = {(Sint16)(edge.x - face.x), (Sint16)(edge.y - face.y), edge.w, edge.h};
            SDL_UpperBlit(under, &from, panel.screen, &area);
        }
        mark_changed(panel.changed, edge);
    }
    // Freed only after all four edges are back. The null pointer makes the next hold take a fresh
    // copy.
    if (!on && under) {
        SDL_FreeSurface(under);
        under = nullptr;
    }
}

void show_labels(LabelsShown &shown, Panel &panel, const MeterLabel *labels, int meters,
                 bool held)
{
    for (int i = 0; i < meters && i < panel.meters; i++) {
        int look = LOOK_OK;
        // Fitted at zoom 1, so that the same characters show at every zoom.
        int width = panel.face_w1 - 2 * LABEL_TEXT_INSET;
        std::string text = label_text(labels[i], held, width, &look);
        // The look is compared as well as the text, because a change of look alone still needs new
        // colours.
        if (look != shown.look[i] || text != shown.text[i]) {
            draw_strip(panel, i, text, look);
            shown.look[i] = look;
            shown.text[i] = text;
        }
        if (held != shown.framed[i]) {
            draw_frame(shown, panel, i, held, labels[i].mutes);
            shown.framed[i] = held;
        }
    }
}
