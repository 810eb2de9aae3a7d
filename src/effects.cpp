/*
 * Answers game events with sounds, particle bursts and new grenades, and draws the grenades in
 * flight. effects_init hands the functions here to the player, network and grenade modules as
 * callbacks, so they run when those modules call them. Drawing is separate: effects_grenade_render
 * walks the shared grenades list on each call and changes nothing in it. No state is kept here
 * between calls.
 */
#include "effects.h"

#include "chunk.h"
#include "grenade.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "particle.h"
#include "player.h"
#include "render_list.h"
#include "sound.h"
#include "window.h"

#include <cmath>

namespace {

// A server block hit: a burst in the block's former colour.
constexpr float BURST_SPEED = 2.5F;
constexpr float BURST_FACTOR = 1.0F;
constexpr int BURST_COUNT = 8;
constexpr float BURST_SIZE_MIN = 0.1F;
constexpr float BURST_SIZE_MAX = 0.25F;


} // namespace

void effects_sound(const char* file) { sound_create(nullptr, SOUND_LOCAL, sound_find(file), 0, 0, 0); }

void effects_sound_at(const char* file, float x, float y, float z, int player) {
    SoundSource* s = sound_create(nullptr, SOUND_POSITIONAL, sound_find(file), x, y, z);
    s->stick_to = player;
}

void effects_player_sound(const char* file, float x, float y, float z, int player, int positional) {
    SoundSource* s = sound_create(nullptr, positional ? SOUND_POSITIONAL : SOUND_LOCAL, sound_find(file), x, y, z);
    s->stick_to = player;
}

void effects_block_debris(float x, float y, float z, uint32_t color) {
    particle_create(color, x, y, z, BURST_SPEED, BURST_FACTOR, BURST_COUNT, BURST_SIZE_MIN, BURST_SIZE_MAX);
}

namespace {

void network_grenade(uint8_t thrower, float fuse, const float pos[3], const float velocity[3]) {
    grenade_spawn(thrower, fuse, pos, velocity);
}

// The explosion: in the water a splash of the floor's colour, else smoke.
constexpr float GRENADE_WATER_Y = 1.0F;
// Three equal bytes give a grey whichever way round the colour channels are read.
constexpr uint32_t GRENADE_SMOKE_COLOR = 0x505050;
constexpr float CLOUD_RAISE = 1.5F;
constexpr float CLOUD_SPEED = 20.0F;
constexpr float CLOUD_FACTOR = 1.5F;
constexpr int CLOUD_COUNT = 64;
constexpr float CLOUD_SIZE_MIN = 0.1F;
constexpr float CLOUD_SIZE_MAX = 0.5F;
// A grenade faster than this on any axis spins as it flies.
constexpr float SPIN_SPEED = 0.05F;
// Two turns a second: half a second gives -360, a full turn.
constexpr float SPIN_DEGREES_PER_SECOND = -720.0F;

// A map cell index of a coordinate; far or broken values land well outside.
int cell_of(float v) {
    // The range is tested before the cast, as converting NaN or a float too large for int is
    // undefined. floor keeps negatives in their own cell: -0.5 gives -1, where a bare cast would
    // give 0.
    return std::isfinite(v) && std::fabs(v) < 1e6F ? static_cast<int>(std::floor(v)) : -1000000;
}

void grenade_exploded(const Grenade& g) {
    bool water = g.pos[1] < GRENADE_WATER_Y;
    sound_create_with_velocity(nullptr, SOUND_POSITIONAL, water ? &sound_explode_water : &sound_explode, g.pos[0],
                               g.pos[1], g.pos[2], g.velocity[0], g.velocity[1], g.velocity[2]);
    // The map is asked only in the water case, at height 0 of the grenade's own column.
    uint32_t color = water ? map_get(cell_of(g.pos[0]), 0, cell_of(g.pos[2])) : GRENADE_SMOKE_COLOR;
    particle_create(color, g.pos[0], g.pos[1] + CLOUD_RAISE, g.pos[2], CLOUD_SPEED, CLOUD_FACTOR, CLOUD_COUNT,
                    CLOUD_SIZE_MIN, CLOUD_SIZE_MAX);
}

void grenade_bounced(const Grenade& g) {
    sound_create_with_velocity(nullptr, SOUND_POSITIONAL, &sound_grenade_bounce, g.pos[0], g.pos[1], g.pos[2],
                               g.velocity[0], g.velocity[1], g.velocity[2]);
}

void grenade_pin(const Player* p, int id) {
    SoundSource* s = sound_create(nullptr, SOUND_LOCAL, &sound_grenade_pin, p->pos[0], p->pos[1], p->pos[2]);
    s->stick_to = id;
}

} // namespace

void effects_init() {
    // Starts from a fresh struct, so members not set here go in at their defaults, unlike the
    // network's below.
    PlayerEffects player {};
    player.sound_at = effects_player_sound;
    player_set_effects(player);
    // Only the members this module owns; the others stay as the other modules set them.
    NetworkEffects network = network_effects();
    network.sound = effects_sound;
    network.sound_at = effects_sound_at;
    network.debris = effects_block_debris;
    network.grenade = network_grenade;
    network.map_loaded = chunk_rebuild_all;
    network_set_effects(network);
    GrenadeEffects grenade {};
    grenade.exploded = grenade_exploded;
    grenade.bounced = grenade_bounced;
    grenade.pin = grenade_pin;
    grenade_set_effects(grenade);
}

void effects_grenade_render() {
    if (!render_gl_ready() || !render_on_render_thread())
        return;
    float offset = effects_model_offset_y(EFFECT_MODEL_GRENADE);
    for (const Grenade& g : grenades) {
        if (!g.active)
            continue;
        matrix_select(matrix_model);
        // The push and pop keep one grenade's transform out of the next one's.
        matrix_push();
        matrix_translate(g.pos[0], g.pos[1] + offset, g.pos[2]);
        // The axis (-vz, 0, vx) is level and at right angles to the horizontal motion: a velocity
        // of (1, 0, 0) gives the axis (0, 0, 1). The angle comes from the clock and not from the
        // grenade's age, so all spinning grenades share one angle.
        if (std::fabs(g.velocity[0]) > SPIN_SPEED || std::fabs(g.velocity[1]) > SPIN_SPEED ||
            std::fabs(g.velocity[2]) > SPIN_SPEED)
            matrix_rotate(SPIN_DEGREES_PER_SECOND * window_time(), -g.velocity[2], 0.0F, g.velocity[0]);
        effects_draw_model(EFFECT_MODEL_GRENADE);
        matrix_pop();
    }
}
