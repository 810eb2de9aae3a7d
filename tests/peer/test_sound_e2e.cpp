// The real client against the scripted peer with OpenAL Soft writing its output to
// a WAV file: a scripted scene of explosions at 10, 40 and 129 blocks, a block group
// breaking loose, a remote player walking and shooting 20 blocks away and then
// leaving, and one walking and shooting 60 blocks away. The recording is
// cut into the scene's windows by the peer's clock (aligned on the start of the
// intro sound) and each window's level is measured.
// KEEP_SOUND=<file.wav> keeps the recording for a listen or a spectrogram.
#include "client.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int RATE = 22050;
constexpr uint8_t LOCAL_ID = 0;
constexpr uint8_t WALKER_ID = 5;
// The listener: a spectator in the air over the middle of the map.
constexpr float EAR[3] = {256, 30, 256};

// Height of the top block of the test map's column (x, z), map y up.
int ground(int x, int z) {
    int top = 40 + static_cast<int>(8 * std::sin(x / 23.0) * std::cos(z / 31.0));
    return 63 - top;
}

// A program-frame point as the wire sends it (x, z, 63 - y).
Wire& point(Wire& w, float x, float y, float z) { return w.f32(x).f32(z).f32(63 - y); }

PeerBytes create_player(uint8_t id, int team, float x, float y, float z) {
    Wire w(12);
    w.u8(id).u8(0).u8(team);
    point(w, x, y, z).text(id == LOCAL_ID ? "ear" : "walker");
    return w.b;
}

PeerBytes grenade(float x, float y, float z) {
    Wire w(6);
    w.u8(WALKER_ID).f32(0.05F);
    point(w, x, y, z).f32(0).f32(0).f32(0);
    return w.b;
}

PeerBytes block_action(int type, int x, int y, int z) {
    Wire w(13);
    w.u8(WALKER_ID).u8(type).u32(static_cast<uint32_t>(x)).u32(static_cast<uint32_t>(z)).u32(static_cast<uint32_t>(63 - y));
    return w.b;
}

// The 16-bit mono samples after the data chunk header, up to the end of the file
// (the sizes in the header stay unset while the client runs).
std::vector<int16_t> recording(const fs::path& path) {
    std::string bytes = read_file(path);
    size_t at = bytes.find("data");
    if (at == std::string::npos)
        return {};
    at += 8;
    std::vector<int16_t> samples((bytes.size() - at) / 2);
    std::memcpy(samples.data(), bytes.data() + at, samples.size() * 2);
    return samples;
}

double rms(const std::vector<int16_t>& s, double from, double to) {
    auto a = static_cast<size_t>(std::max(0.0, from) * RATE);
    auto b = std::min(s.size(), static_cast<size_t>(to * RATE));
    if (b <= a)
        return -1;
    double sum = 0;
    for (size_t i = a; i < b; i++)
        sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(b - a));
}

class SoundE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display";
        folder_ = client_run_folder("sound_e2e_" + std::to_string(getpid()));
        wave_ = folder_ / "out.wav";
        std::ofstream(folder_ / "alsoft.conf") << "[general]\nchannels = mono\nsample-type = int16\nfrequency = "
                                                << RATE << "\ndither = false\n[wave]\nfile = " << wave_.string()
                                                << "\n";
        ASSERT_TRUE(peer_open(&peer_));
        client_ = std::make_unique<Client>(
            folder_, std::vector<std::pair<std::string, std::string>> {
                         {"ALSOFT_DRIVERS", "wave"}, {"ALSOFT_CONF", (folder_ / "alsoft.conf").string()}});
    }
    void TearDown() override {
        client_.reset();
        peer_close(&peer_);
        if (!HasFailure())
            fs::remove_all(folder_);
    }
    // Services the peer until `t` seconds after the scene's start.
    void until(double t) {
        while (peer_clock() < start_ + t)
            peer_service(&peer_, 5);
    }

    fs::path folder_, wave_;
    TestPeer peer_;
    std::unique_ptr<Client> client_;
    double start_ = 0;
};

TEST_F(SoundE2E, LevelsFallWithDistanceFarSoundsAndLeftPlayersAreSilent) {
    client_->start(peer_port(&peer_));
    ASSERT_TRUE(peer_wait_client(&peer_, 20)) << client_->log();
    PeerBytes map = peer_test_map();
    peer_send_map(&peer_, peer_zlib(map), peer_crc32(map), false, LOCAL_ID);
    // The state data at the end of the map plays the intro: the scene's clock starts.
    start_ = peer_clock();
    peer_send(&peer_, create_player(LOCAL_ID, -1, EAR[0], EAR[1], EAR[2]));
    // A pillar with an arm, 20 blocks off; its top goes later and the arm falls.
    const int px = 276, pz = 256, g = ground(px, pz);
    for (int y = g + 1; y <= g + 4; y++)
        peer_send(&peer_, block_action(0, px, y, pz));
    for (int x = px + 1; x <= px + 3; x++)
        peer_send(&peer_, block_action(0, x, g + 4, pz));

    until(4.0);
    peer_send(&peer_, grenade(EAR[0] + 10, EAR[1], EAR[2]));
    until(6.5);
    peer_send(&peer_, grenade(EAR[0] + 40, EAR[1], EAR[2]));
    until(9.0);
    peer_send(&peer_, grenade(EAR[0] + 129, EAR[1], EAR[2]));
    until(11.0);
    peer_send(&peer_, block_action(1, px, g + 4, pz));
    // A walker shooting 20 blocks off, then, after it left, another one 60 blocks off.
    auto walk = [&](uint8_t id, int x, int z) {
        peer_send(&peer_, create_player(id, 0, x + 0.5F, static_cast<float>(ground(x, z)) + 3.0F, z + 0.5F));
        peer_send(&peer_, Wire(3).u8(id).u8(1).b); // forward, along +x
        peer_send(&peer_, Wire(4).u8(id).u8(1).b); // and firing the rifle
    };
    until(13.5);
    walk(WALKER_ID, 250, 236);
    until(16.5);
    peer_send(&peer_, Wire(20).u8(WALKER_ID).b); // the walker leaves
    // A loaded machine may take a few frames to hear of the leave: the silent
    // window starts 0.6 s after it.
    until(18.2);
    walk(WALKER_ID + 1, 250, 196);
    until(21.1);
    client_->stop();

    std::vector<int16_t> s = recording(wave_);
    ASSERT_GT(s.size(), static_cast<size_t>(RATE * 10)) << client_->log();
    size_t onset = 0;
    while (onset < s.size() && std::abs(s[onset]) < 100)
        onset++;
    ASSERT_LT(onset, s.size()) << "the intro was heard";
    double t0 = static_cast<double>(onset) / RATE;
    auto level = [&](double from, double to) { return rms(s, t0 + from, t0 + to); };

    double near_blast = level(4.15, 5.4), far_blast = level(6.65, 7.9), out_of_range = level(9.15, 10.6);
    double debris = level(11.05, 12.3), walking = level(14.3, 16.4), last_steps = level(15.7, 16.45);
    double after_leaving = level(17.1, 18.1), far_walker = level(18.8, 20.9);
    std::printf("levels (RMS of 16-bit samples): blast at 10 blocks %.1f, at 40 %.1f, at 129 %.1f; falling debris "
                "%.1f; walking shooter at 20 blocks %.1f (last 0.75 s %.1f), after it left %.1f, at 60 blocks %.1f\n",
                near_blast, far_blast, out_of_range, debris, walking, last_steps, after_leaving, far_walker);
    EXPECT_GT(far_blast, 30) << "40 blocks away is heard";
    EXPECT_GT(near_blast, 2 * far_blast) << "and 10 blocks away is louder";
    EXPECT_LT(out_of_range, 2) << "129 blocks away is not played";
    EXPECT_GT(debris, 30);
    EXPECT_GT(walking, 5);
    EXPECT_GT(last_steps, 5) << "still walking when it leaves";
    EXPECT_LT(after_leaving, 2) << "no footsteps once the player left";
    EXPECT_GT(far_walker, 30) << "shots carry 60 blocks";
    EXPECT_GT(walking, 1.5 * far_walker) << "but they are louder at 20 (with the footsteps)";
    if (const char* keep = std::getenv("KEEP_SOUND"))
        fs::copy_file(wave_, keep, fs::copy_options::overwrite_existing);
}

} // namespace
