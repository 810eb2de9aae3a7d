/*
 * Walks the fixed player table in one of two modes, a physics move or an orientation smoothing
 * pass, and decides from team numbers whom the local player may see.
 */
#include "player.h"

#include "match.h"

#include <cmath>

Player players[PLAYERS_MAX];
PlayerLocal player_local {};

namespace {

bool is_spectator(int8_t team) { return team != 0 && team != 1; }

} // namespace

int player_local_id() { return gamestate.local_player_id; }

void players_reset() {
    for (Player& p : players) {
        player_reset(&p);
        p.kills = 0;
    }
}

void players_init() { players_reset(); }

void players_update(float dt, int physics) {
    // At dt = 1/60 s the weights are 0.9 and 0.1. At other steps they don't add up to 1, so the
    // smoothed vector's length varies and player_render normalises it.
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

int player_can_see(const Player* p) {
    if (!p->connected)
        return 0;
    int8_t local_team = players[player_local_id()].team;
    if (is_spectator(local_team))
        return !is_spectator(p->team);
    return p->team == local_team;
}
