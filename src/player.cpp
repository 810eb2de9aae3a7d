#include "player.h"

#include "camera.h"
#include "config.h"
#include "map.h"
#include "network.h"
#include "window.h"

#include <cmath>

Player players[PLAYERS_MAX];
PlayerLocal player_local {};

namespace {

constexpr float CROUCH_DROP = PLAYER_CROUCH_DROP;
constexpr float SPRINT_RAISE = 0.4F;

bool crouching(const Player* p) { return p->keys & PLAYER_KEY_CROUCH; }

bool is_spectator(int8_t team) { return team != 0 && team != 1; }

void local_tool_fallback(Player* p, float now) {
    uint8_t tool = p->held_tool;
    if (tool == TOOL_GRENADE && gamestate.grenades == 0)
        tool = TOOL_GUN;
    if (tool == TOOL_GUN && gamestate.ammo == 0 && gamestate.ammo_reserved == 0)
        tool = TOOL_BLOCK;
    if (tool == TOOL_BLOCK && gamestate.blocks == 0)
        tool = TOOL_SPADE;
    if (tool == p->held_tool)
        return;
    gamestate.previous_tool = p->held_tool;
    p->held_tool = tool;
    p->item_showup = now;
    p->items_show_start = now;
    p->items_show = 1;
}

// What the physics asks of the local player and its camera.
void install_view() {
    PhysicsView v {};
    // The local player's own sounds in first person are not positional.
    v.first_person = [](int id) { return id == player_local_id() && camera.mode == CAMERA_MODE_FIRST_PERSON ? 1 : 0; };
    // Standing up lifts the local camera with the head.
    v.raised = [](const Player* p, float dy) {
        if (p == &players[player_local_id()])
            camera_eye_height += dy;
    };
    physics_set_view(v);
}

} // namespace

int player_local_id() { return gamestate.local_player_id; }

void players_reset() {
    for (Player& p : players) {
        player_reset(&p);
        p.kills = 0;
    }
}

void players_init() {
    players_reset();
    install_view();
}

void players_update(float dt, int physics) {
    float keep = std::pow(0.9F, 60.0F * dt);
    float take = std::pow(0.1F, 60.0F * dt);
    int local = player_local_id();
    for (int id = 0; id < PLAYERS_MAX; id++) {
        Player* p = &players[id];
        if (!p->connected)
            continue;
        if (physics) {
            player_move(p, dt, id);
        } else if (id != local) {
            for (int i = 0; i < 3; i++)
                p->orientation_smooth[i] = p->orientation_smooth[i] * keep + p->orientation[i] * take;
        }
    }
}

void player_local_update(float dt) {
    Player* p = &players[player_local_id()];
    float now = player_clock();

    local_tool_fallback(p, now);

    const bool jump_tapped = window_key_take_press(ACTION_JUMP);
    if (player_local.text_input) {
        // Typing stops every input but the crouch: dropping it here would stand the
        // body up inside the floor, skipping player_uncrouch's room check.
        p->keys &= PLAYER_KEY_CROUCH;
        p->input = 0;
    } else {
        constexpr struct {
            int action;
            uint8_t bit;
        } FOLLOW[] = {
            {ACTION_MOVE_FORWARD, PLAYER_KEY_FORWARD}, {ACTION_MOVE_BACKWARD, PLAYER_KEY_BACKWARD},
            {ACTION_MOVE_LEFT, PLAYER_KEY_LEFT},       {ACTION_MOVE_RIGHT, PLAYER_KEY_RIGHT},
            {ACTION_SPRINT, PLAYER_KEY_SPRINT},        {ACTION_JUMP, PLAYER_KEY_JUMP},
            {ACTION_SNEAK, PLAYER_KEY_SNEAK},
        };
        for (const auto& follow : FOLLOW) {
            if (window_key_down(follow.action))
                p->keys |= follow.bit;
            else
                p->keys &= ~follow.bit;
        }
        if ((window_key_down(ACTION_JUMP) || jump_tapped) && !p->airborne)
            p->jump = 1;

        if (window_key_down(ACTION_CROUCH)) {
            if (!crouching(p)) {
                if (!p->airborne) {
                    p->pos[1] -= CROUCH_DROP;
                    p->physics_eye[1] -= CROUCH_DROP;
                    camera_eye_height -= CROUCH_DROP;
                }
                p->keys |= PLAYER_KEY_CROUCH;
            }
        } else if (crouching(p)) {
            player_uncrouch(p);
        }

        if (player_local.button_left || player_local.pressed_left)
            p->input |= PLAYER_INPUT_PRIMARY;
        else
            p->input &= ~PLAYER_INPUT_PRIMARY;
        // The gun's secondary is the scope, which the in-game screen toggles.
        if (p->held_tool != TOOL_GUN) {
            if (player_local.button_right || player_local.pressed_right)
                p->input |= PLAYER_INPUT_SECONDARY;
            else
                p->input &= ~PLAYER_INPUT_SECONDARY;
        }
    }
    player_local.pressed_left = player_local.pressed_right = 0;

    if (p->keys & PLAYER_KEY_SPRINT) {
        p->item_showup = now;
    } else if (now - p->item_showup < SPRINT_RAISE && !p->items_show) {
        p->items_show_start = now;
        p->items_show = 1;
    }

    auto forward = camera_forward(camera);
    float keep = std::pow(0.7F, 60.0F * dt);
    float take = std::pow(0.3F, 60.0F * dt);
    for (int i = 0; i < 3; i++)
        p->orientation_smooth[i] = p->orientation_smooth[i] * keep + forward[i] * take;
    float length = std::sqrt(p->orientation_smooth[0] * p->orientation_smooth[0] +
                             p->orientation_smooth[1] * p->orientation_smooth[1] +
                             p->orientation_smooth[2] * p->orientation_smooth[2]);
    if (length > 0)
        for (int i = 0; i < 3; i++)
            p->orientation[i] = p->orientation_smooth[i] / length;

    if (camera.mode == CAMERA_MODE_FIRST_PERSON) {
        p->alive = 1;
        p->connected = 1;
    }
}

int player_can_see(const Player* p) {
    if (!p->connected)
        return 0;
    int8_t local_team = players[player_local_id()].team;
    if (is_spectator(local_team))
        return !is_spectator(p->team);
    return p->team == local_team;
}
