// Vector, matrix and tensor arithmetic of crystallography.
//
// Vectors are 3 floats; 3x3 matrices are 9 floats stored column by column,
// element (i, j) at [(i-1) + 3*(j-1)]; symmetric tensors are 6 floats in the
// order 11, 22, 33, 12, 13, 23.  Everything is single precision, rounded at
// each stored step.  The products build their result in a local work array
// first, so the result may share storage with an argument: MULMM(A, B, A)
// leaves A B in A.  Angles are in degrees.
#pragma once

#include <string>
#include <string_view>

namespace torv {

// C = A B.
void MULMM(const float* A, const float* B, float* C);
// C = (B transposed) A: C(i,j) = sum over k of B(k,i) A(k,j).
void MULTMM(const float* A, const float* B, float* C);
// Y = A X.
void MULMV(const float* A, const float* X, float* Y);
// Y = (A transposed) X.
void MULTMV(const float* A, const float* X, float* Y);

float DOT3(const float* X, const float* Y);
// X . Y under the metric G.
float GDOT(const float* X, const float* G, const float* Y);
void ADD3(const float* X, const float* Y, float* Z);
void SUB3(const float* X, const float* Y, float* Z);
void SCAL3(const float* X, float S, float* Y);

// Degree trigonometry: D times 0.017453292, computed in double precision and
// rounded to single, so that COSDEG(60) is exactly 0.5.
float SINDEG(float D);
float COSDEG(float D);
float TANDEG(float D);
// Arc-cosine in degrees, 0 to 180; CA is first limited to [-1, 1] in place.
float ACOSDG(float& CA);

// Fractional parts in [0, 1); a value above 0.9999 counts as 0.
void FRAC3(const float* X, float* Y);

float DET3(const float* A);
// B = inverse of A (B may be A).  A zero determinant writes
// " Matrix is SINGULAR.  Determinant set to 1.0E-30" on the terminal and goes
// on with a determinant of 1.0E-30.
void INV3(const float* A, float* B);
void INVM3(float* A);
// Solves A X = B for N (1 to 3) columns of 3 by Gaussian elimination with
// partial pivoting; X may be B.  A vanishing pivot is replaced by a tiny
// number, so a singular system still gives finite values.
void SOLV3(const float* A, float* X, const float* B, int N);

// V = R U (R transposed) for a symmetric tensor U and an integer matrix R
// (column by column, as the rotation block of a symmetry operator).
void TRNTEN(const float* U, const int* R, float* V);
// T = A11, A22, A33, A12+A21, A13+A31, A23+A32; the last three halved when
// IFLG is 1.
void SYMTEN(const float* A, float* T, int IFLG);
// Metric of the cell ABC (a, b, c) and ANG (alpha, beta, gamma): VOL its
// volume and RG the reciprocal metric tensor, off-diagonal terms doubled.
// A degenerate cell gives VOL = 0 and leaves RG unchanged.
void METTEN(const float* ABC, const float* ANG, float* RG, float& VOL);

// True when ABC (a, b, c) and ANG (alpha, beta, gamma) describe a cell: finite
// positive lengths and angles whose metric tensor is positive definite (every
// angle between 0 and 180 degrees, and no angle as large as or larger than
// the sum of the other two, nor their sum 360 degrees or more).
bool cell_is_possible(const float* ABC, const float* ANG);

// The line that says so when the cell of phase IPHASE is not possible, ending
// with what the program does instead (AFTER, such as "no PDB file written").
std::string impossible_cell_line(int IPHASE, const float* ABC, const float* ANG, std::string_view AFTER);

}  // namespace torv
