// brickfront-server: the local game server. A generated map (or a .vxl file), one
// match, the browser's documents and the ping and LAN replies, on loopback unless
// told otherwise. Ends on SIGINT or SIGTERM after telling the players.
#include "server.h"
#include "server_net.h"

#include "file.h"
#include "log.h"
#include "map.h"
#include "mapgen_terrain.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: brickfront-server [options]\n"
                 "  --seed N           generate the map from this seed (default 1)\n"
                 "  --map FILE.vxl     play this map instead (512 x 512 x 64)\n"
                 "  --mode ctf|tc      capture the flag (default) or territory control\n"
                 "  --port N           UDP game port (default 32887)\n"
                 "  --http-port N      TCP port of the server list documents (default 32886, 0: none)\n"
                 "  --bind ADDRESS     address to listen on (default 127.0.0.1; 0.0.0.0 for players\n"
                 "                     on other machines, whose LAN broadcasts it then answers)\n"
                 "  --name TEXT        server name in the browser\n"
                 "  --max-players N    1..32 (default 20)\n"
                 "  --ip-limit N       connections from one address, 0..32 (default 0: no limit)\n"
                 "  --join-timeout SECONDS  time a connection may take to join a team\n"
                 "                     (default 120, 0: no limit)\n"
                 "  --respawn SECONDS  respawn delay (default 8)\n"
                 "  --capture-limit N  captures that win (default 10, 0: none)\n"
                 "  --position-check N blocks a client's position may differ from the server's\n"
                 "                     before it is snapped back (default 10, 0: no check)\n"
                 "  --help             this text\n");
}

// Strict decimal parse: the whole text must be a number within low..high, both included, so "12x"
// and "" fail. *value is written only on success and otherwise keeps what the caller put there.
// strtol saturates on overflow, so an overlong number still fails a range whose bounds lie inside
// those of long.
bool parse_long(const char* text, long low, long high, long* value) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < low || v > high)
        return false;
    *value = v;
    return true;
}

// Only clears the atomic flag, as little else may be done inside a signal handler. server_net_run
// notices it once its current pump of 50 ms ends, and main then does the actual shutdown.
void on_signal(int) { server_net_stop(); }

} // namespace

// Exit codes: 0 after --help or an ordinary shutdown, 1 when the map, the host or the match cannot
// be set up, 2 for a bad option. Once server_net_open has succeeded, each way out has to go
// through server_net_close.
int main(int argc, char** argv) {
    ServerConfig config;
    ServerNetOptions net;
    long seed = 1;
    const char* map_file = nullptr;
    // Every option but --help takes one value: step over both.
    for (int i = 1; i < argc; i += 2) {
        const char* arg = argv[i];
        // Null when the option is the last argument. --help is tested first because it alone may
        // stand without a value; a value is never read as an option, so "--name --help" names the
        // server "--help".
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // A failed parse leaves this 0, and the branches below still store it in the config; that
        // does no harm because a false `ok` ends the program before the config is used.
        long n = 0;
        bool ok = true;
        if (!std::strcmp(arg, "--help")) {
            usage(stdout);
            return 0;
        } else if (!value) {
            ok = false;
        } else if (!std::strcmp(arg, "--seed")) {
            ok = parse_long(value, 0, 0xFFFFFFFFL, &seed);
        } else if (!std::strcmp(arg, "--map")) {
            map_file = value;
        } else if (!std::strcmp(arg, "--mode")) {
            ok = !std::strcmp(value, "ctf") || !std::strcmp(value, "tc");
            config.mode = !std::strcmp(value, "tc") ? 1 : 0;
        } else if (!std::strcmp(arg, "--port")) {
            // 0 is accepted and lets the system pick a free port; server_net_port reports the one
            // really bound, which the ready line prints.
            ok = parse_long(value, 0, 65535, &n);
            net.port = static_cast<int>(n);
        } else if (!std::strcmp(arg, "--http-port")) {
            ok = parse_long(value, 0, 65535, &n);
            net.http_port = static_cast<int>(n);
        } else if (!std::strcmp(arg, "--bind")) {
            net.bind = value;
        } else if (!std::strcmp(arg, "--name")) {
            config.name = value;
        } else if (!std::strcmp(arg, "--max-players")) {
            ok = parse_long(value, 1, SERVER_PLAYERS_MAX, &n);
            config.max_players = static_cast<int>(n);
        } else if (!std::strcmp(arg, "--ip-limit")) {
            ok = parse_long(value, 0, SERVER_PLAYERS_MAX, &n);
            config.ip_limit = static_cast<int>(n);
        } else if (!std::strcmp(arg, "--join-timeout")) {
            ok = parse_long(value, 0, 3600, &n);
            config.join_timeout = static_cast<float>(n);
        } else if (!std::strcmp(arg, "--respawn")) {
            ok = parse_long(value, 0, 600, &n);
            config.respawn_time = static_cast<float>(n);
        } else if (!std::strcmp(arg, "--position-check")) {
            ok = parse_long(value, 0, 512, &n);
            config.position_tolerance = static_cast<float>(n);
        } else if (!std::strcmp(arg, "--capture-limit")) {
            ok = parse_long(value, 0, 255, &n);
            config.capture_limit = static_cast<int>(n);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "brickfront-server: bad option %s\n", arg);
            usage(stderr);
            return 2;
        }
    }
    log_set_level(LOG_INFO);
    // The range given to parse_long keeps the seed within 32 bits, so the cast loses nothing.
    config.seed = static_cast<uint32_t>(seed);
    if (config.mode == 1)
        config.welcome = {"Welcome to the Brickfront local server.", "Hold the territories to win."};

    std::string map_name;
    std::vector<uint8_t> vxl;
    if (map_file) {
        auto bytes = file_read(map_file, MAP_VXL_MAX_SIZE);
        if (!bytes) {
            log_error("could not read the map %s", map_file);
            return 1;
        }
        vxl.assign(bytes->begin(), bytes->end());
        map_name = map_file;
        // The map name is the file name without directory and extension: "maps/hill.vxl" becomes
        // "hill". A file called just ".vxl" keeps its name, since the length must exceed 4.
        if (size_t slash = map_name.find_last_of('/'); slash != std::string::npos)
            map_name.erase(0, slash + 1);
        if (map_name.size() > 4 && map_name.ends_with(".vxl"))
            map_name.resize(map_name.size() - 4);
    } else {
        log_info("generating the map of seed %ld", seed);
        // Encoded to the same VXL bytes a file would hold, so server_init takes both kinds of map
        // the same way.
        vxl = mapgen_encode(mapgen_generate(static_cast<uint32_t>(seed)));
        map_name = "mapgen-" + std::to_string(seed);
    }
    if (!server_net_open(net))
        return 1;
    if (!server_init(config, server_net_transport(), vxl, map_name)) {
        log_error("the map %s is malformed", map_name.c_str());
        server_net_close(false);
        return 1;
    }
    // Installed only once setup is done: until then the signals keep their default action and end
    // the process, rather than clear a flag that no loop is reading.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    log_info("server \"%s\" ready: map %s, kub://127.0.0.1:%i", config.name.c_str(), map_name.c_str(),
             server_net_port());
    server_net_run();
    log_info("shutting down");
    // With players connected this takes about four seconds: one warning and "3", "2", "1", each
    // followed by a pump of 1000 ms during which the match goes on.
    server_net_close(true);
    return 0;
}
