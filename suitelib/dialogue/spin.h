// Magnetic spin flips of a space group: the independent spin-flip generators,
// the dialogue that changes their values, and the spin-flip factor of every
// equivalent position.  Array layouts are those of crystal/spacegroup.h.
#pragma once

#include <string>

namespace torv {

// Magnetic spin-flip generators and factors.  CMD (1 character) in-out:
// "L" list once, "Y" list and edit, other letters a first command.  The
// dialogue runs only when LUNIT > 0.  ICODE and IOPC are not used.
// ISPIN holds 2*NOPS entries, SPIN up to 6, FACT and FACTD NPOS.
void SPINFC(int LUNIT, std::string& CMD, int LAUE, int ICEN, int NOPS, int OPS[][5][3], int NCENT,
            const float CENT[][3], int NPOS, const int* ICODE, const int* IOPC, int* ISPIN,
            float* SPIN, const float* DET, const int* ITAB, float* FACT, float* FACTD, int& NSPIN);

// The spin-flip generators that SPINFC chose last: names (8 characters) and
// bit masks, point-group generators first, then one per centring vector.
// NSIGN is the signed point-group count, -3 for the three twofold axes of
// 222 whose flips go in pairs.
struct SFLIST {
  static constexpr int MAXGEN = 6;
  int NGEN = 0;
  int NSIGN = 0;
  std::string SFNAME[MAXGEN];
  int SFMASK[MAXGEN] = {};
};
extern SFLIST sflist;

}  // namespace torv
