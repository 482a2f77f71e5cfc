#include "expfile/conversion.h"

#include "runtime/stop.h"
#include "runtime/units.h"

namespace torv {

// Until the converter is in place an old file opened for updating ends the run
// with a clear message instead of being used unconverted.
void CNVVER(int IUNIT, int& IVER) {
  (void)IUNIT;
  WRITE(TERMINAL_OUT, "(A,I2,A)", {" *** ERROR - This experiment file is version", IVER,
                                   " and cannot be converted by this program ***"});
  STOP(EXIT_REFUSED, "Program terminated in OPNEXP");
}

}  // namespace torv
