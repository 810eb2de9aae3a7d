// Settings and key bindings: reading config.ini, the save's byte layout, bad input
// and a save that fails part way.
#include "config.h"
#include "log.h"
#include "window.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF as it is on disk. A file that cannot be opened gives an empty string,
// the same as an empty file, so a test that depends on the file being there has to assert that the
// result is not empty.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    return data.str();
}

// The old content is dropped first, and the whole string goes out by its length, so embedded NUL
// and CR bytes reach the file. The stream closes on return, so a reader called next sees all of
// the data.
void write_bytes(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// "name" padded to the save's column, then "= value" and CR LF.
std::string saved_line(const std::string& name, const std::string& value) {
    std::string line = name;
    // "vol" gets 28 spaces, which puts the equals sign in column 32. A name of 31 characters or
    // more gets none, and the "= " follows it directly.
    while (line.size() < 31)
        line += ' ';
    return line + "= " + value + "\r\n";
}

// Settings, entries, bindings and the log are globals shared by all tests in the process, so each
// test starts from default settings, its own folder and its own captured console. The usual path
// is load(), which writes a file and reads it through the real parser, then checks on the globals,
// then save(), which returns what reached the disk.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name keep runs that go on at the same time out of each
        // other's folders.
        folder = fs::temp_directory_path() /
                 ("brickfront_config_" + std::to_string(getpid()) + "_" + info->name());
        // A run that ended early may have left a folder with the same name, and a stale config.ini
        // or .tmp in it would change the result.
        fs::remove_all(folder);
        fs::create_directories(folder);
        path = (folder / "config.ini").string();
        config_defaults(&settings);
        log_set_level(LOG_INFO);
        log_repeat_reset();
        console = std::tmpfile();
        log_set_console(console);
    }
    void TearDown() override {
        // The logger has to let go of the stream before it is closed, or the next log line would
        // write to a closed FILE.
        log_set_console(nullptr);
        std::fclose(console);
        fs::remove_all(folder);
    }

    // The text replaces the whole file, and the reload then rebuilds the entry and binding lists
    // from it. Settings are not put back to defaults here; a test that loads several times does
    // that itself where it matters.
    void load(const std::string& text) {
        write_bytes(path, text);
        config_reload_from(path.c_str());
    }
    // The save goes over the file that load() wrote, and the result is read back from disk, so
    // what is compared is the finished file and not a buffer in memory.
    std::string save() {
        config_save_to(path.c_str());
        return read_bytes(path);
    }
    std::string logged() { return stream_contents(console); }
    // Looks a binding up by its configurable name, the exact spelling, and returns the key of the
    // first match. -1 means that no binding has the name.
    int binding_key(const char* name) {
        for (int i = 0; i < list_size(&config_keys); i++) {
            auto* binding = static_cast<KeyBinding*>(list_get(&config_keys, i));
            if (std::strcmp(binding->name, name) == 0)
                return binding->key;
        }
        return -1;
    }
    const ConfigEntry* entry(int i) { return static_cast<const ConfigEntry*>(list_get(&config_entries, i)); }

    fs::path folder;
    std::string path;
    FILE* console = nullptr;
};

// The pointer to member lets one table check different fields of Settings. It fits int32_t fields
// only, which is why the name and the mouse sensitivity have a test of their own.
struct ClientCase {
    const char* line;
    int32_t Settings::*field;
    int32_t expected;
};

// Volume is clamped to 0..10, so 15 gives 10 and -3 gives 0. "windowed" is stored inverted as
// fullscreen, and any non-zero number counts as windowed, so 5 gives fullscreen 0. Text without
// leading digits reads as 0: "loud" mutes the volume and "no" turns fullscreen on. Leading spaces
// are skipped and anything after the digits is ignored, as in "1024px".
TEST_F(ConfigTest, ClientIntegersFollowTheirRules) {
    const ClientCase cases[] = {
        {"vol=15", &Settings::volume, 10},
        {"vol=-3", &Settings::volume, 0},
        {"vol=loud", &Settings::volume, 0},
        {"vol=7", &Settings::volume, 7},
        {"vol=99999999999999999999", &Settings::volume, 10},
        {"windowed=0", &Settings::fullscreen, 1},
        {"windowed=1", &Settings::fullscreen, 0},
        {"windowed=5", &Settings::fullscreen, 0},
        {"windowed=no", &Settings::fullscreen, 1},
        {"xres=1024px", &Settings::window_width, 1024},
        {"yres=  720", &Settings::window_height, 720},
        {"vsync=60", &Settings::vsync, 60},
        {"inverty=1", &Settings::invert_y, 1},
        {"multisamples=0x10", &Settings::multisamples, 0}, // decimal only: "0" then stop
        {"ambient_occlusion=1", &Settings::ambient_occlusion, 1},
    };
    for (const ClientCase& c : cases) {
        // Without this reset, a line that was wrongly ignored could pass on the value left by the
        // case before: "vol=-3" and "vol=loud" both expect 0.
        config_defaults(&settings);
        load(std::string("[client]\n") + c.line + "\n");
        EXPECT_EQ(settings.*c.field, c.expected) << c.line;
    }
}

TEST_F(ConfigTest, TextAndDecimalSettings) {
    load("[client]\nname=ThisNameIsFarTooLong\nmouse_sensitivity=0.5\n");
    // The name has 20 letters in the file and 15 are kept.
    EXPECT_STREQ(settings.name, "ThisNameIsFarTo");
    EXPECT_FLOAT_EQ(settings.mouse_sensitivity, 0.5F);

    // A sensitivity that is not a number would leave the camera stuck.
    load("[client]\nmouse_sensitivity=nan\n");
    // The refused value leaves the one from the load before in place.
    EXPECT_FLOAT_EQ(settings.mouse_sensitivity, 0.5F);
    EXPECT_NE(logged().find("mouse_sensitivity 'nan'"), std::string::npos);
}

// Unlike the numbers in [client], key codes follow C's prefixes: 0x20 is hexadecimal and 040 is
// octal, and both give 32, while 75 is plain decimal.
TEST_F(ConfigTest, ControlsTakeAnyIntegerBase) {
    load("[controls]\njump=0x20\nsneak=040\nreload=75\n");
    EXPECT_EQ(binding_key("jump"), 32);
    EXPECT_EQ(binding_key("sneak"), 32);
    EXPECT_EQ(binding_key("reload"), 75);
    // The file does not mention this binding, so it keeps its default key.
    EXPECT_EQ(binding_key("move_forward"), 87);
    EXPECT_EQ(logged().find("found override"), std::string::npos); // DEBUG, below INFO

    log_set_level(LOG_DEBUG);
    load("[controls]\nreload=0x4B\n");
    EXPECT_NE(logged().find("DEBUG src/config:"), std::string::npos);
    // The load before had set reload to 75, yet the message says "from 82". Each reload therefore
    // puts the default bindings back before it applies the file's overrides. 0x4B is 75.
    EXPECT_NE(logged().find(": found override for reload, from 82 to 75\n"), std::string::npos);
}

TEST_F(ConfigTest, KeysNamingNoBindingChangeNothingButAreWrittenBack) {
    // "chat_erase" is an action without a configurable name; an empty key must not
    // reach the unnamed bindings either.
    load("[controls]\nchat_erase=5\n=6\n");
    EXPECT_EQ(config_key_translate(ACTION_CHAT_ERASE, 1), 259);
    // Were either line taken as a binding, key 5 or key 6 would now translate to some action
    // instead of -1.
    EXPECT_EQ(config_key_translate(5, 0), -1);
    EXPECT_EQ(config_key_translate(6, 0), -1);
    std::string text = save();
    // rfind with position 0 can match only at the start, so this is a "starts with" check. Both
    // unknown lines come first, in the order they were read, and whatever the save adds comes
    // after them.
    EXPECT_EQ(text.rfind("\r\n[controls]\r\n" + saved_line("chat_erase", "5") + saved_line("", "6"), 0), 0U);
}

// Section names are compared with their case, so "[Client]" is not "[client]" and its volume is
// not applied: the setting stays at 10. The line is still kept as an entry, and on saving it is
// found by its name alone and gets the current volume.
TEST_F(ConfigTest, SettingsInOtherSectionsAreNotReadButUpdatedInPlace) {
    load("[Client]\nvol=3\n[custom]\nfoo=bar\n");
    EXPECT_EQ(settings.volume, 10);
    ASSERT_EQ(list_size(&config_entries), 2);

    settings.volume = 7;
    std::string text = save();
    // "vol" is updated where it stood, so the [client] section added at the end starts with "name"
    // and has no volume of its own.
    std::string expected_start = "\r\n[Client]\r\n" + saved_line("vol", "7") + "\r\n[custom]\r\n" +
                                 saved_line("foo", "bar") + "\r\n[client]\r\n" + saved_line("name", "DEV_CLIENT");
    EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
    // The first and the last match are at the same place, so the line occurs exactly once.
    EXPECT_EQ(text.find(saved_line("vol", "7")), text.rfind(saved_line("vol", "7")));
    EXPECT_EQ(text.find(saved_line("vol", "10")), std::string::npos);
}

// Section, name and value are 40 characters each in the file and are cut separately, so a long
// name does not eat into its value.
TEST_F(ConfigTest, LongNamesAndValuesAreCutTo31) {
    std::string name40(40, 'n');
    std::string value40(40, 'v');
    std::string file = "[";
    file.append(40, 's').append("]\n").append(name40).append("=").append(value40).append("\n");
    load(file);
    ASSERT_EQ(list_size(&config_entries), 1);
    EXPECT_EQ(std::string(entry(0)->section), std::string(31, 's'));
    EXPECT_EQ(std::string(entry(0)->name), std::string(31, 'n'));
    EXPECT_EQ(std::string(entry(0)->value), std::string(31, 'v'));
    std::string text = save();
    // A 31-character name leaves no room for padding. (Appended piece by piece: GCC
    // 12 at -O3 reports a false -Wrestrict for a literal + std::string chain.)
    std::string expected = "\r\n[";
    expected.append(31, 's').append("]\r\n").append(31, 'n').append("= ").append(31, 'v').append("\r\n");
    EXPECT_EQ(text.rfind(expected, 0), 0U);
}

// Entries keep the order of the file, and a header is written again each time the section changes,
// so the second [client] stays separate. Missing client keys follow "foo" without a new header
// because that section is still open, and then missing bindings open a new [controls]. The jump
// key is written from its number, so 0x20 comes back as 32.
TEST_F(ConfigTest, SaveWritesTheExactLayout) {
    load("[client]\r\nvol = 3\r\nxres=1024\r\n\r\n[controls]\r\njump=0x20\r\n[client]\r\nfoo=1\r\n");
    // The file holds the opposite flag, so fullscreen 1 is saved as "windowed = 0".
    settings.fullscreen = 1;
    settings.mouse_sensitivity = 0.25F;
    std::string text = save();
    std::string expected =
        "\r\n[client]\r\n"
        "vol                            = 3\r\n"
        "xres                           = 1024\r\n"
        "\r\n[controls]\r\n"
        "jump                           = 32\r\n"
        "\r\n[client]\r\n"
        "foo                            = 1\r\n"
        "name                           = DEV_CLIENT\r\n"
        "yres                           = 600\r\n"
        "windowed                       = 0\r\n"
        "multisamples                   = 0\r\n"
        "greedy_meshing                 = 0\r\n"
        "vsync                          = 0\r\n"
        "mouse_sensitivity              = 0.250000\r\n"
        "show_news                      = 1\r\n"
        "show_fps                       = 0\r\n"
        "voxlap_models                  = 0\r\n"
        "force_displaylist              = 0\r\n"
        "inverty                        = 0\r\n"
        "smooth_fog                     = 0\r\n"
        "ambient_occlusion              = 0\r\n"
        "\r\n[controls]\r\n"
        "move_forward                   = 87\r\n";
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    // The other 26 named bindings follow, one line each, and nothing else.
    std::string rest = text.substr(expected.size());
    int lines = 0;
    // Moving on by 2 steps over the CR LF just found, so each line end is counted once.
    for (size_t at = 0; (at = rest.find("\r\n", at)) != std::string::npos; at += 2)
        lines++;
    EXPECT_EQ(lines, 26);
    // No further section header may appear: the remaining bindings all belong to the [controls]
    // section opened above.
    EXPECT_EQ(rest.find('['), std::string::npos);
    // The text has to end with this line, so nothing follows the last binding.
    EXPECT_EQ(rest.substr(rest.size() - saved_line("network_stats", "301").size()), saved_line("network_stats", "301"));
}

// Ties assets/config.ini to the code: a changed default, a new key or a different order in only
// one of the two makes this fail.
TEST_F(ConfigTest, DefaultFileHoldsEveryKeyAtItsDefaultAndSurvivesASave) {
    const std::string asset = read_bytes(BRICKFRONT_SOURCE_DIR "/assets/config.ini");
    ASSERT_FALSE(asset.empty());
    load(asset);
    Settings defaults;
    config_defaults(&defaults);
    // memcmp looks at the raw bytes of the whole struct, padding included if there is any, so the
    // two must match there as well.
    EXPECT_EQ(std::memcmp(&settings, &defaults, sizeof defaults), 0);
    // No name: a first start asks for one; a save appends it.
    EXPECT_FALSE(config_name_chosen());
    // The name is the one key the asset lacks. Its last section is not [client], so the save has
    // to open a new one at the end of the file.
    const std::string named = asset + "\r\n[client]\r\n" + saved_line("name", "DEV_CLIENT");
    EXPECT_EQ(save(), named);
    EXPECT_TRUE(config_name_chosen());

    // An empty file gets every key appended in the same order.
    load("");
    // The asset's own leading header is cut off here because the expected text already starts with
    // that header and the name line.
    EXPECT_EQ(save(), "\r\n[client]\r\n" + saved_line("name", "DEV_CLIENT") + asset.substr(std::strlen("\r\n[client]\r\n")));
}

// The override of jump and the extra entry from the first load must not outlast the second: jump
// is back at 32 and one entry is left. The counts of 42 bindings and 16 descriptors show that the
// built-in lists are refilled and not appended to.
TEST_F(ConfigTest, ReloadStartsTheListsAfresh) {
    load("[controls]\njump=1\n[other]\na=b\n");
    load("[other]\na=b\n");
    EXPECT_EQ(list_size(&config_entries), 1);
    EXPECT_EQ(list_size(&config_keys), 42);
    EXPECT_EQ(binding_key("jump"), 32);
    EXPECT_EQ(list_size(&config_settings), 16);

    // Text parsed later adds to what the file gave.
    config_parse("[client]\nvol=2\n");
    EXPECT_EQ(settings.volume, 2);
    // config_parse does not clear the lists, so "vol" joins "a", which the reload had left there.
    EXPECT_EQ(list_size(&config_entries), 2);
}

// With 0 as the second argument a key is turned into an action, with 1 an action into its key.
// Both directions return the first binding in list order that fits, and -1 if there is none. The
// order of the bindings is therefore behaviour: sneak stands before paste and wins key 86.
TEST_F(ConfigTest, KeyTranslationTakesTheFirstMatch) {
    load("");
    EXPECT_EQ(config_key_translate(86, 0), ACTION_SNEAK);  // V, also paste's key
    EXPECT_EQ(config_key_translate(89, 0), ACTION_YES);    // Y
    EXPECT_EQ(config_key_translate(90, 0), ACTION_YES);    // Z
    // ACTION_YES has two bindings, 89 and 90, and the earlier one is reported.
    EXPECT_EQ(config_key_translate(ACTION_YES, 1), 89);
    EXPECT_EQ(config_key_translate(ACTION_JUMP, 1), 32);
    EXPECT_EQ(config_key_translate(12345, 0), -1);
    EXPECT_EQ(config_key_translate(99, 1), -1);
    ASSERT_NE(config_key(ACTION_VIEW_MAP), nullptr);
    EXPECT_EQ(config_key(ACTION_VIEW_MAP)->toggle, 1);
    EXPECT_STREQ(config_key(ACTION_VIEW_MAP)->display, "Map");
    EXPECT_EQ(config_key(99), nullptr);

    // With sneak moved away, V reaches paste.
    load("[controls]\nsneak=67\n");
    EXPECT_EQ(config_key_translate(86, 0), ACTION_PASTE);
    EXPECT_EQ(config_key_translate(67, 0), ACTION_SNEAK);
}

// All keys start as held down. The reset may clear the three actions that switch something on and
// off and must leave the others held.
TEST_F(ConfigTest, ToggleResetClearsOnlyToggleActions) {
    load("");
    for (int32_t& state : window_keys)
        state = 1;
    window_keys_reset_toggles();
    for (int action = 0; action < WINDOW_KEY_COUNT; action++) {
        bool toggle = action == ACTION_VIEW_MAP || action == ACTION_HIDE_HUD || action == ACTION_NETWORK_STATS;
        EXPECT_EQ(window_keys[action], toggle ? 0 : 1) << "action " << action;
    }
}

// The descriptors point into settings_tmp and not into settings, so an edit made through them
// changes nothing live until it is copied over.
TEST_F(ConfigTest, DescriptorsEditTheWorkingCopy) {
    load("");
    ASSERT_EQ(list_size(&config_settings), 16);
    const char* begin = reinterpret_cast<const char*>(&settings_tmp);
    for (int i = 0; i < list_size(&config_settings); i++) {
        auto* d = static_cast<const SettingDescriptor*>(list_get(&config_settings, i));
        const char* target = static_cast<const char*>(d->target);
        // The range check catches a descriptor that points into the live settings or elsewhere,
        // and the message names it.
        EXPECT_TRUE(target >= begin && target < begin + sizeof settings_tmp) << d->name;
    }
    // The checks from here on address descriptors by position (0, 5, 13 and 15), so adding or
    // moving one means changing these numbers.
    auto* name = static_cast<const SettingDescriptor*>(list_get(&config_settings, 0));
    EXPECT_EQ(name->target, settings_tmp.name);
    EXPECT_EQ(name->type, SETTING_TEXT);
    // This is the same limit at which a name read from the file is cut.
    EXPECT_EQ(name->max, 15);
    auto* vsync = static_cast<const SettingDescriptor*>(list_get(&config_settings, 5));
    EXPECT_STREQ(vsync->name, "V-Sync");
    // An ASSERT, because the next line reads the fifth suggestion.
    ASSERT_EQ(vsync->suggestion_count, 5);
    EXPECT_EQ(vsync->suggestions[4], 240);
    auto* last = static_cast<const SettingDescriptor*>(list_get(&config_settings, 15));
    EXPECT_EQ(last->target, &settings_tmp.show_news);
    // The longest help text is kept whole.
    auto* fps = static_cast<const SettingDescriptor*>(list_get(&config_settings, 13));
    EXPECT_STREQ(fps->help, "Show current fps and ping ingame");
}

// A faulty line costs only itself: it is logged with its number and reading goes on. The comments
// beside the text give the numbers the log must report, so a line added in the middle shifts those
// expected below.
TEST_F(ConfigTest, BadLinesAreLoggedAndTheRestIsRead) {
    std::string text = "[client]\n"                                   // 1
                       "this line has no equals sign\n"               // 2
                       "vol=4\n"                                      // 3
                       "; " + std::string(197, 'x') + "xres=1\n"       // 4: inih would read the tail as a line
                       "name=" + std::string(300, 'y') + "\n"         // 5
                       "yres=480\r\n"                                 // 6
                       "vsync=2" + std::string(1, '\0') + "0\nshow_fps=1\n" // 7, 8
                       "\x80\xff\xfe=\x01\x02\n"                      // 9: binary but a pair
                       "[unterminated\n"                              // 10
                       "multisamples=4\n";                            // 11: still in [client]
    load(text);
    EXPECT_EQ(settings.volume, 4);
    EXPECT_EQ(settings.window_width, 800);
    EXPECT_STREQ(settings.name, "yyyyyyyyyyyyyyy");
    EXPECT_EQ(settings.window_height, 480);
    // The value ends at the NUL byte, so the 0 behind it does not make this 20.
    EXPECT_EQ(settings.vsync, 2);
    EXPECT_EQ(settings.show_fps, 1);
    EXPECT_EQ(settings.multisamples, 4);

    std::string log = logged();
    for (const char* line : {":2: not a", ":4: line longer", ":5: line longer", ":7: NUL byte", ":10: not a"})
        EXPECT_NE(log.find(path + line), std::string::npos) << line;
    EXPECT_EQ(log.find(":3:"), std::string::npos);
    EXPECT_NE(log.find("WARN "), std::string::npos);

    // What was read saves to a file that reads back the same.
    save();
    Settings first = settings;
    // With the defaults back in place, the values compared below can only have come from the saved
    // file.
    config_defaults(&settings);
    config_reload_from(path.c_str());
    EXPECT_EQ(std::memcmp(&settings, &first, sizeof first), 0);
}

// "vsync" with 190 spaces and "=75" is 5 + 190 + 3 = 198 bytes and is read whole, as is one space
// fewer with a CR. With 191 spaces the last digit falls off and 75 becomes 7. The volume on a
// later line shows that the cut-off rest did not disturb what follows.
TEST_F(ConfigTest, LinesUpToTheParsersLimitAreReadWhole) {
    struct Case {
        std::string line;
        int vsync;
        bool cut;
    };
    // inih takes 198 bytes before the newline, a CR included; a longer line would
    // spill into a made-up next line and shift the line numbers it reports.
    const Case cases[] = {
        {"vsync" + std::string(190, ' ') + "=75\n", 75, false},
        {"vsync" + std::string(189, ' ') + "=75\r\n", 75, false},
        {"vsync" + std::string(191, ' ') + "=75\n", 7, true},
    };
    for (const Case& c : cases) {
        config_defaults(&settings);
        // Empties the captured log, so a warning from an earlier case cannot count for this one.
        EXPECT_EQ(ftruncate(fileno(console), 0), 0);
        load("[client]\n" + c.line + "\nvol=1\n");
        EXPECT_EQ(settings.vsync, c.vsync) << c.line.size();
        EXPECT_EQ(settings.volume, 1);
        EXPECT_EQ(logged().find(":2: line longer") != std::string::npos, c.cut) << c.line.size();
    }
}

TEST_F(ConfigTest, HugeBinaryFileIsReadUpToItsCap) {
    std::string text = "[client]\nvol=2\n";
    // A fixed seed makes the garbage the same in every run, so a failure can be repeated.
    uint32_t seed = 12345;
    while (text.size() < (3U << 20)) {
        seed = seed * 1664525U + 1013904223U;
        // The top byte is taken because the low bits of such a generator repeat after a short
        // period.
        text.push_back(static_cast<char>(seed >> 24));
    }
    load(text);
    EXPECT_EQ(settings.volume, 2);
    std::string log = logged();
    EXPECT_NE(log.find("larger than"), std::string::npos);
    EXPECT_NE(log.find("more problem lines, not listed"), std::string::npos);
    // The warnings stay few however much garbage there is.
    EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 20);
}

TEST_F(ConfigTest, FailedSaveLeavesTheOldFileWhole) {
    const std::string old = "[client]\nvol=3\n";
    load(old);
    // The temporary file cannot be created, so the rename never happens.
    fs::create_directory(path + ".tmp");
    // Differs from the file's value, so a save that did get through would show in the comparison.
    settings.volume = 9;
    config_save_to(path.c_str());
    EXPECT_EQ(read_bytes(path), old);
    EXPECT_NE(logged().find("Could not save"), std::string::npos);
}

// These settings are not clamped like the volume: a value out of range is dropped and the default
// stays, with a warning. Zero is refused for a window size and accepted values include 1 pixel, 16
// samples and a vsync of 240.
TEST_F(ConfigTest, ValuesOutsideSenseKeepTheDefaultWithAWarning) {
    struct Case {
        const char* line;
        int32_t Settings::*field;
        int32_t expected;
        bool warned;
    };
    const Case cases[] = {
        {"xres = -5", &Settings::window_width, 800, true},
        {"yres = 0", &Settings::window_height, 600, true},
        {"xres = 100000", &Settings::window_width, 800, true},
        {"multisamples = 17", &Settings::multisamples, 0, true},
        {"vsync = -1", &Settings::vsync, 0, true},
        {"xres = 1", &Settings::window_width, 1, false},
        {"multisamples = 16", &Settings::multisamples, 16, false},
        {"vsync = 240", &Settings::vsync, 240, false},
    };
    for (const Case& c : cases) {
        config_defaults(&settings);
        load(std::string("[client]\n") + c.line + "\n");
        EXPECT_EQ(settings.*c.field, c.expected) << c.line;
        EXPECT_EQ(logged().find("out of range") != std::string::npos, c.warned) << c.line;
        // Each case gets a fresh log, so an old warning cannot satisfy the next check. Nothing may
        // log between the close and log_set_console.
        std::fclose(console);
        console = std::tmpfile();
        log_set_console(console);
    }
}

TEST_F(ConfigTest, AFileThatCannotBeReadEndsTheProcessWithTheReason) {
    std::string fifo = (folder / "fifo.ini").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // EXPECT_EXIT runs the statement in a child process and matches the pattern against its
    // stderr. Taking the captured console away there sends the message to stderr, and this process
    // keeps its own. The comma joins both calls into the one statement.
    EXPECT_EXIT((log_set_console(nullptr), config_reload_from(fifo.c_str())), ::testing::ExitedWithCode(1),
                "ERROR: failed to open '.*fifo.ini' \\(not a regular file\\), exiting");
    std::string dir = (folder / "dir.ini").string();
    fs::create_directory(dir);
    EXPECT_EXIT((log_set_console(nullptr), config_reload_from(dir.c_str())), ::testing::ExitedWithCode(1),
                "ERROR: failed to open '.*dir.ini' \\(a folder\\), exiting");
}

TEST_F(ConfigTest, MissingFileEndsTheProcess) {
    std::string missing = (folder / "absent.ini").string();
    // Unlike the two cases above, a missing file is reported without a reason in brackets.
    EXPECT_EXIT((log_set_console(nullptr), config_reload_from(missing.c_str())), ::testing::ExitedWithCode(1),
                "ERROR: failed to open '.*absent.ini', exiting");
}

} // namespace

TEST_F(ConfigTest, DefaultsAddTheirNewKeysAndLeaveThePlayersValues) {
    const std::string defaults = (folder / "config.default.ini").string();
    write_bytes(defaults, "[client]\nname = DEV_CLIENT\nvol = 10\nshow_fps = 1\nnew_key = 7\n"
                          "[controls]\njump = 32\nlast_tool = 70\n[extra]\nfresh = yes\n");
    load("[client]\nname = Keeper\nvol = 3\nfavourite_1 = kub://10.0.0.1:1\n[controls]\njump = 0x47\n");
    // The four new keys are show_fps, new_key, last_tool and fresh. name, vol and jump are in the
    // player's file already, so their defaults are passed over.
    EXPECT_EQ(config_merge_defaults(defaults.c_str()), 4);
    EXPECT_STREQ(settings.name, "Keeper");
    EXPECT_EQ(settings.volume, 3);
    EXPECT_EQ(binding_key("jump"), 0x47);
    EXPECT_EQ(settings.show_fps, 1);           // a new key takes its default's value
    EXPECT_EQ(binding_key("last_tool"), 70);
    // Writes the entries as they are held: jump stays "0x47", where config_save_to would turn it
    // into a decimal number, and settings without an entry are not added. New keys go to the end
    // of their section, and a new section to the end of the file.
    config_write_to(path.c_str());
    EXPECT_EQ(read_bytes(path), "\r\n[client]\r\n" + saved_line("name", "Keeper") + saved_line("vol", "3") +
                                    saved_line("favourite_1", "kub://10.0.0.1:1") + saved_line("show_fps", "1") +
                                    saved_line("new_key", "7") + "\r\n[controls]\r\n" + saved_line("jump", "0x47") +
                                    saved_line("last_tool", "70") + "\r\n[extra]\r\n" + saved_line("fresh", "yes"));
    // A second start finds nothing new; a missing defaults file adds nothing.
    config_reload_from(path.c_str());
    EXPECT_EQ(config_merge_defaults(defaults.c_str()), 0);
    // Only a warning and a count of 0, where config_reload_from ends the process if its file is
    // missing.
    EXPECT_EQ(config_merge_defaults((folder / "none.ini").string().c_str()), 0);
    EXPECT_NE(logged().find("Cannot read the default settings"), std::string::npos);
}
