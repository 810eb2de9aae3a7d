#pragma once
// A map opened from a file without a server: the one path of the command line's
// --test-map and of the browser. Main thread only.
#include <string>

// Reads the file under the map size cap, starts a match as a map start does
// (network_match_start), loads the map and has it remeshed (NetworkEffects'
// map_loaded). 0 with the cause in `why` when the file cannot be read; a damaged
// map shows what could be read, with a warning.
int local_map_open(const char* path, std::string* why);
