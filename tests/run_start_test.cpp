// The start of a run on real experiment files in a temporary folder: the
// experiment name, the missing, new, incomplete, old and complete files in
// each access mode, and the listing unit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "expfile/expfile.h"
#include "expfile/keyed_index.h"
#include "expfile/run_start.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace torv {
namespace {

using test::close_files;
using test::expect_stop;
using test::read_exp;
using test::read_file;
using test::Record;
using test::TempDir;
using test::Terminal;
using test::visible;
using test::write_exp;

// The smallest complete file: version 6, a title, one phase and the end record; later tests drop
// its last record to make it incomplete or change its version to make it old.
const std::vector<Record> COMPLETE = {
    {"     VERSION", "    6"},
    {"      DESCR ", "  Quartz at 300 K"},
    {" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"},
    {"ZZZZZZZZZZZZ", "  Last EXP file record"},
};

// The command line of the run: the program file, then ARGS.
void command_line(const std::vector<std::string>& args) {
  // argv[0] is the program path, as it is for main, so the arguments of the test follow it.
  std::vector<std::string> all{"/proc/self/exe"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  set_command_line(static_cast<int>(argv.size()), argv.data());
}

class RunStart : public ::testing::Test {
 protected:
  // TearDown also empties the command line, so an experiment name set by one test cannot be read
  // by the next.
  void SetUp() override { reset_dialogue(); }
  void TearDown() override {
    close_files();
    reset_dialogue();
    command_line({});
  }
  TempDir dir;
  // The units start at 11; tests expect STRTRN to set the listing and terminal units to 6 with
  // "TERM".
  int iexp = 11, ilist = 11, iterm = 0;
};

// The DESCR record is read into 68 blank columns; the expected titles show that trimmed keeps the
// two leading blanks of the record text.
std::string title_of(int unit) {
  std::string text = blank_text(68);
  REDEXP(unit, std::string_view("      DESCR "), text);
  return std::string(trimmed(text));
}

// Only one final ".exp", in any case, is dropped and the rest is upper-cased: "a.exp.exp" gives
// "A.EXP" and "run.expt1" keeps its extension. IPRMT 0 shows nothing was asked, and the directory
// is the current folder.
TEST_F(RunStart, NameFromTheCommandLine) {
  struct Case {
    const char* arg;
    const char* name;
  };
  const Case cases[] = {
      {"abc.exp", "ABC"},           {"Run.Exp", "RUN"},
      {"run.expt1", "RUN.EXPT1"},   {"my.expfile", "MY.EXPFILE"},
      {"a.exp.exp", "A.EXP"},       {"quartz", "QUARTZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    command_line({c.arg});
    std::string name = blank_text(255), d = blank_text(255);
    // LDIR and IPRMT start at -1, so the checks show EXPNAM writes both.
    int lnam = 0, ldir = -1, iprmt = -1;
    EXPNAM("KIVEL", name, lnam, d, ldir, iprmt);
    EXPECT_EQ(name.substr(0, static_cast<std::size_t>(lnam)), c.name);
    EXPECT_EQ(iprmt, 0);
    EXPECT_EQ(d.substr(0, static_cast<std::size_t>(ldir)), std::filesystem::current_path().string());
  }
}

// What the dialogue says of a line longer than it takes.
const std::string kLongLine = " **** The line is longer than 255 characters - it is not taken ****\n";

// A path of N characters, upper case: folders of 9 letters, then the name.
std::string long_name(std::size_t n) {
  // Folders of ten characters are added while one more would still leave room for a name: for 255
  // that is 25 folders, 250 characters, then 5 X's.
  std::string path;
  while (path.size() + 10 < n) path += "ABCDEFGHI/";
  return path + std::string(n - path.size(), 'X');
}

// A typed name is taken as typed, a name of more than one word is refused
// and asked again, and a slash after the name stays for the next question.
TEST_F(RunStart, NameAskedAtTheTerminalKeepsWhatWasTyped) {
  // An empty line is asked again, leading blanks are dropped, and a blank or comma inside the name
  // gives an error line and a new prompt; IPRMT is 1 whenever the terminal was asked.
  const std::string prompt = " Enter the experiment name for KIVEL >";
  const struct {
    std::string typed;
    std::string name;
    std::string says;
    const char* left;  // the next question's answer: what was left on the line, or the next line
  } cases[] = {
      {"\nabc.exp\nnext\n", "ABC.EXP", prompt + prompt, "next"},
      {"  rutile/\nnext\n", "RUTILE", prompt, "/"},
      {"my run\nabc\nnext\n", "ABC", prompt + " ERROR - The experiment name \"my run\" contains a blank\n" + prompt,
       "next"},
      {"my,run\nabc\nnext\n", "ABC", prompt + " ERROR - The experiment name \"my,run\" contains a comma\n" + prompt,
       "next"},
      {"rutile / q\nabc\nnext\n", "ABC",
       prompt + " ERROR - The experiment name \"rutile / q\" contains a blank\n" + prompt, "next"},
      // A name is never cut: one that runs into the dialogue line's last
      // column is taken whole; a longer line is refused as it is read, and
      // asked again.
      {long_name(255) + "\nnext\n", long_name(255), prompt, "next"},
      {"   " + long_name(250) + "/\nnext\n", long_name(250), prompt, "/"},
      {long_name(256) + "\nabc\nnext\n", "ABC", prompt + kLongLine + prompt, "next"},
      {long_name(265) + "\nabc\nnext\n", "ABC", prompt + kLongLine + prompt, "next"},
      {long_name(253) + " x\nabc\nnext\n", "ABC",
       prompt + " ERROR - The experiment name \"" + long_name(253) + " x\" contains a blank\n" + prompt, "next"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed).substr(0, 40));
    // With no argument EXPNAM has to ask at the terminal.
    command_line({});
    reset_dialogue();
    Terminal term(c.typed);
    std::string name = blank_text(255), d = blank_text(255);
    int lnam = 0, ldir = 0, iprmt = 0;
    EXPNAM("KIVEL", name, lnam, d, ldir, iprmt);
    EXPECT_EQ(name.substr(0, static_cast<std::size_t>(lnam)), c.name);
    EXPECT_EQ(iprmt, 1);
    EXPECT_EQ(term.output(), c.says);
    std::string next = blank_text(20);
    // The next question reads whatever the name left on the line, or the next line when nothing
    // was left, so "/" shows that the slash stayed behind.
    ASKSTR("Next", 1, next);
    EXPECT_EQ(trimmed(next), c.left);
  }
}

// In every mode, NEW included, a complete file opens without a word on a unit of at least 11,
// "TERM" sets both other units to 6, and the file's bytes are unchanged after closing.
TEST_F(RunStart, CompleteFileIsOpenedInEveryMode) {
  for (const char* mode : {"SHARED", "READ", "NOTNEEDED", "NEW"}) {
    SCOPED_TRACE(mode);
    write_exp("ABC.EXP", COMPLETE);
    const std::string before = read_file("ABC.EXP");
    command_line({"abc"});
    Terminal term;
    iexp = 0;
    STRTRN("KIVEL", mode, "TERM", iexp, ilist, iterm);
    EXPECT_EQ(term.output(), "");
    EXPECT_GE(iexp, 11);
    EXPECT_EQ(unit_name(iexp), "ABC.EXP");
    EXPECT_EQ(ilist, 6);
    EXPECT_EQ(iterm, 6);
    EXPECT_EQ(title_of(iexp), "  Quartz at 300 K");
    close_files();
    EXPECT_EQ(read_file("ABC.EXP"), before);
  }
}

// An old file read in READ mode gets the three-line warning and stays byte for byte as it was.
TEST_F(RunStart, OldFileInReadModeIsOnlyWarned) {
  std::vector<Record> old = COMPLETE;
  old[0].second = "    5";
  write_exp("ABC.EXP", old);
  const std::string before = read_file("ABC.EXP");
  command_line({"abc"});
  Terminal term;
  STRTRN("TORV2PDB", "READ", "TERM", iexp, ilist, iterm);
  EXPECT_EQ(visible(term.output()), visible(" **** WARNING *****   This is an old EXP file\n"
                                            "  It is version   5 and current files are version   6\n"
                                            " Use VARMIK to convert it.\n"));
  close_files();
  EXPECT_EQ(read_file("ABC.EXP"), before);
}

// In SHARED mode the file is converted on reopening, the old one is saved as ABC.O01, and the
// reopened unit reads version 6 with the title intact.
TEST_F(RunStart, OldFileIsConvertedByTheReopen) {
  std::vector<Record> old = COMPLETE;
  old[0].second = "    5";
  write_exp("ABC.EXP", old);
  command_line({"abc"});
  Terminal term;
  STRTRN("KIVEL", "SHARED", "TERM", iexp, ilist, iterm);
  // The reopen converts, and says so once, when it is done.
  EXPECT_EQ(visible(term.output()), visible(" **** WARNING *****   This is an old EXP file\n"
                                            "  It is version   5 and current files are version   6\n"
                                            "The EXP file was converted to version 6\n"
                                            " It is converted now.\n"
                                            " The old file is kept as ABC.O01\n"));
  std::string version = blank_text(68);
  ASSERT_EQ(REDEXP(iexp, std::string_view("     VERSION"), version), 0);
  EXPECT_EQ(version.substr(0, 5), "    6");
  EXPECT_EQ(title_of(iexp), "  Quartz at 300 K");
}

TEST_F(RunStart, EditorRebuildsAFileWithoutLineEnds) {
  std::string bytes;
  // Every record is 12 key columns plus 68 text columns, 80 in all, written back to back with no
  // line ends.
  for (const auto& [key, text] : COMPLETE) bytes += fixed_text(key, 12) + fixed_text(text, 68);
  test::write_file("ABC.EXP", bytes);
  command_line({"abc"});
  // The "y" accepts the reformatting that VARMIK offers; after it, ABC.CRP exists and the rebuilt
  // file has as many records as COMPLETE.
  Terminal term("y\n");
  STRTRN("VARMIK", "SHARED", "TERM", iexp, ilist, iterm);
  EXPECT_NE(term.output().find(" *** ERROR - Experiment file is incomplete ***\n"
                               " Do you wish to try reformatting it (Y/<N>)? >"),
            std::string::npos)
      << visible(term.output());
  EXPECT_EQ(title_of(iexp), "  Quartz at 300 K");
  close_files();
  EXPECT_TRUE(std::filesystem::exists("ABC.CRP"));
  EXPECT_EQ(read_exp("ABC.EXP").size(), COMPLETE.size());
}

// A missing file stops with no stop text and a status other than EXIT_NORMAL, and is not created;
// NOTNEEDED words its message differently from READ and SHARED. rfind at position 0 checks that
// the output begins with the message.
TEST_F(RunStart, MissingFileStops) {
  struct Case {
    const char* mode;
    const char* message;
  };
  const Case cases[] = {
      {"READ", " ERROR - File ABC.EXP does not exist - check your directory\n"},
      {"SHARED", " ERROR - File ABC.EXP does not exist - check your directory\n"},
      {"NOTNEEDED", " ERROR - File ABC.EXP is in error or else not accessible\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    command_line({"abc"});
    Terminal term;
    const RunStop stop = expect_stop([&] { STRTRN("KIVEL", c.mode, "TERM", iexp, ilist, iterm); });
    EXPECT_EQ(stop.text, "");
    EXPECT_NE(stop.status, EXIT_NORMAL);
    EXPECT_EQ(term.output().rfind(c.message, 0), 0u) << visible(term.output());
    EXPECT_FALSE(std::filesystem::exists("ABC.EXP"));
  }
}

// In NEW mode a missing experiment is offered for creation: "n" stops the run and makes no file;
// "y" creates it and asks for a title.
TEST_F(RunStart, NewExperimentIsCreatedOnlyWhenAccepted) {
  command_line({"abc"});
  {
    Terminal term("n\n");
    const RunStop stop = expect_stop([&] { STRTRN("KIVEL", "NEW", "TERM", iexp, ilist, iterm); });
    EXPECT_EQ(stop.text, "Run terminated in STRTRN");
    EXPECT_EQ(term.output(), " Experiment - ABC - was not found in directory\n " +
                                 std::filesystem::current_path().string() +
                                 "\n Do you wish to create it (Y/<N>)? >");
    EXPECT_FALSE(std::filesystem::exists("ABC.EXP"));
  }
  // Reset between the two runs, so nothing typed for the refused run is read by the accepted one.
  reset_dialogue();
  Terminal term("y\nQuartz, a test ! with a comment\n");
  STRTRN("KIVEL", "NEW", "TERM", iexp, ilist, iterm);
  const std::string out = term.output();
  EXPECT_NE(out.find("? > The new experiment - ABC - has been created.\n"
                     "  Enter a title for this experiment\n   >"),
            std::string::npos)
      << visible(out);
  // Text from the "!" on is dropped as a comment, and the blank before it is trimmed.
  EXPECT_EQ(title_of(iexp), "  Quartz, a test");
  // The unit is closed with KEEP so the new file is on disk before read_exp reads it; read_exp
  // lists DESCR after the end record.
  CLSEXP(iexp, "KEEP");
  const auto records = read_exp("ABC.EXP");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].first, "     VERSION");
  EXPECT_EQ(records[0].second.substr(0, 5), "    6");
  EXPECT_EQ(records[1], (Record{"ZZZZZZZZZZZZ", "  Last EXP file record"}));
  EXPECT_EQ(records[2], (Record{"      DESCR ", "  Quartz, a test"}));
}

// A typed name keeps its ".exp" and gets another, so ABC.EXP.EXP is looked for and not found
// although ABC.EXP exists; the "n" refuses creating it.
TEST_F(RunStart, NameTypedWithExpGetsASecondExp) {
  command_line({});
  write_exp("ABC.EXP", COMPLETE);
  Terminal term("abc.exp\nn\n");
  const RunStop stop = expect_stop([&] { STRTRN("KIVEL", "NEW", "TERM", iexp, ilist, iterm); });
  EXPECT_EQ(stop.text, "Run terminated in STRTRN");
  EXPECT_EQ(term.output(), " Enter the experiment name for KIVEL > Experiment - ABC.EXP - was not found in directory\n " +
                               std::filesystem::current_path().string() + "\n Do you wish to create it (Y/<N>)? >");
  EXPECT_FALSE(std::filesystem::exists("ABC.EXP.EXP"));
}

// A file without its end record stops every program after saying so; an old
// one is first warned about as the first open warns, with its third line: it
// is not converted.
TEST_F(RunStart, IncompleteFileStops) {
  // The warning is the one an old file gets in READ mode, conversion advice included, because
  // nothing is converted before the stop.
  const std::string warning = " **** WARNING *****   This is an old EXP file\n"
                              "  It is version   5 and current files are version   6\n"
                              " Use VARMIK to convert it.\n";
  const std::string incomplete = " *** ERROR - Experiment file is incomplete ***\n";
  struct Case {
    const char* program;
    const char* mode;
    const char* version;
    const char* typed;
    const char* stop;
    std::string output;
  };
  const Case cases[] = {
      {"KIVEL", "SHARED", "    6", "", " Run terminated in STRTRN", incomplete},
      {"TORV2PDB", "READ", "    6", "", " Run terminated in STRTRN", incomplete},
      {"VARMIK", "SHARED", "    6", "n\n", "Run terminated in STRTRN",
       incomplete + " Do you wish to try reformatting it (Y/<N>)? >"},
      {"KIVEL", "SHARED", "    5", "", " Run terminated in STRTRN", warning + incomplete},
      {"TORV2MAP", "SHARED", "    5", "", " Run terminated in STRTRN", warning + incomplete},
      {"TORV2PDB", "READ", "    5", "", " Run terminated in STRTRN", warning + incomplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + ", version" + c.version);
    reset_dialogue();
    // Dropping the last record of COMPLETE removes the end record, and the version is then set per
    // case.
    std::vector<Record> incomplete_file(COMPLETE.begin(), COMPLETE.end() - 1);
    incomplete_file[0].second = c.version;
    write_exp("ABC.EXP", incomplete_file);
    const std::string before = read_file("ABC.EXP");
    command_line({"abc"});
    Terminal term(c.typed);
    const RunStop stop = expect_stop([&] { STRTRN(c.program, c.mode, "TERM", iexp, ilist, iterm); });
    // The stop text starts with a blank in every case except VARMIK's after its refused
    // reformatting.
    EXPECT_EQ(stop.text, c.stop);
    EXPECT_EQ(term.output(), c.output);
    close_files();
    // No case changes the file, not even an old one in SHARED mode.
    EXPECT_EQ(read_file("ABC.EXP"), before);
  }
}

// BOSTRA stops, with an error line, when the file has no histograms or its two histograms are PXCR
// and PNTR; a PNTD second histogram, or a single PXC one, lets it start without output.
TEST_F(RunStart, LeastSquaresNeedsAHistogramWithData) {
  struct Case {
    std::vector<Record> extra;
    bool stops;
  };
  const Case cases[] = {
      {{}, true},
      {{{" EXPR  NHST ", "    2"}, {" EXPR  HTYP1", "  PXCR PNTR"}}, true},
      {{{" EXPR  NHST ", "    2"}, {" EXPR  HTYP1", "  PXCR PNTD"}}, false},
      {{{" EXPR  NHST ", "    1"}, {" EXPR  HTYP1", "  PXC "}}, false},
  };
  for (const auto& c : cases) {
    std::vector<Record> records = COMPLETE;
    // Extra records go right after the version record, so the end record stays last.
    records.insert(records.begin() + 1, c.extra.begin(), c.extra.end());
    write_exp("ABC.EXP", records);
    command_line({"abc"});
    Terminal term;
    if (c.stops) {
      const RunStop stop = expect_stop([&] { STRTRN("BOSTRA", "READ", "TERM", iexp, ilist, iterm); });
      EXPECT_EQ(stop.text, " Run terminated in STRTRN");
      EXPECT_EQ(term.output(), " *** ERROR - No data available for least squares\n");
    } else {
      STRTRN("BOSTRA", "READ", "TERM", iexp, ilist, iterm);
      EXPECT_EQ(term.output(), "");
    }
    close_files();
  }
}

// COPY mode drops the record keyed with tildes, keeps the file as it was, byte for byte, in
// ABC.O01, and leaves COMPLETE's record count in ABC.EXP.
TEST_F(RunStart, CopyModeCompactsAndKeepsABackup) {
  std::vector<Record> records = COMPLETE;
  records.insert(records.begin() + 1, {"~~~~~~~~~~~~", ""});
  write_exp("ABC.EXP", records);
  const std::string before = read_file("ABC.EXP");
  command_line({"abc"});
  Terminal term;
  STRTRN("KIVEL", "COPY", "TERM", iexp, ilist, iterm);
  EXPECT_EQ(title_of(iexp), "  Quartz at 300 K");
  close_files();
  EXPECT_EQ(read_file("ABC.O01"), before);
  for (const auto& r : read_exp("ABC.EXP")) EXPECT_NE(r.first, "~~~~~~~~~~~~");
  EXPECT_EQ(read_exp("ABC.EXP").size(), COMPLETE.size());
}

// With "LIST" and a name from the command line, the listing goes to ABC.LST on a unit other than
// 6.
TEST_F(RunStart, ListingUnit) {
  write_exp("ABC.EXP", COMPLETE);
  {
    command_line({"abc"});
    Terminal term;
    STRTRN("KIVEL", "SHARED", "LIST", iexp, ilist, iterm);
    EXPECT_NE(ilist, 6);
    EXPECT_EQ(unit_name(ilist), "ABC.LST");
    // The "(A)" format writes the text as one line ending in a newline.
    WRITE(ilist, "(A)", {" listed"});
    close_files();
    EXPECT_EQ(read_file("ABC.LST"), " listed\n");
  }
  {
    // The listing file grows from run to run.
    command_line({"abc"});
    Terminal term;
    // ILIST is set back to 11 before each run, since the earlier run changed it.
    ilist = 11;
    STRTRN("KIVEL", "SHARED", "LIST", iexp, ilist, iterm);
    WRITE(ilist, "(A)", {" again"});
    close_files();
    EXPECT_EQ(read_file("ABC.LST"), " listed\n again\n");
  }
  {
    // A name asked at the terminal sends the listing to the terminal.
    command_line({});
    reset_dialogue();
    Terminal term("abc\n");
    ilist = 11;
    STRTRN("KIVEL", "SHARED", "LIST", iexp, ilist, iterm);
    EXPECT_EQ(ilist, 6);
  }
}

}  // namespace
}  // namespace torv
