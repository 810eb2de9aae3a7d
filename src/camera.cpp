#include "camera.h"

#include "matrix.h"

#include <cmath>
#include <cstring>
#include <span>

Camera camera = {
    .mode = CAMERA_MODE_SPECTATOR,
    .x = 256.0F,
    .y = 60.0F,
    .z = 256.0F,
    .rot_x = 2.04F,
    .rot_y = 1.79F,
    .fov = 70.0F,
    .speed = 32.0F,
    .size_y = 0.8F,
    .size_xz = 0.8F,
};

float camera_movement[3];
float camera_velocity[3];
float camera_death_velocity[3];
float camera_follow_distance = 0.0F;
float camera_eye_height = 0.0F;
float camera_frustum[CAMERA_FRUSTUM_PLANES][4];

namespace {

CameraSubjectsSource subjects_source = nullptr;

// Pitch limits and the yaw period; the period is the design's 6.283, not 2 pi.
constexpr float PITCH_MIN = 0.005F;
constexpr float PITCH_MAX = 3.14F;
constexpr float YAW_PERIOD = 6.283F;
// The zoom formula uses this rounded pi on purpose: with 70 degrees it gives 47.15.
constexpr float ZOOM_PI = 3.1415F;

void look_along(const Camera& c, float dx, float dy, float dz) {
    matrix_lookAt(c.x, c.y, c.z, c.x + dx, c.y + dy, c.z + dz, 0, 1, 0);
}

void look_forward(const Camera& c) {
    auto f = camera_forward(c);
    look_along(c, f[0], f[1], f[2]);
}

// Look from the eye along the followed player's smoothed orientation.
void look_followed(const Camera& c, const CameraPlayerView& target) {
    float dx = target.orientation_smooth[0];
    float dy = target.orientation_smooth[1];
    float dz = target.orientation_smooth[2];
    float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (length > 0) {
        dx /= length;
        dy /= length;
        dz /= length;
    }
    look_along(c, dx, dy, dz);
}

} // namespace

void camera_set_subjects_source(CameraSubjectsSource source) { subjects_source = source; }

CameraSubjects camera_subjects() {
    CameraSubjects subjects {};
    if (subjects_source)
        subjects_source(&subjects);
    return subjects;
}

float camera_fov_for(const Camera& c, const CameraSubjects& subjects) {
    const CameraPlayerView* shown = nullptr;
    if (c.mode == CAMERA_MODE_FIRST_PERSON && subjects.has_local)
        shown = &subjects.local;
    else if ((c.mode == CAMERA_MODE_SPECTATOR || c.mode == CAMERA_MODE_THIRD_PERSON) && subjects.follow &&
             subjects.has_target)
        shown = &subjects.target;
    if (shown && shown->zoomed && shown->alive)
        return 2.0F * c.fov * std::atan(0.5F * std::tan(c.fov / 180.0F * ZOOM_PI * 0.5F));
    return c.fov;
}

float camera_fov() { return camera_fov_for(camera, camera_subjects()); }

void camera_overflow_adjust() {
    if (camera.rot_y < PITCH_MIN)
        camera.rot_y = PITCH_MIN;
    else if (camera.rot_y > PITCH_MAX)
        camera.rot_y = PITCH_MAX;
    if (camera.rot_x > YAW_PERIOD)
        camera.rot_x -= YAW_PERIOD;
    if (camera.rot_x < 0)
        camera.rot_x += YAW_PERIOD;
}

std::array<float, 3> camera_forward(const Camera& c) {
    return {std::sin(c.rot_x) * std::sin(c.rot_y), std::cos(c.rot_y), std::cos(c.rot_x) * std::sin(c.rot_y)};
}

void camera_apply_for(const Camera& c, const CameraSubjects& subjects, float follow_distance) {
    const CameraPlayerView& target = subjects.target;
    bool riding = subjects.follow && subjects.has_target && target.alive;
    switch (c.mode) {
    case CAMERA_MODE_OVERVIEW:
        matrix_rotate(90.0F, 1, 0, 0);
        matrix_translate(-c.x, -c.y, -c.z);
        return;
    case CAMERA_MODE_SPECTATOR:
        if (riding)
            look_followed(c, target);
        else
            look_forward(c);
        return;
    case CAMERA_MODE_THIRD_PERSON: {
        if (riding) {
            look_followed(c, target);
            return;
        }
        if (!subjects.has_target) {
            look_forward(c);
            return;
        }
        float tx = target.pos[0];
        float ty = target.pos[1] + (target.alive ? 0.0F : 1.0F);
        float tz = target.pos[2];
        auto f = camera_forward(c);
        matrix_lookAt(tx - follow_distance * f[0], ty - follow_distance * f[1], tz - follow_distance * f[2], tx,
                      ty, tz, 0, 1, 0);
        return;
    }
    case CAMERA_MODE_DEATH:
        if (subjects.has_local) {
            const float* o = subjects.local.orientation;
            look_along(c, o[0], o[1], o[2]);
        } else {
            look_forward(c);
        }
        return;
    default:
        look_forward(c);
        return;
    }
}

void camera_apply() { camera_apply_for(camera, camera_subjects(), camera_follow_distance); }

void camera_extract_frustum() {
    matrix_push();
    matrix_load(matrix_model);
    matrix_multiply(matrix_view);
    matrix_multiply(matrix_projection);
    float m[16];
    std::memcpy(m, matrix_current, sizeof m);
    matrix_pop();

    // Row i of the combined matrix is (m[i], m[4 + i], m[8 + i], m[12 + i]).
    constexpr int ROW[CAMERA_FRUSTUM_PLANES] = {0, 0, 1, 1, 2, 2};
    constexpr float SIGN[CAMERA_FRUSTUM_PLANES] = {-1, 1, 1, -1, -1, 1};
    for (int p = 0; p < CAMERA_FRUSTUM_PLANES; p++) {
        float* plane = camera_frustum[p];
        for (int k = 0; k < 4; k++)
            plane[k] = m[k * 4 + 3] + SIGN[p] * m[k * 4 + ROW[p]];
        float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        if (length > 0)
            for (float& value : std::span<float>(plane, 4))
                value /= length;
    }
}

int camera_cube_in_frustum(float x, float y, float z, float h, float e) {
    int passed = 0;
    for (const auto& plane : camera_frustum) {
        int in_front = 0;
        for (int corner = 0; corner < 8; corner++) {
            float px = corner & 1 ? x + h : x - h;
            float py = corner & 2 ? y + e : y - h;
            float pz = corner & 4 ? z + h : z - h;
            if (plane[0] * px + plane[1] * py + plane[2] * pz + plane[3] > 0)
                in_front++;
        }
        if (in_front == 0)
            return 0;
        if (in_front == 8)
            passed++;
    }
    return passed == CAMERA_FRUSTUM_PLANES ? 2 : 1;
}
