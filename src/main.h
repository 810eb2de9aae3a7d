#pragma once
// Start-up, the main loop, the chat buffers, the popup message and ms_rand.
#include <cstdint>

// Frames per second of the last frame.
extern int32_t fps;

// Chat: two channels of ten lines; line 0 of channel 0 is the input line, lines
// 1..9 the history with the newest at line 1. Channel 1 carries kill messages.
constexpr int CHAT_CHANNELS = 2;
constexpr int CHAT_LINES = 10;
constexpr int CHAT_LINE_SIZE = 256;
extern char chat[CHAT_CHANNELS][CHAT_LINES][CHAT_LINE_SIZE];
extern int32_t chat_color[CHAT_CHANNELS][CHAT_LINES];
extern float chat_timer[CHAT_CHANNELS][CHAT_LINES];
extern char chat_popup[CHAT_LINE_SIZE];
extern float chat_popup_duration;
extern float chat_popup_timer;
extern int32_t chat_popup_color;

// Shifts the channel's history down, stores `text` (cut to 255 characters) in
// line 1 and, for channel 0, logs it verbatim.
void chat_add(int channel, int color, const char* text);
void chat_showpopup(const char* text, float duration, int color);

// The program's own generator: 0..32767; the first value is 41.
int ms_rand();
// Sets the generator's state; 1 is its state at start-up (tests).
void ms_rand_seed(uint32_t seed);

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

// The OpenGL state set-up, the first step of init.
void display_init();
// Off-screen start for tools, benchmarks and picture tests: a hidden window of
// settings.window_width x window_height, the OpenGL state, an empty map and the
// textures. Set `settings` first. False when no window could be made.
bool display_init_offscreen(const char* title);
// Composes and draws one frame.
void display_frame();
// The world pass's projection, view and model for the camera; light 0 fixed to
// the world.
void frame_camera();

// Subsystem start-up in its fixed order; called once after the window exists.
void init();

// The one start of a local map, once its blocks are loaded: the last match's
// players, counters, objectives, grenades, menus and camera are dropped, so the
// map opens as after start-up (a spectator above its middle).
void local_map_start();
// Puts the local player (id 0) there alive in first person, with a full gun, as
// a spawn does; program frame.
void local_map_spawn(float x, float y, float z);
// The program: start-up, command line, loop. Returns the process status.
int main_run(int argc, char** argv);
