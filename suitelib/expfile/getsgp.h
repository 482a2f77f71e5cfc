// The space group of a phase, read from the experiment file.  Array layouts
// are those of crystal/spacegroup.h.
#pragma once

#include <string>

namespace torv {

// Reads the phase's "CRSn  SG SYM" record from the experiment file on IUNIT
// and interprets it silently; a missing record stops the run.
void GETSGP(int IUNIT, int IPHASE, int& ICEN, int& NOPS, int& LATT, int& NCENT, int& LAUE,
            int& IPOLAR, int& IAXIS, int OPS[][5][3], float CENT[][3], std::string& SYMBOL);

}  // namespace torv
