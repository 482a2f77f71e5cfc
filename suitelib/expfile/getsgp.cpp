// The space group of a phase, read from its "SG SYM" record.
#include "crystal/spacegroup.h"
#include "expfile/expfile.h"
#include "expfile/getsgp.h"
#include "expfile/records.h"
#include "runtime/text.h"

namespace torv {

// Reads the phase's "SG SYM" record, takes its first 20 columns as the space-group symbol, and
// hands that symbol to SGINTP, which fills the lattice, operator and centring outputs.
void GETSGP(int IUNIT, int IPHASE, int& ICEN, int& NOPS, int& LATT, int& NCENT, int& LAUE, int& IPOLAR,
            int& IAXIS, int OPS[][5][3], float CENT[][3], std::string& SYMBOL) {
  const std::string key = CRSKEY(IPHASE) + "SG SYM";
  std::string text = blank_text(EXP_TEXTLEN);
  const int status = REDEXP(IUNIT, key, text);
  // A SYMBOL of any other length becomes 20 blanks, so the copy below has exactly the symbol's 20
  // columns to fill.
  if (SYMBOL.size() != 20) SYMBOL = blank_text(20);
  assign(SYMBOL, cols(text, 1, 20));
  if (status != 0) BADREC(IUNIT, key, status);
  static float WORK[SG_WORKLEN];
  SGINTP(SYMBOL, LAUE, IAXIS, ICEN, LATT, NOPS, IPOLAR, OPS, CENT, NCENT, 0, 0, WORK);
}

}  // namespace torv
