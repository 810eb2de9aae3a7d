/*
 * Turns PNG files and generated images into RGBA pixels in memory, copies them into OpenGL
 * textures and draws those as screen quads. A Texture keeps its pixels beside the GL name, so the
 * fog and minimap can be changed in memory and sent again. GL work is skipped without a ready
 * context or off the render thread, while loading and pixel generation still run. The minimap
 * buffer has to be sized before texture_init, which takes it over. Textured draws run between
 * textured_begin and textured_end, which set and clear the blend and texture state.
 */
#include "texture.h"

#include "file.h"
#include "font.h"
#include "log.h"
#include "match.h"
#include "render_list.h"

#include <GL/glew.h>
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

Texture texture_splash {}, texture_health {}, texture_block {}, texture_grenade {};
Texture texture_ammo_semi {}, texture_ammo_smg {}, texture_ammo_shotgun {};
Texture texture_gun_semi {}, texture_gun_smg {}, texture_gun_shotgun {};
Texture texture_white {}, texture_target {}, texture_indicator {}, texture_player {};
Texture texture_medical {}, texture_intel {}, texture_command {}, texture_tracer {};
Texture texture_ui_wait {}, texture_ui_join {}, texture_ui_reload {}, texture_ui_bg {}, texture_ui_input {};
Texture texture_ui_box_empty {}, texture_ui_box_check {}, texture_ui_arrow {}, texture_ui_arrow2 {};
Texture texture_ui_flags {}, texture_ui_alert {};

// Must stay sorted in strcmp order, because texture_flag_offset searches it by halves. The
// position in the list is also the flag's cell in the sheet, so inserting a code shifts the cells
// of the codes after it.
const char* const texture_flag_codes[TEXTURE_FLAG_COUNT] = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX", "AZ", "BA",
    "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BR", "BS", "BT", "BV", "BW", "BY",
    "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CS", "CU", "CV", "CX",
    "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK",
    "FM", "FO", "FR", "FX", "GA", "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR",
    "GS", "GT", "GU", "GW", "GY", "HK", "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IN", "IO", "IQ", "IR",
    "IS", "IT", "JE", "JM", "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA",
    "LAN", "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH",
    "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA", "NC",
    "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL",
    "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU", "RW", "SA", "SB", "SC", "SD", "SE",
    "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "ST", "SV", "SY", "SZ", "TC", "TD", "TF", "TG",
    "TH", "TJ", "TK", "TL", "TM", "TN", "TO", "TP", "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY",
    "UZ", "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF", "WS", "XT", "YE", "YT", "YU", "ZA", "ZM", "ZW",
};

Texture texture_color_palette {};
Texture texture_minimap {};
Texture texture_fog {};

namespace {

// Pixels waiting for texture_init. Owned here until texture_minimap takes them over, after which
// this is null again.
uint8_t* minimap_buffer = nullptr;
// The fog colour the fog texture was last made with.
float fog_made[3] = {-1, -1, -1};
int minimap_width = 0;
int minimap_depth = 0;

constexpr int PALETTE_SIZE = 64;
// A cell is 8 pixels wide but its swatch covers 6, which leaves a 2 pixel transparent gap to the
// right of and below it.
constexpr int PALETTE_CELL = 8;
constexpr int PALETTE_SWATCH = 6;
// One base colour per palette column. The values are the x that palette_channel brightens row by
// row, not final channel values.
constexpr int PALETTE_BASE[8][3] = {
    {15, 15, 15}, {31, 0, 0}, {31, 15, 0}, {31, 31, 0}, {0, 31, 0}, {0, 31, 31}, {0, 0, 31}, {31, 0, 31},
};
constexpr int MINIMAP_TILE = 16;

constexpr int FLAG_COLUMNS = 14;
constexpr float FLAG_CELL_U = 0.0703125F; // 18 / 256
constexpr float FLAG_CELL_V = 0.046875F;  // 12 / 256
// Row 20 of the sheet (20 * 12 / 256), used with column 0 when a code is not in the list.
constexpr float FLAG_FALLBACK_V = 0.9375F;

// One image for texture_init to load. A non-zero linear switches it to smooth filtering after the
// load; the others keep the nearest filter set by upload.
struct TextureFile {
    Texture* texture;
    const char* path;
    int linear;
};
const TextureFile TEXTURE_FILES[] = {
    {&texture_splash, "png/splash.png", 0},
    {&texture_health, "png/health.png", 0},
    {&texture_block, "png/block.png", 0},
    {&texture_grenade, "png/grenade.png", 0},
    {&texture_ammo_semi, "png/semiammo.png", 0},
    {&texture_ammo_smg, "png/smgammo.png", 0},
    {&texture_ammo_shotgun, "png/shotgunammo.png", 0},
    {&texture_gun_semi, "png/semi.png", 0},
    {&texture_gun_smg, "png/smg.png", 0},
    {&texture_gun_shotgun, "png/shotgun.png", 0},
    {&texture_white, "png/white.png", 0},
    {&texture_target, "png/target.png", 0},
    {&texture_indicator, "png/indicator.png", 0},
    {&texture_player, "png/player.png", 0},
    {&texture_medical, "png/medical.png", 0},
    {&texture_intel, "png/intel.png", 0},
    {&texture_command, "png/command.png", 0},
    {&texture_tracer, "png/tracer.png", 0},
    {&texture_ui_wait, "png/ui/wait.png", 1},
    {&texture_ui_join, "png/ui/join.png", 0},
    {&texture_ui_reload, "png/ui/reload.png", 0},
    {&texture_ui_bg, "png/ui/bg.png", 0},
    {&texture_ui_input, "png/ui/input.png", 0},
    {&texture_ui_box_empty, "png/ui/box_empty.png", 0},
    {&texture_ui_box_check, "png/ui/box_check.png", 0},
    {&texture_ui_arrow, "png/ui/arrow.png", 0},
    {&texture_ui_arrow2, "png/ui/arrow2.png", 0},
    {&texture_ui_flags, "png/ui/flags.png", 1},
    {&texture_ui_alert, "png/ui/alert.png", 1},
};

// Error codes of our own, beside LodePNG's (which stay below 200).
constexpr unsigned TEXTURE_ERROR_UNREADABLE = 1001;

// Brightness of one channel in a palette row 0..7, for a base value x. A base of 31 climbs 31, 95,
// 159, 223 and is capped at 255 from row 4 (31 + 8 * 32 = 287). A base of 0 stays at 0 through row
// 3, then climbs 31, 95, 159, 223, so the lower rows of a pure hue fade towards white.
int palette_channel(int row, int x) {
    int value;
    if (x > 0)
        value = x + 2 * row * (x + 1);
    else
        value = row <= 3 ? 0 : 64 * row - 225;
    return std::min(value, 255);
}

// Rounds up: 512 stays 512, 513 gives 1024, and 0 gives 1.
int smallest_pow2(int n) {
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Room for width * height RGBA pixels, not cleared. It comes from malloc because texture_delete
// and texture_resize_to release pixels with free. The last two arguments only label the report of
// a failed allocation.
uint8_t* alloc_pixels(int width, int height, const char* function, int line) {
    auto* pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) * height * 4));
    if (!pixels)
        log_fatal_alloc(__FILE__, __LINE__, function, line);
    return pixels;
}

// Sends the whole image and resets the filter to nearest, so a linear filter has to be set again
// with texture_filter afterwards. The minifying filter must be set in any case: OpenGL's default
// expects mipmaps, and none are made here.
void upload(const Texture* t) {
    glBindTexture(GL_TEXTURE_2D, t->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t->width, t->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, t->pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Both conditions matter: a context may exist while the caller is on another thread, where GL
// calls would not reach it.
bool gl_usable() { return render_gl_ready() && render_on_render_thread(); }

} // namespace

// Sets the minimap's size and may be repeated before texture_init, since the earlier buffer is
// freed first.
void texture_minimap_buffer_create(int width, int depth) {
    std::free(minimap_buffer);
    minimap_buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) * depth * 4));
    if (!minimap_buffer)
        log_fatal_alloc(__FILE__, __LINE__, "init", __LINE__);
    // Opaque white until tiles are written.
    std::memset(minimap_buffer, 0xFF, static_cast<size_t>(width) * depth * 4);
    minimap_width = width;
    minimap_depth = depth;
}

void texture_init() {
    // A file that fails to load is logged by texture_load and skipped, so one missing image does
    // not stop the start-up.
    for (const TextureFile& file : TEXTURE_FILES)
        if (texture_load(file.texture, file.path) && file.linear)
            texture_filter(file.texture, 1);
    uint8_t* palette = alloc_pixels(PALETTE_SIZE, PALETTE_SIZE, "texture_init", __LINE__);
    std::memset(palette, 0, PALETTE_SIZE * PALETTE_SIZE * 4);
    for (int row = 0; row < 8; row++)
        for (int column = 0; column < 8; column++) {
            // texture_block_color leaves the alpha byte 0; without this the swatches would be
            // invisible when blended.
            uint32_t color = texture_block_color(row, column) | 0xFF000000U;
            for (int y = 0; y < PALETTE_SWATCH; y++)
                for (int x = 0; x < PALETTE_SWATCH; x++) {
                    // Palette rows run across the image and columns run down it. For row 2, column
                    // 3 the swatch starts at x 16, y 24, which is index 24 * 64 + 16 = 1552.
                    int index = (column * PALETTE_CELL + y) * PALETTE_SIZE + row * PALETTE_CELL + x;
                    std::memcpy(palette + index * 4, &color, 4);
                }
        }
    texture_create(&texture_color_palette, PALETTE_SIZE, PALETTE_SIZE, palette, 1);

    // No map size was given, so a 512 by 512 minimap is assumed.
    if (!minimap_buffer)
        texture_minimap_buffer_create(512, 512);
    texture_create(&texture_minimap, minimap_width, minimap_depth, minimap_buffer, 1);
    // The texture owns the pixels now. Keeping the pointer would let the next
    // texture_minimap_buffer_create free them under it.
    minimap_buffer = nullptr;

    uint8_t* fog = alloc_pixels(TEXTURE_FOG_SIZE, TEXTURE_FOG_SIZE, "texture_init", __LINE__);
    texture_fog_pixels(fog, fog_color);
    // Records the colour used, so that texture_fog_refresh stays idle until the fog really
    // changes.
    std::copy(fog_color, fog_color + 3, fog_made);
    texture_create(&texture_fog, TEXTURE_FOG_SIZE, TEXTURE_FOG_SIZE, fog, 1);
}

// Takes ownership of pixels, which must come from malloc because a resize frees and replaces them.
// With new_name 0 the image goes into the GL name that t already has.
void texture_create(Texture* t, int width, int height, uint8_t* pixels, int new_name) {
    t->width = width;
    t->height = height;
    t->pixels = pixels;
    if (!gl_usable()) {
        // The limit equals the longer side and any size is allowed, so this returns at once and
        // the image keeps its size.
        texture_resize_to(t, std::max(width, height), 0, 1);
        return;
    }
    if (new_name) {
        GLuint name = 0;
        glGenTextures(1, &name);
        t->texture = name;
    }
    // Passing the longer side as the lower bound keeps the limit from falling below the image's
    // own size, even if the driver reports a smaller maximum.
    texture_resize_pow2(t, std::max(width, height));
    upload(t);
}

// Asks the driver for its largest texture side and whether sides may be other than powers of two,
// then leaves the scaling to texture_resize_to. A null extension string counts as no support.
void texture_resize_pow2(Texture* t, int min_limit) {
    if (!t->pixels)
        return;
    GLint max_size = 0;
    int npot = 0;
    if (gl_usable()) {
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
        const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        npot = extensions && std::strstr(extensions, "ARB_texture_non_power_of_two") ? 1 : 0;
    }
    texture_resize_to(t, min_limit, max_size, npot);
}

// Scales the pixels to a size the driver accepts, replacing the buffer, or leaves them alone if
// they fit. Without npot, 100 by 60 becomes 128 by 64. The sides are capped separately, so the
// proportions can change: with npot and a limit of 64, the same image becomes 64 by 60.
void texture_resize_to(Texture* t, int min_limit, int max_size, int npot) {
    if (!t->pixels)
        return;
    int limit = std::max(max_size, min_limit);
    int old_width = t->width;
    int old_height = t->height;
    int width = old_width;
    int height = old_height;
    if (npot) {
        if (width <= limit && height <= limit)
            return;
    } else {
        width = smallest_pow2(width);
        height = smallest_pow2(height);
    }
    width = std::min(width, limit);
    height = std::min(height, limit);
    if (width == old_width && height == old_height)
        return;
    log_info("texture original: %i:%i now: %i:%i limit: %i", old_width, old_height, width, height, limit);

    uint8_t* out = alloc_pixels(width, height, "texture_resize_pow2", __LINE__);
    const uint8_t* in = t->pixels;
    // Index of the last source pixel. The lower and right neighbours can lie past the end of the
    // image, and the clamp in source stops such reads. Enlarging 2 by 2 to 4 by 4, the last output
    // pixel has p = 3 and neighbours 4, 5 and 6, which are all read as 3.
    const long last = static_cast<long>(old_width) * old_height - 1;
    auto source = [&](long index, int channel) { return in[std::min(index, last) * 4 + channel]; };
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++) {
            // Position in the source image. The whole part picks the pixel and the fraction is the
            // weight of its right neighbour, as with v and the one below.
            float u = static_cast<float>(i) / width * old_width;
            float v = static_cast<float>(j) / height * old_height;
            int x0 = static_cast<int>(u);
            int y0 = static_cast<int>(v);
            float fx = u - x0;
            float fy = v - y0;
            // Neighbours by index: the right one of the last column is the next row's first.
            long p = static_cast<long>(y0) * old_width + x0;
            for (int c = 0; c < 4; c++) {
                // Bilinear mix of four pixels. The weights add up to 1, so the result stays within
                // 0..255, and the cast below drops the fraction.
                float value = (1 - fy) * (1 - fx) * source(p, c) + (1 - fy) * fx * source(p + 1, c) +
                              fy * fx * source(p + old_width + 1, c) + fy * (1 - fx) * source(p + old_width, c);
                out[(static_cast<long>(j) * width + i) * 4 + c] = static_cast<uint8_t>(value);
            }
        }
    std::free(t->pixels);
    t->pixels = out;
    t->width = width;
    t->height = height;
}

// Mode 0 is nearest and 1 is linear; other values are ignored. The choice lives in the GL texture
// alone, not in the Texture record.
void texture_filter(Texture* t, int mode) {
    if (mode != 0 && mode != 1)
        return;
    if (!gl_usable())
        return;
    GLint filter = mode == 0 ? GL_NEAREST : GL_LINEAR;
    glBindTexture(GL_TEXTURE_2D, t->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Releases the pixels and the GL name and clears both fields, so a repeated call finds nothing to
// release. Width and height keep their old values.
void texture_delete(Texture* t) {
    std::free(t->pixels);
    t->pixels = nullptr;
    if (t->texture && gl_usable()) {
        GLuint name = t->texture;
        glDeleteTextures(1, &name);
    }
    t->texture = 0;
}

// Returns 0x00BBGGRR with alpha 0. Row and column wrap at 8. Row 3 of column 1 is 0x0000DF (red
// 223); row 4 is 0x1F1FFF, where green and blue begin to rise.
uint32_t texture_block_color(int row, int column) {
    const int* base = PALETTE_BASE[column & 7];
    row &= 7;
    return static_cast<uint32_t>(palette_channel(row, base[0])) |
           static_cast<uint32_t>(palette_channel(row, base[1])) << 8 |
           static_cast<uint32_t>(palette_channel(row, base[2])) << 16;
}

// Fills a square with one colour whose alpha grows with the distance from the centre. The colour
// components are expected in 0..1, and out needs four bytes for each pixel.
void texture_fog_pixels(uint8_t* out, const float* color) {
    const auto r = static_cast<uint8_t>(color[0] * 255);
    const auto g = static_cast<uint8_t>(color[1] * 255);
    const auto b = static_cast<uint8_t>(color[2] * 255);
    const int half = TEXTURE_FOG_SIZE / 2;
    for (int i = 0; i < TEXTURE_FOG_SIZE; i++)
        for (int j = 0; j < TEXTURE_FOG_SIZE; j++) {
            float dx = static_cast<float>(j - half);
            float dy = static_cast<float>(i - half);
            // Alpha is 0 at the centre and reaches 255 at half the side length. A corner comes to
            // about 360, which would wrap to 104 in a byte without the cap below.
            int alpha = static_cast<int>(std::sqrt(dx * dx + dy * dy) / TEXTURE_FOG_SIZE * 2 * 255);
            uint8_t* p = out + (i * TEXTURE_FOG_SIZE + j) * 4;
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = static_cast<uint8_t>(std::min(alpha, 255));
        }
}

// Does three comparisons when nothing changed, so it can be called often.
void texture_fog_refresh() {
    if (fog_made[0] != fog_color[0] || fog_made[1] != fog_color[1] || fog_made[2] != fog_color[2])
        texture_fog_update();
}

void texture_fog_update() {
    std::copy(fog_color, fog_color + 3, fog_made);
    // Lets the fog be made before texture_init has run or without a context.
    if (!texture_fog.pixels) {
        texture_fog.pixels = alloc_pixels(TEXTURE_FOG_SIZE, TEXTURE_FOG_SIZE, "texture_init", __LINE__);
        texture_fog.width = texture_fog.height = TEXTURE_FOG_SIZE;
    }
    texture_fog_pixels(texture_fog.pixels, fog_color);
    // Without a GL name the new pixels just stay in memory.
    if (gl_usable() && texture_fog.texture)
        upload(&texture_fog);
}

// Copies one 16 by 16 tile of packed RGBA pixels to (x, z), in memory and in the GL texture. The
// memory copy requires the tile to lie wholly inside: on a 512 wide map x = 496 is the last
// position accepted.
void texture_minimap_tile(int x, int z, const uint32_t* tile) {
    if (texture_minimap.pixels && x >= 0 && z >= 0 && x + MINIMAP_TILE <= texture_minimap.width &&
        z + MINIMAP_TILE <= texture_minimap.height)
        for (int row = 0; row < MINIMAP_TILE; row++)
            std::memcpy(texture_minimap.pixels + (static_cast<long>(z + row) * texture_minimap.width + x) * 4,
                        tile + row * MINIMAP_TILE, MINIMAP_TILE * 4);
    if (!gl_usable() || !texture_minimap.texture)
        return;
    glBindTexture(GL_TEXTURE_2D, texture_minimap.texture);
    // Replaces just this tile, which spares sending the whole map again.
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, z, MINIMAP_TILE, MINIMAP_TILE, GL_RGBA, GL_UNSIGNED_BYTE, tile);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// On success returns 0 and hands the caller a malloc'd RGBA buffer to free. On failure out is null
// and both sizes are 0.
unsigned texture_decode_png(const uint8_t* data, size_t size, uint8_t** out, unsigned* width, unsigned* height) {
    *out = nullptr;
    *width = *height = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned w = 0, h = 0;
    // Reads the header alone, so an oversized image is refused before memory is allocated for its
    // pixels.
    unsigned error = lodepng_inspect(&w, &h, &state, data, size);
    if (!error && (w == 0 || h == 0 || w > TEXTURE_MAX_SIDE || h > TEXTURE_MAX_SIDE))
        error = TEXTURE_ERROR_TOO_LARGE;
    if (!error) {
        // The inflated stream can never legitimately exceed the raw image
        // (16-bit RGBA plus one filter byte per row), so a bomb stops there.
        state.decoder.zlibsettings.max_output_size = (static_cast<size_t>(w) * 8 + 1) * h;
        // LodePNG converts whatever the file holds to this format, and the rest of the code counts
        // on four bytes per pixel.
        state.info_raw.colortype = LCT_RGBA;
        state.info_raw.bitdepth = 8;
        unsigned char* pixels = nullptr;
        error = lodepng_decode(&pixels, &w, &h, &state, data, size);
        if (!error) {
            *out = pixels;
            *width = w;
            *height = h;
        } else {
            // A failed decode may still have allocated a buffer; free accepts null if it has not.
            std::free(pixels);
        }
    }
    lodepng_state_cleanup(&state);
    return error;
}

// Gets the size without decoding, under the same limits as texture_decode_png. A return of 0
// vouches for the header, not for the image data behind it.
unsigned texture_inspect_png(const uint8_t* data, size_t size, unsigned* width, unsigned* height) {
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned w = 0, h = 0;
    unsigned error = lodepng_inspect(&w, &h, &state, data, size);
    lodepng_state_cleanup(&state);
    if (!error && (w == 0 || h == 0 || w > TEXTURE_MAX_SIDE || h > TEXTURE_MAX_SIDE))
        error = TEXTURE_ERROR_TOO_LARGE;
    *width = error ? 0 : w;
    *height = error ? 0 : h;
    return error;
}

// Our own codes are handled first because LodePNG has no text for them.
const char* texture_error_text(unsigned code) {
    if (code == TEXTURE_ERROR_TOO_LARGE)
        return "image too large";
    if (code == TEXTURE_ERROR_UNREADABLE)
        return "file missing or unreadable";
    return lodepng_error_text(code);
}

// Returns 1 on success and 0 after logging a failure. The old image is dropped before the file is
// read, so a failed load leaves t empty and textured_begin draws it dimmed. The fields of t must
// be initialised, since they are checked for something to release.
int texture_load(Texture* t, const char* path) {
    if (t->pixels || t->texture)
        texture_delete(t);
    *t = Texture {};
    // Stands unless the file could be read, when the decoder's result replaces it.
    unsigned error = TEXTURE_ERROR_UNREADABLE;
    uint8_t* pixels = nullptr;
    unsigned width = 0, height = 0;
    if (std::optional<std::string> data = file_read(path, TEXTURE_MAX_FILE))
        error = texture_decode_png(reinterpret_cast<const uint8_t*>(data->data()), data->size(), &pixels, &width,
                                   &height);
    if (error) {
        log_warn("Could not load texture (%u): %s", error, texture_error_text(error));
        log_warn("... while loading %s", path);
        return 0;
    }
    t->width = static_cast<int32_t>(width);
    t->height = static_cast<int32_t>(height);
    t->pixels = pixels;
    // Without a context there is no driver to fit to: the image stays as decoded.
    if (!gl_usable())
        return 1;
    GLuint name = 0;
    glGenTextures(1, &name);
    t->texture = name;
    // With no lower bound, the driver's maximum applies: for a maximum of 2048, a 4096 by 1024
    // image shrinks to 2048 by 1024.
    texture_resize_pow2(t, 0);
    upload(t);
    return 1;
}

namespace {

// Here (x, y) is the top left corner and y points up: x 10, y 100, w 20, h 30 covers 10..30 across
// and 70..100 upwards. Texture v runs down instead, so the first image row is on top.
void quad(float x, float y, float w, float h, float u, float v, float us, float vs) {
    glBegin(GL_TRIANGLES);
    glTexCoord2f(u, v);
    glVertex2f(x, y);
    glTexCoord2f(u, v + vs);
    glVertex2f(x, y - h);
    glTexCoord2f(u + us, v + vs);
    glVertex2f(x + w, y - h);
    glTexCoord2f(u, v);
    glVertex2f(x, y);
    glTexCoord2f(u + us, v + vs);
    glVertex2f(x + w, y - h);
    glTexCoord2f(u + us, v);
    glVertex2f(x + w, y);
    glEnd();
}

// Unlike in quad, (x, y) is the centre. The angle is in radians and turns counter-clockwise with y
// up.
void quad_rotated(float x, float y, float w, float h, float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // Corners around the centre in the order top-left, bottom-left, bottom-right, top-right.
    const float cx[4] = {-w / 2, -w / 2, w / 2, w / 2};
    const float cy[4] = {h / 2, -h / 2, -h / 2, h / 2};
    const float tu[4] = {0, 0, 1, 1};
    const float tv[4] = {0, 1, 1, 0};
    // Two triangles sharing the diagonal from top left to bottom right.
    const int order[6] = {0, 1, 2, 0, 2, 3};
    glBegin(GL_TRIANGLES);
    for (int k : order) {
        glTexCoord2f(tu[k], tv[k]);
        glVertex2f(x + cx[k] * c - cy[k] * s, y + cx[k] * s + cy[k] * c);
    }
    glEnd();
}

// Texturing and blending for one textured draw; an empty texture draws plain.
// The caller's colour while an image that failed to load is drawn dimmed.
GLfloat undimmed[4];
// Tells textured_end to put the saved colour back. There is room for one colour, so the begin and
// end calls must not be nested.
bool dimmed = false;
// A missing image's place is drawn in a quarter of the caller's colour: in full,
// a white field would hide the white text drawn over it.
constexpr float MISSING_IMAGE_SHADE = 0.25F;

// False means that no state was touched and textured_end must not be called. A null t draws a
// blended quad in the caller's full colour, whereas a texture without a GL name is drawn darker.
bool textured_begin(const Texture* t) {
    if (!gl_usable())
        return false;
    font_flush(); // batched text drawn earlier stays beneath
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (t && t->texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, t->texture);
    } else if (t) {
        glGetFloatv(GL_CURRENT_COLOR, undimmed);
        glColor4f(undimmed[0] * MISSING_IMAGE_SHADE, undimmed[1] * MISSING_IMAGE_SHADE,
                  undimmed[2] * MISSING_IMAGE_SHADE, undimmed[3]);
        dimmed = true;
    }
    return true;
}

// Leaves blending and texturing off, whatever they were before textured_begin.
void textured_end() {
    if (dimmed)
        glColor4fv(undimmed);
    dimmed = false;
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
}

} // namespace

void texture_draw(const Texture* t, float x, float y, float w, float h) {
    texture_draw_sector(t, x, y, w, h, 0, 0, 1, 1);
}

// Uses the GL state as the caller left it, including blending. The text queued earlier is flushed
// first so that it stays underneath.
void texture_draw_empty(float x, float y, float w, float h) {
    if (!gl_usable())
        return;
    font_flush();
    quad(x, y, w, h, 0, 0, 1, 1);
}

// Here u and v are the sector's start and us and vs its extent, as fractions of the image.
void texture_draw_sector(const Texture* t, float x, float y, float w, float h, float u, float v, float us, float vs) {
    if (!textured_begin(t))
        return;
    quad(x, y, w, h, u, v, us, vs);
    textured_end();
}

void texture_draw_rotated(const Texture* t, float x, float y, float w, float h, float angle) {
    if (!textured_begin(t))
        return;
    quad_rotated(x, y, w, h, angle);
    textured_end();
}

void texture_draw_empty_rotated(float x, float y, float w, float h, float angle) {
    if (!gl_usable())
        return;
    font_flush();
    quad_rotated(x, y, w, h, angle);
}

// Finds the top left corner of a flag's cell in the sheet. The fallback is stored first, so a null
// or unknown code returns with it. Codes are case-sensitive.
void texture_flag_offset(const char* code, float* u, float* v) {
    *u = 0;
    *v = FLAG_FALLBACK_V;
    if (!code)
        return;
    const char* const* end = texture_flag_codes + TEXTURE_FLAG_COUNT;
    const char* const* found = std::lower_bound(texture_flag_codes, end, code,
                                                [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    // The search gives the first code not below the one wanted, which need not be equal: "AB"
    // lands on "AD".
    if (found == end || std::strcmp(*found, code) != 0)
        return;
    // Cells fill the sheet row by row, 14 to a row. "BB" has index 18, so column 4 and row 1,
    // giving u 0.28125 and v 0.046875.
    const long k = found - texture_flag_codes;
    *u = static_cast<float>(k % FLAG_COLUMNS) * FLAG_CELL_U;
    *v = static_cast<float>(k / FLAG_COLUMNS) * FLAG_CELL_V;
}
