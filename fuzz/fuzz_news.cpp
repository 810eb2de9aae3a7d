// The news document from any bytes, images decoded from Base64 within the budget.
#include "log.h"
#include "serverlist.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// The size goes along with the pointer because the bytes carry no terminator.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    log_set_quiet(1);
    std::vector<NewsEntry> news = serverlist_load_news(reinterpret_cast<const char*>(data), size);
    size_t pixels = 0;
    for (const NewsEntry& e : news)
        pixels += e.pixels.size();
    // The pixel sum covers the whole document, so many small images count together against the one
    // budget.
    if (news.size() > SERVERLIST_NEWS_MAX || pixels > SERVERLIST_NEWS_PIXEL_BYTES)
        std::abort();
    // strnlen returns the full array size when it finds no terminator.
    for (const NewsEntry& e : news)
        if (strnlen(e.caption, sizeof e.caption) == sizeof e.caption || strnlen(e.url, sizeof e.url) == sizeof e.url ||
            !(e.tilesize >= 0 && e.tilesize <= SERVERLIST_TILESIZE_MAX))
            std::abort();
    return 0;
}
