// Element data: from an atom type to the keys of the element data file, and
// from the element's lines to the " AFAC " records of the experiment file.
#include "expfile/elements.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "expfile/expfile.h"
#include "listing/listing.h"
#include "runtime/layout.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

// Element symbols in two columns: H, D and T (atomic number 1), then helium
// (2) to californium (98); entry i (from 1) after the third has number i - 2.
constexpr std::array<std::string_view, 100> ELEMENTS = {
    " H", " D", " T", "HE", "LI", "BE", " B", " C", " N", " O", " F", "NE", "NA", "MG", "AL",
    "SI", " P", " S", "CL", "AR", " K", "CA", "SC", "TI", " V", "CR", "MN", "FE", "CO", "NI",
    "CU", "ZN", "GA", "GE", "AS", "SE", "BR", "KR", "RB", "SR", " Y", "ZR", "NB", "MO", "TC",
    "RU", "RH", "PD", "AG", "CD", "IN", "SN", "SB", "TE", " I", "XE", "CS", "BA", "LA", "CE",
    "PR", "ND", "PM", "SM", "EU", "GD", "TB", "DY", "HO", "ER", "TM", "YB", "LU", "HF", "TA",
    " W", "RE", "OS", "IR", "PT", "AU", "HG", "TL", "PB", "BI", "PO", "AT", "RN", "FR", "RA",
    "AC", "TH", "PA", " U", "NP", "PU", "AM", "CM", "BK", "CF"};

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

// Position (from 1) of EL in the element table, 0 when it is not there.
int element_index(std::string_view el) {
  const auto it = std::find(ELEMENTS.begin(), ELEMENTS.end(), el);
  return it == ELEMENTS.end() ? 0 : static_cast<int>(it - ELEMENTS.begin()) + 1;
}

void report_improper(const std::string& atype) {
  const std::size_t blank = index_of(atype, " ");
  const std::string shown = blank > 0 ? atype.substr(0, blank) : atype;
  WRITE(TERMINAL_OUT, "(' **** Atom type ',A,' improperly given ****')", {shown});
}

// The unit of the element data file an ElementData holds open; 0 when none.
int data_unit = 0;

bool data_open() { return data_unit != 0 && unit_is_open(data_unit); }

// The next line of the element data into LINE; false at the end of the file.
// A line that cannot be read ends the run with the input/output diagnostic.
bool next_line(std::string& line) {
  int ios = 0;
  READ(data_unit, "(A)", {line}, &ios);
  if (ios == IOS_EOF) return false;
  if (ios == IOS_LONG_LINE || ios == IOS_NO_LINE_END)
    io_abort(data_unit, false, ios, "more than " + std::to_string(ELMLEN) + " characters");
  if (ios != 0) io_abort(data_unit, false, ios);
  return true;
}

// The lines of element Z from the data file: the line the search by atomic
// number stops at is passed over, the following lines are kept as long as they
// hold Z, and the first line of the next element is kept too.  Returns the
// number of lines kept, or 0 after a message for atom type ATYPE when the
// element does not fit the table or the file ends inside its lines.
int read_element_lines(int z, const std::string& atype, std::array<std::string, ELMLIN>& lines) {
  REWIND(data_unit);
  // The element must be in the file: running out of lines before it is an
  // input/output error of the run.
  std::string line = blank_text(ELMLEN);
  int number = 0;
  do {
    if (!next_line(line)) io_abort(data_unit, false, IOS_EOF);
    READ_TEXT(line, "(I2)", {number});
  } while (number != z);

  const std::string shown(trimmed(atype));
  int nl = 0;
  for (;;) {
    if (!next_line(line)) {
      WRITE(TERMINAL_OUT, "(' **** Element data file ends inside the data for ',A,' ****')", {shown});
      return 0;
    }
    if (nl == ELMLIN) {
      WRITE(TERMINAL_OUT, "(' **** Element data for ',A,' have more than',I3,' lines ****')", {shown, ELMLIN});
      return 0;
    }
    lines[static_cast<std::size_t>(nl++)] = line;
    READ_TEXT(line, "(I2)", {number});
    if (number != z) break;
  }
  return nl;
}

}  // namespace

ElementData::ElementData() {
  if (data_open()) return;
  std::string dir = blank_text(255);
  if (ENVVAL("torv", dir) == 0) STOP(EXIT_REFUSED, "ERROR - Environment variable torv is undefined");
  const std::string path = std::string(trimmed(dir)) + "/data/atmdata.dat";
  int unit = 11;
  FREEUNIT(unit);
  int ios = 0;
  if (OPEN(unit, path, text_input(ELMLEN), &ios) != 0) {
    if (ios == IOS_NOT_REGULAR || ios == EISDIR) {
      WRITE(TERMINAL_OUT, "(5A)",
            {" ERROR - File ", controls_blanked(path), " is ", file_kind(path), ", not an element data file"});
      STOP(EXIT_REFUSED);
    }
    throw IoAbort{"OPEN", io_error_text(ios) + ": " + path, unit, path, "", "open", ios};
  }
  data_unit = unit;
  owner_ = true;
}

ElementData::~ElementData() {
  if (!owner_) return;
  int ios = 0;
  CLOSE(data_unit, "KEEP", &ios);
  data_unit = 0;
}

int ELMFND(std::span<const std::string> LINES, int NL, std::string_view KEY, std::string& TEXT) {
  assign(TEXT, "");
  const int n = std::min(NL, static_cast<int>(LINES.size()));
  for (int i = 0; i < n; ++i) {
    const std::string& line = LINES[static_cast<std::size_t>(i)];
    if (text_eq(cols(line, 1, 12), KEY)) {
      assign(TEXT, cols(line, 13, 80));
      return 0;
    }
  }
  return 1;
}

void ELMDAT(int IUNIT, std::string_view ATYPE, int& IERR, std::string& SIZTXT) {
  IERR = 1;
  const std::string atype = fixed_text(ATYPE, 8);

  // The symbol: one or two leading capitals.  A "V" in the second place is the
  // valence mark of a one-letter element (CV): no element symbol ends in V.
  int nlet = 0;
  while (nlet < 2 && is_capital(atype[static_cast<std::size_t>(nlet)])) ++nlet;
  if (nlet == 2 && atype[1] == 'V') nlet = 1;
  const std::size_t under = index_of(atype, "_");
  if (nlet == 0) {
    report_improper(atype);
    return;
  }
  const std::string el = nlet == 1 ? std::string(" ") + atype[0] : atype.substr(0, 2);

  const int entry = element_index(el);
  if (entry == 0) {
    WRITE(TERMINAL_OUT, "(' **** Unknown element symbol ',A,' ****')", {el});
    return;
  }
  const int z = entry <= 3 ? 1 : entry - 2;

  // X-ray and isotope keys.
  std::string xkey = blank_text(12);
  std::string ikey = blank_text(12);
  if (entry <= 3) {
    assign(xkey, " 1  H");
    assign(ikey, entry == 1 ? " 1  H_" : entry == 2 ? " 1  H_2" : " 1  H_3");
  } else {
    WRITE_TEXT(xkey, "(I2,1X,A)", {z, el});
    assign(ikey, cols(xkey, 1, 5) + "_");
  }
  if (under > 0) assign(ikey, cols(ikey, 1, 6) + atype.substr(under));

  // What follows the symbol: a valence mark, a charge, an isotope or nothing.
  const char next = atype[static_cast<std::size_t>(nlet)];
  if (next == 'V' && (el == " C" || el == "SI")) {
    set_cols(xkey, 6, 12, "V");
  } else if (next == '+' || next == '-') {
    set_cols(xkey, 6, 12, atype.substr(static_cast<std::size_t>(nlet), 2));
  } else if (next != ' ' && next != '_') {
    report_improper(atype);
    return;
  }

  std::optional<ElementData> own;
  if (!data_open()) own.emplace();
  std::array<std::string, ELMLIN> lines;
  const int nl = read_element_lines(z, atype, lines);
  if (nl == 0) return;

  std::string text = blank_text(68);
  if (ELMFND(lines, nl, xkey, text) != 0) {
    WRITE(TERMINAL_OUT, "(' **** No X-ray scattering factors available for ',A,'****')", {cols(xkey, 4, 7)});
    return;
  }
  WRITEXP(IUNIT, fixed_text(" AFAC " + el + cols(xkey, 6, 9), 12), text);

  if (ELMFND(lines, nl, ikey, text) != 0) {
    WRITE(TERMINAL_OUT, "(' **** No neutron data available for isotope ',A,' ****')", {cols(ikey, 4, 9)});
    return;
  }
  // D and T are isotopes of H in the data file, yet stored under their own
  // symbols: " AFAC  D_" rather than " AFAC  D_2".
  const bool own_isotope = el == " D" || (el == " T" && under == 0);
  WRITEXP(IUNIT, fixed_text(" AFAC " + el + (own_isotope ? std::string("_") : cols(ikey, 6, 9)), 12), text);

  for (const char* kind : {"M", "N"})
    if (ELMFND(lines, nl, cols(xkey, 1, 8) + kind, text) == 0)
      WRITEXP(IUNIT, " AFAC " + cols(xkey, 4, 7) + " " + kind, text);

  for (const char* kind : {"XAB", "XF1", "XF2", "SIZ"}) {
    ELMFND(lines, nl, cols(ikey, 1, 6) + kind, text);
    WRITEXP(IUNIT, " AFAC " + el + "_" + kind, text);
  }
  assign(SIZTXT, cols(text, 1, 53));
  IERR = 0;
}

}  // namespace torv
