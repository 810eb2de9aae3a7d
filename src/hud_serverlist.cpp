/*
 * Draws the server browser and turns its clicks and keys into joins, map openings, scrolling and
 * prompts. Each frame, serverlist_render_2d takes over typed characters, clamps the scroll, draws
 * the news and rows, then polls the list fetch and the pending join. The address field and the
 * first-start name prompt share the one text line chat[0][0], so take_typing has to run before
 * that line is read or edited. A join passes through server_join, which opens a map file, waits
 * for a name or begins connecting; server_join_poll then finishes it. The row list is shared under
 * serverlist_lock.
 */
#include "hud_serverlist.h"

#include "camera.h"
#include "chat.h"
#include "chunk.h"
#include "config.h"
#include "file.h"
#include "font.h"
#include "hud_ingame.h"
#include "local_map.h"
#include "log.h"
#include "map.h"
#include "map_store.h"
#include "network.h"
#include "ping.h"
#include "player.h"
#include "serverlist.h"
#include "texture.h"
#include "window.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Layout numbers are reference units, multiplied by the menu scale s, with heights counted from
// the window's bottom. LIST_TOP is the text top of the column headings, so at scroll 0 without
// news the first row's top is 450 - 20 = 430, which is also LIST_BOTTOM + LIST_HEIGHT.
constexpr float ROW_HEIGHT = 20.0F;
constexpr float LIST_TOP = 450.0F;
constexpr float LIST_BOTTOM = 50.0F;
constexpr float LIST_HEIGHT = 380.0F;
constexpr float NEWS_HEIGHT = 150.0F;  // the list starts this much lower under the news row
constexpr float NEWS_TILE = 128.0F;
constexpr float NEWS_GAP = 10.0F;
constexpr float PI_TURN = 3.1415F;
// One flag's share of the flag texture: 18/256 wide and 12/256 high, the same proportions as the
// 18 by 12 units it is drawn at.
constexpr float FLAG_CELL_W = 0.0703125F;
constexpr float FLAG_CELL_H = 0.046875F;
// The page the new-version banner names and opens.
constexpr const char DOWNLOAD_PAGE[] = "http://127.0.0.1:32886/";
constexpr const char DOWNLOAD_PAGE_LINE[] = "Click here to open the download page.";
// The longest line the address field keeps (the chat input line's limit).
constexpr size_t LINE_MAX = 128;
// The disconnect notice: its box for a one-line reason, and each further line.
constexpr float NOTICE_WIDTH = 350.0F;
constexpr float NOTICE_HEIGHT = 100.0F;
constexpr float NOTICE_LINE = 24.0F;

// Counted in window pixels, already scaled, and negative once the list has moved up. The news
// scroll below is in reference units instead and is multiplied by s at each use, so the two must
// not be mixed.
float serverlist_scroll = 0;
float serverlist_news_scroll = 0;
// Index of the row under the pointer, worked out again by draw_rows each frame; -1 when there is
// none.
int serverlist_hover = -1;
int serverlist_news_hover = -1;
// Set while the scroll knob is held. Wheel and key scrolling are ignored meanwhile, since the
// pointer's height alone decides the position.
int serverlist_dragging = 0;
// The join under way: its address, shown while connecting; empty when none.
char joining[CHAT_LINE_SIZE];
int join_failed = 0; // the last notice is about a join that did not connect
// The remembered address comes back selected: the first character typed, a paste
// or Backspace replaces it. The selected line's length, 0 when nothing is selected.
size_t selected_length = 0;
// "Quit?" is asked (Escape or the Quit tab); Y quits, N or Escape stays.
int quit_asked = 0;
// The first start's name prompt holds the text line; the address line waits here.
int naming = 0;
char address_kept[LINE_MAX + 1];
size_t address_kept_selected = 0;
// A join asked for while the name prompt is up (a first start from the command
// line) starts once the name is kept; empty when none waits.
char join_after_name[CHAT_LINE_SIZE];

// The Quit tab has no screen: a click on it asks "Quit?".
constexpr int QUIT_TAB = 2;
const HudTab TABS[] = {
    {"Settings", 250, HUD_SCREEN_SETTINGS}, {"Controls", 340, HUD_SCREEN_CONTROLS}, {"Quit", 420, HUD_SCREEN_NONE}};
constexpr int TAB_COUNT = 3;
// A player name on the wire holds at most 15 characters.
constexpr size_t NAME_MAX = 15;

float screen_w() { return static_cast<float>(settings.window_width); }
float screen_h() { return static_cast<float>(settings.window_height); }

// In reference units, with a gap counted after the last tile too: two tiles of size 1 give 2 *
// (128 + 10) = 276.
float news_width() {
    float total = 0;
    for (const NewsEntry& entry : news)
        total += entry.tilesize * NEWS_TILE + NEWS_GAP;
    return total;
}

// The decoded news images become textures on the main thread, one a frame.
void news_textures() {
    for (NewsEntry& entry : news) {
        // Empty pixels mean the entry has no image waiting. Clearing them after the texture is
        // made is what lets the next call move on to the next entry; otherwise the first image
        // would be made again each time.
        if (entry.pixels.empty())
            continue;
        auto* pixels = static_cast<uint8_t*>(std::malloc(entry.pixels.size()));
        if (!pixels)
            log_alloc_failed();
        std::memcpy(pixels, entry.pixels.data(), entry.pixels.size());
        texture_create(&entry.image, static_cast<int>(entry.width), static_cast<int>(entry.height), pixels, 1);
        entry.pixels.clear();
        entry.pixels.shrink_to_fit();
        return;
    }
}

// Text input is off while "Quit?" is asked, so that Y and N do not type.
void text_mode_update() { hud_text_mode = quit_asked ? HUD_TEXT_NONE : HUD_TEXT_GLOBAL; }

// Characters typed since the line was selected replace it; the name prompt's line
// holds at most a name.
void take_typing() {
    // Typing is appended to the line elsewhere, so a selection shows itself as replaced only by a
    // changed length. With "abc" selected (3) and "x" typed, the line is "abcx"; the move copies
    // "x" and its end mark to the front. A line that became shorter is kept as it is and just
    // loses its selection.
    char* line = chat[0][0];
    const size_t length = std::strlen(line);
    if (selected_length > 0 && length != selected_length) {
        if (length > selected_length)
            std::memmove(line, line + selected_length, length - selected_length + 1);
        selected_length = 0;
    }
    // Cuts after the selection is resolved, so that a replaced name does not use up the 15 places
    // of the new one.
    if (naming && std::strlen(line) > NAME_MAX)
        line[NAME_MAX] = 0;
}

// Drops a selected line, for the keys that replace it.
void clear_selection() {
    if (selected_length > 0)
        chat[0][0][0] = 0;
    selected_length = 0;
}

// Draws the field in three slices so that the end caps keep their 8 units while the middle
// stretches. The whole is 16 units wider than middle_width: 368 gives the 384 that the click test
// uses.
void draw_input_field(float x, float top, float middle_width, float s) {
    texture_draw_sector(&texture_ui_input, x, top, 8 * s, 32 * s, 0, 0, 0.25F, 1);
    texture_draw_sector(&texture_ui_input, x + 8 * s, top, middle_width, 32 * s, 0.25F, 0, 0.5F, 1);
    texture_draw_sector(&texture_ui_input, x + 8 * s + middle_width, top, 8 * s, 32 * s, 0.75F, 0, 0.25F, 1);
}

// Vertical shift of the rows (news row above them).
float list_offset(float s) { return news_loaded ? NEWS_HEIGHT * s : 0; }

// The scroll at which the last row rests on the list's bottom edge. With 30 rows, scale 1 and no
// news it is 380 - 600 = -220; a news row takes it 150 further down, to -370.
float scroll_limit(int count, float s) {
    return (LIST_HEIGHT - ROW_HEIGHT * static_cast<float>(count)) * s - list_offset(s);
}

// The row under a pointer (height from the bottom) inside the list area, or -1.
int row_at(int count, double x, double from_bottom) {
    // Inverts the row placement in draw_rows, so a change to one must be made in the other. At
    // scale 1, unscrolled and without news, a height of 425 gives floor(25 / 20) - 1 = 0, the
    // first row, which spans 430 down to 410. Heights above the first row give a negative index
    // and so -1.
    const float s = hud_menu_scale();
    const float L = hud_menu_left();
    if (x < L || x >= L + 600 * s || from_bottom < LIST_BOTTOM * s || from_bottom > (LIST_BOTTOM + LIST_HEIGHT) * s)
        return -1;
    // Row i hangs down from its text top at LIST_TOP - (i + 1) rows (shifted and scrolled).
    const float header = LIST_TOP * s - list_offset(s) - serverlist_scroll;
    const double index = std::floor((header - from_bottom) / (ROW_HEIGHT * s)) - 1;
    return index >= 0 && index < count ? static_cast<int>(index) : -1;
}

// The news tile under a pointer, or -1.
int news_at(double x, double from_bottom) {
    const float s = hud_menu_scale();
    const float L = hud_menu_left();
    // The news row moves with the list's vertical scroll. At scale 1 and scroll 0 its tiles span
    // the heights 420 down to 292, and parts moved outside the list area do not count as hit.
    const float top = 420 * s - serverlist_scroll;
    if (!news_loaded || from_bottom > top || from_bottom <= top - NEWS_TILE * s || from_bottom < LIST_BOTTOM * s ||
        from_bottom > (LIST_BOTTOM + LIST_HEIGHT) * s || x < L || x >= L + 600 * s)
        return -1;
    float left = L + serverlist_news_scroll * s;
    for (size_t i = 0; i < news.size(); i++) {
        const float w = news[i].tilesize * NEWS_TILE * s;
        if (x >= left && x < left + w)
            return static_cast<int>(i);
        // Steps over the gap as well, so a pointer between two tiles matches neither and the
        // result is -1. The steps must equal those in draw_news.
        left += w + NEWS_GAP * s;
    }
    return -1;
}

void draw_news(float L, float s, double mouse_x, double mouse_from_bottom) {
    serverlist_news_hover = -1;
    float x = L + serverlist_news_scroll * s;
    const float top = 420 * s - serverlist_scroll;
    for (size_t i = 0; i < news.size(); i++) {
        NewsEntry& entry = news[i];
        const float w = entry.tilesize * NEWS_TILE * s;
        hud_color(1, 1, 1);
        if (entry.image.texture)
            texture_draw(&entry.image, x, top, w, NEWS_TILE * s);
        // Caption lines, split at line breaks, over the lower part of the tile.
        char lines[4][sizeof entry.caption];
        int count = 0;
        const char* p = entry.caption;
        // Takes at most four lines; further caption text is not shown. Each buffer is as large as
        // the whole caption, so a single unbroken line fits too.
        while (*p && count < 4) {
            size_t n = std::strcspn(p, "\n");
            std::snprintf(lines[count++], sizeof lines[0], "%.*s", static_cast<int>(n), p);
            p += n;
            if (*p == '\n')
                p++;
        }
        if (count > 0) {
            // The shade grows with the text: two lines make 2 * 18 + 6 = 42 units, measured up
            // from the tile's bottom edge. The first line's top lies 3 units under the shade's
            // top.
            const float box = (static_cast<float>(count) * 18 + 6) * s;
            hud_color(0, 0, 0, 0.5F);
            hud_fill(x, top - NEWS_TILE * s + box, w, box);
            for (int k = 0; k < count; k++) {
                // The entry's own colour marks the first line as a heading; the others are white.
                if (k == 0)
                    hud_color_rgb(static_cast<uint32_t>(entry.color));
                else
                    hud_color(1, 1, 1);
                font_render(x + 4 * s, top - NEWS_TILE * s + box - 3 * s - static_cast<float>(k) * 18 * s, 16 * s,
                            lines[k]);
            }
        }
        x += w + NEWS_GAP * s;
    }
    serverlist_news_hover = news_at(mouse_x, mouse_from_bottom);
    hud_color(1, 1, 1);
    // Both arrows are placed by their centres, halfway down the 128-unit tiles. The click boxes in
    // serverlist_mouse_button are built around these same centres, 16 units to each side.
    texture_draw_rotated(&texture_ui_arrow2, L + 16 * s, top - 64 * s, 32 * s, 32 * s, 0);
    texture_draw_rotated(&texture_ui_arrow2, L + 568 * s, top - 64 * s, 32 * s, 32 * s, PI_TURN);
}

void draw_rows(float L, float s, double mouse_x, double mouse_from_bottom) {
    // Held for the whole loop, so that the hovered index and the rows drawn belong to the same
    // state of the list.
    std::lock_guard<std::mutex> hold(serverlist_lock);
    serverlist_hover = row_at(static_cast<int>(serverlist.size()), mouse_x, mouse_from_bottom);
    const float offset = list_offset(s);
    for (size_t i = 0; i < serverlist.size(); i++) {
        const ServerEntry& e = serverlist[i];
        // Top of the row, with heights growing upwards. A negative scroll raises it: row 0 at
        // scale 1 without news is at 430, and at 450 after a scroll of -20.
        const float y = LIST_TOP * s - offset - (static_cast<float>(i) + 1) * ROW_HEIGHT * s - serverlist_scroll;
        // Rows outside the list area are clipped anyway; a long list skips them.
        if (y <= LIST_BOTTOM * s || y - ROW_HEIGHT * s >= (LIST_BOTTOM + LIST_HEIGHT) * s)
            continue;
        const bool hover = serverlist_hover == static_cast<int>(i);
        if (hover) {
            hud_color(1, 1, 1, 0.5F);
            hud_fill(L, y, 600 * s, ROW_HEIGHT * s);
        }
        // A negative player count means unknown and is not dimmed. Otherwise empty and full
        // servers are: 0/32 and 32/32 turn grey, 5/32 stays white. The hovered row is white in
        // either case.
        bool dim = e.current >= 0 && (e.current == 0 || e.current >= e.max);
        if (dim && !hover)
            hud_color(0.5F, 0.5F, 0.5F);
        else
            hud_color(1, 1, 1);
        char players_text[32];
        if (e.current < 0)
            std::snprintf(players_text, sizeof players_text, "-");
        else
            std::snprintf(players_text, sizeof players_text, "%i/%i", e.current, e.max);
        font_render(L, y, 16 * s, players_text);
        char name[40];
        // The favourite mark shares the 40-byte buffer, so a long name is cut two characters
        // earlier when it is starred.
        std::snprintf(name, sizeof name, "%s%s", e.favourite ? "* " : "", e.name);
        font_render(L + 75 * s, y, 16 * s, name);
        font_render(L + 335 * s, y, 16 * s, e.map);
        font_render(L + 490 * s, y, 16 * s, e.gamemode);
        float u;
        float v;
        texture_flag_offset(e.country, &u, &v);
        // The same height as the row's text but 2 units lower, to sit the 12-unit flag in the
        // middle of the 16-unit text.
        const float flag_y = (LIST_TOP - 2) * s - offset - (static_cast<float>(i) + 1) * ROW_HEIGHT * s - serverlist_scroll;
        hud_color(1, 1, 1);
        texture_draw_sector(&texture_ui_flags, L + 55 * s, flag_y, 18 * s, 12 * s, u, v, FLAG_CELL_W, FLAG_CELL_H);
        if (e.ping < 110)
            hud_color(0, 1, 0);
        else if (e.ping < 200)
            hud_color(1, 1, 0);
        else
            hud_color(1, 0, 0);
        char ping[16];
        if (e.ping < 0)
            std::snprintf(ping, sizeof ping, "?");
        else
            std::snprintf(ping, sizeof ping, "%ims", e.ping);
        font_render(L + 560 * s, y, 16 * s, ping);
        hud_color(1, 1, 1);
    }
}

void draw_row_tooltip(double mouse_x, double mouse_y, float s) {
    std::lock_guard<std::mutex> hold(serverlist_lock);
    // draw_rows has released the lock since it set the hovered index, so the list may have shrunk;
    // the index is checked again before it is used.
    if (serverlist_hover < 0 || serverlist_hover >= static_cast<int>(serverlist.size()))
        return;
    const ServerEntry& e = serverlist[static_cast<size_t>(serverlist_hover)];
    const char* text = nullptr;
    // The order picks the text when several cases hold: an unanswered ping comes before the player
    // count, and a 0/0 server is called empty, not full. A server with an unknown count gets no
    // text unless its ping is missing.
    if (e.ping < 0)
        text = "Server unreachable!";
    else if (e.current == 0)
        text = "Server empty!";
    else if (e.current >= e.max && e.current >= 0)
        text = "Server full!";
    if (text)
        hud_draw_tooltip(text, mouse_x, mouse_y, s);
}

void draw_banner(float M, float s) {
    const float W = screen_w();
    const float B = (screen_h() - 200 * s) / 2;
    hud_color(0, 0, 0, 0.9F);
    // hud_fill takes the top edge, hence B + 200 for a box whose bottom is B.
    hud_fill((W - 350 * s) / 2, B + 200 * s, 350 * s, 200 * s);
    hud_color(1, 1, 0);
    font_centered(M, B + 150 * s, 22 * s, "NEW CLIENT VERSION AVAILABLE!");
    hud_color(1, 1, 1);
    font_centered(M, B + 78 * s, 16 * s, "Your game is outdated and should be");
    font_centered(M, B + 62 * s, 16 * s, "updated immediately.");
    font_centered(M, B + 46 * s, 16 * s, DOWNLOAD_PAGE_LINE);
}

void draw_notice(float M, float s) {
    if (!chat_popup[0] || chat_popup_duration <= 0)
        return;
    // The share of the notice's time still left, from 1 down to 0. The last quarter fades out: 4.5
    // seconds into a 5-second notice f is 0.1, so the text has alpha 0.4 and the box 0.36.
    const float f = 1 - (window_time() - chat_popup_timer) / chat_popup_duration;
    if (f <= 0)
        return;
    // The extra 16 bytes hold the prefix, the full stop and the end mark around the longest popup
    // text.
    char reason[CHAT_LINE_SIZE + 16];
    std::snprintf(reason, sizeof reason, "Reason: %s.", chat_popup);
    // A server's reason may be a sentence: it is shown whole, in lines.
    const std::vector<std::string> lines = hud_wrap(reason, 22 * s, (NOTICE_WIDTH - 20) * s);
    // The fixed height covers the title and the first line, and each further line adds 24 units:
    // three lines give 100 + 2 * 24 = 148.
    const float h = (NOTICE_HEIGHT + NOTICE_LINE * static_cast<float>(lines.size() - 1)) * s;
    const float W = screen_w();
    const float B = (screen_h() - h) / 2;
    const float alpha = f > 0.25F ? 0.9F : 4 * f * 0.9F;
    const float text_alpha = f > 0.25F ? 1.0F : 4 * f;
    hud_color(0, 0, 0, alpha);
    hud_fill((W - NOTICE_WIDTH * s) / 2, B + h, NOTICE_WIDTH * s, h);
    hud_color(1, 1, 1, text_alpha);
    font_centered(M, B + h - 20 * s, 22 * s, join_failed ? "Could not connect" : "Disconnected from server");
    for (size_t i = 0; i < lines.size(); i++)
        font_centered(M, B + h - 60 * s - static_cast<float>(i) * NOTICE_LINE * s, 22 * s, lines[i].c_str());
    hud_color(1, 1, 1);
}

// Pointer inside a box given by its left edge and its bottom (heights from the bottom).
bool inside(double x, double from_bottom, float left, float bottom, float w, float h) {
    // The left and bottom edges count as inside, the right and top edges do not, so boxes that
    // touch never both claim a point.
    return x >= left && x < left + w && from_bottom >= bottom && from_bottom < bottom + h;
}

// The prompts in reference units: their boxes, centred in the window, and their
// buttons' centres (x from M) and tops (from the box's bottom).
constexpr float QUIT_BOX_W = 250.0F;
constexpr float QUIT_BOX_H = 100.0F;
constexpr float QUIT_YES_X = -60.0F;
constexpr float QUIT_NO_X = 60.0F;
constexpr float QUIT_BUTTON_Y = 45.0F;
constexpr float NAME_BOX_W = 400.0F;
constexpr float NAME_BOX_H = 160.0F;
constexpr float NAME_OK_Y = 40.0F;

// The bottom of a prompt box h units high.
float prompt_bottom(float h, float s) { return (screen_h() - h * s) / 2; }

// A dark prompt box; returns its bottom.
float prompt_box(float w, float h, float s) {
    const float bottom = prompt_bottom(h, s);
    hud_color(0, 0, 0, 0.9F);
    hud_fill((screen_w() - w * s) / 2, bottom + h * s, w * s, h * s);
    return bottom;
}

// Whether the pointer is on a word button centred at (x, top y) at size 22s.
bool prompt_button_at(float x, float top, float s, const char* text, double mouse_x, double from_bottom) {
    // The clickable width is measured from the label. Drawing and click handling must therefore
    // pass the same text and position, or the button would react somewhere other than where it is
    // seen.
    const float w = font_length(22 * s, text);
    return inside(mouse_x, from_bottom, x - w / 2, top - 22 * s, w, 22 * s);
}

// The word button, yellow under the pointer.
void prompt_button(float x, float top, float s, const char* text, double mouse_x, double from_bottom) {
    if (prompt_button_at(x, top, s, text, mouse_x, from_bottom))
        hud_color(1, 1, 0);
    else
        hud_color(1, 1, 1);
    font_centered(x, top, 22 * s, text);
    hud_color(1, 1, 1);
}

void draw_quit_prompt(float M, float s, double mouse_x, double from_bottom) {
    const float B = prompt_box(QUIT_BOX_W, QUIT_BOX_H, s);
    hud_color(1, 1, 1);
    font_centered(M, B + 85 * s, 22 * s, "Quit?");
    prompt_button(M + QUIT_YES_X * s, B + QUIT_BUTTON_Y * s, s, "Yes (Y)", mouse_x, from_bottom);
    prompt_button(M + QUIT_NO_X * s, B + QUIT_BUTTON_Y * s, s, "No (N)", mouse_x, from_bottom);
}

void draw_name_prompt(float M, float s, double mouse_x, double from_bottom) {
    const float B = prompt_box(NAME_BOX_W, NAME_BOX_H, s);
    hud_color(1, 1, 0);
    font_centered(M, B + 145 * s, 22 * s, "Choose your player name");
    hud_color(1, 1, 1);
    draw_input_field(M - 150 * s, B + 110 * s, 284 * s, s);
    const float text_x = M - 142 * s;
    // A selection covers the whole line and is shown by the highlight; the trailing underscore
    // stands for the cursor and appears only when nothing is selected.
    if (selected_length > 0) {
        hud_color(0.2F, 0.4F, 0.9F, 0.8F);
        hud_fill(text_x, B + 106 * s, font_length(24 * s, chat[0][0]), 24 * s);
        hud_color(1, 1, 1);
        font_render(text_x, B + 106 * s, 24 * s, chat[0][0]);
    } else {
        char line[CHAT_LINE_SIZE + 2];
        std::snprintf(line, sizeof line, "%s_", chat[0][0]);
        font_render(text_x, B + 106 * s, 24 * s, line);
    }
    font_centered(M, B + 68 * s, 16 * s, "At most 15 characters; Enter keeps it.");
    prompt_button(M, B + NAME_OK_Y * s, s, "OK", mouse_x, from_bottom);
}

void draw_overlay(float s) {
    const float W = screen_w();
    const float H = screen_h();
    hud_color(1, 1, 1);
    // A join hides the list's own state messages, so that only one spinner and one text occupy the
    // middle of the window.
    if (joining[0]) {
        texture_draw_rotated(&texture_ui_wait, W / 2, H / 2, 48 * s, 48 * s, -5 * window_time());
        char text[CHAT_LINE_SIZE + 32];
        std::snprintf(text, sizeof text, "Connecting to %s ...", joining);
        font_centered(W / 2, H / 2 - 32 * s, 16 * s, text);
        font_centered(W / 2, H / 2 - 52 * s, 16 * s, "Press Escape to cancel");
        return;
    }
    // With the pending flag set and no fetch running neither branch draws, which leaves the rows
    // uncovered.
    if (!serverlist_list_pending) {
        texture_draw_rotated(&texture_ui_alert, W / 2, H / 2, 48 * s, 48 * s, 0);
        font_centered(W / 2, H / 2 - 32 * s, 16 * s, "No connection");
    } else if (serverlist_fetching()) {
        texture_draw_rotated(&texture_ui_wait, W / 2, H / 2, 48 * s, 48 * s, -5 * window_time());
        font_centered(W / 2, H / 2 - 32 * s, 16 * s, "Please wait...");
    }
}

void serverlist_init() {
    ping_clear();
    network_disconnect();
    window_title(nullptr);
    window_mousemode(WINDOW_MOUSE_FREE);
    serverlist_scroll = 0;
    serverlist_news_scroll = 0;
    serverlist_dragging = 0;
    serverlist_news_hover = -1;
    serverlist_hover = -1;
    {
        // The lock ends with this block, before the fetch is cancelled and restarted, so those
        // calls do not run while this thread holds it.
        std::lock_guard<std::mutex> hold(serverlist_lock);
        serverlist.clear();
        serverlist_players = 0;
    }
    // Requests left waiting during a match have run out of time: start afresh.
    serverlist_fetch_cancel();
    serverlist_fetch_start();
    quit_asked = 0;
    text_mode_update();
    // The last address typed comes back selected, ready to join again or to be typed over.
    const char* last = config_value("client", "last_address");
    // The limit of LINE_MAX characters plus the end mark matches address_kept, so the line can be
    // set aside and restored without loss.
    std::snprintf(chat[0][0], LINE_MAX + 1, "%s", last ? last : "");
    selected_length = std::strlen(chat[0][0]);
    // A first start asks for the player's name, offering the login name.
    naming = !config_name_chosen();
    if (naming) {
        // The address and its selection must be set aside before config_login_name writes into the
        // same line. name_confirm brings both back.
        std::snprintf(address_kept, sizeof address_kept, "%.*s", static_cast<int>(LINE_MAX), chat[0][0]);
        address_kept_selected = selected_length;
        config_login_name(chat[0][0], NAME_MAX + 1);
        selected_length = std::strlen(chat[0][0]);
    }
    serverlist_outdated = 0;
    window_textinput(1);
}

// Keeps the typed name (spaces around it dropped) and gives the line back to the address.
void name_confirm() {
    take_typing();
    // Finds the name between the spaces without changing the line: "  Bob " starts at "Bob " and
    // its length falls from 4 to 3.
    const char* start = chat[0][0] + std::strspn(chat[0][0], " ");
    size_t length = std::strlen(start);
    while (length > 0 && start[length - 1] == ' ')
        length--;
    // A blank name is refused by simply leaving the prompt up; nothing is saved and a waiting join
    // goes on waiting.
    if (length == 0)
        return;
    std::snprintf(settings.name, sizeof settings.name, "%.*s", static_cast<int>(std::min(length, NAME_MAX)), start);
    config_save();
    log_info("Player name: %s", settings.name);
    // Must be cleared before the waiting join is started: with naming still set, server_join would
    // only store the address again and return.
    naming = 0;
    std::snprintf(chat[0][0], LINE_MAX + 1, "%s", address_kept);
    selected_length = address_kept_selected;
    if (join_after_name[0]) {
        char address[CHAT_LINE_SIZE];
        // Copied out because the waiting address is emptied before the call, which keeps
        // server_join_pending from still counting it afterwards.
        std::snprintf(address, sizeof address, "%s", join_after_name);
        join_after_name[0] = 0;
        server_join(address, nullptr);
    }
}

void quit_answer(int quit) {
    quit_asked = 0;
    text_mode_update();
    if (quit) {
        log_info("Quit from the server browser");
        window_request_close(1);
    }
}

void serverlist_render_2d(float, float) {
    const float s = hud_menu_scale();
    const float L = hud_menu_left();
    const float M = screen_w() / 2;
    const float H = screen_h();
    double mouse_x;
    double mouse_y;
    window_mouseloc(&mouse_x, &mouse_y);
    // The pointer's y counts from the window's top while drawing heights count from the bottom;
    // the hit tests here need the latter.
    const double from_bottom = H - mouse_y;

    hud_menu_frame("Server list", TABS, TAB_COUNT);
    char text[64];
    hud_color(1, 1, 0);
    std::snprintf(text, sizeof text, "%i players", serverlist_players);
    hud_text_right(M + 300 * s, 523 * s, 20 * s, text);
    std::snprintf(text, sizeof text, "on %i servers", serverlist_count());
    hud_text_right(M + 300 * s, 499 * s, 18 * s, text);

    hud_color(1, 1, 1);
    draw_input_field(M - 300 * s, 485 * s, 368 * s, s);
    texture_draw(&texture_ui_join, M + 90 * s, 485 * s, 32 * s, 32 * s);
    texture_draw(&texture_ui_reload, M + 130 * s, 485 * s, 32 * s, 32 * s);
    take_typing();
    // During the name prompt chat[0][0] holds the name, so the field behind it shows the address
    // that was set aside, without a cursor.
    const char* address = naming ? address_kept : chat[0][0];
    const size_t selected = naming ? address_kept_selected : selected_length;
    const float text_x = L + font_length(24 * s, " ");
    if (selected > 0) {
        hud_color(0.2F, 0.4F, 0.9F, 0.8F);
        hud_fill(text_x, 481 * s, font_length(24 * s, address), 24 * s);
        hud_color(1, 1, 1);
        font_render(text_x, 481 * s, 24 * s, address);
    } else {
        char line[CHAT_LINE_SIZE + 2];
        std::snprintf(line, sizeof line, "%s%s", address, naming ? "" : "_");
        font_render(text_x, 481 * s, 24 * s, line);
    }

    font_render(L, 450 * s, 18 * s, "Players");
    font_render(L + 75 * s, 450 * s, 18 * s, "Name");
    font_render(L + 335 * s, 450 * s, 18 * s, "Map");
    font_render(L + 490 * s, 450 * s, 18 * s, "Mode");
    font_render(L + 560 * s, 450 * s, 18 * s, "Ping");

    const int count = serverlist_count();
    const float limit = scroll_limit(count, s);
    // Wheel, keys and dragging change the scroll without checking its range, and the limit itself
    // moves as rows or news arrive. Clamping here, before the knob and rows are drawn, covers all
    // of these.
    serverlist_scroll = std::max(std::min(serverlist_scroll, 0.0F), limit);
    // How far down its track the knob sits, from 0 to 1, guarding against a limit of 0. A scroll
    // of -110 with a limit of -220 gives 0.5, so the knob's top is at 450 - 190 = 260 units.
    const float knob = limit != 0 ? serverlist_scroll / limit : 0;
    hud_fill(L - 20 * s, LIST_TOP * s - knob * LIST_HEIGHT * s, 10 * s, 20 * s);

    glEnable(GL_SCISSOR_TEST);
    // The scissor box is in whole pixels from the lower left, which fits the bottom-based heights.
    // It cuts off rows and tiles that are partly scrolled out of the list.
    glScissor(static_cast<int>(L), static_cast<int>(LIST_BOTTOM * s), static_cast<int>(600 * s),
              static_cast<int>(LIST_HEIGHT * s));
    if (news_loaded)
        draw_news(L, s, mouse_x, from_bottom);
    draw_rows(L, s, mouse_x, from_bottom);
    glDisable(GL_SCISSOR_TEST);

    // Drawn after the scissor test is off, since a tooltip near the edge may reach outside the
    // list. A prompt or a join in progress suppresses it.
    if (!joining[0] && !naming && !quit_asked)
        draw_row_tooltip(mouse_x, mouse_y, s);
    if (serverlist_outdated)
        draw_banner(M, s);

    // Runs on each frame to move the fetch along; textures are made only on frames where it
    // returns 0.
    if (serverlist_fetch_poll() == 0 && news_loaded)
        news_textures();
    // May switch screens through hud_show when a join ends; the rest of this frame is still drawn
    // here.
    server_join_poll();

    // The icons are drawn from their top at 485 and are 32 high, so their hit boxes start at 453.
    if (inside(mouse_x, from_bottom, M + 90 * s, 453 * s, 32 * s, 32 * s))
        hud_draw_tooltip("Join address", mouse_x, mouse_y, s);
    else if (inside(mouse_x, from_bottom, M + 130 * s, 453 * s, 32 * s, 32 * s))
        hud_draw_tooltip("Refresh", mouse_x, mouse_y, s);
    draw_overlay(s);
    // Over the loading overlay, so that its spinner never covers a reason.
    draw_notice(M, s);
    if (naming)
        draw_name_prompt(M, s, mouse_x, from_bottom);
    // The quit question goes on top of the name prompt, in line with clicks and keys, which also
    // answer it first.
    if (quit_asked)
        draw_quit_prompt(M, s, mouse_x, from_bottom);
}

void scroll_news_to_tile(int direction) {
    // Widths are in reference units like the news scroll, so the step does not depend on the
    // window's size. They leave out the gap between tiles.
    std::vector<float> widths;
    for (const NewsEntry& entry : news)
        widths.push_back(entry.tilesize * NEWS_TILE);
    serverlist_news_scroll = serverlist_news_step(widths, serverlist_news_scroll, direction);
}

// A typed address may leave out its scheme: "host:port" joins as "kub://host:port".
// Map files (an existing file, a path, a ".vxl" name) stay as they are.
std::string join_target(const char* typed) {
    const size_t length = std::strlen(typed);
    // The length check comes first because the comparison starts four characters before the end; a
    // shorter text would be read from before its beginning.
    const bool map_name = length >= 4 && std::strcmp(typed + length - 4, ".vxl") == 0;
    if (std::strstr(typed, "://") || std::strchr(typed, '/') || map_name || file_exists(typed))
        return typed;
    return std::string("kub://") + typed;
}

void join_line() {
    take_typing();
    if (!chat[0][0][0])
        return;
    char address[CHAT_LINE_SIZE];
    std::snprintf(address, sizeof address, "%s", chat[0][0]);
    // An address too long for a config value is still joined, just not remembered. The text is
    // stored as typed, before join_target adds a scheme, and it is stored even if the join then
    // fails.
    if (std::strlen(address) < sizeof(ConfigEntry::value)) {
        config_set("last_address", address);
        config_save();
    }
    server_join(join_target(address).c_str(), nullptr);
}

void serverlist_mouse_button(double x, double y, int button, int action, int) {
    // Handled before everything else, so that a drag ends wherever the button is let go, even
    // during a prompt.
    if (action == WINDOW_RELEASE) {
        serverlist_dragging = 0;
        return;
    }
    if (action != WINDOW_PRESS || joining[0])
        return;
    const float s = hud_menu_scale();
    const float L = hud_menu_left();
    const float M = screen_w() / 2;
    const double from_bottom = screen_h() - y;
    take_typing();
    // The prompts take every click until they are answered.
    if (quit_asked) {
        // Rebuilds the button position used by draw_quit_prompt from the same constants; a click
        // elsewhere leaves the question open.
        const float top = prompt_bottom(QUIT_BOX_H, s) + QUIT_BUTTON_Y * s;
        if (prompt_button_at(M + QUIT_YES_X * s, top, s, "Yes (Y)", x, from_bottom))
            quit_answer(1);
        else if (prompt_button_at(M + QUIT_NO_X * s, top, s, "No (N)", x, from_bottom))
            quit_answer(0);
        return;
    }
    // Tested ahead of the name prompt, so that a player can still quit from it on a first start.
    if (hud_menu_tab_at(TABS, TAB_COUNT, x, y) == QUIT_TAB) {
        quit_asked = 1;
        text_mode_update();
        return;
    }
    if (naming) {
        if (prompt_button_at(M, prompt_bottom(NAME_BOX_H, s) + NAME_OK_Y * s, s, "OK", x, from_bottom))
            name_confirm();
        return;
    }
    // A click into the address field puts the cursor at its end.
    if (inside(x, from_bottom, M - 300 * s, 453 * s, 384 * s, 32 * s))
        selected_length = 0;
    // While the banner is up, a click that gets this far closes it and opens the page wherever it
    // lands, and does nothing further.
    if (serverlist_outdated) {
        serverlist_outdated = 0;
        file_url(DOWNLOAD_PAGE);
        return;
    }
    {
        // Hit tests use the click's own position: the pointer may have moved since the last frame.
        std::unique_lock<std::mutex> hold(serverlist_lock);
        const int row = row_at(static_cast<int>(serverlist.size()), x, from_bottom);
        if (row >= 0) {
            // Copied so that the lock can be released before acting. server_join can lead back to
            // serverlist_init, which takes the same lock, and a std::mutex locked twice by one
            // thread would hang.
            ServerEntry e = serverlist[static_cast<size_t>(row)];
            hold.unlock();
            // A right click marks or unmarks a favourite.
            if (button == MOUSE_BUTTON_RIGHT)
                serverlist_toggle_favourite(e.identifier);
            else
                server_join(e.identifier, e.name);
            return;
        }
    }
    if (hud_menu_tab_click(TABS, TAB_COUNT, x, y))
        return;
    const int count = serverlist_count();
    const float limit = scroll_limit(count, s);
    // The same formula as the drawn knob, with its 10 by 20 unit box, so that the handle can be
    // grabbed where it is seen.
    const float knob_top = LIST_TOP * s - (limit != 0 ? serverlist_scroll / limit : 0) * LIST_HEIGHT * s;
    if (x >= L - 20 * s && x <= L - 10 * s && from_bottom <= knob_top && from_bottom > knob_top - 20 * s) {
        serverlist_dragging = 1;
        return;
    }
    if (inside(x, from_bottom, M + 90 * s, 453 * s, 32 * s, 32 * s)) {
        join_line();
        return;
    }
    if (inside(x, from_bottom, M + 130 * s, 453 * s, 32 * s, 32 * s)) {
        // Refreshing reopens the screen, so the list is emptied and fetched afresh by the usual
        // start.
        hud_show(HUD_SCREEN_SERVERLIST);
        return;
    }
    if (news_loaded) {
        // Height of the arrows' centres: half of the 128-unit tile under the row's top, following
        // the vertical scroll.
        const float arrow_y = 420 * s - serverlist_scroll - 64 * s;
        if (inside(x, from_bottom, L, arrow_y - 16 * s, 32 * s, 32 * s)) {
            scroll_news_to_tile(-1);
            return;
        }
        if (inside(x, from_bottom, L + 552 * s, arrow_y - 16 * s, 32 * s, 32 * s)) {
            scroll_news_to_tile(1);
            return;
        }
        const int tile = news_at(x, from_bottom);
        if (tile >= 0) {
            const NewsEntry& entry = news[static_cast<size_t>(tile)];
            // A news link can name a game server or a web page; the counts 6, 7 and 8 are the
            // lengths of the prefixes. Other schemes are not handed to file_url, only logged.
            if (std::strncmp(entry.url, "kub://", 6) == 0)
                server_join(entry.url, entry.caption);
            else if (std::strncmp(entry.url, "http://", 7) == 0 || std::strncmp(entry.url, "https://", 8) == 0)
                file_url(entry.url);
            else
                log_warn("News link '%s' is not a web or game address, not opened", entry.url);
        }
    }
}

void serverlist_mouse_move(double, double y) {
    if (!serverlist_dragging)
        return;
    const float s = hud_menu_scale();
    // The opposite of scroll_limit: the pixels by which the rows and news exceed the list area.
    const float range = ROW_HEIGHT * s * static_cast<float>(serverlist_count()) - LIST_HEIGHT * s + list_offset(s);
    // Here y counts from the top. With 30 rows, scale 1 and no news the range is 220: y = 160
    // gives 0, 350 gives -110 and 540 gives -220. Positions beyond the ends are clamped in the
    // next frame.
    serverlist_scroll = -(static_cast<float>(y) - 160 * s) * range / (LIST_HEIGHT * s);
}

void serverlist_scroll_event(double offset) {
    if (serverlist_dragging)
        return;
    const float s = hud_menu_scale();
    const float L = hud_menu_left();
    double x;
    double y;
    window_mouseloc(&x, &y);
    const double from_bottom = screen_h() - y;
    const float top = 420 * s - serverlist_scroll;
    if (news_loaded && x >= L && x < L + 600 * s && from_bottom >= top - NEWS_TILE * s && from_bottom <= top) {
        // Sideways scrolling is clamped at once, because drawing does not do it. With 1000 units
        // of news the scroll runs from 0 to -400, where the last tile and its gap end at the
        // list's right edge.
        serverlist_news_scroll = std::max(std::min(serverlist_news_scroll + 10 * static_cast<float>(offset), 0.0F),
                                          600 - news_width());
    } else {
        // In pixels and unclamped; serverlist_render_2d limits it before it is used for drawing.
        serverlist_scroll += 20 * static_cast<float>(offset);
    }
}

void serverlist_key(int key, int action, int mods, int raw_key) {
    if (joining[0]) {
        // While a join runs, other keys are swallowed, so neither the address nor the scroll can
        // change. Clearing joining also stops server_join_poll and brings the list's clicks back.
        if (key == ACTION_QUIT_GAME && action == GLFW_PRESS) {
            network_connect_cancel();
            log_info("Connecting to %s cancelled", joining);
            joining[0] = 0;
        }
        return;
    }
    take_typing();
    if (quit_asked) {
        // N counts at its release: its character, which follows the press, must
        // not reach the line that comes back.
        if (key == ACTION_YES && action == GLFW_PRESS)
            quit_answer(1);
        else if ((key == ACTION_NO && action == GLFW_RELEASE) || (key == ACTION_QUIT_GAME && action == GLFW_PRESS))
            quit_answer(0);
        return;
    }
    if (key == ACTION_QUIT_GAME && action == GLFW_PRESS) {
        quit_asked = 1;
        text_mode_update();
        return;
    }
    // Uses the raw key, as the paste combination is not one of the configurable actions. The
    // selection is dropped before pasting, and take_typing afterwards cuts a long paste to a
    // name's length during the name prompt.
    if (raw_key == GLFW_KEY_V && (mods & GLFW_MOD_CONTROL) && action == GLFW_PRESS) {
        clear_selection();
        hud_paste_clipboard();
        take_typing();
        return;
    }
    // Past this point keys work on release and on repeat. Enter is narrowed further to the
    // release, so that holding it does not confirm or join again and again.
    if (action == GLFW_PRESS)
        return;
    if (naming) {
        if (key == ACTION_CHAT_ERASE) {
            // With a selection this empties the line, and the length check then finds nothing more
            // to erase; without one, the last character goes.
            clear_selection();
            size_t length = std::strlen(chat[0][0]);
            if (length > 0)
                chat[0][0][length - 1] = 0;
        } else if (key == ACTION_CHAT_ENTER && action == GLFW_RELEASE) {
            name_confirm();
        }
        return;
    }
    if (!serverlist_dragging) {
        // The scroll grows towards 0 going up and falls going down, by 20 pixels a step: one row
        // at scale 1.
        if (key == ACTION_MOVE_FORWARD || key == ACTION_CUBE_COLOR_UP)
            serverlist_scroll += 20;
        if (key == ACTION_MOVE_BACKWARD || key == ACTION_CUBE_COLOR_DOWN)
            serverlist_scroll -= 20;
    }
    if (key == ACTION_CHAT_ERASE) {
        // A selected address goes as a whole, and returning here keeps the erase below for
        // unselected text.
        if (selected_length > 0) {
            clear_selection();
            return;
        }
        size_t length = std::strlen(chat[0][0]);
        if (length > 0)
            chat[0][0][length - 1] = 0;
    } else if (key == ACTION_CHAT_ENTER && action == GLFW_RELEASE) {
        join_line();
    }
}

// Opens a local map file in first person, without a server.
int open_local_map(const char* path) {
    std::string why;
    // On failure the current screen stays and only a notice with a general text appears; the exact
    // cause goes to the log.
    if (!local_map_open(path, &why)) {
        chat_showpopup("Map file cannot be read", 5.0F, 0xFF);
        log_warn("Could not read map %s: %s", path, why.c_str());
        return 0;
    }
    hud_selection = HUD_SELECTION_NONE;
    // Starts the player in the middle of the map's x and z extent and at its highest y index: a
    // size of 512 by 64 by 512 gives (256, 63, 256).
    local_map_spawn(static_cast<float>(map_size_x) / 2, static_cast<float>(map_size_y) - 1,
                    static_cast<float>(map_size_z) / 2);
    window_title(path);
    log_info("Opened local map %s", path);
    hud_show(HUD_SCREEN_INGAME);
    return 1;
}

} // namespace

// Returns 1 when a map was opened, a connection was begun or the join waits for a name, so 1 does
// not mean connected. Map files are tried first and thus open even during the name prompt; the
// directory test keeps a folder of that name from being taken for a map.
int server_join(const char* address, const char* name) {
    if (std::strncmp(address, "kub://", 6) != 0 && file_exists(address) && !file_dir_exists(address))
        return open_local_map(address);
    // Only the address is kept for later: name_confirm starts the join without a display name, so
    // the window title is then reset.
    if (naming) {
        // The server is told the player's name when it connects: ask it first.
        std::snprintf(join_after_name, sizeof join_after_name, "%s", address);
        return 1;
    }
    window_title(name && name[0] ? name : nullptr);
    // Cleared at each new attempt, so that a notice after a successful join says the player was
    // disconnected, not that connecting failed.
    join_failed = 0;
    if (!network_connect_begin(address)) {
        join_failed = 1;
        chat_showpopup(std::strncmp(address, "kub://", 6) == 0 ? "Cannot reach that address" : "Not a server address or map file",
                       5.0F, 0xFF);
        log_warn("Cannot join %s", address);
        hud_show(HUD_SCREEN_SERVERLIST);
        return 0;
    }
    // Set only once connecting has begun, because a non-empty address is what marks a join as
    // running for the overlay, the input handlers and the poll.
    std::snprintf(joining, sizeof joining, "%s", address);
    return 1;
}

// Counts a join that waits for the name prompt as well as one that is connecting.
int server_join_pending() { return joining[0] != 0 || join_after_name[0] != 0; }

void server_join_poll() {
    // Without a running join this returns at once, so it can be called on each frame.
    if (!joining[0])
        return;
    int result = network_connect_poll();
    if (result == NETWORK_CONNECT_PENDING)
        return;
    char address[CHAT_LINE_SIZE];
    std::snprintf(address, sizeof address, "%s", joining);
    // Cleared before either screen is shown, so that a reopened browser does not still treat the
    // join as running and ignore input. The copy above keeps the address for the log.
    joining[0] = 0;
    if (result == NETWORK_CONNECT_DONE) {
        log_info("Connection to %s successful", address);
        hud_show(HUD_SCREEN_INGAME);
    } else {
        join_failed = 1;
        log_warn("Could not connect to %s: %s", address, chat_popup);
        // The notice keeps the cause; the browser starts over as after a game.
        char cause[CHAT_LINE_SIZE];
        // Reopening the browser disconnects and resets state, so the text and duration are saved
        // first and shown again afterwards. An empty cause becomes "No response", and a missing
        // duration becomes 5 seconds.
        std::snprintf(cause, sizeof cause, "%s", chat_popup);
        float duration = chat_popup_duration;
        hud_show(HUD_SCREEN_SERVERLIST);
        join_failed = 1;
        chat_showpopup(cause[0] ? cause : "No response", duration > 0 ? duration : 5.0F, 0xFF);
    }
}

// The handlers are matched by position, so their order has to follow the declaration of Screen;
// the second slot is left unused.
Screen hud_serverlist = {
    serverlist_init, nullptr, serverlist_render_2d, serverlist_key, serverlist_mouse_move, serverlist_mouse_button,
    serverlist_scroll_event, 0, 0,
};
