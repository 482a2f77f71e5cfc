// Vector, matrix and tensor arithmetic: results that share storage with an
// argument, degree trigonometry in single precision, the singular cases.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "crystal/arith.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace torv {
namespace {

using Mat = std::array<float, 9>;  // column by column
using test::Terminal;

// Element (i, j) from 1.
float el(const Mat& A, int i, int j) { return A[(i - 1) + 3 * (j - 1)]; }

// A matrix written row by row, as it reads on paper.
Mat rows(std::array<float, 9> r) {
  Mat A;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) A[i + 3 * j] = r[3 * i + j];
  return A;
}

const Mat IDENT = rows({1, 0, 0, 0, 1, 0, 0, 0, 1});
const Mat A = rows({1, 2, 3, 0, 1, 4, 5, 6, 0});  // determinant 1
const Mat B = rows({2, -1, 0, 1, 3, 1, 0, 2, -2});

Mat product(const Mat& P, const Mat& Q) {
  Mat C{};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      float s = 0;
      for (int k = 1; k <= 3; ++k) s += el(P, i, k) * el(Q, k, j);
      C[(i - 1) + 3 * (j - 1)] = s;
    }
  return C;
}

Mat transpose(const Mat& P) {
  Mat T{};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) T[(i - 1) + 3 * (j - 1)] = el(P, j, i);
  return T;
}

TEST(MatrixProducts, ResultMayOverwriteAnArgument) {
  const Mat AB = product(A, B);
  Mat c{};
  MULMM(A.data(), B.data(), c.data());
  EXPECT_EQ(c, AB);
  Mat a = A;
  MULMM(a.data(), B.data(), a.data());
  EXPECT_EQ(a, AB);
  Mat b = B;
  MULMM(A.data(), b.data(), b.data());
  EXPECT_EQ(b, AB);

  // MULTMM(A, B, C) is (B transposed) A.
  MULTMM(A.data(), IDENT.data(), c.data());
  EXPECT_EQ(c, A);
  MULTMM(IDENT.data(), B.data(), c.data());
  EXPECT_EQ(c, transpose(B));
  a = A;
  MULTMM(a.data(), B.data(), a.data());
  EXPECT_EQ(a, product(transpose(B), A));

  float x[3] = {1, -2, 3};
  MULMV(A.data(), x, x);
  EXPECT_EQ((std::array<float, 3>{x[0], x[1], x[2]}), (std::array<float, 3>{6, 10, -7}));
  float y[3] = {1, -2, 3};
  MULTMV(A.data(), y, y);
  EXPECT_EQ((std::array<float, 3>{y[0], y[1], y[2]}), (std::array<float, 3>{16, 18, -5}));
}

TEST(ScalarProducts, MetricOfTheIdentityIsThePlainProduct) {
  const float x[3] = {0.3f, -1.25f, 7.5f};
  const float y[3] = {2.0f, 0.5f, -0.125f};
  EXPECT_EQ(GDOT(x, IDENT.data(), y), DOT3(x, y));
  // Under a metric: x^T G y.
  const Mat G = rows({4, 1, 0, 1, 9, 2, 0, 2, 16});
  const float u[3] = {1, 0, 0};
  const float v[3] = {0, 1, 1};
  EXPECT_EQ(GDOT(u, G.data(), v), 1.0f);
  EXPECT_EQ(GDOT(v, G.data(), v), 29.0f);
}

TEST(DegreeTrigonometry, SinglePrecisionValues) {
  EXPECT_EQ(COSDEG(60.0f), 0.5f);
  EXPECT_EQ(SINDEG(30.0f), 0.5f);
  EXPECT_EQ(TANDEG(45.0f), 1.0f);
  EXPECT_EQ(COSDEG(0.0f), 1.0f);
  EXPECT_EQ(SINDEG(90.0f), 1.0f);
  EXPECT_EQ(COSDEG(180.0f), -1.0f);
  // The factor 0.017453292 in single precision is a little short of pi/180,
  // so the cosine of 90 degrees is about 1.2E-8, not 0.
  EXPECT_GT(COSDEG(90.0f), 1.0e-8f);
  EXPECT_LT(COSDEG(90.0f), 1.4e-8f);
  EXPECT_NEAR(COSDEG(120.0f), -0.5f, 1e-7f);
}

TEST(DegreeTrigonometry, ArcCosineLimitsItsArgument) {
  struct Case {
    float ca;
    float degrees;
    float ca_after;
  };
  const Case cases[] = {
      {1.0f, 0.0f, 1.0f},    {0.0f, 90.0f, 0.0f},   {-1.0f, 180.0f, -1.0f},
      {1.2f, 0.0f, 1.0f},    {-1.5f, 180.0f, -1.0f}, {0.5f, 60.0f, 0.5f},
      {-0.5f, 120.0f, -0.5f},
  };
  for (const auto& c : cases) {
    float ca = c.ca;
    EXPECT_NEAR(ACOSDG(ca), c.degrees, 2e-5f) << c.ca;
    EXPECT_EQ(ca, c.ca_after) << c.ca;
  }
}

TEST(FractionalParts, IntoTheCell) {
  struct Case {
    float x, y;
  };
  const Case cases[] = {
      {-0.25f, 0.75f}, {1.5f, 0.5f}, {0.99995f, 0.0f}, {-1.0f, 0.0f}, {2.0f, 0.0f},
      {0.9998f, 0.9998f}, {-0.00002f, 0.0f}, {-3.125f, 0.875f}, {0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    const float x[3] = {c.x, 0.25f, 0.0f};
    float y[3];
    FRAC3(x, y);
    EXPECT_NEAR(y[0], c.y, 1e-6f) << c.x;
    EXPECT_GE(y[0], 0.0f);
    EXPECT_LT(y[0], 1.0f);
  }
}

TEST(Inverse, DeterminantAndInverseInPlace) {
  EXPECT_EQ(DET3(IDENT.data()), 1.0f);
  EXPECT_EQ(DET3(A.data()), 1.0f);
  EXPECT_EQ(DET3(B.data()), -18.0f);

  Terminal term;
  Mat a = A;
  INV3(a.data(), a.data());
  EXPECT_EQ(a, rows({-24, 18, 5, 20, -15, -4, -5, 4, 1}));
  Mat b = B;
  INVM3(b.data());
  const Mat check = product(B, b);
  for (int n = 0; n < 9; ++n) EXPECT_NEAR(check[n], IDENT[n], 1e-6f) << n;
  EXPECT_EQ(term.output(), "");
}

TEST(Inverse, SingularMatrix) {
  Terminal term;
  Mat zero{};
  Mat inv;
  inv.fill(5.0f);
  INV3(zero.data(), inv.data());
  EXPECT_EQ(inv, Mat{});  // every cofactor is 0
  EXPECT_EQ(term.output(), " Matrix is SINGULAR.  Determinant set to 1.0E-30\n");

  // A determinant that is tiny but not zero goes through without a message,
  // divided by 1.0E-30 at least.
  term.clear();
  const Mat tiny = rows({1e-11f, 0, 0, 0, 1e-11f, 0, 0, 0, 1e-11f});
  INV3(tiny.data(), inv.data());
  EXPECT_EQ(term.output(), "");
  EXPECT_NEAR(inv[0], 1e8f, 1e3f);
}

TEST(MetricTensor, CellVolumeAndReciprocalMetric) {
  struct Case {
    std::array<float, 3> abc, ang;
    float vol;
  };
  const Case cases[] = {
      {{10, 10, 10}, {90, 90, 90}, 1000.0f},
      {{5, 6, 7}, {90, 90, 90}, 210.0f},
      {{4, 4, 6}, {90, 90, 120}, 83.1384f},
      {{5.1f, 6.2f, 7.3f}, {81.5f, 95.25f, 103.75f}, 0},
  };
  for (const auto& c : cases) {
    float rg[6], vol = -1;
    METTEN(c.abc.data(), c.ang.data(), rg, vol);
    // Reference in double precision.
    double G[3][3];
    const double d2r = M_PI / 180.0;
    for (int i = 0; i < 3; ++i) G[i][i] = double(c.abc[i]) * c.abc[i];
    G[0][1] = G[1][0] = double(c.abc[0]) * c.abc[1] * std::cos(c.ang[2] * d2r);
    G[0][2] = G[2][0] = double(c.abc[0]) * c.abc[2] * std::cos(c.ang[1] * d2r);
    G[1][2] = G[2][1] = double(c.abc[1]) * c.abc[2] * std::cos(c.ang[0] * d2r);
    const double det = G[0][0] * (G[1][1] * G[2][2] - G[1][2] * G[2][1]) -
                       G[0][1] * (G[1][0] * G[2][2] - G[1][2] * G[2][0]) +
                       G[0][2] * (G[1][0] * G[2][1] - G[1][1] * G[2][0]);
    if (c.vol > 0) {
      EXPECT_NEAR(vol, c.vol, 1e-3f);
    }
    EXPECT_NEAR(vol, std::sqrt(det), 1e-5 * std::sqrt(det));
    const double inv[6] = {(G[1][1] * G[2][2] - G[1][2] * G[2][1]) / det,
                           (G[0][0] * G[2][2] - G[0][2] * G[2][0]) / det,
                           (G[0][0] * G[1][1] - G[0][1] * G[1][0]) / det,
                           2 * (G[0][2] * G[2][1] - G[0][1] * G[2][2]) / det,
                           2 * (G[0][1] * G[1][2] - G[0][2] * G[1][1]) / det,
                           2 * (G[0][2] * G[1][0] - G[0][0] * G[1][2]) / det};
    for (int n = 0; n < 6; ++n) EXPECT_NEAR(rg[n], inv[n], 1e-5 * std::abs(inv[0]) + 1e-9) << n;
  }

  // Cubic cell: the off-diagonal terms are tiny but not zero.
  const float abc[3] = {10, 10, 10}, ang[3] = {90, 90, 90};
  float rg[6], vol;
  METTEN(abc, ang, rg, vol);
  EXPECT_EQ(vol, 1000.0f);
  for (int n = 0; n < 3; ++n) EXPECT_FLOAT_EQ(rg[n], 0.01f);
  for (int n = 3; n < 6; ++n) EXPECT_LT(std::abs(rg[n]), 1e-9f);
}

TEST(MetricTensor, DegenerateCellLeavesTheTensor) {
  const float abc[3] = {1, 1, 1}, ang[3] = {0, 0, 0};
  float rg[6] = {1, 2, 3, 4, 5, 6}, vol = -1;
  Terminal term;
  METTEN(abc, ang, rg, vol);
  EXPECT_EQ(vol, 0.0f);
  EXPECT_EQ((std::array<float, 6>{rg[0], rg[1], rg[2], rg[3], rg[4], rg[5]}),
            (std::array<float, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(term.output(), "");
}

TEST(LinearSolver, Systems) {
  // A zero first pivot is handled by the row exchange: exact solution.
  const Mat P = rows({0, 1, 0, 1, 0, 0, 0, 0, 1});
  float b[3] = {1, 2, 3};
  float x[3];
  SOLV3(P.data(), x, b, 1);
  EXPECT_EQ((std::array<float, 3>{x[0], x[1], x[2]}), (std::array<float, 3>{2, 1, 3}));
  // X may be B.
  SOLV3(P.data(), b, b, 1);
  EXPECT_EQ((std::array<float, 3>{b[0], b[1], b[2]}), (std::array<float, 3>{2, 1, 3}));

  // A triclinic metric with B the identity gives its inverse, every term of
  // the back substitution in use.
  const float abc[3] = {5.1f, 6.2f, 7.3f}, ang[3] = {81.5f, 95.25f, 103.75f};
  Mat G{};
  for (int i = 0; i < 3; ++i) G[4 * i] = abc[i] * abc[i];
  G[1] = G[3] = abc[0] * abc[1] * COSDEG(ang[2]);
  G[2] = G[6] = abc[0] * abc[2] * COSDEG(ang[1]);
  G[5] = G[7] = abc[1] * abc[2] * COSDEG(ang[0]);
  Mat X = IDENT;
  const Mat Gsaved = G;
  SOLV3(G.data(), X.data(), X.data(), 3);
  EXPECT_EQ(G, Gsaved);  // A is not changed
  const Mat check = product(G, X);
  for (int n = 0; n < 9; ++n) EXPECT_NEAR(check[n], IDENT[n], 2e-6f) << n;
  Mat inv;
  INV3(G.data(), inv.data());
  for (int n = 0; n < 9; ++n) EXPECT_NEAR(X[n], inv[n], 1e-6f) << n;

  // Two columns only: the third column of X is left alone.
  Mat two = IDENT;
  two[6] = 42;
  two[7] = 43;
  two[8] = 44;
  SOLV3(A.data(), two.data(), two.data(), 2);
  EXPECT_EQ(two[6], 42.0f);
  EXPECT_NEAR(two[0], -24.0f, 1e-4f);
  EXPECT_NEAR(two[3], 18.0f, 1e-4f);
}

TEST(LinearSolver, SingularSystemsStayFinite) {
  const Mat singular[] = {
      Mat{},
      rows({1, 2, 3, 2, 4, 6, 1, 1, 1}),
      rows({1, 0, 0, 0, 1, 0, 0, 0, 0}),
      rows({-2, 0, 0, 0, -3, 0, 0, 0, 0}),  // largest diagonal negative: pivot 1.0E-16
  };
  for (const Mat& M : singular) {
    float b[3] = {1, 1, 1};
    float x[3];
    SOLV3(M.data(), x, b, 1);
    for (float v : x) EXPECT_TRUE(std::isfinite(v)) << v;
  }
  // The values that come out depend on the pivot chosen and on the number
  // that replaces a zero pivot.
  struct Exact {
    const char* name;
    Mat M;
    std::array<float, 3> x;
  };
  const Exact exact[] = {
      // 1.0E-15 times the largest diagonal element.
      {"largest diagonal 4", rows({4, 0, 0, 0, 2, 0, 0, 0, 0}), {1, 1, 1.0f / 4e-15f}},
      // The largest diagonal element is negative: 1.0E-16.
      {"negative diagonal", rows({-4, 0, 0, 0, -2, 0, 0, 0, 0}), {-1, -1, 1.0f / 1e-16f}},
      // A first column of zeros takes row 3 as the pivot row (the later row
      // wins on equal magnitudes): rows 1 and 3 are exchanged before the
      // zero pivot is replaced.  Without the exchange x would be about
      // (-2.5E29, 1, 5E14).
      {"column of zeros", rows({0, 0, 1, 0, 2, 0, 0, 0, 0}), {1.0f / 2e-15f, 1, 4}},
  };
  for (const auto& c : exact) {
    const float b[3] = {4, 2, 1};
    float x[3];
    SOLV3(c.M.data(), x, b, 1);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(x[i], c.x[static_cast<std::size_t>(i)]) << c.name << " " << i;
  }
}

TEST(Tensors, TransformAndSymmetrise) {
  const float U[6] = {0.011f, 0.022f, 0.033f, 0.0012f, 0.0013f, 0.0023f};
  struct Case {
    const char* name;
    std::array<int, 9> R;  // row by row
    std::array<float, 6> V;
  };
  const Case cases[] = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {U[0], U[1], U[2], U[3], U[4], U[5]}},
      {"inversion", {-1, 0, 0, 0, -1, 0, 0, 0, -1}, {U[0], U[1], U[2], U[3], U[4], U[5]}},
      {"twofold z", {-1, 0, 0, 0, -1, 0, 0, 0, 1}, {U[0], U[1], U[2], U[3], -U[4], -U[5]}},
      {"fourfold z (-y,x,z)", {0, -1, 0, 1, 0, 0, 0, 0, 1}, {U[1], U[0], U[2], -U[3], -U[5], U[4]}},
      {"threefold z (-y,x-y,z)", {0, -1, 0, 1, -1, 0, 0, 0, 1},
       {U[1], U[0] - 2 * U[3] + U[1], U[2], -U[3] + U[1], -U[5], U[4] - U[5]}},
  };
  for (const auto& c : cases) {
    int R[9];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) R[i + 3 * j] = c.R[3 * i + j];
    float V[6];
    TRNTEN(U, R, V);
    for (int n = 0; n < 6; ++n) EXPECT_NEAR(V[n], c.V[n], 1e-8f) << c.name << " " << n;
  }
  // The result may be written over U.
  float W[6] = {U[0], U[1], U[2], U[3], U[4], U[5]};
  const int twofold[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
  TRNTEN(W, twofold, W);
  EXPECT_EQ(W[4], -U[4]);

  const Mat S = rows({1, 2, 3, 2, 4, 5, 3, 5, 6});
  float T[6];
  SYMTEN(S.data(), T, 1);
  EXPECT_EQ((std::array<float, 6>{T[0], T[1], T[2], T[3], T[4], T[5]}), (std::array<float, 6>{1, 4, 6, 2, 3, 5}));
  SYMTEN(S.data(), T, 0);
  EXPECT_EQ((std::array<float, 6>{T[0], T[1], T[2], T[3], T[4], T[5]}), (std::array<float, 6>{1, 4, 6, 4, 6, 10}));
  const Mat N = rows({1, 2, 3, 4, 5, 6, 7, 8, 9});
  SYMTEN(N.data(), T, 1);
  EXPECT_EQ((std::array<float, 6>{T[0], T[1], T[2], T[3], T[4], T[5]}), (std::array<float, 6>{1, 5, 9, 3, 5, 7}));
}

}  // namespace
}  // namespace torv
