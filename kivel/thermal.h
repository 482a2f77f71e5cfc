// Work area of the ellipsoid drawing: the ellipsoid of the position being
// drawn (filled by THRMAT) and the points of the ellipse being drawn.
#pragma once

namespace torv {

struct ELLWRK {
  float AXD[15] = {};         // AXD(3,5): unit axes in drawing coordinates; columns 4, 5 repeat 1, 2
  float AXF[9] = {};          // the axes in fractional coordinates
  float ELLMAT[9] = {};       // surface x^T M x = 1 in drawing directions (Angstrom)
  float RTC[3] = {};          // r.m.s. displacements along the axes
  float SEMIAX[9] = {};       // semi-diameters A, B of the ellipse being drawn, and the centre (0)
  float ELLPNT[129][3] = {};  // ELLPNT(1..3,k) at [k-1]: points of the ellipse, cm from the centre
  float ELLXY[129][2] = {};   // the points projected onto the plot
  float EYE[3] = {};          // the eye in fractional coordinates
};

extern ELLWRK ellwrk;

}  // namespace torv
