// The records of the PDB file NAME.ENT: the header with the refinement
// statistics of a macromolecular phase, and the coordinate records.
#pragma once

#include <string>
#include <string_view>

#include "crystal/spacegroup.h"
#include "expfile/records.h"

namespace torv {

// The 20 amino-acid residue names; a residue of another name is a hetero group.
extern const char* const AMINO[20];
bool is_amino(std::string_view resname);

// The 80-column line buffer of the records that are written with all their
// columns.
struct PDBBUF {
  std::string PDBLIN = std::string(80, ' ');
};
extern PDBBUF pdbbuf;

// Writes HEADER, TITLE and, for a macromolecular phase (PHTYP 4), the
// records of the structure and its refinement, resolution, refinement
// statistics, restraint deviations and SEQRES.  NSEQ returns the number of
// SEQRES records, NREMARK that of REMARK records.
void PDBHDR(int IEXP, int IOUT, int IPHASE, int PHTYP, int NHST, const HTYPE_T& HTYPE, std::string_view EXPTTL,
            int NPLS, int MBW, float MARQ, int& NSEQ, int& NREMARK);

// Columns 7-11 of an atom or TER record: the serial number right-justified,
// and past 99999, where the five columns hold no more decimal digits, in the
// hybrid-36 form that readers of the format take (A0000 for 100000).
std::string serial_field(int serial);

// Columns 13-17 of the atom record of a one-letter element whose name field
// is NAME: names of up to three characters start in column 14, so that they
// line up with the names of two-letter elements, and a four-character name
// starts in column 13, leaving column 17 (the alternate location) blank.
std::string atom_name_columns(std::string_view name);

// The space-group symbol as CRYST1 holds it (at most 11 characters), for
// the group SG that SGINTP made of SYMBOL, in the form PDB readers look up in
// their tables: the full symbol of a monoclinic group ("P 1 21/c 1"), "H" for
// a rhombohedral lattice on hexagonal axes ("H -3 m"), ":R" after a symbol on
// rhombohedral axes ("R -3 m:R"), ":2" after the symbol of a group with two
// origins, whose operators SGINTP gives with the origin at a centre of
// symmetry ("F d -3 m:2"), "-3" for the threefold axes of a centrosymmetric
// cubic group; the lattice letter in upper case and glide letters in lower
// case.  A symbol that the 11 columns cannot hold with its suffix is written
// without its blanks ("I41/amd:2"), a rejected one as its first 11
// characters.
std::string pdb_symbol(std::string_view SYMBOL, const SGDATA& SG);

// Writes CRYST1, ORIGX, SCALE, the atom records (with SIGATM when IESD), a
// TER record after the last atom of each chain of amino-acid residues of a
// macromolecular phase, MASTER (NSEQ and NREMARK the header's SEQRES and
// REMARK records) and END, and shows the cell, the frame and the range of the
// coordinate standard deviations on the terminal.  IMSB puts the mean-square
// standard deviations in place of B for a macromolecular phase.
void PDBCRD(int IEXP, int IOUT, int LUNIT, int IPHASE, int PHTYP, float EIGHTP, bool IESD, bool IMSB, int NSEQ,
            int NREMARK);

}  // namespace torv
