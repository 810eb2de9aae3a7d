/*
 * Runs the match on the server side: it admits connections, sends them the map, checks and applies
 * their packets, simulates the players and tells everyone the result. The host calls server_init
 * first, then server_admit for a slot id, server_receive for each packet and server_tick at a
 * fixed rate. Packets go through the INCOMING table to the on_ handlers, which change the client's
 * slot and broadcast; the tick drives downloads, respawns, reloads, physics and position updates.
 * Everything shares the variables at the top of the namespace without locks, so calls must not
 * overlap. Objectives call back through the match_ functions at the end.
 */
#include "server.h"

#include "server_match.h"
#include "server_world.h"

#include "log.h"
#include "map.h"
#include "network_codec.h"
#include "physics.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace server_internal {

ServerConfig config;
ServerTransport transport {};
ServerStats stats {};
std::string map_name;
std::array<Client, SERVER_PLAYERS_MAX> clients;
std::vector<int> free_ids; // most recently freed last
// The lowest slot not yet handed out, used only when free_ids is empty. After 0, 1 and 2 are
// admitted and 1 leaves, the next two connections get 1 and then 3.
int next_id = 0;
uint64_t ticks = 0;
double next_world_update = 0;
std::mt19937 rng;
// Set when the map changes, so that the next download builds a new snapshot. Clients in the middle
// of a download keep the snapshot they started with.
bool map_dirty = true;
std::shared_ptr<const MapSnapshot> snapshot;
std::array<GrenadeState, GRENADES_MAX> grenades {};

// Match time, not wall time: it moves only when server_tick counts a tick, so timers compared
// within one tick agree. Multiplying the count avoids the rounding drift of a running sum.
double now() { return static_cast<double>(ticks) * SERVER_TICK; }
float clock_for_physics() { return static_cast<float>(now()); }

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------

void send_raw(int id, std::span<const uint8_t> packet, bool reliable = true) {
    // Counted before the callback is looked at, so the number also grows when no transport is set.
    stats.sent++;
    if (transport.send)
        transport.send(id, packet, reliable);
}

// Only the first length bytes of the writer's buffer belong to the packet.
void send_to(int id, const PacketWriter& w) { send_raw(id, std::span<const uint8_t>(w.data.data(), w.length)); }

// Says that the client has the map, not that it has joined or picked a team.
bool in_game(const Client& c) { return c.used && c.stage == STAGE_READY; }

// To every client that has the map; `kept` packets are also queued for the ones
// still downloading it.
void broadcast(const PacketWriter& w, bool kept, int except) {
    std::span<const uint8_t> bytes(w.data.data(), w.length);
    for (int id = 0; id < SERVER_PLAYERS_MAX; id++) {
        Client& c = clients[id];
        if (!c.used || id == except)
            continue;
        // A client still downloading cannot apply match packets yet. The kept ones are copied,
        // since the writer's buffer ends with the caller, and finish_map replays them in order.
        // Packets that are not kept are simply missed by that client.
        if (c.stage == STAGE_READY) {
            send_raw(id, bytes);
        } else if (kept) {
            c.kept.emplace_back(bytes.begin(), bytes.end());
            c.kept_bytes += bytes.size();
        }
    }
}

// A negative `to` means everyone with the map; otherwise the text goes to one client, and is
// dropped if that client does not have the map yet. Text is cut to 255 bytes and the terminator is
// written separately.
void send_chat(int to, uint8_t sender, uint8_t type, const char* text) {
    PacketWriter w = packet_writer(PACKET_CHAT_MESSAGE);
    packet_write_u8(&w, sender);
    packet_write_u8(&w, type);
    packet_write_bytes(&w, text, std::min<size_t>(std::strlen(text), 255));
    packet_write_u8(&w, 0);
    if (to < 0)
        broadcast(w, false);
    else if (in_game(clients[to]))
        send_to(to, w);
}

void notice(int to, const char* text) { send_chat(to, SERVER_CHAT_ID, 2, text); }
void announce(const char* text) { send_chat(-1, SERVER_CHAT_ID, 1, text); }

// Empties the slot before it returns, so a caller must not go on using its Client as the same
// player. The reason text is sent only to clients that announced the extension for it, and before
// the disconnect.
void kick(int id, const char* reason, uint32_t code) {
    Client& c = clients[id];
    if (!c.used)
        return;
    log_info("kicking %i (%s): %s", id, c.name, reason);
    stats.kicked++;
    if (reason[0] && c.kick_reason_ext) {
        // Cuts the reason to 90 characters plus the terminator.
        char text[91];
        std::snprintf(text, sizeof text, "%s", reason);
        PacketWriter w = packet_writer(PACKET_CHAT_MESSAGE);
        packet_write_u8(&w, REASON_CHAT_ID);
        packet_write_u8(&w, 2);
        packet_write_bytes(&w, text, std::strlen(text));
        packet_write_u8(&w, 0);
        send_to(id, w);
    }
    if (transport.disconnect)
        transport.disconnect(id, code);
    // If the disconnect callback has already led to server_leave, the slot is unused by now and
    // this call does nothing.
    server_leave(id);
}

// ---------------------------------------------------------------------------
// Players: positions, spawns, deaths
// ---------------------------------------------------------------------------

void wire_pos(const Client& c, float out[3]) {
    // The body has its height in the middle, growing upwards; the wire has it last, growing
    // downwards from 63. Body (10, 40, 20) becomes wire (10, 20, 23).
    out[0] = c.body.pos[0];
    out[1] = c.body.pos[2];
    out[2] = 63.0F - c.body.pos[1];
}

// The inverse of wire_pos: wire (10, 20, 23) becomes body (10, 40, 20). The eye is moved along, so
// that it does not stay behind at the old place.
void set_wire_pos(Client& c, const float p[3]) {
    c.body.pos[0] = p[0];
    c.body.pos[1] = 63.0F - p[2];
    c.body.pos[2] = p[1];
    std::copy(c.body.pos, c.body.pos + 3, c.body.physics_eye);
}

// The same axis swap as wire_pos, but a direction has no origin, so the height is only negated.
void wire_orientation(const Client& c, float out[3]) {
    out[0] = c.body.orientation[0];
    out[1] = c.body.orientation[2];
    out[2] = -c.body.orientation[1];
}

// Compares each axis by itself, so this is a cube and not a sphere. The bounds are strict, and a
// NaN on any axis gives false.
bool within(const float a[3], const float b[3], float n) {
    return std::fabs(a[0] - b[0]) < n && std::fabs(a[1] - b[1]) < n && std::fabs(a[2] - b[2]) < n;
}

bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

void fill_ammo(Client& c) {
    c.ammo = rules_weapon(c.weapon).magazine;
    c.reserve = rules_weapon(c.weapon).reserve;
    // magazine_top limits the count a client may claim when it reloads. Clearing firing means that
    // a trigger held until now counts again only after a new weapon input.
    c.magazine_top = c.ammo;
    c.reloading = false;
    c.firing = false;
}

// A spectator is written with weapon 0 and position 0, 0, 0, because its stored body position has
// no meaning. Team -1 goes out as the byte 255.
void write_create_player(PacketWriter* w, int id) {
    const Client& c = clients[id];
    float p[3] = {0, 0, 0};
    if (c.team >= 0)
        wire_pos(c, p);
    packet_write_u8(w, static_cast<uint8_t>(id));
    packet_write_u8(w, static_cast<uint8_t>(c.team >= 0 ? c.weapon : 0));
    packet_write_u8(w, static_cast<uint8_t>(c.team));
    for (float v : p)
        packet_write_f32(w, v);
    packet_write_bytes(w, c.name, std::strlen(c.name) + 1);
}

// Also used for spectators, who stay not alive but are still announced. The packet is kept, so
// clients that are downloading learn of the player too.
void spawn(int id) {
    Client& c = clients[id];
    // A negative time means that no respawn is pending; server_tick would otherwise spawn the
    // player again.
    c.respawn_at = -1;
    c.hp = 100;
    c.grenades = 3;
    c.blocks = BLOCKS_MAX;
    c.tool = TOOL_GUN;
    c.input = 0;
    c.line_armed = false;
    fill_ammo(c);
    // Resets the body first; the connection flag, the facing and the position are filled in
    // afterwards and would be lost the other way round.
    player_reset(&c.body);
    c.body.connected = 1;
    c.body.orientation[0] = c.team == 0 ? 1.0F : -1.0F;
    c.body.orientation[1] = c.body.orientation[2] = 0;
    if (c.team >= 0) {
        float p[3];
        world_spawn_point(c.team, p);
        set_wire_pos(c, p);
        c.alive = true;
        c.body.alive = 1;
    } else {
        c.alive = false;
    }
    c.fall_speed = 0;
    PacketWriter w = packet_writer(PACKET_CREATE_PLAYER);
    write_create_player(&w, id);
    broadcast(w, true);
}

float respawn_delay() {
    float r = config.respawn_time;
    if (r <= 0)
        return 0;
    // With waves, everyone waits for the next multiple of the respawn time. With 8 seconds and a
    // clock of 19, fmod gives 3 and the delay is 5, so the wave comes at 24. Exactly on a multiple
    // the wait is the full 8.
    if (config.respawn_waves)
        return r - static_cast<float>(std::fmod(now(), static_cast<double>(r)));
    return r;
}

// Does nothing for a player already dead, so two causes in one tick make one death and one kill.
// Suicides and killers whose slot is empty score nothing.
void kill(int victim, int killer, int type) {
    Client& v = clients[victim];
    if (!v.alive)
        return;
    v.alive = false;
    v.body.alive = 0;
    v.hp = 0;
    v.body.keys = 0;
    v.input = 0;
    world_player_gone(victim);
    fill_ammo(v);
    if (killer != victim && killer >= 0 && clients[killer].used)
        clients[killer].kills++;
    float delay = respawn_delay();
    v.respawn_at = now() + delay;
    // Remembers the team for the respawn. on_change_team may replace it while the player waits,
    // and server_tick applies it.
    v.respawn_team = v.team;
    v.respawn_weapon = v.weapon;
    PacketWriter w = packet_writer(PACKET_KILL_ACTION);
    packet_write_u8(&w, static_cast<uint8_t>(victim));
    packet_write_u8(&w, static_cast<uint8_t>(killer));
    packet_write_u8(&w, static_cast<uint8_t>(type));
    // Sent as whole seconds, one more than the truncated delay, and capped to fit a byte: 5.2
    // becomes 6 and 300 becomes 255.
    packet_write_u8(&w, static_cast<uint8_t>(std::min(255, static_cast<int>(delay) + 1)));
    broadcast(w, true);
}

// Only the victim is told its health; other players receive nothing until a kill.
void set_hp(int victim, int kind, const float source[3]) {
    PacketWriter w = packet_writer(PACKET_SET_HP);
    packet_write_u8(&w, static_cast<uint8_t>(clients[victim].hp));
    packet_write_u8(&w, static_cast<uint8_t>(kind));
    for (int i = 0; i < 3; i++)
        packet_write_f32(&w, source[i]);
    send_to(victim, w);
}

// Takes `damage` from the victim: a kill of `type` at 0, else PacketSetHP.
void hurt(int victim, int attacker, float damage, int kill_type, int kind, const float source[3]) {
    Client& v = clients[victim];
    if (!v.alive)
        return;
    float left = static_cast<float>(v.hp) - damage;
    // The subtraction is done in floats and then clamped, so damage above the remaining health
    // ends at 0, and negative damage cannot lift health above 100.
    v.hp = world_clamp_int(left, 0, 100);
    if (v.hp <= 0)
        kill(victim, attacker, kill_type);
    else
        set_hp(victim, kind, source);
}

// ---------------------------------------------------------------------------
// Map download
// ---------------------------------------------------------------------------

std::shared_ptr<const MapSnapshot> current_snapshot() {
    // Clients that join while the map is unchanged share one compressed copy.
    if (snapshot && !map_dirty)
        return snapshot;
    std::vector<uint8_t> vxl;
    vxl_write(&map, &vxl);
    auto s = std::make_shared<MapSnapshot>();
    // The checksum covers the plain VXL bytes, not the compressed stream.
    s->crc = libdeflate_crc32(0, vxl.data(), vxl.size());
    libdeflate_compressor* c = libdeflate_alloc_compressor(ZLIB_LEVEL);
    if (!c) {
        // map_dirty stays set on this path, so the next request tries to build the snapshot again.
        log_error("could not allocate a compressor");
        return snapshot;
    }
    // First sized for the worst case the compressor can produce, then shrunk to the bytes it
    // really wrote.
    s->zlib.resize(libdeflate_zlib_compress_bound(c, vxl.size()));
    s->zlib.resize(libdeflate_zlib_compress(c, vxl.data(), vxl.size(), s->zlib.data(), s->zlib.size()));
    libdeflate_free_compressor(c);
    snapshot = s;
    map_dirty = false;
    return snapshot;
}

void send_handshake(int id) {
    PacketWriter w = packet_writer(PACKET_HANDSHAKE_REQUEST);
    packet_write_u32(&w, HANDSHAKE_VALUE);
    send_to(id, w);
    clients[id].handshake_sent = true;
}

// Each colour goes out with its third component first. The receiver gets its own id in the first
// byte.
void write_state_data(PacketWriter* w, int id) {
    packet_write_u8(w, static_cast<uint8_t>(id));
    packet_write_u8(w, config.fog[2]);
    packet_write_u8(w, config.fog[1]);
    packet_write_u8(w, config.fog[0]);
    for (const auto& color : config.team_colors) {
        packet_write_u8(w, color[2]);
        packet_write_u8(w, color[1]);
        packet_write_u8(w, color[0]);
    }
    for (const std::string& name : config.team_names) {
        // The field is always 10 bytes on the wire, padded with zeros; copying at most 9 leaves
        // room for a terminator.
        char field[10] = {};
        std::memcpy(field, name.data(), std::min<size_t>(name.size(), 9));
        packet_write_bytes(w, field, sizeof field);
    }
    packet_write_u8(w, static_cast<uint8_t>(config.mode));
    world_write_mode_state(w);
}

void write_existing_player(PacketWriter* w, int id) {
    const Client& c = clients[id];
    packet_write_u8(w, static_cast<uint8_t>(id));
    packet_write_u8(w, static_cast<uint8_t>(c.team));
    packet_write_u8(w, static_cast<uint8_t>(c.weapon));
    // A dead player is listed with tool 0 instead of the tool last held.
    packet_write_u8(w, static_cast<uint8_t>(c.alive ? c.tool : 0));
    packet_write_u32(w, c.kills);
    packet_write_u8(w, c.color[2]);
    packet_write_u8(w, c.color[1]);
    packet_write_u8(w, c.color[0]);
    packet_write_bytes(w, c.name, std::strlen(c.name) + 1);
}

// The order matters: first the players who were there when the download began, then the state,
// then the packets queued since, and only then STAGE_READY. The queued packets refer to players
// and state the client must already know.
void finish_map(int id) {
    Client& c = clients[id];
    c.snapshot.reset();
    for (int other = 0; other < SERVER_PLAYERS_MAX; other++) {
        const Client& o = clients[other];
        // Names only players who had joined at the start and still hold the same slot. If player 4
        // left and someone else took slot 4, the generation differs, and the queued packets
        // introduce the newcomer instead.
        if (other == id || !(c.named_at_connect >> other & 1) || !o.used || !o.joined ||
            o.generation != c.generation_at_connect[other])
            continue;
        PacketWriter w = packet_writer(PACKET_EXISTING_PLAYER);
        write_existing_player(&w, other);
        send_to(id, w);
    }
    PacketWriter state = packet_writer(PACKET_STATE_DATA);
    write_state_data(&state, id);
    send_to(id, state);
    for (const auto& packet : c.kept)
        send_raw(id, packet);
    // clear alone would keep the vector's storage for the rest of the connection.
    c.kept.clear();
    c.kept.shrink_to_fit();
    c.kept_bytes = 0;
    c.stage = STAGE_READY;
    c.welcome_next = now();
    log_info("player %i has the map", id);
}

// Sends a limited number of chunks per tick and skips the tick when the transport reports a
// backlog. map_offset carries the progress from one call to the next.
void send_map_batch(int id) {
    Client& c = clients[id];
    if (transport.busy && transport.busy(id))
        return;
    const std::vector<uint8_t>& data = c.snapshot->zlib;
    std::vector<uint8_t> packet;
    for (int i = 0; i < SERVER_CHUNK_BATCH && c.map_offset < data.size(); i++) {
        size_t n = std::min(SERVER_CHUNK_SIZE, data.size() - c.map_offset);
        // Cuts the reused buffer back to the one id byte before the next piece is appended.
        packet.assign(1, PACKET_MAP_CHUNK);
        packet.insert(packet.end(), data.begin() + static_cast<std::ptrdiff_t>(c.map_offset),
                      data.begin() + static_cast<std::ptrdiff_t>(c.map_offset + n));
        send_raw(id, packet);
        c.map_offset += n;
    }
    // The handshake follows the first batch and is sent once, however many batches the map takes.
    if (!c.handshake_sent)
        send_handshake(id);
    if (c.map_offset >= data.size())
        finish_map(id);
}

// Fixes the snapshot and notes who is present in the same call, so the download and the list of
// players describe the same moment. finish_map relies on both.
void start_map(int id) {
    Client& c = clients[id];
    c.snapshot = current_snapshot();
    c.map_offset = 0;
    c.named_at_connect = 0;
    for (int other = 0; other < SERVER_PLAYERS_MAX; other++) {
        // One bit per slot; the shifted value is an unsigned int, so the slot count must not
        // exceed its 32 bits.
        if (clients[other].used && clients[other].joined)
            c.named_at_connect |= 1U << other;
        c.generation_at_connect[other] = clients[other].generation;
    }
    uint32_t size = static_cast<uint32_t>(c.snapshot->zlib.size());
    PacketWriter w = packet_writer(PACKET_MAP_START);
    packet_write_u32(&w, size);
    // Protocol 4 clients get the checksum and map name, then wait in STAGE_CACHED_WAIT until
    // on_map_cached hears whether they have the map. Others go straight to the chunks on the next
    // tick.
    if (c.protocol == NETWORK_PROTOCOL_4) {
        // Most significant byte first, so that the client's two cache names agree.
        uint32_t crc = c.snapshot->crc;
        // A checksum of 0x11223344 goes out as 11, 22, 33, 44.
        for (int shift = 24; shift >= 0; shift -= 8)
            packet_write_u8(&w, static_cast<uint8_t>(crc >> shift));
        packet_write_bytes(&w, map_name.c_str(), std::min<size_t>(map_name.size(), 64) );
        packet_write_u8(&w, 0);
        c.stage = STAGE_CACHED_WAIT;
    } else {
        c.stage = STAGE_MAP;
    }
    send_to(id, w);
}

// ---------------------------------------------------------------------------
// Joining, teams and weapons
// ---------------------------------------------------------------------------

int team_count(int team, int except) {
    int n = 0;
    // The excepted id is the player asking for a team, so that a switch does not count it on the
    // side it leaves.
    for (int id = 0; id < SERVER_PLAYERS_MAX; id++)
        if (id != except && clients[id].used && clients[id].joined && clients[id].team == team)
            n++;
    return n;
}

// The team a player asking for `team` is put in, with a notice when redirected.
int balanced_team(int id, int team) {
    // Spectators and a balance of 0 or less pass through unchanged. The check also keeps 1 - team
    // valid below, which works only for teams 0 and 1.
    if (team < 0 || config.balance <= 0)
        return team;
    int other = 1 - team;
    // Redirects when the wanted team, with the asker added, would lead by more than the balance.
    // With balance 1 and 4 wanted against 3 other, 3 < 4 + 1 - 1 holds and the player is moved; at
    // 4 against 4 it stays.
    if (team_count(other, id) < team_count(team, id) + 1 - config.balance) {
        char text[96];
        std::snprintf(text, sizeof text, "Team %s is full, you were moved to %s",
                      config.team_names[team].c_str(), config.team_names[other].c_str());
        notice(id, text);
        return other;
    }
    return team;
}

// Length with control characters counted in their escaped form ("\xNN").
size_t escaped_length(const char* s) {
    size_t n = 0;
    for (; *s; s++)
        n += static_cast<unsigned char>(*s) < 0x20 || *s == 0x7F ? 4 : 1;
    return n;
}

// Ignores case. The loop stops at the end of the shorter name, so the last comparison is true only
// when both end together; "Bob" and "Bobby" differ.
bool same_name(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

bool name_taken(int id, const char* name) {
    for (int other = 0; other < SERVER_PLAYERS_MAX; other++)
        if (other != id && clients[other].used && clients[other].joined && same_name(clients[other].name, name))
            return true;
    return false;
}

void set_name(Client& c, const std::string& name) {
    // Leaves one byte for the terminator and cuts whatever does not fit.
    size_t n = std::min(name.size(), sizeof c.name - 1);
    std::memcpy(c.name, name.data(), n);
    c.name[n] = 0;
}

// Cleans and makes unique; false when the name is too long.
bool take_name(int id, const char* wanted) {
    std::string clean;
    // Drops the four listed characters and stops at 64 kept ones, which bounds the work for a long
    // packet.
    for (const char* s = wanted; *s && clean.size() < 64; s++)
        if (*s != '%' && *s != '#' && *s != '\r' && *s != '\n')
            clean += *s;
    if (escaped_length(clean.c_str()) > PLAYER_NAME_MAX)
        return false;
    if (clean.empty())
        clean = "Player";
    Client& c = clients[id];
    set_name(c, clean);
    // The number replaces the name's last characters where it would not fit.
    for (int i = 1; name_taken(id, c.name); i++) {
        std::string number = std::to_string(i), base = clean;
        // A second "Player" becomes "Player1", the next "Player2". For a name at the limit,
        // characters are taken off the end until the number fits.
        while (!base.empty() && escaped_length((base + number).c_str()) > PLAYER_NAME_MAX)
            base.pop_back();
        set_name(c, base + number);
    }
    return true;
}

void on_existing_player(int id, PacketReader* r) {
    // Handles the first join and a spectator choosing a side. Someone already on team 0 or 1 is
    // ignored here and has to use the change team packet.
    Client& c = clients[id];
    if (c.team == 0 || c.team == 1)
        return;
    // The id in the packet is skipped; the handler acts on the id of the connection.
    packet_read_u8(r);
    int team = packet_read_s8(r);
    int weapon = packet_read_u8(r);
    packet_read_u8(r);
    packet_read_u32(r);
    uint8_t rgb[3];
    packet_read_color(r, rgb);
    // The whole name: the rules judge its length after cleaning.
    std::vector<char> name(packet_remaining(r) + 1);
    packet_read_string(r, name.data(), name.size());
    if (team < -1 || team > 1 || weapon > 2) {
        log_warn("player %i joins with team %i, weapon %i: ignored", id, team, weapon);
        stats.dropped++;
        return;
    }
    bool rejoin = c.joined;
    if (!c.joined) {
        if (!take_name(id, name.data())) {
            // The kick has emptied the slot, so returning at once keeps the code below from
            // marking it as joined.
            kick(id, "");
            return;
        }
        c.joined = true;
    }
    // A spectator staying one changes nothing (and creates nobody again).
    if (rejoin && team == c.team)
        return;
    c.team = balanced_team(id, team);
    c.weapon = weapon;
    // A player who died and went spectator waits out the respawn delay it had.
    if (rejoin && c.respawn_at > now()) {
        c.respawn_team = c.team;
        c.respawn_weapon = c.weapon;
        log_info("player %i \"%s\" rejoins team %i, respawning later", id, c.name, c.team);
        return;
    }
    // The newcomer has been told that these players exist but not that they are dead. A kill with
    // the victim as its own killer, sent to the newcomer alone, sets that right.
    for (int other = 0; other < SERVER_PLAYERS_MAX; other++) {
        const Client& o = clients[other];
        if (other == id || !o.used || !o.joined || o.team < 0 || o.alive)
            continue;
        PacketWriter w = packet_writer(PACKET_KILL_ACTION);
        packet_write_u8(&w, static_cast<uint8_t>(other));
        packet_write_u8(&w, static_cast<uint8_t>(other));
        packet_write_u8(&w, 4);
        packet_write_u8(&w, 0);
        send_to(id, w);
    }
    log_info("player %i \"%s\" joins team %i with weapon %i", id, c.name, c.team, c.weapon);
    spawn(id);
    if (!c.version_known)
        send_handshake(id);
}

void on_change_team(int id, PacketReader* r) {
    Client& c = clients[id];
    packet_read_u8(r);
    int team = packet_read_s8(r);
    if (team < -1 || team > 1) {
        stats.dropped++;
        return;
    }
    if (team == c.team)
        return;
    // Balancing may send the player back to the team it is on, so the comparison is made a second
    // time.
    team = balanced_team(id, team);
    if (team == c.team)
        return;
    world_player_gone(id);
    bool was_spectator = c.team < 0;
    int old_team = c.team;
    c.team = team;
    if (was_spectator) {
        // A spectator has no body to kill, so it only gets a timer, and server_tick spawns it. A
        // player already dead keeps the respawn it was waiting for.
        c.respawn_at = now() + respawn_delay();
    } else if (c.alive) {
        // The old team is put back while kill runs, so code that asks for the player's team during
        // the death still gets the side it died on. kill also copies that team into respawn_team,
        // which is why the new one is stored there afterwards.
        c.team = old_team;
        kill(id, id, 5);
        c.team = team;
    }
    c.respawn_team = team;
}

void on_change_weapon(int id, PacketReader* r) {
    Client& c = clients[id];
    packet_read_u8(r);
    int weapon = packet_read_u8(r);
    if (weapon > 2) {
        stats.dropped++;
        return;
    }
    if (weapon == c.weapon)
        return;
    // Set before the kill below, so that the refill there and the respawn use the new weapon.
    c.weapon = weapon;
    fill_ammo(c);
    PacketWriter w = packet_writer(PACKET_CHANGE_WEAPON);
    packet_write_u8(&w, static_cast<uint8_t>(id));
    packet_write_u8(&w, static_cast<uint8_t>(weapon));
    broadcast(w, true);
    if (c.alive)
        kill(id, id, 6);
}

// ---------------------------------------------------------------------------
// Movement and inputs
// ---------------------------------------------------------------------------

void on_position(int id, PacketReader* r) {
    Client& c = clients[id];
    float p[3];
    packet_read_raw3(r, p);
    // Checked even for dead players, because it comes before the alive test. A NaN taken over
    // would spread through the physics.
    if (!finite3(p)) {
        kick(id, "Invalid position");
        return;
    }
    if (!c.alive)
        return;
    double t = now();
    double since = t - c.last_position;
    // Also updated when the packet is then refused, so a client that keeps sending too fast keeps
    // being refused.
    c.last_position = t;
    float server[3];
    wire_pos(c, server);
    bool refused = since < POSITION_MIN_PERIOD ||
                   (config.position_tolerance > 0 && !within(p, server, config.position_tolerance));
    // Answers with the server's own position, which puts the client back. A tolerance of 0 or less
    // turns the distance test off, but the minimum period still applies.
    if (refused) {
        PacketWriter w = packet_writer(PACKET_POSITION_DATA);
        for (float v : server)
            packet_write_f32(&w, v);
        send_to(id, w);
        return;
    }
    // An accepted position replaces the simulated one, and the physics goes on from there.
    set_wire_pos(c, p);
    world_position_checks(id);
}

void on_orientation(int id, PacketReader* r) {
    Client& c = clients[id];
    float o[3];
    packet_read_direction(r, o);
    // Scaled to length 1 before it is stored. A vector near zero has no direction and would divide
    // by almost nothing, so the last good orientation stays.
    float length = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    if (!std::isfinite(length) || length < 1e-6F)
        return;
    for (int i = 0; i < 3; i++)
        c.body.orientation[i] = o[i] / length;
}

void on_input(int id, PacketReader* r) {
    Client& c = clients[id];
    packet_read_u8(r);
    uint8_t keys = packet_read_u8(r);
    // Positive when moving down. A jump counts only while standing or barely falling; a player who
    // is rising, or falling at JUMP_GROUND_SPEED or more, loses the jump bit.
    float fall = -c.body.velocity[1];
    if ((keys & PLAYER_KEY_JUMP) && !(fall >= 0 && fall < JUMP_GROUND_SPEED))
        keys &= ~PLAYER_KEY_JUMP;
    bool crouch = keys & PLAYER_KEY_CROUCH;
    bool was_crouching = c.body.keys & PLAYER_KEY_CROUCH;
    c.body.keys = keys & ~PLAYER_KEY_CROUCH;
    if (crouch && !was_crouching) {
        // On the ground, the body and the eye drop together by 0.9 at the moment of crouching; in
        // the air the position stays.
        if (!c.body.airborne) {
            c.body.pos[1] -= 0.9F;
            c.body.physics_eye[1] -= 0.9F;
        }
        c.body.keys |= PLAYER_KEY_CROUCH;
    } else if (!crouch && was_crouching) {
        // The bit is set again before the call, so that player_uncrouch starts from a crouched
        // body.
        c.body.keys |= PLAYER_KEY_CROUCH;
        player_uncrouch(&c.body);
    } else if (crouch) {
        c.body.keys |= PLAYER_KEY_CROUCH;
    }
    if (keys & PLAYER_KEY_JUMP)
        c.body.jump = 1;
    PacketWriter w = packet_writer(PACKET_INPUT_DATA);
    packet_write_u8(&w, static_cast<uint8_t>(id));
    // Sends the keys after the jump check, so other clients do not show a jump the server refused.
    packet_write_u8(&w, keys);
    broadcast(w, false, id);
}

// The gun fires nothing while it reloads, whatever the trigger does.
int rounds_fired(const Client& c) {
    if (!c.firing || c.reloading)
        return 0;
    // Rounding up counts the first round as soon as the trigger is held: with a delay of 0.5 and
    // 1.2 seconds held, 2.4 becomes 3 rounds.
    return static_cast<int>(std::ceil((now() - c.fire_start) / counted_delay(c.weapon)));
}

// Takes the rounds of the held trigger from the magazine and counts on from now,
// against the magazine as it is now.
void settle_rounds(Client& c) {
    if (!c.firing)
        return;
    // Must come before fire_start is moved, since rounds_fired measures from it.
    c.ammo = std::max(0, c.ammo - rounds_fired(c));
    c.fire_start = now();
    c.fire_magazine = c.ammo;
}

void stop_firing(Client& c) {
    // Settled while firing is still true; afterwards rounds_fired would return 0 and the shots
    // would cost nothing.
    settle_rounds(c);
    c.firing = false;
}

// The trigger is held with the gun and the rounds fired stay within the magazine.
bool trigger_held(const Client& c) {
    // The round count is worked out from time, so ROUNDS_SLACK lets it run a little past the
    // magazine before the trigger stops counting as held.
    return c.firing && c.tool == TOOL_GUN && rounds_fired(c) <= c.fire_magazine + ROUNDS_SLACK;
}

void on_weapon_input(int id, PacketReader* r) {
    Client& c = clients[id];
    packet_read_u8(r);
    uint8_t input = packet_read_u8(r) & 3;
    bool primary = input & PLAYER_INPUT_PRIMARY;
    bool secondary = input & PLAYER_INPUT_SECONDARY;
    if (c.tool == TOOL_GUN) {
        // Only a new press starts the count; a repeated packet with the trigger still held leaves
        // fire_start alone.
        if (primary && !c.firing) {
            c.firing = true;
            c.fire_start = now();
            c.fire_magazine = c.ammo;
            // Firing with shells loaded stops the shotgun's reload.
            if (c.weapon == 2 && c.reloading && c.ammo > 0)
                c.reloading = false;
        } else if (!primary) {
            stop_firing(c);
        }
    }
    // Notes where the player stood when the secondary button went down with the block tool. It
    // compares against the previous input, so c.input may be updated only after this.
    if (c.tool == TOOL_BLOCK && secondary && !(c.input & PLAYER_INPUT_SECONDARY)) {
        c.line_armed = true;
        wire_pos(c, c.line_origin);
    }
    c.input = input;
    c.body.input = input;
    PacketWriter w = packet_writer(PACKET_WEAPON_INPUT);
    packet_write_u8(&w, static_cast<uint8_t>(id));
    packet_write_u8(&w, input);
    broadcast(w, false, id);
}

void on_set_tool(int id, PacketReader* r) {
    Client& c = clients[id];
    packet_read_u8(r);
    int tool = packet_read_u8(r);
    if (tool > 3) {
        stats.dropped++;
        return;
    }
    // Settles the fired rounds while the gun is still the tool; a later release would not be
    // counted, as on_weapon_input ignores the trigger for other tools.
    if (c.tool == TOOL_GUN && tool != TOOL_GUN)
        stop_firing(c);
    c.tool = tool;
    c.body.held_tool = static_cast<uint8_t>(tool);
    PacketWriter w = packet_writer(PACKET_SET_TOOL);
    packet_write_u8(&w, static_cast<uint8_t>(id));
    packet_write_u8(&w, static_cast<uint8_t>(tool));
    broadcast(w, true, id);
}

void on_set_color(int id, PacketReader* r) {
    Client& c = clients[id];
    packet_read_u8(r);
    uint8_t rgb[3];
    packet_read_color(r, rgb);
    std::copy(rgb, rgb + 3, c.color);
    PacketWriter w = packet_writer(PACKET_SET_COLOR);
    packet_write_u8(&w, static_cast<uint8_t>(id));
    // Written back in reverse component order, the same as in the other packets with a colour.
    packet_write_u8(&w, rgb[2]);
    packet_write_u8(&w, rgb[1]);
    packet_write_u8(&w, rgb[0]);
    broadcast(w, true, id);
}

void send_reload_counts(int id) {
    const Client& c = clients[id];
    PacketWriter w = packet_writer(PACKET_WEAPON_RELOAD);
    packet_write_u8(&w, static_cast<uint8_t>(id));
    packet_write_u8(&w, static_cast<uint8_t>(c.ammo));
    packet_write_u8(&w, static_cast<uint8_t>(c.reserve));
    send_to(id, w);
}

void on_weapon_reload(int id, PacketReader* r) {
    Client& c = clients[id];
    const WeaponRules& weapon = rules_weapon(c.weapon);
    packet_read_u8(r);
    int claimed = packet_read_u8(r);
    // The shotgun does not start one while firing with shells left.
    bool firing_shells = c.weapon == 2 && c.firing && c.ammo - rounds_fired(c) > 0;
    if (!c.reloading && !firing_shells) {
        // A trigger held through the reload stays held; its count starts again
        // after the reload.
        settle_rounds(c);
        // That count is only an estimate from the time the trigger was held (the
        // client fires on its frames); the client's own count is the true one for
        // a client that keeps the rules, and never more than the magazine had.
        if (claimed <= c.magazine_top)
            c.ammo = claimed;
        // With a full magazine or no reserve nothing starts, but the counts are still broadcast to
        // the others below. The player itself hears its counts from reload_step.
        if (c.reserve > 0 && c.ammo < weapon.magazine) {
            c.reloading = true;
            c.reload_at = now() + (c.weapon == 2 ? SHELL_TIME : RELOAD_TIME);
        }
    }
    PacketWriter w = packet_writer(PACKET_WEAPON_RELOAD);
    packet_write_u8(&w, static_cast<uint8_t>(id));
    packet_write_u8(&w, static_cast<uint8_t>(c.ammo));
    packet_write_u8(&w, static_cast<uint8_t>(c.reserve));
    broadcast(w, false, id);
}

void reload_step(int id) {
    Client& c = clients[id];
    if (!c.reloading || now() < c.reload_at)
        return;
    const WeaponRules& weapon = rules_weapon(c.weapon);
    // The shotgun loads one shell per step and sets the next time while there is room and reserve,
    // so a shot in between can stop it with the shells loaded so far.
    if (c.weapon == 2) {
        if (c.ammo < weapon.magazine && c.reserve > 0) {
            c.ammo++;
            c.reserve--;
        }
        c.reloading = c.ammo < weapon.magazine && c.reserve > 0;
        c.reload_at = now() + SHELL_TIME;
    } else {
        // Moves what the magazine lacks, or what is left: with a magazine of 10, 4 loaded and 3 in
        // reserve, 3 move, leaving 7 and 0.
        int moved = std::min(c.reserve, weapon.magazine - c.ammo);
        c.ammo += moved;
        c.reserve -= moved;
        c.reloading = false;
    }
    // Nothing was fired while reloading: the held trigger counts on from here.
    c.magazine_top = c.ammo;
    c.fire_start = now();
    c.fire_magazine = c.ammo;
    send_reload_counts(id);
}

// ---------------------------------------------------------------------------
// Chat
// ---------------------------------------------------------------------------

void on_chat(int id, PacketReader* r) {
    Client& c = clients[id];
    if (!c.joined)
        return;
    packet_read_u8(r);
    int type = packet_read_u8(r);
    char text[CHAT_TEXT_MAX + 1];
    packet_read_string(r, text, sizeof text);
    // Keeps a message on one line wherever it is shown.
    for (char& ch : text)
        if (ch == '\r' || ch == '\n')
            ch = ' ';
    if (!text[0])
        return;
    // Answered privately before the mute and spam checks, so such a line is neither relayed nor
    // counted.
    if (text[0] == '/') {
        notice(id, "This server has no commands.");
        return;
    }
    if (c.muted)
        return;
    double t = now();
    auto& times = c.chat_times;
    // Drops the times that have left the window, so the count covers only recent lines. The line
    // that reaches CHAT_SPAM_LINES mutes the player but is itself still delivered.
    times.erase(std::remove_if(times.begin(), times.end(), [t](double at) { return t - at > CHAT_SPAM_WINDOW; }),
                times.end());
    times.push_back(t);
    if (static_cast<int>(times.size()) >= CHAT_SPAM_LINES) {
        c.muted = true;
        char line[64];
        std::snprintf(line, sizeof line, "%s was muted for spamming", c.name);
        announce(line);
    }
    PacketWriter w = packet_writer(PACKET_CHAT_MESSAGE);
    packet_write_u8(&w, static_cast<uint8_t>(id));
    // Every type but 0 is sent as 1, so a player's line cannot carry the type that notice uses.
    packet_write_u8(&w, type == 0 ? 0 : 1);
    packet_write_bytes(&w, text, std::strlen(text) + 1);
    for (int to = 0; to < SERVER_PLAYERS_MAX; to++)
        if (in_game(clients[to]) && (type == 0 || clients[to].team == c.team))
            send_to(to, w);
}

// ---------------------------------------------------------------------------
// Housekeeping packets
// ---------------------------------------------------------------------------

void on_handshake_reply(int id, PacketReader*) {
    // The handshake leads to this request, and its answer in on_version_info leads to the
    // extension list.
    PacketWriter w = packet_writer(PACKET_VERSION_REQUEST);
    send_to(id, w);
}

void on_version_info(int id, PacketReader* r) {
    Client& c = clients[id];
    int client = packet_read_u8(r);
    int major = packet_read_u8(r);
    int minor = packet_read_u8(r);
    int revision = packet_read_u8(r);
    char os[33];
    packet_read_string(r, os, sizeof os);
    // Keeps on_existing_player from starting the handshake again when the player joins.
    c.version_known = true;
    log_info("player %i runs client 0x%02X %i.%i.%i on %s", id, client, major, minor, revision, os);
    PacketWriter w = packet_writer(PACKET_EXTENSION_INFO);
    // A count of two, then two pairs of extension number and version.
    packet_write_u8(&w, 2);
    packet_write_u8(&w, 0xC1);
    packet_write_u8(&w, 1);
    packet_write_u8(&w, 0xC2);
    packet_write_u8(&w, 1);
    send_to(id, w);
}

void on_extension_info(int id, PacketReader* r) {
    int count = packet_read_u8(r);
    // Each entry takes two bytes, so a count of 3 needs at least 6 more. A short packet is dropped
    // before any entry is applied.
    if (packet_remaining(r) < static_cast<size_t>(count) * 2) {
        stats.dropped++;
        return;
    }
    for (int i = 0; i < count; i++) {
        int ext = packet_read_u8(r);
        packet_read_u8(r);
        if (ext == 0xC2)
            clients[id].kick_reason_ext = true;
    }
}

void on_map_cached(int id, PacketReader* r) {
    Client& c = clients[id];
    // Accepts one answer per download; a repeated or early one finds another stage and is ignored.
    if (c.stage != STAGE_CACHED_WAIT)
        return;
    c.stage = STAGE_MAP;
    if (packet_read_u8(r) == 1) {
        // The client has the map, so the offset jumps to the end, and the handshake goes out here
        // because no batch will send it. Any other answer leaves the offset at 0, and the chunks
        // start on the next tick.
        c.map_offset = c.snapshot->zlib.size();
        send_handshake(id);
        finish_map(id);
    }
}

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

enum Need { ANY_TIME, IN_MATCH, ALIVE_ONLY };
// What server_receive checks before it calls a handler. The lengths leave out the id byte, and a
// null handler marks an id the server does not accept.
struct Incoming {
    const char* name;
    size_t min_length, max_length; // payload
    Need need;
    void (*handle)(int id, PacketReader* r);
};

// Indexed by packet id and built at compile time; entries that are not filled in stay null.
// Handlers may rely on these limits: a position always arrives with its 12 bytes.
constexpr std::array<Incoming, 256> incoming_table() {
    std::array<Incoming, 256> t {};
    t[PACKET_POSITION_DATA] = {"PacketPositionData", 12, 12, IN_MATCH, on_position};
    t[PACKET_ORIENTATION_DATA] = {"PacketOrientationData", 12, 12, ALIVE_ONLY, on_orientation};
    t[PACKET_INPUT_DATA] = {"PacketInputData", 2, 2, ALIVE_ONLY, on_input};
    t[PACKET_WEAPON_INPUT] = {"PacketWeaponInput", 2, 2, ALIVE_ONLY, on_weapon_input};
    t[PACKET_HIT] = {"PacketHit", 2, 2, ALIVE_ONLY, on_hit};
    t[PACKET_GRENADE] = {"PacketGrenade", 29, 29, IN_MATCH, on_grenade};
    t[PACKET_SET_TOOL] = {"PacketSetTool", 2, 2, ALIVE_ONLY, on_set_tool};
    t[PACKET_SET_COLOR] = {"PacketSetColor", 4, 4, ALIVE_ONLY, on_set_color};
    t[PACKET_EXISTING_PLAYER] = {"PacketExistingPlayer", 12, TEXT_PACKET_MAX, ANY_TIME, on_existing_player};
    t[PACKET_BLOCK_ACTION] = {"PacketBlockAction", 14, 14, IN_MATCH, on_block_action};
    t[PACKET_BLOCK_LINE] = {"PacketBlockLine", 25, 25, IN_MATCH, on_block_line};
    t[PACKET_CHAT_MESSAGE] = {"PacketChatMessage", 2, TEXT_PACKET_MAX, ANY_TIME, on_chat};
    t[PACKET_WEAPON_RELOAD] = {"PacketWeaponReload", 3, 3, ALIVE_ONLY, on_weapon_reload};
    t[PACKET_CHANGE_TEAM] = {"PacketChangeTeam", 2, 2, IN_MATCH, on_change_team};
    t[PACKET_CHANGE_WEAPON] = {"PacketChangeWeapon", 2, 2, IN_MATCH, on_change_weapon};
    t[PACKET_MAP_CACHED] = {"PacketMapCached", 1, 1, ANY_TIME, on_map_cached};
    t[PACKET_HANDSHAKE_REPLY] = {"PacketHandshakeReply", 0, 64, ANY_TIME, on_handshake_reply};
    t[PACKET_VERSION_INFO] = {"PacketVersionInfo", 4, 4 + 64, ANY_TIME, on_version_info};
    t[PACKET_EXTENSION_INFO] = {"PacketExtensionInfo", 1, 1 + 2 * 255, ANY_TIME, on_extension_info};
    return t;
}
constexpr std::array<Incoming, 256> INCOMING = incoming_table();

void bad_packet(int id, const char* what, int packet_id, size_t length) {
    stats.dropped++;
    Client& c = clients[id];
    c.bad_packets++;
    // Logs the first few, then one closing line, so a broken client cannot fill the log. The
    // counters go on.
    if (c.bad_packets <= BAD_PACKETS_LOGGED)
        log_warn("player %i: %s (id %i, length %zu), dropped", id, what, packet_id, length);
    else if (c.bad_packets == BAD_PACKETS_LOGGED + 1)
        log_warn("player %i: further bad packets are counted, not logged", id);
}

// Counts the packet in the client's current second; false once it floods.
bool flood_ok(int id) {
    Client& c = clients[id];
    double t = now();
    if (t - c.flood_second >= 1.0) {
        c.flood_second = t;
        c.flood_count = 0;
    }
    // The packet is counted before the comparison: with a limit of 100, the 101st packet in the
    // same second gives false.
    return ++c.flood_count <= config.flood_limit;
}

void leave_cleanup(int id) {
    Client& c = clients[id];
    world_player_gone(id);
    // Others have not been told of a client that never joined, so there is nobody to remove for
    // them.
    if (c.joined) {
        PacketWriter w = packet_writer(PACKET_PLAYER_LEFT);
        packet_write_u8(&w, static_cast<uint8_t>(id));
        broadcast(w, true, id);
    }
    uint32_t generation = c.generation;
    c = Client {};
    // The number outlives the reset, so a download in progress can tell that the slot has changed
    // hands.
    c.generation = generation + 1;
    free_ids.push_back(id);
}

void world_update() {
    int highest = -1;
    for (int id = 0; id < SERVER_PLAYERS_MAX; id++)
        if (clients[id].used)
            highest = id;
    if (highest < 0)
        return;
    // The receiver finds a player by its place, 24 bytes per slot, so gaps are sent as zeros. With
    // slots 0 and 3 in use the packet is 1 + 4 * 24 = 97 bytes.
    std::vector<uint8_t> packet(1 + static_cast<size_t>(highest + 1) * 24, 0);
    packet[0] = PACKET_WORLD_UPDATE;
    for (int id = 0; id <= highest; id++) {
        const Client& c = clients[id];
        if (!c.used || !c.joined || c.team < 0)
            continue;
        float v[6];
        wire_pos(c, v);
        wire_orientation(c, v + 3);
        std::memcpy(packet.data() + 1 + static_cast<size_t>(id) * 24, v, sizeof v);
    }
    for (int id = 0; id < SERVER_PLAYERS_MAX; id++)
        if (in_game(clients[id]))
            send_raw(id, packet, false);
}

void physics_step(int id) {
    Client& c = clients[id];
    if (!c.joined || c.team < 0)
        return;
    bool was_airborne = c.body.airborne;
    // Taken before the move, because landing changes the velocity that the damage depends on.
    float falling = -c.body.velocity[1];
    player_move(&c.body, SERVER_TICK, 255);
    if (c.alive && config.fall_damage && was_airborne && !c.body.airborne && falling > FALL_HURT_SPEED) {
        float over = falling - FALL_HURT_SPEED;
        // Grows with the square of the excess speed: 0.15625 over the limit gives 100, which is
        // full health, and half of that gives 25.
        int damage = world_clamp_int(over * over * 4096.0F, 0, 1000);
        float zero[3] = {0, 0, 0};
        if (damage > 0)
            hurt(id, id, static_cast<float>(damage), 4, 0, zero);
    }
}

} // namespace server_internal

using namespace server_internal;

// ---------------------------------------------------------------------------
// Interface
// ---------------------------------------------------------------------------

int server_init(const ServerConfig& cfg, const ServerTransport& t, std::span<const uint8_t> vxl,
                const std::string& name) {
    // Starts from a blank state and may be called again. It overwrites the slots without
    // disconnecting anyone, so open connections should be ended with server_shutdown first.
    config = cfg;
    config.max_players = std::clamp(config.max_players, 1, SERVER_PLAYERS_MAX);
    config.mode = config.mode == 1 ? 1 : 0;
    transport = t;
    stats = {};
    map_name = name;
    for (Client& c : clients)
        c = Client {};
    free_ids.clear();
    next_id = 0;
    ticks = 0;
    next_world_update = 0;
    rng.seed(config.seed);
    grenades = {};
    player_set_clock(clock_for_physics);
    int ok = map_vxl_load(vxl.data(), vxl.size());
    map_collapsing_clear();
    map_dirty = true;
    snapshot.reset();
    // Comes last, once the map is loaded and the generator is seeded. The result of the map load
    // is returned, but the set-up is completed either way.
    world_reset(config, &rng);
    return ok;
}

// Empties the slots directly and announces no departures, since every client is being
// disconnected.
void server_shutdown(uint32_t reason) {
    for (int id = 0; id < SERVER_PLAYERS_MAX; id++) {
        if (!clients[id].used)
            continue;
        if (transport.disconnect)
            transport.disconnect(id, reason);
        clients[id] = Client {};
    }
    free_ids.clear();
    next_id = 0;
    snapshot.reset();
}

int server_admit(uint32_t connect_data, uint32_t address, uint32_t* reason) {
    *reason = SERVER_REASON_NONE;
    if (connect_data != NETWORK_PROTOCOL_3 && connect_data != NETWORK_PROTOCOL_4) {
        *reason = SERVER_REASON_PROTOCOL;
        return -1;
    }
    int count = server_player_count();
    // Counts every used slot, including clients still downloading or not yet joined.
    if (count + 1 > config.max_players) {
        *reason = SERVER_REASON_FULL;
        return -1;
    }
    // A limit of 0 or less turns this check off.
    if (config.ip_limit > 0) {
        int same = 0;
        for (const Client& c : clients)
            same += c.used && c.address == address;
        if (same + 1 > config.ip_limit) {
            *reason = SERVER_REASON_IP_LIMIT;
            return -1;
        }
    }
    int id;
    if (!free_ids.empty()) {
        id = free_ids.back();
        free_ids.pop_back();
    } else if (next_id < SERVER_PLAYERS_MAX) {
        id = next_id++;
    } else {
        *reason = SERVER_REASON_FULL;
        return -1;
    }
    Client& c = clients[id];
    uint32_t generation = c.generation;
    c = Client {};
    // Raised here as well as on leaving, so a new holder never shares a number with the one
    // before.
    c.generation = generation + 1;
    c.used = true;
    c.protocol = connect_data;
    c.address = address;
    c.flood_second = now();
    c.admitted_at = now();
    player_reset(&c.body);
    log_info("player %i connected (protocol %u)", id, connect_data);
    return id;
}

void server_leave(int client) {
    if (client < 0 || client >= SERVER_PLAYERS_MAX || !clients[client].used)
        return;
    log_info("player %i (%s) left", client, clients[client].name);
    leave_cleanup(client);
}

void server_receive(int client, std::span<const uint8_t> packet) {
    if (client < 0 || client >= SERVER_PLAYERS_MAX || !clients[client].used || packet.empty())
        return;
    // Comes before any look at the contents, so malformed packets count towards the limit too.
    if (!flood_ok(client)) {
        kick(client, "Flooding");
        return;
    }
    stats.received++;
    uint8_t id = packet[0];
    std::span<const uint8_t> payload = packet.subspan(1);
    // A byte can only hold 0 to 255 and the table has 256 entries, so the index needs no check.
    const Incoming& in = INCOMING[id];
    if (!in.handle) {
        bad_packet(client, "unknown packet", id, payload.size());
        return;
    }
    if (payload.size() < in.min_length || payload.size() > in.max_length) {
        bad_packet(client, "wrong length", id, payload.size());
        return;
    }
    Client& c = clients[client];
    // Ignored without counting as a bad packet: a client may well have sent it just before it died
    // or changed state.
    if (in.need != ANY_TIME && (c.stage != STAGE_READY || !c.joined || c.team == NO_TEAM))
        return;
    if (in.need == ALIVE_ONLY && !c.alive)
        return;
    PacketReader r = packet_reader(payload);
    in.handle(client, &r);
}

void server_tick() {
    // Advances the clock first, so everything below sees the new time.
    ticks++;
    for (int id = 0; id < SERVER_PLAYERS_MAX; id++) {
        Client& c = clients[id];
        if (!c.used)
            continue;
        if (c.kept.size() > KEPT_PACKETS_MAX || c.kept_bytes > KEPT_BYTES_MAX) {
            log_warn("player %i fell too far behind during the map download", id);
            // Goes to the transport directly instead of through kick, so no reason text is sent
            // and the kick counter stays as it is.
            if (transport.disconnect)
                transport.disconnect(id, SERVER_REASON_NONE);
            server_leave(id);
            continue;
        }
        // A connection that never joins would hold its place for ever.
        if (!c.joined && config.join_timeout > 0 && now() - c.admitted_at > config.join_timeout) {
            kick(id, "Joining took too long", SERVER_REASON_NONE);
            continue;
        }
        // One step per tick: the map start goes out in this tick and the first chunks in the next.
        if (c.stage == STAGE_START)
            start_map(id);
        else if (c.stage == STAGE_MAP)
            send_map_batch(id);
        // The sends above run transport callbacks, which may have ended this connection, so the
        // slot is checked again.
        if (!c.used)
            continue;
        if (c.stage == STAGE_READY && c.welcome_index < static_cast<int>(config.welcome.size()) &&
            now() >= c.welcome_next) {
            // One line per period, with the index moving on after each.
            notice(id, config.welcome[static_cast<size_t>(c.welcome_index++)].c_str());
            c.welcome_next = now() + WELCOME_PERIOD;
        }
        if (c.joined && c.team >= 0 && !c.alive && c.respawn_at >= 0 && now() >= c.respawn_at) {
            // Applies the team chosen while dead. spawn then clears the timer, so the check below
            // does not fire as well.
            c.team = c.respawn_team;
            spawn(id);
        }
        // A player who moved to the spectators still has a timer from its death; when it runs out,
        // spawn announces it as a spectator.
        if (c.joined && c.team < 0 && c.respawn_at >= 0 && now() >= c.respawn_at)
            spawn(id);
        reload_step(id);
        physics_step(id);
    }
    // Runs after every player has moved, so grenades meet this tick's positions.
    grenades_step();
    world_tick(SERVER_TICK);
    if (now() >= next_world_update) {
        next_world_update = now() + WORLD_UPDATE_PERIOD;
        world_update();
    }
}

double server_time() { return now(); }
const ServerStats& server_stats() { return stats; }
const ServerConfig& server_config() { return config; }
const std::string& server_map_name() { return map_name; }

int server_player_count() {
    int n = 0;
    for (const Client& c : clients)
        n += c.used;
    return n;
}

ServerPlayerView server_player(int id) {
    ServerPlayerView v {};
    // An id out of range gives the zeroed view, which reads as an unused slot.
    if (id < 0 || id >= SERVER_PLAYERS_MAX)
        return v;
    const Client& c = clients[id];
    v.used = c.used;
    v.joined = c.joined;
    v.alive = c.alive;
    v.team = static_cast<int8_t>(c.team);
    v.weapon = static_cast<uint8_t>(c.weapon);
    v.tool = static_cast<uint8_t>(c.tool);
    v.hp = c.hp;
    v.blocks = c.blocks;
    v.grenades = c.grenades;
    v.ammo = c.ammo;
    v.reserve = c.reserve;
    v.kills = c.kills;
    wire_pos(c, v.pos);
    v.name = c.name;
    return v;
}

void server_debug_skip_download(int id) {
    // Goes from STAGE_START straight to STAGE_READY, without a snapshot or any chunks.
    if (id >= 0 && id < SERVER_PLAYERS_MAX && clients[id].used && clients[id].stage == STAGE_START)
        finish_map(id);
}

void server_debug_place(int id, const float pos[3]) {
    if (id >= 0 && id < SERVER_PLAYERS_MAX)
        set_wire_pos(clients[id], pos);
}

// ---------------------------------------------------------------------------
// What the objectives need from the match (server_world.h)
// ---------------------------------------------------------------------------

int match_team(int id) { return clients[id].used && clients[id].joined ? clients[id].team : NO_TEAM; }
bool match_alive(int id) { return clients[id].used && clients[id].alive; }
void match_wire_pos(int id, float out[3]) { wire_pos(clients[id], out); }
void match_broadcast(const PacketWriter& w, bool kept) { broadcast(w, kept); }
// Sends whatever the client's stage is, unlike match_broadcast.
void match_send(int id, const PacketWriter& w) { send_to(id, w); }
void match_add_kills(int id, int n) { clients[id].kills += static_cast<uint32_t>(n); }
// Has to follow every change to the map, or later joiners download the previous snapshot.
void match_mark_map_changed() { map_dirty = true; }
double match_time() { return now(); }

void match_restock(int id) {
    Client& c = clients[id];
    // Within the period the call does nothing, so a player standing at a supply point is not
    // refilled on every tick.
    if (now() - c.last_restock < RESTOCK_PERIOD)
        return;
    c.last_restock = now();
    c.hp = 100;
    c.grenades = 3;
    c.blocks = BLOCKS_MAX;
    // Only the reserve is refilled; the rounds in the magazine stay as they are, so no count of
    // fired rounds is upset.
    c.reserve = rules_weapon(c.weapon).reserve;
    PacketWriter w = packet_writer(PACKET_RESTOCK);
    packet_write_u8(&w, static_cast<uint8_t>(id));
    send_to(id, w);
}

void match_respawn_all() {
    for (int id = 0; id < SERVER_PLAYERS_MAX; id++) {
        Client& c = clients[id];
        // Living players are respawned too, and those waiting lose their timer in spawn.
        // Spectators are left alone.
        if (c.used && c.joined && c.team >= 0)
            spawn(id);
    }
}
