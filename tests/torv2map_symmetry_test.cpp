// Maps of the hexagonal, rhombohedral, body-centred, face-centred and cubic
// groups, and Patterson maps: the density at points against a symmetry search
// and interpolation of this test's own over gemmi's operations, and the ASCII
// grid, DSN6 and CCP4 exports against gemmi's reading of the CCP4 map and its
// filling of the whole cell through the space group in the map's header.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numbers>
#include <random>
#include <sstream>

#include "crystal/spacegroup.h"
#include "dialogue/dialogue.h"
#include "expfile/expfile.h"
#include "runtime/layout.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "support/fixtures.h"
#include "support/fourier_map.h"
#include "support/settings.h"
#include "torv2map/ccp4_export.h"
#include "torv2map/density.h"
#include "torv2map/dsn6_export.h"
#include "torv2map/fourier_map.h"
#include "torv2map/grid_export.h"
#include "work/work_arrays.h"

namespace torv::test {
namespace {

// An operation as gemmi gives it: rotation rows and translation in 24ths.
struct Op {
  int r[3][3];
  int t[3];
};

struct GemmiGroup {
  int ccp4 = -1, patt_ccp4 = -1;
  std::vector<Op> ops, patt;
};

GemmiGroup gemmi_group(const std::string& symbol) {
  GemmiGroup g;
  const std::string cmd = oracle_command("map_symmetry.py") + " '" + symbol +
                          "' > ops.txt 2> ops.err";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file("ops.err");
  for (const std::string& line : lines_of(read_file("ops.txt"))) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    if (tag == "CCP4") in >> g.ccp4;
    if (tag == "PATTCCP4") in >> g.patt_ccp4;
    if (tag == "OP" || tag == "PATT") {
      Op op;
      for (auto& row : op.r)
        for (int& v : row) in >> v;
      for (int& v : op.t) in >> v;
      (tag == "OP" ? g.ops : g.patt).push_back(op);
    }
  }
  return g;
}

// A smooth density without symmetry of its own, with waves that the lattice
// centrings do not cancel: (1, 1, 3) survives the R and F centrings, (2, 0, 2)
// the F and I centrings.
double plain(double x, double y, double z) {
  constexpr double tau = 2 * std::numbers::pi;
  return std::cos(tau * x) + 0.6 * std::sin(tau * (y + 0.13)) + 0.35 * std::cos(tau * (x + 2 * z + 0.2)) +
         0.25 * std::sin(tau * (3 * y - z)) + 0.5 * std::cos(tau * (x + y + 3 * z + 0.3)) +
         0.45 * std::sin(tau * (2 * x + 2 * z + 0.05)) + 0.3 * std::cos(tau * (x + 2 * y - z + 0.4));
}

// The same summed over OPS: every equivalent position has the same density.
double symmetric(const std::vector<Op>& ops, const double f[3]) {
  double sum = 0;
  for (const Op& op : ops) {
    double t[3];
    for (int i = 0; i < 3; ++i)
      t[i] = op.r[i][0] * f[0] + op.r[i][1] * f[1] + op.r[i][2] * f[2] + op.t[i] / 24.0;
    sum += plain(t[0], t[1], t[2]);
  }
  return sum;
}

struct SymmetryCase {
  const char* name;
  const char* symbol;        // as the experiment holds it
  const char* gemmi_symbol;  // as gemmi names the same group
  const char* maptype;
  float cell[6];
  int mdiv[3], mstart[3], msteps[3];
};

void PrintTo(const SymmetryCase& c, std::ostream* os) { *os << c.name; }

class MapSymmetry : public ::testing::TestWithParam<SymmetryCase> {
 protected:
  TempDir dir_;
  int iexp_ = 0;
  MapRead map_;
  MapSymmetry() {
    reset_dialogue();
    reset_rhopnt();
  }
  ~MapSymmetry() override {
    if (iexp_ != 0) CLSEXP(iexp_, "KEEP");
  }
};

TEST_P(MapSymmetry, DensityAndExportsAgreeWithGemmi) {
  if (!have_python_module("gemmi")) GTEST_SKIP() << "python3-gemmi is not installed";
  const SymmetryCase& c = GetParam();
  const GemmiGroup group = gemmi_group(c.gemmi_symbol);
  const bool patterson = std::string(c.maptype) == "PTSN" || std::string(c.maptype) == "DPTS";
  const std::vector<Op>& ops = patterson ? group.patt : group.ops;
  ASSERT_FALSE(ops.empty());

  FourierMapSpec fourier = map_in_sections(3, c.mdiv, c.mstart, c.msteps, [&](int ix, int iy, int iz) {
    const double f[3] = {static_cast<double>(c.mstart[0] + ix) / c.mdiv[0],
                         static_cast<double>(c.mstart[1] + iy) / c.mdiv[1],
                         static_cast<double>(c.mstart[2] + iz) / c.mdiv[2]};
    return static_cast<float>(symmetric(ops, f));
  });
  fourier.map_type = c.maptype;
  const int words = write_fourier_map("TEST." + fourier.map_type.substr(0, 3), fourier);
  // An ordinary map finds the phase's number on record; a Patterson map
  // must not take it.
  write_exp("TEST.EXP", map_experiment("Symmetry", c.cell, c.symbol, group.ccp4, {{c.maptype, words}}));
  iexp_ = open_experiment("TEST");
  {
    Terminal term;
    map_ = read_map(iexp_);
  }
  const double step = fmap.RHORNG / 65534.0;

  // The density at points: RHOPNT against the equivalents this test finds on
  // the map through gemmi's operations.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> u(-1.0, 2.0);
  int unique = 0, several = 0, off = 0;
  for (int n = 0; n < 400; ++n) {
    const double p[3] = {u(random), u(random), u(random)};
    std::vector<double> candidates;
    bool near_edge = false;
    for (const Op& op : ops) {
      double g[3];
      bool on = true;
      for (int i = 0; i < 3; ++i) {
        const double t = op.r[i][0] * p[0] + op.r[i][1] * p[1] + op.r[i][2] * p[2] + op.t[i] / 24.0;
        const double m = fmap.MDIV[i];
        g[i] = std::fmod(std::fmod(t * m - fmap.MSTART[i], m) + m, m);
        const double edge = fmap.MSTEPS[i] - 1;
        if (std::abs(g[i] - edge) < 1e-3 || std::abs(g[i] - m) < 1e-3 || g[i] < 1e-3) near_edge = true;
        on = on && g[i] <= edge;
      }
      if (on) candidates.push_back(interpolate_map({g[0], g[1], g[2]}));
    }
    if (near_edge) continue;  // single precision may fall either side
    const float xyz[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    float rho = -99;
    const int status = RHOPNT(xyz, rho);
    if (candidates.empty()) {
      ++off;
      EXPECT_EQ(status, 1) << p[0] << " " << p[1] << " " << p[2];
      continue;
    }
    ++(candidates.size() == 1 ? unique : several);
    EXPECT_EQ(status, 0) << p[0] << " " << p[1] << " " << p[2];
    double nearest = 1e30;
    for (const double v : candidates) nearest = std::min(nearest, std::abs(v - rho));
    EXPECT_LE(nearest, 1e-4 * fmap.RHORNG) << p[0] << " " << p[1] << " " << p[2];
  }
  EXPECT_GT(unique + several, 100) << "points found on the map";

  // The exports.
  Terminal term;
  WRTGRD(iexp_, map_.maptyp, c.cell, c.cell + 3, map_.title[0]);
  const std::int64_t nxy = static_cast<std::int64_t>(fmap.MSTEPS[0]) * fmap.MSTEPS[1];
  {
    const WorkArray sect(4 * nxy), buf(32 * nxy);
    WRTDN6(iexp_, map_.maptyp, c.cell, c.cell + 3, fmap.MSTEPS[1], sect.reals(), buf.reals());
    WRTCP4(iexp_, map_.title[0], 1, map_.maptyp, c.cell, c.cell + 3, map_.ext, sect.reals());
  }
  const int written = patterson ? group.patt_ccp4 : group.ccp4;
  ASSERT_GT(written, 0);
  const std::string said = term.output();
  EXPECT_EQ(said.find("Enter"), std::string::npos) << "no question: " << said;
  EXPECT_EQ(said.find("****"), std::string::npos) << said;
  if (patterson) {
    EXPECT_NE(said.find(" The Patterson map is written with the symmetry of CCP4 space group " +
                        std::to_string(written) + " "),
              std::string::npos)
        << said;
  }

  // CCP4: every density as the map holds it, and gemmi's full cell from it
  // through the header's group equal to the grid file.
  std::vector<float> expected;
  for (int z = 0; z < fmap.MSTEPS[2]; ++z)
    for (int y = 0; y < fmap.MSTEPS[1]; ++y)
      for (int x = 0; x < fmap.MSTEPS[0]; ++x) expected.push_back(decoded_density(x, y, z));
  write_floats("expected.bin", expected);
  const std::string map = "TEST_" + std::string(c.maptype) + ".map";
  std::string cmd = oracle_command("torv2map_ccp4.py") + " " + map +
                    " expected.bin > gemmi.out 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file("gemmi.out");
  const std::string header = read_file("gemmi.out");
  EXPECT_NE(header.find("spacegroup " + std::to_string(written) + "\n"), std::string::npos) << header;
  EXPECT_NE(header.find("values " + std::to_string(expected.size()) + " 0 "), std::string::npos) << header;
  EXPECT_EQ(ccp4_statistics_difference(header), "") << header;

  cmd = oracle_command("torv2map_ccp4_cell.py") + " " + map + " TEST_" +
        std::string(c.maptype) + ".grd " + std::to_string(1.01 * step + 1e-5) + " > cell.out 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file("cell.out");
  const int cell_points = c.mdiv[0] * c.mdiv[1] * c.mdiv[2];
  EXPECT_EQ(read_file("cell.out"), "map " + map + "\nspacegroup " + std::to_string(written) + "\ngrid " +
                                       std::to_string(c.mdiv[0]) + " " + std::to_string(c.mdiv[1]) + " " +
                                       std::to_string(c.mdiv[2]) + "\nunfilled 0\nvalues " +
                                       std::to_string(cell_points) + " 0\n");

  // DSN6: the byte of every point from the density the CCP4 map holds.
  const Dsn6File d = read_dsn6("TEST_" + std::string(c.maptype) + ".DN6");
  const float prod = std::min(255.0f / (fmap.RHOMAX - fmap.RHOMIN), 327.67f);
  const int plus = static_cast<int>(std::lround(-fmap.RHOMIN * prod));
  int wrong = 0;
  for (int z = 0; z < fmap.MSTEPS[2]; ++z)
    for (int y = 0; y < fmap.MSTEPS[1]; ++y)
      for (int x = 0; x < fmap.MSTEPS[0]; ++x) {
        const int want = static_cast<int>(std::trunc(prod * decoded_density(x, y, z) + static_cast<float>(plus)));
        if (dsn6_byte(d, fmap.MSTEPS[0], fmap.MSTEPS[1], x, y, z) != want) ++wrong;
      }
  EXPECT_EQ(wrong, 0);
}

// Each map covers enough of the cell for every point to have an equivalent
// on it: whole cells across x and y and a slab of z that the group's
// operations reach from anywhere.
INSTANTIATE_TEST_SUITE_P(
    Groups, MapSymmetry,
    ::testing::Values(
        SymmetryCase{"hexagonal_P6122", "P 61 2 2", "P 61 2 2", "FOBS", {8, 8, 15, 90, 90, 120},
                     {12, 12, 24}, {0, 0, 0}, {13, 13, 3}},
        SymmetryCase{"rhombohedral_R3m_hexagonal_axes", "R -3 m", "R -3 m:H", "FOBS", {9, 9, 21, 90, 90, 120},
                     {12, 12, 12}, {0, 0, 0}, {9, 9, 3}},
        SymmetryCase{"body_centred_I4122", "I 41 2 2", "I 41 2 2", "FOBS", {10, 10, 14, 90, 90, 90},
                     {8, 8, 16}, {0, 0, 0}, {9, 9, 3}},
        SymmetryCase{"face_centred_Fdd2", "F d d 2", "F d d 2", "FOBS", {11, 13, 7, 90, 90, 90},
                     {16, 16, 8}, {0, 0, 0}, {17, 17, 3}},
        SymmetryCase{"cubic_P213", "P 21 3", "P 21 3", "FOBS", {9, 9, 9, 90, 90, 90}, {8, 8, 8}, {0, 0, 0},
                     {9, 9, 5}},
        SymmetryCase{"patterson_of_P212121", "P 21 21 21", "P 21 21 21", "PTSN", {7, 9, 11, 90, 90, 90},
                     {8, 10, 12}, {0, 0, 0}, {5, 6, 7}},
        SymmetryCase{"patterson_of_P6122", "P 61 2 2", "P 61 2 2", "DPTS", {8, 8, 15, 90, 90, 120},
                     {12, 12, 12}, {0, 0, 0}, {13, 13, 7}},
        SymmetryCase{"patterson_of_Fdd2", "F d d 2", "F d d 2", "PTSN", {11, 13, 7, 90, 90, 90}, {16, 16, 8},
                     {0, 0, 0}, {9, 9, 5}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });


// Maps whose box ends exactly on a fraction of the cell that binary numbers
// do not hold (1/6, 2/3, 47/48), one with a negative start: every grid point
// of the cell that the map covers through the symmetry has the map's density
// in T, in the grid file and in the CCP4 map as gemmi fills the cell from it,
// where the only equivalent on the map lies on its first or last plane too;
// every point the map does not cover stays off it.  Which points the map
// covers, and with which of its grid points, is found here in whole grid
// steps through gemmi's operations.
struct EdgeCase {
  const char* name;
  const char* symbol;        // as the experiment holds it
  const char* gemmi_symbol;  // as gemmi names the same setting
  int ccp4;                  // the map's group; 0: the map is written for the whole cell in P 1
  float cell[6];
  int mdiv[3], mstart[3], msteps[3];
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class MapEdges : public ::testing::TestWithParam<EdgeCase> {
 protected:
  TempDir dir_;
  MapEdges() {
    reset_dialogue();
    reset_rhopnt();
  }
};

TEST_P(MapEdges, EveryPointTheMapCoversHasItsDensityInTTheGridAndTheCcp4Map) {
  if (!have_python_module("gemmi")) GTEST_SKIP() << "python3-gemmi is not installed";
  const EdgeCase& c = GetParam();
  const GemmiGroup group = gemmi_group(c.gemmi_symbol);
  ASSERT_FALSE(group.ops.empty());
  const std::string symbol = c.symbol;
  FourierMapSpec fourier = map_in_sections(3, c.mdiv, c.mstart, c.msteps, [&](int ix, int iy, int iz) {
    const double f[3] = {static_cast<double>(c.mstart[0] + ix) / c.mdiv[0],
                         static_cast<double>(c.mstart[1] + iy) / c.mdiv[1],
                         static_cast<double>(c.mstart[2] + iz) / c.mdiv[2]};
    return static_cast<float>(symmetric(group.ops, f));
  });
  const int words = write_fourier_map("EDGE.FOB", fourier);
  write_exp("EDGE.EXP", map_experiment("Edges", c.cell, symbol, c.ccp4, {{"FOBS", words}}));
  const int iexp = open_experiment("EDGE");
  MapRead map;
  {
    Terminal quiet;
    map = read_map(iexp);
  }
  const double tolerance = 1.01 * fmap.RHORNG / 65534.0 + 1e-5;

  // The grid point of the map (from its start) that each point of the cell
  // lies on, through the first operation that brings it there; -1 for none.
  const int nx = c.mdiv[0], ny = c.mdiv[1], nz = c.mdiv[2];
  const std::size_t points = static_cast<std::size_t>(nx) * ny * nz;
  std::vector<std::array<int, 3>> on_map(points, {-1, -1, -1});
  std::size_t covered = 0;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j)
      for (int k = 0; k < nz; ++k) {
        const int p[3] = {i, j, k};
        for (const Op& op : group.ops) {
          std::array<int, 3> g{};
          bool on = true;
          for (int a = 0; a < 3; ++a) {
            // In grid steps along axis a: R(a, b) p(b) MDIV(a) / MDIV(b) + t(a) MDIV(a) / 24.
            long steps24 = static_cast<long>(op.t[a]) * c.mdiv[a];
            for (int b = 0; b < 3; ++b) {
              if (op.r[a][b] == 0) continue;
              ASSERT_EQ(c.mdiv[a], c.mdiv[b]) << "axes that an operation mixes have the same grid";
              steps24 += 24L * op.r[a][b] * p[b];
            }
            ASSERT_EQ(steps24 % 24, 0) << "the grid holds every translation";
            const long m = c.mdiv[a];
            g[static_cast<std::size_t>(a)] = static_cast<int>(((steps24 / 24 - c.mstart[a]) % m + m) % m);
            on = on && g[static_cast<std::size_t>(a)] <= c.msteps[a] - 1;
          }
          if (on) {
            on_map[(static_cast<std::size_t>(i) * ny + j) * nz + k] = g;
            ++covered;
            break;
          }
        }
      }
  ASSERT_GT(covered, points / 4);
  auto expected = [&](std::size_t q) {
    const std::array<int, 3>& g = on_map[q];
    return static_cast<double>(decoded_density(g[0], g[1], g[2]));
  };

  Terminal term;  // no answers: a question would end the run
  WRTGRD(iexp, map.maptyp, c.cell, c.cell + 3, map.title[0]);
  {
    const WorkArray sect(4 * static_cast<std::int64_t>(fmap.MSTEPS[0]) * fmap.MSTEPS[1]);
    WRTCP4(iexp, map.title[0], 1, map.maptyp, c.cell, c.cell + 3, map.ext, sect.reals());
  }
  CLSEXP(iexp, "KEEP");
  const std::string said = term.output();
  EXPECT_EQ(said.find("****"), std::string::npos) << said;
  const std::string cmd = oracle_command("torv2map_ccp4_expand.py") + " EDGE_FOBS.map cell.bin > expand.out 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file("expand.out");
  EXPECT_EQ(read_file("expand.out"), "spacegroup " + std::to_string(c.ccp4 != 0 ? c.ccp4 : 1) + "\ngrid " +
                                         std::to_string(nx) + " " + std::to_string(ny) + " " + std::to_string(nz) +
                                         "\n");
  const std::string cell_bytes = read_file("cell.bin");
  ASSERT_EQ(cell_bytes.size(), 4 * points);
  const std::vector<std::string> grid = lines_of(read_file("EDGE_FOBS.grd"));
  ASSERT_EQ(grid.size(), 3 + points);

  // Each kind of disagreement is counted, and the first few are shown.
  std::map<std::string, int> wrong;
  auto differs = [&](const std::string& what, std::size_t q, const std::string& detail) {
    if (++wrong[what] <= 3)
      ADD_FAILURE() << what << " at " << q / (ny * nz) << " " << q / nz % ny << " " << q % nz << ": " << detail;
  };
  for (std::size_t q = 0; q < points; ++q) {
    const int i = static_cast<int>(q / (ny * nz)), j = static_cast<int>(q / nz % ny), k = static_cast<int>(q % nz);
    const bool covers = on_map[q][0] >= 0;
    float xyz[3], rho = -99;
    cell_grid_point(c.mdiv, i, j, k, xyz);
    const int status = RHOPNT(xyz, rho);
    const double line = std::stod(grid[3 + q]);
    float ccp4;
    std::memcpy(&ccp4, cell_bytes.data() + 4 * q, 4);
    if (covers) {
      const double want = expected(q);
      if (status != 0) differs("T not on map", q, std::to_string(want));
      else if (std::abs(rho - want) > tolerance) differs("T", q, std::to_string(rho) + " vs " + std::to_string(want));
      if (std::abs(line - want) > tolerance) differs("grid", q, grid[3 + q] + " vs " + std::to_string(want));
      if (!(std::abs(ccp4 - want) <= tolerance))
        differs("CCP4", q, std::to_string(ccp4) + " vs " + std::to_string(want));
    } else {
      if (status != 1) differs("T on map", q, std::to_string(rho));
      if (line != 0.0) differs("grid", q, grid[3 + q]);
      if (c.ccp4 != 0 ? !std::isnan(ccp4) : ccp4 != 0.0f) differs("CCP4 filled", q, std::to_string(ccp4));
    }
  }
  EXPECT_TRUE(wrong.empty()) << testing::PrintToString(wrong);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, MapEdges,
    ::testing::Values(
        // Quartz's group: z = 1/2 reaches the box only at 1/2 + 2/3 = 1/6.
        EdgeCase{"trigonal_z_to_one_sixth", "P 32 2 1", "P 32 2 1", 154, {4.9134f, 4.9134f, 5.4052f, 90, 90, 120},
                 {24, 24, 30}, {0, 0, 0}, {25, 25, 6}},
        // Up to 2/3 along z and 1/3 along x and y.
        EdgeCase{"trigonal_z_to_two_thirds", "P 31 2 1", "P 31 2 1", 152, {4.9134f, 4.9134f, 5.4052f, 90, 90, 120},
                 {24, 24, 30}, {0, 0, 0}, {9, 9, 21}},
        // From -1/3 to 1/3 along x and from -1/6 to 1/6 along z.
        EdgeCase{"trigonal_negative_start", "P 32 2 1", "P 32 2 1", 154, {4.9134f, 4.9134f, 5.4052f, 90, 90, 120},
                 {24, 24, 30}, {-8, -3, -5}, {17, 25, 11}},
        // 48 planes of 48 along z; the tables number no F d -3 m with the
        // origin at the centre, so the map holds the whole cell in P 1.
        EdgeCase{"cubic_48_planes_whole_cell", "F d 3 m", "F d -3 m:2", 0, {5.431f, 5.431f, 5.431f, 90, 90, 90},
                 {48, 48, 48}, {0, 0, 0}, {7, 7, 48}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every setting of the shared table, and a Patterson map whose group the
// CCP4 tables do not number: M says which number the map gets without asking
// (and stores a phase's), or that the map holds the whole cell in P 1, and
// gemmi's filling of the whole cell from the map through the space group in
// its header equals T at every grid point of the cell (the grid file).  The
// density has the phase's symmetry and no other, so a map whose header names
// other operators, or the right ones at another origin, fails.
TEST(Settings, MapNeedsNoQuestionAndGemmisWholeCellEqualsT) {
  if (!have_python_module("gemmi")) GTEST_SKIP() << "python3-gemmi is not installed";
  struct MapCase {
    std::string symbol, maptype;
    std::array<float, 6> cell;
    int ccp4;  // 0: the whole cell in P 1
  };
  std::vector<MapCase> cases;
  for (const SettingCase& c : setting_cases()) cases.push_back({c.symbol, "FOBS", c.cell, c.ccp4});
  // The Patterson group of I 2/a is I 1 2/m 1, which the tables do not number.
  cases.push_back({"I 2/a", "PTSN", {8, 9, 10, 90, 100, 90}, 0});

  TempDir dir;
  std::string checks;  // the maps and grid files, checked by one run of gemmi
  std::vector<std::string> names;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const MapCase& c = cases[n];
    SCOPED_TRACE(c.symbol + " " + c.maptype);
    reset_dialogue();
    reset_rhopnt();
    std::string symbol = c.symbol;
    SGDATA sg;
    float work[SG_WORKLEN];
    SGINTP(symbol, sg.LAUE, sg.IAXIS, sg.ICEN, sg.LATT, sg.NOPS, sg.IPOLAR, sg.OPS, sg.CENT, sg.NCENT, 0, 0, work);
    ASSERT_NE(sg.IAXIS, 4);
    const bool patterson = c.maptype == "PTSN";
    if (patterson) {
      sg.ICEN = 1;
      for (int k = 0; k < sg.NOPS; ++k)
        for (int i = 0; i < 3; ++i) sg.OPS[k][3][i] = 0;
    }
    std::vector<Op> ops;
    for (const SymOp& op : group_operations(sg)) {
      Op o;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) o.r[i][j] = op.R[i][j];
        o.t[i] = 2 * op.T[i];
      }
      ops.push_back(o);
    }

    // The whole cell across x and y, and half of it along z where the
    // inversion or the centring brings every point there.
    const int mdiv[3] = {12, 12, 12}, mstart[3] = {0, 0, 0};
    const int msteps[3] = {13, 13, sg.ICEN == 1 || sg.NCENT > 1 ? 7 : 13};
    FourierMapSpec fourier = map_in_sections(3, mdiv, mstart, msteps, [&](int ix, int iy, int iz) {
      const double f[3] = {ix / 12.0, iy / 12.0, iz / 12.0};
      return static_cast<float>(symmetric(ops, f));
    });
    fourier.map_type = c.maptype;
    const std::string name = "S" + std::to_string(n);
    const int words = write_fourier_map(name + "." + c.maptype.substr(0, 3), fourier);
    write_exp(name + ".EXP", map_experiment("Setting", c.cell.data(), c.symbol, 0, {{c.maptype, words}}));
    const int iexp = open_experiment(name);
    MapRead map;
    {
      Terminal quiet;
      map = read_map(iexp);
    }
    int off_map = 0;
    for (int p = 0; p < 12 * 12 * 12; ++p) {
      const float xyz[3] = {static_cast<float>(p % 12) / 12, static_cast<float>(p / 12 % 12) / 12,
                            static_cast<float>(p / 144) / 12};
      float rho = 0;
      off_map += RHOPNT(xyz, rho);
    }
    EXPECT_EQ(off_map, 0) << "the map covers the cell through the symmetry";

    Terminal term;  // no answers: a question would end the run
    WRTGRD(iexp, map.maptyp, c.cell.data(), c.cell.data() + 3, map.title[0]);
    {
      const WorkArray sect(4 * static_cast<std::int64_t>(fmap.MSTEPS[0]) * fmap.MSTEPS[1]);
      WRTCP4(iexp, map.title[0], 1, map.maptyp, c.cell.data(), c.cell.data() + 3, map.ext, sect.reals());
    }
    // One line besides the grid file's.
    std::string says = term.output();
    says.erase(0, says.find('\n') + 1);
    EXPECT_EQ(std::count(says.begin(), says.end(), '\n'), 1) << says;
    const std::string whose = (patterson ? "the Patterson map of " : "") + std::string(trimmed(symbol));
    const std::string line =
        c.ccp4 != 0 ? std::string(patterson ? " The Patterson map" : " The map") +
                          " is written with the symmetry of CCP4 space group " + std::to_string(c.ccp4) + " "
                    : " The CCP4 symmetry tables hold no numbered space group with the operators of " + whose +
                          " - the map is written for the whole cell in CCP4 space group 1 P 1\n";
    EXPECT_EQ(says.substr(0, line.size()), line);
    std::string text(68, ' ');
    REDEXP(iexp, "CRS1  SG SYM", text);
    EXPECT_EQ(text.substr(22, 5), c.ccp4 != 0 && !patterson ? layout_format("(I5)", {c.ccp4}) : "     ")
        << "a number found is stored, none for a Patterson map or P 1";
    CLSEXP(iexp, "KEEP");

    const std::string files = name + "_" + c.maptype;
    checks += " " + files + ".map " + files + ".grd " + std::to_string(1.01 * fmap.RHORNG / 65534.0 + 1e-5);
    names.push_back(files);
  }

  const std::string cmd =
      oracle_command("torv2map_ccp4_cell.py") + "" + checks + " > cell.out 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file("cell.out");
  std::string want;
  for (std::size_t n = 0; n < cases.size(); ++n)
    want += "map " + names[n] + ".map\nspacegroup " + std::to_string(cases[n].ccp4 != 0 ? cases[n].ccp4 : 1) +
            "\ngrid 12 12 12\nunfilled 0\nvalues 1728 0\n";
  EXPECT_EQ(read_file("cell.out"), want);
}

}  // namespace
}  // namespace torv::test
