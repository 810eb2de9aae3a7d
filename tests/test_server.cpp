// The match rules of the local server, driven without a network: packets go in
// through server_receive, time through server_tick, and a recording transport
// keeps everything the server sends.
#include "map.h"
#include "map_store.h"
#include "network_codec.h"
#include "player.h"
#include "server.h"

#include "support/wire.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One packet as the server handed it to the transport. The bytes are an own copy, because the span
// passed to record_send is only a view of memory that the server may reuse.
struct Sent {
    Bytes bytes;
    bool reliable;
};
// Indexed by client id, oldest packet first. These two records live outside the fixture so that
// the free functions given to server_init can reach them, which is why start() has to empty them.
std::vector<Sent> sent[SERVER_PLAYERS_MAX];
std::vector<std::pair<int, uint32_t>> disconnects;

void record_send(int client, std::span<const uint8_t> packet, bool reliable) {
    sent[client].push_back({Bytes(packet.begin(), packet.end()), reliable});
}
void record_disconnect(int client, uint32_t reason) { disconnects.emplace_back(client, reason); }

// Both tables are indexed by the weapon number used in packets: 0 is the rifle, 1 the SMG.
constexpr int WEAPONS_MAGAZINE[3] = {10, 30, 6};
constexpr int WEAPONS_RESERVE[3] = {50, 120, 48};
// Depth grows downwards: GROUND - 1 is the free cell just above the surface, GROUND + 1 the first
// one below it.
constexpr int GROUND = 40; // depth of the flat ground's top block

// A flat map: every column solid from GROUND down, one coloured top cell; columns
// with x >= 500 are water (only the bottom layer).
Bytes flat_map() {
    Bytes v;
    for (int y = 0; y < 512; y++) {
        for (int x = 0; x < 512; x++) {
            uint8_t top = x >= 500 ? 63 : GROUND;
            // One span describes the whole column: the leading 0 marks it as the last span, the
            // coloured run goes from top to top, so one cell, and the last four bytes are its
            // colour. Everything below the run counts as solid.
            const uint8_t span[8] = {0, top, top, 0, 60, 160, 60, 0};
            v.insert(v.end(), span, span + 8);
        }
    }
    return v;
}

// Each test calls start() itself instead of relying on a SetUp, so that it can change the
// configuration first or run several servers in a loop. Such loops shut the server down at the end
// of each round, so TearDown then calls server_shutdown a second time.
class Server : public ::testing::Test {
protected:
    // Lives as long as one test: what an adjust function sets also holds for later start() calls
    // in that test.
    ServerConfig config;

    // Takes a plain function pointer, so an adjusting lambda cannot capture anything. The records
    // are emptied before server_init, so whatever the server sends from its first moment on is
    // kept.
    void start(void (*adjust)(ServerConfig*) = nullptr) {
        for (auto& s : sent)
            s.clear();
        disconnects.clear();
        config.welcome.clear();
        if (adjust)
            adjust(&config);
        // Built once for all tests, since it takes 512 x 512 x 8 bytes, or 2 MiB. A failed ASSERT
        // in here only leaves start(); the test body would still go on.
        static const Bytes map = flat_map();
        ASSERT_EQ(server_init(config, {record_send, record_disconnect, nullptr}, map, "flat"), 1);
    }
    void TearDown() override { server_shutdown(0); }

    void ticks(int n) {
        for (int i = 0; i < n; i++)
            server_tick();
    }
    // The server runs 60 ticks a second, so 0.75 s is 45 ticks. Rounding, not truncating, keeps a
    // product that lands just under a whole number from losing a tick.
    void seconds(float s) { ticks(static_cast<int>(std::lround(s * 60.0F))); }
    // The packet is handled before this returns, so a test may check the answer without a tick in
    // between, unless the rule itself needs time.
    void send(int id, const Wire& w) { server_receive(id, w.b); }

    // Connects and downloads the map; returns the id.
    int connect(uint32_t protocol = 3) {
        // All players made here share one address, so a test about the address limit has to call
        // server_admit itself.
        uint32_t reason = 0;
        int id = server_admit(protocol, 0x0100007F, &reason);
        EXPECT_GE(id, 0) << "reason " << reason;
        // State data is the last step of the download, so its arrival means that the client may
        // join. The limit of 600 ticks, 10 s, keeps a stalled download from hanging the test. A
        // protocol 4 client would run into it, as its download waits for PACKET_MAP_CACHED.
        for (int i = 0; i < 600 && !has(id, PACKET_STATE_DATA); i++)
            server_tick();
        return id;
    }
    int join(int team, int weapon = 0, const std::string& name = "someone") {
        // The returned id does not promise a living player on the requested team: the server may
        // balance the teams or kick the client for its name. A team of -1 goes out as the byte 255
        // and makes a spectator.
        int id = connect();
        send(id, Wire(PACKET_EXISTING_PLAYER).u8(id).u8(team).u8(weapon).u8(2).u32(0).u8(0).u8(0).u8(0).text(name));
        return id;
    }
    // Puts a player's eye at this wire point (on the ground at GROUND - 2.4 by default).
    void place(int id, float x, float y, float z = GROUND - 2.4F) {
        // Moves the player directly in the server, past the checks that a position packet goes
        // through. Tests use it to bring the simulation close to the point they report next.
        float p[3] = {x, y, z};
        server_debug_place(id, p);
    }
    void look(int id, float x, float y, float z) { send(id, Wire(PACKET_ORIENTATION_DATA).f32(x).f32(y).f32(z)); }
    // The wait comes first because the server refuses a position sooner than 0.7 s after the last
    // one. The simulation runs on during these 45 ticks, so a player in the air or walking will
    // have moved.
    void position(int id, float x, float y, float z) {
        seconds(0.75F);
        send(id, Wire(PACKET_POSITION_DATA).f32(x).f32(y).f32(z));
    }
    // Bit 0 is the primary trigger. The byte carries both buttons, so either call also releases
    // the secondary one, bit 1.
    void fire(int id, bool on) { send(id, Wire(PACKET_WEAPON_INPUT).u8(id).u8(on ? 1 : 0)); }
    void tool(int id, int t) { send(id, Wire(PACKET_SET_TOOL).u8(id).u8(t)); }
    // Type 0 builds, 1 digs one cell and 2 is the spade's secondary dig of three cells. The server
    // itself uses type 3 for a grenade blast.
    void block(int id, int type, int x, int y, int z) {
        send(id, Wire(PACKET_BLOCK_ACTION).u8(id).u8(type).s32(x).s32(y).s32(z));
    }

    // Returns copies in the order of sending, so a result stays valid after clear() and while more
    // packets are recorded.
    std::vector<Bytes> of(int id, uint8_t packet) const {
        std::vector<Bytes> out;
        for (const Sent& s : sent[id])
            if (s.bytes[0] == packet)
                out.push_back(s.bytes);
        return out;
    }
    bool has(int id, uint8_t packet) const { return !of(id, packet).empty(); }
    // Leaves the recorded disconnects alone; only start() empties those.
    void clear() {
        for (auto& s : sent)
            s.clear();
    }
};

// ---- Connection and join ---------------------------------------------------------

TEST_F(Server, AdmissionRefusesProtocolFullAndAddressLimitAndReusesIds) {
    start([](ServerConfig* c) {
        c->max_players = 3;
        c->ip_limit = 2;
    });
    uint32_t reason = 0;
    EXPECT_EQ(server_admit(5, 1, &reason), -1);
    EXPECT_EQ(reason, SERVER_REASON_PROTOCOL);
    EXPECT_EQ(server_admit(3, 1, &reason), 0);
    EXPECT_EQ(server_admit(4, 1, &reason), 1);
    // Id 2 is still free here, so only the two earlier clients from address 1 can be the reason.
    EXPECT_EQ(server_admit(3, 1, &reason), -1);
    EXPECT_EQ(reason, SERVER_REASON_IP_LIMIT);
    EXPECT_EQ(server_admit(3, 2, &reason), 2);
    // Address 3 is new, so this refusal comes from the three taken places alone.
    EXPECT_EQ(server_admit(3, 3, &reason), -1);
    EXPECT_EQ(reason, SERVER_REASON_FULL);
    // The most recently freed id goes first.
    server_leave(0);
    // Freed in the order 0, 2 and handed out again as 2, 0: the free ids behave like a stack.
    server_leave(2);
    EXPECT_EQ(server_admit(3, 4, &reason), 2);
    EXPECT_EQ(server_admit(3, 5, &reason), 0);
}

TEST_F(Server, Protocol3DownloadSendsTheCurrentMapThenStateData) {
    start();
    int builder = join(0);
    place(builder, 100, 200);
    tool(builder, TOOL_BLOCK);
    block(builder, 0, 101, 200, GROUND - 1); // an edit before the newcomer connects
    int id = connect(3);
    const auto& got = sent[id];
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got[0].bytes[0], PACKET_MAP_START);
    EXPECT_EQ(got[0].bytes.size(), 5U);
    Bytes stream;
    // Index 0 can stand for "not seen" because the first packet has just been asserted to be the
    // map start.
    size_t first_handshake = 0, last_chunk = 0, state = 0, existing = 0;
    for (size_t i = 0; i < got.size(); i++) {
        uint8_t pid = got[i].bytes[0];
        if (pid == PACKET_MAP_CHUNK) {
            // The limit applies to the payload, without the leading packet id.
            EXPECT_LE(got[i].bytes.size() - 1, SERVER_CHUNK_SIZE);
            stream.insert(stream.end(), got[i].bytes.begin() + 1, got[i].bytes.end());
            last_chunk = i;
        }
        if (pid == PACKET_HANDSHAKE_REQUEST && !first_handshake)
            first_handshake = i;
        if (pid == PACKET_STATE_DATA)
            state = i;
        if (pid == PACKET_EXISTING_PLAYER)
            existing = i;
    }
    EXPECT_GT(first_handshake, 0U);
    // The order matters to a client: the whole map, then the players already there, then the state
    // data that ends the download.
    EXPECT_GT(existing, last_chunk);
    EXPECT_GT(state, existing);
    uint32_t announced;
    // The announced size counts compressed bytes, so it is compared with the joined chunks before
    // they are unpacked.
    std::memcpy(&announced, got[0].bytes.data() + 1, 4);
    EXPECT_EQ(announced, stream.size());

    // An eighth of the maximum is plenty for the flat map at about 8 bytes a column. Were it too
    // small, the decompression would report an error and the assertion would stop the test.
    Bytes vxl(MAP_VXL_MAX_SIZE / 8);
    size_t out = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ASSERT_EQ(libdeflate_zlib_decompress(d, stream.data(), stream.size(), vxl.data(), vxl.size(), &out),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    // A map of its own, not the server's global one, so that the checks below prove what the
    // stream contained.
    VoxelMap copy {};
    ASSERT_EQ(vxl_create(&copy, 512, 512, 64, vxl.data(), out), 1);
    EXPECT_TRUE(vxl_issolid(&copy, 101, 200, GROUND - 1)); // the built block is in the map
    EXPECT_FALSE(vxl_issolid(&copy, 102, 200, GROUND - 1));
    vxl_free(&copy);

    const Bytes& s = got[state].bytes;
    EXPECT_EQ(s.size(), 1 + PACKET_STATE_DATA_HEADER + PACKET_STATE_CTF_SIZE);
    EXPECT_EQ(s[1], id);
    // The two team names sit in fields ten bytes apart and are read as C strings, so each must end
    // with a zero inside its field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[11])), "Blue");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[21])), "Green");
}

TEST_F(Server, Protocol4AnnouncesCrcAndSkipsACachedMap) {
    start();
    uint32_t reason;
    // Admitted by hand because connect() waits for state data, which this client gets only after
    // it has answered about its cache.
    int id = server_admit(4, 1, &reason);
    ticks(1);
    // Copied, because later packets make the vector grow and would leave a reference dangling. The
    // layout is the packet id, the size in bytes 1 to 4, the checksum in 5 to 8 and the map name
    // from 9.
    const Bytes start_packet = sent[id][0].bytes;
    ASSERT_EQ(start_packet[0], PACKET_MAP_START);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&start_packet[9])), "flat");
    std::vector<uint8_t> vxl;
    vxl_write(&map, &vxl);
    // The checksum covers the uncompressed map as vxl_write produces it, so it does not depend on
    // how the stream is compressed.
    uint32_t crc = libdeflate_crc32(0, vxl.data(), vxl.size());
    EXPECT_EQ(start_packet[5], crc >> 24); // most significant byte first
    EXPECT_EQ(start_packet[8], crc & 0xFF);
    ticks(5);
    EXPECT_FALSE(has(id, PACKET_MAP_CHUNK)); // waits for the answer
    // A 1 says that the client has the map. The state data then follows within this call, without
    // a tick and without any chunk.
    send(id, Wire(PACKET_MAP_CACHED).u8(1));
    EXPECT_FALSE(has(id, PACKET_MAP_CHUNK));
    EXPECT_TRUE(has(id, PACKET_STATE_DATA));
    EXPECT_TRUE(has(id, PACKET_HANDSHAKE_REQUEST));
}

TEST_F(Server, HousekeepingAnswersHandshakeVersionAndExtensions) {
    start();
    int id = connect();
    clear();
    send(id, Wire(PACKET_HANDSHAKE_REPLY).u32(42));
    EXPECT_TRUE(has(id, PACKET_VERSION_REQUEST));
    Wire version(PACKET_VERSION_INFO);
    version.u8(0x42).u8(0).u8(1).u8(4);
    // The trailing text is added by hand, without a terminating zero, so the server has to take
    // its length from the packet.
    version.b.insert(version.b.end(), {'x', 'y'});
    send(id, version);
    auto ext = of(id, PACKET_EXTENSION_INFO);
    ASSERT_EQ(ext.size(), 1U);
    // After the packet id comes the number of entries, 2, and then a pair of bytes for each.
    EXPECT_EQ(ext[0], (Bytes {PACKET_EXTENSION_INFO, 2, 0xC1, 1, 0xC2, 1}));
}

TEST_F(Server, JoinCleansAndDedupesNamesAndKicksOverlongOnes) {
    start();
    int a = join(0, 0, "Jo%e#");
    int b = join(1, 0, "joe");
    int c = join(1, 0, "");
    // The characters % and # are removed, which leaves Joe. The comparison ignores case, so the
    // second player's joe counts as taken and gets a 1, and an empty name becomes Player.
    EXPECT_EQ(server_player(a).name, "Joe");
    EXPECT_EQ(server_player(b).name, "joe1");
    EXPECT_EQ(server_player(c).name, "Player");
    // Sixteen characters, one above the limit of 15. An overlong name is not shortened: the client
    // is dropped and its place freed.
    int d = join(0, 0, "sixteen_letters_");
    EXPECT_FALSE(server_player(d).used);
    ASSERT_FALSE(disconnects.empty());
    EXPECT_EQ(disconnects.back(), std::make_pair(d, SERVER_REASON_KICKED));
    // Control characters count in escaped form: 12 + 4 > 15.
    int e = join(0, 0, std::string("twelve_chars") + '\x01');
    EXPECT_FALSE(server_player(e).used);
}

TEST_F(Server, JoinSpawnsInTheZoneAndShowsTheDeadToTheJoiner) {
    start();
    int a = join(0);
    int b = join(1);
    ASSERT_TRUE(server_player(a).alive);
    auto create = of(a, PACKET_CREATE_PLAYER);
    ASSERT_FALSE(create.empty());
    EXPECT_EQ(create[0][1], a);
    float x = wire_f32(create[0], 4);
    float y = wire_f32(create[0], 8);
    float z = wire_f32(create[0], 12);
    // Team 0 spawns in columns 0 to 127 and rows 128 to 383. The half comes from standing in the
    // middle of a cell, so 0.5 to 127.5 covers the zone; team 1's zone starts at column 384.
    EXPECT_GE(x, 0.5F);
    EXPECT_LE(x, 127.5F);
    EXPECT_GE(y, 128.5F);
    EXPECT_LE(y, 383.5F);
    EXPECT_FLOAT_EQ(z, GROUND - 2.4F);
    EXPECT_GE(server_player(b).pos[0], 384.5F);
    // a falls to death: the next joiner is told that a is dead.
    send(a, Wire(PACKET_CHANGE_TEAM).u8(a).u8(1));
    int c = join(0);
    bool told = false;
    // Searched for rather than taken by position, as other kills may be recorded too. The dead
    // player is named as both victim and killer, with a respawn time of 0.
    for (const Bytes& k : of(c, PACKET_KILL_ACTION))
        told |= k[1] == a && k[2] == a && k[3] == 4 && k[4] == 0;
    EXPECT_TRUE(told);
}

TEST_F(Server, TeamBalanceRedirectsAndTellsThePlayer) {
    start();
    join(0);
    join(0);
    // The second join passed the same test, as 0 < 1 + 1 - 2 is false, so one player more on a
    // side is still allowed.
    int third = join(0); // 0 in team 1 < 2 + 1 - 2
    EXPECT_EQ(server_player(third).team, 1);
    EXPECT_TRUE(has(third, PACKET_CHAT_MESSAGE));
}

// ---- Damage ------------------------------------------------------------------------

struct DamageCase {
    // Damage is 100 - hp_left, so a rifle hit on part 0 costs 49. The rifle's hit on part 1, the
    // head, is not in the table because it kills outright and has a test of its own.
    int weapon, hit_type, hp_left;
};

TEST_F(Server, HitDamageByWeaponAndBodyPart) {
    const DamageCase cases[] = {
        {0, 0, 51}, {0, 2, 67}, {0, 3, 67}, {1, 0, 71}, {1, 1, 25}, {1, 2, 82}, {2, 0, 73}, {2, 1, 63}, {2, 3, 84},
    };
    for (const DamageCase& k : cases) {
        // A new server for each case, so that neither lost health nor rounds already fired carry
        // over.
        start();
        int shooter = join(0, k.weapon, "shooter");
        int victim = join(1, 0, "victim");
        // Both stand on the same y, 20 apart, so the direction (1, 0, 0) points exactly at the
        // victim.
        place(shooter, 200, 256);
        place(victim, 220, 256);
        look(shooter, 1, 0, 0);
        // Must come before the hit: the server refuses hits while it does not see the trigger
        // held.
        fire(shooter, true);
        send(shooter, Wire(PACKET_HIT).u8(victim).u8(k.hit_type));
        EXPECT_EQ(server_player(victim).hp, k.hp_left) << "weapon " << k.weapon << " part " << k.hit_type;
        auto hp = of(victim, PACKET_SET_HP);
        ASSERT_FALSE(hp.empty());
        EXPECT_EQ(hp.back()[1], k.hp_left);
        EXPECT_EQ(hp.back()[2], 1);
        EXPECT_FLOAT_EQ(wire_f32(hp.back(), 3), 200.0F); // the source is the shooter
        server_shutdown(0);
    }
}

// Each refused hit breaks one rule while the others are kept, so a failure points to the check
// that is missing.
TEST_F(Server, HitsAreRefusedWithoutTriggerOffAimOnTeammatesAndOutOfReach) {
    start();
    int shooter = join(0);
    int enemy = join(1);
    int mate = join(0);
    place(shooter, 200, 256);
    place(enemy, 220, 256);
    place(mate, 210, 256);
    look(shooter, 1, 0, 0);
    send(shooter, Wire(PACKET_HIT).u8(enemy).u8(0)); // trigger not held
    EXPECT_EQ(server_player(enemy).hp, 100);
    fire(shooter, true);
    look(shooter, 0, 1, 0); // aiming 90 degrees away
    send(shooter, Wire(PACKET_HIT).u8(enemy).u8(0));
    EXPECT_EQ(server_player(enemy).hp, 100);
    look(shooter, 1, 0, 0);
    send(shooter, Wire(PACKET_HIT).u8(mate).u8(0));
    EXPECT_EQ(server_player(mate).hp, 100);
    // Spade: fixed damage, only within 3.
    fire(shooter, false);
    // The trigger has been released, yet the second hit below counts: the spade is not tied to the
    // trigger. At 20 blocks it is refused, at 2 it kills a player with full health.
    tool(shooter, TOOL_SPADE);
    send(shooter, Wire(PACKET_HIT).u8(enemy).u8(4));
    EXPECT_EQ(server_player(enemy).hp, 100);
    place(enemy, 202, 256);
    send(shooter, Wire(PACKET_HIT).u8(enemy).u8(4));
    EXPECT_FALSE(server_player(enemy).alive);
    auto kills = of(shooter, PACKET_KILL_ACTION);
    ASSERT_FALSE(kills.empty());
    EXPECT_EQ(kills.back()[3], 2); // spade kill
}

TEST_F(Server, ATeammateWhoJustDugCanBeShotByTeammates) {
    start();
    int shooter = join(0);
    join(1);
    int digger = join(0);
    place(shooter, 200, 256);
    place(digger, 220, 256);
    tool(digger, TOOL_SPADE);
    // Digging opens a short time in which teammates can hurt the digger. The rifle then does its
    // usual 49, leaving 51.
    block(digger, 1, 221, 256, GROUND);
    look(shooter, 1, 0, 0);
    fire(shooter, true);
    send(shooter, Wire(PACKET_HIT).u8(digger).u8(0));
    EXPECT_EQ(server_player(digger).hp, 51);
    // By now the time is over. The trigger has been held for about five rounds, well within the
    // magazine of 10, so the refusal below cannot come from the ammunition.
    seconds(2.1F);
    send(shooter, Wire(PACKET_HIT).u8(digger).u8(0));
    EXPECT_EQ(server_player(digger).hp, 51);
}

TEST_F(Server, HeadshotKillCountsAndRespawnsAfterTheDelay) {
    start();
    int shooter = join(0);
    int victim = join(1);
    place(shooter, 200, 256);
    place(victim, 220, 256);
    look(shooter, 1, 0, 0);
    fire(shooter, true);
    send(shooter, Wire(PACKET_HIT).u8(victim).u8(1));
    EXPECT_FALSE(server_player(victim).alive);
    EXPECT_EQ(server_player(shooter).kills, 1U);
    for (int id : {shooter, victim}) {
        auto k = of(id, PACKET_KILL_ACTION);
        ASSERT_EQ(k.size(), 1U);
        // Victim, killer, kill type 1 for the head, and the announced respawn time. The announced
        // 9 is one more than the delay measured below: still dead after 7.9 s, alive after 8.1 s.
        EXPECT_EQ(k[0], (Bytes {PACKET_KILL_ACTION, static_cast<uint8_t>(victim), static_cast<uint8_t>(shooter), 1, 9}));
    }
    clear();
    seconds(7.9F);
    EXPECT_FALSE(server_player(victim).alive);
    seconds(0.2F);
    EXPECT_TRUE(server_player(victim).alive);
    EXPECT_TRUE(has(shooter, PACKET_CREATE_PLAYER));
}

TEST_F(Server, RoundsPastTheMagazineAreRefused) {
    start();
    int shooter = join(0, 0); // rifle: 10 rounds, 0.5 s each
    int victim = join(1);
    place(shooter, 200, 256);
    place(victim, 220, 256);
    look(shooter, 1, 0, 0);
    fire(shooter, true);
    seconds(0.5F * 21); // 21 rounds > 10 + 10
    // Aim, distance and trigger are as in the damage test, so the number of rounds is the only
    // ground for refusal.
    send(shooter, Wire(PACKET_HIT).u8(victim).u8(3));
    EXPECT_EQ(server_player(victim).hp, 100);
}

// The server's round count comes from the time the trigger was held, while the
// client fires on its frames (an SMG at 60 frames a second: every 0.117 s); a
// reload takes the client's own count, as long as the magazine could have held it.
TEST_F(Server, AReloadTakesTheClientsCountWithinTheMagazine) {
    // The reload takes from the reserve what the magazine lacks. The SMG claims 20 of 30, so 120 -
    // 10 = 110. The rifle held for 1.4 s fires at 0, 0.5 and 1.0 s, which leaves 7 by the clock: a
    // claim of 6 is accepted and costs 4, giving 46, while a claim of 200 is replaced by the 7 and
    // costs 3, giving 47.
    const struct Case {
        const char* name;
        int weapon;
        float held;
        int claimed, ammo, reserve;
    } cases[] = {
        {"SMG: 10 fired where the clock says 11", 1, 1.15F, 20, 30, 110},
        {"rifle: fewer than the clock says", 0, 1.4F, 6, 10, 46},
        {"rifle: more than the magazine ever had", 0, 1.4F, 200, 10, 47},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        start();
        int a = join(0, k.weapon);
        join(1);
        fire(a, true);
        seconds(k.held);
        fire(a, false);
        send(a, Wire(PACKET_WEAPON_RELOAD).u8(a).u8(k.claimed).u8(WEAPONS_RESERVE[k.weapon]));
        // Long enough for the rifle and the SMG to finish reloading. The counts are sent once,
        // when the reload is done, not when it is asked for.
        seconds(2.6F);
        EXPECT_EQ(server_player(a).ammo, k.ammo);
        EXPECT_EQ(server_player(a).reserve, k.reserve);
        auto counts = of(a, PACKET_WEAPON_RELOAD);
        ASSERT_EQ(counts.size(), 1U);
        EXPECT_EQ(counts[0], (Bytes {PACKET_WEAPON_RELOAD, static_cast<uint8_t>(a), static_cast<uint8_t>(k.ammo),
                                     static_cast<uint8_t>(k.reserve)}));
        server_shutdown(0);
    }
}

// The client sends its fire bits only when they change, so a trigger held through
// a reload is still held after it.
TEST_F(Server, ATriggerHeldThroughAReloadStillHits) {
    for (int weapon : {0, 1, 2}) {
        SCOPED_TRACE(weapon);
        start();
        int shooter = join(0, weapon);
        int victim = join(1);
        place(shooter, 200, 256);
        place(victim, 220, 256);
        look(shooter, 1, 0, 0);
        fire(shooter, true);
        seconds(6.0F); // the magazine is empty
        // The trigger is not released before this and not pressed again afterwards, so the hit
        // below counts only if the server keeps the held state through the reload.
        send(shooter, Wire(PACKET_WEAPON_RELOAD).u8(shooter).u8(0).u8(WEAPONS_RESERVE[weapon]));
        // Weapon 2 takes longer to reload than the other two.
        seconds(weapon == 2 ? 3.1F : 2.6F);
        EXPECT_EQ(server_player(shooter).ammo, WEAPONS_MAGAZINE[weapon]);
        seconds(0.6F);
        send(shooter, Wire(PACKET_HIT).u8(victim).u8(3));
        EXPECT_LT(server_player(victim).hp, 100);
        server_shutdown(0);
    }
}

// ---- Grenades ------------------------------------------------------------------------

TEST_F(Server, GrenadeDamageByDistanceAndTheCubeOfBlocks) {
    // The values fit a damage of 4096 / distance², with the remaining health rounded down: at 10
    // it is 40.96, leaving 59; at 15.5 it is 17.05, leaving 82; at 6 it is above 100. At 16 the
    // formula would still give 16, but the blast no longer reaches, so the limit itself is
    // outside.
    struct Case {
        float dx;
        int hp_left; // -1: dead
    } cases[] = {{8, 36}, {10, 59}, {15.5F, 82}, {16, 100}, {6, -1}};
    for (const Case& k : cases) {
        start();
        int thrower = join(0);
        int enemy = join(1);
        int mate = join(0);
        float gz = GROUND - 2.4F;
        place(thrower, 200, 200.5F, gz);
        place(enemy, 200 + k.dx, 200, gz);
        place(mate, 201, 200, gz);
        // Exploding at once at eye height, so that the distance is the dx alone.
        send(thrower, Wire(PACKET_GRENADE).u8(thrower).f32(0).f32(200).f32(200).f32(gz).f32(0).f32(0).f32(0));
        // The first grenade has been taken off the thrower's stock as soon as the packet was
        // handled, before the explosion.
        EXPECT_EQ(server_player(thrower).grenades, 2);
        seconds(0.1F);
        ASSERT_EQ(of(enemy, PACKET_BLOCK_ACTION).size(), 1U);
        if (k.hp_left < 0)
            EXPECT_FALSE(server_player(enemy).alive) << k.dx;
        else
            EXPECT_EQ(server_player(enemy).hp, k.hp_left) << k.dx;
        EXPECT_EQ(server_player(mate).hp, 100); // the thrower's teammates are spared
        // Unlike the teammates, the thrower is hurt by the blast.
        EXPECT_LT(server_player(thrower).hp, 100);
        server_shutdown(0);
    }
}

TEST_F(Server, GrenadeBlastRemovesTheCubeButNotTheBottomLayers) {
    start();
    int thrower = join(0);
    place(thrower, 100.5F, 100.5F, 58);
    // A pit down to the floor: the grenade lies in it at depth 61.
    tool(thrower, TOOL_SPADE);
    // The fuse of 0.1 s runs out well within the half second below, and with no velocity the
    // grenade starts in cell (100, 100, 61).
    send(thrower, Wire(PACKET_GRENADE).u8(thrower).f32(0.1F).f32(100.5F).f32(100.5F).f32(61.5F).f32(0).f32(0).f32(0));
    seconds(0.5F);
    auto blast = of(thrower, PACKET_BLOCK_ACTION);
    // The whole blast travels as a single block action of type 3 naming its centre, not as one
    // packet for each removed block.
    ASSERT_EQ(blast.size(), 1U);
    EXPECT_EQ(blast[0][2], 3);
    for (int y = 99; y <= 101; y++)
        for (int x = 99; x <= 101; x++) {
            EXPECT_FALSE(vxl_issolid(&map, x, y, 60));
            EXPECT_FALSE(vxl_issolid(&map, x, y, 61));
            // The cube around depth 61 spans 60 to 62, so this layer lies inside it and still has
            // to stay.
            EXPECT_TRUE(vxl_issolid(&map, x, y, 62));
        }
}

// ---- Block edits ---------------------------------------------------------------------

TEST_F(Server, BuildingNeedsTheToolReachANeighbourAndBlocks) {
    start();
    int id = join(0);
    place(id, 100.5F, 100.5F);
    tool(id, TOOL_BLOCK);
    // Rests on the ground cell below it, which is the neighbour a new block needs.
    block(id, 0, 101, 100, GROUND - 1);
    EXPECT_TRUE(vxl_issolid(&map, 101, 100, GROUND - 1));
    EXPECT_EQ(server_player(id).blocks, 49);
    ASSERT_EQ(of(id, PACKET_BLOCK_ACTION).size(), 1U); // the sender gets the echo
    // The pauses between the edits satisfy the limit on their rate. Without them an edit would be
    // dropped for that and not for the rule under test.
    seconds(0.2F);
    block(id, 0, 110, 100, GROUND - 1); // 9.5 away
    seconds(0.2F);
    // Within reach, but the nearest solid cells are the ground at 40 and the new block at 39 one
    // column over, so nothing touches depth 35.
    block(id, 0, 102, 100, GROUND - 5); // floating in the air
    EXPECT_FALSE(vxl_issolid(&map, 110, 100, GROUND - 1));
    EXPECT_FALSE(vxl_issolid(&map, 102, 100, GROUND - 5));
    EXPECT_EQ(of(id, PACKET_BLOCK_ACTION).size(), 1U);
    // 50 at the start, less the one that was built and the two that failed.
    EXPECT_EQ(server_player(id).blocks, 47); // a failed build still costs its block
    // Too fast: dropped.
    block(id, 0, 102, 100, GROUND - 1);
    EXPECT_FALSE(vxl_issolid(&map, 102, 100, GROUND - 1));
}

TEST_F(Server, DiggingGivesBlocksSparesTheFloorAndDropsFloatingGroups) {
    start();
    int id = join(0);
    place(id, 100.5F, 100.5F);
    tool(id, TOOL_BLOCK);
    // A pillar of two blocks with an arm sticking out from the top one.
    block(id, 0, 101, 100, GROUND - 1);
    seconds(0.2F);
    block(id, 0, 101, 100, GROUND - 2);
    seconds(0.2F);
    block(id, 0, 102, 100, GROUND - 2);
    EXPECT_TRUE(vxl_issolid(&map, 102, 100, GROUND - 2));
    seconds(0.2F);
    tool(id, TOOL_SPADE);
    // Takes away the foot of the pillar. The two blocks left touch only each other, so the server
    // removes them as well.
    block(id, 1, 101, 100, GROUND - 1);
    EXPECT_FALSE(vxl_issolid(&map, 101, 100, GROUND - 1));
    EXPECT_FALSE(vxl_issolid(&map, 101, 100, GROUND - 2)); // lost its hold
    EXPECT_FALSE(vxl_issolid(&map, 102, 100, GROUND - 2));
    // 50 - 3 built + 1 dug: the blocks that fell down are not given back.
    EXPECT_EQ(server_player(id).blocks, 48);
    seconds(0.2F);
    block(id, 1, 100, 100, 62);
    EXPECT_TRUE(vxl_issolid(&map, 100, 100, 62));
    // Spade secondary: three cells of the column.
    seconds(0.2F);
    // The named cell is the middle one, so depths 40 to 42 go.
    block(id, 2, 100, 101, GROUND + 1);
    for (int z = GROUND; z <= GROUND + 2; z++)
        EXPECT_FALSE(vxl_issolid(&map, 100, 101, z));
    EXPECT_TRUE(vxl_issolid(&map, 100, 101, GROUND + 3));
}

TEST_F(Server, TooManyFastBlockEditsGetThePlayerKicked) {
    start();
    int id = join(0);
    place(id, 100.5F, 100.5F);
    tool(id, TOOL_SPADE);
    // No time passes between these edits, so they all count against the same short period. Each
    // one aims at the next cell down in a single column.
    for (int i = 0; i < 11; i++)
        block(id, 1, 101, 100, GROUND + i);
    EXPECT_FALSE(server_player(id).used);
    EXPECT_EQ(disconnects.back(), std::make_pair(id, SERVER_REASON_KICKED));
}

TEST_F(Server, BlockLineNeedsTheDragAndBuildsTheWholeLine) {
    start();
    int id = join(0);
    place(id, 100.5F, 100.5F);
    tool(id, TOOL_BLOCK);
    Wire line = Wire(PACKET_BLOCK_LINE).u8(id).s32(101).s32(100).s32(GROUND - 1).s32(104).s32(100).s32(GROUND - 1);
    send(id, line); // no secondary press seen
    EXPECT_FALSE(vxl_issolid(&map, 102, 100, GROUND - 1));
    // Bit 1 is the secondary button, whose press starts the drag.
    send(id, Wire(PACKET_WEAPON_INPUT).u8(id).u8(2));
    seconds(0.2F);
    send(id, line);
    for (int x = 101; x <= 104; x++)
        EXPECT_TRUE(vxl_issolid(&map, x, 100, GROUND - 1));
    // Four blocks for columns 101 to 104. The line refused at first has cost nothing.
    EXPECT_EQ(server_player(id).blocks, 46);
    EXPECT_EQ(of(id, PACKET_BLOCK_LINE).size(), 1U);
}

// ---- Movement ------------------------------------------------------------------------

TEST_F(Server, PositionsFarFromTheSimulationAreSnappedBack) {
    start();
    int id = join(0);
    place(id, 100.5F, 100.5F);
    clear();
    // Half a block from the simulated place: the server takes the position over and sends nothing
    // back.
    position(id, 101, 100.5F, GROUND - 2.4F);
    EXPECT_FALSE(has(id, PACKET_POSITION_DATA));
    EXPECT_NEAR(server_player(id).pos[0], 101, 0.1);
    position(id, 130, 100.5F, GROUND - 2.4F);
    // 130 is 29 blocks away, so the server answers with its own position, which is still the 101
    // accepted before.
    auto back = of(id, PACKET_POSITION_DATA);
    ASSERT_EQ(back.size(), 1U);
    EXPECT_NEAR(wire_f32(back[0], 1), 101, 0.1);
    // Sooner than 0.7 s after the last one: refused too.
    send(id, Wire(PACKET_POSITION_DATA).f32(101).f32(100.5F).f32(GROUND - 2.4F));
    // Two since clear(): this early packet is answered with the server's position as well.
    EXPECT_EQ(of(id, PACKET_POSITION_DATA).size(), 2U);
    // A non-finite position gets the player kicked.
    send(id, Wire(PACKET_POSITION_DATA).f32(NAN).f32(0).f32(0));
    EXPECT_FALSE(server_player(id).used);
}

TEST_F(Server, TheServerWalksThePlayerAndSendsWorldUpdates) {
    start();
    int a = join(0);
    int spectator = join(-1);
    place(a, 100.5F, 100.5F);
    look(a, 1, 0, 0);
    // Sent once; the server keeps the key pressed and walks the player on in each tick until
    // another input arrives.
    send(a, Wire(PACKET_INPUT_DATA).u8(a).u8(PLAYER_KEY_FORWARD));
    auto relayed = of(spectator, PACKET_INPUT_DATA);
    ASSERT_EQ(relayed.size(), 1U);
    EXPECT_EQ(relayed[0], (Bytes {PACKET_INPUT_DATA, static_cast<uint8_t>(a), PLAYER_KEY_FORWARD}));
    EXPECT_TRUE(of(a, PACKET_INPUT_DATA).empty()); // not back to the sender
    clear();
    seconds(1);
    EXPECT_GT(server_player(a).pos[0], 103);
    EXPECT_NEAR(server_player(a).pos[2], GROUND - 2.4F, 0.3);
    auto updates = of(spectator, PACKET_WORLD_UPDATE);
    // Ten updates a second are expected, one every 6 ticks; the margin of one allows for where in
    // that rhythm the second began.
    EXPECT_GE(updates.size(), 9U);
    EXPECT_LE(updates.size(), 11U);
    const Bytes& u = updates.back();
    // Each id has a block of 24 bytes at 1 + 24 x id, starting with the position. With ids 0 and 1
    // this makes 49 bytes.
    EXPECT_EQ(u.size(), 1U + 24 * 2);
    EXPECT_GT(wire_f32(u, 1 + 24 * a), 103);
    // The spectator keeps its block, filled with zeros, because a block's place is what tells
    // whose it is.
    for (size_t i = 1 + 24 * static_cast<size_t>(spectator); i < u.size(); i++)
        EXPECT_EQ(u[i], 0);
    EXPECT_FALSE(sent[spectator].back().reliable);
}

TEST_F(Server, AFallFromHighUpHurtsAndAShortOneDoesNot) {
    start();
    int id = join(0);
    place(id, 100.5F, 100.5F, GROUND - 4.4F); // 2 blocks up
    seconds(2);
    EXPECT_EQ(server_player(id).hp, 100);
    place(id, 100.5F, 100.5F, 2); // 36 blocks up
    // Enough for the fall, but less than the 8 s respawn delay, so the player is still dead when
    // checked.
    seconds(4);
    EXPECT_FALSE(server_player(id).alive);
    auto k = of(id, PACKET_KILL_ACTION);
    ASSERT_FALSE(k.empty());
    EXPECT_EQ(k.back()[3], 4);
}

TEST_F(Server, ChangingWeaponKillsTheLivingAndRespawnsWithTheNewOne) {
    start();
    int a = join(0, 0);
    int b = join(1);
    clear();
    send(a, Wire(PACKET_CHANGE_WEAPON).u8(a).u8(2));
    auto changed = of(b, PACKET_CHANGE_WEAPON);
    ASSERT_EQ(changed.size(), 1U);
    EXPECT_EQ(changed[0], (Bytes {PACKET_CHANGE_WEAPON, static_cast<uint8_t>(a), 2}));
    auto k = of(b, PACKET_KILL_ACTION);
    ASSERT_EQ(k.size(), 1U);
    EXPECT_EQ(k[0][2], a); // by one's own hand
    // Kill type 6 belongs to the change of weapon. Killer and victim are the same, and no kill is
    // counted for it.
    EXPECT_EQ(k[0][3], 6);
    EXPECT_EQ(server_player(a).kills, 0U);
    seconds(8.1F);
    ASSERT_TRUE(server_player(a).alive);
    EXPECT_EQ(server_player(a).weapon, 2);
    // The new weapon comes with its own full magazine, not with the rounds of the old one.
    EXPECT_EQ(server_player(a).ammo, 6);
    auto create = of(b, PACKET_CREATE_PLAYER);
    ASSERT_FALSE(create.empty());
    EXPECT_EQ(create.back()[2], 2);
}

// ---- Objectives ----------------------------------------------------------------------

TEST_F(Server, IntelIsPickedUpCarriedDroppedAndCaptured) {
    start([](ServerConfig* c) { c->capture_limit = 2; });
    int a = join(0);
    int b = join(1);
    float intel[3] = {200, 250, GROUND};
    float base[3] = {100, 250, GROUND};
    // Object 1 is team 1's intel and object 2 team 0's base, so player a of team 0 can fetch the
    // one and bring it to the other.
    server_debug_place_object(1, intel);
    server_debug_place_object(2, base);
    place(a, 199.5F, 250.5F);
    position(a, 200.5F, 250.5F, GROUND - 2.4F);
    // Indexed by the team that owns the intel, not by the carrier's team; -1 means that nobody
    // carries it.
    EXPECT_EQ(server_ctf().carrier[1], a);
    EXPECT_EQ(of(b, PACKET_INTEL_PICKUP).size(), 1U);
    // A newcomer's state data: bit 0 for team 1's intel carried by a team-0 player,
    // the carrier in team 1's intel block.
    int c = connect();
    const Bytes s = of(c, PACKET_STATE_DATA).back();
    EXPECT_EQ(s[1 + 34], 1);
    EXPECT_EQ(s[1 + 47], a);
    // Death drops it where the carrier stood.
    send(a, Wire(PACKET_CHANGE_TEAM).u8(a).u8(-1));
    EXPECT_EQ(server_ctf().carrier[1], -1);
    auto drop = of(b, PACKET_INTEL_DROP);
    ASSERT_EQ(drop.size(), 1U);
    // The player stood at 200.5: the intel drops to the whole cell, 200, and lies on the surface
    // instead of at eye height.
    EXPECT_FLOAT_EQ(wire_f32(drop[0], 2), 200);
    EXPECT_FLOAT_EQ(wire_f32(drop[0], 10), GROUND);
    send(a, Wire(PACKET_CHANGE_TEAM).u8(a).u8(0));
    // Longer than the respawn delay of 8 s, so the player is back on the field.
    seconds(9);
    ASSERT_TRUE(server_player(a).alive);
    place(a, 200.5F, 250.5F);
    position(a, 200.5F, 250.5F, GROUND - 2.4F);
    ASSERT_EQ(server_ctf().carrier[1], a);
    place(a, 100.5F, 250.5F);
    position(a, 100.5F, 250.5F, GROUND - 2.4F);
    EXPECT_EQ(server_ctf().score[0], 1);
    EXPECT_EQ(server_ctf().carrier[1], -1);
    // A capture is worth ten kills to the one who brings the intel home.
    EXPECT_EQ(server_player(a).kills, 10U);
    auto capture = of(b, PACKET_INTEL_CAPTURE);
    ASSERT_EQ(capture.size(), 1U);
    // 0 because the limit here is 2, so this first capture does not win the match.
    EXPECT_EQ(capture[0][2], 0);
    EXPECT_GE(server_ctf().intel[1][0], 384); // back home in team 1's zone
}

TEST_F(Server, TheCaptureThatReachesTheLimitWinsAndResetsTheMatch) {
    start([](ServerConfig* c) { c->capture_limit = 1; });
    int a = join(0);
    int b = join(1);
    float intel[3] = {200, 250, GROUND};
    float base[3] = {100, 250, GROUND};
    server_debug_place_object(1, intel);
    server_debug_place_object(2, base);
    place(a, 200.5F, 250.5F);
    position(a, 200.5F, 250.5F, GROUND - 2.4F);
    place(a, 100.5F, 250.5F);
    // From here on only the capturing position and its consequences are recorded, so the counts
    // below belong to the reset alone.
    clear();
    position(a, 100.5F, 250.5F, GROUND - 2.4F);
    auto capture = of(b, PACKET_INTEL_CAPTURE);
    ASSERT_EQ(capture.size(), 1U);
    EXPECT_EQ(capture[0][2], 1); // the win
    // Both intels and both bases are moved for the new match.
    EXPECT_EQ(of(b, PACKET_MOVE_OBJECT).size(), 4U);
    EXPECT_EQ(server_ctf().score[0], 0);
    // Everyone spawns again at once.
    EXPECT_EQ(of(b, PACKET_CREATE_PLAYER).size(), 2U);
    EXPECT_LT(server_player(a).pos[0], 128);
}

TEST_F(Server, RestockRefillsTheReserveButNotTheMagazine) {
    start();
    int a = join(0, 0);
    join(1);
    float base[3] = {100, 250, GROUND};
    server_debug_place_object(2, base);
    fire(a, true);
    seconds(1.4F); // three rounds
    fire(a, false);
    // Rounds at 0, 0.5 and 1.0 s leave 7 in the magazine, and the claim agrees with that count.
    // Filling up takes 3 from the reserve, so 47.
    send(a, Wire(PACKET_WEAPON_RELOAD).u8(a).u8(7).u8(50));
    seconds(2.6F);
    EXPECT_EQ(server_player(a).ammo, 10);
    EXPECT_EQ(server_player(a).reserve, 47);
    fire(a, true);
    seconds(0.9F); // two rounds
    fire(a, false);
    place(a, 100.5F, 250.5F);
    // Reaching the base brings the reserve from 47 back to 50, while the magazine stays at the 8
    // left after two rounds.
    position(a, 100.5F, 250.5F, GROUND - 2.4F);
    EXPECT_EQ(of(a, PACKET_RESTOCK).size(), 1U);
    EXPECT_EQ(server_player(a).ammo, 8);
    EXPECT_EQ(server_player(a).reserve, 50);
    position(a, 100.5F, 250.5F, GROUND - 2.4F);
    EXPECT_EQ(of(a, PACKET_RESTOCK).size(), 1U); // once per 20 s
}

TEST_F(Server, TerritoryIsTakenByPresenceAtTheRatesOfTheRules) {
    start([](ServerConfig* c) { c->mode = 1; });
    auto t = server_territories();
    ASSERT_EQ(t.size(), 6U); // int(3 + 4 x 499/512)
    // The territories at the two ends start with one team each: the first with team 0, the last
    // with team 1.
    EXPECT_EQ(t[0].owner, 0);
    EXPECT_EQ(t[5].owner, 1);
    int a = join(1);
    join(0);
    float p[3] = {t[0].pos[0], t[0].pos[1], GROUND - 2.4F};
    place(a, p[0] + 0.5F, p[1] + 0.5F);
    clear();
    position(a, p[0] + 0.5F, p[1] + 0.5F, p[2]);
    auto bar = of(a, PACKET_PROGRESS_BAR);
    ASSERT_EQ(bar.size(), 1U);
    // Territory, capturing team and rate. The rate is read as a signed byte; one lone attacker
    // gives 1.
    EXPECT_EQ(bar[0][1], 0);
    EXPECT_EQ(bar[0][2], 1);                 // team 1 captures
    EXPECT_EQ(static_cast<int8_t>(bar[0][3]), 1);
    // At a rate of 1 the capture takes 20 s: after 19.5 s the owner is unchanged, after 20.1 s it
    // is team 1.
    seconds(19.5F);
    EXPECT_EQ(server_territories()[0].owner, 0);
    seconds(0.6F);
    EXPECT_EQ(server_territories()[0].owner, 1);
    auto capture = of(a, PACKET_TERRITORY_CAPTURE);
    ASSERT_EQ(capture.size(), 1U);
    EXPECT_EQ(capture[0], (Bytes {PACKET_TERRITORY_CAPTURE, 0, 0, 1}));
}

// ---- Chat ----------------------------------------------------------------------------

TEST_F(Server, TeamChatGoesToTheTeamWithTheEchoAndSpamIsMuted) {
    start();
    int a = join(0);
    int b = join(0);
    int c = join(1);
    // Leaves out any chat sent while the players joined, so that the counts below start from
    // nothing.
    clear();
    send(a, Wire(PACKET_CHAT_MESSAGE).u8(a).u8(1).text("to\nmates"));
    ASSERT_EQ(of(a, PACKET_CHAT_MESSAGE).size(), 1U);
    EXPECT_EQ(of(b, PACKET_CHAT_MESSAGE).size(), 1U);
    EXPECT_TRUE(of(c, PACKET_CHAT_MESSAGE).empty());
    // The text starts at byte 3, after the packet id, the player and the chat type. The line break
    // has been turned into a space.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&of(a, PACKET_CHAT_MESSAGE)[0][3])), "to mates");
    // A line starting with a slash is taken as a command and not passed on to the other players,
    // even when sent to all.
    send(a, Wire(PACKET_CHAT_MESSAGE).u8(a).u8(0).text("/help"));
    EXPECT_TRUE(of(c, PACKET_CHAT_MESSAGE).empty());
    std::string longline(200, 'x');
    send(a, Wire(PACKET_CHAT_MESSAGE).u8(a).u8(0).text(longline));
    // The 200 characters are cut to 108 and still delivered, unlike an overlong name, which costs
    // the player the place.
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(&of(c, PACKET_CHAT_MESSAGE).back()[3])), 108U);
    for (int i = 0; i < 5; i++)
        send(a, Wire(PACKET_CHAT_MESSAGE).u8(a).u8(0).text("spam"));
    // Only the count after the burst is kept, because some of the five may already have been held
    // back. What matters is that one more line adds nothing.
    size_t seen = of(c, PACKET_CHAT_MESSAGE).size();
    send(a, Wire(PACKET_CHAT_MESSAGE).u8(a).u8(0).text("more"));
    EXPECT_EQ(of(c, PACKET_CHAT_MESSAGE).size(), seen);
}

// ---- Hostile clients -----------------------------------------------------------------

TEST_F(Server, WrongLengthsAndIdsAreDroppedAndCountedAndFloodsKicked) {
    start();
    int id = join(0);
    uint64_t dropped = server_stats().dropped;
    // Four ways to be wrong: a position that is too short, a hit with one byte too many, an
    // unknown packet id, and a packet that only the server sends. Each is counted once, and the
    // four together do not get the player kicked.
    server_receive(id, Bytes {PACKET_POSITION_DATA, 1, 2});
    server_receive(id, Bytes {PACKET_HIT, 1, 2, 3});
    server_receive(id, Bytes {200, 1});
    server_receive(id, Bytes {PACKET_MAP_START, 0, 0, 0, 0});
    EXPECT_EQ(server_stats().dropped, dropped + 4);
    EXPECT_TRUE(server_player(id).used);
    // These packets are well formed, with the valid direction (0, 1, 0), so only their number
    // within a single tick can lead to the kick.
    for (int i = 0; i < 500 && server_player(id).used; i++)
        server_receive(id, Bytes {PACKET_ORIENTATION_DATA, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0});
    EXPECT_FALSE(server_player(id).used);
    EXPECT_EQ(disconnects.back(), std::make_pair(id, SERVER_REASON_KICKED));
}

TEST_F(Server, PacketsFromAnotherIdAreTakenAsTheSendersOwn) {
    start();
    int a = join(0);
    int b = join(1);
    // The packet names b but comes in on a's connection. The server goes by the connection, and
    // what it passes on carries a's id, so no client can act for another.
    send(a, Wire(PACKET_SET_TOOL).u8(b).u8(TOOL_SPADE));
    EXPECT_EQ(server_player(a).tool, TOOL_SPADE);
    EXPECT_EQ(server_player(b).tool, TOOL_GUN);
    auto relayed = of(b, PACKET_SET_TOOL);
    ASSERT_EQ(relayed.size(), 1U);
    EXPECT_EQ(relayed[0][1], a);
}

} // namespace
