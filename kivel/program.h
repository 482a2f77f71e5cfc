// KIVEL's main routine: start of the run, the phase load with its automatic
// sequence, and the loop of one-letter commands until Q.
#pragma once

namespace torv {

void KIVEL();

}  // namespace torv
