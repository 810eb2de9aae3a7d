// The program's random generator, the chat and popup buffers, and the loop's time
// accounting driven by a fake clock.
#include "log.h"
#include "main.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(MsRand, FollowsTheGeneratorFromSeedOne) {
    ms_rand_seed(1);
    // The first value is (214013 + 2531011) >> 16 = 41.
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int value : expected)
        EXPECT_EQ(ms_rand(), value);
    for (int i = 0; i < 100000; i++) {
        int value = ms_rand();
        ASSERT_TRUE(value >= 0 && value <= 32767) << value;
    }
}

class ChatTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(chat, 0, sizeof chat);
        std::memset(chat_color, 0, sizeof chat_color);
        console = std::tmpfile();
        log_set_console(console);
        log_set_level(LOG_INFO);
        log_repeat_reset();
    }
    void TearDown() override {
        log_set_console(nullptr);
        std::fclose(console);
    }
    std::string logged() { return stream_contents(console); }
    FILE* console = nullptr;
};

TEST_F(ChatTest, NewLineShiftsTheHistoryAndDropsTheOldest) {
    std::strcpy(chat[0][0], "typing");
    for (int i = 1; i <= 10; i++)
        chat_add(0, 100 + i, ("line " + std::to_string(i)).c_str());
    EXPECT_STREQ(chat[0][0], "typing"); // the input line is not history
    for (int line = 1; line < CHAT_LINES; line++) {
        int added = 11 - line; // newest at line 1, "line 1" dropped
        EXPECT_EQ(chat[0][line], "line " + std::to_string(added));
        EXPECT_EQ(chat_color[0][line], 100 + added);
        EXPECT_EQ(chat_timer[0][line], 0.0F); // no window yet: the clock reads 0
    }
    EXPECT_STREQ(chat[1][1], ""); // the other channel is untouched
}

TEST_F(ChatTest, TextIsCutAndLoggedVerbatimOnChannelZeroOnly) {
    std::string long_text(300, 'k');
    chat_add(1, 0, long_text.c_str());
    EXPECT_EQ(std::strlen(chat[1][1]), 255U);
    EXPECT_EQ(logged(), "");

    chat_add(0, 0, "100% %s %n done");
    EXPECT_STREQ(chat[0][1], "100% %s %n done");
    EXPECT_NE(logged().find("INFO  src/main:"), std::string::npos);
    EXPECT_NE(logged().find(": 100% %s %n done\n"), std::string::npos);
}

TEST_F(ChatTest, PopupIsCutAndStamped) {
    std::string long_text(400, 'p');
    chat_showpopup(long_text.c_str(), 3.0F, 0xFF0000);
    EXPECT_EQ(std::string(chat_popup), std::string(255, 'p'));
    EXPECT_EQ(chat_popup_duration, 3.0F);
    EXPECT_EQ(chat_popup_color, 0xFF0000);
    EXPECT_EQ(chat_popup_timer, 0.0F);
    chat_showpopup("RELOAD", 0.4F, 1);
    EXPECT_STREQ(chat_popup, "RELOAD");
    EXPECT_FLOAT_EQ(chat_popup_duration, 0.4F);
}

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
