#include "torv2map/grid_export.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "expfile/expfile.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "torv2map/density.h"
#include "torv2map/fourier_map.h"

namespace torv {

namespace {

int grid_unit = 11;  // the unit used last

// The largest cell grid division the header line (3I4) holds.
constexpr int GRID_MAXDIV = 9999;

bool grid_fits_file(const int MDIV[3]) {
  for (int i = 0; i < 3; ++i)
    if (MDIV[i] < 1 || MDIV[i] > GRID_MAXDIV) return false;
  return true;
}

// 10^0 to 10^22: exactly representable in double.
constexpr double POW10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The 9 significant digits of V > 0 rounded to nearest (ties to even) as an
// integer Q from 10^8 to 10^9 - 1, and the decimal exponent E of its first
// digit: V is about Q * 10^(E - 8).
//
// Fast path: V * 10^(8 - E) in double is within 2^-53 of the exact product,
// far less than the distance to a rounding boundary except for values very
// close to a tie; those, and magnitudes whose power of ten is not exact, go
// through the library's exact conversion.
void nine_digits(double v, std::uint32_t& q, int& e) {
  // First guess from the binary exponent; corrected below by one at most.
  e = static_cast<int>(std::floor(static_cast<double>(std::ilogb(v)) * 0.30102999566398120));
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int p = 8 - e;
    if (p < -22 || p > 22) break;
    const double s = p >= 0 ? v * POW10[p] : v / POW10[-p];
    const double whole = std::floor(s);
    const double frac = s - whole;
    if (std::abs(frac - 0.5) < 1e-6) break;  // too near a tie to decide here
    double r = whole + (frac > 0.5 ? 1.0 : 0.0);
    if (r < 1e8) {  // the exponent guess was one too high
      --e;
      continue;
    }
    if (r > 1e9) {  // one too low
      ++e;
      continue;
    }
    if (r == 1e9) {  // rounded up into the next decade
      r = 1e8;
      ++e;
    }
    q = static_cast<std::uint32_t>(r);
    return;
  }
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 8);
  // d.dddddddde[+-]x...
  q = static_cast<std::uint32_t>(buf[0] - '0');
  for (int i = 2; i < 10; ++i) q = 10 * q + static_cast<std::uint32_t>(buf[i] - '0');
  *res.ptr = '\0';
  e = std::atoi(buf + 11);
}

// Appends " ", the sign column and the magnitude of V as the grid file writes
// densities (see grid_value_text).
void append_grid_value(std::string& out, float value) {
  char line[40];
  char* o = line;
  *o++ = ' ';
  *o++ = value < 0.0f ? '-' : ' ';
  const double v = std::abs(static_cast<double>(value));
  if (v == 0.0) {
    *o++ = '0';
    *o++ = '.';
    out.append(line, static_cast<std::size_t>(o - line));
    return;
  }
  std::uint32_t q = 0;
  int e = 0;
  nine_digits(v, q, e);
  char digits[9];
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + q % 10);
    q /= 10;
  }
  int n = 9;  // significant digits after dropping trailing zeros
  while (n > 1 && digits[n - 1] == '0') --n;

  if (e >= -4 && e <= 8) {
    if (e >= 0) {
      const int whole = e + 1;
      for (int i = 0; i < whole; ++i) *o++ = i < n ? digits[i] : '0';
      *o++ = '.';
      for (int i = whole; i < n; ++i) *o++ = digits[i];
    } else {
      *o++ = '0';
      *o++ = '.';
      for (int i = 0; i < -e - 1; ++i) *o++ = '0';
      for (int i = 0; i < n; ++i) *o++ = digits[i];
    }
  } else {
    *o++ = digits[0];
    *o++ = '.';
    for (int i = 1; i < n; ++i) *o++ = digits[i];
    *o++ = 'E';
    *o++ = e < 0 ? '-' : '+';
    const int a = std::abs(e);
    if (a >= 100) *o++ = static_cast<char>('0' + a / 100);
    *o++ = static_cast<char>('0' + a / 10 % 10);
    *o++ = static_cast<char>('0' + a % 10);
  }
  out.append(line, static_cast<std::size_t>(o - line));
}

}  // namespace

std::string grid_value_text(float v) {
  std::string out;
  append_grid_value(out, v);
  return out;
}

void WRTGRD(int IEXP, std::string_view MAPTYP, const float ABC[3], const float ANG[3], std::string_view TITLE) {
  // The header line holds each division in four columns; a larger one would
  // be written as asterisks that no reader can take, above 10^12 density
  // lines and more.  Refused before anything is opened or removed.
  if (!grid_fits_file(fmap.MDIV)) {
    WRITE(TERMINAL_OUT, "(A)",
          {" **** The map's cell grid of " + std::to_string(fmap.MDIV[0]) + " x " + std::to_string(fmap.MDIV[1]) +
           " x " + std::to_string(fmap.MDIV[2]) + " steps does not fit the grid file (at most " +
           std::to_string(GRID_MAXDIV) + " steps an axis) - no grid file written ****"});
    return;
  }
  const std::string file = export_file(IEXP, MAPTYP, ".grd");
  FREEUNIT(grid_unit);
  const int iu = grid_unit;
  // Written whole or not at all: an earlier file of the name stays until the
  // new one is complete (a failed write ends the run with the diagnostic).
  OpenSpec opts;
  opts.status = FileStatus::Replace;
  opts.atomic = true;
  OPEN(iu, file, opts);

  const FMAP& m = fmap;
  WRITE(iu, "(A)", {fixed_text(TITLE, 66)});
  WRITE(iu, "(3F10.5,3F10.4)", {ABC[0], ABC[1], ABC[2], ANG[0], ANG[1], ANG[2]});
  WRITE(iu, "(3I4)", {m.MDIV[0], m.MDIV[1], m.MDIV[2]});

  // Millions of density lines: they go out some thousands at a time, as one
  // (A) record whose text holds the lines and the line ends between them.
  constexpr std::size_t BLOCK = 1 << 16;
  std::string block;
  block.reserve(BLOCK + 64);
  auto flush = [&] {
    if (block.empty()) return;
    WRITE(iu, "(A)", {block});
    block.clear();
  };
  const int nx = m.MDIV[0], ny = m.MDIV[1], nz = m.MDIV[2];
  auto point = [&](int i, int j, int k, float xyz[3]) { cell_grid_point(m.MDIV, i, j, k, xyz); };
  auto put = [&](float rho) {
    if (!block.empty()) block += '\n';
    append_grid_value(block, rho);
    if (block.size() >= BLOCK) flush();
  };

  // The file runs z fastest, the map x fastest: reading the map in the file's
  // order would touch a new part of memory at every point.  So a slab of
  // x planes is done in three passes: the search for each point's equivalent
  // on the map, in the file's order (each search starts with the operator
  // that found the point before); the interpolations, x fastest; and the
  // lines, in the file's order.  The densities are those of RHOPNT called
  // point after point.
  const std::int64_t plane = static_cast<std::int64_t>(ny) * nz;
  constexpr std::int64_t SLAB_POINTS = 1 << 21;
  const int slab = static_cast<int>(std::min<std::int64_t>(16, SLAB_POINTS / std::max<std::int64_t>(plane, 1)));
  if (slab < 2) {
    for (int i = 0; i < nx; ++i)
      for (int j = 0; j < ny; ++j)
        for (int k = 0; k < nz; ++k) {
          float xyz[3], rho = 0.0f;
          point(i, j, k, xyz);
          RHOPNT(xyz, rho);
          put(rho);
        }
  } else {
    const auto n = static_cast<std::size_t>(slab * plane);
    std::vector<float> grid(3 * n), rho(n);
    std::vector<unsigned char> found(n);
    for (int i0 = 0; i0 < nx; i0 += slab) {
      const int ni = std::min(slab, nx - i0);
      std::size_t p = 0;
      for (int di = 0; di < ni; ++di)
        for (int j = 0; j < ny; ++j)
          for (int k = 0; k < nz; ++k, ++p) {
            float xyz[3];
            point(i0 + di, j, k, xyz);
            found[p] = rhopnt_locate(xyz, &grid[3 * p]) ? 1 : 0;
          }
      for (std::int64_t jk = 0; jk < plane; ++jk)
        for (int di = 0; di < ni; ++di) {
          const auto q = static_cast<std::size_t>(di * plane + jk);
          rho[q] = found[q] ? rhopnt_interpolate(&grid[3 * q]) : 0.0f;
        }
      for (std::size_t q = 0; q < static_cast<std::size_t>(ni * plane); ++q) put(rho[q]);
    }
  }
  flush();
  CLOSE(iu);
  WRITE(TERMINAL_OUT, "(3A)", {" File ", std::string(trimmed(file)), " written"});
}

}  // namespace torv
