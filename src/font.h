#pragma once
// Text of the 2D pass: two TrueType fonts baked into alpha atlases on demand, one
// per font and size, kept in a cache that a framebuffer resize drops. One line of
// text at a time; bytes 31..127 are glyphs. Render thread only (without an OpenGL
// context the atlases are baked and measured but not uploaded or drawn).
#include <cstddef>
#include <cstdint>

enum FontType {
    FONT_FIXEDSYS = 0, // "fonts/Fixedsys.ttf", the normal HUD font
    FONT_TERMINAL = 1, // "fonts/Terminal.ttf", the small font, drawn 1.5 times larger
};

constexpr int FONT_FIRST_GLYPH = 31;
constexpr int FONT_GLYPHS = 224; // codes 31 .. 254
// Font files larger than this are refused.
constexpr size_t FONT_MAX_FILE = 32 * 1024 * 1024;

// One baked glyph: its atlas box in pixels, offset from the pen and advance.
struct FontGlyph {
    uint16_t x0, y0, x1, y1;
    float xoff, yoff, xadvance;
};

struct Font {
    FontGlyph chardata[FONT_GLYPHS];
    int32_t type;
    uint32_t texture; // GL_ALPHA atlas, 0 without a context
    int32_t atlas_width;
    int32_t atlas_height;
    float size; // the requested size after the type's scaling
};

// Allocates the text buffers and the empty cache; forgets the files read.
void font_init();
// Start-up, after font_init: reads both font files once. A missing one ends the
// program as a missing asset does ("ERROR: failed to open '<path>', exiting"); a
// broken one is logged once and its texts are drawn with the other font; with no
// usable font the program ends with "ERROR: failed to open '<path>' (<reason>), exiting".
void font_load();
// Sets the current font type (FontType); other values make text draw nothing.
void font_select(int type);
int font_current();
// The cache entry of the current type at `size`, baked when missing; nullptr for
// an unknown type, a size that is not positive, or when neither font file is
// usable. Each file is read once (after font_init), a failure logged once; a type
// whose file failed is baked from the other's. Valid until font_reset.
const Font* font_find(float size);
// Bakes the glyphs of a font file's bytes at pixel height `size` into `out`,
// growing the atlas from 64 x 64 up to max_side; fills out->chardata, the atlas
// size and *atlas (malloc'd, caller frees). 0 when the bytes are not a font.
int font_bake(const uint8_t* data, size_t data_size, float size, int max_side, Font* out, uint8_t** atlas);
// Width in pixels of `text` at `size` in the current font: the glyphs' advances
// plus 0.125 x size; bytes up to 30 and from 128 count nothing. 0 without a font.
float font_length(float size, const char* text);
// Draws the text with its top-left corner at (x, y) in the caller's colour. Bytes
// that are not glyphs (up to 31, from 128) advance 0.49 x size. At most
// FONT_MAX_DRAWN glyphs of one call are drawn; the rest is cut.
constexpr int FONT_MAX_DRAWN = 341;
void font_render(float x, float y, float size, const char* text);
// Batching, for a screen that draws many texts: while on, consecutive texts of
// one atlas are drawn together (at the next texture draw, font_flush, or when
// batching is turned off), each in the colour current at its font_render. Only
// for drawing that goes through font_ and texture_ calls under one set of matrices.
void font_batch(int on);
// Draws the texts batched so far.
void font_flush();
// font_render at x - font_length(size, text) / 2.
void font_centered(float x, float y, float size, const char* text);
// Deletes every cached atlas (the framebuffer size changed).
void font_reset();
// Entries in the cache, for tests.
int font_cache_size();
