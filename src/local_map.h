#pragma once
// A map opened from a file without a server: the one path of the command line's
// --test-map and of the browser. Main thread only.
#include <string>

// Reads the file under the map size cap, loads the map and has it remeshed
// (NetworkEffects' map_loaded), and starts it as after start-up: the last match's
// state (network_match_start), the weapon's state, grenades and the camera are
// dropped, so the map opens with a spectator above its middle. The screens drop
// their own menus. 0 with the cause in `why` when the file cannot be read (nothing
// changes then); a damaged map shows what could be read, with a warning.
int local_map_open(const char* path, std::string* why);
// Puts the local player there alive in first person, with a full gun, as a spawn
// does; program frame.
void local_map_spawn(float x, float y, float z);
