// The experiment file changes whole or not at all: the conversion of an old
// file and a replaced set of records reach the file through a complete copy,
// so that a run killed or failing at any step leaves the old file or the new
// one; keys held twice are read, reported and compacted consistently; a file
// that can only be read is never replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "expfile/conversion.h"
#include "expfile/expfile.h"
#include "expfile/keyed_index.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "support/fixtures.h"
#include "support/kivel_fixture.h"

namespace torv {
namespace {

namespace fs = std::filesystem;
using test::Record;
using Records = std::map<std::string, std::string>;

const std::string kTorv = test::torv_folder();
const std::string kEnd = "ZZZZZZZZZZZZ";

std::vector<std::string> files_here() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void clear_folder() {
  for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
}

// Old files: records for every conversion step from the file's version on.
std::vector<Record> old_file(int version) {
  const std::string filler(40, '.');
  std::vector<Record> r;
  if (version > 0) r.push_back({"     VERSION", layout_format("(I5)", {version})});
  r.push_back({"      DESCR ", "  Haematite, powder and crystal"});
  r.push_back({" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"});
  r.push_back({" EXPR  NHST ", "    2"});
  r.push_back({" EXPR  HTYP1", "  PXC  SXC "});
  if (version == 0) {
    r.push_back({" EXPR  NATYP", "    1"});
    r.push_back({" EXPR ATYP 1", "FE+3      " + filler + "ABCDEFGHIJK1234567"});
    r.push_back({" EXPR FFAC1 ", "old form factors"});
  }
  if (version <= 1) {
    r.push_back({"HST  1BAKGD1", "   0.100000E+01   0.200000E+01   0.300000E+01  6  Y    0    N"});
    r.push_back({"HST  1BAKGD2", "     0.4000E+01     0.5000E+01     0.6000E+01"});
  }
  r.push_back({"HST  1EXTPOW", "   0.50000   1.00000"});
  r.push_back({"LNCN     1", "ab  12|           3   |"});
  r.push_back({"LEQV HOLD  1", "ab  12|   3   |"});
  r.push_back({"HAP1 1SCALE ", "   1.23456"});
  r.push_back({"HAP1 2SCALE1", "   3.00000"});
  r.push_back({"HAP1 1PREFOR", "AAAAAAAAAABBBBBBBBBBCCCCCCCCCCDDDDDDDDDDxxxxYZZZZZ"});
  r.push_back({"LEQV PRFO   ", "a"});
  r.push_back({"LEQV SCAL   ", "s0"});
  r.push_back({"INST  ICONS ", "i1"});
  if (version >= 4) r.push_back({kEnd, "  Last EXP file record"});
  return r;
}

// What the conversion makes of FILE, worked out on a scratch copy of it by
// the conversion steps themselves on the open file, as a run once did.
Records converted_in_place(const std::string& bytes, int version) {
  test::write_file("REF.EXP", bytes);
  test::Terminal quiet;
  const int unit = test::open_records("REF.EXP");
  int iver = version;
  CNVVER(unit, iver);
  WRITEXP(unit, "     VERSION", "    6");
  CLSEXP(unit, "KEEP");
  Records out = test::live_records("REF.EXP");
  fs::remove("REF.EXP");
  return out;
}

// Opens NAME as every program that updates the file does, and closes it.
void open_shared(const std::string& name) {
  int unit = 11, ios = 0;
  OPNEXP("SHARED", "KEEP", name, unit, ios);
  ASSERT_EQ(ios, 0);
  CLSEXP(unit, "KEEP");
}

class ExpSafety : public ::testing::Test {
 protected:
  void SetUp() override { setenv("torv", kTorv.c_str(), 1); }
  void TearDown() override {
    test::close_files();
    cpyexp_step_hook = nullptr;
    unsetenv("torv");
  }
  test::TempDir dir;
};

// ---------------------------------------------------------------------------
// Conversion through the copy

TEST_F(ExpSafety, OldFilesAreConvertedIntoACopyAndTheOriginalIsKept) {
  for (int version : {0, 2, 5}) {
    SCOPED_TRACE("version " + std::to_string(version));
    clear_folder();
    test::write_exp("OLD.EXP", old_file(version));
    const std::string old_bytes = test::read_file("OLD.EXP");
    const Records expected = converted_in_place(old_bytes, version);
    ASSERT_EQ(expected.at("     VERSION"), "    6");

    test::Terminal term;
    open_shared("OLD.EXP");
    EXPECT_EQ(test::live_records("OLD.EXP"), expected);
    EXPECT_EQ(test::read_file("OLD.O01"), old_bytes) << "the original is kept as it was";
    EXPECT_EQ(files_here(), (std::vector<std::string>{"OLD.EXP", "OLD.O01"}));
    EXPECT_EQ(test::read_exp("OLD.EXP").front(), Record("     VERSION", "    6"));
    const std::string out = term.output();
    EXPECT_NE(out.find("The EXP file was converted to version 6\n"), std::string::npos) << out;

    // The converted file is current: opening it again changes nothing.
    const std::string after = test::read_file("OLD.EXP");
    open_shared("OLD.EXP");
    EXPECT_EQ(test::read_file("OLD.EXP"), after);
    EXPECT_FALSE(fs::exists("OLD.O02"));
  }
}

// A step of a run that changes the file, and what it must leave.
struct Change {
  std::string name;
  std::string before;         // the bytes of ABC.EXP before the run
  std::function<void()> run;  // the run, in the folder, on ABC.EXP
};

std::string bytes_of(const std::vector<Record>& records) {
  std::string bytes;
  for (const auto& [key, text] : records) bytes += test::exp_record(key, text);
  return bytes;
}

void replace_drawing() {
  int unit = 11, ios = 0;
  OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
  replace_records(unit, "KVL1  ATM", {{"KVL1   NATOM", "    3"}, {"KVL1  ATM  1", "    155501    255501    255503"}});
  CLSEXP(unit, "KEEP");
}

std::vector<Record> stored_drawing() {
  return {{"     VERSION", "    6"},
          {"      DESCR ", "  Rutile"},
          {"KVL1   NATOM", "    8"},
          {"KVL1  ATM  1", "    155501    255501    255503    255506    355501    355503"},
          {"CRS1  ABC   ", "    4.5937    4.5937    2.9587"},
          {"KVL1  ATM  2", "    355505    355507"},
          {std::string(ISAM_TOMBSTONE), ""},
          {kEnd, "  Last EXP file record"}};
}

std::vector<Change> changes() {
  return {
      {"conversion of version 0", bytes_of(old_file(0)), [] { open_shared("ABC.EXP"); }},
      {"conversion of version 2", bytes_of(old_file(2)), [] { open_shared("ABC.EXP"); }},
      {"conversion of version 5", bytes_of(old_file(5)), [] { open_shared("ABC.EXP"); }},
      {"a drawing array replaced", bytes_of(stored_drawing()), replace_drawing},
  };
}

// A file of text lines rebuilt into records.
Change rebuild() {
  std::string lines;
  for (const auto& [key, text] : stored_drawing()) lines += std::string(trimmed(fixed_text(key, 12) + text)) + "\n";
  return {"a text file rebuilt", lines, [] {
            int ios = -1;
            CNVSEQ("ABC", 3, ios);
            if (ios != 0) throw std::runtime_error("rebuild failed");
          }};
}

// The run is killed, or ended by an interrupt, a termination or a hang-up,
// at each step of the copy in turn; the file left behind is the old one or
// the new one, never a mixture, and running the same thing again gives
// exactly the records of an undisturbed run.  A signal the programs catch
// leaves no copy or other partial file beside it.
TEST_F(ExpSafety, ARunKilledAtAnyStepLeavesTheOldFileOrTheNewOne) {
  std::vector<Change> all = changes();
  all.push_back(rebuild());
  for (const int sig : {SIGKILL, SIGINT, SIGTERM, SIGHUP}) {
    for (const Change& c : all) {
      SCOPED_TRACE(c.name + ", " + strsignal(sig));
      clear_folder();
      test::write_file("ABC.EXP", c.before);
      const std::string old_bytes = c.before;
      const Records old_live = test::live_records("ABC.EXP");
      {
        test::Terminal quiet;
        c.run();
      }
      const Records expected = test::live_records("ABC.EXP");
      ASSERT_NE(expected, old_live) << "the change changes something";

      int points = 0;
      for (int kill_at = 0;; ++kill_at) {
        SCOPED_TRACE("ended at step " + std::to_string(kill_at));
        clear_folder();
        test::write_file("ABC.EXP", old_bytes);
        const bool killed = test::killed_at_copy_step(kill_at, c.run, sig);
        ++points;

        ASSERT_TRUE(fs::exists("ABC.EXP"));
        const std::string left = test::read_file("ABC.EXP");
        if (left != old_bytes) {
          EXPECT_EQ(test::live_records("ABC.EXP"), expected) << "neither the old file nor the new one";
        }
        for (const std::string& f : files_here()) {
          if (f.starts_with("ABC.O") || f == "ABC.CRP") {
            EXPECT_EQ(test::read_file(f), old_bytes) << f;
          } else if (sig != SIGKILL) {
            EXPECT_EQ(f, "ABC.EXP") << "a partial file left";
          }
        }

        {
          test::Terminal quiet;
          c.run();
        }
        EXPECT_EQ(test::live_records("ABC.EXP"), expected) << "the run made again";
        EXPECT_FALSE(fs::exists("ABC.NEW"));
        if (!killed) break;
      }
      std::printf("[ %s, %s: %d points tried ]\n", c.name.c_str(), strsignal(sig), points);
      EXPECT_GT(points, 5);
    }
  }
}

TEST_F(ExpSafety, ACopyThatCannotBeWrittenLeavesTheFileAsItWasAndSaysWhy) {
  for (const Change& c : changes()) {
    SCOPED_TRACE(c.name);
    clear_folder();
    test::write_file("ABC.EXP", c.before);
    const std::string old_bytes = c.before;
    test::Terminal term;
    IoAbort failure{};
    bool failed = false;
    try {
      test::FileSizeLimit limit(4 * EXP_RECL);
      c.run();
    } catch (const IoAbort& a) {
      failed = true;
      failure = a;
    }
    ASSERT_TRUE(failed) << term.output();
    EXPECT_EQ(failure.file, "ABC.NEW") << "the message names the file that could not be written";
    EXPECT_EQ(failure.operation, "WRITE");
    EXPECT_EQ(failure.code, EFBIG);
    EXPECT_EQ(term.output().substr(term.output().rfind('\n', term.output().size() - 2) + 1),
              " The experiment file ABC.EXP is unchanged\n");
    EXPECT_EQ(test::read_file("ABC.EXP"), old_bytes);
    test::close_files();
    EXPECT_EQ(files_here(), std::vector<std::string>{"ABC.EXP"}) << "no copy and no backup left";
  }
}

TEST_F(ExpSafety, AConversionStoppedPartWayLeavesTheOldFile) {
  // Without the suite directory the element data of version 0 cannot be
  // found: the run stops inside the conversion.
  unsetenv("torv");
  test::write_exp("ABC.EXP", old_file(0));
  const std::string old_bytes = test::read_file("ABC.EXP");
  test::Terminal term;
  int unit = 11, ios = 0;
  const RunStop stop = test::expect_stop([&] { OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios); });
  EXPECT_EQ(stop.text, "ERROR - Environment variable torv is undefined");
  // The old-file warning says why the data are needed, and the last line
  // that the file stays as it was.
  EXPECT_EQ(term.output().find(" **** WARNING *****   This is an old EXP file\n"), 0u) << term.output();
  EXPECT_EQ(term.output().substr(term.output().rfind('\n', term.output().size() - 2) + 1),
            " The experiment file ABC.EXP is unchanged\n");
  EXPECT_EQ(term.output().find("converted"), std::string::npos) << "said converted, and unchanged";
  test::close_files();
  EXPECT_EQ(test::read_file("ABC.EXP"), old_bytes);
  EXPECT_EQ(files_here(), std::vector<std::string>{"ABC.EXP"});

  // Mended, the next run converts the file whole.
  setenv("torv", kTorv.c_str(), 1);
  const Records expected = converted_in_place(old_bytes, 0);
  test::Terminal quiet;
  open_shared("ABC.EXP");
  EXPECT_EQ(test::live_records("ABC.EXP"), expected);
}

// ---------------------------------------------------------------------------
// Two experiments whose names begin alike

// Experiments RUN and RUN.EXPT1 in one folder, each changed by a run at the
// same time: the two runs hold their complete copies at once (each waits at
// that step for the other), then make their backups and take their names.
// Each experiment has its own copy and backup names, so both changes are made
// and kept, and each backup holds its own experiment's old file.
TEST_F(ExpSafety, TwoExperimentsChangedAtOnceHaveTheirOwnCopiesAndBackups) {
  const struct {
    const char* what;
    std::vector<Record> records;
    std::function<void(const std::string&)> change;
    bool backup;
  } cases[] = {
      {"a conversion", old_file(5), [](const std::string& file) { open_shared(file); }, true},
      {"a compaction keeping a backup", stored_drawing(),
       [](const std::string& file) {
         int unit = 11, ios = 0;
         OPNEXP("SHARED", "KEEP", file, unit, ios);
         CPYEXP(unit, "KEEP");
         CLSEXP(unit, "KEEP");
       },
       true},
      {"a set of records replaced", stored_drawing(),
       [](const std::string& file) {
         int unit = 11, ios = 0;
         OPNEXP("SHARED", "KEEP", file, unit, ios);
         replace_records(unit, "KVL1  ATM", {{"KVL1   NATOM", "    1"}, {"KVL1  ATM  1", "    155501"}});
         CLSEXP(unit, "KEEP");
       },
       false},
  };
  static int to_other = -1, from_other = -1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_folder();
    // Each experiment's records, told apart by the title, and what its change
    // makes of them alone.
    std::map<std::string, std::string> old_bytes;
    std::map<std::string, Records> expected;
    for (const std::string name : {"RUN", "RUN.EXPT1"}) {
      std::vector<Record> records = c.records;
      for (auto& r : records)
        if (r.first == "      DESCR ") r.second = "  Experiment " + name;
      const std::string file = name + ".EXP";
      test::write_exp(file, records);
      old_bytes[name] = test::read_file(file);
      {
        test::Terminal quiet;
        c.change(file);
      }
      expected[name] = test::live_records(file);
      clear_folder();
    }
    for (const auto& [name, bytes] : old_bytes) test::write_file(name + ".EXP", bytes);

    int p2c[2], c2p[2];
    ASSERT_EQ(::pipe(p2c), 0);
    ASSERT_EQ(::pipe(c2p), 0);
    // Each run, its copy complete, tells the other and waits for it.
    cpyexp_step_hook = [](const char* step) {
      if (std::string(step) != "files closed") return;
      char x = 'x';
      if (::write(to_other, &x, 1) != 1 || ::read(from_other, &x, 1) < 0) ::_exit(93);
    };
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      to_other = c2p[1];
      from_other = p2c[0];
      ::close(p2c[1]);
      ::close(c2p[0]);
      try {
        test::Terminal quiet;
        c.change("RUN.EXPT1.EXP");
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    to_other = p2c[1];
    from_other = c2p[0];
    ::close(p2c[0]);
    ::close(c2p[1]);
    test::Terminal term;
    bool stopped = false;
    try {
      c.change("RUN.EXP");
    } catch (...) {
      stopped = true;
    }
    // A run that stopped early lets the other go on.
    ::close(to_other);
    ::close(from_other);
    cpyexp_step_hook = nullptr;
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(stopped) << term.output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run on RUN.EXPT1 failed";
    test::close_files();

    std::vector<std::string> files = {"RUN.EXP", "RUN.EXPT1.EXP"};
    for (const auto& [name, bytes] : old_bytes) {
      EXPECT_EQ(test::live_records(name + ".EXP"), expected[name]) << name;
      if (c.backup) {
        EXPECT_EQ(test::read_file(name + ".O01"), bytes) << name;
        files.push_back(name + ".O01");
      }
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files_here(), files);
  }
}

// ---------------------------------------------------------------------------
// A set of records replaced together

TEST_F(ExpSafety, ASetIsReplacedWholeAndAnUnchangedSetWritesNothing) {
  test::write_exp("ABC.EXP", stored_drawing());
  const std::string before = test::read_file("ABC.EXP");
  int unit = 11, ios = 0;
  OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
  // The stored set itself: nothing to do.
  replace_records(unit, "KVL1  ATM",
                  {{"KVL1   NATOM", "    8"},
                   {"KVL1  ATM  1", "    155501    255501    255503    255506    355501    355503"},
                   {"KVL1  ATM  2", "    355505    355507"}});
  test::close_files();
  EXPECT_EQ(test::read_file("ABC.EXP"), before);
  EXPECT_EQ(files_here(), std::vector<std::string>{"ABC.EXP"});

  ::chmod("ABC.EXP", 0640);
  replace_drawing();
  struct stat st {};
  ASSERT_EQ(::stat("ABC.EXP", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file keeps its permissions";
  const Records now = test::live_records("ABC.EXP");
  EXPECT_EQ(now.at("KVL1   NATOM"), "    3");
  EXPECT_EQ(now.at("KVL1  ATM  1"), "    155501    255501    255503");
  EXPECT_EQ(now.count("KVL1  ATM  2"), 0u) << "a record beyond the new count goes with the set";
  EXPECT_EQ(now.at("CRS1  ABC   "), "    4.5937    4.5937    2.9587");
  EXPECT_EQ(files_here(), std::vector<std::string>{"ABC.EXP"}) << "no backup of an editor's change";
}

// ---------------------------------------------------------------------------
// Keys held more than once

TEST_F(ExpSafety, AKeyHeldTwiceIsReportedOnceAndCompactedAsItIsRead) {
  test::write_exp("ABC.EXP", {{"     VERSION", "    6"},
                              {"      DESCR ", "  Rutile"},
                              {"CRS1  ABC   ", "    4.5937"},
                              {"CRS1  ABC   ", "    5.0"},
                              {"     VERSION", "    7"},
                              {"KVL1\x1b[2J\a   ", "  first"},
                              {"KVL1\x1b[2J\a   ", "  second"},
                              {kEnd, "  Last EXP file record"}});
  test::Terminal term;
  int unit = 11, ios = 0;
  // Indexed twice, as a run start does.
  OPNEXP("READ", "KEEP", "ABC.EXP", unit, ios);
  ASSERT_EQ(ios, 0);
  std::string text(68, ' ');
  REDEXP(unit, kEnd, text);
  CLSEXP(unit, "KEEP");
  OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
  EXPECT_EQ(term.output(),
            " *** WARNING - Key \"     VERSION\" is held by records 1 and 5 of the experiment file;"
            " record 1 is used ***\n"
            " *** WARNING - Key \"CRS1  ABC   \" is held by records 3 and 4 of the experiment file;"
            " record 3 is used ***\n"
            // A control character of the file's key never reaches the terminal.
            " *** WARNING - Key \"KVL1 [2J    \" is held by records 6 and 7 of the experiment file;"
            " record 6 is used ***\n");
  ASSERT_EQ(REDEXP(unit, "CRS1  ABC   ", text), 0);
  EXPECT_EQ(trimmed(text), "    4.5937");

  // What was shown stays; the file stays at version 6 and readable.
  CPYEXP(unit, "DELETE");
  CLSEXP(unit, "KEEP");
  EXPECT_EQ(test::read_exp("ABC.EXP"), (std::vector<Record>{{"     VERSION", "    6"},
                                                            {"      DESCR ", "  Rutile"},
                                                            {"CRS1  ABC   ", "    4.5937"},
                                                            {"KVL1\x1b[2J\a   ", "  first"},
                                                            {kEnd, "  Last EXP file record"}}));
  term.clear();
  open_shared("ABC.EXP");
  EXPECT_EQ(term.output(), "");
}

TEST_F(ExpSafety, ManyKeysHeldTwiceKeepTheCopiesTheReadersUse) {
  // Enough records for the key sort to move equal keys about.
  std::vector<Record> recs = {{"     VERSION", "    6"}, {"      DESCR ", "  Rutile"}};
  auto key = [](int i) { return layout_format("('CRS1AT',I4,'A ')", {i}); };
  for (int i = 0; i < 30; ++i) recs.push_back({key(i), "first " + std::to_string(i)});
  for (int i = 29; i >= 0; --i) recs.push_back({key(i), "second " + std::to_string(i)});
  recs.push_back({kEnd, "  Last EXP file record"});
  test::write_exp("ABC.EXP", recs);

  test::Terminal term;
  int unit = 11, ios = 0;
  OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
  std::map<std::string, std::string> shown;
  std::string text(68, ' ');
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(REDEXP(unit, key(i), text), 0);
    shown[key(i)] = std::string(trimmed(text));
    // The message names the record read.
    const std::string line = term.output().substr(term.output().find("Key \"" + key(i) + "\""));
    const std::string used = line.substr(line.find("; record ") + 9);
    const int rec = std::stoi(used);
    EXPECT_EQ(recs[static_cast<std::size_t>(rec - 1)].second, shown[key(i)]) << key(i);
  }
  CPYEXP(unit, "DELETE");
  CLSEXP(unit, "KEEP");
  const std::vector<Record> after = test::read_exp("ABC.EXP");
  EXPECT_EQ(after.size(), 33u) << "each key once";
  for (const auto& [k, t] : shown) EXPECT_EQ(test::live_records("ABC.EXP").at(k), t) << k;
}

// ---------------------------------------------------------------------------
// A file that can only be read

TEST_F(ExpSafety, AnOldFileThatCanOnlyBeReadIsNotConverted) {
  test::write_exp("ABC.EXP", old_file(5));
  const std::string old_bytes = test::read_file("ABC.EXP");
  ::chmod("ABC.EXP", 0444);
  const int status = test::as_ordinary_user([] {
    test::Terminal term;
    int unit = 11, ios = 0;
    int code = 10;
    try {
      OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
    } catch (const RunStop& s) {
      code = s.text == "Program terminated in OPNEXP" ? s.status : 11;
    }
    test::write_file("out.txt", term.output());
    return code;
  });
  EXPECT_EQ(status, EXIT_REFUSED);
  EXPECT_NE(test::read_file("out.txt").find(" **** The experiment file ABC.EXP is read-only - it cannot be converted ****\n"),
            std::string::npos)
      << test::read_file("out.txt");
  EXPECT_EQ(test::read_file("ABC.EXP"), old_bytes);
  EXPECT_EQ(files_here(), (std::vector<std::string>{"ABC.EXP", "out.txt"}));
}


// ---------------------------------------------------------------------------
// Another run's change made while this run has the file open

// What another run does to ABC.EXP meanwhile: stores a record in place (a
// record appended at the end, or one rewritten where it stands), or replaces
// the file whole by a copy (a compaction) that also drops a deleted record.
// LEAVES is the record it stores.
const Record kOthers = {"CRS1  SG SYM", "  P 42/m n m              136"};

struct OtherRun {
  const char* what;
  std::function<void()> change;
  Record leaves = kOthers;
};

std::vector<OtherRun> other_runs() {
  const Record cell = {"CRS1  ABC   ", "    4.6000    4.6000    2.9600"};
  return {
      {"a record rewritten where it stands",
       [cell] {
         std::string bytes = test::read_file("ABC.EXP");
         const std::size_t at = bytes.find(test::exp_record(cell.first, "    4.5937    4.5937    2.9587"));
         bytes.replace(at, 82, test::exp_record(cell.first, cell.second));
         test::write_file("ABC.EXP", bytes);
       },
       cell},
      {"a record stored in place",
       [] {
         std::string bytes = test::read_file("ABC.EXP");
         test::write_file("ABC.EXP", bytes + test::exp_record(kOthers.first, kOthers.second));
       }},
      {"the file replaced by a copy",
       [] {
         std::vector<Record> records;
         for (const Record& r : test::read_exp("ABC.EXP"))
           if (r.first != ISAM_TOMBSTONE) records.push_back(r);
         records.insert(records.end() - 1, kOthers);
         test::write_exp("OTHER.NEW", records);
         fs::rename("OTHER.NEW", "ABC.EXP");
       }},
  };
}

// This run's own change, made after the other run's.
struct OwnChange {
  const char* what;
  std::function<void(int&)> change;
  Records adds;
};

std::vector<OwnChange> own_changes() {
  return {
      {"one record added", [](int& unit) { WRITEXP(unit, "CRS1    PNAM", "  Rutile, named by this run"); },
       {{"CRS1    PNAM", "  Rutile, named by this run"}}},
      {"a set of records replaced",
       [](int& unit) {
         replace_records(unit, "KVL1  ATM", {{"KVL1   NATOM", "    1"}, {"KVL1  ATM  1", "    155501"}});
       },
       {{"KVL1   NATOM", "    1"}, {"KVL1  ATM  1", "    155501"}}},
      {"a compaction", [](int& unit) { CPYEXP(unit, "DELETE"); }, {}},
  };
}

TEST_F(ExpSafety, AChangeIsMadeOnTheFileAsAnotherRunLeftIt) {
  for (const OtherRun& other : other_runs()) {
    for (const OwnChange& own : own_changes()) {
      SCOPED_TRACE(std::string(other.what) + ", then " + own.what);
      clear_folder();
      test::write_exp("ABC.EXP", stored_drawing());
      test::Terminal term;
      int unit = 11, ios = 0;
      OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
      ASSERT_EQ(ios, 0);
      // The run has read the file (and indexed it) before the other run.
      std::string text(68, ' ');
      ASSERT_EQ(REDEXP(unit, "      DESCR ", text), 0);
      other.change();
      own.change(unit);
      ASSERT_EQ(unit, 11);
      CLSEXP(unit, "KEEP");

      Records got = test::live_records("ABC.EXP");
      EXPECT_EQ(got[other.leaves.first], trimmed(other.leaves.second)) << "the other run's record is lost";
      for (const auto& [key, value] : own.adds) EXPECT_EQ(got[key], value) << key;
      if (own.adds.count("KVL1  ATM  1")) {
        EXPECT_EQ(got.count("KVL1  ATM  2"), 0u);
      }
      // Every record whole, none twice, no copy left.
      const std::vector<Record> all = test::read_exp("ABC.EXP");
      EXPECT_EQ(test::read_file("ABC.EXP").size(), 82 * all.size());
      std::map<std::string, int> seen;
      for (const auto& r : all)
        if (r.first != ISAM_TOMBSTONE) {
          EXPECT_EQ(++seen[r.first], 1) << r.first;
        }
      EXPECT_EQ(files_here(), (std::vector<std::string>{"ABC.EXP"}));
      EXPECT_EQ(term.output().find("unchanged"), std::string::npos) << term.output();
    }
  }
}

// What something other than a run does to ABC.EXP while this run has it
// open: cuts it, damages it, writes over it, or puts a link, a named pipe or
// an incomplete file in its place.  None of it is another run's change: each
// change of this run stops the run with one line that says what became of the
// file, stores nothing in it, and leaves every other file as it was.
struct NotARun {
  const char* what;
  std::function<void()> change;
  std::string said;  // what the file became, as the line says it
};

std::vector<NotARun> not_runs() {
  auto write_other = [] { test::write_exp("OTHER.EXP", stored_drawing()); };
  return {
      {"cut short to whole records", [] { fs::resize_file("ABC.EXP", 82 * 3); },
       "was cut short (to 246 bytes from 656)"},
      {"cut inside a record", [] { fs::resize_file("ABC.EXP", 82 * 3 + 40); },
       "was cut short (to 286 bytes from 656)"},
      {"damaged: bytes added that are no record",
       [] { test::write_file("ABC.EXP", test::read_file("ABC.EXP") + "garbage\n"); },
       "was damaged: its 664 bytes are no whole number of records"},
      {"written over in place",
       [] {
         std::string bytes = test::read_file("ABC.EXP");
         bytes.replace(82 * 2, 12, "CRS9  ABC   ");
         test::write_file("ABC.EXP", bytes);
       },
       "was overwritten: its record 3 no longer holds the record this run read"},
      {"its end record made a tombstone",
       [] {
         std::string bytes = test::read_file("ABC.EXP");
         bytes.replace(bytes.size() - 82, 12, std::string(ISAM_TOMBSTONE));
         test::write_file("ABC.EXP", bytes);
       },
       "lost its end record"},
      {"replaced by a link to another experiment",
       [write_other] {
         write_other();
         fs::remove("ABC.EXP");
         fs::create_symlink("OTHER.EXP", "ABC.EXP");
       },
       "was replaced by a symbolic link to OTHER.EXP"},
      {"replaced by a named pipe",
       [] {
         fs::remove("ABC.EXP");
         ASSERT_EQ(::mkfifo("ABC.EXP", 0644), 0);
       },
       "was replaced by a named pipe (FIFO)"},
      {"replaced by a folder",
       [] {
         fs::remove("ABC.EXP");
         fs::create_directory("ABC.EXP");
       },
       "was replaced by a directory"},
      {"replaced by a file without an end record",
       [] {
         std::vector<Record> records = stored_drawing();
         records.pop_back();
         test::write_exp("OTHER.NEW", records);
         fs::rename("OTHER.NEW", "ABC.EXP");
       },
       "was replaced by a file without an end record"},
  };
}

TEST_F(ExpSafety, AFileChangedByNoRunIsNamedAndNothingIsStoredInIt) {
  for (const NotARun& other : not_runs()) {
    for (const OwnChange& own : own_changes()) {
      SCOPED_TRACE(std::string(other.what) + ", then " + own.what);
      clear_folder();
      test::write_exp("ABC.EXP", stored_drawing());
      int unit = 11, ios = 0;
      OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
      ASSERT_EQ(ios, 0);
      other.change();
      std::map<std::string, std::string> left;
      for (const std::string& f : files_here())
        if (!fs::is_directory(f) && !fs::is_fifo(f)) left[f] = test::read_file(f);
      test::Terminal term;
      const RunStop stop = test::expect_stop([&] { own.change(unit); });
      EXPECT_EQ(stop.status, EXIT_REFUSED);
      EXPECT_EQ(stop.text, "");
      EXPECT_EQ(term.output(), " **** ERROR - While this run had ABC.EXP open, it " + other.said + " ****\n"
                                   " It is no longer the experiment file this run read: nothing is stored in it\n");
      test::close_files();
      for (const auto& [f, bytes] : left) EXPECT_EQ(test::read_file(f), bytes) << f;
      std::vector<std::string> names;
      for (const auto& [f, bytes] : left) names.push_back(f);
      if (fs::is_fifo("ABC.EXP") || fs::is_directory("ABC.EXP")) names.insert(names.begin(), "ABC.EXP");
      EXPECT_EQ(files_here(), names) << "a file made or removed";
    }
  }
}

// A change waits while another run changes the file, and says so when the
// wait is long; the change is then made on what the other run left.
TEST_F(ExpSafety, AChangeWaitsForAnotherRunsChangeAndSaysSo) {
  test::write_exp("ABC.EXP", stored_drawing());
  test::Terminal term;
  int unit = 11, ios = 0;
  OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
  ASSERT_EQ(ios, 0);

  // The other run: holds the lock for a while, then stores its record.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open("ABC.EXP", O_RDWR);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(90);
    if (::write(ready[1], "x", 1) != 1) ::_exit(91);
    ::usleep(1500000);
    const std::string record = test::exp_record(kOthers.first, kOthers.second);
    if (::lseek(fd, 0, SEEK_END) < 0 || ::write(fd, record.data(), record.size()) != 82) ::_exit(92);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  WRITEXP(unit, "      DESCR ", "  Rutile, stored by this run");
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(waited, 1.0);
  EXPECT_EQ(term.output(), " **** Waiting for another run to finish its change of ABC.EXP ****\n");
  CLSEXP(unit, "KEEP");
  const Records got = test::live_records("ABC.EXP");
  EXPECT_EQ(got.at(kOthers.first), trimmed(kOthers.second));
  EXPECT_EQ(got.at("      DESCR "), "  Rutile, stored by this run");
}

// Where the file another run put in place cannot be opened (one the run's
// user may not read), a change stops the run with the error named, and the
// other run's file stays as it is: the change is never made on the replaced
// file, where it would be lost unseen.
TEST_F(ExpSafety, AChangeThatCannotOpenTheFileAnotherRunPutInPlaceStopsTheRun) {
  test::write_exp("ABC.EXP", stored_drawing());
  ::chmod("ABC.EXP", 0666);
  const int status = test::as_ordinary_user([] {
    test::Terminal term;
    int unit = 11, ios = 0;
    int code = 10;
    OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
    if (ios != 0) return 12;
    other_runs()[2].change();
    ::chmod("ABC.EXP", 0);
    try {
      WRITEXP(unit, "CRS1    PNAM", "  Rutile, named by this run");
    } catch (const RunStop& s) {
      code = s.status;
    }
    test::write_file("out.txt", term.output());
    return code;
  });
  EXPECT_EQ(status, EXIT_REFUSED);
  EXPECT_EQ(test::read_file("out.txt"),
            " Runtime error number  13 on unit 11: Permission denied (ABC.EXP as another run left it)\n");
  const Records got = test::live_records("ABC.EXP");
  EXPECT_EQ(got.at(kOthers.first), trimmed(kOthers.second)) << "the other run's record";
  EXPECT_EQ(got.count("CRS1    PNAM"), 0u);
}

// A reading run opens the file for reading only: nothing it does can write.
TEST_F(ExpSafety, AReadingRunOpensTheFileForReadingOnly) {
  test::write_exp("ABC.EXP", stored_drawing());
  int unit = 11, ios = 0;
  OPNEXP("READ", "KEEP", "ABC.EXP", unit, ios);
  ASSERT_EQ(ios, 0);
  EXPECT_FALSE(unit_writable(unit));
  CLSEXP(unit, "KEEP");
  OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
  EXPECT_TRUE(unit_writable(unit));
}

// ---------------------------------------------------------------------------
// Owner, group, permissions and links of the replaced file

// Runs FN in a child process as user UID with group GID and the
// supplementary group GROUP; returns its exit status.
int as_user(uid_t uid, gid_t gid, gid_t group, const std::function<int()>& fn) {
  return test::in_child([&] { return ::setgroups(1, &group) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0; }, fn);
}

TEST_F(ExpSafety, TheRewrittenFileKeepsOwnerGroupAndPermissions) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to give files to other users";
  ::chmod(".", 0777);
  const struct {
    const char* who;
    uid_t uid;  // the run's user and group
    gid_t gid;
    mode_t mode;   // of the file, owned by user 1000, group 2000
    uid_t owner;   // the rewritten file's owner
    std::string said;
  } cases[] = {
      {"the superuser", 0, 0, 0640, 1000, ""},
      {"the superuser, a private file", 0, 0, 0600, 1000, ""},
      {"another member of the group", 65534, 65534, 0660, 65534,
       " **** The rewritten file ABC.EXP belongs to user 65534, group 2000 (before: user 1000, group 2000) ****\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    clear_folder();
    test::write_exp("ABC.EXP", stored_drawing());
    ASSERT_EQ(::chown("ABC.EXP", 1000, 2000), 0);
    ASSERT_EQ(::chmod("ABC.EXP", c.mode), 0);
    const int status = as_user(c.uid, c.gid, 2000, [] {
      test::Terminal term;
      // The copy is never open to more users than the file, at any step.
      cpyexp_step_hook = [](const char*) {
        struct stat copy {}, file {};
        if (::stat("ABC.NEW", &copy) == 0 && ::stat("ABC.EXP", &file) == 0 && (copy.st_mode & ~file.st_mode & 0777))
          ::_exit(80);
      };
      int unit = 11, ios = 0;
      OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
      if (ios != 0) return 81;
      CPYEXP(unit, "DELETE");
      CLSEXP(unit, "KEEP");
      test::write_file("said.txt", term.output());
      return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::read_file("said.txt"), c.said);
    struct stat st {};
    ASSERT_EQ(::stat("ABC.EXP", &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, 2000u);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(test::live_records("ABC.EXP").count("KVL1  ATM  2"), 1u);
    EXPECT_EQ(test::read_exp("ABC.EXP").size(), 7u) << "compacted";
  }
}

// A file reached by a symbolic link is replaced where it is: the link stays a
// link, the copy and the backup are made beside the file it leads to.
TEST_F(ExpSafety, AFileReachedByALinkIsReplacedWhereItIs) {
  fs::create_directory("data");
  test::write_exp("data/REAL.EXP", old_file(5));
  const std::string old_bytes = test::read_file("data/REAL.EXP");
  fs::create_symlink("data/REAL.EXP", "ABC.EXP");
  {
    test::Terminal quiet;
    open_shared("ABC.EXP");
  }
  EXPECT_TRUE(fs::is_symlink("ABC.EXP"));
  EXPECT_EQ(fs::read_symlink("ABC.EXP"), "data/REAL.EXP");
  EXPECT_EQ(test::live_records("data/REAL.EXP").at("     VERSION"), "    6");
  EXPECT_EQ(test::read_file("data/REAL.O01"), old_bytes);
  EXPECT_EQ(files_here(), (std::vector<std::string>{"ABC.EXP", "data"}));

  // A change after the conversion goes through the link as well.
  int unit = 11, ios = 0;
  OPNEXP("SHARED", "KEEP", "ABC.EXP", unit, ios);
  replace_records(unit, "KVL1  ATM", {{"KVL1   NATOM", "    1"}, {"KVL1  ATM  1", "    155501"}});
  CLSEXP(unit, "KEEP");
  EXPECT_TRUE(fs::is_symlink("ABC.EXP"));
  EXPECT_EQ(test::live_records("data/REAL.EXP").at("KVL1  ATM  1"), "    155501");
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator("data")) beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"REAL.EXP", "REAL.O01"}));
}

// ---------------------------------------------------------------------------
// Odd files under the experiment's name, and names that are none

// What stands under the name, what is asked of which programs, and what they
// must say.  Each run has a time limit: a run that waits for ever fails.
struct OddCase {
  std::string name;
  std::function<void()> make;       // makes the files in the run's folder
  std::vector<std::string> programs;
  std::string args;                 // the command line (for the shell)
  std::string input;
  std::string says;                 // what the terminal output must hold
  int status;
  bool ordinary_user = false;       // run as a user for whom permissions count
  std::function<void()> check = {}; // more to check, in the run's folder
};

const std::vector<std::string> kAllPrograms = {"kivel/kivel", "torv2map/torv2map", "torv2pdb/torv2pdb"};

// Rutile with a stored drawing, so that KIVEL's editors start at once.
const std::vector<Record> kStoredDrawing = test::rutile_with_drawing(
    {155501, 255501}, {"    1    1    2    2    1    1.8000    2.1000    0.0500"});
// A typed path of 265 characters in two folders.
const std::string kLongFolder = std::string(100, 'D') + "/" + std::string(100, 'E');
const std::string kLongName = kLongFolder + "/" + std::string(63, 'F');
// KIVEL without a screen: each editor changes its set and is left with X.
const std::string kEditBoth = "Z\nB\n\nB\nD\n1\nX\nM\nE\nX\nQ\n";

TEST_F(ExpSafety, OddFilesAreRefusedAndNamesAreNeverCut) {
  const std::string stored = [] {
    test::write_exp("stored.tmp", kStoredDrawing);
    std::string bytes = test::read_file("stored.tmp");
    fs::remove("stored.tmp");
    return bytes;
  }();
  auto unchanged = [stored](const char* file) {
    return [stored, file] { EXPECT_EQ(test::read_file(file), stored) << file; };
  };
  const std::string no_store = " will not be stored ****\n";
  const std::vector<OddCase> cases = {
      {"a named pipe", [] { ASSERT_EQ(::mkfifo("RUTILE.EXP", 0644), 0); }, kAllPrograms, "RUTILE", "Q\n",
       " ERROR - File RUTILE.EXP is a named pipe (FIFO), not an experiment file\n", EXIT_REFUSED},
      {"a link to a device", [] { fs::create_symlink("/dev/zero", "RUTILE.EXP"); }, kAllPrograms, "RUTILE", "Q\n",
       " ERROR - File RUTILE.EXP is a character device, not an experiment file\n", EXIT_REFUSED},
      {"a directory", [] { fs::create_directory("RUTILE.EXP"); }, kAllPrograms, "RUTILE", "Q\n",
       " ERROR - File RUTILE.EXP is a directory, not an experiment file\n", EXIT_REFUSED},
      {"a socket",
       [] {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strcpy(address.sun_path, "RUTILE.EXP");
         const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
         ::close(s);
         ASSERT_TRUE(bound);
       },
       kAllPrograms, "RUTILE", "Q\n", " ERROR - File RUTILE.EXP is a socket, not an experiment file\n", EXIT_REFUSED},
      {"a loop of links", [] { fs::create_symlink("RUTILE.EXP", "RUTILE.EXP"); }, kAllPrograms, "RUTILE", "Q\n",
       " ERROR - File RUTILE.EXP is a loop of symbolic links - check your directory\n"
       " Runtime error number  40 on unit 11: Too many levels of symbolic links\n",
       EXIT_REFUSED},
      {"a file that may not be read",
       [] {
         test::write_exp("RUTILE.EXP", kStoredDrawing);
         ::chmod("RUTILE.EXP", 0);
       },
       kAllPrograms, "RUTILE", "Q\n",
       " ERROR - File RUTILE.EXP may not be opened: permission denied\n"
       " Runtime error number  13 on unit 11: Permission denied\n",
       EXIT_REFUSED, true},
      {"a sparse file beyond the bound",
       [] {
         test::write_exp("RUTILE.EXP", kStoredDrawing);
         fs::resize_file("RUTILE.EXP", 90000000);
       },
       kAllPrograms, "RUTILE", "Q\n",
       " *** ERROR - RUTILE.EXP is 90000000 bytes long, more than 82000000 (1000000 records); it is not read ***\n",
       EXIT_REFUSED, false, [] { EXPECT_EQ(fs::file_size("RUTILE.EXP"), 90000000u); }},
      {"a name with a blank",
       [] {
         test::write_exp("MY RUN.EXP", kStoredDrawing);
         test::write_exp("MY.EXP", kStoredDrawing);
       },
       kAllPrograms, "'my run'", "Z\nB\n\nQ\n", " ERROR - The experiment name \"my run\" contains a blank\n",
       EXIT_REFUSED, false, [unchanged] {
         unchanged("MY.EXP")();
         unchanged("MY RUN.EXP")();
       }},
      {"a name with a blank, typed",
       [] {
         test::write_exp("MY RUN.EXP", kStoredDrawing);
         test::write_exp("MY.EXP", kStoredDrawing);
       },
       kAllPrograms, "", "my run\n", " ERROR - The experiment name \"my run\" contains a blank\n", EXIT_REFUSED,
       false, [unchanged] {
         unchanged("MY.EXP")();
         unchanged("MY RUN.EXP")();
       }},
      {"a typed name longer than the name, whose first 254 characters name another experiment",
       [] {
         fs::create_directories(kLongFolder);
         test::write_exp(kLongName.substr(0, 254) + ".EXP", kStoredDrawing);
         test::write_exp(kLongName + ".EXP", kStoredDrawing);
       },
       kAllPrograms, "", kLongName + "\n",
       " **** The line is longer than 255 characters - it is not taken ****\n", EXIT_REFUSED, false,
       [unchanged] {
         unchanged((kLongName.substr(0, 254) + ".EXP").c_str())();
         unchanged((kLongName + ".EXP").c_str())();
       }},
      {"a system file that reads past its size", [] { fs::create_symlink("/proc/self/pagemap", "RUTILE.EXP"); },
       kAllPrograms, "RUTILE", "Q\n",
       " *** ERROR - RUTILE.EXP holds more than its size of 0 bytes (it grows while it is read, or is no file of"
       " records); it is not read ***\n",
       EXIT_REFUSED},
      {"a file with another name",
       [] {
         test::write_exp("RUTILE.EXP", kStoredDrawing);
         fs::create_hard_link("RUTILE.EXP", "OTHER.EXP");
       },
       {"kivel/kivel"}, "RUTILE", kEditBoth,
       " **** RUTILE.EXP had other names (hard links): the rewritten file no longer shares its content with them"
       " ****\n",
       EXIT_NORMAL, false, [unchanged] {
         unchanged("OTHER.EXP")();
         EXPECT_EQ(test::live_records("RUTILE.EXP").at("KVL1   NATOM"), "    0");
       }},
      {"a read-only folder",
       [] {
         test::write_exp("RUTILE.EXP", kStoredDrawing);
         ::chmod("RUTILE.EXP", 0666);
         ::chmod(".", 0555);
       },
       {"kivel/kivel"}, "RUTILE", kEditBoth,
       " **** The experiment file RUTILE.EXP is in a read-only folder - the drawing array" + no_store, EXIT_NORMAL,
       true, [unchanged] {
         unchanged("RUTILE.EXP")();
         fs::permissions(".", fs::perms::all);
       }},
      {"a link into a read-only folder",
       [] {
         fs::create_directory("ro");
         test::write_exp("ro/REAL.EXP", kStoredDrawing);
         ::chmod("ro/REAL.EXP", 0666);
         ::chmod("ro", 0555);
         fs::create_symlink("ro/REAL.EXP", "RUTILE.EXP");
       },
       {"kivel/kivel"}, "RUTILE", kEditBoth,
       " **** The experiment file RUTILE.EXP is in a read-only folder - the bond selection controls" + no_store,
       EXIT_NORMAL, true, [unchanged] {
         unchanged("ro/REAL.EXP")();
         fs::permissions("ro", fs::perms::all);
       }},
  };
  // The cases run as an ordinary user are left out where no program can be
  // run as that user.
  const std::string no_ordinary_user = test::why_no_ordinary_user_runs();
  std::string left_out;
  int n = 0;
  for (const OddCase& c : cases) {
    if (c.ordinary_user && !no_ordinary_user.empty()) {
      left_out += (left_out.empty() ? "" : ", ") + c.name;
      continue;
    }
    for (const std::string& program : c.programs) {
      if (program == "kivel/kivel" && !test::kivel_built()) continue;
      SCOPED_TRACE(c.name + ", " + program);
      const fs::path folder = dir.path() / ("run" + std::to_string(++n));
      fs::create_directory(folder);
      fs::current_path(folder);
      c.make();
      fs::current_path(dir.path());
      const auto names = [&] {
        std::set<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(folder)) found.insert(e.path().string());
        return found;
      };
      const std::set<std::string> before = names();
      const test::BuiltRun r = test::run_built(program, c.args, c.input, "TORV_PLOT_DEVICE=/null timeout -k 1 20 ",
                                               folder, c.ordinary_user);
      EXPECT_NE(r.status, 124) << "the run waits for ever";
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
      EXPECT_NE(r.out.find(c.says), std::string::npos) << test::visible(r.out);
      if (c.status == EXIT_NORMAL) {
        EXPECT_EQ(r.out.find("Runtime error"), std::string::npos) << r.out;
      }
      fs::current_path(folder);
      if (c.check) c.check();
      fs::current_path(dir.path());
      EXPECT_EQ(names(), before) << "files made or removed";
    }
  }
  if (!left_out.empty()) GTEST_SKIP() << "left out (" << left_out << "): " << no_ordinary_user;
  if (!test::kivel_built()) GTEST_SKIP() << "KIVEL is not built (no PGPLOT library): its cases are left out";
}
}  // namespace
}  // namespace torv
