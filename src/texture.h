#pragma once
// Textures: creation and fitting to the hardware's size rules, and the textures
// made by computation (block colour palette, map overview, fog). Render thread
// only. The PNG-loaded interface textures join this module later.
#include <cstdint>

struct Texture {
    int32_t width;
    int32_t height;
    uint32_t texture; // GL name, 0 for none
    uint8_t* pixels;  // width x height RGBA (R first), owned, kept after upload
};

extern Texture texture_color_palette; // 64 x 64
extern Texture texture_minimap;       // map width x map depth: the map overview
extern Texture texture_fog;           // 512 x 512

constexpr int TEXTURE_FOG_SIZE = 512;

// Start-up (before texture_init): the white overview buffer of width x depth x 4
// bytes. texture_init hands it to texture_minimap, which then owns it.
void texture_minimap_buffer_create(int width, int depth);
// Makes the computed textures; the PNG textures will be loaded first, here.
void texture_init();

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
