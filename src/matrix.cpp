/*
 * Edits 4x4 matrices in place through matrix_current, so whatever matrix_select chose last is what
 * the next call changes. The transforms multiply on the right, which means the one issued last
 * reaches a vertex first; matrix_multiply alone puts its argument on the left. Push and pop copy
 * whole matrices without noting where they came from, so the same matrix must be selected at both.
 * OpenGL sees the result at matrix_upload and matrix_upload_p, which read the three named matrices
 * whatever is selected.
 */
#include "matrix.h"

#include "log.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

namespace {

constexpr float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The rotation and pointing angles use this single-precision pi.
constexpr float PI = 3.1415927F;

// out <- a * b; out may alias neither.
void multiply_into(const float* a, const float* b, float* out) {
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
            out[c * 4 + r] = a[r] * b[c * 4] + a[4 + r] * b[c * 4 + 1] + a[8 + r] * b[c * 4 + 2] +
                             a[12 + r] * b[c * 4 + 3];
}

// current <- current * m
void multiply_right(const float* m) {
    float out[16];
    multiply_into(matrix_current, m, out);
    std::memcpy(matrix_current, out, sizeof out);
}

void normalise(double* v) {
    double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0)
        return;
    for (int i = 0; i < 3; i++)
        v[i] /= length;
}

void cross(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

} // namespace

float matrix_model[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
float matrix_view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
float matrix_projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
float* matrix_current = matrix_view;
float matrix_stack[MATRIX_STACK_SIZE][16];
int32_t matrix_stack_index = 0;

void matrix_select(float* m) { matrix_current = m; }

void matrix_identity() { std::memcpy(matrix_current, IDENTITY, sizeof IDENTITY); }

void matrix_load(const float* m) { std::memmove(matrix_current, m, 16 * sizeof(float)); }

void matrix_multiply(const float* n) {
    float out[16];
    multiply_into(n, matrix_current, out);
    std::memcpy(matrix_current, out, sizeof out);
}

void matrix_translate(float x, float y, float z) {
    float* m = matrix_current;
    // A right-hand translation changes the fourth column alone and moves along the already
    // transformed axes: after a scale by 2, translate(1, 0, 0) adds 2 to entry 12.
    for (int r = 0; r < 4; r++)
        m[12 + r] += m[r] * x + m[4 + r] * y + m[8 + r] * z;
}

void matrix_rotate(float angle, float x, float y, float z) {
    float length = std::sqrt(x * x + y * y + z * z);
    if (length == 0)
        return;
    if (length != 1) {
        x /= length;
        y /= length;
        z /= length;
    }
    float c = std::cos(angle * PI / 180.0F);
    float s = std::sin(angle * PI / 180.0F);
    float k = 1 - c;
    const float r[16] = {
        x * x * k + c,     y * x * k + z * s, x * z * k - y * s, 0,
        x * y * k - z * s, y * y * k + c,     y * z * k + x * s, 0,
        x * z * k + y * s, y * z * k - x * s, z * z * k + c,     0,
        0,                 0,                 0,                 1,
    };
    multiply_right(r);
}

void matrix_scale(float s) {
    // Entries 12 to 15 stay as they are, so the scaling is about the local origin and does not
    // move it.
    for (int i = 0; i < 12; i++)
        matrix_current[i] *= s;
}

void matrix_scale3(float x, float y, float z) {
    for (int r = 0; r < 4; r++) {
        matrix_current[r] *= x;
        matrix_current[4 + r] *= y;
        matrix_current[8 + r] *= z;
    }
}

// A turn about y takes +x to the horizontal heading, then a turn about the new z lifts it by
// asin(y), which needs the unit length made here. For (0, 0, 1) the yaw is -90 degrees and the
// pitch is skipped.
void matrix_point_to(float x, float y, float z) {
    float length = std::sqrt(x * x + y * y + z * z);
    if (length > 0) {
        x /= length;
        y /= length;
        z /= length;
    }
    matrix_rotate(-std::atan2(z, x) * 180.0F / PI, 0, 1, 0);
    if (y != 0)
        matrix_rotate(std::asin(y) * 180.0F / PI, 0, 0, 1);
}

void matrix_ortho(float left, float right, float bottom, float top, float near, float far) {
    float* m = matrix_current;
    float tx = -(right + left) / (right - left);
    float ty = -(top + bottom) / (top - bottom);
    float tz = -(far + near) / (far - near);
    // The translation column is computed from the unscaled columns, so it has to come before the
    // scaling loop. With left 0 and right 800, tx is -1 and x = 800 lands on 2 - 1 = 1.
    for (int r = 0; r < 4; r++)
        m[12 + r] += tx * m[r] + ty * m[4 + r] + tz * m[8 + r];
    for (int r = 0; r < 4; r++) {
        m[r] *= 2 / (right - left);
        m[4 + r] *= 2 / (top - bottom);
        m[8 + r] *= -2 / (far - near);
    }
}

void matrix_perspective(float fovy, float aspect, float near, float far) {
    float* m = matrix_current;
    float f = 1.0F / std::tan(fovy * 0.5F / 180.0F * PI);
    float t = (near + far) / (near - far);
    float w = 2 * near * far / (near - far);
    for (int r = 0; r < 4; r++) {
        m[r] *= f / aspect;
        m[4 + r] *= f;
        // Columns 2 and 3 both need the old column 2, hence the copy. On an identity matrix, near
        // 1 and far 3 give t = -2 and w = -3: z = -1 becomes -1 and z = -3 becomes 3 / 3 = 1.
        float column2 = m[8 + r];
        m[8 + r] = column2 * t - m[12 + r];
        m[12 + r] = column2 * w;
    }
}

void matrix_lookAt(double eye_x, double eye_y, double eye_z, double centre_x, double centre_y,
                   double centre_z, double up_x, double up_y, double up_z) {
    double f[3] = {centre_x - eye_x, centre_y - eye_y, centre_z - eye_z};
    double u[3] = {up_x, up_y, up_z};
    normalise(f);
    normalise(u);
    double s[3];
    // s points right and v up. The given up need not be perpendicular to the view direction but
    // must not be parallel to it, since s would then be zero.
    cross(f, u, s);
    normalise(s);
    double v[3];
    cross(s, f, v);
    const float r[16] = {
        static_cast<float>(s[0]), static_cast<float>(v[0]), static_cast<float>(-f[0]), 0,
        static_cast<float>(s[1]), static_cast<float>(v[1]), static_cast<float>(-f[1]), 0,
        static_cast<float>(s[2]), static_cast<float>(v[2]), static_cast<float>(-f[2]), 0,
        0,                        0,                        0,                         1,
    };
    multiply_right(r);
    matrix_translate(static_cast<float>(-eye_x), static_cast<float>(-eye_y), static_cast<float>(-eye_z));
}

void matrix_push() {
    if (matrix_stack_index >= MATRIX_STACK_SIZE) {
        log_fatal("Matrix stack overflow!");
        return;
    }
    std::memcpy(matrix_stack[matrix_stack_index++], matrix_current, 16 * sizeof(float));
}

void matrix_pop() {
    if (matrix_stack_index <= 0) {
        log_fatal("Matrix stack underflow!");
        return;
    }
    std::memcpy(matrix_current, matrix_stack[--matrix_stack_index], 16 * sizeof(float));
}

void matrix_vector(float* v) {
    const float* m = matrix_current;
    float out[4];
    // Each row reads the whole old v, so the results are gathered before v is overwritten.
    for (int r = 0; r < 4; r++)
        out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
    for (int i = 0; i < 3; i++)
        v[i] = out[i] / out[3];
    v[3] = out[3];
}

void matrix_upload() {
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(matrix_view);
    glMultMatrixf(matrix_model);
}

void matrix_upload_p() {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(matrix_projection);
}
