// Hidden-outline search: which projected outlines of atoms and bonds lie in
// front of the atom or bond about to be drawn.
#pragma once

namespace torv {

inline constexpr int MAXBLS = 599;  // bond outline records; record 600 is the work record
inline constexpr int MAXHEL = 20;   // hiding ellipses
inline constexpr int MAXHBN = 30;   // hiding bonds

// The bond outline table.
struct BNDOUT {
  int NBLST = 0;                       // number of bond records
  float BLIST[MAXBLS + 1][9] = {};     // BLIST(1..9,k) at [k-1]: 4 corners (x, y), code I1*1000+I2
};

// The hiding tables of the object being drawn.
struct HIDTAB {
  int NHELL = 0;                      // hiding ellipses
  float HELL[MAXHEL][6] = {};         // q11, q12, q13, q22, q23, q33 of each
  int NHBND = 0;                      // hiding bonds
  float HBLIN[MAXHBN][4][3] = {};     // HBLIN(1..3,e,k) at [k-1][e-1]: normalised edge lines
  int HBNDNO[MAXHBN] = {};            // BLIST record of each hiding bond
};

extern BNDOUT bndout;
extern HIDTAB hidtab;

// Fills the hiding tables for the atom at drawing-order number IPOS; NHID is
// the number of hiders, -1 when the atom is hidden completely.
// Reads: DRWARR, ORIENT, DRWLIS, BNDOUT, HIDTAB.
// Writes: HIDTAB.
void HIDATM(int IPOS, int& NHID);

// For the bond between drawing-order numbers I1 < I2 whose end curves are in
// ELLXY: with INUM < 21 fills the hiding tables, else adds its outline record.
// Reads: DRWINS, DRWARR, ORIENT, DRWLIS, ELLWRK, BNDOUT, HIDTAB.
// Writes: DRWINS, BNDOUT, HIDTAB.
void HIDBND(int I1, int I2, int& NHID);

// One bond record KB against the atom outline LPOS (MODE < 0: the bond may
// hide the atom; MODE > 0: the atom may hide the bond).
// Reads: DRWARR, ORIENT, DRWLIS, BNDOUT, HIDTAB.
// Writes: HIDTAB.
void HIDTST(int KB, int LPOS, int& IFLAG, int& MODE);

// Conic Q (3x3, column by column) of an outline record shrunk by TOL, and its
// centre C = (cx, cy, 1).
// Reads: none.
// Writes: none.
void OUTCON(const float REC[7], float Q[9], float C[3], float TOL);

}  // namespace torv
