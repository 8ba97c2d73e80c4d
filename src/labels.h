// SPDX-License-Identifier: GPL-2.0-or-later
// The label strip under each face, and the marks of a held button: which
// port a meter shows and in what state it is, drawn straight onto the
// window by the window thread after each pass, and only where it changed.
// The geometry and colours are named here, in one place.
#pragma once

#include "panel.h"
#include "raster.h"

#include <string>

// The text's inset from the strip's left and right edges, and its top, in
// face pixels of zoom 1 (the strip, its text and the frame are drawn at the
// panel's zoom).
constexpr int LABEL_TEXT_INSET = 3;
constexpr int LABEL_TEXT_Y = (LABEL_STRIP_H - LABEL_GLYPH_H) / 2;
// The frame drawn around every face while a button is held.
constexpr int HOLD_FRAME_W = 2;

enum LabelState {
    LABEL_OK,       // the port is there and metered
    LABEL_WAITING,  // not there yet
    LABEL_GONE,     // it went away
};

// What one meter's strip says.
struct MeterLabel {
    std::string name;      // what the strip names: the port's short name, or the pattern waited on
    LabelState state = LABEL_OK;
    bool mutes = false;    // a spliced input: a held button silences its path
};

// What each strip and frame shows now, as far as this module drew them.
struct LabelsShown {
    std::string text[MAX_METERS];
    int look[MAX_METERS];
    bool framed[MAX_METERS];
    // What a frame covers, kept while it is drawn: the face's edges blend
    // into the background, so they are put back as they were, not redrawn.
    SDL_Surface *under_frame[MAX_METERS] = {};
};

// Once the panel is composed (again): nothing is drawn yet, nothing kept.
void reset_labels(LabelsShown &shown);

// The part of a full port name after its client's: "system:playback_1"
// gives "playback_1"; a name without a client part stays whole.
std::string short_port_name(const std::string &full_name);

// The strip's text and look for a meter; `held` while a button is held.
std::string label_text(const MeterLabel &label, bool held, int width, int *look);

// Draws every strip, and the hold frames, where they changed; marks what
// it drew changed.
void show_labels(LabelsShown &shown, Panel &panel, const MeterLabel *labels, int meters,
                 bool held);
