#pragma once
// The server browser, the program's starting screen: the public server list with
// LAN servers first, pings and flags, the address field, refresh, the news row,
// the new-version banner and the reason of the last disconnection. Joining runs
// without blocking the frame ("Connecting to ..."; Escape cancels). Main thread.
#include "hud.h"

extern Screen hud_serverlist;

// Joins a "kub://" address (window title from `name`, default title when null),
// or opens a local map file without connecting (first person, title from the
// path). The connection is made over the following frames while the browser
// shows "Connecting to ...". While a first start asks for the player's name, the
// join waits for the name. 0 when nothing could be started.
int server_join(const char* address, const char* name);
// 1 while a join started by server_join is waiting for the name or the server.
int server_join_pending();
// Lets the browser's connection attempt advance; the browser's render_2d calls
// it every frame (also exposed for tests).
void server_join_poll();
