// The drawing engine's pen: points are kept inside the plot area, and each
// line segment is cut against the outlines of the nearer atoms and bonds in
// the hiding tables, so that only its visible pieces are drawn.
#include "kivel/pen.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "kivel/engine.h"
#include "kivel/state.h"
#include "plot/plot.h"

namespace torv {

CLPSTA clpsta;

void DRWPEN(const float XY[2], float DX, float DY, int IPEN) {
  float P[2] = {XY[0] + DX, XY[1] + DY};
  // A point that is not a finite number is left out before it can be kept
  // inside the plot area (an infinity would become a point on its edge); the
  // line that would lead from it starts with a move at the next point.
  if (!plot_point_finite(P[0], P[1])) {
    clpsta.LOST = true;
    return;
  }
  if (clpsta.LOST) {
    clpsta.LOST = false;
    IPEN = 3;
  }
  for (int i = 0; i < 2; ++i) {
    const float size = pltare.PLTSIZ[i];
    if (P[i] > size - 0.1f) P[i] = size - 0.1f;
    if (P[i] < 0.1f) P[i] = 0.1f;
  }
  int nact = 0;
  CLIPSG(P, IPEN, nact);
  if (nact < 1) PLTXY(P, IPEN);
}

namespace {

struct Interval {
  float start;
  float end;
};

// Interval A comes before B: by start; those starting before 0 by their end.
bool later(const Interval& a, const Interval& b) {
  if (a.start < 0.0f && b.start < 0.0f) return a.end > b.end;
  return a.start > b.start;
}

}  // namespace

void CLIPSG(const float XY[2], int IPEN, int& NACT) {
  const int nell = hidtab.NHELL;
  const int nbnd = hidtab.NHBND;
  NACT = nell + nbnd;
  if (NACT == 0) return;
  const bool draw = IPEN < 3;
  const float P0[2] = {clpsta.P0[0], clpsta.P0[1]};
  const float P1[2] = {XY[0], XY[1]};
  float F0e[MAXHEL], F1e[MAXHEL], Ge[MAXHEL];
  float F0b[MAXHBN], F1b[MAXHBN], E0[MAXHBN][4], E1[MAXHBN][4];
  for (int i = 0; i < nell; ++i) {
    const float* q = hidtab.HELL[i];
    const float r1 = q[0] * P1[0] + q[1] * P1[1] + q[2];
    const float r2 = q[1] * P1[0] + q[3] * P1[1] + q[4];
    const float r3 = q[2] * P1[0] + q[4] * P1[1] + q[5];
    F0e[i] = clpsta.FELL[i];
    F1e[i] = P1[0] * r1 + P1[1] * r2 + r3;
    Ge[i] = P0[0] * r1 + P0[1] * r2 + r3;
    clpsta.FELL[i] = F1e[i];
  }
  for (int k = 0; k < nbnd; ++k) {
    int negative = 0;
    for (int e = 0; e < 4; ++e) {
      const float* l = hidtab.HBLIN[k][e];
      E0[k][e] = clpsta.EBND[k][e];
      E1[k][e] = l[0] * P1[0] + l[1] * P1[1] + l[2];
      clpsta.EBND[k][e] = E1[k][e];
      if (E1[k][e] < 0.0f) ++negative;
    }
    F0b[k] = clpsta.FBND[k];
    F1b[k] = static_cast<float>(3 - negative);
    clpsta.FBND[k] = F1b[k];
  }
  clpsta.P0[0] = P1[0];
  clpsta.P0[1] = P1[1];
  if (!draw) {
    PLTXY(P1, 3);
    return;
  }
  for (int i = 0; i < nell; ++i) {
    if (F0e[i] < 0.0f && F1e[i] < 0.0f) {
      PLTXY(P1, 3);
      return;
    }
  }
  for (int k = 0; k < nbnd; ++k) {
    if (F0b[k] < 0.0f && F1b[k] < 0.0f) {
      PLTXY(P1, 3);
      return;
    }
  }

  Interval hidden[MAXHEL + MAXHBN];
  int count = 0;
  for (int i = 0; i < nell; ++i) {
    const float f0 = F0e[i], f1 = F1e[i], g = Ge[i];
    const float D = g * g - f0 * f1;
    const float den = f0 + f1 - 2.0f * g;
    if (!(D > 0.0f) || !(std::fabs(den) > 1e-5f)) continue;
    const float root = std::sqrt(D);
    const float t1 = (f0 - g - root) / den;
    const float t2 = (f0 - g + root) / den;
    if (t1 < 1.0f && t2 > 0.0f) hidden[count++] = {t1, t2};
  }
  for (int k = 0; k < nbnd; ++k) {
    // 0 closed and empty, 1 open at lo, 2 the closed pair [t0, t1].
    int state = 0;
    float lo = 0.0f, t0 = 0.0f, t1 = 0.0f;
    if (F0b[k] < 0.0f) {
      state = 1;
      lo = F0b[k];
    } else if (F1b[k] < 0.0f) {
      state = 1;
      lo = 1.0f - F1b[k];
    }
    const float* corners = bndout.BLIST[hidtab.HBNDNO[k] - 1];
    bool ignored = false;
    for (int e = 0; e < 4 && !ignored; ++e) {
      const float e0 = E0[k][e], e1 = E1[k][e];
      if (e0 * e1 > 0.0f) continue;
      if (std::fabs(e0 - e1) <= 1e-5f) {
        ignored = true;
        break;
      }
      const float X[2] = {(e0 * P1[0] - e1 * P0[0]) / (e0 - e1), (e0 * P1[1] - e1 * P0[1]) / (e0 - e1)};
      const float* ck = corners + 2 * e;
      const float* cn = corners + (2 * e + 2) % 8;
      const float along = (X[0] - ck[0]) * (cn[0] - X[0]) + (X[1] - ck[1]) * (cn[1] - X[1]);
      if (!(along >= 0.0f || std::fabs(along) <= 1e-4f)) continue;
      const float t = e0 / (e0 - e1);
      if (state == 0) {
        lo = t;
        state = 1;
      } else if (state == 1) {
        t0 = std::min(lo, t);
        t1 = std::max(lo, t);
        state = 2;
      } else {
        t0 = std::min(t0, t);
        t1 = std::max(t1, t);
      }
    }
    if (!ignored && state == 2) hidden[count++] = {t0, t1};
  }
  if (count == 0) {
    PLTXY(P1, 2);
    return;
  }
  for (int gap = count / 2; gap > 0; gap /= 2) {
    for (int s = 0; s + gap < count; ++s) {
      for (int j = s; j >= 0 && later(hidden[j], hidden[j + gap]); j -= gap) std::swap(hidden[j], hidden[j + gap]);
    }
  }
  auto at = [&](float t) {
    const float u = std::min(t, 1.0f);
    return std::array<float, 2>{(1.0f - u) * P0[0] + u * P1[0], (1.0f - u) * P0[1] + u * P1[1]};
  };
  float T = 0.0f;
  for (int i = 0; i <= count; ++i) {
    const Interval iv = i < count ? hidden[i] : Interval{1.0f, 1.0f};
    if (iv.start >= 0.0f && iv.start > T) {
      if (T > 0.0f) {
        PLTXY(at(T), 3);
        if (T >= 1.0f) return;
      }
      PLTXY(at(iv.start), 2);
      if (iv.start >= 1.0f) return;
    }
    T = std::max(T, iv.end);
    if (T >= 1.0f) {
      PLTXY(at(1.0f), 3);
      return;
    }
  }
}

}  // namespace torv
