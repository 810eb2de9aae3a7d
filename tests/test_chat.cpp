// The chat lines and the popup message.
#include "chat.h"

#include "log.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Checks how chat lines shift, get cut and reach the log, and how a popup replaces the one before
// it. Each test starts from reset chat state, with the log sent to a temporary file that the test
// can read back as text.
class ChatTest : public ::testing::Test {
protected:
    void SetUp() override {
        chat_reset();
        console = std::tmpfile();
        log_set_console(console);
        log_set_level(LOG_INFO);
        log_repeat_reset();
    }
    void TearDown() override {
        // The log must let go of the file before it is closed, or a later message would write to a
        // closed stream.
        log_set_console(nullptr);
        std::fclose(console);
    }
    std::string logged() { return stream_contents(console); }
    FILE* console = nullptr;
};

TEST_F(ChatTest, NewLineShiftsTheHistoryAndDropsTheOldest) {
    std::strcpy(chat[0][0], "typing");
    for (int i = 1; i <= 10; i++)
        chat_add(0, 100 + i, ("line " + std::to_string(i)).c_str());
    EXPECT_STREQ(chat[0][0], "typing"); // the input line is not history
    for (int line = 1; line < CHAT_LINES; line++) {
        int added = 11 - line; // newest at line 1, "line 1" dropped
        EXPECT_EQ(chat[0][line], "line " + std::to_string(added));
        EXPECT_EQ(chat_color[0][line], 100 + added);
        EXPECT_EQ(chat_timer[0][line], 0.0F); // no window yet: the clock reads 0
    }
    EXPECT_STREQ(chat[1][1], ""); // the other channel is untouched
}

TEST_F(ChatTest, TextIsCutAndLoggedVerbatimOnChannelZeroOnly) {
    std::string long_text(300, 'k');
    chat_add(1, 0, long_text.c_str());
    EXPECT_EQ(std::strlen(chat[1][1]), 255U);
    // Checked before anything goes to channel 0, because the file keeps what was logged earlier in
    // the test.
    EXPECT_EQ(logged(), "");

    // Used as a format string, this text would lose its percent sequences or read arguments that
    // do not exist.
    chat_add(0, 0, "100% %s %n done");
    EXPECT_STREQ(chat[0][1], "100% %s %n done");
    EXPECT_NE(logged().find("INFO  src/chat:"), std::string::npos);
    EXPECT_NE(logged().find(": 100% %s %n done\n"), std::string::npos);
}

TEST_F(ChatTest, PopupIsCutAndStamped) {
    std::string long_text(400, 'p');
    chat_showpopup(long_text.c_str(), 3.0F, 0xFF0000);
    EXPECT_EQ(std::string(chat_popup), std::string(255, 'p'));
    EXPECT_EQ(chat_popup_duration, 3.0F);
    EXPECT_EQ(chat_popup_color, 0xFF0000);
    EXPECT_EQ(chat_popup_timer, 0.0F);
    // A shorter text after a full one shows that no tail of the old popup remains.
    chat_showpopup("RELOAD", 0.4F, 1);
    EXPECT_STREQ(chat_popup, "RELOAD");
    EXPECT_FLOAT_EQ(chat_popup_duration, 0.4F);
}

} // namespace
