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
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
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
#include <thread>
#include <tuple>
#include <vector>

#include "expfile/keyed_index.h"
#include "runtime/layout.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "support/fixtures.h"
#include "support/fourier_map.h"
#include "support/kivel_fixture.h"

namespace torv::test {
namespace {

namespace fs = std::filesystem;

// The system calls that change files.
const std::vector<std::string> kFileCalls = {"write",  "pwrite64", "fsync",     "fdatasync", "rename", "renameat",
                                             "renameat2", "unlink", "unlinkat", "ftruncate", "link",   "linkat"};

// The system calls that read files.
const std::vector<std::string> kReadCalls = {"read", "pread64"};

// Calls that name their file by descriptor (the others by path).
bool by_descriptor(const std::string& call) {
  return call == "write" || call == "pwrite64" || call == "fsync" || call == "fdatasync" || call == "ftruncate" ||
         call == "read" || call == "pread64";
}

// The trace expression of the calls NAMES (a call this system lacks is left
// out rather than refused).
std::string trace_set(const std::vector<std::string>& names) {
  std::string set = "trace=";
  for (std::size_t i = 0; i < names.size(); ++i) set += (i ? ",?" : "?") + names[i];
  return set;
}


// ---------------------------------------------------------------------------
// Processes

std::string strace_path() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path p = fs::path(dir.empty() ? "." : dir) / "strace";
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

struct Exit {
  int status = -1;  // exit status; -1 when ended by a signal
  int signal = 0;   // the signal that ended it
  bool hung = false;
};

// Starts ARGV in DIR with STREAMS/stdin.txt as standard input and standard
// output and error going to STREAMS/stdout.txt and STREAMS/stderr.txt.  The
// process gets a group of its own.
pid_t start_in(const fs::path& dir, const fs::path& streams, const std::vector<std::string>& argv) {
  const std::string in = (streams / "stdin.txt").string(), out = (streams / "stdout.txt").string(),
                    err = (streams / "stderr.txt").string();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int fin = open(in.c_str(), O_RDONLY);
    const int fout = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int ferr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(dir.c_str()) != 0 || fin < 0 || fout < 0 || ferr < 0) _exit(126);
    dup2(fin, 0);
    dup2(fout, 1);
    dup2(ferr, 2);
    close(fin);
    close(fout);
    close(ferr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits for a process that start_in started (or one of its group, GROUP,
// that has become this process's child); the group is killed when the
// process runs longer than a minute.
Exit wait_for(pid_t pid, pid_t group = 0) {
  Exit e;
  if (pid < 0) return e;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int st = 0;
  auto pause = std::chrono::microseconds(200);
  while (waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      e.hung = true;
      kill(-(group != 0 ? group : pid), SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
  if (WIFEXITED(st)) e.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) e.signal = WTERMSIG(st);
  return e;
}

// Runs ARGV as start_in does and waits for it.
Exit run_in(const fs::path& dir, const fs::path& streams, const std::vector<std::string>& argv) {
  return wait_for(start_in(dir, streams, argv));
}

// ---------------------------------------------------------------------------
// The file-changing calls of a traced run

struct Call {
  std::string name;                // the system call
  int nth = 0;                     // its number among the calls of that name, from 1
  std::vector<std::string> files;  // names (without folder) of the files it touches
  std::string path;                // the whole name of the file of a call by descriptor
  bool terminal = false;           // a write to standard output or standard error
  bool input = false;              // a read of standard input
  bool folder = false;             // a flush of the folder itself
  bool no_file = false;            // a write to a pipe (the sanitizers' own probes)
  bool failed = false;             // it fails in the undisturbed run as well
  std::string becomes;             // what the file it touches is called at the end of the run

  std::string label() const {
    std::string s = name + " #" + std::to_string(nth) + " (";
    if (terminal) return s + "terminal)";
    if (folder) return s + "the folder)";
    for (std::size_t i = 0; i < files.size(); ++i) s += (i ? " -> " : "") + files[i];
    return s + ")";
  }
};

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

// The quoted strings among the arguments ARGS of a traced call.
std::vector<std::string> quoted(const std::string& args) {
  std::vector<std::string> out;
  for (std::size_t p = args.find('"'); p != std::string::npos; p = args.find('"', p + 1)) {
    std::string s;
    for (++p; p < args.size() && args[p] != '"'; ++p) {
      if (args[p] == '\\' && p + 1 < args.size()) ++p;
      s += args[p];
    }
    out.push_back(s);
  }
  return out;
}

// Reads an strace log written with -f -y of a run in FOLDER: one line per
// call, "PID name(args) = result"; the calls NAMES are taken.
std::vector<Call> parse_trace(const std::string& log, const fs::path& folder,
                              const std::vector<std::string>& names = kFileCalls) {
  std::vector<Call> calls;
  std::map<std::string, int> count;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::size_t p = line.find(' ');
    if (p == std::string::npos) continue;
    while (p < line.size() && line[p] == ' ') ++p;
    const std::string rest = line.substr(p);
    const std::size_t open = rest.find('(');
    if (open == std::string::npos || rest.find("resumed>") != std::string::npos) continue;
    Call c;
    c.name = rest.substr(0, open);
    if (std::find(names.begin(), names.end(), c.name) == names.end()) continue;
    c.nth = ++count[c.name];
    const std::size_t eq = rest.rfind(" = ");
    c.failed = eq != std::string::npos && rest.compare(eq + 3, 2, "-1") == 0;
    const std::string args = rest.substr(open + 1, eq == std::string::npos ? std::string::npos : eq - open - 1);
    if (by_descriptor(c.name)) {
      const std::size_t lt = args.find('<');
      const int fd = std::atoi(args.c_str());
      c.terminal = fd == 1 || fd == 2;
      c.input = fd == 0;
      if (lt != std::string::npos) {
        std::size_t gt = args.find(">,", lt);
        if (gt == std::string::npos) gt = args.find(">)", lt);
        if (gt == std::string::npos) gt = args.rfind('>');
        const std::string path = args.substr(lt + 1, gt - lt - 1);
        c.path = path;
        c.folder = fs::path(path) == folder;
        c.no_file = !c.terminal && path.rfind('/', 0) != 0;
        if (!c.folder) c.files.push_back(base_name(path));
      }
    } else {
      for (const std::string& s : quoted(args)) c.files.push_back(base_name(s));
    }
    calls.push_back(c);
  }
  // Follow every file through the renames and links after the call.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].files.empty()) continue;
    std::string name = calls[i].files.back();
    for (std::size_t j = i; j < calls.size(); ++j) {
      const Call& r = calls[j];
      const bool moves = r.name.rfind("rename", 0) == 0 || r.name.rfind("link", 0) == 0;
      if (moves && !r.failed && r.files.size() == 2 && r.files[0] == name) name = r.files[1];
    }
    calls[i].becomes = name;
  }
  return calls;
}

// ---------------------------------------------------------------------------
// What a run leaves behind

using Live = std::map<std::string, std::string>;

// Empty when FILE is a whole experiment file with a version record that
// reads; otherwise what is wrong with it.
std::string exp_damage(const fs::path& file) {
  if (!fs::exists(file)) return "is missing";
  const std::string bytes = read_file(file);
  if (bytes.empty() || bytes.size() % 82 != 0)
    return "is " + std::to_string(bytes.size()) + " bytes long, not whole records of 82 bytes";
  for (std::size_t p = 0; p < bytes.size(); p += 82)
    if (bytes.compare(p + 80, 2, "\r\n") != 0) return "record " + std::to_string(p / 82 + 1) + " does not end in CR LF";
  const Live live = live_records(file);
  const auto v = live.find("     VERSION");
  if (v == live.end()) return "has no version record";
  // The version number, (I5) in text columns 1-5.
  std::string number = v->second.substr(0, std::min<std::size_t>(5, v->second.size()));
  number.erase(0, number.find_first_not_of(' '));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
    return "has a version record that does not read: \"" + v->second + "\"";
  return {};
}

// The first difference between two sets of live records, and how many keys differ.
std::string difference(const Live& got, const Live& want) {
  int n = 0;
  std::string first;
  auto note = [&](const std::string& key, const std::string& g, const std::string& w) {
    if (n++ == 0) first = "\"" + key + "\" is " + g + ", should be " + w;
  };
  for (const auto& [key, text] : want) {
    const auto it = got.find(key);
    if (it == got.end()) note(key, "missing", "\"" + text + "\"");
    else if (it->second != text) note(key, "\"" + it->second + "\"", "\"" + text + "\"");
  }
  for (const auto& [key, text] : got)
    if (!want.count(key)) note(key, "\"" + text + "\"", "absent");
  return std::to_string(n) + " keys differ; " + first;
}

struct Snapshot {
  Exit exit;
  std::string talk;  // standard output and error
  std::string damage;
  Live live;
  std::map<std::string, std::optional<std::string>> outputs;
  std::set<std::string> files;
};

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
  std::function<void(const Snapshot&)> check_undisturbed;  // that the run does what it is here for
};

void PrintTo(const RunKind& kind, std::ostream* os) { *os << kind.title; }

const std::string kTorv = torv_folder();

// A small map of a monoclinic cell beside experiment MAP; CCP4 is the stored
// CCP4 space-group number (0: none stored).
std::vector<Record> map_fixture(int ccp4) {
  const float cell[6] = {7.5f, 8.25f, 9.0f, 90.0f, 101.5f, 90.0f};
  const int mdiv[3] = {8, 8, 8}, mstart[3] = {0, 0, 0}, msteps[3] = {5, 5, 5};
  const FourierMapSpec map = map_in_sections(
      3, mdiv, mstart, msteps, [](int ix, int iy, int iz) { return static_cast<float>(ix + 2 * iy - iz) - 1.5f; });
  const int words = write_fourier_map("MAP.FOB", map);
  return map_experiment("Fault fixture", cell, "P 21/c", ccp4, {{"FOBS", words}});
}

// Inserts RECORDS before the end record.
std::vector<Record> before_end(std::vector<Record> records, const std::vector<Record>& more) {
  records.insert(records.end() - 1, more.begin(), more.end());
  return records;
}

// The map experiment as a file of VERSION, with records of the old layouts
// that the steps from that version on convert: atom types, background,
// extinction, constraint codes, scale factors, preferred orientation and
// instrument records.
void old_map_experiment(int version) {
  std::vector<Record> records = map_fixture(0);
  records[0].second = "    " + std::to_string(version);
  std::vector<Record> old = {{" EXPR  NHST ", "    2"}, {" EXPR  HTYP1", "  PXC  SXC "}};
  if (version <= 0) {
    old.insert(old.end(), {{" EXPR  NATYP", "    1"},
                           {" EXPR ATYP 1", "SIV       " + std::string(40, '.') + "ABCDEFGHIJK1234567"},
                           {" EXPR FFAC1 ", "old form factors"}});
  }
  if (version <= 1) old.push_back({"HST  1BAKGD1", "   0.100000E+01   0.200000E+01   0.300000E+01  3  Y    0    N"});
  if (version <= 2) old.push_back({"HST  1EXTPOW", "   0.50000   1.00000"});
  if (version <= 4) {
    old.insert(old.end(), {{"LNCN     1", "    12" + std::string(12, ' ') + "3   "},
                           {"LEQV HOLD  1", "    12  " + std::string(8, ' ') + "  7 "}});
  }
  old.insert(old.end(), {{"HAP1 1SCALE ", "   1.23456"},
                         {"HAP1 2SCALE1", "   3.00000"},
                         {"HAP1 1PREFOR", "   1.05000   0.00000   0.00000   1.00000    Y    3"},
                         {"LEQV PRFO   ", "por"},
                         {"LEQV SCAL   ", "scale"},
                         {"INST  ICONS ", "instrument"}});
  write_exp("MAP.EXP", before_end(records, old));
}

// Rutile with a stored drawing of four positions and one bond control.
std::vector<Record> rutile_drawing() {
  return rutile_with_drawing({155501, 255501, 255503, 255506},
                             {"    1    1    2    2    1    1.8000    2.1000    0.0500"});
}

std::string text_of(const Live& live, const std::string& key) {
  const auto it = live.find(fixed_text(key, 12));
  return it == live.end() ? "<missing>" : it->second;
}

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
    k.check_undisturbed = [stored = e.stored](const Snapshot& s) {
      for (const auto& [key, text] : stored) EXPECT_EQ(text_of(s.live, key), text) << key;
    };
    kinds.push_back(k);
    k.name = e.name + "AtEndOfInput";
    k.title = e.title + ", input ends";
    k.input = "A\nN\n\n" + e.emptying;
    k.keeps_records = true;
    k.check_undisturbed = {};
    kinds.push_back(k);
  }

  // Compaction of a file with a deleted record and a key stored twice.
  k.name = "CompactionAtQuit";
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

// The distinct lines of TEXT.
std::set<std::string> line_set(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  return {lines.begin(), lines.end()};
}

// How many calls of each kind a run tries: every call by default; with a
// limit, an even sample of that many.
std::size_t calls_limit() {
  if (const char* v = std::getenv("TORV_FAULT_CALLS")) return static_cast<std::size_t>(std::atol(v));
#if defined(__SANITIZE_ADDRESS__)
  return 12;  // the sanitized programs are slow: a sample
#else
  return 0;
#endif
}

template <class T>
std::vector<T> even_sample(const std::vector<T>& calls, std::size_t limit) {
  if (limit == 0 || calls.size() <= limit) return calls;
  std::vector<T> out;
  for (std::size_t i = 0; i < limit; ++i)
    out.push_back(calls[limit == 1 ? 0 : i * (calls.size() - 1) / (limit - 1)]);
  return out;
}

// The environment of the traced runs, restored when it goes: the suite
// folder, the headless plot device, and no leak check (the leak checker cannot
// stop a traced program to look at its memory; the programs' leaks are
// checked by the tests that run them untraced).
class TracedRunEnvironment {
 public:
  TracedRunEnvironment() {
    setenv("torv", kTorv.c_str(), 1);
    setenv("TORV_PLOT_DEVICE", "/null", 1);
    if (const char* asan = std::getenv("ASAN_OPTIONS")) asan_options_ = asan;
    setenv("ASAN_OPTIONS", ((asan_options_ ? *asan_options_ + ":" : std::string()) + "detect_leaks=0").c_str(), 1);
  }
  ~TracedRunEnvironment() {
    unsetenv("torv");
    unsetenv("TORV_PLOT_DEVICE");
    if (asan_options_) setenv("ASAN_OPTIONS", asan_options_->c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
  }
  TracedRunEnvironment(const TracedRunEnvironment&) = delete;
  TracedRunEnvironment& operator=(const TracedRunEnvironment&) = delete;

 private:
  std::optional<std::string> asan_options_;
};

// Why runs cannot be traced here, "" when they can: STRACE is missing, or it
// may not trace (a container without ptrace).  STREAMS is a folder for the
// probe's standard streams.
std::string why_no_tracing(const std::string& strace, const fs::path& dir, const fs::path& streams) {
  if (strace.empty()) return "strace is not installed";
  write_file(streams / "stdin.txt", "");
  const Exit probe = run_in(dir, streams, {strace, "-f", "-o", "/dev/null", "-e", "trace=none", "/bin/true"});
  if (probe.status == 0) return "";
  return "strace cannot trace here (ptrace not permitted?): " + read_file(streams / "stderr.txt");
}

// A fresh folder NAME in ROOT holding what FIXTURE makes there.
fs::path fresh_folder(const fs::path& root, const std::string& name, const std::function<void()>& fixture) {
  const fs::path dir = root / name;
  fs::remove_all(dir);
  fs::create_directory(dir);
  fs::current_path(dir);
  fixture();
  fs::current_path(root);
  return dir;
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
  std::string program() const { return std::string(TORV_BINARY_DIR) + "/" + kind().program; }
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
    Snapshot s;
    s.exit = e;
    s.talk = read_file(dir_.path() / "stdout.txt") + read_file(dir_.path() / "stderr.txt");
    s.damage = exp_damage(dir / exp_name());
    if (s.damage.empty()) s.live = live_records(dir / exp_name());
    for (const Output& o : kind().outputs) {
      const fs::path f = dir / o.name;
      s.outputs[o.name] = fs::exists(f) ? std::optional<std::string>(read_file(f)) : std::nullopt;
    }
    for (const auto& entry : fs::directory_iterator(dir)) s.files.insert(entry.path().filename().string());
    return s;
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
    new_ = snapshot(plain, run(plain, {strace_, "-f", "-y", "-o", log, "-e", trace_set(names)}));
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
      const Exit e = run(dir, {strace_, "-f", "-o", "/dev/null", "-e", "trace=" + call.name, "-e",
                               "inject=" + call.name + ":" + fault + ":when=" + std::to_string(call.nth)});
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

  // A file of the experiment's own family (NAME.EXP, NAME.NEW, NAME.Ohh),
  // which the run changes only through the experiment file.
  const std::string stem = kind().experiment + ".";
  auto experiment_family = [&](const std::string& f) {
    if (std::any_of(kind().outputs.begin(), kind().outputs.end(), [&](const Output& o) { return o.name == f; }))
      return false;
    return f == exp_name() || f == stem + "NEW" || (f.rfind(stem + "O", 0) == 0 && f.size() == exp_name().size());
  };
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
      const Exit e = run(dir, {strace_, "-f", "-o", "/dev/null", "-e", "trace=" + call.name, "-e",
                               "inject=" + call.name + ":error=" + (interrupted ? "EINTR" : "EIO") +
                                   ":when=" + std::to_string(call.nth)});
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

std::string kind_name(const ::testing::TestParamInfo<RunKind>& run) { return run.param.name; }

INSTANTIATE_TEST_SUITE_P(Runs, FaultInjection, ::testing::ValuesIn(run_kinds()), kind_name);

// The rebuild of a file that is not made of records (80-byte records without
// line ends, or lines of text) reads the whole old file before it writes the
// new one: a read that fails at any point leaves the old file in place, as
// it was, with no rebuilt copy and no backup, and says so; a read that is
// interrupted is made again and the rebuild ends as without it.
TEST(RebuildReads, AFailedReadLeavesTheOldFileAndAnInterruptedOneIsMadeAgain) {
  const std::string strace = strace_path();
  test::TempDir dir;
  if (const std::string why = why_no_tracing(strace, dir.path(), dir.path()); !why.empty()) GTEST_SKIP() << why;
  const std::string driver = std::string(TORV_BINARY_DIR) + "/tests/drivers/rebuild_driver";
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
        run_in(plain, dir.path(), {strace, "-f", "-y", "-o", log, "-e", trace_set(kReadCalls), driver, "ABC"});
    ASSERT_EQ(undisturbed.status, 0) << read_file(dir.path() / "stdout.txt");
    const std::string rebuilt = read_file(plain / "ABC.EXP");
    ASSERT_EQ(rebuilt.size(), c.records * 82);
    std::vector<Call> reads;
    for (const Call& call : parse_trace(read_file(log), plain, kReadCalls))
      if (call.path == (plain / "ABC.EXP").string() && !call.failed) reads.push_back(call);
    ASSERT_GE(reads.size(), 2u) << "the old file is read in several pieces";

    for (const Call& call : reads) {
      for (const bool interrupted : {false, true}) {
        SCOPED_TRACE(std::string(interrupted ? "EINTR at " : "EIO at ") + call.label());
        const fs::path point = fresh("point");
        const Exit e = run_in(point, dir.path(),
                              {strace, "-f", "-o", "/dev/null", "-e", "trace=" + call.name, "-e",
                               "inject=" + call.name + ":error=" + (interrupted ? "EINTR" : "EIO") +
                                   ":when=" + std::to_string(call.nth),
                               driver, "ABC"});
        const std::string talk = read_file(dir.path() / "stdout.txt") + read_file(dir.path() / "stderr.txt");
        EXPECT_FALSE(e.hung);
        EXPECT_FALSE(fs::exists(point / "ABC.NEW"));
        if (interrupted) {
          EXPECT_EQ(e.status, 0) << talk;
          EXPECT_EQ(read_file(point / "ABC.EXP"), rebuilt);
          EXPECT_EQ(read_file(point / "ABC.CRP"), c.bytes);
        } else {
          EXPECT_EQ(e.status, EXIT_REFUSED) << talk;
          EXPECT_EQ(read_file(point / "ABC.EXP"), c.bytes);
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

// ---------------------------------------------------------------------------
// Several runs at once
//
// Two runs change the same experiment file: one is held inside each of its
// file-changing calls in turn (strace delays the call) while the other runs
// meanwhile, and is let go only once the other has met it: has ended, or
// waits for the held run's change and says so.  Both must end as they end
// alone, say nothing that is not true (a line that a run says alone, or when
// it runs after the other, or that it waits for the other), leave the file
// whole with both changes in it, and leave no file that the two runs one
// after the other do not leave.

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
    // A held run is let go by ending its tracer: the run, orphaned, then
    // becomes this process's child, so that its end can be waited for.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  void TearDown() override {
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    env_.reset();
  }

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
    wrapper.push_back(std::string(TORV_BINARY_DIR) + "/" + p.program);
    wrapper.push_back(overlap().experiment);
    return wrapper;
  }

  static std::string talk(const fs::path& streams) {
    return read_file(streams / "stdout.txt") + read_file(streams / "stderr.txt");
  }

  static std::set<std::string> folder(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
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
    const Exit ea = run_in(dir, sa, argv_of(a));
    const std::string ta = talk(sa);
    const Exit eb = run_in(dir, sb, argv_of(b));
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
      want_files = folder(dir);
      if (o.check) {
        SCOPED_TRACE("one after the other");
        o.check(live);
      }
    } else {
      EXPECT_TRUE(live == want) << "the order of the runs matters: " << difference(live, want);
      EXPECT_EQ(folder(dir), want_files);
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
           argv_of(held, {strace_, "-f", "-y", "-o", log, "-e", trace_set(kFileCalls)}));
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
      const std::string held_log = (dir_.path() / "held.log").string();
      fs::remove(held_log);
      // Held on entering the call for as long as strace's delay lasts, a
      // minute; it is let go sooner, by ending strace, once the other run
      // has met it.
      const pid_t tracer = start_in(dir, sh, argv_of(held, {strace_, "-f", "-o", held_log, "-e", "trace=" + call.name, "-e",
                                                             "inject=" + call.name + ":delay_enter=60000000:when=" +
                                                                 std::to_string(call.nth)}));
      // The held run is inside the call once strace has shown its entry,
      // on a line that begins with the run's process number.
      pid_t pid = -1;
      for (int wait = 0; wait < 4000 && pid < 0; ++wait) {
        const std::string text = read_file(held_log);
        int seen = 0;
        for (std::size_t p = text.find(" " + call.name + "("); p != std::string::npos && pid < 0;
             p = text.find(" " + call.name + "(", p + 1))
          if (++seen == call.nth) pid = std::atoi(text.c_str() + text.rfind('\n', p) + 1);
        if (pid < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const bool inside = pid > 0;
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
      Exit eh;
      if (inside) {
        kill(tracer, SIGKILL);
        waitpid(tracer, nullptr, 0);
        eh = wait_for(pid, tracer);
      } else {
        eh = wait_for(tracer);
      }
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
      if (folder(dir) != want_files) {
        std::string got;
        for (const std::string& f : folder(dir)) got += " " + f;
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

// ---------------------------------------------------------------------------
// Two runs' editors
//
// Two KIVEL runs on one experiment with a stored drawing, each driven through
// a fifo: every step waits for the run's next prompt before the other run
// acts.  Run B stores an edit of one editor's set; run A opens the same editor
// after that, or before it (so that its editor is open meanwhile), and leaves
// it with X with or without an edit of its own.

// A KIVEL run on RUTILE in DIR, its input a fifo written line by line, its
// output a file in STREAMS.
class DrivenRun {
 public:
  DrivenRun(const fs::path& dir, const fs::path& streams) : streams_(streams) {
    const fs::path fifo = streams / "stdin.txt";
    // No output of an earlier run in the folder: the run creates its own.
    for (const char* file : {"stdin.txt", "stdout.txt", "stderr.txt"}) fs::remove(streams / file);
    if (::mkfifo(fifo.c_str(), 0600) != 0) return;
    pid_ = start_in(dir, streams, {std::string(TORV_BINARY_DIR) + "/kivel/kivel", "RUTILE"});
    // The fifo opens for writing once the run has opened it for reading.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((in_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (in_ >= 0) ::fcntl(in_, F_SETFL, 0);
  }
  ~DrivenRun() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0 && !ended_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  DrivenRun(const DrivenRun&) = delete;
  DrivenRun& operator=(const DrivenRun&) = delete;

  std::string output() const { return read_file(streams_ / "stdout.txt"); }

  // Sends LINES and waits until the run writes one of TEXTS after them;
  // returns the one written first, "" when the run ends or a minute passes
  // without any.
  std::string send(const std::string& lines, const std::vector<std::string>& texts) {
    const std::size_t from = output().size();
    // A run that has ended takes no input: the write fails instead of ending
    // the test with SIGPIPE.
    const auto pipe_handler = std::signal(SIGPIPE, SIG_IGN);
    const bool sent = in_ >= 0 && ::write(in_, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    std::signal(SIGPIPE, pipe_handler);
    if (!sent) return "";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const std::string out = output();
      std::size_t first = std::string::npos;
      std::string found;
      for (const std::string& t : texts)
        if (const std::size_t p = out.find(t, from); p < first) {
          first = p;
          found = t;
        }
      if (!found.empty()) return found;
      if (ended() || std::chrono::steady_clock::now() > deadline) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Ends the run's input and waits for its end.
  Exit finish() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    if (!ended_) {
      exit_ = wait_for(pid_);
      ended_ = true;
    }
    return exit_;
  }

 private:
  bool ended() {
    int st = 0;
    if (ended_ || ::waitpid(pid_, &st, WNOHANG) != pid_) return ended_;
    ended_ = true;
    if (WIFEXITED(st)) exit_.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) exit_.signal = WTERMSIG(st);
    return true;
  }

  fs::path streams_;
  pid_t pid_ = -1;
  int in_ = -1;
  bool ended_ = false;
  Exit exit_;
};

TEST(TwoRunsEditors, NothingTheOtherRunStoredIsReplacedUnseen) {
  if (!kivel_built()) GTEST_SKIP() << "KIVEL is not built (no PGPLOT library)";
  const std::string kivel_prompt = "Enter KIVEL command";
  const std::string ask = "(Y/<N>)?";
  // The drawing records of rutile_drawing().
  const Live drawing = {{"KVL1   NATOM", "    4"},
                        {"KVL1  ATM  1", "    155501    255501    255503    255506"},
                        {"KVL1   NBOND", "    1"},
                        {"KVL1  BOND 1", "    1    1    2    2    1    1.8000    2.1000    0.0500"}};
  const std::string bond_b = "    2    2    2    2    1    2.4000    2.6000    0.0300",
                    bond_a = "    1    2    1    2    1    1.8000    2.1000    0.0500";
  const struct {
    std::string title, command, prompt, what;
    std::string edit_a, edit_b;  // typed at the editor's prompt
    Live by_a, by_b, by_both;    // the records the edits change: A's alone, B's alone, A's after B's
  } editors[] = {
      {"model editor", "M\n", "Enter model building command", "drawing array", "A 155502 0\n", "A 255502 0\n",
       {{"KVL1   NATOM", "    5"}, {"KVL1  ATM  1", "    155501    255501    255503    255506    155502"}},
       {{"KVL1   NATOM", "    5"}, {"KVL1  ATM  1", "    155501    255501    255503    255506    255502"}},
       {{"KVL1   NATOM", "    6"}, {"KVL1  ATM  1", "    155501    255501    255503    255506    255502    155502"}}},
      {"bond editor", "B\n", "Enter bond selection command", "bond selection controls", "I 1 2 1 2 1 1.8 2.1 0.05\n",
       "I 2 2 2 2 1 2.4 2.6 0.03\n",
       {{"KVL1   NBOND", "    2"}, {"KVL1  BOND 2", bond_a}},
       {{"KVL1   NBOND", "    2"}, {"KVL1  BOND 2", bond_b}},
       {{"KVL1   NBOND", "    3"}, {"KVL1  BOND 2", bond_b}, {"KVL1  BOND 3", bond_a}}},
  };
  enum class Kept { A, B, Both };
  enum class Edit { None, Own, Same };  // A's edit: none, its own, or the one B makes
  const struct {
    std::string title;
    bool b_first;                       // B stores before A opens its editor
    Edit a_edit;                        // what A changes before its X
    std::optional<std::string> answer;  // A's answer to the question; none: A's input ends there
    Kept kept;                          // whose edit the file holds at the end
  } cases[] = {
      {"B stores, then A opens and leaves without an edit", true, Edit::None, "", Kept::B},
      {"B stores, then A opens and stores an edit", true, Edit::Own, "", Kept::Both},
      {"both open, B stores, A leaves without an edit", false, Edit::None, "", Kept::B},
      {"both open, both store the same edit", false, Edit::Same, "", Kept::B},
      {"both open, both store, A keeps B's set (the default)", false, Edit::Own, "\n", Kept::B},
      {"both open, both store, A stores its own", false, Edit::Own, "Y\n", Kept::A},
      {"both open, both store, A's input ends at the question", false, Edit::Own, std::nullopt, Kept::B},
  };
  test::TempDir top;
  const TracedRunEnvironment env;  // the headless plot device
  const std::string start = "Z\nB\n\n";  // screen and hardcopy options, then the automatic sequence
  // One case of one editor (a failed step ends the case only).
  auto run_case = [&](const auto& e, const auto& c) {
    const fs::path dir = fresh_folder(top.path(), "runs", [] { write_exp("RUTILE.EXP", rutile_drawing()); });
    const fs::path sa = top.path() / "streams-a", sb = top.path() / "streams-b";
    fs::create_directories(sa);
    fs::create_directories(sb);
    DrivenRun a(dir, sa), b(dir, sb);
    ASSERT_EQ(a.send(start, {kivel_prompt}), kivel_prompt) << a.output();
    ASSERT_EQ(b.send(start, {kivel_prompt}), kivel_prompt) << b.output();
    auto b_stores = [&] {
      ASSERT_EQ(b.send(e.command, {e.prompt}), e.prompt) << b.output();
      ASSERT_EQ(b.send(e.edit_b, {e.prompt}), e.prompt) << b.output();
      ASSERT_EQ(b.send("X\n", {kivel_prompt}), kivel_prompt) << b.output();
    };
    if (c.b_first) b_stores();
    ASSERT_EQ(a.send(e.command, {e.prompt}), e.prompt) << a.output();
    if (!c.b_first) b_stores();
    if (c.a_edit != Edit::None) {
      ASSERT_EQ(a.send(c.a_edit == Edit::Own ? e.edit_a : e.edit_b, {e.prompt}), e.prompt) << a.output();
    }
    const std::string before_x = read_file(dir / "RUTILE.EXP");
    const bool asked = c.a_edit == Edit::Own && !c.b_first;
    ASSERT_EQ(a.send("X\n", {kivel_prompt, ask}), asked ? ask : kivel_prompt) << a.output();
    if (c.a_edit != Edit::Own) {
      EXPECT_EQ(read_file(dir / "RUTILE.EXP"), before_x) << "an X that leaves the file as it stands writes";
    }
    if (asked && !c.answer) {
      // The question ends the run on the end of input, as every question does.
      EXPECT_EQ(a.finish().status, 1) << a.output();
    } else {
      if (asked) {
        ASSERT_EQ(a.send(*c.answer, {kivel_prompt}), kivel_prompt) << a.output();
      }
      a.send("Q\n", {});
      EXPECT_EQ(a.finish().status, 0) << a.output();
    }
    b.send("Q\n", {});
    EXPECT_EQ(b.finish().status, 0) << b.output();

    const std::string said = a.output();
    auto count = [&](const std::string& line) {
      int n = 0;
      for (std::size_t p = said.find(line); p != std::string::npos; p = said.find(line, p + 1)) ++n;
      return n;
    };
    const std::string of = "the " + e.what + " of phase 1";
    EXPECT_EQ(count(" **** Another run has stored " + of + " - the editor starts from what it stored ****\n"),
              c.b_first ? 1 : 0)
        << said;
    EXPECT_EQ(count(" **** Another run has stored " + of + " while this editor was open ****\n Store the " + e.what +
                    " edited here in place of the other run's (Y/<N>)? >"),
              asked ? 1 : 0)
        << said;
    EXPECT_EQ(count(" Kept and loaded: the " + e.what + " stored by the other run\n"),
              asked && c.answer && c.kept == Kept::B ? 1 : 0)
        << said;
    Live want = drawing;
    for (const auto& [key, text] : c.kept == Kept::A ? e.by_a : c.kept == Kept::B ? e.by_b : e.by_both)
      want[key] = text;
    Live got;
    for (const auto& [key, text] : live_records(dir / "RUTILE.EXP"))
      if (key.starts_with("KVL")) got[key] = text;
    EXPECT_EQ(got, want) << difference(got, want);
    EXPECT_FALSE(fs::exists(dir / "RUTILE.NEW"));
  };
  for (const auto& e : editors)
    for (const auto& c : cases) {
      SCOPED_TRACE(e.title + ": " + c.title);
      run_case(e, c);
    }
}

// A set that run A has not opened, stored by B and read in by A when it
// leaves its other editor, is still said when A opens its editor.
TEST(TwoRunsEditors, AnotherRunsSetReadInAtTheOtherEditorsXIsStillSaid) {
  if (!kivel_built()) GTEST_SKIP() << "KIVEL is not built (no PGPLOT library)";
  test::TempDir top;
  const TracedRunEnvironment env;  // the headless plot device
  // No positions stored: the automatic sequence stays in the model editor,
  // and the bond editor is not opened.
  const std::string bond_1 = "    1    1    2    2    1    1.8000    2.1000    0.0500";
  const fs::path dir =
      fresh_folder(top.path(), "runs", [&] { write_exp("RUTILE.EXP", rutile_with_drawing({}, {bond_1})); });
  const fs::path sa = top.path() / "streams-a", sb = top.path() / "streams-b";
  fs::create_directories(sa);
  fs::create_directories(sb);
  const std::string model = "Enter model building command", bonds = "Enter bond selection command",
                    kivel = "Enter KIVEL command";
  DrivenRun a(dir, sa), b(dir, sb);
  ASSERT_EQ(a.send("Z\nB\n\n", {model}), model) << a.output();
  ASSERT_EQ(b.send("Z\nB\n\n", {model}), model) << b.output();
  ASSERT_EQ(b.send("A 155501 0\nX\nB\n", {bonds}), bonds) << b.output();
  ASSERT_EQ(b.send("I 2 2 2 2 1 2.4 2.6 0.03\nX\n", {kivel}), kivel) << b.output();
  // A makes B's edit of the array: the file holds it, and A is not asked.
  ASSERT_EQ(a.send("A 155501 0\nX\n", {kivel}), kivel) << a.output();
  ASSERT_EQ(a.send("B\n", {bonds}), bonds) << a.output();
  const std::string said = a.output();
  EXPECT_NE(said.find(" **** Another run has stored the bond selection controls of phase 1 - the editor starts from "
                      "what it stored ****\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("drawing array of phase 1"), std::string::npos) << said;
  a.send("X\nQ\n", {});
  EXPECT_EQ(a.finish().status, 0) << a.output();
  b.send("Q\n", {});
  EXPECT_EQ(b.finish().status, 0) << b.output();
  Live got;
  for (const auto& [key, text] : live_records(dir / "RUTILE.EXP"))
    if (key.starts_with("KVL")) got[key] = text;
  const Live want = {{"KVL1   NATOM", "    1"},
                     {"KVL1  ATM  1", "    155501"},
                     {"KVL1   NBOND", "    2"},
                     {"KVL1  BOND 1", bond_1},
                     {"KVL1  BOND 2", "    2    2    2    2    1    2.4000    2.6000    0.0300"}};
  EXPECT_EQ(got, want) << difference(got, want);
}


// ---------------------------------------------------------------------------
// Single traced runs of the map program on a file system that behaves
// otherwise: strace, a folder for the runs with their standard streams
// beside them, and the environment of traced runs.
class TracedMapRun : public ::testing::Test {
 protected:
  void SetUp() override {
    strace = strace_path();
    fs::create_directory(streams);
    if (const std::string why = why_no_tracing(strace, top.path(), streams); !why.empty()) GTEST_SKIP() << why;
    env.emplace();
  }
  void TearDown() override { env.reset(); }

  test::TempDir top;
  const fs::path streams = top.path() / "streams";
  std::string strace;
  std::optional<TracedRunEnvironment> env;
  const std::string program = std::string(TORV_BINARY_DIR) + "/torv2map/torv2map";
};

class NoHardLinks : public TracedMapRun {};
class RefusedLocks : public TracedMapRun {};
class FailedOpens : public TracedMapRun {};

// ---------------------------------------------------------------------------
// A file system without hard links
//
// Where a second link to a file is refused, the backup of a converted file is
// made by a copy: the run leaves the backup whole and the experiment file in
// place, and a run killed at any of its renames leaves a whole experiment
// file (old or converted) and no backup that is not the whole old file.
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

// ---------------------------------------------------------------------------
// A file system that refuses locks
//
// Where every lock is refused (flock fails as it does on such a file system),
// the run says once that runs at the same time are not protected from each
// other on the file, and makes its change as it does with the lock.
TEST_F(RefusedLocks, TheRunSaysSoOnceAndMakesItsChange) {
  write_file(streams / "stdin.txt", "M\n14\nQ\n");
  const struct {
    const char* error;
    const char* text;
  } refusals[] = {{"ENOLCK", "No locks available"}, {"EOPNOTSUPP", "Operation not supported"}};
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.error);
    const fs::path dir = fresh_folder(top.path(), refusal.error, [] { write_exp("MAP.EXP", map_fixture(0)); });
    const Exit e = run_in(dir, streams, {strace, "-f", "-o", "/dev/null", "-e", "trace=flock", "-e",
                                         std::string("inject=flock:error=") + refusal.error, program, "MAP"});
    const std::string out = read_file(streams / "stdout.txt");
    EXPECT_EQ(e.status, 0) << out << read_file(streams / "stderr.txt");
    const std::string line = std::string(" **** The file system of MAP.EXP refuses locks (") + refusal.text +
                             "): runs at the same time are not protected from each other on this file ****\n";
    const std::size_t said = out.find(line);
    EXPECT_NE(said, std::string::npos) << out;
    EXPECT_EQ(out.find(line, said + 1), std::string::npos) << "said more than once";
    ASSERT_EQ(exp_damage(dir / "MAP.EXP"), "");
    EXPECT_EQ(text_of(live_records(dir / "MAP.EXP"), "CRS1  SG SYM").substr(22), "   14");
  }
}

// ---------------------------------------------------------------------------
// Opens of the experiment file that fail
//
// Each open of the experiment file for reading (the run's own descriptor, on
// which it locks the file, and the unit of a reading open) fails once,
// interrupted (EINTR) or for want of descriptors (ENFILE).  The run either
// stops and names the error before it changes anything, or ends as it ends
// undisturbed, taking every lock it takes then: it never goes on without the
// lock.
TEST_F(FailedOpens, TheRunStopsOrTakesItsLocksButNeverGoesOnWithoutThem) {
  write_file(streams / "stdin.txt", "M\n14\nQ\n");
  auto fresh = [&](const std::string& name) {
    return fresh_folder(top.path(), name, [] { write_exp("MAP.EXP", map_fixture(0)); });
  };
  const std::string log = (top.path() / "trace.log").string();
  auto traced = [&](const fs::path& dir, const std::string& inject) {
    std::vector<std::string> argv = {strace, "-f", "-o", log, "-e", "trace=openat,flock"};
    if (!inject.empty()) argv.insert(argv.end(), {"-e", inject});
    argv.insert(argv.end(), {program, "MAP"});
    return run_in(dir, streams, argv);
  };
  // The numbers of the opens of MAP.EXP for reading among the run's opens,
  // and the exclusive locks it took.
  struct Trace {
    std::vector<int> reading_opens;
    int exclusive = 0;
  };
  auto read_trace = [&] {
    Trace t;
    int nth = 0;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("openat(") != std::string::npos && ++nth > 0 &&
          line.find("\"MAP.EXP\", O_RDONLY") != std::string::npos)
        t.reading_opens.push_back(nth);
      if (line.find("flock(") != std::string::npos && line.find("LOCK_EX") != std::string::npos &&
          line.find(" = 0") != std::string::npos)
        ++t.exclusive;
    }
    return t;
  };

  const fs::path plain = fresh("plain");
  const std::string old_bytes = read_file(plain / "MAP.EXP");
  ASSERT_EQ(traced(plain, "").status, 0);
  const std::string said = read_file(streams / "stdout.txt");
  const Trace undisturbed = read_trace();
  ASSERT_FALSE(undisturbed.reading_opens.empty());
  ASSERT_GT(undisturbed.exclusive, 0) << "the run stores its record under the lock";

  for (const auto& [error, number] : {std::pair{"EINTR", EINTR}, std::pair{"ENFILE", ENFILE}}) {
    for (const int nth : undisturbed.reading_opens) {
      SCOPED_TRACE(std::string(error) + " at open #" + std::to_string(nth));
      const fs::path dir = fresh("point");
      const Exit e = traced(dir, "inject=openat:error=" + std::string(error) + ":when=" + std::to_string(nth));
      const std::string out = read_file(streams / "stdout.txt");
      if (e.status == 0) {
        EXPECT_EQ(out, said);
        EXPECT_EQ(read_trace().exclusive, undisturbed.exclusive) << "a change made without the lock";
        EXPECT_EQ(text_of(live_records(dir / "MAP.EXP"), "CRS1  SG SYM").substr(22), "   14");
      } else {
        EXPECT_NE(out.find(std::strerror(number)), std::string::npos) << out;
        EXPECT_EQ(read_file(dir / "MAP.EXP"), old_bytes);
      }
    }
  }
}
}  // namespace
}  // namespace torv::test
