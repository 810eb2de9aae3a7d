/*
 * Keeps a text index pairing map checksums with servers, and trims a folder of map files by age.
 * Nothing is held in memory between calls: a lookup parses the index from disk, and an update
 * reads the list, edits it and writes it back whole. Pruning leaves the index alone, so lines of
 * pruned maps stay until the next successful map_cache_note drops them. Age is the modification
 * time, which map_cache_touch renews and map_cache_prune sorts by.
 */
#include "map_cache.h"

#include "file.h"
#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Supplier {
    uint32_t crc;
    std::string server;
};

std::string index_path(const char* folder) { return std::string(folder) + "/index.txt"; }

// The index's lines that read as "<8 hex digits> <server>"; anything else is dropped.
std::vector<Supplier> index_read(const char* folder) {
    std::vector<Supplier> lines;
    std::optional<std::string> text = file_read(index_path(folder).c_str(), MAP_CACHE_INDEX_FILE_MAX);
    // Without a readable index the list is empty, so no server counts as a supplier.
    if (!text)
        return lines;
    size_t at = 0;
    while (at < text->size() && lines.size() < MAP_CACHE_INDEX_MAX) {
        size_t end = text->find('\n', at);
        if (end == std::string::npos)
            end = text->size();
        std::string line = text->substr(at, end - at);
        at = end + 1;
        // The shortest valid line has 10 characters: 8 digits, the blank at position 8 and a
        // one-letter server.
        if (line.size() < 10 || line[8] != ' ')
            continue;
        const std::string digits = line.substr(0, 8);
        // strtoul alone would take a sign or spaces.
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            continue;
        unsigned long crc = std::strtoul(digits.c_str(), nullptr, 16);
        // A blank after the server name rejects the line, as does the carriage return of a CRLF
        // ending.
        if (line.find_first_of(" \r\t", 9) != std::string::npos)
            continue;
        lines.push_back({static_cast<uint32_t>(crc), line.substr(9)});
    }
    return lines;
}

// Upper case and zero-padded, so 0x1A2B gives "00001A2B.vxl"; the 12 characters and the terminator
// fit in `name`.
std::string map_path(const char* folder, uint32_t crc) {
    char name[16];
    std::snprintf(name, sizeof name, "%08" PRIX32 ".vxl", crc);
    return std::string(folder) + "/" + name;
}

} // namespace

int map_cache_supplied(const char* folder, uint32_t crc, const char* server) {
    for (const Supplier& line : index_read(folder))
        if (line.crc == crc && line.server == server)
            return 1;
    return 0;
}

int map_cache_note(const char* folder, uint32_t crc, const char* server, bool replaced) {
    // A server name with a blank or line break in it would break its line.
    if (!server[0] || std::strpbrk(server, " \r\n\t"))
        return 0;
    std::vector<Supplier> lines = index_read(folder);
    // Dropping the same pair before it is appended again prevents duplicates and moves a repeated
    // supplier to the newest end.
    std::erase_if(lines, [&](const Supplier& line) {
        return (line.crc == crc && (replaced || line.server == server)) || !file_exists(map_path(folder, line.crc).c_str());
    });
    lines.push_back({crc, server});
    // Trims from the front, where the oldest lines are: 1025 lines lose the first one.
    if (lines.size() > MAP_CACHE_INDEX_MAX)
        lines.erase(lines.begin(), lines.end() - MAP_CACHE_INDEX_MAX);
    std::string text;
    for (const Supplier& line : lines) {
        char crc_text[16];
        std::snprintf(crc_text, sizeof crc_text, "%08" PRIX32 " ", line.crc);
        text += crc_text + line.server + "\n";
    }
    if (!file_write_atomic(index_path(folder).c_str(), text.data(), text.size())) {
        log_warn("could not write %s", index_path(folder).c_str());
        return 0;
    }
    return 1;
}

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
        // Both bounds must hold: 66 small files with a limit of 64 lose the two oldest.
        if (count <= max_files && total <= max_bytes)
            break;
        std::error_code e;
        // Canonical paths match even when spelled differently. The kept file still counts towards
        // both totals, so the bounds may stay exceeded.
        if (fs::weakly_canonical(entry.path, e) == kept)
            continue;
        // A file that was not removed stays in the totals, so the next oldest is tried in its
        // place.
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
