// The installed copy: `cmake --install` of this build into a fresh prefix,
// then the installed programs run from a folder outside the source and build
// trees, on a copy of the bundled example and with `torv` set to the installed
// element data, as a user of an installed copy runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/kivel_fixture.h"

namespace torv {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using test::lines_of;

// Installs the build under <temporary folder>/prefix and works in
// <temporary folder>/work.
class InstalledCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string cmd = "'" TORV_CMAKE_COMMAND "' --install '" TORV_BINARY_DIR "' --prefix '" + prefix_.string() +
                            "' > install.txt 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0)
        << test::read_file("install.txt") << "(a full build makes the programs that are installed)";
    fs::create_directory("work");
    fs::current_path("work");
  }

  // Runs the installed PROGRAM with ARGS and INPUT on its terminal.
  test::BuiltRun run(const std::string& program, const std::string& args, const std::string& input,
                     const std::string& env = {}) const {
    return test::run_scripted(env + test::shell_quoted((prefix_ / "bin" / program).string()) + " " + args, input);
  }

  test::TempDir dir_;
  const fs::path prefix_ = dir_.path() / "prefix";
};

TEST_F(InstalledCopy, ProgramsRunTheExampleWithItsPhaseNameAndStandardDeviations) {
  for (const char* ext : {"EXP", "FCL", "CMT"})
    fs::copy_file(fs::path(TORV_SOURCE_DIR "/examples") / (std::string("RUTILE.") + ext),
                  std::string("RUTILE.") + ext);

  // The map's peak at the titanium atom, 78.16 e/A^3, shown divided by the
  // map's scaling factor of 10.
  test::BuiltRun r = run("torv2map", "rutile", "T 0 0 0\nQ\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Density at test point   0.0000  0.0000  0.0000 =   7.8156"));

  // The covariance file belongs to the experiment's last refinement: no
  // cycle-count warning, and a SIGATM record under each atom, with standard
  // deviations for the refined oxygen x (= y) and site fraction.
  r = run("torv2pdb", "RUTILE", "Y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("NCYCLE")));
  const std::vector<std::string> ent = lines_of(test::read_file("RUTILE.ENT"));
  std::vector<std::string> atoms, sigmas;
  for (std::size_t k = 0; k < ent.size(); ++k) {
    if (ent[k].rfind("HETATM", 0) != 0) continue;
    atoms.push_back(ent[k]);
    ASSERT_LT(k + 1, ent.size());
    EXPECT_THAT(ent[k + 1], StartsWith("SIGATM")) << ent[k];
    sigmas.push_back(ent[k + 1]);
  }
  ASSERT_EQ(atoms.size(), 2u);
  ASSERT_EQ(sigmas.size(), 2u);
  EXPECT_EQ(atoms[1].substr(12, 4), " O1 ");
  const double sx = std::stod(sigmas[1].substr(30, 8)), sy = std::stod(sigmas[1].substr(38, 8));
  const double sfrac = std::stod(sigmas[1].substr(54, 6));
  EXPECT_GT(sx, 0.0) << sigmas[1];
  EXPECT_EQ(sx, sy) << sigmas[1];
  EXPECT_GT(sfrac, 0.0) << sigmas[1];

  // The structure drawing, headless, into the printer file RUTILE.PS.
  if (!test::kivel_built()) GTEST_SKIP() << "KIVEL is not built (no PGPLOT library): its run is left out";
  r = run("kivel", "RUTILE",
          "Z\nB\n\nS 155501 -166601 1 2 2.1\nX\nB\nI 1 1 2 2 1 1.8 2.1 0.03\nX\nP\nQ\n", "TORV_PLOT_DEVICE=/null ");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(" Phase name: Rutile"));
  EXPECT_THAT(test::read_file("RUTILE.PS"), StartsWith("%!PS-Adobe"));
}

// The installed element data, the project's data/atmdata.dat, is where
// `torv` = <prefix>/share/torv makes the programs look: an experiment file
// of version 0 is converted, its atom type gaining the element's records.
TEST_F(InstalledCopy, ElementDataServesTheConversionOfAnOldFile) {
  EXPECT_EQ(test::read_file(prefix_ / "share/torv/data/atmdata.dat"), test::read_file(TORV_SOURCE_DIR "/data/atmdata.dat"));
  test::write_exp("OLD.EXP", {{" EXPR  NATYP", "    1"}, {" EXPR ATYP 1", "O"}, {"ZZZZZZZZZZZZ", "end"}});
  const test::BuiltRun r = run("torv2map", "OLD", "Q\n", "torv='" + (prefix_ / "share/torv").string() + "' ");
  EXPECT_THAT(r.err, Not(HasSubstr("Environment variable torv is undefined")));
  const std::vector<test::Record> records = test::read_exp("OLD.EXP");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front(), test::Record("     VERSION", "    6"));
  bool oxygen = false;
  for (const auto& [key, text] : records) oxygen = oxygen || key == " AFAC  O_SIZ";
  EXPECT_TRUE(oxygen) << test::read_file("OLD.EXP");
}

}  // namespace
}  // namespace torv
