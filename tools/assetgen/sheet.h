#pragma once
// The contact sheet: every model from two angles in both team colours, the figure
// assembled as the game places its pieces (with the collision body drawn around it),
// every image at its own size, and each sound's waveform with its length.
#include <string>
#include <vector>

#include "image.h"
#include "images.h"
#include "sounds.h"
#include "voxel.h"

Image sheet_build(const std::vector<VoxelModel>& models, const std::vector<NamedImage>& images,
                  const Image& flags, const std::vector<Sound>& sounds);
