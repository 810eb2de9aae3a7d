#pragma once
// Logger: one line per message to the console (coloured when standard error is a
// terminal) and to the log file, kept whole by one mutex. Callable from any thread.
// Each source position writes a bounded number of lines a minute.
#include <cstdio>

enum LogLevel { LOG_TRACE, LOG_DEBUG, LOG_INFO, LOG_WARN, LOG_ERROR, LOG_FATAL };

// One source position writes at most this many lines in this many seconds; the
// rest of the window is left out and its first line afterwards counts the gap.
constexpr int LOG_REPEAT_LINES = 100;
constexpr double LOG_REPEAT_SECONDS = 60;
// Changes that limit; the counts so far stay. Tests change the window.
void log_set_repeat_limit(int lines, double seconds);
// Forgets every position's count and restores the limit above: lines an earlier
// test wrote from a position no longer keep a later test's lines out (tests).
void log_repeat_reset();

// Messages below this level are dropped. Start-up sets LOG_INFO.
void log_set_level(int level);
// Non-zero suppresses the console line (the file line is still written).
void log_set_quiet(int quiet);
// The stream the file lines go to, or nullptr for none. The caller keeps ownership.
void log_set_fp(FILE* fp);
// The console stream, standard error by default; tests redirect it.
void log_set_console(FILE* fp);

// Writes one message. `file` is printed as given, without a trailing ".cpp" or ".h".
void log_log(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Logs "Critical error: memory allocation failed (function:line)" at FATAL and
// ends the process with status 1: the one fatal failure the program names.
[[noreturn]] void log_fatal_alloc(const char* file, int line, const char* function, int function_line);

// One shorthand per level; each passes its own source position.
#define log_trace(...) log_log(LOG_TRACE, __FILE__, __LINE__, __VA_ARGS__)
#define log_debug(...) log_log(LOG_DEBUG, __FILE__, __LINE__, __VA_ARGS__)
#define log_info(...) log_log(LOG_INFO, __FILE__, __LINE__, __VA_ARGS__)
#define log_warn(...) log_log(LOG_WARN, __FILE__, __LINE__, __VA_ARGS__)
#define log_error(...) log_log(LOG_ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define log_fatal(...) log_log(LOG_FATAL, __FILE__, __LINE__, __VA_ARGS__)
// Ends the process after an allocation failure in the calling function.
#define log_alloc_failed() log_fatal_alloc(__FILE__, __LINE__, __func__, __LINE__)
