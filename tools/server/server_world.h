#pragma once
// The server's world: block queries and edits on the one map in wire coordinates
// (x, y horizontal, z depth), spawn points, grenade flight and the line of sight of
// a blast, and the objectives of both game modes (intel and bases, territories).
// The match (server.cpp) calls in; the world calls back through the match_*
// functions below, which server.cpp provides.
#include "network_codec.h"
#include "server.h"

#include <random>

// The two bottom layers are never built on, dug or blown up.
constexpr int WORLD_FLOOR_Z = 62;

// `v` cut toward zero and clamped to low..high (NaN gives `low`): a float from a
// client can be far outside int's range, where a plain conversion is undefined.
int world_clamp_int(double v, int low, int high);
// New match: objectives placed from the map with this generator.
void world_reset(const ServerConfig& config, std::mt19937* rng);
bool world_inside(int x, int y, int z);
bool world_solid(int x, int y, int z);
bool world_has_solid_neighbour(int x, int y, int z);
// Sets a block in this colour (red, green, blue).
void world_build(int x, int y, int z, const uint8_t rgb[3]);
// Removes a solid block and whatever it held up; false when the cell was air.
bool world_dig(int x, int y, int z);
// After edits: objects whose cell filled move up, those that lost their ground move
// down; each moved one is announced.
void world_reseat_objects();
// A spawn point (wire eye point) for the team.
void world_spawn_point(int team, float out[3]);
// No solid cell on the straight line between the two points.
bool world_clear_line(const float a[3], const float b[3]);
// One flight step of a grenade (the client's bounce model), wire frame.
void world_grenade_move(float pos[3], float velocity[3], float dt);
// The mode part of PacketStateData.
void world_write_mode_state(PacketWriter* w);
// After an accepted position update: pickup, capture, territory presence, restock.
void world_position_checks(int id);
// The player died, changed team or left: carried intel dropped, territories left.
void world_player_gone(int id);
// Territory progress.
void world_tick(float dt);

// Provided by the match.
int match_team(int id);  // -2 when not in the match
bool match_alive(int id);
void match_wire_pos(int id, float out[3]);
void match_broadcast(const PacketWriter& w, bool kept);
void match_send(int id, const PacketWriter& w);
void match_add_kills(int id, int n);
void match_mark_map_changed();
void match_restock(int id);
void match_respawn_all();
double match_time();
