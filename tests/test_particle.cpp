// Particles: life times, the free-flight and bounce figures, the ring overflow,
// shrunk-away particles of mixed sizes, casings, and the cube faces drawn.
#include "camera.h"
#include "config.h"
#include "map.h"
#include "particle.h"
#include "player.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Age, and with it size and death, follows this clock, while motion follows the dt given to
// particle_update, so a test can advance either one alone.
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
        // An all-zero plane puts every point at distance 0, which passes for a cube of positive
        // radius. The reset also undoes the plane set by the frustum test.
        for (auto& plane : camera_frustum)
            for (float& value : plane)
                value = 0; // lets everything through
    }
    void TearDown() override { particle_set_clock(nullptr); }
    // One still particle of exactly `size` high above the ground.
    static Particle& one(float size, float x = 256, float y = 40, float z = 256) {
        particle_create(0x112233, x, y, z, 0, 1, 1, size, size);
        // particle_end is the slot after the newest particle. Adding PARTICLES_MAX first keeps the
        // index from going negative when the end has wrapped to 0.
        return particles[(particle_end + PARTICLES_MAX - 1) % PARTICLES_MAX];
    }
};

// The figures fit a size that shrinks linearly to nothing over 2 s, with the particle dropped once
// it is below 0.01: life = 2 - 0.02 / size, so 0.4 gives 1.95 s and 0.1 gives 1.8 s.
TEST_F(Particles, LifeTimeFollowsTheSize) {
    struct Case {
        float size, life;
    } cases[] = {{0.4F, 1.95F}, {0.2F, 1.9F}, {0.1F, 1.8F}};
    for (const Case& c : cases) {
        particle_init();
        float start = fake_now;
        one(c.size);
        const float dt = 0.004F;
        // The 5 s limit ends the loop if the particle never dies. One step of 0.004 s is the most
        // the measured life can overshoot, which stays inside the 0.005 tolerance.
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
    // Velocity is damped by 0.4^dt, here 0.98545, after gravity of 32 is added: vy = -32 * 0.016 *
    // 0.98545 = -0.5045. The x position below moves by the undamped velocity.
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
    // The step would reach 1.02 - 3 * 0.016 = 0.972, inside the floor. So vy is reversed and cut
    // to 0.6 of its size, 1.8, then all axes are damped by 0.1^dt, about 0.964. Gravity adds
    // nothing in this step.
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
    // The move would end at 100.9 + 10 * 0.016 = 101.06, inside the block at x = 101, so x stays
    // put and vx becomes -10 * 0.6 * 0.1^dt, about -5.78.
    particle_update(0.016F);
    EXPECT_NEAR(p.vx, -6 * std::pow(0.1F, 0.016F), 1e-4);
    EXPECT_FLOAT_EQ(p.x, 100.9F);
}

// The ring holds at most PARTICLES_MAX - 1 particles. Each colour is the particle's creation
// number, so the colour at particle_start tells which one is now the oldest.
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
    // After 114 steps of 0.016 s the first particle is 1.924 s old, short of its 1.95 s, while the
    // small one at 1.824 s is past its 1.8 s. Particles leave the ring only from the oldest end,
    // so the small one still counts.
    ASSERT_GT(fake_now - big.created, 1.9F);
    EXPECT_EQ(particle_count(), 3) << "the shrunk one waits for the oldest";
    particle_render();
    EXPECT_EQ(particle_rendered_cubes(), 2) << "but it is not drawn";
    fake_now = big.created + 1.96F;
    particle_update(0.016F);
    EXPECT_EQ(particle_count(), 1) << "the oldest and the shrunk one behind it go together";
}

TEST_F(Particles, DirectionsAreRandomAtTheGivenSpeed) {
    particle_create(0x10, 256, 40, 256, 20, 1.5F, 64, 0.1F, 0.5F);
    ASSERT_EQ(particle_count(), 64);
    float min_size = 1, max_size = 0;
    // The plain i++ has no wrap, so it needs the 64 particles to lie in one run that does not pass
    // the end of the array.
    for (int i = particle_start; i != particle_end; i++) {
        const Particle& p = particles[i];
        // The vertical speed is stretched by the 1.5 passed to particle_create; dividing it out
        // leaves a vector of length 20 whatever its direction.
        EXPECT_NEAR(std::hypot(p.vx, p.vy / 1.5F, p.vz), 20, 1e-3);
        min_size = std::min(min_size, p.size);
        max_size = std::max(max_size, p.size);
        EXPECT_EQ(p.type, PARTICLE_CUBE);
    }
    EXPECT_GE(min_size, 0.1F);
    EXPECT_LE(max_size, 0.5F);
    // If sizes are spread evenly over 0.1 to 0.5, the chance that none of 64 falls below 0.2 is
    // 0.75^64, about 1 in 100 million, so random draws do not make this flaky.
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
    // The weapon number becomes the particle type, and the casing direction is scaled by 3.5 into
    // a velocity.
    particle_create_casing(&p);
    const Particle& c = particles[particle_start];
    EXPECT_EQ(c.type, 2);
    EXPECT_FLOAT_EQ(c.size, 0.1F);
    EXPECT_FLOAT_EQ(c.vx, 3.5F);
    EXPECT_FLOAT_EQ(c.vz, -3.5F);
    EXPECT_FLOAT_EQ(c.oy, 0.5F);
    EXPECT_FLOAT_EQ(c.y, 20);
    particle_render();
    EXPECT_EQ(particle_rendered_cubes(), 0) << "casings are models, not cubes";
}

TEST_F(Particles, CubesAreDrawnInTheirColourWithinTheRenderDistance) {
    one(0.4F, 256, 40, 256).color = 0x00332211;
    one(0.4F, 256 + settings.render_distance + 1, 40, 256);
    fake_now += 1; // half its size
    particle_render();
    ASSERT_EQ(particle_rendered_cubes(), 1);
    const float* v = particle_vertices();
    // Corner 0 is (x - h, y - h, z - h), corner 7 (x + h, y + h, z + h).
    EXPECT_FLOAT_EQ(v[0], 256 - 0.1F);
    EXPECT_FLOAT_EQ(v[1], 40 - 0.1F);
    EXPECT_FLOAT_EQ(v[2], 256 - 0.1F);
    EXPECT_FLOAT_EQ(v[7 * 3 + 0], 256 + 0.1F);
    EXPECT_FLOAT_EQ(v[7 * 3 + 1], 40 + 0.1F);
    EXPECT_FLOAT_EQ(v[7 * 3 + 2], 256 + 0.1F);
    // Three bytes per corner, red first. Red is the lowest byte of the packed colour, so
    // 0x00332211 comes out as 0x11, 0x22, 0x33.
    const uint8_t* c = particle_colors();
    for (int corner = 0; corner < 8; corner++) {
        EXPECT_EQ(c[corner * 3 + 0], 0x11);
        EXPECT_EQ(c[corner * 3 + 1], 0x22);
        EXPECT_EQ(c[corner * 3 + 2], 0x33);
    }
}

// A cube is drawn while its bounding sphere reaches in front of every plane.
TEST_F(Particles, CubesOutsideTheFrustumAreNotDrawn) {
    // The plane's distance is x - 250, and a cube is dropped when that is below minus its radius:
    // 249.5 gives -0.5, past -0.35, but 249.8 gives -0.2 and is drawn.
    camera_frustum[0][0] = 1; // in front where x > 250
    camera_frustum[0][3] = -250;
    struct Case {
        float x;
        int drawn;
    } cases[] = {{240, 0}, {249.5F, 0}, {249.8F, 1}, {250.1F, 1}, {300, 1}};
    for (const Case& k : cases) {
        particle_init();
        one(0.4F, k.x); // a radius of 0.35
        particle_render();
        EXPECT_EQ(particle_rendered_cubes(), k.drawn) << k.x;
    }
}

// Only the faces on the camera's side are drawn, wound counter-clockwise seen
// from the camera so that face culling keeps them.
TEST_F(Particles, OnlyTheFacesTowardTheCameraAreDrawn) {
    struct Case {
        float x, y, z;
        int faces;
    } cases[] = {
        {256, 60, 256, 1},         // straight above: the top
        {256, 20, 256, 1},         // below: the bottom
        {250, 60, 256, 2},         // above and to the -x side
        {250, 60, 262, 3},         // a corner view
        {256.05F, 40, 256.05F, 0}, // inside the cube
    };
    for (const Case& k : cases) {
        particle_init();
        camera.x = k.x;
        camera.y = k.y;
        camera.z = k.z;
        one(0.4F);
        particle_render();
        ASSERT_EQ(particle_rendered_cubes(), 1);
        // Each face is a quad of four indices. With the camera inside the cube there are none, yet
        // the cube still counts as rendered.
        ASSERT_EQ(particle_rendered_indices(), k.faces * 4) << k.x << " " << k.y << " " << k.z;
        const float* v = particle_vertices();
        const uint16_t* index = particle_indices();
        for (int f = 0; f < k.faces; f++) {
            float corner[4][3];
            for (int i = 0; i < 4; i++)
                for (int a = 0; a < 3; a++)
                    corner[i][a] = v[index[f * 4 + i] * 3 + a];
            float e1[3], e2[3], to_eye[3];
            for (int a = 0; a < 3; a++) {
                e1[a] = corner[1][a] - corner[0][a];
                e2[a] = corner[2][a] - corner[0][a];
            }
            to_eye[0] = k.x - corner[0][0];
            to_eye[1] = k.y - corner[0][1];
            to_eye[2] = k.z - corner[0][2];
            // The cross product of two edges points to the side from which the corners run
            // counter-clockwise. Its dot product with the vector to the camera is positive only if
            // the camera is on that side; reversed winding would make it negative.
            float normal[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                               e1[0] * e2[1] - e1[1] * e2[0]};
            float facing = normal[0] * to_eye[0] + normal[1] * to_eye[1] + normal[2] * to_eye[2];
            EXPECT_GT(facing, 0) << "face " << f << " from " << k.x << " " << k.y << " " << k.z;
        }
    }
}

} // namespace
