// Writes outputs and ends its run in the way named by its first argument, so
// that the tests can see what a kill, a stop or a failed last flush leaves
// in the folder: "kill-SIG" (INT, TERM, HUP, KILL) and "stop" end the run
// while an atomic output and a library's temporary file are being written
// over the files "whole.txt" and "lib.txt"; "full" ends normally with data
// for "full.txt" still buffered; "big" writes a large atomic "whole.txt".
#include <signal.h>

#include <string>

#include "runtime/stop.h"
#include "runtime/units.h"

using namespace torv;

namespace {

void body() {
  const std::string how = command_arg(1);
  OpenSpec out;
  out.status = FileStatus::Replace;
  if (how == "full") {
    OPEN(11, "full.txt", out);
    WRITE(11, "(A)", {"held in the buffer until the end of the run"});
    return;
  }
  out.atomic = true;
  OPEN(11, "whole.txt", out);
  if (how == "big") {
    const std::string line(99, 'x');
    for (int i = 0; i < 200; ++i) WRITE(11, "(A)", {line});
    CLOSE(11);
    return;
  }
  std::string lib;
  create_beside("lib.txt", lib);
  WRITE(11, "(A)", {"new, never completed"});
  FLUSH(11);
  if (how == "stop") STOP(EXIT_REFUSED, "Run terminated in DRIVER");
  const struct {
    const char* name;
    int sig;
  } kills[] = {{"kill-INT", SIGINT}, {"kill-TERM", SIGTERM}, {"kill-HUP", SIGHUP}, {"kill-KILL", SIGKILL}};
  for (const auto& k : kills)
    if (how == k.name) raise(k.sig);
}

}  // namespace

int main(int argc, char** argv) { return run_program(argc, argv, body); }
