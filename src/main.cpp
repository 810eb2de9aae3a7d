#include "main.h"

#include "config.h"
#include "file.h"
#include "log.h"
#include "window.h"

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

void init() {}

int main_run(int, char**) { return 0; }
