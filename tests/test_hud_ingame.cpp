// The in-game screen's input and the state behind its drawing, headless: keys,
// mouse and wheel go through the screen record; packets are caught by the
// network's sink.
#include "hud_ingame.h"

#include "font.h"
#include "frame.h"
#include "hud_serverlist.h"
#include "map_store.h"
#include "matrix.h"
#include "weapon.h"

#include "camera.h"
#include "chat.h"
#include "config.h"
#include "map.h"
#include "network.h"
#include "player.h"
#include "render_list.h"
#include "scene.h"
#include "texture.h"
#include "window.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::vector<uint8_t>> sent;
std::vector<std::string> sounds;

void catch_packet(std::span<const uint8_t> packet) { sent.emplace_back(packet.begin(), packet.end()); }
void record_sound(const char* file) { sounds.emplace_back(file); }

constexpr int RELEASE = 0;
constexpr int PRESS = 1;

class HudIngame : public ::testing::Test {
protected:
    void SetUp() override {
        config_defaults(&settings);
        config_reload_from(BRICKFRONT_SOURCE_DIR "/assets/config.ini");
        players_reset();
        gamestate = gamestate_initial();
        gamestate.local_player_id = 0;
        Player& p = players[0];
        p.connected = 1;
        p.alive = 1;
        p.team = 0;
        std::snprintf(p.name, sizeof p.name, "me");
        camera.mode = CAMERA_MODE_FIRST_PERSON;
        camera.x = camera.y = camera.z = 0;
        hud_selection = HUD_SELECTION_NONE;
        hud_input_install(); // the routing of typed characters
        network_connected = 1;
        network_logged_in = 1;
        network_set_sink(catch_packet);
        sent.clear();
        sounds.clear();
        HudHooks hooks {};
        hooks.sound = record_sound;
        hud_set_hooks(hooks);
        hud_change(&hud_ingame);
    }
    void TearDown() override {
        network_set_sink(nullptr);
        network_connected = 0;
        network_logged_in = 0;
        hud_set_hooks(HudHooks {});
    }
    static void key(int action, int glfw_action = RELEASE, int mods = 0, int raw = 0) {
        hud_ingame.on_key(action, glfw_action, mods, raw);
    }
    static std::vector<uint8_t> last() { return sent.empty() ? std::vector<uint8_t> {} : sent.back(); }
};

void type(const char* text) {
    for (; *text; text++)
        window_text_input(static_cast<unsigned char>(*text));
}

} // namespace

TEST_F(HudIngame, ChatCompletionOfCommandsAndNames) {
    std::snprintf(players[3].name, sizeof players[3].name, "Zelda");
    players[3].connected = 1;
    struct Case {
        const char* word;
        const char* expected;
    };
    const Case cases[] = {
        {"/vo", "/votekick"}, {"/Vo", "/votekick"}, {"/*o", "/votekick"}, {"/p", "/ping"},
        {"ze", "Zelda"},      {"#3", "#3"},         {"qqq", nullptr},     {"", nullptr},
    };
    for (const Case& c : cases) {
        const char* got = chat_complete(c.word);
        if (c.expected)
            EXPECT_STREQ(got, c.expected) << c.word;
        else
            EXPECT_EQ(got, nullptr) << c.word;
    }
}

TEST_F(HudIngame, TabCompletesTheLastWordWithinTheLineLimit) {
    key(ACTION_CHAT_GLOBAL);
    ASSERT_EQ(hud_text_mode, HUD_TEXT_GLOBAL);
    type("kick him /vo");
    key(ACTION_VIEW_SCORE);
    EXPECT_STREQ(chat[0][0], "kick him /votekick");

    // A completion applies while its length and the line's add up to at most 127.
    std::string line = std::string(115, 'a') + " /vo"; // 119 + 9
    std::snprintf(chat[0][0], CHAT_LINE_SIZE, "%s", line.c_str());
    key(ACTION_VIEW_SCORE);
    EXPECT_EQ(std::string(chat[0][0]), line);
    line.erase(0, 1); // 118 + 9
    std::snprintf(chat[0][0], CHAT_LINE_SIZE, "%s", line.c_str());
    key(ACTION_VIEW_SCORE);
    EXPECT_EQ(std::string(chat[0][0]), std::string(114, 'a') + " /votekick");
}

TEST_F(HudIngame, ChatLinesAreSentGlobalOrTeamAndTheInputLineHoldsAtMost128) {
    key(ACTION_CHAT_GLOBAL, PRESS); // the press opens nothing
    EXPECT_EQ(hud_text_mode, HUD_TEXT_NONE);
    type("t");
    key(ACTION_CHAT_GLOBAL);
    EXPECT_STREQ(chat[0][0], "");
    EXPECT_EQ(player_local.text_input, 1);
    type("hi all");
    key(ACTION_CHAT_ERASE, 2); // a repeat erases too
    key(ACTION_CHAT_ENTER);
    EXPECT_EQ(last(), (std::vector<uint8_t> {PACKET_CHAT_MESSAGE, 0, 0, 'h', 'i', ' ', 'a', 'l', 0}));
    EXPECT_EQ(hud_text_mode, HUD_TEXT_NONE);
    EXPECT_EQ(player_local.text_input, 0);

    key(ACTION_YES); // Y opens team chat
    EXPECT_EQ(hud_text_mode, HUD_TEXT_TEAM);
    type("go");
    key(ACTION_CHAT_ENTER);
    EXPECT_EQ(last(), (std::vector<uint8_t> {PACKET_CHAT_MESSAGE, 0, 1, 'g', 'o', 0}));

    key(ACTION_CHAT_COMMAND);
    EXPECT_STREQ(chat[0][0], "/");
    type(std::string(200, 'x').c_str()); // characters past 128 are dropped
    EXPECT_EQ(std::strlen(chat[0][0]), 128u);
    const size_t before = sent.size();
    key(ACTION_QUIT_GAME); // Escape closes without sending
    EXPECT_EQ(sent.size(), before);
    EXPECT_EQ(hud_exit_prompt, 0);
}

TEST_F(HudIngame, TeamAndWeaponChoice) {
    network_logged_in = 0;
    hud_ingame_team_menu(); // state data opens the team menu
    ASSERT_EQ(hud_selection, HUD_SELECTION_TEAM);
    // The first choice after joining cannot be dismissed: Escape opens the exit prompt.
    key(ACTION_QUIT_GAME);
    EXPECT_EQ(hud_selection, HUD_SELECTION_TEAM);
    EXPECT_EQ(hud_exit_prompt, 1);
    key(ACTION_NO);
    EXPECT_EQ(hud_exit_prompt, 0);
    key(ACTION_TOOL_1);
    EXPECT_EQ(hud_selection, HUD_SELECTION_WEAPON);
    EXPECT_TRUE(sent.empty());
    key(ACTION_TOOL_2);
    EXPECT_EQ(hud_selection, HUD_SELECTION_NONE);
    ASSERT_GE(last().size(), 5u);
    EXPECT_EQ(last()[0], PACKET_EXISTING_PLAYER);
    EXPECT_EQ(last()[2], 0); // team
    EXPECT_EQ(last()[3], 1); // SMG
    EXPECT_EQ(last()[4], 2); // gun held

    // A spectator joins at once, without a weapon prompt.
    hud_ingame_team_menu();
    key(ACTION_TOOL_3);
    EXPECT_EQ(hud_selection, HUD_SELECTION_NONE);
    EXPECT_EQ(last()[0], PACKET_EXISTING_PLAYER);
    EXPECT_EQ(last()[2], 255);
    EXPECT_EQ(last()[3], 0);

    // Once joined, "," and "." change team and weapon, and the prompts can be closed.
    network_logged_in = 1;
    key(ACTION_CHANGE_TEAM);
    key(ACTION_TOOL_2);
    EXPECT_EQ(last(), (std::vector<uint8_t> {PACKET_CHANGE_TEAM, 0, 1}));
    key(ACTION_CHANGE_WEAPON);
    key(ACTION_TOOL_3);
    EXPECT_EQ(last(), (std::vector<uint8_t> {PACKET_CHANGE_WEAPON, 0, 2}));
    key(ACTION_CHANGE_WEAPON);
    key(ACTION_QUIT_GAME);
    EXPECT_EQ(hud_selection, HUD_SELECTION_NONE);
    EXPECT_EQ(hud_exit_prompt, 0);
}

TEST_F(HudIngame, ColourKeysWalkThePaletteAndSendTheColour) {
    Player& p = players[0];
    p.held_tool = TOOL_BLOCK;
    p.color = {111, 111, 111}; // the default grey: brightness 3 of the first column
    int j = -1, i = -1;
    ASSERT_EQ(hud_palette_find(111 | 111 << 8 | 111 << 16, &j, &i), 1);
    EXPECT_EQ(j, 3);
    EXPECT_EQ(i, 0);
    key(ACTION_CUBE_COLOR_RIGHT);
    EXPECT_EQ(p.color.red | p.color.green << 8 | p.color.blue << 16, texture_block_color(4, 0));
    EXPECT_EQ(last()[0], PACKET_SET_COLOR);
    key(ACTION_CUBE_COLOR_UP); // row 0 wraps to row 7
    EXPECT_EQ(p.color.red | p.color.green << 8 | p.color.blue << 16, texture_block_color(4, 7));
    key(ACTION_CUBE_COLOR_DOWN);
    key(ACTION_CUBE_COLOR_DOWN);
    EXPECT_EQ(p.color.red | p.color.green << 8 | p.color.blue << 16, texture_block_color(4, 1));
    EXPECT_EQ(texture_block_color(4, 1), 255u | 31u << 8 | 31u << 16);
    p.color = {1, 2, 3}; // not in the palette
    key(ACTION_CUBE_COLOR_LEFT);
    EXPECT_EQ(p.color.red | p.color.green << 8 | p.color.blue << 16, texture_block_color(3, 0));
    EXPECT_EQ(last(), (std::vector<uint8_t> {PACKET_SET_COLOR, 0, 111, 111, 111}));
}

TEST_F(HudIngame, ToolKeysWheelAndLastTool) {
    Player& p = players[0];
    p.held_tool = TOOL_GUN;
    key(ACTION_TOOL_1);
    EXPECT_EQ(p.held_tool, TOOL_SPADE);
    EXPECT_EQ(gamestate.previous_tool, TOOL_GUN);
    EXPECT_EQ(p.items_show, 1);
    key(ACTION_LAST_TOOL);
    EXPECT_EQ(p.held_tool, TOOL_GUN);
    EXPECT_EQ(gamestate.previous_tool, TOOL_SPADE);

    struct Case {
        uint8_t from;
        double offset;
        int blocks, ammo, grenades;
        uint8_t to;
    };
    const Case cases[] = {
        {TOOL_SPADE, -1, 50, 10, 3, TOOL_BLOCK},  {TOOL_SPADE, -1, 0, 10, 3, TOOL_GUN},
        {TOOL_SPADE, -1, 0, 0, 3, TOOL_GRENADE},  {TOOL_SPADE, -1, 0, 0, 0, TOOL_SPADE},
        {TOOL_BLOCK, -1, 50, 0, 0, TOOL_SPADE},   {TOOL_GUN, -1, 50, 10, 0, TOOL_SPADE},
        {TOOL_GRENADE, -1, 50, 10, 3, TOOL_SPADE}, {TOOL_SPADE, 1, 50, 10, 3, TOOL_GRENADE},
        {TOOL_SPADE, 1, 50, 10, 0, TOOL_GUN},     {TOOL_BLOCK, 1, 50, 10, 3, TOOL_SPADE},
        {TOOL_GUN, 1, 0, 10, 3, TOOL_SPADE},      {TOOL_GRENADE, 1, 50, 0, 3, TOOL_BLOCK},
    };
    for (const Case& c : cases) {
        p.held_tool = c.from;
        p.items_show = 0;
        gamestate.blocks = static_cast<uint8_t>(c.blocks);
        gamestate.ammo = static_cast<uint8_t>(c.ammo);
        gamestate.ammo_reserved = 0;
        gamestate.grenades = static_cast<uint8_t>(c.grenades);
        hud_ingame.on_scroll(c.offset);
        EXPECT_EQ(p.held_tool, c.to) << int(c.from) << " " << c.offset;
        EXPECT_EQ(gamestate.previous_tool, c.from);
    }
    camera.mode = CAMERA_MODE_SPECTATOR; // the wheel only works in first person
    hud_ingame.on_scroll(-1);
    EXPECT_EQ(p.held_tool, TOOL_BLOCK);
}

TEST_F(HudIngame, MouseLookWithSensitivityInvertAndScope) {
    settings.mouse_sensitivity = 5;
    camera.rot_x = 1;
    camera.rot_y = 1.5F;
    hud_ingame.on_mouse_move(0, 0);
    const float x0 = camera.rot_x, y0 = camera.rot_y;
    hud_ingame.on_mouse_move(100, 50);
    EXPECT_NEAR(camera.rot_x, x0 - 100 * 0.002F, 1e-5);
    EXPECT_NEAR(camera.rot_y, y0 + 50 * 0.002F, 1e-5);
    settings.invert_y = 1;
    hud_ingame.on_mouse_move(100, 100);
    EXPECT_NEAR(camera.rot_y, y0, 1e-5);
    // Aiming through the scope halves the turn.
    players[0].held_tool = TOOL_GUN;
    players[0].input |= PLAYER_INPUT_SECONDARY;
    hud_ingame.on_mouse_move(200, 100);
    EXPECT_NEAR(camera.rot_x, x0 - 150 * 0.002F, 1e-5);
    // Pitch stops at its limits; yaw wraps.
    hud_ingame.on_mouse_move(200, -100000);
    EXPECT_FLOAT_EQ(camera.rot_y, 3.14F);
    camera.rot_x = 0.01F;
    hud_ingame.on_mouse_move(220, -100000);
    EXPECT_NEAR(camera.rot_x, 0.01F - 10 * 0.002F + 6.283F, 1e-4);
    // With the exit prompt open the view stays.
    key(ACTION_QUIT_GAME);
    const float held = camera.rot_x;
    hud_ingame.on_mouse_move(500, 0);
    EXPECT_EQ(camera.rot_x, held);
}

// A press and its release between two frames (a slow frame, a quick click) still
// reach one input step; a held button stays on until released.
TEST_F(HudIngame, AClickWithinOneFrameActsOnce) {
    Player& p = players[0];
    struct Case {
        int button;
        uint8_t tool, bit;
    } cases[] = {
        {MOUSE_BUTTON_LEFT, TOOL_GUN, PLAYER_INPUT_PRIMARY},
        {MOUSE_BUTTON_LEFT, TOOL_SPADE, PLAYER_INPUT_PRIMARY},
        {MOUSE_BUTTON_RIGHT, TOOL_SPADE, PLAYER_INPUT_SECONDARY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "button " << c.button << " tool " << int(c.tool));
        p.held_tool = c.tool;
        p.input = 0;
        gamestate.ammo = 10;
        hud_ingame.on_mouse_button(0, 0, c.button, WINDOW_PRESS, 0);
        hud_ingame.on_mouse_button(0, 0, c.button, WINDOW_RELEASE, 0);
        player_local_update(0.016F);
        EXPECT_EQ(p.input & c.bit, c.bit) << "the click is seen";
        player_local_update(0.016F);
        EXPECT_EQ(p.input & c.bit, 0) << "and only once";
        hud_ingame.on_mouse_button(0, 0, c.button, WINDOW_PRESS, 0);
        for (int step = 0; step < 3; step++) {
            player_local_update(0.016F);
            EXPECT_EQ(p.input & c.bit, c.bit) << "held, step " << step;
        }
        hud_ingame.on_mouse_button(0, 0, c.button, WINDOW_RELEASE, 0);
        player_local_update(0.016F);
        EXPECT_EQ(p.input & c.bit, 0) << "released";
    }
}

// A button or key held while the screen changes is released on another screen;
// coming back must not find it still held.
TEST_F(HudIngame, NothingHeldCarriesOverAScreenChange) {
    Player& p = players[0];
    Screen elsewhere {};
    struct Case {
        const char* what;
        uint8_t tool;
        void (*hold)();
        void (*release)();
    } cases[] = {
        {"fire", TOOL_GUN, [] { hud_mouse_button(0, 0, MOUSE_BUTTON_LEFT, WINDOW_PRESS, 0); },
         [] { hud_mouse_button(0, 0, MOUSE_BUTTON_LEFT, WINDOW_RELEASE, 0); }},
        {"scope", TOOL_GUN, [] { hud_mouse_button(0, 0, MOUSE_BUTTON_RIGHT, WINDOW_PRESS, 0); }, [] {}},
        {"line drag", TOOL_BLOCK, [] { hud_mouse_button(0, 0, MOUSE_BUTTON_RIGHT, WINDOW_PRESS, 0); },
         [] { hud_mouse_button(0, 0, MOUSE_BUTTON_RIGHT, WINDOW_RELEASE, 0); }},
        {"walk", TOOL_SPADE, [] { window_keys_event(ACTION_MOVE_FORWARD, WINDOW_PRESS, 0); }, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hud_change(&hud_ingame);
        p.held_tool = c.tool;
        p.input = 0;
        p.keys = 0;
        gamestate.ammo = 10;
        gamestate.blocks = 50;
        c.hold();
        // Left while held (the exit prompt, a kick), released in the other screen.
        hud_change(&elsewhere);
        c.release();
        hud_change(&hud_ingame);
        player_local_update(0.016F);
        EXPECT_EQ(p.input, 0);
        EXPECT_EQ(p.keys, 0);
        EXPECT_EQ(hud_button_left | hud_button_right | hud_block_line, 0);
        EXPECT_EQ(player_local.button_left | player_local.button_right, 0);
    }
}

// A local map opened after a match used to keep the match: its ammunition, bases,
// intels and players, the followed player, and a camera wherever the match left it.
TEST_F(HudIngame, ALocalMapAfterAMatchStartsClean) {
    map_init();
    std::vector<uint8_t> bytes;
    vxl_write(&map, &bytes);
    const std::string path = std::string(BRICKFRONT_BINARY_DIR) + "/tests/local_map_" + std::to_string(getpid()) + ".vxl";
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);

    // The match: another player, an emptied gun, objectives, a spectated player.
    gamestate.ammo = 2;
    gamestate.ammo_reserved = 7;
    gamestate.ctf.team_1_base[0] = 100;
    gamestate.ctf.team_2_intel.pos[0] = 400;
    players[7].connected = players[7].alive = 1;
    players[7].team = 1;
    hud_spectate_follow = 1;
    hud_spectate_target = 7;
    hud_selection = HUD_SELECTION_TEAM;
    camera.rot_y = 0.01F;
    camera.x = camera.z = 1;
    match_fog_reset();
    const std::array<float, 4> start_fog = {fog_color[0], fog_color[1], fog_color[2], fog_color[3]};
    fog_color[0] = 0.5F; // the match's own fog
    fog_color[1] = fog_color[2] = 0;
    network_connected = network_logged_in = 0;
    ASSERT_EQ(server_join(path.c_str(), nullptr), 1);
    std::remove(path.c_str());

    const Player& me = players[player_local_id()];
    EXPECT_EQ(hud_active, &hud_ingame);
    EXPECT_TRUE(me.alive);
    EXPECT_EQ(gamestate.ammo, weapon_magazine(me.weapon));
    EXPECT_EQ(gamestate.ammo_reserved, weapon_reserve(me.weapon));
    EXPECT_EQ(gamestate.ctf.team_1_base[0], 0);
    EXPECT_EQ(gamestate.ctf.team_2_intel.pos[0], 0);
    EXPECT_FALSE(players[7].connected);
    EXPECT_EQ(hud_spectate_follow, 0);
    EXPECT_EQ(hud_selection, HUD_SELECTION_NONE);
    EXPECT_GT(camera.rot_y, 1.5F) << "not toward the sky";
    EXPECT_TRUE(std::equal(start_fog.begin(), start_fog.end(), fog_color)) << "the match's fog";

    // Free flight from first person starts outside the player's own body.
    players_update(0.016F, 1);
    camera_update(0.016F);
    ASSERT_NEAR(camera.x, me.pos[0], 0.5F) << "at the eye";
    key(ACTION_CAMERA_3);
    EXPECT_EQ(camera.mode, CAMERA_MODE_SPECTATOR);
    const float dx = camera.x - me.pos[0], dz = camera.z - me.pos[2];
    EXPECT_GT(dx * dx + dz * dz, 2.0F * 2.0F);
}

TEST_F(HudIngame, AHitPlaysTheHitSoundAndMarksAHeadshot) {
    for (uint8_t part : {HIT_PART_TORSO, HIT_PART_HEAD, HIT_SPADE}) {
        sounds.clear();
        hud_ingame_hit(part);
        EXPECT_EQ(sounds, std::vector<std::string> {HUD_HIT_SOUND});
        EXPECT_EQ(hud_hit_head, part == HIT_PART_HEAD);
        EXPECT_GE(hud_hit_time, 0);
    }
    // A new game shows no marker of the last one.
    hud_change(&hud_ingame);
    EXPECT_LT(hud_hit_time, 0);
}

TEST_F(HudIngame, VolumeKeysClampAndReport) {
    settings.volume = 9;
    key(ACTION_VOLUME_UP);
    key(ACTION_VOLUME_UP);
    EXPECT_EQ(settings.volume, 10);
    EXPECT_STREQ(chat[0][1], "Volume: 10");
    EXPECT_EQ(chat_color[0][1], 0xFF);
    settings.volume = 0;
    key(ACTION_VOLUME_DOWN);
    EXPECT_EQ(settings.volume, 0);
}

TEST_F(HudIngame, ToolBarClearsAfterHalfASecondAndToolsPauseForAThird) {
    map_init();
    Player& p = players[0];
    p.held_tool = TOOL_GUN;
    key(ACTION_TOOL_2); // stamps the switch at window time 0 (no window here)
    ASSERT_EQ(p.items_show, 1);
    // The frame's tool step clears the tool bar 0.5 s after it was raised, in
    // every camera mode.
    for (int mode : {CAMERA_MODE_OVERVIEW, CAMERA_MODE_SPECTATOR}) {
        camera.mode = mode;
        p.items_show = 1;
        p.items_show_start = -0.49F;
        scene_local_tools();
        EXPECT_EQ(p.items_show, 1) << mode;
        p.items_show_start = -0.5F;
        scene_local_tools();
        EXPECT_EQ(p.items_show, 0) << mode;
    }
    // Within 0.3 s of a switch nothing can be used: the timers move on and the
    // secondary bit (a sprinting spade's right button) is dropped.
    camera.mode = CAMERA_MODE_FIRST_PERSON;
    p.item_showup = -0.29F;
    p.item_disabled = p.primary_start = -5;
    p.input = PLAYER_INPUT_PRIMARY | PLAYER_INPUT_SECONDARY;
    scene_view_model(0);
    EXPECT_FLOAT_EQ(p.item_disabled, 0);
    EXPECT_FLOAT_EQ(p.primary_start, 0);
    EXPECT_EQ(p.input, PLAYER_INPUT_PRIMARY);
    p.item_showup = -0.31F;
    p.item_disabled = -5;
    p.input = PLAYER_INPUT_SECONDARY;
    scene_view_model(0);
    EXPECT_EQ(p.input, PLAYER_INPUT_SECONDARY);
    EXPECT_FLOAT_EQ(p.item_disabled, -5);
}

TEST_F(HudIngame, RespawnCountdownBeepsOncePerNumber) {
    gamestate.death_time = 10;
    gamestate.respawn_time = 5;
    gamestate.respawn_countdown_shown = 255;
    std::vector<int> shown;
    for (float t = 10; t < 14.99F; t += 0.05F) {
        const int n = hud_respawn_count(t);
        if (shown.empty() || shown.back() != n)
            shown.push_back(n);
    }
    EXPECT_EQ(shown, (std::vector<int> {5, 4, 3, 2, 1}));
    EXPECT_EQ(sounds, (std::vector<std::string> {"wav/beep2.wav", "wav/beep2.wav", "wav/beep1.wav"}));
}

TEST_F(HudIngame, GridLabelsScoreboardOrderAndDownloadBar) {
    char label[3];
    hud_grid_label(511.9F, 0, label);
    EXPECT_STREQ(label, "H1");
    hud_grid_label(256, 300, label);
    EXPECT_STREQ(label, "E5");

    const int kills[] = {0, -3, 7, 0};
    for (int id = 1; id <= 4; id++) {
        players[id].connected = 1;
        players[id].team = 0;
        players[id].kills = kills[id - 1];
    }
    players[0].kills = 2;
    players[5].connected = 1;
    players[5].team = TEAM_SPECTATOR;
    int rows[256];
    ASSERT_EQ(hud_scoreboard_rows(1, rows), 5);
    EXPECT_EQ(rows[0], 3);
    EXPECT_EQ(rows[1], 0);
    EXPECT_EQ(rows[4], 2); // the negative score is last, below both zeros
    ASSERT_EQ(hud_scoreboard_rows(2, rows), 1);
    EXPECT_EQ(rows[0], 5);
    EXPECT_EQ(hud_scoreboard_rows(3, rows), 0);

    char text[64];
    network_map_total = 0;
    network_map_received = 0;
    EXPECT_EQ(hud_download_progress(text, sizeof text), 0);
    EXPECT_STREQ(text, "Loading Map 0KB/0KB");
    network_map_total = 1536 * 1024; // an estimate above the real size
    network_map_received = 768 * 1024;
    EXPECT_FLOAT_EQ(hud_download_progress(text, sizeof text), 0.5F);
    EXPECT_STREQ(text, "Loading Map 768KB/1536KB");
    network_map_total = 1000 * 1024; // an estimate below it
    network_map_received = 1500 * 1024;
    EXPECT_FLOAT_EQ(hud_download_progress(text, sizeof text), 1.0F);
    EXPECT_STREQ(text, "Loading Map 1500KB");
    network_map_total = network_map_received = 0;
}

// The 2D pass drawn for real in an off-screen window (run through the e2e test
// registered in tests/hud.cmake, BRICKFRONT_E2E=1).
namespace {

constexpr int SHOT_W = 800, SHOT_H = 600;

struct Shot {
    std::vector<uint8_t> rgb; // rows top-down
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * SHOT_W + x) * 3]; }
};

float luma(const uint8_t* c) { return (0.299F * c[0] + 0.587F * c[1] + 0.114F * c[2]) / 255.0F; }

class HudPicture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("BRICKFRONT_E2E") || chdir(BRICKFRONT_RUN_DIR) != 0)
            return;
        config_defaults(&settings);
        config_reload_from("config.ini");
        settings.window_width = SHOT_W;
        settings.window_height = SHOT_H;
        settings.multisamples = 0;
        if (!display_init_offscreen("hud_picture"))
            return;
        font_init();
    }
    static void TearDownTestSuite() {
        if (window)
            window_deinit();
    }
    void SetUp() override {
        if (!std::getenv("BRICKFRONT_E2E"))
            GTEST_SKIP() << "needs a display; run through the e2e test";
        ASSERT_NE(nullptr, window);
        players_reset();
        gamestate = gamestate_initial();
        gamestate.teams[0] = {"Blue", 20, 60, 220};
        gamestate.teams[1] = {"Green", 0, 170, 0};
        std::memset(chat, 0, sizeof chat);
        std::memset(chat_timer, 0, sizeof chat_timer);
        players[0].connected = players[0].alive = 1;
        camera.mode = CAMERA_MODE_SPECTATOR; // nothing but the texts over the world
        hud_spectate_follow = 0;
        hud_text_mode = HUD_TEXT_NONE;
        network_connected = network_logged_in = 0;
        chat_popup_duration = 0;
        window_keys[ACTION_VIEW_MAP] = 0;
    }
    // The 2D pass over a plain background of the given colour.
    static Shot frame(const uint8_t background[3], const std::string& name) {
        glViewport(0, 0, SHOT_W, SHOT_H);
        glClearColor(background[0] / 255.0F, background[1] / 255.0F, background[2] / 255.0F, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        frame_2d_begin(); // the window is SHOT_W x SHOT_H
        hud_ingame_render_2d(1, 1);
        glFinish();
        std::vector<uint8_t> bottom_up(static_cast<size_t>(SHOT_W) * SHOT_H * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, SHOT_W, SHOT_H, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
        Shot shot;
        shot.rgb.resize(bottom_up.size());
        const size_t row = static_cast<size_t>(SHOT_W) * 3;
        for (int y = 0; y < SHOT_H; y++)
            std::memcpy(&shot.rgb[y * row], &bottom_up[(SHOT_H - 1 - y) * row], row);
        const std::string path = std::string(BRICKFRONT_BINARY_DIR) + "/tests/hud_" + name + ".png";
        lodepng_encode24_file(path.c_str(), shot.rgb.data(), SHOT_W, SHOT_H);
        return shot;
    }
};

// What of a text box stands out from the background: pixels whose brightness
// differs by at least 0.3, and the rows they span.
struct Legible {
    int pixels = 0;
    int rows = 0;
};
Legible legible(const Shot& shot, const uint8_t background[3], int x0, int y0, int x1, int y1) {
    Legible l;
    int first = -1, last = -1;
    for (int y = std::max(0, y0); y < std::min(SHOT_H, y1); y++)
        for (int x = std::max(0, x0); x < std::min(SHOT_W, x1); x++)
            if (std::abs(luma(shot.at(x, y)) - luma(background)) >= 0.3F) {
                l.pixels++;
                first = first < 0 ? y : first;
                last = y;
            }
    l.rows = first < 0 ? 0 : last - first + 1;
    return l;
}

} // namespace

// Kill lines in a dark team colour and team chat in green used to melt into the
// grass, and were 6 pixels tall at 800 x 600.
TEST_F(HudPicture, KillAndChatLinesReadOnEveryTerrain) {
    struct Terrain {
        const char* name;
        uint8_t color[3];
    } terrains[] = {
        {"grass", {62, 140, 44}}, {"snow", {236, 238, 242}}, {"water", {34, 72, 150}}, {"sky", {127, 232, 255}},
    };
    for (const Terrain& t : terrains) {
        SCOPED_TRACE(t.name);
        for (auto& channel : chat_timer)
            for (float& timer : channel)
                timer = -100; // older lines are not shown
        const char* kill_line = "alice killed bob (Rifle)";
        const char* team_line = "carol: hold the bridge, I cover";
        chat_add(1, 0x0000A0, kill_line); // a dark red team
        chat_add(0, 0x00AA00, team_line); // team chat in green
        const Shot shot = frame(t.color, std::string("chat_") + t.name);
        // The kill line hangs from 22 below the top, the chat line from 15 % up.
        const Legible kill = legible(shot, t.color, 8, 20, 400, 60);
        const Legible team = legible(shot, t.color, 8, SHOT_H - 92, 400, SHOT_H - 60);
        // A few clearly brighter or darker pixels for each character at least.
        EXPECT_GT(kill.pixels, 4 * static_cast<int>(std::strlen(kill_line))) << "kill line";
        EXPECT_GT(team.pixels, 4 * static_cast<int>(std::strlen(team_line))) << "team chat";
        EXPECT_GE(kill.rows, 9) << "kill line";
        EXPECT_GE(team.rows, 9) << "team chat";
    }
}

// A hit on a player shows a marker at the crosshair for a moment: white for the
// body, red for the head.
TEST_F(HudPicture, HitMarkersAtTheCrosshair) {
    Player& me = players[0];
    me.team = 0;
    me.held_tool = TOOL_GUN;
    camera.mode = CAMERA_MODE_FIRST_PERSON;
    const uint8_t ground[3] = {62, 140, 44};
    const auto ring = [](const Shot& shot, bool (*match)(const uint8_t*)) {
        int n = 0;
        for (int y = SHOT_H / 2 - 20; y < SHOT_H / 2 + 20; y++)
            for (int x = SHOT_W / 2 - 20; x < SHOT_W / 2 + 20; x++) {
                const int dx = x - SHOT_W / 2, dy = y - SHOT_H / 2;
                // On the diagonals, outside the crosshair's own 16 pixels.
                if (dx * dx + dy * dy > 10 * 10 && std::abs(std::abs(dx) - std::abs(dy)) < 3)
                    n += match(shot.at(x, y));
            }
        return n;
    };
    const auto white = [](const uint8_t* c) { return c[0] > 220 && c[1] > 220 && c[2] > 220; };
    const auto red = [](const uint8_t* c) { return c[0] > 200 && c[1] < 60 && c[2] < 60; };
    struct Case {
        const char* name;
        uint8_t part;
        float age;
        int whites, reds; // at least (-1: none at all)
    } cases[] = {
        {"body", HIT_PART_TORSO, 0, 20, -1},
        {"head", HIT_PART_HEAD, 0, -1, 20},
        {"gone", HIT_PART_HEAD, HUD_HIT_SHOWN + 0.1F, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hud_set_hooks(HudHooks {});
        hud_ingame_hit(c.part);
        hud_hit_time -= c.age;
        const Shot shot = frame(ground, std::string("hit_") + c.name);
        if (c.whites < 0)
            EXPECT_EQ(ring(shot, white), 0);
        else
            EXPECT_GE(ring(shot, white), c.whites);
        if (c.reds < 0)
            EXPECT_EQ(ring(shot, red), 0);
        else
            EXPECT_GE(ring(shot, red), c.reds);
    }
}
