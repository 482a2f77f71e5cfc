// The atom-designator dialogue of the model-building editor.
#pragma once

#include <string_view>

namespace torv {

// Asks for one atom designator code ("Enter" + PROMPT + " atom designator
// code (0 to quit,-1 for help)") into P(I) (P[I-1]); a refused answer or the
// help request leaves P(I) unchanged.
// Reads: none.
// Writes: none.
void ASKADC(std::string_view PROMPT, int I, int NAT, int NSYM, double* P);

// Asks for a range of codes: the first into P(I), the last, made negative,
// into P(I+1).
// Reads: none.
// Writes: none.
void ASKADR(std::string_view WHAT, int I, int NAT, int NSYM, double* P);

}  // namespace torv
