/*
 * Runs the map conversion utility. It starts the run, reads the phase number from the FOUR CDAT1
 * record and that phase's cell, then loops over one-letter commands until Q. CMD starts as "F", so
 * the first map is read before any prompt, and F sets CMD to "L" so the new map's settings are
 * listed at once. The map's type, section kind, extent, value range, scale and title live in
 * locals that F overwrites and that the listing and the exports read. E, M and O are refused with
 * a message while the cell is impossible.
 */
#include "torv2map/program.h"

#include <array>
#include <string>

#include "crystal/arith.h"
#include "dialogue/dialogue.h"
#include "expfile/expfile.h"
#include "expfile/records.h"
#include "expfile/run_start.h"
#include "listing/listing.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "torv2map/ccp4_export.h"
#include "torv2map/density.h"
#include "torv2map/dsn6_export.h"
#include "torv2map/fourier_map.h"
#include "torv2map/grid_export.h"
#include "work/work_arrays.h"

namespace torv {

namespace {

// Shown for "?", for the blank left after a listing, and after an illegal command.
void help_list() {
  static const char* const lines[] = {
      " DELMUNT commands:",
      "  <?>   - Type this help listing",
      "  E     - Export map as ASCII file (for FOX/DRAWxtl)",
      "  F     - Read a different Fourier map",
      "  L     - List current settings",
      "  O     - Convert map to DSN6 format (only for z-sliced maps)",
      "  M     - Convert map to CCP4 format",
      "  Q     - Quit TORV2MAP",
      "  T x y z  - Display rho at \"x,y,z\"",
  };
  for (const char* l : lines) WRITE(TERMINAL_OUT, "(A)", {l});
}

// Reads a phase record of three reals (3F10.0); a missing record gives zeros.
void read_triple(int IEXP, int IPHASE, std::string_view name, float v[3]) {
  std::string text = blank_text(EXP_TEXTLEN);
  // The key is the phase's CRSKEY followed by NAME, which callers pad to six characters.
  REDEXP(IEXP, CRSKEY(IPHASE) + std::string(name), text);
  READ_TEXT(text, "(3F10.0)", {v[0], v[1], v[2]});
}

}  // namespace

void TORV2MAP() {
  int IEXP = 11, ILIST = 11, ITERM = 6;
  STRTRN("TORV2MAP", "SHARED", "TERM", IEXP, ILIST, ITERM);
  BANNER(ITERM, "TORV2MAP", "TORV to various map formats conversion utility");

  std::string text = blank_text(EXP_TEXTLEN);
  REDEXP(IEXP, "  FOUR CDAT1", text);
  int IPHASE = 0;
  // The phase number sits in columns 12-13 of the FOUR CDAT1 record.
  READ_TEXT(text, "(11X,I2)", {IPHASE});
  float ABC[3] = {0, 0, 0}, ANG[3] = {0, 0, 0};
  read_triple(IEXP, IPHASE, "ABC   ", ABC);
  read_triple(IEXP, IPHASE, "ANGLES", ANG);

  std::string MAPTYP = blank_text(4);
  int IMAPU = 11;
  int ISECT = 0, NPTS = 0;
  float RMIN = 0, RMAX = 0;
  double SCALE = 1;
  int EXT[3] = {0, 0, 0};
  std::array<std::string, 2> TITLE = {blank_text(66), blank_text(66)};
  std::string CMD = "F";
  // MODE is passed to ASKSTR and ASKREAL. It is 0 for the prompt after help or an illegal command,
  // and 1 otherwise.
  int MODE = 1;
  float X = 0, Y = 0, Z = 0;

  do {
    const char c = CMD[0];
    if (c == 'F') {
      OPNFMP(IEXP, "OLD", MAPTYP, IMAPU);
      const FourierMapHeader h = read_map_header(IMAPU);
      ISECT = h.ISECT;
      NPTS = h.NPTS;
      RMAX = h.RHOMAX;
      RMIN = h.RHOMIN;
      {
        // Scratch space of four per map point, sized in 64 bits from the header's point count. It
        // is held only while REDFMP reads and the map unit is closed.
        const WorkArray work(4 * static_cast<std::int64_t>(NPTS));
        REDFMP(IEXP, IMAPU, work.reals(), IPHASE, EXT, RMIN, RMAX, SCALE, TITLE);
        CLOSE(IMAPU);
      }
      CMD = "L";
    } else if (c == 'L') {
      // The blank is never acted on: CMD now differs from "L", so the prompt below replaces it.
      CMD = " ";
      WRITE(TERMINAL_OUT, "(2A)", {" Selected maptype is ", MAPTYP});
      WRITE(TERMINAL_OUT, "(2(A,F7.2),A,1PG7.0)",
            {" The map values range from ", RMIN, " to", RMAX, " with a scaling factor of ", 1.0 / SCALE});
    } else if ((c == 'M' || c == 'O' || c == 'E') && !cell_is_possible(ABC, ANG)) {
      // Every export carries the cell; one that cannot be is no use to the
      // programs that read the file.
      WRITE(TERMINAL_OUT, "(A)",
            {impossible_cell_line(IPHASE, ABC, ANG,
                                  c == 'M'   ? "no CCP4 map written"
                                  : c == 'O' ? "no DSN6 file written"
                                             : "no ASCII grid file written")});
      note_failed_output();
    } else if (c == 'M' || c == 'O') {
      if (ISECT == 3) {
        // One section's point count, taken in 64 bits. For example, EXT of 100 by 120 gives 12000,
        // a section array of 48000 and, for DSN6, a layer array of 384000.
        const std::int64_t nxy = static_cast<std::int64_t>(EXT[0]) * EXT[1];
        const WorkArray sect(4 * nxy);
        if (c == 'M') {
          WRTCP4(IEXP, TITLE[0], IPHASE, MAPTYP, ABC, ANG, EXT, sect.reals());
        } else {
          // Released before the section array, as it was taken after it.
          const WorkArray layers(32 * nxy);
          WRTDN6(IEXP, MAPTYP, ABC, ANG, EXT[1], sect.reals(), layers.reals());
        }
      } else if (c == 'M') {
        WRITE(TERMINAL_OUT, "(A)", {" CCP4 maps files can only be made for z-sectioned maps"});
      } else {
        WRITE(TERMINAL_OUT, "(A)", {" DSN6 files can only be made for z-sectioned maps"});
      }
    } else if (c == 'E') {
      WRTGRD(IEXP, MAPTYP, ABC, ANG, TITLE[0]);
    } else if (c == 'T') {
      ASKREAL("X,Y,Z of test point", MODE, X);
      ASKREAL("Y,Z of test point", MODE, Y);
      ASKREAL("Z of test point", MODE, Z);
      const float xyz[3] = {X, Y, Z};
      float rho = 0;
      // The messages treat a result of 0 as the point found on the map, and any other result as
      // off the map.
      if (RHOPNT(xyz, rho) == 0)
        WRITE(TERMINAL_OUT, "(' Density at test point ',3F8.4,' = ',G12.5)", {X, Y, Z, rho});
      else
        WRITE(TERMINAL_OUT, "(A)", {" **** Test point not on map ****"});
    } else if (c == 'Q') {
      // the loop ends below
    } else if (c == '?' || c == ' ') {
      help_list();
      MODE = 0;
    } else {
      WRITE(TERMINAL_OUT, "(3A)", {" *** Illegal option - ", controls_blanked(CMD), " - try again ***"});
      MODE = 0;
      help_list();
    }
    // Skipped only right after F, so the next pass lists the new map before the prompt.
    if (CMD != "L") {
      ASKSTR("Enter TORV2MAP command (<?>,E,F,L,M,O,Q,T)", MODE, CMD);
      // Commands are matched in upper case, so lower-case letters work too.
      UPCASE(CMD);
      MODE = 1;
    }
  } while (CMD != "Q");
  STOP(EXIT_NORMAL);
}

}  // namespace torv
