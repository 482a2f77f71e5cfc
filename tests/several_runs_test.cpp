// Several runs at once.  Two runs change the same experiment file: one is held
// inside each of its file-changing calls in turn (strace delays the call)
// while the other runs meanwhile, and is let go only once the other has met
// it: has ended, or waits for the held run's change and says so.  Both must
// end as they end alone, say nothing that is not true (a line that a run says
// alone, or when it runs after the other, or that it waits for the other),
// leave the file whole with both changes in it, and leave no file that the two
// runs one after the other do not leave.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "expfile/keyed_index.h"
#include "support/fixtures.h"
#include "support/fourier_map.h"
#include "support/kivel_fixture.h"
#include "support/run_fixtures.h"
#include "support/traced_run.h"

namespace torv::test {
namespace {

namespace fs = std::filesystem;

struct Party {
  std::string program;  // under the build folder
  std::string input;
};

struct Overlap {
  std::string name, title;
  std::string experiment;
  std::function<void()> fixture;
  Party first, second;
  bool both_held = true;  // each run is held in turn; otherwise only FIRST
  std::function<void(const Live&)> check;  // that both changes are in the file
};

void PrintTo(const Overlap& o, std::ostream* os) { *os << o.title; }

// Rutile with its stored drawing and a small Fourier map beside it, so that
// the plotting program and the map program work on one experiment.
void rutile_with_map() {
  const int mdiv[3] = {8, 8, 8}, mstart[3] = {0, 0, 0}, msteps[3] = {5, 5, 5};
  const FourierMapSpec map = map_in_sections(
      3, mdiv, mstart, msteps, [](int ix, int iy, int iz) { return static_cast<float>(ix - iy + 2 * iz) - 1.0f; });
  const int words = write_fourier_map("RUTILE.FOB", map);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%10d", words);
  std::vector<Record> records = with_record(rutile_drawing(), {" EXPR FOBSRL", buf});
  records = with_record(records, {"  FOUR CDAT1", "FOBS        1"});
  write_exp("RUTILE.EXP", records);
}

std::vector<Overlap> overlaps() {
  const std::string kivel = "kivel/kivel", map = "torv2map/torv2map";
  const Party compaction{kivel, "A\nN\n\nQ\n"};
  const Party number{map, "M\nQ\n"};
  auto number_stored = [](const Live& live) {
    EXPECT_EQ(text_of(live, "CRS1  SG SYM").substr(0, 27), "P 42/m n m              136");
  };
  std::vector<Overlap> out;
  out.push_back({"TwoCompactions", "two compactions at Q", "RUTILE",
                 [] {
                   write_exp("RUTILE.EXP", before_end(rutile_drawing(),
                                                      {{std::string(ISAM_TOMBSTONE), "deleted record"},
                                                       {"CRS1  ABC   ", "  5.000000  5.000000  3.000000"}}));
                 },
                 compaction, compaction, false, {}});
  out.push_back({"EditorStoreAndStoredNumber", "model editor's store and the CCP4 number", "RUTILE", rutile_with_map,
                 {kivel, "A\nN\n\nM\nA 155502 0\nX\nQ\n"}, number, true, [number_stored](const Live& live) {
                   number_stored(live);
                   EXPECT_EQ(text_of(live, "KVL1   NATOM"), "    5");
                 }});
  out.push_back({"StoredNumberDuringCompaction", "the CCP4 number and a compaction", "RUTILE", rutile_with_map,
                 compaction, number, true, number_stored});
  out.push_back({"ConversionStartedTwice", "a conversion started twice", "MAP", [] { old_map_experiment(5); },
                 {map, "Q\n"}, {map, "Q\n"}, false, [](const Live& live) {
                   EXPECT_EQ(text_of(live, "     VERSION").substr(0, 5), "    6");
                   EXPECT_EQ(text_of(live, "HAP1 1PHSFR"), "   1.23456");
                 }});
  if (!kivel_built())
    std::erase_if(out, [&](const Overlap& o) { return o.first.program == kivel || o.second.program == kivel; });
  return out;
}

class SeveralRuns : public ::testing::TestWithParam<Overlap> {
 protected:
  void SetUp() override {
    strace_ = strace_path();
    if (const std::string why = why_no_tracing(strace_, dir_.path(), make_streams("probe", "")); !why.empty())
      GTEST_SKIP() << why;
    env_.emplace();
  }
  void TearDown() override { env_.reset(); }

  const Overlap& overlap() const { return GetParam(); }
  fs::path exp_file(const fs::path& dir) const { return dir / (overlap().experiment + ".EXP"); }

  // A folder for the standard streams of one run, INPUT its input.
  fs::path make_streams(const std::string& name, const std::string& input) {
    const fs::path streams = dir_.path() / ("streams-" + name);
    fs::create_directories(streams);
    write_file(streams / "stdin.txt", input);
    return streams;
  }

  fs::path fresh(const std::string& name) { return fresh_folder(dir_.path(), name, overlap().fixture); }

  std::vector<std::string> argv_of(const Party& p, std::vector<std::string> wrapper = {}) const {
    wrapper.push_back(built_program(p.program));
    wrapper.push_back(overlap().experiment);
    return wrapper;
  }

  static std::string talk(const fs::path& streams) {
    return read_file(streams / "stdout.txt") + read_file(streams / "stderr.txt");
  }

  test::TempDir dir_;
  std::string strace_;
  std::optional<TracedRunEnvironment> env_;
};

TEST_P(SeveralRuns, OneHeldInEachOfItsChangesWhileTheOtherRuns) {
  const auto started = std::chrono::steady_clock::now();
  const Overlap& o = overlap();
  const std::string wait_line =
      " **** Waiting for another run to finish its change of " + o.experiment + ".EXP ****\n";
  struct Alone {
    Exit exit;
    std::set<std::string> lines;  // what the run says alone or after the other
  };
  // Each run alone, and the two one after the other in both orders: the
  // file they leave must not depend on the order.
  Alone alone[2];
  Live want;
  std::set<std::string> want_files;
  for (int order = 0; order < 2; ++order) {
    const Party& a = order == 0 ? o.first : o.second;
    const Party& b = order == 0 ? o.second : o.first;
    const fs::path dir = fresh("in-order");
    const fs::path sa = make_streams("a", a.input), sb = make_streams("b", b.input);
    const Exit ea = run_scripted_in(dir, sa, argv_of(a), a.input);
    const std::string ta = talk(sa);
    const Exit eb = run_scripted_in(dir, sb, argv_of(b), b.input);
    const std::string tb = talk(sb);
    ASSERT_EQ(exp_damage(exp_file(dir)), "") << ta << tb;
    Alone& first = alone[order], &second = alone[1 - order];
    first.exit = ea;
    second.exit.status = eb.status;  // the same as alone: checked below
    for (const std::string& l : line_set(ta)) first.lines.insert(l);
    for (const std::string& l : line_set(tb)) second.lines.insert(l);
    const Live live = live_records(exp_file(dir));
    if (order == 0) {
      want = live;
      want_files = file_names(dir);
      if (o.check) {
        SCOPED_TRACE("one after the other");
        o.check(live);
      }
    } else {
      EXPECT_TRUE(live == want) << "the order of the runs matters: " << difference(live, want);
      EXPECT_EQ(file_names(dir), want_files);
    }
    ASSERT_EQ(ea.status, 0) << ta;
    ASSERT_EQ(eb.status, 0) << tb;
  }

  std::vector<std::string> failures;
  int points = 0;
  for (int held_one = 0; held_one < (o.both_held ? 2 : 1); ++held_one) {
    const Party& held = held_one == 0 ? o.first : o.second;
    const Party& other = held_one == 0 ? o.second : o.first;
    // The held run's file-changing calls, from a traced run alone.
    const fs::path plain = fresh("traced");
    const std::string log = (dir_.path() / "trace.log").string();
    run_in(plain, make_streams("traced", held.input),
           argv_of(held, traced_by(strace_, log, kFileCalls)));
    std::vector<Call> calls;
    for (const Call& c : parse_trace(read_file(log), plain))
      if (!c.terminal && !c.no_file) calls.push_back(c);
    ASSERT_FALSE(calls.empty());
    // An even sample keeps the sweep short: the first and last calls, and
    // calls between.
    for (const Call& call : even_sample(calls, 7)) {
      ++points;
      const fs::path dir = fresh("point");
      const fs::path sh = make_streams("held", held.input), so = make_streams("other", other.input);
      // Held on entering the call for as long as strace's delay lasts, a
      // minute; it is let go sooner once the other run has met it.
      HeldRun held_run(dir, sh, strace_, (dir_.path() / "held.log").string(), call.name, call.nth, argv_of(held));
      const bool inside = held_run.inside();
      // The other run meets the held one: it ends while the held run is
      // inside the call, or it waits for the held run's change and says so.
      const pid_t other_pid = start_in(dir, so, argv_of(other));
      Exit eo;
      bool other_ended = false, met = false;
      for (int wait = 0; wait < 6000 && inside && !met; ++wait) {
        int st = 0;
        if (waitpid(other_pid, &st, WNOHANG) == other_pid) {
          eo.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
          eo.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
          other_ended = met = true;
        } else if (read_file(so / "stdout.txt").find(wait_line) != std::string::npos) {
          met = true;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      const Exit eh = held_run.finish();
      if (!other_ended) eo = wait_for(other_pid);
      std::vector<std::string> problems;
      if (!inside) problems.push_back("the held run never reaches the call");
      else if (!met) problems.push_back("the other run neither ends nor waits while the held run is inside the call");
      const std::string th = talk(sh), to = talk(so);
      const struct {
        const char* who;
        const Exit& exit;
        std::string said;
        const Alone& alone;
      } runs[] = {{"the held run", eh, th, alone[held_one]}, {"the other run", eo, to, alone[1 - held_one]}};
      for (const auto& r : runs) {
        if (r.exit.hung) problems.push_back(std::string(r.who) + " hangs");
        if (r.exit.status != r.alone.exit.status)
          problems.push_back(std::string(r.who) + " ends with status " + std::to_string(r.exit.status));
        std::string said = r.said;
        for (std::size_t p; (p = said.find(wait_line)) != std::string::npos;) said.erase(p, wait_line.size());
        for (const std::string& line : line_set(said))
          if (!r.alone.lines.count(line)) problems.push_back(std::string(r.who) + " says \"" + line + "\"");
      }
      const std::string damage = exp_damage(exp_file(dir));
      if (!damage.empty()) {
        problems.push_back(o.experiment + ".EXP " + damage);
      } else {
        const Live live = live_records(exp_file(dir));
        if (live != want) problems.push_back("the file holds other records: " + difference(live, want));
      }
      if (file_names(dir) != want_files) {
        std::string got;
        for (const std::string& f : file_names(dir)) got += " " + f;
        problems.push_back("the folder holds" + got);
      }
      for (const std::string& p : problems)
        failures.push_back((held_one == 0 ? "first" : "second") + std::string(" run held at ") + call.label() + ": " + p);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << o.title << ": " << points << " points, " << static_cast<int>(seconds + 0.5) << " s, "
            << failures.size() << " problems\n";
  for (const std::string& f : failures) std::cout << "  " << f << "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " problems (listed above)";
}

std::string overlap_name(const ::testing::TestParamInfo<Overlap>& o) { return o.param.name; }

INSTANTIATE_TEST_SUITE_P(Runs, SeveralRuns, ::testing::ValuesIn(overlaps()), overlap_name);

}  // namespace
}  // namespace torv::test
