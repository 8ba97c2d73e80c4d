// SPDX-License-Identifier: GPL-2.0-or-later
// The window panel: artwork loading, the tiled background with one face per
// meter, the caption. One Panel value, made on the window thread before the
// first pass and drawn over by the passes afterwards; it includes no kind:
// each kind names its faces and their limits.
#pragma once

#include "common.h"
#include "raster.h"
#include "zoom.h"

#include <SDL/SDL.h>

#include <string>
#include <vector>

// The largest face, in either direction, that a panel is composed of.
constexpr int FACE_MAX_SIZE = 2048;

// The label strip under each face: the meter's port and its state. Its
// height at zoom 1; at a zoom it is zoomed(LABEL_STRIP_H, zoom), like the
// faces above it.
constexpr int LABEL_STRIP_H = 11;

// The smallest face (or overlay) that a kind's geometry can be laid over.
struct FaceLimit {
    int min_w, min_h;
};

// A kind's artwork: its face, the second surface its passes use (the
// scratch copy of a needle face, an overlay; null for none), and whether
// both must be 32-bit words for needles to be written into.
struct FaceFiles {
    const char *face;
    const char *work;
    bool as_32_bits;
    FaceLimit limit;
};

struct Panel {
    // The zoom the faces are drawn at (zoom.h): every face coordinate that
    // a kind or a lamp draws at goes through zoomed(..., zoom).
    float zoom = 1.0f;
    int face_w1 = 0, face_h1 = 0;       // the face's size at zoom 1, that grids are planned by
    int columns = 0, rows = 0;          // the grid's
    SDL_Surface *screen = nullptr;      // the window's surface
    SDL_Surface *face = nullptr;        // the clean face
    SDL_Surface *work = nullptr;        // the scratch face or the overlay
    SDL_Surface *background = nullptr;
    SDL_Rect face_rect[MAX_METERS] = {};
    SDL_Rect label_rect[MAX_METERS] = {};  // the strip under each face
    int meters = 0;
    ChangedRects changed;               // its window is the whole window
    bool auto_gain = false;             // key g: a plot scales itself to fill its area
};

// The compiled-in artwork directory, and the one relative to the working
// directory that is searched last.
extern const char *const data_dir;
extern const char *const fallback_dir;

// Where the program at exe_path (as /proc/self/exe names it; empty when
// unknown) looks for artwork, in this order: the source tree's graphics/ for
// a binary in its build tree, else the data directory beside the executable
// (<exe dir>/../share/tellvane in the usual layout); then data_dir; last
// fallback_dir. No place is listed twice.
std::vector<std::string> image_dirs_for(const std::string &exe_path);

// Loads an artwork file from the first of `dirs` that has it, as a surface
// that blits correctly whatever the file's colour type. Null, after a
// message naming the file, when no place has it, when it is there but
// cannot be read, or when `limit` is given and the image is smaller than it
// or larger than FACE_MAX_SIZE.
SDL_Surface *load_image_from(const std::vector<std::string> &dirs, const char *name,
                             const FaceLimit *limit = nullptr);

// load_image_from the places of this program's own executable.
SDL_Surface *load_image(const char *name, const FaceLimit *limit = nullptr);

// As load_image, for the faces that needles are written into as 32-bit words:
// any other depth is converted to 32 bits per pixel, transparency kept.
SDL_Surface *load_image_32(const char *name, const FaceLimit *limit = nullptr);

// Loads a kind's faces drawn at `zoom` (zoomed_file_name) into the panel,
// in place of any it held, and sets the panel's zoom. At zoom 1 the faces'
// size becomes the one grids are planned by; at another a face must be
// that size zoomed. False after a message.
bool load_faces(Panel &panel, const FaceFiles &files, float zoom = 1.0f);

// A grid of faces: its zoom, its columns and rows, and how many of its rows
// the screen cannot hold.
struct PanelLayout {
    float zoom;
    int columns, rows, rows_off;
};

// The grid for `meters` faces of face_w x face_h (at zoom 1) on a screen of
// screen_w x screen_h (0: unknown, no limit). The zoom is `zoom_asked`
// where given (non-zero), else the largest step up to `screen_zoom` at
// which the whole grid fits the screen; the columns are `columns`, or when
// COLUMNS_NOT_GIVEN as many faces as the screen is wide at that zoom
// (never more than there are meters, never fewer than 1). When not even
// zoom 1 holds the grid, it is zoom 1's (or the zoom asked for), with the
// rows that do not fit counted.
PanelLayout plan_panel(int face_w, int face_h, int meters, int columns, float zoom_asked,
                       float screen_zoom, int screen_w, int screen_h);

// The window's size for a layout of the panel's faces.
void layout_size(const Panel &panel, const PanelLayout &layout, int *width, int *height);

// Opens the window (or sets its size anew) for `layout`, with the panel's
// faces loaded at its zoom, and draws the background and one face per
// meter, each with its label strip (LABEL_STRIP_H, zoomed) below it.
// A layout with rows off the screen is said in a warning. False
// after a message.
bool compose_grid(Panel &panel, const PanelLayout &layout, int meters);

// The zoom for a window that the user resized to width x height: the
// largest step whose grid of the panel's columns and rows fits it, where
// a pixel short per face still fits (the size hints' steps are whole
// pixels); the smallest step for less.
float zoom_for_size(const Panel &panel, int width, int height);

// compose_grid for the faces loaded, at the panel's zoom, with `columns`
// or as many as fit the screen's width when COLUMNS_NOT_GIVEN.
bool compose_panel(Panel &panel, int columns, int meters);
void set_caption(const char *kind_word, const char *client_name);
