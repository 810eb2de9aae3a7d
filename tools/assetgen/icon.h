#pragma once
// The desktop icon: a block of the game's world in the splash's colours, grass on
// top and the walls in the two bricks of the title, painted at any size.
#include <string>

#include "image.h"

// Sizes written for the desktop's icon theme, in pixels.
constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

// The icon at size x size pixels, transparent around the block.
Image icon_build(int size);
// Writes <folder>/<N>x<N>/apps/brickfront.png for every size, the icon theme's layout.
// Returns the files written.
int icon_write_all(const std::string& folder);
