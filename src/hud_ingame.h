#pragma once
// The in-game screen: the HUD drawn over the world (render_3d, render_2d) and the
// key actions, mouse look, buttons and wheel of play. Main thread only.
// Drawing is in hud_ingame_draw.cpp, input in hud_ingame.cpp.
#include "hud.h"

#include <cstddef>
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
extern int hud_button_left, hud_button_right, hud_button_middle;

// The HUD's sounds, from the sound module; each null member is skipped (silence).
struct HudHooks {
    void (*sound)(const char* file);                   // not positional (beeps)
    void (*sound_local)(const char* file, int player); // the local player's own sound (switch, empty)
};
void hud_set_hooks(const HudHooks& hooks);
const HudHooks& hud_hooks();

// The best completion of `word` among player names, "#<id>", team names and the
// chat commands; nullptr when none scores.
const char* chat_complete(const char* word);

// The palette cell of a block colour (red | green << 8 | blue << 16): column j is
// the brightness (left to right on screen), row i the base colour (top to bottom),
// so the colour is texture_block_color(j, i). 0 when no cell has it.
int hud_palette_find(uint32_t color, int* column, int* row);

// The local player's shot or swing hit a player (the weapon's hook, once a shot;
// part is HIT_PART_* or HIT_SPADE): the hit marker shows at the crosshair, a
// headshot's distinct, and the hit sound plays.
void hud_ingame_hit(uint8_t part);
extern float hud_hit_time; // window time of the last hit, negative: none shown
extern int hud_hit_head;   // the last marker is a headshot's
constexpr float HUD_HIT_SHOWN = 0.3F;                   // seconds a marker stays
constexpr const char* HUD_HIT_SOUND = "wav/hitmark.wav"; // not positional

// State data asks for the team menu (the network's hook).
void hud_ingame_team_menu();

// The render steps, called in order by render_2d; exposed for tests and the
// benchmark of the 2D pass.
void hud_ingame_render_2d(float scale_x, float scale_y);
void hud_ingame_render_3d();
// Sorted scoreboard rows of one column (1 team 0, 2 spectators, 3 team 1): ids,
// highest score first; returns the count.
int hud_scoreboard_rows(int column, int out[256]);
// The map download's bar fill, 0..1 whatever the announced size, and its text
// ("Loading Map %iKB/%iKB", or only the count once it passes the announced size).
float hud_download_progress(char* text, size_t size);
// The minimap grid label at a camera position, e.g. "H1".
void hud_grid_label(float x, float z, char out[3]);
// Plays the respawn beep when the shown number changes; the countdown's number.
int hud_respawn_count(float now);
