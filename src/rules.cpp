/*
 * Looks a weapon id up in a fixed table whose row order must match the WEAPON_ constants; other
 * ids get a zeroed row, so the returned reference is valid for any id.
 */
#include "rules.h"

#include <array>

namespace {

const std::array<WeaponRules, WEAPON_COUNT> WEAPONS = {{
    {"Rifle", 10, 50, 0.5F, 1, 0.006F, 50, 0.05F, 0.0001F, 0.3F, 0.2F, {49, 100, 33, 33}},
    {"SMG", 30, 120, 0.1F, 1, 0.012F, 34, 0.0125F, 0.00005F, 0.125F, 0.05F, {29, 75, 18, 18}},
    {"Shotgun", 6, 48, 1.0F, 8, 0.024F, 20, 0.1F, 0.0002F, 0.75F, 0.3F, {27, 37, 16, 16}},
}};
const WeaponRules NO_WEAPON {"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}};

} // namespace

const WeaponRules& rules_weapon(int weapon) {
    return weapon >= 0 && weapon < WEAPON_COUNT ? WEAPONS[weapon] : NO_WEAPON;
}
