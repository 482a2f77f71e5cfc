// Drawing defaults, projection of positions, the fit into the plot area and
// the depth-sorted drawing list of projected outlines.
#include "kivel/projection.h"

#include <algorithm>
#include <cmath>

#include "crystal/arith.h"
#include "kivel/engine.h"
#include "kivel/outline.h"
#include "kivel/thermal.h"

namespace torv {

// Filled by DRWLST with one record per drawing-array slot, in the slots' order; DRWLST(0) empties
// it.
DRWLIS drwlis;
DRWSET drwset;

void DRWDEF() {
  drwset.PLTMRG = 2.0f;
  drwset.SEGTHR[0] = 1.25f;
  drwset.SEGTHR[1] = 0.5f;
  drwset.SEGTHR[2] = 0.2f;
  // Each factor is 1/|u+v| for unit vectors u, v at angle pi/2^L, which brings the sum of two
  // neighbouring circle points back onto the circle: L = 1 gives 0.7071, L = 2 gives 0.5412.
  for (int L = 1; L <= 5; ++L) {
    const float arg = 3.141593f / static_cast<float>(1 << L);
    drwset.ELLFAC[L - 1] = std::sqrt(1.0f / (2.0f + 2.0f * std::cos(arg)));
  }
  drwset.BNDTAP = 0.375f;
  orient.FITSCL = 1.0f;
  orient.ELSCAL = 1.54f;
  orient.DRWSCL = 1.54f;
  orient.DVIEW = 60.0f;
  pltare.PLTSIZ[0] = 25.0f;
  pltare.PLTSIZ[1] = 19.0f;
  pltare.PLTCEN[0] = 12.5f;
  pltare.PLTCEN[1] = 9.5f;
  // VIEWPT shares storage with row 0 of atmtab.XYZ, so that row is zeroed too.
  for (float& v : atmtab.VIEWPT) v = 0.0f;
  drwarr.ND = 0;
  bndsel.NBOND = 0;
  drwins.IERR = 0;
  // Mode 0 only clears the hidden-line counts and empties the drawing and bond-outline lists.
  DRWLST(0);
}

// Decodes ADC into drwset.POSFRC when IFLAG > 0; otherwise the fraction left there by the last
// call is projected again. The result is G^T (frac - view point) times FITSCL, with G = GTMAT when
// |IFLAG| >= 3 and GTREF otherwise.
void PRJPOS(double ADC, float XYZD[3], int IFLAG) {
  float* frac = drwset.POSFRC;
  // An error code already set on entry is dropped on success and restored only for a point on the
  // view point; a decode failure leaves its own code and returns zeros.
  const int entry = drwins.IERR;
  drwins.IERR = 0;
  if (IFLAG > 0) ADCPOS(ADC, frac);
  if (drwins.IERR != 0) {
    XYZD[0] = XYZD[1] = XYZD[2] = 0.0f;
    return;
  }
  // The difference from the view point is left in CURPOS as a work vector.
  float* d = drwarr.CURPOS.XYZ;
  for (int i = 0; i < 3; ++i) d[i] = frac[i] - atmtab.VIEWPT[i];
  if (std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]) <= 0.0001f) {
    XYZD[0] = XYZD[1] = XYZD[2] = 0.0f;
    drwins.IERR = entry;
    return;
  }
  const float* G = (std::abs(IFLAG) >= 3) ? crystl.GTMAT : crystl.GTREF;
  float v[3];
  MULTMV(G, d, v);
  for (int i = 0; i < 3; ++i) XYZD[i] = orient.FITSCL * v[i];
}

// With DVIEW > 0 the eye is at z = DVIEW and x, y scale by DVIEW / (DVIEW - z); otherwise the
// projection is parallel.
void PERSP(const float XYZD[3], float XY[2]) {
  float e = 1.0f;
  float f = 1.0f;
  if (orient.DVIEW > 0.0f) {
    e = orient.DVIEW - XYZD[2];
    // A point at or behind the eye has no image; -99 marks both the plot position and EDGDST.
    if (e <= 0.0f) {
      XY[0] = XY[1] = -99.0f;
      orient.EDGDST = -99.0f;
      return;
    }
    f = orient.DVIEW / e;
  }
  XY[0] = XYZD[0] * f + pltare.PLTCEN[0];
  XY[1] = XYZD[1] * f + pltare.PLTCEN[1];
  const float* size = pltare.PLTSIZ;
  // Distance to the nearest plot edge, negative outside: on a 25 cm wide plot, x = 20 gives (25 -
  // 15) / 2 = 5.
  orient.EDGDST = 0.5f * std::min(size[0] - std::fabs(2.0f * XY[0] - size[0]),
                                  size[1] - std::fabs(2.0f * XY[1] - size[1]));
  // A point nearer the eye than half the viewing distance is flagged like one behind it.
  if (orient.DVIEW > 0.0f && e < orient.DVIEW / 2.0f) orient.EDGDST = -99.0f;
}

void PRJLST(const float (*XYZ)[3], float (*XY)[2], const float OFF[3], const float SHIFT[2], float DIST,
            int I1, int I2, int ISTEP) {
  if (ISTEP <= 0) return;
  // I1 = 1, I2 = 10, ISTEP = 3 gives (3 + 9) / 3 = 4 points: 1, 4, 7, 10; an I2 below I1 gives
  // none.
  const int count = (ISTEP + I2 - I1) / ISTEP;
  for (int n = 0; n < count; ++n) {
    const int i = I1 + n * ISTEP - 1;
    float x = XYZ[i][0] + OFF[0];
    float y = XYZ[i][1] + OFF[1];
    if (DIST > 0.0f) {
      const float f = DIST / (DIST - OFF[2] - XYZ[i][2]);
      x *= f;
      y *= f;
    }
    XY[i][0] = x + SHIFT[0];
    XY[i][1] = y + SHIFT[1];
  }
}

namespace {

// Scale that brings the extent hi - lo of both plot directions within the
// plot less its margins.  A direction without extent sets no bound; a
// drawing without extent in either keeps the scale.
float fit_scale(const float hi[2], const float lo[2]) {
  float g = 0.0f;
  bool bounded = false;
  for (int i = 0; i < 2; ++i) {
    const float extent = hi[i] - lo[i];
    if (!(extent > 0.0f)) continue;
    // Example: 25 cm less two 2 cm margins leaves 21 cm, and an extent of 7 gives 3; the smaller
    // ratio of the two directions wins.
    const float r = (pltare.PLTSIZ[i] - 2.0f * drwset.PLTMRG) / extent;
    g = bounded ? std::min(g, r) : r;
    bounded = true;
  }
  return bounded ? g : 1.0f;
}

}  // namespace

// Projects every slot unscaled and finds the scale that fills the plot less its margins. For
// perspective it then runs up to four more passes that refine that scale. The result goes to
// FITSCL and DRWSCL.
void FITPLT() {
  drwins.INUM %= 10;
  pltare.PLTCEN[0] = pltare.PLTSIZ[0] / 2.0f;
  pltare.PLTCEN[1] = pltare.PLTSIZ[1] / 2.0f;
  // FITSCL is reset so that PRJPOS returns unscaled coordinates and the final scale is s alone.
  orient.FITSCL = 1.0f;
  const int nd = drwarr.ND;
  // With fewer than two positions, the centre stays at the plot's middle and FITSCL stays at 1.
  if (nd <= 1) {
    drwins.IERR = 12;
    ENGERR(0.0f, 602);
    DRWLST(0);
    return;
  }
  static bool used[MAXND];
  float hi[3] = {-100000.0f, -100000.0f, -100000.0f};
  float lo[3] = {100000.0f, 100000.0f, 100000.0f};
  int kz = -1;
  for (int k = 0; k < nd; ++k) {
    const double adc = drwarr.DRWPOS[k].ADC;
    float* slot = drwarr.DRWPOS[k].XYZ;
    PRJPOS(adc, slot, 3);
    used[k] = drwins.IERR == 0;
    if (!used[k]) {
      ENGERR(adc, 600);
      continue;
    }
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], slot[i]);
      if (slot[i] > hi[i]) {
        hi[i] = slot[i];
        // kz is the slot with the largest z, the one nearest the eye in perspective.
        if (i == 2) kz = k;
      }
    }
  }
  float s = 1.0f;
  if (kz >= 0) {  // at least one position decoded
    float g = 1.0f;
    for (int p = 1; p <= 5; ++p) {
      if (p >= 2) {
        if (orient.DVIEW <= 0.0f) break;
        const float z = drwarr.DRWPOS[kz].XYZ[2] * s;
        // The nearest position, at the current scale s, is kept at least half the viewing distance
        // from the eye.
        if (orient.DVIEW / 2.0f < z) orient.DVIEW = 2.0f * z;
        hi[0] = hi[1] = -100000.0f;
        lo[0] = lo[1] = 100000.0f;
        for (int k = 0; k < nd; ++k) {
          if (!used[k]) continue;
          const float* slot = drwarr.DRWPOS[k].XYZ;
          const float f = orient.DVIEW / (orient.DVIEW - slot[2] * s);
          for (int i = 0; i < 2; ++i) {
            const float v = slot[i] * s * f;
            hi[i] = std::max(hi[i], v);
            lo[i] = std::min(lo[i], v);
          }
        }
      }
      g = fit_scale(hi, lo);
      // Centres the scaled extent: with size 25, lo = -2, hi = 4 and g = 3, the centre is (25 - 6)
      // / 2 = 9.5, so the drawing spans 3.5 to 21.5.
      for (int i = 0; i < 2; ++i) pltare.PLTCEN[i] = (pltare.PLTSIZ[i] - g * (hi[i] + lo[i])) / 2.0f;
      // Later passes measure extents already scaled by s, so each g corrects the product.
      s *= g;
    }
    if (orient.DVIEW > 0.0f) orient.DVIEW *= g;
  }
  orient.FITSCL *= s;
  orient.DRWSCL = orient.FITSCL * orient.ELSCAL;
  // The list built at the old scale is discarded.
  DRWLST(0);
}

namespace {

using Mat3 = double[3][3];  // [row][column]

// a[i][j] is the cofactor of q[j][i], so q a = det(q) I; callers use only ratios of its elements,
// in which the determinant cancels.
void adjugate(const Mat3 q, Mat3 a) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
      a[i][j] = q[r1][c1] * q[r2][c2] - q[r1][c2] * q[r2][c1];
    }
  }
}

// Outline record k of the drawing list from the position's drawing
// coordinates C (cm) and the ellipsoid in ellwrk.ELLMAT.  A position whose
// ellipsoid is unknown (BAD) gets a small box at its projected centre.
void outline_record(int k, const float C[3], bool bad) {
  float* rec = drwlis.DLIST[k];
  const double tol = drwlis.DLTOL;
  // With the drawing scale, the ellipsoid surface in cm is x^T M x = DRWSCL^2.
  const double r2 = static_cast<double>(orient.DRWSCL) * orient.DRWSCL;
  const double dview = orient.DVIEW;
  Mat3 M;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) M[i][j] = ellwrk.ELLMAT[i + 3 * j];
  // Q is a conic in homogeneous offsets (u, v, 1) from base, the projected centre; the outline is
  // where (u, v, 1) Q (u, v, 1)^T = 0.
  Mat3 Q = {};
  double base[2] = {pltare.PLTCEN[0] + static_cast<double>(C[0]), pltare.PLTCEN[1] + static_cast<double>(C[1])};
  if (dview <= 0.0) {
    if (!bad && M[2][2] != 0.0) {
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) Q[i][j] = M[i][j] - M[i][2] * M[j][2] / M[2][2];
      Q[2][2] = -r2;
    } else {
      bad = true;
    }
  } else {
    const double e = dview - C[2];
    if (e <= 0.0) {
      base[0] = base[1] = -99.0;
      bad = true;
    } else {
      const double U0[2] = {C[0] * dview / e, C[1] * dview / e};
      base[0] = pltare.PLTCEN[0] + U0[0];
      base[1] = pltare.PLTCEN[1] + U0[1];
      // Tangent cone from the eye: ((P^T M P - r^2) M - (M P)(M P)^T) / (P^T M P).
      const double P[3] = {C[0], C[1], C[2] - dview};
      double MP[3];
      for (int i = 0; i < 3; ++i) MP[i] = M[i][0] * P[0] + M[i][1] * P[1] + M[i][2] * P[2];
      const double pmp = P[0] * MP[0] + P[1] * MP[1] + P[2] * MP[2];
      if (bad || !(pmp > 0.0)) {
        bad = true;
      } else {
        Mat3 K;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) K[i][j] = ((pmp - r2) * M[i][j] - MP[i] * MP[j]) / pmp;
        // Plot offsets w on the plane z = 0 look along (w, -DVIEW) from the eye.
        for (int i = 0; i < 3; ++i) {
          // K becomes D K D with D = diag(1, 1, -DVIEW), so it acts on (w, 1); K[2][2] is scaled
          // twice.
          K[i][2] *= -dview;
          K[2][i] *= -dview;
        }
        for (int i = 0; i < 2; ++i)
          for (int j = 0; j < 2; ++j) Q[i][j] = K[i][j];
        double q33 = K[2][2];
        // Substitutes w = u + U0, moving the origin from the plot centre to base.
        for (int i = 0; i < 2; ++i) {
          Q[i][2] = Q[2][i] = K[i][2] + K[i][0] * U0[0] + K[i][1] * U0[1];
          q33 += 2.0 * K[i][2] * U0[i];
          for (int j = 0; j < 2; ++j) q33 += U0[i] * K[i][j] * U0[j];
        }
        Q[2][2] = q33;
      }
    }
  }
  Mat3 A = {};
  if (!bad) {
    adjugate(Q, A);
    if (A[2][2] == 0.0) bad = true;
  }
  double h[2], c[2];
  double S = Q[2][2];
  bool degenerate = bad;
  for (int i = 0; i < 2; ++i) {
    // For the dual conic A, a vertical tangent x = c satisfies A00 - 2c A02 + c^2 A22 = 0, so c =
    // R3i plus or minus sqrt(R3i^2 - Rii): the centre offset and the half width.
    const double R3i = bad ? 0.0 : A[2][i] / A[2][2];
    const double Rii = bad ? 0.0 : A[i][i] / A[2][2];
    const double t = R3i * R3i - Rii;
    if (bad || !(t > 0.0)) {
      degenerate = true;
      h[i] = tol + 0.001;
      c[i] = base[i];
    } else {
      h[i] = std::sqrt(t) + tol;
      c[i] = base[i] + R3i;
      // S ends as the form's value at the ellipse centre, where its gradient is zero.
      S += Q[2][i] * R3i;
    }
    rec[2 * i] = static_cast<float>(c[i] - h[i]);
    rec[2 * i + 1] = static_cast<float>(c[i] + h[i]);
  }
  // F = -q^2/S makes the stored ellipse 1/q times the exact one: h0 + h1 = 2 and tol = 0.03 give q
  // = 0.97.
  if (!degenerate && S < 0.0) {
    const double q = 1.0 - 2.0 * tol / (h[0] + h[1]);
    const double F = -q * q / S;
    rec[4] = static_cast<float>(Q[0][0] * F);
    rec[5] = static_cast<float>(Q[0][1] * F);
    rec[6] = static_cast<float>(Q[1][1] * F);
  } else {
    // Without a usable centre value, the record is the axis-parallel ellipse of half widths h.
    rec[4] = static_cast<float>(1.0 / (h[0] * h[0]));
    rec[5] = 0.0f;
    rec[6] = static_cast<float>(1.0 / (h[1] * h[1]));
  }
}

}  // namespace

// A negative MODE clears only the hidden-line counts, 0 also empties both lists, and a positive
// MODE rebuilds a record for every slot.
void DRWLST(int MODE) {
  hidtab.NHELL = 0;
  hidtab.NHBND = 0;
  if (MODE < 0) return;
  drwlis.NDLST = 0;
  bndout.NBLST = 0;
  if (MODE == 0) return;

  // PARM(1) below 0 gives 0, above 0 its fractional part (2.05 gives about 0.05), and 0 gives
  // max(0.03 sqrt(FITSCL), 0.025), e.g. 0.06 at FITSCL = 4.
  const float p1 = static_cast<float>(drwins.PARM[0]);
  if (p1 < 0.0f) {
    drwlis.DLTOL = 0.0f;
  } else if (p1 > 0.0f) {
    drwlis.DLTOL = p1 - std::floor(p1);
  } else {
    drwlis.DLTOL = std::max(0.03f * std::sqrt(orient.FITSCL), 0.025f);
  }

  const int nd = drwarr.ND;
  auto& pos = drwarr.DRWPOS;
  // Sort keys in the z of each slot: depth for parallel projection, minus the
  // squared distance from the eye for perspective.
  for (int k = 0; k < nd; ++k) {
    if (orient.DVIEW <= 0.0f) {
      PRJPOS(pos[k].ADC, pos[k].XYZ, 2);
    } else {
      float w[3];
      PRJPOS(pos[k].ADC, w, 2);
      const float dz = w[2] - orient.DVIEW;
      pos[k].XYZ[2] = -(w[0] * w[0] + w[1] * w[1] + dz * dz);
    }
  }
  drwins.IERR = 0;  // a code that does not decode is reported when it is drawn
  // Shell sort, farthest first; only the code and the key move, equal keys stay.
  for (int gap = nd / 2; gap > 0; gap /= 2) {
    for (int s = 1; s <= nd - gap; ++s) {
      for (int j = s; j > 0 && pos[j - 1].XYZ[2] > pos[j + gap - 1].XYZ[2]; j -= gap) {
        std::swap(pos[j - 1].ADC, pos[j + gap - 1].ADC);
        std::swap(pos[j - 1].XYZ[2], pos[j + gap - 1].XYZ[2]);
      }
    }
  }
  for (int k = 0; k < nd; ++k) {
    PRJPOS(pos[k].ADC, pos[k].XYZ, 2);
    // IERR is cleared after each step, so a failure turns only this slot's record into a box.
    bool bad = drwins.IERR != 0;
    drwins.IERR = 0;
    if (!bad) {
      // Fills ellwrk.ELLMAT, which outline_record reads.
      THRMAT(pos[k].ADC, 2);
      bad = drwins.IERR != 0;
      drwins.IERR = 0;
    }
    outline_record(k, pos[k].XYZ, bad);
  }
  drwlis.NDLST = nd;
  if (bndsel.NBOND > 0) {
    drwins.INUM = 22;
    BNDDRW();
  }
}

}  // namespace torv
