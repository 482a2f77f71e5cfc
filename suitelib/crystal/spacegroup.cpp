// The space-group symbol interpreter: a Hermann-Mauguin symbol becomes the
// lattice, the centring vectors, the centric flag, the Laue class, the unique
// axis and the list of symmetry operators with translations in twelfths.
//
// The symbol is cut into a lattice field and up to three operator fields.
// Each mirror, glide, rotation or screw of the operator fields gives one
// generator; generators are added to the list one by one and the list is
// closed under products after each addition.  The origin translations that
// put an inversion centre at the origin come from SGLAUE.
#include "crystal/spacegroup.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

// Character codes of the symbol.
constexpr int C_C = 2, C_B = 3, C_A = 4, C_P = 5, C_F = 6, C_I = 7, C_R = 8, C_M = 9, C_N = 10,
              C_D = 11;
// The digits 1 to 6 have codes 12 to 17, so C_1 + n - 1 is the code of digit n.
constexpr int C_1 = 12, C_2 = 13, C_3 = 14, C_4 = 15, C_6 = 17, C_MINUS = 18, C_SLASH = 19,
              C_H = 20;
constexpr int C_SEPARATOR = -1;
constexpr int C_ILLEGAL = 0;

// Upper and lower case give the same code. The letters C, B, A, P, F, I, R, M, N, D take codes 2
// to 11, which is_letter tests. Blanks and tabs separate fields, and any character not listed is
// illegal.
int char_code(char ch) {
  switch (ch) {
    case 'C': case 'c': return C_C;
    case 'B': case 'b': return C_B;
    case 'A': case 'a': return C_A;
    case 'P': case 'p': return C_P;
    case 'F': case 'f': return C_F;
    case 'I': case 'i': return C_I;
    case 'R': case 'r': return C_R;
    case 'M': case 'm': return C_M;
    case 'N': case 'n': return C_N;
    case 'D': case 'd': return C_D;
    case '1': return 12;
    case '2': return 13;
    case '3': return 14;
    case '4': return 15;
    case '5': return 16;
    case '6': return 17;
    case '-': return C_MINUS;
    case '/': return C_SLASH;
    case 'H': case 'h': return C_H;
    case '.': return 21;
    case ' ': case '\t': return C_SEPARATOR;
    default: return C_ILLEGAL;
  }
}

bool is_letter(int code) { return code >= 2 && code <= 11; }

// Messages by error code, 48 characters each when written.  Entry 25 (a
// 3-axis in the last field of a hexagonal symbol) and the rejection of a
// 5-axis share the text of entry 0, which names both.
const char* const MESSAGES[30] = {
    "Either a 5-axis anywhere or a 3-axis in field",
    "Less than 2 operator fields were found",
    "Illegal Lattice type, not P, A, B, C, I, F or R",
    "Rhombohedral lattice without a 3-axis",
    "Minus sign does not preceed 1, 2, 3, 4 or 6",
    "Lattice S.R. found an error",
    "1st operator in a field was a space. Impossible",
    "I for COMPUTED GO TO out of range.",
    "An A-glide mirror normal to A",
    "A B-glide mirror normal to B",
    "A C-glide mirror normal to C",
    "D-glide in a primitive lattice",
    "A 4-axis not in the 2nd operator field",
    "A 6-axis not in the 2nd operator field",
    "More than 24 matrices needed to define group",
    "More than 24 matrices needed to define group",
    "Improper construction of a rotation operator",
    "No mirror following a /",
    "A translation conflict between operators",
    "The 2bar operator is not allowed",
    "3 fields are legal only in R & m3 cubic groups",
    "Syntax error. Expected I-43d at this point.",
    "",
    "A or B centered tetragonal?   IMPOSSIBLE",
    "",
    "Either a 5-axis anywhere or a 3-axis in field",
    "",
    "",
    "",
    "Illegal character in the space group symbol",
};

// A rotation written as its three rows.
struct Rot {
  // r[i] is row i, so r[i][j] is element (i+1, j+1).
  int r[3][3];
};

constexpr Rot ROT_IDENT{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
// These two threefold rotations about [111], with the identity, seed the cubic and
// rhombohedral-axes groups.
constexpr Rot ROT_ZXY{{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}};    // z,x,y
constexpr Rot ROT_YZX{{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}};    // y,z,x
constexpr Rot ROT_MY{{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};    // x,-y,z
constexpr Rot ROT_MX{{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};    // -x,y,z
constexpr Rot ROT_MZ{{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};    // x,y,-z
constexpr Rot ROT_M120{{{-1, 1, 0}, {0, 1, 0}, {0, 0, 1}}};  // -x+y,y,z
constexpr Rot ROT_MXY{{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};    // y,x,z
constexpr Rot ROT_2X{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};   // x,-y,-z
constexpr Rot ROT_2Y{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};   // -x,y,-z
constexpr Rot ROT_2Z{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};   // -x,-y,z
constexpr Rot ROT_2XYB{{{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}}};  // -y,-x,-z
constexpr Rot ROT_2XY{{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};     // y,x,-z
constexpr Rot ROT_2100{{{1, -1, 0}, {0, -1, 0}, {0, 0, -1}}};  // x-y,-y,-z
constexpr Rot ROT_2120{{{1, 0, 0}, {1, -1, 0}, {0, 0, -1}}};   // x,x-y,-z
constexpr Rot ROT_3Z{{{0, -1, 0}, {1, -1, 0}, {0, 0, 1}}};     // -y,x-y,z
constexpr Rot ROT_M4Z{{{0, 1, 0}, {-1, 0, 0}, {0, 0, -1}}};    // y,-x,-z
constexpr Rot ROT_4Z{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};      // -y,x,z
constexpr Rot ROT_M6Z{{{-1, 1, 0}, {-1, 0, 0}, {0, 0, -1}}};   // -x+y,-x,-z
constexpr Rot ROT_6Z{{{1, -1, 0}, {1, 0, 0}, {0, 0, 1}}};      // x-y,x,z

// Operation flags by rotation code.
constexpr int FLAG_TABLE[64][2] = {
    {193, 0}, {123, 8}, {345, 0}, {-248, 0}, {-193, 7}, {-123, 12}, {-345, 7}, {248, 7},
    {185, 1}, {201, 8}, {281, 0}, {67, 0}, {-185, 6}, {-201, 12}, {-281, 7}, {-67, 7},
    {139, 2}, {-221, 16}, {-309, 0}, {-59, 16}, {-139, 5}, {221, 23}, {309, 7}, {59, 23},
    {-131, 4}, {229, 16}, {205, 0}, {256, 16}, {131, 3}, {-229, 23}, {-205, 7}, {-256, 23},
    {-257, 98}, {-295, 16}, {303, 0}, {112, 4}, {257, 99}, {295, 23}, {-303, 7}, {-112, 3},
    {265, 8}, {349, 16}, {-277, 0}, {157, 4}, {-265, 12}, {-349, 23}, {277, 7}, {-157, 3},
    {-299, 8}, {129, 16}, {-339, 0}, {-149, 8}, {299, 12}, {-129, 23}, {339, 7}, {149, 12},
    {353, 8}, {195, 16}, {-209, 0}, {-104, 8}, {-353, 12}, {-195, 23}, {209, 7}, {104, 12},
};

// std::lround rounds halves away from zero, so 0.5 gives 1 and -0.5 gives -1.
int nint(float v) { return static_cast<int>(std::lround(v)); }

// WORK slot s (from 1): the 4x4 augmented matrix column by column, then the
// rotation code and the translation code.
constexpr int SLOT = 20;
// A product is built in slot nacc+1 before it is checked, and nacc can reach 25. WORK must
// therefore hold 25 slots, which is 500 floats.
float* slot(float* WORK, int s) { return WORK + SLOT * (s - 1); }
// The augmented matrix is stored column by column with four rows. The translation column starts at
// index 12, index 15 holds the corner 1, and indices 18 and 19 stay zero.
float& rot_at(float* sl, int i, int j) { return sl[(i - 1) + 4 * (j - 1)]; }
float& tr_at(float* sl, int i) { return sl[(i - 1) + 12]; }
float& rcode_at(float* sl) { return sl[16]; }
float& tcode_at(float* sl) { return sl[17]; }

// Each row becomes 2a + 3b + 4c, the same row code that SGLIST decodes. For the identity the rows
// give 2, 3 and 4, so the code is 162 + 27 + 4 = 193; the inversion gives -193. add_generator
// compares rotations only through this code.
int rot_code(const int R[3][3]) {
  return 81 * (2 * R[0][0] + 3 * R[0][1] + 4 * R[0][2]) + 9 * (2 * R[1][0] + 3 * R[1][1] + 4 * R[1][2]) +
         (2 * R[2][0] + 3 * R[2][1] + 4 * R[2][2]);
}

// With n = 12t, the code is 144 n0 + 12 n1 + n2, that is, the twelfths as base-12 digits. For
// example, (1/2, 0, 1/2) gives 864 + 0 + 6 = 870.
int tr_code(const float t[3]) { return nint(1728.0f * t[0] + 144.0f * t[1] + 12.0f * t[2]); }

void slot_rot(float* sl, int R[3][3]) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) R[i - 1][j - 1] = nint(rot_at(sl, i, j));
}

// Stores a rotation and a translation (already in [0,1)) with their codes.
void SGSTOR(float* WORK, int s, const int R[3][3], const float t[3]) {
  float* sl = slot(WORK, s);
  // The whole slot is cleared so that no earlier contents survive in row 4 or in the unused
  // indices.
  for (int n = 0; n < SLOT; ++n) sl[n] = 0.0f;
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) rot_at(sl, i, j) = static_cast<float>(R[i - 1][j - 1]);
    tr_at(sl, i) = t[i - 1];
  }
  sl[15] = 1.0f;
  rcode_at(sl) = static_cast<float>(rot_code(R));
  tcode_at(sl) = static_cast<float>(tr_code(t));
}

// Product K.I (I applied first) into slot DEST, translations rounded to the
// nearest twelfth.
void SGPROD(float* WORK, int K, int I, int DEST) {
  float* a = slot(WORK, K);
  float* b = slot(WORK, I);
  int R[3][3];
  float t[3];
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      int s = 0;
      // Rotation entries are rounded to integers before they are multiplied. Translations enter as
      // floats and are rounded only at the end.
      for (int k = 1; k <= 3; ++k) s += nint(rot_at(a, i, k)) * nint(rot_at(b, k, j));
      R[i - 1][j - 1] = s;
    }
    float v = 0.0f;
    for (int k = 1; k <= 3; ++k) v += rot_at(a, i, k) * tr_at(b, k);
    v += tr_at(a, i);
    // Adding 7 before rounding keeps the value positive, so fmod returns [0, 1). For example, v =
    // -0.25 gives 81 twelfths, which is 6.75, and the stored value is 0.75.
    const int n = nint((v + 7.0f) * 12.0f);
    t[i - 1] = std::fmod(static_cast<float>(n) / 12.0f, 1.0f);
  }
  SGSTOR(WORK, DEST, R, t);
}

// Translation in whole twelfths (translations are always on twelfths).
int twelfths(float t) { return nint(12.0f * t); }

// ICEN is a reference, so add_generator can set the caller's centric flag. nacc counts the filled
// WORK slots. field identifies the operator field for SGTCHK and its message. deferred holds error
// 18 until the list is finished.
struct Interp {
  int& LAUE;
  int& ICEN;
  int LATT;
  int ERRU;
  float* WORK;
  int field = 0;         // operator field being processed
  int nacc = 0;          // operators accepted so far
  int deferred = 0;      // translation conflict found on the way
};

// Translation conflict between the new operator N and the existing operator E,
// whose rotation codes are equal or opposite.  Returns true for a conflict.
bool SGTCHK(Interp& st, int N, int E, bool negated) {
  float* sn = slot(st.WORK, N);
  float* se = slot(st.WORK, E);
  int d[3];
  // C++ % keeps the sign, so d runs from -11 to 11. Adding a centring component and taking % 12
  // gives 0 when the difference is removed by that vector; for example, -6 plus 6 gives 0.
  for (int i = 1; i <= 3; ++i) d[i - 1] = (twelfths(tr_at(sn, i)) - twelfths(tr_at(se, i))) % 12;
  // When the rotation codes are opposite, the axis test uses the identity's diagonal instead of
  // E's diagonal.
  float* ref = negated ? slot(st.WORK, 1) : se;
  // The centring vectors are in twelfths and indexed by LATT - 1. R lists only the zero vector.
  static const int CENTRINGS[7][4][3] = {
      {{0, 0, 0}},
      {{0, 0, 0}, {0, 6, 6}},
      {{0, 0, 0}, {6, 0, 6}},
      {{0, 0, 0}, {6, 6, 0}},
      {{0, 0, 0}, {6, 6, 6}},
      {{0, 0, 0}, {0, 6, 6}, {6, 0, 6}, {6, 6, 0}},
      {{0, 0, 0}},
  };
  static const int COUNT[7] = {1, 2, 2, 2, 2, 4, 1};
  const int lt = st.LATT >= 1 && st.LATT <= 7 ? st.LATT - 1 : 0;
  for (int c = 0; c < COUNT[lt]; ++c) {
    int e[3];
    for (int i = 0; i < 3; ++i) e[i] = (d[i] + CENTRINGS[lt][c][i]) % 12;
    // An axis counts as reversed when the two diagonal entries sum to 0 or less. A translation
    // difference along a reversed axis is set to zero and not counted.
    auto reversed = [&](int i) { return nint(rot_at(sn, i, i)) + nint(rot_at(ref, i, i)) <= 0; };
    if (reversed(3)) e[2] = 0;
    // For LAUE up to 3, and in fields 2 and 3, the same test applies to x and y. In field 4 of the
    // higher classes, the x and y differences are added and tested as one.
    if (st.LAUE <= 3 || st.field == 2 || st.field == 3) {
      if (reversed(1)) e[0] = 0;
      if (reversed(2)) e[1] = 0;
    } else if (st.field == 4) {
      e[0] = (e[0] + e[1]) % 12;
      e[1] = 0;
    }
    // There is no conflict once any centring vector clears all three components. The message and
    // the true result come only when none does.
    if (e[0] == 0 && e[1] == 0 && e[2] == 0) return false;
  }
  if (st.ERRU > 0) {
    WRITE(st.ERRU,
          "(' Operator ',I2,' generates Matrix',I3,' which has a translation conflict with',"
          "' matrix ',I2)",
          {st.field, N, E});
    for (int s : {N, E}) {
      float* sl = slot(st.WORK, s);
      std::vector<WItem> items{"  Matrix", s, " is"};
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) items.emplace_back(nint(rot_at(sl, i, j)));
      for (int i = 1; i <= 3; ++i) items.emplace_back(tr_at(sl, i));
      items.emplace_back(tcode_at(sl));
      WRITE(st.ERRU, "(A,I3,A,3(I4,2I3),3F5.2,F8.1)", items);
    }
  }
  return true;
}

// Adds the generator in the next free slot and closes the list under
// products.  Returns an error code (14, 15) or 0.
int add_generator(Interp& st) {
  // SGSTOR has already placed the generator in slot nacc+1. If an existing operator has the same
  // rotation code or its negative, nothing is added. The negative sets ICEN, so each rotation is
  // listed once up to inversion; EQPOS and group_operations apply -1 themselves.
  const int s = st.nacc + 1;
  float* sl = slot(st.WORK, s);
  const int rc = nint(rcode_at(sl));
  const int tc = nint(tcode_at(sl));
  for (int e = 1; e < s; ++e) {
    float* se = slot(st.WORK, e);
    const int erc = nint(rcode_at(se));
    if (erc != rc && erc != -rc) continue;
    const bool negated = erc != rc;
    if (negated) st.ICEN = 1;
    // An equal rotation with a different translation code counts as a conflict only if SGTCHK
    // finds one. The conflict is recorded as 18 and does not stop the walk.
    if (nint(tcode_at(se)) != tc && SGTCHK(st, s, e, negated)) st.deferred = 18;
    return 0;
  }
  // A new operator would need slot 25, which is more than 24 matrices, so this is error 14.
  if (s >= 25) return 14;
  st.nacc = s;
  int first = s;
  int last = s;
  // The list is closed in generations. Each operator added in the last pass, from first to last,
  // is multiplied on the left by operators 2 to I, skipping the identity in slot 1. New products
  // are appended, and the pass repeats over them until it adds nothing.
  while (first <= last) {
    for (int I = first; I <= last; ++I) {
      for (int K = 2; K <= I; ++K) {
        const int dest = st.nacc + 1;
        SGPROD(st.WORK, K, I, dest);
        float* sd = slot(st.WORK, dest);
        const int prc = nint(rcode_at(sd));
        const int ptc = nint(tcode_at(sd));
        bool duplicate = false;
        for (int e = 1; e < dest; ++e) {
          float* se = slot(st.WORK, e);
          const int erc = nint(rcode_at(se));
          if (erc == prc) {
            if (nint(tcode_at(se)) != ptc && SGTCHK(st, dest, e, false)) st.deferred = 18;
            duplicate = true;
            break;
          }
          if (erc == -prc) {
            st.ICEN = 1;
            duplicate = true;
            break;
          }
        }
        // A duplicate stays in slot dest and is overwritten by the next product.
        if (duplicate) continue;
        st.nacc = dest;
        // Reaching 25 operators is error 15.
        if (st.nacc >= 25) return 15;
      }
    }
    first = last + 1;
    last = st.nacc;
  }
  return 0;
}

float half_if(bool c) { return c ? 0.5f : 0.0f; }

}  // namespace

// A linear search of FLAG_TABLE by rotation code. It returns -1 when the code is absent, which
// SGINTP reports on the terminal.
int SGFLAG(int IROT) {
  for (const auto& row : FLAG_TABLE)
    if (row[0] == IROT) return row[1];
  return -1;
}

// LATT runs from 1 to 7 for P, A, B, C, I, F and R. All four vectors are cleared first, so vector
// 1 is zero in every case. R uses (1/3, 2/3, 2/3) and (2/3, 1/3, 1/3), and any other LATT gives
// the single zero vector of P.
void SGCENT(int LATT, float CENT[][3], int& NCENT) {
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 3; ++i) CENT[c][i] = 0.0f;
  auto set = [&](int c, float a, float b, float d) {
    CENT[c][0] = a;
    CENT[c][1] = b;
    CENT[c][2] = d;
  };
  switch (LATT) {
    case 2: NCENT = 2; set(1, 0.0f, 0.5f, 0.5f); break;
    case 3: NCENT = 2; set(1, 0.5f, 0.0f, 0.5f); break;
    case 4: NCENT = 2; set(1, 0.5f, 0.5f, 0.0f); break;
    case 5: NCENT = 2; set(1, 0.5f, 0.5f, 0.5f); break;
    case 6:
      NCENT = 4;
      set(1, 0.0f, 0.5f, 0.5f);
      set(2, 0.5f, 0.0f, 0.5f);
      set(3, 0.5f, 0.5f, 0.0f);
      break;
    case 7:
      NCENT = 3;
      set(1, 1.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f);
      set(2, 2.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f);
      break;
    default: NCENT = 1; break;
  }
}

// The symbol is padded or cut to 20 columns first. It returns false at the first illegal
// character, and it stops once four fields are found.
bool split_symbol(std::string_view SYMBOL, std::vector<std::string>& FIELDS) {
  FIELDS.clear();
  const std::string sym = fixed_text(SYMBOL, 20);
  std::string open;
  for (int col = 1; col <= 20 && FIELDS.size() < 4; ++col) {
    const char ch = sym[col - 1];
    const int code = char_code(ch);
    if (code == C_ILLEGAL) return false;
    if (code == C_SEPARATOR) {
      if (!open.empty()) FIELDS.push_back(std::exchange(open, {}));
      continue;
    }
    open += ch;
    // A letter closes its field at once, so 'Pnma' gives P, n, m, a and 'I41/amd' gives I, 41/a,
    // m, d. Other characters collect until four are held or a blank follows.
    if (is_letter(code) || open.size() == 4) FIELDS.push_back(std::exchange(open, {}));
  }
  // A field still open after column 20 is not counted.
  return true;
}

void SGINTP(std::string& SYMBOL, int& LAUE, int& IAXIS, int& ICEN, int& LATT, int& NOPS, int& IPOLAR,
            int OPS[][5][3], float CENT[][3], int& NCENT, int LISTU, int ERRU, float* WORK) {
  LAUE = 0;
  IAXIS = 0;
  ICEN = 0;

  // 1. Clean the symbol: TABs become blanks, runs of blanks become one.
  std::string sym = fixed_text(SYMBOL, 20);
  for (char& ch : sym)
    if (ch == '\t') ch = ' ';
  // Each pair of blanks shifts the rest of the symbol left by one column and shortens L. col stays
  // in place, so runs of any length collapse to one blank.
  int L = static_cast<int>(len_trim(sym));
  for (int col = 1; col <= L;) {
    if (col < 20 && sym[col - 1] == ' ' && sym[col] == ' ') {
      for (int k = col; k < L; ++k) sym[k - 1] = sym[k];
      sym[L - 1] = ' ';
      --L;
    } else {
      ++col;
    }
  }
  assign(SYMBOL, sym);

  int ierr = 0;
  // When ERRU is positive, the symbol and its 48-column message are written. IAXIS = 4 is the only
  // error sign returned, and other outputs keep whatever had been set before the error.
  auto error_exit = [&](int code) {
    if (ERRU > 0)
      WRITE(ERRU, "(1X,A)",
            {"****** Error processing symbol " + sym, fixed_text(MESSAGES[code], 48)});
    IAXIS = 4;
  };

  // 2. Split into fields: FLD(k, f) is the code of character k of field f.
  std::vector<std::string> fields;
  if (!split_symbol(sym, fields)) return error_exit(29);
  // These are sixteen codes, four characters for each of four fields. A 0 marks an empty position,
  // which the operator scan treats as the end of a field.
  int FLD[16] = {};
  auto F = [&](int k, int f) -> int& { return FLD[(k - 1) + 4 * (f - 1)]; };
  int NFLD = static_cast<int>(fields.size());
  for (int f = 1; f <= NFLD; ++f)
    for (int k = 1; k <= static_cast<int>(fields[f - 1].size()); ++k) F(k, f) = char_code(fields[f - 1][k - 1]);

  // 3. Check the fields; a leading minus sign moves behind its digit.
  if (NFLD < 2) return error_exit(1);
  // Codes above C_R are not lattice letters; codes 2 to 8 pass this test.
  if (F(1, 1) > C_R) return error_exit(2);
  // A field '-4' is stored as 4 followed by the minus. The operator scan therefore meets the digit
  // first and tests N == C_MINUS for the bar.
  for (int f = 2; f <= 4; ++f) {
    if (F(1, f) != C_MINUS) continue;
    F(1, f) = F(2, f);
    F(2, f) = C_MINUS;
    // The digit the minus moves behind must be 1 to 6, otherwise this is error 4.
    if (F(1, f) < C_1 || F(1, f) > C_6) return error_exit(4);
  }

  // 4. Lattice.
  static const int LATT_OF_CODE[9] = {0, 0, 4, 3, 2, 1, 6, 5, 7};
  LATT = LATT_OF_CODE[F(1, 1)];
  float TORG[9] = {};
  auto T = [&](int i, int j) { return TORG[(i - 1) + 3 * (j - 1)]; };
  int ICUB = 0;
  int NDGL = 0;

  // 5. Laue class.
  if (LATT == 7) {
    if (F(1, 2) != C_3) return error_exit(3);
    // A trailing R means rhombohedral axes, so 'R -3 m R' (NFLD 4) becomes primitive with LAUE = 4
    // + 3 = 7 (3bar m) and the [111] threefolds seeded. On hexagonal axes, 'R -3 m' gives LAUE = 3
    // + 6 = 9 (3barm1); a trailing H is dropped first.
    if (F(1, NFLD) == C_R) {
      LATT = 1;
      LAUE = NFLD + 3;
      --NFLD;
      ICUB = 1;
    } else {
      if (F(1, NFLD) == C_H) --NFLD;
      LAUE = NFLD + 6;
    }
  } else {
    // SGLAUE fills TORG with the origin translations that the generators below read through T.
    SGLAUE(NFLD, FLD, TORG, LATT, LAUE, IAXIS, 0, ierr, ICUB, NDGL);
    if (ierr) return error_exit(ierr);
  }

  // 6. Centring vectors.
  SGCENT(LATT, CENT, NCENT);

  // 7. Start the list with the identity (and the threefold axes about [111]).
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  SGSTOR(WORK, 1, ROT_IDENT.r, zero);
  Interp st{LAUE, ICEN, LATT, ERRU, WORK};
  st.nacc = 1;
  // The identity and the two [111] threefolds already form a closed set, so they are stored
  // without add_generator.
  if (ICUB == 1) {
    SGSTOR(WORK, 2, ROT_ZXY.r, zero);
    SGSTOR(WORK, 3, ROT_YZX.r, zero);
    st.nacc = 3;
  }

  // 8. Walk the operator fields.
  const int A2 = F(1, 2), A3 = F(1, 3), A4 = F(1, 4), B2 = F(2, 2);
  auto is_digit = [](int code, int n) { return code == C_1 + n - 1; };
  for (int f = 2; f <= NFLD; ++f) {
    st.field = f;
    // A field with an empty first position is error 6.
    if (F(1, f) == 0) return error_exit(6);
    const int N = F(2, f);
    int pos = 1;
    while (pos <= 3 && F(pos, f) != 0) {
      // After the first operator of a field, only a plane behind a slash gives another generator.
      // Digits in between, such as a screw subscript, are stepped over, a letter before the slash
      // is error 16, and a field without a slash ends. In '21/c' the 2 builds a twofold axis, and
      // the scan then passes the 1, finds the slash and builds the c glide.
      if (pos > 1) {
        int p = pos;
        bool found = false;
        bool ended = false;
        while (p <= 3 && F(p, f) != C_SLASH) {
          const int q = F(p, f);
          if (q == 0) {
            ended = true;
            break;
          }
          if (q < C_1) return error_exit(16);
          ++p;
        }
        if (ended) break;
        if (p <= 3) found = true;
        if (!found) break;
        // A slash followed by nothing, or by a code below 2, is error 17.
        if (F(p + 1, f) < 2) return error_exit(17);
        pos = p + 1;
      }
      const int q = F(pos, f);
      // kind = |code - 5| turns a, b, c, m, n and d (codes 4, 3, 2, 9, 10, 11) into 1, 2, 3, 4, 5
      // and 6. The digits 1 to 6 (codes 12 to 17) become 7 to 12. P gives 0 and '.' gives 16, and
      // both are error 7.
      const int kind = std::abs(q - 5);
      if (kind == 0 || kind > 15) return error_exit(7);
      // A 5-axis, or a "-", "/" or "H" where an operator must stand, names no
      // symmetry element: the symbol is refused.
      if (kind == 11) return error_exit(25);
      if (kind >= 13) return error_exit(16);

      // build is cleared for a 1, a -1 and the threefolds already seeded, since these add no
      // generator.
      bool build = true;
      const Rot* R = nullptr;
      float t[3] = {0.0f, 0.0f, 0.0f};
      if (kind <= 5) {
        // Mirror and glide planes: 1 a, 2 b, 3 c, 4 m, 5 n.
        const bool ga = kind == 1, gb = kind == 2, gc = kind == 3, gn = kind == 5;
        // The orientation of a plane follows from its field and class. In a one-field symbol it is
        // normal to b. In field 2 of the lower classes it is normal to a. In field 3 it is normal
        // to b, except that tetragonal symbols give a plane normal to a and trigonal or hexagonal
        // symbols give -x+y, y, z.
        if (f == 2 && LAUE <= 3 && NFLD == 2) {
          if (gb) return error_exit(9);
          R = &ROT_MY;
          t[0] = half_if(ga || gn);
          t[1] = T(2, 2);
          t[2] = half_if(gc || gn);
        } else if (f == 2 && LAUE <= 3) {
          if (ga) return error_exit(8);
          R = &ROT_MX;
          t[0] = T(1, 1);
          t[1] = half_if(gb || gn);
          t[2] = half_if(gc || gn);
        } else if (f == 3 && LAUE != 7 && (A2 == C_3 || A2 == C_6)) {
          R = &ROT_M120;
          t[2] = half_if(gc);
        } else if (f == 3 && LAUE != 7 && A2 != C_4) {
          if (gb) return error_exit(9);
          R = &ROT_MY;
          t[0] = half_if(ga || gn);
          t[1] = T(2, 2);
          t[2] = half_if(gc || gn);
        } else if (f == 3 && LAUE != 7) {
          if (ga) return error_exit(8);
          R = &ROT_MX;
          t[0] = T(1, 1);
          t[1] = half_if(gb || gn);
          t[2] = half_if(gc || gn);
        } else if ((f == 4 || LAUE == 7) &&
                   (A3 == C_3 || A2 == C_3 || A2 == C_4 || A2 == C_6)) {
          R = &ROT_MXY;
          t[0] = T(2, 2);
          t[1] = -T(2, 2);
          t[2] = half_if(gc || gn);
          if (ga || gb || gn || (gc && LAUE == 7)) {
            const float add = (LATT == 4 || LATT == 6) ? 0.25f : 0.5f;
            t[0] += add;
            t[1] += add;
          }
        } else {
          if (gc) return error_exit(10);
          R = &ROT_MZ;
          t[0] = half_if(ga || gn);
          t[1] = half_if(gb || gn);
          t[2] = T(3, 3);
          // In 63/m the mirror normal to c carries z + 1/2.
          if (f == 2 && A2 == C_6 && B2 == C_3) t[2] = 0.5f;
        }
      } else if (kind == 6) {
        // Diamond glide.
        if (LATT == 1) return error_exit(11);
        // v picks the centring vector whose half the glide takes. It is vector 2 for A, B, C or I.
        // For F (NCENT 4) it is vector 3, (1/2, 0, 1/2), for planes normal to b and vector 4,
        // (1/2, 1/2, 0), for planes normal to c. For example, field 2 of F d d d gives a plane
        // normal to a with (0, 1/4, 1/4).
        int v = 2;
        if (f == 2 && LAUE <= 3 && NFLD == 2) {
          if (NCENT == 4) v = 3;
          R = &ROT_MY;
          t[0] = CENT[v - 1][0] / 2.0f;
          t[2] = CENT[v - 1][2] / 2.0f;
        } else if (f == 2 && LAUE <= 3) {
          R = &ROT_MX;
          if (NDGL == 2) t[0] = 0.25f;
          t[1] = CENT[v - 1][1] / 2.0f;
          t[2] = CENT[v - 1][2] / 2.0f;
        } else if (f == 3) {
          if (NCENT == 4) v = 3;
          R = &ROT_MY;
          t[0] = CENT[v - 1][0] / 2.0f;
          if (NDGL == 2) t[1] = 0.25f;
          if (LAUE == 5) t[1] = T(2, 1);
          t[2] = CENT[v - 1][2] / 2.0f;
        } else if (f == 4 && (A2 == C_4 || A3 == C_3)) {
          R = &ROT_MXY;
          // A 2 in field 3, as in I -4 2 d, gives the diagonal d glide (0, 1/2, 1/4). Otherwise it
          // gives (1/4, 1/4, 1/4).
          if (A3 == C_2) {
            t[0] = 0.0f;
            t[1] = 0.5f;
          } else {
            t[0] = 0.25f;
            t[1] = 0.25f;
          }
          t[2] = 0.25f;
        } else {
          if (NCENT == 4) v = 4;
          R = &ROT_MZ;
          t[0] = CENT[v - 1][0] / 2.0f;
          t[1] = CENT[v - 1][1] / 2.0f;
          if (NDGL == 2) t[2] = 0.25f;
        }
      } else if (kind == 7) {
        // A onefold axis; "-1" is the inversion.
        build = false;
        // A -1 only sets the centric flag. The inversion is never stored as an operator, and pos
        // steps past the minus.
        if (N == C_MINUS) {
          ICEN = 1;
          ++pos;
        }
      } else if (kind == 8) {
        // Twofold axes.
        if (N == C_MINUS) return error_exit(19);
        // In a one-field symbol the axis runs along b; in field 2 of a longer symbol it runs along
        // a. A 21 adds 1/2 along the axis, and the other components come from TORG.
        if (f == 2 && NFLD == 2) {
          R = &ROT_2Y;
          t[0] = T(1, 2);
          t[1] = half_if(is_digit(N, 1));
          t[2] = T(3, 2);
        } else if (f == 2) {
          R = &ROT_2X;
          t[0] = half_if(is_digit(N, 1) || is_digit(N, 3));
          t[1] = T(2, 1);
          t[2] = T(3, 1);
        } else if (f == 3 && LAUE == 7) {
          R = &ROT_2XYB;
        } else if (f == 3 && A2 == C_3) {
          R = &ROT_2XY;
          t[0] = T(2, 1) + half_if(is_digit(N, 1));
          t[1] = -T(2, 1);
          t[2] = T(3, 1);
        } else if (f == 3 && A2 == C_6 && A4 != C_1) {
          R = &ROT_2100;
        } else if (f == 3) {
          R = &ROT_2Y;
          t[0] = (A2 == C_M && A4 == C_N) ? 0.5f : T(1, 2);
          t[1] = half_if(is_digit(N, 1));
          t[2] = T(3, 2);
        } else if ((is_letter(A2) || A2 == C_1 || A2 == C_2) && A3 != C_3) {
          R = &ROT_2Z;
          t[0] = T(1, 3);
          t[1] = T(2, 3);
          t[2] = half_if(is_digit(N, 1) || is_digit(N, 3) || is_digit(N, 5));
        } else if (A2 != C_4) {
          R = &ROT_2120;
        } else {
          R = &ROT_2XY;
          t[0] = T(2, 1) + half_if(is_digit(N, 1));
          t[1] = -T(2, 1);
          t[2] = T(3, 1);
        }
      } else if (kind == 9) {
        // Threefold axes.
        if (f == 2 && LAUE >= 8) {
          R = &ROT_3Z;
          // 31 and 32 give z + 1/3 and z + 2/3. -3 sets ICEN and steps past the minus.
          if (is_digit(N, 1)) t[2] = 1.0f / 3.0f;
          if (is_digit(N, 2)) t[2] = 2.0f / 3.0f;
          if (N == C_MINUS) {
            ICEN = 1;
            ++pos;
          }
        } else if (f == 4 && LAUE >= 8) {
          // A threefold in field 4 of a trigonal or hexagonal symbol is error 25.
          return error_exit(25);
        } else {
          // Cubic and rhombohedral-axes symbols start with the threefold axes.
          build = false;
          if (N == C_MINUS) {
            ICEN = 1;
            ++pos;
          }
        }
      } else if (kind == 10) {
        // Fourfold axes.
        if (f != 2) return error_exit(12);
        // -4 is y, -x, -z, and its whole translation comes from column 3 of TORG. 4n adds n/4
        // along z.
        if (N == C_MINUS) {
          R = &ROT_M4Z;
          t[0] = T(1, 3);
          t[1] = T(2, 3);
          t[2] = T(3, 3);
          ++pos;
        } else {
          R = &ROT_4Z;
          t[0] = T(1, 3);
          t[1] = T(2, 3);
          if (is_digit(N, 1)) t[2] = 0.25f;
          if (is_digit(N, 2)) t[2] = 0.5f;
          if (is_digit(N, 3)) t[2] = 0.75f;
        }
      } else {
        // Sixfold axes (kind 12).
        if (f != 2) return error_exit(13);
        if (N == C_MINUS) {
          R = &ROT_M6Z;
          // -6 carries z + 1/2 when a c glide stands in field 3 or field 4.
          t[2] = half_if(A3 == C_C || A4 == C_C);
          ++pos;
        } else {
          R = &ROT_6Z;
          // 6n adds n/6 along z, so 63 gives 1/2.
          for (int n = 1; n <= 5; ++n)
            if (is_digit(N, n)) t[2] = static_cast<float>(n) / 6.0f;
        }
      }

      if (build) {
        // TORG entries can be negative, such as -0.75 or -T(2,2). Adding 7 and taking fmod brings
        // them into [0, 1), as SGSTOR and tr_code expect: -0.75 becomes 0.25.
        for (float& c : t) c = std::fmod(c + 7.0f, 1.0f);
        SGSTOR(WORK, st.nacc + 1, R->r, t);
        // The generator sits in slot nacc+1, which add_generator either accepts with its closure
        // or leaves to be overwritten.
        const int e = add_generator(st);
        if (e) return error_exit(e);
      }
      ++pos;
    }
  }

  // 12. Fill OPS.
  NOPS = st.nacc;
  for (int k = 1; k <= NOPS; ++k) {
    float* sl = slot(WORK, k);
    int R[3][3];
    slot_rot(sl, R);
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) OPS[k - 1][j - 1][i - 1] = R[i - 1][j - 1];
      // OPS[k][j][i] is element (i+1, j+1), stored column by column. The translation goes into
      // twelfths with +144.1, which keeps the value positive and lifts a value just below a whole
      // twelfth. For example, 0.4999999 gives int(150.0999988) = 150, and 150 % 12 = 6.
      OPS[k - 1][3][i - 1] = static_cast<int>(12.0f * tr_at(sl, i) + 144.1f) % 12;
    }
    // The fifth row of OPS holds the rotation code, the translation code and the flag from SGFLAG.
    OPS[k - 1][4][0] = nint(rcode_at(sl));
    OPS[k - 1][4][1] = nint(tcode_at(sl));
    OPS[k - 1][4][2] = SGFLAG(OPS[k - 1][4][0]);
    if (OPS[k - 1][4][2] == -1)
      WRITE(TERMINAL_OUT, "(A,I3)", {" ***** ERROR in defining operation flags", k});
  }

  // 13. Finish.
  SGLIST(SYMBOL, OPS, LAUE, IAXIS, ICEN, LATT, NOPS, IPOLAR, CENT, NCENT, LISTU);
  // A lattice still R here is on hexagonal axes, because rhombohedral axes were turned into P. It
  // is marked with IAXIS = -1 after the listing.
  if (LATT == 7) IAXIS = -1;
  // A deferred conflict is reported only now, after OPS and the listing are complete. The results
  // therefore stay filled in although IAXIS becomes 4.
  if (st.deferred) error_exit(st.deferred);
}

}  // namespace torv
