// torv2map: reads a Fourier map of an experiment and exports it as an ASCII
// grid, a DSN6 brick map and a CCP4 map.
#include "runtime/stop.h"
#include "torv2map/program.h"

int main(int argc, char** argv) { return torv::run_program(argc, argv, torv::TORV2MAP); }
