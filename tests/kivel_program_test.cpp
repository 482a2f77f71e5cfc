// Transcripts of the plotting program: the built program runs in a
// temporary folder with scripted terminal input and the headless screen
// device; its terminal output, exit status and files are compared.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "drivers/image_check.h"
#include "runtime/text.h"
#include "support/fixtures.h"
#include "support/kivel_fixture.h"

namespace torv {
namespace {

using test::Record;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// The start of every run on rutile without stored drawing records: screen
// option A, no saved output, the listing's pause, and X in the model editor
// that the automatic sequence opens.
const std::string START = "A\nN\n\nX\n";

const std::string HELP_ATOMS_NO_DRAWING =
    " KIVEL commands:\n"
    "  <?>   - Type this help listing\n"
    "  A     - Change atom colors\n"
    "  E e   - Choose ellipsoid style e\n"
    "  L     - List structure data\n"
    "  M     - Build or modify structure model\n"
    "  N n   - Select a new phase n\n"
    "  R a r - Enter axis (x,y,or z) and angle for rotation of current drawing\n"
    "  S a r - Enter axis (x or y) and angle for stereo rotation of current drawing\n"
    "  T     - Select title & label options\n"
    "  U u   - Enter viewpoint\n"
    "  V u v - Enter reference vectors \"u\" & \"v\"; resets transformation matrix\n"
    "  Q     - Quit KIVEL\n";

// The fields of rutile's transformation matrices, (F10.5): 1/a, -1/a, 1/c
// and zero.
const std::string A = "   0.21769", NA = "  -0.21769", C = "   0.33799", O = "   0.00000";

// The three lines a matrix is listed in, from its nine fields in storage
// order: a column a line.
std::string matrix_lines(const std::vector<std::string>& f) {
  std::string out;
  for (std::size_t l = 0; l < 3; ++l) out += " " + f[3 * l] + f[3 * l + 1] + f[3 * l + 2] + "\n";
  return out;
}

// The default frame: x along a, y along b, z along c, in fractions per
// Angstrom.
const std::string DEFAULT_MATRIX = matrix_lines({A, O, O, O, A, O, O, O, C});

std::string control(int o1, int o2, int t1, int t2, int type, float dmin, float dmax, float r) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%5d%5d%5d%5d%5d%10.4f%10.4f%10.4f", o1, o2, t1, t2, type, dmin, dmax, r);
  return buf;
}

class KivelProgram : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(KivelProgram, QuitAtOnceCompactsTheFileWithTheDrawingRecords) {
  test::write_exp("RUTILE.EXP", test::rutile_records());
  const test::KivelRun r = test::run_kivel("rutile", START + "q\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, EndsWith("STOP KIVEL has finished statement executed\n"));
  EXPECT_THAT(r.out, HasSubstr("Program KIVEL"));
  EXPECT_THAT(r.out, HasSubstr("Crystal structure plotting program"));
  EXPECT_THAT(r.out, EndsWith(" No atoms in drawing array\n"
                              " Atom names:\n"
                              "   1 TI1        2 O1         3 ORIGIN     4 CENTER  \n"
                              " Enter model building command (<?>,A,B,D,E,L,S,T,U,X) >"
                              " Enter KIVEL command (<?>,A,E,L,M,N,R,S,T,U,V,Q) >"));
  // The automatic orientation lists the default matrix.
  EXPECT_EQ(test::listed_matrices(r.out), std::vector<std::string>{DEFAULT_MATRIX});
  // Rewritten in key order after the version record, no deleted records,
  // the model editor's count.
  const std::vector<Record> records = test::read_exp("RUTILE.EXP");
  std::vector<std::string> keys;
  for (const auto& rec : records) keys.push_back(rec.first);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys[0], "     VERSION");
  EXPECT_TRUE(std::is_sorted(keys.begin() + 1, keys.end()));
  EXPECT_THAT(keys, Not(::testing::Contains("~~~~~~~~~~~~")));
  EXPECT_THAT(records, ::testing::Contains(Record{"KVL1   NATOM", "    0"}));
  EXPECT_FALSE(std::filesystem::exists("RUTILE.NEW"));
}

// A stored drawing: the automatic sequence loads the array and the controls
// without questions, and P plots at once into the PostScript file.
TEST_F(KivelProgram, StoredDrawingIsPlottedToPostScript) {
  const std::string bond = control(1, 1, 2, 2, 1, 1.8f, 2.1f, 0.05f);
  test::write_exp("RUTILE.EXP", test::rutile_with_drawing({155501, 255501, 255503, 255506}, {bond}));
  const test::KivelRun r = test::run_kivel("RUTILE", "Z\nB\n\nP\nQ\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, Not(HasSubstr("Enter model building command")));
  EXPECT_THAT(r.out, Not(HasSubstr("Enter bond selection command")));
  EXPECT_THAT(r.out, HasSubstr("     1    1    1    2    2    1  1.8000  2.1000  0.0500\n"));
  EXPECT_THAT(r.out, HasSubstr(" Enter KIVEL command (<?>,A,B,C,E,L,M,N,P,R,S,T,U,V,Q) >"));
  const std::string ps = test::read_file("RUTILE.PS");
  EXPECT_THAT(ps, ::testing::StartsWith("%!PS-Adobe-3.0"));
  EXPECT_THAT(ps, HasSubstr("%%Page:   1  1"));
  EXPECT_THAT(ps, HasSubstr("showpage\n%%Trailer\n%%Pages: 1\n"));
  // The drawing records are stored again as they were read.
  const std::vector<Record> records = test::read_exp("RUTILE.EXP");
  EXPECT_THAT(records, ::testing::Contains(Record{"KVL1  BOND 1", bond}));
  EXPECT_THAT(records, ::testing::Contains(Record{"KVL1   NATOM", "    4"}));
  EXPECT_THAT(records, ::testing::Contains(Record{"KVL1   NBOND", "    1"}));
  // ghostscript renders the file: every page a printer would print.
  if (!test::have_program("gs")) GTEST_SKIP() << "ghostscript is not installed: RUTILE.PS not rendered";
  EXPECT_EQ(std::system("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage RUTILE.PS > gs.txt 2>&1"), 0)
      << test::read_file("gs.txt");
}

TEST_F(KivelProgram, CommandsAndTheirDialogues) {
  struct Case {
    const char* name;
    std::string input;                   // after the start
    std::vector<std::string> expected;   // pieces of the output, in order
  };
  const Case cases[] = {
      {"a command that needs drawing positions is unknown without them",
       "p\n",
       {"**** ERROR - Unknown command - ****\n" + HELP_ATOMS_NO_DRAWING +
        " Enter KIVEL command (<?>,A,E,L,M,N,R,S,T,U,V,Q) >"}},
      {"a blank answer lists the help", "\n", {">" + HELP_ATOMS_NO_DRAWING}},
      {"style, then probability from one line", "e c 0.3\nl\n\n",
       {" Ellipsoid probability & scale are    0.300", " Principal ellipses and axes\n"}},
      {"an empty style answer lists the styles and asks again", "e\n\nb\n,\nl\n\n",
       {" Enter ellipsoid style (<?>,A,B,C,D) and scale > Ellipsoid styles:\n"
        "  A - Principal ellipses & axes with envelope & octant shading\n"
        "  B - Principal & enveloping ellipses\n"
        "  C - Principal ellipses and axes\n"
        "  D - Boundary ellipse only (default)\n"
        " Enter ellipsoid style (<?>,A,B,C,D) and scale >"
        " Enter ellipsoid probability (default = 0.50) >",
        " Ellipsoid probability & scale are    0.500", " Principal & enveloping ellipses\n"}},
      {"a probability of 1 is refused", "e d 1.0\n0.9\nl\n\n",
       {" Enter ellipsoid probability (default = 0.50) >", " Ellipsoid probability & scale are    0.900"}},
      {"view point and distance on one line", "u 0.5 0.5 0.5 0\nl\n\n",
       {" The plot origin is    0.500   0.500   0.500\n The viewing distance is    0.000\n"}},
      {"cursor labels leave A out, and A is refused", "t\nc 0.3 y\na\nc 0\na 0.2 0.1 0.1\nx\n",
       {" To use cursor controlled atom labeling, position cursor at center of\n",
        " Enter labeling option (<?>,C,T,X) > Labeling options:\n"
        "  C - Set cursor controlled atom labels\n"
        "  T - Set title label controls\n"
        "  X - Exit label options\n",
        " Enter labeling option (<?>,A,T,X) >"}},
      {"title kept with /, replaced, cleared by an empty line",
       "t\nt 0.5 b\n/\nx\nt\nt 0.5 b\nNew title\nx\nt\nt 0.5 t\n\nx\nt\nt 0.5 t\n/\nx\n",
       {" Old title:" + fixed_text("Rutile TiO2 test structure", 80) + "\n Enter title for plot (/ for OK)\n",
        " Old title:" + fixed_text("Rutile TiO2 test structure", 80) + "\n",
        " Old title:" + fixed_text("New title", 80) + "\n", " Old title:" + blank_text(80) + "\n"}},
      {"a title line too long is said and the old title kept",
       "t\nt 0.5 b\n" + std::string(300, 'W') + "\nx\nt\nt 0.5 b\n/\nx\n",
       {" Enter title for plot (/ for OK)\n **** The line is longer than 255 characters - it is not taken ****\n",
        " Old title:" + fixed_text("Rutile TiO2 test structure", 80) + "\n"}},
  };
  test::write_exp("RUTILE.EXP", test::rutile_records());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::write_exp("RUTILE.EXP", test::rutile_records());
    const test::RefusalsExpected refusal(!test::refused_answers(k.expected.front()).empty());
    const test::KivelRun r = test::run_kivel("RUTILE", START + k.input + "q\n");
    EXPECT_EQ(r.status, 0);
    const std::string out = test::visible(r.out);
    std::size_t at = 0;
    for (const std::string& piece : k.expected) {
      const std::size_t found = r.out.find(piece, at);
      EXPECT_NE(found, std::string::npos) << "missing after offset " << at << ":\n"
                                          << test::visible(piece) << "\nin:\n"
                                          << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
      if (found != std::string::npos) at = found + piece.size();
    }
  }
}

// The matrix a line a column: each turn about a drawing axis moves the
// columns as the rotation says; y there and back, and four quarter turns
// about z (the last with an empty axis, which is z), give the matrix back.
TEST_F(KivelProgram, RotationsTurnTheListedMatrix) {
  test::write_exp("RUTILE.EXP", test::rutile_records());
  const test::KivelRun r =
      test::run_kivel("RUTILE", START + "r y 90\nr y -90\nr z 90\nr z 90\nr z 90\nr\n\n90\n");
  const std::vector<std::string> m = test::listed_matrices(r.out);
  ASSERT_EQ(m.size(), 7u) << r.out;
  EXPECT_EQ(m[0], DEFAULT_MATRIX);
  // About y: the new x is the old z, the new z the old -x.
  EXPECT_EQ(m[1], matrix_lines({O, O, C, O, A, O, NA, O, O}));
  EXPECT_EQ(m[2], DEFAULT_MATRIX);
  // About z: the new x is the old -y, the new y the old x.
  EXPECT_EQ(m[3], matrix_lines({O, NA, O, A, O, O, O, O, C}));
  EXPECT_NE(m[4], DEFAULT_MATRIX);
  EXPECT_NE(m[5], DEFAULT_MATRIX);
  EXPECT_EQ(m[6], DEFAULT_MATRIX);
  // No listing shows a zero with a minus sign.
  EXPECT_EQ(test::signed_zeros(r.out), "") << r.out;
}

// An experiment whose phase is macromolecular: the refusal, then the prompt
// without atoms; the automatic sequence does not repeat.
TEST_F(KivelProgram, MacromolecularPhaseIsRefused) {
  test::write_exp("MAC.EXP",
                  test::with_record(test::rutile_records(),
                                    {" EXPR NPHAS ", "    4    0    0    0    0    0    0    0    0"}));
  const test::RefusalsExpected refusal;  // R, which needs atoms
  const test::KivelRun r = test::run_kivel("MAC", "A\nN\nr\nQ\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr(" Macromolecular structures not allowed\n"
                               " Enter KIVEL command (<?>,E,L,N,T,U,Q) >"
                               "**** ERROR - Unknown command - ****\n"
                               " KIVEL commands:\n"
                               "  <?>   - Type this help listing\n"
                               "  E e   - Choose ellipsoid style e\n"
                               "  L     - List structure data\n"
                               "  N n   - Select a new phase n\n"
                               "  T     - Select title & label options\n"
                               "  U u   - Enter viewpoint\n"
                               "  Q     - Quit KIVEL\n"
                               " Enter KIVEL command (<?>,E,L,N,T,U,Q) >"));
  EXPECT_THAT(r.err, EndsWith("STOP KIVEL has finished statement executed\n"));
}


// N n takes the phase from its own line; after N to a macromolecular phase,
// which is refused, L lists the phase in use (name, cell, space group) under
// the heading of its own type; N 1 brings it back with its atoms.
TEST_F(KivelProgram, RefusedPhaseLeavesThePhaseInUseListedUnderItsOwnType) {
  test::write_exp("TWO.EXP", test::with_record(test::rutile_records(),
                                               {" EXPR NPHAS ", "    1    4    0    0    0    0    0    0    0"}));
  const test::KivelRun r = test::run_kivel("TWO", "A\nN\n1\n\nX\nN 2\nL\n\nN 1\n\nX\nL\n\nQ\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::size_t refused = r.out.find(" Macromolecular structures not allowed\n");
  ASSERT_NE(refused, std::string::npos);
  // No question for the phase number: it came with the command.
  EXPECT_EQ(r.out.find("Enter phase number", refused - 60), std::string::npos);
  const std::string after = r.out.substr(refused);
  const std::string own_heading = " ser.   x       y       z     name      U11";
  EXPECT_THAT(after, HasSubstr(" Phase name: Rutile   "));
  EXPECT_THAT(after, HasSubstr("\n Lattice parameters:\n a,b,c            =     4.5937    4.5937    2.9587\n"));
  EXPECT_THAT(after, HasSubstr("P 42/m n m"));
  EXPECT_THAT(after.substr(0, after.find(" The plot origin is")), HasSubstr(" Atomic coordinates (Uij*100):\n" + own_heading));
  EXPECT_THAT(after, Not(HasSubstr("Uiso")));
  // Back on phase 1: its atoms are listed again.
  EXPECT_THAT(after, HasSubstr(" New phase selected\n"));
  EXPECT_THAT(after.substr(after.rfind(own_heading)), HasSubstr("   1  0.0000  0.0000  0.0000 TI1"));
}

// C puts the origin at the centroid of the drawing; S turns the stereo
// frame about x: the listed matrix stays, the next plot shows the turn.
TEST_F(KivelProgram, CentroidAndStereoRotation) {
  test::write_exp("RUTILE.EXP", test::rutile_with_drawing({155501, 255501}, {}));
  const test::KivelRun r = test::run_kivel("RUTILE", "Z\nB\n\nC N\nL\n\nP\nS X 5\nP\nQ\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(" The plot origin is    0.152   0.152   0.000\n"));
  const std::vector<std::string> m = test::listed_matrices(r.out);
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[m.size() - 2], m.back());
  const std::string ps = test::read_file("RUTILE.PS");
  const std::size_t page2 = ps.find("%%Page:   2  2\n");
  ASSERT_NE(page2, std::string::npos);
  const std::size_t body1 = ps.find("2550 0 t 90 r 75 -75 t\n");
  const std::size_t body2 = ps.find("2550 0 t 90 r 75 -75 t\n", page2);
  EXPECT_NE(ps.substr(body1, page2 - body1), ps.substr(body2, ps.find("showpage", body2) - body2 + 9))
      << "the stereo turn changes the drawing";
}

// A plot that meets the same error many times reports it once with the
// number of cases: more bonds than the outline table holds, and a drawing
// array of positions whose atoms the phase does not have; the plot is made.
TEST_F(KivelProgram, RepeatedErrorsAreReportedOncePerPlotWithTheirCount) {
  struct Case {
    const char* name;
    std::vector<test::Record> records;
    std::string input;
    std::string text;     // the error's line
    int reports;          // instructions that meet it: the times the line is shown
    std::string summary;  // the count line
    std::string listed;   // a line of the model editor's listing
  };
  std::vector<long> missing = {155501, 255501};
  for (int atom = 5; atom <= 7; ++atom)
    for (int op = 1; op <= 8; ++op) missing.push_back(atom * 100000L + 55500 + op);
  const Case cases[] = {
      {"more than 599 bonds", test::rutile_records(),
       "Z\nB\n\nS 155501 -155501 1 2 14\nL\nX\nB\nI 1 1 2 2 1 1.8 2.1 0.03\nX\nP\nQ\n",
       " ERROR - Too many bonds (>599)\n", 1, " ERROR - Too many bonds (>599) ... 1,096 bonds left out\n",
       " Drawing array contains 1000 atoms\n"},
      {"positions of atoms the phase has not", test::rutile_with_drawing(missing, {}), "Z\nB\n\nP\nQ\n",
       " ERROR - Atom no. too large\n", 2, " ERROR - Atom no. too large ... 24 atoms left out\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_exp("RUTILE.EXP", c.records);
    std::filesystem::remove("RUTILE.PS");
    const test::KivelRun r = test::run_kivel("RUTILE", c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    int lines = 0;
    for (std::size_t p = r.out.find(c.text); p != std::string::npos; p = r.out.find(c.text, p + 1)) ++lines;
    EXPECT_EQ(lines, c.reports) << "once for each instruction that meets it";
    EXPECT_THAT(r.out, HasSubstr(c.summary));
    EXPECT_THAT(r.out, HasSubstr(c.listed));
    EXPECT_THAT(test::read_file("RUTILE.PS"), HasSubstr("showpage\n%%Trailer\n%%Pages: 1\n"));
  }
}

// However the run ends, the PostScript file holds whole pages and its
// trailer: here the input ends after two plots, without Q.
TEST_F(KivelProgram, PrinterFileIsCompleteWhenTheInputEnds) {
  test::write_exp("RUTILE.EXP", test::rutile_with_drawing({155501, 255501, 255503}, {}));
  const test::KivelRun r = test::run_kivel("RUTILE", "Z\nB\n\nP\nP\n");
  EXPECT_NE(r.status, 0);
  const std::string ps = test::read_file("RUTILE.PS");
  EXPECT_THAT(ps, EndsWith("showpage\n%%Trailer\n%%Pages: 2\n"));
  EXPECT_EQ(ps.find("%%Trailer"), ps.rfind("%%Trailer"));
  EXPECT_THAT(ps, HasSubstr("%%Page:   2  2\n"));
}

}  // namespace
}  // namespace torv
