// Vector, matrix and tensor arithmetic in single precision.
#include "crystal/arith.h"

#include <cmath>
#include <cstdio>

#include "runtime/units.h"

namespace torv {

namespace {

// Degrees to radians: the single-precision value of pi/180.  The product with
// an angle is formed in double precision, so that the cosine of 60 degrees
// rounds to exactly 0.5 and that of 90 degrees to about 1.2E-8.
constexpr double DEG2RAD = static_cast<double>(0.017453292f);
constexpr double RAD2DEG = static_cast<double>(57.29578f);

// Element (i, j), 1-based, of a column-major 3x3 float[9].
inline float& at(float* A, int i, int j) { return A[(i - 1) + 3 * (j - 1)]; }
inline float at(const float* A, int i, int j) { return A[(i - 1) + 3 * (j - 1)]; }

}  // namespace

// C = A B, built in W so that C may share storage with A or B.
void MULMM(const float* A, const float* B, float* C) {
  float W[9];
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      float s = 0.0f;
      for (int k = 1; k <= 3; ++k) s += at(A, i, k) * at(B, k, j);
      at(W, i, j) = s;
    }
  for (int n = 0; n < 9; ++n) C[n] = W[n];
}

// C = B^T A: element (i, j) is the sum over k of B(k, i) A(k, j); W again allows aliasing.
void MULTMM(const float* A, const float* B, float* C) {
  float W[9];
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      float s = 0.0f;
      for (int k = 1; k <= 3; ++k) s += at(B, k, i) * at(A, k, j);
      at(W, i, j) = s;
    }
  for (int n = 0; n < 9; ++n) C[n] = W[n];
}

void MULMV(const float* A, const float* X, float* Y) {
  float W[3];
  for (int i = 1; i <= 3; ++i) {
    float s = 0.0f;
    for (int k = 1; k <= 3; ++k) s += at(A, i, k) * X[k - 1];
    W[i - 1] = s;
  }
  for (int n = 0; n < 3; ++n) Y[n] = W[n];
}

// Y = A^T X: component i is column i of A dotted with X.
void MULTMV(const float* A, const float* X, float* Y) {
  float W[3];
  for (int i = 1; i <= 3; ++i) {
    float s = 0.0f;
    for (int k = 1; k <= 3; ++k) s += at(A, k, i) * X[k - 1];
    W[i - 1] = s;
  }
  for (int n = 0; n < 3; ++n) Y[n] = W[n];
}

float DOT3(const float* X, const float* Y) {
  float s = X[0] * Y[0];
  s += X[1] * Y[1];
  s += X[2] * Y[2];
  return s;
}

// X^T G Y, summed row by row of G.
float GDOT(const float* X, const float* G, const float* Y) {
  float s = 0.0f;
  for (int i = 1; i <= 3; ++i) {
    float row = at(G, i, 1) * Y[0];
    row += at(G, i, 2) * Y[1];
    row += at(G, i, 3) * Y[2];
    s += X[i - 1] * row;
  }
  return s;
}

void ADD3(const float* X, const float* Y, float* Z) {
  for (int i = 0; i < 3; ++i) Z[i] = X[i] + Y[i];
}

void SUB3(const float* X, const float* Y, float* Z) {
  for (int i = 0; i < 3; ++i) Z[i] = X[i] - Y[i];
}

void SCAL3(const float* X, float S, float* Y) {
  for (int i = 0; i < 3; ++i) Y[i] = S * X[i];
}

float SINDEG(float D) { return static_cast<float>(std::sin(static_cast<double>(D) * DEG2RAD)); }
float COSDEG(float D) { return static_cast<float>(std::cos(static_cast<double>(D) * DEG2RAD)); }
float TANDEG(float D) { return static_cast<float>(std::tan(static_cast<double>(D) * DEG2RAD)); }

// CA is clamped in place, so the caller's value outside [-1, 1] becomes plus or minus 1. The angle
// is atan(sqrt(1 - c^2) / c), plus 180 for negative c: -0.5 gives -60 + 180 = 120.
float ACOSDG(float& CA) {
  if (std::fabs(CA) > 1.0f) CA = CA < 0.0f ? -1.0f : 1.0f;
  // Zero would divide by zero below.
  if (CA == 0.0f) return 90.0f;
  const float s = std::sqrt(1.0f - CA * CA);
  const float q = s / CA;
  double deg = std::atan(static_cast<double>(q)) * RAD2DEG;
  if (CA < 0.0f) deg += 180.0;
  return static_cast<float>(deg);
}

// fmod keeps the sign, so -0.25 becomes -0.25, then 0.75; a result above 0.9999, as from -0.00001,
// snaps to 0.
void FRAC3(const float* X, float* Y) {
  for (int i = 0; i < 3; ++i) {
    float t = std::fmod(X[i], 1.0f);
    t = std::fmod(t + 1.0f, 1.0f);
    Y[i] = t > 0.9999f ? 0.0f : t;
  }
}

// Expansion along row 1; the cyclic indices i1, i2 supply the cofactor signs.
float DET3(const float* A) {
  float d = 0.0f;
  for (int i = 1; i <= 3; ++i) {
    const int i1 = (i % 3) + 1;
    const int i2 = ((i + 1) % 3) + 1;
    d += at(A, 1, i) * (at(A, 2, i1) * at(A, 3, i2) - at(A, 3, i1) * at(A, 2, i2));
  }
  return d;
}

// B = A^-1 as the transposed cofactor matrix over D, built in W so that B may be A, as INVM3
// needs.
void INV3(const float* A, float* B) {
  float D = DET3(A);
  if (D == 0.0f) WRITE(TERMINAL_OUT, "(A)", {" Matrix is SINGULAR.  Determinant set to 1.0E-30"});
  // A determinant smaller than 1.0E-30 keeps its sign (zero counts as positive) and is raised to
  // that size, so the result stays finite.
  if (std::fabs(D) < 1.0e-30f) D = D < 0.0f ? -1.0e-30f : 1.0e-30f;
  float W[9];
  for (int i = 1; i <= 3; ++i) {
    const int i1 = (i % 3) + 1;
    const int i2 = ((i + 1) % 3) + 1;
    for (int j = 1; j <= 3; ++j) {
      const int j1 = (j % 3) + 1;
      const int j2 = ((j + 1) % 3) + 1;
      at(W, j, i) = (at(A, i1, j1) * at(A, i2, j2) - at(A, i1, j2) * at(A, i2, j1)) / D;
    }
  }
  for (int n = 0; n < 9; ++n) B[n] = W[n];
}

void INVM3(float* A) { INV3(A, A); }

// Solves A X = B for N column-major right-hand sides, with N clipped to 3; A and B are copied and
// left unchanged. Columns 1 and 2 are eliminated with partial pivoting.
void SOLV3(const float* A, float* X, const float* B, int N) {
  if (N < 1) return;
  if (N > 3) N = 3;
  float W[9];
  float WB[9];
  for (int n = 0; n < 9; ++n) W[n] = A[n];
  for (int n = 0; n < 3 * N; ++n) WB[n] = B[n];

  for (int K = 1; K <= 2; ++K) {
    int P = K;
    float big = 0.0f;
    for (int I = K; I <= 3; ++I) {
      // With >=, the last row of equal largest size becomes the pivot.
      if (std::fabs(at(W, I, K)) >= big) {
        big = std::fabs(at(W, I, K));
        P = I;
      }
    }
    if (P != K) {
      for (int J = K; J <= 3; ++J) {
        const float t = at(W, K, J);
        at(W, K, J) = at(W, P, J);
        at(W, P, J) = t;
      }
      for (int J = 1; J <= N; ++J) {
        const float t = at(WB, K, J);
        at(WB, K, J) = at(WB, P, J);
        at(WB, P, J) = t;
      }
    }
    // A zero pivot means the entries below it are zero too, so nothing is eliminated.
    if (at(W, K, K) == 0.0f) continue;
    for (int I = K + 1; I <= 3; ++I) {
      if (at(W, I, K) == 0.0f) continue;
      const float F = at(W, I, K) / at(W, K, K);
      at(W, I, K) = 0.0f;
      for (int J = K + 1; J <= 3; ++J) at(W, I, J) -= F * at(W, K, J);
      for (int J = 1; J <= N; ++J) at(WB, I, J) -= F * at(WB, K, J);
    }
  }

  // A zero pivot becomes a tiny number relative to the diagonal, so that a
  // singular system (the eigenvector search makes them on purpose) still
  // gives finite values.
  for (int I = 1; I <= 3; ++I) {
    if (at(W, I, I) != 0.0f) continue;
    // dmax is the largest signed diagonal, so negative or tiny diagonals fall to the floor
    // 1.0E-16.
    float dmax = at(W, 1, 1);
    if (at(W, 2, 2) > dmax) dmax = at(W, 2, 2);
    if (at(W, 3, 3) > dmax) dmax = at(W, 3, 3);
    const float r = 1.0e-15f * dmax;
    at(W, I, I) = r > 1.0e-16f ? r : 1.0e-16f;
  }

  for (int J = 1; J <= N; ++J) {
    for (int I = 3; I >= 1; --I) {
      float s = at(WB, I, J);
      for (int L = I + 1; L <= 3; ++L) s -= at(W, I, L) * at(X, L, J);
      at(X, I, J) = s / at(W, I, I);
    }
  }
}

// U is stored as U11, U22, U33, U12, U13, U23; the result is V = R U R^T in the same order, with R
// integer and column-major. Built in W so V may be U.
void TRNTEN(const float* U, const int* R, float* V) {
  const float S[9] = {U[0], U[3], U[4], U[3], U[1], U[5], U[4], U[5], U[2]};
  static const int IA[6] = {1, 2, 3, 1, 1, 2};
  static const int IB[6] = {1, 2, 3, 2, 3, 3};
  float W[6];
  for (int n = 0; n < 6; ++n) {
    const int a = IA[n];
    const int b = IB[n];
    float s = 0.0f;
    for (int j = 1; j <= 3; ++j)
      for (int k = 1; k <= 3; ++k)
        s += static_cast<float>(R[(a - 1) + 3 * (j - 1)]) * at(S, j, k) *
             static_cast<float>(R[(b - 1) + 3 * (k - 1)]);
    W[n] = s;
  }
  for (int n = 0; n < 6; ++n) V[n] = W[n];
}

// The off-diagonal pairs are summed: a symmetric A with A12 = 0.3 gives 0.6, or 0.3 with IFLG = 1.
void SYMTEN(const float* A, float* T, int IFLG) {
  float W[6] = {at(A, 1, 1), at(A, 2, 2), at(A, 3, 3), at(A, 1, 2) + at(A, 2, 1),
                at(A, 1, 3) + at(A, 3, 1), at(A, 2, 3) + at(A, 3, 2)};
  if (IFLG == 1)
    for (int n = 3; n < 6; ++n) W[n] *= 0.5f;
  for (int n = 0; n < 6; ++n) T[n] = W[n];
}

// G12 uses gamma, G13 beta and G23 alpha. RG receives G^-1 in six components with its
// off-diagonals doubled; a zero determinant sets VOL to 0 and leaves RG untouched.
void METTEN(const float* ABC, const float* ANG, float* RG, float& VOL) {
  float G[9];
  for (int i = 1; i <= 3; ++i) at(G, i, i) = ABC[i - 1] * ABC[i - 1];
  at(G, 1, 2) = at(G, 2, 1) = ABC[0] * ABC[1] * COSDEG(ANG[2]);
  at(G, 1, 3) = at(G, 3, 1) = ABC[0] * ABC[2] * COSDEG(ANG[1]);
  at(G, 2, 3) = at(G, 3, 2) = ABC[1] * ABC[2] * COSDEG(ANG[0]);
  const float D = DET3(G);
  if (D == 0.0f) {
    VOL = 0.0f;
    return;
  }
  VOL = std::sqrt(D);
  INVM3(G);
  SYMTEN(G, RG, 0);
}

bool cell_is_possible(const float* ABC, const float* ANG) {
  double c[3];
  for (int i = 0; i < 3; ++i) {
    // NaN fails the first test as well.
    if (!(ABC[i] > 0.0f) || !std::isfinite(ABC[i])) return false;
    if (!(ANG[i] > 0.0f && ANG[i] < 180.0f)) return false;
    c[i] = std::cos(static_cast<double>(ANG[i]) * (3.14159265358979323846 / 180.0));
  }
  // The determinant of the metric divided by (a b c) squared: the squared
  // volume of a cell of unit edges.  Below a millionth the single-precision
  // metric cannot tell it from a flat or turned-over cell.
  const double det = 1.0 - c[0] * c[0] - c[1] * c[1] - c[2] * c[2] + 2.0 * c[0] * c[1] * c[2];
  // All angles 90 give 1, all 60 give 0.5, and all 120 give 1 - 0.75 - 0.25 = 0, which is
  // rejected.
  return det > 1.0e-6;
}

std::string impossible_cell_line(int IPHASE, const float* ABC, const float* ANG, std::string_view AFTER) {
  char cell[160];
  std::snprintf(cell, sizeof cell, "%g, %g, %g, %g, %g, %g", static_cast<double>(ABC[0]), static_cast<double>(ABC[1]),
                static_cast<double>(ABC[2]), static_cast<double>(ANG[0]), static_cast<double>(ANG[1]),
                static_cast<double>(ANG[2]));
  return " **** The cell of phase " + std::to_string(IPHASE) + " (" + cell +
         ") is impossible: its metric is not positive definite - " + std::string(AFTER) + " ****";
}

}  // namespace torv
