// The world's hot paths: loading a generated map, block edits, the floating check
// in its common and worst cases, and the copies handed to the chunk workers.
#include "chunk.h"
#include "map.h"
#include "map_edits.h"
#include "mapgen_terrain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const std::vector<uint8_t>& generated_map() {
    static const std::vector<uint8_t> bytes = mapgen_encode(mapgen_generate(1, 512, 512, 64));
    return bytes;
}

void load_generated_map() {
    const std::vector<uint8_t>& bytes = generated_map();
    map_vxl_load(bytes.data(), bytes.size());
    chunk_pending_clear();
}

// Highest solid block of program column (x, z).
int top_of(int x, int z) {
    int y = map_size_y - 1;
    while (y > 0 && map_isair(x, y, z))
        y--;
    return y;
}

template <typename F>
double seconds_per_call(int repeats, F&& f) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; i++)
        f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
}

void BM_VxlLoad(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = generated_map();
    size_t entries = 0;
    for (auto _ : state) {
        VoxelMap m;
        int ok = vxl_create(&m, 512, 512, 64, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(ok);
        entries = 0;
        for (int c = 0; c < 1024; c++)
            entries += m.chunks[c].index;
        vxl_free(&m);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));

    // The floor to compare with: copying the same input and output bytes once each,
    // measured here in the same run.
    size_t output = 512 * 512 * 64 / 8 + entries * sizeof(BlockEntry);
    std::vector<uint8_t> in_copy(bytes.size());
    std::vector<uint8_t> out_source(output, 1);
    std::vector<uint8_t> out_copy(output);
    double copy = seconds_per_call(20, [&] {
        std::memcpy(in_copy.data(), bytes.data(), bytes.size());
        std::memcpy(out_copy.data(), out_source.data(), output);
        benchmark::ClobberMemory();
    });
    double load = seconds_per_call(10, [&] {
        VoxelMap m;
        vxl_create(&m, 512, 512, 64, bytes.data(), bytes.size());
        vxl_free(&m);
    });
    state.counters["input_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["output_MB"] = static_cast<double>(output) / 1e6;
    state.counters["load_ms"] = load * 1e3;
    state.counters["memcpy_ms"] = copy * 1e3;
    state.counters["ratio_to_memcpy"] = load / copy;
}
BENCHMARK(BM_VxlLoad)->Unit(benchmark::kMillisecond);

void BM_BlockEdit(benchmark::State& state) {
    load_generated_map();
    // Surface blocks across the map, dug and put back in turn.
    std::vector<BlockPoint> spots;
    for (int i = 0; i < 64; i++) {
        int x = 13 + 7 * i;
        int z = 29 + 5 * i;
        spots.push_back(BlockPoint {x, top_of(x, z), z});
    }
    size_t i = 0;
    for (auto _ : state) {
        const BlockPoint& p = spots[i++ % spots.size()];
        uint32_t color = map_get(p.x, p.y, p.z);
        map_set(p.x, p.y, p.z, MAP_AIR);
        map_set(p.x, p.y, p.z, color);
    }
    state.SetItemsProcessed(static_cast<int64_t>(2 * state.iterations()));
    state.SetLabel("items = single edits");
}
BENCHMARK(BM_BlockEdit);

// The common case: a block dug from the terrain, every neighbour still on the ground.
void BM_FloatingCheckGrounded(benchmark::State& state) {
    load_generated_map();
    int x = 200;
    int z = 300;
    int y = top_of(x, z) - 1;
    map_set(x, y + 1, z, MAP_AIR);
    map_set(x, y, z, MAP_AIR); // a pit one block deep: four sides and the floor remain
    for (auto _ : state)
        map_update_physics(x, y, z);
    state.SetLabel("height " + std::to_string(y));
}
BENCHMARK(BM_FloatingCheckGrounded)->Unit(benchmark::kMicrosecond);

// A 100 x 100 slab hanging in the air: 10 000 blocks to find.
void build_slab() {
    for (int x = 100; x < 200; x++)
        for (int z = 100; z < 200; z++)
            map_set(x, 40, z, 0x00808080);
}

void BM_FloatingFindDetached10k(benchmark::State& state) {
    map_init();
    build_slab();
    int found = 0;
    for (auto _ : state) {
        HashTable group;
        if (map_find_floating(150, 40, 150, &group)) {
            found = group.count;
            hashtable_free(&group);
        }
    }
    state.counters["blocks"] = found;
}
BENCHMARK(BM_FloatingFindDetached10k)->Unit(benchmark::kMillisecond);

// The same slab found and taken out of the map into a debris slot.
void BM_FloatingCollapseDetached10k(benchmark::State& state) {
    map_init();
    for (auto _ : state) {
        state.PauseTiming();
        map_collapsing_clear();
        build_slab();
        map_set(150, 41, 150, 0x00808080);
        chunk_pending_clear();
        state.ResumeTiming();
        map_set(150, 41, 150, MAP_AIR);
        map_update_physics(150, 41, 150);
    }
    state.counters["blocks"] = map_collapsing[0].count;
    map_collapsing_clear();
}
BENCHMARK(BM_FloatingCollapseDetached10k)->Unit(benchmark::kMillisecond);

// A server's flood: 1 000 dig and build toggles at the far corner of a 64 x 64 x 5
// plate held up by a pillar at the other corner; every dig's checks walk the whole
// plate. Argument 0: each check at once, all in the frame the packets came
// (max_frame_ms is that frame); 1: through the edit queue with the network pump's
// budget a frame.
void build_plate() {
    map_init();
    for (int y = 1; y < 10; y++)
        map_set(100, y, 100, 0x00808080);
    for (int x = 100; x < 164; x++)
        for (int z = 100; z < 164; z++)
            for (int y = 10; y < 15; y++)
                map_set(x, y, z, 0x00808080);
    chunk_pending_clear();
}

void BM_PlateToggles(benchmark::State& state) {
    const bool queued = state.range(0) == 1;
    constexpr int TOGGLES = 1000;
    double max_frame = 0, total = 0;
    int frames = 0, over = 0;
    for (auto _ : state) {
        state.PauseTiming();
        map_collapsing_clear();
        map_edits_clear();
        build_plate();
        state.ResumeTiming();
        max_frame = total = 0;
        frames = over = 0;
        auto frame_start = std::chrono::steady_clock::now();
        for (int i = 0; i < TOGGLES; i++) {
            if (queued) {
                map_edit_remove(163, 14, 163, nullptr);
                map_edit_set(163, 14, 163, 0x00808080);
            } else {
                map_set(163, 14, 163, MAP_AIR);
                map_update_physics(163, 14, 163);
                map_set(163, 14, 163, 0x00808080);
            }
        }
        do {
            if (queued)
                map_edits_run(MAP_EDITS_FRAME_BUDGET);
            double frame = std::chrono::duration<double>(std::chrono::steady_clock::now() - frame_start).count();
            max_frame = std::max(max_frame, frame);
            over += frame > 0.004 ? 1 : 0;
            total += frame;
            frames++;
            frame_start = std::chrono::steady_clock::now();
        } while (map_edits_pending());
        chunk_pending_clear();
    }
    state.counters["max_frame_ms"] = max_frame * 1000;
    state.counters["frames"] = frames;
    state.counters["total_ms"] = total * 1000;
    state.counters["frames_over_4ms"] = over;
    state.SetLabel(queued ? "queued, the frame budget" : "at once");
}
BENCHMARK(BM_PlateToggles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CopySolids(benchmark::State& state) {
    load_generated_map();
    for (auto _ : state) {
        uint32_t* solids = map_copy_solids();
        benchmark::DoNotOptimize(solids);
        std::free(solids);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * vxl_geometry_words(&map) * 4));
}
BENCHMARK(BM_CopySolids)->Unit(benchmark::kMicrosecond);

void BM_CopyBlocks(benchmark::State& state) {
    load_generated_map();
    int i = 0;
    for (auto _ : state) {
        int count = 0;
        BlockEntry* blocks = map_copy_blocks(i % 32, (i / 32) % 32, &count);
        benchmark::DoNotOptimize(blocks);
        std::free(blocks);
        i++;
    }
}
BENCHMARK(BM_CopyBlocks)->Unit(benchmark::kMicrosecond);

} // namespace
