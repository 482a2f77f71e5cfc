// KIVEL's main routine and command loop.
#include "kivel/program.h"

#include "kivel/engine.h"
#include "kivel/state.h"

namespace torv {

void KIVEL() {}

}  // namespace torv
