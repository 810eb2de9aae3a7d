#include "effects.h"

#include "grenade.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "particle.h"
#include "player.h"
#include "sound.h"

namespace {

// A server block hit: a burst in the block's former colour.
constexpr float BURST_SPEED = 2.5F;
constexpr float BURST_FACTOR = 1.0F;
constexpr int BURST_COUNT = 8;
constexpr float BURST_SIZE_MIN = 0.1F;
constexpr float BURST_SIZE_MAX = 0.25F;

// By EffectModel.
KV6Model* const MODELS[] = {
    &model_semi_casing, &model_smg_casing, &model_shotgun_casing, &model_semi_tracer,
    &model_smg_tracer,  &model_shotgun_tracer, &model_grenade,
};

EffectModels hooks {};

} // namespace

void effects_set_models(const EffectModels& models) { hooks = models; }

void effects_draw_model(int model) {
    if (model < 0 || model > EFFECT_MODEL_GRENADE)
        return;
    if (hooks.draw) {
        hooks.draw(model);
        return;
    }
    matrix_upload();
    kv6_render(MODELS[model], 255);
}

float effects_model_offset_y(int model) {
    if (model < 0 || model > EFFECT_MODEL_GRENADE)
        return 0;
    if (hooks.offset_y)
        return hooks.offset_y(model);
    return MODELS[model]->zpiv * MODELS[model]->scale;
}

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

} // namespace

void effects_init() {
    PlayerEffects player {};
    player.sound_at = effects_player_sound;
    player_set_effects(player);
    // Only the members this module owns; the others stay as the other modules set them.
    NetworkEffects network = network_effects();
    network.sound = effects_sound;
    network.sound_at = effects_sound_at;
    network.debris = effects_block_debris;
    network.grenade = network_grenade;
    network_set_effects(network);
}
