// Atom records of a macromolecular phase: "CRSn  ATxxxx", xxxx the atom
// number as four hexadecimal digits.  Only the PDB export reads them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace torv {

// One macromolecular atom as its record holds it.
struct MacAtom {
  std::string ATYPE = std::string(8, ' ');  // element symbol first
  float FRAC = 0.0f;                        // site fraction
  std::array<float, 3> X = {};              // fractional coordinates
  float UISO = 0.0f;                        // isotropic U, square Angstrom
  std::string NAME = std::string(8, ' ');   // 1-5 atom name, 6-8 residue name
  std::string CHAIN = std::string(2, ' ');  // chain letter in the second character
  int RESNO = 0;
  std::array<std::string, 3> FLAGA = {" ", " ", " "};
  std::array<std::string, 3> FLAGB = {" ", " ", " "};
};

// Reads the atom record KEY (12 characters).  Returns 0 when it was found and
// read; 1 when it is missing, the outputs then unchanged.
int GETMAC(int IUNIT, std::string_view KEY, std::string& ATYPE, float& FRAC, std::array<float, 3>& X,
           float& UISO, std::string& NAME, std::string& CHAIN, int& RESNO, std::array<std::string, 3>& FLAGA,
           std::array<std::string, 3>& FLAGB);

// The key of macromolecular atom IATOM of phase IPHASE.
std::string mac_atom_key(int IPHASE, int IATOM);

// Highest atom number a macromolecular key can carry (four hexadecimal digits).
inline constexpr int MAC_ATOM_LAST = 65535;

// Reads the next atom record after atom number IATOM into ATOM, passing over
// missing numbers; IATOM returns the number read.  False when no record is
// left up to MAC_ATOM_LAST.
bool next_mac_atom(int IUNIT, int IPHASE, int& IATOM, MacAtom& ATOM);

// As next_mac_atom, for a pass that needs only the residue of each atom: the
// NAME, CHAIN and RESNO of ATOM are read, its other fields left as they were
// (the numbers are not read, so a damaged one is not noticed here).
bool next_mac_residue(int IUNIT, int IPHASE, int& IATOM, MacAtom& ATOM);

}  // namespace torv
