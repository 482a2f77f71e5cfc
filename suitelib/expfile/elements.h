// Element data: the suite's element data file and the " AFAC " records that
// carry an atom type's scattering data in the experiment file.
//
// The data file is $torv/data/atmdata.dat, a text file of lines of up to 80
// characters.  Columns 1-2 hold the atomic number; the lines of one element
// follow one another, the first of them (the one the search by atomic number
// stops at) being a heading that is never looked up.  Columns 1-12 are a
// line's key, columns 13-80 its data, copied unchanged into a record's text.
//
// Line keys, with Z the atomic number in two columns and EL the element symbol
// in two columns (one-letter symbols right-justified):
//   X-ray     Z, blank, EL, then a charge or valence mark   "26 FE+3", " 6  CV"
//             (H, D and T all use " 1  H")
//   isotope   Z, blank, EL, "_", isotope text               "26 FE_", "26 FE_56"
//             (H " 1  H_", D " 1  H_2", T " 1  H_3")
//   X-ray key columns 1-8 followed by "M" or "N"            "26 FE+3 M"
//   isotope key columns 1-6 followed by "XAB", "XF1", "XF2" or "SIZ".
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace torv {

// Lines of one element that ELMDAT can hold, the first line of the next
// element included.
inline constexpr int ELMLIN = 25;

// The longest line of the element data file.
inline constexpr int ELMLEN = 80;

// The element data file opened and checked for the ELMDAT calls made while
// this lives, which then read it from its start without opening it again.  A
// caller that must neither wait on the file nor fail to open it part-way
// (the conversion of an old experiment file, made under the lock on the file)
// makes one beforehand.  An unset `torv` stops the run; a data file of
// another kind than a regular file (a folder, a named pipe, a device) is
// refused in one line that says what it is, and the run stops; a failed open
// ends the run with the input/output diagnostic.  The file is read no
// further than the size it has at the open, and lines of at most ELMLEN
// characters.
class ElementData {
 public:
  ElementData();
  ~ElementData();
  ElementData(const ElementData&) = delete;
  ElementData& operator=(const ElementData&) = delete;

 private:
  bool owner_ = false;  // this one opened the file (none was open)
};

// Stores the element data of atom type ATYPE (8 characters, upper case: an
// element symbol, optionally followed by a charge such as "+3", the valence
// mark "V" of C and SI, or "_" and an isotope) in the experiment file IUNIT as
// " AFAC " records.  IERR is 0 when everything was stored, 1 when an error was
// reported on the terminal (records written before it stay).  SIZTXT (53
// characters) receives the first 53 data characters of the size line, only
// when IERR is 0.  The data file is the one an ElementData holds open, else
// one ELMDAT opens as ElementData does.  A data file that ends before the
// element, or that cannot be read (a failed read, a line longer than ELMLEN,
// more than its size), ends the run with the input/output diagnostic, so
// that nothing is stored from data half read.
void ELMDAT(int IUNIT, std::string_view ATYPE, int& IERR, std::string& SIZTXT);

// Looks KEY (12 characters) up in LINES 1 to NL (80-character lines, never
// beyond the span): TEXT (68 characters) receives columns 13-80 of the first
// line whose columns 1-12 equal KEY, and the result is 0; else TEXT is blank
// and the result 1.
int ELMFND(std::span<const std::string> LINES, int NL, std::string_view KEY, std::string& TEXT);

}  // namespace torv
