#pragma once
// The in-game screen: the HUD drawn over the world (render_3d, render_2d) and the
// key actions, mouse look, buttons and wheel of play. Main thread only.
#include "hud.h"

#include <cstdint>

extern Screen hud_ingame;

enum HudSelection {
    HUD_SELECTION_NONE = 0,
    HUD_SELECTION_TEAM = 1,
    HUD_SELECTION_WEAPON = 2,
};

extern int hud_exit_prompt;       // 1 while "EXIT GAME? Y/N" is shown
extern int hud_selection;         // HudSelection
extern uint8_t hud_pending_team;  // team of the first choice, kept for the weapon prompt
extern double hud_last_mouse_x, hud_last_mouse_y;
extern uint8_t hud_block_line;    // a block line drag is under way
extern int hud_block_line_start[3];
extern int hud_button_left, hud_button_right, hud_button_middle;

// The render steps, called in order by render_2d; each reads the shared state.
// Exposed for tests and the benchmark of the 2D pass.
void hud_ingame_render_2d(float scale_x, float scale_y);
void hud_ingame_render_3d();
