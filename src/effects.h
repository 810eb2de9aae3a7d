#pragma once
// Effects glue: plugs sound, particles, tracers and grenades into the hooks of the
// players and the network, and draws the small models of the effects (casings,
// tracers, grenades). Main thread only.
#include <cstdint>

// The small models the effect modules draw.
enum EffectModel {
    EFFECT_MODEL_SEMI_CASING = 0, // casings by weapon: 0 + weapon
    EFFECT_MODEL_SMG_CASING = 1,
    EFFECT_MODEL_SHOTGUN_CASING = 2,
    EFFECT_MODEL_SEMI_TRACER = 3, // tracers by weapon: 3 + weapon
    EFFECT_MODEL_SMG_TRACER = 4,
    EFFECT_MODEL_SHOTGUN_TRACER = 5,
    EFFECT_MODEL_GRENADE = 6,
};

// Draws `model` (team 255) at the current model matrix, which it uploads.
void effects_draw_model(int model);
// The model's own vertical offset: its pivot height in world units, so that its
// bottom sits at the point it is drawn at.
float effects_model_offset_y(int model);

// Installs the effect hooks of the players and the network (start-up, after
// sound_init).
void effects_init();

// The hooks effects_init installs, for tests that drive them directly.
void effects_sound(const char* file);
void effects_sound_at(const char* file, float x, float y, float z, int player);
void effects_player_sound(const char* file, float x, float y, float z, int player, int positional);
void effects_block_debris(float x, float y, float z, uint32_t color);
