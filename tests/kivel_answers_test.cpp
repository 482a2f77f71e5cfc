// Every answer of the plotting program ends: a question asked again after a
// refused answer reads a new line whatever the refused line still held, a
// refused answer draws one message, and numbers too large for the program
// are refused or limited instead of turning into infinities.  The built
// program runs headless with PostScript hardcopy, under a time limit and a
// limit on what it may write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/text.h"
#include "support/fixtures.h"
#include "support/kivel_fixture.h"

namespace torv {
namespace {

using test::Record;
using ::testing::HasSubstr;
using ::testing::Not;

// Screen option Z (no screen), PostScript hardcopy, the phase listing's pause;
// the stored drawing then comes back without questions.
const std::string START = "Z\nB\n\n";

constexpr int SECONDS = 20;                       // a case that loops is killed after this
constexpr std::size_t MAX_OUTPUT = 64 * 1024;     // a case that floods prints more

const std::string BOND = "    1    1    2    2    1    1.8000    2.1000    0.0500";
const std::vector<long> CODES = {155501, 255501, 255503, 255506};

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t p = text.find(piece); p != std::string::npos; p = text.find(piece, p + piece.size())) ++n;
  return n;
}

class KivelAnswers : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(KivelAnswers, RefusedAndOverflowingAnswersEndWithOneMessageEach) {
  struct Case {
    const char* name;
    std::string input;                  // after the start; Q follows
    std::vector<std::string> expected;  // pieces of the output, in order
    std::string once;                   // a message that must appear exactly once
  };
  const std::string collinear = " Vectors are collinear\n";
  const Case cases[] = {
      {"a slash keeps D-min at -1: asked again on a new line",
       "B\nI 1 2 1 2 1 /\n1.8 2.1 0.05\nL\nX\n",
       {" Enter min. (>0.0) and max. bond length & radius >",
        "     2    1    2    1    2    1  1.8000  2.1000  0.0500\n"},
       " Enter min. (>0.0) and max. bond length & radius >"},
      {"a slash keeps the radius at 0: asked again on a new line",
       "B\nI 1 2 1 2 1 1.0 2.0 /\n0.05\nL\nX\n",
       {" Enter bond radius (0.005-0.15) >", "     2    1    2    1    2    1  1.0000  2.0000  0.0500\n"},
       " Enter bond radius (0.005-0.15) >"},
      {"a slash for the first origin atom: one range message",
       "B\nI /\n1 2 1 2 1 1.8 2.1 0.05\nL\nX\n",
       {" Atom numbers range from 1 to   4\n Enter first origin atom number >",
        "     2    1    2    1    2    1  1.8000  2.1000  0.0500\n"},
       " Atom numbers range from 1 to   4\n"},
      {"a slash for the target atoms of a sphere: one range message",
       "M\nS 155501 155501 /\n1 2 2.1\nX\n",
       {" Atom numbers range from 1 to   4\n Enter first target atom number >",
        " Enter model building command"},
       " Atom numbers range from 1 to"},
      {"a slash keeps collinear vectors: the vector questions start again on a new line",
       "V 0 1 0 1 0 0\nV 1 0 0 /\n1 0 0 0 1 0\n",
       {collinear + " X,Y,Z components of \"U\" vector for plot >", " New crystal to cartesian transformation matrix:"},
       collinear},
      {"a code answered after a first atom number of 0 is refused with one report",
       "M\nS 0 455516 1 2 2.1\nL\nX\n",
       {" ERROR - Atom no. too large\n", " Drawing array contains  4 atoms\n"},
       " ERROR - Atom no. too large\n"},
      {"a refused labeling option is asked again on a new line",
       "T\nQ A 0.3\nX\n",
       {"  X - Exit label options\n Enter labeling option (<?>,A,C,T,X) > Enter KIVEL command"},
       " Labeling options:\n"},
      {"an angle of 1E39 is a bad number",
       "R Z 1e39\n30\nP\n",
       {" Error in the string: \a\n 1e39", " Enter rotation angle >",
        " New crystal to cartesian transformation matrix:"},
       " Error in the string: "},
      {"a view point of 1E9999 is a bad number",
       "U 0 1e9999 1 10\n0 0 60\nL\n\nP\n",
       {" Error in the string: \a\n 1e9999", " Y,Z & D of view point >",
        " The plot origin is    0.000   0.000   0.000\n The viewing distance is   60.000\n"},
       " Error in the string: "},
      {"a sphere radius of 1E10 with the bond control adds what a radius of 2.1 adds",
       "M\nS 155501 155501 1 2 1e10\nL\nX\n",
       {"    155501   255501   255503   255506   254502   254402   245504   245404\n"
        " Drawing array contains  8 atoms\n"},
       " Drawing array contains  8 atoms\n"},
      {"box edges of 1E10 along X, Y, Z",
       "M\nE\nB 155501 155501 1 2 1e10 1e10 1e10\nX\n", {" ERROR - Too many atoms (>999)\n", " Enter KIVEL command"},
       " ERROR - Too many atoms (>999)\n"},
      {"box edges of 1E10 cell edges",
       "M\nE\nT 155501 155501 1 2 1e10 1e10 1e10\nX\n", {" ERROR - Too many atoms (>999)\n", " Enter KIVEL command"},
       " ERROR - Too many atoms (>999)\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::write_exp("RUTILE.EXP", test::rutile_with_drawing(CODES, {BOND}));
    std::filesystem::remove("RUTILE.PS");
    const test::RefusalsExpected refusal(!test::refused_answers(k.once).empty());
    const test::KivelRun r = test::run_kivel("RUTILE", START + k.input + "Q\n", SECONDS);
    EXPECT_EQ(r.status, 0) << "124: still running after " << SECONDS << " s\n" << r.err;
    EXPECT_LT(r.out.size(), MAX_OUTPUT);
    const std::string tail = test::visible(r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0));
    std::size_t at = 0;
    for (const std::string& piece : k.expected) {
      const std::size_t found = r.out.find(piece, at);
      EXPECT_NE(found, std::string::npos) << "missing after offset " << at << ":\n"
                                          << test::visible(piece) << "\nin:\n"
                                          << tail;
      if (found != std::string::npos) at = found + piece.size();
    }
    EXPECT_EQ(count_of(r.out, k.once), 1u) << test::visible(k.once) << "\nin:\n" << tail;
    EXPECT_THAT(r.out, Not(HasSubstr("NaN")));
    for (const std::string& m : test::listed_matrices(r.out)) EXPECT_THAT(m, Not(HasSubstr("*"))) << m;
    if (std::filesystem::exists("RUTILE.PS")) {
      EXPECT_THAT(test::read_file("RUTILE.PS"), Not(HasSubstr("****")));
    }
  }
}

// Reference vectors of any finite length give the frame their directions
// give: 1E20 and 1E-30 components as well as 1 and 2.
TEST_F(KivelAnswers, ReferenceVectorsOfAnyLengthGiveTheSameFrame) {
  test::write_exp("RUTILE.EXP", test::rutile_with_drawing(CODES, {BOND}));
  const test::KivelRun r = test::run_kivel(
      "RUTILE", START + "V 1e20 0 0 0 1e20 0\nV 1e-30 0 0 0 2e-30 0\nV 2 0 0 1 1 0\nR Z 30\nV 1 0 0 0 1 0\nQ\n",
      SECONDS);
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> m = test::listed_matrices(r.out);
  ASSERT_EQ(m.size(), 6u) << r.out;
  // The automatic orientation on (1,0,0), (0,1,0) comes first; the rotation
  // changes the frame and the last V restores it.
  for (std::size_t i : {1u, 2u, 3u, 5u}) EXPECT_EQ(m[i], m[0]) << "listing " << i;
  EXPECT_NE(m[4], m[0]);
}

// A record whose number field is infinite or not a number is a damaged
// record: the run ends with the input/output diagnostic before anything is
// drawn from it.
TEST_F(KivelAnswers, NonFiniteRecordFieldsEndTheRun) {
  const Record cases[] = {
      {"CRS1  AT  1A", "  TI      " "       inf  0.000000  0.000000  1.000000TI1       2."},
      {"CRS1  AT  2A", "  O         0.304800       NaN  0.000000  1.000000O1        4."},
      {"CRS1  ABC   ", "  4.593700  4.593700    1.0E39"},
      {"CRS1  ANGLES", " 90.000000  Infinity 90.000000"},
      {"CRS1  AT  1B", "  0.006600       nan  0.004800 -0.000300  0.000000  0.000000  A"},
  };
  for (const Record& bad : cases) {
    SCOPED_TRACE(bad.first + bad.second);
    test::write_exp("RUTILE.EXP", test::with_record(test::rutile_with_drawing(CODES, {BOND}), bad));
    const test::KivelRun r = test::run_kivel("RUTILE", START + "P\nQ\n", SECONDS);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("bad real"));
    EXPECT_THAT(r.out, Not(HasSubstr("FAULT NG")));
    EXPECT_FALSE(std::filesystem::exists("RUTILE.PS"));
  }
}

}  // namespace
}  // namespace torv
