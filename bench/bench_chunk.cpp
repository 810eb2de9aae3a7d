// Chunk meshing and the worker pool over a generated map.
//   BM_ChunkGenerate: every chunk of the map meshed on one thread (quads per second).
//   BM_WorkerPool: the whole map through the pool (workers for this machine), one
//   frame right after the other: frames and wall time until every chunk is
//   uploaded, the main thread's time inside chunk_update_all per frame, the most
//   private map copies alive at once.
//   BM_MapLoad: a map load as the game sees it at a 60 fps frame pacing, with 1, 2,
//   4 and 7 workers: frames and milliseconds until every chunk within the render
//   distance of a camera at the map's centre is uploaded, and until all 1024 are;
//   the main thread's time in chunk_update_all per frame, worst frame included.
// With a display (DISPLAY set) the pool uploads into a real OpenGL context through
// an invisible window; without one it measures everything but the GL uploads.
#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "map.h"
#include "generated_map.h"
#include "mapgen_terrain.h"
#include "render_list.h"
#include "texture.h"
#include "window.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ChunkCopy {
    BlockEntry* blocks;
    int count;
};

void BM_ChunkGenerate(benchmark::State& state) {
    bench_load_map();
    int ambient_occlusion = static_cast<int>(state.range(0));
    std::vector<ChunkCopy> copies;
    for (int z = 0; z < CHUNKS_PER_SIDE; z++)
        for (int x = 0; x < CHUNKS_PER_SIDE; x++) {
            ChunkCopy copy {};
            copy.blocks = map_copy_blocks(x, z, &copy.count);
            copies.push_back(copy);
        }
    uint32_t* solids = map_copy_solids();
    int64_t quads = 0;
    int64_t blocks = 0;
    for (auto _ : state) {
        for (const ChunkCopy& copy : copies) {
            Tesselator t {};
            tesselator_create(&t, 0);
            int height = 0;
            chunk_generate(copy.blocks, copy.count, solids, &t, &height, ambient_occlusion);
            quads += t.quad_count;
            blocks += copy.count;
            benchmark::DoNotOptimize(t.vertices);
            tesselator_free(&t);
        }
    }
    state.counters["quads_per_s"] = benchmark::Counter(static_cast<double>(quads), benchmark::Counter::kIsRate);
    state.counters["quads_per_map"] = static_cast<double>(quads) / state.iterations();
    state.counters["blocks_per_map"] = static_cast<double>(blocks) / state.iterations();
    for (ChunkCopy& copy : copies)
        std::free(copy.blocks);
    std::free(solids);
}
BENCHMARK(BM_ChunkGenerate)->Arg(0)->Arg(1)->ArgName("ao")->Unit(benchmark::kMillisecond);

// An invisible window as the game opens it, when a display is there.
bool open_context() {
    static int state = -1;
    if (state >= 0)
        return state == 1;
    state = 0;
    if (!std::getenv("DISPLAY") || !window_init_offscreen(320, 240, "bench_chunk"))
        return false;
    state = 1;
    return true;
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// The textures, and one whole build before any measurement, as the game's start-up
// builds its first map before any map arrives: the process's first 2 MiB copy
// faults its pages in, later ones reuse them. Returns the main thread's time in
// that first, cold chunk_update_all.
double warm_up() {
    static double cold_ms = -1;
    if (cold_ms >= 0)
        return cold_ms;
    texture_minimap_buffer_create(CHUNK_MAP_X, CHUNK_MAP_Z);
    texture_init();
    chunk_rebuild_all();
    auto start = std::chrono::steady_clock::now();
    chunk_update_all();
    cold_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    chunk_build_all(60);
    return cold_ms;
}

void BM_WorkerPool(benchmark::State& state) {
    bench_load_map();
    bool gl = open_context();
    render_init();
    chunk_init_workers(chunk_worker_count_for(chunk_processors()));
    state.counters["cold_first_update_ms"] = warm_up();
    int64_t frames = 0;
    double busiest_ms = 0;
    double main_ms = 0;
    int most_copies = 0;
    std::vector<double> frame_ms;
    for (auto _ : state) {
        chunk_rebuild_all();
        while (chunk_work_left() > 0) {
            auto start = std::chrono::steady_clock::now();
            chunk_update_all();
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            most_copies = std::max(most_copies, chunk_copies_alive());
            frame_ms.push_back(ms);
            main_ms += ms;
            busiest_ms = std::max(busiest_ms, ms);
            frames++;
            // The rest of a frame: the main thread draws while the workers mesh.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (gl)
            glFinish();
    }
    std::sort(frame_ms.begin(), frame_ms.end());
    state.counters["gl"] = gl ? 1 : 0;
    state.counters["workers"] = chunk_worker_count;
    state.counters["frames_per_map"] = static_cast<double>(frames) / state.iterations();
    state.counters["update_ms_mean"] = main_ms / static_cast<double>(frames);
    state.counters["update_ms_p95"] = frame_ms.empty() ? 0 : frame_ms[frame_ms.size() * 95 / 100];
    state.counters["update_ms_max"] = busiest_ms;
    state.counters["copies_max"] = most_copies;
    state.counters["rss_mib"] = static_cast<double>(resident_kib()) / 1024.0;
}
BENCHMARK(BM_WorkerPool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Chunks still to be uploaded in the current map load, by grid position.
struct LoadProgress {
    bool near[CHUNKS_PER_SIDE][CHUNKS_PER_SIDE];
    bool waiting[CHUNKS_PER_SIDE][CHUNKS_PER_SIDE];
    int near_left;
    int all_left;
};
LoadProgress progress;

void note_upload(const Chunk* chunk, const Tesselator*, const uint32_t*) {
    if (!progress.waiting[chunk->z][chunk->x])
        return;
    progress.waiting[chunk->z][chunk->x] = false;
    progress.all_left--;
    if (progress.near[chunk->z][chunk->x])
        progress.near_left--;
}

// Every chunk whose centre lies within the drawing reach of the camera (render
// distance plus half a chunk's diagonal, as chunk_visible tests it), in any
// direction the player may turn.
int mark_near(float camera_x, float camera_z) {
    float reach = settings.render_distance + 22.624F;
    int count = 0;
    for (int z = 0; z < CHUNKS_PER_SIDE; z++)
        for (int x = 0; x < CHUNKS_PER_SIDE; x++) {
            float dx = camera_x - (static_cast<float>(x) + 0.5F) * CHUNK_SIZE;
            float dz = camera_z - (static_cast<float>(z) + 0.5F) * CHUNK_SIZE;
            progress.near[z][x] = dx * dx + dz * dz <= reach * reach;
            count += progress.near[z][x];
        }
    return count;
}

void BM_MapLoad(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr auto FRAME = std::chrono::nanoseconds(16'666'667);
    bench_load_map();
    bool gl = open_context();
    render_init();
    chunk_init_workers(static_cast<int>(state.range(0)));
    state.counters["cold_first_update_ms"] = warm_up();
    camera.x = 256;
    camera.y = 62;
    camera.z = 256;
    int near_chunks = mark_near(camera.x, camera.z);
    chunk_set_upload_hook(note_upload);
    std::vector<double> frame_ms;
    double near_frames = 0, near_ms = 0, all_frames = 0, all_ms = 0;
    int most_copies = 0;
    int most_jobs = 0;
    for (auto _ : state) {
        for (auto& row : progress.waiting)
            for (bool& w : row)
                w = true;
        progress.near_left = near_chunks;
        progress.all_left = CHUNK_COUNT;
        chunk_rebuild_all();
        auto start = Clock::now();
        bool near_done = false;
        for (int frame = 0; chunk_work_left() > 0; frame++) {
            std::this_thread::sleep_until(start + frame * FRAME);
            auto begin = Clock::now();
            chunk_update_all();
            auto end = Clock::now();
            frame_ms.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
            most_copies = std::max(most_copies, chunk_copies_alive());
            most_jobs = std::max(most_jobs, chunk_jobs_out());
            double since_start = std::chrono::duration<double, std::milli>(end - start).count();
            if (!near_done && progress.near_left == 0) {
                near_done = true;
                near_frames += frame + 1;
                near_ms += since_start;
            }
            if (progress.all_left == 0) {
                all_frames += frame + 1;
                all_ms += since_start;
            }
        }
        if (gl)
            glFinish();
    }
    chunk_set_upload_hook(nullptr);
    double n = static_cast<double>(state.iterations());
    std::sort(frame_ms.begin(), frame_ms.end());
    double total = 0;
    for (double ms : frame_ms)
        total += ms;
    state.counters["gl"] = gl ? 1 : 0;
    state.counters["near_chunks"] = near_chunks;
    state.counters["near_frames"] = near_frames / n;
    state.counters["near_ms"] = near_ms / n;
    state.counters["all_frames"] = all_frames / n;
    state.counters["all_ms"] = all_ms / n;
    state.counters["update_ms_mean"] = frame_ms.empty() ? 0 : total / static_cast<double>(frame_ms.size());
    state.counters["update_ms_p99"] = frame_ms.empty() ? 0 : frame_ms[frame_ms.size() * 99 / 100];
    state.counters["update_ms_max"] = frame_ms.empty() ? 0 : frame_ms.back();
    state.counters["copies_max"] = most_copies;
    state.counters["jobs_out_max"] = most_jobs;
}
BENCHMARK(BM_MapLoad)->Arg(1)->Arg(2)->Arg(4)->Arg(7)->ArgName("workers")->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(3);

} // namespace
