// The server's block edits in order with their floating checks spread over frames:
// however the budget cuts the work, the map and the falling groups end as if every
// check had run at once.
#include "chunk.h"
#include "map.h"
#include "map_edits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

constexpr uint32_t STONE = 0x00556677;

struct Op {
    char kind; // 's' set, 'f' fill, 'r' remove
    int x, y, z;
};

// A 6 x 6 x 2 plate held by a pillar at one corner, with its far corner dug and
// rebuilt again and again, a pillar cut so that the plate falls, a block built at
// once into the gap the fall leaves, and a three-block spade cut.
std::vector<Op> scenario() {
    std::vector<Op> ops;
    for (int y = 1; y <= 9; y++)
        ops.push_back({'s', 20, y, 20});
    for (int x = 20; x < 26; x++)
        for (int z = 20; z < 26; z++)
            for (int y = 10; y <= 11; y++)
                ops.push_back({'s', x, y, z});
    for (int i = 0; i < 5; i++) {
        ops.push_back({'r', 25, 10, 25});
        ops.push_back({'s', 25, 10, 25});
    }
    ops.push_back({'r', 20, 5, 20});  // the plate and the pillar's top fall
    ops.push_back({'f', 20, 5, 20});  // refilled at once: must not hold the plate up
    ops.push_back({'s', 22, 11, 22}); // where the plate was: stays, floating alone
    for (int y = 2; y <= 4; y++)
        ops.push_back({'r', 20, y, 20});
    return ops;
}

std::vector<uint8_t> map_bytes() {
    std::vector<uint8_t> bytes;
    vxl_write(&map, &bytes);
    return bytes;
}

// The falling groups as sets of block keys.
std::multiset<std::set<uint32_t>> groups() {
    std::multiset<std::set<uint32_t>> out;
    for (const FallingGroup& g : map_collapsing) {
        if (!g.used)
            continue;
        std::set<uint32_t> keys;
        HashIterator it = hashtable_iterate(&g.blocks);
        while (const HashNode* node = hashtable_next(&it)) {
            uint32_t key;
            std::memcpy(&key, node->key, sizeof key);
            keys.insert(key);
        }
        out.insert(keys);
    }
    return out;
}

class MapEdits : public ::testing::Test {
protected:
    void SetUp() override {
        map_collapsing_clear();
        map_edits_clear();
        map_init();
        chunk_pending_clear();
    }
    void TearDown() override {
        map_collapsing_clear();
        map_edits_clear();
    }
};

TEST_F(MapEdits, AnyBudgetEndsWithTheSameMapAndGroupsAsChecksAtOnce) {
    for (const Op& op : scenario()) {
        if (op.kind == 'r') {
            map_set(op.x, op.y, op.z, MAP_AIR);
            map_update_physics(op.x, op.y, op.z);
        } else if (op.kind == 's' || map_isair(op.x, op.y, op.z)) {
            map_set(op.x, op.y, op.z, STONE);
        }
    }
    const std::vector<uint8_t> expected_map = map_bytes();
    const auto expected_groups = groups();
    ASSERT_GE(expected_groups.size(), 1U) << "the plate falls";

    // A budget of 0 runs one check per call: the most the work can be cut.
    for (float budget : {0.0F, 1e9F}) {
        SetUp();
        int calls = 0;
        for (const Op& op : scenario()) {
            if (op.kind == 's')
                map_edit_set(op.x, op.y, op.z, STONE);
            else if (op.kind == 'f')
                map_edit_fill(op.x, op.y, op.z, STONE);
            else
                map_edit_remove(op.x, op.y, op.z, nullptr);
            if (op.x == 25 && map_edits_pending()) {
                map_edits_run(budget); // a frame between the packets
                calls++;
            }
        }
        while (map_edits_pending()) {
            int checks = map_edits_run(budget);
            EXPECT_LE(checks, budget == 0 ? 1 : 1000);
            calls++;
        }
        EXPECT_EQ(map_bytes(), expected_map) << "budget " << budget;
        EXPECT_EQ(groups(), expected_groups) << "budget " << budget;
        if (budget == 0) {
            EXPECT_GT(calls, 20) << "spread over frames";
        }
    }
}

TEST_F(MapEdits, AFloodOfEditsIsWorkedDownToTheCapAndNoneIsLost) {
    map_edit_remove(10, 1, 10, nullptr); // its checks hold every later edit back
    const int flood = MAP_EDITS_QUEUE_MAX + 5000;
    for (int i = 0; i < flood; i++)
        map_edit_set(i % 512, 40, i / 512 % 512, 0x00010000 + static_cast<uint32_t>(i));
    EXPECT_GT(map_edits_pending(), MAP_EDITS_QUEUE_MAX);
    map_edits_run(0);
    EXPECT_LE(map_edits_pending(), MAP_EDITS_QUEUE_MAX);
    EXPECT_GT(map_edits_pending(), MAP_EDITS_QUEUE_MAX - 10) << "only the excess is worked off";
    while (map_edits_pending())
        map_edits_run(1.0F);
    for (int i : {0, MAP_EDITS_QUEUE_MAX, flood - 1})
        EXPECT_EQ(map_get(i % 512, 40, i / 512 % 512), 0x00010000 + static_cast<uint32_t>(i)) << i;
}

std::vector<uint32_t> removed_colors;

TEST_F(MapEdits, RemovalsReportTheColourTheyTook) {
    map_set(5, 3, 5, 0x00112233);
    removed_colors.clear();
    auto record = [](int, int, int, uint32_t color) { removed_colors.push_back(color); };
    map_edit_remove(5, 3, 5, record); // at once: the queue was empty
    map_edit_set(5, 3, 5, 0x00445566); // waits behind the checks
    map_edit_remove(5, 3, 5, record);
    EXPECT_EQ(removed_colors, (std::vector<uint32_t> {0x00112233}));
    while (map_edits_pending())
        map_edits_run(1.0F);
    EXPECT_EQ(removed_colors, (std::vector<uint32_t> {0x00112233, 0x00445566}));
    EXPECT_TRUE(map_isair(5, 3, 5));
}

} // namespace
