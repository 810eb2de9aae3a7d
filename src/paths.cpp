/*
 * Picks the folders for game data, settings, logs, map cache and screenshots, then makes the data
 * folder the working folder. paths_init drives it: paths_choose decides without creating anything,
 * chdir enters the data folder, paths_prepare creates what is needed, and the global paths is
 * replaced last. Failures travel between these steps as strings, where an empty one means success.
 * paths_log and paths_argument read state that paths_init leaves behind, so they belong after it.
 */
#include "paths.h"

#include "file.h"
#include "log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// The data folder of an install, relative to the folder of the executable.
#ifndef BRICKFRONT_DATA_FROM_BIN
#define BRICKFRONT_DATA_FROM_BIN "../share/brickfront"
#endif

// Keeps these values until paths_init succeeds; a failed start leaves them untouched.
Paths paths {".", "config.ini", "", "logs", "cache", "screenshots", 0};

namespace {

namespace fs = std::filesystem;

constexpr const char* CONFIG_NAME = "config.ini";
// A build refreshes these defaults in the run folder and never touches config.ini.
constexpr const char* RUN_DEFAULT_CONFIG = "config.default.ini";
constexpr const char* APP_FOLDER = "brickfront";
// The default config.ini is a few hundred bytes; config reading caps at the same.
constexpr size_t DEFAULT_CONFIG_MAX = 1 << 20;

// The working folder the game started in, for paths given on the command line.
std::string start_folder;
// Set by paths_prepare when it copied the default config.ini.
bool config_copied = false;

// Why the folder's config.ini is no game data: "" when it is a regular file,
// "missing", or what stands in its place.
std::string data_problem(const std::string& folder) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts as data and a dangling one
    // as missing. ENOTDIR means a parent in the path is not a folder, so no file can be there
    // either.
    if (stat((folder + "/" + CONFIG_NAME).c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "missing" : std::string("unreadable: ") + std::strerror(errno);
    if (S_ISREG(info.st_mode))
        return "";
    if (S_ISDIR(info.st_mode))
        return "a folder, not a file";
    if (S_ISFIFO(info.st_mode))
        return "a FIFO, not a regular file";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return "a device, not a regular file";
    return "not a regular file";
}

bool has_data(const std::string& folder) { return data_problem(folder).empty(); }

bool set(const char* value) { return value && *value; }

// An XDG variable counts only when it holds an absolute path; else `fallback` under HOME.
std::optional<std::string> xdg_folder(const char* value, const std::optional<std::string>& home,
                                      const char* fallback) {
    // An empty or relative value falls through to HOME: XDG_CONFIG_HOME=conf with HOME=/home/a
    // gives /home/a/.config.
    if (set(value) && value[0] == '/')
        return fs::path(value).lexically_normal().string();
    if (!home)
        return std::nullopt;
    return (fs::path(*home) / fallback).lexically_normal().string();
}

std::optional<std::string> home_folder(const char* home) {
    // A HOME that is set but relative yields nothing; the account's entry is consulted only when
    // HOME is unset or empty.
    if (set(home))
        return home[0] == '/' ? std::optional<std::string>(home) : std::nullopt;
    // Without HOME the account's entry names it, as a shell would.
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return std::string(entry->pw_dir);
    return std::nullopt;
}

std::string trim_slash(std::string folder) {
    // The size test keeps the root folder "/" from shrinking to an empty string.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// mkdir -p with 0700 for what it creates; then the folder must be a writable folder.
// Returns "" or the reason it is not usable.
std::string make_folder(const std::string& folder) {
    std::string partial;
    size_t at = 0;
    while (at != std::string::npos) {
        // Starting at at + 1 skips the leading slash, so /a/b is handled as /a and then /a/b. On
        // the last round find returns npos, substr takes the whole name and the loop ends.
        at = folder.find('/', at + 1);
        partial = folder.substr(0, at);
        if (partial.empty() || partial == "/")
            continue;
        struct stat info {};
        if (stat(partial.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return std::strerror(ENOTDIR);
            continue;
        }
        if (errno != ENOENT)
            return std::strerror(errno);
        // EEXIST is accepted because another process may create the folder between the stat and
        // this call.
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return std::strerror(errno);
    }
    // Folders that already existed keep their mode, so access is tested here; creating files
    // inside needs both write and search permission.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return std::strerror(errno);
    return "";
}

std::string folder_error(const std::string& folder, const char* role, const std::string& reason) {
    return "Cannot use " + folder + " for " + role + ": " + reason;
}

} // namespace

// Returns "" with *out filled, or the reason with *out left as it was.
std::string paths_choose(const std::string& executable, const PathsEnvironment& env, Paths* out) {
    std::string beside = trim_slash(fs::path(executable).parent_path().string());
    Paths chosen;
    if (has_data(beside)) {
        chosen.data = beside;
        // With a writable folder beside the executable everything stays there. The names are
        // relative, so they hold only once the working folder is the data folder.
        if (access(beside.c_str(), W_OK) == 0) {
            chosen.config = CONFIG_NAME;
            chosen.default_config = RUN_DEFAULT_CONFIG;
            chosen.logs = "logs";
            chosen.cache = "cache";
            chosen.screenshots = "screenshots";
            *out = chosen;
            return "";
        }
        // The data is still read from here, but what the game writes goes to the user's folders;
        // paths_log warns about it.
        chosen.run_folder_locked = 1;
    } else {
        // With the default setting, /usr/bin leads to /usr/share/brickfront. An absolute
        // BRICKFRONT_DATA_FROM_BIN would replace the executable's folder altogether.
        std::string installed = (fs::path(beside) / BRICKFRONT_DATA_FROM_BIN).lexically_normal().string();
        installed = trim_slash(installed);
        if (!has_data(installed)) {
            // Something in config.ini's place is named as it is, not as missing.
            for (const std::string* folder : {&beside, &installed}) {
                std::string problem = data_problem(*folder);
                if (problem != "missing")
                    return "No game data: " + *folder + "/" + CONFIG_NAME + " is " + problem;
            }
            return "No game data: neither " + beside + "/" + CONFIG_NAME + " nor " + installed + "/" + CONFIG_NAME +
                   " exists";
        }
        chosen.data = installed;
    }

    std::optional<std::string> home = home_folder(env.home);
    std::optional<std::string> config = xdg_folder(env.xdg_config_home, home, ".config");
    std::optional<std::string> data = xdg_folder(env.xdg_data_home, home, ".local/share");
    std::optional<std::string> state = xdg_folder(env.xdg_state_home, home, ".local/state");
    // With a usable home each of the three has a fallback, so this fails only when there is none
    // and at least one variable is not an absolute path.
    if (!config || !data || !state)
        return "No folder for settings and logs: HOME is not an absolute path and XDG_CONFIG_HOME, "
               "XDG_DATA_HOME, XDG_STATE_HOME are not all set";
    chosen.user_folders = 1;
    // Here the data folder's own config.ini is the template that paths_prepare copies for the
    // user.
    chosen.default_config = chosen.data + "/" + CONFIG_NAME;
    // With HOME=/home/a and no XDG variables this is /home/a/.config/brickfront/config.ini.
    chosen.config = trim_slash(*config) + "/" + APP_FOLDER + "/" + CONFIG_NAME;
    chosen.logs = trim_slash(*state) + "/" + APP_FOLDER + "/logs";
    chosen.cache = trim_slash(*data) + "/" + APP_FOLDER + "/cache";
    chosen.screenshots = trim_slash(*data) + "/" + APP_FOLDER + "/screenshots";
    for (const std::string* folder : {&chosen.config, &chosen.logs, &chosen.cache, &chosen.screenshots})
        if (folder->size() > PATHS_FOLDER_MAX)
            return "Folder name too long: " + folder->substr(0, 64) + "...";
    *out = chosen;
    return "";
}

std::string paths_prepare(const Paths& chosen) {
    config_copied = false;
    if (!chosen.user_folders) {
        // A folder that cannot be created does not stop the start in this layout; paths_log names
        // it later.
        for (const std::string* folder : {&chosen.logs, &chosen.cache, &chosen.screenshots})
            if (!file_dir_exists(folder->c_str()))
                file_dir_create(folder->c_str());
        return "";
    }
    // chosen.config names a file, so its parent is what has to be created.
    std::string config_folder = fs::path(chosen.config).parent_path().string();
    struct Role {
        const std::string* folder;
        const char* role;
    };
    for (Role r : {Role {&config_folder, "settings"}, Role {&chosen.logs, "logs"}, Role {&chosen.cache, "the map cache"},
                   Role {&chosen.screenshots, "screenshots"}}) {
        std::string reason = make_folder(*r.folder);
        if (!reason.empty())
            return folder_error(*r.folder, r.role, reason);
    }
    // An existing config.ini is left alone, so the user's settings survive later starts.
    if (file_exists(chosen.config.c_str()))
        return "";
    std::optional<std::string> defaults = file_read(chosen.default_config.c_str(), DEFAULT_CONFIG_MAX);
    if (!defaults)
        return "Cannot read the default settings " + chosen.default_config;
    if (!file_write_atomic(chosen.config.c_str(), defaults->data(), defaults->size()))
        return folder_error(config_folder, "settings", "config.ini cannot be written");
    config_copied = true;
    return "";
}

int paths_init() {
    // Must be read before the chdir below, or relative command line paths would resolve against
    // the data folder.
    std::error_code error;
    fs::path here = fs::current_path(error);
    start_folder = error ? std::string() : here.string();
    // Without /proc the working folder stands in for the executable's, as before.
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        executable = fs::path(start_folder) / "brickfront";
    // Only the folder part of executable matters from here on, since paths_choose strips the last
    // name.
    const PathsEnvironment env {std::getenv("HOME"), std::getenv("XDG_CONFIG_HOME"), std::getenv("XDG_DATA_HOME"),
                                std::getenv("XDG_STATE_HOME")};
    Paths chosen;
    std::string failure = paths_choose(executable.string(), env, &chosen);
    // Comes before paths_prepare, whose relative names in the run folder layout resolve against
    // the working folder.
    if (failure.empty() && chdir(chosen.data.c_str()) != 0)
        failure = folder_error(chosen.data, "the game data", std::strerror(errno));
    if (failure.empty())
        failure = paths_prepare(chosen);
    if (!failure.empty()) {
        log_error("%s", failure.c_str());
        return 0;
    }
    paths = chosen;
    return 1;
}

void paths_log() {
    if (!paths.user_folders) {
        log_info("Run folder %s: data, settings, logs, cache and screenshots", paths.data.c_str());
        std::string locked;
        // Tests the folders afresh, since paths_prepare ignores failures here, and joins the
        // unusable ones as in "logs, cache".
        for (const std::string* folder : {&paths.logs, &paths.cache, &paths.screenshots})
            if (!file_dir_exists(folder->c_str()) || access(folder->c_str(), W_OK) != 0)
                locked += (locked.empty() ? "" : ", ") + *folder;
        if (!locked.empty())
            log_warn("Nothing can be written in %s of the run folder: no log file, map cache or screenshots there",
                     locked.c_str());
        return;
    }
    if (paths.run_folder_locked)
        log_warn("Nothing can be written in the run folder %s: settings, logs, maps and screenshots go to the "
                 "folders below",
                 paths.data.c_str());
    log_info("Game data: %s", paths.data.c_str());
    log_info("Settings: %s%s", paths.config.c_str(), config_copied ? " (copied from the defaults)" : "");
    log_info("Logs: %s", paths.logs.c_str());
    log_info("Map cache: %s", paths.cache.c_str());
    log_info("Screenshots: %s", paths.screenshots.c_str());
}

std::string paths_argument(const char* path) {
    // Started in /home/a, maps/x becomes /home/a/maps/x. Null gives "", and an absolute path, or
    // any path when the start folder is unknown, comes back unchanged.
    if (!path || path[0] == '/' || start_folder.empty())
        return path ? path : "";
    return start_folder + "/" + path;
}
