/*
 * Runs the guns, the spade and block placing, for the local player in full and for others as far
 * as they are seen and heard. weapon_update advances a reload and then fires through weapon_shoot;
 * players_update_tools finds the crosshair target and plays spade strokes and remote shots from
 * each player's input bits. Both trace through camera_hit, which sets the first solid block
 * against the nearest body. Ammunition and blocks are counted in gamestate straight away, while
 * block changes are sent to the server and not made in the map here. Sounds, particles, tracers
 * and casings leave through optional hooks.
 */
#include "weapon.h"

#include "camera.h"
#include "config.h"
#include "grenade.h"
#include "map.h"
#include "network.h"
#include "rand.h"
#include "window.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

int weapon_reloading = 0;
float weapon_reload_start = 0;
float weapon_last_shot = 0;
// -1 while no player is under the crosshair; weapon_target_part means something only when this is
// set.
int weapon_target_player = -1;
uint8_t weapon_target_part = 0;

uint8_t hud_block_line = 0;
// Valid only while hud_block_line is set; a press that fails the reach test may still have written
// a cell here.
int hud_block_line_start[3] = {0, 0, 0};

namespace {

// The numbers are the shared rules (rules_weapon); the sounds are the client's own.
struct WeaponSounds {
    const char* sound;
    const char* reload_sound;
};

// Indexed by weapon number, so the rows must keep the order semi, SMG, shotgun.
const std::array<WeaponSounds, WEAPON_COUNT> SOUNDS = {{
    {"wav/semishoot.wav", "wav/semireload.wav"},
    {"wav/smgshoot.wav", "wav/smgreload.wav"},
    {"wav/shotgunshoot.wav", "wav/shotgunreload.wav"},
}};
const WeaponSounds NO_SOUNDS {nullptr, nullptr};

const WeaponRules& info(int weapon) { return rules_weapon(weapon); }
// A weapon number out of range yields null names, which sound and sound_at skip.
const WeaponSounds& sounds(int weapon) { return weapon >= 0 && weapon < WEAPON_COUNT ? SOUNDS[weapon] : NO_SOUNDS; }

constexpr float MAGAZINE_RELOAD_TIME = RULES_MAGAZINE_RELOAD_TIME;
constexpr float SHELL_RELOAD_TIME = RULES_SHELL_RELOAD_TIME;
constexpr float ITEM_WAIT = 0.5F;
constexpr float SHOT_RANGE = 128.0F;
constexpr float SPADE_RANGE = 4.0F;
constexpr float SPADE_PRIMARY_PERIOD = 0.2F;
constexpr float SPADE_SECONDARY_PERIOD = 1.0F;
constexpr int SPADE_DAMAGE = 50;
constexpr int BLOCK_DAMAGE_FULL = 100;
constexpr int BLOCKS_MAX = 50;
constexpr float MASK_RANGE = 128.0F;
// Players further off the ray than this angle (45 degrees) are not tested.
constexpr float HIT_ANGLE = 0.785375F;
constexpr float EYE_RAISE_STANDING = 1.1F;
constexpr float EYE_RAISE_CROUCHING = 1.05F;
constexpr float PLACE_DISTANCE_SQUARED = 25.0F;
constexpr float TRACER_SPEED = 8.0F;
constexpr uint32_t BLOOD = 0x0000FF;

constexpr const char* SOUND_COCK = "wav/cock.wav";
constexpr const char* SOUND_WHACK = "wav/whack.wav";
constexpr const char* SOUND_HIT_PLAYER = "wav/hitplayer.wav";
constexpr const char* SOUND_HIT_GROUND = "wav/hitground.wav";
constexpr const char* SOUND_WOOSH = "wav/woosh.wav";

WeaponEffects effects {};
// While this is null the zeroed hit parts stay empty, so no ray hits a player.
void (*body_test)(Player* p, int id, const Ray* ray, PlayerHitParts* parts) = nullptr;
float (*clock_source)() = window_time;

Player& local() { return players[player_local_id()]; }

void sound(const char* file) {
    if (effects.sound && file)
        effects.sound(file);
}
void sound_at(const char* file, float x, float y, float z, int player) {
    if (effects.sound_at && file)
        effects.sound_at(file, x, y, z, player);
}
void particles(uint32_t color, float x, float y, float z, float speed, int count, float size_max) {
    if (effects.particles)
        effects.particles(color, x, y, z, speed, 1.0F, count, 0.1F, size_max);
}

// Four debris particles in the block's colour at the cell's centre.
void block_debris(const Hit& hit) {
    // The colour is read from the map now, so this must run while the block still stands.
    uint32_t color = map_get(hit.block[0], hit.block[1], hit.block[2]);
    particles(color, hit.block[0] + 0.5F, hit.block[1] + 0.5F, hit.block[2] + 0.5F, 2.5F, 4, 0.25F);
}

// Eight blood particles at the victim, raised by the part hit.
void blood(const Hit& hit) {
    const Player& v = players[hit.player];
    constexpr float RAISE[4] = {0.0F, 1.0F, 0.25F, -1.0F}; // torso, head, arms, legs
    // Indexed by part number; a part outside the table leaves the burst at eye height.
    float raise = hit.part < 4 ? RAISE[hit.part] : 0.0F;
    particles(BLOOD, v.physics_eye[0], v.physics_eye[1] + raise, v.physics_eye[2], 3.5F, 8, 0.4F);
}

void hit_sound(const Hit& hit) {
    const Player& v = players[hit.player];
    sound_at(hit.part == HIT_PART_HEAD ? SOUND_WHACK : SOUND_HIT_PLAYER, v.pos[0], v.pos[1], v.pos[2], hit.player);
}

void tracer(int weapon, const float eye[3], const float direction[3], const float velocity[3]) {
    // The player's velocity is added so that the tracer keeps up with a moving shooter. Standing
    // still, a unit direction gives a vector of length 8.
    if (effects.tracer)
        effects.tracer(weapon, eye[0], eye[1], eye[2], direction[0] * TRACER_SPEED + velocity[0],
                       direction[1] * TRACER_SPEED + velocity[1], direction[2] * TRACER_SPEED + velocity[2]);
}

bool crouching(const Player& p) { return p.keys & PLAYER_KEY_CROUCH; }

float length3(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The map's sides and bottom end a walk; above the top is air.
bool outside(int x, int y, int z) { return x < 0 || z < 0 || x >= map_size_x || z >= map_size_z || y < 0; }

} // namespace

const char* weapon_name(int weapon) { return info(weapon).name; }
int weapon_magazine(int weapon) { return info(weapon).magazine; }
int weapon_reserve(int weapon) { return info(weapon).reserve; }
float weapon_delay(int weapon) { return info(weapon).delay; }
int weapon_pellets(int weapon) { return info(weapon).pellets; }
float weapon_spread_amount(int weapon) { return info(weapon).spread; }
int weapon_block_damage(int weapon) { return info(weapon).block_damage; }
float weapon_recoil_vertical(int weapon) { return info(weapon).recoil_vertical; }
float weapon_recoil_horizontal(int weapon) { return info(weapon).recoil_horizontal; }
float weapon_kick(int weapon) { return info(weapon).kick; }
const char* weapon_sound(int weapon) { return sounds(weapon).sound; }
const char* weapon_reload_sound(int weapon) { return sounds(weapon).reload_sound; }

// Each hook may be null and is tested before its call.
void weapon_set_effects(const WeaponEffects& e) { effects = e; }
void weapon_set_body_test(void (*test)(Player* p, int id, const Ray* ray, PlayerHitParts* parts)) { body_test = test; }

void weapon_set_clock(float (*clock)()) { clock_source = clock ? clock : window_time; }

void weapon_init() {
    // Only the reload, shot and block line state starts afresh; the hooks, the body test and the
    // clock stay as they were set.
    weapon_reloading = 0;
    weapon_reload_start = 0;
    weapon_last_shot = 0;
    hud_block_line = 0;
}

int weapon_part_of(uint8_t bits, const float distances[5], uint8_t* part, float* distance) {
    // Bit, its distance slot and the part it reports, in the order of precedence.
    constexpr struct {
        uint8_t bit;
        int slot;
        uint8_t part;
    } ORDER[] = {{PLAYER_PART_HEAD, 0, HIT_PART_HEAD},   {PLAYER_PART_TORSO, 1, HIT_PART_TORSO},
                 {PLAYER_PART_LEG_2, 3, HIT_PART_LEGS},  {PLAYER_PART_LEG_1, 2, HIT_PART_LEGS},
                 {PLAYER_PART_ARMS, 4, HIT_PART_ARMS}};
    // Precedence decides, not distance: with head and torso both set, the head is reported with
    // its own distance even if the torso is nearer. Without a known bit the outputs stay
    // unwritten, so callers must look at the result first.
    for (const auto& o : ORDER) {
        if (bits & o.bit) {
            *part = o.part;
            *distance = distances[o.slot];
            return 1;
        }
    }
    return 0;
}

int weapon_can_reload() {
    int size = weapon_magazine(local().weapon);
    // The smallest of a full magazine, the reserve and the free room. A magazine of 10 holding 7
    // with 2 in reserve gives min(10, 2, 3) = 2. More rounds than the magazine holds would go
    // negative, hence the floor at 0.
    int amount = std::min({size, static_cast<int>(gamestate.ammo_reserved), size - gamestate.ammo});
    return std::max(amount, 0);
}

void weapon_reload() {
    Player& p = local();
    // A second press during a reload must not restart the timer.
    if (gamestate.ammo_reserved == 0 || weapon_reloading)
        return;
    if (p.weapon >= WEAPON_COUNT || weapon_can_reload() < 1)
        return;
    // Nothing is loaded yet: weapon_update moves the rounds when the time is up, and the message
    // carries the counts from before the reload.
    weapon_reloading = 1;
    weapon_reload_start = clock_source();
    sound(weapon_reload_sound(p.weapon));
    network_send_weapon_reload(gamestate.ammo, gamestate.ammo_reserved);
}

void weapon_reload_abort() {
    Player& p = local();
    // Only the shell by shell reload can be broken off; shells already loaded stay. A magazine
    // reload runs to its end.
    if (!weapon_reloading || p.weapon != WEAPON_SHOTGUN)
        return;
    weapon_reloading = 0;
    p.item_disabled = 0;
    // Zero puts the show-up time far back, so the wait in weapon_update does not hold up the next
    // shot as it does after a finished reload.
    p.item_showup = 0;
    p.items_show = 0;
}

void weapon_spread(const Player* p, float direction[3]) {
    float amount = weapon_spread_amount(p->weapon);
    // Aiming and crouching each halve the spread, so together they leave a quarter. The shotgun
    // gains nothing from crouching.
    if (p->input & PLAYER_INPUT_SECONDARY)
        amount *= 0.5F;
    if (crouching(*p) && p->weapon != WEAPON_SHOTGUN)
        amount *= 0.5F;
    for (int i = 0; i < 3; i++) {
        // The difference of two draws centres the offset on zero and makes small offsets likelier
        // than large ones. Separate statements fix the order of the draws. The direction is not
        // made unit length again, so users of it must allow for its length.
        int r1 = ms_rand();
        int r2 = ms_rand();
        direction[i] += static_cast<float>(r1 - r2) / 16383.0F * amount;
    }
}

void weapon_eye(const Player* p, float out[3]) {
    out[0] = p->physics_eye[0];
    out[1] = p->physics_eye[1] + (crouching(*p) ? EYE_RAISE_CROUCHING : EYE_RAISE_STANDING);
    out[2] = p->physics_eye[2];
}

int camera_hit_mask(int mode, const float origin[3], const float direction[3], int cell[3], int previous[3]) {
    float length = length3(direction);
    // Written as a negation so that a NaN length is refused as well as zero.
    if (!(length > 0) || !std::isfinite(origin[0] + origin[1] + origin[2]))
        return 0;
    // Far outside the map there is nothing to find (and no int overflow).
    for (int i = 0; i < 3; i++)
        if (std::fabs(origin[i]) > 1e6F)
            return 0;
    int c[3];
    int step[3];
    float next[3]; // ray parameter (in units of the direction) of the next boundary
    float delta[3];
    for (int i = 0; i < 3; i++) {
        c[i] = static_cast<int>(std::floor(origin[i]));
        float d = direction[i];
        if (d > 0) {
            step[i] = 1;
            delta[i] = 1.0F / d;
            // Origin 5.25 with d = 0.5 reaches the face at 6 after 1.5 and then one more every 2;
            // with d = -0.5 it reaches the face at 5 after 0.5.
            next[i] = (static_cast<float>(c[i]) + 1.0F - origin[i]) / d;
        } else if (d < 0) {
            step[i] = -1;
            delta[i] = -1.0F / d;
            next[i] = (origin[i] - static_cast<float>(c[i])) / -d;
        } else {
            step[i] = 0;
            delta[i] = INFINITY;
            next[i] = INFINITY;
        }
    }
    // The walk counts in multiples of the direction, so the range is divided by its length: a
    // direction of length 2 stops at 64.
    float limit = MASK_RANGE / length;
    int free_cell[3] = {c[0], c[1], c[2]};
    bool have_free = false;
    for (;;) {
        // A ray that starts beside or below the map ends here at once, even if it points at the
        // map.
        if (outside(c[0], c[1], c[2]))
            return 0;
        if (!map_isair(c[0], c[1], c[2])) {
            // Mode 0 wants the last air cell before the block, the place for a new one. An origin
            // inside a solid block has none and fails.
            if (mode == 0) {
                if (!have_free)
                    return 0;
                std::copy(free_cell, free_cell + 3, cell);
                return 1;
            }
            std::copy(c, c + 3, cell);
            // Other modes report the block itself. When the walk began inside it, previous is that
            // same cell.
            if (previous)
                std::copy(have_free ? free_cell : c, (have_free ? free_cell : c) + 3, previous);
            return 1;
        }
        std::copy(c, c + 3, free_cell);
        have_free = true;
        // Steps over the nearest face. Ties go to the higher axis, one axis at a time, so the walk
        // never jumps diagonally past a cell.
        int axis = next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
        // Checked before the step, so a cell entered beyond the range is not looked at.
        if (next[axis] > limit)
            return 0;
        c[axis] += step[axis];
        next[axis] += delta[axis];
    }
}

int camera_hit_from_camera(int mode, int cell[3], int previous[3]) {
    const float origin[3] = {camera.x, camera.y, camera.z};
    auto forward = camera_forward(camera);
    return camera_hit_mask(mode, origin, forward.data(), cell, previous);
}

void camera_hit(Hit* hit, int shooter, const float origin[3], const float direction[3], float range) {
    *hit = {};
    hit->type = HIT_NONE;
    // The largest float lets the first candidate win; after that a player must be strictly nearer
    // than what is stored. Block and body distances are compared directly, so both tests have to
    // measure in the same unit.
    hit->distance = FLT_MAX;
    Ray ray {{origin[0], origin[1], origin[2]}, {direction[0], direction[1], direction[2]}};

    int cell[3], previous[3];
    if (camera_hit_mask(1, origin, direction, cell, previous)) {
        float dx = cell[0] + 0.5F - origin[0];
        float dz = cell[2] + 0.5F - origin[2];
        // Range is measured level, from the origin to the middle of the cell; height does not
        // count. With range 4, offsets of 3 and 3 give 18 against 16 and the block is passed over.
        if (dx * dx + dz * dz <= range * range) {
            AABB box {static_cast<float>(cell[0]),     static_cast<float>(cell[1]),     static_cast<float>(cell[2]),
                      static_cast<float>(cell[0] + 1), static_cast<float>(cell[1] + 1), static_cast<float>(cell[2] + 1)};
            float d = aabb_intersection_ray(box, ray);
            if (d >= 0) {
                hit->type = HIT_BLOCK;
                hit->distance = d;
                hit->x = static_cast<float>(cell[0]);
                hit->y = static_cast<float>(cell[1]);
                hit->z = static_cast<float>(cell[2]);
                std::copy(cell, cell + 3, hit->block);
                std::copy(previous, previous + 3, hit->previous);
            }
        }
    }

    float dl = length3(direction);
    for (int id = 0; id < PLAYERS_MAX; id++) {
        Player& p = players[id];
        if (!p.connected || !p.alive || id == shooter)
            continue;
        float v[3] = {p.pos[0] - origin[0], p.pos[1] - origin[1], p.pos[2] - origin[2]};
        if (v[0] * v[0] + v[2] * v[2] >= range * range)
            continue;
        float vl = length3(v);
        // With no length on either side there is no angle, and the body test alone decides.
        if (vl > 0 && dl > 0) {
            // Rounding can push the cosine slightly past 1, where acos has no value.
            float c = std::clamp((v[0] * direction[0] + v[1] * direction[1] + v[2] * direction[2]) / (vl * dl), -1.0F,
                                 1.0F);
            if (std::acos(c) >= HIT_ANGLE)
                continue;
        }
        PlayerHitParts parts {};
        if (body_test)
            body_test(&p, id, &ray, &parts);
        uint8_t part;
        float distance;
        if (weapon_part_of(parts.bits, parts.distance, &part, &distance) && distance < hit->distance) {
            // The block fields keep the cell found earlier when a player takes over, so callers
            // must go by the type.
            hit->type = HIT_PLAYER;
            hit->distance = distance;
            hit->x = p.pos[0];
            hit->y = p.pos[1];
            hit->z = p.pos[2];
            hit->player = static_cast<uint8_t>(id);
            hit->part = part;
        }
    }
}

void camera_hit_from_player(Hit* hit, int id, float range) {
    // The mask keeps the index inside the array only as long as PLAYERS_MAX is a power of two.
    const Player& p = players[id & (PLAYERS_MAX - 1)];
    float eye[3];
    weapon_eye(&p, eye);
    // The local player aims with the camera itself, others with the orientation held in their
    // record.
    if (id == player_local_id()) {
        auto forward = camera_forward(camera);
        camera_hit(hit, id, eye, forward.data(), range);
    } else {
        camera_hit(hit, id, eye, p.orientation, range);
    }
}

void weapon_shoot() {
    Player& p = local();
    int id = player_local_id();
    float eye[3];
    weapon_eye(&p, eye);
    // The shooter learns of a hit once a shot, a headshot if any pellet was one.
    bool hit_any = false;
    uint8_t hit_part = HIT_PART_TORSO;
    // Servers take one gun destroy per shot (a second one within the weapon's
    // destroy rate counts as a fault towards a kick), so the other pellets only
    // damage: a block they bring to 100 goes with the next shot that hits it.
    bool destroyed = false;
    int destroyed_cell[3] = {};
    for (int pellet = 0; pellet < weapon_pellets(p.weapon); pellet++) {
        float direction[3] = {p.orientation[0], p.orientation[1], p.orientation[2]};
        weapon_spread(&p, direction);
        Hit hit;
        camera_hit(&hit, id, eye, direction, SHOT_RANGE);
        // Sent for each pellet, hit or miss.
        network_send_pellet();
        // The bottom layer takes no damage at all, and the one above it is damaged but never asked
        // to be destroyed.
        if (hit.type == HIT_BLOCK && hit.block[1] > 0) {
            if (destroyed && std::equal(hit.block, hit.block + 3, destroyed_cell))
                continue; // the block on its way out
            int damage = map_damage(hit.block[0], hit.block[1], hit.block[2], weapon_block_damage(p.weapon));
            if (damage >= BLOCK_DAMAGE_FULL && hit.block[1] > 1 && !destroyed) {
                // The server's answer removes the block.
                network_send_block_action(1, hit.block[0], hit.block[1], hit.block[2]);
                destroyed = true;
                std::copy(hit.block, hit.block + 3, destroyed_cell);
                // Skips debris and tracer for the pellet that destroys the block, as for later
                // ones hitting the same cell.
                continue;
            }
            block_debris(hit);
        } else if (hit.type == HIT_PLAYER) {
            hit_sound(hit);
            blood(hit);
            network_send_hit(hit.player, hit.part);
            // The first hit sets the part and later only a head replaces it: torso, head, legs
            // reports the head.
            if (!hit_any || hit.part == HIT_PART_HEAD)
                hit_part = hit.part;
            hit_any = true;
        }
        tracer(p.weapon, eye, direction, p.velocity);
    }
    if (hit_any && effects.local_hit)
        effects.local_hit(hit_part);

    float v = weapon_recoil_vertical(p.weapon);
    int ms = static_cast<int>(clock_source() * 1000.0F);
    // Sideways recoil swings with the clock. The remainder runs from -255.5 to 255.5, the half
    // keeping it off zero, and the sign flips every 512 ms, so the two halves join into a wave of
    // 1024 ms. At 100 ms the factor is 155.5, at 612 ms it is -155.5.
    float h = (static_cast<float>(ms % 512) - 255.5F) * weapon_recoil_horizontal(p.weapon);
    if (!(static_cast<int>(clock_source() * 1000.0F) & 512))
        h = -h;
    bool moving = p.keys & (PLAYER_KEY_FORWARD | PLAYER_KEY_BACKWARD | PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT);
    // Moving doubles the recoil unless the player aims. Being airborne doubles it again, up to
    // four times, and then crouching no longer counts.
    if (moving && !(p.input & PLAYER_INPUT_SECONDARY)) {
        v *= 2;
        h *= 2;
    }
    if (p.airborne) {
        v *= 2;
        h *= 2;
    } else if (crouching(p)) {
        v *= 0.5F;
        h *= 0.5F;
    }
    float oy = p.orientation[1];
    // Looking up or down weakens the sideways kick: the factor is 1 when level, about 0.97 at oy =
    // 0.5 and 0 when vertical. The floor at 0 guards the root against an oy rounded past 1. The
    // camera turns only after all pellets are traced, so the kick does not bend this shot.
    camera.rot_x += h * std::sqrt(std::max(0.0F, 1.0F - oy * oy * oy * oy));
    camera.rot_y -= v;
    camera_overflow_adjust();

    sound(weapon_sound(p.weapon));
    if (effects.casing)
        effects.casing(&p);
}

void weapon_update() {
    Player& p = local();
    float now = clock_source();
    if (weapon_reloading && p.weapon == WEAPON_SHOTGUN) {
        // The server's counts after each of its shells may have filled the
        // magazine before this timer does.
        if (gamestate.ammo_reserved == 0 || gamestate.ammo >= weapon_magazine(WEAPON_SHOTGUN)) {
            // The cocking sound belongs to a full magazine; running out of reserve ends the reload
            // without it.
            if (gamestate.ammo >= weapon_magazine(WEAPON_SHOTGUN))
                sound(SOUND_COCK);
            weapon_reloading = 0;
        } else if (now - weapon_reload_start >= SHELL_RELOAD_TIME) {
            gamestate.ammo++;
            gamestate.ammo_reserved--;
            if (gamestate.ammo >= weapon_magazine(WEAPON_SHOTGUN) || gamestate.ammo_reserved == 0) {
                weapon_reloading = 0;
                if (gamestate.ammo >= weapon_magazine(WEAPON_SHOTGUN))
                    sound(SOUND_COCK);
            } else {
                // The next shell is timed from this frame, so a long frame loads one shell and not
                // several.
                weapon_reload_start = now;
                sound(weapon_reload_sound(WEAPON_SHOTGUN));
            }
        }
    } else if (weapon_reloading) {
        if (now - weapon_reload_start >= MAGAZINE_RELOAD_TIME) {
            // Worked out at the end and not when the reload began, so counts that changed in
            // between are respected.
            int amount = weapon_can_reload();
            gamestate.ammo = static_cast<uint8_t>(gamestate.ammo + amount);
            gamestate.ammo_reserved = static_cast<uint8_t>(gamestate.ammo_reserved - amount);
            weapon_reloading = 0;
        }
    }
    if (weapon_reloading) {
        if (p.held_tool == TOOL_GUN) {
            // Renewed in each reloading frame, so the gun needs ITEM_WAIT after the reload ends
            // before it can fire.
            p.item_showup = now;
            p.items_show_start = now;
            p.items_show = 1;
        }
        return;
    }
    // An open menu holds back shots only; the reload above has already advanced.
    if (effects.menu_open && effects.menu_open())
        return;
    if (now - p.item_showup >= ITEM_WAIT && (p.input & PLAYER_INPUT_PRIMARY) && p.held_tool == TOOL_GUN &&
        gamestate.ammo > 0 && now - weapon_last_shot >= weapon_delay(p.weapon)) {
        weapon_shoot();
        // weapon_shoot leaves the count alone, so the round is taken here, at most one per call.
        gamestate.ammo--;
        weapon_last_shot = now;
    }
}

namespace {

// Above map y 1 and closer than 5 blocks to the camera.
bool within_reach(const int cell[3]) {
    float dx = cell[0] + 0.5F - camera.x;
    float dy = cell[1] + 0.5F - camera.y;
    float dz = cell[2] + 0.5F - camera.z;
    return cell[1] > 1 && dx * dx + dy * dy + dz * dz < PLACE_DISTANCE_SQUARED;
}

} // namespace

int weapon_can_place(const int cell[3]) {
    if (!within_reach(cell))
        return 0;
    int cx = static_cast<int>(std::floor(camera.x));
    int cy = static_cast<int>(std::floor(camera.y));
    int cz = static_cast<int>(std::floor(camera.z));
    // Keeps blocks out of the camera's own cell and the one below: at camera height 10.6, cells 10
    // and 9 of that column are refused.
    if (cell[0] == cx && cell[2] == cz && (cell[1] == cy || cell[1] == cy - 1))
        return 0;
    return 1;
}

void weapon_place_block() {
    Player& p = local();
    float now = clock_source();
    if (p.held_tool != TOOL_BLOCK || !(p.input & PLAYER_INPUT_PRIMARY) || now - p.item_disabled < ITEM_WAIT ||
        gamestate.blocks == 0)
        return;
    int cell[3];
    if (!camera_hit_from_camera(0, cell, nullptr) || !weapon_can_place(cell))
        return;
    // Holding the button places one block each ITEM_WAIT. The count drops at once, but the map is
    // left unchanged here.
    p.item_disabled = now;
    gamestate.blocks--;
    network_send_block_action(0, cell[0], cell[1], cell[2]);
}

void weapon_block_line_press() {
    hud_block_line = camera_hit_from_camera(0, hud_block_line_start, nullptr) && within_reach(hud_block_line_start);
}

void weapon_block_line_release() {
    if (!hud_block_line)
        return;
    // Cleared before the checks, so a line that is refused is over as well.
    hud_block_line = 0;
    Player& p = local();
    int end[3];
    const int* start = hud_block_line_start;
    if (camera_hit_from_camera(0, end, nullptr)) {
        if (within_reach(end)) {
            // The line is counted in the store frame.
            int count = map_cube_line(start[0], start[2], 63 - start[1], end[0], end[2], 63 - end[1], nullptr);
            // A line longer than the blocks in hand is not sent at all, rather than cut short.
            if (count > 0 && gamestate.blocks >= count) {
                // Servers take a line only after the secondary fire bit went on with
                // the block tool; a tap within one frame has not sent it yet.
                network_send_fire_bits(p.input | PLAYER_INPUT_SECONDARY);
                network_send_block_line(start, end);
                gamestate.blocks = static_cast<uint8_t>(gamestate.blocks - count);
            }
        }
    }
    // Set even when no line was sent, so the next single block has to wait too.
    p.item_disabled = clock_source();
}

void weapon_mouse_button(int button, int pressed) {
    Player& p = local();
    if (button == MOUSE_BUTTON_LEFT) {
        player_local.button_left = pressed;
        // Not cleared on release, unlike button_left, so a click shorter than a frame leaves a
        // trace.
        if (pressed)
            player_local.pressed_left = 1;
        // weapon_reload_abort acts only on the shotgun, so a press leaves a magazine reload
        // running.
        if (pressed && p.held_tool == TOOL_GUN && weapon_reloading)
            weapon_reload_abort();
        // The grenade's pin and throw; the press also notes primary_start.
        if (pressed)
            grenade_press(&p, player_local_id());
        else
            grenade_release(&p);
    } else if (button == MOUSE_BUTTON_RIGHT) {
        player_local.button_right = pressed;
        if (p.held_tool == TOOL_BLOCK) {
            if (pressed)
                weapon_block_line_press();
            else
                weapon_block_line_release();
        }
    }
}

void weapon_key(int action) {
    if (action == ACTION_RELOAD)
        weapon_reload();
}

namespace {

void spade_primary(Player& p, int id, float now) {
    Hit hit;
    camera_hit_from_player(&hit, id, SPADE_RANGE);
    bool own = id == player_local_id();
    if (hit.type == HIT_BLOCK && hit.block[1] > 0) {
        sound_at(SOUND_HIT_GROUND, hit.block[0] + 0.5F, hit.block[1] + 0.5F, hit.block[2] + 0.5F, -1);
        bool finished = false;
        // Strokes by others are only shown and heard; damage, messages and the gained block belong
        // to the local player. Two strokes of SPADE_DAMAGE add up to BLOCK_DAMAGE_FULL.
        if (own) {
            int damage = map_damage(hit.block[0], hit.block[1], hit.block[2], SPADE_DAMAGE);
            if (damage >= BLOCK_DAMAGE_FULL && hit.block[1] > 1) {
                network_send_block_action(1, hit.block[0], hit.block[1], hit.block[2]);
                gamestate.blocks = static_cast<uint8_t>(std::min(gamestate.blocks + 1, BLOCKS_MAX));
                finished = true;
            }
        }
        // Debris is left out for the stroke that sends the block away.
        if (!finished)
            block_debris(hit);
    } else if (hit.type == HIT_PLAYER) {
        sound_at(SOUND_WHACK, p.pos[0], p.pos[1], p.pos[2], id);
        blood(hit);
        if (own) {
            network_send_hit(hit.player, HIT_SPADE);
            if (effects.local_hit)
                effects.local_hit(HIT_SPADE);
        }
    } else {
        sound_at(SOUND_WOOSH, p.pos[0], p.pos[1], p.pos[2], id);
    }
    p.spade_use_type = 1;
    p.spade_used = 1;
    p.spade_use_timer = now;
}

void spade_secondary(Player& p, int id, float now) {
    // The first call of a press only arms the stroke and starts the timer; holding on for more
    // than SPADE_SECONDARY_PERIOD brings the second call, which digs. Armed at 10.0 s, the spade
    // digs just after 11.0 s.
    if (p.spade_used) {
        Hit hit;
        camera_hit_from_player(&hit, id, SPADE_RANGE);
        if (hit.type == HIT_BLOCK && hit.block[1] > 1) {
            sound_at(SOUND_HIT_GROUND, hit.block[0] + 0.5F, hit.block[1] + 0.5F, hit.block[2] + 0.5F, -1);
            if (id == player_local_id())
                network_send_block_action(2, hit.block[0], hit.block[1], hit.block[2]);
        } else {
            sound_at(SOUND_WOOSH, p.pos[0], p.pos[1], p.pos[2], id);
        }
    }
    p.spade_use_type = 2;
    p.spade_used = 1;
    p.spade_use_timer = now;
}

void crosshair_target() {
    weapon_target_player = -1;
    weapon_target_part = 0;
    // An upper bound on the distance as well as the start of the search for the nearest.
    float nearest = 1024.0F;
    auto forward = camera_forward(camera);
    Ray ray {{camera.x, camera.y, camera.z}, {forward[0], forward[1], forward[2]}};
    float reach = settings.render_distance + 2.0F;
    for (int id = 0; id < PLAYERS_MAX; id++) {
        Player& p = players[id];
        if (id == player_local_id() || !p.connected || !p.alive)
            continue;
        float dx = p.pos[0] - camera.x;
        float dz = p.pos[2] - camera.z;
        if (dx * dx + dz * dz > reach * reach || !camera_cube_in_frustum(p.pos[0], p.pos[1], p.pos[2], 1.0F, 2.0F))
            continue;
        PlayerHitParts parts {};
        if (body_test)
            body_test(&p, id, &ray, &parts);
        uint8_t part;
        float distance;
        if (weapon_part_of(parts.bits, parts.distance, &part, &distance) && distance < nearest) {
            nearest = distance;
            weapon_target_player = id;
            weapon_target_part = part;
        }
    }
}

// Another player's shot as its fire bits tell: what others see and hear of it.
void remote_shot(Player& p, int id, float now) {
    // Counts on our copy of the player's ammunition; players_update_tools stops the shots when it
    // is down to 0.
    p.ammo--;
    sound_at(weapon_sound(p.weapon), p.pos[0], p.pos[1], p.pos[2], id);
    float eye[3];
    weapon_eye(&p, eye);
    for (int pellet = 0; pellet < weapon_pellets(p.weapon); pellet++) {
        float direction[3] = {p.orientation[0], p.orientation[1], p.orientation[2]};
        // The spread is drawn afresh here, so the pellets are for show: no hit is sent and no
        // block damage is counted.
        weapon_spread(&p, direction);
        Hit hit;
        camera_hit(&hit, id, eye, direction, SHOT_RANGE);
        if (hit.type == HIT_BLOCK && hit.block[1] > 0) {
            block_debris(hit);
        } else if (hit.type == HIT_PLAYER) {
            hit_sound(hit);
            blood(hit);
        }
        tracer(p.weapon, eye, direction, p.velocity);
    }
    if (effects.casing)
        effects.casing(&p);
    // Paces the next shot, since the caller compares it with the weapon's delay.
    p.gun_shoot_timer = now;
}

} // namespace

void players_update_tools() {
    float now = clock_source();
    crosshair_target();
    int local_id = player_local_id();
    for (int id = 0; id < PLAYERS_MAX; id++) {
        Player& p = players[id];
        // Runs before the alive test, so a released button is noted for dead players too. Clearing
        // the secondary timer lets the next press arm at once, while the primary timer is kept so
        // that quick clicks cannot beat its period.
        if (!(p.input & (PLAYER_INPUT_PRIMARY | PLAYER_INPUT_SECONDARY))) {
            p.spade_used = 0;
            if (p.spade_use_type == 1)
                p.spade_use_type = 0;
            else if (p.spade_use_type == 2)
                p.spade_use_timer = 0;
        }
        if (!p.connected || !p.alive)
            continue;
        if (p.held_tool == TOOL_SPADE && (p.input & 3) && now - p.item_disabled >= ITEM_WAIT) {
            // With both buttons held the primary stroke wins.
            if (p.input & PLAYER_INPUT_PRIMARY) {
                if (now - p.spade_use_timer >= SPADE_PRIMARY_PERIOD)
                    spade_primary(p, id, now);
            } else if (now - p.spade_use_timer > SPADE_SECONDARY_PERIOD) {
                spade_secondary(p, id, now);
            }
        }
        // The local player is left out because weapon_update fires those shots.
        if (id != local_id && p.held_tool == TOOL_GUN && (p.input & PLAYER_INPUT_PRIMARY) && p.ammo >= 1 &&
            p.weapon < WEAPON_COUNT && now - p.gun_shoot_timer > weapon_delay(p.weapon))
            remote_shot(p, id, now);
    }
}
