/*
 * Steps a 32-bit linear congruential state and returns its bits 16 to 30.
 */
#include "rand.h"

namespace {

uint32_t ms_seed = 1;

} // namespace

int ms_rand() {
    ms_seed = ms_seed * 214013U + 2531011U;
    return static_cast<int>((ms_seed >> 16) & 0x7FFF);
}

void ms_rand_seed(uint32_t seed) { ms_seed = seed; }
