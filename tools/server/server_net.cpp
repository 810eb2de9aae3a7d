#include "server_net.h"

#include "server_http.h"

#include "log.h"
#include "network_codec.h"

#include <enet/enet.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Connections beyond the match's 32 get a slot long enough to be told "server full",
// and there are slots to spare for handshakes: one address may have only a few
// under way, and one that is not finished soon is given up.
constexpr size_t HOST_PEERS = 4 * SERVER_PLAYERS_MAX;
constexpr int PENDING_PER_ADDRESS = 32;
constexpr auto HANDSHAKE_TIME = std::chrono::seconds(2);
constexpr enet_uint32 REFUSED_TIMEOUT_MS = 2000;
// ENet applies the limit both ways: the largest packet is a map chunk going out;
// the largest a client sends is a chat line.
constexpr size_t MAX_PACKET_SIZE = 2 * SERVER_CHUNK_SIZE;
constexpr size_t MAX_WAITING_DATA = 64 * 1024;
constexpr size_t LAN_REPLY_MAX = 511;
constexpr int MAX_TICKS_BEHIND = 30;

ENetHost* host = nullptr;
// A server bound to a loopback address hears no loopback broadcasts on its game
// socket (they are addressed to 127.255.255.255); this socket listens for them.
ENetSocket broadcast_socket = ENET_SOCKET_NULL;
std::array<ENetPeer*, SERVER_PLAYERS_MAX> peers {};
std::atomic<bool> running {false};
int bound_port = 0;
std::chrono::steady_clock::time_point next_tick;
// When each host peer's handshake began (the epoch while it has none under way).
std::array<std::chrono::steady_clock::time_point, HOST_PEERS> handshake_since {};

intptr_t peer_id(const ENetPeer* peer) { return reinterpret_cast<intptr_t>(peer->data) - 1; }

void net_send(int client, std::span<const uint8_t> packet, bool reliable) {
    ENetPeer* peer = peers[static_cast<size_t>(client)];
    if (!peer)
        return;
    ENetPacket* out =
        enet_packet_create(packet.data(), packet.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED);
    if (out && enet_peer_send(peer, 0, out) < 0)
        enet_packet_destroy(out);
}

void net_disconnect(int client, uint32_t reason) {
    ENetPeer* peer = peers[static_cast<size_t>(client)];
    if (!peer)
        return;
    // Later: the kick reason queued before still goes out.
    enet_peer_disconnect_later(peer, reason);
    peer->data = nullptr;
    peers[static_cast<size_t>(client)] = nullptr;
}

int net_busy(int client) {
    ENetPeer* peer = peers[static_cast<size_t>(client)];
    if (!peer)
        return 1;
    return !enet_list_empty(&peer->sentReliableCommands) || !enet_list_empty(&peer->outgoingCommands);
}

// The answer to a raw datagram, or "" when it is none of ours: pings and LAN discovery.
std::string raw_reply(const uint8_t* data, size_t length) {
    if (length == 5 && std::memcmp(data, "HELLO", 5) == 0)
        return "HI";
    if (length == 8 && std::memcmp(data, "HELLOLAN", 8) == 0) {
        std::string reply = server_net_describe();
        if (reply.size() > LAN_REPLY_MAX)
            reply.resize(LAN_REPLY_MAX);
        return reply;
    }
    return "";
}

// Replies go out of the game socket, so that the sender sees the game's address.
void send_reply(const ENetAddress& to, const std::string& reply) {
    ENetBuffer buffer {};
    buffer.data = const_cast<char*>(reply.data());
    buffer.dataLength = reply.size();
    enet_socket_send(host->socket, &to, &buffer, 1);
}

bool handshaking(const ENetPeer& peer) {
    return peer.state == ENET_PEER_STATE_CONNECTING || peer.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT ||
           peer.state == ENET_PEER_STATE_CONNECTION_PENDING || peer.state == ENET_PEER_STATE_CONNECTION_SUCCEEDED;
}

// A datagram that asks for a new connection: its header names no peer yet.
bool connect_request(const uint8_t* data, size_t length) {
    if (length < sizeof(enet_uint16))
        return false;
    enet_uint16 header;
    std::memcpy(&header, data, sizeof header);
    header = ENET_NET_TO_HOST_16(header);
    return (header & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK)) ==
           ENET_PROTOCOL_MAXIMUM_PEER_ID;
}

int handshakes_from(const ENetHost* h, enet_uint32 address) {
    int n = 0;
    for (size_t i = 0; i < h->peerCount; i++)
        n += handshaking(h->peers[i]) && h->peers[i].address.host == address;
    return n;
}

int ENET_CALLBACK intercept(ENetHost* h, ENetEvent*) {
    std::string reply = raw_reply(h->receivedData, h->receivedDataLength);
    if (!reply.empty()) {
        send_reply(h->receivedAddress, reply);
        return 1;
    }
    // Dropped unanswered: a real client asks again.
    if (connect_request(h->receivedData, h->receivedDataLength) &&
        handshakes_from(h, h->receivedAddress.host) >= PENDING_PER_ADDRESS)
        return 1;
    return 0;
}

// Gives up handshakes that take too long: a client that never answers would hold
// its slot for half a minute.
void expire_handshakes() {
    auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < host->peerCount && i < HOST_PEERS; i++) {
        ENetPeer* peer = &host->peers[i];
        if (!handshaking(*peer) || peer->state == ENET_PEER_STATE_CONNECTION_SUCCEEDED) {
            handshake_since[i] = {};
            continue;
        }
        if (handshake_since[i] == std::chrono::steady_clock::time_point {}) {
            handshake_since[i] = now;
        } else if (now - handshake_since[i] > HANDSHAKE_TIME) {
            log_info("a connection request from %u.%u.%u.%u was not completed", peer->address.host & 0xFF,
                     peer->address.host >> 8 & 0xFF, peer->address.host >> 16 & 0xFF, peer->address.host >> 24);
            enet_peer_reset(peer);
            handshake_since[i] = {};
        }
    }
}

void poll_broadcasts() {
    if (broadcast_socket == ENET_SOCKET_NULL)
        return;
    for (int i = 0; i < 16; i++) {
        uint8_t data[64];
        ENetBuffer buffer {data, sizeof data};
        ENetAddress from {};
        int n = enet_socket_receive(broadcast_socket, &from, &buffer, 1);
        if (n <= 0)
            return;
        std::string reply = raw_reply(data, static_cast<size_t>(n));
        if (!reply.empty())
            send_reply(from, reply);
    }
}

void open_broadcast_socket(const std::string& bind, int port) {
    if (bind.rfind("127.", 0) != 0)
        return;
    broadcast_socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    ENetAddress address {};
    enet_address_set_host_ip(&address, "127.255.255.255");
    address.port = static_cast<enet_uint16>(port);
    if (broadcast_socket == ENET_SOCKET_NULL || enet_socket_set_option(broadcast_socket, ENET_SOCKOPT_NONBLOCK, 1) < 0 ||
        enet_socket_bind(broadcast_socket, &address) < 0) {
        log_warn("LAN discovery on loopback is not answered (port %i)", port);
        if (broadcast_socket != ENET_SOCKET_NULL)
            enet_socket_destroy(broadcast_socket);
        broadcast_socket = ENET_SOCKET_NULL;
    }
}

void handle_event(const ENetEvent& event) {
    switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT: {
        uint32_t reason = 0;
        int id = server_admit(event.data, event.peer->address.host, &reason);
        if (id < 0) {
            log_info("connection refused (reason %u)", reason);
            event.peer->data = nullptr;
            enet_peer_timeout(event.peer, 0, REFUSED_TIMEOUT_MS, REFUSED_TIMEOUT_MS);
            enet_peer_disconnect(event.peer, reason);
            break;
        }
        event.peer->data = reinterpret_cast<void*>(static_cast<intptr_t>(id) + 1);
        peers[static_cast<size_t>(id)] = event.peer;
        // Hostile clients should not make the server hold much for them.
        enet_peer_timeout(event.peer, 0, 5000, 15000);
        break;
    }
    case ENET_EVENT_TYPE_RECEIVE: {
        intptr_t id = peer_id(event.peer);
        if (id >= 0 && id < SERVER_PLAYERS_MAX)
            server_receive(static_cast<int>(id), std::span<const uint8_t>(event.packet->data, event.packet->dataLength));
        enet_packet_destroy(event.packet);
        break;
    }
    case ENET_EVENT_TYPE_DISCONNECT: {
        intptr_t id = peer_id(event.peer);
        if (id >= 0 && id < SERVER_PLAYERS_MAX && peers[static_cast<size_t>(id)] == event.peer) {
            peers[static_cast<size_t>(id)] = nullptr;
            server_leave(static_cast<int>(id));
        }
        event.peer->data = nullptr;
        break;
    }
    default: break;
    }
}

// Ticks the match for every 1/60 s of wall time that has passed (a stall does not
// make it race to catch up more than half a second).
void run_ticks() {
    auto now = std::chrono::steady_clock::now();
    auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(SERVER_TICK));
    int behind = 0;
    while (now >= next_tick) {
        if (++behind > MAX_TICKS_BEHIND) {
            next_tick = now + period;
            break;
        }
        server_tick();
        next_tick += period;
    }
    enet_host_flush(host);
}

} // namespace

int server_net_open(const ServerNetOptions& options) {
    if (enet_initialize() != 0) {
        log_error("could not start ENet");
        return 0;
    }
    ENetAddress address {};
    if (enet_address_set_host_ip(&address, options.bind.c_str()) != 0) {
        log_error("not an address: %s", options.bind.c_str());
        return 0;
    }
    address.port = static_cast<enet_uint16>(options.port);
    host = enet_host_create(&address, HOST_PEERS, 1, 0, 0);
    if (!host) {
        log_error("could not listen on %s:%i", options.bind.c_str(), options.port);
        return 0;
    }
    enet_host_compress_with_range_coder(host);
    host->maximumPacketSize = MAX_PACKET_SIZE;
    host->maximumWaitingData = MAX_WAITING_DATA;
    host->intercept = intercept;
    ENetAddress bound {};
    enet_socket_get_address(host->socket, &bound);
    bound_port = bound.port;
    peers = {};
    handshake_since = {};
    open_broadcast_socket(options.bind, bound_port);
    if (options.http_port > 0 && !server_http_open(options.bind, options.http_port, bound_port))
        log_warn("the server list documents are not served");
    next_tick = std::chrono::steady_clock::now();
    log_info("listening on %s:%i", options.bind.c_str(), bound_port);
    return 1;
}

int server_net_port() { return bound_port; }

void server_net_pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - std::chrono::steady_clock::now());
        int wait = static_cast<int>(std::clamp<long long>(left.count(), 0, 5));
        ENetEvent event;
        int got = enet_host_service(host, &event, static_cast<enet_uint32>(wait));
        while (got > 0) {
            handle_event(event);
            got = enet_host_check_events(host, &event);
        }
        expire_handshakes();
        run_ticks();
        poll_broadcasts();
        server_http_poll();
    } while (std::chrono::steady_clock::now() < end);
}

void server_net_run() {
    running = true;
    while (running)
        server_net_pump(50);
}

void server_net_stop() { running = false; }

void server_net_close(bool countdown) {
    if (!host)
        return;
    if (countdown && server_player_count() > 0) {
        // A warning, then 3-2-1 a second apart.
        const char* lines[] = {"The server is shutting down.", "3", "2", "1"};
        for (const char* line : lines) {
            std::vector<uint8_t> packet = {PACKET_CHAT_MESSAGE, 35, 1};
            packet.insert(packet.end(), line, line + std::strlen(line) + 1);
            for (int id = 0; id < SERVER_PLAYERS_MAX; id++)
                if (peers[static_cast<size_t>(id)])
                    net_send(id, packet, true);
            server_net_pump(1000);
        }
    }
    server_shutdown(SERVER_REASON_SHUTDOWN);
    // Give the disconnects a moment to reach the clients.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    ENetEvent event;
    while (std::chrono::steady_clock::now() < end && enet_host_service(host, &event, 10) >= 0)
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
    server_http_close();
    if (broadcast_socket != ENET_SOCKET_NULL)
        enet_socket_destroy(broadcast_socket);
    broadcast_socket = ENET_SOCKET_NULL;
    enet_host_destroy(host);
    host = nullptr;
    peers = {};
}

std::string server_net_describe() {
    const ServerConfig& config = server_config();
    nlohmann::json j = {
        {"name", config.name.substr(0, 31)},
        {"game_mode", config.mode == 1 ? "tc" : "ctf"},
        {"map", server_map_name().substr(0, 20)},
        {"players_current", server_player_count()},
        {"players_max", config.max_players},
    };
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ServerTransport server_net_transport() { return {net_send, net_disconnect, net_busy}; }
