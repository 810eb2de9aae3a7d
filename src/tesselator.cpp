/*
 * Keeps quads in two parallel heap arrays that grow together, so quad n has its corners at
 * vertices + 12n and its colours at colors + 4n, until the upload passes both to a render list.
 */
#include "tesselator.h"

#include "log.h"
#include "render_list.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int COORDS_PER_QUAD = 12;
constexpr int COLORS_PER_QUAD = 4;

} // namespace

void tesselator_create(Tesselator* t, int type) {
    t->quad_count = 0;
    t->quad_space = TESSELATOR_INITIAL_QUADS;
    t->color = 0;
    t->type = type;
    t->vertices = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * COORDS_PER_QUAD * TESSELATOR_INITIAL_QUADS));
    t->colors = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * COLORS_PER_QUAD * TESSELATOR_INITIAL_QUADS));
    if (!t->vertices || !t->colors)
        log_alloc_failed();
}

void tesselator_free(Tesselator* t) {
    std::free(t->vertices);
    std::free(t->colors);
    t->vertices = nullptr;
    t->colors = nullptr;
    t->quad_count = 0;
    t->quad_space = 0;
}

void tesselator_grow(Tesselator* t) {
    // Failures are reported under the append that needed the room.
    int space = t->quad_space > 0 ? t->quad_space * 2 : TESSELATOR_INITIAL_QUADS;
    // A null array works here, since realloc then allocates: a tesselator emptied by
    // tesselator_free can be filled again, starting at 128 quads.
    auto* vertices = static_cast<int16_t*>(std::realloc(t->vertices, sizeof(int16_t) * COORDS_PER_QUAD * space));
    if (!vertices)
        log_fatal_alloc(__FILE__, __LINE__, "tesselator_add", __LINE__);
    // Stored before the colours are resized, because realloc may have moved the block and left the
    // old pointer dangling.
    t->vertices = vertices;
    auto* colors = static_cast<uint32_t*>(std::realloc(t->colors, sizeof(uint32_t) * COLORS_PER_QUAD * space));
    if (!colors)
        log_fatal_alloc(__FILE__, __LINE__, "tesselator_add", __LINE__);
    t->colors = colors;
    t->quad_space = space;
}

void tesselator_upload(const Tesselator* t, RenderList* list) {
    // The count passed is in vertices: 3 quads give 12.
    render_list_upload(list, t->quad_count * 4, RENDER_QUADS_SHORT, reinterpret_cast<const uint8_t*>(t->colors),
                       t->vertices, nullptr);
}
