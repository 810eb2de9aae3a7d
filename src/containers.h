#pragma once
// Two small containers for the floating-block search: a chained hash table that
// copies its keys and values, and a binary min-heap of block keys ordered by the
// key's low byte (the block's height). No locks; the owner guards them.
#include <cstdint>

struct HashNode {
    HashNode* next;
    void* key;   // own copy, key_size bytes, stored right after the node
    void* value; // own copy, value_size bytes, after the key
};

struct HashTable {
    int32_t count;      // entries
    int32_t size;       // buckets, at least 8
    int32_t key_size;   // bytes
    int32_t value_size; // bytes
    uint32_t (*hash)(const void* key);
    int (*compare)(const void* a, const void* b); // 0 when equal
    HashNode** buckets;
    // Nodes come from blocks of growing size, so that filling a table of thousands
    // of entries costs a few allocations; removed nodes wait in `spare` for reuse.
    void* pool;      // newest block; each block starts with a pointer to the previous one
    int32_t pool_free; // nodes not yet handed out in the newest block
    int32_t pool_size; // nodes in the newest block
    HashNode* spare;
};

// Mixes a 4-byte key; the program's hash for block keys.
uint32_t hash_int(const void* key);
// 0 when the two 4-byte keys are equal.
int hash_int_compare(const void* a, const void* b);

// An empty table of `buckets` buckets (raised to 8). Without `hash` and `compare`
// the table takes hash_int and hash_int_compare, which need 4-byte keys.
void hashtable_create(HashTable* table, int key_size, int value_size, int buckets,
                      uint32_t (*hash)(const void*) = nullptr, int (*compare)(const void*, const void*) = nullptr);
// Inserts or replaces. Returns 1 when it replaced an existing value, 0 when it added.
// Rehashes to twice the buckets first when count has reached the bucket count.
int hashtable_put(HashTable* table, const void* key, const void* value);
// Adds an entry whose key the caller knows is absent, without looking it up first.
// Returns the stored value, which stays in place until the entry is removed.
void* hashtable_insert_new(HashTable* table, const void* key, const void* value);
// The stored value of `key` (valid until the entry is removed), or nullptr.
void* hashtable_get(const HashTable* table, const void* key);
int hashtable_contains(const HashTable* table, const void* key);
// 1 when an entry was removed. An emptied table shrinks back to 8 buckets.
int hashtable_remove(HashTable* table, const void* key);
// Frees every node and the buckets; the record is zeroed.
void hashtable_free(HashTable* table);

// Walks the buckets in order and each chain from its head. The table must not be
// changed during the walk.
//   HashIterator it = hashtable_iterate(&table);
//   while (const HashNode* node = hashtable_next(&it)) { ... }
struct HashIterator {
    const HashTable* table;
    int32_t bucket;
    const HashNode* node;
};
HashIterator hashtable_iterate(const HashTable* table);
const HashNode* hashtable_next(HashIterator* iterator);

struct BlockHeap {
    int32_t count;
    int32_t capacity; // 256 at creation, doubled when full
    uint32_t* items;
};

void heap_create(BlockHeap* heap);
// Adds a block key; its priority is its low byte, the lowest first.
void heap_push(BlockHeap* heap, uint32_t key);
// Takes the key of lowest height; the heap must not be empty.
uint32_t heap_pop(BlockHeap* heap);
int heap_empty(const BlockHeap* heap);
// Empties the heap but keeps its storage, for reuse.
void heap_clear(BlockHeap* heap);
void heap_free(BlockHeap* heap);
