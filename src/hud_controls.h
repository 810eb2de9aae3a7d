#pragma once
// The controls screen: the configurable key bindings in columns of eleven; a
// click on a key cap and then any key rebinds it, saved to config.ini. Main thread.
#include "config.h"
#include "hud.h"

extern Screen hud_controls;

// The binding waiting for a key, or nullptr.
extern KeyBinding* controls_rebinding;
// Every configurable binding back to its default key, saved to config.ini.
void hud_controls_reset();
