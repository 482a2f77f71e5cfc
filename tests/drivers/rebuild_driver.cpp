// Rebuilds the experiment file NAME.EXP named by its first argument into
// records (as the conversion program does for a file that is not made of
// them), so that the tests can trace the rebuild's reads and writes: exits 0
// when the rebuilt file is in place, 1 when the rebuild failed.
#include <string>

#include "expfile/conversion.h"
#include "runtime/stop.h"
#include "runtime/units.h"

using namespace torv;

namespace {

void body() {
  const std::string name = command_arg(1);
  int ios = 0;
  CNVSEQ(name, static_cast<int>(name.size()), ios);
  if (ios != 0) STOP(EXIT_REFUSED);
}

}  // namespace

int main(int argc, char** argv) { return run_program(argc, argv, body); }
