// The storage areas that KIVEL's command loop, editors, phase loader and
// drawing engine share.  One global instance of each.
//
// Index mapping: the 1-based arrays of the model are 0-based here, element
// (i) at [i-1]; two-dimensional arrays are stored column by column, so
// element (i,j) of an (n,m) array is at [(j-1)*n + (i-1)], and a 3x3 matrix is
// a float[9] in the same order (the layout MULMM and friends expect).
// Per-atom or per-position tables are arrays of rows: X(i,k) is x[k-1][i-1],
// which is the same column-major storage.
#pragma once

#include <string>

namespace torv {

// Largest sizes of the model.
inline constexpr int MAXND = 1000;   // drawing-array positions
inline constexpr int MAXAT = 500;    // atoms of a phase, pseudo-atoms included
inline constexpr int MAXTYP = 9;     // atom types
inline constexpr int MAXBND = 10;    // bond-selection controls
inline constexpr int MAXSYM = 96;    // symmetry operators
inline constexpr int MAXPARM = 140;  // instruction parameters

// The drawing-instruction interface.
struct DRWINS {
  int IERR = 0;              // engine error code; 0 = none
  int IGRP = 0;              // instruction group: 4 model building, 7 plotting
  int INUM = 0;              // instruction number within the group
  // PARM(1..140) at [0..139].  Double precision because the model
  // instructions pass atom designator codes here: a code of atom 168 or
  // later exceeds 2^24 and would lose its last digits in a float.
  double PARM[MAXPARM] = {};
};

// Cell and metric of the loaded phase.
struct CRYSTL {
  float CELL[9] = {};   // a, b, c; cos alpha, cos beta, cos gamma; alpha, beta, gamma
  float GMET[9] = {};   // metric tensor
  float RGMET[9] = {};  // reciprocal metric tensor
  float UNITM[9] = {};  // the unit matrix
  float GTMAT[9] = {};  // GMET x TRMAT
  float GTREF[9] = {};  // GMET x TRREF
};

// One position record: the atom designator code and x, y, z.  The code is
// held in double precision so that it stays exact for every atom number (a
// float holds integers exactly only up to 2^24, atom 167); the coordinates
// stay single precision.
struct DRWREC {
  double ADC = 0.0;     // DRWPOS(1,k): the code, an integer value
  float XYZ[3] = {};    // DRWPOS(2..4,k): x, y, z
};

// The drawing array.
struct DRWARR {
  int ND = 0;               // number of positions
  DRWREC DRWPOS[MAXND];     // slot k at [k-1]
  DRWREC CURPOS;            // one position record; CURPOS.XYZ is also a work vector
};

// The bond-selection controls.
struct BNDSEL {
  int NBOND = 0;                // number of controls
  int IBND[MAXBND][5] = {};     // IBND(1..5,c) at [c-1][0..4]
  float BNDR[MAXBND][3] = {};   // BNDR(1..3,c) at [c-1][0..2]: D-min, D-max, radius
};

// Atoms and symmetry of the loaded phase as the engine uses them.
struct ATMTAB {
  int NAT = 0;                      // atoms, the two pseudo-atoms included
  int NSYM = 0;                     // operators in OPMAT, OPTRN
  float XYZ[MAXAT + 1][3] = {};     // XYZ(1..3,0..500) at [k][0..2]; XYZ(.,0) is the view point
  float (&VIEWPT)[3] = XYZ[0];      // the view point: one and the same storage as XYZ(.,0)
  float THERM[MAXAT][9] = {};       // THERM(1..9,k) at [k-1]: principal axes, column by column
  float ROOTS[MAXAT][3] = {};       // r.m.s. displacements along the THERM columns
  std::string ATLAB[MAXAT];         // CHARACTER*8 labels
  int COLATM[MAXAT] = {};           // colour number of each atom
  // OPMAT(1..3,1..3,s) at [s-1], column by column, holds the transpose of
  // the rotation R of operator s: the image of x is
  //   image(i) = OPTRN(i,s) + sum over j of OPMAT(j,i,s) x(j),
  // so that OPMAT[s-1][3*(i-1) + (j-1)] is R(i,j): the nine numbers are R
  // row by row.
  float OPMAT[MAXSYM][9] = {};
  float OPTRN[MAXSYM][3] = {};      // OPTRN(1..3,s) at [s-1]

  ATMTAB();
  ATMTAB(const ATMTAB&) = delete;
  ATMTAB& operator=(const ATMTAB&) = delete;
};

// The phase as read from the experiment file.
struct PHASIN {
  float CELLIN[6] = {};             // a, b, c, alpha, beta, gamma
  float GIN[9] = {};                // metric tensor of that cell
  float FLIP[12] = {};              // spin-flip flags
  int NATPH = 0;                    // atoms kept, pseudo-atoms included; 0 = no phase
  float XYZIN[MAXAT][3] = {};       // fractional coordinates
  float AMOM[MAXAT][3] = {};        // magnetic moments Mx, My, Mz
  float UIJ[MAXAT][6] = {};         // U11, U22, U33, U12, U13, U23
  bool ANISO[MAXAT] = {};           // the displacement record is anisotropic (its first flag is not "I")
  std::string PHNAME;               // CHARACTER*66
  std::string ATYPE[MAXAT];         // CHARACTER*8
  std::string LABEL[MAXAT];         // CHARACTER*8
  std::string TYPNAM[MAXTYP];       // CHARACTER*8; "_" + 7 blanks after the last type
  int COLTYP[MAXTYP] = {};          // colour number of each type
  float SIZTYP[MAXTYP] = {};        // size of each type

  PHASIN();
};

// Orientation, projection and scales.
struct ORIENT {
  float TRMAT[9] = {};    // drawing axes as fractional-coordinate vectors (columns)
  float TRREF[9] = {};    // the stereo frame
  float TRWRK[9] = {};    // work matrix of the drawing routines
  float UVEC[3] = {};     // reference vector u (also work space of the drawing)
  float VVEC[3] = {};     // reference vector v (also work space of the drawing)
  float WVEC[3][3] = {};  // WVEC(1..3,1..3) at [j-1][i-1]
  float DVIEW = 60.0f;    // viewing distance in cm; 0 = parallel projection
  float FITSCL = 1.0f;    // drawing scale in cm per Angstrom
  float ELSCAL = 1.54f;   // ellipsoid scale for the chosen probability
  float DRWSCL = 1.54f;   // FITSCL x ELSCAL
  float EDGDST = 0.0f;    // distance of the last projected point to the plot edge
};

// The plot area and title.
struct PLTARE {
  float PLTSIZ[2] = {25.0f, 19.0f};  // width and height in cm
  float PLTCEN[2] = {12.5f, 9.5f};   // drawing origin on the plot
  std::string TITLE;                 // CHARACTER*80

  PLTARE();
};

extern DRWINS drwins;
extern CRYSTL crystl;
extern DRWARR drwarr;
extern BNDSEL bndsel;
extern ATMTAB atmtab;
extern PHASIN phasin;
extern ORIENT orient;
extern PLTARE pltare;

// Puts every area back to its state before the start-up of a run (all
// zeros and blank texts, the start values of the tables above) and forgets
// what the editors read of the experiment file, so that tests begin from a
// clean program.
void reset_kivel_state();

}  // namespace torv
