// A local map opened from a file: the match played before leaves nothing behind,
// and an unreadable file changes nothing.
#include "local_map.h"

#include "file.h"
#include "map.h"
#include "map_edits.h"
#include "match.h"
#include "network.h"
#include "network_handlers.h"
#include "player.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Lives at namespace scope so the captureless lambda in SetUp can reach it; SetUp zeroes it, so
// each test counts its own map loads.
int remeshed = 0;

class LocalMap : public ::testing::Test {
protected:
    void SetUp() override {
        remeshed = 0;
        NetworkEffects effects {};
        effects.map_loaded = [] { remeshed++; };
        network_set_effects(effects);
        map_init();
        // The process id keeps test processes running at the same time off each other's file.
        path = std::filesystem::temp_directory_path() / ("brickfront-local-" + std::to_string(getpid()) + ".vxl");
    }
    void TearDown() override {
        // Empty effects unhook the counting lambda, so code run after this test no longer reaches
        // it.
        network_set_effects({});
        std::filesystem::remove(path);
    }
    // A map of the flat floor with one column of colour at (10, 20).
    void write_map() {
        map_set(10, 5, 20, 0x00336699);
        std::vector<uint8_t> bytes;
        vxl_write(&map, &bytes);
        ASSERT_TRUE(file_write_atomic(path.c_str(), bytes.data(), bytes.size()));
        // Back to the flat floor: the column at (10, 20) can then come only from the file.
        map_init();
    }
    // What a match leaves: scores, supplies, a named player with kills, an edit waiting.
    static void play_a_match() {
        gamestate.ctf.team_1_score = 7;
        gamestate.grenades = 0;
        gamestate.local_player_id = 9;
        Player& p = players[5];
        std::snprintf(p.name, sizeof p.name, "old");
        p.connected = 1;
        p.alive = 1;
        p.kills = 3;
        // Two edits stay queued, so a later pending count of 0 shows the queue was emptied.
        map_edit_set(1, 30, 1, 0x00FFFFFF);
        map_edit_set(2, 30, 1, 0x00FFFFFF);
    }
    std::string path;
};

TEST_F(LocalMap, AfterAMatchItStartsFromCleanState) {
    write_map();
    play_a_match();
    std::string why;
    ASSERT_EQ(local_map_open(path.c_str(), &why), 1) << why;
    EXPECT_EQ(map_get(10, 5, 20), 0x00336699U);
    EXPECT_EQ(remeshed, 1);
    // The expected grenades come from the initial state itself, so a changed starting supply needs
    // no new number here.
    const GameState initial = gamestate_initial();
    EXPECT_EQ(gamestate.ctf.team_1_score, 0);
    EXPECT_EQ(gamestate.grenades, initial.grenades);
    EXPECT_EQ(gamestate.local_player_id, 0);
    const Player& p = players[5];
    EXPECT_STREQ(p.name, "");
    EXPECT_EQ(p.connected, 0);
    EXPECT_EQ(p.kills, 0);
    EXPECT_EQ(map_edits_pending(), 0);
}

TEST_F(LocalMap, AnUnreadableFileChangesNothing) {
    play_a_match();
    // A block the flat floor lacks: it would be gone if the failed open had reset or replaced the
    // map.
    map_set(3, 4, 5, 0x00112233);
    std::string why;
    EXPECT_EQ(local_map_open((path + ".missing").c_str(), &why), 0);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(gamestate.ctf.team_1_score, 7);
    EXPECT_EQ(players[5].connected, 1);
    EXPECT_EQ(map_get(3, 4, 5), 0x00112233U);
    EXPECT_EQ(remeshed, 0);
    // TearDown leaves the edit queue alone, so the two edits from play_a_match are dropped here,
    // before another test can see them.
    map_edits_clear();
}

} // namespace
