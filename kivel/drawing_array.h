// Model instructions of the drawing array that only the engine calls.
#pragma once

namespace torv {

// Enclosures (sphere, boxes, convoluting spheres): model instructions
// INUM modulo 10 = 2 to 6; called by DRWMOD.
// Reads: DRWINS, CRYSTL, DRWARR, BNDSEL, ATMTAB, ORIENT.
// Writes: DRWINS, DRWARR.
void ENCLOS();

// Inserts CURPOS into the drawing array (INUM below 10) or removes the slot
// at its position (INUM above 10).
// Reads: DRWINS, DRWARR.
// Writes: DRWINS, DRWARR.
void ADDPOS();

}  // namespace torv
