// Thermal ellipsoids of a plot in four styles, with atom labels; the ellipse
// polygon from two conjugate semi-diameters; the probability scale.
#include <algorithm>
#include <cmath>
#include <string>

#include "crystal/arith.h"
#include "kivel/engine.h"
#include "kivel/outline.h"
#include "kivel/projection.h"
#include "kivel/state.h"
#include "kivel/thermal.h"
#include "plot/plot.h"
#include "runtime/units.h"

namespace torv {

void ELLPTS(int NLEV) {
  auto& P = ellwrk.ELLPNT;
  const float* A = &ellwrk.SEMIAX[0];
  const float* B = &ellwrk.SEMIAX[3];
  for (int i = 0; i < 3; ++i) {
    P[0][i] = A[i];
    P[32][i] = B[i];
    P[64][i] = -A[i];
    P[96][i] = -B[i];
    P[128][i] = A[i];
  }
  const int levels = std::min(NLEV, 5);
  for (int L = 1; L <= levels; ++L) {
    const int S = 1 << (6 - L);
    const int H = S / 2;
    const float f = drwset.ELLFAC[L - 1];
    for (int k = S + 1; k <= 65; k += S) {
      for (int i = 0; i < 3; ++i) {
        P[k - H - 1][i] = (P[k - 1][i] + P[k - S - 1][i]) * f;
        P[k - H + 63][i] = -P[k - H - 1][i];
      }
    }
  }
}

float PRBSCL(float& P) {
  if (P >= 1.0f || P < 0.01f) {
    P = 0.5f;
    WRITE(TERMINAL_OUT, "(A)", {std::string(" Probability value out of range; reset to 50%")});
    return 1.54f;
  }
  static const float c[10] = {1.311582f,   -0.63372f,    -0.0403013f,  0.0114921f,   0.00604091f,
                              0.00130554f, 0.000158767f, 1.11172e-05f, 4.16479e-07f, 6.44988e-09f};
  const float x = std::log(-std::log(P));
  float sum = c[0];
  float power = 1.0f;
  for (int i = 1; i < 10; ++i) {
    power *= x;
    sum += c[i] * power;
  }
  return sum;
}

namespace {

void cross(const float* x, const float* y, float* z) {
  z[0] = x[1] * y[2] - x[2] * y[1];
  z[1] = x[2] * y[0] - x[0] * y[2];
  z[2] = x[0] * y[1] - x[1] * y[0];
}

void unit(float* x) {
  const float len = std::sqrt(DOT3(x, x));
  if (len > 0.0f)
    for (int i = 0; i < 3; ++i) x[i] /= len;
}

// x^T M x for the ellipsoid matrix.
float quad(const float* x) {
  float mx[3];
  MULMV(ellwrk.ELLMAT, x, mx);
  return DOT3(x, mx);
}

// Projection of one point given relative to the centre XD.
void project(const float p[3], const float XD[3], float xy[2]) {
  const float pt[1][3] = {{p[0], p[1], p[2]}};
  float out[1][2];
  PRJLST(pt, out, XD, pltare.PLTCEN, orient.DVIEW, 1, 1, 1);
  xy[0] = out[0][0];
  xy[1] = out[0][1];
}

void pen(const float xy[2], int ipen) { DRWPEN(xy, 0.0f, 0.0f, ipen); }

// One principal ellipse (KK 1 to 3) or the boundary ellipse (KK 4) with its
// axes and shading.
void draw_ellipse(int KK, const float n[3], const float XD[3], int NLEV, int INC, int IP2, int IP3, int IP4) {
  const int KA = ((KK + 2) % 3) + 1;
  const int KB = (KK % 3) + 1;
  const int KC = ((KK + 1) % 3) + 1;
  const float* axd = ellwrk.AXD;
  const float* ra = axd + 3 * (KA - 1);
  const float* rb = axd + 3 * (KB - 1);
  const float* rc = axd + 3 * (KC - 1);
  const float scl = orient.DRWSCL;
  float* A = &ellwrk.SEMIAX[0];
  float* B = &ellwrk.SEMIAX[3];
  for (int i = 6; i < 9; ++i) ellwrk.SEMIAX[i] = 0.0f;
  const float d = DOT3(n, rc);
  if (std::fabs(d) >= 0.99938f) {
    for (int i = 0; i < 3; ++i) {
      A[i] = ra[i] * ellwrk.RTC[KA - 1] * scl;
      B[i] = rb[i] * ellwrk.RTC[KB - 1] * scl;
    }
  } else {
    // l: where the plane of the ellipse meets the boundary plane; c: its
    // conjugate direction, on the side of the eye.
    float m[3], l[3], ml[3], c[3];
    cross(ra, rb, m);
    cross(m, n, l);
    unit(l);
    MULMV(ellwrk.ELLMAT, l, ml);
    cross(ml, KK <= 3 ? m : n, c);
    unit(c);
    const float la = scl / std::sqrt(quad(l));
    const float lb = scl / std::sqrt(quad(c));
    for (int i = 0; i < 3; ++i) {
      A[i] = l[i] * la;
      B[i] = c[i] * lb;
    }
  }
  ELLPTS(NLEV);
  auto& xy = ellwrk.ELLXY;
  if (KK == 4) {
    PRJLST(ellwrk.ELLPNT, xy, XD, pltare.PLTCEN, orient.DVIEW, 1, 129, INC);
    pen(xy[0], 3);
    for (int i = 1 + INC; i <= 129; i += INC) pen(xy[i - 1], 2);
    return;
  }
  PRJLST(ellwrk.ELLPNT, xy, XD, pltare.PLTCEN, orient.DVIEW, 1, 65, INC);
  pen(xy[0], 3);
  for (int i = 1 + INC; i <= 65; i += INC) pen(xy[i - 1], 2);
  if (IP2 < 0) {
    PRJLST(ellwrk.ELLPNT, xy, XD, pltare.PLTCEN, orient.DVIEW, 65, 129, INC);
    for (int i = 65 + INC; i <= 129; i += INC) pen(xy[i - 1], 2);
  }
  // The principal axes KA and KB themselves.
  for (int i = 0; i < 3; ++i) {
    A[i] = ra[i] * ellwrk.RTC[KA - 1] * scl;
    B[i] = rb[i] * ellwrk.RTC[KB - 1] * scl;
  }
  float p1[2], p2[2];
  if (IP4 > 0) {  // hidden half of axis KA in IP4 dashes
    float p[3], step[3];
    for (int i = 0; i < 3; ++i) {
      p[i] = -A[i];
      step[i] = A[i] / static_cast<float>(2 * IP4);
    }
    for (int k = 0; k < IP4; ++k) {
      project(p, XD, p1);
      pen(p1, 3);
      for (int i = 0; i < 3; ++i) p[i] += step[i];
      project(p, XD, p2);
      pen(p2, 2);
      for (int i = 0; i < 3; ++i) p[i] += step[i];
    }
  }
  if (IP3 > 0) {
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    float centre[2];
    project(A, XD, p1);
    project(zero, XD, centre);
    pen(p1, 3);
    pen(centre, 2);
    for (int m = 1; m <= IP3 - 1; ++m) {  // octant shading, a zig-zag
      const float c = static_cast<float>(m) / static_cast<float>(IP3);
      const float s = std::sqrt(1.0f - c * c);
      float on_axis[3], on_ellipse[3];
      for (int i = 0; i < 3; ++i) {
        on_axis[i] = c * A[i];
        on_ellipse[i] = c * A[i] + s * B[i];
      }
      project(on_axis, XD, p1);
      project(on_ellipse, XD, p2);
      if (m % 2 == 1) {
        pen(p2, 3);
        pen(p1, 2);
      } else {
        pen(p1, 3);
        pen(p2, 2);
      }
    }
  }
}

}  // namespace

void ELLDRW() {
  drwins.IERR = 0;
  int K2 = static_cast<int>(drwins.PARM[0]);
  int K1 = 1;
  if (K2 == 1) K1 = K2 = 4;
  const int IP2 = static_cast<int>(drwins.PARM[1]);
  const int IP3 = static_cast<int>(drwins.PARM[2]);
  const int IP4 = static_cast<int>(drwins.PARM[3]);
  const float label_height = static_cast<float>(drwins.PARM[4]);

  const float t = orient.DVIEW > 0.0f ? orient.DVIEW / orient.FITSCL : 1000000.0f;
  for (int i = 0; i < 3; ++i) ellwrk.EYE[i] = atmtab.VIEWPT[i] + t * orient.TRMAT[6 + i];

  for (int k = 0; k < drwarr.ND; ++k) {
    const double ADC = drwarr.DRWPOS[k].ADC;
    float XD[3];
    PRJPOS(ADC, XD, 2);
    if (drwins.IERR != 0) {
      ENGERR(ADC, 700);
      continue;
    }
    float frac[3] = {drwset.POSFRC[0], drwset.POSFRC[1], drwset.POSFRC[2]};
    float XC[2];
    PERSP(XD, XC);
    const int a = static_cast<int>(ADC / 100000.0);
    const bool atom = a >= 1 && a <= atmtab.NAT;
    // The pseudo-atoms ORIGIN and CENTER (the last two) are always black:
    // they have no atom type, so no type colour applies to them.
    if (atom) PLTPEN(1, 1, a < atmtab.NAT - 1 ? atmtab.COLATM[a - 1] : 1);
    // A centre that is not a finite number is out of bounds too.
    if (!(orient.EDGDST >= 0.75f * drwset.PLTMRG)) {
      drwins.IERR = 10;
      ENGERR(ADC, 700);
      continue;
    }
    int nhid = 0;
    HIDATM(k + 1, nhid);
    if (nhid < 0) continue;

    if (label_height > 0.0f && atom && a < atmtab.NAT - 1) {
      const float f = orient.DVIEW > 0.0f ? orient.DVIEW / (orient.DVIEW - XD[2]) : 1.0f;
      const float anchor[3] = {XD[0] + static_cast<float>(drwins.PARM[5]), XD[1] + static_cast<float>(drwins.PARM[6]), XD[2]};
      float at[2];
      PERSP(anchor, at);
      if (orient.EDGDST >= label_height) PLTTXT(at[0], at[1], label_height * f, 0.0f, atmtab.ATLAB[a - 1]);
    }
    if (K2 <= 0) continue;
    THRMAT(ADC, 2);
    if (drwins.IERR != 0) {
      ENGERR(ADC, 700);
      continue;
    }
    // Direction to the eye and the normal of the boundary plane.
    float toeye[3], u[3], v[3], n[3];
    SUB3(ellwrk.EYE, frac, toeye);
    UNITV(toeye, u, -1);
    if (drwins.IERR != 0) {  // the eye at the atom
      ENGERR(ADC, 700);
      continue;
    }
    MULTMV(crystl.GTREF, u, v);
    unit(v);
    MULMV(ellwrk.ELLMAT, v, n);
    unit(n);
    // Every principal axis turned to face the eye.
    float gu[3];
    MULMV(crystl.GMET, u, gu);
    for (int j = 0; j < 3; ++j) {
      if (DOT3(gu, &ellwrk.AXF[3 * j]) < 0.0f) {
        for (int i = 0; i < 3; ++i) {
          ellwrk.AXF[3 * j + i] = -ellwrk.AXF[3 * j + i];
          ellwrk.AXD[3 * j + i] = -ellwrk.AXD[3 * j + i];
        }
      }
    }
    for (int i = 0; i < 6; ++i) ellwrk.AXD[9 + i] = ellwrk.AXD[i];
    // Fewer polygon sides for small ellipsoids.
    const float size = ellwrk.RTC[2] * orient.DRWSCL;
    int NLEV = 5;
    int INC = 1;
    for (int i = 0; i < 3 && size < drwset.SEGTHR[i]; ++i) {
      --NLEV;
      INC *= 2;
    }
    for (int KK = K1; KK <= K2; ++KK) draw_ellipse(KK, n, XD, NLEV, INC, IP2, IP3, IP4);
    PLTSTK();
  }
  PLTPEN(1, 1, 1);
  DRWLST(-1);
}

}  // namespace torv
