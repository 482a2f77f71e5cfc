// Phase loading, listing and the two editors of the plotting program, run
// in-process on small experiments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "crystal/arith.h"
#include "dialogue/dialogue.h"
#include "expfile/expfile.h"
#include "kivel/editors.h"
#include "kivel/phase_loader.h"
#include "kivel/state.h"
#include "support/fixtures.h"
#include "support/kivel_fixture.h"

namespace torv {
namespace {

using test::Record;
using ::testing::HasSubstr;
using ::testing::Not;

class KivelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_kivel_state();
    reset_dialogue();
  }
  void TearDown() override {
    if (unit > 0) CLSEXP(unit, "KEEP");
    reset_dialogue();
  }
  // Writes the experiment and opens it for updating.
  void open(const std::vector<Record>& records, const std::string& name = "RUT.EXP") {
    test::write_exp(name, records);
    int ios = 0;
    unit = 11;
    OPNEXP("SHARED", "OLD", name, unit, ios);
    ASSERT_EQ(ios, 0);
  }
  // Loads phase 1 with INPUT on the terminal; returns what was written.
  std::string load(const std::string& input = "\n") {
    test::Terminal term(input);
    LODPHS(unit, 1, 6);
    test::expect_input_read(0, term.unread(), term.output());
    return term.output();
  }
  test::TempDir dir;
  int unit = 0;
};

// Column J (0-based) of a 3x3 matrix stored column by column.
std::vector<float> column(const float* m, int j) { return {m[3 * j], m[3 * j + 1], m[3 * j + 2]}; }

TEST_F(KivelTest, LoadsRutileWithPseudoAtomsTypesColoursAndOperators) {
  open(test::rutile_records());
  const std::string out = load();
  EXPECT_THAT(out, HasSubstr(" Title: Rutile TiO2 test structure"));
  ASSERT_EQ(phasin.NATPH, 4);
  EXPECT_EQ(atmtab.NAT, 4);
  EXPECT_EQ(atmtab.ATLAB[0], "TI1     ");
  EXPECT_EQ(atmtab.ATLAB[1], "O1      ");
  EXPECT_EQ(atmtab.ATLAB[2], "ORIGIN  ");
  EXPECT_EQ(atmtab.ATLAB[3], "CENTER  ");
  EXPECT_EQ(phasin.TYPNAM[0], "TI      ");
  EXPECT_EQ(phasin.TYPNAM[1], "O       ");
  EXPECT_EQ(phasin.TYPNAM[2], "_       ");
  // Colours from the size records' colour integers (4 and 2).
  EXPECT_EQ(atmtab.COLATM[0], 4);
  EXPECT_EQ(atmtab.COLATM[1], 2);
  // P 42/m n m: 8 operators and the centre of symmetry.
  EXPECT_EQ(atmtab.NSYM, 16);
  EXPECT_EQ(drwarr.ND, 0);
  // Operator 9 is the inverse of the identity.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(atmtab.OPMAT[8][i], i % 4 == 0 ? -1.0f : 0.0f);
  // CENTER sits at the middle of the cell; XYZ(.,0) is the view point.
  EXPECT_EQ(atmtab.XYZ[4][0], 0.5f);
  EXPECT_EQ(atmtab.XYZ[2][0], 0.3048f);
  // Default orientation: x along a, z along a x b, unit length in Angstrom.
  const float a = 4.5937f, c = 2.9587f;
  EXPECT_NEAR(orient.TRMAT[0], 1.0f / a, 1e-6);
  EXPECT_NEAR(orient.TRMAT[4], 1.0f / a, 1e-6);
  EXPECT_NEAR(orient.TRMAT[8], 1.0f / c, 1e-6);
  for (int i : {1, 2, 3, 5, 6, 7}) EXPECT_NEAR(orient.TRMAT[i], 0.0f, 1e-6);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(orient.TRREF[i], orient.TRMAT[i]);
  EXPECT_NEAR(crystl.GMET[0], a * a, 1e-4);
  EXPECT_NEAR(crystl.RGMET[8], 1.0f / (c * c), 1e-6);
}

// The r.m.s. displacements are the square roots of the eigenvalues of the
// Cartesian U tensor; for U11 = U22 and U12 in a tetragonal cell they are
// U11 - |U12|, U11 + |U12| and U33, ascending.
TEST_F(KivelTest, EllipsoidAxesOfAnisotropicAtoms) {
  open(test::rutile_records());
  load();
  struct Case {
    int atom;
    float u[3];  // expected eigenvalues, ascending
  };
  const Case cases[] = {{0, {0.0048f, 0.0063f, 0.0069f}}, {1, {0.0038f, 0.0042f, 0.0082f}}};
  for (const Case& k : cases) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(atmtab.ROOTS[k.atom][i], std::sqrt(k.u[i]), 2e-5) << k.atom << " " << i;
    // The axes are unit vectors in Angstrom and at right angles.
    const float* T = atmtab.THERM[k.atom];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        const float g = GDOT(&T[3 * i], crystl.GMET, &T[3 * j]);
        EXPECT_NEAR(g, i == j ? 1.0f : 0.0f, 1e-4) << k.atom << " " << i << j;
      }
    }
  }
  // O1 (U12 < 0) has its longest axis along [1,-1,0].
  const std::vector<float> longest = column(atmtab.THERM[1], 2);
  EXPECT_NEAR(std::fabs(longest[0] * 4.5937f), std::sqrt(0.5f), 1e-4);
  EXPECT_NEAR(longest[0], -longest[1], 1e-5);
  EXPECT_NEAR(longest[2], 0.0f, 1e-5);
}

TEST_F(KivelTest, CorrectionsOfDisplacementParameters) {
  struct Case {
    const char* name;
    const char* b_record;  // the "B" record of atom 1
    const char* message;   // expected line, "" for none
    float roots[3];
  };
  const Case cases[] = {
      {"U11 below the smallest diagonal value",
       "  0.000050  0.006600  0.004800 -0.000300  0.000000  0.000000  A",
       " Atom  1 Uij changed. New values = 0.01 0.66 0.48-0.03 0.00 0.00 Last was 1", {0.0f, 0.0f, 0.0f}},
      {"U12 above the correlation limit",
       "  0.006600  0.006600  0.004800 -0.006600  0.000000  0.000000  A",
       " Atom  1 Uij changed. New values = 0.66 0.66 0.48-0.64 0.00 0.00 Last was 4", {0.0f, 0.0f, 0.0f}},
      {"isotropic Uiso 0.01", "  0.010000                                                    I", "",
       {0.1f, 0.1f, 0.1f}},
      {"isotropic Uiso 0", "  0.000000                                                    I", "", {0.1f, 0.1f, 0.1f}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    reset_kivel_state();
    reset_dialogue();
    if (unit > 0) CLSEXP(unit, "KEEP");
    open(test::with_record(test::rutile_records(), {"CRS1  AT  1B", k.b_record}));
    const std::string out = load();
    if (*k.message) {
      EXPECT_THAT(out, HasSubstr(std::string(k.message) + "\n"));
    } else {
      EXPECT_THAT(out, Not(HasSubstr("Uij changed")));
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(atmtab.ROOTS[0][i], k.roots[i], 1e-6);
      for (int i = 0; i < 9; ++i) EXPECT_EQ(atmtab.THERM[0][i], orient.TRMAT[i]);
    }
  }
}

TEST_F(KivelTest, DuplicatePositionIsSkipped) {
  open(test::with_record(test::rutile_records(),
                         {"CRS1  AT  2A", "  O         0.000000  0.000000  0.000000  1.000000O1        4."}));
  const std::string out = load();
  EXPECT_THAT(out, HasSubstr(" Duplicate atom position for O         2 skipped\n"));
  EXPECT_EQ(phasin.NATPH, 3);  // TI1 and the two pseudo-atoms
  EXPECT_EQ(atmtab.ATLAB[1], "ORIGIN  ");
  EXPECT_EQ(phasin.TYPNAM[1], "_       ");
}

// Nine types fill the type table; an atom of a tenth type is announced and
// drawn in black, whatever colour its slot held before.
TEST_F(KivelTest, AtomOfATenthTypeIsDrawnInBlack) {
  std::vector<Record> records = test::with_record(test::rutile_records(), {"CRS1   NATOM", "   10"});
  char key[16];
  for (int k = 1; k <= 10; ++k) {
    const std::string type = fixed_text("Q" + std::to_string(k), 8);
    std::snprintf(key, sizeof key, "CRS1  AT%3dA", k);
    records = test::with_record(records, {key, "  " + type + "  0.0" + std::to_string(k - 1) +
                                                   "0000  0.000000  0.000000  1.000000" + type + "1."});
    std::snprintf(key, sizeof key, "CRS1  AT%3dB", k);
    records = test::with_record(records, {key, "  0.010000                                                    I"});
  }
  open(records);
  atmtab.COLATM[9] = 5;  // left by an earlier phase
  const std::string out = load();
  EXPECT_THAT(out, HasSubstr(" Too many atom types - Q10      is drawn in black\n"));
  ASSERT_EQ(atmtab.NAT, 12);
  EXPECT_EQ(phasin.TYPNAM[8], "Q9      ");
  EXPECT_EQ(atmtab.COLATM[9], 1);
}

// A missing "B" record passes the atom over; a count larger than the atom
// records must not make the search run for ever.
TEST_F(KivelTest, AtomCountLargerThanTheRecordsEndsTheSearch) {
  open(test::with_record(test::rutile_records(), {"CRS1   NATOM", "    5"}));
  load();
  EXPECT_EQ(phasin.NATPH, 4);
}

// Without cell edges the displacement tensor of every anisotropic atom is a
// zero matrix; the failure is reported with the atom's code, which must stay
// whole for atom numbers whose code a single-precision real cannot hold.
TEST_F(KivelTest, EigenFailureIsReportedWithTheWholeCodeOfTheAtom) {
  std::vector<Record> records =
      test::with_record(test::rutile_records(), {"CRS1  ABC   ", ""});
  records = test::with_record(records, {"CRS1   NATOM", "  168"});
  char key[16];
  for (int k = 3; k <= 168; ++k) {
    std::snprintf(key, sizeof key, "CRS1  AT%3dA", k);
    records = test::with_record(records, {key, "  TI        " + std::to_string(0.001 * k).substr(0, 8) +
                                                   "  0.500000  0.500000  1.000000TI      2."});
    std::snprintf(key, sizeof key, "CRS1  AT%3dB", k);
    records = test::with_record(records, {key, "  0.006600  0.006600  0.004800 -0.000300  0.000000  0.000000  A"});
  }
  open(records);
  const std::string out = load("\nQ\n");
  ASSERT_EQ(atmtab.NAT, 170);
  const std::string text = " \n ERROR - Failure in processing temperature factor matrix\n";
  EXPECT_THAT(out, HasSubstr("           FAULT NG =  6   155501.     0\n" + text));
  EXPECT_THAT(out, HasSubstr("           FAULT NG =  6 16855501.     0\n" + text));
}

// F d -3 m has 192 general positions: the operator set is halved, and an
// atom gets a companion from the discarded operators when the kept ones do
// not reach all of its images.  Silicon on its special position needs none.
TEST_F(KivelTest, CubicFaceCentredGroupAddsAnAtomFromTheDiscardedOperators) {
  // Silicon, a = 5.43096 A, Si on 8a at 1/8, 1/8, 1/8 (origin at the centre).
  open({
      {"     VERSION", "    6"},
      {"      DESCR ", "  Silicon"},
      {" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"},
      {"CRS1   NATOM", "    1"},
      {"CRS1  ABC   ", "  5.430960  5.430960  5.430960"},
      {"CRS1  ANGLES", " 90.000000 90.000000 90.000000"},
      {"CRS1  AT  1A", "  Si        0.125000  0.125000  0.125000  1.000000Si1       8."},
      {"CRS1  AT  1B", "  0.002280  0.002280  0.002280  0.000000  0.000000  0.000000  A"},
      {"CRS1  SG SYM", "F d -3 m"},
      {"ZZZZZZZZZZZZ", "  Last EXP file record"},
  });
  std::string out = load();
  EXPECT_THAT(out, Not(HasSubstr("is added to conform")));
  EXPECT_EQ(phasin.NATPH, 3);
  EXPECT_EQ(atmtab.NSYM, 96);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(atmtab.ROOTS[0][i], std::sqrt(0.00228f), 2e-5);

  // An atom on a general position: its image by y, x, z (operator 13) is
  // not reached by operators 1 to 12 with inversion and centring.
  WRITEXP(unit, "CRS1  AT  1A", "  Si        0.100000  0.200000  0.300000  1.000000Si1     192.");
  reset_kivel_state();
  out = load();
  EXPECT_THAT(out, HasSubstr(" Atom Si1      is added to conform to symmetry of F d -3 m            \n"));
  ASSERT_EQ(phasin.NATPH, 4);
  EXPECT_EQ(phasin.LABEL[1], "Si1     ");
  EXPECT_NEAR(phasin.XYZIN[1][0], 0.2f, 1e-6);
  EXPECT_NEAR(phasin.XYZIN[1][1], 0.1f, 1e-6);
  EXPECT_NEAR(phasin.XYZIN[1][2], 0.3f, 1e-6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(phasin.UIJ[1][i], phasin.UIJ[0][i]);
}

TEST_F(KivelTest, PhaseListing) {
  open(test::rutile_records());
  const std::string out = load();
  EXPECT_THAT(out, HasSubstr(" Phase name: Rutile"));
  EXPECT_THAT(out, HasSubstr(" Lattice parameters:\n a,b,c            =     4.5937    4.5937    2.9587\n"
                             " alpha,beta,gamma =     90.000    90.000    90.000\n"));
  EXPECT_THAT(out, HasSubstr("Enter <CR> to continue >"));
  EXPECT_THAT(out, HasSubstr(" Atomic coordinates (Uij*100):\n"
                             " ser.   x       y       z     name      U11    U22    U33    U12    U13    U23\n"
                             "   1  0.0000  0.0000  0.0000 TI1        0.66   0.66   0.48  -0.03   0.00   0.00\n"
                             "   2  0.3048  0.3048  0.0000 O1         0.60   0.60   0.42  -0.22   0.00   0.00\n"
                             "   3  0.0000  0.0000  0.0000 ORIGIN     0.05   0.00   0.00   0.00   0.00   0.00\n"
                             "   4  0.5000  0.5000  0.5000 CENTER     0.05   0.00   0.00   0.00   0.00   0.00\n"));
}

// 25 atoms make two pages; Q at the pause ends the listing.
TEST_F(KivelTest, ListingPagesStopAtQ) {
  std::vector<Record> records = test::with_record(test::rutile_records(), {"CRS1   NATOM", "   25"});
  for (int k = 3; k <= 25; ++k) {
    char key[13], text[80];
    std::snprintf(key, sizeof key, "CRS1  AT%3dA", k);
    std::snprintf(text, sizeof text, "  O         0.%06d  0.100000  0.000000  1.000000O%-8d4.", k * 1000, k);
    records = test::with_record(records, {key, text});
    std::snprintf(key, sizeof key, "CRS1  AT%3dB", k);
    records = test::with_record(records, {key, "  0.010000                                                    I"});
  }
  open(records);
  const std::string out = load("\nq\n");
  EXPECT_THAT(out, HasSubstr("  20  0.0200"));
  EXPECT_THAT(out, HasSubstr("Enter <CR> to continue, Q to quit >"));
  EXPECT_THAT(out, Not(HasSubstr("  21  0.0210")));
  EXPECT_EQ(phasin.NATPH, 27);
}

// An invented magnetic phase of TYPE (2 or 3 magnetic, 1 not) in group
// SYMBOL: twelve iron atoms along a, every other one with a moment, and the
// spin-flip record FLIPS ("" for none).
std::vector<Record> magnetic_phase(int type, const std::string& symbol, const std::string& flips) {
  std::vector<Record> records = {
      {"     VERSION", "    6"},
      {"      DESCR ", "  Magnetic test phase"},
      {" EXPR NPHAS ", "    " + std::to_string(type) + "    0    0    0    0    0    0    0    0"},
      {"CRS1    PNAM", "  Invented antiferromagnet"},
      {"CRS1   NATOM", "   12"},
      {"CRS1  ABC   ", "  5.000000  6.000000  7.000000"},
      {"CRS1  ANGLES", " 90.000000100.000000 90.000000"},
      {"CRS1  SG SYM", symbol},
      {"ZZZZZZZZZZZZ", "  Last EXP file record"},
  };
  if (!flips.empty()) records = test::with_record(records, {"CRS1  SPNFLP", flips});
  char key[16], text[80];
  for (int k = 1; k <= 12; ++k) {
    std::snprintf(key, sizeof key, "CRS1  AT%3dA", k);
    std::snprintf(text, sizeof text, "  FE        0.%06d  0.250000  0.100000  1.000000FE%-6d  2.", 10000 * k, k);
    records = test::with_record(records, {key, text});
    std::snprintf(key, sizeof key, "CRS1  AT%3dB", k);
    records = test::with_record(records, {key, "  0.010000                                                    I"});
    if (k % 2 == 1) {
      std::snprintf(key, sizeof key, "CRS1  AT%3dM", k);
      std::snprintf(text, sizeof text, "%10.5f%10.5f%10.5f", 0.5 * k, 0.0, -2.5);
      records = test::with_record(records, {key, text});
    }
  }
  return records;
}

// A magnetic phase reads its spin-flip record with zeros taken as 1 and
// entries beyond the group's spin flips cleared; the listing gives the flips
// in force and, ten atoms a page, each atom's moment under it.
TEST_F(KivelTest, MagneticPhaseListsItsSpinFlipsAndTheMomentsTenAtomsAPage) {
  struct Case {
    const char* name;
    int type;
    const char* symbol;
    const char* flips;      // the "SPNFLP" record, "" for none
    std::vector<float> in_force;  // FLIP(1..12) after the load, zeros left out
    const char* listed;     // the spin-flip line, "" for none
  };
  const Case cases[] = {
      {"P 21/c, a zero taken as 1", 2, "P 21/c", "   0  -1   1  -1", {1, -1}, " Spin flip operators:  1. -1.\n"},
      {"P 21/c without the record", 3, "P 21/c", "", {1, 1}, " Spin flip operators:  1.  1.\n"},
      {"C 2/c, the centring flip too", 3, "C 2/c", "  -1   1  -1  -1  -1", {-1, 1, -1},
       " Spin flip operators: -1.  1. -1.\n"},
      {"P 1, no spin flips", 2, "P 1", "  -1  -1", {}, " Spin flip operators:\n"},
      {"not magnetic", 1, "P 21/c", "  -1  -1", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_kivel_state();
    reset_dialogue();
    if (unit > 0) CLSEXP(unit, "KEEP");
    open(magnetic_phase(c.type, c.symbol, c.flips));
    // A magnetic phase's atoms take two pages, each ended by a pause.
    const std::string out = load(c.type == 1 ? "\n" : "\n\n");
    std::vector<float> flips(phasin.FLIP, phasin.FLIP + 12);
    std::erase(flips, 0.0f);
    EXPECT_EQ(flips, c.in_force);
    ASSERT_EQ(phasin.NATPH, 14);
    const std::string head =
        " Atomic coordinates (Uij*100):\n"
        " ser.   x       y       z     name      U11    U22    U33    U12    U13    U23\n";
    if (c.type == 1) {
      EXPECT_THAT(out, Not(HasSubstr("Spin flip")));
      EXPECT_THAT(out, Not(HasSubstr("Mx")));
      EXPECT_THAT(out, HasSubstr("  14  0.5000  0.5000  0.5000 CENTER "));
      continue;
    }
    const std::size_t listed = out.find(c.listed);
    ASSERT_NE(listed, std::string::npos) << out;
    EXPECT_EQ(out.find(" Enter <CR> to continue >", listed), listed + std::strlen(c.listed)) << out;
    EXPECT_THAT(out, HasSubstr(head + "        Mx      My      Mz\n"
                               "   1  0.0100  0.2500  0.1000 FE1        1.00   0.00   0.00   0.00   0.00   0.00\n"
                               "       0.500   0.000  -2.500\n"
                               "   2  0.0200  0.2500  0.1000 FE2        1.00   0.00   0.00   0.00   0.00   0.00\n"
                               "       0.000   0.000   0.000\n"));
    // Ten atoms on the first page, the other four on the second.
    EXPECT_THAT(out, HasSubstr("  10  0.1000  0.2500  0.1000 FE10       1.00   0.00   0.00   0.00   0.00   0.00\n"
                               "       0.000   0.000   0.000\n"
                               " Enter <CR> to continue, Q to quit >" +
                               head + "        Mx      My      Mz\n"
                               "  11  0.1100  0.2500  0.1000 FE11       1.00   0.00   0.00   0.00   0.00   0.00\n"
                               "       5.500   0.000  -2.500\n"));
    EXPECT_THAT(out, HasSubstr("  14  0.5000  0.5000  0.5000 CENTER     0.05   0.00   0.00   0.00   0.00   0.00\n"
                               "       0.000   0.000   0.000\n"));
  }
}

TEST(KivelKey, PhaseDigitAndTwoBlanks) {
  EXPECT_EQ(KVLKEY(1), "KVL1  ");
  EXPECT_EQ(KVLKEY(9), "KVL9  ");
}

// ---- Colour editor -------------------------------------------------------

TEST_F(KivelTest, ColourEditorListsTypesAndColoursTheAtoms) {
  open(test::rutile_records());
  load();
  for (int t = 0; t < MAXTYP; ++t) phasin.COLTYP[t] = t % 7 + 1;
  test::Terminal term("5\n/\n");
  COLEDT();
  EXPECT_EQ(term.output(),
            " Editing atom colors\n"
            " Colors are: 1 - black, 2 - red, 3 - blue, 4 - green\n"
            "               5 - orange, 6 - magenta, 7 - cyan\n"
            " The color for atom TI       is Black   \n"
            " Enter new color number (1-7,/) > The color for atom O        is Red     \n"
            " Enter new color number (1-7,/) >");
  EXPECT_EQ(phasin.COLTYP[0], 5);
  EXPECT_EQ(phasin.COLTYP[1], 2);
  // "/" kept the type colour, and the atom now takes it (the load gave 2 from
  // the element data, the type list says 2 as well here).
  EXPECT_EQ(atmtab.COLATM[0], 5);
  EXPECT_EQ(atmtab.COLATM[1], 2);
}

// ---- Bond-selection editor ---------------------------------------------------

std::string control(int o1, int o2, int t1, int t2, int type, float dmin, float dmax, float r) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%5d%5d%5d%5d%5d%10.4f%10.4f%10.4f", o1, o2, t1, t2, type, dmin, dmax, r);
  return buf;
}

std::vector<Record> kvl_records(const std::vector<Record>& all) {
  std::vector<Record> out;
  for (const auto& r : all)
    if (r.first.rfind("KVL", 0) == 0) out.push_back(r);
  return out;
}

TEST_F(KivelTest, BondEditorDeletesRenumbersAndStoresTheControls) {
  const std::vector<std::string> three = {control(1, 1, 2, 2, 1, 1.5f, 2.2f, 0.05f),
                                          control(2, 2, 2, 2, 2, 2.0f, 3.0f, 0.04f),
                                          control(1, 2, 1, 2, 3, 0.0f, 3.5f, 0.03f)};
  open(test::rutile_with_drawing({155501}, three));
  load();
  int AUTO = 0;
  {
    test::Terminal term("d 2\nx\n");
    BNDEDT(unit, 1, AUTO);
    const std::string out = term.output();
    EXPECT_THAT(out, HasSubstr(" Bond selection controls:\n"
                               " No.  Ori. ANR  Tar. ANR  Type    D-min   D-max   Radius\n"
                               "     1    1    1    2    2    1  1.5000  2.2000  0.0500\n"
                               "     2    2    2    2    2    2  2.0000  3.0000  0.0400\n"
                               "     3    1    2    1    2    3  0.0000  3.5000  0.0300\n"
                               " Atom names:\n"
                               "   1 TI1        2 O1         3 ORIGIN     4 CENTER  \n"));
    EXPECT_THAT(out, HasSubstr(" Bond selection codes are renumbered\n"));
  }
  EXPECT_EQ(bndsel.NBOND, 2);
  EXPECT_EQ(bndsel.IBND[1][4], 3);
  CLSEXP(unit, "KEEP");
  unit = 0;
  const auto stored = kvl_records(test::read_exp("RUT.EXP"));
  const std::vector<Record> expected = {
      {"KVL1   NATOM", "    1"},
      {"KVL1   NBOND", "    2"},
      {"KVL1  ATM  1", "    155501"},
      {"KVL1  BOND 1", control(1, 1, 2, 2, 1, 1.5f, 2.2f, 0.05f)},
      {"KVL1  BOND 2", control(1, 2, 1, 2, 3, 0.0f, 3.5f, 0.03f)},
  };
  std::vector<Record> sorted = stored;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, expected);
}

// Lengths and radii out of range are asked again; the bond type falls back
// to 1; D-max equal to D-min and the radius bounds are accepted.
TEST_F(KivelTest, BondEditorInsertChecksLengthsAndRadius) {
  open(test::rutile_records());
  load();
  struct Case {
    const char* input;
    int type;
    float dmin, dmax, radius;
    int radius_prompts;  // times the radius question was shown
  };
  const Case cases[] = {
      {"i 1 2 1 2 7 1.9 1.9 0.005\nx\n", 1, 1.9f, 1.9f, 0.005f, 0},
      {"i 1 1 2 2 3 2.0 2.5 0.16\n0.004\n0.15\nx\n", 3, 2.0f, 2.5f, 0.15f, 2},
      {"i 1 1 2 2 2 -1\n1.0 0.5\n2.0 0.1\nx\n", 2, 1.0f, 2.0f, 0.1f, 0},
  };
  int phase = 2;  // a phase without stored controls for each case
  for (const Case& k : cases) {
    SCOPED_TRACE(k.input);
    bndsel.NBOND = 0;
    reset_dialogue();
    int AUTO = 0;
    test::Terminal term(k.input);
    BNDEDT(unit, phase++, AUTO);
    ASSERT_EQ(bndsel.NBOND, 1);
    EXPECT_EQ(bndsel.IBND[0][4], k.type);
    EXPECT_EQ(bndsel.BNDR[0][0], k.dmin);
    EXPECT_EQ(bndsel.BNDR[0][1], k.dmax);
    EXPECT_EQ(bndsel.BNDR[0][2], k.radius);
    const std::string out = term.output();
    std::size_t n = 0;
    for (std::size_t p = out.find("Enter bond radius"); p != std::string::npos; p = out.find("Enter bond radius", p + 1))
      ++n;
    EXPECT_EQ(static_cast<int>(n), k.radius_prompts);
    EXPECT_THAT(out, HasSubstr("There are no bond selection controls"));
  }
}

TEST_F(KivelTest, BondEditorPromptsByCountAndRefusesWhatIsNotOffered) {
  std::vector<std::string> ten(10, control(1, 1, 2, 2, 1, 1.5f, 2.2f, 0.05f));
  open(test::rutile_with_drawing({155501}, ten));
  load();
  int AUTO = 0;
  test::Terminal term("i\nx\n");
  BNDEDT(unit, 1, AUTO);
  const std::string out = term.output();
  EXPECT_THAT(out, HasSubstr("Enter bond selection command (<?>,D,L,X) >"));
  EXPECT_THAT(out, HasSubstr(" **** ERROR - Unknown command - ****\n"
                             " Bond selection editing commands:\n"
                             "  <?> - Type this help listing\n"
                             "  D   - Delete bond selection control\n"
                             "  L   - List current bond selection controls\n"
                             "  X   - Exit bond selection\n"));
  EXPECT_EQ(bndsel.NBOND, 10);
}

// In the automatic sequence the editor lists and leaves; a phase without
// stored controls clears AUTO and keeps the controls of the phase before.
TEST_F(KivelTest, BondEditorAutomaticAndWithoutStoredControls) {
  open(test::rutile_with_drawing({155501}, {control(1, 1, 2, 2, 1, 1.5f, 2.2f, 0.05f)}));
  load();
  int AUTO = 1;
  {
    test::Terminal term("");
    BNDEDT(unit, 1, AUTO);
    EXPECT_EQ(AUTO, 1);
    EXPECT_THAT(term.output(), Not(HasSubstr("Enter bond selection command")));
  }
  ASSERT_EQ(bndsel.NBOND, 1);
  // Phase 2 has no records: the controls stay and are stored for it at X.
  test::Terminal term("x\n");
  BNDEDT(unit, 2, AUTO);
  EXPECT_EQ(AUTO, 0);
  EXPECT_EQ(bndsel.NBOND, 1);
  std::string text = blank_text(68);
  EXPECT_EQ(REDEXP(unit, "KVL2  BOND 1", text), 0);
  EXPECT_EQ(text, fixed_text(control(1, 1, 2, 2, 1, 1.5f, 2.2f, 0.05f), 68));
}

}  // namespace
}  // namespace torv
