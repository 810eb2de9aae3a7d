#pragma once
// The model, view and projection matrices, one shared eight-deep stack, and the
// upload to the fixed-function pipeline. Render thread only.
// A matrix is 16 floats in column-major (OpenGL) order: entry c*4 + r is row r,
// column c; the translation is in entries 12, 13, 14.
#include <cstdint>

extern float matrix_model[16];
extern float matrix_view[16];
extern float matrix_projection[16];
// The matrix every editing operation acts on; starts at matrix_view.
extern float* matrix_current;

constexpr int MATRIX_STACK_SIZE = 8;
extern float matrix_stack[MATRIX_STACK_SIZE][16];
extern int32_t matrix_stack_index; // 0..8, 0 between frames

void matrix_select(float* m);
void matrix_identity();
void matrix_load(const float* m);
// current <- n * current (n applies after the current transform).
void matrix_multiply(const float* n);
// current <- current * T(x, y, z).
void matrix_translate(float x, float y, float z);
// current <- current * R(angle in degrees, axis); the axis is normalised first and
// a zero axis leaves the matrix unchanged.
void matrix_rotate(float angle, float x, float y, float z);
// Multiplies columns 0, 1, 2 by s.
void matrix_scale(float s);
void matrix_scale3(float x, float y, float z);
// Turns local +x towards the direction (need not be unit length).
void matrix_point_to(float x, float y, float z);
void matrix_ortho(float left, float right, float bottom, float top, float near, float far);
// fovy in degrees.
void matrix_perspective(float fovy, float aspect, float near, float far);
// current <- current * view rotation, then translated by -eye.
void matrix_lookAt(double eye_x, double eye_y, double eye_z, double centre_x, double centre_y,
                   double centre_z, double up_x, double up_y, double up_z);
// Saves current on the stack; full: logs "Matrix stack overflow!" and changes nothing.
void matrix_push();
// Restores current from the stack; empty: logs "Matrix stack underflow!" and changes nothing.
void matrix_pop();
// v <- current * v, then x, y, z divided by the new w (w keeps the new w).
void matrix_vector(float* v);
// GL modelview <- view * model.
void matrix_upload();
// GL projection <- projection.
void matrix_upload_p();
