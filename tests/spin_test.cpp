// Magnetic spin flips: the generators chosen for a space group, the factors
// of the equivalent positions, and the editing dialogue.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "crystal/spacegroup.h"
#include "dialogue/dialogue.h"
#include "dialogue/spin.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace torv {
namespace {

using test::Terminal;
using test::visible;

// A space group with its operator codes, as the phase loader prepares them.
struct Group {
  // SGINTP fills SG and SYMCOD reads it. SYMCOD fills the remaining members, and NPOS tells how
  // many entries of ICODE, DET and ITAB are in use, one per equivalent position.
  SGDATA sg;
  int iopc[SG_MAXOPS] = {};
  int npos = 0;
  int icode[SG_MAXPOS] = {};
  float det[SG_MAXPOS] = {};
  int itab[SG_MAXPOS] = {};
};

// Pads the symbol to 20 characters, parses it with SGINTP and then derives the position codes with
// SYMCOD. A symbol that leaves IAXIS at 4 is reported as a failure, but the group is still
// returned.
Group group(const char* symbol) {
  Group g;
  std::string sym = fixed_text(symbol, 20);
  // Scratch space that SGINTP needs; nothing reads it afterwards.
  float work[SG_WORKLEN];
  SGDATA& s = g.sg;
  SGINTP(sym, s.LAUE, s.IAXIS, s.ICEN, s.LATT, s.NOPS, s.IPOLAR, s.OPS, s.CENT, s.NCENT, 0, 0, work);
  EXPECT_NE(s.IAXIS, 4) << symbol;
  SYMCOD(s.ICEN, s.NOPS, s.OPS, s.NCENT, s.CENT, g.iopc, g.npos, g.icode, g.det, g.itab);
  return g;
}

// Holds what one SPINFC call produces. FACT and FACTD carry one factor per position, NSPIN is the
// number of spin-flip generators, and CMD is the command string the dialogue may rewrite.
struct Flips {
  int nspin = 0;
  std::vector<float> fact, factd;
  std::vector<int> ispin;
  std::string cmd;
};

// Runs SPINFC on G with the spin values SPIN (changed in place by the
// dialogue).
Flips spinfc(Group& g, std::vector<float>& spin, const char* cmd = "L", int lunit = 0) {
  Flips f;
  f.cmd = cmd;
  // No factor of +1 or -1 can equal 7, so any position up to NPOS that SPINFC leaves unwritten
  // shows up in the comparisons.
  f.fact.assign(SG_MAXPOS, 7.0f);
  f.factd.assign(SG_MAXPOS, 7.0f);
  f.ispin.assign(2 * SG_MAXOPS, -1);
  // Keeps the caller's values and pads with +1 up to MAXGEN. A caller may therefore pass only the
  // first few generators, or none.
  spin.resize(SFLIST::MAXGEN, 1.0f);
  SGDATA& s = g.sg;
  SPINFC(lunit, f.cmd, s.LAUE, s.ICEN, s.NOPS, s.OPS, s.NCENT, s.CENT, g.npos, g.icode, g.iopc, f.ispin.data(),
         spin.data(), g.det, g.itab, f.fact.data(), f.factd.data(), f.nspin);
  // Trimmed to the positions in use, so the results compare directly against vectors of NPOS
  // elements.
  f.fact.resize(static_cast<std::size_t>(g.npos));
  f.factd.resize(static_cast<std::size_t>(g.npos));
  return f;
}

TEST(SpinFlipGenerators, ChosenByPointGroup) {
  struct Case {
    const char* symbol;
    std::vector<std::string> names;
    std::vector<int> masks;  // of the point-group generators
    int nsign;
  };
  // For each symbol: the padded generator names in order, the first SFMASK entries (an empty list
  // skips that check) and NSIGN. For example, P 21/c must give NSPIN 2, names 2y and My, masks 5
  // and 2, and NSIGN 2. Centring generators follow the point-group ones, as in C 2/c ending with
  // Ccen.
  const Case cases[] = {
      {"P 1", {}, {}, 0},
      {"P -1", {" 1bar   "}, {7}, 1},
      {"P 21/c", {"  2y    ", "  My    "}, {5, 2}, 2},
      {"P 2 2 2", {"  2x    ", "  2y    ", "  2z    "}, {4, 2, 1}, -3},
      {"P m m m", {"  Mx    ", "  My    ", "  Mz    "}, {}, 3},
      {"P 4/m m m", {"  Mz    ", "  Mx    ", " M110   "}, {1, 20, 24}, 3},
      {"P m -3 m", {"  Mx    ", " M110   "}, {4, 24}, 2},
      {"P 2 3", {}, {}, 0},
      {"C 2/c", {"  2y    ", "  My    ", " Ccen   "}, {}, 2},
      {"I 4", {"  4z    ", " Icen   "}, {}, 1},
      {"F m m m", {"  Mx    ", "  My    ", "  Mz    ", " Acen   ", " Bcen   ", " Ccen   "}, {}, 3},
      {"R 3", {" Rcen   ", " Rcen   "}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    Group g = group(c.symbol);
    std::vector<float> spin;
    const Flips f = spinfc(g, spin);
    // ASSERT rather than EXPECT, because the name loop below indexes NAMES up to NSPIN.
    ASSERT_EQ(f.nspin, static_cast<int>(c.names.size()));
    // SPINFC also publishes its generator list in the global SFLIST, which must agree with the
    // count it returns.
    EXPECT_EQ(sflist.NGEN, f.nspin);
    EXPECT_EQ(sflist.NSIGN, c.nsign);
    for (int i = 0; i < f.nspin; ++i) EXPECT_EQ(sflist.SFNAME[i], c.names[i]) << i;
    for (std::size_t i = 0; i < c.masks.size(); ++i) EXPECT_EQ(sflist.SFMASK[i], c.masks[i]) << i;
  }
}

TEST(SpinFlipFactors, PositionsTakeTheirGeneratorsFlips) {
  {
    Group g = group("P 21/c");
    // 2y flipped and My kept. FACT is then -1 exactly at the second and third positions, while
    // FACTD follows its own pattern.
    std::vector<float> spin{-1.0f, 1.0f};
    const Flips f = spinfc(g, spin);
    EXPECT_EQ(f.fact, (std::vector<float>{1, -1, -1, 1}));
    EXPECT_EQ(f.factd, (std::vector<float>{1, -1, 1, -1}));
  }
  {
    // One position and no generators, so both factors stay +1.
    Group g = group("P 1");
    std::vector<float> spin;
    const Flips f = spinfc(g, spin);
    EXPECT_EQ(f.fact, (std::vector<float>{1}));
    EXPECT_EQ(f.factd, (std::vector<float>{1}));
  }
  {
    // The second centring block takes the factors of the first times the
    // flip of the centring generator.
    Group g = group("C 2/c");
    // Both values of the third generator, Ccen, are tried, so the centring block is checked with
    // and without a flip.
    for (float cen : {1.0f, -1.0f}) {
      std::vector<float> spin{-1.0f, 1.0f, cen};
      const Flips f = spinfc(g, spin);
      ASSERT_EQ(f.fact.size(), 8u);
      for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(f.fact[static_cast<std::size_t>(p + 4)], f.fact[static_cast<std::size_t>(p)] * cen) << p;
        // DET is indexed by the first-block position, so this also requires FACTD to be FACT times
        // the same determinant in both blocks.
        EXPECT_EQ(f.factd[static_cast<std::size_t>(p + 4)], f.fact[static_cast<std::size_t>(p + 4)] * g.det[p]);
      }
      // The first block does not depend on the centring flip.
      EXPECT_EQ(std::vector<float>(f.fact.begin(), f.fact.begin() + 4), (std::vector<float>{1, -1, -1, 1}));
    }
  }
}

// The flip of a product of two operations is the product of their flips, for
// every choice of the point-group generators' values (the three axes of 222
// change in pairs, as the dialogue enforces): the flips form a representation
// of the group.  Positions are matched by their operations modulo whole cell
// translations.  The centring generators keep +1 except in the groups of the
// second list, whose anti-centred lattices are valid for any choice.
TEST(SpinFlipFactors, FlipOfAProductIsTheProductOfFlips) {
  // For these groups every generator, centring ones included, is varied. For the rest, only the
  // first NSPIN-NCENT+1 are varied. For F m m m, NSPIN is 6 and NCENT is 4, so the three mirrors
  // are free and the centrings stay +1.
  const std::set<std::string> anti_centring = {"C 2/c", "C m c m", "I b a m", "I m m a", "I 4", "C m", "I a -3"};
  const char* symbols[] = {
      "P -1",      "P 21/c",     "C 2/c",     "P 1 1 21/b", "P 2 2 2",    "P 21 21 21", "P m m 2",
      "P n m a",   "C m c m",    "F d d d",   "I b a m",    "P 4",        "P -4",       "P 4/m",
      "I 41/a",    "P 4 2 2",    "P 4 m m",   "P -4 2 m",   "P -4 m 2",   "P 4/m m m",  "I 41/a m d",
      "P 3",       "P -3",       "R -3",      "R -3 R",     "P 3 2 1",    "P 3 1 2",    "P 3 m 1",
      "P -3 m 1",  "P -3 1 m",   "R -3 c",    "R 3 m R",    "P 6",        "P -6",       "P 6/m",      "P 63/m",
      "P 6 2 2",   "P 6 m m",    "P -6 m 2",  "P -6 2 m",   "P 63/m m c", "P 2 3",      "P m -3",
      "I a -3",    "P 4 3 2",    "P -4 3 m",  "F m -3 m",   "F d -3 c",   "I a -3 d",   "P 2",
      "P m",       "C m",        "P 1 1 2/m", "P 2/m 1 1",  "I m m a",    "P 42/n",     "P 42/n c m",
  };
  for (const char* symbol : symbols) {
    SCOPED_TRACE(symbol);
    Group g = group(symbol);
    const SGDATA& s = g.sg;
    // The operation of each position as (rotation, translation in 24ths).
    struct Op {
      int R[3][3];
      int t[3];
    };
    std::vector<Op> ops;
    // |ICODE| % 100 is the 1-based operator index and |ICODE| / 100 the centring index. A negative
    // code negates both rotation and translation. OPS is read transposed, and its translation row
    // is doubled while the centring vector is scaled by 24, so both add in 24ths.
    for (int p = 0; p < g.npos; ++p) {
      const int code = g.icode[p];
      const int k = std::abs(code) % 100;
      const int c = std::abs(code) / 100;
      const int sign = code < 0 ? -1 : 1;
      Op op;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) op.R[i][j] = sign * s.OPS[k - 1][j][i];
        op.t[i] = sign * 2 * s.OPS[k - 1][3][i] + static_cast<int>(std::lround(24 * s.CENT[c][i]));
      }
      ops.push_back(op);
    }
    // Rotations must match exactly; translations only modulo 24, i.e. modulo whole cells. Adding
    // 24 before the second % keeps negative differences working, since C++ % keeps the sign.
    // Returns -1 when no position matches.
    auto find = [&](const Op& x) {
      for (std::size_t q = 0; q < ops.size(); ++q) {
        bool same = true;
        for (int i = 0; i < 3 && same; ++i) {
          same = ((x.t[i] - ops[q].t[i]) % 24 + 24) % 24 == 0;
          for (int j = 0; j < 3; ++j) same = same && x.R[i][j] == ops[q].R[i][j];
        }
        if (same) return static_cast<int>(q);
      }
      return -1;
    };
    std::vector<float> probe;
    // A probe run with all values +1 gives NSPIN, and leaves NSIGN in SFLIST for the skip test
    // below.
    const int nspin = spinfc(g, probe).nspin;
    const int free = anti_centring.count(symbol) ? nspin : nspin - s.NCENT + 1;
    // Bit i of BITS sets generator i to -1. With FREE 2, BITS runs 0 to 3 and covers all four sign
    // patterns.
    for (int bits = 0; bits < (1 << free); ++bits) {
      std::vector<float> spin(SFLIST::MAXGEN, 1.0f);
      for (int i = 0; i < free; ++i) spin[static_cast<std::size_t>(i)] = (bits >> i) & 1 ? -1.0f : 1.0f;
      // For 222 an odd number of flipped axes is never produced by the dialogue, so those patterns
      // are skipped.
      if (sflist.NSIGN == -3 && spin[0] * spin[1] * spin[2] < 0) continue;
      const Flips f = spinfc(g, spin);
      int wrong = 0;
      for (int p = 0; p < g.npos; ++p)
        for (int q = 0; q < g.npos; ++q) {
          // Composes p after q: rotation Rp·Rq and translation Rp·tq + tp, in 24ths.
          Op pq;
          for (int i = 0; i < 3; ++i) {
            pq.t[i] = ops[p].t[i];
            for (int j = 0; j < 3; ++j) {
              pq.R[i][j] = 0;
              for (int m = 0; m < 3; ++m) pq.R[i][j] += ops[p].R[i][m] * ops[q].R[m][j];
              pq.t[i] += ops[p].R[i][j] * ops[q].t[j];
            }
          }
          const int r = find(pq);
          // ASSERT returns from the test body, so a set of positions that is not closed under
          // products stops the whole test.
          ASSERT_GE(r, 0) << "positions do not form a group";
          // Failing pairs are counted, giving one message per sign pattern instead of one per
          // pair.
          if (f.fact[static_cast<std::size_t>(r)] != f.fact[static_cast<std::size_t>(p)] * f.fact[static_cast<std::size_t>(q)])
            ++wrong;
        }
      EXPECT_EQ(wrong, 0) << "spin values " << bits;
    }
  }
}

// ---------------------------------------------------------------------------
// Listing and dialogue.

class SpinDialogue : public ::testing::Test {
 protected:
  // Each test starts from and leaves behind a dialogue reset by reset_dialogue.
  void SetUp() override { reset_dialogue(); }
  void TearDown() override { reset_dialogue(); }
};

// With command L and a listing unit, SPINFC lists once and returns with CMD X. Each generator
// shows Red for -1 and Black for +1, as Ccen -1 shows Red for C 2/c.
TEST_F(SpinDialogue, ListOnce) {
  struct Case {
    const char* symbol;
    std::vector<float> spin;
    const char* shown;
  };
  const Case cases[] = {
      {"P 21/c", {-1, 1},
       "\n"
       " All of the following data refer to the current space group symbol\n"
       " The unique symmetry operations and the associated spin colors are\n"
       "    2y    My  \n"
       "    Red  Black\n"},
      {"P 1", {},
       "\n"
       " All of the following data refer to the current space group symbol\n"
       " No antisymmetry operations are allowed\n"},
      {"C 2/c", {1, 1, -1},
       "\n"
       " All of the following data refer to the current space group symbol\n"
       " The unique symmetry operations and the associated spin colors are\n"
       "    2y    My   Ccen \n"
       "   Black Black  Red \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    Group g = group(c.symbol);
    std::vector<float> spin = c.spin;
    Terminal term;
    const Flips f = spinfc(g, spin, "L", TERMINAL_OUT);
    EXPECT_EQ(f.cmd, "X");
    EXPECT_EQ(visible(term.output()), visible(c.shown));
  }
}

// With unit 0 nothing is written. L becomes Z and Y becomes L, while X and C stay as they are; the
// factors are computed in every case.
TEST_F(SpinDialogue, EntryCommandsWithoutListing) {
  struct Case {
    const char* cmd;
    const char* after;
  };
  const Case cases[] = {{"L", "Z"}, {"Y", "L"}, {"X", "X"}, {"C", "C"}};
  for (const auto& c : cases) {
    Group g = group("P 21/c");
    std::vector<float> spin{-1, 1};
    Terminal term;
    const Flips f = spinfc(g, spin, c.cmd, 0);
    EXPECT_EQ(f.cmd, c.after) << c.cmd;
    EXPECT_EQ(term.output(), "") << c.cmd;
    EXPECT_EQ(f.fact, (std::vector<float>{1, -1, -1, 1}));
  }
  // "X" with a listing unit writes only the header line.
  Group g = group("P 21/c");
  std::vector<float> spin{1, 1};
  Terminal term;
  const Flips f = spinfc(g, spin, "X", TERMINAL_OUT);
  EXPECT_EQ(term.output(), "\n All of the following data refer to the current space group symbol\n");
  EXPECT_EQ(f.fact, (std::vector<float>{1, 1, 1, 1}));
}

TEST_F(SpinDialogue, Editing) {
  // Pieces of the expected terminal text. Each case concatenates the ones its typed input should
  // produce.
  const std::string header = "\n All of the following data refer to the current space group symbol\n";
  const std::string prompt = " Enter spin flip editing command (<?>,C,L,X) >";
  const std::string help =
      " Spin flip editing commands are\n"
      "  C n - Change spin flip \"n\"\n"
      "  L   - List the current spin flip info\n"
      "  X   - Exit to the atom magnetic data editing menu\n";
  const std::string ask_operator = " Which spin flip operator do you wish to change? >";
  const std::string ask_second = " Two axes must be changed for point symmetry 222\n   Enter second axis >";
  const std::string list222_start = " The unique symmetry operations and the associated spin colors are\n"
                                    "    2x    2y    2z  \n";
  struct Case {
    const char* name;
    const char* symbol;
    const char* cmd;
    const char* typed;
    std::vector<float> spin_after;
    std::string shown;
  };
  // All cases start from +1 for every generator. For 222, typing 1 and 3 flips those two axes
  // together. A second axis out of range, like 4, leaves all three at +1. Unknown letters such as
  // Q bring up the help, and lower-case l and x act as L and X.
  const Case cases[] = {
      {"list, change one, exit", "P 21/c", "Y", "C 2\nX\n", {1, -1},
       header + " The unique symmetry operations and the associated spin colors are\n"
                "    2y    My  \n"
                "   Black Black\n" +
           prompt +
           " The unique symmetry operations and the associated spin colors are\n"
           "    2y    My  \n"
           "   Black  Red \n" +
           prompt},
      {"222 axes change in pairs", "P 2 2 2", "C", "1 3\nX\n", {-1, 1, -1},
       header + ask_operator + list222_start + "    Red  Black  Red \n" + prompt},
      {"222: second axis asked on its own line", "P 2 2 2", "C", "2\n3\nX\n", {1, -1, -1},
       header + ask_operator + ask_second + list222_start + "   Black  Red   Red \n" + prompt},
      {"second axis out of range: no change", "P 2 2 2", "C", "2 4\nX\n", {1, 1, 1},
       header + ask_operator +
           " ***** ERROR ***** No changes were made\n"
           " The permissible range is 1 to  3\n" +
           prompt},
      {"operator out of range", "P 21/c", "C", "5\nX\n", {1, 1},
       header + ask_operator + " ***** ERROR ***** No changes were made\n"
                " The permissible range is 1 to  2\n" +
           prompt},
      {"help for an unknown command", "P 21/c", "?", "x\n", {1, 1}, header + help + prompt},
      {"command letters are folded", "P 21/c", "Q", "l\nX\n", {1, 1},
       header + help + prompt +
           " The unique symmetry operations and the associated spin colors are\n"
           "    2y    My  \n"
           "   Black Black\n" +
           prompt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture resets only around the whole test, so each case resets again to keep SFLIST and
    // dialogue state from the previous case out.
    reset_dialogue();
    Group g = group(c.symbol);
    std::vector<float> spin(SFLIST::MAXGEN, 1.0f);
    Terminal term(c.typed);
    const Flips f = spinfc(g, spin, c.cmd, TERMINAL_OUT);
    // Every typed script ends with X or x, so SPINFC always returns through the exit command.
    EXPECT_EQ(f.cmd, "X");
    for (std::size_t i = 0; i < c.spin_after.size(); ++i) EXPECT_EQ(spin[i], c.spin_after[i]) << i;
    EXPECT_EQ(visible(term.output()), visible(c.shown));
  }
}

}  // namespace
}  // namespace torv
