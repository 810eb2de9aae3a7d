// Weapons on small fixture maps: the grid walk's two modes, ray tests against
// blocks and players, reload and recoil figures, block placement limits and
// lines, the packets a shot sends, other players' shots re-enacted from their fire
// bits, and weapon or tool numbers from the server outside the tables.
#include "camera.h"
#include "config.h"
#include "hud_ingame.h"
#include "map.h"
#include "model.h"
#include "network.h"
#include "network_handlers.h"
#include "player.h"
#include "player_model.h"
#include "support/log_capture.h"
#include "weapon.h"
#include "window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <vector>

namespace {

float fake_now = 100;
float fake_clock() { return fake_now; }
std::vector<std::vector<uint8_t>> sent;
std::vector<std::string> sounds;
int tracers = 0;

void record_packet(std::span<const uint8_t> packet) { sent.emplace_back(packet.begin(), packet.end()); }
void record_sound(const char* file) { sounds.emplace_back(file); }
void record_tracer(int, float, float, float, float, float, float) { tracers++; }

int sent_count(uint8_t id) {
    int n = 0;
    for (const auto& p : sent)
        n += p[0] == id;
    return n;
}

class Weapon : public ::testing::Test {
protected:
    void SetUp() override {
        static bool loaded = false;
        if (!loaded) {
            char here[4096];
            ASSERT_NE(getcwd(here, sizeof here), nullptr);
            ASSERT_EQ(chdir(BRICKFRONT_RUN_DIR), 0);
            kv6_init();
            ASSERT_EQ(chdir(here), 0);
            loaded = true;
        }
        map_init(); // the floor at y 0
        for (int x = 240; x < 280; x++)
            for (int z = 240; z < 280; z++)
                map_set(x, 1, z, 0x808080); // a platform: its top is y 2
        players_reset();
        gamestate = gamestate_initial();
        gamestate.local_player_id = 0;
        weapon_init();
        weapon_set_clock(fake_clock);
        WeaponEffects effects {};
        effects.sound = record_sound;
        effects.tracer = record_tracer;
        weapon_set_effects(effects);
        weapon_set_body_test(player_hit_parts);
        fake_now = 100;
        sent.clear();
        sounds.clear();
        tracers = 0;
        network_connection_reset();
        network_connected = 1;
        network_set_sink(record_packet);
        network_updates_reset(); // the fire bits an earlier test sent
        camera.mode = CAMERA_MODE_FIRST_PERSON;
    }
    void TearDown() override {
        network_set_sink(nullptr);
        network_connected = 0;
        weapon_set_clock(nullptr);
        weapon_set_effects({});
    }

    // A living player on the platform looking along +x, its eye at standing height.
    static Player& stand(int id, float x, float z, int team = 0) {
        Player& p = players[id];
        player_reset(&p);
        p.connected = 1;
        p.alive = 1;
        p.team = static_cast<int8_t>(team);
        // Timers a reset keeps, from earlier cases.
        p.item_disabled = p.item_showup = p.spade_use_timer = p.gun_shoot_timer = 0;
        p.spade_used = p.spade_use_type = 0;
        float pos[3] = {x, 2.0F + 1.25F, z};
        for (int i = 0; i < 3; i++) {
            p.pos[i] = p.physics_eye[i] = pos[i];
            p.orientation[i] = p.orientation_smooth[i] = i == 0 ? 1.0F : 0.0F;
        }
        return p;
    }
    static void camera_at(const Player& p) {
        camera.x = p.physics_eye[0];
        camera.y = p.physics_eye[1] + 1.1F;
        camera.z = p.physics_eye[2];
        camera.rot_x = 3.14159265F / 2; // along +x
        camera.rot_y = 3.14159265F / 2;
    }
};

TEST_F(Weapon, GridWalkModes) {
    map_set(250, 5, 250, 0x00FF00);
    const float origin[3] = {245.5F, 5.5F, 250.5F};
    const float along_x[3] = {1, 0, 0};
    int cell[3], previous[3];
    ASSERT_TRUE(camera_hit_mask(1, origin, along_x, cell, previous));
    EXPECT_EQ(cell[0], 250);
    EXPECT_EQ(previous[0], 249);
    EXPECT_EQ(previous[1], 5);
    ASSERT_TRUE(camera_hit_mask(0, origin, along_x, cell, nullptr));
    EXPECT_EQ(cell[0], 249);
    EXPECT_EQ(cell[1], 5);
    // Diagonally down onto the platform: the free cell is above the block hit.
    const float down[3] = {0.3F, -1, 0};
    ASSERT_TRUE(camera_hit_mask(1, origin, down, cell, previous));
    EXPECT_EQ(cell[1], 1);
    EXPECT_EQ(previous[1], 2);
    // Out of the map's side, or past 128 blocks, there is nothing.
    const float edge[3] = {2.5F, 30.5F, 2.5F};
    const float out[3] = {-1, 0, 0};
    EXPECT_FALSE(camera_hit_mask(1, edge, out, cell, previous));
    const float sky[3] = {0, 1, 0};
    EXPECT_FALSE(camera_hit_mask(1, origin, sky, cell, previous));
    const float far_origin[3] = {100.5F, 30.5F, 100.5F};
    const float level[3] = {0, 0, 1};
    EXPECT_FALSE(camera_hit_mask(0, far_origin, level, cell, nullptr));
    const float zero[3] = {0, 0, 0};
    EXPECT_FALSE(camera_hit_mask(1, origin, zero, cell, previous));
}

TEST_F(Weapon, RayTestTakesTheNearestOfBlockAndPlayer) {
    Player& shooter = stand(0, 245.5F, 250.5F);
    Player& target = stand(1, 250.5F, 250.5F, 1);
    map_set(255, 4, 250, 0x00FF00);
    float eye[3];
    weapon_eye(&shooter, eye);
    const float along_x[3] = {1, 0, 0};
    Hit hit;
    camera_hit(&hit, 0, eye, along_x, 128);
    EXPECT_EQ(hit.type, HIT_PLAYER);
    EXPECT_EQ(hit.player, 1);
    EXPECT_EQ(hit.part, HIT_PART_HEAD);
    EXPECT_NEAR(hit.distance, 4.65F, 0.2F);
    // Out of range the player is not tested; dead, it is not there.
    camera_hit(&hit, 0, eye, along_x, 4);
    EXPECT_NE(hit.type, HIT_PLAYER);
    target.alive = 0;
    camera_hit(&hit, 0, eye, along_x, 128);
    EXPECT_EQ(hit.type, HIT_BLOCK);
    EXPECT_EQ(hit.block[0], 255);
    EXPECT_EQ(hit.previous[0], 254);
    EXPECT_NEAR(hit.distance, 9.5F - 0.0F, 0.01F);
    // The shooter never hits itself.
    target.alive = 1;
    camera_hit(&hit, 1, eye, along_x, 128);
    EXPECT_EQ(hit.type, HIT_BLOCK);
}

// The shooter hears of a hit once a shot, however many pellets hit, and a
// headshot when any pellet was one.
TEST_F(Weapon, AHitOnAPlayerIsReportedToTheShooterOnceAShot) {
    static std::vector<uint8_t> hits;
    WeaponEffects effects {};
    effects.local_hit = [](uint8_t part) { hits.push_back(part); };
    weapon_set_effects(effects);
    struct Case {
        uint8_t weapon;
        bool target_alive;
        std::vector<uint8_t> expected;
    } cases[] = {
        {WEAPON_RIFLE, true, {HIT_PART_HEAD}},
        {WEAPON_SHOTGUN, true, {HIT_PART_HEAD}},
        {WEAPON_RIFLE, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "weapon " << int(c.weapon) << " alive " << c.target_alive);
        Player& shooter = stand(0, 245.5F, 250.5F);
        stand(1, 250.5F, 250.5F, 1).alive = c.target_alive;
        camera_at(shooter);
        shooter.weapon = c.weapon;
        hits.clear();
        weapon_shoot();
        EXPECT_EQ(hits, c.expected);
    }
}

TEST_F(Weapon, ReloadFigures) {
    Player& p = stand(0, 250.5F, 250.5F);
    p.held_tool = TOOL_GUN;
    struct Case {
        const char* name;
        uint8_t weapon, ammo, reserve;
        float step;
        int steps;
        uint8_t ammo_after, reserve_after;
        int reload_packets;
    } cases[] = {
        {"shotgun, 2 reserve shells", WEAPON_SHOTGUN, 0, 2, 0.5F, 6, 2, 0, 1},
        {"shotgun from 3 to full", WEAPON_SHOTGUN, 3, 20, 0.5F, 6, 6, 17, 1},
        {"SMG 25 + 3", WEAPON_SMG, 25, 3, 2.5F, 2, 28, 0, 1},
        {"SMG full", WEAPON_SMG, 30, 90, 2.5F, 2, 30, 90, 0},
        {"rifle, empty reserve", WEAPON_RIFLE, 4, 0, 2.5F, 2, 4, 0, 0},
        {"rifle 4 + 50", WEAPON_RIFLE, 4, 50, 2.5F, 2, 10, 44, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        weapon_init();
        sent.clear();
        p.weapon = c.weapon;
        gamestate.ammo = c.ammo;
        gamestate.ammo_reserved = c.reserve;
        weapon_reload();
        EXPECT_EQ(sent_count(PACKET_WEAPON_RELOAD), c.reload_packets);
        for (int i = 0; i < c.steps; i++) {
            fake_now += c.step;
            weapon_update();
        }
        EXPECT_EQ(gamestate.ammo, c.ammo_after);
        EXPECT_EQ(gamestate.ammo_reserved, c.reserve_after);
        EXPECT_EQ(weapon_reloading, 0);
    }
    // The reload packet carries the counts from before the reload.
    weapon_init();
    sent.clear();
    p.weapon = WEAPON_SMG;
    gamestate.ammo = 25;
    gamestate.ammo_reserved = 3;
    EXPECT_EQ(weapon_can_reload(), 3);
    weapon_reload();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0], (std::vector<uint8_t> {PACKET_WEAPON_RELOAD, 0, 25, 3}));
    // The server's counts after its own shells can fill the magazine before the
    // shell timer does: the timer then ends the reload without a seventh shell.
    weapon_init();
    p.weapon = WEAPON_SHOTGUN;
    gamestate.ammo = 4;
    gamestate.ammo_reserved = 20;
    weapon_reload();
    fake_now += 0.5F;
    weapon_update();
    ASSERT_EQ(gamestate.ammo, 5);
    gamestate.ammo = 6; // as read_PacketWeaponReload sets them
    gamestate.ammo_reserved = 18;
    for (int i = 0; i < 2; i++) {
        fake_now += 0.5F;
        weapon_update();
    }
    EXPECT_EQ(gamestate.ammo, 6);
    EXPECT_EQ(gamestate.ammo_reserved, 18);
    EXPECT_EQ(weapon_reloading, 0);
    // Fire during a shotgun reload ends it at once.
    weapon_init();
    p.weapon = WEAPON_SHOTGUN;
    gamestate.ammo = 1;
    gamestate.ammo_reserved = 10;
    weapon_reload();
    ASSERT_EQ(weapon_reloading, 1);
    weapon_mouse_button(MOUSE_BUTTON_LEFT, 1);
    EXPECT_EQ(weapon_reloading, 0);
    EXPECT_EQ(p.item_showup, 0.0F);
    weapon_mouse_button(MOUSE_BUTTON_LEFT, 0);
}

TEST_F(Weapon, RecoilFigures) {
    struct Case {
        const char* name;
        uint8_t keys, input, airborne;
        float kick;
    } cases[] = {
        {"running, not aiming", PLAYER_KEY_FORWARD, 0, 0, 0.1F},
        {"running and aiming", PLAYER_KEY_FORWARD, PLAYER_INPUT_SECONDARY, 0, 0.05F},
        {"airborne and moving", PLAYER_KEY_FORWARD, 0, 1, 0.2F},
        {"crouching, standing still", PLAYER_KEY_CROUCH, 0, 0, 0.025F},
        {"standing still", 0, 0, 0, 0.05F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player& p = stand(0, 250.5F, 250.5F);
        p.weapon = WEAPON_RIFLE;
        p.keys = c.keys;
        p.input = c.input;
        p.airborne = c.airborne;
        camera_at(p);
        camera.rot_y = 1.5F;
        float yaw = camera.rot_x;
        weapon_shoot();
        EXPECT_NEAR(1.5F - camera.rot_y, c.kick, 1e-5F);
        // The sideways kick is the same factor times a number up to 255.5.
        EXPECT_LE(std::fabs(camera.rot_x - yaw), 255.5F * 0.0001F * 4 + 1e-5F);
    }
    EXPECT_EQ(sounds.back(), "wav/semishoot.wav");
}

TEST_F(Weapon, ShotsSendOneOrientationPerPelletAndBreakBlocks) {
    Player& p = stand(0, 245.5F, 250.5F);
    camera_at(p);
    p.held_tool = TOOL_GUN;
    p.weapon = WEAPON_SHOTGUN;
    p.input = PLAYER_INPUT_PRIMARY;
    gamestate.ammo = 6;
    fake_now = 200;
    weapon_update();
    EXPECT_EQ(gamestate.ammo, 5);
    ASSERT_GE(sent.size(), 9U);
    EXPECT_EQ(sent[0][0], PACKET_WEAPON_INPUT);
    EXPECT_EQ(sent_count(PACKET_WEAPON_INPUT), 1);
    EXPECT_EQ(sent_count(PACKET_ORIENTATION_DATA), 8);
    EXPECT_EQ(tracers, 8);
    // Within the shotgun's second nothing more leaves.
    sent.clear();
    fake_now += 0.5F;
    weapon_update();
    EXPECT_TRUE(sent.empty());

    // Rifle pellets into a wall block: the second hit brings it to 100 and asks for it.
    map_set(250, 4, 250, 0x00FF00);
    p.weapon = WEAPON_RIFLE;
    p.orientation[1] = -0.0F;
    weapon_init();
    sent.clear();
    gamestate.ammo = 10;
    p.physics_eye[1] = 4.4F - 1.1F; // the raised eye at y 4.4
    for (int shot = 0; shot < 2; shot++) {
        fake_now += 1;
        weapon_update();
    }
    ASSERT_EQ(sent_count(PACKET_BLOCK_ACTION), 1);
    for (const auto& packet : sent)
        if (packet[0] == PACKET_BLOCK_ACTION) {
            EXPECT_EQ(packet[2], 1); // type 1: destroy
            EXPECT_EQ(packet[3], 250);
            EXPECT_EQ(packet[11], 63 - 4);
        }
}

// Servers drop a second gun destroy within the shotgun's destroy rate and kick after
// a few, so the pellets that bring a block past 100 send one destroy per shot.
TEST_F(Weapon, AShotgunShotSendsAtMostOneDestroy) {
    Player& p = stand(0, 247.5F, 250.5F);
    camera_at(p);
    p.held_tool = TOOL_GUN;
    p.weapon = WEAPON_SHOTGUN;
    p.input = PLAYER_INPUT_PRIMARY;
    p.physics_eye[1] = 4.5F - 1.1F; // the raised eye at the wall block's centre
    // A wall close enough that all eight pellets hit its middle block.
    for (int y = 2; y < 8; y++)
        for (int z = 248; z < 254; z++)
            map_set(249, y, z, 0x00FF00);
    gamestate.ammo = 6;
    for (int shot = 0; shot < 3; shot++) {
        SCOPED_TRACE(shot);
        sent.clear();
        fake_now += 1;
        weapon_update();
        ASSERT_EQ(sent_count(PACKET_BLOCK_ACTION), 1);
        for (const auto& packet : sent)
            if (packet[0] == PACKET_BLOCK_ACTION) {
                EXPECT_EQ(packet[2], 1);
                EXPECT_EQ(packet[3], 249);
                EXPECT_EQ(packet[7], 250);
                EXPECT_EQ(packet[11], 63 - 4);
            }
    }
}

TEST_F(Weapon, PlacementLimits) {
    Player& p = stand(0, 250.5F, 250.5F);
    camera_at(p); // the camera at y 4.35, cell (250, 4, 250)
    struct Case {
        const char* name;
        int cell[3];
        int allowed;
    } cases[] = {
        {"beside", {251, 4, 250}, 1},
        {"own cell", {250, 4, 250}, 0},
        {"the cell below", {250, 3, 250}, 0},
        {"two below", {250, 2, 250}, 1},
        {"y 1", {252, 1, 250}, 0},
        {"y 0", {252, 0, 250}, 0},
        {"5 blocks away", {255, 4, 250}, 0},
        {"4 blocks away", {254, 4, 250}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(weapon_can_place(c.cell), c.allowed) << c.name;

    // Placing with the block tool: aimed at the platform in front, one block less,
    // a type 0 action for the free cell, then a pause of 0.5 s.
    p.held_tool = TOOL_BLOCK;
    p.input = PLAYER_INPUT_PRIMARY;
    camera.rot_y = 2.4F; // looking down in front
    gamestate.blocks = 10;
    weapon_place_block();
    ASSERT_EQ(sent_count(PACKET_BLOCK_ACTION), 1);
    EXPECT_EQ(sent[0][2], 0);
    EXPECT_EQ(sent[0][11], 63 - 2); // on top of the platform
    EXPECT_EQ(gamestate.blocks, 9);
    weapon_place_block();
    EXPECT_EQ(sent_count(PACKET_BLOCK_ACTION), 1);
    fake_now += 0.5F;
    weapon_place_block();
    EXPECT_EQ(sent_count(PACKET_BLOCK_ACTION), 2);
}

TEST_F(Weapon, BlockLineOnlyWhenTheBlocksSuffice) {
    Player& p = stand(0, 250.5F, 250.5F);
    camera_at(p);
    p.held_tool = TOOL_BLOCK;
    camera.rot_y = 2.4F;
    for (int blocks : {10, 12}) {
        SCOPED_TRACE(blocks);
        sent.clear();
        gamestate.blocks = static_cast<uint8_t>(blocks);
        // Aim at the platform, press, look up a little further out, release: the
        // line's length depends on the two cells only.
        weapon_mouse_button(MOUSE_BUTTON_RIGHT, 1);
        int start[3] = {hud_block_line_start[0], hud_block_line_start[1], hud_block_line_start[2]};
        camera.rot_x = 0.6F;
        int end[3];
        ASSERT_TRUE(camera_hit_from_camera(0, end, nullptr));
        int count = map_cube_line(start[0], start[2], 63 - start[1], end[0], end[2], 63 - end[1], nullptr);
        weapon_mouse_button(MOUSE_BUTTON_RIGHT, 0);
        camera.rot_x = 3.14159265F / 2;
        ASSERT_GT(count, 1);
        if (blocks >= count) {
            // Pressed and released within one frame: the secondary bit goes first.
            ASSERT_EQ(sent.size(), 2U);
            EXPECT_EQ(sent[0], (std::vector<uint8_t> {PACKET_WEAPON_INPUT, 0, PLAYER_INPUT_SECONDARY}));
            EXPECT_EQ(sent[1][0], PACKET_BLOCK_LINE);
            EXPECT_EQ(gamestate.blocks, blocks - count);
        } else {
            EXPECT_EQ(sent_count(PACKET_BLOCK_LINE), 0);
            EXPECT_EQ(gamestate.blocks, blocks);
        }
        EXPECT_EQ(p.item_disabled, fake_now);
        fake_now += 1;
        network_updates_reset();
    }
    // A start out of a single block's reach starts no line.
    sent.clear();
    gamestate.blocks = 50;
    camera.rot_y = 1.75F; // the platform 13 blocks ahead
    weapon_mouse_button(MOUSE_BUTTON_RIGHT, 1);
    EXPECT_EQ(hud_block_line, 0);
    camera.rot_y = 2.4F;
    weapon_mouse_button(MOUSE_BUTTON_RIGHT, 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(gamestate.blocks, 50);
}

TEST_F(Weapon, RemoteShotsFollowAmmunitionAndDelay) {
    stand(0, 245.5F, 240.5F);
    Player& remote = stand(3, 250.5F, 250.5F, 1);
    remote.held_tool = TOOL_GUN;
    remote.weapon = WEAPON_SMG;
    remote.input = PLAYER_INPUT_PRIMARY;
    remote.ammo = 0;
    remote.gun_shoot_timer = 0;
    players_update_tools();
    EXPECT_EQ(tracers, 0);
    remote.ammo = 2;
    players_update_tools();
    EXPECT_EQ(tracers, 1);
    EXPECT_EQ(remote.ammo, 1);
    players_update_tools(); // within the SMG's 0.1 s
    EXPECT_EQ(tracers, 1);
    fake_now += 0.11F;
    players_update_tools();
    EXPECT_EQ(tracers, 2);
    fake_now += 0.11F;
    players_update_tools();
    EXPECT_EQ(tracers, 2);
    EXPECT_EQ(remote.ammo, 0);
    EXPECT_TRUE(sent.empty());
}

TEST_F(Weapon, SpadeDigsAfterTheFirstSecondAndBreaksBlocks) {
    Player& p = stand(0, 250.5F, 250.5F);
    camera_at(p);
    map_set(252, 4, 250, 0x00FF00);
    p.held_tool = TOOL_SPADE;
    // Primary: 50 damage a swing every 0.2 s; the second breaks the block.
    p.input = PLAYER_INPUT_PRIMARY;
    gamestate.blocks = 49;
    players_update_tools();
    EXPECT_EQ(sent_count(PACKET_BLOCK_ACTION), 0);
    fake_now += 0.1F; // too soon
    players_update_tools();
    EXPECT_EQ(map_damage_get(252, 4, 250), 50);
    fake_now += 0.15F;
    players_update_tools();
    ASSERT_EQ(sent_count(PACKET_BLOCK_ACTION), 1);
    EXPECT_EQ(sent.back()[2], 1);
    EXPECT_EQ(gamestate.blocks, 50);
    // Secondary: the first second only arms the swing, every following one digs.
    sent.clear();
    p.input = 0;
    players_update_tools();
    p.input = PLAYER_INPUT_SECONDARY;
    fake_now += 2;
    players_update_tools();
    EXPECT_EQ(sent_count(PACKET_BLOCK_ACTION), 0);
    fake_now += 1.01F;
    players_update_tools();
    ASSERT_EQ(sent_count(PACKET_BLOCK_ACTION), 1);
    EXPECT_EQ(sent.back()[2], 2);
}

TEST_F(Weapon, ServerNumbersOutsideTheTables) {
    LogCapture log;
    // Existing player: id 7, team 1, weapon 9, tool 6, kills, colour, name.
    std::vector<uint8_t> existing = {PACKET_EXISTING_PLAYER, 7, 1, 9, 6, 0, 0, 0, 0, 1, 2, 3, 'a', 0};
    network_dispatch(existing);
    EXPECT_EQ(players[7].weapon, WEAPON_RIFLE);
    EXPECT_EQ(players[7].held_tool, TOOL_GUN);
    EXPECT_EQ(players[7].ammo, 10);
    std::vector<uint8_t> change = {PACKET_CHANGE_WEAPON, 7, 200};
    network_dispatch(change);
    EXPECT_EQ(players[7].weapon, WEAPON_RIFLE);
    std::vector<uint8_t> create = {PACKET_CREATE_PLAYER, 8, 3, 0};
    create.resize(create.size() + 12 + 2, 0);
    network_dispatch(create);
    EXPECT_EQ(players[8].weapon, WEAPON_RIFLE);
    std::string text = log.text();
    EXPECT_NE(text.find("weapon 9 does not exist"), std::string::npos) << text;
    EXPECT_NE(text.find("tool 6 does not exist"), std::string::npos);
    EXPECT_NE(text.find("weapon 200 does not exist"), std::string::npos);
    EXPECT_NE(text.find("weapon 3 does not exist"), std::string::npos);
    EXPECT_EQ(weapon_magazine(3), 0);
    EXPECT_EQ(weapon_name(255)[0], '\0');
    EXPECT_EQ(weapon_model(3), nullptr);
}

} // namespace
