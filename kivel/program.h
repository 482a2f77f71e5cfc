// KIVEL's main routine: start of the run, the phase load with its automatic
// sequence, and the loop of one-letter commands until Q.
#pragma once

namespace torv {

// Reads: every area of state.h, every work area of the engine, kivel_sg and kivel_sgsym.
// Writes: every area of state.h, every work area of the engine, kivel_sg and kivel_sgsym.
void KIVEL();

}  // namespace torv
