// The plotting program never draws a broken number and draws its colours as
// the user sees them named: an anisotropic atom whose U22 is 0 in every
// ellipsoid style, rendered by ghostscript and hp2xx; the engine pen with
// points that are not finite; the pseudo-atoms ORIGIN and CENTER and colours
// below 1 on the colour PostScript device, rendered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "drivers/image_check.h"
#include "kivel/engine.h"
#include "kivel/pen.h"
#include "kivel/state.h"
#include "plot/plot.h"
#include "runtime/units.h"
#include "support/fixtures.h"
#include "support/kivel_fixture.h"
#include "support/plot_fixture.h"

namespace torv {
namespace {

using test::Record;
using test::RunResult;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string DROPPED = " *** ERROR - Points that are not finite numbers are left out of this plot ***";

// Rutile whose titanium has U22 = 0 (a refinement gone wrong), drawn as the
// stored array: Ti, O and two more images of O.
std::vector<Record> broken_rutile() {
  std::vector<Record> records = test::rutile_with_drawing({155501, 255501, 255503, 255506}, {});
  return test::with_record(records,
                           {"CRS1  AT  1B", "  0.006600  0.000000  0.004800 -0.000300  0.000000  0.000000  A"});
}

bool is_black(test::Rgb p) { return p.r < 80 && p.g < 80 && p.b < 80; }
bool is_green(test::Rgb p) { return p.g > 150 && p.r < 100 && p.b < 100; }
bool is_red(test::Rgb p) { return p.r > 150 && p.g < 100 && p.b < 100; }
// Any clear colour but the blue of the plot frame.
bool is_coloured(test::Rgb p) {
  const int hi = std::max({p.r, p.g, p.b});
  const int lo = std::min({p.r, p.g, p.b});
  return hi - lo > 100 && !test::is_blue(p);
}

// The page of a colour PostScript file rendered by ghostscript.
test::Image render(const std::string& file) {
  const RunResult r =
      test::run_command("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r100 -sOutputFile=page.ppm " + file);
  EXPECT_EQ(r.status, 0) << file << " does not render:\n" << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "") << file;
  return test::read_ppm("page.ppm");
}

class KivelNonFinite : public ::testing::Test {
 protected:
  test::TempDir dir;
};

// ---- An anisotropic atom with U22 = 0 --------------------------------------------

TEST_F(KivelNonFinite, AtomWithZeroU22IsCorrectedAndDrawnInEveryStyle) {
  if (!test::have_program("gs") || !test::have_program("hp2xx")) GTEST_SKIP() << "no ghostscript or hp2xx";
  for (const char* style : {"a", "b", "c", "d"}) {
    for (const char option : {'D', 'A'}) {
      SCOPED_TRACE(std::string("style ") + style + ", hardcopy option " + option);
      test::write_exp("BROKEN.EXP", broken_rutile());
      const test::KivelRun r =
          test::run_kivel("BROKEN", std::string("Z\n") + option + "\n\nE " + style + "\n,\nP\nQ\n");
      EXPECT_EQ(r.status, 0) << r.err;
      // The tensor is read as anisotropic and corrected with its message.
      EXPECT_THAT(r.out, HasSubstr(" Atom  1 Uij changed. New values = 0.66 0.01 0.48-0.03 0.00 0.00 Last was 2\n"));
      EXPECT_THAT(r.out, Not(HasSubstr(" ERROR - ")));
      EXPECT_THAT(r.out, Not(HasSubstr(DROPPED)));
      const std::string file = option == 'A' ? "BROKEN.HGL" : "BROKEN.PS";
      const std::string plot = test::read_file(file);
      ASSERT_FALSE(plot.empty());
      EXPECT_EQ(plot.find('*'), std::string::npos) << "asterisks in place of a number";
      EXPECT_EQ(plot.find("nan"), std::string::npos);
      if (option == 'A') {
        const RunResult hp = test::run_command("hp2xx -m png -f hp.png " + file);
        EXPECT_EQ(hp.status, 0) << hp.err;
        EXPECT_THAT(hp.err, HasSubstr("HPGL command(s) ignored: 0"));
        EXPECT_THAT(hp.err, Not(HasSubstr("Error")));
      } else {
        // Titanium is green (its size record's colour 4), oxygen red: both
        // are on the page.
        const test::Image img = render(file);
        ASSERT_FALSE(img.empty());
        EXPECT_GT(img.count(0, 0, img.width, img.height, is_green), 50) << "no titanium drawn";
        EXPECT_GT(img.count(0, 0, img.width, img.height, is_red), 50) << "no oxygen drawn";
      }
      std::filesystem::remove(file);
    }
  }
}

// ---- The engine pen ------------------------------------------------------------

// Points that are not finite numbers are left out before the pen keeps points
// inside the plot area (an infinity would otherwise be drawn to the edge); the
// next line starts with a move; one message a plot.
TEST_F(KivelNonFinite, EnginePenLeavesOutPointsThatAreNotFinite) {
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float INF = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<std::pair<std::array<float, 2>, int>> calls;
    std::vector<std::string> expected;  // HP-GL moves and draws
  };
  const std::vector<Case> cases = {
      {"a NaN in the middle of a line",
       {{{1, 1}, 3}, {{2, 2}, 2}, {{NaN, 3}, 2}, {{4, 4}, 2}, {{5, 5}, 2}},
       {" PU  414,  414;", " PD  829,  829;", " PU 1658, 1658;", " PD 2072, 2072;"}},
      {"an infinity is not drawn to the plot edge",
       {{{1, 1}, 3}, {{INF, 2}, 2}, {{3, 3}, 2}, {{4, 4}, 2}, {{5, -INF}, 2}},
       {" PU 1243, 1243;", " PD 1658, 1658;"}},
      {"a line that starts at NaN starts at its next point",
       {{{NaN, NaN}, 3}, {{2, 2}, 2}, {{3, 3}, 2}},
       {" PU  829,  829;", " PD 1243, 1243;"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    close_all_units();
    reset_plot();
    reset_dialogue();
    reset_kivel_state();
    test::Terminal term("Z\nA\n");
    PLTSET("PEN");
    PLTOPN();
    PLTWIN(0.0f, 25.0f, 0.0f, 19.0f);
    for (const auto& [xy, ipen] : c.calls) DRWPEN(xy.data(), 0.0f, 0.0f, ipen);
    std::vector<std::string> pens;
    std::istringstream in(test::page_text());
    for (std::string line; std::getline(in, line);)
      if (line.rfind(" PU", 0) == 0 || line.rfind(" PD", 0) == 0) pens.push_back(line);
    EXPECT_EQ(pens, c.expected);
    const std::string out = term.output();
    std::size_t count = 0;
    for (std::size_t p = out.find(DROPPED); p != std::string::npos; p = out.find(DROPPED, p + 1)) ++count;
    EXPECT_EQ(count, 1u) << out;
    PLTFIN();
    close_all_units();
  }
  reset_plot();
}

// ---- Colours --------------------------------------------------------------------

// A second phase: one titanium atom, drawn with ORIGIN (atom 2) and CENTER.
std::vector<Record> with_second_phase(std::vector<Record> records) {
  const std::vector<Record> phase2 = {
      {" EXPR NPHAS ", "    1    1    0    0    0    0    0    0    0"},
      {"CRS2    PNAM", "  Titanium alone"},
      {"CRS2   NATOM", "    1"},
      {"CRS2  ABC   ", "  4.593700  4.593700  2.958700"},
      {"CRS2  ANGLES", " 90.000000 90.000000 90.000000"},
      {"CRS2  AT  1A", "  TI        0.250000  0.250000  0.250000  1.000000TI1       2."},
      {"CRS2  AT  1B", "  0.006600  0.006600  0.004800 -0.000300  0.000000  0.000000  A"},
      {"CRS2  SG SYM", "P 42/m n m"},
      {"KVL2   NATOM", "    2"},
      {"KVL2  ATM  1", "    255500    355500"},
      {"KVL2   NBOND", "    0"},
  };
  for (const Record& r : phase2) records = test::with_record(records, r);
  return records;
}

// ORIGIN and CENTER are black whatever atom type their slots held, and a
// colour typed below 1 is black too: on the colour PostScript page the
// drawing has black ink and nothing coloured but the blue frame.
TEST_F(KivelNonFinite, PseudoAtomsAndColoursBelowOneAreDrawnBlack) {
  if (!test::have_program("gs")) GTEST_SKIP() << "no ghostscript";
  const std::vector<Record> pseudo = test::rutile_with_drawing({355500, 455500}, {});
  // A third atom at the place of O1 is skipped: its type stays in the slot
  // that ORIGIN takes.
  std::vector<Record> duplicate = test::with_record(pseudo, {"CRS1   NATOM", "    3"});
  duplicate = test::with_record(duplicate,
                                {"CRS1  AT  3A", "  O         0.304800  0.304800  0.000000  1.000000O2        4."});
  duplicate = test::with_record(duplicate,
                                {"CRS1  AT  3B", "  0.006000  0.006000  0.004200 -0.002200  0.000000  0.000000  A"});
  const std::vector<Record> rutile = test::rutile_with_drawing({155501, 255501}, {});
  struct Case {
    const char* name;
    std::vector<Record> records;
    std::string input;  // after the hardcopy option (a phase number, when asked)
  };
  const std::vector<Case> cases = {
      {"pseudo-atoms after the first load (were cyan)", pseudo, "\nP\nQ\n"},
      {"pseudo-atoms after a skipped duplicate atom (were red)", duplicate, "\nP\nQ\n"},
      {"pseudo-atoms after the colour editor gave that type green", duplicate, "\nA\n/\n4\nP\nQ\n"},
      {"pseudo-atoms after N to another phase (were red)", with_second_phase(pseudo), "1\n\nN 2\n\nP\nQ\n"},
      {"colour 0 (was cyan)", rutile, "\nA\n0\n0\nP\nQ\n"},
      {"colour -3 (was green)", rutile, "\nA\n-3\n-3\nP\nQ\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_exp("COLOUR.EXP", c.records);
    const test::KivelRun r = test::run_kivel("COLOUR", "Z\nD\n" + c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr(" ERROR - ")));
    const test::Image img = render("COLOUR.PS");
    ASSERT_FALSE(img.empty());
    // Inside the frame: black ellipses, nothing coloured.
    const int x0 = img.width / 8, x1 = img.width * 7 / 8, y0 = img.height / 8, y1 = img.height * 7 / 8;
    EXPECT_GT(img.count(x0, y0, x1, y1, is_black), 20);
    EXPECT_EQ(img.count(x0, y0, x1, y1, is_coloured), 0);
    std::filesystem::remove("COLOUR.PS");
  }
}

}  // namespace
}  // namespace torv
