// The experiment file: opening by mode and version, closing, the record
// routines, the small file helpers, and the compacting copy, including its
// survival when the process is killed at any step.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "expfile/expfile.h"
#include "expfile/keyed_index.h"
#include "listing/listing.h"
#include "runtime/layout.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace torv {
namespace {

namespace fs = std::filesystem;
using test::Record;
using test::TempDir;
using test::Terminal;

// Key of the end record, twelve characters like every key here; the compacted copy puts it after
// all other records, as the expected key list in the copy test shows.
const std::string END_KEY = "ZZZZZZZZZZZZ";

// Every test below names its files relative to the working folder and clears "." between cases, so
// the tests rely on dir being that folder for the length of each test.
class ExpFile : public ::testing::Test {
 protected:
  // Closes any unit a test left open and clears the copy's step hook, so neither an open file nor
  // a hook set by one test reaches the next.
  void TearDown() override {
    test::close_files();
    cpyexp_step_hook = nullptr;
  }
  TempDir dir;
};

// A small experiment of version 6 with its end record.
std::vector<Record> experiment() {
  return {{"     VERSION", "    6"},
          {"      DESCR ", "  Corundum, 295 K"},
          {"CRS1  CELL  ", "   4.7589   4.7589  12.9910  90.0000  90.0000 120.0000"},
          {"CRS1AT    1A", "AL        0.000000  0.000000  0.352160  1.0000"},
          {"CRS1AT    2A", "O         0.306240  0.000000  0.250000  1.0000"},
          {" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"},
          {END_KEY, "  Last EXP file record"}};
}

// Reads the record under key into a 68-character buffer and returns its text trimmed, or
// "<missing>" when REDEXP returns nonzero, so one comparison covers both a found and a missed key.
std::string read_text(int unit, const std::string& key) {
  // 68 characters is the longest text a record holds; WRITEXP stops on 69.
  std::string text(68, ' ');
  return REDEXP(unit, key, text) == 0 ? std::string(trimmed(text)) : "<missing>";
}

// ---------------------------------------------------------------------------
// Opening and versions

TEST_F(ExpFile, OpenChecksTheVersionByMode) {
  // Each case gives the mode, the version text written into the first record and the exact
  // terminal output expected. A mode may carry trailing blanks, as "READ   " does.
  struct Case {
    const char* what;
    const char* mode;
    std::string version;  // "" = no version record
    std::string output;
    bool stops;
  } cases[] = {
      {"current file, READ", "READ", "    6", "", false},
      {"current file, SHARED", "SHARED", "    6", "", false},
      {"no version record, READ", "READ", "",
       " **** WARNING *****   This is an old EXP file\n"
       "  It is version   0 and current files are version   6\n"
       " Use VARMIK to convert it.\n",
       false},
      {"version 5, READ", "READ   ", "    5",
       " **** WARNING *****   This is an old EXP file\n"
       "  It is version   5 and current files are version   6\n"
       " Use VARMIK to convert it.\n",
       false},
  };
  // For each case the version record is removed or its text replaced before the file is written.
  // The bytes are kept so the test can show that a read-only open leaves the file as it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Record> recs = experiment();
    if (c.version.empty())
      recs.erase(recs.begin());
    else
      recs[0].second = c.version;
    test::write_exp("ABC.EXP", recs);
    const std::string before = test::read_file("ABC.EXP");
    Terminal term;
    int unit = 0, ios = -1;
    OPNEXP(c.mode, "KEEP", "ABC.EXP", unit, ios);
    EXPECT_EQ(ios, 0);
    // Unit 11 is where FREEUNIT starts handing out units, as the FreeUnitAndHex cases show.
    EXPECT_EQ(unit, 11);
    EXPECT_EQ(term.output(), c.output);
    // ISINDX is true for a unit opened as an experiment file; CLSEXP releases only such a unit.
    EXPECT_TRUE(ISINDX(unit));
    EXPECT_EQ(read_text(unit, "CRS1  CELL  ").substr(0, 9), "   4.7589");
    CLSEXP(unit, "KEEP");
    EXPECT_EQ(test::read_file("ABC.EXP"), before);  // reading never changes the file
  }
}

// In SHARED mode an old file is rewritten to the current version. The terminal is captured here,
// but any warning it shows is not checked.
TEST_F(ExpFile, UpdatingModeConvertsAnOldFile) {
  // The empty string means the version record is removed from the file.
  for (const std::string version : {"", "    5"}) {
    SCOPED_TRACE("version record '" + version + "'");
    std::vector<Record> recs = experiment();
    if (version.empty())
      recs.erase(recs.begin());
    else
      recs[0].second = version;
    test::write_exp("ABC.EXP", recs);
    Terminal term;
    int unit = 0, ios = -1;
    OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
    EXPECT_EQ(ios, 0);
    // The converted file carries the current version alone, without a date.
    std::string text(68, '?');
    // The buffer starts as '?', so the comparison shows REDEXP fills all 68 characters, with
    // blanks after the version.
    ASSERT_EQ(REDEXP(unit, "     VERSION", text), 0);
    EXPECT_EQ(text, fixed_text("    6", 68));
    EXPECT_EQ(read_text(unit, "      DESCR "), "  Corundum, 295 K");
    CLSEXP(unit, "KEEP");
  }
}

// A failed open returns the error of what stands under the name, checked
// once: the system's error number, EISDIR for a folder, IOS_NOT_REGULAR for
// any other file that is no regular file (never waiting on a named pipe).
TEST_F(ExpFile, AFailedOpenReturnsTheErrorOfWhatStandsUnderTheName) {
  // Each case builds something under ABC.EXP and gives the ios that OPNEXP must return. Every case
  // is tried in both READ and SHARED mode.
  const struct {
    const char* what;
    std::function<void()> make;
    int ios;
  } cases[] = {
      {"nothing", [] {}, ENOENT},
      {"a named pipe", [] { ASSERT_EQ(::mkfifo("ABC.EXP", 0644), 0); }, IOS_NOT_REGULAR},
      {"a folder", [] { fs::create_directory("ABC.EXP"); }, EISDIR},
      {"a link to a device", [] { fs::create_symlink("/dev/null", "ABC.EXP"); }, IOS_NOT_REGULAR},
      {"a link to nothing", [] { fs::create_symlink("GONE.EXP", "ABC.EXP"); }, ENOENT},
      {"a loop of links", [] { fs::create_symlink("ABC.EXP", "ABC.EXP"); }, ELOOP},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"READ", "SHARED"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + mode);
      // Empties the folder so the pipe, folder or link from the previous case is gone before the
      // next one is made.
      for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
      c.make();
      Terminal term;
      int unit = 0, ios = 0;
      OPNEXP(mode, "KEEP", "ABC.EXP", unit, ios);
      // On a mismatch the failure message adds io_error_text, which spells out what the returned
      // number means.
      EXPECT_EQ(ios, c.ios) << io_error_text(ios);
      // A failed open leaves no unit open and prints nothing; the caller learns of the error only
      // through ios.
      EXPECT_FALSE(unit_is_open(unit));
      EXPECT_EQ(term.output(), "");
    }
  }
}

// A version above the current one, 7 here, stops the run in every mode, NOTNEEDED included. The
// stop carries "Program terminated in OPNEXP" and EXIT_REFUSED.
TEST_F(ExpFile, ALaterVersionStopsInEveryMode) {
  for (const char* mode : {"READ", "SHARED", "NOTNEEDED"}) {
    SCOPED_TRACE(mode);
    std::vector<Record> recs = experiment();
    recs[0].second = "    7";
    test::write_exp("ABC.EXP", recs);
    Terminal term;
    int unit = 0, ios = 0;
    // expect_stop runs the call and returns the RunStop it ended with; the open is expected to
    // stop rather than return.
    const RunStop stop = test::expect_stop([&] { OPNEXP(mode, "KEEP", "ABC.EXP", unit, ios); });
    EXPECT_EQ(stop.text, "Program terminated in OPNEXP");
    EXPECT_EQ(stop.status, EXIT_REFUSED);
    // Both lines of the message carry a bell character (\a).
    EXPECT_EQ(test::visible(term.output()),
              test::visible(" ******\a  This file is from a later version of TORV than this one.\n"
                            " \a It cannot be processed with this version of TORV.\n"));
    CLSEXP(unit, "KEEP");
  }
}

TEST_F(ExpFile, NewModeCreatesOrKeepsTheFileAndWritesTheVersion) {
  // A missing file is created with its version record alone.
  int unit = 0, ios = -1;
  // NEWEXP.EXP does not exist yet, and NEW mode creates it.
  OPNEXP("NEW", "KEEP", "NEWEXP.EXP", unit, ios);
  ASSERT_EQ(ios, 0);
  CLSEXP(unit, "KEEP");
  auto recs = test::read_exp("NEWEXP.EXP");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].first, "     VERSION");
  // Only columns 1-10 are checked here: the version in columns 1-5, then five blanks.
  EXPECT_EQ(recs[0].second.substr(0, 10), "    6     ");

  // An existing file keeps its records; only the version record changes.
  std::vector<Record> old = experiment();
  // An old date stands in the version record; NEW mode must replace it.
  old[0].second = "    6     Mon Jan  1 00:00:00 2001";
  test::write_exp("ABC.EXP", old);
  unit = 0;
  OPNEXP("NEW", "KEEP", "ABC.EXP", unit, ios);
  ASSERT_EQ(ios, 0);
  CLSEXP(unit, "KEEP");
  recs = test::read_exp("ABC.EXP");
  ASSERT_EQ(recs.size(), old.size());
  // Version in columns 1-5, the program file's date in columns 11-34.
  std::string date(24, ' ');
  // PRGDAT fills date with the program file's date. It must not be blank, or the comparison below
  // would prove nothing.
  PRGDAT(date);
  ASSERT_FALSE(is_blank(date));
  // The version record becomes the version text, five blanks, then the 24-character date.
  EXPECT_EQ(recs[0].second, "    6     " + date);
  // Every record after the version record comes back unchanged.
  for (std::size_t i = 1; i < old.size(); ++i) EXPECT_EQ(recs[i].second, old[i].second);

  // A failed open returns its error number and writes nothing.
  Terminal term;
  unit = 0;
  // A path through folders that do not exist fails with ENOENT and prints nothing.
  OPNEXP("NEW", "KEEP", "no/such/folder/X.EXP", unit, ios);
  EXPECT_EQ(ios, ENOENT);
  EXPECT_EQ(term.output(), "");
  // READ mode never creates a missing file.
  OPNEXP("READ", "KEEP", "MISSING.EXP", unit, ios);
  EXPECT_EQ(ios, ENOENT);
  EXPECT_FALSE(fs::exists("MISSING.EXP"));
}

// CLSEXP closes only a unit that ISINDX reports. A unit opened with plain OPEN becomes indexed on
// its first REDEXP.
TEST_F(ExpFile, CloseReleasesOnlyAnIndexedUnit) {
  test::write_exp("ABC.EXP", experiment());
  OpenSpec opts;
  opts.status = FileStatus::Old;
  opts.access = Access::Direct;
  // 82 bytes per record: 80 characters, then CR LF, as the write test checks.
  opts.recl = 82;
  OPEN(20, "ABC.EXP", opts);
  CLSEXP(20, "KEEP");  // never read or written: stays open
  EXPECT_TRUE(unit_is_open(20));
  // REDEXP works on a unit opened directly. After it, the second CLSEXP does close the unit.
  EXPECT_EQ(read_text(20, "      DESCR "), "  Corundum, 295 K");
  CLSEXP(20, "KEEP");
  EXPECT_FALSE(unit_is_open(20));
  EXPECT_FALSE(ISINDX(20));
}

// ERRSTP prints one line and stops with EXIT_REFUSED and an empty stop text. The number is printed
// in four columns and the unit in three. A value too wide for its field prints as asterisks, as
// 12345 and 1000 do. Error -1 reads "end of file".
TEST_F(ExpFile, ErrorStopLine) {
  // The number is followed by what it means: the system's text of it, or
  // the reason the caller gives.
  struct Case {
    int ios, unit;
    const char* why;
    const char* line;
  } cases[] = {
      {2, 11, "", " Runtime error number   2 on unit 11: No such file or directory\n"},
      {18, 11, "", " Runtime error number  18 on unit 11: Invalid cross-device link\n"},
      {-1, 5, "", " Runtime error number  -1 on unit  5: end of file\n"},
      {1, 11, "the copy has no end record", " Runtime error number   1 on unit 11: the copy has no end record\n"},
      {12345, 1000, "", " Runtime error number**** on unit***: Unknown error 12345\n"},
  };
  for (const auto& c : cases) {
    Terminal term;
    const RunStop stop = test::expect_stop([&] { ERRSTP(c.ios, c.unit, c.why); });
    // ERRSTP stops without stop text; all it says goes to the terminal.
    EXPECT_EQ(stop.text, "");
    EXPECT_EQ(stop.status, EXIT_REFUSED);
    EXPECT_EQ(term.output(), c.line);
  }
}

// ---------------------------------------------------------------------------
// Record routines

TEST_F(ExpFile, DeleteByPrefixTakesTheRecordsInKeyOrder) {
  test::write_exp("ABC.EXP", experiment());
  int unit = 0, ios = 0;
  OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
  // The text "DELETE" makes REDEXP delete the record instead of reading it, and the text comes
  // back unchanged.
  std::string del = "DELETE";
  // A key shorter than 12 characters matches by prefix. The first call takes "CRS1AT    1A", the
  // lower of the two matching keys.
  EXPECT_EQ(REDEXP(unit, "CRS1AT    ", del), 0);
  EXPECT_EQ(del, "DELETE");
  EXPECT_EQ(read_text(unit, "CRS1AT    1A"), "<missing>");
  EXPECT_EQ(read_text(unit, "CRS1AT    2A").substr(0, 1), "O");
  // The second call takes 2A. The third finds nothing left to match and returns 1.
  EXPECT_EQ(REDEXP(unit, "CRS1AT    ", del), 0);
  EXPECT_EQ(REDEXP(unit, "CRS1AT    ", del), 1);
  // A full key deletes its record too.
  EXPECT_EQ(REDEXP(unit, "CRS1  CELL  ", del), 0);
  CLSEXP(unit, "KEEP");
  const auto recs = test::read_exp("ABC.EXP");
  // Deleted records stay in the file as ISAM_TOMBSTONE records. Three deletions leave three
  // tombstones and the same record count.
  EXPECT_EQ(std::count_if(recs.begin(), recs.end(), [](const Record& r) { return r.first == ISAM_TOMBSTONE; }), 3);
  EXPECT_EQ(recs.size(), experiment().size());
}

TEST_F(ExpFile, ReadFitsTheTextToTheCallersLength) {
  test::write_exp("ABC.EXP", experiment());
  int unit = 0, ios = 0;
  OPNEXP("READ", "KEEP", "ABC.EXP", unit, ios);
  std::string shortText(6, '?'), longText(75, '?');
  EXPECT_EQ(REDEXP(unit, "      DESCR ", shortText), 0);
  // A six-character buffer gets the first six characters of the text.
  EXPECT_EQ(shortText, "  Coru");
  EXPECT_EQ(REDEXP(unit, "      DESCR ", longText), 0);
  // A 75-character buffer is padded with blanks past the text.
  EXPECT_EQ(longText, fixed_text("  Corundum, 295 K", 75));
  EXPECT_EQ(REDEXP(unit, "NOSUCHKEY   ", longText), 1);
  // A missed key blanks the whole buffer.
  EXPECT_EQ(longText, std::string(75, ' '));
  // A missed key leaves the position at the end; the next record after the
  // title comes with its key.
  std::string key(12, ' ');
  // With a blank key, REDEXP returns the next record and writes that record's key into the key.
  // After the missed key above, the position is at the end, so this call returns 1.
  EXPECT_EQ(REDEXP(unit, key, shortText), 1);
  EXPECT_EQ(REDEXP(unit, "      DESCR ", shortText), 0);
  // "     VERSION" follows "      DESCR " in key order. Their sixth characters are 'V' and a
  // blank, and the blank sorts lower.
  EXPECT_EQ(REDEXP(unit, key, shortText), 0);
  EXPECT_EQ(key, "     VERSION");
}

TEST_F(ExpFile, WriteTakesTheTextUpToItsLastNonBlank) {
  test::write_exp("ABC.EXP", experiment());
  int unit = 0, ios = 0;
  OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
  struct Case {
    const char* key;
    std::string text;
    std::string stored;
  } cases[] = {
      {"KVL1  A     ", std::string(68, 'x') + "  ", std::string(68, 'x')},
      {"KVL1  B     ", std::string(68, ' '), ""},
      {"KVL1  C     ", std::string("ab\0\0  \0", 7), "ab"},
      {"KVL1  D     ", "", ""},
      {"KVL1  E", "short key", "short key"},
  };
  // The cases show how a text is stored. Trailing blanks are dropped, an all-blank or empty text
  // is stored empty, trailing NULs count as blanks ("ab\0\0  \0" becomes "ab"), and a short key is
  // padded to 12 characters.
  for (const auto& c : cases) WRITEXP(unit, c.key, c.text);
  CLSEXP(unit, "KEEP");
  const auto recs = test::read_exp("ABC.EXP");
  // The five new records come after the existing ones, in the order written, not placed by key.
  ASSERT_EQ(recs.size(), experiment().size() + 5);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(recs[experiment().size() + i].first, fixed_text(cases[i].key, 12));
    EXPECT_EQ(recs[experiment().size() + i].second, cases[i].stored);
  }
  // Every record is whole: 80 characters, CR, LF.
  const std::string bytes = test::read_file("ABC.EXP");
  // At each 82-byte step, bytes 80-81 of the record are CR LF.
  for (std::size_t p = 0; p < bytes.size(); p += 82) EXPECT_EQ(bytes.substr(p + 80, 2), "\r\n");
}

TEST_F(ExpFile, WriteOfMoreThan68CharactersStopsAsAProgrammingError) {
  test::write_exp("ABC.EXP", experiment());
  const std::string before = test::read_file("ABC.EXP");
  int unit = 0, ios = 0;
  OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
  // 69 characters and a blank. The trailing blank is not counted, so the reported length is 69.
  // The stop leaves the file as it was.
  const std::string text = std::string(69, 'y') + " ";
  Terminal term;
  const RunStop stop = test::expect_stop([&] { WRITEXP(unit, "KVL1  BIG   ", text); });
  EXPECT_EQ(stop.text, "***** PROGRAMMER error detected in WRITEXP *****");
  EXPECT_EQ(stop.status, EXIT_REFUSED);
  EXPECT_EQ(term.output(),
            " *****  PROGRAMMER ERROR ****  String length greater than 68 characters\n"
            "\n"
            " The string length is  69\n"
            " KEYVAL : KVL1  BIG   \n"
            " String : " + text + "\n\n");
  CLSEXP(unit, "KEEP");
  EXPECT_EQ(test::read_file("ABC.EXP"), before);
}

TEST_F(ExpFile, BadRecordStopsWithoutText) {
  Terminal term;
  // The key has a NUL in its eleventh character, and the message shows the key cut at that NUL.
  const RunStop stop = test::expect_stop([] { BADREC(11, std::string("CRS1  CELL\0 ", 12), 0); });
  EXPECT_EQ(stop.text, "");
  EXPECT_EQ(stop.status, EXIT_REFUSED);
  EXPECT_EQ(term.output(), " ISAM record with KEY = \"CRS1  CELL\" has problems.\n");
}

TEST_F(ExpFile, FreeUnitAndHex) {
  OpenSpec opts;
  opts.status = FileStatus::Unknown;
  OPEN(40, "u40", opts);
  OPEN(41, "u41", opts);
  struct Case {
    int from, expect;
  } units[] = {{5, 11}, {0, 11}, {-3, 11}, {40, 42}, {90, 90}, {91, 11}, {11, 11}};
  for (const auto& c : units) {
    int u = c.from;
    FREEUNIT(u);
    EXPECT_EQ(u, c.expect) << "from " << c.from;
  }
  CLOSE(40);
  CLOSE(41);

  struct Hex {
    int n;
    const char* text;
  } hexes[] = {{0, "0000"}, {9, "0009"}, {10, "000A"}, {255, "00FF"}, {256, "0100"}, {65535, "FFFF"}, {43981, "ABCD"}};
  // HEX4 gives four uppercase hex digits with leading zeros; 43981 gives ABCD.
  for (const auto& h : hexes) EXPECT_EQ(HEX4(h.n), h.text);
}

TEST_F(ExpFile, RenameReportsTheSystemStatus) {
  test::write_file("A.TXT", "a");
  // Trailing blanks are trimmed from both names. Success returns 0.
  EXPECT_EQ(RENFIL("A.TXT   ", "B.TXT  "), 0);
  EXPECT_TRUE(fs::exists("B.TXT"));
  // A.TXT is gone after the first rename, so this one returns the system's ENOENT.
  EXPECT_EQ(RENFIL("A.TXT", "C.TXT"), ENOENT);
}

// ---------------------------------------------------------------------------
// Compaction

// Opens ABC.EXP for updating, deletes a record and adds one, as a run does.
int open_and_edit() {
  // The deletion leaves one tombstone and the write adds one record at the end of the file, so the
  // file is out of key order before CPYEXP runs.
  int unit = 0, ios = 0;
  OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
  EXPECT_EQ(ios, 0);
  std::string del = "DELETE";
  REDEXP(unit, "CRS1AT    1A", del);
  WRITEXP(unit, "KVL1  DRAW  ", "    1    2");
  return unit;
}

TEST_F(ExpFile, CopyWritesLiveRecordsInKeyOrderAndKeepsABackup) {
  std::vector<Record> recs = experiment();
  // "      ABC   " sorts before the title. It is written after the cell record, so only the copy
  // puts it in its place.
  recs.insert(recs.begin() + 3, {"      ABC   ", "sorts before the title"});
  test::write_exp("ABC.EXP", recs);
  int unit = open_and_edit();
  // The live records are taken before the copy, to compare with the result.
  const auto expected = test::live_records("ABC.EXP");
  const std::string old_bytes = test::read_file("ABC.EXP");

  // CPYEXP keeps the unit number, and the unit stays indexed and readable after the copy.
  CPYEXP(unit, "KEEP");
  EXPECT_EQ(unit, 11);
  EXPECT_TRUE(ISINDX(unit));
  EXPECT_EQ(read_text(unit, "KVL1  DRAW  "), "    1    2");
  CLSEXP(unit, "KEEP");

  const auto out = test::read_exp("ABC.EXP");
  std::vector<std::string> keys;
  for (const auto& r : out) keys.push_back(r.first);
  // The version record comes first and the end record last, with the rest in key order between
  // them. The deleted atom 1A is gone, and the new KVL1 record has its place.
  EXPECT_EQ(keys, (std::vector<std::string>{"     VERSION", "      ABC   ", "      DESCR ", " EXPR NPHAS ",
                                            "CRS1  CELL  ", "CRS1AT    2A", "KVL1  DRAW  ", END_KEY}));
  EXPECT_EQ(test::live_records("ABC.EXP"), expected);
  // With KEEP, the old bytes survive as ABC.O01 and no ABC.NEW is left.
  EXPECT_EQ(test::read_file("ABC.O01"), old_bytes);
  EXPECT_FALSE(fs::exists("ABC.NEW"));
}

TEST_F(ExpFile, CopyChoosesTheBackupNumber) {
  struct Case {
    const char* what;
    std::vector<std::string> existing;
    std::string backup;
  } cases[] = {
      {"none", {}, "ABC.O01"},
      {"O01 and O03", {"ABC.O01", "ABC.O03"}, "ABC.O04"},
      {"after O09", {"ABC.O09"}, "ABC.O0A"},
      {"after OFF the first free name", {"ABC.O00", "ABC.O01", "ABC.OFF"}, "ABC.O02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& f : c.existing) test::write_file(f, "backup " + f);
    test::write_exp("ABC.EXP", experiment());
    const std::string old_bytes = test::read_file("ABC.EXP");
    int unit = 0, ios = 0;
    OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
    CPYEXP(unit, "KEEP");
    CLSEXP(unit, "KEEP");
    EXPECT_EQ(test::read_file(c.backup), old_bytes);
    for (const auto& f : c.existing) EXPECT_EQ(test::read_file(f), "backup " + f);  // never overwritten
    // Clears the backups and the file before the next case.
    for (const auto& e : fs::directory_iterator(".")) fs::remove(e.path());
  }
}

TEST_F(ExpFile, CopyWithEveryBackupNameTakenKeepsTheFile) {
  // HEX4(n).substr(2) gives the last two hex digits, so the loop takes every name from ABC.O00 to
  // ABC.OFF.
  for (int n = 0; n < 256; ++n) test::write_file("ABC.O" + HEX4(n).substr(2), "b");
  test::write_exp("ABC.EXP", experiment());
  const std::string before = test::read_file("ABC.EXP");
  int unit = 0, ios = 0;
  OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
  Terminal term;
  // With no backup name free, CPYEXP stops before it touches ABC.EXP and leaves no ABC.NEW.
  const RunStop stop = test::expect_stop([&] { CPYEXP(unit, "KEEP"); });
  EXPECT_EQ(stop.status, EXIT_REFUSED);
  EXPECT_EQ(term.output(),
            " **** FATAL ERROR - no free backup name ABC.O00 to ABC.OFF ****\n"
            " The experiment file ABC.EXP is unchanged\n"
            " Runtime error number   1 on unit 11: every backup name is taken\n");
  EXPECT_EQ(test::read_file("ABC.EXP"), before);
  EXPECT_FALSE(fs::exists("ABC.NEW"));
}

TEST_F(ExpFile, CopyWithDeleteKeepsNoBackupAndIgnoresAStaleCopy) {
  test::write_exp("ABC.EXP", experiment());
  // A copy left by an interrupted run holds a record the file no longer has.
  test::write_exp("ABC.NEW", {{"CRS1AT    9A", "stale"}});
  int unit = open_and_edit();
  const auto expected = test::live_records("ABC.EXP");
  // With DELETE no backup is kept. The stale ABC.NEW is not used: its record does not appear in
  // the result.
  CPYEXP(unit, "DELETE");
  CLSEXP(unit, "KEEP");
  EXPECT_EQ(test::live_records("ABC.EXP"), expected);
  const auto recs = test::read_exp("ABC.EXP");
  // The compacted file holds no tombstones.
  EXPECT_EQ(std::count_if(recs.begin(), recs.end(), [](const Record& r) { return r.first == ISAM_TOMBSTONE; }), 0);
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(".")) files.insert(e.path().filename().string());
  // Only ABC.EXP remains: no backup and no ABC.NEW.
  EXPECT_EQ(files, std::set<std::string>{"ABC.EXP"});
}

TEST_F(ExpFile, CopyOfAFileWithoutEndRecordFails) {
  std::vector<Record> recs = experiment();
  recs.pop_back();
  test::write_exp("ABC.EXP", recs);
  const std::string before = test::read_file("ABC.EXP");
  int unit = 0, ios = 0;
  OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
  Terminal term;
  // The copy fails with error 1 when the file has no end record. The old file stays as it was, and
  // no copy or backup is left.
  const RunStop stop = test::expect_stop([&] { CPYEXP(unit, "KEEP"); });
  EXPECT_EQ(stop.status, EXIT_REFUSED);
  EXPECT_EQ(stop.text, "");
  EXPECT_EQ(term.output(),
            " **** FATAL ERROR - copy of experiment file failed ****\n"
            " Runtime error number   1 on unit 11: the copy has no end record\n");
  EXPECT_EQ(test::read_file("ABC.EXP"), before);
  EXPECT_FALSE(fs::exists("ABC.NEW"));
  EXPECT_FALSE(fs::exists("ABC.O01"));
}

// Whatever another process puts under the copy's name or the backup's while
// the copy is made (a link to another user's file planted in a shared
// folder, a file with another name) is never written through, cut or
// removed: the copy is written only through the descriptor that created it
// and takes the experiment's name only while its own name still leads to it.
// Where it does not, the old file stays as it was, and so does the victim.
TEST_F(ExpFile, NothingPutUnderTheCopysNameIsWrittenThroughOrRemoved) {
  const std::string victim = "another user's file\n";
  // Error 2 is reported when the copy's name no longer leads to the copy this run made.
  const std::string refused = " **** FATAL ERROR - the copy ABC.NEW could not replace the old file ****\n"
                              " The experiment file ABC.EXP is unchanged\n"
                              " Runtime error number   2 on unit 11: the copy's name no longer leads to the copy"
                              " this run made\n";
  // Error 17 is reported when something already stands under the copy's name at the start.
  const std::string exists = " **** FATAL ERROR - the copy ABC.NEW could not be created ****\n"
                             " The experiment file ABC.EXP is unchanged\n"
                             " Runtime error number  17 on unit 11: File exists\n";
  enum class Put { Removed, SymbolicLink, HardLink };
  const struct Case {
    const char* step;
    Put put;
    const char* where;
    std::string said;  // "" for a copy that takes its place
    const char* backup;
  } cases[] = {
      {"backup kept", Put::Removed, "ABC.NEW", refused, ""},
      {"start", Put::SymbolicLink, "ABC.NEW", exists, ""},
      {"start", Put::HardLink, "ABC.NEW", exists, ""},
      {"copy opened", Put::SymbolicLink, "ABC.NEW", refused, ""},
      {"record copied", Put::SymbolicLink, "ABC.NEW", refused, ""},
      {"records copied", Put::SymbolicLink, "ABC.NEW", refused, ""},
      {"copy flushed", Put::SymbolicLink, "ABC.NEW", refused, ""},
      {"files closed", Put::HardLink, "ABC.NEW", refused, ""},
      {"backup kept", Put::SymbolicLink, "ABC.NEW", refused, ""},
      {"copy flushed", Put::SymbolicLink, "ABC.O01", "", "ABC.O02"},
  };
  // The hook lambda captures nothing, and it reaches the current case through these statics.
  static const Case* current = nullptr;
  static bool done = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + ", " + c.where);
    for (const auto& e : fs::directory_iterator(".")) fs::remove(e.path());
    test::write_exp("ABC.EXP", experiment());
    test::write_file("VICTIM.TXT", victim);
    fs::permissions("VICTIM.TXT", fs::perms::owner_read | fs::perms::owner_write);
    const std::string before = test::read_file("ABC.EXP");
    int unit = 0, ios = 0;
    OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
    ASSERT_EQ(ios, 0);
    current = &c;
    done = false;
    // cpyexp_step_hook is called with the name of each step CPYEXP reaches. This hook acts once,
    // at the case's step, swapping what stands under where for a removal, a symbolic link or a
    // hard link to VICTIM.TXT.
    cpyexp_step_hook = [](const char* step) {
      if (done || std::string(step) != current->step) return;
      done = true;
      std::error_code ec;
      // The error code is ignored so the removal works whether or not anything stands there yet.
      fs::remove(current->where, ec);
      if (current->put == Put::SymbolicLink) fs::create_symlink("VICTIM.TXT", current->where);
      if (current->put == Put::HardLink) fs::create_hard_link("VICTIM.TXT", current->where);
    };
    Terminal term;
    // Only a link under the backup name lets the copy go on. The backup then moves to the next
    // name, ABC.O02.
    if (c.said.empty()) {
      CPYEXP(unit, "KEEP");
      CLSEXP(unit, "KEEP");
      EXPECT_EQ(term.output(), "");
      EXPECT_EQ(test::read_file(c.backup), before);
      // The old file had no deletions, so the new file and the backup hold the same live records.
      EXPECT_EQ(test::live_records("ABC.EXP"), test::live_records(c.backup));
    } else {
      const RunStop stop = test::expect_stop([&] { CPYEXP(unit, "KEEP"); });
      EXPECT_EQ(stop.status, EXIT_REFUSED);
      EXPECT_EQ(term.output(), c.said);
      EXPECT_EQ(test::read_file("ABC.EXP"), before);
      EXPECT_FALSE(fs::exists("ABC.O01"));
    }
    // done proves the named step was reached, so the case tested what it meant to.
    EXPECT_TRUE(done);
    EXPECT_EQ(test::read_file("VICTIM.TXT"), victim);
    // The victim keeps both its bytes and its owner-only permissions.
    EXPECT_EQ(fs::status("VICTIM.TXT").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // What was put there is still there, as it was put.
    if (c.put == Put::SymbolicLink) {
      EXPECT_TRUE(fs::is_symlink(c.where));
    }
    if (c.put == Put::HardLink) {
      EXPECT_EQ(fs::hard_link_count("VICTIM.TXT"), 2u);
    }
    if (c.put == Put::Removed) {
      EXPECT_FALSE(fs::exists(c.where));
    }
    // TearDown runs once per test, so each case closes its files here.
    test::close_files();
  }
}

// A copy larger than the pieces it is written in: whole, in key order, each
// record as WRITEXP stores it (its text up to the last character that is
// neither blank nor NUL, then CR LF); and where the disk fills part way, no
// copy at all and the old file as it was.
TEST_F(ExpFile, ALargeCopyIsWrittenWholeOrNotAtAll) {
  std::vector<std::string> records = {test::exp_record("     VERSION", "    6"),
                                      test::exp_record("      DESCR ", "  Corundum, 295 K")};
  // 4000 atom records in a shuffled order with a fixed seed, so the file is far from key order and
  // the run repeats exactly.
  std::vector<int> order(4000);
  for (int i = 0; i < 4000; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  std::map<std::string, std::string> live;
  for (const int i : order) {
    // The format puts i right-justified in five columns between "CRS1AT" and "A", making a
    // 12-character key.
    const std::string key = layout_format("('CRS1AT',I5,'A')", {i});
    std::string text = "  atom " + std::to_string(i);
    // Every 13th record is written as a tombstone and left out of live.
    if (i % 13 == 0) {
      records.push_back(test::exp_record(std::string(ISAM_TOMBSTONE), text));
      continue;
    }
    // The expected record is made before the NULs and the bad line end are added. i=77, a multiple
    // of both 7 and 11, must still come out as a plain record.
    live[key] = test::exp_record(key, text);
    if (i % 7 == 0) text += std::string(3, '\0');
    std::string record = test::exp_record(key, text);
    // Bytes 80-81 become "XY" instead of CR LF; the copy must still end that record with CR LF.
    if (i % 11 == 0) record.replace(80, 2, "XY");
    records.push_back(record);
  }
  records.push_back(test::exp_record(END_KEY, "  Last EXP file record"));
  std::string old_bytes;
  for (const std::string& r : records) old_bytes += r;
  // The version and title records come first, then live in std::map's key order, then the end
  // record.
  std::string expected = records[0] + records[1];
  for (const auto& [key, record] : live) expected += record;
  expected += records.back();

  for (const bool disk_fills : {false, true}) {
    SCOPED_TRACE(disk_fills ? "the disk fills" : "room enough");
    for (const auto& e : fs::directory_iterator(".")) fs::remove(e.path());
    test::write_file("ABC.EXP", old_bytes);
    int unit = 0, ios = 0;
    OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
    ASSERT_EQ(ios, 0);
    Terminal term;
    if (!disk_fills) {
      CPYEXP(unit, "DELETE");
      CLSEXP(unit, "KEEP");
      EXPECT_TRUE(test::same_records(test::read_file("ABC.EXP"), expected, 82));
    } else {
      bool failed = false;
      try {
        // The size cap is half the old file, so writing ABC.NEW fails with EFBIG part way through.
        // The failure comes as an IoAbort, and the cap ends with the try block.
        test::FileSizeLimit limit(old_bytes.size() / 2);
        CPYEXP(unit, "DELETE");
      } catch (const IoAbort& a) {
        failed = true;
        EXPECT_EQ(a.file, "ABC.NEW");
        EXPECT_EQ(a.code, EFBIG);
      }
      EXPECT_TRUE(failed);
      // Only the line saying the file is unchanged is printed.
      EXPECT_EQ(term.output(), " The experiment file ABC.EXP is unchanged\n");
      EXPECT_TRUE(test::same_records(test::read_file("ABC.EXP"), old_bytes, 82));
    }
    test::close_files();
    // In both runs, no ABC.NEW is left behind.
    EXPECT_FALSE(fs::exists("ABC.NEW"));
  }
}

TEST_F(ExpFile, CopyKilledAtAnyStepLeavesACompleteFile) {
  std::vector<Record> recs = experiment();
  // Atoms 3-9 go before the end record and a tombstone goes at index 4, so the copy has records to
  // drop and to reorder.
  for (int i = 3; i <= 9; ++i) recs.insert(recs.end() - 1, {"CRS1AT    " + std::to_string(i) + "A", "atom"});
  recs.insert(recs.begin() + 4, {std::string(ISAM_TOMBSTONE), ""});
  test::write_exp("ABC.EXP", recs);
  const auto expected = test::live_records("ABC.EXP");
  const std::string old_bytes = test::read_file("ABC.EXP");

  // Each pass kills the run one step later, until a run gets through every step.
  for (int kill_at = 0;; ++kill_at) {
    SCOPED_TRACE("killed at step " + std::to_string(kill_at));
    for (const auto& e : fs::directory_iterator(".")) fs::remove(e.path());
    test::write_file("ABC.EXP", old_bytes);

    // killed_at_copy_step runs the open, copy and close, cut off at step kill_at. It returns
    // whether the run was cut off; false means it ran to the end.
    const bool killed = test::killed_at_copy_step(kill_at, [] {
      int unit = 0, ios = 0;
      OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
      CPYEXP(unit, "KEEP");
      CLSEXP(unit, "KEEP");
    });

    // A complete experiment file, old or new, with every live record.
    ASSERT_TRUE(fs::exists("ABC.EXP"));
    const std::string now = test::read_file("ABC.EXP");
    // Whatever is left is made of whole 82-byte records.
    EXPECT_EQ(now.size() % 82, 0u);
    EXPECT_EQ(test::live_records("ABC.EXP"), expected);
    // A backup, when there is one, holds the old records.
    if (fs::exists("ABC.O01")) {
      EXPECT_TRUE(test::same_records(test::read_file("ABC.O01"), old_bytes, 82));
    }

    // The next run compacts the file whatever was left behind.
    {
      Terminal term;
      int unit = 0, ios = 0;
      OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
      CPYEXP(unit, "KEEP");
      CLSEXP(unit, "KEEP");
      EXPECT_EQ(test::live_records("ABC.EXP"), expected);
      EXPECT_FALSE(fs::exists("ABC.NEW"));
    }
    if (!killed) {
      // More than 10 steps had to be passed before a run finished.
      EXPECT_GT(kill_at, 10);  // every step was visited
      break;
    }
  }
}

}  // namespace
}  // namespace torv
