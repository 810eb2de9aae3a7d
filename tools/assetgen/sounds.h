#pragma once
// The game's 40 sounds, synthesised: steps, splashes, weapons, reloads, explosions,
// hits, tools, signals, the intro jingle and falling debris.
#include <vector>

#include "synth.h"

// All 40 sounds in the game's loading order, normalised and ready to encode.
std::vector<Sound> sounds_build();
// Writes each sound to <root>/<file>. Returns the number of files written.
int sounds_write(const std::vector<Sound>& sounds, const char* root);
