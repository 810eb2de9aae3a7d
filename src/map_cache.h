#pragma once
// The folder of downloaded maps ("<CRC-32>.vxl" files) kept within bounds: a server
// may send any number of maps, so the least recently used ones give way. Main thread.
#include <cstddef>
#include <cstdint>

// Bounds of the cache folder: at most this many maps and this many bytes in all.
constexpr size_t MAP_CACHE_MAX_FILES = 64;
constexpr uint64_t MAP_CACHE_MAX_BYTES = uint64_t {256} * 1024 * 1024;

// Which server supplied which cached map, in "index.txt" of the cache folder: one
// "<CRC-32> <server>" line each. A CRC-32 is easily forged, so a cached map is
// reused only for a server that supplied those very bytes, never on another
// server's announcement alone. At most this many lines are kept, newest last.
constexpr size_t MAP_CACHE_INDEX_MAX = 1024;
constexpr size_t MAP_CACHE_INDEX_FILE_MAX = 128 * 1024;
// 1 when `server` is listed as a supplier of the map with this CRC-32.
int map_cache_supplied(const char* folder, uint32_t crc, const char* server);
// Lists `server` as a supplier of the map with this CRC-32. With `replaced` (the
// file's bytes changed) the other servers' lines for the CRC are dropped. Lines of
// maps no longer in the folder go too. 1 when the index was written.
int map_cache_note(const char* folder, uint32_t crc, const char* server, bool replaced);

// Marks a cache file as used now (its modification time), so that pruning keeps it
// longer. Silent when the file is gone.
void map_cache_touch(const char* path);
// Removes the least recently used ".vxl" files of `folder` until at most
// `max_files` remain and they hold at most `max_bytes`; never removes `keep` (the
// map in use, a path as the caller formed it) and nothing but ".vxl" files. Logs
// each removal. Returns the number of files removed.
int map_cache_prune(const char* folder, const char* keep, size_t max_files = MAP_CACHE_MAX_FILES,
                    uint64_t max_bytes = MAP_CACHE_MAX_BYTES);
