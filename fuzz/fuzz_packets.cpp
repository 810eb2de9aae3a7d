// Arbitrary server packets through the dispatcher and every handler. The input is
// a sequence of packets, each a 16-bit length and that many bytes (id first), so
// that one input can build state (players, a game mode, a download) and then
// exercise the handlers that read it.
#include "log.h"
#include "map.h"
#include "network.h"
#include "network_handlers.h"

#include <algorithm>
#include <span>

namespace {

void drop(std::span<const uint8_t>) {}

bool setup() {
    log_set_quiet(1);
    log_set_level(LOG_ERROR);
    map_init();
    network_set_sink(drop);
    network_connected = 1;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setup();
    (void)ready;
    gamestate = gamestate_initial();
    std::span<const uint8_t> rest(data, size);
    while (rest.size() >= 2) {
        size_t length = rest[0] | rest[1] << 8;
        rest = rest.subspan(2);
        length = std::min(length, rest.size());
        network_dispatch(rest.first(length));
        rest = rest.subspan(length);
    }
    network_logged_in = 1;
    network_send_updates(1000.0F);
    return 0;
}
