#include "torv2pdb/mac_atom.h"

#include "expfile/expfile.h"
#include "expfile/records.h"
#include "runtime/layout.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

// The layout of an atom record.
constexpr std::string_view MAC_LAYOUT = "(2X,A8,F6.4,3F8.5,F6.4,A8,A2,I4,6A1)";

// The residue of the atom record TEXT: what MAC_LAYOUT reads into NAME, CHAIN
// and RESNO.  Throws LayoutError where the number does not read.
void read_residue(std::string_view text, std::string& NAME, std::string& CHAIN, int& RESNO) {
  read_text_field(text.substr(46, 8), NAME);
  read_text_field(text.substr(54, 2), CHAIN);
  RESNO = read_int_field(text.substr(56, 4));
}

}  // namespace

int GETMAC(int IUNIT, std::string_view KEY, std::string& ATYPE, float& FRAC, std::array<float, 3>& X,
           float& UISO, std::string& NAME, std::string& CHAIN, int& RESNO, std::array<std::string, 3>& FLAGA,
           std::array<std::string, 3>& FLAGB) {
  std::string text = blank_text(68);
  const int status = REDEXP(IUNIT, KEY, text);
  if (status != 0) return status;
  // A large phase has tens of thousands of atoms, so the fields are taken by
  // their columns (what MAC_LAYOUT reads).  A field that does not read goes
  // through the layout itself, which reports it.
  const std::string_view t = text;
  try {
    read_text_field(t.substr(2, 8), ATYPE);
    FRAC = read_fixed_field(t.substr(10, 6), 4);
    for (int k = 0; k < 3; ++k) X[static_cast<std::size_t>(k)] = read_fixed_field(t.substr(16 + 8 * k, 8), 5);
    UISO = read_fixed_field(t.substr(40, 6), 4);
    read_residue(t, NAME, CHAIN, RESNO);
    for (std::size_t k = 0; k < 3; ++k) {
      read_text_field(t.substr(60 + k, 1), FLAGA[k]);
      read_text_field(t.substr(63 + k, 1), FLAGB[k]);
    }
  } catch (const LayoutError&) {
    READ_TEXT(text, MAC_LAYOUT,
              {ATYPE, FRAC, X[0], X[1], X[2], UISO, NAME, CHAIN, RESNO, FLAGA[0], FLAGA[1], FLAGA[2], FLAGB[0],
               FLAGB[1], FLAGB[2]});
  }
  return status;
}

std::string mac_atom_key(int IPHASE, int IATOM) { return CRSKEY(IPHASE) + "AT" + HEX4(IATOM); }

bool next_mac_atom(int IUNIT, int IPHASE, int& IATOM, MacAtom& a) {
  while (IATOM < MAC_ATOM_LAST) {
    ++IATOM;
    if (GETMAC(IUNIT, mac_atom_key(IPHASE, IATOM), a.ATYPE, a.FRAC, a.X, a.UISO, a.NAME, a.CHAIN, a.RESNO,
               a.FLAGA, a.FLAGB) == 0)
      return true;
  }
  return false;
}

bool next_mac_residue(int IUNIT, int IPHASE, int& IATOM, MacAtom& a) {
  std::string text = blank_text(68);
  while (IATOM < MAC_ATOM_LAST) {
    ++IATOM;
    const std::string key = mac_atom_key(IPHASE, IATOM);
    if (REDEXP(IUNIT, key, text) != 0) continue;
    try {
      read_residue(text, a.NAME, a.CHAIN, a.RESNO);
    } catch (const LayoutError&) {
      // The whole record through its layout, which reports the field.
      GETMAC(IUNIT, key, a.ATYPE, a.FRAC, a.X, a.UISO, a.NAME, a.CHAIN, a.RESNO, a.FLAGA, a.FLAGB);
    }
    return true;
  }
  return false;
}

}  // namespace torv
