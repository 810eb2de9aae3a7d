// Arbitrary bytes through the VXL reader. The first two bytes choose the map size
// (width and height 1..32, one of four depths), the rest is the stream. Whatever
// the reader accepts must survive a write and a second read unchanged, and the
// entries must stay sorted whether or not the stream was accepted.
#include "map_store.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check_sorted(const VoxelMap& map) {
    int chunks = (map.width + 15) / 16 * ((map.height + 15) / 16);
    for (int c = 0; c < chunks; c++)
        for (int i = 1; i < map.chunks[c].index; i++)
            if (static_cast<int32_t>(map.chunks[c].blocks[i - 1].key) >= static_cast<int32_t>(map.chunks[c].blocks[i].key))
                std::abort();
}

bool same(const VoxelMap& a, const VoxelMap& b) {
    if (std::memcmp(a.geometry, b.geometry, vxl_geometry_words(&a) * 4) != 0)
        return false;
    int chunks = (a.width + 15) / 16 * ((a.height + 15) / 16);
    for (int c = 0; c < chunks; c++)
        if (a.chunks[c].index != b.chunks[c].index ||
            std::memcmp(a.chunks[c].blocks, b.chunks[c].blocks, sizeof(BlockEntry) * a.chunks[c].index) != 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int DEPTHS[4] = {64, 8, 255, 1};
    if (size < 2)
        return 0;
    int width = 1 + (data[0] & 31);
    int height = 1 + (data[1] & 31);
    int depth = DEPTHS[data[1] >> 5 & 3];
    // An exact-size copy, so that the sanitizer sees any read past the end.
    std::vector<uint8_t> stream(data + 2, data + size);
    static const uint8_t NONE = 0;
    VoxelMap map;
    int ok = vxl_create(&map, width, height, depth, stream.empty() ? &NONE : stream.data(), stream.size());
    check_sorted(map);
    if (ok) {
        std::vector<uint8_t> written;
        vxl_write(&map, &written);
        VoxelMap again;
        if (!vxl_create(&again, width, height, depth, written.empty() ? &NONE : written.data(), written.size()) ||
            !same(map, again))
            std::abort();
        vxl_free(&again);
    }
    vxl_free(&map);
    return 0;
}
