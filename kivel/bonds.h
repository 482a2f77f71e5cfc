// Bond search and the drawing of one bond.
#pragma once

namespace torv {

// Work area of the bond being handled.
struct BNDWRK {
  // BNDEND(1..13,e) at [e-1]: code (rounded to single precision; the exact
  // codes are BNDONE's arguments), plot centre, XD, fractional, V, |V|^2
  float BNDEND[2][13] = {};
  float BNDFRM[9] = {};      // bond direction, and two unit vectors across it
};

extern BNDWRK bndwrk;

// One bond between the positions with codes ADC1, ADC2 at drawing-order
// numbers I1 < I2, selected by control ICTL (1-based).
// Reads: DRWINS, CRYSTL, DRWARR, BNDSEL, ATMTAB, ORIENT, PLTARE, DRWLIS, DRWSET, ELLWRK, BNDWRK, BNDOUT, HIDTAB, CLPSTA.
// Writes: DRWINS, DRWARR, ORIENT, DRWSET, ELLWRK, BNDWRK, BNDOUT, HIDTAB, CLPSTA.
void BNDONE(double ADC1, double ADC2, int ICTL, int I1, int I2);

}  // namespace torv
