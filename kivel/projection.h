// Projection of drawing positions onto the plot, the fit of the drawing into
// the plot area, and the depth-sorted drawing list of projected outlines.
#pragma once

#include "kivel/state.h"

namespace torv {

// The drawing list: one projected outline per position of the drawing array,
// in the array's depth order (record 1 the farthest).
struct DRWLIS {
  int NDLST = 0;                // number of records
  float DLIST[MAXND][7] = {};   // DLIST(1..7,k) at [k-1]: XMIN, XMAX, YMIN, YMAX, A, B, C
  float DLTOL = 0.0f;           // outline tolerance in cm
};

// Settings that the start-up values fix for the run, and the fractional
// position of the last point handled by PRJPOS.
struct DRWSET {
  float PLTMRG = 2.0f;                        // plot margin in cm
  float SEGTHR[3] = {1.25f, 0.5f, 0.2f};      // size thresholds of the ellipse polygons
  float ELLFAC[5] = {};                       // midpoint factors of the ellipse construction
  float BNDTAP = 0.375f;                      // bond taper factor
  float POSFRC[3] = {};                       // fractional coordinates of the last position
};

extern DRWLIS drwlis;
extern DRWSET drwset;

// Projects points I1, I1+ISTEP, ... up to I2 (1-based) of XYZ, each taken
// relative to the centre OFF, onto the plot: perspective with viewing
// distance DIST when it is above 0, then shifted by SHIFT.
// Reads: none.
// Writes: none.
void PRJLST(const float (*XYZ)[3], float (*XY)[2], const float OFF[3], const float SHIFT[2], float DIST,
            int I1, int I2, int ISTEP);

}  // namespace torv
