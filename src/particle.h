#pragma once
// Particles: small coloured cubes thrown out by hits, explosions and crumbling
// debris, and the spent shell casings of guns. A fixed ring of 8192 records; they
// fall, bounce off blocks and shrink away within about two seconds. Main thread.
// Frame: program coordinates, velocities in blocks per second.
#include <cstdint>

struct Player;

struct Particle {
    float x, y, z;
    float vx, vy, vz;
    float ox, oy, oz; // orientation of a casing
    uint8_t type;     // PARTICLE_CUBE or the weapon (0..2) of a casing
    float size;       // edge length at creation
    float created;    // clock time of creation
    uint32_t color;   // red | green << 8 | blue << 16 (cubes)
};

constexpr int PARTICLES_MAX = 8192;
constexpr uint8_t PARTICLE_CUBE = 255;
// Oldest live record and the next slot to fill; empty when equal, at most 8191 live.
extern Particle particles[PARTICLES_MAX];
extern int particle_start, particle_end;

// Clears the ring.
void particle_init();
// Adds `count` cubes of `color` at (x, y, z): sizes uniform in [size_min, size_max],
// random directions at `speed`, the vertical part times `vertical_factor`. A full
// ring drops its oldest.
void particle_create(uint32_t color, float x, float y, float z, float speed, float vertical_factor, int count,
                     float size_min, float size_max);
// One shell casing of the player's weapon from its casing point along casing_dir.
void particle_create_casing(const Player* player);
// Advances every live particle by dt (a per-frame step): shrinking, gravity,
// bounces off blocks and damping. Particles that have shrunk away are dropped.
void particle_update(float dt);
// Draws the live particles within the render distance: all cubes within the
// frustum (camera_frustum) in one draw call, only their faces toward the camera,
// and casings as models. Without an OpenGL context it only fills the arrays.
void particle_render();
// Live particles (the ring's length; a shrunk-away one counts until it is dropped).
int particle_count();
// What the last particle_render appended (tests, benchmarks): cubes, each eight
// corners in the vertex and colour arrays (3 floats and 3 bytes a corner; corner k
// is +x for bit 1, +y for bit 2, +z for bit 4), and the quads' corner indices of
// the faces that face the camera.
int particle_rendered_cubes();
int particle_rendered_indices();
const float* particle_vertices();
const uint8_t* particle_colors();
const uint16_t* particle_indices();
// The clock for ages, window_time by default; tests install their own (nullptr
// restores it).
void particle_set_clock(float (*clock)());
