#pragma once
// The movement physics of a player body and of a grenade in fixed 0.016 s steps,
// shared by the client and the server: collision with the map, stepping up one block,
// crouching, landing, footsteps and falling dead bodies. Main thread only.
//
// Frames: `pos`, `velocity` and `orientation` are program coordinates (y up). The
// collision works in the depth frame (x, z, d) with d = 63 - y growing downwards.
// Velocities are blocks per 1/32 s: a step of dt seconds moves by velocity x 32 x dt.
#include <cstdint>

constexpr int PLAYERS_MAX = 256;

// Movement key bits of `keys` (the wire's input byte).
constexpr uint8_t PLAYER_KEY_FORWARD = 1;
constexpr uint8_t PLAYER_KEY_BACKWARD = 2;
constexpr uint8_t PLAYER_KEY_LEFT = 4;
constexpr uint8_t PLAYER_KEY_RIGHT = 8;
constexpr uint8_t PLAYER_KEY_JUMP = 16;
constexpr uint8_t PLAYER_KEY_CROUCH = 32;
constexpr uint8_t PLAYER_KEY_SNEAK = 64;
constexpr uint8_t PLAYER_KEY_SPRINT = 128;
// Fire bits of `input`.
constexpr uint8_t PLAYER_INPUT_PRIMARY = 1;
constexpr uint8_t PLAYER_INPUT_SECONDARY = 2;

constexpr uint8_t TOOL_SPADE = 0;
constexpr uint8_t TOOL_BLOCK = 1;
constexpr uint8_t TOOL_GUN = 2;
constexpr uint8_t TOOL_GRENADE = 3;
constexpr int8_t TEAM_SPECTATOR = -1; // 255 on the wire

struct AABB {
    float min_x, min_y, min_z;
    float max_x, max_y, max_z;
};

struct Ray {
    float origin[3];
    float direction[3];
};

struct Player {
    char name[20];
    float pos[3];               // head (eye) point; the body extends downwards
    float orientation[3];       // unit view direction
    AABB bb;                    // screen extent of the model pieces as last drawn
    float orientation_smooth[3];
    float casing_pos[3];
    float casing_dir[3];
    float gun_shoot_timer;      // window time of the last shot (remote players)
    int32_t ammo, ammo_reserved;
    float spade_use_timer;
    uint8_t spade_used;
    uint8_t spade_use_type;     // 1 primary, 2 secondary
    int32_t kills;
    int8_t team;                // 0, 1 or TEAM_SPECTATOR
    uint8_t weapon;             // 0 rifle, 1 SMG, 2 shotgun
    uint8_t held_tool;          // TOOL_*
    uint8_t alive, connected;
    float item_disabled;        // window time of the last block placement or grenade
    float item_showup;          // window time of the last tool switch, reload step or sprint
    float items_show_start;
    uint8_t items_show;
    struct {
        uint8_t red, green, blue;
    } color;
    uint8_t keys;               // PLAYER_KEY_* bits
    uint8_t input;              // PLAYER_INPUT_* bits
    float primary_start, secondary_start;
    uint8_t jump;               // a jump is requested for the next physics step
    uint8_t airborne;
    uint8_t wade;               // standing in the bottom water layer
    float last_climb;           // window time of the last step up
    float velocity[3];
    float physics_eye[3];       // eye after the last step, lowered briefly after a step up
    float sound_feet_started;
    float sound_animation_time;
    uint8_t sound_animation_step;
};

// Velocity 0, gun held, not alive or connected, colour (111, 111, 111), no jump,
// airborne, wade, keys or input. Other fields (kills too) are kept.
void player_reset(Player* p);
// One physics step of dt seconds for the player with this id, alive or dead.
void player_move(Player* p, float dt, int id);
// Stands a crouching player up if there is room; 1 on success. Tells the view
// (PhysicsView.raised), which moves the local camera with it.
int player_uncrouch(Player* p);
// Depth-frame collision query: solid outside the map horizontally and at depth 64
// or more, free above the map (negative depth); depth 63 tests map y 1 instead.
bool map_clip(float x, float z, float d);

// max = min + size.
void aabb_set_size(AABB* box, float sx, float sy, float sz);
// Keeps the size, centres the box on the point.
void aabb_set_center(AABB* box, float x, float y, float z);
// Closed overlap on all three axes.
bool aabb_intersection(const AABB& a, const AABB& b);
// Distance from the origin to the entry point (entry parameter x direction length);
// -1 when the ray misses, the box is behind, or the origin is inside.
float aabb_intersection_ray(const AABB& box, const Ray& ray);
// Any solid block (a closed unit cube) overlapping the box, testing blocks from
// floor(min) - 1 to ceil(max) + 1 clamped to the map, y from `lowest_y` up.
bool aabb_intersection_terrain(const AABB& box, int lowest_y);

// Effects of other modules; null members are skipped (no sound yet).
struct PlayerEffects {
    // A sound at a point; `player` is the id it is attached to or -1, `positional`
    // is 0 for the local player's own first-person sounds.
    void (*sound_at)(const char* file, float x, float y, float z, int player, int positional);
};
void player_set_effects(const PlayerEffects& effects);
// The clock for the physics timers, clock_time by default; tests install their own.
void player_set_clock(float (*clock)());
// The physics clock's time (player_set_clock's, else clock_time).
float player_clock();

// Crouching lowers the body and the eye by this much; standing up raises them.
constexpr float PLAYER_CROUCH_DROP = 0.9F;

// What the physics asks of the program's own player; null members: no player is
// the program's own (the server).
struct PhysicsView {
    // 1 when player `id` is the one seen from its own eyes (its sounds are not positional).
    int (*first_person)(int id);
    // A standing up raised the body by dy.
    void (*raised)(const Player* p, float dy);
};
void physics_set_view(const PhysicsView& view);

// A grenade in flight, as the client's pool and the server keep it.
struct Grenade {
    uint8_t active;
    uint8_t owner;     // thrower's player id
    float fuse_length; // seconds from creation to the explosion
    float created;     // clock time of creation
    float pos[3];
    float velocity[3];
};
// Bounces keep this share of the speed.
constexpr float GRENADE_BOUNCE = 0.36F;
// One step of flight: 0 free, 1 touched a block slowly, 2 bounced with speed. The
// map's x and z wrap once around; above the top is free.
int grenade_move(Grenade* g, float dt);
