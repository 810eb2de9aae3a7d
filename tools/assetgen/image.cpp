/*
 * Paints shapes, pictures and text into an in-memory RGBA image and moves such images to and from
 * PNG files. Shapes, blits and text work out a coverage or a source colour for each pixel and hand
 * it to image_blend, which clips to the image and mixes the colour in. So callers may draw partly
 * outside, and later calls land on top of earlier ones. No state is kept between calls: everything
 * lives in the Image passed in, so different images can be painted at the same time.
 */
#include "image.h"

#include <libdeflate.h>
#include <lodepng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "log.h"

namespace {

// 5 x 7 glyphs, one byte per row, bit 4 the leftmost cell.
struct Glyph {
    char c;
    std::array<uint8_t, 7> rows;
};

// The top row of 'A', 0x0E, is 01110 in five bits and lights the three middle cells. Lower-case
// 'x' has a smaller glyph of its own; the other letters exist in upper case only.
constexpr Glyph FONT[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},                       {'.', {0, 0, 0, 0, 0, 0x0C, 0x0C}},
    {',', {0, 0, 0, 0, 0x0C, 0x04, 0x08}},              {':', {0, 0x0C, 0x0C, 0, 0x0C, 0x0C, 0}},
    {'-', {0, 0, 0, 0x1F, 0, 0, 0}},                    {'_', {0, 0, 0, 0, 0, 0, 0x1F}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},  {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0, 0x04}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0, 0x04}},     {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},  {'x', {0, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0}},
    {'+', {0, 0x04, 0x04, 0x1F, 0x04, 0x04, 0}},        {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
};

// PNG compression through libdeflate: the same files, several times faster than the
// encoder's own deflate, which keeps the build's asset step short.
unsigned deflate_zlib(unsigned char** out, size_t* out_size, const unsigned char* in, size_t in_size,
                      const LodePNGCompressSettings*) {
    // A compressor is made and freed per call, so encodes running at once share nothing.
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    if (!c) return 83;  // the encoder's code for a failed allocation
    size_t bound = libdeflate_zlib_compress_bound(c, in_size);
    auto* buffer = static_cast<unsigned char*>(std::malloc(bound));  // freed by the encoder
    // n stays 0 both when malloc fails and when compression fails, so one test covers both; free
    // accepts the null buffer of the first case.
    size_t n = buffer ? libdeflate_zlib_compress(c, in, in_size, buffer, bound) : 0;
    libdeflate_free_compressor(c);
    if (!n) {
        std::free(buffer);
        return 83;
    }
    *out = buffer;
    *out_size = n;
    return 0;
}

constexpr std::array<uint8_t, 7> UNKNOWN = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};

const std::array<uint8_t, 7>& glyph_rows(char c) {
    // 'x' is left alone so that the search reaches its own glyph instead of the one for 'X'.
    if (c >= 'a' && c <= 'z' && c != 'x') c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph& g : FONT)
        if (g.c == c) return g.rows;
    return UNKNOWN;
}

float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

}  // namespace

Image image_make(int width, int height, Rgba fill) {
    Image image;
    image.width = width;
    image.height = height;
    // The cast widens the product to size_t before multiplying, so a large picture does not
    // overflow int.
    image.pixels.assign(static_cast<size_t>(width) * height, fill);
    return image;
}

Rgba image_get(const Image& image, int x, int y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return {0, 0, 0, 0};
    return image.pixels[static_cast<size_t>(y) * image.width + x];
}

void image_set(Image& image, int x, int y, Rgba color) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    image.pixels[static_cast<size_t>(y) * image.width + x] = color;
}

// Source-over with straight, not premultiplied, alpha. White at coverage 0.5 over opaque black
// gives sa 0.5 and oa 1, so each channel is 127.5 and rounds to 128. Over a fully transparent
// pixel the colour is kept whole and only the alpha becomes sa.
void image_blend(Image& image, int x, int y, Rgba color, float coverage) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    Rgba& d = image.pixels[static_cast<size_t>(y) * image.width + x];
    float sa = color.a / 255.0f * clamp01(coverage);
    // Leaving here also keeps oa above zero for the division below.
    if (sa <= 0.0f) return;
    float da = d.a / 255.0f;
    float oa = sa + da * (1.0f - sa);
    auto channel = [&](uint8_t s, uint8_t dc) {
        float v = (s * sa + dc * da * (1.0f - sa)) / oa;
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
    };
    d = {channel(color.r, d.r), channel(color.g, d.g), channel(color.b, d.b),
         static_cast<uint8_t>(std::lround(oa * 255.0f))};
}

void image_rect(Image& image, int x0, int y0, int x1, int y1, Rgba color) {
    // The loops are clipped to the image first, so a huge rectangle costs no more than its visible
    // part. Corners in the wrong order draw nothing.
    for (int y = std::max(0, y0); y <= std::min(image.height - 1, y1); y++)
        for (int x = std::max(0, x0); x <= std::min(image.width - 1, x1); x++) image_blend(image, x, y, color);
}

void image_frame(Image& image, int x0, int y0, int x1, int y1, Rgba color) {
    image_rect(image, x0, y0, x1, y0, color);
    image_rect(image, x0, y1, x1, y1, color);
    // The sides leave out the corner rows already painted, since a translucent colour blended
    // twice would show darker corners.
    image_rect(image, x0, y0 + 1, x0, y1 - 1, color);
    image_rect(image, x1, y0 + 1, x1, y1 - 1, color);
}

void image_ring(Image& image, float cx, float cy, float inner, float outer, Rgba color) {
    // The box reaches one pixel past the outer radius to take in the soft edge.
    int x0 = static_cast<int>(std::floor(cx - outer - 1)), x1 = static_cast<int>(std::ceil(cx + outer + 1));
    int y0 = static_cast<int>(std::floor(cy - outer - 1)), y1 = static_cast<int>(std::ceil(cy + outer + 1));
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
            // Each edge fades over one pixel centred on its radius. With outer 10, a pixel centre
            // at distance 9.5 is fully covered, at 10 half and at 10.5 not at all. The product of
            // the two edges leaves only the band between them.
            float cover = clamp01(outer - d + 0.5f) * clamp01(d - inner + 0.5f);
            if (cover > 0.0f) image_blend(image, x, y, color, cover);
        }
}

void image_disc(Image& image, float cx, float cy, float radius, Rgba color) {
    // An inner radius of -1 keeps the inner edge's factor at 1 even in the centre; with 0 a pixel
    // centred at distance 0 would be only half covered.
    image_ring(image, cx, cy, -1.0f, radius, color);
}

void image_line(Image& image, float x0, float y0, float x1, float y1, float width, Rgba color) {
    float r = width * 0.5f;
    int bx0 = static_cast<int>(std::floor(std::min(x0, x1) - r - 1));
    int bx1 = static_cast<int>(std::ceil(std::max(x0, x1) + r + 1));
    int by0 = static_cast<int>(std::floor(std::min(y0, y1) - r - 1));
    int by1 = static_cast<int>(std::ceil(std::max(y0, y1) + r + 1));
    float dx = x1 - x0, dy = y1 - y0;
    // The floor avoids dividing by zero when both ends coincide; such a line comes out as a round
    // dot.
    float len2 = std::max(dx * dx + dy * dy, 1e-6f);
    for (int y = by0; y <= by1; y++)
        for (int x = bx0; x <= bx1; x++) {
            float px = x + 0.5f - x0, py = y + 0.5f - y0;
            // t is the place along the segment nearest to the pixel, 0 at the start and 1 at the
            // end. Clamping it makes pixels beyond an end measure to that end point, which gives
            // the round caps.
            float t = std::clamp((px * dx + py * dy) / len2, 0.0f, 1.0f);
            float d = std::hypot(px - t * dx, py - t * dy);
            float cover = clamp01(r - d + 0.5f);
            if (cover > 0.0f) image_blend(image, x, y, color, cover);
        }
}

// Takes x, y pairs and closes the shape from the last point to the first. Fewer than three points
// draw nothing, and an odd trailing number is ignored.
void image_polygon(Image& image, const std::vector<float>& xy, Rgba color) {
    size_t n = xy.size() / 2;
    if (n < 3) return;
    float minx = xy[0], maxx = xy[0], miny = xy[1], maxy = xy[1];
    for (size_t i = 0; i < n; i++) {
        minx = std::min(minx, xy[2 * i]);
        maxx = std::max(maxx, xy[2 * i]);
        miny = std::min(miny, xy[2 * i + 1]);
        maxy = std::max(maxy, xy[2 * i + 1]);
    }
    constexpr int SS = 4;
    for (int y = static_cast<int>(std::floor(miny)); y <= static_cast<int>(std::ceil(maxy)); y++)
        for (int x = static_cast<int>(std::floor(minx)); x <= static_cast<int>(std::ceil(maxx)); x++) {
            int inside = 0;
            for (int sy = 0; sy < SS; sy++)
                for (int sx = 0; sx < SS; sx++) {
                    float px = x + (sx + 0.5f) / SS, py = y + (sy + 0.5f) / SS;
                    bool in = false;
                    for (size_t i = 0, j = n - 1; i < n; j = i++) {
                        float xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
                        // Counts the edges crossed to the right of the sample; an odd count is
                        // inside. The edge's ends must lie on different sides of py, so yj - yi is
                        // never zero here, and a corner shared by two edges is not counted twice.
                        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
                    }
                    inside += in;
                }
            // With 8 of the 16 samples inside, the pixel gets coverage 0.5.
            if (inside) image_blend(image, x, y, color, static_cast<float>(inside) / (SS * SS));
        }
}

void image_blit(Image& image, const Image& source, int x, int y) {
    for (int j = 0; j < source.height; j++)
        for (int i = 0; i < source.width; i++) image_blend(image, x + i, y + j, image_get(source, i, j));
}

void image_blit_scaled(Image& image, const Image& source, int x, int y, int w, int h, Rgba tint) {
    if (w <= 0 || h <= 0) return;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            // Integer division picks the source pixel: 2 columns drawn 4 wide are read as 0, 0, 1,
            // 1. The earlier return for w or h of zero guards these divisions.
            Rgba s = image_get(source, i * source.width / w, j * source.height / h);
            s = {static_cast<uint8_t>(s.r * tint.r / 255), static_cast<uint8_t>(s.g * tint.g / 255),
                 static_cast<uint8_t>(s.b * tint.b / 255), static_cast<uint8_t>(s.a * tint.a / 255)};
            image_blend(image, x + i, y + j, s);
        }
}

void image_outline(Image& image, Rgba color) {
    // Neighbours are tested on the unpainted copy; otherwise a freshly drawn outline pixel would
    // count as opaque and the outline would spread across the picture.
    Image copy = image;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            if (image_get(copy, x, y).a >= 128) continue;
            bool edge = false;
            for (int d = 0; d < 4 && !edge; d++) {
                static constexpr int DX[4] = {1, -1, 0, 0}, DY[4] = {0, 0, 1, -1};
                // Reads past the border are transparent, so a shape that touches the image's edge
                // gets no outline on that side. Painters need to leave a free pixel there.
                edge = image_get(copy, x + DX[d], y + DY[d]).a >= 128;
            }
            if (edge) {
                // The outline goes under whatever soft edge the pixel already has.
                Rgba under = image_get(copy, x, y);
                image_set(image, x, y, color);
                image_blend(image, x, y, under);
            }
        }
}

// (x, y) is the top-left corner of the first glyph. There is no line break handling: a newline is
// drawn as the unknown box.
void image_text(Image& image, int x, int y, const std::string& text, int scale, Rgba color) {
    int pen = x;
    for (char c : text) {
        const auto& rows = glyph_rows(c);
        for (int r = 0; r < 7; r++)
            for (int col = 0; col < 5; col++)
                if (rows[r] & (0x10 >> col))
                    image_rect(image, pen + col * scale, y + r * scale, pen + col * scale + scale - 1,
                               y + r * scale + scale - 1, color);
        pen += 6 * scale;
    }
}

int image_text_width(const std::string& text, int scale) {
    // The gap after the last glyph is dropped: 5 characters at scale 14 give 5 * 6 * 14 - 14 =
    // 406.
    return text.empty() ? 0 : static_cast<int>(text.size()) * 6 * scale - scale;
}

int image_save_png(const Image& image, const std::string& path) {
    lodepng::State state;
    state.encoder.zlibsettings.custom_zlib = deflate_zlib;
    std::vector<unsigned char> png;
    // LodePNG's default raw format is 8-bit RGBA, which matches the four bytes of Rgba in order,
    // so the pixels go in without conversion.
    unsigned error = lodepng::encode(png, reinterpret_cast<const unsigned char*>(image.pixels.data()),
                                     static_cast<unsigned>(image.width), static_cast<unsigned>(image.height), state);
    if (!error) error = lodepng::save_file(png, path);
    if (error) {
        log_error("could not write %s: %s", path.c_str(), lodepng_error_text(error));
        return 0;
    }
    return 1;
}

int image_load_png(Image& image, const std::string& path) {
    std::vector<unsigned char> data;
    unsigned w = 0, h = 0;
    // The default output is four bytes per pixel whatever the file's own colour type, which the
    // copy loop below relies on. On failure the caller's image has not been touched yet.
    unsigned error = lodepng::decode(data, w, h, path);
    if (error) {
        log_error("could not read %s: %s", path.c_str(), lodepng_error_text(error));
        return 0;
    }
    image = image_make(static_cast<int>(w), static_cast<int>(h));
    for (size_t i = 0; i < image.pixels.size(); i++)
        image.pixels[i] = {data[4 * i], data[4 * i + 1], data[4 * i + 2], data[4 * i + 3]};
    return 1;
}
