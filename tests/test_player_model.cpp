// Player figures: where the pieces go (crouching lowers the head, the hit test by
// body part, the floating dead body, the tool offsets and angles) without a
// window, and pictures of figures of both teams drawn by the real frame, which
// must show the team colours where the figures stand.
#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "frame.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "player.h"
#include "player_model.h"
#include "render_list.h"
#include "texture.h"
#include "weapon.h"
#include "window.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

float fake_now = 100;
float fake_clock() { return fake_now; }

void load_models() {
    static bool loaded = false;
    if (loaded)
        return;
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(BRICKFRONT_RUN_DIR), 0);
    kv6_init();
    ASSERT_EQ(chdir(here), 0);
    loaded = true;
}

// A living player standing on the floor of the flat map (its top at y 1), facing +x.
Player& stand(int id, int team, float x, float z, float facing_x = 1, float facing_z = 0) {
    Player& p = players[id];
    player_reset(&p);
    p.connected = 1;
    p.alive = 1;
    p.team = static_cast<int8_t>(team);
    p.weapon = WEAPON_RIFLE;
    p.held_tool = TOOL_GUN;
    float pos[3] = {x, 1.0F + 1.25F, z};
    float l = std::sqrt(facing_x * facing_x + facing_z * facing_z);
    float face[3] = {facing_x / l, 0, facing_z / l};
    for (int i = 0; i < 3; i++) {
        p.pos[i] = p.physics_eye[i] = pos[i];
        p.orientation[i] = p.orientation_smooth[i] = face[i];
        p.velocity[i] = 0;
    }
    return p;
}

class PlayerModel : public ::testing::Test {
protected:
    void SetUp() override {
        load_models();
        players_reset();
        gamestate = gamestate_initial();
        gamestate.local_player_id = 255;
        camera.mode = CAMERA_MODE_SPECTATOR;
        hud_spectate_follow = 0;
        player_model_set_clock(fake_clock);
        fake_now = 100;
        matrix_select(matrix_model);
        matrix_identity();
    }
    void TearDown() override { player_model_set_clock(nullptr); }

    static PlayerHitParts test_ray(Player& p, int id, float ox, float oy, float oz, float dx, float dy, float dz) {
        Ray ray {{ox, oy, oz}, {dx, dy, dz}};
        PlayerHitParts parts {};
        player_render(&p, id, &ray, 0, &parts);
        return parts;
    }
};

TEST_F(PlayerModel, CrouchingLowersTheHeadAndSwitchesTheBody) {
    Player& p = stand(1, 0, 100.5F, 100.5F);
    // A level ray from the front just under the head's bottom: the standing head
    // starts at the body origin, 0.85 above the eye.
    const float head_bottom = p.physics_eye[1] + 0.85F;
    EXPECT_TRUE(test_ray(p, 1, 110, head_bottom + 0.02F, 100.5F, -1, 0, 0).bits & PLAYER_PART_HEAD);
    EXPECT_FALSE(test_ray(p, 1, 110, head_bottom - 0.02F, 100.5F, -1, 0, 0).bits & PLAYER_PART_HEAD);
    p.keys = PLAYER_KEY_CROUCH;
    // Crouched (eye unchanged here) the head sits 0.05 lower.
    EXPECT_TRUE(test_ray(p, 1, 110, head_bottom - 0.03F, 100.5F, -1, 0, 0).bits & PLAYER_PART_HEAD);
    EXPECT_FALSE(test_ray(p, 1, 110, head_bottom - 0.07F, 100.5F, -1, 0, 0).bits & PLAYER_PART_HEAD);
    // The crouching torso leans further forward than the standing one reaches.
    const float chest = head_bottom - 0.3F;
    EXPECT_TRUE(test_ray(p, 1, 100.5F, chest, 110, 0, 0, -1).bits & PLAYER_PART_TORSO);
}

TEST_F(PlayerModel, HitTestFindsEveryPartAndTheHeadComesFirst) {
    Player& p = stand(2, 1, 100.5F, 100.5F);
    const float eye = p.physics_eye[1];
    // From the front along -x: through the head, the chest, a leg (not the gap between them).
    PlayerHitParts head = test_ray(p, 2, 105, eye + 1.1F, 100.5F, -1, 0, 0);
    PlayerHitParts chest = test_ray(p, 2, 105, eye + 0.4F, 100.6F, -1, 0, 0);
    PlayerHitParts legs = test_ray(p, 2, 105, eye - 0.5F, 100.75F, -1, 0, 0);
    EXPECT_TRUE(head.bits & PLAYER_PART_HEAD);
    EXPECT_TRUE(chest.bits & PLAYER_PART_TORSO);
    EXPECT_TRUE(legs.bits & (PLAYER_PART_LEG_1 | PLAYER_PART_LEG_2));
    EXPECT_FALSE(legs.bits & PLAYER_PART_HEAD);
    // A ray from the front and below, up through the chest into the head: the
    // torso, reached first, loses against the head.
    PlayerHitParts both = test_ray(p, 2, 101.5F, eye - 0.4F, 100.5F, -0.95F, 1.6F, 0);
    ASSERT_EQ(both.bits & (PLAYER_PART_HEAD | PLAYER_PART_TORSO), PLAYER_PART_HEAD | PLAYER_PART_TORSO);
    EXPECT_LT(both.distance[1], both.distance[0]);
    uint8_t part = 99;
    float distance = 0;
    ASSERT_TRUE(weapon_part_of(both.bits, both.distance, &part, &distance));
    EXPECT_EQ(part, HIT_PART_HEAD);
    EXPECT_FLOAT_EQ(distance, both.distance[0]);
    // A ray that passes by hits nothing.
    EXPECT_EQ(test_ray(p, 2, 105, eye, 103.0F, -1, 0, 0).bits, 0);
}

TEST_F(PlayerModel, PartOrderPrefersLegEightOverFour) {
    const float d[5] = {1, 2, 3, 4, 5};
    struct Case {
        uint8_t bits;
        uint8_t part;
        float distance;
    } cases[] = {
        {PLAYER_PART_HEAD | PLAYER_PART_TORSO, HIT_PART_HEAD, 1},
        {PLAYER_PART_TORSO | PLAYER_PART_LEG_1, HIT_PART_TORSO, 2},
        {PLAYER_PART_LEG_1 | PLAYER_PART_LEG_2 | PLAYER_PART_ARMS, HIT_PART_LEGS, 4},
        {PLAYER_PART_LEG_1, HIT_PART_LEGS, 3},
        {PLAYER_PART_ARMS, HIT_PART_ARMS, 5},
    };
    for (const Case& c : cases) {
        uint8_t part = 99;
        float distance = 0;
        ASSERT_TRUE(weapon_part_of(c.bits, d, &part, &distance));
        EXPECT_EQ(part, c.part) << int(c.bits);
        EXPECT_EQ(distance, c.distance) << int(c.bits);
    }
    uint8_t part;
    float distance;
    EXPECT_FALSE(weapon_part_of(0, d, &part, &distance));
}

TEST_F(PlayerModel, ToolOffsetsAndSpadeAngles) {
    Player& p = stand(3, 0, 100.5F, 100.5F);
    gamestate.local_player_id = 3;
    // Another player's spade swings (primary) between 0 and 60 degrees.
    gamestate.local_player_id = 4;
    p.held_tool = TOOL_SPADE;
    p.input = PLAYER_INPUT_PRIMARY;
    p.spade_use_timer = fake_now;
    EXPECT_FLOAT_EQ(player_tool_rotate(&p)[0], 0.0F);
    fake_now += 0.2F; // half of the 0.4 s period: the top of the swing
    EXPECT_NEAR(player_tool_rotate(&p)[0], 60.0F, 1e-3F);
    p.input = 0;
    EXPECT_EQ(player_tool_rotate(&p)[0], 0.0F);

    // The local first-person view: the gun's kick, the spade's dig, the grenade drawn back.
    gamestate.local_player_id = 3;
    camera.mode = CAMERA_MODE_FIRST_PERSON;
    p.item_disabled = 0;
    p.held_tool = TOOL_GUN;
    p.weapon = WEAPON_SHOTGUN;
    gamestate.ammo = 5;
    weapon_last_shot = fake_now - 0.5F; // half the shotgun's delay
    EXPECT_NEAR(player_tool_translate(&p)[2], -0.375F, 1e-5F);
    gamestate.ammo = 0;
    EXPECT_EQ(player_tool_translate(&p)[2], 0.0F);
    p.held_tool = TOOL_SPADE;
    p.spade_use_type = 2;
    p.spade_use_timer = fake_now - 0.55F;
    EXPECT_NEAR(player_tool_translate(&p)[2], 0.4F, 1e-5F);
    p.spade_use_timer = fake_now - 0.3F;
    EXPECT_NEAR(player_tool_rotate(&p)[1], -16.875F, 1e-3F);
    p.held_tool = TOOL_GRENADE;
    p.input = PLAYER_INPUT_PRIMARY;
    p.primary_start = fake_now - 1;
    auto grenade = player_tool_translate(&p);
    EXPECT_NEAR(grenade[0], -1.3F, 1e-5F);
    EXPECT_NEAR(grenade[1], 1.3F, 1e-5F);
    // Within 0.5 s of item_disabled nothing moves.
    p.item_disabled = fake_now - 0.1F;
    EXPECT_EQ(player_tool_translate(&p)[0], 0.0F);
    weapon_last_shot = 0;
}

TEST_F(PlayerModel, BodyHeightStandsEveryFigureOnTheGround) {
    Player& local = stand(5, 0, 100.5F, 100.5F);
    gamestate.local_player_id = 5;
    // The local figure seen from outside stands where every other one does.
    camera.mode = CAMERA_MODE_THIRD_PERSON;
    EXPECT_FLOAT_EQ(player_body_height(&local, 5), 0.85F);
    camera.mode = CAMERA_MODE_FIRST_PERSON;
    EXPECT_FLOAT_EQ(player_body_height(&local, 5), 1.1F);
    local.keys = PLAYER_KEY_CROUCH;
    EXPECT_FLOAT_EQ(player_body_height(&local, 5), 1.05F);
    Player& other = stand(6, 1, 102.5F, 100.5F);
    EXPECT_FLOAT_EQ(player_body_height(&other, 6), 0.85F);
}

TEST_F(PlayerModel, CarriedIntelSitsOnTheBackNotBesideTheShoulder) {
    // Facing +z: the back is towards -z; across is x.
    for (uint8_t keys : {uint8_t {0}, PLAYER_KEY_CROUCH}) {
        SCOPED_TRACE(int(keys));
        Player& p = stand(7, 0, 100.5F, 100.5F, 0, 1);
        p.keys = keys;
        float m[16];
        player_intel_matrix(&p, 7, m);
        AABB box = kv6_corner_box(&model_intel);
        float centre[4] = {(box.min_x + box.max_x) / 2, (box.min_y + box.max_y) / 2, (box.min_z + box.max_z) / 2, 1};
        float world[3];
        for (int r = 0; r < 3; r++)
            world[r] = m[r] * centre[0] + m[4 + r] * centre[1] + m[8 + r] * centre[2] + m[12 + r];
        float origin_y = p.physics_eye[1] + 0.85F;
        EXPECT_NEAR(world[0], 100.5F, 0.05F) << "centred across the back";
        EXPECT_LT(world[2], 100.5F - 0.2F) << "behind the torso's back";
        EXPECT_GT(world[2], 100.5F - 0.7F);
        EXPECT_LT(world[1], origin_y) << "below the shoulders";
        EXPECT_GT(world[1], origin_y - 0.9F) << "above the hips";
        // Drawn at the torso's voxel size.
        float column = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        EXPECT_NEAR(column * model_intel.scale, model_playertorso.scale, 1e-5F);
    }
}

// ---- Pictures ---------------------------------------------------------------

constexpr int SHOT_W = 320;
constexpr int SHOT_H = 240;

struct Image {
    std::vector<uint8_t> rgba; // rows top-down
    const uint8_t* at(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * SHOT_W + x) * 4; }
};

class PlayerPicture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("BRICKFRONT_E2E"))
            return;
        log_set_level(LOG_INFO);
        config_defaults(&settings);
        settings.window_width = SHOT_W;
        settings.window_height = SHOT_H;
        settings.multisamples = 0;
        if (!display_init_offscreen("figures"))
            return;
        chunk_init_workers(4);
        chunk_rebuild_all();
        chunk_build_all(60);
    }
    static void TearDownTestSuite() { window_deinit(); }
    void SetUp() override {
        if (!std::getenv("BRICKFRONT_E2E"))
            GTEST_SKIP() << "needs a display; run through the e2e test";
        ASSERT_NE(nullptr, window);
        load_models();
        players_reset();
        gamestate = gamestate_initial();
        gamestate.teams[0] = {"Blue", 20, 60, 220};
        gamestate.teams[1] = {"Green", 40, 180, 20};
        gamestate.gamemode = GAMEMODE_TC; // no intels or bases in the way
        gamestate.local_player_id = 255;
        kv6_rebuild_all();
        camera.mode = CAMERA_MODE_SPECTATOR;
        camera.x = 256.5F;
        camera.y = 4.0F;
        camera.z = 262.0F;
        camera.rot_x = 3.14159265F; // looking along -z
        camera.rot_y = 1.75F;
    }

    static Image frame(const std::string& name) {
        // The cube form is built in one frame and drawn from the next.
        display_frame();
        display_frame();
        glFinish();
        std::string path = std::string(BRICKFRONT_BINARY_DIR) + "/tests/figures_" + name + ".png";
        window_save_png(path.c_str(), SHOT_W, SHOT_H);
        Image image;
        unsigned w = 0, h = 0;
        unsigned char* data = nullptr;
        if (lodepng_decode32_file(&data, &w, &h, path.c_str()) == 0 && w == SHOT_W && h == SHOT_H)
            image.rgba.assign(data, data + w * h * 4);
        std::free(data);
        return image;
    }

    // Pixels in the column band [x0, x1) whose colour is the team's shaded colour
    // (blue or green clearly above the other channels).
    static int team_pixels(const Image& image, int team, int x0, int x1) {
        int n = 0;
        for (int y = 0; y < SHOT_H; y++)
            for (int x = x0; x < x1; x++) {
                const uint8_t* c = image.at(x, y);
                if (team == 0 ? (c[2] > c[0] + 60 && c[2] > c[1] + 40 && c[2] < 200)
                              : (c[1] > c[0] + 50 && c[1] > c[2] + 50))
                    n++;
            }
        return n;
    }
};

TEST_F(PlayerPicture, BothTeamsStandInTheirColoursInBothForms) {
    // Blue on the left, green on the right, both facing the camera.
    stand(1, 0, 255.3F, 256.5F, 0, 1);
    stand(2, 1, 257.7F, 256.5F, 0, 1);
    for (int form : {0, 1}) {
        SCOPED_TRACE(form);
        settings.voxlap_models = form;
        kv6_rebuild_all();
        Image image = frame(form ? "points" : "cubes");
        ASSERT_FALSE(image.rgba.empty());
        EXPECT_GT(team_pixels(image, 0, 0, SHOT_W / 2), 300);
        EXPECT_GT(team_pixels(image, 1, SHOT_W / 2, SHOT_W), 300);
        // Neither colour shows on the other side.
        EXPECT_LT(team_pixels(image, 1, 0, SHOT_W / 2), 20);
        EXPECT_LT(team_pixels(image, 0, SHOT_W / 2, SHOT_W), 20);
    }
    settings.voxlap_models = 0;
    // Without the figures the same view has no team colour at all.
    players_reset();
    Image empty = frame("none");
    EXPECT_LT(team_pixels(empty, 0, 0, SHOT_W) + team_pixels(empty, 1, 0, SHOT_W), 20);
}

TEST_F(PlayerPicture, PosesCrouchWalkDeadAndHeldItems) {
    // Stand-ins for a look: crouching, walking, dead, and the items in hand.
    Player& crouch = stand(1, 0, 254.5F, 256.5F, 0, 1);
    crouch.keys = PLAYER_KEY_CROUCH;
    crouch.physics_eye[1] -= 0.9F;
    Player& walk = stand(2, 1, 256.0F, 256.5F, 1, 1);
    walk.velocity[0] = 0.2F;
    walk.velocity[2] = 0.2F;
    walk.sound_animation_time = window_time() - 0.1F;
    walk.held_tool = TOOL_SPADE;
    Player& block = stand(3, 0, 257.5F, 256.5F, 0, 1);
    block.held_tool = TOOL_BLOCK;
    block.color = {230, 40, 40};
    Player& dead = stand(4, 1, 256.5F, 258.5F, 1, 0);
    dead.alive = 0;
    dead.pos[1] = 1.5F;
    Image image = frame("poses");
    ASSERT_FALSE(image.rgba.empty());
    EXPECT_GT(team_pixels(image, 0, 0, SHOT_W), 300);
    EXPECT_GT(team_pixels(image, 1, 0, SHOT_W), 300);
    // The held block shows in the player's red.
    int red = 0;
    for (size_t i = 0; i < image.rgba.size(); i += 4)
        red += image.rgba[i] > 150 && image.rgba[i + 1] < 80 && image.rgba[i + 2] < 80;
    EXPECT_GT(red, 10);
}

TEST_F(PlayerPicture, CarriedIntelShowsOnTheBack) {
    // A green player walking away from the camera with the blue team's intel.
    stand(2, 1, 256.5F, 258.5F, 0, -1);
    gamestate.gamemode = GAMEMODE_CTF;
    Image plain = frame("intel_none");
    gamestate.ctf.intels = 1;
    gamestate.ctf.team_1_intel.carrier = 2;
    Image carried = frame("intel_back");
    ASSERT_FALSE(carried.rgba.empty());
    EXPECT_LT(team_pixels(plain, 0, 0, SHOT_W), 20);
    // The intel, in blue, on the middle of the figure's back.
    EXPECT_GT(team_pixels(carried, 0, SHOT_W / 2 - 30, SHOT_W / 2 + 30), 150);
    gamestate.ctf.intels = 0;
}

} // namespace
