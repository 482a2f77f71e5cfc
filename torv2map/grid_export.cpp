#include "torv2map/grid_export.h"

#include <charconv>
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

// Appends the magnitude of V (widened to double) with 9 significant digits.
void append_magnitude(std::string& out, double v) {
  if (v == 0.0) {
    out += "0.";
    return;
  }
  char buf[40];
  // d.dddddddde[+-]xx: the digits after rounding to 9, and the exponent.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 8);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t epos = sci.find('e');
  std::string digits;
  digits += sci[0];
  digits += sci.substr(2, epos - 2);
  const int exp10 = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (exp10 >= -4 && exp10 <= 8) {
    if (exp10 >= 0) {
      const auto whole = static_cast<std::size_t>(exp10) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += '.';
      } else {
        out.append(digits, 0, whole);
        out += '.';
        out.append(digits, whole);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp10 - 1), '0');
      out += digits;
    }
  } else {
    out += digits[0];
    out += '.';
    out.append(digits, 1);
    out += 'E';
    out += exp10 < 0 ? '-' : '+';
    const int e = std::abs(exp10);
    if (e < 10) out += '0';
    out += std::to_string(e);
  }
}

}  // namespace

std::string grid_value_text(float v) {
  std::string out = v < 0.0f ? " -" : "  ";
  append_magnitude(out, std::abs(static_cast<double>(v)));
  return out;
}

void WRTGRD(int IEXP, std::string_view MAPTYP, const float ABC[3], const float ANG[3], std::string_view TITLE) {
  const std::string file = export_stem(IEXP) + "_" + fixed_text(MAPTYP, 4) + ".grd";
  FREEUNIT(grid_unit);
  const int iu = grid_unit;
  if (file_exists(file)) {
    OPEN(iu, file, {});
    CLOSE(iu, "DELETE");
  }
  OpenSpec spec;
  spec.status = FileStatus::New;
  OPEN(iu, file, spec);

  const FMAP& m = fmap;
  WRITE(iu, "(A)", {fixed_text(TITLE, 66)});
  WRITE(iu, "(3F10.5,3F10.4)", {ABC[0], ABC[1], ABC[2], ANG[0], ANG[1], ANG[2]});
  WRITE(iu, "(3I4)", {m.MDIV[0], m.MDIV[1], m.MDIV[2]});

  // The density lines go out a block at a time: one (A) write of many items
  // writes one line per item.
  constexpr std::size_t BLOCK = 4096;
  std::vector<std::string> lines;
  lines.reserve(BLOCK);
  std::vector<WItem> items;
  items.reserve(BLOCK);
  auto flush = [&] {
    if (lines.empty()) return;
    items.clear();
    for (const std::string& l : lines) items.emplace_back(std::string_view(l));
    WRITE(iu, "(A)", items);
    lines.clear();
  };
  const int nx = m.MDIV[0], ny = m.MDIV[1], nz = m.MDIV[2];
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      for (int k = 0; k < nz; ++k) {
        const float xyz[3] = {static_cast<float>(i) / static_cast<float>(nx),
                              static_cast<float>(j) / static_cast<float>(ny),
                              static_cast<float>(k) / static_cast<float>(nz)};
        float rho = 0.0f;
        RHOPNT(xyz, rho);
        lines.push_back(grid_value_text(rho));
        if (lines.size() == BLOCK) flush();
      }
    }
  }
  flush();
  CLOSE(iu);
  WRITE(TERMINAL_OUT, "(3A)", {" File ", std::string(trimmed(file)), " written"});
}

}  // namespace torv
