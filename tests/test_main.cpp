// The loop's time accounting driven by a fake clock.
#include "main.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct StepLog {
    std::vector<float> fixed;
    std::vector<float> per_frame;
};

void record_fixed(float dt, void* context) { static_cast<StepLog*>(context)->fixed.push_back(dt); }
void record_per_frame(float dt, void* context) { static_cast<StepLog*>(context)->per_frame.push_back(dt); }

TEST(Loop, LongFrameCatchesUpInSteps) {
    LoopClock clock {};
    StepLog log;
    const LoopSteps steps {record_fixed, record_per_frame, &log};

    EXPECT_FLOAT_EQ(loop_advance(&clock, 0.05F, steps), 0.05F);
    EXPECT_EQ(log.fixed, std::vector<float>(3, SIMULATION_STEP));
    EXPECT_NEAR(clock.simulation, 0.002, 1e-6);
    EXPECT_EQ(log.per_frame, std::vector<float>(4, SIMULATION_STEP));
    EXPECT_NEAR(clock.frame, -0.014, 1e-6);

    // The overshoot is paid back: a frame of less than 0.014 s runs no per-frame step.
    log = {};
    loop_advance(&clock, 0.0639F, steps);
    EXPECT_TRUE(log.per_frame.empty());
    EXPECT_EQ(log.fixed.size(), 0U); // 0.002 + 0.0139 is still short of a step

    // The next one does, with its own (short) dt.
    log = {};
    loop_advance(&clock, 0.0689F, steps);
    ASSERT_EQ(log.per_frame.size(), 1U);
    EXPECT_NEAR(log.per_frame[0], 0.005, 1e-6);
    EXPECT_EQ(log.fixed.size(), 1U);
}

TEST(Loop, ConsumesExactlyTheElapsedTime) {
    LoopClock clock {};
    StepLog log;
    const LoopSteps steps {record_fixed, record_per_frame, &log};
    // Uneven frames from 1 ms to 90 ms, as a stuttering machine gives them.
    float now = 0.0F;
    double elapsed = 0;
    uint32_t seed = 7;
    for (int frame = 0; frame < 2000; frame++) {
        seed = seed * 1103515245U + 12345U;
        now += 0.001F + static_cast<float>((seed >> 16) % 90) / 1000.0F;
        elapsed += loop_advance(&clock, now, steps);
    }
    double fixed_total = 0;
    for (float dt : log.fixed)
        fixed_total += dt;
    double per_frame_total = 0;
    for (float dt : log.per_frame) {
        ASSERT_LE(dt, SIMULATION_STEP);
        per_frame_total += dt;
    }
    // Fixed steps lag by less than one step; per-frame steps run ahead by less than one.
    EXPECT_GT(fixed_total, elapsed - SIMULATION_STEP);
    EXPECT_LE(fixed_total, elapsed + 1e-6);
    EXPECT_GE(per_frame_total, elapsed - 1e-6);
    EXPECT_LT(per_frame_total, elapsed + SIMULATION_STEP);
    EXPECT_NEAR(elapsed, now, 0.01);
}

} // namespace
