#pragma once
// The game protocol over one ENet connection: address parsing, connecting with
// both connect-data variants, the per-frame pump, the map download and its cache,
// the handlers of incoming packets with the shared GameState, and the client's
// outgoing updates. Main thread only.
//
// Wire rules: one id byte, then the payload; little-endian integers and floats,
// packed. Points travel as (x, depth-plane y, depth z) with internal (x, y, z) =
// (wire x, 63 - wire z, wire y); directions as (wire x, -wire z, wire y). Colours
// travel as blue, green, red.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Packet ids. Where the two directions share an id the outgoing name is second.
enum PacketId : uint8_t {
    PACKET_POSITION_DATA = 0,
    PACKET_ORIENTATION_DATA = 1,
    PACKET_WORLD_UPDATE = 2,
    PACKET_INPUT_DATA = 3,
    PACKET_WEAPON_INPUT = 4,
    PACKET_SET_HP = 5,
    PACKET_HIT = 5,
    PACKET_GRENADE = 6,
    PACKET_SET_TOOL = 7,
    PACKET_SET_COLOR = 8,
    PACKET_EXISTING_PLAYER = 9,
    PACKET_SHORT_PLAYER_DATA = 10,
    PACKET_MOVE_OBJECT = 11,
    PACKET_CREATE_PLAYER = 12,
    PACKET_BLOCK_ACTION = 13,
    PACKET_BLOCK_LINE = 14,
    PACKET_STATE_DATA = 15,
    PACKET_KILL_ACTION = 16,
    PACKET_CHAT_MESSAGE = 17,
    PACKET_MAP_START = 18,
    PACKET_MAP_CHUNK = 19,
    PACKET_PLAYER_LEFT = 20,
    PACKET_TERRITORY_CAPTURE = 21,
    PACKET_PROGRESS_BAR = 22,
    PACKET_INTEL_CAPTURE = 23,
    PACKET_INTEL_PICKUP = 24,
    PACKET_INTEL_DROP = 25,
    PACKET_RESTOCK = 26,
    PACKET_FOG_COLOR = 27,
    PACKET_WEAPON_RELOAD = 28,
    PACKET_CHANGE_TEAM = 29,
    PACKET_CHANGE_WEAPON = 30,
    PACKET_HANDSHAKE_REQUEST = 31,
    PACKET_MAP_CACHED = 31,
    PACKET_HANDSHAKE_REPLY = 32,
    PACKET_VERSION_REQUEST = 33,
    PACKET_VERSION_INFO = 34,
    PACKET_EXTENSION_INFO = 60,
};

constexpr int NETWORK_DEFAULT_PORT = 32887;
constexpr uint32_t NETWORK_PROTOCOL_3 = 3;
constexpr uint32_t NETWORK_PROTOCOL_4 = 4;
constexpr int NETWORK_STATS_SIZE = 40;
constexpr int NETWORK_REASON_SIZE = 16;
// ENet limits: the largest single packet (a map chunk) and the data a peer may
// keep waiting; defaults are 32 MiB each.
constexpr size_t NETWORK_MAX_PACKET_SIZE = 256 * 1024;
constexpr size_t NETWORK_MAX_WAITING_DATA = 1024 * 1024;

// Bounds-checked reading of a payload: every read past the end yields zeros and
// sets `overflow`; nothing is ever read beyond `data`.
struct PacketReader {
    std::span<const uint8_t> data;
    size_t offset;
    bool overflow;
};
PacketReader packet_reader(std::span<const uint8_t> data);
uint8_t packet_read_u8(PacketReader* r);
int8_t packet_read_s8(PacketReader* r);
uint32_t packet_read_u32(PacketReader* r);
int32_t packet_read_s32(PacketReader* r);
float packet_read_f32(PacketReader* r);
// A wire point converted to internal coordinates: (x, 63 - z, y).
void packet_read_point(PacketReader* r, float out[3]);
// A wire direction converted to internal coordinates: (x, -z, y).
void packet_read_direction(PacketReader* r, float out[3]);
// Three f32 kept in wire coordinates (objective positions).
void packet_read_raw3(PacketReader* r, float out[3]);
// Blue, green, red on the wire into red, green, blue.
void packet_read_color(PacketReader* r, uint8_t rgb[3]);
// Copies `size` bytes (zeros past the end).
void packet_read_bytes(PacketReader* r, void* out, size_t size);
// A NUL-terminated (or packet-ending) text cut to `capacity` - 1 characters.
void packet_read_string(PacketReader* r, char* out, size_t capacity);
size_t packet_remaining(const PacketReader* r);

// Bounds-checked building of one outgoing packet into a fixed buffer (id included).
constexpr size_t PACKET_MAX_OUT = 512;
struct PacketWriter {
    std::array<uint8_t, PACKET_MAX_OUT> data;
    size_t length;
    bool overflow;
};
PacketWriter packet_writer(uint8_t id);
void packet_write_u8(PacketWriter* w, uint8_t value);
void packet_write_u32(PacketWriter* w, uint32_t value);
void packet_write_s32(PacketWriter* w, int32_t value);
void packet_write_f32(PacketWriter* w, float value);
// Internal point to wire (x, z, 63 - y); internal direction to wire (x, z, -y).
void packet_write_point(PacketWriter* w, const float p[3]);
void packet_write_direction(PacketWriter* w, const float d[3]);
// Map block (x, y, z) to wire (x, z, 63 - y) as three s32.
void packet_write_block(PacketWriter* w, int x, int y, int z);
void packet_write_bytes(PacketWriter* w, const void* data, size_t size);
// The payload bytes after the id.
std::span<const uint8_t> packet_payload(const PacketWriter& w);

// One entry per packet id: the incoming handler and the shortest payload it reads.
// A received packet shorter than `min_length` is dropped with a log line.
using PacketHandler = void (*)(std::span<const uint8_t> payload);
struct PacketHandlerEntry {
    const char* name;
    size_t min_length;
    PacketHandler handler; // nullptr: no handler, the id is rejected
};
extern std::array<PacketHandlerEntry, 256> packet_handlers;
// Runs one received packet (id byte first) through the table: logs and drops an
// unknown id or a short payload. Also used by tests and the fuzzer.
void network_dispatch(std::span<const uint8_t> packet);

// Traffic of one second; entry 0 of network_stats is the current second.
struct NetworkStat {
    int32_t outgoing;
    int32_t incoming;
    int32_t ping; // milliseconds
};

extern int network_connected;     // an ENet connection stands
extern int network_logged_in;     // the server created the local player
extern int network_map_transfer;  // from PacketMapStart to PacketStateData
extern int network_map_cached;    // the current map came from the cache
extern int network_packets;       // received in this connection
extern uint32_t network_map_total;    // compressed size announced by PacketMapStart
extern uint32_t network_map_received; // compressed bytes received so far
extern char network_custom_reason[NETWORK_REASON_SIZE + 1];
extern std::array<NetworkStat, NETWORK_STATS_SIZE> network_stats;

// Starts ENet and creates the client host (1 peer, 1 channel, range coder, lowered
// size limits). Once at start-up. Returns 1 on success; without a host the module
// stays a null backend (connects fail, sends are dropped). packet_handlers is
// filled before main, so the dispatcher works without it.
int network_init();
// Splits "kub://host[:port]" (or "kub://<number>[:port]", first octet in the low
// byte) into a dotted host (at least 16 bytes) and a port. 0 without "kub://".
int network_identifier_split(const char* text, char* host_out, size_t host_size, int* port_out);
// Split, then network_connect; 0 for an address without "kub://" (no log line).
int network_connect_string(const char* text);
// Connects with connect data 3, then 4: each waits up to 2.5 s for the connection
// and then pumps (network_update) for 1 s of wall time, in which a refusal shows as
// a disconnect. Blocks the main thread. 1 when connected.
int network_connect(const char* host, int port);
// The per-frame pump: shifts the history each second, dispatches every received
// packet, then sends the periodic updates. 0 when the server disconnected now.
int network_update();
// Orderly disconnect, waiting up to 3 s per service call; no effect when idle.
void network_disconnect();
// Smoothed round-trip time in ms, 0 when not connected.
int network_ping();
// Text for a disconnect code, or the custom text the server sent before leaving.
const char* network_reason(uint32_t code);

// Sends one packet (id, then payload) reliably on channel 0 and counts it; drops
// it silently unless connected.
void network_send(uint8_t id, std::span<const uint8_t> payload);
// Tests and tools: while set, network_send hands every packet (id first) to `sink`
// instead of ENet. nullptr restores ENet.
using NetworkSink = void (*)(std::span<const uint8_t> packet);
void network_set_sink(NetworkSink sink);

// The periodic sends of one frame at window time `now` (network_update calls it
// after the received packets): keys, fire bits, tool, position (> 1 s and > 0.1
// block), orientation (> 0.05 s and > half a degree). Only while logged in and alive.
void network_send_updates(float now);
// Forgets the last-sent values, so that the next update sends the current state
// (each connect does this).
void network_updates_reset();
// Moves the history one second back when a second has passed since the last shift.
void network_stats_tick(float now);

// Action sends. Block coordinates are map coordinates (y up).
// One pellet of a shot: the fire bits when changed, then the current orientation.
void network_send_pellet();
void network_send_hit(uint8_t victim, uint8_t hit_type);
void network_send_block_action(uint8_t type, int x, int y, int z);
void network_send_block_line(const int start[3], const int end[3]);
// Sends PacketGrenade (position and velocity internal) and creates the local copy
// through the incoming handler.
void network_send_grenade(float fuse, const float pos[3], const float velocity[3]);
void network_send_weapon_reload(uint8_t ammo, uint8_t ammo_reserved);
// type 0 global, 1 team; the text is sent with its NUL, cut to 255 characters.
void network_send_chat(uint8_t type, const char* text);
void network_send_color(uint8_t red, uint8_t green, uint8_t blue);
// The first choice after a map: team, weapon, tool 2, kills 0, colour and the name
// from the settings.
void network_send_existing_player(int8_t team, uint8_t weapon);
void network_send_change_team(int8_t team);
void network_send_change_weapon(uint8_t weapon);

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
    // The fog colour lives with the renderer (fog_color); PacketStateData and
    // PacketFogColor set it.
};
extern GameState gamestate;
// Start values: health 100, blocks 50, grenades 3, countdown shown 255, rest zero.
GameState gamestate_initial();
// "Spectator" for any team but 0 and 1.
const char* gamestate_team_name(int team);
// The team's colour as red | green << 8 | blue << 16; 0 for a spectator.
int gamestate_team_color(int team);

// Effects that belong to other modules; each null member is skipped (no sound,
// no particles), so the network runs without a window or a device.
struct NetworkEffects {
    void (*sound)(const char* file);                               // not positional
    void (*sound_at)(const char* file, float x, float y, float z, int player); // player -1: none
    void (*debris)(float x, float y, float z, uint32_t color);     // block burst, program colour
    void (*fog_changed)();                                         // fog_color changed: remake the fog texture
    void (*models_changed)();                                      // team colours changed
    void (*grenade)(uint8_t thrower, float fuse, const float pos[3], const float velocity[3]);
    void (*disconnected)();                                        // show the server browser
    void (*team_menu)();                                           // HUD: choose a team
    void (*weapon_reset)();                                        // full ammo, reload ended
};
void network_set_effects(const NetworkEffects& effects);
