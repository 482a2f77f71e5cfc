// Test fixture: Fourier map files as the suite's Fourier program writes them,
// and the experiment records that go with them.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace torv::test {

// A map file's contents.  Axes are in file order; VALUES holds N[0] * N[1] *
// N[2] densities, first file axis fastest, sections last.
struct FourierMapSpec {
  std::string phase_name = "Test phase";
  std::string map_type = "FOBS";
  int isect = 3;
  int div[3] = {};
  int start[3] = {};
  int n[3] = {};
  std::vector<float> values;
  // Header fields that a test may set wrong; by default they are computed.
  std::optional<int> npts;
  std::optional<float> rhomax, rhomin;
  std::optional<int> isect_word;
  int nwords = 0;  // record length in words; 0: as the Fourier program chooses
};

// The record length (words) the Fourier program gives a map whose sections
// hold NPTS points: room for a section record and for record 1.
int fourier_record_words(int npts);

// Writes the map file; returns its record length in words.
int write_fourier_map(const std::filesystem::path& file, const FourierMapSpec& opts);

// A map given in x, y, z order (MDIV, MSTART, MSTEPS along x, y, z and the
// density of grid point (ix, iy, iz)), stored in sections along the axis
// ISECT selects (3 z, 1 x, 2 y).
FourierMapSpec map_in_sections(int isect, const int mdiv[3], const int mstart[3], const int msteps[3],
                               const std::function<float(int, int, int)>& rho);

// The file axis (0-2) that holds crystal axis XYZ (0 x, 1 y, 2 z) for a map
// in sections of ISECT.
int file_axis_of(int isect, int xyz);

// Experiment records of a one-phase experiment: version, title, phase flags,
// cell, space group (with CCP4 number CCP4 when not 0), the Fourier records
// naming phase 1, and the record length of each map type in RECORD_WORDS
// (type, words); the end record last.
std::vector<Record> map_experiment(const std::string& title, const float cell[6], const std::string& symbol,
                                   int ccp4, const std::vector<std::pair<std::string, int>>& record_words);

// The experiment NAME.EXP opened as the map utility opens it (indexed, for
// updating) on the first free unit from 11; CLSEXP it at the end of a test.
int open_experiment(const std::string& name);

// What REDFMP returned for the map read by read_map.
struct MapRead {
  std::string maptyp = std::string(4, ' ');
  int ext[3] = {};
  float rmin = 0, rmax = 0, scale = 0;
  std::array<std::string, 2> title;
};

// Reads a map of the experiment open on IEXP into FMAP as the F command does:
// OPNFMP (answering its questions from the current terminal input), the
// header check, a work array for one section, REDFMP.
MapRead read_map(int iexp);

}  // namespace torv::test
