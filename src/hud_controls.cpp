/*
 * Lists the configurable key bindings, lets a click pick one and gives it the next key that
 * arrives. controls_rebinding carries the state between the two events: a press on a cap sets it,
 * the key handler fills the binding it points to and clears it. Drawing and click testing both
 * walk the bindings through for_each_listed, so a cell's column and row are the same in both. A
 * rebind and a reset are both written out with config_save at once.
 */
#include "hud_controls.h"

#include "font.h"
#include "log.h"
#include "texture.h"
#include "window.h"

#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdio>

KeyBinding* controls_rebinding = nullptr;

namespace {

// The eleventh row (k = 10) has its cap from 66 down to 34 units, so more rows need a new spacing
// in both the drawing and the click test.
constexpr int ROWS = 11;
constexpr float RESET_RIGHT = 600.0F; // right edge of "Reset", units right of L
constexpr float RESET_TOP = 530.0F;
constexpr float RESET_SIZE = 24.0F;

const HudTab TABS[] = {{"Server list", 225, HUD_SCREEN_SERVERLIST}, {"Settings", 340, HUD_SCREEN_SETTINGS}};

// Keys without a printable name get a short label of their own rather than "?".
const char* key_label(int key) {
    // One buffer serves the function keys: the returned text lasts only until the next call for
    // such a key, so use it before asking again. F12 comes out as F1 + 11, less F1, plus 1.
    static char function_key[8];
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25) {
        std::snprintf(function_key, sizeof function_key, "F%i", key - GLFW_KEY_F1 + 1);
        return function_key;
    }
    switch (key) {
    case GLFW_KEY_SPACE: return "Space";
    case GLFW_KEY_ESCAPE: return "Esc";
    case GLFW_KEY_ENTER: return "Enter";
    case GLFW_KEY_TAB: return "Tab";
    case GLFW_KEY_BACKSPACE: return "Back";
    case GLFW_KEY_INSERT: return "Ins";
    case GLFW_KEY_DELETE: return "Del";
    case GLFW_KEY_RIGHT: return "Right";
    case GLFW_KEY_LEFT: return "Left";
    case GLFW_KEY_DOWN: return "Down";
    case GLFW_KEY_UP: return "Up";
    case GLFW_KEY_PAGE_UP: return "PgUp";
    case GLFW_KEY_PAGE_DOWN: return "PgDn";
    case GLFW_KEY_HOME: return "Home";
    case GLFW_KEY_END: return "End";
    case GLFW_KEY_CAPS_LOCK: return "Caps";
    case GLFW_KEY_LEFT_SHIFT: return "LShift";
    case GLFW_KEY_RIGHT_SHIFT: return "RShift";
    case GLFW_KEY_LEFT_CONTROL: return "LCtrl";
    case GLFW_KEY_RIGHT_CONTROL: return "RCtrl";
    case GLFW_KEY_LEFT_ALT: return "LAlt";
    case GLFW_KEY_RIGHT_ALT: return "RAlt";
    case GLFW_KEY_KP_ENTER: return "KpEnt";
    default: return window_keyname(key);
    }
}

// Calls `visit` (binding, column, row) for each listed binding in table order.
template <typename Visit> void for_each_listed(Visit visit) {
    int n = 0;
    for (int i = 0; i < list_size(&config_keys); i++) {
        auto* binding = static_cast<KeyBinding*>(list_get(&config_keys, i));
        if (!binding->display[0])
            continue;
        // A visitor returns true to end the walk early, as the click test does once it has found
        // its cap.
        if (visit(binding, n / ROWS, n % ROWS))
            return;
        // Counts only bindings with a display name, so hidden ones leave no gap. The fourteenth
        // listed binding has n = 13 and lands in column 1, row 2.
        n++;
    }
}

void controls_render_2d(float, float) {
    const float s = hud_menu_scale();
    const float L = hud_menu_left();
    hud_menu_frame("Controls", TABS, 2);
    font_select(FONT_FIXEDSYS);
    hud_color(1, 1, 0);
    hud_text_right(L + RESET_RIGHT * s, RESET_TOP * s, RESET_SIZE * s, "Reset");
    for_each_listed([&](KeyBinding* binding, int c, int k) {
        const float x = L + 200 * static_cast<float>(c) * s;
        const float top = (466 - 40 * static_cast<float>(k)) * s;
        hud_color(1, 1, 1);
        font_render(x, (460 - 40 * static_cast<float>(k)) * s, 16 * s, binding->display);
        // The cap is drawn as three slices, 8 + 64 + 8 = 80 units wide, from the first quarter,
        // middle half and last quarter of the texture. The click test relies on the same 80 by 32
        // box.
        texture_draw_sector(&texture_ui_input, x + 110 * s, top, 8 * s, 32 * s, 0, 0, 0.25F, 1);
        texture_draw_sector(&texture_ui_input, x + 118 * s, top, 64 * s, 32 * s, 0.25F, 0, 0.5F, 1);
        texture_draw_sector(&texture_ui_input, x + 182 * s, top, 8 * s, 32 * s, 0.75F, 0, 0.25F, 1);
        // Red is set after the name is drawn, so only the key label turns red; the next cell sets
        // white again.
        if (binding == controls_rebinding)
            hud_color(1, 0, 0);
        font_centered(x + 150 * s, (460 - 40 * static_cast<float>(k)) * s, 20 * s, key_label(binding->key));
        return false;
    });
    hud_color(1, 1, 1);
}

void controls_mouse_button(double x, double y, int, int action, int) {
    if (action != WINDOW_PRESS)
        return;
    // Dropped before anything else is tested, so a press on a tab, on Reset or on empty space also
    // cancels the wait.
    controls_rebinding = nullptr;
    if (hud_menu_tab_click(TABS, 2, x, y))
        return;
    const float s = hud_menu_scale();
    const float L = hud_menu_left();
    const double from_bottom = static_cast<double>(settings.window_height) - y;
    // The width is measured in the font the word is drawn with; another current font would shift
    // the clickable area.
    font_select(FONT_FIXEDSYS);
    const float reset_w = font_length(RESET_SIZE * s, "Reset");
    if (x >= L + RESET_RIGHT * s - reset_w && x <= L + RESET_RIGHT * s && from_bottom <= RESET_TOP * s &&
        from_bottom >= (RESET_TOP - RESET_SIZE) * s) {
        hud_controls_reset();
        return;
    }
    for_each_listed([&](KeyBinding* binding, int c, int k) {
        // The left edge and bottom of the cap drawn above. At scale 1 the first row covers 434 up
        // to but not including 466, which is 32 units below the cap's top.
        const int left = static_cast<int>(L + (200 * static_cast<float>(c) + 110) * s);
        const int bottom = static_cast<int>((434 - 40 * static_cast<float>(k)) * s);
        if (x >= left && x < left + static_cast<int>(80 * s) && from_bottom >= bottom &&
            from_bottom < bottom + static_cast<int>(32 * s)) {
            controls_rebinding = binding;
            return true;
        }
        return false;
    });
}

// Stores the key code itself, not the translated action, so a key bound to nothing yet can be
// chosen. A key GLFW can't identify leaves the binding waiting.
void controls_key(int, int, int, int raw_key) {
    if (!controls_rebinding || raw_key == GLFW_KEY_UNKNOWN)
        return;
    log_info("Key for %s set to %i", controls_rebinding->display, raw_key);
    controls_rebinding->key = raw_key;
    controls_rebinding = nullptr;
    config_save();
}

} // namespace

// The wait ends first, so that the next key can't overwrite a default just restored.
void hud_controls_reset() {
    controls_rebinding = nullptr;
    config_keys_reset();
    config_save();
}

// leave is not listed and is therefore null; a tab click has already dropped a waiting binding
// before it switches screens.
Screen hud_controls = {
    nullptr, nullptr, controls_render_2d, controls_key, nullptr, controls_mouse_button, nullptr, 0, 0,
};
