// The in-game HUD's 2D pass at 800x600 with everything on: the scoreboard of 32
// players, six chat lines and six kill lines, the minimap with every player of the
// team, health, ammunition and the frame-rate lines.
//   BM_Hud2D: hud_ingame_render_2d as the frame calls it (text included), the
//   driver's queue left to run on.
//   BM_Hud2DFinished: the same followed by glFinish, so that the drawing itself is
//   counted too (on a software renderer it runs on the CPU).
// Needs a display (an off-screen window); run from anywhere, it opens the run folder.
#include "camera.h"
#include "chat.h"
#include "config.h"
#include "font.h"
#include "frame.h"
#include "hud_ingame.h"
#include "matrix.h"
#include "network.h"
#include "player.h"
#include "texture.h"
#include "window.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr int WIDTH = 800;
constexpr int HEIGHT = 600;
constexpr int PLAYERS = 32;

bool open_context() {
    static int state = -1;
    if (state >= 0)
        return state == 1;
    state = 0;
    std::filesystem::current_path(BRICKFRONT_RUN_DIR);
    config_defaults(&settings);
    config_reload_from("config.ini");
    settings.window_width = WIDTH;
    settings.window_height = HEIGHT;
    settings.show_fps = 1;
    if (!std::getenv("DISPLAY") || !window_init_offscreen(WIDTH, HEIGHT, "bench_hud"))
        return false;
    display_init();
    texture_minimap_buffer_create(512, 512);
    font_init();
    texture_init();
    state = 1;
    return true;
}

// A full match as the HUD sees it.
void set_scene() {
    players_reset();
    gamestate = gamestate_initial();
    gamestate.local_player_id = 0;
    gamestate.teams[0] = {"Blue", 20, 60, 220};
    gamestate.teams[1] = {"Green", 40, 180, 20};
    gamestate.ctf.capture_limit = 10;
    for (int id = 0; id < PLAYERS; id++) {
        Player& p = players[id];
        p.connected = 1;
        p.alive = id % 5 != 0;
        p.team = static_cast<int8_t>(id & 1);
        p.kills = (id * 7) % 23 - 5;
        std::snprintf(p.name, sizeof p.name, "player_%02d", id);
        p.pos[0] = 200.0F + (id * 13) % 100;
        p.pos[1] = 40;
        p.pos[2] = 200.0F + (id * 29) % 100;
        p.orientation[0] = 1;
    }
    Player& me = players[0];
    me.alive = 1;
    me.held_tool = TOOL_GUN;
    me.weapon = 1;
    gamestate.ammo = 30;
    gamestate.ammo_reserved = 120;
    camera.mode = CAMERA_MODE_FIRST_PERSON;
    camera.x = 250;
    camera.z = 250;
    network_connected = 1;
    network_logged_in = 1;
    for (int i = 0; i < 6; i++) {
        chat_add(0, 0xFFFFFF, "alice: a chat line of ordinary length for the benchmark");
        chat_add(1, 0x0000FF, "player_03 killed player_04 (SMG)");
    }
    for (NetworkStat& s : network_stats)
        s = {1200, 8000, 40};
    window_keys[ACTION_VIEW_SCORE] = 1;
}

void frame_2d() {
    glViewport(0, 0, WIDTH, HEIGHT);
    frame_2d_begin();
    hud_ingame_render_2d(WIDTH / 800.0F, HEIGHT / 600.0F);
    frame_2d_end();
}

void run(benchmark::State& state, bool finish) {
    if (!open_context()) {
        state.SkipWithError("needs a display");
        return;
    }
    set_scene();
    frame_2d(); // bakes the fonts at the sizes used
    glFinish();
    for (auto _ : state) {
        frame_2d();
        if (finish)
            glFinish();
    }
    glFinish();
}

void BM_Hud2D(benchmark::State& state) { run(state, false); }
void BM_Hud2DFinished(benchmark::State& state) { run(state, true); }

} // namespace

BENCHMARK(BM_Hud2D)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Hud2DFinished)->Unit(benchmark::kMicrosecond);
