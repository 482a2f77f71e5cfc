// Conversion of experiment files written by older versions of the suite.
#pragma once

namespace torv {

// Converts the open experiment file on IUNIT from version IVER (0 to 5) step by
// step to the current version; IVER comes back as 6.
void CNVVER(int IUNIT, int& IVER);

}  // namespace torv
