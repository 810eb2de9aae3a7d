// The server browser's main-thread work per frame while it fetches the three
// documents and pings 200 servers on loopback: the polls of the HTTP requests,
// taking over the documents parsed on a worker, the queueing of the pings, the hand
// over of one decoded news image a frame, and the read of the shared list under its
// lock, with the ping thread's results arriving meanwhile. 60 frames a second.
#include "../tests/support/doc_server.h"

#include "config.h"
#include "http.h"
#include "log.h"
#include "ping.h"
#include "serverlist.h"
#include "texture.h"

#include <benchmark/benchmark.h>
#include <lodepng.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <thread>
#include <vector>

namespace {

constexpr int SERVERS = 200;
constexpr int NEWS_TILES = 6;

// 200 game servers answering "HELLO" with "HI" from one thread.
struct Ponger {
    std::vector<int> fds;
    std::vector<uint16_t> ports;
    std::thread thread;
    std::atomic<bool> stop {false};
    bool open(int count) {
        for (int i = 0; i < count; i++) {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                return false;
            socklen_t size = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
            fds.push_back(fd);
            ports.push_back(ntohs(a.sin_port));
        }
        thread = std::thread([this] {
            std::vector<pollfd> polls;
            for (int fd : fds)
                polls.push_back({fd, POLLIN, 0});
            while (!stop) {
                if (poll(polls.data(), polls.size(), 10) <= 0)
                    continue;
                for (pollfd& p : polls) {
                    if (!(p.revents & POLLIN))
                        continue;
                    char data[64];
                    sockaddr_in from {};
                    socklen_t size = sizeof from;
                    ssize_t n = recvfrom(p.fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &size);
                    if (n == 5)
                        sendto(p.fd, "HI", 2, 0, reinterpret_cast<sockaddr*>(&from), size);
                }
            }
        });
        return true;
    }
    ~Ponger() {
        stop = true;
        if (thread.joinable())
            thread.join();
        for (int fd : fds)
            close(fd);
    }
};

std::string base64(const std::vector<unsigned char>& data) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = data[i] << 16 | (i + 1 < data.size() ? data[i + 1] << 8 : 0) | (i + 2 < data.size() ? data[i + 2] : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// A 256 x 128 news picture with some detail, so it does not compress to nothing.
std::string news_picture(int seed) {
    std::vector<unsigned char> rgba(256 * 128 * 4);
    uint32_t state = 12345u + static_cast<uint32_t>(seed);
    for (size_t i = 0; i < rgba.size(); i++) {
        state = state * 1664525u + 1013904223u;
        rgba[i] = i % 4 == 3 ? 255 : static_cast<unsigned char>((i / 1024) + (state >> 28));
    }
    std::vector<unsigned char> png;
    lodepng::encode(png, rgba, 256, 128);
    return base64(png);
}

// CPU time of the calling thread: work done, without time spent preempted by
// the other programs on the machine or waiting for a lock.
double thread_cpu_ms() {
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_BrowserFetchAndPing200(benchmark::State& state) {
    log_set_quiet(1);
    enet_initialize();
    Ponger ponger;
    if (!ponger.open(SERVERS)) {
        state.SkipWithError("no sockets");
        return;
    }
    DocServer docs;
    docs.open();
    std::string list = "[";
    for (int i = 0; i < SERVERS; i++)
        list += std::string(i ? "," : "") + R"({"name":"Server )" + std::to_string(i) + R"(","identifier":"kub://127.0.0.1:)" +
                std::to_string(ponger.ports[static_cast<size_t>(i)]) + R"(","map":"hills","game_mode":"ctf","country":"DE",)" +
                R"("players_current":)" + std::to_string(i % 33) + R"(,"players_max":32})";
    list += "]";
    std::string news_doc = "[";
    for (int i = 0; i < NEWS_TILES; i++)
        news_doc += std::string(i ? "," : "") + R"({"caption":"News )" + std::to_string(i) +
                    R"(","url":"http://127.0.0.1/","tilesize":2,"color":65535,"image":")" + news_picture(i) + R"("})";
    news_doc += "]";
    docs.route("/l", {200, list});
    docs.route("/v", {200, "v0.1.4"});
    docs.route("/n", {200, news_doc});
    ping_init();
    ping_set_lan_target("127.0.0.1:9");
    // The addresses as config.ini gives them.
    const std::string empty = "/tmp/bench_browser_" + std::to_string(getpid()) + ".ini";
    std::fclose(std::fopen(empty.c_str(), "wb"));
    config_reload_from(empty.c_str());
    std::remove(empty.c_str());
    config_parse(("[client]\nserverlist_url = " + docs.url("/l") + "\nversion_url = " + docs.url("/v") +
                  "\nnews_url = " + docs.url("/n") + "\n").c_str());
    std::vector<double> frames;
    std::vector<double> cpu;
    for (auto _ : state) {
        news_loaded = 0;
        news.clear();
        auto cycle = std::chrono::steady_clock::now();
        // The fetch start of the browser's init counts as a frame of its own.
        serverlist_fetch_start();
        frames.push_back(ms_since(cycle));
        size_t decoded = 0;
        for (;;) {
            auto frame = std::chrono::steady_clock::now();
            const double cpu_start = thread_cpu_ms();
            serverlist_fetch_poll();
            if (news_loaded && decoded < news.size()) {
                // One image a frame leaves for the GPU, as the screen does (the upload itself is not timed).
                NewsEntry& e = news[decoded++];
                auto* copy = static_cast<uint8_t*>(std::malloc(e.pixels.size() + 1));
                std::memcpy(copy, e.pixels.data(), e.pixels.size());
                benchmark::DoNotOptimize(copy);
                std::free(copy);
            }
            int shown = 0;
            {
                std::lock_guard<std::mutex> hold(serverlist_lock);
                for (const ServerEntry& e : serverlist)
                    shown += e.ping >= 0;
            }
            benchmark::DoNotOptimize(shown);
            frames.push_back(ms_since(frame));
            cpu.push_back(thread_cpu_ms() - cpu_start);
            // Not part of a frame: the browser never asks the ping queue.
            const int pending = ping_pending();
            if (std::getenv("BENCH_BROWSER_TRACE"))
                std::fprintf(stderr, "frame %zu: %.3f ms, cpu %.3f ms (list %d, news %d, pending pings %d)\n", frames.size(),
                             frames.back(), cpu.back(), serverlist_fetching(), news_loaded, pending);
            if (!serverlist_fetching() && news_loaded && decoded == news.size() && pending == 0)
                break;
            std::this_thread::sleep_until(frame + std::chrono::microseconds(16667));
            if (ms_since(cycle) > 30000) {
                state.SkipWithError("no complete fetch in 30 s");
                break;
            }
        }
        ping_wait();
        int pinged = 0;
        for (const ServerEntry& e : serverlist)
            pinged += e.ping >= 0;
        state.counters["pinged"] = pinged;
        state.counters["cycle_ms"] = ms_since(cycle);
    }
    std::sort(frames.begin(), frames.end());
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["frame_mean_ms"] = [&] {
        double sum = 0;
        for (double f : frames)
            sum += f;
        return sum / static_cast<double>(frames.size());
    }();
    state.counters["frame_p99_ms"] = frames[frames.size() * 99 / 100];
    state.counters["frame_max_ms"] = frames.back();
    std::sort(cpu.begin(), cpu.end());
    state.counters["frame_cpu_p99_ms"] = cpu[cpu.size() * 99 / 100];
    state.counters["frame_cpu_max_ms"] = cpu.back();
    serverlist_fetch_cancel();
    ping_deinit();
}

} // namespace

BENCHMARK(BM_BrowserFetchAndPing200)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
