// Links planted by another user of a shared folder.  While a run makes its
// change of the experiment file (a conversion, an editor's set and the
// compaction at Q), it is held inside each of its calls from the making of
// its copy NAME.NEW up to the rename that puts the copy in place (strace
// delays the call); another process then puts a symbolic link to a file of
// its own (mode 600) at NAME.NEW, or at the backup's name NAME.O01, and the
// run is let go.  The linked file is never written, cut or removed, the link
// stays as it was put, the experiment file holds its old records or the new
// ones, whole, and a run that could not make its change says so, naming the
// file, and ends with status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/kivel_fixture.h"
#include "support/run_fixtures.h"
#include "support/traced_run.h"

namespace torv::test {
namespace {

namespace fs = std::filesystem;

struct Change {
  std::string title;
  std::string program;  // under the build folder
  std::string experiment;
  std::string input;
  std::function<void()> fixture;
  bool backup;  // the change keeps the old file as NAME.O01
};

const std::string kVictim = "another user's file\n";

// Traced runs in a folder of their own (strace, the folder, the streams and
// the environment of the single traced runs of the map program).
class PlantedLinks : public TracedMapRun {};

TEST_F(PlantedLinks, NothingPlantedAtTheCopyOrTheBackupIsWrittenThrough) {

  std::vector<Change> changes = {
      {"a conversion", "torv2map/torv2map", "MAP", "Q\n", [] { old_map_experiment(5); }, true},
  };
  if (kivel_built())
    changes.push_back({"the model editor's set and the compaction at Q", "kivel/kivel", "RUTILE",
                       "A\nN\n\nM\nA 155502 0\nX\nQ\n", [] { write_exp("RUTILE.EXP", rutile_drawing()); }, false});

  int points = 0;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.title);
    const std::string exp = c.experiment + ".EXP", copy = c.experiment + ".NEW";
    const std::vector<std::string> command = {built_program(c.program), c.experiment};
    auto fresh = [&](const std::string& name) {
      return fresh_folder(top.path(), name, [&] {
        c.fixture();
        write_file("VICTIM.TXT", kVictim);
        fs::permissions("VICTIM.TXT", fs::perms::owner_read | fs::perms::owner_write);
      });
    };
    write_file(streams / "stdin.txt", c.input);
    const fs::path before = fresh("before");
    const Live old_live = live_records(before / exp);
    const std::set<std::string> old_files = file_names(before);
    const fs::path plain = fresh("undisturbed");
    const std::string log = (top.path() / "trace.log").string();
    std::vector<std::string> names = kFileCalls;
    names.push_back("openat");
    ASSERT_EQ(run_in(plain, streams, wrapped(traced_by(strace, log, names), command)).status, 0)
        << read_file(streams / "stdout.txt");
    const Live new_live = live_records(plain / exp);
    const std::set<std::string> new_files = file_names(plain);

    // Each call from the open that makes the copy to the rename that puts it
    // in place, that rename left out: whatever another process does to the
    // name at or after the rename is done to the experiment's own file.
    std::vector<Call> held_at;
    bool making = false;
    for (const Call& call : parse_trace(read_file(log), plain, names)) {
      const bool names_copy = !call.files.empty() && call.files.front() == copy;
      if (call.name == "openat" && names_copy) making = true;
      if (making && call.name.rfind("rename", 0) == 0 && names_copy) making = false;
      if (making && !call.terminal && !call.no_file && (call.name != "openat" || names_copy))
        held_at.push_back(call);
    }
    ASSERT_GE(held_at.size(), 3u) << "the copy is made, written and flushed";

    std::vector<std::string> plants = {copy};
    if (c.backup) plants.push_back(c.experiment + ".O01");
    for (const Call& call : held_at) {
      for (const std::string& plant : plants) {
        SCOPED_TRACE("a link at " + plant + ", the run held at " + call.label());
        ++points;
        const fs::path dir = fresh("point");
        HeldRun held(dir, streams, strace, (top.path() / "held.log").string(), call.name, call.nth, command);
        ASSERT_TRUE(held.inside()) << "the run never reaches the call";
        fs::remove(dir / plant);
        fs::create_symlink("VICTIM.TXT", dir / plant);
        const Exit e = held.finish();
        const std::string talk = read_file(streams / "stdout.txt") + read_file(streams / "stderr.txt");

        EXPECT_FALSE(e.hung);
        EXPECT_EQ(read_file(dir / "VICTIM.TXT"), kVictim) << "written through the link";
        EXPECT_EQ(fs::status(dir / "VICTIM.TXT").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(fs::is_symlink(dir / plant)) << "the link is gone";
        ASSERT_EQ(exp_damage(dir / exp), "") << talk;
        const Live live = live_records(dir / exp);
        EXPECT_TRUE(live == old_live || live == new_live) << difference(live, new_live);
        if (e.status != 0) {
          EXPECT_EQ(e.status, 1) << talk;
          EXPECT_NE(talk.find(plant), std::string::npos) << "the file is not named: " << talk;
        }
        for (const std::string& f : file_names(dir)) {
          const bool backup = f.rfind(c.experiment + ".O", 0) == 0 && f != plant;
          EXPECT_TRUE(old_files.count(f) || new_files.count(f) || f == plant || backup) << f << " is left behind";
        }
      }
    }
  }
  std::printf("[ %d points: a link planted at the copy or the backup while the run was held ]\n", points);
}

}  // namespace
}  // namespace torv::test
