/*
 * Routes drawing and input to the one active screen and offers the menus shared layout helpers.
 * Screens are registered under a number, hud_show looks them up and hud_change does the switch;
 * the callbacks installed on the window then reach whichever screen is active. Layout is written
 * in reference units of an 800 by 600 window and scaled to the real size. Drawing measures y from
 * the bottom, mouse positions from the top, so hit tests and tooltips convert between them.
 */
#include "hud.h"

#include "chat.h"
#include "config.h"
#include "font.h"
#include "texture.h"
#include "window.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

Screen* hud_active = nullptr;
int hud_text_mode = HUD_TEXT_NONE;

namespace {

constexpr float REFERENCE_HEIGHT = 600.0F;
constexpr float REFERENCE_WIDTH = 800.0F;
constexpr float MENU_CONTENT_WIDTH = 600.0F;
constexpr float MENU_PANEL_WIDTH = 640.0F;
constexpr float MENU_BACKGROUND_TILE = 512.0F;
constexpr float MENU_BACKGROUND_DRIFT = 32.0F; // seconds per tile of drift
constexpr float TAB_SIZE = 20.0F;
// Tab bounds for the mouse, counted from the top in reference units. Tabs are drawn at 523 from
// the bottom, and 600 - 523 = 77; the text size of 20 gives the lower bound 97.
constexpr float TAB_TOP = 77.0F;
constexpr float TAB_BOTTOM = 97.0F;
// Tooltips in reference units: text size, box height of one line, each further
// line, and the box's width beyond its text.
constexpr float TOOLTIP_SIZE = 16.0F;
constexpr float TOOLTIP_HEIGHT = 26.0F;
constexpr float TOOLTIP_LINE = 18.0F;
constexpr float TOOLTIP_PADDING = 10.0F;

// Leaves out the NUL, so the line's buffer must hold at least 129 bytes.
constexpr size_t TEXT_LINE_MAX = 128; // characters of the text input line

Screen* registered[HUD_SCREEN_COUNT] = {};

int text_input_active() { return hud_text_mode != HUD_TEXT_NONE; }

} // namespace

// The server list has to be registered before this call, since hud_show ignores a number without a
// screen.
void hud_init() {
    hud_input_install();
    hud_show(HUD_SCREEN_SERVERLIST);
}

void hud_input_install() {
    WindowInput input {};
    input.key = hud_key;
    input.mouse_click = hud_mouse_button;
    input.mouse_move = hud_mouse_move;
    input.mouse_scroll = hud_scroll;
    input.chat_input_active = text_input_active;
    input.text = hud_text_input;
    // The font atlases are baked for the window's size.
    input.resized = font_reset;
    window_set_input(input);
}

void hud_text_input(unsigned int codepoint) {
    if (!text_input_active())
        return;
    char* line = chat[0][0];
    size_t length = std::strlen(line);
    if (length >= TEXT_LINE_MAX)
        return;
    // Keeps the low byte of the code point, so U+00E9 is stored as the single byte 0xE9.
    line[length] = static_cast<char>(codepoint & 0xFF);
    line[length + 1] = 0;
}

void hud_register(int name, Screen* screen) {
    if (name >= 0 && name < HUD_SCREEN_COUNT)
        registered[name] = screen;
}

void hud_show(int name) {
    if (name >= 0 && name < HUD_SCREEN_COUNT && registered[name])
        hud_change(registered[name]);
}

void hud_paste_clipboard() {
    const char* text = window_clipboard();
    if (!text)
        return;
    size_t length = std::strlen(chat[0][0]);
    for (const char* p = text; *p && length < TEXT_LINE_MAX; p++) {
        // Unsigned, because where char is signed the bytes from 128 up would be negative and
        // dropped as control bytes.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || c == 127)
            continue; // line breaks and control bytes are not part of a field
        chat[0][0][length++] = static_cast<char>(c);
    }
    chat[0][0][length] = 0;
}

// The old screen leaves while it is still active, and the new one is active before its init runs.
// The screen must not be null, though its callbacks may be.
void hud_change(Screen* screen) {
    if (hud_active && hud_active->leave)
        hud_active->leave();
    window_keys_reset_toggles();
    hud_active = screen;
    if (screen->init)
        screen->init();
}

int hud_draw_world() { return hud_active ? hud_active->draw_world : 1; }

int hud_draw_viewmodel() { return hud_active ? hud_active->draw_viewmodel : 0; }

void hud_render_3d() {
    if (hud_active && hud_active->render_3d)
        hud_active->render_3d();
}

void hud_render_2d() {
    // Passes the horizontal and vertical scale separately: a window of 1600 by 900 gives 2.0 and
    // 1.5.
    if (hud_active && hud_active->render_2d)
        hud_active->render_2d(static_cast<float>(settings.window_width) / REFERENCE_WIDTH,
                              static_cast<float>(settings.window_height) / REFERENCE_HEIGHT);
}

void hud_key(int key, int action, int mods, int raw_key) {
    if (hud_active && hud_active->on_key)
        hud_active->on_key(key, action, mods, raw_key);
}

void hud_mouse_button(double x, double y, int button, int action, int mods) {
    if (hud_active && hud_active->on_mouse_button)
        hud_active->on_mouse_button(x, y, button, action, mods);
}

void hud_mouse_move(double x, double y) {
    if (hud_active && hud_active->on_mouse_move)
        hud_active->on_mouse_move(x, y);
}

void hud_scroll(double y_offset) {
    if (hud_active && hud_active->on_scroll)
        hud_active->on_scroll(y_offset);
}

void hud_color(float r, float g, float b, float a) { glColor4f(r, g, b, a); }

void hud_color_rgb(uint32_t rgb) {
    // Red is in the lowest byte: 0xFF8000 gives red 0, green 128 and blue 255.
    glColor4ub(static_cast<GLubyte>(rgb & 0xFF), static_cast<GLubyte>((rgb >> 8) & 0xFF),
               static_cast<GLubyte>((rgb >> 16) & 0xFF), 255);
}

void hud_fill(float x, float y, float w, float h) { texture_draw(nullptr, x, y, w, h); }

void hud_text_right(float x, float y, float size, const char* text) {
    font_render(x - font_length(size, text), y, size, text);
}

// Fills lines greedily, measuring the joined text with the selected font. Runs of spaces shrink to
// one, and spaces at the start or end of the text vanish.
std::vector<std::string> hud_wrap(const char* text, float size, float width) {
    std::vector<std::string> lines;
    std::string line;
    const char* p = text;
    while (*p) {
        const size_t spaces = std::strspn(p, " ");
        const size_t length = std::strcspn(p + spaces, " ");
        std::string word(p + spaces, length);
        p += spaces + length;
        // An empty word means just trailing spaces were left.
        if (word.empty())
            break;
        std::string joined = line.empty() ? word : line + " " + word;
        if (font_length(size, joined.c_str()) <= width) {
            line = joined;
            continue;
        }
        if (!line.empty())
            lines.push_back(line);
        line.clear();
        // A word wider than a line is cut where it must be, keeping a glyph a line.
        for (char c : word) {
            std::string longer = line + c;
            // The test for an empty line accepts a first glyph even when it is wider than the
            // limit, so no empty lines are produced here.
            if (!line.empty() && font_length(size, longer.c_str()) > width) {
                lines.push_back(line);
                longer = std::string(1, c);
            }
            line = longer;
        }
    }
    // Empty text still gives one empty line. The tooltip height relies on this, since it subtracts
    // 1 from an unsigned count.
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}

HudTooltip hud_tooltip_layout(const char* text, double x, double y, float s) {
    const auto W = static_cast<float>(settings.window_width);
    const auto H = static_cast<float>(settings.window_height);
    HudTooltip tip {};
    // The lower bound of one text size keeps the width positive in a very narrow window.
    tip.lines = hud_wrap(text, TOOLTIP_SIZE * s, std::max(W - TOOLTIP_PADDING * s, TOOLTIP_SIZE * s));
    float widest = 0;
    for (const std::string& line : tip.lines)
        widest = std::max(widest, font_length(TOOLTIP_SIZE * s, line.c_str()));
    tip.width = widest + TOOLTIP_PADDING * s;
    // Three lines at scale 1 take 26 + 2 * 18 = 62 units.
    tip.height = (TOOLTIP_HEIGHT + TOOLTIP_LINE * static_cast<float>(tip.lines.size() - 1)) * s;
    // Placed 5 units right of the pointer and pushed back to fit: in a window 800 wide, x 780 and
    // width 110 give 690 instead of 785. If the box is wider than the window, its left edge stays
    // at 0.
    tip.left = std::max(std::min(static_cast<float>(x) + 5 * s, W - tip.width), 0.0F);
    // Flips y and keeps the whole box visible: with height 600, y 590 and a box of 26, the top
    // would be 15 and is raised to 26.
    tip.top = std::min(std::max(H - static_cast<float>(y) + 5 * s, tip.height), H);
    return tip;
}

void hud_draw_tooltip(const char* text, double x, double y, float s) {
    const HudTooltip tip = hud_tooltip_layout(text, x, y, s);
    hud_color(1, 1, 1);
    hud_fill(tip.left, tip.top, tip.width, tip.height);
    hud_color(0, 0, 0);
    for (size_t i = 0; i < tip.lines.size(); i++)
        font_render(tip.left + 5 * s, tip.top - 5 * s - static_cast<float>(i) * TOOLTIP_LINE * s, TOOLTIP_SIZE * s,
                    tip.lines[i].c_str());
    hud_color(1, 1, 1);
}

float hud_menu_scale() { return static_cast<float>(settings.window_height) / REFERENCE_HEIGHT; }

// Centres the 600-unit content: at 1920 by 1080 the scale is 1.8 and the left edge is (1920 -
// 1080) / 2 = 420.
float hud_menu_left() {
    return (static_cast<float>(settings.window_width) - MENU_CONTENT_WIDTH * hud_menu_scale()) / 2;
}

void hud_menu_frame(const char* title, const HudTab* tabs, int count) {
    const float W = static_cast<float>(settings.window_width);
    const float H = static_cast<float>(settings.window_height);
    const float s = hud_menu_scale();
    const float L = hud_menu_left();
    const float t = window_time() / MENU_BACKGROUND_DRIFT;
    hud_color(0.5F, 0.5F, 0.5F);
    texture_draw_sector(&texture_ui_bg, 0, H, W, H, t, t, W / MENU_BACKGROUND_TILE, H / MENU_BACKGROUND_TILE);
    hud_color(0, 0, 0, 0.66F);
    // The top edge is at 550 and the panel is 600 high, so it runs past the window's bottom and
    // shows no lower border.
    hud_fill((W - MENU_PANEL_WIDTH * s) / 2, 550 * s, MENU_PANEL_WIDTH * s, 600 * s);
    hud_color(1, 1, 0);
    font_select(FONT_FIXEDSYS);
    font_render(L, 535 * s, 36 * s, title);
    hud_color(0.5F, 0.5F, 0.5F);
    for (int i = 0; i < count; i++)
        font_centered(L + tabs[i].x * s, 523 * s, TAB_SIZE * s, tabs[i].name);
    hud_color(1, 1, 1);
}

int hud_menu_tab_at(const HudTab* tabs, int count, double x, double y) {
    const float s = hud_menu_scale();
    const float L = hud_menu_left();
    if (y < TAB_TOP * s || y >= TAB_BOTTOM * s)
        return -1;
    for (int i = 0; i < count; i++) {
        // Measures with the font selected at the time, so it matches the drawn tabs while the font
        // chosen by hud_menu_frame is still selected.
        const float half = font_length(TAB_SIZE * s, tabs[i].name) / 2;
        if (std::fabs(static_cast<float>(x) - (L + tabs[i].x * s)) <= half)
            return i;
    }
    return -1;
}

int hud_menu_tab_click(const HudTab* tabs, int count, double x, double y) {
    const int tab = hud_menu_tab_at(tabs, count, x, y);
    // A tab without a screen does not consume the click, which leaves it to the caller.
    if (tab < 0 || tabs[tab].screen == HUD_SCREEN_NONE)
        return 0;
    hud_show(tabs[tab].screen);
    return 1;
}
