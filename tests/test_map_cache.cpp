// The map cache folder kept within bounds: least recently used maps go first, the
// map in use and other files stay.
#include "map_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the cache functions on real files in a scratch folder and compares what is left there with
// what should be left. SetUp gives each test an empty folder and TearDown deletes it, so no state
// passes between tests. A test fills the folder with put, which fakes size and age, then calls the
// cache, then reads the result through names or from index.txt.
class MapCache : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folder.
        folder = fs::temp_directory_path() / ("brickfront_cache_" + std::to_string(getpid()));
        // A run that was killed never reached TearDown, so leftovers under a reused process id are
        // cleared first.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    // A file of `size` bytes last used `age` seconds ago.
    std::string put(const std::string& name, size_t size, int age) {
        fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'm');
        // The temporary stream above is closed at the end of its statement. Setting the time
        // before that would be undone by the final write.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
        return path.string();
    }
    std::set<std::string> names() const {
        // Directory order is unspecified, so a sorted set makes the comparisons independent of it.
        std::set<std::string> out;
        for (const auto& item : fs::directory_iterator(folder))
            out.insert(item.path().filename().string());
        return out;
    }
    fs::path folder;
};

TEST_F(MapCache, OldestMapsGoUntilBothBoundsHoldButNeverTheOneInUse) {
    std::string oldest = put("00000001.vxl", 10, 500);
    put("00000002.vxl", 10, 400);
    put("00000003.vxl", 10, 300);
    put("00000004.vxl", 10, 200);
    put("00000005.vxl", 10, 100);
    put("notes.txt", 1000, 900);
    put("00000006.vxl.tmp", 1000, 900);
    // Five maps with room for three: 00000001 is oldest but in use, so 00000002 and 00000003 go.
    // The 2000 bytes of other files do not count, or the 1000-byte bound would have removed more.
    EXPECT_EQ(map_cache_prune(folder.c_str(), oldest.c_str(), 3, 1000), 2);
    EXPECT_EQ(names(), (std::set<std::string> {"00000001.vxl", "00000004.vxl", "00000005.vxl", "notes.txt",
                                                "00000006.vxl.tmp"}));
    // The byte bound: 30 bytes in three maps, at most 15 allowed.
    EXPECT_EQ(map_cache_prune(folder.c_str(), oldest.c_str(), 64, 15), 2);
    // Dropping 00000004 leaves 20 bytes, still over 15, so 00000005 goes as well and 10 remain.
    EXPECT_EQ(names(), (std::set<std::string> {"00000001.vxl", "notes.txt", "00000006.vxl.tmp"}));
}

TEST_F(MapCache, ATouchedMapCountsAsNew) {
    std::string used = put("0000000A.vxl", 10, 500);
    put("0000000B.vxl", 10, 100);
    map_cache_touch(used.c_str());
    // Without the touch the 500-second-old map would be the one to go; now the 100-second-old one
    // is older.
    EXPECT_EQ(map_cache_prune(folder.c_str(), "", 1, 1000), 1);
    EXPECT_EQ(names(), (std::set<std::string> {"0000000A.vxl"}));
    EXPECT_EQ(map_cache_prune((folder / "missing").c_str(), ""), 0);
}

} // namespace

// Which server supplied which map: a map is reused only for the servers that sent
// those very bytes, and a junk index is read as far as it makes sense.
TEST_F(MapCache, MapsAreListedForTheServersThatSuppliedThem) {
    const std::string a = "127.0.0.1:32887";
    const std::string b = "10.0.0.2:32887";
    put("0000000A.vxl", 10, 0);
    put("0000000B.vxl", 10, 0);
    EXPECT_FALSE(map_cache_supplied(folder.c_str(), 0xA, a.c_str())) << "no index yet";
    ASSERT_TRUE(map_cache_note(folder.c_str(), 0xA, a.c_str(), true));
    ASSERT_TRUE(map_cache_note(folder.c_str(), 0xB, a.c_str(), true));
    struct Step {
        const char* what;
        uint32_t crc;
        std::string server;
        bool replaced;
        std::vector<std::pair<uint32_t, std::string>> supplied, not_supplied;
    };
    // The steps build on each other, starting with both maps noted for a. The replacing step drops
    // both servers of 0xA before adding b, and leaves the line of 0xB alone.
    const std::vector<Step> steps = {
        {"the same bytes from a second server", 0xA, b, false, {{0xA, a}, {0xA, b}, {0xB, a}}, {{0xB, b}}},
        {"other bytes under the CRC: only their sender", 0xA, b, true, {{0xA, b}, {0xB, a}}, {{0xA, a}}},
        {"noting twice lists once", 0xB, a, false, {{0xB, a}}, {{0xB, b}}},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(map_cache_note(folder.c_str(), step.crc, step.server.c_str(), step.replaced)) << step.what;
        for (const auto& [crc, server] : step.supplied)
            EXPECT_TRUE(map_cache_supplied(folder.c_str(), crc, server.c_str())) << step.what << " " << server;
        for (const auto& [crc, server] : step.not_supplied)
            EXPECT_FALSE(map_cache_supplied(folder.c_str(), crc, server.c_str())) << step.what << " " << server;
    }
    std::ifstream in(folder / "index.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "0000000A " + b + "\n0000000B " + a + "\n");

    // A map gone from the folder loses its lines; junk lines are dropped.
    fs::remove(folder / "0000000B.vxl");
    // The signed and padded numbers matter because a lenient parser such as strtoul accepts them
    // as hex.
    std::ofstream(folder / "index.txt", std::ios::app) << "nonsense\nZZZZZZZZ x\n0000000A two words\n-000000A x\n   +00A x\n\n";
    // Noting rewrites the whole index, which is when the junk and the lines of the removed map
    // disappear.
    ASSERT_TRUE(map_cache_note(folder.c_str(), 0xA, a.c_str(), false));
    std::ifstream again(folder / "index.txt");
    text.assign((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "0000000A " + b + "\n0000000A " + a + "\n");
    EXPECT_FALSE(map_cache_note(folder.c_str(), 0xA, "two words", false)) << "a name that would break its line";
    EXPECT_FALSE(map_cache_note(folder.c_str(), 0xA, "", false));
}
