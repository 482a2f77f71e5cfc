// Orientation of the drawing: rotations, the stereo frame, the view point at
// the centroid, the best view along the principal axes of the model, the
// frame built from two reference vectors, and the vector helpers and 3x3
// eigen solver under them.
//
// TRMAT holds the drawing axes (X right, Y up, Z toward the viewer) as
// fractional-coordinate vectors of unit length; rotations multiply it from
// the right.
#include <cmath>
#include <vector>

#include "crystal/arith.h"
#include "dialogue/dialogue.h"
#include "kivel/engine.h"
#include "kivel/state.h"
#include "runtime/units.h"

namespace torv {

namespace {

constexpr int INSTR_VIEW = 506;

// X times the power of two that brings its largest component into [0.5, 1):
// the same direction, whose squares and cross products neither overflow nor
// vanish in single precision whatever the (finite, non-zero) length.  A
// power of two changes no digit, so a vector of ordinary length gives
// exactly the unit vector and the cross product direction it gave unscaled.
void scaled_to_unit_range(const float X[3], float x[3]) {
  const float big = std::fmax(std::fabs(X[0]), std::fmax(std::fabs(X[1]), std::fabs(X[2])));
  int e = 0;
  if (big > 0.0f && std::isfinite(big)) std::frexp(big, &e);
  for (int i = 0; i < 3; ++i) x[i] = std::ldexp(X[i], -e);
}

// Rotation about drawing axis CODE (1 X, 2 Y, 3 Z; higher codes cycle) by
// ANGLE degrees, right-handed, column by column.
void axis_rotation(int code, float angle, float R[9]) {
  const int i1 = ((code + 2) % 3) + 1;
  const int i2 = (i1 % 3) + 1;
  const int i3 = (i2 % 3) + 1;
  const float c = COSDEG(angle);
  const float s = SINDEG(angle);
  for (int k = 0; k < 9; ++k) R[k] = 0.0f;
  auto at = [&](int i, int j) -> float& { return R[(i - 1) + 3 * (j - 1)]; };
  at(i1, i1) = 1.0f;
  at(i2, i2) = c;
  at(i3, i3) = c;
  at(i2, i3) = s;
  at(i3, i2) = -s;
}

// GTMAT, TRREF and GTREF follow a change of TRMAT.
void frame_changed() {
  MULMM(crystl.GMET, orient.TRMAT, crystl.GTMAT);
  for (int k = 0; k < 9; ++k) {
    orient.TRREF[k] = orient.TRMAT[k];
    crystl.GTREF[k] = crystl.GTMAT[k];
  }
}

void rotate() {
  for (int k = 0; k < 70; ++k) {
    const int code = static_cast<int>(drwins.PARM[2 * k]);
    const float angle = static_cast<float>(drwins.PARM[2 * k + 1]);
    if (code > 0) {
      float R[9];
      axis_rotation(code, angle, R);
      MULMM(orient.TRMAT, R, orient.TRMAT);
    } else if (code < 0) {
      for (int move = 0; move < (-code) % 3; ++move) {
        float old[9];
        for (int e = 0; e < 9; ++e) old[e] = orient.TRMAT[e];
        for (int i = 0; i < 3; ++i) {
          orient.TRMAT[i] = old[i + 6];
          orient.TRMAT[i + 3] = old[i];
          orient.TRMAT[i + 6] = old[i + 3];
        }
      }
    }
  }
  frame_changed();
  DRWLST(0);
}

void stereo_rotate() {
  for (int k = 0; k < 70; ++k) {
    const int code = static_cast<int>(drwins.PARM[2 * k]);
    if (code <= 0) continue;
    float R[9];
    axis_rotation(code, static_cast<float>(drwins.PARM[2 * k + 1]), R);
    MULMM(orient.TRMAT, R, orient.TRREF);
  }
  MULMM(crystl.GMET, orient.TRREF, crystl.GTREF);
  DRWLST(0);
}

// Weight of a slot in the centroid and the scatter: 1 without bond-selection
// controls, else the D-min of the first control whose origin atoms hold the
// slot's atom; a slot no control holds has no weight.
bool slot_weight(double code, float& w) {
  if (bndsel.NBOND == 0) {
    w = 1.0f;
    return true;
  }
  const long long atom = static_cast<long long>(code / 100000.0);
  for (int c = 0; c < bndsel.NBOND; ++c) {
    if (atom >= bndsel.IBND[c][0] && atom <= bndsel.IBND[c][1]) {
      w = bndsel.BNDR[c][0];
      return true;
    }
  }
  return false;
}

void insufficient() {
  drwins.IERR = 12;
  ENGERR(0.0f, INSTR_VIEW);
}

void centroid_and_view(bool best_view) {
  if (drwarr.ND < (best_view ? 3 : 1)) {
    insufficient();
    DRWLST(0);
    return;
  }
  // Fractional coordinates from the codes.  A slot whose code no longer
  // decodes would keep drawing coordinates in cm: it is reported and left out.
  std::vector<float> weight(static_cast<std::size_t>(drwarr.ND), 0.0f);
  double W = 0.0, sum[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < drwarr.ND; ++k) {
    DRWREC& slot = drwarr.DRWPOS[k];
    drwins.IERR = 0;
    ADCPOS(slot.ADC, slot.XYZ);
    if (drwins.IERR != 0) {
      ENGERR(slot.ADC, INSTR_VIEW);
      continue;
    }
    float w = 0.0f;
    if (!slot_weight(slot.ADC, w)) continue;
    weight[static_cast<std::size_t>(k)] = w;
    W += w;
    for (int i = 0; i < 3; ++i) sum[i] += static_cast<double>(w) * slot.XYZ[i];
  }
  if (!(W > 0.0)) {
    insufficient();
    DRWLST(0);
    return;
  }
  for (int i = 0; i < 3; ++i) atmtab.VIEWPT[i] = static_cast<float>(sum[i] / W);
  if (!best_view) {
    DRWLST(0);
    return;
  }

  // Scatter of the weighted positions about the view point, scaled to a
  // trace of 0.03.
  float S[9] = {};
  for (int k = 0; k < drwarr.ND; ++k) {
    const float w = weight[static_cast<std::size_t>(k)];
    if (w == 0.0f) continue;
    float d[3];
    for (int i = 0; i < 3; ++i) d[i] = drwarr.DRWPOS[k].XYZ[i] - atmtab.VIEWPT[i];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) S[i + 3 * j] += w * d[i] * d[j];
  }
  const float trace = S[0] + S[4] + S[8];
  for (int e = 0; e < 9; ++e) {
    if (trace > 0.0f)
      S[e] = S[e] * 0.03f / trace;
    else
      S[e] = (e % 4 == 0) ? 0.03f : 0.0f;
  }
  float A[9];
  MULMM(S, crystl.GMET, A);
  float EVAL[3] = {0.0f, 0.0f, 0.0f};
  float EVEC[9] = {};
  EIGEN3(A, EVAL, EVEC);
  if (!(EVAL[1] > 0.0f)) {
    insufficient();
    DRWLST(0);
    return;
  }
  if (drwins.IERR == 6 || drwins.IERR == 7) {
    ENGERR(0.0f, INSTR_VIEW);
    DRWLST(0);
    return;
  }
  float E1[3], E3[3];
  for (int i = 0; i < 3; ++i) {
    E1[i] = EVEC[i];
    E3[i] = EVEC[i + 6];
  }
  if (drwins.IERR == 0) {
    // X along the greatest spread, the viewer looking along the least.
    REFVEC(E3, E1, orient.TRMAT, -1);
  } else if (drwins.IERR == -4 || drwins.IERR == -2) {
    // Two equal spreads: only the third axis is defined.  A flat model is
    // seen face-on (u = Z), an elongated one stands along Y; the rest of the
    // frame comes from the first current axis not close to u.
    const bool flat = drwins.IERR == -4;
    float u[3];
    UNITV(flat ? E1 : E3, u, -1);
    int j = 0;
    while (j < 2 && !(std::fabs(GDOT(u, crystl.GMET, &orient.TRMAT[3 * j])) < 0.58f)) ++j;
    float a[3] = {orient.TRMAT[3 * j], orient.TRMAT[3 * j + 1], orient.TRMAT[3 * j + 2]};
    float F[9];
    REFVEC(u, a, F, -1);
    // F is right-handed (F3 = F1 x F2).  The drawing frame takes u as Z (flat)
    // or Y (elongated); the last axis is reversed so that the frame stays
    // right-handed and the model is not shown as its mirror image.
    const int order[3] = {flat ? 2 : 1, flat ? 1 : 0, flat ? 0 : 2};
    for (int col = 0; col < 3; ++col)
      for (int i = 0; i < 3; ++i)
        orient.TRMAT[i + 3 * col] = (col == 2 ? -1.0f : 1.0f) * F[i + 3 * order[col]];
  }
  drwins.IERR = 0;
  frame_changed();
  DRWLST(0);
}

}  // namespace

void VIEWIN() {
  drwins.IERR = 0;
  switch (drwins.INUM) {
    case 2: rotate(); break;
    case 3: stereo_rotate(); break;
    case 5: centroid_and_view(false); break;
    case 6: centroid_and_view(true); break;
    case 11: DRWLST(1); break;
    default: break;
  }
}

void CROSS3(const float X[3], const float Y[3], float Z[3], int IFLAG) {
  float z[3];
  z[0] = X[1] * Y[2] - X[2] * Y[1];
  z[1] = X[2] * Y[0] - X[0] * Y[2];
  z[2] = X[0] * Y[1] - X[1] * Y[0];
  // Fractional components: the products are reciprocal components.
  if (IFLAG < 1) MULMV(crystl.RGMET, z, z);
  for (int i = 0; i < 3; ++i) Z[i] = z[i];
}

void UNITV(const float X[3], float Y[3], int IFLAG) {
  float x[3];
  scaled_to_unit_range(X, x);
  const float sq = IFLAG < 1 ? GDOT(x, crystl.GMET, x) : DOT3(x, x);
  const float len = sq > 0.0f ? std::sqrt(sq) : 0.0f;
  if (!(len > 0.0f) || !std::isfinite(len)) {
    drwins.IERR = 5;
    return;
  }
  for (int i = 0; i < 3; ++i) Y[i] = x[i] / len;
}

void REFVEC(float V1[3], float V2[3], float T[9], int IFLAG) {
  if (IFLAG == 0) {
    V1[0] = 1.0f; V1[1] = 0.0f; V1[2] = 0.0f;
    V2[0] = 0.0f; V2[1] = 1.0f; V2[2] = 0.0f;
  }
  // Only the directions of V1 and V2 count: the cross products are taken of
  // copies scaled near unit length, so that components such as 1E20 do not
  // overflow into an axis of zeros.
  float u[3], v[3];
  scaled_to_unit_range(V1, u);
  scaled_to_unit_range(V2, v);
  float axis[3][3];
  float c12[3];
  CROSS3(u, v, c12, IFLAG);
  for (int i = 0; i < 3; ++i) axis[0][i] = u[i];
  if (IFLAG == 1 || IFLAG == -1) {
    for (int i = 0; i < 3; ++i) axis[1][i] = c12[i];
    CROSS3(u, c12, axis[2], IFLAG);
  } else {
    for (int i = 0; i < 3; ++i) axis[2][i] = c12[i];
    CROSS3(c12, u, axis[1], IFLAG);
  }
  for (int k = 0; k < 3; ++k) UNITV(axis[k], &T[3 * k], IFLAG);
}

void ASKUV(float U[3], float V[3]) {
  static constexpr const char* prompts[6] = {
      "X,Y,Z components of \"U\" vector for plot", "Y,Z components of \"U\" vector", "Z component of \"U\" vector",
      "X,Y,Z components of \"V\" vector for plot", "Y,Z components of \"V\" vector", "Z component of \"V\" vector"};
  // After a refusal the dialogue starts again on a new line: a "/" left on
  // the refused line would otherwise keep the refused vectors for ever.
  for (int mode = 1;; mode = 0) {
    ASKREAL(prompts[0], mode, U[0]);
    for (int i = 1; i < 3; ++i) ASKREAL(prompts[i], 1, U[i]);
    for (int i = 0; i < 3; ++i) ASKREAL(prompts[3 + i], 1, V[i]);
    const double uu = static_cast<double>(U[0]) * U[0] + static_cast<double>(U[1]) * U[1] + static_cast<double>(U[2]) * U[2];
    const double vv = static_cast<double>(V[0]) * V[0] + static_cast<double>(V[1]) * V[1] + static_cast<double>(V[2]) * V[2];
    const double uv = static_cast<double>(U[0]) * V[0] + static_cast<double>(U[1]) * V[1] + static_cast<double>(U[2]) * V[2];
    if (!(uu > 0.0)) {
      WRITE(TERMINAL_OUT, "(A)", {" U vector has zero length"});
      continue;
    }
    if (!(vv > 0.0)) {
      WRITE(TERMINAL_OUT, "(A)", {" V vector has zero length"});
      continue;
    }
    // Vectors parallel to within the precision of their single-precision
    // components count as collinear: they give no frame.
    if (std::fabs(uv) / std::sqrt(uu * vv) >= 1.0 - 1.0e-6) {
      WRITE(TERMINAL_OUT, "(A)", {" Vectors are collinear"});
      continue;
    }
    return;
  }
}

void EIGEN3(const float A[9], float EVAL[3], float EVEC[9]) {
  constexpr double t = 5.0e-7;
  double a[9];
  double F = 0.0;
  for (int e = 0; e < 9; ++e) {
    a[e] = A[e];
    F += a[e] * a[e];
  }
  F = std::sqrt(F);
  if (F == 0.0) {
    drwins.IERR = 6;
    return;
  }
  auto el = [&](int i, int j) { return a[(i - 1) + 3 * (j - 1)]; };
  const double c1 = el(1, 1) + el(2, 2) + el(3, 3);
  const double c2 = -((el(1, 1) * el(2, 2) - el(1, 2) * el(2, 1)) + (el(2, 2) * el(3, 3) - el(2, 3) * el(3, 2)) +
                      (el(1, 1) * el(3, 3) - el(1, 3) * el(3, 1)));
  const double c3 = el(1, 1) * (el(2, 2) * el(3, 3) - el(2, 3) * el(3, 2)) -
                    el(1, 2) * (el(2, 1) * el(3, 3) - el(2, 3) * el(3, 1)) +
                    el(1, 3) * (el(2, 1) * el(3, 2) - el(2, 2) * el(3, 1));
  auto p = [&](double x) { return ((c1 - x) * x + c2) * x + c3; };

  // One root by bisection between 0 and +-F.
  double r = 0.0;
  if (c3 != 0.0) {
    double pos, neg;  // ends where p is positive and negative
    if (c3 > 0.0) {
      pos = 0.0;
      neg = p(F) <= 0.0 ? F : -F;
    } else {
      neg = 0.0;
      pos = p(F) > 0.0 ? F : -F;
    }
    double mid = 0.5 * (pos + neg);
    r = mid;
    for (int step = 0; step < 40; ++step) {
      const double pm = p(mid);
      if (pm == 0.0) {
        r = mid;
        break;
      }
      if (pm > 0.0)
        pos = mid;
      else
        neg = mid;
      const double next = 0.5 * (pos + neg);
      const double moved = std::fabs(next - mid);
      r = next;
      if (moved <= t || (mid != 0.0 && moved / std::fabs(mid) <= t)) break;
      mid = next;
    }
  }
  const double b = c1 - r;
  const double q = b * r + c2;
  double disc = b * b + 4.0 * q;
  if (disc < 0.0) disc = 0.0;
  double ev[3] = {r, 0.5 * (b - std::sqrt(disc)), 0.5 * (b + std::sqrt(disc))};
  if (ev[0] > ev[1]) std::swap(ev[0], ev[1]);
  if (ev[1] > ev[2]) std::swap(ev[1], ev[2]);
  if (ev[0] > ev[1]) std::swap(ev[0], ev[1]);
  for (int i = 0; i < 3; ++i) EVAL[i] = static_cast<float>(ev[i]);

  const double t2 = 100.0 * t;
  int previous = -2;
  for (int pass = 0; pass < 2; ++pass) {
    drwins.IERR = 0;
    int count = 1;
    for (int i = 0; i < 2; ++i) {
      const double gap = static_cast<double>(EVAL[i + 1]) - EVAL[i];
      if (gap <= t2 || (EVAL[i] != 0.0f && std::fabs(gap / EVAL[i]) <= t2)) {
        count -= 1;
        drwins.IERR -= 2 * (i + 1);
      }
    }
    if (count <= previous) return;
    previous = count;
    for (int k = 1; k <= 3; ++k) {
      if (count < 0 || (count == 0 && drwins.IERR != k - 5)) {
        for (int i = 0; i < 3; ++i) EVEC[i + 3 * (k - 1)] = 0.0f;
        continue;
      }
      float M[9];
      for (int e = 0; e < 9; ++e) M[e] = A[e];
      for (int i = 0; i < 3; ++i) M[4 * i] -= EVAL[k - 1];
      // The eigenvector is orthogonal to the rows of M: take the longest
      // cross product of two rows.
      static constexpr int pairs[3][2] = {{0, 1}, {1, 2}, {2, 0}};
      float best[3] = {0.0f, 0.0f, 0.0f};
      float bestlen = 0.0f;
      for (const auto& pr : pairs) {
        const float r1[3] = {M[pr[0]], M[pr[0] + 3], M[pr[0] + 6]};
        const float r2[3] = {M[pr[1]], M[pr[1] + 3], M[pr[1] + 6]};
        float c[3];
        CROSS3(r1, r2, c, 1);
        const float len = std::sqrt(DOT3(c, c));
        if (len > bestlen) {
          bestlen = len;
          for (int i = 0; i < 3; ++i) best[i] = c[i];
        }
      }
      if (!(bestlen > 0.0f)) {
        drwins.IERR = 7;
        continue;
      }
      float v[3] = {best[0] / bestlen, best[1] / bestlen, best[2] / bestlen};
      // One step of inverse iteration sharpens it.
      float y[3];
      SOLV3(M, y, v, 1);
      float big = 0.0f;
      for (float yi : y)
        if (std::fabs(yi) > std::fabs(big)) big = yi;
      if (big != 0.0f && std::isfinite(big))
        for (int i = 0; i < 3; ++i) v[i] = y[i] / big;
      const int keep = drwins.IERR;
      UNITV(v, &EVEC[3 * (k - 1)], 1);
      drwins.IERR = keep;
      EVAL[k - 1] = GDOT(&EVEC[3 * (k - 1)], A, &EVEC[3 * (k - 1)]);
    }
  }
}

}  // namespace torv
