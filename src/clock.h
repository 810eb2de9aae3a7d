#pragma once
// The one clock for game timers in seconds, as a 32-bit float. The window installs
// its own at start-up; before that (and in a program without a window) it reads 0.

// The installed clock's time, 0 without one.
float clock_time();
// Installs the clock; nullptr removes it (0 again).
void clock_set(float (*now)());
