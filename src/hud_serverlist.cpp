#include "hud_serverlist.h"

#include "config.h"
#include "font.h"
#include "hud_ingame.h"
#include "log.h"
#include "main.h"
#include "network.h"
#include "texture.h"
#include "window.h"

#include <GL/glew.h>

#include <cstring>

namespace {

void serverlist_init() {
    network_disconnect();
    window_mousemode(WINDOW_MOUSE_FREE);
    window_textinput(1);
    hud_text_mode = HUD_TEXT_GLOBAL;
    chat[0][0][0] = 0;
}

void serverlist_render_2d(float, float) {
    const float s = hud_menu_scale();
    const float L = hud_menu_left();
    hud_menu_frame("Servers", nullptr, 0);
    font_select(FONT_FIXEDSYS);
    hud_color(1, 1, 1);
    font_render(L, 480 * s, 18 * s, "Join address");
    hud_color(0.2F, 0.2F, 0.2F);
    hud_fill(L, 458 * s, 600 * s, 22 * s);
    hud_color(1, 1, 1);
    char line[CHAT_LINE_SIZE + 2];
    std::snprintf(line, sizeof line, "%s_", chat[0][0]);
    font_render(L + 4 * s, 456 * s, 18 * s, line);
    hud_color(0.7F, 0.7F, 0.7F);
    font_render(L, 420 * s, 16 * s, "Type a kub:// address and press Enter.");
    hud_color(1, 1, 1);
}

void serverlist_key(int key, int action, int, int) {
    if (action == 1)
        return;
    if (key == ACTION_CHAT_ERASE) {
        size_t length = std::strlen(chat[0][0]);
        if (length > 0)
            chat[0][0][length - 1] = 0;
    } else if (key == ACTION_CHAT_ENTER && action == 0 && chat[0][0][0]) {
        char address[CHAT_LINE_SIZE];
        std::snprintf(address, sizeof address, "%s", chat[0][0]);
        if (network_connect_string(address))
            hud_change(&hud_ingame);
        else
            log_warn("Could not connect to %s", address);
    }
}

} // namespace

Screen hud_serverlist = {
    serverlist_init, nullptr, serverlist_render_2d, serverlist_key, nullptr, nullptr, nullptr, 0, 0,
};
