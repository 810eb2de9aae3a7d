#include "player.h"

#include "camera.h"
#include "config.h"
#include "main.h"
#include "map.h"
#include "network.h"
#include "window.h"

#include <algorithm>
#include <cmath>
#include <utility>

Player players[PLAYERS_MAX];
PlayerLocal player_local {};

namespace {

PlayerEffects effects {};
float (*clock_source)() = window_time;

constexpr float DIAGONAL = 0.70710677F;
constexpr float JUMP_SPEED = 0.36F;
constexpr float HALF_WIDTH = 0.45F;
constexpr float CROUCH_DROP = 0.9F;
// Body centre below the head and half the column probed, standing and crouching.
constexpr float CENTRE_STANDING = 0.9F;
constexpr float CENTRE_CROUCHING = 0.45F;
constexpr float REACH_STANDING = 1.35F;
constexpr float REACH_CROUCHING = 0.9F;
// A column is probed every 0.9 from its reach down to this.
constexpr float PROBE_LOWEST = -1.36F;
constexpr float STEP_PROBES[4] = {0.35F, -0.55F, -1.45F, -2.35F};
// Looking further down than this stops a step up.
constexpr float STEP_LOOK_DOWN = 0.5F;
constexpr float CLIMB_EASE = 0.25F;
constexpr float LAND_HALVING = 0.24F;
constexpr float LAND_HURT = 0.58F;
constexpr float WADE_DEPTH = 61.0F;
constexpr float STEP_PERIOD = 0.5F;
constexpr float STEP_PERIOD_SPRINT = 0.3846154F;
constexpr float STEP_MIN_SPEED = 1.0F / 64.0F;
constexpr float BOUNCE = 0.36F;
constexpr float SPRINT_RAISE = 0.4F;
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

bool corners_free(float x, float z, float d) {
    return !map_clip(x - HALF_WIDTH, z - HALF_WIDTH, d) && !map_clip(x - HALF_WIDTH, z + HALF_WIDTH, d) &&
           !map_clip(x + HALF_WIDTH, z - HALF_WIDTH, d) && !map_clip(x + HALF_WIDTH, z + HALF_WIDTH, d);
}

// The body in the depth frame for one step.
struct Body {
    float x, z, d;
    float vx, vz, vd;
};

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
        b->x = nx;
        climbed = true;
    } else {
        b->vx = 0;
    }

    float nz = b->z + f * b->vz;
    float pz = b->vz < 0 ? nz - HALF_WIDTH : nz + HALF_WIDTH;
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
        c -= 1.0F;
        offset = -REACH_STANDING;
    } else {
        c += f * b->vd;
        offset = b->vd < 0 ? -reach : reach;
    }

    p->airborne = 1;
    if (corners_free(b->x, b->z, c + offset)) {
        b->d = c - (crouch ? CENTRE_CROUCHING : CENTRE_STANDING);
    } else {
        if (b->vd >= 0) {
            p->airborne = 0;
            p->wade = b->d > WADE_DEPTH;
        }
        b->vd = 0;
    }
}

void move_alive(Player* p, float dt, int id) {
    float now = clock_source();
    float f = 32.0F * dt;
    Body b {p->pos[0], p->pos[2], TOP - p->pos[1], p->velocity[0], p->velocity[2], -p->velocity[1]};

    if (p->jump) {
        bool own_view = id == player_local_id() && camera.mode == CAMERA_MODE_FIRST_PERSON;
        play(p->wade ? SOUND_WATER_JUMP : SOUND_JUMP, p, id, !own_view);
        p->jump = 0;
        b.vd = -JUMP_SPEED;
    }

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
            b.vx += oz / w * a;
            b.vz -= ox / w * a;
        }
        if (p->keys & PLAYER_KEY_RIGHT) {
            b.vx -= oz / w * a;
            b.vz += ox / w * a;
        }
    }

    b.vd = (b.vd + dt) / (dt + 1.0F);
    float fall = b.vd;
    float friction = p->wade ? dt * 6.0F + 1.0F : !p->airborne ? dt * 4.0F + 1.0F : dt + 1.0F;
    b.vx /= friction;
    b.vz /= friction;

    collide(p, &b, f, now);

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
        if (now - p->sound_animation_time > period) {
            p->sound_animation_step = !p->sound_animation_step;
            p->sound_animation_time = now;
        }
    }
}

void move_dead(Player* p, float dt) {
    float f = 32.0F * dt;
    p->velocity[1] -= dt;
    AABB box {};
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
    if (!(v >= static_cast<float>(low)))
        return low;
    if (v > static_cast<float>(high))
        return high;
    return static_cast<int>(v);
}

bool is_spectator(int8_t team) { return team != 0 && team != 1; }

void local_tool_fallback(Player* p, float now) {
    uint8_t tool = p->held_tool;
    if (tool == TOOL_GRENADE && gamestate.grenades == 0)
        tool = TOOL_GUN;
    if (tool == TOOL_GUN && gamestate.ammo == 0 && gamestate.ammo_reserved == 0)
        tool = TOOL_BLOCK;
    if (tool == TOOL_BLOCK && gamestate.blocks == 0)
        tool = TOOL_SPADE;
    if (tool == p->held_tool)
        return;
    gamestate.previous_tool = p->held_tool;
    p->held_tool = tool;
    p->item_showup = now;
    p->items_show_start = now;
    p->items_show = 1;
}

} // namespace

void player_set_effects(const PlayerEffects& e) { effects = e; }

void player_set_clock(float (*clock)()) { clock_source = clock ? clock : window_time; }

int player_local_id() { return gamestate.local_player_id; }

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

void players_reset() {
    for (Player& p : players) {
        player_reset(&p);
        p.kills = 0;
    }
}

void players_init() { players_reset(); }

void players_update(float dt, int physics) {
    float keep = std::pow(0.9F, 60.0F * dt);
    float take = std::pow(0.1F, 60.0F * dt);
    int local = player_local_id();
    for (int id = 0; id < PLAYERS_MAX; id++) {
        Player* p = &players[id];
        if (!p->connected)
            continue;
        if (physics) {
            player_move(p, dt, id);
        } else if (id != local) {
            for (int i = 0; i < 3; i++)
                p->orientation_smooth[i] = p->orientation_smooth[i] * keep + p->orientation[i] * take;
        }
    }
}

void player_move(Player* p, float dt, int id) {
    if (p->alive)
        move_alive(p, dt, id);
    else
        move_dead(p, dt);
}

int player_uncrouch(Player* p) {
    float x = p->pos[0];
    float z = p->pos[2];
    float d = TOP - p->pos[1];
    // In the air the legs may stretch downwards without moving the head.
    if (p->airborne && corners_free(x, z, d + CENTRE_STANDING + REACH_STANDING)) {
        p->keys &= ~PLAYER_KEY_CROUCH;
        return 1;
    }
    if (!corners_free(x, z, d - REACH_STANDING))
        return 0;
    p->pos[1] += CROUCH_DROP;
    p->physics_eye[1] += CROUCH_DROP;
    if (p == &players[player_local_id()])
        camera_eye_height += CROUCH_DROP;
    p->keys &= ~PLAYER_KEY_CROUCH;
    return 1;
}

void player_local_update(float dt) {
    Player* p = &players[player_local_id()];
    float now = clock_source();

    local_tool_fallback(p, now);

    const bool jump_tapped = window_key_take_press(ACTION_JUMP);
    if (player_local.text_input) {
        // Typing stops every input but the crouch: dropping it here would stand the
        // body up inside the floor, skipping player_uncrouch's room check.
        p->keys &= PLAYER_KEY_CROUCH;
        p->input = 0;
    } else {
        constexpr struct {
            int action;
            uint8_t bit;
        } FOLLOW[] = {
            {ACTION_MOVE_FORWARD, PLAYER_KEY_FORWARD}, {ACTION_MOVE_BACKWARD, PLAYER_KEY_BACKWARD},
            {ACTION_MOVE_LEFT, PLAYER_KEY_LEFT},       {ACTION_MOVE_RIGHT, PLAYER_KEY_RIGHT},
            {ACTION_SPRINT, PLAYER_KEY_SPRINT},        {ACTION_JUMP, PLAYER_KEY_JUMP},
            {ACTION_SNEAK, PLAYER_KEY_SNEAK},
        };
        for (const auto& follow : FOLLOW) {
            if (window_key_down(follow.action))
                p->keys |= follow.bit;
            else
                p->keys &= ~follow.bit;
        }
        if ((window_key_down(ACTION_JUMP) || jump_tapped) && !p->airborne)
            p->jump = 1;

        if (window_key_down(ACTION_CROUCH)) {
            if (!crouching(p)) {
                if (!p->airborne) {
                    p->pos[1] -= CROUCH_DROP;
                    p->physics_eye[1] -= CROUCH_DROP;
                    camera_eye_height -= CROUCH_DROP;
                }
                p->keys |= PLAYER_KEY_CROUCH;
            }
        } else if (crouching(p)) {
            player_uncrouch(p);
        }

        if (player_local.button_left || player_local.pressed_left)
            p->input |= PLAYER_INPUT_PRIMARY;
        else
            p->input &= ~PLAYER_INPUT_PRIMARY;
        // The gun's secondary is the scope, which the in-game screen toggles.
        if (p->held_tool != TOOL_GUN) {
            if (player_local.button_right || player_local.pressed_right)
                p->input |= PLAYER_INPUT_SECONDARY;
            else
                p->input &= ~PLAYER_INPUT_SECONDARY;
        }
    }
    player_local.pressed_left = player_local.pressed_right = 0;

    if (p->keys & PLAYER_KEY_SPRINT) {
        p->item_showup = now;
    } else if (now - p->item_showup < SPRINT_RAISE && !p->items_show) {
        p->items_show_start = now;
        p->items_show = 1;
    }

    auto forward = camera_forward(camera);
    float keep = std::pow(0.7F, 60.0F * dt);
    float take = std::pow(0.3F, 60.0F * dt);
    for (int i = 0; i < 3; i++)
        p->orientation_smooth[i] = p->orientation_smooth[i] * keep + forward[i] * take;
    float length = std::sqrt(p->orientation_smooth[0] * p->orientation_smooth[0] +
                             p->orientation_smooth[1] * p->orientation_smooth[1] +
                             p->orientation_smooth[2] * p->orientation_smooth[2]);
    if (length > 0)
        for (int i = 0; i < 3; i++)
            p->orientation[i] = p->orientation_smooth[i] / length;

    if (camera.mode == CAMERA_MODE_FIRST_PERSON) {
        p->alive = 1;
        p->connected = 1;
    }
}

int player_can_see(const Player* p) {
    if (!p->connected)
        return 0;
    int8_t local_team = players[player_local_id()].team;
    if (is_spectator(local_team))
        return !is_spectator(p->team);
    return p->team == local_team;
}

bool map_clip(float x, float z, float d) {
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

float aabb_intersection_ray(const AABB& box, const Ray& ray) {
    const float low[3] = {box.min_x, box.min_y, box.min_z};
    const float high[3] = {box.max_x, box.max_y, box.max_z};
    float entry = -INFINITY;
    float exit = INFINITY;
    for (int i = 0; i < 3; i++) {
        float o = ray.origin[i];
        float dir = ray.direction[i];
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
