#pragma once
// Settings, config.ini and the key-binding table.
// config.ini keeps the settings in section "client" and the bindings in "controls";
// every entry read is kept in file order, so unknown sections and keys survive a save.
#include "list.h"

#include <cstddef>
#include <cstdint>

struct Settings {
    char name[16];            // player name, at most 15 characters
    int32_t opengl14;         // rendering flag, not stored in the file
    int32_t ambient_occlusion;
    float render_distance;    // blocks: fog, chunk range and culling
    int32_t window_width;
    int32_t window_height;
    int32_t multisamples;     // MSAA samples, 0 disables
    int32_t player_arms;      // draw the arms in first person too; not stored
    int32_t fullscreen;       // stored inverted as "windowed"
    int32_t greedy_meshing;
    int32_t vsync;            // 0 off, 1 on, above 1 a frame cap in frames per second
    float mouse_sensitivity;
    int32_t show_news;
    int32_t show_fps;
    int32_t volume;           // 0..10
    int32_t voxlap_models;
    int32_t force_displaylist;
    int32_t invert_y;
    int32_t smooth_fog;
};

extern Settings settings;     // in force
extern Settings settings_tmp; // the settings screen's working copy

// Every field at its default (program start-up does this before anything else).
void config_defaults(Settings* s);

// The program's input actions, indexes of the key-state table.
enum Action {
    ACTION_NONE = 0,
    ACTION_MOVE_FORWARD = 1,
    ACTION_MOVE_BACKWARD = 2,
    ACTION_MOVE_LEFT = 3,
    ACTION_MOVE_RIGHT = 4,
    ACTION_SNEAK = 5,
    ACTION_CROUCH = 6,
    ACTION_SPRINT = 7,
    ACTION_JUMP = 8,
    ACTION_CUBE_COLOR_UP = 9,
    ACTION_CUBE_COLOR_DOWN = 10,
    ACTION_CUBE_COLOR_LEFT = 11,
    ACTION_CUBE_COLOR_RIGHT = 12,
    ACTION_VIEW_SCORE = 13,
    ACTION_QUIT_GAME = 14,
    ACTION_YES = 15,
    ACTION_NO = 16,
    ACTION_RELOAD = 17,
    ACTION_TOOL_1 = 18,
    ACTION_TOOL_2 = 19,
    ACTION_TOOL_3 = 20,
    ACTION_TOOL_4 = 21,
    ACTION_CUBE_COLOR_SAMPLE = 22,
    ACTION_CHAT_GLOBAL = 23,
    ACTION_CAMERA_1 = 24,
    ACTION_CAMERA_2 = 25,
    ACTION_CAMERA_3 = 26,
    ACTION_CAMERA_4 = 27,
    ACTION_CHANGE_TEAM = 28,
    ACTION_CHANGE_WEAPON = 29,
    ACTION_CHAT_ENTER = 30,
    ACTION_CHAT_ERASE = 31,
    ACTION_VIEW_MAP = 32,
    ACTION_VOLUME_UP = 33,
    ACTION_VOLUME_DOWN = 34,
    ACTION_PASTE = 35,
    ACTION_FULLSCREEN = 36,
    ACTION_SCREENSHOT = 37,
    ACTION_CHAT_COMMAND = 38,
    ACTION_HIDE_HUD = 39,
    ACTION_LAST_TOOL = 40,
    ACTION_NETWORK_STATS = 41,
};

struct KeyBinding {
    int32_t action;
    int32_t key;      // GLFW key code
    int32_t toggle;   // 1: each press flips the state, releases are ignored
    char name[24];    // key in "controls"; empty when not configurable
    char display[16]; // label on the controls screen
};

struct ConfigEntry {
    char section[32];
    char name[32];
    char value[32];
};

enum SettingType { SETTING_TEXT = 0, SETTING_INT = 1, SETTING_FLOAT = 2 };

struct SettingDescriptor {
    void* target;     // field of settings_tmp
    int32_t type;     // SettingType
    int32_t max;      // text: maximum length; numbers: maximum value
    char name[32];
    char help[48];    // the tooltip; the longest has 32 characters
    int32_t suggestions[8];
    int32_t suggestion_count;
};

extern List config_entries;  // of ConfigEntry, in file order
extern List config_keys;     // of KeyBinding, in table order
extern List config_settings; // of SettingDescriptor

// Builds the three lists and reads config.ini (a missing file ends the process).
// Does not reset `settings`: keys absent from the file keep their current values,
// except a missing name, which becomes the login name (config_login_name). Keys
// that are new in the defaults (paths.default_config) are merged in and saved.
// Only the first 1 MiB is read; NUL bytes and over-long lines cut the line they are
// in, and every line that cannot be read is logged at WARN. Main thread.
void config_reload();
// As config_reload, reading the given path; for tests and tools.
void config_reload_from(const char* path);
// Parses config text into the entry list, settings and bindings as a read of the
// file does; the lists must exist (config_reload builds them).
void config_parse(const char* text);
// Adds every entry of the defaults file at `path` whose key the entries lack (in
// any section) after the last entry of its section, and applies it as a read
// would; the player's own values stay. Returns the number added (0 when the file
// cannot be read, logged at WARN). Writes nothing.
int config_merge_defaults(const char* path);
// Writes the entry list as it stands to `path`, as a save does.
void config_write_to(const char* path);
// Writes settings and the configurable bindings back to config.ini.
// The file is replaced whole through a temporary file: a failed save leaves it as
// it was and is logged at WARN.
void config_save();
void config_save_to(const char* path);
// Replaces the value of the first entry named `key` in any section, or appends
// ("client", key, value).
void config_set(const char* key, const char* value);

// 1 when config.ini names the player (key "name" of "client"); a first start has
// none, and the browser asks for a name before the first join.
int config_name_chosen();
// The login name made a player name: printable ASCII, at most 15 characters;
// "Player" without one. Written with its NUL into `out` of `size` bytes.
void config_login_name(char* out, size_t size);

// The value of the first entry `key` in `section`, or nullptr.
const char* config_value(const char* section, const char* key);

// Every binding back to its default key (the table's order is the defaults' order).
void config_keys_reset();

// The first binding with this action, or nullptr.
KeyBinding* config_key(int action);
// direction 0: key code -> action of the first binding with that key;
// otherwise action -> key of the first binding with that action. -1 when none.
int config_key_translate(int value, int direction);
