#include "hud_serverlist.h"

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "file.h"
#include "font.h"
#include "hud_controls.h"
#include "hud_ingame.h"
#include "hud_settings.h"
#include "log.h"
#include "main.h"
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

constexpr float ROW_HEIGHT = 20.0F;
constexpr float LIST_TOP = 450.0F;
constexpr float LIST_BOTTOM = 50.0F;
constexpr float LIST_HEIGHT = 380.0F;
constexpr float NEWS_HEIGHT = 150.0F;  // the list starts this much lower under the news row
constexpr float NEWS_TILE = 128.0F;
constexpr float NEWS_GAP = 10.0F;
constexpr float PI_TURN = 3.1415F;
constexpr float FLAG_CELL_W = 0.0703125F;
constexpr float FLAG_CELL_H = 0.046875F;
// The page the new-version banner names and opens.
constexpr const char DOWNLOAD_PAGE[] = "http://127.0.0.1:32886/";
constexpr const char DOWNLOAD_PAGE_LINE[] = "Click here to open the download page.";
// The longest line the address field keeps (the chat input line's limit).
constexpr size_t LINE_MAX = 128;

float serverlist_scroll = 0;
float serverlist_news_scroll = 0;
int serverlist_hover = -1;
int serverlist_news_hover = -1;
int serverlist_dragging = 0;
// The join under way: its address, shown while connecting; empty when none.
char joining[CHAT_LINE_SIZE];
int join_failed = 0; // the last notice is about a join that did not connect

const HudTab TABS[] = {{"Settings", 250, &hud_settings}, {"Controls", 340, &hud_controls}};

float screen_w() { return static_cast<float>(settings.window_width); }
float screen_h() { return static_cast<float>(settings.window_height); }

float news_width() {
    float total = 0;
    for (const NewsEntry& entry : news)
        total += entry.tilesize * NEWS_TILE + NEWS_GAP;
    return total;
}

// The decoded news images become textures on the main thread, one a frame.
void news_textures() {
    for (NewsEntry& entry : news) {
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

void draw_input_field(float x, float top, float middle_width, float s) {
    texture_draw_sector(&texture_ui_input, x, top, 8 * s, 32 * s, 0, 0, 0.25F, 1);
    texture_draw_sector(&texture_ui_input, x + 8 * s, top, middle_width, 32 * s, 0.25F, 0, 0.5F, 1);
    texture_draw_sector(&texture_ui_input, x + 8 * s + middle_width, top, 8 * s, 32 * s, 0.75F, 0, 0.25F, 1);
}

// Vertical shift of the rows (news row above them).
float list_offset(float s) { return news_loaded ? NEWS_HEIGHT * s : 0; }

float scroll_limit(int count, float s) {
    return (LIST_HEIGHT - ROW_HEIGHT * static_cast<float>(count)) * s - list_offset(s);
}

// The row under a pointer (height from the bottom) inside the list area, or -1.
int row_at(int count, double x, double from_bottom) {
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
    const float top = 420 * s - serverlist_scroll;
    if (!news_loaded || from_bottom > top || from_bottom <= top - NEWS_TILE * s || from_bottom < LIST_BOTTOM * s ||
        from_bottom > (LIST_BOTTOM + LIST_HEIGHT) * s || x < L || x >= L + 600 * s)
        return -1;
    float left = L + serverlist_news_scroll * s;
    for (size_t i = 0; i < news.size(); i++) {
        const float w = news[i].tilesize * NEWS_TILE * s;
        if (x >= left && x < left + w)
            return static_cast<int>(i);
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
        while (*p && count < 4) {
            size_t n = std::strcspn(p, "\n");
            std::snprintf(lines[count++], sizeof lines[0], "%.*s", static_cast<int>(n), p);
            p += n;
            if (*p == '\n')
                p++;
        }
        if (count > 0) {
            const float box = (static_cast<float>(count) * 18 + 6) * s;
            hud_color(0, 0, 0, 0.5F);
            hud_fill(x, top - NEWS_TILE * s + box, w, box);
            for (int k = 0; k < count; k++) {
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
    texture_draw_rotated(&texture_ui_arrow2, L + 16 * s, top - 64 * s, 32 * s, 32 * s, 0);
    texture_draw_rotated(&texture_ui_arrow2, L + 568 * s, top - 64 * s, 32 * s, 32 * s, PI_TURN);
}

void draw_rows(float L, float s, double mouse_x, double mouse_from_bottom) {
    std::lock_guard<std::mutex> hold(serverlist_lock);
    serverlist_hover = row_at(static_cast<int>(serverlist.size()), mouse_x, mouse_from_bottom);
    const float offset = list_offset(s);
    for (size_t i = 0; i < serverlist.size(); i++) {
        const ServerEntry& e = serverlist[i];
        const float y = LIST_TOP * s - offset - (static_cast<float>(i) + 1) * ROW_HEIGHT * s - serverlist_scroll;
        // Rows outside the list area are clipped anyway; a long list skips them.
        if (y <= LIST_BOTTOM * s || y - ROW_HEIGHT * s >= (LIST_BOTTOM + LIST_HEIGHT) * s)
            continue;
        const bool hover = serverlist_hover == static_cast<int>(i);
        if (hover) {
            hud_color(1, 1, 1, 0.5F);
            hud_fill(L, y, 600 * s, ROW_HEIGHT * s);
        }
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
        std::snprintf(name, sizeof name, "%s%s", e.favourite ? "* " : "", e.name);
        font_render(L + 75 * s, y, 16 * s, name);
        font_render(L + 335 * s, y, 16 * s, e.map);
        font_render(L + 490 * s, y, 16 * s, e.gamemode);
        float u;
        float v;
        texture_flag_offset(e.country, &u, &v);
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
    if (serverlist_hover < 0 || serverlist_hover >= static_cast<int>(serverlist.size()))
        return;
    const ServerEntry& e = serverlist[static_cast<size_t>(serverlist_hover)];
    const char* text = nullptr;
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
    const float f = 1 - (window_time() - chat_popup_timer) / chat_popup_duration;
    if (f <= 0)
        return;
    const float W = screen_w();
    const float B = (screen_h() - 100 * s) / 2;
    const float alpha = f > 0.25F ? 0.9F : 4 * f * 0.9F;
    const float text_alpha = f > 0.25F ? 1.0F : 4 * f;
    hud_color(0, 0, 0, alpha);
    hud_fill((W - 350 * s) / 2, B + 100 * s, 350 * s, 100 * s);
    hud_color(1, 1, 1, text_alpha);
    font_centered(M, B + 80 * s, 22 * s, join_failed ? "Could not connect" : "Disconnected from server");
    char reason[CHAT_LINE_SIZE + 16];
    std::snprintf(reason, sizeof reason, "Reason: %s.", chat_popup);
    font_centered(M, B + 40 * s, 22 * s, reason);
    hud_color(1, 1, 1);
}

void draw_overlay(float s) {
    const float W = screen_w();
    const float H = screen_h();
    hud_color(1, 1, 1);
    if (joining[0]) {
        texture_draw_rotated(&texture_ui_wait, W / 2, H / 2, 48 * s, 48 * s, -5 * window_time());
        char text[CHAT_LINE_SIZE + 32];
        std::snprintf(text, sizeof text, "Connecting to %s ...", joining);
        font_centered(W / 2, H / 2 - 32 * s, 16 * s, text);
        font_centered(W / 2, H / 2 - 52 * s, 16 * s, "Press Escape to cancel");
        return;
    }
    if (!serverlist_list_pending) {
        texture_draw_rotated(&texture_ui_alert, W / 2, H / 2, 48 * s, 48 * s, 0);
        font_centered(W / 2, H / 2 - 32 * s, 16 * s, "No connection");
    } else if (serverlist_fetching()) {
        texture_draw_rotated(&texture_ui_wait, W / 2, H / 2, 48 * s, 48 * s, -5 * window_time());
        font_centered(W / 2, H / 2 - 32 * s, 16 * s, "Please wait...");
    }
}

// Pointer inside a box given by its left edge and its bottom (heights from the bottom).
bool inside(double x, double from_bottom, float left, float bottom, float w, float h) {
    return x >= left && x < left + w && from_bottom >= bottom && from_bottom < bottom + h;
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
        std::lock_guard<std::mutex> hold(serverlist_lock);
        serverlist.clear();
        serverlist_players = 0;
    }
    serverlist_fetch_start();
    hud_text_mode = HUD_TEXT_GLOBAL;
    // The last address typed comes back, ready to join again.
    const char* last = config_value("client", "last_address");
    std::snprintf(chat[0][0], LINE_MAX + 1, "%s", last ? last : "");
    serverlist_outdated = 0;
    window_textinput(1);
}

void serverlist_render_2d(float, float) {
    const float s = hud_menu_scale();
    const float L = hud_menu_left();
    const float M = screen_w() / 2;
    const float H = screen_h();
    double mouse_x;
    double mouse_y;
    window_mouseloc(&mouse_x, &mouse_y);
    const double from_bottom = H - mouse_y;

    hud_menu_frame("Server list", TABS, 2);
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
    char line[CHAT_LINE_SIZE + 2];
    std::snprintf(line, sizeof line, "%s_", chat[0][0]);
    font_render(L + font_length(24 * s, " "), 481 * s, 24 * s, line);

    font_render(L, 450 * s, 18 * s, "Players");
    font_render(L + 75 * s, 450 * s, 18 * s, "Name");
    font_render(L + 335 * s, 450 * s, 18 * s, "Map");
    font_render(L + 490 * s, 450 * s, 18 * s, "Mode");
    font_render(L + 560 * s, 450 * s, 18 * s, "Ping");

    const int count = serverlist_count();
    const float limit = scroll_limit(count, s);
    serverlist_scroll = std::max(std::min(serverlist_scroll, 0.0F), limit);
    const float knob = limit != 0 ? serverlist_scroll / limit : 0;
    hud_fill(L - 20 * s, LIST_TOP * s - knob * LIST_HEIGHT * s, 10 * s, 20 * s);

    glEnable(GL_SCISSOR_TEST);
    glScissor(static_cast<int>(L), static_cast<int>(LIST_BOTTOM * s), static_cast<int>(600 * s),
              static_cast<int>(LIST_HEIGHT * s));
    if (news_loaded)
        draw_news(L, s, mouse_x, from_bottom);
    draw_rows(L, s, mouse_x, from_bottom);
    glDisable(GL_SCISSOR_TEST);

    if (!joining[0])
        draw_row_tooltip(mouse_x, mouse_y, s);
    if (serverlist_outdated)
        draw_banner(M, s);
    draw_notice(M, s);

    if (serverlist_fetch_poll() == 0 && news_loaded)
        news_textures();
    server_join_poll();

    if (inside(mouse_x, from_bottom, M + 90 * s, 453 * s, 32 * s, 32 * s))
        hud_draw_tooltip("Join address", mouse_x, mouse_y, s);
    else if (inside(mouse_x, from_bottom, M + 130 * s, 453 * s, 32 * s, 32 * s))
        hud_draw_tooltip("Refresh", mouse_x, mouse_y, s);
    draw_overlay(s);
}

void scroll_news_to_tile(int direction) {
    std::vector<float> widths;
    for (const NewsEntry& entry : news)
        widths.push_back(entry.tilesize * NEWS_TILE);
    serverlist_news_scroll = serverlist_news_step(widths, serverlist_news_scroll, direction);
}

void join_line() {
    if (!chat[0][0][0])
        return;
    char address[CHAT_LINE_SIZE];
    std::snprintf(address, sizeof address, "%s", chat[0][0]);
    if (std::strlen(address) < sizeof(ConfigEntry::value)) {
        config_set("last_address", address);
        config_save();
    }
    server_join(address, nullptr);
}

void serverlist_mouse_button(double x, double y, int button, int action, int) {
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
    if (hud_menu_tab_click(TABS, 2, x, y))
        return;
    const int count = serverlist_count();
    const float limit = scroll_limit(count, s);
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
        hud_change(&hud_serverlist);
        return;
    }
    if (news_loaded) {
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
    const float range = ROW_HEIGHT * s * static_cast<float>(serverlist_count()) - LIST_HEIGHT * s + list_offset(s);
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
        serverlist_news_scroll = std::max(std::min(serverlist_news_scroll + 10 * static_cast<float>(offset), 0.0F),
                                          600 - news_width());
    } else {
        serverlist_scroll += 20 * static_cast<float>(offset);
    }
}

void serverlist_key(int key, int action, int mods, int raw_key) {
    if (joining[0]) {
        if (key == ACTION_QUIT_GAME && action == GLFW_PRESS) {
            network_connect_cancel();
            log_info("Connecting to %s cancelled", joining);
            joining[0] = 0;
        }
        return;
    }
    if (raw_key == GLFW_KEY_V && (mods & GLFW_MOD_CONTROL) && action == GLFW_PRESS) {
        hud_paste_clipboard();
        return;
    }
    if (action == GLFW_PRESS)
        return;
    if (!serverlist_dragging) {
        if (key == ACTION_MOVE_FORWARD || key == ACTION_CUBE_COLOR_UP)
            serverlist_scroll += 20;
        if (key == ACTION_MOVE_BACKWARD || key == ACTION_CUBE_COLOR_DOWN)
            serverlist_scroll -= 20;
    }
    if (key == ACTION_CHAT_ERASE) {
        size_t length = std::strlen(chat[0][0]);
        if (length > 0)
            chat[0][0][length - 1] = 0;
    } else if (key == ACTION_CHAT_ENTER && action == GLFW_RELEASE) {
        join_line();
    }
}

// Opens a local map file in first person, without a server.
int open_local_map(const char* path) {
    std::optional<std::string> data = file_read(path, MAP_VXL_MAX_SIZE);
    if (!data) {
        chat_showpopup("Map file cannot be read", 5.0F, 0xFF);
        log_warn("Could not read map %s", path);
        return 0;
    }
    if (!map_vxl_load(reinterpret_cast<const uint8_t*>(data->data()), data->size()))
        log_warn("Map %s is damaged; showing what could be read", path);
    chunk_rebuild_all();
    local_map_start();
    local_map_spawn(static_cast<float>(map_size_x) / 2, static_cast<float>(map_size_y) - 1,
                    static_cast<float>(map_size_z) / 2);
    window_title(path);
    log_info("Opened local map %s", path);
    hud_change(&hud_ingame);
    return 1;
}

} // namespace

int server_join(const char* address, const char* name) {
    if (std::strncmp(address, "kub://", 6) != 0 && file_exists(address) && !file_dir_exists(address))
        return open_local_map(address);
    window_title(name && name[0] ? name : nullptr);
    join_failed = 0;
    if (!network_connect_begin(address)) {
        join_failed = 1;
        chat_showpopup(std::strncmp(address, "kub://", 6) == 0 ? "Cannot reach that address" : "Not a server address or map file",
                       5.0F, 0xFF);
        log_warn("Cannot join %s", address);
        hud_change(&hud_serverlist);
        return 0;
    }
    std::snprintf(joining, sizeof joining, "%s", address);
    return 1;
}

int server_join_pending() { return joining[0] != 0; }

void server_join_poll() {
    if (!joining[0])
        return;
    int result = network_connect_poll();
    if (result == NETWORK_CONNECT_PENDING)
        return;
    char address[CHAT_LINE_SIZE];
    std::snprintf(address, sizeof address, "%s", joining);
    joining[0] = 0;
    if (result == NETWORK_CONNECT_DONE) {
        log_info("Connection to %s successful", address);
        hud_change(&hud_ingame);
    } else {
        join_failed = 1;
        log_warn("Could not connect to %s: %s", address, chat_popup);
        // The notice keeps the cause; the browser starts over as after a game.
        char cause[CHAT_LINE_SIZE];
        std::snprintf(cause, sizeof cause, "%s", chat_popup);
        float duration = chat_popup_duration;
        hud_change(&hud_serverlist);
        join_failed = 1;
        chat_showpopup(cause[0] ? cause : "No response", duration > 0 ? duration : 5.0F, 0xFF);
    }
}

void hud_paste_clipboard() {
    const char* text = window_clipboard();
    if (!text)
        return;
    size_t length = std::strlen(chat[0][0]);
    for (const char* p = text; *p && length < LINE_MAX; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || c == 127)
            continue; // line breaks and control bytes are not part of a field
        chat[0][0][length++] = static_cast<char>(c);
    }
    chat[0][0][length] = 0;
}

Screen hud_serverlist = {
    serverlist_init, nullptr, serverlist_render_2d, serverlist_key, serverlist_mouse_move, serverlist_mouse_button,
    serverlist_scroll_event, 0, 0,
};
