// Space-group symbols: the input is the symbol as typed or stored.  It is
// interpreted and listed; an accepted group is used as the programs use it
// (equivalent positions, operator codes, spin-flip generators).
//
// Besides crashes and undefined behaviour, the target checks the shape of an
// accepted group, which every user of the tables relies on.

#include <cstdint>
#include <string>

#include "crystal/spacegroup.h"
#include "dialogue/spin.h"
#include "fuzz_support.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace {

using torv::fuzz::fault;

// Faults on any accepted group whose counts or codes fall outside the ranges the tables allow, or
// whose first operator is not a pure identity.
void check_group(const torv::SGDATA& s) {
  if (s.NOPS < 1 || s.NOPS > torv::SG_MAXOPS) fault("an accepted group has " + std::to_string(s.NOPS) + " operators");
  if (s.NCENT < 1 || s.NCENT > 4) fault("an accepted group has " + std::to_string(s.NCENT) + " centring vectors");
  if (s.LATT < 1 || s.LATT > 7) fault("an accepted group has lattice code " + std::to_string(s.LATT));
  if (s.LAUE < 1 || s.LAUE > 14) fault("an accepted group has Laue class " + std::to_string(s.LAUE));
  if (s.ICEN != 0 && s.ICEN != 1) fault("an accepted group has centrosymmetry flag " + std::to_string(s.ICEN));
  for (int k = 0; k < s.NOPS; ++k)
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        // Rows 0 to 2 of each operator hold its rotation and row 3 its translation; a rotation
        // element may only be -1, 0 or 1.
        const int r = s.OPS[k][j][i];
        if (r < -1 || r > 1) fault("an operator's rotation has an element " + std::to_string(r));
        if (k == 0 && r != (i == j ? 1 : 0)) fault("operator 1 is not the identity");
      }
      // The translation is counted in twelfths, so it lies from 0 to 11; for example, 6 stands for
      // one half.
      const int t = s.OPS[k][3][i];
      if (t < 0 || t > 11) fault("an operator's translation is " + std::to_string(t) + " twelfths");
      if (k == 0 && t != 0) fault("operator 1 has a translation");
    }
}

void exercise(const std::string& input) {
  // The raw input bytes become a fixed text of length 20 before the interpreter reads them as a
  // symbol.
  std::string symbol = torv::fixed_text(input, 20);
  torv::SGDATA s;
  float work[torv::SG_WORKLEN] = {};
  torv::SGINTP(symbol, s.LAUE, s.IAXIS, s.ICEN, s.LATT, s.NOPS, s.IPOLAR, s.OPS, s.CENT, s.NCENT, torv::TERMINAL_OUT,
               torv::TERMINAL_OUT, work);
  // An IAXIS of 4 ends the run here, so only groups that pass this test are checked and used
  // below.
  if (s.IAXIS == 4) return;
  check_group(s);

  const float x[3] = {0.1234f, 0.25f, 0.0f};
  float xyz[torv::SG_MAXPOS][3];
  int icode[torv::SG_MAXPOS];
  // EQPOS runs twice, with npos starting at -1 and then at 0, and each run must count between 1
  // and SG_MAXPOS positions.
  for (int keep : {-1, 0}) {
    int npos = keep;
    torv::EQPOS(x, s.ICEN, s.NOPS, s.OPS, s.NCENT, s.CENT, npos, xyz, icode);
    if (npos < 1 || npos > torv::SG_MAXPOS) fault("equivalent positions counted " + std::to_string(npos));
  }

  int iopc[torv::SG_MAXOPS] = {};
  int npos = 0;
  int codes[torv::SG_MAXPOS] = {};
  float det[torv::SG_MAXPOS] = {};
  int itab[torv::SG_MAXPOS] = {};
  // SYMCOD fills iopc, npos, codes, det and itab, which SPINFC takes next, so it must run first.
  torv::SYMCOD(s.ICEN, s.NOPS, s.OPS, s.NCENT, s.CENT, iopc, npos, codes, det, itab);
  if (npos < 1 || npos > torv::SG_MAXPOS) fault("operator codes counted " + std::to_string(npos) + " positions");

  // The "L" command is sent with every spin-flip generator set to +1.
  std::string cmd = "L";
  int ispin[2 * torv::SG_MAXOPS] = {};
  float spin[torv::SFLIST::MAXGEN] = {1, 1, 1, 1, 1, 1};
  float fact[torv::SG_MAXPOS] = {}, factd[torv::SG_MAXPOS] = {};
  int nspin = 0;
  torv::SPINFC(0, cmd, s.LAUE, s.ICEN, s.NOPS, s.OPS, s.NCENT, s.CENT, npos, codes, iopc, ispin, spin, det, itab,
               fact, factd, nspin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs longer than 64 bytes are skipped at once, since only 20 characters reach the
  // interpreter.
  if (size > 64) return 0;
  torv::fuzz::begin();
  torv::fuzz::run([&] { exercise(torv::fuzz::bytes(data, size)); });
  torv::fuzz::end();
  return 0;
}
