/*
 * Runs the client's ENet connection to a game server: connecting, downloading the map, pumping
 * events and sending packets. A connection attempt is a small state machine advanced by
 * network_connect_poll; once it is over, network_update pumps the connection each frame, handing
 * received packets to receiver.dispatch, running map edits and sending the changed player state.
 * Map packets go through start, chunk and finish in that order, sharing one buffer, and the result
 * is loaded and perhaps cached. Outgoing packets funnel through network_send, which drops them
 * unless network_connected is set. The state is plain globals without locks, so calls must not
 * overlap between threads.
 */
#include "network.h"

#include "camera.h"
#include "chat.h"
#include "config.h"
#include "file.h"
#include "log.h"
#include "map.h"
#include "map_cache.h"
#include "map_edits.h"
#include "paths.h"
#include "player.h"
#include "window.h"

#include <enet/enet.h>
#include <enet/time.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

// Set as soon as ENet reports the connect event, so it is already 1 during the probation second,
// when the server's first packets need answers through network_send.
int network_connected = 0;
// Gates the periodic updates. A map start clears it, so no player state is sent while a new map is
// loading.
int network_logged_in = 0;
// 1 from a map start until the finish or the loss of the connection; download_drop uses it to
// decide whether an unfinished download is worth a log line.
int network_map_transfer = 0;
// 1 when the announced map came from the cache. Chunks that still arrive are then counted but not
// stored, and the finish inflates nothing.
int network_map_cached = 0;
int network_packets = 0;
// The size the server announced. It is only reported; the real limit on the download is
// MAP_VXL_MAX_SIZE.
uint32_t network_map_total = 0;
uint32_t network_map_received = 0;
// When not empty, this text takes the place of the coded reasons in network_reason. It is cleared
// for each new connection attempt.
char network_custom_reason[NETWORK_REASON_SIZE + 1];
// The resolved numeric address and port of the server. It is also the key under which the map
// cache remembers who supplied a file.
char network_server[NETWORK_SERVER_SIZE];
// Entry 0 is the second being counted now; higher indices are older seconds.
std::array<NetworkStat, NETWORK_STATS_SIZE> network_stats;

namespace {

constexpr int COLOR_RED = 0x0000FF;
constexpr size_t MAP_BUFFER_STEP = 1024 * 1024;
constexpr uint32_t CONNECT_WAIT_MS = 2500;
constexpr double PROBATION_SECONDS = 1.0;
constexpr uint32_t DISCONNECT_WAIT_MS = 3000;
constexpr float POSITION_INTERVAL = 1.0F;
// A squared distance, so that no root is needed: 0.01 means a move of more than 0.1 units.
constexpr float POSITION_MIN_SQUARED = 0.01F;
constexpr float ORIENTATION_INTERVAL = 0.05F;
constexpr float ORIENTATION_MIN_ANGLE = 0.008726389F; // half a degree

NetworkEffects effects {};
NetworkReceiver receiver {};
// When set, it receives the finished packets in place of ENet.
NetworkSink sink = nullptr;

ENetHost* host = nullptr;
// Owned by host: destroying the host frees it, so the two must be replaced together.
ENetPeer* peer = nullptr;
float last_shift = 0;

// The download: compressed bytes as received, capped at MAP_VXL_MAX_SIZE.
uint8_t* map_buffer = nullptr;
size_t map_capacity = 0;
// Set once the download passes the size cap; the rest of its chunks are ignored until the next map
// start.
bool map_refused = false;

// Last-sent values of the periodic updates.
struct LastSent {
    // `input` holds only the two low bits of the player's input, the part that is sent.
    uint8_t keys, input, tool;
    float position[3];
    float position_time;
    float orientation[3];
    float orientation_time;
};
LastSent last {};

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Player& local_player() { return players[gamestate.local_player_id]; }

float distance_squared(const float a[3], const float b[3]) {
    float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// ---------------------------------------------------------------------------
// Map download
// ---------------------------------------------------------------------------

void map_buffer_release() {
    std::free(map_buffer);
    map_buffer = nullptr;
    map_capacity = 0;
}

// 1 when the bytes were a whole map with nothing left over, the only kind cached.
int map_loaded(const uint8_t* data, size_t size) {
    int exact = 0;
    map_vxl_load(data, size, &exact);
    // Runs for inexact data too, since map_vxl_load has been given the bytes either way; `exact`
    // only decides about writing the cache.
    if (effects.map_loaded)
        effects.map_loaded();
    return exact;
}

// A cache file counts only when it exists, fits the cap and matches the
// announced CRC-32 (sent most significant byte first, as its name reads).
bool map_cache_load(const char* path, uint32_t announced) {
    // A missing file is the normal case of a map not seen before, so it gets no warning.
    if (!file_exists(path))
        return false;
    std::string why;
    std::optional<std::string> bytes = file_read(path, MAP_VXL_MAX_SIZE, &why);
    if (!bytes) {
        log_warn("cache file %s cannot be used (%s), downloading the map", path, why.c_str());
        return false;
    }
    uint32_t crc = libdeflate_crc32(0, bytes->data(), bytes->size());
    if (crc != announced) {
        log_warn("cache file %s has CRC-32 %08X, not %08X: downloading the map", path, crc, announced);
        return false;
    }
    // The CRC-32 is the server's word only, and easily forged.
    if (!map_cache_supplied(paths.cache.c_str(), announced, network_server)) {
        log_info("cache file %s was not supplied by %s: downloading the map", path, network_server);
        return false;
    }
    map_loaded(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    map_cache_touch(path);
    return true;
}

// A map cut off by the end of its connection is never loaded.
void download_drop() {
    if (network_map_transfer)
        log_warn("map download dropped after %u of %u bytes", network_map_received, network_map_total);
    network_map_transfer = 0;
    map_buffer_release();
}

} // namespace

// Resets the download state, then looks for a CRC-32. A payload of exactly PACKET_MAP_START_SHORT
// bytes has none and leads straight to a download; any other size is read as the long form and
// answered with PACKET_MAP_CACHED.
void network_map_start(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    // A new map starts a new match: players, supplies, scores and the edits still
    // waiting belong to the old one.
    if (receiver.match_started)
        receiver.match_started();
    // A second map start may arrive before the first download finished; its buffer is released
    // here.
    map_buffer_release();
    // Allocated even if the cache will supply the map, because network_map_chunk takes a null
    // buffer to mean that no download is open and would stop counting.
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

    if (payload.size() != PACKET_MAP_START_SHORT) {
        if (payload.size() < PACKET_MAP_START_LONG)
            log_warn("map start of %zu bytes holds no complete CRC-32", payload.size());
        uint8_t crc[4];
        packet_read_bytes(&r, crc, 4);
        char name[64];
        packet_read_string(&r, name, sizeof name);
        // The same four bytes read in both orders. For 12 34 56 78 (hex) `little` is 0x78563412
        // and only logged, while `announced` is 0x12345678. The file name prints the bytes in
        // sequence, 12345678.vxl, which matches the %08X name that network_map_finish writes.
        uint32_t little = uint32_t {crc[0]} | uint32_t {crc[1]} << 8 | uint32_t {crc[2]} << 16 |
                          uint32_t {crc[3]} << 24;
        uint32_t announced = uint32_t {crc[0]} << 24 | uint32_t {crc[1]} << 16 | uint32_t {crc[2]} << 8 |
                             uint32_t {crc[3]};
        log_info("map name: %s", name);
        log_info("map crc32: 0x%08X", little);
        char path[PATHS_MAX];
        std::snprintf(path, sizeof path, "%s/%02X%02X%02X%02X.vxl", paths.cache.c_str(), crc[0], crc[1], crc[2],
                      crc[3]);
        log_info("%s", path);
        if (map_cache_load(path, announced))
            network_map_cached = 1;
        // The answer is 1 or 0, and is sent in both cases.
        uint8_t cached = static_cast<uint8_t>(network_map_cached);
        network_send(PACKET_MAP_CACHED, std::span<const uint8_t>(&cached, 1));
    }
    camera.mode = CAMERA_MODE_OVERVIEW;
}

void network_map_chunk(std::span<const uint8_t> payload) {
    if (!map_buffer || map_refused)
        return;
    size_t received = network_map_received;
    // Subtracting from the cap avoids an overflowing sum; `received` never exceeds the cap,
    // because this test precedes every increase.
    if (payload.size() > MAP_VXL_MAX_SIZE - received) {
        log_warn("map download passes %zu bytes, refused", MAP_VXL_MAX_SIZE);
        map_refused = true;
        map_buffer_release();
        return;
    }
    // Updated before the copy, which therefore uses the old count in `received` as its offset.
    network_map_received = static_cast<uint32_t>(received + payload.size());
    // A cached map is only counted.
    if (network_map_cached)
        return;
    if (received + payload.size() > map_capacity) {
        size_t capacity = map_capacity;
        // Grows in whole steps of 1 MiB: with 1,048,000 bytes held and 1,000 arriving, 1,049,000
        // exceeds 1,048,576, so the capacity becomes 2,097,152.
        while (capacity < received + payload.size())
            capacity += MAP_BUFFER_STEP;
        // The result goes to a separate variable, since a failed realloc leaves the old block
        // allocated and map_buffer still pointing to it.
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
void network_map_finish() {
    log_info("map data was %i bytes", static_cast<int>(network_map_received));
    network_map_transfer = 0;
    // A cached map was already loaded at the map start, and a refused one has no buffer left.
    if (!network_map_cached && map_buffer && !map_refused) {
        libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
        if (!decompressor)
            log_alloc_failed();
        // Eight times the compressed size, but at least 1 MiB and at most the cap: 100,000
        // received bytes give 800,000, which is raised to 1,048,576.
        size_t guess = std::clamp<size_t>(size_t {network_map_received} * 8, MAP_BUFFER_STEP,
                                          MAP_VXL_MAX_SIZE);
        libdeflate_result result = LIBDEFLATE_INSUFFICIENT_SPACE;
        uint8_t* out = nullptr;
        size_t size = 0;
        // The second pass happens only after LIBDEFLATE_INSUFFICIENT_SPACE. If the guess already
        // equals the cap, the loop ends after one pass instead of repeating it at the same size.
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
        // The old map and its pending edits are touched only from here on, so data that fails to
        // inflate leaves the current game world as it was.
        if (result == LIBDEFLATE_SUCCESS) {
            map_edits_clear(); // edits of the old map
            int exact = map_loaded(out, size);
            // Taken over the inflated bytes, as map_cache_load does when it compares a file with
            // the announced value.
            uint32_t crc = libdeflate_crc32(0, out, size);
            char path[PATHS_MAX];
            std::snprintf(path, sizeof path, "%s/%08X.vxl", paths.cache.c_str(), crc);
            log_info("%s", path);
            // Junk that only inflates would fill the disk: only a clean map is kept.
            if (!exact) {
                log_warn("map data is not a clean map, %s is not written", path);
            } else {
                std::optional<std::string> before = file_read(path, MAP_VXL_MAX_SIZE);
                // True when the file is missing, unreadable or different in content, so
                // map_cache_note can tell a new file from the same bytes delivered again.
                bool replaced = !before || before->size() != size || std::memcmp(before->data(), out, size) != 0;
                // Frees the old copy, possibly as large as the map itself, before the write.
                before.reset();
                if (!file_write_atomic(path, out, size)) {
                    log_warn("could not write %s", path);
                } else {
                    // Records this server as a supplier; without that note map_cache_load would
                    // reject the file at the next visit.
                    map_cache_note(paths.cache.c_str(), crc, network_server, replaced);
                    map_cache_prune(paths.cache.c_str(), path);
                }
            }
        } else if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
            log_warn("map data inflates beyond %zu bytes, refused", MAP_VXL_MAX_SIZE);
        } else {
            log_warn("map data of %i bytes does not decompress, keeping the previous map",
                     static_cast<int>(network_map_received));
        }
        std::free(out);
        libdeflate_free_decompressor(decompressor);
    }
    // Reached on every path, whether the map was loaded, cached, refused or damaged.
    map_buffer_release();
    if (effects.models_changed)
        effects.models_changed();
}

// ---------------------------------------------------------------------------
// Connection
// ---------------------------------------------------------------------------

namespace {

// ENet reports a lost connection as a disconnect with data 0. A server that says
// goodbye was still acknowledging our pings (every 0.5 s) just before; one that
// went silent for this long has timed out.
constexpr enet_uint32 SILENCE_TIMEOUT_MS = 2000;

// The popup text must be chosen before the state is torn down. A time-out ignores any custom
// reason, which would belong to a deliberate disconnect.
void handle_disconnect(uint32_t code, bool timed_out) {
    const char* reason = timed_out ? "Timed out" : network_reason(code);
    if (timed_out)
        log_error("connection to the server timed out");
    else
        log_error("server disconnected! reason: %s", reason);
    network_connection_lost(reason);
}

// A connection attempt in steps, so that the frame keeps drawing: for each
// connect-data variant the connect event within 2.5 s, then a second of pumping
// in which a refusal shows as a disconnect.
struct Connecting {
    // While true, only network_connect_poll services the host, and a lost connection does not
    // trigger effects.disconnected.
    bool active = false;
    char address[256] = {};
    int port = 0;
    int variant = 0;          // index into CONNECT_VARIANTS
    bool probation = false;   // connected, within the probation second
    double started = 0;       // wall seconds at the start of the current phase
    bool refused = false;     // a variant was refused with a reason, now on the popup
};
Connecting connecting;
// Declared early because network_connect_poll pumps the probation second with the same function
// that serves normal frames.
int update_pump();
constexpr uint32_t CONNECT_VARIANTS[] = {NETWORK_PROTOCOL_3, NETWORK_PROTOCOL_4};
constexpr int CONNECT_VARIANT_COUNT = 2;

// A socket of the client's own: one peer, the game's packet limits.
ENetHost* host_create() {
    // No address means the host cannot be connected to. It has one peer, one channel and no
    // bandwidth limits.
    ENetHost* created = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!created)
        return nullptr;
    // Both ends must use the same compressor, or neither can read the other's compressed packets.
    enet_host_compress_with_range_coder(created);
    created->maximumPacketSize = NETWORK_MAX_PACKET_SIZE;
    created->maximumWaitingData = NETWORK_MAX_WAITING_DATA;
    return created;
}

// Starts the current variant; false when nothing could be started. Each attempt
// gets a fresh socket: a server repeating the disconnect of an earlier
// connection (its acknowledgement late or lost) would otherwise end the new
// handshake, which cannot tell that packet from a refusal of its own.
bool attempt_start() {
    // Creates the new host before destroying the old one, so a failure here still leaves a usable
    // `host`. On success network_server names the new target, the per-connection state is reset
    // and the 2.5 second wait begins.
    ENetHost* fresh = host_create();
    if (!fresh) {
        log_error("enet_host_create failed");
        return false;
    }
    enet_host_destroy(host);
    host = fresh;
    // The old peer was freed together with its host.
    peer = nullptr;
    ENetAddress target {};
    if (enet_address_set_host(&target, connecting.address) != 0) {
        log_error("cannot resolve %s", connecting.address);
        return false;
    }
    target.port = static_cast<enet_uint16>(connecting.port);
    char ip[32] = "?";
    enet_address_get_host_ip(&target, ip, sizeof ip);
    std::snprintf(network_server, sizeof network_server, "%s:%i", ip, connecting.port);
    // The variant travels as ENet's connect data, which the server can use to accept or refuse the
    // protocol.
    peer = enet_host_connect(host, &target, 1, CONNECT_VARIANTS[connecting.variant]);
    network_connection_reset();
    connecting.probation = false;
    connecting.started = wall_seconds();
    return peer != nullptr;
}

// The current variant failed: the next one, or the end of the attempt.
int attempt_next() {
    while (++connecting.variant < CONNECT_VARIANT_COUNT)
        if (attempt_start())
            return NETWORK_CONNECT_PENDING;
    connecting.active = false;
    network_connected = 0;
    return NETWORK_CONNECT_FAILED;
}

} // namespace

void network_set_receiver(const NetworkReceiver& r) { receiver = r; }

// Runs for each variant tried, not once per attempt, so receiver.connected must tolerate repeated
// calls.
void network_connection_reset() {
    network_logged_in = 0;
    network_stats_reset();
    network_custom_reason[0] = '\0';
    network_updates_reset();
    if (receiver.connected)
        receiver.connected();
}

void network_set_effects(const NetworkEffects& e) { effects = e; }

const NetworkEffects& network_effects() { return effects; }

// Uses the window's time when there is a window, otherwise the seconds since the first call, which
// itself returns about 0.
float network_clock() {
    if (window)
        return window_time();
    using namespace std::chrono;
    static const steady_clock::time_point start = steady_clock::now();
    return duration<float>(steady_clock::now() - start).count();
}

void network_set_sink(NetworkSink s) { sink = s; }

// On failure `host` stays null; connect_begin then refuses every connection and the frame pump
// skips ENet.
int network_init() {
    if (enet_initialize() != 0) {
        log_error("enet_initialize failed, playing offline");
        return 0;
    }
    host = host_create();
    if (!host) {
        log_error("enet_host_create failed, playing offline");
        return 0;
    }
    return 1;
}

// Finds the scheme anywhere in the text and returns 0, with the outputs untouched, when it is
// absent. With a dot in the rest, the part up to the colon is copied as it is; without one it is
// read as a decimal number.
int network_identifier_split(const char* text, char* host_out, size_t host_size, int* port_out) {
    const char* start = std::strstr(text, "kub://");
    if (!start)
        return 0;
    // 6 is the length of the scheme text.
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
    // The lowest byte comes first: 67305985 is 0x04030201 and gives the parts 1, 2, 3 and 4.
    std::snprintf(host_out, host_size, "%u.%u.%u.%u", v & 255, (v >> 8) & 255, (v >> 16) & 255, v >> 24);
    return 1;
}

namespace {

// Starts connecting with the first variant; false when nothing could be started.
bool connect_begin(const char* address, int port) {
    log_info("Connecting to %s at port %i", address, port);
    // Cancelling also clears network_connected, so an attempt in its probation second does not go
    // through the blocking wait of network_disconnect as well.
    if (connecting.active)
        network_connect_cancel();
    if (network_connected)
        network_disconnect();
    if (!host)
        return false;
    // Starts again at variant 0 and forgets an earlier refusal.
    connecting = Connecting {};
    connecting.active = true;
    std::snprintf(connecting.address, sizeof connecting.address, "%s", address);
    connecting.port = port;
    if (attempt_start())
        return true;
    connecting.active = false;
    network_connected = 0;
    return false;
}

} // namespace

int network_connect_string(const char* text) {
    char address[256];
    int port;
    if (!network_identifier_split(text, address, sizeof address, &port))
        return 0;
    return network_connect(address, port);
}

// The blocking form: it polls about every millisecond until the attempt is decided. Two variants
// without any answer take about 5 seconds.
int network_connect(const char* address, int port) {
    if (!connect_begin(address, port))
        return 0;
    int result;
    while ((result = network_connect_poll()) == NETWORK_CONNECT_PENDING)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return result == NETWORK_CONNECT_DONE;
}

int network_connect_begin(const char* text) {
    char address[256];
    int port;
    if (!network_identifier_split(text, address, sizeof address, &port))
        return 0;
    return connect_begin(address, port);
}

// Call repeatedly until it stops returning pending. The first phase waits for the connect event,
// the second pumps normally for a second. A failure in either moves to the next variant through
// attempt_next. With no attempt active it reports whether there is a connection.
int network_connect_poll() {
    if (!connecting.active)
        return network_connected ? NETWORK_CONNECT_DONE : NETWORK_CONNECT_FAILED;
    if (!connecting.probation) {
        // Starts as type none, so a loop that gets no event falls into the pending or time-out
        // case below.
        ENetEvent event {};
        while (enet_host_service(host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT)
                break;
            if (event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
            if (event.type == ENET_EVENT_TYPE_DISCONNECT)
                break;
        }
        if (event.type != ENET_EVENT_TYPE_CONNECT) {
            // A disconnect at this stage fails the variant at once; silence fails it only after
            // 2.5 seconds.
            if (event.type != ENET_EVENT_TYPE_DISCONNECT && wall_seconds() - connecting.started < CONNECT_WAIT_MS / 1000.0)
                return NETWORK_CONNECT_PENDING;
            // A server that already refused one variant did answer: its reason
            // says more than a later silence.
            if (!connecting.refused)
                chat_showpopup("No response", 3.0F, COLOR_RED);
            enet_peer_reset(peer);
            return attempt_next();
        }
        network_packets = 0;
        // Must be set before update_pump runs, because packets dispatched there may be answered
        // through network_send.
        network_connected = 1;
        connecting.probation = true;
        connecting.started = wall_seconds();
    }
    // 0 means a disconnect arrived. network_connection_lost has by then cleared the flags and
    // shown the reason, and `refused` keeps a later "No response" from covering it.
    if (!update_pump()) {
        connecting.refused = true;
        enet_peer_reset(peer);
        return attempt_next();
    }
    if (wall_seconds() - connecting.started < PROBATION_SECONDS)
        return NETWORK_CONNECT_PENDING;
    connecting.active = false;
    return NETWORK_CONNECT_DONE;
}

void network_connect_cancel() {
    if (!connecting.active)
        return;
    connecting.active = false;
    // The player gave up: tell the server once, without waiting for its answer.
    if (network_connected && peer) {
        // Sends one notice and resets the peer immediately, so there is no disconnect event to
        // wait for.
        enet_peer_disconnect_now(peer, 0);
        download_drop();
    } else if (peer) {
        // No connection was established, so the peer is just dropped locally.
        enet_peer_reset(peer);
    }
    network_connected = 0;
    network_logged_in = 0;
}

// Moves the history on by one place when a second has passed and opens a new entry with the
// current ping. A long stall gives a single shift, not one for each second missed.
void network_stats_tick(float now) {
    if (now - last_shift < 1.0F)
        return;
    // Copies from the end because the ranges overlap; a forward copy would spread entry 0 over the
    // whole array. The oldest entry falls out.
    std::copy_backward(network_stats.begin(), network_stats.end() - 1, network_stats.end());
    network_stats[0] = NetworkStat {0, 0, network_ping()};
    last_shift = now;
}

void network_stats_reset() {
    network_stats = {};
    last_shift = 0;
}

namespace {

// Returns 0 only when the connection ended during this call; map edits and updates are then
// skipped.
int update_pump() {
    float now = network_clock();
    network_stats_tick(now);
    if (host) {
        ENetEvent event;
        // Remembered outside the peer because ENet resets the peer when it reports a disconnect,
        // which would wipe the time.
        enet_uint32 heard = peer ? peer->lastReceiveTime : 0;
        while (enet_host_service(host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                network_stats[0].incoming += static_cast<int32_t>(event.packet->dataLength);
                // The span points into the ENet packet, destroyed just below, so a receiver must
                // copy whatever it wants to keep.
                if (receiver.dispatch)
                    receiver.dispatch(std::span<const uint8_t>(event.packet->data, event.packet->dataLength));
                network_packets++;
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                // With the last packet at 10,000 ms, a disconnect with data 0 at 12,500 ms counts
                // as a time-out, while one at 10,400 ms does not and goes through network_reason.
                bool silent = heard != 0 && ENET_TIME_DIFFERENCE(host->serviceTime, heard) >= SILENCE_TIMEOUT_MS;
                handle_disconnect(event.data, event.data == 0 && silent);
                return 0;
            }
            if (peer)
                heard = peer->lastReceiveTime;
        }
    }
    // Follows the packets, so edits that have just arrived can be applied in the same frame,
    // within the budget.
    map_edits_run(MAP_EDITS_FRAME_BUDGET);
    network_send_updates(now);
    return 1;
}

} // namespace

int network_update() {
    // A connection attempt pumps by itself: the frame's pump would take its events.
    if (connecting.active)
        return 1;
    return update_pump();
}

void network_connection_lost(const char* reason) {
    download_drop();
    network_connected = 0;
    network_logged_in = 0;
    if (peer)
        peer->data = nullptr;
    // A refusal during a connection attempt is not the end of a game: the attempt
    // goes on with the next variant and reports the cause itself.
    if (effects.disconnected && !connecting.active)
        effects.disconnected();
    chat_showpopup(reason, 10.0F, COLOR_RED);
}

// Blocks until the server confirms, giving up after 3 seconds without an event. The flags are
// cleared first, so nothing more is sent meanwhile, and packets still arriving are discarded
// unread.
void network_disconnect() {
    if (!network_connected)
        return;
    download_drop();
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
    // No confirmation came, so the peer is freed for the next connection without it.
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

// Puts the id byte before the payload and sends both as one reliable packet on channel 0, so
// packets arrive in the order sent. Without a connection the packet is silently dropped.
void network_send(uint8_t id, std::span<const uint8_t> payload) {
    if (!network_connected)
        return;
    size_t length = payload.size() + 1;
    // The id byte is counted too, and packets that go to the sink are included.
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
    // Created without source data, so the id and payload are written directly into ENet's buffer.
    ENetPacket* packet = enet_packet_create(nullptr, length, ENET_PACKET_FLAG_RELIABLE);
    if (!packet)
        log_alloc_failed();
    packet->data[0] = id;
    if (!payload.empty())
        std::memcpy(packet->data + 1, payload.data(), payload.size());
    // ENet takes ownership only when the send succeeds; after a failure the packet is still ours
    // to free.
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

// Zeroes the remembered values, so the next update sends whatever differs from zero: a held tool 2
// is announced, a held tool 0 is not.
void network_updates_reset() { last = LastSent {}; }

// Sends only what changed since the last send, and nothing for a dead player or a spectator. Keys,
// buttons and tool go out in the frame they change; position and orientation also wait for their
// intervals.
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
    // Both tests must pass: a move of 0.05 units squares to 0.0025 and is not sent. The time
    // advances only on a send, so a player who stood still for a few seconds is reported as soon
    // as the move is large enough.
    if (now - last.position_time > POSITION_INTERVAL &&
        distance_squared(p.pos, last.position) > POSITION_MIN_SQUARED) {
        PacketWriter w = packet_writer(PACKET_POSITION_DATA);
        packet_write_point(&w, p.pos);
        send(w);
        std::memcpy(last.position, p.pos, sizeof last.position);
        last.position_time = now;
    }
    if (now - last.orientation_time > ORIENTATION_INTERVAL) {
        // For unit vectors the dot product is the cosine of the turn. After a reset the remembered
        // vector is zero, which gives 0, an angle of 90 degrees, and so a send.
        float dot = p.orientation[0] * last.orientation[0] + p.orientation[1] * last.orientation[1] +
                    p.orientation[2] * last.orientation[2];
        // Rounding can push the dot product slightly above 1, where acos gives NaN; the comparison
        // would then be false, hence the clamp.
        if (std::acos(std::clamp(dot, -1.0F, 1.0F)) > ORIENTATION_MIN_ANGLE) {
            send_orientation(p.orientation);
            std::memcpy(last.orientation, p.orientation, sizeof last.orientation);
            last.orientation_time = now;
        }
    }
}

// Reports a button change without waiting for the frame's update, and records it so that the
// update does not send it again.
void network_send_fire_bits(uint8_t input) {
    if ((input & 3) != last.input) {
        send_two(PACKET_WEAPON_INPUT, gamestate.local_player_id, input & 3);
        last.input = input & 3;
    }
}

// The button state goes first, then the aim, without the interval and angle tests.
// last.orientation is left alone, so the periodic update still makes its own comparison.
void network_send_pellet() {
    const Player& p = local_player();
    network_send_fire_bits(p.input);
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
    // The local throw flies as the server's announcement of it would.
    if (receiver.dispatch)
        receiver.dispatch(std::span<const uint8_t>(w.data.data(), w.length));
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
    // Cuts long text so that, with the terminating zero, it fills at most CHAT_LINE_SIZE bytes.
    packet_write_bytes(&w, text, std::min<size_t>(std::strlen(text), CHAT_LINE_SIZE - 1));
    packet_write_u8(&w, 0);
    send(w);
}

void network_send_color(uint8_t red, uint8_t green, uint8_t blue) {
    PacketWriter w = packet_writer(PACKET_SET_COLOR);
    packet_write_u8(&w, gamestate.local_player_id);
    // The channels travel as blue, green, red, the reverse of the parameter order.
    packet_write_u8(&w, blue);
    packet_write_u8(&w, green);
    packet_write_u8(&w, red);
    send(w);
}

void network_send_existing_player(int8_t team, uint8_t weapon) {
    const Player& p = local_player();
    PacketWriter w = packet_writer(PACKET_EXISTING_PLAYER);
    packet_write_u8(&w, gamestate.local_player_id);
    // A negative team wraps to its unsigned byte: -1 is sent as 255.
    packet_write_u8(&w, static_cast<uint8_t>(team));
    packet_write_u8(&w, weapon);
    packet_write_u8(&w, 2);
    packet_write_u32(&w, 0);
    packet_write_u8(&w, p.color.blue);
    packet_write_u8(&w, p.color.green);
    packet_write_u8(&w, p.color.red);
    // The length is bounded by the array, so a name without a terminator is not read past its end;
    // the zero is then written separately.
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
