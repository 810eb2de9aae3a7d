// Grenades: the fuse of the local throw (and the grenade that goes off in the
// hand), the bounce, the explosion over land and in water, the full pool, and
// grenades announced with broken numbers.
#include "camera.h"
#include "effects.h"
#include "grenade.h"
#include "map.h"
#include "network.h"
#include "network_handlers.h"
#include "particle.h"
#include "player.h"
#include "support/log_capture.h"
#include "support/null_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The time that grenades and particles both read. It moves only when a test adds to it, so fuses
// run out at exact moments without waiting.
float fake_now = 0;
float fake_clock() { return fake_now; }

std::vector<std::vector<uint8_t>> sent;
// The span only borrows the packet's bytes, so they are copied to outlast the call.
void capture(std::span<const uint8_t> packet) { sent.emplace_back(packet.begin(), packet.end()); }

// Copies the bytes because a float at offset 2 of a packet is not aligned for a direct read.
float f32_at(const std::vector<uint8_t>& packet, size_t at) {
    float v;
    std::memcpy(&v, packet.data() + at, 4);
    return v;
}

// Sets up local player 3 at (200, 10, 200), alive, facing along +x and holding a grenade, with
// outgoing packets captured in sent.
class Grenades : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp also skips the test body, so no test runs without the null
        // sound device.
        ASSERT_TRUE(null_sound_start());
        sound_init();
        effects_init();
        network_handlers_init();
        map_init();
        particle_init();
        grenade_clear();
        fake_now = 20;
        grenade_set_clock(fake_clock);
        particle_set_clock(fake_clock);
        sent.clear();
        network_set_sink(capture);
        network_connected = 1;
        gamestate = gamestate_initial();
        gamestate.local_player_id = 3;
        camera.mode = CAMERA_MODE_FIRST_PERSON;
        camera.x = camera.z = 200;
        Player& p = players[3];
        player_reset(&p);
        p.connected = p.alive = 1;
        p.held_tool = TOOL_GRENADE;
        p.pos[0] = 200;
        p.pos[1] = 10;
        p.pos[2] = 200;
        p.orientation[0] = 1;
        p.item_disabled = 0;
    }
    // The sink and the clocks are global and would otherwise stay in place for later tests.
    void TearDown() override {
        network_set_sink(nullptr);
        network_connected = 0;
        grenade_set_clock(nullptr);
        particle_set_clock(nullptr);
    }
    // Returns the first active grenade, or null when there is none. It does not check that there
    // is just one.
    static Grenade* only() {
        for (Grenade& g : grenades)
            if (g.active)
                return &g;
        return nullptr;
    }
};

TEST_F(Grenades, FuseIsThreeSecondsLessTheTimeHeld) {
    EXPECT_FLOAT_EQ(grenade_fuse_after(2.5F), 0.5F);
    Player& p = players[3];
    grenade_press(&p, 3);
    EXPECT_EQ(count_playing(sound_grenade_pin), 1);
    fake_now += 2.5F;
    grenade_release(&p);
    // The packet holds its id in byte 0, the player in byte 1 and the remaining fuse as a float
    // from byte 2: 3 - 2.5 = 0.5.
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0][0], PACKET_GRENADE);
    EXPECT_EQ(sent[0][1], 3);
    EXPECT_NEAR(f32_at(sent[0], 2), 0.5F, 1e-5);
    EXPECT_EQ(gamestate.grenades, 2);
    Grenade* g = only();
    ASSERT_NE(g, nullptr) << "the local copy comes from the same bytes";
    EXPECT_NEAR(g->fuse_length, 0.5F, 1e-5);
    EXPECT_FLOAT_EQ(g->velocity[0], 1);
    EXPECT_EQ(g->owner, 3);
    // Straight after a throw nothing is thrown: 0.5 s must pass.
    grenade_press(&p, 3);
    // No time has passed since the throw, so this press and release must send nothing.
    grenade_release(&p);
    EXPECT_EQ(sent.size(), 1U);
    // Not yet at 0.5 s; just past it, it explodes.
    fake_now += 0.45F;
    grenade_update(0.016F);
    EXPECT_EQ(grenade_count(), 1);
    // The clock now stands 0.45 + 0.06 = 0.51 s after the throw. The fuse follows the clock and
    // not the step passed in: two steps of 0.016 s would be far from 0.5 s.
    fake_now += 0.06F;
    grenade_update(0.016F);
    EXPECT_EQ(grenade_count(), 0);
}

TEST_F(Grenades, HeldPastTheFuseItGoesOffInTheHand) {
    Player& p = players[3];
    grenade_press(&p, 3);
    fake_now += 3.2F;
    grenade_release(&p);
    ASSERT_EQ(sent.size(), 1U);
    // 3 - 3.2 would be negative; the fuse sent is held at 0.
    EXPECT_EQ(f32_at(sent[0], 2), 0.0F);
    Grenade* g = only();
    ASSERT_NE(g, nullptr);
    // A grenade that goes off in the hand gets no throwing speed and stays at the player's
    // position.
    EXPECT_EQ(g->velocity[0], 0);
    EXPECT_EQ(g->velocity[1], 0);
    EXPECT_FLOAT_EQ(g->pos[0], 200);

    // Still holding the button: after 3 s the next one goes off by itself.
    grenade_clear();
    // The clock has not moved since the throw, so the 0.5 s lock has to be lifted by hand or the
    // next press would be ignored.
    p.item_disabled = 0;
    p.input = PLAYER_INPUT_PRIMARY;
    grenade_press(&p, 3);
    fake_now += 2.9F;
    // At 2.9 s the hold does nothing; at 3.1 s it throws with fuse 0, without a release.
    grenade_hold_update(&p);
    EXPECT_EQ(sent.size(), 1U);
    fake_now += 0.2F;
    grenade_hold_update(&p);
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(f32_at(sent[1], 2), 0.0F);
    EXPECT_EQ(gamestate.grenades, 1);
    // The hold starts again from now, so a button kept down has another full fuse ahead of it.
    EXPECT_FLOAT_EQ(p.primary_start, fake_now);
    fake_now += 0.01F;
    grenade_update(0.016F);
    EXPECT_EQ(grenade_count(), 0) << "fuse 0 explodes at the next step";
}

TEST_F(Grenades, DroppedOnFlatGroundItBouncesUpAtAThirdOfItsSpeed) {
    // The collision frame meets block y 1 from above at y 1 (as the players do).
    map_set(100, 1, 100, 0x808080);
    const float start[3] = {100.5F, 1.3F, 100.5F};
    const float down[3] = {0, -1, 0};
    // A fuse of 100 s keeps the explosion out of the way while single steps are checked.
    Grenade* g = grenade_spawn(0, 100, start, down);
    ASSERT_NE(g, nullptr);
    const float dt = 0.016F;
    // The result is 0 for free flight, 1 for a slow touch and 2 for a touch fast enough to sound.
    EXPECT_EQ(grenade_move(g, dt), 2);
    // Gravity is added before the bounce: the fall speed becomes 1.016, and 1.016 * 0.36 = 0.36576
    // goes back up.
    EXPECT_NEAR(g->velocity[1], (1 + dt) * 0.36F, 1e-5) << "reflected vertically";
    EXPECT_FLOAT_EQ(g->velocity[0], 0);
    // A step covers velocity * 32 * dt, here 1.016 * 0.512 = 0.52. That would end at y 0.78, below
    // the block's top at 1, so the move is not made.
    EXPECT_NEAR(g->pos[1], 1.3F, 1e-5) << "stays at its old point";
    // Slow: touches without the bounce sound.
    const float near_ground[3] = {100.5F, 1.01F, 100.5F};
    const float slow[3] = {0.02F, -0.05F, 0};
    Grenade* s = grenade_spawn(0, 100, near_ground, slow);
    // The fall speed of 0.066 moves it 0.034 down, from 1.01 to 0.976: just enough to touch.
    EXPECT_EQ(grenade_move(s, dt), 1);
    // A wall: x reflected.
    for (int y = 4; y <= 7; y++)
        map_set(102, y, 100, 0x808080);
    const float at_wall[3] = {101.9F, 5.5F, 100.5F};
    const float east[3] = {1, 0, 0};
    Grenade* w = grenade_spawn(0, 100, at_wall, east);
    // One step leads from 101.9 to 102.412, inside the wall that starts at x 102.
    EXPECT_EQ(grenade_move(w, dt), 2);
    EXPECT_FLOAT_EQ(w->velocity[0], -0.36F);
    // Free flight.
    const float high[3] = {100.5F, 40, 100.5F};
    Grenade* f = grenade_spawn(0, 100, high, east);
    EXPECT_EQ(grenade_move(f, dt), 0);
    EXPECT_FLOAT_EQ(f->pos[0], 100.5F + 32 * dt);
    EXPECT_FLOAT_EQ(f->velocity[1], -dt);
    // Bounce sounds only for a fast touch.
    grenade_clear();
    sound_init();
    camera.x = camera.z = 100;
    grenade_spawn(0, 100, start, down);
    grenade_spawn(0, 100, near_ground, slow);
    grenade_update(dt);
    // Both grenades touch the ground in this one step, so a count of 1 means the slow one stayed
    // silent.
    EXPECT_EQ(count_playing(sound_grenade_bounce), 1);
}

TEST_F(Grenades, ExplosionSoundAndCloudOverLandAndInWater) {
    // The block at y 0 supplies the colour expected for the burst in water.
    map_set(150, 0, 150, 0x00A06030);
    struct Case {
        float y;
        const Sound* sound;
        uint32_t color;
    } cases[] = {{5.5F, &sound_explode, 0x505050}, {0.5F, &sound_explode_water, 0x00A06030}};
    for (const Case& c : cases) {
        // Sounds and particles start empty for each case, so the counts below belong to one
        // explosion.
        sound_init();
        particle_init();
        const float pos[3] = {150.5F, c.y, 150.5F};
        const float still[3] = {0, 0, 0};
        grenade_spawn(0, 0, pos, still);
        fake_now += 0.01F;
        grenade_update(0.016F);
        EXPECT_EQ(grenade_count(), 0);
        EXPECT_EQ(count_playing(*c.sound), 1) << c.y;
        ASSERT_EQ(particle_count(), 64);
        // Over land the cloud has a fixed grey; at y 0.5 it takes the colour of the map block at y
        // 0.
        EXPECT_EQ(particles[particle_start].color, c.color) << c.y;
        // The cloud starts 1.5 above the grenade: 5.5 gives 7 and 0.5 gives 2.
        EXPECT_FLOAT_EQ(particles[particle_start].y, c.y + 1.5F);
    }
}

TEST_F(Grenades, FullPoolAndBrokenNumbers) {
    const float pos[3] = {10, 30, 10};
    const float still[3] = {0, 0, 0};
    for (int i = 0; i < GRENADES_MAX; i++)
        ASSERT_NE(grenade_spawn(1, 100, pos, still), nullptr);
    // With the pool full, grenade_add still returns a grenade that can be written to, but one
    // outside the array. grenade_spawn reports the full pool with null instead.
    Grenade* extra = grenade_add();
    EXPECT_TRUE(extra < grenades || extra >= grenades + GRENADES_MAX);
    extra->fuse_length = 0;
    EXPECT_EQ(grenade_spawn(1, 0, pos, still), nullptr);
    grenade_update(0.016F);
    EXPECT_EQ(grenade_count(), GRENADES_MAX) << "the extra one is simulated nowhere";

    grenade_clear();
    LogCapture log;
    const float nan_pos[3] = {NAN, 1, 1};
    const float huge[3] = {1e30F, -1e30F, 0};
    // A NaN in the fuse or in the position is enough for a refusal.
    EXPECT_EQ(grenade_spawn(1, NAN, pos, still), nullptr);
    EXPECT_EQ(grenade_spawn(1, 1, nan_pos, still), nullptr);
    EXPECT_NE(log.text().find("Grenade of player 1 refused"), std::string::npos);
    // Huge but finite: flies and explodes without harm.
    ASSERT_NE(grenade_spawn(1, 0.1F, huge, huge), nullptr);
    ASSERT_NE(grenade_spawn(1, 0.1F, pos, huge), nullptr);
    // The first update moves both grenades by enormous steps while their 0.1 s fuses still burn;
    // the second comes after the fuses have run out.
    grenade_update(0.016F);
    fake_now += 1;
    grenade_update(0.016F);
    EXPECT_EQ(grenade_count(), 0);
}

TEST_F(Grenades, FlightWrapsAroundTheMapEdge) {
    for (int y = 4; y <= 7; y++)
        map_set(0, y, 100, 0x808080);
    // The map is 512 wide: one step of 0.512 leads from 511.9 to 512.412, which wraps to 0.412,
    // inside the wall at x 0.
    const float pos[3] = {511.9F, 5.5F, 100.5F};
    const float east[3] = {1, 0, 0};
    Grenade* g = grenade_spawn(0, 100, pos, east);
    EXPECT_EQ(grenade_move(g, 0.016F), 2) << "the block at x 0 is met across the edge";
}

} // namespace
