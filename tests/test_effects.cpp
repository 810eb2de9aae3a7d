// The effect hooks end to end inside the process: falling debris sounds and
// crumbles, server block hits burst, grenades announced by the server fly, the
// players' sounds play locally or in the world, and a walking player's footsteps
// stop when the server says the player left.
#include "camera.h"
#include "chunk.h"
#include "debris.h"
#include "effects.h"
#include "frame.h"
#include "grenade.h"
#include "main.h"
#include "map.h"
#include "map_edits.h"
#include "model.h"
#include "network.h"
#include "network_handlers.h"
#include "particle.h"
#include "player.h"
#include "render_list.h"
#include "support/null_sound.h"
#include "texture.h"
#include "tracer.h"
#include "window.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each test starts on a fresh map with no debris, particles or grenades, and with the camera at
// (100, 20, 100), at most some 25 blocks from where the effects happen. Sounds go to the null
// device, so the tests look at which channels are in use instead of listening.
class Effects : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs.
        ASSERT_TRUE(null_sound_start());
        sound_init();
        effects_init();
        debris_init();
        network_match_start();
        map_collapsing_clear();
        map_init();
        map_edits_clear();
        chunk_pending_clear();
        particle_init();
        grenade_clear();
        camera.x = 100;
        camera.y = 20;
        camera.z = 100;
    }
    void TearDown() override { map_collapsing_clear(); }
    static void dispatch(const PacketWriter& w) {
        // Only the first w.length bytes are copied, so the handler gets a packet of the length
        // written and not the writer's whole buffer.
        std::vector<uint8_t> packet(w.data.begin(), w.data.begin() + static_cast<long>(w.length));
        network_dispatch(packet);
    }
};

TEST_F(Effects, FallingDebrisSoundsBouncesAndCrumbles) {
    // A pillar with a three-block arm; removing the pillar's top frees the arm.
    for (int y = 1; y <= 4; y++)
        map_set(100, y, 100, 0x00102030);
    for (int x = 101; x <= 103; x++)
        map_set(x, 4, 100, 0x00405060);
    // The arm at x 101 to 103 touches the pillar only through this block. The physics check is
    // then given the same position, now air, and has to find the arm from there.
    map_set(100, 4, 100, MAP_AIR);
    map_update_physics(100, 4, 100);
    ASSERT_EQ(map_collapsing[0].used, 1);
    EXPECT_EQ(count_playing(sound_debris), 1);

    int bounces = 0;
    // The bound of 4000 steps of 0.016 s is 64 s of simulated time, so a group that never comes to
    // rest fails the assertion below instead of hanging the test.
    for (int i = 0; i < 4000 && map_collapsing[0].used; i++) {
        int before = count_playing(sound_bounce);
        map_collapsing_update(0.016F);
        // A bounce is a rise in the number of playing bounce sounds over one step; several sounds
        // started within the same step count once.
        bounces += count_playing(sound_bounce) > before;
    }
    ASSERT_EQ(map_collapsing[0].used, 0) << "came to rest";
    EXPECT_GE(bounces, 1);
    ASSERT_EQ(particle_count(), 2 * 3) << "two particles per block";
    for (int i = particle_start; i != particle_end; i++) {
        // The arm's colour, not the pillar's 0x00102030: the particles come from the blocks that
        // fell.
        EXPECT_EQ(particles[i].color, 0x00405060U);
        EXPECT_GE(particles[i].size, 0.25F);
        EXPECT_LE(particles[i].size, 0.4F);
    }
}

TEST_F(Effects, ServerBlockHitBurstsInTheBlocksColour) {
    map_set(90, 5, 95, 0x00ABCDEF);
    PacketWriter w = packet_writer(PACKET_BLOCK_ACTION);
    packet_write_u8(&w, 1);
    packet_write_u8(&w, 1);
    packet_write_block(&w, 90, 5, 95);
    dispatch(w);
    EXPECT_TRUE(map_isair(90, 5, 95));
    ASSERT_EQ(particle_count(), 8);
    // The block is already air by now, so its colour has to be picked up before the block is
    // removed.
    EXPECT_EQ(particles[particle_start].color, 0x00ABCDEFU);
    EXPECT_FLOAT_EQ(particles[particle_start].x, 90.5F);
    EXPECT_LE(particles[particle_start].size, 0.25F);
}

TEST_F(Effects, ServerGrenadeIsFlown) {
    PacketWriter w = packet_writer(PACKET_GRENADE);
    packet_write_u8(&w, 9);
    packet_write_f32(&w, 2.0F);
    // The coordinates all differ, so swapped axes would show in the x and y checks below. Position
    // and velocity are compared with a small tolerance.
    const float pos[3] = {120, 30, 110};
    const float velocity[3] = {0.5F, 0, 0};
    packet_write_point(&w, pos);
    packet_write_direction(&w, velocity);
    dispatch(w);
    ASSERT_EQ(grenade_count(), 1);
    const Grenade& g = grenades[0];
    EXPECT_EQ(g.owner, 9);
    EXPECT_FLOAT_EQ(g.fuse_length, 2.0F);
    EXPECT_NEAR(g.pos[0], 120, 1e-4);
    EXPECT_NEAR(g.pos[1], 30, 1e-4);
    EXPECT_NEAR(g.velocity[0], 0.5F, 1e-6);
}

TEST_F(Effects, PlayerSoundsAreLocalOrInTheWorld) {
    effects_player_sound("wav/jump.wav", 100, 20, 100, 4, 0);
    effects_player_sound("wav/land.wav", 110, 20, 100, 4, 1);
    effects_sound_at("wav/build.wav", 100, 20, 100, -1);
    effects_sound("wav/nosuch.wav");
    // Four calls but three channels: the unknown file name must not take one. The channels are
    // numbered in call order, which the lookups below rely on.
    ASSERT_EQ(sound_channels_used(), 3);
    // The last argument of effects_player_sound decides this: 0 makes the sound local, 1 places it
    // in the world. The player number 4 comes back as stick_to in both cases.
    EXPECT_EQ(sound_channel(0)->local, 1);
    EXPECT_EQ(sound_channel(0)->stick_to, 4);
    EXPECT_EQ(sound_channel(1)->local, 0);
    EXPECT_EQ(sound_channel(1)->stick_to, 4);
    EXPECT_EQ(sound_channel(2)->stick_to, -1);
}

TEST_F(Effects, FootstepsOfAWalkingPlayerStopWhenThePlayerLeaves) {
    Player& p = players[12];
    player_reset(&p);
    p.connected = p.alive = 1;
    p.pos[0] = 105.5F;
    p.pos[1] = 3.0F;
    p.pos[2] = 100.5F;
    p.orientation[0] = 1;
    p.keys = PLAYER_KEY_FORWARD;
    // Walks for at most 300 steps, 4.8 s of simulated time, and stops at the first step that
    // leaves one of the four footstep sounds playing.
    for (int i = 0; i < 300 && count_playing(sound_footstep1) + count_playing(sound_footstep2) +
                                         count_playing(sound_footstep3) + count_playing(sound_footstep4) ==
                                     0;
         i++)
        players_update(0.016F, 1);
    ASSERT_EQ(sound_channels_used(), 1) << "a footstep plays";
    EXPECT_EQ(sound_channel(0)->stick_to, 12);
    PacketWriter w = packet_writer(PACKET_PLAYER_LEFT);
    packet_write_u8(&w, 12);
    dispatch(w);
    // The channel is checked only after both the packet and a sound update have been handled.
    sound_update();
    EXPECT_EQ(sound_channels_used(), 0);
}

} // namespace

// Pictures of the effects in the real frame (e2e: needs a display). Each view is
// compared with the same view without the effect; the pictures are kept in the
// build folder for a look.

namespace {

constexpr int SHOT_W = 320;
constexpr int SHOT_H = 240;

// Time for particles and tracers in the picture tests. It moves only when a test adds to it, so
// the real time spent drawing has no effect on the pictures.
float picture_now = 0;
float picture_clock() { return picture_now; }

class EffectsPicture : public ::testing::Test {
protected:
    // Runs once for the class. A failed step just returns, and the window check in SetUp then
    // fails the tests; without BRICKFRONT_E2E nothing is opened and they are skipped.
    static void SetUpTestSuite() {
        if (!std::getenv("BRICKFRONT_E2E"))
            return;
        // This changes the working directory of the whole process, so relative paths used from
        // here on start at the run directory.
        if (chdir(BRICKFRONT_RUN_DIR) != 0)
            return;
        config_defaults(&settings);
        settings.window_width = SHOT_W;
        settings.window_height = SHOT_H;
        settings.multisamples = 0;
        if (!display_init_offscreen("effects"))
            return;
        kv6_init();
        particle_init();
        tracer_init();
        chunk_init_workers(2);
        // The chunks are built once, with up to 60 seconds allowed. The tests of this class don't
        // edit the map; one that did would have to rebuild them before taking a picture.
        chunk_rebuild_all();
        chunk_build_all(60);
    }
    static void TearDownTestSuite() {
        map_collapsing_clear();
        if (window)
            window_deinit();
    }
    void SetUp() override {
        if (!std::getenv("BRICKFRONT_E2E"))
            GTEST_SKIP() << "needs a display; run through the e2e test";
        ASSERT_NE(nullptr, window);
        ASSERT_EQ(1, render_gl_ready());
        particle_set_clock(picture_clock);
        tracer_set_clock(picture_clock);
        picture_now = 10;
        particle_init();
        tracer_init();
        map_collapsing_clear();
        // From above the flat ground, looking along -z and down a little.
        camera.mode = CAMERA_MODE_SPECTATOR;
        camera.x = 256.5F;
        camera.y = 6.0F;
        camera.z = 270.0F;
        camera.rot_x = 3.14159265F;
        // Level would be about 1.57 (half of pi), so 1.75 looks down by some 0.18 radians, or 10
        // degrees.
        camera.rot_y = 1.75F;
    }
    void TearDown() override {
        // Detaches the hand-driven clock, which would otherwise stand still for tests that run
        // later in the same process.
        particle_set_clock(nullptr);
        tracer_set_clock(nullptr);
    }
    // The frame as RGB rows top-down, also saved as effects_<name>.png.
    static std::vector<uint8_t> frame(const char* name) {
        // Four bytes per pixel, although only the first three are compared; changed() steps
        // through the result in fours.
        std::vector<uint8_t> rgba(static_cast<size_t>(SHOT_W) * SHOT_H * 4);
        for (int pass = 0; pass < 2; pass++) { // models build their lists on the first draw
            display_frame();
            glFinish();
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, SHOT_W, SHOT_H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::vector<uint8_t> flipped(rgba.size());
        size_t row = static_cast<size_t>(SHOT_W) * 4;
        // OpenGL returns the bottom row first, so output row 0 is taken from row 239.
        for (int y = 0; y < SHOT_H; y++)
            std::memcpy(flipped.data() + y * row, rgba.data() + (SHOT_H - 1 - y) * row, row);
        for (size_t i = 3; i < flipped.size(); i += 4)
            flipped[i] = 255;
        std::string path = std::string(BRICKFRONT_BINARY_DIR) + "/tests/effects_" + name + ".png";
        lodepng_encode32_file(path.c_str(), flipped.data(), SHOT_W, SHOT_H);
        return flipped;
    }
    // Pixels that differ by more than 24 in some channel, and how many of those are
    // near `color` (within 40 per channel).
    static std::pair<int, int> changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t color) {
        int differ = 0, near = 0;
        for (size_t i = 0; i < a.size(); i += 4) {
            int d = 0, n = 0;
            for (int k = 0; k < 3; k++) {
                d = std::max(d, std::abs(a[i + k] - b[i + k]));
                n = std::max(n, std::abs(b[i + k] - static_cast<int>(color >> (8 * k) & 0xFF)));
            }
            differ += d > 24;
            near += d > 24 && n <= 40;
        }
        return {differ, near};
    }
};

TEST_F(EffectsPicture, ExplosionCloudIsAGreyBurstOfCubes) {
    auto before = frame("none");
    particle_create(0x505050, 256.5F, 2.5F, 258.5F, 20, 1.5F, 64, 0.1F, 0.5F);
    for (int i = 0; i < 5; i++) {
        // The clock and the simulation advance by the same step; after five steps the clock reads
        // 10.08.
        picture_now += 0.016F;
        particle_update(0.016F);
    }
    auto after = frame("explosion");
    auto [differ, grey] = changed(before, after, 0x505050);
    EXPECT_GT(differ, 300) << "the cloud covers part of the view";
    // Grey means each channel of the new pixel lies between 40 and 120, and more than half of the
    // changed pixels must do so.
    EXPECT_GT(grey, differ / 2) << "and it is grey";
}

TEST_F(EffectsPicture, GrenadeInFlightIsDrawn) {
    // SetUp doesn't clear grenades, so one left by an earlier test would otherwise appear in the
    // reference picture as well.
    grenade_clear();
    auto before = frame("none");
    const float pos[3] = {256.5F, 4.5F, 266.0F};
    const float velocity[3] = {0.3F, 0.2F, 0};
    ASSERT_NE(grenade_spawn(0, 100, pos, velocity), nullptr);
    auto after = frame("grenade");
    // Cleared before the check, so the grenade is gone from later pictures whether or not the
    // check passes.
    grenade_clear();
    EXPECT_GT(changed(before, after, 0).first, 30) << "the grenade model is on the screen";
}

TEST_F(EffectsPicture, TracersAndCasingsAreDrawnAsModels) {
    auto before = frame("none");
    // Across the view, one above the other, 5 blocks ahead.
    for (int i = 0; i < 3; i++)
        tracer_add(i, 253.0F, 4.0F + 0.6F * i, 265.0F, 8.0F, 0.0F, 0.0F);
    auto tracers_only = frame("tracers");
    EXPECT_GT(changed(before, tracers_only, 0).first, 20) << "tracers are visible";

    // A local player outside the players table, used only to supply the weapon, position and
    // direction of each casing. The three casings lie at x 256.0, 256.4 and 256.8, two blocks
    // ahead of the camera.
    Player shooter {};
    for (int i = 0; i < 3; i++) {
        shooter.weapon = static_cast<uint8_t>(i);
        shooter.casing_pos[0] = 256.0F + 0.4F * i;
        shooter.casing_pos[1] = 5.6F;
        shooter.casing_pos[2] = 268.0F;
        shooter.orientation[0] = 1;
        particle_create_casing(&shooter);
    }
    auto with_casings = frame("tracers_casings");
    // Compared with the tracer picture, not the empty view, so that the tracers can't count as
    // casings. The clock hasn't moved between the two pictures.
    EXPECT_GT(changed(tracers_only, with_casings, 0).first, 20) << "casings are visible";
}

} // namespace
