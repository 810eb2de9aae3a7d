#pragma once
// RGBA image painter for the generated pictures and the contact sheet: shapes with
// coverage anti-aliasing, a built-in 5 x 7 pixel font, and PNG output.
#include <cstdint>
#include <string>
#include <vector>

struct Rgba {
    uint8_t r, g, b, a;
};

// Pixels row by row from the top, R first; owned by the record.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;
};

Image image_make(int width, int height, Rgba fill = {0, 0, 0, 0});
// Pixel access; reads outside give transparent black, writes outside are dropped.
Rgba image_get(const Image& image, int x, int y);
void image_set(Image& image, int x, int y, Rgba color);
// Blends `color` over the pixel with extra coverage 0..1 (source-over).
void image_blend(Image& image, int x, int y, Rgba color, float coverage = 1.0f);

// Filled axis-aligned rectangle, pixel units, corners included: [x0, x1] x [y0, y1].
void image_rect(Image& image, int x0, int y0, int x1, int y1, Rgba color);
// One-pixel rectangle outline.
void image_frame(Image& image, int x0, int y0, int x1, int y1, Rgba color);
// Anti-aliased filled disc and ring (centre and radii in pixels, pixel centres at +0.5).
void image_disc(Image& image, float cx, float cy, float radius, Rgba color);
void image_ring(Image& image, float cx, float cy, float inner, float outer, Rgba color);
// Anti-aliased thick line segment with round caps.
void image_line(Image& image, float x0, float y0, float x1, float y1, float width, Rgba color);
// Filled convex or concave polygon (even-odd rule), 4 x 4 supersampled.
void image_polygon(Image& image, const std::vector<float>& xy, Rgba color);
// Draws `source` with its top-left corner at (x, y), blending.
void image_blit(Image& image, const Image& source, int x, int y);
// Nearest-neighbour copy of `source` scaled to w x h at (x, y), blending, multiplied by `tint`.
void image_blit_scaled(Image& image, const Image& source, int x, int y, int w, int h,
                       Rgba tint = {255, 255, 255, 255});
// Adds a one-pixel dark outline around every opaque region (alpha >= 128).
void image_outline(Image& image, Rgba color);

// Text in the built-in pixel font: each glyph is 5 x 7 cells of `scale` pixels with one
// cell of spacing. Lower case prints as upper case; unknown characters as a box.
void image_text(Image& image, int x, int y, const std::string& text, int scale, Rgba color);
int image_text_width(const std::string& text, int scale);

// Encodes as 8-bit RGBA PNG. 1 on success, 0 with a log line on failure.
int image_save_png(const Image& image, const std::string& path);
// Decodes a PNG file into RGBA; 0 with a log line when it cannot be read.
int image_load_png(Image& image, const std::string& path);
