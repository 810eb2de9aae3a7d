#pragma once
// The one window and its OpenGL context over GLFW, the clock, the key-state table,
// pointer capture, clipboard and key names. Main thread only.
#include <cstdint>

struct GLFWwindow;
extern GLFWwindow* window;

// Key-state table indexed by action number: 1 while held (or toggled on).
constexpr int WINDOW_KEY_COUNT = 64;
extern int32_t window_keys[WINDOW_KEY_COUNT];

// Program-side input constants.
constexpr int WINDOW_PRESS = 0;
constexpr int WINDOW_RELEASE = 1;
constexpr int WINDOW_REPEAT = -1;
constexpr int MOUSE_BUTTON_LEFT = 0;
constexpr int MOUSE_BUTTON_MIDDLE = 1;
constexpr int MOUSE_BUTTON_RIGHT = 2;
constexpr int WINDOW_MOUSE_CAPTURED = 0;
constexpr int WINDOW_MOUSE_FREE = 1;

// Input handlers the window layer calls after its own handling (the HUD's screen).
struct WindowInput {
    void (*key)(int action, int glfw_action, int mods, int key);         // every key event
    void (*mouse_click)(double x, double y, int button, int action, int mods);
    void (*mouse_move)(double x, double y);
    void (*mouse_scroll)(double yoffset);
    int (*chat_input_active)();                                          // toggles and text input obey it
    void (*text)(unsigned int codepoint);                                // a typed character
    void (*resized)();                                                   // the framebuffer changed size
};
// Installs the handlers; null members are skipped.
void window_set_input(const WindowInput& input);

// Creates the window from settings; ends the process on failure.
void window_init();
// An invisible window with the game's context (OpenGL 1.1 asked for, so a
// compatibility profile) and the extensions loaded, for tools, tests and
// benchmarks that draw off screen. 1 on success, 0 (logged) without a display.
int window_init_offscreen(int width, int height, const char* title);
// Terminates GLFW, closing the window of either kind.
void window_deinit();
// Re-applies size, fullscreen state and swap interval from settings.
void window_fromsettings();
// Swaps buffers, then polls events (the input callbacks run here).
void window_update();
// 1 once the window was closed or window_close was called (0 without a window).
int window_closed();
// 1: ends the program's loop as a click on the window's close button does;
// 0 takes back an earlier request (tests).
void window_request_close(int close);
// Seconds since start as a 32-bit float: the one clock for all timers.
float window_time();
void window_swapping(int interval);
// "Brickfront v0.1.4", or "Brickfront v0.1.4 - <text>".
void window_title(const char* text);
void window_mousemode(int mode);
void window_mouseloc(double* x, double* y);
int window_key_down(int action);
// Clears the key state of every toggle binding (called on each screen change).
void window_keys_reset_toggles();
// Whether the action's key went down since the last call, and clears that: a tap
// released within one frame is not lost.
int window_key_take_press(int action);
int window_key_translate(int value, int direction);
// GLFW's printable key name, or "?".
const char* window_keyname(int key);
// The clipboard's text, or nullptr.
const char* window_clipboard();
int window_cpucores();
void window_textinput(int allow);
void window_setmouseloc(double x, double y);

// The key handling behind the GLFW callback, for tests: updates the key-state
// table for `action` (toggles, fullscreen, screenshot).
void window_keys_event(int action, int kind, int mods);
// Hands a typed character to the input handlers' text member.
void window_text_input(unsigned int codepoint);
// Reads the framebuffer and starts writing it as a PNG in screenshots/ on a worker;
// returns the file name used. Two within one second get "-1", "-2", ... suffixes
// rather than overwriting.
const char* window_screenshot();
// Main thread, each frame (window_update): each screenshot written since adds
// "Saved screenshot as <name>" to the chat, each failed one "Could not save
// screenshot as <name>: <reason>".
void window_screenshots_poll();
// Waits for the screenshots still being written and reports them (tests, shutdown).
void window_screenshots_wait();
// Writes the framebuffer's lower left width x height pixels, upright and opaque, as
// a PNG file. 1 on success (a failure is logged).
int window_save_png(const char* path, int width, int height);
