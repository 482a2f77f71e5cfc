// Test fixture: Fourier map files as the suite's Fourier program writes them,
// the experiment records that go with them, and the exports read back.
#pragma once

#include <array>
#include <cstdint>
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

// Overwrites word WORD (from 0) of record 2 of a map file whose records are
// NWORDS words long: header values that write_fourier_map cannot make.
void patch_map_header(const std::filesystem::path& file, int nwords, int word, std::int32_t value);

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
  float rmin = 0, rmax = 0;
  double scale = 0;
  std::array<std::string, 2> title;
};

// Reads a map of the experiment open on IEXP into FMAP as the F command does:
// OPNFMP (answering its questions from the current terminal input), the
// header check, a work array for one section, REDFMP.
MapRead read_map(int iexp);

// ---------------------------------------------------------------------------
// The exports read back

// True when /usr/bin/python3 can import MODULE (the readers gemmi and PyMOL).
bool have_python_module(const char* module);

// Writes V as raw 32-bit reals (the densities an oracle script compares).
void write_floats(const std::string& file, const std::vector<float>& v);

// Where the header statistics (minimum, maximum, mean, rms) that the oracle
// torv2map_ccp4.py prints on its "header" line differ from those gemmi
// computes from the map's densities ("data" line) by more than the rounding
// of a 32-bit real: a description of the difference; else "".
std::string ccp4_statistics_difference(const std::string& oracle_output);

// A DSN6 file: the header's 256 integers and the brick records.
struct Dsn6File {
  std::array<int, 256> header{};
  std::vector<std::array<unsigned char, 512>> bricks;  // as stored, pairs exchanged
};

// Reads a DSN6 file; a size that is not whole 512-byte records fails the test.
Dsn6File read_dsn6(const std::string& file);

// The byte of map point (x, y, z) in the brick records: the bricks run x
// fastest, then y, then z layers; inside one, u + 8 v + 64 w, with the bytes
// of each pair exchanged in the record.
int dsn6_byte(const Dsn6File& d, int nx, int ny, int x, int y, int z);

// The decoded density of grid point (IX, IY, IZ) of the map in memory (FMAP),
// counted from its start.
float decoded_density(int ix, int iy, int iz);

// Trilinear interpolation of the decoded map in memory at grid coordinates G
// from its start, which lie on the map (a neighbour past the last grid point
// of an axis is taken at that point).
double interpolate_map(const std::array<double, 3>& g);

}  // namespace torv::test
