/*
 * Paints the game's interface pictures in code and writes them as PNG files. Each painter takes no
 * input beyond constants and returns a fresh Image, built by layering shapes from back to front,
 * often with an outline as the last step. images_build runs the painters listed in its table and
 * returns named pictures in table order; images_write then saves such a list under a root folder.
 * The brick patterns take their variation from fixed hashes rather than a random generator, so
 * repeated runs paint the same pixels.
 */
#include "images.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "output.h"

namespace {

constexpr Rgba WHITE = {255, 255, 255, 255}, LIGHT = {222, 222, 222, 255}, MID = {168, 168, 168, 255};
constexpr Rgba SHADE = {120, 120, 120, 255}, OUTLINE = {16, 16, 16, 235};
constexpr float PI = 3.14159265f;

// HUD icons are white and grey so that the HUD's tint (white, yellow, red) colours them;
// the dark outline keeps them readable over any scene.
// Shades the lower and right rim of every opaque shape, two pixels deep: a bevel.
void bevel(Image& im, Rgba shade) {
    // Opacity is judged on the copy, so the result does not depend on the shade's own alpha.
    Image copy = im;
    for (int y = 0; y < im.height; y++)
        for (int x = 0; x < im.width; x++) {
            if (image_get(copy, x, y).a < 128) continue;
            bool rim = false;
            // Looks one and two pixels to the right and below. In the health cross the upright
            // ends at column 20, so above the arms its columns 19 and 20 are shaded. Outside the
            // image reads as transparent, so the border counts as a rim too.
            for (int d = 1; d <= 2; d++) rim |= image_get(copy, x + d, y).a < 128 || image_get(copy, x, y + d).a < 128;
            if (rim) image_set(im, x, y, shade);
        }
}

Image health() {
    Image im = image_make(32, 32);
    // Both bars are 10 pixels thick, 11 to 20, and run from 3 to 28, which centres the cross in 32
    // pixels and leaves room for the outline.
    image_rect(im, 11, 3, 20, 28, WHITE);
    image_rect(im, 3, 11, 28, 20, WHITE);
    // The bevel has to come before the outline: at alpha 235 outline pixels count as opaque, and
    // they would be shaded in place of the cross.
    bevel(im, MID);
    image_outline(im, OUTLINE);
    return im;
}

Image block_icon() {
    Image im = image_make(32, 32);
    // The top, left and right faces share the corner (16, 15) and differ only in brightness, which
    // gives the cube its depth.
    image_polygon(im, {16, 2, 29, 8.5f, 16, 15, 3, 8.5f}, WHITE);
    image_polygon(im, {3, 8.5f, 16, 15, 16, 29.5f, 3, 23}, MID);
    image_polygon(im, {16, 15, 29, 8.5f, 29, 23, 16, 29.5f}, SHADE);
    image_line(im, 16, 15, 16, 29, 1.0f, {90, 90, 90, 255});
    // These lines also cover the slanted seams, where two half-covered edges blend to an alpha of
    // only 0.75.
    image_line(im, 3.5f, 8.7f, 16, 15, 1.0f, {200, 200, 200, 255});
    image_line(im, 16, 15, 28.5f, 8.7f, 1.0f, {200, 200, 200, 255});
    image_outline(im, OUTLINE);
    return im;
}

Image grenade_icon() {
    Image im = image_make(32, 32);
    image_disc(im, 15, 19.5f, 9.5f, LIGHT);
    // A smaller disc set up and to the left serves as the highlight; the bands are drawn over it.
    image_disc(im, 13, 17, 4.0f, WHITE);
    for (float y : {15.5f, 20.0f, 24.5f}) image_line(im, 7, y, 23, y, 1.0f, MID);
    image_line(im, 15, 10.5f, 15, 29, 1.0f, MID);
    image_rect(im, 12, 6, 18, 10, MID);  // fuse
    image_rect(im, 13, 4, 17, 6, LIGHT);
    image_line(im, 18, 6, 24, 9, 2.0f, WHITE);  // lever
    image_line(im, 24, 9, 25, 19, 2.0f, WHITE);
    image_ring(im, 9, 6, 1.6f, 3.3f, WHITE);  // pin ring
    image_outline(im, OUTLINE);
    return im;
}

Image rifle_ammo() {
    Image im = image_make(32, 32);
    image_polygon(im, {13.5f, 8, 15.5f, 1.5f, 16.5f, 1.5f, 18.5f, 8}, LIGHT);  // pointed bullet
    image_rect(im, 13, 8, 18, 11, MID);    // neck
    // Polygon coordinates are pixel edges while rectangles include their last pixel, so the
    // shoulder's base from 11 to 21 meets the case drawn as columns 11 to 20.
    image_polygon(im, {13, 11, 19, 11, 21, 14, 11, 14}, WHITE);  // shoulder
    image_rect(im, 11, 14, 20, 27, WHITE);
    image_rect(im, 18, 14, 20, 27, MID);
    image_rect(im, 10, 27, 21, 29, LIGHT);  // rim
    image_outline(im, OUTLINE);
    return im;
}

Image smg_ammo() {
    Image im = image_make(32, 32);
    // Each round is 7 columns wide at a step of 9, so two columns stay free between neighbours,
    // and the outlines of both sides fill them exactly.
    for (int x0 : {3, 12, 21}) {
        image_disc(im, x0 + 3.5f, 12.5f, 3.5f, LIGHT);
        image_rect(im, x0, 13, x0 + 6, 16, LIGHT);
        image_rect(im, x0, 16, x0 + 6, 27, WHITE);
        image_rect(im, x0 + 5, 16, x0 + 6, 27, MID);
        image_rect(im, x0, 26, x0 + 6, 27, MID);
    }
    image_outline(im, OUTLINE);
    return im;
}

Image shotgun_ammo() {
    Image im = image_make(32, 32);
    image_rect(im, 9, 3, 22, 21, WHITE);
    // Ribs fall on rows 5, 8, 11, 14 and 17. The shaded right side is painted afterwards, so it
    // runs unbroken over them.
    for (int y = 5; y <= 19; y += 3) image_rect(im, 9, y, 22, y, MID);  // ribbed hull
    image_rect(im, 20, 3, 22, 21, MID);
    image_rect(im, 10, 2, 21, 3, LIGHT);    // crimp
    image_rect(im, 8, 21, 23, 27, LIGHT);   // brass head
    image_rect(im, 7, 27, 24, 29, MID);     // rim
    image_outline(im, OUTLINE);
    return im;
}

// Scope views: square images whose first and last columns are black, since the HUD
// stretches them to fill the sides of a wide window.
Image scope_rifle() {
    constexpr int S = 512;
    constexpr float R = 238.0f;
    Image im = image_make(S, S, {0, 0, 0, 255});
    float c = S / 2.0f;
    for (int y = 0; y < S; y++)
        for (int x = 0; x < S; x++) {
            float d = std::hypot(x + 0.5f - c, y + 0.5f - c);
            // Pixels beyond the lens keep the opaque black fill. The lens radius of 238 is below
            // half the image, 256, which is what keeps the outer columns black.
            if (d > R + 1) continue;
            // Dark at the rim of the lens, clear in the middle.
            float edge = std::clamp((d - R * 0.82f) / (R * 0.18f), 0.0f, 1.0f);
            // Squaring makes the darkening start gently. It begins at distance 195.16; halfway to
            // the rim, at 216.58, edge is 0.5 and the alpha is 255 * 0.25, cut to 63. The d - R
            // term only adds to it past the rim.
            image_set(im, x, y, {0, 0, 0, static_cast<uint8_t>(255 * std::clamp(edge * edge + std::max(0.0f, d - R), 0.0f, 1.0f))});
        }
    Rgba ink = {0, 0, 0, 255};
    // The centre lies between pixels 255 and 256, so the cross is two pixels wide to stay
    // symmetric; the posts likewise cover 252 to 259.
    image_rect(im, static_cast<int>(c) - 1, 0, static_cast<int>(c), S - 1, ink);   // fine cross
    image_rect(im, 0, static_cast<int>(c) - 1, S - 1, static_cast<int>(c), ink);
    image_rect(im, static_cast<int>(c) - 4, static_cast<int>(c + 100), static_cast<int>(c) + 3, S - 1, ink);  // posts
    image_rect(im, static_cast<int>(c) - 4, 0, static_cast<int>(c) + 3, static_cast<int>(c - 100), ink);
    image_rect(im, 0, static_cast<int>(c) - 4, static_cast<int>(c - 100), static_cast<int>(c) + 3, ink);
    image_rect(im, static_cast<int>(c + 100), static_cast<int>(c) - 4, S - 1, static_cast<int>(c) + 3, ink);
    for (int k = 1; k <= 4; k++)  // range dots
        for (int sgn : {-1, 1}) {
            // The dots sit 20, 40, 60 and 80 pixels from the centre, ending before the posts that
            // start at 100.
            image_disc(im, c + sgn * 20.0f * k, c, 2.6f, ink);
            image_disc(im, c, c + sgn * 20.0f * k, 2.6f, ink);
        }
    return im;
}

Image scope_smg() {
    constexpr int S = 512;
    Image im = image_make(S, S, {0, 0, 0, 255});
    float c = S / 2.0f;
    for (int y = 0; y < S; y++)
        for (int x = 0; x < S; x++) {
            float d = std::hypot(x + 0.5f - c, y + 0.5f - c);
            // Image_set replaces the black fill, where blending a transparent colour would leave
            // it opaque. The view is clear up to 215 and darkens to full black at 250; at 232.5
            // the alpha is 127.
            if (d < 250) image_set(im, x, y, {0, 0, 0, static_cast<uint8_t>(255 * std::clamp((d - 215) / 35.0f, 0.0f, 1.0f))});
        }
    image_ring(im, c, c, 236, 250, {40, 42, 46, 255});  // sight housing
    image_polygon(im, {c - 120, 512, c - 70, 400, c + 70, 400, c + 120, 512}, {34, 36, 40, 255});
    Rgba red = {255, 50, 40, 230};
    image_ring(im, c, c, 38, 41.5f, red);  // holographic ring and dot
    image_disc(im, c, c, 3.5f, red);
    for (int k = 0; k < 4; k++) {
        // Four ticks a quarter turn apart, from 44 to 54 pixels out, so that they start beyond the
        // ring's outer edge at 41.5.
        float a = k * PI / 2;
        image_line(im, c + std::cos(a) * 44, c + std::sin(a) * 44, c + std::cos(a) * 54, c + std::sin(a) * 54, 3.0f, red);
    }
    return im;
}

Image scope_shotgun() {
    constexpr int S = 512;
    Image im = image_make(S, S, {0, 0, 0, 255});
    float c = S / 2.0f;
    for (int y = 0; y < S; y++)
        for (int x = 0; x < S; x++) {
            float d = std::hypot(x + 0.5f - c, y + 0.5f - c);
            if (d < 252) {
                // A thick ghost ring around a wide clear aperture.
                float a = d < 150 ? 0.0f : std::clamp((d - 150) / 30.0f, 0.0f, 1.0f) * 0.78f;
                // Takes the darker of two ramps. The first climbs from 150 to 180 and holds at
                // 0.78, an alpha of 198; the second goes from 240 to 252 and closes the view to
                // full opacity, overtaking the first only near 249.
                image_set(im, x, y, {24, 24, 26, static_cast<uint8_t>(255 * std::max(a, std::clamp((d - 240) / 12, 0.0f, 1.0f)))});
            }
        }
    image_ring(im, c, c, 148, 152, {70, 70, 74, 255});
    image_polygon(im, {c - 9, 512, c - 5, c + 8, c + 5, c + 8, c + 9, 512}, {30, 30, 32, 255});  // front post
    // Drawn after the post, whose tip at c + 8 disappears under the bead.
    image_disc(im, c, c + 3, 7.0f, {230, 200, 110, 255});  // bead
    image_disc(im, c - 2, c + 1, 2.5f, {255, 245, 210, 255});
    return im;
}

Image target() {
    Image im = image_make(16, 16);
    // Arms and centre dot are two pixels thick around the middle of the 16 pixels. The single free
    // pixel between each arm and the dot is filled by the outline.
    image_rect(im, 1, 7, 5, 8, WHITE);
    image_rect(im, 10, 7, 14, 8, WHITE);
    image_rect(im, 7, 1, 8, 5, WHITE);
    image_rect(im, 7, 10, 8, 14, WHITE);
    image_rect(im, 7, 7, 8, 8, WHITE);
    image_outline(im, {0, 0, 0, 170});
    return im;
}

// Points up: the HUD turns it towards the source of the damage.
Image indicator() {
    constexpr int S = 200;
    Image im = image_make(S, S);
    float c = S / 2.0f;
    // The upper half is enough, since the arc reaches only 0.62 radians to either side of straight
    // up.
    for (int y = 0; y < S / 2; y++)
        for (int x = 0; x < S; x++) {
            float dx = x + 0.5f - c, dy = y + 0.5f - c;
            float d = std::hypot(dx, dy), a = std::atan2(dx, -dy);  // 0 straight up
            // Full strength up to 0.37 radians from the top, then a fade to nothing at 0.62.
            float arc = std::clamp((0.62f - std::fabs(a)) / 0.25f, 0.0f, 1.0f);
            float band = std::clamp(1.0f - std::fabs(d - 80) / 9.0f, 0.0f, 1.0f);
            // The band peaks at radius 80 and reaches zero 9 pixels away. The factor 1.6 flattens
            // its top, so about 3.4 pixels on each side of 80 stay at full strength before the
            // fall-off.
            float alpha = arc * std::min(1.0f, band * 1.6f);
            if (alpha > 0) image_blend(im, x, y, {230, 30, 24, 255}, alpha * 0.9f);
        }
    image_polygon(im, {c - 12, 14, c, 2, c + 12, 14}, {250, 60, 40, 230});
    return im;
}

Image player_mark() {
    Image im = image_make(16, 16);
    // The third point is pulled up to 10.5 to notch the base, so the shape is concave and relies
    // on the even-odd fill.
    image_polygon(im, {8, 1, 14, 14, 8, 10.5f, 2, 14}, WHITE);
    image_outline(im, {0, 0, 0, 200});
    return im;
}

Image medical() {
    Image im = image_make(16, 16);
    image_rect(im, 6, 2, 9, 13, WHITE);
    image_rect(im, 2, 6, 13, 9, WHITE);
    return im;
}

Image intel_mark() {
    Image im = image_make(16, 16);
    image_rect(im, 1, 5, 14, 13, WHITE);
    // The frame's bottom row lies on the body's top row, so the handle joins it without a gap.
    image_frame(im, 5, 2, 10, 5, WHITE);
    image_rect(im, 1, 8, 14, 8, MID);
    image_rect(im, 4, 7, 5, 9, SHADE);
    image_rect(im, 10, 7, 11, 9, SHADE);
    image_outline(im, {0, 0, 0, 200});
    return im;
}

Image command_mark() {
    Image im = image_make(16, 16);
    image_rect(im, 3, 1, 4, 13, WHITE);
    // The flag starts at edge 5, right where the pole's last column, 4, ends.
    image_polygon(im, {5, 1.5f, 14.5f, 4.5f, 5, 8}, WHITE);
    image_rect(im, 1, 13, 7, 14, WHITE);
    image_outline(im, {0, 0, 0, 200});
    return im;
}

Image tracer_mark() {
    Image im = image_make(16, 16);
    for (int y = 1; y <= 14; y++) {
        float t = (14 - y) / 13.0f;  // 1 at the head (top)
        // The colour runs from {255, 255, 230, 255} in row 1 to {255, 200, 80, 40} in row 14, so
        // the tail both reddens and fades.
        Rgba c = {255, static_cast<uint8_t>(200 + 55 * t), static_cast<uint8_t>(80 + 150 * t), static_cast<uint8_t>(40 + 215 * t)};
        image_rect(im, 7, y, 8, y, c);
    }
    image_rect(im, 6, 1, 9, 3, {255, 250, 220, 255});
    return im;
}

Image wait_spinner() {
    Image im = image_make(64, 64);
    for (int i = 0; i < 12; i++) {
        // Steps of 30 degrees clockwise from the top, as sine goes to x and the cosine is
        // subtracted from y. Alpha rises from 0.15 at the top dot to 1 at the last, which sits
        // just before it.
        float a = i * PI / 6;
        float alpha = 0.15f + 0.85f * i / 11.0f;
        image_disc(im, 32 + std::sin(a) * 22, 32 - std::cos(a) * 22, 4.6f, {255, 255, 255, static_cast<uint8_t>(255 * alpha)});
    }
    return im;
}

Image button_base() {
    Image im = image_make(32, 32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            // Distance from a central square reaching 11 pixels each way; it is zero inside, and a
            // limit on it gives rounded corners. Column 0 lies at 4.5 and stays clear, while
            // column 1 lies at 3.5 and becomes the edge.
            float dx = std::max(0.0f, std::fabs(x + 0.5f - 16) - 11), dy = std::max(0.0f, std::fabs(y + 0.5f - 16) - 11);
            float d = std::hypot(dx, dy);
            if (d < 4.5f) image_set(im, x, y, {34, 36, 40, static_cast<uint8_t>(d > 3.5f ? 255 * (4.5f - d) : 220)});
            if (d > 3.2f && d < 4.4f) image_blend(im, x, y, {190, 190, 190, 255}, 1.0f);
        }
    return im;
}

Image join_button() {
    Image im = button_base();
    image_polygon(im, {10, 7.5f, 24, 16, 10, 24.5f}, {96, 214, 96, 255});
    // The brighter triangle covers the upper half of the first one, down to the row of its tip.
    image_polygon(im, {10, 7.5f, 24, 16, 10, 16}, {140, 236, 140, 255});
    return im;
}

Image reload_button() {
    Image im = button_base();
    Rgba c = {130, 190, 255, 255};
    // The arc is built from 40 short lines over 4.6 radians, leaving a gap in the circle. The
    // colour is opaque, so the overlapping round caps do not show.
    for (int i = 0; i < 40; i++) {
        float a0 = 0.6f + i * (4.6f / 40), a1 = 0.6f + (i + 1) * (4.6f / 40);
        image_line(im, 16 + 8 * std::cos(a0), 16 + 8 * std::sin(a0), 16 + 8 * std::cos(a1), 16 + 8 * std::sin(a1), 2.6f, c);
    }
    float a = 0.6f;
    float ex = 16 + 8 * std::cos(a), ey = 16 + 8 * std::sin(a);
    image_polygon(im, {ex - 4.5f, ey - 2.0f, ex + 4.5f, ey - 2.0f, ex, ey + 4.5f}, c);
    return im;
}

// A seamless wall of bricks in varied earth and stone tones; the menu tints it grey.
Image background() {
    constexpr int S = 128, BW = 16, BH = 8;
    static constexpr Rgba TONES[] = {{150, 94, 64, 255}, {124, 84, 60, 255}, {110, 116, 120, 255},
                                     {96, 120, 70, 255}, {164, 130, 86, 255}, {84, 90, 100, 255}};
    Image im = image_make(S, S, {40, 36, 34, 255});
    for (int row = 0; row < S / BH; row++)
        for (int col = 0; col < S / BW; col++) {
            // Odd rows shift by half a brick, and the part pushed past the right edge wraps round
            // through the modulo below. There are 16 rows, an even number, so the pattern also
            // continues from bottom to top.
            int x0 = col * BW + (row % 2) * (BW / 2), y0 = row * BH;
            // Unsigned multiplication wraps by definition, so a brick's tone and grain depend only
            // on its row and column.
            uint32_t h = static_cast<uint32_t>(row * 131 + col * 977) * 2654435761u;
            Rgba t = TONES[(h >> 7) % 6];
            // Starting at 1 leaves the first row and column of each brick in the fill colour,
            // which forms the mortar.
            for (int y = 1; y < BH; y++)
                for (int x = 1; x < BW; x++) {
                    float f = (y == 1 ? 1.15f : (y == BH - 1 ? 0.8f : 1.0f)) * (x == BW - 1 ? 0.85f : 1.0f);
                    // Two bits of the hash pick one of four grain levels from 0.94 to 1.06; the
                    // position x + y makes them run along diagonals.
                    f *= 0.94f + 0.12f * (((h >> ((x + y) % 16)) & 3) / 3.0f);
                    Rgba p = {static_cast<uint8_t>(std::min(255.0f, t.r * f)), static_cast<uint8_t>(std::min(255.0f, t.g * f)),
                              static_cast<uint8_t>(std::min(255.0f, t.b * f)), 255};
                    image_set(im, (x0 + x) % S, y0 + y, p);
                }
        }
    return im;
}

// Three slices: 8-pixel caps and a middle whose columns are all alike, so it stretches.
Image input_field() {
    Image im = image_make(32, 32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            float cx = x < 8 ? 8.0f : (x > 23 ? 24.0f : x + 0.5f);
            float dx = std::max(0.0f, std::fabs(x + 0.5f - cx)), dy = std::max(0.0f, std::fabs(y + 0.5f - 16) - 11);
            float d = std::hypot(dx, dy);
            // In columns 8 to 23 the distance depends on y alone, which is what makes those
            // columns identical.
            if (x >= 8 && x <= 23) d = dy;
            float r = 4.8f;
            // The caps mirror each other: column 0 and column 31 both give 4.5, and columns 4 and
            // 27 both give 0.5.
            if (x < 8) d = std::hypot(std::max(0.0f, 4.5f - x), std::max(0.0f, std::fabs(y + 0.5f - 16) - 11.0f));
            if (x > 23) d = std::hypot(std::max(0.0f, x + 0.5f - 27.0f), std::max(0.0f, std::fabs(y + 0.5f - 16) - 11.0f));
            if (d < r) image_set(im, x, y, {14, 15, 18, 215});
            // The border is where the distance lies between 3.4 and 4.8: rows 0 and 1 give 4.5 and
            // 3.5 and belong to it, row 2 gives 2.5 and is fill.
            if (d > r - 1.4f && d < r) image_set(im, x, y, {170, 170, 176, 255});
            if (y == 6 && d < r - 1.4f) image_set(im, x, y, {44, 46, 52, 225});  // inner shadow
        }
    return im;
}

Image check_box(bool checked) {
    Image im = image_make(32, 32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            // The same rounded square as the buttons, with an inner reach of 9. On the straight
            // sides columns 3 and 4 become the border and column 5 starts the fill.
            float dx = std::max(0.0f, std::fabs(x + 0.5f - 16) - 9), dy = std::max(0.0f, std::fabs(y + 0.5f - 16) - 9);
            float d = std::hypot(dx, dy);
            if (d < 4) image_set(im, x, y, {18, 20, 24, 210});
            if (d > 2.2f && d < 4) image_set(im, x, y, {200, 200, 206, 255});
        }
    if (checked) {
        // Both strokes share the point (14, 21.5), where their round caps form a smooth joint.
        image_line(im, 9, 16.5f, 14, 21.5f, 4.0f, {100, 226, 100, 255});
        image_line(im, 14, 21.5f, 23.5f, 9.5f, 4.0f, {100, 226, 100, 255});
    }
    return im;
}

Image arrow_right() {
    Image im = image_make(32, 32);
    image_polygon(im, {9, 5, 26, 16, 9, 27}, LIGHT);
    image_polygon(im, {9, 5, 26, 16, 9, 16}, WHITE);
    image_outline(im, OUTLINE);
    return im;
}

Image arrow_left_round() {
    Image im = image_make(32, 32);
    image_disc(im, 16, 16, 15, {0, 0, 0, 150});
    image_ring(im, 16, 16, 13.8f, 15, {220, 220, 220, 200});
    image_line(im, 19, 8, 11, 16, 4.0f, WHITE);
    image_line(im, 11, 16, 19, 24, 4.0f, WHITE);
    return im;
}

Image alert() {
    Image im = image_make(64, 64);
    // The larger dark triangle shows around the yellow one and acts as its border, so no outline
    // pass is needed.
    image_polygon(im, {32, 3, 62, 58, 2, 58}, {20, 20, 20, 255});
    image_polygon(im, {32, 9, 57, 55, 7, 55}, {250, 200, 40, 255});
    image_polygon(im, {29, 22, 35, 22, 34, 42, 30, 42}, {20, 20, 20, 255});
    image_disc(im, 32, 48.5f, 3.3f, {20, 20, 20, 255});
    return im;
}

// Letters of bevelled bricks, one brick per cell of the built-in font.
void brick_word(Image& im, const std::string& word, int x, int y, int cell, Rgba base, uint32_t seed) {
    // The mask has the target's size and coordinates, so the font is drawn once and then sampled
    // at the top-left pixel of each cell. The spacing between letters is blank there and gets
    // skipped.
    Image mask = image_make(im.width, im.height);
    image_text(mask, x, y, word, cell, WHITE);
    for (int cy = y; cy < y + 7 * cell; cy += cell)
        for (int cx = x; cx < x + image_text_width(word, cell); cx += cell) {
            if (image_get(mask, cx, cy).a == 0) continue;
            uint32_t h = (static_cast<uint32_t>(cx * 31 + cy * 17) ^ seed) * 2654435761u;
            // Eight bits of the hash vary a brick's brightness from 0.86 to 1.14. The seed gives
            // the two words different patterns.
            float f = 0.86f + 0.28f * ((h >> 11) & 255) / 255.0f;
            auto tone = [&](float k) {
                return Rgba{static_cast<uint8_t>(std::min(255.0f, base.r * f * k)),
                            static_cast<uint8_t>(std::min(255.0f, base.g * f * k)),
                            static_cast<uint8_t>(std::min(255.0f, base.b * f * k)), 255};
            };
            // The shadow falls only to the right and down. Cells are painted row by row, left to
            // right, so the neighbours it reaches are drawn later and cover it, leaving it visible
            // only beside the letters.
            image_rect(im, cx + 4, cy + 4, cx + cell + 3, cy + cell + 3, {0, 0, 0, 110});  // shadow
            image_rect(im, cx, cy, cx + cell - 1, cy + cell - 1, tone(1.0f));
            image_rect(im, cx, cy, cx + cell - 1, cy + 1, tone(1.3f));
            image_rect(im, cx, cy, cx + 1, cy + cell - 1, tone(1.15f));
            // The dark edges come after the light ones and so win at the corners where they meet.
            image_rect(im, cx, cy + cell - 2, cx + cell - 1, cy + cell - 1, tone(0.65f));
            image_rect(im, cx + cell - 2, cy, cx + cell - 1, cy + cell - 1, tone(0.75f));
        }
}

Image splash() {
    Image im = image_make(512, 384);
    // A strip of ground blocks under the title.
    for (int i = 0; i < 16; i++) {
        // The tops step through 300, 306 and 312 in turn, giving uneven ground below the title.
        int x = i * 32, y = 300 + ((i * 7) % 3) * 6;
        image_rect(im, x, y, x + 31, y + 7, {92, 158, 64, 255});
        image_rect(im, x, y, x + 31, y + 1, {130, 196, 90, 255});
        image_rect(im, x, y + 8, x + 31, 383, {120, 84, 52, 255});
        image_rect(im, x + 31, y, x + 31, 383, {70, 50, 32, 255});
        for (int k = 0; k < 4; k++)
            image_rect(im, x + 4 + k * 7, y + 16 + (k % 2) * 20, x + 7 + k * 7, y + 19 + (k % 2) * 20, {98, 68, 42, 255});
    }
    // A five-letter word is 406 pixels wide, so it starts at x = 53. At 98 pixels high the words
    // cover rows 34 to 131 and 150 to 247, clear of the ground.
    brick_word(im, "BRICK", (512 - image_text_width("BRICK", 14)) / 2, 34, 14, {214, 96, 52, 255}, 0x51u);
    brick_word(im, "FRONT", (512 - image_text_width("FRONT", 14)) / 2, 150, 14, {84, 136, 204, 255}, 0x77u);
    return im;
}

}  // namespace

std::vector<NamedImage> images_build() {
    struct Entry {
        const char* file;
        // A plain function pointer keeps the table constexpr. Lambdas without captures convert to
        // it, which lets check_box appear twice with different arguments.
        Image (*paint)();
    };
    static constexpr Entry ENTRIES[] = {
        {"png/splash.png", splash},
        {"png/health.png", health},
        {"png/block.png", block_icon},
        {"png/grenade.png", grenade_icon},
        {"png/semiammo.png", rifle_ammo},
        {"png/smgammo.png", smg_ammo},
        {"png/shotgunammo.png", shotgun_ammo},
        {"png/semi.png", scope_rifle},
        {"png/smg.png", scope_smg},
        {"png/shotgun.png", scope_shotgun},
        {"png/white.png", [] { return image_make(8, 8, WHITE); }},
        {"png/target.png", target},
        {"png/indicator.png", indicator},
        {"png/player.png", player_mark},
        {"png/medical.png", medical},
        {"png/intel.png", intel_mark},
        {"png/command.png", command_mark},
        {"png/tracer.png", tracer_mark},
        {"png/ui/wait.png", wait_spinner},
        {"png/ui/join.png", join_button},
        {"png/ui/reload.png", reload_button},
        {"png/ui/bg.png", background},
        {"png/ui/input.png", input_field},
        {"png/ui/box_empty.png", [] { return check_box(false); }},
        {"png/ui/box_check.png", [] { return check_box(true); }},
        {"png/ui/arrow.png", arrow_right},
        {"png/ui/arrow2.png", arrow_left_round},
        {"png/ui/alert.png", alert},
    };
    constexpr size_t N = sizeof ENTRIES / sizeof ENTRIES[0];
    // The list gets its full size first, so each call fills its own slot without moving the
    // others, and the order matches the table however the calls are scheduled.
    std::vector<NamedImage> images(N);
    output_parallel(N, [&](size_t i) { images[i] = {ENTRIES[i].file, ENTRIES[i].paint()}; });
    return images;
}

// Returns how many files were saved; a failed one is logged and the rest still go ahead. The
// folders under root, such as png/ui, must already exist, since nothing here creates them.
int images_write(const std::vector<NamedImage>& images, const char* root) {
    // Atomic because calls running at the same time may add to it.
    std::atomic<int> written{0};
    output_parallel(images.size(),
                    [&](size_t i) { written += image_save_png(images[i].image, std::string(root) + "/" + images[i].file); });
    return written;
}
