// The real client against the scripted peer with players of both teams around the
// local one: firing the rifle and the shotgun, a hit on a player by body part, a
// wall block shot away, a block placed, lines built only when the blocks suffice,
// and screenshots of the figures and of each held item (kept in the build folder
// for a look).
#include "client.h"
#include "peer.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <string>

namespace fs = std::filesystem;

namespace {

// A row of the test map with flat ground: depth 40 on the wire, so the top block
// is at map y 23 and a standing eye at y 25.25, the camera at 26.35.
constexpr float ROW = 243.5F;
constexpr int EYE_CELL_DEPTH = 63 - 26;

Wire create_player(int id, int weapon, int team, float x, float y, float z, const char* name) {
    Wire w(12);
    w.u8(id).u8(weapon).u8(team).f32(x).f32(y).f32(z).text(name);
    return w;
}

Wire block_action(int type, int x, int y, int z) {
    Wire w(13);
    w.u8(0).u8(type).u32(x).u32(y).u32(z);
    return w;
}

// The team colours of the peer's state data, shaded, and a pure red block. Shaded
// grass can pass for the green team: the tests compare with a view without figures.
bool GREEN_TEAM(int r, int g, int b) { return g > 70 && g < 160 && r < 60 && b < 40; }
bool BLUE_TEAM(int r, int g, int b) { return b > 100 && r < 60 && g < 80; }
bool RED(int r, int g, int b) { return r > 128 && g < 50 && b < 50; }

int32_t s32_at(const PeerBytes& b, size_t offset) {
    int32_t v = 0;
    if (offset + 4 <= b.size())
        std::memcpy(&v, b.data() + offset, 4);
    return v;
}

class WeaponE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display";
        folder_ = client_run_folder("weapon_e2e_" + std::to_string(getpid()) + "_" + client_test_name());
        ASSERT_TRUE(peer_open(&peer_));
        client_ = std::make_unique<Client>(folder_);
    }
    void TearDown() override {
        if (!window_.empty()) {
            xdo("mouseup --window " + window_ + " 1");
            xdo("mouseup --window " + window_ + " 3");
        }
        client_.reset();
        peer_close(&peer_);
        if (!HasFailure())
            fs::remove_all(folder_);
    }

    // Connects, sends the map, chooses the first team and the weapon with the keys
    // of the selection prompt, and spawns the local player (id 0, team 0) on the
    // flat row looking along +x.
    void join(int weapon) {
        client_->start(peer_port(&peer_));
        ASSERT_TRUE(peer_wait_client(&peer_, 20)) << client_->log();
        static const PeerBytes map = peer_test_map();
        static const PeerBytes stream = peer_zlib(map);
        peer_send_map(&peer_, stream, peer_crc32(map), true, 0);
        ASSERT_TRUE(client_->wait_log(&peer_, "map data was", 20)) << client_->log();
        // The keys go to the game once the join is through, not to the browser.
        ASSERT_TRUE(joined(1)) << client_->log();
        ASSERT_TRUE(find_window());
        // The first choice as a player makes it: team 1 (the first team), then the weapon.
        run(0.5);
        xdo("key --window " + window_ + " 1");
        run(0.3);
        xdo("key --window " + window_ + " " + std::to_string(weapon + 1));
        PeerBytes choice;
        ASSERT_TRUE(peer_wait_packet(&peer_, 9, 10, &choice)) << client_->log();
        EXPECT_EQ(choice[2], 0);
        EXPECT_EQ(choice[3], weapon);
        peer_send(&peer_, create_player(0, weapon, 0, 256.5F, ROW, 30, "me").b);
    }
    // Services the peer until the client has logged `count` successful joins.
    bool joined(size_t count) {
        const double end = peer_clock() + 20;
        for (;;) {
            const std::string log = client_->log();
            size_t n = 0;
            for (size_t at = log.find(" successful"); at != std::string::npos; at = log.find(" successful", at + 1))
                n++;
            if (n >= count)
                return true;
            if (peer_clock() > end)
                return false;
            run(0.05);
        }
    }
    bool find_window() {
        std::string ids = folder_ / "window.txt";
        double end = peer_clock() + 20;
        while (peer_clock() < end) {
            peer_service(&peer_, 100);
            std::string command =
                "timeout 5 xdotool search --onlyvisible --pid " + std::to_string(client_->pid()) + " >" + ids +
                " 2>/dev/null";
            if (std::system(command.c_str()) == 0) {
                window_ = read_file(ids);
                window_ = window_.substr(0, window_.find('\n'));
                xdo("windowfocus --sync " + window_);
                return !window_.empty();
            }
        }
        return false;
    }
    static void xdo(const std::string& args) {
        // Bounded: --sync and a busy display must not hang the test.
        std::string command = "timeout 5 xdotool " + args + " >/dev/null 2>&1";
        (void)std::system(command.c_str());
    }
    // Mouse button 1 (left) or 3 (right) down or up over the game's window.
    void button(int which, bool down) {
        xdo(std::string(down ? "mousedown" : "mouseup") + " --window " + window_ + " " + std::to_string(which));
    }
    // Turns the view down (up when negative) by `pixels` of mouse motion, in steps
    // the pointer can always make; 0.002 rad a pixel at the default sensitivity.
    void look(int pixels) {
        for (int left = pixels; left != 0;) {
            int step = left > 100 ? 100 : left < -100 ? -100 : left;
            xdo("mousemove_relative -- 0 " + std::to_string(step));
            run(0.05);
            left -= step;
        }
        run(0.2);
    }
    // The peer keeps servicing while the client runs for `seconds`.
    void run(double seconds) { peer_service(&peer_, static_cast<int>(seconds * 1000)); }
    // A screenshot through the game's own F5, copied beside the tests for a look.
    bool screenshot(const std::string& name) {
        size_t before = shots();
        xdo("key --window " + window_ + " F5");
        double end = peer_clock() + 10;
        while (shots() <= before && peer_clock() < end)
            peer_service(&peer_, 50);
        run(0.3);
        newest_path_.clear();
        fs::file_time_type newest {};
        for (const auto& entry : fs::directory_iterator(folder_ / "screenshots"))
            if (newest_path_.empty() || entry.last_write_time() > newest) {
                newest = entry.last_write_time();
                newest_path_ = entry.path();
            }
        if (newest_path_.empty())
            return false;
        fs::copy_file(newest_path_, fs::path(BRICKFRONT_BINARY_DIR) / "tests" / ("weapon_e2e_" + name + ".png"),
                      fs::copy_options::overwrite_existing);
        return true;
    }
    size_t shots() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_ / "screenshots"))
            n++;
        return n;
    }
    // Pixels of the last screenshot (within x0..x1, y0..y1 when given) that pass `test`.
    template <typename Test>
    int count_pixels(Test test, int x0 = 0, int y0 = 0, int x1 = 1 << 20, int y1 = 1 << 20) {
        unsigned char* data = nullptr;
        unsigned w = 0, h = 0;
        if (lodepng_decode32_file(&data, &w, &h, newest_path_.c_str()) != 0)
            return -1;
        int n = 0;
        for (int y = y0; y < static_cast<int>(h) && y < y1; y++)
            for (int x = x0; x < static_cast<int>(w) && x < x1; x++) {
                const unsigned char* c = data + (static_cast<size_t>(y) * w + x) * 4;
                n += test(c[0], c[1], c[2]) ? 1 : 0;
            }
        std::free(data);
        return n;
    }
    // Screenshots until two in a row agree on both team colours (the terrain done
    // meshing); returns the counts {green, blue}.
    std::pair<int, int> settled(const std::string& name) {
        std::pair<int, int> last {-1, -1};
        for (int attempt = 0; attempt < 12; attempt++) {
            if (!screenshot(name))
                return last;
            std::pair<int, int> now {count_pixels(GREEN_TEAM), count_pixels(BLUE_TEAM)};
            if (now == last)
                return now;
            last = now;
            run(0.3);
        }
        return last;
    }
    // Screenshots until the team colours grow past the settled counts by `more`;
    // 1 when both did.
    bool figures_shown(const std::string& name, std::pair<int, int> alone, bool green, bool blue, int more = 200) {
        for (int attempt = 0; attempt < 12; attempt++) {
            run(0.4);
            if (!screenshot(name))
                return false;
            bool g = !green || count_pixels(GREEN_TEAM) > alone.first + more;
            bool b = !blue || count_pixels(BLUE_TEAM) > alone.second + more;
            if (g && b)
                return true;
        }
        return false;
    }
    std::vector<PeerPacket> since(size_t from, std::initializer_list<uint8_t> ids) const {
        std::vector<PeerPacket> out;
        for (size_t i = from; i < peer_.received.size(); i++)
            for (uint8_t id : ids)
                if (peer_.received[i].bytes[0] == id)
                    out.push_back(peer_.received[i]);
        return out;
    }

    fs::path folder_;
    TestPeer peer_;
    std::unique_ptr<Client> client_;
    std::string window_;
    fs::path newest_path_;
};

TEST_F(WeaponE2E, RifleHitsAPlayerThenShootsAwayAWallAndBuilds) {
    join(0);
    run(1.0); // landed, the raise pause over
    auto alone = settled("rifle_alone");
    // An enemy 6 blocks ahead on the same flat row, facing the local player.
    peer_send(&peer_, create_player(1, 1, 1, 262.5F, ROW, 30, "enemy").b);
    EXPECT_TRUE(figures_shown("rifle_enemy", alone, true, false)) << "the green figure ahead";
    run(0.5);

    // Holding fire: the rifle shoots every 0.5 s.
    size_t from = peer_.received.size();
    button(1, true);
    run(1.3);
    button(1, false);
    run(0.3);
    auto hits = since(from, {5});
    auto fire = since(from, {4});
    auto orientation = since(from, {1});
    ASSERT_GE(hits.size(), 2U) << client_->log();
    EXPECT_LE(hits.size(), 3U);
    for (const auto& hit : hits) {
        EXPECT_EQ(hit.bytes[1], 1); // the enemy
        EXPECT_EQ(hit.bytes[2], 1); // in the head: the camera is at head height
    }
    ASSERT_GE(fire.size(), 1U);
    EXPECT_EQ(fire[0].bytes[2], 1); // primary held
    // One orientation for each shot, sent right before its hit.
    EXPECT_GE(orientation.size(), hits.size());
    for (size_t i = from + 1; i < peer_.received.size(); i++) {
        if (peer_.received[i].bytes[0] == 5) {
            EXPECT_EQ(peer_.received[i - 1].bytes[0], 1);
        }
    }

    // The enemy leaves; two wall blocks at eye height 3 blocks ahead. Two rifle
    // shots bring the nearer to 100 damage: it is asked for with type 1.
    peer_send(&peer_, Wire(20).u8(1).b);
    peer_send(&peer_, block_action(0, 259, 243, EYE_CELL_DEPTH).b);
    peer_send(&peer_, block_action(0, 259, 243, EYE_CELL_DEPTH - 1).b);
    run(0.6);
    from = peer_.received.size();
    button(1, true);
    run(1.3);
    button(1, false);
    run(0.3);
    auto actions = since(from, {13});
    ASSERT_EQ(actions.size(), 1U) << client_->log();
    EXPECT_EQ(actions[0].bytes[2], 1);
    EXPECT_EQ(s32_at(actions[0].bytes, 3), 259);
    EXPECT_EQ(s32_at(actions[0].bytes, 7), 243);
    EXPECT_EQ(s32_at(actions[0].bytes, 11), EYE_CELL_DEPTH);

    // The block tool in a pure red: a click places one block in front of the wall,
    // and the block the server answers with shows in red.
    peer_send(&peer_, Wire(8).u8(0).u8(0).u8(0).u8(255).b);
    peer_send(&peer_, Wire(7).u8(0).u8(1).b);
    run(0.8);
    from = peer_.received.size();
    button(1, true);
    run(0.2);
    button(1, false);
    run(0.3);
    actions = since(from, {13});
    ASSERT_EQ(actions.size(), 1U) << client_->log();
    EXPECT_EQ(actions[0].bytes[2], 0);
    EXPECT_EQ(s32_at(actions[0].bytes, 3), 258);
    // In front of one of the two wall blocks (the recoil may have lifted the view).
    EXPECT_GE(s32_at(actions[0].bytes, 11), EYE_CELL_DEPTH - 1);
    EXPECT_LE(s32_at(actions[0].bytes, 11), EYE_CELL_DEPTH);
    ASSERT_TRUE(screenshot("block_before"));
    // Around the crosshair, away from the held block at the lower right.
    int red_before = count_pixels(RED, 250, 100, 550, 350);
    PeerBytes echo = actions[0].bytes;
    peer_send(&peer_, echo);
    // The chunk is remeshed on a worker and uploaded: wait for it on a busy machine.
    int red_after = 0;
    for (int attempt = 0; attempt < 10 && red_after <= red_before + 3000; attempt++) {
        run(0.5);
        ASSERT_TRUE(screenshot("block_placed"));
        red_after = count_pixels(RED, 250, 100, 550, 350);
    }
    EXPECT_GT(red_after, red_before + 3000) << "the placed block in red";

    // A line along the wall: press aiming at one cell, move sideways, release.
    peer_send(&peer_, Wire(14).u8(0).u32(258).u32(240).u32(EYE_CELL_DEPTH).u32(258).u32(247).u32(EYE_CELL_DEPTH).b);
    peer_send(&peer_, Wire(14).u8(0).u32(258).u32(240).u32(EYE_CELL_DEPTH - 1).u32(258).u32(247).u32(EYE_CELL_DEPTH - 1).b);
    run(0.8);
    from = peer_.received.size();
    button(3, true);
    run(0.3);
    peer_send(&peer_, Wire(0).f32(256.5F).f32(ROW + 2).f32(63 - 25.25F).b);
    run(0.5);
    ASSERT_TRUE(screenshot("block_line"));
    button(3, false);
    run(0.4);
    auto lines = since(from, {14});
    ASSERT_EQ(lines.size(), 1U) << client_->log();
    EXPECT_EQ(s32_at(lines[0].bytes, 2), 257);
    EXPECT_EQ(s32_at(lines[0].bytes, 6), 243);
    EXPECT_EQ(s32_at(lines[0].bytes, 14), 257);
    EXPECT_EQ(s32_at(lines[0].bytes, 18), 245);
}

TEST_F(WeaponE2E, ShotgunSendsEightPelletsAndFiguresPose) {
    join(2);
    run(1.0);
    auto alone = settled("shotgun_alone");
    // Figures of both teams ahead: standing, crouching, walking, aiming, dead.
    peer_send(&peer_, create_player(1, 0, 1, 262.5F, ROW - 2, 30, "stand").b);
    peer_send(&peer_, create_player(2, 1, 0, 263.5F, ROW, 30, "crouch").b);
    peer_send(&peer_, create_player(3, 2, 1, 262.5F, ROW + 2, 30, "walk").b);
    peer_send(&peer_, create_player(4, 0, 0, 266.5F, ROW + 1, 30, "aim").b);
    peer_send(&peer_, create_player(5, 1, 1, 265.5F, ROW - 1, 30, "dead").b);
    run(1.0);
    peer_send(&peer_, Wire(3).u8(2).u8(32).b);
    peer_send(&peer_, Wire(3).u8(3).u8(1 | 8).b);
    peer_send(&peer_, Wire(4).u8(4).u8(2).b);
    peer_send(&peer_, Wire(16).u8(5).u8(1).u8(0).u8(5).b);
    EXPECT_TRUE(figures_shown("figures", alone, true, true)) << "figures of both teams";
    run(0.5);
    ASSERT_TRUE(screenshot("figures"));
    peer_send(&peer_, Wire(20).u8(1).b);
    peer_send(&peer_, Wire(20).u8(2).b);
    peer_send(&peer_, Wire(20).u8(3).b);
    peer_send(&peer_, Wire(20).u8(4).b);
    peer_send(&peer_, Wire(20).u8(5).b);
    run(0.3);

    // One click: eight orientation packets in a row, all alike.
    size_t from = peer_.received.size();
    button(1, true);
    run(0.3);
    button(1, false);
    run(0.3);
    std::vector<PeerBytes> run_of_eight;
    for (size_t i = from; i < peer_.received.size() && run_of_eight.size() < 8; i++) {
        const PeerBytes& b = peer_.received[i].bytes;
        if (b[0] == 1)
            run_of_eight.push_back(b);
        else if (!run_of_eight.empty())
            break;
    }
    std::string ids;
    for (size_t i = from; i < peer_.received.size(); i++)
        ids += std::to_string(peer_.received[i].bytes[0]) + " ";
    ASSERT_EQ(run_of_eight.size(), 8U) << ids << client_->log();
    for (const PeerBytes& b : run_of_eight)
        EXPECT_EQ(b, run_of_eight[0]);
    ASSERT_TRUE(screenshot("shotgun"));

    // Line building with the mouse look: a line from a cell far off to one close by
    // has more cells than the 50 blocks and is not sent; a short one is.
    peer_send(&peer_, Wire(7).u8(0).u8(1).b);
    run(0.8);
    look(-1000); // straight up: the pitch's stop is a known place
    look(783 + 20); // 0.04 rad below level: the ground about 59 blocks ahead
    from = peer_.received.size();
    button(3, true);
    run(0.3);
    look(280); // 0.6 rad below level: the ground 3.4 blocks ahead
    button(3, false);
    run(0.5);
    EXPECT_TRUE(since(from, {14}).empty()) << "a line longer than the blocks left";
    run(0.3);
    button(3, true);
    run(0.3);
    button(3, false);
    run(0.5);
    EXPECT_EQ(since(from, {14}).size(), 1U) << "a line of one block";
    look(-300);

    // The other items in first person, for a look.
    for (auto [tool, name] : {std::pair {0, "spade"}, {1, "block"}, {3, "grenade"}}) {
        peer_send(&peer_, Wire(7).u8(0).u8(tool).b);
        run(0.8);
        EXPECT_TRUE(screenshot(name));
    }
}

TEST_F(WeaponE2E, PointFormShowsTheFiguresToo) {
    // voxlap_models 1 in the client's settings: the figures as lit points.
    std::string config = read_file(folder_ / "config.ini");
    size_t at = config.find("voxlap_models");
    ASSERT_NE(at, std::string::npos);
    size_t end = config.find('\n', at);
    config.replace(at, end - at, "voxlap_models                  = 1\r");
    std::ofstream(folder_ / "config.ini", std::ios::binary) << config;
    join(1);
    run(1.0);
    auto alone = settled("points_alone");
    peer_send(&peer_, create_player(1, 1, 1, 261.5F, ROW - 1, 30, "green").b);
    peer_send(&peer_, create_player(2, 2, 0, 262.5F, ROW + 1, 30, "blue").b);
    EXPECT_TRUE(figures_shown("points_figures", alone, true, true)) << "figures of both teams as points";
}

} // namespace

namespace {

// Fire held while leaving the game (Escape, y) and let go in the browser: the
// in-game screen used to keep the button down, and the gun emptied itself on the
// next join.
TEST_F(WeaponE2E, FireHeldThroughLeavingDoesNotShootAfterTheRejoin) {
    join(0);
    run(1.0);
    size_t from = peer_.received.size();
    button(1, true);
    run(0.6);
    ASSERT_FALSE(since(from, {4}).empty()) << "the held button fires";
    xdo("key --window " + window_ + " Escape");
    run(0.3);
    xdo("key --window " + window_ + " y");
    const double end = peer_clock() + 10;
    while (peer_.client && peer_clock() < end)
        run(0.05);
    ASSERT_FALSE(peer_.client) << "the client did not leave";
    button(1, false); // in the browser
    run(0.3);

    // Back through the browser's address field.
    xdo("key --window " + window_ + " --repeat 80 BackSpace");
    xdo("type --window " + window_ + " kub://127.0.0.1:" + std::to_string(peer_port(&peer_)));
    xdo("key --window " + window_ + " Return");
    ASSERT_TRUE(peer_wait_client(&peer_, 20)) << client_->log();
    static const PeerBytes map = peer_test_map();
    static const PeerBytes stream = peer_zlib(map);
    from = peer_.received.size();
    peer_send_map(&peer_, stream, peer_crc32(map), true, 0);
    ASSERT_TRUE(joined(2)) << client_->log();
    run(0.5);
    xdo("key --window " + window_ + " 1");
    run(0.3);
    xdo("key --window " + window_ + " 1");
    PeerBytes choice;
    ASSERT_TRUE(peer_wait_packet(&peer_, 9, 10, &choice)) << client_->log();
    peer_send(&peer_, create_player(0, 0, 0, 256.5F, ROW, 30, "me").b);
    // Updates keep coming: the client is in the game, and none of them fires.
    const size_t spawned = peer_.received.size();
    run(2.0);
    EXPECT_FALSE(since(spawned, {0, 1}).empty()) << "no updates after the spawn";
    for (const PeerPacket& packet : since(from, {4}))
        EXPECT_EQ(packet.bytes[2] & 1, 0) << "a shot after the rejoin";
    EXPECT_TRUE(since(from, {5}).empty());
}

} // namespace
