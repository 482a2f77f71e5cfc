// The map conversion utility on damaged and extreme map files.  Each session
// (the first map read and listed, then L, T, E, O, M and Q) ends with a
// message naming what is wrong, or with the listing, the density and the three
// export files, and no output carries a NaN, an infinity or a field of
// asterisks where a number belongs.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "support/fixtures.h"
#include "support/fourier_map.h"
#include "torv2map/density.h"
#include "torv2map/fourier_map.h"
#include "torv2map/program.h"

namespace torv::test {
namespace {

const float CUBIC10[6] = {10, 10, 10, 90, 90, 90};
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// A z-section map of 5 x 5 x 5 points from the origin of a cell grid MDIV
// (4 x 4 x 4: one whole cell and its far faces) whose densities rise
// from LO at the first point to HI at the last, x fastest; the header's limits
// are LO and HI.
FourierMapSpec ramp_map(double lo, double hi, std::array<int, 3> mdiv = {4, 4, 4}) {
  const int start[3] = {0, 0, 0}, steps[3] = {5, 5, 5};
  return map_in_sections(3, mdiv.data(), start, steps, [=](int ix, int iy, int iz) {
    return static_cast<float>(lo + (hi - lo) * (ix + 5 * iy + 25 * iz) / 124.0);
  });
}

// Sets the density of map point (ix, iy, iz) of a ramp_map.
void set_point(FourierMapSpec& s, int ix, int iy, int iz, float v) {
  s.values[static_cast<std::size_t>(ix + 5 * iy + 25 * iz)] = v;
}

struct ExtremeCase {
  const char* name = "";
  std::function<FourierMapSpec()> map = nullptr;
  std::function<void(int nwords)> damage = nullptr;  // header values the writer cannot make
  int record_words = 0;                    // " EXPR FOBSRL" when not the file's own
  std::string commands = "L\nT 0.25 0.5 0.75\nE\nO\nM\nQ\n";
  // A refusal: the stop text; "" for a session that ends with Q.
  const char* stop = "";
  // Lines (or parts of lines) the terminal shows.
  std::vector<std::string> shown = {};
  // A normal session: the map scale and the density T shows (the map's value
  // at the point times the scale when not given); which exports are written.
  double scale = 1;
  std::optional<double> t_density = std::nullopt;
  bool grid = true, dsn6 = true;
};

void PrintTo(const ExtremeCase& c, std::ostream* os) { *os << c.name; }

// The session's terminal output, the stop it ended with.
struct Session {
  std::string out;
  RunStop stop;
};

class ExtremeMap : public ::testing::TestWithParam<ExtremeCase> {
 protected:
  TempDir dir_;

  ExtremeMap() {
    reset_dialogue();
    reset_rhopnt();
  }
  ~ExtremeMap() override { set_command_line(0, nullptr); }

  // Runs the program in-process on TEST.EXP with INPUT as its terminal.
  static Session run(const std::string& input) {
    static char prog[] = "torv2map", name[] = "TEST";
    static char* argv[] = {prog, name, nullptr};
    set_command_line(2, argv);
    Terminal term(input);
    Session s;
    s.stop = expect_stop([] { TORV2MAP(); });
    s.out = term.output();
    close_files();
    return s;
  }
};

// True when TEXT holds the word nan, inf or infinity in any case: a number
// that is not one, in any spelling a formatter may use.
bool has_non_number(const std::string& text) {
  std::string word;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const auto c = static_cast<unsigned char>(i < text.size() ? text[i] : ' ');
    if (std::isalpha(c)) {
      word += static_cast<char>(std::tolower(c));
      continue;
    }
    if (word == "nan" || word == "inf" || word == "infinity") return true;
    word.clear();
  }
  return false;
}

// Every number of the grid file: the header line and one finite density a
// line, each within the map's limits or 0 (a point whose equivalents all lie
// off the map).
void check_grid_file(const std::string& name) {
  const std::vector<std::string> lines = lines_of(read_file("TEST_FOBS.grd"));
  const int* d = fmap.MDIV;
  ASSERT_EQ(lines.size(), 3u + static_cast<std::size_t>(d[0]) * d[1] * d[2]) << name;
  char header[16];
  std::snprintf(header, sizeof header, "%4d%4d%4d", d[0], d[1], d[2]);
  EXPECT_EQ(lines[2], header) << name;
  const double slack = 1e-4 * fmap.RHORNG;
  int bad = 0;
  for (std::size_t i = 3; i < lines.size(); ++i) {
    char* end = nullptr;
    const double v = std::strtod(lines[i].c_str(), &end);
    const bool number = end != lines[i].c_str() && *end == '\0' && std::isfinite(v);
    if (!number || (v != 0 && (v < fmap.RHOMIN - slack || v > fmap.RHOMAX + slack))) {
      if (++bad < 4) ADD_FAILURE() << name << ": grid line " << i + 1 << " \"" << lines[i] << "\"";
    }
  }
  EXPECT_EQ(bad, 0) << name;
}

// The DSN6 file: a positive byte scale, and the map's lowest and highest
// densities at the ends of the byte range (a NaN density would make every
// byte 0).
void check_dsn6_file(const std::string& name) {
  const Dsn6File d = read_dsn6("TEST_FOBS.DN6");
  ASSERT_FALSE(d.bricks.empty()) << name;
  EXPECT_GT(d.header[15], 0) << name << ": PROD times 100";
  int lo = 255, hi = 0;
  for (int z = 0; z < fmap.MSTEPS[2]; ++z)
    for (int y = 0; y < fmap.MSTEPS[1]; ++y)
      for (int x = 0; x < fmap.MSTEPS[0]; ++x) {
        const int b = dsn6_byte(d, fmap.MSTEPS[0], fmap.MSTEPS[1], x, y, z);
        lo = std::min(lo, b);
        hi = std::max(hi, b);
      }
  EXPECT_LE(lo, 1) << name;
  EXPECT_GE(hi, 254) << name;
}

// The CCP4 map as gemmi reads it: every density the map's decoded value, and
// finite statistics in the header, those of the densities.
void check_ccp4_file(const std::string& name) {
  // The last check of the test: the checks above have run when it skips.
  if (!have_python_module("gemmi")) GTEST_SKIP() << "python3-gemmi is not installed: " << name << " CCP4 map not read back";
  std::vector<float> expected;
  const std::size_t points = static_cast<std::size_t>(fmap.MSTEPS[0]) * fmap.MSTEPS[1] * fmap.MSTEPS[2];
  for (std::size_t p = 0; p < points; ++p) expected.push_back(decode_density(fmap.MAPVAL[p], fmap.RHOMIN, fmap.RHORNG));
  write_floats("expected.bin", expected);
  const std::string cmd = "/usr/bin/python3 " TORV_SOURCE_DIR "/tests/oracle/torv2map_ccp4.py TEST_FOBS.map "
                          "expected.bin > gemmi.out 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file("gemmi.out");
  const std::string out = read_file("gemmi.out");
  EXPECT_NE(out.find("size 5 5 5\n"), std::string::npos) << name << "\n" << out;
  EXPECT_NE(out.find("values 125 0 "), std::string::npos) << name << "\n" << out;
  EXPECT_NE(out.find("statistics 0\n"), std::string::npos) << name << "\n" << out;
  EXPECT_EQ(ccp4_statistics_difference(out), "") << name << "\n" << out;
}

TEST_P(ExtremeMap, EndsWithAMessageOrTheSpecifiedOutput) {
  const ExtremeCase& c = GetParam();
  const FourierMapSpec map_file = c.map();
  const int nwords = write_fourier_map("TEST.FOB", map_file);
  if (c.damage) c.damage(nwords);
  write_exp("TEST.EXP", map_experiment("Extreme map", CUBIC10, "P 1", 1,
                                       {{"FOBS", c.record_words != 0 ? c.record_words : nwords}}));
  write_file("TEST_FOBS.grd", "an older grid file\n");

  const Session s = run(c.commands);
  const std::string& out = s.out;
  for (const std::string& line : c.shown) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << visible(out);
  EXPECT_FALSE(has_non_number(out)) << visible(out);
  EXPECT_EQ(out.find("*****"), std::string::npos) << visible(out);

  if (*c.stop != '\0') {
    EXPECT_EQ(s.stop.text, c.stop);
    EXPECT_EQ(s.stop.status, EXIT_REFUSED);
    EXPECT_EQ(read_file("TEST_FOBS.grd"), "an older grid file\n");
    EXPECT_FALSE(file_exists("TEST_FOBS.DN6"));
    EXPECT_FALSE(file_exists("TEST_FOBS.map"));
    return;
  }
  EXPECT_EQ(s.stop.status, EXIT_NORMAL) << s.stop.text;
  EXPECT_EQ(s.stop.text, "");

  // The density at the test point, grid point (1, 2, 3) of the map.
  const double want = c.t_density.value_or(static_cast<double>(map_file.values[1 + 5 * 2 + 25 * 3]) * c.scale);
  const std::size_t t = out.find(" Density at test point ");
  ASSERT_NE(t, std::string::npos) << visible(out);
  const std::size_t eq = out.find(" = ", t);
  EXPECT_NEAR(std::strtod(out.c_str() + eq + 3, nullptr), want, 1e-4 * fmap.RHORNG) << out.substr(t, 60);

  if (c.grid) {
    check_grid_file(c.name);
  } else {
    EXPECT_EQ(read_file("TEST_FOBS.grd"), "an older grid file\n") << "refused before the old file is touched";
  }
  if (c.dsn6) {
    check_dsn6_file(c.name);
  } else {
    EXPECT_FALSE(file_exists("TEST_FOBS.DN6"));
  }
  ASSERT_TRUE(file_exists("TEST_FOBS.map"));
  check_ccp4_file(c.name);
}

// The listing of a normal session: the scale factor and the rescaled limits,
// as REDFMP prints them and as L prints them.
std::vector<std::string> listed(const std::string& factor, const std::string& limits6,
                                const std::string& limits7) {
  return {" Map scaling factor " + factor + "\n Rescaled rho limits from " + limits6 + "\n",
          " The map values range from " + limits7 + " with a scaling factor of " + factor + "\n"};
}

const std::string GRID_100000 =
    " **** The map's cell grid of 100000 x 100000 x 100000 steps does not fit the grid file (at most 9999 steps "
    "an axis) - no grid file written ****\n";

INSTANTIATE_TEST_SUITE_P(
    Headers, ExtremeMap,
    ::testing::Values(
        // Densities below the smallest normal single-precision number: the
        // scale 10^40 is beyond single precision.
        ExtremeCase{.name = "densities_below_1e_38",
                    .map = [] { return ramp_map(-1e-39, 3e-39); },
                    .shown = listed(" 1.E-40", "-10.00 to  30.00", " -10.00 to  30.00"),
                    .scale = 1e40},
        // The smallest magnitude there is.
        ExtremeCase{.name = "one_denormal_step",
                    .map = [] { return ramp_map(0, FLT_TRUE_MIN); },
                    .shown = listed(" 1.E-46", "  0.00 to  14.01", "   0.00 to  14.01"),
                    .scale = 1e46},
        // Limits whose difference is beyond single precision: not a null map.
        ExtremeCase{.name = "limits_minus_1e38_and_3e38",
                    .map = [] { return ramp_map(-1e38, 3e38); },
                    .shown = listed(" 1.E+37", "-10.00 to  30.00", " -10.00 to  30.00"),
                    .scale = 1e-37},
        ExtremeCase{.name = "largest_magnitudes",
                    .map = [] { return ramp_map(-FLT_MAX, FLT_MAX); },
                    .shown = listed(" 1.E+38", " -3.40 to   3.40", "  -3.40 to   3.40"),
                    .scale = 1e-38},
        // Densities that are not numbers or lie far outside the header's
        // limits take the nearer limit; scaled by 10^31, 3E38 is beyond
        // single precision.
        ExtremeCase{.name = "densities_outside_the_limits",
                    .map =
                        [] {
                          FourierMapSpec s = ramp_map(-1e-30, 1e-30);
                          set_point(s, 1, 2, 3, NaN);
                          set_point(s, 2, 2, 3, INF);
                          set_point(s, 3, 2, 3, -INF);
                          set_point(s, 4, 2, 3, 3e38f);
                          set_point(s, 0, 3, 3, -3e38f);
                          s.rhomin = -1e-30f;
                          s.rhomax = 1e-30f;
                          return s;
                        },
                    .shown = listed(" 1.E-31", "-10.00 to  10.00", " -10.00 to  10.00"),
                    .scale = 1e31,
                    .t_density = -10.0},
        // The largest cell grid the grid file's header holds, and the first
        // one it cannot.
        ExtremeCase{.name = "cell_grid_9999",
                    .map = [] { return ramp_map(-2, 5, {9999, 4, 4}); },
                    .commands = "T 0.00010001 0.5 0.75\nE\nO\nM\nQ\n",
                    .shown = {" Map X axis divided into 9999 steps, from    0 and covering    5 steps\n",
                              " File TEST_FOBS.grd written\n"}},
        ExtremeCase{.name = "cell_grid_10000",
                    .map = [] { return ramp_map(-2, 5, {10000, 4, 4}); },
                    .commands = "T 0.0001 0.5 0.75\nE\nO\nM\nQ\n",
                    .shown = {" **** The map's cell grid of 10000 x 4 x 4 steps does not fit the grid file"},
                    .grid = false},
        // A grid that neither the grid file nor the DSN6 header holds; the
        // listing writes it whole.
        ExtremeCase{.name = "cell_grid_100000",
                    .map = [] { return ramp_map(-2, 5, {100000, 100000, 100000}); },
                    .commands = "L\nT 0.00001 0.00002 0.00003\nE\nO\nM\nQ\n",
                    .shown = {" Map X axis divided into 100000 steps, from    0 and covering    5 steps\n",
                              " Map Z axis divided into 100000 steps, from    0 and covering    5 steps\n", GRID_100000,
                              " **** The map's grid (100000 in the DSN6 header) does not fit in 16 bits - no DSN6 "
                              "file written ****\n"},
                    .grid = false,
                    .dsn6 = false},

        // Maps that cannot be read or scaled.
        ExtremeCase{.name = "highest_density_nan",
                    .map =
                        [] {
                          FourierMapSpec s = ramp_map(-1, 1);
                          s.rhomax = NaN;
                          return s;
                        },
                    .stop = "REDFMP",
                    .shown = {"its highest density is not a finite number, so the map cannot be scaled ****\n"}},
        ExtremeCase{.name = "lowest_density_infinite",
                    .map =
                        [] {
                          FourierMapSpec s = ramp_map(-1, 1);
                          s.rhomin = -INF;
                          return s;
                        },
                    .stop = "REDFMP",
                    .shown = {"its lowest density is not a finite number, so the map cannot be scaled ****\n"}},
        ExtremeCase{.name = "limits_reversed",
                    .map =
                        [] {
                          FourierMapSpec s = ramp_map(-1, 1);
                          s.rhomin = 1;
                          s.rhomax = -1;
                          return s;
                        },
                    .stop = "REDFMP",
                    .shown = {" **** Null Fourier map - ERROR ****\n"}},
        ExtremeCase{.name = "record_length_600000000",
                    .map = [] { return ramp_map(-1, 1); },
                    .record_words = 600000000,
                    .stop = "Run terminated in OPNFMP",
                    .shown = {" **** The record length of the FOBS map (record \" EXPR FOBSRL\") is 600000000 words, "
                              "more than the 536870911 a map file record can have ****\n"}},
        ExtremeCase{.name = "record_length_2147483647",
                    .map = [] { return ramp_map(-1, 1); },
                    .record_words = 2147483647,
                    .stop = "Run terminated in OPNFMP",
                    .shown = {"is 2147483647 words, more than the 536870911 a map file record can have ****\n"}},
        ExtremeCase{.name = "record_length_longer_than_the_file",
                    .map = [] { return ramp_map(-1, 1); },
                    .record_words = 100000000,
                    .stop = "REDFMP",
                    .shown = {"less than its two header records of 400000000 bytes (record length 100000000 words in "
                              "the experiment file) ****\n"}},
        // 65536 x 65536 points a section: 2^32, which a 32-bit product
        // makes 0.
        ExtremeCase{.name = "section_of_2_to_the_32_points",
                    .map = [] { return ramp_map(-1, 1); },
                    .damage =
                        [](int nwords) {
                          patch_map_header("TEST.FOB", nwords, 6, 65536);
                          patch_map_header("TEST.FOB", nwords, 7, 65536);
                          patch_map_header("TEST.FOB", nwords, 10, 0);
                        },
                    .stop = "REDFMP",
                    .shown = {"its header gives 0 points a section for a section of 65536 x 65536 points ****\n"}},
        ExtremeCase{.name = "eight_billion_points",
                    .map = [] { return ramp_map(-1, 1); },
                    .damage =
                        [](int nwords) {
                          for (int w = 6; w < 9; ++w) patch_map_header("TEST.FOB", nwords, w, 2000);
                          patch_map_header("TEST.FOB", nwords, 10, 4000000);
                        },
                    .stop = "REDFMP",
                    .shown = {"its 8000000000 points are more than the 5000000 a map may hold ****\n"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace torv::test
