// The drawing-engine routines that the command loop, the phase loader and the
// editors call, and those the engine's own parts share.  Instruction
// parameters travel in DRWINS (state.h); errors are reported by the engine
// through ENGERR, which leaves IERR at 0.
#pragma once

#include <string_view>

namespace torv {

// ---- Model-building editor and atom-designator dialogue ----

// The model editor (command M): loads the stored drawing array of the phase,
// holds its dialogue unless AUTO is 1 and positions were stored, and writes
// the array back.  AUTO is set to 0 when the editor holds its dialogue.
void MODEDT(int IEXP, int IPHASE, int& AUTO);

// Asks the first and last atom numbers of a range (WHAT " origin" or
// " target"), each within 1 to NAT, into P(I) and P(I+1) (P[I-1], P[I]).
void ASKANR(std::string_view WHAT, int I, int NAT, double* P);

// ---- Drawing array, atom designator codes and model instructions ----

// Fractional position of an atom designator code; sets IERR on a bad code
// and then leaves XYZ unchanged.
void ADCPOS(double ADC, float XYZ[3]);

// Performs the model instruction in IGRP, INUM, PARM.
void DRWMOD();

// ---- Orientation and best view ----

// Performs the orientation instruction in INUM: 2 rotation, 3 stereo
// rotation, 5 centroid, 6 centroid and best view, 11 drawing list.
void VIEWIN();

// Orthonormal frame T from the two reference vectors V1, V2.
void REFVEC(float V1[3], float V2[3], float T[9], int IFLAG);

// Asks for the reference vectors u and v until they are usable.
void ASKUV(float U[3], float V[3]);

// Cross product Z of X and Y.
void CROSS3(const float X[3], const float Y[3], float Z[3], int IFLAG);

// Unit vector Y along X.
void UNITV(const float X[3], float Y[3], int IFLAG);

// Eigenvalues (ascending) and eigenvectors (columns) of a general real 3x3
// matrix with real eigenvalues; the result code is left in IERR.
void EIGEN3(const float A[9], float EVAL[3], float EVEC[9]);

// ---- Markers, cursor labels and drawing error messages ----

// Reports IERR for the code ADC (or 0) and instruction number INSTR; sets
// IERR = 0.
void ENGERR(double ADC, int INSTR);

// Between these two calls (one plot) an error met again for the same
// instruction is not reported again but counted; the end reports each
// repeated error once more with the number of its cases ("... 1,615 bonds
// left out").
void begin_plot_reports();
void end_plot_reports();

// Places atom labels of height SIZE cm with the cursor until the user types X.
void CURLAB(float SIZE);

// ---- Drawing defaults, fit, drawing list and projection ----

// Start-up values of the drawing settings.
void DRWDEF();

// Fits the drawing array into the plot area (INUM 4 or 5).
void FITPLT();

// MODE 0 (or negative) empties the drawing list; MODE 1 builds it.
void DRWLST(int MODE);

// Drawing coordinates XYZD of one position.
void PRJPOS(double ADC, float XYZD[3], int IFLAG);

// Plot position XY of a point in drawing coordinates; sets EDGDST.
void PERSP(const float XYZD[3], float XY[2]);

// ---- Thermal ellipsoids ----

// Draws the ellipsoids and labels of all positions (INUM 11 to 14).
void ELLDRW();

// Fills the ellipse points from the semi-diameters, NLEV halving steps.
void ELLPTS(int NLEV);

// The ellipsoid scale for the probability level P; resets P to 0.5 when it
// is out of range.
float PRBSCL(float& P);

// ---- Bonds ----

// All bonds of the drawing array (INUM 12 draw, 22 build the table).
void BNDDRW();

// ---- Line clipping and the engine pen ----

// The engine pen: IPEN 3 moves, 2 draws.
void DRWPEN(const float XY[2], float DX, float DY, int IPEN);

// ---- Ellipsoid of a position in drawing coordinates ----

// Ellipsoid of the position with code ADC (MODE 2).
void THRMAT(double ADC, int MODE);

}  // namespace torv
