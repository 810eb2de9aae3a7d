/*
 * Loads an INI file into the global settings, the key bindings and a list of raw entries, and
 * writes that list back. One handler receives the parsed lines, records each in config_entries and
 * then applies it by section, so names the program does not know survive a save. Saving runs the
 * other way: live values are copied over the recorded entries and the whole list is written. The
 * lists must exist before anything is parsed, which config_reload_from sees to. Parsing and saving
 * work on settings, while the descriptors in config_settings point into settings_tmp.
 */
#include "config.h"

#include "file.h"
#include "log.h"
#include "paths.h"

#include <ini.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

Settings settings;
Settings settings_tmp;

// Parsed entries in file order, including unknown names and repeated ones; config_write_to writes
// them in this order.
List config_entries;
// Filled in the order of DEFAULT_BINDINGS, which config_keys_reset relies on to pair the two by
// position.
List config_keys;
List config_settings;

namespace {

// config.ini is a few kilobytes; anything past this is not a settings file.
constexpr size_t CONFIG_MAX_SIZE = 1 << 20;
// inih reads a line in pieces of INI_MAX_LINE - 1 bytes, its newline included, and
// parses the rest of a longer line as a line of its own; lines are cut to this
// many bytes (a CR counts) before it sees them.
constexpr size_t CONFIG_MAX_LINE = INI_MAX_LINE - 2;
// Problem lines logged per read; a binary file would otherwise flood the log.
constexpr int CONFIG_MAX_WARNINGS = 16;
// A window side beyond any screen; the window module also checks the video modes.
constexpr int32_t CONFIG_WINDOW_MAX = 16384;
// Names are padded to this many characters before "= ".
constexpr size_t CONFIG_NAME_COLUMN = 31;

// The largest 32-bit int, for settings that have no upper limit of their own.
constexpr int SETTING_UNLIMITED = 2147483647;

struct BindingDefault {
    int action;
    const char* name;
    const char* display;
    int key; // GLFW key code
    int toggle;
};

// The order matters, because lookups stop at the first match and one key or action may have
// several rows. Rows with an empty name can be neither changed from the file nor saved to it.
constexpr BindingDefault DEFAULT_BINDINGS[] = {
    {ACTION_MOVE_FORWARD, "move_forward", "Forward", 87, 0},
    {ACTION_MOVE_BACKWARD, "move_backward", "Backward", 83, 0},
    {ACTION_MOVE_LEFT, "move_left", "Left", 65, 0},
    {ACTION_MOVE_RIGHT, "move_right", "Right", 68, 0},
    {ACTION_JUMP, "jump", "Jump", 32, 0},
    {ACTION_SPRINT, "sprint", "Sprint", 340, 0},
    {ACTION_CUBE_COLOR_UP, "cube_color_up", "Color up", 265, 0},
    {ACTION_CUBE_COLOR_DOWN, "cube_color_down", "Color down", 264, 0},
    {ACTION_CUBE_COLOR_LEFT, "cube_color_left", "Color left", 263, 0},
    {ACTION_CUBE_COLOR_RIGHT, "cube_color_right", "Color right", 262, 0},
    {ACTION_CHAT_ERASE, "", "", 259, 0},
    {ACTION_TOOL_1, "", "", 49, 0},
    {ACTION_TOOL_2, "", "", 50, 0},
    {ACTION_TOOL_3, "", "", 51, 0},
    {ACTION_TOOL_4, "", "", 52, 0},
    {ACTION_VIEW_SCORE, "view_score", "Score", 258, 0},
    {ACTION_QUIT_GAME, "quit_game", "Quit", 256, 0},
    {ACTION_VIEW_MAP, "view_map", "Map", 77, 1},
    {ACTION_CROUCH, "crouch", "Crouch", 341, 0},
    {ACTION_SNEAK, "sneak", "Sneak", 86, 0},
    {ACTION_CHAT_ENTER, "", "", 257, 0},
    {ACTION_CAMERA_1, "", "", 290, 0},
    {ACTION_CAMERA_2, "", "", 291, 0},
    {ACTION_CAMERA_3, "", "", 292, 0},
    {ACTION_CAMERA_4, "", "", 293, 0},
    {ACTION_YES, "", "", 89, 0},
    {ACTION_YES, "", "", 90, 0},
    {ACTION_NO, "", "", 78, 0},
    {ACTION_VOLUME_UP, "volume_up", "Volume up", 334, 0},
    {ACTION_VOLUME_DOWN, "volume_down", "Volume down", 333, 0},
    {ACTION_PASTE, "", "", 86, 0},
    {ACTION_RELOAD, "reload", "Reload", 82, 0},
    {ACTION_CHAT_GLOBAL, "chat_global", "Chat", 84, 0},
    {ACTION_FULLSCREEN, "fullscreen", "Fullscreen", 300, 0},
    {ACTION_SCREENSHOT, "screenshot", "Screenshot", 294, 0},
    {ACTION_CHANGE_TEAM, "change_team", "Team select", 44, 0},
    {ACTION_CHANGE_WEAPON, "change_weapon", "Gun select", 46, 0},
    {ACTION_CUBE_COLOR_SAMPLE, "cube_color_sample", "Pick color", 69, 0},
    {ACTION_CHAT_COMMAND, "chat_command", "Command", 47, 0},
    {ACTION_HIDE_HUD, "hide_hud", "Hide HUD", 295, 1},
    {ACTION_LAST_TOOL, "last_tool", "Last tool", 81, 0},
    {ACTION_NETWORK_STATS, "network_stats", "Network stats", 301, 1},
};

// Copies at most N - 1 characters and always terminates.
template <size_t N> void copy_cut(char (&destination)[N], const char* text) {
    size_t length = strnlen(text, N - 1);
    std::memcpy(destination, text, length);
    destination[length] = 0;
}

// The leading integer in `base` (0: decimal, "0x" hexadecimal or "0" octal), 0
// without digits; clamped to the int range.
int to_int(const char* text, int base) {
    // strtol saturates at the limits of long, so a number with far too many digits still arrives
    // as a value that the tests below clamp.
    long value = std::strtol(text, nullptr, base);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Compares the name alone, whatever the section, and returns the first match. config_value is the
// lookup that also checks the section.
ConfigEntry* entry_find(const char* name) {
    for (int i = 0; i < list_size(&config_entries); i++) {
        auto* entry = static_cast<ConfigEntry*>(list_get(&config_entries, i));
        if (std::strcmp(entry->name, name) == 0)
            return entry;
    }
    return nullptr;
}

// Appends without looking for an entry of the same name; callers that want to replace one use
// entry_find first. Texts too long for their field are cut.
void entry_add(const char* section, const char* name, const char* value) {
    ConfigEntry entry {};
    copy_cut(entry.section, section);
    copy_cut(entry.name, name);
    copy_cut(entry.value, value);
    list_add(&config_entries, &entry);
}

// Pulls the number into 0..10 instead of rejecting it: "15" becomes 10 and "-3" becomes 0.
void apply_volume(const char* value) {
    int volume = to_int(value, 10);
    settings.volume = volume < 0 ? 0 : volume > 10 ? 10 : volume;
}

// Values the program cannot use (a window of -5 pixels aborts inside GLFW, 64
// samples are refused by the driver) keep what the setting had, with a warning.
struct IntRange {
    const char* name;
    int32_t min, max;
};
// Matched by the name in the file. Integer settings without a row here are stored as they come.
constexpr IntRange INT_RANGES[] = {
    {"xres", 1, CONFIG_WINDOW_MAX},
    {"yres", 1, CONFIG_WINDOW_MAX},
    {"multisamples", 0, 16},
    {"vsync", 0, INT32_MAX},
};

// Text without digits arrives as 0, so "xres = abc" falls outside 1..16384 and the former width
// stays, whereas for multisamples the same text is a valid 0.
void set_checked(const char* name, int32_t Settings::*field, int value) {
    for (const IntRange& range : INT_RANGES) {
        if (std::strcmp(name, range.name) != 0)
            continue;
        if (value < range.min || value > range.max) {
            log_warn("config.ini: %s = %i is out of range (%i to %i), keeping %i", name, value, range.min, range.max,
                     settings.*field);
            return;
        }
    }
    settings.*field = value;
}

// A name that matches nothing is passed over silently; config_handler has already recorded it, so
// it is still written back.
void apply_client(const char* name, const char* value) {
    struct IntKey {
        const char* name;
        int32_t Settings::*field;
    };
    static constexpr IntKey INT_KEYS[] = {
        {"xres", &Settings::window_width},
        {"yres", &Settings::window_height},
        {"multisamples", &Settings::multisamples},
        {"greedy_meshing", &Settings::greedy_meshing},
        {"vsync", &Settings::vsync},
        {"show_news", &Settings::show_news},
        {"show_fps", &Settings::show_fps},
        {"voxlap_models", &Settings::voxlap_models},
        {"force_displaylist", &Settings::force_displaylist},
        {"inverty", &Settings::invert_y},
        {"smooth_fog", &Settings::smooth_fog},
        {"ambient_occlusion", &Settings::ambient_occlusion},
    };
    if (std::strcmp(name, "name") == 0) {
        copy_cut(settings.name, value);
    } else if (std::strcmp(name, "windowed") == 0) {
        // The file stores the opposite of the field: windowed = 0 sets fullscreen to 1.
        // config_save_to turns it round again.
        settings.fullscreen = to_int(value, 10) == 0;
    } else if (std::strcmp(name, "vol") == 0) {
        apply_volume(value);
    } else if (std::strcmp(name, "mouse_sensitivity") == 0) {
        float sensitivity = std::strtof(value, nullptr);
        // "nan" or "inf" would leave the camera unusable for good.
        if (std::isfinite(sensitivity))
            settings.mouse_sensitivity = sensitivity;
        else
            log_warn("mouse_sensitivity '%s' is not a number, kept %0.6f", value, settings.mouse_sensitivity);
    } else {
        for (const IntKey& key : INT_KEYS)
            if (std::strcmp(name, key.name) == 0)
                set_checked(name, key.field, to_int(value, 10));
    }
}

// Only overrides bindings that register_bindings has already added; it never creates one. When a
// name occurs twice in the file, the later line wins.
void apply_control(const char* name, const char* value) {
    // Unnamed bindings are not configurable, so an empty key matches none.
    if (!name[0])
        return;
    for (int i = 0; i < list_size(&config_keys); i++) {
        auto* binding = static_cast<KeyBinding*>(list_get(&config_keys, i));
        if (std::strcmp(binding->name, name) == 0) {
            // Base 0 accepts several notations: "87" and "0x57" both mean key 87, but a leading
            // zero means octal, so "010" is key 8.
            int key = to_int(value, 0);
            log_debug("found override for %s, from %i to %i", name, binding->key, key);
            binding->key = key;
            return;
        }
    }
}

// Callback that inih runs for each name = value line. Recording comes before applying and does not
// depend on the section, so entries of unknown sections are kept too.
int config_handler(void*, const char* section, const char* name, const char* value) {
    entry_add(section, name, value);
    if (std::strcmp(section, "client") == 0)
        apply_client(name, value);
    else if (std::strcmp(section, "controls") == 0)
        apply_control(name, value);
    // inih counts a return of 0 as a bad line. Unknown names therefore return 1 as well, or
    // parse_buffer would report them as malformed.
    return 1;
}

// Used when text is parsed again just to find the next bad line; config_handler would record and
// apply all entries a second time.
int ignore_entry(void*, const char*, const char*, const char*) { return 1; }

// Counts the problem lines of one read and stops listing them past the limit.
struct Warnings {
    const char* origin;
    // Runs from 0 to CONFIG_MAX_WARNINGS + 1; the last value means the closing notice has been
    // given.
    int logged = 0;

    // The first 16 calls return true, the 17th logs the closing notice and returns false, and
    // later ones return false silently. parse_buffer also uses this as a loop condition, so it
    // limits how often the text is parsed again.
    bool allow() {
        if (logged < CONFIG_MAX_WARNINGS) {
            logged++;
            return true;
        }
        if (logged == CONFIG_MAX_WARNINGS) {
            logged++;
            log_warn("%s: more problem lines, not listed", origin);
        }
        return false;
    }
};

// A copy inih can take whole: each line ends at its first NUL byte and holds at
// most CONFIG_MAX_LINE bytes, so no line spills into a made-up next line
// and line numbers stay those of the file.
std::string sanitize(const char* data, size_t size, Warnings& warnings) {
    std::string text;
    // Bytes are only ever dropped, so the result cannot outgrow the input.
    text.reserve(size);
    size_t start = 0;
    int line = 1;
    while (start < size) {
        const void* newline = std::memchr(data + start, '\n', size - start);
        size_t end = newline ? static_cast<size_t>(static_cast<const char*>(newline) - data) : size;
        size_t length = end - start;
        // The text is later handed over as a C string, so a NUL left in it would end the parse
        // there and lose all the lines after it.
        const void* nul = std::memchr(data + start, 0, length);
        if (nul) {
            length = static_cast<size_t>(static_cast<const char*>(nul) - (data + start));
            if (warnings.allow())
                log_warn("%s:%d: NUL byte in line, the rest of it is ignored", warnings.origin, line);
        }
        if (length > CONFIG_MAX_LINE) {
            // With its newline the cut line is INI_MAX_LINE - 1 bytes long, exactly one piece for
            // inih.
            length = CONFIG_MAX_LINE;
            if (warnings.allow())
                log_warn("%s:%d: line longer than %zu bytes, the rest of it is ignored", warnings.origin, line,
                         CONFIG_MAX_LINE);
        }
        text.append(data + start, length);
        if (!newline)
            break;
        text.push_back('\n');
        // After a final newline start equals size and the loop ends, so no empty extra line is
        // counted.
        start = end + 1;
        line++;
    }
    return text;
}

// Offset of the first byte of line `line` (1-based) in `text`.
size_t line_offset(const std::string& text, int line) {
    size_t offset = 0;
    for (int i = 1; i < line && offset != std::string::npos; i++) {
        offset = text.find('\n', offset);
        if (offset != std::string::npos)
            offset++;
    }
    return offset;
}

// Valid entries are all applied by the first parse; the later ones only serve to report bad lines.
// Nothing is reset here, so the entries add to those already in the lists.
void parse_buffer(const char* data, size_t size, const char* origin) {
    Warnings warnings {origin};
    std::string text = sanitize(data, size, warnings);
    // The result is 0 for success, the number of the first bad line, or negative when the parse
    // itself failed, which is why the loop below asks for more than 0.
    int error = ini_parse_string(text.c_str(), config_handler, nullptr);
    // inih names only the first line it rejected. A rejected line changes neither
    // the section nor the entry a continuation line belongs to, so blanking it and
    // parsing again finds the next one; a blank line is skipped as a comment.
    while (error > 0 && warnings.allow()) {
        log_warn("%s:%d: not a [section] or name = value line, ignored", origin, error);
        size_t offset = line_offset(text, error);
        if (offset == std::string::npos)
            break;
        // The last line may have no newline; find then returns npos, and min turns that into the
        // end of the text.
        size_t end = std::min(text.find('\n', offset), text.size());
        // Overwriting with spaces instead of erasing keeps the newline, so the line numbers of
        // later reports still fit the file.
        std::fill(text.begin() + static_cast<long>(offset), text.begin() + static_cast<long>(end), ' ');
        error = ini_parse_string(text.c_str(), ignore_entry, nullptr);
    }
}

// Creates the list on the first load and empties it on later ones. The element size only counts at
// creation, so a list must be passed the same type each time.
void list_reset(List* list, int element_size) {
    if (list_created(list))
        list_clear(list);
    else
        list_create(list, element_size);
}

void register_bindings() {
    for (const BindingDefault& binding : DEFAULT_BINDINGS) {
        KeyBinding entry {};
        entry.action = binding.action;
        entry.key = binding.key;
        entry.toggle = binding.toggle;
        copy_cut(entry.name, binding.name);
        copy_cut(entry.display, binding.display);
        list_add(&config_keys, &entry);
    }
}

// Stores the address of the field, not its value, so the target must outlive the list; type says
// what the pointer refers to.
void register_setting(void* target, SettingType type, int max, const char* name, const char* help,
                      std::initializer_list<int> suggestions = {}) {
    SettingDescriptor descriptor {};
    descriptor.target = target;
    descriptor.type = type;
    descriptor.max = max;
    copy_cut(descriptor.name, name);
    copy_cut(descriptor.help, help);
    // At most eight suggestions are kept; further ones are dropped without notice.
    for (int suggestion : suggestions)
        if (descriptor.suggestion_count < 8)
            descriptor.suggestions[descriptor.suggestion_count++] = suggestion;
    list_add(&config_settings, &descriptor);
}

// The maxima are only stored in the descriptors, not enforced here; values from the file are
// checked separately through INT_RANGES.
void register_settings() {
    Settings& s = settings_tmp;
    register_setting(s.name, SETTING_TEXT, 15, "Name", "Ingame player name");
    register_setting(&s.mouse_sensitivity, SETTING_FLOAT, SETTING_UNLIMITED, "Mouse sensitivity", "");
    register_setting(&s.volume, SETTING_INT, 10, "Volume", "");
    register_setting(&s.window_width, SETTING_INT, SETTING_UNLIMITED, "Game width", "Default: 800",
                     {640, 800, 854, 1024, 1280, 1920});
    register_setting(&s.window_height, SETTING_INT, SETTING_UNLIMITED, "Game height", "Default: 600",
                     {480, 600, 720, 768, 1024, 1080});
    register_setting(&s.vsync, SETTING_INT, SETTING_UNLIMITED, "V-Sync", "Limits your game's fps",
                     {0, 1, 60, 120, 240});
    register_setting(&s.fullscreen, SETTING_INT, 1, "Fullscreen", "");
    register_setting(&s.multisamples, SETTING_INT, 16, "Multisamples", "Smooth out block edges",
                     {0, 1, 2, 4, 8, 16});
    register_setting(&s.voxlap_models, SETTING_INT, 1, "Voxlap models", "Render models like in voxlap");
    register_setting(&s.greedy_meshing, SETTING_INT, 1, "Greedy meshing", "Join similar mesh faces");
    register_setting(&s.force_displaylist, SETTING_INT, 1, "Force Displaylist", "Enable this on buggy drivers");
    register_setting(&s.smooth_fog, SETTING_INT, 1, "Smooth fog", "Enable this on buggy drivers");
    register_setting(&s.ambient_occlusion, SETTING_INT, 1, "Ambient occlusion", "(won't work with greedy mesh)");
    register_setting(&s.show_fps, SETTING_INT, 1, "Show fps", "Show current fps and ping ingame");
    register_setting(&s.invert_y, SETTING_INT, 1, "Invert y", "Invert vertical mouse movement");
    register_setting(&s.show_news, SETTING_INT, 1, "Show news", "Open the vrt news on exit");
}

// The first CONFIG_MAX_SIZE bytes of the file; a file that cannot be opened ends
// the process, naming the reason unless the file is simply missing.
std::string read_capped(const char* path) {
    std::string why;
    FILE* file = file_open_regular(path, "rb", &why);
    if (!file) {
        // errno is tested straight after the failed open, since later calls, logging included, may
        // change it.
        if (errno == ENOENT)
            log_fatal("ERROR: failed to open '%s', exiting", path);
        else
            log_fatal("ERROR: failed to open '%s' (%s), exiting", path, why.c_str());
        std::exit(1);
    }
    std::string data(CONFIG_MAX_SIZE, '\0');
    size_t size = std::fread(data.data(), 1, CONFIG_MAX_SIZE, file);
    data.resize(size);
    // A full buffer does not prove that the file is too large: one of exactly 1048576 bytes fills
    // it as well. One more byte is therefore tried before warning.
    if (std::ferror(file))
        log_warn("%s: read error, only the first %zu bytes are used", path, size);
    else if (size == CONFIG_MAX_SIZE && std::fgetc(file) != EOF)
        log_warn("%s: larger than %zu bytes, the rest is ignored", path, CONFIG_MAX_SIZE);
    file_close(file);
    return data;
}

std::string format_int(int value) {
    // The longest value, -2147483648, takes 11 characters and the terminator, so 16 bytes are
    // enough.
    char text[16];
    std::snprintf(text, sizeof text, "%i", value);
    return text;
}

} // namespace

// Clears the whole structure first, so fields not listed below start at 0. Loading does not call
// this: a setting absent from the file keeps what it held, so defaults have to be set before the
// first load.
void config_defaults(Settings* s) {
    *s = Settings {};
    copy_cut(s->name, "DEV_CLIENT");
    s->opengl14 = 1;
    s->ambient_occlusion = 0;
    s->render_distance = 128.0F;
    s->window_width = 800;
    s->window_height = 600;
    s->multisamples = 0;
    s->player_arms = 0;
    s->fullscreen = 0;
    s->greedy_meshing = 0;
    s->vsync = 0;
    // Mouse look turns by sensitivity / 5 x 0.002 radians per pixel.
    s->mouse_sensitivity = 5.0F;
    s->show_news = 1;
    s->show_fps = 0;
    s->volume = 10;
    s->voxlap_models = 0;
    s->force_displaylist = 0;
    s->invert_y = 0;
    s->smooth_fog = 0;
}

// The player's file is read first, so that the merge can see which names are missing from it. The
// login name comes last, because the default file may itself supply a name.
void config_reload() {
    config_reload_from(paths.config.c_str());
    if (!paths.default_config.empty() && file_exists(paths.default_config.c_str())) {
        int added = config_merge_defaults(paths.default_config.c_str());
        // The file is rewritten only when the merge added something; otherwise it stays untouched.
        if (added > 0) {
            log_info("%s: %i new settings taken from %s", paths.config.c_str(), added, paths.default_config.c_str());
            config_write_to(paths.config.c_str());
        }
    }
    // Until the player picks a name, joins use the login name.
    if (!config_name_chosen())
        config_login_name(settings.name, sizeof settings.name);
}

// Returns how many entries were added. Unlike the player's own file, an unreadable default file is
// not fatal: it logs a warning and counts as 0.
int config_merge_defaults(const char* path) {
    std::optional<std::string> data = file_read(path, CONFIG_MAX_SIZE);
    if (!data) {
        log_warn("Cannot read the default settings %s", path);
        return 0;
    }
    Warnings warnings {path};
    std::string text = sanitize(data->data(), data->size(), warnings);
    std::vector<ConfigEntry> defaults;
    // Collects into a separate vector, because config_handler would apply each default at once and
    // override the player's values.
    ini_parse_string(
        text.c_str(),
        [](void* user, const char* section, const char* name, const char* value) {
            ConfigEntry entry {};
            copy_cut(entry.section, section);
            copy_cut(entry.name, name);
            copy_cut(entry.value, value);
            static_cast<std::vector<ConfigEntry>*>(user)->push_back(entry);
            return 1;
        },
        &defaults);

    std::vector<ConfigEntry> entries;
    for (int i = 0; i < list_size(&config_entries); i++)
        entries.push_back(*static_cast<ConfigEntry*>(list_get(&config_entries, i)));
    int added = 0;
    // Entries grows as the loop runs, so a name that occurs twice among the defaults is taken only
    // the first time.
    for (const ConfigEntry& entry : defaults) {
        // The save matches keys in any section, so a key anywhere is the player's.
        if (std::any_of(entries.begin(), entries.end(),
                        [&](const ConfigEntry& e) { return std::strcmp(e.name, entry.name) == 0; }))
            continue;
        // Searching backwards finds the section's last entry, and base() is the position just
        // after it. With entries client, client, controls, a new client key goes in at index 2,
        // under the existing header. A section not present yet goes to the end.
        auto last = std::find_if(entries.rbegin(), entries.rend(),
                                 [&](const ConfigEntry& e) { return std::strcmp(e.section, entry.section) == 0; });
        entries.insert(last == entries.rend() ? entries.end() : last.base(), entry);
        if (std::strcmp(entry.section, "client") == 0)
            apply_client(entry.name, entry.value);
        else if (std::strcmp(entry.section, "controls") == 0)
            apply_control(entry.name, entry.value);
        added++;
    }
    // The list is refilled from the vector, so pointers obtained earlier from config_value must
    // not be used after a merge that added entries.
    if (added > 0) {
        list_clear(&config_entries);
        for (const ConfigEntry& entry : entries)
            list_add(&config_entries, &entry);
    }
    return added;
}

// Looks at the recorded entries, not at settings.name. A login name filled in by config_reload
// adds no entry, so this stays 0 until config_save or config_set records a name.
int config_name_chosen() { return config_value("client", "name") != nullptr; }

// Takes the USER variable, then the password database, and keeps only printable ASCII, spaces
// included. A size of 0 writes nothing; otherwise the result is terminated and, if size is above
// 1, not empty.
void config_login_name(char* out, size_t size) {
    if (size == 0)
        return;
    const char* login = std::getenv("USER");
    if (!login || !login[0]) {
        const passwd* user = getpwuid(getuid());
        login = user ? user->pw_name : nullptr;
    }
    size_t length = 0;
    // length + 1 < size reserves the terminator: a size of 8 allows 7 characters. Skipped
    // characters do not count towards the limit of 15.
    for (const char* p = login ? login : ""; *p && length + 1 < size && length < 15; p++)
        if (*p >= 32 && *p < 127)
            out[length++] = *p;
    out[length] = 0;
    // Reached both without a login name and with one that has no printable ASCII character.
    if (length == 0)
        std::snprintf(out, size, "%s", "Player");
}

// Rebuilds all three lists, but leaves settings that the file does not mention as they were. If
// the file cannot be opened, read_capped ends the process and this does not return.
void config_reload_from(const char* path) {
    list_reset(&config_entries, sizeof(ConfigEntry));
    list_reset(&config_keys, sizeof(KeyBinding));
    // Must come before parsing, since control lines only change bindings that exist. It also means
    // that a binding no longer in the file returns to its default key on a reload.
    register_bindings();
    std::string data = read_capped(path);
    parse_buffer(data.data(), data.size(), path);
    list_reset(&config_settings, sizeof(SettingDescriptor));
    register_settings();
}

// Adds to what is already loaded, so the lists must have been created by an earlier load. Problems
// are logged under the config file's path although the text comes from memory.
void config_parse(const char* text) { parse_buffer(text, std::strlen(text), paths.config.c_str()); }

// Returns a pointer into the list entry, so a later config_set changes the text behind it and a
// reload invalidates it. A missing key gives nullptr, while a key without a value gives an empty
// string.
const char* config_value(const char* section, const char* key) {
    for (int i = 0; i < list_size(&config_entries); i++) {
        auto* entry = static_cast<ConfigEntry*>(list_get(&config_entries, i));
        if (std::strcmp(entry->section, section) == 0 && std::strcmp(entry->name, key) == 0)
            return entry->value;
    }
    return nullptr;
}

// Restores key codes only, in memory; the file keeps the old ones until the next save.
void config_keys_reset() {
    constexpr int count = static_cast<int>(sizeof DEFAULT_BINDINGS / sizeof DEFAULT_BINDINGS[0]);
    for (int i = 0; i < list_size(&config_keys) && i < count; i++)
        static_cast<KeyBinding*>(list_get(&config_keys, i))->key = DEFAULT_BINDINGS[i].key;
}

// Changes the recorded entry but not settings. For names that config_save_to writes itself, such
// as "xres", the next save replaces this value with the one from settings.
void config_set(const char* key, const char* value) {
    if (ConfigEntry* entry = entry_find(key))
        copy_cut(entry->value, value);
    else
        entry_add("client", key, value);
}

void config_save() { config_save_to(paths.config.c_str()); }

void config_save_to(const char* path) {
    // Even the largest float needs only 39 digits, a point and 6 decimals here, so 64 bytes hold
    // any value.
    char sensitivity[64];
    std::snprintf(sensitivity, sizeof sensitivity, "%0.6f", settings.mouse_sensitivity);
    config_set("name", settings.name);
    config_set("xres", format_int(settings.window_width).c_str());
    config_set("yres", format_int(settings.window_height).c_str());
    config_set("windowed", format_int(settings.fullscreen == 0 ? 1 : 0).c_str());
    config_set("multisamples", format_int(settings.multisamples).c_str());
    config_set("greedy_meshing", format_int(settings.greedy_meshing).c_str());
    config_set("vsync", format_int(settings.vsync).c_str());
    config_set("mouse_sensitivity", sensitivity);
    config_set("show_news", format_int(settings.show_news).c_str());
    config_set("vol", format_int(settings.volume).c_str());
    config_set("show_fps", format_int(settings.show_fps).c_str());
    config_set("voxlap_models", format_int(settings.voxlap_models).c_str());
    config_set("force_displaylist", format_int(settings.force_displaylist).c_str());
    config_set("inverty", format_int(settings.invert_y).c_str());
    config_set("smooth_fog", format_int(settings.smooth_fog).c_str());
    config_set("ambient_occlusion", format_int(settings.ambient_occlusion).c_str());

    for (int i = 0; i < list_size(&config_keys); i++) {
        auto* binding = static_cast<KeyBinding*>(list_get(&config_keys, i));
        // Such bindings have no name to store the key under, and apply_control would not read one
        // back.
        if (!binding->name[0])
            continue;
        std::string key = format_int(binding->key);
        // An existing entry keeps its place and section; only a missing one is appended under
        // controls.
        if (ConfigEntry* entry = entry_find(binding->name))
            copy_cut(entry->value, key.c_str());
        else
            entry_add("controls", binding->name, key.c_str());
    }

    config_write_to(path);
}

void config_write_to(const char* path) {
    // Built whole and written through a temporary file, so that a failed write
    // leaves the previous file as it was.
    std::string text;
    const ConfigEntry* previous = nullptr;
    for (int i = 0; i < list_size(&config_entries); i++) {
        auto* entry = static_cast<const ConfigEntry*>(list_get(&config_entries, i));
        // A header is written whenever the section differs from that of the entry before. If
        // entries of two sections alternate, a header is repeated, which reads back into the same
        // sections.
        if (!previous || std::strcmp(previous->section, entry->section) != 0) {
            text += "\r\n[";
            text += entry->section;
            text += "]\r\n";
        }
        // "xres" gets 27 spaces, so its value starts after 33 characters. A name of 31 or more
        // gets none and is followed directly by "= ".
        size_t length = std::strlen(entry->name);
        text += entry->name;
        if (length < CONFIG_NAME_COLUMN)
            text.append(CONFIG_NAME_COLUMN - length, ' ');
        text += "= ";
        text += entry->value;
        text += "\r\n";
        previous = entry;
    }
    // Failure is only logged; callers get no result to check.
    if (!file_write_atomic(path, text.data(), text.size()))
        log_warn("Could not save %s, the settings were not stored", path);
}

// Returns the live binding, so writing to it takes effect at once. For an action with two rows,
// such as ACTION_YES, it is the first, by default key 89.
KeyBinding* config_key(int action) {
    for (int i = 0; i < list_size(&config_keys); i++) {
        auto* binding = static_cast<KeyBinding*>(list_get(&config_keys, i));
        if (binding->action == action)
            return binding;
    }
    return nullptr;
}

// Direction 0 turns a key into its action, anything else an action into its key; -1 means no
// match. The first row wins: with the defaults, key 86 gives ACTION_SNEAK although ACTION_PASTE
// has it too.
int config_key_translate(int value, int direction) {
    for (int i = 0; i < list_size(&config_keys); i++) {
        auto* binding = static_cast<const KeyBinding*>(list_get(&config_keys, i));
        if (direction == 0 && binding->key == value)
            return binding->action;
        if (direction != 0 && binding->action == value)
            return binding->key;
    }
    return -1;
}
