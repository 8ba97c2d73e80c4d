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

bool load_faces(Panel &panel, const FaceFiles &files)
{
    // Two independent copies of a needle face: the clean source and the
    // scratch surface the needles are drawn on.
    auto load = files.as_32_bits ? load_image_32 : load_image;
    panel.face = load(files.face, &files.limit);
    if (!panel.face)
        return false;
    if (files.work)
        panel.work = load(files.work, &files.limit);
    return !files.work || panel.work;
}

// The grid's columns: as given, or as many faces as the screen is wide when
// not given; never more than there are meters, never fewer than 1.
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

bool compose_panel(Panel &panel, int columns, int meters)
{
    // The screen's size is known before the window is opened; 0 when the
    // video driver does not say.
    const SDL_VideoInfo *video = SDL_GetVideoInfo();
    SDL_Surface *face = panel.face;
    columns = grid_columns(columns, face->w, video ? video->current_w : 0, meters);
    int rows = (meters - 1) / columns + 1;
    int width = face->w * columns;
    int height = face->h * rows;
    panel.meters = meters;
    panel.changed = ChangedRects();
    panel.changed.window = {0, 0, (Uint16)width, (Uint16)height};

    panel.screen = SDL_SetVideoMode(width, height, 32, SDL_SWSURFACE);
    if (!panel.screen) {
        fprintf(stderr, "Unable to set %dx%d video: %s\n", width, height, SDL_GetError());
        return false;
    }

    panel.background = load_image("brushed-steel.png");
    if (!panel.background)
        return false;
    for (int x = 0; x < width; x += panel.background->w)
        for (int y = 0; y < height; y += panel.background->h) {
            SDL_Rect tile = {(Sint16)x, (Sint16)y, 0, 0};
            SDL_UpperBlit(panel.background, nullptr, panel.screen, &tile);
        }

    for (int i = 0; i < meters; i++) {
        panel.face_rect[i] = {(Sint16)(face->w * (i % columns)), (Sint16)(face->h * (i / columns)),
                              (Uint16)face->w, (Uint16)face->h};
        SDL_UpperBlit(face, nullptr, panel.screen, &panel.face_rect[i]);
    }

    SDL_UpdateRects(panel.screen, 1, &panel.changed.window);
    return true;
}

void set_caption(const char *kind_word, const char *client_name)
{
    char title[TEXT_SIZE];
    format_text(title, sizeof title, "%s %s", kind_word, client_name);
    SDL_WM_SetCaption(title, client_name);
}
