// The camera controllers of each mode on small fixture maps (program frame).
#include "camera.h"
#include "config.h"
#include "map.h"
#include "player.h"
#include "window.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float DT = 0.016F;
constexpr float QUARTER_TURN = 1.5707964F;

void fill(int x0, int x1, int y0, int y1, int z0, int z1) {
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++)
                map_set(x, y, z, 0x808080);
}

class CameraControl : public ::testing::Test {
protected:
    void SetUp() override {
        map_init();
        players_reset();
        player_local = {};
        players[0].team = 0; // the local player plays in team 0
        for (int& key : window_keys)
            key = 0;
        for (int i = 0; i < 3; i++)
            camera_movement[i] = camera_velocity[i] = camera_death_velocity[i] = 0;
        camera_follow_distance = 0;
        hud_spectate_follow = 0;
        hud_spectate_target = 0;
        camera.mode = CAMERA_MODE_SPECTATOR;
        place(256.5F, 30, 256.5F);
        camera.rot_x = 0;
        camera.rot_y = QUARTER_TURN; // level, along +z
    }

    static void place(float x, float y, float z) {
        camera.x = x;
        camera.y = y;
        camera.z = z;
    }

    static Player& teammate(int id, float x, float y, float z) {
        Player& p = players[id];
        p = {};
        p.connected = p.alive = 1;
        p.team = 0;
        float at[3] = {x, y, z};
        for (int i = 0; i < 3; i++)
            p.pos[i] = p.physics_eye[i] = at[i];
        return p;
    }
};

TEST_F(CameraControl, SpectatorStopsOnTheBlockedAxisOnly) {
    struct Case {
        const char* name;
        float start[3];
        float yaw;
        int keys[2];      // actions held
        int blocked;      // the axis that must stop
        int sliding;      // an axis that keeps moving
    };
    const Case cases[] = {
        {"wall across x", {258.9F, 30, 256.5F}, 0.7853982F, {ACTION_MOVE_FORWARD, 0}, 0, 2},
        {"floor below", {256.5F, 1.7F, 256.5F}, 0, {ACTION_MOVE_FORWARD, ACTION_CROUCH}, 1, 2},
        {"map edge", {0.2F, 30, 256.5F}, 4.712389F, {ACTION_MOVE_FORWARD, ACTION_MOVE_LEFT}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fill(260, 260, 25, 35, 240, 280);
        place(c.start[0], c.start[1], c.start[2]);
        camera.rot_x = c.yaw;
        for (int action : c.keys)
            window_keys[action] = 1;
        for (int i = 0; i < 20; i++) {
            float before[3] = {camera.x, camera.y, camera.z};
            camera_update(DT);
            float after[3] = {camera.x, camera.y, camera.z};
            if (i < 15)
                continue; // the last updates are all against the obstacle
            EXPECT_EQ(camera_movement[c.blocked], 0);
            EXPECT_EQ(after[c.blocked], before[c.blocked]);
            EXPECT_GT(std::fabs(after[c.sliding] - before[c.sliding]), 0.1F);
            EXPECT_NEAR(after[c.sliding] - before[c.sliding], camera_movement[c.sliding], 1e-4F);
        }
        // Stopped at the obstacle, not short of it.
        AABB box {};
        aabb_set_size(&box, 0.8F, 0.8F, 0.8F);
        aabb_set_center(&box, camera.x, camera.y, camera.z);
        EXPECT_FALSE(aabb_intersection_terrain(box, 0));
    }
    EXPECT_GE(camera.x, 0);
}

TEST_F(CameraControl, SpectatorMovementDecaysWithoutKeys) {
    struct Case {
        float start;   // one component of camera_movement
        float dt;
        int steps;
        float expected;
    };
    const Case cases[] = {
        {0.5F, 0.01F, 100, 0.5F * 0.0025F}, // one second: the factor 0.0025
        {-0.8F, 0.01F, 100, -0.8F * 0.0025F},
        {0.5F, 0.016F, 1, 0.5F * std::pow(0.0025F, 0.016F)},
        {1.5F, 0.016F, 1, 1.5F},   // a block or more per step is kept
        {-1.5F, 0.016F, 1, -1.5F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " for " << c.steps << " x " << c.dt);
        SetUp();
        camera_movement[2] = c.start;
        float moved = 0;
        for (int i = 0; i < c.steps; i++) {
            float before = camera.z;
            camera_update(c.dt);
            moved += camera.z - before;
            EXPECT_EQ(camera_velocity[2], camera_movement[2]);
        }
        EXPECT_NEAR(camera_movement[2], c.expected, std::fabs(c.expected) * 1e-4F);
        EXPECT_NE(moved, 0);
    }
}

TEST_F(CameraControl, FollowedPlayerWhoDiesLeavesTheCameraInPlace) {
    hud_spectate_follow = 1;
    hud_spectate_target = 5; // ids 5 and 6 may not be spectated, 7 may
    players[5].connected = 1;
    players[5].team = 1;
    Player& p = teammate(7, 200.5F, 20, 210.5F);
    p.velocity[0] = 0.2F;
    camera_update(DT);
    EXPECT_EQ(hud_spectate_target, 7);
    EXPECT_FLOAT_EQ(camera.x, 200.5F);
    EXPECT_FLOAT_EQ(camera.y, 21.1F);
    EXPECT_FLOAT_EQ(camera_velocity[0], 0.2F);
    p.keys = PLAYER_KEY_CROUCH;
    camera_update(DT);
    EXPECT_FLOAT_EQ(camera.y, 21.05F);

    p.alive = 0;
    p.pos[1] = p.physics_eye[1] = 5; // the body falls away
    camera_update(DT);
    EXPECT_EQ(hud_spectate_target, 7);
    EXPECT_FLOAT_EQ(camera.x, 200.5F);
    EXPECT_FLOAT_EQ(camera.y, 21.05F);
    EXPECT_FLOAT_EQ(camera.z, 210.5F);
    window_keys[ACTION_MOVE_FORWARD] = 1;
    camera_update(DT);
    EXPECT_GT(camera.z, 210.8F) << "free flight resumes from where the camera was";
}

TEST_F(CameraControl, ChaseCameraSwingsInFrontOfAWallAndBacksOff) {
    camera.mode = CAMERA_MODE_THIRD_PERSON;
    camera.rot_x = QUARTER_TURN; // looking along +x: the camera sits towards -x
    hud_spectate_target = 3;
    fill(259, 259, 28, 33, 254, 259);
    // The head 0.03 from the wall: a 0.4 box there touches it, and the box in front
    // first comes free at 0.2 (the first free distance, 0.1 after the margin).
    Player& p = teammate(3, 260.03F, 30.5F, 256.5F);
    camera_follow_distance = 3;
    camera_update(DT);
    EXPECT_NEAR(camera_follow_distance, -0.1F, 1e-5F);
    EXPECT_NEAR(camera.x, 260.13F, 1e-4F) << "in front of the player";

    p.pos[0] = 266.07F; // away from the wall: the distance grows back at 8 blocks per second
    for (int i = 1; i <= 60; i++) {
        camera_update(DT);
        EXPECT_NEAR(camera_follow_distance, std::min(-0.1F + 8 * DT * i, 5.0F), 1e-4F) << i;
    }
    EXPECT_NEAR(camera.x, 261.07F, 1e-3F);

    // A wall nearer behind: the box first touches it at 3.9, the camera jumps to
    // 0.1 short of that.
    fill(261, 261, 28, 33, 254, 259);
    camera_update(DT);
    EXPECT_NEAR(camera_follow_distance, 3.8F, 1e-4F);

    // Riding along while following a living player, orbiting its body once dead.
    hud_spectate_follow = 1;
    camera_update(DT);
    EXPECT_FLOAT_EQ(camera.x, p.physics_eye[0]);
    p.alive = 0;
    camera_update(DT);
    EXPECT_FLOAT_EQ(camera.y, 31.5F); // the orbit centre rises by 1 over a dead body
}

TEST_F(CameraControl, DeathCameraFallsBouncesAndHandsOver) {
    place(256.5F, 6, 256.5F);
    hud_spectate_target = 9;
    camera_follow_distance = 2;
    camera_death_start(0, 256.5F, 6, 253.5F);
    EXPECT_EQ(camera.mode, CAMERA_MODE_DEATH);
    EXPECT_EQ(hud_spectate_target, 0);
    EXPECT_EQ(camera_follow_distance, 0);
    EXPECT_NEAR(camera_death_velocity[2], 3, 1e-6F);

    // Free: gravity twice, then the move.
    camera_update(DT);
    EXPECT_NEAR(camera_death_velocity[1], -64 * DT, 1e-5F);
    EXPECT_NEAR(camera.y, 6 - 64 * DT * DT, 1e-5F);
    EXPECT_NEAR(camera.z, 256.5F + 3 * DT, 1e-5F);

    int bounces = 0;
    int updates = 0;
    for (; updates < 1000 && camera.mode == CAMERA_MODE_DEATH; updates++) {
        float v[3] = {camera_death_velocity[0], camera_death_velocity[1] - 32 * DT, camera_death_velocity[2]};
        float where = camera.y;
        camera_update(DT);
        if (camera.y != where)
            continue;
        bounces++;
        EXPECT_NEAR(camera_death_velocity[1], -0.5F * v[1], 1e-5F);
        EXPECT_NEAR(camera_death_velocity[2], 0.5F * v[2], 1e-5F);
        EXPECT_GT(camera.y - 0.4F, 0.99F) << "on the floor, not through it";
    }
    EXPECT_GE(bounces, 2);
    ASSERT_EQ(camera.mode, CAMERA_MODE_THIRD_PERSON) << "never came to rest";
    EXPECT_LT(updates, 200); // about three seconds
    EXPECT_LT(std::hypot(camera_death_velocity[0], camera_death_velocity[1], camera_death_velocity[2]), 32 * DT);

    // With fine steps the speed itself falls below 0.05 first.
    SetUp();
    place(256.5F, 6, 256.5F);
    camera_death_start(0, 256.5F, 6, 253.5F);
    for (int i = 0; i < 100000 && camera.mode == CAMERA_MODE_DEATH; i++)
        camera_update(0.001F);
    EXPECT_EQ(camera.mode, CAMERA_MODE_THIRD_PERSON);
    EXPECT_LT(std::hypot(camera_death_velocity[0], camera_death_velocity[1], camera_death_velocity[2]), 0.05F);
}

TEST_F(CameraControl, FirstPersonAndOverviewEyes) {
    camera.mode = CAMERA_MODE_FIRST_PERSON;
    Player& p = players[0];
    p.physics_eye[0] = 100;
    p.physics_eye[1] = 10;
    p.physics_eye[2] = 120;
    p.velocity[1] = -0.5F;
    camera_update(DT);
    EXPECT_TRUE(p.alive && p.connected);
    EXPECT_FLOAT_EQ(camera.x, 100);
    EXPECT_FLOAT_EQ(camera.y, 11.1F);
    EXPECT_FLOAT_EQ(camera.z, 120);
    EXPECT_FLOAT_EQ(camera_eye_height, 10.2F);
    EXPECT_FLOAT_EQ(camera_velocity[1], -0.5F);

    camera.mode = CAMERA_MODE_OVERVIEW;
    camera_update(DT);
    EXPECT_EQ(camera.x, 256);
    EXPECT_EQ(camera.y, 79);
    EXPECT_EQ(camera.z, 256);
    EXPECT_EQ(camera_velocity[1], 0);
}

} // namespace
