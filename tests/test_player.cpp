// Movement physics on small fixture maps: a platform at map y 1 (so that bodies
// stand on it rather than wade in the bottom layer) with a few blocks added per case.
// The collision's depth frame (d = 63 - y, block at int(d)) sees block b at heights
// (b - 1, b]: a head 2.25 above the feet stands at y 3.25 on the platform.
#include "camera.h"
#include "config.h"
#include "map.h"
#include "player.h"
#include "network.h"
#include "window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// One step is 16 ms, so 125 steps make 2 s. Many expected values below are worked out from this
// number.
constexpr float DT = 0.016F;
constexpr float ON_PLATFORM = 3.25F;
// Puts the feet at y -1, which is depth 64, the first depth that map_clip reports as solid below
// the map. It is two lower than on the platform because depth 63 tests the block at y 1, and that
// is air here.
constexpr float IN_WATER = 1.25F;
float fake_now = 0;
std::vector<std::string> sounds;

float fake_clock() { return fake_now; }

void record_sound(const char* file, float, float, float, int, int) { sounds.emplace_back(file); }

// Solid blocks filling x0..x1, y0..y1, z0..z1 (inclusive).
void fill(int x0, int x1, int y0, int y1, int z0, int z1) {
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++)
                map_set(x, y, z, 0x808080);
}

// Fixture that rebuilds the map, the players and the input state before a test, since they are
// globals. Time moves when a test changes fake_now, normally through step(), and sounds are
// recorded by file name instead of played. TearDown takes the clock and the sound hook out again.
// Fields of gamestate other than the local player's id are not reset, so a test that depends on
// ammo, blocks or grenades has to set them itself.
class Physics : public ::testing::Test {
protected:
    void SetUp() override {
        map_init();
        fill(240, 280, 1, 1, 240, 280); // the platform; its top is y 2
        players_reset();
        player_local = {};
        gamestate.local_player_id = 200; // none of the tests' players
        player_set_clock(fake_clock);
        player_set_effects({record_sound});
        camera.mode = CAMERA_MODE_SPECTATOR;
        fake_now = 10;
        sounds.clear();
        for (int& key : window_keys)
            key = 0;
    }
    void TearDown() override {
        player_set_clock(nullptr);
        player_set_effects({});
    }

    // A living player looking along +x with its head at (x, y, z), left to settle.
    Player& spawn(int id, float x, float y, float z) {
        Player& p = players[id];
        player_reset(&p);
        p.connected = 1;
        p.alive = 1;
        p.team = 0;
        p.pos[0] = x;
        p.pos[1] = y;
        p.pos[2] = z;
        p.orientation[0] = 1;
        p.orientation[1] = 0;
        p.orientation[2] = 0;
        // Starts as a fall, so the body finds its own resting height through the physics instead
        // of being placed there.
        p.airborne = 1;
        // Settled: a run of steps on the ground (a body creeps down the last gap).
        for (int i = 0, grounded = 0; i < 400 && grounded < 10; i++) {
            step();
            // Ten grounded steps in a row are required; one airborne step starts the count again.
            // The limit of 400 steps, 6.4 s, ends the loop for a body that does not land.
            grounded = p.airborne ? 0 : grounded + 1;
        }
        // Drops the landing sound, so a test sees just the sounds it causes itself.
        sounds.clear();
        return p;
    }

    // Moves the clock before the update, so a time stamped during the step equals fake_now
    // afterwards. All players are updated, not just the one a test looks at: spawning a second
    // player also moves the first.
    static void step(int count = 1) {
        for (int i = 0; i < count; i++) {
            fake_now += DT;
            players_update(DT, 1);
        }
    }
};

TEST_F(Physics, StandsOnThePlatformAndWadesOnTheBottomLayer) {
    Player& dry = spawn(1, 250.5F, 6, 250.5F);
    EXPECT_FALSE(dry.airborne);
    EXPECT_FALSE(dry.wade);
    EXPECT_NEAR(dry.pos[1], ON_PLATFORM, 0.01F);
    // Off the platform the bottom layer is water: the body stands in it, at depth 63.
    Player& wet = spawn(2, 100.5F, 6, 100.5F);
    EXPECT_FALSE(wet.airborne);
    EXPECT_TRUE(wet.wade);
    EXPECT_NEAR(wet.pos[1], IN_WATER, 0.01F);
}

TEST_F(Physics, AccelerationByKeysAndStance) {
    Player& reference = spawn(1, 250.5F, 6, 250.5F);
    reference.keys = PLAYER_KEY_FORWARD;
    step();
    // The unit for the table below: 0.016 / 1.064 = 0.0150376. Measuring it once lets the cases
    // state plain ratios, such as 1.3 for sprinting.
    const float straight = reference.velocity[0];
    // One step from rest: dt of acceleration, then ground friction dt * 4 + 1.
    EXPECT_NEAR(straight, DT / (DT * 4 + 1), 1e-6F);

    struct Case {
        const char* name;
        uint8_t keys;
        uint8_t held_tool;
        uint8_t input;
        // The players look along +x, so x is forward and +z is to the right. A diagonal is scaled
        // by 0.70710677, 1 / sqrt(2), on both axes, which keeps it as fast as walking straight.
        float along_x, along_z; // velocity in units of the straight forward one
    };
    const Case cases[] = {
        {"backward", PLAYER_KEY_BACKWARD, TOOL_GUN, 0, -1, 0},
        {"left", PLAYER_KEY_LEFT, TOOL_GUN, 0, 0, -1},
        {"right", PLAYER_KEY_RIGHT, TOOL_GUN, 0, 0, 1},
        {"forward and right", PLAYER_KEY_FORWARD | PLAYER_KEY_RIGHT, TOOL_GUN, 0, 0.70710677F, 0.70710677F},
        {"backward and left", PLAYER_KEY_BACKWARD | PLAYER_KEY_LEFT, TOOL_GUN, 0, -0.70710677F, -0.70710677F},
        {"sprint", PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT, TOOL_GUN, 0, 1.3F, 0},
        {"sneak", PLAYER_KEY_FORWARD | PLAYER_KEY_SNEAK, TOOL_GUN, 0, 0.5F, 0},
        {"aiming", PLAYER_KEY_FORWARD, TOOL_GUN, PLAYER_INPUT_SECONDARY, 0.5F, 0},
        {"secondary without the gun", PLAYER_KEY_FORWARD, TOOL_SPADE, PLAYER_INPUT_SECONDARY, 1, 0},
        {"forward and backward cancel", PLAYER_KEY_FORWARD | PLAYER_KEY_BACKWARD, TOOL_GUN, 0, 0, 0},
        {"left and right cancel", PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT, TOOL_GUN, 0, 0, 0},
        // Both pairs count as a diagonal, so the one key left moves at 0.70710677.
        {"all four cancel", 15, TOOL_GUN, 0, 0, 0},
        {"forward, backward and right", PLAYER_KEY_FORWARD | PLAYER_KEY_BACKWARD | PLAYER_KEY_RIGHT, TOOL_GUN, 0, 0,
         0.70710677F},
        {"crouch beats sprint", PLAYER_KEY_FORWARD | PLAYER_KEY_CROUCH | PLAYER_KEY_SPRINT, TOOL_GUN, 0, 0.3F, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new spawn per case matters: the expected values hold for the first step from rest, and
        // speed left over from the case before would add to them.
        Player& p = spawn(2, 260.5F, 6, 260.5F);
        p.held_tool = c.held_tool;
        p.input = c.input;
        p.keys = c.keys;
        step();
        EXPECT_NEAR(p.velocity[0], c.along_x * straight, 1e-6F);
        EXPECT_NEAR(p.velocity[2], c.along_z * straight, 1e-6F);
    }
}

// No keys are held, so friction is all that changes the horizontal speed. On the ground 0.5 /
// 1.064 = 0.46992 is left after one step, in the air 0.5 / 1.016 = 0.49213 and in water 0.5 /
// 1.096 = 0.45620.
TEST_F(Physics, FrictionOnGroundInAirAndWading) {
    struct Case {
        const char* name;
        float x, y;        // spawn; y 40 is left in the air
        float divisor;     // of the horizontal speed per step
    };
    const Case cases[] = {
        {"ground", 250.5F, 6, DT * 4 + 1},
        {"air", 250.5F, 40, DT + 1},
        {"wading", 100.5F, 6, DT * 6 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player& p = players[1];
        // Built by hand because spawn() would let the body fall and settle, and the air case needs
        // it still airborne. From y 40 one step does not reach the ground.
        if (c.y > 20) {
            p = {};
            p.connected = p.alive = 1;
            p.airborne = 1;
            p.pos[0] = c.x;
            p.pos[1] = c.y;
            p.pos[2] = 250.5F;
        } else {
            spawn(1, c.x, c.y, 250.5F);
        }
        p.velocity[0] = 0.5F;
        p.velocity[2] = -0.25F;
        step();
        EXPECT_NEAR(p.velocity[0], 0.5F / c.divisor, 1e-6F);
        EXPECT_NEAR(p.velocity[2], -0.25F / c.divisor, 1e-6F);
    }
}

TEST_F(Physics, JumpSpeedApexAndSound) {
    Player& p = spawn(1, 250.5F, 6, 250.5F);
    const float ground = p.pos[1];
    p.jump = 1;
    step();
    // -0.36 in the depth frame, then one step of gravity: (-0.36 + dt) / (dt + 1).
    EXPECT_NEAR(p.velocity[1], 0.3385827F, 1e-6F);
    // The step uses the request up, so one jump flag gives one jump.
    EXPECT_FALSE(p.jump);
    ASSERT_EQ(sounds, std::vector<std::string> {"wav/jump.wav"});
    float apex = ground;
    int rising = 0;
    for (int i = 0; i < 100 && p.velocity[1] > 0; i++, rising++) {
        step();
        apex = std::max(apex, p.pos[1]);
    }
    EXPECT_NEAR(apex - ground, 1.6029F, 2e-3F);
    // In the depth frame a step turns v into (v + dt) / (1 + dt), so after n steps from the jump 1
    // - v is 1.36 / 1.016^n. That drops below 1, and the body starts to fall, at n = 20: the jump
    // step and 19 more.
    EXPECT_EQ(rising, 19);
    step(100);
    EXPECT_FALSE(p.airborne);
    EXPECT_NEAR(p.pos[1], ground, 0.02F);

    Player& wet = spawn(2, 100.5F, 6, 100.5F);
    wet.jump = 1;
    step();
    EXPECT_EQ(sounds.back(), "wav/waterjump.wav");
}

TEST_F(Physics, OneBlockStepClimbedOrRefused) {
    fill(254, 256, 2, 2, 240, 250); // a one-block step across lane z 245
    struct Case {
        const char* name;
        uint8_t keys;
        float look_y; // vertical part of the view direction
        bool climbs;
    };
    // The two downward looks bracket the limit: a vertical part of -0.45 still climbs and -0.6
    // does not. Sprinting and crouching refuse the step even with a level view.
    const Case cases[] = {
        {"walking", PLAYER_KEY_FORWARD, 0, true},
        {"looking slightly down", PLAYER_KEY_FORWARD, -0.45F, true},
        {"sprinting", PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT, 0, false},
        {"looking down", PLAYER_KEY_FORWARD, -0.6F, false},
        {"crouching", PLAYER_KEY_FORWARD | PLAYER_KEY_CROUCH, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The climber walks into the step; its twin in a free lane does the same.
        Player& climber = spawn(1, 250.5F, 6, 245.5F);
        Player& twin = spawn(2, 250.5F, 6, 265.5F);
        // Keys are given after both have settled, because spawning the twin also steps the
        // climber. Both then start from rest in the same step, which makes the twin's speed the
        // one the climber would have without the step.
        for (Player* p : {&climber, &twin}) {
            // Keeps the view direction at unit length: a vertical part of -0.6 leaves 0.8 along x.
            float w = std::sqrt(1 - c.look_y * c.look_y);
            p->orientation[0] = w;
            p->orientation[1] = c.look_y;
            p->keys = c.keys;
        }
        const float ground = climber.pos[1];
        int climb_step = -1;
        for (int i = 0; i < 150 && climb_step < 0; i++) {
            step();
            if (climber.pos[1] > ground + 0.5F)
                climb_step = i;
        }
        if (!c.climbs) {
            EXPECT_EQ(climb_step, -1);
            EXPECT_EQ(climber.velocity[0], 0);
            // The body reaches 0.45 to each side of its centre, so its front edge must stay short
            // of the face at x 254.
            EXPECT_LT(climber.pos[0] + 0.45F, 254.0F); // held at the step's face
            continue;
        }
        ASSERT_GE(climb_step, 0);
        EXPECT_NEAR(climber.pos[1], ground + 1, 0.02F);
        EXPECT_NEAR(climber.velocity[0], twin.velocity[0] * 0.5F, 1e-5F);
        EXPECT_EQ(climber.last_climb, fake_now);
        // The eye stays at the old height and rises over 0.25 s.
        const float top = climber.pos[1];
        EXPECT_NEAR(climber.physics_eye[1], top - 1.0F, 1e-4F);
        // Without keys the climber stays on the step, which is three blocks deep, while the eye
        // catches up.
        climber.keys = 0;
        step(8);
        // The one-block gap closes at 4 blocks per second. After 8 steps 0.128 s have passed,
        // 0.122 s remain, and the eye is 0.488 below the head; 8 steps later 0.256 s exceed the
        // 0.25 s and the two are equal.
        EXPECT_NEAR(climber.physics_eye[1], climber.pos[1] - (0.25F - 8 * DT) * 4, 1e-3F);
        step(8);
        EXPECT_EQ(climber.physics_eye[1], climber.pos[1]);
        EXPECT_NEAR(climber.pos[1], top, 0.02F);
    }
}

TEST_F(Physics, LandingHalvesSpeedAndChoosesTheSound) {
    struct Case {
        const char* name;
        float x;           // 250.5 on the platform, 100.5 in the water
        float fall_speed;  // downward speed before the landing step
        float keep;        // horizontal speed kept by the landing
        const char* sound; // nullptr: none
        float friction;    // of the step: air, or water while wading
    };
    // The speeds bracket two limits: between 0.2 and 0.3 a landing starts to halve the speed and
    // make a sound, and between 0.56 and 0.6 the sound becomes the hurting one.
    const Case cases[] = {
        {"soft", 250.5F, 0.2F, 1, nullptr, DT + 1},
        {"hard", 250.5F, 0.3F, 0.5F, "wav/land.wav", DT + 1},
        {"just below hurting", 250.5F, 0.56F, 0.5F, "wav/land.wav", DT + 1},
        {"hurting", 250.5F, 0.6F, 0.5F, "wav/fallhurt.wav", DT + 1},
        {"into water", 100.5F, 0.3F, 0.5F, "wav/waterland.wav", DT * 6 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player& p = spawn(1, c.x, 6, 250.5F);
        // Marking a standing body as airborne with a downward speed makes the very next step a
        // landing, so the fall speed is exact and no real drop is needed.
        p.airborne = 1;
        p.velocity[0] = 0.4F;
        p.velocity[1] = -c.fall_speed;
        step();
        EXPECT_FALSE(p.airborne);
        EXPECT_EQ(p.velocity[1], 0);
        // Friction and landing act in the same step. The hard landing leaves 0.4 / 1.016 * 0.5 =
        // 0.19685; in water the divisor is 1.096 and 0.18248 is left.
        EXPECT_NEAR(p.velocity[0], 0.4F / c.friction * c.keep, 1e-6F);
        if (c.sound)
            EXPECT_EQ(sounds, std::vector<std::string> {c.sound});
        else
            EXPECT_TRUE(sounds.empty());
    }
}

TEST_F(Physics, StandingUpNeedsRoom) {
    struct Case {
        const char* name;
        bool airborne;
        bool ceiling;    // a block 1.35 above the head
        bool floor_near; // solid 2.25 below the head
        int stands;
        // The head rises by 0.9 when the body pushes up from the ground. In the air with free
        // space below, the legs go down instead and the head stays, so a low ceiling does not
        // matter there.
        float rise;
    };
    const Case cases[] = {
        {"on the ground", false, false, true, 1, 0.9F},
        {"under a low ceiling", false, true, true, 0, 0},
        {"in the air, legs stretch down", true, true, false, 1, 0},
        {"in the air near the ground", true, false, true, 1, 0.9F},
        {"in the air, no room at all", true, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the blocks of the previous case; without this a ceiling would still be there for
        // the cases that have none.
        map_init();
        // Head at y 20.5: the ceiling probe (y 21.85) tests block 22, the leg probe
        // (y 18.25) block 19.
        if (c.ceiling)
            fill(250, 251, 22, 22, 250, 251);
        if (c.floor_near)
            fill(250, 251, 19, 19, 250, 251);
        Player p {};
        p.alive = p.connected = 1;
        p.airborne = c.airborne;
        p.keys = PLAYER_KEY_CROUCH;
        p.pos[0] = p.physics_eye[0] = 250.5F;
        p.pos[1] = p.physics_eye[1] = 20.5F;
        p.pos[2] = p.physics_eye[2] = 250.5F;
        EXPECT_EQ(player_uncrouch(&p), c.stands);
        // The crouch key is cleared exactly when the body stood up. Dropping it after a refusal
        // would leave a standing body inside the ceiling.
        EXPECT_EQ((p.keys & PLAYER_KEY_CROUCH) == 0, c.stands == 1);
        EXPECT_NEAR(p.pos[1], 20.5F + c.rise, 1e-5F);
        // The eye moves by the same amount as the body, so standing up does not look like a
        // climbed step that has to be smoothed.
        EXPECT_NEAR(p.physics_eye[1], 20.5F + c.rise, 1e-5F);
    }
}

// Follows the local player through crouching, a roof being built overhead and its removal. The
// head is at 3.25 standing and 2.35 crouched; the roof, block 4, is seen at heights above 3 up to
// 4. The probe 1.35 above the crouched head lands at 3.7, inside it, so standing up is refused.
TEST_F(Physics, CrouchKeyUnderALowCeiling) {
    Player& p = spawn(gamestate.local_player_id, 250.5F, 6, 250.5F);
    const float standing = p.pos[1];
    window_keys[ACTION_CROUCH] = 1;
    player_local_update(DT);
    EXPECT_TRUE(p.keys & PLAYER_KEY_CROUCH);
    EXPECT_NEAR(p.pos[1], standing - 0.9F, 1e-5F);
    EXPECT_NEAR(p.physics_eye[1], standing - 0.9F, 1e-5F);
    // A roof at block 4 leaves room for a crouching body only.
    fill(248, 252, 4, 4, 248, 252);
    step(20);
    EXPECT_FALSE(p.airborne);

    window_keys[ACTION_CROUCH] = 0;
    player_local_update(DT);
    EXPECT_TRUE(p.keys & PLAYER_KEY_CROUCH) << "stood up into the roof";
    // Typing in the chat keeps the crouch rather than standing up inside the roof.
    player_local.text_input = 1;
    window_keys[ACTION_MOVE_FORWARD] = 1;
    player_local_update(DT);
    // Compares the whole key set, not just the crouch bit, so the forward key held while typing
    // must not show up in it.
    EXPECT_EQ(p.keys, PLAYER_KEY_CROUCH);
    player_local.text_input = 0;
    window_keys[ACTION_MOVE_FORWARD] = 0;

    for (int x = 248; x <= 252; x++)
        for (int z = 248; z <= 252; z++)
            map_set(x, 4, z, MAP_AIR);
    // The crouch key was released long before, yet the body stands up now: the attempt is repeated
    // on later updates until there is room.
    player_local_update(DT);
    EXPECT_FALSE(p.keys & PLAYER_KEY_CROUCH);
    EXPECT_NEAR(p.pos[1], standing, 1e-5F);
    step(20);
    EXPECT_NEAR(p.pos[1], ON_PLATFORM, 0.01F);
}

// A body that is connected but not alive takes another path than walking: it reverses and keeps
// 0.36 of its speed on contact. Its underside is 0.075 below its position and rests on the
// platform's real top, y 2, whereas the feet of a living player come down to y 1.
TEST_F(Physics, DeadBodyBouncesWithAThirdOfItsSpeed) {
    Player& p = players[3];
    p = {};
    p.connected = 1;
    p.pos[0] = 250.5F;
    p.pos[1] = 6;
    p.pos[2] = 250.5F;
    p.velocity[0] = 0.1F;
    int bounces = 0;
    for (int i = 0; i < 400 && bounces == 0; i++) {
        // The speed the bounce should act on: gravity for this step is already taken off, and y
        // points up here, so it is subtracted. No friction is included.
        float before[3] = {p.velocity[0], p.velocity[1] - DT, p.velocity[2]};
        float where = p.pos[1];
        step();
        // Gravity only pulls down, so an upward speed can come from nothing but a bounce.
        if (p.velocity[1] > 0) {
            bounces++;
            EXPECT_NEAR(p.velocity[0], before[0] * 0.36F, 1e-6F);
            EXPECT_NEAR(p.velocity[1], -before[1] * 0.36F, 1e-6F);
            EXPECT_EQ(p.pos[1], where); // the body stays put on contact
            EXPECT_GE(p.pos[1] - 0.075F, 2.0F);
        }
    }
    EXPECT_EQ(bounces, 1);
    step(400);
    EXPECT_NEAR(p.pos[1] - 0.075F, 2.0F, 0.05F); // at rest on the platform
}

TEST_F(Physics, MapClipInTheDepthFrame) {
    map_init();
    map_set(10, 1, 10, MAP_AIR);
    map_set(20, 1, 20, 0x808080);
    map_set(20, 0, 20, MAP_AIR);
    map_set(30, 40, 30, 0x808080);
    struct Case {
        float x, z, d;
        bool solid;
    };
    // The block tested is 63 - int(d): depth 23.2 gives y 40, which is solid, and 22.9 gives y 41,
    // which is air. At x -0.01 a cast to int would yield column 0, so the bounds must be checked
    // on the float. NaN fails ordinary comparisons and still has to count as solid.
    const Case cases[] = {
        {10.5F, 10.5F, 63.5F, false}, // floor at y 0, but depth 63 tests y 1
        {20.5F, 20.5F, 63.5F, true},  // y 1 solid, y 0 air: still solid
        {20.5F, 20.5F, 62.5F, true},
        {10.5F, 10.5F, 64.0F, true},  // below the map
        {10.5F, 10.5F, -0.5F, false}, // above the map
        {30.5F, 30.5F, 23.2F, true},  // y 40
        {30.5F, 30.5F, 22.9F, false},
        {-0.01F, 10.5F, 30, true},    // outside horizontally
        {512.0F, 10.5F, 30, true},
        {10.5F, 512.0F, 30, true},
        {NAN, 10.5F, 30, true},
        {10.5F, 10.5F, NAN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.z << ", " << c.d);
        EXPECT_EQ(map_clip(c.x, c.z, c.d), c.solid);
    }
}

TEST_F(Physics, FootstepsWhileWalking) {
    struct Case {
        const char* name;
        float x;
        uint8_t keys;
        const char* prefix;
        // Seconds between two steps. Sprinting divides the walking period by its speed factor: 0.5
        // / 1.3 = 0.3846154.
        float period;
    };
    const Case cases[] = {
        {"walking", 250.5F, PLAYER_KEY_FORWARD, "wav/footstep", 0.5F},
        {"sprinting", 250.5F, PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT, "wav/footstep", 0.3846154F},
        {"wading", 100.5F, PLAYER_KEY_FORWARD, "wav/wade", 0.5F},
        {"sneaking", 250.5F, PLAYER_KEY_FORWARD | PLAYER_KEY_SNEAK, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player& p = spawn(1, c.x, 6, 245.5F);
        p.orientation[0] = 0;
        p.orientation[2] = 1;
        p.keys = c.keys;
        // Starts the period now, so the first sound is due one full period later and not at a
        // moment left over from settling.
        p.sound_feet_started = fake_now;
        std::vector<float> times;
        for (int i = 0; i < 125; i++) { // 2 s
            size_t heard = sounds.size();
            step();
            if (sounds.size() > heard) {
                times.push_back(fake_now);
                const std::string& s = sounds.back();
                // rfind from position 0 tests whether the name starts with the prefix. With no
                // prefix expected, "-" matches none of these names, so a sound made while sneaking
                // fails here as well.
                EXPECT_EQ(s.rfind(c.prefix ? c.prefix : "-", 0), 0u) << s;
                // The fifth character from the end stands right before ".wav" and is the number of
                // the variant, 1 to 4.
                EXPECT_TRUE(s.size() > 5 && s[s.size() - 5] >= '1' && s[s.size() - 5] <= '4') << s;
            }
        }
        if (!c.prefix) {
            EXPECT_TRUE(times.empty());
            continue;
        }
        ASSERT_GE(times.size(), 3u);
        for (size_t i = 1; i < times.size(); i++) {
            // A sound comes in the first step after the period has passed. Walking needs 0.5 /
            // 0.016 = 31.25 steps, so it falls on the 32nd, after 0.512 s; the upper bound of
            // 0.524 s leaves room for float rounding but not for another step.
            EXPECT_GT(times[i] - times[i - 1], c.period);
            EXPECT_LT(times[i] - times[i - 1], c.period + DT * 1.5F);
        }
    }
}

TEST_F(Physics, OrientationSmoothing) {
    // Remote players: orientation_smooth * 0.9^(60 dt) + orientation * 0.1^(60 dt).
    for (int id : {1, 2}) {
        Player& p = players[id];
        p = {};
        p.connected = 1;
        p.orientation_smooth[0] = 1;
        p.orientation[2] = 1;
    }
    gamestate.local_player_id = 2;
    players_update(DT, 0);
    // The exponent is 60 * 0.016 = 0.96, giving 0.9038 of the old direction and 0.1096 of the new
    // one.
    EXPECT_NEAR(players[1].orientation_smooth[0], std::pow(0.9F, 0.96F), 1e-6F);
    EXPECT_NEAR(players[1].orientation_smooth[2], std::pow(0.1F, 0.96F), 1e-6F);
    EXPECT_EQ(players[2].orientation_smooth[0], 1) << "the local player follows the camera instead";
    EXPECT_EQ(players[2].orientation_smooth[2], 0);

    // The local player: 0.7^(60 dt) and 0.3^(60 dt) towards the camera's forward
    // vector, and orientation is that normalised.
    camera.rot_x = 0;
    camera.rot_y = 1.5707964F; // forward (0, 0, 1)
    player_local_update(DT);
    Player& local = players[2];
    float sx = std::pow(0.7F, 0.96F);
    float sz = std::pow(0.3F, 0.96F);
    EXPECT_NEAR(local.orientation_smooth[0], sx, 1e-6F);
    EXPECT_NEAR(local.orientation_smooth[2], sz, 1e-6F);
    // The weights 0.7101 and 0.3148 do not make a unit vector: its length is 0.7768. The smoothed
    // value is kept as it is and orientation gets the divided one, about (0.914, 0, 0.405).
    EXPECT_NEAR(local.orientation[0], sx / std::hypot(sx, sz), 1e-5F);
    EXPECT_NEAR(local.orientation[2], sz / std::hypot(sx, sz), 1e-5F);
}

TEST_F(Physics, CanSeeBySpectatorAndTeam) {
    struct Case {
        int8_t local_team, team;
        uint8_t connected;
        int visible;
    };
    const Case cases[] = {
        {0, 0, 1, 1},
        {1, 1, 1, 1},
        {0, 1, 1, 0},
        {0, TEAM_SPECTATOR, 1, 0},
        {TEAM_SPECTATOR, 0, 1, 1},
        {TEAM_SPECTATOR, 1, 1, 1},
        {TEAM_SPECTATOR, TEAM_SPECTATOR, 1, 0}, // a spectator is no team to follow
        {0, 0, 0, 0},
        {TEAM_SPECTATOR, 1, 0, 0},
    };
    gamestate.local_player_id = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.local_team) << " sees " << int(c.team));
        // Player 7 is the local one, the viewer; `p` is a separate object that stands for the
        // player being looked at.
        players[7].team = c.local_team;
        Player p {};
        p.team = c.team;
        p.connected = c.connected;
        EXPECT_EQ(player_can_see(&p), c.visible);
    }
}

TEST_F(Physics, LocalToolFallsBackWhenEmpty) {
    struct Case {
        uint8_t held, grenades, ammo, reserve, blocks;
        uint8_t expected;
    };
    // An empty grenade hand falls back to the gun, then to blocks, then to the spade. The gun
    // counts as usable with reserve ammo alone, and when it is empty the spade comes next even
    // with grenades left.
    const Case cases[] = {
        {TOOL_GRENADE, 1, 0, 0, 0, TOOL_GRENADE},
        {TOOL_GRENADE, 0, 5, 0, 0, TOOL_GUN},
        {TOOL_GRENADE, 0, 0, 0, 10, TOOL_BLOCK},
        {TOOL_GRENADE, 0, 0, 0, 0, TOOL_SPADE},
        {TOOL_GUN, 0, 0, 1, 0, TOOL_GUN},
        {TOOL_GUN, 3, 0, 0, 0, TOOL_SPADE},
        {TOOL_BLOCK, 0, 0, 0, 0, TOOL_SPADE},
        {TOOL_SPADE, 0, 0, 0, 0, TOOL_SPADE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.held) << " -> " << int(c.expected));
        Player& p = players[gamestate.local_player_id];
        p = {};
        p.held_tool = c.held;
        gamestate.grenades = c.grenades;
        gamestate.ammo = c.ammo;
        gamestate.ammo_reserved = c.reserve;
        gamestate.blocks = c.blocks;
        // 99 is none of the tools, so it shows whether previous_tool was written: it must survive
        // when the held tool stays and be replaced by the emptied tool when it changes.
        gamestate.previous_tool = 99;
        player_local_update(DT);
        EXPECT_EQ(p.held_tool, c.expected);
        EXPECT_EQ(gamestate.previous_tool, c.expected == c.held ? 99 : c.held);
        EXPECT_EQ(p.items_show, c.expected == c.held ? 0 : 1);
    }
}

// A jump key tapped and released between two steps still jumps once; a tap in
// the air or typed into the chat line does not wait for later.
TEST_F(Physics, AJumpTapWithinOneFrameJumps) {
    Player& p = players[gamestate.local_player_id];
    auto tap = [] {
        // Press and release both arrive before the next update, so by then the key reads as up.
        // The jump has to be remembered from the event itself.
        window_keys_event(ACTION_JUMP, WINDOW_PRESS, 0);
        window_keys_event(ACTION_JUMP, WINDOW_RELEASE, 0);
    };
    p = {};
    tap();
    player_local_update(DT);
    EXPECT_EQ(p.jump, 1);

    p = {};
    p.airborne = 1;
    tap();
    player_local_update(DT);
    p.airborne = 0;
    player_local_update(DT);
    EXPECT_EQ(p.jump, 0) << "the tap in the air is gone on landing";

    player_local.text_input = 1;
    tap();
    player_local_update(DT);
    player_local.text_input = 0;
    player_local_update(DT);
    EXPECT_EQ(p.jump, 0) << "typed, not jumped";
}

TEST_F(Physics, LocalFireBitsAndSprintRaise) {
    Player& p = players[gamestate.local_player_id];
    // Blocks here and ammo below keep the held tool usable. With none left, the update would
    // switch to another tool and the input bits would be those of that tool.
    gamestate.blocks = 50;
    struct Case {
        uint8_t tool;
        int left, right;
        uint8_t input_before, input_after;
    };
    const Case cases[] = {
        {TOOL_SPADE, 1, 1, 0, PLAYER_INPUT_PRIMARY | PLAYER_INPUT_SECONDARY},
        {TOOL_BLOCK, 0, 1, PLAYER_INPUT_PRIMARY, PLAYER_INPUT_SECONDARY},
        {TOOL_SPADE, 0, 0, PLAYER_INPUT_PRIMARY | PLAYER_INPUT_SECONDARY, 0},
        // The gun's secondary is the scope: the right button leaves it alone.
        {TOOL_GUN, 1, 1, 0, PLAYER_INPUT_PRIMARY},
        {TOOL_GUN, 0, 0, PLAYER_INPUT_SECONDARY, PLAYER_INPUT_SECONDARY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tool " << int(c.tool) << " buttons " << c.left << c.right);
        p = {};
        p.held_tool = c.tool;
        p.ammo = 10;
        gamestate.ammo = 10;
        p.input = c.input_before;
        player_local.button_left = c.left;
        player_local.button_right = c.right;
        player_local_update(DT);
        EXPECT_EQ(p.input, c.input_after);
    }

    p = {};
    window_keys[ACTION_SPRINT] = 1;
    // While sprint is held the update stores the current time in item_showup and leaves items_show
    // off. The first update after the release turns it on and stamps items_show_start with the new
    // time.
    fake_now = 20;
    player_local_update(DT);
    EXPECT_EQ(p.item_showup, 20);
    EXPECT_FALSE(p.items_show);
    window_keys[ACTION_SPRINT] = 0;
    fake_now = 20.2F;
    player_local_update(DT);
    EXPECT_TRUE(p.items_show) << "the item is raised again after sprinting";
    EXPECT_EQ(p.items_show_start, 20.2F);
}

TEST_F(Physics, ResetKeepsOrClearsKills) {
    Player& p = players[5];
    p.kills = 7;
    p.alive = p.connected = p.airborne = p.wade = p.jump = 1;
    p.held_tool = TOOL_SPADE;
    p.velocity[1] = 3;
    // Resetting a single player clears its state but leaves the kill count; resetting them all,
    // further down, clears that too.
    player_reset(&p);
    EXPECT_EQ(p.kills, 7);
    EXPECT_EQ(p.held_tool, TOOL_GUN);
    EXPECT_EQ(p.velocity[1], 0);
    EXPECT_FALSE(p.alive || p.connected || p.airborne || p.wade || p.jump);
    EXPECT_EQ(p.color.red, 111);
    players_reset();
    EXPECT_EQ(p.kills, 0);
}

TEST(Aabb, RayEntryDistance) {
    AABB box {};
    aabb_set_size(&box, 2, 2, 2);
    aabb_set_center(&box, 5, 0, 0); // x 4..6, y and z -1..1
    EXPECT_FLOAT_EQ(box.min_x, 4);
    EXPECT_FLOAT_EQ(box.max_y, 1);
    struct Case {
        const char* name;
        Ray ray;
        float distance;
    };
    // A ray is its origin followed by its direction. The result is a distance in map units, not a
    // multiple of the direction: (2, 0, 0) reaches x 4 at parameter 2 and still gives 4. The
    // slanted ray enters at (4, 1, 0), sqrt(16 + 4) away. -1 stands for no entry ahead, which
    // includes a start inside the box.
    const Case cases[] = {
        {"straight on", {{0, 0, 0}, {1, 0, 0}}, 4},
        {"direction not unit", {{0, 0, 0}, {2, 0, 0}}, 4},
        {"slanted", {{0, 3, 0}, {4, -2, 0}}, std::sqrt(20.0F)}, // entry parameter 1
        {"misses", {{0, 2, 0}, {1, 0, 0}}, -1},
        {"behind", {{10, 0, 0}, {1, 0, 0}}, -1},
        {"inside", {{5, 0, 0}, {1, 0, 0}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(aabb_intersection_ray(box, c.ray), c.distance, 1e-5F);
    }
    AABB other = box;
    aabb_set_center(&other, 7, 0, 0); // touches at x 6: closed
    EXPECT_TRUE(aabb_intersection(box, other));
    aabb_set_center(&other, 7.01F, 0, 0);
    EXPECT_FALSE(aabb_intersection(box, other));
}

TEST(Aabb, TerrainTouchIsClosedAndStartsAtTheLowestY) {
    map_init(); // floor at y 0
    map_set(100, 10, 100, 0x808080);
    AABB box {};
    aabb_set_size(&box, 0.5F, 0.5F, 0.5F);
    struct Case {
        float x, y, z;
        int lowest_y;
        bool touches;
    };
    // The box reaches 0.25 from its centre. At y 11.25 its underside is exactly 11, the top of
    // block 10, and touches; at 11.26 it does not. Over the floor the underside is at 0.95, inside
    // block 0, unless the search starts at y 1. Outside the map and for NaN the answer is no
    // contact, the opposite of map_clip.
    const Case cases[] = {
        {100.5F, 11.25F, 100.5F, 0, true},   // resting on the top face
        {100.5F, 11.26F, 100.5F, 0, false},
        {99.75F, 10.5F, 100.5F, 0, true},    // against the side
        {99.74F, 10.5F, 100.5F, 0, false},
        {50.5F, 1.2F, 50.5F, 0, true},       // on the floor
        {50.5F, 1.2F, 50.5F, 1, false},      // floor not tested
        {-5, 1.2F, 50.5F, 0, false},         // outside the map
        {NAN, 1.2F, 50.5F, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.z);
        aabb_set_center(&box, c.x, c.y, c.z);
        EXPECT_EQ(aabb_intersection_terrain(box, c.lowest_y), c.touches);
    }
}

} // namespace
