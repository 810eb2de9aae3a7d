#pragma once
// The screen framework: exactly one screen is active; it draws after the world
// and receives every key, mouse and scroll event. A screen is a static record of
// callbacks (any may be null) and two flags. Also the text input mode shared by
// chat and the menus' fields, the menu frame and tooltips. Main thread only.
//
// Coordinates: the 2D pass has its origin at the bottom left, x to the right and
// y up in window pixels. Layouts are made for an 800 x 600 window and scaled:
// menus by s = H / 600 on both axes (centred horizontally), the in-game HUD per
// element. Mouse positions arrive in window pixels measured from the top.
#include <cstdint>
#include <string>
#include <vector>

struct Screen {
    void (*init)();                                 // each time the screen becomes active
    void (*render_3d)();                            // after the world, before the 2D pass
    void (*render_2d)(float scale_x, float scale_y); // W / 800, H / 600
    // key: action number (0 when unbound); action: GLFW's (release 0, press 1,
    // repeat 2); mods: GLFW modifier bits; raw_key: GLFW key code.
    void (*on_key)(int key, int action, int mods, int raw_key);
    void (*on_mouse_move)(double x, double y);
    // button 0 left, 1 middle, 2 right; action 0 press, 1 release, -1 repeat;
    // mods 1 when any modifier is held.
    void (*on_mouse_button)(double x, double y, int button, int action, int mods);
    void (*on_scroll)(double y_offset); // positive: away from the user
    uint8_t draw_world;                 // the world is drawn before render_3d
    uint8_t draw_viewmodel;             // the first-person view model is drawn
    void (*leave)();                    // each time another screen replaces it
};

// Never null after hud_init.
extern Screen* hud_active;

enum HudTextMode {
    HUD_TEXT_NONE = 0,   // no text input
    HUD_TEXT_GLOBAL = 1, // global chat in game; always while a menu with a field is up
    HUD_TEXT_TEAM = 2,   // team chat
};
// The text input line is chat[0][0] (at most 128 characters), filled by
// hud_text_input from the window's character callback while this is not HUD_TEXT_NONE.
extern int hud_text_mode;

// The screens by name, so that they switch to each other without including each
// other; the program registers each record at start-up.
enum HudScreen {
    HUD_SCREEN_NONE = -1, // a tab that opens no screen
    HUD_SCREEN_SERVERLIST = 0,
    HUD_SCREEN_SETTINGS = 1,
    HUD_SCREEN_CONTROLS = 2,
    HUD_SCREEN_INGAME = 3,
    HUD_SCREEN_COUNT = 4,
};
// The record behind a name (start-up).
void hud_register(int name, Screen* screen);
// hud_change to the screen registered under `name`; nothing when there is none.
void hud_show(int name);

// Installs the input routing into the window layer and makes the server browser
// (HUD_SCREEN_SERVERLIST) active as hud_change does. Once, after the window, textures and network exist.
void hud_init();
// The input routing alone: the window layer's events go to the active screen and
// typed characters to the text line while hud_text_mode is set (tests).
void hud_input_install();
// Appends a typed character to the text input line while text input is open.
void hud_text_input(unsigned int codepoint);
// The text input line with the clipboard's text appended (printable bytes only,
// up to the line's 128 characters); for every field that takes text.
void hud_paste_clipboard();
// The only way to switch screens: calls the active screen's leave, clears every
// toggled key state, makes `screen` active and calls its init.
void hud_change(Screen* screen);

// The frame's use of the active screen (1 / nothing before hud_init).
int hud_draw_world();
int hud_draw_viewmodel();
void hud_render_3d();
// Calls render_2d with (window width / 800, window height / 600).
void hud_render_2d();

// Input entry points (the window layer calls them; tests may too).
void hud_key(int key, int action, int mods, int raw_key);
void hud_mouse_button(double x, double y, int button, int action, int mods);
void hud_mouse_move(double x, double y);
void hud_scroll(double y_offset);

// `text` in lines no wider than `width` pixels at `size` in the current font:
// broken at spaces, and inside a word only when the word alone is wider.
std::vector<std::string> hud_wrap(const char* text, float size, float width);

// Where a tooltip goes: its box (left and top edge in the 2D pass, y up) and lines.
struct HudTooltip {
    float left, top, width, height;
    std::vector<std::string> lines;
};
// The tooltip of `text` at the pointer (x, y in window pixels from the top) at
// menu scale s: a box 10s wider than its widest line, 26s high for one line and
// 18s more for each further one, just right of and above the pointer; wrapped
// and moved so that the whole box stays inside the window.
HudTooltip hud_tooltip_layout(const char* text, double x, double y, float s);
// Draws hud_tooltip_layout's box in white with the lines in black, size 16s.
void hud_draw_tooltip(const char* text, double x, double y, float s);

// A tab of the menu frame: the screen it opens and its centre in reference
// units right of the content's left edge L = (W - 600s) / 2.
struct HudTab {
    const char* name;
    float x;
    int screen; // HudScreen
};
// The menu frame of the menu screens: drifting background, dark panel, the title
// in yellow at (L, 535s) and the other screens' tabs in grey at y = 523s.
void hud_menu_frame(const char* title, const HudTab* tabs, int count);
// The index of the tab under the pointer (y from the top in [77s, 97s), within
// half the tab's text width of its centre), or -1.
int hud_menu_tab_at(const HudTab* tabs, int count, double x, double y);
// hud_menu_tab_at's tab, when it has a screen: switches to it and returns 1; else 0.
int hud_menu_tab_click(const HudTab* tabs, int count, double x, double y);
// Menu scale H / 600 and content left edge (W - 600s) / 2 of the current window.
float hud_menu_scale();
float hud_menu_left();

// Colour helpers for the 2D pass. hud_color_rgb takes red | green << 8 | blue << 16.
void hud_color(float r, float g, float b, float a = 1.0F);
void hud_color_rgb(uint32_t rgb);
// An untextured filled rectangle hanging down from (x, y), in the current colour.
void hud_fill(float x, float y, float w, float h);
// Text right-aligned at x (its right edge at x), top at y.
void hud_text_right(float x, float y, float size, const char* text);
