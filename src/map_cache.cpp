#include "map_cache.h"

#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

void map_cache_touch(const char* path) {
    // nullptr: now, for both times.
    utimensat(AT_FDCWD, path, nullptr, 0);
}

int map_cache_prune(const char* folder, const char* keep, size_t max_files, uint64_t max_bytes) {
    struct Entry {
        fs::path path;
        fs::file_time_type used;
        uint64_t size;
    };
    std::error_code error;
    const fs::path kept = fs::weakly_canonical(keep, error);
    std::vector<Entry> entries;
    uint64_t total = 0;
    for (const fs::directory_entry& item : fs::directory_iterator(folder, error)) {
        std::error_code e;
        if (item.path().extension() != ".vxl" || !item.is_regular_file(e))
            continue;
        Entry entry {item.path(), item.last_write_time(e), item.file_size(e)};
        if (e)
            continue;
        total += entry.size;
        entries.push_back(entry);
    }
    if (error) {
        log_warn("cannot list the map cache %s: %s", folder, error.message().c_str());
        return 0;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    size_t count = entries.size();
    int removed = 0;
    for (const Entry& entry : entries) {
        if (count <= max_files && total <= max_bytes)
            break;
        std::error_code e;
        if (fs::weakly_canonical(entry.path, e) == kept)
            continue;
        if (!fs::remove(entry.path, e)) {
            log_warn("cannot remove %s from the map cache: %s", entry.path.c_str(), e.message().c_str());
            continue;
        }
        log_info("map cache full, removed %s", entry.path.c_str());
        count--;
        total -= entry.size;
        removed++;
    }
    return removed;
}
