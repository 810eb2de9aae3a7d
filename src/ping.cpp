/*
 * Measures round trips to queued servers over UDP and discovers servers on the local network by
 * broadcast. ping_request fills the queue and ping_start runs a worker thread, which repeats
 * ping_pass about every millisecond until the queue is empty and the LAN window is over. Each pass
 * resolves names, sends, reads replies, resends or drops, then reads LAN answers. ping_lock guards
 * the shared state and is released while names are resolved. Callbacks run with that lock held, so
 * they must not call functions here that take it. ping_init has to come before requests, which are
 * otherwise discarded.
 */
#include "ping.h"

#include "config.h"
#include "list.h"
#include "log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A queued ping whose host is a name waits here for the thread to resolve it.
struct PingHost {
    char host[32];
    uint32_t ticket; // tells the entry apart once the lock was let go for resolving
};
// Taken and advanced under ping_lock.
uint32_t next_ticket = 1;

int resolve_with_enet(const char* host, ENetAddress* address) { return enet_address_set_host(address, host); }
PingResolver resolver = resolve_with_enet;

// Entry i here and entry i of ping_hosts describe the same ping, so both lists must be added to,
// removed from and cleared together.
List ping_queue; // of PingEntry
List ping_hosts; // of PingHost, parallel to ping_queue
ENetSocket ping_socket = ENET_SOCKET_NULL;
ENetSocket lan_socket = ENET_SOCKET_NULL;
std::mutex ping_lock;
// Not covered by ping_lock: ping_start, ping_wait and ping_deinit join or replace it, so they must
// not run at the same time as each other.
std::thread ping_thread;

// Guarded by ping_lock.
bool thread_running = false;
bool stop_requested = false;
// Set by ping_start and cleared once the datagrams are sent; while it is set, ping_pass does not
// report the end.
bool broadcast_requested = false;
PingResult ping_on_result = nullptr;
PingLanParser lan_parser = nullptr;
PingFinished ping_on_finished = nullptr;
float lan_started = 0;                 // t0 of the last broadcast
std::vector<ENetAddress> lan_seen;     // senders listed since the last broadcast
ENetAddress lan_target {ENET_HOST_BROADCAST, PING_LAN_FIRST_PORT};

const auto clock_start = std::chrono::steady_clock::now();

constexpr char PING_DATAGRAM[] = "HELLO";
constexpr char LAN_DATAGRAM[] = "HELLOLAN";

// The send result is ignored: a queued ping that gets no answer is covered by resend_or_drop.
// Callers pass the length without the terminating zero.
void send_bytes(ENetSocket socket, const ENetAddress& address, const char* data, size_t size) {
    if (socket == ENET_SOCKET_NULL)
        return;
    ENetBuffer buffer;
    buffer.data = const_cast<char*>(data);
    buffer.dataLength = size;
    enet_socket_send(socket, &address, &buffer, 1);
}

// Datagram into a zeroed buffer; its length, 0 when none is waiting, -1 on error.
int receive(ENetSocket socket, ENetAddress* from, char* data, size_t size) {
    if (socket == ENET_SOCKET_NULL)
        return 0;
    // Zeroing lets read_replies check the byte after a short reply: a two-byte "HI" leaves data[2]
    // at 0.
    std::memset(data, 0, size);
    ENetBuffer buffer;
    buffer.data = data;
    buffer.dataLength = size;
    return enet_socket_receive(socket, from, &buffer, 1);
}

PingEntry* entry_at(int i) { return static_cast<PingEntry*>(list_get(&ping_queue, i)); }

void entry_remove(int i) {
    list_remove(&ping_queue, i);
    list_remove(&ping_hosts, i);
}

// Locked: sends the discovery datagram to each LAN port.
void broadcast_locked(float now) {
    for (int i = 0; i < PING_LAN_PORTS; i++) {
        ENetAddress address = lan_target;
        address.port = static_cast<enet_uint16>(lan_target.port + i);
        send_bytes(lan_socket, address, LAN_DATAGRAM, 8);
    }
    // Restarts the time base for LAN pings and forgets earlier senders, so a server that answers
    // again is listed again.
    lan_started = now;
    lan_seen.clear();
    broadcast_requested = false;
}

// Names waiting to be resolved, copied out so that the resolver (which may wait
// for seconds) runs without ping_lock, which the browser takes every frame.
struct Lookup {
    PingHost name;
    ENetAddress address;
    bool resolved;
};

// Locked: the names of entries not yet sent.
std::vector<Lookup> lookups_locked() {
    // Takes a limited batch, so a long queue of names is spread over several passes. An empty host
    // means the address is already known.
    std::vector<Lookup> lookups;
    for (int i = list_size(&ping_queue) - 1; i >= 0 && static_cast<int>(lookups.size()) < PING_SENDS_PER_PASS; i--) {
        const auto* host = static_cast<const PingHost*>(list_get(&ping_hosts, i));
        if (entry_at(i)->tries < 0 && host->host[0])
            lookups.push_back({*host, {}, false});
    }
    return lookups;
}

// Locked: the resolved addresses into their entries (those still queued).
void apply_lookups_locked(const std::vector<Lookup>& lookups) {
    for (const Lookup& lookup : lookups)
        for (int i = list_size(&ping_queue) - 1; i >= 0; i--) {
            auto* host = static_cast<PingHost*>(list_get(&ping_hosts, i));
            // Matched by ticket, not by index: while the lock was released the queue may have been
            // cleared or refilled. A ticket that is gone is ignored.
            if (host->ticket != lookup.name.ticket)
                continue;
            if (!lookup.resolved) {
                log_warn("Ping: cannot resolve %s", lookup.name.host);
                // The ping ends here without a result callback.
                entry_remove(i);
            } else {
                // Just the host is copied, since the port was set by ping_request. Emptying the
                // name then marks the entry as ready for send_new.
                entry_at(i)->address.host = lookup.address.host;
                host->host[0] = 0;
            }
            break;
        }
}

// Locked: first sends of entries whose address is known.
void send_new(float now) {
    int sent = 0;
    for (int i = list_size(&ping_queue) - 1; i >= 0 && sent < PING_SENDS_PER_PASS; i--) {
        PingEntry* entry = entry_at(i);
        if (entry->tries >= 0 || static_cast<PingHost*>(list_get(&ping_hosts, i))->host[0])
            continue;
        sent++;
        // Moves tries from -1 (not sent) to 0 (sent, no resends), and time_sent from the time of
        // the request to that of this pass.
        entry->tries = 0;
        entry->time_sent = now;
        send_bytes(ping_socket, entry->address, PING_DATAGRAM, 5);
    }
}

// Locked: replies to queued pings.
void read_replies(float now) {
    // The limit keeps a stream of datagrams from holding the lock without end.
    for (int n = 0; n < PING_READS_PER_PASS; n++) {
        char data[512];
        ENetAddress from {};
        if (receive(ping_socket, &from, data, sizeof data) <= 0)
            break;
        // One datagram settles at most one entry, so two pings to the same address and port need
        // two replies.
        for (int i = list_size(&ping_queue) - 1; i >= 0; i--) {
            PingEntry* entry = entry_at(i);
            if (entry->tries < 0 || entry->address.host != from.host || entry->address.port != from.port)
                continue;
            // The null first argument marks a queue result, as opposed to a LAN entry. The
            // identifier points into the queue entry, so the callback must come before the removal
            // and copy the text if it wants to keep it.
            if (data[0] == 'H' && data[1] == 'I' && data[2] == 0 && ping_on_result)
                ping_on_result(nullptr, now - entry->time_sent, entry->identifier);
            // Any datagram from the pinged address ends the ping, even one that is not "HI" and
            // gives no result.
            entry_remove(i);
            break;
        }
    }
}

// Locked: resends after PING_RESEND_AFTER, drops after the last resend.
void resend_or_drop(float now) {
    bool resent = false;
    // Going backwards keeps the indices still to be visited valid after a removal.
    for (int i = list_size(&ping_queue) - 1; i >= 0; i--) {
        PingEntry* entry = entry_at(i);
        if (entry->tries < 0 || now - entry->time_sent <= PING_RESEND_AFTER)
            continue;
        if (entry->tries < PING_MAX_RESENDS) {
            send_bytes(ping_socket, entry->address, PING_DATAGRAM, 5);
            entry->time_sent = now;
            entry->tries++;
            resent = true;
        } else {
            entry_remove(i);
        }
    }
    if (resent)
        log_warn("Ping timeout on some server(s), retrying");
}

// Locked: LAN replies. The address listed is always the datagram's sender.
void read_lan(float now) {
    for (int n = 0; n < PING_READS_PER_PASS; n++) {
        char data[512];
        ENetAddress from {};
        int size = receive(lan_socket, &from, data, sizeof data - 1);
        if (size <= 0)
            break;
        bool seen = std::any_of(lan_seen.begin(), lan_seen.end(), [&](const ENetAddress& a) {
            return a.host == from.host && a.port == from.port;
        });
        // Repeated senders and those beyond the limit are skipped, but still use up reads of this
        // pass.
        if (seen || static_cast<int>(lan_seen.size()) >= PING_LAN_MAX)
            continue;
        lan_seen.push_back(from);
        ServerEntry entry {};
        std::strcpy(entry.country, "LAN");
        // Seconds to whole milliseconds: an answer 0.045 s after the broadcast gives 45.
        entry.ping = static_cast<int32_t>(std::lround((now - lan_started) * 1000.0F));
        int32_t host;
        // Copies the address bits unchanged into a signed number for %i, so the text holds ENet's
        // network-order value and not a dotted address.
        std::memcpy(&host, &from.host, sizeof host);
        std::snprintf(entry.identifier, sizeof entry.identifier, "kub://%i:%i", host, from.port);
        if (lan_parser)
            lan_parser(data, static_cast<size_t>(size), &entry);
        // `entry` is a local variable, so the callback must copy what it wants to keep.
        if (ping_on_result)
            ping_on_result(&entry, now - lan_started, nullptr);
    }
}

// A stop is noticed between passes. A requested broadcast goes out before the pass, so the LAN
// window is already restarted when that pass checks for the end.
void thread_main() {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(ping_lock);
            if (stop_requested) {
                thread_running = false;
                return;
            }
            if (broadcast_requested)
                broadcast_locked(ping_now());
        }
        if (ping_pass(ping_now()))
            return;
        // Sleeps without the lock, giving other threads a chance to take it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ENetSocket make_socket(bool broadcast) {
    ENetSocket socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (socket == ENET_SOCKET_NULL)
        return socket;
    // Reads happen under ping_lock, so a blocking socket would stall the worker and everyone
    // waiting for the lock.
    enet_socket_set_option(socket, ENET_SOCKOPT_NONBLOCK, 1);
    if (broadcast)
        enet_socket_set_option(socket, ENET_SOCKOPT_BROADCAST, 1);
    return socket;
}

} // namespace

float ping_now() {
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - clock_start).count();
}

// Touches the lists and sockets without the lock, so it must run before the worker starts. Calling
// it again keeps existing lists.
int ping_init() {
    if (!list_created(&ping_queue)) {
        list_create(&ping_queue, sizeof(PingEntry));
        list_create(&ping_hosts, sizeof(PingHost));
    }
    // Tests and machines without a LAN point discovery elsewhere (a loopback
    // broadcast); the environment wins over config.ini.
    if (const char* target = std::getenv("BRICKFRONT_LAN_BROADCAST"))
        ping_set_lan_target(target);
    else if (const char* target = config_value("client", "lan_address"))
        ping_set_lan_target(target);
    ping_socket = make_socket(false);
    lan_socket = make_socket(true);
    // On failure the lists and a socket that did open remain until ping_deinit; send_bytes and
    // receive do nothing for a null socket.
    if (ping_socket == ENET_SOCKET_NULL || lan_socket == ENET_SOCKET_NULL) {
        log_warn("Ping: could not create the UDP sockets");
        return 0;
    }
    return 1;
}

// The lock is released before the join because the worker needs it to see the stop. The join may
// last as long as a name lookup in progress. The flags are reset at the end so that ping_init and
// ping_start can be used again.
void ping_deinit() {
    {
        std::lock_guard<std::mutex> hold(ping_lock);
        stop_requested = true;
    }
    if (ping_thread.joinable())
        ping_thread.join();
    std::lock_guard<std::mutex> hold(ping_lock);
    for (ENetSocket* socket : {&ping_socket, &lan_socket}) {
        if (*socket != ENET_SOCKET_NULL)
            enet_socket_destroy(*socket);
        *socket = ENET_SOCKET_NULL;
    }
    if (list_created(&ping_queue)) {
        list_free(&ping_queue);
        list_free(&ping_hosts);
    }
    stop_requested = false;
    thread_running = false;
}

// Accepts a numeric host with an optional ":port". A bad host leaves the previous target in place.
void ping_set_lan_target(const char* text) {
    char host[64];
    int port = PING_LAN_FIRST_PORT;
    std::snprintf(host, sizeof host, "%s", text);
    if (char* colon = std::strchr(host, ':')) {
        *colon = 0;
        int value = std::atoi(colon + 1);
        // The upper limit leaves room for the port offsets that broadcast_locked adds within 16
        // bits. A port of 0, text that is not a number or a value above the limit gives
        // PING_LAN_FIRST_PORT.
        if (value > 0 && value <= 65535 - PING_LAN_PORTS)
            port = value;
    }
    ENetAddress address {};
    if (enet_address_set_host_ip(&address, host) != 0) {
        log_warn("Ping: LAN address '%s' is not a numeric address, kept the broadcast", text);
        return;
    }
    address.port = static_cast<enet_uint16>(port);
    std::lock_guard<std::mutex> hold(ping_lock);
    lan_target = address;
}

// Queues a ping but starts no thread. For a numeric host the stored name stays empty, which lets
// send_new send it without a lookup.
void ping_request(const char* host, int port, const char* identifier) {
    PingEntry entry {};
    PingHost name {};
    std::snprintf(entry.identifier, sizeof entry.identifier, "%s", identifier);
    entry.tries = -1;
    entry.time_sent = ping_now();
    entry.address.port = static_cast<enet_uint16>(port);
    // Numeric hosts now; names wait for the thread, which may wait on a resolver.
    if (enet_address_set_host_ip(&entry.address, host) != 0)
        std::snprintf(name.host, sizeof name.host, "%s", host);
    std::lock_guard<std::mutex> hold(ping_lock);
    if (!list_created(&ping_queue))
        return;
    name.ticket = next_ticket++;
    list_add(&ping_queue, &entry);
    list_add(&ping_hosts, &name);
}

// Drops queued pings without callbacks. Replies that arrive later find no entry and are ignored.
void ping_clear() {
    std::lock_guard<std::mutex> hold(ping_lock);
    if (!list_created(&ping_queue))
        return;
    list_clear(&ping_queue);
    list_clear(&ping_hosts);
}

void ping_set_resolver(PingResolver resolve) {
    std::lock_guard<std::mutex> hold(ping_lock);
    resolver = resolve ? resolve : resolve_with_enet;
}

void ping_set_callbacks(PingFinished on_finished, PingResult on_result) {
    std::lock_guard<std::mutex> hold(ping_lock);
    ping_on_finished = on_finished;
    ping_on_result = on_result;
}

void ping_set_lan_parser(PingLanParser parse) {
    std::lock_guard<std::mutex> hold(ping_lock);
    lan_parser = parse;
}

// While the worker runs, this replaces the callbacks and asks for another broadcast; otherwise it
// starts a new worker.
void ping_start(PingFinished on_finished, PingResult on_result) {
    {
        std::lock_guard<std::mutex> hold(ping_lock);
        ping_on_finished = on_finished;
        ping_on_result = on_result;
        broadcast_requested = true;
        if (thread_running)
            return;
        // Set before the thread exists and under the lock, so a second call cannot start another
        // worker.
        thread_running = true;
    }
    // A previous thread has cleared thread_running as its last step under the lock.
    if (ping_thread.joinable())
        ping_thread.join();
    ping_thread = std::thread(thread_main);
}

// Waits for the worker to end by itself and does not ask it to stop.
void ping_wait() {
    if (ping_thread.joinable())
        ping_thread.join();
}

int ping_pending() {
    std::lock_guard<std::mutex> hold(ping_lock);
    return list_created(&ping_queue) ? list_size(&ping_queue) : 0;
}

void ping_broadcast(float now) {
    std::lock_guard<std::mutex> hold(ping_lock);
    broadcast_locked(now);
}

// One round of work; returns 1 when the worker should end, with thread_running already cleared.
// The time is passed in, so a caller can drive passes with its own clock.
int ping_pass(float now) {
    std::vector<Lookup> lookups;
    PingResolver resolve;
    {
        std::lock_guard<std::mutex> hold(ping_lock);
        if (!list_created(&ping_queue)) {
            thread_running = false; // uninitialised: nothing to do, and a later start must run
            return 1;
        }
        lookups = lookups_locked();
        resolve = resolver;
    }
    // Runs on the copies without the lock; the resolver returns 0 on success.
    for (Lookup& lookup : lookups)
        lookup.resolved = resolve(lookup.name.host, &lookup.address) == 0;
    std::lock_guard<std::mutex> hold(ping_lock);
    // Checked again because the lock was released in between.
    if (!list_created(&ping_queue)) {
        thread_running = false;
        return 1;
    }
    apply_lookups_locked(lookups);
    send_new(now);
    // Replies are read before timeouts are judged, so an answer already waiting is not treated as
    // lost.
    read_replies(now);
    resend_or_drop(now);
    read_lan(now);
    // A broadcast requested while the worker was running must keep it alive: ping_start saw
    // thread_running set and started no new thread, so ending here would lose the request.
    if (list_size(&ping_queue) == 0 && now - lan_started >= PING_LAN_WINDOW && !broadcast_requested) {
        if (ping_on_finished)
            ping_on_finished();
        log_info("Ping thread stopped");
        thread_running = false;
        return 1;
    }
    return 0;
}
