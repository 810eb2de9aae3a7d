// The real client binary in a window on the test display against the scripted peer
// on loopback: protocol variants, housekeeping replies, the map download and its
// cache, the local player's updates and the disconnect reasons.
#include "client.h"
#include "peer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

PeerBytes map_bytes() {
    static const PeerBytes map = peer_test_map();
    return map;
}

std::string cache_name(uint32_t crc) {
    char name[32];
    std::snprintf(name, sizeof name, "cache/%08X.vxl", crc);
    return name;
}

// `bytes` with the four bytes at `at` chosen so that their CRC-32 is `target`. The
// CRC is linear in the message bits: the changes of flipping each of 32 bits span
// every change, so solving over GF(2) finds the bits to flip.
PeerBytes crc_forged(PeerBytes bytes, size_t at, uint32_t target) {
    std::memset(&bytes[at], 0, 4);
    const uint32_t base = peer_crc32(bytes);
    uint32_t basis[32] = {};
    uint32_t made_of[32] = {};
    for (int i = 0; i < 32; i++) {
        bytes[at + i / 8] ^= static_cast<uint8_t>(1 << (i % 8));
        uint32_t change = peer_crc32(bytes) ^ base;
        bytes[at + i / 8] ^= static_cast<uint8_t>(1 << (i % 8));
        uint32_t bits = 1U << i;
        for (int b = 31; b >= 0 && change; b--) {
            if (!(change >> b & 1))
                continue;
            if (!basis[b]) {
                basis[b] = change;
                made_of[b] = bits;
                break;
            }
            change ^= basis[b];
            bits ^= made_of[b];
        }
    }
    uint32_t want = target ^ base;
    uint32_t flips = 0;
    for (int b = 31; b >= 0; b--)
        if (want >> b & 1) {
            want ^= basis[b];
            flips ^= made_of[b];
        }
    for (int i = 0; i < 32; i++)
        if (flips >> i & 1)
            bytes[at + i / 8] ^= static_cast<uint8_t>(1 << (i % 8));
    return bytes;
}

class NetworkE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display";
        folder_ = client_run_folder("network_e2e_" + std::to_string(getpid()) + "_" + client_test_name());
        ASSERT_TRUE(peer_open(&peer_));
        client_ = std::make_unique<Client>(folder_);
        map_ = map_bytes();
        crc_ = peer_crc32(map_);
        stream_ = peer_zlib(map_);
    }
    void TearDown() override {
        client_.reset();
        peer_close(&peer_);
        if (!HasFailure())
            fs::remove_all(folder_);
    }
    // Starts the client and waits for the connection it keeps.
    void join() {
        client_->start(peer_port(&peer_));
        ASSERT_TRUE(peer_wait_client(&peer_, 60)) << client_->log();
    }
    std::vector<PeerPacket> packets_since(size_t from, std::initializer_list<uint8_t> ids) const {
        std::vector<PeerPacket> out;
        for (size_t i = from; i < peer_.received.size(); i++)
            for (uint8_t id : ids)
                if (peer_.received[i].bytes[0] == id)
                    out.push_back(peer_.received[i]);
        return out;
    }
    void write_cache(const std::string& bytes) {
        std::ofstream(folder_ / cache_name(crc_), std::ios::binary) << bytes;
    }
    // Services the peer until the cache file of the map has `size` bytes.
    bool wait_cache(size_t size, double seconds) {
        fs::path path = folder_ / cache_name(crc_);
        double end = peer_clock() + seconds;
        std::error_code error;
        while (peer_clock() < end) {
            if (fs::file_size(path, error) == size && !error)
                return true;
            peer_service(&peer_, 20);
        }
        return false;
    }
    // Screenshots of the client's own window (other tests may share the display)
    // until one shows more than the sky, which has a colour or two; the terrain has
    // hundreds. Meshing takes a while on a busy machine.
    bool map_on_screen(const std::string& shot, double seconds) {
        std::string ids = folder_ / "window.txt";
        std::string colours = folder_ / "colours.txt";
        double end = peer_clock() + seconds;
        while (peer_clock() < end) {
            peer_service(&peer_, 500);
            std::string command = "xdotool search --onlyvisible --pid " + std::to_string(client_->pid()) + " >" + ids;
            if (std::system(command.c_str()) != 0)
                continue;
            std::string window = read_file(ids);
            window = window.substr(0, window.find('\n'));
            command = "xdotool windowraise " + window + " && import -window " + window + " " + shot +
                      " >/dev/null 2>&1 && convert " + shot +
                      " -unique-colors -format %w info: >" + colours;
            if (std::system(command.c_str()) == 0 && std::atoi(read_file(colours).c_str()) > 50)
                return true;
        }
        return false;
    }
    // One screenshot of the client's own window; false when it is not mapped yet.
    bool window_shot(const std::string& shot) {
        std::string ids = folder_ / "window.txt";
        std::string command = "xdotool search --onlyvisible --pid " + std::to_string(client_->pid()) + " >" + ids;
        if (std::system(command.c_str()) != 0)
            return false;
        std::string window = read_file(ids);
        window = window.substr(0, window.find('\n'));
        // Other tests' windows share the display: raise this one over them first.
        command = "xdotool windowraise " + window + " && import -window " + window + " " + shot + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    // Colours in a picture: the black screen of a download has one or two.
    int colours(const std::string& shot) {
        std::string count = folder_ / "count.txt";
        std::string command = "convert " + shot + " -unique-colors -format %w info: >" + count;
        return std::system(command.c_str()) == 0 ? std::atoi(read_file(count).c_str()) : -1;
    }
    // The client handles packets in order: once it answers a version request, it has
    // handled everything sent before.
    void barrier() {
        peer_.cursor = peer_.received.size();
        peer_send(&peer_, Wire(33).b);
        ASSERT_TRUE(peer_wait_packet(&peer_, 34, 30)) << "the client does not answer";
    }
    // Sends position and orientation changes for `seconds` or until `done`, each step
    // moving the local player by `step` blocks and turning it by `degrees`.
    void stir(double seconds, float step, float degrees, const std::function<bool()>& done = nullptr) {
        double end = peer_clock() + seconds;
        for (int i = 1; peer_clock() < end && !(done && done()); i++) {
            float a = i * degrees * 3.14159265F / 180.0F;
            peer_send(&peer_, Wire(0).f32(256 + i * step).f32(256).f32(30).b);
            peer_send(&peer_, Wire(1).f32(std::cos(a)).f32(std::sin(a)).f32(0).b);
            peer_service(&peer_, 20);
        }
    }

    fs::path folder_;
    TestPeer peer_;
    std::unique_ptr<Client> client_;
    PeerBytes map_, stream_;
    uint32_t crc_ = 0;
};

TEST_F(NetworkE2E, RefusedVariantHousekeepingDownloadUpdatesAndKick) {
    peer_refuse(&peer_, 3, 3);
    join();
    ASSERT_EQ(peer_.connects, (std::vector<uint32_t> {3, 4}));
    EXPECT_TRUE(client_->wait_log(&peer_, "server disconnected! reason: Wrong protocol", 30));

    PeerBytes reply;
    peer_send(&peer_, Wire(33).b);
    ASSERT_TRUE(peer_wait_packet(&peer_, 34, 30, &reply));
    PeerBytes version = Wire(34).u8(0x42).u8(0).u8(1).u8(4).text("Brickfront (Windows)", false).b;
    EXPECT_EQ(reply, version);
    EXPECT_EQ(reply.size(), 25U);

    peer_send(&peer_, Wire(31).u8(0xDE).u8(0xAD).u8(0xBE).u8(0xEF).u8(7).b);
    ASSERT_TRUE(peer_wait_packet(&peer_, 32, 30, &reply));
    EXPECT_EQ(reply, Wire(32).u8(0xDE).u8(0xAD).u8(0xBE).u8(0xEF).u8(7).b);

    peer_send(&peer_, Wire(60).u8(2).u8(0xC0).u8(1).u8(0x10).u8(2).b);
    ASSERT_TRUE(peer_wait_packet(&peer_, 60, 30, &reply));
    EXPECT_EQ(reply, Wire(60).u8(3).u8(0xC0).u8(1).u8(0xC1).u8(1).u8(0xC2).u8(1).b);

    peer_send_map(&peer_, stream_, crc_, false, 0);
    ASSERT_TRUE(peer_wait_packet(&peer_, 31, 30, &reply));
    EXPECT_EQ(reply, Wire(31).u8(0).b);
    ASSERT_TRUE(client_->wait_log(&peer_, "map data was " + std::to_string(stream_.size()) + " bytes", 30));
    ASSERT_TRUE(wait_cache(map_.size(), 30));
    std::string cached = read_file(folder_ / cache_name(crc_));
    EXPECT_TRUE(cached == std::string(map_.begin(), map_.end())) << "cache file of " << cached.size() << " bytes";
    EXPECT_FALSE(fs::exists(folder_ / (cache_name(crc_) + ".tmp")));
    std::string shot = std::string(BRICKFRONT_BINARY_DIR) + "/network_e2e_map.png";
    EXPECT_TRUE(map_on_screen(shot, 120)) << "the map is not on screen: " << shot;

    // Logged in as a player of team 0.
    peer_send(&peer_, Wire(12).u8(0).u8(0).u8(0).f32(256).f32(256).f32(30).text("me").b);
    barrier();
    size_t from = peer_.received.size();
    double stirred = peer_clock();
    stir(30, 0.5F, 3.0F, [&] { return packets_since(from, {0}).size() >= 3; });
    stirred = peer_clock() - stirred;
    std::vector<PeerPacket> positions = packets_since(from, {0});
    std::vector<PeerPacket> turns = packets_since(from, {1});
    EXPECT_GE(positions.size(), 3U);
    // A second apart as sent. Arrival jitters on a busy machine, so the check is
    // on the mean gap, which a client sending every frame misses by far.
    ASSERT_GE(positions.size(), 2U);
    EXPECT_GE((positions.back().time - positions.front().time) / static_cast<double>(positions.size() - 1), 0.5);
    for (size_t i = 1; i < positions.size(); i++) {
        float dx = wire_f32(positions[i].bytes, 1) - wire_f32(positions[i - 1].bytes, 1);
        float dy = wire_f32(positions[i].bytes, 5) - wire_f32(positions[i - 1].bytes, 5);
        float dz = wire_f32(positions[i].bytes, 9) - wire_f32(positions[i - 1].bytes, 9);
        EXPECT_GT(dx * dx + dy * dy + dz * dz, 0.01F);
    }
    EXPECT_LE(turns.size(), stirred * 20 + 2);
    for (size_t i = 1; i < turns.size(); i++) {
        float dot = 0;
        for (size_t k = 1; k < 13; k += 4)
            dot += wire_f32(turns[i].bytes, k) * wire_f32(turns[i - 1].bytes, k);
        EXPECT_GT(std::acos(std::min(dot, 1.0F)), 0.008726389F);
    }

    // Spectating and dead: nothing of the periodic kind.
    for (const PeerBytes& state : {Wire(12).u8(0).u8(0).u8(255).f32(256).f32(256).f32(30).text("me").b,
                                   Wire(16).u8(0).u8(0).u8(4).u8(5).b}) {
        if (state[0] == 16) {
            peer_send(&peer_, Wire(12).u8(0).u8(0).u8(0).f32(256).f32(256).f32(30).text("me").b);
            barrier();
        }
        peer_send(&peer_, state);
        barrier();
        // Nothing can be waited for here: two seconds of moving must send none.
        from = peer_.received.size();
        stir(2, 0.5F, 3.0F);
        std::vector<PeerPacket> stray = packets_since(from, {0, 1, 3, 4, 7});
        EXPECT_TRUE(stray.empty()) << "after packet " << int(state[0]) << ": packet " << int(stray[0].bytes[0])
                                   << " of " << stray[0].bytes.size() << " bytes, " << stray.size() << " in all";
    }

    peer_kick(&peer_, 10);
    EXPECT_TRUE(client_->wait_log(&peer_, "server disconnected! reason: Kicked", 30));
}

TEST_F(NetworkE2E, SecondJoinLoadsFromTheCacheAndServerTextBecomesTheReason) {
    write_cache(std::string(map_.begin(), map_.end()));
    char line[64];
    std::snprintf(line, sizeof line, "%08X 127.0.0.1:%u\n", crc_, peer_port(&peer_));
    std::ofstream(folder_ / "cache" / "index.txt") << line;
    join();
    EXPECT_EQ(peer_.connects, (std::vector<uint32_t> {3}));
    peer_send_map(&peer_, stream_, crc_, false, 0);
    PeerBytes reply;
    ASSERT_TRUE(peer_wait_packet(&peer_, 31, 30, &reply));
    EXPECT_EQ(reply, Wire(31).u8(1).b);
    ASSERT_TRUE(client_->wait_log(&peer_, "map data was", 30));
    barrier();
    // The cache lookup names the file; no second line names it as written.
    std::string log = client_->log();
    size_t first = log.find(cache_name(crc_));
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(cache_name(crc_), first + 1), std::string::npos);

    peer_send(&peer_, Wire(17).u8(255).u8(2).text("Closed for maintenance tonight").b);
    barrier();
    peer_kick(&peer_, 10);
    EXPECT_TRUE(client_->wait_log(&peer_, "server disconnected! reason: Closed for maintenance tonight", 30));
}

TEST_F(NetworkE2E, ProtocolThreeMapStartAlwaysDownloads) {
    write_cache("not this map");
    join();
    size_t from = peer_.received.size();
    peer_send_map(&peer_, stream_, crc_, true, 0);
    ASSERT_TRUE(client_->wait_log(&peer_, "map data was", 30));
    ASSERT_TRUE(wait_cache(map_.size(), 30));
    barrier();
    EXPECT_TRUE(packets_since(from, {31}).empty());
    EXPECT_TRUE(read_file(folder_ / cache_name(crc_)) == std::string(map_.begin(), map_.end()));
}

TEST_F(NetworkE2E, DisconnectDuringTheDownloadShowsTheWorldAgain) {
    join();
    // Past the probation second, where a disconnect would only try the next variant.
    ASSERT_TRUE(client_->wait_log(&peer_, "successful", 30));
    PeerBytes start = Wire(18).u32(static_cast<uint32_t>(stream_.size())).b;
    peer_send(&peer_, start);
    Wire chunk(19);
    chunk.b.insert(chunk.b.end(), stream_.begin(), stream_.begin() + 8192);
    peer_send(&peer_, chunk.b);
    peer_kick(&peer_, 10);
    ASSERT_TRUE(client_->wait_log(&peer_, "server disconnected! reason: Kicked", 30)) << client_->log();
    EXPECT_TRUE(client_->log_has("map download dropped after 8192 of " + std::to_string(stream_.size()) + " bytes"))
        << client_->log();
    // Black is what a download draws; once dropped, the starting screen shows.
    std::string shot = std::string(BRICKFRONT_BINARY_DIR) + "/network_e2e_dropped.png";
    double end = peer_clock() + 60;
    int seen = -1;
    while (peer_clock() < end && seen <= 50) {
        peer_service(&peer_, 200);
        if (window_shot(shot))
            seen = colours(shot);
    }
    EXPECT_GT(seen, 50) << "the window stays black (" << seen << " colours): " << shot;
}

TEST_F(NetworkE2E, HostileNumbersAreRefusedAndTheClientCarriesOn) {
    join();
    peer_send_map(&peer_, stream_, crc_, true, 0);
    ASSERT_TRUE(client_->wait_log(&peer_, "map data was", 30));
    peer_send(&peer_, Wire(12).u8(0).u8(0).u8(0).f32(256).f32(256).f32(30).text("me").b);
    const float nan = std::nanf("");
    peer_send(&peer_, Wire(0).f32(nan).f32(256).f32(30).b);
    peer_send(&peer_, Wire(1).f32(INFINITY).f32(0).f32(0).b);
    peer_send(&peer_, Wire(12).u8(1).u8(0).u8(0).f32(-1e30F).f32(256).f32(30).text("far").b);
    peer_send(&peer_, Wire(6).u8(1).f32(3).f32(nan).f32(256).f32(30).f32(0).f32(0).f32(0).b);
    for (const char* kind : {"PacketPositionData", "PacketOrientationData", "PacketCreatePlayer", "PacketGrenade"})
        EXPECT_TRUE(client_->wait_log(&peer_, std::string(kind) + " with a non-finite", 30)) << kind;
    // Still alive and answering.
    PeerBytes reply;
    peer_send(&peer_, Wire(33).b);
    EXPECT_TRUE(peer_wait_packet(&peer_, 34, 30, &reply));
    EXPECT_FALSE(client_->log_has("far joined")) << "the refused player was created";
}

// A random-coloured map compresses badly: its stream needs chunks of 512 KiB.
TEST_F(NetworkE2E, MapChunksOfHalfAMegabyteArrive) {
    PeerBytes map = map_;
    uint32_t seed = 7;
    for (size_t at = 4; at + 8 <= map.size(); at += 12) {
        for (int k = 0; k < 3; k++) {
            seed = seed * 1103515245U + 12345U;
            map[at + k] = static_cast<uint8_t>(seed >> 16);
        }
    }
    PeerBytes stream = peer_zlib(map);
    ASSERT_GT(stream.size(), 512U * 1024);
    join();
    peer_send(&peer_, Wire(18).u32(static_cast<uint32_t>(stream.size())).b);
    for (size_t at = 0; at < stream.size(); at += 512 * 1024) {
        Wire chunk(19);
        chunk.b.insert(chunk.b.end(), stream.begin() + at, stream.begin() + std::min(stream.size(), at + 512 * 1024));
        peer_send(&peer_, chunk.b);
    }
    PeerBytes state = Wire(15).u8(0).pad(30).u8(0).pad(52).b;
    peer_send(&peer_, state);
    EXPECT_TRUE(client_->wait_log(&peer_, "map data was " + std::to_string(stream.size()) + " bytes", 30))
        << client_->log();
    fs::path path = folder_ / cache_name(peer_crc32(map));
    double end = peer_clock() + 10;
    while (!fs::exists(path) && peer_clock() < end)
        peer_service(&peer_, 20);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(NetworkE2E, ASilentServerIsATimeout) {
    join();
    barrier();
    // The peer stops answering: nothing acknowledges the client's pings.
    double end = peer_clock() + 60;
    while (!client_->log_has("timed out") && peer_clock() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string log = client_->log();
    EXPECT_NE(log.find("connection to the server timed out"), std::string::npos) << log;
    EXPECT_EQ(log.find("server disconnected!"), std::string::npos) << log;
}

// Junk that inflates (zeros: one column's worth read, the rest left over) used to
// be cached in full, map after map.
TEST_F(NetworkE2E, JunkMapsLeaveNothingInTheCache) {
    join();
    for (int i = 0; i < 10; i++) {
        PeerBytes junk(8 * 1024 * 1024, 0);
        junk.back() = static_cast<uint8_t>(i + 1);
        peer_send_map(&peer_, peer_zlib(junk), 0, true, 0);
    }
    barrier();
    ASSERT_TRUE(client_->wait_log(&peer_, "is not written", 30));
    barrier();
    uintmax_t bytes = 0;
    int files = 0;
    for (const auto& item : fs::directory_iterator(folder_ / "cache")) {
        bytes += item.file_size();
        files++;
    }
    EXPECT_EQ(files, 0) << bytes << " bytes in the cache";
}

// An address on the command line used to be joined before the first frame: the
// window stayed black until the server answered. The peer keeps silent until the
// window shows the browser with its "Connecting to ..." line.
TEST_F(NetworkE2E, ACommandLineJoinKeepsDrawingWhileItConnects) {
    client_->start(peer_port(&peer_));
    const std::string shot = folder_ / "connecting.png";
    bool drawn = false;
    int status = -1;
    while (!drawn && (status = client_->wait_exit(nullptr, 0.2)) == -1)
        drawn = window_shot(shot) && colours(shot) > 50;
    ASSERT_TRUE(drawn) << "no frame before the connection ended, status " << status << "\n" << client_->log();
    ASSERT_TRUE(peer_wait_client(&peer_, 30)) << client_->log();
    EXPECT_TRUE(client_->wait_log(&peer_, "Connection to kub://127.0.0.1:", 30)) << client_->log();
}

TEST_F(NetworkE2E, AnEmptyFirstArgumentIsNoAddress) {
    // Reading past the empty text would find the second argument and connect.
    client_->start_with({"", "kub://127.0.0.1:" + std::to_string(peer_port(&peer_))});
    EXPECT_EQ(client_->wait_exit(&peer_, 20), 1);
    EXPECT_TRUE(peer_.connects.empty());
    EXPECT_TRUE(client_->log_has("Error: Connection failed")) << client_->log();
}

} // namespace

// A hostile server plants a red map whose CRC-32 is forged to an honest server's;
// the honest server's announcement does not load it.
TEST_F(NetworkE2E, AForgedMapFromOneServerIsNeverAnothersCache) {
    PeerBytes red = map_;
    for (size_t column = 0; column < red.size(); column += 12)
        for (size_t cell : {4, 8}) {
            red[column + cell] = 30;
            red[column + cell + 1] = 30;
            red[column + cell + 2] = 220;
        }
    red = crc_forged(red, 4, crc_);
    ASSERT_EQ(peer_crc32(red), crc_);
    ASSERT_NE(red, map_);

    TestPeer hostile;
    ASSERT_TRUE(peer_open(&hostile));
    client_->start(peer_port(&hostile));
    ASSERT_TRUE(peer_wait_client(&hostile, 60)) << client_->log();
    peer_send_map(&hostile, peer_zlib(red), crc_, false, 0);
    fs::path path = folder_ / cache_name(crc_);
    double end = peer_clock() + 30;
    while (read_file(path) != std::string(red.begin(), red.end()) && peer_clock() < end)
        peer_service(&hostile, 20);
    ASSERT_EQ(read_file(path), std::string(red.begin(), red.end())) << "the forged map was not cached";
    client_->stop();
    peer_close(&hostile);

    join();
    size_t from = peer_.received.size();
    peer_send_map(&peer_, stream_, crc_, false, 0);
    ASSERT_TRUE(peer_wait_packet(&peer_, 31, 30));
    std::vector<PeerPacket> replies = packets_since(from, {31});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].bytes, Wire(31).u8(0).b) << "the honest server was told the forged map is its own";
    ASSERT_TRUE(wait_cache(map_.size(), 30));
    end = peer_clock() + 30;
    while (read_file(path) != std::string(map_.begin(), map_.end()) && peer_clock() < end)
        peer_service(&peer_, 20);
    EXPECT_TRUE(read_file(path) == std::string(map_.begin(), map_.end())) << "the honest map replaces the forged one";
    // Kept for a look: the honest server's green terrain, not the forged red.
    EXPECT_TRUE(map_on_screen(folder_ / "honest.png", 60));
    fs::create_directories(fs::path(BRICKFRONT_BINARY_DIR) / "network-shots");
    fs::copy_file(folder_ / "honest.png", fs::path(BRICKFRONT_BINARY_DIR) / "network-shots" / "forged-cache.png",
                  fs::copy_options::overwrite_existing);
    EXPECT_TRUE(client_->log_has("was not supplied by 127.0.0.1:")) << client_->log();
}
