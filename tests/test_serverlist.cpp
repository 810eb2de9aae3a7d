/*
 * Checks the reading, ordering, fetching and saving of server list and news data against fixed
 * inputs and small servers run by the tests themselves. The parser tests hand text straight to the
 * parse functions, while the fetch tests point the settings at a DocServer, start a fetch and poll
 * it from the test thread until the results land in global state such as serverlist and
 * news_loaded. Those globals and the settings outlive a single test, so a test sets the ones it
 * depends on before it starts. Reads and writes of serverlist that can overlap a worker or ping
 * take serverlist_lock, and ping_wait comes before a fetch test ends.
 */
#include "serverlist.h"

#include "config.h"
#include "ping.h"
#include "support/doc_server.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <map>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<ServerEntry> servers(const std::string& text) { return serverlist_parse_servers(text.data(), text.size()); }

// An empty config.ini of the test's own, read as the game reads its file.
void config_empty() {
    // The process id keeps test processes that run side by side from sharing one file. The file
    // has to exist until config_reload_from has read it, so it is removed last.
    const std::string path = testing::TempDir() + "empty_" + std::to_string(getpid()) + ".ini";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fclose(file);
    config_reload_from(path.c_str());
    std::remove(path.c_str());
}

// The text is taken by value because the decoder overwrites its input. The length it returns then
// cuts off what is left of the encoded text.
std::string decoded(std::string text) {
    text.resize(base64_decode_inplace(text.data(), text.size()));
    return text;
}

ServerEntry entry(const char* name, const char* country, int current, int ping) {
    // Zeroing the entry leaves the fields not named here, such as the identifier, empty. snprintf
    // cuts a text that is too long for its field and still terminates it.
    ServerEntry e {};
    std::snprintf(e.name, sizeof e.name, "%s", name);
    std::snprintf(e.country, sizeof e.country, "%s", country);
    e.current = current;
    e.ping = ping;
    return e;
}

// Encodes three bytes at a time as one 24-bit number, read out as four 6-bit digits. Missing bytes
// count as 0, and a digit with no data behind it becomes "=". The single byte 0x41 gives v =
// 0x410000 and the digits 16 and 16, so "QQ"; for k = 2 and 3, i + k is past the size 1, which
// makes it "QQ==".
std::string base64(const std::vector<unsigned char>& data) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = data[i] << 16 | (i + 1 < data.size() ? data[i + 1] << 8 : 0) | (i + 2 < data.size() ? data[i + 2] : 0);
        for (size_t k = 0; k < 4; k++)
            out += i + k <= data.size() ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// A one-bit grey PNG of this size as Base64: a few bytes that decode to side x side x 4.
std::string blank_png(unsigned side) {
    // Encoding a large image is slow, so each size is made once and kept. The case with forty
    // images of 4096 pixels a side encodes only one.
    static std::map<unsigned, std::string> made;
    if (!made.count(side)) {
        // One bit per pixel, so side x side has to be a multiple of 8 for the division to be
        // exact: side 16 gives 32 bytes, side 4096 gives 2 MiB. The bits are all zero, which is
        // why the PNG packs so small.
        std::vector<unsigned char> bits(static_cast<size_t>(side) * side / 8);
        std::vector<unsigned char> png;
        lodepng::encode(png, bits, side, side, LCT_GREY, 1);
        made[side] = base64(png);
    }
    return made[side];
}

// The news document of these image sides (0: no image), as a server sends it.
std::string news_document(const std::vector<unsigned>& sides) {
    // Captions are numbered n0, n1 and so on. An entry of side 0 leaves the "image" key out
    // altogether, rather than sending an empty one.
    std::string text = "[";
    for (size_t i = 0; i < sides.size(); i++) {
        text += i ? "," : "";
        text += R"({"caption": "n)" + std::to_string(i) + R"(", "tilesize": 1)";
        if (sides[i])
            text += R"(, "image": ")" + blank_png(sides[i]) + "\"";
        text += "}";
    }
    return text + "]";
}

// A settings file of the test's own naming the document server's three addresses.
void config_documents(const DocServer& server) {
    // The addresses are parsed on top of an empty file, so the test does not depend on a
    // config.ini that happens to be present.
    config_empty();
    config_parse(("[client]\nserverlist_url = " + server.url("/l") + "\nversion_url = " + server.url("/v") +
                  "\nnews_url = " + server.url("/n") + "\n")
                     .c_str());
}

// Polls the fetch until `done` holds or ten seconds have passed.
template <typename Done> bool poll_until(Done done) {
    // The fetch moves on through serverlist_fetch_poll, so waiting without calling it would not
    // do. The steady clock keeps the limit right if the system time changes. `done` is asked once
    // more at the end, so a result that arrives in the last round still counts; it is called about
    // every millisecond and must not have side effects.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
        serverlist_fetch_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

} // namespace

TEST(Serverlist, ServerDocument) {
    // The first object has texts that are too long and a fractional number, the second has a wrong
    // type in each field, and the last has numbers no int can hold. The four elements between them
    // are not objects.
    std::vector<ServerEntry> list = servers(R"([
        {"name": "A server with a rather long name here", "identifier": "kub://127.0.0.1:32887",
         "map": "a map name over twenty chars", "game_mode": "babel ctf", "country": "DEU",
         "players_current": 11.6, "players_max": 32},
        {"name": 5, "identifier": ["x"], "map": null, "country": {}, "players_current": "7", "players_max": true},
        [], 3, "text", null,
        {"players_current": 1e300, "players_max": -1e300, "name": "ok"}
    ])");
    ASSERT_EQ(list.size(), 3u); // elements that are not objects are skipped
    // Texts are cut to the size of their field: 31 characters of the name, 20 of the map and 7 of
    // the game mode remain.
    EXPECT_STREQ(list[0].name, "A server with a rather long nam");
    EXPECT_STREQ(list[0].map, "a map name over twen");
    EXPECT_STREQ(list[0].gamemode, "babel c");
    EXPECT_STREQ(list[0].country, "DEU");
    EXPECT_STREQ(list[0].identifier, "kub://127.0.0.1:32887");
    // 11.6 is rounded to the nearest whole number; cutting off the fraction would give 11.
    EXPECT_EQ(list[0].current, 12);
    EXPECT_EQ(list[0].max, 32);
    // -1 stands for a ping not measured yet, which keeps it apart from a real time of 0.
    EXPECT_EQ(list[0].ping, -1);
    // Wrong types read as missing, one field at a time.
    EXPECT_STREQ(list[1].name, "");
    EXPECT_STREQ(list[1].identifier, "");
    EXPECT_STREQ(list[1].country, "");
    // The text "7" is not converted to a number, and true does not count as 1.
    EXPECT_EQ(list[1].current, 0);
    EXPECT_EQ(list[1].max, 0);
    // Numbers beyond the range of int stop at its ends. A plain cast of 1e300 would be undefined
    // behaviour.
    EXPECT_EQ(list[2].current, INT32_MAX);
    EXPECT_EQ(list[2].max, INT32_MIN);
    EXPECT_STREQ(list[2].name, "ok");
}

TEST(Serverlist, UnreadableDocuments) {
    // Brackets that match up, so only the depth can be the reason to refuse them. Recursion
    // without a limit could run out of stack here. The objects below check the same for the other
    // kind of nesting.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    const std::string deep_objects = [] {
        std::string s;
        for (int i = 0; i < 10000; i++)
            s += "{\"a\":";
        s += "1";
        for (int i = 0; i < 10000; i++)
            s += "}";
        return s;
    }();
    // Brackets inside strings do not count as nesting.
    const std::string brackets_in_text = R"([{"name": ")" + std::string(100, '[') + R"(\"]]"}])";
    // "{}" and "null" are valid JSON but not arrays; "[1,2" breaks off, and the last text has two
    // stray bytes before its array.
    for (const std::string& text : {std::string(), std::string("{}"), std::string("[1,2"), std::string("null"),
                                    deep, "[" + deep_objects + "]", std::string("\xff\xfe[]")}) {
        EXPECT_TRUE(servers(text).empty()) << text.substr(0, 20);
        EXPECT_TRUE(serverlist_parse_news(text.data(), text.size()).empty());
        ServerEntry lan {};
        // Set to 9 beforehand so that the 0 expected below proves the parser cleared the field,
        // not that it left the entry alone.
        lan.current = 9;
        serverlist_parse_lan(text.data(), text.size(), &lan);
        EXPECT_EQ(lan.current, 0);
    }
    // The name also holds an escaped quote followed by "]]". A depth count that took that quote
    // for the end of the string would count those brackets.
    ASSERT_EQ(servers(brackets_in_text).size(), 1u);
    EXPECT_EQ(servers(brackets_in_text)[0].name[0], '[');
    // Nested just within the limit is still read.
    std::string nested = "[{\"name\": \"n\", \"x\": " + std::string(SERVERLIST_JSON_MAX_DEPTH - 2, '[') +
                         std::string(SERVERLIST_JSON_MAX_DEPTH - 2, ']') + "}]";
    EXPECT_EQ(servers(nested).size(), 1u);
}

TEST(Serverlist, ListIsCapped) {
    std::string text = "[";
    // An empty object is a valid entry, so ten more than the cap are offered and the surplus has
    // to be dropped.
    for (int i = 0; i < SERVERLIST_MAX + 10; i++)
        text += std::string(i ? "," : "") + "{}";
    text += "]";
    EXPECT_EQ(static_cast<int>(servers(text).size()), SERVERLIST_MAX);
}

TEST(Serverlist, Base64) {
    // The result is a std::string because some cases decode to zero bytes, which would end a C
    // string early.
    struct Case {
        const char* in;
        std::string out;
    };
    // Only whole bytes come out: "A" carries 6 bits and gives nothing, "QQ" carries 12 and gives
    // one byte, with the last 4 bits dropped. In "Q!==", Q is 16 and "!" is 0, so the first eight
    // bits are 01000000, which is "@".
    const Case cases[] = {
        {"", ""},
        {"=", ""},
        {"A", ""},
        {"QQ", "A"},
        {"QQ==", "A"},
        {"QUJD", "ABC"},
        {"QU=JD", "ABC"},          // "=" anywhere is skipped
        {"+/+/", "\xfb\xff\xbf"},
        {"Q!==", std::string("@", 1)}, // outside the alphabet counts as 0
        {"!!!!", std::string(3, '\0')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decoded(c.in), c.out) << c.in;
}

TEST(Serverlist, NewsDocument) {
    // "iVBORw0KGgo=" is the PNG signature.
    std::string text = R"([
        {"caption": "Line one\nline two, and a caption far too long", "url": "https://example.org/news",
         "tilesize": 2, "color": 255.4, "image": "iVBORw0KGgo="},
        {"caption": "No image", "url": "kub://127.0.0.1", "tilesize": 1e9},
        {"tilesize": -3, "color": "red", "image": 7}
    ])";
    std::vector<NewsEntry> list = serverlist_parse_news(text.data(), text.size());
    ASSERT_EQ(list.size(), 3u);
    // In the raw string, \n reaches the parser as a JSON escape and becomes one character, which
    // counts towards the 32 that are kept.
    EXPECT_STREQ(list[0].caption, "Line one\nline two, and a caption");
    EXPECT_EQ(std::strlen(list[0].caption), 32u);
    EXPECT_STREQ(list[0].url, "https://example.org/news");
    EXPECT_EQ(list[0].tilesize, 2.0F);
    EXPECT_EQ(list[0].color, 255);
    EXPECT_EQ(list[0].png, std::string("\x89PNG\r\n\x1a\n"));
    EXPECT_TRUE(list[1].png.empty());
    // Tile sizes are held between 0 and SERVERLIST_TILESIZE_MAX: 1e9 comes down to the maximum and
    // -3 goes up to 0.
    EXPECT_EQ(list[1].tilesize, SERVERLIST_TILESIZE_MAX);
    EXPECT_EQ(list[2].tilesize, 0.0F);
    EXPECT_EQ(list[2].color, 0);
    EXPECT_TRUE(list[2].png.empty());
}

TEST(Serverlist, VersionAndOrder) {
    struct Case {
        std::string body;
        int differs;
    };
    // The comparison is exact and goes by length: a trailing newline, a trailing zero byte, a mere
    // prefix and an empty body all count as different. The length 7 is given so that the zero byte
    // becomes part of the string.
    for (const Case& c : {Case {"v0.1.4", 0}, Case {"v0.1.4\n", 1}, Case {"v0.1.5", 1}, Case {"", 1},
                          Case {std::string("v0.1.4\0", 7), 1}, Case {"v0.1", 1}})
        EXPECT_EQ(serverlist_version_differs(c.body.data(), c.body.size()), c.differs) << c.body;

    // LAN entries come first whatever their ping, then more players, then lower ping, then name.
    // "full" with 9 players beats all the 5s despite its ping of 300, and "slow" leads those
    // because -1 is compared as an ordinary number. "b" is put in before "a", so a stable sort
    // alone would not give the expected order.
    std::vector<ServerEntry> list = {entry("b", "DE", 5, 80), entry("a", "DE", 5, 80), entry("far", "US", 5, 200),
                                     entry("full", "FR", 9, 300), entry("lan", "LAN", 0, 3), entry("lan2", "LAN", 1, 9),
                                     entry("slow", "DE", 5, -1)};
    std::stable_sort(list.begin(), list.end(), serverlist_compare);
    std::vector<std::string> names;
    for (const ServerEntry& e : list)
        names.emplace_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string> {"lan2", "lan", "full", "slow", "a", "b", "far"}));
}

// The three fetches against a real server on loopback, as the browser runs them.
TEST(Serverlist, FetchFromServer) {
    ASSERT_EQ(enet_initialize(), 0);
    ASSERT_TRUE(ping_init());
    // Discovery goes to a loopback port nobody answers on.
    ping_set_lan_target("127.0.0.1:9");
    UdpResponder game;
    ASSERT_TRUE(game.open());
    DocServer server;
    ASSERT_TRUE(server.open());
    std::string id = "kub://127.0.0.1:" + std::to_string(game.port);
    server.route("/l", {200, R"([{"name": "Pinged", "identifier": ")" + id +
                                 R"(", "players_current": 2, "players_max": 8},
                               {"name": "Web", "identifier": "http://nope", "players_current": 3}])"});
    server.route("/v", {200, "v0.2.0"});
    server.route("/n", {200, R"([{"caption": "hello", "tilesize": 1}])"});
    // An empty settings file (config files must be regular files).
    std::string empty = std::filesystem::temp_directory_path() / ("serverlist_" + std::to_string(getpid()) + ".ini");
    std::ofstream {empty};
    config_reload_from(empty.c_str());
    std::remove(empty.c_str());
    // The list address without its scheme, as a long one must be written to fit.
    config_parse(("[client]\nserverlist_url = " + server.url("/l").substr(7) + "\nversion_url = " + server.url("/v") +
                  "\nnews_url = " + server.url("/n") + "\n")
                     .c_str());
    ASSERT_EQ(std::string(serverlist_url()), server.url("/l"));

    // With news_loaded at 0 the fetch asks for the news too, and with serverlist_outdated at 0 a 1
    // at the end can only come from this fetch.
    news_loaded = 0;
    serverlist_outdated = 0;
    serverlist_fetch_start();
    // Pending is set by the start itself, before the first poll.
    EXPECT_EQ(serverlist_list_pending, 1);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((serverlist_fetching() || !news_loaded) && std::chrono::steady_clock::now() < end) {
        serverlist_fetch_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The list is complete before its pings are, so the answers have to be waited for before the
    // ping values are checked.
    ping_wait();
    EXPECT_EQ(news_loaded, 1);
    ASSERT_EQ(news.size(), 1u);
    EXPECT_STREQ(news[0].caption, "hello");
    EXPECT_EQ(serverlist_outdated, 1);
    {
        std::lock_guard<std::mutex> hold(serverlist_lock);
        ASSERT_EQ(serverlist.size(), 2u);
        // The total counts both entries, 2 + 3, including the one that cannot be pinged.
        EXPECT_EQ(serverlist_players, 5);
        EXPECT_STREQ(serverlist[0].name, "Web"); // more players first
        EXPECT_EQ(serverlist[0].ping, -1);       // not a "kub://" address: never pinged
        EXPECT_STREQ(serverlist[1].name, "Pinged");
        EXPECT_GE(serverlist[1].ping, 0);
    }
    EXPECT_EQ(game.hellos, 1);

    // A second entry fetches list and version again, news no more.
    size_t requests = server.request_count();
    serverlist_fetch_start();
    // `end` is still the limit set for the first fetch, so both share the same ten seconds.
    while (serverlist_fetching() && std::chrono::steady_clock::now() < end) {
        serverlist_fetch_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    serverlist_fetch_cancel();
    EXPECT_EQ(server.request_count(), requests + 2);
    // Pings the second fetch has started must be over before the ping code is shut down.
    ping_wait();
    ping_deinit();
}

TEST(Serverlist, NewsArrows) {
    const std::vector<float> eight(8, 128.0F); // 138 units a tile with its gap: 1104 in all
    struct Case {
        std::vector<float> widths;
        float scroll;
        int direction;
        float expected;
    };
    // The scroll is 0 or negative, and a step lands on the start of a tile, here 0, -138, -276 and
    // so on. From -300, inside tile 2, a step back leads to tile 1 at -138. Widths 256, 128, 128
    // and 256 with their gaps make 808, so the step to -266 stops at 600 - 808 = -208.
    const Case cases[] = {
        {eight, 0, 1, -138},
        {eight, -138, 1, -276},
        {eight, -138, -1, 0},
        {eight, -200, -1, 0},     // tile 1 partly visible: back to tile 0
        {eight, -300, -1, -138},
        {eight, -450, 1, -504},   // not past 600 - 1104
        {eight, -504, 1, -504},
        {{256, 128, 128, 256}, 0, 1, -208},
        {{256}, 0, 1, 0},         // shorter than the row: no scrolling
        {{}, 0, -1, 0},
        {{}, 0, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serverlist_news_step(c.widths, c.scroll, c.direction), c.expected)
            << c.scroll << " " << c.direction << " " << c.widths.size();
}

TEST(Serverlist, FavouritesAreSavedAndListedAfterLan) {
    const std::string folder = testing::TempDir() + "favourites_" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    const std::string previous = std::filesystem::current_path();
    // Toggling a favourite writes config.ini relative to the current folder, so the test moves
    // into one of its own first.
    std::filesystem::current_path(folder);
    config_empty();
    {
        std::lock_guard<std::mutex> hold(serverlist_lock);
        // "quiet" has fewer players and a worse ping than "busy", so only being a favourite can
        // put it ahead.
        serverlist = {entry("busy", "DE", 20, 50), entry("quiet", "DE", 1, 300), entry("lan", "LAN", 0, 1)};
        std::strcpy(serverlist[1].identifier, "kub://10.0.0.2");
    }
    // Called after the lock is released, because the toggle reorders the same list. The order is
    // checked right afterwards, with no fetch or sort in between.
    serverlist_toggle_favourite("kub://10.0.0.2");
    EXPECT_TRUE(serverlist_is_favourite("kub://10.0.0.2"));
    std::vector<std::string> order;
    for (const ServerEntry& e : serverlist)
        order.emplace_back(e.name);
    EXPECT_EQ(order, (std::vector<std::string> {"lan", "quiet", "busy"}));
    // Kept in config.ini, and removed again by a second toggle.
    config_reload_from("config.ini");
    EXPECT_TRUE(serverlist_is_favourite("kub://10.0.0.2"));
    serverlist_toggle_favourite("kub://10.0.0.2");
    config_reload_from("config.ini");
    EXPECT_FALSE(serverlist_is_favourite("kub://10.0.0.2"));
    // Entries without an identifier share the empty one, so it must not count as a favourite.
    EXPECT_FALSE(serverlist_is_favourite(""));
    // Going back comes before the delete, as the folder would otherwise be removed while it is the
    // current one.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
}

// A small document may declare gigabytes of pixels: entries and decoded bytes are capped.
TEST(Serverlist, NewsIsKeptWithinItsBudget) {
    struct Case {
        const char* what;
        std::vector<unsigned> sides;
        size_t entries;
        std::vector<int> shown; // indices of the entries whose image is decoded
        bool skipped_line;
    };
    const unsigned BIG = 4096;  // 64 MiB decoded: never fits
    const unsigned HALF = 2048; // 16 MiB: two fit
    std::vector<unsigned> many(SERVERLIST_NEWS_MAX + 6, 0);
    many[0] = 16;
    // In the first case the two HALF images take 32 MiB, after which even the last one, 16 x 16 x
    // 4 = 1 KiB, is left out. An entry whose image is skipped stays in the list, so the forty
    // large ones give forty entries and no pixels. Entries dropped by the cap log no line.
    const std::vector<Case> cases = {
        {"images up to the budget, the rest skipped", {HALF, BIG, HALF, HALF, 16}, 5, {0, 2}, true},
        {"nothing past the budget, no line", {16, 0, 16}, 3, {0, 2}, false},
        {"entries past the cap ignored", many, SERVERLIST_NEWS_MAX, {0}, false},
        {"a bomb of large images", std::vector<unsigned>(40, BIG), 40, {}, true},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so the search below sees only that case's lines.
        LogCapture log;
        std::string text = news_document(c.sides);
        std::vector<NewsEntry> list = serverlist_load_news(text.data(), text.size());
        ASSERT_EQ(list.size(), c.entries) << c.what;
        std::vector<int> shown;
        for (size_t i = 0; i < list.size(); i++) {
            // The encoded bytes are gone after loading, whether or not the image was decoded.
            EXPECT_TRUE(list[i].png.empty()) << c.what;
            if (!list[i].pixels.empty()) {
                // Starting from size_t makes the whole product that wide.
                EXPECT_EQ(list[i].pixels.size(), size_t {list[i].width} * list[i].height * 4) << c.what;
                shown.push_back(static_cast<int>(i));
            }
        }
        EXPECT_EQ(shown, c.shown) << c.what;
        const std::string lines = log.text();
        size_t first = lines.find("images skipped");
        EXPECT_EQ(first != std::string::npos, c.skipped_line) << c.what << "\n" << lines;
        // The first case skips three images and the last forty, yet each may log only one line.
        if (first != std::string::npos) {
            EXPECT_EQ(lines.find("images skipped", first + 1), std::string::npos) << "one line: " << lines;
        }
    }
}

namespace {

// Throws what a failed allocation throws, without using up any memory.
void throw_out_of_memory() { throw std::bad_alloc(); }

// Guards the gate values below, which the workers and the test thread both use.
std::mutex gate_lock;
std::condition_variable gate_opened;
bool gate_open = false;
int gate_entered = 0;
bool gate_timed_out = false; // the held worker gave up: nobody opened the gate
// Holds the first worker until the test opens the gate; later ones pass.
void wait_at_gate() {
    // Waiting releases the lock, so a later worker can get in and the test can read the counter
    // meanwhile. The condition is checked before sleeping, so a gate opened early is not missed.
    // The 20 seconds outlast the 10 of poll_until: a poll that fails ends before the held worker
    // gives up.
    std::unique_lock<std::mutex> hold(gate_lock);
    if (gate_entered++ > 0)
        return;
    gate_opened.notify_all();
    if (!gate_opened.wait_for(hold, std::chrono::seconds(20), [] { return gate_open; }))
        gate_timed_out = true;
}

} // namespace

// A worker that runs out of memory is a failed document: the game carries on.
TEST(Serverlist, AWorkerThatThrowsIsAFailedDocument) {
    ASSERT_EQ(enet_initialize(), 0);
    DocServer server;
    ASSERT_TRUE(server.open());
    server.route("/l", {200, R"([{"name": "Kept"}])"});
    server.route("/n", {200, R"([{"caption": "lost"}])"});
    config_documents(server);
    {
        // Emptied first, so a count of 0 at the end shows that "Kept" was not taken over.
        std::lock_guard<std::mutex> hold(serverlist_lock);
        serverlist.clear();
    }
    news_loaded = 0;
    LogCapture log;
    // The hook is in place before the start, so it catches the first worker, and stays until the
    // fetch has been cancelled.
    serverlist_set_worker_hook(throw_out_of_memory);
    serverlist_fetch_start();
    // Fetching has to end even though the workers threw; otherwise this would run into the time
    // limit.
    EXPECT_TRUE(poll_until([] { return !serverlist_fetching(); }));
    serverlist_fetch_cancel();
    serverlist_set_worker_hook(nullptr);
    EXPECT_EQ(news_loaded, 0);
    EXPECT_EQ(serverlist_count(), 0);
    EXPECT_NE(log.text().find("news could not be read"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("server list could not be read"), std::string::npos) << log.text();
    ping_wait();
}

// A list that arrives while the last one is still being parsed never waits for it.
TEST(Serverlist, ANewDocumentNeverWaitsForTheParseBeforeIt) {
    ASSERT_EQ(enet_initialize(), 0);
    DocServer server;
    ASSERT_TRUE(server.open());
    server.route("/l", {200, R"([{"name": "Second"}])"});
    config_documents(server);
    // A news worker would pass the gate as well and upset the count, so only list workers may run
    // here.
    news_loaded = 1; // no news request
    // The gate values are globals, so they are reset in case the test runs more than once in a
    // process.
    gate_open = false;
    gate_entered = 0;
    gate_timed_out = false;
    serverlist_set_worker_hook(wait_at_gate);
    serverlist_fetch_start();
    // The first list's worker waits at the gate.
    EXPECT_TRUE(poll_until([] {
        std::lock_guard<std::mutex> hold(gate_lock);
        return gate_entered == 1;
    }));
    serverlist_fetch_start();
    // A count of 2 can only come about if the second list's worker started while the first was
    // still held.
    EXPECT_TRUE(poll_until([] {
        std::lock_guard<std::mutex> hold(gate_lock);
        return gate_entered == 2;
    }));
    // Polling went on while the first worker was held: it was never waited for.
    {
        std::lock_guard<std::mutex> hold(gate_lock);
        // Set under the lock, so the held worker cannot check the value and fall asleep between
        // this change and the notify.
        gate_open = true;
        EXPECT_FALSE(gate_timed_out) << "the second document waited for the first one's parse";
    }
    gate_opened.notify_all();
    EXPECT_TRUE(poll_until([] { return serverlist_count() == 1; }));
    serverlist_fetch_cancel();
    serverlist_set_worker_hook(nullptr);
    ping_wait();
}
