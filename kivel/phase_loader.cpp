// Loading a phase into KIVEL's storage areas, and its listing.
//
// REDPHS reads the phase as stored (PHASIN); LODPHS turns it into what the
// drawing engine uses: cell and metric tensors, the default orientation, the
// full operator set with inversion and centring, and for every atom its
// position, label, colour and the principal axes and r.m.s. displacements of
// its ellipsoid.  Displacement parameters that cannot form an ellipsoid are
// corrected with a message.
#include "kivel/phase_loader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "crystal/arith.h"
#include "dialogue/dialogue.h"
#include "dialogue/spin.h"
#include "expfile/expfile.h"
#include "expfile/getsgp.h"
#include "expfile/records.h"
#include "kivel/engine.h"
#include "kivel/state.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

SGDATA kivel_sg;
std::string kivel_sgsym = blank_text(20);

namespace {

constexpr float UII_MIN = 0.0001f;     // smallest diagonal Uii kept
constexpr float CORR_MAX = 0.97f;      // largest allowed correlation of two Uij
constexpr float ROOT_MIN = 0.0005f;    // smallest eigenvalue kept (A**2)
constexpr float UISO_TO_B = 78.95684f; // 8 pi**2
constexpr float B_TO_UISO = 0.01266515f;
constexpr float COS_LIMIT = 0.58f;     // cosine limit for the second axis
constexpr int PAGE_LINES = 20;         // messages or atoms per page
constexpr int MAX_RECORD = 999;        // largest atom record number of a key

bool is_magnetic(int type) { return type == 2 || type == 3; }

std::string read_text(int IEXP, std::string_view key) {
  std::string text = blank_text(EXP_TEXTLEN);
  REDEXP(IEXP, key, text);
  return text;
}

void pause(std::string_view prompt, std::string& answer) {
  answer = " ";
  ASKSTR(prompt, 0, answer);
}

float sign_of(float magnitude, float s) { return s < 0.0f ? -std::fabs(magnitude) : std::fabs(magnitude); }

// Spin-flip flags of a magnetic phase: read, zeros made 1, and cleared
// beyond the flips in force for the group.
void read_spin_flips(int IEXP, int IPHASE) {
  const std::string text = read_text(IEXP, CRSKEY(IPHASE) + "SPNFLP");
  float* F = phasin.FLIP;
  READ_TEXT(text, "(12F4.0)", {F[0], F[1], F[2], F[3], F[4], F[5], F[6], F[7], F[8], F[9], F[10], F[11]});
  for (int i = 0; i < 12; ++i)
    if (F[i] == 0.0f) F[i] = 1.0f;

  SGDATA& g = kivel_sg;
  static int IOPC[SG_MAXOPS], ICODE[SG_MAXPOS], ITAB[SG_MAXPOS], ISPIN[2 * SG_MAXOPS];
  static float DET[SG_MAXPOS], FACT[SG_MAXPOS], FACTD[SG_MAXPOS];
  int NPOS = 0;
  SYMCOD(g.ICEN, g.NOPS, g.OPS, g.NCENT, g.CENT, IOPC, NPOS, ICODE, DET, ITAB);
  std::string cmd = "L";
  int NSPIN = 0;
  SPINFC(0, cmd, g.LAUE, g.ICEN, g.NOPS, g.OPS, g.NCENT, g.CENT, NPOS, ICODE, IOPC, ISPIN, F, DET, ITAB, FACT,
         FACTD, NSPIN);
  for (int i = NSPIN; i < 12; ++i)
    if (i >= 0) F[i] = 0.0f;
}

// For the cubic face-centred centric groups, whose operator set LODPHS
// halves: the atom in slot J (0-based) gets a companion from the discarded
// operators.  Returns true when a new atom was stored in slot J + 1.
bool add_symmetry_companion(int J) {
  SGDATA& g = kivel_sg;
  static float XYZ[SG_MAXPOS][3];
  static int ICODE[SG_MAXPOS];
  int NPOS = 0;
  EQPOS(phasin.XYZIN[J], g.ICEN, g.NOPS, g.OPS, g.NCENT, g.CENT, NPOS, XYZ, ICODE);
  int found = -1;
  for (int p = 0; p < NPOS; ++p) {
    if (ICODE[p] % 100 > 12) {
      found = p;
      break;
    }
  }
  if (found < 0) return false;
  const std::string head = " Atom " + phasin.LABEL[J] + " is added to conform to symmetry of ";
  std::vector<WItem> items{head};
  const std::string symbol = fixed_text(kivel_sgsym, 20);
  for (std::size_t i = 0; i < 20; ++i) items.emplace_back(std::string_view(symbol).substr(i, 1));
  WRITE(TERMINAL_OUT, "(A,20A1)", items);
  const int K = J + 1;
  phasin.ATYPE[K] = phasin.ATYPE[J];
  phasin.LABEL[K] = phasin.LABEL[J];
  for (int i = 0; i < 3; ++i) phasin.XYZIN[K][i] = XYZ[found][i];
  for (int i = 0; i < 3; ++i) phasin.AMOM[K][i] = 0.0f;
  const float* U = phasin.UIJ[J];
  float* V = phasin.UIJ[K];
  phasin.ANISO[K] = phasin.ANISO[J];
  if (phasin.ANISO[J]) {
    const int op = ICODE[found] % 100;
    int R[9];
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) R[j * 3 + i] = g.OPS[op - 1][j][i];
    TRNTEN(U, R, V);
  } else {
    V[0] = U[0];
    for (int i = 1; i < 6; ++i) V[i] = 0.0f;
  }
  return true;
}

}  // namespace

void REDPHS(int IEXP, const NPHTYP_T& NPHTYP, int IPHASE, int IADD) {
  const int ITYP = NPHTYP[static_cast<std::size_t>(IPHASE - 1)];
  if (ITYP == 4) STOP(EXIT_REFUSED, "Macromolecular phases not allowed");
  SGDATA& g = kivel_sg;
  GETSGP(IEXP, IPHASE, g.ICEN, g.NOPS, g.LATT, g.NCENT, g.LAUE, g.IPOLAR, g.IAXIS, g.OPS, g.CENT, kivel_sgsym);
  if (is_magnetic(ITYP)) read_spin_flips(IEXP, IPHASE);
  const int NPOS = (g.ICEN + 1) * g.NOPS * g.NCENT;

  const std::string key = CRSKEY(IPHASE);
  assign(phasin.PHNAME, cols(read_text(IEXP, key + "  PNAM"), 3, 68));
  float* C = phasin.CELLIN;
  READ_TEXT(read_text(IEXP, key + "ABC   "), "(3F10.0)", {C[0], C[1], C[2]});
  READ_TEXT(read_text(IEXP, key + "ANGLES"), "(3F10.0)", {C[3], C[4], C[5]});
  // Said once, here: what the drawing engine then meets is reported atom by
  // atom as it goes.
  if (!cell_is_possible(&C[0], &C[3]))
    WRITE(TERMINAL_OUT, "(A)", {impossible_cell_line(IPHASE, &C[0], &C[3], "lengths and ellipsoids drawn from it are meaningless")});
  float RG[6] = {};
  float VOL = 0.0f;
  METTEN(&C[0], &C[3], RG, VOL);
  float* G = phasin.GIN;
  G[0] = RG[0], G[4] = RG[1], G[8] = RG[2];
  G[1] = G[3] = RG[3] / 2.0f;
  G[2] = G[6] = RG[4] / 2.0f;
  G[5] = G[7] = RG[5] / 2.0f;
  INVM3(G);

  int NATOM = 0;
  READ_TEXT(read_text(IEXP, key + " NATOM"), "(I5)", {NATOM});

  for (auto& t : phasin.TYPNAM) assign(t, "_");
  for (int t = 0; t < MAXTYP; ++t) phasin.COLTYP[t] = (t + 1) % 7 + 1;
  int NTYP = 0;
  int j = 0;  // next slot, 0-based
  // Room for the atoms of the phase: the two pseudo-atoms take the last slots.
  const int room = IADD != 0 ? MAXAT - 2 : MAXAT;
  bool full = false;
  for (int k = 1, NDONE = 0; NDONE < NATOM && k <= MAX_RECORD; ++k) {
    if (j >= room) {
      full = true;
      break;
    }
    const std::string atkey = layout_format("(A,A,I3,A)", {key, "AT", k, "A"});
    std::array<float, 3> X{phasin.XYZIN[j][0], phasin.XYZIN[j][1], phasin.XYZIN[j][2]};
    std::array<float, 6> U{};
    float FRAC = 0.0f, SITMUL = 0.0f;
    std::array<std::string, 4> UTYPE;
    std::array<std::string, 3> FLAGS;
    const int status = GETATOM(IEXP, atkey, phasin.ATYPE[j], X, FRAC, phasin.LABEL[j], SITMUL, U, UTYPE, FLAGS);
    std::string mkey = atkey;
    mkey[11] = 'M';
    std::string mtext = blank_text(EXP_TEXTLEN);
    float* M = phasin.AMOM[j];
    if (REDEXP(IEXP, mkey, mtext) == 0) {
      READ_TEXT(mtext, "(3F10.5)", {M[0], M[1], M[2]});
    } else {
      M[0] = M[1] = M[2] = 0.0f;
    }
    if (status != 0) continue;
    for (int i = 0; i < 3; ++i) phasin.XYZIN[j][i] = X[i];
    for (int i = 0; i < 6; ++i) phasin.UIJ[j][i] = U[i];
    // The record's flag says which kind of tensor it holds: an anisotropic
    // one whose U22 is 0 (a refinement gone wrong) is still anisotropic.
    phasin.ANISO[j] = UTYPE[0] != "I";

    bool duplicate = false;
    for (int i = 0; i < j && !duplicate; ++i)
      duplicate = phasin.XYZIN[i][0] == X[0] && phasin.XYZIN[i][1] == X[1] && phasin.XYZIN[i][2] == X[2];
    if (!duplicate) {
      int t = 0;
      while (t < NTYP && !text_eq(phasin.TYPNAM[t], phasin.ATYPE[j])) ++t;
      if (t == NTYP) {
        if (NTYP < MAXTYP) {
          assign(phasin.TYPNAM[NTYP], phasin.ATYPE[j]);
          int N = 0;
          GETSIZ(IEXP, phasin.TYPNAM[NTYP], phasin.SIZTYP[NTYP], N);
          phasin.COLTYP[NTYP] = (N - 1) % 120 + 1;
          ++NTYP;
        } else {
          WRITE(TERMINAL_OUT, "(A,A,A)",
                {" Too many atom types - ", phasin.ATYPE[j], " is drawn in black"});
        }
      }
      ++j;
    } else {
      WRITE(TERMINAL_OUT, "(' Duplicate atom position for ',A,I3,' skipped')", {phasin.ATYPE[j], k});
    }
    ++NDONE;
    if (NPOS == 192 && IADD != 0 && j < room && !duplicate) {
      if (add_symmetry_companion(j - 1)) ++j;
    }
  }
  if (full) {
    WRITE(TERMINAL_OUT, "(A,I4,A)", {" Too many atoms - only the first", room, " are used"});
  }
  phasin.NATPH = j;

  if (IADD != 0) {
    static constexpr std::array<std::string_view, 2> names = {"ORIGIN", "CENTER"};
    for (int p = 0; p < 2; ++p) {
      const int s = phasin.NATPH + p;
      assign(phasin.LABEL[s], names[static_cast<std::size_t>(p)]);
      const float v = p == 0 ? 0.0f : 0.5f;
      for (int i = 0; i < 3; ++i) phasin.XYZIN[s][i] = v;
      phasin.UIJ[s][0] = 0.0005f;
      for (int i = 1; i < 6; ++i) phasin.UIJ[s][i] = 0.0f;
      phasin.ANISO[s] = false;
      for (int i = 0; i < 3; ++i) phasin.AMOM[s][i] = 0.0f;
    }
    phasin.NATPH += 2;
  }
}

void LSTPHS(int IUNIT, const NPHTYP_T& NPHTYP, int IPHASE) {
  const int ITYP = NPHTYP[static_cast<std::size_t>(IPHASE - 1)];
  WRITE(TERMINAL_OUT, "(' Phase name: ',A)", {phasin.PHNAME});
  const float* C = phasin.CELLIN;
  WRITE(TERMINAL_OUT, "(' Lattice parameters:',/,' a,b,c            = ',3F10.4,/,' alpha,beta,gamma = ',3F10.3)",
        {C[0], C[1], C[2], C[3], C[4], C[5]});
  SGDATA& g = kivel_sg;
  SGLIST(kivel_sgsym, g.OPS, g.LAUE, g.IAXIS, g.ICEN, g.LATT, g.NOPS, g.IPOLAR, g.CENT, g.NCENT, IUNIT);
  const bool magnetic = is_magnetic(ITYP);
  if (magnetic) {
    std::vector<WItem> items{" Spin flip operators:"};
    for (int i = 0; i < 12; ++i)
      if (phasin.FLIP[i] != 0.0f) items.emplace_back(phasin.FLIP[i]);
    WRITE(TERMINAL_OUT, "(A,12F4.0)", items);
  }
  std::string answer;
  pause("Enter <CR> to continue", answer);

  const int per_page = magnetic ? PAGE_LINES / 2 : PAGE_LINES;
  const int pages = std::max((phasin.NATPH - 1) / per_page + 1, 1);
  for (int page = 1; page <= pages; ++page) {
    if (ITYP == 4) {
      WRITE(TERMINAL_OUT, "(' Atomic coordinates (Uij*100):',/,'   ser.   x       y       z     name      Uiso')");
    } else {
      WRITE(TERMINAL_OUT,
            "(' Atomic coordinates (Uij*100):',/,' ser.   x       y       z     name      U11',"
            "'    U22    U33    U12    U13    U23')");
    }
    if (magnetic) WRITE(TERMINAL_OUT, "(8X,A)", {"Mx      My      Mz"});
    const int first = (page - 1) * per_page;
    const int last = std::min(page * per_page, phasin.NATPH);
    for (int k = first; k < last; ++k) {
      const float* X = phasin.XYZIN[k];
      const float* U = phasin.UIJ[k];
      WRITE(TERMINAL_OUT, "(I4,3F8.4,1X,A,6F7.2)",
            {k + 1, X[0], X[1], X[2], phasin.LABEL[k], 100.0f * U[0], 100.0f * U[1], 100.0f * U[2],
             100.0f * U[3], 100.0f * U[4], 100.0f * U[5]});
      if (magnetic) {
        const float* M = phasin.AMOM[k];
        WRITE(TERMINAL_OUT, "(4X,3F8.3)", {M[0], M[1], M[2]});
      }
    }
    if (page < pages) {
      pause("Enter <CR> to continue, Q to quit", answer);
      UPCASE(answer);
      if (answer[0] == 'Q') return;
    }
  }
}

namespace {

void copy9(const float* from, float* to) {
  for (int i = 0; i < 9; ++i) to[i] = from[i];
}

// A frame THERM of atom K (0-based) that the drawing can use: three finite
// axes and finite roots that are not 0.
bool usable_ellipsoid(int K) {
  for (float v : atmtab.THERM[K])
    if (!std::isfinite(v)) return false;
  for (float r : atmtab.ROOTS[K])
    if (!std::isfinite(r) || r == 0.0f) return false;
  return true;
}

// Principal axes and r.m.s. displacements of anisotropic atom K (0-based)
// from its U tensor (THERM(1-6)); ASTAR are the reciprocal edges.
void anisotropic_axes(int K, const float ASTAR[3], int ITERM) {
  float* T = atmtab.THERM[K];
  const float U[6] = {T[0], T[1], T[2], T[3], T[4], T[5]};
  float M[9];
  for (int i = 0; i < 3; ++i) M[i * 3 + i] = ASTAR[i] * ASTAR[i] * U[i];
  M[3] = M[1] = ASTAR[0] * ASTAR[1] * U[3];
  M[6] = M[2] = ASTAR[0] * ASTAR[2] * U[4];
  M[7] = M[5] = ASTAR[1] * ASTAR[2] * U[5];
  float W[9];
  MULMM(M, crystl.GMET, W);
  float E[3] = {}, V[9] = {};
  EIGEN3(W, E, V);
  for (int i = 0; i < 3; ++i) {
    if (E[i] < ROOT_MIN) {
      E[i] = ROOT_MIN;
      WRITE(ITERM, "(A,I2,A)", {" ROOT ", i + 1, " on " + atmtab.ATLAB[K] + " was set to 0.0005 A**2\a"});
    }
  }
  float* R = atmtab.ROOTS[K];
  int code = drwins.IERR;
  drwins.IERR = 0;
  if (code == 0) {
    float v1[3] = {V[0], V[1], V[2]}, v3[3] = {V[6], V[7], V[8]};
    REFVEC(v1, v3, T, -1);
    for (int i = 0; i < 3; ++i) R[i] = sign_of(std::sqrt(std::fabs(E[i])), E[i]);
  } else if (code == -2 || code == -4) {
    // Two equal eigenvalues: the distinct axis keeps its place, the other
    // two are any pair perpendicular to it.
    const int distinct = code == -2 ? 2 : 0;
    const int m = code == -2 ? 3 : 1;
    float u[3] = {};
    UNITV(&V[distinct * 3], u, -1);
    int axis = 0;
    while (axis < 2 && !(std::fabs(GDOT(u, crystl.GMET, &orient.TRMAT[axis * 3])) < COS_LIMIT)) ++axis;
    float a[3] = {orient.TRMAT[axis * 3], orient.TRMAT[axis * 3 + 1], orient.TRMAT[axis * 3 + 2]};
    float F[9];
    if (drwins.IERR == 0) REFVEC(u, a, F, -1);
    float GW[9];
    MULMM(crystl.GMET, W, GW);
    for (int c = 0; c < 3 && drwins.IERR == 0; ++c) {
      const int t = (c + m - 1) % 3;  // 0-based destination column
      for (int i = 0; i < 3; ++i) T[t * 3 + i] = F[c * 3 + i];
      const float q = GDOT(&F[c * 3], GW, &F[c * 3]);
      R[t] = sign_of(std::sqrt(std::fabs(q)), E[t]);
    }
  }
  // The frame routine sets IERR when an axis has no length; a frame or a
  // root the drawing cannot use is reported like eigenvectors that could
  // not be found, and the atom is drawn as a sphere.
  if ((code == 0 || code == -2 || code == -4) && (drwins.IERR != 0 || !usable_ellipsoid(K))) code = 7;
  if (code > 0 || code == -6) {
    if (code > 0) {
      drwins.IERR = code;
      ENGERR((K + 1) * 100000.0 + 55501.0, 0);
    }
    // Three equal eigenvalues (or no usable frame): a sphere.
    const float r = sign_of(std::sqrt(std::fabs(E[0] + E[1] + E[2]) / 3.0f), E[0]);
    copy9(orient.TRMAT, T);
    R[0] = R[1] = R[2] = r;
  }
  drwins.IERR = 0;
}

}  // namespace

void LODPHS(int IEXP, int IPHASE, int ITERM) {
  assign(pltare.TITLE, cols(read_text(IEXP, "      DESCR "), 3, 68));
  WRITE(TERMINAL_OUT, "(' Title: ',A66)", {std::string_view(pltare.TITLE).substr(0, 66)});

  NPHTYP_T flags{};
  GETPHT(IEXP, flags);
  REDPHS(IEXP, flags, IPHASE, 1);
  SGDATA& g = kivel_sg;
  atmtab.NSYM = g.NOPS;
  atmtab.NAT = phasin.NATPH;
  LSTPHS(ITERM, flags, IPHASE);
  drwarr.ND = 0;

  // Cell and metric tensors.
  float* cell = crystl.CELL;
  for (int i = 0; i < 3; ++i) {
    cell[i] = phasin.CELLIN[i];
    cell[6 + i] = phasin.CELLIN[3 + i];
    cell[3 + i] = COSDEG(phasin.CELLIN[3 + i]);
  }
  float* G = crystl.GMET;
  for (int i = 0; i < 3; ++i) G[i * 3 + i] = cell[i] * cell[i];
  G[3] = G[1] = cell[0] * cell[1] * cell[5];
  G[6] = G[2] = cell[0] * cell[2] * cell[4];
  G[7] = G[5] = cell[1] * cell[2] * cell[3];
  for (int i = 0; i < 9; ++i) crystl.UNITM[i] = (i % 4 == 0) ? 1.0f : 0.0f;
  SOLV3(G, crystl.RGMET, crystl.UNITM, 3);
  float ASTAR[3];
  for (int i = 0; i < 3; ++i) ASTAR[i] = std::sqrt(std::fabs(crystl.RGMET[i * 3 + i]));

  // Default orientation: drawing axes from the a and b axes.
  float ua[3] = {crystl.UNITM[0], crystl.UNITM[1], crystl.UNITM[2]};
  float ub[3] = {crystl.UNITM[3], crystl.UNITM[4], crystl.UNITM[5]};
  REFVEC(ua, ub, orient.TRMAT, 0);
  MULMM(G, orient.TRMAT, crystl.GTMAT);
  copy9(crystl.GTMAT, crystl.GTREF);
  copy9(orient.TRMAT, orient.TRREF);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) orient.TRWRK[j * 3 + i] = orient.TRMAT[i * 3 + j];

  // Operators: inversion and centring spelled out, halved when the full set
  // would exceed the table.
  int NSYM = atmtab.NSYM;
  if ((g.ICEN + 1) * NSYM * g.NCENT > MAXSYM) NSYM /= 2;
  for (int s = 0; s < NSYM; ++s) {
    for (int i = 0; i < 3; ++i) {
      atmtab.OPTRN[s][i] = static_cast<float>(g.OPS[s][3][i]) / 12.0f;
      for (int j = 0; j < 3; ++j) atmtab.OPMAT[s][j * 3 + i] = static_cast<float>(g.OPS[s][i][j]);
    }
  }
  if (g.ICEN != 0) {
    for (int s = 0; s < NSYM; ++s) {
      for (int i = 0; i < 9; ++i) atmtab.OPMAT[NSYM + s][i] = -atmtab.OPMAT[s][i];
      for (int i = 0; i < 3; ++i) atmtab.OPTRN[NSYM + s][i] = -atmtab.OPTRN[s][i];
    }
    NSYM *= 2;
  }
  if (g.NCENT > 1) {
    for (int c = 1; c < g.NCENT; ++c) {
      for (int s = 0; s < NSYM; ++s) {
        const int o = c * NSYM + s;
        copy9(atmtab.OPMAT[s], atmtab.OPMAT[o]);
        for (int i = 0; i < 3; ++i) atmtab.OPTRN[o][i] = atmtab.OPTRN[s][i] + g.CENT[c][i];
      }
    }
    NSYM *= g.NCENT;
  }
  atmtab.NSYM = NSYM;

  // First pass: positions, labels, colours and corrected U values.
  int messages = 0;
  std::string answer;
  for (int k = 0; k < atmtab.NAT; ++k) {
    for (int i = 0; i < 3; ++i) atmtab.XYZ[k + 1][i] = phasin.XYZIN[k][i];
    atmtab.ATLAB[k] = phasin.LABEL[k];
    float* T = atmtab.THERM[k];
    for (int i = 0; i < 6; ++i) T[i] = phasin.UIJ[k][i];
    bool typed = false;
    for (int t = 0; t < MAXTYP; ++t) {
      if (text_eq(phasin.ATYPE[k], phasin.TYPNAM[t])) {
        // A type without a size record has no colour: drawn in black until
        // the colour editor gives it one.
        atmtab.COLATM[k] = phasin.COLTYP[t] > 0 ? phasin.COLTYP[t] : 1;
        typed = true;
      }
    }
    // An atom of a type beyond the ninth has no type colour: black, as the
    // reader announced.  The two pseudo-atoms have no type at all: whatever
    // type their slots held before (a skipped duplicate atom, the phase
    // loaded before) gives them no colour; they are black too.
    if (!typed || k >= atmtab.NAT - 2) atmtab.COLATM[k] = 1;
    if (phasin.ANISO[k]) {
      int code = 0;
      for (int i = 0; i < 3; ++i) {
        if (T[i] < UII_MIN) {
          T[i] = UII_MIN;
          code = i + 1;
        }
      }
      static constexpr int pairs[3][3] = {{3, 0, 1}, {4, 0, 2}, {5, 1, 2}};
      for (int p = 0; p < 3; ++p) {
        const int ij = pairs[p][0], ii = pairs[p][1], jj = pairs[p][2];
        if (T[ii] * CORR_MAX * T[jj] < T[ij] * T[ij]) {
          T[ij] = sign_of(CORR_MAX * std::sqrt(T[ii] * T[jj]), T[ij]);
          code = p + 4;
        }
      }
      if (code > 0) {
        ++messages;
        if (messages % PAGE_LINES == 0) pause("Enter <CR> to continue", answer);
        WRITE(ITERM, "(A,I3,A,2P6F5.2,A,I2)",
              {" Atom", k + 1, " Uij changed. New values =", T[0], T[1], T[2], T[3], T[4], T[5], " Last was", code});
      }
    } else {
      T[0] *= UISO_TO_B;
    }
  }
  if (messages > PAGE_LINES) pause("Enter <CR> to continue", answer);

  // Second pass: ellipsoid axes and r.m.s. displacements.
  for (int k = 0; k < atmtab.NAT; ++k) {
    float* T = atmtab.THERM[k];
    float* R = atmtab.ROOTS[k];
    if (phasin.ANISO[k]) {
      anisotropic_axes(k, ASTAR, ITERM);
    } else {
      const float r = T[0] > 0.0f ? std::sqrt(T[0] * B_TO_UISO) : 0.1f;
      R[0] = R[1] = R[2] = r;
      // A sphere: its axes are the drawing axes.  (The record of an isotropic
      // atom holds only Uiso, so no further values can name other axes.)
      copy9(orient.TRMAT, T);
    }
    drwins.IERR = 0;
  }
}

}  // namespace torv
