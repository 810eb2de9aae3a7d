/*
 * Poses players from their state and the clock, one model piece at a time, and either draws each
 * piece or tests it against a ray. players_render picks who is drawn, and player_render builds the
 * body, arms and held item. The pieces share the global matrix_model, which is rebuilt for each
 * body part, so the public functions that pose a player save it together with the selected matrix
 * and restore both. player_hit_parts takes the same path with drawing off, so a ray meets the pose
 * that is drawn.
 */
#include "player_model.h"

#include "camera.h"
#include "config.h"
#include "font.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "render_list.h"
#include "weapon.h"
#include "window.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

namespace {

// Never null, since player_model_set_clock puts window_time back for a null argument. Times stored
// in the players, such as item_disabled and spade_use_timer, are subtracted from it, so a
// replacement must run on the same time base.
float (*clock_source)() = window_time;

constexpr float BODY_STANDING = 0.85F;
constexpr float BODY_CROUCHING = 0.8F;
// The first-person arms hang from the camera's height.
constexpr float VIEW_STANDING = 1.1F;
constexpr float VIEW_CROUCHING = 1.05F;
constexpr float TORSO_BACK = -0.01F;
constexpr float ARMS_DROP = 0.2F;
constexpr float ARMS_DROP_CROUCHING = 0.1F;
constexpr float ITEM_OFFSET[3] = {-0.34F, 0.0F, 1.0F};
constexpr float ITEM_SCALE = 0.05F;
// Tied to the turn in arms_and_item, which starts at 45 degrees and loses 90 per second: it
// reaches 0 at exactly 0.5 s, so another wait alone would make the arms jump at the end.
constexpr float ITEM_WAIT = 0.5F;
constexpr float STEP_PERIOD = 0.5F;
constexpr float STEP_PERIOD_SPRINT = 0.3846154F;
constexpr float LEG_SWING = 45.0F;
constexpr float DEAD_RAISE = 0.25F;
constexpr float WATER_LAYER = 1.5F;
constexpr float FLOAT_RATE = 1.5F;
constexpr float FLOAT_DEPTH = 0.15F;
constexpr float FLOAT_TILT = 5.0F;
// Below this vertical speed a body counts as lying still.
constexpr float RESTING_SPEED = 0.05F;
// The intel hangs this far below the top of the back.
constexpr float INTEL_BELOW_SHOULDERS_SHARE = 0.5F;
constexpr float INTEL_CROUCH_TILT = 45.0F;
constexpr float BB_FAR = 2147483648.0F;

// Triangle wave for u in 0..1: -1 at 0, 1 at 0.5 and back to -1 at 1. Outside that range it keeps
// falling, so callers wrap the argument with frac first.
float tri(float u) { return u < 0.5F ? 4.0F * u - 1.0F : 3.0F - 4.0F * u; }
float frac(float v) { return v - std::floor(v); }

bool crouching(const Player* p) { return p->keys & PLAYER_KEY_CROUCH; }

// Turns the model's forward axis (its y, model-space z) along the direction.
void turn_to(float x, float y, float z) {
    matrix_point_to(x, y, z);
    matrix_rotate(90.0F, 0, 1, 0);
}

struct Placement {
    Player* p;
    int id;     // the id it is drawn for; p may be a figure outside the table
    int team;
    int draw;
    const Ray* ray;
    PlayerHitParts* hit;
};

// The piece under the current matrix_model: drawn and measured, or ray-tested.
void piece(const Placement& at, KV6Model* model, uint8_t bit) {
    if (at.draw) {
        matrix_upload();
        kv6_render(model, static_cast<uint8_t>(at.team));
        kv6_calculate_bb(model, &at.p->bb);
    }
    if (at.ray && at.hit && bit) {
        float d = kv6_intersect(model, *at.ray);
        // A negative distance is a miss; 0 still counts as a hit.
        if (d >= 0) {
            at.hit->bits |= bit;
            at.hit->distance[__builtin_ctz(bit)] = d;
        }
    }
}

// Throws away whatever the previous piece left in the matrix, so each placement starts from world
// coordinates.
void start_at(float x, float y, float z) {
    matrix_identity();
    matrix_translate(x, y, z);
}

KV6Model* held_model(const Player* p, bool first_person) {
    switch (p->held_tool) {
    case TOOL_SPADE: return &model_spade;
    case TOOL_BLOCK: return &model_block;
    case TOOL_GUN:
        // The scope view replaces the gun while aiming in first person.
        if (first_person && (p->input & PLAYER_INPUT_SECONDARY))
            return nullptr;
        return weapon_model(p->weapon);
    case TOOL_GRENADE: return &model_grenade;
    default: return nullptr;
    }
}

void intel_placement(const Player* p, const float o[3], const float s[3]);

// The carried intel on the back: centred on the torso across and down, its front
// against the back; tilted with the crouching body about the top of the back.
void carried_intel(const Placement& at, const float o[3], const float s[3]) {
    const GameStateCtf& ctf = gamestate.ctf;
    // Only the table's own player carries anything; a stand-in figure (the team
    // prompt's) only borrows an id.
    int id = at.id;
    if (id < 0 || id >= PLAYERS_MAX || at.p != &players[id])
        return;
    int intel_team = -1;
    // The carrier is looked at only while the team's bit in intels is set; otherwise its value
    // means nothing here.
    if ((ctf.intels & 1) && ctf.team_1_intel.carrier == id)
        intel_team = 0;
    else if ((ctf.intels & 2) && ctf.team_2_intel.carrier == id)
        intel_team = 1;
    if (gamestate.gamemode != GAMEMODE_CTF || intel_team < 0)
        return;
    intel_placement(at.p, o, s);
    // The copy changes only the colour to that of the intel's own team. It still points at the
    // carrier, so the intel widens the carrier's bounding box.
    Placement colored = at;
    colored.team = intel_team;
    piece(colored, &model_intel, 0);
}

void legs(const Placement& at, const float o[3], const float s[3], float now) {
    const Player* p = at.p;
    bool crouch = crouching(p);
    const KV6Model& torso = crouch ? model_playertorsoc : model_playertorso;
    KV6Model* leg = crouch ? &model_playerlegc : &model_playerleg;
    // Half the torso's width less half the leg's, so each leg sits just inside the torso's side.
    // With widths of 8 and 3 this is 0.4 - 0.15 = 0.25, used once to each side.
    float across = torso.xsiz * 0.1F * 0.5F - leg->xsiz * 0.1F * 0.5F;
    float down = crouch ? -torso.zsiz * 0.1F * 0.6F : -torso.zsiz * 0.1F;
    float back = crouch ? -torso.zsiz * 0.1F * 0.75F : 0.0F;

    // Forward and sideways speed along the horizontal view.
    float ox = s[0], oz = s[2];
    float ol = std::sqrt(ox * ox + oz * oz);
    float forward = 0, sideways = 0;
    // Looking straight up or down leaves no horizontal direction to divide by; both speeds then
    // stay 0 and the legs hang still.
    if (ol > 0) {
        ox /= ol;
        oz /= ol;
        forward = p->velocity[0] * ox + p->velocity[2] * oz;
        // The sideways part, without dividing by ox (which is 0 looking along z).
        sideways = p->velocity[2] * ox - p->velocity[0] * oz;
    }
    float period = (p->keys & PLAYER_KEY_SPRINT) ? STEP_PERIOD_SPRINT : STEP_PERIOD;
    // Runs from 0 to 1 over one step, so 2t - 1 carries a leg from one extreme to the other.
    // sound_animation_step flips the sign, so the next step starts where the last one ended: +45
    // at the end of one is +45 at the start of the next.
    float t = (now - p->sound_animation_time) / period;
    for (int i = 0; i < 2; i++) {
        float amplitude = i == 0 ? LEG_SWING : -LEG_SWING;
        float w = (2.0F * t - 1.0F) * amplitude * (p->sound_animation_step ? 1.0F : -1.0F);
        start_at(o[0], o[1], o[2]);
        turn_to(s[0], 0, s[2]);
        matrix_translate(i == 0 ? across : -across, down, back);
        // The swing grows with speed: at a forward speed of 0.25 the factor is 1 and the leg
        // reaches the full 45 degrees, while a standing player's legs don't move.
        matrix_rotate(4.0F * forward * w, 1, 0, 0);
        matrix_rotate(4.0F * sideways * w, 0, 0, 1);
        piece(at, leg, i == 0 ? PLAYER_PART_LEG_1 : PLAYER_PART_LEG_2);
    }
}

void arms_and_item(const Placement& at, int id, const float o[3], const float s[3], float now, bool first_person) {
    Player* p = at.p;
    // Narrower than first_person, which also holds for a player being followed by a spectator.
    // Such a player gets the arms' first-person position but the spade swing and the aiming gun of
    // an outside view.
    bool local_view = first_person && id == player_local_id() && camera.mode == CAMERA_MODE_FIRST_PERSON;
    if (first_person) {
        start_at(o[0], o[1], o[2]);
        turn_to(s[0], s[1], s[2]);
        matrix_translate(0, -0.2F, -0.2F);
        auto offset = player_tool_translate(p);
        float speed = std::sqrt(p->velocity[0] * p->velocity[0] + p->velocity[2] * p->velocity[2]);
        // Amplitude is 0.4 times the horizontal speed over a one-second cycle, so a speed of 0.25
        // moves the arms between -0.1 and 0.1 and standing still gives no bob.
        float bob = 4.0F * speed * 0.1F * tri(frac(now));
        matrix_translate(offset[0], offset[1], offset[2] + bob);
    } else {
        start_at(o[0], o[1] - (crouching(p) ? ARMS_DROP_CROUCHING : ARMS_DROP), o[2]);
        turn_to(s[0], s[1], s[2]);
    }
    if ((p->keys & PLAYER_KEY_SPRINT) && !crouching(p))
        matrix_rotate(45.0F, 1, 0, 0);
    if (first_person && now - p->item_disabled < ITEM_WAIT)
        matrix_rotate(45.0F - 90.0F * (now - p->item_disabled), 1, 0, 0);
    // Applied before the arms are placed, so arms and spade swing together. The local view leaves
    // the arms still and turns only the spade, further down.
    if (p->held_tool == TOOL_SPADE && !local_view) {
        auto angles = player_tool_rotate(p);
        matrix_rotate(angles[0], 1, 0, 0);
        matrix_rotate(angles[1], 0, 1, 0);
    }
    // Hiding the arms skips only this piece; the matrix stays as it is, because the item and the
    // casing position are built on it.
    if (!first_person || settings.player_arms)
        piece(at, &model_playerarms, PLAYER_PART_ARMS);

    matrix_translate(ITEM_OFFSET[0], ITEM_OFFSET[1], ITEM_OFFSET[2]);
    if (p->held_tool == TOOL_SPADE && local_view) {
        // The first-person spade swings about a point near its blade.
        float k = (model_spade.zpiv - model_spade.zsiz) * ITEM_SCALE;
        auto angles = player_tool_rotate(p);
        matrix_translate(0, k, 0);
        matrix_rotate(angles[0], 1, 0, 0);
        matrix_rotate(angles[1], 0, 1, 0);
        matrix_translate(0, -k, 0);
    }
    // Where casings leave the gun, in world coordinates.
    float a[4] = {0.1F, 0, -0.3F, 1};
    float b[4] = {1.1F, 0, -0.3F, 1};
    matrix_vector(a);
    matrix_vector(b);
    for (int i = 0; i < 3; i++) {
        p->casing_pos[i] = a[i];
        p->casing_dir[i] = a[i] - b[i];
    }

    KV6Model* item = held_model(p, local_view);
    if (item && at.draw) {
        // All players share the one block model, so its colour has to be set right before each
        // draw or it would show the previous holder's.
        if (item == &model_block) {
            model_block.red = p->color.red / 255.0F;
            model_block.green = p->color.green / 255.0F;
            model_block.blue = p->color.blue / 255.0F;
        }
        piece(at, item, 0);
    }
}

void dead_body(const Placement& at, const float s[3], float now) {
    Player* p = at.p;
    float y = p->pos[1] + DEAD_RAISE;
    bool floating = std::fabs(p->velocity[1]) < RESTING_SPEED && p->pos[1] < WATER_LAYER;
    // The sine less 1 lies between -2 and 0, so the body bobs from 0.3 below its raised height up
    // to that height and never above it.
    if (floating)
        y += (std::sin(FLOAT_RATE * now) - 1.0F) * FLOAT_DEPTH;
    start_at(p->pos[0], y, p->pos[2]);
    turn_to(s[0], 0, s[2]);
    if (floating)
        matrix_rotate(FLOAT_TILT * std::sin(FLOAT_RATE * now), 1, 0, 0);
    piece(at, &model_playerdead, 0);
}

// The intel's model matrix on the carrier's back: centred on the torso across and
// down, its front against the back; tilted with the crouching body about the top
// of the back. Leaves the matrix in matrix_model.
void intel_placement(const Player* p, const float o[3], const float s[3]) {
    // The standing torso is measured even for a crouching player; the crouch is expressed by the
    // tilt alone.
    const KV6Model& torso = model_playertorso;
    const KV6Model& intel = model_intel;
    float ts = torso.scale;
    float top = (torso.zsiz - torso.zpiv) * ts;
    float back = -torso.ypiv * ts;
    float torso_height = torso.zsiz * ts;
    float intel_height = intel.zsiz * ts;
    start_at(o[0], o[1], o[2]);
    turn_to(s[0], 0, s[2]);
    matrix_translate(0, top, back);
    // Has to stay between the two translations: the first moves the origin to the top of the back,
    // so the tilt turns about that point, and the second then hangs the intel from it.
    if (crouching(p))
        matrix_rotate(INTEL_CROUCH_TILT, 1, 0, 0);
    matrix_translate((torso.xsiz * 0.5F - torso.xpiv) * ts - (intel.xsiz * 0.5F - intel.xpiv) * ts,
                     -(torso_height - intel_height) * INTEL_BELOW_SHOULDERS_SHARE - (intel.zsiz - intel.zpiv) * ts,
                     -(intel.ysiz - intel.ypiv) * ts);
    // The offsets above count the intel's voxels at the torso's scale, and this brings the model
    // to the same size: a torso scale of 0.1 against 0.2 gives a factor of 0.5. An intel scale of
    // 0 is skipped to avoid the division.
    if (intel.scale > 0)
        matrix_scale(ts / intel.scale);
}

// The name over a player's head for a spectator looking around: facing the
// camera, in the team colour fading into the fog with distance, over everything.
void name_label(const Player* p) {
    constexpr float LABEL_SCALE = 1.0F / 92.0F;
    constexpr float LABEL_SIZE = 32.0F;
    constexpr float LABEL_ABOVE = 1.25F;
    // The label is issued as direct GL calls, so without a ready context on the render thread it
    // is left out.
    if (!render_gl_ready() || !render_on_render_thread())
        return;
    float dx = p->pos[0] - camera.x;
    float dz = p->pos[2] - camera.z;
    // Share of fog in the colour, from horizontal distance only: half the render distance gives
    // 0.5, and the cap keeps farther labels at pure fog colour.
    float e = std::min(1.0F, std::sqrt(dx * dx + dz * dz) / settings.render_distance);
    int color = gamestate_team_color(p->team);
    float team[3] = {(color & 0xFF) / 255.0F, (color >> 8 & 0xFF) / 255.0F, (color >> 16 & 0xFF) / 255.0F};
    float h = crouching(p) ? VIEW_CROUCHING : VIEW_STANDING;
    start_at(p->pos[0], p->physics_eye[1] + h + LABEL_ABOVE, p->pos[2]);
    matrix_rotate(camera.rot_x * 180.0F / 3.14159265F + 180.0F, 0, 1, 0);
    matrix_scale(LABEL_SCALE);
    matrix_upload();
    // Saves the enable flags, the alpha function and the current colour changed below. A return
    // added before glPopAttrib would leak them into later drawing and leave the attribute stack
    // unbalanced.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5F);
    glColor3f(team[0] * (1 - e) + fog_color[0] * e, team[1] * (1 - e) + fog_color[1] * e,
              team[2] * (1 - e) + fog_color[2] * e);
    font_select(FONT_FIXEDSYS);
    font_centered(0, LABEL_SIZE * 0.5F, LABEL_SIZE, p->name);
    glPopAttrib();
}

} // namespace

void player_intel_matrix(const Player* p, int id, float out[16]) {
    float* selected = matrix_current;
    float saved[16];
    std::memcpy(saved, matrix_model, sizeof saved);
    matrix_select(matrix_model);
    float s[3] = {p->orientation_smooth[0], p->orientation_smooth[1], p->orientation_smooth[2]};
    float o[3] = {p->physics_eye[0], p->physics_eye[1] + player_body_height(p, id), p->physics_eye[2]};
    intel_placement(p, o, s);
    // The size is taken from saved because out is a pointer here, whose sizeof would not cover the
    // 16 floats.
    std::memcpy(out, matrix_model, sizeof saved);
    std::memcpy(matrix_model, saved, sizeof saved);
    matrix_select(selected);
}

void player_model_set_clock(float (*clock)()) { clock_source = clock ? clock : window_time; }

// True for the local player in the first-person camera, and for the followed target while the
// camera is in spectator or third-person mode.
int player_first_person_style(int id) {
    if (id == player_local_id() && camera.mode == CAMERA_MODE_FIRST_PERSON)
        return 1;
    bool riding = camera.mode == CAMERA_MODE_SPECTATOR || camera.mode == CAMERA_MODE_THIRD_PERSON;
    return riding && hud_spectate_follow && id == hud_spectate_target ? 1 : 0;
}

float player_body_height(const Player* p, int id) {
    bool crouch = crouching(p);
    // The higher view heights go to the local player alone; another player who is being followed
    // keeps the body height even though the arms are drawn in first-person style.
    if (id == player_local_id() && player_first_person_style(id))
        return crouch ? VIEW_CROUCHING : VIEW_STANDING;
    return crouch ? BODY_CROUCHING : BODY_STANDING;
}

std::array<float, 3> player_tool_translate(const Player* p) {
    std::array<float, 3> offset {0, 0, 0};
    float now = clock_source();
    // Compared by address, so a figure outside the table gets no offset even when it borrows the
    // local id.
    if (p != &players[player_local_id()] || camera.mode != CAMERA_MODE_FIRST_PERSON ||
        now - p->item_disabled < ITEM_WAIT)
        return offset;
    if (p->held_tool == TOOL_GUN) {
        float delay = weapon_delay(p->weapon);
        float t = now - weapon_last_shot;
        // Starts at the full kick backwards and returns linearly to 0 when the delay is over;
        // halfway through, half the kick is left. The test for a positive delay also guards the
        // division.
        if (delay > 0 && t < delay && gamestate.ammo > 0)
            offset[2] = weapon_kick(p->weapon) * (t - delay) / delay;
    } else if (p->held_tool == TOOL_SPADE && p->spade_use_type == 2) {
        float t = now - p->spade_use_timer;
        // The thrust goes from 0 at 0.4 s to 0.8 at 0.7 s and back to 0 at 1.0 s; at 0.55 s it is
        // 0.4. These limits match the phases in player_tool_rotate and must change together with
        // them.
        if (t > 0.4F && t <= 0.7F)
            offset[2] = (t - 0.4F) / 0.3F * 0.8F;
        else if (t > 0.7F && t <= 1.0F)
            offset[2] = (0.3F - (t - 0.7F)) / 0.3F * 0.8F;
    } else if (p->held_tool == TOOL_GRENADE && (p->input & PLAYER_INPUT_PRIMARY)) {
        float c = 1.3F * (now - p->primary_start);
        offset[0] = -c;
        offset[1] = c;
    }
    return offset;
}

std::array<float, 2> player_tool_rotate(const Player* p) {
    std::array<float, 2> angles {0, 0};
    if (p->held_tool != TOOL_SPADE)
        return angles;
    float now = clock_source();
    float t = now - p->spade_use_timer;
    bool local_view = p == &players[player_local_id()] && camera.mode == CAMERA_MODE_FIRST_PERSON;
    if (!local_view) {
        // Swings per second: 2.5 makes one swing last 0.4 s, 0.5 makes it last 2 s. Each goes from
        // 0 to 60 degrees and back, and primary wins when both inputs are held.
        float rate = (p->input & PLAYER_INPUT_PRIMARY) ? 2.5F : (p->input & PLAYER_INPUT_SECONDARY) ? 0.5F : 0.0F;
        if (rate > 0)
            angles[0] = (tri(frac(t * rate)) + 1.0F) * 0.5F * 60.0F;
        return angles;
    }
    if (p->spade_use_type == 1 && t < 0.2F) {
        // Falls from 90 degrees to 0 over the 0.2 s of the stroke; at 0.1 s it is 45.
        angles[0] = (1.0F - frac(5.0F * t)) * 90.0F;
    } else if (p->spade_use_type == 2 && t < 1.0F) {
        if (t < 0.4F) {
            // Rises from 0 to 60 degrees in 0.4 s while the spade turns sideways to -22.5; at 0.2
            // s the angles are 30 and -11.25. The next phase holds both while the thrust moves
            // forward.
            angles[0] = 60.0F - (1.0F - frac(2.5F * t)) * 60.0F;
            angles[1] = -t / 0.4F * 22.5F;
        } else if (t < 0.7F) {
            angles[0] = 60.0F;
            angles[1] = -22.5F;
        } else {
            angles[0] = (1.0F - frac((t - 0.7F) / 0.3F)) * 60.0F;
            angles[1] = (t - 0.7F) / 0.4F * 22.5F - 22.5F;
        }
    }
    return angles;
}

void player_render(Player* p, int id, const Ray* ray, int draw, PlayerHitParts* hit) {
    float now = clock_source();
    float* selected = matrix_current;
    float saved[16];
    std::memcpy(saved, matrix_model, sizeof saved);
    matrix_select(matrix_model);

    // An inverted box, so that the first measured piece can set real bounds. A pass with drawing
    // off measures nothing and leaves the player's box in this state.
    p->bb.min_x = p->bb.min_y = BB_FAR;
    p->bb.max_x = p->bb.max_y = -BB_FAR;
    if (draw)
        kv6_set_light(static_cast<int>(std::floor(p->pos[0])), static_cast<int>(std::floor(p->pos[1])),
                      static_cast<int>(std::floor(p->pos[2])));

    float s[3] = {p->orientation_smooth[0], p->orientation_smooth[1], p->orientation_smooth[2]};
    float sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    // Smoothing doesn't keep the length at 1, so it is restored here. A zero vector has no
    // direction and falls back to +x, its other two parts being 0 already.
    if (sl > 0)
        for (float& c : s)
            c /= sl;
    else
        s[0] = 1;
    Placement at {p, id, p->team, draw, ray, hit};

    bool labelled = draw && camera.mode == CAMERA_MODE_SPECTATOR && !hud_spectate_follow &&
                    (p->team == 0 || p->team == 1);
    if (labelled)
        name_label(p);
    // A dead player is only drawn: a ray test against one reports no parts.
    if (!p->alive) {
        if (draw)
            dead_body(at, s, now);
    } else {
        bool first_person = player_first_person_style(id);
        float o[3] = {p->physics_eye[0], p->physics_eye[1] + player_body_height(p, id), p->physics_eye[2]};
        if (!first_person) {
            const KV6Model& head = model_playerhead;
            float l = std::sqrt(p->orientation[0] * p->orientation[0] + p->orientation[1] * p->orientation[1] +
                                p->orientation[2] * p->orientation[2]);
            // The head is scaled by the length l of the raw orientation, and this lift keeps its
            // lower end in place: it moves up by (l - 1) * scale * zpiv, which is 0 at l = 1.
            start_at(o[0], o[1] + (l * head.scale - head.scale) * head.zpiv, o[2]);
            turn_to(s[0], s[1], s[2]);
            if (l > 0)
                matrix_scale(l);
            piece(at, &model_playerhead, PLAYER_PART_HEAD);

            start_at(o[0], o[1], o[2] + TORSO_BACK);
            turn_to(s[0], 0, s[2]);
            piece(at, crouching(p) ? &model_playertorsoc : &model_playertorso, PLAYER_PART_TORSO);

            if (draw)
                carried_intel(at, o, s);
            legs(at, o, s, now);
        }
        arms_and_item(at, id, o, s, now, first_person);
    }

    std::memcpy(matrix_model, saved, sizeof saved);
    matrix_select(selected);
}

void players_render() {
    int local = player_local_id();
    for (int id = 0; id < PLAYERS_MAX; id++) {
        Player& p = players[id];
        if (!p.connected || (p.team != 0 && p.team != 1))
            continue;
        // The local player's own figure would stand in the way of a first-person camera; it is
        // also left out in the death camera once dead.
        if (id == local && (camera.mode == CAMERA_MODE_FIRST_PERSON || (!p.alive && camera.mode == CAMERA_MODE_DEATH)))
            continue;
        // A player skipped here is not posed at all, so the bounding box and casing position stay
        // those of the last player_render call.
        if (!camera_cube_in_frustum(p.pos[0], p.pos[1], p.pos[2], 1.0F, 2.0F))
            continue;
        player_render(&p, id, nullptr, 1, nullptr);
    }
}

// Hits are only added to the result, never cleared, so the caller must pass bits that start at 0
// and read a distance only where its bit is set.
void player_hit_parts(Player* p, int id, const Ray* ray, PlayerHitParts* hit) { player_render(p, id, ray, 0, hit); }
