/*
 * Keeps the chat history and a single popup in globals, stamping each new message with the clock
 * time; nothing here removes a message by age.
 */
#include "chat.h"

#include "clock.h"
#include "log.h"

#include <cstdio>
#include <cstring>

char chat[CHAT_CHANNELS][CHAT_LINES][CHAT_LINE_SIZE];
int32_t chat_color[CHAT_CHANNELS][CHAT_LINES];
float chat_timer[CHAT_CHANNELS][CHAT_LINES];
char chat_popup[CHAT_LINE_SIZE];
float chat_popup_duration = 0.0F;
float chat_popup_timer = 0.0F;
int32_t chat_popup_color = 0;

namespace {

// Passing the text through %s keeps percent signs in a message literal.
void copy_cut(char* destination, const char* text) {
    std::snprintf(destination, CHAT_LINE_SIZE, "%s", text);
}

} // namespace

void chat_add(int channel, int color, const char* text) {
    for (int line = CHAT_LINES - 1; line > 1; line--) {
        std::memcpy(chat[channel][line], chat[channel][line - 1], CHAT_LINE_SIZE);
        chat_color[channel][line] = chat_color[channel][line - 1];
        chat_timer[channel][line] = chat_timer[channel][line - 1];
    }
    // Read after the shift, so the text must not point into this channel's history.
    copy_cut(chat[channel][1], text);
    chat_color[channel][1] = color;
    chat_timer[channel][1] = clock_time();
    if (channel == 0)
        log_info("%s", text);
}

void chat_showpopup(const char* text, float duration, int color) {
    copy_cut(chat_popup, text);
    chat_popup_duration = duration;
    chat_popup_color = color;
    chat_popup_timer = clock_time();
}

void chat_reset() {
    std::memset(chat, 0, sizeof chat);
    std::memset(chat_color, 0, sizeof chat_color);
    std::memset(chat_timer, 0, sizeof chat_timer);
    chat_popup[0] = 0;
    chat_popup_duration = 0.0F;
    chat_popup_timer = 0.0F;
    chat_popup_color = 0;
}
