// The panel on SDL's offscreen video driver: grid arithmetic, tiling, face
// placement, the caption, and where images are looked for.
#include "harness.h"
#include "panel.h"

#include <SDL/SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

Uint32 pixel(SDL_Surface *s, int x, int y)
{
    Uint8 r, g, b;
    SDL_GetRGB(((Uint32 *)((Uint8 *)s->pixels + y * s->pitch))[x], s->format, &r, &g, &b);
    return (Uint32)r << 16 | g << 8 | b;
}

Uint32 tile_pixel(SDL_Surface *tile, int x, int y)
{
    Uint32 value = 0;
    SDL_LockSurface(tile);
    Uint8 *p = (Uint8 *)tile->pixels + y * tile->pitch + x * tile->format->BytesPerPixel;
    memcpy(&value, p, tile->format->BytesPerPixel);
    SDL_UnlockSurface(tile);
    Uint8 r, g, b, a;
    SDL_GetRGBA(value, tile->format, &r, &g, &b, &a);
    return (Uint32)r << 16 | g << 8 | b;
}

class Panel : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
        // An odd size, so that the window is no multiple of the tile.
        face_image = SDL_CreateRGBSurface(SDL_SWSURFACE, 37, 23, 32, 0xff0000, 0xff00, 0xff, 0);
        SDL_FillRect(face_image, nullptr, SDL_MapRGB(face_image->format, 1, 2, 3));
    }
    void TearDown() override { SDL_Quit(); }
};

TEST_F(Panel, GridOfFacesOverTiledBackground)
{
    struct Case {
        int meters, columns;
        int grid_columns, grid_rows;
    } cases[] = {
        {5, 2, 2, 3}, {5, 32, 5, 1}, {6, 3, 3, 2}, {3, 0, 1, 3}, {3, -4, 1, 3}, {1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.meters << " meters, -c " << c.columns);
        num_meters = c.meters;
        compose_panel(c.columns);
        EXPECT_EQ(screen->w, 37 * c.grid_columns);
        EXPECT_EQ(screen->h, 23 * c.grid_rows);
        EXPECT_EQ(screen->format->BitsPerPixel, 32);
        EXPECT_EQ(window_rect.w, screen->w);
        EXPECT_EQ(window_rect.h, screen->h);
        for (int i = 0; i < c.meters; i++) {
            EXPECT_EQ(face_rect[i].x, 37 * (i % c.grid_columns));
            EXPECT_EQ(face_rect[i].y, 23 * (i / c.grid_columns));
            EXPECT_EQ(face_rect[i].w, 37);
            EXPECT_EQ(face_rect[i].h, 23);
        }
        // Every cell shows a face or, past the last meter, the tiled steel,
        // laid from the top-left corner and cut at the edges.
        for (int cell = 0; cell < c.grid_columns * c.grid_rows; cell++) {
            int x0 = 37 * (cell % c.grid_columns), y0 = 23 * (cell / c.grid_columns);
            for (int y = y0; y < y0 + 23; y += 11)
                for (int x = x0; x < x0 + 37; x += 9) {
                    Uint32 want = cell < c.meters
                                      ? 0x010203
                                      : tile_pixel(background_image, x % background_image->w,
                                                   y % background_image->h);
                    ASSERT_EQ(pixel(screen, x, y), want) << x << "," << y;
                }
        }
    }
}

TEST_F(Panel, CaptionIsKindAndClientName)
{
    snprintf(client_name, sizeof client_name, "tellvane-42");
    kind_name = "dpm";
    num_meters = 1;
    compose_panel(1);
    set_caption();
    char *title = nullptr, *icon = nullptr;
    SDL_WM_GetCaption(&title, &icon);
    EXPECT_STREQ(title, "dpm tellvane-42");
    EXPECT_STREQ(icon, "tellvane-42");
}

// The data directory is searched before ../graphics; the test works in a
// directory of its own so that ../graphics is a place it controls.
class ImageSearch : public ::testing::Test {
protected:
    fs::path work, fallback, old_cwd;
    void SetUp() override
    {
        old_cwd = fs::current_path();
        work = fs::temp_directory_path() / ("tvsearch-" + std::to_string(getpid()));
        fallback = work / "graphics";
        fs::create_directories(work / "src");
        fs::create_directories(fallback);
        fs::create_directories(data_dir);
        fs::current_path(work / "src");
    }
    void TearDown() override
    {
        fs::current_path(old_cwd);
        fs::remove_all(work);
        for (const char *name : {"probe-order.png", "probe-24.png"})
            fs::remove(fs::path(data_dir) / name);
    }
    static void write_image(const fs::path &path, int width, int height, int depth)
    {
        SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, depth, 0xff0000,
                                              0xff00, 0xff, 0);
        SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 10, 200, 30));
        SDL_SaveBMP(s, (path.string() + ".bmp").c_str());
        SDL_FreeSurface(s);
        // SDL 1.2 writes only BMP; the image loader reads either, by content.
        fs::rename(path.string() + ".bmp", path);
    }
};

TEST_F(ImageSearch, DataDirectoryFirstThenFallback)
{
    write_image(fallback / "probe-order.png", 5, 5, 32);
    EXPECT_EQ(load_image("probe-order.png")->w, 5);
    write_image(fs::path(data_dir) / "probe-order.png", 3, 3, 32);
    EXPECT_EQ(load_image("probe-order.png")->w, 3);
}

TEST_F(ImageSearch, MissingImageNamesTheFileAndBothDirectories)
{
    std::string expected = std::string("Can't find image 'no-such\\.png'\nLooked in ") + data_dir +
                           " and \\.\\./graphics\n";
    EXPECT_EXIT(load_image("no-such.png"), testing::ExitedWithCode(1), expected);
}

TEST_F(ImageSearch, NeedleFaceOfAnotherDepthBecomes32Bits)
{
    write_image(fallback / "probe-24.png", 4, 2, 24);
    SDL_Surface *image = load_image_32("probe-24.png");
    ASSERT_EQ(image->format->BitsPerPixel, 32);
    Uint8 r, g, b;
    SDL_GetRGB(((Uint32 *)image->pixels)[5], image->format, &r, &g, &b);
    EXPECT_EQ((int)r << 16 | g << 8 | b, 10 << 16 | 200 << 8 | 30);
}

}  // namespace
