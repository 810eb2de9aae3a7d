#pragma once
// The frame's steps that draw or use models in the world, in the order the frame
// calls them: game-mode objects, the local player's tool step, the block outline,
// then the tool-change pause and the first-person view model. Render thread only,
// with the camera's matrices set (the frame draws every player with players_render).

// Intels and bases (capture the flag) or territories (territory control).
void scene_objectives();
// Every player's tool actions (players_update_tools); the raise animation's end; in
// first person the weapon step, block placement and a grenade held past its fuse
// (grenade_hold_update).
void scene_local_tools();
// The cells the block tool would fill: the target cell, or the dragged line. Cells
// in the program frame into `cells` (room for MAP_CUBE_LINE_MAX); returns the count
// and the blocks available in *available. 0 when no outline is shown.
struct BlockPoint;
int scene_block_cells(BlockPoint* cells, int* available);
// The white and red cube edges of those cells: white for the ones the blocks cover.
void scene_block_outline();
// The 0.3 s pause after a tool change, otherwise (with `draw_viewmodel`, in first
// person) the local player's arms and held item.
void scene_view_model(int draw_viewmodel);
