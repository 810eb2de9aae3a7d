/*
 * Keeps the match state and the fog colour as globals, with their start values and team lookups
 * that index the team array with 0 or 1 alone.
 */
#include "match.h"

#include <algorithm>
#include <iterator>

float fog_color[4] = {MATCH_FOG_COLOR[0], MATCH_FOG_COLOR[1], MATCH_FOG_COLOR[2], MATCH_FOG_COLOR[3]};
GameState gamestate = gamestate_initial();

GameState gamestate_initial() {
    GameState g {};
    g.health = 100;
    g.blocks = 50;
    g.grenades = 3;
    g.respawn_countdown_shown = 255;
    return g;
}

const char* gamestate_team_name(int team) {
    if (team == 0 || team == 1)
        return gamestate.teams[team].name;
    return "Spectator";
}

int gamestate_team_color(int team) {
    if (team != 0 && team != 1)
        return 0;
    const GameStateTeam& t = gamestate.teams[team];
    // Red 255, green 128, blue 0 gives 255 + 128 x 256 = 33023.
    return t.red | t.green << 8 | t.blue << 16;
}

void match_fog_reset() { std::copy(std::begin(MATCH_FOG_COLOR), std::end(MATCH_FOG_COLOR), fog_color); }
