// Bonds: the pairs of positions that the bond-selection controls join, each
// drawn as a cylinder between the two ellipsoids, or recorded as an outline
// for the hidden-line tests.
#include "kivel/bonds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "crystal/arith.h"
#include "kivel/engine.h"
#include "kivel/outline.h"
#include "kivel/projection.h"
#include "kivel/state.h"
#include "kivel/thermal.h"
#include "plot/plot.h"

namespace torv {

BNDWRK bndwrk;

namespace {

int atom_number(double adc) { return static_cast<int>(adc / 100000.0); }

// The first control that joins atoms ai and aj at distance d; 0 for none.
int bond_control(int ai, int aj, float d) {
  for (int c = 1; c <= bndsel.NBOND; ++c) {
    const int* ib = bndsel.IBND[c - 1];
    const float* br = bndsel.BNDR[c - 1];
    if (d < br[0] || d > br[1]) continue;
    const bool forward = ai >= ib[0] && ai <= ib[1] && aj >= ib[2] && aj <= ib[3];
    const bool swapped = aj >= ib[0] && aj <= ib[1] && ai >= ib[2] && ai <= ib[3];
    if (forward || swapped) return c;
  }
  return 0;
}

// Squared distance of slots i and j (0-based), accumulated axis by axis; a
// value above LIMIT is returned as soon as it is reached.
float distance2(int i, int j, float limit) {
  float d2 = 0.0f;
  for (int a = 1; a <= 3; ++a) {
    const float d = drwarr.DRWPOS[i].XYZ[a - 1] - drwarr.DRWPOS[j].XYZ[a - 1];
    d2 += d * d;
    if (d2 > limit) return d2;
  }
  return d2;
}

void try_pair(int i, int j, float limit) {
  const float d2 = distance2(i, j, limit);
  if (!(d2 <= limit)) return;  // also a distance that is not a number
  const float d = std::sqrt(d2);
  const double ai = drwarr.DRWPOS[i].ADC;
  const double aj = drwarr.DRWPOS[j].ADC;
  const int c = bond_control(atom_number(ai), atom_number(aj), d);
  if (c > 0) BNDONE(ai, aj, c, i + 1, j + 1);
}

// Pairs i < j in drawing order within DMAX of each other.  The positions are
// binned in cubes of edge DMAX, so that only neighbouring cubes are searched.
void bond_search(float dmax) {
  const int nd = drwarr.ND;
  const float limit = dmax * dmax;
  if (!(dmax > 0.0f)) {
    for (int i = 0; i < nd; ++i)
      for (int j = i + 1; j < nd; ++j) try_pair(i, j, limit);
    return;
  }
  auto cell_of = [dmax](float v) {
    const double c = std::floor(static_cast<double>(v) / dmax);
    return static_cast<std::int64_t>(std::clamp(c, -1.0e6, 1.0e6));
  };
  // Cell indices lie within +-1e6 (+1 for a neighbour): 21 bits each once offset.
  auto key = [](std::int64_t x, std::int64_t y, std::int64_t z) {
    const auto part = [](std::int64_t v) { return static_cast<std::uint64_t>(v + (1 << 20)); };
    return (part(x) << 42) | (part(y) << 21) | part(z);
  };
  std::unordered_map<std::uint64_t, std::vector<int>> cells;
  std::vector<std::int64_t> at(static_cast<std::size_t>(nd) * 3);
  // A position whose coordinates are not finite numbers bonds with nothing
  // and is left out of the cubes.
  auto finite = [](int k) {
    const float* x = drwarr.DRWPOS[k].XYZ;
    return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
  };
  for (int k = 0; k < nd; ++k) {
    if (!finite(k)) continue;
    for (int a = 0; a < 3; ++a) at[static_cast<std::size_t>(3 * k + a)] = cell_of(drwarr.DRWPOS[k].XYZ[a]);
    const std::int64_t* c = &at[static_cast<std::size_t>(3 * k)];
    cells[key(c[0], c[1], c[2])].push_back(k);
  }
  std::vector<int> near;
  for (int i = 0; i < nd; ++i) {
    if (!finite(i)) continue;
    near.clear();
    const std::int64_t* c = &at[static_cast<std::size_t>(3 * i)];
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          const auto found = cells.find(key(c[0] + dx, c[1] + dy, c[2] + dz));
          if (found == cells.end()) continue;
          for (int j : found->second)
            if (j > i) near.push_back(j);
        }
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    for (int j : near) try_pair(i, j, limit);
  }
}

bool unit(float* x) {
  const float len = std::sqrt(DOT3(x, x));
  if (!(len > 0.0f)) return false;
  for (int i = 0; i < 3; ++i) x[i] /= len;
  return true;
}

// x^T Q y for a 3x3 matrix stored column by column.
float form(const float* x, const float* Q, const float* y) {
  float qy[3];
  MULMV(Q, y, qy);
  return DOT3(x, qy);
}

void pen(const float xy[2], int ipen) { DRWPEN(xy, 0.0f, 0.0f, ipen); }

}  // namespace

void BNDDRW() {
  const int instr = drwins.IGRP * 100 + drwins.INUM;
  if (drwarr.ND >= 2) {
    const float saved = orient.FITSCL;
    orient.FITSCL = 1.0f;
    for (int k = 0; k < drwarr.ND; ++k) PRJPOS(drwarr.DRWPOS[k].ADC, drwarr.DRWPOS[k].XYZ, 2);
    orient.FITSCL = saved;
    drwins.IERR = 0;  // a bond to a position that does not decode is left out
  }
  if (drwarr.ND < 2 || bndsel.NBOND <= 0) {
    drwins.IERR = 11;
    ENGERR(0.0f, instr);
  } else {
    float dmax = bndsel.BNDR[0][1];
    for (int c = 1; c < bndsel.NBOND; ++c) dmax = std::max(dmax, bndsel.BNDR[c][1]);
    bond_search(dmax);
  }
  if (drwins.INUM < 21) DRWLST(-1);
}

void BNDONE(double ADC1, double ADC2, int ICTL, int I1, int I2) {
  auto& E = bndwrk.BNDEND;
  const bool table = drwins.INUM >= 21;
  double adc[2] = {ADC1, ADC2};  // the codes of ends 1 and 2, exchanged with them
  for (int e = 0; e < 2; ++e) {
    E[e][0] = static_cast<float>(adc[e]);
    PRJPOS(adc[e], &E[e][3], 2);
    if (drwins.IERR != 0) {
      drwins.IERR = 0;
      return;
    }
    for (int i = 0; i < 3; ++i) E[e][6 + i] = drwset.POSFRC[i];
    PERSP(&E[e][3], &E[e][1]);
    if (orient.EDGDST < 0.25f * drwset.PLTMRG) return;  // too near the plot edge
  }
  const int type = bndsel.IBND[ICTL - 1][4];
  const int at = std::abs(type);
  const int NSH = (type == 0 || at > 7) ? 0 : 128 >> at;

  const bool persp = orient.DVIEW > 0.0f;
  for (int e = 0; e < 2; ++e) {
    if (persp) {
      E[e][9] = -E[e][3];
      E[e][10] = -E[e][4];
      E[e][11] = orient.DVIEW - E[e][5];
      E[e][12] = DOT3(&E[e][9], &E[e][9]);
    } else {
      E[e][9] = 0.0f;
      E[e][10] = 0.0f;
      E[e][11] = 1.0f;
      E[e][12] = 1.0f;
    }
  }
  const bool exchange = persp ? E[1][12] < E[0][12] : E[0][5] < E[1][5];
  if (exchange) {
    std::swap(E[0], E[1]);
    std::swap(adc[0], adc[1]);
  }
  const float* XD1 = &E[0][3];
  const float* XD2 = &E[1][3];

  // Frame: the bond direction and the direction to the eye.
  float u[3], w[3];
  SUB3(XD2, XD1, u);
  if (!unit(u)) return;
  MULTMV(orient.TRREF, &crystl.GTMAT[6], w);
  if (persp)
    for (int i = 0; i < 3; ++i) w[i] = w[i] * orient.DVIEW - (XD1[i] + XD2[i]) / 2.0f;
  unit(w);
  float kappa = std::fabs(DOT3(u, w));
  if (kappa >= 0.9994f) {
    ADD3(&E[0][9], &E[1][9], w);
    unit(w);
    kappa = std::fabs(DOT3(u, w));
    if (kappa >= 0.9994f) return;  // the bond points at the eye
  }
  float* frame = bndwrk.BNDFRM;
  float v1[3] = {u[0], u[1], u[2]};
  float v2[3] = {w[0], w[1], w[2]};
  REFVEC(v1, v2, frame, 1);

  // The cross-section, a circle of the bond radius in ellipsoid units.
  const float r = bndsel.BNDR[ICTL - 1][2] / orient.ELSCAL;
  for (int i = 0; i < 3; ++i) {
    ellwrk.SEMIAX[i] = -frame[3 + i] * r;
    ellwrk.SEMIAX[3 + i] = -frame[6 + i] * r;
    ellwrk.SEMIAX[6 + i] = 0.0f;
  }
  ELLPTS(3);
  if (NSH == 0) {
    if (!table) PLTSTK();
    return;
  }

  const float scl = orient.DRWSCL;
  const int step = table ? 32 : 4;
  auto& XY = ellwrk.ELLXY;
  static float surf[129][3];
  for (int e = 0; e < 2; ++e) {
    const double end_adc = adc[e];
    THRMAT(end_adc, 2);
    if (drwins.IERR != 0) {
      ENGERR(end_adc, 800);
      return;
    }
    float ue[3] = {u[0], u[1], u[2]};
    if (e == 1)
      for (float& v : ue) v = -v;
    const float* V = &E[e][9];
    const float* M = ellwrk.ELLMAT;
    float Q[9];
    float K = 1.0f;
    float offset[3] = {0.0f, 0.0f, 0.0f};
    const bool by_ellipsoid = type <= 0 || form(ue, M, V) >= 0.0f;
    if (by_ellipsoid) {
      for (int i = 0; i < 9; ++i) Q[i] = M[i];
    } else if (!persp) {  // the silhouette cylinder along z
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
          Q[i + 3 * j] = (i < 2 && j < 2) ? M[i + 3 * j] - M[i + 6] * M[j + 6] / M[8] : 0.0f;
    } else {  // the cone from the eye that touches the ellipsoid
      for (int i = 0; i < 3; ++i) offset[i] = -V[i] / scl;
      float me[3];
      MULMV(M, offset, me);
      const float eme = DOT3(offset, me);
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) Q[i + 3 * j] = (eme - 1.0f) * M[i + 3 * j] - me[i] * me[j];
      K = 0.0f;
    }
    const float taper = e == 0 ? 1.0f + kappa * drwset.BNDTAP : 1.0f - kappa * drwset.BNDTAP;
    const float a = form(ue, Q, ue);
    for (int m = 1; m <= 65; m += step) {
      float p[3], q[3];
      for (int i = 0; i < 3; ++i) {
        p[i] = taper * ellwrk.ELLPNT[m - 1][i];
        q[i] = p[i] + offset[i];
      }
      const float b = form(q, Q, ue);
      const float D = b * b - a * (form(q, Q, q) - K);
      if (D < 0.0f || a == 0.0f) {
        drwins.IERR = 13;
        ENGERR(end_adc, 800);
        return;
      }
      const float l1 = (std::sqrt(D) - b) / a;
      const float l2 = (-std::sqrt(D) - b) / a;
      const int col = e + m;  // 1-based column of the point on the line through p
      for (int i = 0; i < 3; ++i) surf[col - 1][i] = (p[i] + l1 * ue[i]) * scl;
      if (e == 0 && m >= 5)
        for (int i = 0; i < 3; ++i) surf[m + 63][i] = -(p[i] + l2 * ue[i]) * scl;
    }
    if (table && e == 0 && by_ellipsoid && type > 0) {
      // Both silhouette points moved together just beyond the bond's axis point.
      const float lam = 1.0f / std::sqrt(a);
      for (int i = 0; i < 3; ++i) {
        const float mid = (surf[0][i] + surf[64][i]) / 2.0f;
        const float shift = 1.001f * (lam * ue[i] * scl - mid);
        surf[0][i] += shift;
        surf[64][i] += shift;
      }
    }
    PRJLST(surf, XY, &E[e][3], pltare.PLTCEN, orient.DVIEW, e + 1, e + 65, step);
    if (e == 0) {
      if (by_ellipsoid) {
        PRJLST(surf, XY, &E[e][3], pltare.PLTCEN, orient.DVIEW, 69, 129, 4);
      } else {
        for (int n = 5; n <= 65; n += 4) {
          XY[n + 63][0] = XY[65 - n][0];
          XY[n + 63][1] = XY[65 - n][1];
        }
      }
    }
  }
  // Too short: the bond disappears inside the atoms.
  const float* centre = &E[0][1];
  for (int k : {1, 33, 65}) {
    const float nx = XY[k - 1][0] - centre[0], ny = XY[k - 1][1] - centre[1];
    const float fx = XY[k][0] - centre[0], fy = XY[k][1] - centre[1];
    if (!(fx * fx + fy * fy > nx * nx + ny * ny)) return;
  }
  int nhid = 0;
  HIDBND(I1, I2, nhid);
  if (table || nhid < 0) return;

  pen(XY[0], 3);
  for (int c = 5; c <= 129; c += 4) pen(XY[c - 1], 2);
  for (int c = 2; c <= 66; c += 4) pen(XY[c - 1], 2);
  pen(XY[64], 2);
  // Shading: generators of the cylinder, alternating in direction.
  bool forward = true;
  for (int k = 65 - NSH; k >= 2; k -= NSH) {
    if (forward) {
      pen(XY[k - 1], 3);
      pen(XY[k], 2);
    } else {
      pen(XY[k], 3);
      pen(XY[k - 1], 2);
    }
    forward = !forward;
  }
  PLTSTK();
}

}  // namespace torv
