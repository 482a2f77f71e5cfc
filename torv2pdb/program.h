// The PDB export utility: one pass from the start of the run to NAME.ENT.
#pragma once

namespace torv {

// The whole run: start on the experiment, choose the phase, list the
// least-squares controls and read NAME.CMT when it is there, ask about
// standard deviations, write NAME.ENT and stop.
void TORV2PDB();

}  // namespace torv
