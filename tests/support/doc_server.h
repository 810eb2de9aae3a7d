/*
 * Both servers follow one pattern: open() binds a socket, notes the port actually bound and starts
 * a thread, whose loop polls for 10 ms at a time so that it soon sees the stop flag. The document
 * server takes one connection at a time, stores the request, looks its path up in the route table
 * and answers as the route's mode says. The UDP responder answers each datagram it knows before
 * reading the next. Test and server threads share data through atomics and a mutex, and
 * close_all() joins the thread before it closes any descriptor.
 */
#pragma once
// Test servers on loopback for the browser: an HTTP/1.0 server that serves fixed
// documents and misbehaves on request, and a UDP responder that answers pings
// ("HELLO" -> "HI" after a delay) and LAN discovery ("HELLOLAN" -> a JSON reply).
// Each runs on a thread of its own; header-only, plain POSIX sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class DocMode {
    NORMAL,        // the response, then close
    NEVER_CLOSE,   // the response, then keep the connection open
    NO_HEADER_END, // a status line and headers without the blank line, then close
    SILENT,        // accept, read, send nothing and keep the connection open
};

struct DocRoute {
    int code = 200;
    std::string body;
    DocMode mode = DocMode::NORMAL;
};

// There is no Content-Length, so a client learns where the body ends only from the connection
// closing; NEVER_CLOSE relies on this to leave it waiting.
inline std::string doc_response(int code, const std::string& body) {
    std::string reason = code == 200 ? "OK" : code == 404 ? "Not Found" : "Status";
    return "HTTP/1.0 " + std::to_string(code) + " " + reason + "\r\nContent-Type: application/json\r\n\r\n" + body;
}

struct DocServer {
    int listener = -1;
    uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> stop {false};
    std::mutex lock;
    std::map<std::string, DocRoute> routes; // by path; anything else is a 404
    std::vector<std::string> requests;      // request texts received, in order
    // Needs no lock: the server thread adds to it, and close_all() reads it only after joining
    // that thread.
    std::vector<int> held;                  // connections kept open

    DocServer() = default;
    DocServer(const DocServer&) = delete;
    DocServer& operator=(const DocServer&) = delete;
    ~DocServer() { close_all(); }

    // Port 0 lets the kernel pick a free one, which getsockname() reads back for url(). After a
    // false return no thread runs, and close_all() still closes the socket.
    bool open(uint16_t wanted = 0) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(wanted);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0)
            return false;
        socklen_t size = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        thread = std::thread([this] { run(); });
        return true;
    }

    // May be called while the server runs; a request already looked up keeps the copy of the route
    // it took.
    void route(const std::string& path, DocRoute r) {
        std::lock_guard<std::mutex> hold(lock);
        routes[path] = std::move(r);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    size_t request_count() {
        std::lock_guard<std::mutex> hold(lock);
        return requests.size();
    }

    // Can be called again by the destructor, since everything closed is also cleared. The join may
    // wait for a request still being read, as serve() does not look at the stop flag.
    void close_all() {
        stop = true;
        if (thread.joinable())
            thread.join();
        for (int fd : held)
            ::close(fd);
        held.clear();
        if (listener >= 0)
            ::close(listener);
        listener = -1;
    }

    static void send_all(int fd, const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            // MSG_NOSIGNAL turns a write to a client that has gone into an error return; otherwise
            // SIGPIPE would end the test process.
            ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    }

    void serve(int fd) {
        std::string request;
        char chunk[1024];
        // The client sends the whole request at once; read until the blank line.
        for (int i = 0; i < 200 && request.find("\r\n\r\n") == std::string::npos; i++) {
            pollfd p {fd, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            request.append(chunk, static_cast<size_t>(n));
        }
        std::string path;
        size_t space = request.find(' ');
        // For "GET /a HTTP/1.0" the spaces are at 3 and 6, so 2 characters from index 4 give "/a".
        // Without a second space the rest of the text is taken.
        if (space != std::string::npos)
            path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
        DocRoute r;
        {
            std::lock_guard<std::mutex> hold(lock);
            // Stored before any reply goes out, so a client that has its answer is already
            // included in request_count().
            requests.push_back(request);
            auto found = routes.find(path);
            if (found != routes.end())
                r = found->second;
            else
                r.code = 404, r.body = "not found";
        }
        switch (r.mode) {
        case DocMode::NORMAL:
            send_all(fd, doc_response(r.code, r.body));
            ::close(fd);
            break;
        case DocMode::NEVER_CLOSE:
            send_all(fd, doc_response(r.code, r.body));
            held.push_back(fd);
            break;
        case DocMode::NO_HEADER_END:
            // The route's code is ignored here, and its body follows the headers directly, so it
            // can supply further header lines.
            send_all(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n" + r.body);
            ::close(fd);
            break;
        case DocMode::SILENT:
            held.push_back(fd);
            break;
        }
    }

    void run() {
        while (!stop) {
            pollfd p {listener, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            // Close-on-exec keeps a program started by the test from inheriting the connection,
            // which would stay open there after the server closed it.
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                serve(fd);
        }
    }
};

// Answers "HELLO" with "HI" after `delay_us`, and "HELLOLAN" with `lan_reply`.
struct UdpResponder {
    int fd = -1;
    uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> stop {false};
    std::atomic<int> hellos {0};
    std::atomic<int> delay_us {0};
    // Set this before open(), as the thread reads it without the lock. While it is empty,
    // discovery requests get no answer.
    std::string lan_reply;
    std::mutex lock;
    std::vector<double> hello_times; // seconds on the steady clock

    UdpResponder() = default;
    UdpResponder(const UdpResponder&) = delete;
    UdpResponder& operator=(const UdpResponder&) = delete;
    ~UdpResponder() { close_all(); }

    bool open(uint16_t wanted = 0, const char* ip = "127.0.0.1") {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &address.sin_addr);
        address.sin_port = htons(wanted);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        socklen_t size = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        thread = std::thread([this] { run(); });
        return true;
    }

    void close_all() {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void run() {
        using namespace std::chrono;
        while (!stop) {
            pollfd p {fd, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            char data[600];
            sockaddr_in from {};
            socklen_t size = sizeof from;
            ssize_t n = recvfrom(fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &size);
            // The exact length matters because "HELLOLAN" begins with the same five bytes.
            if (n == 5 && std::memcmp(data, "HELLO", 5) == 0) {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    // Stamped before the delay, when the ping is taken from the socket, not when
                    // it reached the queue.
                    hello_times.push_back(duration<double>(steady_clock::now().time_since_epoch()).count());
                }
                hellos++;
                // The sleep blocks the only thread, so delays add up: with 50000, three pings sent
                // together are answered after about 50, 100 and 150 ms.
                if (delay_us > 0)
                    std::this_thread::sleep_for(microseconds(delay_us));
                sendto(fd, "HI", 2, 0, reinterpret_cast<sockaddr*>(&from), size);
            } else if (n == 8 && std::memcmp(data, "HELLOLAN", 8) == 0 && !lan_reply.empty()) {
                sendto(fd, lan_reply.data(), lan_reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
            }
        }
    }
};
