// The polar-axes code of a space group and its printed description with the
// table of equivalent positions.
#include "crystal/spacegroup.h"

#include <vector>

#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

const char* const LATTICE_NAMES[7] = {"  primitive ", " A-centered ", " B-centered ", " C-centered ",
                                      " I-centered ", " F-centered ", " R-centered "};
const char* const SYSTEMS[8] = {"triclinic   ", "monoclinic  ", "orthorhombic", "tetragonal  ",
                                "trigonal    ", "trigonal    ", "hexagonal   ", "cubic       "};
const int SYSTEM_OF_LAUE[14] = {1, 2, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 8, 8};
const char* const LAUE_NAMES[14] = {"1bar  ", "2/m   ", "mmm   ", "4/m   ", "4/mmm ", "3bar  ", "3bar m",
                                    "3bar  ", "3barm1", "3bar1m", "6/m   ", "6/mmm ", "m 3   ", "m3m   "};
const char* const ORIGIN_TEXTS[8] = {"x  ", "y  ", "x y", "z  ", "x z", "y z", "xyz", "111"};
const char* const AXIS_LETTERS[3] = {"a", "b", "c"};

// Coordinate texts by row code -4..4, and the signed forms used after a
// translation.
const char* const COORD_TEXTS[9] = {"-Z ", "-Y ", "-X ", "X-Y", "ERR", "Y-X", " X ", " Y ", " Z "};
const char* const PLUS_TEXTS[3] = {"+X ", "+Y ", "+Z "};
const char* const TRANS_TEXTS[12] = {"   ", "ERR", "1/6", "1/4", "1/3", "ERR",
                                     "1/2", "ERR", "2/3", "3/4", "5/6", "ERR"};

}  // namespace

void SGLIST(std::string_view SYMBOL, int OPS[][5][3], int LAUE, int IAXIS, int ICEN, int LATT, int NOPS,
            int& IPOLAR, const float /*CENT*/[][3], int NCENT, int LUNIT) {
  const int mult = NOPS * NCENT * (1 + ICEN);

  // An axis along which no operator moves a point leaves the origin free.
  int x = 1, y = 2, z = 4, d = 0, s = 1;
  for (int k = 0; k < NOPS; ++k) {
    const auto& R = OPS[k];  // R[j][i] is element (i+1, j+1)
    if (R[0][0] <= 0) x = 0;
    if (R[1][1] <= 0) y = 0;
    if (R[2][2] <= 0) z = 0;
    if (R[2][0] > 0) d = 8;
    if (R[2][0] < 0) s = 0;
  }
  IPOLAR = (x + y + z + d * s) * (1 - ICEN);
  if (LUNIT <= 0) return;

  const int laue = LAUE >= 1 && LAUE <= 14 ? LAUE : 1;
  const int latt = LATT >= 1 && LATT <= 7 ? LATT : 1;
  WRITE(LUNIT,
        "(/,' Space group ',A,/,' The lattice is',A,'centric ',2A,'  Laue symmetry ',A6,/,"
        "'  Multiplicity of a general site is',I4)",
        {fixed_text(SYMBOL, 20), ICEN == 0 ? " a" : " ", LATTICE_NAMES[latt - 1],
         SYSTEMS[SYSTEM_OF_LAUE[laue - 1] - 1], LAUE_NAMES[laue - 1], mult});
  if (IAXIS >= 1 && IAXIS <= 3) WRITE(LUNIT, "(2A)", {"  The unique axis is ", AXIS_LETTERS[IAXIS - 1]});
  if (ICEN == 1) WRITE(LUNIT, "(A)", {"  The symmetry of the point 0,0,0 contains 1bar"});
  if (IPOLAR >= 1 && IPOLAR <= 8)
    WRITE(LUNIT, "(2A)", {"  The location of the origin is arbitrary in ", ORIGIN_TEXTS[IPOLAR - 1]});
  WRITE(LUNIT, "(/,A,/)", {" The equivalent positions are:"});

  // Two operators to a line, three for the trigonal, hexagonal and cubic
  // classes; a short last line holds what is left.
  const int per_line = LAUE > 5 ? 3 : 2;
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(6 * NOPS));
  for (int k = 0; k < NOPS; ++k) {
    for (int i = 0; i < 3; ++i) {
      const int n = OPS[k][3][i];
      const int r = 2 * OPS[k][0][i] + 3 * OPS[k][1][i] + 4 * OPS[k][2][i];
      texts.emplace_back(n >= 0 && n <= 11 ? TRANS_TEXTS[n] : "ERR");
      if (n > 0 && r >= 2 && r <= 4)
        texts.emplace_back(PLUS_TEXTS[r - 2]);
      else
        texts.emplace_back(r >= -4 && r <= 4 ? COORD_TEXTS[r + 4] : "ERR");
    }
  }
  for (int first = 0; first < NOPS; first += per_line) {
    std::vector<WItem> items;
    for (int k = first; k < NOPS && k < first + per_line; ++k) {
      items.emplace_back(k + 1);
      for (int m = 0; m < 6; ++m) items.emplace_back(texts[static_cast<std::size_t>(6 * k + m)]);
    }
    WRITE(LUNIT, "(3(1X,'(',I2,')',3(1X,2A3),:))", items);
  }
  WRITE(LUNIT, "(A)", {" "});
}

}  // namespace torv
