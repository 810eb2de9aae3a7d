#pragma once
// The chunk grid of the world: 32 x 32 chunks of 16 x 16 block columns, indexed
// [z][x]. Main (render) thread only.
#include <cstdint>

constexpr int CHUNK_SIZE = 16;       // block columns per chunk side
constexpr int CHUNKS_PER_SIDE = 32;  // chunks per map side
constexpr int CHUNK_COUNT = CHUNKS_PER_SIDE * CHUNKS_PER_SIDE;

struct Chunk {
    int32_t x, z;    // grid position 0..31
    int32_t pending; // 1 while the chunk is in the pending list
};
extern Chunk chunks[CHUNKS_PER_SIDE][CHUNKS_PER_SIDE];

// ---- Pending list: chunks whose mesh must be rebuilt, each at most once ----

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
