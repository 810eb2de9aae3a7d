// The real brickfront-server on loopback against scripted clients: a whole match
// (moving, building, shooting, a kill, a grenade hole, the intel), the ping, LAN and
// document replies, and hostile clients that flood it.
#include "client.h"
#include "script_client.h"
#include "../support/proc_status.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// One server process, its log in a folder of its own.
class ServerProcess {
public:
    // The folder stays behind only when the test failed, for a look at the log.
    ~ServerProcess() {
        stop();
        if (!folder_.empty() && !::testing::Test::HasFailure())
            fs::remove_all(folder_);
    }

    bool start(std::vector<std::string> args) {
        folder_ = fs::temp_directory_path() / ("server-e2e-" + std::to_string(getpid()) + "-" + std::to_string(runs_++));
        fs::create_directories(folder_);
        log_ = folder_ / "server.log";
        pid_ = fork();
        if (pid_ == 0) {
            FILE* out = std::freopen(log_.c_str(), "w", stdout);
            if (!out || dup2(fileno(stdout), 2) < 0)
                _exit(127);
            // A server runs on machines without a display.
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            std::vector<char*> argv;
            std::string exe = BRICKFRONT_RUN_DIR "/brickfront-server";
            argv.push_back(exe.data());
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        std::regex ready("ready: .*kub://127\\.0\\.0\\.1:([0-9]+)");
        double end = script_clock() + 60;
        while (script_clock() < end) {
            std::smatch m;
            std::string text = read_file(log_);
            if (std::regex_search(text, m, ready)) {
                port = std::stoi(m[1]);
                return true;
            }
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            usleep(20000);
        }
        return false;
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    bool alive() const { return pid_ > 0 && kill(pid_, 0) == 0; }
    // Resident memory in KiB.
    long rss() const { return proc_status_kib(pid_, "VmRSS"); }
    std::string log() const { return read_file(log_); }

    int port = 0;

private:
    pid_t pid_ = -1;
    fs::path folder_, log_;
    static inline int runs_ = 0;
};

class ServerE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { enet_initialize(); }
};

// Joins with a name; waits for its own creation.
bool join(ScriptClient* c, int team, const std::string& name, int weapon = 0) {
    if (!c->wait([c] { return c->have_map; }, 20))
        return false;
    c->send(Wire(9).u8(c->id).u8(team).u8(weapon).u8(2).u32(0).u8(0).u8(0).u8(0).text(name).b);
    return c->wait_for(12, 10, [c](const ClientBytes& b) { return b[1] == c->id; });
}

// The wire eye point standing on the column's top block.
void stand(ScriptClient* c, int x, int y, float out[3]) {
    int z;
    vxl_gettop(&c->map, x, y, &z);
    out[0] = static_cast<float>(x) + 0.5F;
    out[1] = static_cast<float>(y) + 0.5F;
    out[2] = static_cast<float>(z) - 2.4F;
}

// Position updates are taken at most every 0.7 s.
void teleport(ScriptClient* c, const float p[3], ScriptClient* other) {
    double end = script_clock() + 0.75;
    while (script_clock() < end) {
        c->pump(5);
        other->pump(0);
    }
    c->send(Wire(0).f32(p[0]).f32(p[1]).f32(p[2]).b);
}

// A row of 50 land columns within 4 blocks of height of each other, at y.
int land_row(ScriptClient* c, int y) {
    for (int x = 150; x < 360; x++) {
        int first;
        vxl_gettop(&c->map, x, y, &first);
        bool ok = first < 60;
        for (int i = 0; i < 50 && ok; i++) {
            int z;
            vxl_gettop(&c->map, x + i, y, &z);
            ok = z < 60 && std::abs(z - first) <= 4;
        }
        if (ok)
            return x;
    }
    return -1;
}

void look_at(ScriptClient* c, const float from[3], const float to[3]) {
    float d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    c->send(Wire(1).f32(d[0] / n).f32(d[1] / n).f32(d[2] / n).b);
}

TEST_F(ServerE2E, TwoClientsPlayAWholeMatch) {
    ServerProcess server;
    ASSERT_TRUE(server.start({"--port", "0", "--http-port", "0", "--seed", "5", "--respawn", "1", "--position-check",
                              "0", "--max-players", "32"}));
    ScriptClient a, b;
    ASSERT_TRUE(a.connect(server.port));
    ASSERT_TRUE(b.connect(server.port));
    ASSERT_TRUE(join(&a, 0, "alpha"));
    ASSERT_TRUE(join(&b, 1, "bravo"));
    ASSERT_TRUE(a.wait_for(12, 5, [&](const ClientBytes& p) { return p[1] == b.id; }));
    EXPECT_EQ(a.players[b.id].team, 1);
    // Both downloaded the same map.
    for (int x = 0; x < 512; x += 7)
        for (int y = 0; y < 512; y += 7)
            ASSERT_EQ(a.solid(x, y, 40), b.solid(x, y, 40));

    // Movement: bravo sees alpha's keys and its position change in world updates.
    int row = 256, x0 = -1;
    for (; row < 380 && x0 < 0; row += 3)
        x0 = land_row(&a, row);
    ASSERT_GE(x0, 0) << "no land to play on";
    row -= 3;
    float pa[3], pb[3];
    stand(&a, x0 + 30, row, pa);
    stand(&a, x0 + 42, row, pb);
    teleport(&a, pa, &b);
    teleport(&b, pb, &a);
    ASSERT_TRUE(b.wait([&] { return std::fabs(b.players[a.id].pos[0] - pa[0]) < 0.5F; }, 3));
    a.send(Wire(1).f32(0).f32(1).f32(0).b);
    a.send(Wire(3).u8(a.id).u8(1).b);
    ASSERT_TRUE(b.wait_for(3, 3, [&](const ClientBytes& p) { return p[1] == a.id && p[2] == 1; }));
    ASSERT_TRUE(b.wait([&] { return b.players[a.id].pos[1] > pa[1] + 2; }, 3)) << "alpha did not walk";
    a.send(Wire(3).u8(a.id).u8(0).b);
    a.pump(300);
    stand(&a, x0 + 30, row, pa);
    teleport(&a, pa, &b);
    ASSERT_TRUE(b.wait([&] { return std::fabs(b.players[a.id].pos[1] - pa[1]) < 0.5F; }, 3));

    // Building: both maps get the block.
    int bx = x0 + 31, by = row, top;
    vxl_gettop(&a.map, bx, by, &top);
    SCOPED_TRACE("ground " + std::to_string(top) + ", alpha's eye " + std::to_string(pa[2]));
    a.send(Wire(7).u8(a.id).u8(1).b);
    a.send(Wire(13).u8(a.id).u8(0).s32(bx).s32(by).s32(top - 1).b);
    ASSERT_TRUE(b.wait_for(13, 3));
    a.pump(100);
    EXPECT_TRUE(a.solid(bx, by, top - 1));
    EXPECT_TRUE(b.solid(bx, by, top - 1));

    // Shooting: the trigger is relayed, a headshot kills, both hear of it.
    a.send(Wire(7).u8(a.id).u8(2).b);
    look_at(&a, pa, pb);
    a.send(Wire(4).u8(a.id).u8(1).b);
    ASSERT_TRUE(b.wait_for(4, 3, [&](const ClientBytes& p) { return p[1] == a.id && p[2] == 1; }));
    a.send(Wire(5).u8(b.id).u8(1).b);
    auto killed = [&](const ClientBytes& p) { return p[1] == b.id && p[2] == a.id && p[3] == 1; };
    ASSERT_TRUE(a.wait_for(16, 3, killed));
    ASSERT_TRUE(b.wait_for(16, 3, killed));
    a.send(Wire(4).u8(a.id).u8(0).b);

    // A grenade: thrown beside alpha, who walks off before it goes; both maps and a
    // newcomer's download agree on the hole.
    float g[3] = {pa[0] + 4, pa[1], pa[2] + 1.0F};
    a.send(Wire(6).u8(a.id).f32(1.5F).f32(g[0]).f32(g[1]).f32(g[2]).f32(0).f32(0).f32(0).b);
    float away[3];
    stand(&a, x0, row, away);
    teleport(&a, away, &b);
    auto blast = [](const ClientBytes& p) { return p[2] == 3; };
    ASSERT_TRUE(a.wait_for(13, 5, blast));
    ASSERT_TRUE(b.wait_for(13, 5, blast));
    ClientBytes hit = a.of(13).back();
    int cx, cy, cz;
    std::memcpy(&cx, &hit[3], 4);
    std::memcpy(&cy, &hit[7], 4);
    std::memcpy(&cz, &hit[11], 4);
    ScriptClient c;
    ASSERT_TRUE(c.connect(server.port));
    ASSERT_TRUE(c.wait([&] { return c.have_map; }, 20));
    int removed = 0;
    for (int z = cz - 2; z <= cz + 2; z++)
        for (int y = cy - 2; y <= cy + 2; y++)
            for (int x = cx - 2; x <= cx + 2; x++) {
                EXPECT_EQ(a.solid(x, y, z), b.solid(x, y, z)) << x << " " << y << " " << z;
                EXPECT_EQ(a.solid(x, y, z), c.solid(x, y, z)) << x << " " << y << " " << z;
                removed += !c.solid(x, y, z) && z >= cz && z <= cz + 1;
            }
    EXPECT_GT(removed, 9) << "no hole at " << cx << " " << cy << " " << cz;

    // The intel: alpha fetches the second team's and brings it home.
    const ClientBytes& s = a.state;
    ASSERT_EQ(s.size(), 84U);
    float intel[3] = {wire_f32(s, 48), wire_f32(s, 52), wire_f32(s, 56)};
    float base[3] = {wire_f32(s, 60), wire_f32(s, 64), wire_f32(s, 68)};
    for (const ClientBytes& m : a.of(11)) {
        float* target = m[1] == 1 ? intel : m[1] == 2 ? base : nullptr;
        if (target)
            for (int i = 0; i < 3; i++)
                target[i] = wire_f32(m, 3 + 4 * static_cast<size_t>(i));
    }
    float at_intel[3], at_base[3];
    stand(&a, static_cast<int>(intel[0]), static_cast<int>(intel[1]), at_intel);
    stand(&a, static_cast<int>(base[0]), static_cast<int>(base[1]), at_base);
    teleport(&a, at_intel, &b);
    ASSERT_TRUE(b.wait_for(24, 3, [&](const ClientBytes& p) { return p[1] == a.id; }));
    teleport(&a, at_base, &b);
    auto captured = [&](const ClientBytes& p) { return p[1] == a.id && p[2] == 0; };
    ASSERT_TRUE(a.wait_for(23, 3, captured));
    ASSERT_TRUE(b.wait_for(23, 3, captured));
    EXPECT_TRUE(server.alive());
}

// Connect data 4: the long map start names the map by its CRC-32; a client without
// it downloads, one that has it cached gets no chunks.
TEST_F(ServerE2E, Protocol4SendsTheMapOnlyWhenNotCached) {
    ServerProcess server;
    ASSERT_TRUE(server.start({"--port", "0", "--http-port", "0", "--seed", "6"}));
    ScriptClient fresh;
    ASSERT_TRUE(fresh.connect(server.port, 4));
    ASSERT_TRUE(fresh.wait([&] { return fresh.have_map; }, 20));
    const ClientBytes start = fresh.of(18).at(0);
    ASSERT_GT(start.size(), 9U);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&start[9])), "mapgen-6");
    std::vector<uint8_t> vxl;
    vxl_write(&fresh.map, &vxl);
    uint32_t crc = libdeflate_crc32(0, vxl.data(), vxl.size());
    EXPECT_EQ(start[5], crc >> 24);
    EXPECT_EQ(start[8], crc & 0xFF);
    EXPECT_GT(fresh.chunks, 10);

    ScriptClient cached;
    cached.cached_answer = 1;
    ASSERT_TRUE(cached.connect(server.port, 4));
    ASSERT_TRUE(cached.wait_for(15, 10));
    EXPECT_EQ(cached.chunks, 0);
    EXPECT_TRUE(cached.wait_for(31, 5)); // the handshake follows
    ASSERT_TRUE(join(&fresh, 0, "fresh"));
}

int free_tcp_port() {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &len);
    close(probe);
    return ntohs(sa.sin_port);
}

int tcp_connect(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return s;
}

// The status line and the body of a GET, both empty when the server closed first.
std::pair<std::string, std::string> http_get(int port, const std::string& path) {
    int s = tcp_connect(port);
    timeval tv {10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(s, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<size_t>(n));
    close(s);
    size_t body = reply.find("\r\n\r\n");
    return {reply.substr(0, reply.find("\r\n")), body == std::string::npos ? "" : reply.substr(body + 4)};
}

TEST_F(ServerE2E, PingLanAndDocumentReplies) {
    ServerProcess server;
    int http_port = free_tcp_port();
    ASSERT_TRUE(server.start({"--port", "0", "--http-port", std::to_string(http_port), "--seed", "3", "--name",
                              "Test \"quoted\" server"}));

    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    timeval tv {2, 0};
    setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in game {};
    game.sin_family = AF_INET;
    game.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    game.sin_port = htons(static_cast<uint16_t>(server.port));
    auto ask = [&](const std::string& what, sockaddr_in* from) {
        sendto(udp, what.data(), what.size(), 0, reinterpret_cast<sockaddr*>(&game), sizeof game);
        char buffer[600] = {};
        socklen_t from_len = sizeof *from;
        ssize_t n = recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(from), &from_len);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    };
    sockaddr_in from {};
    EXPECT_EQ(ask("HELLO", &from), "HI") << server.log();
    std::string lan = ask("HELLOLAN", &from);
    EXPECT_EQ(ntohs(from.sin_port), server.port); // the reply names the game port
    auto j = nlohmann::json::parse(lan);
    EXPECT_EQ(j["name"], "Test \"quoted\" server");
    EXPECT_EQ(j["game_mode"], "ctf");
    EXPECT_EQ(j["map"], "mapgen-3");
    EXPECT_EQ(j["players_current"], 0);
    EXPECT_EQ(j["players_max"], 20);
    close(udp);

    auto get = [&](const std::string& path) { return http_get(http_port, path); };
    auto [status, list] = get("/list.json");
    EXPECT_EQ(status, "HTTP/1.0 200 OK");
    auto entries = nlohmann::json::parse(list);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0]["identifier"], "kub://127.0.0.1:" + std::to_string(server.port));
    EXPECT_EQ(get("/version.json").second, "v0.1.4");
    EXPECT_TRUE(nlohmann::json::parse(get("/news.json").second).is_array());
    EXPECT_EQ(get("/../etc/passwd").first, "HTTP/1.0 404 Not Found");
}

// The real game joined to the real server, beside a scripted player: the game's
// team menu joins it, the scripted player sees it spawn and walk, the game shows the
// scripted player's join and chat, and the scripted player's headshot kills it.
TEST_F(ServerE2E, TheGameJoinsAndPlaysBesideAScriptedPlayer) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display";
    ServerProcess server;
    ASSERT_TRUE(server.start({"--port", "0", "--http-port", "0", "--seed", "5", "--position-check", "0"}));
    ScriptClient b;
    ASSERT_TRUE(b.connect(server.port));
    ASSERT_TRUE(join(&b, 1, "bravo"));

    fs::path folder = client_run_folder("server_play_e2e_" + std::to_string(getpid()));
    Client game(folder);
    game.start(static_cast<uint16_t>(server.port));
    auto game_log = [&](const std::string& text, double seconds) {
        return b.wait([&] { return game.log_has(text); }, seconds);
    };
    // Keys go to the game once it has the map and the join has succeeded, in
    // whichever order the two come.
    ASSERT_TRUE(game_log("map data was", 30) && game_log("successful", 30)) << game.log();
    std::string window;
    ASSERT_TRUE(b.wait([&] {
        std::string ids = (folder / "window.txt").string();
        std::string command = "xdotool search --onlyvisible --pid " + std::to_string(game.pid()) + " >" + ids + " 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            return false;
        window = read_file(ids).substr(0, read_file(ids).find('\n'));
        return !window.empty();
    }, 20));
    auto xdo = [&](const std::string& args) {
        std::string command = "xdotool " + args + " >/dev/null 2>&1";
        (void)std::system(command.c_str());
    };
    xdo("windowfocus --sync " + window);
    b.pump(500);
    // The team menu: 1 for the first team, then 1 for the rifle.
    xdo("key --window " + window + " 1");
    b.pump(300);
    xdo("key --window " + window + " 1");
    int a = -1;
    ASSERT_TRUE(b.wait_for(12, 10, [&](const ClientBytes& p) {
        if (p[1] == b.id || p[3] != 0)
            return false;
        a = p[1];
        return true;
    })) << game.log();
    // Players already in come before the state data, so the team name is not known yet.
    EXPECT_TRUE(game_log("bravo joined the", 5)) << game.log();

    // The game walks: bravo sees the keys and the position move.
    b.pump(1000);
    float start[3];
    std::memcpy(start, b.players[a].pos, sizeof start);
    xdo("keydown --window " + window + " w");
    bool keys = b.wait_for(3, 5, [&](const ClientBytes& p) { return p[1] == a && (p[2] & 1); });
    bool moved = b.wait([&] {
        float dx = b.players[a].pos[0] - start[0], dy = b.players[a].pos[1] - start[1];
        return dx * dx + dy * dy > 4;
    }, 5);
    xdo("keyup --window " + window + " w");
    EXPECT_TRUE(keys);
    EXPECT_TRUE(moved) << "the game's player did not move in the world updates";

    // Bravo's chat reaches the game's chat.
    b.send(Wire(17).u8(b.id).u8(0).text("hello from bravo").b);
    EXPECT_TRUE(game_log("bravo (Green): hello from bravo", 5)) << game.log();

    // Bravo walks up and shoots the game's player in the head.
    b.pump(1000);
    float target[3];
    std::memcpy(target, b.players[a].pos, sizeof target);
    float from[3] = {target[0] + 3, target[1], target[2]};
    b.send(Wire(0).f32(from[0]).f32(from[1]).f32(from[2]).b);
    b.pump(300);
    look_at(&b, from, target);
    b.send(Wire(4).u8(b.id).u8(1).b);
    b.send(Wire(5).u8(a).u8(1).b);
    EXPECT_TRUE(b.wait_for(16, 5, [&](const ClientBytes& p) { return p[1] == a && p[2] == b.id && p[3] == 1; }));
    game.stop();
    fs::remove_all(folder);
}

// A free UDP port on loopback among those the game's LAN discovery asks (32880 to
// 32889), 0 when all are taken.
int free_discovery_port() {
    for (int port = 32880; port <= 32889; port++) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<uint16_t>(port));
        bool free = bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        close(s);
        if (free)
            return port;
    }
    return 0;
}

// The game's LAN discovery on loopback: "HELLOLAN" broadcast to 127.255.255.255 on
// the server's port is answered from the game port, which the client then lists.
TEST_F(ServerE2E, LoopbackBroadcastDiscoveryIsAnsweredFromTheGamePort) {
    int port = free_discovery_port();
    if (port == 0)
        GTEST_SKIP() << "every discovery port is in use";
    ServerProcess server;
    ASSERT_TRUE(server.start({"--port", std::to_string(port), "--http-port", "0", "--seed", "3"}));
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(udp, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    timeval tv {2, 0};
    setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, "127.255.255.255", &to.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(sendto(udp, "HELLOLAN", 8, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 8);
    char buffer[600] = {};
    sockaddr_in from {};
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    close(udp);
    ASSERT_GT(n, 0) << "no answer to the broadcast";
    EXPECT_EQ(ntohs(from.sin_port), port);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(nlohmann::json::parse(std::string(buffer, static_cast<size_t>(n)))["map"], "mapgen-3");
}

// A client that floods (and comes back each time it is thrown out) and 64 clients
// connecting at once leave a well-behaved client served, the memory bounded.
// FLOOD_SECONDS makes the flood longer (the documented run uses 10).
TEST_F(ServerE2E, FloodsAndCrowdsLeaveTheServerResponsive) {
    double flood_seconds = std::getenv("FLOOD_SECONDS") ? std::atof(std::getenv("FLOOD_SECONDS")) : 1.5;
    ServerProcess server;
    ASSERT_TRUE(server.start({"--port", "0", "--http-port", "0", "--seed", "4", "--max-players", "32"}));
    ScriptClient good;
    ASSERT_TRUE(good.connect(server.port));
    ASSERT_TRUE(join(&good, 0, "good"));
    long rss_start = server.rss();

    // 64 connections at once: the free places fill, the rest are told "server full".
    std::vector<std::unique_ptr<ScriptClient>> crowd;
    for (int i = 0; i < 64; i++) {
        auto c = std::make_unique<ScriptClient>();
        c->host = enet_host_create(nullptr, 1, 1, 0, 0);
        enet_host_compress_with_range_coder(c->host);
        ENetAddress address {};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = static_cast<enet_uint16>(server.port);
        c->peer = enet_host_connect(c->host, &address, 1, 3);
        crowd.push_back(std::move(c));
    }
    double crowd_start = script_clock();
    int accepted = 0, refused_full = 0;
    while (script_clock() - crowd_start < 4 && (refused_full < 33 || accepted + refused_full < 64)) {
        accepted = refused_full = 0;
        for (auto& c : crowd) {
            c->pump(0);
            accepted += c->connected && !c->left;
            refused_full += c->left && c->reason == 4;
        }
        good.pump(1);
    }
    size_t before = good.of(17).size();
    good.send(Wire(17).u8(good.id).u8(0).text("/probe").b);
    EXPECT_TRUE(good.wait([&] { return good.of(17).size() > before; }, 2)) << "no answer while crowded";
    long rss_crowd = server.rss();
    crowd.clear();

    // The flood: 10 000 packets a second, sent every millisecond; thrown out, the
    // flooder comes straight back.
    auto flooder = std::make_unique<ScriptClient>();
    ASSERT_TRUE(flooder->connect(server.port));
    const ClientBytes junk = Wire(1).f32(1).f32(0).f32(0).b;
    int kicks = 0, reconnects = 0;
    uint64_t flood_sent = 0;
    double start = script_clock(), next_probe = start;
    int probes = 0, answered = 0;
    double worst = 0;
    while (script_clock() - start < flood_seconds) {
        double slice = script_clock();
        // Catches up with 10 000 a second of wall time (the time away reconnecting counts).
        auto due = static_cast<uint64_t>((slice - start) * 10000);
        while (flooder->connected && flood_sent < due) {
            enet_peer_send(flooder->peer, 0, enet_packet_create(junk.data(), junk.size(), ENET_PACKET_FLAG_RELIABLE));
            flood_sent++;
        }
        flooder->pump(0);
        if (flooder->left) {
            kicks += flooder->reason == 10;
            flooder = std::make_unique<ScriptClient>();
            reconnects += flooder->connect(server.port, 3, 2);
        }
        // Every 250 ms the good client asks for a command (commands are answered,
        // and are no chat that could get it muted) and times the answer.
        if (script_clock() >= next_probe) {
            next_probe += 0.25;
            probes++;
            size_t seen = good.of(17).size();
            double sent_at = script_clock();
            good.send(Wire(17).u8(good.id).u8(0).text("/probe").b);
            answered += good.wait([&] { return good.of(17).size() > seen; }, 2);
            worst = std::max(worst, script_clock() - sent_at);
        }
        good.pump(0);
        double left = 0.001 - (script_clock() - slice);
        if (left > 0)
            usleep(static_cast<useconds_t>(left * 1e6));
    }
    long rss_end = server.rss();
    std::printf("crowd: %d in, %d told full; flood: %.1f s, %llu packets sent, %d kicks, %d reconnects; "
                "probes answered %d/%d, slowest %.0f ms; server memory %ld -> %ld (crowd) -> %ld KiB\n",
                accepted, refused_full, flood_seconds, static_cast<unsigned long long>(flood_sent), kicks,
                reconnects, answered, probes, worst * 1000, rss_start, rss_crowd, rss_end);
    EXPECT_EQ(accepted, 31); // 32 places, the good client has one
    EXPECT_EQ(refused_full, 33);
    EXPECT_GE(kicks, 1);
    EXPECT_EQ(answered, probes);
    EXPECT_LT(rss_end - rss_start, 256 * 1024);
    EXPECT_TRUE(server.alive());
    EXPECT_NE(server.log().find("Flooding"), std::string::npos);
}

// ---- Hostile clients -------------------------------------------------------------

std::vector<std::string> server_args(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--port", "0", "--http-port", "0", "--seed", "7"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}


// A chat line longer than a packet's string is cut to the chat's length, not dropped.
TEST_F(ServerE2E, AnOverlongChatLineIsCutNotDropped) {
    ServerProcess server;
    ASSERT_TRUE(server.start(server_args({})));
    ScriptClient c;
    ASSERT_TRUE(c.connect(server.port));
    ASSERT_TRUE(join(&c, 0, "talker"));
    c.send(Wire(17).u8(c.id).u8(0).text(std::string(300, 'a')).b);
    auto own = [&](const ClientBytes& p) { return p[1] == c.id; };
    ASSERT_TRUE(c.wait_for(17, 5, own)) << "the line was dropped";
    for (const ClientBytes& p : c.of(17)) {
        if (own(p)) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[3])), std::string(108, 'a'));
        }
    }
}

// Names over 15 characters get the player kicked, however long they are.
TEST_F(ServerE2E, AnOverlongNameIsKicked) {
    ServerProcess server;
    ASSERT_TRUE(server.start(server_args({})));
    for (size_t length : {16, 64, 300}) {
        ScriptClient c;
        ASSERT_TRUE(c.connect(server.port));
        ASSERT_TRUE(c.wait([&] { return c.have_map; }, 20));
        c.send(Wire(9).u8(c.id).u8(0).u8(0).u8(2).u32(0).u8(0).u8(0).u8(0).text(std::string(length, 'n')).b);
        EXPECT_TRUE(c.wait([&] { return c.left; }, 5)) << length << " characters: still connected";
        EXPECT_EQ(c.reason, 10U) << length;
    }
}

// A taken name gets a number and stays within 15 characters (control characters
// counted escaped).
TEST_F(ServerE2E, DuplicateNamesStayWithinFifteenCharacters) {
    ServerProcess server;
    ASSERT_TRUE(server.start(server_args({"--max-players", "32"})));
    struct Case {
        std::string name, second, third;
    };
    const Case cases[] = {
        {std::string(15, 'x'), std::string(14, 'x') + "1", std::string(14, 'x') + "2"},
        {"abcdefghijk\x01", "abcdefghijk1", "abcdefghijk2"},
        {"short", "short1", "short2"},
    };
    std::vector<std::unique_ptr<ScriptClient>> clients;
    for (const Case& k : cases) {
        std::string got[3];
        for (std::string& name : got) {
            auto c = std::make_unique<ScriptClient>();
            ASSERT_TRUE(c->connect(server.port));
            ASSERT_TRUE(join(c.get(), 0, k.name));
            for (const ClientBytes& p : c->of(12))
                if (p[1] == c->id)
                    name = reinterpret_cast<const char*>(&p[16]);
            clients.push_back(std::move(c));
        }
        EXPECT_EQ(got[0], k.name);
        EXPECT_EQ(got[1], k.second);
        EXPECT_EQ(got[2], k.third);
    }
}

// Waits until the server has handled everything this client sent before: the
// handshake reply is answered with a version request, in order.
bool settle(ScriptClient* c) {
    size_t asked = c->of(33).size();
    c->send(Wire(32).u32(42).b);
    return c->wait([&] { return c->of(33).size() > asked; }, 5);
}

size_t creations_of(const ScriptClient& c, int id) {
    size_t n = 0;
    for (const ClientBytes& p : c.of(12))
        n += p[1] == id;
    return n;
}

// A dead player who goes spectator and joins again waits out its respawn delay, and
// joins repeated as a spectator create nobody.
TEST_F(ServerE2E, ARejoinFromSpectatorKeepsTheRespawnDelayAndBroadcastsNothing) {
    ServerProcess server;
    ASSERT_TRUE(server.start(server_args({"--respawn", "5"})));
    ScriptClient a;
    ASSERT_TRUE(a.connect(server.port));
    ASSERT_TRUE(join(&a, 0, "alpha"));
    a.send(Wire(30).u8(a.id).u8(1).b); // a weapon change kills the living
    ASSERT_TRUE(a.wait_for(16, 5, [&](const ClientBytes& p) { return p[1] == a.id; }));
    a.send(Wire(29).u8(a.id).u8(0xFF).b);
    auto rejoin = [&](int team) {
        a.send(Wire(9).u8(a.id).u8(team).u8(1).u8(2).u32(0).u8(0).u8(0).u8(0).text("alpha").b);
    };
    ASSERT_TRUE(settle(&a));
    size_t created = creations_of(a, a.id);
    for (int i = 0; i < 50; i++)
        rejoin(-1);
    rejoin(0);
    ASSERT_TRUE(settle(&a));
    EXPECT_EQ(creations_of(a, a.id), created) << "created before the respawn delay";
    EXPECT_TRUE(a.wait_for(12, 20, [&](const ClientBytes& p) { return p[1] == a.id && p[3] == 0; }))
        << "never respawned";
}

// Two joined players on one row of land 12 blocks apart, the first looking at the
// second.
struct Duel {
    ScriptClient a, b;
    float pa[3], pb[3];
    bool start(int port) {
        if (!a.connect(port) || !b.connect(port) || !join(&a, 0, "alpha") || !join(&b, 1, "bravo"))
            return false;
        int row = 256, x0 = -1;
        for (; row < 380 && x0 < 0; row += 3)
            x0 = land_row(&a, row);
        if (x0 < 0)
            return false;
        stand(&a, x0 + 30, row - 3, pa);
        stand(&a, x0 + 42, row - 3, pb);
        teleport(&a, pa, &b);
        teleport(&b, pb, &a);
        if (!b.wait([&] { return std::fabs(b.players[a.id].pos[0] - pa[0]) < 0.5F; }, 5))
            return false;
        look_at(&a, pa, pb);
        return settle(&a) && settle(&b);
    }
};
// A trigger pull of a few milliseconds carries at most the hits of the rounds the
// rifle can fire in that time: one arm hit of three.
TEST_F(ServerE2E, OneTriggerPullCarriesOnlyTheHitsItsRoundsCan) {
    ServerProcess server;
    ASSERT_TRUE(server.start(server_args({"--position-check", "0"})));
    Duel d;
    ASSERT_TRUE(d.start(server.port));
    d.a.send(Wire(4).u8(d.a.id).u8(1).b);
    for (int i = 0; i < 3; i++)
        d.a.send(Wire(5).u8(d.b.id).u8(2).b);
    d.a.send(Wire(4).u8(d.a.id).u8(0).b);
    ASSERT_TRUE(settle(&d.a));
    ASSERT_TRUE(settle(&d.b));
    auto hp = d.b.of(5);
    ASSERT_FALSE(hp.empty()) << "no hit was taken";
    EXPECT_EQ(hp.back()[1], 67);
    EXPECT_EQ(hp.size(), 1U);
}

// With the position check off, an intel carrier far outside the map drops the intel
// at the map's edge.
TEST_F(ServerE2E, AnIntelCarrierFarOutsideTheMapDropsItAtTheEdge) {
    ServerProcess server;
    ASSERT_TRUE(server.start(server_args({"--position-check", "0"})));
    ScriptClient a, b;
    ASSERT_TRUE(a.connect(server.port));
    ASSERT_TRUE(b.connect(server.port));
    ASSERT_TRUE(join(&a, 0, "alpha"));
    ASSERT_TRUE(join(&b, 1, "bravo"));
    const ClientBytes& s = a.state;
    ASSERT_EQ(s.size(), 84U);
    float intel[2] = {wire_f32(s, 48), wire_f32(s, 52)};
    for (const ClientBytes& m : a.of(11))
        if (m[1] == 1)
            for (int i = 0; i < 2; i++)
                intel[i] = wire_f32(m, 3 + 4 * static_cast<size_t>(i));
    float at_intel[3];
    stand(&a, static_cast<int>(intel[0]), static_cast<int>(intel[1]), at_intel);
    teleport(&a, at_intel, &b);
    ASSERT_TRUE(a.wait_for(24, 5, [&](const ClientBytes& p) { return p[1] == a.id; }));
    const float far[3] = {1e30F, at_intel[1], at_intel[2]};
    teleport(&a, far, &b);
    ASSERT_TRUE(settle(&a));
    a.send(Wire(30).u8(a.id).u8(1).b);
    ASSERT_TRUE(a.wait_for(25, 5));
    const ClientBytes drop = a.of(25).back();
    EXPECT_EQ(wire_f32(drop, 2), 511.0F);
    EXPECT_TRUE(server.alive());
}

// Connections that take the map and never join are dropped after the join timeout,
// and the per-address limit refuses the one too many.
TEST_F(ServerE2E, ConnectionsThatNeverJoinAreDroppedAndTheAddressLimitHolds) {
    ServerProcess server;
    ASSERT_TRUE(server.start(server_args({"--max-players", "3", "--ip-limit", "2", "--join-timeout", "3"})));
    ScriptClient idle[2];
    for (ScriptClient& c : idle) {
        ASSERT_TRUE(c.connect(server.port));
        ASSERT_TRUE(c.wait([&] { return c.have_map; }, 20));
    }
    ScriptClient third;
    third.connect(server.port);
    ASSERT_TRUE(third.wait([&] { return third.left; }, 5));
    EXPECT_EQ(third.reason, 2U);
    auto gone = [&] {
        idle[1].pump(0);
        return idle[0].left && idle[1].left;
    };
    ASSERT_TRUE(idle[0].wait(gone, 30)) << "never dropped";
    ScriptClient player;
    ASSERT_TRUE(player.connect(server.port));
    EXPECT_TRUE(join(&player, 0, "player"));
}

// Idle connections from one address, more than the document server once took in
// all: a request still gets its document.
TEST_F(ServerE2E, IdleDocumentConnectionsDoNotStopTheDocuments) {
    int http_port = free_tcp_port();
    ServerProcess server;
    ASSERT_TRUE(server.start({"--port", "0", "--http-port", std::to_string(http_port), "--seed", "7"}));
    std::vector<int> idle;
    for (int i = 0; i < 16; i++)
        idle.push_back(tcp_connect(http_port));
    auto [status, body] = http_get(http_port, "/list.json");
    EXPECT_EQ(status, "HTTP/1.0 200 OK");
    for (int s : idle)
        close(s);
}

// Connection requests from one address that never finish the handshake, as many as
// the host once had slots: a player from another address still gets in at once.
TEST_F(ServerE2E, UnansweredConnectionRequestsDoNotLockPlayersOut) {
    ServerProcess server;
    ASSERT_TRUE(server.start(server_args({})));
    ENetAddress from {};
    enet_address_set_host_ip(&from, "127.0.0.2");
    ENetHost* hostile = enet_host_create(&from, 64, 1, 0, 0);
    ASSERT_NE(hostile, nullptr);
    ENetAddress to {};
    enet_address_set_host_ip(&to, "127.0.0.1");
    to.port = static_cast<enet_uint16>(server.port);
    for (int i = 0; i < 64; i++)
        enet_host_connect(hostile, &to, 1, 3);
    enet_host_flush(hostile); // sent once, never serviced again
    ScriptClient good;
    EXPECT_TRUE(good.connect(server.port, 3, 10)) << "locked out";
    EXPECT_TRUE(join(&good, 0, "good"));
    // The requests are given up soon.
    EXPECT_TRUE(good.wait([&] { return server.log().find("was not completed") != std::string::npos; }, 10));
    enet_host_destroy(hostile);
    EXPECT_TRUE(server.alive());
}

} // namespace
