// KV6 loading (the game's own files, hand-written files of other shapes, damaged
// ones), colour variants and face shades, recolouring, lists dropped on a team
// colour change, and the model boxes used by the hit test.
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "network_handlers.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Vox {
    uint32_t color;
    uint16_t z; // file z: 0 at the top
    uint8_t vis, dir;
};

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void putf(Bytes& b, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(b, v);
}

// A KV6 file: `columns[x * ysiz + y]` lists that column's voxels top first.
Bytes kv6_file(uint32_t xs, uint32_t ys, uint32_t zs, float px, float py, float pz,
               const std::vector<std::vector<Vox>>& columns) {
    Bytes b;
    put32(b, 0x6C78764B);
    put32(b, xs);
    put32(b, ys);
    put32(b, zs);
    putf(b, px);
    putf(b, py);
    putf(b, pz);
    uint32_t n = 0;
    for (const auto& c : columns)
        n += static_cast<uint32_t>(c.size());
    put32(b, n);
    for (const auto& c : columns)
        for (const Vox& v : c) {
            put32(b, v.color);
            put16(b, v.z);
            b.push_back(v.vis);
            b.push_back(v.dir);
        }
    for (uint32_t x = 0; x < xs; x++) {
        uint32_t count = 0;
        for (uint32_t y = 0; y < ys; y++)
            count += static_cast<uint32_t>(columns[x * ys + y].size());
        put32(b, count);
    }
    for (const auto& c : columns)
        put16(b, static_cast<uint16_t>(c.size()));
    return b;
}

// A 3 x 2 x 5 model as another editor might write it: odd pivots, colours with an
// alpha byte, all vis bits, and a 768-byte palette after the column table.
Bytes foreign_file() {
    std::vector<std::vector<Vox>> columns(6);
    columns[0] = {{0x80FF0000, 0, 63, 7}, {0x8000FF00, 4, 48, 255}};
    columns[3] = {{0x000000FF, 2, 3, 0}};
    columns[5] = {{0xFF123456, 1, 16, 128}};
    Bytes b = kv6_file(3, 2, 5, 1.25F, 0.5F, 4.0F, columns);
    b.push_back('S');
    b.push_back('P');
    b.push_back('a');
    b.push_back('l');
    for (int i = 0; i < 768; i++)
        b.push_back(static_cast<uint8_t>(i));
    return b;
}

KV6Model loaded(const Bytes& b, int* ok = nullptr) {
    KV6Model m {};
    m.scale = 0.1F;
    int r = kv6_load(&m, b.data(), b.size());
    if (ok)
        *ok = r;
    return m;
}

TEST(Kv6Load, OwnModelsAllLoadInOrder) {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(BRICKFRONT_RUN_DIR), 0);
    LogCapture log;
    kv6_init();
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(log.text().find("damaged"), std::string::npos) << log.text();
    EXPECT_EQ(kv6_models[0].model, &model_playerdead);
    EXPECT_EQ(kv6_models[20].model, &model_shotgun_casing);
    for (const KV6Entry& e : kv6_models) {
        SCOPED_TRACE(e.file);
        EXPECT_GT(e.model->voxel_count, 0);
        EXPECT_EQ(e.model->scale, e.scale);
        EXPECT_EQ(e.model->colorize, std::strcmp(e.file, "kv6/block.kv6") == 0 ? 1 : 0);
        for (const KV6Voxel& v : e.model->voxels) {
            ASSERT_LT(v.x, e.model->xsiz);
            ASSERT_LT(v.y, e.model->ysiz);
            ASSERT_LT(v.z, e.model->zsiz);
        }
    }
}

TEST(Kv6Load, ForeignShapesPivotsAndTrailingPalette) {
    int ok = 0;
    KV6Model m = loaded(foreign_file(), &ok);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(m.xsiz, 3);
    EXPECT_EQ(m.ysiz, 2);
    EXPECT_EQ(m.zsiz, 5);
    EXPECT_FLOAT_EQ(m.xpiv, 1.25F);
    EXPECT_FLOAT_EQ(m.ypiv, 0.5F);
    EXPECT_FLOAT_EQ(m.zpiv, 1.0F); // measured from the bottom
    ASSERT_EQ(m.voxel_count, 4);
    struct Want {
        uint16_t x, y, z;
        uint8_t vis;
        uint32_t color;
    } want[] = {{0, 0, 4, 63, 0x07FF0000}, {0, 0, 0, 48, 0xFF00FF00}, {1, 1, 2, 3, 0x000000FF},
                {2, 1, 3, 16, 0x80123456}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.voxels[i].x, want[i].x);
        EXPECT_EQ(m.voxels[i].y, want[i].y);
        EXPECT_EQ(m.voxels[i].z, want[i].z);
        EXPECT_EQ(m.voxels[i].visfaces, want[i].vis);
        EXPECT_EQ(m.voxels[i].color, want[i].color);
    }
}

TEST(Kv6Load, DamagedFilesAreRefusedWithALogLine) {
    const Bytes good = foreign_file();
    auto with = [&](size_t at, uint32_t v) {
        Bytes b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    // Column counts of the good file start after the header, 4 voxels and 3 x counts.
    const size_t columns_at = 32 + 4 * 8 + 3 * 4;
    Bytes bad_sum = good;
    bad_sum[columns_at] = 3;
    Bytes short_sum = good;
    short_sum[columns_at] = 1;
    Bytes high_voxel = good;
    high_voxel[32 + 4] = 5; // z 5 in a model 5 high
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"bad magic", with(0, 0x6C78764C)},
        {"header cut", Bytes(good.begin(), good.begin() + 31)},
        {"voxels past the end", with(28, 1000000)},
        {"huge voxel count", with(28, 0xFFFFFFFF)},
        {"column table past the end", with(8, 4000)},
        {"huge sizes", with(4, 0xFFFFFFFF)},
        {"column table adds to more", bad_sum},
        {"column table adds to less", short_sum},
        {"voxel above the model", high_voxel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        int ok = 1;
        KV6Model m = loaded(c.bytes, &ok);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(m.voxel_count, 0);
        EXPECT_EQ(m.xsiz, 0);
        EXPECT_NE(log.text().find("WARN"), std::string::npos);
    }
    // Every cut of the file's required part is refused; a cut palette is not.
    size_t required = good.size() - 772;
    for (size_t cut = 0; cut < good.size(); cut++) {
        LogCapture log;
        int ok = 0;
        Bytes part(good.begin(), good.begin() + cut);
        loaded(part, &ok);
        EXPECT_EQ(ok, cut >= required ? 1 : 0) << cut;
    }
}

TEST(Kv6Mesh, TeamVariantsAndFaceShades) {
    gamestate.teams[0] = {"A", 200, 100, 40};
    gamestate.teams[1] = {"B", 10, 250, 90};
    // One black voxel showing every face and one of colour (200, 100, 201) showing all too.
    std::vector<std::vector<Vox>> columns = {{{0x00000000, 0, 63, 0}}, {{0x00C864C9, 0, 63, 0}}};
    KV6Model m = loaded(kv6_file(1, 2, 1, 0, 0, 1, columns));
    ASSERT_EQ(m.voxel_count, 2);
    const uint8_t team_color[3][3] = {{150, 75, 30}, {7, 187, 67}, {0, 0, 0}};
    for (int variant = 0; variant < 3; variant++) {
        SCOPED_TRACE(variant);
        KV6Mesh mesh = kv6_mesh(&m, variant, 0);
        ASSERT_EQ(mesh.count, 2 * 6 * 4);
        // The top face (factor 1) of the black voxel in the team colour x 0.75.
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(mesh.colors[c], team_color[variant][c]);
        // The coloured voxel: top, bottom, z0, z1, x0, x1 shades, same in every variant.
        const uint8_t* v = mesh.colors.data() + 24 * 4;
        const uint8_t red_by_face[6] = {200, 120, 189, 179, 170, 160};
        const uint8_t green_z1 = 89;
        for (int f = 0; f < 6; f++)
            EXPECT_EQ(v[f * 16], red_by_face[f]) << "face " << f;
        EXPECT_EQ(v[3 * 16 + 1], green_z1);
        EXPECT_EQ(v[3], 255);
    }
    // The point form: one point per voxel at the voxel's centre.
    KV6Mesh points = kv6_mesh(&m, 2, 1);
    ASSERT_EQ(points.count, 2);
    EXPECT_FLOAT_EQ(points.vertices[3 + 0], 0.05F);
    EXPECT_FLOAT_EQ(points.vertices[3 + 1], 0.05F);
    EXPECT_FLOAT_EQ(points.vertices[3 + 2], 0.15F);
}

TEST(Kv6Mesh, CornersFollowTheModelAxes) {
    // One voxel at x 1, y 0, file z 0 (the top of a model 2 high), only its top face.
    std::vector<std::vector<Vox>> columns = {{}, {{0x00FFFFFF, 0, 16, 255}}};
    KV6Model m = loaded(kv6_file(2, 1, 2, 0.5F, 0.0F, 2.0F, columns));
    m.scale = 1.0F;
    KV6Mesh mesh = kv6_mesh(&m, 2, 0);
    ASSERT_EQ(mesh.count, 4);
    // x 1 - 0.5, height (1 - zpiv 0) + 1, depth 0: corners (x0,y1,z0) (x0,y1,z1) (x1,y1,z1) (x1,y1,z0).
    const float want[12] = {0.5F, 2, 0, 0.5F, 2, 1, 1.5F, 2, 1, 1.5F, 2, 0};
    for (int i = 0; i < 12; i++)
        EXPECT_FLOAT_EQ(mesh.vertices[i], want[i]) << i;
    // Normal 255 is (0, 0, 1) in file axes: straight down in the world.
    EXPECT_EQ(mesh.normals[0], 0);
    EXPECT_EQ(mesh.normals[1], -128);
    EXPECT_EQ(mesh.normals[2], 0);
}

TEST(Kv6Mesh, NormalTable) {
    KV6Model empty {};
    kv6_load(&empty, nullptr, 0); // fills the table
    EXPECT_FLOAT_EQ(kv6_normals[255][2], 1.0F);
    // Entry 0: z = -254/255, angle 0.
    EXPECT_FLOAT_EQ(kv6_normals[0][2], -0.99608F);
    EXPECT_FLOAT_EQ(kv6_normals[0][0], 0.08847F);
    EXPECT_FLOAT_EQ(kv6_normals[0][1], 0.0F);
    for (int i = 0; i < 255; i++) {
        float l = std::sqrt(kv6_normals[i][0] * kv6_normals[i][0] + kv6_normals[i][1] * kv6_normals[i][1] +
                            kv6_normals[i][2] * kv6_normals[i][2]);
        EXPECT_NEAR(l, 1.0F, 1e-4F) << i;
    }
}

TEST(Kv6Recolor, BlockColourFigures) {
    EXPECT_EQ(kv6_recolor_channel(110, 1.0F), 253);
    EXPECT_EQ(kv6_recolor_channel(111, 1.0F), 255); // 256 clamped
    EXPECT_EQ(kv6_recolor_channel(200, 0.0F), 0);
    EXPECT_EQ(kv6_recolor_channel(110, 0.5F), 126);

    std::vector<std::vector<Vox>> columns = {{{0x006E6E6E, 0, 16, 0}}};
    KV6Model m = loaded(kv6_file(1, 1, 1, 0, 0, 1, columns));
    m.colorize = 1;
    kv6_render(&m, 0); // without a window: builds the kept arrays only
    ASSERT_EQ(m.size, 4);
    ASSERT_EQ(m.colors.size(), 2U * 4 * 4);
    m.red = 1.0F;
    m.green = 0.0F;
    m.blue = 0.5F;
    kv6_recolor(&m);
    EXPECT_EQ(m.colors[0], 253);
    EXPECT_EQ(m.colors[1], 0);
    EXPECT_EQ(m.colors[2], 126);
    // The saved copy keeps the model's own grey, so a second recolour starts afresh.
    EXPECT_EQ(m.colors[16], 110);
    m.green = 1.0F;
    kv6_recolor(&m);
    EXPECT_EQ(m.colors[1], 253);
}

TEST(Kv6Rebuild, TeamColourChangeDropsOnlyTeamModels) {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(BRICKFRONT_RUN_DIR), 0);
    kv6_init();
    ASSERT_EQ(chdir(here), 0);
    for (const KV6Entry& e : kv6_models)
        kv6_render(e.model, 0);
    for (const KV6Entry& e : kv6_models)
        ASSERT_EQ(e.model->has_display_list, 1);
    // A state data packet with new team colours asks for the team models again.
    network_set_effects({.models_changed = kv6_rebuild_team_models});
    std::vector<uint8_t> state(1, PACKET_STATE_DATA);
    state.resize(1 + 52 + 31, 0);
    network_dispatch(state);
    network_set_effects({});
    for (int i = 0; i < KV6_MODEL_COUNT; i++)
        EXPECT_EQ(kv6_models[i].model->has_display_list, i < KV6_TEAM_MODELS ? 0 : 1) << kv6_models[i].file;
    kv6_rebuild_all();
    for (const KV6Entry& e : kv6_models)
        EXPECT_EQ(e.model->has_display_list, 0);
    EXPECT_EQ(model_block.colors.size(), 0U);
}

TEST(Kv6Box, IntersectAndScreenExtent) {
    // A 2 x 4 x 6 model, pivot at its middle, scale 0.5: the box spans 1 x 3 x 2 blocks.
    std::vector<std::vector<Vox>> columns(8);
    KV6Model m = loaded(kv6_file(2, 4, 6, 1, 2, 3, columns));
    m.scale = 0.5F;
    AABB box = kv6_corner_box(&m);
    EXPECT_FLOAT_EQ(box.min_x, -0.5F);
    EXPECT_FLOAT_EQ(box.max_y, 1.5F);
    EXPECT_FLOAT_EQ(box.min_z, -1.0F);

    matrix_select(matrix_model);
    matrix_identity();
    matrix_translate(10, 0, 0);
    Ray ray {{0, 0, 0}, {1, 0, 0}};
    EXPECT_FLOAT_EQ(kv6_intersect(&m, ray), 9.5F);
    Ray miss {{0, 5, 0}, {1, 0, 0}};
    EXPECT_EQ(kv6_intersect(&m, miss), -1.0F);
    // Turned by 90 degrees about y the model's depth lies along x.
    matrix_rotate(90, 0, 1, 0);
    EXPECT_NEAR(kv6_intersect(&m, ray), 9.0F, 1e-5F);

    // With identity view and projection the screen extent is the box's x and y.
    matrix_identity();
    matrix_select(matrix_view);
    matrix_identity();
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_select(matrix_model);
    AABB screen {1e9F, 1e9F, 0, -1e9F, -1e9F, 0};
    kv6_calculate_bb(&m, &screen);
    EXPECT_FLOAT_EQ(screen.min_x, -0.5F);
    EXPECT_FLOAT_EQ(screen.max_x, 0.5F);
    EXPECT_FLOAT_EQ(screen.min_y, -1.5F);
    EXPECT_FLOAT_EQ(screen.max_y, 1.5F);
}

} // namespace

// A model file that cannot be read is refused for the cause it has, not its size.
TEST(Kv6Load, AnUnreadableModelNamesItsCause) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("brickfront_kv6_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy(fs::path(BRICKFRONT_RUN_DIR) / "kv6", folder / "kv6");
    fs::remove(folder / "kv6/spade.kv6");
    ASSERT_EQ(mkfifo((folder / "kv6/spade.kv6").c_str(), 0644), 0);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    LogCapture log;
    kv6_init();
    ASSERT_EQ(chdir(here), 0);
    EXPECT_NE(log.text().find("Model kv6/spade.kv6 could not be read (not a regular file)"), std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("larger than"), std::string::npos) << log.text();
    fs::remove_all(folder);
}
