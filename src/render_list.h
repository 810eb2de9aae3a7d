#pragma once
// Render lists (a precomputed mesh as a display list or three buffer objects,
// chosen once for the program) and the two world fog passes. Render thread only.
// Without an OpenGL context (tests, tools before a window) every call records its
// sizes and issues nothing.
#include <cstdint>

enum RenderListKind {
    RENDER_QUADS_SHORT = 0,  // 3 x int16 per vertex, quads
    RENDER_QUADS_FLOAT = 1,  // 3 x float per vertex, quads
    RENDER_POINTS_FLOAT = 2, // 3 x float per vertex, points
};

struct RenderList {
    uint32_t display_list; // display-list mode
    uint32_t buffers[3];   // buffer mode: vertices, colours, normals
    int32_t size;          // vertices of the last upload
    int32_t has_normal;    // the last upload gave normals
};

// Sky, fog passes and the fog texture colour (red, green, blue, alpha).
extern float fog_color[4];
// Sets fog_color back to its light blue of start-up (tests).
void render_fog_reset();
// Set between render_fog_begin and render_fog_end; model drawing reads it.
extern int32_t render_fog_active;
// 1 when render lists are display lists (OpenGL 1.x or force_displaylist).
extern int32_t render_displaylist;

// Render thread, after the context and GLEW exist: notes the render thread,
// whether a context is current and the list mode (GL_VERSION major above 1 and
// force_displaylist 0 give buffer mode). Logs the choice.
void render_init();
// 1 when render_init found a current OpenGL context.
int render_gl_ready();
// 1 on the thread that called render_init. A GL entry point of this module
// called elsewhere logs an error, counts it and does nothing.
int render_on_render_thread();
// GL entry points refused because they ran off the render thread.
int render_thread_violations();

void render_list_create(RenderList* list);
// count vertices of `kind`; colours 4 bytes, vertices int16 (kind 0) or float,
// normals 3 x int8 or nullptr. The caller keeps its arrays.
void render_list_upload(RenderList* list, int count, int kind, const uint8_t* colors, const void* vertices,
                        const int8_t* normals);
void render_list_draw(const RenderList* list, int kind);
void render_list_destroy(RenderList* list);

// Fog over the following world draws: a texture projected from above
// (smooth_fog 0) or a spotlight (smooth_fog 1), reaching full fog at
// render_distance from the camera. Expects the modelview to be view * identity.
void render_fog_begin();
void render_fog_end();
