// Drawing of block damage marks and falling debris: the debris mesh, the draw
// order and the damage entries without a context, and pictures of both in a real
// (virtual) display. The picture cases run only as the e2e test registered in
// tests/debris.cmake (BRICKFRONT_E2E=1).
#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "debris.h"
#include "frame.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "matrix.h"
#include "render_list.h"
#include "texture.h"
#include "window.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A colour whose shaded channels lie well away from whole numbers.
constexpr uint32_t DEBRIS_COLOR = 201 | 99 << 8 | 37 << 16;

// A pillar holding a three-block overhang along +x; removing its top drops the overhang.
void build_overhang(int x, int y, int z, uint32_t color) {
    for (int h = 1; h <= y; h++)
        map_set(x, h, z, 0x00808080);
    for (int i = 1; i <= 3; i++)
        map_set(x + i, y, z, color);
}

void drop_overhang(int x, int y, int z) {
    map_set(x, y, z, MAP_AIR);
    map_update_physics(x, y, z);
}

int used_groups() {
    int used = 0;
    for (const auto& g : map_collapsing)
        used += g.used;
    return used;
}

class Debris : public ::testing::Test {
protected:
    void SetUp() override {
        debris_init();
        map_collapsing_clear();
        map_init();
        chunk_pending_clear();
    }
    void TearDown() override {
        map_collapsing_clear();
        chunk_pending_clear();
    }
};

struct Quad {
    std::array<std::array<float, 3>, 4> corners;
    std::array<std::array<uint8_t, 4>, 4> rgba;
};

std::vector<Quad> mesh_of(const FallingGroup& g) {
    std::vector<float> vertices(static_cast<size_t>(g.blocks.count) * 72);
    std::vector<uint8_t> colors(static_cast<size_t>(g.blocks.count) * 96);
    int quads = map_collapsing_mesh(&g, vertices.data(), colors.data());
    std::vector<Quad> out(static_cast<size_t>(quads));
    for (int q = 0; q < quads; q++)
        for (int c = 0; c < 4; c++) {
            std::memcpy(out[q].corners[c].data(), &vertices[q * 12 + c * 3], sizeof(float) * 3);
            std::memcpy(out[q].rgba[c].data(), &colors[q * 16 + c * 4], 4);
        }
    return out;
}

TEST_F(Debris, OverhangMeshHasItsOuterFacesShadedAndWoundOutwards) {
    build_overhang(10, 4, 10, DEBRIS_COLOR);
    drop_overhang(10, 4, 10);
    ASSERT_EQ(1, used_groups());
    const FallingGroup& g = map_collapsing[0];
    // Cells of the group relative to its centre.
    std::vector<std::array<float, 3>> cells;
    for (int x = 11; x <= 13; x++)
        cells.push_back({x - g.center[0], 4 - g.center[1], 10 - g.center[2]});
    auto inside = [&](const std::array<float, 3>& p) {
        for (const auto& c : cells)
            if (p[0] >= c[0] && p[0] < c[0] + 1 && p[1] >= c[1] && p[1] < c[1] + 1 && p[2] >= c[2] && p[2] < c[2] + 1)
                return true;
        return false;
    };
    struct Expected {
        int normal[3];
        int faces;
        uint8_t rgb[3];
    };
    // Three blocks in a row along x: the two inner contacts hide four faces.
    const Expected expected[] = {
        {{0, -1, 0}, 3, {100, 49, 18}}, // bottom 0.5
        {{0, 1, 0}, 3, {201, 99, 37}},  // top 1.0
        {{0, 0, -1}, 3, {140, 69, 25}}, // z - 1: 0.7
        {{0, 0, 1}, 3, {120, 59, 22}},  // z + 1: 0.6
        {{-1, 0, 0}, 1, {180, 89, 33}}, // x - 1: 0.9
        {{1, 0, 0}, 1, {160, 79, 29}},  // x + 1: 0.8
    };
    std::vector<Quad> quads = mesh_of(g);
    ASSERT_EQ(14U, quads.size());
    int seen[6] = {};
    for (size_t q = 0; q < quads.size(); q++) {
        SCOPED_TRACE("quad " + std::to_string(q));
        const auto& c = quads[q].corners;
        float e1[3], e2[3], n[3], mid[3];
        for (int a = 0; a < 3; a++) {
            e1[a] = c[1][a] - c[0][a];
            e2[a] = c[2][a] - c[0][a];
            mid[a] = (c[0][a] + c[2][a]) / 2;
        }
        n[0] = e1[1] * e2[2] - e1[2] * e2[1];
        n[1] = e1[2] * e2[0] - e1[0] * e2[2];
        n[2] = e1[0] * e2[1] - e1[1] * e2[0];
        // Counter-clockwise from outside: the winding's normal leaves the group.
        std::array<float, 3> out_point {}, in_point {};
        for (int a = 0; a < 3; a++) {
            out_point[a] = mid[a] + 0.25F * n[a];
            in_point[a] = mid[a] - 0.25F * n[a];
        }
        EXPECT_TRUE(inside(in_point));
        EXPECT_FALSE(inside(out_point));
        int face = -1;
        for (int f = 0; f < 6; f++)
            if (std::lround(n[0]) == expected[f].normal[0] && std::lround(n[1]) == expected[f].normal[1] &&
                std::lround(n[2]) == expected[f].normal[2])
                face = f;
        ASSERT_NE(-1, face) << "not a unit face";
        seen[face]++;
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(expected[face].rgb[0], quads[q].rgba[k][0]);
            EXPECT_EQ(expected[face].rgb[1], quads[q].rgba[k][1]);
            EXPECT_EQ(expected[face].rgb[2], quads[q].rgba[k][2]);
            EXPECT_EQ(204, quads[q].rgba[k][3]);
        }
    }
    for (int f = 0; f < 6; f++)
        EXPECT_EQ(expected[f].faces, seen[f]) << "face " << f;

    // Drawing builds the mesh once into the slot's list, even without a context.
    debris_render();
    ASSERT_NE(nullptr, map_collapsing[0].mesh);
    EXPECT_EQ(14 * 4, static_cast<const RenderList*>(map_collapsing[0].mesh)->size);
    EXPECT_EQ(0, matrix_stack_index);
}

TEST_F(Debris, GroupsAreDrawnInUseFirstThenFarToNear) {
    camera.x = 100;
    camera.y = 30;
    camera.z = 100;
    // Each group's single block is keyed by its distance, so that the table
    // can be checked to travel with its slot.
    auto place = [](int slot, float distance) {
        FallingGroup& g = map_collapsing[slot];
        g = FallingGroup {};
        hashtable_create(&g.blocks, sizeof(uint32_t), sizeof(uint32_t), 8);
        uint32_t key = map_block_key(static_cast<int>(distance * 2), 10, 0);
        uint32_t color = DEBRIS_COLOR;
        hashtable_put(&g.blocks, &key, &color);
        g.count = 1;
        g.used = 1;
        g.position[0] = camera.x + distance;
        g.position[1] = camera.y;
        g.position[2] = camera.z;
    };
    auto check = [](int used, const char* what) {
        SCOPED_TRACE(what);
        for (int i = 0; i < MAP_COLLAPSING_COUNT; i++) {
            const FallingGroup& g = map_collapsing[i];
            ASSERT_EQ(i < used ? 1 : 0, g.used) << i;
            if (!g.used)
                continue;
            float distance = g.position[0] - camera.x;
            uint32_t key = map_block_key(static_cast<int>(distance * 2), 10, 0);
            EXPECT_TRUE(hashtable_contains(&g.blocks, &key)) << i;
            EXPECT_NE(nullptr, g.mesh) << i;
            if (i > 0) {
                EXPECT_GE(map_collapsing[i - 1].position[0], g.position[0]) << i;
            }
        }
    };
    // Free slots between used ones, and distances closer together than a block.
    place(3, 5.0F);
    place(7, 30.0F);
    place(8, 12.0F);
    place(20, 12.5F);
    place(31, 0.5F);
    debris_render();
    check(5, "mixed");
    EXPECT_FLOAT_EQ(130.0F, map_collapsing[0].position[0]);
    EXPECT_FLOAT_EQ(100.5F, map_collapsing[4].position[0]);

    map_collapsing_clear();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> distance(0.0F, 200.0F);
    for (int i = 0; i < MAP_COLLAPSING_COUNT; i++)
        place(i, distance(random));
    debris_render();
    check(MAP_COLLAPSING_COUNT, "all in use");
}

TEST_F(Debris, DamageMarks) {
    struct Case {
        int damage;
        int alpha;
    } cases[] = {{0, 0}, {1, 1}, {50, 95}, {99, 189}, {100, 191}};
    for (const Case& c : cases)
        EXPECT_EQ(c.alpha, map_damage_alpha(c.damage)) << c.damage;

    // A mark whose block was dug away dies at the next draw and frees its entry;
    // the others stay.
    map_set(5, 1, 5, 0x00FFFFFF);
    map_set(6, 1, 5, 0x00FFFFFF);
    map_damage(5, 1, 5, 50);
    map_damage(6, 1, 5, 30);
    map_set(6, 1, 5, MAP_AIR);
    debris_damage_render();
    EXPECT_EQ(50, map_damage_get(5, 1, 5));
    EXPECT_EQ(0, map_damage_get(6, 1, 5));
    map_set(7, 1, 5, 0x00FFFFFF);
    map_damage(7, 1, 5, 20);
    EXPECT_EQ(7, map_damage_list[1].x) << "the dead entry is reused";
    EXPECT_EQ(0, matrix_stack_index);
}

// ---- Pictures ----

constexpr int SHOT_W = 320, SHOT_H = 240;
constexpr double BUILD_TIMEOUT_SECONDS = 120;
constexpr uint32_t WALL_COLOR = 0x00C0C0C0;

struct Image {
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * SHOT_W + x) * 4]; }
    int sum(int x, int y) const { return at(x, y)[0] + at(x, y)[1] + at(x, y)[2]; }
};

class DebrisPicture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("BRICKFRONT_E2E"))
            return;
        log_set_level(LOG_INFO);
        config_defaults(&settings);
        settings.window_width = SHOT_W;
        settings.window_height = SHOT_H;
        settings.multisamples = 0;
        if (!display_init_offscreen("debris"))
            return;
        chunk_init_workers(4);
        chunk_rebuild_all();
    }
    static void TearDownTestSuite() {
        map_collapsing_clear();
        window_deinit();
    }
    void SetUp() override {
        if (!std::getenv("BRICKFRONT_E2E"))
            GTEST_SKIP() << "needs a display; run through the e2e test";
        ASSERT_NE(nullptr, window);
        ASSERT_EQ(1, render_gl_ready());
    }

    // Along -z, a little downwards, from above the middle of the scene.
    static void look() {
        camera.mode = CAMERA_MODE_SPECTATOR;
        camera.x = 256.5F;
        camera.y = 12.5F;
        camera.z = 276.0F;
        camera.rot_x = 3.14159265F;
        camera.rot_y = 1.75F;
    }

    static Image frame(const char* name) {
        display_frame();
        glFinish();
        Image image;
        image.rgba.resize(static_cast<size_t>(SHOT_W) * SHOT_H * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, SHOT_W, SHOT_H, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
        // Rows top-down, as on the screen and in the saved picture (kept for a look).
        std::vector<uint8_t> flipped(image.rgba.size());
        size_t row = static_cast<size_t>(SHOT_W) * 4;
        for (int y = 0; y < SHOT_H; y++)
            std::memcpy(flipped.data() + y * row, image.rgba.data() + (SHOT_H - 1 - y) * row, row);
        image.rgba = flipped;
        for (size_t i = 3; i < image.rgba.size(); i += 4)
            image.rgba[i] = 255;
        std::string path = std::string(BRICKFRONT_BINARY_DIR) + "/tests/debris_" + name + ".png";
        lodepng_encode32_file(path.c_str(), image.rgba.data(), SHOT_W, SHOT_H);
        return image;
    }

};


// Screen pixel (rows top-down) of a program-frame point under the current camera,
// with the projection the frame uses.
std::array<int, 2> project(float x, float y, float z) {
    frame_camera();
    matrix_select(matrix_view);
    float v[4] = {x, y, z, 1};
    matrix_vector(v);
    v[3] = 1;
    matrix_select(matrix_projection);
    matrix_vector(v);
    matrix_select(matrix_model);
    return {static_cast<int>((v[0] * 0.5F + 0.5F) * SHOT_W), static_cast<int>((0.5F - v[1] * 0.5F) * SHOT_H)};
}

// Channel sums over a grid inside the +z face of block (x, y, z).
struct FaceSample {
    double mean = 0;
    int least = 1 << 30, most = 0;
};
FaceSample sample_face(const Image& image, int x, int y, int z) {
    FaceSample s;
    int n = 0;
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            auto p = project(static_cast<float>(x) + 0.12F + 0.1F * i, static_cast<float>(y) + 0.12F + 0.1F * j,
                             static_cast<float>(z) + 1);
            int sum = image.sum(p[0], p[1]);
            s.mean += sum;
            s.least = std::min(s.least, sum);
            s.most = std::max(s.most, sum);
            n++;
        }
    s.mean /= n;
    return s;
}

// Mean screen row of the pixels where two pictures differ clearly, or -1 for none.
double changed_row(const Image& a, const Image& b) {
    double rows = 0;
    int n = 0;
    for (int y = 0; y < SHOT_H; y++)
        for (int x = 0; x < SHOT_W; x++)
            if (std::abs(a.sum(x, y) - b.sum(x, y)) > 40) {
                rows += y;
                n++;
            }
    return n ? rows / n : -1;
}

TEST_F(DebrisPicture, DamageDarkensTheWholeVisibleFaceByItsDamage) {
    map_init();
    map_collapsing_clear();
    for (int x = 250; x <= 262; x++)
        for (int y = 1; y <= 8; y++)
            map_set(x, y, 260, WALL_COLOR);
    chunk_rebuild_all();
    ASSERT_TRUE(chunk_build_all(BUILD_TIMEOUT_SECONDS));
    // Head on, then at an angle and grazing: the mark's depths must meet the
    // face's however the face is seen, or it breaks up into stripes.
    struct View {
        const char* name;
        float x, y, z, yaw, pitch;
    } views[] = {
        {"damage", 256.5F, 12.5F, 276.0F, 3.14159265F, 1.75F},
        {"damage_angle", 246.0F, 12.5F, 270.0F, 2.30F, 2.08F},
        {"damage_grazing", 249.0F, 6.0F, 263.0F, 1.83F, 1.64F},
    };
    for (const View& view : views) {
        SCOPED_TRACE(view.name);
        const float now = window_time();
        for (BlockDamage& entry : map_damage_list)
            entry.timer = now - 100;
        map_damage(254, 5, 260, 100);
        map_damage(258, 5, 260, 40);
        // Hit, then dug away: no mark is left in the hole.
        map_set(256, 3, 260, WALL_COLOR);
        map_damage(256, 3, 260, 100);
        map_set(256, 3, 260, MAP_AIR);
        chunk_rebuild_all();
        ASSERT_TRUE(chunk_build_all(BUILD_TIMEOUT_SECONDS));
        look();
        camera.x = view.x;
        camera.y = view.y;
        camera.z = view.z;
        camera.rot_x = view.yaw;
        camera.rot_y = view.pitch;
        Image image = frame(view.name);

        FaceSample plain = sample_face(image, 256, 5, 260);
        FaceSample beside = sample_face(image, 255, 5, 260);
        FaceSample full = sample_face(image, 254, 5, 260);
        FaceSample part = sample_face(image, 258, 5, 260);
        ASSERT_GT(plain.mean, 300) << "the wall is lit";
        EXPECT_NEAR(beside.mean, plain.mean, 0.05 * plain.mean) << "the neighbour of a mark is untouched";
        // Alpha 191 leaves a quarter of the face's colour, alpha 76 some 70 %; the fog
        // pass lifts both a little.
        EXPECT_LT(full.mean, 0.45 * plain.mean);
        EXPECT_GT(full.mean, 0.15 * plain.mean);
        EXPECT_GT(part.mean, 0.55 * plain.mean);
        EXPECT_LT(part.mean, 0.85 * plain.mean);
        // Every sampled point of a marked face is covered evenly.
        EXPECT_LT(full.most - full.least, 15);
        EXPECT_LT(part.most - part.least, 15);
        EXPECT_EQ(0, map_damage_get(256, 3, 260));
    }
    EXPECT_EQ(0, render_thread_violations());
}

TEST_F(DebrisPicture, DebrisIsShadedTranslucentAndFalls) {
    map_init();
    map_collapsing_clear();
    for (int x = 248; x <= 264; x++)
        for (int y = 1; y <= 13; y++)
            map_set(x, y, 262, 0x00FF0000);
    build_overhang(253, 10, 268, DEBRIS_COLOR);
    drop_overhang(253, 10, 268);
    ASSERT_EQ(1, used_groups());
    chunk_rebuild_all();
    ASSERT_TRUE(chunk_build_all(BUILD_TIMEOUT_SECONDS));
    look();
    Image standing = frame("debris_start");
    for (int i = 0; i < 20; i++)
        map_collapsing_update(SIMULATION_STEP);
    ASSERT_EQ(1, used_groups()) << "still falling";
    Image fallen = frame("debris_fallen");
    map_collapsing_clear();
    Image empty = frame("debris_none");

    // The front (+z, shade 0.6) and top (1.0) faces of the middle block where it
    // stood, over the blue wall: red is 204 / 255 of the shaded colour over what
    // lies behind (the fog pass moves it by a few levels).
    struct Face {
        const char* name;
        float point[3];
        float shade;
    } faces[] = {{"front", {255.5F, 10.5F, 269.0F}, 0.6F}, {"top", {255.5F, 11.0F, 268.5F}, 1.0F}};
    int red[2];
    for (int f = 0; f < 2; f++) {
        SCOPED_TRACE(faces[f].name);
        auto p = project(faces[f].point[0], faces[f].point[1], faces[f].point[2]);
        const uint8_t* seen = standing.at(p[0], p[1]);
        const uint8_t* behind = empty.at(p[0], p[1]);
        ASSERT_GT(behind[2], 120) << "the wall is behind";
        double own = (DEBRIS_COLOR & 0xFF) * faces[f].shade;
        double alpha = (seen[0] - behind[0]) / (own - behind[0]);
        EXPECT_NEAR(0.8, alpha, 0.06) << "seen " << int(seen[0]) << " behind " << int(behind[0]);
        EXPECT_LT(seen[2], behind[2] * 0.5) << "the wall shows through, darkened";
        red[f] = seen[0];
    }
    EXPECT_GT(red[1], red[0] + 40) << "the top is lit more than the front";

    double start_row = changed_row(standing, empty);
    double fallen_row = changed_row(fallen, empty);
    ASSERT_GE(start_row, 0) << "debris is drawn";
    ASSERT_GE(fallen_row, 0) << "debris is drawn after moving";
    EXPECT_GT(fallen_row, start_row + 10) << "it fell";
    EXPECT_EQ(0, matrix_stack_index);
    EXPECT_EQ(0, render_thread_violations());
}

} // namespace
