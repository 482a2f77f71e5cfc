// The CCP4 map export NAME_TYPE.map of a map stored in z-sections, written
// through the CCP4 library: x fastest, then y, sections along z, 32-bit reals,
// with the phase's space-group number and its symmetry operators.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace torv {

// Writes NAME_TYPE.map for the map in FMAP, replacing an earlier file of that
// name.  The CCP4 space-group number comes from the phase's "SG SYM" record
// (columns 23-27); when it is blank, or not a number the CCP4 library knows,
// the user is asked for it and the answer is stored in that record.  TITLE is
// the map's title line; EXT the extent in file order; SECT scratch for one
// section (MSTEPS(1) * MSTEPS(2) reals).
void WRTCP4(int IEXP, std::string_view TITLE, int IPHASE, std::string_view MAPTYP, const float ABC[3],
            const float ANG[3], const int EXT[3], float* SECT);

// Points the CCP4 library at its symmetry tables when the user has set
// neither SYMINFO nor CLIBD, and returns the table file it will read.
std::string ccp4_symmetry_tables();

// True when the CCP4 library knows the space-group number N.
bool ccp4_knows_spacegroup(int N);

}  // namespace torv
