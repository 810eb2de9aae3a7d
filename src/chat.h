#pragma once
// The chat lines and the popup message: what the network, the weapons and the
// screens write and the in-game screen draws. Main thread only.
#include <cstdint>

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
// Every line, the input line and the popup empty (a new connection starts clean).
void chat_reset();
