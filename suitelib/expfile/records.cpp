// Key prefixes of the record families and the readers of the records that
// more than one program needs.
#include "expfile/records.h"

#include <algorithm>
#include <string>

#include "dialogue/dialogue.h"
#include "expfile/expfile.h"
#include "runtime/layout.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

// Reads the record KEY into a 68-character TEXT (blank when missing).
int read_record(int unit, std::string_view key, std::string& text) {
  // The key is cut or padded to the 12 characters of a whole key, and TEXT is set to 68 blanks
  // first, so callers get that width whatever they passed in.
  std::string k = fixed_text(key, 12);
  text = blank_text(68);
  return REDEXP(unit, k, text);
}

}  // namespace

std::string CRSKEY(int IPHASE) {
  // The key is made for every atom record read: a phase number of one digit
  // is put in directly, anything else as (I1) writes it (an asterisk).
  if (IPHASE >= 0 && IPHASE <= 9) return {'C', 'R', 'S', static_cast<char>('0' + IPHASE), ' ', ' '};
  // For example, phase 3 gives "CRS3  " through the branch above, while phase 10 reaches this line
  // and gives "CRS*  ".
  return fixed_text(layout_format("(A,I1,A)", {"CRS", IPHASE, "  "}), 6);
}

// The number is right-justified in two columns: histogram 5 gives "HST  5" and histogram 12 gives
// "HST 12".
std::string HSTKEY(int IHST) { return fixed_text(layout_format("(A,I2)", {"HST ", IHST}), 6); }

std::string HAPKEY(int IPHASE, int IHST) {
  // HAPKEY(2,3) gives "HAP2 3" and HAPKEY(1,12) gives "HAP112".
  return fixed_text(layout_format("(A,I1,I2)", {"HAP", IPHASE, IHST}), 6);
}

void GETPHT(int IUNIT, NPHTYP_T& NPHTYP) {
  std::string text;
  read_record(IUNIT, " EXPR NPHAS ", text);
  auto& f = NPHTYP;
  // The third column tells the two layouts apart: with three-column fields it holds phase 1's
  // digit, while with five-column fields it is blank unless the value has three or more digits.
  const std::string_view layout = text[2] != ' ' ? "(15I3)" : "(9I5)";
  // Only nine values are read, so the last six fields of the (15I3) layout are ignored.
  READ_TEXT(text, layout, {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]});
}

void SELPHS(const NPHTYP_T& NPHTYP, int& IPHASE) {
  // A number outside 1-9 is never present, so the question loop below rejects it.
  const auto present = [&](int phase) { return phase >= 1 && phase <= 9 && NPHTYP[phase - 1] > 0; };
  int count = 0;
  int first = 0;
  // Counting down leaves `first` at the lowest present phase; with phases 2 and 5 present, count
  // is 2 and first is 2.
  for (int phase = 9; phase >= 1; --phase)
    if (present(phase)) {
      ++count;
      first = phase;
    }
  if (count == 0) {
    WRITE(TERMINAL_OUT, "(A)", {" *** ERROR - This experiment has no phase ***"});
    STOP(EXIT_REFUSED, "Run terminated in SELPHS");
  }
  // One phase present: it is the phase, whatever the caller had chosen.
  if (count == 1 || IPHASE == 0) {
    IPHASE = first;
    return;
  }
  ASKINT(" Enter phase number", 1, IPHASE);
  while (!present(IPHASE)) ASKINT(" Phase not found. Enter a new phase number", 0, IPHASE);
  WRITE(TERMINAL_OUT, "(A)", {" New phase selected"});
}

void GETHST(int IUNIT, int& NHST, HTYPE_T& HTYPE) {
  std::string text;
  if (read_record(IUNIT, " EXPR  NHST ", text) != 0) {
    NHST = 0;
    return;
  }
  READ_TEXT(text, "(I5)", {NHST});
  // Codes beyond the 99 entries of HTYPE are read but never stored.
  const int stored = std::min(NHST, static_cast<int>(HTYPE.size()));
  // There are twelve codes to a record: NHST 13 gives 2 records and NHST 99 gives 9. NHST 0 still
  // reads one record but stores nothing.
  const int records = (NHST - 1) / 12 + 1;
  // Record numbers are one digit: nine records hold the 99 histograms.
  for (int c = 1; c <= std::min(records, 9); ++c) {
    std::string key = layout_format("(A,I1)", {" EXPR  HTYP", c});
    read_record(IUNIT, key, text);
    std::array<std::string, 12> codes;
    // The codes are blanked before each record, so fields that are absent from it come back blank.
    codes.fill(blank_text(4));
    auto& t = codes;
    READ_TEXT(text, "(2X,12(A,1X))", {t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11]});
    for (int i = 0; i < 12; ++i) {
      // h is the zero-based histogram index: record 2, field 0 is histogram 13, at index 12.
      const int h = 12 * (c - 1) + i;
      if (h < stored) HTYPE[static_cast<std::size_t>(h)] = codes[static_cast<std::size_t>(i)];
    }
  }
}

void GETSIZ(int IUNIT, std::string_view ELEM, float& SIZE, int& ISIZ) {
  const std::string el = cols(ELEM, 1, 2);
  // An uppercase second letter gives " AFAC FE_SIZ"; otherwise only the first letter is kept, as
  // in " AFAC  C_SIZ". Both keys are 12 characters.
  const std::string key =
      (el[1] >= 'A' && el[1] <= 'Z') ? " AFAC " + el + "_SIZ" : " AFAC  " + el.substr(0, 1) + "_SIZ";
  std::string text;
  SIZE = 0.0f;
  ISIZ = 0;
  if (read_record(IUNIT, key, text) == 0) READ_TEXT(text, "(F10.0,15X,I5)", {SIZE, ISIZ});
}

int GETATOM(int IUNIT, std::string_view KEY, std::string& ATYPE, std::array<float, 3>& X, float& FRAC,
            std::string& LABEL, float& SITMUL, std::array<float, 6>& U, std::array<std::string, 4>& UTYPE,
            std::array<std::string, 3>& FLAGS) {
  std::string text;
  // The outputs of the "A" record are set only when it is found.
  if (read_record(IUNIT, KEY, text) == 0) {
    std::string atype = blank_text(8), label = blank_text(8);
    std::array<std::string, 3> flags{blank_text(1), blank_text(1), blank_text(1)};
    std::array<float, 3> x{};
    float frac = 0, sitmul = 0;
    READ_TEXT(text, "(2X,A,4F10.0,A,F4.0,1X,3A)",
              {atype, x[0], x[1], x[2], frac, label, sitmul, flags[0], flags[1], flags[2]});
    ATYPE = atype;
    X = x;
    FRAC = frac;
    LABEL = label;
    SITMUL = sitmul;
    FLAGS = flags;
  }
  // Column 12 of KEY is replaced by "B".
  const std::string bkey = cols(KEY, 1, 11) + "B";
  const int status = read_record(IUNIT, bkey, text);
  if (status == 0) {
    std::array<std::string, 4> utype{blank_text(1), blank_text(1), blank_text(1), blank_text(1)};
    READ_TEXT(text, "(62X,4A)", {utype[0], utype[1], utype[2], utype[3]});
    UTYPE = utype;
    if (utype[0] == "I") {
      READ_TEXT(text, "(F10.0)", {U[0]});
      U[1] = U[2] = U[3] = U[4] = 0.0f;
    } else {
      READ_TEXT(text, "(6F10.0)", {U[0], U[1], U[2], U[3], U[4], U[5]});
    }
  }
  // The status is that of the "B" read, even when the "A" record was missing.
  return status;
}

}  // namespace torv
