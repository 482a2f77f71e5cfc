// The plotting program's stored drawing records: the model editor (M) and
// the bond-selection editor (B) replace their stored set whole when they are
// left with X, and a run that ends inside an editor leaves the stored set,
// and the whole file, as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/kivel_fixture.h"
#include "support/traced_run.h"

namespace torv {
namespace {

using test::Record;

// The start of a run on rutile with a stored drawing, whose automatic
// sequence loads the array and the controls without questions.
const std::string START = "Z\nB\n\n";

const std::string BOND1 = "    1    1    2    2    1    1.8000    2.1000    0.0500";
const std::string BOND2 = "    2    2    2    2    1    2.4000    2.6000    0.0300";

// The drawing records of phase 1 in a file.
std::map<std::string, std::string> drawing_records(const std::string& file) {
  std::map<std::string, std::string> out;
  for (const auto& [key, text] : test::read_exp(file))
    if (key.starts_with("KVL1")) out[key] = text;
  return out;
}

struct StoreCase {
  std::string name;
  std::string input;  // after START; the input ends where the run is to end
  std::map<std::string, std::string> stored;  // empty: the file is unchanged, byte for byte
};

TEST(KivelStore, EditorsReplaceTheirSetWholeAtXAndNothingWithoutIt) {
  const std::vector<long> codes = {155501, 255501, 255503, 255506, 355501, 355503, 355505};
  const std::vector<StoreCase> cases = {
      {"M: erased, input ends before X", "M\nE\n", {}},
      {"M: a code deleted, input ends before X", "M\nD\nA\n255503\n0\n", {}},
      {"M: erased and left with X",
       "M\nE\nX\nQ\n",
       {{"KVL1   NATOM", "    0"}, {"KVL1   NBOND", "    2"}, {"KVL1  BOND 1", BOND1}, {"KVL1  BOND 2", BOND2}}},
      {"B: a control deleted, input ends before X", "B\nD\n1\n", {}},
      {"B: a control deleted and left with X",
       "B\nD\n1\nX\nQ\n",
       {{"KVL1   NATOM", "    7"},
        {"KVL1  ATM  1", "    155501    255501    255503    255506    355501    355503"},
        {"KVL1  ATM  2", "    355505"},
        {"KVL1   NBOND", "    1"},
        {"KVL1  BOND 1", BOND2}}},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::write_exp("RUTILE.EXP", test::rutile_with_drawing(codes, {BOND1, BOND2}));
    const std::string before = test::read_file("RUTILE.EXP");
    const test::KivelRun r = test::run_kivel("RUTILE", START + c.input);
    if (c.stored.empty()) {
      EXPECT_NE(r.status, 0) << "the input ended inside the editor";
      EXPECT_EQ(test::read_file("RUTILE.EXP"), before) << r.out;
    } else {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(drawing_records("RUTILE.EXP"), c.stored) << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists("RUTILE.NEW"));
  }
}

TEST(KivelStore, AReadOnlyFileIsLeftAsItIsAndTheEditorsSaySo) {
  if (const std::string why = test::why_no_ordinary_user_runs(); !why.empty()) GTEST_SKIP() << why;
  test::TempDir dir;
  test::write_exp("RUTILE.EXP", test::rutile_with_drawing({155501, 255501}, {BOND1, BOND2}));
  const std::string before = test::read_file("RUTILE.EXP");
  std::filesystem::permissions("RUTILE.EXP", std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
  const test::KivelRun r = test::run_kivel("RUTILE", START + "B\nD\n1\nX\nM\nE\nX\nQ\n", 0, true);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* what : {"the drawing array", "the bond selection controls"})
    EXPECT_NE(r.out.find(std::string(" **** The experiment file RUTILE.EXP is read-only - ") + what +
                         " will not be stored ****\n"),
              std::string::npos)
        << what;
  EXPECT_EQ(r.out.find("Runtime error"), std::string::npos) << r.out;
  EXPECT_EQ(test::read_file("RUTILE.EXP"), before);
  EXPECT_FALSE(std::filesystem::exists("RUTILE.NEW"));
}

// While an editor is open, something other than a run changes RUTILE.EXP:
// cuts it short, puts a link to another experiment in its place, or a named
// pipe.  At X the run says what became of the file, never that another run
// stored the set; it stores nothing (the other experiment keeps its records),
// shows no internal error number, and ends with status 1.
TEST(KivelStore, AFileChangedUnderAnOpenEditorIsNamedAndNothingIsStoredInIt) {
  if (!test::kivel_built()) GTEST_SKIP() << "KIVEL is not built (no PGPLOT library)";
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    std::function<void()> change;  // in the run's folder
    std::string said;
  } cases[] = {
      {"cut short", [] { fs::resize_file("RUTILE.EXP", 82 * 4); }, "it was cut short (to 328 bytes from"},
      {"replaced by a link to another experiment",
       [] {
         fs::remove("RUTILE.EXP");
         fs::create_symlink("OTHER.EXP", "RUTILE.EXP");
       },
       "it was replaced by a symbolic link to OTHER.EXP"},
      {"replaced by a named pipe",
       [] {
         fs::remove("RUTILE.EXP");
         ASSERT_EQ(::mkfifo("RUTILE.EXP", 0644), 0);
       },
       "it was replaced by a named pipe (FIFO)"},
  };
  const std::string editor_prompt = "Enter model building command";
  test::TempDir top;
  const fs::path streams = top.path() / "streams";
  fs::create_directories(streams);
  const test::TracedRunEnvironment env;  // the headless plot device
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = test::fresh_folder(top.path(), "run", [] {
      test::write_exp("RUTILE.EXP", test::rutile_with_drawing({155501, 255501}, {BOND1}));
      test::write_exp("OTHER.EXP", test::rutile_with_drawing({155501}, {BOND2}));
    });
    const std::string other = test::read_file(dir / "OTHER.EXP");
    test::DrivenRun run(dir, streams, {test::built_program("kivel/kivel"), "RUTILE"});
    ASSERT_EQ(run.send(START + "M\n", {editor_prompt}), editor_prompt) << run.output();
    ASSERT_EQ(run.send("A 155502 0\n", {editor_prompt}), editor_prompt) << run.output();
    fs::current_path(dir);
    c.change();
    fs::current_path(top.path());
    run.send("X\nQ\n", {});
    const test::Exit e = run.finish();
    const std::string out = run.output();
    EXPECT_EQ(e.status, 1) << out;
    EXPECT_NE(out.find(" **** ERROR - While this run had RUTILE.EXP open, " + c.said), std::string::npos) << out;
    EXPECT_EQ(out.find("Another run"), std::string::npos) << out;
    EXPECT_EQ(out.find("Runtime error"), std::string::npos) << out;
    EXPECT_EQ(test::read_file(dir / "OTHER.EXP"), other) << "stored into the other experiment";
    EXPECT_FALSE(fs::exists(dir / "RUTILE.NEW"));
  }
}

}  // namespace
}  // namespace torv
