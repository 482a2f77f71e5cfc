/*
 * Reads a covariance file's three unformatted records and turns them into state shared in cmtdat.
 * That state covers the parameter and variable names, the variable matrix (a packed triangle or a
 * band), and coefficients that give each parameter as a weighted sum of variables.
 * read_cmt_records opens the file and checks record sizes against the file size; REDCMT then
 * decodes the records into the caller's work array and cmtdat and builds the per-parameter
 * coefficient table. COVAR and ATMESD read that state, so they give zeros until REDCMT has run.
 * Any damaged or unreadable record ends the run with a message.
 */
#include "torv2pdb/covariance.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "expfile/expfile.h"
#include "listing/listing.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

// Filled by REDCMT and read by COVAR and ATMESD; its A points into the caller's work array.
CMTDAT cmtdat;

// Assembles four bytes little-endian whatever the host order, then reinterprets them as signed:
// bytes 01 00 00 00 give 1. The caller must keep offset+4 within the record.
std::int32_t record_int(const std::vector<unsigned char>& rec, std::size_t offset) {
  const std::uint32_t u = static_cast<std::uint32_t>(rec[offset]) | static_cast<std::uint32_t>(rec[offset + 1]) << 8 |
                          static_cast<std::uint32_t>(rec[offset + 2]) << 16 |
                          static_cast<std::uint32_t>(rec[offset + 3]) << 24;
  std::int32_t v;
  std::memcpy(&v, &u, 4);
  return v;
}

// The same four bytes reinterpreted as an IEEE float bit pattern.
float record_real(const std::vector<unsigned char>& rec, std::size_t offset) {
  const std::int32_t i = record_int(rec, offset);
  float v;
  std::memcpy(&v, &i, 4);
  return v;
}

namespace {

// Writes " *** ERROR - Covariance file FILE WHAT ***" and ends the run.
[[noreturn]] void covariance_file_refused(std::string_view file, std::string_view what, std::string_view routine) {
  WRITE(TERMINAL_OUT, "(A)",
        {" *** ERROR - Covariance file " + std::string(trimmed(file)) + " " + std::string(what) + " ***"});
  STOP(EXIT_REFUSED, "Run terminated in " + std::string(routine));
}

}  // namespace

// Never returns, so no caller in REDCMT continues past a damaged record.
void covariance_file_damaged(std::string_view file, std::string_view what, std::string_view routine) {
  covariance_file_refused(file, "is damaged: " + std::string(what), routine);
}

CmtRecords read_cmt_records(const std::string& file, std::string_view routine) {
  CmtRecords out;
  out.file = file;
  int unit = 11;
  FREEUNIT(unit);
  OpenSpec opts;
  opts.status = FileStatus::Old;
  opts.form = Form::Unformatted;
  opts.readonly = true;
  opts.regular = true;
  int ios = 0;
  OPEN(unit, file, opts, &ios);
  // A file of another kind is named as what it is, as the experiment file and
  // the map file are.
  if (ios == IOS_NOT_REGULAR || ios == EISDIR)
    covariance_file_refused(file, "is " + file_kind(file) + ", not a covariance file", routine);
  if (ios != 0) covariance_file_refused(file, "cannot be opened: " + io_error_text(ios), routine);
  // The records are read no further than the size the file has now: one
  // whose size reads as 0 has none to read, and records that run past the
  // size are not the file that was opened.
  const long long size = unit_size(unit);
  if (size <= 0) {
    CLOSE(unit);
    const char* why = size < 0 ? "its size cannot be found" : "its size is 0 bytes";
    covariance_file_refused(file, std::string("cannot be read: ") + why, routine);
  }
  long long bytes = 0;
  for (int n = 1; n <= 3; ++n) {
    std::vector<unsigned char>& rec = out.rec[static_cast<std::size_t>(n - 1)];
    READ_SEQ(unit, rec, &ios);
    // Each record counts 8 bytes for its length markers plus its data. Records of 100, 400 and 36
    // bytes give running totals of 108, 516 and 560, and each total must stay within the size.
    if (ios == 0) bytes += 8 + static_cast<long long>(rec.size());
    if (ios == 0 && bytes <= size) continue;
    CLOSE(unit);
    const std::string record = "record " + std::to_string(n);
    if (ios == IOS_EOF) covariance_file_damaged(file, record + " is missing", routine);
    if (ios == IOS_BAD_MARKER)
      covariance_file_damaged(file, record + " is cut short or its length markers differ", routine);
    if (ios != 0) covariance_file_refused(file, "cannot be read: " + io_error_text(ios), routine);
    // Reached when the read succeeded but the total passed the size; every path out of this loop
    // body ends the run.
    covariance_file_refused(
        file, "cannot be read: " + record + " runs past its size of " + std::to_string(size) + " bytes", routine);
  }
  CLOSE(unit);
  return out;
}

namespace {

// Element M(D,E) of the stored matrix (variables from 1; both checked by
// REDCMT to lie within the matrix).
float matrix_element(const float* A, std::int64_t nval, int nvar, int mbw, int d, int e) {
  // The matrix is symmetric, so the indices are sorted to i <= j.
  const std::int64_t i = std::min(d, e);
  const std::int64_t j = std::max(d, e);
  const std::int64_t n = nvar;
  // Rows of the upper triangle are packed one after another and indexed from the end of the array.
  // For n=3 and nval=6, row 1 lies at 0-2, row 2 at 3-4 and M(3,3) at 5.
  if (mbw == 0) return A[nval - (n - i + 1) * (n - i) / 2 - (n - j) - 1];
  if (j - i > mbw) return 0.0f;
  // Column j of the band fills slots (mbw+1)(j-1) to (mbw+1)j-1, diagonal last. With mbw=1, M(1,2)
  // is at 2 and M(2,2) at 3; elements further than mbw from the diagonal are 0.
  return A[(mbw + 1) * j - (j - i) - 1];
}

// Eight bytes taken as they are, trailing blanks kept; REDCMT checks the bounds first.
std::string name_at(const std::vector<unsigned char>& rec, std::size_t offset) {
  return std::string(reinterpret_cast<const char*>(rec.data()) + offset, 8);
}

// Counting sort: each ICODE splits into parameter p = code / CMT_CODE_BASE and variable v = code %
// CMT_CODE_BASE. Entries with p or v not above 0 are dropped. Parameter p's entries then lie at
// PFIRST[p] up to PFIRST[p+1].
void build_tables(CMTDAT& c) {
  // Coefficient entries grouped by parameter, in file order within each.
  int maxp = 0;
  for (int k = 0; k < c.NCOEF; ++k) {
    const int p = c.ICODE[k] / CMT_CODE_BASE;
    const int v = c.ICODE[k] % CMT_CODE_BASE;
    if (p > 0 && v > 0) maxp = std::max(maxp, p);
  }
  c.PFIRST.assign(static_cast<std::size_t>(maxp) + 2, 0);
  for (int k = 0; k < c.NCOEF; ++k) {
    const int p = c.ICODE[k] / CMT_CODE_BASE;
    const int v = c.ICODE[k] % CMT_CODE_BASE;
    // Counted one place up so that the prefix sum turns the counts into starts. Parameters 1, 1, 2
    // give counts 0,0,2,1, then starts 0,0,2,3.
    if (p > 0 && v > 0) ++c.PFIRST[p + 1];
  }
  for (std::size_t p = 1; p < c.PFIRST.size(); ++p) c.PFIRST[p] += c.PFIRST[p - 1];
  c.EVAR.assign(c.PFIRST.back(), 0);
  c.ECOEF.assign(c.PFIRST.back(), 0.0f);
  // One moving insert position per parameter, starting at its first slot.
  std::vector<int> fill(c.PFIRST.begin(), c.PFIRST.end() - 1);
  for (int k = 0; k < c.NCOEF; ++k) {
    const int p = c.ICODE[k] / CMT_CODE_BASE;
    const int v = c.ICODE[k] % CMT_CODE_BASE;
    if (p > 0 && v > 0) {
      c.EVAR[fill[p]] = v;
      c.ECOEF[fill[p]] = c.COEF[k];
      ++fill[p];
    }
  }
}

// The first WIDTH characters of an 8-character name as one number.
std::uint64_t name_key(std::string_view name, int width) {
  // Unused bytes stay zero, so names that agree in their first WIDTH characters give equal keys.
  std::uint64_t key = 0;
  std::memcpy(&key, name.data(), std::min<std::size_t>(name.size(), static_cast<std::size_t>(width)));
  return key;
}

std::size_t name_slot(std::uint64_t key, std::size_t mask) {
  // Multiplicative hash; the bits from 32 up are masked to the power-of-two table size.
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// The parameter names compared over WIDTH characters; the first of equal
// names counts.
void build_names(CMTDAT& c, int width) {
  CMTDAT::NameTable& t = c.BYNAME;
  const int n = std::min(c.NPAR, static_cast<int>(c.PNAME.size()));
  std::size_t slots = 16;
  while (slots < 2 * static_cast<std::size_t>(std::max(n, 0))) slots *= 2;
  t.width = width;
  t.keys.assign(slots, 0);
  t.positions.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (int j = 1; j <= n; ++j) {
    const std::uint64_t key = name_key(c.PNAME[static_cast<std::size_t>(j - 1)], width);
    std::size_t s = name_slot(key, mask);
    while (t.positions[s] != 0 && t.keys[s] != key) s = (s + 1) & mask;
    // A duplicate key is skipped, so the earliest parameter keeps the slot.
    if (t.positions[s] != 0) continue;
    t.keys[s] = key;
    t.positions[s] = j;
  }
}

// Position of the first parameter whose first WIDTH characters are NAME's;
// 0 when none.
int name_position(const CMTDAT::NameTable& t, std::string_view name) {
  const std::uint64_t key = name_key(name, t.width);
  const std::size_t mask = t.keys.size() - 1;
  // Stops at the first empty slot, which the table's sizing guarantees to exist.
  for (std::size_t s = name_slot(key, mask); t.positions[s] != 0; s = (s + 1) & mask)
    if (t.keys[s] == key) return t.positions[s];
  return 0;
}

}  // namespace

void REDCMT(int LUNIT, int IEXP, const CmtRecords& RECS, int& NPAR, std::vector<std::string>& PNAME, int& MBW,
            float* WORK, std::int64_t WORKLEN) {
  CMTDAT& c = cmtdat;
  c.A = nullptr;
  c.PFIRST.clear();
  // Reset first so that nothing built from an earlier file remains.
  c.BYNAME = {};
  const std::string& file = RECS.file;

  // 2. Names; the older layout ends before FITCMT.
  const std::vector<unsigned char>& rec1 = RECS.rec[0];
  const std::int64_t len1 = static_cast<std::int64_t>(rec1.size());
  if (len1 < 8)
    covariance_file_damaged(file, "record 1 is too short", "REDCMT");
  c.NCYC = record_int(rec1, 0);
  const std::int64_t npar = record_int(rec1, 4);
  // Record 1 holds NCYC, NPAR, NPAR names of 8 bytes, NVAR, then NVAR names. With npar=2, need=28
  // and NVAR is read at 24.
  std::int64_t need = 8 + 8 * npar + 4;
  if (npar < 0 || need > len1)
    covariance_file_damaged(file, "record 1 is too short for its parameter names", "REDCMT");
  const std::int64_t nvar = record_int(rec1, static_cast<std::size_t>(need - 4));
  if (nvar < 0 || need + 8 * nvar > len1)
    covariance_file_damaged(file, "record 1 is too short for its variable names", "REDCMT");
  PNAME.clear();
  for (std::int64_t k = 0; k < npar; ++k) PNAME.push_back(name_at(rec1, static_cast<std::size_t>(8 + 8 * k)));
  c.VNAME.clear();
  for (std::int64_t k = 0; k < nvar; ++k) c.VNAME.push_back(name_at(rec1, static_cast<std::size_t>(need + 8 * k)));
  need += 8 * nvar;
  // With npar=2 and nvar=3, the variable names end at 52 and FITCMT is read only if the record has
  // 56 bytes; otherwise it is 0.
  c.FITCMT = need + 4 <= len1 ? record_real(rec1, static_cast<std::size_t>(need)) : 0.0f;
  NPAR = static_cast<int>(npar);
  c.NVAR = static_cast<int>(nvar);

  // 3. The matrix, into the caller's work array.
  const std::vector<unsigned char>& rec2 = RECS.rec[1];
  const std::int64_t len2 = static_cast<std::int64_t>(rec2.size());
  if (len2 < 8)
    covariance_file_damaged(file, "record 2 is too short", "REDCMT");
  const std::int64_t nval = record_int(rec2, 0);
  const int mbw = record_int(rec2, 4);
  if (nval < 0 || 8 + 4 * nval > len2)
    covariance_file_damaged(file, "record 2 is too short for its matrix", "REDCMT");
  if (nval > WORKLEN || (nval > 0 && WORK == nullptr))
    covariance_file_damaged(file, "the matrix is larger than the file announced", "REDCMT");
  // Values the matrix layout needs: nvar(nvar+1)/2 for the triangle, (mbw+1)nvar for the band.
  // nvar=3 gives 6 either way for mbw 0 or 1.
  const std::int64_t stored = mbw == 0 ? nvar * (nvar + 1) / 2 : (static_cast<std::int64_t>(mbw) + 1) * nvar;
  if (mbw < 0 || nval < stored) {
    covariance_file_damaged(file,
                            "record 2 holds " + std::to_string(nval) + " values, too few for a matrix of " +
                                std::to_string(nvar) + " variables",
                            "REDCMT");
  }
  for (std::int64_t k = 0; k < nval; ++k) WORK[k] = record_real(rec2, static_cast<std::size_t>(8 + 4 * k));
  MBW = mbw;

  // 4. The coefficients.
  const std::vector<unsigned char>& rec3 = RECS.rec[2];
  const std::int64_t len3 = static_cast<std::int64_t>(rec3.size());
  // A record shorter than 4 bytes gives -1, which the next check refuses.
  const std::int64_t ncoef = len3 >= 4 ? record_int(rec3, 0) : -1;
  if (ncoef < 0 || 4 + 8 * ncoef > len3)
    covariance_file_damaged(file, "record 3 is too short for its coefficients", "REDCMT");
  c.ICODE.resize(static_cast<std::size_t>(ncoef));
  c.COEF.resize(static_cast<std::size_t>(ncoef));
  for (std::int64_t k = 0; k < ncoef; ++k) {
    const int code = record_int(rec3, static_cast<std::size_t>(4 + 8 * k));
    c.ICODE[k] = code;
    c.COEF[k] = record_real(rec3, static_cast<std::size_t>(8 + 8 * k));
    // The variable part must lie within the matrix, so that matrix_element stays inside it in
    // COVAR.
    if (code % CMT_CODE_BASE > nvar)
      covariance_file_damaged(file,
                              "coefficient " + std::to_string(k + 1) + " names variable " +
                                  std::to_string(code % CMT_CODE_BASE) + " of " + std::to_string(nvar),
                              "REDCMT");
  }
  c.NCOEF = static_cast<int>(ncoef);
  c.A = WORK;
  c.NVAL = nval;
  c.MBW = mbw;

  // 5-7. Does the file belong to the last refinement?
  std::string text = blank_text(80);
  int ncycx = -1;
  // ncycx stays -1 when the GNLS RUN record cannot be read, so the cycle check then counts as a
  // mismatch.
  if (REDEXP(IEXP, "  GNLS  RUN ", text) == 0) READ_TEXT(text, "(43X,I4)", {ncycx});
  if (c.NCYC != ncycx) {
    int newpg = 0;
    LINCNT(LUNIT, 2, newpg);
    WRITE(LUNIT, "(A,I4)", {" NCYCLE on the .CMT file is", c.NCYC});
    WRITE(LUNIT, "(A,I4)", {" NCYCLE for last BOSTRA is ", ncycx});
    float fitrun = 0.0f;
    READ_TEXT(cols(text, 50, 64), "(F15.0)", {fitrun});
    // The fit value is floored at 1. With FITCMT 3.0 and a run fit of 1.5, 2.0 exceeds 1.5, so
    // NPAR becomes 0 and ATMESD returns nothing.
    if (c.FITCMT / std::max(fitrun, 1.0f) > 1.5f) {
      NPAR = 0;
      WRITE(LUNIT, "(2A)", {" The number of variables was set", " to ZERO"});
      LINCNT(LUNIT, 1, newpg);
    }
  }
  c.NPAR = NPAR;
  // PNAME may be cmtdat's own vector; it is copied only when it is not.
  if (&PNAME != &c.PNAME) c.PNAME = PNAME;
  build_tables(c);
}

float COVAR(const float* WORK, int MBW, int IP, int JP) {
  float result = 0.0f;
  // A zero index or indices of opposite sign give 0; the product is taken in 64 bits so it cannot
  // overflow.
  if (static_cast<long long>(IP) * JP <= 0 || WORK == nullptr) return result;
  const int p = std::min(std::abs(IP), std::abs(JP));
  const int q = std::max(std::abs(IP), std::abs(JP));
  const CMTDAT& c = cmtdat;
  const int np = static_cast<int>(c.PFIRST.size()) - 1;
  // Parameters above the largest with coefficients have none, so their covariance is 0.
  if (p >= np || q >= np) return result;
  const int p0 = c.PFIRST[p], p1 = c.PFIRST[p + 1];
  const int q0 = c.PFIRST[q], q1 = c.PFIRST[q + 1];
  for (int a = p0; a < p1; ++a) {
    const int d = c.EVAR[a];
    float w = 0.0f;
    // The sum over both parameters' terms of ca*cb*M(va,vb). For parameter 1 = 1.0*v2 and
    // parameter 2 = 0.5*v2 + 0.5*v3, the result is 0.5*M(2,2) + 0.5*M(2,3).
    for (int b = q0; b < q1; ++b) w += c.ECOEF[b] * matrix_element(WORK, c.NVAL, c.NVAR, MBW, d, c.EVAR[b]);
    result += c.ECOEF[a] * w;
  }
  return result;
}

int ATMESD(int IPHASE, int IATOM, int PHTYP, const float* BB, float EIGHTP, float& ESDFRA, float* ESDX,
           float& ESDB, float* V, bool* PARXYZ) {
  // Bit mask of the values whose variance was unusable; zero when all were usable or absent.
  int bad = 0;
  ESDFRA = 0.0f;
  ESDB = 0.0f;
  int IX[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    ESDX[k] = 0.0f;
    V[k] = 0.0f;
    PARXYZ[k] = false;
  }
  CMTDAT& c = cmtdat;
  if (c.NPAR <= 0 || c.A == nullptr) return bad;

  const bool mac = PHTYP == 4;
  // Names are compared over 8 characters for PHTYP 4 and 7 otherwise; the table is rebuilt when
  // the width changes.
  if (c.BYNAME.width != (mac ? 8 : 7)) build_names(c, mac ? 8 : 7);
  std::string prefix;
  if (mac) {
    prefix = std::to_string(IPHASE % 10) + HEX4(IATOM);
  } else {
    prefix = blank_text(4);
    // Phase 1 and atom 12 give "1 12". Joined with "FRAC", this makes "1 12FRAC", compared over
    // its first 7 characters.
    WRITE_TEXT(prefix, "(I1,I3)", {IPHASE, IATOM});
  }
  static const char* const MAC_CODES[5] = {"FRA", "X  ", "Y  ", "Z  ", "UIS"};
  static const char* const CODES[5] = {"FRAC", "X   ", "Y   ", "Z   ", "UISO"};
  static const int BITS[5] = {ESD_FRAC, ESD_X, ESD_Y, ESD_Z, ESD_UISO};
  auto sd = [](float var) { return var > 0.0f ? std::sqrt(var) : 0.0f; };
  // A variance that no refinement can give (negative, infinite or not a
  // number) marks a damaged matrix: the value is taken as not refined.
  auto usable = [](float var) { return std::isfinite(var) && var >= 0.0f; };
  for (int n = 0; n < 5; ++n) {
    const int j = name_position(c.BYNAME, mac ? prefix + MAC_CODES[n] : prefix + CODES[n]);
    if (j == 0) continue;
    const float var = COVAR(c.A, c.MBW, j, j);
    if (!usable(var)) {
      bad |= BITS[n];
      continue;
    }
    // Only coordinates found and usable enter the position covariance below; a missing one leaves
    // a zero row.
    if (n == 0) {
      ESDFRA = sd(var);
    } else if (n == 4) {
      ESDB = EIGHTP * sd(var);
    } else {
      IX[n - 1] = j;
      PARXYZ[n - 1] = true;
    }
  }

  // Fractional covariance, then C = BB F BB'.
  float F[9] = {};
  // The symmetric fractional covariance of the refined coordinates, stored column by column.
  for (int k = 0; k < 3; ++k)
    for (int l = k; l < 3; ++l) {
      const float f = (IX[k] != 0 && IX[l] != 0) ? COVAR(c.A, c.MBW, IX[k], IX[l]) : 0.0f;
      F[k + 3 * l] = f;
      F[l + 3 * k] = f;
    }
  // Only the diagonal of BB F BB' is formed: ckk is the sum over m and l of BB(k,m) F(m,l)
  // BB(k,l).
  for (int k = 0; k < 3; ++k) {
    float ckk = 0.0f;
    for (int m = 0; m < 3; ++m) {
      float t = 0.0f;
      for (int l = 0; l < 3; ++l) t += F[m + 3 * l] * BB[k + 3 * l];
      ckk += BB[k + 3 * m] * t;
    }
    // Usable variances with a covariance that is not a number (or that
    // overflows) between them still give no standard deviation.
    if (!std::isfinite(ckk)) {
      bad |= BITS[k + 1];
      continue;
    }
    V[k] = ckk;
    ESDX[k] = sd(ckk);
  }
  return bad;
}

}  // namespace torv
