/*
 * Builds the bytes of a covariance file in memory and writes them to disk. Integers are written
 * low byte first, and a float is written as the integer with the same bits. The file has three
 * records, each framed before and after by its byte count, as Fortran unformatted sequential files
 * are. Record one holds the cycle count and the parameter and variable names, plus a fit value
 * when WITH_FIT is set. Record two holds the matrix values chosen by stored_values, and record
 * three the coefficients.
 */
#include "support/covariance_file.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace torv::test {

// Low byte first on any host; 258 gives bytes 2, 1, 0, 0.
std::string cmt_int(std::int32_t v) {
  std::string s(4, '\0');
  const auto u = static_cast<std::uint32_t>(v);
  for (int k = 0; k < 4; ++k) s[k] = static_cast<char>((u >> (8 * k)) & 0xFF);
  return s;
}

std::string cmt_real(float v) {
  std::int32_t i;
  std::memcpy(&i, &v, 4);
  return cmt_int(i);
}

std::string cmt_record(const std::string& data) {
  const std::string marker = cmt_int(static_cast<std::int32_t>(data.size()));
  return marker + data + marker;
}

// Truncates or pads with spaces to exactly eight characters.
static std::string name8(const std::string& s) {
  std::string n = s.substr(0, 8);
  n.resize(8, ' ');
  return n;
}

// Throws logic_error unless MATRIX holds NVAR² values, read row by row. With MBW 0 and n = 2, the
// result is three fillers followed by M11, M12, M22. With MBW 1 and n = 3, it is filler, M11, M12,
// M22, M23, M33.
std::vector<float> CovarianceFile::stored_values() const {
  const int n = nvar;
  if (matrix.size() != static_cast<std::size_t>(n) * n) throw std::logic_error("matrix is not nvar x nvar");
  auto m = [&](int i, int j) { return static_cast<float>(matrix[(i - 1) * n + (j - 1)]); };
  std::vector<float> a;
  if (mbw == 0) {
    // n(n+1) values: the first half is space the refinement used, the upper
    // triangle row by row fills the second half.
    a.assign(static_cast<std::size_t>(n) * (n + 1) / 2, CMT_FILLER);
    for (int i = 1; i <= n; ++i)
      for (int j = i; j <= n; ++j) a.push_back(m(i, j));
  } else {
    // Each variable j owns mbw+1 values: M(j-mbw, j) ... M(j, j).
    for (int j = 1; j <= n; ++j)
      for (int i = j - mbw; i <= j; ++i) a.push_back(i >= 1 ? m(i, j) : CMT_FILLER);
  }
  return a;
}

std::string cmt_bytes(const CovarianceFile& f) {
  std::string r1 = cmt_int(f.ncyc) + cmt_int(static_cast<std::int32_t>(f.pname.size()));
  for (const auto& p : f.pname) r1 += name8(p);
  r1 += cmt_int(f.nvar);
  for (int v = 1; v <= f.nvar; ++v)
    r1 += name8(f.vname.empty() ? "V" + std::to_string(v) : f.vname[static_cast<std::size_t>(v - 1)]);
  if (f.with_fit) r1 += cmt_real(f.fitcmt);

  const std::vector<float> a = f.stored_values();
  std::string r2 = cmt_int(static_cast<std::int32_t>(a.size())) + cmt_int(f.mbw);
  for (float x : a) r2 += cmt_real(x);

  std::string r3 = cmt_int(static_cast<std::int32_t>(f.coefs.size()));
  // The parameter and variable indices share one integer, P*46340+V, followed by the coefficient.
  for (const auto& c : f.coefs) r3 += cmt_int(c.p * 46340 + c.v) + cmt_real(c.coef);
  return cmt_record(r1) + cmt_record(r2) + cmt_record(r3);
}

void write_cmt(const std::filesystem::path& file, const CovarianceFile& f) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << cmt_bytes(f);
}

}  // namespace torv::test
