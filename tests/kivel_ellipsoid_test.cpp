// The ellipsoid of a drawing position, the ellipse polygon, the probability
// scale and the projected outline of an ellipsoid, checked against geometry
// computed here in double precision: the displacement tensor in Cartesian
// axes from the fractional U and the cell, its eigen-decomposition by Jacobi
// rotations, and the outline of its projection.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "kivel/engine.h"
#include "kivel/projection.h"
#include "kivel/state.h"
#include "kivel/thermal.h"
#include "plot/plot.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace torv {
namespace {

using test::Terminal;
using M3 = std::array<std::array<double, 3>, 3>;  // [row][column]
constexpr double kPi = 3.14159265358979323846;

M3 mul(const M3& a, const M3& b) {
  M3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}
M3 transpose(const M3& a) {
  M3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}
M3 inverse(const M3& a) {
  M3 r{};
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
      r[i][j] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
    }
  return r;
}
void store(const M3& a, float* f) {  // column by column
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) f[i + 3 * j] = static_cast<float>(a[i][j]);
}

// Eigenvalues (ascending) and unit eigenvectors (columns) of a symmetric
// matrix by cyclic Jacobi rotations.
void jacobi(M3 a, std::array<double, 3>& val, M3& vec) {
  vec = M3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (int sweep = 0; sweep < 50; ++sweep) {
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        if (std::fabs(a[p][q]) < 1e-300) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = vec[k][p], vkq = vec[k][q];
          vec[k][p] = c * vkp - s * vkq;
          vec[k][q] = s * vkp + c * vkq;
        }
      }
  }
  std::array<int, 3> order = {0, 1, 2};
  std::sort(order.begin(), order.end(), [&](int x, int y) { return a[x][x] < a[y][y]; });
  M3 sorted{};
  for (int k = 0; k < 3; ++k) {
    val[static_cast<std::size_t>(k)] = a[order[static_cast<std::size_t>(k)]][order[static_cast<std::size_t>(k)]];
    for (int i = 0; i < 3; ++i) sorted[i][k] = vec[i][order[static_cast<std::size_t>(k)]];
  }
  vec = sorted;
}

// Columns: the cell edges in Cartesian axes (a along x, b in the xy plane).
M3 cell_axes(double a, double b, double c, double al, double be, double ga) {
  const double ca = std::cos(al * kPi / 180), cb = std::cos(be * kPi / 180), cg = std::cos(ga * kPi / 180);
  const double sg = std::sin(ga * kPi / 180);
  const double cx = c * cb, cy = c * (ca - cb * cg) / sg;
  const double cz = std::sqrt(c * c - cx * cx - cy * cy);
  return M3{{{a, b * cg, cx}, {0, b * sg, cy}, {0, 0, cz}}};
}

// Rotation about z by DEG degrees: the drawing axes in Cartesian components.
M3 rot_z(double deg) {
  const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
  return M3{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

struct Model {
  M3 A;  // cell axes in Cartesian components
  M3 D;  // drawing axes in Cartesian components
};

// Loads a cell and a drawing frame into the storage areas; atoms are added by
// add_atom.
Model load_cell(const M3& A, const M3& D) {
  reset_kivel_state();
  DRWDEF();
  const M3 G = mul(transpose(A), A);
  const M3 T = mul(inverse(A), D);  // drawing axes as fractional vectors
  store(G, crystl.GMET);
  store(inverse(G), crystl.RGMET);
  store(T, orient.TRMAT);
  store(T, orient.TRREF);
  store(mul(G, T), crystl.GTMAT);
  store(mul(G, T), crystl.GTREF);
  return {A, D};
}

// Cartesian displacement tensor from U11, U22, U33, U12, U13, U23.
M3 cartesian_u(const Model& m, const std::array<double, 6>& u) {
  const M3 rg = inverse(mul(transpose(m.A), m.A));
  const M3 N{{{std::sqrt(rg[0][0]), 0, 0}, {0, std::sqrt(rg[1][1]), 0}, {0, 0, std::sqrt(rg[2][2])}}};
  const M3 U{{{u[0], u[3], u[4]}, {u[3], u[1], u[5]}, {u[4], u[5], u[2]}}};
  const M3 AN = mul(m.A, N);
  return mul(mul(AN, U), transpose(AN));
}

// Atom K (1-based) with the principal axes of the Cartesian tensor UC.
void add_atom(const Model& m, int k, const std::array<double, 3>& xyz, const M3& uc) {
  std::array<double, 3> val{};
  M3 vec{};
  jacobi(uc, val, vec);
  store(mul(inverse(m.A), vec), atmtab.THERM[k - 1]);
  for (int i = 0; i < 3; ++i) {
    atmtab.ROOTS[k - 1][i] = static_cast<float>(std::sqrt(val[static_cast<std::size_t>(i)]));
    atmtab.XYZ[k][i] = static_cast<float>(xyz[static_cast<std::size_t>(i)]);
  }
  atmtab.ATLAB[k - 1] = "AT" + std::to_string(k) + std::string(5, ' ');
  atmtab.COLATM[k - 1] = 1;
  atmtab.NAT = std::max(atmtab.NAT, k);
}

M3 read_matrix(const float* f) {
  M3 a{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = f[i + 3 * j];
  return a;
}

// ---- THRMAT --------------------------------------------------------------------

TEST(Thrmat, AxesAndRootsAreThoseOfTheRotatedTensorInDrawingAxes) {
  // A hexagonal cell with the threefold x' = (-y, x-y, z) as operator 1, and
  // drawing axes turned 30 degrees about z.
  const Model m = load_cell(cell_axes(6.0, 6.0, 9.0, 90, 90, 120), rot_z(30));
  const std::array<double, 6> u = {0.030, 0.020, 0.012, 0.008, 0.004, -0.003};
  const M3 uc = cartesian_u(m, u);
  add_atom(m, 1, {0.1, 0.2, 0.3}, uc);
  atmtab.NSYM = 1;
  const M3 R{{{0, -1, 0}, {1, -1, 0}, {0, 0, 1}}};  // image = R x
  store(transpose(R), atmtab.OPMAT[0]);

  struct Case {
    const char* name;
    float adc;
    M3 tensor;  // the expected tensor in Cartesian axes
  };
  const M3 rc = mul(mul(m.A, R), inverse(m.A));
  const Case cases[] = {{"operator 0: the atom's own axes", 155500.0f, uc},
                        {"operator 1 turns the axes", 155501.0f, mul(mul(rc, uc), transpose(rc))}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drwins.IERR = 0;
    THRMAT(c.adc, 2);
    ASSERT_EQ(drwins.IERR, 0);
    const M3 ud = mul(mul(transpose(m.D), c.tensor), m.D);  // in drawing axes
    std::array<double, 3> val{};
    M3 vec{};
    jacobi(ud, val, vec);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(ellwrk.RTC[k], std::sqrt(val[static_cast<std::size_t>(k)]), 1e-5);
      // Each axis is the eigenvector of its root, up to its sign, and of unit length.
      double dot = 0, len = 0;
      for (int i = 0; i < 3; ++i) {
        dot += ellwrk.AXD[i + 3 * k] * vec[i][k];
        len += ellwrk.AXD[i + 3 * k] * ellwrk.AXD[i + 3 * k];
      }
      EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5) << "axis " << k + 1;
      EXPECT_NEAR(len, 1.0, 1e-5);
    }
    // The surface matrix is the inverse of the tensor in drawing axes.
    const M3 inv = inverse(read_matrix(ellwrk.ELLMAT));
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(inv[i][j], ud[i][j], 2e-6) << i << "," << j;
  }
}

TEST(Thrmat, IsotropicAtomGivesUnitMatrixOverRootSquared) {
  const Model m = load_cell(cell_axes(5.0, 7.0, 9.0, 80, 100, 110), rot_z(0));
  const double r = 0.2;
  add_atom(m, 1, {0, 0, 0}, M3{{{r * r, 0, 0}, {0, r * r, 0}, {0, 0, r * r}}});
  THRMAT(155500.0f, 2);
  ASSERT_EQ(drwins.IERR, 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(ellwrk.ELLMAT[i + 3 * j], i == j ? 1 / (r * r) : 0.0, 1e-3);
}

TEST(Thrmat, BadCodesSetTheErrorAndKeepTheResults) {
  const Model m = load_cell(cell_axes(5.0, 5.0, 5.0, 90, 90, 90), rot_z(0));
  add_atom(m, 1, {0, 0, 0}, M3{{{0.01, 0, 0}, {0, 0.02, 0}, {0, 0, 0.03}}});
  add_atom(m, 2, {0.5, 0, 0}, M3{{{0.04, 0, 0}, {0, 0.04, 0}, {0, 0, 0.04}}});
  atmtab.NSYM = 1;
  store(M3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, atmtab.OPMAT[0]);
  struct Case {
    float adc;
    int ierr;
  };
  const Case cases[] = {{155502.0f, 4},  {55501.0f, 5},  {355501.0f, 5},
                        {-155501.0f, 5}, {-55501.0f, 5}, {255501.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adc);
    THRMAT(155501.0f, 2);
    const float before = ellwrk.ELLMAT[0];
    drwins.IERR = 0;
    THRMAT(c.adc, 2);
    EXPECT_EQ(drwins.IERR, c.ierr);
    if (c.ierr != 0) {
      EXPECT_EQ(ellwrk.ELLMAT[0], before);
    }
  }
  drwins.IERR = 0;
}

// ---- ELLPTS and PRBSCL -----------------------------------------------------------

TEST(Ellpts, PointsLieOnTheEllipseOfTheConjugateSemiDiameters) {
  DRWDEF();
  const float A[3] = {1.5f, 0.2f, -0.3f}, B[3] = {-0.4f, 0.9f, 0.7f};
  for (int nlev = 1; nlev <= 5; ++nlev) {
    SCOPED_TRACE(nlev);
    for (int i = 0; i < 3; ++i) {
      ellwrk.SEMIAX[i] = A[i];
      ellwrk.SEMIAX[3 + i] = B[i];
    }
    ELLPTS(nlev);
    const int step = 1 << (5 - nlev);
    for (int k = 1; k <= 129; k += step) {
      const double t = 2 * kPi * (k - 1) / 128;
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(ellwrk.ELLPNT[k - 1][i], A[i] * std::cos(t) + B[i] * std::sin(t), 2e-5) << "point " << k;
    }
  }
}

// Radius within which a three-dimensional normal distribution of unit
// variance holds probability P.
double chi3_radius(double p) {
  double lo = 0, hi = 10;
  for (int i = 0; i < 200; ++i) {
    const double r = (lo + hi) / 2;
    const double cdf = std::erf(r / std::sqrt(2.0)) - std::sqrt(2 / kPi) * r * std::exp(-r * r / 2);
    (cdf < p ? lo : hi) = r;
  }
  return lo;
}

TEST(Prbscl, ScaleIsTheRadiusOfTheProbabilityLevel) {
  for (float p : {0.02f, 0.1f, 0.3f, 0.5f, 0.75f, 0.9f, 0.99f}) {
    SCOPED_TRACE(p);
    Terminal term;
    float level = p;
    EXPECT_NEAR(PRBSCL(level), chi3_radius(p), 0.005);
    EXPECT_EQ(level, p);
    EXPECT_EQ(term.output(), "");
  }
  for (float p : {1.0f, 0.005f, -0.3f}) {
    SCOPED_TRACE(p);
    Terminal term;
    float level = p;
    EXPECT_FLOAT_EQ(PRBSCL(level), 1.54f);
    EXPECT_EQ(level, 0.5f);
    EXPECT_EQ(term.output(), " Probability value out of range; reset to 50%\n");
  }
}

// ---- Outline of an ellipsoid in the drawing list -------------------------------------

// One anisotropic atom tilted against the drawing axes, at the view point
// plus (0.1, 0.05, 0.2) in a monoclinic cell, with the drawing list built.
struct OneAtom {
  Model m;
  M3 ud;        // tensor in drawing axes
  double c[3];  // centre in drawing coordinates (cm)
};
OneAtom one_atom(float dview, float fitscl) {
  OneAtom o{load_cell(cell_axes(8.0, 10.0, 12.0, 90, 105, 90), rot_z(20)), {}, {}};
  const M3 uc = cartesian_u(o.m, {0.05, 0.02, 0.03, 0.01, -0.008, 0.006});
  add_atom(o.m, 1, {0.1, 0.05, 0.2}, uc);
  orient.DVIEW = dview;
  orient.FITSCL = fitscl;
  orient.DRWSCL = fitscl * orient.ELSCAL;
  drwarr.ND = 1;
  drwarr.DRWPOS[0].ADC = 155500.0f;
  drwins.PARM[0] = -1.0f;  // no tolerance: the outline itself
  DRWLST(1);
  drwins.PARM[0] = 0.0f;
  o.ud = mul(mul(transpose(o.m.D), uc), o.m.D);
  const M3 f = mul(transpose(o.m.D), o.m.A);
  for (int i = 0; i < 3; ++i) o.c[i] = fitscl * (f[i][0] * 0.1 + f[i][1] * 0.05 + f[i][2] * 0.2);
  return o;
}

// Value of the outline ellipse of record 1 at plot point (x, y): 1 on it.
double outline_value(double x, double y) {
  const float* r = drwlis.DLIST[0];
  const double dx = x - (r[0] + r[1]) / 2, dy = y - (r[2] + r[3]) / 2;
  return r[4] * dx * dx + 2 * r[5] * dx * dy + r[6] * dy * dy;
}

TEST(DrawingList, ParallelOutlineIsTheProjectedTensor) {
  const OneAtom o = one_atom(0.0f, 2.0f);
  ASSERT_EQ(drwlis.NDLST, 1);
  const double s = orient.DRWSCL;
  // The shadow of x^T U^-1 x = s^2 along z is the ellipse of the upper-left
  // 2x2 block of U, times s^2.
  const double uxx = o.ud[0][0] * s * s, uyy = o.ud[1][1] * s * s, uxy = o.ud[0][1] * s * s;
  const double det = uxx * uyy - uxy * uxy;
  const float* r = drwlis.DLIST[0];
  EXPECT_NEAR(r[4], uyy / det, 1e-3 * uyy / det);
  EXPECT_NEAR(r[5], -uxy / det, 1e-3 * uyy / det);
  EXPECT_NEAR(r[6], uxx / det, 1e-3 * uxx / det);
  EXPECT_NEAR((r[0] + r[1]) / 2, 12.5 + o.c[0], 1e-4);
  EXPECT_NEAR((r[2] + r[3]) / 2, 9.5 + o.c[1], 1e-4);
  EXPECT_NEAR((r[1] - r[0]) / 2, std::sqrt(uxx), 1e-4);
  EXPECT_NEAR((r[3] - r[2]) / 2, std::sqrt(uyy), 1e-4);
}

TEST(DrawingList, PerspectiveOutlineHoldsTheProjectedContour) {
  const OneAtom o = one_atom(40.0f, 6.0f);
  const double s = orient.DRWSCL, dv = orient.DVIEW;
  // The contour seen from the eye E is where the polar plane of E cuts the
  // ellipsoid y^T M y = s^2 (y from the centre): y^T M P = s^2, P = E - C.
  const M3 M = inverse(o.ud);
  const double P[3] = {-o.c[0], -o.c[1], dv - o.c[2]};
  double MP[3];
  for (int i = 0; i < 3; ++i) MP[i] = M[i][0] * P[0] + M[i][1] * P[1] + M[i][2] * P[2];
  const double pmp = P[0] * MP[0] + P[1] * MP[1] + P[2] * MP[2];
  double y0[3];
  for (int i = 0; i < 3; ++i) y0[i] = s * s * P[i] / pmp;
  // Two directions in the polar plane, made M-orthogonal.
  double e1[3] = {MP[1], -MP[0], 0}, e2[3] = {MP[1] * MP[0], MP[1] * MP[1], 0};
  e2[0] = MP[0] * MP[2];
  e2[1] = MP[1] * MP[2];
  e2[2] = -(MP[0] * MP[0] + MP[1] * MP[1]);
  auto mform = [&](const double* x, const double* y) {
    double v = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) v += x[i] * M[i][j] * y[j];
    return v;
  };
  const double k12 = mform(e1, e2) / mform(e1, e1);
  for (int i = 0; i < 3; ++i) e2[i] -= k12 * e1[i];
  const double rest = s * s - mform(y0, y0);
  ASSERT_GT(rest, 0);
  const double n1 = std::sqrt(rest / mform(e1, e1)), n2 = std::sqrt(rest / mform(e2, e2));
  for (int k = 0; k < 24; ++k) {
    const double t = 2 * kPi * k / 24;
    float x[3];
    for (int i = 0; i < 3; ++i)
      x[i] = static_cast<float>(o.c[i] + y0[i] + n1 * std::cos(t) * e1[i] + n2 * std::sin(t) * e2[i]);
    float xy[2];
    PERSP(x, xy);
    EXPECT_NEAR(outline_value(xy[0], xy[1]), 1.0, 2e-3) << "contour point " << k;
  }
}


// ---- Ellipses drawn for an atom --------------------------------------------------------

// Rotation about x by DEG degrees, as rot_z.
M3 rot_x(double deg) {
  const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
  return M3{{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}

// In parallel projection the boundary ellipse is the outline of the projected
// tensor, and the first half of every principal ellipse (points 1 to 65) lies
// on the viewer's side of the boundary plane.  The polygon of the last ellipse
// drawn stays in ELLPNT.
TEST(Elldrw, BoundaryIsTheOutlineAndPrincipalHalvesFaceTheViewer) {
  test::TempDir dir;
  setenv("TORV_PLOT_DEVICE", "/null", 1);
  reset_plot();
  {
    Terminal answers("Z\nA\n");  // a page with HP-GL hardcopy, no screen
    PLTSET("ELL");
    PLTOPN();
  }
  const double tilts[][2] = {{20, 0}, {20, 70}, {-65, 35}, {130, -110}, {0, 180}};
  for (const auto& tilt : tilts) {
    SCOPED_TRACE(::testing::Message() << "frame z " << tilt[0] << " x " << tilt[1]);
    // Parallel projection: the boundary and a principal ellipse; perspective
    // (eye 60 cm from the view point): a principal ellipse.
    for (const auto& [style, dview] : {std::pair{1, 0.0f}, std::pair{3, 0.0f}, std::pair{3, 60.0f}}) {
      SCOPED_TRACE(style == 1 ? "boundary" : "principal ellipse of axes 3 and 1");
      SCOPED_TRACE(::testing::Message() << "DVIEW " << dview);
      const Model m = load_cell(cell_axes(8.0, 10.0, 12.0, 90, 105, 90), mul(rot_z(tilt[0]), rot_x(tilt[1])));
      const M3 uc = cartesian_u(m, {0.05, 0.02, 0.03, 0.01, -0.008, 0.006});
      add_atom(m, 1, {0.1, 0.05, 0.2}, uc);
      orient.DVIEW = dview;
      orient.FITSCL = 2.0f;
      orient.DRWSCL = 2.0f * orient.ELSCAL;
      drwarr.ND = 1;
      drwarr.DRWPOS[0].ADC = 155500.0f;
      drwins.PARM[0] = static_cast<float>(style);
      drwins.PARM[2] = 1.0f;
      Terminal term;
      ELLDRW();
      ASSERT_EQ(term.output(), "");
      const double s = orient.DRWSCL;
      const M3 ud = mul(mul(transpose(m.D), uc), m.D);
      const double uxx = ud[0][0] * s * s, uyy = ud[1][1] * s * s, uxy = ud[0][1] * s * s;
      const double det = uxx * uyy - uxy * uxy;
      const M3 mi = inverse(ud);
      // The direction to the eye from the atom's centre (drawing coordinates).
      double view[3] = {0.0, 0.0, 1.0};
      if (dview > 0.0f) {
        const M3 f = mul(transpose(m.D), m.A);
        const double frac[3] = {0.1, 0.05, 0.2};
        for (int i = 0; i < 3; ++i) view[i] = -2.0 * (f[i][0] * frac[0] + f[i][1] * frac[1] + f[i][2] * frac[2]);
        view[2] += dview;
      }
      double mz[3] = {0.0, 0.0, 0.0};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) mz[i] += mi[i][j] * view[j];
      for (int k = 1; k <= 129; k += 8) {  // points every polygon resolution fills
        const float* p = ellwrk.ELLPNT[k - 1];
        if (style == 1) {
          const double v = (uyy * p[0] * p[0] - 2 * uxy * p[0] * p[1] + uxx * p[1] * p[1]) / det;
          EXPECT_NEAR(v, 1.0, 2e-3) << "point " << k;
          continue;
        }
        // The side of the boundary plane, whose normal is M v for the
        // ellipsoid x^T M x = 1, M = ud^-1, and the direction v to the eye:
        // positive towards the viewer.
        double side = 0;
        for (int i = 0; i < 3; ++i) side += p[i] * mz[i];
        if (k > 1 && k < 65) {
          EXPECT_GT(side, 1e-4) << "point " << k << " of the visible half";
        } else if (k > 65 && k < 129) {
          EXPECT_LT(side, -1e-4) << "point " << k << " of the hidden half";
        }
      }
    }
  }
  PLTFIN();
  PLTCLS();
  close_all_units();
  reset_plot();
  unsetenv("TORV_PLOT_DEVICE");
}

}  // namespace
}  // namespace torv
