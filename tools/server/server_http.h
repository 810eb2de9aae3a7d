#pragma once
// The documents of the client's server browser, over HTTP/1.0 on a TCP port:
// "/list.json" (this server alone), "/version.json" (the client version this server
// speaks) and "/news.json". Non-blocking and polled by the server's loop; requests
// are bounded in size, count and time.
#include <string>

// Listens on address:port; the list names the game at `game_port`. 1 on success.
int server_http_open(const std::string& address, int port, int game_port);
// Accepts, reads and answers whatever is ready; never blocks.
void server_http_poll();
void server_http_close();
// The bytes answered for a request head (status line, headers, body).
std::string server_http_response(const std::string& request);
