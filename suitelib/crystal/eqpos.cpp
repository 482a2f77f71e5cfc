// Equivalent positions of a point, and the matrix codes that classify the
// operators for the magnetic spin flips.
#include <cmath>
#include <cstdlib>

#include "crystal/arith.h"
#include "crystal/spacegroup.h"

namespace torv {

namespace {

// Matrix codes of the magnetic rotation table, by index 1 to 64.
constexpr int MAGNETIC_CODES[64] = {
    -6643, 6479,  -6479, 6481,  -6481, 6641,  -6641, 6591,  -6591, 6531,  -6531, 6537,  -6537,
    975,   6456,  -489,  483,   -969,  819,   -819,  2431,  -2431, -657,  657,   1943,  -1943,
    -2429, 2429,  639,   -639,  -6484, 6484,  -6668, 6668,  -6454, 6454,  -6638, 6638,  2223,
    6538,  -2169, 2151,  2205,  -2205, 489,   801,   1945,  -6585, 6585,  6584,  6666,  6643,
    -801,  -1945, -6666, -6538, -2223, -975,  -6456, -483,  969,   -6584, 2169,  -2151};

// The rotation of operator K (from 1) as a float matrix, column by column.
void rotation(int OPS[][5][3], int k, float* R) {
  // OPS[k-1][j] is column j+1 of the rotation, so element (i+1, j+1) goes to R[i + 3j], the
  // column-by-column layout that MULMV and DET3 of arith.h expect.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) R[i + 3 * j] = static_cast<float>(OPS[k - 1][j][i]);
}

}  // namespace

void EQPOS(const float* X, int ICEN, int NOPS, int OPS[][5][3], int NCENT, const float CENT[][3], int& NPOS,
           float XYZ[][3], int* ICODE) {
  // An NPOS of -1 on entry keeps every position and marks coincident ones with code 0. Any other
  // value drops coincident positions from XYZ and ICODE.
  const bool keep_all = NPOS == -1;
  float reduced[SG_MAXPOS][3];
  int n = 0;  // positions counted so far
  for (int c = 1; c <= NCENT; ++c) {
    for (int v = 0; v <= ICEN; ++v) {
      for (int k = 1; k <= NOPS; ++k) {
        float R[9];
        float t[3];
        float y[3];
        rotation(OPS, k, R);
        for (int i = 0; i < 3; ++i) t[i] = static_cast<float>(OPS[k - 1][3][i]) / 12.0f;
        MULMV(R, X, y);
        ADD3(y, t, y);
        if (v == 1) SCAL3(y, -1.0f, y);
        ADD3(y, CENT[c - 1], y);
        // The code packs the operator, the centring and the inversion into one number. For
        // example, operator 3 with the second centring vector under inversion gives (3 + 100) * -1
        // = -103, and SYMCOD gets the operator back as |code| % 100.
        int code = (k + 100 * (c - 1)) * (1 - 2 * v);

        float r[3];
        FRAC3(y, r);
        // When every position is kept, a position is compared only with the first one. Otherwise
        // it is compared with every position kept so far, each coordinate within 0.0002 after
        // FRAC3.
        const int last = keep_all ? (n > 0 ? 1 : 0) : n;
        for (int p = 0; p < last; ++p) {
          if (std::fabs(r[0] - reduced[p][0]) < 0.0002f && std::fabs(r[1] - reduced[p][1]) < 0.0002f &&
              std::fabs(r[2] - reduced[p][2]) < 0.0002f) {
            code = 0;
            break;
          }
        }
        // A duplicate is still written at index n, but n does not advance, so the next position
        // overwrites it. XYZ receives the coordinates before reduction to [0, 1).
        for (int i = 0; i < 3; ++i) {
          XYZ[n][i] = y[i];
          reduced[n][i] = r[i];
        }
        ICODE[n] = code;
        if (code != 0 || keep_all) ++n;
      }
    }
  }
  NPOS = n;
}

void MATCOD(int NOPS, int OPS[][5][3], int* IOPC) {
  for (int k = 0; k < NOPS; ++k) {
    int code = 0;
    int power = 1;
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        // Each element (-1, 0 or 1) becomes a balanced ternary digit of weight 3^(i + 3j). The
        // identity has ones at weights 1, 81 and 6561, so it codes to 6643.
        code += OPS[k][j][i] * power;
        power *= 3;
      }
    IOPC[k] = code;
  }
}

void SYMCOD(int ICEN, int NOPS, int OPS[][5][3], int NCENT, const float CENT[][3], int* IOPC, int& NPOS,
            int* ICODE, float* DET, int* ITAB) {
  // This is the point whose equivalents are generated. Only the codes are used afterwards; the
  // coordinates in xyz are discarded.
  static const float POINT[3] = {0.11f, 0.13f, 0.17f};
  float xyz[SG_MAXPOS][3];
  EQPOS(POINT, ICEN, NOPS, OPS, NCENT, CENT, NPOS, xyz, ICODE);
  MATCOD(NOPS, OPS, IOPC);
  for (int p = 0; p < NPOS; ++p) {
    const int k = std::abs(ICODE[p]) % 100;
    if (k < 1 || k > NOPS) {
      // A position that coincided with an earlier one (code 0) names no
      // operator.
      ITAB[p] = 65;
      DET[p] = 0.0f;
      continue;
    }
    // A position made by inversion takes the negated matrix code, because its matrix is -R. A code
    // absent from MAGNETIC_CODES leaves ITAB at 65.
    const int q = ICODE[p] < 0 ? -IOPC[k - 1] : IOPC[k - 1];
    ITAB[p] = 65;
    for (int m = 0; m < 64; ++m)
      if (MAGNETIC_CODES[m] == q) {
        ITAB[p] = m + 1;
        break;
      }
    float R[9];
    rotation(OPS, k, R);
    const float det = DET3(R);
    // For a 3x3 matrix det(-R) = -det(R), so positions made by inversion get the opposite sign.
    DET[p] = ICODE[p] < 0 ? -det : det;
  }
}

}  // namespace torv
