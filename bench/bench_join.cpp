// Joining a server: the map download, its decompression and the VXL load.
//   BM_MapInflate: the zlib stream of a generated map inflated (uncompressed bytes/s).
//   BM_MapInflateAndLoad: inflate plus the VXL read into the store; the budget is 50 ms.
//   BM_MapDownloadHandlers: map start, every chunk and state data through the
//   dispatcher, as the pump runs them (inflate, load, CRC-32, cache write).
//   BM_Join: against the scripted peer on loopback, from the connect call to the map
//   in the store (map_ms) and to every chunk built (chunks_ms); arg 1 joins with the
//   map already in the cache. The connect call itself holds the 1 s probation.
// With a display (DISPLAY set) the chunks upload into an invisible window's context.
#include "../tests/peer/peer.h"
#include "chunk.h"
#include "config.h"
#include "file.h"
#include "log.h"
#include "map.h"
#include "mapgen_terrain.h"
#include "network.h"
#include "network_handlers.h"
#include "render_list.h"
#include "texture.h"
#include "window.h"


#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct MapData {
    PeerBytes vxl, stream;
    uint32_t crc;
};

const MapData& map_data() {
    static const MapData data = [] {
        MapData d;
        d.vxl = mapgen_encode(mapgen_generate(1234));
        d.stream = peer_zlib(d.vxl);
        d.crc = peer_crc32(d.vxl);
        return d;
    }();
    return data;
}

std::filesystem::path scratch;

void remove_scratch_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

// Cache files land in a folder of the benchmark's own, removed at exit.
void enter_scratch_folder() {
    static bool done = false;
    if (done)
        return;
    done = true;
    scratch = std::filesystem::temp_directory_path() / ("bench_join_" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch / "cache");
    std::filesystem::current_path(scratch);
    std::atexit(remove_scratch_folder);
    log_set_level(LOG_WARN);
    config_defaults(&settings);
    map_init();
}

void drop(std::span<const uint8_t>) {}

void BM_MapInflate(benchmark::State& state) {
    const MapData& d = map_data();
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    PeerBytes out(d.vxl.size());
    for (auto _ : state) {
        size_t size = 0;
        libdeflate_zlib_decompress(decompressor, d.stream.data(), d.stream.size(), out.data(), out.size(), &size);
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(decompressor);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.vxl.size()));
    state.counters["vxl_mib"] = d.vxl.size() / 1048576.0;
    state.counters["zlib_mib"] = d.stream.size() / 1048576.0;
}
BENCHMARK(BM_MapInflate)->Unit(benchmark::kMillisecond);

void BM_MapInflateAndLoad(benchmark::State& state) {
    enter_scratch_folder();
    const MapData& d = map_data();
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        PeerBytes out(d.vxl.size());
        size_t size = 0;
        libdeflate_zlib_decompress(decompressor, d.stream.data(), d.stream.size(), out.data(), out.size(), &size);
        map_vxl_load(out.data(), size);
    }
    libdeflate_free_decompressor(decompressor);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.vxl.size()));
}
BENCHMARK(BM_MapInflateAndLoad)->Unit(benchmark::kMillisecond);

void BM_MapDownloadHandlers(benchmark::State& state) {
    enter_scratch_folder();
    const MapData& d = map_data();
    network_set_sink(drop);
    network_connected = 1;
    for (auto _ : state) {
        network_dispatch(Wire(18).u32(static_cast<uint32_t>(d.stream.size())).b);
        for (size_t at = 0; at < d.stream.size(); at += 8192) {
            Wire chunk(19);
            chunk.b.insert(chunk.b.end(), d.stream.begin() + at,
                           d.stream.begin() + std::min(d.stream.size(), at + 8192));
            network_dispatch(chunk.b);
        }
        Wire state_data(15);
        state_data.pad(30).u8(0).pad(52);
        network_dispatch(state_data.b);
        chunk_pending_clear();
    }
    network_connected = 0;
    network_set_sink(nullptr);
}
BENCHMARK(BM_MapDownloadHandlers)->Unit(benchmark::kMillisecond);

// An invisible window as the game opens it, when a display is there.
bool open_context() {
    static int state = -1;
    if (state >= 0)
        return state == 1;
    state = 0;
    if (!std::getenv("DISPLAY") || !window_init_offscreen(320, 240, "bench_join"))
        return false;
    state = 1;
    return true;
}

Clock::time_point map_in_store;
void note_map_loaded() { map_in_store = Clock::now(); }

void BM_Join(benchmark::State& state) {
    enter_scratch_folder();
    const MapData& d = map_data();
    bool cached = state.range(0) == 1;
    bool gl = open_context();
    static bool started = false;
    if (!started) {
        started = true;
        render_init();
        texture_minimap_buffer_create(CHUNK_MAP_X, CHUNK_MAP_Z);
        texture_init();
        chunk_init_workers(chunk_worker_count_for(window_cpucores()));
        network_init();
    }
    if (cached) {
        char name[32];
        std::snprintf(name, sizeof name, "cache/%08X.vxl", d.crc);
        file_write_atomic(name, d.vxl.data(), d.vxl.size());
    }
    NetworkEffects effects {};
    effects.models_changed = note_map_loaded;
    network_set_effects(effects);

    TestPeer peer;
    if (!peer_open(&peer)) {
        state.SkipWithError("no loopback peer");
        return;
    }
    uint16_t port = peer_port(&peer);
    std::atomic<bool> stop {false};
    std::thread server([&] {
        // ENet reuses the peer slot, so each connection is told apart by its count.
        size_t served = 0;
        while (!stop) {
            peer_service(&peer, 2);
            if (peer.client && peer.connects.size() != served) {
                served = peer.connects.size();
                peer_send_map(&peer, d.stream, d.crc, !cached, 0);
            }
        }
    });

    double map_ms = 0, chunks_ms = 0, mesh_ms = 0;
    for (auto _ : state) {
        map_in_store = {};
        auto start = Clock::now();
        if (!network_connect("127.0.0.1", port)) {
            state.SkipWithError("connect failed");
            break;
        }
        while (map_in_store == Clock::time_point {})
            network_update();
        auto connected = Clock::now();
        while (chunk_work_left() > 0) {
            network_update();
            chunk_update_all();
        }
        if (gl)
            glFinish();
        auto built = Clock::now();
        map_ms += std::chrono::duration<double, std::milli>(map_in_store - start).count();
        chunks_ms += std::chrono::duration<double, std::milli>(built - start).count();
        mesh_ms += std::chrono::duration<double, std::milli>(built - connected).count();
        network_disconnect();
    }
    stop = true;
    server.join();
    peer_close(&peer);
    network_set_effects(NetworkEffects {});
    double n = static_cast<double>(state.iterations());
    state.counters["map_ms"] = map_ms / n;
    state.counters["chunks_ms"] = chunks_ms / n;
    state.counters["after_connect_ms"] = mesh_ms / n;
    state.counters["gl"] = gl ? 1 : 0;
}
BENCHMARK(BM_Join)->Arg(0)->Arg(1)->ArgName("cached")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
