/*
 * Builds the experiments that whole-run tests start from. map_fixture writes a small monoclinic
 * map and returns its experiment records. old_map_experiment rewrites those as an older-version
 * MAP.EXP, with old-layout records placed before the end record. TracedMapRun prepares strace and
 * a streams folder for each test and skips when tracing is impossible.
 */
#include "support/run_fixtures.h"

#include "support/fourier_map.h"

namespace torv::test {

std::vector<Record> map_fixture(int ccp4) {
  const float cell[6] = {7.5f, 8.25f, 9.0f, 90.0f, 101.5f, 90.0f};
  const int mdiv[3] = {8, 8, 8}, mstart[3] = {0, 0, 0}, msteps[3] = {5, 5, 5};
  const FourierMapSpec map = map_in_sections(
      3, mdiv, mstart, msteps, [](int ix, int iy, int iz) { return static_cast<float>(ix + 2 * iy - iz) - 1.5f; });
  const int words = write_fourier_map("MAP.FOB", map);
  return map_experiment("Fault fixture", cell, "P 21/c", ccp4, {{"FOBS", words}});
}

std::vector<Record> before_end(std::vector<Record> records, const std::vector<Record>& more) {
  // records must not be empty: its last element is taken to be the end record.
  records.insert(records.end() - 1, more.begin(), more.end());
  return records;
}

void old_map_experiment(int version) {
  std::vector<Record> records = map_fixture(0);
  // records[0] is the VERSION record from map_experiment; version 3 gives "    3".
  records[0].second = "    " + std::to_string(version);
  std::vector<Record> old = {{" EXPR  NHST ", "    2"}, {" EXPR  HTYP1", "  PXC  SXC "}};
  // Each block applies at or below its version, so lower versions gather more old records, and
  // version 0 gets all of them.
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

std::vector<Record> rutile_drawing() {
  return rutile_with_drawing({155501, 255501, 255503, 255506},
                             {"    1    1    2    2    1    1.8000    2.1000    0.0500"});
}

void TracedMapRun::SetUp() {
  strace = strace_path();
  std::filesystem::create_directory(streams);
  // SetUp returns at GTEST_SKIP, so env is created only when tracing works; TearDown's reset also
  // handles the skipped case.
  if (const std::string why = why_no_tracing(strace, top.path(), streams); !why.empty()) GTEST_SKIP() << why;
  env.emplace();
}

}  // namespace torv::test
