// kivel: draws the crystal structure of one phase of an experiment.
#include "runtime/stop.h"
#include "kivel/program.h"

int main(int argc, char** argv) { return torv::run_program(argc, argv, torv::KIVEL); }
