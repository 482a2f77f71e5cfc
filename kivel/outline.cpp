// Hidden-outline search: the outlines of nearer atoms and bonds that overlap
// the atom or bond about to be drawn go into the hiding tables, and objects
// hidden completely are found before they are drawn.
#include "kivel/outline.h"

#include <algorithm>
#include <cmath>

#include "kivel/engine.h"
#include "kivel/projection.h"
#include "kivel/state.h"
#include "kivel/thermal.h"

namespace torv {

// Bond outline records are appended here by HIDBND when INUM is 21 or more. HIDBND uses the row
// after the last record as its work record, which is why BLIST has MAXBLS + 1 rows.
BNDOUT bndout;
// HIDATM and HIDBND rebuild these hiding tables for one object at a time, and CLIPSG reads them to
// cut each segment of that object.
HIDTAB hidtab;

namespace {

using Conic = float[9];  // symmetric 3x3, column by column

// Expands along the first row (q[0], q[3], q[6]); for a symmetric conic, rows and columns give the
// same value.
float det3(const float* q) {
  return q[0] * (q[4] * q[8] - q[7] * q[5]) - q[3] * (q[1] * q[8] - q[7] * q[2]) +
         q[6] * (q[1] * q[5] - q[4] * q[2]);
}

// Adjugate of a 3x3 matrix stored column by column.
void adj3(const float* q, float* a) {
  auto e = [q](int i, int j) { return q[i + 3 * j]; };
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Taking the other two rows and columns in cyclic order builds the cofactor sign in, so a(i,
      // j) is the cofactor of entry (j, i) with no (-1)^(i+j) factor. a[8] comes out as q11 q22 -
      // q12², the 2x2 determinant HIDATM uses to tell the inner ellipse from the outer.
      const int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
      a[i + 3 * j] = e(r1, c1) * e(r2, c2) - e(r1, c2) * e(r2, c1);
    }
  }
}

// trace(A B) for 3x3 matrices stored column by column.
float trace_product(const float* a, const float* b) {
  float t = 0.0f;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) t += a[i + 3 * k] * b[k + 3 * i];
  return t;
}

// Value of the conic at (x, y, 1).
float conic_at(const float* q, float x, float y) {
  const float r1 = q[0] * x + q[3] * y + q[6];
  const float r2 = q[1] * x + q[4] * y + q[7];
  const float r3 = q[2] * x + q[5] * y + q[8];
  // Equals [x y 1] Q [x y 1]^T; for a conic from OUTCON it is negative inside the ellipse and -f²
  // at its centre.
  return x * r1 + y * r2 + r3;
}

// The bilinear form of the conic between two points.
float conic_between(const float* q, const float* p, const float* r) {
  const float r1 = q[0] * r[0] + q[3] * r[1] + q[6];
  const float r2 = q[1] * r[0] + q[4] * r[1] + q[7];
  const float r3 = q[2] * r[0] + q[5] * r[1] + q[8];
  // Let f0 and f1 be the values at two points and g this form between them. Along P(t) = (1-t)p +
  // t r the conic is (1-t)² f0 + 2t(1-t) g + t² f1, with roots t = (f0 - g ± sqrt(g² - f0 f1)) /
  // (f0 + f1 - 2g); these are the crossings HIDTST and CLIPSG use.
  return p[0] * r1 + p[1] * r2 + r3;
}

void store_ellipse(const float* q) {
  // When the table is full the last entry is replaced, so NHELL stays at MAXHEL.
  if (hidtab.NHELL == MAXHEL) hidtab.NHELL = MAXHEL - 1;
  float* h = hidtab.HELL[hidtab.NHELL++];
  // Packs the six distinct entries of the symmetric matrix in HELL order: q11, q12, q13, q22, q23,
  // q33.
  h[0] = q[0];
  h[1] = q[3];
  h[2] = q[6];
  h[3] = q[4];
  h[4] = q[7];
  h[5] = q[8];
}

// The four normalised edge lines of a quadrilateral; false when an edge has
// no length.
bool edge_lines(const float* corners, float lines[4][3]) {
  for (int k = 0; k < 4; ++k) {
    const float xk = corners[2 * k], yk = corners[2 * k + 1];
    const float xn = corners[(2 * k + 2) % 8], yn = corners[(2 * k + 3) % 8];
    // Builds the line through corner k and the next corner (the index wraps at 8), so l1 x + l2 y
    // + l3 vanishes at both. Dividing by the edge length makes line_at a signed distance.
    float l1 = yk - yn, l2 = xn - xk;
    const float len = std::sqrt(l1 * l1 + l2 * l2);
    if (!(len > 0.0f)) return false;
    lines[k][0] = l1 / len;
    lines[k][1] = l2 / len;
    lines[k][2] = (xk * yn - yk * xn) / len;
  }
  return true;
}

float line_at(const float* l, float x, float y) { return l[0] * x + l[1] * y + l[2]; }

bool inside_lines(const float lines[4][3], float x, float y) {
  for (int k = 0; k < 4; ++k)
    if (!(line_at(lines[k], x, y) < 0.0f)) return false;
  return true;
}

void corner_box(const float* corners, float box[4]) {
  box[0] = box[1] = corners[0];
  box[2] = box[3] = corners[1];
  for (int k = 1; k < 4; ++k) {
    box[0] = std::min(box[0], corners[2 * k]);
    box[1] = std::max(box[1], corners[2 * k]);
    box[2] = std::min(box[2], corners[2 * k + 1]);
    box[3] = std::max(box[3], corners[2 * k + 1]);
  }
}

// Boxes as XMIN, XMAX, YMIN, YMAX; touching boxes do not overlap.
bool boxes_overlap(const float* a, const float* b) {
  return a[1] > b[0] && a[0] < b[1] && a[3] > b[2] && a[2] < b[3];
}

const float* drawing_position(int k) { return drwarr.DRWPOS[k - 1].XYZ; }

// The eye in the coordinates the bond search leaves in DRWPOS (Angstrom at
// scale 1), so that depth tests compare like with like.
float eye_z() { return orient.FITSCL > 0.0f ? orient.DVIEW / orient.FITSCL : orient.DVIEW; }

void unit3(float* x) {
  const float len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  if (len > 0.0f)
    for (int i = 0; i < 3; ++i) x[i] /= len;
}

void cross3(const float* x, const float* y, float* z) {
  z[0] = x[1] * y[2] - x[2] * y[1];
  z[1] = x[2] * y[0] - x[0] * y[2];
  z[2] = x[0] * y[1] - x[1] * y[0];
}

float dot3(const float* x, const float* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }

// The drawing-order numbers I1 < I2 of the bond with code I1 x 1000 + I2.  A
// bond to position 1000, the nearest of a full array, has a code ending in 000.
void bond_ends(float code, int& I1, int& I2) {
  const int c = static_cast<int>(code);
  I1 = c / 1000;
  I2 = c % 1000;
  // Example: 5006 gives I1 = 5 and I2 = 6. 7000 gives c % 1000 = 0, so I2 = 1000 and I1 = 6, the
  // bond 6-1000.
  if (I2 == 0) {
    I2 = 1000;
    --I1;
  }
}

// Kept between calls of HIDTST with the same atom or the same bond.
Conic kept_atom_conic;
// When HIDBND calls with MODE 2, 3, ..., these lines are reused from its MODE 1 call on the same
// work record.
float kept_bond_lines[4][3];

}  // namespace

// Builds Q so that Q(x, y) = [u v] M [u v]^T - f², where u = x - cx, v = y - cy and M = [[a, b],
// [b, c]] comes from REC[4..6]. The linear terms -2 mc1 and -2 mc2 and the constant cx mc1 + cy
// mc2 come from expanding about the box centre.
void OUTCON(const float REC[7], float Q[9], float C[3], float TOL) {
  const float cx = (REC[0] + REC[1]) / 2.0f;
  const float cy = (REC[2] + REC[3]) / 2.0f;
  const float a = REC[4], b = REC[5], c = REC[6];
  // Mean of the half-width and half-height. A box 10 wide and 6 high gives h = 4; with TOL = 1, f
  // = 0.75, which scales the ellipse by 0.75 about its centre. An empty box keeps f = 1.
  const float h = ((REC[1] - REC[0]) + (REC[3] - REC[2])) / 4.0f;
  const float f = h > 0.0f ? (h - TOL) / h : 1.0f;
  const float mc1 = a * cx + b * cy;
  const float mc2 = b * cx + c * cy;
  Q[0] = a;
  Q[1] = b;
  Q[2] = -mc1;
  Q[3] = b;
  Q[4] = c;
  Q[5] = -mc2;
  Q[6] = -mc1;
  Q[7] = -mc2;
  Q[8] = cx * mc1 + cy * mc2 - f * f;
  C[0] = cx;
  C[1] = cy;
  C[2] = 1.0f;
}

void HIDATM(int IPOS, int& NHID) {
  NHID = 0;
  hidtab.NHELL = 0;
  hidtab.NHBND = 0;
  if (drwlis.NDLST <= IPOS) return;
  Conic Q1, Q2, A1, A2;
  float C1[3], C2[3];
  const float* own = drwlis.DLIST[IPOS - 1];
  // The atom's own outline is shrunk by DLTOL, so a later outline must reach in past the tolerance
  // before it counts.
  OUTCON(own, Q1, C1, drwlis.DLTOL);
  adj3(Q1, A1);
  const float D1 = det3(Q1);

  for (int L = IPOS + 1; L <= drwlis.NDLST; ++L) {
    const float* rec = drwlis.DLIST[L - 1];
    if (!boxes_overlap(own, rec)) continue;
    OUTCON(rec, Q2, C2, 0.0f);
    const float D2 = det3(Q2);
    if (D2 == 0.0f) continue;  // not an ellipse: it hides nothing
    adj3(Q2, A2);
    // det(Q1 + lambda Q2) = D2 (lambda^3 + 3a lambda^2 + 3b lambda + D1/D2).
    const float a = trace_product(A2, Q1) / (3.0f * D2);
    const float b = trace_product(A1, Q2) / (3.0f * D2);
    const float p = b - a * a;
    const float q = a * (a * a - 1.5f * b) + D1 / (2.0f * D2);
    const float p3 = p * p * p;
    const float delta = p3 + q * q;
    bool record = false;
    bool test_degenerate = false;
    float lambda = 0.0f;
    if (delta < 0.0f && p3 + 1.00001f * q * q < 0.0f) {  // three distinct real roots
      if (a < 0.0f && b < 0.0f) continue;
      // Trigonometric form of the largest root: cos θ = -q / sqrt(-p³) and sin θ = sqrt(-delta) /
      // sqrt(-p³), so tan θ = sqrt(-delta) / -q. Adding π to a negative atan puts θ in [0, π].
      float theta = q == 0.0f ? 1.5707963f : std::atan(-std::sqrt(-delta) / q);
      if (theta < 0.0f) theta += 3.1415927f;
      lambda = 2.0f * std::sqrt(-p) * std::cos(theta / 3.0f) - a;
      test_degenerate = true;
    } else if (delta > 0.0f && 1.00001f * p3 + q * q > 0.0f) {  // the outlines cross twice
      record = true;
    } else {  // a double root within the tolerance
      if (a < 0.0f && b < 0.0f) continue;
      const float r = std::sqrt(std::max(-p, 0.0f));
      // With s = sqrt(-p), μ³ - 3s²μ ± 2s³ = (μ ∓ s)²(μ ± 2s), so the double root takes the sign
      // of q.
      lambda = q >= 0.0f ? r - a : -r - a;
      test_degenerate = true;
    }
    bool containment = false;
    if (test_degenerate) {
      float G[9];
      for (int i = 0; i < 9; ++i) G[i] = Q1[i] + lambda * Q2[i];
      // G is a degenerate member of the pencil. The sign of its upper 2x2 determinant m - n
      // separates a crossing pair of real lines (negative) from a single real point (positive).
      const float m = G[0] * G[4];
      const float n = G[3] * G[3];
      if (m - n < 0.0f && 1.0001f * m - n < 0.0f) {
        record = true;  // a pair of crossing lines: the outlines cross four times
      } else if (m - n > 0.0f && m - 1.0001f * n > 0.0f) {
        containment = true;
      } else {
        // With that determinant near zero, G is a pair of parallel lines. s - r is the sum of the
        // cofactors G22 G33 - G23² and G11 G33 - G13², which is negative when the lines are real.
        const float s = G[8] * (G[0] + G[4]);
        const float r = G[6] * G[6] + G[7] * G[7];
        if (s - r < 0.0f && 1.0001f * s - r < 0.0f) {
          record = true;
        } else {
          containment = true;
        }
      }
    }
    if (containment) {
      // The conic with the larger 2x2 determinant is the smaller, inner one.
      const bool own_inner = A1[8] >= A2[8];
      // The outer conic is evaluated at the inner one's centre. A negative value puts that centre
      // inside, so with no crossing one ellipse holds the other.
      const float value = own_inner ? conic_at(Q2, C1[0], C1[1]) : conic_at(Q1, C2[0], C2[1]);
      if (value > 0.0f) continue;  // apart
      if (own_inner) {
        // The atom's shrunk outline lies wholly inside a later one, so the search stops with NHID
        // = -1 and the tables as filled so far.
        NHID = -1;
        return;
      }
      // A later ellipse lying inside the atom's outline hides only part of the atom, so it is
      // recorded.
      record = true;
    }
    if (record) {
      ++NHID;
      store_ellipse(Q2);
    }
  }

  // m counts down -1, -2, ..., so HIDTST builds the shrunk atom conic only for the first bond
  // tested. Each bond's edge lines are rebuilt.
  int m = 0;
  for (int k = 1; k <= bndout.NBLST; ++k) {
    const float* rec = bndout.BLIST[k - 1];
    int J1 = 0, J2 = 0;
    bond_ends(rec[8], J1, J2);
    // A bond leaves its own atoms' outlines whole: it starts on them.
    if (IPOS > J2 || IPOS == J1 || IPOS == J2) continue;
    float box[4];
    corner_box(rec, box);
    if (!boxes_overlap(own, box)) continue;
    --m;
    int iflag = 0;
    HIDTST(k, IPOS, iflag, m);
    if (iflag < 0) {
      NHID = -1;
      return;
    }
    if (iflag > 0) ++NHID;
    // Once the bond table is full, no more bonds are tested; HIDTST would otherwise keep replacing
    // the last slot.
    if (hidtab.NHBND >= MAXHBN) break;
  }
}

void HIDTST(int KB, int LPOS, int& IFLAG, int& MODE) {
  IFLAG = 0;
  if (MODE == 0) return;
  Conic fresh;
  float centre[3];
  const float* own = drwlis.DLIST[LPOS - 1];
  // MODE -1 builds and keeps the shrunk atom conic, and MODE -2, -3, ... reuse it. MODE 1, 2, ...
  // build an unshrunk conic for a new atom on each call.
  if (MODE == -1) OUTCON(own, kept_atom_conic, centre, drwlis.DLTOL);
  if (MODE >= 1) OUTCON(own, fresh, centre, 0.0f);
  // Set from the box here because OUTCON is not called when MODE is -2 or lower.
  centre[0] = (own[0] + own[1]) / 2.0f;
  centre[1] = (own[2] + own[3]) / 2.0f;
  const float* Q = MODE < 0 ? kept_atom_conic : fresh;

  const float* rec = bndout.BLIST[KB - 1];
  int I1 = 0, I2 = 0;
  bond_ends(rec[8], I1, I2);
  if (MODE < 0 || MODE == 1) {
    if (!edge_lines(rec, kept_bond_lines)) {
      MODE = 0;
      return;
    }
  }

  float F[4], G[4];
  int n_inside = 0, n_on = 0;
  for (int i = 0; i < 4; ++i) {
    const float* ci = rec + 2 * i;
    const float* cn = rec + (2 * i + 2) % 8;
    F[i] = conic_at(Q, ci[0], ci[1]);
    G[i] = conic_between(Q, ci, cn);
    if (F[i] < 0.0f) ++n_inside;
    if (F[i] == 0.0f) ++n_on;
  }
  // Examples: four corners inside give N = -1, the bond within the ellipse (S = -1). No corner
  // inside or on gives 3, and one corner on gives 2.2; both are checked for edge crossings. One to
  // three corners inside, or two on, leave S = 0, a partial overlap.
  const float N = 3.0f - static_cast<float>(n_inside) - 0.8f * static_cast<float>(n_on);
  int S = 0;
  if (N < 0.0f) {
    S = -1;
  } else if (N >= 2.2f) {
    bool crosses = false;
    for (int i = 0; i < 4 && !crosses; ++i) {
      const float f0 = F[i], f1 = F[(i + 1) % 4], g = G[i];
      const float D = g * g - f0 * f1;
      const float den = f0 + f1 - 2.0f * g;
      if (D > 0.0f && std::fabs(den) > 1e-5f) {
        // Takes the minus root of the segment formula from conic_between; a crossing on [0, 1)
        // means a partial overlap.
        const float t = (f0 - g - std::sqrt(D)) / den;
        if (t >= 0.0f && t < 1.0f) crosses = true;
      }
    }
    if (crosses) {
      S = 0;
    } else if (inside_lines(kept_bond_lines, centre[0], centre[1])) {
      S = 1;
    } else {
      return;
    }
  }

  // Depth is tested only when the atom comes between the bond's ends in drawing order, or overlaps
  // partly and comes after the far end. Otherwise drawing order alone decides.
  if ((I1 < LPOS && LPOS < I2) || (S == 0 && LPOS > I2)) {
    const float* p1 = drawing_position(I1);
    const float* p2 = drawing_position(I2);
    const float* pl = drawing_position(LPOS);
    float e1[3], e2[3], n[3];
    for (int i = 0; i < 3; ++i) {
      e1[i] = p2[i] - p1[i];
      e2[i] = pl[i] - p1[i];
    }
    unit3(e1);
    unit3(e2);
    cross3(e1, e2, n);
    if (dot3(n, n) <= 1e-5f) {  // the atom on the bond's line
      if (MODE <= 0) return;
      S = 0;
      goto record;
    }
    float w[3];
    // n × e1 = e2 - (e1·e2) e1, the part of the direction to the atom that is square to the bond.
    // s is its component along the line from the eye to the atom, or along -z without perspective.
    cross3(n, e1, w);
    float s;
    if (orient.DVIEW > 0.0f) {
      const float fromeye[3] = {pl[0], pl[1], pl[2] - eye_z()};
      s = dot3(w, fromeye);
    } else {
      s = -w[2];
    }
    if (static_cast<float>(MODE) * s > 0.0f) return;  // the potential hider lies behind
  }
  // S = 1 with MODE < 0 means the bond covers the atom; S = -1 with MODE > 0 means the atom covers
  // the bond.
  if (S * MODE < 0) {
    IFLAG = -1;
    return;
  }
record:
  IFLAG = 1;
  // A bond hider is stored as its edge lines plus its BLIST number, which CLIPSG uses to fetch the
  // corners. An atom hider is stored as its unshrunk ellipse.
  if (MODE < 0) {
    if (hidtab.NHBND == MAXHBN) hidtab.NHBND = MAXHBN - 1;
    const int slot = hidtab.NHBND++;
    for (int e = 0; e < 4; ++e)
      for (int i = 0; i < 3; ++i) hidtab.HBLIN[slot][e][i] = kept_bond_lines[e][i];
    hidtab.HBNDNO[slot] = KB;
  } else {
    store_ellipse(Q);
  }
}

void HIDBND(int I1, int I2, int& NHID) {
  NHID = 0;
  if (I1 * I2 <= 0 || drwlis.NDLST <= 0) return;
  const int code = I1 * 1000 + I2;
  const auto& xy = ellwrk.ELLXY;
  const float* c1 = xy[0];
  const float* c2 = xy[1];
  const float* c3 = xy[65];
  const float* c4 = xy[64];
  // With INUM 21 or more, only the bond's outline record is added; with smaller INUM the hiding
  // tables are filled instead.
  if (drwins.INUM >= 21) {
    if (bndout.NBLST >= MAXBLS) {
      drwins.IERR = 17;
      ENGERR(drwarr.DRWPOS[I1 - 1].ADC, 822);
      return;
    }
    float* rec = bndout.BLIST[bndout.NBLST++];
    // Each corner is pushed outward by DLTOL along its side. With c1 = (0, 10), c4 = (0, 0) and
    // DLTOL = 0.5: l1 = 10 and w1 = 0.05, so the record gets (0, 10.5) and (0, -0.5). A side of
    // zero length leaves both sides unstretched.
    float d1[2] = {c1[0] - c4[0], c1[1] - c4[1]};
    float d2[2] = {c2[0] - c3[0], c2[1] - c3[1]};
    const float l1 = std::sqrt(d1[0] * d1[0] + d1[1] * d1[1]);
    const float l2 = std::sqrt(d2[0] * d2[0] + d2[1] * d2[1]);
    float w1 = 0.0f, w2 = 0.0f;
    if (l1 > 0.0f && l2 > 0.0f) {
      w1 = drwlis.DLTOL / l1;
      w2 = drwlis.DLTOL / l2;
    }
    for (int i = 0; i < 2; ++i) {
      rec[i] = c1[i] + d1[i] * w1;
      rec[2 + i] = c2[i] + d2[i] * w2;
      rec[4 + i] = c3[i] - d2[i] * w2;
      rec[6 + i] = c4[i] - d1[i] * w1;
    }
    rec[8] = static_cast<float>(code);
    return;
  }

  hidtab.NHELL = 0;
  hidtab.NHBND = 0;
  if (drwlis.NDLST <= I1) return;
  // The work record is the row just past the table (the spare row when the table is full), and it
  // holds unstretched corners.
  const int work = bndout.NBLST + 1;
  float* rec = bndout.BLIST[work - 1];
  for (int i = 0; i < 2; ++i) {
    rec[i] = c1[i];
    rec[2 + i] = c2[i];
    rec[4 + i] = c3[i];
    rec[6 + i] = c4[i];
  }
  rec[8] = static_cast<float>(code);
  float box[4];
  corner_box(rec, box);

  int m = 0;
  for (int L = I1 + 1; L <= drwlis.NDLST; ++L) {
    if (L == I2 || !boxes_overlap(box, drwlis.DLIST[L - 1])) continue;
    // m counts up from 1, so HIDTST builds this bond's edge lines once and a fresh conic for each
    // atom.
    ++m;
    int iflag = 0;
    HIDTST(work, L, iflag, m);
    if (iflag < 0) {
      NHID = -1;
      return;
    }
    if (iflag > 0) {
      ++NHID;
      if (hidtab.NHELL >= MAXHEL) break;
    }
  }

  if (bndout.NBLST <= 0) return;
  const float* p1 = drawing_position(I1);
  const float* p2 = drawing_position(I2);
  float b[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  unit3(b);
  const float e[3] = {p1[0], p1[1], p1[2] - eye_z()};
  for (int k = 1; k <= bndout.NBLST; ++k) {
    const float* other = bndout.BLIST[k - 1];
    const int kcode = static_cast<int>(other[8]);
    if (kcode == code) continue;
    int J1 = 0, J2 = 0;
    bond_ends(other[8], J1, J2);
    if (!(I1 < J2)) continue;
    float kbox[4];
    corner_box(other, kbox);
    if (!boxes_overlap(box, kbox)) continue;
    float lines[4][3];
    if (!edge_lines(other, lines)) continue;
    // If all four corners lie inside the other bond, N = -1 and the bond is hidden whole if the
    // other is in front. With no corner inside, an edge crossing is needed to count.
    int inside = 0;
    for (int i = 0; i < 4; ++i)
      if (inside_lines(lines, rec[2 * i], rec[2 * i + 1])) ++inside;
    const int N = 3 - inside;
    int S = 0;
    if (N < 0) {
      S = -1;
    } else if (N >= 3) {
      bool crosses = false;
      for (int i = 0; i < 4 && !crosses; ++i) {
        const float* ci = rec + 2 * i;
        const float* cn = rec + (2 * i + 2) % 8;
        for (int j = 0; j < 4 && !crosses; ++j) {
          const float vi = line_at(lines[j], ci[0], ci[1]);
          const float vn = line_at(lines[j], cn[0], cn[1]);
          if (vi * vn > 0.0f || std::fabs(vi - vn) <= 1e-5f) continue;
          const float X[2] = {(vi * cn[0] - vn * ci[0]) / (vi - vn), (vi * cn[1] - vn * ci[1]) / (vi - vn)};
          const float* kj = other + 2 * j;
          const float* kn = other + (2 * j + 2) % 8;
          // Positive when X lies between the other bond's corners j and j + 1. With corners (0, 0)
          // and (2, 0), X = (1, 0) gives 1 and X = (3, 0) gives -3.
          const float along = (X[0] - kj[0]) * (kn[0] - X[0]) + (X[1] - kj[1]) * (kn[1] - X[1]);
          if (along >= 0.0f || std::fabs(along) <= 1e-4f) crosses = true;
        }
      }
      if (!crosses) continue;
      S = 1;
    }
    bool in_front;
    if (I1 == J1 || I2 == J2 || I2 == J1) {
      // Example: this bond 3-5 and another 5-8 give 8 < 13, so the other counts as in front.
      in_front = I1 + I2 < J1 + J2;
    } else {
      const float* q1 = drawing_position(J1);
      const float* q2 = drawing_position(J2);
      float d1[3] = {q2[0] - q1[0], q2[1] - q1[1], q2[2] - q1[2]};
      float d2[3] = {q1[0] - p1[0], q1[1] - p1[1], q1[2] - p1[2]};
      unit3(d1);
      unit3(d2);
      float n[3];
      // n is normal to the plane holding both bond directions and is turned toward the other bond.
      // For parallel bonds it is the part of d2 square to b; if the other bond lies on this bond's
      // line, it counts as in front.
      cross3(b, d1, n);
      bool decided = false;
      in_front = false;
      if (dot3(n, n) > 1e-5f) {
        if (dot3(n, d2) + 1e-5f < 0.0f)
          for (float& v : n) v = -v;
      } else {
        float t[3];
        cross3(b, d2, t);
        cross3(t, b, n);
        if (dot3(n, n) <= 1e-5f) {
          in_front = true;
          decided = true;
        }
      }
      // In front when n points toward the eye. Since e runs from the eye to p1, that means dot(e,
      // n) < 0; without perspective, n[2] > 0 counts instead.
      if (!decided) in_front = orient.DVIEW > 0.0f ? dot3(e, n) < 0.0f : n[2] > 0.0f;
    }
    if (!in_front) continue;
    ++NHID;
    if (S < 0) {
      NHID = -1;
      return;
    }
    // A full bond table ends the search, with NHID as counted so far.
    if (hidtab.NHBND >= MAXHBN) return;
    const int slot = hidtab.NHBND++;
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 3; ++i) hidtab.HBLIN[slot][j][i] = lines[j][i];
    hidtab.HBNDNO[slot] = k;
  }
}

}  // namespace torv
