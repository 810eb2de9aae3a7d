/*
 * Owns the program's single GLFW window: it creates the window and its OpenGL context, passes
 * input on and saves screenshots in the background. Either window_init or window_init_offscreen
 * comes first, and window_deinit last. Once a frame window_update swaps buffers, then polls GLFW,
 * which runs the input callbacks on the calling thread, then reports finished screenshots. Key
 * events are translated to actions through the configuration and end in window_keys_event, which
 * keeps the held state and the press latch that the game reads. Mouse, text and raw key events go
 * to the handlers given to window_set_input.
 */
#include "window.h"

#include "chat.h"
#include "clock.h"
#include "config.h"
#include "file.h"
#include "log.h"
#include "paths.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <lodepng.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

GLFWwindow* window = nullptr;
// Indexed by action, 0 or 1: whether the key is held or, for a toggle binding, whether it is
// switched on.
int32_t window_keys[WINDOW_KEY_COUNT];

namespace {

constexpr const char* WINDOW_VERSION = "v" BRICKFRONT_VERSION;
constexpr int WINDOWED_WIDTH = 800;
constexpr int WINDOWED_HEIGHT = 600;

int32_t keys_pressed[WINDOW_KEY_COUNT]; // went down since window_key_take_press

// Any handler may be null, so each one is tested before its call.
WindowInput input {};
// window_screenshot returns this buffer, so the next screenshot overwrites the name a caller still
// points to.
char screenshot_name[PATHS_MAX];
int close_requested = 0; // window_close was called

// Screenshots being encoded: PNG encoding takes long at large sizes, so it runs on
// a worker of its own while the main thread draws on. The future's text is the
// failure, "" when the file was written.
struct Shot {
    std::string path;
    std::future<std::string> failure;
};
std::vector<Shot> shots;

int chat_input_active() { return input.chat_input_active ? input.chat_input_active() : 0; }

// Settings 0 and 1 are the swap interval itself; a larger one, such as 60, gives 0, so that buffer
// swaps do not wait for the display.
int swap_interval_from_settings() { return settings.vsync > 1 ? 0 : settings.vsync; }

void on_error(int code, const char* description) {
    log_fatal("Major error occured: [%i] %s", code, description);
    // Keeps the message readable before a console closes; without a terminal
    // (tests, a launcher) there is nobody to answer, so carry on at once.
    if (isatty(STDIN_FILENO))
        std::getchar();
}

// Keeps the settings in step with the framebuffer, since window_screenshot takes its picture size
// from them.
void reshape(GLFWwindow*, int width, int height) {
    if (input.resized)
        input.resized();
    glViewport(0, 0, width, height);
    settings.window_width = width;
    settings.window_height = height;
    window_swapping(swap_interval_from_settings());
}

void mouse_move(GLFWwindow*, double x, double y) {
    if (input.mouse_move)
        input.mouse_move(x, y);
}

void mouse_click(GLFWwindow*, int button, int action, int mods) {
    if (!input.mouse_click)
        return;
    int mapped = MOUSE_BUTTON_LEFT;
    if (button == GLFW_MOUSE_BUTTON_MIDDLE)
        mapped = MOUSE_BUTTON_MIDDLE;
    else if (button == GLFW_MOUSE_BUTTON_RIGHT)
        mapped = MOUSE_BUTTON_RIGHT;
    int kind = action == GLFW_RELEASE ? WINDOW_RELEASE : action == GLFW_PRESS ? WINDOW_PRESS : WINDOW_REPEAT;
    double x, y;
    // GLFW's button callback carries no position, so the cursor is asked for it here.
    glfwGetCursorPos(window, &x, &y);
    input.mouse_click(x, y, mapped, kind, mods ? 1 : 0);
}

void mouse_scroll(GLFWwindow*, double, double yoffset) {
    if (input.mouse_scroll)
        input.mouse_scroll(yoffset);
}

void key_event(GLFWwindow*, int key, int, int action, int mods) {
    int mapped = config_key_translate(key, 0);
    int kind = action == GLFW_RELEASE ? WINDOW_RELEASE : action == GLFW_PRESS ? WINDOW_PRESS : WINDOW_REPEAT;
    if (mapped >= 0)
        window_keys_event(mapped, kind, mods ? 1 : 0);
    // Runs after the action state is updated. A key without a binding arrives as action 0 with its
    // raw key code; action and mods are GLFW's own values here, not the WINDOW_* kinds.
    if (input.key)
        input.key(mapped >= 0 ? mapped : 0, action, mods, key);
}

void text_input(GLFWwindow*, unsigned int codepoint) { window_text_input(codepoint); }

// Going fullscreen takes over the monitor's current mode. Going back gives 800x600 in the middle,
// whatever size the window had before: on a 1920x1080 monitor its corner lands at (1920 - 800) / 2
// = 560 and (1080 - 600) / 2 = 240. Without a monitor or mode, neither the window nor the setting
// changes.
void toggle_fullscreen() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode)
        return;
    if (settings.fullscreen) {
        glfwSetWindowMonitor(window, nullptr, (mode->width - WINDOWED_WIDTH) / 2, (mode->height - WINDOWED_HEIGHT) / 2,
                             WINDOWED_WIDTH, WINDOWED_HEIGHT, GLFW_DONT_CARE);
        settings.fullscreen = 0;
    } else {
        glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
        settings.fullscreen = 1;
    }
}

// A window larger than the largest video mode ends in an X error: such a size
// falls back to the default with a warning.
void fit_video_modes() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    int count = 0;
    const GLFWvidmode* modes = monitor ? glfwGetVideoModes(monitor, &count) : nullptr;
    int width = 0, height = 0;
    // Width and height are maximised separately and may come from different modes: 1920x1080 and
    // 1280x1200 together allow 1920x1200.
    for (int i = 0; i < count; i++) {
        width = std::max(width, modes[i].width);
        height = std::max(height, modes[i].height);
    }
    // With no modes known there is nothing to compare with, so the configured size stays.
    if (count == 0 || (settings.window_width <= width && settings.window_height <= height))
        return;
    Settings defaults;
    config_defaults(&defaults);
    log_warn("window size %ix%i is larger than the largest video mode %ix%i, using %ix%i", settings.window_width,
             settings.window_height, width, height, defaults.window_width, defaults.window_height);
    // Both sides are replaced even when only one was too large, which keeps the default
    // proportions.
    settings.window_width = defaults.window_width;
    settings.window_height = defaults.window_height;
}

} // namespace

void window_set_input(const WindowInput& handlers) { input = handlers; }

void window_init() {
    // Game timers run on the window's clock (0 until the window exists).
    clock_set(window_time);
    // GLFW accepts this before glfwInit, so errors during initialisation reach the log too.
    glfwSetErrorCallback(on_error);
    if (!glfwInit()) {
        log_fatal("GLFW3 init failed");
        std::exit(1);
    }
    // Needs GLFW initialised to list the modes, and must come before the window is created with
    // these sizes.
    fit_video_modes();
    // The window stays hidden until it has been centred, so it does not jump across the screen.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // The requested version is a minimum; a driver may give a newer compatible context.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    if (settings.multisamples > 0)
        glfwWindowHint(GLFW_SAMPLES, settings.multisamples);

    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    window = glfwCreateWindow(settings.window_width, settings.window_height, "Brickfront v" BRICKFRONT_VERSION,
                              settings.fullscreen ? monitor : nullptr, nullptr);
    if (!window) {
        log_fatal("Could not open window");
        glfwTerminate();
        std::exit(1);
    }
    if (const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr)
        glfwSetWindowPos(window, static_cast<int>((mode->width - settings.window_width) * 0.5F),
                         static_cast<int>((mode->height - settings.window_height) * 0.5F));
    glfwShowWindow(window);
    glfwMakeContextCurrent(window);

    // The callbacks come after the context is current because reshape makes OpenGL calls.
    glfwSetFramebufferSizeCallback(window, reshape);
    glfwSetCursorPosCallback(window, mouse_move);
    glfwSetMouseButtonCallback(window, mouse_click);
    glfwSetScrollCallback(window, mouse_scroll);
    glfwSetKeyCallback(window, key_event);
    glfwSetCharCallback(window, text_input);
    // Raw motion takes effect only while the cursor is disabled, which window_mousemode does for
    // the captured mode.
    if (glfwRawMouseMotionSupported())
        glfwSetInputMode(window, GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);
}

// Differs from window_init in that failure returns 0 instead of ending the program, the window
// stays hidden, no input callbacks are installed and the OpenGL functions are loaded here.
int window_init_offscreen(int width, int height, const char* title) {
    clock_set(window_time);
    if (!glfwInit()) {
        log_error("GLFW3 init failed");
        return 0;
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    window = glfwCreateWindow(width, height, title, nullptr, nullptr);
    if (!window) {
        log_error("Could not open window");
        glfwTerminate();
        return 0;
    }
    glfwMakeContextCurrent(window);
    // GLEW looks up its functions through the current context, so this cannot move above
    // glfwMakeContextCurrent.
    if (glewInit() != GLEW_OK) {
        log_error("Could not load extended OpenGL functions!");
        window_deinit();
        return 0;
    }
    return 1;
}

// Waits for the encoders first, so that pictures already taken are written and reported before the
// window goes. The null pointer afterwards makes window_time return 0 and a second call skip
// glfwTerminate.
void window_deinit() {
    window_screenshots_wait();
    if (window)
        glfwTerminate();
    window = nullptr;
}

void window_fromsettings() {
    glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    glfwSetWindowSize(window, settings.window_width, settings.window_height);
    window_swapping(swap_interval_from_settings());
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode)
        return;
    // Unlike toggle_fullscreen, both branches take the size from the settings; the monitor's mode
    // supplies only the refresh rate or the centring.
    if (settings.fullscreen)
        glfwSetWindowMonitor(window, monitor, 0, 0, settings.window_width, settings.window_height, mode->refreshRate);
    else
        glfwSetWindowMonitor(window, nullptr, (mode->width - settings.window_width) / 2,
                             (mode->height - settings.window_height) / 2, settings.window_width,
                             settings.window_height, GLFW_DONT_CARE);
}

void window_update() {
    glfwSwapBuffers(window);
    glfwPollEvents();
    window_screenshots_poll();
}

// window_request_close(0) withdraws the program's own request but not a close the user asked for
// on the window itself.
int window_closed() { return close_requested || (window && glfwWindowShouldClose(window)); }

void window_request_close(int close) { close_requested = close; }

float window_time() { return window ? static_cast<float>(glfwGetTime()) : 0.0F; }

void window_swapping(int interval) { glfwSwapInterval(interval); }

void window_title(const char* text) {
    // Longer titles are cut to 127 characters.
    char title[128];
    if (text)
        std::snprintf(title, sizeof title, "Brickfront %s - %s", WINDOW_VERSION, text);
    else
        std::snprintf(title, sizeof title, "Brickfront %s", WINDOW_VERSION);
    if (window)
        glfwSetWindowTitle(window, title);
}

void window_mousemode(int mode) {
    if (!window)
        return;
    // The state is read back from GLFW, so repeated calls with the same mode change nothing.
    int captured = glfwGetInputMode(window, GLFW_CURSOR) == GLFW_CURSOR_DISABLED;
    if (captured && mode == WINDOW_MOUSE_FREE)
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    else if (!captured && mode == WINDOW_MOUSE_CAPTURED)
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
}

void window_mouseloc(double* x, double* y) {
    *x = *y = 0;
    if (window)
        glfwGetCursorPos(window, x, y);
}

void window_keys_reset_toggles() {
    for (int i = 0; i < list_size(&config_keys); i++) {
        auto* binding = static_cast<const KeyBinding*>(list_get(&config_keys, i));
        // Keys that are merely held are left alone, as their release event clears them. The range
        // test guards the array index, since actions come from the configured list.
        if (binding->toggle && binding->action >= 0 && binding->action < WINDOW_KEY_COUNT)
            window_keys[binding->action] = 0;
    }
}

int window_key_down(int action) {
    if (action < 0 || action >= WINDOW_KEY_COUNT)
        return 0;
    return window_keys[action];
}

// Reading clears the latch, so a press is reported once, even if the key went down and up again
// between two calls. Several presses in between count as one, and a second reader of the same
// action would find 0.
int window_key_take_press(int action) {
    if (action < 0 || action >= WINDOW_KEY_COUNT)
        return 0;
    int pressed = keys_pressed[action];
    keys_pressed[action] = 0;
    return pressed;
}

int window_key_translate(int value, int direction) { return config_key_translate(value, direction); }

const char* window_keyname(int key) {
    // GLFW names printable keys only; others, such as the function keys, come out as "?".
    const char* name = glfwGetKeyName(key, 0);
    return name ? name : "?";
}

// The text belongs to GLFW and lasts until the next clipboard call or the end of the library, so
// copy it to keep it.
const char* window_clipboard() { return window ? glfwGetClipboardString(window) : nullptr; }

int window_cpucores() {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

void window_textinput(int) {}
void window_setmouseloc(double, double) {}

// A plain key is 1 from press to release. A toggle key flips on each press and ignores the
// release: press gives 1, release leaves 1, the next press gives 0. Repeats are dropped, or a held
// toggle would flicker. While the chat line is active, toggles do not flip and no press is
// latched, but plain keys are still tracked.
void window_keys_event(int action, int kind, int) {
    if (action < 0 || action >= WINDOW_KEY_COUNT || kind == WINDOW_REPEAT)
        return;
    KeyBinding* binding = config_key(action);
    int toggle = binding && binding->toggle;
    if (kind == WINDOW_RELEASE) {
        if (!toggle)
            window_keys[action] = 0;
        return;
    }
    if (!chat_input_active()) // a space typed into the chat line is no jump
        keys_pressed[action] = 1;
    if (!toggle)
        window_keys[action] = 1;
    else if (!chat_input_active())
        window_keys[action] = !window_keys[action];

    // Fullscreen and screenshot act on the press at once, even while chat is being typed.
    if (action == ACTION_FULLSCREEN && window)
        toggle_fullscreen();
    if (action == ACTION_SCREENSHOT && window)
        window_screenshot(); // its chat line comes once the file is written
}

void window_text_input(unsigned int codepoint) {
    if (input.text)
        input.text(codepoint);
}

namespace {

// The framebuffer's lower left width x height pixels, upright and opaque.
std::vector<unsigned char> capture(int width, int height) {
    // The buffer holds two images: OpenGL fills the first half from the bottom row up, and the
    // second receives the rows in reverse. At 800x600 a row is 3200 bytes, the second half starts
    // at byte 1920000, and source row 599, the top one, becomes row 0 there. The first half is
    // then erased.
    size_t row = static_cast<size_t>(width) * 4;
    std::vector<unsigned char> pixels;
    try {
        pixels.resize(row * height * 2);
    } catch (const std::bad_alloc&) {
        log_alloc_failed();
    }
    // Rows must be exactly `row` bytes apart; an alignment of 8 would pad them at odd widths.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    unsigned char* upright = pixels.data() + row * height;
    for (int y = height - 1; y >= 0; y--) {
        unsigned char* source = pixels.data() + row * y;
        // The framebuffer's own alpha could make parts of the picture see-through.
        for (int x = 0; x < width; x++)
            source[x * 4 + 3] = 255;
        std::memcpy(upright + row * (height - 1 - y), source, row);
    }
    pixels.erase(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(row * height));
    return pixels;
}

// A picture still being encoded may not be on disk yet, so file_exists alone would let its name be
// used twice.
bool shot_pending(const char* path) {
    return std::any_of(shots.begin(), shots.end(), [&](const Shot& shot) { return shot.path == path; });
}

void shot_report(Shot& shot) {
    // Blocks until the worker is done. A future gives its result only once, so callers drop the
    // shot afterwards.
    std::string failure = shot.failure.get();
    std::string line = failure.empty() ? "Saved screenshot as " + shot.path
                                       : "Could not save screenshot as " + shot.path + ": " + failure;
    chat_add(0, 255, line.c_str());
}

} // namespace

const char* window_screenshot() {
    long t = static_cast<long>(std::time(nullptr));
    const char* folder = paths.screenshots.c_str();
    // Names are the Unix time in seconds, then numbered: 1000.png, 1000-1.png, 1000-2.png, up to
    // suffix 999.
    std::snprintf(screenshot_name, sizeof screenshot_name, "%s/%ld.png", folder, t);
    // A second picture in the same second must not replace the first, written or not.
    for (int suffix = 1; (file_exists(screenshot_name) || shot_pending(screenshot_name)) && suffix < 1000; suffix++)
        std::snprintf(screenshot_name, sizeof screenshot_name, "%s/%ld-%d.png", folder, t, suffix);

    const int width = settings.window_width;
    const int height = settings.window_height;
    // A window reduced to nothing has no pixels to read; the name is returned although no file
    // follows.
    if (width <= 0 || height <= 0)
        return screenshot_name;
    std::string path = screenshot_name;
    // The pixels are captured while the lambda is built, on the calling thread, where the OpenGL
    // context is current; only encoding and writing run on the worker. std::launch::async is
    // needed: a deferred task would never become ready in window_screenshots_poll. The path is a
    // copy because the shared name buffer may change meanwhile.
    shots.push_back({path, std::async(std::launch::async, [path, width, height, pixels = capture(width, height)] {
                         unsigned error = lodepng_encode32_file(path.c_str(), pixels.data(), width, height);
                         return error ? std::string(lodepng_error_text(error)) : std::string();
                     })});
    return screenshot_name;
}

void window_screenshots_poll() {
    for (size_t i = 0; i < shots.size();) {
        // A wait of zero seconds only asks for the state, so a frame is not held up by an
        // unfinished picture.
        if (shots[i].failure.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            i++;
            continue;
        }
        shot_report(shots[i]);
        // The next shot moves into slot i, so i is not advanced here.
        shots.erase(shots.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void window_screenshots_wait() {
    for (Shot& shot : shots)
        shot_report(shot);
    shots.clear();
}

// Encodes and writes before returning, unlike window_screenshot, and reports failure by 0 and the
// log instead of the chat. It needs the context current on the calling thread.
int window_save_png(const char* path, int width, int height) {
    if (width <= 0 || height <= 0)
        return 0;
    std::vector<unsigned char> pixels = capture(width, height);
    unsigned error = lodepng_encode32_file(path, pixels.data(), width, height);
    if (error) {
        log_error("Could not write %s: %s", path, lodepng_error_text(error));
        return 0;
    }
    return 1;
}
