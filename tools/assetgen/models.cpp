#include "models.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "output.h"

namespace {

// Palette. Team-coloured parts are VOXEL_TEAM (black); nothing else may be pure black.
constexpr uint32_t SKIN = 0xD8A068, SKIN_SHADE = 0xB47C4C, EYE = 0x20202A, STRAP = 0x3A3222;
constexpr uint32_t BELT = 0x4A3520, BUCKLE = 0xB0A060, WEBBING = 0x3C4824, POUCH = 0x56642E;
constexpr uint32_t PANTS = 0x4E5836, BOOT = 0x2C2219, BLOOD = 0x6E1010;
constexpr uint32_t METAL_DARK = 0x34373C, METAL = 0x45484E, METAL_LIGHT = 0x767B82, BLADE = 0x9AA0A8;
constexpr uint32_t GRIP = 0x1E1F22, WOOD = 0x6E4220, WOOD_DARK = 0x553218, WOOD_RED = 0x9A4A24;
constexpr uint32_t WOOD_RED_DARK = 0x7A3618, RUBBER = 0x2A1C16, BRASS = 0xC89A3C, BRASS_DARK = 0x8A6A2A;
constexpr uint32_t HULL = 0xB02A20, HULL_DARK = 0x801C16, OLIVE = 0x4A5A2A, OLIVE_DARK = 0x333F1C;
constexpr uint32_t SAND = 0xB8A070, SAND_DARK = 0x9C8658, POLE = 0x8A8A8A;
// The held block is recoloured in the game: c / 0.4335 * k, so 110 shows the player's colour.
constexpr uint32_t BLOCK_FACE = 0x6E6E6E, BLOCK_EDGE = 0x5A5A5A;

// Deterministic brightness variation so that large faces do not look flat.
uint32_t vary(uint32_t color, int x, int y, int z, float amount) {
    if (color == VOXEL_TEAM) return color;
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                 static_cast<uint32_t>(z) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    float f = 1.0f + amount * ((h & 0xFF) / 255.0f - 0.5f);
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        float c = ((color >> shift) & 0xFF) * f;
        out |= static_cast<uint32_t>(std::fmin(255.0f, std::fmax(1.0f, c))) << shift;
    }
    return out;
}

// Fills a box with a varied colour.
void box_v(VoxelModel& m, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t color, float amount = 0.08f) {
    for (int z = z0; z <= z1; z++)
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) voxel_set(m, x, y, z, vary(color, x, y, z, amount));
}

VoxelModel head() {
    VoxelModel m = voxel_make("kv6/playerhead.kv6", 0.1f, 7, 7, 6);
    box_v(m, 2, 2, 0, 4, 4, 0, SKIN_SHADE);  // neck
    box_v(m, 1, 1, 1, 5, 5, 3, SKIN);
    voxel_set(m, 3, 6, 2, SKIN_SHADE);  // nose
    voxel_set(m, 2, 5, 2, EYE);
    voxel_set(m, 4, 5, 2, EYE);
    voxel_set(m, 3, 5, 1, SKIN_SHADE);  // mouth
    voxel_set(m, 1, 3, 2, SKIN_SHADE);  // ears
    voxel_set(m, 5, 3, 2, SKIN_SHADE);
    voxel_set(m, 1, 4, 1, STRAP);  // chin strap ends
    voxel_set(m, 5, 4, 1, STRAP);
    box_v(m, 1, 1, 3, 5, 1, 3, VOXEL_TEAM);  // helmet back
    box_v(m, 0, 0, 4, 6, 6, 4, VOXEL_TEAM);  // helmet rim
    box_v(m, 1, 1, 5, 5, 5, 5, VOXEL_TEAM);  // helmet dome
    m.pivot_x = 3.5f;
    m.pivot_y = 3.5f;
    m.pivot_z = 0.0f;  // the neck sits on the top of the torso
    return m;
}

// Straps, belt and pouches shared by both torsos: `front` and `back` give the body's
// depth range per layer (grid y), so the crouching torso can lean.
void torso_gear(VoxelModel& m, int z, int back, int front, int belt_z) {
    if (z == belt_z) {
        box_v(m, 0, back, z, m.sx - 1, front, z, BELT, 0.04f);
        voxel_set(m, m.sx / 2, front, z, BUCKLE);
    } else if (z < belt_z) {
        box_v(m, 0, back, z, m.sx - 1, front, z, PANTS);
    } else {
        for (int x : {2, m.sx - 3}) {  // shoulder straps, front and back
            voxel_set(m, x, front, z, WEBBING);
            voxel_set(m, x, back, z, WEBBING);
        }
    }
    if (z == belt_z + 1 || z == belt_z + 2)  // pouches on the belt
        for (int x : {1, 2, m.sx - 3, m.sx - 2}) voxel_set(m, x, front + 1, z, vary(POUCH, x, front, z, 0.1f));
}

VoxelModel torso() {
    VoxelModel m = voxel_make("kv6/playertorso.kv6", 0.1f, 9, 5, 9);
    box_v(m, 0, 0, 0, 8, 3, 8, VOXEL_TEAM);
    for (int z = 0; z < 9; z++) torso_gear(m, z, 0, 3, 1);
    voxel_set(m, 0, 0, 8, VOXEL_EMPTY);  // rounded shoulders
    voxel_set(m, 8, 0, 8, VOXEL_EMPTY);
    box_v(m, 3, 1, 8, 5, 2, 8, SKIN_SHADE);  // neck opening
    m.pivot_x = 4.5f;
    m.pivot_y = 2.0f;
    m.pivot_z = 9.0f;  // hangs down from the shoulders
    return m;
}

// Leans forward: the hips sit 0.6 of the height down and 0.75 of it back, where the
// crouching legs are placed; below the hips the body does not go on leaning.
VoxelModel torso_crouch() {
    constexpr int SY = 15, PIVOT_Y = 12, HIP_ROW = 6;
    VoxelModel m = voxel_make("kv6/playertorsoc.kv6", 0.1f, 9, SY, 9);
    for (int r = 0; r <= HIP_ROW; r++) {
        int z = 8 - r;
        int centre = PIVOT_Y - static_cast<int>(std::lround(1.25 * std::min(r, HIP_ROW - 1)));
        int back = centre - 2, front = centre + (r < HIP_ROW ? 2 : 1);
        box_v(m, 0, back, z, 8, front, z, VOXEL_TEAM);
        torso_gear(m, z, back, front, 8 - HIP_ROW);
    }
    box_v(m, 3, PIVOT_Y - 1, 8, 5, PIVOT_Y, 8, SKIN_SHADE);
    m.pivot_x = 4.5f;
    m.pivot_y = PIVOT_Y;
    m.pivot_z = 9.0f;
    return m;
}

VoxelModel leg() {
    VoxelModel m = voxel_make("kv6/playerleg.kv6", 0.1f, 4, 5, 12);
    box_v(m, 0, 0, 3, 3, 3, 11, PANTS);
    box_v(m, 0, 3, 5, 3, 3, 6, VOXEL_TEAM);  // knee pads in the team's colour
    box_v(m, 0, 0, 0, 3, 3, 2, BOOT, 0.05f);
    box_v(m, 0, 4, 0, 3, 4, 1, BOOT, 0.05f);  // toe cap
    m.pivot_x = 2.0f;
    m.pivot_y = 2.0f;
    m.pivot_z = 12.0f;  // swings about the hip
    return m;
}

// Thigh forward from the hip, shin down to the boot.
VoxelModel leg_crouch() {
    VoxelModel m = voxel_make("kv6/playerlegc.kv6", 0.1f, 4, 10, 6);
    box_v(m, 0, 0, 3, 3, 7, 5, PANTS);
    box_v(m, 0, 8, 3, 3, 8, 4, VOXEL_TEAM);  // knee pad
    box_v(m, 0, 5, 2, 3, 7, 2, PANTS);
    box_v(m, 0, 5, 0, 3, 8, 1, BOOT, 0.05f);
    box_v(m, 0, 9, 0, 3, 9, 0, BOOT, 0.05f);
    m.pivot_x = 2.0f;
    m.pivot_y = 2.0f;
    m.pivot_z = 6.0f;
    return m;
}

// Both arms reaching for a gun held 0.34 to the right and one block ahead of the shoulders.
VoxelModel arms() {
    VoxelModel m = voxel_make("kv6/playerarms.kv6", 0.1f, 9, 10, 3);
    // Right arm (low x is the model's right): straight forward to the grip.
    box_v(m, 0, 0, 1, 1, 2, 2, VOXEL_TEAM);
    box_v(m, 0, 3, 1, 1, 4, 1, VOXEL_TEAM);
    box_v(m, 1, 5, 0, 1, 5, 1, SKIN);
    voxel_set(m, 0, 4, 2, VOXEL_TEAM);
    // Left arm: across the chest to the forestock.
    for (int i = 0; i <= 40; i++) {
        float t = i / 40.0f;
        float x = 7.5f - 5.5f * t, y = 0.5f + 8.5f * t, z = 1.6f - 0.8f * t;
        uint32_t c = t < 0.55f ? VOXEL_TEAM : (t < 0.85f ? SKIN_SHADE : SKIN);
        int xi = static_cast<int>(x), yi = static_cast<int>(y), zi = static_cast<int>(z);
        for (int dx = 0; dx <= 1; dx++) voxel_set(m, xi + dx, yi, zi, vary(c, xi + dx, yi, zi, 0.06f));
        if (t < 0.55f) voxel_set(m, xi, yi, zi + 1, c);
    }
    m.pivot_x = 4.5f;
    m.pivot_y = 1.0f;
    m.pivot_z = 3.0f;  // shoulder height
    return m;
}

VoxelModel dead() {
    VoxelModel m = voxel_make("kv6/playerdead.kv6", 0.1f, 11, 27, 6);
    // Lying on the back, head forward. Legs with the boots pointing up.
    for (int x0 : {1, 6}) {
        box_v(m, x0, 2, 0, x0 + 3, 11, 3, PANTS);
        box_v(m, x0, 0, 0, x0 + 3, 1, 3, BOOT, 0.05f);
        box_v(m, x0, 0, 4, x0 + 3, 1, 4, BOOT, 0.05f);
    }
    box_v(m, 1, 12, 0, 9, 20, 3, VOXEL_TEAM);
    box_v(m, 1, 13, 0, 9, 13, 3, BELT, 0.04f);
    voxel_set(m, 5, 13, 4, BUCKLE);
    for (int x : {3, 7}) box_v(m, x, 14, 4, x, 20, 4, WEBBING, 0.0f);
    box_v(m, 4, 16, 4, 5, 17, 4, BLOOD, 0.2f);
    box_v(m, 0, 11, 0, 0, 19, 1, VOXEL_TEAM);  // arms along the sides
    box_v(m, 10, 11, 0, 10, 19, 1, VOXEL_TEAM);
    box_v(m, 0, 10, 0, 0, 10, 1, SKIN);
    box_v(m, 10, 10, 0, 10, 10, 1, SKIN);
    box_v(m, 2, 21, 1, 8, 25, 5, SKIN);  // head, face up
    voxel_set(m, 4, 23, 5, EYE);
    voxel_set(m, 6, 23, 5, EYE);
    voxel_set(m, 5, 22, 5, SKIN_SHADE);
    box_v(m, 2, 21, 0, 8, 26, 0, VOXEL_TEAM);  // helmet shell under and behind the head
    box_v(m, 2, 25, 1, 8, 26, 4, VOXEL_TEAM);
    box_v(m, 0, 14, 0, 0, 16, 0, BLOOD, 0.2f);
    m.pivot_x = 5.5f;
    m.pivot_y = 13.5f;
    m.pivot_z = 3.25f;  // drawn 0.25 above the body's centre, which lies 0.075 above the ground
    return m;
}

VoxelModel intel() {
    VoxelModel m = voxel_make("kv6/intel.kv6", 0.2f, 6, 3, 5);
    box_v(m, 0, 0, 0, 5, 2, 3, VOXEL_TEAM);
    box_v(m, 2, 1, 4, 3, 1, 4, METAL);  // handle
    for (int x : {1, 4}) {
        voxel_set(m, x, 0, 3, BRASS);
        voxel_set(m, x, 2, 3, BRASS);
    }
    box_v(m, 0, 0, 0, 5, 2, 0, METAL_DARK, 0.04f);  // feet strip
    m.pivot_x = 3.0f;
    m.pivot_y = 1.5f;
    m.pivot_z = 0.0f;
    return m;
}

VoxelModel command_post() {
    VoxelModel m = voxel_make("kv6/cp.kv6", 0.278f, 7, 7, 10);
    box_v(m, 0, 0, 0, 6, 6, 0, SAND_DARK, 0.12f);
    for (int x = 0; x < 7; x++)
        for (int y = 0; y < 7; y++)
            if (x == 0 || y == 0 || x == 6 || y == 6) voxel_set(m, x, y, 1, vary(SAND, x, y, 1, 0.15f));
    box_v(m, 2, 2, 1, 4, 4, 3, OLIVE);
    box_v(m, 2, 4, 2, 4, 4, 2, OLIVE_DARK);
    box_v(m, 3, 3, 4, 3, 3, 9, POLE, 0.0f);
    box_v(m, 4, 3, 6, 6, 3, 9, VOXEL_TEAM);  // the team's flag
    m.pivot_x = 3.5f;
    m.pivot_y = 3.5f;
    m.pivot_z = 0.0f;
    return m;
}

// Guns point along +y. Each is placed so that its grip sits 11 voxels behind the
// pivot, where the arms model's right hand is, with the pivot three voxels under the
// top of the receiver: the hands hold the gun's lower half, and in the first-person
// view the gun rises into the lower right of the screen instead of hiding under it.
void gun_pivot(VoxelModel& m, float grip_y, float top_z) {
    m.pivot_x = 1.5f;
    m.pivot_y = grip_y + 11.0f;
    m.pivot_z = top_z - 3.0f;
}

VoxelModel rifle() {
    VoxelModel m = voxel_make("kv6/semi.kv6", 0.05f, 3, 28, 9);
    box_v(m, 0, 0, 1, 2, 0, 4, RUBBER, 0.0f);  // butt plate
    box_v(m, 0, 1, 1, 2, 3, 4, WOOD);
    box_v(m, 0, 4, 2, 2, 8, 4, WOOD);
    box_v(m, 1, 9, 0, 1, 10, 2, WOOD_DARK);  // pistol grip
    box_v(m, 1, 11, 1, 1, 12, 1, METAL_DARK, 0.0f);  // trigger guard
    box_v(m, 0, 9, 3, 2, 16, 5, METAL_DARK);
    box_v(m, 0, 13, 4, 0, 14, 4, METAL_LIGHT, 0.0f);  // ejection port, right side
    box_v(m, 1, 13, 1, 1, 14, 2, METAL);  // short magazine
    box_v(m, 0, 17, 3, 2, 22, 4, WOOD);  // forestock
    box_v(m, 1, 17, 5, 1, 27, 5, METAL);  // long thin barrel
    box_v(m, 1, 26, 4, 1, 27, 4, METAL_DARK, 0.0f);
    // Scope: the rifle's mark.
    box_v(m, 1, 10, 6, 1, 17, 7, METAL_DARK, 0.0f);
    box_v(m, 0, 10, 6, 2, 11, 8, METAL, 0.0f);
    box_v(m, 0, 16, 6, 2, 17, 8, METAL, 0.0f);
    voxel_set(m, 1, 17, 7, 0x3050A0);  // lens
    gun_pivot(m, 9.5f, 6.0f);
    return m;
}

VoxelModel smg() {
    VoxelModel m = voxel_make("kv6/smg.kv6", 0.05f, 3, 20, 10);
    box_v(m, 0, 0, 4, 2, 0, 7, METAL, 0.0f);  // wire stock
    box_v(m, 1, 1, 4, 1, 5, 4, METAL_LIGHT, 0.0f);
    box_v(m, 1, 1, 7, 1, 5, 7, METAL_LIGHT, 0.0f);
    box_v(m, 0, 6, 4, 2, 15, 7, METAL_DARK);
    box_v(m, 1, 7, 1, 1, 8, 3, GRIP);  // pistol grip
    box_v(m, 1, 11, 0, 1, 12, 3, METAL);  // long straight magazine
    box_v(m, 1, 10, 0, 1, 13, 0, METAL_DARK, 0.0f);
    box_v(m, 0, 12, 6, 0, 13, 6, METAL_LIGHT, 0.0f);  // ejection port
    for (int y = 16; y <= 19; y++)  // perforated barrel shroud
        box_v(m, 0, y, 5, 2, y, 6, (y % 2) ? METAL : METAL_DARK, 0.0f);
    box_v(m, 1, 17, 7, 1, 17, 8, METAL_DARK, 0.0f);  // front sight
    box_v(m, 1, 8, 8, 1, 8, 8, METAL_DARK, 0.0f);  // rear sight
    gun_pivot(m, 7.5f, 8.0f);
    return m;
}

VoxelModel shotgun() {
    VoxelModel m = voxel_make("kv6/shotgun.kv6", 0.05f, 3, 26, 7);
    box_v(m, 0, 0, 0, 2, 0, 4, RUBBER, 0.0f);  // recoil pad
    box_v(m, 0, 1, 0, 2, 2, 4, WOOD_RED);
    box_v(m, 0, 3, 1, 2, 6, 4, WOOD_RED);
    box_v(m, 1, 7, 2, 1, 9, 3, WOOD_RED);  // wrist
    box_v(m, 0, 9, 2, 2, 14, 5, METAL);
    box_v(m, 0, 11, 4, 0, 12, 4, METAL_LIGHT, 0.0f);
    box_v(m, 1, 10, 1, 1, 11, 1, METAL_DARK, 0.0f);
    box_v(m, 0, 15, 5, 2, 25, 5, METAL_DARK);  // heavy barrel
    box_v(m, 1, 15, 6, 1, 25, 6, METAL_LIGHT, 0.0f);  // vent rib
    box_v(m, 0, 15, 3, 2, 23, 4, METAL);  // tube magazine
    for (int y = 16; y <= 20; y++)  // ribbed pump
        box_v(m, 0, y, 2, 2, y, 4, (y % 2) ? WOOD_RED_DARK : WOOD_RED, 0.0f);
    voxel_set(m, 1, 25, 6, BRASS);  // bead sight
    gun_pivot(m, 8.0f, 6.0f);
    return m;
}

VoxelModel spade() {
    VoxelModel m = voxel_make("kv6/spade.kv6", 0.05f, 7, 26, 3);
    for (int x = 1; x <= 5; x++)
        for (int y = 0; y <= 3; y++)
            if (x == 1 || x == 5 || y == 0 || y == 3) voxel_set(m, x, y, 1, vary(WOOD_DARK, x, y, 1, 0.1f));
    box_v(m, 3, 4, 1, 3, 15, 1, WOOD, 0.12f);
    box_v(m, 2, 15, 0, 4, 17, 2, METAL_DARK);  // socket
    box_v(m, 0, 18, 1, 6, 23, 1, BLADE, 0.06f);
    box_v(m, 1, 24, 1, 5, 24, 1, BLADE, 0.06f);
    box_v(m, 2, 25, 1, 4, 25, 1, BLADE, 0.06f);
    box_v(m, 0, 18, 2, 0, 22, 2, BLADE, 0.06f);  // raised sides
    box_v(m, 6, 18, 2, 6, 22, 2, BLADE, 0.06f);
    m.pivot_x = 3.5f;
    m.pivot_y = 12.0f;
    m.pivot_z = 1.5f;
    return m;
}

VoxelModel block() {
    VoxelModel m = voxel_make("kv6/block.kv6", 0.05f, 8, 8, 8);
    for (int z = 0; z < 8; z++)
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                int borders = (x == 0 || x == 7) + (y == 0 || y == 7) + (z == 0 || z == 7);
                voxel_set(m, x, y, z, borders >= 2 ? BLOCK_EDGE : BLOCK_FACE);
            }
    m.pivot_x = m.pivot_y = m.pivot_z = 4.0f;
    return m;
}

VoxelModel grenade() {
    VoxelModel m = voxel_make("kv6/grenade.kv6", 0.05f, 6, 6, 8);
    for (int z = 0; z < 6; z++)
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 6; x++) {
                float dx = (x - 2.5f) / 3.0f, dy = (y - 2.5f) / 3.0f, dz = (z - 2.5f) / 3.2f;
                if (dx * dx + dy * dy + dz * dz > 1.0f) continue;
                bool groove = z == 2 || z == 4 || x == 2 || y == 3;
                voxel_set(m, x, y, z, groove ? OLIVE_DARK : vary(OLIVE, x, y, z, 0.1f));
            }
    box_v(m, 2, 2, 6, 3, 3, 6, METAL_LIGHT, 0.0f);  // fuse
    box_v(m, 2, 2, 7, 3, 3, 7, METAL, 0.0f);
    box_v(m, 4, 2, 3, 4, 3, 6, METAL_LIGHT, 0.0f);  // lever along the side
    voxel_set(m, 1, 2, 6, BRASS);                      // pin ring
    voxel_set(m, 0, 2, 6, BRASS);
    m.pivot_x = 3.0f;
    m.pivot_y = 3.0f;
    m.pivot_z = 3.5f;
    return m;
}

// Glowing streaks with the head at the pivot, trailing back along -y.
VoxelModel tracer(const char* file, int width, int length, uint32_t head, uint32_t tail, bool pellets) {
    int side = pellets ? 3 : width;
    VoxelModel m = voxel_make(file, 0.05f, side, length, side);
    for (int y = 0; y < length; y++) {
        float t = static_cast<float>(y) / (length - 1);
        uint32_t c = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            float a = (tail >> shift) & 0xFF, b = (head >> shift) & 0xFF;
            c |= static_cast<uint32_t>(a + (b - a) * t) << shift;
        }
        if (pellets) {
            // Three short trails side by side.
            static constexpr int PX[3] = {0, 2, 1}, PZ[3] = {0, 1, 2}, START[3] = {0, 2, 1};
            for (int p = 0; p < 3; p++)
                if (y >= START[p]) voxel_set(m, PX[p], y, PZ[p], c);
        } else {
            box_v(m, 0, y, 0, width - 1, y, width - 1, c, 0.0f);
        }
    }
    m.pivot_x = side * 0.5f;
    m.pivot_y = static_cast<float>(length);
    m.pivot_z = side * 0.5f;
    return m;
}

// A round cross-section of `d` cells: the corners are cut.
void casing_ring(VoxelModel& m, int d, int y, uint32_t color) {
    for (int z = 0; z < d; z++)
        for (int x = 0; x < d; x++) {
            bool corner = d >= 4 && (x == 0 || x == d - 1) && (z == 0 || z == d - 1);
            if (!corner) voxel_set(m, x, y, z, color);
        }
}

VoxelModel casing_rifle() {
    VoxelModel m = voxel_make("kv6/semicasing.kv6", 0.0125f, 4, 12, 4);
    for (int y = 0; y <= 8; y++) casing_ring(m, 4, y, vary(BRASS, 0, y, 0, 0.08f));
    casing_ring(m, 4, 0, BRASS_DARK);
    box_v(m, 1, 9, 1, 2, 11, 2, BRASS);  // bottleneck
    m.pivot_x = 2.0f;
    m.pivot_y = 6.0f;
    m.pivot_z = 2.0f;
    return m;
}

VoxelModel casing_smg() {
    VoxelModel m = voxel_make("kv6/smgcasing.kv6", 0.0125f, 4, 7, 4);
    for (int y = 0; y < 7; y++) casing_ring(m, 4, y, vary(BRASS, 0, y, 0, 0.08f));
    casing_ring(m, 4, 0, BRASS_DARK);
    m.pivot_x = 2.0f;
    m.pivot_y = 3.5f;
    m.pivot_z = 2.0f;
    return m;
}

VoxelModel casing_shotgun() {
    VoxelModel m = voxel_make("kv6/shotguncasing.kv6", 0.0125f, 5, 12, 5);
    for (int y = 0; y < 12; y++) casing_ring(m, 5, y, y < 3 ? BRASS : (y == 11 ? HULL_DARK : vary(HULL, 0, y, 0, 0.06f)));
    m.pivot_x = 2.5f;
    m.pivot_y = 6.0f;
    m.pivot_z = 2.5f;
    return m;
}

}  // namespace

std::vector<VoxelModel> models_build() {
    return {
        dead(),
        head(),
        torso(),
        torso_crouch(),
        arms(),
        leg(),
        leg_crouch(),
        intel(),
        command_post(),
        rifle(),
        smg(),
        shotgun(),
        spade(),
        block(),
        grenade(),
        tracer("kv6/semitracer.kv6", 2, 14, 0xFFF4B0, 0xC05010, false),
        tracer("kv6/smgtracer.kv6", 1, 9, 0xFFE870, 0xD07020, false),
        tracer("kv6/shotguntracer.kv6", 1, 6, 0xFFB060, 0xC03010, true),
        casing_rifle(),
        casing_smg(),
        casing_shotgun(),
    };
}

int models_write(const std::vector<VoxelModel>& models, const char* root) {
    int written = 0;
    for (const VoxelModel& m : models) {
        std::vector<uint8_t> bytes = voxel_encode_kv6(m);
        std::string path = std::string(root) + "/" + m.file;
        written += output_write(path, bytes.data(), bytes.size());
    }
    return written;
}
