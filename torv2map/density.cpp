#include "torv2map/density.h"

#include <cmath>
#include <cstdint>

#include "torv2map/fourier_map.h"

namespace torv {

namespace {

// Operator and centring vector (from 0) that found the last point.
int last_op = 0;
int last_cent = 0;

// Reduces G into [0, M).  fmod keeps the sign of G; a tiny negative value may
// round up to M itself after the shift, which belongs to 0.
double reduce(double g, int m) {
  const auto dm = static_cast<double>(m);
  if (g >= 0.0 && g < dm) return g;  // most points need no reduction
  g = std::fmod(g, dm);
  if (g < 0.0) g += dm;
  if (g >= dm) g = 0.0;
  return g;
}

// How near, in grid steps, a position must come to the map's first or last
// plane along an axis to lie on it.  A point given as a fraction of the cell
// (2/3, 1/6, i/48) is not exact in binary, nor is its equivalent: it falls a
// rounding error beside the plane it stands for, and would fall off the map
// at its edge.
constexpr double EDGE = 1e-4;

// Takes G (reduced along an axis of M steps) onto the first plane (0) or the
// last one (LAST) of the map where it lies within EDGE of it.
double onto_edge(double g, int m, int last) {
  if (std::abs(g - static_cast<double>(last)) <= EDGE) return static_cast<double>(last);
  if (g <= EDGE || g >= static_cast<double>(m) - EDGE) return 0.0;
  return g;
}

// Whether the position G (reduced) lies on the map; ON then holds it, taken
// onto the map's edge planes where it lies at one of them.
bool on_map(const double g[3], float on[3]) {
  for (int i = 0; i < 3; ++i) {
    const int last = fmap.MSTEPS[i] - 1;
    const double e = onto_edge(g[i], fmap.MDIV[i], last);
    if (!(e <= static_cast<double>(last))) return false;
    on[i] = static_cast<float>(e);
  }
  return true;
}

}  // namespace

float rhopnt_interpolate(const float g[3]) {
  const FMAP& m = fmap;
  int k[3];
  float f[3];
  std::int64_t step[3];
  const std::int64_t stride[3] = {1, m.MSTEPS[0], static_cast<std::int64_t>(m.MSTEPS[0]) * m.MSTEPS[1]};
  for (int i = 0; i < 3; ++i) {
    k[i] = static_cast<int>(g[i]);
    f[i] = g[i] - static_cast<float>(k[i]);
    // At the last grid point of an axis the weight of the next one is 0:
    // do not reach past the map for it.
    step[i] = k[i] < m.MSTEPS[i] - 1 ? stride[i] : 0;
  }
  const std::int16_t* b = m.MAPVAL.data() + k[0] + stride[1] * k[1] + stride[2] * k[2];
  const float m000 = b[0], m100 = b[step[0]], m010 = b[step[1]], m110 = b[step[1] + step[0]];
  const float m001 = b[step[2]], m101 = b[step[2] + step[0]], m011 = b[step[2] + step[1]],
              m111 = b[step[2] + step[1] + step[0]];
  const float ex = 1.0f - f[0], ey = 1.0f - f[1], ez = 1.0f - f[2];
  const float p = m000 * ex * ey * ez + m100 * f[0] * ey * ez + m010 * ex * f[1] * ez + m110 * f[0] * f[1] * ez +
                  m001 * ex * ey * f[2] + m101 * f[0] * ey * f[2] + m011 * ex * f[1] * f[2] +
                  m111 * f[0] * f[1] * f[2];
  return (p / 32767.0f + 1.0f) * m.RHORNG * 0.5f + m.RHOMIN;
}

void cell_grid_point(const int MDIV[3], int I, int J, int K, float XYZ[3]) {
  XYZ[0] = static_cast<float>(I) / static_cast<float>(MDIV[0]);
  XYZ[1] = static_cast<float>(J) / static_cast<float>(MDIV[1]);
  XYZ[2] = static_cast<float>(K) / static_cast<float>(MDIV[2]);
}

void reset_rhopnt() {
  last_op = 0;
  last_cent = 0;
}

int RHOPNT(const float XYZ[3], float& RHO) {
  RHO = 0.0f;
  float g[3];
  if (!rhopnt_locate(XYZ, g)) return 1;
  RHO = rhopnt_interpolate(g);
  return 0;
}

bool rhopnt_locate(const float XYZ[3], float G[3]) {
  const SGDATA& sg = map_sgdata;
  const FMAP& m = fmap;
  if (m.MAPVAL.empty()) return false;
  const int nops = sg.NOPS > 0 ? sg.NOPS : 1;
  const int ncent = sg.NCENT > 0 ? sg.NCENT : 1;
  if (last_op >= nops) last_op = 0;
  if (last_cent >= ncent) last_cent = 0;
  // In double precision, so that the equivalent of a point misses the plane
  // it stands for by no more than the rounding of the point itself.
  const double xyz[3] = {XYZ[0], XYZ[1], XYZ[2]};
  for (int io = 0; io < nops; ++io) {
    const int op = (last_op + io) % nops;
    double t[3];
    for (int i = 0; i < 3; ++i) {
      if (sg.NOPS > 0) {
        const auto& R = sg.OPS[op];
        t[i] = R[0][i] * xyz[0] + R[1][i] * xyz[1] + R[2][i] * xyz[2] + R[3][i] / 12.0;
      } else {
        t[i] = xyz[i];  // no space group read: the identity alone
      }
    }
    for (int ic = 0; ic < ncent; ++ic) {
      const int c = (last_cent + ic) % ncent;
      double g[3];
      for (int i = 0; i < 3; ++i)
        g[i] = reduce((t[i] + sg.CENT[c][i]) * m.MDIV[i] - m.MSTART[i], m.MDIV[i]);
      bool found = on_map(g, G);
      if (!found && sg.ICEN == 1) {
        for (int i = 0; i < 3; ++i) g[i] = reduce(-g[i] - 2.0 * m.MSTART[i], m.MDIV[i]);
        found = on_map(g, G);
      }
      if (found) {
        last_op = op;
        last_cent = c;
        return true;
      }
    }
  }
  return false;
}

}  // namespace torv
