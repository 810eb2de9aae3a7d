#pragma once
// The folder of downloaded maps ("<CRC-32>.vxl" files) kept within bounds: a server
// may send any number of maps, so the least recently used ones give way. Main thread.
#include <cstddef>
#include <cstdint>

// Bounds of the cache folder: at most this many maps and this many bytes in all.
constexpr size_t MAP_CACHE_MAX_FILES = 64;
constexpr uint64_t MAP_CACHE_MAX_BYTES = uint64_t {256} * 1024 * 1024;

// Marks a cache file as used now (its modification time), so that pruning keeps it
// longer. Silent when the file is gone.
void map_cache_touch(const char* path);
// Removes the least recently used ".vxl" files of `folder` until at most
// `max_files` remain and they hold at most `max_bytes`; never removes `keep` (the
// map in use, a path as the caller formed it) and nothing but ".vxl" files. Logs
// each removal. Returns the number of files removed.
int map_cache_prune(const char* folder, const char* keep, size_t max_files = MAP_CACHE_MAX_FILES,
                    uint64_t max_bytes = MAP_CACHE_MAX_BYTES);
