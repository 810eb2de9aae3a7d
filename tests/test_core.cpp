// The growable list's growth and shrink steps, the log line layout, and the file
// helpers' edge cases.
#include "file.h"
#include "list.h"
#include "log.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// An element size that is not a power of two, so that a wrong stride or a capacity counted in
// elements instead of bytes shows up in the numbers.
struct Element52 {
    char bytes[52];
};
static_assert(sizeof(Element52) == 52);

// Capacity is counted in bytes and grows by 64 elements at a time: 64 * 52 = 3328 holds the first
// 64, and the 65th raises it to 6656. A new list has capacity 0 until something is added.
TEST(List, GrowsBy64ElementsAndKeepsContents) {
    List list;
    list_create(&list, sizeof(Element52));
    EXPECT_TRUE(list_created(&list));
    EXPECT_EQ(list.capacity, 0);
    for (int i = 0; i < 65; i++) {
        Element52 element;
        // Each element is filled with its own index. Checking its first and last byte afterwards
        // shows that growing moved the content whole and that neighbours do not overlap.
        std::memset(element.bytes, i, sizeof element.bytes);
        list_add(&list, &element);
        EXPECT_EQ(list.capacity, i < 64 ? 3328 : 6656) << "after element " << i + 1;
    }
    ASSERT_EQ(list_size(&list), 65);
    for (int i = 0; i < 65; i++) {
        auto* element = static_cast<const Element52*>(list_get(&list, i));
        EXPECT_EQ(element->bytes[0], i);
        EXPECT_EQ(element->bytes[51], i);
    }
    // Without a source the new element is zero-filled, even over reused storage.
    list_remove(&list, 64);
    // The slot just freed was filled with the value 64, so zeros here mean that the list cleared
    // it. The returned pointer is the element's place in the list, and a caller can fill it in
    // directly.
    auto* zero = static_cast<const Element52*>(list_add(&list, nullptr));
    EXPECT_EQ(zero, list_get(&list, 64));
    for (char byte : zero->bytes)
        EXPECT_EQ(byte, 0);
    list_free(&list);
    EXPECT_FALSE(list_created(&list));
}

// 128 elements of 4 bytes take 512 bytes. Removing with 32 elements present still leaves the
// capacity alone, and with 31 it drops by 64 slots to 256. The gap keeps a list that hovers around
// 64 elements from being reallocated on each add and remove. The last 64 slots stay even when the
// list is empty.
TEST(List, ShrinksOnlyWith32SlotsToSpare) {
    List list;
    list_create(&list, 4);
    for (int32_t i = 0; i < 128; i++)
        list_add(&list, &i);
    ASSERT_EQ(list.capacity, 512);
    while (list_size(&list) > 0) {
        int before = list_size(&list);
        list_remove(&list, 0);
        // The removal that starts with 31 elements is the first to shrink.
        EXPECT_EQ(list.capacity, before > 31 ? 512 : 256) << "removal from " << before;
    }
    list_free(&list);
}

// The first removal leaves 0, 2, 3, 4, so index 3 is then the value 4, with nothing behind it to
// move.
TEST(List, RemoveMovesLaterElementsDown) {
    List list;
    list_create(&list, sizeof(int32_t));
    for (int32_t i = 0; i < 5; i++)
        list_add(&list, &i);
    list_remove(&list, 1);
    list_remove(&list, 3); // the last one
    ASSERT_EQ(list_size(&list), 3);
    const int32_t expected[] = {0, 2, 3};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(*static_cast<int32_t*>(list_get(&list, i)), expected[i]);
    list_free(&list);
}

// 1000 elements of 12 bytes need far more than the 64 * 12 = 768 bytes that remain after clearing.
// The next add fits into that room, so the capacity must not change.
TEST(List, ClearLeavesRoomFor64) {
    List list;
    list_create(&list, 12);
    for (int i = 0; i < 1000; i++)
        list_add(&list, nullptr);
    list_clear(&list);
    EXPECT_EQ(list_size(&list), 0);
    EXPECT_EQ(list.capacity, 64 * 12);
    list_add(&list, nullptr);
    EXPECT_EQ(list.capacity, 64 * 12);
    list_free(&list);
}

// Console and file are captured separately because they differ: only the file's lines carry a
// date, and quiet mode silences only the console. Both streams, the level and the repeat counts
// are global, so they are set before each test.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        console = std::tmpfile();
        file = std::tmpfile();
        log_set_console(console);
        log_set_fp(file);
        log_set_level(LOG_INFO);
        log_repeat_reset();
    }
    void TearDown() override {
        // Both streams are taken from the logger before they are closed. Quiet mode is switched
        // off here because SetUp does not reset it.
        log_set_console(nullptr);
        log_set_fp(nullptr);
        log_set_quiet(0);
        log_repeat_reset();
        std::fclose(console);
        std::fclose(file);
    }
    static std::string contents(FILE* stream) { return stream_contents(stream); }
    FILE* console = nullptr;
    FILE* file = nullptr;
};

// The level is padded to five characters, and a source path loses its extension, so
// "src/network.cpp" appears as "src/network".
TEST_F(LogTest, LinesHaveTimeLevelSourceAndMessage) {
    log_log(LOG_INFO, "src/main", 634, "Game started!");
    log_log(LOG_WARN, "src/network.cpp", 7, "%s %d", "lost", 3);
    log_log(LOG_ERROR, "src/map.h", 12, "100%% sure");
    const std::string time = R"(\d\d:\d\d:\d\d )";
    const std::string date = R"(\d{4}-\d\d-\d\d )";
    const std::string lines = "INFO  src/main:634: Game started!\n"
                              "WARN  src/network:7: lost 3\n"
                              "ERROR src/map:12: 100% sure\n";
    std::string console_pattern, file_pattern;
    // Puts the time, or the date and the time, in front of each expected line. The lines go into
    // the pattern unescaped, so a new one must not contain characters that mean something in a
    // regular expression.
    for (size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
        console_pattern += time + lines.substr(start, end + 1 - start);
        file_pattern += date + time + lines.substr(start, end + 1 - start);
    }
    // regex_match has to cover the whole content, so an additional line fails the test as well.
    EXPECT_TRUE(std::regex_match(contents(console), std::regex(console_pattern))) << contents(console);
    EXPECT_TRUE(std::regex_match(contents(file), std::regex(file_pattern))) << contents(file);
}

// ESC, CR, LF and DEL each become one "?", while a tab is kept. A line break inside a message
// therefore cannot start a line that looks like a real log entry; the only newline is the logger's
// own at the end.
TEST_F(LogTest, ControlBytesFromOutsideTextCannotReachTheTerminal) {
    log_log(LOG_INFO, "src/network", 1, "%s", "\x1b[2Jwiped\r\nFAKE line\x7f\tend");
    EXPECT_NE(contents(console).find("?[2Jwiped??FAKE line?\tend\n"), std::string::npos) << contents(console);
    EXPECT_NE(contents(file).find("?[2Jwiped??FAKE line?\tend\n"), std::string::npos) << contents(file);
    std::string longest(10000, 'x');
    log_log(LOG_INFO, "src/network", 2, "%s", longest.c_str());
    // A very long message may be cut, but at least 4000 characters must remain and the line must
    // still end in a newline.
    EXPECT_NE(contents(file).find(std::string(4000, 'x') + "\n"), std::string::npos);
}

// A message below the level reaches neither stream. Quiet mode takes any non-zero value, here 5,
// and the file still gets the line.
TEST_F(LogTest, LevelAndQuietFilter) {
    log_log(LOG_DEBUG, "src/config", 1, "found override for %s, from %i to %i", "jump", 32, 33);
    log_log(LOG_TRACE, "src/config", 1, "trace");
    EXPECT_EQ(contents(console), "");
    EXPECT_EQ(contents(file), "");

    log_set_quiet(5);
    log_log(LOG_FATAL, "src/main", 2, "only in the file");
    EXPECT_EQ(contents(console), "");
    EXPECT_NE(contents(file).find("FATAL src/main:2: only in the file\n"), std::string::npos);
}

TEST_F(LogTest, OnePositionWritesALimitedNumberOfLinesAWindowAndCountsTheGap) {
    log_set_repeat_limit(3, 3600);
    for (int i = 0; i < 10; i++)
        log_log(LOG_WARN, "src/network", 5, "flood %d", i);
    log_log(LOG_WARN, "src/network", 6, "another place");
    std::string text = contents(file);
    for (const char* line : {"flood 0\n", "flood 1\n", "flood 2\n", "src/network:6: another place\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("flood 3"), std::string::npos);
    EXPECT_EQ(contents(console).find("flood 3"), std::string::npos);

    log_set_repeat_limit(3, 0); // the window is over
    log_log(LOG_WARN, "src/network", 5, "flood %d", 10);
    text = contents(file);
    size_t gap = text.find("WARN  src/network:5: 7 more lines from here were not written\n");
    ASSERT_NE(gap, std::string::npos) << text;
    // The gap is reported before the first line written after it, so the log reads in the order of
    // events.
    EXPECT_GT(text.find("flood 10\n"), gap);
}

// The second warning exceeds the limit of 1 and is dropped. After the reset the default of
// LOG_REPEAT_LINES applies again, so exactly that many lines must get through.
TEST_F(LogTest, AResetForgetsTheCountsAndTheLimit) {
    log_set_repeat_limit(1, 3600);
    log_log(LOG_WARN, "src/network", 8, "first");
    log_log(LOG_WARN, "src/network", 8, "kept out");
    log_repeat_reset();
    for (int i = 0; i < LOG_REPEAT_LINES; i++)
        log_log(LOG_WARN, "src/network", 8, "again %d", i);
    std::string text = contents(file);
    EXPECT_EQ(text.find("kept out"), std::string::npos);
    EXPECT_EQ(text.find("not written"), std::string::npos) << "the gap is forgotten too";
    EXPECT_NE(text.find("again 0\n"), std::string::npos);
    EXPECT_NE(text.find("again " + std::to_string(LOG_REPEAT_LINES - 1) + "\n"), std::string::npos);
}

// The folder is named after the process id alone, so the tests in one process share the path, one
// after the other, and each removes it when done.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("brickfront_core_" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string at(const char* name) { return (folder / name).string(); }
    void write(const char* name, const std::string& data) {
        // The temporary stream is closed at the end of the statement, so the data is on disk when
        // the call returns.
        std::ofstream(at(name), std::ios::binary) << data;
    }
    // A missing file gives an empty string too, which lets a test poll for a file that another
    // process has yet to write.
    std::string read(const char* name) {
        std::ifstream in(at(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path folder;
};

// file_load returns a buffer that the caller frees and puts a NUL behind the content. The empty
// file therefore still has one readable byte, and the three bytes of "data" are compared together
// with a fourth, the terminator.
TEST_F(FileTest, LoadTerminatesEvenAnEmptyFile) {
    write("empty", "");
    char* empty = file_load(at("empty").c_str());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    std::free(empty);

    // The length is given because the string would otherwise end at its embedded NUL.
    write("data", std::string("a\0b", 3));
    char* data = file_load(at("data").c_str());
    EXPECT_EQ(std::memcmp(data, "a\0b\0", 4), 0);
    std::free(data);

    std::string missing = at("missing");
    EXPECT_EXIT((log_set_console(nullptr), file_load(missing.c_str())), ::testing::ExitedWithCode(1),
                "ERROR: failed to open '.*missing', exiting");
}

// The cap is inclusive: 100 bytes pass with a cap of 100. With 99 nothing is returned, not a
// shortened text. An empty file gives an empty string and not nullopt, so a caller can tell it
// from a failure.
TEST_F(FileTest, ReadStopsAtItsCap) {
    write("hundred", std::string(100, 'x'));
    EXPECT_EQ(file_read(at("hundred").c_str(), 100), std::string(100, 'x'));
    EXPECT_EQ(file_read(at("hundred").c_str(), 99), std::nullopt);
    EXPECT_EQ(file_read(at("missing").c_str(), 100), std::nullopt);
    EXPECT_EQ(file_read(folder.string().c_str(), 100), std::nullopt); // a folder is no file
    write("empty", "");
    EXPECT_EQ(file_read(at("empty").c_str(), 0), std::string());
}

// A FIFO where a file is expected would block open() or read() for good.
TEST_F(FileTest, SpecialFilesAreRefusedWithoutWaitingAndFailuresSayWhy) {
    // Nothing has the other end of this FIFO open, so a plain blocking open would hang the test.
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
    write("hundred", std::string(100, 'x'));
    struct Case {
        std::string path;
        size_t cap;
        const char* why;
    };
    const Case cases[] = {
        {at("fifo"), 100, "not a regular file"},
        {folder.string(), 100, "a folder"},
        {at("hundred"), 99, "larger than 99 bytes"},
        {at("missing"), 100, "No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(file_read(c.path.c_str(), c.cap, &why), std::nullopt) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
    }
    EXPECT_EQ(file_size(at("fifo").c_str()), 0);
    EXPECT_EQ(file_open_regular(at("fifo").c_str(), "ab"), nullptr);
    FILE* log = file_open_regular(at("new.log").c_str(), "ab");
    ASSERT_NE(log, nullptr) << "appending creates the file";
    std::fclose(log);
    // The temporary file of an atomic write is a FIFO: the write fails, it does not wait.
    ASSERT_EQ(mkfifo(at("target.tmp").c_str(), 0644), 0);
    EXPECT_EQ(file_write_atomic(at("target").c_str(), "x", 1), 0);
    std::string fifo = at("fifo");
    EXPECT_EXIT((log_set_console(nullptr), file_load(fifo.c_str())), ::testing::ExitedWithCode(1),
                "ERROR: failed to open '.*fifo' \\(not a regular file\\), exiting");
}

// The data goes to "target.tmp" first and is then renamed over the target, so a reader finds
// either the old content or the new. A directory under the temporary name blocks the first step
// and leaves "second!" in place. Missing parent folders are not created.
TEST_F(FileTest, AtomicWriteReplacesWholeOrNotAtAll) {
    std::string target = at("target");
    ASSERT_EQ(file_write_atomic(target.c_str(), "first", 5), 1);
    EXPECT_EQ(read("target"), "first");
    ASSERT_EQ(file_write_atomic(target.c_str(), "second!", 7), 1);
    EXPECT_EQ(read("target"), "second!");
    EXPECT_FALSE(fs::exists(target + ".tmp"));

    fs::create_directory(target + ".tmp");
    EXPECT_EQ(file_write_atomic(target.c_str(), "third", 5), 0);
    EXPECT_EQ(read("target"), "second!");

    std::string nowhere = at("no_folder/target");
    EXPECT_EQ(file_write_atomic(nowhere.c_str(), "x", 1), 0);
}

// A size of 0 does not tell an empty file from a missing one; file_exists does that. Creating a
// folder that is already there counts as success.
TEST_F(FileTest, ExistenceSizeAndFolders) {
    write("seven", "1234567");
    EXPECT_EQ(file_size(at("seven").c_str()), 7);
    EXPECT_EQ(file_size(at("missing").c_str()), 0);
    EXPECT_TRUE(file_exists(at("seven").c_str()));
    EXPECT_FALSE(file_exists(at("missing").c_str()));
    EXPECT_FALSE(file_dir_exists(at("seven").c_str()));

    std::string sub = at("sub");
    EXPECT_FALSE(file_dir_exists(sub.c_str()));
    EXPECT_EQ(file_dir_create(sub.c_str()), 1);
    EXPECT_TRUE(file_dir_exists(sub.c_str()));
    EXPECT_EQ(file_dir_create(sub.c_str()), 1); // already there
}

} // namespace

// Opening a web address never waits for the opener, which may take its time.
TEST_F(FileTest, AWebAddressOpensWithoutWaitingForTheOpener) {
    // A stand-in xdg-open that notes its argument and then waits for the test.
    const std::string gate = at("gate");
    ASSERT_EQ(mkfifo(gate.c_str(), 0644), 0);
    write("xdg-open", "#!/bin/sh\necho \"$1\" > \"" + at("opened") + "\"\nread line < \"" + gate + "\"\n");
    fs::permissions(at("xdg-open"), fs::perms::owner_all);
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (folder.string() + ":" + path).c_str(), 1);
    std::atomic<bool> returned {false};
    std::thread caller([&] {
        file_url("http://127.0.0.1:9/news");
        returned = true;
    });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!returned && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Must be read before the gate is opened, since after that even a waiting file_url would
    // return.
    const bool waited = !returned;
    // Let the stand-in end either way.
    std::ofstream(gate) << "go\n";
    // The thread has to be finished before PATH is put back, because the environment must not
    // change while another thread may be reading it.
    caller.join();
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(waited) << "file_url waited for xdg-open";
    end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (read("opened").empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The address arrives as one unchanged argument; the newline comes from echo.
    EXPECT_EQ(read("opened"), "http://127.0.0.1:9/news\n");
}
