// The program's own generator.
#include "rand.h"

#include <gtest/gtest.h>

namespace {

// Compares ten successive outputs with known values, then range-checks the stream that follows.
TEST(MsRand, FollowsTheGeneratorFromSeedOne) {
    // The first value is (214013 + 2531011) >> 16 = 41.
    ms_rand_seed(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int value : expected)
        EXPECT_EQ(ms_rand(), value);
    // No reseed here, so this starts at the eleventh value; 32767 is the 15-bit maximum.
    for (int i = 0; i < 100000; i++) {
        int value = ms_rand();
        ASSERT_TRUE(value >= 0 && value <= 32767) << value;
    }
}

} // namespace
