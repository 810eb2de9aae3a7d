#include "debris.h"

#include "camera.h"
#include "chunk.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "particle.h"
#include "render_list.h"
#include "sound.h"
#include "window.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>

namespace {

// Debris at rest crumbles into this many particles per block.
constexpr int DEBRIS_CRUMBLE_COUNT = 2;
constexpr float DEBRIS_CRUMBLE_SPEED = 2.5F;
constexpr float DEBRIS_CRUMBLE_SIZE_MIN = 0.25F;
constexpr float DEBRIS_CRUMBLE_SIZE_MAX = 0.4F;
// Per block at most six quads of 12 floats and 16 colour bytes (map_collapsing_mesh).
constexpr size_t DEBRIS_FLOATS_PER_BLOCK = 6 * 12;
constexpr size_t DEBRIS_COLOR_BYTES_PER_BLOCK = 6 * 16;

bool gl_usable() { return render_gl_ready() && render_on_render_thread(); }

void blend_begin() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// Depth offset of the damage marks toward the eye: by slope and by the depth
// buffer's smallest steps.
constexpr float DAMAGE_OFFSET_FACTOR = -1.0F;
constexpr float DAMAGE_OFFSET_UNITS = -4.0F;

// The mark of one damaged block: its cube as 12 triangles of client arrays.
void damage_draw(const BlockDamage& entry) {
    std::array<float, MAP_DAMAGE_MESH_FLOATS> vertices;
    map_damage_mesh(entry, vertices.data());
    glColor4ub(0, 0, 0, map_damage_alpha(entry.damage));
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, vertices.data());
    glDrawArrays(GL_TRIANGLES, 0, MAP_DAMAGE_MESH_FLOATS / 3);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Builds the group's quads into a render list of its own, once.
void debris_mesh_build(FallingGroup* group) {
    auto blocks = static_cast<size_t>(group->blocks.count);
    // At least one block's room, so that an empty group still gets arrays.
    auto* vertices = static_cast<float*>(std::malloc(sizeof(float) * DEBRIS_FLOATS_PER_BLOCK * std::max<size_t>(blocks, 1)));
    auto* colors = static_cast<uint8_t*>(std::malloc(DEBRIS_COLOR_BYTES_PER_BLOCK * std::max<size_t>(blocks, 1)));
    if (!vertices || !colors)
        log_fatal_alloc(__FILE__, __LINE__, "debris_render", __LINE__);
    int quads = map_collapsing_mesh(group, vertices, colors);
    auto* mesh = new RenderList {};
    render_list_create(mesh);
    render_list_upload(mesh, quads * 4, RENDER_QUADS_FLOAT, colors, vertices, nullptr);
    std::free(vertices);
    std::free(colors);
    group->mesh = mesh;
}

// Squared distance of the group from the camera.
float debris_distance(const FallingGroup& group) {
    float dx = group.position[0] - camera.x;
    float dy = group.position[1] - camera.y;
    float dz = group.position[2] - camera.z;
    return dx * dx + dy * dy + dz * dz;
}

// The chunks whose meshes an edit of block column (x, z) touches, across chunk
// borders and the wrapping map edges.
void notify_chunks(int x, int z) {
    chunk_block_update(x, 0, z);
    // Neighbouring chunks across a chunk border.
    int side_x = 0;
    int side_z = 0;
    if (x > 0 && x % CHUNK_SIZE == 0)
        side_x = -1;
    if (x % CHUNK_SIZE == CHUNK_SIZE - 1 && x < map_size_x - 1)
        side_x = 1;
    if (z > 0 && z % CHUNK_SIZE == 0)
        side_z = -1;
    if (z % CHUNK_SIZE == CHUNK_SIZE - 1 && z < map_size_z - 1)
        side_z = 1;
    if (side_x)
        chunk_block_update(x + side_x, 0, z);
    if (side_z)
        chunk_block_update(x, 0, z + side_z);
    if (side_x && side_z)
        chunk_block_update(x + side_x, 0, z + side_z);
    // The meshing wraps around the map edges.
    if (x == 0)
        chunk_block_update(map_size_x - 1, 0, z);
    if (x == map_size_x - 1)
        chunk_block_update(0, 0, z);
    if (z == 0)
        chunk_block_update(x, 0, map_size_z - 1);
    if (z == map_size_z - 1)
        chunk_block_update(x, 0, 0);
}

} // namespace

void debris_init() {
    MapEffects effects {};
    effects.column_changed = notify_chunks;
    effects.fell = [](const float center[3]) {
        sound_create(nullptr, SOUND_POSITIONAL, &sound_debris, center[0], center[1], center[2]);
    };
    effects.bounced = [](const float position[3]) {
        sound_create(nullptr, SOUND_POSITIONAL, &sound_bounce, position[0], position[1], position[2]);
    };
    effects.crumble = [](uint32_t color, const float place[3]) {
        particle_create(color, place[0], place[1], place[2], DEBRIS_CRUMBLE_SPEED, 1.0F, DEBRIS_CRUMBLE_COUNT,
                        DEBRIS_CRUMBLE_SIZE_MIN, DEBRIS_CRUMBLE_SIZE_MAX);
    };
    effects.mesh_free = [](FallingGroup* group) {
        auto* mesh = static_cast<RenderList*>(group->mesh);
        render_list_destroy(mesh);
        delete mesh;
        group->mesh = nullptr;
    };
    map_set_effects(effects);
}

void debris_damage_render() {
    float now = window_time();
    bool gl = gl_usable();
    if (gl) {
        matrix_select(matrix_model);
        matrix_identity();
        matrix_upload();
        // The chunks' faces and the marks reach the same plane by different
        // arithmetic, so an equal test breaks up into stripes at an angle; the
        // marks are pulled a little toward the eye instead and leave the depth alone.
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(DAMAGE_OFFSET_FACTOR, DAMAGE_OFFSET_UNITS);
        glDepthMask(GL_FALSE);
        blend_begin();
    }
    for (auto& entry : map_damage_list) {
        // A removed block takes its mark with it. (A timer of 0 would still count as
        // live in the first 10 s of the program.)
        if (map_isair(entry.x, entry.y, entry.z)) {
            entry.timer = now - 2.0F * MAP_DAMAGE_LIFETIME;
            continue;
        }
        if (gl && map_damage_live(entry, now))
            damage_draw(entry);
    }
    if (gl) {
        glDepthMask(GL_TRUE);
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_BLEND);
    }
}

void debris_render() {
    // Far groups first, so that nearer translucent debris blends over them. A plain
    // comparison of the distances keeps the order consistent for the sort.
    std::sort(std::begin(map_collapsing), std::end(map_collapsing), [](const FallingGroup& a, const FallingGroup& b) {
        if (a.used != b.used)
            return a.used > b.used;
        return a.used && debris_distance(a) > debris_distance(b);
    });
    bool gl = gl_usable();
    if (gl)
        blend_begin();
    matrix_select(matrix_model);
    for (auto& group : map_collapsing) {
        if (!group.used)
            continue;
        matrix_push();
        matrix_translate(group.position[0], group.position[1], group.position[2]);
        matrix_rotate(group.rotation[0], 1, 0, 0);
        matrix_rotate(group.rotation[1], 0, 1, 0);
        if (gl)
            matrix_upload();
        if (!group.mesh)
            debris_mesh_build(&group);
        if (gl) {
            // Depth first, then colour where the depth is the group's own: only the
            // front-most faces are blended over the scene.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            render_list_draw(static_cast<const RenderList*>(group.mesh), RENDER_QUADS_FLOAT);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            render_list_draw(static_cast<const RenderList*>(group.mesh), RENDER_QUADS_FLOAT);
        }
        matrix_pop();
    }
    if (gl)
        glDisable(GL_BLEND);
}
