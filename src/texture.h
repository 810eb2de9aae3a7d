#pragma once
// Textures: the interface images loaded from PNG files, creation and fitting to
// the hardware's size rules, the textures made by computation (block colour
// palette, map overview, fog), the flag atlas lookup and the textured rectangles
// of the 2D pass. Render thread only.
#include <cstddef>
#include <cstdint>

struct Texture {
    int32_t width;
    int32_t height;
    uint32_t texture; // GL name, 0 for none
    uint8_t* pixels;  // width x height RGBA (R first), owned, kept after upload
};

// Loaded by texture_init; a file that is missing or broken leaves its texture
// without a GL name (drawn untextured, in a quarter of the caller's colour so that
// text over it stays readable) and logs a warning.
extern Texture texture_splash, texture_health, texture_block, texture_grenade;
extern Texture texture_ammo_semi, texture_ammo_smg, texture_ammo_shotgun;
extern Texture texture_gun_semi, texture_gun_smg, texture_gun_shotgun;
extern Texture texture_white, texture_target, texture_indicator, texture_player;
extern Texture texture_medical, texture_intel, texture_command, texture_tracer;
extern Texture texture_ui_wait, texture_ui_join, texture_ui_reload, texture_ui_bg, texture_ui_input;
extern Texture texture_ui_box_empty, texture_ui_box_check, texture_ui_arrow, texture_ui_arrow2;
extern Texture texture_ui_flags, texture_ui_alert;

extern Texture texture_color_palette; // 64 x 64
extern Texture texture_minimap;       // map width x map depth: the map overview
extern Texture texture_fog;           // 512 x 512

constexpr int TEXTURE_FOG_SIZE = 512;
// Outside images larger than this in a side, or files larger than this many
// bytes, are refused before decoding.
constexpr unsigned TEXTURE_MAX_SIDE = 4096;
constexpr size_t TEXTURE_MAX_FILE = 16 * 1024 * 1024;

// Start-up (before texture_init): the white overview buffer of width x depth x 4
// bytes. texture_init hands it to texture_minimap, which then owns it.
void texture_minimap_buffer_create(int width, int depth);
// Loads the interface PNGs, then makes the computed textures.
void texture_init();

// Reads and decodes a PNG file into the texture (8-bit RGBA, fitted, nearest
// filtering, repeat wrap). A missing, oversized or broken file logs
// "Could not load texture (%u): %s" and leaves the texture empty. 1 on success.
int texture_load(Texture* t, const char* path);
// Decodes PNG bytes to RGBA after checking the declared size against
// TEXTURE_MAX_SIDE; the caller frees *out with free(). 0 on success, else a
// LodePNG error code (or TEXTURE_ERROR_TOO_LARGE), *out left null.
constexpr unsigned TEXTURE_ERROR_TOO_LARGE = 1000;
unsigned texture_decode_png(const uint8_t* data, size_t size, uint8_t** out, unsigned* width, unsigned* height);
// The size a PNG declares, checked as texture_decode_png checks it, without
// decoding: 0 on success, else the code texture_decode_png would give.
unsigned texture_inspect_png(const uint8_t* data, size_t size, unsigned* width, unsigned* height);
// Error text for texture_decode_png's codes.
const char* texture_error_text(unsigned code);

// Keeps `pixels` (malloc'd; the texture frees them), generates a GL name when
// new_name is set, fits the image and uploads it, nearest filtering, repeat wrap.
void texture_create(Texture* t, int width, int height, uint8_t* pixels, int new_name);
// Fits the image to the driver's limits (Algorithms of the texture module):
// power-of-two sides unless non-power-of-two textures are supported, each side
// cut to max(GL_MAX_TEXTURE_SIZE, min_limit); resamples bilinearly when it changes.
void texture_resize_pow2(Texture* t, int min_limit);
// The same with the driver's answers given: `max_size` and `npot` (1 when
// "ARB_texture_non_power_of_two" is offered). No GL call.
void texture_resize_to(Texture* t, int min_limit, int max_size, int npot);
// 0 nearest, 1 linear, for minification and magnification; other modes do nothing.
void texture_filter(Texture* t, int mode);
// Frees the pixels and deletes the GL texture.
void texture_delete(Texture* t);

// 2D pass (origin bottom left, y up). A rectangle hangs down from (x, y): it
// covers x .. x + w and y - h .. y. The textured forms enable texturing and
// blending for the draw and leave both off; the colour is the caller's. A texture
// without a GL name draws as an untextured rectangle.
void texture_draw(const Texture* t, float x, float y, float w, float h);
// The rectangle with whatever texture is bound; no state changes.
void texture_draw_empty(float x, float y, float w, float h);
// Shows the texture window (u, v) .. (u + us, v + vs), in 0..1 units.
void texture_draw_sector(const Texture* t, float x, float y, float w, float h, float u, float v, float us, float vs);
// A w x h rectangle centred on (x, y), turned by `angle` radians.
void texture_draw_rotated(const Texture* t, float x, float y, float w, float h, float angle);
void texture_draw_empty_rotated(float x, float y, float w, float h, float angle);

// The flag atlas: 251 sorted country codes ("LAN" for local servers) in cells of
// 18 x 12 of a 256 x 256 image, 14 to a row.
constexpr int TEXTURE_FLAG_COUNT = 251;
extern const char* const texture_flag_codes[TEXTURE_FLAG_COUNT];
// The top-left texture coordinate of the code's cell; an unknown code (or
// nullptr) gives the fallback cell (0, 0.9375).
void texture_flag_offset(const char* code, float* u, float* v);

// The palette colour of brightness row 0..7 and column 0..7 as 0x00BBGGRR.
uint32_t texture_block_color(int row, int column);
// Fills 512 x 512 RGBA: fog colour, alpha rising from 0 at the centre to 255 at
// 256 pixels from it.
void texture_fog_pixels(uint8_t* out, const float* color);
// Remakes the fog texture from fog_color (after a fog colour change).
void texture_fog_update();
// texture_fog_update when fog_color differs from the colour the texture shows;
// the fog pass calls it, so a changed fog colour shows in the next frame.
void texture_fog_refresh();
// Render thread: writes a 16 x 16 RGBA tile (row-major by z, then x) into the map
// overview at block (x, z), on the GPU and in its pixels.
void texture_minimap_tile(int x, int z, const uint32_t* tile);
