// SPDX-License-Identifier: GPL-2.0-or-later
// The over lamps and the dpm's peak number; see lamp.h.
// The lit lamp is shaded here, pixel by pixel over the face's own dark lamp,
// so that its rim blends into the artwork's bezel; the dark lamp and the
// empty number field come back as copies of the face.
#include "lamp.h"

#include "raster.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Holds every character that peak_text can write: the digits, the signs, the point and the letters
// of "inf". A new character in its output needs a row here.
static const Glyph glyphs[] = {
    {'0', 5, {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
    {'1', 5, {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', 5, {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
    {'3', 5, {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', 5, {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
    {'5', 5, {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', 5, {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},
    {'7', 5, {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', 5, {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},
    {'9', 5, {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {'+', 5, {0x00, 0x04, 0x04, 0x1f, 0x04, 0x04, 0x00}},
    {'-', 4, {0x00, 0x00, 0x00, 0x1e, 0x00, 0x00, 0x00}},
    {'.', 1, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}},
    {'i', 1, {0x10, 0x00, 0x10, 0x10, 0x10, 0x10, 0x10}},
    {'n', 4, {0x00, 0x00, 0x1c, 0x12, 0x12, 0x12, 0x12}},
    {'f', 4, {0x06, 0x08, 0x1c, 0x08, 0x08, 0x08, 0x08}},
    {'d', 4, {0x02, 0x02, 0x0e, 0x12, 0x12, 0x12, 0x0e}},
    {'B', 4, {0x1c, 0x12, 0x12, 0x1c, 0x12, 0x12, 0x1c}},
    {' ', 2, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

// Gives null for a character without a row, so the result must be tested before use.
const Glyph *find_glyph(char c)
{
    for (const Glyph &g : glyphs)
        if (g.c == c)
            return &g;
    return nullptr;
}

// Runs the same layout as real drawing with a plot function that does nothing, so measure and
// drawing cannot drift apart. The width is at zoom 1; callers scale it.
int text_width(const char *text)
{
    return draw_text(text, [](int, int) {});
}

void peak_text(char *buffer, size_t size, float linear)
{
    double db = 20.0 * std::log10((double)linear);
    // Written as a negation so that NaN is caught along with zero and negative values; all of them
    // give an empty text. The logarithm above is not used in that case.
    if (!(linear > 0.0f)) {
        snprintf(buffer, size, "%s", "");
        return;
    }
    // Only plus infinity can get here, since zero has already returned.
    if (std::isinf(db)) {
        snprintf(buffer, size, "+inf");
        return;
    }
    // Rounding once to whole tenths lets the sign and both digits come from one number. A level of
    // -0.04 dB becomes 0 tenths and prints "0.0", without a sign.
    long tenths = std::lround(db * 10.0);
    // A linear 0.5 is about -6.02 dB, so -60 tenths, printed "-6.0". The sign is written apart
    // from the digits because -5 / 10 is 0 in integers and "-0.5" would lose its minus. Beyond
    // 99.9 dB either way the tenths are dropped, as in "+120".
    if (tenths == 0)
        snprintf(buffer, size, "0.0");
    else if (tenths > 999 || tenths < -999)
        snprintf(buffer, size, "%+ld", std::lround(db));
    else
        snprintf(buffer, size, "%c%ld.%ld", tenths > 0 ? '+' : '-', std::labs(tenths) / 10,
                 std::labs(tenths) % 10);
}

// Draws nothing: it records dark lamps and empty fields, so it fits only a panel whose faces have
// just been drawn clean.
void reset_indicators(Indicators &shown)
{
    for (int i = 0; i < MAX_METERS; i++) {
        shown.lamp_lit[i] = false;
        shown.number_shown[i][0] = 0;
        shown.number_red[i] = false;
    }
}

// A pixel of the clean face, whatever its depth.
static void face_colour(const SDL_Surface *f, int x, int y, Uint8 *r, Uint8 *g, Uint8 *b)
{
    // Rows are `pitch` bytes apart, which may be more than the width times the pixel size.
    const Uint8 *p = (const Uint8 *)f->pixels + y * f->pitch + x * f->format->BytesPerPixel;
    Uint32 value;
    switch (f->format->BytesPerPixel) {
    case 1: value = *p; break;
    case 2: value = *(const Uint16 *)p; break;
    // No integer type is three bytes wide, so the value is put together byte by byte in the
    // machine's order.
    case 3:
        value = SDL_BYTEORDER == SDL_LIL_ENDIAN ? p[0] | p[1] << 8 | p[2] << 16
                                                : p[2] | p[1] << 8 | p[0] << 16;
        break;
    default: value = *(const Uint32 *)p; break;
    }
    SDL_GetRGB(value, f->format, r, g, b);
}

// Copies a rectangle of the clean face to meter i's face on the window.
static void restore_face(Panel &panel, int i, int x, int y, int w, int h)
{
    // The position is in zoomed face pixels. The blit takes its size from `from` and ignores the
    // width and height of `to`.
    SDL_Rect from = {(Sint16)x, (Sint16)y, (Uint16)w, (Uint16)h};
    SDL_Rect to = {(Sint16)(panel.face_rect[i].x + x), (Sint16)(panel.face_rect[i].y + y), 0, 0};
    SDL_UpperBlit(panel.face, &from, panel.screen, &to);
}

static bool lock_screen(SDL_Surface *screen)
{
    // False means the pixels must not be touched and there is nothing to unlock. Each true result
    // needs one unlock_screen.
    return !SDL_MUSTLOCK(screen) || SDL_LockSurface(screen) >= 0;
}

static void unlock_screen(SDL_Surface *screen)
{
    if (SDL_MUSTLOCK(screen))
        SDL_UnlockSurface(screen);
}

static double mix(double a, double b, double t) { return a + (b - a) * t; }

// The lit glass: a hot core toward the upper left, deep red at the rim,
// over the face by the share of each pixel that the glass covers (4 x 4
// samples a pixel). `square` is the lamp's square on the face, zoomed; the
// glass and its shading scale with it.
static void draw_lit_lamp(Panel &panel, int i, const SDL_Rect &square)
{
    SDL_Surface *screen = panel.screen;
    // face_colour reads the face without a bounds check, so a square reaching past its right or
    // bottom edge is not drawn. The lock is tried last, so that refusal leaves nothing locked.
    if (square.x + square.w > panel.face->w || square.y + square.h > panel.face->h ||
        !lock_screen(screen))
        return;
    const double zoom = panel.zoom;
    const double centre_x = square.w / 2.0, centre_y = square.h / 2.0;
    const double radius = LAMP_RADIUS * zoom;
    for (int py = 0; py < square.h; py++)
        for (int px = 0; px < square.w; px++) {
            // Counts the samples within the radius, 0 to 16; they lie at 1/8, 3/8, 5/8 and 7/8 of
            // the pixel in each direction.
            int inside = 0;
            for (int sy = 0; sy < 4; sy++)
                for (int sx = 0; sx < 4; sx++) {
                    double dx = px + (sx + 0.5) / 4 - centre_x, dy = py + (sy + 0.5) / 4 - centre_y;
                    inside += dx * dx + dy * dy <= radius * radius;
                }
            if (!inside)
                continue;
            // The shading in face pixels, so that it looks alike at every zoom.
            double dx = (px + 0.5 - centre_x) / zoom, dy = (py + 0.5 - centre_y) / zoom;
            // A rim pixel may have its centre outside the glass and still hold samples inside it.
            // The cap at 1 keeps the mixes below within their end colours.
            double d = std::fmin(std::sqrt(dx * dx + dy * dy) / LAMP_RADIUS, 1.0);
            // The exponent keeps the core bright for longer: halfway out, shade is about 0.35
            // rather than 0.5, and red is about 234.
            double shade = std::pow(d, 1.5);
            double r = mix(255, 196, shade), g = mix(92, 12, shade), b = mix(64, 8, shade);
            // The highlight is centred 1.4 left of and 1.6 above the middle, and fades to nothing
            // 2.4 face pixels from there.
            double spot = std::fmax(0.0, 1.0 - std::hypot(dx + 1.4, dy + 1.6) / 2.4);
            r = mix(r, 255, spot * 0.9);
            g = mix(g, 236, spot * 0.9);
            b = mix(b, 210, spot * 0.9);
            Uint8 fr, fg, fb;
            face_colour(panel.face, square.x + px, square.y + py, &fr, &fg, &fb);
            // With 4 of 16 samples inside, the pixel is a quarter glass and three quarters clean
            // face.
            double cover = inside / 16.0;
            Uint32 colour = SDL_MapRGB(screen->format, (Uint8)std::lround(mix(fr, r, cover)),
                                       (Uint8)std::lround(mix(fg, g, cover)),
                                       (Uint8)std::lround(mix(fb, b, cover)));
            put_pixel(screen, panel.face_rect[i].x + square.x + px,
                      panel.face_rect[i].y + square.y + py, colour);
        }
    unlock_screen(screen);
}

bool show_over_lamp(Indicators &shown, Panel &panel, int i, bool lit, int x, int y)
{
    // Callers may ask on each pass; only a change of state paints, and the result tells whether
    // there was one.
    if (lit == shown.lamp_lit[i])
        return false;
    shown.lamp_lit[i] = lit;
    // The caller gives x and y in face pixels of zoom 1; from here on the square is in zoomed
    // pixels.
    SDL_Rect square = zoomed_rect({(Sint16)x, (Sint16)y, LAMP_SIZE, LAMP_SIZE}, panel.zoom);
    if (lit)
        draw_lit_lamp(panel, i, square);
    else
        restore_face(panel, i, square.x, square.y, square.w, square.h);
    const SDL_Rect &face_rect = panel.face_rect[i];
    mark_changed(panel.changed, {(Sint16)(face_rect.x + square.x), (Sint16)(face_rect.y + square.y),
                                 square.w, square.h});
    return true;
}

void put_text(SDL_Surface *screen, int x, int y, const char *text, Uint32 colour,
              const SDL_Rect &clip, float zoom)
{
    // The empty text is tested first, so that returning early never leaves the screen locked.
    if (!*text || !lock_screen(screen))
        return;
    draw_text_zoomed(text, zoom, [&](int px, int py) {
        int wx = x + px, wy = y + py;
        // The clip is in window coordinates, with its right and bottom edges excluded.
        if (wx >= clip.x && wx < clip.x + clip.w && wy >= clip.y && wy < clip.y + clip.h)
            put_pixel(screen, wx, wy, colour);
    });
    unlock_screen(screen);
}

bool show_peak_number(Indicators &shown, Panel &panel, int i, float peak, float gain,
                      float over_level, const SDL_Rect &face_field)
{
    const SDL_Rect field = zoomed_rect(face_field, panel.zoom);
    char text[16];
    peak_text(text, sizeof text, peak * gain);
    // The gain changes the number but not the colour: a peak of 1.0 with gain 0.5 and an over
    // level of 1.0 shows "-6.0" in red.
    bool red = peak >= over_level;
    // Comparing the printed text, not the peak, skips the redraw when a change is too small to
    // alter the digits.
    if (strcmp(text, shown.number_shown[i]) == 0 && red == shown.number_red[i])
        return false;
    snprintf(shown.number_shown[i], sizeof shown.number_shown[i], "%s", text);
    shown.number_red[i] = red;
    // The old number is wiped with the clean face first, since a narrower new one would leave
    // parts of it showing. This blit has to come before the lock below, as SDL does not allow
    // blits on a locked surface.
    restore_face(panel, i, field.x, field.y, field.w, field.h);
    const SDL_Rect *face_rect = panel.face_rect;
    SDL_Surface *screen = panel.screen;
    mark_changed(panel.changed, {(Sint16)(face_rect[i].x + field.x),
                                 (Sint16)(face_rect[i].y + field.y), field.w, field.h});
    // An empty text is still a change: the wiped field is already marked, so the result is true.
    if (!*text || !lock_screen(screen))
        return true;
    Uint32 colour = red ? SDL_MapRGB(screen->format, 255, 48, 32)
                        : SDL_MapRGB(screen->format, 220, 220, 20);
    const float zoom = panel.zoom;
    // A text wider than the field gets a negative margin: 26 in a field of 20 starts 3 pixels to
    // the left of it, and the plot function below cuts both ends.
    int left = face_rect[i].x + field.x + (field.w - zoomed(text_width(text), zoom)) / 2;
    int top = face_rect[i].y + field.y + (field.h - zoomed(GLYPH_H, zoom)) / 2;
    int right = face_rect[i].x + field.x + field.w, bottom = face_rect[i].y + field.y + field.h;
    draw_text_zoomed(text, zoom, [&](int px, int py) {
        // A text wider than its field is cut at the field's edges.
        if (left + px >= face_rect[i].x + field.x && left + px < right && top + py < bottom)
            put_pixel(screen, left + px, top + py, colour);
    });
    unlock_screen(screen);
    return true;
}
