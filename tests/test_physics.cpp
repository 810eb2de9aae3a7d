// Floating blocks: the hash table and heap behind the search, which groups lose
// their hold and fall, the 32 debris slots, and the debris motion.
#include "chunk.h"
#include "containers.h"
#include "debris.h"
#include "map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

// Edits reach the chunks through the map's hooks, as in the game.
const bool map_hooked = (debris_init(), true);

TEST(HashTable, PutReplaceRemoveAndResize) {
    HashTable table;
    hashtable_create(&table, 4, 4, 2);
    EXPECT_EQ(8, table.size) << "at least 8 buckets";
    std::map<uint32_t, uint32_t> reference;
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; i++) {
        uint32_t key = rng() % 1500;
        uint32_t value = rng();
        bool existed = reference.count(key) > 0;
        ASSERT_EQ(existed ? 1 : 0, hashtable_put(&table, &key, &value));
        reference[key] = value;
        ASSERT_EQ(static_cast<int>(reference.size()), table.count);
        ASSERT_LE(table.count, table.size) << "grows before it holds more entries than buckets";
    }
    for (const auto& [key, value] : reference) {
        ASSERT_TRUE(hashtable_contains(&table, &key));
        ASSERT_EQ(value, *static_cast<uint32_t*>(hashtable_get(&table, &key)));
    }
    uint32_t missing = 99999;
    EXPECT_FALSE(hashtable_contains(&table, &missing));
    EXPECT_EQ(0, hashtable_remove(&table, &missing));
    // Iteration sees every entry exactly once.
    int seen = 0;
    HashIterator it = hashtable_iterate(&table);
    while (const HashNode* node = hashtable_next(&it)) {
        uint32_t key;
        std::memcpy(&key, node->key, 4);
        ASSERT_EQ(1U, reference.count(key));
        seen++;
    }
    EXPECT_EQ(table.count, seen);
    for (const auto& entry : reference)
        ASSERT_EQ(1, hashtable_remove(&table, &entry.first));
    EXPECT_EQ(0, table.count);
    EXPECT_EQ(8, table.size) << "an emptied table shrinks back to 8 buckets";
    hashtable_free(&table);
}

TEST(HashTable, IterationRunsBucketsInOrderChainsFromTheHead) {
    // With a hash of the key itself, bucket = key mod 8.
    HashTable table;
    hashtable_create(&table, 4, 4, 8, [](const void* key) {
        uint32_t k;
        std::memcpy(&k, key, 4);
        return k;
    });
    for (uint32_t key : {3U, 11U, 1U, 19U, 6U}) {
        uint32_t value = key * 10;
        hashtable_put(&table, &key, &value);
    }
    std::vector<uint32_t> order;
    HashIterator it = hashtable_iterate(&table);
    while (const HashNode* node = hashtable_next(&it))
        order.push_back(*static_cast<const uint32_t*>(node->key));
    EXPECT_EQ((std::vector<uint32_t> {1, 19, 11, 3, 6}), order);
    hashtable_free(&table);
}

TEST(HashInt, KnownValues) {
    struct Case {
        uint32_t key, hash;
    } cases[] = {{0, 0}, {1, 0x31251BA7}, {0x12345678, 0x055CCACE}};
    for (const Case& c : cases)
        EXPECT_EQ(c.hash, hash_int(&c.key)) << c.key;
}

TEST(BlockHeap, PopsTheLowestBlockFirst) {
    BlockHeap heap;
    heap_create(&heap);
    EXPECT_EQ(256, heap.capacity);
    std::mt19937 rng(8);
    std::vector<uint32_t> keys;
    for (int i = 0; i < 1000; i++) {
        uint32_t key = map_block_key(static_cast<int>(rng() % 512), static_cast<int>(rng() % 64),
                                     static_cast<int>(rng() % 512));
        keys.push_back(key);
        heap_push(&heap, key);
    }
    EXPECT_EQ(1024, heap.capacity) << "doubled when full";
    std::vector<uint32_t> popped;
    while (!heap_empty(&heap))
        popped.push_back(heap_pop(&heap));
    ASSERT_EQ(keys.size(), popped.size());
    for (size_t i = 1; i < popped.size(); i++)
        ASSERT_LE(popped[i - 1] & 0xFF, popped[i] & 0xFF) << i;
    std::sort(keys.begin(), keys.end());
    std::sort(popped.begin(), popped.end());
    EXPECT_EQ(keys, popped);
    heap_free(&heap);
}

class Physics : public ::testing::Test {
protected:
    void SetUp() override {
        map_collapsing_clear();
        map_init();
        chunk_pending_clear();
    }
    void TearDown() override { map_collapsing_clear(); }
    static void block(int x, int y, int z) { map_set(x, y, z, 0x00336699); }
    // Removes a block as the network's block event does.
    static void destroy(int x, int y, int z) {
        map_set(x, y, z, MAP_AIR);
        map_update_physics(x, y, z);
    }
    static int groups() {
        int used = 0;
        for (const auto& g : map_collapsing)
            used += g.used;
        return used;
    }
};

TEST_F(Physics, OverhangFallsAsOneGroup) {
    for (int y = 1; y <= 4; y++)
        block(10, y, 10);
    for (int x = 11; x <= 13; x++)
        block(x, 4, 10);
    destroy(10, 4, 10);
    ASSERT_EQ(1, groups());
    const FallingGroup& g = map_collapsing[0];
    EXPECT_EQ(3, g.count);
    EXPECT_EQ(3, g.blocks.count);
    EXPECT_FLOAT_EQ(12.5F, g.center[0]);
    EXPECT_FLOAT_EQ(4.5F, g.center[1]);
    EXPECT_FLOAT_EQ(10.5F, g.center[2]);
    EXPECT_FLOAT_EQ(12.5F, g.position[0]);
    EXPECT_EQ(nullptr, g.mesh);
    EXPECT_GE(g.spin, 0);
    EXPECT_LE(g.spin, 3);
    uint32_t key = map_block_key(12, 4, 10);
    ASSERT_TRUE(hashtable_contains(&g.blocks, &key));
    EXPECT_EQ(0x00336699U, *static_cast<uint32_t*>(hashtable_get(&g.blocks, &key)));
    for (int x = 11; x <= 13; x++)
        EXPECT_EQ(1, map_isair(x, 4, 10));
    EXPECT_EQ(0, map_isair(10, 3, 10)) << "the pillar stands";
}

TEST_F(Physics, GroundedStructuresStand) {
    // A tower on the floor with a block beside it: destroying that block drops nothing,
    // and neither does cutting the tower while its top has another way down.
    for (int y = 1; y <= 8; y++)
        block(20, y, 20);
    block(21, 5, 20);
    destroy(21, 5, 20);
    EXPECT_EQ(0, groups());
    // A second path to the floor over the top: (21, 7) and the column at x = 22.
    block(21, 7, 20);
    for (int y = 1; y <= 7; y++)
        block(22, y, 20);
    destroy(20, 6, 20);
    EXPECT_EQ(0, groups());
    EXPECT_EQ(0, map_isair(20, 8, 20));
}

TEST_F(Physics, WhatCountsAsGround) {
    struct Case {
        const char* what;
        int support; // height of a block below the test block, or -1 for none
        int y;
        int dig_floor; // remove the floor block at y = 0 below
        int floats;
    } cases[] = {
        {"y 2 on a block at y 1", 1, 2, 0, 0},
        {"y 2 on a block at y 1 over a dug floor", 1, 2, 1, 0},
        {"y 2 over air", -1, 2, 0, 1},
        {"y 1 is ground itself", -1, 1, 1, 0},
        {"y 3 on a block at y 2 over air", 2, 3, 0, 1},
    };
    for (const Case& c : cases) {
        map_init();
        if (c.dig_floor)
            map_set(30, 0, 30, MAP_AIR);
        if (c.support >= 0)
            block(30, c.support, 30);
        block(30, c.y, 30);
        HashTable group;
        EXPECT_EQ(c.floats, map_find_floating(30, c.y, 30, &group)) << c.what;
        if (c.floats) {
            EXPECT_EQ(c.support >= 0 ? 2 : 1, group.count) << c.what;
            hashtable_free(&group);
        }
    }
}

TEST_F(Physics, TheMapEdgeHoldsNothingUp) {
    // A bar along the edge at x = 0, hanging from a pillar: cut from the pillar it falls.
    for (int y = 1; y <= 5; y++)
        block(3, y, 0);
    for (int x = 0; x <= 2; x++)
        block(x, 5, 0);
    destroy(3, 5, 0);
    ASSERT_EQ(1, groups());
    EXPECT_EQ(3, map_collapsing[0].count);
    // Removing a block at the edge checks only neighbours inside the map.
    block(0, 1, 5);
    block(0, 2, 5);
    destroy(0, 1, 5);
    EXPECT_EQ(2, groups());
}

TEST_F(Physics, GroupsBeyondThirtyTwoVanish) {
    // 33 blocks, each on a support of its own two blocks above the floor.
    for (int i = 0; i < 33; i++) {
        block(100 + 2 * i, 1, 40);
        block(100 + 2 * i, 2, 40);
        block(100 + 2 * i, 3, 40);
    }
    for (int i = 0; i < 33; i++)
        destroy(100 + 2 * i, 2, 40);
    EXPECT_EQ(32, groups());
    EXPECT_EQ(1, map_isair(100 + 2 * 32, 3, 40)) << "the 33rd group still leaves the map";
    for (int i = 0; i < 33; i++)
        EXPECT_EQ(0, map_isair(100 + 2 * i, 1, 40));
}

TEST_F(Physics, RemovedGroupsNotifyTheirChunks) {
    for (int y = 1; y <= 4; y++)
        block(15, y, 40);
    block(16, 4, 40);
    block(17, 4, 40);
    chunk_pending_clear();
    destroy(15, 4, 40);
    // (15, 40) and (16, 40) lie on both sides of the border between chunks 0 and 1.
    EXPECT_EQ(2, chunk_pending_count());
    EXPECT_EQ(1, chunks[2][0].pending);
    EXPECT_EQ(1, chunks[2][1].pending);
}

// A one-block group standing at (x, y, z) with the given velocity.
void place_debris(FallingGroup* g, int x, int y, int z, float vy) {
    *g = FallingGroup {};
    hashtable_create(&g->blocks, 4, 4, 8);
    uint32_t key = map_block_key(x, y, z);
    uint32_t color = 0x00FFFFFF;
    hashtable_put(&g->blocks, &key, &color);
    g->center[0] = g->position[0] = static_cast<float>(x) + 0.5F;
    g->center[1] = g->position[1] = static_cast<float>(y) + 0.5F;
    g->center[2] = g->position[2] = static_cast<float>(z) + 0.5F;
    g->velocity[1] = vy;
    g->count = 1;
    g->used = 1;
}

TEST_F(Physics, DebrisBouncesAndComesToRest) {
    // dt 0.25: 32 x dt x speed moves a block at y = 1 into the floor at y = 0.
    const float dt = 0.25F;
    struct Case {
        float speed; // downwards, after this step's gravity
        float after; // upwards after the bounce; 0 = at rest
    } cases[] = {{0.5F, 0.425F}, {0.12F, 0.102F}, {0.11F, 0.0F}};
    for (const Case& c : cases) {
        FallingGroup& g = map_collapsing[0];
        place_debris(&g, 50, 1, 50, -c.speed + dt);
        g.spin = 0;
        map_collapsing_update(dt);
        if (c.after == 0.0F) {
            EXPECT_EQ(0, g.used) << c.speed;
            EXPECT_EQ(nullptr, g.blocks.buckets);
            continue;
        }
        ASSERT_EQ(1, g.used) << c.speed;
        EXPECT_NEAR(c.after, g.velocity[1], 1e-5) << c.speed;
        EXPECT_FLOAT_EQ(1.5F, g.position[1]) << "no move in a step that touched the terrain";
        EXPECT_EQ(1, g.spin) << "each bounce turns the spin";
        map_collapsing_clear();
    }
}

TEST_F(Physics, DebrisFallsAndSpins) {
    FallingGroup& g = map_collapsing[0];
    place_debris(&g, 60, 40, 60, 0.0F);
    g.velocity[0] = 0.5F;
    g.spin = 2;
    const float dt = 1.0F / 32;
    map_collapsing_update(dt);
    EXPECT_FLOAT_EQ(-dt, g.velocity[1]);
    EXPECT_FLOAT_EQ(40.5F - dt, g.position[1]);
    EXPECT_FLOAT_EQ(61.0F, g.position[0]);
    EXPECT_FLOAT_EQ(-75.0F * dt, g.rotation[0]);
    EXPECT_FLOAT_EQ(75.0F * dt, g.rotation[1]);
    // Left alone it ends on the floor and crumbles.
    for (int i = 0; i < 2000 && g.used; i++)
        map_collapsing_update(dt);
    EXPECT_EQ(0, g.used);
}

} // namespace
