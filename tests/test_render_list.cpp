// The tesselator, render lists without a context, the render-thread guard and the
// computed textures.
#include "log.h"
#include "match.h"
#include "render_list.h"
#include "tesselator.h"
#include "texture.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

uint8_t* filled(int width, int height, uint8_t value) {
    auto* pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) * height * 4));
    std::memset(pixels, value, static_cast<size_t>(width) * height * 4);
    return pixels;
}

} // namespace

TEST(Tesselator, GrowsByDoublingAndKeepsQuadsInOrder) {
    Tesselator t {};
    tesselator_create(&t, 0);
    EXPECT_EQ(t.quad_space, 128);
    for (int q = 0; q < 129; q++) {
        int16_t corners[12];
        for (int i = 0; i < 12; i++)
            corners[i] = static_cast<int16_t>(q * 12 + i);
        if (q % 2) {
            tesselator_set_color(&t, 0xFF000000U | q);
            tesselator_add_uniform(&t, corners);
        } else {
            const uint32_t colors[4] = {1U * q, 2U * q, 3U * q, 4U * q};
            tesselator_add(&t, corners, colors);
        }
    }
    EXPECT_EQ(t.quad_count, 129);
    EXPECT_EQ(t.quad_space, 256);
    for (int q = 0; q < 129; q++) {
        for (int i = 0; i < 12; i++)
            ASSERT_EQ(t.vertices[q * 12 + i], q * 12 + i);
        for (int c = 0; c < 4; c++)
            ASSERT_EQ(t.colors[q * 4 + c], q % 2 ? 0xFF000000U | q : static_cast<uint32_t>((c + 1) * q));
    }
    // Without a context an upload keeps the sizes and draws nothing.
    RenderList list {};
    tesselator_upload(&t, &list);
    EXPECT_EQ(list.size, 129 * 4);
    EXPECT_EQ(list.has_normal, 0);
    tesselator_free(&t);
    EXPECT_EQ(t.vertices, nullptr);
    tesselator_free(&t); // freeing twice is harmless

    Tesselator empty {};
    tesselator_create(&empty, 0);
    tesselator_upload(&empty, &list);
    EXPECT_EQ(list.size, 0);
    tesselator_free(&empty);
}

TEST(RenderList, GlWorkOffTheRenderThreadIsRefused) {
    render_init(); // no context here: the null backend, this thread renders
    EXPECT_EQ(render_gl_ready(), 0);
    EXPECT_EQ(render_on_render_thread(), 1);
    int off_thread = 1;
    std::thread([&] { off_thread = render_on_render_thread(); }).join();
    EXPECT_EQ(off_thread, 0);
    RenderList list {};
    const int8_t normals[3] = {0, 1, 0};
    const float vertex[3] = {0, 0, 0};
    const uint8_t color[4] = {1, 2, 3, 4};
    render_list_upload(&list, 1, RENDER_POINTS_FLOAT, color, vertex, normals);
    EXPECT_EQ(list.size, 1);
    EXPECT_EQ(list.has_normal, 1);
}

TEST(Texture, ResizeFitsPowersOfTwoUnlessTheDriverTakesAnySize) {
    struct Case {
        int width, height, max_size, npot;
        int want_width, want_height;
        bool logged;
    } cases[] = {
        {100, 60, 2048, 0, 128, 64, true},
        {128, 64, 2048, 0, 128, 64, false},
        {100, 60, 2048, 1, 100, 60, false},
        {3000, 60, 2048, 1, 2048, 60, true},
        {3000, 60, 2048, 0, 2048, 64, true},
    };
    for (const auto& k : cases) {
        LogCapture log;
        Texture t {k.width, k.height, 0, filled(k.width, k.height, 77)};
        texture_resize_to(&t, 0, k.max_size, k.npot);
        EXPECT_EQ(t.width, k.want_width) << k.width << "x" << k.height;
        EXPECT_EQ(t.height, k.want_height) << k.width << "x" << k.height;
        EXPECT_EQ(log.text().find("texture original:") != std::string::npos, k.logged);
        // A uniform image stays uniform, to the last pixel.
        EXPECT_EQ(t.pixels[(t.width * t.height - 1) * 4 + 2], 77);
        texture_delete(&t);
    }
    LogCapture log;
    Texture t {100, 60, 0, filled(100, 60, 0)};
    texture_resize_to(&t, 0, 2048, 0);
    EXPECT_NE(log.text().find("INFO  src/texture:"), std::string::npos);
    EXPECT_NE(log.text().find("texture original: 100:60 now: 128:64 limit: 2048"), std::string::npos);
    texture_delete(&t);

    Texture none {4, 4, 0, nullptr};
    texture_resize_to(&none, 0, 2048, 0);
    EXPECT_EQ(none.width, 4);
}

TEST(Texture, ResampleBlendsNeighboursByIndex) {
    // A 3 x 1 image of 0, 200, 100 widened to 4 x 1: u = 0, 0.75, 1.5, 2.25.
    auto* pixels = static_cast<uint8_t*>(std::calloc(3 * 4, 1));
    pixels[4] = 200;
    pixels[8] = 100;
    Texture t {3, 1, 0, pixels};
    texture_resize_to(&t, 0, 2048, 0);
    ASSERT_EQ(t.width, 4);
    ASSERT_EQ(t.height, 1);
    // The last column's right neighbour lies past the end and repeats the last pixel.
    const int want[4] = {0, 150, 150, 100};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(t.pixels[i * 4], want[i]) << i;
    texture_delete(&t);
}

TEST(Texture, PaletteColours) {
    struct Case {
        int row, column;
        uint32_t rgb;
    } cases[] = {
        {0, 0, 0x0F0F0F}, {0, 1, 0x00001F}, {4, 1, 0x1F1FFF}, {7, 0, 0xEFEFEF}, {7, 1, 0xDFDFFF}, {5, 4, 0x5FFF5F},
    };
    for (const auto& k : cases)
        EXPECT_EQ(texture_block_color(k.row, k.column), k.rgb) << k.row << "," << k.column;
}

TEST(Texture, ComputedTexturesWithoutAContext) {
    match_fog_reset();
    texture_minimap_buffer_create(512, 512);
    texture_init();
    // Palette: the 6 x 6 swatch of row 4, column 1 at (32, 8), transparent between swatches.
    const uint8_t* swatch = texture_color_palette.pixels + (8 * 64 + 32) * 4;
    EXPECT_EQ(swatch[0], 255);
    EXPECT_EQ(swatch[1], 31);
    EXPECT_EQ(swatch[3], 255);
    EXPECT_EQ(texture_color_palette.pixels[(8 * 64 + 38) * 4 + 3], 0);

    // Fog: the fog colour, clear at the centre, opaque from 256 pixels out.
    const uint8_t* fog = texture_fog.pixels;
    EXPECT_EQ(fog[(256 * 512 + 256) * 4 + 3], 0);
    EXPECT_EQ(fog[(256 * 512 + 384) * 4 + 3], 127);
    EXPECT_EQ(fog[(256 * 512 + 511) * 4 + 3], 254);
    EXPECT_EQ(fog[(256 * 512 + 0) * 4 + 3], 255);
    EXPECT_EQ(fog[0 + 0], 127);
    EXPECT_EQ(fog[0 + 1], 232);
    EXPECT_EQ(fog[0 + 2], 255);

    // Overview: white at start; a tile lands at its block position.
    EXPECT_EQ(texture_minimap.width, 512);
    EXPECT_EQ(texture_minimap.pixels[0], 0xFF);
    uint32_t tile[256];
    for (int i = 0; i < 256; i++)
        tile[i] = static_cast<uint32_t>(i);
    texture_minimap_tile(32, 48, tile);
    uint32_t pixel;
    std::memcpy(&pixel, texture_minimap.pixels + ((48 + 2) * 512 + 32 + 3) * 4, 4);
    EXPECT_EQ(pixel, 2U * 16 + 3);

    // A new fog colour (from the server) reaches the texture at the next refresh.
    float red[4] = {1, 0, 0, 1};
    std::copy(red, red + 4, fog_color);
    texture_fog_refresh();
    EXPECT_EQ(texture_fog.pixels[0], 255);
    EXPECT_EQ(texture_fog.pixels[1], 0);
}
