#pragma once
// The benchmarks' generated map (seed 1234), loaded into the map once per process.
#include "config.h"
#include "map.h"
#include "mapgen_terrain.h"

#include <cstdint>
#include <vector>

constexpr uint32_t BENCH_MAP_SEED = 1234;

inline void bench_load_map() {
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    config_defaults(&settings);
    map_init();
    std::vector<uint8_t> vxl = mapgen_encode(mapgen_generate(BENCH_MAP_SEED));
    map_vxl_load(vxl.data(), vxl.size());
}

// Height of the highest solid block of column (x, z), 0 when there is none.
inline int bench_surface(int x, int z) {
    for (int y = 63; y >= 0; y--)
        if (!map_isair(x, y, z))
            return y;
    return 0;
}
