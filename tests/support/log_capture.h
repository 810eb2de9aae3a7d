#pragma once
// Test helper: reads back what the logger wrote.
#include "log.h"

#include <cstdio>
#include <string>

// The whole contents of a stream the test wrote to.
inline std::string stream_contents(FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        text.append(buffer, n);
    return text;
}

// Console log lines written while it lives, none of them kept out by the lines
// earlier tests wrote from the same source positions.
struct LogCapture {
    FILE* file = std::tmpfile();
    LogCapture() {
        log_repeat_reset();
        log_set_console(file);
    }
    ~LogCapture() {
        log_set_console(nullptr);
        std::fclose(file);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text() { return stream_contents(file); }
};
