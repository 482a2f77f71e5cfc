// The atom-colour and bond-selection editors, and the key prefix of KIVEL's
// own records in the experiment file.
#pragma once

#include <string>

namespace torv {

// "KVL" + the phase digit + two blanks.
// Reads: none.
// Writes: none.
std::string KVLKEY(int IPHASE);

// Sets a colour for each atom type and gives every atom its type's colour.
// Reads: ATMTAB, PHASIN.
// Writes: ATMTAB, PHASIN.
void COLEDT();

// Edits the bond-selection controls of phase IPHASE, read from the
// experiment file on IEXP and written back when changed (drawing_records.h).
// AUTO is 1 while the automatic sequence runs (the editor then lists and
// leaves); it becomes 0 when the phase has no stored controls.
// Reads: BNDSEL, ATMTAB.
// Writes: BNDSEL.
void BNDEDT(int IEXP, int IPHASE, int& AUTO);

}  // namespace torv
