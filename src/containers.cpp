#include "containers.h"

#include "log.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int HASHTABLE_MIN_BUCKETS = 8;
constexpr int HEAP_INITIAL_CAPACITY = 256;

uint32_t bucket_of(const HashTable* table, const void* key) {
    return table->hash(key) % static_cast<uint32_t>(table->size);
}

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
            HashNode* next = node->next;
            uint32_t b = bucket_of(table, node->key);
            node->next = buckets[b];
            buckets[b] = node;
            node = next;
        }
    }
    std::free(old);
}

HashNode* find(const HashTable* table, const void* key, HashNode*** link) {
    HashNode** at = &table->buckets[bucket_of(table, key)];
    while (*at) {
        if (table->compare((*at)->key, key) == 0)
            break;
        at = &(*at)->next;
    }
    if (link)
        *link = at;
    return *at;
}

int height(uint32_t key) { return static_cast<int>(key & 0xFF); }

} // namespace

uint32_t hash_int(const void* key) {
    uint32_t h;
    std::memcpy(&h, key, sizeof h);
    h ^= h >> 16;
    h *= 0x45D9F3BU;
    h ^= h >> 16;
    h *= 0x45D9F3BU;
    h ^= h >> 16;
    return h;
}

int hash_int_compare(const void* a, const void* b) { return std::memcmp(a, b, sizeof(uint32_t)) != 0; }

void hashtable_create(HashTable* table, int key_size, int value_size, int buckets, uint32_t (*hash)(const void*),
                      int (*compare)(const void*, const void*)) {
    *table = HashTable {0, 0, key_size, value_size, hash ? hash : hash_int, compare ? compare : hash_int_compare,
                        nullptr};
    rehash(table, buckets);
}

int hashtable_put(HashTable* table, const void* key, const void* value) {
    if (table->count == table->size)
        rehash(table, 2 * table->size);
    HashNode** link;
    if (HashNode* node = find(table, key, &link)) {
        std::memcpy(node->value, value, table->value_size);
        return 1;
    }
    // One allocation per node: the record, then the key, then the value.
    size_t key_offset = sizeof(HashNode);
    size_t value_offset = key_offset + (table->key_size + 7) / 8 * 8;
    auto* node = static_cast<HashNode*>(std::malloc(value_offset + table->value_size));
    if (!node)
        log_alloc_failed();
    node->key = reinterpret_cast<char*>(node) + key_offset;
    node->value = reinterpret_cast<char*>(node) + value_offset;
    std::memcpy(node->key, key, table->key_size);
    std::memcpy(node->value, value, table->value_size);
    uint32_t b = bucket_of(table, key);
    node->next = table->buckets[b];
    table->buckets[b] = node;
    table->count++;
    return 0;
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
    std::free(node);
    table->count--;
    if (table->count == 0 && table->size > HASHTABLE_MIN_BUCKETS)
        rehash(table, HASHTABLE_MIN_BUCKETS);
    return 1;
}

void hashtable_free(HashTable* table) {
    for (int i = 0; i < table->size; i++) {
        HashNode* node = table->buckets[i];
        while (node) {
            HashNode* next = node->next;
            std::free(node);
            node = next;
        }
    }
    std::free(table->buckets);
    *table = HashTable {};
}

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
