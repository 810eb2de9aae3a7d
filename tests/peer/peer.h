#pragma once
// A scripted game server on loopback for tests and benchmarks: a test drives it
// step by step (accept or refuse a connect-data variant, send any packet, record
// everything the client sends, disconnect with a reason). Header-only so that a
// benchmark can use it without the test build. One thread; ENet must be
// initialised (peer_open does it).
#include "../support/wire.h"

#include <enet/enet.h>
#include <libdeflate.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

using PeerBytes = std::vector<uint8_t>;

struct PeerPacket {
    double time; // seconds on the peer's clock when it arrived
    PeerBytes bytes; // id first
};

struct TestPeer {
    ENetHost* host = nullptr;
    ENetPeer* client = nullptr;     // the connection that stands, if any
    std::vector<uint32_t> connects; // connect data of every connection request, in order
    std::vector<PeerPacket> received;
    std::vector<uint32_t> refused;  // connect data that is answered with a disconnect
    uint32_t refuse_reason = 0;
    size_t cursor = 0;              // first packet peer_wait_packet looks at
    bool client_left = false;
};

inline double peer_clock() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Listens on 127.0.0.1 at `port` (0: any free port). False when it cannot.
inline bool peer_open(TestPeer* p, uint16_t port = 0) {
    if (enet_initialize() != 0)
        return false;
    ENetAddress address {};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = port;
    p->host = enet_host_create(&address, 4, 1, 0, 0);
    if (!p->host)
        return false;
    enet_host_compress_with_range_coder(p->host);
    return true;
}

inline uint16_t peer_port(const TestPeer* p) {
    ENetAddress address {};
    enet_socket_get_address(p->host->socket, &address);
    return address.port;
}

inline void peer_close(TestPeer* p) {
    if (p->host)
        enet_host_destroy(p->host);
    p->host = nullptr;
    p->client = nullptr;
}

// Connections with this connect data are disconnected with `reason` at once.
inline void peer_refuse(TestPeer* p, uint32_t data, uint32_t reason) {
    p->refused.push_back(data);
    p->refuse_reason = reason;
}

// Services the host for `ms` milliseconds, recording what arrives.
inline void peer_service(TestPeer* p, int ms) {
    double end = peer_clock() + ms / 1000.0;
    do {
        ENetEvent event;
        double left = end - peer_clock();
        int wait = left > 0 ? static_cast<int>(left * 1000) : 0;
        if (enet_host_service(p->host, &event, static_cast<enet_uint32>(wait < 5 ? wait : 5)) <= 0)
            continue;
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT: {
            p->connects.push_back(event.data);
            bool refuse = false;
            for (uint32_t data : p->refused)
                refuse |= data == event.data;
            if (refuse) {
                enet_peer_disconnect(event.peer, p->refuse_reason);
            } else {
                p->client = event.peer;
                p->client_left = false;
            }
            break;
        }
        case ENET_EVENT_TYPE_RECEIVE:
            p->received.push_back(
                {peer_clock(), PeerBytes(event.packet->data, event.packet->data + event.packet->dataLength)});
            enet_packet_destroy(event.packet);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            if (event.peer == p->client) {
                p->client = nullptr;
                p->client_left = true;
            }
            break;
        default: break;
        }
    } while (peer_clock() < end);
}

// Services until a connection is accepted; false after `seconds`.
inline bool peer_wait_client(TestPeer* p, double seconds) {
    double end = peer_clock() + seconds;
    while (!p->client && peer_clock() < end)
        peer_service(p, 10);
    return p->client != nullptr;
}

// Services until a packet with this id arrives after the cursor; moves the cursor
// past it. False after `seconds`.
inline bool peer_wait_packet(TestPeer* p, uint8_t id, double seconds, PeerBytes* out = nullptr) {
    double end = peer_clock() + seconds;
    for (;;) {
        for (; p->cursor < p->received.size(); p->cursor++) {
            if (p->received[p->cursor].bytes[0] == id) {
                if (out)
                    *out = p->received[p->cursor].bytes;
                p->cursor++;
                return true;
            }
        }
        if (peer_clock() >= end)
            return false;
        peer_service(p, 10);
    }
}

// Sends one packet (id first) reliably on channel 0.
inline void peer_send(TestPeer* p, std::span<const uint8_t> packet) {
    if (!p->client)
        return;
    ENetPacket* out = enet_packet_create(packet.data(), packet.size(), ENET_PACKET_FLAG_RELIABLE);
    enet_peer_send(p->client, 0, out);
    enet_host_flush(p->host);
}

// Disconnects the client with a reason code and waits for it to go.
inline void peer_kick(TestPeer* p, uint32_t reason) {
    if (!p->client)
        return;
    enet_peer_disconnect_later(p->client, reason);
    double end = peer_clock() + 3;
    while (p->client && peer_clock() < end)
        peer_service(p, 10);
}

// ---- The map -------------------------------------------------------------------

// A rolling 512 x 512 terrain as VXL: per column one span with a coloured top run of
// two cells, solid to the bottom.
inline PeerBytes peer_test_map() {
    PeerBytes v;
    v.reserve(512 * 512 * 16);
    for (int y = 0; y < 512; y++) {
        for (int x = 0; x < 512; x++) {
            int top = 40 + static_cast<int>(8 * std::sin(x / 23.0) * std::cos(y / 31.0));
            uint8_t shade = static_cast<uint8_t>(((x / 16 + y / 16) & 1) ? 30 : 0);
            const uint8_t span[12] = {0, static_cast<uint8_t>(top), static_cast<uint8_t>(top + 1), 0,
                                      static_cast<uint8_t>(40 + shade), static_cast<uint8_t>(150 + shade), 60, 0,
                                      30, 70, 110, 0};
            v.insert(v.end(), span, span + 12);
        }
    }
    return v;
}

inline PeerBytes peer_zlib(const PeerBytes& data, int level = 6) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    PeerBytes out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

inline uint32_t peer_crc32(const PeerBytes& data) { return libdeflate_crc32(0, data.data(), data.size()); }

// Map start (the long form with the CRC most significant byte first, unless
// `short_form`), the stream in 8 KiB chunks, and state data for capture the flag.
inline void peer_send_map(TestPeer* p, const PeerBytes& stream, uint32_t crc, bool short_form, uint8_t local_id) {
    Wire start(18);
    start.u32(static_cast<uint32_t>(stream.size()));
    if (!short_form)
        start.u8(crc >> 24).u8(crc >> 16).u8(crc >> 8).u8(crc).text("rolling");
    peer_send(p, start.b);
    for (size_t at = 0; at < stream.size(); at += 8192) {
        Wire chunk(19);
        size_t end = at + 8192 < stream.size() ? at + 8192 : stream.size();
        chunk.b.insert(chunk.b.end(), stream.begin() + at, stream.begin() + end);
        peer_send(p, chunk.b);
        peer_service(p, 0);
    }
    Wire state(15);
    state.u8(local_id).u8(255).u8(200).u8(128);              // fog blue, green, red
    state.u8(220).u8(60).u8(20).u8(20).u8(180).u8(40);       // team colours
    state.text("Blue", false).pad(6).text("Green", false).pad(5).u8(0);
    state.u8(0).u8(0).u8(10).u8(0);                           // scores, limit, nobody carries
    for (float v : {100.f, 256.f, 30.f, 400.f, 256.f, 30.f, 90.f, 256.f, 30.f, 410.f, 256.f, 30.f})
        state.f32(v);
    peer_send(p, state.b);
}
