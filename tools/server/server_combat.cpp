/*
 * Checks what clients claim about hits, block edits and grenades against the server's own state
 * and applies what passes. The packet handlers act for the connection's id, return early on a
 * claim that fails, and otherwise call hurt or change the world; accepted edits and throws are
 * then broadcast. A grenade outlives its packet: on_grenade fills a slot in the shared grenades
 * array, and grenades_step moves it each tick until the fuse ends and explode runs. Digging also
 * affects hits, through the last_destroy time that on_hit reads.
 */
#include "server_match.h"

#include "map.h"

#include <algorithm>
#include <cmath>

namespace server_internal {

namespace {

// The target point in front of the shooter and within 5 blocks of its aim line.
bool aim_ok(const Client& shooter, const float target[3]) {
    float s[3];
    float f[3];
    wire_pos(shooter, s);
    wire_orientation(shooter, f);
    float d[3] = {target[0] - s[0], target[1] - s[1], target[2] - s[2]};
    if (std::sqrt(d[0] * d[0] + d[1] * d[1]) > HIT_RANGE)
        return false;
    float along = d[0] * f[0] + d[1] * f[1] + d[2] * f[2];
    if (along <= 0)
        return false;
    // Side is the horizontal unit vector at right angles to the aim. Looking straight up or down
    // leaves h near 0, too small to divide by, so the x axis stands in.
    float h = std::sqrt(f[0] * f[0] + f[1] * f[1]);
    float side[3] = {1, 0, 0};
    if (h > 1e-6F) {
        side[0] = -f[1] / h;
        side[1] = f[0] / h;
        side[2] = 0;
    }
    // Cross product of aim and side. An aim of (1, 0, 0) gives side (0, 1, 0) and up (0, 0, 1),
    // which is downward in wire depth; the sign is harmless because fabs is taken of both offsets.
    float up[3] = {f[1] * side[2] - f[2] * side[1], f[2] * side[0] - f[0] * side[2], f[0] * side[1] - f[1] * side[0]};
    float off_side = d[0] * side[0] + d[1] * side[1] + d[2] * side[2];
    float off_up = d[0] * up[0] + d[1] * up[1] + d[2] * up[2];
    return std::fabs(off_side) < HIT_OFF_AIM && std::fabs(off_up) < HIT_OFF_AIM;
}

// The rate rule: false (and a counted fault) when this block packet came too soon.
bool block_rate_ok(int id, float least) {
    Client& c = clients[id];
    double t = now();
    double since = t - c.last_block;
    // Stamped even when the packet is refused, so the gap is measured from the last attempt. With
    // least at 0.5, a packet accepted at 0 s and others at 0.4 and 0.8 s leave both later ones
    // refused.
    c.last_block = t;
    if (since >= least)
        return true;
    auto& fast = c.fast_blocks;
    fast.erase(std::remove_if(fast.begin(), fast.end(), [t](double at) { return t - at > FAST_BLOCKS_WINDOW; }),
               fast.end());
    fast.push_back(t);
    if (static_cast<int>(fast.size()) >= FAST_BLOCKS_KICK)
        kick(id, "Too many block edits");
    return false;
}

void echo_block_action(int id, int type, int x, int y, int z) {
    PacketWriter w = packet_writer(PACKET_BLOCK_ACTION);
    packet_write_u8(&w, static_cast<uint8_t>(id));
    packet_write_u8(&w, static_cast<uint8_t>(type));
    packet_write_s32(&w, x);
    packet_write_s32(&w, y);
    packet_write_s32(&w, z);
    broadcast(w, true);
}

void explode(const GrenadeState& g) {
    // Another client may hold the slot since the throw, so the generation must still match. A
    // thrower who left or changed team makes the grenade vanish without effect.
    const Client& thrower = clients[g.owner];
    if (!thrower.used || thrower.generation != g.owner_generation || thrower.team < 0 || thrower.team != g.owner_team)
        return;
    // Written so that NaN counts as outside too.
    if (!(g.pos[0] >= 0 && g.pos[0] <= 512 && g.pos[1] >= 0 && g.pos[1] <= 512 && g.pos[2] >= 0 && g.pos[2] <= 63))
        return;
    // Victims are judged before any cell is dug, so a wall the blast is about to remove still
    // shields those behind it. Teammates are spared, the thrower is not.
    for (int id = 0; id < SERVER_PLAYERS_MAX; id++) {
        const Client& v = clients[id];
        if (!v.used || !v.alive || v.team < 0 || (v.team == thrower.team && id != g.owner))
            continue;
        float p[3];
        wire_pos(v, p);
        if (!within(p, g.pos, GRENADE_REACH) || !world_clear_line(g.pos, p))
            continue;
        float d2 = (p[0] - g.pos[0]) * (p[0] - g.pos[0]) + (p[1] - g.pos[1]) * (p[1] - g.pos[1]) +
                   (p[2] - g.pos[2]) * (p[2] - g.pos[2]);
        // Inverse square falloff: 8 blocks away gives 4096 / 64 = 64. A distance of zero cannot be
        // divided by and gets a flat 100.
        float damage = d2 > 0 ? 4096.0F / d2 : 100.0F;
        hurt(id, g.owner, damage, 3, 1, g.pos);
    }
    int cx = static_cast<int>(std::floor(g.pos[0]));
    int cy = static_cast<int>(std::floor(g.pos[1]));
    int cz = static_cast<int>(std::floor(g.pos[2]));
    for (int dz = -1; dz <= 1; dz++)
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
                if (cz + dz < WORLD_FLOOR_Z && world_inside(cx + dx, cy + dy, cz + dz))
                    world_dig(cx + dx, cy + dy, cz + dz);
    echo_block_action(g.owner, 3, cx, cy, cz);
    world_reseat_objects();
}

// Pays for one gun hit from the rounds the weapon could have fired since the last
// check; false when they are spent.
bool hit_round_ok(Client& c) {
    double t = now();
    // The table's own delay, not the longer one rounds are counted by: no fair
    // client fires faster than it.
    const WeaponRules& weapon = rules_weapon(c.weapon);
    double delay = weapon.delay;
    // Credit in rounds refills with time and is capped at one round plus the lag slack, so waiting
    // does not save up a long burst. With a delay of 0.5 s and 8 pellets a hit costs 0.125: one
    // round pays for 8 hits, and 0.25 s later credit for 4 more is back.
    c.hit_rounds = std::min(1 + HIT_LAG_SLACK / delay, c.hit_rounds + (t - c.hit_rounds_at) / delay);
    c.hit_rounds_at = t;
    double cost = 1.0 / weapon.pellets; // a pellet's share of its round
    if (c.hit_rounds < cost - 1e-6)
        return false;
    c.hit_rounds -= cost;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Hits
// ---------------------------------------------------------------------------

void on_hit(int id, PacketReader* r) {
    Client& c = clients[id];
    int victim = packet_read_u8(r);
    int type = packet_read_u8(r);
    if (type > 4 || victim >= SERVER_PLAYERS_MAX) {
        stats.dropped++;
        return;
    }
    Client& v = clients[victim];
    if (!v.used || !v.alive || victim == id || v.team < 0)
        return;
    if (type <= 3 && !trigger_held(c))
        return;
    if (type == 4 && c.tool != TOOL_SPADE)
        return;
    float target[3];
    wire_pos(v, target);
    static constexpr float DROP[5] = {0.9F, 0.0F, 0.9F, 1.8F, 0.9F};
    // z grows downward, so adding lowers the point from the victim's eyes; type 1 is checked at
    // eye height itself.
    target[2] += DROP[type];
    if (!aim_ok(c, target))
        return;
    float from[3];
    wire_pos(c, from);
    if (type == 4 && !within(from, target, SPADE_HIT_REACH))
        return;
    if (v.team == c.team) {
        // With the default window of 2 s, a player who dug at t = 10 can be shot by teammates
        // until just before t = 12. The spade gets no such exception.
        bool gun_on_digger = type <= 3 && config.destroyer_damage && now() - v.last_destroy < config.destroyer_window;
        if (!config.team_damage && !gun_on_digger)
            return;
    }
    // Tested last because it spends credit: a hit refused for an earlier reason costs the shooter
    // nothing.
    if (type <= 3 && !hit_round_ok(c))
        return;
    int damage = type == 4 ? config.spade_damage : rules_weapon(c.weapon).damage[type];
    int kill_type = type == 4 ? 2 : type == 1 ? 1 : 0;
    hurt(victim, id, static_cast<float>(damage), kill_type, 1, from);
}

// ---------------------------------------------------------------------------
// Block edits
// ---------------------------------------------------------------------------

void on_block_action(int id, PacketReader* r) {
    Client& c = clients[id];
    packet_read_u8(r);
    int type = packet_read_u8(r);
    int x = packet_read_s32(r);
    int y = packet_read_s32(r);
    int z = packet_read_s32(r);
    // Type 3 is refused, since blasts come from explode alone. A packet that fails here neither
    // restarts the rate timer nor counts as a fault.
    if (type > 2 || !c.alive || z >= WORLD_FLOOR_Z || !world_inside(x, y, z))
        return;
    float least = BLOCK_RATE;
    if (c.tool == TOOL_GRENADE)
        least = GRENADE_HOLD_RATE;
    else if (type == 1 && c.tool == TOOL_GUN)
        least = rules_weapon(c.weapon).destroy_rate;
    if (!block_rate_ok(id, least) || !clients[id].used)
        return;
    float from[3];
    wire_pos(c, from);
    float cell[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    if (type == 0) {
        // The count drops even when the build then fails (no lower than the debt).
        c.blocks = std::max(c.blocks - 1, BLOCKS_DEBT - 1);
        // If the debt limit were -5, a count of -4 would drop to -5 and could still build; the
        // next attempt drops to -6 and is refused, and further ones stay at -6.
        if (c.blocks < BLOCKS_DEBT || c.tool != TOOL_BLOCK || !within(from, cell, BUILD_REACH) ||
            !world_has_solid_neighbour(x, y, z) || world_solid(x, y, z))
            return;
        world_build(x, y, z, c.color);
    } else {
        if (!world_solid(x, y, z))
            return;
        if (c.tool == TOOL_SPADE) {
            if (!within(from, cell, BUILD_REACH))
                return;
        } else if (type != 1 || !trigger_held(c)) {
            return;
        }
        // Only the single dig earns a block back, and only when world_dig reports success; the
        // three-cell dig of type 2 earns none.
        if (type == 1) {
            if (world_dig(x, y, z))
                c.blocks = std::min(BLOCKS_MAX, c.blocks + 1);
        } else {
            for (int dz : {0, 1, -1})
                if (z + dz < WORLD_FLOOR_Z)
                    world_dig(x, y, z + dz);
        }
        c.last_destroy = now();
    }
    echo_block_action(id, type, x, y, z);
    world_reseat_objects();
}

void on_block_line(int id, PacketReader* r) {
    Client& c = clients[id];
    packet_read_u8(r);
    int p[6];
    for (int& v : p)
        v = packet_read_s32(r);
    if (!c.alive || !c.line_armed || c.tool != TOOL_BLOCK)
        return;
    if (!block_rate_ok(id, BLOCK_RATE) || !clients[id].used)
        return;
    // Cleared before the checks below, so a refused line uses up the arming too, while one sent
    // too soon leaves it in place.
    c.line_armed = false;
    if (!world_inside(p[0], p[1], p[2]) || !world_inside(p[3], p[4], p[5]))
        return;
    float from[3];
    wire_pos(c, from);
    float start[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    float end[3] = {static_cast<float>(p[3]), static_cast<float>(p[4]), static_cast<float>(p[5])};
    if (!within(end, from, BUILD_REACH) || !within(start, c.line_origin, BUILD_REACH) ||
        !world_has_solid_neighbour(p[0], p[1], p[2]) || !world_has_solid_neighbour(p[3], p[4], p[5]))
        return;
    BlockPoint cells[MAP_CUBE_LINE_MAX];
    int count = map_cube_line(p[0], p[1], p[2], p[3], p[4], p[5], cells);
    // Up to 5 blocks on credit: 10 in hand allow a line of 15 cells and leave -5. Cells already
    // solid are charged as well.
    if (count > c.blocks + 5)
        return;
    // Every client builds the whole line from the echo, so a line with a cell that
    // cannot take a block is refused as a whole rather than built in part.
    for (int i = 0; i < count; i++)
        if (!world_solid(cells[i].x, cells[i].y, cells[i].z) &&
            (cells[i].z >= WORLD_FLOOR_Z || !world_inside(cells[i].x, cells[i].y, cells[i].z)))
            return;
    for (int i = 0; i < count; i++)
        if (!world_solid(cells[i].x, cells[i].y, cells[i].z))
            world_build(cells[i].x, cells[i].y, cells[i].z, c.color);
    c.blocks -= count;
    PacketWriter w = packet_writer(PACKET_BLOCK_LINE);
    packet_write_u8(&w, static_cast<uint8_t>(id));
    for (int v : p)
        packet_write_s32(&w, v);
    broadcast(w, true);
    world_reseat_objects();
}

// ---------------------------------------------------------------------------
// Grenades
// ---------------------------------------------------------------------------

void on_grenade(int id, PacketReader* r) {
    Client& c = clients[id];
    packet_read_u8(r);
    float fuse = packet_read_f32(r);
    float pos[3];
    float vel[3];
    packet_read_raw3(r, pos);
    packet_read_raw3(r, vel);
    // Tested before anything is computed, because NaN compares false and would pass the clamp and
    // the speed limit unnoticed.
    if (!std::isfinite(fuse) || !finite3(pos) || !finite3(vel)) {
        kick(id, "Invalid grenade");
        return;
    }
    if (!c.alive || c.grenades <= 0)
        return;
    c.grenades--;
    fuse = std::clamp(fuse, 0.0F, GRENADE_FUSE_MAX);
    float server[3];
    wire_pos(c, server);
    if (!within(pos, server, GRENADE_POS_SLACK))
        std::copy(server, server + 3, pos);
    // Body velocity has its y axis pointing up; this turns it into wire axes as (x, z, -y).
    float own[3] = {c.body.velocity[0], c.body.velocity[2], -c.body.velocity[1]};
    float rel[3] = {vel[0] - own[0], vel[1] - own[1], vel[2] - own[2]};
    float length = std::sqrt(rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2]);
    // Only the speed relative to the thrower is capped, so running adds to a throw. With own (1,
    // 0, 0), vel (5, 0, 0) and a limit of 2, the relative 4 is cut to 2 and the result is (3, 0,
    // 0).
    if (length > GRENADE_SPEED_MAX)
        for (int i = 0; i < 3; i++)
            vel[i] = own[i] + rel[i] * GRENADE_SPEED_MAX / length;
    // Velocities that overflowed on the way are no throw at all.
    if (!finite3(vel))
        vel[0] = vel[1] = vel[2] = 0;
    for (GrenadeState& g : grenades) {
        if (g.active)
            continue;
        g = {true, id, c.generation, c.team, now() + fuse, {pos[0], pos[1], pos[2]}, {vel[0], vel[1], vel[2]}};
        break;
    }
    PacketWriter w = packet_writer(PACKET_GRENADE);
    packet_write_u8(&w, static_cast<uint8_t>(id));
    packet_write_f32(&w, fuse);
    for (float v : pos)
        packet_write_f32(&w, v);
    for (float v : vel)
        packet_write_f32(&w, v);
    broadcast(w, false, id);
}

void grenades_step() {
    for (GrenadeState& g : grenades) {
        if (!g.active)
            continue;
        if (now() >= g.explode_at) {
            g.active = false;
            explode(g);
            continue;
        }
        world_grenade_move(g.pos, g.velocity, SERVER_TICK);
    }
}

} // namespace server_internal
