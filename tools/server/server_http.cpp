/*
 * Serves three small documents about the running game over plain HTTP, using non-blocking sockets.
 * server_http_open sets the advertised host, the game port and the listening socket; each
 * server_http_poll call then accepts newcomers, reads a little from waiting clients, builds the
 * whole reply with server_http_response once the header is in, and sends what the socket takes. A
 * connection turns from reading to sending through its answered flag and stays in the shared
 * connections list until close_connection removes it.
 */
#include "server_http.h"

#include "server.h"
#include "server_net.h"

#include "log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr size_t REQUEST_MAX = 4096;
// Idle connections must not take the documents away: one address holds a few, a
// request's header must come soon, and a newcomer pushes out the oldest idle one.
constexpr size_t CONNECTIONS_MAX = 64;
constexpr size_t CONNECTIONS_PER_ADDRESS = 4;
constexpr auto HEADER_TIME = std::chrono::seconds(2);
// Both limits run from the moment of accepting: a request answered after 1.5 s has 3.5 s left to
// send its reply.
constexpr auto CONNECTION_TIME = std::chrono::seconds(5);
constexpr const char* CLIENT_VERSION = "v0.1.4";

// There is no destructor to close fd, so an entry must be removed through close_connection or its
// descriptor leaks.
struct Connection {
    int fd;
    uint32_t address; // network order
    std::string in, out;
    size_t sent;
    bool answered;
    std::chrono::steady_clock::time_point accepted;
};

int listener = -1;
int list_port = 0;
std::string list_host;
std::vector<Connection> connections;

std::string reply(int status, const char* type, const std::string& body) {
    const char* text = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Not Found";
    std::string head = "HTTP/1.0 " + std::to_string(status) + " " + text + "\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return head + body;
}

std::string list_document() {
    nlohmann::json entry = nlohmann::json::parse(server_net_describe());
    entry["identifier"] = "kub://" + list_host + ":" + std::to_string(list_port);
    entry["country"] = "LAN";
    return nlohmann::json::array({entry}).dump();
}

std::string news_document() {
    nlohmann::json news = nlohmann::json::array();
    // Each inner pair starts with a string, so nlohmann builds an object from the list; the colour
    // goes out as the decimal number 4235519.
    news.push_back({{"caption", "Local game\nJoin it here"},
                    {"url", "kub://" + list_host + ":" + std::to_string(list_port)},
                    {"tilesize", 2},
                    {"color", 0x40A0FF}});
    return news.dump();
}

// The last entry fills the gap, so index i then names another connection and the list is not kept
// in order of age.
void close_connection(size_t i) {
    ::close(connections[i].fd);
    connections[i] = connections.back();
    connections.pop_back();
}

// The oldest connection still waiting for its request, from `address` (or from
// anywhere when `any`); -1 when there is none.
long oldest_idle(uint32_t address, bool any) {
    long found = -1;
    for (size_t i = 0; i < connections.size(); i++) {
        const Connection& c = connections[i];
        if (!c.answered && (any || c.address == address) &&
            (found < 0 || c.accepted < connections[static_cast<size_t>(found)].accepted))
            found = static_cast<long>(i);
    }
    return found;
}

// Makes room for a connection from `address`; false when there is none to make.
bool make_room(uint32_t address) {
    size_t same = 0;
    for (const Connection& c : connections)
        same += c.address == address;
    long out = -1;
    // The address limit goes first: a fifth connection from one address replaces that address's
    // own oldest idle one, never a stranger's, and is refused when all four are already answered.
    if (same >= CONNECTIONS_PER_ADDRESS)
        out = oldest_idle(address, false);
    else if (connections.size() >= CONNECTIONS_MAX)
        out = oldest_idle(address, true);
    else
        return true;
    if (out < 0)
        return false;
    close_connection(static_cast<size_t>(out));
    return true;
}

} // namespace

std::string server_http_response(const std::string& request) {
    // "GET <path> HTTP/1.x"
    if (request.rfind("GET ", 0) != 0)
        return reply(400, "text/plain", "bad request\n");
    size_t end = request.find(' ', 4);
    size_t line_end = request.find("\r\n");
    // The second space must lie in the first line, or header text would end up in the path. "GET
    // /list.json?x=1 HTTP/1.0" has it at index 18, which gives "/list.json?x=1" before the query
    // is cut off.
    if (end == std::string::npos || (line_end != std::string::npos && end > line_end))
        return reply(400, "text/plain", "bad request\n");
    std::string path = request.substr(4, end - 4);
    if (size_t query = path.find('?'); query != std::string::npos)
        path.resize(query);
    if (path == "/list.json")
        return reply(200, "application/json", list_document());
    if (path == "/version.json")
        return reply(200, "text/plain", CLIENT_VERSION);
    if (path == "/news.json")
        return reply(200, "application/json", news_document());
    return reply(404, "text/plain", "not found\n");
}

int server_http_open(const std::string& address, int port, int game_port) {
    list_host = address == "0.0.0.0" ? "127.0.0.1" : address;
    list_port = game_port;
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return 0;
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener, 16) != 0) {
        // Logged before the close, which could overwrite errno.
        log_warn("could not listen for the documents on %s:%i: %s", address.c_str(), port, std::strerror(errno));
        ::close(listener);
        listener = -1;
        return 0;
    }
    log_info("server list documents on http://%s:%i/list.json", address.c_str(), port);
    return 1;
}

void server_http_poll() {
    if (listener < 0)
        return;
    auto now = std::chrono::steady_clock::now();
    for (;;) {
        sockaddr_in from {};
        socklen_t from_length = sizeof from;
        int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &from_length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            break;
        if (!make_room(from.sin_addr.s_addr)) {
            ::close(fd);
            continue;
        }
        connections.push_back({fd, from.sin_addr.s_addr, {}, {}, 0, false, now});
    }
    // The header has no step: after a close the same index holds the moved entry, which still
    // needs its turn in this poll.
    for (size_t i = 0; i < connections.size();) {
        Connection& c = connections[i];
        bool done = now > c.accepted + (c.answered ? CONNECTION_TIME : HEADER_TIME);
        if (!done && !c.answered) {
            char buffer[1024];
            // One read of at most 1024 bytes per poll, so a 3000-byte request takes at least three
            // polls and a busy client cannot hold up the rest.
            ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.in.append(buffer, static_cast<size_t>(n));
                bool complete = c.in.find("\r\n\r\n") != std::string::npos || c.in.find("\n\n") != std::string::npos;
                if (complete || c.in.size() >= REQUEST_MAX) {
                    c.out = complete ? server_http_response(c.in) : reply(400, "text/plain", "request too long\n");
                    c.answered = true;
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                done = true;
            }
        }
        if (!done && c.answered) {
            // MSG_NOSIGNAL makes writing to a closed peer an error instead of a SIGPIPE, which by
            // default ends the process. After a short send the next poll continues from sent.
            ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (n > 0)
                c.sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                done = true;
            if (c.sent >= c.out.size())
                done = true;
        }
        if (done)
            close_connection(i);
        else
            i++;
    }
}

void server_http_close() {
    while (!connections.empty())
        close_connection(connections.size() - 1);
    if (listener >= 0)
        ::close(listener);
    listener = -1;
}
