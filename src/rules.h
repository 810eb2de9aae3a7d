#pragma once
// The weapon table the client and the server both play by: magazines, fire rate,
// spread, recoil, block and player damage, reload times. Data only.
#include <cstdint>

constexpr uint8_t WEAPON_RIFLE = 0;
constexpr uint8_t WEAPON_SMG = 1;
constexpr uint8_t WEAPON_SHOTGUN = 2;
constexpr int WEAPON_COUNT = 3;

struct WeaponRules {
    const char* name;          // kill-feed name
    int magazine, reserve;
    float delay;               // seconds between shots
    int pellets;
    float spread;
    int block_damage;          // per pellet
    float recoil_vertical;     // radians
    float recoil_horizontal;
    float kick;                // view-model kick
    float destroy_rate;        // least time between the gun's block destroys the server takes
    int damage[4];             // a hit on the torso, head, arms, legs
};

// The row of `weapon`; an id outside 0..2 gives the empty row (0, "").
const WeaponRules& rules_weapon(int weapon);

// A magazine weapon reloads at once after this; the shotgun a shell at a time.
constexpr float RULES_MAGAZINE_RELOAD_TIME = 2.5F;
constexpr float RULES_SHELL_RELOAD_TIME = 0.5F;
