/*
 * Replaces the current map with one read from disk, then resets the play state around it; placing
 * a living player is a separate, later call. Reading the file is the one step that makes opening
 * fail, so it precedes every change.
 */
#include "local_map.h"

#include "camera.h"
#include "file.h"
#include "grenade.h"
#include "log.h"
#include "map.h"
#include "network.h"
#include "network_handlers.h"
#include "player.h"
#include "weapon.h"

#include <optional>

int local_map_open(const char* path, std::string* why) {
    std::optional<std::string> data = file_read(path, MAP_VXL_MAX_SIZE, why);
    if (!data)
        return 0;
    if (!map_vxl_load(reinterpret_cast<const uint8_t*>(data->data()), data->size()))
        log_warn("Map %s is damaged; showing what could be read", path);
    // The callback is optional, and runs after the load so that it finds the new map.
    if (network_effects().map_loaded)
        network_effects().map_loaded();
    // Nothing of a match played before carries over; the last server's fog is its own.
    network_match_start();
    weapon_init();
    grenade_clear();
    camera_reset();
    return 1;
}

void local_map_spawn(float x, float y, float z) {
    Player& p = players[gamestate.local_player_id];
    // Must come first, or it could wipe the fields set below.
    player_reset(&p);
    p.connected = 1;
    p.alive = 1;
    p.team = 0;
    p.weapon = WEAPON_RIFLE;
    p.pos[0] = x;
    p.pos[1] = y;
    p.pos[2] = z;
    p.orientation[0] = 1.0F;
    gamestate.ammo = static_cast<uint8_t>(weapon_magazine(p.weapon));
    gamestate.ammo_reserved = static_cast<uint8_t>(weapon_reserve(p.weapon));
    camera.mode = CAMERA_MODE_FIRST_PERSON;
}
