#pragma once
// KV6 voxel models: the bounds-checked loader, the 21 models of the game, and their
// drawing as shaded cubes (voxlap_models 0) or lit points (1). Each model has three
// colour variants: black voxels take the first team's colour (variant 0), the
// second team's (1) or stay black (2). The block model is instead recoloured on
// every draw with `red`, `green`, `blue`. Render lists are built on the first draw.
// Loading and the box functions need no OpenGL; drawing is render thread only.
//
// Model space: model x -> world x, model z (0 at the bottom) -> world y, model y ->
// world z; voxel (x, y, z) spans [s(x - xpiv), s(x - xpiv) + s] x [s(z - zpiv), ...]
// x [s(y - ypiv), ...] with s = scale.
#include "player.h"
#include "render_list.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct KV6Voxel {
    uint16_t x, y;
    uint16_t z;        // 0 is the bottom (the file counts from the top)
    uint8_t visfaces;  // the file's face bits: 1 -x, 2 +x, 4 -y, 8 +y, 16 top, 32 bottom
    uint32_t color;    // 0xRRGGBB, with the normal index in the top byte
};

struct KV6Model {
    uint16_t xsiz, ysiz, zsiz;
    float xpiv, ypiv; // the file's pivots
    float zpiv;       // measured from the bottom: zsiz - the file's zpivot
    uint8_t has_display_list;
    uint8_t colorize;
    RenderList display_list[3];
    std::vector<KV6Voxel> voxels;
    int voxel_count;
    float scale; // world size of one voxel
    // Kept after building for a colorize model: one variant (2), the colours twice
    // (the second half is the saved, unrecoloured copy). `size` is the vertex count.
    std::vector<float> vertices;
    std::vector<uint8_t> colors;
    std::vector<int8_t> normals;
    int size;
    int form; // voxlap_models when the lists were built
    float red, green, blue; // colour of a colorize model, 0..1, set before drawing
};

extern KV6Model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc;
extern KV6Model model_playerarms, model_playerleg, model_playerlegc, model_intel, model_cp;
extern KV6Model model_semi, model_smg, model_shotgun, model_spade, model_block, model_grenade;
extern KV6Model model_semi_tracer, model_smg_tracer, model_shotgun_tracer;
extern KV6Model model_semi_casing, model_smg_casing, model_shotgun_casing;
// A weapon's held model, tracer and casing (rifle 0, SMG 1, shotgun 2); nullptr
// for any other id.
KV6Model* weapon_model(int weapon);
KV6Model* weapon_tracer_model(int weapon);
KV6Model* weapon_casing_model(int weapon);

constexpr int KV6_MODEL_COUNT = 21;
// The models in load order; the first KV6_TEAM_MODELS have team colours.
constexpr int KV6_TEAM_MODELS = 9;
struct KV6Entry {
    KV6Model* model;
    const char* file;
    float scale;
    uint8_t colorize;
};
extern const std::array<KV6Entry, KV6_MODEL_COUNT> kv6_models;

// The 256 normal directions of the format, file axes (z points down).
extern float kv6_normals[256][3];

// The largest model file read; the loader itself checks every count against the length.
constexpr size_t KV6_FILE_MAX = 16U << 20;

// Loads every model of kv6_models from the run folder. A missing file ends the
// program ("ERROR: failed to open ..."); a damaged one is logged and stays empty.
void kv6_init();
// Parses KV6 bytes into the model (scale and colorize are kept). A wrong magic,
// counts or a column table that do not fit `length`, or a voxel outside the model's
// height leave the model empty with a log line; nothing past `length` is read.
// Bytes after the column table (a palette) are ignored. 1 when loaded.
int kv6_load(KV6Model* model, const uint8_t* data, size_t length);
// Draws with the current matrices; team 255 draws variant 2, others modulo 3.
// In cube form the call that builds the lists draws nothing. nullptr draws nothing.
void kv6_render(KV6Model* model, uint8_t team);
// Drops the lists of the team-coloured models (team colours changed).
void kv6_rebuild_team_models();
// Drops the lists of every model (the model form may have changed).
void kv6_rebuild_all();
// Drops one model's lists and kept arrays; the next draw rebuilds.
void kv6_rebuild(KV6Model* model);
// Light 0's ambient and diffuse from the sun shade at a map cell (0.5 in the open,
// 0.5 for any negative coordinate). Render thread.
void kv6_set_light(int x, int y, int z);
// Extends box x and y (min and max) by the model's corners in normalised device
// coordinates (projection * view * model).
void kv6_calculate_bb(const KV6Model* model, AABB* box);
// The ray distance to the world box of the model's corners under matrix_model, or -1.
float kv6_intersect(const KV6Model* model, const Ray& ray);
// The model's corner box in model space (min x, y, z, max x, y, z).
AABB kv6_corner_box(const KV6Model* model);

// One variant's geometry as drawn: form 0 gives four corners per visible face,
// form 1 one point per voxel. Colours are R, G, B, 255 per vertex.
struct KV6Mesh {
    std::vector<float> vertices;
    std::vector<uint8_t> colors;
    std::vector<int8_t> normals;
    int count;
};
KV6Mesh kv6_mesh(const KV6Model* model, int variant, int form);
// A recoloured channel: min(255, trunc(c / 0.4335 x k)).
uint8_t kv6_recolor_channel(uint8_t c, float k);
// Recolours the kept colours of a colorize model from its saved copy.
void kv6_recolor(KV6Model* model);
