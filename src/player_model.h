#pragma once
// Player figures: placing and animating the voxel pieces of every player (head,
// torso, legs, arms, held item, carried intel, dead body) from its Player record,
// for drawing and, without drawing, for the ray test by body part. The local
// player's first-person view draws only the arms and the held item. Drawing is
// render thread only; the placement without drawing needs no OpenGL.
#include "player.h"
#include "weapon.h"

#include <array>
#include <cstdint>

// Places every piece of player `id`; draws them when `draw` is set (and fills
// `bb`, `casing_pos`, `casing_dir`); with a ray and a record, adds the bits and
// distances of the pieces the ray meets. Leaves matrix_model as it found it.
void player_render(Player* p, int id, const Ray* ray, int draw, PlayerHitParts* hit);
// The ray test alone (player_render without drawing), the weapons' body test.
void player_hit_parts(Player* p, int id, const Ray* ray, PlayerHitParts* hit);
// Every connected player in a team, as the frame's players step: the local player
// in first person is left to the view model, and so is its body under the death camera.
void players_render();
// The first-person held item's offset (x, y, z): gun kick, the spade's dig, the
// grenade drawn back. Zero for other players and views.
std::array<float, 3> player_tool_translate(const Player* p);
// The held spade's angles about x and y in degrees.
std::array<float, 2> player_tool_rotate(const Player* p);
// 1 when the player is shown as arms and item only (the local player in first
// person, or the followed player while the camera rides along).
int player_first_person_style(int id);
// The body origin above physics_eye: 0.85 standing, 0.8 crouching; in the
// first-person style the local player's arms hang from 1.1 (1.05 crouching).
float player_body_height(const Player* p, int id);

// The model matrix the carried intel is drawn with (on the back of the torso).
void player_intel_matrix(const Player* p, int id, float out[16]);

// The clock for the animations, window_time by default; tests install their own.
void player_model_set_clock(float (*clock)());
