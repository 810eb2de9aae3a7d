// Which folders the game uses: the run folder beside the executable, or an install's
// data with the user's XDG folders; the first start's copy of the defaults; folders
// that cannot be used.
#include "paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Replaces a file that already exists. The stream is a temporary, closed at the end of its
// statement, so the text is written out before the caller goes on.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string, so a comparison with the expected text fails instead of
// throwing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    return data.str();
}

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and test name keep tests that run at the same time in separate processes
        // out of each other's folders. The remove_all below clears what an aborted run with the
        // same id left behind.
        root = fs::temp_directory_path() / ("brickfront_paths_" + std::to_string(getpid()) + "_" + info->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // An install under root/prefix: bin/brickfront and share/brickfront/config.ini.
    std::string install() {
        write_file(root / "prefix/bin/brickfront", "");
        write_file(root / "prefix/share/brickfront/config.ini", "[client]\nname = DEFAULT\n");
        return (root / "prefix/bin/brickfront").string();
    }
    std::string at(const char* sub) const { return (root / sub).string(); }

    fs::path root;
};

TEST_F(PathsTest, RunFolderKeepsEverythingBesideTheExecutable) {
    write_file(root / "run/config.ini", "");
    Paths p;
    // Only config.ini exists here, not the executable: the choice rests on the path given and on
    // the data found beside it.
    ASSERT_EQ(paths_choose(at("run/brickfront"), {at("home").c_str(), nullptr, nullptr, nullptr}, &p), "");
    EXPECT_EQ(p.data, at("run"));
    EXPECT_EQ(p.user_folders, 0);
    // Relative names, as before: the working folder becomes the run folder.
    EXPECT_EQ(p.config, "config.ini");
    EXPECT_EQ(p.logs, "logs");
    EXPECT_EQ(p.cache, "cache");
    EXPECT_EQ(p.screenshots, "screenshots");
}

TEST_F(PathsTest, InstallReadsItsShareFolderAndWritesToTheXdgFolders) {
    std::string exe = install();
    const std::string home = at("home"), x = at("x");
    struct Case {
        const char* what;
        // In the order HOME, config, data, state. The members are bare pointers, so the strings
        // behind them are kept in locals that outlive the table.
        PathsEnvironment env;
        // The base folders expected for each kind of file; the loop adds the /brickfront part.
        // This data is the user's data folder, not p.data, which is the install's share folder in
        // every case.
        std::string config, logs, data;
    };
    const std::string cfg = x + "/cfg", st = x + "/st", dt = x + "/dt", home_slash = home + "/", cfg_slash = cfg + "/";
    const Case cases[] = {
        {"defaults under HOME", {home.c_str(), nullptr, nullptr, nullptr}, home + "/.config", home + "/.local/state",
         home + "/.local/share"},
        {"the variables win", {home.c_str(), cfg.c_str(), dt.c_str(), st.c_str()}, cfg, st, dt},
        {"empty and relative values are ignored", {home.c_str(), "", "rel/data", "./state"}, home + "/.config",
         home + "/.local/state", home + "/.local/share"},
        {"no HOME needed when all are set", {"", cfg.c_str(), dt.c_str(), st.c_str()}, cfg, st, dt},
        {"trailing slashes", {home_slash.c_str(), cfg_slash.c_str(), nullptr, nullptr}, cfg,
         home + "/.local/state", home + "/.local/share"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Paths p;
        // Neither home nor x has been created, so choosing works on names alone; making the
        // folders is left to paths_prepare.
        ASSERT_EQ(paths_choose(exe, c.env, &p), "");
        EXPECT_EQ(p.user_folders, 1);
        EXPECT_EQ(p.data, at("prefix/share/brickfront"));
        EXPECT_EQ(p.default_config, at("prefix/share/brickfront/config.ini"));
        EXPECT_EQ(p.config, c.config + "/brickfront/config.ini");
        EXPECT_EQ(p.logs, c.logs + "/brickfront/logs");
        EXPECT_EQ(p.cache, c.data + "/brickfront/cache");
        EXPECT_EQ(p.screenshots, c.data + "/brickfront/screenshots");
    }
}

TEST_F(PathsTest, FoldersThatCannotBeChosenGiveOneErrorLine) {
    // With the leading slash this is PATHS_FOLDER_MAX + 1 characters, just over the limit before
    // any file name is added.
    const std::string long_folder = "/" + std::string(PATHS_FOLDER_MAX, 'a');
    struct Case {
        const char* what;
        bool installed;
        PathsEnvironment env;
        const char* message;
    };
    const Case cases[] = {
        {"no data beside the executable nor in share", false, {"/home", nullptr, nullptr, nullptr}, "No game data"},
        {"HOME relative and a variable unset", true, {"home", "/c", "/d", nullptr}, "HOME"},
        {"a folder name too long for a file name", true, {"/home", nullptr, long_folder.c_str(), nullptr}, "too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The uninstalled case uses a separate folder, empty, which is never created, so an
        // install made under prefix cannot be found by mistake.
        std::string exe = c.installed ? install() : at("empty/bin/brickfront");
        Paths p;
        std::string error = paths_choose(exe, c.env, &p);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    // The missing data names both places it looked.
    Paths p;
    std::string error = paths_choose(at("empty/bin/brickfront"), {"/home", nullptr, nullptr, nullptr}, &p);
    EXPECT_NE(error.find(at("empty/bin/config.ini")), std::string::npos) << error;
    EXPECT_NE(error.find(at("empty/share/brickfront/config.ini")), std::string::npos) << error;
}

// Something other than a file in config.ini's place is named for what it is.
TEST_F(PathsTest, AConfigThatIsNoFileIsNamedForWhatItIs) {
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to this plain pointer. An ASSERT inside one
        // leaves only the lambda, and the loop body still goes on to paths_choose.
        void (*make)(const fs::path& config);
        const char* message;
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& c) { ASSERT_EQ(mkfifo(c.c_str(), 0644), 0); }, "is a FIFO, not a regular file"},
        {"a folder", [](const fs::path& c) { fs::create_directories(c); }, "is a folder, not a file"},
        {"a link to a device", [](const fs::path& c) { fs::create_symlink("/dev/zero", c); },
         "is a device, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left its own object at config.ini, and mkfifo or create_symlink would
        // fail on an existing name. remove_all deletes a link itself, not the device it points to.
        fs::remove_all(root / "run");
        fs::create_directories(root / "run");
        c.make(root / "run/config.ini");
        Paths p;
        // The type has to be known before any read: opening a FIFO that has no writer would block,
        // and /dev/zero never ends. The link is judged by its target.
        std::string error = paths_choose(at("run/brickfront"), {"/home", nullptr, nullptr, nullptr}, &p);
        EXPECT_EQ(error, "No game data: " + at("run/config.ini") + " " + c.message);
    }
}

TEST_F(PathsTest, FirstStartCopiesTheDefaultsAndLaterStartsKeepTheUsersFile) {
    std::string exe = install();
    const std::string home = at("home");
    Paths p;
    ASSERT_EQ(paths_choose(exe, {home.c_str(), nullptr, nullptr, nullptr}, &p), "");
    ASSERT_EQ(paths_prepare(p), "");
    for (const std::string& folder : {p.logs, p.cache, p.screenshots})
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(read_file(p.config), "[client]\nname = DEFAULT\n");
    // Folders made for the user are the user's alone.
    struct stat info {};
    // The test never made home, so .config is a parent that paths_prepare created on the way to
    // the brickfront folder. It must be private too, not just the last folder.
    ASSERT_EQ(stat((home + "/.config").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);

    write_file(p.config, "[client]\nname = CHANGED\n");
    // The second call stands for a later start: folders that exist are accepted and the edited
    // settings are not overwritten. The unchanged default also shows that the user's file is a
    // real copy, not a link to it.
    ASSERT_EQ(paths_prepare(p), "");
    EXPECT_EQ(read_file(p.config), "[client]\nname = CHANGED\n");
    EXPECT_EQ(read_file(p.default_config), "[client]\nname = DEFAULT\n");
}

// paths_choose accepts such a value, since it is a well-formed absolute path. The error comes from
// paths_prepare, when it tries to make a folder beneath a file.
TEST_F(PathsTest, AnXdgVariableNamingAFileIsRefused) {
    std::string exe = install();
    write_file(root / "a_file", "x");
    const std::string file = at("a_file"), home = at("home");
    struct Case {
        const char* what;
        PathsEnvironment env;
        // The use that the error must name. With HOME itself a file every folder is affected, and
        // the settings are the one reported.
        const char* role;
    };
    const Case cases[] = {
        {"config", {home.c_str(), file.c_str(), nullptr, nullptr}, "settings"},
        {"data", {home.c_str(), nullptr, file.c_str(), nullptr}, "the map cache"},
        {"state", {home.c_str(), nullptr, nullptr, file.c_str()}, "logs"},
        {"HOME", {file.c_str(), nullptr, nullptr, nullptr}, "settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Paths p;
        ASSERT_EQ(paths_choose(exe, c.env, &p), "");
        std::string error = paths_prepare(p);
        // The trailing slash demands a path below the file, so the message shows which folder
        // could not be made and not just the variable's value.
        EXPECT_NE(error.find(file + "/"), std::string::npos) << error;
        EXPECT_NE(error.find(c.role), std::string::npos) << error;
        EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    }
}

} // namespace
