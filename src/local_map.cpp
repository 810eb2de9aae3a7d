#include "local_map.h"

#include "file.h"
#include "log.h"
#include "map.h"
#include "network.h"
#include "network_handlers.h"

#include <optional>

int local_map_open(const char* path, std::string* why) {
    std::optional<std::string> data = file_read(path, MAP_VXL_MAX_SIZE, why);
    if (!data)
        return 0;
    // Nothing of a match played before carries over.
    network_match_start();
    if (!map_vxl_load(reinterpret_cast<const uint8_t*>(data->data()), data->size()))
        log_warn("Map %s is damaged; showing what could be read", path);
    if (network_effects().map_loaded)
        network_effects().map_loaded();
    return 1;
}
