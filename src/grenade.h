#pragma once
// Grenades: a fixed pool of 768, thrown by the local player or announced by the
// server, flown by the client with the bouncing ballistic model of the physics in
// the fixed 0.016 s steps; their bounces and explosions go to GrenadeEffects.
// The damage is the server's (its block action and kill packets). Main thread.
// Frame: program coordinates (y up); velocities in blocks per 1/32 s.
#include "physics.h"

#include <cstdint>

constexpr int GRENADES_MAX = 768;
// The fuse of a grenade when the pin is pulled; released later it is shorter.
constexpr float GRENADE_FUSE = 3.0F;
extern Grenade grenades[GRENADES_MAX];

// The first free slot, active and created now; with all 768 in use a scratch
// record outside the pool that is never simulated.
Grenade* grenade_add();
// A grenade of `owner` as PacketGrenade announces it (the local throw's copy comes
// the same way). Non-finite values are refused with a log line; nullptr then, or
// when the pool is full.
Grenade* grenade_spawn(uint8_t owner, float fuse, const float pos[3], const float velocity[3]);
// One fixed step of dt for every active grenade: explosions (sound, cloud, slot
// freed) and flight with the bounce sound.
void grenade_update(float dt);
// Active grenades in the pool.
int grenade_count();
// Frees every slot (tests).
void grenade_clear();

// The local throw, for the in-game screen and the tool step. `p` is the local
// player; grenades left and the camera mode are the game state's.
// On every press of the primary button: records primary_start; with the grenade
// tool, grenades left and 0.5 s since item_disabled, plays the pin sound.
void grenade_press(Player* p, int id);
// On releasing the primary button with the grenade tool: in first person, with
// grenades left and 0.5 s since item_disabled, throws one (fuse 3 s less the time
// held; held 3 s or more it drops at the feet with fuse 0) and sends it.
void grenade_release(Player* p);
// Every frame while the grenade tool is held with primary fire in first person:
// past 3 s since primary_start a grenade explodes in the hand (fuse 0, no speed).
void grenade_hold_update(Player* p);
// The fuse of a grenade released `held` seconds after the pin was pulled (0 and
// below: it goes off in the hand).
float grenade_fuse_after(float held);
// The clock for fuses, clock_time by default; nullptr restores it.
void grenade_set_clock(float (*clock)());

// What grenades sound and look like; null members are skipped.
struct GrenadeEffects {
    void (*exploded)(const Grenade& g);     // the explosion's sound and cloud
    void (*bounced)(const Grenade& g);      // a loud bounce
    void (*pin)(const Player* p, int id);   // the pin pulled by the local player `id`
};
void grenade_set_effects(const GrenadeEffects& effects);
