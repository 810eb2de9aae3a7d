#pragma once
// The chunk grid of the world: 32 x 32 chunks of 16 x 16 block columns, indexed
// [z][x]; their meshes, the worker threads that build them and their drawing.
// Everything here runs on the main (render) thread except chunk_generate and
// chunk_overview_tile, which the workers run on their private copies.
#include "map_store.h"
#include "render_list.h"
#include "tesselator.h"

#include <cstdint>

constexpr int CHUNK_SIZE = 16;       // block columns per chunk side
constexpr int CHUNKS_PER_SIDE = 32;  // chunks per map side
constexpr int CHUNK_COUNT = CHUNKS_PER_SIDE * CHUNKS_PER_SIDE;

// The map the mesher reads: 512 x 64 x 512 (x, height, z), the only size maps have.
constexpr int CHUNK_MAP_X = 512;
constexpr int CHUNK_MAP_Y = 64;
constexpr int CHUNK_MAP_Z = 512;

struct Chunk {
    RenderList list;    // the mesh, valid once `created`
    int32_t max_height; // top of the culling box from the last collected job; 1 at start
    int32_t created;    // 1 once the render list exists (first job handed out)
    int32_t x, z;       // grid position 0..31
    int32_t pending;    // 1 while the chunk is in the pending list
};
extern Chunk chunks[CHUNKS_PER_SIDE][CHUNKS_PER_SIDE];

// ---- Pending list: chunks whose mesh must be rebuilt, each at most once ----

// Every change to the map must be followed by one of these two (map edits and map
// loads do so): besides queueing chunks they tell the workers' next hand-out that
// its copy of the solid bitmap is out of date.
// Queues the chunk holding block column (x, z) unless it is queued; y is not used.
// Columns outside the map are ignored.
void chunk_block_update(int x, int y, int z);
// Queues all 1024 chunks, in grid order (z-major); a chunk already queued is not
// queued twice.
void chunk_rebuild_all();
// Number of queued chunks.
int chunk_pending_count();
// The queued chunk at position i (0 .. count - 1); the order carries no meaning.
Chunk* chunk_pending_at(int i);
// Takes the chunk at position i off the list; the last entry moves into its place.
void chunk_pending_remove(int i);
// Empties the list.
void chunk_pending_clear();

// ---- Meshing (any thread; reads only its arguments) ----

// Appends one quad per block face that borders an empty cell, lighting baked into
// the vertex colours (face brightness, sun shade, optional ambient occlusion).
// `blocks`: one chunk's entries sorted by key; `solids`: the whole map's solidity
// bits (store layout, CHUNK_MAP_X x CHUNK_MAP_Z x CHUNK_MAP_Y). Neighbours wrap in
// x and z. *max_height gets the largest y + 1 of the blocks, or 1 for none.
void chunk_generate(const BlockEntry* blocks, int count, const uint32_t* solids, Tesselator* tesselator,
                    int* max_height, int ambient_occlusion);
// The chunk's 16 x 16 overview tile (RGBA bytes, row-major by z then x): each
// column's topmost block colour, white on every 64th line; columns without
// blocks keep their pixel.
void chunk_overview_tile(const BlockEntry* blocks, int count, int chunk_x, int chunk_z, uint32_t* tile);

// ---- Workers and scheduling ----

constexpr int CHUNK_WORKERS_MAX = 16;
// States of a job slot; see the hand-off description in chunk.cpp.
enum ChunkWorkerState {
    CHUNK_WORKER_BUSY = 0,     // job handed over: queued, or a worker meshes it
    CHUNK_WORKER_IDLE = 1,     // free for the main thread to fill
    CHUNK_WORKER_FINISHED = 2, // result waiting for collection
};
extern int chunk_worker_count;
// Workers for n processors: 16 above 31, n / 2 above 3, else 1.
int chunk_worker_count_for(int processors);
// The processors this process may run on (its affinity mask), else the machine's.
int chunk_processors();
// Sets up the grid and starts chunk_worker_count_for(chunk_processors()) workers.
// Logs "%i cores enabled for chunk generation". Call once.
void chunk_init();
// The same with a given worker count (1..16); for tests, tools and benchmarks.
// Called again with another count it ends the old threads (results already made
// are uploaded, jobs not yet started go back to the pending list) and starts the
// new number.
void chunk_init_workers(int count);
// Once per frame before the world is drawn: uploads finished meshes nearest first
// (and their overview tiles) for about 1 ms, then hands the nearest pending chunks
// to the workers' queue, one job per free slot, with fresh map copies.
void chunk_update_all();
// Chunks pending plus jobs not yet collected; 0 once every queued mesh is uploaded.
int chunk_work_left();
// Jobs handed out and not yet collected (queued, meshing or finished); never more
// than chunk_job_slots().
int chunk_jobs_out();
// Job slots: 8 per worker, at least 16.
int chunk_job_slots();
// Runs scheduling frames (chunk_update_all) on the render thread until every queued
// chunk is uploaded, for tools and tests that draw a finished world. 1 when done,
// 0 after `timeout_seconds`.
int chunk_build_all(double timeout_seconds);
// Solid-bitmap copies held by uncollected jobs; the jobs handed out in one frame
// share one.
int chunk_copies_alive();
// Test hook run on the worker thread at the start of each job (nullptr for none).
void chunk_set_job_hook(void (*hook)(int chunk_x, int chunk_z));
// Test and benchmark hook run on the main thread with each collected mesh and its
// overview tile (16 x 16 RGBA), just before the upload (nullptr for none).
void chunk_set_upload_hook(void (*hook)(const Chunk* chunk, const Tesselator* mesh, const uint32_t* overview));

// ---- Drawing ----

// One chunk to draw, with the map-wrap offset in map widths (-1, 0, +1).
struct ChunkDraw {
    Chunk* chunk;
    int32_t wrap_x, wrap_z;
};
constexpr int CHUNK_DRAW_MAX = 2048;
// The built chunks within render distance and the current frustum (including the
// band of 9 chunks beyond each map edge, for the wrapped world), nearest first.
// `out` holds CHUNK_DRAW_MAX entries; returns the count.
int chunk_visible(float camera_x, float camera_z, ChunkDraw* out);
// Draws chunk_visible for the camera, each translated by its wrap offset.
void chunk_draw_visible();
