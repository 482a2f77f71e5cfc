// The map exports: the ASCII grid, the DSN6 brick file and the CCP4 map, each
// read back here and, where a reader of the format is installed, by that
// reader (PyMOL for DSN6, gemmi for CCP4).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <numbers>
#include <optional>
#include <sstream>

#include "dialogue/dialogue.h"
#include "expfile/expfile.h"
#include "runtime/units.h"
#include "support/fixtures.h"
#include "support/fourier_map.h"
#include "torv2map/ccp4_export.h"
#include "torv2map/density.h"
#include "torv2map/dsn6_export.h"
#include "torv2map/fourier_map.h"
#include "torv2map/grid_export.h"
#include "work/work_arrays.h"

// The CCP4 library's Fortran-callable map writers (no header declares them):
// the test writes the same map through them and compares the files.
extern "C" {
void mwrhdl_(const int* iunit, const char* mapnam, const char* title, const int* nsecs, const int iuvw[3],
             const int mxyz[3], const int* nw1, const int* nu1, const int* nu2, const int* nv1, const int* nv2,
             const float cell[6], const int* lspgrp, const int* lmode, int mapnam_len, int title_len);
void msyput_(const int* ist, const int* lspgrp, const int* iunit);
void mspew_(const int* iunit, const float* section);
void mwclose_(const int* iunit);
}

namespace torv::test {
namespace {

const float CELL[6] = {12.5f, 9.25f, 11.0f, 90, 104.5f, 90};

// Map fixture: a folder, an experiment TEST.EXP and one map read into FMAP.
class Export : public ::testing::Test {
 protected:
  TempDir dir_;
  int iexp_ = 0;
  MapRead map_;

  Export() {
    reset_dialogue();
    reset_rhopnt();
  }
  ~Export() override {
    if (iexp_ != 0) CLSEXP(iexp_, "KEEP");
  }

  void load(const std::string& symbol, const float cell[6], const FourierMapSpec& opts, int ccp4 = 0) {
    const int words = write_fourier_map("TEST." + opts.map_type.substr(0, 3), opts);
    write_exp("TEST.EXP", map_experiment("Export fixture", cell, symbol, ccp4, {{opts.map_type, words}}));
    iexp_ = open_experiment("TEST");
    Terminal term;
    map_ = read_map(iexp_);
  }

  // The decoded density of grid offsets (ix, iy, iz) of FMAP.
  static float decoded(int ix, int iy, int iz) {
    const std::size_t p = static_cast<std::size_t>(ix) +
                          static_cast<std::size_t>(fmap.MSTEPS[0]) *
                              (static_cast<std::size_t>(iy) + static_cast<std::size_t>(fmap.MSTEPS[1]) * iz);
    return decode_density(fmap.MAPVAL[p], fmap.RHOMIN, fmap.RHORNG);
  }

  static const float* abc() { return CELL; }
  static const float* ang() { return CELL + 3; }
};

// ---------------------------------------------------------------------------
// ASCII grid

TEST(GridValueText, NineSignificantDigitsWithThePointKept) {
  const struct {
    float v;
    const char* text;
  } cases[] = {
      {0.0f, "  0."},
      {0.1f, "  0.100000001"},  // widened to double before rounding
      {-1.5f, " -1.5"},
      {100.0f, "  100."},
      {123456789.0f, "  123456792."},
      {1.23e-4f, "  0.000123000005"},  // exponent -4: still fixed
      {1.0e-4f, "  9.99999975E-05"},   // just below: exponent -5
      {1.0e-5f, "  9.99999975E-06"},
      {-1.0e9f, " -1.E+09"},
      {3.0e38f, "  3.00000001E+38"},
      {-2.5e-20f, " -2.49999992E-20"},
      {999999999.0f, "  1.E+09"},        // 1000000000 in single precision
      {31.7104759f, "  31.7104759"},
  };
  for (const auto& c : cases) EXPECT_EQ(grid_value_text(c.v), c.text) << c.v;
}

// The grid line of V built from the C library's exact 9-digit rounding.
std::string reference_grid_text(float value) {
  const double v = std::abs(static_cast<double>(value));
  std::string out = value < 0.0f ? " -" : "  ";
  if (v == 0.0) return out + "0.";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.8e", v);
  std::string digits = std::string(1, buf[0]) + std::string(buf + 2, 8);
  const int e = std::atoi(buf + 11);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (e >= 0 && e <= 8) {
    digits.resize(std::max<std::size_t>(digits.size(), static_cast<std::size_t>(e) + 1), '0');
    return out + digits.substr(0, static_cast<std::size_t>(e) + 1) + "." + digits.substr(static_cast<std::size_t>(e) + 1);
  }
  if (e < 0 && e >= -4) return out + "0." + std::string(static_cast<std::size_t>(-e - 1), '0') + digits;
  char exp[16];
  std::snprintf(exp, sizeof exp, "E%c%02d", e < 0 ? '-' : '+', std::abs(e));
  return out + digits.substr(0, 1) + "." + digits.substr(1) + exp;
}

TEST(GridValueText, AgreesWithExactRoundingOverTheWholeRangeOfReals) {
  // Random bit patterns cover every exponent; the ties (a tenth significant
  // digit of exactly 5) test the rounding to even.
  std::uint32_t state = 12345;
  int wrong = 0;
  for (int n = 0; n < 300000; ++n) {
    state = state * 1664525u + 1013904223u;
    float v;
    std::memcpy(&v, &state, 4);
    if (!std::isfinite(v)) continue;
    if (grid_value_text(v) != reference_grid_text(v) && ++wrong < 10)
      ADD_FAILURE() << v << ": " << grid_value_text(v) << " vs " << reference_grid_text(v);
  }
  for (const float tie : {1234567.625f, 1234567.875f, 2097152.125f, 0.5f, 16777215.0f})
    EXPECT_EQ(grid_value_text(tie), reference_grid_text(tie)) << tie;
  EXPECT_EQ(grid_value_text(1234567.625f), "  1234567.62") << "a tie rounds to the even digit";
  EXPECT_EQ(wrong, 0);
}

// The density of a P 21/c structure: the sum of a function without symmetry
// over the four operators, so every equivalent position has the same value.
double p21c_density(double x, double y, double z) {
  auto h = [](double u, double v, double w) {
    constexpr double tau = 2 * std::numbers::pi;
    return std::cos(tau * u) + 0.5 * std::sin(tau * (v + 0.1)) + 0.3 * std::cos(tau * (u + 2 * w)) + 0.2 * v;
  };
  auto frac = [](double t) { return t - std::floor(t); };
  return h(frac(x), frac(y), frac(z)) + h(frac(-x), frac(y + 0.5), frac(-z + 0.5)) + h(frac(-x), frac(-y), frac(-z)) +
         h(frac(x), frac(-y + 0.5), frac(z + 0.5));
}

TEST_F(Export, GridFileCoversTheCellFromTheAsymmetricUnit) {
  // Half the cell along y holds one of every pair of equivalent positions.
  const int mdiv[3] = {8, 6, 4}, mstart[3] = {0, 0, 0}, msteps[3] = {9, 4, 5};
  load("P 21/c", CELL, map_in_sections(3, mdiv, mstart, msteps, [](int ix, int iy, int iz) {
         return static_cast<float>(p21c_density(ix / 8.0, iy / 6.0, iz / 4.0));
       }));
  Terminal term;
  WRTGRD(iexp_, map_.maptyp, abc(), ang(), map_.title[0]);
  EXPECT_EQ(term.output(), " File TEST_FOBS.grd written\n");

  const std::vector<std::string> lines = lines_of(read_file("TEST_FOBS.grd"));
  ASSERT_EQ(lines.size(), 3u + 8 * 6 * 4);
  EXPECT_EQ(lines[0], map_.title[0]) << "all 66 characters of the title line";
  EXPECT_EQ(lines[1], "  12.50000   9.25000  11.00000   90.0000  104.5000   90.0000");
  EXPECT_EQ(lines[2], "   8   6   4");
  const float step = fmap.RHORNG / 65534.0f;
  std::size_t n = 3;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 6; ++j)
      for (int k = 0; k < 4; ++k, ++n) {
        const double want = p21c_density(i / 8.0, j / 6.0, k / 4.0) * map_.scale;
        EXPECT_NEAR(std::stod(lines[n]), want, 1.01 * step + 1e-6) << i << " " << j << " " << k;
      }
}

// Where several equivalents lie on the map and the map is not symmetric (as
// no stored map quite is), the operator that found the point before decides:
// the file holds what RHOPNT gives called point after point in file order,
// whether the points are taken a slab of x planes at a time or, when one
// plane alone holds more than 2^20 points, point after point.
TEST_F(Export, GridFileFollowsTheSearchOrderOfThePointByPointDensity) {
  const struct {
    const char* what;
    int mdiv[3];
  } cases[] = {
      {"slabs of small planes", {12, 10, 8}},
      {"a slab of two planes of 2^20 points", {2, 1024, 1024}},
      {"point after point: planes of more than 2^20 points", {2, 1026, 1024}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // P 21 and y from 0 to 1/2: the points at y = 0 and 1/2 lie on the map
    // twice, and which of the two gives the density depends on the operator
    // that found the point before.
    const int mstart[3] = {0, 0, 0}, msteps[3] = {c.mdiv[0], c.mdiv[1] / 2 + 1, c.mdiv[2]};
    if (iexp_ != 0) CLSEXP(iexp_, "KEEP");
    load("P 21", CELL, map_in_sections(3, c.mdiv, mstart, msteps, [](int ix, int iy, int iz) {
           return static_cast<float>(ix * ix) - 0.7f * static_cast<float>(iy * iz) + 0.3f * static_cast<float>(iz);
         }));
    Terminal term;
    reset_rhopnt();
    WRTGRD(iexp_, map_.maptyp, abc(), ang(), map_.title[0]);
    std::ifstream file("TEST_FOBS.grd");
    std::string line;
    for (int header = 0; header < 3; ++header) std::getline(file, line);
    reset_rhopnt();
    long lines = 0, differ = 0;
    const float n[3] = {static_cast<float>(c.mdiv[0]), static_cast<float>(c.mdiv[1]), static_cast<float>(c.mdiv[2])};
    for (int i = 0; i < c.mdiv[0]; ++i)
      for (int j = 0; j < c.mdiv[1]; ++j)
        for (int k = 0; k < c.mdiv[2]; ++k) {
          const float xyz[3] = {static_cast<float>(i) / n[0], static_cast<float>(j) / n[1], static_cast<float>(k) / n[2]};
          float rho = 0;
          RHOPNT(xyz, rho);
          if (!std::getline(file, line)) break;
          ++lines;
          if (line != grid_value_text(rho) && ++differ <= 3)
            ADD_FAILURE() << "point " << i << " " << j << " " << k << ": " << line << " vs " << grid_value_text(rho);
        }
    EXPECT_EQ(lines, static_cast<long>(c.mdiv[0]) * c.mdiv[1] * c.mdiv[2]);
    EXPECT_FALSE(std::getline(file, line)) << "a line too many";
    EXPECT_EQ(differ, 0);
  }
}

TEST_F(Export, GridPointsOffTheMapAreZeroAndARerunReplacesTheFile) {
  // P 1 and a map of part of the cell: the rest has no density.
  const int mdiv[3] = {4, 4, 4}, mstart[3] = {1, 0, 2}, msteps[3] = {2, 4, 2};
  load("P 1", CELL, map_in_sections(3, mdiv, mstart, msteps, [](int ix, int iy, int iz) {
         return 1.0f + static_cast<float>(ix + 2 * iy + 8 * iz);
       }));
  write_file("TEST_FOBS.grd", std::string(100000, 'x'));
  Terminal term;
  WRTGRD(iexp_, map_.maptyp, abc(), ang(), map_.title[0]);
  const std::vector<std::string> lines = lines_of(read_file("TEST_FOBS.grd"));
  ASSERT_EQ(lines.size(), 3u + 64);
  EXPECT_EQ(lines[3], "  0.") << "the fourth line is the origin, which is off the map";
  std::size_t n = 3;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k, ++n) {
        const bool on = i >= 1 && i <= 2 && k >= 2;
        if (on) {
          EXPECT_NEAR(std::stod(lines[n]), decoded(i - 1, j, k - 2), 1e-6) << i << " " << j << " " << k;
        } else {
          EXPECT_EQ(lines[n], "  0.") << i << " " << j << " " << k;
        }
      }
}

// ---------------------------------------------------------------------------
// DSN6

class Dsn6 : public Export {
 protected:
  // Writes TEST_FOBS.DN6 from the map in FMAP.
  void write() {
    const std::int64_t nxy = static_cast<std::int64_t>(fmap.MSTEPS[0]) * fmap.MSTEPS[1];
    const WorkArray sect(4 * nxy), buf(32 * nxy);
    WRTDN6(iexp_, map_.maptyp, abc(), ang(), fmap.MSTEPS[1], sect.reals(), buf.reals());
  }

  // Compares PyMOL's reading of the file with the map: at every point the
  // density of the expected byte exactly, and the map's density within one
  // byte step (plus what the two decimals of PROD in the header cost).
  void check_with_pymol(const Dsn6File& d) {
    if (!have_python_module("pymol")) GTEST_SKIP() << "PyMOL (python3-pymol) is not installed";
    const std::string cmd = oracle_command("torv2map_dsn6.py") + " TEST_FOBS.DN6 "
                            "pymol.out > pymol.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file("pymol.log");
    const std::string out = read_file("pymol.out");
    const std::size_t second = out.find('\n', out.find('\n') + 1);
    const int nx = fmap.MSTEPS[0], ny = fmap.MSTEPS[1], nz = fmap.MSTEPS[2];
    ASSERT_EQ(out.substr(0, out.find('\n')), "shape " + std::to_string(nx) + " " + std::to_string(ny) + " " +
                                                 std::to_string(nz));
    ASSERT_EQ(out.size() - second - 1, 4u * nx * ny * nz);
    std::vector<float> v(static_cast<std::size_t>(nx) * ny * nz);
    std::memcpy(v.data(), out.data() + second + 1, 4 * v.size());
    const double prod_header = d.header[15] / 100.0, plus = d.header[16];
    // The file's bytes are made in single precision.
    const float prod = std::min(255.0f / (fmap.RHOMAX - fmap.RHOMIN), 327.67f);
    int inexact = 0, far = 0;
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
          const double got = v[static_cast<std::size_t>(x + nx * (y + ny * z))];
          const double rho = decoded(x, y, z);
          const double byte = std::trunc(prod * decoded(x, y, z) + static_cast<float>(plus));
          if (std::abs(got - (byte - plus) / prod_header) > 1e-4) ++inexact;
          const double bound = 1.0 / prod_header + std::abs(rho) * (prod - prod_header) / prod_header + 1e-5;
          if (std::abs(got - rho) > bound) ++far;
        }
    EXPECT_EQ(inexact, 0);
    EXPECT_EQ(far, 0);
  }
};

TEST_F(Dsn6, HeaderAndBricksHoldTheMap) {
  // NX = 10: two bricks along x; NZ = 12: two layers, the second half empty.
  const int mdiv[3] = {40, 36, 48}, mstart[3] = {-3, 5, 0}, msteps[3] = {10, 9, 12};
  load("P 21/c", CELL, map_in_sections(3, mdiv, mstart, msteps, [](int ix, int iy, int iz) {
         return static_cast<float>(std::sin(0.7 * ix) + std::cos(0.45 * iy * iz) + 0.1 * iz) * 20.0f;
       }));
  write_file("TEST_FOBS.DN6", std::string(5000, 'x'));  // replaced, not overwritten in place
  Terminal term;
  write();
  EXPECT_EQ(term.output(), "");
  const Dsn6File d = read_dsn6("TEST_FOBS.DN6");

  // PROD and the bytes in single precision, as the file's values are made.
  const float prod = 255.0f / (fmap.RHOMAX - fmap.RHOMIN);
  const int plus = static_cast<int>(std::lround(-fmap.RHOMIN * prod));
  const int words[19] = {-3, 5, 0, 10, 9, 12, 40, 36, 48, 1000, 740, 880, 7200, 8360, 7200,
                         static_cast<int>(prod * 100.0f), plus, 80, 100};
  for (int i = 0; i < 19; ++i) EXPECT_EQ(d.header[static_cast<std::size_t>(i)], words[i]) << "word " << i + 1;
  for (int i = 19; i < 256; ++i) EXPECT_EQ(d.header[static_cast<std::size_t>(i)], 0) << "word " << i + 1;
  ASSERT_EQ(d.bricks.size(), 2u * 2 * 2);

  int lo = 255, hi = 0, wrong = 0;
  for (int z = 0; z < 16; ++z)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const int got = dsn6_byte(d, 10, 9, x, y, z);
        if (x >= 10 || y >= 9 || z >= 12) {
          if (got != 0) ++wrong;
          continue;
        }
        const int want = static_cast<int>(std::trunc(prod * decoded(x, y, z) + static_cast<float>(plus)));
        if (got != want) ++wrong;
        lo = std::min(lo, got);
        hi = std::max(hi, got);
      }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(lo, 0) << "the lowest density";
  EXPECT_EQ(hi, 255) << "the highest density";
  check_with_pymol(d);
}

TEST_F(Dsn6, ASmallDensityRangeKeepsItsScaleWithinSixteenBits) {
  // 0.5 from 10 to 10.5: 255 / 0.5 * 100 would be 51000, past a 16-bit word.
  const int mdiv[3] = {16, 16, 16}, mstart[3] = {0, 0, 0}, msteps[3] = {8, 8, 8};
  load("P 1", CELL, map_in_sections(3, mdiv, mstart, msteps, [](int ix, int iy, int iz) {
         return 10.0f + 0.5f * static_cast<float>(ix * iy * iz) / 343.0f;
       }));
  Terminal term;
  write();
  const Dsn6File d = read_dsn6("TEST_FOBS.DN6");
  EXPECT_EQ(d.bricks.size(), 1u) << "NZ = 8: one layer of bricks, written once";
  EXPECT_EQ(d.header[15], 32767);
  EXPECT_EQ(d.header[16], static_cast<int>(std::lround(-10.0 * 327.67)));
  // The bytes use the capped scale: the range takes 0.5 * 327.67 steps.
  EXPECT_EQ(dsn6_byte(d, 8, 8, 0, 0, 0), static_cast<int>(std::trunc(327.67f * decoded(0, 0, 0) - 3277)));
  EXPECT_EQ(dsn6_byte(d, 8, 8, 7, 7, 7), 163);
  check_with_pymol(d);
}

TEST_F(Dsn6, AHeaderValueThatDoesNotFitWritesNoFile) {
  const float big[6] = {500.0f, 9.25f, 11.0f, 90, 90, 90};
  const int mdiv[3] = {8, 8, 8}, mstart[3] = {0, 0, 0}, msteps[3] = {3, 3, 3};
  load("P 1", big, map_in_sections(3, mdiv, mstart, msteps, [](int ix, int, int) { return static_cast<float>(ix); }));
  Terminal term;
  const std::int64_t nxy = 9;
  const WorkArray sect(4 * nxy), buf(32 * nxy);
  WRTDN6(iexp_, map_.maptyp, big, big + 3, 3, sect.reals(), buf.reals());
  EXPECT_EQ(term.output(), " **** The map's cell (40000 in the DSN6 header) does not fit in 16 bits - no DSN6 file written ****\n");
  EXPECT_FALSE(file_exists("TEST_FOBS.DN6"));
}

// The header record is written in the style selected, the old one: 16-bit
// integers, high byte first.  A style the writer does not know writes nothing.
TEST(Dsn6Header, OnlyTheOldStyleIsWritten) {
  TempDir dir;
  OpenSpec opts;
  opts.status = FileStatus::Replace;
  opts.access = Access::Direct;
  opts.form = Form::Unformatted;
  opts.recl = 512;
  OPEN(12, "H.DN6", opts);
  const int start[3] = {1, -2, 300}, steps[3] = {4, 5, 6}, div[3] = {7, 8, 9};
  const float cell[6] = {12.5f, 9.25f, 11.0f, 90, 104.5f, 90};
  int ios = 0;
  DN6STY("new");
  DN6HDR(12, start, steps, div, cell, 0.0f, 2.5f, -7, ios);
  EXPECT_EQ(ios, EINVAL);
  DN6STY("old");
  DN6HDR(12, start, steps, div, cell, 0.0f, 2.5f, -7, ios);
  EXPECT_EQ(ios, 0);
  CLOSE(12);
  const std::string bytes = read_file("H.DN6");
  ASSERT_EQ(bytes.size(), 512u);
  auto word = [&](int i) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) << 8 | static_cast<unsigned char>(bytes[2 * i + 1]));
  };
  const int want[19] = {1, -2, 300, 4, 5, 6, 7, 8, 9, 1000, 740, 880, 7200, 8360, 7200, 250, -7, 80, 100};
  for (int i = 0; i < 19; ++i) EXPECT_EQ(word(i), want[i]) << "word " << i + 1;
  for (int i = 19; i < 256; ++i) EXPECT_EQ(word(i), 0) << "word " << i + 1;
}

// The cell goes into the header in units of 1/80 A and degree, rounded to
// the nearest: a reader that divides by 80 places the map within 1/160 A.
TEST(Dsn6Header, TheCellIsRoundedToTheNearestEightieth) {
  const struct {
    float value;
    int word;
  } cases[] = {
      {3.2498f, 260},    // 259.984: truncated it would be 3.2375 A
      {12.5f, 1000},     // exact
      {9.2437f, 739},    // 739.496
      {4.0063f, 321},    // 320.504
      {109.4712f, 8758}, // 8757.696
      {90.0f, 7200},
  };
  const int start[3] = {0, 0, 0}, steps[3] = {1, 1, 1}, div[3] = {1, 1, 1};
  for (const auto& c : cases) {
    const float cell[6] = {c.value, c.value, c.value, c.value, c.value, c.value};
    const auto w = dn6_header_words(start, steps, div, cell, 1.0f, 0);
    for (int i = 9; i < 15; ++i) EXPECT_EQ(w[static_cast<std::size_t>(i)], c.word) << c.value << " word " << i + 1;
  }
}

// ---------------------------------------------------------------------------
// CCP4

class Ccp4 : public Export {
 protected:
  void write() {
    const WorkArray sect(4 * static_cast<std::int64_t>(fmap.MSTEPS[0]) * fmap.MSTEPS[1]);
    WRTCP4(iexp_, map_.title[0], 1, map_.maptyp, abc(), ang(), map_.ext, sect.reals());
  }

  // The CCP4 space-group number stored in the phase's "SG SYM" record.
  std::string stored_number() {
    std::string text(68, ' ');
    REDEXP(iexp_, "CRS1  SG SYM", text);
    return text.substr(22, 5);
  }
};

TEST_F(Ccp4, GemmiReadsBackHeaderSymmetryAndEveryDensity) {
  if (!have_python_module("gemmi")) GTEST_SKIP() << "python3-gemmi is not installed";
  const int mdiv[3] = {40, 36, 48}, mstart[3] = {-3, 5, 2}, msteps[3] = {11, 9, 7};
  load("P 21/c", CELL, map_in_sections(3, mdiv, mstart, msteps, [](int ix, int iy, int iz) {
         return static_cast<float>(std::sin(0.7 * ix) + std::cos(0.45 * iy * iz)) * 250.0f;
       }), 14);
  write_file("TEST_FOBS.map", "an older file");
  Terminal term;
  write();
  EXPECT_EQ(term.output(), "") << "the number is on record: no question";

  std::vector<float> expected;
  for (int z = 0; z < 7; ++z)
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 11; ++x) expected.push_back(decoded(x, y, z));
  write_floats("expected.bin", expected);
  const std::string cmd = oracle_command("torv2map_ccp4.py") + " TEST_FOBS.map "
                          "expected.bin > gemmi.out 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file("gemmi.out");
  const std::string out = read_file("gemmi.out");
  EXPECT_EQ(out.substr(0, out.find("header ")),
            "cell 12.50000 9.25000 11.00000 90.00000 104.50000 90.00000\n"
            "grid 40 36 48\n"
            "axes 1 2 3\n"
            "start -3 5 2\n"
            "size 11 9 7\n"
            "mode 2\n"
            "spacegroup 14\n"
            "symops 4\n"
            "label Export fixture" + std::string(36, ' ') + " FOBS\n"
            "values 693 0 0\n"
            "statistics 0\n");
  EXPECT_EQ(ccp4_statistics_difference(out), "") << out;
}

// The header's minimum, maximum, mean and rms (words 20, 21, 22 and 55) are
// those of the densities written, as gemmi computes them from the map's data:
// for a map whose densities are all positive (or all negative), a difference
// map, and a map of the whole cell in P 1.
TEST_F(Ccp4, HeaderStatisticsAreThoseOfTheDensitiesWritten) {
  if (!have_python_module("gemmi")) GTEST_SKIP() << "python3-gemmi is not installed";
  const struct {
    const char* what;
    const char* symbol;
    int number;  // stored in the phase's record; 0 for P n n n, written for the whole cell
    float low, high;
  } cases[] = {
      {"all positive", "P 21/c", 14, 0.047f, 7.5f},
      {"all negative", "P 21/c", 14, -3.2f, -0.35f},
      {"difference map", "P 21/c", 14, -0.8f, 1.1f},
      {"all positive, whole cell in P 1", "P n n n", 0, 0.35f, 2.9f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (iexp_ != 0) CLSEXP(iexp_, "KEEP");
    // The whole cell along x and y, half of it along z: the inversion of
    // P n n n brings every point of the cell there.
    const int mdiv[3] = {8, 6, 8}, mstart[3] = {0, 0, 0}, msteps[3] = {8, 6, 5};
    load(c.symbol, CELL, map_in_sections(3, mdiv, mstart, msteps, [&](int ix, int iy, int iz) {
           const double wave = 0.5 + 0.5 * std::sin(0.9 * ix + 1.7 * iy + 0.4 * iz * iz);
           return static_cast<float>(c.low + (c.high - c.low) * wave);
         }), c.number);
    Terminal term;
    write();
    ASSERT_EQ(term.output().find("****"), std::string::npos) << term.output();
    const std::string cmd = oracle_command("torv2map_ccp4.py") + " TEST_FOBS.map - > gemmi.out 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file("gemmi.out");
    const std::string out = read_file("gemmi.out");
    EXPECT_NE(out.find("spacegroup " + std::to_string(c.number != 0 ? c.number : 1) + "\n"), std::string::npos)
        << out;
    EXPECT_EQ(ccp4_statistics_difference(out), "") << out;
  }
}

// The header the map file gets is the one the library's own header writer
// makes from the values the export passes it: the file name and label, the
// sections, axis order, grid, first section, column and row ranges, cell,
// space group and data mode; then the group's operators, the sections and the
// statistics of the close.
TEST_F(Ccp4, FileIsTheOneTheLibrarysMapWritersMakeFromTheMapsValues) {
  struct Case {
    const char* symbol;
    int number;
    int mdiv[3], mstart[3], msteps[3];
  };
  const Case cases[] = {{"P 21/c", 14, {40, 36, 48}, {-3, 5, 2}, {11, 9, 7}},
                        {"P 42/m n m", 136, {24, 24, 16}, {0, 0, 0}, {13, 13, 9}},
                        {"C 2/c", 15, {16, 20, 12}, {8, -2, 0}, {9, 11, 13}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    if (iexp_ != 0) CLSEXP(iexp_, "KEEP");
    load(c.symbol, CELL, map_in_sections(3, c.mdiv, c.mstart, c.msteps, [](int ix, int iy, int iz) {
           return static_cast<float>(std::sin(0.3 * ix * iy) - std::cos(0.2 * iz)) * 3.0f;
         }), c.number);
    Terminal term;
    write();
    ASSERT_EQ(term.output(), "");

    const int nx = c.msteps[0], ny = c.msteps[1], nz = c.msteps[2];
    std::string name = fixed_text("LIB.map", 255), label = fixed_text(map_.title[0], 80);
    const int iu = 40, iuvw[3] = {1, 2, 3}, mode = 2, isym = 41;
    const int nu1 = c.mstart[0], nu2 = c.mstart[0] + nx - 1, nv1 = c.mstart[1], nv2 = c.mstart[1] + ny - 1;
    mwrhdl_(&iu, name.data(), label.data(), &nz, iuvw, c.mdiv, &c.mstart[2], &nu1, &nu2, &nv1, &nv2, CELL, &c.number,
            &mode, 255, 80);
    msyput_(&isym, &c.number, &iu);
    std::vector<float> sect(static_cast<std::size_t>(nx) * ny);
    for (int z = 0; z < nz; ++z) {
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) sect[static_cast<std::size_t>(x + nx * y)] = decoded(x, y, z);
      mspew_(&iu, sect.data());
    }
    mwclose_(&iu);
    const std::string ours = read_file("TEST_FOBS.map"), theirs = read_file("LIB.map");
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t b = 0; b < ours.size(); b += 4)
      ASSERT_EQ(ours.substr(b, 4), theirs.substr(b, 4)) << "header word " << b / 4 + 1;
  }
}

// The bundled example (rutile, a map of one eighth of the cell): the grid
// file, which RHOPNT fills over the whole cell, agrees with gemmi's filling of
// the cell from the CCP4 map through the space group in the map's header.
TEST_F(Ccp4, ExampleGridFileAgreesWithGemmisSymmetryExpansionOfTheMap) {
  if (!have_python_module("gemmi")) GTEST_SKIP() << "python3-gemmi is not installed";
  for (const char* f : {"RUTILE.EXP", "RUTILE.FCL"})
    std::filesystem::copy_file(std::filesystem::path(TORV_SOURCE_DIR "/examples") / f, f);
  iexp_ = open_experiment("RUTILE");
  {
    Terminal term;
    map_ = read_map(iexp_);
  }
  ASSERT_EQ(map_.maptyp, "FCLC");
  float abc[3], ang[3];
  std::string text(68, ' ');
  REDEXP(iexp_, "CRS1  ABC   ", text);
  READ_TEXT(text, "(3F10.0)", {abc[0], abc[1], abc[2]});
  REDEXP(iexp_, "CRS1  ANGLES", text);
  READ_TEXT(text, "(3F10.0)", {ang[0], ang[1], ang[2]});
  {
    Terminal term;
    WRTGRD(iexp_, map_.maptyp, abc, ang, map_.title[0]);
    const WorkArray sect(4 * static_cast<std::int64_t>(fmap.MSTEPS[0]) * fmap.MSTEPS[1]);
    WRTCP4(iexp_, map_.title[0], 1, map_.maptyp, abc, ang, map_.ext, sect.reals());
  }
  // Equivalent grid points of the map may differ by one step of the 16-bit
  // values; a grid file line carries 9 digits.
  const double tolerance = 1.01 * fmap.RHORNG / 65534.0 + 1e-5;
  const std::string cmd = oracle_command("torv2map_ccp4_cell.py") + " RUTILE_FCLC.map "
                          "RUTILE_FCLC.grd " + std::to_string(tolerance) + " > gemmi.out 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file("gemmi.out");
  EXPECT_EQ(read_file("gemmi.out"),
            "map RUTILE_FCLC.map\nspacegroup 136\ngrid 48 48 32\nunfilled 0\nvalues 73728 0\n");
}

// Without a number stored, M finds the phase's, says it in one line and
// stores it; the next export takes it without a word.  There is no question:
// with no input left, one would end the run.
TEST_F(Ccp4, AMissingNumberIsFoundSaidAndStored) {
  const int mdiv[3] = {8, 8, 8}, mstart[3] = {0, 0, 0}, msteps[3] = {4, 4, 4};
  load("P 21/n", CELL,
       map_in_sections(3, mdiv, mstart, msteps, [](int ix, int iy, int iz) { return static_cast<float>(ix + iy - iz); }));
  {
    Terminal term;
    write();
    EXPECT_EQ(term.output(), " The map is written with the symmetry of CCP4 space group 2014 P 1 21/n 1\n");
  }
  EXPECT_EQ(stored_number(), " 2014");
  std::string text(68, ' ');
  REDEXP(iexp_, "CRS1  SG SYM", text);
  EXPECT_EQ(text.substr(0, 22), fixed_text("  P 21/n", 22)) << "the symbol is kept";
  EXPECT_TRUE(file_exists("TEST_FOBS.map"));

  std::filesystem::remove("TEST_FOBS.map");
  Terminal quiet;
  write();
  EXPECT_EQ(quiet.output(), "");
  EXPECT_TRUE(file_exists("TEST_FOBS.map"));
}

// Where another run changed the phase's space-group record after this run
// read it, the export keeps that run's record as it stands: the number found
// for the symbol read is not stored over it.
TEST_F(Ccp4, ARecordAnotherRunChangedMeanwhileIsLeftAsThatRunStoredIt) {
  const int mdiv[3] = {8, 8, 8}, mstart[3] = {0, 0, 0}, msteps[3] = {4, 4, 4};
  load("P 21/n", CELL,
       map_in_sections(3, mdiv, mstart, msteps, [](int ix, int iy, int iz) { return static_cast<float>(ix + iy - iz); }));
  // The other run's change, put in place as a run puts it: by a rename.
  std::string bytes = read_file("TEST.EXP");
  const std::size_t at = bytes.find("CRS1  SG SYM  P 21/n");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at + 14, 6, "P 21/c");
  write_file("OTHER.tmp", bytes);
  std::filesystem::rename("OTHER.tmp", "TEST.EXP");
  {
    Terminal term;
    write();
    EXPECT_EQ(term.output(), " The map is written with the symmetry of CCP4 space group 2014 P 1 21/n 1\n");
  }
  EXPECT_TRUE(file_exists("TEST_FOBS.map"));
  std::string text(68, ' ');
  REDEXP(iexp_, "CRS1  SG SYM", text);
  EXPECT_EQ(text, fixed_text("  P 21/c", 68));
  EXPECT_EQ(read_file("TEST.EXP"), bytes);
}

// A stored number that the library does not know, or whose group has other
// operators than the phase's, is refused with its message; the phase's own
// number is then said and stored, or, where the tables number no setting
// with the phase's operators, the map holds the whole cell in P 1 and the
// record is left as it was.
TEST_F(Ccp4, AWrongStoredNumberIsRefusedAndTheRightOneWritten) {
  struct Case {
    const char* what;
    const char* symbol;
    int stored;
    std::string says;
    const char* left;  // the record's number afterwards
    int written;       // the map header's number
  };
  const std::string p42mnm = " The map is written with the symmetry of CCP4 space group 136 P 42/m n m\n";
  const Case cases[] = {
      {"another Laue class", "P 42/m n m", 14,
       " **** The CCP4 space group number 14 stored for the phase is P 1 21/c 1, not the phase's P 42/m n m (CCP4 "
       "number 136) - it is not used ****\n" + p42mnm,
       "  136", 136},
      {"the same group in another setting", "P 21/n", 14,
       " **** The CCP4 space group number 14 stored for the phase is P 1 21/c 1, not the phase's P 21/n (CCP4 number "
       "2014) - it is not used ****\n The map is written with the symmetry of CCP4 space group 2014 P 1 21/n 1\n",
       " 2014", 2014},
      {"unknown to the library", "P 42/m n m", 231,
       " **** The CCP4 space group number 231 stored for the phase is not known to the CCP4 library - it is not used "
       "****\n" + p42mnm,
       "  136", 136},
      {"the first origin of a group with two", "F d -3 m", 227,
       " **** The CCP4 space group number 227 stored for the phase is F d -3 m :1, not the phase's F d -3 m - it is "
       "not used ****\n The CCP4 symmetry tables hold no numbered space group with the operators of F d -3 m - the "
       "map is written for the whole cell in CCP4 space group 1 P 1\n",
       "  227", 1},
  };
  const int mdiv[3] = {8, 8, 8}, mstart[3] = {0, 0, 0}, msteps[3] = {5, 5, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (iexp_ != 0) CLSEXP(iexp_, "KEEP");
    std::filesystem::remove("TEST_FOBS.map");
    load(c.symbol, CELL, map_in_sections(3, mdiv, mstart, msteps, [](int ix, int iy, int iz) {
           return static_cast<float>(ix * iy - iz);
         }), c.stored);
    Terminal term;
    write();
    EXPECT_EQ(term.output(), c.says);
    EXPECT_EQ(stored_number(), c.left);
    const std::string map = read_file("TEST_FOBS.map");
    ASSERT_GT(map.size(), 96u);
    std::int32_t group = 0;
    std::memcpy(&group, map.data() + 88, 4);
    EXPECT_EQ(group, c.written);
  }
}

// Sets an environment variable for the life of the object.
class EnvSetting {
 public:
  EnvSetting(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvSetting() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(Ccp4, SymmetryTablesAreFoundWithoutSettingsAndMissingOnesAreReported) {
  {
    EnvSetting syminfo("SYMINFO", nullptr), clibd("CLIBD", nullptr);
    EXPECT_EQ(ccp4_symmetry_tables(), "/usr/share/ccp4/syminfo.lib");
    EXPECT_STREQ(std::getenv("SYMINFO"), "/usr/share/ccp4/syminfo.lib");
  }
  {
    EnvSetting syminfo("SYMINFO", nullptr), clibd("CLIBD", "/opt/ccp4data");
    EXPECT_EQ(ccp4_symmetry_tables(), "/opt/ccp4data/syminfo.lib") << "CLIBD is the user's choice";
  }
  const int mdiv[3] = {8, 8, 8}, mstart[3] = {0, 0, 0}, msteps[3] = {4, 4, 4};
  load("P 1", CELL, map_in_sections(3, mdiv, mstart, msteps, [](int ix, int, int) { return static_cast<float>(ix); }),
       1);
  const char* const message =
      " **** The CCP4 symmetry tables /nonexistent/syminfo.lib cannot be found (set SYMINFO) - no CCP4 map written "
      "****\n";
  {
    EnvSetting syminfo("SYMINFO", "/nonexistent/syminfo.lib");
    Terminal term;
    write();
    EXPECT_EQ(term.output(), message);
    EXPECT_FALSE(file_exists("TEST_FOBS.map"));
  }
  // The map not written makes the run exit 1.
  CLSEXP(iexp_, "KEEP");
  iexp_ = 0;
  const BuiltRun r = run_built("torv2map/torv2map", "TEST", "M\nQ\n", "SYMINFO=/nonexistent/syminfo.lib ");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
  EXPECT_FALSE(file_exists("TEST_FOBS.map"));
}

// Symmetry tables that number no group with the phase's operators: the map
// holds the whole cell in P 1, its densities those of T at the cell's grid
// points, and the stored number (which the library does not know) is left.
// Tables without P 1 either: nothing is asked and no map is written.
TEST_F(Ccp4, AGroupTheTablesDoNotNumberIsWrittenForTheWholeCellInP1) {
  // The tables cut to their first group, P 1, and to their second, P -1.
  const std::string full = read_file("/usr/share/ccp4/syminfo.lib");
  const std::size_t first = full.find("\nbegin_spacegroup"), second = full.find("\nbegin_spacegroup", first + 1),
                    third = full.find("\nbegin_spacegroup", second + 1);
  write_file("p1only.lib", full.substr(0, second));
  write_file("pbaronly.lib", full.substr(0, first) + full.substr(second, third - second));
  const int mdiv[3] = {8, 6, 4}, mstart[3] = {1, 0, 0}, msteps[3] = {4, 4, 3};
  load("P 21/c", CELL, map_in_sections(3, mdiv, mstart, msteps, [](int ix, int iy, int iz) {
         return static_cast<float>(ix - 2 * iy + 3 * iz) + 0.5f;
       }), 14);
  const std::string stored = " **** The CCP4 space group number 14 stored for the phase is not known to the CCP4 "
                             "library - it is not used ****\n";
  const struct {
    const char* tables;
    std::string says;
    bool written;
  } cases[] = {
      {"pbaronly.lib",
       stored + " **** The CCP4 symmetry tables hold neither a numbered space group with the operators of P 21/c nor "
                "P 1 - no CCP4 map written ****\n",
       false},
      {"p1only.lib",
       stored + " The CCP4 symmetry tables hold no numbered space group with the operators of P 21/c - the map is "
                "written for the whole cell in CCP4 space group 1 P 1\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tables);
    EnvSetting syminfo("SYMINFO", (std::filesystem::current_path() / c.tables).c_str());
    Terminal term;
    write();
    EXPECT_EQ(term.output(), c.says);
    EXPECT_EQ(stored_number(), "   14");
    EXPECT_EQ(file_exists("TEST_FOBS.map"), c.written);
  }

  // The P 1 map: the whole cell from its origin.
  const std::string map = read_file("TEST_FOBS.map");
  ASSERT_EQ(map.size(), 1024u + 80u + 4u * 8 * 6 * 4);
  std::int32_t header[56];
  std::memcpy(header, map.data(), sizeof header);
  EXPECT_EQ(std::vector<std::int32_t>(header, header + 10), (std::vector<std::int32_t>{8, 6, 4, 2, 0, 0, 0, 8, 6, 4}));
  EXPECT_EQ(header[22], 1);
  EXPECT_EQ(map.substr(1024, 80), fixed_text("X,  Y,  Z", 80));
  int wrong = 0;
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 8; ++i) {
        const float xyz[3] = {static_cast<float>(i) / 8, static_cast<float>(j) / 6, static_cast<float>(k) / 4};
        float rho = 0;
        RHOPNT(xyz, rho);
        float got = 0;
        std::memcpy(&got, map.data() + 1104 + 4 * (i + 8 * (j + 6 * k)), 4);
        if (got != rho) ++wrong;
      }
  EXPECT_EQ(wrong, 0);
}

// A damaged header's cell grid, whose whole-cell map would have more bytes
// than a 64-bit count holds: no map, the run goes on (and exits 1).
TEST_F(Ccp4, ACellGridTooLargeToCountWritesNoWholeCellMap) {
  const std::string full = read_file("/usr/share/ccp4/syminfo.lib");
  write_file("p1only.lib", full.substr(0, full.find("\nbegin_spacegroup", full.find("\nbegin_spacegroup") + 1)));
  const int mdiv[3] = {2147483647, 2147483647, 2147483647}, mstart[3] = {0, 0, 0}, msteps[3] = {4, 4, 3};
  load("P 21/c", CELL, map_in_sections(3, mdiv, mstart, msteps, [](int ix, int, int) {
         return static_cast<float>(ix);
       }), 14);
  EnvSetting syminfo("SYMINFO", (std::filesystem::current_path() / "p1only.lib").c_str());
  Terminal term;
  write();
  EXPECT_THAT(term.output(), ::testing::HasSubstr(" **** The map's cell grid of 2147483647 x 2147483647 x 2147483647 "
                                                  "steps is too large for a map of the whole cell - no CCP4 map "
                                                  "written ****\n"));
  EXPECT_FALSE(file_exists("TEST_FOBS.map"));
}

}  // namespace
}  // namespace torv::test
