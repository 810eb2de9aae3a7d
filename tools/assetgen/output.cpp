/*
 * Puts the generated files on disk: one function writes a whole buffer to a path, the other
 * creates the folders.
 */
#include "output.h"

#include <cstdio>

#include "file.h"
#include "log.h"

int output_write(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        log_error("could not open %s for writing", path.c_str());
        return 0;
    }
    bool ok = std::fwrite(data, 1, size, f) == size;
    // Closing flushes buffered data, so its failure counts too.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) log_error("could not write %s", path.c_str());
    return ok ? 1 : 0;
}

int output_make_folders(const std::string& root) {
    int ok = file_dir_create(root.c_str());
    for (const char* sub : {"/kv6", "/png", "/png/ui", "/wav", "/fonts"})
        ok &= file_dir_create((root + sub).c_str());
    return ok;
}
