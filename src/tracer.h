#pragma once
// Tracers: bullet models flying along a shot at 32 x their direction per second
// from the gun to what the shot hit, where they play the impact sound. A fixed ring
// of 1280 records. Main thread. Frame: program coordinates.
#include <cstdint>

// What a tracer's ray hit: type 0 nothing, else something at `distance` blocks.
struct TracerHit {
    int32_t type;
    float distance;
};

struct Tracer {
    TracerHit hit;
    float start[3];
    float pos[3];
    float dir[3]; // velocity direction, not normalised
    int32_t weapon;
    float created;
    int32_t active;
};

constexpr int TRACERS_MAX = 1280;
// Tracers live at most this long (seconds).
constexpr float TRACER_LIFE = 0.5F;
extern Tracer tracers[TRACERS_MAX];
extern int tracer_start, tracer_end;

// Clears the ring.
void tracer_init();
// Starts a tracer of `weapon` from (x, y, z) + dir / 4 along (dx, dy, dz), with the
// ray test of the hit hook from there along the unit direction, range 128.
void tracer_add(int weapon, float x, float y, float z, float dx, float dy, float dz);
// Advances every active tracer by dt; a tracer that passed its hit distance, or
// is older than 0.5 s, plays the impact sound where it is (if it hit something)
// and ends.
void tracer_update(float dt);
// Draws the active tracers as the weapon's tracer model.
void tracer_render();

// Draws one tracer sprite of `size` square at (x, y) turned by `angle` radians.
using TracerSpriteDraw = void (*)(float x, float y, float size, float angle);
// The tracers on the HUD maps through `draw`: the large map at (x + scale pos x,
// y - scale pos z); the small one (its view's corner at map (x, y), 128 blocks
// wide) only for tracers inside it, at (window width - 143 scale + scale (pos x - x),
// scale (585 - (pos z - y))). Size 15 scale.
void tracer_minimap(int large, float scale, float x, float y, TracerSpriteDraw draw);

// The ray test of tracer_add: (start, unit direction, range) -> hit. The default
// walks the map's blocks only; the weapons plug in their full test.
using TracerHitTest = TracerHit (*)(const float start[3], const float dir[3], float range);
void tracer_set_hit_test(TracerHitTest test);
// Active tracers (tests).
int tracer_count();
// The clock for ages, window_time by default; nullptr restores it.
void tracer_set_clock(float (*clock)());
