// A small real structure for the plotting program's tests, and a runner that
// starts the built program in the current folder.
//
// Rutile, TiO2, space group P 42/m n m: a = 4.5937, c = 2.9587 A, Ti at
// (0, 0, 0), O at (x, x, 0) with x = 0.3048 (the published structure).  The
// displacement parameters are rounded values of the size published for
// rutile at room temperature: Ti and O anisotropic with U11 = U22, U13 =
// U23 = 0 as the site symmetry requires.
#pragma once

#include <string>
#include <vector>

#include "support/fixtures.h"

namespace torv::test {

// The experiment records of a one-phase rutile experiment, in key order:
// version, title, phase flags, the phase's name, cell, space group, two
// atoms, the element size records of Ti and O, and the end record.
std::vector<Record> rutile_records();

// Rutile with stored drawing records of phase 1: the drawing-array codes
// CODES and the bond controls CONTROLS (texts written with (5I5,3F10.4)).
std::vector<Record> rutile_with_drawing(const std::vector<long>& codes, const std::vector<std::string>& controls);

// The same records with RECORD added (or replacing the record of its key).
std::vector<Record> with_record(std::vector<Record> records, const Record& record);

// Whether this build has KIVEL (it needs the PGPLOT library): tests that
// run it beside the other programs leave its cases out when it has not.
bool kivel_built();

struct KivelRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs kivel on experiment NAME in the current folder with INPUT on its
// terminal and the headless screen device.  With SECONDS above 0 the run is
// killed after that time (status 124) and any file it writes, its output
// included, is cut at a few megabytes (the run is killed), so that a run that
// loops or floods fails the test instead of hanging it.  ORDINARY_USER runs it
// as an ordinary user (for whom a file may be read-only, as it never is for
// the superuser) as ordinary_user_command() says, with the folder opened to
// that user; a test that asks for it first skips where
// why_no_ordinary_user_runs() gives a reason.
KivelRun run_kivel(const std::string& name, const std::string& input, int seconds = 0, bool ordinary_user = false);

// The transformation matrices KIVEL lists in OUT, in order: the three lines
// under each " New crystal to cartesian transformation matrix:" (one column
// of the matrix a line), with zeros written without a sign, so that a frame
// turned away and back compares equal.
std::vector<std::string> listed_matrices(const std::string& out);

}  // namespace torv::test
