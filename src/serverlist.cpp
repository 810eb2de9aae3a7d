/*
 * Fetches the server list, the newest version and the news over HTTP, and keeps the list sorted as
 * pings come in. serverlist_fetch_start opens the requests and serverlist_fetch_poll, called again
 * and again on the main thread, moves them on. A completed list or news document goes to a worker
 * to be parsed, and a later poll takes the result over; for the list it also starts the pings,
 * which report through serverlist_on_result. serverlist is changed under serverlist_lock, while
 * the requests, jobs and news have no lock and belong to the polling thread.
 */
#include "serverlist.h"

#include "config.h"
#include "http.h"
#include "log.h"
#include "network.h"
#include "ping.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

std::vector<ServerEntry> serverlist;
int serverlist_players = 0;
std::mutex serverlist_lock;
int serverlist_list_pending = 0;
int serverlist_outdated = 0;
// Stays 1 once news has been taken over, so later fetch starts leave the news request out.
int news_loaded = 0;
std::vector<NewsEntry> news;

namespace {

using Json = nlohmann::json;

constexpr const char DEFAULT_SERVERLIST_URL[] = "http://127.0.0.1:32886/list.json";
constexpr const char DEFAULT_VERSION_URL[] = "http://127.0.0.1:32886/version.json";
constexpr const char DEFAULT_NEWS_URL[] = "http://127.0.0.1:32886/news.json";

// Null means that no such request is under way; advance sets it back to null after freeing, which
// is what allows a new one to be opened.
HttpRequest* request_list = nullptr;
HttpRequest* request_version = nullptr;
HttpRequest* request_news = nullptr;
// A failed list request is started again at this time (ping clock), 0 for none:
// retrying at once would hammer a server that refuses, every frame.
float list_retry_at = 0;
constexpr float SERVERLIST_RETRY_DELAY = 2.0F;

// The address a client-section key gives: an "http://" address, or one without
// the scheme (config.ini keeps at most 31 characters of a value, so
// "127.0.0.1:32886/version.json" fits where the full form would not). Other
// values, and none, give the compiled-in default.
const char* configured_url(const char* key, const char* fallback, std::string* storage) {
    const char* value = config_value("client", key);
    if (!value || !value[0])
        return fallback;
    // This is the longest text an entry can hold, so a value of exactly this length may have been
    // cut. The flag is shared by all keys: one warning per run.
    if (std::strlen(value) == sizeof(ConfigEntry::value) - 1) {
        static bool warned = false;
        if (!warned)
            log_warn("%s '%s' has config.ini's longest value: if it was cut, write it without \"http://\"", key, value);
        warned = true;
    }
    // A value with another scheme, such as https, contains "://" without matching the first test
    // and falls through to the default.
    if (std::strncmp(value, "http://", 7) == 0)
        *storage = value;
    else if (!std::strstr(value, "://"))
        *storage = std::string("http://") + value;
    else
        return fallback;
    // The pointer leads into *storage, which is why each caller keeps a static string; it holds
    // until that caller runs again.
    return storage->c_str();
}

// Deepest nesting of arrays and objects, counted outside strings; stops early
// once past `limit`, so a hostile document costs one pass at most.
int json_depth(const char* text, size_t size, int limit) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < size; i++) {
        char c = text[i];
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\')
                i++;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Depth is counted on opening: [{"a":[1]}] reaches 3.
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
        } else if (c == ']' || c == '}') {
            // Surplus closing brackets can take the depth below zero and hide later nesting, but
            // the parser rejects such a text at the first unmatched one.
            depth--;
        }
    }
    return deepest;
}

// The document as JSON, or a discarded value when it is malformed or too deep.
Json parse(const char* text, size_t size, const char* what) {
    if (json_depth(text, size, SERVERLIST_JSON_MAX_DEPTH) > SERVERLIST_JSON_MAX_DEPTH) {
        log_warn("%s: nested deeper than %i levels, ignored", what, SERVERLIST_JSON_MAX_DEPTH);
        return Json(Json::value_t::discarded);
    }
    // The last argument turns exceptions off. Malformed text gives a discarded value, which then
    // fails the callers' is_array and is_object tests.
    Json value = Json::parse(text, text + size, nullptr, false);
    if (value.is_discarded())
        log_warn("%s: not valid JSON", what);
    return value;
}

// Keeps at most N - 1 bytes and ends them with a zero: 40 bytes into char[32] leave 31. A missing
// key or a value that is no string leaves `out` untouched, so callers clear it first.
template <size_t N> void copy_string(char (&out)[N], const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return;
    const std::string& text = found->get_ref<const std::string&>();
    size_t length = std::min(text.size(), N - 1);
    std::memcpy(out, text.data(), length);
    out[length] = 0;
    // A NUL inside the text ends it here as in the rest of the program.
}

// A missing key, another type and a value that is not finite all give 0, so callers can round or
// clamp the result without further tests.
double number(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return 0;
    double value = found->get<double>();
    return std::isfinite(value) ? value : 0;
}

int32_t rounded(double value) {
    // The negated test also catches NaN, which fails both comparisons and ends as 0. Values out of
    // range saturate: 3e9 becomes INT_MAX.
    if (!(value > INT_MIN && value < INT_MAX))
        return value >= INT_MAX ? INT_MAX : value <= INT_MIN ? INT_MIN : 0;
    return static_cast<int32_t>(std::lround(value));
}

// A character outside the alphabet counts as 0 and still adds six bits; the padding sign never
// gets here, since the decoder skips it.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0;
}

// The caller must hold serverlist_lock. A stable sort keeps equal entries in their order, so rows
// do not swap places from one sort to the next.
void sort_locked() { std::stable_sort(serverlist.begin(), serverlist.end(), serverlist_compare); }

// A completed document's bytes, taken out of its request so that a worker can
// parse them while the request is freed on the main thread.
struct Body {
    std::unique_ptr<char, decltype(&std::free)> buffer {nullptr, &std::free};
    // Points into `buffer`, so it is never freed by itself; moving a Body leaves the heap block
    // where it is and the pointer valid.
    const char* text = nullptr;
    size_t size = 0;
};

Body take_body(HttpRequest* request) {
    Body body;
    body.buffer.reset(request->buffer);
    body.text = request->body;
    body.size = request->body_size;
    // The Body owns the bytes from here on; with the pointers cleared, freeing the request does
    // not reach them.
    request->buffer = nullptr;
    request->body = nullptr;
    return body;
}

// Documents are parsed (and news images decoded) off the main thread, which only
// takes the results: a large news document would otherwise hold a frame for long.
// A list document as the worker leaves it: entries marked and sorted, the
// addresses to ping, the player sum.
struct ParsedList {
    struct Noted {
        char host[64];
        int port;
        char identifier[32];
    };
    std::vector<ServerEntry> entries;
    std::vector<Noted> noted;
    int players = 0;
};

// A job replaced while it still runs is kept until it ends: destroying the future
// of a running std::async job waits for it, which would stall the frame.
template <typename T> struct Job {
    // An empty optional means that the worker threw and there is nothing to take over.
    std::future<std::optional<T>> current;
    std::vector<std::future<std::optional<T>>> retired;
};
Job<std::vector<NewsEntry>> news_job;
Job<ParsedList> list_job;
// Run at the start of each worker job when set. The pointer is copied at launch, so changing it
// later does not affect jobs already started.
void (*worker_hook)() = nullptr;

template <typename T> bool job_ready(std::future<T>& job) {
    // A zero wait only asks for the state and does not block. After get() the future is no longer
    // valid, so a result is taken once.
    return job.valid() && job.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

template <typename T> void job_assign(Job<T>& job, std::future<std::optional<T>> next) {
    // Retired jobs that have ended are dropped here, where destroying their futures no longer
    // waits.
    std::erase_if(job.retired, [](auto& old) { return job_ready(old); });
    // A job that has finished but was not yet collected is retired too, so the newer document
    // wins.
    if (job.current.valid())
        job.retired.push_back(std::move(job.current));
    job.current = std::move(next);
}

template <typename T> void job_wait(Job<T>& job) {
    // Blocks until every worker has ended, replaced ones included; after that the reset can
    // destroy the futures without waiting and forget the results.
    if (job.current.valid())
        job.current.wait();
    for (auto& old : job.retired)
        old.wait();
    job = {};
}

// A worker's job that throws (out of memory on a hostile document) is a failed
// document: logged, nothing taken over, and the game carries on.
template <typename Work> auto guarded(const char* what, Work work) -> std::optional<decltype(work())> {
    try {
        return work();
    } catch (const std::exception& error) {
        log_warn("%s could not be read: %s", what, error.what());
    }
    return std::nullopt;
}

// Runs on the worker with copies of its input, so it needs neither serverlist nor the config
// entries.
ParsedList parse_list(const char* text, size_t size, const std::vector<std::string>& favourites) {
    ParsedList parsed;
    parsed.entries = serverlist_parse_servers(text, size);
    for (ServerEntry& entry : parsed.entries) {
        entry.favourite = std::find(favourites.begin(), favourites.end(), entry.identifier) != favourites.end();
        // A negative player count stays in the entry but adds nothing to the sum.
        parsed.players += std::max(entry.current, 0);
        ParsedList::Noted note {};
        // An entry whose identifier cannot be split into host and port is still listed, but it is
        // not pinged.
        if (network_identifier_split(entry.identifier, note.host, sizeof note.host, &note.port)) {
            std::memcpy(note.identifier, entry.identifier, sizeof note.identifier);
            parsed.noted.push_back(note);
        }
    }
    std::stable_sort(parsed.entries.begin(), parsed.entries.end(), serverlist_compare);
    return parsed;
}

void handle_news(HttpRequest* request) {
    // After a failed request news_loaded stays 0, so the next serverlist_fetch_start asks for the
    // news again.
    if (request->status != HTTP_COMPLETED)
        return;
    // The async policy matters: a deferred job would never report ready to job_ready and its
    // result would never be taken. The lambda owns the document's bytes, so they outlive the
    // request.
    job_assign(news_job, std::async(std::launch::async, [hook = worker_hook, body = take_body(request)] {
        return guarded("news", [&] {
            if (hook)
                hook();
            return serverlist_load_news(body.text, body.size);
        });
    }));
}

void handle_version(HttpRequest* request) {
    if (request->status != HTTP_COMPLETED)
        return;
    log_info("newest game version: %s", request->body);
    log_info("current game version: %s", CLIENT_VERSION);
    serverlist_outdated = serverlist_version_differs(request->body, request->body_size);
}

void handle_list(HttpRequest* request) {
    // The favourites are read here: config entries belong to the main thread.
    std::vector<std::string> favourites;
    // Keys count from 1, so index 0 reads favourite_1; empty slots are passed over.
    for (int i = 0; i < SERVERLIST_FAVOURITES; i++) {
        const char* value = config_value("client", ("favourite_" + std::to_string(i + 1)).c_str());
        if (value && value[0])
            favourites.emplace_back(value);
    }
    job_assign(list_job, std::async(std::launch::async, [hook = worker_hook, body = take_body(request),
                                                         favourites = std::move(favourites)] {
        return guarded("server list", [&] {
            if (hook)
                hook();
            return parse_list(body.text, body.size, favourites);
        });
    }));
}

// The parsed list replaces the array; its "kub://" servers are pinged.
void apply_list(ParsedList parsed) {
    ping_clear();
    {
        // Only the swap is locked. The ping calls stay outside because the callbacks handed over
        // below take the same mutex, which one thread must not lock twice.
        std::lock_guard<std::mutex> hold(serverlist_lock);
        serverlist = std::move(parsed.entries);
        serverlist_players = parsed.players;
    }
    for (const ParsedList::Noted& note : parsed.noted)
        ping_request(note.host, note.port, note.identifier);
    ping_set_lan_parser(serverlist_parse_lan);
    ping_start(serverlist_on_finished, serverlist_on_result);
}

// Polls one request; calls `handle` and frees it once it has ended.
// Returns the status it ended with, or HTTP_PENDING.
int advance(HttpRequest*& request, void (*handle)(HttpRequest*)) {
    // An absent request reads as HTTP_PENDING, so callers need no test of their own.
    if (!request)
        return HTTP_PENDING;
    int status = http_poll(request);
    if (status == HTTP_PENDING)
        return status;
    // The handler also sees failed requests and has to test the status. It must run before the
    // free, since it may take the body out of the request.
    handle(request);
    http_free(request);
    request = nullptr;
    return status;
}

} // namespace

const char* serverlist_url() {
    static std::string url;
    return configured_url("serverlist_url", DEFAULT_SERVERLIST_URL, &url);
}
const char* version_url() {
    static std::string url;
    return configured_url("version_url", DEFAULT_VERSION_URL, &url);
}
const char* news_url() {
    static std::string url;
    return configured_url("news_url", DEFAULT_NEWS_URL, &url);
}

// LAN servers come first, then favourites, more players, lower ping and last the name. A ping of
// -1, not yet measured, sorts ahead of 40 when the player counts are equal.
bool serverlist_compare(const ServerEntry& a, const ServerEntry& b) {
    bool a_lan = std::strcmp(a.country, "LAN") == 0;
    bool b_lan = std::strcmp(b.country, "LAN") == 0;
    if (a_lan != b_lan)
        return a_lan;
    if (a.favourite != b.favourite)
        return a.favourite > b.favourite;
    if (a.current != b.current)
        return a.current > b.current;
    if (a.ping != b.ping)
        return a.ping < b.ping;
    return std::strcmp(a.name, b.name) < 0;
}

// Four characters become three bytes, so writing stays behind reading and the text can be
// overwritten as it goes. "TWFu" has the values 19, 22, 5, 46 and gives "Man"; the returned length
// is 3.
size_t base64_decode_inplace(char* text, size_t length) {
    uint32_t bits = 0;
    int held = 0;
    size_t out = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '=')
            continue;
        bits = (bits << 6) | static_cast<uint32_t>(base64_value(text[i]));
        held += 6;
        if (held >= 8) {
            held -= 8;
            // The newest `held` bits wait for the next character. Older ones above the byte are
            // masked off here and shift out of the word in time.
            text[out++] = static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return out;
}

std::vector<ServerEntry> serverlist_parse_servers(const char* text, size_t size) {
    std::vector<ServerEntry> entries;
    Json document = parse(text, size, "server list");
    // A document that is valid but no array gives an empty vector, which is later taken over as an
    // empty list.
    if (!document.is_array())
        return entries;
    for (const Json& element : document) {
        if (!element.is_object())
            continue;
        if (static_cast<int>(entries.size()) >= SERVERLIST_MAX) {
            log_warn("server list: more than %i servers, the rest ignored", SERVERLIST_MAX);
            break;
        }
        // Zeroing matters because copy_string leaves a field alone when its key is missing; such
        // names and maps stay empty. The ping of -1 marks a server without an answer yet.
        ServerEntry entry {};
        entry.ping = -1;
        entry.current = rounded(number(element, "players_current"));
        entry.max = rounded(number(element, "players_max"));
        copy_string(entry.name, element, "name");
        copy_string(entry.map, element, "map");
        copy_string(entry.gamemode, element, "game_mode");
        copy_string(entry.identifier, element, "identifier");
        copy_string(entry.country, element, "country");
        entries.push_back(entry);
    }
    return entries;
}

std::vector<NewsEntry> serverlist_parse_news(const char* text, size_t size) {
    std::vector<NewsEntry> entries;
    Json document = parse(text, size, "news");
    if (!document.is_array())
        return entries;
    for (const Json& element : document) {
        if (!element.is_object())
            continue;
        if (static_cast<int>(entries.size()) >= SERVERLIST_NEWS_MAX) {
            log_warn("news: more than %i entries, the rest ignored", SERVERLIST_NEWS_MAX);
            break;
        }
        NewsEntry entry {};
        copy_string(entry.caption, element, "caption");
        copy_string(entry.url, element, "url");
        // A missing or negative tile size becomes 0 and a huge one the maximum, so the layout gets
        // a bounded width factor.
        entry.tilesize = static_cast<float>(std::clamp(number(element, "tilesize"), 0.0, double(SERVERLIST_TILESIZE_MAX)));
        entry.color = rounded(number(element, "color"));
        auto image = element.find("image");
        if (image != element.end() && image->is_string()) {
            entry.png = image->get<std::string>();
            // The base64 text is decoded over itself and the string then cut to the decoded
            // length: 4 characters leave 3 bytes.
            entry.png.resize(base64_decode_inplace(entry.png.data(), entry.png.size()));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Returns 0 only when the image does not fit the remaining budget. A broken PNG is logged and
// returns 1, so it is not counted among the skipped ones.
int serverlist_decode_image(NewsEntry* entry, size_t* budget) {
    if (entry->png.empty())
        return 1;
    const auto* png = reinterpret_cast<const uint8_t*>(entry->png.data());
    unsigned width = 0;
    unsigned height = 0;
    int fits = 1;
    unsigned error = texture_inspect_png(png, entry->png.size(), &width, &height);
    // The size is checked before decoding, so a small file that declares a huge picture costs no
    // pixel memory. The product needs 64 bits: 65536 x 16384 x 4 is 2^32, which would wrap to 0 in
    // 32.
    if (error == 0 && static_cast<uint64_t>(width) * height * 4 > *budget) {
        fits = 0;
    } else if (error == 0) {
        uint8_t* pixels = nullptr;
        error = texture_decode_png(png, entry->png.size(), &pixels, &width, &height);
        if (error == 0) {
            const size_t bytes = static_cast<size_t>(width) * height * 4;
            entry->pixels.assign(pixels, pixels + bytes);
            entry->width = width;
            entry->height = height;
            *budget -= bytes;
        }
        // Reached after a failed decode as well; free accepts the null pointer that may be left
        // then.
        std::free(pixels);
    }
    if (error != 0)
        log_warn("News image of '%s' not shown: %s", entry->caption, texture_error_text(error));
    // The compressed bytes have served their purpose, and clear alone would keep their memory
    // allotted.
    entry->png.clear();
    entry->png.shrink_to_fit();
    return fits;
}

std::vector<NewsEntry> serverlist_load_news(const char* text, size_t size) {
    std::vector<NewsEntry> entries = serverlist_parse_news(text, size);
    size_t budget = SERVERLIST_NEWS_PIXEL_BYTES;
    int skipped = 0;
    // The budget is shared in document order. An image too large for the rest is skipped without
    // using any of it, so a smaller one after it can still be shown.
    for (NewsEntry& entry : entries)
        skipped += !serverlist_decode_image(&entry, &budget);
    if (skipped > 0)
        log_warn("news: %i images skipped, past %zu MiB of pixels in all", skipped,
                 SERVERLIST_NEWS_PIXEL_BYTES / (1024 * 1024));
    return entries;
}

void serverlist_parse_lan(const char* text, size_t size, ServerEntry* entry) {
    // Cleared before parsing, so an unreadable reply leaves empty fields instead of old ones.
    // Address, country and ping are not touched here.
    entry->name[0] = entry->gamemode[0] = entry->map[0] = 0;
    entry->current = entry->max = 0;
    Json document = parse(text, size, "LAN reply");
    if (!document.is_object())
        return;
    copy_string(entry->name, document, "name");
    copy_string(entry->gamemode, document, "game_mode");
    copy_string(entry->map, document, "map");
    entry->current = rounded(number(document, "players_current"));
    entry->max = rounded(number(document, "players_max"));
}

int serverlist_version_differs(const char* body, size_t size) {
    // Length and bytes must both match, so even a line break at the end of the document counts as
    // a different version.
    return size != std::strlen(CLIENT_VERSION) || std::memcmp(body, CLIENT_VERSION, size) != 0;
}

void serverlist_fetch_start() {
    // A new start replaces a waiting retry; otherwise the poll could open another list request
    // later. Requests still under way are left running, not doubled.
    list_retry_at = 0;
    if (!request_list)
        request_list = http_start_get(serverlist_url(), nullptr);
    if (!request_version)
        request_version = http_start_get(version_url(), nullptr);
    if (!news_loaded && !request_news)
        request_news = http_start_get(news_url(), nullptr);
    serverlist_list_pending = request_list != nullptr;
}

int serverlist_fetch_poll() {
    // Finished jobs are collected before the requests move on, so a document that completes in
    // this call is applied by a later one.
    if (job_ready(news_job.current)) {
        // A news document that could not be read counts as a failed request.
        if (std::optional<std::vector<NewsEntry>> loaded = news_job.current.get()) {
            news = std::move(*loaded);
            news_loaded = 1;
        }
    }
    // When the worker failed, the optional is empty and the old list stays with its pings.
    if (job_ready(list_job.current))
        if (std::optional<ParsedList> parsed = list_job.current.get())
            apply_list(std::move(*parsed));
    advance(request_news, handle_news);
    advance(request_version, handle_version);
    // The retry waits until no list request is open and its time has come; clearing the time first
    // makes it fire once.
    if (!request_list && list_retry_at > 0 && ping_now() >= list_retry_at) {
        list_retry_at = 0;
        request_list = http_start_get(serverlist_url(), nullptr);
        serverlist_list_pending = request_list != nullptr;
    }
    int status = advance(request_list, [](HttpRequest* request) {
        if (request->status == HTTP_COMPLETED)
            handle_list(request);
    });
    // Only a failed list request gives -1, once per failure; failed news or version requests pass
    // without a sign here.
    if (status != HTTP_FAILED)
        return 0;
    list_retry_at = ping_now() + SERVERLIST_RETRY_DELAY;
    return -1;
}

void serverlist_fetch_cancel() {
    // Parses under way end by themselves; their results are dropped.
    job_wait(news_job);
    job_wait(list_job);
    for (HttpRequest** request : {&request_list, &request_version, &request_news}) {
        http_free(*request);
        *request = nullptr;
    }
}

// Counts the wait for a retry and a parse not yet collected as fetching, so the gaps between the
// stages do not look like the end.
int serverlist_fetching() { return request_list != nullptr || list_retry_at > 0 || list_job.current.valid(); }

void serverlist_set_worker_hook(void (*hook)()) { worker_hook = hook; }

int serverlist_count() {
    std::lock_guard<std::mutex> hold(serverlist_lock);
    return static_cast<int>(serverlist.size());
}

float serverlist_news_step(const std::vector<float>& widths, float scroll, int direction) {
    constexpr float GAP = 10.0F;
    float total = 0;
    for (float w : widths)
        total += w + GAP;
    // Tile k starts at offset -start[k]; the first visible one is the first whose
    // right end lies right of the row's left edge.
    std::vector<float> starts;
    float start = 0;
    for (float w : widths) {
        starts.push_back(start);
        start -= w + GAP;
    }
    size_t first = 0;
    // Offsets run from 0 downwards. Three tiles of 300 start at 0, -310 and -620; at scroll -310
    // tile 0 ends exactly on the left edge and is passed, so tile 1 is first.
    while (first < widths.size() && starts[first] - (widths[first] + GAP) >= scroll)
        first++;
    if (direction < 0)
        return first > 0 ? starts[first - 1] : 0.0F;
    // At `end` the row's right end, last gap included, lies at 600. Three tiles of 300 total 930,
    // so it is -330, and a step from -310 towards -620 stops there. A row shorter than 600 gives 0
    // and does not move.
    const float end = std::min(0.0F, 600 - total);
    const float next = first + 1 < starts.size() ? starts[first + 1] : end;
    return std::max(next, end);
}

namespace {

std::string favourite_key(int i) { return "favourite_" + std::to_string(i + 1); }

} // namespace

int serverlist_is_favourite(const char* identifier) {
    // Freed slots hold an empty string, so without this test an empty identifier would match one
    // of them.
    if (!identifier[0])
        return 0;
    for (int i = 0; i < SERVERLIST_FAVOURITES; i++) {
        const char* value = config_value("client", favourite_key(i).c_str());
        if (value && std::strcmp(value, identifier) == 0)
            return 1;
    }
    return 0;
}

void serverlist_toggle_favourite(const char* identifier) {
    if (!identifier[0])
        return;
    bool removed = false;
    int free_slot = -1;
    for (int i = 0; i < SERVERLIST_FAVOURITES; i++) {
        const char* value = config_value("client", favourite_key(i).c_str());
        if (value && std::strcmp(value, identifier) == 0) {
            // The loop goes on after a match, so an identifier stored in several slots is removed
            // from all of them.
            config_set(favourite_key(i).c_str(), "");
            removed = true;
        } else if ((!value || !value[0]) && free_slot < 0) {
            free_slot = i;
        }
    }
    if (!removed) {
        // With every slot taken nothing changes: the list keeps its order and the config is not
        // saved.
        if (free_slot < 0)
            return;
        config_set(favourite_key(free_slot).c_str(), identifier);
    }
    {
        // The flag is part of the sort order, so the entries are changed and sorted again under
        // one lock and no reader sees them half done.
        std::lock_guard<std::mutex> hold(serverlist_lock);
        for (ServerEntry& entry : serverlist)
            if (std::strcmp(entry.identifier, identifier) == 0)
                entry.favourite = !removed;
        sort_locked();
    }
    config_save();
}

void serverlist_on_result(const ServerEntry* entry, float seconds, const char* identifier) {
    std::lock_guard<std::mutex> hold(serverlist_lock);
    // An entry means a new LAN server to append. Without one, the identifier names a listed server
    // whose ping has arrived, and every row with that identifier gets it, rounded up: 0.0123 s
    // becomes 13 ms.
    if (entry) {
        log_info("LAN server found: %s at %s", entry->name, entry->identifier);
        serverlist.push_back(*entry);
    } else if (identifier) {
        for (ServerEntry& server : serverlist)
            if (std::strcmp(server.identifier, identifier) == 0)
                server.ping = static_cast<int32_t>(std::ceil(seconds * 1000.0F));
    }
    sort_locked();
}

void serverlist_on_finished() {
    std::lock_guard<std::mutex> hold(serverlist_lock);
    sort_locked();
}
