// The voxel store: flat maps, the VXL reader on hand-made and generated columns,
// hostile streams, edits against a dense reference model, and the writer.
#include "map_store.h"
#include "mapgen_terrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Builds VXL bytes span by span.
struct Stream {
    std::vector<uint8_t> bytes;
    // Appends the four header bytes and then the colours, and returns the stream for chaining. n
    // is the span's length in 4-byte words including the header, 0 for a column's last span; s to
    // e is the top coloured run and a the start of the air above it. Nothing is checked, so
    // malformed spans can be built too.
    Stream& span(int n, int s, int e, int a, std::initializer_list<uint32_t> colors = {}) {
        for (int v : {n, s, e, a})
            bytes.push_back(static_cast<uint8_t>(v));
        // Colours go low byte first: 0x112233 becomes 33 22 11 00.
        for (uint32_t c : colors)
            for (int k = 0; k < 4; k++)
                bytes.push_back(static_cast<uint8_t>(c >> (8 * k)));
        return *this;
    }
};

// A stream's bytes for the reader; an empty stream is not "no data" (the flat map).
const uint8_t* bytes_of(const std::vector<uint8_t>& bytes) {
    // An empty vector may return a null pointer, which vxl_create takes as a request for the flat
    // map. One static byte gives a non-null address to pass with size 0.
    static const uint8_t NONE = 0;
    return bytes.empty() ? &NONE : bytes.data();
}

// Frees the map even when an ASSERT leaves the test early or vxl_create has failed. It must not be
// copied, since both copies would free the same memory.
struct Store {
    VoxelMap map {};
    ~Store() { vxl_free(&map); }
};

// The entry of a cell, if it has one.
const BlockEntry* entry_of(const VoxelMap& map, int x, int y, int z) {
    // vxl_get answers VXL_DEFAULT_COLOR both for a stored default colour and for a solid cell
    // without an entry; looking in the chunk tells them apart. The pointer is good until the next
    // edit, which may move the array.
    const ColumnChunk& chunk = map.chunks[vxl_chunk_index(&map, x, y)];
    for (int i = 0; i < chunk.index; i++)
        if (chunk.blocks[i].key == vxl_key(x, y, z))
            return &chunk.blocks[i];
    return nullptr;
}

// Sorted by signed key, no duplicates, every entry in its own chunk.
void expect_chunks_sorted(const VoxelMap& map) {
    // Rounds up so that a partial chunk at the edge counts: a width of 24 gives 2 chunks.
    int side_x = (map.width + 15) / 16;
    int chunks = side_x * ((map.height + 15) / 16);
    for (int c = 0; c < chunks; c++) {
        const ColumnChunk& chunk = map.chunks[c];
        // index is the number of entries in use, length the number allocated.
        ASSERT_LE(chunk.index, chunk.length);
        for (int i = 0; i < chunk.index; i++) {
            uint32_t key = chunk.blocks[i].key;
            // A key holds z in bits 0-7, x in bits 8-19 and y from bit 20 up: x 3, y 2, z 5 is
            // 0x00200305.
            int x = static_cast<int>(key >> 8 & 0xFFF);
            int y = static_cast<int>(key >> 20);
            ASSERT_EQ(vxl_chunk_index(&map, x, y), c);
            if (i > 0) {
                // The signed comparison matters from y 2048 on, where bit 31 is set and the key
                // sorts before that of y 0.
                ASSERT_LT(static_cast<int32_t>(chunk.blocks[i - 1].key), static_cast<int32_t>(key));
            }
        }
    }
}

// Same sizes, same bits, same entries (colours with their shade bytes).
void expect_same_store(const VoxelMap& a, const VoxelMap& b) {
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    ASSERT_EQ(a.depth, b.depth);
    // The sizes were asserted equal first, so both geometry arrays have the same number of 4-byte
    // words.
    ASSERT_EQ(0, std::memcmp(a.geometry, b.geometry, vxl_geometry_words(&a) * 4));
    int chunks = (a.width + 15) / 16 * ((a.height + 15) / 16);
    for (int c = 0; c < chunks; c++) {
        ASSERT_EQ(a.chunks[c].index, b.chunks[c].index) << "chunk " << c;
        // Comparing raw bytes works because both arrays are sorted by key, so equal contents lie
        // in equal order. The counts must match first, or one array could be read past its
        // entries.
        ASSERT_EQ(0, std::memcmp(a.chunks[c].blocks, b.chunks[c].blocks, sizeof(BlockEntry) * a.chunks[c].index))
            << "chunk " << c;
    }
}

TEST(MapStoreFlat, FloorAtTheBottomInTheDefaultColour) {
    Store s;
    ASSERT_EQ(1, vxl_create(&s.map, 512, 512, 64, nullptr, 0));
    // Counts solid cells above the bottom layer, so the right answer is 0. The steps of 7 and 5
    // share no factor with 16, so the samples fall on varying places within the chunks.
    int solid = 0;
    for (int y = 0; y < 512; y += 7)
        for (int x = 0; x < 512; x += 5)
            for (int z = 0; z < 64; z++)
                solid += vxl_issolid(&s.map, x, y, z) && z != 63;
    EXPECT_EQ(0, solid) << "only the bottom layer is solid";
    // 512 / 16 is 32 chunks a side, 1024 in all. Each has 16 x 16 columns with one floor entry,
    // hence 256 used.
    for (int c = 0; c < 1024; c++) {
        ASSERT_EQ(256, s.map.chunks[c].index);
        ASSERT_EQ(512, s.map.chunks[c].length);
        for (int i = 0; i < 256; i++) {
            ASSERT_EQ(VXL_DEFAULT_COLOR, s.map.chunks[c].blocks[i].color);
            ASSERT_EQ(63U, s.map.chunks[c].blocks[i].key & 0xFF);
        }
    }
    int z = -1;
    EXPECT_EQ(VXL_DEFAULT_COLOR, vxl_gettop(&s.map, 100, 200, &z));
    EXPECT_EQ(63, z);
    expect_chunks_sorted(s.map);
}

TEST(MapStoreQueries, OutsideTheMap) {
    Store s;
    vxl_create(&s.map, 512, 512, 64, nullptr, 0);
    struct Case {
        // z grows downwards: above the map is air, while below it and beyond its sides counts as
        // solid. Such cells still have no colour, so vxl_get gives 0 where vxl_issolid gives 1.
        int x, y, z, solid;
    } cases[] = {
        {-1, 0, 5, 1}, {0, 0, -1, 0}, {0, 0, 64, 1}, {512, 0, 5, 1}, {0, 512, 5, 1}, {0, -1, 5, 1}, {3, 3, 10, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.solid, vxl_issolid(&s.map, c.x, c.y, c.z)) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(0U, vxl_get(&s.map, c.x, c.y, c.z));
        // The condition on x and y limits this check to cells beyond the sides.
        EXPECT_EQ(0, vxl_onsurface(&s.map, c.x, c.y, c.z) && (c.x < 0 || c.y < 0 || c.x >= 512 || c.y >= 512));
    }
    // Edits outside are ignored rather than written anywhere.
    vxl_set(&s.map, -1, 0, 5, 0x123456);
    vxl_set(&s.map, 0, 0, 64, 0x123456);
    vxl_setair(&s.map, 512, 0, 63);
    EXPECT_EQ(256, s.map.chunks[0].index);
    int z = 0;
    EXPECT_EQ(0U, vxl_gettop(&s.map, -1, 0, &z));
    // With no column to look in, z comes back as the depth, one past the lowest cell.
    EXPECT_EQ(64, z);
}

TEST(MapStoreRead, SpansWithTopAndBottomRuns) {
    // Column: air 0-1, coloured 2-3, hidden 4, bottom run 5, air 6, coloured 7 and solid below.
    Store s;
    Stream v;
    // n = 4 is a header and three colours. The run 2-3 takes two, and the third is a bottom run
    // ending just above the next span's air start: 6 - 1 = 5.
    v.span(4, 2, 3, 0, {0xA2, 0xA3, 0xB5}).span(0, 7, 7, 6, {0xC7});
    ASSERT_EQ(1, vxl_create(&s.map, 1, 1, 10, v.bytes.data(), v.bytes.size()));
    const int solid[10] = {0, 0, 1, 1, 1, 1, 0, 1, 1, 1};
    const uint32_t color[10] = {0, 0, 0xA2, 0xA3, VXL_DEFAULT_COLOR, 0xB5, 0, 0xC7, VXL_DEFAULT_COLOR,
                                VXL_DEFAULT_COLOR};
    for (int z = 0; z < 10; z++) {
        EXPECT_EQ(solid[z], vxl_issolid(&s.map, 0, 0, z)) << z;
        EXPECT_EQ(color[z], vxl_get(&s.map, 0, 0, z)) << z;
    }
    // The entries are z = 2, 3, 5 and 7; the hidden cells 4, 8 and 9 have none and read as the
    // default colour.
    EXPECT_EQ(4, s.map.chunks[0].index);
    int z = 0;
    EXPECT_EQ(0xA2U, vxl_gettop(&s.map, 0, 0, &z));
    EXPECT_EQ(2, z);
}

TEST(MapStoreRead, ZeroLengthFirstSpanIsSolidToTheBottom) {
    Store s;
    Stream v;
    v.span(0, 0, 0, 0, {0x112233});
    ASSERT_EQ(1, vxl_create(&s.map, 1, 1, 64, v.bytes.data(), v.bytes.size()));
    for (int z = 0; z < 64; z++)
        ASSERT_EQ(1, vxl_issolid(&s.map, 0, 0, z));
    EXPECT_EQ(0x112233U, vxl_get(&s.map, 0, 0, 0));
    EXPECT_EQ(VXL_DEFAULT_COLOR, vxl_get(&s.map, 0, 0, 1));
    // Beyond the map's sides is solid, so in a 1 x 1 map nothing under the top cell is exposed and
    // one entry is enough.
    EXPECT_EQ(1, s.map.chunks[0].index);
}

TEST(MapStoreRead, CutMidColumnKeepsTheColumnsRead) {
    Stream v;
    v.span(0, 3, 3, 0, {0x111111});                              // column (0, 0)
    v.span(0, 5, 5, 0, {0x222222});                              // column (1, 0)
    v.span(2, 2, 2, 0, {0x333333}).span(0, 6, 6, 4, {0x444444}); // column (0, 1)
    v.span(0, 1, 1, 0, {0x555555});                              // column (1, 1)
    // Cuts inside column (0, 1): in its first header, between its spans, in its last span.
    for (size_t cut : {17, 24, 30}) {
        // The first two columns fill bytes 0-15 and column (0, 1) has bytes 16-31. Cut 17 leaves
        // one header byte, cut 24 ends exactly after its first span, and cut 30 leaves two of the
        // last colour's four bytes.
        Store s;
        // A failed read returns 0 but still leaves a map that can be queried and has to be freed.
        EXPECT_EQ(0, vxl_create(&s.map, 2, 2, 8, v.bytes.data(), cut)) << cut;
        EXPECT_EQ(0x111111U, vxl_get(&s.map, 0, 0, 3));
        EXPECT_EQ(0, vxl_issolid(&s.map, 0, 0, 2));
        EXPECT_EQ(0x222222U, vxl_get(&s.map, 1, 0, 5));
        EXPECT_EQ(0, vxl_issolid(&s.map, 1, 0, 4));
        // The unread column (1, 1) stays solid without colours.
        EXPECT_EQ(VXL_DEFAULT_COLOR, vxl_get(&s.map, 1, 1, 0));
    }
    Store whole;
    ASSERT_EQ(1, vxl_create(&whole.map, 2, 2, 8, v.bytes.data(), v.bytes.size()));
    EXPECT_EQ(0x444444U, vxl_get(&whole.map, 0, 1, 6));
}

TEST(MapStoreRead, HostileSpansAreRejected) {
    struct Case {
        const char* what;
        Stream stream;
    };
    // The depth is 8, so z = 7 is the lowest valid cell. Each stream breaks a rule of its own and
    // is otherwise as well formed as it can be.
    std::vector<Case> cases;
    cases.push_back({"top run below the bottom", Stream().span(0, 6, 9, 0, {1, 2, 3, 4})});
    // A top run with e = s - 1 is empty and needs no colours, so here the positions are wrong and
    // not the length.
    cases.push_back({"air start below the bottom", Stream().span(0, 200, 199, 9)});
    cases.push_back({"air start after the top run", Stream().span(0, 2, 2, 5, {1})});
    // The run 1-3 needs three colours, four words with the header, but n says two.
    cases.push_back({"span shorter than its top run", Stream().span(2, 1, 3, 0, {1})});
    // Three colours less two for the run 1-2 leave one for the bottom run. The next air starts at
    // 3, which puts that colour at z = 2, already taken by the top run.
    cases.push_back({"bottom run over the top run", Stream().span(4, 1, 2, 0, {1, 2, 3}).span(0, 7, 7, 3, {1})});
    cases.push_back({"next air start below the bottom", Stream().span(2, 1, 1, 0, {1}).span(0, 250, 249, 250)});
    // A nonzero n promises another span, but the bytes end there.
    cases.push_back({"no next span", Stream().span(2, 1, 1, 0, {1})});
    cases.push_back({"empty", Stream()});
    cases.push_back({"header cut", Stream().span(0, 1, 1, 0, {1})});
    cases.back().stream.bytes.resize(3);
    for (const Case& c : cases) {
        Store s;
        // An exact-size heap copy, so that the sanitizer sees any read past the end.
        std::vector<uint8_t> bytes(c.stream.bytes);
        EXPECT_EQ(0, vxl_create(&s.map, 1, 1, 8, bytes_of(bytes), bytes.size())) << c.what;
        // Even a rejected stream must leave chunks that later edits could search.
        expect_chunks_sorted(s.map);
    }
}

TEST(MapStoreEdits, DiggingRevealsTheDefaultColour) {
    // 8 x 8 columns of depth 16: air above z = 4, a coloured top at z = 4, solid below.
    Stream v;
    for (int i = 0; i < 64; i++)
        v.span(0, 4, 4, 0, {0x80AABBCC});
    Store s;
    ASSERT_EQ(1, vxl_create(&s.map, 8, 8, 16, v.bytes.data(), v.bytes.size()));
    EXPECT_EQ(VXL_DEFAULT_COLOR, vxl_get(&s.map, 3, 3, 6));
    EXPECT_EQ(nullptr, entry_of(s.map, 3, 3, 6));
    // Cell z = 5 lies hidden under the coloured top. Opening it exposes its four side neighbours
    // and z = 6, while z = 4 was already visible from above.
    vxl_setair(&s.map, 3, 3, 5);
    const BlockEntry* revealed = entry_of(s.map, 3, 3, 6);
    // The entry has to be created at this moment: a visible solid cell needs one, while vxl_get
    // would read the same with or without it.
    ASSERT_NE(nullptr, revealed);
    EXPECT_EQ(VXL_DEFAULT_COLOR, revealed->color);
    EXPECT_EQ(VXL_DEFAULT_COLOR, vxl_get(&s.map, 3, 3, 6));
    EXPECT_EQ(0x80AABBCCU, vxl_get(&s.map, 3, 3, 4)) << "an exposed neighbour keeps its colour";

    // Recolour the five revealed neighbours, fill the hole: they are hidden again and
    // lose their entries; digging once more shows dirt, not their old colours.
    const int around[5][3] = {{2, 3, 5}, {4, 3, 5}, {3, 2, 5}, {3, 4, 5}, {3, 3, 6}};
    for (const auto& n : around)
        vxl_set(&s.map, n[0], n[1], n[2], 0x00102030);
    for (const auto& n : around)
        ASSERT_EQ(0x00102030U, vxl_get(&s.map, n[0], n[1], n[2]));
    // The sixth neighbour, z = 4, is not in the list because it stays visible from above and keeps
    // its entry.
    vxl_set(&s.map, 3, 3, 5, 0x00555555);
    for (const auto& n : around)
        EXPECT_EQ(nullptr, entry_of(s.map, n[0], n[1], n[2]));
    vxl_setair(&s.map, 3, 3, 5);
    for (const auto& n : around)
        EXPECT_EQ(VXL_DEFAULT_COLOR, vxl_get(&s.map, n[0], n[1], n[2]));
    expect_chunks_sorted(s.map);
}

TEST(MapStoreEdits, ChunkArraysGrowAndShrinkInSteps) {
    Store s;
    vxl_create(&s.map, 16, 16, 64, nullptr, 0);
    ColumnChunk& chunk = s.map.chunks[0];
    // Isolated blocks in the air, each its own entry.
    std::vector<std::array<int, 3>> cells;
    for (int z = 0; z < 60; z += 2)
        for (int y = 0; y < 16; y += 2)
            for (int x = 0; x < 16; x += 2)
                cells.push_back({x, y, z});
    for (const auto& c : cells)
        vxl_set(&s.map, c[0], c[1], c[2], 0x01020304);
    // 30 layers of 8 x 8 blocks make 1920 cells. The gaps of one cell keep blocks from hiding each
    // other or the floor, so 1920 + 256 = 2176 entries are in use.
    EXPECT_EQ(256 + static_cast<int>(cells.size()), chunk.index);
    // Space is allocated in steps of 512, and 2176 rounds up to 2560.
    EXPECT_EQ(2560, chunk.length);
    // Alternating edits at a step boundary do not reallocate.
    for (int i = 0; i < 10; i++) {
        vxl_setair(&s.map, 0, 0, 0);
        vxl_set(&s.map, 0, 0, 0, 0x01020304);
    }
    EXPECT_EQ(2560, chunk.length);
    for (const auto& c : cells)
        vxl_setair(&s.map, c[0], c[1], c[2]);
    EXPECT_EQ(256, chunk.index);
    // At the end 1024 - 256 = 768 entries are free, too few for another step down.
    EXPECT_EQ(1024, chunk.length) << "more than 1023 free entries are needed to shrink";
    expect_chunks_sorted(s.map);
}

// A plain dense model of the store: solidity, colour and entry per cell.
struct Reference {
    int w, h, d;
    // solid and entry are flags per cell. color has a meaning only where entry is set.
    std::vector<uint8_t> solid, entry;
    std::vector<uint32_t> color;
    // z runs fastest, then x, then y. In a map 24 wide and 12 deep, cell (1, 2, 3) is at 3 + 12 *
    // (1 + 2 * 24) = 591.
    size_t at(int x, int y, int z) const { return static_cast<size_t>(z) + d * (x + static_cast<size_t>(y) * w); }
    bool in(int x, int y, int z) const { return x >= 0 && y >= 0 && z >= 0 && x < w && y < h && z < d; }
    bool is_solid(int x, int y, int z) const {
        if (x < 0 || y < 0 || x >= w || y >= h || z >= d)
            return true;
        // Above the map is air. The test of z comes first so that a negative z never forms an
        // index.
        return z >= 0 && solid[at(x, y, z)];
    }
    // Tells whether a cell touches air, not whether it is solid: an air cell can be on the surface
    // too, so callers check solidity themselves where it matters.
    bool surface(int x, int y, int z) const {
        if (!in(x, y, z))
            return false;
        // The sky is above the top layer, so it is visible even when every neighbour in the map is
        // solid.
        if (z == 0)
            return true;
        // A neighbour outside the map never counts as open, so the map's sides and underside do
        // not expose cells.
        auto open = [&](int a, int b, int c) { return in(a, b, c) && !solid[at(a, b, c)]; };
        return open(x + 1, y, z) || open(x - 1, y, z) || open(x, y + 1, z) || open(x, y - 1, z) ||
               open(x, y, z + 1) || open(x, y, z - 1);
    }
    void put(int x, int y, int z, uint32_t c) {
        // A hidden solid cell takes no colour, so recolouring it changes nothing.
        if (!in(x, y, z) || (solid[at(x, y, z)] && !surface(x, y, z)))
            return;
        entry[at(x, y, z)] = 1;
        color[at(x, y, z)] = c;
    }
    void remove(int x, int y, int z) {
        // Acts on solid cells alone, so setair has to call it before it clears the solid flag.
        if (in(x, y, z) && solid[at(x, y, z)])
            entry[at(x, y, z)] = 0;
    }
    static constexpr int N[6][3] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
    void set(int x, int y, int z, uint32_t c) {
        if (!in(x, y, z))
            return;
        // The colour goes in before the cell turns solid. A block filling an enclosed hole would
        // otherwise count as hidden at once, and put would refuse its colour.
        put(x, y, z, c);
        solid[at(x, y, z)] = 1;
        // The new block may have covered the last open side of a neighbour, which then loses its
        // entry. Neighbours outside the map count as solid and hidden, but remove ignores them.
        for (const auto& n : N)
            if (is_solid(x + n[0], y + n[1], z + n[2]) && !surface(x + n[0], y + n[1], z + n[2]))
                remove(x + n[0], y + n[1], z + n[2]);
    }
    void setair(int x, int y, int z) {
        if (!in(x, y, z))
            return;
        // Exposure is noted while the cell is still solid; afterwards the neighbours just revealed
        // could not be told from those visible before. If the cell was already air, every
        // neighbour in the map was exposed and nothing is recoloured.
        bool exposed[6];
        for (int i = 0; i < 6; i++)
            exposed[i] = !is_solid(x + N[i][0], y + N[i][1], z + N[i][2]) || surface(x + N[i][0], y + N[i][1], z + N[i][2]);
        remove(x, y, z);
        solid[at(x, y, z)] = 0;
        // Newly revealed cells get the default colour, while those already visible keep theirs.
        for (int i = 0; i < 6; i++)
            if (!exposed[i] && surface(x + N[i][0], y + N[i][1], z + N[i][2]))
                put(x + N[i][0], y + N[i][1], z + N[i][2], VXL_DEFAULT_COLOR);
    }
    uint32_t get(int x, int y, int z) const {
        if (!in(x, y, z) || !solid[at(x, y, z)])
            return 0;
        return entry[at(x, y, z)] ? color[at(x, y, z)] : VXL_DEFAULT_COLOR;
    }
};

// Compares the cells of the box [x0, x1) x [y0, y1) x [z0, z1), clipped to the map.
void expect_cells_match(const VoxelMap& map, const Reference& ref, int step, int x0, int x1, int y0, int y1, int z0,
                        int z1) {
    // The random walk goes one cell beyond the map, so the box around it has to be clipped before
    // cells are indexed.
    for (int y = std::max(y0, 0); y < std::min(y1, ref.h); y++)
        for (int x = std::max(x0, 0); x < std::min(x1, ref.w); x++)
            for (int z = std::max(z0, 0); z < std::min(z1, ref.d); z++) {
                size_t i = ref.at(x, y, z);
                ASSERT_EQ(ref.solid[i], vxl_issolid(&map, x, y, z)) << "step " << step << " at " << x << "," << y << "," << z;
                ASSERT_EQ(ref.get(x, y, z), vxl_get(&map, x, y, z)) << "step " << step << " at " << x << "," << y << "," << z;
                ASSERT_EQ(ref.surface(x, y, z), vxl_onsurface(&map, x, y, z) == 1);
                // Surface invariant: every visible solid cell has its colour entry.
                if (ref.solid[i] && ref.surface(x, y, z)) {
                    ASSERT_TRUE(ref.entry[i]) << "step " << step;
                }
                if (ref.entry[i]) {
                    ASSERT_TRUE(ref.solid[i]);
                }
            }
}

void expect_entry_count(const VoxelMap& map, const Reference& ref, int step) {
    // Comparing colours cannot show an entry the store lacks or has too many of when its colour is
    // the default one. Comparing the totals does.
    int entries = 0;
    for (uint8_t e : ref.entry)
        entries += e;
    int stored = 0;
    int chunks = (map.width + 15) / 16 * ((map.height + 15) / 16);
    for (int c = 0; c < chunks; c++)
        stored += map.chunks[c].index;
    ASSERT_EQ(entries, stored) << "step " << step;
}

TEST(MapStoreModel, RandomEditsAgreeWithADenseModel) {
    // Not a multiple of 16 wide, so that partial chunks are exercised.
    const int w = 24, h = 20, d = 12;
    Store s;
    ASSERT_EQ(1, vxl_create(&s.map, w, h, d, nullptr, 0));
    // The model starts as all air, then gets its floor through its own set so that it equals the
    // flat map before the first edit.
    Reference ref {w, h, d, std::vector<uint8_t>(w * h * d), std::vector<uint8_t>(w * h * d),
                   std::vector<uint32_t>(w * h * d)};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            ref.set(x, y, d - 1, VXL_DEFAULT_COLOR);
    // The seed is fixed and the standard defines this generator's numbers. Taking remainders
    // instead of using library distributions, which may differ between libraries, repeats the same
    // edits everywhere.
    std::mt19937 rng(1234);
    int x = w / 2, y = h / 2, z = d / 2;
    for (int step = 0; step < 6000; step++) {
        // A random walk with jumps keeps edits clustered, so neighbours interact.
        if (rng() % 16 == 0) {
            // Gives -1 to w, one cell beyond either side, so edits that must be ignored are tried
            // as well.
            x = static_cast<int>(rng() % (w + 2)) - 1;
            y = static_cast<int>(rng() % (h + 2)) - 1;
            z = static_cast<int>(rng() % (d + 2)) - 1;
        } else {
            x += static_cast<int>(rng() % 3) - 1;
            y += static_cast<int>(rng() % 3) - 1;
            z += static_cast<int>(rng() % 3) - 1;
            x = std::clamp(x, -1, w);
            y = std::clamp(y, -1, h);
            z = std::clamp(z, -1, d);
        }
        // Placing is likelier than digging, 3 in 5, so solid clumps with hidden cells inside can
        // build up.
        if (rng() % 5 < 3) {
            // All 32 bits are random, so a store that lost the top byte of a colour would be
            // noticed.
            uint32_t c = static_cast<uint32_t>(rng());
            vxl_set(&s.map, x, y, z, c);
            ref.set(x, y, z, c);
        } else {
            vxl_setair(&s.map, x, y, z);
            ref.setair(x, y, z);
        }
        // An edit reaches its six neighbours: check around it at every step, and the
        // whole map now and then.
        expect_cells_match(s.map, ref, step, x - 2, x + 3, y - 2, y + 3, z - 2, z + 3);
        expect_entry_count(s.map, ref, step);
        if (step % 100 == 0)
            expect_cells_match(s.map, ref, step, 0, w, 0, h, 0, d);
        // An ASSERT in a helper leaves the helper but not this test, so the loop has to stop
        // itself.
        if (HasFatalFailure())
            return;
        if (step % 500 == 0)
            expect_chunks_sorted(s.map);
    }
    // Whatever the edits left, the writer reproduces it.
    std::vector<uint8_t> bytes;
    vxl_write(&s.map, &bytes);
    Store again;
    ASSERT_EQ(1, vxl_create(&again.map, w, h, d, bytes.data(), bytes.size()));
    // This also covers hidden cells that still have an entry, such as a block put into an enclosed
    // hole.
    expect_same_store(s.map, again.map);
}

// One full-size generated map shared by the tests that need it.
const MapgenGrid& full_map() {
    // Generated on first use and then kept, so tests must not rely on which of them runs first. It
    // is constant, so no test can change the map for another.
    static const MapgenGrid grid = mapgen_generate(1, 512, 512, 64);
    return grid;
}

TEST(MapStoreWrite, GeneratedMapsRoundTrip) {
    struct Case {
        uint32_t seed;
        int size;
    } cases[] = {{1, 512}, {7, 128}, {3, 64}, {11, 96}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << " size " << c.size);
        // full_map ignores the seed in the table, so the 512 row has to keep seed 1 for its trace
        // message to be true. The grid is copied, not referenced.
        MapgenGrid grid = c.size == 512 ? full_map() : mapgen_generate(c.seed, c.size, c.size, 64);
        std::vector<uint8_t> generated = mapgen_encode(grid);
        Store first;
        ASSERT_EQ(1, vxl_create(&first.map, c.size, c.size, 64, generated.data(), generated.size()));
        // The reader agrees with the generator's cells: solidity everywhere, colours on
        // the surface, the default colour inside.
        for (int y = 0; y < c.size; y += 3)
            for (int x = 0; x < c.size; x += 3)
                for (int z = 0; z < 64; z++) {
                    // The generator's cells use the same order as the dense model, z fastest, and
                    // 0 stands for air.
                    uint32_t cell = grid.cells[z + 64 * (x + static_cast<size_t>(y) * c.size)];
                    ASSERT_EQ(cell != 0, vxl_issolid(&first.map, x, y, z) == 1);
                    if (cell) {
                        ASSERT_EQ(vxl_onsurface(&first.map, x, y, z) ? cell : VXL_DEFAULT_COLOR,
                                  vxl_get(&first.map, x, y, z));
                    }
                }
        expect_chunks_sorted(first.map);
        std::vector<uint8_t> written;
        vxl_write(&first.map, &written);
        Store second;
        ASSERT_EQ(1, vxl_create(&second.map, c.size, c.size, 64, written.data(), written.size()));
        expect_same_store(first.map, second.map);
        std::vector<uint8_t> rewritten;
        vxl_write(&second.map, &rewritten);
        // The second writing is compared with the first, not with the generator's bytes, so the
        // test asks for a stable writer and not for the same encoding as the generator's.
        EXPECT_EQ(written, rewritten);
    }
}

TEST(MapStoreWrite, StatesTheGeneratorNeverMakes) {
    // Uncoloured solid cells at the top, coloured hidden cells, a coloured run down to
    // the bottom, an empty column and one solid without any colour.
    Stream v;
    v.span(0, 4, 4, 2, {0x01000001});                                  // solid 0-1 uncoloured, air 2-3
    v.span(0, 0, 7, 0, {1, 2, 3, 4, 5, 6, 7, 8});                      // all coloured
    // One of the two colours belongs to the run at z = 1. The other ends just above the next air
    // start, 8, and so lands on z = 7.
    v.span(3, 1, 1, 0, {0x0A, 0x0B}).span(0, 8, 7, 8);                 // bottom run ends at the bottom
    v.span(0, 8, 7, 0);                                                // all air
    v.span(0, 8, 7, 8);                                                // all solid, no colour
    // The second span has air start 3 and run start 3, so no air at all. Together: coloured 0,
    // solid 1-4, air 5, coloured 6 and solid 7.
    v.span(2, 0, 0, 0, {0x0C}).span(1, 3, 2, 3).span(0, 6, 6, 5, {0x0D}); // empty top run mid-column
    Store first;
    ASSERT_EQ(1, vxl_create(&first.map, 6, 1, 8, v.bytes.data(), v.bytes.size()));
    // An empty column stays empty down to its last cell: reading a stream adds no floor.
    EXPECT_EQ(0, vxl_issolid(&first.map, 3, 0, 7));
    EXPECT_EQ(0x0BU, vxl_get(&first.map, 2, 0, 7));
    std::vector<uint8_t> written;
    vxl_write(&first.map, &written);
    Store second;
    ASSERT_EQ(1, vxl_create(&second.map, 6, 1, 8, written.data(), written.size()));
    expect_same_store(first.map, second.map);
}

TEST(MapStoreRead, EveryTruncationFailsCleanly) {
    MapgenGrid grid = mapgen_generate(5, 32, 32, 64);
    std::vector<uint8_t> bytes = mapgen_encode(grid);
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        // Exact-size copy: any read past the cut is a heap overflow under the sanitizer.
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        Store s;
        // Cut 0 gives an empty vector, and bytes_of keeps it from being taken for the flat map,
        // which would return 1.
        ASSERT_EQ(0, vxl_create(&s.map, 32, 32, 64, bytes_of(part), part.size())) << "cut at " << cut;
    }
    Store whole;
    // The complete stream is accepted, so the failures above came from the cuts and not from the
    // data.
    EXPECT_EQ(1, vxl_create(&whole.map, 32, 32, 64, bytes.data(), bytes.size()));
}

TEST(MapStoreRead, TruncationsOfAFullSizeMap) {
    std::vector<uint8_t> bytes = mapgen_encode(full_map());
    std::mt19937 rng(99);
    for (int i = 0; i < 12; i++) {
        // The remainder is below the size, so at least one byte is missing in every round.
        size_t cut = rng() % bytes.size();
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        Store s;
        ASSERT_EQ(0, vxl_create(&s.map, 512, 512, 64, bytes_of(part), part.size())) << "cut at " << cut;
        expect_chunks_sorted(s.map);
    }
}

TEST(MapgenDeterminism, SameSeedSameMap) {
    // Both sides are generated separately, so state left over from one run to the next would show
    // as a difference.
    EXPECT_EQ(mapgen_encode(mapgen_generate(42, 128, 128, 64)), mapgen_encode(mapgen_generate(42, 128, 128, 64)));
    // Guards against a generator that ignores its seed, which would pass the check above.
    EXPECT_NE(mapgen_encode(mapgen_generate(42, 128, 128, 64)), mapgen_encode(mapgen_generate(43, 128, 128, 64)));
}

} // namespace
