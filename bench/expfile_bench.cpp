// Whole-file work on the experiment file, run through the built programs:
//
// - KIVEL's Q (the compacting copy) of a 30,000-record experiment less the
//   same on a 10-record one, beside copying the 30,000-record file, syncing
//   the copy and renaming it over the file (the plain work the compaction
//   cannot do without);
// - TORV2PDB of a phase of 50,000 atoms without a covariance file: its time,
//   and the read calls it makes and the bytes it reads against the records of
//   the experiment file (from the kernel's count of the process's reads).
//
// Run: build/bench/expfile_bench   (the programs are taken from the same build)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_run.h"
#include "expfile/keyed_index.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int REPEATS = 7;

using torv::test::exp_record;
using torv::test::read_file;
using torv::test::write_file;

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

// Copies FROM to TO, syncs TO and renames it over FROM.
void copy_sync_rename(const std::string& from, const std::string& to) {
  const std::string bytes = read_file(from);
  const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || fsync(fd) != 0 ||
      close(fd) != 0 || std::rename(to.c_str(), from.c_str()) != 0) {
    std::perror("plain copy");
    std::exit(1);
  }
}

}  // namespace

int main() {
  const fs::path kivel = bench::built_program("kivel/kivel"), torv2pdb = bench::built_program("torv2pdb/torv2pdb");
  char tmpl[] = "/tmp/expfile_bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  fs::current_path(dir);
  setenv("TORV_PLOT_DEVICE", "/null", 1);

  // KIVEL's Q: each run on a fresh copy of the file.
  // The small file is the experiment alone (a score of records).
  const std::string small = kivel_experiment(0);
  const std::string large = kivel_experiment(30000 - static_cast<int>(small.size() / 82));
  std::vector<double> q_large, q_small, plain;
  for (int rep = 0; rep < REPEATS; ++rep) {
    write_file("LARGE.EXP", large);
    q_large.push_back(run(kivel, "LARGE", "A\nN\n\nQ\n").wall);
    write_file("SMALL.EXP", small);
    q_small.push_back(run(kivel, "SMALL", "A\nN\n\nQ\n").wall);
    write_file("PLAIN.EXP", large);
    const auto t0 = Clock::now();
    copy_sync_rename("PLAIN.EXP", "PLAIN.NEW");
    plain.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const double q = bench::median(q_large) - bench::median(q_small), p = bench::median(plain);
  std::printf("KIVEL Q (compaction), wall seconds, medians of %d runs:\n", REPEATS);
  std::printf("  %zu records %.4f s, %zu records %.4f s: the compaction of the larger %.4f s\n", large.size() / 82,
              bench::median(q_large), small.size() / 82, bench::median(q_small), q);
  std::printf("  copy + fsync + rename of the %zu-record file: %.4f s\n", large.size() / 82, p);
  std::printf("  ratio %.1f (bound: 5)\n\n", q / p);

  // TORV2PDB on 50,000 atoms without a covariance file.
  const int natom = 50000;
  const std::string exp = pdb_experiment(natom);
  write_file("WATER.EXP", exp);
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
