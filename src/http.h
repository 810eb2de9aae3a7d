#pragma once
// A minimal non-blocking HTTP/1.0 GET client for plain "http://" addresses. Start a
// request, call http_poll once per frame (it never waits), read the result, free it.
// The body is everything after the header until the server closes the connection:
// no redirects are followed, no chunked decoding, Content-Length is ignored.
// Limits: responses over HTTP_MAX_RESPONSE bytes fail, as do requests that do not
// connect within `connect_limit` or finish within `total_limit` seconds.
// A request belongs to the thread that started it (the main thread in the game).
#include <cstddef>
#include <cstdint>

// The largest response kept (header and body): the news document with its images.
constexpr size_t HTTP_MAX_RESPONSE = 4u << 20;
constexpr float HTTP_CONNECT_LIMIT = 5.0F;
constexpr float HTTP_TOTAL_LIMIT = 10.0F;

enum HttpStatus { HTTP_PENDING = 0, HTTP_COMPLETED = 1, HTTP_FAILED = 2 };

struct Resolve;

struct HttpRequest {
    int32_t status;            // HttpStatus
    int32_t status_code;       // from the status line, 0 until parsed
    const char* reason_phrase; // points into reason_buffer
    const char* content_type;  // points into content_type_buffer
    size_t body_size;
    const char* body;          // inside buffer, followed by a NUL byte; null until parsed
    void* user;

    int socket;                // -1 while the host name is being resolved
    Resolve* resolve;          // the name lookup under way, or null
    int32_t connect_pending;
    int32_t request_sent;
    char request_text[256];
    char* request_heap;        // when the request text does not fit request_text
    size_t request_length;
    size_t request_offset;     // bytes of the request text already sent
    char reason_buffer[1024];
    char content_type_buffer[256];
    size_t received;
    size_t capacity;
    char* buffer;

    double started;            // monotonic seconds at start
    float connect_limit;       // seconds; tests may shorten them after the start
    float total_limit;
};

struct HttpUrl {
    char host[256];
    char port[16];
    const char* path; // points into the parsed text; may be empty
};

// Splits an address after "http://" into host, port text ("80" by default) and
// path. 0 for a host of 256 characters or more, or a port text over 15 characters.
int http_parse_url(const char* rest, HttpUrl* out);

// Parses the address, starts a non-blocking connect and prepares the request text.
// A host name is resolved on a thread of its own and the connect starts in a later
// poll (a name that does not resolve fails there). nullptr for an address without
// "http://", a bad address or a connect that cannot start (each logged at WARN).
HttpRequest* http_start_get(const char* url, void* user);
// Advances the request without waiting; returns its status. Status 2 covers send
// and receive errors, a refused connect, a malformed response, a status code of
// 300 or above (body still parsed), a response over the size cap and time-outs.
int http_poll(HttpRequest* request);
// Closes the socket and frees everything; accepts nullptr.
void http_free(HttpRequest* request);

// Parses the `received` bytes of `buffer` (a NUL must follow them) into status,
// status code, reason, content type and body; what http_poll does at the end of a
// response. Exposed for tests and the fuzzer.
int http_parse_response(HttpRequest* request);
