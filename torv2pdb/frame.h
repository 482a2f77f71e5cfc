// The Cartesian frame of the PDB file and the 3 x 3 matrix helpers that place
// the cell in it.
//
// Matrices are 9 floats stored column by column, element (i, j) at
// [(i-1) + 3*(j-1)].  The frame has the cell vector a along x and c in the
// x-z plane; b completes the cell.
#pragma once

namespace torv {

// RB gets the cell vectors a, b, c (in Angstrom) as its rows; RBI is its
// inverse.  An angle not above 1.0 is taken as the cosine itself.
void CELORT(const float* ABC, const float* ANG, float* RB, float* RBI);

// Transposes A in place.
void TRNSP3(float* A);

// C = (A transposed) B; C may share storage with A or B.
void MULTAB(const float* A, const float* B, float* C);

}  // namespace torv
