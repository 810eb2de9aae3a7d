/*
 * A chained hash table with pooled nodes and an array-backed binary heap. Insertion takes a node
 * from the pool, copies key and value into it and links it at the head of its bucket's chain,
 * while lookup, replacement and removal share one chain walk. Growing or shrinking relinks the
 * same nodes into a new bucket array, so stored values never move. Removed nodes go to a spare
 * list, and pool memory is released only when the whole table is freed. A table or heap must be
 * created before use, and again after it is freed.
 */
#include "containers.h"

#include "log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int HASHTABLE_MIN_BUCKETS = 8;
constexpr int HEAP_INITIAL_CAPACITY = 256;

// Each step is reversible in 32 bits (the multiplier is odd), so different keys never share a full
// hash and collide only once it is reduced to a bucket. Key 0 hashes to 0.
uint32_t mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x45D9F3BU;
    h ^= h >> 16;
    h *= 0x45D9F3BU;
    h ^= h >> 16;
    return h;
}

// Copying the bytes lets the key sit at any alignment; four bytes must be readable there.
uint32_t load_u32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The program's own hash and compare are called directly rather than through the pointers.
uint32_t hash_of(const HashTable* table, const void* key) {
    return table->hash == hash_int ? mix(load_u32(key)) : table->hash(key);
}

int keys_differ(const HashTable* table, const void* a, const void* b) {
    return table->compare == hash_int_compare ? load_u32(a) != load_u32(b) : table->compare(a, b);
}

// With 8 buckets a hash of 29 gives 29 & 7 = 5; with 12 buckets the mask test fails and 29 % 12 =
// 5 is taken by division.
uint32_t bucket_of(const HashTable* table, const void* key) {
    auto size = static_cast<uint32_t>(table->size);
    uint32_t h = hash_of(table, key);
    // Bucket counts are powers of two unless created otherwise: a mask is the same modulo.
    return (size & (size - 1)) == 0 ? h & (size - 1) : h % size;
}

// Also makes the first bucket array: a zeroed table has no old buckets, so the loop does nothing.
// The new array and size must be in the table before the loop, because bucket_of reads the size
// from it. Relinking at the head can change the order within a chain.
void rehash(HashTable* table, int size) {
    if (size < HASHTABLE_MIN_BUCKETS)
        size = HASHTABLE_MIN_BUCKETS;
    auto** buckets = static_cast<HashNode**>(std::calloc(size, sizeof(HashNode*)));
    if (!buckets)
        log_alloc_failed();
    HashNode** old = table->buckets;
    int old_size = table->size;
    table->buckets = buckets;
    table->size = size;
    for (int i = 0; i < old_size; i++) {
        HashNode* node = old[i];
        while (node) {
            // Saved first, since relinking overwrites node->next.
            HashNode* next = node->next;
            uint32_t b = bucket_of(table, node->key);
            node->next = buckets[b];
            buckets[b] = node;
            node = next;
        }
    }
    std::free(old);
}

// `link` receives the address of the pointer that leads to the node, either the bucket slot or the
// previous node's next, so a removal needs no special case for the chain head. On a miss it is the
// null pointer ending the chain. A rehash makes both `link` and `bucket` stale.
HashNode* find(const HashTable* table, const void* key, HashNode*** link, uint32_t* bucket = nullptr) {
    uint32_t b = bucket_of(table, key);
    if (bucket)
        *bucket = b;
    HashNode** at = &table->buckets[b];
    while (*at) {
        if (keys_differ(table, (*at)->key, key) == 0)
            break;
        at = &(*at)->next;
    }
    if (link)
        *link = at;
    return *at;
}

int height(uint32_t key) { return static_cast<int>(key & 0xFF); }

constexpr int POOL_FIRST_BLOCK = 32;
constexpr int POOL_LARGEST_BLOCK = 4096;

// Rounds up to a multiple of 8: 4 becomes 8, 8 stays 8, 9 becomes 16.
size_t align8(size_t n) { return (n + 7) / 8 * 8; }

size_t node_bytes(const HashTable* table) {
    return sizeof(HashNode) + align8(table->key_size) + align8(table->value_size);
}

// A spare node still has its key and value pointers, so it is returned as it is. Otherwise the
// node is cut from the newest block, in order of address.
HashNode* node_alloc(HashTable* table) {
    if (HashNode* node = table->spare) {
        table->spare = node->next;
        return node;
    }
    size_t bytes = node_bytes(table);
    // Also true for a new table without a block. Blocks hold 32, 64, 128 nodes and so on up to
    // 4096; a new one is made only when the newest is used up, so older blocks have no uncut
    // nodes.
    if (table->pool_free == 0) {
        int size = table->pool ? std::min(table->pool_size * 2, POOL_LARGEST_BLOCK) : POOL_FIRST_BLOCK;
        void* block = std::malloc(sizeof(void*) + bytes * size);
        if (!block)
            log_alloc_failed();
        *static_cast<void**>(block) = table->pool;
        table->pool = block;
        table->pool_size = size;
        table->pool_free = size;
    }
    char* base = static_cast<char*>(table->pool) + sizeof(void*);
    // In a block of 32 with 30 left, the index is 32 - 30 = 2, the third node.
    auto* node = reinterpret_cast<HashNode*>(base + bytes * (table->pool_size - table->pool_free));
    table->pool_free--;
    node->key = reinterpret_cast<char*>(node) + sizeof(HashNode);
    node->value = static_cast<char*>(node->key) + align8(table->key_size);
    return node;
}

void node_release(HashTable* table, HashNode* node) {
    node->next = table->spare;
    table->spare = node;
}

} // namespace

uint32_t hash_int(const void* key) { return mix(load_u32(key)); }

int hash_int_compare(const void* a, const void* b) { return load_u32(a) != load_u32(b); }

void hashtable_create(HashTable* table, int key_size, int value_size, int buckets, uint32_t (*hash)(const void*),
                      int (*compare)(const void*, const void*)) {
    *table = HashTable {};
    table->key_size = key_size;
    table->value_size = value_size;
    table->hash = hash ? hash : hash_int;
    table->compare = compare ? compare : hash_int_compare;
    rehash(table, buckets);
}

int hashtable_put(HashTable* table, const void* key, const void* value) {
    // Must come before the lookup, whose bucket index would be wrong after a rehash. A put that
    // only replaces a value can therefore grow the table too.
    if (table->count == table->size)
        rehash(table, 2 * table->size);
    HashNode** link;
    uint32_t b;
    if (HashNode* node = find(table, key, &link, &b)) {
        std::memcpy(node->value, value, table->value_size);
        return 1;
    }
    HashNode* node = node_alloc(table);
    std::memcpy(node->key, key, table->key_size);
    std::memcpy(node->value, value, table->value_size);
    node->next = table->buckets[b];
    table->buckets[b] = node;
    table->count++;
    return 0;
}

// If the key were present after all, the new entry would hide the older one until it was removed,
// and both would count.
void* hashtable_insert_new(HashTable* table, const void* key, const void* value) {
    if (table->count == table->size)
        rehash(table, 2 * table->size);
    HashNode* node = node_alloc(table);
    std::memcpy(node->key, key, table->key_size);
    std::memcpy(node->value, value, table->value_size);
    uint32_t b = bucket_of(table, key);
    node->next = table->buckets[b];
    table->buckets[b] = node;
    table->count++;
    return node->value;
}

void* hashtable_get(const HashTable* table, const void* key) {
    HashNode* node = find(table, key, nullptr);
    return node ? node->value : nullptr;
}

int hashtable_contains(const HashTable* table, const void* key) { return find(table, key, nullptr) != nullptr; }

int hashtable_remove(HashTable* table, const void* key) {
    HashNode** link;
    HashNode* node = find(table, key, &link);
    if (!node)
        return 0;
    *link = node->next;
    node_release(table, node);
    table->count--;
    // The table is empty here, so this only swaps the bucket array, and a later walk has few
    // buckets to scan.
    if (table->count == 0 && table->size > HASHTABLE_MIN_BUCKETS)
        rehash(table, HASHTABLE_MIN_BUCKETS);
    return 1;
}

void hashtable_free(HashTable* table) {
    void* block = table->pool;
    while (block) {
        // Read before the block holding it is freed.
        void* previous = *static_cast<void**>(block);
        std::free(block);
        block = previous;
    }
    std::free(table->buckets);
    *table = HashTable {};
}

// Bucket -1 without a node makes the first step advance to bucket 0.
HashIterator hashtable_iterate(const HashTable* table) { return HashIterator {table, -1, nullptr}; }

const HashNode* hashtable_next(HashIterator* iterator) {
    if (iterator->node)
        iterator->node = iterator->node->next;
    while (!iterator->node) {
        if (++iterator->bucket >= iterator->table->size)
            return nullptr;
        iterator->node = iterator->table->buckets[iterator->bucket];
    }
    return iterator->node;
}

void heap_create(BlockHeap* heap) {
    heap->count = 0;
    heap->capacity = HEAP_INITIAL_CAPACITY;
    heap->items = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * heap->capacity));
    if (!heap->items)
        log_alloc_failed();
}

// Moves larger parents down into the gap and writes the key once at the end. With heights 5, 9 a
// push of 3 starts at index 2, moves the 5 there and lands at index 0. Equal heights stop the
// climb, so ties come out in no promised order.
void heap_push(BlockHeap* heap, uint32_t key) {
    if (heap->count == heap->capacity) {
        int capacity = heap->capacity * 2;
        auto* items = static_cast<uint32_t*>(std::realloc(heap->items, sizeof(uint32_t) * capacity));
        if (!items)
            log_alloc_failed();
        heap->items = items;
        heap->capacity = capacity;
    }
    int i = heap->count++;
    while (i > 0) {
        int parent = (i - 1) / 2;
        if (height(key) >= height(heap->items[parent]))
            break;
        heap->items[i] = heap->items[parent];
        i = parent;
    }
    heap->items[i] = key;
}

// The last key refills the root, sinking while its lower child is lower still. From heights 3, 9,
// 5 it returns 3; the 5 is compared with the 9 and stays at the root. With a single key the loop
// ends at once and the final write is harmless.
uint32_t heap_pop(BlockHeap* heap) {
    uint32_t result = heap->items[0];
    uint32_t key = heap->items[--heap->count];
    int i = 0;
    for (;;) {
        int child = 2 * i + 1;
        if (child >= heap->count)
            break;
        if (child + 1 < heap->count && height(heap->items[child + 1]) < height(heap->items[child]))
            child++;
        if (height(heap->items[child]) >= height(key))
            break;
        heap->items[i] = heap->items[child];
        i = child;
    }
    heap->items[i] = key;
    return result;
}

int heap_empty(const BlockHeap* heap) { return heap->count == 0; }

void heap_clear(BlockHeap* heap) { heap->count = 0; }

void heap_free(BlockHeap* heap) {
    std::free(heap->items);
    *heap = BlockHeap {};
}
