/*
 * Drives the HTTP client from splitting a URL to reading the finished response. Most tests give a
 * local DocServer its routes, start a request against it and poll until the request ends; the
 * parser is also fed response texts directly, without a socket. A started request belongs to the
 * test and goes back through http_free whether it completed or failed, so its status, headers and
 * body are checked before that call.
 */
#include "http.h"

#include "support/doc_server.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Polls as the browser does, once a millisecond, until the request ends.
int run(HttpRequest* request, double seconds = 20) {
    // The deadline keeps a stuck request from hanging the test run: the status returned is then
    // still HTTP_PENDING, which fails the caller's check. The steady clock ignores changes to the
    // system time.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (http_poll(request) == HTTP_PENDING && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return request->status;
}

// The parser alone over a response text.
HttpRequest* parsed(const std::string& response) {
    // The request and its buffer come from the C allocator because http_free releases them later.
    // calloc also sets the fields not named below to zero.
    auto* request = static_cast<HttpRequest*>(std::calloc(1, sizeof(HttpRequest)));
    // 0 would be a valid descriptor, so -1 marks that there is no socket to close.
    request->socket = -1;
    request->buffer = static_cast<char*>(std::malloc(response.size() + 1));
    std::memcpy(request->buffer, response.data(), response.size());
    request->received = response.size();
    // One byte more than was received leaves room for a terminator after the body.
    request->capacity = response.size() + 1;
    // The text pointers refer to the request's own arrays and have to be set before parsing.
    request->reason_phrase = request->reason_buffer;
    request->content_type = request->content_type_buffer;
    http_parse_response(request);
    return request;
}

} // namespace

TEST(Http, UrlParsing) {
    struct Case {
        const char* rest;
        int ok;
        const char* host;
        const char* port;
        const char* path;
    };
    // The two lengths lie on either side of the limit: a host of 255 characters is accepted, one
    // of 256 refused. In the table a port of 15 digits passes and one of 16 does not.
    const std::string long_host(256, 'a');
    const std::string host_255(255, 'a');
    const Case cases[] = {
        {"example.org/list.json", 1, "example.org", "80", "/list.json"},
        {"example.org", 1, "example.org", "80", ""},
        {"127.0.0.1:8080/a/b", 1, "127.0.0.1", "8080", "/a/b"},
        {"127.0.0.1:8080", 1, "127.0.0.1", "8080", ""},
        {"host:123456789012345/x", 1, "host", "123456789012345", "/x"},
        {"host:1234567890123456/x", 0, "", "", ""},
        {long_host.c_str(), 0, "", "", ""},
        {host_255.c_str(), 1, host_255.c_str(), "80", ""},
        // The host ends at the first ":" even after a "/".
        {"a/b:1/c", 1, "a/b", "1", "/c"},
    };
    for (const Case& c : cases) {
        HttpUrl url {};
        ASSERT_EQ(http_parse_url(c.rest, &url), c.ok) << c.rest;
        // For a refused URL only the result counts; the fields are not looked at.
        if (!c.ok)
            continue;
        EXPECT_STREQ(url.host, c.host) << c.rest;
        EXPECT_STREQ(url.port, c.port) << c.rest;
        EXPECT_STREQ(url.path, c.path) << c.rest;
    }
}

TEST(Http, RefusedAtStart) {
    EXPECT_EQ(http_start_get("https://127.0.0.1/x", nullptr), nullptr);
    EXPECT_EQ(http_start_get("ftp://127.0.0.1/x", nullptr), nullptr);
    EXPECT_EQ(http_start_get(("http://" + std::string(300, 'h') + "/").c_str(), nullptr), nullptr);
}

TEST(Http, RequestTextAndBody) {
    DocServer server;
    ASSERT_TRUE(server.open());
    server.route("/list.json", {200, "[1,2,3]"});
    HttpRequest* request = http_start_get(server.url("/list.json").c_str(), nullptr);
    ASSERT_NE(request, nullptr);
    ASSERT_EQ(run(request), HTTP_COMPLETED);
    EXPECT_EQ(request->status_code, 200);
    EXPECT_STREQ(request->reason_phrase, "OK");
    EXPECT_STREQ(request->content_type, "application/json");
    // The body is compared by its size and not as a C string, since it may hold zero bytes. The
    // terminator comes on top and is not counted in body_size.
    EXPECT_EQ(std::string(request->body, request->body_size), "[1,2,3]");
    EXPECT_EQ(request->body[request->body_size], 0);
    http_free(request);
    ASSERT_EQ(server.request_count(), 1u);
    // The request is compared byte for byte: HTTP/1.0, a Host line that includes the port, and the
    // empty line that ends the headers.
    EXPECT_EQ(server.requests[0], "GET /list.json HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\n\r\n");

    // No path: the request line carries an empty one. A long path goes to the heap.
    std::string long_path = "/" + std::string(400, 'p');
    server.route(long_path, {200, "long"});
    for (const std::string& path : {std::string(), long_path}) {
        request = http_start_get(server.url(path).c_str(), nullptr);
        ASSERT_NE(request, nullptr);
        // The outcome is left unchecked because only the text that reached the server matters
        // here.
        run(request);
        http_free(request);
    }
    ASSERT_EQ(server.request_count(), 3u);
    // With an empty path the two spaces around it meet. The 16 characters compared run up to the H
    // of Host.
    EXPECT_EQ(server.requests[1].substr(0, 16), "GET  HTTP/1.0\r\nH");
    // The length compared is 4 for "GET ", 401 for the path and 10 for " HTTP/1.0" with its
    // carriage return.
    EXPECT_EQ(server.requests[2].substr(0, 4 + long_path.size() + 10), "GET " + long_path + " HTTP/1.0\r");
}

TEST(Http, HostNameResolvedWithoutWaiting) {
    // "localhost" comes from the hosts file: no name server is asked.
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* first = nullptr;
    if (getaddrinfo("localhost", "80", &hints, &first) != 0 || !first || first->ai_family != AF_INET) {
        if (first)
            freeaddrinfo(first);
        GTEST_SKIP() << "localhost is not 127.0.0.1 first here";
    }
    freeaddrinfo(first);
    DocServer server;
    ASSERT_TRUE(server.open());
    server.route("/v", {200, "v0.1.4"});
    const std::string url = "http://localhost:" + std::to_string(server.port) + "/v";
    HttpRequest* request = http_start_get(url.c_str(), nullptr);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->socket, -1); // the name is being looked up on its own thread
    ASSERT_EQ(run(request), HTTP_COMPLETED);
    EXPECT_EQ(std::string(request->body, request->body_size), "v0.1.4");
    http_free(request);
    // Freed while the lookup may still run: nothing waits, nothing leaks.
    http_free(http_start_get(url.c_str(), nullptr));
}

TEST(Http, StatusAndLimits) {
    DocServer server;
    ASSERT_TRUE(server.open());
    std::string large(300000, 'x');
    // The body alone already has the size of the cap, so the headers push the response over it.
    std::string over(HTTP_MAX_RESPONSE, 'y');
    server.route("/large", {200, large});
    server.route("/over", {200, over});
    server.route("/moved", {301, "elsewhere"});
    server.route("/no-end", {200, "body", DocMode::NO_HEADER_END});

    struct Case {
        const char* path;
        int status;
        int code;
        size_t body;
    };
    // A failed status does not mean an empty request: 404 and 301 keep their code and their 9-byte
    // body, while a response that is too long or has no header end leaves both at 0.
    const Case cases[] = {
        {"/large", HTTP_COMPLETED, 200, large.size()}, // the buffer grows past 64 KiB
        {"/missing", HTTP_FAILED, 404, 9},              // body still available
        {"/moved", HTTP_FAILED, 301, 9},                // redirects are not followed
        {"/over", HTTP_FAILED, 0, 0},                   // past the size cap
        {"/no-end", HTTP_FAILED, 0, 0},
    };
    for (const Case& c : cases) {
        HttpRequest* request = http_start_get(server.url(c.path).c_str(), nullptr);
        ASSERT_NE(request, nullptr) << c.path;
        EXPECT_EQ(run(request), c.status) << c.path;
        EXPECT_EQ(request->status_code, c.code) << c.path;
        EXPECT_EQ(request->body_size, c.body) << c.path;
        // Wrapped in std::string because == on two char pointers would compare addresses and not
        // text.
        if (c.path == std::string("/large")) {
            EXPECT_EQ(std::string(request->body, request->body_size), large);
        }
        http_free(request);
    }
}

TEST(Http, TimeLimits) {
    DocServer server;
    ASSERT_TRUE(server.open());
    server.route("/open", {200, "never closed", DocMode::NEVER_CLOSE});
    server.route("/silent", {200, "", DocMode::SILENT});
    for (const char* path : {"/open", "/silent"}) {
        HttpRequest* request = http_start_get(server.url(path).c_str(), nullptr);
        ASSERT_NE(request, nullptr);
        // Shortened after the start, so the polls that follow work with 0.3 s.
        request->total_limit = 0.3F;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run(request), HTTP_FAILED) << path;
        // 10 s lies well below the 20 s that run waits, so the request ended by its own limit and
        // not by the helper's deadline.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
        http_free(request);
    }

    // Nobody listens: the refusal ends the request instead of leaving it pending.
    DocServer gone;
    ASSERT_TRUE(gone.open());
    std::string url = gone.url("/x");
    // Opening and closing the server gives a port that was usable a moment ago and now has no
    // listener.
    gone.close_all();
    HttpRequest* request = http_start_get(url.c_str(), nullptr);
    // The refusal may already show at the start, which then returns null; otherwise polling has to
    // report it.
    if (request) {
        EXPECT_EQ(run(request, 5), HTTP_FAILED);
        http_free(request);
    }
}

TEST(Http, ResponseParsing) {
    struct Case {
        std::string response;
        int status;
        int code;
        const char* reason;
        const char* type;
        const char* body;
    };
    // Status 1 is a completed request and 2 a failed one. The last text is given with its length
    // of 29, since a plain C string would end at the zero byte; the check then sees "nul", the
    // part before it.
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nv0.1.4", 1, 200, "OK", "text/plain", "v0.1.4"},
        {"HTTP/1.0 200 OK\r\n\r\n", 1, 200, "OK", "", ""},
        {"HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\nmissing", 2, 404, "Not Found", "", "missing"},
        // A content type on the last header line, and one without a line end.
        {"HTTP/1.0 200 OK\r\nContent-Type: a/b\r\n\r\n{}", 1, 200, "OK", "a/b", "{}"},
        {"HTTP/1.0 200 OK\r\nX: Content-Type: \r\n\r\n", 1, 200, "OK", "", ""},
        {"HTTP/1.0 200 OK\r\nContent-Type: nothing", 2, 0, "", "", nullptr},
        {"HTTP/1.0_200_OK\r\n\r\n", 2, 0, "", "", nullptr},
        {"HTTP/1.0\r\n\r\n", 2, 0, "", "", nullptr},
        {"", 2, 0, "", "", nullptr},
        {std::string("HTTP/1.0 200 OK\r\n\r\nnul\0inside", 29), 1, 200, "OK", "", "nul"},
    };
    for (const Case& c : cases) {
        HttpRequest* request = parsed(c.response);
        EXPECT_EQ(request->status, c.status) << c.response;
        EXPECT_EQ(request->status_code, c.code) << c.response;
        EXPECT_STREQ(request->reason_phrase, c.reason) << c.response;
        EXPECT_STREQ(request->content_type, c.type) << c.response;
        // A null here means that no usable header was found, in which case the request must have
        // no body at all.
        if (c.body) {
            EXPECT_STREQ(request->body, c.body) << c.response;
        } else {
            EXPECT_EQ(request->body, nullptr);
        }
        http_free(request);
    }
}
