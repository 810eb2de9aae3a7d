#pragma once
// The program's own generator, one sequence for the whole process (main thread):
// the same seed gives the same sprays, particles and footsteps on every run.

// The next value, 0..32767; the first after start-up or rand_reset is 41.
int ms_rand();
// Back to the start-up seed (tests that expect the first values).
void rand_reset();
