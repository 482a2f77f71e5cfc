// The map conversion utility's main routine: start of the run, the first map
// read and listed, and the loop of one-letter commands until Q.
#pragma once

namespace torv {

void TORV2MAP();

}  // namespace torv
