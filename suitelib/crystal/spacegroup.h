// Space groups: the symbol interpreter, the group listing, equivalent
// positions and operator codes.  The magnetic spin flips (they ask questions)
// are in dialogue/spin.h, the space-group reader of an experiment file in
// expfile/getsgp.h.
//
// Array layouts follow the suite's column-by-column convention:
//   OPS  int[24][5][3]  OPS[k-1][j-1][i-1] is element (i, j) of operator k:
//        j = 1..3 the rotation R(i,j) (so &OPS[k-1][0][0] is R as a
//        column-by-column int matrix), j = 4 the translation in twelfths
//        (0..11), and in column 5: row 1 the rotation code, row 2 the
//        translation code, row 3 the operation flag (-1 when unknown).
//   CENT float[4][3]    CENT[c-1][i-1] is component i of centring vector c;
//        vector 1 is (0,0,0).
//   XYZ  float[][3]     one position per row.
// Operator 1 is always the identity.  With ICEN = 1 the inverted operators
// (-R, -t) are implied.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

namespace torv {

inline constexpr int SG_MAXOPS = 24;
inline constexpr int SG_WORKLEN = 500;   // 25 operator slots of 20 floats
inline constexpr int SG_MAXPOS = 192;    // 24 operators x 4 centrings x 2

// The space-group record a program keeps for its phase.
struct SGDATA {
  int ICEN = 0;    // 1: the group contains the inversion through the origin
  int NOPS = 0;    // number of operators, 1..24
  int LATT = 0;    // 1 P, 2 A, 3 B, 4 C, 5 I, 6 F, 7 R (hexagonal axes)
  int NCENT = 0;   // number of centring vectors, 1..4
  int LAUE = 0;    // Laue class 1..14
  int IPOLAR = 0;  // polar-axes code 0..8
  int IAXIS = 0;   // 0 none, 1..3 monoclinic unique axis, -1 R, 4 rejected
  int OPS[SG_MAXOPS][5][3] = {};
  float CENT[4][3] = {};
};

// Interprets the 20-character Hermann-Mauguin SYMBOL (returned cleaned: TABs
// made blanks, runs of blanks reduced to one).  LISTU > 0 lists the group on
// that unit; ERRU > 0 reports a rejected symbol there.  WORK is scratch of
// SG_WORKLEN floats.  A rejected symbol gives IAXIS = 4.
void SGINTP(std::string& SYMBOL, int& LAUE, int& IAXIS, int& ICEN, int& LATT, int& NOPS,
            int& IPOLAR, int OPS[][5][3], float CENT[][3], int& NCENT, int LISTU, int ERRU,
            float* WORK);

// Cuts the cleaned 20-column SYMBOL into its fields as the interpreter does:
// blanks separate fields, a letter or a fourth character closes one, at most
// four fields are taken, and a field still open after column 20 is not one.
// FIELDS receives the fields' characters as written.  False for a character
// that no symbol holds (before the fourth field is complete).
bool split_symbol(std::string_view SYMBOL, std::vector<std::string>& FIELDS);

// Laue class, unique axis, cubic start, d-glide count and origin-translation
// table of a symbol whose lattice is not R.  FLD is the field table, 4 codes
// per field, FLD[(k-1) + 4*(f-1)] the code of character k of field f;
// TORG is 3x3 column by column, TORG[(i-1) + 3*(j-1)] = TORG(i,j).  IERR
// receives 20, 21 or 23 on error.  LUNIT is not used.
void SGLAUE(int NFLD, const int* FLD, float* TORG, int LATT, int& LAUE, int& IAXIS, int LUNIT,
            int& IERR, int& ICUB, int& NDGL);

// Centring vectors of lattice type LATT.
void SGCENT(int LATT, float CENT[][3], int& NCENT);

// Operation flag of a rotation code, -1 when the rotation is not a
// crystallographic one of the table.
int SGFLAG(int IROT);

// Computes IPOLAR and, for LUNIT > 0, lists the group on LUNIT.
void SGLIST(std::string_view SYMBOL, int OPS[][5][3], int LAUE, int IAXIS, int ICEN, int LATT,
            int NOPS, int& IPOLAR, const float CENT[][3], int NCENT, int LUNIT);

// Equivalent positions of X.  NPOS = -1 on entry keeps every position (a
// coincident one gets the code 0); any other value drops coincident ones.
// On return NPOS positions are in XYZ and ICODE; the code of a position is
// (k + 100 (c-1)) (1 - 2v) for operator k, centring c, v = 1 when inverted.
void EQPOS(const float* X, int ICEN, int NOPS, int OPS[][5][3], int NCENT, const float CENT[][3],
           int& NPOS, float XYZ[][3], int* ICODE);

// Balanced-ternary matrix code of each operator's rotation.
void MATCOD(int NOPS, int OPS[][5][3], int* IOPC);

// Operator matrix codes, equivalent-position codes, the index of each
// position's signed rotation in the magnetic rotation table (65 when absent)
// and its determinant.
void SYMCOD(int ICEN, int NOPS, int OPS[][5][3], int NCENT, const float CENT[][3], int* IOPC,
            int& NPOS, int* ICODE, float* DET, int* ITAB);

// One operation x' = R x + T of a space group: R[i][j] the element in row i,
// column j; T in twelfths, reduced to 0..11.
struct SymOp {
  int R[3][3] = {};
  int T[3] = {};
  friend auto operator<=>(const SymOp&, const SymOp&) = default;
};

// Every operation of the group SG holds: each operator with each centring
// vector, and each of these inverted when ICEN is 1, translations reduced
// into the cell, sorted, without repeats.  Two groups are the same set of
// operations modulo lattice translations, at the same origin, exactly when
// these lists are equal.
std::vector<SymOp> group_operations(const SGDATA& SG);

}  // namespace torv
