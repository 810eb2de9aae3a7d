#include "grenade.h"

#include "camera.h"
#include "effects.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "network.h"
#include "particle.h"
#include "player.h"
#include "render_list.h"
#include "sound.h"
#include "window.h"

#include <cmath>

Grenade grenades[GRENADES_MAX];

namespace {

constexpr float TOP = 63.0F;   // depth = TOP - y
constexpr int MAP_DEPTH = 64;
constexpr float TIME_SCALE = 32.0F;
constexpr float LOUD_SPEED = 0.1F;
constexpr float USE_DELAY = 0.5F;
constexpr float WATER_Y = 1.0F;
constexpr uint32_t SMOKE_COLOR = 0x505050;
constexpr float CLOUD_RAISE = 1.5F;
constexpr float CLOUD_SPEED = 20.0F;
constexpr float CLOUD_FACTOR = 1.5F;
constexpr int CLOUD_COUNT = 64;
constexpr float CLOUD_SIZE_MIN = 0.1F;
constexpr float CLOUD_SIZE_MAX = 0.5F;
constexpr float SPIN_SPEED = 0.05F;
constexpr float SPIN_DEGREES_PER_SECOND = -720.0F;

Grenade scratch;
float (*clock_source)() = window_time;

// A map cell index of a coordinate; far or broken values land well outside.
int cell_of(float v) {
    return std::isfinite(v) && std::fabs(v) < 1e6F ? static_cast<int>(std::floor(v)) : -1000000;
}

// Solidity of a cell of the depth frame, as the player collision sees it: x and z
// wrap once around the map, above the top is free, the bottom and below solid.
bool solid(int x, int z, int d) {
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
    if (d == MAP_DEPTH - 1)
        return !map_isair(x, 1, z);
    return !map_isair(x, static_cast<int>(TOP) - d, z);
}

void explode(Grenade& g) {
    bool water = g.pos[1] < WATER_Y;
    sound_create_with_velocity(nullptr, SOUND_POSITIONAL, water ? &sound_explode_water : &sound_explode, g.pos[0],
                               g.pos[1], g.pos[2], g.velocity[0], g.velocity[1], g.velocity[2]);
    uint32_t color = water ? map_get(cell_of(g.pos[0]), 0, cell_of(g.pos[2])) : SMOKE_COLOR;
    particle_create(color, g.pos[0], g.pos[1] + CLOUD_RAISE, g.pos[2], CLOUD_SPEED, CLOUD_FACTOR, CLOUD_COUNT,
                    CLOUD_SIZE_MIN, CLOUD_SIZE_MAX);
    g.active = 0;
}

bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

void send_throw(Player* p, float fuse, const float velocity[3]) {
    network_send_grenade(fuse, p->pos, velocity);
}

} // namespace

void grenade_set_clock(float (*clock)()) { clock_source = clock ? clock : window_time; }

Grenade* grenade_add() {
    for (Grenade& g : grenades) {
        if (g.active)
            continue;
        g = Grenade {};
        g.active = 1;
        g.created = clock_source();
        return &g;
    }
    scratch = Grenade {};
    return &scratch;
}

Grenade* grenade_spawn(uint8_t owner, float fuse, const float pos[3], const float velocity[3]) {
    if (!std::isfinite(fuse) || !finite3(pos) || !finite3(velocity)) {
        log_warn("Grenade of player %d refused: not a number in its fuse, position or velocity", owner);
        return nullptr;
    }
    Grenade* g = grenade_add();
    if (g == &scratch)
        return nullptr;
    g->owner = owner;
    g->fuse_length = fuse;
    for (int i = 0; i < 3; i++) {
        g->pos[i] = pos[i];
        g->velocity[i] = velocity[i];
    }
    return g;
}

int grenade_move(Grenade* g, float dt) {
    float x = g->pos[0], z = g->pos[2], d = TOP - g->pos[1];
    float vx = g->velocity[0], vz = g->velocity[2], vd = -g->velocity[1];
    vd += dt;
    float f = TIME_SCALE * dt;
    float nx = x + f * vx, nz = z + f * vz, nd = d + f * vd;
    int x0 = cell_of(x), z0 = cell_of(z), d0 = cell_of(d);
    int x1 = cell_of(nx), z1 = cell_of(nz), d1 = cell_of(nd);
    int result = 0;
    if (!solid(x1, z1, d1)) {
        x = nx;
        z = nz;
        d = nd;
    } else {
        result = std::fabs(vx) > LOUD_SPEED || std::fabs(vz) > LOUD_SPEED || std::fabs(vd) > LOUD_SPEED ? 2 : 1;
        bool same_x = x0 == x1, same_z = z0 == z1, same_d = d0 == d1;
        if (same_d && same_x)
            vz = -vz;
        else if (same_d && same_z)
            vx = -vx;
        else if (!same_d && same_x && same_z)
            vd = -vd;
        else if (!same_d && !solid(x1, z1, d0))
            vd = -vd;
        else if (!same_x && !solid(x0, z1, d1))
            vx = -vx;
        else if (!same_z && !solid(x1, z0, d1))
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

void grenade_update(float dt) {
    float now = clock_source();
    for (Grenade& g : grenades) {
        if (!g.active)
            continue;
        if (now - g.created > g.fuse_length) {
            explode(g);
            continue;
        }
        if (grenade_move(&g, dt) == 2)
            sound_create_with_velocity(nullptr, SOUND_POSITIONAL, &sound_grenade_bounce, g.pos[0], g.pos[1], g.pos[2],
                                       g.velocity[0], g.velocity[1], g.velocity[2]);
    }
}

void grenade_render() {
    if (!render_gl_ready() || !render_on_render_thread())
        return;
    float offset = effects_model_offset_y(EFFECT_MODEL_GRENADE);
    for (const Grenade& g : grenades) {
        if (!g.active)
            continue;
        matrix_select(matrix_model);
        matrix_push();
        matrix_translate(g.pos[0], g.pos[1] + offset, g.pos[2]);
        if (std::fabs(g.velocity[0]) > SPIN_SPEED || std::fabs(g.velocity[1]) > SPIN_SPEED ||
            std::fabs(g.velocity[2]) > SPIN_SPEED)
            matrix_rotate(SPIN_DEGREES_PER_SECOND * window_time(), -g.velocity[2], 0.0F, g.velocity[0]);
        effects_draw_model(EFFECT_MODEL_GRENADE);
        matrix_pop();
    }
}

int grenade_count() {
    int n = 0;
    for (const Grenade& g : grenades)
        n += g.active;
    return n;
}

void grenade_clear() {
    for (Grenade& g : grenades)
        g = Grenade {};
}

float grenade_fuse_after(float held) { return GRENADE_FUSE - held; }

void grenade_press(Player* p, int id) {
    float now = clock_source();
    p->primary_start = now;
    if (p->held_tool == TOOL_GRENADE && gamestate.grenades > 0 && now - p->item_disabled >= USE_DELAY) {
        SoundSource* s = sound_create(nullptr, SOUND_LOCAL, &sound_grenade_pin, p->pos[0], p->pos[1], p->pos[2]);
        s->stick_to = id;
    }
}

void grenade_release(Player* p) {
    float now = clock_source();
    if (p->held_tool != TOOL_GRENADE || camera.mode != CAMERA_MODE_FIRST_PERSON || gamestate.grenades == 0 ||
        now - p->item_disabled < USE_DELAY)
        return;
    gamestate.grenades--;
    float fuse = grenade_fuse_after(now - p->primary_start);
    float velocity[3] = {0, 0, 0};
    if (fuse > 0) {
        for (int i = 0; i < 3; i++)
            velocity[i] = p->orientation[i] + p->velocity[i];
    } else {
        fuse = 0;
    }
    send_throw(p, fuse, velocity);
    p->item_disabled = now;
}

void grenade_hold_update(Player* p) {
    float now = clock_source();
    if (camera.mode != CAMERA_MODE_FIRST_PERSON || p->held_tool != TOOL_GRENADE || !(p->input & PLAYER_INPUT_PRIMARY) ||
        now - p->primary_start <= GRENADE_FUSE)
        return;
    if (gamestate.grenades > 0)
        gamestate.grenades--;
    const float still[3] = {0, 0, 0};
    send_throw(p, 0, still);
    p->primary_start = now;
}
