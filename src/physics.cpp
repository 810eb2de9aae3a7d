/*
 * Moves living bodies, dead bodies and grenades through the block map one time step at a time, and
 * holds the box and ray tests. A living body goes through key acceleration, gravity and friction,
 * then collision, then landing, eye and footstep handling; a dead one is a small bouncing box.
 * Living bodies and grenades are computed with depth growing downwards, so vertical position and
 * velocity are converted on the way in and again on the way out. Sounds, the clock and the camera
 * are reached through replaceable hooks in module state, which has no locking.
 */
#include "physics.h"

#include "clock.h"
#include "map.h"
#include "rand.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

PlayerEffects effects {};
PhysicsView view {};
float (*clock_source)() = clock_time;

// 1/sqrt(2): with a level view, two perpendicular keys together push as hard as one key alone.
constexpr float DIAGONAL = 0.70710677F;
constexpr float JUMP_SPEED = 0.36F;
constexpr float HALF_WIDTH = 0.45F;
constexpr float CROUCH_DROP = PLAYER_CROUCH_DROP;
// Body centre below the head and half the column probed, standing and crouching.
constexpr float CENTRE_STANDING = 0.9F;
// The lowest probe lies 0.9 + 1.35 = 2.25 below the head when standing and 0.45 + 0.9 = 1.35 when
// crouching, a difference equal to CROUCH_DROP. The highest is 0.45 above the head in both
// stances. player_uncrouch relies on these relations, so change the constants together.
constexpr float CENTRE_CROUCHING = 0.45F;
constexpr float REACH_STANDING = 1.35F;
constexpr float REACH_CROUCHING = 0.9F;
// A column is probed every 0.9 from its reach down to this.
constexpr float PROBE_LOWEST = -1.36F;
// The standing probes 1.35, 0.45, -0.45 and -1.35, each moved one block up (less depth).
constexpr float STEP_PROBES[4] = {0.35F, -0.55F, -1.45F, -2.35F};
// Looking further down than this stops a step up.
constexpr float STEP_LOOK_DOWN = 0.5F;
constexpr float CLIMB_EASE = 0.25F;
constexpr float LAND_HALVING = 0.24F;
constexpr float LAND_HURT = 0.58F;
constexpr float WADE_DEPTH = 61.0F;
constexpr float STEP_PERIOD = 0.5F;
constexpr float STEP_PERIOD_SPRINT = 0.3846154F;
// Compared with the squared horizontal speed, so the real threshold is 1/8 block per 1/32 s, or 4
// blocks per second.
constexpr float STEP_MIN_SPEED = 1.0F / 64.0F;
constexpr float BOUNCE = 0.36F;
constexpr int MAP_X = 512;
constexpr int MAP_Z = 512;
constexpr int MAP_DEPTH = 64;
constexpr float TOP = 63.0F; // depth = TOP - y

constexpr const char* SOUND_JUMP = "wav/jump.wav";
constexpr const char* SOUND_WATER_JUMP = "wav/waterjump.wav";
constexpr const char* SOUND_LAND = "wav/land.wav";
constexpr const char* SOUND_WATER_LAND = "wav/waterland.wav";
constexpr const char* SOUND_FALL_HURT = "wav/fallhurt.wav";
constexpr const char* SOUND_FOOTSTEP[4] = {"wav/footstep1.wav", "wav/footstep2.wav", "wav/footstep3.wav",
                                           "wav/footstep4.wav"};
constexpr const char* SOUND_WADE[4] = {"wav/wade1.wav", "wav/wade2.wav", "wav/wade3.wav", "wav/wade4.wav"};

// Every sound of this module goes through here (the sound module plugs in later).
void play(const char* file, const Player* p, int id, int positional) {
    if (effects.sound_at)
        effects.sound_at(file, p->pos[0], p->pos[1], p->pos[2], id, positional);
}

bool crouching(const Player* p) { return p->keys & PLAYER_KEY_CROUCH; }

// A body column at (px, pz): free when no probe from c + reach down to c - 1.35 is solid.
bool column_free(float px, float pz, float c, float reach) {
    // Probes 0.9 apart cannot skip a block one unit high. The limit lies slightly beyond -1.35 so
    // that rounding in the repeated subtraction does not lose the last standing probe.
    for (float l = reach; l >= PROBE_LOWEST; l -= 0.9F)
        if (map_clip(px, pz, c + l))
            return false;
    return true;
}

bool step_free(float px, float pz, float c) {
    for (float l : STEP_PROBES)
        if (map_clip(px, pz, c + l))
            return false;
    return true;
}

// Tests the footprint at a single depth. It is 0.9 wide, less than a block, so a block overlapping
// it must contain a corner.
bool corners_free(float x, float z, float d) {
    return !map_clip(x - HALF_WIDTH, z - HALF_WIDTH, d) && !map_clip(x - HALF_WIDTH, z + HALF_WIDTH, d) &&
           !map_clip(x + HALF_WIDTH, z - HALF_WIDTH, d) && !map_clip(x + HALF_WIDTH, z + HALF_WIDTH, d);
}

// The body in the depth frame for one step.
struct Body {
    float x, z, d;
    float vx, vz, vd;
};

// Settles x, then z from the accepted x, then depth. A blocked axis loses its velocity while the
// others go on, which lets a body slide along a wall. Position and velocity change in `b`;
// airborne, wade and last_climb are written to the player.
void collide(Player* p, Body* b, float f, float now) {
    bool crouch = crouching(p);
    bool sprint = p->keys & PLAYER_KEY_SPRINT;
    bool looking_down = -p->orientation[1] >= STEP_LOOK_DOWN;
    bool may_step = !crouch && !sprint && !looking_down;
    float c = b->d + (crouch ? CENTRE_CROUCHING : CENTRE_STANDING);
    float reach = crouch ? REACH_CROUCHING : REACH_STANDING;
    bool climbed = false;

    float nx = b->x + f * b->vx;
    float px = b->vx < 0 ? nx - HALF_WIDTH : nx + HALF_WIDTH;
    bool px_in_map = px >= 0 && px < MAP_X;
    if (px_in_map && column_free(px, b->z - HALF_WIDTH, c, reach) && column_free(px, b->z + HALF_WIDTH, c, reach)) {
        b->x = nx;
    } else if (may_step && px_in_map && step_free(px, b->z - HALF_WIDTH, c) && step_free(px, b->z + HALF_WIDTH, c)) {
        // Blocked at the present height but free one block higher: the move is accepted here and
        // the body is raised below, once z is settled.
        b->x = nx;
        climbed = true;
    } else {
        b->vx = 0;
    }

    float nz = b->z + f * b->vz;
    float pz = b->vz < 0 ? nz - HALF_WIDTH : nz + HALF_WIDTH;
    // `c` is not raised yet, so a diagonal move may climb on either axis or on both and still
    // rises by one block.
    if (column_free(b->x - HALF_WIDTH, pz, c, reach) && column_free(b->x + HALF_WIDTH, pz, c, reach)) {
        b->z = nz;
    } else if (!may_step) {
        if (!climbed)
            b->vz = 0;
    } else if (step_free(b->x - HALF_WIDTH, pz, c) && step_free(b->x + HALF_WIDTH, pz, c)) {
        b->z = nz;
        climbed = true;
    } else {
        b->vz = 0;
    }

    float offset;
    if (climbed) {
        b->vx *= 0.5F;
        b->vz *= 0.5F;
        p->last_climb = now;
        // A climb replaces the vertical movement of this step; what remains to test is headroom at
        // the new height.
        c -= 1.0F;
        offset = -REACH_STANDING;
    } else {
        c += f * b->vd;
        // Rising tests the highest probe level, falling the lowest.
        offset = b->vd < 0 ? -reach : reach;
    }

    // Assumed in the air until downward motion is blocked. A standing body is tested again in each
    // step, because gravity gives it a small fall speed first: 0.016 / 1.016, about 0.0157.
    p->airborne = 1;
    if (corners_free(b->x, b->z, c + offset)) {
        b->d = c - (crouch ? CENTRE_CROUCHING : CENTRE_STANDING);
    } else {
        // Outside a climb, being blocked on the way down means ground, while a ceiling leaves the
        // body airborne. The depth is not snapped to the surface: the body stays where it was and
        // slower later steps close the gap.
        if (b->vd >= 0) {
            p->airborne = 0;
            p->wade = b->d > WADE_DEPTH;
        }
        b->vd = 0;
    }
}

// Acceleration and friction use the airborne and wade state left by the previous step; collide
// then sets the state for the next one.
void move_alive(Player* p, float dt, int id) {
    float now = clock_source();
    float f = 32.0F * dt;
    Body b {p->pos[0], p->pos[2], TOP - p->pos[1], p->velocity[0], p->velocity[2], -p->velocity[1]};

    if (p->jump) {
        bool own_view = view.first_person && view.first_person(id);
        play(p->wade ? SOUND_WATER_JUMP : SOUND_JUMP, p, id, !own_view);
        // Cleared so that one request gives one jump. The request is obeyed in the air too, so
        // whoever sets it decides when jumping is allowed.
        p->jump = 0;
        b.vd = -JUMP_SPEED;
    }

    // The first matching case wins: being airborne overrides every key, and sprinting while
    // crouched still gets 0.3.
    float a = dt;
    if (p->airborne)
        a *= 0.1F;
    else if (crouching(p))
        a *= 0.3F;
    else if ((p->keys & PLAYER_KEY_SNEAK) || (p->held_tool == TOOL_GUN && (p->input & PLAYER_INPUT_SECONDARY)))
        a *= 0.5F;
    else if (p->keys & PLAYER_KEY_SPRINT)
        a *= 1.3F;
    bool along = p->keys & (PLAYER_KEY_FORWARD | PLAYER_KEY_BACKWARD);
    bool across = p->keys & (PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT);
    if (along && across)
        a *= DIAGONAL;

    float ox = p->orientation[0];
    float oz = p->orientation[2];
    // Opposite keys held together cancel, as the server moves the body.
    if (p->keys & PLAYER_KEY_FORWARD) {
        b.vx += ox * a;
        b.vz += oz * a;
    }
    if (p->keys & PLAYER_KEY_BACKWARD) {
        b.vx -= ox * a;
        b.vz -= oz * a;
    }
    // Looking straight up or down leaves no sideways direction (and no division by 0).
    float w = std::sqrt(ox * ox + oz * oz);
    if (w > 0) {
        if (p->keys & PLAYER_KEY_LEFT) {
            // (oz, -ox) is the view turned a quarter to the left: facing +x it gives -z. Dividing
            // by w keeps sideways strength full when looking up or down, whereas forward and
            // backward weaken with the horizontal part of the view.
            b.vx += oz / w * a;
            b.vz -= ox / w * a;
        }
        if (p->keys & PLAYER_KEY_RIGHT) {
            b.vx -= oz / w * a;
            b.vz += ox / w * a;
        }
    }

    // Gravity and drag in one step. The speed approaches 1, which is 32 blocks per second; a fresh
    // jump becomes (-0.36 + 0.016) / 1.016, about -0.339.
    b.vd = (b.vd + dt) / (dt + 1.0F);
    // Kept because collide zeroes vd on contact, and the landing below needs the speed of impact.
    float fall = b.vd;
    // wade is tested first and collide changes it on reaching ground, so a jump out of water keeps
    // the water friction while in the air.
    float friction = p->wade ? dt * 6.0F + 1.0F : !p->airborne ? dt * 4.0F + 1.0F : dt + 1.0F;
    b.vx /= friction;
    b.vz /= friction;

    collide(p, &b, f, now);

    // A hit on a ceiling has a negative fall and is left out. A fall of 0.3 halves the speed with
    // a plain landing sound; 0.6 plays the hurt sound instead. No health is changed here.
    if (b.vd == 0 && fall > LAND_HALVING) {
        b.vx *= 0.5F;
        b.vz *= 0.5F;
        const char* sound = fall > LAND_HURT ? SOUND_FALL_HURT : p->wade ? SOUND_WATER_LAND : SOUND_LAND;
        play(sound, p, id, 1);
    }

    p->pos[0] = b.x;
    p->pos[1] = TOP - b.d;
    p->pos[2] = b.z;
    p->velocity[0] = b.vx;
    p->velocity[1] = -b.vd;
    p->velocity[2] = b.vz;

    float eye_d = b.d;
    // The body rises a whole block at once, so the eye starts up to 0.25 x 4 = 1 block lower and
    // catches up evenly; 0.1 s after the climb it is still 0.6 low.
    if (now - p->last_climb < CLIMB_EASE && !crouching(p))
        eye_d += (CLIMB_EASE - (now - p->last_climb)) * 4.0F;
    p->physics_eye[0] = b.x;
    p->physics_eye[1] = TOP - eye_d;
    p->physics_eye[2] = b.z;

    if (p->keys & (PLAYER_KEY_FORWARD | PLAYER_KEY_BACKWARD | PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT)) {
        float period = (p->keys & PLAYER_KEY_SPRINT) ? STEP_PERIOD_SPRINT : STEP_PERIOD;
        bool quiet = crouching(p) || (p->keys & PLAYER_KEY_SNEAK) || p->airborne;
        if (now - p->sound_feet_started > period && !quiet && b.vx * b.vx + b.vz * b.vz > STEP_MIN_SPEED) {
            int pick = ms_rand() % 4;
            play(p->wade ? SOUND_WADE[pick] : SOUND_FOOTSTEP[pick], p, id, 1);
            p->sound_feet_started = now;
        }
        // The walking animation has its own timer and goes on when footsteps are silent.
        if (now - p->sound_animation_time > period) {
            p->sound_animation_step = !p->sound_animation_step;
            p->sound_animation_time = now;
        }
    }
}

// Works with y up. The next position is tested first: on contact the body stays in place and its
// velocity is reflected and reduced, otherwise it moves.
void move_dead(Player* p, float dt) {
    float f = 32.0F * dt;
    p->velocity[1] -= dt;
    AABB box {};
    // The size must come before the centre, which aabb_set_center works out from the current size.
    aabb_set_size(&box, 0.7F, 0.15F, 0.7F);
    aabb_set_center(&box, p->pos[0] + p->velocity[0] * f, p->pos[1] + p->velocity[1] * f,
                    p->pos[2] + p->velocity[2] * f);
    if (aabb_intersection_terrain(box, 0)) {
        p->velocity[0] *= BOUNCE;
        p->velocity[1] *= -BOUNCE;
        p->velocity[2] *= BOUNCE;
    } else {
        for (int i = 0; i < 3; i++)
            p->pos[i] += p->velocity[i] * f;
    }
}

// The cell index of a coordinate clamped to [low, high]; NaN gives `low`.
int clamp_cell(float v, int low, int high) {
    // The negated comparison catches NaN, and clamping precedes the cast because converting an
    // out-of-range float to int is undefined.
    if (!(v >= static_cast<float>(low)))
        return low;
    if (v > static_cast<float>(high))
        return high;
    return static_cast<int>(v);
}

// Grenade flight: in the depth frame of the players' physics, velocities per 1/32 s.
constexpr float GRENADE_TIME_SCALE = 32.0F;
// A bounce faster than this on any axis is loud.
constexpr float LOUD_SPEED = 0.1F;

// A map cell index of a coordinate; far or broken values land well outside.
int cell_of(float v) {
    // floor puts -0.5 in cell -1, where a plain cast would give cell 0 and hide the crossing of
    // the map edge.
    return std::isfinite(v) && std::fabs(v) < 1e6F ? static_cast<int>(std::floor(v)) : -1000000;
}

// Solidity of a cell of the depth frame, as the player collision sees it: x and z
// wrap once around the map, above the top is free, the bottom and below solid.
bool grenade_solid(int x, int z, int d) {
    if (x < 0)
        x += map_size_x;
    else if (x >= map_size_x)
        x -= map_size_x;
    if (z < 0)
        z += map_size_z;
    else if (z >= map_size_z)
        z -= map_size_z;
    if (d < 0)
        return false;
    if (d >= MAP_DEPTH)
        return true;
    // The bottom layer takes its answer from y 1, as in map_clip; elsewhere depth 10, for example,
    // reads y 53.
    if (d == MAP_DEPTH - 1)
        return !map_isair(x, 1, z);
    return !map_isair(x, static_cast<int>(TOP) - d, z);
}

} // namespace

void player_set_effects(const PlayerEffects& e) { effects = e; }

void player_set_clock(float (*clock)()) { clock_source = clock ? clock : clock_time; }

float player_clock() { return clock_source(); }

void physics_set_view(const PhysicsView& v) { view = v; }

void player_reset(Player* p) {
    p->velocity[0] = p->velocity[1] = p->velocity[2] = 0;
    p->held_tool = TOOL_GUN;
    p->alive = 0;
    p->connected = 0;
    p->color = {111, 111, 111};
    p->jump = 0;
    p->airborne = 0;
    p->wade = 0;
    p->keys = 0;
    p->input = 0;
}

void player_move(Player* p, float dt, int id) {
    if (p->alive)
        move_alive(p, dt, id);
    else
        move_dead(p, dt);
}

// Tries to extend the legs first when airborne, then to raise the head. On failure nothing changes
// and the crouch key bit stays set.
int player_uncrouch(Player* p) {
    float x = p->pos[0];
    float z = p->pos[2];
    float d = TOP - p->pos[1];
    // In the air the legs may stretch downwards without moving the head.
    if (p->airborne && corners_free(x, z, d + CENTRE_STANDING + REACH_STANDING)) {
        p->keys &= ~PLAYER_KEY_CROUCH;
        return 1;
    }
    // Raising the head by 0.9 puts the highest probe at d - 0.9 - 0.45 = d - 1.35, the level
    // tested here.
    if (!corners_free(x, z, d - REACH_STANDING))
        return 0;
    p->pos[1] += CROUCH_DROP;
    // The eye moves along at once instead of waiting for the next physics step.
    p->physics_eye[1] += CROUCH_DROP;
    if (view.raised)
        view.raised(p, CROUCH_DROP);
    p->keys &= ~PLAYER_KEY_CROUCH;
    return 1;
}

bool map_clip(float x, float z, float d) {
    // Written negated so that NaN is solid. It precedes the test for free space above the map, so
    // the map's edge is a wall at any height.
    if (!(x >= 0 && x < MAP_X && z >= 0 && z < MAP_Z))
        return true;
    if (!(d < MAP_DEPTH))
        return true;
    if (d < 0)
        return false;
    int depth = static_cast<int>(d);
    // The bottom layer is water: a body there stands on the layer above it.
    if (depth == MAP_DEPTH - 1)
        depth = MAP_DEPTH - 2;
    return !map_isair(static_cast<int>(x), MAP_DEPTH - 1 - depth, static_cast<int>(z));
}

void aabb_set_size(AABB* box, float sx, float sy, float sz) {
    box->max_x = box->min_x + sx;
    box->max_y = box->min_y + sy;
    box->max_z = box->min_z + sz;
}

void aabb_set_center(AABB* box, float x, float y, float z) {
    // The size has to be read before the minimum corner is overwritten.
    float sx = box->max_x - box->min_x;
    float sy = box->max_y - box->min_y;
    float sz = box->max_z - box->min_z;
    box->min_x = x - sx * 0.5F;
    box->min_y = y - sy * 0.5F;
    box->min_z = z - sz * 0.5F;
    aabb_set_size(box, sx, sy, sz);
}

bool aabb_intersection(const AABB& a, const AABB& b) {
    return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y &&
           a.min_z <= b.max_z && b.min_z <= a.max_z;
}

// Intersects the ray's parameter ranges between the box's two planes on each axis. With direction
// (2, 0, 0) and a box starting 4 ahead, entry is 2 and the returned distance 2 x 2 = 4.
float aabb_intersection_ray(const AABB& box, const Ray& ray) {
    const float low[3] = {box.min_x, box.min_y, box.min_z};
    const float high[3] = {box.max_x, box.max_y, box.max_z};
    float entry = -INFINITY;
    float exit = INFINITY;
    for (int i = 0; i < 3; i++) {
        float o = ray.origin[i];
        float dir = ray.direction[i];
        // A ray parallel to these planes must start between them; dividing by 0 could give NaN.
        if (dir == 0) {
            if (o < low[i] || o > high[i])
                return -1;
            continue;
        }
        float t1 = (low[i] - o) / dir;
        float t2 = (high[i] - o) / dir;
        if (t1 > t2)
            std::swap(t1, t2);
        entry = std::max(entry, t1);
        exit = std::min(exit, t2);
    }
    if (!(entry <= exit) || exit < 0 || entry < 0)
        return -1;
    const float* d = ray.direction;
    return entry * std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

bool aabb_intersection_terrain(const AABB& box, int lowest_y) {
    int top = MAP_DEPTH - 1;
    int low = lowest_y > 0 ? lowest_y : 0;
    // Touching counts as overlap, so a box starting at exactly 5.0 also meets block 4, which floor
    // alone would leave out. A box outside the map is clamped to edge cells, and the exact test
    // below then rejects them.
    int x0 = clamp_cell(std::floor(box.min_x) - 1, 0, MAP_X - 1);
    int x1 = clamp_cell(std::ceil(box.max_x) + 1, 0, MAP_X - 1);
    int y0 = clamp_cell(std::floor(box.min_y) - 1, low, top);
    int y1 = clamp_cell(std::ceil(box.max_y) + 1, low, top);
    int z0 = clamp_cell(std::floor(box.min_z) - 1, 0, MAP_Z - 1);
    int z1 = clamp_cell(std::ceil(box.max_z) + 1, 0, MAP_Z - 1);
    for (int x = x0; x <= x1; x++)
        for (int z = z0; z <= z1; z++)
            for (int y = y0; y <= y1; y++) {
                if (map_isair(x, y, z))
                    continue;
                AABB block {static_cast<float>(x),     static_cast<float>(y),     static_cast<float>(z),
                            static_cast<float>(x + 1), static_cast<float>(y + 1), static_cast<float>(z + 1)};
                if (aabb_intersection(box, block))
                    return true;
            }
    return false;
}

// Tests the cell at the end of the step, not the path to it. On contact the position is kept and
// only the velocity changes; x and z are stored without wrapping.
int grenade_move(Grenade* g, float dt) {
    float x = g->pos[0], z = g->pos[2], d = TOP - g->pos[1];
    float vx = g->velocity[0], vz = g->velocity[2], vd = -g->velocity[1];
    vd += dt;
    float f = GRENADE_TIME_SCALE * dt;
    float nx = x + f * vx, nz = z + f * vz, nd = d + f * vd;
    int x0 = cell_of(x), z0 = cell_of(z), d0 = cell_of(d);
    int x1 = cell_of(nx), z1 = cell_of(nz), d1 = cell_of(nd);
    int result = 0;
    if (!grenade_solid(x1, z1, d1)) {
        x = nx;
        z = nz;
        d = nd;
    } else {
        result = std::fabs(vx) > LOUD_SPEED || std::fabs(vz) > LOUD_SPEED || std::fabs(vd) > LOUD_SPEED ? 2 : 1;
        // If one cell index changed, that axis is reflected. Otherwise neighbouring cells decide:
        // going from x 10, d 30 to x 11, d 31 with the same z, a free cell at x 11, d 30 means the
        // floor was hit, so vd flips. If no case matches, the velocity is just reduced.
        bool same_x = x0 == x1, same_z = z0 == z1, same_d = d0 == d1;
        if (same_d && same_x)
            vz = -vz;
        else if (same_d && same_z)
            vx = -vx;
        else if (!same_d && same_x && same_z)
            vd = -vd;
        else if (!same_d && !grenade_solid(x1, z1, d0))
            vd = -vd;
        else if (!same_x && !grenade_solid(x0, z1, d1))
            vx = -vx;
        else if (!same_z && !grenade_solid(x1, z0, d1))
            vz = -vz;
        vx *= GRENADE_BOUNCE;
        vz *= GRENADE_BOUNCE;
        vd *= GRENADE_BOUNCE;
    }
    g->pos[0] = x;
    g->pos[1] = TOP - d;
    g->pos[2] = z;
    g->velocity[0] = vx;
    g->velocity[1] = -vd;
    g->velocity[2] = vz;
    return result;
}
