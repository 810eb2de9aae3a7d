/*
 * Turns keys, mouse movement, buttons and scrolling during a game into tool, colour and camera
 * changes, chat lines and messages to the server. A key event goes to the text line while one is
 * open; otherwise its release passes through the general actions, then an open team or weapon
 * prompt, then the tool and exit keys. Mouse buttons go to the weapon code and, in the spectating
 * camera modes, also choose whom to watch. Input state lives in globals shared with player_local
 * and the window layer, so it is released both when the screen starts and when it is left.
 */
#include "hud_ingame.h"

#include "camera.h"
#include "chat.h"
#include "config.h"
#include "log.h"
#include "map.h"
#include "network.h"
#include "player.h"
#include "render_list.h"
#include "sound.h"
#include "texture.h"
#include "weapon.h"
#include "window.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int hud_exit_prompt = 0;
int hud_selection = HUD_SELECTION_NONE;
// Holds the team picked before login until the weapon is picked too, since both go out in one
// message.
uint8_t hud_pending_team = 0;
double hud_last_mouse_x = 0, hud_last_mouse_y = 0;
int hud_button_left = 0, hud_button_right = 0, hud_button_middle = 0;
// Window time of the last hit; -1 until one arrives and again after ingame_init.
float hud_hit_time = -1.0F;
int hud_hit_head = 0;

namespace {

// The callbacks are null until hud_set_hooks supplies them, so each use tests its pointer first.
HudHooks hooks {};

// GLFW's actions as the screen receives them.
constexpr int KEY_RELEASE = 0;
constexpr int KEY_PRESS = 1;

constexpr size_t TEXT_MAX = 127; // the input line holds at most 128 characters
constexpr float MOUSE_FACTOR = 0.002F;
constexpr float MOUSE_SENSITIVITY_BASE = 5.0F;
constexpr float AIM_LOOK_FACTOR = 0.5F;
constexpr float ACTION_DELAY = 0.5F; // seconds between throws or builds, and after a shot for "empty"
constexpr float PICK_RANGE = 128.0F;
// Bounds the search in spectate_step, which would otherwise never end when nobody can be watched.
constexpr int SPECTATE_STEPS = 512;
constexpr float SPECTATE_BACK_OFF = 3.0F; // blocks behind the eye where free flight starts
// Indexed by keys 1, 2 and 3. The last entry skips the weapon prompt and becomes -1 when cast to
// int8_t for the network calls.
constexpr uint8_t TEAM_IDS[3] = {0, 1, 255};
constexpr const char* CHAT_COMMANDS[] = {"/help",   "/medkit", "/squad", "/votekick", "/login", "/airstrike",
                                         "/streak", "/ratio",  "/intel", "/time",     "/admin", "/ping"};

Player& local() { return players[player_local_id()]; }

void sound_local(const char* file) {
    if (hooks.sound_local)
        hooks.sound_local(file, player_local_id());
}

// Window text input, hud_text_mode and player_local.text_input change together here and in
// text_close; setting one alone would leave the window and the key handling out of step. `start`
// replaces what an earlier line left behind, such as "/" for a command.
void text_open(const char* start, int mode) {
    window_textinput(1);
    std::snprintf(chat[0][0], CHAT_LINE_SIZE, "%s", start);
    hud_text_mode = mode;
    player_local.text_input = 1;
}

void text_close() {
    window_textinput(0);
    hud_text_mode = HUD_TEXT_NONE;
    player_local.text_input = 0;
}

// Marks the tool display as showing from now. While items_show is set, right_button withholds
// aiming and ingame_scroll keeps the remembered previous tool.
void stamp_tool_switch(Player& p, float now) {
    p.item_showup = now;
    p.items_show_start = now;
    p.items_show = 1;
}

void set_tool(Player& p, uint8_t tool, float now) {
    p.held_tool = tool;
    sound_local("wav/switch.wav");
    stamp_tool_switch(p, now);
}

void send_block_color(const Player& p) { network_send_color(p.color.red, p.color.green, p.color.blue); }

// Takes red in the lowest byte, then green and blue, and tells the server straight away, so the
// colour held here and the one sent stay equal.
void set_block_color(Player& p, uint32_t color) {
    p.color.red = static_cast<uint8_t>(color & 0xFF);
    p.color.green = static_cast<uint8_t>((color >> 8) & 0xFF);
    p.color.blue = static_cast<uint8_t>((color >> 16) & 0xFF);
    send_block_color(p);
}

void color_key(Player& p, int key) {
    int j = 0, i = 0;
    // A sampled colour is usually not in the palette and has no neighbours there, so the first
    // colour key jumps to column 3, row 0 instead of stepping.
    if (!hud_palette_find(p.color.red | p.color.green << 8 | p.color.blue << 16, &j, &i)) {
        set_block_color(p, texture_block_color(3, 0));
        return;
    }
    // Adding 7 modulo 8 steps back by one without going negative: column 0 becomes 7 and column 3
    // becomes 2.
    if (key == ACTION_CUBE_COLOR_LEFT)
        j = (j + 7) % 8;
    else if (key == ACTION_CUBE_COLOR_RIGHT)
        j = (j + 1) % 8;
    else if (key == ACTION_CUBE_COLOR_DOWN)
        i = (i + 1) % 8;
    else
        i = (i + 7) % 8;
    set_block_color(p, texture_block_color(j, i));
}

void pick_color(Player& p) {
    uint32_t color = 0;
    Hit hit;
    camera_hit_from_player(&hit, player_local_id(), PICK_RANGE);
    if (hit.type == HIT_BLOCK) {
        const int* cell = hit.block;
        const uint32_t block = map_get(cell[0], cell[1], cell[2]);
        // Darkens the sampled colour by the block's damage: 0 gives a factor of 1, 50 gives 0.625
        // and 100 gives 0.25. A channel of 200 at damage 50 is thus picked as 125.
        const float k = (100 - map_damage_get(cell[0], cell[1], cell[2])) / 100.0F * 0.75F + 0.25F;
        for (int c = 0; c < 3; c++)
            color |= static_cast<uint32_t>(static_cast<float>((block >> (8 * c)) & 0xFF) * k) << (8 * c);
    } else if (hit.type == HIT_PLAYER) {
        const Player& other = players[hit.player];
        color = other.color.red | other.color.green << 8 | other.color.blue << 16;
    } else {
        // With neither a block nor a player in range the fog colour is taken, its floats scaled by
        // 255 into bytes.
        for (int c = 0; c < 3; c++)
            color |= static_cast<uint32_t>(fog_color[c] * 255) << (8 * c);
    }
    set_block_color(p, color);
}

// Steps the spectated id by `direction` until a player that may be watched.
void spectate_step(int direction) {
    int id = hud_spectate_target;
    for (int k = 0; k < SPECTATE_STEPS; k++) {
        // PLAYERS_MAX is added before the remainder because a step of -1 from id 0 would be
        // negative; it gives PLAYERS_MAX - 1 instead. If nobody qualifies, the target stays as it
        // was.
        id = (id + direction + PLAYERS_MAX) % PLAYERS_MAX;
        if (player_can_see(&players[id])) {
            hud_spectate_target = id;
            return;
        }
    }
}

void spectate_nearest() {
    // -1 means no candidate yet, which no squared distance can equal. Distances are only compared,
    // so no square root is needed, and without a candidate the target is kept.
    float best = -1;
    for (int id = 0; id < PLAYERS_MAX; id++) {
        const Player& p = players[id];
        if (id == player_local_id() || !p.alive || !player_can_see(&p))
            continue;
        const float dx = p.pos[0] - camera.x, dy = p.pos[1] - camera.y, dz = p.pos[2] - camera.z;
        const float d = dx * dx + dy * dy + dz * dz;
        if (best < 0 || d < best) {
            best = d;
            hud_spectate_target = id;
        }
    }
}

int joined_pending() { return network_connected && !network_logged_in; }

// Keys 1, 2 and 3 (and the closing keys) while a selection prompt is open; 1
// when the key was used up, 0 when it goes on to the prompt and exit keys.
int selection_key(int key) {
    const int index = key - ACTION_TOOL_1;
    if (index >= 0 && index < 3) {
        if (hud_selection == HUD_SELECTION_TEAM) {
            const uint8_t team = TEAM_IDS[index];
            // After login the choice is a change of team and goes out alone. Before login, a
            // playing team must wait for the weapon, because network_send_existing_player takes
            // both.
            if (network_logged_in) {
                network_send_change_team(static_cast<int8_t>(team));
                hud_selection = HUD_SELECTION_NONE;
            } else if (team == 255) {
                network_send_existing_player(static_cast<int8_t>(team), 0);
                hud_selection = HUD_SELECTION_NONE;
            } else {
                hud_pending_team = team;
                hud_selection = HUD_SELECTION_WEAPON;
            }
        } else {
            const auto weapon = static_cast<uint8_t>(index);
            if (network_logged_in)
                network_send_change_weapon(weapon);
            else
                network_send_existing_player(static_cast<int8_t>(hud_pending_team), weapon);
            hud_selection = HUD_SELECTION_NONE;
        }
        return 1;
    }
    const bool closing = key == ACTION_QUIT_GAME || (key == ACTION_CHANGE_TEAM && hud_selection == HUD_SELECTION_TEAM) ||
                         (key == ACTION_CHANGE_WEAPON && hud_selection == HUD_SELECTION_WEAPON);
    // Other keys are used up, so they can't switch tools or open another prompt. Chat, volume and
    // colour keys have already acted by then, as ingame_key handles them before calling this.
    if (!closing)
        return 1;
    // The first choice after joining a server cannot be dismissed.
    if (joined_pending())
        return 0;
    hud_selection = HUD_SELECTION_NONE;
    return 1;
}

// The paste key shares its key with sneak, and a key is translated to the first
// binding that has it, so paste is recognised by its key code as well.
bool is_paste(int key, int raw_key) {
    const KeyBinding* paste = config_key(ACTION_PASTE);
    return key == ACTION_PASTE || (paste && paste->key == raw_key);
}

void text_key(int key, int action, int mods, int raw_key) {
    // Presses are dropped, but repeats and releases go on: a held erase key keeps deleting, while
    // completion below asks for the release explicitly.
    if (action == KEY_PRESS)
        return;
    char* line = chat[0][0];
    if (key == ACTION_VIEW_SCORE && action == KEY_RELEASE && line[0]) {
        // Only the word after the last space is completed, and the result is written over it in
        // place.
        char* space = std::strrchr(line, ' ');
        char* word = space ? space + 1 : line;
        const char* completion = chat_complete(word);
        // The length test adds the completion to the whole line, including the word about to be
        // replaced. A line of 120 characters with a completion of 8 makes 128 and is left alone.
        if (completion && std::strlen(completion) + std::strlen(line) <= TEXT_MAX)
            std::snprintf(word, CHAT_LINE_SIZE - static_cast<size_t>(word - line), "%s", completion);
    } else if (is_paste(key, raw_key) && mods) {
        if (const char* clip = window_clipboard()) {
            size_t length = std::strlen(line);
            // The last byte allowed goes to index 127 and the terminator to 128, so the line
            // buffer needs at least 129 bytes. Text beyond that is cut off.
            for (; *clip && length <= TEXT_MAX; clip++)
                line[length++] = *clip;
            line[length] = 0;
        }
    } else if (key == ACTION_QUIT_GAME || key == ACTION_CHAT_ENTER) {
        // An empty line just closes the input. The first argument is 0 for global chat and 1 for
        // team chat, so it must be read before text_close resets the mode.
        if (key == ACTION_CHAT_ENTER && line[0])
            network_send_chat(hud_text_mode == HUD_TEXT_GLOBAL ? 0 : 1, line);
        text_close();
    } else if (key == ACTION_CHAT_ERASE) {
        size_t length = std::strlen(line);
        if (length > 0)
            line[length - 1] = 0;
    }
}

void exit_prompt_toggle() {
    // The pointer is freed with the prompt and captured again without it; ingame_mouse_move stops
    // turning the view meanwhile.
    hud_exit_prompt = !hud_exit_prompt;
    window_mousemode(hud_exit_prompt ? WINDOW_MOUSE_FREE : WINDOW_MOUSE_CAPTURED);
}

void ingame_key(int key, int action, int mods, int raw_key) {
    if (hud_text_mode != HUD_TEXT_NONE) {
        text_key(key, action, mods, raw_key);
        return;
    }
    // Outside text input everything happens on release, so holding a key neither repeats an action
    // nor triggers it twice.
    if (action != KEY_RELEASE)
        return;
    Player& p = local();
    const float now = window_time();
    bool from_step_3 = false;

    // Without a connection some keys drive the local player and camera directly: camera modes, a
    // fixed position and the alive flag.
    if (!network_connected) {
        if (key >= ACTION_CAMERA_1 && key <= ACTION_CAMERA_4) {
            const int was = camera.mode;
            camera.mode = key - ACTION_CAMERA_1;
            if (was == CAMERA_MODE_FIRST_PERSON && camera.mode == CAMERA_MODE_SPECTATOR)
                camera_back_off(SPECTATE_BACK_OFF);
            // Keeps this key from also acting as the last-tool or volume key. The chain of actions
            // further down still sees it.
            from_step_3 = true;
        } else if (key == ACTION_SNEAK) {
            log_debug("%f,%f,%f,%f,%f", camera.x, camera.y, camera.z, camera.rot_x, camera.rot_y);
            p.pos[0] = 256;
            p.pos[1] = 63;
            p.pos[2] = 256;
            from_step_3 = true;
        } else if (key == ACTION_CROUCH) {
            p.alive = !p.alive;
            from_step_3 = true;
        }
    }

    if (!from_step_3) {
        if (key == ACTION_LAST_TOOL) {
            // Swapping rather than assigning makes a second use of the key return to the first
            // tool.
            std::swap(p.held_tool, gamestate.previous_tool);
            stamp_tool_switch(p, now);
        }
        if (key == ACTION_VOLUME_UP || key == ACTION_VOLUME_DOWN) {
            char line[32];
            std::snprintf(line, sizeof line, "Volume: %i", sound_volume_step(key == ACTION_VOLUME_UP ? 1 : -1));
            chat_add(0, 0xFF, line);
        }
    }

    bool to_step_7 = true;
    if (key == ACTION_CHAT_COMMAND) {
        text_open("/", HUD_TEXT_GLOBAL);
    } else if (key == ACTION_CHAT_GLOBAL) {
        text_open("", HUD_TEXT_GLOBAL);
    } else if (key == ACTION_NO && hud_exit_prompt) {
        hud_exit_prompt = 0;
        window_mousemode(WINDOW_MOUSE_CAPTURED);
    } else if (key == ACTION_YES) {
        // The yes key has two meanings: with the exit prompt up it leaves for the server browser,
        // otherwise it opens team chat. hud_show runs ingame_leave, so nothing more may be done
        // for this key afterwards.
        if (hud_exit_prompt) {
            hud_show(HUD_SCREEN_SERVERLIST);
            return;
        }
        text_open("", HUD_TEXT_TEAM);
    } else if (key >= ACTION_CUBE_COLOR_UP && key <= ACTION_CUBE_COLOR_RIGHT && camera.mode == CAMERA_MODE_FIRST_PERSON &&
               p.held_tool == TOOL_BLOCK) {
        color_key(p, key);
    } else {
        to_step_7 = false;
        if (key == ACTION_RELOAD && camera.mode == CAMERA_MODE_FIRST_PERSON && p.held_tool == TOOL_GUN) {
            weapon_key(key);
        } else if (key == ACTION_SNEAK &&
                   (camera.mode == CAMERA_MODE_SPECTATOR || camera.mode == CAMERA_MODE_THIRD_PERSON)) {
            hud_spectate_follow = !hud_spectate_follow;
        }
    }
    (void)to_step_7;

    // Must come before the tool keys, because 1, 2 and 3 answer an open prompt instead of changing
    // the tool.
    if (hud_selection != HUD_SELECTION_NONE && selection_key(key))
        return;

    if (hud_selection == HUD_SELECTION_NONE && camera.mode == CAMERA_MODE_FIRST_PERSON && key >= ACTION_TOOL_1 &&
        key <= ACTION_TOOL_4) {
        const auto tool = static_cast<uint8_t>(key - ACTION_TOOL_1);
        // Choosing the tool already in hand does nothing; otherwise previous_tool would become the
        // current tool and the last-tool key would have nothing to go back to.
        if (p.held_tool != tool) {
            gamestate.previous_tool = p.held_tool;
            set_tool(p, tool, now);
        }
    }
    if (key == ACTION_CHANGE_TEAM) {
        hud_selection = HUD_SELECTION_TEAM;
        return;
    }
    if (key == ACTION_CHANGE_WEAPON) {
        hud_selection = HUD_SELECTION_WEAPON;
        return;
    }
    if (key == ACTION_QUIT_GAME) {
        exit_prompt_toggle();
        return;
    }
    if (key == ACTION_CUBE_COLOR_SAMPLE && p.held_tool == TOOL_BLOCK) {
        stamp_tool_switch(p, now);
        pick_color(p);
    }
}

void ingame_mouse_move(double x, double y) {
    const double dx = x - hud_last_mouse_x;
    const double dy = y - hud_last_mouse_y;
    // Updated even while the exit prompt is open, so that closing it doesn't turn the view by all
    // the movement made in between.
    hud_last_mouse_x = x;
    hud_last_mouse_y = y;
    if (hud_exit_prompt)
        return;
    const Player& p = local();
    const float k = camera.mode == CAMERA_MODE_FIRST_PERSON && p.held_tool == TOOL_GUN &&
                            (p.input & PLAYER_INPUT_SECONDARY)
                        ? AIM_LOOK_FACTOR
                        : 1.0F;
    // At sensitivity 5 the division gives 1 and a pixel turns the view by 0.002, so 10 pixels make
    // 0.02, or 0.01 while aiming a gun in first person.
    const float turn = k * settings.mouse_sensitivity / MOUSE_SENSITIVITY_BASE * MOUSE_FACTOR;
    camera.rot_x -= static_cast<float>(dx) * turn;
    camera.rot_y += static_cast<float>(settings.invert_y ? -dy : dy) * turn;
    camera_overflow_adjust();
}

void left_button(int action) {
    Player& p = local();
    const float now = window_time();
    hud_button_left = action == WINDOW_PRESS;
    // Fire held, a reload cut short, the grenade's pin and throw.
    weapon_mouse_button(MOUSE_BUTTON_LEFT, hud_button_left);
    if (action != WINDOW_PRESS)
        return;
    // Waiting out the delay since the last shot keeps the empty sound and popup from coming on top
    // of the shot that used the last round.
    if (camera.mode == CAMERA_MODE_FIRST_PERSON && p.held_tool == TOOL_GUN && gamestate.ammo == 0 &&
        now - weapon_last_shot >= ACTION_DELAY) {
        sound_local("wav/empty.wav");
        chat_showpopup("RELOAD", 0.4F, 0xFF);
    }
    if (camera.mode == CAMERA_MODE_SPECTATOR || camera.mode == CAMERA_MODE_THIRD_PERSON) {
        // From free flight a click also starts following a player. The left button steps to lower
        // ids, the right one to higher ids.
        if (camera.mode == CAMERA_MODE_SPECTATOR)
            hud_spectate_follow = 1;
        spectate_step(-1);
    }
}

void right_button(int action) {
    Player& p = local();
    const float now = window_time();
    if (action != WINDOW_PRESS) {
        // A repeat also ends up in this branch, but only a true release is passed to the weapon
        // code, and that before hud_block_line is cleared.
        if (action == WINDOW_RELEASE)
            weapon_mouse_button(MOUSE_BUTTON_RIGHT, 0); // a block line drag ends here
        hud_block_line = 0;
        hud_button_right = 0;
        player_local.button_right = 0;
        return;
    }
    if (p.held_tool == TOOL_GUN) {
        // Aiming is a toggle: one press sets the bit and the next clears it, while letting go of
        // the button changes nothing. During the tool display it is forced off.
        p.input ^= PLAYER_INPUT_SECONDARY;
        if (p.items_show)
            p.input &= ~PLAYER_INPUT_SECONDARY;
    }
    hud_block_line = 0;
    // A block line drag starts 0.5 s after the last action at the block under the crosshair.
    if (p.held_tool != TOOL_BLOCK || now - p.item_disabled >= ACTION_DELAY)
        weapon_mouse_button(MOUSE_BUTTON_RIGHT, 1);
    hud_button_right = 1;
    player_local.button_right = 1;
    player_local.pressed_right = 1;
    p.secondary_start = now;
    if (camera.mode == CAMERA_MODE_SPECTATOR || camera.mode == CAMERA_MODE_THIRD_PERSON) {
        if (camera.mode == CAMERA_MODE_SPECTATOR)
            hud_spectate_follow = 1;
        spectate_step(1);
    }
}

void ingame_mouse_button(double, double, int button, int action, int) {
    if (button == MOUSE_BUTTON_RIGHT) {
        right_button(action);
    } else if (button == MOUSE_BUTTON_MIDDLE) {
        hud_button_middle = action == WINDOW_PRESS;
        // Only the third person camera jumps to the nearest living player; the middle button's
        // state is recorded in the other modes too.
        if (action == WINDOW_PRESS && camera.mode == CAMERA_MODE_THIRD_PERSON)
            spectate_nearest();
    } else {
        left_button(action);
    }
}

// Scrolling down runs spade, block, gun, grenade and back to the spade, passing over tools with
// nothing left; scrolling up runs the other way. Down from the spade with no blocks but some
// ammunition gives the gun. The spade needs no supplies and so ends the downward choices.
uint8_t next_tool(uint8_t tool, bool down) {
    const bool blocks = gamestate.blocks > 0;
    // Loaded and reserve rounds are added, so a gun with an empty magazine can still be chosen and
    // reloaded.
    const bool gun = gamestate.ammo + gamestate.ammo_reserved > 0;
    const bool grenades = gamestate.grenades > 0;
    if (down) {
        switch (tool) {
        case TOOL_SPADE:
            return blocks ? TOOL_BLOCK : gun ? TOOL_GUN : grenades ? TOOL_GRENADE : TOOL_SPADE;
        case TOOL_BLOCK:
            return gun ? TOOL_GUN : grenades ? TOOL_GRENADE : TOOL_SPADE;
        case TOOL_GUN:
            return grenades ? TOOL_GRENADE : TOOL_SPADE;
        default:
            return TOOL_SPADE;
        }
    }
    switch (tool) {
    case TOOL_SPADE:
        return grenades ? TOOL_GRENADE : TOOL_GUN;
    case TOOL_BLOCK:
        return TOOL_SPADE;
    case TOOL_GUN:
        return blocks ? TOOL_BLOCK : TOOL_SPADE;
    default:
        return gun ? TOOL_GUN : TOOL_BLOCK;
    }
}

void ingame_scroll(double offset) {
    if (camera.mode != CAMERA_MODE_FIRST_PERSON || offset == 0)
        return;
    Player& p = local();
    // Remembered only when the tool display is not already up. A quick scroll from spade over
    // block to gun therefore keeps the spade as previous tool, not the block passed on the way.
    if (!p.items_show)
        gamestate.previous_tool = p.held_tool;
    set_tool(p, next_tool(p.held_tool, offset < 0), window_time());
}

// A button or key held when the screen changes sends its release to another
// screen, so every latch starts and ends released: no shot, aim, drag or walk
// carries over into the next game.
void release_inputs() {
    hud_button_left = hud_button_right = hud_button_middle = 0;
    hud_block_line = 0;
    player_local.button_left = player_local.button_right = 0;
    player_local.pressed_left = player_local.pressed_right = 0;
    for (int action = 0; action < WINDOW_KEY_COUNT; action++) {
        window_keys[action] = 0;
        window_key_take_press(action);
    }
    Player& p = local();
    p.input = 0;
    p.keys &= PLAYER_KEY_CROUCH; // standing up needs the room check of the next step
}

// hud_change calls this before the next screen's init, so text input which that screen opens for
// its own fields is not closed again.
void ingame_leave() {
    release_inputs();
    text_close();
}

void ingame_init() {
    release_inputs();
    hud_hit_time = -1.0F;
    text_close();
    hud_exit_prompt = 0;
    window_mousemode(WINDOW_MOUSE_CAPTURED);
    // Read after the pointer is captured, as the starting point for the first movement. Without it
    // the first difference would be taken from an old position and swing the view.
    window_mouseloc(&hud_last_mouse_x, &hud_last_mouse_y);
}

} // namespace

void hud_set_hooks(const HudHooks& h) { hooks = h; }

const HudHooks& hud_hooks() { return hooks; }

// Finds the best match for a started word among connected players' names, their ids written as
// "#5", team names and the chat commands, in that order. Returns null when nothing matches, which
// includes an empty word.
const char* chat_complete(const char* word) {
    std::vector<std::string> candidates;
    for (int id = 0; id < PLAYERS_MAX; id++)
        if (players[id].connected) {
            candidates.emplace_back(players[id].name);
            // Built in steps: GCC 12 at -O3 warns falsely (-Wrestrict) on "#" + string.
            std::string tag = "#";
            tag += std::to_string(id);
            candidates.push_back(std::move(tag));
        }
    for (const GameStateTeam& team : gamestate.teams)
        candidates.emplace_back(team.name);
    for (const char* command : CHAT_COMMANDS)
        candidates.emplace_back(command);

    // Static so that the returned pointer outlives the call; the next successful completion
    // overwrites it.
    static std::string best;
    int best_score = 0;
    for (const std::string& c : candidates) {
        int score = 0;
        // An equal character scores 2, one differing only in case or a '*' in the word scores 1,
        // and a mismatch rejects the candidate. "/T" scores 3 against "/time". A lone "/" scores 2
        // for each command, so the first one, "/help", wins unless an earlier name also starts
        // with a slash.
        for (size_t i = 0; i < c.size() && word[i]; i++) {
            const auto a = static_cast<unsigned char>(c[i]);
            const auto b = static_cast<unsigned char>(word[i]);
            if (a == b) {
                score += 2;
            } else if (std::tolower(a) == std::tolower(b) || b == '*') {
                score += 1;
            } else {
                score = 0;
                break;
            }
        }
        // Equal scores keep the earlier candidate.
        if (!c.empty() && score > best_score) {
            best_score = score;
            best = c;
        }
    }
    return best_score >= 1 ? best.c_str() : nullptr;
}

void hud_ingame_team_menu() { hud_selection = HUD_SELECTION_TEAM; }

void hud_ingame_hit(uint8_t part) {
    // The sound is optional, but the head flag and the time are recorded for each hit.
    if (hooks.sound)
        hooks.sound(HUD_HIT_SOUND);
    hud_hit_head = part == HIT_PART_HEAD;
    hud_hit_time = window_time();
}

// Looks for an exact match, row by row, and the first cell wins if a colour occurs twice. The
// outputs are written only on success, so callers must check the result before using them.
int hud_palette_find(uint32_t color, int* column, int* row) {
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            if (texture_block_color(j, i) == color) {
                *column = j;
                *row = i;
                return 1;
            }
    return 0;
}

// The flags ask for the world but not for the view model. ingame_leave has to stay in the last
// field, or held buttons and open text input would carry over to the next screen.
Screen hud_ingame = {
    ingame_init, hud_ingame_render_3d, hud_ingame_render_2d, ingame_key, ingame_mouse_move, ingame_mouse_button,
    ingame_scroll, 1, 0, ingame_leave,
};
