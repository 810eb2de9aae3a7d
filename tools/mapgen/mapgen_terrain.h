#pragma once
// The map generator: a seeded, deterministic world of rolling hills and valleys,
// a river and lakes on the water layer, and structures to fight over (towers,
// bridges, tunnels, arches, rock shelves). Same seed and size, same map.
#include <cstdint>
#include <vector>

// A structure placed on the map, for tools and tests that want to go and look at one.
struct MapgenFeature {
    const char* kind; // "tower", "bridge", "tunnel", "arch", "shelf"
    int x, y;         // store frame column of its centre
    int height;       // blocks above the bottom of its base or deck
};

struct MapgenGrid {
    int width, height, depth;    // store frame: x, y horizontal, z depth from the top
    std::vector<uint32_t> cells; // z + depth * (x + y * width): 0 air, else store colour
    std::vector<MapgenFeature> features;
};

// Generates a map; width and height are at least 32, depth 16..255 (the game uses
// 512 x 512 x 64). Colours are store colours (blue low) with a non-zero shade byte.
MapgenGrid mapgen_generate(uint32_t seed, int width = 512, int height = 512, int depth = 64);
// The map as VXL bytes, with colours on the surface cells only (the store's rule).
std::vector<uint8_t> mapgen_encode(const MapgenGrid& grid);
// A top-down picture, width x height RGBA bytes (x across, y down), hill-shaded.
std::vector<uint8_t> mapgen_preview(const MapgenGrid& grid);
