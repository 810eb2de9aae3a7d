#pragma once
// The voxel store: one solidity bit per cell and a colour only for solid cells on
// the surface, kept per chunk of 16 x 16 columns in sorted arrays. Store frame:
// x and y horizontal, z the depth below the top (0 the topmost layer). The record
// layouts are read directly by the chunk workers and must not change.
// Not thread-safe: one thread edits a map; workers only read copies.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Colour of a solid cell without an entry: red 0x67, green 0x40, blue 0x28.
constexpr uint32_t VXL_DEFAULT_COLOR = 0x674028;
// Columns per chunk side; chunk arrays grow and shrink in steps of this many entries.
constexpr int VXL_CHUNK_SIZE = 16;
constexpr int VXL_ENTRY_STEP = 512;

struct BlockEntry {
    uint32_t key;   // z in bits 0-7, x in bits 8-19, y in bits 20-31
    uint32_t color; // blue bits 0-7, green 8-15, red 16-23, VXL shade 24-31
};
static_assert(sizeof(BlockEntry) == 8);

struct ColumnChunk {
    BlockEntry* blocks; // sorted by key (as signed 32-bit values), no duplicates
    int32_t length;     // entries allocated
    int32_t index;      // entries used
};

struct VoxelMap {
    int32_t width, height, depth;
    ColumnChunk* chunks; // ((width + 15) / 16) x ((height + 15) / 16), row-major by y
    uint32_t* geometry;  // bit z + depth * (x + y * width); 1 = solid
};

// Key of a cell in the store frame.
constexpr uint32_t vxl_key(int x, int y, int z) {
    return static_cast<uint32_t>(z) | static_cast<uint32_t>(x) << 8 | static_cast<uint32_t>(y) << 20;
}
// Index into `chunks` of the chunk holding column (x, y).
int vxl_chunk_index(const VoxelMap* map, int x, int y);
// Number of 32-bit words in `geometry`.
size_t vxl_geometry_words(const VoxelMap* map);

// Sets the sizes and allocates the store. Without data (nullptr) builds a flat map
// with a floor at z = depth - 1; with data reads the VXL bytes. Returns 1 on
// success, 0 on a malformed or truncated stream: the columns read before the fault
// are kept, the rest stays solid without colours. Never reads past `length` bytes
// and never writes outside the map. Depth must be 1..255. Free with vxl_free.
// On success `used` (when given) receives the bytes the columns took, which is
// less than `length` when bytes follow the last column; 0 otherwise.
int vxl_create(VoxelMap* map, int width, int height, int depth, const uint8_t* data, size_t length,
               size_t* used = nullptr);
// Releases every chunk's entries, the chunk array and the bitset; the record is zeroed.
void vxl_free(VoxelMap* map);

// 1 outside horizontally or below the bottom (z >= depth), 0 above the top (z < 0),
// otherwise the cell's bit.
int vxl_issolid(const VoxelMap* map, int x, int y, int z);
// Store colour of a solid cell: its entry or VXL_DEFAULT_COLOR; 0 for air or outside.
uint32_t vxl_get(const VoxelMap* map, int x, int y, int z);
// Colour of the topmost solid cell of column (x, y); its depth goes to *z
// (depth and colour 0 for an empty column or one outside the map).
uint32_t vxl_gettop(const VoxelMap* map, int x, int y, int* z);
// 1 if a cell inside the map has an open neighbour (horizontal neighbours outside
// the map and the layer below the bottom do not count); the top layer always is.
// 0 for cells outside the map.
int vxl_onsurface(const VoxelMap* map, int x, int y, int z);
// Makes the cell solid with this store colour, dropping the colours of neighbours
// that became hidden. Cells outside the map are ignored.
void vxl_set(VoxelMap* map, int x, int y, int z, uint32_t color);
// Makes the cell air; neighbours it reveals get VXL_DEFAULT_COLOR entries.
// Cells outside the map are ignored.
void vxl_setair(VoxelMap* map, int x, int y, int z);

// Encodes the whole store as VXL (columns y-major, then x), appended to *out. Reading
// the result with vxl_create gives the same bits and the same entries, shade bytes
// included, for any state the store can hold.
void vxl_write(const VoxelMap* map, std::vector<uint8_t>* out);
// Encodes one column of `solid.size()` cells (z from the top) as VXL spans appended
// to *out: `solid[z]` and `colored[z]` are 0/1, `colors[z]` is the store colour of a
// coloured cell. A coloured cell must be solid. Used by vxl_write and by map tools.
void vxl_write_column(std::span<const uint8_t> solid, std::span<const uint8_t> colored,
                      std::span<const uint32_t> colors, std::vector<uint8_t>* out);
