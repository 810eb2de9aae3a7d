/*
 * Turns strings into textured triangles. font_find looks up the current type and size in the cache
 * and, on a miss, bakes an atlas from font bytes that are read once per file. font_render appends
 * the text's glyphs to three shared arrays, and draw_pending submits and empties them, at once or,
 * while batching, when the atlas changes, the next text does not fit or a flush comes. font_init
 * must run first, as the arrays are null until then and font_render draws nothing. font_reset
 * drops both the atlases and the glyphs still waiting.
 */
#include "font.h"

#include "file.h"
#include "log.h"
#include "render_list.h"

#include <GL/glew.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

namespace {

constexpr const char* FONT_FILES[2] = {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"};
constexpr float TERMINAL_SCALE = 1.5F;
constexpr int ATLAS_START = 64;
// Without a context to ask, atlases grow no further than this.
constexpr int ATLAS_MAX_HEADLESS = 4096;
constexpr float BASELINE = 0.75F;
constexpr float LENGTH_PAD = 0.125F;
constexpr float SKIP_ADVANCE = 0.49F;
// Texture coordinates travel as int16 in units of 1/8192.
constexpr float TEXCOORD_UNIT = 8192.0F;
// Holds 341 whole glyphs: 341 * 12 = 4092, and the last 4 values stay unused.
constexpr int TEXT_BUFFER = 4096; // int16 values; 12 per glyph

int current_type = FONT_FIXEDSYS;

// A deque keeps entries in place as the cache grows, so returned pointers stay valid.
std::deque<Font> cache;
int16_t* text_vertices = nullptr;
int16_t* text_coords = nullptr;
// Batching: while on, texts sharing an atlas collect into one draw, each glyph
// with the colour current at its font_render.
bool batching = false;
uint8_t* text_colors = nullptr; // RGBA per vertex
uint32_t pending_texture = 0;
// Counts int16 values, not glyphs or vertices: two waiting glyphs make 24 values, which is 12
// vertices.
int pending_values = 0;

bool gl_usable() { return render_gl_ready() && render_on_render_thread(); }

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// The table directory must lie inside the file and every table it names too;
// the baker trusts those offsets.
bool tables_inside(const uint8_t* data, size_t size) {
    // The header takes 12 bytes, with the table count in bytes 4 and 5, and each directory entry
    // 16: ten tables need at least 172 bytes.
    if (size < 12)
        return false;
    const size_t tables = static_cast<size_t>(data[4]) << 8 | data[5];
    if (tables == 0 || 12 + tables * 16 > size)
        return false;
    for (size_t i = 0; i < tables; i++) {
        const uint8_t* entry = data + 12 + i * 16;
        // Widened to 64 bits so the sum below cannot wrap: in 32 bits, 0xFFFFFFFF + 2 would be 1
        // and pass.
        const uint64_t offset = be32(entry + 8);
        const uint64_t length = be32(entry + 12);
        if (offset + length > size)
            return false;
    }
    return true;
}

int max_atlas_side() {
    if (!gl_usable())
        return ATLAS_MAX_HEADLESS;
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    return max_size > 0 ? max_size : ATLAS_MAX_HEADLESS;
}

uint32_t upload_atlas(const uint8_t* atlas, int width, int height) {
    if (!gl_usable())
        return 0;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Atlas rows are packed without padding, while OpenGL's default expects rows aligned to 4
    // bytes; the default is put back after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, width, height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, atlas);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Text always draws with linear filtering and clamped edges: set once here.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// Each font file is read once: a broken one would otherwise be read again at every
// text draw. A type whose file failed draws with the other type's file.
enum FileState { FILE_UNTRIED, FILE_USABLE, FILE_FAILED };
struct FontFile {
    FileState state = FILE_UNTRIED;
    std::string bytes;
    std::string why; // the failure, for the fatal line when neither font works
    int missing = 0;
};
FontFile files[2];
bool fallback_said[2] = {};

// The bounds check runs first, before stb_truetype follows any offset. The font must begin at byte
// 0, because that is where tables_inside looked for the directory; a collection, whose fonts start
// further in, is refused.
bool usable_bytes(const std::string& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    stbtt_fontinfo info;
    return tables_inside(data, bytes.size()) && stbtt_GetFontOffsetForIndex(data, 0) == 0 &&
           stbtt_InitFont(&info, data, 0);
}

FontFile& file_of(int type) {
    FontFile& file = files[type];
    if (file.state != FILE_UNTRIED)
        return file;
    const char* path = FONT_FILES[type];
    std::string why;
    std::optional<std::string> data = file_read(path, FONT_MAX_FILE, &why);
    if (!data) {
        // Tells an absent file, on which font_load ends the program, from one that exists but
        // cannot be read.
        file.missing = !file_exists(path);
        file.why = why;
        log_warn("Could not read font %s (%s)", path, why.c_str());
    } else if (!usable_bytes(*data)) {
        file.why = "not a usable TrueType file";
        log_warn("Could not load font %s: not a usable TrueType file", path);
    } else {
        file.bytes = std::move(*data);
        file.state = FILE_USABLE;
        return file;
    }
    file.state = FILE_FAILED;
    return file;
}

// The bytes texts of `type` are baked from, nullptr when neither font is usable.
const std::string* bytes_for(int type) {
    if (file_of(type).state == FILE_USABLE)
        return &files[type].bytes;
    const int other = 1 - type;
    if (file_of(other).state != FILE_USABLE)
        return nullptr;
    if (!fallback_said[type])
        log_warn("Texts in %s are drawn with %s", FONT_FILES[type], FONT_FILES[other]);
    fallback_said[type] = true;
    return &files[other].bytes;
}

} // namespace

void font_init() {
    std::free(text_vertices);
    std::free(text_coords);
    text_vertices = static_cast<int16_t*>(std::calloc(TEXT_BUFFER, sizeof(int16_t)));
    text_coords = static_cast<int16_t*>(std::calloc(TEXT_BUFFER, sizeof(int16_t)));
    std::free(text_colors);
    text_colors = static_cast<uint8_t*>(std::calloc(TEXT_BUFFER / 2, 4));
    if (!text_vertices || !text_coords || !text_colors)
        log_fatal_alloc(__FILE__, __LINE__, "font_init", __LINE__);
    cache.clear();
    for (FontFile& file : files)
        file = FontFile {};
    fallback_said[0] = fallback_said[1] = false;
}

void font_load() {
    // file_load is called here for its message and exit; should the file have appeared meanwhile,
    // its contents are freed at once and the type stays marked as failed.
    for (int type : {FONT_FIXEDSYS, FONT_TERMINAL}) {
        // A missing font ends the program as any missing asset does.
        if (file_of(type).missing)
            std::free(file_load(FONT_FILES[type]));
    }
    if (!bytes_for(FONT_FIXEDSYS)) {
        log_fatal("ERROR: failed to open '%s' (%s), exiting", FONT_FILES[FONT_FIXEDSYS], files[FONT_FIXEDSYS].why.c_str());
        std::exit(1);
    }
}

void font_select(int type) { current_type = type; }

int font_current() { return current_type; }

// Bakes again into a larger atlas until the glyphs fit or both sides reach max_side. The type,
// size and texture of `out` are left for the caller to set.
int font_bake(const uint8_t* data, size_t data_size, float size, int max_side, Font* out, uint8_t** atlas) {
    *atlas = nullptr;
    stbtt_fontinfo info;
    if (!tables_inside(data, data_size) || stbtt_GetFontOffsetForIndex(data, 0) != 0 ||
        !stbtt_InitFont(&info, data, 0))
        return 0;
    int width = ATLAS_START;
    int height = ATLAS_START;
    stbtt_bakedchar baked[FONT_GLYPHS];
    for (;;) {
        auto* pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) * height));
        if (!pixels)
            log_fatal_alloc(__FILE__, __LINE__, "font_find", __LINE__);
        int result = stbtt_BakeFontBitmap(data, 0, size, pixels, width, height, FONT_FIRST_GLYPH, FONT_GLYPHS, baked);
        bool grown = width >= max_side && height >= max_side;
        if (result > 0 || grown) {
            *atlas = pixels;
            break;
        }
        std::free(pixels);
        // The height doubles first when the sides are equal: 64 x 64, 64 x 128, 128 x 128, 128 x
        // 256. min stops a side at max_side, so with 3000 a side goes from 2048 to 3000.
        if (width < height)
            width = std::min(width * 2, max_side);
        else
            height = std::min(height * 2, max_side);
    }
    for (int i = 0; i < FONT_GLYPHS; i++) {
        const stbtt_bakedchar& b = baked[i];
        out->chardata[i] = {b.x0, b.y0, b.x1, b.y1, b.xoff, b.yoff, b.xadvance};
    }
    out->atlas_width = width;
    out->atlas_height = height;
    return 1;
}

const Font* font_find(float size) {
    if (current_type != FONT_FIXEDSYS && current_type != FONT_TERMINAL)
        return nullptr;
    // Scaled before the lookup, so the cache holds the enlarged size: Terminal text asked for at
    // 16 is baked and stored at 24.
    if (current_type == FONT_TERMINAL)
        size *= TERMINAL_SCALE;
    if (!(size > 0) || !std::isfinite(size))
        return nullptr;
    for (const Font& f : cache)
        if (f.type == current_type && f.size == size)
            return &f;

    const std::string* data = bytes_for(current_type);
    if (!data)
        return nullptr;
    Font font {};
    uint8_t* atlas = nullptr;
    if (!font_bake(reinterpret_cast<const uint8_t*>(data->data()), data->size(), size, max_atlas_side(), &font,
                   &atlas))
        return nullptr; // checked when read: not reached
    log_info("font texsize: %i:%ipx [size %f] type: %i", font.atlas_width, font.atlas_height, size, current_type);
    font.type = current_type;
    font.size = size;
    // Without a context the texture is 0 and the entry can still be measured, but font_render
    // skips it for as long as it stays cached.
    font.texture = upload_atlas(atlas, font.atlas_width, font.atlas_height);
    std::free(atlas);
    cache.push_back(font);
    return &cache.back();
}

float font_length(float size, const char* text) {
    const Font* font = font_find(size);
    if (!font || !text)
        return 0;
    float x = 0;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
        if (*p >= FONT_FIRST_GLYPH && *p < 128)
            x += font->chardata[*p - FONT_FIRST_GLYPH].xadvance;
    // The padding uses the caller's size, not the enlarged Terminal size: at 16 it adds 2 pixels
    // in either font.
    return x + LENGTH_PAD * size;
}

namespace {

// Callers make sure of a usable context first. The arrays are read during glDrawArrays, so they
// can be refilled as soon as this returns.
void draw_pending() {
    if (pending_values == 0)
        return;
    GLfloat color[4];
    glGetFloatv(GL_CURRENT_COLOR, color);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, pending_texture);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The texture matrix turns the stored integers back into fractions: 4096 becomes 0.5.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(1.0F / TEXCOORD_UNIT, 1.0F / TEXCOORD_UNIT, 1.0F);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_SHORT, 0, text_vertices);
    glTexCoordPointer(2, GL_SHORT, 0, text_coords);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, text_colors);
    glDrawArrays(GL_TRIANGLES, 0, pending_values / 2);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // Resets the texture matrix, which is still the selected one, so that later textured drawing
    // is not scaled down; the modelview matrix is left selected.
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    // A colour array leaves the current colour undefined.
    glColor4fv(color);
    pending_values = 0;
}

} // namespace

void font_batch(int on) {
    if (!on && gl_usable())
        draw_pending();
    batching = on != 0;
}

void font_flush() {
    if (gl_usable())
        draw_pending();
}

void font_render(float x, float y, float size, const char* text) {
    const Font* font = font_find(size);
    if (!font || !text || !gl_usable() || !font->texture || !text_vertices)
        return;
    if (pending_values > 0 && (pending_texture != font->texture || !batching))
        draw_pending();
    // A text that does not fit behind the pending ones starts a draw of its own.
    if (pending_values + static_cast<int>(std::strlen(text)) * 12 > TEXT_BUFFER)
        draw_pending();
    // The colour is stored with each vertex because a batched draw happens later, when the current
    // colour may differ. Channels are rounded: 0.5 becomes 128.
    GLfloat current[4];
    glGetFloatv(GL_CURRENT_COLOR, current);
    uint8_t rgba[4];
    for (int c = 0; c < 4; c++)
        rgba[c] = static_cast<uint8_t>(std::clamp(current[c], 0.0F, 1.0F) * 255.0F + 0.5F);
    pending_texture = font->texture;
    const float top = y;
    float pen_x = x;
    // Baked offsets grow downwards while y on screen grows upwards, so heights are measured down
    // from the text's top and subtracted from it. At size 16 the baseline is 12 below: a glyph
    // with yoff -10 starts at 2, which for y = 100 is drawn at 98.
    float pen_y = BASELINE * size;
    int values = pending_values;
    const float iw = 1.0F / font->atlas_width;
    const float ih = 1.0F / font->atlas_height;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p && values + 12 <= TEXT_BUFFER; p++) {
        if (*p <= FONT_FIRST_GLYPH || *p >= 128) {
            pen_x += SKIP_ADVANCE * size;
            continue;
        }
        const FontGlyph& g = font->chardata[*p - FONT_FIRST_GLYPH];
        // The baked quad with the same rounding as the baker's own quad helper.
        const float x0 = std::floor(pen_x + g.xoff + 0.5F);
        const float y0 = std::floor(pen_y + g.yoff + 0.5F);
        // The quad takes its size from the atlas box, so one texel covers one unit of the caller's
        // coordinates.
        const float x1 = x0 + (g.x1 - g.x0);
        const float y1 = y0 + (g.y1 - g.y0);
        pen_x += g.xadvance;
        const float s0 = g.x0 * iw, t0 = g.y0 * ih, s1 = g.x1 * iw, t1 = g.y1 * ih;
        // Two triangles, whose corners come in the same order in all four arrays; t1 goes with y1,
        // the lower edge.
        const float sx[6] = {x0, x1, x1, x0, x1, x0};
        const float sy[6] = {y1, y1, y0, y1, y0, y0};
        const float su[6] = {s0, s1, s1, s0, s1, s0};
        const float sv[6] = {t1, t1, t0, t1, t0, t0};
        for (int k = 0; k < 6; k++) {
            text_vertices[values + k * 2] = static_cast<int16_t>(sx[k]);
            text_vertices[values + k * 2 + 1] = static_cast<int16_t>(top - sy[k]);
            text_coords[values + k * 2] = static_cast<int16_t>(su[k] * TEXCOORD_UNIT);
            text_coords[values + k * 2 + 1] = static_cast<int16_t>(sv[k] * TEXCOORD_UNIT);
            // Two values make a vertex, so the second glyph, at value 12, colours vertices 6 to
            // 11.
            std::memcpy(text_colors + (values / 2 + k) * 4, rgba, 4);
        }
        values += 12;
    }
    pending_values = values;
    if (!batching)
        draw_pending();
}

void font_centered(float x, float y, float size, const char* text) {
    font_render(x - font_length(size, text) / 2, y, size, text);
}

void font_reset() {
    // Dropped and not drawn, as the atlas these glyphs refer to is about to be deleted.
    pending_values = 0;
    if (gl_usable())
        for (const Font& f : cache)
            if (f.texture) {
                GLuint name = f.texture;
                glDeleteTextures(1, &name);
            }
    cache.clear();
}

int font_cache_size() { return static_cast<int>(cache.size()); }
