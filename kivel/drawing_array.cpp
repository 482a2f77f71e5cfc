// The drawing array: atom designator codes, their positions, and the model
// instructions that fill and thin the array.
//
// An atom designator code "acccss" is atom a, cell digits c1 c2 c3 (5 = no
// shift) and operator ss, held as a double whose value is an integer (exact
// for every atom number, where a float would lose digits from atom 168 on).
#include "kivel/drawing_array.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "crystal/arith.h"
#include "kivel/engine.h"
#include "kivel/state.h"

namespace torv {

namespace {

// The fields of a code, each truncated toward zero.
struct Code {
  long long atom = 0;
  int c1 = 0, c2 = 0, c3 = 0;
  int op = 0;
};

// Decodes a code the way ADCPOS does: the atom from the signed value, the
// cell field and operator from the absolute value.
Code split_code(double adc) {
  Code c;
  c.atom = static_cast<long long>(adc / 100000.0);
  const long long rest = static_cast<long long>(std::fmod(std::fabs(adc), 100000.0));
  const int cell = static_cast<int>(rest / 100);
  c.op = static_cast<int>(rest % 100);
  c.c1 = cell / 100;
  c.c2 = (cell / 10) % 10;
  c.c3 = cell % 10;
  return c;
}

// The position of a code into XYZ; sets IERR (5 atom, 4 operator) and leaves
// XYZ unchanged on a bad code.
void code_position(double adc, float* xyz) {
  const Code c = split_code(adc);
  float base[3] = {0.0f, 0.0f, 0.0f};
  if (c.atom > atmtab.NAT) {
    drwins.IERR = 5;
    return;
  }
  if (c.atom > 0) std::copy_n(atmtab.XYZ[c.atom], 3, base);
  if (c.op > atmtab.NSYM || c.op < 0) {
    drwins.IERR = 4;
    return;
  }
  float pos[3] = {base[0], base[1], base[2]};
  if (c.op > 0) {
    const float* m = atmtab.OPMAT[c.op - 1];
    for (int i = 0; i < 3; ++i)
      pos[i] = atmtab.OPTRN[c.op - 1][i] + (m[3 * i] * base[0] + m[3 * i + 1] * base[1] + m[3 * i + 2] * base[2]);
  }
  const int cell = c.c1 * 100 + c.c2 * 10 + c.c3;
  if (cell != 0 && cell != 555) {
    pos[0] += static_cast<float>(c.c1 - 5);
    pos[1] += static_cast<float>(c.c2 - 5);
    pos[2] += static_cast<float>(c.c3 - 5);
  }
  std::copy_n(pos, 3, xyz);
}

// The opening or closing end of a group of codes.
struct Bound {
  long long atom;
  int c1, c2, c3, op;
};

Bound group_bound(double adc, bool cell_000_is_555) {
  const Code c = split_code(adc);
  Bound b{c.atom, c.c1, c.c2, c.c3, c.op};
  if (cell_000_is_555 && b.c1 * 100 + b.c2 * 10 + b.c3 <= 0) b.c1 = b.c2 = b.c3 = 5;
  return b;
}

double make_code(long long atom, int c1, int c2, int c3, int op) {
  return static_cast<double>(atom * 100000 + c1 * 10000 + c2 * 1000 + c3 * 100 + op);
}

// Every code of the group FIRST..LAST: cell digit c3 outermost, then c2, c1,
// operator, atom innermost.
template <typename F>
void for_each_code(const Bound& first, const Bound& last, F&& fn) {
  for (int c3 = first.c3; c3 <= last.c3; ++c3)
    for (int c2 = first.c2; c2 <= last.c2; ++c2)
      for (int c1 = first.c1; c1 <= last.c1; ++c1)
        for (int op = first.op; op <= last.op; ++op)
          for (long long atom = first.atom; atom <= last.atom; ++atom) fn(make_code(atom, c1, c2, c3, op));
}

// Recomputes the fractional coordinates of every slot from its code.  A slot
// whose code no longer decodes for the loaded phase is reported and kept.
void recompute_slots(int instr) {
  for (int k = 0; k < drwarr.ND; ++k) {
    ADCPOS(drwarr.DRWPOS[k].ADC, drwarr.DRWPOS[k].XYZ);
    if (drwins.IERR != 0) ENGERR(drwarr.DRWPOS[k].ADC, instr);
  }
}

// The list of codes in PARM: a positive code opens a group, a following
// negative code closes it as a range; zeros are passed over.
void expand_codes() {
  const double* parm = drwins.PARM;
  int i = 0;
  while (i < MAXPARM) {
    if (parm[i] <= 0.0) {
      ++i;
      continue;
    }
    const Bound first = group_bound(parm[i], true);
    Bound last = first;
    int j = i + 1;
    while (j < MAXPARM && parm[j] == 0.0) ++j;
    if (j < MAXPARM && parm[j] < 0.0) {
      last = group_bound(-parm[j], true);
      i = j + 1;
    } else {
      i = j;
    }
    for_each_code(first, last, [](double code) {
      drwarr.CURPOS.ADC = code;
      code_position(code, drwarr.CURPOS.XYZ);
      if (drwins.IERR != 0)
        ENGERR(code, 401);
      else
        ADDPOS();
    });
  }
}

}  // namespace

void ADCPOS(double ADC, float XYZ[3]) { code_position(ADC, XYZ); }

void DRWMOD() {
  drwins.IERR = 0;
  const int n = drwins.INUM % 10;
  recompute_slots(400 + std::max(n, 0));
  if (n <= 0) return;
  if (n >= 2) {
    ENCLOS();
    return;
  }
  expand_codes();
}

void ENCLOS() {
  double* parm = drwins.PARM;
  const int n = drwins.INUM % 10;
  const int instr = 100 * drwins.IGRP + n;

  // Origin range: codes when PARM(1) exceeds 10000, else atom numbers in the
  // centre cell under operator 1.
  Bound ofirst{}, olast{};
  const double p2 = std::fabs(parm[1]);
  if (parm[0] > 10000.0) {
    ofirst = group_bound(parm[0], false);
    if (p2 > 10000.0) {
      olast = group_bound(p2, false);
    } else {
      olast = ofirst;
      olast.atom = static_cast<long long>(p2);
    }
  } else {
    ofirst = Bound{static_cast<long long>(parm[0]), 5, 5, 5, 1};
    olast = Bound{static_cast<long long>(p2), 5, 5, 5, 1};
  }
  // A last origin taken as an atom number beyond the phase (a code answered
  // after a first atom number of 0, say) would report every atom in between:
  // one report of the first atom that is not there, and nothing is done.
  const bool last_is_atom_number = !(parm[0] > 10000.0 && p2 > 10000.0);
  if (last_is_atom_number && olast.atom > atmtab.NAT) {
    drwins.IERR = 5;
    ENGERR(make_code(atmtab.NAT + 1, ofirst.c1, ofirst.c2, ofirst.c3, ofirst.op), instr);
    return;
  }
  const int tfirst = std::max(static_cast<int>(parm[2]), 1);
  const int tlast = static_cast<int>(parm[3]);
  if (parm[4] <= 0.0) parm[4] = 4.0;
  const float R = static_cast<float>(parm[4]);
  const float R2 = R * R;
  // The box half-lengths, in single precision as all the search arithmetic.
  const float H[3] = {static_cast<float>(parm[4]), static_cast<float>(parm[5]), static_cast<float>(parm[6])};

  // Bounding box of the targets, and the range of x - y.
  float lo[4] = {99.0f, 99.0f, 99.0f, 99.0f};
  float hi[4] = {-99.0f, -99.0f, -99.0f, -99.0f};
  for (int t = tfirst; t <= tlast; ++t) {
    float p[3];
    const double code = static_cast<double>(t) * 100000.0;
    code_position(code, p);
    if (drwins.IERR != 0) {
      ENGERR(code, instr);
      return;
    }
    const float v[4] = {p[0], p[1], p[2], p[0] - p[1]};
    for (int i = 0; i < 4; ++i) {
      lo[i] = std::min(lo[i], v[i]);
      hi[i] = std::max(hi[i], v[i]);
    }
  }

  // Half-extents of the search in fractional units.
  float E[3];
  for (int i = 0; i < 3; ++i) {
    if (n == 3) {
      E[i] = 0.0f;
      for (int j = 0; j < 3; ++j) E[i] += std::fabs(orient.TRMAT[i + 3 * j] * H[j]);
    } else if (n == 4) {
      E[i] = H[i];
    } else {
      const float* cs = &crystl.CELL[3];
      const float v2 = 1.0f - cs[0] * cs[0] - cs[1] * cs[1] - cs[2] * cs[2] + 2.0f * cs[0] * cs[1] * cs[2];
      E[i] = R * std::sqrt((1.0f - cs[i] * cs[i]) / v2) / crystl.CELL[i];
    }
  }

  // One origin: every operator's images of the targets within reach.
  auto search = [&](long long origin_atom, const float* O) {
    for (int s = 1; s <= atmtab.NSYM; ++s) {
      const float* m = atmtab.OPMAT[s - 1];  // row i of the image: m[3i], m[3i+1], m[3i+2]
      float Q[3], lower[3], upper[3];
      for (int i = 0; i < 3; ++i) {
        Q[i] = O[i] - atmtab.OPTRN[s - 1][i];
        lower[i] = upper[i] = 0.0f;
        for (int j = 0; j < 3; ++j) {
          const float a = m[3 * i + j];
          if (a > 0.0f) {
            lower[i] += a * lo[j];
            upper[i] += a * hi[j];
          } else if (a < 0.0f) {
            lower[i] += a * hi[j];
            upper[i] += a * lo[j];
          }
        }
        // A row such as x - y takes the range of x - y itself, so that the
        // separate ranges of x and y do not widen it.
        if (i < 2 && m[3 * i] + m[3 * i + 1] == 0.0f && m[3 * i] != 0.0f) {
          const float a = m[3 * i];
          lower[i] = a > 0.0f ? a * lo[3] : a * hi[3];
          upper[i] = a > 0.0f ? a * hi[3] : a * lo[3];
        }
      }
      // Cell translations within reach, limited to -4 to 4 before they are
      // made integers: a radius or box edge of 1E10 reaches every one of
      // them, and a bound that is not a number (a cell of zeros) none.
      int mlo[3], mhi[3];
      bool none = false;
      for (int i = 0; i < 3; ++i) {
        const float from = std::ceil(Q[i] - E[i] - upper[i]);
        const float to = std::floor(Q[i] + E[i] - lower[i]);
        if (!(from <= 4.0f && to >= -4.0f && from <= to)) {
          none = true;
          break;
        }
        mlo[i] = from < -4.0f ? -4 : static_cast<int>(from);
        mhi[i] = to > 4.0f ? 4 : static_cast<int>(to);
      }
      if (none) continue;
      for (int ma = mhi[0]; ma >= mlo[0]; --ma)
        for (int mb = mhi[1]; mb >= mlo[1]; --mb)
          for (int mc = mhi[2]; mc >= mlo[2]; --mc)
            for (int t = tfirst; t <= tlast; ++t) {
              const int mm[3] = {ma, mb, mc};
              const float* x = atmtab.XYZ[t];
              float d[3];
              bool out = false;
              for (int i = 0; i < 3; ++i) {
                d[i] = (m[3 * i] * x[0] + m[3 * i + 1] * x[1] + m[3 * i + 2] * x[2]) + static_cast<float>(mm[i]) - Q[i];
                if (std::fabs(d[i]) > E[i]) out = true;
              }
              if (out) continue;
              if (n == 3) {
                float D[3];
                MULTMV(crystl.GTMAT, d, D);
                if (std::fabs(D[0]) > H[0] || std::fabs(D[1]) > H[1] || std::fabs(D[2]) > H[2]) continue;
              } else if (n != 4) {
                const float dist2 = GDOT(d, crystl.GMET, d);
                if (dist2 > R2) continue;
                if (bndsel.NBOND > 0) {
                  const float dist = std::sqrt(dist2);
                  bool paired = false;
                  for (int c = 0; c < bndsel.NBOND && !paired; ++c) {
                    const int* ib = bndsel.IBND[c];
                    paired = origin_atom >= ib[0] && origin_atom <= ib[1] && t >= ib[2] && t <= ib[3] &&
                             bndsel.BNDR[c][0] <= dist && dist <= bndsel.BNDR[c][1];
                  }
                  if (!paired) continue;
                }
              }
              const double code = static_cast<double>(t) * 100000.0 +
                                  (100.0 * (5 + ma) + 10.0 * (5 + mb) + (5 + mc)) * 100.0 + s;
              drwarr.CURPOS.ADC = code;
              for (int i = 0; i < 3; ++i) drwarr.CURPOS.XYZ[i] = O[i] + d[i];
              ADDPOS();
            }
    }
  };

  // One origin: its position, or the report of a code that does not decode.
  auto search_from = [&](double code) {
    float O[3];
    code_position(code, O);
    if (drwins.IERR != 0) {
      ENGERR(code, instr);
      return;
    }
    search(static_cast<long long>(code / 100000.0), O);
  };

  if (n <= 4) {
    for_each_code(ofirst, olast, search_from);
    return;
  }

  // Convoluting spheres: the slots of the array are the origins.  The codes
  // of a pass are taken before it starts, so that positions it adds (or
  // removes) do not change which slots it visits.
  if (drwarr.ND == 0) {
    drwins.IERR = 12;
    ENGERR(0.0f, instr);
    return;
  }
  int pass_first = 0;
  int pass_end = drwarr.ND;
  for (;;) {
    std::vector<double> origins;
    for (int k = pass_first; k < pass_end; ++k) {
      const double code = drwarr.DRWPOS[k].ADC;
      const long long atom = static_cast<long long>(code / 100000.0);
      if (atom >= ofirst.atom && atom <= olast.atom) origins.push_back(code);
    }
    for (const double code : origins) search_from(code);
    if (n == 5 || drwarr.ND <= pass_end) break;
    pass_first = pass_end;
    pass_end = drwarr.ND;
  }
}

void ADDPOS() {
  const bool insert = drwins.INUM < 10;
  const bool remove = drwins.INUM > 10;
  if (insert && drwarr.ND >= MAXND) return;
  const DRWREC& cur = drwarr.CURPOS;
  for (int k = 0; k < drwarr.ND; ++k) {
    const float* p = drwarr.DRWPOS[k].XYZ;
    if (std::fabs(p[0] - cur.XYZ[0]) <= 0.001f && std::fabs(p[1] - cur.XYZ[1]) <= 0.001f &&
        std::fabs(p[2] - cur.XYZ[2]) <= 0.001f) {
      if (remove) {
        for (int j = k + 1; j < drwarr.ND; ++j) drwarr.DRWPOS[j - 1] = drwarr.DRWPOS[j];
        --drwarr.ND;
        drwarr.DRWPOS[drwarr.ND] = DRWREC{};
      }
      return;
    }
  }
  if (!insert) return;
  if (drwarr.ND == MAXND - 1) {
    drwins.IERR = 16;
    ENGERR(cur.ADC, 400);
  }
  drwarr.DRWPOS[drwarr.ND] = cur;
  ++drwarr.ND;
}

}  // namespace torv
