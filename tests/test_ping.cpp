/*
 * Exercises the ping client over real loopback sockets: resends and timeouts, round-trip times,
 * LAN discovery and how long the queue's lock is held. The fixture aims the LAN broadcast at a
 * socket it owns and connects the ping callbacks and LAN parser to the server list, so a datagram
 * a test sends comes back as a list entry it can inspect. Where a test passes its own time to
 * ping_pass, seconds of protocol time cost almost no real time; the thread test runs on the real
 * clock. The server list outlives a test, so SetUp empties it.
 */
#include "ping.h"

#include "serverlist.h"
#include "support/doc_server.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A bound UDP socket on a loopback address that the test reads and writes itself.
struct Udp {
    int fd = -1;
    sockaddr_in address {};

    // The port is left at 0, so bind picks a free one and getsockname reads it back for port().
    // Tests that run side by side therefore do not fight over a fixed port.
    explicit Udp(const char* ip = "127.0.0.1") {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        address.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &address.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    }
    ~Udp() { close(fd); }
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

    uint16_t port() const { return ntohs(address.sin_port); }

    // Datagrams that arrive within `ms`, each as text; `from` gets the last sender.
    std::vector<std::string> drain(int ms, sockaddr_in* from = nullptr) {
        std::vector<std::string> got;
        for (;;) {
            pollfd p {fd, POLLIN, 0};
            // The full wait applies until the first datagram; after that 20 ms of silence ends the
            // collection. A caller that expects nothing pays the whole `ms`, so it should pass a
            // short one.
            if (poll(&p, 1, got.empty() ? ms : 20) <= 0)
                return got;
            char data[600];
            sockaddr_in sender {};
            socklen_t size = sizeof sender;
            ssize_t n = recvfrom(fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&sender), &size);
            if (n < 0)
                return got;
            if (from)
                *from = sender;
            got.emplace_back(data, static_cast<size_t>(n));
        }
    }

    void send_to(const sockaddr_in& to, const std::string& data) {
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

class Ping : public ::testing::Test {
protected:
    Udp lan; // the discovery target: nothing here ever leaves loopback
    void SetUp() override {
        ASSERT_EQ(enet_initialize(), 0);
        ASSERT_TRUE(ping_init());
        ping_set_lan_target(("127.0.0.1:" + std::to_string(lan.port())).c_str());
        ping_set_callbacks(serverlist_on_finished, serverlist_on_result);
        ping_set_lan_parser(serverlist_parse_lan);
        // The fixture's lock guard lives to the end of SetUp, so nothing that takes this lock may
        // be added after it.
        std::lock_guard<std::mutex> hold(serverlist_lock);
        serverlist.clear();
    }
    void TearDown() override { ping_deinit(); }

    // The address the client's LAN socket sends from, learnt from its broadcast.
    sockaddr_in broadcast_and_learn(float now) {
        ping_broadcast(now);
        sockaddr_in from {};
        std::vector<std::string> got = lan.drain(2000, &from);
        EXPECT_FALSE(got.empty());
        // EXPECT lets the function go on after a failure, and got[0] on an empty vector would be
        // undefined. ASSERT cannot be used here because the function returns a value.
        if (!got.empty()) {
            EXPECT_EQ(got[0], "HELLOLAN");
        }
        return from;
    }
};

} // namespace

TEST_F(Ping, ResendsAtTwoSecondsAndDropsAfterEight) {
    Udp silent;
    ping_request("127.0.0.1", silent.port(), "kub://127.0.0.1:1");
    ping_broadcast(0);
    LogCapture log;
    // (pass time, datagrams expected by then, still queued, retry warnings)
    struct Step {
        float now;
        size_t sends;
        int queued;
        int warnings;
    };
    const Step steps[] = {
        {0.0F, 1, 1, 0}, {1.9F, 1, 1, 0}, {2.01F, 2, 1, 1}, {3.0F, 2, 1, 1}, {4.02F, 3, 1, 2},
        {6.03F, 4, 1, 3}, {8.0F, 4, 1, 3}, {8.04F, 4, 0, 3},
    };
    size_t sends = 0;
    for (const Step& step : steps) {
        int finished = ping_pass(step.now);
        // Waits long only when a new datagram is due; otherwise 30 ms is enough to notice an
        // unwanted one.
        std::vector<std::string> got = silent.drain(step.sends > sends ? 2000 : 30);
        sends += got.size();
        for (const std::string& datagram : got)
            EXPECT_EQ(datagram, "HELLO");
        EXPECT_EQ(sends, step.sends) << step.now;
        EXPECT_EQ(ping_pending(), step.queued) << step.now;
        EXPECT_EQ(finished, step.queued == 0) << step.now;
        std::string text = log.text();
        int warnings = 0;
        // The log text covers the whole test so far, so the counts in the table are running
        // totals. Stepping `at` by one keeps find from matching the same warning again.
        for (size_t at = 0; (at = text.find("Ping timeout on some server(s), retrying", at)) != std::string::npos; at++)
            warnings++;
        EXPECT_EQ(warnings, step.warnings) << step.now;
    }
}

TEST_F(Ping, ReplySetsTheCeilingOfTheMilliseconds) {
    {
        std::lock_guard<std::mutex> hold(serverlist_lock);
        ServerEntry a {};
        std::strcpy(a.identifier, "kub://127.0.0.1:5");
        a.ping = -1;
        serverlist.push_back(a);
    }
    // 0.0342 s is 34.2 ms, which is rounded up to 35 rather than to the nearest 34.
    serverlist_on_result(nullptr, 0.0342F, "kub://127.0.0.1:5");
    EXPECT_EQ(serverlist[0].ping, 35);

    // Through the sockets: a reply from the queued address counts, others are ignored.
    UdpResponder server;
    ASSERT_TRUE(server.open());
    std::string id = "kub://127.0.0.1:" + std::to_string(server.port);
    {
        std::lock_guard<std::mutex> hold(serverlist_lock);
        serverlist[0].ping = -1;
        std::snprintf(serverlist[0].identifier, 32, "%s", id.c_str());
    }
    ping_request("127.0.0.1", server.port, id.c_str());
    ping_broadcast(0);
    float start = ping_now();
    while (ping_pending() > 0 && ping_now() - start < 5)
        ping_pass(ping_now());
    EXPECT_EQ(ping_pending(), 0);
    // A single HELLO means the answer was taken before the two-second resend, which is also why
    // the ping must be below 2000 ms.
    EXPECT_EQ(server.hellos, 1);
    EXPECT_GE(serverlist[0].ping, 0);
    EXPECT_LT(serverlist[0].ping, 2000);
}

TEST_F(Ping, LanRepliesUseTheSenderAndAreCapped) {
    const std::string reply = R"({"name":"Basement","game_mode":"ctf","map":"hills","players_current":3.4,)"
                              R"("players_max":16,"identifier":"kub://1.2.3.4:1"})";
    sockaddr_in client = broadcast_and_learn(0);

    // 10 000 replies from one host: one entry, with the sender's address.
    Udp one;
    // UDP may drop part of this flood when the receive buffer fills. The checks below hold however
    // many get through, as long as one does.
    for (int i = 0; i < 10000; i++)
        one.send_to(client, reply);
    for (int pass = 0; pass < 400; pass++)
        ping_pass(0.5F);
    {
        std::lock_guard<std::mutex> hold(serverlist_lock);
        ASSERT_EQ(serverlist.size(), 1u);
        const ServerEntry& e = serverlist[0];
        EXPECT_STREQ(e.country, "LAN");
        EXPECT_STREQ(e.name, "Basement");
        EXPECT_STREQ(e.gamemode, "ctf");
        EXPECT_STREQ(e.map, "hills");
        // The reply says 3.4 players; the fraction is cut off.
        EXPECT_EQ(e.current, 3);
        EXPECT_EQ(e.max, 16);
        // The broadcast was at 0 and the replies are read at 0.5, so the ping is 500 ms.
        EXPECT_EQ(e.ping, 500);
        // 127.0.0.1 read as one little-endian number is 16777343.
        EXPECT_EQ(std::string(e.identifier), "kub://16777343:" + std::to_string(one.port()));
    }

    // 300 hosts after a new broadcast: the list stops at the cap.
    client = broadcast_and_learn(1);
    std::vector<Udp*> hosts;
    for (int i = 0; i < 300; i++) {
        std::string ip = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(2 + i % 250);
        hosts.push_back(new Udp(ip.c_str()));
        hosts.back()->send_to(client, reply);
    }
    for (int pass = 0; pass < 100; pass++)
        ping_pass(1.5F);
    {
        std::lock_guard<std::mutex> hold(serverlist_lock);
        // The cap counts from the new broadcast: the entry left from the first one stays in the
        // list and adds 1.
        EXPECT_EQ(static_cast<int>(serverlist.size()), 1 + PING_LAN_MAX);
    }
    for (Udp* host : hosts)
        delete host;
}

TEST_F(Ping, ThreadEndsAfterTheLanWindowWithNothingQueued) {
    UdpResponder server;
    ASSERT_TRUE(server.open());
    ping_request("127.0.0.1", server.port, "kub://127.0.0.1:1");
    float start = ping_now();
    ping_start(serverlist_on_finished, serverlist_on_result);
    ping_wait();
    EXPECT_EQ(server.hellos, 1);
    EXPECT_GE(ping_now() - start, PING_LAN_WINDOW);
    EXPECT_EQ(lan.drain(1000).size(), static_cast<size_t>(1)); // one port of the ten is ours
}

namespace {

// A resolver that, while it "waits on the network", asks the queue for its size
// from another thread, as the browser does each frame.
std::atomic<bool> asked {false};
std::atomic<bool> blocked {false};
int resolve_slowly(const char* host, ENetAddress* address) {
    // Cleared on entry because the resolver runs once for each of the two names.
    asked = false;
    std::thread frame([] {
        ping_pending();
        asked = true;
    });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!asked && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!asked) {
        // If the lock is held, the helper cannot finish before this function returns, so joining
        // it would deadlock. Detaching is possible because the lambda captures nothing and touches
        // globals alone.
        blocked = true;
        frame.detach(); // it gets the lock once this pass lets go
    } else {
        frame.join();
    }
    return std::strcmp(host, "pinged.test") == 0 ? enet_address_set_host_ip(address, "127.0.0.1") : -1;
}

} // namespace

// Name resolution may take seconds: it never holds the lock the browser takes.
TEST_F(Ping, NamesAreResolvedWithoutTheLock) {
    Udp server;
    blocked = false;
    ping_set_resolver(resolve_slowly);
    LogCapture log;
    ping_request("pinged.test", server.port(), "kub://pinged.test");
    ping_request("unknown.test", server.port(), "kub://unknown.test");
    ping_pass(0);
    ping_set_resolver(nullptr);
    EXPECT_FALSE(blocked) << "the queue's lock was held while resolving";
    EXPECT_EQ(server.drain(2000), std::vector<std::string> {"HELLO"});
    // The unknown name has left the queue; the resolved one stays, since this server socket does
    // not answer.
    EXPECT_EQ(ping_pending(), 1);
    EXPECT_NE(log.text().find("Ping: cannot resolve unknown.test"), std::string::npos) << log.text();
}
