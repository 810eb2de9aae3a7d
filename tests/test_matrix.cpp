// Matrix stack and camera projection: stack limits, rotations, projections, the
// view per camera mode, the field of view and the frustum box test.
#include "camera.h"
#include "log.h"
#include "matrix.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Puts identity into all three matrices and empties the stack. The loop leaves matrix_projection
// selected, so a test must call matrix_select itself before its first matrix operation.
void reset_matrices() {
    for (float* m : {matrix_model, matrix_view, matrix_projection}) {
        matrix_select(m);
        matrix_identity();
    }
    // Without this, entries left by an earlier test would count towards the stack limit.
    matrix_stack_index = 0;
}

// current * (x, y, z, 1) without the w division.
std::array<float, 3> transform(const float* m, float x, float y, float z) {
    // The matrices are column-major: m[12], m[13] and m[14] hold the translation, which is why the
    // stack test reads matrix_model[12] for x.
    return {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
            m[2] * x + m[6] * y + m[10] * z + m[14]};
}

void expect_near3(const std::array<float, 3>& got, float x, float y, float z, float tolerance = 1e-4F) {
    EXPECT_NEAR(got[0], x, tolerance);
    EXPECT_NEAR(got[1], y, tolerance);
    EXPECT_NEAR(got[2], z, tolerance);
}

} // namespace

// Each saved matrix carries its own index as x translation, so a pop shows exactly which entry
// came back.
TEST(MatrixStack, EightPushesFitAndTheLimitsLogWithoutChangingAnything) {
    reset_matrices();
    LogCapture log;
    matrix_select(matrix_model);
    for (int i = 0; i < MATRIX_STACK_SIZE; i++) {
        matrix_identity();
        matrix_translate(static_cast<float>(i), 0, 0);
        matrix_push();
    }
    EXPECT_EQ(log.text(), "");
    // A push leaves the current matrix as it was, so x is still 7 from the last round and becomes
    // 107. The stack is now full and the next push must be refused.
    matrix_translate(100, 0, 0);
    matrix_push();
    EXPECT_NE(log.text().find("FATAL src/matrix:"), std::string::npos);
    EXPECT_NE(log.text().find("Matrix stack overflow!"), std::string::npos);
    EXPECT_EQ(matrix_stack_index, MATRIX_STACK_SIZE);
    EXPECT_FLOAT_EQ(matrix_model[12], 107.0F); // current untouched by the refused push

    // Entries return last in, first out: 7, 6, down to 0. The 107 was never saved, so the first
    // pop replaces it with 7.
    for (int i = MATRIX_STACK_SIZE - 1; i >= 0; i--) {
        matrix_pop();
        EXPECT_FLOAT_EQ(matrix_model[12], static_cast<float>(i));
    }
    // The log still holds the overflow message, so the check looks for the one word instead of an
    // empty text.
    EXPECT_EQ(log.text().find("underflow"), std::string::npos);
    matrix_pop();
    EXPECT_NE(log.text().find("Matrix stack underflow!"), std::string::npos);
    EXPECT_EQ(matrix_stack_index, 0);
    EXPECT_FLOAT_EQ(matrix_model[12], 0.0F);
}

TEST(MatrixOps, RotationNormalisesTheAxisAndIgnoresAZeroAxis) {
    reset_matrices();
    matrix_select(matrix_model);
    matrix_translate(1, 2, 3);
    float before[16];
    std::copy(matrix_model, matrix_model + 16, before);
    // An axis of length zero has no direction. The matrix must stay identical to the last bit,
    // hence the exact comparison with no tolerance.
    matrix_rotate(40, 0, 0, 0);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(matrix_model[i], before[i]);

    float unit[16];
    matrix_rotate(30, 0, 1, 0);
    std::copy(matrix_model, matrix_model + 16, unit);
    // Goes back to the translated matrix so that the second rotation starts where the first did
    // and doesn't add another 30 degrees to it.
    matrix_load(before);
    matrix_rotate(30, 0, 2, 0);
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(matrix_model[i], unit[i], 1e-6F);

    // 90 degrees about +z turns +x into +y, applied after the translation.
    matrix_identity();
    matrix_rotate(90, 0, 0, 1);
    expect_near3(transform(matrix_model, 1, 0, 0), 0, 1, 0);
}

TEST(MatrixOps, TranslateScaleAndMultiplyCompose) {
    reset_matrices();
    matrix_select(matrix_model);
    matrix_translate(10, 0, 0);
    matrix_scale(2);
    // The latest operation reaches the point first: (1, 1, 1) is doubled to (2, 2, 2), then
    // shifted to (12, 2, 2). The scale3 below acts earlier still, giving y = 1 * 3 * 2 = 6 and z =
    // 1 * 0.5 * 2 = 1.
    expect_near3(transform(matrix_model, 1, 1, 1), 12, 2, 2);
    matrix_scale3(1, 3, 0.5F);
    expect_near3(transform(matrix_model, 1, 1, 1), 12, 6, 1);
    // multiply puts the argument after the current transform
    float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 5, 0, 1};
    float twice[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    matrix_load(shift);
    // The origin is moved to y 5 and then doubled to 10. With the opposite order the scale would
    // act on the origin first and y would end at 5.
    matrix_multiply(twice);
    expect_near3(transform(matrix_model, 0, 0, 0), 0, 10, 0);
}

TEST(MatrixOps, PerspectiveAndOrthoMatchTheUsualMatrices) {
    reset_matrices();
    matrix_select(matrix_projection);
    matrix_perspective(90, 2, 1, 9);
    float f = 1.0F / std::tan(45.0F * 3.1415927F / 180.0F);
    // With near 1 and far 9 the depth terms are -(9 + 1) / (9 - 1) and -2 * 9 * 1 / (9 - 1). f is
    // 1 for 90 degrees, and the aspect of 2 halves only the x scale.
    const float expected[16] = {f / 2, 0, 0, 0, 0, f, 0, 0, 0, 0, -10.0F / 8, -1, 0, 0, -18.0F / 8, 0};
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(matrix_projection[i], expected[i], 1e-5F) << i;
    // the near plane maps to depth -1 and the far plane to +1
    float near_point[4] = {0, 0, -1, 1};
    matrix_vector(near_point);
    EXPECT_NEAR(near_point[2], -1, 1e-5F);
    EXPECT_NEAR(near_point[3], 1, 1e-5F);
    float far_point[4] = {0, 0, -9, 1};
    // matrix_vector works in place and divides by w. Here z becomes 90/8 - 18/8 = 9 and w is 9,
    // giving 1; the near point has w 1 and can't show the division.
    matrix_vector(far_point);
    EXPECT_NEAR(far_point[2], 1, 1e-5F);

    matrix_identity();
    matrix_ortho(0, 800, 0, 600, -1, 1);
    float corner[4] = {800, 600, 0, 1};
    matrix_vector(corner);
    EXPECT_NEAR(corner[0], 1, 1e-6F);
    EXPECT_NEAR(corner[1], 1, 1e-6F);
    float origin[4] = {0, 0, 0, 1};
    matrix_vector(origin);
    EXPECT_NEAR(origin[0], -1, 1e-6F);
    EXPECT_NEAR(origin[1], -1, 1e-6F);
}

TEST(MatrixOps, LookAtPutsTheCentreOnTheNegativeZAxis) {
    reset_matrices();
    matrix_select(matrix_view);
    matrix_lookAt(10, 20, 30, 10, 20, 25, 0, 1, 0);
    // The centre lies 5 from the eye along -z. The next two points are one step from the eye along
    // x and y, which shows that the eye becomes the origin and that the axes keep their
    // directions.
    expect_near3(transform(matrix_view, 10, 20, 25), 0, 0, -5);
    expect_near3(transform(matrix_view, 11, 20, 30), 1, 0, 0);
    expect_near3(transform(matrix_view, 10, 21, 30), 0, 1, 0);
}

TEST(MatrixOps, PointToTurnsLocalXTowardsTheDirection) {
    // Includes the direct opposite of local x and a nearly vertical direction. Lengths differ from
    // 1 on purpose: (3, 4, 0) must give (0.6, 0.8, 0).
    const std::array<float, 3> directions[] = {{0, 0, 1}, {-2, 0, 0}, {1, 1, 1}, {0, -3, 0.0001F}, {3, 4, 0}};
    for (const auto& d : directions) {
        reset_matrices();
        matrix_select(matrix_model);
        matrix_point_to(d[0], d[1], d[2]);
        float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        expect_near3(transform(matrix_model, 1, 0, 0), d[0] / length, d[1] / length, d[2] / length, 2e-3F);
    }
}

TEST(Camera, ZoomNeedsGunAimNoSprintAndLifeInAViewThatShowsThePlayer) {
    Camera c = camera;
    c.fov = 70;
    CameraSubjects subjects {};
    subjects.has_local = subjects.has_target = 1;
    subjects.local = {.alive = 1, .zoomed = 1};
    subjects.target = {.alive = 1, .zoomed = 1};
    subjects.follow = 1;
    struct Case {
        int mode;
        int follow;
        int alive;
        int zoomed;
        float fov;
    } cases[] = {
        {CAMERA_MODE_FIRST_PERSON, 0, 1, 1, 47.15F},   {CAMERA_MODE_FIRST_PERSON, 0, 0, 1, 70},
        {CAMERA_MODE_FIRST_PERSON, 0, 1, 0, 70},       {CAMERA_MODE_SPECTATOR, 1, 1, 1, 47.15F},
        {CAMERA_MODE_SPECTATOR, 0, 1, 1, 70},          {CAMERA_MODE_THIRD_PERSON, 1, 1, 1, 47.15F},
        {CAMERA_MODE_OVERVIEW, 1, 1, 1, 70},           {CAMERA_MODE_DEATH, 1, 1, 1, 70},
    };
    for (const auto& k : cases) {
        c.mode = k.mode;
        subjects.follow = k.follow;
        // Both subjects get the same flags, so the result depends on mode and follow, whichever
        // subject the camera reads.
        subjects.local.alive = subjects.target.alive = k.alive;
        subjects.local.zoomed = subjects.target.zoomed = k.zoomed;
        EXPECT_NEAR(camera_fov_for(c, subjects), k.fov, 0.01F) << "mode " << k.mode << " follow " << k.follow;
    }
    // From the player table at start (nobody alive) the base value stands.
    camera.mode = CAMERA_MODE_FIRST_PERSON;
    EXPECT_FLOAT_EQ(camera_fov(), camera.fov);
    camera.mode = CAMERA_MODE_SPECTATOR;
}

TEST(Camera, AngleUpkeepClampsPitchAndWrapsYawOnce) {
    struct Case {
        // rot_y is held between 0.005 and 3.14, while rot_x moves by one turn of 6.283: -0.5
        // becomes 5.783 and 6.5 becomes 0.217. Exactly 0 and exactly 6.283 stay put.
        float rot_x, rot_y, want_x, want_y;
    } cases[] = {
        {1.0F, 3.2F, 1.0F, 3.14F},   {1.0F, -1.0F, 1.0F, 0.005F}, {-0.5F, 1.0F, 5.783F, 1.0F},
        {6.5F, 1.0F, 0.217F, 1.0F},  {6.283F, 1.0F, 6.283F, 1.0F}, {0.0F, 1.0F, 0.0F, 1.0F},
    };
    // camera_overflow_adjust takes no argument and changes the global camera, so the test must put
    // it back for those that follow.
    Camera saved = camera;
    for (const auto& k : cases) {
        camera.rot_x = k.rot_x;
        camera.rot_y = k.rot_y;
        camera_overflow_adjust();
        EXPECT_NEAR(camera.rot_x, k.want_x, 1e-5F) << k.rot_x;
        EXPECT_NEAR(camera.rot_y, k.want_y, 1e-6F) << k.rot_y;
    }
    camera = saved;
}

TEST(Camera, EachModeLooksAtWhatItShouldShow) {
    Camera c = camera;
    c.x = 100;
    c.y = 40;
    c.z = 200;
    c.rot_x = 0.3F;
    c.rot_y = 1.2F;
    auto f = camera_forward(c);
    CameraSubjects subjects {};
    subjects.has_local = subjects.has_target = 1;
    // The orientations have lengths 2 and 3 to show that only their direction counts: the riding
    // spectator looks from y 40 towards y 41 at distance 1.
    subjects.local = {.alive = 1, .orientation = {0, 0, 2}};
    subjects.target = {.alive = 1, .pos = {50, 30, 60}, .orientation_smooth = {0, 3, 0}};
    struct Case {
        const char* name;
        int mode;
        int follow;
        int target_alive;
        std::array<float, 3> point; // world point expected straight ahead
        float distance;             // at this distance from the eye
    } cases[] = {
        {"overview looks down", CAMERA_MODE_OVERVIEW, 0, 1, {100, 30, 200}, 10},
        {"first person", CAMERA_MODE_FIRST_PERSON, 0, 1, {100 + f[0], 40 + f[1], 200 + f[2]}, 1},
        {"spectator free", CAMERA_MODE_SPECTATOR, 0, 1, {100 + f[0], 40 + f[1], 200 + f[2]}, 1},
        {"spectator riding", CAMERA_MODE_SPECTATOR, 1, 1, {100, 41, 200}, 1},
        {"spectator, rider dead", CAMERA_MODE_SPECTATOR, 1, 0, {100 + f[0], 40 + f[1], 200 + f[2]}, 1},
        {"third person orbit", CAMERA_MODE_THIRD_PERSON, 0, 1, {50, 30, 60}, 4},
        {"third person orbit of a body", CAMERA_MODE_THIRD_PERSON, 1, 0, {50, 31, 60}, 4},
        {"death", CAMERA_MODE_DEATH, 0, 1, {100, 40, 202}, 2},
    };
    for (const auto& k : cases) {
        reset_matrices();
        c.mode = k.mode;
        subjects.follow = k.follow;
        subjects.target.alive = k.target_alive;
        SCOPED_TRACE(k.name);
        matrix_select(matrix_view);
        // The 4 is the orbit distance, so both third person cases expect their point 4 ahead. With
        // the target dead and followed, that point is one above its position, y 31 instead of 30.
        camera_apply_for(c, subjects, 4.0F);
        expect_near3(transform(matrix_view, k.point[0], k.point[1], k.point[2]), 0, 0, -k.distance, 1e-3F);
    }
}

TEST(Camera, FrustumBoxTestGivesOutsidePartlyAndFullyInside) {
    reset_matrices();
    matrix_select(matrix_projection);
    // At depth 50 the half height is 50 * tan(35 degrees), about 35, and the half width 4/3 of
    // that, about 46.7. The side cases below are placed around these edges.
    matrix_perspective(70, 4.0F / 3.0F, 0.1F, 320);
    matrix_select(matrix_view);
    matrix_identity(); // eye at the origin looking down -z
    matrix_select(matrix_model);
    camera_extract_frustum();
    for (const auto& plane : camera_frustum)
        EXPECT_NEAR(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2], 1, 1e-5F);
    struct Case {
        const char* name;
        // h reaches to both sides of x and e goes up from y. The box at x 47 reaches back to 45,
        // inside the right edge at 46.7; the tall box runs from y -60 to 10, across the bottom
        // edge at -35.
        float x, y, z, h, e;
        int want;
    } cases[] = {
        {"ahead", 0, 0, -50, 2, 2, 2},
        {"behind the eye", 0, 0, 50, 2, 2, 0},
        {"across the near plane", 0, 0, 0, 1, 1, 1},
        {"across the far plane", 0, 0, -320, 5, 5, 1},
        {"beyond the far plane", 0, 0, -400, 5, 5, 0},
        {"across the right plane", 47, 0, -50, 2, 2, 1},
        {"right of the frustum, straddling top and bottom", 1000, 0, -50, 10, 500, 0},
        {"tall box: the height reaches only upward", 0, -60, -50, 2, 70, 1},
    };
    for (const auto& k : cases)
        EXPECT_EQ(camera_cube_in_frustum(k.x, k.y, k.z, k.h, k.e), k.want) << k.name;
}
