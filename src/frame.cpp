/*
 * Drives the fixed-function OpenGL side of a frame. At start-up display_init sets the lasting
 * state, and display_init_offscreen does the same behind a hidden window. For a frame,
 * frame_camera loads the matrices that frame_world draws with, and frame_2d_begin then replaces
 * them with a pixel projection. The fog pair brackets world draws and leaves its work in OpenGL
 * state, so begin and end have to be matched. The functions share the matrix stacks, the global
 * settings and the camera.
 */
#include "frame.h"

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "debris.h"
#include "effects.h"
#include "map.h"
#include "match.h"
#include "matrix.h"
#include "model.h"
#include "particle.h"
#include "render_list.h"
#include "scene.h"
#include "texture.h"
#include "tracer.h"
#include "window.h"

#include <GL/glew.h>

#include <cmath>

int32_t fps = 0;

namespace {

// The spotlight is placed this far above the map per block of map height, per
// block of render distance (64 x 128 x 0.0625 = 512).
constexpr float FOG_LIGHT_HEIGHT_SCALE = 0.0625F;
// The light hangs 4 render distances up, so a point at height 0 one render distance away is at
// cos(atan(1/4)) = 0.970 off the axis. 0.970 to the power 128 is about 0.02, which leaves almost
// none of the light there.
constexpr float FOG_SPOT_EXPONENT = 128.0F;
constexpr float FOG_LIGHT_PI = 3.1415F;
constexpr float FOG_MAP_HEIGHT = 64.0F;

} // namespace

namespace {

// Projection of the 3D frame: near plane, and the far plane beyond the render distance.
constexpr float FRAME_NEAR = 0.1F;
// With a render distance of 128 the far plane lies at 320.
constexpr float FRAME_FAR_BEYOND = 192.0F;
// OpenGL fog over what is drawn after the chunks, with smooth_fog.
constexpr float FRAME_FOG_DENSITY = 0.015F;
// The last component is 0, which makes this a directional light without a place in the world.
constexpr float FRAME_LIGHT0_POSITION[4] = {0.0F, -1.0F, 1.0F, 0.0F};

} // namespace

void frame_camera() {
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(camera_fov(), static_cast<float>(settings.window_width) / settings.window_height,
                       FRAME_NEAR, settings.render_distance + FRAME_FAR_BEYOND);
    matrix_upload_p();
    matrix_select(matrix_view);
    matrix_identity();
    camera_apply();
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    // OpenGL transforms a light position by the modelview in force at this call. It has to follow
    // the upload of the view matrix, or the light would turn with the camera.
    glLightfv(GL_LIGHT0, GL_POSITION, FRAME_LIGHT0_POSITION);
}

// The world and what lives in it, in drawing order.
void frame_world() {
    glShadeModel(settings.ambient_occlusion ? GL_SMOOTH : GL_FLAT);
    matrix_upload();
    chunk_draw_visible();
    if (settings.smooth_fog) {
        glFogi(GL_FOG_MODE, GL_EXP2);
        // GL_EXP2 keeps exp(-(density * distance)^2) of a fragment's own colour. At 128 blocks
        // that is exp(-1.92^2), about 0.025.
        glFogf(GL_FOG_DENSITY, FRAME_FOG_DENSITY);
        glFogfv(GL_FOG_COLOR, fog_color);
        glEnable(GL_FOG);
    }
    glShadeModel(GL_FLAT);
    kv6_set_light(-1, -1, -1);
    matrix_upload();
    particle_render();
    tracer_render();
    effects_grenade_render();
    debris_damage_render();
    matrix_upload();
    scene_objectives();
}

void frame_2d_begin() {
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_MULTISAMPLE);
    matrix_select(matrix_projection);
    matrix_identity();
    // One unit is one pixel, with the origin at the bottom left and y growing upwards. Mouse
    // positions count from the top and have to be flipped before use here.
    matrix_ortho(0, static_cast<float>(settings.window_width), 0, static_cast<float>(settings.window_height), -1, 1);
    matrix_select(matrix_view);
    matrix_identity();
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    matrix_upload_p();
}

// Depth testing stays off here, so 3D drawing that follows has to enable it itself.
void frame_2d_end() {
    if (settings.multisamples > 0)
        glEnable(GL_MULTISAMPLE);
}

void display_init() {
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClearDepth(1.0);
    // Passing on equal depth lets a second draw of the same surface show over the first.
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_FOG);
    // Notes the render thread and picks buffer objects or display lists.
    render_init();
}

bool display_init_offscreen(const char* title) {
    // The window comes first because the OpenGL calls below need its context.
    if (!window_init_offscreen(settings.window_width, settings.window_height, title))
        return false;
    display_init();
    map_init();
    debris_init();
    texture_minimap_buffer_create(CHUNK_MAP_X, CHUNK_MAP_Z);
    texture_init();
    return true;
}

void frame_fog_begin() {
    // Set ahead of the check, so the flag also tells the fog state when OpenGL calls are not
    // allowed here.
    render_fog_active = 1;
    if (!render_gl_allowed("frame_fog_begin"))
        return;
    float rd = settings.render_distance;
    if (!settings.smooth_fog) {
        texture_fog_refresh();
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
        glBindTexture(GL_TEXTURE_2D, texture_fog.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Eye planes are taken through the modelview of this call (view * identity),
        // so texture coordinates follow world x and z around the camera.
        const float t_plane[4] = {0.5F / rd, 0, 0, 0.5F - 0.5F * camera.x / rd};
        // Both coordinates work out as 0.5 + 0.5 * (world - camera) / rd. With rd 128 the camera
        // maps to the texture's centre at 0.5 and a point 128 blocks away to 0 or 1; beyond that
        // the clamp repeats the edge texel.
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
    // Only the upload between push and pop matters: it leaves OpenGL with the view alone, while
    // the pop gives the model stack its former matrix back.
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
    // The negative ambient cancels the global fog-coloured ambient where the spotlight is at full
    // strength, leaving the lit block colour. Outside the cone the light adds nothing and the fog
    // colour remains.
    const float light_ambient[4] = {-fog_color[0], -fog_color[1], -fog_color[2], 1.0F};
    glLightfv(GL_LIGHT1, GL_POSITION, position);
    glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, direction);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT1, GL_AMBIENT, light_ambient);
    // tan(0.25) is 0.2553, giving about 14.6 degrees. From 512 blocks up that cone is about 134
    // blocks wide in radius at height 0, just past a render distance of 128.
    glLightf(GL_LIGHT1, GL_SPOT_CUTOFF, std::tan(16.0F / FOG_MAP_HEIGHT) / FOG_LIGHT_PI * 180.0F);
    glLightf(GL_LIGHT1, GL_SPOT_EXPONENT, FOG_SPOT_EXPONENT);
    glNormal3f(0, 1, 0);
}

void frame_fog_end() {
    render_fog_active = 0;
    if (!render_gl_allowed("frame_fog_end"))
        return;
    // Picks what to undo from the current setting, so smooth_fog must not change between begin and
    // end.
    if (settings.smooth_fog) {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT1);
        glDisable(GL_LIGHTING);
        // These are OpenGL's initial values for the global ambient light.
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
