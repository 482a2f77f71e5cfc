// The map utility on an experiment file that may only be read: the CCP4 map
// is still written with the space-group number found, the user is told that
// the number cannot be stored, and the file stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/fixtures.h"
#include "support/fourier_map.h"

namespace torv::test {
namespace {

const float CUBIC10[6] = {10, 10, 10, 90, 90, 90};

TEST(ReadOnlyExperiment, Ccp4MapIsWrittenAndTheNumberIsNotStored) {
  if (const std::string why = why_no_ordinary_user_runs(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const int mdiv[3] = {24, 24, 48}, mstart[3] = {0, -3, 10}, msteps[3] = {13, 7, 5};
  FourierMapSpec s = map_in_sections(3, mdiv, mstart, msteps,
                                     [](int ix, int iy, int iz) { return static_cast<float>(ix + iy + iz) - 2.5f; });
  s.map_type = "FOBS";
  const int words = write_fourier_map("ABC.FOB", s);
  write_exp("ABC.EXP", map_experiment("A session", CUBIC10, "P 21/c", 0, {{"FOBS", words}}));
  const std::string before = read_file("ABC.EXP");
  ::chmod("ABC.EXP", 0444);

  const BuiltRun r = run_built("torv2map/torv2map", "abc", "M\nQ\n", {}, {}, true);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string prompt = " Enter TORV2MAP command (<?>,E,F,L,M,O,Q,T) >";
  EXPECT_NE(r.out.find(prompt +
                       " The map is written with the symmetry of CCP4 space group 14 P 1 21/c 1\n"
                       " **** The experiment file ABC.EXP is read-only - the space group number will not be stored ****\n" +
                       prompt),
            std::string::npos)
      << visible(r.out);
  EXPECT_EQ(r.out.find("Runtime error"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(std::filesystem::exists("ABC_FOBS.map"));
  // The header's space-group word (word 23) holds the number found.
  const std::string map = read_file("ABC_FOBS.map");
  ASSERT_GT(map.size(), 96u);
  std::int32_t group = 0;
  std::memcpy(&group, map.data() + 88, 4);
  EXPECT_EQ(group, 14);
  EXPECT_EQ(read_file("ABC.EXP"), before);
}

}  // namespace
}  // namespace torv::test
