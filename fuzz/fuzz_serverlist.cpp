// The server list document from any bytes.
#include "log.h"
#include "serverlist.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    log_set_quiet(1);
    std::vector<ServerEntry> list = serverlist_parse_servers(reinterpret_cast<const char*>(data), size);
    // The cap has to hold however many entries the document lists.
    if (list.size() > static_cast<size_t>(SERVERLIST_MAX))
        std::abort();
    // An unterminated text makes strnlen return the whole array size. A freshly parsed entry must
    // carry ping -1.
    for (const ServerEntry& e : list)
        if (strnlen(e.name, sizeof e.name) == sizeof e.name || strnlen(e.identifier, sizeof e.identifier) == sizeof e.identifier ||
            strnlen(e.country, sizeof e.country) == sizeof e.country || e.ping != -1)
            std::abort();
    // The order is not checked; sorting just runs serverlist_compare over entries built from
    // arbitrary bytes.
    std::stable_sort(list.begin(), list.end(), serverlist_compare);
    return 0;
}
