// The in-game screen's drawing: render_2d in its fixed order of steps, and
// render_3d for the HUD's own models.
#include "hud_ingame.h"

#include "camera.h"
#include "chat.h"
#include "config.h"
#include "font.h"
#include "frame.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "player.h"
#include "player_model.h"
#include "texture.h"
#include "tracer.h"
#include "weapon.h"
#include "window.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Angles in this file are radians unless a name or comment says degrees. This value is slightly
// short of pi, and RIGHT_ANGLE is exactly half of it, so sums of the two stay consistent.
constexpr float PI_HUD = 3.1415F;
constexpr float RIGHT_ANGLE = 1.57075F;
constexpr float CHAT_SHOWN = 10.0F;      // seconds a chat or kill line stays
// Seconds the damage indicator stays after gamestate.damage_time.
constexpr float DAMAGE_SHOWN = 0.5F;
// The hit marker in pixels, as the crosshair: strokes from the gap outwards.
constexpr float HIT_STROKE = 8.0F;
constexpr float HIT_THICKNESS = 2.0F;
constexpr float HIT_GAP = 8.0F;
constexpr float HIT_HEAD_GROWTH = 1.5F;
// Width of the download bar and the capture bar in layout units; both multiply it by View::s.
constexpr float BAR_WIDTH = 440.0F;
// Blocks across the minimap window. The 0.25 in minimap is this over MAP_TEXTURE (128 / 512), so
// changing one means changing the other.
constexpr float MINIMAP_BLOCKS = 128.0F;
constexpr float MAP_TEXTURE = 512.0F;
constexpr float OBJECT_SIZE = 12.0F;
constexpr float BASE_SHADE = 0.94F;
// 20 blocks, squared, so that distances are compared without a square root. It governs both the
// capture bar and the territory model of hud_ingame_render_3d.
constexpr float CAPTURE_REACH_SQUARED = 400.0F;
// Seconds over which the scope's kick settles, by weapon number. player_view caps the number at 2
// before indexing.
constexpr float SHOT_DELAY[3] = {0.5F, 0.1F, 1.0F};
// Indexed by weapon_target_part; aim_label turns away parts above 3 before it reads this.
constexpr const char* BODY_PARTS[4] = {"torso", "head", "arms", "legs"};
// The key names are literals, not looked up from the bindings. controls_help loops over a literal
// 18, so a new row needs that count changed too.
constexpr const char* CONTROLS_HELP[18][2] = {
    {"Movement", "W S A D"},  {"Fire", "L. Mouse"},       {"Gunsight", "R. Mouse"},    {"Weapons", "1-4/Wheel"},
    {"Reload", "R"},          {"Jump", "Space"},          {"Crouch", "CTRL"},          {"Sneak", "V"},
    {"Sprint", "SHIFT"},      {"View Score", "TAB"},      {"Map", "M"},                {"Change Team", ","},
    {"Change Weapon", "."},   {"Global Chat", "T"},       {"Team Chat", "Y"},          {"Color Select", "Arrow Keys"},
    {"Grab Color", "E"},      {"Quit", "ESC"},
};

// Text over the world (chat, kills, names): the small font at 1.5 times the
// 8-unit size it was drawn at, 6 px glyphs at 800 x 600 being unreadable, its
// lines as far apart, a dark ring around every glyph for light ground, and a
// fill lifted to a least brightness for dark ground.
constexpr float WORLD_TEXT = 12.0F;
constexpr float WORLD_LINE = 14.0F;
constexpr float RING_WIDTH = 1.0F / 12.0F; // of the text size, at least a pixel
constexpr float RING_ALPHA = 0.9F;
constexpr float FILL_LUMA = 0.7F;

// One frame's layout values.
struct View {
    // Window size in pixels.
    float W, H;
    // Multiplies most sizes, horizontal ones included, so that shapes keep their proportions in a
    // window of another aspect.
    float s;  // scale_y
    float sx; // scale_x
    // Seconds, read once a frame, so that every step measures age against the same moment.
    float now;
};

// Returns a reference, not a copy: hud_ingame_render_3d changes the real player entry through it.
Player& local() { return players[player_local_id()]; }

// Anything but 0 and 1 counts, negative numbers included.
bool spectator(int team) { return team != 0 && team != 1; }

// The mask turns a negative team, such as -1, into its byte value 255 before the lookup. Red is
// the lowest byte; shade multiplies all three channels, so BASE_SHADE darkens the colour by 6
// percent.
void team_color(int team, float shade = 1.0F) {
    const auto rgb = static_cast<uint32_t>(gamestate_team_color(team & 0xFF));
    hud_color((rgb & 0xFF) / 255.0F * shade, ((rgb >> 8) & 0xFF) / 255.0F * shade,
              ((rgb >> 16) & 0xFF) / 255.0F * shade);
}

// Formats into one line of text.
__attribute__((format(printf, 2, 0))) void format_line(char (&line)[300], const char* format, va_list args) {
    // The array reference in the signature keeps sizeof at 300. Longer text is cut at 299
    // characters and still terminated.
    std::vsnprintf(line, sizeof line, format, args);
}

// The text in `rgb` (red | green << 8 | blue << 16), a darker colour mixed with
// white until it is bright enough, inside its ring, so that it reads on grass,
// snow, water and sky alike; top-left at (x, y).
void world_text(float x, float y, float size, const char* line, uint32_t rgb) {
    float c[3] = {static_cast<float>(rgb & 0xFF) / 255.0F, static_cast<float>((rgb >> 8) & 0xFF) / 255.0F,
                  static_cast<float>((rgb >> 16) & 0xFF) / 255.0F};
    const float luma = 0.299F * c[0] + 0.587F * c[1] + 0.114F * c[2];
    if (luma < FILL_LUMA) {
        // The share of white that lands the luma exactly on FILL_LUMA. Pure blue has luma 0.114,
        // so t = 0.586 / 0.886 = 0.66 and the fill becomes about (0.66, 0.66, 1). The divisor
        // cannot reach zero, as luma is below 0.7 here.
        const float t = (FILL_LUMA - luma) / (1 - luma);
        for (float& channel : c)
            channel += t * (1 - channel);
    }
    // The fill is drawn twice side by side (the thin strokes of the small font
    // would otherwise be mostly ring), the ring all around that.
    const float o = std::max(1.0F, std::round(size * RING_WIDTH));
    hud_color(0, 0, 0, RING_ALPHA);
    // Twelve offsets less the two that the fill takes (dy 0 with dx 0 or 1) leave ten ring copies.
    // The ring spans dx -1 to 2 because the doubled fill is one offset wider than a single copy.
    // The fill must follow the ring, or the ring would darken it.
    for (int dx = -1; dx <= 2; dx++)
        for (int dy = -1; dy <= 1; dy++)
            if (dy || dx < 0 || dx > 1)
                font_render(x + static_cast<float>(dx) * o, y + static_cast<float>(dy) * o, size, line);
    hud_color(c[0], c[1], c[2]);
    font_render(x, y, size, line);
    font_render(x + o, y, size, line);
}

// The width is measured with the font selected at the time, so callers select the font first.
void world_text_centered(float x, float y, float size, const char* line, uint32_t rgb) {
    world_text(x - font_length(size, line) / 2, y, size, line, rgb);
}

// A team's colour as world_text takes it (black for spectators).
uint32_t team_rgb(int team) { return static_cast<uint32_t>(gamestate_team_color(team & 0xFF)); }

// The attribute has the compiler check the arguments against the format, as it does for printf.
// Text beyond format_line's limit is cut.
__attribute__((format(printf, 4, 5))) void text(float x, float y, float size, const char* format, ...) {
    char line[300];
    va_list args;
    va_start(args, format);
    format_line(line, format, args);
    va_end(args);
    font_render(x, y, size, line);
}

__attribute__((format(printf, 4, 5))) void centered(float x, float y, float size, const char* format, ...) {
    char line[300];
    va_list args;
    va_start(args, format);
    format_line(line, format, args);
    va_end(args);
    font_centered(x, y, size, line);
}

__attribute__((format(printf, 4, 5))) void right(float x, float y, float size, const char* format, ...) {
    char line[300];
    va_list args;
    va_start(args, format);
    format_line(line, format, args);
    va_end(args);
    hud_text_right(x, y, size, line);
}

// A rectangle centred on a point.
void icon(const Texture* t, float x, float y, float size) { texture_draw(t, x - size / 2, y + size / 2, size, size); }

// Draws one group of bars per sample. Traffic bars share one scale, on which the busiest sample
// fills the 160-unit height; ping has a scale of its own. The frame is white over the download
// screen and black otherwise.
void network_statistics(const View& v) {
    const float s = v.s;
    const float x = 8 * v.sx;
    if (network_map_transfer)
        hud_color(1, 1, 1);
    else
        hud_color(0, 0, 0);
    // A one-unit frame around the see-through graph area.
    hud_fill(7 * v.sx, 381 * s, 162 * s, 1 * s);
    hud_fill(7 * v.sx, 220 * s, 162 * s, 1 * s);
    hud_fill(7 * v.sx, 381 * s, 1 * s, 162 * s);
    hud_fill(7 * v.sx + 161 * s, 381 * s, 1 * s, 162 * s);
    font_select(FONT_TERMINAL);
    // Starts at 1 so that the divisions below are valid while every sample is still zero.
    int m = 1;
    for (const NetworkStat& e : network_stats)
        m = std::max(m, e.outgoing + e.incoming);
    for (int i = 0; i < NETWORK_STATS_SIZE; i++) {
        const NetworkStat& e = network_stats[i];
        const float cx = x + 4 * i * s;
        const float total = static_cast<float>(e.outgoing + e.incoming) / m * 160;
        const float in = static_cast<float>(e.incoming) / m * 160;
        // One unit of height per 25 of ping: 500 gives 20 units, and 4000 or more fills the graph.
        const float ping = std::min(e.ping / 25.0F, 160.0F);
        // The order makes the bars readable: blue is the total, green for incoming covers its
        // lower part, so the blue left showing is outgoing. With m = 400, 300 out and 100 in give
        // a blue bar of 160 with green over the lowest 40. Red for ping goes over both.
        hud_color(0, 0, 1);
        hud_fill(cx, (220 + total) * s, 4 * s, total * s);
        if (i == 0)
            text(x + 80 * s, 212 * s, 8 * s, "out: %i b/s", e.outgoing);
        hud_color(0, 1, 0);
        hud_fill(cx, (220 + in) * s, 4 * s, in * s);
        if (i == 0)
            text(x, 212 * s, 8 * s, "in: %i b/s", e.incoming);
        hud_color(1, 0, 0);
        hud_fill(cx, (220 + ping) * s, 4 * s, ping * s);
        if (i == 0)
            text(x, 202 * s, 8 * s, "ping: %i", e.ping);
    }
    // Later steps count on FONT_FIXEDSYS and white, so each step that changes them puts them back.
    font_select(FONT_FIXEDSYS);
    hud_color(1, 1, 1);
}

void download_screen(const View& v) {
    const float s = v.s;
    hud_color(1, 1, 1);
    const float h = 0.7F * v.H;
    // Drawn at 4:3 from the window's height and centred across, whatever the window's own aspect.
    texture_draw(&texture_splash, (v.W - h * 4 / 3) / 2, 560 * s, h * 4 / 3, h);
    char line[64];
    const float p = hud_download_progress(line, sizeof line);
    // The grey rest and the yellow fill meet at left + width * p without overlapping. At p = 0.25
    // the fill is 110 units wide and the rest 330.
    const float left = (v.W - BAR_WIDTH * s) / 2;
    hud_color(0x44 / 255.0F, 0x44 / 255.0F, 0x44 / 255.0F);
    texture_draw(&texture_white, left + BAR_WIDTH * s * p, v.H / 4, BAR_WIDTH * s * (1 - p), 20 * s);
    hud_color(1, 1, 50 / 255.0F);
    texture_draw(&texture_white, left, v.H / 4, BAR_WIDTH * s * p, 20 * s);
    hud_color(0x45 / 255.0F, 0x45 / 255.0F, 0x45 / 255.0F);
    font_centered(v.W / 2, 130 * s, 27 * s, line);
    hud_color(1, 1, 1);
}

// Draws only the words; the figures and guns beside them come from hud_ingame_render_3d, which
// reads the same hud_selection. The third choice of the team prompt stands in the middle, between
// the two teams.
void selection_prompts(const View& v) {
    const float s = v.s;
    hud_color(1, 0, 0);
    if (hud_selection == HUD_SELECTION_TEAM) {
        centered(v.W / 4, 61 * s, 18 * s, "Press 1 to join %s", gamestate.teams[0].name);
        centered(3 * v.W / 4, 61 * s, 18 * s, "Press 2 to join %s", gamestate.teams[1].name);
        centered(v.W / 2, 61 * s, 18 * s, "Press 3 to spectate");
    } else if (hud_selection == HUD_SELECTION_WEAPON) {
        centered(v.W / 4, 61 * s, 18 * s, "Press 1 to select");
        centered(v.W / 2, 61 * s, 18 * s, "Press 2 to select");
        centered(3 * v.W / 4, 61 * s, 18 * s, "Press 3 to select");
    }
    hud_color(1, 1, 1);
}

void scoreboard(const View& v) {
    const float s = v.s;
    if (network_connected && network_logged_in) {
        font_select(FONT_TERMINAL);
        hud_color(1, 0, 0);
        centered(v.W / 2, 0.92F * v.H, 8 * s, "PING: %ims", network_ping());
        font_select(FONT_FIXEDSYS);
    }
    // Team 0 heads the left quarter and team 1 the right, the same x positions as columns 1 and 3
    // below.
    for (int team = 0; team < 2; team++) {
        team_color(team);
        const float x = team == 0 ? v.W / 4 : 3 * v.W / 4;
        if (gamestate.gamemode == GAMEMODE_CTF) {
            // The ctf fields count teams from 1, so team_1_score belongs to team 0.
            const int score = team == 0 ? gamestate.ctf.team_1_score : gamestate.ctf.team_2_score;
            centered(x, 487 * s, 53 * s, "%i-%i", score, gamestate.ctf.capture_limit);
        } else if (gamestate.gamemode == GAMEMODE_TC) {
            // Nothing shown keeps a score for this mode, so it is counted afresh each frame: every
            // territory held by the team adds one.
            int owned = 0;
            for (int i = 0; i < gamestate.tc.territory_count; i++)
                owned += gamestate.tc.territories[i].team == team;
            centered(x, 487 * s, 53 * s, "%i-%i", owned, gamestate.tc.territory_count);
        }
    }
    int rows[PLAYERS_MAX];
    for (int column = 1; column <= 3; column++) {
        const int count = hud_scoreboard_rows(column, rows);
        const float x = column * v.W / 4;
        for (int r = 0; r < count; r++) {
            const Player& p = players[rows[r]];
            // Tested before alive, so the local player's row stays yellow even when dead.
            if (rows[r] == player_local_id())
                hud_color(1, 1, 0);
            else if (p.alive)
                hud_color(1, 1, 1);
            else
                hud_color(0.6F, 0.6F, 0.6F);
            // y grows upwards, so later rows subtract: row 0 is at 427 units and row 5 at 337.
            const float y = (427 - 18 * r) * s;
            hud_text_right(x, y, 18 * s, p.name);
            text(x + 8.82F * s, y, 18 * s, "#%i", rows[r]);
            // The spectator column shows no kills.
            if (column != 2)
                text(x + 44.1F * s, y, 18 * s, "%i", p.kills);
        }
    }
    hud_color(1, 1, 1);
}

// Four strokes on the diagonals around the crosshair while a hit is fresh:
// white, or red, longer and thicker for a headshot; fading out.
void hit_marker(const View& v) {
    const float age = v.now - hud_hit_time;
    // A negative hud_hit_time means there is no hit to show. An age below zero is refused as well,
    // since it would give an alpha above 1.
    if (hud_hit_time < 0 || age < 0 || age >= HUD_HIT_SHOWN)
        return;
    // Sizes here are pixels and are not multiplied by v.s, like the 16-pixel crosshair they
    // surround.
    const float k = hud_hit_head ? HIT_HEAD_GROWTH : 1.0F;
    const float length = HIT_STROKE * k, thickness = std::round(HIT_THICKNESS * k), gap = HIT_GAP * k;
    // Fades in a straight line: 0.15 s after the hit the marker is at half strength.
    const float alpha = 1 - age / HUD_HIT_SHOWN;
    const float shade = hud_hit_head ? 0.0F : 1.0F;
    for (int q = 0; q < 4; q++) {
        // The strokes lie at 45, 135, 225 and 315 degrees. Each is placed by its middle, hence gap
        // plus half the length: 12 pixels from the centre for a body hit, 18 for a headshot.
        const float angle = PI_HUD / 4 + static_cast<float>(q) * PI_HUD / 2;
        const float reach = gap + length / 2;
        const float x = v.W / 2 + reach * std::cos(angle), y = v.H / 2 + reach * std::sin(angle);
        hud_color(0, 0, 0, alpha * 0.8F); // a dark edge, for light ground
        // Two pixels longer and thicker than the coloured stroke, which leaves an edge of one
        // pixel on each side.
        texture_draw_rotated(&texture_white, x, y, length + 2, thickness + 2, angle);
        hud_color(1, shade, shade, alpha);
        texture_draw_rotated(&texture_white, x, y, length, thickness, angle);
    }
    hud_color(1, 1, 1);
}

// Third person counts even without hud_spectate_follow, so the death camera gets the target's name
// and the countdown too. render_2d_steps asks for the flag in both modes before it draws another
// player's view.
bool following() {
    return camera.mode == CAMERA_MODE_THIRD_PERSON || (camera.mode == CAMERA_MODE_SPECTATOR && hud_spectate_follow);
}

void spectating(const View& v) {
    const float s = v.s;
    // The mask keeps the index in range only while PLAYERS_MAX is a power of two.
    const int target = hud_spectate_target & (PLAYERS_MAX - 1);
    if (target != player_local_id()) {
        font_select(FONT_TERMINAL);
        world_text_centered(v.W / 2, v.H / 4, WORLD_TEXT * s, players[target].name, team_rgb(players[target].team));
        font_select(FONT_FIXEDSYS);
    }
    hud_color(1, 1, 1);
    font_centered(v.W / 2, v.H, 18 * s, "Click to switch players");
    // Shown only until respawn_time seconds after death. This bound also keeps the number from
    // hud_respawn_count at 0 or above.
    if (v.now - gamestate.death_time <= gamestate.respawn_time) {
        hud_color(1, 0, 0);
        // Also plays the beep, so it is called only while the countdown is drawn.
        const int n = hud_respawn_count(v.now);
        // While following, the number moves up from 53 to 106 units, because player_view puts the
        // health at 53.
        centered(v.W / 2, (hud_spectate_follow ? 106 : 53) * s, 53 * s, "INSERT COIN:%i", n);
        hud_color(1, 1, 1);
    }
}

// Both times are compared with window time. The local player's last shot is taken from the weapon
// module, another player's from that player's entry.
float last_shot_of(int id) { return id == player_local_id() ? weapon_last_shot : players[id].gun_shoot_timer; }

const Texture* scope_image(int weapon) {
    switch (weapon) {
    case 1: return &texture_gun_smg;
    case 2: return &texture_gun_shotgun;
    default: return &texture_gun_semi;
    }
}

const Texture* ammo_icon(int weapon) {
    switch (weapon) {
    case 1: return &texture_ammo_smg;
    case 2: return &texture_ammo_shotgun;
    default: return &texture_ammo_semi;
    }
}

void player_view(const View& v, int id, bool is_local) {
    const float s = v.s;
    const Player& p = players[id];
    hud_color(1, 1, 1);
    // The scope replaces the crosshair only for a living player who holds the gun and has the
    // secondary input set.
    if (p.held_tool == TOOL_GUN && p.alive && (p.input & PLAYER_INPUT_SECONDARY)) {
        const int weapon = std::min<int>(p.weapon, 2);
        const float t = v.now - last_shot_of(id);
        // The scope jumps to 1.25 times its size at the shot and shrinks back over the weapon's
        // delay. For weapon 0, 0.25 s after a shot, it is 1 + 0.25 * (1 - 0.5) = 1.125. The
        // maximum holds it at 1 once the delay has passed.
        const float k = std::max(1.0F, 1 + 0.25F * (1 - t / SHOT_DELAY[weapon]));
        const Texture* scope = scope_image(weapon);
        const float h = k * v.H;
        // Keeps the image's aspect; a texture with no height is drawn square instead of dividing
        // by zero.
        const float w = scope->height > 0 ? h * scope->width / scope->height : h;
        const float left = (v.W - w) / 2;
        const float top = (v.H + h) / 2;
        texture_draw(scope, left, top, w, h);
        if (scope->width > 0) {
            // The image is only w wide, so its outermost texture columns are stretched over the
            // gaps at the left and right, which leaves no world visible beside the scope.
            const float column = 1.0F / scope->width;
            texture_draw_sector(scope, 0, top, left, h, 0, 0, column, 1);
            texture_draw_sector(scope, left + w, top, v.W - left - w, h, 1 - column, 0, column, 1);
        }
    } else {
        texture_draw(&texture_target, (v.W - 16) / 2, (v.H + 16) / 2, 16, 16);
    }
    if (is_local)
        hit_marker(v);

    if (is_local && v.now - gamestate.damage_time < DAMAGE_SHOWN) {
        // Facing minus the direction towards the source. The second atan2 points from the source
        // to the camera, and adding PI_HUD turns it round. Facing +x with the source ahead on +x
        // gives 0 - pi + pi = 0, so the indicator is unturned for damage from straight ahead.
        const float angle = std::atan2(p.orientation[2], p.orientation[0]) -
                            std::atan2(camera.z - gamestate.damage_source[2], camera.x - gamestate.damage_source[0]) +
                            PI_HUD;
        texture_draw_rotated(&texture_indicator, v.W / 2, v.H / 2, 200, 200, angle);
    }

    const int health = is_local ? gamestate.health : (p.alive ? 100 : 0);
    if (health <= 30)
        hud_color(1, 0, 0);
    else
        hud_color(1, 1, 1);
    right(v.W / 2, 53 * s, 53 * s, "%i", health);
    texture_draw(&texture_health, v.W / 2, 44 * s, 32 * s, 32 * s);

    hud_color(1, 1, 0);
    // Moves the counter left to make room for the 64-unit palette in the corner.
    const float shift = p.held_tool == TOOL_BLOCK ? 64 * s : 0;
    const Texture* counter_icon = &texture_block;
    char counter[32];
    if (p.held_tool == TOOL_GRENADE) {
        std::snprintf(counter, sizeof counter, "%i", is_local ? gamestate.grenades : 3);
        counter_icon = &texture_grenade;
    } else if (p.held_tool == TOOL_GUN) {
        const int ammo = is_local ? gamestate.ammo : p.ammo;
        const int reserve = is_local ? gamestate.ammo_reserved : p.ammo_reserved;
        std::snprintf(counter, sizeof counter, "%i-%i", ammo, reserve);
        counter_icon = ammo_icon(p.weapon);
        // Only the loaded rounds count here: 0-30 is red as well. The colour must be set before
        // the icon and number are drawn, as both use it.
        if (ammo == 0)
            hud_color(1, 0, 0);
    } else {
        // Reached with the spade as well as with blocks in hand.
        std::snprintf(counter, sizeof counter, "%i", is_local ? gamestate.blocks : 50);
    }
    texture_draw(counter_icon, v.W - 44 * s - shift, 44 * s, 32 * s, 32 * s);
    hud_text_right(v.W - 44 * s - shift, 53 * s, 53 * s, counter);

    if (p.held_tool == TOOL_BLOCK) {
        int j = 0, i = 0;
        // The colour is packed red lowest, as hud_palette_find expects. A colour that matches no
        // cell gets no marker, but the palette is still drawn.
        if (hud_palette_find(p.color.red | p.color.green << 8 | p.color.blue << 16, &j, &i)) {
            // Flips between black and white four times a second, so the marker stands out beside
            // any colour.
            const float grey = std::lround(4 * v.now) & 1 ? 1.0F : 0.0F;
            hud_color(grey, grey, grey);
            // Moves 8 units per column and row, starting one unit left of and above the palette's
            // corner. The palette is drawn afterwards, over it.
            hud_fill(v.W + (8 * j - 65) * s, (65 - 8 * i) * s, 8 * s, 8 * s);
        }
        hud_color(1, 1, 1);
        texture_draw(&texture_color_palette, v.W - 64 * s, 64 * s, 64 * s, 64 * s);
    }
    hud_color(1, 1, 1);
}

void controls_help(const View& v) {
    const float s = v.s;
    hud_color(1, 1, 1);
    texture_draw(&texture_splash, (v.W - 240 * s) / 2, 599 * s, 240 * s, 180 * s);
    hud_color(1, 1, 0);
    font_centered(v.W / 2, 420 * s, 27 * s, "CONTROLS");
    // Keys start a little right of the middle, where the action names end: one space wide, less an
    // eighth of the text size.
    const float space = font_length(18 * s, " ") - 0.125F * 18 * s;
    for (int k = 0; k < 18; k++) {
        const float y = (393 - 18 * k) * s;
        hud_text_right(v.W / 2, y, 18 * s, CONTROLS_HELP[k][0]);
        font_render(v.W / 2 + space, y, 18 * s, CONTROLS_HELP[k][1]);
    }
    hud_color(1, 1, 1);
}

void chat_lines(const View& v) {
    const float s = v.s;
    const float size = WORLD_TEXT * s, step = WORLD_LINE * s;
    constexpr uint32_t WHITE = 0xFFFFFF;
    font_select(FONT_TERMINAL);
    if (hud_text_mode != HUD_TEXT_NONE) {
        world_text(11 * s, 0.15F * v.H + 2 * step, size, hud_text_mode == HUD_TEXT_GLOBAL ? "Global:" : "Team:", WHITE);
        // chat[0][0] is the line being typed. The buffer is larger than a chat line to fit the
        // underscore that serves as a cursor.
        char line[CHAT_LINE_SIZE + 2];
        std::snprintf(line, sizeof line, "%s_", chat[0][0]);
        world_text(11 * s, 0.15F * v.H + step, size, line, WHITE);
    }
    // Slot 1 is the top line and higher slots go below it. While a message is being typed all six
    // show, whatever their age.
    for (int j = 1; j <= 6; j++)
        if (v.now - chat_timer[0][j] < CHAT_SHOWN || hud_text_mode != HUD_TEXT_NONE)
            world_text(11 * s, 0.15F * v.H - step * static_cast<float>(j - 1), size, chat[0][j],
                       static_cast<uint32_t>(chat_color[0][j]));
    // The second list, at the top of the window, goes by age alone; typing does not bring its old
    // lines back.
    for (int j = 1; j <= 6; j++)
        if (v.now - chat_timer[1][j] < CHAT_SHOWN)
            world_text(11 * s, v.H - 22 * s - step * static_cast<float>(j - 1), size, chat[1][j],
                       static_cast<uint32_t>(chat_color[1][j]));
    font_select(FONT_FIXEDSYS);
    hud_color(1, 1, 1);
}

// Shows the capture of a nearby territory as two rectangles: the capturing team's colour from the
// left, the holder's colour for the rest.
void capture_bar(const View& v) {
    if (gamestate.gamemode != GAMEMODE_TC)
        return;
    const GameStateProgressBar& bar = gamestate.progressbar;
    // The index is checked before it is used; one past the last territory means there is nothing
    // to show.
    if (bar.territory >= gamestate.tc.territory_count)
        return;
    const GameStateTerritory& t = gamestate.tc.territories[bar.territory];
    // Carries the last reported progress forward to the present, so the bar moves smoothly between
    // updates. Progress 0.4 with rate 2, three seconds after the update, gives 0.4 + 3 * 2 * 0.05
    // = 0.7.
    const float p = bar.progress + (v.now - bar.update) * bar.rate * 0.05F;
    const Player& me = local();
    // Territory positions are in map order: pos[1] is the world's z, and pos[2] is a height
    // counted downwards, hence 63 minus it.
    const float dx = t.pos[0] - me.pos[0], dy = (63 - t.pos[2]) - me.pos[1], dz = t.pos[1] - me.pos[2];
    // No bar when the capturing team already holds the territory, when the fraction is not
    // strictly between 0 and 1, or at 20 blocks and beyond.
    if (t.team == bar.team || !(p > 0 && p < 1) || dx * dx + dy * dy + dz * dz >= CAPTURE_REACH_SQUARED)
        return;
    const float s = v.s;
    const float left = (v.W - BAR_WIDTH * s) / 2;
    team_color(t.team);
    texture_draw(&texture_white, left + BAR_WIDTH * s * p, v.H / 4, BAR_WIDTH * s * (1 - p), 20 * s);
    team_color(bar.team);
    texture_draw(&texture_white, left, v.H / 4, BAR_WIDTH * s * p, 20 * s);
    hud_color(1, 1, 1);
}

// Where map objects go: a map position (x, z) at (left + (x - vx) s, top - (z - vz) s),
// clamped into the window when `clamp` is set.
struct MapFrame {
    // left, top: screen position of the frame's corner. s: pixels per block. vx, vz: map position
    // at that corner. size: blocks across the frame.
    float left, top, s, vx, vz, size;
    bool clamp;
    bool place(float x, float z, float* sx, float* sy) const {
        float mx = x - vx, mz = z - vz;
        // Judged before clamping, and the screen position is written either way. With vx = 100 and
        // size 128, x = 300 is 200 blocks in: it is pinned to the edge at 128 and the result is
        // false. Bases, intel and territories ignore the result and so stay on the border.
        const bool inside = mx > 0 && mx < size && mz > 0 && mz < size;
        if (clamp) {
            mx = std::clamp(mx, 0.0F, size);
            mz = std::clamp(mz, 0.0F, size);
        }
        *sx = left + mx * s;
        *sy = top - mz * s;
        return inside;
    }
};

void map_objects(const MapFrame& f, const View& v) {
    const float size = OBJECT_SIZE * v.s;
    float x = 0, y = 0;
    if (gamestate.gamemode == GAMEMODE_CTF) {
        const GameStateCtf& ctf = gamestate.ctf;
        const float* bases[2] = {ctf.team_1_base, ctf.team_2_base};
        const GameStateIntel* intels[2] = {&ctf.team_1_intel, &ctf.team_2_intel};
        for (int team = 0; team < 2; team++) {
            // A base at (0, 0) is taken as not set and is skipped.
            if (bases[team][0] > 0 || bases[team][1] > 0) {
                f.place(bases[team][0], bases[team][1], &x, &y);
                team_color(team, BASE_SHADE);
                icon(nullptr, x, y, size);
                hud_color(1, 1, 1);
                icon(&texture_medical, x, y, size);
            }
            // A set bit means the team's intel is being carried, as hud_ingame_render_3d also
            // reads it, so there is no place on the ground to draw.
            if (!(ctf.intels & (1 << team))) {
                f.place(intels[team]->pos[0], intels[team]->pos[1], &x, &y);
                team_color(team);
                icon(&texture_intel, x, y, size);
            }
        }
    } else if (gamestate.gamemode == GAMEMODE_TC) {
        for (int i = 0; i < gamestate.tc.territory_count; i++) {
            const GameStateTerritory& t = gamestate.tc.territories[i];
            f.place(t.pos[0], t.pos[1], &x, &y);
            team_color(t.team, BASE_SHADE);
            icon(&texture_command, x, y, size);
        }
    }
    const Player& me = local();
    // A spectator camera shows the players of both teams; any other camera shows only those of the
    // local player's team.
    const bool all = camera.mode == CAMERA_MODE_SPECTATOR;
    for (int id = 0; id < PLAYERS_MAX; id++) {
        const Player& p = players[id];
        if (!p.connected || !p.alive || spectator(p.team) || (!all && p.team != me.team))
            continue;
        const bool is_local = id == player_local_id();
        // The local marker follows the camera, which is also what minimap centres its window on,
        // so it sits in the middle there.
        const float px = is_local ? camera.x : p.pos[0];
        const float pz = is_local ? camera.z : p.pos[2];
        if (!f.place(px, pz, &x, &y)) // players outside the window are left out
            continue;
        float angle;
        if (is_local) {
            hud_color(0, 1, 1);
            angle = camera.rot_x + PI_HUD;
        } else {
            team_color(p.team);
            angle = -std::atan2(p.orientation[2], p.orientation[0]) - RIGHT_ANGLE;
        }
        texture_draw_rotated(&texture_player, x, y, size, size, angle);
    }
    hud_color(1, 1, 1);
}

// Passed to tracer_minimap as its drawing callback, so the signature has to stay as that function
// expects.
void tracer_sprite(float x, float y, float size, float angle) {
    texture_draw_rotated(&texture_tracer, x, y, size, size, angle);
}

void minimap(const View& v) {
    const float s = v.s;
    // Map position of the window's top-left corner: a camera at x = 200 gives 136, which is
    // texture coordinate 136 / 512 = 0.266.
    const float vx = camera.x - MINIMAP_BLOCKS / 2;
    const float vz = camera.z - MINIMAP_BLOCKS / 2;
    char label[3];
    hud_grid_label(camera.x, camera.z, label);
    team_color(local().team);
    font_centered(v.W - 79 * s, 456 * s, 20 * s, label);
    // A black square one unit larger on each side, drawn first, serves as the map's border.
    hud_color(0, 0, 0);
    hud_fill(v.W - 144 * s, 586 * s, 130 * s, 130 * s);
    hud_color(1, 1, 1);
    texture_draw_sector(&texture_minimap, v.W - 143 * s, 585 * s, 128 * s, 128 * s, vx / MAP_TEXTURE, vz / MAP_TEXTURE,
                        0.25F, 0.25F);
    const MapFrame frame {v.W - 143 * s, 585 * s, s, vx, vz, MINIMAP_BLOCKS, true};
    // The last pair of numbers differs with the first argument: here it is the window's map
    // position, in full_map the map's place on the screen.
    tracer_minimap(0, s, vx, vz, tracer_sprite);
    map_objects(frame, v);
}

void full_map(const View& v) {
    const float s = v.s;
    const float left = (v.W - 513 * s) / 2;
    const float top = (512 + 87.0F / 2 + 1) * s;
    hud_color(1, 1, 1);
    texture_draw(&texture_minimap, left, top, 512 * s, 512 * s);
    font_select(FONT_TERMINAL);
    // One letter per 64-block column and one digit per row, centred on their squares. They must
    // agree with hud_grid_label, which names the same squares.
    for (int k = 0; k < 8; k++) {
        const char letter[2] = {static_cast<char>('A' + k), 0};
        const char digit[2] = {static_cast<char>('1' + k), 0};
        font_centered(left + (32 + 64 * k) * s, top + 8 * s, 8 * s, letter);
        font_centered(left - 8 * s, top - (28 + 64 * k) * s, 8 * s, digit);
    }
    font_select(FONT_FIXEDSYS);
    // One layout unit per block with the origin at the map's corner. Nothing is clamped, as the
    // whole map is in view.
    const MapFrame frame {left, top, s, 0, 0, MAP_TEXTURE, false};
    tracer_minimap(1, s, left, top, tracer_sprite);
    map_objects(frame, v);
}

void aim_label(const View& v) {
    const int id = weapon_target_player;
    const int part = weapon_target_part;
    // Guards both lookups: the player array by id, and the four names of BODY_PARTS by part.
    if (id < 0 || id >= PLAYERS_MAX || part > 3)
        return;
    const Player& p = players[id];
    const int my_team = local().team;
    // Players get the label only for their own team, so aiming at an enemy does not give the name
    // away. Spectators get it for everyone.
    if (!spectator(my_team) && my_team != p.team)
        return;
    font_select(FONT_TERMINAL);
    char line[64];
    std::snprintf(line, sizeof line, "%s's %s", p.name, BODY_PARTS[part]);
    world_text_centered(v.W / 2, 0.2F * v.H, WORLD_TEXT * v.s, line, team_rgb(p.team));
    font_select(FONT_FIXEDSYS);
    hud_color(1, 1, 1);
}

void exit_prompt(const View& v) {
    const float s = v.s;
    hud_color(1, 0, 0);
    font_centered(v.W / 2, v.H / 2 + 53 * s, 53 * s, "EXIT GAME? Y/N");
    // Counts from the zero of window time, rounded to the nearest second: 125.6 becomes 126, shown
    // as 2m6s.
    const long seconds = std::lround(v.now);
    right(v.W, v.H, 27 * s, "Playing for %lim%lis", seconds / 60, seconds % 60);
    hud_color(1, 1, 1);
}

// Selects its own font and colour, since it is also called straight after the download screen.
void frame_rate(const View& v) {
    if (!settings.show_fps)
        return;
    const float s = v.s;
    font_select(FONT_FIXEDSYS);
    hud_color(1, 1, 1);
    text(11 * s, 0.33F * v.H, 20 * s, "PING: %ims", network_ping());
    text(11 * s, 0.33F * v.H - 20 * s, 20 * s, "FPS: %i", fps);
}

} // namespace

float hud_download_progress(char* text, size_t size) {
    const int received = static_cast<int>(network_map_received / 1024);
    const int total = static_cast<int>(network_map_total / 1024);
    // The announced size may be an estimate: past it, the count alone is true.
    if (network_map_total > 0 && network_map_received > network_map_total)
        std::snprintf(text, size, "Loading Map %iKB", received);
    else
        std::snprintf(text, size, "Loading Map %iKB/%iKB", received, total);
    // With no announced size there is nothing to divide by, so the bar stays empty.
    if (network_map_total == 0)
        return 0;
    return std::clamp(static_cast<float>(network_map_received) / static_cast<float>(network_map_total), 0.0F, 1.0F);
}

void hud_grid_label(float x, float z, char out[3]) {
    // Squares are 64 blocks wide: x = 450 is 7.03 squares in, cut to 7, which gives H. There is no
    // range check, so x = 512 would give I; the cast cuts towards zero, so a position just below 0
    // still gives A.
    out[0] = static_cast<char>('A' + static_cast<int>(x / 64));
    out[1] = static_cast<char>('1' + static_cast<int>(z / 64));
    out[2] = 0;
}

int hud_scoreboard_rows(int column, int out[256]) {
    int count = 0;
    for (int id = 0; id < PLAYERS_MAX; id++) {
        const Player& p = players[id];
        if (!p.connected)
            continue;
        // Every team other than 0 and 1 goes to the middle column.
        const int c = p.team == 0 ? 1 : p.team == 1 ? 3 : 2;
        if (c == column)
            out[count++] = id;
    }
    // Stable, so players with equal kills stay in id order and do not trade rows from frame to
    // frame.
    std::stable_sort(out, out + count, [](int a, int b) { return players[a].kills > players[b].kills; });
    return count;
}

int hud_respawn_count(float now) {
    // The elapsed time is cut to whole seconds: with a wait of 5, 2.7 s after death gives 5 - 2 =
    // 3.
    const int n = gamestate.respawn_time - static_cast<int>(now - gamestate.death_time);
    // Called every frame, so the stored number is what limits the beep to once per change. It is
    // kept in 8 bits, so n has to stay within 0 to 255 for the comparison to work.
    if (n != gamestate.respawn_countdown_shown) {
        if (n <= 3 && hud_hooks().sound)
            hud_hooks().sound(n == 1 ? "wav/beep1.wav" : "wav/beep2.wav");
        gamestate.respawn_countdown_shown = static_cast<uint8_t>(n);
    }
    return n;
}

namespace {

// Declared ahead because the wrapper below calls it before its definition.
void render_2d_steps(float scale_x, float scale_y);

} // namespace

void hud_ingame_render_2d(float scale_x, float scale_y) {
    // Many small texts: drawn in batches, in order with the textured rectangles.
    font_batch(1);
    // Kept as a separate function because it returns early in places; this way the batch is ended
    // on every path.
    render_2d_steps(scale_x, scale_y);
    font_batch(0);
}

namespace {

void render_2d_steps(float scale_x, float scale_y) {
    // The order follows View's fields, so scale_y comes before scale_x.
    const View v {static_cast<float>(settings.window_width), static_cast<float>(settings.window_height), scale_y,
                  scale_x, window_time()};
    Player& me = local();
    // Set before the early returns so that it is renewed every frame. In first person the view
    // model gives way to an open team or weapon prompt; spectators have none.
    hud_ingame.draw_viewmodel =
        !spectator(me.team) && (hud_selection == HUD_SELECTION_NONE || camera.mode != CAMERA_MODE_FIRST_PERSON);
    font_select(FONT_FIXEDSYS);
    hud_color(1, 1, 1);

    if (window_key_down(ACTION_NETWORK_STATS))
        network_statistics(v);
    // During a map download only the statistics, the download screen and the frame rate are drawn.
    if (network_map_transfer) {
        download_screen(v);
        frame_rate(v);
        return;
    }
    // Skips everything below, the exit prompt and the frame rate included; the network statistics
    // above are already drawn.
    if (window_key_down(ACTION_HIDE_HUD))
        return;
    selection_prompts(v);
    if (window_key_down(ACTION_VIEW_SCORE) || camera.mode == CAMERA_MODE_OVERVIEW)
        scoreboard(v);
    if (following())
        spectating(v);
    // Riding along with another player shows that player's view; a free or
    // death camera in third person does not (its countdown sits where the
    // health would).
    if (camera.mode == CAMERA_MODE_FIRST_PERSON)
        player_view(v, player_local_id(), true);
    else if ((camera.mode == CAMERA_MODE_THIRD_PERSON || camera.mode == CAMERA_MODE_SPECTATOR) && hud_spectate_follow)
        player_view(v, hud_spectate_target & (PLAYERS_MAX - 1), false);
    // The overview camera shows the key list instead of chat, and neither map.
    if (camera.mode == CAMERA_MODE_OVERVIEW)
        controls_help(v);
    else
        chat_lines(v);
    capture_bar(v);
    if (camera.mode != CAMERA_MODE_OVERVIEW) {
        if (window_key_down(ACTION_VIEW_MAP))
            full_map(v);
        else
            minimap(v);
    }
    aim_label(v);
    if (hud_exit_prompt)
        exit_prompt(v);
    // chat_popup_timer is the moment the popup began. It comes late in the order so that it lies
    // over the rest of the HUD.
    if (v.now - chat_popup_timer < chat_popup_duration) {
        hud_color_rgb(static_cast<uint32_t>(chat_popup_color));
        font_centered(v.W / 2, v.H / 2, 53 * v.s, chat_popup);
    }
    hud_color(1, 1, 1);
    frame_rate(v);
}

// Turns a model's pivot and size numbers into the units used to move it.
constexpr float MODEL_SHIFT = 0.05F;
constexpr float TOOL_SPIN = 57.4F; // degrees per second
constexpr float PROMPT_SPIN = 90.0F;
constexpr float HUD_NEAR = 0.1F;
constexpr float HUD_FAR = 128.0F;
constexpr float FIGURE_EYE = 1.25F; // a standing eye above the feet

// Draws a model at (x, y, z) of camera space, turned about the vertical axis,
// centred on its own middle.
void model_at(KV6Model* m, uint8_t team, float x, float y, float z, float yaw, float scale) {
    matrix_select(matrix_model);
    matrix_push();
    matrix_translate(x, y, z);
    matrix_rotate(yaw, 0, 1, 0);
    matrix_scale(scale);
    // The last transform written is the first applied, so the model is centred before it is scaled
    // and turned, and it spins in place. A pivot of 10 in a size of 12 moves it (10 - 6) * 0.05 =
    // 0.2. The model's z is the vertical, which is why zpiv stands in the middle.
    matrix_translate((m->xpiv - m->xsiz / 2.0F) * MODEL_SHIFT, (m->zpiv - m->zsiz / 2.0F) * MODEL_SHIFT,
                     (m->ypiv - m->ysiz / 2.0F) * MODEL_SHIFT);
    matrix_upload();
    kv6_render(m, team);
    matrix_pop();
}

KV6Model* gun_model(int weapon) { return weapon_model(weapon); }

// A standing figure of `team` with its feet at (x, y, z) of camera space, turned
// by `yaw` degrees from facing +x.
void figure(int team, float x, float y, float z, float yaw) {
    // A zeroed temporary, never entered in `players`, so drawing it leaves the game's state alone.
    Player f {};
    f.connected = 1;
    f.alive = 1;
    f.team = static_cast<int8_t>(team);
    f.held_tool = TOOL_GUN;
    const float a = yaw * PI_HUD / 180.0F;
    // Yaw 0 faces +x and yaw 90 faces -z, away from the viewer in camera space.
    const float facing[3] = {std::cos(a), 0, -std::sin(a)};
    for (int i = 0; i < 3; i++)
        f.orientation[i] = f.orientation_smooth[i] = facing[i];
    f.pos[0] = f.physics_eye[0] = x;
    // The position is at eye height, so the eye's distance above the feet is added to y.
    f.pos[1] = f.physics_eye[1] = y + FIGURE_EYE;
    f.pos[2] = f.physics_eye[2] = z;
    // Any id but the local one draws the whole body.
    player_render(&f, (player_local_id() + 1) % PLAYERS_MAX, nullptr, 1, nullptr);
}

} // namespace

void hud_ingame_render_3d() {
    if (network_map_transfer)
        return;
    const float W = static_cast<float>(settings.window_width);
    const float H = static_cast<float>(settings.window_height);
    const float now = window_time();
    matrix_select(matrix_projection);
    matrix_identity();
    // The base field of view: the scope's zoom does not enlarge the HUD's models.
    matrix_perspective(camera.fov, W / H, HUD_NEAR, HUD_FAR);
    matrix_upload_p();
    // With view and model at identity, the positions below are camera space: x right, y up, and
    // negative z ahead.
    matrix_select(matrix_view);
    matrix_identity();
    matrix_select(matrix_model);
    matrix_identity();
    // The HUD's models stand in front of the world, never inside it.
    glEnable(GL_DEPTH_TEST);
    // Discards the depth of what was drawn before, so the world has to be drawn ahead of this
    // call.
    glClear(GL_DEPTH_BUFFER_BIT);

    Player& me = local();
    if (camera.mode == CAMERA_MODE_FIRST_PERSON && me.items_show) {
        // Ends aiming while the row of tools is shown. This changes the player's real input, not a
        // copy.
        me.input &= ~PLAYER_INPUT_SECONDARY;
        // Both arrays are in the order of the held_tool numbers, which the comparison with k below
        // depends on.
        const bool usable[4] = {true, gamestate.blocks > 0, gamestate.ammo + gamestate.ammo_reserved > 0,
                                gamestate.grenades > 0};
        KV6Model* tools[4] = {&model_spade, &model_block, gun_model(me.weapon), &model_grenade};
        // The block model is shared, so its colour is set to the player's just before it is drawn.
        model_block.red = me.color.red / 255.0F;
        model_block.green = me.color.green / 255.0F;
        model_block.blue = me.color.blue / 255.0F;
        for (int k = 0; k < 4; k++) {
            if (!usable[k])
                continue;
            const bool held = me.held_tool == k;
            // Tools stand at x = -2.25, -0.75, 0.75 and 2.25. The place depends on k alone, so
            // skipping an empty tool leaves a gap and does not move the others. The held one is
            // larger and sits lower.
            model_at(tools[k], static_cast<uint8_t>(me.team), -2.25F + 1.5F * k, held ? -2.0F : -1.5F, -6,
                     now * TOOL_SPIN, held ? 1.5F : 1.0F);
        }
    }
    if (hud_selection == HUD_SELECTION_TEAM) {
        // The two yaws mirror each other: both figures face the viewer and turn slightly inwards,
        // towards the middle.
        figure(0, -1.4F, -2, -3, -67.5F);
        figure(1, 1.4F, -2, -3, -112.5F);
    } else if (hud_selection == HUD_SELECTION_WEAPON) {
        for (int w = 0; w < 3; w++)
            model_at(gun_model(w), static_cast<uint8_t>(me.team), -1.5F + 1.5F * w, -1.25F, -3.25F, now * PROMPT_SPIN,
                     1.0F);
    }

    KV6Model* objective = nullptr;
    int objective_team = 0;
    if (gamestate.gamemode == GAMEMODE_CTF && !spectator(me.team)) {
        // Works as the other team only because spectators were excluded above.
        const int enemy = 1 - me.team;
        const GameStateIntel& intel = enemy == 0 ? gamestate.ctf.team_1_intel : gamestate.ctf.team_2_intel;
        // The carrier is compared only while the bit says the intel is taken.
        if ((gamestate.ctf.intels & (1 << enemy)) && intel.carrier == player_local_id()) {
            objective = &model_intel;
            objective_team = enemy;
        }
    } else if (gamestate.gamemode == GAMEMODE_TC) {
        for (int i = 0; i < gamestate.tc.territory_count; i++) {
            const GameStateTerritory& t = gamestate.tc.territories[i];
            const float dx = t.pos[0] - me.pos[0], dy = (63 - t.pos[2]) - me.pos[1], dz = t.pos[1] - me.pos[2];
            // The first territory in reach wins, even if a later one is nearer.
            if (dx * dx + dy * dy + dz * dz <= CAPTURE_REACH_SQUARED) {
                objective = &model_cp;
                objective_team = t.team > 2 ? 2 : t.team;
                break;
            }
        }
    }
    if (objective) {
        // A full-size viewport moved sideways and up puts the model's centre at 0.1 W and 0.7 H
        // without changing its projection. It has to be set back below, or all later drawing would
        // be shifted.
        glViewport(static_cast<GLint>(-0.4F * W), static_cast<GLint>(0.2F * H), static_cast<GLsizei>(W),
                   static_cast<GLsizei>(H));
        matrix_select(matrix_model);
        matrix_push();
        matrix_translate(0, -(objective->zsiz / 2.0F + objective->zpiv) * objective->scale, -10);
        matrix_rotate(now * PROMPT_SPIN, 0, 1, 0);
        matrix_upload();
        kv6_render(objective, static_cast<uint8_t>(objective_team));
        matrix_pop();
        glViewport(0, 0, static_cast<GLsizei>(W), static_cast<GLsizei>(H));
    }
    // Leaves the depth test off once the HUD's models are drawn.
    glDisable(GL_DEPTH_TEST);
}
