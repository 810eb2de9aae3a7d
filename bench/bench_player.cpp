// One fixed physics step for a full server: 256 connected players walking, strafing,
// sprinting, crouching and jumping over a generated map.
//   BM_PhysicsStep: players_update(0.016, 1); "per_player" is the time per player
//   per step.
#include "config.h"
#include "generated_map.h"
#include "map.h"
#include "mapgen_terrain.h"
#include "player.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr float STEP = 0.016F;
// Players are sent to new places this often, so that they do not all end up
// pressed against walls.
constexpr int RESEAT_STEPS = 1024;

void seat_players(std::mt19937* random) {
    std::uniform_int_distribution<int> cell(8, 503);
    std::uniform_real_distribution<float> angle(0, 6.283F);
    constexpr uint8_t KEY_SETS[] = {
        PLAYER_KEY_FORWARD,
        PLAYER_KEY_FORWARD | PLAYER_KEY_LEFT,
        PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT,
        PLAYER_KEY_BACKWARD | PLAYER_KEY_RIGHT,
        PLAYER_KEY_FORWARD | PLAYER_KEY_CROUCH,
        PLAYER_KEY_LEFT,
    };
    for (int id = 0; id < PLAYERS_MAX; id++) {
        Player& p = players[id];
        player_reset(&p);
        p.connected = 1;
        p.alive = 1;
        p.team = static_cast<int8_t>(id & 1);
        int x = cell(*random);
        int z = cell(*random);
        p.pos[0] = static_cast<float>(x) + 0.5F;
        p.pos[1] = static_cast<float>(bench_surface(x, z)) + 2.3F;
        p.pos[2] = static_cast<float>(z) + 0.5F;
        float a = angle(*random);
        p.orientation[0] = std::sin(a);
        p.orientation[1] = -0.1F;
        p.orientation[2] = std::cos(a);
        p.keys = KEY_SETS[id % std::size(KEY_SETS)];
        p.airborne = 1;
    }
}

void BM_PhysicsStep(benchmark::State& state) {
    bench_load_map();
    std::mt19937 random(7);
    seat_players(&random);
    for (int i = 0; i < 64; i++) // settle on the ground first
        players_update(STEP, 1);
    int steps = 0;
    for (auto _ : state) {
        players_update(STEP, 1);
        // Every eighth player jumps now and then.
        if ((++steps & 63) == 0)
            for (int id = 0; id < PLAYERS_MAX; id += 8)
                players[id].jump = !players[id].airborne;
        if (steps % RESEAT_STEPS == 0) {
            state.PauseTiming();
            seat_players(&random);
            state.ResumeTiming();
        }
    }
    int airborne = 0;
    for (const Player& p : players)
        airborne += p.airborne;
    state.counters["per_player"] = benchmark::Counter(static_cast<double>(state.iterations()) * PLAYERS_MAX,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["airborne_at_end"] = airborne;
}
BENCHMARK(BM_PhysicsStep)->Unit(benchmark::kMicrosecond);

} // namespace
