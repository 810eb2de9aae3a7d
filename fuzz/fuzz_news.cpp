// The news document from any bytes, images decoded from Base64.
#include "log.h"
#include "serverlist.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    log_set_quiet(1);
    for (const NewsEntry& e : serverlist_parse_news(reinterpret_cast<const char*>(data), size))
        if (strnlen(e.caption, sizeof e.caption) == sizeof e.caption || strnlen(e.url, sizeof e.url) == sizeof e.url ||
            !(e.tilesize >= 0 && e.tilesize <= SERVERLIST_TILESIZE_MAX))
            std::abort();
    return 0;
}
