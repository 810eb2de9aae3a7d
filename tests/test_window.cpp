// The window layer in a real (virtual) display: screenshots, key states, text input.
#include "chat.h"
#include "config.h"
#include "window.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Runs the window layer against one real window and GL context shared by the suite. Screenshots
// are decoded from disk again, and key events are passed in by direct call, then observed as key
// state or chat lines. Screenshot names are relative, so the suite works inside its own temporary
// folder. Before each test the key state is cleared and chat is closed; without a window the tests
// skip.
int chat_active = 0;
int chat_input_active() { return chat_active; }

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        // The process id keeps runs that overlap out of each other's folder.
        folder = std::filesystem::temp_directory_path() / ("brickfront_window_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "screenshots");
        std::filesystem::current_path(folder);
        config_defaults(&settings);
        config_reload_from(BRICKFRONT_SOURCE_DIR "/assets/config.ini");
        window_init();
        // GLEW loads its function pointers from the current GL context, so this has to follow
        // window_init.
        glewInit();
        WindowInput input {};
        input.chat_input_active = chat_input_active;
        window_set_input(input);
    }
    static void TearDownTestSuite() {
        window_deinit();
        // Step out of the folder first, because some platforms refuse to delete the current
        // directory.
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        std::filesystem::remove_all(folder);
    }
    void SetUp() override {
        if (!window)
            GTEST_SKIP() << "no window";
        chat_active = 0;
        std::memset(window_keys, 0, sizeof window_keys);
    }
    static std::filesystem::path folder;
};
std::filesystem::path WindowTest::folder;

// Top half red, bottom half blue, drawn with scissored clears.
void draw_two_halves(int width, int height) {
    glViewport(0, 0, width, height);
    glEnable(GL_SCISSOR_TEST);
    // Scissor rows count from the bottom, so starting at height / 2 selects the upper half. With
    // an odd height such as 601 the halves are 301 and 300 rows, leaving no gap.
    glScissor(0, height / 2, width, height - height / 2);
    glClearColor(1, 0, 0, 0); // alpha 0: the picture must still come out opaque
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, 0, width, height / 2);
    glClearColor(0, 0, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glFinish();
}

} // namespace

TEST_F(WindowTest, ScreenshotIsUprightOpaqueAndOfTheWindowSize) {
    int width, height;
    // On scaled displays the framebuffer differs from the window size in screen units, so the
    // settings take the pixel size that the picture is checked against.
    glfwGetFramebufferSize(window, &width, &height);
    settings.window_width = width;
    settings.window_height = height;
    draw_two_halves(width, height);
    std::string name = window_screenshot();
    window_screenshots_wait();
    std::string expected = "screenshots/" + std::to_string(std::time(nullptr));
    // Dropping the last digit compares down to tens of seconds: a name stamped ...03 still matches
    // if the clock reads ...04 by now.
    EXPECT_EQ(name.rfind(expected.substr(0, expected.size() - 1), 0), 0u) << name;

    unsigned char* image = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32_file(&image, &w, &h, name.c_str()), 0u);
    EXPECT_EQ(static_cast<int>(w), width);
    EXPECT_EQ(static_cast<int>(h), height);
    // Samples the middle of the third row from the top, four bytes per pixel: at width 800 that is
    // byte (1600 + 400) * 4 = 8000. PNG rows run top-down, so an unflipped GL readback would show
    // blue here.
    const unsigned char* top = image + (static_cast<size_t>(2) * w + w / 2) * 4;
    const unsigned char* bottom = image + (static_cast<size_t>(h - 3) * w + w / 2) * 4;
    EXPECT_EQ(top[0], 255);
    EXPECT_EQ(top[2], 0);
    EXPECT_EQ(bottom[0], 0);
    EXPECT_EQ(bottom[2], 255);
    bool opaque = true;
    for (size_t i = 0; i < static_cast<size_t>(w) * h; i++)
        opaque = opaque && image[i * 4 + 3] == 255;
    EXPECT_TRUE(opaque);
    free(image);
}

// Calls this close together usually fall in the same second, so the time alone cannot tell the
// names apart.
TEST_F(WindowTest, ScreenshotsInOneSecondKeepEveryPicture) {
    std::string first = window_screenshot();
    std::string second = window_screenshot();
    std::string third = window_screenshot();
    window_screenshots_wait();
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));
    EXPECT_TRUE(std::filesystem::exists(third));
}

TEST_F(WindowTest, ScreenshotKeyAddsChatLine) {
    window_keys_event(ACTION_SCREENSHOT, WINDOW_PRESS, 0);
    window_screenshots_wait();
    EXPECT_EQ(std::strncmp(chat[0][1], "Saved screenshot as screenshots/", 32), 0) << chat[0][1];
    EXPECT_EQ(chat_color[0][1], 255);
}

// A picture that cannot be written is reported as a failure, never as saved.
TEST_F(WindowTest, AFailedScreenshotIsReportedAsAFailure) {
    // With the folder moved away the relative path no longer exists, which makes the write fail.
    std::filesystem::rename(folder / "screenshots", folder / "moved");
    chat[0][1][0] = 0;
    window_keys_event(ACTION_SCREENSHOT, WINDOW_PRESS, 0);
    window_screenshots_wait();
    // The failure is known only after the write has been tried, so the poll follows the wait.
    window_screenshots_poll();
    // Moved back because the other tests share this folder.
    std::filesystem::rename(folder / "moved", folder / "screenshots");
    EXPECT_EQ(std::strncmp(chat[0][1], "Could not save screenshot as screenshots/", 41), 0) << chat[0][1];
}

TEST_F(WindowTest, HeldAndToggleKeys) {
    window_keys_event(ACTION_MOVE_FORWARD, WINDOW_PRESS, 0);
    EXPECT_EQ(window_key_down(ACTION_MOVE_FORWARD), 1);
    window_keys_event(ACTION_MOVE_FORWARD, WINDOW_REPEAT, 0);
    EXPECT_EQ(window_key_down(ACTION_MOVE_FORWARD), 1);
    window_keys_event(ACTION_MOVE_FORWARD, WINDOW_RELEASE, 0);
    EXPECT_EQ(window_key_down(ACTION_MOVE_FORWARD), 0);

    // View map is a toggle: each press flips it, releases change nothing.
    window_keys_event(ACTION_VIEW_MAP, WINDOW_PRESS, 0);
    window_keys_event(ACTION_VIEW_MAP, WINDOW_RELEASE, 0);
    EXPECT_EQ(window_key_down(ACTION_VIEW_MAP), 1);
    window_keys_event(ACTION_VIEW_MAP, WINDOW_PRESS, 0);
    EXPECT_EQ(window_key_down(ACTION_VIEW_MAP), 0);

    // While chat input is open a toggle key changes nothing.
    chat_active = 1;
    window_keys_event(ACTION_HIDE_HUD, WINDOW_PRESS, 0);
    EXPECT_EQ(window_key_down(ACTION_HIDE_HUD), 0);
    chat_active = 0;
    // No release came between the two presses, so the toggle must act on the press event alone.
    window_keys_event(ACTION_HIDE_HUD, WINDOW_PRESS, 0);
    EXPECT_EQ(window_key_down(ACTION_HIDE_HUD), 1);
    window_keys_reset_toggles();
    EXPECT_EQ(window_key_down(ACTION_HIDE_HUD), 0);
}

TEST_F(WindowTest, TitleAndKeyNames) {
    window_title("test");
    window_title(nullptr);
    // GLFW gives no printable name for function keys, so the placeholder is expected.
    EXPECT_STREQ(window_keyname(GLFW_KEY_F5), "?");
    EXPECT_GE(window_cpucores(), 1);
}
