#pragma once
// The match's state: the game state the server's packets keep (teams, mode, scores,
// objectives, the local player's supplies) and the fog colour. The handlers write
// it; the HUD, the players and the renderer read it. Main thread only.
#include <array>
#include <cstdint>

// Game state kept up to date by the handlers; read by the HUD and gameplay.
constexpr int GAMESTATE_TERRITORIES = 16;
constexpr int GAMEMODE_CTF = 0;
constexpr int GAMEMODE_TC = 1;
struct GameStateTeam {
    char name[11];
    uint8_t red, green, blue;
};
// An intel lies at `pos` (wire coordinates) or, while its bit in `intels` is set,
// is carried by `carrier`.
struct GameStateIntel {
    float pos[3];
    uint8_t carrier;
};
struct GameStateCtf {
    uint8_t team_1_score, team_2_score, capture_limit;
    uint8_t intels; // bit 0: first team's intel carried, bit 1: second team's
    GameStateIntel team_1_intel, team_2_intel;
    float team_1_base[3], team_2_base[3]; // wire coordinates
};
struct GameStateTerritory {
    float pos[3]; // wire coordinates
    uint8_t team;
};
struct GameStateTc {
    uint8_t territory_count; // clamped to GAMESTATE_TERRITORIES
    std::array<GameStateTerritory, GAMESTATE_TERRITORIES> territories;
};
struct GameStateProgressBar {
    uint8_t team, territory;
    float progress; // 0..1
    float rate;     // the signed rate byte; the bar moves rate x 0.05 per second
    float update;   // window time of receipt
};
struct GameState {
    uint8_t local_player_id;
    std::array<GameStateTeam, 2> teams;
    uint8_t gamemode;
    GameStateCtf ctf;
    GameStateTc tc;
    GameStateProgressBar progressbar;
    uint8_t health, blocks, grenades, ammo, ammo_reserved, previous_tool;
    float damage_time;
    float damage_source[3]; // internal coordinates
    float death_time;
    uint8_t respawn_time, respawn_countdown_shown;
    // The fog colour is fog_color; PacketStateData and PacketFogColor set it.
};
extern GameState gamestate;
// Sky, fog passes and the fog texture colour (red, green, blue, alpha), as the
// server set it; the renderer draws with it.
extern float fog_color[4];
// The sky until a server sends its fog colour.
constexpr float MATCH_FOG_COLOR[4] = {0.5F, 232.0F / 255.0F, 1.0F, 1.0F};
// Sets fog_color back to its light blue of start-up.
void match_fog_reset();
// Start values: health 100, blocks 50, grenades 3, countdown shown 255, rest zero.
GameState gamestate_initial();
// "Spectator" for any team but 0 and 1.
const char* gamestate_team_name(int team);
// The team's colour as red | green << 8 | blue << 16; 0 for a spectator.
int gamestate_team_color(int team);
