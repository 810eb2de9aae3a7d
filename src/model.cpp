/*
 * Loads KV6 voxel models, turns them into meshes, draws them and answers box queries about them.
 * kv6_init fills the normal table and reads the files listed in kv6_models; the first kv6_render
 * of a model builds a mesh per team variant, and later calls pick one by team number. Models with
 * colorize set are instead recoloured from their red, green and blue at each draw. A build fixes
 * the form and the team colours, so kv6_rebuild has to drop it when either changes. Vertices are
 * in model space with y up, and matrix_model places them for drawing and box queries alike.
 */
#include "model.h"

#include "camera.h"
#include "config.h"
#include "file.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "network.h"
#include "window.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

KV6Model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc;
KV6Model model_playerarms, model_playerleg, model_playerlegc, model_intel, model_cp;
KV6Model model_semi, model_smg, model_shotgun, model_spade, model_block, model_grenade;
KV6Model model_semi_tracer, model_smg_tracer, model_shotgun_tracer;
KV6Model model_semi_casing, model_smg_casing, model_shotgun_casing;

// The order matters: kv6_rebuild_team_models walks the first KV6_TEAM_MODELS rows, so
// team-coloured models stay in front.
const std::array<KV6Entry, KV6_MODEL_COUNT> kv6_models = {{
    {&model_playerdead, "kv6/playerdead.kv6", 0.1F, 0},
    {&model_playerhead, "kv6/playerhead.kv6", 0.1F, 0},
    {&model_playertorso, "kv6/playertorso.kv6", 0.1F, 0},
    {&model_playertorsoc, "kv6/playertorsoc.kv6", 0.1F, 0},
    {&model_playerarms, "kv6/playerarms.kv6", 0.1F, 0},
    {&model_playerleg, "kv6/playerleg.kv6", 0.1F, 0},
    {&model_playerlegc, "kv6/playerlegc.kv6", 0.1F, 0},
    {&model_intel, "kv6/intel.kv6", 0.2F, 0},
    {&model_cp, "kv6/cp.kv6", 0.278F, 0},
    {&model_semi, "kv6/semi.kv6", 0.05F, 0},
    {&model_smg, "kv6/smg.kv6", 0.05F, 0},
    {&model_shotgun, "kv6/shotgun.kv6", 0.05F, 0},
    {&model_spade, "kv6/spade.kv6", 0.05F, 0},
    {&model_block, "kv6/block.kv6", 0.05F, 1},
    {&model_grenade, "kv6/grenade.kv6", 0.05F, 0},
    {&model_semi_tracer, "kv6/semitracer.kv6", 0.05F, 0},
    {&model_smg_tracer, "kv6/smgtracer.kv6", 0.05F, 0},
    {&model_shotgun_tracer, "kv6/shotguntracer.kv6", 0.05F, 0},
    {&model_semi_casing, "kv6/semicasing.kv6", 0.0125F, 0},
    {&model_smg_casing, "kv6/smgcasing.kv6", 0.0125F, 0},
    {&model_shotgun_casing, "kv6/shotguncasing.kv6", 0.0125F, 0},
}};

// Looked up by the top byte of a voxel's colour. Entry 255 also tells kv6_load whether the table
// has been filled.
float kv6_normals[256][3];

namespace {

constexpr uint32_t KV6_MAGIC = 0x6C78764B; // "Kvxl"
constexpr size_t KV6_HEADER = 32;
constexpr size_t KV6_VOXEL_BYTES = 8;
// Team colours are darkened so that the shading reads like the rest of the model.
constexpr float TEAM_SHADE = 0.75F;
// The held block's grey (110) becomes the chosen colour at k = 1.
constexpr float RECOLOR_BASE = 0.4335F;
constexpr float POINT_SIZE_SPREAD = 1.414F;
constexpr float HALF_FOV_PER_DEGREE = 1.570796F / 180.0F;
constexpr float LIGHT_OPEN = 0.5F;

// Faces in drawing order: bit, brightness, and the corners as (x1?, y1?, z1?) picks.
struct Face {
    uint8_t bit;
    float factor;
    uint8_t corners[4][3];
};
// Here y is up, so bit 16 is the top face at full brightness and bit 32 the bottom at 0.6. The
// corners run anticlockwise seen from outside; reversing them would turn the face's back to the
// viewer.
constexpr Face FACES[6] = {
    {16, 1.0F, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
    {32, 0.6F, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
    {4, 0.95F, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
    {8, 0.9F, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
    {1, 0.85F, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
    {2, 0.8F, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
};

// Fog depends on horizontal distance alone, and a dist_factor of 0 switches it off. The light term
// stays within 0.5 to 1, so a side turned away keeps half its colour. Dividing by clip w shrinks
// points with distance.
const char* VERTEX_SOURCE = R"(#version 120
uniform float dist_factor;
uniform float size;
uniform vec3 fog;
uniform vec3 camera;
uniform mat4 model;
void main() {
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    float dist = length((model * gl_Vertex).xz - camera.xz) * dist_factor;
    vec3 N = normalize((model * vec4(gl_Normal, 0.0)).xyz);
    vec3 L = normalize(vec3(0.0, -1.0, 1.0));
    float d = clamp(dot(N, L), 0.0, 1.0) * 0.5 + 0.5;
    gl_FrontColor = mix(vec4(d, d, d, 1.0) * gl_Color, vec4(fog, 1.0), min(dist, 1.0));
    gl_PointSize = size / gl_Position.w;
}
)";
const char* FRAGMENT_SOURCE = R"(#version 120
void main() {
    gl_FragColor = gl_Color;
}
)";

GLuint point_program = 0;
bool point_program_tried = false;

// Little-endian reads at an offset the caller has checked.
uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
float read_f32(const uint8_t* p) {
    uint32_t bits = read_u32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Scale, colorize and meshes already built are left alone; kv6_init relies on this when it sets
// the first two before calling kv6_load.
void model_clear(KV6Model* m) {
    m->xsiz = m->ysiz = m->zsiz = 0;
    m->xpiv = m->ypiv = m->zpiv = 0;
    m->voxels.clear();
    m->voxels.shrink_to_fit();
    m->voxel_count = 0;
}

// Spreads 255 directions over the sphere along a golden-angle spiral: z rises by 2/255 a step,
// from -254/255 at i = 0 through 0 at i = 127, so the square root's argument stays positive. Entry
// 255 is set apart as straight +z.
void normals_init() {
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < 255; i++) {
        double z = (2.0 * i - 254.0) / 255.0;
        double r = std::sqrt(1.0 - z * z);
        double a = i * golden;
        const double v[3] = {r * std::cos(a), r * std::sin(a), z};
        for (int k = 0; k < 3; k++)
            kv6_normals[i][k] = static_cast<float>(std::round(v[k] * 100000.0) / 100000.0);
    }
    kv6_normals[255][0] = 0;
    kv6_normals[255][1] = 0;
    kv6_normals[255][2] = 1;
}

// A component of 1 would give 128, one past the range of int8_t, so it is clamped to 127; -1 gives
// -128.
int8_t normal_byte(float v) { return static_cast<int8_t>(std::clamp(v * 128.0F, -128.0F, 127.0F)); }

// The voxel's normal in world axes: (nx, -nz, ny) x 128.
void voxel_normal(const KV6Voxel& v, int8_t out[3]) {
    const float* n = kv6_normals[v.color >> 24];
    out[0] = normal_byte(n[0]);
    out[1] = normal_byte(-n[2]);
    out[2] = normal_byte(n[1]);
}

void voxel_color(const KV6Voxel& v, int variant, uint8_t out[3]) {
    uint32_t c = v.color & 0xFFFFFF;
    // Black marks the voxels that take the team's colour: a team red of 200 becomes 150. Variant 2
    // has no team and keeps them black.
    if (c == 0 && (variant == 0 || variant == 1)) {
        const GameStateTeam& team = gamestate.teams[variant];
        out[0] = static_cast<uint8_t>(TEAM_SHADE * team.red);
        out[1] = static_cast<uint8_t>(TEAM_SHADE * team.green);
        out[2] = static_cast<uint8_t>(TEAM_SHADE * team.blue);
        return;
    }
    out[0] = static_cast<uint8_t>(c >> 16);
    out[1] = static_cast<uint8_t>(c >> 8);
    out[2] = static_cast<uint8_t>(c);
}

// 255 is tested first because 255 % 3 is 0 and would pick the first team's mesh.
int variant_of(uint8_t team) { return team == 255 ? 2 : team % 3; }

// 4x4 column-major helpers for the box functions (no GL state touched).
void mat_mul(const float* a, const float* b, float* out) {
    // The local result lets out be one of the inputs, which kv6_calculate_bb uses.
    float r[16];
    for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++) {
            float s = 0;
            for (int k = 0; k < 4; k++)
                s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    std::memcpy(out, r, sizeof r);
}

void mat_apply(const float* m, const float in[3], float out[4]) {
    for (int row = 0; row < 4; row++)
        out[row] = m[row] * in[0] + m[4 + row] * in[1] + m[8 + row] * in[2] + m[12 + row];
}

// The eight model-space corners of the model's box.
void corners(const KV6Model* m, float out[8][3]) {
    AABB b = kv6_corner_box(m);
    for (int i = 0; i < 8; i++) {
        out[i][0] = i & 1 ? b.max_x : b.min_x;
        out[i][1] = i & 2 ? b.max_y : b.min_y;
        out[i][2] = i & 4 ? b.max_z : b.min_z;
    }
}

bool shader_path() { return GLEW_VERSION_2_0 && point_program != 0; }

void point_program_create() {
    if (point_program_tried || !render_gl_ready() || !GLEW_VERSION_2_0)
        return;
    point_program_tried = true;
    point_program = glCreateProgram();
    for (auto [type, source] : {std::pair {GL_VERTEX_SHADER, VERTEX_SOURCE}, {GL_FRAGMENT_SHADER, FRAGMENT_SOURCE}}) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        glAttachShader(point_program, shader);
    }
    glLinkProgram(point_program);
}

void build(KV6Model* m, int form) {
    int kind = form ? RENDER_POINTS_FLOAT : RENDER_QUADS_FLOAT;
    if (form)
        point_program_create();
    for (int variant = 0; variant < 3; variant++) {
        render_list_create(&m->display_list[variant]);
        KV6Mesh mesh = kv6_mesh(m, variant, form);
        // A colorize model has one kept mesh for whichever team is drawn. Its colours are stored
        // twice, the first half to be drawn and the second as the originals kv6_recolor starts
        // from: 24 vertices take 2 x 96 bytes.
        if (m->colorize && variant == 2) {
            m->size = mesh.count;
            m->vertices = std::move(mesh.vertices);
            m->normals = std::move(mesh.normals);
            m->colors = mesh.colors;
            m->colors.insert(m->colors.end(), mesh.colors.begin(), mesh.colors.end());
            continue;
        }
        render_list_upload(&m->display_list[variant], mesh.count, kind, mesh.colors.data(), mesh.vertices.data(),
                           mesh.normals.data());
    }
    m->has_display_list = 1;
    m->form = form;
}

void draw_kept(KV6Model* m, GLenum primitive) {
    if (m->size <= 0)
        return;
    kv6_recolor(m);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    // These are addresses in client memory, so no array buffer may be bound. m->size vertices
    // cover the first half of the colours.
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, m->colors.data());
    glVertexPointer(3, GL_FLOAT, 0, m->vertices.data());
    glNormalPointer(GL_BYTE, 0, m->normals.data());
    glDrawArrays(primitive, 0, m->size);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
}

// Colour material makes the vertex colours act under lighting, and GL_NORMALIZE brings the scaled
// byte normals back to unit length. The attribute pop in kv6_render undoes all of it.
void lighting_on() {
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_NORMALIZE);
}

void draw_cubes(KV6Model* m, int variant) {
    lighting_on();
    if (m->colorize)
        draw_kept(m, GL_QUADS);
    else
        render_list_draw(&m->display_list[variant], RENDER_QUADS_FLOAT);
}

void draw_points(KV6Model* m, int variant) {
    // The absolute entries of the 3x3 part, divided by 3 below, estimate the model matrix's scale:
    // a plain scale by 2 sums to 6 and gives 2.
    float column = 0;
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < 3; r++)
            column += std::fabs(matrix_model[c * 4 + r]);
    // Pixels a voxel covers at distance 1. With a height of 600 and 90 degrees, one unit is 300
    // pixels; a model scale of 0.1 under an unscaled matrix then gives 300 x 1.414 x 0.1 = 42.4,
    // and a tenth of that at distance 10.
    float size = static_cast<float>(settings.window_height) /
                 (2.0F * std::tan(camera_fov() * HALF_FOV_PER_DEGREE)) * POINT_SIZE_SPREAD * m->scale * column /
                 3.0F;
    if (shader_path()) {
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
        glUseProgram(point_program);
        glUniform1f(glGetUniformLocation(point_program, "dist_factor"),
                    render_fog_active ? 1.0F / static_cast<float>(settings.render_distance) : 0.0F);
        glUniform1f(glGetUniformLocation(point_program, "size"), size);
        glUniform3f(glGetUniformLocation(point_program, "fog"), fog_color[0], fog_color[1], fog_color[2]);
        glUniform3f(glGetUniformLocation(point_program, "camera"), camera.x, camera.y, camera.z);
        glUniformMatrix4fv(glGetUniformLocation(point_program, "model"), 1, GL_FALSE, matrix_model);
    } else {
        if (GLEW_VERSION_1_4) {
            // With the quadratic term alone OpenGL divides the size by the distance, much as the
            // shader does with w.
            const float attenuation[3] = {0, 0, 1};
            glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
        }
        glPointSize(size);
        lighting_on();
    }
    // With multisampling OpenGL rasterises points as discs; without it they are squares, which
    // also cover the corners between voxels.
    if (settings.multisamples > 0)
        glDisable(GL_MULTISAMPLE);
    if (m->colorize)
        draw_kept(m, GL_POINTS);
    else
        render_list_draw(&m->display_list[variant], RENDER_POINTS_FLOAT);
    if (settings.multisamples > 0)
        glEnable(GL_MULTISAMPLE);
    if (shader_path()) {
        // The attribute pop in kv6_render does not restore the current program, so it is reset
        // here.
        glUseProgram(0);
        glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    }
}

} // namespace

void kv6_init() {
    normals_init();
    for (const KV6Entry& entry : kv6_models) {
        KV6Model* m = entry.model;
        m->scale = entry.scale;
        m->colorize = entry.colorize;
        if (!file_exists(entry.file))
            std::free(file_load(entry.file)); // ends the program with the missing file's name
        std::string why;
        std::optional<std::string> data = file_read(entry.file, KV6_FILE_MAX, &why);
        if (!data) {
            log_error("Model %s could not be read (%s)", entry.file, why.c_str());
            model_clear(m);
            continue;
        }
        if (!kv6_load(m, reinterpret_cast<const uint8_t*>(data->data()), data->size()))
            log_error("Model %s is damaged and stays empty", entry.file);
    }
}

// Fills in sizes, pivots and voxels at the very end, so each failure leaves the model empty rather
// than half loaded. The input is copied and may be freed afterwards.
int kv6_load(KV6Model* m, const uint8_t* data, size_t length) {
    if (kv6_normals[255][2] != 1.0F)
        normals_init();
    model_clear(m);
    if (length < KV6_HEADER || read_u32(data) != KV6_MAGIC) {
        log_warn("Model: not a KV6 file (%zu bytes)", length);
        return 0;
    }
    uint32_t xsiz = read_u32(data + 4);
    uint32_t ysiz = read_u32(data + 8);
    uint32_t zsiz = read_u32(data + 12);
    float xpivot = read_f32(data + 16);
    float ypivot = read_f32(data + 20);
    float zpivot = read_f32(data + 24);
    uint32_t numvoxs = read_u32(data + 28);
    if (xsiz > UINT16_MAX || ysiz > UINT16_MAX || zsiz > UINT16_MAX) {
        log_warn("Model: size %ux%ux%u is too large", xsiz, ysiz, zsiz);
        return 0;
    }
    // All in 64 bits: each term is below 2^35.
    uint64_t voxels_at = KV6_HEADER;
    // After the voxel records come one 4-byte entry per x, which is stepped over, and a 2-byte
    // voxel count per column. For 10 voxels and a 2 x 3 base: 32 + 80 = 112, + 8 = 120, + 12 = 132
    // bytes.
    uint64_t xlen_at = voxels_at + uint64_t {numvoxs} * KV6_VOXEL_BYTES;
    uint64_t ylen_at = xlen_at + uint64_t {xsiz} * 4;
    uint64_t end = ylen_at + uint64_t {xsiz} * ysiz * 2;
    if (end > length) {
        log_warn("Model: %u voxels and a %ux%u column table need %llu bytes, the file has %zu", numvoxs, xsiz, ysiz,
                 static_cast<unsigned long long>(end), length);
        return 0;
    }
    // The loops below advance through the records by these counts, so a sum above the header's
    // number would carry them past the voxel block.
    uint64_t total = 0;
    for (uint64_t i = 0; i < uint64_t {xsiz} * ysiz; i++)
        total += read_u16(data + ylen_at + 2 * i);
    if (total != numvoxs) {
        log_warn("Model: the column table holds %llu voxels, the header %u", static_cast<unsigned long long>(total),
                 numvoxs);
        return 0;
    }
    std::vector<KV6Voxel> voxels;
    voxels.reserve(numvoxs);
    const uint8_t* column = data + ylen_at;
    const uint8_t* voxel = data + voxels_at;
    for (uint32_t x = 0; x < xsiz; x++) {
        for (uint32_t y = 0; y < ysiz; y++, column += 2) {
            for (uint16_t n = read_u16(column); n > 0; n--, voxel += KV6_VOXEL_BYTES) {
                uint32_t color = read_u32(voxel);
                uint16_t z = read_u16(voxel + 4);
                if (z >= zsiz) {
                    log_warn("Model: a voxel at height %u lies outside the model's %u", z, zsiz);
                    return 0;
                }
                KV6Voxel v {};
                v.x = static_cast<uint16_t>(x);
                v.y = static_cast<uint16_t>(y);
                // File heights count down from the top; they are turned round so that z grows
                // upwards. With zsiz 10, file height 0 becomes 9.
                v.z = static_cast<uint16_t>(zsiz - 1 - z);
                v.visfaces = voxel[6];
                v.color = (color & 0xFFFFFF) | static_cast<uint32_t>(voxel[7]) << 24;
                voxels.push_back(v);
            }
        }
    }
    m->xsiz = static_cast<uint16_t>(xsiz);
    m->ysiz = static_cast<uint16_t>(ysiz);
    m->zsiz = static_cast<uint16_t>(zsiz);
    m->xpiv = xpivot;
    m->ypiv = ypivot;
    // The pivot is a point and not a cell, so it flips without the minus 1: at zsiz 10 a pivot of
    // 10, the bottom, becomes 0.
    m->zpiv = static_cast<float>(zsiz) - zpivot;
    m->voxels = std::move(voxels);
    m->voxel_count = static_cast<int>(m->voxels.size());
    return 1;
}

KV6Mesh kv6_mesh(const KV6Model* m, int variant, int form) {
    KV6Mesh mesh {};
    float s = m->scale;
    size_t per_voxel = form ? 1 : 6 * 4;
    mesh.vertices.reserve(m->voxels.size() * per_voxel * 3);
    mesh.colors.reserve(m->voxels.size() * per_voxel * 4);
    mesh.normals.reserve(m->voxels.size() * per_voxel * 3);
    for (const KV6Voxel& v : m->voxels) {
        uint8_t rgb[3];
        voxel_color(v, variant, rgb);
        int8_t normal[3];
        voxel_normal(v, normal);
        // The voxel's low corner with the pivot at the origin, y and z exchanged because the
        // model's z is the height. With scale 0.1 and xpiv 5, v.x = 7 gives 0.2.
        const float low[3] = {s * (v.x - m->xpiv), s * (v.z - m->zpiv), s * (v.y - m->ypiv)};
        auto emit = [&](float x, float y, float z, float factor) {
            mesh.vertices.insert(mesh.vertices.end(), {x, y, z});
            for (uint8_t c : rgb)
                // The single-precision factor, multiplied exactly: 200 x 0.95F gives 189.
                mesh.colors.push_back(static_cast<uint8_t>(static_cast<double>(c) * static_cast<double>(factor)));
            mesh.colors.push_back(255);
            mesh.normals.insert(mesh.normals.end(), normal, normal + 3);
            mesh.count++;
        };
        if (form) {
            emit(low[0] + s * 0.5F, low[1] + s * 0.5F, low[2] + s * 0.5F, 1.0F);
            continue;
        }
        for (const Face& face : FACES) {
            if (!(v.visfaces & face.bit))
                continue;
            for (const auto& corner : face.corners)
                emit(low[0] + s * corner[0], low[1] + s * corner[1], low[2] + s * corner[2], face.factor);
        }
    }
    return mesh;
}

uint8_t kv6_recolor_channel(uint8_t c, float k) {
    float v = static_cast<float>(c) / RECOLOR_BASE * k;
    // The negated test sends NaN to 0 too, and the bounds matter because converting a float too
    // large for a byte is undefined. A grey of 110 at k = 0.5 gives 126.
    if (!(v > 0))
        return 0;
    return v >= 255.0F ? 255 : static_cast<uint8_t>(v);
}

// Reads the originals in the second half, so repeated calls do not build on each other, and leaves
// alpha at 255.
void kv6_recolor(KV6Model* m) {
    size_t half = m->colors.size() / 2;
    const float k[3] = {m->red, m->green, m->blue};
    for (size_t i = 0; i + 3 < half; i += 4)
        for (int c = 0; c < 3; c++)
            m->colors[i + c] = kv6_recolor_channel(m->colors[half + i + c], k[c]);
}

void kv6_render(KV6Model* m, uint8_t team) {
    if (!m)
        return;
    int form = settings.voxlap_models ? 1 : 0;
    int variant = variant_of(team);
    if (!m->has_display_list) {
        build(m, form);
        // The cube form starts drawing with the next call.
        if (!form)
            return;
    }
    if (!render_gl_ready() || !render_on_render_thread())
        return;
    // Saves the enables and lights so that the fog pass's lighting survives the model.
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_POINT_BIT);
    // Uses the form the mesh was built in; a changed setting takes effect once kv6_rebuild has
    // dropped the mesh.
    if (m->form)
        draw_points(m, variant);
    else
        draw_cubes(m, variant);
    glPopAttrib();
}

void kv6_rebuild(KV6Model* m) {
    if (!m->has_display_list)
        return;
    for (RenderList& list : m->display_list)
        render_list_destroy(&list);
    m->vertices.clear();
    m->vertices.shrink_to_fit();
    m->colors.clear();
    m->colors.shrink_to_fit();
    m->normals.clear();
    m->normals.shrink_to_fit();
    m->size = 0;
    m->has_display_list = 0;
}

void kv6_rebuild_team_models() {
    for (int i = 0; i < KV6_TEAM_MODELS; i++)
        kv6_rebuild(kv6_models[i].model);
}

void kv6_rebuild_all() {
    for (const KV6Entry& entry : kv6_models)
        kv6_rebuild(entry.model);
}

// Sets the light for later fixed-function draws; the point shader does not read it. A negative
// coordinate counts as open.
void kv6_set_light(int x, int y, int z) {
    float e = LIGHT_OPEN;
    if (x >= 0 && y >= 0 && z >= 0) {
        // Sun shade of the cell; cells outside the map count as empty here.
        int light = 127;
        // Steps diagonally, one cell up and one towards lower z at a time. Solid cells darken less
        // the further away they are: 18 for k = 1 down to 2 for k = 9. All nine take 90, leaving
        // 37 and e = 0.5 x 37 / 127 = 0.146.
        for (int k = 1; k <= 9 && y + k < map_size_y; k++) {
            int cz = z - k;
            bool inside = x < map_size_x && cz >= 0 && cz < map_size_z;
            if (inside && !map_isair(x, y + k, cz))
                light -= 20 - 2 * k;
        }
        e = LIGHT_OPEN * static_cast<float>(light) / 127.0F;
    }
    if (!render_gl_ready() || !render_on_render_thread())
        return;
    const float color[4] = {e, e, e, 1.0F};
    glLightfv(GL_LIGHT0, GL_AMBIENT, color);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, color);
}

// Exchanges y and z as kv6_mesh does, and the two must agree. 10 cells at scale 0.1 with pivot 5
// reach from -0.5 to 0.5.
AABB kv6_corner_box(const KV6Model* m) {
    float s = m->scale;
    return {-m->xpiv * s, -m->zpiv * s, -m->ypiv * s, (m->xsiz - m->xpiv) * s, (m->zsiz - m->zpiv) * s,
            (m->ysiz - m->ypiv) * s};
}

// Widens the caller's box rather than setting it, so the caller must give it start values and can
// gather several models in one. Results are in normalised device coordinates; the z bounds are not
// touched.
void kv6_calculate_bb(const KV6Model* m, AABB* box) {
    float pvm[16];
    mat_mul(matrix_view, matrix_model, pvm);
    mat_mul(matrix_projection, pvm, pvm);
    float c[8][3];
    corners(m, c);
    for (const auto& corner : c) {
        float v[4];
        mat_apply(pvm, corner, v);
        if (v[3] == 0)
            continue;
        float x = v[0] / v[3];
        float y = v[1] / v[3];
        box->min_x = std::min(box->min_x, x);
        box->min_y = std::min(box->min_y, y);
        box->max_x = std::max(box->max_x, x);
        box->max_y = std::max(box->max_y, y);
    }
}

float kv6_intersect(const KV6Model* m, const Ray& ray) {
    float c[8][3];
    corners(m, c);
    // Starts inside out so that the first corner sets every bound. The box follows the world axes,
    // so around a rotated model it is looser, and a ray can hit it beside the voxels.
    AABB box {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    for (const auto& corner : c) {
        float v[4];
        mat_apply(matrix_model, corner, v);
        box.min_x = std::min(box.min_x, v[0]);
        box.min_y = std::min(box.min_y, v[1]);
        box.min_z = std::min(box.min_z, v[2]);
        box.max_x = std::max(box.max_x, v[0]);
        box.max_y = std::max(box.max_y, v[1]);
        box.max_z = std::max(box.max_z, v[2]);
    }
    return aabb_intersection_ray(box, ray);
}

namespace {

struct WeaponModels {
    KV6Model* model;
    KV6Model* tracer;
    KV6Model* casing;
};
// The weapon number is the index, so the order here is fixed: 0 semi, 1 smg, 2 shotgun.
const WeaponModels WEAPON_MODELS[] = {
    {&model_semi, &model_semi_tracer, &model_semi_casing},
    {&model_smg, &model_smg_tracer, &model_smg_casing},
    {&model_shotgun, &model_shotgun_tracer, &model_shotgun_casing},
};
constexpr WeaponModels NO_WEAPON_MODELS {nullptr, nullptr, nullptr};

// An unknown weapon gives null pointers, for which kv6_render draws nothing; other users must test
// for them.
const WeaponModels& weapon_models(int weapon) {
    return weapon >= 0 && weapon < static_cast<int>(std::size(WEAPON_MODELS)) ? WEAPON_MODELS[weapon] : NO_WEAPON_MODELS;
}

} // namespace

KV6Model* weapon_model(int weapon) { return weapon_models(weapon).model; }
KV6Model* weapon_tracer_model(int weapon) { return weapon_models(weapon).tracer; }
KV6Model* weapon_casing_model(int weapon) { return weapon_models(weapon).casing; }
