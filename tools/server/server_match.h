#pragma once
// What the parts of the local server's match share: the rule constants, the client
// record, the grenades in flight, and the helpers of sending, damage and time.
// Internal to server.cpp and server_combat.cpp; the interface is server.h.
#include "server.h"
#include "server_world.h"

#include "network_codec.h"
#include "physics.h"
#include "rules.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace server_internal {

constexpr int NO_TEAM = -2;
constexpr uint8_t SERVER_CHAT_ID = 35;   // announcements and notices: an id no player has
constexpr uint8_t REASON_CHAT_ID = 255;  // the kick reason line
constexpr uint32_t HANDSHAKE_VALUE = 42;
constexpr int ZLIB_LEVEL = 5;
constexpr float WORLD_UPDATE_PERIOD = 0.1F;
constexpr float WELCOME_PERIOD = 2.0F;
constexpr float POSITION_MIN_PERIOD = 0.7F;
constexpr float RESTOCK_PERIOD = 20.0F;
constexpr float BUILD_REACH = 6.0F;
constexpr float SPADE_HIT_REACH = 3.0F;
constexpr int BLOCKS_MAX = 50;
constexpr int BLOCKS_DEBT = -5;
constexpr float BLOCK_RATE = 0.1F;
constexpr float GRENADE_HOLD_RATE = 1.0F;
constexpr int FAST_BLOCKS_KICK = 10;
constexpr float FAST_BLOCKS_WINDOW = 60.0F;
constexpr size_t CHAT_TEXT_MAX = 108;
// Packets carrying a text take any length the transport lets in: the text is cut
// (chat) or judged (names) by the rules, never dropped for its length.
constexpr size_t TEXT_PACKET_MAX = 1 << 16;
constexpr int CHAT_SPAM_LINES = 5;
constexpr float CHAT_SPAM_WINDOW = 10.0F;
constexpr size_t PLAYER_NAME_MAX = 15;
// A client still downloading keeps the broadcasts it missed; past these it is
// dropped rather than let it grow the server's memory.
constexpr size_t KEPT_PACKETS_MAX = 16384;
constexpr size_t KEPT_BYTES_MAX = 4 * 1024 * 1024;
constexpr int BAD_PACKETS_LOGGED = 8;
constexpr float HIT_RANGE = 128.0F + 10.0F;
constexpr float HIT_OFF_AIM = 5.0F;
constexpr int ROUNDS_SLACK = 10;
// Gun hits are paid for in rounds, which come back at the weapon's rate since the
// last hit check, up to one round and what the weapon fires in this many seconds
// more: the hits of rounds that the network brings closer together.
constexpr double HIT_LAG_SLACK = 0.1;
constexpr float GRENADE_FUSE_MAX = 3.0F;
constexpr float GRENADE_SPEED_MAX = 2.0F;
constexpr float GRENADE_POS_SLACK = 10.0F;
constexpr float GRENADE_REACH = 16.0F;
constexpr float FALL_HURT_SPEED = 0.58F;
constexpr float JUMP_GROUND_SPEED = 0.017F;

constexpr float RELOAD_TIME = RULES_MAGAZINE_RELOAD_TIME;
constexpr float SHELL_TIME = RULES_SHELL_RELOAD_TIME;
// Rounds fired are counted from the time the trigger was held. The SMG's rounds
// come every frame or so, where the client's frame timing can run a little ahead
// of the server's clock: each of its rounds is counted this much longer, so that
// a fair client never fires more than the count allows.
constexpr float SMG_ROUND_MARGIN = 0.01F;
// The seconds per round the server counts for `weapon`.
inline float counted_delay(int weapon) {
    float delay = rules_weapon(weapon).delay;
    return weapon == WEAPON_SMG ? delay + SMG_ROUND_MARGIN : delay;
}

// STAGE_START: admitted; the map start goes out on the next tick, once the
// transport knows the connection by its id.
enum Stage { STAGE_START, STAGE_CACHED_WAIT, STAGE_MAP, STAGE_READY };

// One compressed snapshot of the map, shared by the clients downloading it.
struct MapSnapshot {
    std::vector<uint8_t> zlib;
    uint32_t crc; // of the uncompressed VXL
};

struct Client {
    bool used = false;
    uint32_t protocol = 0, address = 0;
    uint32_t generation = 0;
    double admitted_at = 0;
    Stage stage = STAGE_START;
    std::shared_ptr<const MapSnapshot> snapshot;
    size_t map_offset = 0;
    bool handshake_sent = false, version_known = false, kick_reason_ext = false;
    uint32_t named_at_connect = 0;          // bit per id: players to announce after the map
    std::array<uint32_t, SERVER_PLAYERS_MAX> generation_at_connect {};
    std::vector<std::vector<uint8_t>> kept;
    size_t kept_bytes = 0;
    int welcome_index = 0;
    double welcome_next = 0;
    // Flood and bad-packet accounting.
    double flood_second = 0;
    int flood_count = 0;
    int bad_packets = 0;
    // The player.
    bool joined = false;
    char name[PLAYER_NAME_MAX + 8] = {};
    int team = NO_TEAM;
    int weapon = 0;
    int tool = TOOL_GUN;
    bool alive = false;
    int hp = 100, grenades = 3, blocks = BLOCKS_MAX, ammo = 0, reserve = 0;
    uint32_t kills = 0;
    uint8_t color[3] = {112, 112, 112};
    Player body {};
    double respawn_at = -1;
    int respawn_team = 0, respawn_weapon = 0;
    double last_position = -100, last_block = -100, last_destroy = -100, last_restock = -100;
    std::vector<double> fast_blocks;
    std::vector<double> chat_times;
    bool muted = false;
    uint8_t input = 0;
    bool firing = false;
    double fire_start = 0;
    double hit_rounds = 0, hit_rounds_at = -100; // see HIT_LAG_SLACK
    int fire_magazine = 0;
    int magazine_top = 0; // the magazine after the last refill or reload step
    bool reloading = false;
    double reload_at = 0;
    bool line_armed = false;
    float line_origin[3] = {};
    float fall_speed = 0; // downward speed before the last step
};

struct GrenadeState {
    bool active;
    int owner;
    uint32_t owner_generation;
    int owner_team;
    double explode_at;
    float pos[3];      // wire
    float velocity[3]; // wire, blocks per 1/32 s
};
constexpr int GRENADES_MAX = SERVER_PLAYERS_MAX * 8;

extern ServerConfig config;
extern ServerStats stats;
extern std::array<Client, SERVER_PLAYERS_MAX> clients;
extern std::array<GrenadeState, GRENADES_MAX> grenades;

// Server time in seconds.
double now();
void send_to(int id, const PacketWriter& w);
// To every client that has the map; `kept` packets are also queued for the ones
// still downloading it.
void broadcast(const PacketWriter& w, bool kept, int except = -1);
// Disconnects with the reason line first (for clients that take it) and frees the id.
void kick(int id, const char* reason, uint32_t code = SERVER_REASON_KICKED);
void wire_pos(const Client& c, float out[3]);
void wire_orientation(const Client& c, float out[3]);
// |difference| < n on every axis.
bool within(const float a[3], const float b[3], float n);
bool finite3(const float v[3]);
// Takes `damage` from the victim: a kill of `type` at 0, else PacketSetHP.
void hurt(int victim, int attacker, float damage, int kill_type, int kind, const float source[3]);
// The trigger is held with the gun and the rounds fired stay within the magazine.
bool trigger_held(const Client& c);

// server_combat.cpp: hits, block edits and grenades.
void on_hit(int id, PacketReader* r);
void on_block_action(int id, PacketReader* r);
void on_block_line(int id, PacketReader* r);
void on_grenade(int id, PacketReader* r);
// One step of every grenade in flight; blasts when their fuse runs out.
void grenades_step();

} // namespace server_internal
