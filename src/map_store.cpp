#include "map_store.h"

#include "log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// VXL column layout, as read and written here. A column is a chain of spans, each
// starting with four bytes:
//   N  span length in 4-byte units including the header; 0 marks the last span
//   S  depth of the first cell of the top coloured run
//   E  depth of the last cell of the top coloured run (empty when E < S)
//   A  depth of the first air cell (air runs from A to S - 1)
// then the top run's colours (blue, green, red, shade) and, for a span that is not
// the last, the colours of the bottom run: the K = N - 1 - (E - S + 1) solid cells
// just above the next span's air (A' - K .. A' - 1). Cells between the runs are
// solid without colour, and so is everything below the last span's top run.

namespace {

constexpr int VXL_MAX_DEPTH = 255;  // z is one byte of the key and of the span header
constexpr int VXL_MAX_WIDTH = 4096; // x has 12 bits in the key
// y has 12 bits, but keys compare as signed values: keep bit 31 clear.
constexpr int VXL_MAX_HEIGHT = 2048;
// Free entries beyond which a chunk array shrinks by one step.
constexpr int VXL_SHRINK_MARGIN = 1023;

const int NEIGHBOURS[6][3] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};

int inside(const VoxelMap* map, int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && x < map->width && y < map->height && z < map->depth;
}

size_t bit_index(const VoxelMap* map, int x, int y, int z) {
    return static_cast<size_t>(z) + static_cast<size_t>(map->depth) * (x + static_cast<size_t>(y) * map->width);
}

int bit_get(const VoxelMap* map, int x, int y, int z) {
    size_t n = bit_index(map, x, y, z);
    return map->geometry[n / 32] >> (n % 32) & 1;
}

void bit_set(VoxelMap* map, int x, int y, int z) {
    size_t n = bit_index(map, x, y, z);
    map->geometry[n / 32] |= 1U << (n % 32);
}

void bit_clear(VoxelMap* map, int x, int y, int z) {
    size_t n = bit_index(map, x, y, z);
    map->geometry[n / 32] &= ~(1U << (n % 32));
}

// Clears bits [first, last) of the bitset, a word at a time: a column's cells are
// consecutive bits, so an air run is one contiguous range.
void bits_clear_range(uint32_t* words, size_t first, size_t last) {
    while (first < last) {
        size_t word = first / 32;
        unsigned low = first % 32;
        size_t end = std::min(last, (word + 1) * 32);
        unsigned count = static_cast<unsigned>(end - first);
        uint32_t mask = count == 32 ? 0xFFFFFFFFU : ((1U << count) - 1) << low;
        words[word] &= ~mask;
        first = end;
    }
}

ColumnChunk* chunk_of(const VoxelMap* map, int x, int y) { return &map->chunks[vxl_chunk_index(map, x, y)]; }

// Index of the first entry whose key is not less than `key` (signed order). Written
// without a data-dependent branch: the halving steps are fixed by the count alone.
int lower_bound(const ColumnChunk* chunk, uint32_t key) {
    auto target = static_cast<int32_t>(key);
    const BlockEntry* base = chunk->blocks;
    int n = chunk->index;
    if (n == 0)
        return 0;
    while (n > 1) {
        int half = n / 2;
        base = static_cast<int32_t>(base[half - 1].key) < target ? base + half : base;
        n -= half;
    }
    return static_cast<int>(base - chunk->blocks) + (static_cast<int32_t>(base->key) < target);
}

void chunk_resize(ColumnChunk* chunk, int length) {
    auto* blocks = static_cast<BlockEntry*>(std::realloc(chunk->blocks, sizeof(BlockEntry) * length));
    if (!blocks)
        log_alloc_failed();
    chunk->blocks = blocks;
    chunk->length = length;
}

// Appends without searching: the reader delivers keys in ascending order.
void chunk_append(ColumnChunk* chunk, uint32_t key, uint32_t color) {
    if (chunk->index == chunk->length)
        chunk_resize(chunk, chunk->length + VXL_ENTRY_STEP);
    chunk->blocks[chunk->index++] = BlockEntry {key, color};
}

void vxl_color_put(VoxelMap* map, int x, int y, int z, uint32_t color) {
    if (!inside(map, x, y, z))
        return;
    if (bit_get(map, x, y, z) && !vxl_onsurface(map, x, y, z))
        return;
    ColumnChunk* chunk = chunk_of(map, x, y);
    uint32_t key = vxl_key(x, y, z);
    int at = lower_bound(chunk, key);
    if (at < chunk->index && chunk->blocks[at].key == key) {
        chunk->blocks[at].color = color;
        return;
    }
    if (chunk->index == chunk->length)
        chunk_resize(chunk, chunk->length + VXL_ENTRY_STEP);
    std::memmove(&chunk->blocks[at + 1], &chunk->blocks[at], sizeof(BlockEntry) * (chunk->index - at));
    chunk->blocks[at] = BlockEntry {key, color};
    chunk->index++;
}

void vxl_color_remove(VoxelMap* map, int x, int y, int z) {
    if (!inside(map, x, y, z) || !bit_get(map, x, y, z))
        return;
    ColumnChunk* chunk = chunk_of(map, x, y);
    uint32_t key = vxl_key(x, y, z);
    int at = lower_bound(chunk, key);
    if (at < chunk->index && chunk->blocks[at].key == key) {
        std::memmove(&chunk->blocks[at], &chunk->blocks[at + 1], sizeof(BlockEntry) * (chunk->index - at - 1));
        chunk->index--;
        if (chunk->index < chunk->length - VXL_SHRINK_MARGIN)
            chunk_resize(chunk, chunk->length - VXL_ENTRY_STEP);
    }
}

uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void put_u32(std::vector<uint8_t>* out, uint32_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
    out->push_back(static_cast<uint8_t>(value >> 16));
    out->push_back(static_cast<uint8_t>(value >> 24));
}

// Reads the column (x, y) starting at *offset. Besides the length checks it rejects
// spans that would reach outside the column or revisit cells above the ones already
// read, so that a hostile stream can neither write outside the map nor break the
// sorted order of the entries. Returns 0 on a malformed or truncated column.
int read_column(VoxelMap* map, int x, int y, const uint8_t* data, size_t length, size_t* offset) {
    const int depth = map->depth;
    ColumnChunk* chunk = chunk_of(map, x, y);
    size_t c = *offset;
    int floor = 0; // cells above this depth have been read
    for (;;) {
        if (length < 4 || c > length - 4)
            return 0;
        int n = data[c];
        int s = data[c + 1];
        int e = data[c + 2];
        int a = data[c + 3];
        int top = e >= s ? e - s + 1 : 0;
        size_t size = n == 0 ? 4 + 4 * static_cast<size_t>(top) : 4 * static_cast<size_t>(n);
        if (length - c < size)
            return 0;
        if (a < floor || a > s || s > depth || (top > 0 && e >= depth) || (n != 0 && n < 1 + top))
            return 0;
        if (a < s)
            bits_clear_range(map->geometry, bit_index(map, x, y, a), bit_index(map, x, y, s));
        for (int z = s; z <= e; z++)
            chunk_append(chunk, vxl_key(x, y, z), read_u32(&data[c + 4 * (1 + z - s)]));
        floor = s + top;
        if (n == 0) {
            *offset = c + size;
            return 1;
        }
        int bottom = n - 1 - top;
        size_t next = c + 4 * static_cast<size_t>(n);
        if (next > length - 4)
            return 0;
        int next_air = data[next + 3];
        if (next_air > depth || next_air - bottom < floor)
            return 0;
        for (int z = next_air - bottom; z < next_air; z++)
            chunk_append(chunk, vxl_key(x, y, z), read_u32(&data[c + 4 * (n + z - next_air)]));
        floor = next_air;
        c = next;
    }
}

} // namespace

int vxl_chunk_index(const VoxelMap* map, int x, int y) {
    return (map->width + VXL_CHUNK_SIZE - 1) / VXL_CHUNK_SIZE * (y / VXL_CHUNK_SIZE) + x / VXL_CHUNK_SIZE;
}

size_t vxl_geometry_words(const VoxelMap* map) {
    return (static_cast<size_t>(map->width) * map->height * map->depth + 31) / 32;
}

int vxl_create(VoxelMap* map, int width, int height, int depth, const uint8_t* data, size_t length, size_t* used) {
    *map = VoxelMap {};
    if (used)
        *used = 0;
    if (width < 1 || height < 1 || depth < 1 || width > VXL_MAX_WIDTH || height > VXL_MAX_HEIGHT ||
        depth > VXL_MAX_DEPTH) {
        log_error("map size %ix%ix%i not supported", width, height, depth);
        return 0;
    }
    map->width = width;
    map->height = height;
    map->depth = depth;
    int chunk_count = (width + VXL_CHUNK_SIZE - 1) / VXL_CHUNK_SIZE * ((height + VXL_CHUNK_SIZE - 1) / VXL_CHUNK_SIZE);
    map->chunks = static_cast<ColumnChunk*>(std::calloc(chunk_count, sizeof(ColumnChunk)));
    map->geometry = static_cast<uint32_t*>(std::malloc(vxl_geometry_words(map) * sizeof(uint32_t)));
    if (!map->chunks || !map->geometry)
        log_alloc_failed();
    for (int i = 0; i < chunk_count; i++)
        chunk_resize(&map->chunks[i], VXL_ENTRY_STEP);

    if (!data) {
        std::memset(map->geometry, 0, vxl_geometry_words(map) * sizeof(uint32_t));
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                vxl_set(map, x, y, depth - 1, VXL_DEFAULT_COLOR);
        return 1;
    }

    std::memset(map->geometry, 0xFF, vxl_geometry_words(map) * sizeof(uint32_t));
    // Bits past the last cell stay clear, as in a flat map, so that copies compare equal.
    size_t cells = static_cast<size_t>(width) * height * depth;
    if (cells % 32)
        map->geometry[cells / 32] = (1U << (cells % 32)) - 1;
    size_t offset = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if (!read_column(map, x, y, data, length, &offset))
                return 0;
    if (used)
        *used = offset;
    return 1;
}

void vxl_free(VoxelMap* map) {
    if (map->chunks) {
        int chunk_count = (map->width + VXL_CHUNK_SIZE - 1) / VXL_CHUNK_SIZE *
                          ((map->height + VXL_CHUNK_SIZE - 1) / VXL_CHUNK_SIZE);
        for (int i = 0; i < chunk_count; i++)
            std::free(map->chunks[i].blocks);
    }
    std::free(map->chunks);
    std::free(map->geometry);
    *map = VoxelMap {};
}

int vxl_issolid(const VoxelMap* map, int x, int y, int z) {
    if (x < 0 || y < 0 || x >= map->width || y >= map->height || z >= map->depth)
        return 1;
    if (z < 0)
        return 0;
    return bit_get(map, x, y, z);
}

uint32_t vxl_get(const VoxelMap* map, int x, int y, int z) {
    if (!inside(map, x, y, z) || !bit_get(map, x, y, z))
        return 0;
    const ColumnChunk* chunk = chunk_of(map, x, y);
    uint32_t key = vxl_key(x, y, z);
    int at = lower_bound(chunk, key);
    if (at < chunk->index && chunk->blocks[at].key == key)
        return chunk->blocks[at].color;
    return VXL_DEFAULT_COLOR;
}

uint32_t vxl_gettop(const VoxelMap* map, int x, int y, int* z) {
    *z = map->depth;
    if (!inside(map, x, y, 0))
        return 0;
    for (int k = 0; k < map->depth; k++) {
        if (bit_get(map, x, y, k)) {
            *z = k;
            return vxl_get(map, x, y, k);
        }
    }
    return 0;
}

int vxl_onsurface(const VoxelMap* map, int x, int y, int z) {
    if (!inside(map, x, y, z))
        return 0;
    if (z == 0)
        return 1;
    if (y + 1 < map->height && !bit_get(map, x, y + 1, z))
        return 1;
    if (y > 0 && !bit_get(map, x, y - 1, z))
        return 1;
    if (x + 1 < map->width && !bit_get(map, x + 1, y, z))
        return 1;
    if (x > 0 && !bit_get(map, x - 1, y, z))
        return 1;
    if (z + 1 < map->depth && !bit_get(map, x, y, z + 1))
        return 1;
    return !bit_get(map, x, y, z - 1);
}

void vxl_set(VoxelMap* map, int x, int y, int z, uint32_t color) {
    if (!inside(map, x, y, z))
        return;
    vxl_color_put(map, x, y, z, color);
    bit_set(map, x, y, z);
    for (const auto& d : NEIGHBOURS) {
        int nx = x + d[0];
        int ny = y + d[1];
        int nz = z + d[2];
        if (vxl_issolid(map, nx, ny, nz) && !vxl_onsurface(map, nx, ny, nz))
            vxl_color_remove(map, nx, ny, nz);
    }
}

void vxl_setair(VoxelMap* map, int x, int y, int z) {
    if (!inside(map, x, y, z))
        return;
    int exposed[6];
    for (int i = 0; i < 6; i++) {
        int nx = x + NEIGHBOURS[i][0];
        int ny = y + NEIGHBOURS[i][1];
        int nz = z + NEIGHBOURS[i][2];
        exposed[i] = !vxl_issolid(map, nx, ny, nz) || vxl_onsurface(map, nx, ny, nz);
    }
    vxl_color_remove(map, x, y, z);
    bit_clear(map, x, y, z);
    for (int i = 0; i < 6; i++) {
        int nx = x + NEIGHBOURS[i][0];
        int ny = y + NEIGHBOURS[i][1];
        int nz = z + NEIGHBOURS[i][2];
        if (!exposed[i] && vxl_onsurface(map, nx, ny, nz))
            vxl_color_put(map, nx, ny, nz, VXL_DEFAULT_COLOR);
    }
}

void vxl_write_column(std::span<const uint8_t> solid, std::span<const uint8_t> colored,
                      std::span<const uint32_t> colors, std::vector<uint8_t>* out) {
    const int depth = static_cast<int>(solid.size());
    auto header = [out](int n, int s, int e, int a) {
        out->push_back(static_cast<uint8_t>(n));
        out->push_back(static_cast<uint8_t>(s));
        out->push_back(static_cast<uint8_t>(e));
        out->push_back(static_cast<uint8_t>(a));
    };
    auto hidden = [&](int z) { return solid[z] && !colored[z]; };
    int z = 0;
    // Solid cells without colour at the top stay below the first span's air start,
    // which the reader never clears; an empty top run cannot start at depth 0.
    while (z < depth && hidden(z))
        z++;
    for (;;) {
        int a = z;
        while (z < depth && !solid[z])
            z++;
        int s = z;
        while (z < depth && colored[z])
            z++;
        int e = z - 1;
        while (z < depth && hidden(z))
            z++;
        if (z == depth) {
            header(0, s, e, a);
            for (int k = s; k <= e; k++)
                put_u32(out, colors[k]);
            return;
        }
        int bottom_start = z;
        if (z > e + 1) // a hidden run ended at a coloured cell: those colours form the bottom run
            while (z < depth && colored[z])
                z++;
        int top = e - s + 1;
        int bottom = z - bottom_start;
        header(1 + top + bottom, s, e, a);
        for (int k = s; k <= e; k++)
            put_u32(out, colors[k]);
        for (int k = bottom_start; k < z; k++)
            put_u32(out, colors[k]);
        // A column ending in a coloured bottom run still needs a last span to close it.
        if (z == depth) {
            header(0, depth, depth - 1, depth);
            return;
        }
    }
}

void vxl_write(const VoxelMap* map, std::vector<uint8_t>* out) {
    const int depth = map->depth;
    std::vector<uint8_t> solid(depth);
    std::vector<uint8_t> colored(depth);
    std::vector<uint32_t> colors(depth);
    for (int y = 0; y < map->height; y++) {
        for (int x = 0; x < map->width; x++) {
            for (int z = 0; z < depth; z++)
                solid[z] = static_cast<uint8_t>(bit_get(map, x, y, z));
            std::fill(colored.begin(), colored.end(), 0);
            const ColumnChunk* chunk = chunk_of(map, x, y);
            for (int i = lower_bound(chunk, vxl_key(x, y, 0)); i < chunk->index; i++) {
                uint32_t key = chunk->blocks[i].key;
                if (key >> 8 != vxl_key(x, y, 0) >> 8)
                    break;
                int z = static_cast<int>(key & 0xFF);
                // Only solid cells carry colours in a consistent store; skip anything else.
                if (z < depth && solid[z]) {
                    colored[z] = 1;
                    colors[z] = chunk->blocks[i].color;
                }
            }
            vxl_write_column(solid, colored, colors, out);
        }
    }
}
