#pragma once
// Effects glue: plugs sound, particles, tracers and grenades into the hooks of the
// players and the network, and draws the small models of the effects (casings,
// tracers, grenades). Main thread only.
#include "effects_model.h"

#include <cstdint>

// Installs the effect hooks of the players, the grenades and the network
// (start-up, after sound_init).
void effects_init();

// The hooks effects_init installs, for tests that drive them directly.
void effects_sound(const char* file);
void effects_sound_at(const char* file, float x, float y, float z, int player);
void effects_player_sound(const char* file, float x, float y, float z, int player, int positional);
void effects_block_debris(float x, float y, float z, uint32_t color);

// Draws every active grenade (spinning while it moves). Render thread.
void effects_grenade_render();
