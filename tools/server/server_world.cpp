/*
 * Keeps the objectives of the match (intel and bases in mode 0, territories in mode 1) and answers
 * questions about the shared voxel map or edits it. world_reset must run first, with the map
 * loaded: it stores the config and generator the rest reads and places the objects. Player
 * positions then enter through world_position_checks, which updates carriers or territory
 * presence, and world_tick turns the resulting rates into progress and captures. Changes leave
 * through match_broadcast. Positions have x and y on the ground and z growing downward from 0 to
 * 63, while map_set takes height second, hence the (x, 63 - z, y) calls.
 */
#include "server_world.h"

#include "log.h"
#include "map.h"
#include "physics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int MAP_SIDE = 512;
constexpr int MAP_DEPTH = 64;
constexpr float NEAR_OBJECT = 3.0F;
constexpr float TERRITORY_REACH = 16.0F;
constexpr float TERRITORY_SPEED = 0.05F;
constexpr int TERRITORY_SPAWN_REACH = 32;
constexpr float SPAWN_EYE = 2.4F;

struct Zone {
    int x0, x1, y0, y1; // inclusive
};
constexpr Zone TEAM_ZONES[2] = {{0, 127, 128, 383}, {384, 510, 128, 383}};

// Arrays are indexed by the team that owns the object, so intel[0] is carried by a player of team
// 1. While carrier[i] is set, intel[i] still holds the last resting place and must not be used as
// the current one.
struct Ctf {
    int score[2];
    int carrier[2]; // carrier of team i's intel, -1 nobody
    float intel[2][3];
    float base[2][3];
};

// Progress runs from 0 (team 0's end) to 1 (team 1's end), and the owner changes only when the
// opposite end is reached. The rate is the number of team 1 players inside minus those of team 0,
// kept up to date from `present`, which has room for 32 ids.
struct Territory {
    float pos[3];
    int owner; // 0, 1 or 2 neutral
    float progress;
    int rate;
    uint32_t present; // bit per player id
};

// Both are borrowed from the caller of world_reset and must outlive their use here.
const ServerConfig* config = nullptr;
std::mt19937* rng = nullptr;
Ctf ctf {};
std::vector<Territory> territories;

int random_in(int low, int high) { return std::uniform_int_distribution<int>(low, high)(*rng); }

// A column is land when its block at WORLD_FLOOR_Z is solid. world_dig refuses that depth, so
// digging a block there cannot turn land into something else.
bool land(int x, int y) { return vxl_issolid(&map, x, y, WORLD_FLOOR_Z); }

int top_z(int x, int y) {
    int z;
    vxl_gettop(&map, x, y, &z);
    return std::min(z, MAP_DEPTH - 1);
}

// A random land column of the zone (any column when it has none), at its top block.
void random_column(const Zone& zone, float out[3]) {
    // The limit keeps this finite on a zone without land. Scarce land can miss too: with 1% of the
    // columns land, 256 tries all fail about 8% of the time, and the column drawn below is then
    // taken untested.
    for (int tries = 0; tries < 256; tries++) {
        int x = random_in(zone.x0, zone.x1);
        int y = random_in(zone.y0, zone.y1);
        if (land(x, y)) {
            out[0] = static_cast<float>(x);
            out[1] = static_cast<float>(y);
            out[2] = static_cast<float>(top_z(x, y));
            return;
        }
    }
    int x = random_in(zone.x0, zone.x1);
    int y = random_in(zone.y0, zone.y1);
    out[0] = static_cast<float>(x);
    out[1] = static_cast<float>(y);
    out[2] = static_cast<float>(top_z(x, y));
}

// A box test, strict on each axis: with n = 3 an offset of (2.9, 2.9, 2.9) is near and (3, 0, 0)
// is not. A NaN coordinate is never near.
bool near(const float a[3], const float b[3], float n) {
    return std::fabs(a[0] - b[0]) < n && std::fabs(a[1] - b[1]) < n && std::fabs(a[2] - b[2]) < n;
}

// Object numbers depend on the mode: in mode 0, 0 and 1 are the intels and 2 and 3 the bases; in
// mode 1 the number is the territory's index. The packet is kept for clients still downloading the
// map.
void send_move_object(int object, int team, const float pos[3]) {
    PacketWriter w = packet_writer(PACKET_MOVE_OBJECT);
    packet_write_u8(&w, static_cast<uint8_t>(object));
    packet_write_u8(&w, static_cast<uint8_t>(team));
    for (int i = 0; i < 3; i++)
        packet_write_f32(&w, pos[i]);
    match_broadcast(w, true);
}

void place_ctf() {
    for (int team = 0; team < 2; team++) {
        random_column(TEAM_ZONES[team], ctf.intel[team]);
        random_column(TEAM_ZONES[team], ctf.base[team]);
        ctf.carrier[team] = -1;
    }
}

// The number of territories grows with the land: 3 with none, 5 at half, 7 when every column is
// land. Each gets its own strip along x; for n = 5 the first spans 0..101 and the last 409..511.
// An odd count leaves the middle one neutral, an even count leaves none.
void place_territories() {
    int land_columns = 0;
    for (int y = 0; y < MAP_SIDE; y++)
        for (int x = 0; x < MAP_SIDE; x++)
            land_columns += land(x, y);
    float share = static_cast<float>(land_columns) / (MAP_SIDE * MAP_SIDE);
    int n = static_cast<int>(3.0F + 4.0F * share);
    territories.assign(static_cast<size_t>(n), Territory {});
    for (int i = 0; i < n; i++) {
        Territory& t = territories[static_cast<size_t>(i)];
        Zone zone {i * MAP_SIDE / n, (i + 1) * MAP_SIDE / n - 1, 128, 383};
        random_column(zone, t.pos);
        // First owners: the first half to team 0, the second to team 1, a middle one neutral.
        t.owner = 2 * i < n - 1 ? 0 : 2 * i > n - 1 ? 1 : 2;
        // Progress has to match the owner, as world_tick captures by the end reached. From 0.5 a
        // single player needs 0.5 / 0.05 = 10 seconds.
        t.progress = t.owner == 0 ? 0.0F : t.owner == 1 ? 1.0F : 0.5F;
    }
}

int owned(int team) {
    int n = 0;
    for (const Territory& t : territories)
        n += t.owner == team;
    return n;
}

// The object at `pos` rests on the top of its cell's column again; true when it moved.
bool reseat(float pos[3]) {
    // The limits lie one step outside the map so that an outside position stays outside and is
    // refused below instead of being pulled onto the edge. Depth is clamped only for that test, so
    // x and y alone decide.
    int x = world_clamp_int(std::floor(pos[0]), -1, MAP_SIDE);
    int y = world_clamp_int(std::floor(pos[1]), -1, MAP_SIDE);
    int z = world_clamp_int(std::floor(pos[2]), -1, MAP_DEPTH);
    if (!world_inside(x, y, std::clamp(z, 0, MAP_DEPTH - 1)))
        return false;
    int start = z;
    // A buried object climbs first, and only one that did not climb may fall. From z = 40, a block
    // built at 39 lifts it to 39, while digging out 40 and 41 lets it down to 42.
    while (z > 0 && vxl_issolid(&map, x, y, z - 1))
        z--;
    if (z == start)
        while (z < MAP_DEPTH - 1 && !vxl_issolid(&map, x, y, z))
            z++;
    if (z == start)
        return false;
    pos[2] = static_cast<float>(z);
    return true;
}

// A carried intel falls where its carrier stands.
void drop_intel(int id) {
    for (int team = 0; team < 2; team++) {
        if (ctf.carrier[team] != id)
            continue;
        ctf.carrier[team] = -1;
        float p[3];
        match_wire_pos(id, p);
        // The carrier may stand beyond the edge or above the top, so the cell is clamped to a real
        // column before searching downward for the first solid block.
        int x = world_clamp_int(p[0], 0, MAP_SIDE - 1);
        int y = world_clamp_int(p[1], 0, MAP_SIDE - 1);
        int z = world_clamp_int(p[2], 0, MAP_DEPTH - 1);
        while (z < MAP_DEPTH && !vxl_issolid(&map, x, y, z))
            z++;
        if (z >= MAP_DEPTH)
            z = 0;
        ctf.intel[team][0] = static_cast<float>(x);
        ctf.intel[team][1] = static_cast<float>(y);
        ctf.intel[team][2] = static_cast<float>(z);
        PacketWriter w = packet_writer(PACKET_INTEL_DROP);
        packet_write_u8(&w, static_cast<uint8_t>(id));
        for (float v : ctf.intel[team])
            packet_write_f32(&w, v);
        match_broadcast(w, true);
    }
}

// Starts the next round without reloading the map. The objects are placed before they are sent,
// and all four go out because each has moved.
void ctf_win_reset() {
    ctf.score[0] = ctf.score[1] = 0;
    place_ctf();
    for (int team = 0; team < 2; team++)
        send_move_object(team, team, ctf.intel[team]);
    for (int team = 0; team < 2; team++)
        send_move_object(2 + team, team, ctf.base[team]);
    match_respawn_all();
}

// Pickup comes before capture, so a player near both the enemy intel and the own base does both in
// one call. Standing at the own base also asks for a restock, whether or not anything was
// captured.
void ctf_checks(int id, int team, const float p[3]) {
    int enemy = 1 - team;
    if (ctf.carrier[enemy] < 0 && near(ctf.intel[enemy], p, NEAR_OBJECT)) {
        ctf.carrier[enemy] = id;
        PacketWriter w = packet_writer(PACKET_INTEL_PICKUP);
        packet_write_u8(&w, static_cast<uint8_t>(id));
        match_broadcast(w, true);
    }
    if (near(ctf.base[team], p, NEAR_OBJECT)) {
        if (ctf.carrier[enemy] == id) {
            ctf.carrier[enemy] = -1;
            match_add_kills(id, 10);
            ctf.score[team]++;
            // The score is already raised here, so a limit of 10 is met by the tenth capture; a
            // limit of 0 never ends the round.
            bool win = config->capture_limit > 0 && ctf.score[team] >= config->capture_limit;
            PacketWriter w = packet_writer(PACKET_INTEL_CAPTURE);
            packet_write_u8(&w, static_cast<uint8_t>(id));
            packet_write_u8(&w, win ? 1 : 0);
            match_broadcast(w, true);
            if (win) {
                ctf_win_reset();
            } else {
                random_column(TEAM_ZONES[enemy], ctf.intel[enemy]);
                send_move_object(enemy, enemy, ctf.intel[enemy]);
            }
        }
        match_restock(id);
    }
}

// The bar is told from the side of the team that would take the territory: the owner's opponent,
// or for a neutral one the team now gaining. Owner 1 with progress 0.75 and rate -1 is sent as
// team 0, progress 0.25, rate 1.
void send_progress(size_t index) {
    const Territory& t = territories[index];
    int team = t.owner != 2 ? 1 - t.owner : t.rate > 0 ? 1 : 0;
    float progress = team == 1 ? t.progress : 1.0F - t.progress;
    int rate = team == 1 ? t.rate : -t.rate;
    PacketWriter w = packet_writer(PACKET_PROGRESS_BAR);
    packet_write_u8(&w, static_cast<uint8_t>(index));
    packet_write_u8(&w, static_cast<uint8_t>(team));
    packet_write_u8(&w, static_cast<uint8_t>(static_cast<int8_t>(std::clamp(rate, -128, 127))));
    packet_write_f32(&w, progress);
    match_broadcast(w, false);
}

// Works out the rate again from who is inside; sends the bar when it changed.
void territory_rate(size_t index) {
    Territory& t = territories[index];
    int rate = 0;
    for (int id = 0; id < SERVER_PLAYERS_MAX; id++) {
        if (!(t.present >> id & 1))
            continue;
        int team = match_team(id);
        rate += team == 1 ? 1 : team == 0 ? -1 : 0;
    }
    if (rate == t.rate)
        return;
    // A bar already at its end and pushed further that way does not move, so the new rate is
    // stored but not sent. A lone defender in a fully held territory therefore causes no packet.
    bool pinned = (t.progress >= 1.0F && rate >= 0) || (t.progress <= 0.0F && rate <= 0);
    t.rate = rate;
    if (!pinned)
        send_progress(index);
}

void tc_win_reset() {
    place_territories();
    for (size_t i = 0; i < territories.size(); i++)
        send_move_object(static_cast<int>(i), territories[i].owner, territories[i].pos);
    match_respawn_all();
}

// The owner must be set before owned() counts, or the last capture would not be seen as the win.
// tc_win_reset refills the vector, so `t` must not be used after it.
void territory_capture(size_t index, int team) {
    Territory& t = territories[index];
    t.owner = team;
    bool win = owned(team) == static_cast<int>(territories.size());
    PacketWriter w = packet_writer(PACKET_TERRITORY_CAPTURE);
    packet_write_u8(&w, static_cast<uint8_t>(index));
    packet_write_u8(&w, win ? 1 : 0);
    packet_write_u8(&w, static_cast<uint8_t>(team));
    match_broadcast(w, false);
    if (win)
        tc_win_reset();
}

// The stored presence bit turns positions into entries and exits, so the rate is worked out only
// on a crossing. Restocking uses the smaller reach, ignores who owns the territory and is asked
// for once per call.
void tc_checks(int id, const float p[3]) {
    bool near_any = false;
    for (size_t i = 0; i < territories.size(); i++) {
        Territory& t = territories[i];
        bool inside = near(t.pos, p, TERRITORY_REACH);
        bool was = t.present >> id & 1;
        near_any |= near(t.pos, p, NEAR_OBJECT);
        if (inside == was)
            continue;
        if (inside)
            t.present |= 1U << id;
        else
            t.present &= ~(1U << id);
        territory_rate(i);
    }
    if (near_any)
        match_restock(id);
}

// Far enough outside the map for any line through it to stay outside.
constexpr int CELL_LIMIT = 4 * MAP_SIDE;
// Floored rather than truncated, so that -0.5 falls in cell -1, outside the map, and not in cell
// 0.
int cell(float v) { return world_clamp_int(std::floor(v), -CELL_LIMIT, CELL_LIMIT); }

} // namespace

int world_clamp_int(double v, int low, int high) {
    // Written as a negation so that NaN also ends up at `low`. Both bounds are tested before the
    // cast because converting an out-of-range double to int is undefined.
    if (!(v >= low))
        return low;
    if (v >= high)
        return high;
    return static_cast<int>(v);
}

void world_reset(const ServerConfig& cfg, std::mt19937* generator) {
    config = &cfg;
    rng = generator;
    // Zeroed carriers would mean that player 0 holds both intels. place_ctf sets them to -1 and so
    // runs in either mode, since drop_intel does not check the mode.
    ctf = {};
    territories.clear();
    place_ctf();
    if (cfg.mode == 1)
        place_territories();
}

bool world_inside(int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && x < MAP_SIDE && y < MAP_SIDE && z < MAP_DEPTH;
}

bool world_solid(int x, int y, int z) { return world_inside(x, y, z) && vxl_issolid(&map, x, y, z); }

bool world_has_solid_neighbour(int x, int y, int z) {
    static constexpr int SIDES[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& s : SIDES)
        if (world_solid(x + s[0], y + s[1], z + s[2]))
            return true;
    return false;
}

void world_build(int x, int y, int z, const uint8_t rgb[3]) {
    if (!world_inside(x, y, z))
        return;
    // Red goes into the lowest byte: {1, 2, 3} becomes 0x030201. An existing block is simply
    // overwritten.
    map_set(x, 63 - z, y, rgb[0] | rgb[1] << 8 | rgb[2] << 16);
    match_mark_map_changed();
}

bool world_dig(int x, int y, int z) {
    if (!world_solid(x, y, z) || z >= WORLD_FLOOR_Z)
        return false;
    map_set(x, 63 - z, y, MAP_AIR);
    // Must follow the removal, so that the support of the surrounding blocks is judged without the
    // dug one.
    map_update_physics(x, 63 - z, y);
    // The server keeps no falling debris: the groups have left the map already.
    map_collapsing_clear();
    match_mark_map_changed();
    return true;
}

// Brings resting objects back to the surface after map edits and announces only those that moved.
// A carried intel is skipped because its stored position is out of date.
void world_reseat_objects() {
    if (config->mode == 0) {
        for (int team = 0; team < 2; team++)
            if (ctf.carrier[team] < 0 && reseat(ctf.intel[team]))
                send_move_object(team, team, ctf.intel[team]);
        for (int team = 0; team < 2; team++)
            if (reseat(ctf.base[team]))
                send_move_object(2 + team, team, ctf.base[team]);
    } else {
        for (size_t i = 0; i < territories.size(); i++)
            if (reseat(territories[i].pos))
                send_move_object(static_cast<int>(i), territories[i].owner, territories[i].pos);
    }
}

// In mode 1 a team spawns within 32 columns of a random territory it owns, the square being cut at
// the map's edge; a team with none, like any team in mode 0, uses its own end of the map. The
// result is the column's centre, raised by subtracting because z grows downward: ground 40 gives
// 37.6.
void world_spawn_point(int team, float out[3]) {
    float ground[3];
    std::vector<size_t> own;
    if (config->mode == 1)
        for (size_t i = 0; i < territories.size(); i++)
            if (territories[i].owner == team)
                own.push_back(i);
    if (!own.empty()) {
        const Territory& t = territories[own[static_cast<size_t>(random_in(0, static_cast<int>(own.size()) - 1))]];
        int x = static_cast<int>(t.pos[0]);
        int y = static_cast<int>(t.pos[1]);
        Zone zone {std::max(0, x - TERRITORY_SPAWN_REACH), std::min(MAP_SIDE - 1, x + TERRITORY_SPAWN_REACH),
                   std::max(0, y - TERRITORY_SPAWN_REACH), std::min(MAP_SIDE - 1, y + TERRITORY_SPAWN_REACH)};
        random_column(zone, ground);
    } else {
        random_column(TEAM_ZONES[team == 1 ? 1 : 0], ground);
    }
    out[0] = ground[0] + 0.5F;
    out[1] = ground[1] + 0.5F;
    out[2] = ground[2] - SPAWN_EYE;
}

// The two end cells never block the line: the first is not tested and the last is excluded, so b
// may lie inside a solid block.
bool world_clear_line(const float a[3], const float b[3]) {
    // Voxel walk from a's cell to b's cell.
    int x = cell(a[0]), y = cell(a[1]), z = cell(a[2]);
    int ex = cell(b[0]), ey = cell(b[1]), ez = cell(b[2]);
    float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    int step[3];
    float t_max[3];
    float t_delta[3];
    const int start[3] = {x, y, z};
    for (int i = 0; i < 3; i++) {
        step[i] = d[i] > 0 ? 1 : d[i] < 0 ? -1 : 0;
        if (step[i] == 0) {
            t_max[i] = t_delta[i] = INFINITY;
            continue;
        }
        float boundary = static_cast<float>(start[i] + (step[i] > 0 ? 1 : 0));
        // t_max is the fraction of the way from a to b at which the next cell face on this axis is
        // crossed, t_delta the fraction per cell. From 10.25 to 12.25 the faces at 11 and 12 come
        // at 0.375 and 0.875. An axis without movement gets infinity and is not chosen ahead of a
        // moving one.
        t_max[i] = (boundary - a[i]) / d[i];
        t_delta[i] = static_cast<float>(step[i]) / d[i];
    }
    int at[3] = {x, y, z};
    for (int n = 0; n < 200; n++) {
        if (at[0] == ex && at[1] == ey && at[2] == ez)
            return true;
        int axis = t_max[0] < t_max[1] ? (t_max[0] < t_max[2] ? 0 : 2) : (t_max[1] < t_max[2] ? 1 : 2);
        // The next face lies beyond b, so nothing is left to cross even if rounding kept the walk
        // from landing exactly in b's cell.
        if (t_max[axis] > 1.0F)
            return true;
        at[axis] += step[axis];
        t_max[axis] += t_delta[axis];
        if (!(at[0] == ex && at[1] == ey && at[2] == ez) && world_solid(at[0], at[1], at[2]))
            return false;
    }
    return true;
}

// Advances position and velocity in place. Height and depth swap roles, so (100, 200, 40) enters
// as (100, 23, 200); velocity only changes sign on that axis, without the 63.
void world_grenade_move(float pos[3], float v[3], float dt) {
    // The client's own flight, in its frame: y up, depth = 63 - y.
    Grenade g {};
    g.pos[0] = pos[0];
    g.pos[1] = 63.0F - pos[2];
    g.pos[2] = pos[1];
    g.velocity[0] = v[0];
    g.velocity[1] = -v[2];
    g.velocity[2] = v[1];
    grenade_move(&g, dt);
    pos[0] = g.pos[0];
    pos[1] = g.pos[2];
    pos[2] = 63.0F - g.pos[1];
    v[0] = g.velocity[0];
    v[1] = g.velocity[2];
    v[2] = -g.velocity[1];
}

void world_write_mode_state(PacketWriter* w) {
    if (config->mode == 0) {
        packet_write_u8(w, static_cast<uint8_t>(ctf.score[0]));
        packet_write_u8(w, static_cast<uint8_t>(ctf.score[1]));
        packet_write_u8(w, static_cast<uint8_t>(std::clamp(config->capture_limit, 0, 255)));
        // Bit 0: a first-team player carries the second team's intel; bit 1 the reverse.
        uint8_t flags = (ctf.carrier[1] >= 0 ? 1 : 0) | (ctf.carrier[0] >= 0 ? 2 : 0);
        packet_write_u8(w, flags);
        for (int team = 0; team < 2; team++) {
            if (ctf.carrier[team] >= 0) {
                packet_write_u8(w, static_cast<uint8_t>(ctf.carrier[team]));
                // Id and padding take 12 bytes, as much as the three floats of a resting intel, so
                // the fields after it stay at fixed offsets.
                uint8_t zeros[11] = {};
                packet_write_bytes(w, zeros, sizeof zeros);
            } else {
                for (float v : ctf.intel[team])
                    packet_write_f32(w, v);
            }
        }
        for (const auto& base : ctf.base)
            for (int i = 0; i < 3; i++)
                packet_write_f32(w, base[i]);
        return;
    }
    packet_write_u8(w, static_cast<uint8_t>(territories.size()));
    // Always 16 entries, the unused ones zero, so the length does not depend on the count written
    // before them.
    for (size_t i = 0; i < 16; i++) {
        Territory t = i < territories.size() ? territories[i] : Territory {};
        for (float v : t.pos)
            packet_write_f32(w, v);
        packet_write_u8(w, static_cast<uint8_t>(t.owner));
    }
}

void world_position_checks(int id) {
    int team = match_team(id);
    if (team < 0 || !match_alive(id))
        return;
    float p[3];
    match_wire_pos(id, p);
    if (config->mode == 0)
        ctf_checks(id, team, p);
    else
        tc_checks(id, p);
}

// Drops a carried intel at the player's place, so the match must still know that position when
// this is called. Neither part needs a mode check: without territories the loop is empty, and in
// mode 1 nobody carries.
void world_player_gone(int id) {
    drop_intel(id);
    for (size_t i = 0; i < territories.size(); i++) {
        if (!(territories[i].present >> id & 1))
            continue;
        territories[i].present &= ~(1U << id);
        territory_rate(i);
    }
}

void world_tick(float dt) {
    for (size_t i = 0; i < territories.size(); i++) {
        Territory& t = territories[i];
        if (t.rate == 0)
            continue;
        // Two unopposed attackers need 1 / (2 * 0.05) = 10 seconds to cross the whole bar. The
        // clamp makes the ends exact for the tests below.
        t.progress = std::clamp(t.progress + static_cast<float>(t.rate) * TERRITORY_SPEED * dt, 0.0F, 1.0F);
        int gaining = t.rate > 0 ? 1 : 0;
        bool done = gaining == 1 ? t.progress >= 1.0F : t.progress <= 0.0F;
        if (done && t.owner != gaining) {
            territory_capture(i, gaining);
            // A winning capture has replaced all territories, possibly with fewer, so the index is
            // checked again; the new ones start with rate 0 and are passed over.
            if (territories.size() <= i)
                return;
        }
    }
}

ServerCtfView server_ctf() {
    ServerCtfView v {};
    for (int team = 0; team < 2; team++) {
        v.score[team] = ctf.score[team];
        v.carrier[team] = ctf.carrier[team];
        std::copy(ctf.intel[team], ctf.intel[team] + 3, v.intel[team]);
        std::copy(ctf.base[team], ctf.base[team] + 3, v.base[team]);
    }
    return v;
}

std::vector<ServerTerritoryView> server_territories() {
    std::vector<ServerTerritoryView> out;
    for (const Territory& t : territories)
        out.push_back({{t.pos[0], t.pos[1], t.pos[2]}, t.owner, t.progress});
    return out;
}

// Moves the object without a broadcast and without looking at the map. Numbers are those of
// send_move_object, and one out of range is ignored.
void server_debug_place_object(int object, const float pos[3]) {
    if (config->mode == 0 && object >= 0 && object < 4) {
        float* target = object < 2 ? ctf.intel[object] : ctf.base[object - 2];
        std::copy(pos, pos + 3, target);
    } else if (config->mode == 1 && object >= 0 && static_cast<size_t>(object) < territories.size()) {
        std::copy(pos, pos + 3, territories[static_cast<size_t>(object)].pos);
    }
}
