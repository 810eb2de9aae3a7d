#pragma once
// The server browser's data: the three web documents (server list, newest version,
// news) fetched over HTTP and parsed, the entry array shared with the ping thread,
// the sort order, and Base64. Everything here runs on the main thread except the
// ping callbacks, which take serverlist_lock. Lock order: never take the ping
// module's lock while holding serverlist_lock.
#include "ping.h"
#include "texture.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct NewsEntry {
    Texture image;         // GL name 0 while there is none
    char caption[33];      // may hold line breaks
    char url[129];
    float tilesize;        // tile width in units of 128
    int32_t color;         // red | green << 8 | blue << 16, first caption line
    std::string png;       // the image file after Base64, until it is decoded
    std::vector<uint8_t> pixels; // the decoded RGBA image, until the screen turns it into `image`
    unsigned width;
    unsigned height;
};

// The largest number of servers kept from one list document, and of LAN servers.
constexpr int SERVERLIST_MAX = 1024;
// Deeper JSON than this is refused before it is parsed.
constexpr int SERVERLIST_JSON_MAX_DEPTH = 32;
// News kept from one document: at most this many entries, and images of at most
// this many decoded bytes in all (a small document can declare gigabytes).
constexpr int SERVERLIST_NEWS_MAX = 64;
constexpr size_t SERVERLIST_NEWS_PIXEL_BYTES = size_t {32} * 1024 * 1024;
// Tile widths are kept within this many units of 128.
constexpr float SERVERLIST_TILESIZE_MAX = 8.0F;
constexpr const char CLIENT_VERSION[] = "v0.1.4";

// The entry array, guarded by serverlist_lock together with its player sum.
extern std::vector<ServerEntry> serverlist;
extern int serverlist_players;
extern std::mutex serverlist_lock;
extern int serverlist_list_pending; // 1 when the list request could be started ("No connection" at 0)
extern int serverlist_outdated;
extern int news_loaded;
extern std::vector<NewsEntry> news;

// The three document addresses: compiled-in defaults (the local game server on
// loopback), overridden by the keys "serverlist_url", "version_url" and
// "news_url" of config.ini's client section: an "http://" address, or one
// without the scheme ("127.0.0.1:32886/list.json"), which is read as http://.
const char* serverlist_url();
const char* version_url();
const char* news_url();

// Sort order: LAN first, then favourites, more players, lower ping, name in byte order.
bool serverlist_compare(const ServerEntry& a, const ServerEntry& b);

// Standard Base64 decoded over the text itself; "=" is skipped and any character
// outside the alphabet counts as 0. Returns the number of bytes written.
size_t base64_decode_inplace(char* text, size_t length);

// The server list document as entries (ping -1, texts cut to their fields, wrong
// types read as missing, elements that are not objects skipped, at most
// SERVERLIST_MAX). Empty for anything that is not a JSON array.
std::vector<ServerEntry> serverlist_parse_servers(const char* text, size_t size);
// The news document, at most SERVERLIST_NEWS_MAX entries (the rest ignored, logged);
// each image is Base64-decoded into `png` (not yet a texture).
std::vector<NewsEntry> serverlist_parse_news(const char* text, size_t size);
// Decodes `png` into `pixels` (declared size capped as for every outside image) when
// its RGBA bytes fit in *budget, which it then shrinks; a broken image is logged and
// leaves none. Returns 0 when the image did not fit (nothing logged: the caller says
// so once). Any thread: no OpenGL.
int serverlist_decode_image(NewsEntry* entry, size_t* budget);
// The worker's whole job on a news document: parsed, and its images decoded within
// SERVERLIST_NEWS_PIXEL_BYTES (images past it are skipped with one log line).
std::vector<NewsEntry> serverlist_load_news(const char* text, size_t size);
// A LAN reply (a JSON object) into name, mode, map and counts of `entry`; other
// fields untouched. Malformed replies give empty texts and zero counts.
void serverlist_parse_lan(const char* text, size_t size, ServerEntry* entry);
// 1 when the version document differs from CLIENT_VERSION (exact comparison).
int serverlist_version_differs(const char* body, size_t size);

// Starts the list and version requests, and the news request until news is loaded.
void serverlist_fetch_start();
// Advances the pending requests (news, version, list); completed documents are
// parsed on a worker and taken over here in a later frame.
// Returns 0 normally, -1 when the list request failed; it is started again after
// two seconds (the browser keeps showing "Please wait...").
int serverlist_fetch_poll();
// Tests: a function each parsing worker calls first (nullptr: none).
void serverlist_set_worker_hook(void (*hook)());
// Frees the pending requests (shutdown, tests).
void serverlist_fetch_cancel();
// 1 while the list request is outstanding (the browser shows "Please wait...").
int serverlist_fetching();
// Number of servers in the array (under the lock).
int serverlist_count();

// The news row's offset (reference units, 0 or negative) after an arrow click,
// for tiles of these widths 10 apart in a 600-wide row: left (direction -1) to
// the start of the tile before the first visible one, right (+1) to the start of
// the next tile but not past 600 - total width.
float serverlist_news_step(const std::vector<float>& widths, float scroll, int direction);

// Favourite servers, kept in config.ini (client keys "favourite_1" .. "favourite_8").
constexpr int SERVERLIST_FAVOURITES = 8;
int serverlist_is_favourite(const char* identifier);
// Adds or removes the identifier (no room: nothing added), marks the listed
// entries, re-sorts and saves config.ini.
void serverlist_toggle_favourite(const char* identifier);

// The ping thread's result hand-off: a LAN server (entry given) is appended, a
// reply (identifier given) sets that server's ping to ceil(seconds x 1000).
void serverlist_on_result(const ServerEntry* entry, float seconds, const char* identifier);
void serverlist_on_finished();
