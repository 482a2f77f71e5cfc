// Loading a phase of the experiment into KIVEL's storage areas and listing it.
#pragma once

#include "expfile/records.h"

namespace torv {

// Reads phase IPHASE from the experiment file on IEXP, lists it and prepares
// the cell, orientation, operators and atom ellipsoids for the engine;
// correction messages go to ITERM.  Empties the drawing array.
// Reads: DRWINS, CRYSTL, ATMTAB, PHASIN, ORIENT, PLTARE, kivel_sg, kivel_sgsym.
// Writes: DRWINS, CRYSTL, DRWARR, ATMTAB, PHASIN, ORIENT, PLTARE, kivel_sg, kivel_sgsym.
void LODPHS(int IEXP, int IPHASE, int ITERM);

// Reads phase IPHASE into PHASIN (and the space group); IADD not 0 appends
// the pseudo-atoms ORIGIN and CENTER.
// Reads: PHASIN, kivel_sg, kivel_sgsym.
// Writes: PHASIN, kivel_sg, kivel_sgsym.
void REDPHS(int IEXP, const NPHTYP_T& NPHTYP, int IPHASE, int IADD);

// Lists the phase as read: name, cell, space group (on IUNIT), spin flips and
// the atom table in pages.
// Reads: PHASIN, kivel_sg, kivel_sgsym.
// Writes: none.
void LSTPHS(int IUNIT, const NPHTYP_T& NPHTYP, int IPHASE);

}  // namespace torv

#include <string>

#include "crystal/spacegroup.h"

namespace torv {

// The space group of the loaded phase and its 20-character symbol.
extern SGDATA kivel_sg;
extern std::string kivel_sgsym;

}  // namespace torv
