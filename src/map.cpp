#include "map.h"

int map_size_x = 512;
int map_size_y = 64;
int map_size_z = 512;
VoxelMap map;
BlockDamage map_damage_list[MAP_DAMAGE_COUNT];
FallingGroup map_collapsing[MAP_COLLAPSING_COUNT];

void map_init() {}
int map_vxl_load(const uint8_t*, size_t) { return 0; }
int map_isair(int, int, int) { return 0; }
uint32_t map_get(int, int, int) { return 0; }
void map_set(int, int, int, uint32_t) {}
void map_notify_chunks(int, int) {}
BlockEntry* map_copy_blocks(int, int, int* count) {
    *count = 0;
    return nullptr;
}
uint32_t* map_copy_solids() { return nullptr; }
int map_cube_line(int, int, int, int, int, int, BlockPoint*) { return 0; }
float map_sunblock(int, int, int) { return 1.0F; }
int map_damage(int, int, int, int) { return 0; }
int map_damage_get(int, int, int) { return 0; }
void map_damage_render() {}
void map_update_physics(int, int, int) {}
int map_find_floating(int, int, int, HashTable*) { return 0; }
void map_collapsing_update(float) {}
void map_collapsing_render() {}
void map_collapsing_clear() {}
