// The real game in a real window against the local server's own code, run in this
// process so that the test reads the server's side of the match directly: the
// shotgun fired at the ground once a second is never kicked and breaks each block
// once, and the guns' magazines stay within their sizes through their reloads,
// with the counts the server hands the game. BRICKFRONT_PLAY_SHOTS and
// BRICKFRONT_PLAY_RELOADS lengthen the runs for a longer look.
#include "client.h"
#include "mapgen_terrain.h"
#include "network_codec.h"
#include "server.h"
#include "server_net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::array<int, 3> MAGAZINE = {10, 30, 6};
constexpr std::array<int, 3> RESERVE = {50, 120, 48};

double clock_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int env_count(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// What the server sent to the game's player, seen through the transport.
ServerTransport net;
std::vector<std::vector<uint8_t>> to_game;
int game_id = -1;
std::vector<std::pair<int, uint32_t>> disconnects;

void watch_send(int client, std::span<const uint8_t> packet, bool reliable) {
    if (client == game_id)
        to_game.emplace_back(packet.begin(), packet.end());
    net.send(client, packet, reliable);
}
void watch_disconnect(int client, uint32_t reason) {
    disconnects.emplace_back(client, reason);
    net.disconnect(client, reason);
}

class PlayE2E : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display";
        to_game.clear();
        disconnects.clear();
        game_id = -1;
        ServerNetOptions options;
        options.port = 0;
        options.http_port = 0;
        ASSERT_EQ(server_net_open(options), 1);
        net = server_net_transport();
        ServerConfig config;
        config.position_tolerance = 0;
        config.welcome.clear();
        static const std::vector<uint8_t> vxl = mapgen_encode(mapgen_generate(5));
        ASSERT_EQ(server_init(config, {watch_send, watch_disconnect, net.busy}, vxl, "mapgen-5"), 1);
        std::string name = client_test_name();
        std::replace(name.begin(), name.end(), '/', '_'); // the guns' cases
        folder_ = client_run_folder("play_e2e_" + std::to_string(getpid()) + "_" + name);
        game_ = std::make_unique<Client>(folder_);
    }
    void TearDown() override {
        if (!window_.empty())
            xdo("mouseup --window " + window_ + " 1");
        if (game_)
            game_->stop();
        game_.reset();
        if (server_net_port() > 0) {
            server_shutdown(0);
            server_net_close(false);
        }
        if (!HasFailure())
            fs::remove_all(folder_);
    }

    // The server runs while the test waits.
    void run(double seconds) {
        double end = clock_now() + seconds;
        while (clock_now() < end)
            server_net_pump(10);
    }
    bool wait(const std::function<bool()>& done, double seconds) {
        double end = clock_now() + seconds;
        while (!done()) {
            if (clock_now() > end)
                return false;
            server_net_pump(10);
        }
        return true;
    }
    static void xdo(const std::string& args) {
        std::string command = "timeout 5 xdotool " + args + " >/dev/null 2>&1";
        (void)std::system(command.c_str());
    }
    void key(const std::string& name) { xdo("key --window " + window_ + " " + name); }
    // A click of the left button that a frame always sees.
    void click() {
        xdo("mousedown --window " + window_ + " 1");
        run(0.06);
        xdo("mouseup --window " + window_ + " 1");
    }

    // Starts the game, picks the first team and the weapon as a player does, and
    // waits until the server has it alive.
    void join(int weapon) {
        game_->start(static_cast<uint16_t>(server_net_port()));
        // Keys go to the game once it has the map and the join has succeeded, in
        // whichever order the two come.
        ASSERT_TRUE(wait([&] { return game_->log_has("map data was") && game_->log_has("successful"); }, 60))
            << game_->log();
        ASSERT_TRUE(wait([&] {
            std::string ids = (folder_ / "window.txt").string();
            std::string command =
                "timeout 5 xdotool search --onlyvisible --pid " + std::to_string(game_->pid()) + " >" + ids + " 2>/dev/null";
            if (std::system(command.c_str()) != 0)
                return false;
            window_ = read_file(ids).substr(0, read_file(ids).find('\n'));
            return !window_.empty();
        }, 20));
        xdo("windowfocus --sync " + window_);
        for (int id = 0; id < SERVER_PLAYERS_MAX && game_id < 0; id++)
            if (server_player(id).used)
                game_id = id;
        ASSERT_GE(game_id, 0);
        run(0.5);
        key("1");
        run(0.3);
        key(std::to_string(weapon + 1));
        ASSERT_TRUE(wait([&] { return server_player(game_id).alive; }, 10)) << game_->log();
        ASSERT_EQ(server_player(game_id).weapon, weapon);
        run(1.0); // the gun comes up
    }
    // Turns the view down by `pixels` of mouse motion (0.002 rad a pixel).
    void look_down(int pixels) {
        for (int left = pixels; left > 0; left -= 100) {
            xdo("mousemove_relative -- 0 " + std::to_string(std::min(left, 100)));
            run(0.05);
        }
        run(0.2);
    }
    bool kicked() const {
        for (const auto& [client, reason] : disconnects)
            if (client == game_id)
                return true;
        return false;
    }
    // The server's own reload counts sent to the game so far: (magazine, reserve).
    static std::vector<std::pair<int, int>> reload_counts() {
        std::vector<std::pair<int, int>> out;
        for (const auto& p : to_game)
            if (p[0] == PACKET_WEAPON_RELOAD && p.size() >= 4 && p[1] == game_id)
                out.emplace_back(p[2], p[3]);
        return out;
    }
    // The game's gun destroys the server accepted (its echoes): their cells.
    static std::vector<std::tuple<int, int, int>> destroys() {
        std::vector<std::tuple<int, int, int>> out;
        for (const auto& p : to_game)
            if (p[0] == PACKET_BLOCK_ACTION && p.size() >= 15 && p[1] == game_id && p[2] == 1) {
                PacketReader r = packet_reader(std::span<const uint8_t>(p).subspan(3));
                int x = packet_read_s32(&r), y = packet_read_s32(&r), z = packet_read_s32(&r);
                out.emplace_back(x, y, z);
            }
        return out;
    }

    // A picture through the game's own F5, copied into the build folder for a look.
    void screenshot(const std::string& name) {
        auto count = [&] {
            size_t n = 0;
            for (const auto& e : fs::directory_iterator(folder_ / "screenshots"))
                (void)e, n++;
            return n;
        };
        size_t before = count();
        key("F5");
        wait([&] { return count() > before; }, 10);
        run(0.5);
        for (const auto& e : fs::directory_iterator(folder_ / "screenshots"))
            fs::copy_file(e.path(), fs::path(BRICKFRONT_BINARY_DIR) / (name + ".png"),
                          fs::copy_options::overwrite_existing);
    }

    fs::path folder_;
    std::unique_ptr<Client> game_;
    std::string window_;
};

// Servers of this protocol take a shotgun destroy at most every 0.3 s and kick for
// ten faster ones within a minute.
using ShotgunE2E = PlayE2E;
TEST_F(ShotgunE2E, AtTheGroundIsNeverKickedAndBreaksEachBlockOnce) {
    join(2);
    look_down(500); // about 55 degrees below the horizon, the ground a few blocks ahead
    int shots = env_count("BRICKFRONT_PLAY_SHOTS", 12);
    int in_magazine = MAGAZINE[2];
    double start = clock_now();
    int fired = 0;
    for (; fired < shots && !kicked(); fired++) {
        if (in_magazine == 0 && server_player(game_id).reserve == 0)
            break; // all 54 shells are spent
        if (in_magazine == 0) {
            key("r");
            // Six shells, one each 0.5 s: the server's counts tell when it is full.
            ASSERT_TRUE(wait([&] { return server_player(game_id).ammo == MAGAZINE[2]; }, 10))
                << "shot " << fired << ": alive " << server_player(game_id).alive << ", hp " << server_player(game_id).hp
                << ", magazine " << server_player(game_id).ammo << ", reserve " << server_player(game_id).reserve;
            run(0.7);
            in_magazine = MAGAZINE[2];
        }
        size_t before = destroys().size();
        double shot_at = clock_now();
        click();
        in_magazine--;
        look_down(50); // the recoil's 0.1 rad back, so that the next shot hits the ground again
        // Each shot at the ground breaks a block, at once or with the next shot.
        wait([&] { return destroys().size() > before || kicked(); }, 1.0 - (clock_now() - shot_at));
        run(1.05 - (clock_now() - shot_at));
    }
    EXPECT_FALSE(kicked()) << game_->log();
    EXPECT_TRUE(server_player(game_id).used);
    auto cells = destroys();
    std::set<std::tuple<int, int, int>> distinct(cells.begin(), cells.end());
    EXPECT_EQ(distinct.size(), cells.size()) << "a block was destroyed twice";
    // Pellets spread over the walls of the hole they dig, so not every shot finishes a block.
    EXPECT_GE(static_cast<int>(cells.size()), fired / 4) << "the shots broke too few blocks";
    screenshot("play_shotgun");
    std::printf("shotgun: %d shots in %.0f s, %zu blocks broken, %zu destroys, kicked %d\n", fired, clock_now() - start,
                distinct.size(), cells.size(), kicked() ? 1 : 0);
}

// The counts after each reload are the server's and within the gun's sizes, and
// the reserve pays for the rounds the game fired, not for the server's estimate of
// them from the time the trigger was held.
TEST_P(PlayE2E, MagazinesStayWithinTheirSizesThroughReloads) {
    const int weapon = GetParam();
    join(weapon);
    look_down(300);
    int reloads = env_count("BRICKFRONT_PLAY_RELOADS", 3);
    for (int n = 0; n < reloads; n++) {
        SCOPED_TRACE(n);
        // The SMG holds the trigger for about half a second (the reserve lasts 20
        // reloads); the others fire two rounds.
        if (weapon == 1) {
            xdo("mousedown --window " + window_ + " 1");
            run(0.45 + 0.02 * (n % 5));
            xdo("mouseup --window " + window_ + " 1");
        } else {
            for (int i = 0; i < 2; i++) {
                click();
                run(weapon == 2 ? 1.1 : 0.6);
            }
        }
        run(0.3);
        size_t before = reload_counts().size();
        key("r");
        // The rifle and SMG send one count at the end, the shotgun one per shell.
        ASSERT_TRUE(wait([&] {
            auto counts = reload_counts();
            return counts.size() > before && (counts.back().first == MAGAZINE[weapon] || counts.back().second == 0);
        }, 10));
        run(0.8);
        for (const auto& [magazine, reserve] : reload_counts()) {
            EXPECT_LE(magazine, MAGAZINE[weapon]);
            EXPECT_LE(reserve, RESERVE[weapon]);
        }
        ServerPlayerView v = server_player(game_id);
        EXPECT_EQ(v.ammo, reload_counts().back().first);
        EXPECT_EQ(v.reserve, reload_counts().back().second);
        // Two clicks are two rounds: the reserve pays for exactly those.
        if (weapon != 1) {
            EXPECT_EQ(v.reserve, RESERVE[weapon] - 2 * (n + 1));
        }
        std::printf("reload %d: magazine %d, reserve %d\n", n + 1, v.ammo, v.reserve);
        if (v.reserve == 0)
            break;
    }
    EXPECT_FALSE(kicked());
    // The HUD shows the counts after the last reload, for a look beside the printed ones.
    screenshot(std::string("play_reload_") + (weapon == 0 ? "rifle" : weapon == 1 ? "smg" : "shotgun"));
}

INSTANTIATE_TEST_SUITE_P(Guns, PlayE2E, ::testing::Values(0, 1, 2), [](const auto& info) {
    return std::string(info.param == 0 ? "Rifle" : info.param == 1 ? "SMG" : "Shotgun");
});

} // namespace
