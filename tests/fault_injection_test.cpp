// Interrupted runs: every program run that changes the experiment file or
// writes an export is run once undisturbed, then again and again with a kill
// (or a full disk) injected on entering each of its file-changing system
// calls in turn.  After each such run the experiment file must be whole and
// hold either the records it held before or those of the undisturbed run;
// every export must be absent, the previous file, or the new one whole; a full
// disk must be reported; and running the same thing again must give exactly
// what the undisturbed run gave.
//
// The faults come from strace.  Without strace, or where tracing is not
// permitted, the tests are skipped.  Every call that touches a file is tried,
// and one terminal write of each stretch between two file changes;
// TORV_FAULT_CALLS limits them to an even sample of that many calls per
// system call (0: no limit; the sanitized build takes a small sample).
//
// Reads fail here too: each read of a run's own files fails once (or is
// interrupted), and so does each read of the rebuild of a file that is not
// made of records.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "expfile/keyed_index.h"
#include "runtime/layout.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "support/fixtures.h"
#include "support/kivel_fixture.h"
#include "support/run_fixtures.h"
#include "support/traced_run.h"

namespace torv::test {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Run kinds

// How an export is written: in one go (whole or not at all), or page by page
// through a session (whole pages kept).
enum class Written { Whole, Pages };

struct Output {
  std::string name;
  Written written = Written::Whole;
  std::optional<std::string> previous;  // a file that stands there before the run
};

struct RunKind {
  std::string name;     // test name
  std::string title;    // for the report
  std::string program;  // under the build folder
  std::string experiment;
  std::string input;
  std::function<void()> fixture;  // writes the experiment's files into the current folder
  std::vector<Output> outputs;
  bool hardcopy = false;        // a failed export may skip its page and go on
  bool keeps_records = false;   // the undisturbed run leaves the live records as they were
  bool changes_file = false;    // the run rewrites or stores into the experiment file
  std::function<void(const Snapshot&)> check_undisturbed;  // that the run does what it is here for
};

void PrintTo(const RunKind& kind, std::ostream* os) { *os << kind.title; }

std::vector<RunKind> run_kinds() {
  const std::string previous = "an export of an earlier run\n";
  const std::string kivel = "kivel/kivel", map = "torv2map/torv2map";
  std::vector<RunKind> kinds;
  for (int version : {0, 2, 5}) {
    RunKind k;
    k.name = "ConversionOfVersion" + std::to_string(version);
    k.title = "conversion v" + std::to_string(version);
    k.program = map;
    k.experiment = "MAP";
    k.input = "Q\n";
    k.fixture = [version] { old_map_experiment(version); };
    k.changes_file = true;
    k.check_undisturbed = [](const Snapshot& s) {
      EXPECT_EQ(text_of(s.live, "     VERSION").substr(0, 5), "    6");
      EXPECT_EQ(text_of(s.live, "HAP1 1PREFO1"), "   1.05000   1.00000   0.00000   0.00000   1.00000   YN    3");
      EXPECT_EQ(text_of(s.live, "HAP1 1PHSFR"), "   1.23456");
    };
    kinds.push_back(k);
  }

  RunKind k;
  k.program = kivel;
  k.experiment = "RUTILE";
  k.fixture = [] { write_exp("RUTILE.EXP", rutile_drawing()); };

  // Each editor left with X after a change (the records it stores are
  // checked), and left waiting for input when the input ends after a change
  // that empties its set (nothing may be stored).
  const struct {
    std::string name, title, change, emptying;
    std::vector<Record> stored;
  } editors[] = {
      {"BondEditor", "bond editor", "B\nI 1 2 1 2 1 1.8 2.1 0.05\n", "B\nD 1\n",
       {{"KVL1   NBOND", "    2"}, {"KVL1  BOND 2", "    1    2    1    2    1    1.8000    2.1000    0.0500"}}},
      {"ModelEditor", "model editor", "M\nA 155502 0\n", "M\nE\n",
       {{"KVL1   NATOM", "    5"}, {"KVL1  ATM  1", "    155501    255501    255503    255506    155502"}}},
  };
  for (const auto& e : editors) {
    k.name = e.name + "LeftWithX";
    k.title = e.title + ", X after a change";
    k.input = "A\nN\n\n" + e.change + "X\nQ\n";
    k.keeps_records = false;
    k.changes_file = true;
    k.check_undisturbed = [stored = e.stored](const Snapshot& s) {
      for (const auto& [key, text] : stored) EXPECT_EQ(text_of(s.live, key), text) << key;
    };
    kinds.push_back(k);
    k.name = e.name + "AtEndOfInput";
    k.title = e.title + ", input ends";
    k.input = "A\nN\n\n" + e.emptying;
    k.keeps_records = true;
    k.changes_file = false;
    k.check_undisturbed = {};
    kinds.push_back(k);
  }

  // Compaction of a file with a deleted record and a key stored twice.
  k.name = "CompactionAtQuit";
  k.changes_file = true;
  k.title = "compaction at Q";
  k.input = "A\nN\n\nQ\n";
  k.fixture = [] {
    write_exp("RUTILE.EXP", before_end(rutile_drawing(), {{std::string(ISAM_TOMBSTONE), "deleted record"},
                                                          {"CRS1  ABC   ", "  5.000000  5.000000  3.000000"}}));
  };
  k.keeps_records = true;
  kinds.push_back(k);

  k.name = "PostScriptPage";
  k.title = "hardcopy, PostScript page";
  k.fixture = [] { write_exp("RUTILE.EXP", rutile_drawing()); };
  k.input = "Z\nB\n\nP\nQ\n";
  k.outputs = {{"RUTILE.PS", Written::Pages, std::nullopt}};
  k.hardcopy = true;
  k.keeps_records = false;
  k.check_undisturbed = [](const Snapshot& s) {
    const auto& ps = s.outputs.at("RUTILE.PS");
    ASSERT_TRUE(ps.has_value());
    EXPECT_NE(ps->find("showpage\n%%Trailer\n%%Pages: 1\n"), std::string::npos);
  };
  kinds.push_back(k);

  k.name = "EpsFile";
  k.title = "hardcopy, EPS file";
  k.input = "Z\nC\n\nP\nA title\nPLOT1\nY\nQ\n";
  k.outputs = {{"PLOT1.EPS", Written::Whole, previous}};
  k.check_undisturbed = [](const Snapshot& s) {
    const auto& eps = s.outputs.at("PLOT1.EPS");
    ASSERT_TRUE(eps.has_value());
    EXPECT_EQ(eps->rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
  };
  kinds.push_back(k);

  RunKind m;
  m.program = map;
  m.experiment = "MAP";
  m.fixture = [] { write_exp("MAP.EXP", map_fixture(14)); };
  const std::vector<std::tuple<const char*, const char*, const char*, const char*>> exports = {
      {"GridExport", "TORV2MAP E, ASCII grid", "E\nQ\n", "MAP_FOBS.grd"},
      {"Dsn6Export", "TORV2MAP O, DSN6 map", "O\nQ\n", "MAP_FOBS.DN6"},
      {"Ccp4Export", "TORV2MAP M, CCP4 map", "M\nQ\n", "MAP_FOBS.map"},
  };
  for (const auto& [name, title, input, file] : exports) {
    m.name = name;
    m.title = title;
    m.input = input;
    m.outputs = {{file, Written::Whole, previous}};
    const std::string out = file;
    m.check_undisturbed = [out, previous](const Snapshot& s) {
      const auto& bytes = s.outputs.at(out);
      ASSERT_TRUE(bytes.has_value());
      EXPECT_NE(*bytes, previous);
    };
    kinds.push_back(m);
  }

  m.name = "Ccp4NumberStored";
  m.changes_file = true;
  m.title = "TORV2MAP M, CCP4 number stored";
  m.fixture = [] { write_exp("MAP.EXP", map_fixture(0)); };
  m.input = "M\nQ\n";
  m.outputs = {{"MAP_FOBS.map", Written::Whole, std::nullopt}};
  m.check_undisturbed = [](const Snapshot& s) {
    EXPECT_EQ(text_of(s.live, "CRS1  SG SYM").substr(22), "   14");
    EXPECT_TRUE(s.outputs.at("MAP_FOBS.map").has_value());
  };
  kinds.push_back(m);

  RunKind p;
  p.name = "PdbFile";
  p.title = "TORV2PDB, NAME.ENT";
  p.program = "torv2pdb/torv2pdb";
  p.experiment = "RUTILE";
  p.fixture = [] { write_exp("RUTILE.EXP", rutile_records()); };
  p.outputs = {{"RUTILE.ENT", Written::Whole, previous}};
  p.keeps_records = true;
  p.check_undisturbed = [](const Snapshot& s) {
    const auto& ent = s.outputs.at("RUTILE.ENT");
    ASSERT_TRUE(ent.has_value());
    EXPECT_GE(ent->size(), 4u);
    EXPECT_EQ(ent->substr(ent->size() - 4), "END\n");
  };
  kinds.push_back(p);
  if (!kivel_built()) std::erase_if(kinds, [&](const RunKind& r) { return r.program == kivel; });
  return kinds;
}

// ---------------------------------------------------------------------------
// The sweep

// Where a file written page by page may stand after an interruption: at the
// start, between pages, or complete.
bool at_page_boundary(const std::string& got, const std::string& whole) {
  if (got.size() > whole.size() || whole.compare(0, got.size(), got) != 0) return false;
  if (got.empty() || got.size() == whole.size()) return true;
  const std::string tail = "showpage\n";
  if (got.size() >= tail.size() && got.compare(got.size() - tail.size(), tail.size(), tail) == 0) return true;
  return whole.compare(got.size(), 7, "%%Page:") == 0;
}

class FaultInjection : public ::testing::TestWithParam<RunKind> {
 protected:
  void SetUp() override {
    strace_ = strace_path();
    if (const std::string why = why_no_tracing(strace_, dir_.path(), dir_.path()); !why.empty()) GTEST_SKIP() << why;
    env_.emplace();
  }
  void TearDown() override { env_.reset(); }

  const RunKind& kind() const { return GetParam(); }
  std::string program() const { return built_program(kind().program); }
  std::string exp_name() const { return kind().experiment + ".EXP"; }

  // A fresh folder NAME holding the fixture and the previous exports.
  fs::path fresh(const std::string& name) {
    return fresh_folder(dir_.path(), name, [this] {
      kind().fixture();
      for (const Output& o : kind().outputs)
        if (o.previous) write_file(o.name, *o.previous);
    });
  }

  Exit run(const fs::path& dir, const std::vector<std::string>& wrapper) {
    std::vector<std::string> argv = wrapper;
    argv.push_back(program());
    argv.push_back(kind().experiment);
    return run_in(dir, dir_.path(), argv);
  }

  Snapshot snapshot(const fs::path& dir, const Exit& e) const {
    std::vector<std::string> outputs;
    for (const Output& o : kind().outputs) outputs.push_back(o.name);
    return snapshot_of(dir, dir_.path(), e, exp_name(), outputs);
  }


  // What is wrong with the experiment file and the exports after an
  // interrupted run.
  void check_left(const Snapshot& s, std::vector<std::string>& problems) const {
    if (!s.damage.empty()) {
      problems.push_back(exp_name() + " " + s.damage);
    } else if (s.live != old_.live && s.live != new_.live) {
      problems.push_back(exp_name() + " holds neither the old nor the new records: against the new, " +
                         difference(s.live, new_.live) + "; against the old, " + difference(s.live, old_.live));
    }
    for (const Output& o : kind().outputs) {
      const auto& got = s.outputs.at(o.name);
      const auto& want = new_.outputs.at(o.name);
      if (!got) {
        if (o.previous) problems.push_back("the previous " + o.name + " is gone");
        continue;
      }
      if (want && *got == *want) continue;
      if (o.previous && *got == *o.previous) continue;
      if (o.written == Written::Pages && want && at_page_boundary(*got, *want)) continue;
      problems.push_back(o.name + " is cut or wrong (" + std::to_string(got->size()) + " bytes, the whole file " +
                         (want ? std::to_string(want->size()) : std::string("absent")) + ")");
    }
  }

  // What is wrong with a run that met a full disk at CALL.
  void check_reported(const Call& call, const Snapshot& s, std::vector<std::string>& problems) const {
    // A file that cannot be deleted may stay, and a call that fails in the
    // undisturbed run too is one the run expects to fail.
    if (call.name.rfind("unlink", 0) == 0 || call.failed) return;
    for (const std::string& f : s.files)
      if (!new_.files.count(f) && !old_.files.count(f)) problems.push_back(f + " is left behind");
    if (call.terminal) return;
    const bool goes_on = kind().hardcopy && call.becomes != exp_name();
    if (s.exit.status == 0 && !goes_on) problems.push_back("the run ends with status 0");
    std::vector<std::string> names = call.files;
    names.push_back(call.becomes);
    names.push_back(exp_name());
    for (const Output& o : kind().outputs) names.push_back(o.name);
    const std::set<std::string> before = line_set(new_.talk);
    bool said = false;
    for (const std::string& line : line_set(s.talk)) {
      if (before.count(line)) continue;
      for (const std::string& n : names) said = said || (!n.empty() && line.find(n) != std::string::npos);
    }
    if (!said) problems.push_back("no message names the file that could not be written");
  }

  // The same run again, undisturbed, must give the undisturbed result; or,
  // when the interrupted run had already stored its change, what the run
  // gives on the changed file (an editor's insertion made twice, say).
  void check_repeat(const fs::path& dir, const Snapshot& left, std::vector<std::string>& problems) {
    const bool changed = left.damage.empty() && left.live == new_.live && new_.live != old_.live;
    const Snapshot& want = changed ? twice_ : new_;
    const Snapshot s = snapshot(dir, run(dir, {}));
    if (s.exit.status != want.exit.status)
      problems.push_back("the repeated run ends with status " + std::to_string(s.exit.status) + ", not " +
                         std::to_string(want.exit.status));
    if (!s.damage.empty()) problems.push_back("after the repeated run " + exp_name() + " " + s.damage);
    else if (s.live != want.live) problems.push_back("the repeated run leaves other records: " + difference(s.live, want.live));
    for (const Output& o : kind().outputs)
      if (s.outputs.at(o.name) != want.outputs.at(o.name))
        problems.push_back("the repeated run leaves another " + o.name);
  }

  // The fixture as it stands (old_), the run undisturbed (new_), traced for
  // the calls NAMES, which CALLS receives in their order, and the run made
  // again from the fixture and once more on what it left (twice_).
  void run_undisturbed(const std::vector<std::string>& names, std::vector<Call>& calls) {
    write_file(dir_.path() / "stdin.txt", kind().input);
    const fs::path before = fresh("before");
    old_ = snapshot(before, Exit{});
    ASSERT_EQ(old_.damage, "") << "the fixture";
    old_bytes_ = read_file(before / exp_name());
    const fs::path plain = fresh("undisturbed");
    const std::string log = (dir_.path() / "trace.log").string();
    new_ = snapshot(plain, run(plain, traced_by(strace_, log, names)));
    ASSERT_EQ(new_.damage, "") << new_.talk;
    ASSERT_FALSE(new_.exit.hung);
    if (kind().keeps_records) {
      EXPECT_TRUE(new_.live == old_.live) << "an undisturbed run changes the stored records: "
                                          << difference(new_.live, old_.live);
    }
    if (kind().check_undisturbed) {
      SCOPED_TRACE("the undisturbed run");
      kind().check_undisturbed(new_);
    }
    if (HasFailure()) {
      const std::size_t tail = std::min<std::size_t>(new_.talk.size(), 1500);
      std::cout << "The undisturbed run ends with:\n" << new_.talk.substr(new_.talk.size() - tail) << "\n";
    }

    // The run is repeatable: a second undisturbed run from the fixture gives
    // the same.  Then it is made once more on what it left.
    {
      std::vector<std::string> problems;
      const fs::path again = fresh("again");
      check_repeat(again, old_, problems);
      ASSERT_TRUE(problems.empty()) << "the run is not repeatable: " << problems.front();
      twice_ = snapshot(again, run(again, {}));
      ASSERT_EQ(twice_.damage, "") << twice_.talk;
    }

    calls = parse_trace(read_file(log), plain, names);
    ASSERT_FALSE(calls.empty()) << "no calls traced";
  }

  // A file of the experiment's own family (NAME.EXP, NAME.NEW, NAME.Ohh),
  // which the run changes only through the experiment file.
  bool experiment_family(const std::string& f) const {
    const std::string stem = kind().experiment + ".";
    if (std::any_of(kind().outputs.begin(), kind().outputs.end(), [&](const Output& o) { return o.name == f; }))
      return false;
    return f == exp_name() || f == stem + "NEW" || (f.rfind(stem + "O", 0) == 0 && f.size() == exp_name().size());
  }

  // The files of S that neither the fixture nor the undisturbed run leaves: a
  // copy or another partial file left behind.
  void check_no_leftover(const Snapshot& s, std::vector<std::string>& problems) const {
    for (const std::string& f : s.files)
      if (!old_.files.count(f) && !new_.files.count(f)) problems.push_back(f + " is left behind");
  }

  test::TempDir dir_;
  std::string strace_;
  std::optional<TracedRunEnvironment> env_;
  Snapshot old_, new_;
  std::string old_bytes_;  // the experiment file of the fixture
  Snapshot twice_;  // the run made again on what the undisturbed run left
};

TEST_P(FaultInjection, EveryCallKilledOrGivenAFullDisk) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<Call> calls;
  run_undisturbed(kFileCalls, calls);
  if (HasFatalFailure()) return;
  // Every call that touches a file; of the terminal writes, the first of
  // each stretch between two file changes (a kill at any later one of the
  // stretch finds the files in the same state).
  const std::size_t limit = calls_limit();
  std::vector<Call> tried;
  std::string per_call;
  bool sampled = false;
  std::vector<bool> first_of_stretch(calls.size(), false);
  bool in_stretch = false;  // a terminal write has come since the last file change
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].no_file) continue;
    first_of_stretch[i] = calls[i].terminal && !in_stretch;
    in_stretch = calls[i].terminal;
  }
  for (const std::string& name : kFileCalls) {
    std::vector<Call> files, terminal;
    std::size_t traced = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].name != name) continue;
      ++traced;
      if (calls[i].no_file) continue;
      if (!calls[i].terminal) files.push_back(calls[i]);
      else if (first_of_stretch[i]) terminal.push_back(calls[i]);
    }
    if (traced == 0) continue;
    const std::vector<Call> f = even_sample(files, limit), t = even_sample(terminal, limit);
    sampled = sampled || f.size() < files.size() || t.size() < terminal.size();
    per_call += " " + name + " " + std::to_string(f.size() + t.size()) + "/" + std::to_string(traced);
    tried.insert(tried.end(), f.begin(), f.end());
    tried.insert(tried.end(), t.begin(), t.end());
  }

  std::vector<std::string> failures;
  for (const Call& call : tried) {
    for (const bool full_disk : {false, true}) {
      const fs::path dir = fresh("point");
      const std::string fault = full_disk ? "error=ENOSPC" : "signal=SIGKILL";
      const Exit e = run(dir, fault_at(strace_, call.name, call.nth, fault));
      const Snapshot s = snapshot(dir, e);
      std::vector<std::string> problems;
      if (e.hung) problems.push_back("the run hangs");
      if (!full_disk && e.signal != SIGKILL)
        problems.push_back("the run never reaches the call (it ends with status " + std::to_string(e.status) + ")");
      check_left(s, problems);
      if (full_disk) check_reported(call, s, problems);
      check_repeat(dir, s, problems);
      for (const std::string& p : problems)
        failures.push_back((full_disk ? "ENOSPC at " : "kill at ") + call.label() + ": " + p);
    }
  }

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::ostringstream report;
  report << kind().title << ": " << 2 * tried.size() << " points (" << tried.size()
         << " calls, each killed and failed with ENOSPC; tried/traced:" << per_call
         << "; one terminal write per stretch between file changes"
         << (sampled ? ", the rest an even sample of " + std::to_string(limit) + " per call" : "") << "), "
         << static_cast<int>(seconds + 0.5) << " s, " << failures.size() << " failed\n";
  for (const std::string& f : failures) report << "  " << f << "\n";
  std::cout << report.str() << std::flush;
  EXPECT_TRUE(failures.empty()) << failures.size() << " points failed (listed above)";
}

// Each read of the run's own files (the experiment file and the files
// beside it, the element data, standard input) fails once with EIO: the run
// stops with a status that is not 0 and names the error, and changes
// nothing after it; an experiment file that the run had not changed yet is
// left byte for byte as it was, with no copy or backup beside it.  Each such
// read is also interrupted once (EINTR): the run reads again and ends exactly
// as it ends undisturbed.
TEST_P(FaultInjection, EveryReadFailedOrInterrupted) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> names = kReadCalls;
  names.insert(names.end(), kFileCalls.begin(), kFileCalls.end());
  std::vector<Call> calls;
  run_undisturbed(names, calls);
  if (HasFatalFailure()) return;

  const fs::path plain = dir_.path() / "undisturbed";
  struct Read {
    Call call;
    bool after_change;  // the experiment file was changed before it
  };
  std::vector<Read> reads;
  bool changed = false;
  for (const Call& c : calls) {
    const bool is_read = std::find(kReadCalls.begin(), kReadCalls.end(), c.name) != kReadCalls.end();
    if (!is_read) {
      if (!c.terminal && !c.no_file && !c.failed)
        for (const std::string& f : c.files) changed = changed || experiment_family(f);
      continue;
    }
    const bool own = c.input || c.path.rfind(plain.string() + "/", 0) == 0 || base_name(c.path) == "atmdata.dat";
    if (own && !c.failed) reads.push_back({c, changed});
  }
  ASSERT_FALSE(reads.empty()) << "no reads traced";
  const std::vector<Read> tried = even_sample(reads, calls_limit());

  std::vector<std::string> failures;
  for (const Read& r : tried) {
    const Call& call = r.call;
    for (const bool interrupted : {false, true}) {
      const fs::path dir = fresh("point");
      const Exit e =
          run(dir, fault_at(strace_, call.name, call.nth, std::string("error=") + (interrupted ? "EINTR" : "EIO")));
      const Snapshot s = snapshot(dir, e);
      std::vector<std::string> problems;
      if (e.hung) problems.push_back("the run hangs");
      if (interrupted) {
        if (e.status != new_.exit.status) problems.push_back("the run ends with status " + std::to_string(e.status));
        if (!s.damage.empty()) problems.push_back(exp_name() + " " + s.damage);
        else if (s.live != new_.live) problems.push_back("other records: " + difference(s.live, new_.live));
        if (s.outputs != new_.outputs) problems.push_back("other exports");
        if (s.talk != new_.talk) problems.push_back("says other things: " + s.talk.substr(0, 2000));
      } else {
        if (e.status == 0) problems.push_back("the run ends with status 0");
        if (s.talk.find(std::strerror(EIO)) == std::string::npos) problems.push_back("no message names the error");
        check_left(s, problems);
        if (s.files.count(kind().experiment + ".NEW")) problems.push_back(kind().experiment + ".NEW is left behind");
        if (!r.after_change) {
          if (read_file(dir / exp_name()) != old_bytes_) problems.push_back(exp_name() + " is changed");
          for (const std::string& f : s.files)
            if (experiment_family(f) && !old_.files.count(f)) problems.push_back(f + " is left behind");
        }
        check_repeat(dir, s, problems);
      }
      for (const std::string& p : problems)
        failures.push_back((interrupted ? "EINTR at " : "EIO at ") + call.label() + " (" + call.path + "): " + p);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::ostringstream report;
  report << kind().title << ": " << 2 * tried.size() << " points (" << tried.size() << " of " << reads.size()
         << " reads, each failed with EIO and interrupted), " << static_cast<int>(seconds + 0.5) << " s, "
         << failures.size() << " failed\n";
  for (const std::string& f : failures) report << "  " << f << "\n";
  std::cout << report.str() << std::flush;
  EXPECT_TRUE(failures.empty()) << failures.size() << " points failed (listed above)";
}

// The calls of the status family (fstat, newfstatat) in the strace LOG that
// look at the file PATH through a descriptor, numbered as strace counts each
// call.
std::vector<Call> status_calls_on(const std::string& log, const std::string& path) {
  std::vector<Call> found;
  std::map<std::string, int> count;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("resumed>") != std::string::npos) continue;
    for (const std::string name : {"fstat", "newfstatat"}) {
      const std::size_t at = line.find(" " + name + "(");
      if (at == std::string::npos) continue;
      Call c;
      c.name = name;
      c.nth = ++count[name];
      c.path = path;
      c.files = {base_name(path)};
      // The first argument, a descriptor shown with its file.
      const std::size_t from = at + name.size() + 2;
      const std::size_t comma = line.find(',', from);
      if (line.substr(from, comma - from).find("<" + path + ">") != std::string::npos) found.push_back(c);
    }
  }
  return found;
}

// Each step of a change of the experiment file (a store, a compaction, a
// conversion: every call that creates, writes, flushes, links, renames or
// removes a file of the experiment's family) gets an interrupt, a
// termination and a hang-up in turn: the run ends as the programs end on
// those signals (status 1), the experiment file holds the old records or the
// new ones, whole, no copy or other partial file is left, and the run made
// again ends as undisturbed.  Each status call on the copy fails once (EIO):
// the run says so or goes on, and leaves no copy either.
// The runs that change the experiment file.
class ExperimentChange : public FaultInjection {};

TEST_P(ExperimentChange, EveryStepOfAChangeEndedByASignalLeavesNoCopy) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> names = kFileCalls;
  names.insert(names.end(), {"openat", "fstat", "newfstatat"});
  std::vector<Call> calls;
  run_undisturbed(names, calls);
  if (HasFatalFailure()) return;
  std::vector<Call> steps;
  for (const Call& c : calls) {
    if (c.terminal || c.no_file || c.failed || c.name == "fstat" || c.name == "newfstatat") continue;
    if (std::any_of(c.files.begin(), c.files.end(), [&](const std::string& f) { return experiment_family(f); }) &&
        (c.name != "openat" || c.files.size() == 1))
      steps.push_back(c);
  }
  // Only the opens that make a file: those of the copy.
  std::erase_if(steps, [&](const Call& c) {
    return c.name == "openat" && c.files.front() != kind().experiment + ".NEW";
  });
  ASSERT_TRUE(std::any_of(steps.begin(), steps.end(), [](const Call& c) { return c.name != "openat"; }))
      << kind().title << " changes no experiment file";
  const fs::path copy = dir_.path() / "undisturbed" / (kind().experiment + ".NEW");
  const std::vector<Call> status = status_calls_on(read_file(dir_.path() / "trace.log"), copy.string());
  const std::vector<Call> tried = even_sample(steps, calls_limit());

  std::vector<std::string> failures;
  for (const Call& call : tried) {
    for (const char* signal : {"SIGINT", "SIGTERM", "SIGHUP"}) {
      const fs::path dir = fresh("point");
      const Exit e = run(dir, fault_at(strace_, call.name, call.nth, std::string("signal=") + signal));
      const Snapshot s = snapshot(dir, e);
      std::vector<std::string> problems;
      if (e.hung) problems.push_back("the run hangs");
      if (e.status != 1) problems.push_back("the run ends with status " + std::to_string(e.status));
      const std::string said = std::string(signal) == "SIGINT" ? "Interrupt\n" : "Killed\n";
      if (s.talk.find(said) == std::string::npos) problems.push_back("it does not say " + said);
      check_left(s, problems);
      check_no_leftover(s, problems);
      check_repeat(dir, s, problems);
      for (const std::string& p : problems) failures.push_back(std::string(signal) + " at " + call.label() + ": " + p);
    }
  }
  for (const Call& call : status) {
    const fs::path dir = fresh("point");
    const Exit e = run(dir, fault_at(strace_, call.name, call.nth, "error=EIO"));
    const Snapshot s = snapshot(dir, e);
    std::vector<std::string> problems;
    if (e.hung) problems.push_back("the run hangs");
    if (e.status != 0 && s.talk.find(std::strerror(EIO)) == std::string::npos)
      problems.push_back("the run ends with status " + std::to_string(e.status) + " and no message names the error");
    check_left(s, problems);
    check_no_leftover(s, problems);
    check_repeat(dir, s, problems);
    for (const std::string& p : problems) failures.push_back("EIO at " + call.label() + ": " + p);
  }

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::ostringstream report;
  report << kind().title << ": " << 3 * tried.size() + status.size() << " points (" << tried.size() << " of "
         << steps.size() << " steps of the change, each given SIGINT, SIGTERM and SIGHUP; " << status.size()
         << " status calls on the copy failed with EIO), " << static_cast<int>(seconds + 0.5) << " s, "
         << failures.size() << " failed\n";
  for (const std::string& f : failures) report << "  " << f << "\n";
  std::cout << report.str() << std::flush;
  EXPECT_TRUE(failures.empty()) << failures.size() << " points failed (listed above)";
}

std::string kind_name(const ::testing::TestParamInfo<RunKind>& run) { return run.param.name; }

INSTANTIATE_TEST_SUITE_P(Runs, FaultInjection, ::testing::ValuesIn(run_kinds()), kind_name);

std::vector<RunKind> changing_runs() {
  std::vector<RunKind> kinds = run_kinds();
  std::erase_if(kinds, [](const RunKind& k) { return !k.changes_file; });
  return kinds;
}

INSTANTIATE_TEST_SUITE_P(Runs, ExperimentChange, ::testing::ValuesIn(changing_runs()), kind_name);

// The rebuild of a file that is not made of records (80-byte records without
// line ends, or lines of text) reads the whole old file before it writes the
// new one: a read that fails at any point leaves the old file in place, as
// it was, with no rebuilt copy and no backup, and says so; a read that is
// interrupted is made again and the rebuild ends as without it.
TEST(RebuildReads, AFailedReadLeavesTheOldFileAndAnInterruptedOneIsMadeAgain) {
  const std::string strace = strace_path();
  test::TempDir dir;
  if (const std::string why = why_no_tracing(strace, dir.path(), dir.path()); !why.empty()) GTEST_SKIP() << why;
  const std::string driver = built_program("tests/drivers/rebuild_driver");
  if (!fs::exists(driver)) GTEST_SKIP() << "the rebuild driver is not built";
  const TracedRunEnvironment env;
  // Enough records that the old file takes several reads.
  std::string records, lines;
  for (int i = 0; i < 2000; ++i) {
    const std::string line = fixed_text(layout_format("('CRS1AT',I5,'A  atom ',I5)", {i, i}), 80);
    records += line;
    lines += std::string(trimmed(line)) + "\n";
  }
  // The end record makes the text no whole number of 80-byte records, which
  // the rebuild would take it for.
  lines += "ZZZZZZZZZZZZ  Last EXP file record\n";
  const struct {
    const char* what;
    std::string bytes;
    std::size_t records;
  } cases[] = {{"80-byte records", records, 2000}, {"lines of text", lines, 2001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto fresh = [&](const std::string& name) {
      return fresh_folder(dir.path(), name, [&] { write_file("ABC.EXP", c.bytes); });
    };
    const fs::path plain = fresh("undisturbed");
    const std::string log = (dir.path() / "trace.log").string();
    write_file(dir.path() / "stdin.txt", "");
    const Exit undisturbed =
        run_in(plain, dir.path(), wrapped(traced_by(strace, log, kReadCalls), {driver, "ABC"}));
    ASSERT_EQ(undisturbed.status, 0) << read_file(dir.path() / "stdout.txt");
    const std::string rebuilt = read_file(plain / "ABC.EXP");
    const std::size_t old_record = c.bytes.find('\n') == std::string::npos ? 80 : 0;  // else lines
    ASSERT_EQ(rebuilt.size(), c.records * 82);
    std::vector<Call> reads;
    for (const Call& call : parse_trace(read_file(log), plain, kReadCalls))
      if (call.path == (plain / "ABC.EXP").string() && !call.failed) reads.push_back(call);
    ASSERT_GE(reads.size(), 2u) << "the old file is read in several pieces";

    for (const Call& call : reads) {
      for (const bool interrupted : {false, true}) {
        SCOPED_TRACE(std::string(interrupted ? "EINTR at " : "EIO at ") + call.label());
        const fs::path point = fresh("point");
        const std::string fault = std::string("error=") + (interrupted ? "EINTR" : "EIO");
        const Exit e =
            run_in(point, dir.path(), wrapped(fault_at(strace, call.name, call.nth, fault), {driver, "ABC"}));
        const std::string talk = read_file(dir.path() / "stdout.txt") + read_file(dir.path() / "stderr.txt");
        EXPECT_FALSE(e.hung);
        EXPECT_FALSE(fs::exists(point / "ABC.NEW"));
        if (interrupted) {
          EXPECT_EQ(e.status, 0) << talk;
          EXPECT_TRUE(same_records(read_file(point / "ABC.EXP"), rebuilt, 82));
          EXPECT_TRUE(same_records(read_file(point / "ABC.CRP"), c.bytes, old_record));
        } else {
          EXPECT_EQ(e.status, EXIT_REFUSED) << talk;
          EXPECT_TRUE(same_records(read_file(point / "ABC.EXP"), c.bytes, old_record));
          EXPECT_FALSE(fs::exists(point / "ABC.CRP"));
          EXPECT_NE(talk.find(" *** ERROR - Conversion failed, error number     5 ***\n"
                              " The original file is still ABC.EXP\n"),
                    std::string::npos)
              << talk;
        }
      }
    }
  }
}

}  // namespace
}  // namespace torv::test
