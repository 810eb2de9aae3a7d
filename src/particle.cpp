#include "particle.h"

#include "camera.h"
#include "config.h"
#include "effects_model.h"
#include "map.h"
#include "matrix.h"
#include "player.h"
#include "rand.h"
#include "render_list.h"
#include "window.h"

#include <GL/glew.h>

#include <cmath>
#include <vector>

Particle particles[PARTICLES_MAX];
int particle_start = 0;
int particle_end = 0;

namespace {

constexpr float SHRINK_PER_SECOND = 0.5F;
constexpr float GONE_SIZE = 0.01F;
constexpr float GRAVITY = 32.0F;
constexpr float BOUNCE = -0.6F;
constexpr float DAMPING_FREE = 0.4F;
constexpr float DAMPING_COLLISION = 0.1F;
constexpr float STOP_SPEED = 0.1F;
constexpr float CASING_SIZE = 0.1F;
constexpr float CASING_SPEED = 3.5F;
constexpr float CASING_FLATTEN = 2.0F; // the casing lies flat after half a second
constexpr int CUBE_CORNERS = 8;
constexpr int CUBE_INDICES_MAX = 12; // three faces can face the camera
constexpr float HALF_DIAGONAL = 0.8660254F; // of a cube of edge 1: its bounding sphere

float (*clock_source)() = window_time;

std::vector<float> vertices;
std::vector<uint8_t> colors;
std::vector<uint16_t> indices;
static_assert(PARTICLES_MAX * CUBE_CORNERS <= 65536, "every corner of the ring needs a 16-bit index");
int rendered_cubes = 0;
int rendered_indices = 0;

int next(int index) { return (index + 1) % PARTICLES_MAX; }

// The next slot; a full ring gives up its oldest.
Particle* take_slot() {
    Particle* p = &particles[particle_end];
    particle_end = next(particle_end);
    if (particle_end == particle_start)
        particle_start = next(particle_start);
    return p;
}

float random_unit() { return static_cast<float>(ms_rand()) / 32767.0F; }

// Block cell of a coordinate, truncated toward zero; far or broken values land
// outside the map instead of overflowing.
int cell(float v) { return std::isfinite(v) && std::fabs(v) < 1e6F ? static_cast<int>(v) : -1; }

bool solid(float x, float y, float z) { return !map_isair(cell(x), cell(y), cell(z)); }

float current_size(const Particle& p, float now) {
    return p.size * (1.0F - (now - p.created) * SHRINK_PER_SECOND);
}

// Damping factors of one step: 0.4^dt in free flight, 0.1^dt after a collision.
struct Damping {
    float free, collision;
};

void move(Particle& p, float dt, const Damping& damping) {
    if (!solid(p.x, p.y - GRAVITY * dt * dt - p.size / 2, p.z))
        p.vy -= GRAVITY * dt;
    float dx = p.vx * dt;
    float dy = p.vy * dt;
    float dz = p.vz * dt;
    bool collision = false;
    if (solid(p.x + dx, p.y, p.z)) {
        p.vx *= BOUNCE;
        dx = 0;
        collision = true;
    }
    if (solid(p.x + dx, p.y + dy, p.z)) {
        p.vy *= BOUNCE;
        dy = 0;
        collision = true;
        if (solid(p.x + dx, p.y, p.z + dz)) {
            p.vz *= BOUNCE;
            dz = 0;
        }
    } else if (solid(p.x + dx, p.y + dy, p.z + dz)) {
        p.vz *= BOUNCE;
        dz = 0;
        collision = true;
    }
    float factor = collision ? damping.collision : damping.free;
    for (float* v : {&p.vx, &p.vy, &p.vz}) {
        *v *= factor;
        if (collision && std::fabs(*v) < STOP_SPEED)
            *v = 0;
    }
    p.x += dx;
    p.y += dy;
    p.z += dz;
}

// Corners as bits: 1 for +x, 2 for +y, 4 for +z. Each face's four corners run
// counter-clockwise seen from outside, for each axis first the - then the + face.
constexpr uint8_t CUBE_FACES[3][2][4] = {
    {{0, 4, 6, 2}, {1, 3, 7, 5}}, // x
    {{0, 1, 5, 4}, {2, 6, 7, 3}}, // y
    {{0, 2, 3, 1}, {4, 5, 7, 6}}, // z
};

// The eight corners of a cube and only the faces that face the camera: at most
// three, none on an axis whose slab holds the camera. Software OpenGL transforms
// every vertex on this thread, so shared corners and skipped faces count.
void append_cube(const Particle& p, float h, float* v, uint8_t* c, uint16_t*& out, int base) {
    const float xs[2] = {p.x - h, p.x + h};
    const float ys[2] = {p.y - h, p.y + h};
    const float zs[2] = {p.z - h, p.z + h};
    const auto r = static_cast<uint8_t>(p.color);
    const auto g = static_cast<uint8_t>(p.color >> 8);
    const auto b = static_cast<uint8_t>(p.color >> 16);
    for (int corner = 0; corner < CUBE_CORNERS; corner++) {
        v[corner * 3 + 0] = xs[corner & 1];
        v[corner * 3 + 1] = ys[corner >> 1 & 1];
        v[corner * 3 + 2] = zs[corner >> 2 & 1];
        c[corner * 3 + 0] = r;
        c[corner * 3 + 1] = g;
        c[corner * 3 + 2] = b;
    }
    const float centre[3] = {p.x, p.y, p.z};
    const float eye[3] = {camera.x, camera.y, camera.z};
    // Written always, kept only when the face is seen: the sides are random from
    // cube to cube, so branches on them would mostly guess wrong.
    for (int axis = 0; axis < 3; axis++) {
        int below = eye[axis] < centre[axis] - h;
        int above = eye[axis] > centre[axis] + h;
        const uint8_t* face = CUBE_FACES[axis][above];
        for (int k = 0; k < 4; k++)
            out[k] = static_cast<uint16_t>(base + face[k]);
        out += 4 * (below | above);
    }
}

void draw_casing(const Particle& p, float now, bool gl) {
    float w = 1.0F - CASING_FLATTEN * (now - p.created);
    if (w < 0)
        w = 0;
    matrix_select(matrix_model);
    matrix_push();
    matrix_identity();
    matrix_translate(p.x, p.y, p.z);
    matrix_point_to(p.ox, p.oy * w, p.oz);
    matrix_rotate(90.0F, 0.0F, 1.0F, 0.0F);
    if (gl)
        effects_draw_model(EFFECT_MODEL_SEMI_CASING + p.type);
    matrix_pop();
}

} // namespace

void particle_init() {
    for (Particle& p : particles)
        p = Particle {};
    particle_start = particle_end = 0;
    vertices.assign(static_cast<size_t>(PARTICLES_MAX) * CUBE_CORNERS * 3, 0.0F);
    colors.assign(static_cast<size_t>(PARTICLES_MAX) * CUBE_CORNERS * 3, 0);
    indices.assign(static_cast<size_t>(PARTICLES_MAX) * CUBE_INDICES_MAX, 0);
}

void particle_set_clock(float (*clock)()) { clock_source = clock ? clock : window_time; }

void particle_create(uint32_t color, float x, float y, float z, float speed, float vertical_factor, int count,
                     float size_min, float size_max) {
    float now = clock_source();
    for (int i = 0; i < count; i++) {
        Particle* p = take_slot();
        p->size = size_min + random_unit() * (size_max - size_min);
        p->x = x;
        p->y = y;
        p->z = z;
        float vx = random_unit() * 2 - 1;
        float vy = random_unit() * 2 - 1;
        float vz = random_unit() * 2 - 1;
        float length = std::sqrt(vx * vx + vy * vy + vz * vz);
        // A zero draw (all three at the midpoint) would divide by zero: leave it still.
        float f = length > 0 ? speed / length : 0.0F;
        p->vx = vx * f;
        p->vy = vy * f * vertical_factor;
        p->vz = vz * f;
        p->ox = p->oy = p->oz = 0;
        p->created = now;
        p->color = color;
        p->type = PARTICLE_CUBE;
    }
}

void particle_create_casing(const Player* player) {
    Particle* p = take_slot();
    p->size = CASING_SIZE;
    p->x = player->casing_pos[0];
    p->y = player->casing_pos[1];
    p->z = player->casing_pos[2];
    p->ox = player->orientation[0];
    p->oy = player->orientation[1];
    p->oz = player->orientation[2];
    p->vx = player->casing_dir[0] * CASING_SPEED;
    p->vy = player->casing_dir[1] * CASING_SPEED;
    p->vz = player->casing_dir[2] * CASING_SPEED;
    p->created = clock_source();
    p->color = 0;
    p->type = player->weapon <= 2 ? player->weapon : 0;
}

void particle_update(float dt) {
    float now = clock_source();
    const Damping damping {std::pow(DAMPING_FREE, dt), std::pow(DAMPING_COLLISION, dt)};
    for (int i = particle_start; i != particle_end; i = next(i)) {
        Particle& p = particles[i];
        if (current_size(p, now) < GONE_SIZE) {
            // Gone: dropped once it is the oldest, so that a small young particle
            // never takes a larger older one with it.
            if (i == particle_start)
                particle_start = next(particle_start);
            continue;
        }
        move(p, dt, damping);
    }
}

void particle_render() {
    if (vertices.empty())
        particle_init();
    float now = clock_source();
    bool gl = render_gl_ready() && render_on_render_thread();
    float range = settings.render_distance;
    float* v = vertices.data();
    uint8_t* c = colors.data();
    uint16_t* out = indices.data();
    int cubes = 0;
    for (int i = particle_start; i != particle_end; i = next(i)) {
        const Particle& p = particles[i];
        float size = current_size(p, now);
        if (size < GONE_SIZE)
            continue;
        float dx = p.x - camera.x;
        float dz = p.z - camera.z;
        if (dx * dx + dz * dz > range * range)
            continue;
        if (p.type <= 2)
            draw_casing(p, now, gl);
        else if (camera_sphere_in_frustum(p.x, p.y, p.z, size * HALF_DIAGONAL)) {
            int base = cubes++ * CUBE_CORNERS;
            append_cube(p, size * 0.5F, v + base * 3, c + base * 3, out, base);
        }
    }
    rendered_cubes = cubes;
    rendered_indices = static_cast<int>(out - indices.data());
    if (!gl || rendered_indices == 0)
        return;
    matrix_upload();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, vertices.data());
    glColorPointer(3, GL_UNSIGNED_BYTE, 0, colors.data());
    // The range spares the driver a pass over the indices for the corners to fetch.
    glDrawRangeElements(GL_QUADS, 0, static_cast<GLuint>(rendered_cubes * CUBE_CORNERS - 1), rendered_indices,
                        GL_UNSIGNED_SHORT, indices.data());
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

int particle_count() { return (particle_end - particle_start + PARTICLES_MAX) % PARTICLES_MAX; }

int particle_rendered_cubes() { return rendered_cubes; }

int particle_rendered_indices() { return rendered_indices; }

const uint16_t* particle_indices() { return indices.data(); }

const float* particle_vertices() { return vertices.data(); }

const uint8_t* particle_colors() { return colors.data(); }
