#include "chunk.h"

Chunk chunks[CHUNKS_PER_SIDE][CHUNKS_PER_SIDE];

// ---- Pending list ----

namespace {
Chunk* chunk_pending[CHUNK_COUNT];
int chunk_pending_size = 0;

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
    if (x < 0 || z < 0 || x >= CHUNK_SIZE * CHUNKS_PER_SIDE || z >= CHUNK_SIZE * CHUNKS_PER_SIDE)
        return;
    chunk_pending_add(x / CHUNK_SIZE, z / CHUNK_SIZE);
}

void chunk_rebuild_all() {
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
