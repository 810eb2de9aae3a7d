#pragma once
// The wire codec of the game protocol: packet ids, payload layouts, the checked
// reader and writer, the wire conversions and the table dispatcher. It keeps no
// state and knows nothing of the client, so a server links it as it is.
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

// Largest magnitude a received coordinate, direction, velocity or fuse may have:
// far beyond the map, and small enough for any integer conversion.
constexpr float PACKET_FLOAT_LIMIT = 65536.0F;
// 1 when every value is finite and within +-PACKET_FLOAT_LIMIT.
bool packet_floats_valid(const float* values, size_t count);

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
// Runs one packet (id byte first) through `table`: logs and drops an empty packet,
// an id without a handler or a payload shorter than its entry's `min_length`.
void packet_dispatch(const std::array<PacketHandlerEntry, 256>& table, std::span<const uint8_t> packet);

// Payload sizes of the layouts that vary: PacketStateData is a fixed header and
// then the mode's block; PacketMapStart is the size alone or size, CRC-32 and name.
constexpr size_t PACKET_STATE_DATA_HEADER = 31;
constexpr size_t PACKET_STATE_CTF_SIZE = 52;
constexpr size_t PACKET_STATE_TC_SIZE = 209;
constexpr size_t PACKET_MAP_START_SHORT = 4;
constexpr size_t PACKET_MAP_START_LONG = 8;
