// Whole-file work on the experiment file:
//
// - KIVEL's Q (the compacting copy) of a 30,000-record experiment, its keys
//   in random order and in key order, less the same on a 21-record one,
//   beside the plain work the compaction cannot do without: copying the
//   30,000-record file, syncing the copy and renaming it over the file.  In
//   each round every input is written and synced before any of the round's
//   timings, so that no timing waits for the disk on another's behalf;
// - the index build (STARTISAM) of the 30,000-record files beside reading
//   them whole, the file in the page cache, each timing in a process of its
//   own as in a run;
// - TORV2PDB of a phase of 50,000 atoms without a covariance file: its time,
//   and the read calls it makes and the bytes it reads against the records of
//   the experiment file (from the kernel's count of the process's reads).
//
// Run: build/bench/expfile_bench   (the programs are taken from the same build)

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_run.h"
#include "expfile/expfile.h"
#include "expfile/keyed_index.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int REPEATS = 15;
const int RECORDS = 30000;

using torv::test::exp_record;
using torv::test::read_file;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The bundled rutile experiment with a stored drawing (so that KIVEL goes
// straight to its command loop) and FILLER further records of other
// programs, one in fifty of them deleted, in the order of their arrival.
std::string kivel_experiment(int filler) {
  std::string rutile = read_file(TORV_SOURCE_DIR "/examples/RUTILE.EXP");
  const std::string end = rutile.substr(rutile.size() - 82);
  rutile.resize(rutile.size() - 82);
  rutile += exp_record("KVL1   NATOM", "    4") + exp_record("KVL1  ATM  1", "    155501    255501    255503    255506") +
            exp_record("KVL1   NBOND", "    1") +
            exp_record("KVL1  BOND 1", "    1    1    2    2    1    1.8000    2.1000    0.0500");
  unsigned seed = 12345;
  for (int i = 0; i < filler; ++i) {
    seed = seed * 1103515245u + 12345u;
    char key[32];
    std::snprintf(key, sizeof key, "HST%3uR%5d", 1 + (seed >> 16) % 99, i);
    rutile += (seed >> 8) % 50 == 0 ? exp_record(std::string(torv::ISAM_TOMBSTONE), "") : exp_record(key, "  refined value " + std::to_string(i));
  }
  return rutile + end;
}

// The same records with the live ones in key order, as a file compacted
// earlier and changed in place since: the deleted records stay where they
// were.
std::string in_key_order(const std::string& file) {
  std::vector<std::string> live;
  for (std::size_t at = 0; at < file.size(); at += 82)
    if (file.compare(at, 12, torv::ISAM_TOMBSTONE) != 0) live.push_back(file.substr(at, 82));
  std::stable_sort(live.begin(), live.end(),
                   [](const std::string& a, const std::string& b) { return a.compare(0, 12, b, 0, 12) < 0; });
  std::string out;
  auto next = live.begin();
  for (std::size_t at = 0; at < file.size(); at += 82)
    out += file.compare(at, 12, torv::ISAM_TOMBSTONE) == 0 ? file.substr(at, 82) : *next++;
  return out;
}

// A macromolecular phase of NATOM atoms: waters, three to a residue.
std::string pdb_experiment(int natom) {
  std::string exp = exp_record("     VERSION", "    6") + exp_record("      DESCR ", "  Waters") +
                    exp_record(" EXPR NPHAS ", "    4") + exp_record("CRS1  ABC   ", "  90.00000  95.00000 100.00000") +
                    exp_record("CRS1  ANGLES", "  90.00000  90.00000  90.00000") + exp_record("CRS1  SG SYM", "  P 1");
  char buf[96];
  std::snprintf(buf, sizeof buf, "%5d", natom);
  exp += exp_record("CRS1   NATOM", buf);
  for (int k = 1; k <= natom; ++k) {
    char key[32];
    std::snprintf(key, sizeof key, "CRS1  AT%04X", k);
    const char* name = k % 3 == 1 ? "O    HOH" : k % 3 == 2 ? "H1   HOH" : "H2   HOH";
    std::snprintf(buf, sizeof buf, "  %-8s1.0000%8.5f%8.5f%8.5f0.0250%s W%4d", k % 3 == 1 ? "O" : "H",
                  (k % 997) / 997.0, (k % 991) / 991.0, (k % 983) / 983.0, name, (k - 1) / 3 % 10000 + 1);
    exp += exp_record(key, buf);
  }
  return exp + exp_record("ZZZZZZZZZZZZ", "  Last EXP file record");
}

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// Writes BYTES as the file NAME and syncs it.
void write_synced(const std::string& name, const std::string& bytes) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || !torv::write_all(fd, bytes.data(), bytes.size()) || fsync(fd) != 0 || close(fd) != 0) fail(name.c_str());
}

// Runs PROGRAM NAME in the current folder with INPUT on its terminal; the
// benchmark ends where the run fails.
bench::ChildRun run(const fs::path& program, const std::string& name, const std::string& input) {
  const bench::ChildRun r = bench::run_child({program.string(), name}, input);
  if (r.status != 0) {
    std::fprintf(stderr, "%s %s failed (status %d)\n", program.c_str(), name.c_str(), r.status);
    std::exit(1);
  }
  return r;
}

// Copies FROM to TO as a plain copy program does (a buffer of 64 KiB read
// and written in turn), syncs TO and renames it over FROM.
void copy_sync_rename(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) fail("plain copy");
  static char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0) fail("plain copy");
    if (n == 0) break;
    if (!torv::write_all(out, buffer, static_cast<std::size_t>(n))) fail("plain copy");
  }
  if (close(in) != 0 || fsync(out) != 0 || close(out) != 0 || std::rename(to.c_str(), from.c_str()) != 0)
    fail("plain copy");
}

// One read of the experiment file NAME whole (WHAT "read") or one index build
// of it ("index"), timed twice in this process: first as in a run, which
// reads the file once into memory it has not touched before, then again in
// memory the first one left.  Writes the two times in seconds.
int time_once(const std::string& what, const char* name) {
  torv::OpenSpec opts;
  opts.status = torv::FileStatus::Old;
  opts.access = torv::Access::Direct;
  opts.recl = torv::EXP_RECL;
  const int unit = 11;
  torv::OPEN(unit, name, opts);
  double times[2] = {0, 0};
  std::string records;
  for (double& t : times) {
    const auto t0 = Clock::now();
    if (what == "read")
      torv::READ_ALL_RECS(unit, records);
    else
      torv::STARTISAM(unit);
    t = seconds_since(t0);
    torv::ISFREE(unit);
  }
  std::printf("%.9f %.9f\n", times[0], times[1]);
  return 0;
}

// WHAT ("read" or "index") on the file NAME timed in a process of its own
// (time_once): as in a run, and with memory already touched.
struct Timing {
  double run = 0, warm = 0;
};
Timing timed(const char* what, const std::string& name) {
  int out[2];
  if (pipe(out) != 0) fail("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl("/proc/self/exe", "expfile_bench", "--time", what, name.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char buf[128] = {};
  const ssize_t n = read(out[0], buf, sizeof buf - 1);
  close(out[0]);
  int status = 0;
  Timing t;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0 || n <= 0 ||
      std::sscanf(buf, "%lf %lf", &t.run, &t.warm) != 2)
    fail("timing in a child");
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--time") return time_once(argv[2], argv[3]);
  const fs::path kivel = bench::built_program("kivel/kivel"), torv2pdb = bench::built_program("torv2pdb/torv2pdb");
  char tmpl[] = "/tmp/expfile_bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  fs::current_path(dir);
  setenv("TORV_PLOT_DEVICE", "/null", 1);

  // KIVEL's Q on each file, each run on a fresh copy of it.  The small file
  // is the experiment alone (a score of records).
  const std::string small = kivel_experiment(0);
  const std::string unordered = kivel_experiment(RECORDS - static_cast<int>(small.size() / 82));
  const std::string ordered = in_key_order(unordered);
  std::vector<double> q_random, q_ordered, q_small, plain;
  for (int rep = 0; rep < REPEATS; ++rep) {
    write_synced("RANDOM.EXP", unordered);
    write_synced("ORDERED.EXP", ordered);
    write_synced("SMALL.EXP", small);
    write_synced("PLAIN.EXP", unordered);
    if (torv::sync_folder("PLAIN.EXP") != 0) fail("sync of the folder");
    q_random.push_back(run(kivel, "RANDOM", "A\nN\n\nQ\n").wall);
    q_ordered.push_back(run(kivel, "ORDERED", "A\nN\n\nQ\n").wall);
    q_small.push_back(run(kivel, "SMALL", "A\nN\n\nQ\n").wall);
    const auto t0 = Clock::now();
    copy_sync_rename("PLAIN.EXP", "PLAIN.NEW");
    plain.push_back(seconds_since(t0));
  }
  const double p = bench::median(plain), s = bench::median(q_small);
  std::printf("KIVEL Q (compaction), wall seconds, medians of %d rounds; the ratio to the plain copy is the\n"
              "median of the rounds' own ratios:\n",
              REPEATS);
  std::printf("  %zu records %.4f s\n", small.size() / 82, s);
  for (const auto& [what, times] : {std::pair<const char*, const std::vector<double>*>{"random", &q_random},
                                    {"in order", &q_ordered}}) {
    std::vector<double> ratios;
    for (int rep = 0; rep < REPEATS; ++rep) {
      const auto r = static_cast<std::size_t>(rep);
      ratios.push_back(((*times)[r] - q_small[r]) / plain[r]);
    }
    std::printf("  %d records, keys %-8s %.4f s: the compaction %.4f s, %.1f times the plain copy (bound: 5)\n",
                RECORDS, what, bench::median(*times), bench::median(*times) - s, bench::median(ratios));
  }
  std::printf("  plain copy: copy + fsync + rename of the %d-record file %.4f s\n\n", RECORDS, p);

  // The index build, each timing in a process of its own.
  write_synced("RANDOM.EXP", unordered);
  write_synced("ORDERED.EXP", ordered);
  std::printf("Index build (STARTISAM) of %d records beside reading the file whole, medians of %d rounds (the\n"
              "ratio: of the rounds' own); as in a run (memory not touched before), and with the memory a first\n"
              "build or read left:\n",
              RECORDS, REPEATS);
  for (const auto& [what, file] : {std::pair<const char*, const char*>{"random", "RANDOM.EXP"}, {"in order", "ORDERED.EXP"}}) {
    std::vector<double> built, whole, ratio, built_warm, whole_warm;
    for (int rep = 0; rep < REPEATS; ++rep) {
      const Timing i = timed("index", file), r = timed("read", file);
      built.push_back(i.run);
      whole.push_back(r.run);
      ratio.push_back(i.run / r.run);
      built_warm.push_back(i.warm);
      whole_warm.push_back(r.warm);
    }
    std::printf("  keys %-8s index %.3f ms, read %.3f ms: %.1f times the read (bound: 2); memory touched before:"
                " index %.3f ms, read %.3f ms\n",
                what, 1e3 * bench::median(built), 1e3 * bench::median(whole), bench::median(ratio),
                1e3 * bench::median(built_warm), 1e3 * bench::median(whole_warm));
  }
  std::printf("\n");

  // TORV2PDB on 50,000 atoms without a covariance file.
  const int natom = 50000;
  const std::string exp = pdb_experiment(natom);
  write_synced("WATER.EXP", exp);
  std::vector<double> times;
  bench::ChildRun last;
  for (int rep = 0; rep < REPEATS; ++rep) {
    last = run(torv2pdb, "WATER", "\n");
    times.push_back(last.wall);
  }
  const long records = static_cast<long>(exp.size() / 82);
  std::printf("TORV2PDB, %d atoms (%ld records), no covariance file, median of %d runs: %.4f s\n", natom, records,
              REPEATS, bench::median(times));
  std::printf("  read calls %ld (%.4f per record), bytes read %ld (%.2f times the experiment file)\n",
              last.read_calls, static_cast<double>(last.read_calls) / static_cast<double>(records), last.bytes_read,
              static_cast<double>(last.bytes_read) / static_cast<double>(exp.size()));

  fs::current_path("/");
  fs::remove_all(dir);
  return 0;
}
