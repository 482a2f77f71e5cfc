// The Fourier map file that the suite's Fourier program writes beside the
// experiment, and the in-memory map that the map conversion utility reads it
// into.
//
// Map file NAME.FOB (NAME.FCL, .DEL, .PTS, .DPT, .2FD ... .9FD): direct access,
// unformatted, fixed records of NWORDS 4-byte words, NWORDS taken from the
// experiment record " EXPR " + type + "RL" (I10); machine byte order.
//   record 1  phase name (66 characters), 66 unused characters, the map type
//             (4 characters), one unused word
//   record 2  grid divisions (3), first grid point (3), grid points N1, N2, N3
//             along the three file axes; section code ISECT; NPTS = N1 * N2;
//             highest density; lowest density; one unused word
//   record 3  the sections, in order, first file axis fastest.  A section
//   on        fills records of 8191 reals while more than 8191 values remain;
//             the record that completes it holds the rest followed by two
//             unused words.  Each section begins in a new record.
// ISECT is the number of turns (a, b, c) -> (c, a, b) that bring the file axes
// into x, y, z order: 3 for z-sections, 1 for x-sections, 2 for y-sections.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crystal/spacegroup.h"

namespace torv {

inline constexpr int MAXMAP = 5000000;       // points the in-memory map can hold
inline constexpr int FMP_SECTREC = 8191;     // values in a full section record
inline constexpr int FMP_REC1WORDS = 35;     // words of record 1
inline constexpr int FMP_REC2WORDS = 14;     // words of record 2

// The in-memory map.  Grid point (ix, iy, iz), offsets from MSTART, is
// MAPVAL[ix + MSTEPS[0] * (iy + MSTEPS[1] * iz)].
struct FMAP {
  float RHOMIN = 0;  // lowest density, times the map scale
  float RHOMAX = 0;  // highest density, times the map scale
  float RHORNG = 0;  // RHOMAX - RHOMIN
  int MDIV[3] = {};    // grid divisions of the cell along x, y, z
  int MSTART[3] = {};  // first grid point along x, y, z
  int MSTEPS[3] = {};  // grid points along x, y, z
  std::vector<std::int16_t> MAPVAL;
};
extern FMAP fmap;

// The space group of the map's phase, as REDFMP read it (Patterson maps get
// a centrosymmetric group without translations), and its symbol.
extern SGDATA map_sgdata;
extern std::string map_symbol;

// A density (already times the map scale) as a 16-bit map value, and back.
inline std::int16_t encode_density(float v, float rhomin, float rhorng) {
  float r = 2.0f * (v - rhomin) / rhorng - 1.0f;
  if (!(r >= -1.0f)) r = -1.0f;  // also catches a NaN
  if (r > 1.0f) r = 1.0f;
  return static_cast<std::int16_t>(32767.0f * r);
}
inline float decode_density(int m, float rhomin, float rhorng) {
  return (static_cast<float>(m) / 32767.0f + 1.0f) * rhorng * 0.5f + rhomin;
}

// The map scale for a map whose densities run from RHOMIN to RHOMAX: 1 when
// the larger magnitude A has a nearest power of ten of 10^0 or 10^1, else
// 10^(1 - n) with n = NINT(log10 A).  It is held in double precision: the
// scale of a map whose densities lie near the smallest single-precision
// magnitudes (10^39 and more) is not a single-precision number, and the
// scaled densities, from about 0.3 to 32 in magnitude, always are.
double map_scale(float rhomin, float rhomax);

// A density of the map file times the map scale, in single precision: a
// density far outside the map's limits (which the encoding clamps anyway)
// keeps its sign and becomes the largest magnitude, never an infinity.
float scaled_density(float v, double scale);

// Record length in bytes of a record of NWORDS words, in 64 bits so that no
// record length of the experiment file can overflow it.
constexpr std::int64_t RECLB(std::int64_t NWORDS) { return 4 * NWORDS; }

// The longest record, in words, that a map file may have: its byte count
// must be a record length the file layer can open.
inline constexpr std::int64_t FMP_MAXRECWORDS = 536870911;  // (2^31 - 1) / 4

// Turns V = (a, b, c) into (c, a, b) for IDIR >= 0, into (b, c, a) below 0.
template <class T>
void ROT3(T* V, int IDIR) {
  if (IDIR >= 0) {
    const T c = V[2];
    V[2] = V[1];
    V[1] = V[0];
    V[0] = c;
  } else {
    const T a = V[0];
    V[0] = V[1];
    V[1] = V[2];
    V[2] = a;
  }
}

// Finds the map files of the experiment open on IEXP, asks which one is
// wanted when there are several, and opens it on the first free unit from
// IUNIT (returned in IUNIT).  MAPTYP (4 characters) returns the map type.
// No map file at all, or QUIT, ends the run.  MODE is "OLD".
void OPNFMP(int IEXP, std::string_view MODE, std::string& MAPTYP, int& IUNIT);

// Record 2 of a map file, as the file stores it (file axis order).
struct FourierMapHeader {
  int MDIV[3] = {};
  int MSTART[3] = {};
  int N[3] = {};
  int ISECT = 0;
  int NPTS = 0;
  float RHOMAX = 0;
  float RHOMIN = 0;
};

// Reads record 2 of the map file open on IUNIT (opened by OPNFMP) and checks
// it against the file's size and record length; a map file that disagrees
// with itself, or whose density limits are not finite numbers, ends the run
// with a message naming what is wrong.
FourierMapHeader read_map_header(int IUNIT);

// Reads the whole map file open on IUNIT into FMAP, the phase's space group
// into map_sgdata, and closes the file.  WORK holds NPTS reals.  EXT returns
// N1, N2, N3 in file order; RMIN and RMAX the scaled density limits; SCALE the
// map scale; TITLE the map's title line (MAPTTL) and the phase name, 66
// characters each.  A map whose highest density is not above its lowest ends
// the run ("Null Fourier map").
void REDFMP(int IEXP, int IUNIT, float* WORK, int IPHASE, int EXT[3], float& RMIN, float& RMAX,
            double& SCALE, std::array<std::string, 2>& TITLE);

// The experiment file's name up to (not including) the point before "EXP":
// the stem of the export file names NAME_TYPE.grd, .DN6 and .map.
std::string export_stem(int IEXP);

// The export file NAME_TYPE followed by ENDING (".grd", ".DN6", ".map").
std::string export_file(int IEXP, std::string_view MAPTYP, std::string_view ENDING);

}  // namespace torv
