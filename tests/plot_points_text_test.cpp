// What the plot-output layer does with what it cannot draw as given: points
// that are not finite numbers, colour numbers below 1, and text beyond ASCII
// (Latin-1 and UTF-8 titles, characters outside Latin-1).  Page bodies are
// read back from the temporary file; ghostscript's text extraction reads the
// letters a PostScript file shows.
#include <cpgplot.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "drivers/image_check.h"
#include "plot/plot.h"
#include "runtime/units.h"
#include "support/fixtures.h"
#include "support/plot_fixture.h"

namespace fs = std::filesystem;
using namespace torv;
using namespace torv::test;

namespace {

using Lines = std::vector<std::string>;

// Quiet NaN and infinity as floats: the values the cases below pass as coordinates, text sizes and
// angles.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// The exact line the layer writes to the terminal; the tests count how often it occurs to check
// one message a page.
const std::string DROPPED = " *** ERROR - Points that are not finite numbers are left out of this plot ***\n";

// Splits at newlines; a trailing newline adds no empty last line, and an empty string gives no
// lines.
Lines split(const std::string& s) {
  Lines out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The search restarts one byte past each match, so overlapping matches count: "aa" occurs twice in
// "aaa".
int occurrences(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

class PlotGuardTest : public PlotLayerTest {
 protected:
  // Set-up without a screen, hardcopy option OPTION, and the first page;
  // MORE answers the questions at its end (the EPS title and name).
  void start(char option, const std::string& more = "") {
    close_all_units();
    reset_plot();
    reset_dialogue();
    // Assigning alone would build the new Terminal while the old one is still alive.
    answers_.reset();  // one terminal at a time
    // The answers PLTSET and PLTOPN read: "Z", the option letter, then MORE, so start('B') feeds
    // "Z\nB\n".
    answers_ = std::make_unique<Terminal>(std::string("Z\n") + option + "\n" + more);
    PLTSET("G");
    PLTOPN();
    PLTWIN(0.0f, 25.0f, 0.0f, 19.0f);
    // head_ is zeroed first so this body() returns the whole page; its size becomes the head, and
    // later calls show only what was drawn after PLTWIN.
    head_ = 0;
    head_ = body().size();
  }

  // The page's lines after its head (the pen set by PLTOPN).
  Lines body() {
    Lines lines = split(page_text());
    // min keeps the erase inside the page when it has fewer lines than the head.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(head_, lines.size())));
    return lines;
  }

  // Empty before the first start(), when no terminal exists yet.
  std::string terminal() const { return answers_ ? answers_->output() : std::string(); }

  TempDir dir;
  std::unique_ptr<Terminal> answers_;
  std::size_t head_ = 0;
};

// ---- Points that are not finite numbers ------------------------------------------

struct PointCase {
  std::string name;
  char option;
  std::function<void()> draw;
  Lines expected;
};

TEST_F(PlotGuardTest, PointsThatAreNotFiniteAreLeftOutAndTheNextDrawMoves) {
  const std::vector<PointCase> cases = {
      {"a draw to NaN: the line after it starts with a move, the path so far stroked", 'B',
       [] {
         PLTMOV(1.0f, 1.0f);
         PLTDRW(2.0f, 2.0f);
         // Traced through the expected lines: the move and draw to 1,1 and 2,2 form a path, the
         // NaN draw writes nothing but strokes it with "st", and the draw to 4,4 opens a new path
         // with a move.
         PLTDRW(NaN, 3.0f);
         PLTDRW(4.0f, 4.0f);
         PLTDRW(5.0f, 5.0f);
       },
       {"n   131  131 m", "  263  263 l", "st", "n   527  527 m", "  659  659 l"}},
      {"a move to infinity in HP-GL: the draw after it is a pen-up move", 'A',
       [] {
         // The move to infinity is left out, so the draw to 2,2 is written as a pen-up move; the
         // draw to -INF is left out too, and 3,3 becomes the second PU.
         PLTMOV(INF, 1.0f);
         PLTDRW(2.0f, 2.0f);
         PLTDRW(3.0f, -INF);
         PLTDRW(3.0f, 3.0f);
       },
       {" PU  829,  829;", " PU 1243, 1243;"}},
      {"pen calls: a NaN draw breaks the path, a NaN pen-up point is never written", 'B',
       [] {
         PLTXY(std::array<float, 2>{1.0f, 1.0f}, 3);
         PLTXY(std::array<float, 2>{2.0f, 2.0f}, 2);
         // The NaN draw strokes the path so far, so the draw to 3,3 after it is written as a move.
         PLTXY(std::array<float, 2>{NaN, NaN}, 2);
         PLTXY(std::array<float, 2>{3.0f, 3.0f}, 2);
         // The NaN pen-up point writes no coordinates; the draw to 4,4 again opens with a move.
         PLTXY(std::array<float, 2>{NaN, 0.0f}, 3);
         PLTXY(std::array<float, 2>{4.0f, 4.0f}, 2);
       },
       {"st", "n   131  131 m", "  263  263 l", "st", "n   395  395 m", "st", "st", "n   527  527 m"}},
      {"texts at NaN, of infinite size or at a NaN angle are left out", 'B',
       [] {
         PLTTXT(NaN, 1.0f, 1.0f, 0.0f, "X");
         PLTTXT(1.0f, 1.0f, INF, 0.0f, "Y");
         PLTTXT(1.0f, 1.0f, 1.0f, NaN, "Z");
         // None of the three texts writes a line; after a stroke, the draw to 2,2 appears only as
         // a move.
         PLTDRW(2.0f, 2.0f);
       },
       {"st", "n   263  263 m"}},
      {"texts in HP-GL likewise", 'A', [] { PLTTXT(1.0f, INF, 1.0f, 0.0f, "X"); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.option);
    c.draw();
    const Lines lines = body();
    EXPECT_EQ(lines, c.expected);
    // No page line may hold the message's stars, so the message goes to the terminal and not into
    // the plot file.
    for (const auto& line : lines) EXPECT_EQ(line.find('*'), std::string::npos) << line;
    EXPECT_EQ(occurrences(terminal(), DROPPED), 1) << terminal();
    // Each case finishes and closes its plot so the next start() begins from a clean state.
    PLTFIN();
    PLTCLS();
  }
}

// One message a plot: many bad points on a page give one line; the next page
// reports its own.
TEST_F(PlotGuardTest, OneMessageAPage) {
  start('B');
  // Fifty NaN draws and an infinite text on one page still give a single message.
  for (int k = 0; k < 50; ++k) PLTDRW(NaN, static_cast<float>(k));
  PLTTXT(INF, 1.0f, 1.0f, 0.0f, "X");
  EXPECT_EQ(occurrences(terminal(), DROPPED), 1);
  PLTFIN();
  PLTOPN();
  PLTWIN(0.0f, 25.0f, 0.0f, 19.0f);
  PLTMOV(1.0f, 1.0f);
  PLTDRW(2.0f, 2.0f);
  // The count is cumulative over the terminal's output, so it stays 1 on the second page until the
  // NaN draw that follows raises it to 2.
  EXPECT_EQ(occurrences(terminal(), DROPPED), 1) << "a page without bad points says nothing";
  PLTDRW(2.0f, NaN);
  EXPECT_EQ(occurrences(terminal(), DROPPED), 2);
  PLTFIN();
  PLTCLS();
  // Runs the finished file through ghostscript's nullpage device; status 0 shows the file still
  // renders without error.
  const RunResult r = run_command("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=nullpage G.PS");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// ---- Colours below 1 -----------------------------------------------------------

TEST_F(PlotGuardTest, ColoursBelowOneAreColourOneInColourPostScript) {
  // After a red pen each of these is black again (8 wraps round to 1 as
  // before; 0 used to come out cyan and -3 green).
  for (int colour : {0, -3, -7, 8}) {
    SCOPED_TRACE("colour " + std::to_string(colour));
    start('D');
    PLTPEN(1, 1, 2);
    // The lines up to and including the red pen are cut off, so only what the second PLTPEN writes
    // is compared.
    const std::size_t red = body().size();
    PLTPEN(1, 1, colour);
    Lines lines = body();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(red));
    EXPECT_EQ(lines, Lines{" 0.0 0.0 0.0 srgb"});
    PLTFIN();
    PLTCLS();
  }
}

TEST_F(PlotGuardTest, ColoursBelowOneAreColourOneOnTheScreen) {
  Terminal answers("A\nN\n");
  PLTSET("S");
  PLTOPN();
  PLTWIN(0.0f, 25.0f, 0.0f, 19.0f);
  for (int colour : {0, -3, -6}) {
    // Setting colour 3 first moves the index away from 1, so each check sees the bad colour turned
    // into 1 and not a leftover index.
    PLTPEN(1, 1, 3);
    PLTPEN(1, 1, colour);
    int index = -1;
    // cpgqci asks PGPLOT for its current colour index.
    cpgqci(&index);
    EXPECT_EQ(index, 1) << "colour " << colour;
  }
  // A valid colour passes through unchanged.
  PLTPEN(1, 1, 2);
  int index = -1;
  cpgqci(&index);
  EXPECT_EQ(index, 2);
  PLTFIN();
  PLTCLS();
}

// ---- Text beyond ASCII -----------------------------------------------------------

TEST(PostScriptText, LatinOneAndUtf8TextBecomesLatinOneCodes) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"UTF-8 e acute and e grave", "Caf\xC3\xA9 \xC3\xA8", "Caf\\351 \\350"},
      {"Latin-1 bytes as themselves", "Caf\xE9 \xE8 \xA0\xFF", "Caf\\351 \\350 \\240\\377"},
      {"beyond Latin-1: euro sign and an emoji", "\xE2\x82\xAC" "5 \xF0\x9F\x98\x80", "?5 ?"},
      {"stray bytes 128 to 159 are no Latin-1 letters", "\x80x\x9F", "?x?"},
      {"a broken sequence: its lead byte is Latin-1", "\xC3(", "\\303\\("},
      {"an overlong form is no character", "\xC0\xAF", "\\300\\257"},
      {"a surrogate is no character", "\xED\xA0\x80", "\\355\\240?"},
      {"control characters, C1 ones too, are dropped", "a\x01\xC2\x85" "b\x7F", "ab"},
      {"escapes as before", "a(b)\\", "a\\(b\\)\\\\"},
  };
  // "\xC3\xA9", the UTF-8 form of e acute (code 233), becomes the octal escape \351; lone bytes
  // that start no valid sequence are read as Latin-1.
  for (const auto& c : cases) EXPECT_EQ(ps_string_text(c.text), c.expected) << c.name;
  // The limit counts characters, not bytes.
  std::string many;
  for (int k = 0; k < 130; ++k) many += "\xC3\xA9";
  const std::string body = ps_string_text(many, 128);
  // 130 e acutes (260 bytes) cut at 128 characters give 128 escapes of 4 columns, 512 in all.
  EXPECT_EQ(body.size(), 128u * 4u);
}

TEST_F(PlotGuardTest, LongTextOfEscapesIsShownInPiecesOfAtMost255Columns) {
  start('B');
  std::string text;
  // The text is cut at 128 characters, as the expected 128 escapes show: 512 columns, too long for
  // one line of at most 255.
  for (int k = 0; k < 130; ++k) text += "\xC3\xA9";
  PLTTXT(1.0f, 1.0f, 1.0f, 0.0f, text);
  const Lines lines = body();
  ASSERT_EQ(lines.size(), 5u);  // move, font, three pieces
  std::string shown;
  for (std::size_t k = 2; k < lines.size(); ++k) {
    EXPECT_LE(lines[k].size(), 255u);
    ASSERT_EQ(lines[k].substr(0, 1), "(");
    ASSERT_EQ(lines[k].substr(lines[k].size() - 3), ") s");
    shown += lines[k].substr(1, lines[k].size() - 4);
  }
  std::string expected;
  for (int k = 0; k < 128; ++k) expected += "\\351";
  EXPECT_EQ(shown, expected);
  PLTFIN();
  PLTCLS();
}

// The letters a reader of the file sees: ghostscript extracts the text of the
// rendered pages (as UTF-8).
TEST_F(PlotGuardTest, RenderedPostScriptShowsLatinOneLetters) {
  if (!have_program("gs")) GTEST_SKIP() << "ghostscript is not installed";
  struct Case {
    char option;
    std::string file;
    std::string input;  // after the option
  };
  // Option B writes G.PS; option E also answers the EPS title and name, writing latin.EPS.
  const std::vector<Case> cases = {
      {'B', "G.PS", ""},
      {'E', "latin.EPS", "Latin title\nlatin\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("option ") + c.option);
    start(c.option, c.input);
    // The label mixes UTF-8 e acute, a Latin-1 e grave byte and a UTF-8 euro sign, which has no
    // Latin-1 code and must come out as '?'.
    PLTLAB("R\xC3\xA9sum\xC3\xA9 \xE8re \xE2\x82\xAC", 0.5f, "T", std::array<float, 2>{25.0f, 19.0f});
    PLTTXT(5.0f, 5.0f, 0.5f, 90.0f, "Cr\xE8me");
    PLTFIN();
    PLTCLS();
    const std::string ps = read_file(c.file);
    EXPECT_NE(ps.find("/Encoding ISOLatin1Encoding def"), std::string::npos);
    EXPECT_NE(ps.find("(R\\351sum\\351 \\350re ?) s"), std::string::npos);
    // Only newline and printable ASCII may occur; every other letter must be an escape.
    for (char ch : ps) EXPECT_TRUE(ch == '\n' || (ch >= 32 && ch < 127)) << "byte " << int(ch);
    // txtwrite writes the extracted page text to standard output, read back here as UTF-8.
    const RunResult r = run_command("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=txtwrite -sOutputFile=- " + c.file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("R\xC3\xA9sum\xC3\xA9 \xC3\xA8re ?"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xC3\x98"), std::string::npos) << "shown as O slash:\n" << r.out;
    // A 50 dpi PNG render checks that the pages also rasterize without error.
    const RunResult png = run_command("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=png16m -r50 -sOutputFile=l.png " +
                                      c.file);
    EXPECT_EQ(png.status, 0) << png.err;
  }
}

}  // namespace
