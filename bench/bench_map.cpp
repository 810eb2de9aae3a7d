// The world's hot paths: loading a generated map, block edits, the floating check
// in its common and worst cases, and the copies handed to the chunk workers.
#include "chunk.h"
#include "map.h"
#include "mapgen_terrain.h"

#include <benchmark/benchmark.h>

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
