/*
 * Keeps voxel models as dense grids and encodes their surface as KV6. Reads outside a grid return
 * empty and writes there are dropped, so the box, face and normal code can run past the edges
 * without checks of its own. voxel_encode_kv6 walks the columns, skips cells with no open face and
 * gives each remaining one its face bits and the index of the closest table normal. Grid z counts
 * up while file z counts down, so layer, pivot and normal are all flipped on the way out.
 */
#include "voxel.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t KV6_MAGIC = 0x6C78764B;  // "Kvxl"
// Alpha byte of stored colours; the game ignores it.
constexpr uint32_t KV6_COLOR_ALPHA = 0x80000000u;
// Neighbourhood radius for estimating surface normals.
constexpr int NORMAL_RADIUS = 2;

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putf(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    // Copies the bits of the float unchanged; a cast would convert the value to an integer.
    std::memcpy(&v, &f, 4);
    put32(out, v);
}

bool filled(const VoxelModel& m, int x, int y, int z) {
    return voxel_get(m, x, y, z) != VOXEL_EMPTY;
}

}  // namespace

VoxelModel voxel_make(const std::string& file, float scale, int sx, int sy, int sz) {
    VoxelModel m;
    m.file = file;
    m.scale = scale;
    m.sx = sx;
    m.sy = sy;
    m.sz = sz;
    // The pivot starts at the centre of the grid: a size of 7 gives 3.5, the middle of voxel 3.
    m.pivot_x = sx * 0.5f;
    m.pivot_y = sy * 0.5f;
    m.pivot_z = sz * 0.5f;
    m.cells.assign(static_cast<size_t>(sx) * sy * sz, VOXEL_EMPTY);
    return m;
}

uint32_t voxel_get(const VoxelModel& m, int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || x >= m.sx || y >= m.sy || z >= m.sz) return VOXEL_EMPTY;
    // x varies fastest, then y, then z. With sx = 4 and sy = 3, cell (1, 2, 1) is at 1 + 4 * (2 +
    // 3) = 21. voxel_set must use the same formula.
    return m.cells[static_cast<size_t>(x) + m.sx * (y + static_cast<size_t>(m.sy) * z)];
}

void voxel_set(VoxelModel& m, int x, int y, int z, uint32_t color) {
    if (x < 0 || y < 0 || z < 0 || x >= m.sx || y >= m.sy || z >= m.sz) return;
    m.cells[static_cast<size_t>(x) + m.sx * (y + static_cast<size_t>(m.sy) * z)] = color;
}

// A box with a start above its end on some axis fills nothing; parts outside the grid are clipped
// by voxel_set.
void voxel_box(VoxelModel& m, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t color) {
    for (int z = z0; z <= z1; z++)
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) voxel_set(m, x, y, z, color);
}

int voxel_count(const VoxelModel& m) {
    int n = 0;
    for (uint32_t c : m.cells) n += c != VOXEL_EMPTY;
    return n;
}

// Looks at the six neighbours and not at the cell itself. A lone voxel gives 63, and 0 means it is
// enclosed on all sides.
uint8_t voxel_vis(const VoxelModel& m, int x, int y, int z) {
    uint8_t vis = 0;
    if (!filled(m, x - 1, y, z)) vis |= 1;
    if (!filled(m, x + 1, y, z)) vis |= 2;
    if (!filled(m, x, y - 1, z)) vis |= 4;
    if (!filled(m, x, y + 1, z)) vis |= 8;
    if (!filled(m, x, y, z + 1)) vis |= 16;
    if (!filled(m, x, y, z - 1)) vis |= 32;
    return vis;
}

const std::array<std::array<float, 3>, 256>& voxel_normal_table() {
    // Built once, on the first call, and shared by all later ones.
    static const std::array<std::array<float, 3>, 256> table = [] {
        std::array<std::array<float, 3>, 256> t{};
        const double golden = M_PI * (3.0 - std::sqrt(5.0));
        for (int i = 0; i < 255; i++) {
            // z runs from -254/255 to 254/255 in even steps while the angle turns by the golden
            // angle, which spreads the points evenly. z never reaches ±1, so r stays above 0.
            double z = (2.0 * i - 254.0) / 255.0;
            double r = std::sqrt(1.0 - z * z);
            double a = i * golden;
            t[i] = {static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)),
                    static_cast<float>(z)};
        }
        t[255] = {0.0f, 0.0f, 1.0f};
        return t;
    }();
    return table;
}

uint8_t voxel_normal_index(float nx, float ny, float nz) {
    const auto& table = voxel_normal_table();
    int best = 0;
    float best_dot = -1e30f;
    for (int i = 0; i < 256; i++) {
        float d = table[i][0] * nx + table[i][1] * ny + table[i][2] * nz;
        // The largest dot product marks the closest direction, whatever the length of the input.
        // On a tie the lower index wins, so a zero vector gives 0.
        if (d > best_dot) {
            best_dot = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

std::array<float, 3> voxel_normal(const VoxelModel& m, int x, int y, int z) {
    // Points away from the filled cells nearby: the sum of offsets to empty cells.
    float n[3] = {0, 0, 0};
    // Visits the 5 x 5 x 5 cells around this one. On a wide, thick flat top the two empty layers
    // above add 25 * 1 + 25 * 2 = 75 to z while x and y cancel out, which gives (0, 0, 1).
    for (int dz = -NORMAL_RADIUS; dz <= NORMAL_RADIUS; dz++)
        for (int dy = -NORMAL_RADIUS; dy <= NORMAL_RADIUS; dy++)
            for (int dx = -NORMAL_RADIUS; dx <= NORMAL_RADIUS; dx++)
                if (!filled(m, x + dx, y + dy, z + dz)) {
                    n[0] += dx;
                    n[1] += dy;
                    n[2] += dz;
                }
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len < 1e-3f) {
        // A thin symmetric part: fall back to the open faces, then to straight up.
        uint8_t vis = voxel_vis(m, x, y, z);
        // Opposite open faces cancel, so a flat sheet one voxel thick still ends at the fixed
        // upward normal below.
        n[0] = ((vis & 2) ? 1.f : 0.f) - ((vis & 1) ? 1.f : 0.f);
        n[1] = ((vis & 8) ? 1.f : 0.f) - ((vis & 4) ? 1.f : 0.f);
        n[2] = ((vis & 16) ? 1.f : 0.f) - ((vis & 32) ? 1.f : 0.f);
        len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len < 1e-3f) return {0.0f, 0.0f, 1.0f};
    }
    return {n[0] / len, n[1] / len, n[2] / len};
}

std::vector<uint8_t> voxel_encode_kv6(const VoxelModel& m) {
    struct Entry {
        uint32_t color;
        uint16_t z;
        uint8_t vis, dir;
    };
    std::vector<Entry> voxels;
    std::vector<uint32_t> xlen(m.sx, 0);
    std::vector<uint16_t> ylen(static_cast<size_t>(m.sx) * m.sy, 0);
    // The nesting of these loops is the order of voxels in the file. The counts in `xlen` and
    // `ylen` are what tells a reader where each column begins, so they must grow with every stored
    // voxel.
    for (int x = 0; x < m.sx; x++)
        for (int y = 0; y < m.sy; y++)
            for (int fz = 0; fz < m.sz; fz++) {  // file z: 0 is the top layer
                int z = m.sz - 1 - fz;
                uint32_t c = voxel_get(m, x, y, z);
                if (c == VOXEL_EMPTY) continue;
                uint8_t vis = voxel_vis(m, x, y, z);
                if (!vis) continue;  // hidden inside the model
                auto n = voxel_normal(m, x, y, z);
                // File axes: y forward as in the grid, z pointing down.
                uint8_t dir = voxel_normal_index(n[0], n[1], -n[2]);
                voxels.push_back({(c & 0xFFFFFFu) | KV6_COLOR_ALPHA, static_cast<uint16_t>(fz), vis, dir});
                xlen[x]++;
                ylen[static_cast<size_t>(x) * m.sy + y]++;
            }
    std::vector<uint8_t> out;
    // The header is eight 4-byte fields, 32 bytes, followed by 8 bytes per voxel.
    out.reserve(32 + voxels.size() * 8 + xlen.size() * 4 + ylen.size() * 2);
    put32(out, KV6_MAGIC);
    put32(out, static_cast<uint32_t>(m.sx));
    put32(out, static_cast<uint32_t>(m.sy));
    put32(out, static_cast<uint32_t>(m.sz));
    putf(out, m.pivot_x);
    putf(out, m.pivot_y);
    // Measured from the top in the file: a height of 10 with the pivot 3 above the bottom stores
    // 7.
    putf(out, static_cast<float>(m.sz) - m.pivot_z);
    put32(out, static_cast<uint32_t>(voxels.size()));
    for (const Entry& v : voxels) {
        put32(out, v.color);
        put16(out, v.z);
        out.push_back(v.vis);
        out.push_back(v.dir);
    }
    for (uint32_t n : xlen) put32(out, n);
    for (uint16_t n : ylen) put16(out, n);
    return out;
}
