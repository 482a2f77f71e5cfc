// The space-group symbol interpreter, the group listing, equivalent positions
// and operator codes, and the reader of a phase's space-group record.  The
// operators are checked against gemmi's table of space groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <sys/wait.h>
#include <vector>

#include "crystal/spacegroup.h"
#include "expfile/expfile.h"
#include "expfile/getsgp.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace torv {
namespace {

using test::Terminal;
using test::visible;

// Pairs the symbol as SGINTP leaves it with the SGDATA the call fills. The symbol is kept because
// the interpreter rewrites it in place, and SymbolIsCleaned checks that rewritten text.
struct Interpreted {
  std::string symbol;  // as cleaned by the interpreter
  SGDATA sg;
};

// Interprets SYMBOL with the given listing and error units.  WORK may be
// passed to reuse a work area between calls.
Interpreted interpret(std::string_view symbol, int listu = 0, int erru = 0, float* work = nullptr) {
  Interpreted r;
  // The symbol is brought to exactly 20 characters before the call. Every comparison below
  // therefore pads its expected text with fixed_text(…, 20) as well.
  r.symbol = fixed_text(symbol, 20);
  // A zeroed local work area is used when the caller passes none. Passing one lets a test reuse
  // the area that an earlier interpretation filled.
  float own[SG_WORKLEN] = {};
  SGDATA& s = r.sg;
  // Every output goes by reference straight into the fields of r.sg, so an output the interpreter
  // does not write keeps SGDATA's default value.
  SGINTP(r.symbol, s.LAUE, s.IAXIS, s.ICEN, s.LATT, s.NOPS, s.IPOLAR, s.OPS, s.CENT, s.NCENT, listu, erru,
         work ? work : own);
  return r;
}

// Operator K (from 1) as a coordinate triplet with fractional translations,
// e.g. "-x,y+1/2,-z+1/2".
std::string triplet(const SGDATA& sg, int k) {
  // Indexed by a translation in twelfths, from 0 to 11. For example, 6 gives "+1/2", and 0 gives
  // nothing, so an untranslated row ends without a fraction.
  static const char* const FRAC[12] = {"", "+1/12", "+1/6", "+1/4", "+1/3", "+5/12",
                                       "+1/2", "+7/12", "+2/3", "+3/4", "+5/6", "+11/12"};
  std::string out;
  for (int i = 0; i < 3; ++i) {
    std::string row;
    for (int j = 0; j < 3; ++j) {
      // OPS is stored with the input coordinate first: OPS[k-1][j][i] is the coefficient of
      // coordinate j in output coordinate i, so one output row is built by walking j.
      const int v = sg.OPS[k - 1][j][i];
      // Only the sign of a non-zero coefficient is written. A plus sign appears only between
      // terms, so the row for -x+y comes out as "-x+y" and never "+x".
      if (v == 0) continue;
      if (v < 0)
        row += '-';
      else if (!row.empty())
        row += '+';
      row += "xyz"[j];
    }
    // The fourth slot, OPS[k-1][3][i], holds the translation of row i in twelfths. For operator 2
    // of P 21/c, row 2 is y with 6, which gives "y+1/2".
    row += FRAC[sg.OPS[k - 1][3][i]];
    // The three rows are joined by commas, with none before the first one.
    out += (i ? "," : "") + row;
  }
  return out;
}

// Lists operators 1 to NOPS in stored order. Centring vectors and the inversion are not expanded,
// so C 2/c gives two triplets although it has eight positions.
std::vector<std::string> triplets(const SGDATA& sg) {
  std::vector<std::string> out;
  for (int k = 1; k <= sg.NOPS; ++k) out.push_back(triplet(sg, k));
  return out;
}

// ---------------------------------------------------------------------------
// Symbols with their expected space groups.

TEST(SymbolInterpreter, KnownGroups) {
  struct Case {
    const char* symbol;
    int latt, laue, iaxis, icen, ncent;
    std::vector<std::string> ops;  // every operator, in the order stored
  };
  const Case cases[] = {
      {"P 1", 1, 1, 0, 0, 1, {"x,y,z"}},
      {"P -1", 1, 1, 0, 1, 1, {"x,y,z"}},
      {"P 21/c", 1, 2, 2, 1, 1, {"x,y,z", "-x,y+1/2,-z+1/2"}},
      {"P21/c", 1, 2, 2, 1, 1, {"x,y,z", "-x,y+1/2,-z+1/2"}},
      {"p 21/C", 1, 2, 2, 1, 1, {"x,y,z", "-x,y+1/2,-z+1/2"}},
      {"\tP\t 21/c  ", 1, 2, 2, 1, 1, {"x,y,z", "-x,y+1/2,-z+1/2"}},
      {"P 1 21/c 1", 1, 2, 2, 1, 1, {"x,y,z", "-x,y+1/2,-z+1/2"}},
      {"P 1 1 21/b", 1, 2, 3, 1, 1, {"x,y,z", "-x,-y+1/2,z+1/2"}},
      {"C 2/c", 4, 2, 2, 1, 2, {"x,y,z", "-x,y,-z+1/2"}},
      {"P 21 21 21", 1, 3, 0, 0, 1, {"x,y,z", "x+1/2,-y+1/2,-z", "-x,y+1/2,-z+1/2", "-x+1/2,-y,z+1/2"}},
      {"Pnma", 1, 3, 0, 1, 1, {"x,y,z", "-x+1/2,y+1/2,z+1/2", "x,-y+1/2,z", "-x+1/2,-y,z+1/2"}},
      {"P n m a", 1, 3, 0, 1, 1, {"x,y,z", "-x+1/2,y+1/2,z+1/2", "x,-y+1/2,z", "-x+1/2,-y,z+1/2"}},
      {"R 3", 7, 8, -1, 0, 3, {"x,y,z", "-y,x-y,z", "-x+y,-x,z"}},
      {"R 3 H", 7, 8, -1, 0, 3, {"x,y,z", "-y,x-y,z", "-x+y,-x,z"}},
      {"R -3 R", 1, 6, 0, 1, 1, {"x,y,z", "z,x,y", "y,z,x"}},
      {"R 3 m R", 1, 7, 0, 0, 1, {"x,y,z", "z,x,y", "y,z,x", "y,x,z", "z,y,x", "x,z,y"}},
      {"P 4/n", 1, 4, 0, 1, 1, {"x,y,z", "-y+1/2,x,z", "-x+1/2,-y+1/2,z", "y,-x+1/2,z"}},
      {"I 41/a m d", 5, 5, 0, 1, 2,
       {"x,y,z", "-y+1/4,x+3/4,z+1/4", "-x+1/2,-y,z+1/2", "y+1/4,-x+1/4,z+3/4", "-x,y,z",
        "-y+1/4,-x+3/4,z+1/4", "x+1/2,-y,z+1/2", "y+1/4,x+1/4,z+3/4"}},
      {"P 63/m m c", 1, 12, 0, 1, 1,
       {"x,y,z", "x-y,x,z+1/2", "-y,x-y,z", "-x,-y,z+1/2", "-x+y,-x,z", "y,-x+y,z+1/2", "-x+y,y,z",
        "-x,-x+y,z+1/2", "-y,-x,z", "x-y,-y,z+1/2", "x,x-y,z", "y,x,z+1/2"}},
      {"P 2 3", 1, 13, 0, 0, 1,
       {"x,y,z", "z,x,y", "y,z,x", "x,-y,-z", "-z,x,-y", "-y,-z,x", "-z,-x,y", "y,-z,-x", "-y,z,-x",
        "-x,-y,z", "z,-x,-y", "-x,y,-z"}},
      {"I -4 3 d", 5, 14, 0, 0, 2,
       {"x,y,z", "z,x,y", "y,z,x", "y+3/4,-x+1/4,-z+3/4", "-z+3/4,y+3/4,-x+1/4", "-x+1/4,-z+3/4,y+3/4",
        "-x,-y+1/2,z", "-z+1/2,x,-y", "-y,-z+1/2,x", "x,-y,-z+1/2", "z,-x,-y+1/2", "-y+1/2,z,-x",
        "-y+1/4,x+1/4,-z+3/4", "-z+3/4,-y+1/4,x+1/4", "x+1/4,-z+3/4,-y+1/4", "x+3/4,z+3/4,y+3/4",
        "y+3/4,x+3/4,z+3/4", "z+3/4,y+3/4,x+3/4", "y+1/2,-z+1/2,-x", "-y+3/4,-x+1/4,z+1/4",
        "z+1/4,-y+3/4,-x+1/4", "-x+1/4,z+1/4,-y+3/4", "-x,y+1/2,-z+1/2", "-z+1/2,-x,y+1/2"}},
  };
  // Each case checks only what SGINTP reports. "R 3" and "R 3 H" must agree, while "R -3 R" is
  // primitive, with one centring vector.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    const Interpreted r = interpret(c.symbol);
    EXPECT_EQ(r.sg.LATT, c.latt);
    EXPECT_EQ(r.sg.LAUE, c.laue);
    EXPECT_EQ(r.sg.IAXIS, c.iaxis);
    EXPECT_EQ(r.sg.ICEN, c.icen);
    EXPECT_EQ(r.sg.NCENT, c.ncent);
    // Compares the whole ordered list, so a group with the right operators in another order fails
    // too.
    EXPECT_EQ(triplets(r.sg), c.ops);
  }
}

TEST(SymbolInterpreter, OperatorCodesAndCentringVectors) {
  const Interpreted p21c = interpret("P 21/c");
  // Operator 2 (-x,y+1/2,-z+1/2): rotation code, translation in twelfths and
  // its code, operation flag.
  EXPECT_EQ(p21c.sg.OPS[1][4][0], -139);
  // Translations are in twelfths here as well: 0, 6, 6 is the 0, 1/2, 1/2 of the triplet.
  EXPECT_EQ(p21c.sg.OPS[1][3][0], 0);
  EXPECT_EQ(p21c.sg.OPS[1][3][1], 6);
  EXPECT_EQ(p21c.sg.OPS[1][3][2], 6);
  EXPECT_EQ(p21c.sg.OPS[1][4][1], 78);
  EXPECT_EQ(p21c.sg.OPS[1][4][2], 5);
  // The identity operator has a different rotation code and a zero flag, so each code follows the
  // operator and is not a constant of the group.
  EXPECT_EQ(p21c.sg.OPS[0][4][0], 193);
  EXPECT_EQ(p21c.sg.OPS[0][4][2], 0);

  struct Case {
    const char* symbol;
    std::vector<std::array<float, 3>> cent;
  };
  const Case cases[] = {
      {"P 2", {{0, 0, 0}}},
      {"A 2 2 2", {{0, 0, 0}, {0, 0.5f, 0.5f}}},
      {"B 2 2 2", {{0, 0, 0}, {0.5f, 0, 0.5f}}},
      {"C 2 2 2", {{0, 0, 0}, {0.5f, 0.5f, 0}}},
      {"I 2 2 2", {{0, 0, 0}, {0.5f, 0.5f, 0.5f}}},
      {"F 2 2 2", {{0, 0, 0}, {0, 0.5f, 0.5f}, {0.5f, 0, 0.5f}, {0.5f, 0.5f, 0}}},
      {"R 3", {{0, 0, 0}, {1 / 3.0f, 2 / 3.0f, 2 / 3.0f}, {2 / 3.0f, 1 / 3.0f, 1 / 3.0f}}},
      {"R 3 R", {{0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    const Interpreted r = interpret(c.symbol);
    // The count is asserted first, so the loop never reads vectors the case does not list. "R 3"
    // on hexagonal axes has three vectors, and "R 3 R" only the origin.
    ASSERT_EQ(r.sg.NCENT, static_cast<int>(c.cent.size()));
    for (int v = 0; v < r.sg.NCENT; ++v)
      for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(r.sg.CENT[v][i], c.cent[v][i]) << v << " " << i;
  }
}

TEST(SymbolInterpreter, SymbolIsCleaned) {
  struct Case {
    const char* typed;
    const char* cleaned;
  };
  const Case cases[] = {
      {"P  21/c", "P 21/c"},
      {"  P   21   21   21", " P 21 21 21"},
      {"P\t\t21/c", "P 21/c"},
      {"F d -3 m", "F d -3 m"},
  };
  // The examples show that runs of blanks and tabs become one blank, and that leading blanks also
  // shrink to a single blank rather than vanishing.
  for (const auto& c : cases) {
    EXPECT_EQ(interpret(c.typed).symbol, fixed_text(c.cleaned, 20)) << c.typed;
  }
}

// Every symbol below is refused with IAXIS = 4 and the message of its error.
TEST(SymbolInterpreter, RejectedSymbols) {
  struct Case {
    const char* symbol;
    const char* message;
  };
  const Case cases[] = {
      {"", "Less than 2 operator fields were found"},
      {"P", "Less than 2 operator fields were found"},
      {"M 2", "Illegal Lattice type, not P, A, B, C, I, F or R"},
      {"2 2 2", "Illegal Lattice type, not P, A, B, C, I, F or R"},
      {"R R", "Rhombohedral lattice without a 3-axis"},
      {"R 2", "Rhombohedral lattice without a 3-axis"},
      {"P -m", "Minus sign does not preceed 1, 2, 3, 4 or 6"},
      {"P -", "Minus sign does not preceed 1, 2, 3, 4 or 6"},
      {"P P", "I for COMPUTED GO TO out of range."},
      {"P .", "I for COMPUTED GO TO out of range."},
      {"P a 2 2", "An A-glide mirror normal to A"},
      {"P b", "A B-glide mirror normal to B"},
      {"P 2 2 c", "A C-glide mirror normal to C"},
      {"P d", "D-glide in a primitive lattice"},
      {"P 2 4 2", "A 4-axis not in the 2nd operator field"},
      {"P 2 6 2", "A 6-axis not in the 2nd operator field"},
      {"P 6/m 3 m", "More than 24 matrices needed to define group"},
      {"Fm3m", "Improper construction of a rotation operator"},
      {"P 2m", "Improper construction of a rotation operator"},
      {"P 2/", "No mirror following a /"},
      {"P -2", "The 2bar operator is not allowed"},
      {"P 2 2", "3 fields are legal only in R & m3 cubic groups"},
      {"P -4 3 d", "Syntax error. Expected I-43d at this point."},
      {"F -4 3 d", "Syntax error. Expected I-43d at this point."},
      {"A 4 2 2", "A or B centered tetragonal?   IMPOSSIBLE"},
      {"B 4 2 2", "A or B centered tetragonal?   IMPOSSIBLE"},
      {"P 3 1 3", "Either a 5-axis anywhere or a 3-axis in field"},
      {"P 21/e", "Illegal character in the space group symbol"},
      {"P 21/c;", "Illegal character in the space group symbol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    Terminal term;
    // Errors go to the terminal and the listing to unit 0, so the captured output holds only the
    // error message.
    const Interpreted r = interpret(c.symbol, 0, TERMINAL_OUT);
    EXPECT_EQ(r.sg.IAXIS, 4);
    // The message is two lines: the cleaned symbol padded to 20, then the error text padded to 48.
    // Both sides pass through visible before they are compared.
    EXPECT_EQ(visible(term.output()),
              visible(" ****** Error processing symbol " + fixed_text(r.symbol, 20) + "\n " +
                      fixed_text(c.message, 48) + "\n"));
  }
}

// A refused symbol leaves what the steps before the error did not reach:
// the lattice before it is read, the centring vectors before they are set,
// the operators always; the Laue class and the centric flag hold what was
// found before the error.
TEST(SymbolInterpreter, RejectedSymbolLeavesWhatWasNotReached) {
  struct Case {
    const char* symbol;
    int latt, laue, icen, ncent;  // 99: the caller's value
  };
  const Case cases[] = {
      {"P 21/e", 99, 0, 0, 99},   // illegal character: before the lattice
      {"P -m", 99, 0, 0, 99},     // minus sign: before the lattice
      {"R R", 7, 0, 0, 99},       // after the lattice, before the centring
      {"A 4 2 2", 2, 5, 0, 99},   // Laue class found, then refused
      {"P -1 1 d", 1, 2, 1, 1},   // while the operator fields are walked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    std::string symbol = fixed_text(c.symbol, 20);
    // The sentinel 99 goes into each output, so the test can tell which outputs the interpreter
    // wrote before refusing.
    SGDATA s;
    s.LATT = s.NCENT = s.NOPS = s.IPOLAR = 99;
    s.LAUE = s.ICEN = 99;
    s.OPS[0][0][0] = 99;
    // The second centring vector gets its own sentinel: it shows whether the centring step ran,
    // even for a lattice with one vector.
    s.CENT[1][0] = 99.0f;
    // Each case starts from a zeroed work area, so nothing carries over between cases.
    float work[SG_WORKLEN] = {};
    SGINTP(symbol, s.LAUE, s.IAXIS, s.ICEN, s.LATT, s.NOPS, s.IPOLAR, s.OPS, s.CENT, s.NCENT, 0, 0, work);
    EXPECT_EQ(s.IAXIS, 4);
    EXPECT_EQ(s.LATT, c.latt);
    EXPECT_EQ(s.LAUE, c.laue);
    EXPECT_EQ(s.ICEN, c.icen);
    EXPECT_EQ(s.NCENT, c.ncent);
    // Once NCENT is written, the unused second vector has been cleared to 0. For "P -1 1 d", NCENT
    // is 1 and CENT[1][0] reads 0.
    EXPECT_EQ(s.CENT[1][0], c.ncent == 99 ? 99.0f : 0.0f);
    // NOPS, IPOLAR and the first operator keep the sentinel in every case listed, so a refusal
    // never touches them.
    EXPECT_EQ(s.NOPS, 99);
    EXPECT_EQ(s.IPOLAR, 99);
    EXPECT_EQ(s.OPS[0][0][0], 99);
  }
}

// A "5", or a "-", "/" or "H" where a symmetry element must stand, names no
// symmetry element.  Such a symbol is refused whatever the work area holds
// from an earlier call.
TEST(SymbolInterpreter, OperatorPositionsWithoutAnElement) {
  struct Case {
    const char* symbol;
    const char* message;
  };
  const Case cases[] = {
      {"P 5", "Either a 5-axis anywhere or a 3-axis in field"},
      {"P 2/5", "Either a 5-axis anywhere or a 3-axis in field"},
      {"P 2/-", "Improper construction of a rotation operator"},
      {"P /m", "Improper construction of a rotation operator"},
      {"P 2//m", "Improper construction of a rotation operator"},
      {"P H", "Improper construction of a rotation operator"},
      {"P 2/H", "Improper construction of a rotation operator"},
      {"R 3 H m", "Improper construction of a rotation operator"},
  };
  // One work area is shared by all cases. It is zeroed and then optionally filled by another
  // symbol before each try, so the refusal is checked against leftovers from groups of several
  // sizes.
  float work[SG_WORKLEN];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    for (const char* before : {"", "P 63/m m c", "F d -3 m"}) {
      std::fill(std::begin(work), std::end(work), 0.0f);
      // An empty "before" leaves the work area all zero, which stands for a first call.
      if (*before) interpret(before, 0, 0, work);
      Terminal term;
      SGDATA prev;
      // The caller's operator count is set to 7 so that a refusal can be seen leaving it alone.
      prev.NOPS = 7;
      Interpreted r;
      r.symbol = fixed_text(c.symbol, 20);
      r.sg = prev;
      SGDATA& s = r.sg;
      SGINTP(r.symbol, s.LAUE, s.IAXIS, s.ICEN, s.LATT, s.NOPS, s.IPOLAR, s.OPS, s.CENT, s.NCENT, 0,
             TERMINAL_OUT, work);
      EXPECT_EQ(s.IAXIS, 4) << before;
      EXPECT_EQ(s.NOPS, 7) << before;  // the caller's operators are kept
      // Only the presence of the message is checked, since the output may also carry the symbol
      // line.
      EXPECT_NE(term.output().find(c.message), std::string::npos) << before << "\n" << term.output();
    }
  }
}

// A generator that repeats an operator with a translation that no centring
// explains is a translation conflict: reported at once, the group still
// filled and listed, and the symbol refused at the end.
TEST(SymbolInterpreter, TranslationConflict) {
  Terminal term;
  // Both the listing and the errors go to the terminal: the conflict report, the listing and the
  // final refusal all land in one capture, in that order.
  const Interpreted r = interpret("P 2 2 n", TERMINAL_OUT, TERMINAL_OUT);
  EXPECT_EQ(r.sg.IAXIS, 4);
  // The group is filled despite the refusal: four operators, centric, Laue class 3.
  EXPECT_EQ(r.sg.NOPS, 4);
  EXPECT_EQ(r.sg.ICEN, 1);
  EXPECT_EQ(r.sg.LAUE, 3);
  const std::string out = term.output();
  const std::string report =
      " Operator  4 generates Matrix  5 which has a translation conflict with matrix  4\n"
      "  Matrix  5 is   1  0  0   0  1  0   0  0 -1 0.50 0.50 0.00   936.0\n"
      "  Matrix  4 is  -1  0  0   0 -1  0   0  0  1 0.00 0.00 0.00     0.0\n"
      "\n"
      " Space group P 2 2 n             \n";
  // The conflict report must open the output, before the listing begins with the space-group line.
  EXPECT_EQ(visible(out.substr(0, report.size())), visible(report));
  const std::string end =
      " \n"
      " ****** Error processing symbol P 2 2 n             \n"
      " A translation conflict between operators        \n";
  // Asserted first, because substr with a start past the end would throw rather than fail the
  // test.
  ASSERT_GE(out.size(), end.size());
  EXPECT_EQ(visible(out.substr(out.size() - end.size())), visible(end));

  // Centring explains a difference of half a cell: no conflict.
  EXPECT_NE(interpret("C m c a").sg.IAXIS, 4);
  EXPECT_NE(interpret("I b c a").sg.IAXIS, 4);
}

// ---------------------------------------------------------------------------
// Laue class, unique axis and origin translations.

// Field table of a symbol already cut into fields (codes of the symbol's
// characters, 4 per field).
std::array<int, 16> fields(std::vector<std::string> flds) {
  // Each character's code is its position in CHARS. For example, {"P", "21/C"} gives f[0] = 5 and
  // f[4..7] = 13, 12, 19, 2. Only capitals are listed, so the cases spell their symbols in
  // capitals.
  static const std::string CHARS = "  CBAPFIRMND123456-/H.";
  // Unused slots stay 0, the code of a blank.
  std::array<int, 16> f{};
  for (std::size_t n = 0; n < flds.size(); ++n)
    for (std::size_t k = 0; k < flds[n].size(); ++k)
      f[k + 4 * n] = static_cast<int>(CHARS.find(flds[n][k]));
  return f;
}

TEST(LaueClass, OriginTranslations) {
  struct Case {
    const char* name;
    std::vector<std::string> fld;  // after the minus-sign rearrangement
    int latt, laue, iaxis, icub, ndgl, ierr;
    std::vector<std::array<int, 3>> torg;  // entries (i, j, value in 24ths) that are not 0
  };
  const Case cases[] = {
      {"P 21/c", {"P", "21/C"}, 1, 2, 2, 0, 0, 0, {{2, 2, 12}, {3, 2, 12}}},
      {"P 1 1 21/b", {"P", "1", "1", "21/B"}, 1, 2, 3, 0, 0, 0, {{3, 3, 12}, {2, 3, 12}}},
      {"P 21 21 21", {"P", "21", "21", "21"}, 1, 3, 0, 0, 0, 0, {{2, 1, 12}, {3, 2, 12}}},
      {"P n m a", {"P", "N", "M", "A"}, 1, 3, 0, 0, 0, 0, {{1, 1, 12}, {2, 2, 12}, {3, 3, 12}}},
      {"P m c 21", {"P", "M", "C", "21"}, 1, 3, 0, 0, 0, 0, {{3, 2, 12}}},
      {"F d d 2", {"F", "D", "D", "2"}, 6, 3, 0, 0, 2, 0, {}},
      {"P 4/n", {"P", "4/N"}, 1, 4, 0, 0, 0, 0, {{1, 3, 12}}},
      {"P 42/n", {"P", "42/N"}, 1, 4, 0, 0, 0, 0, {{2, 3, 12}}},
      {"I 41/a", {"I", "41/A"}, 5, 4, 0, 0, 0, 0, {{1, 3, 18}, {2, 3, 6}}},
      {"P 2 3", {"P", "2", "3"}, 1, 13, 0, 1, 0, 0, {}},
      {"I -4 3 d", {"I", "4-", "3", "D"}, 5, 14, 0, 1, 0, 0, {{1, 3, 18}, {2, 3, 6}, {3, 3, 18}}},
      {"F -4 3 d", {"F", "4-", "3", "D"}, 6, 14, 0, 0, 0, 21, {}},
      {"A 4 2 2", {"A", "4", "2", "2"}, 2, 5, 0, 0, 0, 23, {}},
      {"B 4 2 2", {"B", "4", "2", "2"}, 3, 5, 0, 0, 0, 23, {}},
      {"C 4 2 2", {"C", "4", "2", "2"}, 4, 5, 0, 0, 0, 0, {}},
      {"P 2 2", {"P", "2", "2"}, 1, 0, 0, 0, 0, 20, {}},
      {"P 6/m m m", {"P", "6/M", "M", "M"}, 1, 12, 0, 0, 0, 0, {}},
      {"P 3 1 m", {"P", "3", "1", "M"}, 1, 10, 0, 0, 0, 0, {}},
      {"P 3 m 1", {"P", "3", "M", "1"}, 1, 9, 0, 0, 0, 0, {}},
      {"P 2/m 1 1", {"P", "2/M", "1", "1"}, 1, 2, 1, 0, 0, 0, {}},
      // Groups without an inversion centre: the table alone fixes their
      // origin (the comparison with gemmi allows any origin).
      {"P 41 2 2", {"P", "41", "2", "2"}, 1, 5, 0, 0, 0, 0, {{3, 1, -6}}},
      {"P 43 21 2", {"P", "43", "21", "2"}, 1, 5, 0, 0, 0, 0, {{1, 2, 12}, {3, 2, 18}, {1, 3, 12}, {2, 3, 12}}},
      {"I 41 2 2", {"I", "41", "2", "2"}, 5, 5, 0, 0, 0, 0, {{1, 2, 12}, {3, 2, 18}, {2, 3, 12}}},
      {"P -4 21 c", {"P", "4-", "21", "C"}, 1, 5, 0, 0, 0, 0, {{1, 2, 12}, {3, 2, 12}}},
      {"I 41", {"I", "41"}, 5, 4, 0, 0, 0, 0, {{1, 2, 12}, {3, 2, 18}, {2, 3, 12}}},
      {"P 41 3 2", {"P", "41", "3", "2"}, 1, 14, 0, 1, 0, 0, {{1, 3, 6}, {2, 3, 18}, {3, 3, 6}}},
      {"F 41 3 2", {"F", "41", "3", "2"}, 6, 14, 0, 1, 0, 0, {{1, 3, 18}, {2, 3, 18}, {3, 3, 6}}},
      {"P 43 3 2", {"P", "43", "3", "2"}, 1, 14, 0, 1, 0, 0, {{1, 3, 18}, {2, 3, 6}, {3, 3, 18}}},
      {"I -4 3 m", {"I", "4-", "3", "M"}, 5, 14, 0, 1, 0, 0, {}},
      {"P 21 3", {"P", "21", "3"}, 1, 13, 0, 1, 0, 0, {{2, 1, 12}}},
      {"P 21 21 2", {"P", "21", "21", "2"}, 1, 3, 0, 0, 0, 0, {{1, 2, 12}, {2, 1, 12}}},
      {"P m n 21", {"P", "M", "N", "21"}, 1, 3, 0, 0, 0, 0, {{3, 2, 12}, {1, 3, 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fld = fields(c.fld);
    float torg[9];
    std::fill(std::begin(torg), std::end(torg), 9.0f);  // cleared on entry
    int laue = 0, iaxis = 0, ierr = 0, icub = 0, ndgl = 7;
    // Passes the field count with the table. SGLAUE clears TORG and returns the Laue class, the
    // unique axis, the cubic flag, the d-glide count and the error code through references.
    SGLAUE(static_cast<int>(c.fld.size()), fld.data(), torg, c.latt, laue, iaxis, 0, ierr, icub, ndgl);
    EXPECT_EQ(ierr, c.ierr);
    // A refused field set is checked only by its error code, because the other outputs are not
    // specified for it.
    if (c.ierr != 0) continue;
    EXPECT_EQ(laue, c.laue);
    EXPECT_EQ(iaxis, c.iaxis);
    EXPECT_EQ(icub, c.icub);
    // NDGL starts at 7 so that the expected 0 or 2 proves SGLAUE wrote it.
    EXPECT_EQ(ndgl, c.ndgl);
    float expected[9] = {};
    // TORG(i, j) is laid out with i running fastest: entry (i, j) goes to index (i-1) + 3(j-1).
    // For example, {2, 2, 12} sets index 4 to 12/24 = 0.5.
    for (const auto& e : c.torg) expected[(e[0] - 1) + 3 * (e[1] - 1)] = static_cast<float>(e[2]) / 24.0f;
    for (int n = 0; n < 9; ++n)
      EXPECT_FLOAT_EQ(torg[n], expected[n]) << "TORG(" << n % 3 + 1 << "," << n / 3 + 1 << ")";
  }
}

// ---------------------------------------------------------------------------
// Polar axes and the listing.

TEST(GroupListing, PolarAxes) {
  struct Case {
    const char* symbol;
    int ipolar;
  };
  const Case cases[] = {
      {"P 21 21 21", 0}, {"P 21", 2}, {"P 1", 7},     {"P m", 5},       {"R 3 R", 8}, {"P -1", 0},
      {"P 21/c", 0},     {"P 4", 4},  {"P 1 1 m", 3}, {"P m m 2", 4},   {"R 3", 4},   {"P 2 1 1", 1},
      {"P m 1 1", 6},    {"P 4/m", 0}, {"F d -3 m", 0}, {"P 63 m c", 4},
  };
  // Each symbol is interpreted without any listing, and only its polar-axis code is compared.
  for (const auto& c : cases) EXPECT_EQ(interpret(c.symbol).sg.IPOLAR, c.ipolar) << c.symbol;
}

TEST(GroupListing, Text) {
  struct Case {
    const char* symbol;
    const char* listing;
  };
  const Case cases[] = {
      {"P 21/c",
       "\n"
       " Space group P 21/c              \n"
       " The lattice is centric   primitive monoclinic    Laue symmetry 2/m   \n"
       "  Multiplicity of a general site is   4\n"
       "  The unique axis is b\n"
       "  The symmetry of the point 0,0,0 contains 1bar\n"
       "\n"
       " The equivalent positions are:\n"
       "\n"
       " ( 1)     X      Y      Z  ( 2)    -X  1/2+Y  1/2-Z \n"
       " \n"},
      {"P 1",
       "\n"
       " Space group P 1                 \n"
       " The lattice is acentric   primitive triclinic     Laue symmetry 1bar  \n"
       "  Multiplicity of a general site is   1\n"
       "  The location of the origin is arbitrary in xyz\n"
       "\n"
       " The equivalent positions are:\n"
       "\n"
       " ( 1)     X      Y      Z \n"
       " \n"},
      {"R 3",
       "\n"
       " Space group R 3                 \n"
       " The lattice is acentric  R-centered trigonal      Laue symmetry 3bar  \n"
       "  Multiplicity of a general site is   9\n"
       "  The location of the origin is arbitrary in z  \n"
       "\n"
       " The equivalent positions are:\n"
       "\n"
       " ( 1)     X      Y      Z  ( 2)    -Y     X-Y     Z  ( 3)    Y-X    -X      Z \n"
       " \n"},
      {"P 63/m m c",
       "\n"
       " Space group P 63/m m c          \n"
       " The lattice is centric   primitive hexagonal     Laue symmetry 6/mmm \n"
       "  Multiplicity of a general site is  24\n"
       "  The symmetry of the point 0,0,0 contains 1bar\n"
       "\n"
       " The equivalent positions are:\n"
       "\n"
       " ( 1)     X      Y      Z  ( 2)    X-Y     X  1/2+Z  ( 3)    -Y     X-Y     Z \n"
       " ( 4)    -X     -Y  1/2+Z  ( 5)    Y-X    -X      Z  ( 6)     Y     Y-X 1/2+Z \n"
       " ( 7)    Y-X     Y      Z  ( 8)    -X     Y-X 1/2+Z  ( 9)    -Y     -X      Z \n"
       " (10)    X-Y    -Y  1/2+Z  (11)     X     X-Y     Z  (12)     Y      X  1/2+Z \n"
       " \n"},
      {"I 41/a",
       "\n"
       " Space group I 41/a              \n"
       " The lattice is centric  I-centered tetragonal    Laue symmetry 4/m   \n"
       "  Multiplicity of a general site is  16\n"
       "  The symmetry of the point 0,0,0 contains 1bar\n"
       "\n"
       " The equivalent positions are:\n"
       "\n"
       " ( 1)     X      Y      Z  ( 2) 3/4-Y  1/4+X  1/4+Z \n"
       " ( 3) 1/2-X     -Y  1/2+Z  ( 4) 3/4+Y  3/4-X  3/4+Z \n"
       " \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    Terminal term;
    // Only the listing unit is the terminal. An accepted symbol writes no error text, so the whole
    // capture is the listing.
    interpret(c.symbol, TERMINAL_OUT);
    // The multiplicity is NOPS × NCENT × (1 + ICEN). P 21/c gives 2 × 1 × 2 = 4, R 3 gives 3 × 3 ×
    // 1 = 9 while listing only 3 positions, and I 41/a gives 4 × 2 × 2 = 16.
    EXPECT_EQ(visible(term.output()), visible(c.listing));
  }
}

// ---------------------------------------------------------------------------
// Equivalent positions and operator codes.

TEST(EquivalentPositions, CodesAndCoincidences) {
  struct Case {
    const char* symbol;
    std::array<float, 3> x;
    bool keep_all;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"P -1", {0, 0, 0}, false, {1}},
      {"P -1", {0, 0, 0}, true, {1, 0}},
      {"P -1", {0.1f, 0.2f, 0.3f}, false, {1, -1}},
      {"C 2/c", {0.1f, 0.2f, 0.3f}, false, {1, 2, -1, -2, 101, 102, -101, -102}},
      {"C 2/c", {0, 0.3f, 0.25f}, false, {1, -1, 101, -101}},
      {"C 2/c", {0, 0.3f, 0.25f}, true, {1, 0, -1, -2, 101, 102, -101, -102}},
      {"F m -3 m", {0, 0, 0}, false, {1, 101, 201, 301}},
      {"P 21/c", {0.5f, 0, 0.5f}, false, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    const SGDATA sg = interpret(c.symbol).sg;
    // NPOS goes in as a mode and comes out as a count. With 0, coinciding positions are dropped;
    // with -1, every position is kept and a coinciding one gets code 0, as P -1 at the origin
    // gives {1, 0}.
    int npos = c.keep_all ? -1 : 0;
    float xyz[SG_MAXPOS][3];
    int icode[SG_MAXPOS];
    // A mutable copy is handed to EQPOS, whose arguments are the group's fields one by one.
    SGDATA s = sg;
    EQPOS(c.x.data(), s.ICEN, s.NOPS, s.OPS, s.NCENT, s.CENT, npos, xyz, icode);
    // In a code, the units give the operator, the hundreds the centring vector beyond the first,
    // and a minus sign the inversion. In C 2/c, 101 is operator 1 moved by (1/2, 1/2, 0).
    EXPECT_EQ(std::vector<int>(icode, icode + npos), c.codes);
  }
}

TEST(EquivalentPositions, CoordinatesAreNotBroughtIntoTheCell) {
  SGDATA s = interpret("C 2/c").sg;
  const float x[3] = {0.1f, 0.2f, 0.3f};
  int npos = 0;
  float xyz[SG_MAXPOS][3];
  int icode[SG_MAXPOS];
  EQPOS(x, s.ICEN, s.NOPS, s.OPS, s.NCENT, s.CENT, npos, xyz, icode);
  ASSERT_EQ(npos, 8);
  // No position is reduced into 0..1. For example, -x, y, 1/2-z gives -0.1, 0.2, 0.5-0.3 = 0.2,
  // and centring gives 0.6 rather than wrapping.
  const float expected[8][3] = {{0.1f, 0.2f, 0.3f},   {-0.1f, 0.2f, 0.2f},  {-0.1f, -0.2f, -0.3f},
                                {0.1f, -0.2f, -0.2f}, {0.6f, 0.7f, 0.3f},   {0.4f, 0.7f, 0.2f},
                                {0.4f, 0.3f, -0.3f},  {0.6f, 0.3f, -0.2f}};
  for (int p = 0; p < 8; ++p)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(xyz[p][i], expected[p][i], 1e-6) << p << " " << i;
}

TEST(OperatorCodes, MatrixCodesTableIndexAndDeterminant) {
  SGDATA s = interpret("P 21/c").sg;
  int iopc[SG_MAXOPS];
  // MATCOD gives one code per operator, in operator order.
  MATCOD(s.NOPS, s.OPS, iopc);
  EXPECT_EQ(iopc[0], 6643);
  EXPECT_EQ(iopc[1], -6481);  // -x,y,-z

  // NPOS 0 selects the dropping mode. At a general position nothing coincides, so all four
  // positions come back.
  int npos = 0, icode[SG_MAXPOS], itab[SG_MAXPOS];
  float det[SG_MAXPOS];
  SYMCOD(s.ICEN, s.NOPS, s.OPS, s.NCENT, s.CENT, iopc, npos, icode, det, itab);
  ASSERT_EQ(npos, 4);
  EXPECT_EQ(std::vector<int>(icode, icode + 4), (std::vector<int>{1, 2, -1, -2}));
  // ITAB gives the index of each position's signed rotation in the table of 64 rotations.
  EXPECT_EQ(std::vector<int>(itab, itab + 4), (std::vector<int>{52, 5, 1, 4}));
  // The two inverted positions carry determinant -1.
  EXPECT_EQ(std::vector<float>(det, det + 4), (std::vector<float>{1, 1, -1, -1}));

  // Every operator of every group below is in the table of 64 rotations, and
  // the determinant is that of the signed rotation.
  for (const char* sym : {"P m -3 m", "P 6/m m m", "R -3 m R", "I 41/a c d", "F d -3 c", "P -6 2 c"}) {
    SCOPED_TRACE(sym);
    s = interpret(sym).sg;
    // NPOS is reset for every group because SYMCOD overwrites it with the count of the previous
    // one.
    npos = 0;
    SYMCOD(s.ICEN, s.NOPS, s.OPS, s.NCENT, s.CENT, iopc, npos, icode, det, itab);
    // Nothing may be dropped. For P m -3 m this is 24 × 1 × 2 = 48 positions.
    EXPECT_EQ(npos, s.NOPS * s.NCENT * (1 + s.ICEN));
    for (int p = 0; p < npos; ++p) {
      EXPECT_GE(itab[p], 1);
      EXPECT_LE(itab[p], 64);
      // The operator number comes from the code's last two digits, so centring and inversion do
      // not affect which matrix is taken.
      const int k = std::abs(icode[p]) % 100;
      int d = 0;
      const auto& R = s.OPS[k - 1];
      // Cofactor expansion, here over OPS's own [j][i] layout. Transposing does not change a
      // determinant, so no reordering is needed.
      d = R[0][0] * (R[1][1] * R[2][2] - R[2][1] * R[1][2]) - R[1][0] * (R[0][1] * R[2][2] - R[2][1] * R[0][2]) +
          R[2][0] * (R[0][1] * R[1][2] - R[1][1] * R[0][2]);
      // An inverted position negates the rotation, and in three dimensions that flips the
      // determinant's sign.
      EXPECT_EQ(det[p], static_cast<float>(icode[p] < 0 ? -d : d));
    }
  }
}

// ---------------------------------------------------------------------------
// The phase's space-group record.

class SpaceGroupRecord : public ::testing::Test {
 protected:
  // Closes every unit after each test, so the next test can open unit 11 again.
  void TearDown() override { close_all_units(); }
  int open_with(const std::vector<test::Record>& extra) {
    // Each file starts with a VERSION 6 record and ends with the ZZZZZZZZZZZZ record that closes
    // an EXP file, with the test's records between them.
    std::vector<test::Record> records{{"     VERSION", "    6"}};
    records.insert(records.end(), extra.begin(), extra.end());
    records.push_back({"ZZZZZZZZZZZZ", "  Last EXP file record"});
    test::write_exp("T.EXP", records);
    // Unit 11 is passed in and may come back changed, and a non-zero IOS marks a failed open.
    int unit = 11, ios = 0;
    OPNEXP("READ", "KEEP", "T.EXP", unit, ios);
    // Checked with EXPECT rather than ASSERT, since a fatal assertion cannot stop a function that
    // returns a value.
    EXPECT_EQ(ios, 0);
    return unit;
  }
  test::TempDir dir;
};

TEST_F(SpaceGroupRecord, ReadAndInterpretedSilently) {
  Terminal term;
  const int unit = open_with({{"CRS1  SG SYM", "  P 21/c                 14"},
                              {"CRS2  SG SYM", "  P 21/e"}});
  SGDATA s;
  std::string symbol = blank_text(20);
  GETSGP(unit, 1, s.ICEN, s.NOPS, s.LATT, s.NCENT, s.LAUE, s.IPOLAR, s.IAXIS, s.OPS, s.CENT, symbol);
  // The record's two leading blanks come back as one, as in SymbolIsCleaned. The trailing group
  // number is not part of the symbol.
  EXPECT_EQ(symbol, fixed_text(" P 21/c", 20));
  EXPECT_EQ(s.NOPS, 2);
  EXPECT_EQ(s.ICEN, 1);
  EXPECT_EQ(s.IAXIS, 2);
  EXPECT_EQ(triplet(s, 2), "-x,y+1/2,-z+1/2");

  // Phase 2's symbol has the illegal "e". It is refused with IAXIS 4, yet nothing is written, so
  // GETSGP interprets the symbol without a listing or error unit.
  GETSGP(unit, 2, s.ICEN, s.NOPS, s.LATT, s.NCENT, s.LAUE, s.IPOLAR, s.IAXIS, s.OPS, s.CENT, symbol);
  EXPECT_EQ(s.IAXIS, 4);
  EXPECT_EQ(term.output(), "");  // no listing, no message
}

TEST_F(SpaceGroupRecord, MissingRecordStops) {
  const int unit = open_with({{"CRS1  SG SYM", "  P 21/c"}});
  Terminal term;
  SGDATA s;
  std::string symbol = blank_text(20);
  // Phase 3 has no record, so the reader stops the run. expect_stop catches the stop, so the test
  // can then read the terminal.
  const RunStop stop = test::expect_stop([&] {
    GETSGP(unit, 3, s.ICEN, s.NOPS, s.LATT, s.NCENT, s.LAUE, s.IPOLAR, s.IAXIS, s.OPS, s.CENT, symbol);
  });
  // The stop message names the key that was looked for.
  EXPECT_NE(term.output().find("CRS3  SG SYM"), std::string::npos) << term.output();
}

// ---------------------------------------------------------------------------
// Independent check against gemmi's table of space groups.

struct TableGroup {
  // The fields follow the order of the numbers on a GROUP line of the dump.
  int number = 0;
  std::string ext;
  // Marks the table's reference setting of a group number. The 230-number check counts only these.
  bool reference = false;
  bool hm = true;  // written in Hermann-Mauguin notation
  int latt = 0, centric = 0, laue = 0, iaxis = 0, count = 0;
  std::string symbol;
  std::vector<std::array<int, 12>> ops;  // rotation row by row, translation in 24ths
};

// Runs the table dump once.  STATUS is the script's exit status: 3 when
// gemmi cannot be imported, 127 when there is no /usr/bin/python3.
const std::vector<TableGroup>& gemmi_table(int& status) {
  static std::vector<TableGroup> table;
  static int run_status = -1;
  // The statics cache one run per process: -1 means not yet run, and later calls return the first
  // status and table.
  status = run_status;
  if (run_status != -1) return table;
  const std::string out = std::string(TORV_BINARY_DIR) + "/spacegroups_gemmi.txt";
  const std::string cmd = std::string("/usr/bin/python3 ") + TORV_SOURCE_DIR + "/tests/oracle/spacegroups.py " + out;
  const int rc = std::system(cmd.c_str());
  // A script ended by a signal is reported as 255.
  run_status = status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 255;
  // After a failed run the table stays empty, and the test reads only the status.
  if (run_status != 0) return table;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::string tag;
    is >> tag;
    if (tag == "GROUP") {
      TableGroup g;
      int ref = 0, hm = 0;
      is >> g.number >> g.ext >> ref >> hm >> g.latt >> g.centric >> g.laue >> g.iaxis >> g.count;
      g.reference = ref == 1;
      g.hm = hm == 1;
      table.push_back(g);
    } else if (tag == "SYMBOL" && !table.empty()) {
      // Skips the six letters of the tag and the blank after them, so the symbol keeps its inner
      // spacing.
      table.back().symbol = line.substr(7);
    } else if (tag == "OP" && !table.empty()) {
      std::array<int, 12> op{};
      // Each OP line holds twelve integers: nine rotation entries row by row, then three
      // translations in 24ths.
      for (int& v : op) is >> v;
      table.back().ops.push_back(op);
    }
  }
  return table;
}

// One operation as a number: the rotation in base 3 and the translation in
// 24ths.
long op_key(const int R[3][3], const int t[3]) {
  long k = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) k = 3 * k + (R[i][j] + 1);
  // Translations are reduced into 0..23 even when negative: -6 gives ((-6 % 24) + 24) % 24 = 18.
  // Equal operations modulo a cell therefore share one key.
  for (int i = 0; i < 3; ++i) k = 24 * k + ((t[i] % 24) + 24) % 24;
  return k;
}

struct FullOp {
  int R[3][3];
  int t[3];  // 24ths
};

// Every operation the interpreted group holds: operators, centring vectors
// and, for a centric group, the inversion.
std::vector<FullOp> expand(const SGDATA& sg) {
  std::vector<FullOp> out;
  // The order of the nested loops is centring vector, then inversion, then operator. This gives
  // NCENT × (1 + ICEN) × NOPS operations, the count that the table's count must match.
  for (int c = 0; c < sg.NCENT; ++c)
    for (int v = 0; v <= sg.ICEN; ++v)
      for (int k = 0; k < sg.NOPS; ++k) {
        FullOp op;
        const int sign = v ? -1 : 1;
        for (int i = 0; i < 3; ++i) {
          // This transposes OPS's [j][i] layout into the row-major R that op_key and the table
          // use, negating it for the inverted copy.
          for (int j = 0; j < 3; ++j) op.R[i][j] = sign * sg.OPS[k][j][i];
          // Twelfths are doubled to 24ths, and centring is rounded to 24ths: 1/3 becomes 8. Values
          // are not reduced here, because op_key does that.
          op.t[i] = sign * 2 * sg.OPS[k][3][i] + static_cast<int>(std::lround(sg.CENT[c][i] * 24.0f));
        }
        out.push_back(op);
      }
  return out;
}

// True when OURS, with its origin moved by some shift s (in 24ths), equals
// the table's set: each (R, t) becomes (R, t + R s - s).
bool same_group_with_shift(const std::vector<FullOp>& ours, const std::unordered_set<long>& theirs, int shift[3]) {
  // Tries all 24^3 = 13824 origin shifts and returns the first that works. Shifts are taken in
  // order of s0, then s1, then s2, so a zero shift is found first when it fits.
  for (int s0 = 0; s0 < 24; ++s0)
    for (int s1 = 0; s1 < 24; ++s1)
      for (int s2 = 0; s2 < 24; ++s2) {
        const int s[3] = {s0, s1, s2};
        bool all = true;
        for (const FullOp& op : ours) {
          int t[3];
          // For example, an inversion (R = -I, t = 0) with s = (6, 0, 0) gets t = -6 - 6 = -12,
          // which op_key reduces to 12: an inversion centre at 1/4 carries translation 1/2.
          for (int i = 0; i < 3; ++i) t[i] = op.t[i] + op.R[i][0] * s[0] + op.R[i][1] * s[1] + op.R[i][2] * s[2] - s[i];
          // A shift is dropped at the first operation the table lacks, which keeps the 13824 tries
          // affordable.
          if (!theirs.count(op_key(op.R, t))) {
            all = false;
            break;
          }
        }
        if (all) {
          for (int i = 0; i < 3; ++i) shift[i] = s[i];
          return true;
        }
      }
  // Only containment is tested here. Equality of the sets rests on the caller checking equal sizes
  // and the absence of repeated operations.
  return false;
}

TEST(GemmiTable, EverySettingGivesTheSameGroup) {
  int status = 0;
  const auto& table = gemmi_table(status);
  // Status 3 or 127 means gemmi or the interpreter is not there, so the test is skipped rather
  // than failed. Any other non-zero status is a failure.
  if (status == 3 || status == 127) GTEST_SKIP() << "python3-gemmi is not available";
  ASSERT_EQ(status, 0) << "the table dump failed";
  // A sanity floor, so that a truncated dump cannot pass by comparing few groups.
  ASSERT_GT(table.size(), 500u);

  int compared = 0, standard = 0, refused = 0, shifted = 0, other_names = 0;
  std::set<int> numbers;
  for (const TableGroup& g : table) {
    SCOPED_TRACE(g.symbol + " (" + std::to_string(g.number) + (g.ext == "-" ? "" : ":" + g.ext) + ")");
    const Interpreted r = interpret(g.symbol);
    // A refused Hermann-Mauguin symbol is a failure. Other refused names are only counted.
    if (r.sg.IAXIS == 4) {
      ++refused;
      if (g.hm) ADD_FAILURE() << "a Hermann-Mauguin symbol is refused";
      else ++other_names;
      continue;
    }
    ++compared;
    if (g.reference) {
      ++standard;
      numbers.insert(g.number);
    }
    const SGDATA& s = r.sg;
    EXPECT_EQ(s.LATT, g.latt);
    EXPECT_EQ(s.ICEN, g.centric);
    EXPECT_EQ(s.LAUE, g.laue);
    EXPECT_EQ(s.IAXIS, g.iaxis);

    const std::vector<FullOp> ours = expand(s);
    std::unordered_set<long> mine;
    for (const FullOp& op : ours) mine.insert(op_key(op.R, op.t));
    // A repeated operation would make ours larger than its set of keys, and the size-based
    // equality after the shift search would then not hold.
    EXPECT_EQ(mine.size(), ours.size()) << "an operation occurs twice";
    EXPECT_EQ(static_cast<int>(ours.size()), g.count);

    std::unordered_set<long> theirs;
    for (const auto& op : g.ops) {
      int R[3][3], t[3];
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) R[i][j] = op[3 * i + j];
        t[i] = op[9 + i];
      }
      theirs.insert(op_key(R, t));
    }
    int shift[3] = {0, 0, 0};
    // Sizes are compared first, which makes containment at some shift equivalent to equality.
    const bool same = ours.size() == theirs.size() && same_group_with_shift(ours, theirs, shift);
    // The lambda is called on the spot and builds the operator list, but only for the failure
    // message.
    EXPECT_TRUE(same) << "operators differ:\n  " << [&] {
      std::string t;
      for (const auto& x : triplets(s)) t += x + "  ";
      return t;
    }();
    // Counts groups that match only after an origin shift. Such groups are skipped by the exact
    // group_operations comparison below.
    if (same && (shift[0] || shift[1] || shift[2])) ++shifted;

    // The operations as the library lists them for comparing groups: at the
    // same origin, the table's set exactly.
    const std::vector<SymOp> listed = group_operations(s);
    // The listed count must match the table even when the origin differs.
    EXPECT_EQ(static_cast<int>(listed.size()), g.count);
    if (same && !(shift[0] || shift[1] || shift[2])) {
      int missing = 0;
      for (const SymOp& op : listed) {
        // The translations are doubled into the 24ths that op_key takes, and the keys are then
        // compared at the table's own origin.
        const int t[3] = {2 * op.T[0], 2 * op.T[1], 2 * op.T[2]};
        if (!theirs.count(op_key(op.R, t))) ++missing;
      }
      EXPECT_EQ(missing, 0) << "group_operations";
    }
  }
  // Each of the 230 group numbers must have its reference setting interpreted and compared.
  EXPECT_EQ(numbers.size(), 230u);
  // The summary is printed in the style of gtest's own lines, so the counts appear among the test
  // output.
  std::printf("[ gemmi    ] %zu settings in the table: %d compared (%d standard settings of %zu groups), "
              "%d with another origin; %d refused (%d of them are not Hermann-Mauguin symbols)\n",
              table.size(), compared, standard, numbers.size(), shifted, refused, other_names);
}

}  // namespace
}  // namespace torv
