#pragma once
// The interface pictures: HUD icons, crosshair, damage indicator, map marks, scope
// views, menu widgets and the splash logo, painted in code.
#include <string>
#include <vector>

#include "image.h"

struct NamedImage {
    std::string file;  // below the run folder, e.g. "png/health.png"
    Image image;
};

// The 28 painted images (every one the game loads except the flag atlas), in the
// game's loading order.
std::vector<NamedImage> images_build();
// Writes each image to <root>/<file>. Returns the number of files written.
int images_write(const std::vector<NamedImage>& images, const char* root);
