// The drawing array: atom designator codes, lists and ranges of codes,
// enclosures compared with a brute-force search over symmetry images, the
// engine's error report, markers, and the model-building editor with its
// records in the experiment file.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "crystal/arith.h"
#include "dialogue/dialogue.h"
#include "expfile/expfile.h"
#include "kivel/drawing_array.h"
#include "kivel/engine.h"
#include "kivel/markers.h"
#include "kivel/model_editor.h"
#include "kivel/state.h"
#include "plot/plot.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace torv {
namespace {

using test::Terminal;
using Vec = std::array<double, 3>;

// A symmetry operator as a crystallographer writes it: image(i) = sum over j
// of r[i][j] x(j) + t(i).
struct Op {
  // Row i of r holds the coefficients of fractional coordinate i of the image, so r[1][0] is the x
  // term of the new y.
  int r[3][3];
  Vec t;
  // Applies the rotation and then adds t, and does not reduce the result into the cell. An image
  // of 0.9 that moves by 0.5 comes out as 1.4, and the cell digits of a code are added to this
  // value unchanged.
  Vec apply(const Vec& x) const {
    Vec y{};
    for (int i = 0; i < 3; ++i) y[i] = r[i][0] * x[0] + r[i][1] * x[1] + r[i][2] * x[2] + t[i];
    return y;
  }
};

// Each operator list starts with this, so operator 1 in a code is the identity. Operator 0 is the
// atom itself, so codes 155500 and 155501 decode to the same point.
const Op kIdentity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
// P 21/c, unique axis b.
const std::vector<Op> kP21c = {kIdentity,
                               {{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {0, 0, 0}},
                               {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {0, 0.5, 0.5}},
                               {{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 0.5, 0.5}}};
// P 3: x,y,z; -y,x-y,z; -x+y,-x,z.
const std::vector<Op> kP3 = {kIdentity,
                             {{{0, -1, 0}, {1, -1, 0}, {0, 0, 1}}, {0, 0, 0}},
                             {{{-1, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, {0, 0, 0}}};

// Edges are in Angstrom and the angles al, be and ga are in degrees, in the crystallographic order
// alpha, beta, gamma.
struct Cell {
  double a, b, c, al, be, ga;
  // Gives element (i, j) of the metric tensor. For i ≠ j, 3-i-j picks the angle opposite the pair:
  // (0,1) gives gamma and (0,2) gives beta. For kMono, G(0,2) = 6·8·cos 100° ≈ -8.34.
  double G(int i, int j) const {
    const double e[3] = {a, b, c};
    const double cosang[3] = {std::cos(al * M_PI / 180), std::cos(be * M_PI / 180), std::cos(ga * M_PI / 180)};
    if (i == j) return e[i] * e[i];
    return e[i] * e[j] * cosang[3 - i - j];  // the angle between edges i and j
  }
  // Length in Angstrom of a fractional offset, sqrt(dᵀGd). In kMono, d = (1,0,0) gives 6, and d =
  // (0,0,1) gives 8.
  double dist(const Vec& d) const {
    double s = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) s += d[i] * G(i, j) * d[j];
    return std::sqrt(s);
  }
};

// Loads a phase into the engine's tables: cell and metric, atoms, operators,
// and the drawing axes along a, b, c for an orthogonal cell.
void load_phase(const Cell& cell, const std::vector<Vec>& atoms, const std::vector<Op>& ops) {
  // Clears the engine first so that atoms, operators or matrices from an earlier phase cannot
  // remain in the tables.
  reset_kivel_state();
  // CELL holds the edges in 0-2, the cosines of the angles in 3-5 and the angles in 6-8.
  const double ang[3] = {cell.al, cell.be, cell.ga};
  const double e[3] = {cell.a, cell.b, cell.c};
  for (int i = 0; i < 3; ++i) {
    crystl.CELL[i] = static_cast<float>(e[i]);
    crystl.CELL[3 + i] = static_cast<float>(std::cos(ang[i] * M_PI / 180));
    crystl.CELL[6 + i] = static_cast<float>(ang[i]);
    for (int j = 0; j < 3; ++j) crystl.GMET[i + 3 * j] = static_cast<float>(cell.G(i, j));
  }
  // The reciprocal metric is inverted from GMET, so GMET must be complete before this call.
  INV3(crystl.GMET, crystl.RGMET);
  // Atom coordinates go into XYZ from index 1, so that atom number k in a code is XYZ[k]. The
  // labels start at index 0.
  atmtab.NAT = static_cast<int>(atoms.size());
  for (std::size_t k = 0; k < atoms.size(); ++k) {
    for (int i = 0; i < 3; ++i) atmtab.XYZ[k + 1][i] = static_cast<float>(atoms[k][i]);
    atmtab.ATLAB[k] = "AT" + std::to_string(k + 1);
    // Each label is padded with blanks to 8 characters, as the listings show ("AT1     ").
    atmtab.ATLAB[k].resize(8, ' ');
  }
  atmtab.NSYM = static_cast<int>(ops.size());
  for (std::size_t s = 0; s < ops.size(); ++s)
    for (int i = 0; i < 3; ++i) {
      atmtab.OPTRN[s][i] = static_cast<float>(ops[s].t[i]);
      // Row i of the operator fills OPMAT entries 3i to 3i+2.
      for (int j = 0; j < 3; ++j) atmtab.OPMAT[s][j + 3 * i] = static_cast<float>(ops[s].r[i][j]);
    }
  // Only the diagonals are written, as 1/edge and edge. This gives drawing axes along a, b and c
  // with Angstrom scaling when the cell is orthogonal.
  for (int i = 0; i < 3; ++i) {
    orient.TRMAT[4 * i] = static_cast<float>(1.0 / e[i]);
    crystl.GTMAT[4 * i] = static_cast<float>(e[i]);
  }
  // The reference copies take the same 3×3 matrices.
  std::copy_n(orient.TRMAT, 9, orient.TRREF);
  std::copy_n(crystl.GTMAT, 9, crystl.GTREF);
}

// Copies the first ND slots in their order, widened to double, so that order-free comparison is
// left to expect_same_set.
std::vector<Vec> array_positions() {
  std::vector<Vec> out;
  for (int k = 0; k < drwarr.ND; ++k)
    out.push_back({drwarr.DRWPOS[k].XYZ[0], drwarr.DRWPOS[k].XYZ[1], drwarr.DRWPOS[k].XYZ[2]});
  return out;
}

std::vector<long> array_codes() {
  std::vector<long> out;
  for (int k = 0; k < drwarr.ND; ++k) out.push_back(static_cast<long>(drwarr.DRWPOS[k].ADC));
  return out;
}

// Uses an absolute tolerance on each fractional axis. The default of 2e-4 allows for the float
// coordinates the engine stores.
bool near(const Vec& a, const Vec& b, double tol = 2e-4) {
  return std::fabs(a[0] - b[0]) <= tol && std::fabs(a[1] - b[1]) <= tol && std::fabs(a[2] - b[2]) <= tol;
}

// Drops a point lying within 0.001 of one already present. Two operator and translation pairs that
// land on the same position, such as a pseudo-atom on an inversion centre, then count once, as
// they do in the drawing array.
void add_unique(std::vector<Vec>& set, const Vec& p) {
  for (const auto& q : set)
    if (near(p, q, 0.001)) return;
  set.push_back(p);
}

// Same positions, in any order.
void expect_same_set(std::vector<Vec> got, const std::vector<Vec>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (const auto& w : want) {
    bool found = false;
    for (const auto& g : got) found = found || near(g, w);
    EXPECT_TRUE(found) << "missing " << w[0] << " " << w[1] << " " << w[2];
  }
}

// PARM is cleared before the copy, so parameters of an earlier instruction cannot fill the slots a
// shorter list leaves unset.
void run_model(int inum, std::vector<double> parm) {
  // IGRP 4 is the model-building group. Reports show the pair as 4xx, for example 401 for
  // instruction 1 and 405 for instruction 5.
  drwins.IGRP = 4;
  drwins.INUM = inum;
  std::fill(std::begin(drwins.PARM), std::end(drwins.PARM), 0.0);
  std::copy(parm.begin(), parm.end(), drwins.PARM);
  DRWMOD();
}

class ModelTest : public ::testing::Test {
 protected:
  // Resets both the engine and the dialogue so that each test starts with an empty array and no
  // pending answers.
  void SetUp() override {
    reset_kivel_state();
    reset_dialogue();
  }
  void TearDown() override { reset_kivel_state(); }
};

// A monoclinic cell with beta 100°, so G(0,2) is nonzero and distances depend on the cell angle.
const Cell kMono{6.0, 7.0, 8.0, 90.0, 100.0, 90.0};
const std::vector<Vec> kMonoAtoms = {{0.10, 0.20, 0.30}, {0.25, 0.15, 0.40}, {0.05, 0.35, 0.20}};

// ---- Codes and their positions ------------------------------------------

TEST_F(ModelTest, CodesDecodeToTheImageOfTheAtomShiftedByTheCellDigits) {
  load_phase(kMono, kMonoAtoms, kP21c);
  struct Case {
    double code;
    int atom, op;
    Vec shift;
  };
  // A code reads as atom·100000 + cell·100 + operator, and each cell digit minus 5 is a shift. For
  // example, 365402 is atom 3, cell 654 giving shift (1, 0, -1), operator 2.
  const Case cases[] = {
      {155501, 1, 1, {0, 0, 0}},  {255503, 2, 3, {0, 0, 0}},  {365402, 3, 2, {1, 0, -1}},
      {191904, 1, 4, {4, -4, 4}}, {100003, 1, 3, {0, 0, 0}},  // cell field 000: no shift
      {305602, 3, 2, {-5, 0, 1}},                              // cell field 056: c1 = 0
      {55502, 0, 2, {0, 0, 0}},                                // atom 0 is the point 0,0,0
      {255500, 2, 0, {0, 0, 0}},                               // operator 0: the atom itself
  };
  // The expected point is built independently: atom 0 is the origin, operator 0 leaves the atom as
  // it is, and then the shift is added.
  for (const auto& c : cases) {
    const Vec base = c.atom == 0 ? Vec{0, 0, 0} : kMonoAtoms[static_cast<std::size_t>(c.atom - 1)];
    Vec want = c.op == 0 ? base : kP21c[static_cast<std::size_t>(c.op - 1)].apply(base);
    for (int i = 0; i < 3; ++i) want[i] += c.shift[i];
    float xyz[3] = {};
    // IERR is cleared before each call so that an error left by the previous code cannot fail this
    // one.
    drwins.IERR = 0;
    ADCPOS(static_cast<float>(c.code), xyz);
    EXPECT_EQ(drwins.IERR, 0) << c.code;
    EXPECT_TRUE(near({xyz[0], xyz[1], xyz[2]}, want, 1e-5)) << c.code;
  }
}

TEST_F(ModelTest, BadCodesSetTheErrorAndLeaveThePositionAlone) {
  load_phase(kMono, kMonoAtoms, kP21c);
  // Atom 4 of 3 gives error 5 and operator 5 of 4 gives error 4. When both are bad (455599), the
  // atom error is the one reported.
  const std::pair<float, int> cases[] = {{455501.0f, 5}, {155505.0f, 4}, {455599.0f, 5}};
  for (const auto& [code, err] : cases) {
    // Sentinel values show whether a refused code wrote anything into the position.
    float xyz[3] = {7.0f, 8.0f, 9.0f};
    drwins.IERR = 0;
    ADCPOS(code, xyz);
    EXPECT_EQ(drwins.IERR, err) << code;
    EXPECT_EQ(xyz[0], 7.0f);
    EXPECT_EQ(xyz[2], 9.0f);
  }
}

// ---- Lists and ranges of codes ------------------------------------------

TEST_F(ModelTest, ListsOfCodesExpandAtomFastestThenOperator) {
  load_phase(kMono, kMonoAtoms, kP21c);
  struct Case {
    const char* what;
    std::vector<double> parm;
    std::vector<long> codes;
  };
  // A negative code closes a range opened by the code before it. The atom number varies fastest,
  // then the operator, and the cell digits vary as well. A closing code below the opening one
  // yields nothing.
  const Case cases[] = {
      {"range", {155501, -355502}, {155501, 255501, 355501, 155502, 255502, 355502}},
      {"zero inside a range", {155501, 0, 0, -255502}, {155501, 255501, 155502, 255502}},
      {"two single codes", {155501, 255503}, {155501, 255503}},
      {"closing code below the opening one", {255503, -155501}, {}},
      {"cell field 000 counts as 555", {100001, -200001}, {155501, 255501}},
      {"cell range", {155501, -155601}, {155501, 155601}},
  };
  for (const auto& c : cases) {
    drwarr.ND = 0;
    run_model(1, c.parm);
    EXPECT_EQ(array_codes(), c.codes) << c.what;
    // Every slot holds the position of its own code.
    for (int k = 0; k < drwarr.ND; ++k) {
      float xyz[3];
      ADCPOS(drwarr.DRWPOS[k].ADC, xyz);
      EXPECT_TRUE(near({xyz[0], xyz[1], xyz[2]}, {drwarr.DRWPOS[k].XYZ[0], drwarr.DRWPOS[k].XYZ[1], drwarr.DRWPOS[k].XYZ[2]}));
    }
  }
}

// Atom 0 over cells 555 to 666 with operator 1 gives the eight corners of the unit cell.
TEST_F(ModelTest, CellCornersFromTheOriginPointAndDuplicatesAndDeletion) {
  load_phase(kMono, kMonoAtoms, kP21c);
  run_model(1, {55501, -66601});
  std::vector<Vec> corners;
  // Bits 0, 1 and 2 of c give the x, y and z of corner c.
  for (int c = 0; c < 8; ++c) corners.push_back({double(c & 1), double((c >> 1) & 1), double((c >> 2) & 1)});
  expect_same_set(array_positions(), corners);

  // The same positions again add nothing; in delete mode they go, and the
  // remaining slots close up in order.
  run_model(1, {55501, -66601});
  EXPECT_EQ(drwarr.ND, 8);
  run_model(1, {155501, 255501});
  // Instruction 11 is the deleting form of instruction 1. It removes all eight corners and leaves
  // the two atom codes in their order at the front.
  run_model(11, {55501, -66601});
  EXPECT_EQ(array_codes(), (std::vector<long>{155501, 255501}));
}

TEST_F(ModelTest, BadCodesInAListAreReportedAndPassedOver) {
  load_phase(kMono, kMonoAtoms, kP21c);
  Terminal term;
  // Both bad codes are skipped without stopping the list, so the two good codes on either side are
  // stored.
  run_model(1, {155501, 455501, 155507, 255501});
  EXPECT_EQ(array_codes(), (std::vector<long>{155501, 255501}));
  EXPECT_EQ(term.output(),
            "           FAULT NG =  5   455501.   401\n \n ERROR - Atom no. too large\n"
            "           FAULT NG =  4   155507.   401\n \n ERROR - Symmetry op. number too large\n");
  // After reporting, the engine clears IERR, so a later code is not marked as bad.
  EXPECT_EQ(drwins.IERR, 0);
}

TEST_F(ModelTest, TheThousandthPositionIsReportedAndStoredFurtherOnesDropped) {
  load_phase(kMono, kMonoAtoms, kP21c);
  // 998 fake slots with x coordinates of 10 or more are never duplicates of the new points near x
  // = 0.5.
  drwarr.ND = 998;
  for (int k = 0; k < 998; ++k) drwarr.DRWPOS[k].XYZ[0] = static_cast<float>(k + 10);  // far away
  Terminal term;
  // Recomputation would replace the fake slots: insert through ADDPOS directly.
  drwins.INUM = 1;
  // Three inserts: the first fills slot 998, the second fills slot 999 and is reported as code
  // 155502, and the third is dropped without a report.
  for (int k = 0; k < 3; ++k) {
    drwarr.CURPOS.ADC = 155501.0f + static_cast<float>(k);
    drwarr.CURPOS.XYZ[0] = 0.5f + 0.01f * static_cast<float>(k);
    ADDPOS();
  }
  EXPECT_EQ(drwarr.ND, 1000);
  EXPECT_EQ(term.output(), "           FAULT NG = 16   155502.   400\n \n ERROR - Too many atoms (>999)\n");
  EXPECT_EQ(drwarr.DRWPOS[999].ADC, 155502.0f);
}

// ---- Enclosures -----------------------------------------------------------

// Every image of the targets (all operators, cell translations -4 to 4)
// whose offset D from the origin point passes ACCEPT.
template <typename F>
std::vector<Vec> brute_force(const std::vector<Vec>& atoms, const std::vector<Op>& ops, const Vec& origin, F accept) {
  std::vector<Vec> out;
  for (const auto& op : ops)
    for (std::size_t t = 0; t < atoms.size(); ++t)
      for (int ma = -4; ma <= 4; ++ma)
        for (int mb = -4; mb <= 4; ++mb)
          for (int mc = -4; mc <= 4; ++mc) {
            Vec p = op.apply(atoms[t]);
            p[0] += ma;
            p[1] += mb;
            p[2] += mc;
            const Vec d{p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
            if (accept(t + 1, d)) add_unique(out, p);
          }
  return out;
}

TEST_F(ModelTest, SphereFindsEveryImageWithinTheRadius) {
  struct Case {
    const char* what;
    Cell cell;
    std::vector<Vec> atoms;
    std::vector<Op> ops;
    float radius;
  };
  const Case cases[] = {
      {"monoclinic P 21/c", kMono, kMonoAtoms, kP21c, 3.5f},
      {"hexagonal P 3", {5.0, 5.0, 6.0, 90, 90, 120}, {{0.1, 0.3, 0.2}, {0.45, 0.05, 0.7}}, kP3, 4.0f},
  };
  for (const auto& c : cases) {
    load_phase(c.cell, c.atoms, c.ops);
    // Sphere parameters: the opening and closing origin codes, the first and last target atom, and
    // the radius in Angstrom.
    run_model(2, {155501, -155501, 1, static_cast<float>(c.atoms.size()), c.radius});
    const auto want = brute_force(c.atoms, c.ops, c.atoms[0], [&](std::size_t, const Vec& d) {
      return c.cell.dist(d) <= c.radius;
    });
    // Requiring more than three images keeps the comparison from passing on a nearly empty sphere.
    EXPECT_GT(want.size(), 3u) << c.what;
    expect_same_set(array_positions(), want);
  }
}

TEST_F(ModelTest, BoxesAlongTheCellEdgesAndAlongTheDrawingAxes) {
  const Cell ortho{5.0, 6.0, 7.0, 90, 90, 90};
  const std::vector<Vec> atoms = {{0.1, 0.2, 0.3}, {0.3, 0.4, 0.1}};
  // The second operator is a two-fold rotation about c with translation (0.5, 0, 0.5).
  const std::vector<Op> ops = {kIdentity, {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0.5, 0, 0.5}}};
  // Triclinic box: half a cell edge each way, the boundary included.
  load_phase(ortho, atoms, ops);
  // The triclinic box takes half-widths in fractions of the cell edges.
  run_model(4, {155501, -155501, 1, 2, 0.5f, 0.5f, 0.5f});
  expect_same_set(array_positions(), brute_force(atoms, ops, atoms[0], [](std::size_t, const Vec& d) {
                    return std::fabs(d[0]) <= 0.5 + 1e-6 && std::fabs(d[1]) <= 0.5 + 1e-6 &&
                           std::fabs(d[2]) <= 0.5 + 1e-6;
                  }));
  // Box in Angstrom: half-lengths 3, 2, 4 along X (a), Y (b), Z (c).
  load_phase(ortho, atoms, ops);
  // With a 5 × 6 × 7 orthogonal cell, a fractional offset times the edge is the offset in
  // Angstrom. The test below multiplies by 5, 6 and 7 for that reason.
  run_model(3, {155501, -155501, 1, 2, 3.0f, 2.0f, 4.0f});
  expect_same_set(array_positions(), brute_force(atoms, ops, atoms[0], [](std::size_t, const Vec& d) {
                    return std::fabs(5 * d[0]) <= 3 && std::fabs(6 * d[1]) <= 2 && std::fabs(7 * d[2]) <= 4;
                  }));
}

TEST_F(ModelTest, SphereWithABondControlAddsOnlyPairedTargetsInItsRange) {
  load_phase(kMono, kMonoAtoms, kP21c);
  bndsel.NBOND = 1;
  // The bond control reads as origin atoms 1 to 1, targets 2 to 2 and bond type 1, within 1 to 3
  // Å.
  const int ib[5] = {1, 1, 2, 2, 1};
  std::copy_n(ib, 5, bndsel.IBND[0]);
  bndsel.BNDR[0][0] = 1.0f;
  bndsel.BNDR[0][1] = 3.0f;
  // The sphere spans targets 1 to 3 with radius 4 Å, yet only atom 2 between 1 and 3 Å may be
  // added. Atoms 1 and 3 have no bond control with atom 1.
  run_model(2, {1, 1, 1, 3, 4.0f});
  const auto want = brute_force(kMonoAtoms, kP21c, kMonoAtoms[0], [](std::size_t t, const Vec& d) {
    const double r = kMono.dist(d);
    return t == 2 && r >= 1.0 && r <= 3.0;
  });
  EXPECT_FALSE(want.empty());
  expect_same_set(array_positions(), want);
}

TEST_F(ModelTest, SphereRadiusZeroMeansFourAngstrom) {
  load_phase(kMono, kMonoAtoms, kP21c);
  run_model(2, {1, 1, 1, 3, 0.0f});
  // The default of 4 Å is written back into PARM itself, where later reads see it.
  EXPECT_EQ(drwins.PARM[4], 4.0f);
  const auto want = brute_force(kMonoAtoms, kP21c, kMonoAtoms[0],
                                [](std::size_t, const Vec& d) { return kMono.dist(d) <= 4.0; });
  expect_same_set(array_positions(), want);
}

TEST_F(ModelTest, DeleteModeSphereRemovesWhatTheSphereAdds) {
  load_phase(kMono, kMonoAtoms, kP21c);
  // 255901 is atom 2 shifted four cells along c, 32 Å away, so the sphere about atom 1 neither
  // adds it nor deletes it.
  run_model(1, {255901});
  run_model(2, {155501, -155501, 1, 3, 3.0f});
  ASSERT_GT(drwarr.ND, 2);
  // Instruction 12 is the deleting sphere with the same parameters, so it removes exactly what
  // instruction 2 added.
  run_model(12, {155501, -155501, 1, 3, 3.0f});
  EXPECT_EQ(array_codes(), (std::vector<long>{255901}));
}

TEST_F(ModelTest, ConvolutingSpheresGrowAChainOnePassOrUntilNothingIsAdded) {
  // A chain along a: one atom per 1.5 A cell edge.
  const Cell chain{1.5, 10.0, 10.0, 90, 90, 90};
  load_phase(chain, {{0.0, 0.5, 0.5}}, {kIdentity});
  run_model(1, {155501});
  // A 1.6 Å reach from the one atom finds its neighbours at ±1.5 Å but not those at ±3 Å. One pass
  // adds cell 6 first, then cell 4.
  run_model(5, {1, 1, 1, 1, 1.6f});
  EXPECT_EQ(array_codes(), (std::vector<long>{155501, 165501, 145501}));
  // The repeating sphere goes on until the cell digits run out (-4 to +4).
  run_model(6, {1, 1, 1, 1, 1.6f});
  ASSERT_EQ(drwarr.ND, 9);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(drwarr.DRWPOS[k].XYZ[1], 0.5f, 1e-6f);
  std::vector<double> xs;
  for (const auto& p : array_positions()) xs.push_back(p[0]);
  std::sort(xs.begin(), xs.end());
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(xs[static_cast<std::size_t>(k)], k - 4, 1e-5);
}

TEST_F(ModelTest, ConvolutingSphereOnAnEmptyArrayIsError12) {
  load_phase(kMono, kMonoAtoms, kP21c);
  Terminal term;
  // A convoluting sphere needs positions already in the array. On an empty array it reports error
  // 12 under instruction 405 and adds nothing.
  run_model(5, {1, 3, 1, 3, 2.0f});
  EXPECT_EQ(drwarr.ND, 0);
  EXPECT_EQ(term.output(), "           FAULT NG = 12        0.   405\n \n"
                           " ERROR - Insufficient number of atoms to give \"best\" view\n");
}

// ---- Error report and markers ---------------------------------------------

TEST_F(ModelTest, ErrorReportLinesAndCodesWithoutText) {
  struct Case {
    int ierr;
    float code;
    int instr;
    const char* out;
  };
  // Error 11 has no message text, so only the header line and the blank line are printed.
  const Case cases[] = {
      {16, 2455504.0f, 400, "           FAULT NG = 16  2455504.   400\n \n ERROR - Too many atoms (>999)\n"},
      {11, 0.0f, 506, "           FAULT NG = 11        0.   506\n \n"},
      {7, 155501.0f, 506,
       "           FAULT NG =  7   155501.   506\n \n ERROR - Failure in processing temperature factor matrix\n"},
  };
  for (const auto& c : cases) {
    Terminal term;
    drwins.IERR = c.ierr;
    ENGERR(c.code, c.instr);
    EXPECT_EQ(term.output(), c.out);
    EXPECT_EQ(drwins.IERR, 0);
  }
}

TEST_F(ModelTest, MarkerSettingsAreBounded) {
  const std::array<std::tuple<int, float, int, float>, 3> sets = {
      {{7, 1.0f, 0, 1.0f}, {2, -1.0f, 2, 0.01f}, {3, 0.0f, 3, 0.0f}}};
  // Style 7 falls back to 0. A negative size becomes 0.01, while a size of 0 stays 0.
  for (const auto& [style, size, want_style, want_size] : sets) {
    MRKSET(style, size);
    EXPECT_EQ(mrksta.MRKSTY, want_style);
    EXPECT_EQ(mrksta.MRKSIZ, want_size);
  }
}

// The pen path of every marker style, in page units of 100 a cm: a marker of
// size 0.5 at (10, 10) runs between 975 and 1025; strokes show where a
// figure lifts the pen.  The point is a dot at the pen position in HP-GL and
// a one-unit line from it in PostScript.
TEST_F(ModelTest, EveryMarkerStyleRunsItsPenPathAndEndsAtItsCentre) {
  const struct {
    int style;
    char option;  // hardcopy option: A HP-GL, B PostScript
    const char* path;
  } cases[] = {
      {1, 'B', "n  1000  975 m\n 1000 1025 l\nst\nn  1000 1000 m\n"},
      {2, 'B', "n  1000  975 m\n 1000 1025 l\nst\nn   975 1000 m\n 1025 1000 l\nst\nn  1000 1000 m\n"},
      {3, 'B', "n   975  975 m\n 1025 1025 l\nst\nn  1025  975 m\n  975 1025 l\nst\nn  1000 1000 m\n"},
      {4, 'B', "n   975  975 m\n 1025  975 l\n 1025 1025 l\n  975 1025 l\n  975  975 l\nst\nn  1000 1000 m\n"},
      {5, 'B', "n   975 1000 m\n 1000  975 l\n 1025 1000 l\n 1000 1025 l\n  975 1000 l\nst\nn  1000 1000 m\n"},
      {0, 'B', "n  1000 1000 m\n 1 1 rlineto\nst\nn  1000 1000 m\n"},
      {4, 'A', " PU  975,  975;\n PD 1025,  975;\n PD 1025, 1025;\n PD  975, 1025;\n PD  975,  975;\n PU 1000, 1000;\n"},
      {0, 'A', " PU 1000, 1000;\nPD;PU;\n PU 1000, 1000;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("style " + std::to_string(c.style) + " option " + c.option);
    test::TempDir dir;
    reset_plot();
    pltout.SCRDEV = "Z       ";
    pltout.HCOPT = std::string(1, c.option);
    pltout.HCON = 1;
    // 2500 by 1900 units over 25 by 19 cm gives 100 units per cm. Size 0.5 therefore spans 50
    // units, from 975 to 1025 about the centre at 1000.
    pltout.IXMAX = 2500;
    pltout.IYMAX = 1900;
    pltout.XSCL = 25.0f;
    pltout.YSCL = 19.0f;
    pltout.ITMPU = 60;
    // Unit 60 is the plot temp file named by ITMPU. Marking it open makes the marker write its
    // path into that file.
    OPEN(60, "PLOTFL.TMP", OpenSpec{FileStatus::Replace});
    pltkeep.TMPOPN = true;
    MRKSET(c.style, 0.5f);
    MARKER(10.0f, 10.0f);
    CLOSE(60);
    // The plot state is reset again so that hardcopy settings do not carry into the next case or
    // test.
    reset_plot();
    EXPECT_EQ(test::read_file("PLOTFL.TMP"), c.path);
  }
}

// ---- The editor -------------------------------------------------------------

class EditorTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    // Two atoms, the pseudo-atoms ORIGIN and CENTER, two operators.
    load_phase(kMono, {{0.10, 0.20, 0.30}, {0.25, 0.15, 0.40}, {0.0, 0.0, 0.0}, {0.5, 0.5, 0.5}},
               {kP21c[0], kP21c[1]});
  }
  void TearDown() override {
    // The experiment file is closed only if open_exp opened it.
    if (unit_ != 0) CLSEXP(unit_, "KEEP");
    ModelTest::TearDown();
  }
  void open_exp(std::vector<test::Record> records) {
    // A VERSION record is put in front and the ZZZZZZZZZZZZ end record after, around the records
    // the test supplies.
    records.insert(records.begin(), {"     VERSION", "    6"});
    records.push_back({"ZZZZZZZZZZZZ", "  Last EXP file record"});
    test::write_exp("T.EXP", records);
    int ios = 0;
    unit_ = 11;
    OPNEXP("SHARED", "KEEP", "T.EXP", unit_, ios);
    ASSERT_EQ(ios, 0);
  }
  // The text of a record, trailing blanks removed; "<none>" when missing.
  std::string record(const std::string& key) {
    // The buffer holds 68 characters, the text width of a record. A nonzero REDEXP return means
    // the key is absent.
    std::string text(68, ' ');
    if (REDEXP(unit_, key, text) != 0) return "<none>";
    return std::string(trimmed(text));
  }
  std::string run(const std::string& input, int& automatic) {
    Terminal term(input);
    try {
      // expect_input_read then checks that the editor consumed exactly the input given. A RunStop
      // is turned into a test failure so that the output so far is shown.
      MODEDT(unit_, 1, automatic);
      test::expect_input_read(0, term.unread(), term.output());
    } catch (const RunStop& stop) {
      ADD_FAILURE() << "run stopped: " << stop.text << "\n" << term.output();
    }
    return term.output();
  }
  test::TempDir dir_;
  int unit_ = 0;
};

TEST_F(EditorTest, CodesTypedOnOneLineAreInsertedListedAndStored) {
  open_exp({});
  int automatic = 0;
  // Several codes and ranges fit on one line, ended by 0.
  const std::string out = run("A 155501 -255502 0\nL\nX\n", automatic);
  EXPECT_EQ(array_codes(), (std::vector<long>{155501, 255501, 155502, 255502}));
  EXPECT_NE(out.find(" Contents of drawing array:\n    155501   255501   155502   255502\n"
                     " Drawing array contains  4 atoms\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" Atom names:\n   1 AT1        2 AT2        3 AT3        4 AT4     \n"), std::string::npos) << out;
  // The count is right-justified in 5 columns, and each code takes 10 columns of an ATM record.
  EXPECT_EQ(record("KVL1   NATOM"), "    4");
  EXPECT_EQ(record("KVL1  ATM  1"), "    155501    255501    155502    255502");
  EXPECT_EQ(record("KVL1  ATM  2"), "<none>");
}

TEST_F(EditorTest, ThirteenPositionsMakeThreeCodeRecordsAndTheAutomaticRunReloadsThem) {
  open_exp({});
  int automatic = 0;
  // The eight cell corners and five more codes.
  run("U\nA 155501 -255502 155601 0\nX\n", automatic);
  ASSERT_EQ(drwarr.ND, 13);
  const std::vector<long> stored = array_codes();
  EXPECT_EQ(record("KVL1   NATOM"), "   13");
  EXPECT_EQ(record("KVL1  ATM  3"), "    155601");
  EXPECT_NE(record("KVL1  ATM  2"), "<none>");

  // The automatic sequence loads, lists and leaves without a question.
  drwarr.ND = 0;
  automatic = 1;
  const std::string out = run("", automatic);
  EXPECT_EQ(automatic, 1);
  EXPECT_EQ(array_codes(), stored);
  EXPECT_EQ(out.find("Enter model building command"), std::string::npos);
  EXPECT_EQ(record("KVL1  ATM  3"), "    155601");
}

TEST_F(EditorTest, NothingStoredClearsTheAutomaticRunAndAnEmptyArrayStoresOnlyTheCount) {
  open_exp({{"KVL1   NATOM", "    2"}, {"KVL1  ATM  1", "    155501    255501"}});
  int automatic = 0;
  // E empties the array. X then stores a count of 0 and removes the old ATM record.
  run("E\nX\n", automatic);
  EXPECT_EQ(record("KVL1   NATOM"), "    0");
  EXPECT_EQ(record("KVL1  ATM  1"), "<none>");
  automatic = 1;
  // With a stored count of 0, the automatic run clears the flag and falls back to the dialogue,
  // which reads the X.
  run("X\n", automatic);
  EXPECT_EQ(automatic, 0);  // a stored count of 0: the editor holds its dialogue
}

TEST_F(EditorTest, DialogueRefusalsAndHelp) {
  open_exp({});
  int automatic = 0;
  struct Case {
    const char* input;
    const char* expect;
  };
  const Case cases[] = {
      {"A -255501\nX\n", " Negative ADC not allowed here\n"},
      {"A -1\nX\n", " Max. atom no. is   4 max. symm. no. is  2\n Atom designator code: acccss\n"},
      {"A 155501 -1\nX\n", " Atom designator code: +/-acccss\n"},
      {"A 155503\nX\n", " Symmetry operator number too high, max. is  2\n"},
      {"A 555501\nX\n", " Atom number too high, max. is  4\n"},
      // The refused last target is asked again on a new line.
      {"S 155501 155501 1 9 2\n2 3.0\nX\n", " Atom numbers range from   1 to   4\n Enter last target atom number >"},
      {"Q\n\nX\n", " **** ERROR - Unknown command - ****\n Model building commands:\n"},
      // An empty array: no convoluting sphere, repeating or not.
      {"E\nC\n\nX\n", " **** ERROR - Unknown command - ****\n"},
      {"E\nR\n\nX\n", " **** ERROR - Unknown command - ****\n"},
      {"D\nI\nX\n", " Subsequent instructions will DELETE atoms\n"},
  };
  for (const auto& c : cases) {
    drwarr.ND = 0;
    // Cases whose expected text includes refused answers declare that refusals are expected.
    const test::RefusalsExpected refusal(!test::refused_answers(c.expect).empty());
    const std::string out = run(c.input, automatic);
    EXPECT_NE(out.find(c.expect), std::string::npos) << c.input << "\n" << out;
  }
  drwarr.ND = 0;
  // Box lengths typed on the command line are stored halved.
  run("B 155501 155501 1 2 4 4 6\nX\n", automatic);
  EXPECT_EQ(drwins.PARM[4], 2.0f);
  EXPECT_EQ(drwins.PARM[5], 2.0f);
  EXPECT_EQ(drwins.PARM[6], 3.0f);
  EXPECT_EQ(drwins.PARM[1], -155501.0f);
}

// C and R ask for the origin and target atom numbers and the bonding
// distance, and grow the array from the positions already in it: C by one
// pass, R until a pass adds nothing (here until the cell digits run out).
TEST_F(EditorTest, ConvolutingSpheresAskTheirAtomsAndDistanceAndGrowTheArray) {
  const Cell chain{1.5, 10.0, 10.0, 90, 90, 90};
  // The chain atom is followed by the two pseudo-atoms, so three names are listed.
  load_phase(chain, {{0.0, 0.5, 0.5}, {0.0, 0.0, 0.0}, {0.5, 0.5, 0.5}}, {kIdentity});
  open_exp({});
  int automatic = 0;
  // C asks for its five values one at a time, while R takes them on its command line.
  const std::string out = run("A 155501 0\nC\n1\n1\n1\n1\n1.6\nL\nR 1 1 1 1 1.6\nL\nX\n", automatic);
  const std::string names = " Atom names:\n   1 AT1        2 AT2        3 AT3     \n";
  const std::string ask = " Enter model building command (<?>,A,B,C,D,E,L,R,S,T,U,X) >";
  EXPECT_NE(out.find(names + ask + " Enter first origin atom number > Enter last origin atom number >"
                     " Enter first target atom number > Enter last target atom number >"
                     " Enter max. interatomic bonding distance >" + names + ask +
                     " Contents of drawing array:\n    155501   165501   145501\n Drawing array contains  3 atoms\n"),
            std::string::npos)
      << out;
  // The repeating pass adds cells alternately on the +a side and the -a side.
  EXPECT_NE(out.find(" Contents of drawing array:\n"
                     "    155501   165501   145501   175501   135501   185501   125501   195501\n"
                     "    115501\n Drawing array contains  9 atoms\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(record("KVL1   NATOM"), "    9");
  // Nine codes fill ATM 1 with six, and ATM 2 takes the last three.
  EXPECT_EQ(record("KVL1  ATM  2"), "    125501    195501    115501");
}

TEST_F(EditorTest, DeleteModeEndsWithTheEditor) {
  open_exp({});
  int automatic = 0;
  // After D, the following A deletes the range it names. Only the codes outside that range remain.
  run("A 155501 -255502 0\nD\nA 155502 -255502 0\nX\n", automatic);
  EXPECT_EQ(array_codes(), (std::vector<long>{155501, 255501}));
  // The delete mode lasts only for that editor run, so in the next run A adds again.
  const std::string out = run("A 155502 0\nX\n", automatic);
  EXPECT_EQ(array_codes(), (std::vector<long>{155501, 255501, 155502}));
  EXPECT_NE(out.find("Enter model building command (<?>,A,B,C,D,E,L,R,S,T,U,X)"), std::string::npos);
}

// ---- Codes of atoms from 168 on -----------------------------------------
// Their codes exceed 2^24, beyond the integers a float holds exactly: the
// operator and cell digits must still come through the dialogue, the model
// instructions, the listing and the stored records unchanged.

// 210 atoms at distinct positions, then the pseudo-atoms ORIGIN and CENTER.
std::vector<Vec> large_phase_atoms() {
  // Coordinates grow by a different step on each axis, so no two atoms coincide. The pseudo-atoms
  // become atoms 211 and 212.
  std::vector<Vec> atoms;
  for (int k = 1; k <= 210; ++k)
    atoms.push_back({0.0037 * k, std::fmod(0.0071 * k, 1.0), std::fmod(0.0113 * k, 1.0)});
  atoms.push_back({0.0, 0.0, 0.0});
  atoms.push_back({0.5, 0.5, 0.5});
  return atoms;
}

class LargePhaseTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    load_phase(kMono, large_phase_atoms(), kP21c);
  }
  // Position of atom ATOM under operator OP, shifted by SHIFT cells.
  static Vec image(int atom, int op, const Vec& shift) {
    // Atom and operator numbers are 1-based, as in the codes.
    Vec p = kP21c[static_cast<std::size_t>(op - 1)].apply(large_phase_atoms()[static_cast<std::size_t>(atom - 1)]);
    for (int i = 0; i < 3; ++i) p[i] += shift[i];
    return p;
  }
};

// Atom 201, cell 646, operator 3: 20164603 (a float would make it 20164604).
constexpr long kCode201 = 20164603;

TEST_F(LargePhaseTest, ModelInstructionsKeepTheOperatorAndCellOfHighAtomNumbers) {
  struct Case {
    const char* what;
    int inum;
    std::vector<double> parm;
    std::vector<long> codes;
  };
  // The 0.5 Å sphere and the 0.01-edge box about a code catch only the code's own position.
  const Case cases[] = {
      {"single code", 1, {kCode201}, {kCode201}},
      {"range closed by a high code", 1, {20055501, -20155503}, {20055501, 20155501, 20055502, 20155502, 20055503, 20155503}},
      {"sphere about the code", 2, {kCode201, -kCode201, 201, 201, 0.5}, {kCode201}},
      {"triclinic box about the code", 4, {kCode201, -kCode201, 201, 201, 0.01, 0.01, 0.01}, {kCode201}},
  };
  for (const auto& c : cases) {
    drwarr.ND = 0;
    run_model(c.inum, c.parm);
    EXPECT_EQ(array_codes(), c.codes) << c.what;
    for (int k = 0; k < drwarr.ND; ++k) {
      const long code = array_codes()[static_cast<std::size_t>(k)];
      // The code is decoded with integers: 20164603 gives atom 201, cell 646 and operator 3. Each
      // cell digit minus 5 gives the shift (1, -1, 1).
      const int cell = static_cast<int>(code / 100 % 1000);
      const Vec want = image(static_cast<int>(code / 100000), static_cast<int>(code % 100),
                             {cell / 100 - 5.0, cell / 10 % 10 - 5.0, cell % 10 - 5.0});
      const DRWREC& slot = drwarr.DRWPOS[k];
      EXPECT_TRUE(near({slot.XYZ[0], slot.XYZ[1], slot.XYZ[2]}, want, 1e-5)) << c.what << " " << code;
    }
  }
  // Deleting by the same code finds the slot again.
  drwarr.ND = 0;
  run_model(1, {kCode201, 20155501});
  // Deleting by the high code must match its slot exactly, leaving only the other code.
  run_model(11, {kCode201});
  EXPECT_EQ(array_codes(), (std::vector<long>{20155501}));
}

TEST_F(LargePhaseTest, EditorListsStoresAndReloadsHighCodesExactly) {
  open_exp({});
  int automatic = 0;
  // Opening and closing a range with the same code stores that single code once.
  const std::string out = run("A 20164603 -20164603 0\nL\nX\n", automatic);
  EXPECT_EQ(array_codes(), (std::vector<long>{kCode201}));
  EXPECT_NE(out.find(" Contents of drawing array:\n  20164603\n"), std::string::npos) << out;
  EXPECT_EQ(record("KVL1  ATM  1"), "  20164603");

  // Reloaded from the record, the code still names atom 201 in cell 646
  // under operator 3, and a model instruction puts it there.
  drwarr.ND = 0;
  automatic = 1;
  run("", automatic);
  EXPECT_EQ(array_codes(), (std::vector<long>{kCode201}));
  // Instruction 0 is used to have positions placed in the reloaded slots, so the position check
  // below tests the reloaded code.
  run_model(0, {});
  const DRWREC& slot = drwarr.DRWPOS[0];
  EXPECT_TRUE(near({slot.XYZ[0], slot.XYZ[1], slot.XYZ[2]}, image(201, 3, {1, -1, 1}), 1e-5));
}

TEST_F(LargePhaseTest, ErrorReportShowsTheWholeCode) {
  Terminal term;
  // Operator 5 of 4 gives error 4, and the report prints all eight digits of the code in its
  // field.
  run_model(1, {20155505});  // operator 5 of 4
  EXPECT_EQ(term.output(), "           FAULT NG =  4 20155505.   401\n \n ERROR - Symmetry op. number too large\n");
}

}  // namespace
}  // namespace torv
