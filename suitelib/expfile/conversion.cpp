// Conversion of an experiment file from an older format version to the
// current one, a step per version.
//
// Loops over a family of records take the family's keys first and then work
// key by key: moving a record writes a new key, which shifts the key order
// that a next-record read walks, and a deletion leaves a tombstone in it.
// Working from a list taken beforehand visits every old record exactly once.
// OPNEXP runs the steps on a complete copy of the file, which replaces the
// file only when every step is done, so a step is never repeated on records
// it has already rewritten.
#include "expfile/conversion.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "expfile/elements.h"
#include "expfile/expfile.h"
#include "expfile/records.h"
#include "listing/listing.h"
#include "runtime/layout.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

using Flags = std::array<int, 9>;

// Reads the record of the 12-character KEY into TEXT (68 characters, blank
// when the record is missing); 0 when found.
int read_record(int unit, std::string_view key, std::string& text) {
  text = blank_text(EXP_TEXTLEN);
  return REDEXP(unit, fixed_text(key, 12), text);
}

void delete_record(int unit, std::string_view key) {
  std::string del = "DELETE";
  REDEXP(unit, fixed_text(key, 12), del);
}

// Gives the record of OLD_KEY the key NEW_KEY (both 12 characters).
void move_record(int unit, const std::string& old_key, const std::string& new_key) {
  std::string text;
  if (read_record(unit, old_key, text) != 0) return;
  WRITEXP(unit, new_key, text);
  delete_record(unit, old_key);
}

// Keys of the records from the first one whose key begins with FIRST on, in
// key order, as long as their keys begin with REST.
std::vector<std::string> keys_in_order(int unit, std::string_view first, std::string_view rest) {
  std::vector<std::string> keys;
  std::string text = blank_text(EXP_TEXTLEN);
  if (REDEXP(unit, first, text) != 0) return keys;
  // After a prefix read the text begins with the rest of the key found.
  keys.push_back(std::string(first) + text.substr(0, 12 - first.size()));
  for (;;) {
    std::string key = blank_text(12);
    if (REDEXP(unit, key, text) != 0 || key.compare(0, rest.size(), rest) != 0) break;
    keys.push_back(key);
  }
  return keys;
}

// Phase flags of phases 1-9, five columns each; zeros when missing.
Flags phase_flags(int unit) {
  Flags f{};
  std::string text;
  read_record(unit, " EXPR NPHAS ", text);
  READ_TEXT(text, "(9I5)", {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]});
  return f;
}

struct Histograms {
  int count = 0;
  HTYPE_T types;
  bool powder(int hh) const { return types[static_cast<std::size_t>(hh - 1)].starts_with("P"); }
  bool single(int hh) const { return types[static_cast<std::size_t>(hh - 1)].starts_with("S"); }
};

Histograms histograms(int unit) {
  Histograms h;
  GETHST(unit, h.count, h.types);
  h.count = std::clamp(h.count, 0, static_cast<int>(h.types.size()));
  return h;
}

// The atom-type records of a version-0 file as (key, old text): types 1 to 9
// until as many as " EXPR  NATYP" counts are found; none without it.
std::vector<std::pair<std::string, std::string>> atom_types(int unit) {
  std::vector<std::pair<std::string, std::string>> types;
  std::string text;
  if (read_record(unit, " EXPR  NATYP", text) != 0) return types;
  int ntypes = 0;
  READ_TEXT(text, "(I5)", {ntypes});
  for (int t = 1; t <= 9 && static_cast<int>(types.size()) < ntypes; ++t) {
    std::string key = layout_format("(' EXPR ATYP ',I1)", {t});
    if (read_record(unit, key, text) == 0) types.emplace_back(std::move(key), text);
  }
  return types;
}

// Version 0 to 1: atom-type records in their new layout, with the element data
// of each type; the old form-factor records go.  The element data of every
// type are stored before the first type record is rewritten, so that the
// records are never half converted when ELMDAT ends the run (no suite
// directory, no data file).
void types_and_elements(int unit) {
  std::string text;
  if (read_record(unit, " EXPR  NATYP", text) != 0) return;
  const auto types = atom_types(unit);
  for (const auto& [key, old] : types) {
    int pos = 1;
    int len = 0;
    std::string atype = blank_text(8);
    NXTTOK(cols(old, 1, 8), pos, atype, len);
    int ierr = 0;
    std::string size = blank_text(53);
    ELMDAT(unit, atype, ierr, size);  // errors are reported there; the conversion goes on
  }
  for (const auto& [key, old] : types)
    WRITEXP(unit, key, cols(old, 1, 10) + cols(old, 51, 61) + "    " + cols(old, 62, 68));
  std::string del = "DELETE";
  while (REDEXP(unit, " EXPR FFAC", del) == 0) {
  }
}

// Version 1 to 2: the powder background's controls get a record of their own
// and the terms are written four to a record.  Every old record is read
// before the first is rewritten, so that a record that does not read ends
// the run before any is changed.
void background(int unit) {
  struct Old {
    int hh = 0;
    std::array<float, 6> b{};
    int nterms = 0;
    int iflag = 0;
    std::string flag1 = blank_text(1);
    std::string flag2 = blank_text(1);
  };
  std::vector<Old> olds;
  const Histograms h = histograms(unit);
  for (int hh = 1; hh <= h.count; ++hh) {
    if (!h.powder(hh)) continue;
    std::string text;
    if (read_record(unit, HSTKEY(hh) + "BAKGD1", text) != 0) continue;
    Old& o = olds.emplace_back();
    o.hh = hh;
    READ_TEXT(text, "(3E15.6,I3,2X,A1,4X,I1,4X,A)", {o.b[0], o.b[1], o.b[2], o.nterms, o.flag1, o.iflag, o.flag2});
    if (read_record(unit, HSTKEY(hh) + "BAKGD2", text) == 0) READ_TEXT(text, "(3E15.4)", {o.b[3], o.b[4], o.b[5]});
  }
  for (const Old& o : olds) {
    std::string out = blank_text(EXP_TEXTLEN);
    WRITE_TEXT(out, "(2I5,4X,A1,I5,4X,A)", {1, o.nterms, o.flag1, o.iflag, o.flag2});
    WRITEXP(unit, HSTKEY(o.hh) + "BAKGD ", out);
    WRITE_TEXT(out, "(4E15.6)", {o.b[0], o.b[1], o.b[2], o.b[3]});
    WRITEXP(unit, HSTKEY(o.hh) + "BAKGD1", out);
    if (o.nterms > 4) {
      // The old layout holds six terms at most.
      std::vector<WItem> rest;
      for (int k = 4; k < std::min(o.nterms, 6); ++k) rest.emplace_back(o.b[static_cast<std::size_t>(k)]);
      WRITE_TEXT(out, "(4E15.6)", rest);
      WRITEXP(unit, HSTKEY(o.hh) + "BAKGD2", out);
    }
  }
}

// Version 2 to 3: each phase gets the histogram's extinction record.
void extinction(int unit) {
  const Flags flags = phase_flags(unit);
  const Histograms h = histograms(unit);
  for (int hh = 1; hh <= h.count; ++hh) {
    if (!h.powder(hh)) continue;
    std::string text;
    read_record(unit, HSTKEY(hh) + "EXTPOW", text);
    for (int n = 1; n <= 9; ++n)
      if (flags[static_cast<std::size_t>(n - 1)] > 0) WRITEXP(unit, HAPKEY(n, hh) + "EXTPOW", text);
  }
}

// Rewrites a 4-column code field at column COL of TEXT as (I1,I3) when it
// reads as two numbers whose sum is above 0; other fields stay as they are.
void normalise_code(std::string& text, std::size_t col) {
  int first = 0;
  int rest = 0;
  int ios = 0;
  READ_TEXT(cols(text, col, col + 3), "(I1,I3)", {first, rest}, &ios);
  if (ios != 0 || first + rest <= 0) return;
  std::string field = blank_text(4);
  WRITE_TEXT(field, "(I1,I3)", {first, rest});
  set_cols(text, col, col + 3, field);
}

// Version 4 to 5: constraint and equivalence codes in the form (I1,I3).
void constraint_codes(int unit) {
  std::string text;
  for (const std::string& key : keys_in_order(unit, "LNCN", "LNCN")) {
    read_record(unit, key, text);
    for (std::size_t col : {3, 19, 35, 51}) normalise_code(text, col);
    WRITEXP(unit, key, text);
  }
  for (const std::string& key : keys_in_order(unit, "LEQV HOLD", "LEQV HOLD ")) {
    if (key[9] == 'L' || key[9] == 'B') continue;
    read_record(unit, key, text);
    for (std::size_t col : {3, 11, 19, 27, 35, 43, 51, 59}) normalise_code(text, col);
    WRITEXP(unit, key, text);
  }
}

// Version 5 to 6: phase fractions, preferred orientation and instrument
// records in their new places.
void fractions_and_orientation(int unit) {
  const Flags flags = phase_flags(unit);
  const Histograms h = histograms(unit);
  std::string text;
  for (int hh = 1; hh <= h.count; ++hh) {
    const bool powder = h.powder(hh);
    if (!powder && !h.single(hh)) continue;
    for (int n = 1; n <= 9; ++n) {
      if (flags[static_cast<std::size_t>(n - 1)] == 0) continue;
      const std::string prefix = HAPKEY(n, hh) + "SCALE";
      text = blank_text(EXP_TEXTLEN);
      if (REDEXP(unit, std::string_view(prefix), text) != 0) continue;
      const std::string old_key = prefix + text[0];
      move_record(unit, old_key, HAPKEY(n, hh) + (powder ? "PHSFR " : "ELMFR" + old_key.substr(11, 1)));
    }
    if (!powder) {
      WRITEXP(unit, HSTKEY(hh) + "  INST", "    1");
      continue;
    }
    for (int n = 1; n <= 9; ++n) {
      if (flags[static_cast<std::size_t>(n - 1)] <= 0) continue;
      const std::string old_key = HAPKEY(n, hh) + "PREFOR";
      std::string prefo = "   1.00000   1.00000   0.00000   0.00000   1.00000   NN    0        ";
      const bool old = read_record(unit, old_key, text) == 0;
      if (old)
        prefo = cols(text, 1, 10) + "   1.00000" + cols(text, 11, 40) + "   " + cols(text, 45, 45) + "N" +
                cols(text, 46, 50);
      WRITEXP(unit, HAPKEY(n, hh) + "PREFO1", prefo);
      if (old) delete_record(unit, old_key);
      WRITEXP(unit, HAPKEY(n, hh) + "NAXIS ", "    1");
    }
  }

  for (const std::string& key : keys_in_order(unit, "LEQV PRFO", "LEQV PRFO"))
    move_record(unit, key, "LEQV POR1" + key.substr(9));

  for (const std::string& key : keys_in_order(unit, "LEQV SCAL", "LEQV SCAL")) {
    if (key[9] == ' ' || key[9] == '1') {
      move_record(unit, key, "LEQV PHSFR" + key.substr(10));
    } else {
      read_record(unit, key, text);
      delete_record(unit, key);
      WRITE(TERMINAL_OUT, "(A,/,A,/,A)", {" ***** Record: ", key + text, " deleted *****"});
    }
  }

  for (const std::string& key : keys_in_order(unit, "INST  ", "INST  ")) move_record(unit, key, "INST 1" + key.substr(6));
}

}  // namespace

ConversionInputs::ConversionInputs(int IUNIT, int IVER) {
  if (IVER >= 1 || atom_types(IUNIT).empty()) return;
  try {
    elements_.emplace();
  } catch (...) {
    WRITE(TERMINAL_OUT, "(3A)", {" The experiment file ", trimmed(unit_name(IUNIT)), " is unchanged"});
    throw;
  }
}

void CNVVER(int IUNIT, int& IVER) {
  while (IVER < LSTPAG::IVERS) {
    switch (IVER) {
      case 1: background(IUNIT); break;
      case 2: extinction(IUNIT); break;
      case 3: WRITEXP(IUNIT, "ZZZZZZZZZZZZ", "  Last record in the file"); break;
      case 4: constraint_codes(IUNIT); break;
      case 5: fractions_and_orientation(IUNIT); break;
      default: types_and_elements(IUNIT); IVER = 0; break;
    }
    ++IVER;
  }
  WRITE(TERMINAL_OUT, "(A,I2)", {"The EXP file was converted to version", IVER});
}

}  // namespace torv
