// Orientation of the drawing: rotations against rotation matrices built
// here, the stereo frame, the centroid, the best view checked by the spread
// of the model along the new axes, the frame from reference vectors, the
// eigen solver and the reference-vector dialogue.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "crystal/arith.h"
#include "dialogue/dialogue.h"
#include "kivel/engine.h"
#include "kivel/state.h"
#include "support/fixtures.h"

namespace torv {
namespace {

using Vec = std::array<double, 3>;
using Mat = std::array<double, 9>;  // column by column

// Monoclinic cell a = 6, b = 7, c = 8, beta = 100: its edges in Cartesian
// coordinates (a along x, b along y).
constexpr double kA = 6, kB = 7, kC = 8, kBeta = 100 * M_PI / 180;
const Mat kBasis = {kA, 0, 0, 0, kB, 0, kC * std::cos(kBeta), 0, kC * std::sin(kBeta)};

Vec cart(const double* f) {
  Vec r{};
  for (int i = 0; i < 3; ++i) r[i] = kBasis[i] * f[0] + kBasis[i + 3] * f[1] + kBasis[i + 6] * f[2];
  return r;
}
Vec cartf(const float* f) {
  const double d[3] = {f[0], f[1], f[2]};
  return cart(d);
}
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The drawing axes in Cartesian coordinates.
std::array<Vec, 3> axes(const float* T) { return {cartf(T), cartf(T + 3), cartf(T + 6)}; }

void load_cell() {
  reset_kivel_state();
  const double cosb = std::cos(kBeta);
  const float cell[9] = {6, 7, 8, 0, static_cast<float>(cosb), 0, 90, 100, 90};
  std::copy_n(cell, 9, crystl.CELL);
  const double G[9] = {kA * kA, 0, kA * kC * cosb, 0, kB * kB, 0, kA * kC * cosb, 0, kC * kC};
  for (int e = 0; e < 9; ++e) crystl.GMET[e] = static_cast<float>(G[e]);
  INV3(crystl.GMET, crystl.RGMET);
  // Start frame: X along a, Y along b, Z = X x Y.
  const float T[9] = {1.0f / 6, 0, 0, 0, 1.0f / 7, 0, static_cast<float>(-cosb / (std::sin(kBeta) * kA)), 0,
                      static_cast<float>(1 / (kC * std::sin(kBeta)))};
  std::copy_n(T, 9, orient.TRMAT);
  std::copy_n(T, 9, orient.TRREF);
  MULMM(crystl.GMET, orient.TRMAT, crystl.GTMAT);
  std::copy_n(crystl.GTMAT, 9, crystl.GTREF);
  atmtab.NSYM = 1;
  for (int i = 0; i < 3; ++i) atmtab.OPMAT[0][4 * i] = 1.0f;
}

// Drawing coordinates of the fractional difference D in frame GT.
Vec drawing(const float* GT, const double* d) {
  Vec r{};
  for (int i = 0; i < 3; ++i) r[i] = GT[3 * i] * d[0] + GT[3 * i + 1] * d[1] + GT[3 * i + 2] * d[2];
  return r;
}

void instruct(int inum, std::vector<float> parm = {}) {
  std::fill(std::begin(drwins.PARM), std::end(drwins.PARM), 0.0f);
  std::copy(parm.begin(), parm.end(), drwins.PARM);
  drwins.INUM = inum;
  VIEWIN();
}

// Positions of the drawing array: atoms 1..n at the points, op 0.
void set_positions(const std::vector<Vec>& points) {
  atmtab.NAT = static_cast<int>(points.size());
  drwarr.ND = atmtab.NAT;
  for (int k = 0; k < drwarr.ND; ++k) {
    for (int i = 0; i < 3; ++i) atmtab.XYZ[k + 1][i] = static_cast<float>(points[static_cast<std::size_t>(k)][i]);
    drwarr.DRWPOS[k].ADC = static_cast<float>((k + 1) * 100000 + 55500);
  }
}

class OrientationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    load_cell();
    reset_dialogue();
  }
  void TearDown() override { reset_kivel_state(); }
};

TEST_F(OrientationTest, RotationsTurnDrawingCoordinatesRightHanded) {
  struct Case {
    float axis, angle;
  };
  const Case cases[] = {{3, 90}, {1, 30}, {2, -45}, {4, 60}, {6, 135}};
  const double d[3] = {0.3, -0.2, 0.45};
  for (const auto& c : cases) {
    load_cell();
    const Vec before = drawing(crystl.GTMAT, d);
    instruct(2, {c.axis, c.angle});
    const Vec after = drawing(crystl.GTMAT, d);
    // The point turns by the angle about the axis, counter-clockwise seen
    // from the axis' positive end.
    const int ax = (static_cast<int>(c.axis) - 1) % 3;
    const int p = (ax + 1) % 3, q = (ax + 2) % 3;
    const double t = c.angle * M_PI / 180;
    Vec want = before;
    want[p] = std::cos(t) * before[p] - std::sin(t) * before[q];
    want[q] = std::sin(t) * before[p] + std::cos(t) * before[q];
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(after[i], want[i], 2e-5) << c.axis << " " << c.angle;
    for (int e = 0; e < 9; ++e) EXPECT_EQ(orient.TRREF[e], orient.TRMAT[e]);
  }
  // Four quarter turns restore the frame; pairs act one after the other.
  load_cell();
  float start[9];
  std::copy_n(orient.TRMAT, 9, start);
  instruct(2, {3, 90, 3, 90, 0, 17, 3, 90, 3, 90});
  for (int e = 0; e < 9; ++e) EXPECT_NEAR(orient.TRMAT[e], start[e], 1e-6);
}

TEST_F(OrientationTest, NegativeCodesMoveTheColumnsRound) {
  float start[9];
  std::copy_n(orient.TRMAT, 9, start);
  instruct(2, {-1, 0});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(orient.TRMAT[i], start[6 + i]);
    EXPECT_EQ(orient.TRMAT[3 + i], start[i]);
    EXPECT_EQ(orient.TRMAT[6 + i], start[3 + i]);
  }
  load_cell();
  instruct(2, {-3, 0});
  for (int e = 0; e < 9; ++e) EXPECT_EQ(orient.TRMAT[e], start[e]);
}

TEST_F(OrientationTest, StereoTakesTheLastPairAndARotationResetsIt) {
  float start[9];
  std::copy_n(orient.TRMAT, 9, start);
  const double d[3] = {0.1, 0.25, -0.3};
  const Vec before = drawing(crystl.GTMAT, d);
  instruct(3, {2, 40, 2, -6});
  for (int e = 0; e < 9; ++e) EXPECT_EQ(orient.TRMAT[e], start[e]);
  const Vec ref = drawing(crystl.GTREF, d);
  const double t = -6 * M_PI / 180;
  // A right-handed turn about Y takes Z towards X.
  EXPECT_NEAR(ref[2], -std::sin(t) * before[0] + std::cos(t) * before[2], 2e-5);
  EXPECT_NEAR(ref[0], std::cos(t) * before[0] + std::sin(t) * before[2], 2e-5);
  EXPECT_NEAR(ref[1], before[1], 2e-5);
  instruct(2, {3, 0});
  for (int e = 0; e < 9; ++e) EXPECT_NEAR(orient.TRREF[e], orient.TRMAT[e], 1e-7);
}

TEST_F(OrientationTest, CentroidOfOnePositionAndWeightsOfZero) {
  set_positions({{0.2, 0.3, 0.4}});
  instruct(5);
  EXPECT_NEAR(atmtab.VIEWPT[0], 0.2f, 1e-7f);
  EXPECT_NEAR(atmtab.VIEWPT[2], 0.4f, 1e-7f);

  // Controls whose D-min is 0 give every slot weight 0: error 12.
  set_positions({{0.2, 0.3, 0.4}, {0.4, 0.3, 0.1}});
  bndsel.NBOND = 1;
  bndsel.IBND[0][0] = 1;
  bndsel.IBND[0][1] = 2;
  test::Terminal term;
  instruct(5);
  EXPECT_EQ(term.output(), "           FAULT NG = 12        0.   506\n \n"
                           " ERROR - Insufficient number of atoms to give \"best\" view\n");
  term.clear();
  bndsel.NBOND = 0;
  instruct(6);  // two positions are too few for a best view
  EXPECT_NE(term.output().find("FAULT NG = 12"), std::string::npos);
}

// Spread of the positions along the Cartesian direction U about the centroid.
double spread(const std::vector<Vec>& pts, const Vec& c, const Vec& u) {
  double s = 0;
  for (const auto& p : pts) {
    const double d = dot({p[0] - c[0], p[1] - c[1], p[2] - c[2]}, u);
    s += d * d;
  }
  return s;
}

TEST_F(OrientationTest, BestViewLooksAlongTheLeastSpreadWithTheGreatestAcross) {
  // An irregular cloud, longest roughly along a diagonal.
  const std::vector<Vec> frac = {{0.1, 0.2, 0.3},  {0.5, 0.4, 0.35}, {0.9, 0.7, 0.3},  {0.3, 0.25, 0.5},
                                 {0.7, 0.65, 0.2}, {0.2, 0.4, 0.3},  {0.6, 0.45, 0.45}};
  set_positions(frac);
  instruct(6);
  EXPECT_EQ(drwins.IERR, 0);
  std::vector<Vec> pts;
  Vec c{0, 0, 0};
  for (const auto& f : frac) {
    pts.push_back(cart(f.data()));
    for (int i = 0; i < 3; ++i) c[i] += pts.back()[i] / static_cast<double>(frac.size());
  }
  const Vec vp = cartf(atmtab.VIEWPT);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(vp[i], c[i], 1e-5);

  const auto ax = axes(orient.TRMAT);
  // Orthonormal and right-handed.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(dot(ax[i], ax[j]), i == j ? 1.0 : 0.0, 1e-5);
  EXPECT_GT(dot(cross(ax[0], ax[1]), ax[2]), 0.99);
  // X carries the greatest spread, Z the least, of any direction.
  std::mt19937 rng(7);
  std::normal_distribution<double> n01;
  const double sx = spread(pts, c, ax[0]), sz = spread(pts, c, ax[2]);
  for (int k = 0; k < 2000; ++k) {
    Vec u{n01(rng), n01(rng), n01(rng)};
    const double len = std::sqrt(dot(u, u));
    for (auto& x : u) x /= len;
    const double s = spread(pts, c, u);
    EXPECT_LE(s, sx * (1 + 1e-4));
    EXPECT_GE(s, sz * (1 - 1e-4) - 1e-9);
  }
  EXPECT_EQ(orient.TRREF[4], orient.TRMAT[4]);
}

TEST_F(OrientationTest, BestViewOfAFlatRingIsFaceOnAndNotAMirrorImage) {
  // A regular hexagon in a tilted plane, built in Cartesian coordinates and
  // turned into fractions of the monoclinic cell; with two more atoms far out
  // on its normal it becomes a rod, which stands upright along Y.
  const Vec centre{3, 3, 3};
  const Vec e1{0.8, 0.6, 0}, e2{0, 0, 1};
  const Vec normal = cross(e1, e2);
  float B[9], Bi[9];
  for (int e = 0; e < 9; ++e) B[e] = static_cast<float>(kBasis[static_cast<std::size_t>(e)]);
  INV3(B, Bi);
  struct Case {
    const char* name;
    bool rod;
    int axis;  // the drawing axis that carries the normal
  };
  for (const Case& c : {Case{"flat ring: normal along Z", false, 2}, Case{"rod: its axis along Y", true, 1}}) {
    SCOPED_TRACE(c.name);
    std::vector<Vec> frac;
    auto add = [&](const Vec& cart) {
      const float p[3] = {static_cast<float>(cart[0]), static_cast<float>(cart[1]), static_cast<float>(cart[2])};
      float f[3];
      MULMV(Bi, p, f);
      frac.push_back({f[0], f[1], f[2]});
    };
    for (int k = 0; k < 6; ++k) {
      const double t = k * M_PI / 3;
      Vec p;
      for (int i = 0; i < 3; ++i) p[i] = centre[i] + 1.4 * (std::cos(t) * e1[i] + std::sin(t) * e2[i]);
      add(p);
    }
    if (c.rod) {
      for (double side : {-4.0, 4.0}) {
        Vec p;
        for (int i = 0; i < 3; ++i) p[i] = centre[i] + side * normal[i];
        add(p);
      }
    }
    set_positions(frac);
    instruct(6);
    EXPECT_EQ(drwins.IERR, 0);
    const auto ax = axes(orient.TRMAT);
    EXPECT_NEAR(std::fabs(dot(ax[static_cast<std::size_t>(c.axis)], normal)), 1.0, 1e-4);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(dot(ax[i], ax[j]), i == j ? 1.0 : 0.0, 1e-5);
    EXPECT_GT(dot(cross(ax[0], ax[1]), ax[2]), 0.99) << "left-handed frame";
  }
}

TEST_F(OrientationTest, FrameFromReferenceVectors) {
  float u[3] = {1, 0, 0}, v[3] = {0, 1, 0}, T[9];
  REFVEC(u, v, T, -2);
  const auto ax = axes(T);
  const Vec a = cart(std::array<double, 3>{1, 0, 0}.data()), b = cart(std::array<double, 3>{0, 1, 0}.data());
  EXPECT_NEAR(dot(ax[0], a) / kA, 1.0, 1e-6);               // X along a
  EXPECT_NEAR(dot(ax[2], a), 0.0, 1e-5);                    // Z along a x b
  EXPECT_NEAR(dot(ax[2], b), 0.0, 1e-5);
  EXPECT_GT(dot(ax[2], cross(a, b)), 0.0);
  EXPECT_GT(dot(ax[1], b), 0.0);                            // v on the positive Y side
  EXPECT_GT(dot(cross(ax[0], ax[1]), ax[2]), 0.99);

  // IFLAG 0 starts from a and b in the caller's vectors; |IFLAG| = 1 puts
  // the second vector behind the drawing plane.
  float u0[3] = {5, 5, 5}, v0[3] = {5, 5, 5}, T0[9];
  REFVEC(u0, v0, T0, 0);
  EXPECT_EQ(u0[0], 1.0f);
  EXPECT_EQ(v0[1], 1.0f);
  float u1[3] = {1, 0, 0}, v1[3] = {0, 1, 0}, T1[9];
  REFVEC(u1, v1, T1, -1);
  const auto ax1 = axes(T1);
  EXPECT_LT(dot(ax1[2], b), -1.0);  // the viewer looks along b
}

TEST_F(OrientationTest, EigenSolverOnGeneralMatricesAndDegenerateOnes) {
  // A = P diag(1, 2, 5) P^-1: real eigenvalues, not symmetric.
  const float P[9] = {1, 0.5f, 0, 0.2f, 1, 0.3f, 0, 0.4f, 1};
  float Pi[9], D[9] = {1, 0, 0, 0, 2, 0, 0, 0, 5}, A[9];
  INV3(P, Pi);
  MULMM(P, D, A);
  MULMM(A, Pi, A);
  float ev[3], vec[9];
  EIGEN3(A, ev, vec);
  EXPECT_EQ(drwins.IERR, 0);
  const float want[3] = {1, 2, 5};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(ev[k], want[k], 1e-4);
    float Av[3];
    MULMV(A, &vec[3 * k], Av);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(Av[i], ev[k] * vec[3 * k + i], 1e-4);
    EXPECT_NEAR(DOT3(&vec[3 * k], &vec[3 * k]), 1.0f, 1e-5);
  }
  struct Case {
    std::array<float, 9> a;
    int ierr;
    int vector_column;  // the eigenvalue outside the equal pair; -1: none
  };
  const Case cases[] = {
      {{2, 0, 0, 0, 2, 0, 0, 0, 5}, -2, 2},
      {{1, 0, 0, 0, 3, 0, 0, 0, 3}, -4, 0},
      {{4, 0, 0, 0, 4, 0, 0, 0, 4}, -6, -1},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 6, -1},
  };
  for (const auto& c : cases) {
    float e[3] = {}, v[9] = {};
    EIGEN3(c.a.data(), e, v);
    EXPECT_EQ(drwins.IERR, c.ierr);
    if (c.vector_column < 0) continue;
    const int k = c.vector_column;
    float Av[3];
    MULMV(c.a.data(), &v[3 * k], Av);
    EXPECT_NEAR(DOT3(&v[3 * k], &v[3 * k]), 1.0f, 1e-5) << c.ierr;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(Av[i], e[k] * v[3 * k + i], 1e-4) << c.ierr;
  }
}

TEST_F(OrientationTest, ReferenceVectorDialogueAsksAgainUntilUsable) {
  test::Terminal term("0 0 0 1 0 0\n1 0 0 2 0 0\n1 0 0 0 0 0\n1 0 0 0 1 0\n");
  float u[3] = {}, v[3] = {};
  ASKUV(u, v);
  EXPECT_EQ(v[1], 1.0f);
  const std::string out = term.output();
  const auto zu = out.find(" U vector has zero length\n");
  const auto co = out.find(" Vectors are collinear\n");
  const auto zv = out.find(" V vector has zero length\n");
  EXPECT_NE(zu, std::string::npos) << out;
  EXPECT_LT(zu, co);
  EXPECT_LT(co, zv);
  EXPECT_NE(out.find("X,Y,Z components of \"U\" vector for plot"), std::string::npos);
}

}  // namespace
}  // namespace torv
