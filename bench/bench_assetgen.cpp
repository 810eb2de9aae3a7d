// Asset generation: each kind on its own, and the whole build step into a scratch folder.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "flags.h"
#include "images.h"
#include "models.h"
#include "output.h"
#include "sounds.h"

namespace {

// Each of the first four benchmarks builds one kind of asset in memory, and the last one builds
// all four kinds and writes them to disk, checking the number of files.
void BM_models(benchmark::State& state) {
    for (auto _ : state) {
        auto models = models_build();
        size_t bytes = 0;
        // The summed sizes depend on every encoding, so handing the sum to DoNotOptimize keeps the
        // encoding work from being dropped.
        for (const VoxelModel& m : models) bytes += voxel_encode_kv6(m).size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_models)->Unit(benchmark::kMillisecond);

void BM_images(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(images_build());
}
BENCHMARK(BM_images)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_flags(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(flags_build(ASSETGEN_FLAGS_DIR));
}
BENCHMARK(BM_flags)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_sounds(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sounds_build());
}
BENCHMARK(BM_sounds)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the build runs: everything built and written, the four kinds side by side.
void BM_generate_all(benchmark::State& state) {
    // mkdtemp replaces the six X characters in place, so this must be a writable array.
    char dir[] = "/tmp/assetgen_bench_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    std::string root = dir;
    // Made once, outside the timed loop; later iterations write to the same paths again.
    output_make_folders(root);
    for (auto _ : state) {
        // Atomic because the jobs may add to it at the same time, and fresh for each iteration so
        // that counts don't carry over.
        std::atomic<int> written{0};
        // The job number, 0 to 3, picks the kind. The lambda captures locals by reference and the
        // total is read right afterwards, so all jobs must have finished when this call returns.
        output_parallel(4, [&](size_t job) {
            if (job == 0) written += models_write(models_build(), root.c_str());
            if (job == 1) written += images_write(images_build(), root.c_str());
            if (job == 2) written += image_save_png(flags_build(ASSETGEN_FLAGS_DIR), root + "/png/ui/flags.png");
            if (job == 3) written += sounds_write(sounds_build(), root.c_str());
        });
        // The expected total over all four jobs; it has to change whenever an asset file is added
        // or removed.
        if (written != 90) state.SkipWithError("not every file was written");
    }
    std::filesystem::remove_all(root);
}
// Wall time, since the main thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_generate_all)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
