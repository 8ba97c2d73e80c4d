// SPDX-License-Identifier: GPL-2.0-or-later
// The still panel: finds and loads the artwork, opens the window at the size
// of the meter grid, tiles the background, places one face per meter and sets
// the caption. Window thread, before the first pass; the passes draw over
// the result afterwards.
#include "panel.h"

#include <SDL/SDL_image.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

const char *const data_dir = TELLVANE_DATA_DIR;
const char *const fallback_dir = "../graphics";

static std::string real_path(const std::string &path)
{
    char *resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string result = resolved;
    free(resolved);
    return result;
}

std::vector<std::string> image_dirs_for(const std::string &exe_path)
{
    std::vector<std::string> dirs;
    auto add = [&dirs](const std::string &dir) {
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end())
            dirs.push_back(dir);
    };
    size_t slash = exe_path.rfind('/');
    if (slash != std::string::npos) {
        std::string exe_dir = real_path(slash == 0 ? "/" : exe_path.substr(0, slash));
        if (exe_dir == real_path(TELLVANE_BUILD_TREE))
            add(TELLVANE_SOURCE_GRAPHICS);
        else
            add(std::filesystem::path(exe_dir + "/" + TELLVANE_RELATIVE_DATA_DIR)
                    .lexically_normal()
                    .string());
    }
    add(data_dir);
    add(fallback_dir);
    return dirs;
}

static std::vector<std::string> program_image_dirs()
{
    char exe[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe);
    return image_dirs_for(length > 0 ? std::string(exe, (size_t)length) : std::string());
}

static Uint32 big_endian_32(const unsigned char *bytes)
{
    return (Uint32)bytes[0] << 24 | (Uint32)bytes[1] << 16 | (Uint32)bytes[2] << 8 | bytes[3];
}

// Whether the file is a grayscale PNG with a transparent shade (colour type
// 0 and a tRNS chunk before the image data).
static bool gray_png_with_transparency(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (!file)
        return false;
    unsigned char header[33];
    bool gray = fread(header, 1, sizeof header, file) == sizeof header &&
                memcmp(header, "\x89PNG\r\n\x1a\n", 8) == 0 && memcmp(header + 12, "IHDR", 4) == 0 &&
                header[25] == 0;
    bool transparent = false;
    unsigned char chunk[8];
    while (gray && fread(chunk, 1, sizeof chunk, file) == sizeof chunk) {
        if (memcmp(chunk + 4, "tRNS", 4) == 0)
            transparent = true;
        if (transparent || memcmp(chunk + 4, "IDAT", 4) == 0 ||
            fseek(file, (long)big_endian_32(chunk) + 4, SEEK_CUR) != 0)
            break;
    }
    fclose(file);
    return transparent;
}

// SDL_image 1.2 expands a grayscale PNG with a transparent shade to a gray
// and an alpha byte per pixel, but labels the surface as 16-bit RGB, which
// blits as greens and yellows. Such a surface is rebuilt as 32-bit RGBA.
static SDL_Surface *mend_gray_transparency(SDL_Surface *image, const char *path)
{
    if (image->format->BitsPerPixel != 16 || !gray_png_with_transparency(path))
        return image;
    SDL_Surface *rgba = SDL_CreateRGBSurface(SDL_SWSURFACE, image->w, image->h, 32, 0x00ff0000,
                                             0x0000ff00, 0x000000ff, 0xff000000);
    if (!rgba) {
        fprintf(stderr, "Can't convert image '%s': %s\n", path, SDL_GetError());
        SDL_FreeSurface(image);
        return nullptr;
    }
    SDL_LockSurface(image);
    SDL_LockSurface(rgba);
    for (int y = 0; y < image->h; y++) {
        const Uint8 *from = (const Uint8 *)image->pixels + y * image->pitch;
        Uint32 *to = (Uint32 *)((Uint8 *)rgba->pixels + y * rgba->pitch);
        for (int x = 0; x < image->w; x++) {
            Uint32 gray = from[2 * x], alpha = from[2 * x + 1];
            to[x] = alpha << 24 | gray << 16 | gray << 8 | gray;
        }
    }
    SDL_UnlockSurface(rgba);
    SDL_UnlockSurface(image);
    SDL_FreeSurface(image);
    SDL_SetAlpha(rgba, SDL_SRCALPHA, SDL_ALPHA_OPAQUE);
    return rgba;
}

static bool face_size_fits(const SDL_Surface *image, const FaceLimit *limit, const char *path)
{
    if (!limit)
        return true;
    if (image->w < limit->min_w || image->h < limit->min_h || image->w > FACE_MAX_SIZE ||
        image->h > FACE_MAX_SIZE) {
        fprintf(stderr, "Image '%s' is %dx%d pixels: this face must be %dx%d to %dx%d\n", path,
                image->w, image->h, limit->min_w, limit->min_h, FACE_MAX_SIZE, FACE_MAX_SIZE);
        return false;
    }
    return true;
}

SDL_Surface *load_image_from(const std::vector<std::string> &dirs, const char *name,
                             const FaceLimit *limit)
{
    for (const std::string &dir : dirs) {
        std::string path = dir + "/" + name;
        // A file that is there but damaged is reported, not passed over for
        // a copy elsewhere that the user did not mean.
        if (access(path.c_str(), F_OK) != 0)
            continue;
        SDL_Surface *image = IMG_Load(path.c_str());
        if (!image) {
            fprintf(stderr, "Can't read image '%s': %s\n", path.c_str(), IMG_GetError());
            return nullptr;
        }
        image = mend_gray_transparency(image, path.c_str());
        if (image && !face_size_fits(image, limit, path.c_str())) {
            SDL_FreeSurface(image);
            return nullptr;
        }
        return image;
    }
    std::string places;
    for (size_t k = 0; k < dirs.size(); k++)
        places += (k == 0 ? "" : k + 1 == dirs.size() ? " and " : ", ") + dirs[k];
    fprintf(stderr, "Can't find image '%s'\n", name);
    fprintf(stderr, "Looked in %s\n", places.c_str());
    return nullptr;
}

SDL_Surface *load_image(const char *name, const FaceLimit *limit)
{
    return load_image_from(program_image_dirs(), name, limit);
}

SDL_Surface *load_image_32(const char *name, const FaceLimit *limit)
{
    SDL_Surface *image = load_image(name, limit);
    if (!image || image->format->BitsPerPixel == 32)
        return image;
    // Needles are written as 32-bit words, so a face of any other depth is
    // converted rather than written past its rows. The copy keeps what the
    // colour key hides transparent: the background shows there, as it would
    // through the original.
    SDL_Surface *converted = SDL_CreateRGBSurface(SDL_SWSURFACE, image->w, image->h, 32,
                                                  0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000);
    if (!converted) {
        fprintf(stderr, "Can't convert image '%s' to 32 bits per pixel: %s\n", name,
                SDL_GetError());
        SDL_FreeSurface(image);
        return nullptr;
    }
    SDL_SetAlpha(image, 0, SDL_ALPHA_OPAQUE);
    SDL_BlitSurface(image, nullptr, converted, nullptr);
    SDL_SetAlpha(converted, SDL_SRCALPHA, SDL_ALPHA_OPAQUE);
    SDL_FreeSurface(image);
    return converted;
}

// A face loaded at a zoom must be the zoom-1 face zoomed, or the grid and
// the kind's geometry would not meet it.
static bool zoomed_size_fits(const Panel &panel, SDL_Surface *image, const char *name, float zoom)
{
    if (zoom == 1.0f || !panel.face_w1)
        return true;
    int w = zoomed(panel.face_w1, zoom), h = zoomed(panel.face_h1, zoom);
    if (image->w == w && image->h == h)
        return true;
    fprintf(stderr, "Image '%s' is %dx%d pixels: at zoom %g this face must be %dx%d\n", name,
            image->w, image->h, (double)zoom, w, h);
    return false;
}

static void free_surface(SDL_Surface **surface)
{
    if (*surface)
        SDL_FreeSurface(*surface);
    *surface = nullptr;
}

bool load_faces(Panel &panel, const FaceFiles &files, float zoom)
{
    free_surface(&panel.face);
    free_surface(&panel.work);
    panel.zoom = zoom;
    // The limits are those of the geometry at zoom 1, drawn larger.
    FaceLimit limit = {zoomed(files.limit.min_w, zoom), zoomed(files.limit.min_h, zoom)};
    char face_name[TEXT_SIZE], work_name[TEXT_SIZE];
    zoomed_file_name(face_name, sizeof face_name, files.face, zoom);
    // Two independent copies of a needle face: the clean source and the
    // scratch surface the needles are drawn on.
    auto load = files.as_32_bits ? load_image_32 : load_image;
    panel.face = load(face_name, &limit);
    if (!panel.face || !zoomed_size_fits(panel, panel.face, face_name, zoom))
        return false;
    if (zoom == 1.0f) {
        panel.face_w1 = panel.face->w;
        panel.face_h1 = panel.face->h;
    }
    if (!files.work)
        return true;
    zoomed_file_name(work_name, sizeof work_name, files.work, zoom);
    panel.work = load(work_name, &limit);
    return panel.work != nullptr;
}

// The grid's columns at one zoom: as given, or as many faces as the screen
// is wide when not given; never more than there are meters, never fewer than 1.
static int grid_columns(int columns, int face_width, int screen_width, int meters)
{
    if (columns == COLUMNS_NOT_GIVEN)
        columns = screen_width > 0 ? screen_width / face_width : meters;
    if (columns > meters)
        columns = meters;
    if (columns < 1)
        columns = 1;
    return columns;
}

// A grid cell's height at `zoom`: a face of face_h at zoom 1, and its strip.
static int cell_height(int face_h, float zoom)
{
    return zoomed(face_h, zoom) + zoomed(LABEL_STRIP_H, zoom);
}

PanelLayout plan_panel(int face_w, int face_h, int meters, int columns, float zoom_asked,
                       float screen_zoom, int screen_w, int screen_h)
{
    PanelLayout layout = {ZOOM_STEPS[0], 1, 1, 0};
    // The zooms to try, largest first: the one asked for, else every step
    // up to the screen's.
    for (int k = ZOOM_STEP_COUNT - 1; k >= 0; k--) {
        float zoom = ZOOM_STEPS[k];
        if (zoom_asked ? zoom != zoom_asked : zoom > screen_zoom && k > 0)
            continue;
        int w = zoomed(face_w, zoom), h = cell_height(face_h, zoom);
        layout.zoom = zoom;
        layout.columns = grid_columns(columns, w, screen_w, meters);
        layout.rows = (meters - 1) / layout.columns + 1;
        bool wide = screen_w <= 0 || layout.columns * w <= screen_w;
        bool high = screen_h <= 0 || layout.rows * h <= screen_h;
        layout.rows_off = high ? 0 : layout.rows - screen_h / h;
        if (wide && high)
            break;
    }
    return layout;
}

void layout_size(const Panel &panel, const PanelLayout &layout, int *width, int *height)
{
    *width = zoomed(panel.face_w1, layout.zoom) * layout.columns;
    *height = cell_height(panel.face_h1, layout.zoom) * layout.rows;
}

bool compose_grid(Panel &panel, const PanelLayout &layout, int meters)
{
    SDL_Surface *face = panel.face;
    int columns = layout.columns;
    // Each cell: the face, and its label strip under it.
    const int strip_h = zoomed(LABEL_STRIP_H, panel.zoom);
    int cell_h = face->h + strip_h;
    int width = face->w * columns;
    int height = cell_h * layout.rows;
    panel.meters = meters;
    panel.columns = columns;
    panel.rows = layout.rows;
    panel.changed = ChangedRects();
    panel.changed.window = {0, 0, (Uint16)width, (Uint16)height};
    if (layout.rows_off > 0)
        fprintf(stderr, "WARNING: the screen is too low for the meters: %d of %d rows do not fit\n",
                layout.rows_off, layout.rows);

    // Resizable: a user's resize picks another zoom (the window's size
    // hints keep it to the steps).
    panel.screen = SDL_SetVideoMode(width, height, 32, SDL_SWSURFACE | SDL_RESIZABLE);
    if (!panel.screen) {
        fprintf(stderr, "Unable to set %dx%d video: %s\n", width, height, SDL_GetError());
        return false;
    }

    if (!panel.background)
        panel.background = load_image("brushed-steel.png");
    if (!panel.background)
        return false;
    for (int x = 0; x < width; x += panel.background->w)
        for (int y = 0; y < height; y += panel.background->h) {
            SDL_Rect tile = {(Sint16)x, (Sint16)y, 0, 0};
            SDL_UpperBlit(panel.background, nullptr, panel.screen, &tile);
        }

    for (int i = 0; i < meters; i++) {
        panel.face_rect[i] = {(Sint16)(face->w * (i % columns)), (Sint16)(cell_h * (i / columns)),
                              (Uint16)face->w, (Uint16)face->h};
        panel.label_rect[i] = {panel.face_rect[i].x, (Sint16)(panel.face_rect[i].y + face->h),
                               (Uint16)face->w, (Uint16)strip_h};
        SDL_UpperBlit(face, nullptr, panel.screen, &panel.face_rect[i]);
    }

    SDL_UpdateRects(panel.screen, 1, &panel.changed.window);
    return true;
}

float zoom_for_size(const Panel &panel, int width, int height)
{
    float zoom = ZOOM_STEPS[0];
    for (float step : ZOOM_STEPS)
        if (zoomed(panel.face_w1, step) * panel.columns <= width + panel.columns &&
            cell_height(panel.face_h1, step) * panel.rows <= height + panel.rows)
            zoom = step;
    return zoom;
}

bool compose_panel(Panel &panel, int columns, int meters)
{
    // The screen's size is known before the window is opened; 0 when the
    // video driver does not say.
    const SDL_VideoInfo *video = SDL_GetVideoInfo();
    int face_w1 = panel.face_w1 ? panel.face_w1 : panel.face->w;
    int face_h1 = panel.face_h1 ? panel.face_h1 : panel.face->h;
    // Only the width limits a grid here, as it always did.
    PanelLayout layout = plan_panel(face_w1, face_h1, meters, columns, panel.zoom, panel.zoom,
                                    video ? video->current_w : 0, 0);
    return compose_grid(panel, layout, meters);
}

void set_caption(const char *kind_word, const char *client_name)
{
    char title[TEXT_SIZE];
    format_text(title, sizeof title, "%s %s", kind_word, client_name);
    SDL_WM_SetCaption(title, client_name);
}
