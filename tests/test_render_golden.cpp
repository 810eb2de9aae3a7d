// Pictures of the renderer through tools/mapshot in a real (virtual) display,
// compared with tests/golden/ per pixel. Runs only as the e2e test registered in
// tests/render.cmake (BRICKFRONT_E2E=1); BRICKFRONT_UPDATE_GOLDEN=1 rewrites the
// golden pictures instead of comparing.
#include "map_store.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int MAP_X = 512, MAP_Z = 512, MAP_H = 64;
constexpr int SHOT_W = 320, SHOT_H = 240;
// Per channel; software rasterisers differ in the last bits of interpolation.
constexpr int PIXEL_TOLERANCE = 6;
// Share of pixels allowed beyond the tolerance (edges of faces).
constexpr double OUTLIER_SHARE = 0.005;
constexpr uint8_t SKY[3] = {127, 232, 255};

std::string work_dir() {
    static std::string dir = [] {
        char pattern[] = "/tmp/render_golden_XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    return dir;
}

// Program height of the terrain in column (x, z): rolling hills and a plateau.
int terrain_height(int x, int z) {
    double h = 14 + 7 * std::sin(x / 23.0) * std::cos(z / 31.0) + 4 * std::sin((x + 2 * z) / 17.0);
    if (x > 300 && x < 340 && z > 220 && z < 300)
        h = 30; // plateau with steep sides
    return std::clamp(static_cast<int>(h), 1, MAP_H - 2);
}

// A roof three blocks above the ground: the sun shade darkens the ground beside it.
bool overhang(int x, int y, int z) {
    return x >= 240 && x < 272 && z >= 244 && z < 260 && y == terrain_height(x, z) + 3;
}
bool tower(int x, int y, int z) { return x >= 200 && x < 204 && z >= 250 && z < 254 && y < 44; }

bool solid_at(int x, int y, int z) {
    x = (x + MAP_X) % MAP_X;
    z = (z + MAP_Z) % MAP_Z;
    if (y < 0)
        return true;
    if (y >= MAP_H)
        return false;
    return y < terrain_height(x, z) || overhang(x, y, z) || tower(x, y, z);
}

// Store colour (blue low) of a solid cell.
uint32_t color_at(int x, int y, int z) {
    if (overhang(x, y, z))
        return 0xB0B0B0;
    if (tower(x, y, z))
        return (x + y + z) % 2 ? 0xC04030 : 0xE0E0E0;
    int r = 60 + y * 3 + (x * 7 + z * 13) % 9;
    int g = 140 + y * 2 - (x * 5 + z * 3) % 11;
    int b = 40 + (x + z) % 7;
    return static_cast<uint32_t>(std::min(r, 255)) << 16 | static_cast<uint32_t>(std::min(g, 255)) << 8 |
           static_cast<uint32_t>(b);
}

// A deterministic fixture map as VXL: every exposed cell coloured.
std::string write_fixture_map() {
    std::string path = work_dir() + "/fixture.vxl";
    std::vector<uint8_t> out;
    std::vector<uint8_t> solid(MAP_H), colored(MAP_H);
    std::vector<uint32_t> colors(MAP_H);
    for (int z = 0; z < MAP_Z; z++)
        for (int x = 0; x < MAP_X; x++) {
            for (int depth = 0; depth < MAP_H; depth++) {
                int y = MAP_H - 1 - depth;
                bool s = solid_at(x, y, z);
                bool exposed = s && (!solid_at(x + 1, y, z) || !solid_at(x - 1, y, z) || !solid_at(x, y + 1, z) ||
                                     !solid_at(x, y - 1, z) || !solid_at(x, y, z + 1) || !solid_at(x, y, z - 1));
                solid[depth] = s;
                colored[depth] = exposed;
                colors[depth] = exposed ? color_at(x, y, z) | 0x7F000000U : 0;
            }
            vxl_write_column(solid, colored, colors, &out);
        }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.size());
    return path;
}

const std::string& fixture_map() {
    static std::string path = write_fixture_map();
    return path;
}

struct Image {
    std::vector<uint8_t> rgba;
    unsigned width = 0, height = 0;
    const uint8_t* at(unsigned x, unsigned y) const { return &rgba[(y * width + x) * 4]; }
};

bool load_png(const std::string& path, Image* image) {
    unsigned char* data = nullptr;
    if (lodepng_decode32_file(&data, &image->width, &image->height, path.c_str()))
        return false;
    image->rgba.assign(data, data + image->width * image->height * 4);
    std::free(data);
    return true;
}

// Runs mapshot; the picture's path, or "" when it failed.
std::string shoot(const std::string& name, const std::vector<std::string>& view) {
    std::string out = work_dir() + "/" + name + ".png";
    std::vector<std::string> args = {BRICKFRONT_BINARY_DIR "/tools/mapshot/mapshot", "--map", fixture_map(), "--out",
                                     out, "--size", std::to_string(SHOT_W) + "x" + std::to_string(SHOT_H)};
    args.insert(args.end(), view.begin(), view.end());
    pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

// Pixels whose channels differ by more than the tolerance.
double outlier_share(const Image& a, const Image& b) {
    size_t outliers = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        for (int c = 0; c < 3; c++)
            if (std::abs(a.rgba[i + c] - b.rgba[i + c]) > PIXEL_TOLERANCE) {
                outliers++;
                break;
            }
    return static_cast<double>(outliers) / (a.width * a.height);
}

bool is_sky(const uint8_t* p) {
    for (int c = 0; c < 3; c++)
        if (std::abs(p[c] - SKY[c]) > 2)
            return false;
    return true;
}

struct View {
    const char* name;
    std::vector<std::string> args;
};

// Fixed cameras over the fixture map.
const View VIEWS[] = {
    // Hills, the plateau and the overhang from above at an angle.
    {"hills", {"--pos", "228", "48", "214", "--angles", "0.9", "2.2"}},
    // Level view across the map towards the fog.
    {"horizon", {"--pos", "256", "34", "120", "--angles", "0.0", "1.62"}},
    // Near the x = 0 edge looking outwards: the wrapped world continues.
    {"edge", {"--pos", "6", "30", "256", "--angles", "4.71", "1.75"}},
};

class RenderGolden : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("BRICKFRONT_E2E"))
            GTEST_SKIP() << "needs a display; run through the e2e test";
    }
};

} // namespace

TEST_F(RenderGolden, ViewsMatchTheirGoldenPictures) {
    bool update = std::getenv("BRICKFRONT_UPDATE_GOLDEN") != nullptr;
    for (const View& view : VIEWS) {
        SCOPED_TRACE(view.name);
        std::string shot = shoot(view.name, view.args);
        ASSERT_FALSE(shot.empty());
        Image image;
        ASSERT_TRUE(load_png(shot, &image));
        ASSERT_EQ(image.width, static_cast<unsigned>(SHOT_W));
        // Every view shows both sky and terrain: a blank picture never passes.
        size_t sky = 0;
        for (unsigned y = 0; y < image.height; y++)
            for (unsigned x = 0; x < image.width; x++)
                sky += is_sky(image.at(x, y));
        EXPECT_GT(sky, image.rgba.size() / 4 / 10);
        EXPECT_LT(sky, image.rgba.size() / 4 * 9 / 10);
        std::string golden = std::string(BRICKFRONT_SOURCE_DIR) + "/tests/golden/render_" + view.name + ".png";
        if (update) {
            std::ifstream in(shot, std::ios::binary);
            std::ofstream(golden, std::ios::binary) << in.rdbuf();
            continue;
        }
        Image expected;
        ASSERT_TRUE(load_png(golden, &expected)) << golden;
        ASSERT_EQ(expected.width, image.width);
        ASSERT_EQ(expected.height, image.height);
        EXPECT_LE(outlier_share(image, expected), OUTLIER_SHARE);
    }
}

TEST_F(RenderGolden, PictureShowsSkyTerrainAndFog) {
    std::string shot = shoot("horizon_check", VIEWS[1].args);
    ASSERT_FALSE(shot.empty());
    Image image;
    ASSERT_TRUE(load_png(shot, &image));
    // Sky in the fog colour at the top, terrain at the bottom.
    EXPECT_TRUE(is_sky(image.at(SHOT_W / 2, 2)));
    EXPECT_FALSE(is_sky(image.at(SHOT_W / 2, SHOT_H - 2)));
    // Terrain fades into the fog: just below the horizon it is nearer the sky
    // colour than at the bottom of the picture.
    auto distance_to_sky = [&](unsigned y) {
        double sum = 0;
        for (unsigned x = 0; x < image.width; x++)
            for (int c = 0; c < 3; c++)
                sum += std::abs(image.at(x, y)[c] - SKY[c]);
        return sum / image.width;
    };
    unsigned horizon = 0;
    for (unsigned y = 0; y < image.height && !horizon; y++)
        if (!is_sky(image.at(SHOT_W / 2, y)))
            horizon = y;
    ASSERT_GT(horizon, 0U);
    EXPECT_LT(distance_to_sky(horizon + 3), distance_to_sky(SHOT_H - 2));
    // Shaded terrain: many distinct colours, not a flat fill.
    std::vector<uint32_t> seen;
    for (unsigned y = horizon; y < image.height; y += 3)
        for (unsigned x = 0; x < image.width; x += 3) {
            const uint8_t* p = image.at(x, y);
            seen.push_back(p[0] | p[1] << 8 | p[2] << 16);
        }
    std::sort(seen.begin(), seen.end());
    EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 50);
}

TEST_F(RenderGolden, AmbientOcclusionOnlyDarkens) {
    std::string plain = shoot("hills_plain", VIEWS[0].args);
    auto args = VIEWS[0].args;
    args.push_back("--ao");
    std::string ao = shoot("hills_ao", args);
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(ao.empty());
    Image a, b;
    ASSERT_TRUE(load_png(plain, &a));
    ASSERT_TRUE(load_png(ao, &b));
    size_t darker = 0, brighter = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        int sum_a = a.rgba[i] + a.rgba[i + 1] + a.rgba[i + 2];
        int sum_b = b.rgba[i] + b.rgba[i + 1] + b.rgba[i + 2];
        darker += sum_b < sum_a - 3 * PIXEL_TOLERANCE;
        brighter += sum_b > sum_a + 3 * PIXEL_TOLERANCE;
    }
    EXPECT_GT(darker, a.rgba.size() / 4 / 50); // corners darken in a visible share of the picture
    EXPECT_LT(brighter, a.rgba.size() / 4 / 200);
}

TEST_F(RenderGolden, DisplayListsAndSpotlightFogDrawTheSameWorld) {
    std::string buffers = shoot("edge_buffers", VIEWS[2].args);
    auto args = VIEWS[2].args;
    args.push_back("--displaylist");
    std::string lists = shoot("edge_lists", args);
    ASSERT_FALSE(buffers.empty());
    ASSERT_FALSE(lists.empty());
    Image a, b;
    ASSERT_TRUE(load_png(buffers, &a));
    ASSERT_TRUE(load_png(lists, &b));
    EXPECT_LE(outlier_share(a, b), OUTLIER_SHARE);

    // The spotlight fog pass draws the same terrain, fogged differently: the sky
    // and the layout stay, the picture is not black.
    args = VIEWS[2].args;
    args.push_back("--smooth-fog");
    std::string spot = shoot("edge_spotlight", args);
    ASSERT_FALSE(spot.empty());
    Image c;
    ASSERT_TRUE(load_png(spot, &c));
    EXPECT_TRUE(is_sky(c.at(SHOT_W / 2, 2)));
    size_t lit = 0;
    for (size_t i = 0; i < c.rgba.size(); i += 4)
        lit += c.rgba[i] + c.rgba[i + 1] + c.rgba[i + 2] > 60;
    EXPECT_GT(lit, c.rgba.size() / 4 / 2);
}

TEST_F(RenderGolden, FromInsideABlockOnlyTheSkyColourShows) {
    // The eye one block under the ground of the fixture's hills.
    std::string shot = shoot("inside", {"--pos", "100.5", "3.5", "100.5", "--angles", "1.0", "1.7"});
    ASSERT_FALSE(shot.empty());
    Image image;
    ASSERT_TRUE(load_png(shot, &image));
    for (unsigned y = 0; y < image.height; y += 7)
        for (unsigned x = 0; x < image.width; x += 7)
            ASSERT_TRUE(is_sky(image.at(x, y))) << x << "," << y;
}
