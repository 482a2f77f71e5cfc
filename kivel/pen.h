// The drawing engine's pen: keeps points inside the plot area and leaves out
// the parts of each line that the hiding tables cover.
#pragma once

#include "kivel/outline.h"

namespace torv {

// Values of the previous pen point kept between calls of CLIPSG.
struct CLPSTA {
  float P0[2] = {};                 // the previous point
  float FELL[MAXHEL] = {};          // value of each hiding ellipse there
  float FBND[MAXHBN] = {};          // count of each hiding bond there (< 0 inside)
  float EBND[MAXHBN][4] = {};       // the four edge values of each hiding bond there
  bool LOST = false;                // DRWPEN left out a point that is not a finite number
};

extern CLPSTA clpsta;

// Pen call against the hiding tables; NACT = NHELL + NHBND.  When NACT is
// above 0 all pen output for this call is done here.
// Reads: BNDOUT, HIDTAB, CLPSTA.
// Writes: CLPSTA.
void CLIPSG(const float XY[2], int IPEN, int& NACT);

}  // namespace torv
