#pragma once
// What the map's changes look and sound like: damage marks over hit blocks,
// falling debris drawn as translucent meshes, the debris sounds and crumbling
// particles, and the chunk updates of each edit, plugged into the map's hooks.
// Render thread only.

// Installs the map's effects (start-up, after the chunks and the sound exist).
void debris_init();
// Draws the damage overlays (black, depth-tested with a small offset toward the
// eye and no depth writes, so only on the block's visible faces) and expires the
// entries whose block is gone; called by the world pass with the camera set.
// Without a context it only expires.
void debris_damage_render();
// Draws every falling group, far to near (slots in use first, so the array is
// reordered); builds a group's mesh on its first draw. Called by the frame with the
// world's camera set. Without a context it sorts and builds only.
void debris_render();
