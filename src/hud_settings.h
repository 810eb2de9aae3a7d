#pragma once
// The settings screen: every setting descriptor on a grid, edited on the working
// copy settings_tmp and applied (window, volume, config.ini) with "Apply". Main thread.
#include "config.h"
#include "hud.h"

extern Screen hud_settings;

// The descriptor being typed into, or nullptr.
extern SettingDescriptor* settings_editing;

// Commits a typed line into the descriptor's value in settings_tmp: integers only
// from decimal digits, at most `max` and 0 below 1; decimals from digits with at
// most one ".", at most `max` and 0 when not above 0; texts cut to `max`
// characters. Other lines change nothing.
void hud_settings_commit(SettingDescriptor* d, const char* line);
// The value after an arrow click (direction +1 right, -1 left) on an integer
// that is not a 0/1 switch, or on a decimal.
void hud_settings_arrow(SettingDescriptor* d, int direction);
