#pragma once
// The server browser screen, the program's starting screen. For now a stand-in:
// the menu frame and a "Join address" field; Enter connects to the typed
// "kub://" address and enters the game. Its init ends any connection.
#include "hud.h"

extern Screen hud_serverlist;
