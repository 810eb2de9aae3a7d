#pragma once
// The server's block edits in the order they came, with the floating checks their
// removals start spread over frames: a server can make one check explore a whole
// structure, thousands of times a second. An edit applies at once while nothing
// waits; after a removal its six checks wait in the queue, and every later edit
// waits behind them, so that the map and the groups that fall are the same as if
// each check had run at once. Main thread; the frame runs map_edits_run.
#include <cstdint>

// What the network pump gives map_edits_run each frame: checks stop starting at
// 3 ms, so that, a check's run time judged from the recent ones, a frame spends at
// most about 4 ms on them.
constexpr float MAP_EDITS_FRAME_BUDGET = 0.003F;
// A server sending edits faster than they run is slowed to their pace instead:
// past this many waiting, map_edits_run works the queue down to it whatever its
// budget, so the queue's memory stays bounded and no edit is dropped.
constexpr int MAP_EDITS_QUEUE_MAX = 1 << 16;

// Called when a queued removal applies, with the block's colour before it went
// (program colour, 0 for air).
using MapRemoved = void (*)(int x, int y, int z, uint32_t color);

// Sets a block (map_set), now or in its turn.
void map_edit_set(int x, int y, int z, uint32_t color);
// Sets a block only when it is air when its turn comes.
void map_edit_fill(int x, int y, int z, uint32_t color);
// Removes a block (unless it is air already, the checks run anyway) and queues the
// floating checks from its six neighbours; `removed` (may be nullptr) sees the
// colour it had.
void map_edit_remove(int x, int y, int z, MapRemoved removed);
// Edits and checks still waiting.
int map_edits_pending();
// Works through the queue in order for about `budget` seconds: a check starts only
// when, judged by the recent ones, it ends within the budget, but the first one of
// a call always runs, so the queue always moves; past MAP_EDITS_QUEUE_MAX waiting
// the budget does not count. Returns the checks run.
int map_edits_run(float budget);
// Forgets everything queued (a new map).
void map_edits_clear();
