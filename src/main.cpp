#include "main.h"

#include "config.h"
#include "file.h"
#include "log.h"
#include "window.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

int32_t fps = 0;

char chat[CHAT_CHANNELS][CHAT_LINES][CHAT_LINE_SIZE];
int32_t chat_color[CHAT_CHANNELS][CHAT_LINES];
float chat_timer[CHAT_CHANNELS][CHAT_LINES];
char chat_popup[CHAT_LINE_SIZE];
float chat_popup_duration = 0.0F;
float chat_popup_timer = 0.0F;
int32_t chat_popup_color = 0;

namespace {

uint32_t ms_seed = 1;

// The news page opened at exit when show_news is set; none is published yet.
constexpr const char NEWS_ADDRESS[] = "";

void copy_cut(char* destination, const char* text) {
    std::snprintf(destination, CHAT_LINE_SIZE, "%s", text);
}

} // namespace

int ms_rand() {
    ms_seed = ms_seed * 214013U + 2531011U;
    return static_cast<int>((ms_seed >> 16) & 0x7FFF);
}

void chat_add(int channel, int color, const char* text) {
    for (int line = CHAT_LINES - 1; line > 1; line--) {
        std::memcpy(chat[channel][line], chat[channel][line - 1], CHAT_LINE_SIZE);
        chat_color[channel][line] = chat_color[channel][line - 1];
        chat_timer[channel][line] = chat_timer[channel][line - 1];
    }
    copy_cut(chat[channel][1], text);
    chat_color[channel][1] = color;
    chat_timer[channel][1] = window_time();
    if (channel == 0)
        log_info("%s", text);
}

void chat_showpopup(const char* text, float duration, int color) {
    copy_cut(chat_popup, text);
    chat_popup_duration = duration;
    chat_popup_color = color;
    chat_popup_timer = window_time();
}

float loop_advance(LoopClock* clock, float now, const LoopSteps& steps) {
    float dt = now - clock->last;
    clock->last = now;
    clock->simulation += dt;
    clock->frame += dt;
    while (clock->simulation >= SIMULATION_STEP) {
        clock->simulation -= SIMULATION_STEP;
        if (steps.fixed)
            steps.fixed(SIMULATION_STEP, steps.context);
    }
    if (clock->frame > 0) {
        float step = dt < SIMULATION_STEP ? dt : SIMULATION_STEP;
        do {
            clock->frame -= step;
            if (steps.per_frame)
                steps.per_frame(step, steps.context);
        } while (clock->frame > 0);
    }
    return dt;
}

void display_init() {}

void display_frame() {
    glClearColor(0.0F, 0.0F, 0.0F, 1.0F);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void init() {
    display_init();
}

namespace {

// Seconds the loop has not yet spent; see loop_advance.
LoopClock loop_clock {};

void fixed_step(float, void*) {}

void per_frame_step(float, void*) {}

// Connects to "kub://<ip>:<port>"; 1 on success.
int connect_address(const char*) { return 0; }

void exit_handler() {
    if (settings.show_news && NEWS_ADDRESS[0])
        file_url(NEWS_ADDRESS);
    window_deinit();
}

void open_log() {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char path[32];
    std::strftime(path, sizeof path, "logs/%m-%d-%Y.log", &local);
    log_set_fp(std::fopen(path, "a"));
    std::srand(static_cast<unsigned>(now));
}

void frame_cap() {
    if (settings.vsync <= 1)
        return;
    float target = 1.0F / settings.vsync;
    if (target <= window_time() - loop_clock.last)
        return;
    double rest = target - (window_time() - loop_clock.last);
    if (rest <= 0)
        return;
    timespec sleep {};
    sleep.tv_sec = static_cast<time_t>(rest);
    sleep.tv_nsec = static_cast<long>((rest - sleep.tv_sec) * 1e9);
    nanosleep(&sleep, nullptr);
}

} // namespace

int main_run(int argc, char** argv) {
    config_defaults(&settings);
    for (const char* folder : {"logs", "cache", "screenshots"})
        if (!file_dir_exists(folder))
            file_dir_create(folder);
    log_set_level(LOG_INFO);
    open_log();
    log_info("Game started!");
    config_reload();

    // Usage needs no window, so it works on a machine without a display.
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        log_info("Usage: client                     [server browser]");
        log_info("       client -kub://<ip>:<port>  [custom address]");
        return 0;
    }

    window_init();
    if (glewInit() != GLEW_OK)
        log_error("Could not load extended OpenGL functions!");
    log_info("Vendor: %s", reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
    log_info("Renderer: %s", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    log_info("Version: %s", reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    if (settings.multisamples > 0) {
        glEnable(GL_MULTISAMPLE);
        log_info("MSAAx%i on", settings.multisamples);
    }
    while (glGetError() != GL_NO_ERROR) {
    }

    init();
    std::atexit(exit_handler);
    window_swapping(settings.vsync > 1 ? 0 : settings.vsync);

    if (argc > 1) {
        const char* address = argv[1] + 1;
        if (!connect_address(address)) {
            log_error("Error: Connection failed (use --help for instructions)");
            std::exit(1);
        }
        log_info("Connection to %s successful", address);
    }

    const LoopSteps steps {fixed_step, per_frame_step, nullptr};
    while (!window_closed()) {
        loop_advance(&loop_clock, window_time(), steps);
        display_frame();
        window_update();
        frame_cap();
        float elapsed = window_time() - loop_clock.last;
        fps = elapsed > 0 ? static_cast<int32_t>(1.0F / elapsed) : 0;
    }
    return 0;
}
