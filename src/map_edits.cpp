#include "map_edits.h"

#include "map.h"

#include <algorithm>
#include <chrono>
#include <deque>

namespace {

enum EditKind { EDIT_SET, EDIT_FILL, EDIT_REMOVE, EDIT_CHECKS };

struct Edit {
    EditKind kind;
    int x, y, z;
    uint32_t color;     // EDIT_SET, EDIT_FILL
    MapRemoved removed; // EDIT_REMOVE
    int side;           // EDIT_CHECKS: the next of MAP_PHYSICS_SIDES
};

std::deque<Edit> queue;
// Seconds a check may take, from the recent ones: the last, or half the previous
// estimate when that is more, so that one long check is remembered for a while.
double check_estimate = 0;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A removal: the block goes, and its checks take its place in the queue.
Edit apply_remove(const Edit& e) {
    uint32_t color = map_get(e.x, e.y, e.z);
    map_set(e.x, e.y, e.z, MAP_AIR);
    if (e.removed)
        e.removed(e.x, e.y, e.z, color);
    return Edit {EDIT_CHECKS, e.x, e.y, e.z, 0, nullptr, 0};
}

// Moves `e.side` to the next neighbour a check can start from; false when none is
// left.
bool next_check(Edit* e) {
    for (; e->side < 6; e->side++) {
        const int* s = MAP_PHYSICS_SIDES[e->side];
        int nx = e->x + s[0], ny = e->y + s[1], nz = e->z + s[2];
        // Outside the map everything stands on the ground.
        if (nx >= 0 && nx < map_size_x && ny >= 0 && ny < map_size_y && nz >= 0 && nz < map_size_z &&
            !map_isair(nx, ny, nz))
            return true;
    }
    return false;
}

void apply_now(const Edit& e) {
    switch (e.kind) {
    case EDIT_SET: map_set(e.x, e.y, e.z, e.color); break;
    case EDIT_FILL:
        if (map_isair(e.x, e.y, e.z))
            map_set(e.x, e.y, e.z, e.color);
        break;
    case EDIT_REMOVE: queue.push_back(apply_remove(e)); break;
    case EDIT_CHECKS: break;
    }
}

void add(const Edit& e) {
    if (queue.empty())
        apply_now(e);
    else
        queue.push_back(e);
}

} // namespace

void map_edit_set(int x, int y, int z, uint32_t color) { add(Edit {EDIT_SET, x, y, z, color, nullptr, 0}); }

void map_edit_fill(int x, int y, int z, uint32_t color) { add(Edit {EDIT_FILL, x, y, z, color, nullptr, 0}); }

void map_edit_remove(int x, int y, int z, MapRemoved removed) {
    add(Edit {EDIT_REMOVE, x, y, z, 0, removed, 0});
}

int map_edits_pending() { return static_cast<int>(queue.size()); }

int map_edits_run(float budget) {
    const Clock::time_point start = Clock::now();
    int checks = 0;
    bool worked = false;
    while (!queue.empty()) {
        double used = seconds_since(start);
        bool over = queue.size() > static_cast<size_t>(MAP_EDITS_QUEUE_MAX);
        if (worked && used >= budget && !over)
            break;
        Edit& e = queue.front();
        if (e.kind == EDIT_REMOVE) {
            e = apply_remove(e);
            worked = true;
            continue;
        }
        if (e.kind != EDIT_CHECKS) {
            apply_now(e);
            queue.pop_front();
            worked = true;
            continue;
        }
        if (!next_check(&e)) {
            queue.pop_front();
            continue;
        }
        if (checks > 0 && used + check_estimate > budget && !over)
            break;
        const Clock::time_point begun = Clock::now();
        const int* s = MAP_PHYSICS_SIDES[e.side];
        int x = e.x + s[0], y = e.y + s[1], z = e.z + s[2];
        // The check may remove blocks; the queue entry is only read before it.
        e.side++;
        map_check_floating(x, y, z);
        check_estimate = std::max(seconds_since(begun), check_estimate / 2);
        checks++;
        worked = true;
    }
    return checks;
}

void map_edits_clear() { queue.clear(); }
