#include "effects.h"

#include "grenade.h"
#include "matrix.h"
#include "network.h"
#include "particle.h"
#include "player.h"
#include "render_list.h"
#include "sound.h"

#include <GL/glew.h>

namespace {

// A server block hit: a burst in the block's former colour.
constexpr float BURST_SPEED = 2.5F;
constexpr float BURST_FACTOR = 1.0F;
constexpr int BURST_COUNT = 8;
constexpr float BURST_SIZE_MIN = 0.1F;
constexpr float BURST_SIZE_MAX = 0.25F;

EffectModels models {};

// Stand-in boxes until the model module draws the real models: half extents
// (x, y, z; the long axis of casings and tracers is z) and colour.
struct Box {
    float half[3];
    uint32_t color;
};
constexpr Box BOXES[] = {
    {{0.03F, 0.03F, 0.06F}, 0x40A0D0}, // rifle casing, brass
    {{0.025F, 0.025F, 0.05F}, 0x40A0D0},
    {{0.04F, 0.04F, 0.08F}, 0x2020C0}, // shotgun shell, red
    {{0.03F, 0.03F, 0.35F}, 0x80F0FF}, // tracers, hot yellow
    {{0.03F, 0.03F, 0.3F}, 0x80F0FF},
    {{0.03F, 0.03F, 0.25F}, 0x80F0FF},
    {{0.12F, 0.15F, 0.12F}, 0x305030}, // grenade, olive
};

void draw_box(const Box& box) {
    const float x = box.half[0], y = box.half[1], z = box.half[2];
    // Six faces wound outwards, each with its own shade so that the box reads as 3D.
    const float v[24][3] = {
        {-x, -y, -z}, {x, -y, -z}, {x, -y, z}, {-x, -y, z},  {-x, y, -z}, {-x, y, z},  {x, y, z},   {x, y, -z},
        {-x, -y, -z}, {-x, -y, z}, {-x, y, z}, {-x, y, -z},  {x, -y, -z}, {x, y, -z},  {x, y, z},   {x, -y, z},
        {-x, -y, -z}, {-x, y, -z}, {x, y, -z}, {x, -y, -z},  {-x, -y, z}, {x, -y, z},  {x, y, z},   {-x, y, z},
    };
    const float shade[6] = {0.5F, 1.0F, 0.9F, 0.8F, 0.7F, 0.6F};
    uint8_t c[24][3];
    for (int i = 0; i < 24; i++)
        for (int k = 0; k < 3; k++)
            c[i][k] = static_cast<uint8_t>(static_cast<float>(box.color >> (8 * k) & 0xFF) * shade[i / 4]);
    matrix_upload();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, v);
    glColorPointer(3, GL_UNSIGNED_BYTE, 0, c);
    glDrawArrays(GL_QUADS, 0, 24);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

} // namespace

void effects_set_models(const EffectModels& hooks) { models = hooks; }

void effects_draw_model(int model) {
    if (model < 0 || model > EFFECT_MODEL_GRENADE)
        return;
    if (models.draw)
        models.draw(model);
    else if (render_gl_ready() && render_on_render_thread())
        draw_box(BOXES[model]);
}

float effects_model_offset_y(int model) { return models.offset_y ? models.offset_y(model) : 0.0F; }

void effects_sound(const char* file) { sound_create(nullptr, SOUND_LOCAL, sound_find(file), 0, 0, 0); }

void effects_sound_at(const char* file, float x, float y, float z, int player) {
    SoundSource* s = sound_create(nullptr, SOUND_POSITIONAL, sound_find(file), x, y, z);
    s->stick_to = player;
}

void effects_player_sound(const char* file, float x, float y, float z, int player, int positional) {
    SoundSource* s = sound_create(nullptr, positional ? SOUND_POSITIONAL : SOUND_LOCAL, sound_find(file), x, y, z);
    s->stick_to = player;
}

void effects_block_debris(float x, float y, float z, uint32_t color) {
    particle_create(color, x, y, z, BURST_SPEED, BURST_FACTOR, BURST_COUNT, BURST_SIZE_MIN, BURST_SIZE_MAX);
}

namespace {

void network_grenade(uint8_t thrower, float fuse, const float pos[3], const float velocity[3]) {
    grenade_spawn(thrower, fuse, pos, velocity);
}

} // namespace

void effects_init() {
    PlayerEffects player {};
    player.sound_at = effects_player_sound;
    player_set_effects(player);
    // Only the members this module owns; the others stay as the other modules set them.
    NetworkEffects network = network_effects();
    network.sound = effects_sound;
    network.sound_at = effects_sound_at;
    network.debris = effects_block_debris;
    network.grenade = network_grenade;
    network_set_effects(network);
}
