// The settings and controls screens: limits of typed values and arrows, toggles,
// rebinding saved and read back, and the menu layout at twice the window size.
#include "hud_controls.h"
#include "hud_serverlist.h"
#include "hud_settings.h"

#include "chat.h"
#include "config.h"
#include "font.h"
#include "frame.h"
#include "matrix.h"
#include "render_list.h"
#include "texture.h"
#include "window.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

SettingDescriptor* find(const char* name) {
    for (int i = 0; i < list_size(&config_settings); i++) {
        auto* d = static_cast<SettingDescriptor*>(list_get(&config_settings, i));
        if (std::strcmp(d->name, name) == 0)
            return d;
    }
    return nullptr;
}

class SettingsScreen : public ::testing::Test {
protected:
    fs::path folder;
    fs::path previous;
    void SetUp() override {
        previous = fs::current_path();
        folder = fs::temp_directory_path() / ("hud_settings_" + std::to_string(getpid()));
        fs::create_directories(folder);
        fs::copy_file(BRICKFRONT_SOURCE_DIR "/assets/config.ini", folder / "config.ini",
                      fs::copy_options::overwrite_existing);
        fs::current_path(folder);
        config_defaults(&settings);
        config_reload_from("config.ini");
        settings_tmp = settings;
    }
    void TearDown() override {
        fs::current_path(previous);
        fs::remove_all(folder);
    }
};

} // namespace

TEST_F(SettingsScreen, TypedValuesKeepTheirLimits) {
    struct Case {
        const char* setting;
        const char* line;
        const char* expected; // value afterwards, as the screen shows it
    };
    const Case cases[] = {
        {"Game width", "abc", "800"},        // not digits: unchanged
        {"Game width", "-5", "800"},
        {"Game width", "1280", "1280"},
        {"Game width", "0", "0"},            // below 1 becomes 0
        {"Volume", "99999", "10"},            // at most the maximum
        {"Volume", "99999999999999999999", "10"},
        {"Volume", "7", "7"},
        {"Multisamples", "17", "16"},
        {"Mouse sensitivity", "0.5", "0.50"},
        {"Mouse sensitivity", ".25", "0.25"},
        {"Mouse sensitivity", "1.2.3", "0.25"}, // two dots: unchanged
        {"Mouse sensitivity", "1e3", "0.25"},
        {"Mouse sensitivity", "0", "0.00"},
        {"Name", "A much too long player name", "A much too long"},
        {"Name", "Short", "Short"},
    };
    for (const Case& c : cases) {
        SettingDescriptor* d = find(c.setting);
        ASSERT_NE(d, nullptr) << c.setting;
        hud_settings_commit(d, c.line);
        char shown[64];
        if (d->type == SETTING_TEXT)
            std::snprintf(shown, sizeof shown, "%s", static_cast<const char*>(d->target));
        else if (d->type == SETTING_INT)
            std::snprintf(shown, sizeof shown, "%i", *static_cast<int32_t*>(d->target));
        else
            std::snprintf(shown, sizeof shown, "%0.2f", static_cast<double>(*static_cast<float*>(d->target)));
        EXPECT_STREQ(shown, c.expected) << c.setting << " <- " << c.line;
    }
    // Only the working copy changed.
    EXPECT_EQ(settings.window_width, 800);
}

TEST_F(SettingsScreen, ArrowsFollowSuggestionsAndLimits) {
    SettingDescriptor* width = find("Game width");
    struct Case {
        int from;
        int direction;
        int to;
    };
    for (const Case& c : {Case {900, 1, 1024}, Case {900, -1, 854}, Case {1920, 1, 1920}, Case {640, -1, 640},
                          Case {100, -1, 100}, Case {5000, -1, 1920}}) {
        settings_tmp.window_width = c.from;
        hud_settings_arrow(width, c.direction);
        EXPECT_EQ(settings_tmp.window_width, c.to) << c.from << " " << c.direction;
    }
    SettingDescriptor* volume = find("Volume"); // no suggestions: steps of one within 0..10
    for (const Case& c : {Case {10, 1, 10}, Case {0, -1, 0}, Case {4, 1, 5}, Case {4, -1, 3}}) {
        settings_tmp.volume = c.from;
        hud_settings_arrow(volume, c.direction);
        EXPECT_EQ(settings_tmp.volume, c.to);
    }
    SettingDescriptor* sensitivity = find("Mouse sensitivity");
    settings_tmp.mouse_sensitivity = 0.05F;
    hud_settings_arrow(sensitivity, -1);
    EXPECT_EQ(settings_tmp.mouse_sensitivity, 0.0F);
    hud_settings_arrow(sensitivity, 1);
    EXPECT_FLOAT_EQ(settings_tmp.mouse_sensitivity, 0.1F);
}

TEST_F(SettingsScreen, ReboundKeyIsSavedAndReadBack) {
    // "Jump" is the fifth listed binding: column 0, row 4; its cap at 800 x 600
    // spans x 210..290 and 274..306 from the bottom.
    hud_active = &hud_controls;
    hud_mouse_button(250, 310, MOUSE_BUTTON_LEFT, WINDOW_PRESS, 0);
    ASSERT_NE(controls_rebinding, nullptr);
    EXPECT_STREQ(controls_rebinding->display, "Jump");
    // Any key, even one no binding uses (key 0 from the routing).
    hud_key(0, GLFW_PRESS, 0, GLFW_KEY_KP_7);
    EXPECT_EQ(controls_rebinding, nullptr);
    EXPECT_EQ(config_key(ACTION_JUMP)->key, GLFW_KEY_KP_7);

    config_key(ACTION_JUMP)->key = GLFW_KEY_SPACE;
    config_reload_from("config.ini");
    EXPECT_EQ(config_key(ACTION_JUMP)->key, GLFW_KEY_KP_7);

    hud_controls_reset();
    config_reload_from("config.ini");
    EXPECT_EQ(config_key(ACTION_JUMP)->key, GLFW_KEY_SPACE);
}

TEST_F(SettingsScreen, ClicksHitTheSameWidgetsAtTwiceTheSize) {
    // "Fullscreen" (descriptor 6) is a check box: right column, row 3; centred at
    // x = L + 534s, 330s from the bottom.
    for (int scale : {1, 2}) {
        settings.window_width = 800 * scale;
        settings.window_height = 600 * scale;
        settings_tmp = settings;
        hud_active = &hud_settings;
        int before = settings_tmp.fullscreen;
        hud_mouse_button(634.0 * scale, 270.0 * scale, MOUSE_BUTTON_LEFT, WINDOW_PRESS, 0);
        EXPECT_EQ(settings_tmp.fullscreen, !before) << scale;
        // The volume's right arrow: right column, row 1, at cx + 50s.
        settings_tmp.volume = 3;
        hud_mouse_button((100 + 534 + 50.0) * scale, (600 - 410.0) * scale, MOUSE_BUTTON_LEFT, WINDOW_PRESS, 0);
        EXPECT_EQ(settings_tmp.volume, 4) << scale;
    }
}

// ---- Pictures ----

namespace {

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    void add(int x, int y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
};

// Draws a screen's 2D pass into a framebuffer of w x h; its RGBA pixels from the top
// left, also kept as <build>/<keep>.
std::vector<uint8_t> screen_picture(Screen* screen, int w, int h, const char* keep) {
    settings.window_width = w;
    settings.window_height = h;
    font_reset();
    GLuint fbo = 0;
    GLuint colour = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    frame_2d_begin();
    hud_active = screen;
    hud_render_2d();
    frame_2d_end();
    glFinish();
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &colour);
    glDeleteFramebuffers(1, &fbo);

    std::vector<uint8_t> top_down(rgba.size());
    for (int y = 0; y < h; y++)
        std::memcpy(&top_down[static_cast<size_t>(y) * w * 4], &rgba[static_cast<size_t>(h - 1 - y) * w * 4],
                    static_cast<size_t>(w) * 4);
    lodepng::encode(std::string(BRICKFRONT_BINARY_DIR) + "/" + keep, top_down, static_cast<unsigned>(w),
                    static_cast<unsigned>(h));
    return top_down;
}

// The boxes of a menu screen's yellow and its white pixels (from the top left).
std::vector<Box> menu_boxes(Screen* screen, int w, int h, const char* keep) {
    std::vector<uint8_t> top_down = screen_picture(screen, w, h, keep);
    std::vector<Box> boxes(2);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const uint8_t* p = &top_down[(static_cast<size_t>(y) * w + x) * 4];
            if (p[0] > 200 && p[1] > 200 && p[2] < 60)
                boxes[0].add(x, y);
            if (p[0] > 230 && p[1] > 230 && p[2] > 230)
                boxes[1].add(x, y);
        }
    }
    return boxes;
}

} // namespace

TEST(MenuPicture, TwiceTheWindowIsTwiceTheMenu) {
    if (!std::getenv("BRICKFRONT_E2E"))
        GTEST_SKIP() << "needs a display; run through the e2e test";
    fs::current_path(BRICKFRONT_RUN_DIR);
    config_defaults(&settings);
    config_reload_from("config.ini");
    ASSERT_TRUE(window_init_offscreen(800, 600, "menus"));
    // The pointer in the top left corner, where no tooltip shows.
    if (std::system("xdotool mousemove 0 0") != 0)
        GTEST_SKIP() << "needs xdotool to move the pointer out of the way";
    render_init();
    texture_init();
    font_init();
    for (Screen* screen : {&hud_settings, &hud_controls}) {
        if (screen->init)
            screen->init();
        std::vector<Box> small = menu_boxes(screen, 800, 600, screen == &hud_settings ? "menu-800.png" : "controls-800.png");
        std::vector<Box> large = menu_boxes(screen, 1600, 1200, screen == &hud_settings ? "menu-1600.png" : "controls-1600.png");
        for (size_t k = 0; k < small.size(); k++) {
            ASSERT_GE(small[k].x1, 0) << "nothing drawn in colour " << k;
            // Each edge at twice its place, within the two pixels glyph rounding takes.
            EXPECT_NEAR(large[k].x0, 2 * small[k].x0, 3) << k;
            EXPECT_NEAR(large[k].y0, 2 * small[k].y0, 3) << k;
            EXPECT_NEAR(large[k].x1, 2 * small[k].x1 + 1, 3) << k;
            EXPECT_NEAR(large[k].y1, 2 * small[k].y1 + 1, 3) << k;
        }
        // Centred: the yellow title starts at L = (W - 600s) / 2.
        EXPECT_NEAR(small[0].x0, 100, 4);
        EXPECT_NEAR(large[0].x0, 200, 6);
    }
    window_deinit();
}

TEST(MenuPicture, PasteTakesThePrintableBytesOfTheClipboard) {
    if (!std::getenv("BRICKFRONT_E2E"))
        GTEST_SKIP() << "needs a display; run through the e2e test";
    ASSERT_TRUE(window_init_offscreen(64, 64, "paste"));
    // Ctrl+V in a field: the clipboard's printable bytes, up to the line's 128.
    glfwSetClipboardString(window, "kub://10.0.0.1\n:32887\t");
    std::snprintf(chat[0][0], CHAT_LINE_SIZE, "ab");
    hud_paste_clipboard();
    EXPECT_STREQ(chat[0][0], "abkub://10.0.0.1:32887");
    glfwSetClipboardString(window, std::string(300, 'x').c_str());
    hud_paste_clipboard();
    EXPECT_EQ(std::strlen(chat[0][0]), 128u);
    window_deinit();
}

// Without its image the browser's address field is no white block: the typed
// address over it stays readable.
TEST(MenuPicture, AnUntexturedFieldKeepsItsTextReadable) {
    if (!std::getenv("BRICKFRONT_E2E"))
        GTEST_SKIP() << "needs a display; run through the e2e test";
    fs::current_path(BRICKFRONT_RUN_DIR);
    config_defaults(&settings);
    config_reload_from("config.ini");
    ASSERT_TRUE(window_init_offscreen(800, 600, "field"));
    render_init();
    texture_init();
    font_init();
    const uint32_t image = texture_ui_input.texture;
    texture_ui_input.texture = 0; // as when png/ui/input.png could not be read
    std::snprintf(chat[0][0], CHAT_LINE_SIZE, "%s", "kub://127.0.0.1:32887");
    std::vector<uint8_t> picture = screen_picture(&hud_serverlist, 800, 600, "field-untextured.png");
    texture_ui_input.texture = image;
    chat[0][0][0] = 0;
    // The field: 384 x 32 from (100, 115), the text inside it.
    int white = 0, area = 0;
    for (int y = 118; y < 144; y++)
        for (int x = 104; x < 480; x++, area++) {
            const uint8_t* p = &picture[(static_cast<size_t>(y) * 800 + x) * 4];
            white += p[0] > 200 && p[1] > 200 && p[2] > 200;
        }
    EXPECT_GT(white, 50) << "the address is drawn";
    EXPECT_LT(white, area / 3) << "the field is a white block";
    window_deinit();
}
