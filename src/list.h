#pragma once
// Growable array of fixed-size elements copied by value. Grows by 64 elements and
// shrinks by 64 only when at least 32 free slots would remain, so a list that
// oscillates around a step boundary does not reallocate on every call. No lock:
// a list shared between threads is guarded by its owner.
#include <cstdint>

struct List {
    void* data;           // owned by the list
    int32_t count;        // elements in use
    int32_t element_size; // bytes per element, fixed at creation
    int32_t capacity;     // bytes allocated
};

void list_create(List* list, int element_size);
// Releases the storage; the list counts as not created afterwards.
void list_free(List* list);
int list_created(const List* list);
int list_size(const List* list);
// Address of element i; no bounds check, keep i below the count.
void* list_get(const List* list, int i);
// Appends a copy of `element`, or zero bytes when it is nullptr; returns the new element.
void* list_add(List* list, const void* element);
void list_remove(List* list, int i);
// Count 0, storage reallocated to exactly 64 elements.
void list_clear(List* list);
