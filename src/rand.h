#pragma once
// The program's own generator, one sequence for the whole process (main thread):
// the same seed gives the same sprays, particles and footsteps on every run.
#include <cstdint>

// The next value, 0..32767; the first after start-up (or ms_rand_seed(1)) is 41.
int ms_rand();
// Sets the generator's state; 1 is its state at start-up (tests).
void ms_rand_seed(uint32_t seed);
