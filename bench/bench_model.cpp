// Models and weapons.
//   BM_Kv6LoadAll: kv6_load of the 21 model files already in memory (parsing only).
//   BM_Kv6InitAll: kv6_init, reading the 21 files from the run folder too.
//   BM_CameraHit32: camera_hit of one pellet on a generated map with 32 living
//     players within 30 blocks of the shooter, aimed at a random player or past it.
//   BM_DrawPlayers/0 and /1: players_render of 32 figures in view, cube and point
//     form, finished with glFinish (main thread, software OpenGL); needs a display.
#include "camera.h"
#include "config.h"
#include "file.h"
#include "frame.h"
#include "generated_map.h"
#include "map.h"
#include "mapgen_terrain.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "player.h"
#include "player_model.h"
#include "render_list.h"
#include "weapon.h"
#include "window.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Figures occupy slots 1 to 32, so the players array needs at least FIGURES + 1 entries; the ray
// picker uses the same inclusive range.
constexpr int FIGURES = 32;

// The folder change runs once and its result is kept. It holds for the whole process, so relative
// paths opened afterwards resolve against the run folder.
bool in_run_folder() {
    static bool ok = chdir(BRICKFRONT_RUN_DIR) == 0;
    return ok;
}

// 32 living players of both teams standing on the ground around (256, 256).
void seat_players() {
    // The fixed seed gives the same places and facings on each call, which keeps runs comparable
    // when the library calls a benchmark function several times.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> offset(-30, 30);
    std::uniform_real_distribution<float> angle(0, 6.283F);
    players_reset();
    for (int id = 0; id < FIGURES; id++) {
        // Slot 0 is left as players_reset made it, for the shooter in the ray benchmark and the
        // local player in the drawing one.
        Player& p = players[id + 1];
        player_reset(&p);
        p.connected = 1;
        p.alive = 1;
        // Team, weapon and tool follow from the index: id 5 gets team 1, weapon 2 and tool 1. The
        // mix repeats every 12 figures.
        p.team = static_cast<int8_t>(id & 1);
        p.weapon = static_cast<uint8_t>(id % 3);
        p.held_tool = static_cast<uint8_t>(id % 4);
        float x = 256 + offset(random), z = 256 + offset(random);
        // Reads the map, so the map must be loaded before the players are seated.
        float y = static_cast<float>(bench_surface(static_cast<int>(x), static_cast<int>(z))) + 2.25F;
        float a = angle(random);
        float pos[3] = {x, y, z}, face[3] = {std::cos(a), 0, std::sin(a)};
        for (int i = 0; i < 3; i++) {
            // Position and facing are each written to both of their fields, so the pairs agree
            // from the start.
            p.pos[i] = p.physics_eye[i] = pos[i];
            p.orientation[i] = p.orientation_smooth[i] = face[i];
        }
    }
}

void BM_Kv6LoadAll(benchmark::State& state) {
    if (!in_run_folder()) {
        state.SkipWithError("no run folder");
        return;
    }
    // The files are read before the timed loop, which keeps disk access out of the result.
    std::vector<std::string> files;
    for (const KV6Entry& e : kv6_models)
        files.push_back(*file_read(e.file, KV6_FILE_MAX));
    std::vector<KV6Model> models(KV6_MODEL_COUNT);
    for (auto _ : state)
        for (int i = 0; i < KV6_MODEL_COUNT; i++)
            benchmark::DoNotOptimize(
                kv6_load(&models[i], reinterpret_cast<const uint8_t*>(files[i].data()), files[i].size()));
}
BENCHMARK(BM_Kv6LoadAll)->Unit(benchmark::kMicrosecond);

void BM_Kv6InitAll(benchmark::State& state) {
    if (!in_run_folder()) {
        state.SkipWithError("no run folder");
        return;
    }
    for (auto _ : state)
        kv6_init();
}
BENCHMARK(BM_Kv6InitAll)->Unit(benchmark::kMicrosecond);

void BM_CameraHit32(benchmark::State& state) {
    if (!in_run_folder()) {
        state.SkipWithError("no run folder");
        return;
    }
    kv6_init();
    bench_load_map();
    seat_players();
    Player& shooter = players[0];
    float eye[3] = {256, static_cast<float>(bench_surface(256, 256)) + 3.35F, 256};
    std::mt19937 random(3);
    std::uniform_int_distribution<int> pick(1, FIGURES);
    std::uniform_real_distribution<float> wobble(-0.05F, 0.05F);
    // Rays are prepared ahead so that random numbers cost nothing in the loop. The count is a
    // power of two, so n & 255 wraps from 255 back to 0.
    std::vector<std::array<float, 3>> rays(256);
    for (auto& d : rays) {
        const Player& target = players[pick(random)];
        for (int i = 0; i < 3; i++)
            d[i] = target.pos[i] - eye[i] + wobble(random) * 20;
    }
    (void)shooter;
    size_t n = 0;
    int player_hits = 0;
    for (auto _ : state) {
        Hit hit;
        camera_hit(&hit, 0, eye, rays[n++ & 255].data(), 128);
        player_hits += hit.type == HIT_PLAYER;
        benchmark::DoNotOptimize(hit);
    }
    // Divided by the iterations, this is the share of rays that ended on a player.
    state.counters["player_hits"] = benchmark::Counter(player_hits, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CameraHit32)->Unit(benchmark::kMicrosecond);

bool offscreen() {
    // -1 means not tried, 0 failed, 1 ready. It is set to 0 before the checks, so a failed attempt
    // is not repeated and the window is made at most once.
    static int state = -1;
    if (state >= 0)
        return state == 1;
    state = 0;
    if (!in_run_folder() || !std::getenv("DISPLAY"))
        return false;
    config_defaults(&settings);
    settings.window_width = 800;
    settings.window_height = 600;
    settings.multisamples = 0;
    if (!window_init_offscreen(800, 600, "bench_model"))
        return false;
    display_init();
    state = 1;
    return true;
}

void BM_DrawPlayers(benchmark::State& state) {
    if (!offscreen()) {
        state.SkipWithError("needs a display");
        return;
    }
    kv6_init();
    bench_load_map();
    seat_players();
    gamestate.teams[0] = {"Blue", 20, 60, 220};
    gamestate.teams[1] = {"Green", 40, 180, 20};
    gamestate.local_player_id = 0;
    // Must come after bench_load_map, whose first call resets all settings to their defaults, and
    // before the rebuild, so that the models are rebuilt under the chosen form.
    settings.voxlap_models = static_cast<int32_t>(state.range(0));
    kv6_rebuild_all();
    // From above the middle, looking down on the figures.
    camera.mode = CAMERA_MODE_SPECTATOR;
    camera.x = 256;
    camera.y = static_cast<float>(bench_surface(256, 256)) + 40;
    camera.z = 300;
    camera.rot_x = 3.14159F;
    camera.rot_y = 2.4F;
    frame_camera();
    camera_extract_frustum();
    players_render(); // builds the lists
    // Waits for the setup drawing, so that none of it is counted in the first timed frame.
    glFinish();
    for (auto _ : state) {
        // The clear is part of the measured time. Without it, each frame would be depth tested
        // against the previous one.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        players_render();
        glFinish();
    }
}
BENCHMARK(BM_DrawPlayers)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
