// An HTTP response from any bytes, as the client parses it when the server closes.
#include "http.h"
#include "log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    log_set_quiet(1);
    if (size > HTTP_MAX_RESPONSE)
        return 0;
    auto* request = static_cast<HttpRequest*>(std::calloc(1, sizeof(HttpRequest)));
    request->socket = -1;
    request->capacity = size + 1;
    request->buffer = static_cast<char*>(std::malloc(request->capacity));
    std::memcpy(request->buffer, data, size);
    request->received = size;
    request->reason_phrase = request->reason_buffer;
    request->content_type = request->content_type_buffer;
    if (http_parse_response(request) != HTTP_FAILED || request->body) {
        // The body lies inside the buffer and ends with a NUL.
        if (request->body + request->body_size != request->buffer + size || request->body[request->body_size] != 0)
            std::abort();
    }
    http_free(request);
    return 0;
}
