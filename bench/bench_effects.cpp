// One frame of effects on the main thread: 64 positional sounds following moving
// players (sound_update) and 4096 particles advanced and drawn (particle_update,
// particle_render), on OpenAL Soft's null output and, with a display, Mesa's
// software OpenGL in an off-screen window. Also the start of 64 sounds.
#include "camera.h"
#include "config.h"
#include "frame.h"
#include "map.h"
#include "particle.h"
#include "player.h"
#include "render_list.h"
#include "sound.h"
#include "window.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>

namespace {

constexpr int SOUNDS = 64;
constexpr int PARTICLES = 4096;

float still_clock() { return 100.0F; }

bool setup() {
    static const bool ready = [] {
        setenv("ALSOFT_DRIVERS", "null", 1);
        if (chdir(BRICKFRONT_RUN_DIR) != 0)
            return false;
        config_defaults(&settings);
        if (std::getenv("DISPLAY") && window_init_offscreen(320, 240, "bench_effects"))
            display_init();
        map_init();
        sound_init();
        particle_init();
        return sound_enabled == 1;
    }();
    return ready;
}

enum View { VIEW_AMONG, VIEW_ABOVE };

// Among the cloud at eye height, looking over it (part of it is behind), or high
// above, looking down at all of it.
void place_camera(View view, bool gl) {
    camera.mode = CAMERA_MODE_SPECTATOR;
    camera.x = 260;
    camera.y = view == VIEW_ABOVE ? 90 : 4;
    camera.z = view == VIEW_ABOVE ? 266 : 250;
    camera.rot_x = 0;
    camera.rot_y = view == VIEW_ABOVE ? 3.1F : 1.8F;
    if (gl) {
        frame_camera();
        camera_extract_frustum();
    }
}

// 64 players around the camera, each with a long sound following it.
void start_sounds() {
    for (int i = 0; i < SOUNDS; i++) {
        Player& p = players[i];
        player_reset(&p);
        p.connected = p.alive = 1;
        p.pos[0] = 256 + static_cast<float>(i % 8) * 4;
        p.pos[1] = 10;
        p.pos[2] = 256 + static_cast<float>(i / 8) * 4;
        SoundSource* s = sound_create(nullptr, SOUND_POSITIONAL, &sound_intro, p.pos[0], p.pos[1], p.pos[2]);
        s->stick_to = i;
    }
}

void BM_EffectsFrame(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no sound output");
        return;
    }
    bool gl = render_gl_ready();
    place_camera(static_cast<View>(state.range(0)), gl);
    sound_init(); // frees every channel
    start_sounds();
    particle_set_clock(still_clock); // they keep their size: the ring stays full
    particle_init();
    for (int i = 0; i < PARTICLES / 64; i++)
        particle_create(0x505050 + static_cast<uint32_t>(i), 256 + static_cast<float>(i % 8), 12,
                        262 + static_cast<float>(i / 8), 20, 1.5F, 64, 0.1F, 0.5F);
    if (gl)
        glViewport(0, 0, 320, 240);
    int frame = 0;
    for (auto _ : state) {
        for (int i = 0; i < SOUNDS; i++)
            players[i].pos[0] += 0.01F;
        sound_update();
        particle_update(0.016F);
        particle_render();
        if (gl)
            glFlush(); // the end of a frame hands the scene to the rasterising threads
        if (sound_channels_used() < SOUNDS) { // the intro ran out: start them again
            state.PauseTiming();
            sound_init();
            start_sounds();
            state.ResumeTiming();
        }
        frame++;
    }
    if (gl)
        glFinish();
    state.counters["sounds"] = sound_channels_used();
    state.counters["particles"] = particle_count();
    state.counters["cubes"] = particle_rendered_cubes();
    state.counters["cube_indices"] = particle_rendered_indices();
    state.counters["gl"] = gl ? 1 : 0;
    particle_set_clock(nullptr);
}
BENCHMARK(BM_EffectsFrame)->ArgName("view")->Arg(VIEW_AMONG)->Arg(VIEW_ABOVE)->Unit(benchmark::kMicrosecond);

void BM_SoundStart64(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no sound output");
        return;
    }
    place_camera(VIEW_ABOVE, false);
    for (auto _ : state) {
        state.PauseTiming();
        sound_init();
        state.ResumeTiming();
        for (int i = 0; i < SOUNDS; i++)
            sound_create(nullptr, SOUND_POSITIONAL, &sound_rifle_shoot, 256 + static_cast<float>(i), 10, 250);
    }
}
BENCHMARK(BM_SoundStart64)->Unit(benchmark::kMicrosecond);

} // namespace
