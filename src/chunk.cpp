#include "chunk.h"

#include "camera.h"
#include "config.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "texture.h"
#include "window.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sched.h>
#include <thread>

Chunk chunks[CHUNKS_PER_SIDE][CHUNKS_PER_SIDE];

// ---- Pending list ----

namespace {
Chunk* chunk_pending[CHUNK_COUNT];
int chunk_pending_size = 0;
// Set by every map edit and map load, both of which come through here: the next
// hand-out takes a fresh copy of the solid bitmap.
bool map_changed = true;

void chunk_pending_add(int cx, int cz) {
    Chunk* chunk = &chunks[cz][cx];
    if (chunk->pending)
        return;
    chunk->x = cx;
    chunk->z = cz;
    chunk->pending = 1;
    chunk_pending[chunk_pending_size++] = chunk;
}
} // namespace

void chunk_block_update(int x, int /*y*/, int z) {
    map_changed = true;
    if (x < 0 || z < 0 || x >= CHUNK_SIZE * CHUNKS_PER_SIDE || z >= CHUNK_SIZE * CHUNKS_PER_SIDE)
        return;
    chunk_pending_add(x / CHUNK_SIZE, z / CHUNK_SIZE);
}

void chunk_rebuild_all() {
    map_changed = true;
    for (int cz = 0; cz < CHUNKS_PER_SIDE; cz++)
        for (int cx = 0; cx < CHUNKS_PER_SIDE; cx++)
            chunk_pending_add(cx, cz);
}

int chunk_pending_count() { return chunk_pending_size; }

Chunk* chunk_pending_at(int i) { return chunk_pending[i]; }

void chunk_pending_remove(int i) {
    chunk_pending[i]->pending = 0;
    chunk_pending[i] = chunk_pending[--chunk_pending_size];
}

void chunk_pending_clear() {
    for (int i = 0; i < chunk_pending_size; i++)
        chunk_pending[i]->pending = 0;
    chunk_pending_size = 0;
}

// ---- Meshing ----

namespace {

constexpr int MAP_X = CHUNK_MAP_X;
constexpr int MAP_Y = CHUNK_MAP_Y;
constexpr int MAP_Z = CHUNK_MAP_Z;
static_assert(MAP_Y == 64, "a column of the solid bitmap is read as one 64-bit word");
static_assert((MAP_X & (MAP_X - 1)) == 0 && (MAP_Z & (MAP_Z - 1)) == 0, "wrapping uses masks");

// Sun shade: a block starts at full light and loses 20 - 2k for every solid cell k
// steps up the diagonal towards -z.
constexpr int SUN_FULL = 127;
constexpr int SUN_STEPS = 9;

// The 64 bits of column (x, z), wrapping in x and z; bit H - 1 - y is cell y.
inline uint64_t column(const uint32_t* solids, int x, int z) {
    size_t word = 2 * (static_cast<size_t>(x & (MAP_X - 1)) + static_cast<size_t>(MAP_X) * (z & (MAP_Z - 1)));
    return solids[word] | static_cast<uint64_t>(solids[word + 1]) << 32;
}
// Cell y of a column; outside 0..H-1 counts as empty (sun shade, occlusion).
inline int cell(uint64_t bits, int y) {
    return static_cast<unsigned>(y) < static_cast<unsigned>(MAP_Y) ? static_cast<int>(bits >> (MAP_Y - 1 - y) & 1)
                                                                   : 0;
}

// The columns a chunk's meshing reads, copied together: one column beyond each
// side, and the sun-shade diagonal's nine rows towards -z. Rows of the full bitmap
// lie 4 KiB apart and would evict each other from the cache.
struct ColumnWindow {
    static constexpr int ROWS = SUN_STEPS + CHUNK_SIZE + 1;
    static constexpr int COLUMNS = CHUNK_SIZE + 2;
    bool valid = false;
    int x = 0, z = 0; // corner of the chunk
    uint64_t columns[ROWS][COLUMNS];

    void load(const uint32_t* solids, int corner_x, int corner_z) {
        valid = true;
        x = corner_x;
        z = corner_z;
        for (int row = 0; row < ROWS; row++)
            for (int c = 0; c < COLUMNS; c++)
                columns[row][c] = column(solids, corner_x + c - 1, corner_z + row - SUN_STEPS);
    }
};

struct Face {
    int normal[3];
    int brightness; // eighths: 7/8, 5/8, 6/8, 6/8, 8/8, 4/8
    int corners[4][3];
};
// Fixed order and corner order of the six faces.
constexpr Face FACES[6] = {
    {{0, 0, -1}, 7, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
    {{0, 0, 1}, 5, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
    {{-1, 0, 0}, 6, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
    {{1, 0, 0}, 6, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
    {{0, 1, 0}, 8, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
    {{0, -1, 0}, 4, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
};

// The corners of each face as 12 offsets from the block (x, y, z per corner).
constexpr std::array<std::array<int16_t, 12>, 6> make_corner_offsets() {
    std::array<std::array<int16_t, 12>, 6> out {};
    for (int f = 0; f < 6; f++)
        for (int c = 0; c < 4; c++)
            for (int a = 0; a < 3; a++)
                out[f][c * 3 + a] = static_cast<int16_t>(FACES[f].corners[c][a]);
    return out;
}
constexpr auto CORNER_OFFSETS = make_corner_offsets();

// Bit of a neighbour offset (-1..1 per axis) in the 27-cell neighbourhood mask:
// three bits per column (dx, dz), cell y + 1 in the lowest.
constexpr int neighbour(int dx, int dy, int dz) { return ((dx + 1) * 3 + (dz + 1)) * 3 + (1 - dy); }

// Cells y - 1, y, y + 1 of a column as bits 2, 1, 0; outside 0..H-1 empty.
inline uint32_t three_cells(uint64_t bits, int y) {
    unsigned __int128 widened = static_cast<unsigned __int128>(bits) << 1;
    return static_cast<uint32_t>(widened >> (MAP_Y - 1 - y)) & 7;
}

// For every face corner, the two side cells and the corner cell of its occlusion,
// all in the layer just outside the face.
struct CornerCells {
    int side1, side2, corner;
};
constexpr std::array<std::array<CornerCells, 4>, 6> make_corner_cells() {
    std::array<std::array<CornerCells, 4>, 6> out {};
    for (int f = 0; f < 6; f++) {
        const Face& face = FACES[f];
        int axis = face.normal[0] ? 0 : face.normal[1] ? 1 : 2;
        int a = axis == 0 ? 1 : 0;
        int b = axis == 2 ? 1 : 2;
        for (int c = 0; c < 4; c++) {
            int base[3] = {face.normal[0], face.normal[1], face.normal[2]};
            int da = face.corners[c][a] ? 1 : -1;
            int db = face.corners[c][b] ? 1 : -1;
            int s1[3] = {base[0], base[1], base[2]};
            int s2[3] = {base[0], base[1], base[2]};
            int k[3] = {base[0], base[1], base[2]};
            s1[a] += da;
            s2[b] += db;
            k[a] += da;
            k[b] += db;
            out[f][c] = {neighbour(s1[0], s1[1], s1[2]), neighbour(s2[0], s2[1], s2[2]), neighbour(k[0], k[1], k[2])};
        }
    }
    return out;
}
constexpr auto CORNER_CELLS = make_corner_cells();

// Occlusion factor in quarters: both sides solid 1/4, else 1 - 1/4 per solid cell.
constexpr int occlusion_quarters(uint32_t side1, uint32_t side2, uint32_t corner) {
    return side1 && side2 ? 1 : 4 - static_cast<int>(side1 + side2 + corner);
}

inline uint32_t pack_color(int r, int g, int b) {
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 | 0xFF000000U;
}

} // namespace

void chunk_generate(const BlockEntry* blocks, int count, const uint32_t* solids, Tesselator* tesselator,
                    int* max_height, int ambient_occlusion) {
    int height = 1;
    // Blocks of one column come one after another (top to bottom), so the columns
    // around it are read once per column.
    int column_x = -1;
    int column_z = -1;
    uint64_t near[3][3] = {};       // [dx + 1][dz + 1]
    uint64_t sun_columns[SUN_STEPS + 1] = {}; // column (x, z - k) for k = 1..9
    ColumnWindow window;
    for (int i = 0; i < count; i++) {
        uint32_t key = blocks[i].key;
        // The store never holds deeper cells; a bad key must not reach the lookups.
        if ((key & 0xFF) >= static_cast<uint32_t>(MAP_Y))
            continue;
        int y = MAP_Y - 1 - static_cast<int>(key & 0xFF);
        int x = static_cast<int>(key >> 8 & 0xFFF);
        int z = static_cast<int>(key >> 20);
        uint32_t color = blocks[i].color;
        if (y + 1 > height)
            height = y + 1;
        if (x != column_x || z != column_z) {
            column_x = x;
            column_z = z;
            int corner_x = x & ~(CHUNK_SIZE - 1);
            int corner_z = z & ~(CHUNK_SIZE - 1);
            if (!window.valid || corner_x != window.x || corner_z != window.z)
                window.load(solids, corner_x, corner_z);
            int wx = x - corner_x + 1;
            int wz = z - corner_z + SUN_STEPS;
            for (int dx = -1; dx <= 1; dx++)
                for (int dz = -1; dz <= 1; dz++)
                    near[dx + 1][dz + 1] = window.columns[wz + dz][wx + dx];
            for (int k = 1; k <= SUN_STEPS; k++)
                sun_columns[k] = window.columns[wz - k][wx];
        }

        uint64_t here = near[1][1];
        // Faces to draw, bit f for face f. Across a face the cell below the bottom
        // layer is solid and the one above the top is empty.
        unsigned open = static_cast<unsigned>(!cell(near[1][0], y)) | static_cast<unsigned>(!cell(near[1][2], y)) << 1 |
                        static_cast<unsigned>(!cell(near[0][1], y)) << 2 |
                        static_cast<unsigned>(!cell(near[2][1], y)) << 3 |
                        static_cast<unsigned>(!cell(here, y + 1)) << 4 |
                        static_cast<unsigned>(y > 0 && !cell(here, y - 1)) << 5;
        if (!open)
            continue;

        // Cells above the top layer read as empty, which ends the diagonal there.
        int sun = SUN_FULL;
        for (int k = 1; k <= SUN_STEPS; k++)
            sun -= (20 - 2 * k) * cell(sun_columns[k], y + k);
        int r = static_cast<int>(color >> 16 & 0xFF) * sun / SUN_FULL;
        int g = static_cast<int>(color >> 8 & 0xFF) * sun / SUN_FULL;
        int b = static_cast<int>(color & 0xFF) * sun / SUN_FULL;

        uint32_t around = 0;
        if (ambient_occlusion)
            for (int dx = 0; dx < 3; dx++)
                for (int dz = 0; dz < 3; dz++)
                    around |= three_cells(near[dx][dz], y) << ((dx * 3 + dz) * 3);

        int16_t origin[12];
        for (int c = 0; c < 4; c++) {
            origin[c * 3] = static_cast<int16_t>(x);
            origin[c * 3 + 1] = static_cast<int16_t>(y);
            origin[c * 3 + 2] = static_cast<int16_t>(z);
        }
        // In face order: the lowest bit first.
        for (; open; open &= open - 1) {
            int f = std::countr_zero(open);
            const Face& face = FACES[f];
            // Whole-array arithmetic, so that the copy into the tesselator reads
            // what was written in the same widths.
            int16_t corners[12];
            for (int i = 0; i < 12; i++)
                corners[i] = static_cast<int16_t>(origin[i] + CORNER_OFFSETS[f][i]);
            int light = face.brightness;
            if (!ambient_occlusion) {
                tesselator_set_color(tesselator, pack_color(r * light / 8, g * light / 8, b * light / 8));
                tesselator_add_uniform(tesselator, corners);
                continue;
            }
            uint32_t colors[4];
            for (int c = 0; c < 4; c++) {
                const CornerCells& cells = CORNER_CELLS[f][c];
                int scale = light * occlusion_quarters(around >> cells.side1 & 1, around >> cells.side2 & 1,
                                                       around >> cells.corner & 1);
                colors[c] = pack_color(r * scale / 32, g * scale / 32, b * scale / 32);
            }
            tesselator_add(tesselator, corners, colors);
        }
    }
    *max_height = height;
}

void chunk_overview_tile(const BlockEntry* blocks, int count, int chunk_x, int chunk_z, uint32_t* tile) {
    // From the last entry to the first: the topmost block of a column is written last.
    for (int i = count - 1; i >= 0; i--) {
        uint32_t key = blocks[i].key;
        int x = static_cast<int>(key >> 8 & 0xFFF);
        int z = static_cast<int>(key >> 20);
        int tx = x - chunk_x;
        int tz = z - chunk_z;
        if (tx < 0 || tz < 0 || tx >= CHUNK_SIZE || tz >= CHUNK_SIZE)
            continue;
        uint32_t color = blocks[i].color;
        tile[tz * CHUNK_SIZE + tx] = x % 64 != 0 && z % 64 != 0
                                         ? pack_color(color >> 16 & 0xFF, color >> 8 & 0xFF, color & 0xFF)
                                         : 0xFFFFFFFFU;
    }
}

// ---- Workers ----
//
// The hand-off between the main thread and the workers is one queue of job slots
// under one mutex (`Handoff`); idle workers wait on its condition variable. Each
// slot is a small state machine:
//
//   IDLE --(main: copies in, slot queued, signal)--> BUSY --(a worker: mesh done)--> FINISHED
//     ^                                                                                  |
//     +-----------------------(main: mesh uploaded, copies freed)------------------------+
//
// The main thread fills a slot only while it is IDLE and reads its result only once
// it is FINISHED. A BUSY slot waits in the queue until one worker takes it out under
// the mutex; from then on only that worker touches it, meshing with the mutex
// released, and it alone sets FINISHED (under the mutex). So no slot is meshed by
// two workers, and a worker takes its next job as soon as it has finished one,
// without waiting for the next frame.
//
// Each frame the main thread collects finished slots, nearest to the camera first,
// for at most COLLECT_BUDGET (always at least one), then fills the free slots with
// the nearest pending chunks. The queue is kept nearest-last and workers take from
// its end, so a chunk just edited beside the camera goes ahead of far chunks that
// were queued before it.
//
// The jobs handed out in one frame (a round) share one snapshot of the solid
// bitmap, and later rounds reuse it until the map changes: the live map does not
// change within chunk_update_all, nobody writes a snapshot after it is taken, and
// the main thread frees it once no uncollected job reads it and the frame's
// hand-out did not take it up again. A chunk is noted as in progress from its hand-out until its
// result is collected, so an edit meanwhile queues it again for a later round
// instead of a second job running beside the first.

int chunk_worker_count = 0;

namespace {

// Slots per worker, and at least JOBS_MIN so that a single worker can build that
// many chunks between two frames. They bound the meshes waiting for upload.
constexpr int JOBS_PER_WORKER = 8;
constexpr int JOBS_MIN = 16;
constexpr int JOBS_MAX = JOBS_PER_WORKER * CHUNK_WORKERS_MAX;
// Main-thread time per frame for collecting results; the hand-out after it is
// bounded by the free slots.
constexpr auto COLLECT_BUDGET = std::chrono::microseconds(1000);

// A copy of the map's solid bitmap and the number of uncollected jobs reading it.
// Main thread only: the workers see just the words.
struct SolidsSnapshot {
    uint32_t* words;
    int users;
};

struct ChunkJob {
    int state = CHUNK_WORKER_IDLE; // changed under the hand-off mutex, see above
    Chunk* chunk = nullptr;
    int chunk_x = 0, chunk_z = 0; // block coordinates of the chunk's corner
    int max_height = 1;
    int ambient_occlusion = 0; // the setting when the job was handed out
    Tesselator tesselator {};
    BlockEntry* blocks = nullptr;
    int blocks_count = 0;
    const uint32_t* solids = nullptr;
    std::array<uint32_t, CHUNK_SIZE * CHUNK_SIZE> overview {};
    // Main thread only.
    SolidsSnapshot* snapshot = nullptr; // owner of `solids`
    float distance = 0;                 // from the camera, for the queue's order
    uint64_t order = 0;                 // hand-out order, breaks distance ties
};

struct Handoff {
    std::mutex mutex;
    std::condition_variable cond;
    ChunkJob jobs[JOBS_MAX];
    int queue[JOBS_MAX]; // BUSY slots no worker has taken, nearest last
    int queue_size = 0;
    bool stop = false; // ends the threads (a change of worker count)
};

// Never freed: the threads live as long as the process, so no destructor may run
// under a waiting worker. A change of worker count joins them first.
Handoff* handoff = nullptr;
std::thread* threads = nullptr;

// Main thread only.
bool in_progress[CHUNKS_PER_SIDE][CHUNKS_PER_SIDE];
int job_slots = 0;
int free_slots[JOBS_MAX]; // IDLE slots
int free_count = 0;
int jobs_out = 0; // slots not IDLE
int copies_alive = 0;
uint64_t hand_out_order = 0;
std::atomic<void (*)(int, int)> job_hook {nullptr};
void (*upload_hook)(const Chunk*, const Tesselator*, const uint32_t*) = nullptr;

// The newest copy of the solid bitmap, shared by every round since the map last
// changed (map_changed).
SolidsSnapshot* latest_snapshot = nullptr;

void free_snapshot(SolidsSnapshot* snapshot) {
    std::free(snapshot->words);
    delete snapshot;
    copies_alive--;
}

// No copy outlives its last job beyond the frame that collected it.
void drop_unused_snapshot() {
    if (latest_snapshot && latest_snapshot->users == 0) {
        free_snapshot(latest_snapshot);
        latest_snapshot = nullptr;
    }
}

void worker_main() {
    std::array<uint32_t, CHUNK_SIZE * CHUNK_SIZE> tile {}; // not cleared between jobs
    std::unique_lock lock(handoff->mutex);
    for (;;) {
        handoff->cond.wait(lock, [] { return handoff->stop || handoff->queue_size > 0; });
        if (handoff->stop)
            return;
        ChunkJob* job = &handoff->jobs[handoff->queue[--handoff->queue_size]];
        lock.unlock();
        if (auto hook = job_hook.load())
            hook(job->chunk_x, job->chunk_z);
        chunk_generate(job->blocks, job->blocks_count, job->solids, &job->tesselator, &job->max_height,
                       job->ambient_occlusion);
        chunk_overview_tile(job->blocks, job->blocks_count, job->chunk_x, job->chunk_z, tile.data());
        job->overview = tile;
        lock.lock();
        job->state = CHUNK_WORKER_FINISHED;
    }
}

float camera_distance(const Chunk* chunk) {
    float dx = camera.x - static_cast<float>(chunk->x * CHUNK_SIZE);
    float dz = camera.z - static_cast<float>(chunk->z * CHUNK_SIZE);
    return dx * dx + dz * dz;
}

// Frees a slot's copies; the slot is the main thread's again.
void release(ChunkJob* job, int slot) {
    in_progress[job->chunk->z][job->chunk->x] = false;
    std::free(job->blocks);
    job->blocks = nullptr;
    job->solids = nullptr;
    // The latest copy waits for the frame's hand-out, which may use it again.
    if (--job->snapshot->users == 0 && job->snapshot != latest_snapshot)
        free_snapshot(job->snapshot);
    job->snapshot = nullptr;
    tesselator_free(&job->tesselator);
    {
        std::lock_guard guard(handoff->mutex);
        job->state = CHUNK_WORKER_IDLE;
    }
    free_slots[free_count++] = slot;
    jobs_out--;
}

void collect(int slot) {
    ChunkJob* job = &handoff->jobs[slot];
    Chunk* chunk = job->chunk;
    chunk->max_height = job->max_height;
    if (upload_hook)
        upload_hook(chunk, &job->tesselator, job->overview.data());
    tesselator_upload(&job->tesselator, &chunk->list);
    texture_minimap_tile(job->chunk_x, job->chunk_z, job->overview.data());
    release(job, slot);
}

// Finished slots, nearest first, until the budget is spent.
void collect_finished(std::chrono::steady_clock::time_point start) {
    int ready[JOBS_MAX];
    int count = 0;
    {
        std::lock_guard guard(handoff->mutex);
        for (int i = 0; i < job_slots; i++)
            if (handoff->jobs[i].state == CHUNK_WORKER_FINISHED)
                ready[count++] = i;
    }
    // Finished slots belong to the main thread: no lock from here on.
    for (int i = 0; i < count; i++)
        handoff->jobs[ready[i]].distance = camera_distance(handoff->jobs[ready[i]].chunk);
    std::sort(ready, ready + count, [](int a, int b) {
        const ChunkJob& ja = handoff->jobs[a];
        const ChunkJob& jb = handoff->jobs[b];
        return ja.distance < jb.distance || (ja.distance == jb.distance && ja.order < jb.order);
    });
    for (int i = 0; i < count; i++) {
        if (i > 0 && std::chrono::steady_clock::now() - start >= COLLECT_BUDGET)
            break;
        collect(ready[i]);
    }
}

// One round: the nearest pending chunks not in progress, one per free slot, with
// one shared snapshot of the solid bitmap. Ties go to the earlier list entry.
void hand_out_round() {
    if (free_count == 0 || chunk_pending_count() == 0)
        return;
    struct Candidate {
        float distance;
        int entry;
    };
    static Candidate candidates[CHUNK_COUNT];
    int count = 0;
    for (int i = 0; i < chunk_pending_count(); i++) {
        Chunk* chunk = chunk_pending_at(i);
        if (!in_progress[chunk->z][chunk->x])
            candidates[count++] = {camera_distance(chunk), i};
    }
    int take = std::min(count, free_count);
    if (take == 0)
        return;
    auto nearer = [](const Candidate& a, const Candidate& b) {
        return a.distance < b.distance || (a.distance == b.distance && a.entry < b.entry);
    };
    std::partial_sort(candidates, candidates + take, candidates + count, nearer);

    // A new copy only when the map changed since the last one was taken.
    if (!latest_snapshot || map_changed) {
        drop_unused_snapshot();
        latest_snapshot = new SolidsSnapshot {map_copy_solids(), 0};
        copies_alive++;
        map_changed = false;
    }
    SolidsSnapshot* snapshot = latest_snapshot;
    int slots[JOBS_MAX];
    for (int k = 0; k < take; k++) {
        Chunk* chunk = chunk_pending_at(candidates[k].entry);
        int slot = free_slots[--free_count];
        ChunkJob* job = &handoff->jobs[slot];
        if (!chunk->created) {
            render_list_create(&chunk->list);
            chunk->created = 1;
        }
        in_progress[chunk->z][chunk->x] = true;
        job->chunk = chunk;
        job->chunk_x = chunk->x * CHUNK_SIZE;
        job->chunk_z = chunk->z * CHUNK_SIZE;
        job->blocks = map_copy_blocks(chunk->x, chunk->z, &job->blocks_count);
        job->snapshot = snapshot;
        job->solids = snapshot->words;
        snapshot->users++;
        job->ambient_occlusion = settings.ambient_occlusion;
        tesselator_create(&job->tesselator, 0);
        job->order = hand_out_order++;
        slots[k] = slot;
        jobs_out++;
    }
    // Off the pending list from the highest entry down, so that the last entry
    // moving into a freed place is never one still to be removed.
    std::sort(candidates, candidates + take, [](const Candidate& a, const Candidate& b) { return a.entry > b.entry; });
    for (int k = 0; k < take; k++)
        chunk_pending_remove(candidates[k].entry);

    {
        std::lock_guard guard(handoff->mutex);
        for (int k = 0; k < take; k++) {
            handoff->jobs[slots[k]].state = CHUNK_WORKER_BUSY;
            handoff->queue[handoff->queue_size++] = slots[k];
        }
        // The camera may have moved since earlier rounds: reorder what waits.
        for (int i = 0; i < handoff->queue_size; i++) {
            ChunkJob& job = handoff->jobs[handoff->queue[i]];
            job.distance = camera_distance(job.chunk);
        }
        std::sort(handoff->queue, handoff->queue + handoff->queue_size, [](int a, int b) {
            const ChunkJob& ja = handoff->jobs[a];
            const ChunkJob& jb = handoff->jobs[b];
            return ja.distance > jb.distance || (ja.distance == jb.distance && ja.order > jb.order);
        });
    }
    handoff->cond.notify_all();
}

// Ends the threads. Results already made are uploaded; jobs no worker took go back
// to the pending list.
void stop_workers() {
    {
        std::lock_guard guard(handoff->mutex);
        handoff->stop = true;
    }
    handoff->cond.notify_all();
    for (int i = 0; i < chunk_worker_count; i++)
        threads[i].join();
    delete[] threads;
    threads = nullptr;
    handoff->stop = false;
    handoff->queue_size = 0;
    for (int i = 0; i < job_slots; i++) {
        ChunkJob* job = &handoff->jobs[i];
        if (job->state == CHUNK_WORKER_FINISHED) {
            collect(i);
        } else if (job->state == CHUNK_WORKER_BUSY) {
            Chunk* chunk = job->chunk;
            release(job, i);
            chunk_pending_add(chunk->x, chunk->z);
        }
    }
    drop_unused_snapshot();
}

void grid_init() {
    for (int cz = 0; cz < CHUNKS_PER_SIDE; cz++)
        for (int cx = 0; cx < CHUNKS_PER_SIDE; cx++) {
            Chunk& chunk = chunks[cz][cx];
            chunk.max_height = 1;
            chunk.created = 0;
            chunk.x = cx;
            chunk.z = cz;
        }
}

} // namespace

int chunk_worker_count_for(int processors) {
    if (processors > 3 && processors > 31)
        return CHUNK_WORKERS_MAX;
    if (processors > 3)
        return processors / 2;
    return 1;
}

int chunk_processors() {
    // The processors this process may run on, which a container or taskset may
    // keep well below the machine's.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return window_cpucores();
}

void chunk_init() { chunk_init_workers(chunk_worker_count_for(chunk_processors())); }

void chunk_init_workers(int count) {
    count = std::clamp(count, 1, CHUNK_WORKERS_MAX);
    if (handoff && count == chunk_worker_count) {
        grid_init();
        return;
    }
    if (handoff)
        stop_workers();
    else
        handoff = new Handoff;
    grid_init();
    chunk_worker_count = count;
    job_slots = std::min(JOBS_MAX, std::max(JOBS_MIN, JOBS_PER_WORKER * count));
    free_count = 0;
    for (int i = job_slots - 1; i >= 0; i--)
        free_slots[free_count++] = i;
    log_info("%i cores enabled for chunk generation", chunk_worker_count);
    threads = new std::thread[chunk_worker_count];
    for (int i = 0; i < chunk_worker_count; i++)
        threads[i] = std::thread(worker_main);
}

void chunk_update_all() {
    if (!handoff)
        return;
    auto start = std::chrono::steady_clock::now();
    collect_finished(start);
    hand_out_round();
    drop_unused_snapshot();
}

int chunk_build_all(double timeout_seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    while (chunk_work_left() > 0) {
        chunk_update_all();
        if (std::chrono::steady_clock::now() > until)
            return 0;
        // Leave the workers the processor between frames.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 1;
}

int chunk_work_left() { return chunk_pending_count() + jobs_out; }

int chunk_jobs_out() { return jobs_out; }

int chunk_job_slots() { return job_slots; }

int chunk_copies_alive() { return copies_alive; }

void chunk_set_job_hook(void (*hook)(int chunk_x, int chunk_z)) { job_hook.store(hook); }

void chunk_set_upload_hook(void (*hook)(const Chunk* chunk, const Tesselator* mesh, const uint32_t* overview)) {
    upload_hook = hook;
}

// ---- Drawing ----

namespace {

// Chunks drawn beyond each map edge, for the wrapped world.
constexpr int WRAP_BAND = 9;
// Half the diagonal of a chunk (8 * sqrt 8), added to the render distance.
constexpr float CHUNK_REACH = 22.624F;

} // namespace

int chunk_visible(float camera_x, float camera_z, ChunkDraw* out) {
    struct Entry {
        ChunkDraw draw;
        float distance;
    };
    static Entry entries[CHUNK_DRAW_MAX];
    int count = 0;
    float reach = settings.render_distance + CHUNK_REACH;
    for (int cz = -WRAP_BAND; cz < CHUNKS_PER_SIDE + WRAP_BAND; cz++)
        for (int cx = -WRAP_BAND; cx < CHUNKS_PER_SIDE + WRAP_BAND; cx++) {
            float centre_x = (static_cast<float>(cx) + 0.5F) * CHUNK_SIZE;
            float centre_z = (static_cast<float>(cz) + 0.5F) * CHUNK_SIZE;
            float dx = camera_x - centre_x;
            float dz = camera_z - centre_z;
            if (dx * dx + dz * dz > reach * reach)
                continue;
            Chunk* chunk = &chunks[cz & (CHUNKS_PER_SIDE - 1)][cx & (CHUNKS_PER_SIDE - 1)];
            if (!camera_cube_in_frustum(centre_x, 0, centre_z, CHUNK_SIZE / 2, static_cast<float>(chunk->max_height)))
                continue;
            if (!chunk->created || count >= CHUNK_DRAW_MAX)
                continue;
            int wrap_x = cx < 0 ? -1 : cx >= CHUNKS_PER_SIDE ? 1 : 0;
            int wrap_z = cz < 0 ? -1 : cz >= CHUNKS_PER_SIDE ? 1 : 0;
            // Sorted by the chunk's own (unwrapped) centre.
            float ox = camera_x - static_cast<float>(chunk->x * CHUNK_SIZE + 8);
            float oz = camera_z - static_cast<float>(chunk->z * CHUNK_SIZE + 8);
            entries[count++] = {{chunk, wrap_x, wrap_z}, ox * ox + oz * oz};
        }
    std::stable_sort(entries, entries + count, [](const Entry& a, const Entry& b) { return a.distance < b.distance; });
    for (int i = 0; i < count; i++)
        out[i] = entries[i].draw;
    return count;
}

void chunk_draw_visible() {
    static ChunkDraw draws[CHUNK_DRAW_MAX];
    int count = chunk_visible(camera.x, camera.z, draws);
    matrix_select(matrix_model);
    for (int i = 0; i < count; i++) {
        matrix_push();
        matrix_translate(static_cast<float>(draws[i].wrap_x * CHUNK_MAP_X), 0,
                         static_cast<float>(draws[i].wrap_z * CHUNK_MAP_Z));
        matrix_upload();
        render_list_draw(&draws[i].chunk->list, RENDER_QUADS_SHORT);
        matrix_pop();
    }
}
