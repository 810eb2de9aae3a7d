/*
 * Moves the one global camera and turns it into a view transform and culling planes. camera_update
 * runs the controller for camera.mode, which writes the eye and camera_velocity; free flight,
 * chase and death also carry state from one update to the next. camera_apply then combines that
 * eye with the player views gathered by camera_subjects. camera_extract_frustum builds
 * camera_frustum from the model, view and projection matrices, so it has to run after those are
 * set and before the cube and sphere tests. A death camera that comes to rest turns into the chase
 * camera.
 */
#include "camera.h"

#include "config.h"
#include "match.h"
#include "matrix.h"
#include "player.h"
#include "window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

namespace {

// Both the initial value and what camera_reset restores. The eye is over the middle of the 512 x
// 512 map, and since cos(1.79) is about -0.22 it looks slightly downwards.
constexpr Camera CAMERA_START = {
    .mode = CAMERA_MODE_SPECTATOR,
    .x = 256.0F,
    .y = 60.0F,
    .z = 256.0F,
    .rot_x = 2.04F,
    .rot_y = 1.79F,
    .fov = 70.0F,
    .speed = 32.0F,
    .size_y = 0.8F,
    .size_xz = 0.8F,
};

} // namespace

Camera camera = CAMERA_START;

// The free-flight step of one update in blocks, with dt already multiplied in. It outlives the
// update, which is what lets the camera glide after the keys are released.
float camera_movement[3];
float camera_velocity[3];
// In blocks per second, unlike camera_movement: update_death multiplies it by dt.
float camera_death_velocity[3];
// Distance from the watched player back to the chase camera; a negative value puts the eye in
// front of the player, looking back.
float camera_follow_distance = 0.0F;
float camera_eye_height = 0.0F;
// Each plane is (a, b, c, d) with its normal pointing inwards, so a x + b y + c z + d is positive
// on the visible side.
float camera_frustum[CAMERA_FRUSTUM_PLANES][4];

namespace {

// While null, camera_subjects reads the player table instead.
CameraSubjectsSource subjects_source = nullptr;

// Pitch limits and the yaw period; the period is the design's 6.283, not 2 pi.
constexpr float PITCH_MIN = 0.005F;
// Just short of pi. At a pitch of 0 or pi the view would be parallel to the up vector (0, 1, 0)
// given to matrix_lookAt, which leaves no sideways direction to build the view from.
constexpr float PITCH_MAX = 3.14F;
constexpr float YAW_PERIOD = 6.283F;
// The zoom formula uses this rounded pi on purpose: with 70 degrees it gives 47.15.
constexpr float ZOOM_PI = 3.1415F;

// matrix_lookAt wants a point to look at, so the direction is added to the eye.
void look_along(const Camera& c, float dx, float dy, float dz) {
    matrix_lookAt(c.x, c.y, c.z, c.x + dx, c.y + dy, c.z + dz, 0, 1, 0);
}

void look_forward(const Camera& c) {
    auto f = camera_forward(c);
    look_along(c, f[0], f[1], f[2]);
}

// Look from the eye along the followed player's smoothed orientation.
void look_followed(const Camera& c, const CameraPlayerView& target) {
    float dx = target.orientation_smooth[0];
    float dy = target.orientation_smooth[1];
    float dz = target.orientation_smooth[2];
    float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The smoothed vector is not kept at unit length, see the blend in player_local_update. A zero
    // vector is passed on undivided.
    if (length > 0) {
        dx /= length;
        dy /= length;
        dz /= length;
    }
    look_along(c, dx, dy, dz);
}

} // namespace

void camera_set_subjects_source(CameraSubjectsSource source) { subjects_source = source; }

namespace {

CameraPlayerView view_of(const Player& p) {
    CameraPlayerView view {};
    view.alive = p.alive;
    // Holding the secondary button zooms with the gun alone, and sprinting or death cancels it.
    view.zoomed = p.held_tool == TOOL_GUN && (p.input & PLAYER_INPUT_SECONDARY) && !(p.keys & PLAYER_KEY_SPRINT) &&
                  p.alive;
    std::copy(p.pos, p.pos + 3, view.pos);
    std::copy(p.orientation, p.orientation + 3, view.orientation);
    std::copy(p.orientation_smooth, p.orientation_smooth + 3, view.orientation_smooth);
    return view;
}

} // namespace

CameraSubjects camera_subjects() {
    CameraSubjects subjects {};
    // An installed source replaces the table completely: it starts from zeroed subjects and has to
    // set the has_ flags itself.
    if (subjects_source) {
        subjects_source(&subjects);
        return subjects;
    }
    // The player table as it stands.
    subjects.follow = hud_spectate_follow;
    // The local id may lie outside the table, in which case has_local stays 0 and the callers fall
    // back to the camera's own direction.
    int local = player_local_id();
    if (local >= 0 && local < PLAYERS_MAX) {
        subjects.has_local = 1;
        subjects.local = view_of(players[local]);
    }
    subjects.has_target = 1;
    // The mask keeps the index inside the table even for a negative target id.
    subjects.target = view_of(players[hud_spectate_target & (PLAYERS_MAX - 1)]);
    return subjects;
}

// Picks the player whose eyes the camera is looking through, if there is one, and narrows the
// angle when that player is zoomed. Spectator and third person count just while following.
float camera_fov_for(const Camera& c, const CameraSubjects& subjects) {
    const CameraPlayerView* shown = nullptr;
    if (c.mode == CAMERA_MODE_FIRST_PERSON && subjects.has_local)
        shown = &subjects.local;
    else if ((c.mode == CAMERA_MODE_SPECTATOR || c.mode == CAMERA_MODE_THIRD_PERSON) && subjects.follow &&
             subjects.has_target)
        shown = &subjects.target;
    if (shown && shown->zoomed && shown->alive)
        return 2.0F * c.fov * std::atan(0.5F * std::tan(c.fov / 180.0F * ZOOM_PI * 0.5F));
    return c.fov;
}

float camera_fov() { return camera_fov_for(camera, camera_subjects()); }

// Pitch is clamped but yaw wraps, by one period per call, so yaw may be at most one turn out of
// range. A yaw of -0.1 becomes 6.183 and 6.3 becomes 0.017.
void camera_overflow_adjust() {
    if (camera.rot_y < PITCH_MIN)
        camera.rot_y = PITCH_MIN;
    else if (camera.rot_y > PITCH_MAX)
        camera.rot_y = PITCH_MAX;
    if (camera.rot_x > YAW_PERIOD)
        camera.rot_x -= YAW_PERIOD;
    if (camera.rot_x < 0)
        camera.rot_x += YAW_PERIOD;
}

// A unit vector. Pitch is measured from straight up: near 0 looks up, half pi is level, near pi
// looks down. Yaw 0 faces +z and a quarter turn faces +x.
std::array<float, 3> camera_forward(const Camera& c) {
    return {std::sin(c.rot_x) * std::sin(c.rot_y), std::cos(c.rot_y), std::cos(c.rot_x) * std::sin(c.rot_y)};
}

void camera_apply_for(const Camera& c, const CameraSubjects& subjects, float follow_distance) {
    const CameraPlayerView& target = subjects.target;
    // A dead target cannot be ridden, so following falls back to the free or chase view until it
    // lives again.
    bool riding = subjects.follow && subjects.has_target && target.alive;
    switch (c.mode) {
    case CAMERA_MODE_OVERVIEW:
        // Straight down is parallel to the up vector, so this view is made from a rotation and a
        // translation instead of matrix_lookAt.
        matrix_rotate(90.0F, 1, 0, 0);
        matrix_translate(-c.x, -c.y, -c.z);
        return;
    case CAMERA_MODE_SPECTATOR:
        if (riding)
            look_followed(c, target);
        else
            look_forward(c);
        return;
    case CAMERA_MODE_THIRD_PERSON: {
        if (riding) {
            look_followed(c, target);
            return;
        }
        if (!subjects.has_target) {
            look_forward(c);
            return;
        }
        float tx = target.pos[0];
        // The look point is one block higher for a dead player, the same centre that update_chase
        // uses; change both together.
        float ty = target.pos[1] + (target.alive ? 0.0F : 1.0F);
        float tz = target.pos[2];
        auto f = camera_forward(c);
        // The eye is worked out from the target again rather than taken from c, so the result
        // depends on the distance passed in and not on c's position.
        matrix_lookAt(tx - follow_distance * f[0], ty - follow_distance * f[1], tz - follow_distance * f[2], tx,
                      ty, tz, 0, 1, 0);
        return;
    }
    case CAMERA_MODE_DEATH:
        if (subjects.has_local) {
            // The thrown camera keeps looking along the dead player's own orientation, whatever
            // direction it is moving in.
            const float* o = subjects.local.orientation;
            look_along(c, o[0], o[1], o[2]);
        } else {
            look_forward(c);
        }
        return;
    default:
        look_forward(c);
        return;
    }
}

void camera_apply() { camera_apply_for(camera, camera_subjects(), camera_follow_distance); }

void camera_extract_frustum() {
    // The current matrix serves as scratch space for the product, and push and pop give the
    // caller's matrix back.
    matrix_push();
    matrix_load(matrix_model);
    matrix_multiply(matrix_view);
    matrix_multiply(matrix_projection);
    float m[16];
    std::memcpy(m, matrix_current, sizeof m);
    matrix_pop();

    // Row i of the combined matrix is (m[i], m[4 + i], m[8 + i], m[12 + i]).
    constexpr int ROW[CAMERA_FRUSTUM_PLANES] = {0, 0, 1, 1, 2, 2};
    // A visible point has x, y and z between -w and w, so each plane is the w row plus or minus
    // one other row. In order: w - x, w + x, w + y, w - y, w - z, w + z.
    constexpr float SIGN[CAMERA_FRUSTUM_PLANES] = {-1, 1, 1, -1, -1, 1};
    for (int p = 0; p < CAMERA_FRUSTUM_PLANES; p++) {
        float* plane = camera_frustum[p];
        for (int k = 0; k < 4; k++)
            plane[k] = m[k * 4 + 3] + SIGN[p] * m[k * 4 + ROW[p]];
        // Dividing all four values by the length of the normal turns the plane value into a real
        // distance, which camera_sphere_in_frustum needs to compare it with a radius.
        float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        if (length > 0)
            for (float& value : std::span<float>(plane, 4))
                value /= length;
    }
}

// Returns 0 for outside, 2 for wholly inside and 1 for the rest. The box reaches h to both sides
// in x and z, but from y - h up to y + e. Result 1 may include a box that is just outside near an
// edge of the frustum, because rejection needs one plane with all eight corners behind it.
int camera_cube_in_frustum(float x, float y, float z, float h, float e) {
    int passed = 0;
    for (const auto& plane : camera_frustum) {
        int in_front = 0;
        for (int corner = 0; corner < 8; corner++) {
            float px = corner & 1 ? x + h : x - h;
            float py = corner & 2 ? y + e : y - h;
            float pz = corner & 4 ? z + h : z - h;
            if (plane[0] * px + plane[1] * py + plane[2] * pz + plane[3] > 0)
                in_front++;
        }
        if (in_front == 0)
            return 0;
        if (in_front == 8)
            passed++;
    }
    return passed == CAMERA_FRUSTUM_PLANES ? 2 : 1;
}

// The sphere is rejected when its centre lies more than a radius behind some plane. Touching
// spheres pass, and so may some just outside a corner.
bool camera_sphere_in_frustum(float x, float y, float z, float radius) {
    for (const auto& plane : camera_frustum)
        if (plane[0] * x + plane[1] * y + plane[2] * z + plane[3] < -radius)
            return false;
    return true;
}

// Controllers.

int hud_spectate_follow = 0;
int hud_spectate_target = 0;

namespace {

// Above the middle of the map; camera_apply_for looks straight down from here.
constexpr float OVERVIEW_EYE[3] = {256.0F, 79.0F, 256.0F};
constexpr float EYE_STANDING = 1.1F;
constexpr float EYE_CROUCHING = 1.05F;
constexpr float EYE_LAG = 0.4F;
// Free flight: a component below one block per step dies away by this per second.
constexpr float FLIGHT_DECAY = 0.0025F;
// About a quarter turn: added to the yaw it points left, subtracted it points right.
constexpr float STRAFE_ANGLE = 1.57F;
constexpr float MAP_WIDTH = 512.0F;
constexpr float MAP_LENGTH = 512.0F;
constexpr int SPECTATE_STEPS = 512;
constexpr float CHASE_DISTANCE = 5.0F;
constexpr float CHASE_BOX = 0.4F;
// The probes run from 0 to 99 x 0.05 = 4.95 blocks, just short of CHASE_DISTANCE.
constexpr int CHASE_PROBES = 100;
constexpr float CHASE_PROBE_STEP = 0.05F;
constexpr float CHASE_MARGIN = 0.1F;
// Blocks per second: a chase camera starting at 0 needs 0.625 s to reach its 5 blocks.
constexpr float CHASE_GROWTH = 8.0F;
constexpr float DEATH_THROW = 3.0F;
constexpr float DEATH_GRAVITY = 32.0F;
constexpr float DEATH_BOUNCE = 0.5F;
constexpr float DEATH_REST = 0.05F;
constexpr float BACK_OFF_STEP = 0.1F;

void set3(float out[3], float x, float y, float z) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

float eye_raise(const Player& p) { return p.keys & PLAYER_KEY_CROUCH ? EYE_CROUCHING : EYE_STANDING; }

// The eye at a followed player's raised physics eye, moving with it.
void ride(const Player& p) {
    camera.x = p.physics_eye[0];
    camera.y = p.physics_eye[1] + eye_raise(p);
    camera.z = p.physics_eye[2];
    set3(camera_velocity, p.velocity[0], p.velocity[1], p.velocity[2]);
}

// The first id from `start` on (wrapping) that may be spectated, or -1.
int next_visible(int start) {
    // The start itself is tried first, so a target that may still be spectated is kept.
    for (int step = 0; step < SPECTATE_STEPS; step++) {
        int id = (start + step) & (PLAYERS_MAX - 1);
        if (player_can_see(&players[id]))
            return id;
    }
    return -1;
}

// Steps hud_spectate_target to a player that may be spectated; false when none.
bool pick_target() {
    int id = next_visible(hud_spectate_target & (PLAYERS_MAX - 1));
    if (id < 0)
        return false;
    hud_spectate_target = id;
    return true;
}

bool box_touches(float x, float y, float z, float sx, float sy, float sz) {
    AABB box {};
    aabb_set_size(&box, sx, sy, sz);
    aabb_set_center(&box, x, y, z);
    return aabb_intersection_terrain(box, 0);
}

bool flight_box_touches(float x, float y, float z) {
    return box_touches(x, y, z, camera.size_xz, camera.size_y, camera.size_xz);
}

void update_first_person(float dt) {
    // Input comes first because crouching there lowers physics_eye, which the lines below read.
    player_local_update(dt);
    const Player& p = players[player_local_id()];
    // Opposes the vertical speed: falling at 2 blocks per second leaves this height 0.8 above the
    // physics eye.
    camera_eye_height = p.physics_eye[1] - EYE_LAG * p.velocity[1];
    ride(p);
}

void update_spectator(float dt) {
    auto forward = camera_forward(camera);
    float wish[3] = {0, 0, 0};
    if (window_key_down(ACTION_MOVE_FORWARD))
        set3(wish, forward[0], forward[1], forward[2]);
    else if (window_key_down(ACTION_MOVE_BACKWARD))
        set3(wish, -forward[0], -forward[1], -forward[2]);
    // Strafing uses the yaw alone and so stays level however steep the view is. For opposite keys
    // held together, left wins over right, as forward and jump win over their opposites.
    if (window_key_down(ACTION_MOVE_LEFT)) {
        wish[0] += std::sin(camera.rot_x + STRAFE_ANGLE);
        wish[2] += std::cos(camera.rot_x + STRAFE_ANGLE);
    } else if (window_key_down(ACTION_MOVE_RIGHT)) {
        wish[0] += std::sin(camera.rot_x - STRAFE_ANGLE);
        wish[2] += std::cos(camera.rot_x - STRAFE_ANGLE);
    }
    if (window_key_down(ACTION_JUMP))
        wish[1] += 1;
    else if (window_key_down(ACTION_CROUCH))
        wish[1] -= 1;

    // Dividing by the length keeps diagonal flight as fast as straight flight: at speed 32 and
    // 0.016 s, 0.512 blocks in total. With no key held the old movement stays and just decays.
    float length = std::sqrt(wish[0] * wish[0] + wish[1] * wish[1] + wish[2] * wish[2]);
    if (length > 0)
        for (int i = 0; i < 3; i++)
            camera_movement[i] = dt * camera.speed * wish[i] / length;
    // Raising to dt makes the decay per second independent of the update rate. At 0.016 s the
    // factor is about 0.909, and it applies while a key is held too, so the 0.512 step becomes
    // about 0.465.
    float decay = std::pow(FLIGHT_DECAY, dt);
    for (float& m : camera_movement)
        if (static_cast<int>(m) == 0)
            m *= decay;

    // The axes are tested one after another so that a blocked one is dropped and the camera slides
    // along the wall. Each test includes the steps accepted before it; otherwise separately free
    // steps could add up to a spot inside a corner. There is no upper limit on y.
    float* m = camera_movement;
    float x = camera.x + m[0];
    if (x < 0 || x > MAP_WIDTH || flight_box_touches(x, camera.y, camera.z))
        m[0] = 0;
    float y = camera.y + m[1];
    if (y < 0 || flight_box_touches(camera.x + m[0], y, camera.z))
        m[1] = 0;
    float z = camera.z + m[2];
    if (z < 0 || z > MAP_LENGTH || flight_box_touches(camera.x + m[0], camera.y + m[1], z))
        m[2] = 0;

    // Following replaces the flight step. With nobody to spectate, or a dead target, the camera
    // flies on freely.
    if (hud_spectate_follow && pick_target() && players[hud_spectate_target].alive) {
        ride(players[hud_spectate_target]);
        return;
    }
    camera.x += m[0];
    camera.y += m[1];
    camera.z += m[2];
    set3(camera_velocity, m[0], m[1], m[2]);
}

// The distance the chase camera wants: behind the player up to 5 blocks, or in front
// of it (negative) when a wall stands right behind.
float chase_target(const float centre[3], const std::array<float, 3>& forward) {
    // -1 means not found yet; found distances are clamped to 0 or more, so the two cannot be
    // confused.
    float behind_touch = -1;
    float front_free = -1;
    for (int i = 0; i < CHASE_PROBES; i++) {
        float k = static_cast<float>(i) * CHASE_PROBE_STEP;
        if (behind_touch < 0 && box_touches(centre[0] - k * forward[0], centre[1] - k * forward[1],
                                            centre[2] - k * forward[2], CHASE_BOX, CHASE_BOX, CHASE_BOX))
            behind_touch = std::max(k - CHASE_MARGIN, 0.0F);
        if (front_free < 0 && !box_touches(centre[0] + k * forward[0], centre[1] + k * forward[1],
                                           centre[2] + k * forward[2], CHASE_BOX, CHASE_BOX, CHASE_BOX))
            front_free = std::max(k - CHASE_MARGIN, 0.0F);
    }
    // Terrain first touched at probe 2.0 gives 1.9 blocks after the margin, and no touch at all
    // gives the full 5.
    if (behind_touch < 0)
        return CHASE_DISTANCE;
    // Zero means terrain within the first 0.1 blocks behind. The forward probes then decide: a
    // first free spot at 0.5 blocks gives -0.4, and one at the centre itself gives zero.
    if (behind_touch == 0)
        return front_free < 0 ? -CHASE_DISTANCE : -front_free;
    return behind_touch;
}

void update_chase(float dt) {
    // When nobody may be spectated the old target id stays in place, hence the mask on the next
    // line.
    pick_target();
    const Player& p = players[hud_spectate_target & (PLAYERS_MAX - 1)];
    float centre[3] = {p.pos[0], p.pos[1] + (p.alive ? 0.0F : 1.0F), p.pos[2]};
    auto forward = camera_forward(camera);

    float target = chase_target(centre, forward);
    // The camera draws back gradually but comes closer at once, since easing inwards would leave
    // it behind a wall for a while.
    if (target >= camera_follow_distance)
        camera_follow_distance = std::min(camera_follow_distance + CHASE_GROWTH * dt, target);
    else
        camera_follow_distance = target;

    camera.x = centre[0] - camera_follow_distance * forward[0];
    camera.y = centre[1] - camera_follow_distance * forward[1];
    camera.z = centre[2] - camera_follow_distance * forward[2];
    set3(camera_velocity, p.velocity[0], p.velocity[1], p.velocity[2]);
    // Following a living player overrides the chase position, but the distance above has still
    // been kept up to date.
    if (hud_spectate_follow && p.alive)
        ride(p);
}

void update_death(float dt) {
    float* v = camera_death_velocity;
    // This first share of gravity counts for the collision test and the bounce. The free path adds
    // a second, so free fall gains 64 x dt per update.
    v[1] -= DEATH_GRAVITY * dt;
    if (!flight_box_touches(camera.x + dt * v[0], camera.y + dt * v[1], camera.z + dt * v[2])) {
        v[1] -= DEATH_GRAVITY * dt;
        camera.x += dt * v[0];
        camera.y += dt * v[1];
        camera.z += dt * v[2];
    } else {
        // A hit halves the speed and turns the vertical part around without moving the camera.
        set3(v, DEATH_BOUNCE * v[0], -DEATH_BOUNCE * v[1], DEATH_BOUNCE * v[2]);
        // Lying on the ground, each update's gravity alone bounces back at about a
        // third of 32 x dt, which at 0.016 s steps never falls below 0.05: a hop
        // smaller than that counts as rest too.
        float rest = std::max(DEATH_REST, DEATH_GRAVITY * dt);
        if (std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) < rest)
            camera.mode = CAMERA_MODE_THIRD_PERSON;
    }
    set3(camera_velocity, 0, 0, 0);
}

constexpr float CROUCH_DROP = PLAYER_CROUCH_DROP;
constexpr float SPRINT_RAISE = 0.4F;

bool crouching(const Player* p) { return p->keys & PLAYER_KEY_CROUCH; }

// The checks cascade within one call: without grenades, ammunition or blocks, a held grenade ends
// up as the spade. When the tool stays the same the function leaves early, as the raise timers
// would otherwise restart at every update.
void local_tool_fallback(Player* p, float now) {
    uint8_t tool = p->held_tool;
    if (tool == TOOL_GRENADE && gamestate.grenades == 0)
        tool = TOOL_GUN;
    if (tool == TOOL_GUN && gamestate.ammo == 0 && gamestate.ammo_reserved == 0)
        tool = TOOL_BLOCK;
    if (tool == TOOL_BLOCK && gamestate.blocks == 0)
        tool = TOOL_SPADE;
    if (tool == p->held_tool)
        return;
    gamestate.previous_tool = p->held_tool;
    p->held_tool = tool;
    p->item_showup = now;
    p->items_show_start = now;
    p->items_show = 1;
}

// What the physics asks of the local player and its camera.
void install_view() {
    PhysicsView v {};
    // The local player's own sounds in first person are not positional.
    v.first_person = [](int id) { return id == player_local_id() && camera.mode == CAMERA_MODE_FIRST_PERSON ? 1 : 0; };
    // Standing up lifts the local camera with the head.
    v.raised = [](const Player* p, float dy) {
        // Other players stand up through the same callback, so the local one is recognised by its
        // address in the table.
        if (p == &players[player_local_id()])
            camera_eye_height += dy;
    };
    physics_set_view(v);
}

} // namespace

void camera_init() { install_view(); }

void player_local_update(float dt) {
    Player* p = &players[player_local_id()];
    float now = player_clock();

    local_tool_fallback(p, now);

    // Asked before the typing check, so it runs during text input as well and the result is then
    // ignored.
    const bool jump_tapped = window_key_take_press(ACTION_JUMP);
    if (player_local.text_input) {
        // Typing stops every input but the crouch: dropping it here would stand the
        // body up inside the floor, skipping player_uncrouch's room check.
        p->keys &= PLAYER_KEY_CROUCH;
        p->input = 0;
    } else {
        // Crouch is not in this table because starting and ending it also moves the body, which is
        // handled below.
        constexpr struct {
            int action;
            uint8_t bit;
        } FOLLOW[] = {
            {ACTION_MOVE_FORWARD, PLAYER_KEY_FORWARD}, {ACTION_MOVE_BACKWARD, PLAYER_KEY_BACKWARD},
            {ACTION_MOVE_LEFT, PLAYER_KEY_LEFT},       {ACTION_MOVE_RIGHT, PLAYER_KEY_RIGHT},
            {ACTION_SPRINT, PLAYER_KEY_SPRINT},        {ACTION_JUMP, PLAYER_KEY_JUMP},
            {ACTION_SNEAK, PLAYER_KEY_SNEAK},
        };
        for (const auto& follow : FOLLOW) {
            if (window_key_down(follow.action))
                p->keys |= follow.bit;
            else
                p->keys &= ~follow.bit;
        }
        if ((window_key_down(ACTION_JUMP) || jump_tapped) && !p->airborne)
            p->jump = 1;

        if (window_key_down(ACTION_CROUCH)) {
            // The drop belongs to the moment of crouching; without this check a held key would
            // sink the player further at every update. In the air just the key bit changes. On the
            // ground position, eye and camera height go down by the same amount.
            if (!crouching(p)) {
                if (!p->airborne) {
                    p->pos[1] -= CROUCH_DROP;
                    p->physics_eye[1] -= CROUCH_DROP;
                    camera_eye_height -= CROUCH_DROP;
                }
                p->keys |= PLAYER_KEY_CROUCH;
            }
        } else if (crouching(p)) {
            player_uncrouch(p);
        }

        // The pressed flags make a click count even when the button is already up again at this
        // update.
        if (player_local.button_left || player_local.pressed_left)
            p->input |= PLAYER_INPUT_PRIMARY;
        else
            p->input &= ~PLAYER_INPUT_PRIMARY;
        // The gun's secondary is the scope, which the in-game screen toggles.
        if (p->held_tool != TOOL_GUN) {
            if (player_local.button_right || player_local.pressed_right)
                p->input |= PLAYER_INPUT_SECONDARY;
            else
                p->input &= ~PLAYER_INPUT_SECONDARY;
        }
    }
    // Cleared after both branches, so a click made while typing does not fire later.
    player_local.pressed_left = player_local.pressed_right = 0;

    // Sprinting keeps pushing item_showup forward, so for 0.4 s after it ends the second branch
    // can start showing the items again.
    if (p->keys & PLAYER_KEY_SPRINT) {
        p->item_showup = now;
    } else if (now - p->item_showup < SPRINT_RAISE && !p->items_show) {
        p->items_show_start = now;
        p->items_show = 1;
    }

    auto forward = camera_forward(camera);
    // At 1/60 s the weights are 0.7 and 0.3 and add up to 1. At 1/30 s they are 0.49 and 0.09, so
    // the blend shrinks, and the unit-length orientation has to be derived from it separately.
    float keep = std::pow(0.7F, 60.0F * dt);
    float take = std::pow(0.3F, 60.0F * dt);
    for (int i = 0; i < 3; i++)
        p->orientation_smooth[i] = p->orientation_smooth[i] * keep + forward[i] * take;
    float length = std::sqrt(p->orientation_smooth[0] * p->orientation_smooth[0] +
                             p->orientation_smooth[1] * p->orientation_smooth[1] +
                             p->orientation_smooth[2] * p->orientation_smooth[2]);
    if (length > 0)
        for (int i = 0; i < 3; i++)
            p->orientation[i] = p->orientation_smooth[i] / length;

    if (camera.mode == CAMERA_MODE_FIRST_PERSON) {
        // Set again at every first-person update, so a death has to leave this mode, as
        // camera_death_start does, or the player would count as alive again.
        p->alive = 1;
        p->connected = 1;
    }
}

void camera_update(float dt) {
    switch (camera.mode) {
    case CAMERA_MODE_OVERVIEW:
        camera.x = OVERVIEW_EYE[0];
        camera.y = OVERVIEW_EYE[1];
        camera.z = OVERVIEW_EYE[2];
        set3(camera_velocity, 0, 0, 0);
        return;
    case CAMERA_MODE_FIRST_PERSON:
        update_first_person(dt);
        return;
    case CAMERA_MODE_SPECTATOR:
        update_spectator(dt);
        return;
    case CAMERA_MODE_THIRD_PERSON:
        update_chase(dt);
        return;
    case CAMERA_MODE_DEATH:
        update_death(dt);
        return;
    default:
        return;
    }
}

void camera_death_start(int id, float killer_x, float killer_y, float killer_z) {
    camera.mode = CAMERA_MODE_DEATH;
    float away[3] = {camera.x - killer_x, camera.y - killer_y, camera.z - killer_z};
    float length = std::sqrt(away[0] * away[0] + away[1] * away[1] + away[2] * away[2]);
    // A killer at the eye itself gives no direction: the camera just drops.
    float scale = length > 0 ? DEATH_THROW / length : 0.0F;
    set3(camera_death_velocity, away[0] * scale, away[1] * scale, away[2] * scale);
    // Starting from 0, the later chase view draws back from the body gradually.
    camera_follow_distance = 0;
    hud_spectate_target = id & (PLAYERS_MAX - 1);
}

// camera_eye_height, the frustum and the subjects source keep their values.
void camera_reset() {
    camera = CAMERA_START;
    for (int k = 0; k < 3; k++)
        camera_movement[k] = camera_velocity[k] = camera_death_velocity[k] = 0;
    camera_follow_distance = 0;
    hud_spectate_follow = 0;
    hud_spectate_target = 0;
}

void camera_back_off(float distance) {
    const auto f = camera_forward(camera);
    // The count is cut to whole steps: 0.25 blocks makes two steps of 0.1. A negative distance
    // makes none.
    const int steps = static_cast<int>(distance / BACK_OFF_STEP);
    for (int i = 0; i < steps; i++) {
        const float x = camera.x - BACK_OFF_STEP * f[0], y = camera.y - BACK_OFF_STEP * f[1];
        const float z = camera.z - BACK_OFF_STEP * f[2];
        // Short steps keep the camera from jumping through a wall, and a blocked step leaves it at
        // the last free position.
        if (x < 0 || x > MAP_WIDTH || y < 0 || z < 0 || z > MAP_LENGTH || flight_box_touches(x, y, z))
            return;
        camera.x = x;
        camera.y = y;
        camera.z = z;
    }
}
