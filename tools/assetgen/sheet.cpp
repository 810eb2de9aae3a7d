/*
 * Paints one tall contact sheet of the generated assets with a small software renderer. Voxel
 * models become lists of placed parts; their open faces pass through a matrix and a projection
 * into triangles, which a depth buffer sorts inside each panel. Figures and held items are put
 * together with fixed offsets, so the joins between pieces can be judged by eye. The sheet builder
 * runs down the page with a single cursor, adding models, posed figures, first-person views,
 * pictures and sound waveforms, and finally crops the unused rows.
 */
#include "sheet.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr Rgba TEAM_COLORS[2] = {{44, 96, 224, 255}, {52, 176, 60, 255}};
constexpr Rgba INK = {230, 230, 230, 255}, DIM = {150, 150, 150, 255}, PANEL = {46, 48, 54, 255};
constexpr float PI = 3.14159265f;

// Column-major 4 x 4 matrix, applied as M · v, composed on the right as the game does.
struct Mat {
    std::array<float, 16> m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    // The product applies b first and this matrix second, so a chain of transforms reads from
    // right to left: translate(...) * scale(...) scales about the origin and then moves.
    Mat operator*(const Mat& b) const {
        Mat r;
        for (int c = 0; c < 4; c++)
            for (int row = 0; row < 4; row++) {
                float s = 0;
                for (int k = 0; k < 4; k++) s += m[k * 4 + row] * b.m[c * 4 + k];
                r.m[c * 4 + row] = s;
            }
        return r;
    }
    // Treats the input as a point, so the translation in elements 12 to 14 is added. The bottom
    // row is ignored, which is enough because perspective division happens in the projection
    // callbacks.
    std::array<float, 3> apply(float x, float y, float z) const {
        return {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                m[2] * x + m[6] * y + m[10] * z + m[14]};
    }
};

Mat translate(float x, float y, float z) {
    Mat t;
    t.m[12] = x;
    t.m[13] = y;
    t.m[14] = z;
    return t;
}

Mat scale(float s) {
    Mat t;
    t.m[0] = t.m[5] = t.m[10] = s;
    return t;
}

// Rotation by degrees about a unit axis, counter-clockwise looking down the axis.
Mat rotate(float degrees, float x, float y, float z) {
    float a = degrees * PI / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
    Mat r;
    r.m = {t * x * x + c,     t * x * y + s * z, t * x * z - s * y, 0, t * x * y - s * z, t * y * y + c,
           t * y * z + s * x, 0,                 t * x * z + s * y, t * y * z - s * x, t * z * z + c, 0,
           0,                 0,                 0,                 1};
    return r;
}

// Local +x towards the horizontal direction, then the quarter turn that makes the
// model's forward axis point there.
Mat turn_to(float dx, float dz) {
    // A quarter turn about y takes +z to +x, and the left factor then takes +x to (dx, dz). For
    // (0, 1) the two turns are -90 and 90 degrees and cancel, so a model facing +z stays as it is.
    return rotate(-std::atan2(dz, dx) * 180 / PI, 0, 1, 0) * rotate(90, 0, 1, 0);
}

// Model space of the game: voxel (x, y, z) spans s(x - px) .. + s across, s(z - pz) up, s(y - py) forward.
Mat voxel_space(const VoxelModel& m) {
    // The swap runs first, so the pivot is subtracted in swapped order (x, z, y) and still in
    // voxels; scaling comes last. With the head's pivot (3.5, 3.5, 0) and scale 0.1, grid point
    // (3.5, 3.5, 6) ends up at (0, 0.6, 0).
    Mat t = scale(m.scale) * translate(-m.pivot_x, -m.pivot_z, -m.pivot_y);
    // Swap the grid's (x, y forward, z up) into (x, up, forward).
    Mat swap;
    swap.m = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    return t * swap;
}

struct Placed {
    // Borrowed, not owned: the model list has to outlive the parts that point into it.
    const VoxelModel* model;
    Mat transform;  // model space to world (the voxel grid maps to model space first)
    int team;       // 0, 1, or -1 for black
};

// A panel within the image. Drawing coordinates are local to the panel, and (x0, y0) is added only
// when a pixel is stored. The depth buffer holds w * h values, row by row.
struct Canvas {
    Image* image;
    std::vector<float> depth;
    int x0, y0, w, h;
};

Rgba shade(uint32_t color, int team, float factor) {
    Rgba c = {static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color), 255};
    // Team voxels take three quarters of the team colour before the face factor is applied: blue
    // 224 becomes 168, and 100 on a bottom face at 0.6. With team -1 they keep their black.
    if (color == VOXEL_TEAM && team >= 0) {
        Rgba t = TEAM_COLORS[team];
        c = {static_cast<uint8_t>(t.r * 0.75f), static_cast<uint8_t>(t.g * 0.75f), static_cast<uint8_t>(t.b * 0.75f), 255};
    }
    return {static_cast<uint8_t>(c.r * factor), static_cast<uint8_t>(c.g * factor), static_cast<uint8_t>(c.b * factor), 255};
}

// Fills a triangle given in panel pixels plus depth, testing each pixel centre with barycentric
// weights. The weights also interpolate the depth, so parts that cut through each other are
// resolved pixel by pixel.
void triangle(Canvas& cv, const std::array<float, 3>& a, const std::array<float, 3>& b, const std::array<float, 3>& c,
              Rgba color) {
    float minx = std::floor(std::min({a[0], b[0], c[0]})), maxx = std::ceil(std::max({a[0], b[0], c[0]}));
    float miny = std::floor(std::min({a[1], b[1], c[1]})), maxy = std::ceil(std::max({a[1], b[1], c[1]}));
    // Twice the signed area. Dividing the weights by it makes them positive inside for both
    // winding directions, so corner order does not matter and the axis swap, which mirrors the
    // grid, does no harm.
    float area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    // A face seen edge-on has no area and would cause a division by zero below.
    if (std::fabs(area) < 1e-6f) return;
    // Clamping to the panel keeps the depth index in range and stops models from spilling into
    // neighbouring panels. A triangle wholly outside gives an empty loop.
    for (int y = static_cast<int>(std::max(0.0f, miny)); y <= static_cast<int>(std::min<float>(cv.h - 1, maxy)); y++)
        for (int x = static_cast<int>(std::max(0.0f, minx)); x <= static_cast<int>(std::min<float>(cv.w - 1, maxx)); x++) {
            float px = x + 0.5f, py = y + 0.5f;
            float w0 = ((b[0] - px) * (c[1] - py) - (b[1] - py) * (c[0] - px)) / area;
            float w1 = ((c[0] - px) * (a[1] - py) - (c[1] - py) * (a[0] - px)) / area;
            float w2 = 1 - w0 - w1;
            // A weight of exactly zero counts as inside, so the diagonal shared by a face's two
            // triangles leaves no gap.
            if (w0 < 0 || w1 < 0 || w2 < 0) continue;
            float z = w0 * a[2] + w1 * b[2] + w2 * c[2];
            float& d = cv.depth[static_cast<size_t>(y) * cv.w + x];
            // Larger is nearer; at equal depth the pixel drawn first stays.
            if (z <= d) continue;
            d = z;
            image_set(*cv.image, cv.x0 + x, cv.y0 + y, color);
        }
}

// Orthographic view turned by yaw about the vertical, then tilted by pitch.
Mat view_matrix(float yaw, float pitch) {
    // Yaw acts first, so the tilt is always about the screen's horizontal axis. A positive pitch
    // tips the top towards the viewer and shows upper faces. At yaw 0 a model's +z side faces the
    // viewer; at yaw 90 it points right.
    return rotate(pitch, 1, 0, 0) * rotate(yaw, 0, 1, 0);
}

// Faces in the game's order with its brightness factors: top, bottom, -z, +z, -x, +x.
struct Face {
    // Tested against the mask from voxel_vis, so these values have to agree with the bits used
    // there.
    uint8_t bit;
    float factor;
    // Listed in order around the face, which the split into triangles 0-1-2 and 0-2-3 relies on.
    int corners[4][3];  // (x, y up, z forward) offsets of the unit cube
};
constexpr Face FACES[6] = {
    {16, 1.0f, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}}, {32, 0.6f, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
    {4, 0.95f, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}}, {8, 0.9f, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
    {1, 0.85f, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}}, {2, 0.8f, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
};

// Rasterises every open voxel face of the parts; `project` maps a view-space point to
// (pixel x, pixel y, depth: larger is nearer) and may refuse it, dropping the face.
template <class Project>
void draw_faces(Canvas& cv, const std::vector<Placed>& parts, const Mat& view, Project project) {
    for (const Placed& p : parts) {
        // Grid to model space, then world, then view, combined once per part so that each corner
        // costs a single transform.
        Mat full = view * p.transform * voxel_space(*p.model);
        const VoxelModel& m = *p.model;
        for (int z = 0; z < m.sz; z++)
            for (int yy = 0; yy < m.sy; yy++)
                for (int xx = 0; xx < m.sx; xx++) {
                    uint32_t c = voxel_get(m, xx, yy, z);
                    if (c == VOXEL_EMPTY) continue;
                    uint8_t vis = voxel_vis(m, xx, yy, z);
                    for (const Face& f : FACES) {
                        if (!(vis & f.bit)) continue;
                        std::array<std::array<float, 3>, 4> q;
                        bool shown = true;
                        // Stops at the first refused corner. The remaining entries of q are then
                        // unset, so the face has to be skipped whole; it is not clipped.
                        for (int i = 0; i < 4 && shown; i++) {
                            // Grid axes: x, y forward, z up; the face table is (x, up, forward).
                            auto v = full.apply(static_cast<float>(xx + f.corners[i][0]), static_cast<float>(yy + f.corners[i][2]),
                                                static_cast<float>(z + f.corners[i][1]));
                            shown = project(v, q[i]);
                        }
                        if (!shown) continue;
                        Rgba col = shade(c, p.team, f.factor);
                        triangle(cv, q[0], q[1], q[2], col);
                        triangle(cv, q[0], q[2], q[3], col);
                    }
                }
    }
}

// Draws the placed models into a w x h panel at (x, y). With `fit`, scales to fill the
// panel; otherwise uses `pixels_per_block` with the world origin at (cx, cy).
void render(Image& image, int x, int y, int w, int h, const std::vector<Placed>& parts, float yaw, float pitch,
            bool fit, float pixels_per_block = 0, float cx = 0, float cy = 0,
            const std::vector<std::array<float, 6>>& lines = {}) {
    Mat view = view_matrix(yaw, pitch);
    float minx = 1e30f, maxx = -1e30f, miny = 1e30f, maxy = -1e30f;
    // The transforms are affine, so the eight corners of each model's grid bound everything inside
    // it. Empty cells count too, which makes the fit depend on the grid size and not on the filled
    // voxels.
    for (const Placed& p : parts)
        for (int cz : {0, p.model->sz})
            for (int cyy : {0, p.model->sy})
                for (int cxx : {0, p.model->sx}) {
                    auto v = (view * p.transform * voxel_space(*p.model)).apply(static_cast<float>(cxx), static_cast<float>(cyy), static_cast<float>(cz));
                    minx = std::min(minx, v[0]);
                    maxx = std::max(maxx, v[0]);
                    miny = std::min(miny, v[1]);
                    maxy = std::max(maxy, v[1]);
                }
    float k = pixels_per_block, ox = cx, oy = cy;
    if (fit) {
        // Takes the tighter of the two directions and leaves a 14 percent margin. A 72 pixel
        // square pane and an extent of 0.6 by 0.6 give 0.86 * 72 / 0.6, about 103 pixels per
        // block. The lower limit of 1e-3 avoids dividing by zero for a flat extent.
        k = 0.86f * std::min(w / std::max(1e-3f, maxx - minx), h / std::max(1e-3f, maxy - miny));
        // Puts the middle of the extent at the middle of the panel. The vertical term is added
        // because screen y grows downwards while view y grows upwards.
        ox = w * 0.5f - k * (minx + maxx) * 0.5f;
        oy = h * 0.5f + k * (miny + maxy) * 0.5f;
    }
    // Each panel starts with a fresh buffer at minus infinity, so the first face to reach a pixel
    // is accepted.
    Canvas cv{&image, std::vector<float>(static_cast<size_t>(w) * h, -std::numeric_limits<float>::infinity()), x, y, w, h};
    draw_faces(cv, parts, view, [&](const std::array<float, 3>& v, std::array<float, 3>& out) {
        out = {ox + k * v[0], oy - k * v[1], v[2]};
        return true;
    });
    // Lines go straight to the image after the faces and without a depth test, so the box stays
    // visible in front of the figure. The panel offset has to be added here because no canvas does
    // it.
    for (const auto& l : lines) {
        auto a = view.apply(l[0], l[1], l[2]), b = view.apply(l[3], l[4], l[5]);
        image_line(image, x + ox + k * a[0], y + oy - k * a[1], x + ox + k * b[0], y + oy - k * b[1], 1.0f, {255, 220, 60, 200});
    }
}

// An unknown name falls back to the first model, so a wrong path shows up as the wrong shape and
// not as an error. The list must not be empty.
const VoxelModel& find(const std::vector<VoxelModel>& models, const char* file) {
    for (const VoxelModel& m : models)
        if (m.file == file) return m;
    return models.front();
}

// Twelve edges of an upright box standing on y = 0 and centred on the vertical axis, each stored
// as two end points: four uprights, then four sides at the bottom and four at the top.
std::vector<std::array<float, 6>> box_lines(float half, float height) {
    std::vector<std::array<float, 6>> out;
    float xs[2] = {-half, half}, zs[2] = {-half, half};
    for (float xx : xs)
        for (float zz : zs) out.push_back({xx, 0, zz, xx, height, zz});
    for (float hh : {0.0f, height}) {
        out.push_back({-half, hh, -half, half, hh, -half});
        out.push_back({-half, hh, half, half, hh, half});
        out.push_back({-half, hh, -half, -half, hh, half});
        out.push_back({half, hh, -half, half, hh, half});
    }
    return out;
}

// The figure as the player drawing places it, facing +z, the ground at y = 0: the
// body origin sits 2.1 above the ground standing (0.85 over the eye, which is 1.25
// above the ground in the drawn frame) and 1.15 crouching.
std::vector<Placed> figure(const std::vector<VoxelModel>& models, int team, bool crouch, const char* item,
                           bool with_intel) {
    const VoxelModel& torso = find(models, crouch ? "kv6/playertorsoc.kv6" : "kv6/playertorso.kv6");
    const VoxelModel& leg = find(models, crouch ? "kv6/playerlegc.kv6" : "kv6/playerleg.kv6");
    const VoxelModel& head = find(models, "kv6/playerhead.kv6");
    const VoxelModel& arms = find(models, "kv6/playerarms.kv6");
    float oy = crouch ? 1.15f : 2.1f;
    Mat o = translate(0, oy, 0) * turn_to(0, 1);
    std::vector<Placed> parts;
    parts.push_back({&head, o, team});
    parts.push_back({&torso, o * translate(0, 0, -0.01f), team});
    // Sets the legs flush with the torso's sides: 0.45 - 0.2 = 0.25 from the middle, so the outer
    // edge of a leg is at 0.45 again.
    float lx = torso.sx * 0.1f * 0.5f - leg.sx * 0.1f * 0.5f;
    for (float sgn : {1.0f, -1.0f}) {
        // Has to match the lean built into the crouching torso. Standing, the hip is at 2.1 - 0.9
        // = 1.2, exactly the leg's 12 voxels of 0.1 above the ground. Crouching, it is at 1.15 -
        // 0.54 = 0.61, over a leg 0.6 high.
        Mat t = crouch ? translate(sgn * lx, -torso.sz * 0.1f * 0.6f, -torso.sz * 0.1f * 0.75f)
                       : translate(sgn * lx, -torso.sz * 0.1f, 0);
        parts.push_back({&leg, o * t, team});
    }
    Mat a = o * translate(0, crouch ? -0.1f : -0.2f, 0);
    parts.push_back({&arms, a, team});
    if (item) {
        const VoxelModel& it = find(models, item);
        // Placed relative to the arms, so the item follows when they move down or up with the
        // pose. Negative x is the figure's right.
        parts.push_back({&it, a * translate(-0.34f, 0, 1), team});
    }
    if (with_intel) {
        const VoxelModel& in = find(models, "kv6/intel.kv6");
        float s = torso.scale;
        // The rightmost scale, 0.1 / 0.2 = 0.5, shrinks the case to the torso's voxel size before
        // it is moved, so the offsets remain in blocks.
        Mat t = translate(0, oy, 0) * turn_to(-1, 0) *
                translate(s * (torso.sx - in.sx) * 0.5f,
                          -s * (torso.pivot_z - torso.sz * 0.5f + in.sz * (crouch ? 0.125f : 0.25f)),
                          s * (torso.pivot_y + in.pivot_y)) *
                scale(torso.scale / in.scale);
        // Shown in the other side's colour, which requires team to be 0 or 1.
        parts.push_back({&in, t, 1 - team});
    }
    return parts;
}

// The local player's view of a held item: the camera at the origin looking along +z,
// the item placed as the first-person drawing places it, 70 degrees of view, with
// the projection's downward shift of 0.25.
void render_first_person(Image& image, int x, int y, int w, int h, const std::vector<VoxelModel>& models,
                         const char* item) {
    constexpr float FOV = 70.0f, NEAR = 0.1f, SHIFT = 0.25f;
    const VoxelModel& it = find(models, item);
    // Puts the item's pivot at (-0.34, -0.2, 0.8). In a 300 x 225 panel that projects to about
    // (218, 203), the lower right.
    Mat place = turn_to(0, 1) * translate(0, -0.2f, -0.2f) * translate(-0.34f, 0, 1);
    std::vector<Placed> parts = {{&it, place, 0}};
    // Distance to the image plane in pixels. It is derived from the height, so the 70 degrees are
    // the vertical angle and a wider panel just shows more at the sides.
    float f = 0.5f * h / std::tan(FOV * 0.5f * PI / 180);
    image_rect(image, x, y, x + w - 1, y + h - 1, {96, 140, 190, 255});
    image_rect(image, x, y + h / 2, x + w - 1, y + h - 1, {84, 110, 60, 255});
    Canvas cv{&image, std::vector<float>(static_cast<size_t>(w) * h, -std::numeric_limits<float>::infinity()), x, y, w, h};
    // The camera sits at the origin, so the view matrix is the identity. Depth is passed as -z
    // because the canvas expects nearer points to have larger values.
    draw_faces(cv, parts, Mat(), [&](const std::array<float, 3>& v, std::array<float, 3>& out) {
        // Points at or behind the camera would divide by zero or come out mirrored.
        if (v[2] < NEAR) return false;
        // The model's +x is the figure's left, so screen x grows with -x.
        out = {w * 0.5f - f * v[0] / v[2], h * 0.5f - f * (v[1] - SHIFT) / v[2], -v[2]};
        return true;
    });
    // The crosshair comes after the item so that it lies on top.
    image_rect(image, x + w / 2 - 1, y + h / 2 - 6, x + w / 2, y + h / 2 + 5, {255, 255, 255, 200});
    image_rect(image, x + w / 2 - 6, y + h / 2 - 1, x + w / 2 + 5, y + h / 2, {255, 255, 255, 200});
}

void label(Image& im, int x, int y, const std::string& text, Rgba color = INK) {
    image_text(im, x, y, text, 1, color);
}

void heading(Image& im, int x, int y, const std::string& text) {
    image_text(im, x, y, text, 2, {255, 214, 90, 255});
}

void checker(Image& im, int x, int y, int w, int h) {
    // The parity of the two square indices picks the shade: (0, 0) is light, (8, 0) dark and (8,
    // 8) light again.
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++)
            image_set(im, x + i, y + j, ((i / 8 + j / 8) % 2) ? Rgba{92, 96, 104, 255} : Rgba{120, 124, 132, 255});
}

}  // namespace

// `y` is the top of the next free row, and each section has to move it past its own content.
// `models` must not be empty. File names are expected to start with a four-character folder such
// as "kv6/" or "png/", which the labels cut off.
Image sheet_build(const std::vector<VoxelModel>& models, const std::vector<NamedImage>& images, const Image& flags,
                  const std::vector<Sound>& sounds) {
    constexpr int W = 1600;
    Image im = image_make(W, 3800, {30, 31, 35, 255});
    int y = 16;
    heading(im, 16, y, "MODELS: TWO ANGLES, BOTH TEAMS");
    y += 28;
    // Two panes of 72 with gaps of 2 before, between and after them make up the 150 of a cell.
    constexpr int CELL = 150, PANE = 72;
    for (size_t i = 0; i < models.size(); i++) {
        // Ten cells a row: model 13 lands in column 3 of the second row, at x = 16 + 3 * 156 =
        // 484.
        int cx = 16 + static_cast<int>(i % 10) * (CELL + 6), cy = y + static_cast<int>(i / 10) * (CELL + 26);
        image_rect(im, cx, cy, cx + CELL - 1, cy + CELL - 1, PANEL);
        const VoxelModel& m = models[i];
        std::vector<Placed> one0 = {{&m, Mat(), 0}}, one1 = {{&m, Mat(), 1}};
        render(im, cx + 2, cy + 2, PANE, PANE, one0, 35, 20, true);
        render(im, cx + 76, cy + 2, PANE, PANE, one0, 215, 20, true);
        render(im, cx + 2, cy + 76, PANE, PANE, one1, 35, 20, true);
        render(im, cx + 76, cy + 76, PANE, PANE, one1, 215, 20, true);
        // Drops the folder and the extension, four characters each: "kv6/semi.kv6" has 12
        // characters, leaving the 4 of "semi".
        std::string name = m.file.substr(4, m.file.size() - 8);
        char info[48];
        std::snprintf(info, sizeof info, "%dx%dx%d %.4g", m.sx, m.sy, m.sz, m.scale);
        label(im, cx, cy + CELL + 3, name);
        label(im, cx, cy + CELL + 13, info, DIM);
    }
    // Room for three rows, which is 30 models. A longer list needs more here or it runs into the
    // next section.
    y += 3 * (CELL + 26) + 10;

    heading(im, 16, y, "FIGURES AS PLACED, COLLISION BODY IN YELLOW");
    y += 28;
    struct Pose {
        const char* name;
        int team;
        bool crouch;
        const char* item;
        bool intel;
    };
    const Pose poses[] = {{"RIFLE", 0, false, "kv6/semi.kv6", false}, {"SMG", 1, false, "kv6/smg.kv6", false},
                          {"SHOTGUN", 0, false, "kv6/shotgun.kv6", false}, {"SPADE", 1, false, "kv6/spade.kv6", false},
                          {"CROUCH", 0, true, "kv6/semi.kv6", false}, {"INTEL", 1, false, "kv6/block.kv6", true}};
    constexpr int FW = 128, SIDE = 190, FH = 210;
    // One fixed scale for all poses, so their heights compare. The standing box of 2.7 blocks
    // takes about 184 pixels, which fits above the ground line at 196 of 210.
    float ppb = 68.0f;
    int fx = 16;
    for (const Pose& p : poses) {
        auto parts = figure(models, p.team, p.crouch, p.item, p.intel);
        auto box = box_lines(0.45f, p.crouch ? 1.8f : 2.7f);
        image_rect(im, fx, y, fx + FW + SIDE + 3, y + FH - 1, PANEL);
        render(im, fx, y, FW, FH, parts, 30, 12, false, ppb, FW * 0.5f, FH - 14.0f, box);
        // An exact side view with the figure facing right; the origin sits left of centre to leave
        // room for the item held ahead.
        render(im, fx + FW + 4, y, SIDE, FH, parts, 90, 0, false, ppb, 50.0f, FH - 14.0f, box);
        label(im, fx, y + FH + 4, p.name);
        fx += FW + SIDE + 12;
        // Wraps when another pair of panels would pass the right edge. Each pair advances 330
        // pixels, so four fit in a row.
        if (fx + FW + SIDE > W) {
            fx = 16;
            y += FH + 20;
        }
    }
    // Steps past the last row, which the loop leaves open when it is not full.
    y += FH + 20;
    {
        // The dead body lies with its centre 0.075 above the ground and is drawn 0.25 above that.
        const VoxelModel& dead = find(models, "kv6/playerdead.kv6");
        std::vector<Placed> parts = {{&dead, translate(0, 0.325f, 0) * turn_to(0, 1), 0}};
        image_rect(im, 16, y, 16 + 2 * FW + 3, y + 110, PANEL);
        render(im, 16, y, FW, 110, parts, 30, 30, false, 40, FW * 0.5f, 80);
        render(im, 16 + FW + 4, y, FW, 110, parts, 90, 0, false, 40, FW * 0.5f, 80);
        label(im, 16, y + 114, "DEAD");
    }
    y += 140;

    heading(im, 16, y, "FIRST PERSON");
    y += 28;
    {
        const char* items[] = {"kv6/semi.kv6", "kv6/smg.kv6", "kv6/shotgun.kv6", "kv6/spade.kv6", "kv6/block.kv6"};
        for (int i = 0; i < 5; i++) render_first_person(im, 16 + i * 312, y, 300, 225, models, items[i]);
        y += 225 + 24;
    }

    heading(im, 16, y, "IMAGES AT THEIR SIZE");
    y += 28;
    int ix = 16, row_h = 0;
    // Flows pictures from left to right, sharing `ix`, `y` and `row_h` with the code around it.
    // The wrap is decided before drawing, and a finished row is as high as its tallest picture.
    auto place_image = [&](const std::string& name, const Image& pic) {
        // A label can be wider than its picture, and the larger width keeps neighbouring labels
        // apart.
        int w = std::max(pic.width, image_text_width(name, 1));
        if (ix + w > W - 16) {
            ix = 16;
            y += row_h + 22;
            row_h = 0;
        }
        checker(im, ix, y, pic.width, pic.height);
        image_blit(im, pic, ix, y);
        label(im, ix, y + pic.height + 4, name);
        ix += w + 14;
        row_h = std::max(row_h, pic.height);
    };
    for (const NamedImage& n : images) place_image(n.file.substr(4), n.image);
    place_image("ui/flags.png", flags);
    // The lambda closes a row only when the next picture wraps, so the last one is closed here.
    y += row_h + 26;
    // The HUD tints its icons: yellow counters, red health, team-coloured marks.
    label(im, 16, y, "AS THE HUD TINTS THEM:");
    ix = 16;
    y += 14;
    image_rect(im, 16, y, 16 + 560, y + 40, {64, 92, 120, 255});
    for (const NamedImage& n : images) {
        const std::string& f = n.file;
        Rgba tint = {255, 255, 255, 255};
        int size = 32;
        if (f == "png/block.png" || f == "png/grenade.png" || f.find("ammo") != std::string::npos) tint = {255, 255, 0, 255};
        else if (f == "png/health.png") tint = {255, 60, 60, 255};
        else if (f == "png/player.png" || f == "png/intel.png" || f == "png/command.png" || f == "png/medical.png") {
            tint = TEAM_COLORS[ix % 2], size = 12;
        } else if (f == "png/target.png") size = 16;
        else continue;
        // Smaller icons are centred in the 32 pixel row: a size of 12 starts 10 pixels lower.
        image_blit_scaled(im, n.image, ix + 4, y + 4 + (32 - size) / 2, size, size, tint);
        ix += size + 10;
    }
    y += 60;

    heading(im, 16, y, "SOUNDS");
    y += 28;
    constexpr int SW = 380, SH = 44;
    for (size_t i = 0; i < sounds.size(); i++) {
        int sx = 16 + static_cast<int>(i % 4) * (SW + 12), sy = y + static_cast<int>(i / 4) * (SH + 20);
        image_rect(im, sx, sy, sx + SW - 1, sy + SH - 1, PANEL);
        const Sound& s = sounds[i];
        // Two seconds across the panel, so that lengths compare at a glance.
        float seconds = synth_length(s);
        size_t n = s.left.size();
        for (int px = 0; px < SW; px++) {
            // Column px covers samples a up to but not including b. Column 190 of 380 starts at
            // exactly one second, whatever the sample rate. A sound longer than two seconds is cut
            // off at the panel's edge.
            size_t a = static_cast<size_t>(px * (2.0f * SYNTH_RATE) / SW), b = static_cast<size_t>((px + 1) * (2.0f * SYNTH_RATE) / SW);
            if (a >= n) break;
            // Starting from zero makes each bar touch the middle line, so silence still draws a
            // thin line.
            float lo = 0, hi = 0;
            for (size_t j = a; j < std::min(b, n); j++) {
                // Stereo is averaged into one curve, which needs a right channel at least as long
                // as the left.
                float v = s.right.empty() ? s.left[j] : 0.5f * (s.left[j] + s.right[j]);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            image_rect(im, sx + px, sy + SH / 2 - static_cast<int>(hi * SH / 2), sx + px,
                       sy + SH / 2 - static_cast<int>(lo * SH / 2), {110, 200, 140, 255});
        }
        char text[64];
        std::snprintf(text, sizeof text, "%s %.2fS%s", s.file.substr(4, s.file.size() - 8).c_str(), seconds,
                      s.right.empty() ? "" : " ST");
        label(im, sx, sy + SH + 4, text);
    }
    // Rounds up to whole rows: 9 sounds give (9 + 3) / 4 = 3.
    y += static_cast<int>((sounds.size() + 3) / 4) * (SH + 20) + 10;
    // Cuts the sheet to the rows in use. The height never grows, and the pixel array is shortened
    // to match it.
    im.height = std::min(im.height, y);
    im.pixels.resize(static_cast<size_t>(im.width) * im.height);
    return im;
}
