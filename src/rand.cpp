#include "rand.h"

#include <cstdint>

namespace {

constexpr uint32_t RAND_SEED = 1;
uint32_t ms_seed = RAND_SEED;

} // namespace

int ms_rand() {
    ms_seed = ms_seed * 214013U + 2531011U;
    return static_cast<int>((ms_seed >> 16) & 0x7FFF);
}

void rand_reset() { ms_seed = RAND_SEED; }
