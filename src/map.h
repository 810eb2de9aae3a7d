#pragma once
// The one map and the program's door to it. Program frame: x and z horizontal,
// y up (0 the bottom layer, 63 the top). Store frame (also the wire's block
// frame): store (x, y, z) = program (x, z, 63 - y). Program colours are
// red | green << 8 | blue << 16 with a 0 top byte. Main thread only, except the
// copies, which the chunk workers read after the main thread took them.
#include "containers.h"
#include "map_store.h"

#include <cstddef>
#include <cstdint>

extern int map_size_x; // 512
extern int map_size_y; // 64
extern int map_size_z; // 512
// The store instance (width map_size_x, height map_size_z, depth map_size_y).
extern VoxelMap map;

// A colour for map_set that removes the block instead.
constexpr uint32_t MAP_AIR = 0xFFFFFFFF;

// Store colour (blue low, shade on top) to program colour (red low, top byte 0).
constexpr uint32_t map_color_from_store(uint32_t color) {
    return (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
}
// Program colour to store colour, with a 0 shade byte.
constexpr uint32_t map_color_to_store(uint32_t color) {
    return (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
}

// Creates the flat map: one floor layer at y = 0 in VXL_DEFAULT_COLOR, without
// damage marks or falling debris. Part of init.
void map_init();
// Largest VXL a 512 x 512 x 64 map can need: per column at most one colour per
// cell and one header per span (at most 33 spans). Larger downloads, cache files
// and local maps are refused.
constexpr size_t MAP_VXL_MAX_SIZE = size_t{512} * 512 * 4 * (64 + 33);
// Replaces the map with the VXL bytes (read as 512 x 512 x 64) and clears the damage
// marks and falling debris of the old one. Returns 1, or 0 for a
// malformed stream, which keeps the columns read so far (and logs a warning).
// Bytes after the last column are ignored with a warning; `exact` (when given)
// becomes 1 only for a stream read whole with nothing left over, the only kind
// worth keeping. The caller then rebuilds all chunks (chunk_rebuild_all).
int map_vxl_load(const uint8_t* data, size_t length, int* exact = nullptr);

// 1 for air: above the top (y >= 64) is air; outside horizontally and below y = 0 is not.
int map_isair(int x, int y, int z);
// Program colour of a solid block (0x284067 for one without its own colour), 0 for
// air or outside.
uint32_t map_get(int x, int y, int z);
// Sets a block (MAP_AIR removes it) and tells the chunks whose meshes it touches
// (MapEffects.column_changed), across chunk borders and the wrapping map edges.
// Blocks outside the map are ignored.
void map_set(int x, int y, int z, uint32_t color);
// Tells the chunks an edit of block column (x, z) touches, as map_set does.
void map_notify_chunks(int x, int z);

// A copy of the entry array of chunk (chunk_x, chunk_z), each 0..31 (store layout,
// BlockEntry), with its entry count in *count. Always a valid array, even for an
// empty chunk; nullptr and 0 only for a chunk outside the grid. The caller frees
// with free(). Ends the process on allocation failure. Main thread.
BlockEntry* map_copy_blocks(int chunk_x, int chunk_z, int* count);
// A copy of the solidity bitset (vxl_geometry_words words); the caller frees with
// free(). Ends the process on allocation failure.
uint32_t* map_copy_solids();

struct BlockPoint {
    int32_t x, y, z;
};
// Most blocks map_cube_line returns.
constexpr int MAP_CUBE_LINE_MAX = 64;
// The blocks of the line from block 1 to block 2, both in the store frame, at most
// MAP_CUBE_LINE_MAX of them, written to `cubes` when it is not nullptr. Returns the count.
int map_cube_line(int x1, int y1, int z1, int x2, int y2, int z2, BlockPoint* cubes);
// Sun occlusion for shading models at a program position: 1 in the open, down to
// 37 / 127 under a full diagonal overhang.
float map_sunblock(int x, int y, int z);

// Block damage marks, program frame. An entry is live for 10 s after its last hit.
struct BlockDamage {
    int32_t x, y, z;
    uint8_t damage; // 0..100
    float timer;    // window time of the last hit
};
constexpr int MAP_DAMAGE_COUNT = 8;
constexpr float MAP_DAMAGE_LIFETIME = 10.0F;
extern BlockDamage map_damage_list[MAP_DAMAGE_COUNT];
// Records a hit of `amount` on a block; returns its damage now (capped at 100).
int map_damage(int x, int y, int z, int amount);
// Damage of the block's live entry, else 0.
int map_damage_get(int x, int y, int z);
// Opacity of a block's damage mark: damage x 1.9125, truncated (191 at 100).
constexpr uint8_t map_damage_alpha(int damage) { return static_cast<uint8_t>(static_cast<float>(damage) * 1.9125F); }
// An entry counts for MAP_DAMAGE_LIFETIME seconds after its last hit.
inline bool map_damage_live(const BlockDamage& entry, float now) { return now - entry.timer <= MAP_DAMAGE_LIFETIME; }
// The mark of a damaged block: its cube as 12 triangles (36 corners of x, y, z),
// each face split into 0 1 2 and 0 2 3 of its corners.
constexpr int MAP_DAMAGE_MESH_FLOATS = 36 * 3;
void map_damage_mesh(const BlockDamage& entry, float* vertices);

// Falling block groups. Block key in the program frame: y in bits 0-7, x in 8-19,
// z in 20-31.
constexpr uint32_t map_block_key(int x, int y, int z) {
    return static_cast<uint32_t>(y) | static_cast<uint32_t>(x) << 8 | static_cast<uint32_t>(z) << 20;
}
constexpr int map_block_key_x(uint32_t key) { return static_cast<int>(key >> 8 & 0xFFF); }
constexpr int map_block_key_y(uint32_t key) { return static_cast<int>(key & 0xFF); }
constexpr int map_block_key_z(uint32_t key) { return static_cast<int>(key >> 20); }

struct FallingGroup {
    HashTable blocks;   // block key -> program colour
    float velocity[3];  // blocks per 1/32 s
    float position[3];  // where the centre is drawn
    float center[3];    // centre of the blocks where they stood
    float rotation[2];  // degrees about x and about y
    int32_t count;      // blocks
    int32_t used;       // 1 while the slot holds a group
    int32_t spin;       // bit 0: sign of the x rotation speed, bit 1: of the y one
    void* mesh;         // the drawing module's quads, made when first drawn; freed by MapEffects.mesh_free
};
constexpr int MAP_COLLAPSING_COUNT = 32;
extern FallingGroup map_collapsing[MAP_COLLAPSING_COUNT];

// The neighbours a removed block's floating checks start from, in order.
constexpr int MAP_PHYSICS_SIDES[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, 1, 0}};
// After the block at (x, y, z) was removed: runs the floating check from each solid
// neighbour; detached groups leave the map at once and become falling debris (or
// vanish when all 32 slots are in use).
void map_update_physics(int x, int y, int z);
// The floating check from the solid block (x, y, z) alone: its group, when it has
// no hold on the ground, leaves the map and falls. 1 when a group fell.
int map_check_floating(int x, int y, int z);
// The floating check from block (x, y, z) alone, without changing the map: returns 1
// and fills `group` (created by the call, 4-byte block key -> program colour; the
// caller frees it) when the block's group has no hold on the ground, else 0 (and
// `group` is left freed).
int map_find_floating(int x, int y, int z, HashTable* group);
// Advances every falling group by dt seconds (a per-frame step of the main loop).
void map_collapsing_update(float dt);
// The group's quads relative to its centre: per quad 12 floats (four corners,
// counter-clockwise from outside) into `vertices` and 16 bytes (R, G, B, A per
// corner, face-shaded, alpha 204) into `colors`, which have room for 6 quads per
// block. Returns the quad count.
int map_collapsing_mesh(const FallingGroup* group, float* vertices, uint8_t* colors);
// Frees every falling group (a new map starts without debris).
void map_collapsing_clear();

// What the map's changes show and sound like, plugged in by the client; null
// members are skipped (a server's map has none).
struct MapEffects {
    void (*column_changed)(int x, int z);                  // a block of column (x, z) changed
    void (*fell)(const float center[3]);                   // a group broke off and falls
    void (*bounced)(const float position[3]);              // falling debris hit the ground
    void (*crumble)(uint32_t color, const float place[3]); // a block of debris at rest crumbles
    void (*mesh_free)(FallingGroup* group);                // a group with a mesh is freed
};
void map_set_effects(const MapEffects& effects);
