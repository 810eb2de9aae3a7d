// PNG loading with its size checks, and the flag atlas lookup. Headless: textures
// are decoded and fitted without a context.
#include "texture.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Each byte of the image, alpha included, is 0x80, so a test can check a pixel without knowing its
// place.
std::vector<uint8_t> encode(unsigned w, unsigned h) {
    // Widening the first factor makes the whole product size_t, so large sides don't wrap in
    // unsigned.
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 0x80);
    unsigned char* png = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_encode32(&png, &size, rgba.data(), w, h), 0u);
    std::vector<uint8_t> out(png, png + size);
    // lodepng allocates the file with malloc and leaves it to the caller, so it is copied and then
    // freed here.
    std::free(png);
    return out;
}

// The same file with other dimensions in its header (and a valid header CRC).
std::vector<uint8_t> with_declared_size(std::vector<uint8_t> png, uint32_t w, uint32_t h) {
    uint8_t* ihdr = png.data() + 8; // length, "IHDR", then width and height
    for (int i = 0; i < 4; i++) {
        // PNG numbers have the high byte first: 100000 is written as 00 01 86 A0.
        ihdr[8 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
        ihdr[12 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
    }
    // With the old checksum the file could be refused for its CRC, and the size check would go
    // untested.
    lodepng_chunk_generate_crc(ihdr);
    return png;
}

// Gives back the error code, 0 for success. The pixels are freed here, so callers can ask for the
// size but never for the image.
unsigned decode(const std::vector<uint8_t>& png, unsigned* w = nullptr, unsigned* h = nullptr) {
    uint8_t* pixels = nullptr;
    unsigned width = 0, height = 0;
    unsigned error = texture_decode_png(png.data(), png.size(), &pixels, &width, &height);
    // A failed decode must leave no buffer behind; free then gets null, which does nothing.
    if (error) {
        EXPECT_EQ(pixels, nullptr);
    }
    std::free(pixels);
    if (w)
        *w = width;
    if (h)
        *h = height;
    return error;
}

} // namespace

TEST(TexturePng, DecodesToRgbaOfTheImageSize) {
    unsigned w = 0, h = 0;
    EXPECT_EQ(decode(encode(100, 60), &w, &h), 0u);
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 60u);
}

TEST(TexturePng, HostileFilesAreRefused) {
    const std::vector<uint8_t> good = encode(16, 16);
    EXPECT_EQ(decode(with_declared_size(good, 100000, 100000)), TEXTURE_ERROR_TOO_LARGE);
    // Only 5000 pixels in all, so the limit holds for each side and not just for the area.
    EXPECT_EQ(decode(with_declared_size(good, 5000, 1)), TEXTURE_ERROR_TOO_LARGE);
    EXPECT_NE(decode(with_declared_size(good, 0, 16)), 0u);
    // A size that passes the check but does not match the data.
    EXPECT_NE(decode(with_declared_size(good, 4096, 4096)), 0u);
    // The cuts are an empty file, one inside the 8-byte signature, one inside the header chunk
    // between width and height, one at half, and one that loses the 12-byte end chunk and the last
    // CRC byte before it.
    for (size_t cut : {size_t {0}, size_t {7}, size_t {20}, good.size() / 2, good.size() - 13})
        EXPECT_NE(decode(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut))), 0u) << cut;
    // A fixed formula instead of random numbers, so a failure can be repeated. The first byte is
    // 13, which already differs from a PNG signature.
    std::vector<uint8_t> noise(300);
    for (size_t i = 0; i < noise.size(); i++)
        noise[i] = static_cast<uint8_t>(i * 97 + 13);
    EXPECT_NE(decode(noise), 0u);
}

TEST(TexturePng, BrokenOrMissingFileLeavesTheTextureEmpty) {
    const auto folder = std::filesystem::temp_directory_path() / ("brickfront_texture_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string broken = (folder / "broken.png").string();
    std::vector<uint8_t> png = with_declared_size(encode(8, 8), 100000, 100000);
    // The temporary stream closes at the end of the statement, so the file is complete when
    // texture_load opens it.
    std::ofstream(broken, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());

    LogCapture log;
    // One texture serves all three loads: the two failures must leave it empty, and the good file
    // must then still load into it.
    Texture t {};
    EXPECT_EQ(texture_load(&t, broken.c_str()), 0);
    EXPECT_EQ(t.pixels, nullptr);
    EXPECT_EQ(t.texture, 0u);
    EXPECT_EQ(texture_load(&t, (folder / "missing.png").string().c_str()), 0);
    EXPECT_EQ(t.pixels, nullptr);
    const std::string text = log.text();
    EXPECT_NE(text.find("Could not load texture (1000): image too large"), std::string::npos) << text;
    EXPECT_NE(text.find("missing.png"), std::string::npos) << text;

    const std::string good = (folder / "good.png").string();
    png = encode(100, 60);
    std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    EXPECT_EQ(texture_load(&t, good.c_str()), 1);
    // The size reported is that of the image, 100 by 60, although neither side is a power of two.
    EXPECT_EQ(t.width, 100);
    EXPECT_EQ(t.height, 60);
    ASSERT_NE(t.pixels, nullptr);
    EXPECT_EQ(t.pixels[0], 0x80);
    texture_delete(&t);
    std::filesystem::remove_all(folder);
}

TEST(TextureFlags, CellsOfCodes) {
    struct Case {
        const char* code;
        float u, v;
    };
    // The atlas has 14 cells a row, each 0.0703125 wide and 0.046875 high. Index 125 is row 8,
    // column 13, the last of its row, and 126 opens row 9. Unknown, empty and lower-case codes
    // share the cell at the start of row 20.
    const Case cases[] = {
        {"AD", 0, 0},
        {"AE", 0.0703125F, 0},
        {"BA", 3 * 0.0703125F, 0.046875F}, // index 17: row 1, column 3
        {"LAN", 0, 0.421875F},             // index 126
        {"ZW", (250 % 14) * 0.0703125F, (250 / 14) * 0.046875F},
        {"??", 0, 0.9375F},
        {"", 0, 0.9375F},
        {"ad", 0, 0.9375F},
        {"LA", 0.9140625F, 0.375F}, // index 125, the cell before "LAN"
    };
    for (const Case& c : cases) {
        // Starting at -1, a value no cell has, shows an output that was never written.
        float u = -1, v = -1;
        texture_flag_offset(c.code, &u, &v);
        EXPECT_FLOAT_EQ(u, c.u) << c.code;
        EXPECT_FLOAT_EQ(v, c.v) << c.code;
    }
    // The codes must rise strictly in strcmp order, which also rules out duplicates. A prefix
    // sorts first, so "LA" stands before "LAN".
    for (int i = 1; i < TEXTURE_FLAG_COUNT; i++)
        EXPECT_LT(std::strcmp(texture_flag_codes[i - 1], texture_flag_codes[i]), 0) << i;
}
