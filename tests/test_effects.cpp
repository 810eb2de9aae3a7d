// The effect hooks end to end inside the process: falling debris sounds and
// crumbles, server block hits burst, grenades announced by the server fly, the
// players' sounds play locally or in the world, and a walking player's footsteps
// stop when the server says the player left.
#include "camera.h"
#include "chunk.h"
#include "effects.h"
#include "grenade.h"
#include "map.h"
#include "network.h"
#include "particle.h"
#include "player.h"
#include "support/null_sound.h"

#include <gtest/gtest.h>

namespace {

class Effects : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(null_sound_start());
        sound_init();
        effects_init();
        map_collapsing_clear();
        map_init();
        chunk_pending_clear();
        particle_init();
        grenade_clear();
        camera.x = 100;
        camera.y = 20;
        camera.z = 100;
    }
    void TearDown() override { map_collapsing_clear(); }
    static void dispatch(const PacketWriter& w) {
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
    map_set(100, 4, 100, MAP_AIR);
    map_update_physics(100, 4, 100);
    ASSERT_EQ(map_collapsing[0].used, 1);
    EXPECT_EQ(count_playing(sound_debris), 1);

    int bounces = 0;
    for (int i = 0; i < 4000 && map_collapsing[0].used; i++) {
        int before = count_playing(sound_bounce);
        map_collapsing_update(0.016F);
        bounces += count_playing(sound_bounce) > before;
    }
    ASSERT_EQ(map_collapsing[0].used, 0) << "came to rest";
    EXPECT_GE(bounces, 1);
    ASSERT_EQ(particle_count(), 2 * 3) << "two particles per block";
    for (int i = particle_start; i != particle_end; i++) {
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
    EXPECT_EQ(particles[particle_start].color, 0x00ABCDEFU);
    EXPECT_FLOAT_EQ(particles[particle_start].x, 90.5F);
    EXPECT_LE(particles[particle_start].size, 0.25F);
}

TEST_F(Effects, ServerGrenadeIsFlown) {
    PacketWriter w = packet_writer(PACKET_GRENADE);
    packet_write_u8(&w, 9);
    packet_write_f32(&w, 2.0F);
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
    ASSERT_EQ(sound_channels_used(), 3);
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
    sound_update();
    EXPECT_EQ(sound_channels_used(), 0);
}

} // namespace
