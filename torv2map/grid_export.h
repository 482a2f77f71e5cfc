// The plain-text grid export NAME_TYPE.grd, for programs such as FOX and
// DRAWxtl: the map's title line, the cell, the grid, and then the density at
// every grid point of the whole cell, one value a line, z fastest, then y,
// then x.
#pragma once

#include <string>
#include <string_view>

namespace torv {

// Writes NAME_TYPE.grd for the map in FMAP, replacing an earlier file of that
// name.  ABC and ANG are the cell; TITLE is the map's title line (MAPTTL).  A
// cell grid whose divisions do not fit the header line is refused with a
// message, and no file is written or removed.
void WRTGRD(int IEXP, std::string_view MAPTYP, const float ABC[3], const float ANG[3], std::string_view TITLE);

// One density line of the grid file without its line end: a blank, "-" or a
// blank, then the magnitude to 9 significant digits (fixed notation for a
// decimal exponent from -4 to 8, else mantissa and exponent), trailing zeros
// dropped but the point kept; zero is "0.".
std::string grid_value_text(float v);

}  // namespace torv
