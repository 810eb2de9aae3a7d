#include "render_list.h"

#include "config.h"
#include "log.h"
#include "matrix.h"

#include <GL/glew.h>

#include <cstdlib>
#include <thread>

int32_t render_fog_active = 0;
int32_t render_displaylist = 0;

namespace {

std::thread::id render_thread;
bool gl_ready = false;
int violations = 0;

// Refuses GL work off the render thread or without a context.
bool gl_allowed(const char* what) {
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

void render_init() {
    render_thread = std::this_thread::get_id();
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    gl_ready = version != nullptr;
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
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return;
    }
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    if (normals)
        glEnableClientState(GL_NORMAL_ARRAY);
    glNewList(list->display_list, GL_COMPILE);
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

int render_gl_allowed(const char* what) { return gl_allowed(what) ? 1 : 0; }
