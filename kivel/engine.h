// The drawing-engine routines that the command loop, the phase loader and the
// editors call, and those the engine's own parts share.  Instruction
// parameters travel in DRWINS (state.h); errors are reported by the engine
// through ENGERR, which leaves IERR at 0.
//
// Each declaration of the engine names the storage areas the routine shares
// with the rest of KIVEL (those of state.h and the work areas of the engine's
// parts), the routines it calls included: "Reads" every area it takes values
// from, a work area it fills itself first included; "Writes" every area it
// changes; "none" when it keeps to its arguments and its own file.
#pragma once

#include <string_view>

namespace torv {

// ---- Model-building editor and atom-designator dialogue ----

// The model editor (command M): loads the stored drawing array of the phase,
// holds its dialogue unless AUTO is 1 and positions were stored, and writes
// the array back when it changed it (drawing_records.h).  AUTO is set to 0
// when the editor holds its dialogue.
// Reads: DRWINS, CRYSTL, DRWARR, BNDSEL, ATMTAB, ORIENT.
// Writes: DRWINS, DRWARR.
void MODEDT(int IEXP, int IPHASE, int& AUTO);

// Asks the first and last atom numbers of a range (WHAT " origin" or
// " target"), each within 1 to NAT, into P(I) and P(I+1) (P[I-1], P[I]).
// Reads: none.
// Writes: none.
void ASKANR(std::string_view WHAT, int I, int NAT, double* P);

// ---- Drawing array, atom designator codes and model instructions ----

// Fractional position of an atom designator code; sets IERR on a bad code
// and then leaves XYZ unchanged.
// Reads: ATMTAB.
// Writes: DRWINS.
void ADCPOS(double ADC, float XYZ[3]);

// Performs the model instruction in IGRP, INUM, PARM.
// Reads: DRWINS, CRYSTL, DRWARR, BNDSEL, ATMTAB, ORIENT.
// Writes: DRWINS, DRWARR.
void DRWMOD();

// ---- Orientation and best view ----

// Performs the orientation instruction in INUM: 2 rotation, 3 stereo
// rotation, 5 centroid, 6 centroid and best view, 11 drawing list.
// Reads: DRWINS, CRYSTL, DRWARR, BNDSEL, ATMTAB, ORIENT, PLTARE, DRWLIS, DRWSET, ELLWRK, BNDWRK, BNDOUT, HIDTAB, CLPSTA.
// Writes: DRWINS, CRYSTL, DRWARR, ATMTAB, ORIENT, DRWLIS, DRWSET, ELLWRK, BNDWRK, BNDOUT, HIDTAB, CLPSTA.
void VIEWIN();

// Orthonormal frame T from the two reference vectors V1, V2.
// Reads: CRYSTL.
// Writes: DRWINS.
void REFVEC(float V1[3], float V2[3], float T[9], int IFLAG);

// Asks for the reference vectors u and v until they are usable.
// Reads: none.
// Writes: none.
void ASKUV(float U[3], float V[3]);

// Cross product Z of X and Y.
// Reads: CRYSTL.
// Writes: none.
void CROSS3(const float X[3], const float Y[3], float Z[3], int IFLAG);

// Unit vector Y along X.
// Reads: CRYSTL.
// Writes: DRWINS.
void UNITV(const float X[3], float Y[3], int IFLAG);

// Eigenvalues (ascending) and eigenvectors (columns) of a general real 3x3
// matrix with real eigenvalues; the result code is left in IERR.
// Reads: DRWINS, CRYSTL.
// Writes: DRWINS.
void EIGEN3(const float A[9], float EVAL[3], float EVEC[9]);

// ---- Markers, cursor labels and drawing error messages ----

// Reports IERR for the code ADC (or 0) and instruction number INSTR; sets
// IERR = 0.
// Reads: DRWINS.
// Writes: DRWINS.
void ENGERR(double ADC, int INSTR);

// Between these two calls (one plot) an error met again for the same
// instruction is not reported again but counted; the end reports each
// repeated error once more with the number of its cases ("... 1,615 bonds
// left out").
// Reads: none.
// Writes: none.
void begin_plot_reports();
// Reads: none.
// Writes: none.
void end_plot_reports();

// Places atom labels of height SIZE cm with the cursor until the user types X.
// Reads: DRWINS, CRYSTL, DRWARR, ATMTAB, ORIENT, PLTARE, DRWSET, MRKSTA.
// Writes: DRWINS, DRWARR, ORIENT, DRWSET, MRKSTA.
void CURLAB(float SIZE);

// ---- Drawing defaults, fit, drawing list and projection ----

// Start-up values of the drawing settings.
// Reads: none.
// Writes: DRWINS, DRWARR, BNDSEL, ATMTAB, ORIENT, PLTARE, DRWLIS, DRWSET, BNDOUT, HIDTAB.
void DRWDEF();

// Fits the drawing array into the plot area (INUM 4 or 5).
// Reads: DRWINS, CRYSTL, DRWARR, ATMTAB, ORIENT, PLTARE, DRWSET.
// Writes: DRWINS, DRWARR, ORIENT, PLTARE, DRWLIS, DRWSET, BNDOUT, HIDTAB.
void FITPLT();

// MODE 0 (or negative) empties the drawing list; MODE 1 builds it.
// Reads: DRWINS, CRYSTL, DRWARR, BNDSEL, ATMTAB, ORIENT, PLTARE, DRWLIS, DRWSET, ELLWRK, BNDWRK, BNDOUT, HIDTAB, CLPSTA.
// Writes: DRWINS, DRWARR, ORIENT, DRWLIS, DRWSET, ELLWRK, BNDWRK, BNDOUT, HIDTAB, CLPSTA.
void DRWLST(int MODE);

// Drawing coordinates XYZD of one position.
// Reads: DRWINS, CRYSTL, DRWARR, ATMTAB, ORIENT, DRWSET.
// Writes: DRWINS, DRWARR, DRWSET.
void PRJPOS(double ADC, float XYZD[3], int IFLAG);

// Plot position XY of a point in drawing coordinates; sets EDGDST.
// Reads: ORIENT, PLTARE.
// Writes: ORIENT.
void PERSP(const float XYZD[3], float XY[2]);

// ---- Thermal ellipsoids ----

// Draws the ellipsoids and labels of all positions (INUM 11 to 14).
// Reads: DRWINS, CRYSTL, DRWARR, ATMTAB, ORIENT, PLTARE, DRWLIS, DRWSET, ELLWRK, BNDOUT, HIDTAB, CLPSTA.
// Writes: DRWINS, DRWARR, ORIENT, DRWSET, ELLWRK, HIDTAB, CLPSTA.
void ELLDRW();

// Fills the ellipse points from the semi-diameters, NLEV halving steps.
// Reads: DRWSET, ELLWRK.
// Writes: ELLWRK.
void ELLPTS(int NLEV);

// The ellipsoid scale for the probability level P; resets P to 0.5 when it
// is out of range.
// Reads: none.
// Writes: none.
float PRBSCL(float& P);

// ---- Bonds ----

// All bonds of the drawing array (INUM 12 draw, 22 build the table).
// Reads: DRWINS, CRYSTL, DRWARR, BNDSEL, ATMTAB, ORIENT, PLTARE, DRWLIS, DRWSET, ELLWRK, BNDWRK, BNDOUT, HIDTAB, CLPSTA.
// Writes: DRWINS, DRWARR, ORIENT, DRWSET, ELLWRK, BNDWRK, BNDOUT, HIDTAB, CLPSTA.
void BNDDRW();

// ---- Line clipping and the engine pen ----

// The engine pen: IPEN 3 moves, 2 draws.
// Reads: PLTARE, BNDOUT, HIDTAB, CLPSTA.
// Writes: CLPSTA.
void DRWPEN(const float XY[2], float DX, float DY, int IPEN);

// ---- Ellipsoid of a position in drawing coordinates ----

// Ellipsoid of the position with code ADC (MODE 2).
// Reads: CRYSTL, ATMTAB, ELLWRK.
// Writes: DRWINS, ELLWRK.
void THRMAT(double ADC, int MODE);

}  // namespace torv
