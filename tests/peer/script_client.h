/*
 * Runs the client side of a game session over ENet and keeps its results in public fields that a
 * test reads directly. Network input is taken in only while pump() runs, and connect(), wait() and
 * wait_for() reach it through wait(), so the fields stand still between those calls. pump() passes
 * events to handle(), which records the packet, then answers it or updates players and map. Packet
 * 18 empties the stream, 19 adds to it, 15 inflates it into the map, and 13 and 14 edit that map.
 */
#pragma once
// A scripted game client on loopback for tests of the server: it connects, answers
// the housekeeping packets, downloads and inflates the map into a store of its own,
// applies the block edits it is sent the way the game does, and keeps every other
// packet for the test to look at. One thread; ENet must be initialised.
#include "../support/wire.h"

#include "map.h"
#include "map_store.h"

#include <enet/enet.h>
#include <libdeflate.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

using ClientBytes = std::vector<uint8_t>;

// Steady time, so a change of the system clock cannot stretch or cut a timeout.
inline double script_clock() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct ScriptPlayer {
    bool connected = false;
    int team = -2;
    float pos[3] = {};
};

struct ScriptClient {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool connected = false, left = false;
    uint32_t reason = 0;
    int id = -1;
    bool have_map = false;
    ClientBytes stream;
    VoxelMap map {};
    ClientBytes state;                 // the last PacketStateData
    std::vector<ClientBytes> received; // everything but map chunks, id first
    ScriptPlayer players[32];
    uint8_t color[3] = {200, 40, 40};  // red, green, blue of every player's blocks
    int cached_answer = 0;             // PacketMapCached to a long map start (-1: none)
    int chunks = 0;                    // map chunks received

    ScriptClient() = default;
    // The client owns its ENet host and map through raw pointers, so a copy would release both
    // twice.
    ScriptClient(const ScriptClient&) = delete;
    ~ScriptClient() { close(); }

    // Destroying a host does not notify the other side, so a live connection is ended explicitly
    // first. The pointers are nulled so that the destructor can follow an explicit call.
    void close() {
        if (peer && connected) {
            enet_peer_disconnect_now(peer, 0);
            enet_host_flush(host);
        }
        if (host)
            enet_host_destroy(host);
        host = nullptr;
        peer = nullptr;
        if (map.geometry)
            vxl_free(&map);
    }

    bool connect(int port, uint32_t data = 3, double seconds = 10) {
        host = enet_host_create(nullptr, 1, 1, 0, 0);
        if (!host)
            return false;
        // ENet compression has to match at both ends, so the server's host needs the range coder
        // too.
        enet_host_compress_with_range_coder(host);
        ENetAddress address {};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = static_cast<enet_uint16>(port);
        peer = enet_host_connect(host, &address, 1, data);
        // ENet reports a failed attempt as a disconnect, so testing `left` ends the wait early
        // instead of using up the timeout.
        return peer && wait([this] { return connected || left; }, seconds) && connected;
    }

    // Dropped silently unless connected. ENet copies the bytes, so callers may pass local arrays,
    // and the flush sends them without waiting for the next pump.
    void send(std::span<const uint8_t> packet) {
        if (!peer || !connected)
            return;
        enet_peer_send(peer, 0, enet_packet_create(packet.data(), packet.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host);
    }

    // Handles everything waiting, then services for up to `ms` milliseconds.
    void pump(int ms = 0) {
        if (!host)
            return;
        double end = script_clock() + ms / 1000.0;
        ENetEvent event;
        for (;;) {
            while (enet_host_service(host, &event, 0) > 0)
                handle(event);
            if (script_clock() >= end)
                break;
            // Blocks for up to 1 ms, which keeps the loop from spinning; whatever else arrived is
            // drained on the next pass.
            if (enet_host_service(host, &event, 1) > 0)
                handle(event);
        }
    }

    // Pumps until `done` holds; false after `seconds`.
    bool wait(const std::function<bool()>& done, double seconds) {
        double end = script_clock() + seconds;
        // The condition is tested before the deadline, so one that already holds succeeds without
        // pumping, and one met by the last pump still counts.
        while (!done()) {
            if (script_clock() > end)
                return false;
            pump(5);
        }
        return true;
    }

    std::vector<ClientBytes> of(uint8_t packet) const {
        std::vector<ClientBytes> out;
        for (const ClientBytes& b : received)
            if (b[0] == packet)
                out.push_back(b);
        return out;
    }
    // Searches everything received so far, so a packet from before the call satisfies it too; use
    // `match` to tell a new one apart.
    bool wait_for(uint8_t packet, double seconds, const std::function<bool(const ClientBytes&)>& match = nullptr) {
        return wait([&] {
            for (const ClientBytes& b : received)
                if (b[0] == packet && (!match || match(b)))
                    return true;
            return false;
        }, seconds);
    }

    bool solid(int x, int y, int z) const { return vxl_issolid(&map, x, y, z); }

private:
    void handle(const ENetEvent& event) {
        if (event.type == ENET_EVENT_TYPE_CONNECT) {
            connected = true;
            return;
        }
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            connected = false;
            left = true;
            reason = event.data;
            return;
        }
        if (event.type != ENET_EVENT_TYPE_RECEIVE)
            return;
        ClientBytes b(event.packet->data, event.packet->data + event.packet->dataLength);
        enet_packet_destroy(event.packet);
        // Empty packets stop here, which is why b[0] can be read unchecked below and in the
        // searches over `received`.
        if (b.empty())
            return;
        if (b[0] == 19) {
            stream.insert(stream.end(), b.begin() + 1, b.end());
            chunks++;
            return;
        }
        received.push_back(b);
        switch (b[0]) {
        case 18:
            stream.clear();
            if (b.size() > 5 && cached_answer >= 0) {
                const uint8_t answer[2] = {31, static_cast<uint8_t>(cached_answer)};
                send(answer);
            }
            break;
        case 15: load_map(b); break;
        case 31: { // handshake: echo
            ClientBytes reply = b;
            reply[0] = 32;
            send(reply);
            break;
        }
        case 33: {
            ClientBytes version = {34, 0x42, 0, 1, 4, 't', 'e', 's', 't'};
            send(version);
            break;
        }
        case 12: // create player: id, weapon, team, x, y, z, name
            // Four single bytes and three 4-byte floats make 16; the id must also fit the 32
            // slots.
            if (b.size() >= 16 && b[1] < 32) {
                ScriptPlayer& p = players[b[1]];
                p.connected = true;
                // Signed, so a team byte of 255 reads as -1.
                p.team = static_cast<int8_t>(b[3]);
                std::memcpy(p.pos, &b[4], 12);
            }
            break;
        case 20:
            if (b.size() >= 2 && b[1] < 32)
                players[b[1]].connected = false;
            break;
        case 2:
            // Entries are 24 bytes, indexed by player, with the position in the first 12. A
            // 49-byte packet holds two: 48 <= 48 passes for i = 1, 72 fails for i = 2.
            for (size_t i = 0; (i + 1) * 24 <= b.size() - 1 && i < 32; i++)
                std::memcpy(players[i].pos, &b[1 + i * 24], 12);
            break;
        case 13: apply_block_action(b); break;
        case 14: apply_block_line(b); break;
        default: break;
        }
    }

    // The id and state are stored even if inflating fails; in that case the previous map and
    // have_map stay as they were.
    void load_map(const ClientBytes& b) {
        state = b;
        id = b.size() > 1 ? b[1] : -1;
        // libdeflate needs the whole output buffer up front and fails if the data does not fit;
        // `out` then gives the real length.
        ClientBytes vxl(MAP_VXL_MAX_SIZE / 4);
        size_t out = 0;
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        auto result = libdeflate_zlib_decompress(d, stream.data(), stream.size(), vxl.data(), vxl.size(), &out);
        libdeflate_free_decompressor(d);
        if (result != LIBDEFLATE_SUCCESS)
            return;
        if (map.geometry)
            vxl_free(&map);
        have_map = vxl_create(&map, 512, 512, 64, vxl.data(), out) == 1;
    }

    // Copies because the offset may be unaligned. Uses the host's byte order, and callers check
    // the size first.
    static int32_t s32(const ClientBytes& b, size_t at) {
        int32_t v;
        std::memcpy(&v, &b[at], 4);
        return v;
    }

    // Red lands in bits 16 to 23 and blue in the lowest byte: the default {200, 40, 40} gives
    // 0xC82828.
    uint32_t store_color() const { return uint32_t {color[2]} | uint32_t {color[1]} << 8 | uint32_t {color[0]} << 16; }

    // The game's handling of block actions, in the store frame (wire coordinates).
    void apply_block_action(const ClientBytes& b) {
        if (b.size() < 15)
            return;
        int type = b[2];
        int x = s32(b, 3), y = s32(b, 7), z = s32(b, 11);
        if (type == 0) {
            vxl_set(&map, x, y, z, store_color());
        } else if (type == 1) {
            // A single removal spares only layer 63, while the two larger ones below spare 62 as
            // well.
            if (z < 63)
                vxl_setair(&map, x, y, z);
        } else if (type == 2) {
            // A column of three around z: at z = 61 it clears 60 and 61 and leaves 62.
            for (int k = z - 1; k <= z + 1; k++)
                if (k < 62)
                    vxl_setair(&map, x, y, k);
        } else if (type == 3) {
            // A 3x3x3 cube around the block; at z = 61 the limit leaves two layers, 18 cells.
            for (int k = z - 1; k <= z + 1; k++)
                for (int j = y - 1; j <= y + 1; j++)
                    for (int i = x - 1; i <= x + 1; i++)
                        if (k < 62)
                            vxl_setair(&map, i, j, k);
        }
    }

    void apply_block_line(const ClientBytes& b) {
        // Two leading bytes and six 4-byte coordinates, the line's two end points. Cells that are
        // already solid keep their colour.
        if (b.size() < 26)
            return;
        BlockPoint cells[MAP_CUBE_LINE_MAX];
        int n = map_cube_line(s32(b, 2), s32(b, 6), s32(b, 10), s32(b, 14), s32(b, 18), s32(b, 22), cells);
        for (int i = n - 1; i >= 0; i--)
            if (!vxl_issolid(&map, cells[i].x, cells[i].y, cells[i].z))
                vxl_set(&map, cells[i].x, cells[i].y, cells[i].z, store_color());
    }
};

