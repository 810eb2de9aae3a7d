// The screen framework: switching screens, routing input to the active screen.
#include "hud.h"

#include "chat.h"
#include "config.h"
#include "font.h"
#include "window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The fake handlers append one line per call, so a test can compare which calls came, in which
// order and with what values.
std::vector<std::string> events;

void fake_init() { events.push_back("init"); }
void fake_key(int key, int action, int mods, int raw) {
    events.push_back("key " + std::to_string(key) + " " + std::to_string(action) + " " + std::to_string(mods) + " " +
                     std::to_string(raw));
}
// The casts drop the decimals, so 10.0 is recorded as "10".
void fake_move(double x, double y) { events.push_back("move " + std::to_string(int(x)) + " " + std::to_string(int(y))); }
void fake_button(double, double, int button, int action, int) {
    events.push_back("button " + std::to_string(button) + " " + std::to_string(action));
}

// The fields are set by position: this screen handles init, keys, pointer moves and buttons, and
// leaves rendering and scrolling null. The first number is what hud_draw_world returns, 0 here and
// 1 for the bare screen, which has no handlers.
Screen fake = {fake_init, nullptr, nullptr, fake_key, fake_move, fake_button, nullptr, 0, 0};
Screen bare = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0};

class HudTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The defaults go in first, so settings the file does not name still have a known value.
        config_defaults(&settings);
        config_reload_from(BRICKFRONT_SOURCE_DIR "/assets/config.ini");
        // Key states are global; without this, toggles and held keys would carry over from the
        // test before.
        std::memset(window_keys, 0, sizeof window_keys);
        events.clear();
    }
};

} // namespace

TEST_F(HudTest, ChangeClearsTogglesThenCallsInit) {
    window_keys_event(ACTION_VIEW_MAP, WINDOW_PRESS, 0);
    window_keys_event(ACTION_HIDE_HUD, WINDOW_PRESS, 0);
    window_keys_event(ACTION_MOVE_FORWARD, WINDOW_PRESS, 0);
    // Checks that the toggle really was on, or finding it off after the change would prove
    // nothing.
    ASSERT_EQ(window_key_down(ACTION_VIEW_MAP), 1);
    hud_change(&fake);
    EXPECT_EQ(hud_active, &fake);
    EXPECT_EQ(events, std::vector<std::string>{"init"});
    EXPECT_EQ(window_key_down(ACTION_VIEW_MAP), 0);
    EXPECT_EQ(window_key_down(ACTION_HIDE_HUD), 0);
    EXPECT_EQ(window_key_down(ACTION_MOVE_FORWARD), 1); // held keys are not toggles
    EXPECT_EQ(hud_draw_world(), 0);
    hud_change(&bare); // no init: nothing to call
    EXPECT_EQ(hud_draw_world(), 1);
}

TEST_F(HudTest, ScreensSwitchByTheirRegisteredName) {
    hud_register(HUD_SCREEN_SETTINGS, &fake);
    hud_register(HUD_SCREEN_CONTROLS, nullptr);
    hud_change(&bare);
    hud_show(HUD_SCREEN_CONTROLS); // nothing registered: the screen stays
    // HUD_SCREEN_COUNT lies one past the last screen and -1 before the first; both must be ignored
    // and not used as an index.
    hud_show(HUD_SCREEN_COUNT);
    hud_show(-1);
    EXPECT_EQ(hud_active, &bare);
    EXPECT_TRUE(events.empty());
    hud_show(HUD_SCREEN_SETTINGS);
    EXPECT_EQ(hud_active, &fake);
    EXPECT_EQ(events, std::vector<std::string>{"init"});
    // The table of screens is global, so the entry is taken out again.
    hud_register(HUD_SCREEN_SETTINGS, nullptr);
}

TEST_F(HudTest, TypedCharactersFillTheTextLineUpTo128) {
    // Connects the window's text input to the HUD; the calls to window_text_input below rely on
    // it.
    hud_input_install();
    chat[0][0][0] = 0;
    hud_text_mode = HUD_TEXT_NONE;
    window_text_input('a'); // text input closed: ignored
    EXPECT_STREQ(chat[0][0], "");
    hud_text_mode = HUD_TEXT_GLOBAL;
    // One character more than fits: the 129th must be dropped without disturbing the 128 before
    // it.
    for (int i = 0; i < 129; i++)
        window_text_input('x');
    EXPECT_EQ(std::strlen(chat[0][0]), 128u);
    chat[0][0][0] = 0;
    hud_text_mode = HUD_TEXT_NONE;
}

TEST_F(HudTest, EventsReachTheActiveScreenOnly) {
    hud_change(&fake);
    // Drops the "init" entry that hud_change has just recorded.
    events.clear();
    hud_key(0, 1, 0, 301); // an unbound key still arrives, with its raw code
    hud_mouse_move(10, 20);
    hud_mouse_button(0, 0, 2, 1, 0);
    hud_scroll(1); // the screen has no scroll handler
    EXPECT_EQ(events, (std::vector<std::string> {"key 0 1 0 301", "move 10 20", "button 2 1"}));
    hud_change(&bare);
    events.clear();
    // None of these handlers is set on the bare screen, so each call must pass over a null
    // pointer.
    hud_key(5, 0, 0, 86);
    hud_mouse_move(1, 1);
    hud_render_2d();
    hud_render_3d();
    EXPECT_TRUE(events.empty());
}

// Tooltips are measured with the game's fonts, which live in the run folder.
class TooltipTest : public HudTest {
protected:
    // This SetUp replaces the base one, so it has to call that one itself to get the settings and
    // a clean event list.
    void SetUp() override {
        HudTest::SetUp();
        std::filesystem::current_path(BRICKFRONT_RUN_DIR);
        font_init();
        font_select(FONT_FIXEDSYS);
    }
};

TEST_F(TooltipTest, StaysInsideTheWindowWrappedWhereItMust) {
    struct Case {
        const char* text;
        int width, height;
        double x, y; // pointer, from the top left
    };
    const std::string long_word(200, 'w');
    const Case cases[] = {
        {"Show current fps and ping ingame", 800, 600, 700, 300}, // at the right edge of the settings
        {"Show current fps and ping ingame", 800, 600, 5, 598},   // bottom left corner
        {"Show current fps and ping ingame", 240, 180, 120, 10},  // wider than a small window
        {long_word.c_str(), 800, 600, 400, 300},                  // one word wider than the window
        {"Refresh", 800, 600, 790, 0},
    };
    for (const Case& c : cases) {
        settings.window_width = c.width;
        settings.window_height = c.height;
        // The scale is 1 at a height of 600 and 0.3 at 180.
        const float s = static_cast<float>(c.height) / 600;
        const HudTooltip tip = hud_tooltip_layout(c.text, c.x, c.y, s);
        SCOPED_TRACE(std::string(c.text).substr(0, 40) + " in " + std::to_string(c.width));
        EXPECT_GE(tip.left, 0);
        EXPECT_LE(tip.left + tip.width, static_cast<float>(c.width));
        EXPECT_LE(tip.top, static_cast<float>(c.height));
        // The pointer is measured from the top, but the box from the bottom: top is its upper
        // edge, and it reaches down to top - height.
        EXPECT_GE(tip.top - tip.height, 0);
        std::string joined;
        for (const std::string& line : tip.lines) {
            // Text is 16 * s high with 10 * s of padding in the width, so at scale 0.3 that is 4.8
            // and 3.
            EXPECT_LE(font_length(16 * s, line.c_str()) + 10 * s, tip.width);
            joined += line;
        }
        std::string letters = c.text;
        // Wrapping drops the spaces at line breaks, so both sides are compared without any. The
        // letters must all be there and in order, even when one long word is split.
        std::erase(letters, ' ');
        std::erase(joined, ' ');
        EXPECT_EQ(joined, letters); // nothing is cut off
    }
}

TEST_F(TooltipTest, WrapBreaksAtSpacesFirst) {
    // The limit is exactly the width of the first three words: a line that just fits must not be
    // broken earlier.
    const float wide = font_length(16, "Show current fps");
    EXPECT_EQ(hud_wrap("Show current fps and ping ingame", 16, wide),
              (std::vector<std::string> {"Show current fps", "and ping ingame"}));
    // Spaces at the ends vanish and runs of them shrink to one. An empty text still gives one
    // empty line, not an empty list.
    EXPECT_EQ(hud_wrap("  two   spaces ", 16, 1000), (std::vector<std::string> {"two spaces"}));
    EXPECT_EQ(hud_wrap("", 16, 100), (std::vector<std::string> {""}));
}
