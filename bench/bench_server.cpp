// One tick of the local server with 32 players on a generated map: every player
// walks forward and back (turning slowly), sends its orientation, and builds and digs a block next
// to it in turns as fast as the rate rule allows; world updates go out every sixth
// tick. The packets a tick's players send are handled inside the timed region.
#include "map.h"
#include "mapgen_terrain.h"
#include "network_codec.h"
#include "player.h"
#include "server.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

size_t sent_bytes = 0;
size_t edits_seen = 0; // block actions delivered to player 0
void count_send(int client, std::span<const uint8_t> packet, bool) {
    sent_bytes += packet.size();
    edits_seen += client == 0 && packet[0] == PACKET_BLOCK_ACTION;
}
void no_disconnect(int, uint32_t) {}

struct Bot {
    int id;
    float x, y;
    float angle;
    int cell[3];
    bool built;
};

void receive(int id, const PacketWriter& w) { server_receive(id, std::span<const uint8_t>(w.data.data(), w.length)); }

void two_bytes(int id, uint8_t packet_id, uint8_t value) {
    PacketWriter w = packet_writer(packet_id);
    packet_write_u8(&w, static_cast<uint8_t>(id));
    packet_write_u8(&w, value);
    receive(id, w);
}

// An air cell on solid ground within 3 columns of the eye point and 6 of it on every
// axis, above the two bottom layers; false in the water.
bool ground_cell(const float eye[3], int out[3]) {
    int feet = static_cast<int>(eye[2] + 2.4F);
    for (int r = 1; r <= 3; r++)
        for (int dy = -r; dy <= r; dy++)
            for (int dx = -r; dx <= r; dx++) {
                int x = static_cast<int>(eye[0]) + dx;
                int y = static_cast<int>(eye[1]) + dy;
                for (int z = feet - 3; z <= feet + 1; z++) {
                    if (z < 1 || z >= 62 || std::fabs(static_cast<float>(z) - eye[2]) >= 6)
                        continue;
                    if (!vxl_issolid(&map, x, y, z) && vxl_issolid(&map, x, y, z + 1)) {
                        out[0] = x;
                        out[1] = y;
                        out[2] = z;
                        return true;
                    }
                }
            }
    return false;
}

void BM_ServerTick32(benchmark::State& state) {
    static const std::vector<uint8_t> vxl = mapgen_encode(mapgen_generate(1));
    ServerConfig config;
    config.max_players = 32;
    config.welcome.clear();
    config.balance = 0;
    server_init(config, {count_send, no_disconnect, nullptr}, vxl, "bench");
    std::vector<Bot> bots;
    for (int i = 0; i < 32; i++) {
        uint32_t reason;
        int id = server_admit(3, static_cast<uint32_t>(i), &reason);
        server_debug_skip_download(id);
        PacketWriter join = packet_writer(PACKET_EXISTING_PLAYER);
        for (int v : {id, i % 2, i % 3, 2})
            packet_write_u8(&join, static_cast<uint8_t>(v));
        packet_write_u32(&join, 0);
        packet_write_bytes(&join, "\x09\x09\x09bot", 7);
        receive(id, join);
        Bot b {id, 40.0F + 13.0F * static_cast<float>(i % 8), 150.0F + 25.0F * static_cast<float>(i / 8),
               static_cast<float>(i), {}, false};
        // On land, away from the water.
        while (!vxl_issolid(&map, static_cast<int>(b.x), static_cast<int>(b.y), 62))
            b.y += 3;
        int top;
        vxl_gettop(&map, static_cast<int>(b.x), static_cast<int>(b.y), &top);
        float eye[3] = {b.x + 0.5F, b.y + 0.5F, static_cast<float>(top) - 2.4F};
        server_debug_place(id, eye);
        two_bytes(id, PACKET_INPUT_DATA, PLAYER_KEY_FORWARD);
        bots.push_back(b);
    }
    int tick = 0;
    sent_bytes = edits_seen = 0;
    for (auto _ : state) {
        for (Bot& b : bots) {
            // Forward and back in turns of 2 s, so that the walk stays on land.
            if ((tick + b.id) % 120 == 0)
                two_bytes(b.id, PACKET_INPUT_DATA, (tick / 120) % 2 ? PLAYER_KEY_BACKWARD : PLAYER_KEY_FORWARD);
            // Orientation: turning every tick, so that the walk goes round in small circles.
            b.angle += 0.01F;
            PacketWriter o = packet_writer(PACKET_ORIENTATION_DATA);
            packet_write_f32(&o, std::cos(b.angle));
            packet_write_f32(&o, std::sin(b.angle));
            packet_write_f32(&o, 0);
            receive(b.id, o);
            // Every 7th tick (more than the 0.1 s rule) a build, the next time a dig.
            if ((tick + b.id) % 7 != 0)
                continue;
            ServerPlayerView v = server_player(b.id);
            if (!v.alive)
                continue;
            PacketWriter edit = packet_writer(PACKET_BLOCK_ACTION);
            packet_write_u8(&edit, static_cast<uint8_t>(b.id));
            if (!b.built) {
                two_bytes(b.id, PACKET_SET_TOOL, TOOL_BLOCK);
                // An air cell on the ground near the feet, within reach.
                if (!ground_cell(v.pos, b.cell))
                    continue;
                packet_write_u8(&edit, 0);
            } else {
                two_bytes(b.id, PACKET_SET_TOOL, TOOL_SPADE);
                packet_write_u8(&edit, 1);
            }
            for (int c : b.cell)
                packet_write_s32(&edit, c);
            receive(b.id, edit);
            b.built = !b.built;
        }
        server_tick();
        tick++;
    }
    state.counters["bytes_per_tick"] = static_cast<double>(sent_bytes) / static_cast<double>(tick);
    state.counters["edits_per_tick"] = static_cast<double>(edits_seen) / static_cast<double>(tick);
    int alive = 0;
    for (const Bot& b : bots)
        alive += server_player(b.id).alive;
    state.counters["alive"] = alive;
    server_shutdown(0);
}
BENCHMARK(BM_ServerTick32)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

// A newcomer after an edit: the tick that starts its download writes the changed
// map as VXL and compresses it (the stall every join after an edit costs).
void BM_MapSnapshotAfterAnEdit(benchmark::State& state) {
    static const std::vector<uint8_t> vxl = mapgen_encode(mapgen_generate(1));
    ServerConfig config;
    config.welcome.clear();
    server_init(config, {count_send, no_disconnect, nullptr}, vxl, "bench");
    uint32_t reason;
    int builder = server_admit(3, 1, &reason);
    server_debug_skip_download(builder);
    PacketWriter join = packet_writer(PACKET_EXISTING_PLAYER);
    for (int v : {builder, 0, 0, 2})
        packet_write_u8(&join, static_cast<uint8_t>(v));
    packet_write_u32(&join, 0);
    packet_write_bytes(&join, "\x09\x09\x09bot", 7);
    receive(builder, join);
    two_bytes(builder, PACKET_SET_TOOL, TOOL_SPADE);
    size_t compressed = 0;
    int z = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ServerPlayerView v = server_player(builder);
        int x = static_cast<int>(v.pos[0]) + 1;
        int y = static_cast<int>(v.pos[1]);
        vxl_gettop(&map, x, y, &z);
        for (int i = 0; i < 8; i++)
            server_tick(); // the dig rate
        PacketWriter dig = packet_writer(PACKET_BLOCK_ACTION);
        packet_write_u8(&dig, static_cast<uint8_t>(builder));
        packet_write_u8(&dig, 1);
        for (int c : {x, y, z})
            packet_write_s32(&dig, c);
        receive(builder, dig);
        int id = server_admit(3, 2, &reason);
        sent_bytes = 0;
        state.ResumeTiming();
        server_tick();
        state.PauseTiming();
        compressed = sent_bytes;
        server_leave(id);
        state.ResumeTiming();
    }
    state.counters["first_batch_bytes"] = static_cast<double>(compressed);
    server_shutdown(0);
}
BENCHMARK(BM_MapSnapshotAfterAnEdit)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
