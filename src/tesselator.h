#pragma once
// Growable CPU-side quad buffer. A chunk job fills one on a worker thread; the
// render thread uploads it after the hand-over. No lock: one owner at a time.
#include <cstdint>
#include <cstring>

struct RenderList;

struct Tesselator {
    int16_t* vertices;   // 12 per quad: four corners (x, y, z) in world blocks
    uint32_t* colors;    // 4 per quad, bytes R, G, B, A in memory (0xAABBGGRR)
    int32_t quad_count;  // quads stored
    int32_t quad_space;  // quads the arrays hold; starts at 128, doubles
    uint32_t color;      // colour used by tesselator_add_uniform
    int32_t type;        // always 0 (quads)
};

constexpr int TESSELATOR_INITIAL_QUADS = 128;

// Allocates room for 128 quads; an allocation failure ends the process.
void tesselator_create(Tesselator* t, int type);
// Frees both arrays (either may be absent); the tesselator is empty afterwards.
void tesselator_free(Tesselator* t);
// Sets the colour of the following tesselator_add_uniform calls.
inline void tesselator_set_color(Tesselator* t, uint32_t color) { t->color = color; }
// Doubles the capacity (allocation failure ends the process); for the appends below.
void tesselator_grow(Tesselator* t);
// Appends one quad with the current colour on its four corners.
inline void tesselator_add_uniform(Tesselator* t, const int16_t* corners);
// Appends one quad with one colour per corner.
inline void tesselator_add(Tesselator* t, const int16_t* corners, const uint32_t* colors);
// Render thread: uploads every quad into the list as RENDER_QUADS_SHORT.
void tesselator_upload(const Tesselator* t, RenderList* list);

// The appends are inline: the mesher calls them for every face.
inline void tesselator_add_uniform(Tesselator* t, const int16_t* corners) {
    if (t->quad_count >= t->quad_space)
        tesselator_grow(t);
    std::memcpy(t->vertices + t->quad_count * 12, corners, sizeof(int16_t) * 12);
    uint32_t* colors = t->colors + t->quad_count * 4;
    colors[0] = colors[1] = colors[2] = colors[3] = t->color;
    t->quad_count++;
}

inline void tesselator_add(Tesselator* t, const int16_t* corners, const uint32_t* colors) {
    if (t->quad_count >= t->quad_space)
        tesselator_grow(t);
    std::memcpy(t->vertices + t->quad_count * 12, corners, sizeof(int16_t) * 12);
    std::memcpy(t->colors + t->quad_count * 4, colors, sizeof(uint32_t) * 4);
    t->quad_count++;
}
