#include "torv2pdb/mac_atom.h"

#include "expfile/expfile.h"
#include "expfile/records.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

int GETMAC(int IUNIT, std::string_view KEY, std::string& ATYPE, float& FRAC, std::array<float, 3>& X,
           float& UISO, std::string& NAME, std::string& CHAIN, int& RESNO, std::array<std::string, 3>& FLAGA,
           std::array<std::string, 3>& FLAGB) {
  std::string text = blank_text(68);
  const int status = REDEXP(IUNIT, KEY, text);
  if (status != 0) return status;
  READ_TEXT(text, "(2X,A8,F6.4,3F8.5,F6.4,A8,A2,I4,6A1)",
            {ATYPE, FRAC, X[0], X[1], X[2], UISO, NAME, CHAIN, RESNO, FLAGA[0], FLAGA[1], FLAGA[2], FLAGB[0],
             FLAGB[1], FLAGB[2]});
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

}  // namespace torv
