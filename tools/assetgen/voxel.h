#pragma once
// Voxel models as dense grids and their KV6 encoding (surface voxels only, with
// face bits and the nearest entry of the 256-direction normal table).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A cell without a voxel.
constexpr uint32_t VOXEL_EMPTY = 0xFFFFFFFFu;
// Black voxels take the team's colour in the game.
constexpr uint32_t VOXEL_TEAM = 0x000000u;

// Grid axes: x across (+x is the model's left when it faces forward), y forward,
// z up (0 the bottom layer). Colours are 0xRRGGBB.
struct VoxelModel {
    std::string file;  // path below the run folder, e.g. "kv6/semi.kv6"
    float scale = 0.1f;  // world size of one voxel in blocks
    int sx = 0, sy = 0, sz = 0;
    // Pivot in voxel units; pivot_z is measured from the bottom (the file stores it from the top).
    float pivot_x = 0, pivot_y = 0, pivot_z = 0;
    std::vector<uint32_t> cells;  // index x + sx * (y + sy * z)
};

VoxelModel voxel_make(const std::string& file, float scale, int sx, int sy, int sz);
// VOXEL_EMPTY outside the grid.
uint32_t voxel_get(const VoxelModel& model, int x, int y, int z);
// Writes outside the grid are dropped.
void voxel_set(VoxelModel& model, int x, int y, int z, uint32_t color);
// Fills the box with corners included.
void voxel_box(VoxelModel& model, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t color);
// Number of filled cells.
int voxel_count(const VoxelModel& model);

// Face bits of a cell as the game reads them: 1 -x, 2 +x, 4 -y, 8 +y, 16 top, 32 bottom,
// each set when the neighbour across that face is empty (outside the grid counts empty).
uint8_t voxel_vis(const VoxelModel& model, int x, int y, int z);
// The normal table in file axes (x, y, z pointing down): 255 spiral points and (0, 0, 1).
const std::array<std::array<float, 3>, 256>& voxel_normal_table();
// Index of the table entry nearest to the direction (file axes; need not be unit length).
uint8_t voxel_normal_index(float nx, float ny, float nz);
// Outward surface normal of a cell in grid axes (x, y, z up), unit length.
std::array<float, 3> voxel_normal(const VoxelModel& model, int x, int y, int z);

// The KV6 file: header, surface voxels column by column (x outer, y inner, top first),
// per-x counts and per-column counts.
std::vector<uint8_t> voxel_encode_kv6(const VoxelModel& model);
