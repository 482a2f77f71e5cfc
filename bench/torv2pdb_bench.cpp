// PDB export of a large macromolecular phase with standard deviations from a
// band covariance matrix: 1,250, 2,500 and 5,000 atoms with three coordinate
// variables each (15,000 variables at 5,000 atoms), to show that the export
// grows about linearly with the atoms.  Beside it, python3-gemmi writes a PDB
// file of the same number of atoms.  Then the figures set against their plain
// counterparts (CPU time, medians): 10,000 atoms without a covariance file
// against gemmi's compiled converter (the gemmi program) writing the same
// atoms, and 50,000 atoms with a band covariance file against python3-gemmi
// building and writing a structure of as many atoms, without its start-up.
// (The covariance file's records are put together here from the test
// fixture's pieces: its whole-file writer takes a full matrix, far too large
// at 150,000 variables.)
//
// Run: build/bench/torv2pdb_bench   (the program is taken from the same build)

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child_run.h"
#include "support/covariance_file.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using torv::test::cmt_int;
using torv::test::cmt_real;
using torv::test::cmt_record;

std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string hex4(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", n & 0xFFFF);
  return buf;
}

void record(std::string& out, const std::string& key, const std::string& text) {
  out += torv::test::exp_record(key, text);
}


const int MBW = 8;

// BIG.EXP: NATOM atoms of a protein chain of alanines, five atoms a residue;
// BIG.CMT: x, y, z of every atom a variable, a band matrix of width MBW.
void write_inputs(int natom) {
  const char* names[5] = {"N", "CA", "C", "O", "CB"};
  std::string exp;
  record(exp, "     VERSION", "    6");
  record(exp, "      DESCR ", "  Benchmark protein");
  record(exp, " EXPR NPHAS ", "    4");
  record(exp, " EXPR  NHST ", "    1");
  record(exp, " EXPR  HTYP1", "  PXC ");
  record(exp, "CRS1  ABC   ", "   60.0000   70.0000   80.0000");
  record(exp, "CRS1  ANGLES", "    90.000    95.000    90.000");
  record(exp, "CRS1  SG SYM", "  P 1 21 1");
  record(exp, "CRS1   NATOM", fmt("%5.0f", natom));
  for (int k = 1; k <= natom; ++k) {
    const double x = std::fmod(k * 0.37, 1.0), y = std::fmod(k * 0.61, 1.0), z = std::fmod(k * 0.83, 1.0);
    const std::string name = pad(names[(k - 1) % 5], 5) + "ALA";
    record(exp, "CRS1  AT" + hex4(k),
           "  " + pad(names[(k - 1) % 5][0] == 'C' ? "C" : names[(k - 1) % 5][0] == 'N' ? "N" : "O", 8) + "1.0000" +
               fmt("%8.5f", x) + fmt("%8.5f", y) + fmt("%8.5f", z) + "0.2500" + name + " A" +
               fmt("%4.0f", (k - 1) / 5 + 1));
  }
  record(exp, "  GNLS CDAT1", "  MBW    8MARQ 1.0");
  record(exp, "  GNLS  RUN ", std::string(43, ' ') + "   5");
  record(exp, "ZZZZZZZZZZZZ", "  Last EXP file record");
  std::ofstream("BIG.EXP", std::ios::binary) << exp;

  const int nvar = 3 * natom;
  std::string r1 = cmt_int(5) + cmt_int(nvar);
  const char* codes[3] = {"X  ", "Y  ", "Z  "};
  for (int k = 1; k <= natom; ++k)
    for (const char* c : codes) r1 += "1" + hex4(k) + c;
  r1 += cmt_int(nvar);
  for (int v = 1; v <= nvar; ++v) r1 += pad("V" + std::to_string(v), 8);
  r1 += cmt_real(1.0f);
  std::string r2 = cmt_int((MBW + 1) * nvar) + cmt_int(MBW);
  for (int j = 1; j <= nvar; ++j)
    for (int i = j - MBW; i <= j; ++i) r2 += cmt_real(i < 1 ? 0.0f : i == j ? 4e-6f : 1e-7f / static_cast<float>(j - i));
  std::string r3 = cmt_int(nvar);
  for (int p = 1; p <= nvar; ++p) r3 += cmt_int(static_cast<int>(static_cast<std::uint32_t>(p) * 46341u)) + cmt_real(1.0f);
  std::ofstream("BIG.CMT", std::ios::binary) << cmt_record(r1) + cmt_record(r2) + cmt_record(r3);
}

double seconds_of(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(cmd.c_str());
  const auto t1 = std::chrono::steady_clock::now();
  if (rc != 0) {
    std::fprintf(stderr, "failed (%d): %s\n", rc, cmd.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

// Seconds python3-gemmi takes to build and write a PDB file of NATOM atoms
// to OUT, without its start-up (tests/oracle/pdb_write.py measures them);
// nothing when it is not available.
std::optional<double> python_gemmi_seconds(int natom, const fs::path& out) {
  std::FILE* p = popen(("/usr/bin/python3 " TORV_SOURCE_DIR "/tests/oracle/pdb_write.py " + std::to_string(natom) +
                        " " + out.string() + " 2>/dev/null")
                           .c_str(),
                       "r");
  char line[64] = {};
  const bool got = p && std::fgets(line, sizeof line, p) != nullptr;
  const int rc = p ? pclose(p) : -1;
  if (!got || rc != 0) return std::nullopt;
  return std::atof(line);
}

// The line of one comparison: our median CPU time beside THEIRS (medians of
// the plain counterpart's times; empty when it was not available).
void print_ratio(const char* work, double ours, const char* counterpart, const std::vector<double>& theirs) {
  std::printf("%s: torv2pdb %.3f s CPU; %s", work, ours, counterpart);
  if (theirs.empty()) {
    std::printf(": not available\n");
    return;
  }
  const double t = bench::median(theirs);
  std::printf(" %.3f s; ratio %.2f\n", t, ours / t);
}

}  // namespace

int main() {
  const fs::path program = bench::built_program("torv2pdb/torv2pdb");
  char tmpl[] = "/tmp/torv2pdb_bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  fs::current_path(dir);

  std::printf("PDB export of a macromolecular phase with esds (band matrix, width %d)\n", MBW);
  std::printf("%8s %10s %12s %14s\n", "atoms", "variables", "export (s)", "per atom (us)");
  for (int natom : {1250, 2500, 5000}) {
    write_inputs(natom);
    double best = 1e30;
    for (int rep = 0; rep < 3; ++rep)
      best = std::min(best, seconds_of("printf 'y\\n' | " + program.string() + " BIG > out.txt 2>&1"));
    std::printf("%8d %10d %12.3f %14.1f\n", natom, 3 * natom, best, 1e6 * best / natom);
  }

  if (const std::optional<double> t = python_gemmi_seconds(5000, dir / "gemmi.pdb"))
    std::printf("python3-gemmi writing a PDB file of 5000 atoms: %.3f s\n", *t);
  else
    std::printf("python3-gemmi: not available\n");

  // Against the plain counterparts, CPU time, medians of 5 (python: of 3).
  const std::string torv = program.string();
  // Our run, once; a failed run ends the benchmark.
  auto our_cpu = [&](int natom, const std::string& input) -> std::optional<double> {
    const bench::ChildRun r = bench::run_child({torv, "BIG"}, input);
    if (r.status == 0) return r.cpu;
    std::printf("torv2pdb failed on %d atoms (status %d)\n", natom, r.status);
    return std::nullopt;
  };
  {
    // Paired runs: ours and the converter's one after the other.
    write_inputs(10000);
    fs::remove("BIG.CMT");
    std::vector<double> ours, theirs;
    bool converter = true;
    for (int rep = 0; rep < 5; ++rep) {
      const std::optional<double> t = our_cpu(10000, "");
      if (!t) return 1;
      ours.push_back(*t);
      const bench::ChildRun g = bench::run_child({"gemmi", "convert", "BIG.ENT", "gemmi.pdb"}, "");
      converter = converter && g.status == 0;
      theirs.push_back(g.cpu);
    }
    if (!converter) theirs.clear();
    print_ratio("10000 atoms, no covariance file", bench::median(ours), "gemmi convert of its PDB file", theirs);
  }
  {
    write_inputs(50000);
    std::vector<double> ours, theirs;
    for (int rep = 0; rep < 5; ++rep) {
      const std::optional<double> t = our_cpu(50000, "y\n");
      if (!t) return 1;
      ours.push_back(*t);
    }
    for (int rep = 0; rep < 3; ++rep) {
      const std::optional<double> t = python_gemmi_seconds(50000, dir / "gemmi.pdb");
      if (!t) {
        theirs.clear();
        break;
      }
      theirs.push_back(*t);
    }
    print_ratio("50000 atoms, band covariance file", bench::median(ours), "python3-gemmi without start-up", theirs);
  }

  fs::current_path("/");
  fs::remove_all(dir);
  return 0;
}
