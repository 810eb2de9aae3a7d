// The server browser's own behaviour, headless: the address field, the name and
// quit prompts, and its fetches on each entry. Runs in the run folder for the fonts;
// its settings file is a temporary one.
#include "hud_serverlist.h"

#include "chat.h"
#include "config.h"
#include "font.h"
#include "network.h"
#include "paths.h"
#include "serverlist.h"
#include "support/doc_server.h"
#include "window.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool network_ready = network_init();
        ASSERT_TRUE(network_ready);
        fs::current_path(BRICKFRONT_RUN_DIR);
        font_init();
        font_select(FONT_FIXEDSYS);
        config_defaults(&settings);
        config_path_ = fs::temp_directory_path() / ("browser_" + std::to_string(getpid()) + ".ini");
        kept_paths_ = paths;
        paths.config = config_path_.string();
        hud_input_install();
        window_request_close(0);
        chat_popup[0] = 0;
        news_loaded = 0;
    }
    void TearDown() override {
        if (server_join_pending())
            key(ACTION_QUIT_GAME, GLFW_PRESS);
        serverlist_fetch_cancel();
        paths = kept_paths_;
        fs::remove(config_path_);
        window_request_close(0);
    }

public:
    // Opens the browser over a settings file of these lines.
    void open(const std::string& lines) {
        std::ofstream(config_path_, std::ios::binary) << lines;
        config_reload_from(config_path_.c_str());
        hud_change(&hud_serverlist);
    }
    void key(int action_key, int action, int raw = 0, int mods = 0) { hud_key(action_key, action, mods, raw); }
    // A key as the window delivers it: press, its character, release.
    void type(const std::string& text) {
        for (char c : text) {
            key(0, GLFW_PRESS, c);
            window_text_input(static_cast<unsigned char>(c));
            key(0, GLFW_RELEASE, c);
        }
    }
    void tap(int action_key) {
        key(action_key, GLFW_PRESS);
        key(action_key, GLFW_RELEASE);
    }
    std::string line() const { return chat[0][0]; }

    fs::path config_path_;
    Paths kept_paths_;
};

constexpr const char* NAMED = "[client]\nname = Tester\nlast_address = kub://10.1.2.3:32887\n";

TEST_F(BrowserTest, RememberedAddressIsSelectedSoTypingReplacesIt) {
    struct Case {
        const char* label;
        void (*edit)(BrowserTest*);
        const char* line;
    };
    const Case cases[] = {
        {"typed over", [](BrowserTest* t) { t->type("12"); }, "12"},
        {"erased whole", [](BrowserTest* t) { t->tap(ACTION_CHAT_ERASE); }, ""},
        {"erase then type", [](BrowserTest* t) { t->tap(ACTION_CHAT_ERASE), t->type("a"); }, "a"},
        // A click into the field ends the selection: typing then adds to the address.
        {"clicked, then typed", [](BrowserTest* t) { hud_mouse_button(200, 130, 0, WINDOW_PRESS, 0), t->type("9"); },
         "kub://10.1.2.3:328879"},
        {"untouched", [](BrowserTest*) {}, "kub://10.1.2.3:32887"},
    };
    for (const Case& c : cases) {
        open(NAMED);
        c.edit(this);
        EXPECT_EQ(line(), c.line) << c.label;
    }
}

TEST_F(BrowserTest, TypedAddressJoinsWithOrWithoutItsScheme) {
    struct Case {
        const char* typed;
        bool joins;
    };
    // Nobody answers on these ports: the join stays pending until it is cancelled.
    const Case cases[] = {
        {"127.0.0.1:9", true},
        {"kub://127.0.0.1:9", true},
        {"maps/missing.vxl", false},
        {"missing.vxl", false},
    };
    for (const Case& c : cases) {
        open(NAMED);
        type(c.typed);
        tap(ACTION_CHAT_ENTER);
        EXPECT_EQ(server_join_pending(), c.joins ? 1 : 0) << c.typed;
        if (!c.joins) {
            EXPECT_STREQ(chat_popup, "Not a server address or map file") << c.typed;
        }
        if (server_join_pending())
            key(ACTION_QUIT_GAME, GLFW_PRESS); // cancels
        EXPECT_EQ(server_join_pending(), 0);
        EXPECT_EQ(config_value("client", "last_address"), std::string(c.typed)) << "remembered as typed";
    }
}

TEST_F(BrowserTest, EscapeAndTheQuitTabAskBeforeQuitting) {
    open(NAMED);
    const std::string address = line();
    key(ACTION_QUIT_GAME, GLFW_PRESS);
    EXPECT_EQ(hud_text_mode, HUD_TEXT_NONE); // Y and N answer, they do not type
    key(ACTION_NO, GLFW_PRESS, GLFW_KEY_N);
    window_text_input('n'); // the key's character comes between press and release
    key(ACTION_NO, GLFW_RELEASE, GLFW_KEY_N);
    EXPECT_EQ(hud_text_mode, HUD_TEXT_GLOBAL);
    EXPECT_EQ(line(), address);
    EXPECT_EQ(window_closed(), 0);

    key(ACTION_QUIT_GAME, GLFW_PRESS);
    key(ACTION_QUIT_GAME, GLFW_PRESS); // a second Escape stays too
    EXPECT_EQ(hud_text_mode, HUD_TEXT_GLOBAL);
    EXPECT_EQ(window_closed(), 0);
    EXPECT_EQ(line(), address);

    // The Quit tab sits right of Controls, on the tab row.
    const float s = hud_menu_scale();
    hud_mouse_button(hud_menu_left() + 420 * s, 87 * s, 0, WINDOW_PRESS, 0);
    EXPECT_EQ(hud_text_mode, HUD_TEXT_NONE);
    // The prompt's "No (N)" button, right of the middle, just under the box's middle.
    const float M = static_cast<float>(settings.window_width) / 2;
    hud_mouse_button(M + 60 * s, 316 * s, 0, WINDOW_PRESS, 0);
    EXPECT_EQ(hud_text_mode, HUD_TEXT_GLOBAL);
    EXPECT_EQ(window_closed(), 0);
    hud_mouse_button(hud_menu_left() + 420 * s, 87 * s, 0, WINDOW_PRESS, 0);
    key(ACTION_YES, GLFW_PRESS, GLFW_KEY_Y);
    EXPECT_EQ(window_closed(), 1);
}

TEST_F(BrowserTest, FirstStartAsksForTheNameBeforeAnyJoin) {
    setenv("USER", "a_rather_long_login", 1);
    open("[client]\nlast_address = kub://10.1.2.3:32887\n");
    EXPECT_EQ(line(), "a_rather_long_l"); // the login name, cut to a wire name
    // The list and the address wait: Enter keeps the name, it does not join.
    type("Alice Liddell-Hargreaves");
    EXPECT_EQ(line(), "Alice Liddell-H");
    tap(ACTION_CHAT_ERASE);
    tap(ACTION_CHAT_ERASE);
    type("  "); // spaces around a name are dropped
    tap(ACTION_CHAT_ENTER);
    EXPECT_EQ(server_join_pending(), 0);
    EXPECT_STREQ(settings.name, "Alice Liddell");
    EXPECT_NE(read_file(config_path_).find("name                           = Alice Liddell\r\n"), std::string::npos);
    EXPECT_EQ(line(), "kub://10.1.2.3:32887"); // the address is back, still selected
    type("x");
    EXPECT_EQ(line(), "x");

    // Named now: the next entry goes straight to the list.
    config_reload_from(config_path_.c_str());
    hud_change(&hud_serverlist);
    EXPECT_EQ(line(), "kub://10.1.2.3:32887");
}

TEST_F(BrowserTest, EveryEntryStartsItsFetchesAfresh) {
    // Requests that never get an answer, as those left waiting during a match.
    DocServer docs;
    ASSERT_TRUE(docs.open());
    for (const char* path : {"/l", "/v", "/n"})
        docs.route(path, {200, "", DocMode::SILENT});
    const std::string config = std::string(NAMED) + "serverlist_url = " + docs.url("/l") +
                               "\nversion_url = " + docs.url("/v") + "\nnews_url = " + docs.url("/n") + "\n";
    auto requests_reach = [&](size_t count) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (docs.request_count() < count && std::chrono::steady_clock::now() < end) {
            serverlist_fetch_poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return docs.request_count() >= count;
    };
    open(config);
    ASSERT_TRUE(requests_reach(3));
    hud_change(&hud_serverlist); // back from a match
    EXPECT_TRUE(requests_reach(6)) << docs.request_count() << " requests";
    serverlist_fetch_cancel();
}

} // namespace
