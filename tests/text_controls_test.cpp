// Texts of the experiment file carry no control character into what the
// programs write: the record reader hands out blanks for them, the compacting
// copy keeps the file's bytes, and a title holding line ends and escape
// sequences reaches the map export and the terminal as one printable line.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "expfile/expfile.h"
#include "runtime/text.h"
#include "support/fixtures.h"
#include "support/fourier_map.h"
#include "support/kivel_fixture.h"

namespace torv::test {
namespace {

// A title that would end its line, start a line of numbers of its own, clear
// the screen and set the window title; the accented letter is UTF-8 and
// stays as it is.
const std::string HOSTILE_TITLE = "Ti\xC3\xA9\r\n  99.00000  99.00000\x1b[2J\x1b]0;x\x1b\\\t\x7f|";
const std::string PRINTABLE_TITLE = "Ti\xC3\xA9    99.00000  99.00000 [2J ]0;x \\  |";

// ---------------------------------------------------------------------------
// The record reader

struct ReadCase {
  const char* what;
  std::string stored;  // the record's text in the file
  std::string handed;  // what the reader hands out
};

TEST(RecordTexts, ControlCharactersReachCallersAsBlanks) {
  const ReadCase cases[] = {
      {"line ends", "  A\r\nB", "  A  B"},
      {"escape sequence and tab", "\x1b[31mred\tx", " [31mred x"},
      {"NUL, DEL and the last C0 control", std::string("a\0b\x7f\x1f", 5), "a b  "},
      {"Latin-1 and UTF-8 letters stay", "\xA0\xE9 \xC3\xA9 \xE2\x80\xA6 \xC4\x80", "\xA0\xE9 \xC3\xA9 \xE2\x80\xA6 \xC4\x80"},
      // 0x9B alone is the 8-bit start of an escape sequence; U+0085 in UTF-8
      // is the next-line control.
      {"C1 controls as Latin-1 bytes and in UTF-8", "a\x9B" "2Jb\x85\x80 \xC2\x85\xC2\x9B", "a 2Jb   "},
  };
  for (const ReadCase& k : cases) {
    TempDir dir;
    write_exp("T.EXP", {{"     VERSION", "    6"},
                        {"      DESCR ", k.stored},
                        {"CRS1  PNAM  ", k.stored},
                        {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
    int unit = 11, ios = 0;
    OPNEXP("READ", "KEEP", "T.EXP", unit, ios);
    ASSERT_EQ(ios, 0);
    const std::string want = fixed_text(k.handed, 68);

    // Exact read.
    std::string text(68, ' ');
    ASSERT_EQ(REDEXP(unit, std::string_view("      DESCR "), text), 0) << k.what;
    EXPECT_EQ(visible(text), visible(want)) << k.what;
    // Prefix read: the rest of the key, then the text.
    ASSERT_EQ(REDEXP(unit, std::string_view("CRS1  PN"), text), 0) << k.what;
    EXPECT_EQ(visible(text), visible("AM  " + want.substr(0, 64))) << k.what;
    // A shorter text takes the first columns, a longer one blanks after them.
    for (std::size_t len : {std::size_t{5}, std::size_t{80}}) {
      std::string part(len, '#');
      ASSERT_EQ(REDEXP(unit, std::string_view("      DESCR "), part), 0) << k.what;
      EXPECT_EQ(visible(part), visible(fixed_text(want, len))) << k.what << ", " << len << " columns";
    }
    // The next record in key order.
    std::string key = "     VERSION";
    ASSERT_EQ(REDEXP(unit, key, text), 0);
    key = std::string(12, ' ');
    ASSERT_EQ(REDEXP(unit, key, text), 0) << k.what;
    EXPECT_EQ(key, "CRS1  PNAM  ") << k.what;
    EXPECT_EQ(visible(text), visible(want)) << k.what;
    CLSEXP(unit, "KEEP");
  }
}

// Every control, alone in a printable text of 20 characters, is blanked
// wherever it stands (the scan looks at eight bytes at a time); the bytes
// that are not controls stay.
TEST(RecordTexts, EveryControlIsFoundWhereverItStands) {
  const std::vector<std::pair<std::string, std::string>> pieces = {
      {std::string(1, '\0'), " "}, {"\t", " "},   {"\x1b", " "},         {"\x1f", " "},
      {"\x7f", " "},               {"\x85", " "}, {"\x9b", " "},         {"\xC2\x9B", "  "},
      {" ", " "},                  {"~", "~"},   {"\xC3\xA9", "\xC3\xA9"}, {"\xA0", "\xA0"},
  };
  for (const auto& [piece, blanked] : pieces) {
    for (std::size_t at = 0; at + piece.size() <= 20; ++at) {
      const std::string base = "abcdefghijklmnopqrst";
      std::string text = base;
      text.replace(at, piece.size(), piece);
      std::string want = base;
      want.replace(at, piece.size(), blanked);
      blank_controls(text);
      EXPECT_EQ(visible(text), visible(want)) << "byte " << visible(piece) << " at " << at;
    }
  }
}

TEST(RecordTexts, CompactionKeepsTheStoredBytes) {
  TempDir dir;
  const std::string stored = "  " + HOSTILE_TITLE;
  write_exp("T.EXP", {{"     VERSION", "    6"},
                      {"      DESCR ", stored},
                      {"CRS1  PNAM  ", "  \x1b[1mbold\x1b[0m"},
                      {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
  int unit = 11, ios = 0;
  OPNEXP("SHARED", "KEEP", "T.EXP", unit, ios);
  ASSERT_EQ(ios, 0);
  CPYEXP(unit, "DELETE");
  CLSEXP(unit, "KEEP");
  const std::vector<Record> after = read_exp("T.EXP");
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[1], (Record{"      DESCR ", stored}));
  EXPECT_EQ(after[2], (Record{"CRS1  PNAM  ", "  \x1b[1mbold\x1b[0m"}));
}

// ---------------------------------------------------------------------------
// A hostile title through the programs

TEST(HostileTitle, MapExportKeepsTheTitleOnItsFirstLine) {
  TempDir dir;
  const int mdiv[3] = {4, 4, 4}, mstart[3] = {0, 0, 0}, msteps[3] = {4, 4, 4};
  FourierMapSpec s =
      map_in_sections(3, mdiv, mstart, msteps, [](int ix, int iy, int iz) { return static_cast<float>(ix + iy + iz); });
  const int words = write_fourier_map("ABC.FOB", s);
  const float cubic[6] = {10, 10, 10, 90, 90, 90};
  write_exp("ABC.EXP", map_experiment(HOSTILE_TITLE, cubic, "P 1", 0, {{"FOBS", words}}));

  const BuiltRun r = run_built("torv2map/torv2map", "ABC", "E\nQ\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(terminal_controls(r.out), "") << visible(r.out);
  EXPECT_NE(r.out.find(" Problem title: " + PRINTABLE_TITLE), std::string::npos) << visible(r.out);

  // Title, cell, divisions, then one density per grid point.
  const std::vector<std::string> grid = lines_of(read_file("ABC_FOBS.grd"));
  ASSERT_EQ(grid.size(), 3u + 64u);
  EXPECT_EQ(grid[0].rfind(PRINTABLE_TITLE, 0), 0u) << visible(grid[0]);
  EXPECT_EQ(terminal_controls(grid[0]), "");
  EXPECT_EQ(grid[1], "  10.00000  10.00000  10.00000   90.0000   90.0000   90.0000");
  EXPECT_EQ(grid[2], "   4   4   4");
}

// The map file's own phase name, and a command typed as a lone C1 control
// (the 8-bit start of an escape sequence), reach the terminal as blanks.
TEST(HostileTitle, MapFilePhaseNameAndABadCommandAreShownWithoutControls) {
  TempDir dir;
  const int mdiv[3] = {4, 4, 4}, mstart[3] = {0, 0, 0}, msteps[3] = {4, 4, 4};
  FourierMapSpec s = map_in_sections(3, mdiv, mstart, msteps, [](int ix, int, int) { return static_cast<float>(ix); });
  s.phase_name = HOSTILE_TITLE + "\x9b" "2J";
  const int words = write_fourier_map("ABC.FOB", s);
  const float cubic[6] = {10, 10, 10, 90, 90, 90};
  write_exp("ABC.EXP", map_experiment("Plain title", cubic, "P 1", 0, {{"FOBS", words}}));

  const RefusalsExpected refusal;  // the control as a command
  const BuiltRun r = run_built("torv2map/torv2map", "ABC", "\x9b\nQ\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(terminal_controls(r.out), "") << visible(r.out);
  EXPECT_NE(r.out.find(" Phase name: " + PRINTABLE_TITLE + " 2J"), std::string::npos) << visible(r.out);
  EXPECT_NE(r.out.find(" *** Illegal option -   - try again ***"), std::string::npos) << visible(r.out);
}

TEST(HostileTitle, PlottingProgramShowsItAsOneLine) {
  if (!kivel_built()) GTEST_SKIP() << "KIVEL is not built (no PGPLOT library)";
  TempDir dir;
  write_exp("RUTILE.EXP", with_record(rutile_records(), {"      DESCR ", "  " + HOSTILE_TITLE}));
  // Screen option A, no saved output, the listing's pause, X in the model
  // editor, quit.
  const KivelRun r = run_kivel("rutile", "A\nN\n\nX\nq\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(terminal_controls(r.out), "") << visible(r.out);
  EXPECT_NE(r.out.find(" Title: " + PRINTABLE_TITLE), std::string::npos) << visible(r.out);
  // The file itself keeps the title as it was stored.
  const std::vector<Record> after = read_exp("RUTILE.EXP");
  const auto title = std::find_if(after.begin(), after.end(), [](const Record& x) { return x.first == "      DESCR "; });
  ASSERT_NE(title, after.end());
  EXPECT_EQ(visible(title->second), visible("  " + HOSTILE_TITLE));
}

}  // namespace
}  // namespace torv::test
