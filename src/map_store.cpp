#include "map_store.h"

int vxl_chunk_index(const VoxelMap* map, int x, int y) {
    return (map->width + VXL_CHUNK_SIZE - 1) / VXL_CHUNK_SIZE * (y / VXL_CHUNK_SIZE) + x / VXL_CHUNK_SIZE;
}
size_t vxl_geometry_words(const VoxelMap* map) {
    return (static_cast<size_t>(map->width) * map->height * map->depth + 31) / 32;
}
int vxl_create(VoxelMap* map, int width, int height, int depth, const uint8_t*, size_t) {
    *map = VoxelMap {width, height, depth, nullptr, nullptr};
    return 0;
}
void vxl_free(VoxelMap* map) { *map = VoxelMap {}; }
int vxl_issolid(const VoxelMap*, int, int, int) { return 1; }
uint32_t vxl_get(const VoxelMap*, int, int, int) { return 0; }
uint32_t vxl_gettop(const VoxelMap* map, int, int, int* z) {
    *z = map->depth;
    return 0;
}
int vxl_onsurface(const VoxelMap*, int, int, int) { return 0; }
void vxl_set(VoxelMap*, int, int, int, uint32_t) {}
void vxl_setair(VoxelMap*, int, int, int) {}
void vxl_write(const VoxelMap*, std::vector<uint8_t>*) {}
void vxl_write_column(std::span<const uint8_t>, std::span<const uint8_t>, std::span<const uint32_t>,
                      std::vector<uint8_t>*) {}
