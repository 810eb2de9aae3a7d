#pragma once
// The camera: its state, the field of view, the view matrix of each mode, the
// frustum and the box test. Main thread only.
// Frame: program coordinates (x, z horizontal, y up), one unit per block.
#include <array>
#include <cstdint>

enum CameraMode {
    CAMERA_MODE_OVERVIEW = 0,
    CAMERA_MODE_FIRST_PERSON = 1,
    CAMERA_MODE_SPECTATOR = 2,
    CAMERA_MODE_THIRD_PERSON = 3,
    CAMERA_MODE_DEATH = 4,
};

struct Camera {
    int32_t mode;    // CameraMode
    float x, y, z;   // eye position in blocks
    float rot_x;     // yaw in radians, kept in [0, 6.283)
    float rot_y;     // pitch in radians from +y (0 up, pi down), kept in [0.005, 3.14]
    float fov;       // base vertical field of view in degrees
    float speed;     // free-flight speed, blocks per second
    float size_y;    // free-flight collision box height
    float size_xz;   // free-flight collision box width
};

// Starts as mode 2 at (256, 60, 256), yaw 2.04, pitch 1.79, fov 70, speed 32, box 0.8.
extern Camera camera;

// Controller state beside the record, kept for the renderer and the sound listener.
extern float camera_movement[3];       // free-flight velocity, blocks per step
extern float camera_velocity[3];       // velocity handed to the sound listener
extern float camera_death_velocity[3]; // death camera, blocks per second
extern float camera_follow_distance;   // chase distance in third person
extern float camera_eye_height;        // height of the first-person held item

// One player as the view needs it; filled by the players module.
struct CameraPlayerView {
    int32_t alive;
    int32_t zoomed;                 // gun held, aim button held, not sprinting (and alive)
    float pos[3];                   // position in blocks
    float orientation[3];           // look direction, not necessarily unit length
    float orientation_smooth[3];    // smoothed look direction of a remote player
};

// What the view follows this frame: the local player and the spectated target.
struct CameraSubjects {
    int32_t follow;         // the in-game screen's spectate-follow flag
    int32_t has_local;      // `local` holds the local player
    int32_t has_target;     // `target` holds the spectated player
    CameraPlayerView local;
    CameraPlayerView target;
};

// Replaces where the subjects come from (tests, tools); nullptr restores the
// default, which reads the player table and the spectate state.
using CameraSubjectsSource = void (*)(CameraSubjects* out);
void camera_set_subjects_source(CameraSubjectsSource source);
// The subjects of this frame.
CameraSubjects camera_subjects();

// The vertical field of view in degrees, with the scope zoom (70 -> 47.15).
float camera_fov();
float camera_fov_for(const Camera& c, const CameraSubjects& subjects);
// Clamps rot_y to [0.005, 3.14], wraps rot_x once by 6.283 into [0, 6.283).
void camera_overflow_adjust();

// Unit look direction: (sin yaw sin pitch, cos pitch, cos yaw sin pitch).
std::array<float, 3> camera_forward(const Camera& c);

// Multiplies the view of the current mode onto matrix_current (callers select
// matrix_view and set it to identity first).
void camera_apply();
void camera_apply_for(const Camera& c, const CameraSubjects& subjects, float follow_distance);

// Frustum planes (a, b, c, d), normalised, in the order right, left, bottom, top,
// far, near; a point is in front when a*x + b*y + c*z + d > 0.
constexpr int CAMERA_FRUSTUM_PLANES = 6;
extern float camera_frustum[CAMERA_FRUSTUM_PLANES][4];
// Recomputes the planes from projection * view * model.
void camera_extract_frustum();
// The box [x-h, x+h] x [y-h, y+e] x [z-h, z+h]: 0 outside, 1 partly, 2 fully inside.
int camera_cube_in_frustum(float x, float y, float z, float h, float e);
// Whether the sphere reaches in front of every plane (cheaper than the box test for
// small things). Planes never extracted are zero and let everything through.
bool camera_sphere_in_frustum(float x, float y, float z, float radius);

// Controllers: how the camera moves in each mode, once per rendered sub-step.

// The in-game screen's spectate state, kept here until the HUD owns it.
extern int hud_spectate_follow; // 1 while the camera rides along with a player
extern int hud_spectate_target; // that player's id, 0..255

// Moves the camera for its mode by dt seconds (a per-frame step of at most 0.016 s).
// In first person it runs the local player's control first (player_local_update).
void camera_update(float dt);
// The local control of a first-person update (keys, crouch, sprint timers, fire
// bits, orientation towards the camera, tool fallback). Called by camera_update.
void player_local_update(float dt);
// Start-up: tells the physics which player is seen from its own eyes and lets a
// standing up lift the camera.
void camera_init();
// Starts the death camera of player `id`, thrown at 3 blocks per second away from
// the killer point (program frame); it ends in third person around that player.
void camera_death_start(int id, float killer_x, float killer_y, float killer_z);
// The start-up camera again (mode 2 at (256, 60, 256), yaw 2.04, pitch 1.79), at
// rest, following nobody: nothing of a match carries over to a local map.
void camera_reset();
// Moves the eye back against the view, by up to `distance` blocks in steps of 0.1,
// stopping where the free-flight box would touch a block or leave the map: free
// flight that starts at a player's eye starts outside its body.
void camera_back_off(float distance);
