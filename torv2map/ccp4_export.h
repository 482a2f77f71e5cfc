// The CCP4 map export NAME_TYPE.map of a map stored in z-sections, written
// through the CCP4 library: x fastest, then y, sections along z, 32-bit reals,
// with the space-group number and symmetry operators of the symmetry the
// program uses for the map: the phase's group, or for a Patterson map the
// phase's Laue group without translations; or the whole cell in P 1 where the
// CCP4 tables number no group with those operations.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace torv {

// Writes NAME_TYPE.map for the map in FMAP, replacing an earlier file of that
// name only once the new one is whole and on the disk.  The symmetry tables
// are read here, whole, and the library is given the operators read: where
// they cannot be read no map is written.  The map gets the CCP4 number of the
// group of the symmetry tables that has the map's operations.  For an
// ordinary map a number stored in the phase's "SG SYM" record (columns 23-27)
// is taken when it is that group's; any other stored number is refused with a
// message, and the number found is said and stored in the record.  A
// Patterson map's number is said and not stored.  Where the tables number no
// group with the map's operations, the map holds the whole cell in P 1: at
// each grid point the density RHOPNT gives there.  The header's minimum,
// maximum, mean and rms are those of the densities written.  TITLE is the
// map's title line; EXT the extent in file order; SECT scratch for one
// section of the map (MSTEPS(1) * MSTEPS(2) reals).
void WRTCP4(int IEXP, std::string_view TITLE, int IPHASE, std::string_view MAPTYP, const float ABC[3],
            const float ANG[3], const int EXT[3], float* SECT);

// The CCP4 symmetry table file the export reads: SYMINFO, or syminfo.lib in
// CLIBD; where the user has set neither, the library's own file, which
// SYMINFO is then set to.
std::string ccp4_symmetry_tables();

}  // namespace torv
