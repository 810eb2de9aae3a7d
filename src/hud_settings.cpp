/*
 * Lays out the entries of config_settings in two columns and turns clicks and typing into new
 * values behind each entry's target pointer. Drawing and click handling compute positions
 * separately from the same index formulas, so a change to one must be made in the other. The line
 * being typed lives in chat[0][0], a buffer shared with the chat, and settings_editing tells which
 * entry it belongs to. A click first commits that line, then is tried on the tabs, on Apply and on
 * the grid.
 */
#include "hud_settings.h"

#include "chat.h"
#include "font.h"
#include "model.h"
#include "sound.h"
#include "texture.h"
#include "window.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// While this is set, chat[0][0] holds the unfinished text of that entry. It points into the
// storage of config_settings, so that list must not grow or shrink meanwhile.
SettingDescriptor* settings_editing = nullptr;

namespace {

constexpr float PI_TURN = 3.1415F;
constexpr float COLUMN_OFFSET = 314.0F;
constexpr float APPLY_X = 174.0F;
constexpr float APPLY_SIZE = 30.0F;

const HudTab TABS[] = {{"Controls", 210, HUD_SCREEN_CONTROLS}, {"Server list", 320, HUD_SCREEN_SERVERLIST}};

int descriptor_count() { return list_size(&config_settings); }

SettingDescriptor* descriptor(int i) { return static_cast<SettingDescriptor*>(list_get(&config_settings, i)); }

bool is_switch(const SettingDescriptor* d) { return d->type == SETTING_INT && d->max == 1; }

// The caller must have checked the type: target is an untyped pointer, and nothing here tells an
// integer from a decimal.
int& int_value(SettingDescriptor* d) { return *static_cast<int32_t*>(d->target); }
float& float_value(SettingDescriptor* d) { return *static_cast<float*>(d->target); }

// Grid place of descriptor i: its row and the x of its column's start.
int row_of(int i) { return (i + 1) / 2; }
// Entry 0 has row 0 to itself; after it odd indices go left and even ones right, so 1 and 2 share
// row 1, and 3 and 4 share row 2.
float column_of(int i, float L, float s) { return L + ((i != 0 && i % 2 == 0) ? COLUMN_OFFSET * s : 0); }

// The same text starts the edit line, so a decimal such as 1.256 is offered for editing as 1.26.
void value_text(SettingDescriptor* d, char* out, size_t size) {
    if (d->type == SETTING_TEXT)
        std::snprintf(out, size, "%s", static_cast<const char*>(d->target));
    else if (d->type == SETTING_INT)
        std::snprintf(out, size, "%i", int_value(d));
    else
        std::snprintf(out, size, "%0.2f", static_cast<double>(float_value(d)));
}

// An empty text passes too, so the caller has to test for that itself.
bool all_digits(const char* text) {
    for (const char* p = text; *p; p++)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// Copying the live settings drops edits that were never applied.
void settings_init() {
    settings_tmp = settings;
    chat[0][0][0] = 0;
    hud_text_mode = HUD_TEXT_GLOBAL;
}

// The end caps stay 8 units wide while the middle half of the texture is stretched to 200, giving
// a field from cx - 66 to cx + 150.
void draw_field(float cx, float top, float s) {
    texture_draw_sector(&texture_ui_input, cx - 66 * s, top, 8 * s, 32 * s, 0, 0, 0.25F, 1);
    texture_draw_sector(&texture_ui_input, cx - 58 * s, top, 200 * s, 32 * s, 0.25F, 0, 0.5F, 1);
    texture_draw_sector(&texture_ui_input, cx + 142 * s, top, 8 * s, 32 * s, 0.75F, 0, 0.25F, 1);
}

void settings_render_2d(float, float) {
    const float s = hud_menu_scale();
    const float L = hud_menu_left();
    const float H = static_cast<float>(settings.window_height);
    hud_menu_frame("Settings", TABS, 2);
    hud_color(1, 1, 0);
    font_select(FONT_FIXEDSYS);
    font_centered(L + APPLY_X * s, 70 * s, APPLY_SIZE * s, "Apply");

    double mx;
    double my;
    window_mouseloc(&mx, &my);
    // The pointer is measured from the top of the window, the layout from the bottom.
    const double from_bottom = H - my;
    // Drawn only after the loop, so that no later row covers it.
    const char* tooltip = nullptr;
    for (int i = 0; i < descriptor_count(); i++) {
        SettingDescriptor* d = descriptor(i);
        const int r = row_of(i);
        const float x = column_of(i, L, s);
        const float cx = x + 220 * s;
        const float cy = (450 - 40 * static_cast<float>(r)) * s;
        hud_color(1, 1, 1);
        font_render(x, (460 - 40 * static_cast<float>(r)) * s, 16 * s, d->name);
        char text[CHAT_LINE_SIZE];
        // The line being typed is shown raw; limits apply only once it is committed.
        const bool editing = settings_editing == d;
        if (editing)
            std::snprintf(text, sizeof text, "%s", chat[0][0]);
        else
            value_text(d, text, sizeof text);
        if (is_switch(d)) {
            texture_draw_rotated(int_value(d) ? &texture_ui_box_check : &texture_ui_box_empty, cx, cy, 32 * s, 32 * s, 0);
        } else if (d->type == SETTING_TEXT) {
            draw_field(cx, (466 - 40 * static_cast<float>(r)) * s, s);
            if (editing)
                hud_color(1, 0, 0);
            font_render(cx - 56 * s, (460 - 40 * static_cast<float>(r)) * s, 20 * s, text);
        } else {
            texture_draw_rotated(&texture_ui_arrow, cx + 50 * s, cy, 32 * s, 32 * s, 0);
            texture_draw_rotated(&texture_ui_arrow, cx - 50 * s, cy, 32 * s, 32 * s, PI_TURN);
            if (editing)
                hud_color(1, 0, 0);
            font_centered(cx, cy + 10 * s, 20 * s, text);
        }
        if (mx >= x && mx < x + 300 * s && from_bottom >= (435 - 40 * static_cast<float>(r)) * s &&
            from_bottom < (467 - 40 * static_cast<float>(r)) * s && d->help[0])
            tooltip = d->help;
    }
    hud_color(1, 1, 1);
    if (tooltip)
        hud_draw_tooltip(tooltip, mx, my, s);
}

// Pointer inside a w x h box centred on (cx, cy) (heights from the bottom).
bool in_box(double x, double from_bottom, float cx, float cy, float w, float h) {
    // Halves are cut to whole pixels. The left and bottom edges belong to the box, the right and
    // top ones do not: at scale 1 a value box ends at cx + 34, exactly where its right arrow
    // begins, and a click there counts for the arrow alone.
    const int half_w = static_cast<int>(w) / 2;
    const int half_h = static_cast<int>(h) / 2;
    return x >= cx - half_w && x < cx + half_w && from_bottom >= cy - half_h && from_bottom < cy + half_h;
}

void apply() {
    settings = settings_tmp;
    window_fromsettings();
    sound_apply_settings();
    config_save();
    // A changed model form takes effect at the next draw.
    kv6_rebuild_all();
}

void settings_mouse_button(double x, double y, int, int action, int) {
    if (action != WINDOW_PRESS)
        return;
    const float s = hud_menu_scale();
    const float L = hud_menu_left();
    const double from_bottom = static_cast<double>(settings.window_height) - y;
    // Committing comes before everything else, so a click on Apply includes the line just typed.
    // An empty line is not committed and leaves the old value, for texts too.
    if (settings_editing) {
        if (chat[0][0][0])
            hud_settings_commit(settings_editing, chat[0][0]);
        window_textinput(0);
        settings_editing = nullptr;
    }
    if (hud_menu_tab_click(TABS, 2, x, y))
        return;
    font_select(FONT_FIXEDSYS);
    const float half = font_length(APPLY_SIZE * s, "Apply") / 2;
    if (std::abs(x - (L + APPLY_X * s)) <= half && from_bottom >= 40 * s && from_bottom <= 70 * s) {
        apply();
        return;
    }
    for (int i = 0; i < descriptor_count(); i++) {
        SettingDescriptor* d = descriptor(i);
        const float cx = column_of(i, L, s) + 220 * s;
        const float cy = (450 - 40 * static_cast<float>(row_of(i))) * s;
        if (is_switch(d)) {
            if (in_box(x, from_bottom, cx, cy, 32 * s, 32 * s))
                int_value(d) = !int_value(d);
            continue;
        }
        if (in_box(x, from_bottom, cx, cy, 68 * s, 32 * s)) {
            settings_editing = d;
            value_text(d, chat[0][0], CHAT_LINE_SIZE);
            window_textinput(1);
            return;
        }
        if (d->type == SETTING_TEXT)
            continue;
        if (in_box(x, from_bottom, cx + 50 * s, cy, 32 * s, 32 * s))
            hud_settings_arrow(d, 1);
        else if (in_box(x, from_bottom, cx - 50 * s, cy, 32 * s, 32 * s))
            hud_settings_arrow(d, -1);
    }
}

void settings_key(int key, int action, int mods, int raw_key) {
    // Paste is matched on the raw GLFW key, not on a mapped action like the erase below.
    if (raw_key == GLFW_KEY_V && (mods & GLFW_MOD_CONTROL) && action == GLFW_PRESS && settings_editing) {
        hud_paste_clipboard();
        return;
    }
    if (settings_editing && key == ACTION_CHAT_ERASE && action != GLFW_PRESS) {
        size_t length = std::strlen(chat[0][0]);
        if (length > 0)
            chat[0][0][length - 1] = 0;
    }
}

} // namespace

// A text target needs room for max + 1 bytes, because the terminator follows the copied ones: with
// max 15, a line of 20 bytes fills indices 0 to 14 and the zero goes to 15.
void hud_settings_commit(SettingDescriptor* d, const char* line) {
    if (d->type == SETTING_TEXT) {
        char* out = static_cast<char*>(d->target);
        size_t length = std::min(std::strlen(line), static_cast<size_t>(std::max(d->max, 0)));
        std::memcpy(out, line, length);
        out[length] = 0;
    } else if (d->type == SETTING_INT) {
        if (!line[0] || !all_digits(line))
            return;
        // strtoll sets errno on overflow but never clears it, so an old ERANGE would otherwise
        // turn a small number into max.
        errno = 0;
        long long value = std::strtoll(line, nullptr, 10);
        if (errno == ERANGE || value > d->max)
            value = d->max;
        int_value(d) = value < 1 ? 0 : static_cast<int>(value);
    } else {
        int dots = 0;
        for (const char* p = line; *p; p++) {
            if (*p == '.')
                dots++;
            else if (*p < '0' || *p > '9')
                return;
        }
        if (dots > 1)
            return;
        // An empty line or a lone "." gets this far and reads as 0. A minus sign was already
        // refused above.
        float value = std::strtof(line, nullptr);
        value = std::min(value, static_cast<float>(d->max));
        float_value(d) = value > 0 ? value : 0;
    }
}

void hud_settings_arrow(SettingDescriptor* d, int direction) {
    if (d->type == SETTING_FLOAT) {
        float& v = float_value(d);
        v = direction > 0 ? std::min(v + 0.1F, static_cast<float>(d->max)) : std::max(v - 0.1F, 0.0F);
        return;
    }
    if (d->type != SETTING_INT || is_switch(d))
        return;
    int& v = int_value(d);
    int next = v;
    // Picks the nearest suggestion in the click's direction, whatever their order; next == v means
    // none was found yet. With 30, 120 and 60 and a value of 50, right first takes 120, then the
    // closer 60, and left gives 30. Past the last suggestion the value stays.
    if (d->suggestion_count > 0) {
        for (int k = 0; k < d->suggestion_count; k++) {
            int option = d->suggestions[k];
            if (direction > 0 && option > v && (next == v || option < next))
                next = option;
            if (direction < 0 && option < v && (next == v || option > next))
                next = option;
        }
    } else {
        // The INT_MAX test avoids a signed overflow, which the clamp below would come too late to
        // catch.
        next = direction > 0 ? (v == INT_MAX ? v : v + 1) : v - 1;
    }
    v = direction > 0 ? std::min(next, d->max) : std::max(next, 0);
}

// Filled by position, so the entries must follow the order of Screen's fields.
Screen hud_settings = {
    settings_init, nullptr, settings_render_2d, settings_key, nullptr, settings_mouse_button, nullptr, 0, 0,
};
