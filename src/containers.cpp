#include "containers.h"

uint32_t hash_int(const void*) { return 0; }
int hash_int_compare(const void*, const void*) { return 0; }
void hashtable_create(HashTable* table, int key_size, int value_size, int, uint32_t (*)(const void*),
                      int (*)(const void*, const void*)) {
    *table = HashTable {0, 8, key_size, value_size, nullptr, nullptr, nullptr};
}
int hashtable_put(HashTable*, const void*, const void*) { return 0; }
void* hashtable_get(const HashTable*, const void*) { return nullptr; }
int hashtable_contains(const HashTable*, const void*) { return 0; }
int hashtable_remove(HashTable*, const void*) { return 0; }
void hashtable_free(HashTable* table) { *table = HashTable {}; }
HashIterator hashtable_iterate(const HashTable* table) { return HashIterator {table, 0, nullptr}; }
const HashNode* hashtable_next(HashIterator*) { return nullptr; }
void heap_create(BlockHeap* heap) { *heap = BlockHeap {}; }
void heap_push(BlockHeap*, uint32_t) {}
uint32_t heap_pop(BlockHeap*) { return 0; }
int heap_empty(const BlockHeap*) { return 1; }
void heap_clear(BlockHeap* heap) { heap->count = 0; }
void heap_free(BlockHeap* heap) { *heap = BlockHeap {}; }
