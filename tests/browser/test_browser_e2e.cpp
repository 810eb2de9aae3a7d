// The real game's server browser in a window of its own display, against servers
// on loopback: the document server, a UDP responder for pings and LAN discovery,
// and the scripted game peer. Screenshots are kept in <build>/browser-shots.
#include "../peer/peer.h"
#include "../support/doc_server.h"
#include "../support/proc_status.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string base64(const std::vector<unsigned char>& data) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        uint32_t v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
        for (int k = 18; k >= 0; k -= 6)
            out += alphabet[(v >> k) & 63];
    }
    if (i < data.size()) {
        uint32_t v = data[i] << 16 | (i + 1 < data.size() ? data[i + 1] << 8 : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A solid magenta 64 x 32 PNG: easy to find on the screen.
std::string news_image() {
    std::vector<unsigned char> rgba(64 * 32 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 255;
        rgba[i + 1] = 0;
        rgba[i + 2] = 255;
        rgba[i + 3] = 255;
    }
    std::vector<unsigned char> png;
    lodepng::encode(png, rgba, 64, 32);
    return base64(png);
}

// A news document of one-bit 4096 x 4096 images, 64 MiB each when decoded, as many
// as `size` bytes hold: a few megabytes that declare gigabytes of pixels.
std::string news_bomb(size_t size) {
    std::vector<unsigned char> bits(4096 * 4096 / 8);
    std::vector<unsigned char> png;
    lodepng::encode(png, bits, 4096, 4096, LCT_GREY, 1);
    const std::string image = base64(png);
    const std::string entry = R"({"caption": "bomb", "tilesize": 1, "image": ")" + image + R"("})";
    std::string text = "[" + entry;
    while (text.size() + entry.size() + 2 < size)
        text += "," + entry;
    return text + "]";
}

struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<unsigned char> rgba;

    // Pixels in the box (from the top left) for which `test` (r, g, b) holds.
    template <typename Test> int count(unsigned x0, unsigned y0, unsigned x1, unsigned y1, Test test) const {
        int n = 0;
        for (unsigned y = y0; y < y1 && y < height; y++)
            for (unsigned x = x0; x < x1 && x < width; x++) {
                const unsigned char* p = &rgba[(y * width + x) * 4];
                n += test(p[0], p[1], p[2]) ? 1 : 0;
            }
        return n;
    }
};

bool yellow(int r, int g, int b) { return r > 200 && g > 200 && b < 80; }
bool magenta(int r, int g, int b) { return r > 200 && g < 60 && b > 200; }
bool white(int r, int g, int b) { return r > 220 && g > 220 && b > 220; }

// Ten consecutive UDP ports on loopback: the discovery target and its nine
// neighbours, so the broadcast reaches nobody else's socket.
struct LanPorts {
    std::vector<int> fds;
    uint16_t first = 0;
    bool open() {
        for (int attempt = 0; attempt < 50; attempt++) {
            uint16_t base = static_cast<uint16_t>(41000 + (getpid() * 37 + attempt * 997) % 20000);
            for (int i = 1; i < 10; i++) {
                int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in a {};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<uint16_t>(base + i));
                if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                    ::close(fd);
                    break;
                }
                fds.push_back(fd);
            }
            if (fds.size() == 9) {
                first = base;
                return true;
            }
            for (int fd : fds)
                ::close(fd);
            fds.clear();
        }
        return false;
    }
    ~LanPorts() {
        for (int fd : fds)
            ::close(fd);
    }
};

int run(const std::string& command) { return std::system(command.c_str()); }

class BrowserE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display";
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = fs::temp_directory_path() / ("browser_e2e_" + std::to_string(getpid()) + "_" + name_);
        fs::remove_all(folder_);
        fs::copy(BRICKFRONT_RUN_DIR, folder_, fs::copy_options::recursive);
        for (const char* sub : {"cache", "logs", "screenshots"})
            fs::remove_all(folder_ / sub);
        // The defaults, not whatever the developer's own runs saved.
        fs::copy_file(folder_ / "config.default.ini", folder_ / "config.ini", fs::copy_options::overwrite_existing);
        shots_ = fs::path(BRICKFRONT_BINARY_DIR) / "browser-shots";
        fs::create_directories(shots_);
        ASSERT_TRUE(peer_open(&peer_));
        ASSERT_TRUE(docs_.open());
        ASSERT_TRUE(ponger_.open());
        ponger_.delay_us = 34200;
        ASSERT_TRUE(lan_ports_.open());
        lan_.lan_reply = R"({"name":"Basement LAN","game_mode":"ctf","map":"cellar","players_current":2,"players_max":8})";
        ASSERT_TRUE(lan_.open(lan_ports_.first));
    }

    void TearDown() override {
        stop();
        peer_close(&peer_);
        if (!HasFailure() && !folder_.empty())
            fs::remove_all(folder_);
    }

    // config.ini pointing at the document server; the game's own file otherwise.
    void configure() {
        std::ofstream config(folder_ / "config.ini", std::ios::app | std::ios::binary);
        config << "\r\n[client]\r\nserverlist_url = " << docs_.url("/l") << "\r\nversion_url = " << docs_.url("/v")
               << "\r\nnews_url = " << docs_.url("/n") << "\r\nshow_news = 0\r\n";
        if (!first_start_)
            config << "name = Tester\r\n";
    }
    // config.ini as a first start has it: no name in it.
    void forget_name() {
        first_start_ = true;
        std::istringstream in(read_file(folder_ / "config.ini"));
        std::string kept;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("name ", 0) != 0 && line.rfind("name=", 0) != 0)
                kept += line + "\n";
        std::ofstream(folder_ / "config.ini", std::ios::binary) << kept;
    }
    bool exited() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_)
            pid_ = 0;
        return pid_ == 0;
    }

    // The game, at the browser or with one command-line argument.
    void start(const std::string& argument = "") {
        configure();
        std::string lan = "127.0.0.1:" + std::to_string(lan_ports_.first);
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(folder_.c_str()) != 0)
                _exit(127);
            setenv("BRICKFRONT_LAN_BROADCAST", lan.c_str(), 1);
            setenv("USER", "new_player", 1);
            FILE* out = std::freopen("game.out", "w", stdout);
            if (!out || dup2(fileno(stdout), 2) < 0)
                _exit(127);
            if (argument.empty())
                execl("./brickfront", "brickfront", static_cast<char*>(nullptr));
            else
                execl("./brickfront", "brickfront", argument.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(wait_for([&] { return window_id_.size() > 0 || find_window(); }, 30)) << log();
        run("xdotool windowfocus --sync " + window_id_ + " 2>/dev/null");
    }

    void stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 300 && waitpid(pid_, nullptr, WNOHANG) != pid_; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

    bool find_window() {
        FILE* p = popen("xdotool search --onlyvisible --name '^Brickfront' 2>/dev/null | head -n 1", "r");
        char line[64] = {};
        if (p) {
            if (!std::fgets(line, sizeof line, p))
                line[0] = 0;
            pclose(p);
        }
        window_id_ = std::string(line);
        while (!window_id_.empty() && (window_id_.back() == '\n' || window_id_.back() == ' '))
            window_id_.pop_back();
        return !window_id_.empty();
    }

    std::string log() const {
        std::string text;
        if (fs::exists(folder_ / "logs"))
            for (const auto& entry : fs::directory_iterator(folder_ / "logs"))
                text += read_file(entry.path());
        return text;
    }
    int log_count(const std::string& text) const {
        std::string all = log();
        int n = 0;
        for (size_t at = 0; (at = all.find(text, at)) != std::string::npos; at++)
            n++;
        return n;
    }

    // Waits for `done`, servicing the game peer meanwhile.
    template <typename Done> bool wait_for(Done done, double seconds) {
        double end = peer_clock() + seconds;
        while (peer_clock() < end) {
            if (done())
                return true;
            peer_service(&peer_, 20);
        }
        return done();
    }
    bool wait_log(const std::string& text, double seconds, int count = 1) {
        return wait_for([&] { return log_count(text) >= count; }, seconds);
    }

    void click(int x, int y) {
        run("xdotool mousemove --window " + window_id_ + " " + std::to_string(x) + " " + std::to_string(y) +
            " click 1");
    }
    void keys(const std::string& args) { run("xdotool " + args); }

    // F5, then the picture once the game has written it (also kept for a look).
    Picture shoot(const std::string& label) {
        int before = log_count("Saved screenshot as");
        keys("key --clearmodifiers F5");
        EXPECT_TRUE(wait_log("Saved screenshot as", 10, before + 1)) << label;
        Picture picture;
        fs::path newest;
        for (const auto& entry : fs::directory_iterator(folder_ / "screenshots"))
            if (newest.empty() || fs::last_write_time(entry.path()) > fs::last_write_time(newest))
                newest = entry.path();
        if (newest.empty())
            return picture;
        fs::copy_file(newest, shots_ / (name_ + "-" + label + ".png"), fs::copy_options::overwrite_existing);
        lodepng::decode(picture.rgba, picture.width, picture.height, newest.string());
        return picture;
    }

    std::string peer_address() const { return "kub://127.0.0.1:" + std::to_string(peer_port(&peer_)); }

    std::string name_;
    fs::path folder_;
    fs::path shots_;
    TestPeer peer_;
    DocServer docs_;
    UdpResponder ponger_;
    UdpResponder lan_;
    LanPorts lan_ports_;
    pid_t pid_ = 0;
    std::string window_id_;
    bool first_start_ = false; // no name in config.ini yet
};

} // namespace

TEST_F(BrowserE2E, ListsSortsPingsNewsBannerAndJoinsARow) {
    docs_.route("/l", {200, R"([
        {"name": "Scripted peer", "identifier": ")" + peer_address() + R"(", "map": "peer", "game_mode": "ctf",
         "country": "GB", "players_current": 5, "players_max": 16},
        {"name": "Alpha", "identifier": "kub://127.0.0.1:)" + std::to_string(ponger_.port) + R"(", "map": "hills",
         "game_mode": "tc", "country": "DE", "players_current": 12, "players_max": 32},
        {"name": "Nowhere", "identifier": "kub://127.0.0.1:9", "map": "lakes", "game_mode": "ctf",
         "country": "ZZ", "players_current": 3, "players_max": 32}])"});
    docs_.route("/v", {200, "v0.2.0"});
    docs_.route("/n", {200, R"([{"caption": "Magenta news\nsecond line", "url": "http://127.0.0.1:9/",
                                 "tilesize": 2, "color": 65535, "image": ")" + news_image() + R"("}])"});
    start();
    ASSERT_TRUE(wait_log("LAN server found: Basement LAN at kub://16777343:" + std::to_string(lan_.port), 20)) << log();
    // Every ping answered or given up (the two silent servers take their 8 s).
    ASSERT_TRUE(wait_log("Ping thread stopped", 30)) << log();
    EXPECT_GE(ponger_.hellos, 1);

    Picture banner = shoot("banner");
    // The banner's yellow title in its black box, the news image, the yellow counts.
    EXPECT_GT(banner.count(225, 235, 575, 275, yellow), 300);
    EXPECT_GT(banner.count(100, 300, 356, 440, magenta), 5000);
    EXPECT_GT(banner.count(580, 70, 700, 120, yellow), 200);

    click(400, 300); // any click hides the banner (and opens the download page)
    Picture list = shoot("list");
    EXPECT_LT(list.count(225, 235, 575, 275, yellow), 50);
    // Four rows, LAN first: Basement LAN, Alpha (12), Scripted peer (5), Nowhere (3);
    // the list ends at the bottom of its area, row i from the top at 550 - 20 (4 - i).
    EXPECT_GT(list.count(100, 470, 700, 550, white), 300);

    // A click on the scripted peer's row joins it while the browser keeps drawing.
    click(300, 520);
    ASSERT_TRUE(wait_log("Connecting to 127.0.0.1 at port " + std::to_string(peer_port(&peer_)), 10)) << log();
    Picture connecting = shoot("connecting");
    EXPECT_GT(connecting.count(200, 300, 600, 380, white), 100);
    ASSERT_TRUE(wait_log("Connection to " + peer_address() + " successful", 15)) << log();
    ASSERT_FALSE(peer_.connects.empty());
    EXPECT_EQ(peer_.connects[0], 3u);
}

TEST_F(BrowserE2E, RefusedJoinNamesTheCauseAndEscapeCancels) {
    docs_.route("/l", {200, "[]"});
    docs_.route("/v", {200, "v0.1.4"});
    docs_.route("/n", {200, "[]"});
    peer_refuse(&peer_, 3, 3);
    peer_refuse(&peer_, 4, 3);
    start();
    ASSERT_TRUE(wait_log("current game version", 20)) << log();
    keys("type --delay 20 '" + peer_address() + "'");
    keys("key Return");
    ASSERT_TRUE(wait_log("Could not connect to " + peer_address() + ": Wrong protocol", 20)) << log();
    Picture refused = shoot("refused");
    // The notice box in the middle with white text on black.
    EXPECT_GT(refused.count(225, 250, 575, 350, white), 200);
    EXPECT_EQ(peer_.connects.size(), 2u);

    // A server that never answers: Escape ends the wait at once.
    keys("key --repeat 40 --delay 10 BackSpace");
    keys("type --delay 20 'kub://127.0.0.1:9'");
    keys("key Return");
    ASSERT_TRUE(wait_log("Connecting to 127.0.0.1 at port 9", 10)) << log();
    keys("key Escape");
    ASSERT_TRUE(wait_log("Connecting to kub://127.0.0.1:9 cancelled", 10)) << log();
}

TEST_F(BrowserE2E, TypedMapPathOpensTheMapAndIsRemembered) {
    docs_.route("/l", {200, "[]"});
    docs_.route("/v", {200, "v0.1.4"});
    docs_.route("/n", {200, "[]"});
    PeerBytes map = peer_test_map();
    std::ofstream(folder_ / "local.vxl", std::ios::binary)
        .write(reinterpret_cast<const char*>(map.data()), static_cast<std::streamsize>(map.size()));
    start();
    ASSERT_TRUE(wait_log("current game version", 20)) << log();
    keys("type --delay 20 'local.vxl'");
    keys("key Return");
    ASSERT_TRUE(wait_log("Opened local map local.vxl", 10)) << log();
    EXPECT_TRUE(wait_for([&] { return read_file(folder_ / "config.ini").find("last_address") != std::string::npos; }, 5));
    // The map's green ground fills much of the view once its chunks are built.
    bool green = wait_for(
        [&] {
            Picture view = shoot("map");
            return view.count(0, 0, 800, 600, [](int r, int g, int b) { return g > r + 30 && g > b + 30; }) > 20000;
        },
        30);
    EXPECT_TRUE(green);
    EXPECT_EQ(peer_.connects.size(), 0u);
}

TEST_F(BrowserE2E, AfterAMatchTheListAndNewsComeBackAndAKickReasonShowsWhole) {
    docs_.route("/l", {200, R"([{"name": "Alpha", "identifier": "kub://127.0.0.1:)" + std::to_string(ponger_.port) +
                                R"(", "map": "hills", "game_mode": "tc", "country": "DE", "players_current": 12,
                                "players_max": 32}])"});
    docs_.route("/v", {200, "v0.1.4"});
    docs_.route("/n", {200, R"([{"caption": "Magenta news", "url": "http://127.0.0.1:9/", "tilesize": 2,
                                 "color": 65535, "image": ")" + news_image() + R"("}])"});
    // Joined from the command line, as ./scripts/play does: the browser draws while
    // it connects, so its requests may be answered or still waiting when the match
    // starts; either way the return below must bring the list and news back.
    start("-" + peer_address());
    ASSERT_TRUE(wait_for([&] { return peer_.client != nullptr; }, 20)) << log();
    PeerBytes map = peer_test_map();
    peer_send_map(&peer_, peer_zlib(map), peer_crc32(map), false, 0);
    ASSERT_TRUE(wait_log("map data was", 30)) << log();
    peer_send(&peer_, Wire(12).u8(0).u8(0).u8(0).f32(256).f32(256).f32(30).text("Tester").b);
    // The match outlasts the browser's request time limit (10 s).
    const double match_end = peer_clock() + 11;
    wait_for([&] { return peer_clock() >= match_end; }, 12);
    const int versions_before = log_count("current game version");
    const int hellos_before = ponger_.hellos;

    const std::string reason =
        "Too many block edits in too short a time: you were kicked, slow down and come back in a minute";
    peer_send(&peer_, Wire(17).u8(255).u8(2).text(reason).b);
    peer_kick(&peer_, 10);
    ASSERT_TRUE(wait_log("server disconnected! reason: " + reason, 15)) << log();
    // The notice grew to hold the reason in lines: white text on black well below
    // the one-line box's bottom (300 + 50 from the top), once the browser draws.
    EXPECT_TRUE(wait_for(
        [&] {
            Picture kicked = shoot("kicked");
            return kicked.count(225, 250, 575, 300, white) > 100 && kicked.count(225, 330, 575, 380, white) > 100;
        },
        15));

    // The list, the version and the news are fetched afresh on the way back.
    EXPECT_TRUE(wait_for([&] { return log_count("current game version") > versions_before; }, 15)) << log();
    EXPECT_TRUE(wait_for([&] { return ponger_.hellos > hellos_before; }, 20)) << "the list did not come back";
    bool news = wait_for([&] { return shoot("after_match").count(0, 0, 800, 600, magenta) > 5000; }, 20);
    EXPECT_TRUE(news) << "no news after the match";
}

// ./scripts/play joins from the command line: a first start still asks the name
// before the server hears of the player.
TEST_F(BrowserE2E, AFirstStartFromTheCommandLineJoinsOnceTheNameIsKept) {
    docs_.route("/l", {200, "[]"});
    docs_.route("/v", {200, "v0.1.4"});
    docs_.route("/n", {200, "[]"});
    forget_name();
    start("-" + peer_address());
    ASSERT_TRUE(wait_for([&] { return shoot("command_line_name").count(200, 200, 600, 300, yellow) > 150; }, 30))
        << log();
    EXPECT_EQ(peer_.connects.size(), 0u) << "joined before the name was asked";
    keys("type --delay 20 'Rookie'");
    keys("key Return");
    ASSERT_TRUE(wait_log("Player name: Rookie", 10)) << log();
    EXPECT_TRUE(wait_for([&] { return peer_.client != nullptr; }, 20)) << log();
    EXPECT_FALSE(exited());
}

TEST_F(BrowserE2E, FirstStartAsksTheNameAndEscapeAsksBeforeQuitting) {
    docs_.route("/l", {200, "[]"});
    docs_.route("/v", {200, "v0.1.4"});
    docs_.route("/n", {200, "[]"});
    forget_name();
    start();
    ASSERT_TRUE(wait_log("current game version", 20)) << log();
    Picture asked = shoot("name_prompt");
    // The yellow title of the prompt box in the middle.
    EXPECT_GT(asked.count(200, 200, 600, 300, yellow), 150);
    keys("type --delay 20 'Rookie'"); // replaces the offered login name
    keys("key Return");
    ASSERT_TRUE(wait_log("Player name: Rookie", 10)) << log();
    EXPECT_NE(read_file(folder_ / "config.ini").find("= Rookie\r\n"), std::string::npos);
    Picture named = shoot("named");
    EXPECT_LT(named.count(200, 200, 600, 300, yellow), 50);

    keys("key Escape");
    Picture quit = shoot("quit_prompt");
    EXPECT_GT(quit.count(275, 250, 525, 350, white), 150);
    keys("key n");
    Picture stayed = shoot("stayed");
    EXPECT_LT(stayed.count(275, 250, 525, 350, white), 50);
    EXPECT_FALSE(exited());
    keys("key Escape");
    keys("key y");
    EXPECT_TRUE(wait_for([&] { return exited(); }, 15)) << log();
    EXPECT_EQ(log_count("Quit from the server browser"), 1);
}

// A few megabytes of news declaring some 100 GB of pixels: the browser stays up within
// its memory and shows the list.
TEST_F(BrowserE2E, ANewsBombLeavesTheGameRunningWithinItsMemory) {
    // Within the HTTP client's 4 MiB, with room for the response header.
    const std::string bomb = news_bomb((4u << 20) - 1024);
    std::printf("news bomb: %zu bytes\n", bomb.size());
    docs_.route("/l", {200, R"([{"name": "After the bomb", "identifier": "kub://127.0.0.1:9", "map": "m",
                                 "game_mode": "ctf", "country": "DE", "players_current": 1, "players_max": 8}])"});
    docs_.route("/v", {200, "v0.1.4"});
    docs_.route("/n", {200, bomb});
    start();
    ASSERT_TRUE(wait_log("images skipped", 60)) << log();
    EXPECT_EQ(log_count("images skipped"), 1);
    ASSERT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the game ended: " << log();
    Picture after = shoot("news-bomb");
    EXPECT_GT(after.count(100, 470, 700, 570, white), 100) << "the list row is drawn";
    long peak = proc_status_kib(pid_, "VmHWM");
    std::printf("peak resident memory with the news bomb: %ld KiB\n", peak);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 1024L * 1024) << "KiB at the peak";
}
