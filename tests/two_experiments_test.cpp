// Two experiments whose names begin alike, RUN and RUN.EXPT1, in one folder,
// each changed by a run at the same time: the run on one is held inside each
// call of its change from the making of its copy to the rename that puts it
// in place (strace delays the call) while the run on the other makes its whole
// change.  Each experiment has its own copy and backup names, so both runs
// end as they end alone, each file holds its own run's change, and each
// backup holds its own experiment's old file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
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

const std::vector<std::string> kNames = {"RUN", "RUN.EXPT1"};

// Traced runs in a folder of their own (strace, the folder, the streams and
// the environment of the single traced runs of the map program).
class TwoExperiments : public TracedMapRun {};

TEST_F(TwoExperiments, RunsOnRunAndRunExpt1AtOnceKeepTheirOwnCopiesAndBackups) {

  // Each change, and the fixture that makes its experiment NAME in the
  // current folder.
  const struct {
    const char* title;
    std::string program;
    std::string input;
    std::function<void(const std::string&)> make;
    bool backup;
  } changes[] = {
      {"conversions", "torv2map/torv2map", "Q\n",
       [](const std::string& name) {
         old_map_experiment(5);
         fs::rename("MAP.EXP", name + ".EXP");
         fs::rename("MAP.FOB", name + ".FOB");
       },
       true},
      {"the model editor's sets and the compactions at Q", "kivel/kivel", "A\nN\n\nM\nA 155502 0\nX\nQ\n",
       [](const std::string& name) { write_exp(name + ".EXP", rutile_drawing()); }, false},
  };
  int points = 0;
  for (const auto& c : changes) {
    if (c.program == "kivel/kivel" && !kivel_built()) continue;
    SCOPED_TRACE(c.title);
    // Each experiment's file, told apart by its title.
    auto fixture = [&] {
      for (const std::string& name : kNames) {
        c.make(name);
        std::vector<Record> records = read_exp(name + ".EXP");
        for (auto& r : records)
          if (r.first == "      DESCR ") r.second = "  Experiment " + name;
        write_exp(name + ".EXP", records);
      }
    };
    auto command = [&](const std::string& name) { return std::vector<std::string>{built_program(c.program), name}; };
    write_file(streams / "stdin.txt", c.input);
    const fs::path before = fresh_folder(top.path(), "before", fixture);
    // Each run alone: what it makes of its experiment, and the calls of its
    // change.
    std::map<std::string, Live> alone;
    std::map<std::string, std::vector<Call>> steps;
    const fs::path plain = fresh_folder(top.path(), "alone", fixture);
    std::vector<std::string> names = kFileCalls;
    names.push_back("openat");
    for (const std::string& name : kNames) {
      const std::string log = (top.path() / "trace.log").string();
      ASSERT_EQ(run_in(plain, streams, wrapped(traced_by(strace, log, names), command(name))).status, 0)
          << read_file(streams / "stdout.txt");
      alone[name] = live_records(plain / (name + ".EXP"));
      bool making = false;
      for (const Call& call : parse_trace(read_file(log), plain, names)) {
        const bool copy = !call.files.empty() && call.files.front() == name + ".NEW";
        if (call.name == "openat" && copy) making = true;
        if (making && !call.terminal && !call.no_file && (call.name != "openat" || copy)) steps[name].push_back(call);
        if (making && call.name.rfind("rename", 0) == 0 && copy) making = false;
      }
      ASSERT_GE(steps[name].size(), 3u) << name;
    }
    std::set<std::string> files_alone = file_names(plain);

    for (std::size_t h = 0; h < kNames.size(); ++h) {
      const std::string& held_name = kNames[h];
      const std::string& other_name = kNames[1 - h];
      for (const Call& call : steps[held_name]) {
        SCOPED_TRACE("the run on " + held_name + " held at " + call.label());
        ++points;
        const fs::path dir = fresh_folder(top.path(), "point", fixture);
        const fs::path held_streams = top.path() / "held", other_streams = top.path() / "other";
        fs::create_directories(held_streams);
        fs::create_directories(other_streams);
        write_file(held_streams / "stdin.txt", c.input);
        write_file(other_streams / "stdin.txt", c.input);
        HeldRun held(dir, held_streams, strace, (top.path() / "held.log").string(), call.name, call.nth,
                     command(held_name));
        ASSERT_TRUE(held.inside()) << "the run never reaches the call";
        const Exit other = run_in(dir, other_streams, command(other_name));
        const Exit e = held.finish();
        EXPECT_EQ(other.status, 0) << read_file(other_streams / "stdout.txt");
        EXPECT_EQ(e.status, 0) << read_file(held_streams / "stdout.txt");
        for (const std::string& name : kNames) {
          EXPECT_EQ(live_records(dir / (name + ".EXP")), alone[name]) << name << " holds another run's change";
          if (c.backup) {
            EXPECT_EQ(read_file(dir / (name + ".O01")), read_file(before / (name + ".EXP"))) << name;
          }
        }
        EXPECT_EQ(file_names(dir), files_alone);
      }
    }
  }
  std::printf("[ %d points: one run held at a call of its change while the other made its own ]\n", points);
}

}  // namespace
}  // namespace torv::test
