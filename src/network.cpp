#include "network.h"

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "file.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "player.h"
#include "render_list.h"
#include "window.h"

#include <enet/enet.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

int network_connected = 0;
int network_logged_in = 0;
int network_map_transfer = 0;
int network_map_cached = 0;
int network_packets = 0;
uint32_t network_map_total = 0;
uint32_t network_map_received = 0;
char network_custom_reason[NETWORK_REASON_SIZE + 1];
std::array<NetworkStat, NETWORK_STATS_SIZE> network_stats;
GameState gamestate = gamestate_initial();

// ---------------------------------------------------------------------------
// Reader and writer
// ---------------------------------------------------------------------------

PacketReader packet_reader(std::span<const uint8_t> data) { return PacketReader {data, 0, false}; }

size_t packet_remaining(const PacketReader* r) { return r->data.size() - r->offset; }

void packet_read_bytes(PacketReader* r, void* out, size_t size) {
    size_t available = std::min(size, packet_remaining(r));
    if (available)
        std::memcpy(out, r->data.data() + r->offset, available);
    if (available < size) {
        std::memset(static_cast<uint8_t*>(out) + available, 0, size - available);
        r->overflow = true;
    }
    r->offset += available;
}

uint8_t packet_read_u8(PacketReader* r) {
    uint8_t value;
    packet_read_bytes(r, &value, 1);
    return value;
}

int8_t packet_read_s8(PacketReader* r) { return static_cast<int8_t>(packet_read_u8(r)); }

uint32_t packet_read_u32(PacketReader* r) {
    uint8_t b[4];
    packet_read_bytes(r, b, 4);
    return uint32_t {b[0]} | uint32_t {b[1]} << 8 | uint32_t {b[2]} << 16 | uint32_t {b[3]} << 24;
}

int32_t packet_read_s32(PacketReader* r) { return static_cast<int32_t>(packet_read_u32(r)); }

float packet_read_f32(PacketReader* r) {
    uint32_t bits = packet_read_u32(r);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

void packet_read_raw3(PacketReader* r, float out[3]) {
    for (int i = 0; i < 3; i++)
        out[i] = packet_read_f32(r);
}

void packet_read_point(PacketReader* r, float out[3]) {
    float wire[3];
    packet_read_raw3(r, wire);
    out[0] = wire[0];
    out[1] = 63.0F - wire[2];
    out[2] = wire[1];
}

void packet_read_direction(PacketReader* r, float out[3]) {
    float wire[3];
    packet_read_raw3(r, wire);
    out[0] = wire[0];
    out[1] = -wire[2];
    out[2] = wire[1];
}

void packet_read_color(PacketReader* r, uint8_t rgb[3]) {
    rgb[2] = packet_read_u8(r);
    rgb[1] = packet_read_u8(r);
    rgb[0] = packet_read_u8(r);
}

void packet_read_string(PacketReader* r, char* out, size_t capacity) {
    size_t n = 0;
    while (packet_remaining(r) > 0) {
        char c = static_cast<char>(r->data[r->offset++]);
        if (c == '\0')
            break;
        if (n + 1 < capacity)
            out[n++] = c;
    }
    if (capacity)
        out[n] = '\0';
}

PacketWriter packet_writer(uint8_t id) {
    PacketWriter w {};
    w.data[0] = id;
    w.length = 1;
    return w;
}

void packet_write_bytes(PacketWriter* w, const void* data, size_t size) {
    if (size > w->data.size() - w->length) {
        w->overflow = true;
        size = w->data.size() - w->length;
    }
    if (size)
        std::memcpy(w->data.data() + w->length, data, size);
    w->length += size;
}

void packet_write_u8(PacketWriter* w, uint8_t value) { packet_write_bytes(w, &value, 1); }

void packet_write_u32(PacketWriter* w, uint32_t value) {
    uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                    static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    packet_write_bytes(w, b, 4);
}

void packet_write_s32(PacketWriter* w, int32_t value) { packet_write_u32(w, static_cast<uint32_t>(value)); }

void packet_write_f32(PacketWriter* w, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    packet_write_u32(w, bits);
}

void packet_write_point(PacketWriter* w, const float p[3]) {
    packet_write_f32(w, p[0]);
    packet_write_f32(w, p[2]);
    packet_write_f32(w, 63.0F - p[1]);
}

void packet_write_direction(PacketWriter* w, const float d[3]) {
    packet_write_f32(w, d[0]);
    packet_write_f32(w, d[2]);
    packet_write_f32(w, -d[1]);
}

void packet_write_block(PacketWriter* w, int x, int y, int z) {
    packet_write_s32(w, x);
    packet_write_s32(w, z);
    packet_write_s32(w, 63 - y);
}

std::span<const uint8_t> packet_payload(const PacketWriter& w) {
    return std::span<const uint8_t>(w.data.data() + 1, w.length - 1);
}

// ---------------------------------------------------------------------------
// Game state helpers
// ---------------------------------------------------------------------------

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
    return t.red | t.green << 8 | t.blue << 16;
}

namespace {

constexpr int COLOR_WHITE = 0xFFFFFF;
constexpr int COLOR_RED = 0x0000FF;
constexpr int COLOR_YELLOW = 0x00FFFF;
constexpr size_t MAP_BUFFER_STEP = 1024 * 1024;
constexpr uint32_t CONNECT_WAIT_MS = 2500;
constexpr double PROBATION_SECONDS = 1.0;
constexpr uint32_t DISCONNECT_WAIT_MS = 3000;
// Smaller corrections of a remote player's position are dropped (0.1 block).
constexpr float CORRECTION_MIN_SQUARED = 0.01F;
constexpr float POSITION_INTERVAL = 1.0F;
constexpr float POSITION_MIN_SQUARED = 0.01F;
constexpr float ORIENTATION_INTERVAL = 0.05F;
constexpr float ORIENTATION_MIN_ANGLE = 0.008726389F; // half a degree
constexpr float SPAWN_YAW_TEAM_0 = 1.57075F;
constexpr float SPAWN_YAW_OTHER = 4.71225F;
constexpr float SPAWN_PITCH = 1.57075F;
constexpr uint8_t DEFAULT_BLOCK_GREY = 111;
constexpr char VERSION_TEXT[] = "Brickfront (Windows)";
constexpr uint8_t VERSION_CLIENT = 0x42;
constexpr uint8_t VERSION_MAJOR = 0, VERSION_MINOR = 1, VERSION_REVISION = 4;
constexpr std::array<uint8_t, 3> EXTENSIONS = {0xC0, 0xC1, 0xC2};
constexpr uint8_t EXTENSION_PACKETLESS = 0xC0;
constexpr size_t STATE_DATA_HEADER = 31;
constexpr size_t STATE_CTF_SIZE = 52;
constexpr size_t STATE_TC_SIZE = 209;
constexpr size_t MAP_START_SHORT = 4;
constexpr size_t MAP_START_LONG = 8;

// Magazine and reserve per weapon (rifle, SMG, shotgun); other ids give 0.
constexpr std::array<uint8_t, 3> WEAPON_MAGAZINE = {10, 30, 6};
constexpr std::array<uint8_t, 3> WEAPON_RESERVE = {50, 120, 48};
constexpr std::array<const char*, 3> WEAPON_NAMES = {"Rifle", "SMG", "Shotgun"};
constexpr std::array<const char*, 3> WEAPON_RELOAD_SOUNDS = {"wav/semireload.wav", "wav/smgreload.wav",
                                                             "wav/shotgunreload.wav"};

uint8_t weapon_magazine(int weapon) { return weapon >= 0 && weapon < 3 ? WEAPON_MAGAZINE[weapon] : 0; }
uint8_t weapon_reserve(int weapon) { return weapon >= 0 && weapon < 3 ? WEAPON_RESERVE[weapon] : 0; }

NetworkEffects effects {};
NetworkSink sink = nullptr;

ENetHost* host = nullptr;
ENetPeer* peer = nullptr;
float last_shift = 0;

// The download: compressed bytes as received, capped at MAP_VXL_MAX_SIZE.
uint8_t* map_buffer = nullptr;
size_t map_capacity = 0;
bool map_refused = false;

// Last-sent values of the periodic updates.
struct LastSent {
    uint8_t keys, input, tool;
    float position[3];
    float position_time;
    float orientation[3];
    float orientation_time;
};
LastSent last {};

// Window time while the window exists, else a monotonic clock, so that the
// timers run the same without a window.
float clock_now() {
    if (window)
        return window_time();
    using namespace std::chrono;
    static const steady_clock::time_point start = steady_clock::now();
    return duration<float>(steady_clock::now() - start).count();
}

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Player& local_player() { return players[gamestate.local_player_id]; }

void sound(const char* file) {
    if (effects.sound)
        effects.sound(file);
}

void sound_at(const char* file, float x, float y, float z, int player = -1) {
    if (effects.sound_at)
        effects.sound_at(file, x, y, z, player);
}

void local_weapon_reset() {
    gamestate.ammo = weapon_magazine(local_player().weapon);
    gamestate.ammo_reserved = weapon_reserve(local_player().weapon);
    if (effects.weapon_reset)
        effects.weapon_reset();
}

uint32_t player_block_color(const Player& p) {
    return uint32_t {p.color.red} | uint32_t {p.color.green} << 8 | uint32_t {p.color.blue} << 16;
}

void set_grey(Player& p) { p.color.red = p.color.green = p.color.blue = DEFAULT_BLOCK_GREY; }

void set_color(Player& p, const uint8_t rgb[3]) {
    p.color.red = rgb[0];
    p.color.green = rgb[1];
    p.color.blue = rgb[2];
}

void player_fill_name(Player& p, const char* name) {
    std::snprintf(p.name, sizeof p.name, "%s", name);
}

void chat_printf(int channel, int color, const char* format, ...) __attribute__((format(printf, 3, 4)));
void chat_printf(int channel, int color, const char* format, ...) {
    char line[CHAT_LINE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    chat_add(channel, color, line);
}

float distance_squared(const float a[3], const float b[3]) {
    float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// Integer part of a server float for a grid index, without undefined conversion.
int grid_index(float value) {
    if (!(value >= 0))
        return 0;
    return static_cast<int>(std::min(value, 511.0F) / 64.0F);
}

// ---------------------------------------------------------------------------
// Player updates
// ---------------------------------------------------------------------------

void read_PacketPositionData(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    packet_read_point(&r, local_player().pos);
}

void read_PacketOrientationData(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    packet_read_direction(&r, local_player().orientation);
}

void world_update_entry(int id, PacketReader* r) {
    float pos[3], orientation[3];
    packet_read_point(r, pos);
    packet_read_direction(r, orientation);
    Player& p = players[id];
    if (!p.connected || !p.alive || id == gamestate.local_player_id)
        return;
    if (distance_squared(p.pos, pos) > CORRECTION_MIN_SQUARED)
        std::memcpy(p.pos, pos, sizeof pos);
    std::memcpy(p.orientation, orientation, sizeof orientation);
}

void read_PacketWorldUpdate(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    size_t n = payload.size();
    if (n > 0 && n % 24 == 0) {
        size_t count = std::min<size_t>(n / 24, PLAYERS_MAX);
        for (size_t i = 0; i < count; i++)
            world_update_entry(static_cast<int>(i), &r);
    } else if (n > 0 && n % 25 == 0) {
        for (size_t i = 0; i < n / 25; i++) {
            uint8_t id = packet_read_u8(&r);
            world_update_entry(id, &r);
        }
    }
}

void read_PacketInputData(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    uint8_t keys = packet_read_u8(&r);
    Player& p = players[id];
    if (id != gamestate.local_player_id)
        p.keys = keys;
    p.jump = (keys >> 4) & 1;
}

void read_PacketWeaponInput(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    uint8_t input = packet_read_u8(&r);
    if (id == gamestate.local_player_id)
        return;
    Player& p = players[id];
    p.input = static_cast<uint8_t>((p.input & ~3) | (input & 3));
    if (input & 1)
        p.primary_start = clock_now();
    if (input & 2)
        p.secondary_start = clock_now();
}

void read_PacketSetTool(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    uint8_t tool = packet_read_u8(&r);
    if (tool <= 3)
        players[id].held_tool = tool;
}

void read_PacketSetColor(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    uint8_t rgb[3];
    packet_read_color(&r, rgb);
    set_color(players[id], rgb);
}

void read_PacketChangeWeapon(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    uint8_t weapon = packet_read_u8(&r);
    if (id == gamestate.local_player_id) {
        log_warn("Unexpected ChangeWeaponPacket");
        return;
    }
    players[id].weapon = weapon;
}

void read_PacketShortPlayerData(std::span<const uint8_t>) { log_warn("Unexpected ShortPlayerDataPacket"); }

// ---------------------------------------------------------------------------
// Players joining and leaving
// ---------------------------------------------------------------------------

// A player the server names: announced when new, reset, alive in its team with a
// full gun.
Player& player_appear(uint8_t id, int8_t team, uint8_t weapon, uint8_t tool, const char* name) {
    Player& p = players[id];
    if (!p.connected)
        chat_printf(0, COLOR_RED, "%s joined the %s team", name, gamestate_team_name(team));
    player_reset(&p);
    p.alive = 1;
    p.connected = 1;
    p.team = team;
    p.weapon = weapon;
    p.held_tool = tool;
    p.ammo = weapon_magazine(weapon);
    p.ammo_reserved = weapon_reserve(weapon);
    player_fill_name(p, name);
    return p;
}

void read_PacketExistingPlayer(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    int8_t team = packet_read_s8(&r);
    uint8_t weapon = packet_read_u8(&r);
    uint8_t tool = packet_read_u8(&r);
    uint32_t kills = packet_read_u32(&r);
    uint8_t color[3];
    packet_read_color(&r, color);
    char name[sizeof(Player::name)];
    packet_read_string(&r, name, sizeof name);

    Player& p = player_appear(id, team, weapon, tool, name);
    p.kills = static_cast<int32_t>(kills);
    set_color(p, color);
}

void read_PacketCreatePlayer(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    uint8_t weapon = packet_read_u8(&r);
    int8_t team = packet_read_s8(&r);
    float spawn[3];
    packet_read_point(&r, spawn);
    char name[sizeof(Player::name)];
    packet_read_string(&r, name, sizeof name);

    Player& p = player_appear(id, team, weapon, TOOL_GUN, name);
    std::memcpy(p.pos, spawn, sizeof spawn);
    float facing = team == 0 ? 1.0F : -1.0F;
    p.orientation[0] = p.orientation_smooth[0] = facing;
    p.orientation[1] = p.orientation_smooth[1] = 0;
    p.orientation[2] = p.orientation_smooth[2] = 0;
    set_grey(p);

    if (id != gamestate.local_player_id)
        return;
    if (team == TEAM_SPECTATOR) {
        camera.mode = CAMERA_MODE_SPECTATOR;
        camera.x = spawn[0];
        camera.y = spawn[1];
        camera.z = spawn[2];
    } else {
        camera.mode = CAMERA_MODE_FIRST_PERSON;
    }
    camera.rot_x = team == 0 ? SPAWN_YAW_TEAM_0 : SPAWN_YAW_OTHER;
    camera.rot_y = SPAWN_PITCH;
    network_logged_in = 1;
    gamestate.health = 100;
    gamestate.blocks = 50;
    gamestate.grenades = 3;
    gamestate.previous_tool = 2;
    local_weapon_reset();
}

void read_PacketPlayerLeft(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    Player& p = players[packet_read_u8(&r)];
    p.alive = 0;
    p.connected = 0;
    chat_printf(0, COLOR_RED, "%s disconnected", p.name);
}

// ---------------------------------------------------------------------------
// Map download
// ---------------------------------------------------------------------------

void map_buffer_release() {
    std::free(map_buffer);
    map_buffer = nullptr;
    map_capacity = 0;
}

void map_loaded(const uint8_t* data, size_t size) {
    map_vxl_load(data, size);
    chunk_rebuild_all();
}

// A cache file counts only when it exists, fits the cap and matches the
// announced CRC-32 (sent most significant byte first, as its name reads).
bool map_cache_load(const char* path, uint32_t announced) {
    if (!file_exists(path))
        return false;
    std::optional<std::string> bytes = file_read(path, MAP_VXL_MAX_SIZE);
    if (!bytes) {
        log_warn("cache file %s is unreadable or too large, downloading the map", path);
        return false;
    }
    uint32_t crc = libdeflate_crc32(0, bytes->data(), bytes->size());
    if (crc != announced) {
        log_warn("cache file %s has CRC-32 %08X, not %08X: downloading the map", path, crc, announced);
        return false;
    }
    map_loaded(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    return true;
}

void read_PacketMapStart(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    map_buffer_release();
    map_buffer = static_cast<uint8_t*>(std::malloc(MAP_BUFFER_STEP));
    if (!map_buffer)
        log_alloc_failed();
    map_capacity = MAP_BUFFER_STEP;
    map_refused = false;
    network_map_received = 0;
    network_logged_in = 0;
    network_map_transfer = 1;
    network_map_cached = 0;
    network_map_total = packet_read_u32(&r);

    if (payload.size() != MAP_START_SHORT) {
        if (payload.size() < MAP_START_LONG)
            log_warn("map start of %zu bytes holds no complete CRC-32", payload.size());
        uint8_t crc[4];
        packet_read_bytes(&r, crc, 4);
        char name[64];
        packet_read_string(&r, name, sizeof name);
        uint32_t little = uint32_t {crc[0]} | uint32_t {crc[1]} << 8 | uint32_t {crc[2]} << 16 |
                          uint32_t {crc[3]} << 24;
        uint32_t announced = uint32_t {crc[0]} << 24 | uint32_t {crc[1]} << 16 | uint32_t {crc[2]} << 8 |
                             uint32_t {crc[3]};
        log_info("map name: %s", name);
        log_info("map crc32: 0x%08X", little);
        char path[32];
        std::snprintf(path, sizeof path, "cache/%02X%02X%02X%02X.vxl", crc[0], crc[1], crc[2], crc[3]);
        log_info("%s", path);
        if (map_cache_load(path, announced))
            network_map_cached = 1;
        uint8_t cached = static_cast<uint8_t>(network_map_cached);
        network_send(PACKET_MAP_CACHED, std::span<const uint8_t>(&cached, 1));
    }
    players_reset();
    camera.mode = CAMERA_MODE_OVERVIEW;
}

void read_PacketMapChunk(std::span<const uint8_t> payload) {
    if (!map_buffer || map_refused)
        return;
    size_t received = network_map_received;
    if (payload.size() > MAP_VXL_MAX_SIZE - received) {
        log_warn("map download passes %zu bytes, refused", MAP_VXL_MAX_SIZE);
        map_refused = true;
        map_buffer_release();
        return;
    }
    network_map_received = static_cast<uint32_t>(received + payload.size());
    // A cached map is only counted.
    if (network_map_cached)
        return;
    if (received + payload.size() > map_capacity) {
        size_t capacity = map_capacity;
        while (capacity < received + payload.size())
            capacity += MAP_BUFFER_STEP;
        auto* grown = static_cast<uint8_t*>(std::realloc(map_buffer, capacity));
        if (!grown)
            log_alloc_failed();
        map_buffer = grown;
        map_capacity = capacity;
    }
    std::memcpy(map_buffer + received, payload.data(), payload.size());
}

// Inflates the download once into a buffer guessed from the compressed size and,
// when that is too small, once more into one of the largest size a map can need.
void map_download_finish() {
    log_info("map data was %i bytes", static_cast<int>(network_map_received));
    network_map_transfer = 0;
    if (!network_map_cached && map_buffer && !map_refused) {
        libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
        if (!decompressor)
            log_alloc_failed();
        size_t guess = std::clamp<size_t>(size_t {network_map_received} * 8, MAP_BUFFER_STEP,
                                          MAP_VXL_MAX_SIZE);
        libdeflate_result result = LIBDEFLATE_INSUFFICIENT_SPACE;
        uint8_t* out = nullptr;
        size_t size = 0;
        for (size_t capacity : {guess, MAP_VXL_MAX_SIZE}) {
            if (result != LIBDEFLATE_INSUFFICIENT_SPACE || (out && capacity == guess))
                break;
            std::free(out);
            out = static_cast<uint8_t*>(std::malloc(capacity));
            if (!out)
                log_alloc_failed();
            result = libdeflate_zlib_decompress(decompressor, map_buffer, network_map_received, out, capacity,
                                                &size);
            if (capacity == MAP_VXL_MAX_SIZE)
                break;
        }
        if (result == LIBDEFLATE_SUCCESS) {
            map_loaded(out, size);
            uint32_t crc = libdeflate_crc32(0, out, size);
            char path[32];
            std::snprintf(path, sizeof path, "cache/%08X.vxl", crc);
            log_info("%s", path);
            if (!file_write_atomic(path, out, size))
                log_warn("could not write %s", path);
        } else if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
            log_warn("map data inflates beyond %zu bytes, refused", MAP_VXL_MAX_SIZE);
        } else {
            log_warn("map data of %i bytes does not decompress, keeping the previous map",
                     static_cast<int>(network_map_received));
        }
        std::free(out);
        libdeflate_free_decompressor(decompressor);
    }
    map_buffer_release();
    if (effects.models_changed)
        effects.models_changed();
}

// ---------------------------------------------------------------------------
// State data, kills and chat
// ---------------------------------------------------------------------------

void read_ctf(PacketReader* r, GameStateCtf* ctf) {
    ctf->team_1_score = packet_read_u8(r);
    ctf->team_2_score = packet_read_u8(r);
    ctf->capture_limit = packet_read_u8(r);
    ctf->intels = packet_read_u8(r);
    for (int i = 0; i < 2; i++) {
        GameStateIntel& intel = i == 0 ? ctf->team_1_intel : ctf->team_2_intel;
        uint8_t bytes[12];
        packet_read_bytes(r, bytes, sizeof bytes);
        PacketReader field = packet_reader(bytes);
        // Carried: the carrier's id in the first byte; lying: where it lies.
        if (ctf->intels & (1 << i)) {
            intel.carrier = bytes[0];
            intel.pos[0] = intel.pos[1] = intel.pos[2] = 0;
        } else {
            packet_read_raw3(&field, intel.pos);
        }
    }
    packet_read_raw3(r, ctf->team_1_base);
    packet_read_raw3(r, ctf->team_2_base);
}

void read_tc(PacketReader* r, GameStateTc* tc) {
    uint8_t count = packet_read_u8(r);
    if (count > GAMESTATE_TERRITORIES)
        log_warn("territory count %i clamped to %i", count, GAMESTATE_TERRITORIES);
    tc->territory_count = std::min<uint8_t>(count, GAMESTATE_TERRITORIES);
    for (GameStateTerritory& t : tc->territories) {
        packet_read_raw3(r, t.pos);
        t.team = packet_read_u8(r);
    }
}

void read_PacketStateData(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t local_id = packet_read_u8(&r);
    uint8_t fog[3];
    packet_read_color(&r, fog);
    for (GameStateTeam& team : gamestate.teams) {
        uint8_t rgb[3];
        packet_read_color(&r, rgb);
        team.red = rgb[0];
        team.green = rgb[1];
        team.blue = rgb[2];
    }
    for (GameStateTeam& team : gamestate.teams) {
        packet_read_bytes(&r, team.name, 10);
        team.name[10] = '\0';
    }
    uint8_t mode = packet_read_u8(&r);
    size_t rest = packet_remaining(&r);
    if (mode == GAMEMODE_CTF && rest >= STATE_CTF_SIZE) {
        gamestate.gamemode = mode;
        read_ctf(&r, &gamestate.ctf);
    } else if (mode == GAMEMODE_TC && rest >= STATE_TC_SIZE) {
        gamestate.gamemode = mode;
        read_tc(&r, &gamestate.tc);
    } else if (mode == GAMEMODE_CTF || mode == GAMEMODE_TC) {
        log_warn("state data of mode %i is %zu bytes short", mode,
                 (mode == GAMEMODE_CTF ? STATE_CTF_SIZE : STATE_TC_SIZE) - rest);
    } else {
        log_error("Unknown gamemode!");
    }
    sound("wav/intro.wav");
    for (int i = 0; i < 3; i++)
        fog_color[i] = fog[i] / 255.0F;
    if (effects.fog_changed)
        effects.fog_changed();
    gamestate.local_player_id = local_id;
    gamestate.health = 100;
    gamestate.blocks = 50;
    gamestate.grenades = 3;
    local_weapon_reset();
    camera.mode = CAMERA_MODE_OVERVIEW;
    set_grey(local_player());
    if (effects.team_menu)
        effects.team_menu();
    map_download_finish();
}

void read_PacketKillAction(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t victim_id = packet_read_u8(&r);
    uint8_t killer_id = packet_read_u8(&r);
    uint8_t kind = packet_read_u8(&r);
    uint8_t respawn = packet_read_u8(&r);
    if (kind > 6)
        return;
    Player& victim = players[victim_id];
    Player& killer = players[killer_id];
    if (victim_id == gamestate.local_player_id) {
        gamestate.death_time = clock_now();
        gamestate.respawn_time = respawn;
        gamestate.respawn_countdown_shown = 255;
        sound("wav/death.wav");
        float from[3] = {0, 0, 0};
        if (killer_id != victim_id) {
            gamestate.damage_time = clock_now();
            std::memcpy(gamestate.damage_source, killer.pos, sizeof from);
            std::memcpy(from, killer.pos, sizeof from);
        }
        camera_death_start(victim_id, from[0], from[1], from[2]);
    }
    victim.alive = 0;
    victim.keys = 0;
    victim.input = 0;
    if (killer_id != victim_id)
        killer.kills++;

    char line[CHAT_LINE_SIZE];
    switch (kind) {
    case 0:
        std::snprintf(line, sizeof line, "%s killed %s (%s)", killer.name, victim.name,
                      killer.weapon < 3 ? WEAPON_NAMES[killer.weapon] : "");
        break;
    case 1: std::snprintf(line, sizeof line, "%s killed %s (Headshot)", killer.name, victim.name); break;
    case 2: std::snprintf(line, sizeof line, "%s killed %s (Spade)", killer.name, victim.name); break;
    case 3: std::snprintf(line, sizeof line, "%s killed %s (Grenade)", killer.name, victim.name); break;
    case 4: std::snprintf(line, sizeof line, "%s fell to far", victim.name); break;
    case 5: std::snprintf(line, sizeof line, "%s changed teams", victim.name); break;
    default: std::snprintf(line, sizeof line, "%s changed weapons", victim.name); break;
    }
    int color;
    if (killer_id == gamestate.local_player_id || victim_id == gamestate.local_player_id)
        color = COLOR_RED;
    else if (killer.team == 0 || killer.team == 1)
        color = gamestate_team_color(killer.team);
    else
        return;
    chat_add(1, color, line);
}

void read_PacketChatMessage(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    uint8_t kind = packet_read_u8(&r);
    char text[CHAT_LINE_SIZE];
    packet_read_string(&r, text, sizeof text);
    const Player& sender = players[id];

    if (kind == 0 || kind == 1) {
        char prefix[64] = "";
        if (sender.connected) {
            if (sender.team == 0 || sender.team == 1)
                std::snprintf(prefix, sizeof prefix, "%s (%s)", sender.name, gamestate_team_name(sender.team));
            else if (sender.team == TEAM_SPECTATOR)
                std::snprintf(prefix, sizeof prefix, "%s (Spectator)", sender.name);
        }
        int color = COLOR_WHITE;
        if (kind == 1)
            color = gamestate_team_color(sender.connected ? sender.team : local_player().team);
        chat_printf(0, color, "%s: %s", prefix, text);
        return;
    }
    switch (kind) {
    case 2:
        if (id == 255)
        {
            size_t n = strnlen(text, NETWORK_REASON_SIZE);
            std::memcpy(network_custom_reason, text, n);
            network_custom_reason[n] = '\0';
        }
        else
            chat_add(0, COLOR_RED, text);
        break;
    case 3: chat_showpopup(text, 5.0F, COLOR_RED); break;
    case 4: chat_showpopup(text, 5.0F, COLOR_WHITE); break;
    case 5:
        sound("wav/beep1.wav");
        chat_showpopup(text, 5.0F, COLOR_YELLOW);
        break;
    case 6:
        sound("wav/beep2.wav");
        chat_showpopup(text, 5.0F, COLOR_RED);
        break;
    default: chat_add(0, COLOR_WHITE, text); break;
    }
}

// ---------------------------------------------------------------------------
// Block edits
// ---------------------------------------------------------------------------

void block_remove(int x, int y, int z) {
    map_set(x, y, z, MAP_AIR);
    map_update_physics(x, y, z);
}

void read_PacketBlockAction(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    uint8_t kind = packet_read_u8(&r);
    int32_t wx = packet_read_s32(&r);
    int32_t wy = packet_read_s32(&r);
    int32_t wz = packet_read_s32(&r);
    // Far outside coordinates are dropped before the arithmetic below can overflow.
    constexpr int32_t LIMIT = 1 << 20;
    if (wx < -LIMIT || wx > LIMIT || wy < -LIMIT || wy > LIMIT || wz < -LIMIT || wz > LIMIT)
        return;
    int x = wx, y = 63 - wz, z = wy;
    float cx = x + 0.5F, cy = y + 0.5F, cz = z + 0.5F;
    switch (kind) {
    case 0:
        map_set(x, y, z, player_block_color(players[id]));
        sound_at("wav/build.wav", cx, cy, cz);
        break;
    case 1:
        if (y > 0) {
            uint32_t color = map_get(x, y, z);
            block_remove(x, y, z);
            if (effects.debris)
                effects.debris(cx, cy, cz, color);
        }
        break;
    case 2:
        for (int by : {y - 1, y, y + 1}) {
            if (by <= 1)
                continue;
            uint32_t color = map_get(x, by, z);
            block_remove(x, by, z);
            if (by == y && effects.debris)
                effects.debris(cx, cy, cz, color);
        }
        break;
    case 3:
        for (int by = y - 1; by <= y + 1; by++) {
            if (by <= 1)
                continue;
            for (int bx = x - 1; bx <= x + 1; bx++)
                for (int bz = z - 1; bz <= z + 1; bz++)
                    block_remove(bx, by, bz);
        }
        break;
    default: break;
    }
}

void read_PacketBlockLine(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    int32_t s[3], e[3];
    for (int32_t& v : s)
        v = packet_read_s32(&r);
    for (int32_t& v : e)
        v = packet_read_s32(&r);
    // The line walk stops at the map's edges; far-off ends would overflow its
    // fixed-point steps, so they are dropped first.
    constexpr int32_t LIMIT = 1 << 16;
    for (int i = 0; i < 3; i++)
        if (s[i] < -LIMIT || s[i] > LIMIT || e[i] < -LIMIT || e[i] > LIMIT)
            return;
    uint32_t color = player_block_color(players[id]);
    if (s[0] == e[0] && s[1] == e[1] && s[2] == e[2]) {
        map_set(s[0], 63 - s[2], s[1], color);
    } else {
        std::array<BlockPoint, MAP_CUBE_LINE_MAX> cubes;
        int count = map_cube_line(s[0], s[1], s[2], e[0], e[1], e[2], cubes.data());
        for (int i = count - 1; i >= 0; i--) {
            int x = cubes[i].x, y = 63 - cubes[i].z, z = cubes[i].y;
            if (map_isair(x, y, z))
                map_set(x, y, z, color);
        }
    }
    sound_at("wav/build.wav", (s[0] + e[0]) * 0.5F + 0.5F, (126 - s[2] - e[2]) * 0.5F + 0.5F,
             (s[1] + e[1]) * 0.5F + 0.5F);
}

// ---------------------------------------------------------------------------
// Game modes
// ---------------------------------------------------------------------------

void read_PacketMoveObject(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t object = packet_read_u8(&r);
    uint8_t team = packet_read_u8(&r);
    float pos[3];
    packet_read_raw3(&r, pos);
    GameStateCtf& ctf = gamestate.ctf;
    if (gamestate.gamemode == GAMEMODE_CTF) {
        switch (object) {
        case 0:
            ctf.intels &= ~1;
            std::memcpy(ctf.team_1_intel.pos, pos, sizeof pos);
            break;
        case 1:
            ctf.intels &= ~2;
            std::memcpy(ctf.team_2_intel.pos, pos, sizeof pos);
            break;
        case 2: std::memcpy(ctf.team_1_base, pos, sizeof pos); break;
        case 3: std::memcpy(ctf.team_2_base, pos, sizeof pos); break;
        default: break;
        }
    } else if (gamestate.gamemode == GAMEMODE_TC && object < gamestate.tc.territory_count) {
        GameStateTerritory& t = gamestate.tc.territories[object];
        std::memcpy(t.pos, pos, sizeof pos);
        t.team = team;
    }
}

void read_PacketIntelPickup(std::span<const uint8_t> payload) {
    if (gamestate.gamemode != GAMEMODE_CTF)
        return;
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    const Player& p = players[id];
    GameStateCtf& ctf = gamestate.ctf;
    if (p.team == 0) {
        ctf.intels |= 2;
        ctf.team_2_intel.carrier = id;
        chat_printf(0, COLOR_RED, "%s has the %s Intel", p.name, gamestate.teams[1].name);
    } else if (p.team == 1) {
        ctf.intels |= 1;
        ctf.team_1_intel.carrier = id;
        chat_printf(0, COLOR_RED, "%s has the %s Intel", p.name, gamestate.teams[0].name);
    } else {
        return;
    }
    sound("wav/pickup.wav");
}

void read_PacketIntelDrop(std::span<const uint8_t> payload) {
    if (gamestate.gamemode != GAMEMODE_CTF)
        return;
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    float pos[3];
    packet_read_raw3(&r, pos);
    const Player& p = players[id];
    GameStateCtf& ctf = gamestate.ctf;
    if (p.team == 0) {
        ctf.intels &= ~2;
        std::memcpy(ctf.team_2_intel.pos, pos, sizeof pos);
        chat_printf(0, COLOR_RED, "%s has dropped the %s Intel", p.name, gamestate.teams[1].name);
    } else if (p.team == 1) {
        ctf.intels &= ~1;
        std::memcpy(ctf.team_1_intel.pos, pos, sizeof pos);
        chat_printf(0, COLOR_RED, "%s has dropped the %s Intel", p.name, gamestate.teams[0].name);
    }
}

void read_PacketIntelCapture(std::span<const uint8_t> payload) {
    if (gamestate.gamemode != GAMEMODE_CTF)
        return;
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    uint8_t winning = packet_read_u8(&r);
    Player& p = players[id];
    if (p.team == 0) {
        gamestate.ctf.team_1_score++;
        chat_printf(0, COLOR_RED, "%s has captured the %s Intel", p.name, gamestate.teams[1].name);
    } else if (p.team == 1) {
        gamestate.ctf.team_2_score++;
        chat_printf(0, COLOR_RED, "%s has captured the %s Intel", p.name, gamestate.teams[0].name);
    } else {
        return;
    }
    sound(winning ? "wav/horn.wav" : "wav/pickup.wav");
    p.kills += 10;
    if (winning) {
        char line[CHAT_LINE_SIZE];
        std::snprintf(line, sizeof line, "%s Team Wins!", gamestate_team_name(p.team));
        chat_showpopup(line, 5.0F, COLOR_RED);
    }
}

void read_PacketTerritoryCapture(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t index = packet_read_u8(&r);
    uint8_t winning = packet_read_u8(&r);
    uint8_t team = packet_read_u8(&r);
    if (gamestate.gamemode != GAMEMODE_TC || index >= gamestate.tc.territory_count)
        return;
    GameStateTerritory& t = gamestate.tc.territories[index];
    t.team = team;
    sound(winning ? "wav/horn.wav" : "wav/pickup.wav");
    char letter = static_cast<char>('A' + grid_index(t.pos[0]));
    char digit = static_cast<char>('1' + grid_index(t.pos[1]));
    const char* name = gamestate.teams[team == 1 ? 1 : 0].name;
    chat_printf(0, COLOR_RED, "%s have captured %c%c", name, letter, digit);
    if (winning) {
        char line[CHAT_LINE_SIZE];
        std::snprintf(line, sizeof line, "%s Team Wins!", name);
        chat_showpopup(line, 5.0F, COLOR_RED);
    }
}

void read_PacketProgressBar(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t index = packet_read_u8(&r);
    uint8_t team = packet_read_u8(&r);
    int8_t rate = packet_read_s8(&r);
    float progress = packet_read_f32(&r);
    if (gamestate.gamemode != GAMEMODE_TC || index >= gamestate.tc.territory_count)
        return;
    GameStateProgressBar& bar = gamestate.progressbar;
    bar.progress = progress >= 0 ? std::min(progress, 1.0F) : 0.0F; // NaN gives 0
    bar.rate = rate;
    bar.territory = index;
    bar.team = team;
    bar.update = clock_now();
}

// ---------------------------------------------------------------------------
// Supplies
// ---------------------------------------------------------------------------

void read_PacketSetHP(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    gamestate.health = packet_read_u8(&r);
    uint8_t kind = packet_read_u8(&r);
    packet_read_point(&r, gamestate.damage_source);
    if (kind == 1) {
        gamestate.damage_time = clock_now();
        sound("wav/hitplayer.wav");
    }
}

void read_PacketRestock(std::span<const uint8_t>) {
    gamestate.health = 100;
    gamestate.blocks = 50;
    gamestate.grenades = 3;
    local_weapon_reset();
    sound("wav/switch.wav");
}

void read_PacketWeaponReload(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    uint8_t ammo = packet_read_u8(&r);
    uint8_t reserved = packet_read_u8(&r);
    if (id == gamestate.local_player_id) {
        gamestate.ammo = ammo;
        gamestate.ammo_reserved = reserved;
        return;
    }
    Player& p = players[id];
    if (p.weapon < 3)
        sound_at(WEAPON_RELOAD_SOUNDS[p.weapon], p.pos[0], p.pos[1], p.pos[2], id);
    p.ammo = weapon_magazine(p.weapon);
    p.ammo_reserved = weapon_reserve(p.weapon);
}

void read_PacketFogColor(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    packet_read_u8(&r);
    uint8_t rgb[3];
    packet_read_color(&r, rgb);
    for (int i = 0; i < 3; i++)
        fog_color[i] = rgb[i] / 255.0F;
    if (effects.fog_changed)
        effects.fog_changed();
}

void read_PacketGrenade(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t thrower = packet_read_u8(&r);
    float fuse = packet_read_f32(&r);
    float pos[3], velocity[3];
    packet_read_point(&r, pos);
    packet_read_direction(&r, velocity);
    if (effects.grenade)
        effects.grenade(thrower, fuse, pos, velocity);
}

// ---------------------------------------------------------------------------
// Protocol housekeeping
// ---------------------------------------------------------------------------

void read_PacketHandshakeRequest(std::span<const uint8_t> payload) {
    if (network_connected)
        network_send(PACKET_HANDSHAKE_REPLY, payload);
}

void read_PacketVersionRequest(std::span<const uint8_t>) {
    if (!network_connected)
        return;
    PacketWriter w = packet_writer(PACKET_VERSION_INFO);
    packet_write_u8(&w, VERSION_CLIENT);
    packet_write_u8(&w, VERSION_MAJOR);
    packet_write_u8(&w, VERSION_MINOR);
    packet_write_u8(&w, VERSION_REVISION);
    packet_write_bytes(&w, VERSION_TEXT, sizeof VERSION_TEXT - 1);
    network_send(PACKET_VERSION_INFO, packet_payload(w));
}

void read_PacketExtensionInfo(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t count = packet_read_u8(&r);
    if (payload.size() < 1 + 2 * size_t {count})
        return;
    log_info("Server supports the following extensions:");
    for (int i = 0; i < count; i++) {
        uint8_t id = packet_read_u8(&r);
        uint8_t version = packet_read_u8(&r);
        if (id >= EXTENSION_PACKETLESS)
            log_info("Extension 0x%02X of version %i (which is packetless)", id, version);
        else
            log_info("Extension 0x%02X of version %i", id, version);
    }
    if (!network_connected)
        return;
    PacketWriter w = packet_writer(PACKET_EXTENSION_INFO);
    packet_write_u8(&w, EXTENSIONS.size());
    for (uint8_t id : EXTENSIONS) {
        packet_write_u8(&w, id);
        packet_write_u8(&w, 1);
    }
    network_send(PACKET_EXTENSION_INFO, packet_payload(w));
}

constexpr std::array<PacketHandlerEntry, 256> make_handlers() {
    std::array<PacketHandlerEntry, 256> t {};
    t[PACKET_POSITION_DATA] = {"PacketPositionData", 12, read_PacketPositionData};
    t[PACKET_ORIENTATION_DATA] = {"PacketOrientationData", 12, read_PacketOrientationData};
    t[PACKET_WORLD_UPDATE] = {"PacketWorldUpdate", 0, read_PacketWorldUpdate};
    t[PACKET_INPUT_DATA] = {"PacketInputData", 2, read_PacketInputData};
    t[PACKET_WEAPON_INPUT] = {"PacketWeaponInput", 2, read_PacketWeaponInput};
    t[PACKET_SET_HP] = {"PacketSetHP", 14, read_PacketSetHP};
    t[PACKET_GRENADE] = {"PacketGrenade", 29, read_PacketGrenade};
    t[PACKET_SET_TOOL] = {"PacketSetTool", 2, read_PacketSetTool};
    t[PACKET_SET_COLOR] = {"PacketSetColor", 4, read_PacketSetColor};
    t[PACKET_EXISTING_PLAYER] = {"PacketExistingPlayer", 11, read_PacketExistingPlayer};
    t[PACKET_SHORT_PLAYER_DATA] = {"PacketShortPlayerData", 0, read_PacketShortPlayerData};
    t[PACKET_MOVE_OBJECT] = {"PacketMoveObject", 14, read_PacketMoveObject};
    t[PACKET_CREATE_PLAYER] = {"PacketCreatePlayer", 15, read_PacketCreatePlayer};
    t[PACKET_BLOCK_ACTION] = {"PacketBlockAction", 14, read_PacketBlockAction};
    t[PACKET_BLOCK_LINE] = {"PacketBlockLine", 25, read_PacketBlockLine};
    t[PACKET_STATE_DATA] = {"PacketStateData", STATE_DATA_HEADER, read_PacketStateData};
    t[PACKET_KILL_ACTION] = {"PacketKillAction", 4, read_PacketKillAction};
    t[PACKET_CHAT_MESSAGE] = {"PacketChatMessage", 2, read_PacketChatMessage};
    t[PACKET_MAP_START] = {"PacketMapStart", MAP_START_SHORT, read_PacketMapStart};
    t[PACKET_MAP_CHUNK] = {"PacketMapChunk", 0, read_PacketMapChunk};
    t[PACKET_PLAYER_LEFT] = {"PacketPlayerLeft", 1, read_PacketPlayerLeft};
    t[PACKET_TERRITORY_CAPTURE] = {"PacketTerritoryCapture", 3, read_PacketTerritoryCapture};
    t[PACKET_PROGRESS_BAR] = {"PacketProgressBar", 7, read_PacketProgressBar};
    t[PACKET_INTEL_CAPTURE] = {"PacketIntelCapture", 2, read_PacketIntelCapture};
    t[PACKET_INTEL_PICKUP] = {"PacketIntelPickup", 1, read_PacketIntelPickup};
    t[PACKET_INTEL_DROP] = {"PacketIntelDrop", 13, read_PacketIntelDrop};
    t[PACKET_RESTOCK] = {"PacketRestock", 0, read_PacketRestock};
    t[PACKET_FOG_COLOR] = {"PacketFogColor", 4, read_PacketFogColor};
    t[PACKET_WEAPON_RELOAD] = {"PacketWeaponReload", 3, read_PacketWeaponReload};
    t[PACKET_CHANGE_WEAPON] = {"PacketChangeWeapon", 2, read_PacketChangeWeapon};
    t[PACKET_HANDSHAKE_REQUEST] = {"PacketHandshakeRequest", 0, read_PacketHandshakeRequest};
    t[PACKET_VERSION_REQUEST] = {"PacketVersionRequest", 0, read_PacketVersionRequest};
    t[PACKET_EXTENSION_INFO] = {"PacketExtensionInfo", 1, read_PacketExtensionInfo};
    return t;
}

// ---------------------------------------------------------------------------
// Connection
// ---------------------------------------------------------------------------

void handle_disconnect(uint32_t code) {
    if (effects.disconnected)
        effects.disconnected();
    const char* reason = network_reason(code);
    chat_showpopup(reason, 10.0F, COLOR_RED);
    log_error("server disconnected! reason: %s", reason);
    network_connected = 0;
    network_logged_in = 0;
    if (peer)
        peer->data = nullptr;
}

// One attempt: the connect event within 2.5 s, then a second of pumping.
bool connect_wait() {
    ENetEvent event {};
    if (enet_host_service(host, &event, CONNECT_WAIT_MS) <= 0 ||
        event.type != ENET_EVENT_TYPE_CONNECT) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        chat_showpopup("No response", 3.0F, COLOR_RED);
        enet_peer_reset(peer);
        return false;
    }
    network_packets = 0;
    network_connected = 1;
    double start = wall_seconds();
    while (wall_seconds() - start < PROBATION_SECONDS) {
        if (!network_update()) {
            enet_peer_reset(peer);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

std::array<PacketHandlerEntry, 256> packet_handlers = make_handlers();

void network_dispatch(std::span<const uint8_t> packet) {
    if (packet.empty()) {
        log_error("Invalid packet id %i, length: %i", -1, 0);
        return;
    }
    uint8_t id = packet[0];
    std::span<const uint8_t> payload = packet.subspan(1);
    const PacketHandlerEntry& entry = packet_handlers[id];
    if (!entry.handler) {
        log_error("Invalid packet id %i, length: %i", id, static_cast<int>(payload.size()));
        return;
    }
    if (payload.size() < entry.min_length) {
        log_error("%s of %i bytes is shorter than %i, dropped", entry.name, static_cast<int>(payload.size()),
                  static_cast<int>(entry.min_length));
        return;
    }
    log_debug("Packet id %i", id);
    entry.handler(payload);
}

void network_set_effects(const NetworkEffects& e) { effects = e; }

void network_set_sink(NetworkSink s) { sink = s; }

int network_init() {
    if (enet_initialize() != 0) {
        log_error("enet_initialize failed, playing offline");
        return 0;
    }
    host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!host) {
        log_error("enet_host_create failed, playing offline");
        return 0;
    }
    enet_host_compress_with_range_coder(host);
    host->maximumPacketSize = NETWORK_MAX_PACKET_SIZE;
    host->maximumWaitingData = NETWORK_MAX_WAITING_DATA;
    return 1;
}

int network_identifier_split(const char* text, char* host_out, size_t host_size, int* port_out) {
    const char* start = std::strstr(text, "kub://");
    if (!start)
        return 0;
    const char* rest = start + 6;
    const char* colon = std::strchr(rest, ':');
    bool dotted = std::strchr(rest, '.') != nullptr;
    *port_out = colon ? static_cast<int>(std::strtoul(colon + 1, nullptr, 10) & 0xFFFF) : NETWORK_DEFAULT_PORT;
    if (dotted) {
        size_t length = colon ? static_cast<size_t>(colon - rest) : std::strlen(rest);
        std::snprintf(host_out, host_size, "%.*s", static_cast<int>(length), rest);
        return 1;
    }
    uint32_t v = static_cast<uint32_t>(std::strtoul(rest, nullptr, 10));
    std::snprintf(host_out, host_size, "%u.%u.%u.%u", v & 255, (v >> 8) & 255, (v >> 16) & 255, v >> 24);
    return 1;
}

int network_connect_string(const char* text) {
    char address[256];
    int port;
    if (!network_identifier_split(text, address, sizeof address, &port))
        return 0;
    return network_connect(address, port);
}

int network_connect(const char* address, int port) {
    log_info("Connecting to %s at port %i", address, port);
    if (network_connected)
        network_disconnect();
    if (!host)
        return 0;
    for (uint32_t variant : {NETWORK_PROTOCOL_3, NETWORK_PROTOCOL_4}) {
        ENetAddress target {};
        if (enet_address_set_host(&target, address) != 0) {
            log_error("cannot resolve %s", address);
            break;
        }
        target.port = static_cast<enet_uint16>(port);
        peer = enet_host_connect(host, &target, 1, variant);
        network_logged_in = 0;
        network_stats = {};
        network_custom_reason[0] = '\0';
        network_updates_reset();
        if (peer && connect_wait())
            return 1;
    }
    network_connected = 0;
    return 0;
}

void network_stats_tick(float now) {
    if (now - last_shift < 1.0F)
        return;
    std::copy_backward(network_stats.begin(), network_stats.end() - 1, network_stats.end());
    network_stats[0] = NetworkStat {0, 0, network_ping()};
    last_shift = now;
}

int network_update() {
    float now = clock_now();
    network_stats_tick(now);
    if (host) {
        ENetEvent event;
        while (enet_host_service(host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                network_stats[0].incoming += static_cast<int32_t>(event.packet->dataLength);
                network_dispatch(std::span<const uint8_t>(event.packet->data, event.packet->dataLength));
                network_packets++;
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                handle_disconnect(event.data);
                return 0;
            }
        }
    }
    network_send_updates(now);
    return 1;
}

void network_disconnect() {
    if (!network_connected)
        return;
    network_connected = 0;
    network_logged_in = 0;
    if (!host || !peer)
        return;
    enet_peer_disconnect(peer, 0);
    ENetEvent event;
    while (enet_host_service(host, &event, DISCONNECT_WAIT_MS) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
            return;
    }
    enet_peer_reset(peer);
}

int network_ping() { return network_connected && peer ? static_cast<int>(peer->roundTripTime) : 0; }

const char* network_reason(uint32_t code) {
    if (network_custom_reason[0])
        return network_custom_reason;
    switch (code) {
    case 1: return "Banned";
    case 2: return "Connection limit";
    case 3: return "Wrong protocol";
    case 4: return "Server full";
    case 5: return "Server shutdown";
    case 10: return "Kicked";
    case 20: return "Invalid name";
    default: return "Unknown";
    }
}

void network_send(uint8_t id, std::span<const uint8_t> payload) {
    if (!network_connected)
        return;
    size_t length = payload.size() + 1;
    network_stats[0].outgoing += static_cast<int32_t>(length);
    if (sink) {
        std::vector<uint8_t> packet(length);
        packet[0] = id;
        std::copy(payload.begin(), payload.end(), packet.begin() + 1);
        sink(packet);
        return;
    }
    if (!peer)
        return;
    ENetPacket* packet = enet_packet_create(nullptr, length, ENET_PACKET_FLAG_RELIABLE);
    if (!packet)
        log_alloc_failed();
    packet->data[0] = id;
    if (!payload.empty())
        std::memcpy(packet->data + 1, payload.data(), payload.size());
    if (enet_peer_send(peer, 0, packet) != 0)
        enet_packet_destroy(packet);
}

namespace {

void send(const PacketWriter& w) { network_send(w.data[0], packet_payload(w)); }

void send_two(uint8_t id, uint8_t a, uint8_t b) {
    PacketWriter w = packet_writer(id);
    packet_write_u8(&w, a);
    packet_write_u8(&w, b);
    send(w);
}

void send_orientation(const float orientation[3]) {
    PacketWriter w = packet_writer(PACKET_ORIENTATION_DATA);
    packet_write_direction(&w, orientation);
    send(w);
}

} // namespace

void network_updates_reset() { last = LastSent {}; }

void network_send_updates(float now) {
    if (!network_logged_in)
        return;
    uint8_t id = gamestate.local_player_id;
    const Player& p = players[id];
    if (!p.alive || p.team == TEAM_SPECTATOR)
        return;
    if (p.keys != last.keys) {
        send_two(PACKET_INPUT_DATA, id, p.keys);
        last.keys = p.keys;
    }
    if ((p.input & 3) != last.input) {
        send_two(PACKET_WEAPON_INPUT, id, p.input & 3);
        last.input = p.input & 3;
    }
    if (p.held_tool != last.tool) {
        send_two(PACKET_SET_TOOL, id, p.held_tool);
        last.tool = p.held_tool;
    }
    if (now - last.position_time > POSITION_INTERVAL &&
        distance_squared(p.pos, last.position) > POSITION_MIN_SQUARED) {
        PacketWriter w = packet_writer(PACKET_POSITION_DATA);
        packet_write_point(&w, p.pos);
        send(w);
        std::memcpy(last.position, p.pos, sizeof last.position);
        last.position_time = now;
    }
    if (now - last.orientation_time > ORIENTATION_INTERVAL) {
        float dot = p.orientation[0] * last.orientation[0] + p.orientation[1] * last.orientation[1] +
                    p.orientation[2] * last.orientation[2];
        if (std::acos(std::clamp(dot, -1.0F, 1.0F)) > ORIENTATION_MIN_ANGLE) {
            send_orientation(p.orientation);
            std::memcpy(last.orientation, p.orientation, sizeof last.orientation);
            last.orientation_time = now;
        }
    }
}

void network_send_pellet() {
    const Player& p = local_player();
    if ((p.input & 3) != last.input) {
        send_two(PACKET_WEAPON_INPUT, gamestate.local_player_id, p.input & 3);
        last.input = p.input & 3;
    }
    send_orientation(p.orientation);
}

void network_send_hit(uint8_t victim, uint8_t hit_type) { send_two(PACKET_HIT, victim, hit_type); }

void network_send_block_action(uint8_t type, int x, int y, int z) {
    PacketWriter w = packet_writer(PACKET_BLOCK_ACTION);
    packet_write_u8(&w, gamestate.local_player_id);
    packet_write_u8(&w, type);
    packet_write_block(&w, x, y, z);
    send(w);
}

void network_send_block_line(const int start[3], const int end[3]) {
    PacketWriter w = packet_writer(PACKET_BLOCK_LINE);
    packet_write_u8(&w, gamestate.local_player_id);
    packet_write_block(&w, start[0], start[1], start[2]);
    packet_write_block(&w, end[0], end[1], end[2]);
    send(w);
}

void network_send_grenade(float fuse, const float pos[3], const float velocity[3]) {
    PacketWriter w = packet_writer(PACKET_GRENADE);
    packet_write_u8(&w, gamestate.local_player_id);
    packet_write_f32(&w, fuse);
    packet_write_point(&w, pos);
    packet_write_direction(&w, velocity);
    send(w);
    read_PacketGrenade(packet_payload(w));
}

void network_send_weapon_reload(uint8_t ammo, uint8_t ammo_reserved) {
    PacketWriter w = packet_writer(PACKET_WEAPON_RELOAD);
    packet_write_u8(&w, gamestate.local_player_id);
    packet_write_u8(&w, ammo);
    packet_write_u8(&w, ammo_reserved);
    send(w);
}

void network_send_chat(uint8_t type, const char* text) {
    PacketWriter w = packet_writer(PACKET_CHAT_MESSAGE);
    packet_write_u8(&w, gamestate.local_player_id);
    packet_write_u8(&w, type);
    packet_write_bytes(&w, text, std::min<size_t>(std::strlen(text), CHAT_LINE_SIZE - 1));
    packet_write_u8(&w, 0);
    send(w);
}

void network_send_color(uint8_t red, uint8_t green, uint8_t blue) {
    PacketWriter w = packet_writer(PACKET_SET_COLOR);
    packet_write_u8(&w, gamestate.local_player_id);
    packet_write_u8(&w, blue);
    packet_write_u8(&w, green);
    packet_write_u8(&w, red);
    send(w);
}

void network_send_existing_player(int8_t team, uint8_t weapon) {
    const Player& p = local_player();
    PacketWriter w = packet_writer(PACKET_EXISTING_PLAYER);
    packet_write_u8(&w, gamestate.local_player_id);
    packet_write_u8(&w, static_cast<uint8_t>(team));
    packet_write_u8(&w, weapon);
    packet_write_u8(&w, 2);
    packet_write_u32(&w, 0);
    packet_write_u8(&w, p.color.blue);
    packet_write_u8(&w, p.color.green);
    packet_write_u8(&w, p.color.red);
    packet_write_bytes(&w, settings.name, strnlen(settings.name, sizeof settings.name - 1));
    packet_write_u8(&w, 0);
    send(w);
}

void network_send_change_team(int8_t team) {
    send_two(PACKET_CHANGE_TEAM, gamestate.local_player_id, static_cast<uint8_t>(team));
}

void network_send_change_weapon(uint8_t weapon) {
    send_two(PACKET_CHANGE_WEAPON, gamestate.local_player_id, weapon);
}
