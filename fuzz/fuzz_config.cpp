// config.ini from any bytes: read, then save and read back.
#include "config.h"
#include "log.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // tmpfs: the save's flush to disk costs nothing there.
    static const std::string input = "/dev/shm/fuzz_config_" + std::to_string(getpid()) + ".ini";
    static const std::string output = input + ".saved";
    log_set_quiet(1);
    FILE* file = std::fopen(input.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    config_defaults(&settings);
    config_reload_from(input.c_str());
    config_save_to(output.c_str());
    config_reload_from(output.c_str());
    return 0;
}
