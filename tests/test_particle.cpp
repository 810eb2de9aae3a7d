// Particles: life times, the free-flight and bounce figures, the ring overflow,
// shrunk-away particles of mixed sizes, casings, and the cube vertices drawn.
#include "camera.h"
#include "config.h"
#include "map.h"
#include "particle.h"
#include "player.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

float fake_now = 0;
float fake_clock() { return fake_now; }

class Particles : public ::testing::Test {
protected:
    void SetUp() override {
        map_init(); // flat: the bottom layer solid
        fake_now = 100;
        particle_set_clock(fake_clock);
        particle_init();
        config_defaults(&settings);
        camera.x = 256;
        camera.z = 256;
    }
    void TearDown() override { particle_set_clock(nullptr); }
    // One still particle of exactly `size` high above the ground.
    static Particle& one(float size, float x = 256, float y = 40, float z = 256) {
        particle_create(0x112233, x, y, z, 0, 1, 1, size, size);
        return particles[(particle_end + PARTICLES_MAX - 1) % PARTICLES_MAX];
    }
};

TEST_F(Particles, LifeTimeFollowsTheSize) {
    struct Case {
        float size, life;
    } cases[] = {{0.4F, 1.95F}, {0.2F, 1.9F}, {0.1F, 1.8F}};
    for (const Case& c : cases) {
        particle_init();
        float start = fake_now;
        one(c.size);
        const float dt = 0.004F;
        while (particle_count() > 0 && fake_now - start < 5) {
            fake_now += dt;
            particle_update(dt);
        }
        EXPECT_NEAR(fake_now - start, c.life, 0.005F) << c.size;
    }
}

TEST_F(Particles, FreeFlightStepAndBounce) {
    const float dt = 0.016F;
    Particle& p = one(0.2F);
    p.vx = 1;
    p.vy = 0;
    p.vz = 2;
    particle_update(dt);
    EXPECT_NEAR(p.vx, 0.9854F, 1e-4);
    EXPECT_NEAR(p.vy, -0.5045F, 1e-4);
    EXPECT_NEAR(p.vz, 1.9709F, 1e-4);
    EXPECT_NEAR(p.x, 256 + 1 * dt, 1e-5);

    // Just above the ground at y = 1 (the solid bottom layer is y 0).
    Particle& q = one(0.2F, 100.5F, 1.02F, 100.5F);
    q.vx = 0.05F;
    q.vy = -3;
    q.vz = 1;
    particle_update(dt);
    EXPECT_NEAR(q.vy, 1.8F * std::pow(0.1F, dt), 1e-5);
    EXPECT_FLOAT_EQ(q.y, 1.02F) << "no vertical move in the bouncing step";
    EXPECT_EQ(q.vx, 0) << "slow components stop after a collision";
    EXPECT_NEAR(q.vz, std::pow(0.1F, dt), 1e-5);
}

TEST_F(Particles, SideWallReflectsItsAxis) {
    map_set(101, 10, 100, 0x808080);
    Particle& p = one(0.2F, 100.9F, 10.5F, 100.5F);
    p.vx = 10;
    p.vy = 0;
    p.vz = 0;
    particle_update(0.016F);
    EXPECT_NEAR(p.vx, -6 * std::pow(0.1F, 0.016F), 1e-4);
    EXPECT_FLOAT_EQ(p.x, 100.9F);
}

TEST_F(Particles, FullRingDropsTheOldest) {
    for (int i = 0; i < PARTICLES_MAX - 1; i++)
        particle_create(static_cast<uint32_t>(i), 256, 40, 256, 1, 1, 1, 0.2F, 0.2F);
    EXPECT_EQ(particle_count(), PARTICLES_MAX - 1);
    EXPECT_EQ(particles[particle_start].color, 0U);
    particle_create(0xABCDEF, 256, 40, 256, 1, 1, 1, 0.2F, 0.2F);
    EXPECT_EQ(particle_count(), PARTICLES_MAX - 1);
    EXPECT_EQ(particles[particle_start].color, 1U) << "the oldest went";
    particle_create(0xABCDEF, 256, 40, 256, 1, 1, 100, 0.2F, 0.2F);
    EXPECT_EQ(particle_count(), PARTICLES_MAX - 1);
}

TEST_F(Particles, ASmallYoungParticleNeverTakesAnOlderOneWithIt) {
    Particle& big = one(0.4F);
    fake_now += 0.1F;
    one(0.1F);
    one(0.4F);
    // The small one is gone at 1.8 s of its age; the two large ones live on.
    for (int i = 0; i < 114; i++) {
        fake_now += 0.016F;
        particle_update(0.016F);
    }
    ASSERT_GT(fake_now - big.created, 1.9F);
    EXPECT_EQ(particle_count(), 3) << "the shrunk one waits for the oldest";
    particle_render();
    EXPECT_EQ(particle_rendered_vertices(), 2 * 24) << "but it is not drawn";
    fake_now = big.created + 1.96F;
    particle_update(0.016F);
    EXPECT_EQ(particle_count(), 1) << "the oldest and the shrunk one behind it go together";
}

TEST_F(Particles, DirectionsAreRandomAtTheGivenSpeed) {
    particle_create(0x10, 256, 40, 256, 20, 1.5F, 64, 0.1F, 0.5F);
    ASSERT_EQ(particle_count(), 64);
    float min_size = 1, max_size = 0;
    for (int i = particle_start; i != particle_end; i++) {
        const Particle& p = particles[i];
        EXPECT_NEAR(std::hypot(p.vx, p.vy / 1.5F, p.vz), 20, 1e-3);
        min_size = std::min(min_size, p.size);
        max_size = std::max(max_size, p.size);
        EXPECT_EQ(p.type, PARTICLE_CUBE);
    }
    EXPECT_GE(min_size, 0.1F);
    EXPECT_LE(max_size, 0.5F);
    EXPECT_LT(min_size, 0.2F);
    EXPECT_GT(max_size, 0.4F);
}

TEST_F(Particles, CasingLeavesThePlayersCasingPoint) {
    Player p {};
    p.casing_pos[0] = 10;
    p.casing_pos[1] = 20;
    p.casing_pos[2] = 30;
    p.casing_dir[0] = 1;
    p.casing_dir[2] = -1;
    p.orientation[1] = 0.5F;
    p.weapon = 2;
    particle_create_casing(&p);
    const Particle& c = particles[particle_start];
    EXPECT_EQ(c.type, 2);
    EXPECT_FLOAT_EQ(c.size, 0.1F);
    EXPECT_FLOAT_EQ(c.vx, 3.5F);
    EXPECT_FLOAT_EQ(c.vz, -3.5F);
    EXPECT_FLOAT_EQ(c.oy, 0.5F);
    EXPECT_FLOAT_EQ(c.y, 20);
    particle_render();
    EXPECT_EQ(particle_rendered_vertices(), 0) << "casings are models, not cubes";
}

TEST_F(Particles, CubesAreDrawnInTheirColourWithinTheRenderDistance) {
    one(0.4F, 256, 40, 256).color = 0x00332211;
    one(0.4F, 256 + settings.render_distance + 1, 40, 256);
    fake_now += 1; // half its size
    particle_render();
    ASSERT_EQ(particle_rendered_vertices(), 24);
    const float* v = particle_vertices();
    // First the bottom face from (x - h, y - h, z - h), then the top from (x - h, y + h, z - h).
    EXPECT_FLOAT_EQ(v[0], 256 - 0.1F);
    EXPECT_FLOAT_EQ(v[1], 40 - 0.1F);
    EXPECT_FLOAT_EQ(v[3], 256 + 0.1F);
    EXPECT_FLOAT_EQ(v[4 * 3 + 1], 40 + 0.1F);
    const uint8_t* c = particle_colors();
    EXPECT_EQ(c[0], 0x11);
    EXPECT_EQ(c[1], 0x22);
    EXPECT_EQ(c[2], 0x33);
}

} // namespace
