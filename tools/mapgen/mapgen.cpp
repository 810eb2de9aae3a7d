// mapgen --seed N --out map.vxl [--preview preview.png] [--size W H] [--features]
// Writes a generated map as VXL and, on request, a top-down PNG of it and the list
// of its structures, one a line: kind, then x, base height y and z in the program frame.
#include "file.h"
#include "mapgen_terrain.h"

#include <lodepng.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage() {
    std::fprintf(stderr, "usage: mapgen --seed N --out map.vxl [--preview preview.png] [--size W H] [--features]\n"
                         "       W and H are 32..4096 (default 512 512); the map is 64 layers deep\n");
}

// Accepts a whole decimal number within low..high. `end` must reach the end of the text, so "12x"
// fails, and so does an empty string. `*value` is written on success alone and keeps its default
// otherwise.
bool parse_int(const char* text, long low, long high, long* value) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < low || v > high)
        return false;
    *value = v;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // A seed below 0 cannot be parsed, so -1 still standing after the loop means none was given.
    long seed = -1;
    long width = 512;
    long height = 512;
    const char* out = nullptr;
    const char* preview = nullptr;
    bool features = false;
    for (int i = 1; i < argc; i++) {
        // An option that needs a value but comes last matches no branch and ends in the usage
        // text.
        bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--seed") && more) {
            if (!parse_int(argv[++i], 0, 0xFFFFFFFFL, &seed))
                return usage(), 2;
        } else if (!std::strcmp(argv[i], "--out") && more) {
            out = argv[++i];
        } else if (!std::strcmp(argv[i], "--preview") && more) {
            preview = argv[++i];
        } else if (!std::strcmp(argv[i], "--features")) {
            features = true;
        } else if (!std::strcmp(argv[i], "--size") && i + 2 < argc) {
            if (!parse_int(argv[i + 1], 32, 4096, &width) || !parse_int(argv[i + 2], 32, 2048, &height))
                return usage(), 2;
            // Both sizes were read without moving `i`, so they are skipped here.
            i += 2;
        } else {
            usage();
            return 2;
        }
    }
    // Exit code 2 stands for wrong arguments, 1 for a file that could not be written.
    if (seed < 0 || !out) {
        usage();
        return 2;
    }

    // The measured time includes writing the map and the preview.
    auto start = std::chrono::steady_clock::now();
    MapgenGrid grid = mapgen_generate(static_cast<uint32_t>(seed), static_cast<int>(width), static_cast<int>(height));
    std::vector<uint8_t> vxl = mapgen_encode(grid);
    // The map is written before the preview, so it stays on disk when the preview fails.
    if (!file_write_atomic(out, vxl.data(), vxl.size())) {
        std::fprintf(stderr, "mapgen: cannot write '%s'\n", out);
        return 1;
    }
    if (preview) {
        std::vector<uint8_t> rgba = mapgen_preview(grid);
        unsigned error = lodepng_encode32_file(preview, rgba.data(), static_cast<unsigned>(grid.width),
                                               static_cast<unsigned>(grid.height));
        // lodepng returns 0 on success.
        if (error) {
            std::fprintf(stderr, "mapgen: cannot write '%s': %s\n", preview, lodepng_error_text(error));
            return 1;
        }
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("mapgen: seed %ld, %dx%dx%d, %zu bytes in '%s' (%.0f ms)\n", seed, grid.width, grid.height,
                grid.depth, vxl.size(), out, ms);
    // The second map axis is printed last, as z, and the height in the middle, as y. A tower at
    // column (100, 40) with base 12 prints "tower 100 12 40".
    if (features)
        for (const MapgenFeature& f : grid.features)
            std::printf("%s %d %d %d\n", f.kind, f.x, f.height, f.y);
    return 0;
}
