/*
 * Builds a voxel map from a seed and turns it into VXL columns or a shaded picture.
 * mapgen_generate runs terrain, trees and structures in that order: terrain sets `ground`, the
 * number of solid layers per column, and the later steps read it without updating it as they add
 * or remove cells. Noise depends on seed and position alone, while structures also draw from
 * `rng`, so there the order of calls shapes the map. Generator counts heights up from the bottom,
 * but cells are stored from the top down, which is how mapgen_encode and mapgen_preview read them.
 */
#include "mapgen_terrain.h"

#include "map_store.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float TWO_PI = 6.28318531F;
constexpr uint32_t SHADE = 0x7F; // the VXL shade byte of generated colours

// Small deterministic generator (splitmix64): no library distributions, so that a
// seed gives the same map everywhere.
struct Rng {
    uint64_t state;
    // Adds a fixed step to the state and returns the upper half of a scrambled copy. Any starting
    // state works, zero included.
    uint32_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
    int range(int low, int high) { // inclusive; `low` when the range is empty
        if (high <= low)
            return low;
        // range(14, 22) takes next() % 9 and adds 14. An empty range returns above without
        // drawing, so it does not advance the sequence.
        return low + static_cast<int>(next() % static_cast<uint32_t>(high - low + 1));
    }
    float unit() { return static_cast<float>(next() >> 8) / 16777216.0F; }
};

uint32_t hash3(uint32_t seed, int a, int b, int c = 0) {
    uint32_t h = seed ^ 0x9E3779B9U;
    // The values are mixed in one after the other, so swapping a and b gives another hash. Casting
    // to unsigned keeps negative coordinates well defined.
    for (uint32_t v : {static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)}) {
        h ^= v + 0x7F4A7C15U + (h << 6) + (h >> 2);
        h *= 0x85EBCA6BU;
        h ^= h >> 13;
    }
    h *= 0xC2B2AE35U;
    return h ^ (h >> 16);
}

// -1..1 from a hash.
float signed_unit(uint32_t h) { return static_cast<float>(h & 0xFFFFFF) / 8388607.5F - 1.0F; }

// Eases t from 0 to 1 with a flat slope at both ends, so neighbouring noise cells join without a
// crease; 0.25 becomes about 0.156. Expects t within 0..1.
float smooth(float t) { return t * t * (3.0F - 2.0F * t); }

// Value noise on a lattice of `cell` blocks, periodic over the map so that the
// terrain continues across the wrapping edges.
float value_noise(uint32_t seed, float x, float y, int cell, int period_x, int period_y) {
    float fx = x / static_cast<float>(cell);
    float fy = y / static_cast<float>(cell);
    int ix = static_cast<int>(std::floor(fx));
    int iy = static_cast<int>(std::floor(fy));
    float tx = smooth(fx - static_cast<float>(ix));
    float ty = smooth(fy - static_cast<float>(iy));
    auto at = [&](int i, int j) {
        // The second modulo handles negative indices: with a period of 4, -1 becomes 3 and 4
        // becomes 0.
        int wx = ((i % period_x) + period_x) % period_x;
        int wy = ((j % period_y) + period_y) % period_y;
        // Hashing `cell` as well gives each octave its own lattice values, although all octaves
        // share a seed.
        return signed_unit(hash3(seed, wx, wy, cell));
    };
    // Blends the four surrounding lattice values, first along x on both rows, then along y between
    // them.
    float a = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
    float b = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
    return a + (b - a) * ty;
}

struct Generator {
    MapgenGrid grid;
    std::vector<int> ground; // solid layers from the bottom per column, after the terrain pass
    Rng rng;
    uint32_t seed;
    float scale;             // 1 at 512 blocks across
    float river_width;
    float bank_width;

    int w() const { return grid.width; }
    int h() const { return grid.height; }
    int d() const { return grid.depth; }

    // Heights count up from the bottom layer (0) in this file.
    size_t index(int x, int y, int up) const {
        // The cells of a column lie together with the top first: at depth 64, `up` 0 is z 63.
        // mapgen_encode and mapgen_preview repeat this layout and must change with it.
        int z = d() - 1 - up;
        return static_cast<size_t>(z) + static_cast<size_t>(d()) * (x + static_cast<size_t>(y) * w());
    }
    bool in(int x, int y, int up) const { return x >= 0 && y >= 0 && up >= 0 && x < w() && y < h() && up < d(); }
    // Cells outside the map are dropped, not wrapped as in ground_at().
    void put(int x, int y, int up, uint32_t color) {
        if (in(x, y, up))
            grid.cells[index(x, y, up)] = color;
    }
    void clear(int x, int y, int up) {
        // The bottom layer is the water bed: never dug.
        if (in(x, y, up) && up > 0)
            grid.cells[index(x, y, up)] = 0;
    }
    bool solid(int x, int y, int up) const { return in(x, y, up) && grid.cells[index(x, y, up)] != 0; }
    // Wraps like the world does, so that features near an edge read valid columns.
    int& ground_at(int x, int y) {
        x = ((x % w()) + w()) % w();
        y = ((y % h()) + h()) % h();
        return ground[static_cast<size_t>(x) + static_cast<size_t>(y) * w()];
    }

    // A store colour from RGB with a little per-cell variation.
    uint32_t color(int r, int g, int b, int spread, int x, int y, int up) const {
        // A spread of 8 gives hash % 17 - 8, so -8..8. The same shift goes to all three channels,
        // which changes the brightness more than the hue.
        int v = spread ? static_cast<int>(hash3(seed ^ 0xC01DU, x, y, up) % (2 * spread + 1)) - spread : 0;
        auto c = [v](int value) { return static_cast<uint32_t>(std::clamp(value + v, 0, 255)); };
        // Blue is the lowest byte. The shade byte is not zero, so even black differs from the 0
        // that marks an empty cell.
        return c(b) | c(g) << 8 | c(r) << 16 | SHADE << 24;
    }

    // Sums octaves, each with half the cell size and half the weight of the one before, and
    // divides by the total weight (1.75 for three) to stay within -1..1. Octaves with cells under
    // 2 blocks are left out. `salt` keeps the fields for hills, lakes and forests independent of
    // each other.
    float noise(uint32_t salt, int x, int y, int cell, int octaves) const {
        float sum = 0;
        float amplitude = 1;
        float total = 0;
        for (int o = 0; o < octaves && cell >= 2; o++) {
            // The period is the number of cells across the map, 4 for cells of 128 on 512 blocks.
            // The edges meet without a step when the cell size divides the map size.
            sum += amplitude * value_noise(seed ^ salt, static_cast<float>(x), static_cast<float>(y), cell,
                                           std::max(1, w() / cell), std::max(1, h() / cell));
            total += amplitude;
            amplitude *= 0.5F;
            cell /= 2;
        }
        return total > 0 ? sum / total : 0;
    }

    // The river meanders along x; its course repeats across the map edge.
    float river_y(int x) const {
        float phase = static_cast<float>(seed % 1000) / 1000.0F * TWO_PI;
        float t = TWO_PI * static_cast<float>(x) / static_cast<float>(w());
        // Both sines complete whole turns over the width, so the course at x = w equals that at x
        // = 0. It stays within 0.28 to 0.72 of the height, well away from the y edges.
        return static_cast<float>(h()) * (0.5F + 0.17F * std::sin(t + phase) + 0.05F * std::sin(3 * t + 2 * phase));
    }
    // Distance along y, not the shortest one, so the water is narrower across where the course
    // slants.
    float river_distance(int x, int y) const { return std::fabs(static_cast<float>(y) - river_y(x)); }

    void terrain() {
        // Leaves 14 layers above the highest ground; at depth 64 the ground ends at 50.
        const int top_limit = d() - 14;
        for (int y = 0; y < h(); y++) {
            for (int x = 0; x < w(); x++) {
                // Ranges over -5..33 before the clamp further down. The largest features span a
                // quarter of the map width.
                float hills = 14.0F + 19.0F * noise(0x1111, x, y, std::max(8, w() / 4), 5);
                // Noise under 0.1 adds nothing, so peaks rise in separate places, by at most about
                // 52 layers.
                float peaks = std::max(0.0F, noise(0x2222, x, y, std::max(8, w() / 3), 4) - 0.1F) * 58.0F;
                // Lakes where a slow noise dips, flattened towards the water layer.
                float lake = noise(0x5555, x, y, std::max(8, w() / 4), 3);
                float height = hills + peaks;
                // The deepest part of the dip becomes water, height 1. Its rim blends from 2 up to
                // the full height: at lake = -0.20 the blend is half, so a height of 20 becomes
                // 11.
                if (lake < -0.28F)
                    height = 1.0F;
                else if (lake < -0.12F)
                    height = 2.0F + (height - 2.0F) * smooth((lake + 0.28F) / 0.16F);
                float r = river_distance(x, y);
                // Applied after the lakes, so the river cuts through whatever was there. The bank
                // climbs from 2 at the water's edge to the full height at its outer side.
                if (r < river_width) {
                    height = 1;
                } else if (r < river_width + bank_width) {
                    float t = smooth((r - river_width) / bank_width);
                    height = 2.0F + (height - 2.0F) * t;
                }
                int ground_height = std::clamp(static_cast<int>(height), 1, top_limit);
                ground_at(x, y) = ground_height;
            }
        }
        // A second pass, because fill_column() compares a column with its neighbours through
        // steepness() and needs their final heights.
        for (int y = 0; y < h(); y++)
            for (int x = 0; x < w(); x++)
                fill_column(x, y);
    }

    // The largest drop to one of the four neighbours. Higher neighbours do not count: a column of
    // 20 beside 20, 21, 17 and 19 gives 3, and flat ground at the foot of a cliff gives 0.
    int steepness(int x, int y) {
        int g = ground_at(x, y);
        int most = 0;
        const int offsets[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto& o : offsets)
            most = std::max(most, g - ground_at(x + o[0], y + o[1]));
        return most;
    }

    void fill_column(int x, int y) {
        int g = ground_at(x, y);
        // Height 1 means water: a single cell in the bottom layer, with noise varying its green
        // and blue.
        if (g == 1) {
            float ripple = noise(0x3333, x, y, std::max(4, w() / 32), 2);
            put(x, y, 0, color(38, 84 + static_cast<int>(ripple * 10), 150 + static_cast<int>(ripple * 14), 3, x, y, 0));
            return;
        }
        float tint = noise(0x4444, x, y, std::max(4, w() / 16), 3);
        bool cliff = steepness(x, y) >= 3;
        for (int up = 0; up < g; up++) {
            // 0 for the top layer. The order of the tests below matters: water bed and sand come
            // first, and cliffs fall through grass and dirt to bare rock.
            int below_top = g - 1 - up;
            uint32_t c;
            if (up == 0) {
                c = color(38, 84, 150, 3, x, y, up); // the water bed under the land
            } else if (g <= 3) {
                c = color(196, 180, 128, 8, x, y, up); // sand by the water
            } else if (below_top == 0 && !cliff) {
                // At depth 64, snow starts at a height of 48 and bare stone at 37; lower ground
                // gets grass.
                if (g >= d() - 16)
                    c = color(228, 230, 234, 5, x, y, up); // snow on the summits
                else if (g > d() * 9 / 16)
                    c = color(136, 132, 122, 8, x, y, up); // bare stone above the grass
                else
                    c = color(82 + static_cast<int>(tint * 26), 136 + static_cast<int>(tint * 22),
                              52 + static_cast<int>(tint * 10), 7, x, y, up);
            } else if (below_top <= 2 && !cliff) {
                c = color(118, 84, 52, 7, x, y, up); // dirt
            } else {
                // Rock changes colour every 3 layers, and each 24 x 24 area shifts the sequence by
                // 0 to 2. Layer 7 with a shift of 2 gives (2 + 2) % 3 = 1.
                int band = (up / 3 + static_cast<int>(hash3(seed, x / 24, y / 24) % 3)) % 3;
                static constexpr int ROCK[3][3] = {{112, 106, 98}, {124, 116, 104}, {98, 94, 90}};
                c = color(ROCK[band][0], ROCK[band][1], ROCK[band][2], 6, x, y, up);
            }
            put(x, y, up, c);
        }
    }

    // Small trees in forest patches: a trunk and a round crown.
    void trees() {
        // The crown reaches 2 blocks out from the trunk, so a border of 3 keeps it inside the map.
        for (int y = 3; y < h() - 3; y++) {
            for (int x = 3; x < w() - 3; x++) {
                int g = ground_at(x, y);
                // Leaves out sand, bare stone, slopes and the river with its banks.
                if (g < 5 || g > d() * 9 / 16 || steepness(x, y) >= 2 || near_river(x, y, 2))
                    continue;
                float forest = noise(0x6666, x, y, std::max(8, w() / 8), 3);
                uint32_t chance = hash3(seed ^ 0x7EE5U, x, y) % 1000;
                // `chance` is 0..999, so a forest value of 0.55 plants about 30 columns in 1000
                // and anything up to 0.05 plants none. It is a hash of the position, so trees take
                // nothing from `rng`.
                if (chance >= static_cast<uint32_t>(std::max(0.0F, forest - 0.05F) * 60.0F))
                    continue;
                int trunk = 3 + static_cast<int>(chance % 3);
                // The ground fills layers 0 to g - 1, so g is the first free one.
                for (int up = g; up < g + trunk; up++)
                    put(x, y, up, color(96, 66, 40, 5, x, y, up));
                int cy = g + trunk;
                // A ball cut off below dz = -1. Its centre lies one above the trunk, so the crown
                // also recolours the topmost trunk cell.
                for (int dy = -2; dy <= 2; dy++)
                    for (int dx = -2; dx <= 2; dx++)
                        for (int dz = -1; dz <= 2; dz++)
                            if (dx * dx + dy * dy + dz * dz <= 5)
                                put(x + dx, y + dy, cy + dz, color(46, 104, 40, 12, x + dx, y + dy, cy + dz));
            }
        }
    }

    // Counts the banks as part of the river.
    bool near_river(int x, int y, float margin) const { return river_distance(x, y) < river_width + bank_width + margin; }

    // A hollow stone tower with a door, windows, inner floors and battlements.
    void tower(int x0, int y0, int size, int tall) {
        // Stands on the highest ground under its footprint, so no part is buried; lower columns
        // are filled up with a foundation.
        int base = 0;
        for (int y = y0; y < y0 + size; y++)
            for (int x = x0; x < x0 + size; x++)
                base = std::max(base, ground_at(x, y));
        // The battlements sit at base + tall + 1, which this limit keeps within the top layer.
        // With depth 64 and base 45, `tall` is at most 17.
        tall = std::min(tall, d() - 2 - base);
        // Too low for an inner floor. Returning before the push keeps a tower that was not built
        // out of the feature list.
        if (tall < 6)
            return;
        grid.features.push_back({"tower", x0 + size / 2, y0 + size / 2, base});
        for (int y = y0; y < y0 + size; y++) {
            for (int x = x0; x < x0 + size; x++) {
                for (int up = ground_at(x, y); up < base; up++) // foundation
                    put(x, y, up, color(120, 116, 110, 6, x, y, up));
                bool wall = x == x0 || y == y0 || x == x0 + size - 1 || y == y0 + size - 1;
                for (int up = base; up <= base + tall; up++) {
                    // Floors come every 6 layers above the base, the ground floor having none of
                    // its own. A height of 14 has them at +6 and +12.
                    bool floor = (up - base) % 6 == 0 && up > base;
                    if (wall || floor)
                        put(x, y, up, floor && !wall ? color(128, 92, 60, 5, x, y, up) : color(150, 148, 142, 8, x, y, up));
                }
                if (wall && (x + y) % 2 == 0)
                    put(x, y, base + tall + 1, color(150, 148, 142, 8, x, y, base + tall + 1));
            }
        }
        // For size 7 this is 3, so the door takes columns 2 and 3 of the front wall and is 3
        // layers high.
        int mid = size / 2;
        for (int up = base; up < base + 3; up++) { // door, facing -y
            clear(x0 + mid, y0, up);
            clear(x0 + mid - 1, y0, up);
        }
        // The step matches the spacing of the floors, so each row of windows sits 3 layers above
        // its floor.
        for (int up = base + 3; up < base + tall - 1; up += 6) { // windows on every side
            for (int k = 0; k < 2; k++) {
                clear(x0 + mid, y0 + size - 1, up + k);
                clear(x0, y0 + mid, up + k);
                clear(x0 + size - 1, y0 + mid, up + k);
                // The lowest front window would touch the top of the door and merge with it.
                if (up > base + 3)
                    clear(x0 + mid, y0, up + k);
            }
        }
        // A hole in each inner floor, so the rooms connect.
        for (int up = base + 6; up < base + tall; up += 6)
            clear(x0 + 1 + (up / 6) % (size - 2), y0 + 1, up);
    }

    // A plank bridge across the river at column x, resting on the banks and two piers.
    void bridge(int xb) {
        // Nearby, where the river runs most nearly along x, so the bridge crosses it square.
        int best = xb;
        float flattest = 1e9F;
        // Searches a twelfth of the width to either side. The clamp keeps the slope samples at ±6
        // and the deck at ±2 on the map. Among equally flat places the first one wins.
        for (int x = xb - w() / 12; x <= xb + w() / 12; x++) {
            int cx = std::clamp(x, 8, w() - 9);
            float slope = std::fabs(river_y(cx + 6) - river_y(cx - 6));
            if (slope < flattest) {
                flattest = slope;
                best = cx;
            }
        }
        xb = best;
        int yc = static_cast<int>(river_y(xb));
        int reach = static_cast<int>(river_width + bank_width) + 4;
        // The deck lies at the lower of the two shores, but at least at 4 to clear the water,
        // whose ground height is 1.
        int level = std::min(ground_at(xb, std::clamp(yc - reach, 0, h() - 1)),
                             ground_at(xb, std::clamp(yc + reach, 0, h() - 1)));
        level = std::clamp(level, 4, d() - 10);
        grid.features.push_back({"bridge", xb, yc, level});
        // Builds outwards from mid-river, once per direction. Each half ends after the first row
        // in which one of its five columns meets ground as high as the deck, at the map edge, or
        // after 3 * reach rows.
        for (int dir : {-1, 1}) {
            for (int step = 0; step < 3 * reach; step++) {
                int y = yc + dir * step;
                if (y < 0 || y >= h())
                    break;
                bool landed = false;
                for (int x = xb - 2; x <= xb + 2; x++) {
                    if (ground_at(x, y) >= level)
                        landed = true;
                    put(x, y, level, color(142, 102, 62, 8, x, y, level));
                    if (x == xb - 2 || x == xb + 2)
                        put(x, y, level + 1, color(110, 76, 46, 5, x, y, level + 1));
                }
                if (landed)
                    break;
                // One pier for each half, at the edge of the water, filling the gap between ground
                // and deck.
                if (step == static_cast<int>(river_width))
                    for (int x = xb - 1; x <= xb + 1; x++)
                        for (int up = ground_at(x, y); up < level; up++)
                            put(x, y, up, color(130, 126, 118, 6, x, y, up));
            }
        }
    }

    // A straight tunnel along x through the hill around (xp, yp), with a paved floor.
    void tunnel(int xp, int yp, int length) {
        // Lies 9 layers under the chosen spot: ground of 30 gives a floor of 21, with 21 to 24 dug
        // out and layer 20 paved. The minimum of 3 keeps the paving above the water bed.
        int floor = std::max(3, ground_at(xp, yp) - 9);
        grid.features.push_back({"tunnel", xp, yp, floor});
        for (int x = xp - length / 2; x <= xp + length / 2; x++) {
            // x wraps, so a tunnel may run over the map edge. y does not, which the margin passed
            // to pick_land() allows for.
            int wx = (x + w()) % w();
            for (int y = yp - 1; y <= yp + 1; y++) {
                // Where the ground dips to the floor or lower, there is nothing to dig, and paving
                // would hang in the air.
                if (ground_at(wx, y) <= floor)
                    continue;
                for (int up = floor; up < floor + 4; up++)
                    clear(wx, y, up);
                put(wx, y, floor - 1, color(104, 96, 88, 4, wx, y, floor - 1));
            }
        }
    }

    // A sandstone arch over the ground, spanning along y: an overhang on two feet.
    void arch(int xc, int yc, int radius) {
        int base = ground_at(xc, yc);
        // Checked before the feature is recorded, so an arch that would not fit under the top is
        // neither listed nor built.
        if (base + radius >= d() - 2)
            return;
        grid.features.push_back({"arch", xc, yc, base});
        for (int y = yc - radius; y <= yc + radius; y++) {
            for (int up = base; up <= base + radius; up++) {
                // Keeps a ring: for radius 10, the cells from 7 to 9.6 away from the centre. The
                // 0.4 removes the single cells that would stick out at exactly the full radius.
                float r = std::hypot(static_cast<float>(y - yc), static_cast<float>(up - base));
                if (r > static_cast<float>(radius) - 0.4F || r < static_cast<float>(radius - 3))
                    continue;
                for (int x = xc - 2; x <= xc + 2; x++)
                    put(x, y, up, color(186, 124, 82, 9, x, y, up));
            }
        }
        // The feet reach down to the ground wherever it dips.
        for (int side : {-1, 1})
            for (int y = yc + side * (radius - 2); y != yc + side * (radius + 1); y += side)
                for (int x = xc - 2; x <= xc + 2; x++)
                    for (int up = ground_at(x, y); up < base; up++)
                        put(x, y, up, color(186, 124, 82, 9, x, y, up));
    }

    // A rock pillar with a wide cap: a shelf that overhangs on every side.
    void shelf(int xc, int yc, int tall, int cap) {
        int base = ground_at(xc, yc);
        if (base + tall + 2 >= d() - 1)
            return;
        grid.features.push_back({"shelf", xc, yc, base});
        for (int y = yc - cap; y <= yc + cap; y++) {
            for (int x = xc - cap; x <= xc + cap; x++) {
                int dx = x - xc;
                int dy = y - yc;
                int r2 = dx * dx + dy * dy;
                // The pillar has a radius of 2 and starts at the lower of base and local ground,
                // so it leaves no gap on a slope.
                if (r2 <= 4)
                    for (int up = std::min(base, ground_at(x, y)); up < base + tall; up++)
                        put(x, y, up, color(120, 110, 100, 7, x, y, up));
                // The cap is a disc two layers thick on top of the pillar.
                if (r2 <= cap * cap)
                    for (int up = base + tall; up < base + tall + 2; up++)
                        put(x, y, up, color(132, 124, 104, 7, x, y, up));
            }
        }
        // Recolours the upper cap layer and adds no height; the outer 2 blocks stay rock.
        if (cap >= 4) // a little grass on top
            for (int y = yc - cap + 2; y <= yc + cap - 2; y++)
                for (int x = xc - cap + 2; x <= xc + cap - 2; x++)
                    if ((x - xc) * (x - xc) + (y - yc) * (y - yc) <= (cap - 2) * (cap - 2))
                        put(x, y, base + tall + 1, color(90, 140, 58, 8, x, y, base + tall + 1));
    }

    // A random land spot at least `margin` from the edges and off the river.
    bool pick_land(int margin, int min_height, int* px, int* py) {
        // Each try draws two numbers from `rng`, so the number of failed tries also affects
        // everything placed later. After 200 failures the outputs are left untouched and the
        // caller skips that structure.
        for (int attempt = 0; attempt < 200; attempt++) {
            int x = rng.range(margin, w() - 1 - margin);
            int y = rng.range(margin, h() - 1 - margin);
            // The upper limit leaves room to build: at depth 64 the ground must be below 44.
            if (ground_at(x, y) >= min_height && ground_at(x, y) < d() - 20 && !near_river(x, y, 4)) {
                *px = x;
                *py = y;
                return true;
            }
        }
        return false;
    }

    void structures() {
        int x;
        int y;
        // Most counts grow with the area: 8 towers at 512 blocks, 32 at 1024, 2 at 256, and at
        // least one attempt on the smallest maps.
        float area = scale * scale;
        int towers = std::max(1, static_cast<int>(8 * area));
        // Towers have full size from 256 blocks upwards; at 128 the result of 3 is raised to 5,
        // which leaves a 3 x 3 room inside.
        int size = std::max(5, static_cast<int>(7 * std::min(1.0F, scale * 2)));
        for (int i = 0; i < towers; i++)
            if (pick_land(size + 2, 4, &x, &y))
                tower(x, y, size, rng.range(14, 22));
        // Bridges follow the side length, since the river crosses the map once. They are spread
        // evenly before a random shift: on 512 blocks around x = 85, 255 and 426, each up to 32
        // away.
        int bridges = std::max(1, static_cast<int>(3 * scale));
        for (int i = 0; i < bridges; i++)
            bridge((i * w() / bridges + w() / (2 * bridges) + rng.range(-w() / 16, w() / 16) + w()) % w());
        int tunnels = std::max(1, static_cast<int>(3 * area));
        for (int i = 0; i < tunnels; i++) {
            // The highest of a few candidates: tunnels go through real hills.
            int best_x = -1;
            int best_y = -1;
            // Each pick needs ground of at least 12. If none of the 24 succeeds, best_x stays -1
            // and no tunnel is dug.
            for (int k = 0; k < 24; k++) {
                int cx;
                int cy;
                if (pick_land(4, 12, &cx, &cy) && (best_x < 0 || ground_at(cx, cy) > ground_at(best_x, best_y))) {
                    best_x = cx;
                    best_y = cy;
                }
            }
            if (best_x >= 0)
                tunnel(best_x, best_y, std::max(24, static_cast<int>(110 * scale)));
        }
        // The margin of 16 is wider than the largest radius, 13, so both feet stand on the map.
        int arches = std::max(1, static_cast<int>(4 * area));
        for (int i = 0; i < arches; i++)
            if (pick_land(16, 4, &x, &y))
                arch(x, y, std::max(6, static_cast<int>(rng.range(8, 13) * std::min(1.0F, scale * 2))));
        int shelves = std::max(1, static_cast<int>(6 * area));
        for (int i = 0; i < shelves; i++)
            if (pick_land(10, 4, &x, &y))
                shelf(x, y, rng.range(5, 9), std::max(3, static_cast<int>(rng.range(5, 8) * std::min(1.0F, scale * 2))));
    }
};

} // namespace

MapgenGrid mapgen_generate(uint32_t seed, int width, int height, int depth) {
    // Smaller sizes are raised without notice, so callers should take the dimensions from the
    // returned grid.
    width = std::max(width, 32);
    height = std::max(height, 32);
    depth = std::clamp(depth, 16, 255);
    Generator gen;
    // Cells start at 0, which means empty.
    gen.grid = MapgenGrid {width, height, depth, std::vector<uint32_t>(static_cast<size_t>(width) * height * depth)};
    gen.ground.assign(static_cast<size_t>(width) * height, 1);
    // The 64-bit product moves neighbouring seeds far apart before the first number is drawn.
    gen.rng = Rng {seed * 0x2545F4914F6CDD1DULL + 1};
    gen.seed = seed;
    gen.scale = static_cast<float>(std::min(width, height)) / 512.0F;
    // The minimum widths keep a river on small maps: at 128 blocks 1.75 is raised to 2, while the
    // bank gets 4.5.
    gen.river_width = std::max(2.0F, 7.0F * gen.scale);
    gen.bank_width = std::max(4.0F, 18.0F * gen.scale);
    // terrain() must come first, as the other two read `ground`. What structures() writes replaces
    // tree cells in the same place.
    gen.terrain();
    gen.trees();
    gen.structures();
    // A member of a local object is not moved implicitly; without std::move the whole grid would
    // be copied.
    return std::move(gen.grid);
}

std::vector<uint8_t> mapgen_encode(const MapgenGrid& grid) {
    const int w = grid.width;
    const int h = grid.height;
    const int d = grid.depth;
    // Does no bounds check, so each neighbour test below first makes sure that the neighbour is on
    // the map.
    auto solid = [&](int x, int y, int z) {
        return grid.cells[static_cast<size_t>(z) + static_cast<size_t>(d) * (x + static_cast<size_t>(y) * w)] != 0;
    };
    std::vector<uint8_t> out;
    std::vector<uint8_t> column_solid(d);
    std::vector<uint8_t> colored(d);
    std::vector<uint32_t> colors(d);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // The top layer counts as open above. The underside of the bottom layer and the outer
            // sides of the map do not count as open, so buried cells there get no colour.
            for (int z = 0; z < d; z++) {
                size_t i = static_cast<size_t>(z) + static_cast<size_t>(d) * (x + static_cast<size_t>(y) * w);
                column_solid[z] = grid.cells[i] != 0;
                colors[z] = grid.cells[i];
                // The store's surface rule: open above or below, or beside within the map.
                colored[z] = column_solid[z] &&
                             (z == 0 || !solid(x, y, z - 1) || (z + 1 < d && !solid(x, y, z + 1)) ||
                              (x > 0 && !solid(x - 1, y, z)) || (x + 1 < w && !solid(x + 1, y, z)) ||
                              (y > 0 && !solid(x, y - 1, z)) || (y + 1 < h && !solid(x, y + 1, z)));
            }
            // Columns are written with x running fastest, then y.
            vxl_write_column(column_solid, colored, colors, &out);
        }
    }
    return out;
}

std::vector<uint8_t> mapgen_preview(const MapgenGrid& grid) {
    const int w = grid.width;
    const int h = grid.height;
    const int d = grid.depth;
    // Holds z, so a smaller number is higher ground. An empty column keeps d, one below the bottom
    // layer.
    std::vector<int> top(static_cast<size_t>(w) * h, d);
    std::vector<uint32_t> top_color(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            for (int z = 0; z < d; z++) {
                uint32_t c = grid.cells[static_cast<size_t>(z) + static_cast<size_t>(d) * (x + static_cast<size_t>(y) * w)];
                if (c) {
                    top[static_cast<size_t>(x) + static_cast<size_t>(y) * w] = z;
                    top_color[static_cast<size_t>(x) + static_cast<size_t>(y) * w] = c;
                    break;
                }
            }
        }
    }
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            size_t i = static_cast<size_t>(x) + static_cast<size_t>(y) * w;
            // Light from the upper left: brighter where the ground rises towards it.
            int up_left = top[static_cast<size_t>(std::max(x - 2, 0)) + static_cast<size_t>(std::max(y - 2, 0)) * w];
            // z falls as the ground rises, so the difference is positive where this column is the
            // higher one: 2 layers give 1.18. The clamp keeps cliffs from turning black or white.
            float light = std::clamp(1.0F + 0.09F * static_cast<float>(up_left - top[i]), 0.55F, 1.4F);
            // Higher ground is also brighter, from about 0.7 at the bottom to 1.15 at the top.
            light *= 0.7F + 0.45F * static_cast<float>(d - top[i]) / static_cast<float>(d);
            uint32_t c = top_color[i];
            auto channel = [light](uint32_t value) {
                return static_cast<uint8_t>(std::clamp(static_cast<float>(value & 0xFF) * light, 0.0F, 255.0F));
            };
            // Stored colours have blue in the lowest byte, so red comes from bits 16 to 23;
            // channel() masks off the rest.
            rgba[4 * i + 0] = channel(c >> 16);
            rgba[4 * i + 1] = channel(c >> 8);
            rgba[4 * i + 2] = channel(c);
            rgba[4 * i + 3] = 255;
        }
    }
    return rgba;
}
