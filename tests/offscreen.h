// SPDX-License-Identifier: GPL-2.0-or-later
// Offscreen 32-bit surfaces for the drawing tests, in the window's layout
// (0x00RRGGBB), and a look at one of their pixels.
#pragma once

#include <SDL/SDL.h>

inline SDL_Surface *make_surface(int w, int h, Uint32 fill)
{
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0xff0000, 0xff00, 0xff, 0);
    SDL_FillRect(s, nullptr, fill);
    return s;
}

inline Uint32 pixel(SDL_Surface *s, int x, int y)
{
    return ((Uint32 *)((Uint8 *)s->pixels + y * s->pitch))[x];
}
