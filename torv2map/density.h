// The density at any fractional point of the crystal, from the map in memory
// and the symmetry of its phase.
#pragma once

namespace torv {

// Looks for a symmetry-equivalent of XYZ (fractional x, y, z) that lies on the
// map in FMAP and interpolates the density there from the eight surrounding
// grid points (scaled units, as the listed density limits).  An equivalent
// within 1e-4 of a grid step of the map's first or last plane along an axis
// lies on that plane.  Returns 0 when a
// position was found, 1 otherwise with RHO = 0.  The search starts with the
// operator and centring vector that found the previous point.
int RHOPNT(const float XYZ[3], float& RHO);

// RHOPNT in two halves, for callers that look up many points: the search for
// an equivalent on the map (which remembers the operator and centring vector
// that found it), giving the point's grid coordinates G from MSTART; and the
// interpolation at G.  RHOPNT is rhopnt_locate followed by rhopnt_interpolate.
bool rhopnt_locate(const float XYZ[3], float G[3]);
float rhopnt_interpolate(const float G[3]);

// The fractional point of grid point (I, J, K) of the whole cell divided
// MDIV along x, y and z: I / MDIV(1), J / MDIV(2), K / MDIV(3) in single
// precision, the points at which the exports of the whole cell ask RHOPNT.
void cell_grid_point(const int MDIV[3], int I, int J, int K, float XYZ[3]);

// Starts the next search with operator 1 and centring vector 1, as at the
// start of a run.
void reset_rhopnt();

}  // namespace torv
