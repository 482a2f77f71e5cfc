// The shared storage areas of KIVEL.
#include "kivel/state.h"

#include "kivel/drawing_records.h"

namespace torv {

ATMTAB::ATMTAB() {
  // Labels start as eight blanks, the width of the CHARACTER*8 fields.
  for (auto& label : ATLAB) label.assign(8, ' ');
}

PHASIN::PHASIN() : PHNAME(66, ' ') {
  for (auto& t : ATYPE) t.assign(8, ' ');
  for (auto& t : LABEL) t.assign(8, ' ');
  // Every type slot starts as the marker that follows the last type.
  for (auto& t : TYPNAM) t = "_       ";
}

PLTARE::PLTARE() : TITLE(80, ' ') {}

DRWINS drwins;
CRYSTL crystl;
DRWARR drwarr;
BNDSEL bndsel;
ATMTAB atmtab;
PHASIN phasin;
ORIENT orient;
PLTARE pltare;

namespace {

// ATMTAB holds a reference into itself and cannot be assigned whole.
void reset_atmtab() {
  atmtab.NAT = 0;
  atmtab.NSYM = 0;
  // Row 0, the view point, is zeroed here as well; VIEWPT still refers to it.
  for (auto& p : atmtab.XYZ) p[0] = p[1] = p[2] = 0.0f;
  for (int k = 0; k < MAXAT; ++k) {
    for (auto& v : atmtab.THERM[k]) v = 0.0f;
    for (auto& v : atmtab.ROOTS[k]) v = 0.0f;
    atmtab.ATLAB[k].assign(8, ' ');
    atmtab.COLATM[k] = 0;
  }
  for (int s = 0; s < MAXSYM; ++s) {
    for (auto& v : atmtab.OPMAT[s]) v = 0.0f;
    for (auto& v : atmtab.OPTRN[s]) v = 0.0f;
  }
}

}  // namespace

// ATMTAB is reset field by field; every other area is replaced by a default-constructed value.
void reset_kivel_state() {
  drwins = DRWINS{};
  crystl = CRYSTL{};
  drwarr = DRWARR{};
  bndsel = BNDSEL{};
  reset_atmtab();
  phasin = PHASIN{};
  orient = ORIENT{};
  pltare = PLTARE{};
  reset_drawing_sets();
}

}  // namespace torv
