/*
 * Carries out the frame's steps around world models: objectives, the local player's tool, the
 * block outline, and the tool-change pause or first-person view model. They share the camera, the
 * matrix stack and the local player's record. scene_block_cells only works out which cells are
 * meant and how many blocks there are; scene_block_outline draws its answer. The pause in
 * scene_view_model edits the player's input and timers, so that step matters even when nothing is
 * drawn.
 */
#include "scene.h"

#include "camera.h"
#include "grenade.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "player.h"
#include "player_model.h"
#include "weapon.h"
#include "window.h"

#include <GL/glew.h>

#include <cmath>

namespace {

constexpr float RAISE_TIME = 0.5F;
constexpr float TOOL_PAUSE = 0.3F;
constexpr float OUTLINE_DISTANCE_SQUARED = 25.0F;
constexpr int SPECTATED_BLOCKS = 50;
constexpr float VIEW_MODEL_DEPTH = 0.05F;
constexpr float VIEW_MODEL_DROP = -0.25F;

// One objective model at a wire position, one block above its stored depth.
void objective(KV6Model* model, const float wire[3], int team) {
    // The wire order is x, y, depth, with depth counted downwards, so its second value becomes
    // world z. A depth of 60 gives y = 63 - 60 + 1 = 4.
    float x = wire[0], y = 63.0F - wire[2] + 1.0F, z = wire[1];
    matrix_select(matrix_model);
    matrix_push();
    matrix_translate(x, y, z);
    kv6_set_light(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
    matrix_upload();
    kv6_render(model, static_cast<uint8_t>(team));
    matrix_pop();
}

// Checks height and reach, not whether the cell is empty: its centre must be less than 5 blocks
// from the camera, and layers 0 and 1 are refused.
bool is_air_cell_free(const int cell[3]) {
    float dx = cell[0] + 0.5F - camera.x;
    float dy = cell[1] + 0.5F - camera.y;
    float dz = cell[2] + 0.5F - camera.z;
    return cell[1] > 1 && dx * dx + dy * dy + dz * dz < OUTLINE_DISTANCE_SQUARED;
}

// The 12 edges of a unit cube as 24 corners.
void cube_edges(int x, int y, int z, int16_t out[72]) {
    static constexpr int8_t EDGES[12][2][3] = {
        {{0, 0, 0}, {1, 0, 0}}, {{0, 1, 0}, {1, 1, 0}}, {{0, 0, 1}, {1, 0, 1}}, {{0, 1, 1}, {1, 1, 1}},
        {{0, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}}, {{0, 0, 1}, {0, 1, 1}}, {{1, 0, 1}, {1, 1, 1}},
        {{0, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {1, 0, 1}}, {{0, 1, 0}, {0, 1, 1}}, {{1, 1, 0}, {1, 1, 1}},
    };
    int k = 0;
    for (const auto& edge : EDGES)
        for (const auto& corner : edge) {
            out[k++] = static_cast<int16_t>(x + corner[0]);
            out[k++] = static_cast<int16_t>(y + corner[1]);
            out[k++] = static_cast<int16_t>(z + corner[2]);
        }
}

} // namespace

void scene_objectives() {
    if (gamestate.gamemode == GAMEMODE_CTF) {
        const GameStateCtf& ctf = gamestate.ctf;
        // A set bit leaves that intel out: bit 0 for team 1, bit 1 for team 2.
        if (!(ctf.intels & 1))
            objective(&model_intel, ctf.team_1_intel.pos, 0);
        if (!(ctf.intels & 2))
            objective(&model_intel, ctf.team_2_intel.pos, 1);
        // A base whose first two coordinates are both 0 counts as absent and is not drawn.
        if (ctf.team_1_base[0] > 0 || ctf.team_1_base[1] > 0)
            objective(&model_cp, ctf.team_1_base, 0);
        if (ctf.team_2_base[0] > 0 || ctf.team_2_base[1] > 0)
            objective(&model_cp, ctf.team_2_base, 1);
    } else if (gamestate.gamemode == GAMEMODE_TC) {
        // The second bound stops a territory count larger than the array from reading past its
        // end.
        for (int i = 0; i < gamestate.tc.territory_count && i < GAMESTATE_TERRITORIES; i++) {
            const GameStateTerritory& t = gamestate.tc.territories[i];
            objective(&model_cp, t.pos, t.team > 2 ? 2 : t.team);
        }
    }
}

void scene_local_tools() {
    players_update_tools();
    Player& p = players[player_local_id()];
    float now = window_time();
    if (p.items_show && now - p.items_show_start >= RAISE_TIME)
        p.items_show = 0;
    if (camera.mode != CAMERA_MODE_FIRST_PERSON)
        return;
    // Called before the button test, so it also runs in frames where the primary button is up.
    weapon_update();
    if (!(p.input & PLAYER_INPUT_PRIMARY))
        return;
    if (p.held_tool == TOOL_BLOCK)
        weapon_place_block();
    else if (p.held_tool == TOOL_GRENADE)
        grenade_hold_update(&p); // held past its fuse, it goes off in the hand
}

int scene_block_cells(BlockPoint* cells, int* available) {
    bool first_person = camera.mode == CAMERA_MODE_FIRST_PERSON;
    bool riding = (camera.mode == CAMERA_MODE_SPECTATOR || camera.mode == CAMERA_MODE_THIRD_PERSON) &&
                  hud_spectate_follow;
    if (!first_person && !riding)
        return 0;
    // The mask keeps the index within 0..PLAYERS_MAX - 1 whatever the target holds, a negative
    // value included.
    int id = first_person ? player_local_id() : hud_spectate_target & (PLAYERS_MAX - 1);
    const Player& p = players[id];
    if (p.held_tool != TOOL_BLOCK || (p.keys & PLAYER_KEY_SPRINT))
        return 0;
    int target[3];
    bool found;
    if (first_person) {
        found = camera_hit_from_camera(0, target, nullptr);
    } else {
        // While riding along, the ray starts at the camera but follows the watched player's
        // smoothed orientation, so the cell is the one that player aims at.
        const float origin[3] = {camera.x, camera.y, camera.z};
        found = camera_hit_mask(0, origin, p.orientation_smooth, target, nullptr);
    }
    if (!found || !is_air_cell_free(target))
        return 0;
    *available = first_person ? gamestate.blocks : SPECTATED_BLOCKS;
    if (first_person && hud_block_line && (p.input & PLAYER_INPUT_SECONDARY)) {
        const int* s = hud_block_line_start;
        // Height goes in as the third axis and counted downwards: y 10 is passed as 53, and the
        // loop below turns 53 back into 10.
        int count = map_cube_line(s[0], s[2], 63 - s[1], target[0], target[2], 63 - target[1], cells);
        // The line comes in the store frame.
        for (int i = 0; i < count; i++)
            cells[i] = {cells[i].x, 63 - cells[i].z, cells[i].y};
        return count;
    }
    cells[0] = {target[0], target[1], target[2]};
    return 1;
}

void scene_block_outline() {
    BlockPoint cells[MAP_CUBE_LINE_MAX];
    int available = 0;
    int count = scene_block_cells(cells, &available);
    if (count <= 0)
        return;
    matrix_upload();
    glColor3f(1, 0, 0);
    glLineWidth(1);
    // Without the depth test the edges also show through solid blocks, and with depth writes off
    // they leave nothing behind that could hide later draws.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnableClientState(GL_VERTEX_ARRAY);
    int16_t edges[72];
    // Cells run from last to first and turn white once the blocks suffice: with 5 cells and 3
    // blocks, cells 5 and 4 are red and 3 to 1 white. White comes last, so it covers red on shared
    // edges.
    for (int i = count; i >= 1; i--) {
        if (i <= available)
            glColor3f(1, 1, 1);
        const BlockPoint& c = cells[i - 1];
        cube_edges(c.x, c.y, c.z, edges);
        glVertexPointer(3, GL_SHORT, 0, edges);
        glDrawArrays(GL_LINES, 0, 24);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
}

void scene_view_model(int draw_viewmodel) {
    int id = player_local_id();
    Player& p = players[id];
    float now = window_time();
    // During the pause a held primary button has its start time moved along, so the hold counts
    // from the end of the pause; the secondary button is cleared outright.
    if (now - p.item_showup < TOOL_PAUSE) {
        p.item_disabled = now;
        if (p.input & PLAYER_INPUT_PRIMARY)
            p.primary_start = now;
        p.input &= static_cast<uint8_t>(~PLAYER_INPUT_SECONDARY);
        return;
    }
    // Only the first-person view has a view model; other views show the whole body.
    if (!draw_viewmodel || camera.mode != CAMERA_MODE_FIRST_PERSON)
        return;
    // player_render places the body from physics_eye, so the camera's eye height stands in for the
    // draw. Nothing may return before the old value is put back below.
    float eye = p.physics_eye[1];
    p.physics_eye[1] = camera_eye_height;
    // The arms and item land in the nearest twentieth of the depth range, which keeps walls close
    // to the camera from cutting into them.
    glDepthRange(0, VIEW_MODEL_DEPTH);
    matrix_select(matrix_projection);
    matrix_push();
    matrix_translate(0, VIEW_MODEL_DROP, 0);
    matrix_upload_p();
    matrix_select(matrix_model);
    player_render(&p, id, nullptr, 1, nullptr);
    matrix_select(matrix_projection);
    matrix_pop();
    matrix_select(matrix_model);
    glDepthRange(0, 1);
    p.physics_eye[1] = eye;
}
