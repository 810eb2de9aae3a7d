#pragma once
// The handlers of incoming game events and the game state they keep: one table
// entry per packet id, players, block edits, game modes, supplies and chat. The map
// download's packets go to the connection module (network.h). Main thread only.
#include "match.h"
#include "network_codec.h"

#include <array>
#include <cstdint>
#include <span>

// The client's incoming table. Filled before main, so the dispatcher works
// without a connection.
extern std::array<PacketHandlerEntry, 256> packet_handlers;
// Runs one received packet (id byte first) through packet_handlers: logs and drops
// an unknown id or a short payload. Also used by tests and the fuzzer.
void network_dispatch(std::span<const uint8_t> packet);
// Packets with a non-finite or far out-of-range number are refused, the first of
// each kind with a log line; this starts the count again (each connect does).
void network_refusals_reset();
// The match's state as a new map starts it: the initial game state and fog, every player
// slot empty (no name, no kills; player_reset's values), no block edits waiting.
// Called at each PacketMapStart and when a local map opens.
void network_match_start();
// Installs network_dispatch, network_refusals_reset and network_match_start as the
// connection's receiver (start-up).
void network_handlers_init();

