#pragma once
// The frame's OpenGL set-up: the state at start-up, the world pass's camera, the
// world's drawing steps and the 2D pass, shared by the game, the tools, the picture
// tests and the benchmarks. Render thread only.
#include <cstdint>

// Frames per second of the last frame (the loop measures it, the HUD shows it).
extern int32_t fps;

// The OpenGL state set-up, the first step of init.
void display_init();
// Off-screen start for tools, benchmarks and picture tests: a hidden window of
// settings.window_width x window_height, the OpenGL state, an empty map and the
// textures. Set `settings` first. False when no window could be made.
bool display_init_offscreen(const char* title);
// The world pass's projection, view and model for the camera; light 0 fixed to
// the world.
void frame_camera();
// The chunks and what lives in the world (particles, tracers, grenades, damage
// marks, objectives), in drawing order, with the camera set.
void frame_world();
// The 2D pass: no depth test or multisampling, pixel orthographic projection.
void frame_2d_begin();
// After the 2D pass: multisampling back on when the settings ask for it.
void frame_2d_end();
// Fog over the following world draws: a texture projected from above
// (smooth_fog 0) or a spotlight (smooth_fog 1), reaching full fog at
// render_distance from the camera. Expects the modelview to be view * identity.
void frame_fog_begin();
void frame_fog_end();
