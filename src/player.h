#pragma once
// The player table every connected player lives in, its per-frame update, and what
// the screens tell the local player's control. Main thread only.
#include "physics.h"

#include <cstdint>

extern Player players[PLAYERS_MAX];

// player_reset on all 256, and kills 0 (every new map).
void players_reset();
// Start-up: every slot reset (players_reset).
void players_init();

// With physics set: one player_move of dt for every connected player (the fixed
// 0.016 s step). Without: smooths the orientation of every connected player but
// the local one (once per rendered sub-step of at most 0.016 s).
void players_update(float dt, int physics);

// Connected, and either the local player spectates and this one plays, or both
// play in the same team.
int player_can_see(const Player* p);

// What the in-game screen tells the local control: stand-in until the HUD owns it.
// The local id and counters are the network's GameState (gamestate).
struct PlayerLocal {
    int32_t text_input;                // a text input is open: no keys, no fire
    int32_t button_left, button_right; // mouse buttons held on the in-game screen
    // A press the input step has not seen yet: a click released within the same
    // frame (a slow frame, a quick click) still acts once.
    int32_t pressed_left, pressed_right;
};
extern PlayerLocal player_local;
// The local player's id (0..255), gamestate.local_player_id.
int player_local_id();
