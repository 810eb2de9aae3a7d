/*
 * Keeps the elements in one heap block that is resized with realloc and moved as raw bytes, so
 * they must be types that survive a plain memory copy. The count is in elements but the capacity
 * in bytes. list_create has to come first, and pointers into the list may dangle after an add, a
 * remove or a clear.
 */
#include "list.h"

#include "log.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr int LIST_STEP = 64;
constexpr int LIST_MARGIN = 32;
} // namespace

void list_create(List* list, int element_size) {
    list->data = nullptr;
    list->count = 0;
    list->element_size = element_size;
    list->capacity = 0;
}

void list_free(List* list) {
    std::free(list->data);
    *list = List {};
}

int list_created(const List* list) { return list->element_size > 0; }

int list_size(const List* list) { return list->count; }

void* list_get(const List* list, int i) {
    return static_cast<char*>(list->data) + static_cast<size_t>(i) * list->element_size;
}

void* list_add(List* list, const void* element) {
    // With 4-byte elements, the 65th needs 260 bytes against 256, so the block grows to 512.
    if (list->capacity < list->element_size * (list->count + 1)) {
        int capacity = list->capacity + LIST_STEP * list->element_size;
        void* data = std::realloc(list->data, capacity);
        if (!data)
            log_alloc_failed();
        list->data = data;
        list->capacity = capacity;
    }
    void* slot = list_get(list, list->count);
    if (element)
        std::memcpy(slot, element, list->element_size);
    else
        std::memset(slot, 0, list->element_size);
    list->count++;
    return slot;
}

void list_remove(List* list, int i) {
    int old_count = list->count;
    std::memmove(list_get(list, i), list_get(list, i + 1),
                 static_cast<size_t>(old_count - i - 1) * list->element_size);
    list->count--;
    int smaller = list->capacity - LIST_STEP * list->element_size;
    // At a capacity of 192 elements, this shrinks to 128 once fewer than 96 were held before the
    // removal.
    if (smaller > 0 && old_count * list->element_size < smaller - LIST_MARGIN * list->element_size) {
        void* data = std::realloc(list->data, smaller);
        if (!data)
            log_alloc_failed();
        list->data = data;
        list->capacity = smaller;
    }
}

void list_clear(List* list) {
    void* data = std::realloc(list->data, LIST_STEP * list->element_size);
    // If realloc fails, the old block and its capacity stay valid.
    if (data) {
        list->data = data;
        list->capacity = LIST_STEP * list->element_size;
    }
    list->count = 0;
}
