// Map access in the program frame: colours, edits with their chunk notifications,
// copies for the workers, block lines, sun occlusion and block damage.
#include "chunk.h"
#include "debris.h"
#include "map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

class MapTest : public ::testing::Test {
protected:
    void SetUp() override {
        debris_init();
        map_init();
        chunk_pending_clear();
    }
};

// The queued chunks as (chunk x, chunk z).
std::set<std::pair<int, int>> pending() {
    std::set<std::pair<int, int>> out;
    for (int i = 0; i < chunk_pending_count(); i++) {
        Chunk* c = chunk_pending_at(i);
        auto index = static_cast<int>(c - &chunks[0][0]);
        out.insert({index % CHUNKS_PER_SIDE, index / CHUNKS_PER_SIDE});
    }
    return out;
}

TEST_F(MapTest, FlatFloorAndFrames) {
    EXPECT_EQ(0x284067U, map_get(0, 0, 0));
    EXPECT_EQ(0x284067U, map_get(511, 0, 511));
    EXPECT_EQ(0U, map_get(5, 1, 5));
    struct Case {
        int x, y, z, air;
    } cases[] = {{-1, 10, 5, 0}, {5, 64, 5, 1}, {5, -1, 5, 0}, {512, 3, 5, 0}, {5, 3, 512, 0}, {5, 0, 5, 0}, {5, 1, 5, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(c.air, map_isair(c.x, c.y, c.z)) << c.x << "," << c.y << "," << c.z;
    EXPECT_EQ(0U, map_get(-1, 0, 0));
    // Extreme positions (from the wire) answer like any other outside the map.
    EXPECT_EQ(0, map_isair(5, INT32_MIN, 5));
    EXPECT_EQ(1, map_isair(5, INT32_MAX, 5));
    EXPECT_EQ(0U, map_get(INT32_MAX, INT32_MIN, INT32_MIN));
    EXPECT_FLOAT_EQ(37.0F / 127.0F, map_sunblock(INT32_MIN, INT32_MIN, INT32_MIN));
    // Program (x, y, z) is store (x, z, 63 - y); program colours are red-low.
    map_set(7, 20, 9, 0x00112233);
    EXPECT_EQ(1, vxl_issolid(&map, 7, 9, 43));
    EXPECT_EQ(0x00332211U, vxl_get(&map, 7, 9, 43));
    EXPECT_EQ(0x00112233U, map_get(7, 20, 9));
    EXPECT_EQ(0x00112233U, map_color_from_store(0xFF332211U)) << "the shade byte is dropped";
}

TEST_F(MapTest, RevealedBlockReadsTheDefaultColour) {
    // A 3 x 3 x 3 cube: its centre is hidden and has no colour of its own.
    for (int x = 10; x < 13; x++)
        for (int y = 1; y < 4; y++)
            for (int z = 10; z < 13; z++)
                map_set(x, y, z, 0x000000FF);
    EXPECT_EQ(0x284067U, map_get(11, 2, 11));
    map_set(11, 3, 11, MAP_AIR);
    EXPECT_EQ(0x284067U, map_get(11, 2, 11));
    EXPECT_EQ(0x000000FFU, map_get(10, 2, 11));
}

TEST_F(MapTest, EditsQueueTheChunksTheyTouch) {
    using Set = std::set<std::pair<int, int>>;
    struct Case {
        int x, z;
        Set chunks;
    } cases[] = {
        {3, 3, {{0, 0}}},
        {16, 16, {{1, 1}, {0, 1}, {1, 0}, {0, 0}}},
        {0, 0, {{0, 0}, {31, 0}, {0, 31}}},
        {15, 5, {{0, 0}, {1, 0}}},
        {31, 0, {{1, 0}, {2, 0}, {1, 31}}},
        {511, 511, {{31, 31}, {0, 31}, {31, 0}}},
        {47, 32, {{2, 2}, {3, 2}, {2, 1}, {3, 1}}},
        {200, 511, {{12, 31}, {12, 0}}},
    };
    for (const Case& c : cases) {
        chunk_pending_clear();
        map_set(c.x, 10, c.z, 0x00FFFFFF);
        EXPECT_EQ(c.chunks, pending()) << "edit at " << c.x << "," << c.z;
    }
    // Removing a block notifies the same way; a chunk is queued once.
    map_set(3, 10, 3, 0x00FFFFFF);
    chunk_pending_clear();
    map_set(3, 10, 3, MAP_AIR);
    map_set(4, 10, 4, MAP_AIR);
    EXPECT_EQ((Set {{0, 0}}), pending());
    EXPECT_EQ(1, map_isair(3, 10, 3));
    // Edits outside the map change nothing and queue nothing.
    chunk_pending_clear();
    const int outside[][3] = {{-1, 5, 5}, {5, 64, 5}, {5, -1, 5}, {512, 5, 5}, {5, 5, 512}};
    for (const auto& o : outside)
        map_set(o[0], o[1], o[2], 0x00FFFFFF);
    EXPECT_EQ(0, chunk_pending_count());
}

TEST_F(MapTest, RebuildAllQueuesEveryChunkOnce) {
    map_set(100, 5, 100, 0x00FFFFFF);
    chunk_rebuild_all();
    EXPECT_EQ(CHUNK_COUNT, chunk_pending_count());
    chunk_rebuild_all();
    EXPECT_EQ(CHUNK_COUNT, chunk_pending_count());
    Chunk* taken = chunk_pending_at(0);
    chunk_pending_remove(0);
    EXPECT_EQ(CHUNK_COUNT - 1, chunk_pending_count());
    EXPECT_EQ(0, taken->pending);
    // Taken off the list, the chunk can be queued again.
    map_set(taken->x * CHUNK_SIZE + 5, 5, taken->z * CHUNK_SIZE + 5, 0x00FFFFFF);
    EXPECT_EQ(CHUNK_COUNT, chunk_pending_count());
}

TEST_F(MapTest, CopiesAreIndependentSnapshots) {
    map_set(20, 5, 40, 0x00ABCDEF);
    int count = 0;
    BlockEntry* blocks = map_copy_blocks(1, 2, &count);
    const ColumnChunk& chunk = map.chunks[1 + 2 * 32];
    ASSERT_EQ(chunk.index, count);
    EXPECT_EQ(257, count);
    EXPECT_EQ(0, std::memcmp(blocks, chunk.blocks, sizeof(BlockEntry) * count));
    uint32_t* solids = map_copy_solids();
    EXPECT_EQ(0, std::memcmp(solids, map.geometry, vxl_geometry_words(&map) * 4));
    EXPECT_EQ(512U * 512 * 64 / 32, vxl_geometry_words(&map));
    map_set(20, 5, 40, MAP_AIR);
    EXPECT_EQ(257, count);
    EXPECT_NE(0, std::memcmp(solids, map.geometry, vxl_geometry_words(&map) * 4));
    std::free(blocks);
    std::free(solids);
    int none = -1;
    EXPECT_EQ(nullptr, map_copy_blocks(32, 0, &none));
    EXPECT_EQ(0, none);
}

TEST_F(MapTest, CubeLines) {
    BlockPoint cubes[MAP_CUBE_LINE_MAX];
    ASSERT_EQ(4, map_cube_line(0, 0, 0, 3, 0, 0, cubes));
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(cubes[i].x == i && cubes[i].y == 0 && cubes[i].z == 0) << i;
    EXPECT_EQ(64, map_cube_line(10, 10, 10, 110, 10, 10, cubes));
    EXPECT_EQ(64, map_cube_line(10, 10, 10, 110, 10, 10, nullptr));
    EXPECT_EQ(1, map_cube_line(5, 5, 5, 5, 5, 5, cubes));
    // The walk stops at the map's edges (x and y 0..511, depth 0..63).
    EXPECT_EQ(2, map_cube_line(510, 5, 5, 600, 5, 5, cubes));
    EXPECT_EQ(2, map_cube_line(5, 5, 62, 5, 5, 70, cubes));
    EXPECT_EQ(3, map_cube_line(5, 2, 5, 5, -10, 5, cubes));
    // Ends from the wire can be anything: the walk stays defined and in bounds.
    EXPECT_EQ(1, map_cube_line(INT32_MIN, 5, 5, INT32_MAX, 5, 5, cubes));
    int far = map_cube_line(5, 5, 5, INT32_MAX, INT32_MIN, 63, cubes);
    ASSERT_GT(far, 1);
    for (int i = 1; i < far; i++)
        ASSERT_TRUE(cubes[i].x >= 0 && cubes[i].x < 512 && cubes[i].y >= 0 && cubes[i].y < 512 && cubes[i].z < 64);

    // Diagonal lines: each step moves one axis by one, and the end is reached.
    struct Case {
        int x1, y1, z1, x2, y2, z2;
    } lines[] = {{0, 0, 0, 5, 3, 2}, {40, 40, 30, 30, 47, 20}, {100, 100, 10, 100, 90, 30}, {7, 7, 7, 2, 2, 2}};
    for (const Case& l : lines) {
        int n = map_cube_line(l.x1, l.y1, l.z1, l.x2, l.y2, l.z2, cubes);
        int length = std::abs(l.x2 - l.x1) + std::abs(l.y2 - l.y1) + std::abs(l.z2 - l.z1) + 1;
        ASSERT_EQ(length, n);
        EXPECT_TRUE(cubes[0].x == l.x1 && cubes[0].y == l.y1 && cubes[0].z == l.z1);
        EXPECT_TRUE(cubes[n - 1].x == l.x2 && cubes[n - 1].y == l.y2 && cubes[n - 1].z == l.z2);
        for (int i = 1; i < n; i++)
            EXPECT_EQ(1, std::abs(cubes[i].x - cubes[i - 1].x) + std::abs(cubes[i].y - cubes[i - 1].y) +
                             std::abs(cubes[i].z - cubes[i - 1].z));
    }
}

TEST_F(MapTest, SunOcclusion) {
    EXPECT_FLOAT_EQ(1.0F, map_sunblock(50, 1, 50));
    EXPECT_FLOAT_EQ(1.0F, map_sunblock(50, 64, 50));
    // One block up the diagonal towards -z costs 18; a full diagonal leaves 37.
    map_set(50, 2, 49, 0x00FFFFFF);
    EXPECT_FLOAT_EQ(109.0F / 127.0F, map_sunblock(50, 1, 50));
    for (int k = 2; k <= 9; k++)
        map_set(50, 1 + k, 50 - k, 0x00FFFFFF);
    EXPECT_FLOAT_EQ(37.0F / 127.0F, map_sunblock(50, 1, 50));
    // Near the map edge the diagonal leaves the map, which counts as solid.
    EXPECT_FLOAT_EQ((127.0F - 16 - 14) / 127.0F, map_sunblock(60, 60, 1));
}

TEST_F(MapTest, DamageAccumulatesAndRecyclesEntries) {
    EXPECT_EQ(0, map_damage_get(5, 1, 5));
    EXPECT_EQ(60, map_damage(5, 1, 5, 60));
    EXPECT_EQ(60, map_damage_get(5, 1, 5));
    EXPECT_EQ(100, map_damage(5, 1, 5, 60)) << "capped at 100";
    for (int i = 1; i < MAP_DAMAGE_COUNT; i++)
        map_damage(10 + i, 1, 5, 10);
    // All eight live: a ninth block takes entry 0.
    EXPECT_EQ(30, map_damage(30, 1, 5, 30));
    EXPECT_EQ(30, map_damage_list[0].damage);
    EXPECT_EQ(30, map_damage_list[0].x);
    EXPECT_EQ(0, map_damage_get(5, 1, 5));
    // An expired entry is reused first.
    map_damage_list[3].timer -= MAP_DAMAGE_LIFETIME + 1;
    int expired_x = map_damage_list[3].x;
    EXPECT_EQ(0, map_damage_get(expired_x, 1, 5));
    map_damage(40, 1, 5, 20);
    EXPECT_EQ(40, map_damage_list[3].x);
    // A removed block loses its mark when the marks are next drawn.
    map_set(11, 1, 5, 0x00FFFFFF);
    map_damage(11, 1, 5, 10);
    map_set(11, 1, 5, MAP_AIR);
    debris_damage_render();
    EXPECT_EQ(0, map_damage_get(11, 1, 5));
}

TEST_F(MapTest, LoadingAMap) {
    // A map written by the store itself: the flat floor with a tower and a dug pit.
    for (int y = 1; y < 20; y++)
        map_set(300, y, 200, 0x00405060);
    map_set(10, 0, 10, MAP_AIR);
    std::vector<uint8_t> bytes;
    vxl_write(&map, &bytes);
    map_init();
    ASSERT_EQ(1, map_vxl_load(bytes.data(), bytes.size()));
    EXPECT_EQ(0x00405060U, map_get(300, 19, 200));
    EXPECT_EQ(1, map_isair(300, 20, 200));
    EXPECT_EQ(1, map_isair(10, 0, 10));
    EXPECT_EQ(0x284067U, map_get(11, 0, 10));
    // A cut stream keeps what was read and reports the failure.
    ASSERT_EQ(0, map_vxl_load(bytes.data(), bytes.size() / 2));
    EXPECT_EQ(1, map_isair(5, 1, 5)) << "a column read before the cut";
    EXPECT_EQ(0, map_isair(5, 40, 511)) << "a column after the cut stays solid";
    ASSERT_EQ(0, map_vxl_load(nullptr, 0));
    EXPECT_EQ(0, map_isair(5, 40, 5)) << "no data is an empty stream, not the flat map";
    // Only a stream read whole with nothing after it counts as exact.
    int exact = -1;
    ASSERT_EQ(1, map_vxl_load(bytes.data(), bytes.size(), &exact));
    EXPECT_EQ(1, exact);
    bytes.insert(bytes.end(), 100, 0xEE);
    ASSERT_EQ(1, map_vxl_load(bytes.data(), bytes.size(), &exact)) << "still shown";
    EXPECT_EQ(0, exact);
    EXPECT_EQ(0x00405060U, map_get(300, 19, 200));
    ASSERT_EQ(0, map_vxl_load(bytes.data(), 1000, &exact));
    EXPECT_EQ(0, exact);
}

TEST_F(MapTest, ANewMapDropsTheDamageMarksAndDebrisOfTheOld) {
    for (int y = 1; y <= 4; y++)
        map_set(10, y, 10, 0x00336699);
    map_set(11, 4, 10, 0x00336699);
    map_set(10, 4, 10, MAP_AIR);
    map_update_physics(10, 4, 10);
    map_damage(10, 2, 10, 40);
    ASSERT_EQ(1, map_collapsing[0].used);
    ASSERT_EQ(40, map_damage_get(10, 2, 10));
    std::vector<uint8_t> bytes;
    vxl_write(&map, &bytes);
    map_vxl_load(bytes.data(), bytes.size());
    for (const FallingGroup& g : map_collapsing)
        EXPECT_EQ(0, g.used);
    EXPECT_EQ(0, map_damage_get(10, 2, 10)) << "the block is still there, its mark is not";
}

} // namespace
