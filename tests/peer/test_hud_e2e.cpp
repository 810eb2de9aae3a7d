// The in-game HUD and its key actions, end to end: the real client in a window
// driven with xdotool against the scripted peer, at 800x600 and at 1600x1200.
// Each step takes a screenshot with F5 and checks where the HUD put its elements;
// HUD_SHOTS=<folder> keeps the pictures for a look.
#include "client.h"
#include "peer.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Picture {
    unsigned w = 0, h = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * w + x) * 4; }
};

// The bounding box of the pixels matching `match` inside a window-pixel box
// (x0, y0)-(x1, y1), y measured from the top; empty when count is 0.
struct Box {
    int count = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

using Match = std::function<bool(const uint8_t*)>;

Box find(const Picture& p, float fx0, float fy0, float fx1, float fy1, const Match& match) {
    Box b;
    const int x0 = std::max(0, static_cast<int>(fx0)), y0 = std::max(0, static_cast<int>(fy0));
    const int x1 = std::min(static_cast<int>(p.w), static_cast<int>(std::ceil(fx1)));
    const int y1 = std::min(static_cast<int>(p.h), static_cast<int>(std::ceil(fy1)));
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            if (match(p.at(x, y))) {
                b.count++;
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

bool red(const uint8_t* c) { return c[0] > 190 && c[1] < 70 && c[2] < 70; }
bool white(const uint8_t* c) { return c[0] > 225 && c[1] > 225 && c[2] > 225; }
bool yellow(const uint8_t* c) { return c[0] > 200 && c[1] > 200 && c[2] < 90; }
bool light(const uint8_t* c) { return c[0] > 170 && c[1] > 170 && c[2] > 170; }
bool black(const uint8_t* c) { return c[0] < 20 && c[1] < 20 && c[2] < 20; }
// The peer's map seen from above: its two greens.
bool map_green(const uint8_t* c) { return c[1] > 130 && c[0] < 90 && c[2] < 100; }

std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, f))
            out += buffer;
        pclose(f);
    }
    return out;
}

class HudE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display";
        if (std::system("command -v xdotool >/dev/null") != 0)
            GTEST_SKIP() << "needs xdotool";
    }
    void TearDown() override {
        client_.reset();
        peer_close(&peer_);
        if (!HasFailure() && !folder_.empty())
            fs::remove_all(folder_);
    }

    void start(int width, int height) {
        W = static_cast<float>(width);
        H = static_cast<float>(height);
        s = H / 600;
        folder_ = client_run_folder("hud_e2e_" + std::to_string(getpid()) + "_" + std::to_string(width));
        std::string config = read_file(folder_ / "config.ini");
        auto set = [&](const std::string& key, const std::string& value) {
            size_t at = config.find("\n" + key + " ");
            ASSERT_NE(at, std::string::npos) << key;
            size_t end = config.find('\n', at + 1);
            config.replace(at + 1, end - at - 1, key + " = " + value);
        };
        set("xres", std::to_string(width));
        set("yres", std::to_string(height));
        set("show_news", "0");
        set("mouse_sensitivity", "5.0");
        std::ofstream(folder_ / "config.ini", std::ios::binary) << config;
        shots_ = 0;

        ASSERT_TRUE(peer_open(&peer_));
        client_ = std::make_unique<Client>(folder_);
        client_->start(peer_port(&peer_));
        ASSERT_TRUE(peer_wait_client(&peer_, 20)) << client_->log();
        // The client's window gets the keyboard.
        const double end = peer_clock() + 20;
        while (window_.empty() && peer_clock() < end) {
            peer_service(&peer_, 100);
            std::string id = command_output("xdotool search --onlyvisible --pid " + std::to_string(client_->pid()));
            window_ = id.substr(0, id.find('\n'));
        }
        ASSERT_FALSE(window_.empty());
        xdo("windowfocus --sync " + window_);
    }

    void xdo(const std::string& args) {
        ASSERT_EQ(std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()), 0) << args;
        peer_service(&peer_, 50);
    }

    // F5, then waits for the new picture to be complete; keeps a copy under HUD_SHOTS.
    Picture shoot(const std::string& name) {
        Picture p;
        xdo("key --clearmodifiers F5");
        shots_++;
        const double end = peer_clock() + 15;
        while (peer_clock() < end) {
            peer_service(&peer_, 50);
            std::vector<fs::path> files;
            for (const auto& e : fs::directory_iterator(folder_ / "screenshots"))
                files.push_back(e.path());
            if (static_cast<int>(files.size()) < shots_)
                continue;
            std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
                return fs::last_write_time(a) < fs::last_write_time(b);
            });
            unsigned char* data = nullptr;
            if (lodepng_decode32_file(&data, &p.w, &p.h, files.back().c_str()) == 0) {
                p.rgba.assign(data, data + static_cast<size_t>(p.w) * p.h * 4);
                std::free(data);
                if (const char* keep = std::getenv("HUD_SHOTS")) {
                    fs::create_directories(keep);
                    fs::copy_file(files.back(), fs::path(keep) / (std::to_string(p.w) + "-" + name + ".png"),
                                  fs::copy_options::overwrite_existing);
                }
                return p;
            }
            std::free(data);
        }
        ADD_FAILURE() << "no screenshot for " << name;
        return p;
    }

    // Services the peer until `check` holds for a fresh screenshot.
    Picture shoot_until(const std::string& name, const std::function<bool(const Picture&)>& check) {
        Picture p;
        const double end = peer_clock() + 20;
        do {
            p = shoot(name);
            if (check(p))
                return p;
            peer_service(&peer_, 300);
        } while (peer_clock() < end);
        ADD_FAILURE() << name << " never showed";
        return p;
    }

    // Window pixels from the top of a HUD coordinate (origin bottom left).
    float top(float y) const { return H - y; }
    // Right-aligned text ends at x less the width measure's pad of 0.125 x size
    // and the last glyph's bearing.
    void expect_right(const Box& b, float x, float size, const char* what) const {
        EXPECT_LE(b.x1, x + 1) << what;
        EXPECT_GE(b.x1, x - (0.125F * size + 6) * s) << what;
    }

    std::vector<Box> run(int width, int height);

    float W = 0, H = 0, s = 1;
    fs::path folder_;
    TestPeer peer_;
    std::unique_ptr<Client> client_;
    std::string window_;
    int shots_ = 0;
};

// The whole session at one window size; returns the boxes of the elements the
// two sizes are compared by.
std::vector<Box> HudE2E::run(int width, int height) {
    std::vector<Box> boxes;
    start(width, height);
    if (HasFatalFailure())
        return boxes;
    const PeerBytes map = peer_test_map();
    const PeerBytes stream = peer_zlib(map);
    const uint32_t crc = peer_crc32(map);

    // A download whose announced size is an estimate below the real one: the bar
    // stays inside its track however much arrives.
    Wire start(18);
    start.u32(static_cast<uint32_t>(stream.size() / 4)).u8(crc >> 24).u8(crc >> 16).u8(crc >> 8).u8(crc).text("rolling");
    peer_send(&peer_, start.b);
    for (size_t at = 0; at < stream.size() / 2; at += 8192) {
        Wire chunk(19);
        chunk.b.insert(chunk.b.end(), stream.begin() + static_cast<long>(at),
                       stream.begin() + static_cast<long>(std::min(at + 8192, stream.size() / 2)));
        peer_send(&peer_, chunk.b);
    }
    const auto bar = [](const uint8_t* c) { return c[0] > 230 && c[1] > 230 && c[2] > 20 && c[2] < 90; };
    Picture loading = shoot_until("download", [&](const Picture& p) {
        return find(p, 0, top(H / 4), W, top(H / 4 - 20 * s), bar).count > 1000 * s * s;
    });
    const Box filled = find(loading, 0, top(H / 4) - 2, W, top(H / 4 - 20 * s) + 2, bar);
    EXPECT_GE(filled.x0, (W - 440 * s) / 2 - 1);
    EXPECT_LE(filled.x1, (W + 440 * s) / 2 + 1);
    EXPECT_GE(filled.x1, (W + 440 * s) / 2 - 2); // full: more than the estimate arrived
    peer_send_map(&peer_, stream, crc, false, 0);

    // The team menu: three red prompts on the line 61 above the bottom.
    Picture team = shoot_until("team-menu", [&](const Picture& p) {
        return find(p, 0, top(61 * s), W, top(43 * s), red).count > 50;
    });
    const Box prompt_left = find(team, 0, top(61 * s), W * 3 / 8, top(40 * s), red);
    const Box prompt_right = find(team, W * 5 / 8, top(61 * s), W, top(40 * s), red);
    const Box prompt_middle = find(team, W * 3 / 8, top(61 * s), W * 5 / 8, top(40 * s), red);
    EXPECT_GT(prompt_middle.count, 20);
    EXPECT_NEAR((prompt_left.x0 + prompt_left.x1) / 2.0, W / 4, 4 * s);
    EXPECT_NEAR((prompt_right.x0 + prompt_right.x1) / 2.0, 3 * W / 4, 4 * s);
    EXPECT_NEAR((prompt_middle.x0 + prompt_middle.x1) / 2.0, W / 2, 4 * s);
    EXPECT_GE(prompt_left.y0, top(61 * s) - 1);
    boxes.push_back(prompt_left);

    // Escape cannot dismiss the first choice; it opens the exit prompt instead.
    xdo("key Escape");
    Picture leave = shoot_until("first-escape", [&](const Picture& p) {
        return find(p, 0, top(H / 2 + 53 * s), W, top(H / 2), red).count > 50;
    });
    EXPECT_GT(find(leave, 0, top(61 * s), W, top(40 * s), red).count, 50);
    xdo("key n");

    // 1 then 2: team 0 with the SMG.
    xdo("key 1");
    xdo("key 2");
    PeerBytes join;
    EXPECT_TRUE(peer_wait_packet(&peer_, 9, 10, &join)) << client_->log();
    if (join.size() >= 12) {
        EXPECT_EQ(join[1], 0);  // id
        EXPECT_EQ(join[2], 0);  // team
        EXPECT_EQ(join[3], 1);  // SMG
        EXPECT_EQ(join[4], 2);  // gun held
        EXPECT_EQ(std::string(join.begin() + 12, join.end()), std::string("DEV_CLIENT\0", 11));
    }
    // The server spawns the local player and tells of two others.
    peer_send(&peer_, Wire(12).u8(0).u8(1).u8(0).f32(256).f32(256).f32(30).text("DEV_CLIENT").b);
    peer_send(&peer_, Wire(9).u8(1).u8(1).u8(0).u8(2).u32(4).u8(0).u8(0).u8(255).text("alice").b);
    peer_send(&peer_, Wire(9).u8(2).u8(0).u8(0).u8(2).u32(static_cast<uint32_t>(-3)).u8(0).u8(0).u8(255)
                          .text("bob").b);

    // First person: health, the SMG's "30-120", the minimap with its grid label.
    Picture play = shoot_until("playing", [&](const Picture& p) {
        return find(p, W - 300 * s, top(53 * s), W - 40 * s, H, yellow).count > 100;
    });
    const Box health = find(play, W / 2 - 150 * s, top(53 * s), W / 2 + 1, H, white);
    EXPECT_GT(health.count, 100);
    expect_right(health, W / 2, 53, "health");
    EXPECT_GT(find(play, W / 2, top(44 * s), W / 2 + 32 * s, top(12 * s), white).count, 20); // its icon
    const Box counter = find(play, W - 300 * s, top(53 * s), W - 44 * s + 1, H, yellow);
    expect_right(counter, W - 44 * s, 53, "tool counter");
    // Six characters of 53s: "30-120" is far wider than a lone number.
    EXPECT_GT(counter.x1 - counter.x0, 120 * s);
    EXPECT_GT(find(play, W - 44 * s, top(44 * s), W - 12 * s, top(12 * s), yellow).count, 5); // ammo icon
    const Box frame = find(play, W - 144 * s, top(586 * s), W - 143 * s, top(456 * s), black);
    EXPECT_GT(frame.count, 100 * s); // the minimap's left frame edge
    const Box minimap = find(play, W - 143 * s, top(585 * s), W - 15 * s, top(457 * s), map_green);
    EXPECT_GT(minimap.count, 128 * 128 * s * s / 2);
    // The grid label "E5" in the first team's colour (red 20, green 60, blue 220).
    const Box label = find(play, W - 120 * s, top(456 * s), W - 40 * s, top(430 * s),
                           [](const uint8_t* c) { return c[2] > 150 && c[0] < 80 && c[1] < 110; });
    EXPECT_GT(label.count, 20);
    EXPECT_NEAR((label.x0 + label.x1) / 2.0, W - 79 * s, 3 * s);
    boxes.push_back(health);
    boxes.push_back(counter);
    boxes.push_back(label);

    // Mouse movement turns the view: the orientation sent turns by 250 pixels x
    // 0.002 = 0.5 radians (the view follows over a few frames).
    peer_service(&peer_, 500);
    const size_t before = peer_.received.size();
    std::vector<float> first;
    for (size_t i = 0; i < before; i++)
        if (peer_.received[i].bytes[0] == 1 && peer_.received[i].bytes.size() >= 13)
            first = {wire_f32(peer_.received[i].bytes, 1), wire_f32(peer_.received[i].bytes, 5)};
    xdo("mousemove_relative -- 250 0");
    float turned = 1;
    for (double until = peer_clock() + 10; peer_clock() < until && turned > 0.95F;) {
        peer_service(&peer_, 100);
        for (size_t i = before; i < peer_.received.size() && !first.empty(); i++) {
            const PeerBytes& b = peer_.received[i].bytes;
            if (b[0] != 1 || b.size() < 13)
                continue;
            const float x = wire_f32(b, 1), y = wire_f32(b, 5);
            turned = std::min(turned, (first[0] * x + first[1] * y) / (std::hypot(first[0], first[1]) * std::hypot(x, y)));
        }
    }
    EXPECT_FALSE(first.empty()) << "no orientation before the mouse moved";
    EXPECT_LT(turned, 0.95F) << "the view did not turn";

    // T, a line, Enter: the peer receives exactly that text as global chat.
    xdo("key t");
    xdo("type --delay 20 'hello team'");
    shoot_until("chat-typing", [&](const Picture& p) {
        return find(p, 0, top(0.15F * H + 20 * s), 150 * s, top(0.15F * H), light).count > 20;
    });
    xdo("key Return");
    PeerBytes line;
    EXPECT_TRUE(peer_wait_packet(&peer_, 17, 10, &line));
    EXPECT_EQ(line, (Wire(17).u8(0).u8(0).text("hello team").b));

    // Tab shows the scoreboard: the local player yellow first in the left column,
    // bob (score -3) below it, alice in the right column.
    xdo("keydown Tab");
    Picture score = shoot_until("scoreboard", [&](const Picture& p) {
        return find(p, W / 2, top(427 * s), 3 * W / 4 + 1, top(409 * s), white).count > 20;
    });
    xdo("keyup Tab");
    const Box me = find(score, 0, top(427 * s), W / 4 + 1, top(409 * s), yellow);
    const Box bob = find(score, 0, top(409 * s), W / 4 + 1, top(391 * s), white);
    const Box alice = find(score, W / 2, top(427 * s), 3 * W / 4 + 1, top(409 * s), white);
    expect_right(me, W / 4, 18, "local player");
    expect_right(bob, W / 4, 18, "bob");
    expect_right(alice, 3 * W / 4, 18, "alice");
    EXPECT_GT(bob.count, 20);
    EXPECT_GT(alice.count, 20);
    EXPECT_GT(find(score, W / 4 + 40 * s, top(409 * s), W / 4 + 90 * s, top(391 * s), white).count, 10); // "-3"
    boxes.push_back(alice);

    // Killed by alice: the kill line up top, and once the camera rides along in
    // third person the countdown "INSERT COIN:n" in red, centred low.
    peer_send(&peer_, Wire(16).u8(0).u8(1).u8(0).u8(8).b);
    Picture dead = shoot_until("respawn-countdown", [&](const Picture& p) {
        return find(p, W / 2 - 150 * s, top(106 * s), W / 2 + 150 * s, H, red).count > 300 * s * s;
    });
    // The middle of the line only: the chat lines reach into the same rows on the left.
    const Box coin = find(dead, W / 2 - 150 * s, top(106 * s), W / 2 + 150 * s, H, red);
    EXPECT_NEAR((coin.x0 + coin.x1) / 2.0, W / 2, 8 * s);
    EXPECT_GE(coin.y0, top(53 * s) - 1); // not raised: nobody is followed
    boxes.push_back(coin);
    // "alice killed ...": red lifted toward white, to read on dark ground too.
    const auto kill_red = [](const uint8_t* c) { return c[0] > 200 && c[0] - c[1] > 60 && c[0] - c[2] > 60; };
    EXPECT_GT(find(dead, 0, top(H - 20 * s), W / 2, top(H - 36 * s), kill_red).count, 5);
    // Back to life at the same spot.
    peer_send(&peer_, Wire(12).u8(0).u8(1).u8(0).f32(256).f32(256).f32(30).text("DEV_CLIENT").b);
    shoot_until("respawned", [&](const Picture& p) {
        return find(p, W - 300 * s, top(53 * s), W - 40 * s, H, yellow).count > 100;
    });

    // M: the full map, the map overview 512s high in the middle.
    xdo("key m");
    Picture full = shoot_until("full-map", [&](const Picture& p) {
        return find(p, (W - 513 * s) / 2, top(556 * s), (W + 511 * s) / 2, top(45 * s), map_green).count >
               512 * 512 * s * s * 0.8F;
    });
    const Box overview = find(full, (W - 513 * s) / 2, top(556 * s), (W + 511 * s) / 2, top(45 * s), map_green);
    EXPECT_GT(overview.count, 512 * 512 * s * s * 0.8F);
    EXPECT_NEAR(overview.x0, (W - 513 * s) / 2, 2 * s);
    xdo("key m");

    // Escape, Y: the game is left and the browser screen is up.
    xdo("key Escape");
    Picture quit = shoot_until("exit-prompt", [&](const Picture& p) {
        return find(p, 0, top(H / 2 + 53 * s), W, top(H / 2), red).count > 50;
    });
    const Box prompt = find(quit, 0, top(H / 2 + 53 * s), W, top(H / 2), red);
    EXPECT_NEAR((prompt.x0 + prompt.x1) / 2.0, W / 2, 4 * s);
    xdo("key y");
    const double end = peer_clock() + 10;
    while (peer_.client && peer_clock() < end)
        peer_service(&peer_, 50);
    EXPECT_FALSE(peer_.client) << "the client did not leave";
    const float L = (W - 600 * s) / 2;
    Picture browser = shoot_until("browser", [&](const Picture& p) {
        return find(p, L, top(535 * s), L + 300 * s, top(499 * s), yellow).count > 100;
    });
    const Box title = find(browser, 0, top(535 * s), W, top(499 * s), yellow);
    EXPECT_NEAR(title.x0, L, 4 * s);
    boxes.push_back(title);
    return boxes;
}

} // namespace

TEST_F(HudE2E, JoinChooseChatScoreMapAndLeaveAtTwoSizes) {
    const std::vector<Box> small = run(800, 600);
    ASSERT_FALSE(HasFailure());
    TearDown();
    window_.clear();
    peer_ = TestPeer {};
    const std::vector<Box> large = run(1600, 1200);
    ASSERT_EQ(small.size(), large.size());
    // Exactly twice the size: every element's box doubles, within the rounding of
    // glyph edges, and stays centred where it was.
    for (size_t i = 0; i < small.size(); i++) {
        EXPECT_NEAR(large[i].x0, 2 * small[i].x0, 4) << i;
        EXPECT_NEAR(large[i].x1, 2 * small[i].x1 + 1, 4) << i;
        EXPECT_NEAR(large[i].y0, 2 * small[i].y0, 4) << i;
        EXPECT_NEAR(large[i].y1, 2 * small[i].y1 + 1, 4) << i;
    }
}
