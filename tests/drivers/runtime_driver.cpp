// Ends a run in the way named by its first argument, so that the tests can
// check exit statuses, stop lines, the diagnostic and signal handling.
#include <signal.h>
#include <unistd.h>

#include <string>

#include "runtime/stop.h"
#include "runtime/units.h"

using namespace torv;

namespace {

void body() {
  const std::string how = command_arg(1);
  OpenSpec seq;
  seq.status = FileStatus::Replace;
  OPEN(11, "out.txt", seq);
  WRITE(11, "(A)", {"written before the end"});
  if (how == "normal") return;
  if (how == "stop-normal") STOP(EXIT_NORMAL, "DRIVER has finished");
  if (how == "stop-text") STOP(EXIT_REFUSED, "Run terminated in DRIVER");
  if (how == "stop-plain") STOP(EXIT_REFUSED);
  if (how == "io") {
    int value = 0;
    OpenSpec old;
    old.status = FileStatus::Old;
    OPEN(12, "numbers.txt", old);
    READ(12, "(I5)", {value});
  }
  if (how == "interrupt") raise(SIGINT);
  if (how == "terminate") raise(SIGTERM);
  if (how == "abort") raise(SIGABRT);
  if (how == "fpe") raise(SIGFPE);
}

}  // namespace

int main(int argc, char** argv) { return run_program(argc, argv, body); }
