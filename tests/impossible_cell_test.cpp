// Each program on a phase whose cell cannot be (its metric is not positive
// definite) and on a phase flagged without its records: one clear line, a
// stop where the program cannot go on, no number that is not one on the
// terminal or in a file, and no file written from such a cell.  The plotting
// program says so at the load and goes on: its drawing engine reports what it
// cannot draw atom by atom.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixtures.h"
#include "support/kivel_fixture.h"

namespace torv::test {
namespace {

// The bundled example, with CHANGE made to its records.
void example(const std::function<void(std::vector<Record>&)>& change) {
  for (const char* f : {"RUTILE.EXP", "RUTILE.FCL"})
    std::filesystem::copy_file(std::filesystem::path(TORV_SOURCE_DIR "/examples") / f, f);
  std::vector<Record> records = read_exp("RUTILE.EXP");
  change(records);
  write_exp("RUTILE.EXP", records);
}

void set_angles(std::vector<Record>& records, const std::string& angles) {
  for (Record& r : records)
    if (r.first == "CRS1  ANGLES") r.second = angles;
}

void drop(std::vector<Record>& records, const std::string& prefix) {
  std::erase_if(records, [&](const Record& r) { return r.first.rfind(prefix, 0) == 0; });
}

TEST(ImpossibleCell, EachProgramSaysSoInOneLineAndWritesNothingFromIt) {
  const auto obtuse = [](std::vector<Record>& r) { set_angles(r, " 150.00000 150.00000 150.00000"); };
  const auto no_cell = [](std::vector<Record>& r) { drop(r, "CRS1  ABC"); };
  const auto no_phase = [](std::vector<Record>& r) { drop(r, "CRS1"); };
  const std::string cell150 = " **** The cell of phase 1 (4.5937, 4.5937, 2.9587, 150, 150, 150) is impossible: its "
                              "metric is not positive definite - ";
  const std::string no_sg = " ISAM record with KEY = \"CRS1  SG SYM\" has problems.";
  struct Case {
    const char* what;
    const char* program;
    std::function<void(std::vector<Record>&)> change;
    const char* input;
    std::vector<std::string> says;
    int status = 1;
  };
  const Case cases[] = {
      {"map: density still, no export", "torv2map/torv2map", obtuse, "T 0 0 0\nE\nO\nM\nQ\n",
       {" Density at test point   0.0000  0.0000  0.0000 =", cell150 + "no ASCII grid file written ****\n",
        cell150 + "no DSN6 file written ****\n", cell150 + "no CCP4 map written ****\n"}},
      {"map: no cell record", "torv2map/torv2map", no_cell, "E\nQ\n",
       {" **** The cell of phase 1 (0, 0, 0, 90, 90, 90) is impossible: its metric is not positive definite - no "
        "ASCII grid file written ****\n"}},
      {"map: no phase records", "torv2map/torv2map", no_phase, "E\nQ\n", {no_sg}},
      {"plot: said at the load", "kivel/kivel", obtuse, "Z\nB\n\nX\nQ\n",
       {cell150 + "lengths and ellipsoids drawn from it are meaningless ****\n", "FAULT NG =  7   155501."}, 0},
      {"plot: no phase records", "kivel/kivel", no_phase, "Z\nB\n\nP\nQ\n", {no_sg}},
      {"PDB", "torv2pdb/torv2pdb", obtuse, "", {cell150 + "no PDB file written ****\n"}},
      {"PDB: no phase records", "torv2pdb/torv2pdb", no_phase, "",
       {" **** Phase 1 has no record \"CRS1  ABC   \" in RUTILE.EXP - no PDB file written ****\n"}},
  };
  for (const Case& k : cases) {
    if (std::string_view(k.program) == "kivel/kivel" && !kivel_built()) continue;
    SCOPED_TRACE(k.what);
    TempDir dir;
    example(k.change);
    const std::string before = read_file("RUTILE.EXP");
    const BuiltRun r = run_built(k.program, "RUTILE", k.input, "TORV_PLOT_DEVICE=/null ");
    EXPECT_EQ(r.status, k.status) << r.out << r.err;
    for (const std::string& line : k.says) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    for (const char* never : {"NaN", "nan", "SINGULAR", "Error processing symbol", "*****"})
      EXPECT_EQ(r.out.find(never), std::string::npos) << never << "\n" << r.out;
    // (The plotting program's Q rewrites the experiment compactly.)
    if (k.status == 1) {
      EXPECT_EQ(read_file("RUTILE.EXP"), before) << "the experiment is left as it was";
    }
    for (const char* file : {"RUTILE_FCLC.grd", "RUTILE_FCLC.DN6", "RUTILE_FCLC.map", "RUTILE.PS", "RUTILE.ENT"})
      EXPECT_FALSE(std::filesystem::exists(file)) << file;
  }
  if (!kivel_built()) GTEST_SKIP() << "KIVEL is not built (no PGPLOT library): its cases are left out";
}

}  // namespace
}  // namespace torv::test
