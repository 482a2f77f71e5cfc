#include "torv2pdb/frame.h"

#include <cmath>
#include <utility>

#include "crystal/arith.h"

namespace torv {

namespace {
float cosine_of(float angle) { return angle > 1.0f ? COSDEG(angle) : angle; }
float sine_from(float c) {
  const float d = 1.0f - c * c;
  return d > 0.0f ? std::sqrt(d) : 0.0f;
}
}  // namespace

void CELORT(const float* ABC, const float* ANG, float* RB, float* RBI) {
  const float ca = cosine_of(ANG[0]);
  const float cb = cosine_of(ANG[1]);
  const float cg = cosine_of(ANG[2]);
  const float sb = sine_from(cb);
  const float sg = sine_from(cg);
  // cos alpha*; a cell with beta or gamma at 0 or 180 degrees has no frame,
  // and the matrix is singular whatever this value is, so keep it finite.
  const float den = sb * sg;
  const float cas = den != 0.0f ? (cb * cg - ca) / den : 0.0f;
  const float sas = sine_from(cas);

  float D[9] = {ABC[0], 0, 0, 0, ABC[1], 0, 0, 0, ABC[2]};
  // Rows (1,0,0), (cos g, sin g sin a*, -sin g cos a*), (cos b, 0, sin b).
  float G[9] = {1.0f, cg, cb, 0.0f, sg * sas, 0.0f, 0.0f, -sg * cas, sb};
  MULMM(D, G, RB);
  INV3(RB, RBI);
}

void TRNSP3(float* A) {
  std::swap(A[1], A[3]);  // (2,1) and (1,2)
  std::swap(A[2], A[6]);  // (3,1) and (1,3)
  std::swap(A[5], A[7]);  // (3,2) and (2,3)
}

void MULTAB(const float* A, const float* B, float* C) {
  float W[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 3; ++k) s += A[k + 3 * i] * B[k + 3 * j];
      W[i + 3 * j] = s;
    }
  for (int n = 0; n < 9; ++n) C[n] = W[n];
}

}  // namespace torv
