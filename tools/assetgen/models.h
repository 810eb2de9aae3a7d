#pragma once
// The game's voxel models: player pieces, weapons, tools, objectives, tracers and
// casings, built from boxes in code. Pivots follow the placement rules of the player
// drawing so that the pieces join into one figure.
#include <vector>

#include "voxel.h"

// All 21 models in the game's loading order.
std::vector<VoxelModel> models_build();
// Writes each model to <root>/<file>. Returns the number of files written.
int models_write(const std::vector<VoxelModel>& models, const char* root);
