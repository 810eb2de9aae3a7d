/*
 * Applies packets from the server to the client's players, game state, map, camera and chat.
 * Received bytes enter through network_dispatch, which lets packet_dispatch pick the handler for
 * the id byte from packet_handlers once the payload has the entry's minimum length. A handler
 * reads its fields in wire order through a PacketReader, drops values it can't use and only then
 * writes to the shared globals. Sounds, debris, menus and other outside effects go through the
 * hooks of network_effects, which may be unset. The state data packet sets
 * gamestate.local_player_id, on which local_player and the tests for the own player depend.
 * network_handlers_init has to run first, since it registers the entry points with the network
 * layer.
 */
#include "network_handlers.h"

#include "network.h"

#include "camera.h"
#include "chat.h"
#include "log.h"
#include "map.h"
#include "map_edits.h"
#include "player.h"
#include "weapon.h"

#include <algorithm>
#include <iterator>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Chat colours hold red in the low byte, then green, then blue, the same packing
// player_block_color produces: 0x0000FF is pure red and 0x00FFFF is red plus green.
constexpr int COLOR_WHITE = 0xFFFFFF;
constexpr int COLOR_RED = 0x0000FF;
constexpr int COLOR_YELLOW = 0x00FFFF;
// Smaller corrections of a remote player's position are dropped (0.1 block).
constexpr float CORRECTION_MIN_SQUARED = 0.01F;
// The two yaws differ by 3.1415, half a turn in radians, so the teams start out looking in
// opposite directions, like the +1 and -1 facings in read_PacketCreatePlayer.
constexpr float SPAWN_YAW_TEAM_0 = 1.57075F;
constexpr float SPAWN_YAW_OTHER = 4.71225F;
constexpr float SPAWN_PITCH = 1.57075F;
constexpr uint8_t DEFAULT_BLOCK_GREY = 111;
constexpr char VERSION_TEXT[] = "Brickfront (Windows)";
constexpr uint8_t VERSION_CLIENT = 0x42;
constexpr uint8_t VERSION_MAJOR = 0, VERSION_MINOR = 1, VERSION_REVISION = 4;
// Announced to the server by read_PacketExtensionInfo, each with version 1. All three lie at or
// above EXTENSION_PACKETLESS, the bound from which that handler logs an id as packetless.
constexpr std::array<uint8_t, 3> EXTENSIONS = {0xC0, 0xC1, 0xC2};
constexpr uint8_t EXTENSION_PACKETLESS = 0xC0;

// Looked up afresh on each call, so the result changes as soon as local_player_id does. Code that
// sets the id must do so before it calls this.
Player& local_player() { return players[gamestate.local_player_id]; }

// A server may announce any 32-bit count: the score stops at the top.
void add_kills(Player& p, int32_t n) {
    // The test subtracts from the limit instead of adding to the score, so it can't overflow
    // itself for the positive n passed here (1 or 10). With kills at 2147483640 and n = 10 the
    // bound is 2147483637, so the score becomes INT32_MAX.
    p.kills = p.kills > INT32_MAX - n ? INT32_MAX : p.kills + n;
}

void sound(const char* file) {
    // An unset hook means the effect is skipped, so the handlers also work without an audio layer.
    if (network_effects().sound)
        network_effects().sound(file);
}

// The default of -1 stands for a sound that belongs to a place and not to a player, as for block
// edits; the reload sound passes the player's id.
void sound_at(const char* file, float x, float y, float z, int player = -1) {
    if (network_effects().sound_at)
        network_effects().sound_at(file, x, y, z, player);
}

void local_weapon_reset() {
    // Sizes come from the local player's current weapon, so both local_player_id and that player's
    // weapon must be set before this is called.
    gamestate.ammo = weapon_magazine(local_player().weapon);
    gamestate.ammo_reserved = weapon_reserve(local_player().weapon);
    if (network_effects().weapon_reset)
        network_effects().weapon_reset();
}

uint32_t player_block_color(const Player& p) {
    // Widening to 32 bits comes before the shifts. Red 0x12, green 0x34 and blue 0x56 give
    // 0x563412.
    return uint32_t {p.color.red} | uint32_t {p.color.green} << 8 | uint32_t {p.color.blue} << 16;
}

void set_grey(Player& p) { p.color.red = p.color.green = p.color.blue = DEFAULT_BLOCK_GREY; }

void set_color(Player& p, const uint8_t rgb[3]) {
    p.color.red = rgb[0];
    p.color.green = rgb[1];
    p.color.blue = rgb[2];
}

void player_fill_name(Player& p, const char* name) {
    // The name goes in as an argument and not as the format, so a percent sign in it stays plain
    // text. A longer name is cut to fit and still ends in a NUL.
    std::snprintf(p.name, sizeof p.name, "%s", name);
}

// The attribute makes the compiler check the arguments against the format: parameter 3 is the
// format and the values start at parameter 4. It sits on a separate declaration because GCC
// doesn't accept it in this position on a definition.
void chat_printf(int channel, int color, const char* format, ...) __attribute__((format(printf, 3, 4)));
void chat_printf(int channel, int color, const char* format, ...) {
    char line[CHAT_LINE_SIZE];
    va_list args;
    va_start(args, format);
    // Output is cut to CHAT_LINE_SIZE - 1 characters, so long names or texts from the server
    // shorten the line instead of overrunning the buffer.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    chat_add(channel, color, line);
}

float distance_squared(const float a[3], const float b[3]) {
    // The result stays squared, which spares the root; callers compare it with a squared threshold
    // such as CORRECTION_MIN_SQUARED.
    float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// A server's NaN, infinity or absurd coordinate would reach integer conversions
// (the camera, block lookups) as undefined behaviour: such packets are refused,
// with one log line per packet kind.
std::array<bool, 256> refusal_logged {};

bool refused(uint8_t id, const float* values, size_t count) {
    // True means the caller must drop the values, so handlers call this before they write them to
    // shared state. One bad number refuses the whole group.
    if (packet_floats_valid(values, count))
        return false;
    // The flag belongs to the packet id, so a server that repeats a bad packet can't flood the
    // log. network_refusals_reset clears the flags, after which each kind may log once more.
    if (!refusal_logged[id]) {
        refusal_logged[id] = true;
        log_warn("%s with a non-finite or far out-of-range number refused (further ones are not logged)",
                 packet_handlers[id].name);
    }
    return true;
}

// Integer part of a server float for a grid index, without undefined conversion.
int grid_index(float value) {
    // Written as a negated comparison so that NaN, for which every comparison is false, lands here
    // together with the negative values.
    if (!(value >= 0))
        return 0;
    // Capping at 511 keeps the result within 0 to 7, eight cells of 64 blocks: 200 gives 3, and
    // both 511 and 10000 give 7.
    return static_cast<int>(std::min(value, 511.0F) / 64.0F);
}

// ---------------------------------------------------------------------------
// Player updates
// ---------------------------------------------------------------------------

void read_PacketPositionData(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    float pos[3];
    packet_read_point(&r, pos);
    // The local player is moved outright, however small the change. This packet is its source of
    // corrections, since world_update_entry skips the local player.
    if (!refused(PACKET_POSITION_DATA, pos, 3))
        std::memcpy(local_player().pos, pos, sizeof pos);
}

void read_PacketOrientationData(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    float orientation[3];
    packet_read_direction(&r, orientation);
    if (!refused(PACKET_ORIENTATION_DATA, orientation, 3))
        std::memcpy(local_player().orientation, orientation, sizeof orientation);
}

void world_update_entry(int id, PacketReader* r) {
    // All 24 bytes are read before any test can return. The reader is shared by the entries of the
    // packet, so leaving earlier would make the next entry start in the middle of this one.
    float entry[6];
    float* pos = entry;
    float* orientation = entry + 3;
    packet_read_point(r, pos);
    packet_read_direction(r, orientation);
    if (refused(PACKET_WORLD_UPDATE, entry, 6))
        return;
    Player& p = players[id];
    // Entries for empty slots and dead players are read but not applied, and the local player
    // keeps its own position and view.
    if (!p.connected || !p.alive || id == gamestate.local_player_id)
        return;
    // A shift of 0.05 on two axes has a squared length of 0.005 and is ignored; one of 0.2 on a
    // single axis gives 0.04 and is applied. The orientation below has no such threshold.
    if (distance_squared(p.pos, pos) > CORRECTION_MIN_SQUARED)
        std::memcpy(p.pos, pos, 3 * sizeof(float));
    std::memcpy(p.orientation, orientation, 3 * sizeof(float));
}

void read_PacketWorldUpdate(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    size_t n = payload.size();
    // There are two layouts, told apart by the payload size because the table sets no minimum for
    // this packet. Entries of 24 bytes belong to players 0, 1, 2 and so on by position: 768 bytes
    // are 32 players. Entries of 25 bytes start with the player id: 50 bytes are two entries. A
    // size that fits neither changes nothing.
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
    // The local player's keys are not overwritten by the server's echo, but its jump flag below is
    // taken from bit 4 like anyone else's: keys of 0x10 give a jump of 1.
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
    // Only the two low bits, primary and secondary, are replaced. With a stored 6 and a received 1
    // the result is 4 | 1 = 5. The start times below are stamped on each packet that has the bit
    // set, even if it was set before.
    p.input = static_cast<uint8_t>((p.input & ~3) | (input & 3));
    if (input & 1)
        p.primary_start = network_clock();
    if (input & 2)
        p.secondary_start = network_clock();
}

void read_PacketSetTool(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    uint8_t tool = packet_read_u8(&r);
    // The tool is checked before it is stored because later lookups use it as an index; an unknown
    // one leaves the held tool as it was.
    if (tool <= TOOL_GRENADE)
        players[id].held_tool = tool;
    else
        log_warn("Player %i: tool %i does not exist, ignored", id, tool);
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
    // The local weapon is not changed by this packet. For other players only the weapon number is
    // stored, after the range check that later table lookups rely on.
    if (id == gamestate.local_player_id) {
        log_warn("Unexpected ChangeWeaponPacket");
        return;
    }
    if (weapon >= WEAPON_COUNT) {
        log_warn("Player %i: weapon %i does not exist, change refused", id, weapon);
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
    // Every table lookup by weapon or tool trusts these from here on.
    if (weapon >= WEAPON_COUNT) {
        log_warn("Player %i: weapon %i does not exist, taking the rifle", id, weapon);
        weapon = WEAPON_RIFLE;
    }
    if (tool > TOOL_GRENADE) {
        log_warn("Player %i: tool %i does not exist, taking the gun", id, tool);
        tool = TOOL_GUN;
    }
    // During a download the players come before the state data that names the
    // teams: their lines wait for it (announce_joined_players).
    if (!p.connected && !network_map_transfer)
        chat_printf(0, COLOR_RED, "%s joined the %s team", name, gamestate_team_name(team));
    // The order matters here. The join line above needs the old connected flag, and player_reset
    // has to come before the assignments so that it can't undo them. Callers add what is specific
    // to their packet, such as score, position or colour, after this function returns.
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
    // The fixed fields take 1 + 1 + 1 + 1 + 4 + 3 = 11 bytes, the minimum in the table, so a
    // packet without any name bytes is accepted and gives an empty name.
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

    // Score and colour are written after player_appear because it resets the player.
    Player& p = player_appear(id, team, weapon, tool, name);
    p.kills = static_cast<int32_t>(kills);
    set_color(p, color);
}

void read_PacketCreatePlayer(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    // Here the weapon comes before the team, the reverse of read_PacketExistingPlayer.
    uint8_t weapon = packet_read_u8(&r);
    int8_t team = packet_read_s8(&r);
    float spawn[3];
    packet_read_point(&r, spawn);
    char name[sizeof(Player::name)];
    packet_read_string(&r, name, sizeof name);
    // Refused before player_appear is called, so a bad spawn point neither announces the player
    // nor resets the slot.
    if (refused(PACKET_CREATE_PLAYER, spawn, 3))
        return;

    Player& p = player_appear(id, team, weapon, TOOL_GUN, name);
    std::memcpy(p.pos, spawn, sizeof spawn);
    float facing = team == 0 ? 1.0F : -1.0F;
    // The smoothed orientation is set along with the real one, so both start from the same facing
    // and no old value is left to blend from.
    p.orientation[0] = p.orientation_smooth[0] = facing;
    p.orientation[1] = p.orientation_smooth[1] = 0;
    p.orientation[2] = p.orientation_smooth[2] = 0;
    set_grey(p);

    // What follows is the client's own spawn: camera, login flag and supplies. For other players
    // the work is done at this point.
    if (id != gamestate.local_player_id)
        return;
    // A spectator's camera is placed at the spawn point itself. Otherwise only the mode changes
    // here, as the position has already been stored in the player.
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
    // Has to follow player_appear, which stored the weapon that the ammunition counts are taken
    // from.
    local_weapon_reset();
}

void read_PacketPlayerLeft(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    Player& p = players[packet_read_u8(&r)];
    // The slot is only marked as free. Its name stays for the chat line below, and the cleared
    // connected flag lets player_appear announce the next player who takes the id.
    p.alive = 0;
    p.connected = 0;
    chat_printf(0, COLOR_RED, "%s disconnected", p.name);
}

// ---------------------------------------------------------------------------
// State data, kills and chat
// ---------------------------------------------------------------------------

// An objective position of the state data; a refused one is kept at the origin,
// so that the rest of the state still arrives.
void read_objective(PacketReader* r, float pos[3]) {
    // The position stays in wire coordinates. Its 12 bytes are consumed even if it is refused, so
    // the fields after it are still read from the right place.
    packet_read_raw3(r, pos);
    if (refused(PACKET_STATE_DATA, pos, 3))
        pos[0] = pos[1] = pos[2] = 0;
}

void read_ctf(PacketReader* r, GameStateCtf* ctf) {
    ctf->team_1_score = packet_read_u8(r);
    ctf->team_2_score = packet_read_u8(r);
    ctf->capture_limit = packet_read_u8(r);
    // Servers set bit 0 while a first-team player carries the second team's intel
    // and bit 1 for the reverse; `intels` keeps a bit per intel (bit 0: the first
    // team's), so the two bits swap places here.
    uint8_t carried = packet_read_u8(r);
    // A received 1 becomes 2, the bit of the second team's intel, and a received 2 becomes 1; 0
    // and 3 stay the same.
    ctf->intels = static_cast<uint8_t>((carried & 1) << 1 | (carried & 2) >> 1);
    for (int i = 0; i < 2; i++) {
        GameStateIntel& intel = i == 0 ? ctf->team_1_intel : ctf->team_2_intel;
        // Each intel fills a 12-byte slot whether it holds a carrier id or a position. Copying the
        // slot whole moves the outer reader on by the same amount in both cases. The block adds up
        // to 3 + 1 + 2 * 12 + 2 * 12 = 52 bytes, which is PACKET_STATE_CTF_SIZE.
        uint8_t bytes[12];
        packet_read_bytes(r, bytes, sizeof bytes);
        PacketReader field = packet_reader(bytes);
        // Carried: the carrier's id in the first byte; lying: where it lies.
        if (ctf->intels & (1 << i)) {
            intel.carrier = bytes[0];
            intel.pos[0] = intel.pos[1] = intel.pos[2] = 0;
        } else {
            read_objective(&field, intel.pos);
        }
    }
    read_objective(r, ctf->team_1_base);
    read_objective(r, ctf->team_2_base);
}

void read_tc(PacketReader* r, GameStateTc* tc) {
    uint8_t count = packet_read_u8(r);
    if (count > GAMESTATE_TERRITORIES)
        log_warn("territory count %i clamped to %i", count, GAMESTATE_TERRITORIES);
    // The clamped count is the bound that the territory handlers check their index against. The
    // loop below fills the whole array whatever the count is, with 13 bytes per territory.
    tc->territory_count = std::min<uint8_t>(count, GAMESTATE_TERRITORIES);
    for (GameStateTerritory& t : tc->territories) {
        read_objective(r, t.pos);
        t.team = packet_read_u8(r);
    }
}

// The join lines held back during the download: everyone connected now was
// announced since the map started.
void announce_joined_players() {
    for (const Player& p : players)
        if (p.connected)
            chat_printf(0, COLOR_RED, "%s joined the %s team", p.name, gamestate_team_name(p.team));
}

void read_PacketStateData(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    // The local id is held in a variable and stored further down. The fixed header read here is 1
    // + 3 + 2 * 3 + 2 * 10 + 1 = 31 bytes, PACKET_STATE_DATA_HEADER.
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
        // The wire field is 10 bytes and need not contain a NUL, so the terminator is written
        // separately at index 10.
        packet_read_bytes(&r, team.name, 10);
        team.name[10] = '\0';
    }
    uint8_t mode = packet_read_u8(&r);
    // The table guarantees only the header, so the mode's block is measured before it is read. If
    // it is short or the mode is unknown, the old mode and its data stay, while the rest of the
    // packet still takes effect. A capture-the-flag block of 40 bytes is logged as 12 short.
    size_t rest = packet_remaining(&r);
    if (mode == GAMEMODE_CTF && rest >= PACKET_STATE_CTF_SIZE) {
        gamestate.gamemode = mode;
        read_ctf(&r, &gamestate.ctf);
    } else if (mode == GAMEMODE_TC && rest >= PACKET_STATE_TC_SIZE) {
        gamestate.gamemode = mode;
        read_tc(&r, &gamestate.tc);
    } else if (mode == GAMEMODE_CTF || mode == GAMEMODE_TC) {
        log_warn("state data of mode %i is %zu bytes short", mode,
                 (mode == GAMEMODE_CTF ? PACKET_STATE_CTF_SIZE : PACKET_STATE_TC_SIZE) - rest);
    } else {
        log_error("Unknown gamemode!");
    }
    sound("wav/intro.wav");
    for (int i = 0; i < 3; i++)
        fog_color[i] = fog[i] / 255.0F;
    if (network_effects().fog_changed)
        network_effects().fog_changed();
    // Must come before local_weapon_reset and set_grey, which both find the player through this
    // id.
    gamestate.local_player_id = local_id;
    gamestate.health = 100;
    gamestate.blocks = 50;
    gamestate.grenades = 3;
    local_weapon_reset();
    camera.mode = CAMERA_MODE_OVERVIEW;
    set_grey(local_player());
    // Runs after the team names were read above, because the held-back join lines print them.
    if (network_map_transfer)
        announce_joined_players();
    if (network_effects().team_menu)
        network_effects().team_menu();
    network_map_finish();
}

void read_PacketKillAction(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t victim_id = packet_read_u8(&r);
    uint8_t killer_id = packet_read_u8(&r);
    uint8_t kind = packet_read_u8(&r);
    uint8_t respawn = packet_read_u8(&r);
    // An unknown kind drops the packet before anything changes, so nobody dies and no score moves.
    // Kinds 0 to 6 each have a chat line below.
    if (kind > 6)
        return;
    Player& victim = players[victim_id];
    Player& killer = players[killer_id];
    if (victim_id == gamestate.local_player_id) {
        gamestate.death_time = network_clock();
        gamestate.respawn_time = respawn;
        gamestate.respawn_countdown_shown = 255;
        sound("wav/death.wav");
        // When victim and killer are the same there is no source of damage: the damage marker is
        // left alone and the death camera gets the origin as its point.
        float from[3] = {0, 0, 0};
        if (killer_id != victim_id) {
            gamestate.damage_time = network_clock();
            std::memcpy(gamestate.damage_source, killer.pos, sizeof from);
            std::memcpy(from, killer.pos, sizeof from);
        }
        camera_death_start(victim_id, from[0], from[1], from[2]);
    }
    victim.alive = 0;
    victim.keys = 0;
    victim.input = 0;
    // A death by one's own hand earns no point.
    if (killer_id != victim_id)
        add_kills(killer, 1);

    char line[CHAT_LINE_SIZE];
    switch (kind) {
    case 0:
        // The packet doesn't name the gun, so the line shows the weapon the killer holds according
        // to the local player table.
        std::snprintf(line, sizeof line, "%s killed %s (%s)", killer.name, victim.name,
                      weapon_name(killer.weapon));
        break;
    case 1: std::snprintf(line, sizeof line, "%s killed %s (Headshot)", killer.name, victim.name); break;
    case 2: std::snprintf(line, sizeof line, "%s killed %s (Spade)", killer.name, victim.name); break;
    case 3: std::snprintf(line, sizeof line, "%s killed %s (Grenade)", killer.name, victim.name); break;
    case 4: std::snprintf(line, sizeof line, "%s fell to far", victim.name); break;
    case 5: std::snprintf(line, sizeof line, "%s changed teams", victim.name); break;
    default: std::snprintf(line, sizeof line, "%s changed weapons", victim.name); break;
    }
    int color;
    // Lines that involve the local player are red, others take the killer's team colour. If the
    // killer is in neither team no line is shown, but the death and the score above still count.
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

    // Kinds 0 and 1 are lines spoken by a player, the second in the colour of the sender's team.
    // The other kinds are handled by the switch below.
    if (kind == 0 || kind == 1) {
        char prefix[64] = "";
        if (sender.connected) {
            if (sender.team == 0 || sender.team == 1)
                std::snprintf(prefix, sizeof prefix, "%s (%s)", sender.name, gamestate_team_name(sender.team));
            else if (sender.team == TEAM_SPECTATOR)
                std::snprintf(prefix, sizeof prefix, "%s (Spectator)", sender.name);
        }
        // A sender that is no player is the server itself (its announcements, the
        // shutdown countdown): the line stands alone, as the server's other lines.
        if (!sender.connected) {
            chat_add(0, COLOR_WHITE, text);
            return;
        }
        int color = COLOR_WHITE;
        if (kind == 1)
            color = gamestate_team_color(sender.team);
        chat_printf(0, color, "%s: %s", prefix, text);
        return;
    }
    switch (kind) {
    case 2:
        // From sender 255 this kind carries a reason text, which is stored in
        // network_custom_reason and not shown in the chat.
        if (id == 255)
        {
            // Cuts the text to NETWORK_REASON_SIZE characters. The NUL then goes to index n, so
            // the buffer needs room for one byte more than that size.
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

// The burst of a destroyed block in its former colour, at the block's centre.
void block_debris(int x, int y, int z, uint32_t color) {
    // Has the signature of the callback that map_edit_remove takes; passing nullptr there instead
    // removes a block without debris.
    if (network_effects().debris)
        network_effects().debris(x + 0.5F, y + 0.5F, z + 0.5F, color);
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
    // Within the limit, 63 - wz is at most 1048639. Without it, a wz of -2147483648 would overflow
    // a signed integer.
    if (wx < -LIMIT || wx > LIMIT || wy < -LIMIT || wy > LIMIT || wz < -LIMIT || wz > LIMIT)
        return;
    // Wire z counts downwards and becomes the height y: wz = 63 is the lowest layer, y = 0, and wz
    // = 62 is y = 1.
    int x = wx, y = 63 - wz, z = wy;
    float cx = x + 0.5F, cy = y + 0.5F, cz = z + 0.5F;
    switch (kind) {
    case 0:
        map_edit_set(x, y, z, player_block_color(players[id]));
        sound_at("wav/build.wav", cx, cy, cz);
        break;
    case 1:
        // The lowest layer, y = 0, can't be removed by this action.
        if (y > 0)
            map_edit_remove(x, y, z, block_debris);
        break;
    case 2:
        // Removes a column of three blocks and leaves the layers 0 and 1 standing. With y = 2 the
        // blocks at 2 and 3 go and the one at 1 stays. Only the middle block bursts into debris.
        for (int by : {y - 1, y, y + 1})
            if (by > 1)
                map_edit_remove(x, by, z, by == y ? block_debris : nullptr);
        break;
    case 3:
        // Removes a cube of 3 * 3 * 3 = 27 blocks without debris, again sparing layers 0 and 1.
        // With y = 1 only the layer at 2 is left to clear, which is 9 blocks.
        for (int by = y - 1; by <= y + 1; by++) {
            if (by <= 1)
                continue;
            for (int bx = x - 1; bx <= x + 1; bx++)
                for (int bz = z - 1; bz <= z + 1; bz++)
                    map_edit_remove(bx, by, bz, nullptr);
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
    // Equal ends are a single block and are set directly, without walking a line.
    if (s[0] == e[0] && s[1] == e[1] && s[2] == e[2]) {
        map_edit_set(s[0], 63 - s[2], s[1], color);
    } else {
        std::array<BlockPoint, MAP_CUBE_LINE_MAX> cubes;
        // The line is walked in wire coordinates, and each cube is converted to internal ones in
        // the loop. The array has to hold MAP_CUBE_LINE_MAX points, as map_cube_line is given no
        // size.
        int count = map_cube_line(s[0], s[1], s[2], e[0], e[1], e[2], cubes.data());
        for (int i = count - 1; i >= 0; i--) {
            int x = cubes[i].x, y = 63 - cubes[i].z, z = cubes[i].y;
            map_edit_fill(x, y, z, color);
        }
    }
    // The sound comes from the middle of the line. 126 is 63 twice, one for each converted height:
    // wire heights 60 and 62 are y = 3 and y = 1, and (126 - 122) * 0.5 + 0.5 gives 2.5, the
    // centre of the block at y = 2.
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
    if (refused(PACKET_MOVE_OBJECT, pos, 3))
        return;
    GameStateCtf& ctf = gamestate.ctf;
    // The object number depends on the mode. In capture the flag 0 and 1 are the intels and 2 and
    // 3 the bases; in territory control it is the index of a territory, and only there is the team
    // byte used. Positions stay in wire coordinates, as in the state data.
    if (gamestate.gamemode == GAMEMODE_CTF) {
        switch (object) {
        case 0:
            // An intel that is given a position is no longer carried, so its bit is cleared along
            // with the move.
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
    // A player carries the other team's intel: team 0 sets bit 1 and team 1 sets bit 0, in the
    // layout read_ctf stores. The carrier id is meaningful only while the bit is set.
    if (p.team == 0) {
        ctf.intels |= 2;
        ctf.team_2_intel.carrier = id;
        chat_printf(0, COLOR_RED, "%s has the %s Intel", p.name, gamestate.teams[1].name);
    } else if (p.team == 1) {
        ctf.intels |= 1;
        ctf.team_1_intel.carrier = id;
        chat_printf(0, COLOR_RED, "%s has the %s Intel", p.name, gamestate.teams[0].name);
    } else {
        // Someone in neither team can't carry an intel, so no state changes and no sound is
        // played.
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
    if (refused(PACKET_INTEL_DROP, pos, 3))
        return;
    const Player& p = players[id];
    GameStateCtf& ctf = gamestate.ctf;
    // The reverse of read_PacketIntelPickup: the carried bit is cleared and the intel gets the
    // position where it now lies, in wire coordinates.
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
    // The team that scores is the player's own, while the line names the intel of the other one.
    // The carried bits are not touched here; read_PacketMoveObject clears them when it places an
    // intel.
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
    // A capture is worth ten points on the same counter as kills.
    add_kills(p, 10);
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
    // The index is checked against the clamped territory count before it reaches the array.
    if (gamestate.gamemode != GAMEMODE_TC || index >= gamestate.tc.territory_count)
        return;
    GameStateTerritory& t = gamestate.tc.territories[index];
    t.team = team;
    sound(winning ? "wav/horn.wav" : "wav/pickup.wav");
    // Names the map square from the wire x and y, with a letter from A to H and a digit from 1 to
    // 8. A territory at (200, 100) gives cells 3 and 1, so the text is D2.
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
    // This float is clamped and not passed to refused, so a value out of range still updates the
    // bar: 1.7 becomes 1 and -0.2 becomes 0.
    bar.progress = progress >= 0 ? std::min(progress, 1.0F) : 0.0F; // NaN gives 0
    bar.rate = rate;
    bar.territory = index;
    bar.team = team;
    bar.update = network_clock();
}

// ---------------------------------------------------------------------------
// Supplies
// ---------------------------------------------------------------------------

void read_PacketSetHP(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t health = packet_read_u8(&r);
    uint8_t kind = packet_read_u8(&r);
    float source[3];
    packet_read_point(&r, source);
    // A bad source position drops the whole packet, so the health isn't changed either.
    if (refused(PACKET_SET_HP, source, 3))
        return;
    gamestate.health = health;
    std::memcpy(gamestate.damage_source, source, sizeof source);
    // Only kind 1 counts as a hit, with a time stamp and a sound. Other kinds just set the health
    // and the source.
    if (kind == 1) {
        gamestate.damage_time = network_clock();
        sound("wav/hitplayer.wav");
    }
}

// Servers refill the reserve only; the magazine stays as it is, and so does a
// reload that is under way.
void read_PacketRestock(std::span<const uint8_t>) {
    gamestate.health = 100;
    gamestate.blocks = 50;
    gamestate.grenades = 3;
    gamestate.ammo_reserved = static_cast<uint8_t>(weapon_reserve(local_player().weapon));
    sound("wav/switch.wav");
}

void read_PacketWeaponReload(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t id = packet_read_u8(&r);
    uint8_t ammo = packet_read_u8(&r);
    uint8_t reserved = packet_read_u8(&r);
    if (id == gamestate.local_player_id) {
        // The server's counts, never past the gun's own sizes.
        int weapon = local_player().weapon;
        gamestate.ammo = static_cast<uint8_t>(std::min<int>(ammo, weapon_magazine(weapon)));
        gamestate.ammo_reserved = static_cast<uint8_t>(std::min<int>(reserved, weapon_reserve(weapon)));
        return;
    }
    // For other players the received counts are not used; they are given a full magazine and
    // reserve for their weapon.
    Player& p = players[id];
    if (p.weapon < 3)
        sound_at(weapon_reload_sound(p.weapon), p.pos[0], p.pos[1], p.pos[2], id);
    p.ammo = weapon_magazine(p.weapon);
    p.ammo_reserved = weapon_reserve(p.weapon);
}

void read_PacketFogColor(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    // The colour takes four bytes on the wire, and the first of them is skipped.
    packet_read_u8(&r);
    uint8_t rgb[3];
    packet_read_color(&r, rgb);
    for (int i = 0; i < 3; i++)
        fog_color[i] = rgb[i] / 255.0F;
    if (network_effects().fog_changed)
        network_effects().fog_changed();
}

void read_PacketGrenade(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t thrower = packet_read_u8(&r);
    // Fuse, position and velocity side by side, so that one check covers them.
    float fields[7];
    fields[0] = packet_read_f32(&r);
    float* pos = fields + 1;
    float* velocity = fields + 4;
    packet_read_point(&r, pos);
    // The velocity is read as a direction because it needs the flipped height axis but not the
    // offset of 63 that a point gets.
    packet_read_direction(&r, velocity);
    if (refused(PACKET_GRENADE, fields, 7))
        return;
    float fuse = fields[0];
    if (network_effects().grenade)
        network_effects().grenade(thrower, fuse, pos, velocity);
}

// ---------------------------------------------------------------------------
// Protocol housekeeping
// ---------------------------------------------------------------------------

void read_PacketHandshakeRequest(std::span<const uint8_t> payload) {
    // The challenge is sent back byte for byte, whatever its length.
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
    // The terminating NUL is left out; the text ends where the packet ends.
    packet_write_bytes(&w, VERSION_TEXT, sizeof VERSION_TEXT - 1);
    network_send(PACKET_VERSION_INFO, packet_payload(w));
}

void read_PacketExtensionInfo(std::span<const uint8_t> payload) {
    PacketReader r = packet_reader(payload);
    uint8_t count = packet_read_u8(&r);
    // The count byte is followed by two bytes per extension, so a count of 3 needs 7 bytes. A list
    // shorter than it claims is dropped before anything is logged or answered.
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
    // Ids that get no entry keep a null handler, which packet_dispatch rejects. The minimum
    // lengths cover the fixed fields that a handler reads: PacketCreatePlayer has 1 + 1 + 1 + 12 =
    // 15, and its name may be empty. Where the minimum is 0, the handler ignores the payload,
    // passes it on or looks at the size itself. A change to a payload layout needs its number
    // changed here too.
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
    t[PACKET_STATE_DATA] = {"PacketStateData", PACKET_STATE_DATA_HEADER, read_PacketStateData};
    t[PACKET_KILL_ACTION] = {"PacketKillAction", 4, read_PacketKillAction};
    t[PACKET_CHAT_MESSAGE] = {"PacketChatMessage", 2, read_PacketChatMessage};
    t[PACKET_MAP_START] = {"PacketMapStart", PACKET_MAP_START_SHORT, network_map_start};
    t[PACKET_MAP_CHUNK] = {"PacketMapChunk", 0, network_map_chunk};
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

} // namespace

// Besides the dispatch, refused reads this table for the packet name in its log line, so an id
// that is passed to refused needs an entry.
std::array<PacketHandlerEntry, 256> packet_handlers = make_handlers();

void network_refusals_reset() { refusal_logged = {}; }

void network_dispatch(std::span<const uint8_t> packet) { packet_dispatch(packet_handlers, packet); }

void network_match_start() {
    // Clears what the previous match left behind. Emptying the player table matters for the joins
    // too: announce_joined_players names everyone marked as connected, so players left over from
    // before would be announced again.
    gamestate = gamestate_initial();
    match_fog_reset();
    for (Player& p : players) {
        p = Player {};
        player_reset(&p);
    }
    map_edits_clear();
}

// Hands the network layer its three ways into this code: one for a received packet, one to let
// refusals be logged again and one to start a match.
void network_handlers_init() { network_set_receiver({network_dispatch, network_refusals_reset, network_match_start}); }
