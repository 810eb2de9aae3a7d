#pragma once
// Start-up in its fixed order, the main loop and its time accounting, the frame's
// composition of world and screens, and the test hooks of the command line.
#include <cstdint>

// The loop's time accounting, kept apart so that tests drive it with a fake clock.
constexpr float SIMULATION_STEP = 0.016F;
struct LoopClock {
    float last;            // window time at the start of the current frame
    double simulation;     // seconds not yet simulated in fixed steps
    double frame;          // seconds not yet consumed by per-frame steps
};
struct LoopSteps {
    void (*fixed)(float dt, void* context);     // one 0.016 s simulation step
    void (*per_frame)(float dt, void* context); // one step of at most 0.016 s
    void* context;
};
// Advances the clock to `now` and runs the fixed and per-frame steps that are due.
// Returns the frame's dt.
float loop_advance(LoopClock* clock, float now, const LoopSteps& steps);

// Composes and draws one frame.
void display_frame();
// Subsystem start-up in its fixed order; called once after the window exists.
void init();
// The program: start-up, command line, loop. Returns the process status.
int main_run(int argc, char** argv);
