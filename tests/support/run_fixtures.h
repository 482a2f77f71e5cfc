// Experiments that the tests of whole program runs (interrupted, disturbed or
// run side by side) start from, and the fixture of single traced runs of the
// map program.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/kivel_fixture.h"
#include "support/traced_run.h"

namespace torv::test {

// A small map of a monoclinic cell (MAP.FOB) written into the current folder;
// returns the records of experiment MAP that go with it.  CCP4 is the stored
// CCP4 space-group number (0: none stored).
std::vector<Record> map_fixture(int ccp4);

// RECORDS with MORE inserted before the end record.
std::vector<Record> before_end(std::vector<Record> records, const std::vector<Record>& more);

// The map experiment (MAP.EXP and MAP.FOB in the current folder) as a file of
// VERSION, with records of the old layouts that the steps from that version
// on convert: atom types, background, extinction, constraint codes, scale
// factors, preferred orientation and instrument records.
void old_map_experiment(int version);

// Rutile (rutile_records()) with a stored drawing of phase 1: four positions
// and one bond control.
std::vector<Record> rutile_drawing();

// Single traced runs of the map program on a file system that behaves
// otherwise: strace, a folder for the runs with their standard streams
// beside them, and the environment of traced runs.  Skips the test where
// runs cannot be traced.
class TracedMapRun : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { env.reset(); }

  TempDir top;
  const std::filesystem::path streams = top.path() / "streams";
  std::string strace;
  std::optional<TracedRunEnvironment> env;
  const std::string program = built_program("torv2map/torv2map");
};

}  // namespace torv::test
