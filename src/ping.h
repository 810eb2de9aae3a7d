#pragma once
// Ping times of the listed servers and discovery of servers on the local network,
// over two plain UDP sockets (ENet's socket layer, without its protocol) and one
// worker thread. The main thread queues, clears and starts; the thread sends,
// collects replies, resends and hands results over through two callbacks, which it
// calls while holding ping_lock (so they must not call back into this module).

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

struct PingEntry {
    ENetAddress address;
    float time_sent;       // ping clock (ping_now) of the last send
    char identifier[32];   // the server's "kub://" address as listed
    int32_t tries;         // resends so far; -1 until the thread sends the first ping
};

// Seconds between sends to a silent server, and the resends before it is dropped.
constexpr float PING_RESEND_AFTER = 2.0F;
constexpr int PING_MAX_RESENDS = 3;
// LAN replies are read for at least this long after the broadcast, even when
// no server of the list is outstanding.
constexpr float PING_LAN_WINDOW = 2.0F;
// Distinct LAN senders listed per discovery; more are ignored.
constexpr int PING_LAN_MAX = 64;
// Datagrams read per pass from each socket, so a flood cannot hold the lock.
constexpr int PING_READS_PER_PASS = 64;
// First sends per pass, so a long list holds the lock for short passes only.
constexpr int PING_SENDS_PER_PASS = 50;
constexpr uint16_t PING_LAN_FIRST_PORT = 32880;
constexpr int PING_LAN_PORTS = 10;

struct ServerEntry {
    int32_t current;       // players; negative: no count reported
    int32_t max;
    char name[32];
    char map[21];
    char gamemode[8];
    int32_t ping;          // ms, -1 until measured
    char identifier[32];   // "kub://" address
    char country[4];       // "LAN" for servers found on the local network
    int32_t favourite;     // 1 for a favourite of the player (listed before the rest)
};
// Fills name, mode, map and counts of a LAN server's entry from its reply.
using PingLanParser = void (*)(const char* text, size_t size, ServerEntry* entry);

using PingResult = void (*)(const ServerEntry* entry, float seconds, const char* identifier);
using PingFinished = void (*)();
// Resolves a host name into address->host; 0 on success (as enet_address_set_host).
using PingResolver = int (*)(const char* host, ENetAddress* address);

// Start-up: the queue, both sockets (the LAN one may broadcast). ENet must be
// initialised. 0 (logged) when a socket cannot be made.
int ping_init();
// Shutdown: stops and joins a running thread, then closes both sockets.
void ping_deinit();
// Where discovery is sent: 255.255.255.255 and ports 32880-32889 by default;
// "host" or "host:port" (the first of the ten ports). ping_init takes it from the
// environment's BRICKFRONT_LAN_BROADCAST, else config.ini's client key "lan_address".
void ping_set_lan_target(const char* text);
// Queues a ping of `host` (numeric, or a name the thread resolves outside the lock) at `port`;
// the thread sends it. Main thread; takes ping_lock.
void ping_request(const char* host, int port, const char* identifier);
// Empties the queue (outstanding pings are forgotten). Takes ping_lock.
void ping_clear();
// Stores the callbacks and starts the thread with a new discovery broadcast; a
// thread that still runs takes the new broadcast over instead of a second thread.
void ping_start(PingFinished on_finished, PingResult on_result);
// How LAN replies are read (the browser's parser); without one a LAN entry has
// only its address, country and ping.
void ping_set_lan_parser(PingLanParser parse);
// Blocks until the thread has ended (tests).
void ping_wait();
// Entries in the queue (takes ping_lock).
int ping_pending();

// The ping clock: monotonic seconds since the module's start; any thread.
float ping_now();
// For tests that drive the module without the thread: sends the discovery
// broadcast (its time is `now`), and runs one pass of the thread's loop at `now`
// (first sends, replies, resends and drops, LAN replies). A pass returns 1 when
// the thread would end.
void ping_broadcast(float now);
int ping_pass(float now);
// Tests: the name resolver, which ping_pass calls without holding ping_lock
// (nullptr: ENet's own).
void ping_set_resolver(PingResolver resolve);
// The callbacks ping_pass calls (ping_start sets them too).
void ping_set_callbacks(PingFinished on_finished, PingResult on_result);
