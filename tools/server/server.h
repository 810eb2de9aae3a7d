#pragma once
// The authoritative match of the local game server, without a transport: clients
// are admitted, their packets dispatched and the world stepped through these
// calls, and everything the server sends leaves through a ServerTransport. The
// ENet side (server_net) and the tests, the fuzzer and the benchmark drive it the
// same way. Coordinates here are wire coordinates (x, y horizontal, z depth) unless
// a name says otherwise. One thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr int SERVER_PLAYERS_MAX = 32;
constexpr int SERVER_PORT_DEFAULT = 32887;
constexpr float SERVER_TICK = 1.0F / 60.0F;
// Map chunks: bytes per chunk and chunks per batch.
constexpr size_t SERVER_CHUNK_SIZE = 8192;
constexpr int SERVER_CHUNK_BATCH = 10;

// Disconnect reasons.
constexpr uint32_t SERVER_REASON_NONE = 0;
constexpr uint32_t SERVER_REASON_BANNED = 1;
constexpr uint32_t SERVER_REASON_IP_LIMIT = 2;
constexpr uint32_t SERVER_REASON_PROTOCOL = 3;
constexpr uint32_t SERVER_REASON_FULL = 4;
constexpr uint32_t SERVER_REASON_SHUTDOWN = 5;
constexpr uint32_t SERVER_REASON_KICKED = 10;

struct ServerConfig {
    std::string name = "Brickfront local server";
    int max_players = 20;      // capped at SERVER_PLAYERS_MAX
    int ip_limit = 0;          // connections per address, 0 = no limit
    int mode = 0;              // 0 capture the flag, 1 territory control
    int capture_limit = 10;    // 0: no limit
    float respawn_time = 8;    // seconds; 0 respawns at once
    bool respawn_waves = false;
    int spade_damage = 100;
    bool team_damage = false;
    bool destroyer_damage = true; // teammates' guns hurt a player who just dug
    float destroyer_window = 2;
    bool fall_damage = true;
    int balance = 2;           // team allowance; 0 switches balancing off
    float position_tolerance = 10; // 0 switches the check off
    uint8_t fog[3] = {128, 232, 255};              // red, green, blue
    std::string team_names[2] = {"Blue", "Green"};
    uint8_t team_colors[2][3] = {{0, 0, 196}, {0, 196, 0}};
    std::vector<std::string> welcome = {"Welcome to the Brickfront local server.",
                                        "Capture the enemy intel and bring it to your base."};
    uint32_t seed = 1;         // spawn points and objective placement
    int flood_limit = 400;     // packets a client may send per second
    float join_timeout = 120;  // seconds from connecting to joining a team; 0: none
};

// What the match needs from the transport. `send` gets whole packets (id first).
struct ServerTransport {
    void (*send)(int client, std::span<const uint8_t> packet, bool reliable);
    void (*disconnect)(int client, uint32_t reason);
    // 1 while reliable data to the client is still unacknowledged (the map is sent
    // in batches only when it is 0); null counts as never busy.
    int (*busy)(int client);
};

// Counters for logs, tests and the benchmark.
struct ServerStats {
    uint64_t received;   // packets dispatched
    uint64_t dropped;    // wrong id, wrong length, or from a client that may not send it
    uint64_t kicked;
    uint64_t sent;
};

// Starts a match on the map given as VXL bytes (512 x 512 x 64); the map's name is
// announced to protocol-4 clients. 0 when the map is malformed.
int server_init(const ServerConfig& config, const ServerTransport& transport, std::span<const uint8_t> vxl,
                const std::string& map_name);
// Ends the match: every client is disconnected with `reason`; state is cleared.
void server_shutdown(uint32_t reason);

// A connection request with this connect data from this IPv4 address (network
// order). Returns the new player id, or -1 and the disconnect reason in *reason.
int server_admit(uint32_t connect_data, uint32_t address, uint32_t* reason);
// The connection of this id went away (disconnect or time-out).
void server_leave(int client);
// One received packet (id byte first) from this client.
void server_receive(int client, std::span<const uint8_t> packet);
// One tick of SERVER_TICK seconds: physics, grenades, timers, map batches, world updates.
void server_tick();

// Server time in seconds (ticks x SERVER_TICK).
double server_time();
const ServerStats& server_stats();
int server_player_count();  // connected clients
const ServerConfig& server_config();
const std::string& server_map_name();

// Read-only view of a player for tests and the LAN reply.
struct ServerPlayerView {
    bool used, joined, alive;
    int8_t team;         // -1 spectator; -2 no team yet
    uint8_t weapon, tool;
    int hp, blocks, grenades, ammo, reserve;
    uint32_t kills;
    float pos[3];        // wire coordinates, eye point
    std::string name;
};
ServerPlayerView server_player(int id);
// Capture-the-flag state: scores, who carries each intel (-1 nobody), positions.
struct ServerCtfView {
    int score[2];
    int carrier[2];      // carrier of team i's intel
    float intel[2][3];
    float base[2][3];
};
ServerCtfView server_ctf();
struct ServerTerritoryView {
    float pos[3];
    int owner;           // 0, 1 or 2 neutral
    float progress;      // 0 all team 0 .. 1 all team 1
};
std::vector<ServerTerritoryView> server_territories();
// Tests and tools: place a player (wire eye point) or an objective; object ids as
// in PacketMoveObject.
void server_debug_place(int id, const float pos[3]);
void server_debug_place_object(int object, const float pos[3]);
// Tests and the fuzzer: a client just admitted counts as having the map (none is
// sent); what follows the download (state data, kept packets) goes out at once.
void server_debug_skip_download(int id);
