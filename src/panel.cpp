// The still panel: finds and loads the artwork, opens the window at the size
// of the meter grid, tiles the background, places one face per meter and sets
// the caption. Main thread, during start-up only; the display thread draws
// over the result afterwards.
#include "panel.h"

#include <SDL/SDL_image.h>

#include <cstdio>
#include <cstdlib>

SDL_Surface *screen;
SDL_Surface *face_image;
SDL_Surface *work_image;
SDL_Surface *background_image;
SDL_Rect face_rect[MAX_METERS];
SDL_Rect window_rect;

const char *const data_dir = TELLVANE_DATA_DIR;
const char *const fallback_dir = "../graphics";

static SDL_Surface *load_from(const char *dir, const char *name)
{
    char path[TEXT_SIZE];
    format_text(path, "%s/%s", dir, name);
    return IMG_Load(path);
}

SDL_Surface *load_image(const char *name)
{
    SDL_Surface *image = load_from(data_dir, name);
    if (!image)
        image = load_from(fallback_dir, name);
    if (!image) {
        fprintf(stderr, "Can't find image '%s'\n", name);
        fprintf(stderr, "Looked in %s and %s\n", data_dir, fallback_dir);
        exit(1);
    }
    return image;
}

SDL_Surface *load_image_32(const char *name)
{
    SDL_Surface *image = load_image(name);
    if (image->format->BitsPerPixel == 32)
        return image;
    // Needles are written as 32-bit words, so a face of any other depth is
    // converted rather than written past its rows.
    SDL_Surface *model = SDL_CreateRGBSurface(SDL_SWSURFACE, 1, 1, 32, 0x00ff0000, 0x0000ff00,
                                              0x000000ff, 0);
    SDL_Surface *converted = model ? SDL_ConvertSurface(image, model->format, SDL_SWSURFACE) : nullptr;
    if (model)
        SDL_FreeSurface(model);
    if (!converted) {
        fprintf(stderr, "Can't convert image '%s' to 32 bits per pixel: %s\n", name,
                SDL_GetError());
        exit(1);
    }
    SDL_FreeSurface(image);
    return converted;
}

void compose_panel(int columns)
{
    if (columns > num_meters)
        columns = num_meters;
    if (columns < 1)
        columns = 1;
    int rows = (num_meters - 1) / columns + 1;
    int width = face_image->w * columns;
    int height = face_image->h * rows;
    window_rect = {0, 0, (Uint16)width, (Uint16)height};

    screen = SDL_SetVideoMode(width, height, 32, SDL_SWSURFACE);
    if (!screen) {
        fprintf(stderr, "Unable to set %dx%d video: %s\n", width, height, SDL_GetError());
        exit(1);
    }

    background_image = load_image("brushed-steel.png");
    for (int x = 0; x < width; x += background_image->w)
        for (int y = 0; y < height; y += background_image->h) {
            SDL_Rect tile = {(Sint16)x, (Sint16)y, 0, 0};
            SDL_UpperBlit(background_image, nullptr, screen, &tile);
        }

    for (int i = 0; i < num_meters; i++) {
        face_rect[i] = {(Sint16)(face_image->w * (i % columns)), (Sint16)(face_image->h * (i / columns)),
                        (Uint16)face_image->w, (Uint16)face_image->h};
        SDL_UpperBlit(face_image, nullptr, screen, &face_rect[i]);
    }

    SDL_UpdateRects(screen, 1, &window_rect);
}

void set_caption()
{
    char title[TEXT_SIZE];
    format_text(title, "%s %s", kind_name, client_name);
    SDL_WM_SetCaption(title, client_name);
}
