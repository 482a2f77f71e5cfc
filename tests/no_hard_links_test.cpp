// A file system without hard links.
//
// Where a second link to a file is refused, the backup of a converted file is
// made by a copy: the run leaves the backup whole and the experiment file in
// place, and a run killed at any of its renames leaves a whole experiment
// file (old or converted) and no backup that is not the whole old file.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run_fixtures.h"
#include "support/traced_run.h"

namespace torv::test {
namespace {

namespace fs = std::filesystem;

class NoHardLinks : public TracedMapRun {};

TEST_F(NoHardLinks, TheBackupIsACopyAndTheFileStaysAtEveryRename) {
  write_file(streams / "stdin.txt", "Q\n");
  auto fresh = [&](const std::string& name) { return fresh_folder(top.path(), name, [] { old_map_experiment(5); }); };
  const std::string links = "link,linkat", renames = "rename,renameat,renameat2";
  const std::string no_links = "inject=" + links + ":error=EPERM";

  const fs::path plain = fresh("plain");
  const std::string old_bytes = read_file(plain / "MAP.EXP");
  const Live old_live = live_records(plain / "MAP.EXP");
  const std::string log = (top.path() / "trace.log").string();
  const Exit e = run_in(plain, streams, {strace, "-f", "-y", "-o", log, "-e", "trace=" + links + "," + renames, "-e",
                                          no_links, program, "MAP"});
  ASSERT_EQ(e.status, 0) << read_file(streams / "stdout.txt");
  ASSERT_EQ(exp_damage(plain / "MAP.EXP"), "");
  const Live new_live = live_records(plain / "MAP.EXP");
  EXPECT_EQ(text_of(new_live, "     VERSION").substr(0, 5), "    6");
  EXPECT_EQ(read_file(plain / "MAP.O01"), old_bytes);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(plain)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"MAP.EXP", "MAP.FOB", "MAP.O01"}));

  std::vector<Call> calls;
  for (const Call& c : parse_trace(read_file(log), plain))
    if (c.name.rfind("rename", 0) == 0) calls.push_back(c);
  ASSERT_GE(calls.size(), 2u) << "the backup and the copy each take their name by a rename";
  for (const Call& call : calls) {
    SCOPED_TRACE("killed at " + call.label());
    const fs::path dir = fresh("point");
    const Exit k = run_in(dir, streams, {strace, "-f", "-o", "/dev/null", "-e", "trace=" + links + "," + call.name, "-e",
                                         no_links, "-e",
                                         "inject=" + call.name + ":signal=SIGKILL:when=" + std::to_string(call.nth),
                                         program, "MAP"});
    EXPECT_EQ(k.signal, SIGKILL);
    ASSERT_EQ(exp_damage(dir / "MAP.EXP"), "");
    const Live live = live_records(dir / "MAP.EXP");
    EXPECT_TRUE(live == old_live || live == new_live) << "neither the old records nor the converted ones";
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("MAP.O", 0) == 0) {
        EXPECT_EQ(read_file(entry.path()), old_bytes) << name;
      }
    }
  }
}

}  // namespace
}  // namespace torv::test
