// The generated asset files in the run folder: KV6 layout and the player figure's
// fit, PNG sizes and stretch rules, the flag atlas layout, WAV format and lengths,
// the fonts; and the generator's own encoding rules on small fixtures.
#include <gtest/gtest.h>
#include <lodepng.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

// A private copy of the glyph baker, as the game uses it; most of it goes unused here.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_truetype.h>
#pragma GCC diagnostic pop

#include "flags.h"
#include "icon.h"
#include "images.h"
#include "models.h"
#include "sounds.h"
#include "voxel.h"

namespace {

const std::string RUN = BRICKFRONT_RUN_DIR;

std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian reader that flags reads past the end instead of making them.
struct Reader {
    const std::vector<uint8_t>& bytes;
    size_t pos = 0;
    bool ok = true;

    uint32_t take(int n) {
        if (pos + n > bytes.size()) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < n; i++) v |= static_cast<uint32_t>(bytes[pos + i]) << (8 * i);
        pos += n;
        return v;
    }
    uint32_t u32() { return take(4); }
    uint16_t u16() { return static_cast<uint16_t>(take(2)); }
    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    float f32() {
        uint32_t v = u32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
};

struct Kv6Voxel {
    int x, y, z;  // z as stored: 0 is the top layer
    uint32_t color;
    uint8_t vis, dir;
};

struct Kv6 {
    int xs = 0, ys = 0, zs = 0;
    float xpivot = 0, ypivot = 0, zpivot = 0;  // zpivot measured from the top, as stored
    std::vector<Kv6Voxel> voxels;
    // Pivot height above the model's bottom, as the game derives it.
    float zpiv_bottom() const { return zs - zpivot; }
};

// Parses the layout the game reads; nothing on failure, with the reason in `why`.
std::optional<Kv6> read_kv6(const std::vector<uint8_t>& bytes, std::string& why) {
    Reader r{bytes};
    if (r.u32() != 0x6C78764B) {
        why = "magic";
        return std::nullopt;
    }
    Kv6 m;
    m.xs = static_cast<int>(r.u32());
    m.ys = static_cast<int>(r.u32());
    m.zs = static_cast<int>(r.u32());
    m.xpivot = r.f32();
    m.ypivot = r.f32();
    m.zpivot = r.f32();
    uint32_t n = r.u32();
    if (!r.ok || m.xs < 1 || m.ys < 1 || m.zs < 1 || m.xs > 256 || m.ys > 256 || m.zs > 256 ||
        n > static_cast<uint32_t>(m.xs * m.ys * m.zs)) {
        why = "header";
        return std::nullopt;
    }
    size_t need = 32 + 8ull * n + 4ull * m.xs + 2ull * m.xs * m.ys;
    if (bytes.size() < need) {
        why = "file shorter than its tables";
        return std::nullopt;
    }
    for (uint32_t i = 0; i < n; i++) {
        Kv6Voxel v{};
        v.color = r.u32();
        v.z = r.u16();
        v.vis = r.u8();
        v.dir = r.u8();
        m.voxels.push_back(v);
    }
    std::vector<uint32_t> xlen(m.xs);
    for (auto& c : xlen) c = r.u32();
    size_t next = 0;
    for (int x = 0; x < m.xs; x++) {
        uint32_t in_x = 0;
        for (int y = 0; y < m.ys; y++) {
            uint16_t count = r.u16();
            in_x += count;
            for (uint16_t k = 0; k < count; k++) {
                if (next >= m.voxels.size()) {
                    why = "column counts exceed the voxel count";
                    return std::nullopt;
                }
                m.voxels[next].x = x;
                m.voxels[next].y = y;
                next++;
            }
        }
        if (in_x != xlen[x]) {
            why = "per-x count " + std::to_string(x) + " differs from its columns";
            return std::nullopt;
        }
    }
    if (!r.ok || next != m.voxels.size()) {
        why = "column counts do not add up to the voxel count";
        return std::nullopt;
    }
    return m;
}

Kv6 load_kv6(const std::string& file) {
    std::string why;
    auto m = read_kv6(slurp(RUN + "/" + file), why);
    EXPECT_TRUE(m) << file << ": " << why;
    return m.value_or(Kv6{});
}

struct ModelCase {
    const char* file;
    bool team;  // has voxels that take the team colour
};

// The game's model table, in its loading order.
constexpr ModelCase MODELS[] = {
    {"kv6/playerdead.kv6", true},      {"kv6/playerhead.kv6", true},     {"kv6/playertorso.kv6", true},
    {"kv6/playertorsoc.kv6", true},    {"kv6/playerarms.kv6", true},     {"kv6/playerleg.kv6", true},
    {"kv6/playerlegc.kv6", true},      {"kv6/intel.kv6", true},          {"kv6/cp.kv6", true},
    {"kv6/semi.kv6", false},           {"kv6/smg.kv6", false},           {"kv6/shotgun.kv6", false},
    {"kv6/spade.kv6", false},          {"kv6/block.kv6", false},         {"kv6/grenade.kv6", false},
    {"kv6/semitracer.kv6", false},     {"kv6/smgtracer.kv6", false},     {"kv6/shotguntracer.kv6", false},
    {"kv6/semicasing.kv6", false},     {"kv6/smgcasing.kv6", false},     {"kv6/shotguncasing.kv6", false},
};

// Neighbour offsets of the face bits in file axes (z pointing down).
constexpr int FACE[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

TEST(Kv6Files, ColumnsFaceBitsNormalsAndTeamColour) {
    const auto& normals = voxel_normal_table();
    for (const ModelCase& c : MODELS) {
        SCOPED_TRACE(c.file);
        Kv6 m = load_kv6(c.file);
        ASSERT_FALSE(m.voxels.empty());
        std::vector<uint8_t> stored(static_cast<size_t>(m.xs) * m.ys * m.zs, 0);
        for (const Kv6Voxel& v : m.voxels) {
            ASSERT_LT(v.z, m.zs);
            stored[v.x + m.xs * (v.y + static_cast<size_t>(m.ys) * v.z)] = 1;
        }
        auto at = [&](int x, int y, int z) {
            return x >= 0 && y >= 0 && z >= 0 && x < m.xs && y < m.ys && z < m.zs &&
                   stored[x + m.xs * (y + static_cast<size_t>(m.ys) * z)];
        };
        int outward = 0, team = 0;
        for (size_t i = 0; i < m.voxels.size(); i++) {
            const Kv6Voxel& v = m.voxels[i];
            if (i > 0 && m.voxels[i - 1].x == v.x && m.voxels[i - 1].y == v.y) {
                EXPECT_GT(v.z, m.voxels[i - 1].z) << "a column runs from the top down";
            }
            ASSERT_NE(v.vis, 0) << "a hidden voxel was stored";
            ASSERT_EQ(v.vis & ~63, 0);
            float open[3] = {0, 0, 0};
            for (int f = 0; f < 6; f++) {
                int nx = v.x + FACE[f][0], ny = v.y + FACE[f][1], nz = v.z + FACE[f][2];
                bool inside = nx >= 0 && ny >= 0 && nz >= 0 && nx < m.xs && ny < m.ys && nz < m.zs;
                if (v.vis & (1 << f)) {
                    EXPECT_FALSE(at(nx, ny, nz)) << "open face towards a stored voxel";
                    for (int a = 0; a < 3; a++) open[a] += FACE[f][a];
                } else {
                    EXPECT_TRUE(inside) << "closed face on the model's border";
                }
            }
            const auto& n = normals[v.dir];
            outward += n[0] * open[0] + n[1] * open[1] + n[2] * open[2] >= 0.0f;
            team += (v.color & 0xFFFFFF) == 0;
        }
        // Normals come from a wider neighbourhood, so a thin edge may lean a little.
        EXPECT_GE(outward, static_cast<int>(m.voxels.size() * 0.95));
        EXPECT_EQ(team > 0, c.team) << team << " team-coloured voxels";
    }
}

// The collision body is 0.9 wide and 2.7 tall standing, 1.8 crouching. In the drawn
// frame the body origin of another player sits 2.1 above the ground standing (its eye
// is 1.25 over the ground and the origin 0.85 over the eye) and 1.15 crouching.
TEST(Kv6Files, PlayerPiecesJoinAndFillTheCollisionBody) {
    constexpr float S = 0.1f, ORIGIN = 2.1f, ORIGIN_CROUCH = 1.15f, TOL = 0.06f;
    Kv6 head = load_kv6("kv6/playerhead.kv6"), torso = load_kv6("kv6/playertorso.kv6");
    Kv6 torsoc = load_kv6("kv6/playertorsoc.kv6"), leg = load_kv6("kv6/playerleg.kv6");
    Kv6 legc = load_kv6("kv6/playerlegc.kv6"), dead = load_kv6("kv6/playerdead.kv6");
    // The head stands on the origin; torsos hang from it; legs hang from the torso's bottom.
    EXPECT_FLOAT_EQ(head.zpiv_bottom(), 0.0f);
    for (const Kv6* m : {&torso, &torsoc, &leg, &legc}) EXPECT_FLOAT_EQ(m->zpiv_bottom(), static_cast<float>(m->zs));
    EXPECT_NEAR(ORIGIN + S * head.zs, 2.7f, TOL);
    EXPECT_NEAR(ORIGIN - S * torso.zs - S * leg.zs, 0.0f, TOL) << "standing feet off the ground";
    EXPECT_NEAR(ORIGIN_CROUCH + S * head.zs, 1.8f, TOL);
    EXPECT_NEAR(ORIGIN_CROUCH - S * torsoc.zs * 0.6f - S * legc.zs, 0.0f, TOL) << "crouching feet off the ground";
    // Width: legs sit at the torso's edges, which stay inside the body.
    EXPECT_LE(S * torso.xs, 0.9f + 1e-4f);
    EXPECT_GE(S * torso.xs, 0.8f);
    EXPECT_LT(leg.xs, torso.xs / 2 + 1) << "the legs would overlap";
    // The dead body's centre lies 0.075 above the ground and it is drawn 0.25 above that.
    EXPECT_NEAR(0.25f - S * dead.zpiv_bottom(), -0.075f, 0.02f);
}

TEST(Kv6Files, RecolouredBlockIsGreyAtTheRecolourBase) {
    Kv6 block = load_kv6("kv6/block.kv6");
    for (const Kv6Voxel& v : block.voxels) {
        uint8_t r = v.color >> 16, g = v.color >> 8, b = v.color;
        ASSERT_TRUE(r == g && g == b) << std::hex << v.color;
        // c / 0.4335 must stay below 256 so a full channel is not clipped.
        ASSERT_LE(r, 110);
        ASSERT_GE(r, 80);
    }
}

TEST(Kv6Encoder, StoresOnlyTheSurfaceWithItsFaceBits) {
    VoxelModel cube = voxel_make("cube", 0.1f, 3, 3, 3);
    voxel_box(cube, 0, 0, 0, 2, 2, 2, 0x808080);
    std::string why;
    auto m = read_kv6(voxel_encode_kv6(cube), why);
    ASSERT_TRUE(m) << why;
    EXPECT_EQ(m->voxels.size(), 26u) << "the hidden centre must be left out";
    for (const Kv6Voxel& v : m->voxels) {
        if (v.x == 0 && v.y == 0 && v.z == 2) {
            EXPECT_EQ(v.vis, 1 | 4 | 32) << "bottom corner: -x, -y, bottom";
        }
        if (v.x == 1 && v.y == 1 && v.z == 0) {
            EXPECT_EQ(v.vis, 16) << "top centre: only the top is open";
            EXPECT_LT(voxel_normal_table()[v.dir][2], -0.95f) << "its normal points up (negative file z)";
        }
    }
    VoxelModel single = voxel_make("one", 0.1f, 1, 1, 1);
    voxel_set(single, 0, 0, 0, VOXEL_TEAM);
    auto one = read_kv6(voxel_encode_kv6(single), why);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->voxels.size(), 1u);
    EXPECT_EQ(one->voxels[0].vis, 63);
    EXPECT_EQ(one->voxels[0].color & 0xFFFFFF, 0u);
    EXPECT_FLOAT_EQ(one->zpivot, 0.5f);
}

TEST(Kv6Encoder, NormalTableMatchesTheGameFormula) {
    const auto& t = voxel_normal_table();
    for (int i : {0, 100, 254}) {
        double z = (2.0 * i - 254) / 255, r = std::sqrt(1 - z * z), a = i * M_PI * (3 - std::sqrt(5.0));
        EXPECT_NEAR(t[i][0], r * std::cos(a), 1e-5);
        EXPECT_NEAR(t[i][1], r * std::sin(a), 1e-5);
        EXPECT_NEAR(t[i][2], z, 1e-5);
    }
    EXPECT_EQ(voxel_normal_index(0, 0, 1), 255);
}

struct PngCase {
    const char* file;
    unsigned width, height;
};

// Every image the game loads, in its loading order, with the size each is made at.
constexpr PngCase PNGS[] = {
    {"png/splash.png", 512, 384},       {"png/health.png", 32, 32},        {"png/block.png", 32, 32},
    {"png/grenade.png", 32, 32},        {"png/semiammo.png", 32, 32},      {"png/smgammo.png", 32, 32},
    {"png/shotgunammo.png", 32, 32},    {"png/semi.png", 512, 512},        {"png/smg.png", 512, 512},
    {"png/shotgun.png", 512, 512},      {"png/white.png", 8, 8},           {"png/target.png", 16, 16},
    {"png/indicator.png", 200, 200},    {"png/player.png", 16, 16},        {"png/medical.png", 16, 16},
    {"png/intel.png", 16, 16},          {"png/command.png", 16, 16},       {"png/tracer.png", 16, 16},
    {"png/ui/wait.png", 64, 64},        {"png/ui/join.png", 32, 32},       {"png/ui/reload.png", 32, 32},
    {"png/ui/bg.png", 128, 128},        {"png/ui/input.png", 32, 32},      {"png/ui/box_empty.png", 32, 32},
    {"png/ui/box_check.png", 32, 32},   {"png/ui/arrow.png", 32, 32},      {"png/ui/arrow2.png", 32, 32},
    {"png/ui/flags.png", 256, 256},     {"png/ui/alert.png", 64, 64},
};

struct Png {
    unsigned w = 0, h = 0;
    std::vector<unsigned char> rgba;
    const unsigned char* at(unsigned x, unsigned y) const { return &rgba[4 * (static_cast<size_t>(y) * w + x)]; }
};

Png load_png(const std::string& file) {
    Png p;
    unsigned error = lodepng::decode(p.rgba, p.w, p.h, RUN + "/" + file);
    EXPECT_EQ(error, 0u) << file << ": " << lodepng_error_text(error);
    return p;
}

TEST(PngFiles, EveryImageHasItsSizeAndIsNotBlank) {
    for (const PngCase& c : PNGS) {
        SCOPED_TRACE(c.file);
        Png p = load_png(c.file);
        EXPECT_EQ(p.w, c.width);
        EXPECT_EQ(p.h, c.height);
        size_t opaque = 0;
        for (size_t i = 3; i < p.rgba.size(); i += 4) opaque += p.rgba[i] > 0;
        EXPECT_GT(opaque, 0u);
    }
}

// The desktop icon reads at every size: a block on a transparent ground, its grass
// top, brick-red left and blue right side where they belong.
TEST(Icons, EverySizeShowsTheBlockOnTransparentCorners) {
    for (int size : ICON_SIZES) {
        SCOPED_TRACE(size);
        Image icon = icon_build(size);
        ASSERT_EQ(icon.width, size);
        ASSERT_EQ(icon.height, size);
        for (int corner : {0, size - 1})
            EXPECT_EQ(image_get(icon, corner, 0).a, 0);
        // Mean colour of a box given in fractions of the size.
        auto mean = [&](float x0, float y0, float x1, float y1) {
            float sum[3] = {0, 0, 0};
            int n = 0;
            for (int y = static_cast<int>(y0 * size); y <= static_cast<int>(y1 * size); y++)
                for (int x = static_cast<int>(x0 * size); x <= static_cast<int>(x1 * size); x++, n++) {
                    Rgba c = image_get(icon, x, y);
                    EXPECT_EQ(c.a, 255) << x << "," << y;
                    sum[0] += c.r, sum[1] += c.g, sum[2] += c.b;
                }
            return std::array<float, 3> {sum[0] / n, sum[1] / n, sum[2] / n};
        };
        auto top = mean(0.4f, 0.25f, 0.6f, 0.35f), left = mean(0.2f, 0.55f, 0.35f, 0.7f),
             right = mean(0.65f, 0.55f, 0.8f, 0.7f);
        EXPECT_GT(top[1], std::max(top[0], top[2]));
        EXPECT_GT(left[0], std::max(left[1], left[2]));
        EXPECT_GT(right[2], std::max(right[0], right[1]));
    }
}

TEST(PngFiles, PartsThatAreStretchedStretchCleanly) {
    // The HUD fills the sides of a wide window with the scope's first and last columns.
    for (const char* scope : {"png/semi.png", "png/smg.png", "png/shotgun.png"}) {
        SCOPED_TRACE(scope);
        Png p = load_png(scope);
        for (unsigned y = 0; y < p.h; y++)
            for (unsigned x : {0u, p.w - 1}) ASSERT_EQ(p.at(x, y)[3], 255) << "column " << x << " row " << y;
        EXPECT_LT(p.at(p.w / 2 + 8, p.h / 2 + 8)[3], 255) << "the view through the scope must show the world";
    }
    // The text field's middle quarter-to-three-quarters is stretched sideways.
    Png field = load_png("png/ui/input.png");
    for (unsigned y = 0; y < field.h; y++)
        for (unsigned x = 9; x < 24; x++) ASSERT_EQ(std::memcmp(field.at(x, y), field.at(8, y), 4), 0) << x << "," << y;
    // The crosshair at 16 x 16: a solid centre with clear corners.
    Png cross = load_png("png/target.png");
    EXPECT_EQ(cross.at(7, 7)[3], 255);
    EXPECT_EQ(cross.at(0, 0)[3], 0);
    EXPECT_EQ(cross.at(15, 15)[3], 0);
}

int cell_index(const char* code) {
    const auto& codes = flags_codes();
    auto it = std::find_if(codes.begin(), codes.end(), [&](const char* c) { return !std::strcmp(c, code); });
    return it == codes.end() ? -1 : static_cast<int>(it - codes.begin());
}

bool cell_has_ink(const Png& atlas, int x0, int y0) {
    for (int y = y0; y < y0 + FLAG_CELL_H; y++)
        for (int x = x0; x < x0 + FLAG_CELL_W; x++)
            if (atlas.at(x, y)[3]) return true;
    return false;
}

TEST(PngFiles, FlagAtlasFollowsTheCodeTable) {
    const auto& codes = flags_codes();
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; }));
    EXPECT_EQ(cell_index("AD"), 0);
    EXPECT_EQ(cell_index("LAN"), 126);
    Png atlas = load_png("png/ui/flags.png");
    ASSERT_EQ(atlas.w, 256u);
    EXPECT_TRUE(cell_has_ink(atlas, 0, 9 * FLAG_CELL_H)) << "LAN cell";
    EXPECT_TRUE(cell_has_ink(atlas, FLAG_FALLBACK_X, FLAG_FALLBACK_Y)) << "fallback cell";
    EXPECT_FALSE(cell_has_ink(atlas, 13 * FLAG_CELL_W, 17 * FLAG_CELL_H)) << "the cell after the last code";
    for (int k = 0; k < FLAG_COUNT; k++) {
        int x0 = (k % FLAG_COLUMNS) * FLAG_CELL_W, y0 = (k / FLAG_COLUMNS) * FLAG_CELL_H;
        ASSERT_TRUE(cell_has_ink(atlas, x0, y0)) << codes[k];
        for (int y = y0; y < y0 + FLAG_CELL_H; y++) ASSERT_EQ(atlas.at(x0 + FLAG_CELL_W - 1, y)[3], 0) << codes[k];
    }
    // A package flag lands in its own cell, one pixel in from the top left.
    Png de;
    if (lodepng::decode(de.rgba, de.w, de.h, std::string(ASSETGEN_FLAGS_DIR) + "/de.png")) GTEST_SKIP() << "no flags";
    int k = cell_index("DE");
    int x0 = (k % FLAG_COLUMNS) * FLAG_CELL_W + 1, y0 = (k / FLAG_COLUMNS) * FLAG_CELL_H + 1;
    for (unsigned y = 0; y < de.h; y++)
        for (unsigned x = 0; x < de.w; x++) ASSERT_EQ(std::memcmp(atlas.at(x0 + x, y0 + y), de.at(x, y), 4), 0);
}

struct WavCase {
    const char* file;
    float min_s, max_s;
};

// Every sound the game loads, with the length its use allows: steps shorter than the
// step period, reloads within the reload time, one shotgun shell per half second.
constexpr WavCase WAVS[] = {
    {"wav/footstep1.wav", 0.05f, 0.3f},  {"wav/footstep2.wav", 0.05f, 0.3f},    {"wav/footstep3.wav", 0.05f, 0.3f},
    {"wav/footstep4.wav", 0.05f, 0.3f},  {"wav/wade1.wav", 0.05f, 0.4f},        {"wav/wade2.wav", 0.05f, 0.4f},
    {"wav/wade3.wav", 0.05f, 0.4f},      {"wav/wade4.wav", 0.05f, 0.4f},        {"wav/jump.wav", 0.05f, 0.5f},
    {"wav/land.wav", 0.05f, 0.5f},       {"wav/waterjump.wav", 0.1f, 0.8f},     {"wav/waterland.wav", 0.1f, 0.8f},
    {"wav/explode.wav", 1.0f, 2.0f},     {"wav/waterexplode.wav", 1.0f, 2.0f},  {"wav/grenadebounce.wav", 0.05f, 0.4f},
    {"wav/pin.wav", 0.1f, 0.5f},         {"wav/fallhurt.wav", 0.2f, 1.0f},      {"wav/pickup.wav", 0.2f, 1.0f},
    {"wav/horn.wav", 0.5f, 2.5f},        {"wav/semishoot.wav", 0.2f, 1.2f},     {"wav/semireload.wav", 1.0f, 2.5f},
    {"wav/smgshoot.wav", 0.1f, 0.5f},    {"wav/smgreload.wav", 1.0f, 2.5f},     {"wav/shotgunshoot.wav", 0.3f, 1.5f},
    {"wav/shotgunreload.wav", 0.1f, 0.5f}, {"wav/cock.wav", 0.2f, 0.6f},        {"wav/hitground.wav", 0.05f, 0.5f},
    {"wav/hitplayer.wav", 0.05f, 0.5f},  {"wav/build.wav", 0.05f, 0.4f},        {"wav/woosh.wav", 0.1f, 0.6f},
    {"wav/whack.wav", 0.1f, 0.6f},       {"wav/death.wav", 0.3f, 2.0f},         {"wav/beep1.wav", 0.1f, 0.6f},
    {"wav/beep2.wav", 0.05f, 0.4f},      {"wav/switch.wav", 0.05f, 0.3f},       {"wav/empty.wav", 0.03f, 0.3f},
    {"wav/intro.wav", 1.0f, 5.0f},       {"wav/debris.wav", 0.5f, 2.0f},        {"wav/bounce.wav", 0.05f, 0.4f},
    {"wav/impact.wav", 0.05f, 0.4f},     {"wav/hitmark.wav", 0.05f, 0.3f},
};

TEST(WavFiles, PcmAtOneRateWithLengthsThatFitAndNoClipping) {
    int rate = 0, stereo = 0;
    for (const WavCase& c : WAVS) {
        SCOPED_TRACE(c.file);
        SF_INFO info{};
        SNDFILE* f = sf_open((RUN + "/" + c.file).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        if (!rate) rate = info.samplerate;
        EXPECT_EQ(info.samplerate, rate) << "every sound shares one rate";
        ASSERT_TRUE(info.channels == 1 || info.channels == 2);
        std::vector<short> pcm(static_cast<size_t>(info.frames) * info.channels);
        EXPECT_EQ(sf_read_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size())), static_cast<sf_count_t>(pcm.size()));
        sf_close(f);
        float seconds = static_cast<float>(info.frames) / info.samplerate;
        EXPECT_GE(seconds, c.min_s);
        EXPECT_LE(seconds, c.max_s);
        int peak = 0, mixed_peak = 0;
        for (short s : pcm) peak = std::max(peak, std::abs(static_cast<int>(s)));
        EXPECT_LT(peak, 32767) << "clipped";
        EXPECT_GT(peak, 12000) << "too quiet to be heard at a distance";
        if (info.channels == 2) {
            stereo++;
            // The game plays (left + right) / 2: the channels must not cancel out.
            for (size_t i = 0; i + 1 < pcm.size(); i += 2) mixed_peak = std::max(mixed_peak, std::abs((pcm[i] + pcm[i + 1]) / 2));
            EXPECT_GT(mixed_peak, peak / 2);
        }
    }
    EXPECT_GT(stereo, 0) << "some sounds must be stereo";
}

TEST(FontFiles, BothFontsAreTrueTypeThatBakeWithTheirLicences) {
    for (const char* name : {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> ttf = slurp(RUN + "/" + name);
        ASSERT_GT(ttf.size(), 1000u);
        EXPECT_TRUE((ttf[0] == 0 && ttf[1] == 1 && ttf[2] == 0 && ttf[3] == 0) || !std::memcmp(ttf.data(), "true", 4))
            << "TrueType outlines";
        stbtt_fontinfo info;
        ASSERT_TRUE(stbtt_InitFont(&info, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0)));
        // The game bakes the 224 glyphs from code 31; 'A' and '0' must have outlines.
        EXPECT_NE(stbtt_FindGlyphIndex(&info, 'A'), 0);
        EXPECT_NE(stbtt_FindGlyphIndex(&info, '0'), 0);
        std::vector<unsigned char> atlas(512 * 512);
        std::vector<stbtt_bakedchar> glyphs(224);
        EXPECT_GT(stbtt_BakeFontBitmap(ttf.data(), 0, 24.0f, atlas.data(), 512, 512, 31, 224, glyphs.data()), 0);
        EXPECT_GT(slurp(RUN + "/" + name + ".LICENSE.txt").size(), 100u);
    }
    EXPECT_GT(slurp(RUN + "/png/ui/flags.png.LICENSE.txt").size(), 100u);
}

TEST(Generators, SameFilesEveryRun) {
    // Built in parallel, the output must still not depend on thread timing.
    auto a = models_build(), b = models_build();
    ASSERT_EQ(a.size(), 21u);
    for (size_t i = 0; i < a.size(); i++) EXPECT_EQ(voxel_encode_kv6(a[i]), voxel_encode_kv6(b[i])) << a[i].file;
    auto s1 = sounds_build(), s2 = sounds_build();
    ASSERT_EQ(s1.size(), std::size(WAVS)); // every sound made is in the table above
    for (size_t i = 0; i < s1.size(); i++) EXPECT_EQ(synth_encode_wav(s1[i]), synth_encode_wav(s2[i])) << s1[i].file;
    auto i1 = images_build(), i2 = images_build();
    ASSERT_EQ(i1.size(), 28u);
    for (size_t i = 0; i < i1.size(); i++)
        EXPECT_EQ(0, std::memcmp(i1[i].image.pixels.data(), i2[i].image.pixels.data(), i1[i].image.pixels.size() * 4))
            << i1[i].file;
}

}  // namespace
