// kivel: draws the crystal structure of one phase of an experiment.
#include "runtime/stop.h"
#include "kivel/program.h"

int main(int argc, char** argv) {
  torv::open_standard_streams();
  return torv::run_program(argc, argv, torv::KIVEL);
}
