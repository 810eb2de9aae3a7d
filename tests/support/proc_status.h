#pragma once
// A figure of another process's /proc/PID/status, for tests that watch its memory.
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

// The value of a "Name:   1234 kB" line ("VmRSS", "VmHWM") in KiB, -1 when it cannot be read.
inline long proc_status_kib(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string key = name + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}
