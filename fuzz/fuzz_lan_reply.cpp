// A LAN discovery reply from any bytes (at most 511 are read, as from the socket).
#include "log.h"
#include "serverlist.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    log_set_quiet(1);
    if (size > 511)
        size = 511;
    char text[512] = {};
    std::memcpy(text, data, size);
    ServerEntry entry {};
    serverlist_parse_lan(text, size, &entry);
    if (strnlen(entry.name, sizeof entry.name) == sizeof entry.name || strnlen(entry.map, sizeof entry.map) == sizeof entry.map ||
        strnlen(entry.gamemode, sizeof entry.gamemode) == sizeof entry.gamemode)
        std::abort();
    return 0;
}
