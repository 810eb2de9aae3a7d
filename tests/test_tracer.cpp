// Tracers: flight, the end at the hit with the impact sound, the silent end
// without a hit, the ring, the map ray test and the HUD map placement.
#include "camera.h"
#include "map.h"
#include "support/null_sound.h"
#include "tracer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The time the tracers see. It moves only when a test moves it, so results don't depend on the
// machine's speed.
float fake_now = 0;
float fake_clock() { return fake_now; }

class Tracers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(null_sound_start());
        sound_init(); // all channels free
        map_init();
        fake_now = 50;
        tracer_set_clock(fake_clock);
        tracer_set_hit_test(nullptr);
        tracer_init();
        camera.x = 100;
        camera.y = 10;
        camera.z = 100;
    }
    void TearDown() override { tracer_set_clock(nullptr); }
    // Moves the clock and the update step together in frames of 16 ms. It rounds up to whole
    // frames: 0.25 s takes 16 of them, 0.256 s.
    static void run(float seconds) {
        for (float t = 0; t < seconds; t += 0.016F) {
            fake_now += 0.016F;
            tracer_update(0.016F);
        }
    }
};

TEST_F(Tracers, WithoutAHitItEndsSilentlyAfterHalfASecond) {
    tracer_add(0, 100, 30, 100, 8, 0, 0); // over flat ground, along x
    const Tracer& t = tracers[0];
    EXPECT_EQ(t.hit.type, 0);
    // A tracer starts a quarter of its direction vector ahead of the given point: 100 + 8 / 4.
    EXPECT_FLOAT_EQ(t.start[0], 102);
    run(0.25F);
    EXPECT_EQ(tracer_count(), 1);
    // The speed is 32 times the direction, here 256 blocks a second.
    EXPECT_GT(t.pos[0], 102 + 8 * 32 * 0.24F);
    run(0.3F);
    EXPECT_EQ(tracer_count(), 0);
    EXPECT_EQ(tracer_start, tracer_end) << "the ring start moves past ended tracers";
    EXPECT_EQ(count_playing(sound_impact), 0);
}

TEST_F(Tracers, AHitEndsItThereWithTheImpactSound) {
    for (int y = 0; y < 20; y++)
        map_set(120, y, 100, 0x808080);
    tracer_add(1, 100, 10.5F, 100.5F, 8, 0, 0);
    // The slot keeps its last values after the tracer has ended, so this reference can still be
    // read below.
    const Tracer& t = tracers[0];
    ASSERT_NE(t.hit.type, 0);
    EXPECT_NEAR(t.hit.distance, 120 - 102, 1e-4);
    run(0.2F);
    EXPECT_EQ(tracer_count(), 0);
    EXPECT_EQ(count_playing(sound_impact), 1);
    // The end is noticed only after a frame's move, so the tracer may overshoot the block by up to
    // one frame's way, 256 * 0.016 = 4.096 blocks.
    EXPECT_GT(t.pos[0], 120);
    EXPECT_LT(t.pos[0], 120 + 8 * 32 * 0.016F + 0.01F);
}

TEST_F(Tracers, AFarHitStillSoundsWhenTimeRunsOut) {
    // At 32 blocks a second the tracer covers about 16 of the 1000 blocks before its half second
    // is over, so time ends it, not distance.
    tracer_set_hit_test([](const float*, const float*, float) { return TracerHit {1, 1000}; });
    tracer_add(2, 100, 10, 100, 1, 0, 0);
    run(0.6F);
    EXPECT_EQ(tracer_count(), 0);
    EXPECT_EQ(count_playing(sound_impact), 1);
}

TEST_F(Tracers, MapRayFindsTheFirstBlockOnEveryAxis) {
    map_set(100, 20, 110, 0x808080);
    map_set(90, 20, 100, 0x808080);
    // Distances run from the shifted start to the face that is met. Going along -x from 100.5 the
    // start is 99.5, and the block at 90 is entered at 91, which gives 8.5.
    struct Case {
        float dx, dy, dz;
        int type;
        float distance;
    } cases[] = {
        {0, 0, 4, 1, 110 - 101.5F},  // +z
        {-4, 0, 0, 1, 99.5F - 91},   // -x
        {0, -4, 0, 1, 19.5F - 1},    // down onto the bottom layer
        {0, 4, 0, 0, 0},             // up into the sky
    };
    for (const Case& c : cases) {
        tracer_init();
        tracer_add(0, 100.5F, 20.5F, 100.5F, c.dx, c.dy, c.dz);
        EXPECT_EQ(tracers[0].hit.type, c.type) << c.dx << c.dy << c.dz;
        if (c.type) {
            EXPECT_NEAR(tracers[0].hit.distance, c.distance, 1e-4) << c.dx << c.dy << c.dz;
        }
    }
    tracer_add(0, NAN, 1, 1, 1, 0, 0); // broken input: no hit, no crash
    EXPECT_EQ(tracers[tracer_end - 1].hit.type, 0);
}

TEST_F(Tracers, FullRingDropsTheOldest) {
    for (int i = 0; i < TRACERS_MAX + 5; i++)
        tracer_add(i % 3, 100, 30, 100, 1, 0, 0);
    // One slot stays unused, because a full ring with start equal to end would look empty.
    EXPECT_EQ(tracer_count(), TRACERS_MAX - 1);
}

struct Sprite {
    float x, y, size, angle;
};
// Kept outside the test because the draw callback captures nothing.
std::vector<Sprite> sprites;

TEST_F(Tracers, HudMapPlacement) {
    tracer_add(0, 100, 30, 100, 0, 0, 8); // along +z, starts at z 102
    settings.window_width = 800;
    auto draw = [](float x, float y, float size, float angle) { sprites.push_back({x, y, size, angle}); };
    sprites.clear();
    tracer_minimap(1, 2, 10, 1100, draw);
    ASSERT_EQ(sprites.size(), 1U);
    EXPECT_FLOAT_EQ(sprites[0].x, 10 + 2 * 100);
    EXPECT_FLOAT_EQ(sprites[0].y, 1100 - 2 * 102);
    EXPECT_FLOAT_EQ(sprites[0].size, 30);
    // The heading is 90 degrees, so the sprite is turned by nearly -180.
    EXPECT_NEAR(sprites[0].angle, -std::atan2(8.0F, 0.0F) - 1.57075F, 1e-6);

    sprites.clear();
    tracer_minimap(0, 1, 50, 60, draw); // small map from (50, 60): inside
    ASSERT_EQ(sprites.size(), 1U);
    // On the small map the offset counts from its corner: x is 657 + (100 - 50) = 707, y is 585 -
    // (102 - 60) = 543.
    EXPECT_FLOAT_EQ(sprites[0].x, 800 - 143 + 50);
    EXPECT_FLOAT_EQ(sprites[0].y, 585 - 42);
    sprites.clear();
    // An offset of exactly 0 already counts as outside, here on x and in the next call on z.
    tracer_minimap(0, 1, 100, 60, draw); // pos x - x = 0: outside
    tracer_minimap(0, 1, 50, 102, draw);
    EXPECT_TRUE(sprites.empty());
}

} // namespace
