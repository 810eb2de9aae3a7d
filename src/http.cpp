/*
 * Runs HTTP GET requests as a state machine that the caller advances by polling. http_start_get
 * either connects to a numeric address or hands the name to a detached thread, and prepares the
 * request text. http_poll then moves through resolving, connecting, sending and receiving, and
 * passes the collected bytes to http_parse_response once the server closes the connection.
 * Failures end in a lasting HTTP_FAILED status, while the memory and socket stay with the request
 * until http_free. The resolver record is the one thing shared between threads, guarded by its own
 * mutex.
 */
#include "http.h"

#include "log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr size_t HTTP_INITIAL_CAPACITY = 65536;
constexpr size_t HTTP_READ_SIZE = 4096;
// Reads per poll: a fast server cannot hold the frame for more than this many.
constexpr int HTTP_READS_PER_POLL = 16;

// A steady clock keeps the time limits right when the system time is changed.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Copies at most `capacity` - 1 bytes of [text, text + length).
void copy_span(char* out, size_t capacity, const char* text, size_t length) {
    // The capacity must be at least 1, since the subtraction is unsigned and the NUL needs a byte.
    if (length > capacity - 1)
        length = capacity - 1;
    std::memcpy(out, text, length);
    out[length] = 0;
}

// Zero-timeout poll of one socket for `events`; also reports errors and hang-ups.
short socket_events(int fd, short events) {
    pollfd p {fd, events, 0};
    // A failed poll counts as no event; the time limits in http_poll end a request that stays
    // silent.
    if (poll(&p, 1, 0) <= 0)
        return 0;
    return p.revents;
}

// Returns the status so that callers can log, mark and leave in one statement. It releases
// nothing.
int fail(HttpRequest* request, const char* why) {
    log_warn("HTTP request failed: %s", why);
    request->status = HTTP_FAILED;
    return HTTP_FAILED;
}

const char* request_data(const HttpRequest* request) {
    return request->request_heap ? request->request_heap : request->request_text;
}

// Appends received bytes, growing the buffer by doubling; 0 past the size cap.
int append(HttpRequest* request, const char* data, size_t count) {
    // The extra byte is for the NUL that http_parse_response writes after the data. With 65000
    // bytes held, a chunk of 4096 needs 69097, so the capacity doubles from 65536 to 131072.
    size_t needed = request->received + count + 1;
    if (needed > HTTP_MAX_RESPONSE + 1)
        return 0;
    if (request->capacity < needed) {
        size_t capacity = request->capacity * 2 > needed ? request->capacity * 2 : needed;
        char* grown = static_cast<char*>(std::malloc(capacity));
        if (!grown)
            log_alloc_failed();
        std::memcpy(grown, request->buffer, request->received);
        std::free(request->buffer);
        request->buffer = grown;
        request->capacity = capacity;
    }
    std::memcpy(request->buffer + request->received, data, count);
    request->received += count;
    return 1;
}

// A socket connecting to the first address, or -1 (logged).
int connect_to(const addrinfo* address, const char* url) {
    int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) {
        log_warn("HTTP: no socket for %s", url);
        return -1;
    }
    // Has to come before connect, which then returns at once with EINPROGRESS instead of waiting
    // for the handshake.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (connect(fd, address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS && errno != EWOULDBLOCK &&
        errno != EAGAIN) {
        close(fd);
        log_warn("HTTP: cannot connect to %s", url);
        return -1;
    }
    return fd;
}

} // namespace

// A name being resolved: the thread and the request share it; whichever lets go
// last frees it, so a request freed early never waits for the name service.
struct Resolve {
    // Guards the fields below while both holders exist.
    std::mutex lock;
    bool done = false;
    addrinfo* result = nullptr;
    int holders = 2;
};

namespace {

void resolve_release(Resolve* resolve) {
    bool last;
    {
        // The inner scope ends the lock before the delete, since a mutex must not be destroyed
        // while held.
        std::lock_guard<std::mutex> hold(resolve->lock);
        last = --resolve->holders == 0;
    }
    if (last) {
        if (resolve->result)
            freeaddrinfo(resolve->result);
        delete resolve;
    }
}

Resolve* resolve_start(const char* host, const char* port) {
    auto* resolve = new Resolve;
    // The thread gets its own copies of host and port, because the caller's buffers may be gone
    // before the lookup ends.
    std::thread([resolve, host = std::string(host), port = std::string(port)] {
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        addrinfo* result = nullptr;
        // A failed lookup is still marked done, with a null result, which http_poll reports as a
        // failure.
        if (getaddrinfo(host.c_str(), port.c_str(), &hints, &result) != 0)
            result = nullptr;
        {
            std::lock_guard<std::mutex> hold(resolve->lock);
            resolve->result = result;
            resolve->done = true;
        }
        resolve_release(resolve);
    }).detach();
    return resolve;
}

} // namespace

// Given "host:8080/news" this yields host "host", port "8080" and path "/news". The path keeps its
// slash and points into the caller's text, so that text must outlive its use.
int http_parse_url(const char* rest, HttpUrl* out) {
    size_t host_end = std::strcspn(rest, ":");
    if (!rest[host_end])
        host_end = std::strcspn(rest, "/");
    if (host_end >= sizeof out->host)
        return 0;
    copy_span(out->host, sizeof out->host, rest, host_end);
    const char* after = rest + host_end;
    if (*after == ':') {
        after++;
        size_t port_length = std::strcspn(after, "/");
        if (port_length > 15)
            return 0;
        copy_span(out->port, sizeof out->port, after, port_length);
        after += port_length;
    } else {
        std::strcpy(out->port, "80");
    }
    out->path = after;
    return 1;
}

HttpRequest* http_start_get(const char* url, void* user) {
    if (std::strncmp(url, "http://", 7) != 0) {
        log_warn("HTTP: not an http:// address: %s", url);
        return nullptr;
    }
    HttpUrl parsed;
    if (!http_parse_url(url + 7, &parsed)) {
        log_warn("HTTP: cannot parse address %s", url);
        return nullptr;
    }
    // Numeric hosts connect at once; a name is resolved on a thread of its own,
    // since a name service may take seconds to answer.
    int fd = -1;
    Resolve* resolve = nullptr;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* result = nullptr;
    // AI_NUMERICHOST forbids a name lookup, so for a host name this call fails without waiting and
    // the thread takes over.
    if (getaddrinfo(parsed.host, parsed.port, &hints, &result) == 0 && result) {
        fd = connect_to(result, url);
        freeaddrinfo(result);
        if (fd < 0)
            return nullptr;
    } else {
        resolve = resolve_start(parsed.host, parsed.port);
    }

    // Zeroed memory gives a pending status, no bytes sent or received, and null heap pointers. The
    // struct has to stay free of constructors, as it is released with std::free.
    auto* request = static_cast<HttpRequest*>(std::calloc(1, sizeof(HttpRequest)));
    if (!request)
        log_alloc_failed();
    request->user = user;
    request->socket = fd;
    request->resolve = resolve;
    request->connect_pending = 1;
    request->reason_phrase = request->reason_buffer;
    request->content_type = request->content_type_buffer;
    request->capacity = HTTP_INITIAL_CAPACITY;
    request->buffer = static_cast<char*>(std::malloc(request->capacity));
    if (!request->buffer)
        log_alloc_failed();
    request->started = now_seconds();
    request->connect_limit = HTTP_CONNECT_LIMIT;
    request->total_limit = HTTP_TOTAL_LIMIT;

    const char* format = "GET %s HTTP/1.0\r\nHost: %s:%s\r\n\r\n";
    // The fixed characters of the format and the NUL take 27 bytes, well within the 64 added. A
    // path of 200, a host of 11 and a port of 2 give 277, which is over 255 and goes to the heap.
    size_t size = std::strlen(parsed.path) + std::strlen(parsed.host) + std::strlen(parsed.port) + 64;
    char* text = request->request_text;
    if (size > 255) {
        size += 65;
        request->request_heap = static_cast<char*>(std::malloc(size));
        if (!request->request_heap)
            log_alloc_failed();
        text = request->request_heap;
    } else {
        size = sizeof request->request_text;
    }
    int length = std::snprintf(text, size, format, parsed.path, parsed.host, parsed.port);
    request->request_length = length > 0 ? static_cast<size_t>(length) : 0;
    return request;
}

int http_parse_response(HttpRequest* request) {
    char* data = request->buffer;
    // Needs capacity greater than received, which append keeps true.
    data[request->received] = 0;
    // A NUL inside the header would end the searches early; search the bytes.
    const char* end = static_cast<const char*>(memmem(data, request->received, "\r\n\r\n", 4));
    if (!end)
        return fail(request, "no end of header");
    // Counts up to the blank line's first CR. Searches that add 2 include the CR LF ending the
    // last header line, so a response with a status line alone still parses.
    size_t header_length = static_cast<size_t>(end - data);
    // In "HTTP/1.0 200 OK" the two spaces are at offsets 8 and 12, so the code is the 3 bytes
    // between them and the reason runs to the line's end.
    const char* first = static_cast<const char*>(std::memchr(data, ' ', header_length));
    const char* second = nullptr;
    if (first)
        second = static_cast<const char*>(std::memchr(first + 1, ' ', header_length - static_cast<size_t>(first + 1 - data)));
    const char* line_end = nullptr;
    if (second)
        line_end = static_cast<const char*>(memmem(second, header_length + 2 - static_cast<size_t>(second - data), "\r\n", 2));
    if (!first || !second || !line_end)
        return fail(request, "malformed status line");

    char code[16];
    copy_span(code, sizeof code, first + 1, static_cast<size_t>(second - first - 1));
    long status_code = std::strtol(code, nullptr, 10);
    // Codes outside 0 to 999 are stored as 0.
    request->status_code = status_code < 0 || status_code > 999 ? 0 : static_cast<int32_t>(status_code);
    copy_span(request->reason_buffer, sizeof request->reason_buffer, second + 1,
              static_cast<size_t>(line_end - second - 1));

    // Emptied first so that a response without this field reports an empty type.
    request->content_type_buffer[0] = 0;
    const char* fields = line_end;
    size_t fields_length = header_length + 2 - static_cast<size_t>(fields - data);
    const char* type = static_cast<const char*>(memmem(fields, fields_length, "Content-Type: ", 14));
    if (type) {
        type += 14;
        size_t left = type < end + 2 ? header_length + 2 - static_cast<size_t>(type - data) : 0;
        const char* type_end = static_cast<const char*>(memmem(type, left, "\r\n", 2));
        if (type_end)
            copy_span(request->content_type_buffer, sizeof request->content_type_buffer, type,
                      static_cast<size_t>(type_end - type));
    }

    request->body = end + 4;
    // With 1000 bytes received and a header length of 180, the body is 816 bytes. It lies in the
    // receive buffer and becomes invalid with http_free.
    request->body_size = request->received - (header_length + 4);
    request->status = request->status_code < 300 ? HTTP_COMPLETED : HTTP_FAILED;
    return request->status;
}

// Stages are tested in order, and a finished resolve or connect goes straight on to the next stage
// in the same call. Once the status is final, further calls just return it.
int http_poll(HttpRequest* request) {
    if (request->status != HTTP_PENDING)
        return request->status;
    double elapsed = now_seconds() - request->started;
    if (elapsed > request->total_limit)
        return fail(request, "no complete response in time");

    if (request->resolve) {
        Resolve* resolve = request->resolve;
        // A unique_lock because it must be dropped early: resolve_release locks the same mutex and
        // would otherwise deadlock.
        std::unique_lock<std::mutex> hold(resolve->lock);
        if (!resolve->done) {
            hold.unlock();
            if (elapsed > request->connect_limit)
                return fail(request, "name not resolved in time");
            return request->status;
        }
        addrinfo* result = resolve->result;
        hold.unlock();
        // The address list belongs to the resolver record, so the connect has to use it before the
        // release, which may free it.
        request->socket = result ? connect_to(result, "the resolved address") : -1;
        resolve_release(resolve);
        // Cleared so that http_free does not give up the same share twice.
        request->resolve = nullptr;
        if (request->socket < 0)
            return fail(request, "cannot resolve the host name");
    }
    if (request->connect_pending) {
        // A socket turns writable when its connect has ended, whether well or badly; SO_ERROR
        // below tells which.
        short events = socket_events(request->socket, POLLOUT);
        if (!events) {
            if (elapsed > request->connect_limit)
                return fail(request, "connect timed out");
            return request->status;
        }
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(request->socket, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0 || (events & (POLLERR | POLLHUP)))
            return fail(request, "connection refused");
        request->connect_pending = 0;
    }

    if (!request->request_sent) {
        // MSG_NOSIGNAL makes a connection closed by the server an error return instead of a
        // SIGPIPE that could end the process. A partial send continues from request_offset at the
        // next poll.
        ssize_t sent = send(request->socket, request_data(request) + request->request_offset,
                            request->request_length - request->request_offset, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return request->status;
            return fail(request, "send error");
        }
        request->request_offset += static_cast<size_t>(sent);
        if (request->request_offset == request->request_length)
            request->request_sent = 1;
        return request->status;
    }

    // At most 16 reads of 4096 bytes, 65536 in all, are taken per call, so a response of 4 MiB
    // needs at least 64 polls.
    for (int reads = 0; reads < HTTP_READS_PER_POLL; reads++) {
        // Hang-ups and errors also lead to recv, which reports them as the end of the data or a
        // failure.
        if (!(socket_events(request->socket, POLLIN) & (POLLIN | POLLHUP | POLLERR)))
            break;
        char chunk[HTTP_READ_SIZE];
        ssize_t count = recv(request->socket, chunk, sizeof chunk, 0);
        if (count < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                break;
            return fail(request, "receive error");
        }
        // The server's close marks the end of the response, so parsing waits for it.
        if (count == 0)
            return http_parse_response(request);
        if (!append(request, chunk, static_cast<size_t>(count)))
            return fail(request, "response larger than the size limit");
    }
    return request->status;
}

void http_free(HttpRequest* request) {
    if (!request)
        return;
    // Gives up the request's share without waiting; a lookup still running frees the record when
    // it finishes.
    if (request->resolve)
        resolve_release(request->resolve);
    if (request->socket >= 0)
        close(request->socket);
    std::free(request->request_heap);
    std::free(request->buffer);
    std::free(request);
}
