// Projection, fit, drawing list, hidden outlines, the clipping pen and bonds
// of the drawing engine.  Pen output is read back from the page's HP-GL
// temporary file (pen up and pen down in page units); a whole drawing is
// written as PostScript and rendered with ghostscript.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dialogue/dialogue.h"
#include "kivel/engine.h"
#include "kivel/outline.h"
#include "kivel/projection.h"
#include "kivel/state.h"
#include "kivel/thermal.h"
#include "plot/plot.h"
#include "runtime/units.h"
#include "support/fixtures.h"
#include "support/plot_fixture.h"

namespace torv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::Terminal;

// A cubic cell of edge A with the drawing axes along a, b, c.
void cubic_cell(float a) {
  reset_kivel_state();
  DRWDEF();
  for (int i = 0; i < 9; ++i) {
    const bool diag = i % 4 == 0;
    crystl.GMET[i] = diag ? a * a : 0.0f;
    crystl.RGMET[i] = diag ? 1.0f / (a * a) : 0.0f;
    orient.TRMAT[i] = orient.TRREF[i] = diag ? 1.0f / a : 0.0f;
    crystl.GTMAT[i] = crystl.GTREF[i] = diag ? a : 0.0f;
  }
}

// Isotropic atom K (1-based) of r.m.s. radius R at fractional XYZ; code
// K x 100000 + 55500 names it.
void add_atom(int k, float x, float y, float z, float r) {
  atmtab.XYZ[k][0] = x;
  atmtab.XYZ[k][1] = y;
  atmtab.XYZ[k][2] = z;
  for (int i = 0; i < 9; ++i) atmtab.THERM[k - 1][i] = orient.TRMAT[i];
  for (float& root : atmtab.ROOTS[k - 1]) root = r;
  atmtab.ATLAB[k - 1] = "C" + std::to_string(k) + std::string(k < 10 ? 6 : 5, ' ');
  atmtab.COLATM[k - 1] = 1 + k % 7;
  atmtab.NAT = std::max(atmtab.NAT, k);
}

float code(int atom) { return static_cast<float>(atom * 100000 + 55500); }

void set_array(const std::vector<int>& atoms) {
  drwarr.ND = static_cast<int>(atoms.size());
  for (std::size_t k = 0; k < atoms.size(); ++k) drwarr.DRWPOS[k].ADC = code(atoms[k]);
}

struct Pen {
  char kind;  // 'U' pen up, 'D' pen down
  int x, y;
  bool operator==(const Pen& o) const { return kind == o.kind && std::abs(x - o.x) <= 1 && std::abs(y - o.y) <= 1; }
};
std::ostream& operator<<(std::ostream& os, const Pen& p) { return os << p.kind << "(" << p.x << "," << p.y << ")"; }

// An expected pen call in plot cm, turned into page units once a page is open.
struct Call {
  char kind;
  float x, y;
  Pen page() const { return {kind, page_x(x), page_y(y)}; }
};
Call up(float x, float y) { return {'U', x, y}; }
Call down(float x, float y) { return {'D', x, y}; }

class DrawTest : public test::PlotLayerTest {
 protected:
  // A page with hardcopy option OPTION (A HP-GL, B PostScript), no screen.
  void open_page(const std::string& prefix, char option) {
    Terminal answers(std::string("Z\n") + option + "\n");
    PLTSET(prefix);
    PLTOPN();
    PLTWIN(0.0f, 25.0f, 0.0f, 19.0f);
  }

  // The pen moves and draws written to the page so far, from the HP-GL file.
  std::vector<Pen> pens(std::size_t from = 0) {
    std::istringstream in(test::page_text());
    std::vector<Pen> out;
    std::string line;
    while (std::getline(in, line)) {
      int x = 0, y = 0;
      if (std::sscanf(line.c_str(), " PU %d, %d;", &x, &y) == 2) out.push_back({'U', x, y});
      if (std::sscanf(line.c_str(), " PD %d, %d;", &x, &y) == 2) out.push_back({'D', x, y});
    }
    if (from > 0) out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(from, out.size())));
    return out;
  }

  TempDir dir;
  Terminal term;
};

// ---- Projection ---------------------------------------------------------------------

TEST(Projection, PerspAndParallelProjectionOfKnownPoints) {
  struct Case {
    const char* name;
    float dview;
    float p[3];
    float x, y, edge;
  };
  const Case cases[] = {
      {"view point at the plot centre", 60, {0, 0, 0}, 12.5f, 9.5f, 9.5f},
      {"half the viewing distance keeps its edge distance", 60, {2, 1, 30}, 16.5f, 11.5f, 7.5f},
      {"nearer than half the distance is outside", 60, {1, 1, 40}, 15.5f, 12.5f, -99.0f},
      {"at the eye", 60, {1, 1, 60}, -99.0f, -99.0f, -99.0f},
      {"behind the eye", 60, {1, 1, 75}, -99.0f, -99.0f, -99.0f},
      {"beyond the right edge", 60, {13, 0, 0}, 25.5f, 9.5f, -0.5f},
      {"farther away is smaller", 60, {6, -3, -60}, 15.5f, 8.0f, 8.0f},
      {"parallel projection ignores depth", 0, {3, -2, 100}, 15.5f, 7.5f, 7.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_kivel_state();
    DRWDEF();
    orient.DVIEW = c.dview;
    float xy[2];
    PERSP(c.p, xy);
    EXPECT_FLOAT_EQ(xy[0], c.x);
    EXPECT_FLOAT_EQ(xy[1], c.y);
    EXPECT_FLOAT_EQ(orient.EDGDST, c.edge);
  }
}

TEST(Projection, PrjposTurnsFractionalPositionsIntoDrawingCoordinates) {
  cubic_cell(10.0f);
  // Drawing frame: x along b, y along -a, z along c; the stereo frame stays a, b, c.
  const float T[9] = {0, 0.1f, 0, -0.1f, 0, 0, 0, 0, 0.1f};
  for (int i = 0; i < 9; ++i) {
    orient.TRMAT[i] = T[i];
    crystl.GTMAT[i] = 100.0f * T[i];
  }
  add_atom(1, 0.3f, 0.1f, 0.2f, 0.1f);
  add_atom(2, 0.1f, 0.1f, 0.1f, 0.1f);
  for (int i = 0; i < 3; ++i) atmtab.VIEWPT[i] = 0.1f;
  orient.FITSCL = 1.5f;
  struct Case {
    const char* name;
    float adc;
    int iflag;
    float expect[3];
    int ierr_in, ierr_out;
  };
  const Case cases[] = {
      {"drawing frame", code(1), 3, {0.0f, -3.0f, 1.5f}, 0, 0},
      {"stereo frame", code(1), 2, {3.0f, 0.0f, 1.5f}, 0, 0},
      {"the view point keeps the error code", code(2), 2, {0, 0, 0}, 7, 7},
      {"an atom number too large", code(9), 2, {0, 0, 0}, 0, 5},
      {"a decoded position clears the error code", code(1), 2, {3.0f, 0.0f, 1.5f}, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drwins.IERR = c.ierr_in;
    float xyzd[3] = {9, 9, 9};
    PRJPOS(c.adc, xyzd, c.iflag);
    EXPECT_EQ(drwins.IERR, c.ierr_out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(xyzd[i], c.expect[i], 1e-5);
  }
  drwins.IERR = 0;
}

// ---- Fit -------------------------------------------------------------------------------

TEST(Fit, ParallelProjectionFillsThePlotWithinItsMargins) {
  cubic_cell(10.0f);
  orient.DVIEW = 0.0f;
  add_atom(1, 0.0f, 0.0f, 0.0f, 0.1f);
  add_atom(2, 1.0f, 0.5f, 0.3f, 0.1f);
  set_array({1, 2});
  drwins.INUM = 4;
  FITPLT();
  EXPECT_EQ(drwins.INUM, 4);
  EXPECT_FLOAT_EQ(orient.FITSCL, 2.1f);  // min(21 / 10, 15 / 5)
  EXPECT_FLOAT_EQ(orient.DRWSCL, 2.1f * 1.54f);
  EXPECT_FLOAT_EQ(pltare.PLTCEN[0], 2.0f);
  EXPECT_FLOAT_EQ(pltare.PLTCEN[1], 4.25f);
  EXPECT_EQ(drwlis.NDLST, 0);
}

TEST(Fit, PerspectiveMovesTheEyeBackAndKeepsTheProjectionInside) {
  cubic_cell(10.0f);
  add_atom(1, 0.0f, 0.0f, 0.0f, 0.1f);
  add_atom(2, 1.0f, 0.0f, 0.0f, 0.1f);
  add_atom(3, 0.0f, 0.5f, 0.0f, 0.1f);
  add_atom(4, 1.0f, 0.5f, 2.5f, 0.1f);  // 25 A towards the viewer
  set_array({1, 2, 3, 4});
  drwins.INUM = 15;
  FITPLT();
  EXPECT_EQ(drwins.INUM, 5);
  float near_z = 0.0f, lo[2] = {99, 99}, hi[2] = {-99, -99};
  for (int k = 0; k < 4; ++k) {
    float xyzd[3], xy[2];
    PRJPOS(drwarr.DRWPOS[k].ADC, xyzd, 3);
    PERSP(xyzd, xy);
    near_z = std::max(near_z, xyzd[2]);
    for (int i = 0; i < 2; ++i) {
      lo[i] = std::min(lo[i], xy[i]);
      hi[i] = std::max(hi[i], xy[i]);
    }
  }
  EXPECT_GT(near_z, 30.0f);  // the scale puts the near atom beyond the default eye's half-way point
  EXPECT_GE(orient.DVIEW, 2.0f * near_z * 0.99f);
  EXPECT_GE(lo[0], 2.0f - 0.05f);
  EXPECT_LE(hi[0], 23.0f + 0.05f);
  EXPECT_GE(lo[1], 2.0f - 0.05f);
  EXPECT_LE(hi[1], 17.0f + 0.05f);
  EXPECT_TRUE(std::fabs(hi[0] - lo[0] - 21.0f) < 0.3f || std::fabs(hi[1] - lo[1] - 15.0f) < 0.3f);
}

TEST(Fit, FewerThanTwoPositionsIsReported) {
  cubic_cell(10.0f);
  add_atom(1, 0.2f, 0.0f, 0.0f, 0.1f);
  set_array({1});
  orient.FITSCL = 3.0f;
  Terminal term;
  drwins.INUM = 4;
  FITPLT();
  EXPECT_EQ(term.output(),
            "           FAULT NG = 12        0.   602\n \n"
            " ERROR - Insufficient number of atoms to give \"best\" view\n");
  EXPECT_EQ(orient.FITSCL, 1.0f);
  EXPECT_EQ(pltare.PLTCEN[0], 12.5f);
  EXPECT_EQ(drwins.IERR, 0);
}

// ---- Drawing list ----------------------------------------------------------------------

TEST(DrawingList, PositionsAreSortedFarthestFirstAndTiesKeepTheirOrder) {
  struct Case {
    const char* name;
    float dview;
    std::vector<int> expected;  // atoms in drawing order
  };
  const Case cases[] = {{"parallel: by depth", 0.0f, {5, 2, 4, 3, 1}},
                        {"perspective: by distance from the eye", 60.0f, {5, 2, 4, 3, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cubic_cell(10.0f);
    orient.DVIEW = c.dview;
    add_atom(1, 0.0f, 0.0f, 0.3f, 0.1f);
    add_atom(2, 0.1f, 0.0f, 0.1f, 0.1f);
    add_atom(3, 0.0f, 0.1f, 0.2f, 0.1f);
    add_atom(4, 0.1f, 0.0f, 0.1f + 1e-7f, 0.1f);  // the same depth as atom 2 within float precision
    add_atom(5, 0.0f, 0.0f, -0.5f, 0.1f);
    atmtab.XYZ[4][2] = atmtab.XYZ[2][2];
    set_array({1, 2, 3, 4, 5});
    DRWLST(1);
    ASSERT_EQ(drwlis.NDLST, 5);
    std::vector<int> order;
    for (int k = 0; k < 5; ++k) order.push_back(static_cast<int>(drwarr.DRWPOS[k].ADC / 100000.0f));
    EXPECT_EQ(order, c.expected);
    // The slots now hold drawing coordinates.
    EXPECT_NEAR(drwarr.DRWPOS[4].XYZ[2], 3.0f, 1e-5);
  }
}

TEST(DrawingList, ToleranceComesFromTheFirstParameter) {
  struct Case {
    float parm, fitscl, tol;
  };
  for (const Case& c : {Case{0.0f, 1.0f, 0.03f}, Case{0.0f, 0.25f, 0.025f}, Case{0.0f, 4.0f, 0.06f},
                        Case{2.04f, 1.0f, 0.04f}, Case{-3.0f, 1.0f, 0.0f}}) {
    SCOPED_TRACE(c.parm);
    cubic_cell(10.0f);
    add_atom(1, 0.0f, 0.0f, 0.0f, 0.2f);
    set_array({1});
    orient.FITSCL = c.fitscl;
    orient.DRWSCL = c.fitscl * orient.ELSCAL;
    drwins.PARM[0] = c.parm;
    DRWLST(1);
    EXPECT_NEAR(drwlis.DLTOL, c.tol, 1e-5);
    // A sphere's box is its radius plus the tolerance.
    const float r = 0.2f * c.fitscl * 1.54f;
    EXPECT_NEAR(drwlis.DLIST[0][1] - drwlis.DLIST[0][0], 2.0f * (r + drwlis.DLTOL), 1e-3 * r);
  }
}

// ---- Hidden outlines -------------------------------------------------------------------

// Two spheres at plot distance SEP along x, the far one of radius RFAR (A),
// the near one RNEAR, the near one 5 A in front; parallel projection, scale 1.
void two_spheres(float sep, float rfar, float rnear) {
  cubic_cell(10.0f);
  orient.DVIEW = 0.0f;
  orient.DRWSCL = 1.0f;
  orient.ELSCAL = 1.0f;
  add_atom(1, 0.0f, 0.0f, 0.0f, rfar);
  add_atom(2, sep / 10.0f, 0.0f, 0.5f, rnear);
  set_array({2, 1});
  drwins.PARM[0] = -1.0f;
  DRWLST(1);
  drwins.PARM[0] = 0.0f;
}

TEST(HiddenOutlines, NearerOutlinesHideOrAreApart) {
  struct Case {
    const char* name;
    float sep, rfar, rnear;
    int far_hid;
  };
  const Case cases[] = {
      {"overlapping: the near outline hides part of the far atom", 1.5f, 1.0f, 1.0f, 1},
      {"small atom right behind a large one: hidden completely", 0.1f, 0.5f, 2.0f, -1},
      {"large atom behind a small one: the small outline hides", 0.2f, 2.0f, 0.5f, 1},
      {"apart", 3.0f, 1.0f, 1.0f, 0},
      {"boxes that just touch", 2.0f, 1.0f, 1.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    two_spheres(c.sep, c.rfar, c.rnear);
    ASSERT_EQ(static_cast<int>(drwarr.DRWPOS[0].ADC / 100000.0f), 1);  // the far atom first
    int nhid = 99;
    HIDATM(1, nhid);
    EXPECT_EQ(nhid, c.far_hid);
    EXPECT_EQ(hidtab.NHELL, c.far_hid > 0 ? 1 : 0);
    HIDATM(2, nhid);  // the nearest atom: nothing to test
    EXPECT_EQ(nhid, 0);
    EXPECT_EQ(hidtab.NHELL, 0);
  }
}

// A bond I1-I2 whose outline crosses the outline of atom LPOS hides it when
// the atom lies behind it.  The depth test is made for
// atoms drawn between the bond's two ends; an atom drawn before both is
// hidden without it.  Position 1000, the nearest of a full array, can be an end.
TEST(HiddenOutlines, BondsInFrontOfAnAtomHideIt) {
  struct Case {
    const char* name;
    int i1, i2, lpos;
    float y, z;           // the atom; the bond runs along x through the origin
    float dview, fitscl;  // positions in Angstrom, the eye at DVIEW / FITSCL
    int nhid;
  };
  const Case cases[] = {
      {"atom behind the bond", 3, 5, 4, 0.0f, -1.0f, 0.0f, 1.0f, 1},
      {"atom in front of the bond", 3, 5, 4, 0.0f, 1.0f, 0.0f, 1.0f, 0},
      {"atom drawn before both ends", 3, 5, 2, 0.0f, 1.0f, 0.0f, 1.0f, 1},
      {"behind a bond to position 1000", 998, 1000, 999, 0.0f, -1.0f, 0.0f, 1.0f, 1},
      {"in front of a bond to position 1000", 998, 1000, 999, 0.0f, 1.0f, 0.0f, 1.0f, 0},
      {"drawn before a bond to position 1000", 999, 1000, 500, 0.0f, 1.0f, 0.0f, 1.0f, 1},
      // The atom 3 A aside and 0.5 A nearer: behind the bond for an eye
      // 12 A away, in front of it for an eye 60 A away.
      {"perspective, eye near: atom behind", 3, 5, 4, 3.0f, 0.5f, 60.0f, 5.0f, 1},
      {"perspective, eye far: atom in front", 3, 5, 4, 3.0f, 0.5f, 60.0f, 1.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cubic_cell(10.0f);
    orient.DVIEW = c.dview;
    orient.FITSCL = c.fitscl;
    drwarr.ND = drwlis.NDLST = 1000;
    drwlis.DLTOL = 0.0f;
    for (int k = 0; k < 1000; ++k) {  // every other outline far from the atom's
      const float far[7] = {0.0f, 0.1f, 0.0f, 0.1f, 400.0f, 0.0f, 400.0f};
      std::copy_n(far, 7, drwlis.DLIST[k]);
    }
    const float circle[7] = {10.0f, 12.0f, 9.0f, 11.0f, 1.0f, 0.0f, 1.0f};  // radius 1 at (11, 10)
    std::copy_n(circle, 7, drwlis.DLIST[c.lpos - 1]);
    const float ends[3][3] = {{-2.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {0.0f, c.y, c.z}};
    std::copy_n(ends[0], 3, drwarr.DRWPOS[c.i1 - 1].XYZ);
    std::copy_n(ends[1], 3, drwarr.DRWPOS[c.i2 - 1].XYZ);
    std::copy_n(ends[2], 3, drwarr.DRWPOS[c.lpos - 1].XYZ);
    // The bond across the circle, 9 to 13 along x and 0.4 wide.
    const float corners[8] = {9.0f, 10.2f, 13.0f, 10.2f, 13.0f, 9.8f, 9.0f, 9.8f};
    bndout.NBLST = 1;
    std::copy_n(corners, 8, bndout.BLIST[0]);
    bndout.BLIST[0][8] = static_cast<float>(c.i1 * 1000 + c.i2);
    int nhid = 0;
    HIDATM(c.lpos, nhid);
    EXPECT_EQ(nhid, c.nhid);
    EXPECT_EQ(hidtab.NHBND, c.nhid);
  }
}

// A bond being drawn across a stored bond: the stored one hides it when it
// lies in front (parallel projection), or, when the two share an atom, when
// its drawing-order numbers add up to more.
TEST(HiddenOutlines, BondsInFrontOfABondHideIt) {
  struct Case {
    const char* name;
    int i1, i2, j1, j2;  // the bond drawn and the stored one
    float z;             // depth of the stored bond; the drawn one lies at 0
    int nhid;
  };
  const Case cases[] = {
      {"stored bond in front", 1, 2, 3, 4, 1.0f, 1},
      {"stored bond behind", 1, 2, 3, 4, -1.0f, 0},
      {"shared atom, stored numbers add up to more", 3, 5, 5, 7, -1.0f, 1},
      {"shared atom, stored numbers add up to less", 3, 7, 3, 5, 1.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cubic_cell(10.0f);
    orient.DVIEW = 0.0f;
    drwarr.ND = drwlis.NDLST = 10;
    for (int k = 0; k < 10; ++k) {  // atom outlines far from both bonds
      const float far[7] = {0.0f, 0.1f, 0.0f, 0.1f, 400.0f, 0.0f, 400.0f};
      std::copy_n(far, 7, drwlis.DLIST[k]);
    }
    const float drawn[2][3] = {{-2.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}};
    const float stored[2][3] = {{0.0f, -2.0f, c.z}, {0.0f, 2.0f, c.z}};
    std::copy_n(stored[0], 3, drwarr.DRWPOS[c.j1 - 1].XYZ);
    std::copy_n(stored[1], 3, drwarr.DRWPOS[c.j2 - 1].XYZ);
    std::copy_n(drawn[0], 3, drwarr.DRWPOS[c.i1 - 1].XYZ);
    std::copy_n(drawn[1], 3, drwarr.DRWPOS[c.i2 - 1].XYZ);
    // The stored bond upright across the plot point (11, 10), the drawn one
    // level across it; corners 1 and 4 at the first end.
    const float upright[8] = {10.8f, 8.0f, 10.8f, 12.0f, 11.2f, 12.0f, 11.2f, 8.0f};
    bndout.NBLST = 1;
    std::copy_n(upright, 8, bndout.BLIST[0]);
    bndout.BLIST[0][8] = static_cast<float>(c.j1 * 1000 + c.j2);
    const float level[4][2] = {{9.0f, 10.2f}, {13.0f, 10.2f}, {13.0f, 9.8f}, {9.0f, 9.8f}};
    std::copy_n(level[0], 2, ellwrk.ELLXY[0]);
    std::copy_n(level[1], 2, ellwrk.ELLXY[1]);
    std::copy_n(level[2], 2, ellwrk.ELLXY[65]);
    std::copy_n(level[3], 2, ellwrk.ELLXY[64]);
    drwins.INUM = 12;
    int nhid = 0;
    HIDBND(c.i1, c.i2, nhid);
    EXPECT_EQ(nhid, c.nhid);
    EXPECT_EQ(hidtab.NHBND, c.nhid);
  }
}

TEST_F(DrawTest, LinesBehindANearerAtomAreLeftOutAndThoseInFrontDrawn) {
  two_spheres(1.2f, 1.0f, 1.0f);
  open_page("HIDE", 'A');
  drwins.IGRP = 7;
  drwins.INUM = 14;
  drwins.PARM[0] = 1.0f;  // boundary ellipses only
  ELLDRW();
  const std::vector<Pen> all = pens();
  // Far atom centre (12.5, 9.5), near atom (13.7, 9.5), both radius 1 cm.
  // Both circles are 64-gons of radius 1 cm; page units differ a little in x and y.
  const double fx = static_cast<double>(page_x(12.5f)), nx = static_cast<double>(page_x(13.7f));
  const double cy = static_cast<double>(page_y(9.5f));
  const double sx = static_cast<double>(page_x(13.5f) - page_x(12.5f));
  const double sy = static_cast<double>(page_y(10.5f) - page_y(9.5f));
  auto dist = [&](const Pen& p, double x0) { return std::hypot((p.x - x0) / sx, (p.y - cy) / sy); };
  int far_draws = 0, near_draws = 0;
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (all[i].kind != 'D') continue;
    const Pen mid{'D', (all[i].x + all[i - 1].x) / 2, (all[i].y + all[i - 1].y) / 2};
    if (std::fabs(dist(all[i], fx) - 1.0) < 0.01) {
      ++far_draws;
      EXPECT_GT(dist(mid, nx), 0.99) << "a piece of the far outline inside the near one at " << all[i];
    } else if (std::fabs(dist(all[i], nx) - 1.0) < 0.01) {
      ++near_draws;
    }
  }
  EXPECT_GT(far_draws, 36);  // about 70% of the far circle is in sight
  EXPECT_LT(far_draws, 50);
  EXPECT_EQ(near_draws, 64);  // the near circle whole
  PLTFIN();
  PLTCLS();
}

// The pen calls of one sphere of radius 0.77 cm at the plot centre, seen along
// c with a along X: the first principal ellipse lies in the plot plane, with
// its axis 1 along X and axis 2 along Y, so its front half, axis, dashes and
// shading are plain to compute.  At this size every ellipse is a 64-gon.
TEST_F(DrawTest, EachStyleDrawsItsEllipsesAxesAndShading) {
  const float cx = 12.5f, cy = 9.5f, R = 0.77f;
  auto on_circle = [&](int k) {  // point k of the 128 points from axis 1 towards axis 2
    const double t = 2.0 * 3.14159265358979 * (k - 1) / 128.0;
    return std::pair<float, float>{cx + R * static_cast<float>(std::cos(t)), cy + R * static_cast<float>(std::sin(t))};
  };
  auto ellipse = [&](std::vector<Call>& v, int from, int to, bool start) {
    for (int k = from; k <= to; k += 2) {
      const auto [x, y] = on_circle(k);
      v.push_back(start && k == from ? up(x, y) : down(x, y));
    }
  };
  struct Case {
    const char* name;
    float parm[4];
    std::vector<Call> first;  // the first pen calls of the drawing
    std::size_t total;        // all pen calls
  };
  std::vector<Call> a, c, d;
  ellipse(a, 1, 65, true);  // A: the front half of ellipse 1 ...
  a.push_back(up(cx + R, cy));  // ... the front half of axis 1 ...
  a.push_back(down(cx, cy));
  for (int m = 1; m <= 7; ++m) {  // ... and seven shading lines in a zig-zag
    const float f = static_cast<float>(m) / 8.0f;
    const float x = cx + R * f;
    const float y = cy + R * std::sqrt(1.0f - f * f);
    if (m % 2 == 1) {
      a.push_back(up(x, y));
      a.push_back(down(x, cy));
    } else {
      a.push_back(up(x, cy));
      a.push_back(down(x, y));
    }
  }
  ellipse(c, 1, 65, true);  // C: ellipse 1 whole ...
  ellipse(c, 67, 129, false);
  for (int j = 0; j < 5; ++j) {  // ... the hidden half of axis 1 in five dashes ...
    const float f = 0.2f * static_cast<float>(j);
    c.push_back(up(cx - R * (1.0f - f), cy));
    c.push_back(down(cx - R * (0.9f - f), cy));
  }
  c.push_back(up(cx + R, cy));  // ... and its front half
  c.push_back(down(cx, cy));
  ellipse(d, 1, 129, true);  // D: the boundary ellipse only
  const Case cases[] = {
      // per principal ellipse: 33 points, axis 2, shading 14; boundary 65
      {"A", {4, 0, 8, 0}, a, 3 * (33 + 2 + 14) + 65},
      {"B", {4, 0, 0, 0}, std::vector<Call>(a.begin(), a.begin() + 33), 3 * 33 + 65},
      // per principal ellipse: 65 points, dashes 10, axis 2
      {"C", {3, -5, 1, 5}, c, 3 * (65 + 10 + 2)},
      {"D", {1, 0, 1, 5}, d, 65},
  };
  open_page("STYLE", 'A');
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    cubic_cell(10.0f);
    orient.DVIEW = 0.0f;
    add_atom(1, 0.0f, 0.0f, 0.0f, 0.5f);  // 0.5 A at DRWSCL 1.54
    set_array({1});
    drwins.IGRP = 7;
    for (int i = 0; i < 4; ++i) drwins.PARM[i] = cs.parm[i];
    const std::size_t before = pens().size();
    ELLDRW();
    const std::vector<Pen> drawn = pens(before);
    EXPECT_EQ(drawn.size(), cs.total);
    std::vector<Pen> expected;
    for (const Call& call : cs.first) expected.push_back(call.page());
    ASSERT_GE(drawn.size(), expected.size());
    EXPECT_EQ(std::vector<Pen>(drawn.begin(), drawn.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  }
  EXPECT_EQ(term.output(), "");
  PLTFIN();
  PLTCLS();
}

// Positions that cannot be drawn are reported with instruction 700 and left
// out: no ellipsoid and no label; the drawing goes on with the next one.
TEST_F(DrawTest, PositionsThatCannotBeDrawnAreReportedAndSkipped) {
  struct Case {
    const char* name;
    float code;
    float x;  // fractional x of atom 1 (cell edge 10 A, 1 cm per A)
    std::string output;
  };
  const Case cases[] = {
      {"centre 1 cm from the plot edge", 155500.0f, 1.15f,
       "           FAULT NG = 10   155500.   700\n \n ERROR - Atom out of bounds & not drawn\n"},
      {"a point of the cell, not an atom", 55500.0f, 0.0f,
       "           FAULT NG =  5    55500.   700\n \n ERROR - Atom no. too large\n"},
      {"an operator the phase does not have", 155507.0f, 0.0f,
       "           FAULT NG =  4   155507.   700\n \n ERROR - Symmetry op. number too large\n"},
  };
  open_page("SKIP", 'A');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cubic_cell(10.0f);
    orient.DVIEW = 0.0f;
    add_atom(1, c.x, 0.0f, 0.0f, 0.5f);
    add_atom(2, 0.0f, 0.0f, 0.0f, 0.5f);
    add_atom(3, 0.0f, 0.0f, 0.0f, 0.5f);
    add_atom(4, 0.0f, 0.0f, 0.0f, 0.5f);
    drwarr.ND = 1;
    drwarr.DRWPOS[0].ADC = c.code;
    drwins.IGRP = 7;
    const float parm[7] = {1, 0, 1, 5, 0.3f, 0.0f, 0.0f};  // style D with labels
    for (int i = 0; i < 7; ++i) drwins.PARM[i] = parm[i];
    const std::size_t before = pens().size();
    const std::string page_before = test::page_text();
    Terminal out;
    ELLDRW();
    EXPECT_EQ(out.output(), c.output);
    EXPECT_EQ(drwins.IERR, 0);
    EXPECT_EQ(pens().size(), before);
    EXPECT_EQ(test::page_text().find("LB", page_before.size()), std::string::npos) << "a label";
  }
  PLTFIN();
  PLTCLS();
}

// ---- The engine pen --------------------------------------------------------------------

// A hiding circle of radius R at (X, Y).
void hiding_circle(float x, float y, float r) {
  float* q = hidtab.HELL[hidtab.NHELL++];
  q[0] = 1;
  q[1] = 0;
  q[2] = -x;
  q[3] = 1;
  q[4] = -y;
  q[5] = x * x + y * y - r * r;
}

// A hiding bond: the axis-parallel rectangle X0..X1, Y0..Y1, corners clockwise.
void hiding_bond(float x0, float x1, float y0, float y1) {
  const int k = bndout.NBLST++;
  const float c[8] = {x0, y1, x1, y1, x1, y0, x0, y0};
  for (int i = 0; i < 8; ++i) bndout.BLIST[k][i] = c[i];
  bndout.BLIST[k][8] = 1002.0f;
  const int h = hidtab.NHBND++;
  for (int e = 0; e < 4; ++e) {
    const float* a = c + 2 * e;
    const float* b = c + (2 * e + 2) % 8;
    float l1 = a[1] - b[1], l2 = b[0] - a[0];
    const float len = std::hypot(l1, l2);
    hidtab.HBLIN[h][e][0] = l1 / len;
    hidtab.HBLIN[h][e][1] = l2 / len;
    hidtab.HBLIN[h][e][2] = (a[0] * b[1] - a[1] * b[0]) / len;
  }
  hidtab.HBNDNO[h] = k + 1;
}

TEST_F(DrawTest, PenCutsSegmentsAgainstHidingOutlinesAndThePlotArea) {
  struct Case {
    const char* name;
    void (*hiders)();
    float from[2], to[2];
    std::vector<Call> expected;
  };
  const Case cases[] = {
      {"inside the plot, nothing hides", [] {}, {5, 5}, {20, 15}, {up(5, 5), down(20, 15)}},
      {"beyond the right edge", [] {}, {12.5f, 9.5f}, {30, 9.5f}, {up(12.5f, 9.5f), down(24.9f, 9.5f)}},
      {"beyond the left edge", [] {}, {12.5f, 9.5f}, {-3, 9.5f}, {up(12.5f, 9.5f), down(0.1f, 9.5f)}},
      {"beyond the top edge", [] {}, {12.5f, 9.5f}, {12.5f, 40}, {up(12.5f, 9.5f), down(12.5f, 18.9f)}},
      {"beyond the bottom edge", [] {}, {12.5f, 9.5f}, {12.5f, -1}, {up(12.5f, 9.5f), down(12.5f, 0.1f)}},
      {"beyond a corner", [] {}, {-5, -5}, {30, 25}, {up(0.1f, 0.1f), down(24.9f, 18.9f)}},
      {"wholly outside the plot", [] {}, {-5, 30}, {-2, 40}, {up(0.1f, 18.9f), down(0.1f, 18.9f)}},
      {"crossing a circle", [] { hiding_circle(10, 10, 2); }, {5, 10}, {15, 10},
       {up(5, 10), down(8, 10), up(12, 10), down(15, 10)}},
      {"missing a circle", [] { hiding_circle(10, 10, 2); }, {5, 13}, {15, 13}, {up(5, 13), down(15, 13)}},
      {"wholly inside a circle", [] { hiding_circle(10, 10, 2); }, {9, 10}, {11, 10}, {up(9, 10), up(11, 10)}},
      {"ending inside a circle", [] { hiding_circle(10, 10, 2); }, {5, 10}, {10, 10},
       {up(5, 10), down(8, 10), up(10, 10)}},
      {"starting inside a circle", [] { hiding_circle(10, 10, 2); }, {10, 10}, {15, 10},
       {up(10, 10), up(12, 10), down(15, 10)}},
      {"two overlapping circles: one gap", [] {
         hiding_circle(10, 10, 2);
         hiding_circle(12.5f, 10, 2);
       },
       {5, 10}, {20, 10}, {up(5, 10), down(8, 10), up(14.5f, 10), down(20, 10)}},
      {"crossing a bond", [] { hiding_bond(9, 11, 8, 12); }, {5, 10}, {15, 10},
       {up(5, 10), down(9, 10), up(11, 10), down(15, 10)}},
      {"through a bond corner", [] { hiding_bond(9, 11, 8, 12); }, {7, 6}, {13, 12},
       {up(7, 6), down(9, 8), up(11, 10), down(13, 12)}},
      {"ending inside a bond", [] { hiding_bond(9, 11, 8, 12); }, {5, 10}, {10, 10},
       {up(5, 10), down(9, 10), up(10, 10)}},
  };
  open_page("PEN", 'A');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hidtab.NHELL = hidtab.NHBND = 0;
    bndout.NBLST = 0;
    c.hiders();
    const std::size_t before = pens().size();
    DRWPEN(c.from, 0.0f, 0.0f, 3);
    DRWPEN(c.to, 0.0f, 0.0f, 2);
    // A pen-up shows in the page file only with the draw that follows it; the
    // one the segment ends with is the layer's remembered point.
    const Call last = c.expected.back();
    if (last.kind == 'U') {
      EXPECT_EQ(pltkeep.XYPATH, 0);
      EXPECT_NEAR(pltkeep.XYLAST[0], last.x, 1e-4);
      EXPECT_NEAR(pltkeep.XYLAST[1], last.y, 1e-4);
    }
    PLTXY(std::array<float, 2>{0.0f, 0.0f}, 3);  // a closing line, so that the page file shows the calls before it
    PLTXY(std::array<float, 2>{0.0f, 0.0f}, 2);
    std::vector<Pen> got = pens(before);
    ASSERT_GE(got.size(), 2u);
    got.resize(got.size() - 2);
    std::vector<Pen> want;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const bool shown = c.expected[i].kind == 'D' || (i + 1 < c.expected.size() && c.expected[i + 1].kind == 'D');
      if (shown) want.push_back(c.expected[i].page());
    }
    EXPECT_EQ(got, want);
  }
  hidtab.NHELL = hidtab.NHBND = 0;
  PLTFIN();
  PLTCLS();
}

// ---- Bonds -----------------------------------------------------------------------------

struct Control {
  int o1, o2, t1, t2, type;
  float dmin, dmax, radius;
};
void set_controls(const std::vector<Control>& controls) {
  bndsel.NBOND = static_cast<int>(controls.size());
  for (std::size_t c = 0; c < controls.size(); ++c) {
    const Control& k = controls[c];
    const int ib[5] = {k.o1, k.o2, k.t1, k.t2, k.type};
    for (int i = 0; i < 5; ++i) bndsel.IBND[c][i] = ib[i];
    bndsel.BNDR[c][0] = k.dmin;
    bndsel.BNDR[c][1] = k.dmax;
    bndsel.BNDR[c][2] = k.radius;
  }
}

// Atoms of a cubic 8 A cell: 1 at the origin, 2 at 1 A along a, 3 at 2 A
// along b (sqrt 5 A from 2), 4 far from all.
void bond_model() {
  cubic_cell(8.0f);
  orient.DVIEW = 0.0f;
  add_atom(1, 0.0f, 0.0f, 0.0f, 0.1f);
  add_atom(2, 0.125f, 0.0f, 0.0f, 0.1f);
  add_atom(3, 0.0f, 0.25f, 0.0f, 0.1f);
  add_atom(4, 0.5f, 0.5f, 0.5f, 0.1f);
  set_array({1, 2, 3, 4});
  drwins.INUM = 4;
  FITPLT();
}

// Bonded atom pairs (smaller number first) in the bond outline table.
std::set<std::pair<int, int>> bonded_pairs() {
  std::set<std::pair<int, int>> pairs;
  for (int k = 0; k < bndout.NBLST; ++k) {
    const int c = static_cast<int>(bndout.BLIST[k][8]);
    const int a = static_cast<int>(drwarr.DRWPOS[c / 1000 - 1].ADC / 100000.0f);
    const int b = static_cast<int>(drwarr.DRWPOS[c % 1000 - 1].ADC / 100000.0f);
    pairs.insert({std::min(a, b), std::max(a, b)});
  }
  return pairs;
}

double distance(int a, int b) {
  double d2 = 0;
  for (int i = 0; i < 3; ++i) d2 += std::pow(8.0 * (atmtab.XYZ[a][i] - atmtab.XYZ[b][i]), 2);
  return std::sqrt(d2);
}

TEST(Bonds, DistanceRulesChooseTheBonds) {
  using Pairs = std::set<std::pair<int, int>>;
  struct Case {
    const char* name;
    std::vector<Control> controls;
    Pairs expected;
  };
  const Case cases[] = {
      {"both bounds are inclusive", {{1, 1, 2, 3, 2, 1.0f, 2.0f, 0.05f}}, Pairs{{1, 2}, {1, 3}}},
      {"a range just short of a length", {{1, 1, 2, 3, 2, 1.01f, 1.99f, 0.05f}}, Pairs{}},
      {"ranges matching only with the atoms swapped", {{3, 3, 2, 2, 2, 2.2f, 2.3f, 0.05f}}, Pairs{{2, 3}}},
      {"the first matching control decides: type 0 draws nothing",
       {{1, 3, 1, 3, 0, 0.5f, 1.5f, 0.05f}, {1, 1, 2, 3, 3, 0.5f, 2.5f, 0.05f}}, Pairs{{1, 3}}},
      {"atoms outside every range", {{4, 4, 1, 3, 2, 0.0f, 20.0f, 0.05f}}, Pairs{{1, 4}, {2, 4}, {3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bond_model();
    ASSERT_DOUBLE_EQ(distance(1, 2), 1.0);
    ASSERT_DOUBLE_EQ(distance(1, 3), 2.0);
    set_controls(c.controls);
    drwins.INUM = 11;
    DRWLST(1);
    EXPECT_EQ(drwins.INUM, 22);
    EXPECT_EQ(bonded_pairs(), c.expected);
    for (const auto& [a, b] : c.expected) {
      const double d = distance(a, b);
      bool allowed = false;
      for (const Control& k : c.controls) allowed = allowed || (d >= k.dmin && d <= k.dmax);
      EXPECT_TRUE(allowed) << a << "-" << b << " at " << d;
    }
  }
}

TEST(Bonds, ErrorsAreReportedAndTheBondLeftOut) {
  struct Case {
    const char* name;
    std::vector<Control> controls;
    float root;
    std::string output;
  };
  const Case cases[] = {
      {"no controls", {}, 0.1f, "           FAULT NG = 11        0.   712\n \n"},
      // Reported when the outline table is built and again when the bonds are drawn.
      {"bond thicker than the atoms", {{1, 1, 2, 2, 2, 0.5f, 1.5f, 0.15f}}, 0.05f,
       "           FAULT NG = 13   155500.   800\n \n ERROR - Bond is larger than atom, bond omitted\n"
       "           FAULT NG = 13   155500.   800\n \n ERROR - Bond is larger than atom, bond omitted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bond_model();
    for (int k = 0; k < 4; ++k)
      for (float& r : atmtab.ROOTS[k]) r = c.root;
    set_controls(c.controls);
    Terminal term;
    DRWLST(1);
    EXPECT_EQ(bndout.NBLST, 0);
    drwins.IGRP = 7;
    drwins.INUM = 12;
    BNDDRW();
    EXPECT_EQ(term.output(), c.output);
    EXPECT_EQ(drwins.IERR, 0);
  }
}

// A bond running from a nearer atom away from the viewer leaves that atom
// where the line of sight grazes it: the points of its nearer end curve lie
// on the atom's projected outline, in parallel and in perspective projection.
// The farther end meets its atom on the atom's own surface; with equal
// spheres seen side-on the four corners lie where the bond's side lines cut
// the two circles.
TEST_F(DrawTest, BondEndsLieOnTheOutlineOrSurfaceOfTheirAtoms) {
  struct Case {
    const char* name;
    float dview;
    float far[3];     // fractional position of atom 2; atom 1 at the origin
    float roots[3];   // of atom 1
  };
  const Case cases[] = {
      {"parallel, bond going away", 0.0f, {0.15f, 0.1f, -0.2f}, {0.08f, 0.1f, 0.14f}},
      {"perspective, bond going away", 60.0f, {0.15f, 0.1f, -0.2f}, {0.08f, 0.1f, 0.14f}},
      {"perspective, bond going away and aside", 60.0f, {-0.1f, 0.2f, -0.25f}, {0.12f, 0.07f, 0.1f}},
      {"parallel, side-on between equal spheres", 0.0f, {0.25f, 0.0f, 0.0f}, {0.1f, 0.1f, 0.1f}},
  };
  open_page("BOND", 'A');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cubic_cell(8.0f);
    orient.DVIEW = c.dview;
    add_atom(1, 0.0f, 0.0f, 0.0f, 0.1f);
    add_atom(2, c.far[0], c.far[1], c.far[2], 0.1f);
    for (int i = 0; i < 3; ++i) atmtab.ROOTS[0][i] = c.roots[i];
    set_array({1, 2});
    drwins.INUM = 4;
    FITPLT();
    set_controls({{1, 1, 2, 2, 3, 0.5f, 3.0f, 0.03f}});
    drwins.PARM[0] = -1.0f;  // outlines without tolerance
    DRWLST(1);
    drwins.PARM[0] = 0.0f;
    ASSERT_EQ(bndout.NBLST, 1);
    const int near = drwarr.DRWPOS[0].ADC == code(1) ? 1 : 2;
    const float* rec = drwlis.DLIST[near - 1];
    auto outline = [&](const float* xy) {
      const double dx = xy[0] - (rec[0] + rec[1]) / 2, dy = xy[1] - (rec[2] + rec[3]) / 2;
      return rec[4] * dx * dx + 2 * rec[5] * dx * dy + rec[6] * dy * dy;
    };
    drwins.IGRP = 7;
    drwins.INUM = 12;
    BNDDRW();
    ASSERT_EQ(term.output(), "");
    const auto& xy = ellwrk.ELLXY;
    if (c.far[2] < 0.0f) {
      for (int k = 1; k <= 65; k += 4) EXPECT_NEAR(outline(xy[k - 1]), 1.0, 2e-3) << "column " << k;
      continue;
    }
    // Side-on: both atoms at the same depth, the bond along X.
    const double R = 0.1 * orient.DRWSCL, b = 0.03 * orient.FITSCL, h = std::sqrt(R * R - b * b);
    const float* p1 = drwarr.DRWPOS[0].XYZ;
    const float* p2 = drwarr.DRWPOS[1].XYZ;
    const double x1 = pltare.PLTCEN[0] + std::min(p1[0], p2[0]) * orient.FITSCL;
    const double x2 = pltare.PLTCEN[0] + std::max(p1[0], p2[0]) * orient.FITSCL;
    const double y = pltare.PLTCEN[1] + p1[1] * orient.FITSCL;
    std::multiset<std::pair<long, long>> corners, expected;
    auto key = [](double px, double py) { return std::pair<long, long>{std::lround(px * 1e3), std::lround(py * 1e3)}; };
    for (int k : {1, 2, 65, 66}) corners.insert(key(xy[k - 1][0], xy[k - 1][1]));
    for (double sy : {-b, b}) {
      expected.insert(key(x1 + h, y + sy));
      expected.insert(key(x2 - h, y + sy));
    }
    EXPECT_EQ(corners, expected);
  }
  PLTFIN();
  PLTCLS();
}

// A bond is its outline (the nearer end's curve, a side line, the visible
// half of the farther end's curve, the other side line: 51 pen calls) and
// 0, 1, 3, 7 or 15 shading lines for types 1 to 5, alternating in direction
// from the middle generator outwards.
TEST_F(DrawTest, EachBondTypeDrawsItsShadingLines) {
  open_page("TYPES", 'A');
  for (int type = 1; type <= 5; ++type) {
    SCOPED_TRACE(type);
    cubic_cell(8.0f);
    orient.DVIEW = 0.0f;
    add_atom(1, 0.0f, 0.0f, 0.0f, 0.1f);
    add_atom(2, 0.25f, 0.05f, 0.1f, 0.1f);
    set_array({1, 2});
    drwins.INUM = 4;
    FITPLT();
    set_controls({{1, 1, 2, 2, type, 0.5f, 3.0f, 0.04f}});
    DRWLST(1);
    drwins.IGRP = 7;
    drwins.INUM = 12;
    const std::size_t before = pens().size();
    BNDDRW();
    ASSERT_EQ(term.output(), "");
    const std::vector<Pen> drawn = pens(before);
    const int lines = (1 << (type - 1)) - 1;
    ASSERT_EQ(drawn.size(), static_cast<std::size_t>(51 + 2 * lines));
    const auto& xy = ellwrk.ELLXY;
    const int nsh = 128 >> type;
    // The shading lines, each between generator columns k and k + 1.
    std::size_t at = 51;
    bool forward = true;
    for (int k = 65 - nsh; k >= 2; k -= nsh) {
      const float* a = xy[forward ? k - 1 : k];
      const float* b = xy[forward ? k : k - 1];
      EXPECT_EQ(drawn[at], up(a[0], a[1]).page()) << "line at " << k;
      EXPECT_EQ(drawn[at + 1], down(b[0], b[1]).page()) << "line at " << k;
      at += 2;
      forward = !forward;
    }
  }
  PLTFIN();
  PLTCLS();
}

TEST(Bonds, AFullOutlineTableIsReportedAndKept) {
  cubic_cell(10.0f);
  drwarr.ND = drwlis.NDLST = 10;
  drwarr.DRWPOS[2].ADC = 355500.0;
  bndout.NBLST = MAXBLS;
  bndout.BLIST[MAXBLS - 1][8] = 1002.0f;
  drwins.INUM = 22;
  Terminal term;
  int nhid = 0;
  HIDBND(3, 5, nhid);
  EXPECT_EQ(term.output(), "           FAULT NG = 17   355500.   822\n \n ERROR - Too many bonds (>599)\n");
  EXPECT_EQ(bndout.NBLST, MAXBLS);
  EXPECT_EQ(bndout.BLIST[MAXBLS - 1][8], 1002.0f);
  EXPECT_EQ(nhid, 0);
}

// ---- A whole drawing in PostScript -------------------------------------------------------

TEST_F(DrawTest, DrawingWithEllipsoidsBondsAndLabelsRendersWithGhostscript) {
  bond_model();
  // Anisotropic atom 1, and a perspective view.
  atmtab.ROOTS[0][0] = 0.06f;
  atmtab.ROOTS[0][2] = 0.14f;
  orient.DVIEW = 60.0f;
  set_controls({{1, 4, 1, 4, 4, 0.5f, 2.5f, 0.04f}});
  drwins.INUM = 4;
  FITPLT();
  DRWLST(1);
  ASSERT_EQ(bonded_pairs(), (std::set<std::pair<int, int>>{{1, 2}, {1, 3}, {2, 3}}));
  open_page("DRAW", 'B');
  for (float style : {11.0f}) {
    for (double& p : drwins.PARM) p = 0.0;
    drwins.IGRP = 7;
    drwins.INUM = static_cast<int>(style);
    const float parm[7] = {4, 0, 8, 0, 0.4f, 0.3f, 0.3f};
    for (int i = 0; i < 7; ++i) drwins.PARM[i] = parm[i];
    ELLDRW();
  }
  for (double& p : drwins.PARM) p = 0.0;
  drwins.INUM = 12;
  BNDDRW();
  EXPECT_EQ(term.output(), "");
  PLTFIN();
  PLTCLS();
  close_all_units();
  ASSERT_TRUE(fs::exists("DRAW.PS"));
  const std::string ps = read_file("DRAW.PS");
  EXPECT_NE(ps.find(" l\n"), std::string::npos);
  EXPECT_NE(ps.find("(C1      )"), std::string::npos);
  const int status = std::system(
      "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=png16m -r50 -sOutputFile=draw.png DRAW.PS >gs.out 2>&1");
  EXPECT_EQ(status, 0) << read_file("gs.out");
  EXPECT_TRUE(fs::exists("draw.png") && fs::file_size("draw.png") > 0);
}

}  // namespace
}  // namespace torv
