#pragma once
// The game protocol over one ENet connection: address parsing, connecting with
// both connect-data variants, the per-frame pump, the map download and its cache,
// and the client's outgoing updates. The wire codec is network_codec and the game
// state match, both of which come with this header; the incoming handlers
// (network_handlers) plug in as the receiver. Main thread only.
#include "map.h"
#include "match.h"
#include "network_codec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

constexpr int NETWORK_STATS_SIZE = 40;
// A server's kick reason is at most 90 characters; longer ones are cut here.
constexpr int NETWORK_REASON_SIZE = 127;
// ENet limits: the largest single packet, a map chunk holding a whole compressed
// map with its id byte, and the data a peer may keep waiting (ENet admits one more
// packet past it, so it holds at most the sum).
constexpr size_t NETWORK_MAX_PACKET_SIZE = MAP_VXL_MAX_SIZE + 1;
constexpr size_t NETWORK_MAX_WAITING_DATA = 1024 * 1024;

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
// The server of the current connection as "<IPv4>:<port>" ("" before the first):
// the map cache reuses a map only for the server that supplied it. Tests set it.
constexpr int NETWORK_SERVER_SIZE = 64;
extern char network_server[NETWORK_SERVER_SIZE];
extern std::array<NetworkStat, NETWORK_STATS_SIZE> network_stats;

// Starts ENet and creates the client host (1 peer, 1 channel, range coder, lowered
// size limits). Once at start-up. Returns 1 on success; without a host the module
// stays a null backend (connects fail, sends are dropped).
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
// The same connection in steps, for a window that keeps drawing: begin with a
// "kub://" address (0 when it is not one or nothing could be started), then poll
// once per frame until it is no longer pending; cancel gives up at any step.
// A failure leaves its cause in the popup ("No response", a disconnect reason).
enum NetworkConnectResult { NETWORK_CONNECT_FAILED = -1, NETWORK_CONNECT_PENDING = 0, NETWORK_CONNECT_DONE = 1 };
int network_connect_begin(const char* text);
int network_connect_poll();
void network_connect_cancel();
// The per-frame pump: shifts the history each second, dispatches every received
// packet, then sends the periodic updates. 0 when the server disconnected now.
// Does nothing while a stepped connection attempt runs (it pumps by itself).
int network_update();
// The one way a connection ends on the client's side of things (a server's
// disconnect, a timeout): drops a download in progress (flag and buffer), clears the
// connection flags, calls the `disconnected` effect (back to the starting screen)
// and shows `reason` for 10 s in red. The caller logs why.
void network_connection_lost(const char* reason);
// Orderly disconnect, waiting up to 3 s per service call; no effect when idle.
// Drops a download in progress.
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
// Empties the history; the next tick shifts (each connect, and tests).
void network_stats_reset();

// Action sends. Block coordinates are map coordinates (y up).
// One pellet of a shot: the fire bits when changed, then the current orientation.
void network_send_pellet();
// The fire bits (PLAYER_INPUT_*) when they differ from the last ones sent.
void network_send_fire_bits(uint8_t input);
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
    void (*map_loaded)();                                          // a new map is in the store: remesh it all
};
void network_set_effects(const NetworkEffects& effects);
// Where received packets go: the handler table's dispatcher, and the reset of its
// per-connection state at each connect. Without one, packets are dropped.
struct NetworkReceiver {
    void (*dispatch)(std::span<const uint8_t> packet); // id byte first
    void (*connected)();                               // a connection attempt starts
    void (*match_started)();                           // PacketMapStart: a new map, a new match
};
void network_set_receiver(const NetworkReceiver& receiver);
// The connection's state as a new connection starts it: not logged in, no traffic
// counted (network_stats_reset), no custom reason, no updates sent yet, the receiver told. Each
// connection attempt calls it.
void network_connection_reset();
// The effects set last; the handlers call through it.
const NetworkEffects& network_effects();
// Window time while the window exists, else a monotonic clock (seconds), so that
// the timers run the same without a window.
float network_clock();

// The map download, driven by its packets: PacketMapStart resets the transfer and
// answers from the cache, PacketMapChunk appends under the size cap, and
// network_map_finish (at PacketStateData) inflates, loads and caches the map and
// frees the buffer.
void network_map_start(std::span<const uint8_t> payload);
void network_map_chunk(std::span<const uint8_t> payload);
void network_map_finish();
