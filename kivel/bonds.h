// Bond search and the drawing of one bond.
#pragma once

namespace torv {

// Work area of the bond being handled.
struct BNDWRK {
  float BNDEND[2][13] = {};  // BNDEND(1..13,e) at [e-1]: code, plot centre, XD, fractional, V, |V|^2
  float BNDFRM[9] = {};      // bond direction, and two unit vectors across it
};

extern BNDWRK bndwrk;

// One bond between the positions with codes ADC1, ADC2 at drawing-order
// numbers I1 < I2, selected by control ICTL (1-based).
void BNDONE(float ADC1, float ADC2, int ICTL, int I1, int I2);

}  // namespace torv
