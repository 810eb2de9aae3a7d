// The protocol layer without a peer: packets go in through the dispatcher and out
// through a capturing sink.
#include "camera.h"
#include "chat.h"
#include "config.h"
#include "file.h"
#include "log.h"
#include "map.h"
#include "map_edits.h"
#include "network.h"
#include "network_handlers.h"
#include "player.h"
#include "render_list.h"

#include "peer/peer.h"

#include "support/log_capture.h"
#include "support/wire.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Starts a packet with its id byte. The calls chained after it append the payload in wire order,
// so b[0] is the id and the first field begins at offset 1.
Wire packet(int id) { return Wire {}.u8(id); }

// One entry for each packet the client sends, id byte first. SetUp empties it, and a test that
// looks at one step alone clears it again just before that step.
std::vector<Bytes> sent;
std::vector<std::string> sounds;

// The span is only a view of the sender's bytes, so they are copied here to last until the test
// compares them.
void capture(std::span<const uint8_t> p) { sent.emplace_back(p.begin(), p.end()); }
void capture_sound(const char* file) { sounds.emplace_back(file); }

// One packet and, as the frame would, the block edits and checks it queued.
void feed(const Wire& w) {
    // The dispatcher only queues block edits. Running the queue in the same call lets a test read
    // the map as soon as feed returns.
    network_dispatch(w.b);
    map_edits_run(1e9F);
}

// Console log lines of the calls in `body`.
std::string logged(const std::function<void()>& body) {
    // The capture lasts for this one call, and its text is taken out before it ends. Two calls to
    // logged therefore never share lines, which the tests that expect a line to be absent depend
    // on.
    LogCapture capture;
    body();
    return capture.text();
}

// The protocol state is global, so this fixture brings it to a known start before each test. Tests
// that loop over cases call SetUp again for every case, so it has to work repeatedly without a
// TearDown in between.
class Network : public ::testing::Test {
protected:
    void SetUp() override {
        // Repeated complaints are limited in number, and that count outlives a test. Without the
        // reset, a line that a test looks for could already have been used up by an earlier one.
        log_repeat_reset();
        network_handlers_init();
        network_match_start();
        chat_reset();
        network_connection_reset();
        // The senders stay silent while this is 0, so the tests of outgoing packets would capture
        // nothing without it.
        network_connected = 1;
        network_map_transfer = 0; // a test may leave a download open
        sent.clear();
        sounds.clear();
        network_set_sink(capture);
        // Value-initialised, so every effect but the sound is empty. A test that needs another one
        // installs its own struct, which replaces this whole set, sound included.
        NetworkEffects effects {};
        effects.sound = capture_sound;
        network_set_effects(effects);
        set_team(0, "Blue", 0, 0, 255);
        set_team(1, "Green", 0, 255, 0);
    }
    void TearDown() override {
        network_connected = 0;
        network_set_sink(nullptr);
        network_set_effects(NetworkEffects {});
    }
    static void set_team(int i, const char* name, uint8_t r, uint8_t g, uint8_t b) {
        std::snprintf(gamestate.teams[i].name, sizeof gamestate.teams[i].name, "%s", name);
        gamestate.teams[i].red = r;
        gamestate.teams[i].green = g;
        gamestate.teams[i].blue = b;
    }
    // Puts a player straight into the table, without a packet and so without a join line in the
    // chat. Position, weapon, colour and kills keep what they held, and the returned reference
    // lets the caller set them. Team -1 is a spectator.
    static Player& join(int id, const char* name, int team) {
        Player& p = players[id];
        std::snprintf(p.name, sizeof p.name, "%s", name);
        p.team = static_cast<int8_t>(team);
        p.connected = 1;
        p.alive = 1;
        return p;
    }
};

// ---- Reader and writer ------------------------------------------------------

TEST(PacketReader, NeverReadsPastTheEnd) {
    const uint8_t data[] = {1, 2, 3};
    PacketReader r = packet_reader(data);
    EXPECT_EQ(packet_read_u8(&r), 1);
    // Little-endian: the bytes 2 and 3 give 2 + 3 * 256 = 0x0302, and the two missing high bytes
    // count as 0. The read still uses up what was left, so nothing remains afterwards.
    EXPECT_EQ(packet_read_u32(&r), 0x0302U); // two bytes left, the rest zeros
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(packet_remaining(&r), 0U);
    // A read after the overflow gives zero too, so a handler gets defined values even if it checks
    // the flag only at its end.
    EXPECT_EQ(packet_read_f32(&r), 0.0F);

    const uint8_t name[] = {'a', 'b', 'c', 'd', 'e'}; // no terminator
    PacketReader s = packet_reader(name);
    // Four bytes hold three characters and the terminator, so five letters without a terminator
    // come out as "abc". Both the source and the destination have to stop the copy.
    char out[4];
    packet_read_string(&s, out, sizeof out);
    EXPECT_STREQ(out, "abc");
}

// A write of twice the limit leaves the length at exactly PACKET_MAX_OUT and sets the flag, so the
// length can never point past the buffer.
TEST(PacketWriter, StopsAtItsBuffer) {
    PacketWriter w = packet_writer(17);
    std::vector<uint8_t> big(PACKET_MAX_OUT * 2, 'x');
    packet_write_bytes(&w, big.data(), big.size());
    EXPECT_TRUE(w.overflow);
    EXPECT_EQ(w.length, PACKET_MAX_OUT);
}

// ---- Dispatcher -------------------------------------------------------------

TEST_F(Network, UnknownIdsAndShortPayloadsAreDroppedWithALogLine) {
    // A marker value: a position needs three floats, 12 bytes, so the packet of 11 below must
    // leave it alone instead of storing the floats that did arrive.
    players[0].pos[0] = 5;
    std::string log = logged([] {
        feed(packet(35).u8(1).u8(2));
        feed(packet(PACKET_CHANGE_TEAM).u8(0).u8(1)); // only the client sends 29
        feed(packet(PACKET_POSITION_DATA).pad(11));
    });
    EXPECT_NE(log.find("Invalid packet id 35, length: 2"), std::string::npos);
    EXPECT_NE(log.find("Invalid packet id 29, length: 2"), std::string::npos);
    EXPECT_NE(log.find("PacketPositionData of 11 bytes"), std::string::npos);
    EXPECT_EQ(players[0].pos[0], 5.0F);
}

TEST_F(Network, AFloodOfBadPacketsLeavesAFewLogLines) {
    // 155 000 lines in 5 s, 12.7 MB, came from a server repeating a one-byte packet.
    std::string log = logged([] {
        for (int i = 0; i < 20000; i++) {
            feed(packet(255));
            feed(packet(PACKET_POSITION_DATA).pad(3));
        }
    });
    // Two kinds of complaint alternate, the unknown id and the short payload, and each has a
    // budget of its own. At least one line of each must appear, and together they may reach twice
    // LOG_REPEAT_LINES.
    size_t lines = std::count(log.begin(), log.end(), '\n');
    EXPECT_GE(lines, 2U);
    EXPECT_LE(lines, 2U * LOG_REPEAT_LINES);
}

TEST_F(Network, EveryIdAndLengthIsSafe) {
    // Short and empty payloads of every id, with a connected sender table.
    for (int i = 0; i < 256; i++)
        join(i, "p", i % 3 == 2 ? -1 : i % 2);
    // There are no expectations in this test: it passes if all 256 * 6 packets are handled without
    // a crash. The log is silenced for the run and switched back on at the end, because the
    // setting would otherwise stay in force for later tests.
    log_set_quiet(1);
    for (int id = 0; id < 256; id++) {
        for (size_t n : {0, 1, 2, 13, 30, 255}) {
            Wire w = packet(id);
            // The filler starts at 255 and grows by 37, cut to a byte: 255, 36, 73 and so on. Ids,
            // types and counts read from it are thus often out of range.
            for (size_t i = 0; i < n; i++)
                w.u8(static_cast<int>(i * 37 + 255));
            feed(w);
        }
    }
    log_set_quiet(0);
}

// ---- Wire conversions and layouts -----------------------------------------

TEST_F(Network, ReceivedPointsAndDirectionsAreConverted) {
    // The wire's third number is a depth counted downwards, while the program's second is a
    // height. Wire (10, 20, 30) becomes (10, 63 - 30, 20) = (10, 33, 20).
    feed(packet(PACKET_POSITION_DATA).f32(10).f32(20).f32(30));
    // A direction changes axes the same way but has no offset, only a change of sign: wire (0, 0,
    // 1) becomes (0, -1, 0), straight down.
    feed(packet(PACKET_ORIENTATION_DATA).f32(0).f32(0).f32(1));
    EXPECT_EQ(players[0].pos[0], 10.0F);
    EXPECT_EQ(players[0].pos[1], 33.0F);
    EXPECT_EQ(players[0].pos[2], 20.0F);
    EXPECT_EQ(players[0].orientation[0], 0.0F);
    EXPECT_EQ(players[0].orientation[1], -1.0F);
    EXPECT_EQ(players[0].orientation[2], 0.0F);
}

// At file scope so that a lambda without captures can count the calls. The test sets it to 0
// itself, since the fixture does not know of it.
int grenades_made = 0;

TEST_F(Network, NonFiniteAndFarOffNumbersAreRefusedOncePerKindLogged) {
    NetworkEffects effects {};
    effects.grenade = [](uint8_t, float, const float*, const float*) { grenades_made++; };
    network_set_effects(effects);
    grenades_made = 0;
    // The 7 here and the health of 55 below are markers. A packet that was applied in part before
    // its bad number was found would change one of them.
    join(3, "far", 0).pos[0] = 7;
    gamestate.health = 55;
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        const char* kind;
        Wire packet;
    };
    // Each entry has one bad number among good ones. In the world update it is the last float, so
    // the position before it must not be applied either. The last grenade is finite, but its
    // velocity of 70000 is refused under the same log text, so both grenade entries together may
    // leave one line.
    const Case cases[] = {
        {"PacketPositionData", packet(PACKET_POSITION_DATA).f32(nan).f32(20).f32(30)},
        {"PacketOrientationData", packet(PACKET_ORIENTATION_DATA).f32(0).f32(-inf).f32(1)},
        {"PacketWorldUpdate", packet(PACKET_WORLD_UPDATE).u8(3).f32(1).f32(2).f32(3).f32(0).f32(1).f32(nan)},
        {"PacketCreatePlayer", packet(PACKET_CREATE_PLAYER).u8(5).u8(0).u8(0).f32(1e30F).f32(2).f32(3).text("x")},
        {"PacketSetHP", packet(PACKET_SET_HP).u8(1).u8(1).f32(inf).f32(0).f32(0)},
        {"PacketGrenade", packet(PACKET_GRENADE).u8(3).f32(nan).f32(1).f32(2).f32(3).f32(0).f32(0).f32(0)},
        {"PacketGrenade", packet(PACKET_GRENADE).u8(3).f32(2).f32(1).f32(2).f32(3).f32(0).f32(70000).f32(0)},
    };
    std::string log = logged([&] {
        for (const Case& c : cases) {
            feed(c.packet);
            feed(c.packet); // a second of the same kind adds no line
        }
    });
    for (const Case& c : cases) {
        std::string line = std::string(c.kind) + " with a non-finite";
        size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << c.kind;
        // Searching on from one past the first hit finds a second line if there is one. It also
        // covers the two grenade entries, which share a kind.
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << c.kind << " logged twice";
    }
    EXPECT_EQ(players[0].pos[0], 0.0F);
    EXPECT_EQ(players[0].orientation[1], 0.0F);
    EXPECT_EQ(players[3].pos[0], 7.0F);
    EXPECT_FALSE(players[5].connected);
    EXPECT_EQ(gamestate.health, 55);
    EXPECT_EQ(grenades_made, 0);
    // The limit itself still passes.
    feed(packet(PACKET_POSITION_DATA).f32(PACKET_FLOAT_LIMIT).f32(20).f32(30));
    // The range includes its end: a coordinate equal to PACKET_FLOAT_LIMIT is stored, and only
    // what lies beyond is refused.
    EXPECT_EQ(players[0].pos[0], PACKET_FLOAT_LIMIT);
}

// One sender call and the exact bytes it must produce, id included. The expected ids are written
// as plain numbers, so a changed PACKET constant fails the comparison instead of altering both
// sides.
struct SendCase {
    const char* name;
    std::function<void()> send;
    Bytes expected;
};

TEST_F(Network, OutgoingLayouts) {
    gamestate.local_player_id = 7;
    Player& me = join(7, "me", 0);
    // Red, green, blue in the program, but blue, green, red on the wire. This colour therefore
    // appears as 30, 20, 10 in the packets below.
    me.color = {10, 20, 30};
    me.orientation[0] = 0;
    me.orientation[1] = -1;
    me.orientation[2] = 0;
    std::snprintf(settings.name, sizeof settings.name, "%s", "Deuce");
    // Goes out as (10, 20, 63 - 33) = (10, 20, 30). The velocity below it has no offset, only the
    // swapped axes and the sign: (1, 2, 3) becomes (1, 3, -2).
    const float pos[3] = {10, 33, 20};
    const float vel[3] = {1, 2, 3};
    // Block coordinates are converted like points, but sent as integers: (1, 60, 2) becomes (1, 2,
    // 3), and the end (4, 61, 5) becomes (4, 5, 2).
    const int start[3] = {1, 60, 2};
    const int end[3] = {4, 61, 5};

    const std::vector<SendCase> cases = {
        {"hit", [] { network_send_hit(3, 1); }, packet(5).u8(3).u8(1).b},
        {"block action", [] { network_send_block_action(1, 100, 62, 200); },
         packet(13).u8(7).u8(1).u32(100).u32(200).u32(1).b},
        {"block line", [&] { network_send_block_line(start, end); },
         packet(14).u8(7).u32(1).u32(2).u32(3).u32(4).u32(5).u32(2).b},
        {"grenade", [&] { network_send_grenade(2.5F, pos, vel); },
         packet(6).u8(7).f32(2.5F).f32(10).f32(20).f32(30).f32(1).f32(3).f32(-2).b},
        {"reload", [] { network_send_weapon_reload(4, 40); }, packet(28).u8(7).u8(4).u8(40).b},
        {"chat", [] { network_send_chat(1, "hi"); }, packet(17).u8(7).u8(1).text("hi").b},
        {"colour", [] { network_send_color(10, 20, 30); }, packet(8).u8(7).u8(30).u8(20).u8(10).b},
        {"join", [] { network_send_existing_player(1, 2); },
         packet(9).u8(7).u8(1).u8(2).u8(2).u32(0).u8(30).u8(20).u8(10).text("Deuce").b},
        {"spectate", [] { network_send_existing_player(-1, 0); },
         packet(9).u8(7).u8(255).u8(0).u8(2).u32(0).u8(30).u8(20).u8(10).text("Deuce").b},
        {"team", [] { network_send_change_team(-1); }, packet(29).u8(7).u8(255).b},
        {"weapon", [] { network_send_change_weapon(2); }, packet(30).u8(7).u8(2).b},
        {"pellet", [] { network_send_pellet(); }, packet(1).f32(0).f32(0).f32(1).b},
        {"version", [] { feed(packet(PACKET_VERSION_REQUEST)); },
         packet(34).u8(0x42).u8(0).u8(1).u8(4).text("Brickfront (Windows)", false).b},
        {"extensions", [] { feed(packet(PACKET_EXTENSION_INFO).u8(1).u8(0xC0).u8(1)); },
         packet(60).u8(3).u8(0xC0).u8(1).u8(0xC1).u8(1).u8(0xC2).u8(1).b},
        {"handshake", [] { feed(packet(PACKET_HANDSHAKE_REQUEST).u8(9).u8(8).u8(7)); },
         packet(32).u8(9).u8(8).u8(7).b},
    };
    // Clearing first ties each packet to its own case. The size is asserted rather than expected,
    // because sent[0] does not exist if nothing was sent.
    for (const SendCase& c : cases) {
        sent.clear();
        c.send();
        ASSERT_EQ(sent.size(), 1U) << c.name;
        EXPECT_EQ(sent[0], c.expected) << c.name;
    }
    // Entry 12 is the version reply: the id, four bytes and 20 characters without a terminator
    // make 25. The index depends on the order of the list, so a case inserted before it shifts it.
    EXPECT_EQ(cases[12].expected.size(), 25U);
}

// The replies to the version and handshake requests are held back just as a direct send is,
// although the requests themselves are still dispatched.
TEST_F(Network, NothingLeavesWithoutAConnection) {
    network_connected = 0;
    network_send_hit(1, 1);
    feed(packet(PACKET_VERSION_REQUEST));
    feed(packet(PACKET_HANDSHAKE_REQUEST).u8(1));
    EXPECT_TRUE(sent.empty());
}

TEST_F(Network, ShortExtensionListIsIgnored) {
    // The count says two entries, but the second has only its id byte. The whole list is dropped:
    // no reply, and no log line even for the complete first entry.
    std::string log = logged([] { feed(packet(PACKET_EXTENSION_INFO).u8(2).u8(0xC0).u8(1).u8(5)); });
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(log.find("Server supports"), std::string::npos);
    log = logged([] { feed(packet(PACKET_EXTENSION_INFO).u8(2).u8(0xC0).u8(1).u8(5).u8(2)); });
    EXPECT_NE(log.find("Extension 0xC0 of version 1 (which is packetless)"), std::string::npos);
    EXPECT_NE(log.find("Extension 0x05 of version 2"), std::string::npos);
}

// ---- Player updates ---------------------------------------------------------

Wire world_entry(Wire w, float x, float y, float z, float ox, float oy, float oz) {
    // The Wire is taken by value and a longer one is returned, so a caller has to use the result.
    // Passing w and ignoring what comes back would add nothing.
    return w.f32(x).f32(y).f32(z).f32(ox).f32(oy).f32(oz);
}

TEST_F(Network, WorldUpdateOf600BytesIsTwentyFiveShortEntries) {
    // The entry of the local player is skipped, so its id must lie outside the 25 entries or one
    // of them would not move.
    gamestate.local_player_id = 200;
    for (int i = 0; i < 25; i++)
        join(i, "p", 0);
    Wire w = packet(PACKET_WORLD_UPDATE);
    for (int i = 0; i < 25; i++)
        w = world_entry(w, static_cast<float>(i), 1, 2, 1, 0, 0);
    // The 600 bytes of payload divide both ways: 25 short entries of 24 bytes, or 24 long ones of
    // 25 with an id. The short reading has to win, with the index of an entry as the player id.
    // Player 24 then stands at x 24 and height 63 - 2 = 61.
    ASSERT_EQ(w.b.size(), 601U);
    feed(w);
    EXPECT_EQ(players[24].pos[0], 24.0F);
    EXPECT_EQ(players[24].pos[1], 61.0F);
    EXPECT_EQ(players[24].pos[2], 1.0F);
}

TEST_F(Network, WorldUpdateDropsSmallCorrectionsButNotTurns) {
    gamestate.local_player_id = 9;
    Player& p = join(3, "p", 0);
    // This is wire (10, 20, 30), so the updates below differ from it in x alone, and the threshold
    // is tested on one axis.
    p.pos[0] = 10;
    p.pos[1] = 33;
    p.pos[2] = 20;
    join(9, "me", 0).pos[0] = 1;
    join(4, "dead", 0).alive = 0;
    // The long form: id byte first; 0.05 block for 3, a move for the local player and a dead one.
    Wire w = packet(PACKET_WORLD_UPDATE);
    w = world_entry(w.u8(3), 10.05F, 20, 30, 0, 1, 0);
    w = world_entry(w.u8(9), 50, 20, 30, 0, 1, 0);
    w = world_entry(w.u8(4), 50, 20, 30, 0, 1, 0);
    feed(w);
    EXPECT_EQ(p.pos[0], 10.0F);
    // The position correction was dropped as too small, but the direction of the same entry is
    // taken: wire (0, 1, 0) is (0, 0, 1) here.
    EXPECT_EQ(p.orientation[2], 1.0F);
    EXPECT_EQ(players[9].pos[0], 1.0F);
    EXPECT_EQ(players[4].pos[0], 0.0F);

    // One entry of 25 bytes. A difference of 0.2 is above the threshold that swallowed 0.05, so
    // the position now follows the server.
    feed(world_entry(packet(PACKET_WORLD_UPDATE).u8(3), 10.2F, 20, 30, 0, 1, 0));
    EXPECT_FLOAT_EQ(p.pos[0], 10.2F);
    feed(packet(PACKET_WORLD_UPDATE).pad(23)); // fits neither form
    EXPECT_FLOAT_EQ(p.pos[0], 10.2F);
}

TEST_F(Network, InputOfTheLocalPlayerKeepsItsKeysButTakesTheJump) {
    gamestate.local_player_id = 1;
    // The local player's own keys are newer than what the server sends back, so they stay at 1.
    // Only the jump is taken from the packet, while another player gets the whole key byte 0x12.
    join(1, "me", 0).keys = 1;
    join(2, "other", 0);
    feed(packet(PACKET_INPUT_DATA).u8(1).u8(0x12));
    feed(packet(PACKET_INPUT_DATA).u8(2).u8(0x12));
    EXPECT_EQ(players[1].keys, 1);
    EXPECT_EQ(players[1].jump, 1);
    EXPECT_EQ(players[2].keys, 0x12);

    feed(packet(PACKET_WEAPON_INPUT).u8(1).u8(3));
    // Only the two lowest bits are buttons, so 0xFF is stored as 3. For the local player the input
    // stays as it was.
    feed(packet(PACKET_WEAPON_INPUT).u8(2).u8(0xFF));
    EXPECT_EQ(players[1].input, 0);
    EXPECT_EQ(players[2].input, 3);

    feed(packet(PACKET_SET_TOOL).u8(2).u8(3));
    // Tools run from 0 to 3. The 4 is refused and the tool set just before stays.
    feed(packet(PACKET_SET_TOOL).u8(2).u8(4));
    EXPECT_EQ(players[2].held_tool, 3);
    feed(packet(PACKET_SET_COLOR).u8(2).u8(1).u8(2).u8(3));
    EXPECT_EQ(players[2].color.red, 3);
    EXPECT_EQ(players[2].color.blue, 1);
}

TEST_F(Network, CreatePlayerForTheLocalIdLogsIn) {
    gamestate.local_player_id = 5;
    gamestate.health = 3;
    // The fields are id, weapon and team, then the position: weapon 1 starts with 30 rounds, and
    // depth 40 is height 23. The packet for an existing player has the team before the weapon, so
    // the two must not share a reader.
    feed(packet(PACKET_CREATE_PLAYER).u8(5).u8(1).u8(1).f32(100).f32(200).f32(40).text("me"));
    EXPECT_TRUE(network_logged_in);
    EXPECT_EQ(camera.mode, CAMERA_MODE_FIRST_PERSON);
    // About three quarters of a turn, matching the orientation of -1 on x: the second team starts
    // out looking towards lower x.
    EXPECT_FLOAT_EQ(camera.rot_x, 4.71225F);
    EXPECT_EQ(players[5].pos[1], 23.0F);
    EXPECT_EQ(players[5].orientation[0], -1.0F);
    EXPECT_EQ(players[5].held_tool, 2);
    EXPECT_EQ(gamestate.health, 100);
    EXPECT_EQ(gamestate.ammo, 30);
    EXPECT_STREQ(chat[0][1], "me joined the Green team");

    network_logged_in = 0;
    // Team 255 is -1 as a signed byte, a spectator. The camera is then placed at the position from
    // the packet, height 63 - 40 = 23, instead of following a body.
    feed(packet(PACKET_CREATE_PLAYER).u8(5).u8(0).u8(255).f32(100).f32(200).f32(40).text("me"));
    EXPECT_EQ(camera.mode, CAMERA_MODE_SPECTATOR);
    EXPECT_EQ(camera.y, 23.0F);
    EXPECT_STREQ(chat[0][1], "me joined the Green team"); // already connected: no second line
}

TEST_F(Network, ExistingPlayerNameIsCutToItsField) {
    feed(packet(PACKET_EXISTING_PLAYER).u8(4).u8(1).u8(0).u8(3).u32(12).u8(1).u8(2).u8(3)
             .text(std::string(40, 'n')));
    // The 40 letters do not fit, and the last byte of the field is kept for the terminator, so the
    // length is one less than the size.
    EXPECT_EQ(std::strlen(players[4].name), sizeof(Player::name) - 1);
    EXPECT_EQ(players[4].kills, 12);
    EXPECT_EQ(players[4].held_tool, 3);
    // The packet carries no ammunition. Both counts come from the weapon: weapon 0 starts with 10
    // rounds loaded and 50 in reserve.
    EXPECT_EQ(players[4].ammo, 10);
    EXPECT_EQ(players[4].ammo_reserved, 50);
}

// ---- Kills and chat ----------------------------------------------------------

TEST_F(Network, KillFeedColoursAndTexts) {
    struct Case {
        int killer, victim, type;
        int color; // -1: no line
        const char* text;
    };
    // Chat colours hold red in the lowest byte, so red is 0x0000FF and the blue team is 0xFF0000.
    constexpr int RED = 0x0000FF;
    const Case cases[] = {
        {1, 2, 0, 0xFF0000, "blue killed green (SMG)"},   // killer's team colour
        {2, 1, 1, 0x00FF00, "green killed blue (Headshot)"},
        {0, 2, 2, RED, "me killed green (Spade)"},        // local killer
        {1, 0, 3, RED, "blue killed me (Grenade)"},       // local victim
        {2, 2, 4, 0x00FF00, "green fell to far"},
        {3, 2, 0, -1, nullptr},                           // spectator killer, uninvolved local player
    };
    for (const Case& c : cases) {
        // A fresh start for each case, since the checks rely on empty chat lines and on kill
        // counts that begin at 0.
        SetUp();
        join(0, "me", 0);
        // Kill type 0 takes its text from the killer's weapon, so weapon 1 is what makes the first
        // case say SMG. The other types have a text of their own.
        join(1, "blue", 0).weapon = 1;
        join(2, "green", 1);
        join(3, "spec", -1);
        // The victim comes before the killer on the wire, the reverse of the case table. The last
        // byte is the respawn time.
        feed(packet(PACKET_KILL_ACTION).u8(c.victim).u8(c.killer).u8(c.type).u8(5));
        if (c.color < 0) {
            EXPECT_STREQ(chat[1][1], "");
        } else {
            EXPECT_STREQ(chat[1][1], c.text);
            EXPECT_EQ(chat_color[1][1], c.color) << c.text;
        }
        EXPECT_EQ(players[c.victim].alive, 0);
        // Dying by one's own hand earns no point. The spectator's kill does count, even though it
        // writes no line in the feed.
        EXPECT_EQ(players[c.killer].kills, c.killer == c.victim ? 0 : 1);
    }
    SetUp();
    join(1, "a", 0);
    feed(packet(PACKET_KILL_ACTION).u8(1).u8(1).u8(7).u8(0)); // unknown type: ignored
    EXPECT_EQ(players[1].alive, 1);
}

TEST_F(Network, LocalDeathStartsTheCountdown) {
    join(0, "me", 0);
    Player& killer = join(1, "k", 1);
    killer.pos[0] = 7;
    feed(packet(PACKET_KILL_ACTION).u8(0).u8(1).u8(0).u8(8));
    // The countdown starts at the time sent, and the shown value of 255 equals no second of it, so
    // the first one counts as new. The damage source is where the killer stood.
    EXPECT_EQ(gamestate.respawn_time, 8);
    EXPECT_EQ(gamestate.respawn_countdown_shown, 255);
    EXPECT_EQ(gamestate.damage_source[0], 7.0F);
    EXPECT_EQ(sounds.back(), "wav/death.wav");
    EXPECT_EQ(camera.mode, CAMERA_MODE_DEATH);
}

TEST_F(Network, ChatLines) {
    struct Case {
        int sender, type;
        const char* text;
        const char* line; // nullptr: no chat line
        int color;
        const char* popup;
    };
    // The prefix with name and team appears only for types 0 and 1 from a connected sender, so ids
    // 9, 35 and 4 give bare text. Type 1 takes the team's colour, black for a spectator, but white
    // without a sender. Type 2 is red, type 3 goes to the popup alone, and the unknown type 9 is
    // plain white.
    const Case cases[] = {
        {1, 0, "hello", "blue (Blue): hello", 0xFFFFFF, nullptr},
        {2, 1, "team", "green (Green): team", 0x00FF00, nullptr},
        {3, 1, "watch", "spec (Spectator): watch", 0, nullptr},
        {9, 0, "ghost", "ghost", 0xFFFFFF, nullptr},
        {35, 1, "3", "3", 0xFFFFFF, nullptr}, // the shutdown countdown, from no player
        {4, 1, "[Server] Map ends in 5 minutes", "[Server] Map ends in 5 minutes", 0xFFFFFF, nullptr},
        {1, 2, "system", "system", 0x0000FF, nullptr},
        {1, 3, "centre", nullptr, 0, "centre"},
        {1, 9, "plain", "plain", 0xFFFFFF, nullptr},
    };
    for (const Case& c : cases) {
        SetUp();
        join(1, "blue", 0);
        join(2, "green", 1);
        join(3, "spec", -1);
        feed(packet(PACKET_CHAT_MESSAGE).u8(c.sender).u8(c.type).text(c.text));
        if (c.line) {
            EXPECT_STREQ(chat[0][1], c.line);
            EXPECT_EQ(chat_color[0][1], c.color) << c.line;
        } else {
            EXPECT_STREQ(chat[0][1], "");
        }
        if (c.popup) {
            EXPECT_STREQ(chat_popup, c.popup);
        }
    }
}

TEST_F(Network, ServerSystemLineBecomesTheReason) {
    const std::string reason = "Too many block edits in a short time, please slow down and build with care (limit 90)";
    // Sender 255 with type 2 is kept as the reason for the coming disconnect and not shown in the
    // chat, while the same type from player 1 is an ordinary red line. The kept text wins over the
    // text for the code until it is emptied.
    feed(packet(PACKET_CHAT_MESSAGE).u8(255).u8(2).text(reason.c_str()));
    EXPECT_STREQ(chat[0][1], "");
    EXPECT_EQ(network_reason(10), reason);
    network_custom_reason[0] = '\0';
    EXPECT_STREQ(network_reason(10), "Kicked");
}

TEST(NetworkReason, Table) {
    // A reason left over from another test would hide the table, because it takes precedence for
    // any code. This test has no fixture to clear it.
    network_custom_reason[0] = '\0';
    const std::pair<uint32_t, const char*> cases[] = {
        {1, "Banned"}, {2, "Connection limit"}, {3, "Wrong protocol"}, {4, "Server full"},
        {5, "Server shutdown"}, {10, "Kicked"}, {20, "Invalid name"}, {0, "Unknown"},
        {6, "Unknown"}, {21, "Unknown"}, {0xFFFFFFFF, "Unknown"},
    };
    for (auto [code, text] : cases)
        EXPECT_STREQ(network_reason(code), text) << code;
}

// ---- Game modes -------------------------------------------------------------

Wire state_data(int local, int mode) {
    // The common part of 31 bytes after the id: one for the player, three for the fog, six for the
    // team colours, ten for each name and one for the mode. The caller appends what belongs to the
    // mode: 52 bytes for mode 0, or a count and territories for mode 1.
    Wire w = packet(PACKET_STATE_DATA).u8(local).u8(255).u8(128).u8(0); // fog blue, green, red
    w.u8(255).u8(0).u8(0).u8(0).u8(255).u8(0);                           // team colours
    // Names fill ten bytes without needing a terminator. "Blue" is padded with six bytes, while
    // "Greenteam1" uses all ten, so the reader has to add the terminator itself.
    w.text("Blue", false).pad(6).text("Greenteam1", false).u8(mode);
    return w;
}

TEST_F(Network, StateDataFillsTheTeamsAndClampsTheTerritoryCount) {
    // The count claims 200 territories but only 16 follow. Each takes 13 bytes, three floats and a
    // team, so the tail is 1 + 16 * 13 = 209 bytes.
    Wire w = state_data(3, 1).u8(200);
    for (int i = 0; i < 16; i++)
        w.f32(i * 64.0F).f32(0).f32(0).u8(i % 2);
    ASSERT_EQ(w.b.size(), 1U + 31 + 209);
    feed(w);
    EXPECT_EQ(gamestate.local_player_id, 3);
    EXPECT_STREQ(gamestate.teams[0].name, "Blue");
    EXPECT_STREQ(gamestate.teams[1].name, "Greenteam1");
    EXPECT_EQ(gamestate.teams[0].blue, 255);
    EXPECT_EQ(gamestate.teams[1].green, 255);
    EXPECT_FLOAT_EQ(fog_color[0], 0.0F);
    EXPECT_FLOAT_EQ(fog_color[2], 1.0F);
    EXPECT_EQ(gamestate.gamemode, GAMEMODE_TC);
    EXPECT_EQ(gamestate.tc.territory_count, GAMESTATE_TERRITORIES);
    EXPECT_EQ(gamestate.tc.territories[15].pos[0], 960.0F);
    EXPECT_EQ(camera.mode, CAMERA_MODE_OVERVIEW);

    // Mode 7 is logged and the mode in force stays, so later packets are still handled under the
    // rules of a known one.
    std::string log = logged([] { feed(state_data(3, 7)); });
    EXPECT_NE(log.find("Unknown gamemode!"), std::string::npos);
    EXPECT_EQ(gamestate.gamemode, GAMEMODE_TC);
}

// The server announces the players in the game before the state data that names
// the teams; their join lines come once the names are known.
TEST_F(Network, JoinLinesOfADownloadWaitForTheTeamNames) {
    // The names are blanked so that a line written too early would show an empty team name.
    set_team(0, "", 0, 0, 0);
    set_team(1, "", 0, 0, 0);
    feed(packet(PACKET_MAP_START).u32(100));
    feed(packet(PACKET_EXISTING_PLAYER).u8(2).u8(1).u8(0).u8(2).u32(0).u8(1).u8(2).u8(3).text("alice"));
    feed(packet(PACKET_EXISTING_PLAYER).u8(7).u8(0xFF).u8(0).u8(2).u32(0).u8(1).u8(2).u8(3).text("bob"));
    EXPECT_STREQ(chat[0][1], "") << "no line without the team's name";
    feed(state_data(0, 0).pad(52));
    EXPECT_STREQ(chat[0][2], "alice joined the Greenteam1 team");
    EXPECT_STREQ(chat[0][1], "bob joined the Spectator team");
    // After the download a newcomer's line comes at once.
    feed(packet(PACKET_EXISTING_PLAYER).u8(9).u8(0).u8(0).u8(2).u32(0).u8(1).u8(2).u8(3).text("carol"));
    EXPECT_STREQ(chat[0][1], "carol joined the Blue team");
}

TEST_F(Network, IntelStateAndCapture) {
    // Bit 0: a first-team player carries the second team's intel.
    Wire w = state_data(0, 0).u8(1).u8(2).u8(10).u8(1);
    w.f32(1).f32(2).f32(3);                             // first team's intel lies here
    w.u8(4).pad(11);                                    // carried by player 4
    w.f32(5).f32(6).f32(7).f32(8).f32(9).f32(10);
    feed(w);
    // The points of this mode are kept as sent, without the swap of axes: the third number of the
    // first intel stays 3, and that of the second base stays 10.
    EXPECT_EQ(gamestate.ctf.team_2_score, 2);
    EXPECT_EQ(gamestate.ctf.team_1_intel.pos[2], 3.0F);
    EXPECT_EQ(gamestate.ctf.team_2_intel.carrier, 4);
    EXPECT_EQ(gamestate.ctf.team_2_base[2], 10.0F);
    // The stored mask is the reverse of the wire's: wire bit 0 becomes 2, the second team's intel
    // being away, and wire bit 1 becomes 1. Code that tests this field must not use the packet's
    // meaning.
    EXPECT_EQ(gamestate.ctf.intels, 2);
    // Bit 1: the first team's intel is carried; its block holds the carrier.
    Wire first = state_data(0, 0).u8(0).u8(0).u8(10).u8(2);
    // A carried intel still takes the 12 bytes of a position: the carrier's id and 11 bytes of
    // padding. The blocks behind it therefore stay at the same offsets.
    first.u8(6).pad(11).f32(1).f32(2).f32(3);
    first.f32(5).f32(6).f32(7).f32(8).f32(9).f32(10);
    feed(first);
    EXPECT_EQ(gamestate.ctf.intels, 1);
    EXPECT_EQ(gamestate.ctf.team_1_intel.carrier, 6);
    EXPECT_EQ(gamestate.ctf.team_2_intel.pos[1], 2.0F);
    // Goes back to the first state, with scores 1 and 2 and player 4 holding the second team's
    // intel, because the captures below build on it.
    feed(w);

    Player& p = join(4, "runner", 0);
    feed(packet(PACKET_INTEL_CAPTURE).u8(4).u8(1));
    EXPECT_EQ(gamestate.ctf.team_1_score, 2);
    EXPECT_EQ(gamestate.ctf.intels, 2); // until the next PacketMoveObject
    // A capture is worth ten points to the player and one to the team, whose score goes from 1 to
    // 2.
    EXPECT_EQ(p.kills, 10);
    EXPECT_STREQ(chat[0][1], "runner has captured the Greenteam1 Intel");
    // A score announced near the top of its 32 bits stops there.
    p.kills = INT32_MAX - 3;
    feed(packet(PACKET_INTEL_CAPTURE).u8(4).u8(0));
    EXPECT_EQ(p.kills, INT32_MAX);
    join(5, "victim", 1);
    feed(packet(PACKET_KILL_ACTION).u8(5).u8(4).u8(0).u8(5));
    EXPECT_EQ(p.kills, INT32_MAX);
    feed(packet(PACKET_INTEL_CAPTURE).u8(4).u8(1));
    EXPECT_STREQ(chat_popup, "Blue Team Wins!");
    EXPECT_EQ(sounds.back(), "wav/horn.wav");

    // Object 1 is the second team's intel. Moving it puts it back on the ground, which clears the
    // carried bit that the captures had left set.
    feed(packet(PACKET_MOVE_OBJECT).u8(1).u8(0).f32(1).f32(2).f32(3));
    EXPECT_EQ(gamestate.ctf.intels, 0);
    // The packet names only the player. Which intel is meant follows from the team: a first-team
    // player can only take the second team's, bit value 2.
    feed(packet(PACKET_INTEL_PICKUP).u8(4));
    EXPECT_EQ(gamestate.ctf.intels, 2);
    EXPECT_STREQ(chat[0][1], "runner has the Greenteam1 Intel");
    feed(packet(PACKET_INTEL_DROP).u8(4).f32(11).f32(12).f32(13));
    EXPECT_EQ(gamestate.ctf.intels, 0);
    EXPECT_EQ(gamestate.ctf.team_2_intel.pos[0], 11.0F);
    // Territory packets mean nothing in this mode.
    feed(packet(PACKET_TERRITORY_CAPTURE).u8(0).u8(0).u8(1));
    EXPECT_STREQ(chat[0][1], "runner has dropped the Greenteam1 Intel");
}

TEST_F(Network, TerritoryCaptureNamesTheGridSquare) {
    gamestate.gamemode = GAMEMODE_TC;
    gamestate.tc.territory_count = 2;
    // A grid square is 64 blocks wide: 100 / 64 gives 1, the letter B, and 300 / 64 gives 4, shown
    // as 5 because the numbers start at 1.
    gamestate.tc.territories[1] = {{100, 300, 10}, 0};
    feed(packet(PACKET_TERRITORY_CAPTURE).u8(1).u8(0).u8(1));
    EXPECT_STREQ(chat[0][1], "Green have captured B5");
    EXPECT_EQ(gamestate.tc.territories[1].team, 1);

    // Indexes at or past the count change nothing; hostile floats give a valid square.
    feed(packet(PACKET_TERRITORY_CAPTURE).u8(2).u8(0).u8(1));
    EXPECT_STREQ(chat[0][2], "");
    // NaN falls back to the first column and 1e30 is held to the last row, giving A8. Converting
    // such floats to integers without limits is undefined in C++.
    gamestate.tc.territories[0] = {{NAN, 1e30F, 0}, 0};
    feed(packet(PACKET_TERRITORY_CAPTURE).u8(0).u8(1).u8(0));
    EXPECT_STREQ(chat[0][1], "Blue have captured A8");
    EXPECT_STREQ(chat_popup, "Blue Team Wins!");

    // The rate is a signed byte, so 0xFE is -2. The progress is held between 0 and 1: 3.5 becomes
    // 1, and NaN below becomes 0.
    feed(packet(PACKET_PROGRESS_BAR).u8(1).u8(1).u8(0xFE).f32(3.5F));
    EXPECT_EQ(gamestate.progressbar.progress, 1.0F);
    EXPECT_EQ(gamestate.progressbar.rate, -2.0F);
    feed(packet(PACKET_PROGRESS_BAR).u8(1).u8(1).u8(1).f32(NAN));
    EXPECT_EQ(gamestate.progressbar.progress, 0.0F);
}

TEST_F(Network, SuppliesAndFog) {
    gamestate.local_player_id = 2;
    join(2, "me", 0).weapon = 2;
    join(3, "other", 1).weapon = 0;
    feed(packet(PACKET_SET_HP).u8(40).u8(1).f32(1).f32(2).f32(3));
    EXPECT_EQ(gamestate.health, 40);
    // The source of the damage is converted like any other point: depth 3 gives height 63 - 3 =
    // 60.
    EXPECT_EQ(gamestate.damage_source[1], 60.0F);
    EXPECT_EQ(sounds.back(), "wav/hitplayer.wav");
    // A restock fills the reserve and leaves the magazine as it is.
    gamestate.ammo = 2;
    gamestate.ammo_reserved = 5;
    feed(packet(PACKET_RESTOCK));
    EXPECT_EQ(gamestate.health, 100);
    EXPECT_EQ(gamestate.ammo, 2);
    // The full reserve of weapon 2, taken from the local player's weapon, since the restock packet
    // here has no payload.
    EXPECT_EQ(gamestate.ammo_reserved, 48);
    // For the local player the two numbers are taken as sent, magazine first. For another player
    // they are not used: player 3 ends with 10 rounds, the full magazine of weapon 0.
    feed(packet(PACKET_WEAPON_RELOAD).u8(2).u8(1).u8(2));
    EXPECT_EQ(gamestate.ammo, 1);
    EXPECT_EQ(gamestate.ammo_reserved, 2);
    feed(packet(PACKET_WEAPON_RELOAD).u8(3).u8(1).u8(2));
    EXPECT_EQ(players[3].ammo, 10);
    // The first of the four bytes is not part of the colour. Blue, green and red follow, so the
    // final 255 is red.
    feed(packet(PACKET_FOG_COLOR).u8(0).u8(0).u8(0).u8(255));
    EXPECT_EQ(fog_color[0], 1.0F);
    EXPECT_EQ(fog_color[2], 0.0F);
}

// ---- Block edits -------------------------------------------------------------

class NetworkMap : public Network {
protected:
    void SetUp() override {
        // The base comes first because it resets the protocol state. The map is then made new, so
        // a test that calls SetUp between edits gets back the blocks it has destroyed.
        Network::SetUp();
        map_init();
        // A wall, so that what stays of the column around x 10 keeps its hold.
        for (int x = 6; x <= 14; x++)
            for (int y = 1; y < 6; y++)
                map_set(x, y, 20, 0x112233);
    }
};

Wire block_action(int type, int x, int y, int z) {
    // Takes program coordinates and writes them in wire order, x, z and then depth 63 - y. The
    // acting player is always 1, so a test that cares about the colour has to join that id.
    return packet(PACKET_BLOCK_ACTION).u8(1).u8(type).u32(x).u32(z).u32(63 - y);
}

TEST_F(NetworkMap, BlockActionsKeepTheBottomLayers) {
    feed(block_action(1, 10, 1, 20));
    EXPECT_TRUE(map_isair(10, 1, 20));
    feed(block_action(1, 10, 0, 20));
    EXPECT_FALSE(map_isair(10, 0, 20));

    // The first edit has already removed the block at y 1, which must be present again for the
    // spade check to mean anything.
    SetUp();
    feed(block_action(2, 10, 1, 20)); // the spade keeps y 0 and 1, takes y 2
    EXPECT_FALSE(map_isair(10, 1, 20));
    EXPECT_TRUE(map_isair(10, 2, 20));
    EXPECT_FALSE(map_isair(10, 3, 20));

    SetUp();
    // Centred on y 3, this takes the block above and the one below as well, y 2 to 4, and leaves y
    // 1 and 5 of the column.
    feed(block_action(3, 10, 3, 20));
    for (int y = 2; y <= 4; y++)
        EXPECT_TRUE(map_isair(10, y, 20)) << y;
    EXPECT_FALSE(map_isair(10, 5, 20));
    EXPECT_FALSE(map_isair(10, 1, 20));
}

TEST_F(NetworkMap, BuildUsesThePlayersColour) {
    join(1, "b", 0).color = {1, 2, 3};
    feed(block_action(0, 30, 10, 40));
    // The map stores red in the lowest byte, so red 1, green 2 and blue 3 read back as 0x030201.
    EXPECT_EQ(map_get(30, 10, 40), 0x030201U);
    feed(block_action(0, INT32_MIN + 5, 10, 40)); // far outside: nothing, no overflow
}

TEST_F(NetworkMap, BlockLineFillsOnlyAir) {
    join(1, "b", 0).color = {9, 9, 9};
    map_set(10, 7, 20, 0x445566);
    // Wire (x, y, depth) from (8, 20, 56) to (12, 20, 56): program y 7, through the block at x 10.
    feed(packet(PACKET_BLOCK_LINE).u8(1).u32(8).u32(20).u32(56).u32(12).u32(20).u32(56));
    for (int x = 8; x <= 12; x++)
        EXPECT_FALSE(map_isair(x, 7, 20)) << x;
    // The line runs through this block but leaves its colour alone, and still goes on to its far
    // end at x 12, which is included.
    EXPECT_EQ(map_get(10, 7, 20), 0x445566U);
    EXPECT_EQ(map_get(12, 7, 20), 0x090909U);
    EXPECT_TRUE(map_isair(13, 7, 20));
    // Start and end are the same, which must give one block and not none. Depth 3 is height 60.
    feed(packet(PACKET_BLOCK_LINE).u8(1).u32(3).u32(3).u32(3).u32(3).u32(3).u32(3));
    EXPECT_EQ(map_get(3, 60, 3), 0x090909U);
}

// ---- Map download and cache ---------------------------------------------------

// A valid 512 x 512 VXL: each column solid from `top` down with one coloured cell.
Bytes flat_vxl(int top, uint32_t color) {
    // Eight bytes for each column: a header of four, whose leading 0 marks the last span, and one
    // colour, lowest byte first. All 512 * 512 columns make 2 097 152 bytes. A top of 40 is height
    // 63 - 40 = 23 in the program.
    Bytes v;
    for (int i = 0; i < 512 * 512; i++) {
        const uint8_t span[8] = {0, static_cast<uint8_t>(top), static_cast<uint8_t>(top), 0,
                                 static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                                 static_cast<uint8_t>(color >> 16), 0};
        v.insert(v.end(), span, span + 8);
    }
    return v;
}

Bytes zlib(const Bytes& data) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    // The bound is the largest size the result can have, so the compression cannot run out of
    // room. The buffer is then cut to the bytes really written, as the zlib stream must end
    // exactly there.
    Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

uint32_t crc32_of(const Bytes& data) { return libdeflate_crc32(0, data.data(), data.size()); }

// Two names for network_server, which decides whether a cached map counts for the server being
// joined. Nothing connects to either of them.
constexpr const char* SERVER_A = "127.0.0.1:32887";
constexpr const char* SERVER_B = "127.0.0.2:32887";

// Runs each test in a directory of its own, because the cache path is relative to the working
// directory. The process id in its name keeps test processes running side by side apart.
class NetworkDownload : public Network {
protected:
    void SetUp() override {
        Network::SetUp();
        old = std::filesystem::current_path();
        dir = std::filesystem::temp_directory_path() / ("network_test_" + std::to_string(getpid()));
        // An earlier process with the same id may have left files behind, and a stale cache file
        // would change the client's answer.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "cache");
        std::filesystem::current_path(dir);
        map_init();
        std::snprintf(network_server, sizeof network_server, "%s", SERVER_A);
    }
    void TearDown() override {
        // The process must leave the directory before it is deleted, or the following tests would
        // start in one that no longer exists.
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
        Network::TearDown();
    }
    // Map start (long form when `crc` is given), the stream in chunks, state data.
    static void download(const Bytes& stream, const uint32_t* crc) {
        // Sends the whole stream whatever the client answers, so a join served from the cache
        // still receives every chunk. Without a CRC the start packet is the short form, which
        // gives the client nothing to look up.
        Wire start = packet(PACKET_MAP_START).u32(static_cast<uint32_t>(stream.size()));
        // The CRC goes highest byte first, unlike the little-endian u32 fields, and so has to be
        // written byte by byte.
        if (crc)
            start.u8(*crc >> 24).u8(*crc >> 16).u8(*crc >> 8).u8(*crc).text("hill");
        feed(start);
        for (size_t at = 0; at < stream.size(); at += 8192) {
            Wire chunk = packet(PACKET_MAP_CHUNK);
            chunk.b.insert(chunk.b.end(), stream.begin() + at,
                           stream.begin() + std::min(stream.size(), at + 8192));
            feed(chunk);
        }
        // The state data ends the download: on it the client inflates what it has collected and
        // shows the map. The 52 bytes are the tail for mode 0.
        feed(state_data(0, 0).pad(52));
    }
    // Eight upper-case hex digits with leading zeros. It has to match the client's own naming,
    // because the tests use it to plant files and to find the ones written.
    static std::string cache_name(uint32_t crc) {
        char name[32];
        std::snprintf(name, sizeof name, "cache/%08X.vxl", crc);
        return name;
    }
    std::filesystem::path old, dir;
};

TEST_F(NetworkDownload, LongFormWritesTheCacheAndTheSecondJoinUsesIt) {
    Bytes vxl = flat_vxl(40, 0x00AA0000); // red 0xAA in the store's order
    uint32_t crc = crc32_of(vxl);
    Bytes stream = zlib(vxl);
    download(stream, &crc);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0], packet(PACKET_MAP_CACHED).u8(0).b);
    EXPECT_EQ(map_get(100, 23, 100), 0x0000AAU);
    EXPECT_TRUE(map_isair(100, 24, 100));
    // The cache holds the inflated map byte for byte, so its CRC can be compared with the
    // announced one without decompressing anything.
    EXPECT_EQ(*file_read(cache_name(crc).c_str(), vxl.size()), std::string(vxl.begin(), vxl.end()));
    EXPECT_EQ(network_map_received, stream.size());
    EXPECT_FALSE(network_map_transfer);

    // Puts the plain map back. The colour checked after the second join can then only come from
    // the cached file.
    map_init();
    sent.clear();
    log_set_level(LOG_INFO);
    std::string log = logged([&] { download(stream, &crc); });
    log_set_level(LOG_TRACE);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0], packet(PACKET_MAP_CACHED).u8(1).b);
    EXPECT_TRUE(network_map_cached);
    EXPECT_EQ(map_get(100, 23, 100), 0x0000AAU);
    // Counted, not inflated: the path shows once, for the lookup, and is not written.
    EXPECT_EQ(network_map_received, stream.size());
    size_t first = log.find(cache_name(crc));
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(cache_name(crc), first + 1), std::string::npos);
}

// A CRC-32 is easily forged: a map cached from one server is not another's on its
// announcement alone.
TEST_F(NetworkDownload, AMapCachedForOneServerIsDownloadedForAnother) {
    Bytes vxl = flat_vxl(40, 0x00AA0000);
    uint32_t crc = crc32_of(vxl);
    Bytes stream = zlib(vxl);
    download(stream, &crc);
    struct Join {
        const char* server;
        uint8_t cached;
    };
    // B downloads the same bytes, and is then listed too.
    for (Join join : {Join {SERVER_B, 0}, Join {SERVER_B, 1}, Join {SERVER_A, 1}}) {
        std::snprintf(network_server, sizeof network_server, "%s", join.server);
        map_init();
        sent.clear();
        download(stream, &crc);
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0], packet(PACKET_MAP_CACHED).u8(join.cached).b) << join.server;
        EXPECT_EQ(map_get(100, 23, 100), 0x0000AAU);
    }
}

TEST_F(NetworkDownload, DamagedCacheFilesAreDownloadedAgain) {
    Bytes vxl = flat_vxl(40, 0x00AA0000);
    uint32_t crc = crc32_of(vxl);
    Bytes stream = zlib(vxl);
    // The first damage changes the length. The second flips one bit and keeps the length, so only
    // the contents can give it away.
    const std::function<void(std::string*)> damages[] = {
        [](std::string* s) { s->resize(s->size() / 2); },
        [](std::string* s) { (*s)[1000] ^= 1; },
    };
    for (const auto& damage : damages) {
        std::string bytes(vxl.begin(), vxl.end());
        damage(&bytes);
        ASSERT_TRUE(file_write_atomic(cache_name(crc).c_str(), bytes.data(), bytes.size()));
        map_init();
        sent.clear();
        download(stream, &crc);
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0], packet(PACKET_MAP_CACHED).u8(0).b);
        EXPECT_EQ(map_get(100, 23, 100), 0x0000AAU);
        EXPECT_EQ(file_size(cache_name(crc).c_str()), static_cast<int>(vxl.size())); // repaired
    }
}

TEST_F(NetworkDownload, AFifoInTheCacheIsPassedBy) {
    Bytes vxl = flat_vxl(40, 0x00AA0000);
    uint32_t crc = crc32_of(vxl);
    // Opening a FIFO for reading waits until somebody writes to it. The client has to look at the
    // file type first, or this test would hang.
    ASSERT_EQ(mkfifo(cache_name(crc).c_str(), 0644), 0);
    std::string log = logged([&] { download(zlib(vxl), &crc); });
    EXPECT_NE(log.find("cannot be used (not a regular file), downloading the map"), std::string::npos) << log;
    EXPECT_EQ(sent[0], packet(PACKET_MAP_CACHED).u8(0).b);
    EXPECT_EQ(map_get(100, 23, 100), 0x0000AAU);
    EXPECT_EQ(file_size(cache_name(crc).c_str()), static_cast<int>(vxl.size())) << "replaced by the map";
}

TEST_F(NetworkDownload, OnlyCleanMapsAreCached) {
    // Streams that inflate to junk (here zeros, one column each and the rest left
    // over) are shown as far as they read, but none is kept.
    for (int i = 0; i < 10; i++) {
        // A zero column takes 8 bytes, so all columns together read 2 MiB and 1 MiB is left over.
        // The differing last byte gives every stream a CRC of its own, so no two would share a
        // cache name.
        Bytes junk(3 * 1024 * 1024, 0);
        junk.back() = static_cast<uint8_t>(i);
        download(zlib(junk), nullptr);
    }
    Bytes vxl = flat_vxl(40, 0x00AA0000);
    // One byte behind an otherwise valid map. It does not disturb the reading, but it is enough to
    // keep the map out of the cache.
    vxl.push_back(7);
    std::string log = logged([&] { download(zlib(vxl), nullptr); });
    EXPECT_EQ(map_get(100, 23, 100), 0x0000AAU) << "a map with a byte too many is still shown";
    EXPECT_NE(log.find("is not written"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cache"));
}

TEST_F(NetworkDownload, ShortFormAlwaysDownloads) {
    Bytes vxl = flat_vxl(50, 0x0000BB00);
    uint32_t crc = crc32_of(vxl);
    std::string bytes(vxl.begin(), vxl.end());
    // A perfect cache file is in place, yet the short form announces no CRC. The client cannot
    // look it up, sends no answer about the cache and shows the downloaded stream.
    ASSERT_TRUE(file_write_atomic(cache_name(crc).c_str(), bytes.data(), bytes.size()));
    download(zlib(vxl), nullptr);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(network_map_cached);
    EXPECT_EQ(map_get(1, 13, 1), 0x00BB00U);
}

TEST_F(NetworkDownload, StreamsInflatingPastTheCapAreRefused) {
    // Zeros compress to a tiny stream, so the limit on received bytes never comes into play. The
    // refusal has to come from the limit on the inflated size.
    Bytes zeros(MAP_VXL_MAX_SIZE + 4096, 0);
    Bytes stream = zlib(zeros);
    zeros = Bytes();
    std::string log = logged([&] { download(stream, nullptr); });
    EXPECT_NE(log.find("refused"), std::string::npos);
    EXPECT_FALSE(map_isair(5, 0, 5)); // the flat map stays
    EXPECT_TRUE(std::filesystem::is_empty(dir / "cache"));

    // These bytes are no zlib stream at all, which is reported differently from one that grows too
    // large.
    log = logged([&] { download(Bytes {1, 2, 3, 4, 5}, nullptr); });
    EXPECT_NE(log.find("does not decompress"), std::string::npos);
}

TEST_F(NetworkDownload, DownloadsPastTheCapAreRefused) {
    log_set_level(LOG_INFO);
    std::string log = logged([] {
        // The announced size is 0, so the limit must rest on the bytes that arrive and not on what
        // the server says.
        feed(packet(PACKET_MAP_START).u32(0));
        Wire chunk = packet(PACKET_MAP_CHUNK).pad(60000);
        // Runs one chunk further than the cap needs, so the total passes it whatever the remainder
        // of the division by 60000.
        for (size_t sent_bytes = 0; sent_bytes <= MAP_VXL_MAX_SIZE + 60000; sent_bytes += 60000)
            feed(chunk);
        feed(state_data(0, 0).pad(52));
    });
    log_set_level(LOG_TRACE);
    EXPECT_NE(log.find("map download passes"), std::string::npos);
    EXPECT_LE(network_map_received, MAP_VXL_MAX_SIZE);
    EXPECT_EQ(log.find("does not decompress"), std::string::npos); // nothing left to inflate
}

int disconnected_calls = 0;

TEST_F(NetworkDownload, ALostConnectionDropsTheDownloadAndShowsTheReason) {
    NetworkEffects effects {};
    effects.disconnected = [] { disconnected_calls++; };
    network_set_effects(effects);
    disconnected_calls = 0;
    feed(packet(PACKET_MAP_START).u32(100000));
    feed(packet(PACKET_MAP_CHUNK).pad(5000));
    // Makes sure a download is open. Otherwise the checks after the loss would pass without
    // testing anything.
    ASSERT_TRUE(network_map_transfer);
    std::string log = logged([] { network_connection_lost("Kicked"); });
    EXPECT_FALSE(network_map_transfer) << "the window would stay black";
    EXPECT_FALSE(network_connected);
    EXPECT_EQ(1, disconnected_calls);
    EXPECT_STREQ(chat_popup, "Kicked");
    EXPECT_NE(log.find("map download dropped after 5000 of 100000 bytes"), std::string::npos) << log;
    // The buffer went with it: chunks of no download are not kept, and a state
    // packet finds nothing to inflate.
    feed(packet(PACKET_MAP_CHUNK).pad(5000));
    log = logged([] { feed(state_data(0, 0).pad(52)); });
    EXPECT_EQ(log.find("does not decompress"), std::string::npos) << log;
    EXPECT_FALSE(map_isair(5, 0, 5)) << "the previous map stays";
}

// ---- Addresses ------------------------------------------------------------------

TEST(NetworkAddress, Split) {
    // An expected result of 0 means the text has no usable scheme, and host and port are then not
    // compared.
    struct Case {
        const char* text;
        int ok;
        const char* host;
        int port;
    };
    // The number form holds the four parts of the address lowest byte first: 16777343 is
    // 0x0100007F, read as 7F, 00, 00, 01. Without a port the default of 32887 applies, and a minus
    // sign before the scheme is accepted.
    const Case cases[] = {
        {"kub://16777343", 1, "127.0.0.1", 32887},
        {"kub://127.0.0.1", 1, "127.0.0.1", 32887},
        {"kub://127.0.0.1:1234", 1, "127.0.0.1", 1234},
        {"kub://16777343:1234", 1, "127.0.0.1", 1234},
        {"-kub://10.0.0.2:32887", 1, "10.0.0.2", 32887},
        {"127.0.0.1:1234", 0, "", 0},
        {"", 0, "", 0},
    };
    for (const Case& c : cases) {
        char host[32] = "";
        int port = 0;
        EXPECT_EQ(network_identifier_split(c.text, host, sizeof host, &port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_STREQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    std::string log = logged([] { EXPECT_EQ(network_connect_string("127.0.0.1"), 0); });
    EXPECT_TRUE(log.empty());
}

// ---- Outgoing updates ---------------------------------------------------------

class NetworkUpdates : public Network {
protected:
    void SetUp() override {
        Network::SetUp();
        gamestate.local_player_id = 0;
        Player& me = join(0, "me", 0);
        me.pos[0] = 100;
        me.orientation[0] = 1;
        network_logged_in = 1;
        now = 100;
        // The first call sends whatever differs from the last values sent, which may stem from
        // another test. After it, position, direction, keys and tool count as known, and the
        // timers start at 100.
        network_send_updates(now); // settles the last-sent values
        sent.clear();
    }
    // The packet ids in the order sent, for tests that care which updates go out and not about
    // their contents.
    std::vector<uint8_t> ids() const {
        std::vector<uint8_t> out;
        for (const Bytes& b : sent)
            out.push_back(b[0]);
        return out;
    }
    // Turns in the horizontal plane, from x towards z. The vertical part stays 0, so the angle to
    // the starting direction is exactly the one given.
    void turn(float degrees) {
        float a = degrees * 3.14159265F / 180.0F;
        players[0].orientation[0] = std::cos(a);
        players[0].orientation[2] = std::sin(a);
    }
    float now;
};

TEST_F(NetworkUpdates, PositionAtMostOnceASecondAndOnlyAfterAMove) {
    // Only 0.05 from the position last sent, so nothing goes out even after two seconds. Since
    // nothing was sent, the timer does not move either, and the later calls still count from the
    // start.
    players[0].pos[0] = 100.05F;
    network_send_updates(now + 2);
    EXPECT_TRUE(sent.empty());
    players[0].pos[0] = 100.2F;
    network_send_updates(now + 0.5F);
    EXPECT_TRUE(sent.empty());
    network_send_updates(now + 1.1F);
    ASSERT_EQ(ids(), (std::vector<uint8_t> {PACKET_POSITION_DATA}));
    EXPECT_FLOAT_EQ(wire_f32(sent[0], 1), 100.2F);
    // The depth is the third float, at offset 1 + 2 * 4 = 9. Height 0 is depth 63.
    EXPECT_FLOAT_EQ(wire_f32(sent[0], 9), 63.0F);
    players[0].pos[0] = 110;
    network_send_updates(now + 2.0F); // 0.9 s after the last one
    EXPECT_EQ(sent.size(), 1U);
}

TEST_F(NetworkUpdates, OrientationAtMostTwentyASecondAndOnlyAfterHalfADegree) {
    turn(0.4F);
    network_send_updates(now + 1);
    EXPECT_TRUE(sent.empty());
    // Measured from the direction last sent, which is still 0 degrees because the 0.4 never went
    // out. Comparing with the previous call would see only 0.2 and hold back slow turns for good.
    turn(0.6F);
    network_send_updates(now + 1.01F);
    ASSERT_EQ(ids(), (std::vector<uint8_t> {PACKET_ORIENTATION_DATA}));
    turn(10);
    // Twenty a second means 0.05 s between packets. This call comes 0.03 s after the last one and
    // is held back, while the next comes 0.06 s after it and passes.
    network_send_updates(now + 1.04F);
    EXPECT_EQ(sent.size(), 1U);
    network_send_updates(now + 1.07F);
    EXPECT_EQ(sent.size(), 2U);
}

TEST_F(NetworkUpdates, KeysFireAndToolOnChange) {
    players[0].keys = PLAYER_KEY_FORWARD;
    players[0].input = PLAYER_INPUT_PRIMARY;
    players[0].held_tool = TOOL_BLOCK;
    // Keys, fire and tool have no timer: they go out at the very time of the settling call, and a
    // second call without a change adds nothing.
    network_send_updates(now);
    EXPECT_EQ(ids(), (std::vector<uint8_t> {PACKET_INPUT_DATA, PACKET_WEAPON_INPUT, PACKET_SET_TOOL}));
    EXPECT_EQ(sent[0], packet(3).u8(0).u8(1).b);
    network_send_updates(now);
    EXPECT_EQ(sent.size(), 3U);
    sent.clear();
    network_send_pellet(); // fire bits unchanged: the orientation alone
    EXPECT_EQ(ids(), (std::vector<uint8_t> {PACKET_ORIENTATION_DATA}));
}

TEST_F(NetworkUpdates, NothingWhileDeadSpectatingOrLoggedOut) {
    const std::function<void()> states[] = {
        [] { players[0].alive = 0; },
        [] { players[0].team = -1; },
        [] { network_logged_in = 0; },
    };
    for (const auto& state : states) {
        // Brings back a living, logged-in player before each state is applied, so that each state
        // is tested alone.
        SetUp();
        state();
        players[0].keys = 1;
        players[0].held_tool = 0;
        players[0].pos[0] = 200;
        turn(90);
        // Every kind of update is due: keys, tool, position and direction have changed, and five
        // seconds exceed both timers. Only the state can be what holds them back.
        network_send_updates(now + 5);
        EXPECT_TRUE(sent.empty());
    }
}

TEST(NetworkStats, HistoryOfFortySeconds) {
    network_stats_reset();
    network_stats_tick(1000);
    network_stats[0].incoming = 1;
    // Slot 0 is the running second, and each new second moves the rest up by one. After the loop
    // slot 0 holds the newest value, NETWORK_STATS_SIZE, and the last slot holds the 1 from the
    // start.
    for (int s = 1; s < NETWORK_STATS_SIZE; s++) {
        network_stats_tick(1000.0F + s);
        network_stats[0].incoming = s + 1;
    }
    network_stats_tick(1000.5F + NETWORK_STATS_SIZE - 1); // within the second: no shift
    EXPECT_EQ(network_stats[NETWORK_STATS_SIZE - 1].incoming, 1);
    // One more second: slot 0 starts at 0, the newest value moves to slot 1 and the 1 falls off
    // the end, leaving the 2 as the oldest.
    network_stats_tick(1000.0F + NETWORK_STATS_SIZE);
    EXPECT_EQ(network_stats[0].incoming, 0);
    EXPECT_EQ(network_stats[1].incoming, NETWORK_STATS_SIZE);
    EXPECT_EQ(network_stats[NETWORK_STATS_SIZE - 1].incoming, 2);
}

// ---- The connection over loopback -------------------------------------------

// The scripted peer serviced on a thread of its own while the client connects.
class NetworkLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, so the network library is set up once for the process and not again for each
        // test.
        static bool ready = network_init();
        ASSERT_TRUE(ready);
        ASSERT_TRUE(peer_open(&peer));
    }
    void TearDown() override {
        // The thread must be finished before the peer is closed, since it services that same peer.
        stop_server();
        peer_close(&peer);
    }
    void start_server() {
        // From here on the peer belongs to this thread. A test may read its records only after
        // stop_server, because the join is what makes them complete and visible.
        server = std::thread([this] {
            while (!stop)
                peer_service(&peer, 5);
        });
    }
    // Called by the tests and again by TearDown. The second call finds nothing to join, and
    // neither does one in a test that never started the thread.
    void stop_server() {
        stop = true;
        if (server.joinable())
            server.join();
    }
    TestPeer peer;
    std::thread server;
    // Written by the test and read by the server thread, so a plain bool would be a data race.
    std::atomic<bool> stop {false};
};

TEST_F(NetworkLoopback, RefusedVariantThreeThenFourThenOrderlyDisconnect) {
    // The peer turns protocol variant 3 away with reason 3, the code for a wrong protocol. The
    // client has to go on to variant 4 within the same call to network_connect.
    peer_refuse(&peer, 3, 3);
    start_server();
    std::string log = logged([&] { EXPECT_EQ(network_connect("127.0.0.1", peer_port(&peer)), 1); });
    EXPECT_NE(log.find("server disconnected! reason: Wrong protocol"), std::string::npos);
    EXPECT_TRUE(network_connected);
    network_send_chat(0, "hello");
    EXPECT_GT(network_stats[0].outgoing, 0);
    for (int i = 0; i < 20; i++) { // let the line leave before the disconnect
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    network_disconnect();
    EXPECT_FALSE(network_connected);
    EXPECT_EQ(network_ping(), 0);
    // Stops the thread before the peer's records are read below.
    stop_server();
    EXPECT_EQ(peer.connects, (std::vector<uint32_t> {3, 4}));
    ASSERT_FALSE(peer.received.empty());
    EXPECT_EQ(peer.received.back().bytes[0], PACKET_CHAT_MESSAGE);
    EXPECT_TRUE(peer.client_left);
}

// A server repeats a disconnect whose acknowledgement it has not seen yet, to
// the address of that connection. Here the repeat of the refusal of variant 3
// is sent the moment variant 4's connect request arrives, so that it lands in
// the middle of the new handshake.
struct StaleRefusal {
    // Kept between two calls of the intercept: where the refused request came from, and whether
    // the repeat has already gone out, since it is to be sent once.
    TestPeer* peer = nullptr;
    ENetAddress refused {};
    bool sent = false;
};
// Global because ENet passes the intercept only the host and the event, with no pointer of the
// caller's own.
StaleRefusal stale_refusal;

// ENet calls this for every datagram before handling it, on the server thread. Returning 0 on each
// path lets the datagram through, so the handshakes go on as usual.
int ENET_CALLBACK repeat_the_refusal(ENetHost* host, ENetEvent*) {
    StaleRefusal& s = stale_refusal;
    if (host->receivedDataLength < 2 || s.sent)
        return 0;
    // The first two bytes are the peer id in network order, with flags in the upper bits, which
    // the mask below removes. A client that has no id yet sends the maximum, and that marks a
    // connect request.
    uint16_t peer_id = static_cast<uint16_t>(host->receivedData[0] << 8 | host->receivedData[1]);
    if ((peer_id & ENET_PROTOCOL_MAXIMUM_PEER_ID) != ENET_PROTOCOL_MAXIMUM_PEER_ID)
        return 0; // not a connect request
    // Nothing is recorded yet when the first request passes through here, because the peer handles
    // it only after this function returns.
    if (s.peer->connects.empty()) {
        s.refused = host->receivedAddress; // variant 3's request
        return 0;
    }
    // Peer id 0 (the client's only slot), DISCONNECT acknowledged, reason 3.
    const uint8_t repeat[] = {0, 0, ENET_PROTOCOL_COMMAND_DISCONNECT | int {ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE},
                              0xFF, 0, 1, 0, 0, 0, 3};
    // ENetBuffer wants a pointer to writable data even for sending, hence the cast. The bytes are
    // only read.
    ENetBuffer buffer {const_cast<uint8_t*>(repeat), sizeof repeat};
    // Sent from the server's own socket, so the datagram comes from the address the client is
    // talking to. It goes to where variant 3's request came from.
    enet_socket_send(host->socket, &s.refused, &buffer, 1);
    s.sent = true;
    return 0;
}

TEST_F(NetworkLoopback, ARepeatedRefusalDoesNotEndTheNextVariant) {
    peer_refuse(&peer, 3, 3);
    // Set before the thread starts, because the intercept uses it there. The assignment also
    // clears the sent flag and the stored address.
    stale_refusal = {&peer};
    peer.host->intercept = repeat_the_refusal;
    start_server();
    EXPECT_EQ(network_connect("127.0.0.1", peer_port(&peer)), 1);
    network_disconnect();
    stop_server();
    // Shows that the repeat really went out. Without it, reaching variant 4 would prove nothing
    // about stale packets.
    EXPECT_TRUE(stale_refusal.sent);
    EXPECT_EQ(peer.connects, (std::vector<uint32_t> {3, 4}));
}

TEST_F(NetworkLoopback, SilentServerFailsBothVariants) {
    // The peer's socket is open but never serviced: no connect event ever comes.
    EXPECT_EQ(network_connect("127.0.0.1", peer_port(&peer)), 0);
    EXPECT_FALSE(network_connected);
    // No server gave a reason here, so the client supplies its own text once the attempts have
    // failed.
    EXPECT_STREQ(chat_popup, "No response");
}

} // namespace
