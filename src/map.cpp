#include "map.h"

#include "clock.h"
#include "log.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

int map_size_x = 512;
int map_size_y = 64;
int map_size_z = 512;
VoxelMap map;
BlockDamage map_damage_list[MAP_DAMAGE_COUNT];
FallingGroup map_collapsing[MAP_COLLAPSING_COUNT];

namespace {

// Blocks below this height are ground: a group touching them never falls.
constexpr int MAP_GROUND_HEIGHT = 2;
constexpr int MAP_VISITED_BUCKETS = 256;
constexpr int MAP_DAMAGE_MAX = 100;
// Debris: speed is in blocks per 1/32 s, spin in degrees per second.
constexpr float DEBRIS_TIME_SCALE = 32.0F;
constexpr float DEBRIS_BOUNCE = 0.85F;
constexpr float DEBRIS_REST_SPEED = 0.1F;
constexpr float DEBRIS_SPIN_SPEED = 75.0F;
constexpr float DEGREES_TO_RADIANS = 3.14159265F / 180.0F;

// Far below the bottom every height reads the same, so clamp before the subtraction
// can overflow (positions may come from the network).
constexpr int MAP_FAR_BELOW = -(1 << 20);
int store_depth(int y) { return map_size_y - 1 - std::max(y, MAP_FAR_BELOW); }

int inside(int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && x < map_size_x && y < map_size_y && z < map_size_z;
}

// Blocks the floating check has reached, by their bit in the store's bitset: a bit
// test instead of a table lookup per neighbour. Cleared again after every check.
std::vector<uint32_t> floating_seen;

size_t block_bit(int x, int y, int z) {
    return static_cast<size_t>(store_depth(y)) + static_cast<size_t>(map.depth) * (x + static_cast<size_t>(z) * map.width);
}

// The blocks of the current check in the order they were reached, with their
// colour slots in the table: nearby blocks follow each other, so the colour
// lookups afterwards stay within a few cache lines.
struct Reached {
    uint32_t key;
    size_t bit;
    void* color;
};
std::vector<Reached> floating_reached;

MapEffects effects {};

int damage_live(const BlockDamage& entry, float now) { return map_damage_live(entry, now); }

void damage_reset() {
    for (auto& entry : map_damage_list)
        entry = BlockDamage {0, 0, 0, 0, -2.0F * MAP_DAMAGE_LIFETIME};
}

// translate(position) x rotate(rotation[0] about x) x rotate(rotation[1] about y)
// applied to a point relative to the group's centre.
void debris_transform(const FallingGroup& group, const float local[3], float out[3]) {
    float ax = group.rotation[0] * DEGREES_TO_RADIANS;
    float ay = group.rotation[1] * DEGREES_TO_RADIANS;
    // About y first.
    float x1 = local[0] * std::cos(ay) + local[2] * std::sin(ay);
    float y1 = local[1];
    float z1 = -local[0] * std::sin(ay) + local[2] * std::cos(ay);
    // Then about x.
    float y2 = y1 * std::cos(ax) - z1 * std::sin(ax);
    float z2 = y1 * std::sin(ax) + z1 * std::cos(ax);
    out[0] = group.position[0] + x1;
    out[1] = group.position[1] + y2;
    out[2] = group.position[2] + z2;
}

// The faces of a unit cube, each with its corners counter-clockwise as seen from
// outside (the chunk mesher's corner order), and the shade of debris faces.
struct CubeFace {
    int normal[3];
    float shade;
    int corners[4][3];
};
constexpr CubeFace CUBE_FACES[6] = {
    {{0, 0, -1}, 0.7F, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
    {{0, 0, 1}, 0.6F, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
    {{-1, 0, 0}, 0.9F, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
    {{1, 0, 0}, 0.8F, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
    {{0, 1, 0}, 1.0F, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
    {{0, -1, 0}, 0.5F, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
};
// Each face as two triangles of its corners: 0 1 2 and 0 2 3.
constexpr int FACE_TRIANGLE_CORNERS[6] = {0, 1, 2, 0, 2, 3};
static_assert(MAP_DAMAGE_MESH_FLOATS == 36 * 3);

int group_has(const HashTable& blocks, int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || x >= map_size_x || y >= map_size_y || z >= map_size_z)
        return 0;
    uint32_t key = map_block_key(x, y, z);
    return hashtable_contains(&blocks, &key);
}

// Debris faces are see-through.
constexpr uint8_t DEBRIS_ALPHA = 204;

void debris_free(FallingGroup* group) {
    hashtable_free(&group->blocks);
    if (group->mesh && effects.mesh_free)
        effects.mesh_free(group);
    *group = FallingGroup {};
}

// Removes a floating group from the map and hands it to a free debris slot.
void collapse_group(HashTable* group) {
    float sum[3] = {0, 0, 0};
    HashIterator it = hashtable_iterate(group);
    while (const HashNode* node = hashtable_next(&it)) {
        uint32_t key;
        std::memcpy(&key, node->key, sizeof key);
        int x = map_block_key_x(key);
        int y = map_block_key_y(key);
        int z = map_block_key_z(key);
        vxl_setair(&map, x, z, store_depth(y));
        map_notify_chunks(x, z);
        sum[0] += static_cast<float>(x);
        sum[1] += static_cast<float>(y);
        sum[2] += static_cast<float>(z);
    }
    int count = group->count;
    float center[3];
    for (int i = 0; i < 3; i++)
        center[i] = sum[i] / static_cast<float>(count) + 0.5F;
    if (effects.fell)
        effects.fell(center);

    for (auto& slot : map_collapsing) {
        if (slot.used)
            continue;
        slot = FallingGroup {};
        slot.blocks = *group;
        *group = HashTable {};
        for (int i = 0; i < 3; i++) {
            slot.position[i] = center[i];
            slot.center[i] = center[i];
        }
        slot.count = count;
        slot.used = 1;
        slot.spin = std::rand() & 3;
        return;
    }
    // All slots busy: the blocks are already gone, nothing is shown.
    hashtable_free(group);
}

// The debris has come to rest: it crumbles.
void debris_rest(FallingGroup* group) {
    HashIterator it = hashtable_iterate(&group->blocks);
    while (const HashNode* node = hashtable_next(&it)) {
        uint32_t key;
        std::memcpy(&key, node->key, sizeof key);
        float local[3] = {static_cast<float>(map_block_key_x(key)) - group->center[0] + 0.5F,
                          static_cast<float>(map_block_key_y(key)) - group->center[1] + 0.5F,
                          static_cast<float>(map_block_key_z(key)) - group->center[2] + 0.5F};
        float place[3];
        debris_transform(*group, local, place);
        uint32_t color;
        std::memcpy(&color, node->value, sizeof color);
        if (effects.crumble)
            effects.crumble(color, place);
    }
    debris_free(group);
}

void debris_update(FallingGroup* group, float dt) {
    group->velocity[1] -= dt;
    float step[3];
    for (int i = 0; i < 3; i++)
        step[i] = DEBRIS_TIME_SCALE * dt * group->velocity[i];

    int touched = 0;
    HashIterator it = hashtable_iterate(&group->blocks);
    while (const HashNode* node = hashtable_next(&it)) {
        uint32_t key;
        std::memcpy(&key, node->key, sizeof key);
        float local[3] = {static_cast<float>(map_block_key_x(key)) + step[0] - group->center[0] + 0.5F,
                          static_cast<float>(map_block_key_y(key)) + step[1] - group->center[1] + 0.5F,
                          static_cast<float>(map_block_key_z(key)) + step[2] - group->center[2] + 0.5F};
        float p[3];
        debris_transform(*group, local, p);
        auto px = static_cast<int>(p[0]);
        auto py = static_cast<int>(p[1]);
        auto pz = static_cast<int>(p[2]);
        if (!vxl_issolid(&map, px, pz, store_depth(py)))
            continue;
        group->spin = (group->spin + 1) & 3;
        group->velocity[0] *= DEBRIS_BOUNCE;
        group->velocity[1] *= -DEBRIS_BOUNCE;
        group->velocity[2] *= DEBRIS_BOUNCE;
        if (effects.bounced)
            effects.bounced(group->position);
        if (std::fabs(group->velocity[1]) < DEBRIS_REST_SPEED) {
            debris_rest(group);
            return;
        }
        touched = 1;
        break;
    }
    if (!touched)
        for (int i = 0; i < 3; i++)
            group->position[i] += step[i];
    group->rotation[0] += (group->spin & 1 ? DEBRIS_SPIN_SPEED : -DEBRIS_SPIN_SPEED) * dt;
    group->rotation[1] += (group->spin & 2 ? DEBRIS_SPIN_SPEED : -DEBRIS_SPIN_SPEED) * dt;
}

} // namespace

void map_init() {
    vxl_free(&map);
    vxl_create(&map, map_size_x, map_size_z, map_size_y, nullptr, 0);
    damage_reset();
    map_collapsing_clear();
}

int map_vxl_load(const uint8_t* data, size_t length, int* exact) {
    static const uint8_t EMPTY = 0;
    // Debris and damage marks belong to the old map.
    damage_reset();
    map_collapsing_clear();
    vxl_free(&map);
    // A missing stream is an empty one, not the flat map.
    size_t used = 0;
    int ok = vxl_create(&map, map_size_x, map_size_z, map_size_y, data ? data : &EMPTY, data ? length : 0, &used);
    if (!ok)
        log_warn("map data malformed or cut short (%zu bytes), keeping the columns read", length);
    else if (used < length)
        log_warn("map data has %zu bytes after its last column, ignored", length - used);
    if (exact)
        *exact = ok && used == length;
    return ok;
}

int map_isair(int x, int y, int z) { return !vxl_issolid(&map, x, z, store_depth(y)); }

uint32_t map_get(int x, int y, int z) {
    if (!inside(x, y, z))
        return 0;
    return map_color_from_store(vxl_get(&map, x, z, store_depth(y)));
}

void map_set(int x, int y, int z, uint32_t color) {
    if (!inside(x, y, z))
        return;
    if (color == MAP_AIR)
        vxl_setair(&map, x, z, store_depth(y));
    else
        vxl_set(&map, x, z, store_depth(y), map_color_to_store(color));
    map_notify_chunks(x, z);
}

void map_notify_chunks(int x, int z) {
    if (effects.column_changed)
        effects.column_changed(x, z);
}

BlockEntry* map_copy_blocks(int chunk_x, int chunk_z, int* count) {
    *count = 0;
    int side_x = (map.width + VXL_CHUNK_SIZE - 1) / VXL_CHUNK_SIZE;
    int side_z = (map.height + VXL_CHUNK_SIZE - 1) / VXL_CHUNK_SIZE;
    if (!map.chunks || chunk_x < 0 || chunk_z < 0 || chunk_x >= side_x || chunk_z >= side_z)
        return nullptr;
    const ColumnChunk& chunk = map.chunks[chunk_x + chunk_z * side_x];
    // At least one entry, so that an empty chunk still gets a pointer to free.
    auto* blocks = static_cast<BlockEntry*>(std::malloc(sizeof(BlockEntry) * std::max(chunk.index, 1)));
    if (!blocks)
        log_alloc_failed();
    if (chunk.index > 0)
        std::memcpy(blocks, chunk.blocks, sizeof(BlockEntry) * chunk.index);
    *count = chunk.index;
    return blocks;
}

uint32_t* map_copy_solids() {
    // Before map_init the store is empty: an empty copy, never a null one.
    size_t size = vxl_geometry_words(&map) * sizeof(uint32_t);
    auto* solids = static_cast<uint32_t*>(std::malloc(std::max(size, sizeof(uint32_t))));
    if (!solids)
        log_alloc_failed();
    if (size > 0)
        std::memcpy(solids, map.geometry, size);
    return solids;
}

int map_cube_line(int x1, int y1, int z1, int x2, int y2, int z2, BlockPoint* cubes) {
    // 10-bit fixed-point stepping along the major axis. The ends may come from the
    // network: 64-bit arithmetic, and a step of an axis too slow to move within the
    // walk is capped (no line inside the map comes near the cap).
    constexpr int64_t ONE = 1024;
    constexpr int64_t HALF = 512;
    constexpr int64_t NEVER = 0x1FFFFF;
    const int64_t d[3] = {int64_t {x2} - x1, int64_t {y2} - y1, int64_t {z2} - z1};
    const int64_t ad[3] = {d[0] < 0 ? -d[0] : d[0], d[1] < 0 ? -d[1] : d[1], d[2] < 0 ? -d[2] : d[2]};
    int major;
    if (ad[0] >= ad[1] && ad[0] >= ad[2])
        major = 0;
    else if (ad[1] < ad[2])
        major = 2;
    else
        major = 1;
    int64_t r[3];
    int64_t e[3];
    for (int i = 0; i < 3; i++) {
        int64_t v;
        if (i == major) {
            r[i] = ONE;
            v = HALF;
        } else if (d[i] != 0) {
            r[i] = std::min(ad[major] * ONE / ad[i], NEVER);
            v = r[i] >> 1;
        } else {
            r[i] = NEVER;
            v = NEVER >> 1;
        }
        e[i] = d[i] < 0 ? v : r[i] - v;
    }
    int64_t p[3] = {x1, y1, z1};
    int count = 0;
    for (;;) {
        if (cubes)
            cubes[count] = BlockPoint {static_cast<int32_t>(p[0]), static_cast<int32_t>(p[1]), static_cast<int32_t>(p[2])};
        count++;
        if (count == MAP_CUBE_LINE_MAX || (p[0] == x2 && p[1] == y2 && p[2] == z2))
            return count;
        int axis;
        if (e[2] <= std::min(e[0], e[1]))
            axis = 2;
        else if (e[0] < e[1])
            axis = 0;
        else
            axis = 1;
        p[axis] += d[axis] < 0 ? -1 : 1;
        e[axis] += r[axis];
        if (p[0] < 0 || p[0] >= map_size_x || p[1] < 0 || p[1] >= map_size_z || p[2] < 0 || p[2] >= map_size_y)
            return count;
    }
}

float map_sunblock(int x, int y, int z) {
    constexpr int FULL = 127;
    if (y >= map_size_y)
        return 1.0F;
    // Below or beside the map every block of the diagonal is solid alike.
    y = std::max(y, MAP_FAR_BELOW);
    z = std::max(z, MAP_FAR_BELOW);
    int light = FULL;
    for (int k = 1; k <= 9 && y + k <= map_size_y - 1; k++)
        if (vxl_issolid(&map, x, z - k, store_depth(y + k)))
            light -= 20 - 2 * k;
    return static_cast<float>(light) / FULL;
}

int map_damage(int x, int y, int z, int amount) {
    float now = clock_time();
    amount = std::clamp(amount, 0, MAP_DAMAGE_MAX);
    for (auto& entry : map_damage_list) {
        if (damage_live(entry, now) && entry.x == x && entry.y == y && entry.z == z) {
            entry.damage = static_cast<uint8_t>(std::min(entry.damage + amount, MAP_DAMAGE_MAX));
            entry.timer = now;
            return entry.damage;
        }
    }
    BlockDamage* slot = &map_damage_list[0];
    for (auto& entry : map_damage_list) {
        if (!damage_live(entry, now)) {
            slot = &entry;
            break;
        }
    }
    *slot = BlockDamage {x, y, z, static_cast<uint8_t>(amount), now};
    return amount;
}

void map_damage_mesh(const BlockDamage& entry, float* vertices) {
    size_t n = 0;
    for (const CubeFace& face : CUBE_FACES)
        for (int corner : FACE_TRIANGLE_CORNERS) {
            vertices[n++] = static_cast<float>(entry.x + face.corners[corner][0]);
            vertices[n++] = static_cast<float>(entry.y + face.corners[corner][1]);
            vertices[n++] = static_cast<float>(entry.z + face.corners[corner][2]);
        }
}

void map_set_effects(const MapEffects& e) { effects = e; }

int map_damage_get(int x, int y, int z) {
    float now = clock_time();
    for (const auto& entry : map_damage_list)
        if (damage_live(entry, now) && entry.x == x && entry.y == y && entry.z == z)
            return entry.damage;
    return 0;
}

int map_find_floating(int x, int y, int z, HashTable* group) {
    *group = HashTable {};
    if (y < MAP_GROUND_HEIGHT || !inside(x, y, z) || map_isair(x, y, z))
        return 0;
    // The heap expands the lowest block first. Blocks enter the table when they are
    // queued, so each is queued once; since a lower block always leaves the heap
    // first, this finds the ground exactly when marking at removal would. Colours
    // are looked up only for a group that floats.
    if (floating_seen.size() != vxl_geometry_words(&map))
        floating_seen.assign(vxl_geometry_words(&map), 0);
    // Locals, so that the stores into the seen bits do not reload the map's sizes.
    const int size_x = map_size_x;
    const int size_y = map_size_y;
    const int size_z = map_size_z;
    const auto column = static_cast<ptrdiff_t>(map.depth);
    const ptrdiff_t row = column * map.width;
    const uint32_t* solid = map.geometry;
    uint32_t* seen = floating_seen.data();
    // Neighbours in search order, down first so that a grounded start walks straight
    // down: program offsets and the matching step in the bitset (store depth grows
    // downwards).
    struct Step {
        int dx, dy, dz;
        ptrdiff_t bit;
    };
    const Step steps[6] = {{0, -1, 0, 1}, {0, 1, 0, -1}, {1, 0, 0, column}, {-1, 0, 0, -column}, {0, 0, 1, row},
                           {0, 0, -1, -row}};

    BlockHeap heap;
    heap_create(&heap);
    hashtable_create(group, sizeof(uint32_t), sizeof(uint32_t), MAP_VISITED_BUCKETS);
    floating_reached.clear();
    auto reach = [&](uint32_t key, size_t n) {
        seen[n / 32] |= 1U << (n % 32);
        uint32_t none = 0;
        floating_reached.push_back(Reached {key, n, hashtable_insert_new(group, &key, &none)});
    };
    reach(map_block_key(x, y, z), block_bit(x, y, z));
    heap_push(&heap, map_block_key(x, y, z));
    int grounded = 0;
    while (!heap_empty(&heap) && !grounded) {
        uint32_t key = heap_pop(&heap);
        int bx = map_block_key_x(key);
        int by = map_block_key_y(key);
        int bz = map_block_key_z(key);
        auto here = static_cast<ptrdiff_t>(block_bit(bx, by, bz));
        for (const Step& s : steps) {
            int nx = bx + s.dx;
            int ny = by + s.dy;
            int nz = bz + s.dz;
            if (nx < 0 || ny < 0 || nz < 0 || nx >= size_x || ny >= size_y || nz >= size_z)
                continue;
            auto n = static_cast<size_t>(here + s.bit);
            uint32_t bit = 1U << (n % 32);
            if (!(solid[n / 32] & bit) || (seen[n / 32] & bit))
                continue;
            uint32_t next = map_block_key(nx, ny, nz);
            reach(next, n);
            if (s.dy < 0 && ny < MAP_GROUND_HEIGHT) {
                grounded = 1;
                break;
            }
            heap_push(&heap, next);
        }
    }
    heap_free(&heap);
    for (const Reached& r : floating_reached)
        seen[r.bit / 32] &= ~(1U << (r.bit % 32));
    if (grounded) {
        hashtable_free(group);
        return 0;
    }
    for (const Reached& r : floating_reached) {
        uint32_t color = map_get(map_block_key_x(r.key), map_block_key_y(r.key), map_block_key_z(r.key));
        std::memcpy(r.color, &color, sizeof color);
    }
    return 1;
}

int map_check_floating(int x, int y, int z) {
    HashTable group;
    if (!map_find_floating(x, y, z, &group))
        return 0;
    collapse_group(&group);
    return 1;
}

void map_update_physics(int x, int y, int z) {
    // Only a block inside the map can have been removed.
    if (!inside(x, y, z))
        return;
    for (const auto& s : MAP_PHYSICS_SIDES) {
        int nx = x + s[0];
        int ny = y + s[1];
        int nz = z + s[2];
        // Blocks outside the map stand on the ground and cannot be removed.
        if (!inside(nx, ny, nz) || map_isair(nx, ny, nz))
            continue;
        map_check_floating(nx, ny, nz);
    }
}

void map_collapsing_update(float dt) {
    for (auto& group : map_collapsing)
        if (group.used)
            debris_update(&group, dt);
}

int map_collapsing_mesh(const FallingGroup* group, float* vertices, uint8_t* colors) {
    int quads = 0;
    HashIterator it = hashtable_iterate(&group->blocks);
    while (const HashNode* node = hashtable_next(&it)) {
        uint32_t key;
        uint32_t color;
        std::memcpy(&key, node->key, sizeof key);
        std::memcpy(&color, node->value, sizeof color);
        int x = map_block_key_x(key);
        int y = map_block_key_y(key);
        int z = map_block_key_z(key);
        const float origin[3] = {static_cast<float>(x) - group->center[0], static_cast<float>(y) - group->center[1],
                                 static_cast<float>(z) - group->center[2]};
        for (const CubeFace& face : CUBE_FACES) {
            if (group_has(group->blocks, x + face.normal[0], y + face.normal[1], z + face.normal[2]))
                continue;
            float* v = vertices + static_cast<size_t>(quads) * 12;
            for (int c = 0; c < 4; c++)
                for (int a = 0; a < 3; a++)
                    v[c * 3 + a] = origin[a] + static_cast<float>(face.corners[c][a]);
            uint8_t* rgba = colors + static_cast<size_t>(quads) * 16;
            for (int c = 0; c < 4; c++) {
                for (int channel = 0; channel < 3; channel++)
                    rgba[c * 4 + channel] = static_cast<uint8_t>(static_cast<float>(color >> (channel * 8) & 0xFF) * face.shade);
                rgba[c * 4 + 3] = DEBRIS_ALPHA;
            }
            quads++;
        }
    }
    return quads;
}

void map_collapsing_clear() {
    for (auto& group : map_collapsing)
        if (group.used)
            debris_free(&group);
}
