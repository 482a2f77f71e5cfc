/*
 * Expands the operators of SGDATA into the full list: every operator is combined with every
 * centring vector and, when ICEN is 1, with the inversion. Translations are kept in twelfths from
 * 0 to 11, and the list is sorted and made unique through the ordering and equality of SymOp.
 */
#include <algorithm>
#include <cmath>

#include "crystal/spacegroup.h"

namespace torv {

std::vector<SymOp> group_operations(const SGDATA& SG) {
  std::vector<SymOp> ops;
  const int nops = std::clamp(SG.NOPS, 0, SG_MAXOPS);
  const int ncent = std::clamp(SG.NCENT, 1, 4);
  for (int k = 0; k < nops; ++k)
    for (int c = 0; c < ncent; ++c)
      for (int inv = 0; inv <= (SG.ICEN == 1 ? 1 : 0); ++inv) {
        const int sign = inv == 1 ? -1 : 1;
        SymOp op;
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) op.R[i][j] = sign * SG.OPS[k][j][i];
          // Centring vectors are whole twelfths (1/2, 1/3, 2/3).
          const int t = sign * SG.OPS[k][3][i] + static_cast<int>(std::lround(12.0f * SG.CENT[c][i]));
          // In C++, -3 % 12 is -3, so 12 is added before the second modulo; -3 becomes 9.
          op.T[i] = ((t % 12) + 12) % 12;
        }
        ops.push_back(op);
      }
  std::sort(ops.begin(), ops.end());
  ops.erase(std::unique(ops.begin(), ops.end()), ops.end());
  return ops;
}

}  // namespace torv
