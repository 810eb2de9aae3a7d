#include "icon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

namespace {

// The splash's colours: the ground's grass, the title's two brick colours.
constexpr Rgba GRASS = {92, 158, 64, 255}, BRICK = {214, 96, 52, 255}, STEEL = {84, 136, 204, 255};
constexpr Rgba MORTAR = {40, 36, 34, 255}, OUTLINE = {16, 16, 16, 235};
// Face shades as the renderer lights a block: top brightest, the far side darkest.
constexpr float TOP_SHADE = 1.12f, LEFT_SHADE = 0.95f, RIGHT_SHADE = 0.8f;

struct Point {
    float x, y;
};

// The point o + a u + b v of a face spanned by u and v.
Point at(Point o, Point u, Point v, float a, float b) { return {o.x + u.x * a + v.x * b, o.y + u.y * a + v.y * b}; }

Rgba tone(Rgba base, float k) {
    return {static_cast<uint8_t>(std::min(255.0f, base.r * k)), static_cast<uint8_t>(std::min(255.0f, base.g * k)),
            static_cast<uint8_t>(std::min(255.0f, base.b * k)), 255};
}

// A little lighter or darker per brick, as the map varies its block colours; the
// same brick gets the same tone at every size.
float variation(int i, int j, uint32_t seed) {
    uint32_t h = (static_cast<uint32_t>(i * 31 + j * 17) ^ seed) * 2654435761u;
    return 0.88f + 0.24f * ((h >> 11) & 255) / 255.0f;
}

// The part [a0, a1] x [b0, b1] of a face.
void patch(Image& im, Point o, Point u, Point v, float a0, float a1, float b0, float b1, Rgba color) {
    Point p0 = at(o, u, v, a0, b0), p1 = at(o, u, v, a1, b0), p2 = at(o, u, v, a1, b1), p3 = at(o, u, v, a0, b1);
    image_polygon(im, {p0.x, p0.y, p1.x, p1.y, p2.x, p2.y, p3.x, p3.y}, color);
}

// A side of the block as a brick wall: `rows` courses of two bricks, every other
// course shifted by half a brick, with `mortar` pixels of joint.
void wall(Image& im, Point o, Point u, Point v, int rows, float mortar, Rgba base, float shade, uint32_t seed) {
    patch(im, o, u, v, 0, 1, 0, 1, rows > 1 ? MORTAR : tone(base, shade));
    if (rows <= 1) return;
    float gu = mortar / std::hypot(u.x, u.y) / 2, gv = mortar / std::hypot(v.x, v.y) / 2;
    for (int j = 0; j < rows; j++) {
        float shift = (j % 2) * 0.25f;
        for (int i = -1; i < 2; i++) {
            float a0 = std::max(0.0f, i * 0.5f + shift), a1 = std::min(1.0f, (i + 1) * 0.5f + shift);
            if (a1 <= a0) continue;
            float b0 = static_cast<float>(j) / rows, b1 = static_cast<float>(j + 1) / rows;
            patch(im, o, u, v, a0 + gu, a1 - gu, b0 + gv, b1 - gv, tone(base, shade * variation(i + 1, j, seed)));
        }
    }
}

}  // namespace

Image icon_build(int size) {
    Image im = image_make(size, size);
    // A cube seen from above at the 2:1 angle of pixel art: the outline is a hexagon
    // as wide as it is high, with room left for the outline.
    float margin = std::max(1.5f, size * 0.06f);
    float w = size - 2 * margin, h = w / 2, c = size / 2.0f;
    Point top = {c, margin}, right = {c + h, margin + h / 2}, bottom = {c, margin + h}, left = {c - h, margin + h / 2};
    Point down = {0, w - h};
    // Grass on top, the two bricks of the title on the sides.
    patch(im, top, {right.x - top.x, right.y - top.y}, {left.x - top.x, left.y - top.y}, 0, 1, 0, 1,
          tone(GRASS, TOP_SHADE));
    int rows = size >= 48 ? 4 : size >= 32 ? 3 : 1;
    float mortar = std::max(1.0f, size / 64.0f);
    wall(im, left, {bottom.x - left.x, bottom.y - left.y}, down, rows, mortar, BRICK, LEFT_SHADE, 0x77u);
    wall(im, bottom, {right.x - bottom.x, right.y - bottom.y}, down, rows, mortar, STEEL, RIGHT_SHADE, 0x93u);
    image_outline(im, OUTLINE);
    return im;
}

int icon_write_all(const std::string& folder) {
    int written = 0;
    for (int size : ICON_SIZES) {
        std::string sub = folder + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
        std::error_code error;
        std::filesystem::create_directories(sub, error);
        written += image_save_png(icon_build(size), sub + "/brickfront.png");
    }
    return written;
}
