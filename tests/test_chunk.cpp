// Chunk meshing (faces, shading, occlusion, wrap), the overview tile, the worker
// hand-off and the choice of chunks to draw.
#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "debris.h"
#include "map.h"
#include "mapgen_terrain.h"
#include "matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

// Edits reach the chunks through the map's hooks, as in the game.
const bool map_hooked = (debris_init(), true);

// A hand-built map snapshot: the solid bits of the whole map and the entries of
// the blocks placed, in the layouts the workers receive.
struct Fixture {
    std::vector<uint32_t> solids = std::vector<uint32_t>(CHUNK_MAP_X * CHUNK_MAP_Z * CHUNK_MAP_Y / 32, 0);
    std::vector<BlockEntry> blocks;

    static uint32_t key(int x, int y, int z) {
        return static_cast<uint32_t>(CHUNK_MAP_Y - 1 - y) | static_cast<uint32_t>(x) << 8 |
               static_cast<uint32_t>(z) << 20;
    }
    // A solid cell without an entry of its own (a neighbour).
    void solid(int x, int y, int z) {
        size_t bit = static_cast<size_t>(CHUNK_MAP_Y - 1 - y) + CHUNK_MAP_Y * (x + static_cast<size_t>(CHUNK_MAP_X) * z);
        solids[bit / 32] |= 1U << (bit % 32);
    }
    // A block that gets meshed; colour as stored (0xRRGGBB, blue low).
    void block(int x, int y, int z, uint32_t color) {
        solid(x, y, z);
        blocks.push_back({key(x, y, z), color});
        std::sort(blocks.begin(), blocks.end(), [](auto& a, auto& b) { return a.key < b.key; });
    }
};

struct Quad {
    std::array<int16_t, 12> corners;
    std::array<uint32_t, 4> colors;
};

struct Mesh {
    std::vector<Quad> quads;
    int height = 0;
};

Mesh mesh(const Fixture& f, int ambient_occlusion = 0) {
    Tesselator t {};
    tesselator_create(&t, 0);
    Mesh m;
    chunk_generate(f.blocks.data(), static_cast<int>(f.blocks.size()), f.solids.data(), &t, &m.height,
                   ambient_occlusion);
    for (int q = 0; q < t.quad_count; q++) {
        Quad quad;
        std::copy(t.vertices + q * 12, t.vertices + q * 12 + 12, quad.corners.begin());
        std::copy(t.colors + q * 4, t.colors + q * 4 + 4, quad.colors.begin());
        m.quads.push_back(quad);
    }
    tesselator_free(&t);
    return m;
}

int red(uint32_t color) { return static_cast<int>(color & 0xFF); }

constexpr uint32_t COLOR_200_100_40 = 200U << 16 | 100U << 8 | 40U;

// The neighbour offset each face's corners sit on, in emission order.
enum { FACE_NZ, FACE_PZ, FACE_NX, FACE_PX, FACE_TOP, FACE_BOTTOM };

} // namespace

TEST(ChunkMesh, LoneBlockGivesSixShadedQuadsInFixedOrder) {
    Fixture f;
    f.block(5, 10, 7, COLOR_200_100_40);
    Mesh m = mesh(f);
    ASSERT_EQ(m.quads.size(), 6U);
    EXPECT_EQ(m.height, 11);
    const std::array<int16_t, 12> corners[6] = {
        {5, 10, 7, 5, 11, 7, 6, 11, 7, 6, 10, 7},   {5, 10, 8, 6, 10, 8, 6, 11, 8, 5, 11, 8},
        {5, 10, 7, 5, 10, 8, 5, 11, 8, 5, 11, 7},   {6, 10, 7, 6, 11, 7, 6, 11, 8, 6, 10, 8},
        {5, 11, 7, 5, 11, 8, 6, 11, 8, 6, 11, 7},   {5, 10, 7, 6, 10, 7, 6, 10, 8, 5, 10, 8},
    };
    const uint8_t rgb[6][3] = {{175, 87, 35}, {125, 62, 25}, {150, 75, 30}, {150, 75, 30}, {200, 100, 40}, {100, 50, 20}};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(m.quads[i].corners, corners[i]) << "face " << i;
        uint32_t want = rgb[i][0] | rgb[i][1] << 8 | rgb[i][2] << 16 | 0xFF000000U;
        for (uint32_t color : m.quads[i].colors)
            EXPECT_EQ(color, want) << "face " << i;
    }
}

TEST(ChunkMesh, VerticalEdgesAndTheHorizontalWrapDecideFaces) {
    struct Case {
        const char* name;
        int x, y, z;
        std::vector<std::array<int, 3>> neighbours;
        int quads;
        int missing; // face that must be absent, or -1
    } cases[] = {
        {"bottom layer has no bottom face", 3, 0, 3, {}, 5, FACE_BOTTOM},
        {"top layer keeps its top face", 3, 63, 3, {}, 6, -1},
        {"x = 0 sees column 511", 0, 20, 40, {{511, 20, 40}}, 5, FACE_NX},
        {"x = 511 sees column 0", 511, 20, 40, {{0, 20, 40}}, 5, FACE_PX},
        {"z = 0 sees row 511", 40, 20, 0, {{40, 20, 511}}, 5, FACE_NZ},
        {"z = 511 sees row 0", 40, 20, 511, {{40, 20, 0}}, 5, FACE_PZ},
        {"a neighbour elsewhere does not hide a face", 0, 20, 40, {{511, 21, 40}}, 6, -1},
    };
    for (const auto& k : cases) {
        Fixture f;
        f.block(k.x, k.y, k.z, COLOR_200_100_40);
        for (const auto& n : k.neighbours)
            f.solid(n[0], n[1], n[2]);
        Mesh m = mesh(f);
        EXPECT_EQ(static_cast<int>(m.quads.size()), k.quads) << k.name;
        if (k.missing < 0)
            continue;
        // The missing face's brightness never appears; faces of equal brightness
        // (-x and +x) are told apart by their first corner.
        const int face_x[6] = {k.x, k.x, k.x, k.x + 1, k.x, k.x};
        for (const Quad& q : m.quads) {
            bool same_plane = false;
            switch (k.missing) {
            case FACE_NX:
            case FACE_PX: same_plane = q.corners[0] == face_x[k.missing] && q.corners[3] == face_x[k.missing] && q.corners[6] == face_x[k.missing]; break;
            case FACE_NZ: same_plane = red(q.colors[0]) == 175; break;
            case FACE_PZ: same_plane = red(q.colors[0]) == 125; break;
            case FACE_BOTTOM: same_plane = red(q.colors[0]) == 100; break;
            default: break;
            }
            EXPECT_FALSE(same_plane) << k.name;
        }
    }
}

TEST(ChunkMesh, SunShadeCountsSolidCellsOnTheDiagonal) {
    struct Case {
        const char* name;
        int z;
        int solid_steps; // cells (x, y + k, z - k) for k = 1..solid_steps
        int top_red;
    } cases[] = {
        {"open sky", 100, 0, 200},
        {"one cell", 100, 1, 171},
        {"the whole diagonal", 100, 9, 58},
        {"the diagonal wraps past z = 0", 3, 9, 58},
    };
    for (const auto& k : cases) {
        Fixture f;
        f.block(50, 30, k.z, COLOR_200_100_40);
        for (int s = 1; s <= k.solid_steps; s++)
            f.solid(50, 30 + s, (k.z - s + CHUNK_MAP_Z) % CHUNK_MAP_Z);
        Mesh m = mesh(f);
        ASSERT_EQ(m.quads.size(), 6U) << k.name;
        EXPECT_EQ(red(m.quads[FACE_TOP].colors[0]), k.top_red) << k.name;
        // the shade applies before the face brightness, on every face
        EXPECT_EQ(red(m.quads[FACE_BOTTOM].colors[0]), k.top_red / 2) << k.name;
    }
    // Near the top the diagonal stops at the map's top layer.
    Fixture f;
    f.block(50, 62, 100, COLOR_200_100_40);
    f.solid(50, 63, 99);
    EXPECT_EQ(red(mesh(f).quads[FACE_TOP].colors[0]), 171);
}

TEST(ChunkMesh, AmbientOcclusionDarkensTheCornersTheCellsTouch) {
    // The +z face of a block at (20, 10, 30): corners (x, y), (x+1, y), (x+1, y+1),
    // (x, y+1) in the layer z + 1 = 31; shaded red 200 at brightness 0.625.
    struct Case {
        const char* name;
        std::vector<std::array<int, 3>> cells;
        std::array<int, 4> reds;
    } cases[] = {
        {"open", {}, {125, 125, 125, 125}},
        {"one side cell", {{19, 10, 31}}, {93, 125, 125, 93}},
        {"both side cells", {{19, 10, 31}, {20, 9, 31}}, {31, 93, 125, 93}},
        {"side and corner cell", {{19, 10, 31}, {19, 9, 31}}, {62, 125, 125, 93}},
        {"corner cell alone", {{19, 9, 31}}, {93, 125, 125, 125}},
        {"all three", {{19, 10, 31}, {20, 9, 31}, {19, 9, 31}}, {31, 93, 125, 93}},
    };
    for (const auto& k : cases) {
        Fixture f;
        f.block(20, 10, 30, COLOR_200_100_40);
        for (const auto& c : k.cells)
            f.solid(c[0], c[1], c[2]);
        Mesh m = mesh(f, 1);
        ASSERT_EQ(m.quads.size(), 6U) << k.name;
        const Quad& face = m.quads[FACE_PZ];
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(red(face.colors[c]), k.reds[c]) << k.name << " corner " << c;
        // Without the setting the same cells leave the face uniform.
        Mesh flat = mesh(f, 0);
        for (uint32_t color : flat.quads[FACE_PZ].colors)
            EXPECT_EQ(red(color), 125) << k.name;
    }
    // Occlusion lookups below the bottom layer count as empty.
    Fixture low;
    low.block(20, 0, 30, COLOR_200_100_40);
    Mesh low_mesh = mesh(low, 1);
    for (uint32_t color : low_mesh.quads[FACE_NZ].colors)
        EXPECT_EQ(red(color), 175);
}

TEST(ChunkMesh, EmptyListGivesNoQuadsAndHeightOne) {
    Fixture f;
    f.solid(1, 1, 1);
    Mesh m = mesh(f, 1);
    EXPECT_TRUE(m.quads.empty());
    EXPECT_EQ(m.height, 1);
    // Keys deeper than the map are skipped, not looked up.
    f.blocks.push_back({0xC8U | 5U << 8 | 5U << 20, COLOR_200_100_40});
    m = mesh(f, 1);
    EXPECT_TRUE(m.quads.empty());
    EXPECT_EQ(m.height, 1);
}

TEST(ChunkOverview, TopmostBlockWinsAndEvery64thLineIsWhite) {
    Fixture f;
    f.block(17, 40, 33, 0x112233);  // top of column (17, 33)
    f.block(17, 12, 33, 0x445566);  // below it
    f.block(128, 5, 33, 0x778899);  // on a grid line in x
    std::array<uint32_t, 256> tile;
    tile.fill(0x01020304);
    chunk_overview_tile(f.blocks.data(), static_cast<int>(f.blocks.size()), 16, 32, tile.data());
    EXPECT_EQ(tile[(33 - 32) * 16 + 1], 0xFF332211U); // bytes R G B A = 11 22 33 FF
    EXPECT_EQ(tile[0], 0x01020304U);                  // a column without blocks keeps its pixel

    std::array<uint32_t, 256> line;
    line.fill(0);
    chunk_overview_tile(f.blocks.data(), static_cast<int>(f.blocks.size()), 128, 32, line.data());
    EXPECT_EQ(line[(33 - 32) * 16 + 0], 0xFFFFFFFFU);
}

TEST(ChunkWorkers, CountFollowsTheProcessorCount) {
    const int cases[][2] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 4}, {15, 7}, {31, 15}, {32, 16}, {64, 16}};
    for (const auto& k : cases)
        EXPECT_EQ(chunk_worker_count_for(k[0]), k[1]) << k[0] << " processors";
}

namespace {

// Holds the first job of one chunk until released, and counts jobs per chunk and
// how many run at once. A test starts with `job_log = JobLog {}`.
struct JobLog {
    std::map<std::pair<int, int>, int> jobs;
    std::map<std::pair<int, int>, int> running;
    int most_at_once = 0;
    std::pair<int, int> held {-1, -1};
    bool entered = false;
    bool released = false;
};
JobLog job_log;
std::mutex job_lock;
std::condition_variable job_changed;

void log_job(int x, int z) {
    std::unique_lock guard(job_lock);
    auto id = std::make_pair(x, z);
    int jobs = ++job_log.jobs[id];
    job_log.most_at_once = std::max(job_log.most_at_once, ++job_log.running[id]);
    if (id == job_log.held && jobs == 1) {
        job_log.entered = true;
        job_changed.notify_all();
        job_changed.wait(guard, [] { return job_log.released; });
    }
    // The worker meshes right after this hook; it counts as running until then.
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    guard.lock();
    --job_log.running[id];
}

// Runs frames until every queued chunk is uploaded; false on a time-out.
bool drain() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (chunk_work_left() > 0) {
        chunk_update_all();
        EXPECT_LE(chunk_copies_alive(), chunk_worker_count);
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace

TEST(ChunkWorkers, EditDuringAJobRebuildsAfterCollectionAndNeverTwiceAtOnce) {
    map_init(); // the flat floor: every chunk has blocks to mesh
    chunk_init_workers(3);
    ASSERT_GE(chunk_worker_count, 2);
    chunk_pending_clear();
    job_log = JobLog {};
    job_log.held = {3 * CHUNK_SIZE, 4 * CHUNK_SIZE};
    chunk_set_job_hook(log_job);

    chunk_block_update(3 * CHUNK_SIZE + 5, 10, 4 * CHUNK_SIZE + 2);
    chunk_update_all();
    EXPECT_EQ(chunk_pending_count(), 0);
    {
        std::unique_lock guard(job_lock);
        ASSERT_TRUE(job_changed.wait_for(guard, std::chrono::seconds(5), [] { return job_log.entered; }));
    }
    // Edited while the job runs: queued again but not handed to an idle worker.
    map_set(3 * CHUNK_SIZE + 7, 1, 4 * CHUNK_SIZE + 7, 0x0000FF);
    for (int frame = 0; frame < 20; frame++) {
        chunk_update_all();
        EXPECT_EQ(chunk_pending_count(), 1);
    }
    EXPECT_EQ(chunk_copies_alive(), 1);
    {
        std::lock_guard guard(job_lock);
        job_log.released = true;
        job_changed.notify_all();
    }
    ASSERT_TRUE(drain());
    chunk_set_job_hook(nullptr);
    std::lock_guard guard(job_lock);
    EXPECT_EQ(job_log.jobs[job_log.held], 2);
    EXPECT_EQ(job_log.most_at_once, 1);
    EXPECT_EQ(chunk_copies_alive(), 0);
    EXPECT_TRUE(chunks[4][3].created);
    EXPECT_EQ(chunks[4][3].max_height, 2); // the second job saw the edit
}

TEST(ChunkWorkers, EachRoundTakesTheNearestPendingChunks) {
    map_init();
    chunk_init_workers(3);
    ASSERT_TRUE(drain());
    Camera saved = camera;
    camera.x = 100;
    camera.z = 300;
    chunk_rebuild_all(); // far more chunks than job slots
    chunk_update_all();
    ASSERT_EQ(chunk_jobs_out(), chunk_job_slots());
    ASSERT_EQ(chunk_pending_count(), CHUNK_COUNT - chunk_job_slots());
    auto distance = [](const Chunk* c) {
        float dx = camera.x - c->x * CHUNK_SIZE, dz = camera.z - c->z * CHUNK_SIZE;
        return dx * dx + dz * dz;
    };
    float nearest_left = 1e30F;
    for (int i = 0; i < chunk_pending_count(); i++)
        nearest_left = std::min(nearest_left, distance(chunk_pending_at(i)));
    // What went out is what no longer waits: all of it nearer than anything left.
    int handed_out = 0;
    for (auto& row : chunks)
        for (Chunk& c : row)
            if (!c.pending) {
                handed_out++;
                EXPECT_LE(distance(&c), nearest_left) << c.x << "," << c.z;
            }
    EXPECT_EQ(handed_out, chunk_job_slots());
    ASSERT_TRUE(drain());
    camera = saved;
}

namespace {

// Every collected mesh with its height and overview tile, by chunk.
struct Built {
    std::vector<int16_t> vertices;
    std::vector<uint32_t> colors;
    int height = 0;
    std::array<uint32_t, CHUNK_SIZE * CHUNK_SIZE> tile {};
    int uploads = 0;
};
Built built[CHUNKS_PER_SIDE][CHUNKS_PER_SIDE];

void keep_upload(const Chunk* chunk, const Tesselator* mesh, const uint32_t* tile) {
    Built& b = built[chunk->z][chunk->x];
    b.vertices.assign(mesh->vertices, mesh->vertices + mesh->quad_count * 12);
    b.colors.assign(mesh->colors, mesh->colors + mesh->quad_count * 4);
    b.height = chunk->max_height;
    std::copy(tile, tile + CHUNK_SIZE * CHUNK_SIZE, b.tile.begin());
    b.uploads++;
}

void load_generated_map(uint32_t seed) {
    static std::vector<uint8_t> vxl = mapgen_encode(mapgen_generate(seed));
    map_init();
    ASSERT_TRUE(map_vxl_load(vxl.data(), vxl.size()));
}

} // namespace

TEST(ChunkWorkers, ThePoolBuildsTheSameMeshesAsOneChunkAtATime) {
    load_generated_map(7);
    chunk_init_workers(3);
    ASSERT_TRUE(drain());
    int saved_ao = settings.ambient_occlusion;
    settings.ambient_occlusion = 1;
    Camera saved = camera;
    camera.x = 256;
    camera.z = 256;
    for (auto& row : built)
        for (Built& b : row)
            b = Built {};
    chunk_set_upload_hook(keep_upload);
    chunk_rebuild_all();
    int most_jobs = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (chunk_work_left() > 0 && std::chrono::steady_clock::now() < until) {
        chunk_update_all();
        most_jobs = std::max(most_jobs, chunk_jobs_out());
        EXPECT_LE(chunk_copies_alive(), 1); // the map does not change: one copy serves every round
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    chunk_set_upload_hook(nullptr);
    ASSERT_EQ(chunk_work_left(), 0);
    EXPECT_EQ(chunk_copies_alive(), 0);
    EXPECT_LE(most_jobs, chunk_job_slots());

    // The same map meshed chunk by chunk from its own copies, as one job at a time would.
    uint32_t* solids = map_copy_solids();
    int differing = 0;
    for (int cz = 0; cz < CHUNKS_PER_SIDE; cz++)
        for (int cx = 0; cx < CHUNKS_PER_SIDE; cx++) {
            int count = 0;
            BlockEntry* blocks = map_copy_blocks(cx, cz, &count);
            Tesselator t {};
            tesselator_create(&t, 0);
            int height = 0;
            chunk_generate(blocks, count, solids, &t, &height, 1);
            std::array<uint32_t, CHUNK_SIZE * CHUNK_SIZE> tile {};
            chunk_overview_tile(blocks, count, cx * CHUNK_SIZE, cz * CHUNK_SIZE, tile.data());
            const Built& b = built[cz][cx];
            bool same = b.uploads == 1 && b.height == height &&
                        b.vertices == std::vector<int16_t>(t.vertices, t.vertices + t.quad_count * 12) &&
                        b.colors == std::vector<uint32_t>(t.colors, t.colors + t.quad_count * 4) && b.tile == tile;
            if (!same && differing++ < 5)
                ADD_FAILURE() << "chunk " << cx << "," << cz << ": " << b.uploads << " uploads, "
                              << b.vertices.size() / 12 << " quads against " << t.quad_count;
            tesselator_free(&t);
            std::free(blocks);
        }
    std::free(solids);
    EXPECT_EQ(differing, 0);
    settings.ambient_occlusion = saved_ao;
    camera = saved;
}

namespace {

constexpr auto FRAME = std::chrono::microseconds(16667);
std::atomic<int> far_job_delay_ms {0};

// Far jobs are slow, so that the queue stays full of them.
void slow_far_jobs(int x, int z) {
    if (x != 0 || z != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(far_job_delay_ms.load()));
}

int edited_uploads = 0;
void note_edited_chunk(const Chunk* chunk, const Tesselator*, const uint32_t*) {
    if (chunk->x == 0 && chunk->z == 0 && chunk->max_height == 41)
        edited_uploads++;
}

} // namespace

TEST(ChunkWorkers, AnEditBesideTheCameraGoesAheadOfAThousandFarChunks) {
    map_init();
    chunk_init_workers(3);
    ASSERT_TRUE(drain());
    Camera saved = camera;
    camera.x = 8;
    camera.z = 8;
    far_job_delay_ms = 3;
    chunk_set_job_hook(slow_far_jobs);
    chunk_set_upload_hook(note_edited_chunk);
    edited_uploads = 0;
    for (int cz = 0; cz < CHUNKS_PER_SIDE; cz++)
        for (int cx = 0; cx < CHUNKS_PER_SIDE; cx++)
            if (cx || cz)
                chunk_block_update(cx * CHUNK_SIZE, 0, cz * CHUNK_SIZE);
    // Frames at 60 per second: the rest of a frame follows each update. The
    // workers are busy with far chunks by the time of the edit.
    for (int frame = 0; frame < 2; frame++) {
        chunk_update_all();
        std::this_thread::sleep_for(FRAME);
    }
    EXPECT_GE(chunk_pending_count(), 950);
    map_set(5, 40, 5, 0x00FF00); // inside chunk (0, 0), away from its borders
    int frames = 0;
    while (edited_uploads == 0 && frames < 10) {
        chunk_update_all();
        frames++;
        std::this_thread::sleep_for(FRAME);
    }
    EXPECT_EQ(edited_uploads, 1);
    EXPECT_LE(frames, 2);
    EXPECT_GE(chunk_pending_count(), 900);
    far_job_delay_ms = 0;
    ASSERT_TRUE(drain());
    chunk_set_job_hook(nullptr);
    chunk_set_upload_hook(nullptr);
    camera = saved;
}

TEST(ChunkWorkers, CountFollowsTheProcessorsThisProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2)
        GTEST_SKIP() << "needs two processors";
    // Two of the allowed processors, as `taskset -c 0,1` or a small container gives.
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, picked = 0; cpu < CPU_SETSIZE && picked < 2; cpu++)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            picked++;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    int processors = chunk_processors();
    sched_setaffinity(0, sizeof all, &all);
    EXPECT_EQ(processors, 2);
    EXPECT_EQ(chunk_worker_count_for(processors), 1);
}

namespace {

// Projection and view as a frame sets them, for the camera at (x, 3, z) looking
// level along the yaw.
void frame_camera(float x, float z, float yaw) {
    camera.x = x;
    camera.y = 3;
    camera.z = z;
    camera.rot_x = yaw;
    camera.rot_y = 1.5707964F;
    camera.mode = CAMERA_MODE_SPECTATOR;
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(70, 4.0F / 3.0F, 0.1F, settings.render_distance + 192);
    matrix_select(matrix_view);
    matrix_identity();
    camera_apply();
    matrix_select(matrix_model);
    matrix_identity();
    camera_extract_frustum();
}

} // namespace

TEST(ChunkDraw, TheWrappedWorldBeyondTheEdgeIsDrawnAndUnbuiltChunksAreNot) {
    chunk_init_workers(3);
    config_defaults(&settings);
    Camera saved = camera;
    for (auto& row : chunks)
        for (Chunk& chunk : row)
            chunk.created = 1;
    frame_camera(4, 256, 4.712389F); // near x = 0, looking towards -x
    static ChunkDraw draws[CHUNK_DRAW_MAX];
    int count = chunk_visible(camera.x, camera.z, draws);
    ASSERT_GT(count, 0);
    auto drawn = [&](int x, int z, int wrap_x) {
        return std::any_of(draws, draws + count, [&](const ChunkDraw& d) {
            return d.chunk->x == x && d.chunk->z == z && d.wrap_x == wrap_x && d.wrap_z == 0;
        });
    };
    EXPECT_TRUE(drawn(31, 16, -1));  // the far edge, shifted by -512
    EXPECT_FALSE(drawn(31, 16, 0));  // not at its own place, 500 blocks behind
    EXPECT_FALSE(drawn(5, 16, 0));   // behind the camera
    EXPECT_TRUE(std::none_of(draws, draws + count, [](const ChunkDraw& d) { return d.wrap_x == 1; }));
    for (int i = 0; i < count; i++) {
        float ox = camera.x - (draws[i].chunk->x * 16 + 8), oz = camera.z - (draws[i].chunk->z * 16 + 8);
        float px = i ? camera.x - (draws[i - 1].chunk->x * 16 + 8) : 0, pz = i ? camera.z - (draws[i - 1].chunk->z * 16 + 8) : 0;
        EXPECT_GE(ox * ox + oz * oz, px * px + pz * pz);
    }

    chunks[16][31].created = 0;
    count = chunk_visible(camera.x, camera.z, draws);
    EXPECT_FALSE(drawn(31, 16, -1));
    for (auto& row : chunks)
        for (Chunk& chunk : row)
            chunk.created = 0;
    EXPECT_EQ(chunk_visible(camera.x, camera.z, draws), 0);
    camera = saved;
}
