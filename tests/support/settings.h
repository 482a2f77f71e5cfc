// Test fixture: phases in settings whose symmetry the readers of CCP4 maps
// and PDB files must take as the suite gives it, shared by the map export and
// the PDB export tests.
#pragma once

#include <array>
#include <vector>

namespace torv::test {

struct SettingCase {
  const char* symbol;   // as the experiment holds it
  int ccp4;             // CCP4 number of the setting; 0 where the CCP4 tables number none
  const char* cryst1;   // the symbol CRYST1 holds
  bool pymol_expands;   // PyMOL knows that symbol (gemmi knows every one): both expand it with the phase's operators
  std::array<float, 6> cell;  // a, b, c, alpha, beta, gamma
};

// Every group with two origins (the suite puts the origin at the centre of
// symmetry), rhombohedral groups on hexagonal and on rhombohedral axes, a
// monoclinic group in several cell choices and orthorhombic groups in
// settings that are not the standard one.
const std::vector<SettingCase>& setting_cases();

}  // namespace torv::test
