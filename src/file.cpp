/*
 * Wraps POSIX and stdio calls for reading, writing and probing files. file_load, file_read and
 * file_size open through file_open_regular, which turns away folders, FIFOs and devices; they
 * differ in what a failed open means: the process exits, nothing is returned, or the size is 0.
 * file_write_atomic works on a raw descriptor instead, which it flushes before renaming. The only
 * state kept is the list of started openers, which file_url both fills and clears.
 */
#include "file.h"

#include "log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

char* file_load(const char* path) {
    std::string why;
    FILE* file = file_open_regular(path, "rb", &why);
    if (!file) {
        if (errno == ENOENT)
            log_fatal("ERROR: failed to open '%s', exiting", path);
        else
            log_fatal("ERROR: failed to open '%s' (%s), exiting", path, why.c_str());
        std::exit(1);
    }
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    if (size < 0)
        size = 0;
    // The extra byte holds the terminator, which goes after the bytes really read, so a short read
    // still ends in a valid string.
    char* data = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (!data)
        log_alloc_failed();
    size_t read = std::fread(data, 1, static_cast<size_t>(size), file);
    data[read] = 0;
    std::fclose(file);
    return data;
}

FILE* file_open_regular(const char* path, const char* mode, std::string* why) {
    bool append = mode[0] == 'a';
    int flags = (append ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path, flags, 0644);
    if (fd < 0) {
        if (why)
            *why = std::strerror(errno);
        return nullptr;
    }
    struct stat info;
    // Checked on the open descriptor and not on the path, so the file tested is the file used.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        bool folder = S_ISDIR(info.st_mode);
        close(fd);
        if (why)
            *why = folder ? "a folder" : "not a regular file";
        // Set after close, which may itself change errno; file_load picks its message by this
        // value.
        errno = folder ? EISDIR : EINVAL;
        return nullptr;
    }
    // Non-blocking only mattered for the open; reads of a regular file never wait.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, append ? "ab" : "rb");
    if (!file) {
        if (why)
            *why = std::strerror(errno);
        close(fd);
    }
    return file;
}

std::optional<std::string> file_read(const char* path, size_t max_size, std::string* why) {
    FILE* file = file_open_regular(path, "rb", why);
    if (!file)
        return std::nullopt;
    std::string data;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // Tested before appending, so a file of exactly max_size passes. With a limit of 100000, a
        // file of 100001 bytes fails on its second chunk, at 65536 + 34465.
        if (data.size() + n > max_size) {
            std::fclose(file);
            if (why)
                *why = "larger than " + std::to_string(max_size) + " bytes";
            return std::nullopt;
        }
        data.append(buffer, n);
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart and needs the file
    // still open.
    bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) {
        if (why)
            *why = "read error";
        return std::nullopt;
    }
    return data;
}

int file_write_atomic(const char* path, const void* data, size_t size) {
    std::string temporary = std::string(path) + ".tmp";
    // Non-blocking: a FIFO in the temporary file's place must not hang the game.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return 0;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return 0;
    }
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; a size of
    // 0 skips it and leaves an empty file.
    while (written < size) {
        ssize_t n = write(fd, bytes + written, size - written);
        if (n <= 0) {
            close(fd);
            unlink(temporary.c_str());
            return 0;
        }
        written += static_cast<size_t>(n);
    }
    // Both must succeed before the rename, or the path could come to name data that never reached
    // the disk.
    if (fsync(fd) != 0 || close(fd) != 0) {
        unlink(temporary.c_str());
        return 0;
    }
    if (std::rename(temporary.c_str(), path) != 0) {
        unlink(temporary.c_str());
        return 0;
    }
    return 1;
}

int file_size(const char* path) {
    FILE* file = file_open_regular(path, "rb");
    if (!file)
        return 0;
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fclose(file);
    return size < 0 ? 0 : static_cast<int>(size);
}

int file_exists(const char* path) {
    struct stat info;
    // True for folders and special files too; a link counts by its target.
    return stat(path, &info) == 0;
}

int file_dir_exists(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int file_dir_create(const char* path) {
    mkdir(path, 0755);
    return 1;
}

namespace {

// Openers started and not yet reaped: xdg-open may take seconds (or wait for the
// browser), so nobody waits for it; each later call collects those that ended.
std::vector<pid_t> openers;

} // namespace

void file_url(const char* address) {
    // waitpid gives 0 while a child still runs; its pid once it has ended, or -1 when there is
    // nothing to wait for, drops the entry.
    std::erase_if(openers, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(address), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        log_warn("Could not open %s", address);
        return;
    }
    openers.push_back(pid);
}

FILE* file_open(const char* path, const char* mode) { return std::fopen(path, mode); }

void file_printf(FILE* file, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
}

void file_close(FILE* file) {
    if (file)
        std::fclose(file);
}
