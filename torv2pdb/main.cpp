/*
 * Starts TORV2PDB through the shared runtime entry point.
 */
#include "runtime/stop.h"
#include "torv2pdb/program.h"

int main(int argc, char** argv) { return torv::run_program(argc, argv, torv::TORV2PDB); }
