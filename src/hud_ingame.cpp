#include "hud_ingame.h"

#include "camera.h"
#include "config.h"
#include "font.h"
#include "main.h"
#include "player.h"
#include "sound.h"
#include "texture.h"
#include "weapon.h"
#include "window.h"

#include <GL/glew.h>

#include <cstdio>

int hud_exit_prompt = 0;
int hud_selection = HUD_SELECTION_NONE;
uint8_t hud_pending_team = 0;
double hud_last_mouse_x = 0, hud_last_mouse_y = 0;
uint8_t hud_block_line = 0;
int hud_block_line_start[3] = {0, 0, 0};
int hud_button_left = 0, hud_button_right = 0, hud_button_middle = 0;

namespace {

void ingame_init() {
    window_textinput(0);
    hud_text_mode = HUD_TEXT_NONE;
    hud_exit_prompt = 0;
    window_mousemode(WINDOW_MOUSE_CAPTURED);
}

// Fire, aim, block lines and reloading belong to the weapon module.
void ingame_mouse_button(double, double, int button, int action, int) {
    if (action == WINDOW_PRESS || action == WINDOW_RELEASE)
        weapon_mouse_button(button, action == WINDOW_PRESS);
}

void ingame_key(int key, int action, int, int) {
    if (action == 1)
        weapon_key(key);
    if (action == 0 && (key == ACTION_VOLUME_UP || key == ACTION_VOLUME_DOWN)) {
        char line[32];
        std::snprintf(line, sizeof line, "Volume: %i", sound_volume_step(key == ACTION_VOLUME_UP ? 1 : -1));
        chat_add(0, 0xFF, line);
    }
}

} // namespace

void hud_ingame_render_3d() {}

void hud_ingame_render_2d(float, float) {
    const float W = static_cast<float>(settings.window_width);
    const float H = static_cast<float>(settings.window_height);
    // The view model is shown while playing and no prompt covers the first-person view.
    hud_ingame.draw_viewmodel = players[player_local_id()].team != TEAM_SPECTATOR &&
                                (hud_selection == HUD_SELECTION_NONE || camera.mode != CAMERA_MODE_FIRST_PERSON);
    // The full set of HUD steps follows; for now the crosshair.
    hud_color(1, 1, 1);
    texture_draw(&texture_target, (W - 16) / 2, (H + 16) / 2, 16, 16);
}

Screen hud_ingame = {
    ingame_init, hud_ingame_render_3d, hud_ingame_render_2d, ingame_key, nullptr, ingame_mouse_button, nullptr, 1, 0,
};
