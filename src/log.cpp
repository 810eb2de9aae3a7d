#include "log.h"

#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace {

constexpr const char* LEVEL_NAMES[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
// ANSI equivalents of the console attributes: bright green, bright cyan, bright
// green, dark yellow, bright red, bright red.
constexpr const char* LEVEL_COLORS[] = {"\x1b[92m", "\x1b[96m", "\x1b[92m", "\x1b[33m", "\x1b[91m", "\x1b[91m"};
constexpr const char* COLOR_TIME = "\x1b[37m";
constexpr const char* COLOR_SOURCE = "\x1b[90m";
constexpr const char* COLOR_RESET = "\x1b[0m";
// Longer messages are cut; no caller needs more.
constexpr size_t LOG_MESSAGE_MAX = 4096;

// Lines written from one source position in its current window.
struct SiteCount {
    const void* file = nullptr; // the caller's pointer, never read through
    int line = 0;
    double window_start = 0;
    int written = 0;
    long skipped = 0;
};
// Far more than the program's log calls. A fixed table needs no allocation under
// the lock and no destructor, so a line logged at exit is still safe.
constexpr size_t LOG_SITES = 1024;

struct Logger {
    int level = LOG_TRACE;
    int quiet = 0;
    FILE* file = nullptr;
    FILE* console = nullptr; // nullptr: standard error
    int repeat_lines = LOG_REPEAT_LINES;
    double repeat_seconds = LOG_REPEAT_SECONDS;
    std::array<SiteCount, LOG_SITES> sites {};
    std::mutex lock;
};

Logger logger;

// "src/main.cpp" prints as "src/main".
int source_length(const char* file) {
    const char* dot = std::strrchr(file, '.');
    const char* slash = std::strrchr(file, '/');
    if (dot && (!slash || dot > slash))
        return static_cast<int>(dot - file);
    return static_cast<int>(std::strlen(file));
}

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Under the lock: whether a line from this source position is written now. A
// server or a file repeating one fault could otherwise fill the disk with it.
// `skipped` gets the count left out since the position's last written line.
// A position that finds the table full is not limited.
bool site_admits(const char* file, int line, long* skipped) {
    *skipped = 0;
    size_t start = (reinterpret_cast<uintptr_t>(file) / 8 * 31 + static_cast<unsigned>(line)) % LOG_SITES;
    SiteCount* found = nullptr;
    for (size_t i = 0; i < LOG_SITES && !found; i++) {
        SiteCount& candidate = logger.sites[(start + i) % LOG_SITES];
        if (!candidate.file)
            candidate = SiteCount {file, line};
        if (candidate.file == file && candidate.line == line)
            found = &candidate;
    }
    if (!found)
        return true;
    SiteCount& site = *found;
    double now = steady_seconds();
    if (site.written == 0 || now - site.window_start >= logger.repeat_seconds) {
        *skipped = site.skipped;
        site = SiteCount {file, line, now, 1, 0};
        return true;
    }
    if (site.written < logger.repeat_lines) {
        site.written++;
        return true;
    }
    site.skipped++;
    return false;
}

void write_line(int level, const char* file, int line, const std::tm& local, const char* message) {
    const char* name = LEVEL_NAMES[level];
    int source = source_length(file);
    if (!logger.quiet) {
        FILE* out = logger.console ? logger.console : stderr;
        bool colour = isatty(fileno(out));
        char time_text[16];
        std::strftime(time_text, sizeof time_text, "%H:%M:%S", &local);
        std::fprintf(out, "%s%s %s%-5s %s%.*s:%d: %s%s\n", colour ? COLOR_TIME : "", time_text,
                     colour ? LEVEL_COLORS[level] : "", name, colour ? COLOR_SOURCE : "", source, file, line,
                     colour ? COLOR_RESET : "", message);
        std::fflush(out);
    }
    if (logger.file) {
        char time_text[32];
        std::strftime(time_text, sizeof time_text, "%Y-%m-%d %H:%M:%S", &local);
        std::fprintf(logger.file, "%s %-5s %.*s:%d: %s\n", time_text, name, source, file, line, message);
        std::fflush(logger.file);
    }
}

} // namespace

void log_set_repeat_limit(int lines, double seconds) {
    std::lock_guard guard(logger.lock);
    logger.repeat_lines = lines;
    logger.repeat_seconds = seconds;
}

void log_repeat_reset() {
    std::lock_guard guard(logger.lock);
    logger.repeat_lines = LOG_REPEAT_LINES;
    logger.repeat_seconds = LOG_REPEAT_SECONDS;
    logger.sites = {};
}

void log_set_level(int level) { logger.level = level; }
void log_set_quiet(int quiet) { logger.quiet = quiet ? 1 : 0; }
void log_set_fp(FILE* fp) { logger.file = fp; }
void log_set_console(FILE* fp) { logger.console = fp; }

void log_log(int level, const char* file, int line, const char* format, ...) {
    if (level < logger.level)
        return;
    if (level < LOG_TRACE || level > LOG_FATAL)
        level = LOG_FATAL;
    std::lock_guard guard(logger.lock);
    long skipped = 0;
    if (!site_admits(file, line, &skipped))
        return;
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);

    // Messages carry text from servers and files: control bytes become '?', so
    // nothing a server sends can drive the terminal or split a log line.
    char message[LOG_MESSAGE_MAX];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    for (char* c = message; *c; c++)
        if ((static_cast<unsigned char>(*c) < 0x20 && *c != '\t') || *c == 0x7F)
            *c = '?';

    if (skipped > 0) {
        char gap[96];
        std::snprintf(gap, sizeof gap, "%ld more lines from here were not written", skipped);
        write_line(level, file, line, local, gap);
    }
    write_line(level, file, line, local, message);
}

void log_fatal_alloc(const char* file, int line, const char* function, int function_line) {
    log_log(LOG_FATAL, file, line, "Critical error: memory allocation failed (%s:%d)", function, function_line);
    std::exit(1);
}
