#pragma once
// The server's transport: an ENet host (one channel, range coder, tight size
// limits) that admits connections into the match, pumps their packets and ticks
// the match 60 times a second; raw datagrams on the same port are answered before
// ENet sees them ("HELLO" -> "HI", "HELLOLAN" -> a JSON description).
#include "server.h"

#include <cstdint>
#include <string>

struct ServerNetOptions {
    std::string bind = "127.0.0.1";
    int port = SERVER_PORT_DEFAULT;
    int http_port = 32886; // 0: no documents
};

// Opens the host (and the document server). Returns 1 on success.
int server_net_open(const ServerNetOptions& options);
// The UDP port the host is bound to.
int server_net_port();
// Runs until server_net_stop (also safe from a signal handler) is called.
void server_net_run();
void server_net_stop();
// Services the host and ticks as many times as the wall clock asks, for at most
// `ms` milliseconds (tests drive the server this way).
void server_net_pump(int ms);
// Disconnects everyone (reason 5 after the countdown when `countdown` is set) and
// closes the host.
void server_net_close(bool countdown);
// The JSON object of the LAN reply (also the server-list entry's fields).
std::string server_net_describe();
// The transport for server_init: sends and disconnects through the host's peers.
ServerTransport server_net_transport();
