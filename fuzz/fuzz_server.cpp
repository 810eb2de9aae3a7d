// Arbitrary client packets through the local server's dispatcher and match. Two
// players are in the match (one per team) when an input starts; the input is a
// sequence of records:
//   h < 0xF0:  a packet from client h % 4: one length byte, then that many bytes (id first)
//   0xF0 n:    n ticks of the match (at most 64)
//   0xF1 p:    a new connection with connect data p & 0x7F (it skips the download)
//   0xF2 c:    client c % 4 goes away
// Everything the server sends is checked to be a whole packet with a known id.
#include "log.h"
#include "map.h"
#include "server.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace {

std::vector<uint8_t> flat_map() {
    std::vector<uint8_t> v;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            uint8_t top = static_cast<uint8_t>(x >= 500 ? 63 : 36 + (x / 64 + y / 64) % 6);
            const uint8_t span[8] = {0, top, top, 0, 60, 160, 60, 0};
            v.insert(v.end(), span, span + 8);
        }
    return v;
}

// Payload sizes of what the server may send: exact, or a least and a most.
struct Layout {
    size_t least, most;
};
constexpr std::array<Layout, 256> layouts() {
    std::array<Layout, 256> t {};
    auto exact = [&t](int id, size_t n) { t[static_cast<size_t>(id)] = {n, n}; };
    exact(0, 12);
    exact(1, 12);
    t[2] = {24, 24 * SERVER_PLAYERS_MAX};
    exact(3, 2);
    exact(4, 2);
    exact(5, 14);
    exact(6, 29);
    exact(7, 2);
    exact(8, 4);
    t[9] = {12, 11 + 24};
    exact(11, 14);
    t[12] = {16, 15 + 24};
    exact(13, 14);
    exact(14, 25);
    t[15] = {31 + 52, 31 + 209};
    exact(16, 4);
    t[17] = {3, 2 + 256};
    t[18] = {4, 8 + 65};
    t[19] = {1, SERVER_CHUNK_SIZE};
    exact(20, 1);
    exact(21, 3);
    exact(22, 7);
    exact(23, 2);
    exact(24, 1);
    exact(25, 13);
    t[26] = {0, 1};
    exact(27, 4);
    exact(28, 3);
    exact(30, 2);
    exact(31, 4);
    exact(33, 0);
    t[60] = {1, 1 + 2 * 255};
    return t;
}
constexpr std::array<Layout, 256> LAYOUTS = layouts();

void check_send(int client, std::span<const uint8_t> packet, bool) {
    // Never an empty packet, one to a client outside the table, an id the game has
    // no handler for, or a payload of a length its layout does not have.
    if (packet.empty() || client < 0 || client >= SERVER_PLAYERS_MAX)
        std::abort();
    const Layout& layout = LAYOUTS[packet[0]];
    size_t payload = packet.size() - 1;
    if (layout.most == 0 && layout.least == 0 && packet[0] != 33)
        std::abort();
    if (payload < layout.least || payload > layout.most)
        std::abort();
    if (packet[0] == 2 && payload % 24 != 0)
        std::abort();
    // Texts end within the packet.
    if ((packet[0] == 9 || packet[0] == 12 || packet[0] == 17) && packet.back() != 0)
        std::abort();
}
void no_disconnect(int, uint32_t) {}

int joined[2];

void fresh_match() {
    static const std::vector<uint8_t> map_bytes = flat_map();
    static int inputs = 0;
    ServerConfig config;
    config.welcome.clear();
    config.respawn_time = 1;
    // Now and then a new map, so that edits do not pile up without end.
    if (inputs++ % 256 == 0) {
        config.mode = (inputs / 256) % 2;
        server_init(config, {check_send, no_disconnect, nullptr}, map_bytes, "fuzz");
    } else {
        server_shutdown(0);
    }
    for (int team = 0; team < 2; team++) {
        uint32_t reason;
        int id = server_admit(3, 0x0100007F, &reason);
        // The download itself is the unit tests' business; compressing a map for
        // every input would leave the fuzzer little time for anything else.
        server_debug_skip_download(id);
        const uint8_t join[] = {9, static_cast<uint8_t>(id), static_cast<uint8_t>(team), 0, 2, 0, 0, 0, 0, 9, 9, 9, 'f', 0};
        server_receive(id, join);
        joined[team] = id;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        log_set_quiet(1);
        log_set_level(LOG_FATAL);
        return true;
    }();
    (void)quiet;
    fresh_match();
    std::span<const uint8_t> rest(data, size);
    int clients[4] = {joined[0], joined[1], -1, -1};
    while (rest.size() >= 2) {
        uint8_t head = rest[0];
        uint8_t arg = rest[1];
        rest = rest.subspan(2);
        if (head == 0xF0) {
            for (int i = 0; i < (arg & 63); i++)
                server_tick();
        } else if (head == 0xF1) {
            uint32_t reason;
            int id = server_admit(arg & 0x7F, 0x0100007F, &reason);
            if (id >= 0)
                server_debug_skip_download(id);
            if (id >= 0)
                clients[2 + (arg & 1)] = id;
        } else if (head == 0xF2) {
            server_leave(clients[arg % 4]);
        } else {
            size_t length = std::min<size_t>(arg, rest.size());
            int client = clients[head % 4];
            if (client >= 0)
                server_receive(client, rest.first(length));
            rest = rest.subspan(length);
        }
    }
    server_tick();
    return 0;
}
