// The CCP4 map export NAME_TYPE.map of a map stored in z-sections, written
// through the CCP4 library: x fastest, then y, sections along z, 32-bit reals,
// with the space-group number and symmetry operators of the symmetry the
// program uses for the map: the phase's group, or for a Patterson map the
// phase's Laue group without translations.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace torv {

// Writes NAME_TYPE.map for the map in FMAP, replacing an earlier file of that
// name.  The CCP4 space-group number of an ordinary map comes from the phase's
// "SG SYM" record (columns 23-27); when it is blank, not a number the CCP4
// library knows, or the number of a group whose operators are not the
// phase's, the user is asked for it and the answer is stored in that record.
// A Patterson map takes the number of its own group from the CCP4 tables.
// A group the tables do not hold writes no map.  TITLE is
// the map's title line; EXT the extent in file order; SECT scratch for one
// section (MSTEPS(1) * MSTEPS(2) reals).
void WRTCP4(int IEXP, std::string_view TITLE, int IPHASE, std::string_view MAPTYP, const float ABC[3],
            const float ANG[3], const int EXT[3], float* SECT);

// Points the CCP4 library at its symmetry tables when the user has set
// neither SYMINFO nor CLIBD, and returns the table file it will read.
std::string ccp4_symmetry_tables();

}  // namespace torv
