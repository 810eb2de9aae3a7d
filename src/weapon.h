#pragma once
// Weapons and tools: the weapon table, the local player's firing, spread, recoil
// and reloads, the spade's swings, block placement and line building, the ray tests
// against blocks and players, the crosshair target and the re-enacted shots of
// other players (sound, tracer, casing, particles only; nothing is decided for
// them). Main thread only. Coordinates are the program frame (y up).
#include "player.h"
#include "rules.h"

#include <cstdint>

// Body-part bits of the hit test and their slots in PlayerHitParts::distance.
constexpr uint8_t PLAYER_PART_HEAD = 1;   // slot 0
constexpr uint8_t PLAYER_PART_TORSO = 2;  // slot 1
constexpr uint8_t PLAYER_PART_LEG_1 = 4;  // slot 2
constexpr uint8_t PLAYER_PART_LEG_2 = 8;  // slot 3
constexpr uint8_t PLAYER_PART_ARMS = 16;  // slot 4
struct PlayerHitParts {
    uint8_t bits;        // the pieces the ray hit
    float distance[5];   // ray distance to each piece hit
};
// How a ray meets the posed body pieces of player `id` (the player model's
// placement without drawing), installed at start-up; without one no ray hits a player.
void weapon_set_body_test(void (*test)(Player* p, int id, const Ray* ray, PlayerHitParts* parts));
// A block line drag under way on the in-game screen, from this cell.
extern uint8_t hud_block_line;
extern int hud_block_line_start[3];

// The weapon table (the shared rules_weapon and the client's sounds); every lookup
// with an id outside 0..2 gives 0, nullptr or "".
const char* weapon_name(int weapon);      // kill-feed name
int weapon_magazine(int weapon);
int weapon_reserve(int weapon);
float weapon_delay(int weapon);           // seconds between shots
int weapon_pellets(int weapon);
float weapon_spread_amount(int weapon);
int weapon_block_damage(int weapon);      // per pellet
float weapon_recoil_vertical(int weapon); // radians
float weapon_recoil_horizontal(int weapon);
float weapon_kick(int weapon);            // view-model kick
const char* weapon_sound(int weapon);     // shot
const char* weapon_reload_sound(int weapon);

// Local weapon state besides gamestate.ammo and gamestate.ammo_reserved.
extern int weapon_reloading;       // 0/1
extern float weapon_reload_start;  // window time of the reload start or the last shell
extern float weapon_last_shot;     // window time of the last local shot

// What a ray test found.
constexpr uint8_t HIT_NONE = 0;
constexpr uint8_t HIT_BLOCK = 1;
constexpr uint8_t HIT_PLAYER = 2;
// Body parts, which are also PacketHit's hit types; 4 is a spade hit.
constexpr uint8_t HIT_PART_TORSO = 0;
constexpr uint8_t HIT_PART_HEAD = 1;
constexpr uint8_t HIT_PART_ARMS = 2;
constexpr uint8_t HIT_PART_LEGS = 3;
constexpr uint8_t HIT_SPADE = 4;
struct Hit {
    uint8_t type;
    float x, y, z;     // the block's cell or the hit player's position
    float distance;    // from the ray origin; the largest float when nothing
    int block[3];      // the solid cell
    int previous[3];   // the free cell before it
    uint8_t player;
    uint8_t part;      // HIT_PART_*
};

// The body part a model test's bits report: head, torso, legs (8, then 4), arms.
// `distances` holds one entry per bit (head, torso, leg 4, leg 8, arms). Returns
// 0 when no bit is set, else 1 with *part and *distance.
int weapon_part_of(uint8_t bits, const float distances[5], uint8_t* part, float* distance);

// Resets the local weapon state (start-up, restock, state data, the local spawn).
void weapon_init();
// Once per frame in first person: reload steps and local firing.
void weapon_update();
// One local shot with all its pellets.
void weapon_shoot();
// Starts a reload (the reload key).
void weapon_reload();
// Ends a shotgun reload at once so that it can fire (fire pressed while reloading).
void weapon_reload_abort();
// Ammunition a reload would move: min(magazine size, reserve, magazine size - magazine), at least 0.
int weapon_can_reload();
// Adds the player's weapon spread to a direction in place (ms_rand).
void weapon_spread(const Player* p, float direction[3]);

// Grid walk from the origin along the direction, up to 128 blocks; none at the
// map's sides or bottom. Mode 0: the last free cell before the first solid one in
// `cell`. Mode 1: the first solid cell in `cell` and the free cell before it in
// `previous`. Returns 1 when found.
int camera_hit_mask(int mode, const float origin[3], const float direction[3], int cell[3], int previous[3]);
// camera_hit_mask from the camera along its forward direction.
int camera_hit_from_camera(int mode, int cell[3], int previous[3]);
// Ray test against blocks and the other connected, living players within `range`
// (horizontally) of the origin; the nearest wins. `shooter` is skipped (-1: none).
void camera_hit(Hit* hit, int shooter, const float origin[3], const float direction[3], float range);
// camera_hit from the player's raised eye along the camera (local player) or its orientation.
void camera_hit_from_player(Hit* hit, int id, float range);
// The raised eye of a player: physics_eye + 1.05 crouching, + 1.1 standing.
void weapon_eye(const Player* p, float out[3]);

// The crosshair target of this frame (the HUD shows it): player id or -1, and part.
extern int weapon_target_player;
extern uint8_t weapon_target_part;

// Once per frame: spade swings of every player, the crosshair target, other
// players' re-enacted shots.
void players_update_tools();
// Local block placement with the block tool and primary fire (first person).
void weapon_place_block();
// Line building with the block tool's secondary button: pressed records the start
// cell (hud_block_line, hud_block_line_start) when it is within a single block's
// reach and height, released sends the line (after the secondary fire bit, which a
// server needs first) when the blocks suffice.
void weapon_block_line_press();
void weapon_block_line_release();
// Placement limits: a free cell above map y 1, closer than 5 blocks to the camera,
// neither the camera's own cell nor the one below it.
int weapon_can_place(const int cell[3]);

// The in-game screen's mouse buttons (MOUSE_BUTTON_*, pressed 1 / released 0):
// fire and aim held, a shotgun reload cut short by fire, the block line drag.
void weapon_mouse_button(int button, int pressed);
// The in-game screen's key actions that belong to the weapon (ACTION_RELOAD).
void weapon_key(int action);

// Effects of other modules; null members are skipped.
struct WeaponEffects {
    void (*sound)(const char* file);                                            // not positional
    void (*sound_at)(const char* file, float x, float y, float z, int player);  // attached to player, -1 none
    void (*particles)(uint32_t color, float x, float y, float z, float speed, float factor, int count,
                      float size_min, float size_max);
    void (*tracer)(int weapon, float x, float y, float z, float dx, float dy, float dz);
    void (*casing)(const Player* p);
    int (*menu_open)();     // the HUD's team or weapon menu is open: no firing
    // A local shot (once for all its pellets, HIT_PART_HEAD when any pellet was
    // one) or the local spade (HIT_SPADE) hit a player.
    void (*local_hit)(uint8_t part);
};
void weapon_set_effects(const WeaponEffects& effects);
// The clock for the weapon timers, window_time by default; tests install their own.
void weapon_set_clock(float (*clock)());
