// SPDX-License-Identifier: GPL-2.0-or-later
// The "lu" kind: loudness to EBU R 128, one strip per programme. The audio
// thread runs every port through the K-weighting and the true-peak
// oversampler into 10 ms partials (lu_period); every 100 ms a pass on the
// window thread takes the partials from the ring, feeds each programme's
// measurement, follows the keys and signals that pause, continue and reset
// the integration, and draws each strip where it changed: the bar of M or
// S, the numbers, the lamps. Pass thread only, but for lu_period.
#include "lu_kind.h"

#include "raster.h"
#include "zoom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

static KindRow make_lu_row()
{
    KindRow row = kind_row<lu_functions>(
        "lu", 0, LU_PASS_MS, lu_period, lu_period,
        {"loudness-strip.png", "loudness-strip-18-lufs.png", false, {LU_MIN_W, LU_MIN_H}},
        {false, false, true});
    row.report = [](void *state, KindContext &c, FILE *to) {
        lu_report(*static_cast<LuState *>(state), c, to);
    };
    return row;
}
const KindRow lu_row = make_lu_row();

// ---------------------------------------------------------------- audio thread

// What a port not yet spliced measures as, a chunk at a time.
constexpr uint32_t SILENCE_FRAMES = 1024;
static const float silence[SILENCE_FRAMES] = {};

// The server's rate, or the commonest one before it has been told.
static uint32_t server_rate(const AudioCells &cells)
{
    uint32_t rate = cells.sample_rate.load(std::memory_order_relaxed);
    return rate ? rate : 48000;
}

void lu_period(Audio &audio, const float *const *in, float *const *out, int ports, jack_nframes_t n)
{
    AudioCells &c = audio.cells;
    LoudnessInput &input = audio.own.loudness;
    uint32_t rate = server_rate(c);
    // Filters for a new rate are designed by the pass (that allocates) and
    // taken here, on the thread that runs them; those for a rate that has
    // gone again are let go. Pairs with the pass's release store.
    uint32_t ready = c.filters_ready.load(std::memory_order_acquire);
    if (ready) {
        if (ready == rate) {
            reset_loudness_input(input, c.pending_filters, audio.num_ports);
            c.running_rate.store(rate, std::memory_order_relaxed);
        }
        // Pairs with the pass's acquire load before it designs again.
        c.filters_ready.store(0, std::memory_order_release);
    }
    for (int i = 0; i < ports; i++)
        pass_through(out[i], in[i], n);
    // Until the filters fit the rate nothing is measured: no partial would
    // be 10 ms long, no weighting right.
    if (input.filters.sample_rate != (double)rate)
        return;
    if (ports == audio.num_ports) {
        loudness_period(input, audio.cells.partials, in, n);
        return;
    }
    // While the splices are made, the ports still to come count as silence.
    const float *chunk[MAX_METERS];
    for (jack_nframes_t done = 0; done < n; done += SILENCE_FRAMES) {
        uint32_t count = std::min<uint32_t>(n - done, SILENCE_FRAMES);
        for (int i = 0; i < audio.num_ports; i++)
            chunk[i] = i < ports ? in[i] + done : silence;
        loudness_period(input, audio.cells.partials, chunk, count);
    }
}

// ---------------------------------------------------------------- texts

// The letters and signs that port names need beside the lamps' digits;
// glyphs as lamp.h's, bit 4 the leftmost column.
static const Glyph letters[] = {
    {'A', 5, {0x0e, 0x11, 0x11, 0x11, 0x1f, 0x11, 0x11}},
    {'B', 5, {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e}},
    {'C', 5, {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e}},
    {'D', 5, {0x1c, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1c}},
    {'E', 5, {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}},
    {'F', 5, {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x10}},
    {'G', 5, {0x0e, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0f}},
    {'H', 5, {0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
    {'I', 3, {0x1c, 0x08, 0x08, 0x08, 0x08, 0x08, 0x1c}},
    {'J', 5, {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0c}},
    {'K', 5, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', 5, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f}},
    {'M', 5, {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', 5, {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', 5, {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
    {'P', 5, {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}},
    {'Q', 5, {0x0e, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0d}},
    {'R', 5, {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
    {'S', 5, {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e}},
    {'T', 5, {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', 5, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
    {'V', 5, {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04}},
    {'W', 5, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0a}},
    {'X', 5, {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11}},
    {'Y', 5, {0x11, 0x11, 0x11, 0x0a, 0x04, 0x04, 0x04}},
    {'Z', 5, {0x1f, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f}},
    {'a', 4, {0x00, 0x00, 0x0c, 0x02, 0x0e, 0x12, 0x0e}},
    {'b', 4, {0x10, 0x10, 0x1c, 0x12, 0x12, 0x12, 0x1c}},
    {'c', 4, {0x00, 0x00, 0x0e, 0x10, 0x10, 0x10, 0x0e}},
    {'d', 4, {0x02, 0x02, 0x0e, 0x12, 0x12, 0x12, 0x0e}},
    {'e', 4, {0x00, 0x00, 0x0c, 0x12, 0x1e, 0x10, 0x0e}},
    {'f', 4, {0x06, 0x08, 0x1c, 0x08, 0x08, 0x08, 0x08}},
    {'g', 4, {0x00, 0x0e, 0x12, 0x12, 0x0e, 0x02, 0x0c}},
    {'h', 4, {0x10, 0x10, 0x1c, 0x12, 0x12, 0x12, 0x12}},
    {'i', 1, {0x10, 0x00, 0x10, 0x10, 0x10, 0x10, 0x10}},
    {'j', 2, {0x08, 0x00, 0x08, 0x08, 0x08, 0x08, 0x10}},
    {'k', 4, {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}},
    {'l', 2, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x08}},
    {'m', 5, {0x00, 0x00, 0x1a, 0x15, 0x15, 0x15, 0x15}},
    {'n', 4, {0x00, 0x00, 0x1c, 0x12, 0x12, 0x12, 0x12}},
    {'o', 4, {0x00, 0x00, 0x0c, 0x12, 0x12, 0x12, 0x0c}},
    {'p', 4, {0x00, 0x00, 0x1c, 0x12, 0x1c, 0x10, 0x10}},
    {'q', 4, {0x00, 0x00, 0x0e, 0x12, 0x0e, 0x02, 0x02}},
    {'r', 3, {0x00, 0x00, 0x14, 0x18, 0x10, 0x10, 0x10}},
    {'s', 4, {0x00, 0x00, 0x0e, 0x10, 0x0c, 0x02, 0x1c}},
    {'t', 3, {0x08, 0x08, 0x1c, 0x08, 0x08, 0x08, 0x04}},
    {'u', 4, {0x00, 0x00, 0x12, 0x12, 0x12, 0x12, 0x0e}},
    {'v', 5, {0x00, 0x00, 0x11, 0x11, 0x11, 0x0a, 0x04}},
    {'w', 5, {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0a}},
    {'x', 4, {0x00, 0x00, 0x12, 0x12, 0x0c, 0x12, 0x12}},
    {'y', 4, {0x00, 0x00, 0x12, 0x12, 0x0e, 0x02, 0x0c}},
    {'z', 4, {0x00, 0x00, 0x1e, 0x04, 0x08, 0x10, 0x1e}},
    {':', 1, {0x00, 0x00, 0x10, 0x00, 0x00, 0x10, 0x00}},
    {'_', 4, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1e}},
    {'/', 3, {0x04, 0x04, 0x08, 0x08, 0x08, 0x10, 0x10}},
    {'(', 2, {0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x08}},
    {')', 2, {0x10, 0x08, 0x08, 0x08, 0x08, 0x08, 0x10}},
    {',', 2, {0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x10}},
    {' ', 2, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'#', 5, {0x0a, 0x0a, 0x1f, 0x0a, 0x1f, 0x0a, 0x0a}},
    {'=', 4, {0x00, 0x00, 0x1e, 0x00, 0x1e, 0x00, 0x00}},
    {'[', 2, {0x18, 0x10, 0x10, 0x10, 0x10, 0x10, 0x18}},
    {']', 2, {0x18, 0x08, 0x08, 0x08, 0x08, 0x08, 0x18}},
    {'?', 4, {0x0c, 0x12, 0x02, 0x04, 0x08, 0x00, 0x08}},
    {'&', 5, {0x0c, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0d}},
    {'\'', 1, {0x10, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'@', 5, {0x0e, 0x11, 0x17, 0x15, 0x17, 0x10, 0x0e}},
    {'!', 1, {0x10, 0x10, 0x10, 0x10, 0x10, 0x00, 0x10}},
    {'*', 3, {0x00, 0x14, 0x08, 0x1c, 0x08, 0x14, 0x00}},
    {'<', 3, {0x04, 0x08, 0x10, 0x08, 0x04, 0x00, 0x00}},
    {'>', 3, {0x10, 0x08, 0x04, 0x08, 0x10, 0x00, 0x00}},
    {'|', 1, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10}},
};

static const Glyph *strip_glyph(char c)
{
    for (const Glyph &g : letters)
        if (g.c == c)
            return &g;
    const Glyph *g = find_glyph(c);
    return g ? g : strip_glyph('?');
}

// As lamp.h's draw_text, with the letters.
template <class Plot>
static int strip_text(const char *text, Plot plot)
{
    return draw_glyphs(text, strip_glyph, plot);
}

static int strip_text_width(const char *text)
{
    return strip_text(text, [](int, int) {});
}

// Writes `text` into `field` (face coordinates of zoom 1) of meter i, at
// the panel's zoom: the face first, then the text, left-aligned or
// right-aligned, its font's pixels zoomed, cut at the field's edges.
static void write_field(Panel &panel, int i, const SDL_Rect &field, const char *text, Uint32 colour,
                        bool right)
{
    const float zoom = panel.zoom;
    const SDL_Rect &face = panel.face_rect[i];
    SDL_Rect from = zoomed_rect(field, zoom);
    SDL_Rect to = {(Sint16)(face.x + from.x), (Sint16)(face.y + from.y), 0, 0};
    const SDL_Rect shown = {to.x, to.y, from.w, from.h};
    SDL_UpperBlit(panel.face, &from, panel.screen, &to);
    mark_changed(panel.changed, shown);
    SDL_Surface *screen = panel.screen;
    if (!*text || (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) < 0))
        return;
    const int margin = zoomed(2, zoom);
    const int width = zoomed(strip_text_width(text), zoom);
    int left = shown.x + (right ? shown.w - margin - width : margin);
    int top = shown.y + (shown.h - zoomed(GLYPH_H, zoom)) / 2;
    strip_text(text, [&](int px, int py) {
        plot_zoomed(px, py, zoom, [&](int zx, int zy) {
            if (left + zx >= shown.x && left + zx < shown.x + shown.w && top + zy < shown.y + shown.h)
                put_pixel(screen, left + zx, top + zy, colour);
        });
    });
    if (SDL_MUSTLOCK(screen))
        SDL_UnlockSurface(screen);
}

// A name too wide for the field keeps its end, where ports differ.
static std::string fitted_name(const char *name, int width)
{
    std::string text = name;
    while (text.size() > 2 && strip_text_width(text.c_str()) > width - 4)
        text = ".." + text.substr(3);
    return text;
}

void draw_port_names(Panel &panel, int i, const char *const *ports, int count)
{
    Uint32 colour = SDL_MapRGB(panel.screen->format, 200, 210, 222);
    for (int line = 0; line < LU_NAME_LINES; line++) {
        std::string text;
        if (count <= LU_NAME_LINES)
            text = line < count ? fitted_name(ports[line], LU_NAMES_W) : "";
        else
            text = line == 0 ? fitted_name(ports[0], LU_NAMES_W)
                             : fitted_name((std::string("..") + ports[count - 1]).c_str(), LU_NAMES_W);
        SDL_Rect field = {LU_NAMES_X, (Sint16)(LU_NAMES_Y + line * LU_NAME_PITCH), LU_NAMES_W,
                          LU_NAME_PITCH};
        write_field(panel, i, field, text.c_str(), colour, false);
    }
}

// One decimal without a sign for zero: "0.0", "-3.0", "+1.2" (signed) or "1.2".
static void one_decimal(char *buffer, size_t size, double value, bool sign)
{
    long tenths = std::lround(value * 10.0);
    if (tenths == 0)
        snprintf(buffer, size, "0.0");
    else
        snprintf(buffer, size, "%s%ld.%ld", tenths < 0 ? "-" : sign ? "+" : "", std::labs(tenths) / 10,
                 std::labs(tenths) % 10);
}

void lu_loudness_text(char *buffer, size_t size, double lufs_value, double target, bool lufs)
{
    if (std::isnan(lufs_value))
        snprintf(buffer, size, "--.-");
    else if (std::isinf(lufs_value))
        snprintf(buffer, size, lufs_value < 0 ? "-inf" : "+inf");
    else
        one_decimal(buffer, size, lufs ? lufs_value : lufs_value - target, !lufs);
}

// The highest of a programme's true peaks, linear; NaN when none has a value.
static float highest_peak(const float *peaks, int count)
{
    float highest = NAN;
    for (int k = 0; k < count; k++)
        if (!(peaks[k] <= highest))
            highest = std::isnan(peaks[k]) ? highest : peaks[k];
    return highest;
}

static void true_peak_text(char *buffer, size_t size, float linear)
{
    if (std::isnan(linear))
        snprintf(buffer, size, "--.-");
    else if (!(linear > 0.0f))
        snprintf(buffer, size, "-inf");
    else
        one_decimal(buffer, size, 20.0 * std::log10((double)linear), true);
}

// A number of the exit line: one decimal, "none" for no value.
static std::string exit_number(double value)
{
    char text[32];
    if (std::isnan(value))
        return "none";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "+inf";
    one_decimal(text, sizeof text, value, false);
    return text;
}

std::string lu_exit_line(const LoudnessReading &r, const char *const *ports, int count)
{
    std::string line = "Loudness of";
    for (int k = 0; k < count; k++)
        line += std::string(" '") + ports[k] + "'";
    float peak = highest_peak(r.true_peak_max, r.channels);
    std::string true_peak = std::isnan(peak) ? "none"
                            : peak > 0.0f    ? exit_number(20.0 * std::log10((double)peak))
                                             : "-inf";
    long seconds = std::isfinite(r.seconds_integrated) ? (long)r.seconds_integrated : 0;
    char time[48];
    snprintf(time, sizeof time, "%ld min %ld s", seconds / 60, seconds % 60);
    line += ": integrated " + exit_number(r.integrated) + " LUFS, range " + exit_number(r.range) +
            " LU, max momentary " + exit_number(r.momentary_max_integrated) + ", max short-term " +
            exit_number(r.short_term_max) + " LUFS, true peak " + true_peak + " dBTP, " + time;
    return line;
}

// A value of the feed: two decimals, null for no value or minus infinity.
static std::string feed_number(double value)
{
    if (!std::isfinite(value))
        return "null";
    char text[32];
    snprintf(text, sizeof text, "%.2f", value);
    return text;
}

static std::string feed_peaks(const float *linear, int count)
{
    std::string out = "[";
    for (int k = 0; k < count; k++)
        out += (k ? ", " : "") + feed_number(20.0 * std::log10((double)linear[k]));
    return out + "]";
}

std::string lu_feed_object(const LoudnessReading &r, const char *const *ports, int count,
                           const char *layout, uint32_t overs, bool valid)
{
    std::string o = "{\"ports\": [";
    for (int k = 0; k < count; k++)
        o += (k ? ", " : "") + json_string(ports[k]);
    o += "], \"layout\": " + json_string(layout);
    o += ", \"momentary\": " + feed_number(r.momentary);
    o += ", \"momentary_max\": " + feed_number(r.momentary_max);
    o += ", \"short_term\": " + feed_number(r.short_term);
    o += ", \"short_term_max\": " + feed_number(r.short_term_max);
    o += ", \"integrated\": " + feed_number(r.integrated);
    o += ", \"range\": " + feed_number(r.range);
    o += ", \"true_peak\": " + feed_peaks(r.true_peak, r.channels);
    o += ", \"true_peak_max\": " + feed_peaks(r.true_peak_max, r.channels);
    o += std::string(", \"integrating\": ") + (r.integrating ? "true" : "false");
    o += ", \"overs\": " + std::to_string(overs);
    o += std::string(", \"valid\": ") + (valid ? "true" : "false");
    return o + "}";
}

// ---------------------------------------------------------------- passes

// The parts of the second face that differ from the first, in face
// coordinates of zoom 1: the scale column with its legend, and the units of
// the loudness numbers.
static const SDL_Rect scale_part = {0, LU_NAMES_Y + LU_NAMES_H + 2, LU_BAR_X - 2,
                                    LU_NUMBERS_Y - 2 - (LU_NAMES_Y + LU_NAMES_H + 2)};
static const SDL_Rect legend_part = {LU_W - 14, LU_BAR_Y + LU_SIDE_H + 30, 14,
                                     LU_BAR_H - LU_SIDE_H - 30};
static const SDL_Rect units_part = {LU_UNIT_X, LU_NUMBERS_Y - 1, LU_UNIT_W,
                                    LU_NUMBER_ROWS * LU_NUMBER_PITCH};

// The face of the scale and unit asked for: the first file's, with the
// second's parts copied in where they differ; then every strip drawn
// again. The faces are opaque: copied without blending, a field that a
// pass restores matches the strip around it to the bit.
static void compose_face(Panel &panel, const Settings &settings)
{
    SDL_SetAlpha(panel.face, 0, SDL_ALPHA_OPAQUE);
    std::vector<SDL_Rect> parts;
    if (settings.loudness_scale == 18)
        parts = {scale_part, legend_part};
    if (settings.lufs)
        parts.push_back(units_part);
    if (panel.work)
        SDL_SetAlpha(panel.work, 0, SDL_ALPHA_OPAQUE);
    for (SDL_Rect part : parts) {
        SDL_Rect from = zoomed_rect(part, panel.zoom), to = from;
        if (panel.work)
            SDL_UpperBlit(panel.work, &from, panel.face, &to);
    }
    for (int i = 0; i < panel.meters; i++) {
        SDL_Rect to = panel.face_rect[i];
        SDL_UpperBlit(panel.face, nullptr, panel.screen, &to);
    }
    // The panel was shown already; the passes' changes start after this.
    if (panel.screen == SDL_GetVideoSurface())
        SDL_UpdateRect(panel.screen, 0, 0, 0, 0);
}

// Pass thread: filters for the server's rate when the audio thread runs
// others and the slot is free.
static void offer_filters(AudioCells &cells)
{
    uint32_t rate = server_rate(cells);
    // Pairs with the audio thread's release store that frees the slot.
    if (cells.filters_ready.load(std::memory_order_acquire) != 0 ||
        cells.running_rate.load(std::memory_order_relaxed) == rate)
        return;
    design_loudness_filters(cells.pending_filters, rate);
    // Pairs with the audio thread's acquire load.
    cells.filters_ready.store(rate, std::memory_order_release);
}

void lu_start(LuState &s, KindContext &c)
{
    offer_filters(c.cells);
    const Settings &st = c.settings;
    // Started again (the window resized, or a pattern's new match added a
    // programme): the measurements, counts and latched lamps under way go
    // on, new programmes start, and every strip is drawn anew.
    const int kept = s.started ? std::min(s.programmes, st.num_meters) : 0;
    s.programmes = st.num_meters;
    if (!s.started)
        s.integrating = !st.integrate_paused;
    for (int m = 0; m < s.programmes; m++) {
        if (m >= kept) {
            start_programme(s.meter[m], st.layout, m * st.ports_per_meter);
            set_integrating(s.meter[m], s.integrating);
            s.reading[m] = take_loudness(s.meter[m]);
            s.over_lamp[m] = false;
            s.line_momentary_max[m] = NAN;
            for (int k = 0; k < st.ports_per_meter; k++)
                s.line_true_peak[m * st.ports_per_meter + k] = NAN;
        }
        s.names_drawn[m] = false;
        s.shown_top[m] = -1;
        for (int t = 0; t < LU_TEXTS; t++)
            s.shown[m][t][0] = 0, s.shown_colour[m][t] = 0;
    }
    if (!s.started) {
        for (int i = 0; i < MAX_METERS; i++) {
            s.in_over[i] = false;
            s.over_runs[i] = 0;
            s.run_true_peak[i] = 0.0f;
        }
        s.lines_seen = c.readings.lines_told;
        s.resets_seen = c.cells.reset_requests.load(std::memory_order_relaxed);
        s.toggles_seen = c.cells.integration_toggles.load(std::memory_order_relaxed);
        s.overruns_at_reset = c.cells.partials.overruns.load(std::memory_order_relaxed);
        s.invalid = false;
    }
    s.started = true;
    reset_indicators(s.over_lamps);
    reset_indicators(s.short_form_lamps);
    reset_indicators(s.invalid_lamps);
    if (c.panel)
        compose_face(*c.panel, st);
}

// Every partial waiting: into each programme, and the true-peak overs of
// each port, a run of partials at or above the over level counted once.
static void take_partials(LuState &s, KindContext &c)
{
    const Settings &st = c.settings;
    LoudnessPartial p;
    while (take_partial(c.cells.partials, p)) {
        for (int m = 0; m < s.programmes; m++)
            add_partial(s.meter[m], p);
        for (int i = 0; i < st.num_ports; i++) {
            float peak = p.true_peak[i];
            bool over = peak >= st.over_level;
            s.over_runs[i] += over && !s.in_over[i];
            s.in_over[i] = over;
            if (over)
                s.over_lamp[i / st.ports_per_meter] = true;
            if (peak > s.run_true_peak[i])
                s.run_true_peak[i] = peak;
        }
    }
}

// The key r or SIGUSR1 (a reset), the space key or SIGUSR2 (pause or
// continue), and partials the ring had to drop since the last reset.
static void follow_controls(LuState &s, KindContext &c)
{
    unsigned resets = c.cells.reset_requests.load(std::memory_order_relaxed);
    uint32_t overruns = c.cells.partials.overruns.load(std::memory_order_relaxed);
    if (resets != s.resets_seen) {
        s.resets_seen = resets;
        for (int m = 0; m < s.programmes; m++) {
            reset_integration(s.meter[m]);
            s.over_lamp[m] = false;
        }
        s.overruns_at_reset = overruns;
    }
    unsigned toggles = c.cells.integration_toggles.load(std::memory_order_relaxed);
    if ((toggles - s.toggles_seen) & 1) {
        s.integrating = !s.integrating;
        for (int m = 0; m < s.programmes; m++)
            set_integrating(s.meter[m], s.integrating);
    }
    s.toggles_seen = toggles;
    s.invalid = overruns != s.overruns_at_reset;
}

static uint32_t programme_overs(const LuState &s, int first, int count)
{
    uint32_t overs = 0;
    for (int k = 0; k < count; k++)
        overs += s.over_runs[first + k];
    return overs;
}

// The names of programme m's ports, for the feed and the exit line.
static std::vector<const char *> programme_ports(const Settings &st, int m)
{
    std::vector<const char *> names;
    for (int k = 0; k < st.ports_per_meter; k++)
        names.push_back(st.ports[m * st.ports_per_meter + k].c_str());
    return names;
}

// The higher of two values, NaN standing for none.
template <class T>
static T higher(T a, T b)
{
    return std::isnan(a) || b > a ? b : a;
}

// Reading m as the feed tells it: its maxima of the pass raised to those
// since the line before, so that a line of an interval covers all of it.
static LoudnessReading since_line(LuState &s, const Settings &st, int m, bool new_line)
{
    LoudnessReading told = s.reading[m];
    if (new_line)
        s.line_momentary_max[m] = NAN;
    told.momentary_max = s.line_momentary_max[m] = higher(s.line_momentary_max[m], told.momentary_max);
    for (int k = 0; k < told.channels; k++) {
        float &line = s.line_true_peak[m * st.ports_per_meter + k];
        if (new_line)
            line = NAN;
        told.true_peak[k] = line = higher(line, told.true_peak[k]);
    }
    return told;
}

void lu_read_pass(LuState &s, KindContext &c)
{
    offer_filters(c.cells);
    // The partials first: those that came before a key are measured as
    // the integration stood then.
    take_partials(s, c);
    follow_controls(s, c);
    const Settings &st = c.settings;
    const bool new_line = c.readings.lines_told != s.lines_seen;
    s.lines_seen = c.readings.lines_told;
    for (int m = 0; m < s.programmes; m++) {
        s.reading[m] = take_loudness(s.meter[m]);
        LoudnessReading told = since_line(s, st, m, new_line);
        std::vector<const char *> names = programme_ports(st, m);
        c.readings.meter_object[m] =
            lu_feed_object(told, names.data(), (int)names.size(), st.layout.word.c_str(),
                           programme_overs(s, m * st.ports_per_meter, st.ports_per_meter), !s.invalid);
    }
}

// The bar from face row `top` down: green up to the target, amber to 5 LU
// above it, red beyond; the target's row drawn across it.
static void show_bar(LuState &s, Panel &panel, int m, int top, int scale)
{
    if (top == s.shown_top[m])
        return;
    s.shown_top[m] = top;
    SDL_Surface *screen = panel.screen;
    const SDL_Rect &face = panel.face_rect[m];
    const int bottom = LU_BAR_Y + LU_BAR_H;
    const int target_row = lu_mark_row(0.0, scale), amber_row = lu_mark_row(LU_SHORT_FORM_LU, scale);
    // Rows of the face at zoom 1, drawn at the panel's.
    auto fill = [&](int from, int to, Uint8 r, Uint8 g, Uint8 b) {
        from = std::max(from, LU_BAR_Y);
        if (to <= from)
            return;
        SDL_Rect rows = zoomed_rect({LU_BAR_X, (Sint16)from, LU_BAR_W, (Uint16)(to - from)}, panel.zoom);
        rows.x += face.x;
        rows.y += face.y;
        SDL_FillRect(screen, &rows, SDL_MapRGB(screen->format, r, g, b));
    };
    fill(LU_BAR_Y, top, 0, 0, 0);
    fill(std::max(top, target_row + 1), bottom, 40, 196, 84);
    fill(std::max(top, amber_row + 1), target_row + 1, 232, 170, 36);
    fill(top, amber_row + 1, 236, 44, 32);
    fill(target_row, target_row + 1, 250, 250, 250);
    SDL_Rect bar = zoomed_rect({LU_BAR_X, LU_BAR_Y, LU_BAR_W, LU_BAR_H}, panel.zoom);
    mark_changed(panel.changed, {(Sint16)(face.x + bar.x), (Sint16)(face.y + bar.y), bar.w, bar.h});
}

// A text of strip m, drawn when it or its colour changed.
static void show_text(LuState &s, Panel &panel, int m, LuText which, const SDL_Rect &field,
                      const char *text, Uint32 colour, bool right)
{
    if (strcmp(text, s.shown[m][which]) == 0 && colour == s.shown_colour[m][which])
        return;
    snprintf(s.shown[m][which], sizeof s.shown[m][which], "%s", text);
    s.shown_colour[m][which] = colour;
    write_field(panel, m, field, text, colour, right);
}

void lu_draw_strip(LuState &s, KindContext &c, int m)
{
    Panel &panel = *c.panel;
    const Settings &st = c.settings;
    const LoudnessReading &r = s.reading[m];
    SDL_PixelFormat *format = panel.screen->format;
    const Uint32 yellow = SDL_MapRGB(format, 220, 220, 20), dim = SDL_MapRGB(format, 120, 120, 60),
                 red = SDL_MapRGB(format, 255, 48, 32), amber = SDL_MapRGB(format, 240, 170, 40);
    if (!s.names_drawn[m]) {
        s.names_drawn[m] = true;
        std::vector<const char *> names = programme_ports(st, m);
        draw_port_names(panel, m, names.data(), (int)names.size());
        char target[32];
        one_decimal(target, sizeof target, st.target, false);
        SDL_Rect field = {LU_SIDE_X, (Sint16)(lu_mark_row(0.0, st.loudness_scale) - 4), LU_SIDE_W, 9};
        write_field(panel, m, field, target, SDL_MapRGB(format, 240, 90, 70), false);
    }
    bool short_term = c.cells.show_short_term.load(std::memory_order_relaxed) != 0;
    double shown = short_term ? r.short_term : r.momentary;
    show_bar(s, panel, m, lu_bar_top(lu_bar_height(shown - st.target, st.loudness_scale)),
             st.loudness_scale);

    char text[40], value[24];
    lu_loudness_text(value, sizeof value, shown, st.target, st.lufs);
    snprintf(text, sizeof text, "%c %s", short_term ? 'S' : 'M', value);
    show_text(s, panel, m, LU_TEXT_BAR, {LU_SIDE_X, LU_SIDE_Y, LU_SIDE_W, LU_SIDE_H}, text, yellow, false);
    show_text(s, panel, m, LU_TEXT_STATE, {LU_SIDE_X, LU_STATE_Y, LU_SIDE_W, 9},
              r.integrating ? "" : "PAUSED", amber, false);

    auto number_field = [](int row) {
        return SDL_Rect{LU_VALUE_X, (Sint16)(LU_NUMBERS_Y + row * LU_NUMBER_PITCH), LU_VALUE_W,
                        LU_VALUE_H};
    };
    lu_loudness_text(text, sizeof text, r.integrated, st.target, st.lufs);
    show_text(s, panel, m, LU_TEXT_I, number_field(0), text, yellow, true);
    if (std::isnan(r.range))
        snprintf(text, sizeof text, "--.-");
    else
        one_decimal(text, sizeof text, r.range, false);
    // Until a minute has been integrated the range is not yet stable.
    show_text(s, panel, m, LU_TEXT_LRA, number_field(1), text, r.range_stable ? yellow : dim, true);
    lu_loudness_text(text, sizeof text, r.momentary_max_integrated, st.target, st.lufs);
    show_text(s, panel, m, LU_TEXT_M_MAX, number_field(2), text, yellow, true);
    lu_loudness_text(text, sizeof text, r.short_term_max, st.target, st.lufs);
    show_text(s, panel, m, LU_TEXT_S_MAX, number_field(3), text, yellow, true);
    float peak = highest_peak(r.true_peak_max, r.channels);
    true_peak_text(text, sizeof text, peak);
    show_text(s, panel, m, LU_TEXT_TP_MAX, number_field(4), text, peak >= st.over_level ? red : yellow,
              true);

    show_over_lamp(s.over_lamps, panel, m, s.over_lamp[m], LU_LAMP_X[0], LU_LAMPS_Y);
    bool short_form = r.short_term_max > st.target + LU_SHORT_FORM_LU;
    show_over_lamp(s.short_form_lamps, panel, m, short_form, LU_LAMP_X[1], LU_LAMPS_Y);
    show_over_lamp(s.invalid_lamps, panel, m, s.invalid, LU_LAMP_X[2], LU_LAMPS_Y);
}

void lu_draw_pass(LuState &s, KindContext &c)
{
    lu_read_pass(s, c);
    for (int m = 0; m < s.programmes; m++)
        lu_draw_strip(s, c, m);
}

void lu_report(LuState &s, KindContext &c, FILE *to)
{
    // What the ring still holds belongs to the run.
    take_partials(s, c);
    const Settings &st = c.settings;
    for (int m = 0; m < s.programmes; m++) {
        LoudnessReading r = take_loudness(s.meter[m]);
        std::vector<const char *> names = programme_ports(st, m);
        fprintf(to, "%s\n", lu_exit_line(r, names.data(), (int)names.size()).c_str());
        uint32_t overs = programme_overs(s, m * st.ports_per_meter, st.ports_per_meter);
        if (overs) {
            std::string line = "True-peak overs on";
            for (const char *name : names)
                line += std::string(" '") + name + "'";
            fprintf(to, "%s: %u, highest true peak %s dBTP\n", line.c_str(), (unsigned)overs,
                    exit_number(20.0 * std::log10((double)highest_peak(
                                           s.run_true_peak + m * st.ports_per_meter,
                                           st.ports_per_meter)))
                        .c_str());
        }
    }
    fflush(to);
}
