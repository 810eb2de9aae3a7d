#pragma once
// Where the game's files live.
//
// Run-folder form (a build's run folder, an unpacked copy): everything beside the
// executable, as relative names: config.ini, logs, cache, screenshots and the data.
// Installed form: the data comes from the install's share/brickfront, and what the
// game writes goes to the user's XDG folders: config.ini in
// $XDG_CONFIG_HOME/brickfront, logs in $XDG_STATE_HOME/brickfront/logs, cache and
// screenshots in $XDG_DATA_HOME/brickfront (defaults ~/.config, ~/.local/state,
// ~/.local/share). A run folder that is not writable uses the XDG folders too.
//
// After paths_init the working folder is the data folder, so data files ("png/...",
// "wav/...") open by their relative names; files the game writes must be named
// through the folders below, never by a relative name of their own.
#include <cstddef>
#include <string>

// Longest folder accepted, so that a file name inside one fits a PATHS_MAX buffer.
constexpr size_t PATHS_FOLDER_MAX = 3072;
constexpr size_t PATHS_MAX = 4096;

struct Paths {
    std::string data;           // the data folder; "." until paths_init
    std::string config;         // the config.ini that is read and saved
    // The defaults: copied on the first start, and their later keys merged in. The
    // data's config.ini when installed; the build's config.default.ini in a run folder.
    std::string default_config;
    std::string logs;           // folder of the daily log
    std::string cache;          // folder of downloaded maps
    std::string screenshots;    // folder of screenshots
    int user_folders = 0;       // 1: the XDG folders hold what the game writes
    int run_folder_locked = 0;  // 1: the data is a run folder the game cannot write in
};

// The folders in use. Until paths_init: the run-folder names relative to the
// working folder, which is what tests and tools that never call it get.
extern Paths paths;

// The environment paths_choose reads; nullptr or "" for an unset variable.
struct PathsEnvironment {
    const char* home;
    const char* xdg_config_home;
    const char* xdg_data_home;
    const char* xdg_state_home;
};

// Picks the folders for the executable at the absolute path `executable`: its own
// folder when it holds config.ini and is writable, else the XDG folders with the data
// beside it or in <prefix>/share/brickfront. Touches nothing. Returns "" on success,
// else the one error line to show.
std::string paths_choose(const std::string& executable, const PathsEnvironment& env, Paths* out);
// Creates the folders the game writes to; in the XDG form also copies the default
// config.ini when there is none yet. Relative names are taken from the working
// folder. Returns "" on success, else the one error line to show.
std::string paths_prepare(const Paths& chosen);
// paths_choose for this process and its environment, a change of the working folder
// to the data folder, then paths_prepare. Fills `paths`. On failure logs the error
// line and returns 0; the caller ends the process with status 1.
int paths_init();
// Logs the folders in use; called once the log file is open. Warns once when the
// run folder or one of its folders cannot be written.
void paths_log();
// A path from the command line, made absolute against the folder the game was
// started in (the working folder has moved since).
std::string paths_argument(const char* path);
