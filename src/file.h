#pragma once
// File helpers: whole-file loading, existence and size checks, folders, web addresses.
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

// Opens an outside file for reading ("rb") or appending ("ab", created when
// missing) only when it is a regular file, and without waiting: a FIFO or device in
// its place would block the open or the reads for good. nullptr otherwise, with
// errno set (EISDIR for a folder, EINVAL for another special file) and the reason
// in `why` when given.
FILE* file_open_regular(const char* path, const char* mode, std::string* why = nullptr);
// Contents of a required file, NUL-terminated (size + 1 bytes); the caller frees
// with free(). A missing file ends the process with
// "ERROR: failed to open '<path>', exiting"; any other failure adds the reason in
// brackets before ", exiting".
char* file_load(const char* path);
// Contents of an optional regular file of at most `max_size` bytes, or nothing
// when it cannot be read or is larger (the reason in `why` when given): for outside
// data whose absence is not fatal.
std::optional<std::string> file_read(const char* path, size_t max_size, std::string* why = nullptr);
// Replaces `path` with `size` bytes without ever leaving a partial file: writes a
// temporary file beside it, flushes it to disk and renames it over. 1 on success.
int file_write_atomic(const char* path, const void* data, size_t size);

// Size in bytes, 0 when the file cannot be opened or is not a regular file.
int file_size(const char* path);
int file_exists(const char* path);
int file_dir_exists(const char* path);
// Creates the folder; returns 1 even when it already existed.
int file_dir_create(const char* path);
// Opens a web address in the user's browser. The address is passed as a single
// argument to xdg-open, never through a shell; returns without waiting for it.
void file_url(const char* address);

FILE* file_open(const char* path, const char* mode);
void file_printf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void file_close(FILE* file);
