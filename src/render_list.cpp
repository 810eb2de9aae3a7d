/*
 * Keeps meshes as display lists or as buffer objects, and switches the world fog on and off.
 * render_init has to run first, on the render thread: it notes the thread, the context and the
 * list mode that the other calls branch on. A list is then created, uploaded, drawn as often as
 * needed and destroyed, with the same kind given to upload and draw because the list does not
 * store it. The fog pair brackets the world draws and takes its look from the settings, the camera
 * and fog_color.
 */
#include "render_list.h"

#include "camera.h"
#include "config.h"
#include "log.h"
#include "matrix.h"
#include "texture.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {
// The sky until a server sends its fog colour.
constexpr float FOG_COLOR_START[4] = {0.5F, 232.0F / 255.0F, 1.0F, 1.0F};
} // namespace

float fog_color[4] = {FOG_COLOR_START[0], FOG_COLOR_START[1], FOG_COLOR_START[2], FOG_COLOR_START[3]};
int32_t render_fog_active = 0;
int32_t render_displaylist = 0;

namespace {

std::thread::id render_thread;
bool gl_ready = false;
int violations = 0;

// The spotlight is placed this far above the map per block of map height, per
// block of render distance (64 x 128 x 0.0625 = 512).
constexpr float FOG_LIGHT_HEIGHT_SCALE = 0.0625F;
constexpr float FOG_SPOT_EXPONENT = 128.0F;
constexpr float FOG_LIGHT_PI = 3.1415F;
constexpr float FOG_MAP_HEIGHT = 64.0F;

// Refuses GL work off the render thread or without a context.
bool gl_allowed(const char* what) {
    // A missing context drops the call silently; only a call from the wrong thread is logged and
    // counted.
    if (!gl_ready)
        return false;
    if (std::this_thread::get_id() != render_thread) {
        violations++;
        log_error("%s called off the render thread, ignored", what);
        return false;
    }
    return true;
}

GLenum vertex_type(int kind) { return kind == RENDER_QUADS_SHORT ? GL_SHORT : GL_FLOAT; }
int vertex_bytes(int kind) { return kind == RENDER_QUADS_SHORT ? 6 : 12; }
GLenum primitive(int kind) { return kind == RENDER_POINTS_FLOAT ? GL_POINTS : GL_QUADS; }

} // namespace

void render_fog_reset() { std::copy(FOG_COLOR_START, FOG_COLOR_START + 4, fog_color); }

void render_init() {
    render_thread = std::this_thread::get_id();
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    gl_ready = version != nullptr;
    // atoi stops at the first character that is not a digit, so "2.1" gives 2 and "1.5" gives 1. A
    // missing version gives 0 and with it display lists.
    int major = version ? std::atoi(version) : 0;
    render_displaylist = major > 1 && !settings.force_displaylist ? 0 : 1;
    if (gl_ready)
        log_info("Render lists use %s", render_displaylist ? "display lists" : "buffer objects");
}

int render_gl_ready() { return gl_ready ? 1 : 0; }

int render_on_render_thread() { return std::this_thread::get_id() == render_thread ? 1 : 0; }

int render_thread_violations() { return violations; }

void render_list_create(RenderList* list) {
    if (!gl_allowed("render_list_create"))
        return;
    if (render_displaylist)
        list->display_list = glGenLists(1);
    else
        glGenBuffers(3, list->buffers);
}

void render_list_upload(RenderList* list, int count, int kind, const uint8_t* colors, const void* vertices,
                        const int8_t* normals) {
    // Both fields are set before the check, and the buffer-mode draw depends on them for its
    // vertex count and for whether to bind normals.
    list->size = count;
    list->has_normal = normals ? 1 : 0;
    if (!gl_allowed("render_list_upload"))
        return;
    if (!render_displaylist) {
        glBindBuffer(GL_ARRAY_BUFFER, list->buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * vertex_bytes(kind), vertices, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, list->buffers[1]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * 4, colors, GL_DYNAMIC_DRAW);
        if (normals) {
            glBindBuffer(GL_ARRAY_BUFFER, list->buffers[2]);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * 3, normals, GL_DYNAMIC_DRAW);
        }
        // With a buffer left bound, later pointer calls that pass client memory would have their
        // addresses read as offsets into it.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return;
    }
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    if (normals)
        glEnableClientState(GL_NORMAL_ARRAY);
    // Client array state is not compiled into a list, so it is switched on outside. glDrawArrays
    // copies the vertices into the list while compiling, so the arrays are not needed afterwards.
    glNewList(list->display_list, GL_COMPILE);
    // An upload of 0 vertices still compiles an empty list, which replaces the old mesh and draws
    // nothing.
    if (count > 0) {
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors);
        glVertexPointer(3, vertex_type(kind), 0, vertices);
        if (normals)
            glNormalPointer(GL_BYTE, 0, normals);
        glDrawArrays(primitive(kind), 0, count);
    }
    glEndList();
    if (normals)
        glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
}

void render_list_draw(const RenderList* list, int kind) {
    if (!gl_allowed("render_list_draw"))
        return;
    if (render_displaylist) {
        glCallList(list->display_list);
        return;
    }
    if (list->size <= 0)
        return;
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    if (list->has_normal)
        glEnableClientState(GL_NORMAL_ARRAY);
    // A pointer call captures the buffer bound at that moment, so each bind has to come directly
    // before its pointer; nullptr then means offset 0 in that buffer.
    glBindBuffer(GL_ARRAY_BUFFER, list->buffers[0]);
    glVertexPointer(3, vertex_type(kind), 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, list->buffers[1]);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, nullptr);
    if (list->has_normal) {
        glBindBuffer(GL_ARRAY_BUFFER, list->buffers[2]);
        glNormalPointer(GL_BYTE, 0, nullptr);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDrawArrays(primitive(kind), 0, list->size);
    if (list->has_normal)
        glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
}

void render_list_destroy(RenderList* list) {
    if (!gl_allowed("render_list_destroy"))
        return;
    if (render_displaylist)
        glDeleteLists(list->display_list, 1);
    else
        glDeleteBuffers(3, list->buffers);
}

void render_fog_begin() {
    render_fog_active = 1;
    if (!gl_allowed("render_fog_begin"))
        return;
    float rd = settings.render_distance;
    if (!settings.smooth_fog) {
        texture_fog_refresh();
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
        glBindTexture(GL_TEXTURE_2D, texture_fog.texture);
        // Past the render distance the coordinates leave 0..1; clamping repeats the edge texel
        // there, where wrapping would bring the middle of the texture back.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Eye planes are taken through the modelview of this call (view * identity),
        // so texture coordinates follow world x and z around the camera.
        const float t_plane[4] = {0.5F / rd, 0, 0, 0.5F - 0.5F * camera.x / rd};
        // The camera's own position maps to 0.5 and a point one render distance away to 0 or 1.
        // With rd 128 and camera.z 256, z 384 gives 1.5 + 0.5 - 1 = 1.
        const float s_plane[4] = {0, 0, 0.5F / rd, 0.5F - 0.5F * camera.z / rd};
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        glTexGenfv(GL_T, GL_EYE_PLANE, t_plane);
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        glTexGenfv(GL_S, GL_EYE_PLANE, s_plane);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
        return;
    }
    // The light is placed in world coordinates.
    matrix_select(matrix_model);
    // OpenGL transforms a light's position and direction by the modelview in force when they are
    // set, so this upload must come before the glLightfv calls. The pop then gives matrix_model
    // its old value back.
    matrix_push();
    matrix_identity();
    matrix_upload();
    matrix_pop();
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT1);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_DIFFUSE);
    const float ambient[4] = {fog_color[0], fog_color[1], fog_color[2], 1.0F};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    const float position[4] = {camera.x, FOG_MAP_HEIGHT * rd * FOG_LIGHT_HEIGHT_SCALE, camera.z, 1.0F};
    const float direction[3] = {0, -1, 0};
    const float diffuse[4] = {1, 1, 1, 1};
    // The negative ambient cancels the fog-coloured global ambient where the spot is strong.
    // Towards the rim the spot weakens, less is cancelled and the fog colour takes over.
    const float light_ambient[4] = {-fog_color[0], -fog_color[1], -fog_color[2], 1.0F};
    glLightfv(GL_LIGHT1, GL_POSITION, position);
    glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, direction);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT1, GL_AMBIENT, light_ambient);
    // tan(0.25) is 0.255, about 14.6 degrees. The light stands 4 * rd high, so the cone's radius
    // at height 0 is about 1.04 * rd whatever the render distance.
    glLightf(GL_LIGHT1, GL_SPOT_CUTOFF, std::tan(16.0F / FOG_MAP_HEIGHT) / FOG_LIGHT_PI * 180.0F);
    glLightf(GL_LIGHT1, GL_SPOT_EXPONENT, FOG_SPOT_EXPONENT);
    // Meshes uploaded without normals are lit with this one, which faces up towards the light.
    glNormal3f(0, 1, 0);
}

void render_fog_end() {
    render_fog_active = 0;
    if (!gl_allowed("render_fog_end"))
        return;
    // smooth_fog must still have the value render_fog_begin saw, because each branch undoes only
    // its own state.
    if (settings.smooth_fog) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT1);
        glDisable(GL_LIGHTING);
        // These are OpenGL's default values for the global ambient light.
        const float ambient[4] = {0.2F, 0.2F, 0.2F, 1.0F};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        return;
    }
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_TEXTURE_GEN_S);
    glBindTexture(GL_TEXTURE_2D, 0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
}
