// The map conversion utility: the Fourier map file and the in-memory map, the
// density at a point, the work arrays, and the program's dialogue as a user
// sees it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "dialogue/dialogue.h"
#include "expfile/expfile.h"
#include "runtime/units.h"
#include "support/fixtures.h"
#include "support/fourier_map.h"
#include "torv2map/density.h"
#include "torv2map/fourier_map.h"
#include "work/work_arrays.h"

namespace torv::test {
namespace {

// Tests the map conversion by writing Fourier map files and an experiment file into a temporary
// folder, reading them back through read_map, and checking three things: the map in memory, the
// density RHOPNT returns at a point, and the dialogue the built program prints. MapFixture gives
// each test a fresh folder, dialogue and density search, and closes any experiment it opened. Its
// make writes the maps first, then the experiment, and opens the experiment last. Parameterised
// suites repeat the same checks over section axes, record layouts, damaged files and space groups.
// The Program tests run the executable with a scripted terminal and compare its standard output
// after the banner.
const float CUBIC10[6] = {10, 10, 10, 90, 90, 90};
// A cell with three unequal edges and beta of 104.5 degrees, used by the density tests so that the
// cell is not cubic.
const float MONO[6] = {7.5f, 9.25f, 11.0f, 90, 104.5f, 90};

// A smooth density without symmetry of its own, so that a wrong grid point or
// a wrong equivalent shows.
float ramp(int ix, int iy, int iz) {
  // Linear in x and y and quadratic in z, so the density changes along every axis at different
  // rates; e.g. ramp(2, 4, 5) = 1 - 1 + 0.75 - 3 = -2.25.
  return 0.5f * static_cast<float>(ix) - 0.25f * static_cast<float>(iy) + 0.03f * static_cast<float>(iz * iz) - 3.0f;
}

// Each test works in its own folder with a clean dialogue and density search.
class MapFixture : public ::testing::Test {
 protected:
  // The folder comes first, so that it is the last thing taken down.
  TempDir dir_;

  // Resetting both before each test keeps state left in the dialogue or in RHOPNT by an earlier
  // test out of this one.
  MapFixture() {
    reset_dialogue();
    reset_rhopnt();
  }
  // Closes the experiment only if make opened one. The body runs before dir_ is destroyed, so the
  // close still finds the folder.
  ~MapFixture() override {
    if (iexp_ != 0) CLSEXP(iexp_, "KEEP");
  }

  // Writes TEST.EXP (symbol, CCP4 number) and one map file per opts, then
  // opens the experiment.
  void make(const std::string& symbol, const float cell[6], const std::vector<FourierMapSpec>& maps,
            int ccp4 = 0, const std::vector<std::pair<std::string, int>>& words_override = {}) {
    // Each map goes to TEST plus the first three letters of its type, e.g. FOBS to TEST.FOB. The
    // record length write_fourier_map returns is paired with the type for the experiment file.
    std::vector<std::pair<std::string, int>> words;
    for (const FourierMapSpec& m : maps) {
      const int w = write_fourier_map("TEST." + m.map_type.substr(0, 3), m);
      words.emplace_back(m.map_type, w);
    }
    // A non-empty override replaces the written lengths, so a test can give the experiment a
    // record length, or a map type, that disagrees with the file on disk.
    if (!words_override.empty()) words = words_override;
    // The experiment is written after the maps and opened last, so read_map finds both; the handle
    // stays in iexp_ for the destructor.
    write_exp("TEST.EXP", map_experiment("Fixture map", cell, symbol, ccp4, words));
    iexp_ = open_experiment("TEST");
  }

  // Decoded density at grid offsets (ix, iy, iz) of the map in memory.
  static float stored(int ix, int iy, int iz) {
    // Index in MAPVAL with x fastest, then y, then z; e.g. with MSTEPS 7, 5, 4 the point (2, 3, 1)
    // is 2 + 7 * (3 + 5 * 1) = 58.
    const std::size_t p = static_cast<std::size_t>(ix) +
                          static_cast<std::size_t>(fmap.MSTEPS[0]) *
                              (static_cast<std::size_t>(iy) + static_cast<std::size_t>(fmap.MSTEPS[1]) * iz);
    // decode_density turns the stored 16-bit value back into a density using the map's RHOMIN and
    // RHORNG.
    return decode_density(fmap.MAPVAL[p], fmap.RHOMIN, fmap.RHORNG);
  }

  // Experiment handle from open_experiment; 0 means none is open, and the destructor then closes
  // nothing.
  int iexp_ = 0;
};

// ---------------------------------------------------------------------------
// The map file and the in-memory map

struct SectionCase {
  const char* name;
  // Section axis as the case names use it: 1 for x, 2 for y, 3 for z.
  int isect;
  // Grid divisions of the cell, first grid point and number of points along each axis.
  int mdiv[3], mstart[3], msteps[3];  // x, y, z
};

// Lets gtest show a case by its name instead of by its bytes.
void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

class SectionRead : public MapFixture, public ::testing::WithParamInterface<SectionCase> {};

// Every grid point lands where its x, y, z say, whatever the section axis and
// however the sections are cut into records.
TEST_P(SectionRead, EveryPointLandsAtItsGridPoint) {
  const SectionCase& c = GetParam();
  // map_in_sections lays the ramp out in sections along isect; opts keeps the header values the
  // read is checked against.
  FourierMapSpec opts = map_in_sections(c.isect, c.mdiv, c.mstart, c.msteps, ramp);
  make("P 1", CUBIC10, {opts});
  // A Terminal with no input is set up for the read's dialogue, which this test does not check.
  Terminal term;
  const MapRead r = read_map(iexp_);

  // The map in memory is in x, y, z order whatever the section axis, while EXT comes back in the
  // file's own axis order.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fmap.MSTEPS[i], c.msteps[i]);
    EXPECT_EQ(fmap.MDIV[i], c.mdiv[i]);
    EXPECT_EQ(fmap.MSTART[i], c.mstart[i]);
    EXPECT_EQ(r.ext[i], opts.n[i]) << "EXT is in file order";
  }
  // One stored value per grid point; e.g. 7 * 5 * 4 = 140 for the z-section case.
  ASSERT_EQ(fmap.MAPVAL.size(), static_cast<std::size_t>(c.msteps[0]) * c.msteps[1] * c.msteps[2]);
  // One encoding step of the 16-bit map.
  const float step = fmap.RHORNG / 65534.0f;
  // Counts points whose decoded value is more than one encoding step from the scaled ramp. The
  // 1.01 factor and the small constant leave room for float rounding in the decode.
  int bad = 0;
  for (int iz = 0; iz < c.msteps[2]; ++iz)
    for (int iy = 0; iy < c.msteps[1]; ++iy)
      for (int ix = 0; ix < c.msteps[0]; ++ix)
        if (std::abs(stored(ix, iy, iz) - ramp(ix, iy, iz) * r.scale) > 1.01f * step + 1e-6f) ++bad;
  EXPECT_EQ(bad, 0);
  // The extreme densities take the ends of the 16-bit range.
  const auto [lo, hi] = std::minmax_element(fmap.MAPVAL.begin(), fmap.MAPVAL.end());
  // The ends are -32767 and 32767, so the range spans 32767 - (-32767) = 65534 steps, the divisor
  // of step above.
  EXPECT_EQ(*lo, -32767);
  EXPECT_EQ(*hi, 32767);
}

// The cases cover each section axis and starts below, at and above zero. They also cover a section
// of exactly 8191 values, one of 128 x 64 = 8192 values that spills one value into a second
// record, and y-sections of 3 by 250 points.
INSTANTIATE_TEST_SUITE_P(
    Maps, SectionRead,
    ::testing::Values(SectionCase{"z_sections", 3, {12, 16, 20}, {-2, 1, 3}, {7, 5, 4}},
                      SectionCase{"x_sections", 1, {12, 16, 20}, {0, 2, -1}, {6, 5, 9}},
                      SectionCase{"y_sections", 2, {12, 16, 20}, {3, 0, 0}, {4, 7, 6}},
                      // 8191 points: one record of 8191 values and two unused words
                      SectionCase{"one_full_record", 3, {8191, 4, 4}, {0, 0, 0}, {8191, 1, 2}},
                      // 8192 points: a record of 8191 values, then one of 1 value
                      SectionCase{"one_value_over", 3, {128, 64, 4}, {0, 0, 0}, {128, 64, 2}},
                      SectionCase{"three_records_y", 2, {40, 30, 300}, {0, 0, 0}, {3, 3, 250}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Example: 100 x 164 = 16400 values a section need 3 records of 8191, so a file of 3 sections
// holds 2 + 3 * 3 = 11 records.
TEST(FourierMapLayout, SectionRecordsAreCutAt8191Values) {
  TempDir dir;
  // (N1, N2) -> records per section; the file has 2 + N3 * that many records.
  const struct {
    int n1, n2, records;
  } cases[] = {{8191, 1, 1}, {128, 64, 2}, {100, 164, 3}, {5, 4, 1}};
  for (const auto& c : cases) {
    FourierMapSpec s;
    s.div[0] = c.n1, s.div[1] = c.n2, s.div[2] = 8;
    s.n[0] = c.n1, s.n[1] = c.n2, s.n[2] = 3;
    s.values.assign(static_cast<std::size_t>(c.n1) * c.n2 * 3, 1.0f);
    // One value differs from the rest, so the map does not hold a single density throughout.
    s.values[0] = 0.0f;
    const int words = write_fourier_map("X.FOB", s);
    // Words per record are the values one record holds plus 2, but never below 35. E.g. 5 x 4 = 20
    // values give max(22, 35) = 35, and 128 x 64 give 8191 + 2 = 8193.
    EXPECT_EQ(words, std::max(std::min(c.n1 * c.n2, 8191) + 2, 35));
    // Each word is 4 bytes; the file holds the 2 header records plus 3 sections times the records
    // each section takes.
    EXPECT_EQ(std::filesystem::file_size("X.FOB"), static_cast<std::uintmax_t>(4 * words * (2 + 3 * c.records)));
  }
}

// Each case gives a density range and the expected power of ten. In these cases the scaled largest
// magnitude falls between 2.5 and 25; e.g. -4000 to 10 gets 0.001, bringing 4000 to 4.
TEST(MapScale, PowerOfTenThatBringsTheLargestMagnitudeNearTen) {
  const struct {
    float lo, hi, scale;
  } cases[] = {{-1.0f, 250.0f, 0.1f}, {-0.01f, 0.025f, 1000.0f}, {-0.25f, 0.1f, 100.0f},
               {0.0f, 2.5f, 1.0f},    {-25.0f, 3.0f, 1.0f},     {-4000.0f, 10.0f, 0.001f}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(static_cast<float>(map_scale(c.lo, c.hi)), c.scale) << c.lo << " " << c.hi;
}

// The density 100(ix+iy+iz) - 250 runs from -250 to 100 * (12 + 6 + 4) - 250 = 1950. The scale
// 0.01 brings that to -2.50 and 19.50, and the listing prints its reciprocal, 1.E+02. The grid
// holds 13 x 7 x 5 = 455 points.
TEST_F(MapFixture, ReadingListsTheMapAsItGoes) {
  const int mdiv[3] = {24, 24, 48}, mstart[3] = {0, -3, 10}, msteps[3] = {13, 7, 5};
  FourierMapSpec opts = map_in_sections(3, mdiv, mstart, msteps, [](int ix, int iy, int iz) {
    return 100.0f * static_cast<float>(ix + iy + iz) - 250.0f;
  });
  opts.phase_name = "Anglesite";
  make("P 1", CUBIC10, {opts});
  Terminal term;
  const MapRead r = read_map(iexp_);
  // The title and phase lines are padded with blanks so that the text after each label fills 66
  // columns; "Fixture map" is 11 characters, hence 55 blanks.
  EXPECT_EQ(visible(term.output()),
            visible(" A FOBS file has been opened\n"
                    " Problem title: Fixture map" + std::string(66 - 11, ' ') + "\n"
                    " Phase name: Anglesite" + std::string(66 - 9, ' ') + "\n"
                    " Map parameters:\n"
                    " Map X axis divided into   24 steps, from    0 and covering   13 steps\n"
                    " Map Y axis divided into   24 steps, from   -3 and covering    7 steps\n"
                    " Map Z axis divided into   48 steps, from   10 and covering    5 steps\n"
                    " Map scaling factor  1.E+02\n"
                    " Rescaled rho limits from  -2.50 to  19.50\n"
                    " There were    455 map elements stored\n"));
  EXPECT_FLOAT_EQ(static_cast<float>(r.scale), 0.01f);
  EXPECT_FLOAT_EQ(r.rmin, -2.5f);
  EXPECT_FLOAT_EQ(r.rmax, 19.5f);
  // Columns 3-52 of the title record, a blank and the map type.
  EXPECT_EQ(r.title[0], fixed_text(fixed_text("Fixture map", 50) + " FOBS", 66));
  EXPECT_EQ(r.title[1], fixed_text("Anglesite", 66));
}

// A Patterson map has the symmetry of the Laue group: inversion, no
// translations.  Another map of the same group keeps its screw axes.
TEST_F(MapFixture, PattersonMapsDropTranslationsAndGainTheCentre) {
  const int mdiv[3] = {8, 8, 8}, mstart[3] = {0, 0, 0}, msteps[3] = {9, 9, 9};
  FourierMapSpec patt = map_in_sections(3, mdiv, mstart, msteps, ramp);
  // Both maps come from the same values and differ only in type, so any difference in symmetry
  // comes from the type.
  patt.map_type = "PTSN";
  FourierMapSpec fobs = patt;
  fobs.map_type = "FOBS";
  make("P 21 21 21", CUBIC10, {patt, fobs});
  {
    // The terminal input answers the question of which of the two maps to read.
    Terminal term("PTSN\n");
    read_map(iexp_);
  }
  // ICEN 1 marks the added centre. The four operators of P 21 21 21 remain, and their translation
  // column OPS[k][3] is zero for each.
  EXPECT_EQ(map_sgdata.ICEN, 1);
  ASSERT_EQ(map_sgdata.NOPS, 4);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(map_sgdata.OPS[k][3][i], 0);
  {
    // Reading the FOBS map afterwards shows that the Patterson changes do not carry over to the
    // next map read.
    Terminal term("FOBS\n");
    read_map(iexp_);
  }
  EXPECT_EQ(map_sgdata.ICEN, 0);
  EXPECT_EQ(map_sgdata.OPS[1][3][0], 6) << "x+1/2,-y+1/2,-z keeps its translation";
}

TEST_F(MapFixture, SeveralMapFilesAskWhichOneAndAskAgainForOneThatIsNotThere) {
  const int mdiv[3] = {8, 8, 8}, mstart[3] = {0, 0, 0}, msteps[3] = {3, 3, 3};
  FourierMapSpec fobs = map_in_sections(3, mdiv, mstart, msteps, ramp);
  FourierMapSpec delf = fobs;
  delf.map_type = "DELF";
  make("P 1", CUBIC10, {fobs, delf});
  // The type is asked again on a new line: FOBS after the refused FCLC is
  // not taken.
  Terminal term("FCLC FOBS\ndelf\n");
  // The lower-case answer is taken as the DELF map.
  const MapRead r = read_map(iexp_);
  EXPECT_EQ(r.maptyp, "DELF");
  const std::string out = term.output();
  const std::string prompt = " Enter map type wanted (FOBS,DELF,QUIT) >";
  // With several map files the question is the first thing printed.
  EXPECT_EQ(out.find(prompt), 0u) << visible(out);
  // The refused FCLC is looked for as TEST.FCL, from the first three letters, and the question
  // follows at once on the same output line.
  EXPECT_NE(out.find(" **** There is no map file TEST.FCL ****\n" + prompt + " A DELF file has been opened"),
            std::string::npos)
      << visible(out);

  // QUIT at the question ends the run with the refused status instead of returning a map.
  Terminal quit("QUIT\n");
  const RunStop s = expect_stop([&] { read_map(iexp_); });
  EXPECT_EQ(s.text, "Run terminated in OPNFMP");
  EXPECT_EQ(s.status, EXIT_REFUSED);
}

// ---------------------------------------------------------------------------
// Map files that cannot be used end the run with a message, never with a
// read past the end of the file or a crash.

struct FaultCase {
  const char* name;
  // Changes the map before it is written, and the type and record-length pairs given to the
  // experiment.
  std::function<void(FourierMapSpec&, std::vector<std::pair<std::string, int>>&)> spoil;
  std::function<void()> after_write;  // may damage the written file
  const char* message;                // part of the message
  // Text the stop carries, naming the routine that ends the run.
  const char* stop;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class BadMapFile : public MapFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BadMapFile, StopsWithAMessage) {
  const FaultCase& c = GetParam();
  const int mdiv[3] = {16, 16, 16}, mstart[3] = {0, 0, 0}, msteps[3] = {9, 6, 5};
  FourierMapSpec opts = map_in_sections(3, mdiv, mstart, msteps, ramp);
  // The default pairs FOBS with the record length fourier_record_words gives for 9 x 6 = 54 values
  // a section, so the experiment agrees with the file unless spoil changes it.
  std::vector<std::pair<std::string, int>> words = {{"FOBS", fourier_record_words(54)}};
  c.spoil(opts, words);
  // words goes in as the override, so the experiment carries these lengths instead of
  // write_fourier_map's.
  make("P 1", CUBIC10, {opts}, 0, words);
  // Damage applied after writing touches only the map file, leaving the experiment as written.
  if (c.after_write) c.after_write();
  Terminal term;
  const RunStop s = expect_stop([&] { read_map(iexp_); });
  EXPECT_EQ(s.text, c.stop);
  EXPECT_EQ(s.status, EXIT_REFUSED);
  EXPECT_NE(term.output().find(c.message), std::string::npos) << visible(term.output());
}

// Cuts TEST.FOB to the given byte count, or extends it with zero bytes.
void resize_map(std::uintmax_t size) { std::filesystem::resize_file("TEST.FOB", size); }

// Overwrites word WORD (from 0) of record 2 of TEST.FOB, whose records are 56
// words long.
void patch_header(int word, std::int32_t value) { patch_map_header("TEST.FOB", 56, word, value); }

// With 56-word records of 224 bytes and 5 sections, a whole file is 2 + 5 = 7 records, or 1568
// bytes. The cuts keep 5 records (1120 bytes), 4 records and 100 bytes (996), or less than both
// header records. Patching word 8 to 200000 gives 54 * 200000 = 10800000 points.
INSTANTIATE_TEST_SUITE_P(
    Faults, BadMapFile,
    ::testing::Values(
        FaultCase{"npts_disagrees", [](auto& s, auto&) { s.npts = 55; }, nullptr,
                  "gives 55 points a section for a section of 9 x 6 points", "REDFMP"},
        FaultCase{"file_cut_short", [](auto&, auto&) {}, [] { resize_map(4 * 56 * 5); },
                  "it holds 1120 bytes where its header and record length call for 1568", "REDFMP"},
        FaultCase{"file_cut_inside_a_record", [](auto&, auto&) {}, [] { resize_map(4 * 56 * 4 + 100); },
                  "its 996 bytes are not a whole number of records of 224 bytes", "REDFMP"},
        FaultCase{"header_cut_off", [](auto&, auto&) {}, [] { resize_map(150); },
                  "less than its two header records", "REDFMP"},
        FaultCase{"record_length_too_long", [](auto&, auto& w) { w[0].second = 60; }, nullptr,
                  "its 1568 bytes are not a whole number of records of 240 bytes", "REDFMP"},
        FaultCase{"record_length_too_short_for_a_section",
                  [](auto& s, auto& w) {
                    // A 40-word record holds fewer values than the 54 of one section.
                    s.nwords = 40;
                    w[0].second = 40;
                  },
                  nullptr, "records of 40 words", "REDFMP"},
        FaultCase{"record_length_missing", [](auto&, auto& w) { w[0].first = "DELF"; }, nullptr,
                  "The record length of the FOBS map (record \" EXPR FOBSRL\") is missing", "Run terminated in OPNFMP"},
        FaultCase{"section_code_unknown", [](auto& s, auto&) { s.isect_word = 7; }, nullptr,
                  "its section code is 7", "REDFMP"},
        FaultCase{"negative_extent", [](auto&, auto&) {}, [] { patch_header(6, -9); },
                  "its header gives -9 grid points along an axis", "REDFMP"},
        FaultCase{"zero_grid_divisions", [](auto&, auto&) {}, [] { patch_header(2, 0); },
                  "its header gives 0 grid divisions of the cell", "REDFMP"},
        FaultCase{"more_points_than_the_map_holds", [](auto&, auto&) {}, [] { patch_header(8, 200000); },
                  "its 10800000 points are more than the 5000000 a map may hold", "REDFMP"},
        FaultCase{"null_map",
                  [](auto& s, auto&) { std::fill(s.values.begin(), s.values.end(), 1.5f); }, nullptr,
                  " **** Null Fourier map - ERROR ****", "REDFMP"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The experiment names a FOBS record length, but no map file is written, so the opener finds none.
TEST_F(MapFixture, AnExperimentWithoutMapFilesStopsCleanly) {
  write_exp("TEST.EXP", map_experiment("No maps", CUBIC10, "P 1", 0, {{"FOBS", 40}}));
  iexp_ = open_experiment("TEST");
  Terminal term;
  const RunStop s = expect_stop([&] { read_map(iexp_); });
  EXPECT_EQ(s.text, "Run terminated in OPNFMP");
  // The whole output is that one line: nothing is asked before the stop.
  EXPECT_EQ(term.output(), " **** No Fourier map file was found for TEST.EXP ****\n");
}

TEST(WorkArrays, ASizeThatCannotBeHadStopsTheRun) {
  Terminal term;
  // A non-zero start shows that the failed call writes 0 instead of leaving the handle as it was.
  WorkHandle h = 12345;
  const RunStop s = expect_stop([&] { ALLOCW(h, -1); });
  EXPECT_EQ(s.text, "Run terminated in ALLOCW");
  EXPECT_EQ(term.output(), " **** Not enough memory for a work array of -1 bytes ****\n");
  EXPECT_EQ(h, 0) << "the handle of a failed allocation is never a usable block";
}

// ---------------------------------------------------------------------------
// The density at a point, against an interpolation computed here

struct Op {
  // Rotation applied row by row to fractional coordinates; t is the translation in fractions of
  // the cell.
  int r[3][3];
  double t[3];
};

// Equivalent positions as International Tables lists them.
const std::vector<Op> P21C = {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}},
                              {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {0, 0.5, 0.5}},
                              {{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {0, 0, 0}},
                              {{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 0.5, 0.5}}};
// The four operators of P 21/c's point part with translation (0, 0, 1/2) on the twofold and the
// glide, then the same four with the centring (1/2, 1/2, 0) added.
const std::vector<Op> C2C = {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}},
                             {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {0, 0, 0.5}},
                             {{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {0, 0, 0}},
                             {{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 0, 0.5}},
                             {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.5, 0.5, 0}},
                             {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {0.5, 0.5, 0.5}},
                             {{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {0.5, 0.5, 0}},
                             {{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0.5, 0.5, 0.5}}};
// The Patterson symmetry of P21/c: 2/m without translations.
const std::vector<Op> P2M = {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}},
                             {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {0, 0, 0}},
                             {{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {0, 0, 0}},
                             {{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 0, 0}}};

// The grid coordinates (from MSTART) of every equivalent of XYZ that lies on
// the map in FMAP.
std::vector<std::array<double, 3>> on_map_equivalents(const std::vector<Op>& ops, const double xyz[3]) {
  std::vector<std::array<double, 3>> found;
  for (const Op& op : ops) {
    std::array<double, 3> g;
    bool on = true;
    for (int i = 0; i < 3; ++i) {
      const double t = op.r[i][0] * xyz[0] + op.r[i][1] * xyz[1] + op.r[i][2] * xyz[2] + op.t[i];
      const double m = fmap.MDIV[i];
      // Grid coordinate counted from MSTART, wrapped into [0, MDIV). The second fmod and the added
      // m handle negative values; e.g. t = -0.5, MDIV 12, MSTART 0 gives fmod(-6, 12) = -6, then
      // 6.
      g[i] = std::fmod(std::fmod(t * m - fmap.MSTART[i], m) + m, m);
      // A value a rounding error below MDIV is the same point as 0.
      if (g[i] > m - 1e-9) g[i] = 0;
      // A point is on the map only up to the last grid point MSTEPS - 1, with a small allowance
      // for rounding.
      on = on && g[i] <= fmap.MSTEPS[i] - 1 + 1e-9;
    }
    // No duplicates are removed, so a point on a symmetry element can be found once per operator
    // that maps it onto the map.
    if (on) found.push_back(g);
  }
  return found;
}

struct PointCase {
  const char* what;
  double xyz[3];
  // Whether exactly one equivalent of xyz lies on the map (true) or none does (false).
  bool on_map;
  double tolerance = 2e-6;  // relative to the density range
};

struct DensityCase {
  const char* name;
  const char* symbol;
  const char* maptype;
  // Operators the test computes with itself, kept apart from the program's own reading of symbol.
  const std::vector<Op>* ops;
  int isect;
  int mdiv[3], mstart[3], msteps[3];
  std::vector<PointCase> points;
};

void PrintTo(const DensityCase& c, std::ostream* os) { *os << c.name; }

class DensityAtPoint : public MapFixture, public ::testing::WithParamInterface<DensityCase> {};

TEST_P(DensityAtPoint, MatchesTheInterpolationAtTheOneEquivalentOnTheMap) {
  const DensityCase& c = GetParam();
  FourierMapSpec opts = map_in_sections(c.isect, c.mdiv, c.mstart, c.msteps, ramp);
  opts.map_type = c.maptype;
  make(c.symbol, MONO, {opts});
  {
    Terminal term;
    read_map(iexp_);
  }
  for (const PointCase& p : c.points) {
    // The tolerance is a fraction of the map's density range, so it stays meaningful whatever the
    // scale.
    const double tolerance = p.tolerance * fmap.RHORNG;
    const auto equivalents = on_map_equivalents(*c.ops, p.xyz);
    // Each point is chosen so that the expected density is unambiguous.
    ASSERT_EQ(equivalents.size(), p.on_map ? 1u : 0u) << p.what;
    const float xyz[3] = {static_cast<float>(p.xyz[0]), static_cast<float>(p.xyz[1]), static_cast<float>(p.xyz[2])};
    // A sentinel, so an off-map call that left rho untouched fails the check for 0.
    float rho = -99;
    // RHOPNT gives 0 and the density when an equivalent reaches the map, and gives 1 with rho set
    // to 0 when none does.
    const int status = RHOPNT(xyz, rho);
    if (p.on_map) {
      EXPECT_EQ(status, 0) << p.what;
      EXPECT_NEAR(rho, interpolate_map(equivalents[0]), tolerance) << p.what;
    } else {
      EXPECT_EQ(status, 1) << p.what;
      EXPECT_EQ(rho, 0.0f) << p.what;
    }
  }
}

// Each case pairs a symbol with reference operators, a section axis and a map covering only part
// of the cell. In the off-map case y runs from 0 to 2/16; every equivalent of (0.3, 0.2, 0.4) has
// y of 0.2, 0.3, 0.7 or 0.8, so none lies on the map.
INSTANTIATE_TEST_SUITE_P(
    Maps, DensityAtPoint,
    ::testing::Values(
        // x whole cell (one point beyond), y a quarter, z whole cell
        DensityCase{"p21c_quarter_in_y",
                    "P 21/c",
                    "FOBS",
                    &P21C,
                    3,
                    {12, 16, 20},
                    {-3, 0, 2},
                    {13, 5, 21},
                    {{"grid point, identity", {0.25, 0.125, 0.5}, true},
                     {"general point, identity", {0.31, 0.07, 0.83}, true},
                     {"through the screw axis", {0.31, 0.6, 0.83}, true},
                     {"through the centre", {0.42, -0.1, 0.2}, true},
                     {"through the glide", {0.17, 0.35, 0.66}, true},
                     // single precision: -200.3 * 12 keeps only 4 decimals
                     {"far outside the cell", {-200.3, 0.1, 0.55}, true, 2e-5},
                     {"same point inside", {0.7, 0.1, 0.55}, true}}},
        DensityCase{"p21c_eighth_in_y_off_map",
                    "P 21/c",
                    "FOBS",
                    &P21C,
                    1,
                    {12, 16, 20},
                    {0, 0, 0},
                    {13, 3, 21},
                    {{"every equivalent off the map", {0.3, 0.2, 0.4}, false},
                     {"last grid point of y", {0.3, 0.125, 0.4}, true},
                     {"x-sections, through the centre", {0.6, -0.05, 0.5}, true}}},
        DensityCase{"c2c_half_in_x_quarter_in_y",
                    "C 2/c",
                    "FOBS",
                    &C2C,
                    2,
                    {16, 16, 12},
                    {0, 0, 0},
                    {9, 5, 13},
                    {{"through the centring", {0.8, 0.66, 0.3}, true},
                     {"through the centre", {0.65, 0.93, 0.1}, true},
                     {"through centring and glide", {0.7, 0.4, 0.9}, true},
                     {"identity", {0.2, 0.1, 0.9}, true}}},
        DensityCase{"patterson_of_p21c",
                    "P 21/c",
                    "PTSN",
                    &P2M,
                    3,
                    {12, 16, 20},
                    {0, 0, 0},
                    {7, 5, 21},
                    {{"mirror without translation", {0.3, -0.1, 0.45}, true},
                     {"inside", {0.3, 0.2, 0.45}, true}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(MapFixture, GridPointsReturnTheStoredValue) {
  const int mdiv[3] = {10, 10, 10}, mstart[3] = {-2, 3, 0}, msteps[3] = {6, 4, 11};
  make("P 1", CUBIC10, {map_in_sections(3, mdiv, mstart, msteps, ramp)});
  {
    Terminal term;
    read_map(iexp_);
  }
  // z = 1 is the same point as z = 0: the last section is left out.
  for (int iz = 0; iz < 10; iz += 3)
    for (int iy = 0; iy < 4; ++iy)
      for (int ix = 0; ix < 6; ix += 5) {
        // Fractional coordinates of grid point (ix, iy, iz) counted from MSTART; e.g. ix 0 and iy
        // 0 give x = -0.2 and y = 0.3.
        const float xyz[3] = {static_cast<float>(ix - 2) / 10, static_cast<float>(iy + 3) / 10,
                              static_cast<float>(iz) / 10};
        float rho = 0;
        ASSERT_EQ(RHOPNT(xyz, rho), 0);
        // At a grid point the interpolation must give back the stored value to within a small
        // fraction of the range.
        EXPECT_NEAR(rho, stored(ix, iy, iz), 1e-5f * fmap.RHORNG) << ix << " " << iy << " " << iz;
      }
}

// ---------------------------------------------------------------------------
// The program as a user runs it

struct ProgramRun {
  std::string out, err;
  // Exit code of a normal exit; -1 when the program ended otherwise.
  int status = -1;
};

// Runs the built program in the current folder with INPUT as its terminal.
ProgramRun run_torv2map(const std::string& args, const std::string& input) {
  // TORV_BINARY_DIR comes from the build and locates the program beside the test.
  const std::string binary = TORV_BINARY_DIR "/torv2map/torv2map";
  // A missing binary is recorded as a failure, but the command still runs and its output is read.
  if (!std::filesystem::exists(binary)) ADD_FAILURE() << binary << " is not built";
  write_file("input.txt", input);
  // The binary path is quoted for the shell, but args are not. Standard input, output and error go
  // through files in the current folder.
  const std::string cmd = "'" + binary + "' " + args + " < input.txt > out.txt 2> err.txt";
  const int rc = std::system(cmd.c_str());
  ProgramRun r;
  r.out = read_file("out.txt");
  r.err = read_file("err.txt");
  // Only a normal exit yields a status; a program ended by a signal gives -1.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

// Standard output after the banner (whose date is the program file's).
std::string after_banner(const std::string& out) {
  // The last line of the banner box and the blank line after it. rfind takes the last such text,
  // and output without it is returned whole.
  const std::string box_end = "        |---------------------------------------------------------------|\n\n";
  const std::size_t p = out.rfind(box_end);
  return p == std::string::npos ? out : out.substr(p + box_end.size());
}

// Help text the program prints for ? and for an empty line, and again after an illegal option.
const char* const HELP =
    " DELMUNT commands:\n"
    "  <?>   - Type this help listing\n"
    "  E     - Export map as ASCII file (for FOX/DRAWxtl)\n"
    "  F     - Read a different Fourier map\n"
    "  L     - List current settings\n"
    "  O     - Convert map to DSN6 format (only for z-sliced maps)\n"
    "  M     - Convert map to CCP4 format\n"
    "  Q     - Quit TORV2MAP\n"
    "  T x y z  - Display rho at \"x,y,z\"\n";
// The command prompt has no line end, so whatever the program prints next follows it on the same
// line.
const std::string PROMPT = " Enter TORV2MAP command (<?>,E,F,L,M,O,Q,T) >";

class Program : public ::testing::Test {
 protected:
  TempDir dir_;

  // A small z-section map of densities from -2.5 to 19.5 (scale 1).
  void make(const std::vector<std::string>& types, int isect = 3) {
    const int mdiv[3] = {24, 24, 48}, mstart[3] = {0, -3, 10}, msteps[3] = {13, 7, 5};
    std::vector<std::pair<std::string, int>> words;
    for (const std::string& t : types) {
      FourierMapSpec s = map_in_sections(isect, mdiv, mstart, msteps, [&](int ix, int iy, int iz) {
        // At (0.25, 0, 0.25) the grid offsets are 0.25 * 24 = 6, 0 + 3 = 3 and 0.25 * 48 - 10 = 2.
        // That gives 11 - 2.5 = 8.5 for FOBS and 1.1 - 2.5 = -1.4 for DELF, the densities the
        // sessions read back.
        return (t == "DELF" ? 0.1f : 1.0f) * static_cast<float>(ix + iy + iz) - 2.5f;
      });
      s.map_type = t;
      s.phase_name = "Phase one";
      words.emplace_back(t, write_fourier_map("ABC." + t.substr(0, 3), s));
    }
    // One experiment in P 21/c names every map written, with the record length each write
    // returned.
    write_exp("ABC.EXP", map_experiment("A session", CUBIC10, "P 21/c", 0, words));
  }
};

// What the program prints after opening the map, ending with the two lines the L command prints on
// its own.
const char* const LISTING =
    " Problem title: A session                                                         \n"
    " Phase name: Phase one                                                         \n"
    " Map parameters:\n"
    " Map X axis divided into   24 steps, from    0 and covering   13 steps\n"
    " Map Y axis divided into   24 steps, from   -3 and covering    7 steps\n"
    " Map Z axis divided into   48 steps, from   10 and covering    5 steps\n"
    " Map scaling factor  1.E+00\n"
    " Rescaled rho limits from  -2.50 to  19.50\n"
    " There were    455 map elements stored\n"
    " Selected maptype is FOBS\n"
    " The map values range from   -2.50 to  19.50 with a scaling factor of  1.E+00\n";

TEST_F(Program, ASessionOfEveryCommandThatNeedsNoFile) {
  make({"FOBS"});
  // Lower-case t is accepted. A bare T asks for X,Y,Z, takes 0.5, then asks for Y,Z and reads ",
  // 0.25" as 0 and 0.25. T 0.5 0.5 0.5 is off the map. ? and an empty line each print help, x is
  // refused with help, L lists, and Q exits with status 0.
  const ProgramRun r = run_torv2map("abc", "t 0.25 0 0.25\nT\n0.5\n, 0.25\nT 0.5 0.5 0.5\n?\n\nx 1 2\nL\nQ\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Program TORV2MAP Version Win32"), std::string::npos);
  EXPECT_NE(r.out.find("TORV to various map formats conversion utility"), std::string::npos);
  // The first map is read and listed without a question.
  EXPECT_EQ(visible(after_banner(r.out)),
            visible(std::string(" A FOBS file has been opened\n") + LISTING + PROMPT +
                    " Density at test point   0.2500  0.0000  0.2500 =   8.5000    \n" + PROMPT +
                    " X,Y,Z of test point > Y,Z of test point > Density at test point   0.5000  0.0000  0.2500 =  "
                    " 14.500    \n" +
                    PROMPT + " **** Test point not on map ****\n" + PROMPT + HELP + PROMPT + HELP + PROMPT + " *** Illegal option - X - try again ***\n" + HELP +
                    PROMPT + " Selected maptype is FOBS\n"
                    " The map values range from   -2.50 to  19.50 with a scaling factor of  1.E+00\n" +
                    PROMPT));
}

// A coordinate beyond single precision is a bad number: its error line, and
// the point is asked again on a new line.
TEST_F(Program, ATestPointBeyondSinglePrecisionIsABadNumber) {
  make({"FOBS"});
  const ProgramRun r = run_torv2map("ABC", "T 1e39 0 0\n0.25 0 0.25\nQ\n");
  EXPECT_EQ(r.status, 0);
  // The error line carries a bell before its line end, and the text that failed is echoed on the
  // next line.
  EXPECT_NE(after_banner(r.out).find(PROMPT + " Error in the string: \a\n 1e39" +
                                     "\n X,Y,Z of test point > Density at test point   0.2500  0.0000  0.2500 =  "
                                     " 8.5000    \n" + PROMPT),
            std::string::npos)
      << visible(r.out);
}

// Quartz's group and a map of 0 <= z <= 1/6: the point (1/8, 17/24, 1/2)
// reaches the map only at z = 1/2 + 2/3 = 1/6, its last plane, which holds
// it although neither 2/3 nor 1/6 is exact in binary.
TEST_F(Program, ATestPointWhoseEquivalentLiesOnTheMapsLastPlaneHasItsDensity) {
  const float cell[6] = {4.9134f, 4.9134f, 5.4052f, 90, 90, 120};
  // z covers 6 of 30 steps, from 0 to 1/6 inclusive; x and y cover 25 of 24 steps, the whole cell
  // and one point more.
  const int mdiv[3] = {24, 24, 30}, mstart[3] = {0, 0, 0}, msteps[3] = {25, 25, 6};
  // A density of the group's symmetry along z: 1 at z = 1/6 and 1/2.
  FourierMapSpec s = map_in_sections(3, mdiv, mstart, msteps, [](int, int, int iz) {
    // With z = iz/30 this is 2 + cos(6 pi z). At iz = 5 (z = 1/6) the cosine is -1, giving the
    // density 1.0000 the test expects.
    return static_cast<float>(2.0 + std::cos(6.0 * 3.14159265358979 * iz / 30.0));
  });
  write_exp("ABC.EXP", map_experiment("Quartz", cell, "P 32 2 1", 154, {{"FOBS", write_fourier_map("ABC.FOB", s)}}));
  const ProgramRun r = run_torv2map("ABC", "T 0.125 0.7083333333 0.5\nQ\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(PROMPT + " Density at test point   0.1250  0.7083  0.5000 =   1.0000    \n"), std::string::npos)
      << r.out;
}

TEST_F(Program, MapsInXSectionsExportOnlyTheGrid) {
  make({"FOBS"}, 1);
  // M and O are refused for an x-section map, while E writes the ASCII grid file named from the
  // experiment and the map type.
  const ProgramRun r = run_torv2map("ABC.EXP", "M\nO\nE\nQ\n");
  EXPECT_EQ(r.status, 0);
  const std::string out = after_banner(r.out);
  EXPECT_NE(out.find(PROMPT + " CCP4 maps files can only be made for z-sectioned maps\n" + PROMPT +
                     " DSN6 files can only be made for z-sectioned maps\n" + PROMPT + " File ABC_FOBS.grd written\n" +
                     PROMPT),
            std::string::npos)
      << visible(out);
  EXPECT_TRUE(file_exists("ABC_FOBS.grd"));
  EXPECT_FALSE(file_exists("ABC_FOBS.map"));
  EXPECT_FALSE(file_exists("ABC_FOBS.DN6"));
}

TEST_F(Program, FReadsAnotherMapAndListsItAtOnce) {
  make({"FOBS", "DELF"});
  // The first line answers which map to open at start; F DELF then reads the other map without
  // asking and lists it.
  const ProgramRun r = run_torv2map("ABC", "FOBS\nF DELF\nT 0.25 0 0.25\nQ\n");
  EXPECT_EQ(r.status, 0);
  const std::string ask = " Enter map type wanted (FOBS,DELF,QUIT) >";
  const std::string out = after_banner(r.out);
  EXPECT_EQ(out.find(ask + " A FOBS file has been opened\n"), 0u) << visible(out);
  EXPECT_NE(out.find(PROMPT + " A DELF file has been opened\n"), std::string::npos) << visible(out);
  // The DELF range runs from -2.5 to 0.1 * 22 - 2.5 = -0.3.
  EXPECT_NE(out.find(" Selected maptype is DELF\n"
                     " The map values range from   -2.50 to  -0.30 with a scaling factor of  1.E+00\n" +
                     PROMPT + " Density at test point   0.2500  0.0000  0.2500 =  -1.4000    \n"),
            std::string::npos)
      << visible(out);
}

// Map files that cannot be read end the run at its start, each with its own
// message and stop: no map file at all; no record "  FOUR CDAT1", so that
// the map's phase is 0, which has no space-group record and the first map
// read ends in the space-group reader; a map file cut short.
TEST_F(Program, AMapThatCannotBeReadEndsTheRunWithAMessage) {
  const struct {
    const char* what;
    std::function<void()> fixture;
    std::string out;  // after the banner
    std::string err;
  } cases[] = {
      {"no map file", [] { write_exp("ABC.EXP", map_experiment("No map", CUBIC10, "P 1", 0, {})); },
       " **** No Fourier map file was found for ABC.EXP ****\n", "STOP Run terminated in OPNFMP statement executed\n"},
      {"no Fourier record",
       [this] {
         make({"FOBS"});
         std::vector<Record> records = read_exp("ABC.EXP");
         // std::erase_if drops every record with that key; the remaining records are written back
         // over the experiment.
         std::erase_if(records, [](const Record& r) { return r.first == "  FOUR CDAT1"; });
         write_exp("ABC.EXP", records);
       },
       " A FOBS file has been opened\n ISAM record with KEY = \"CRS0  SG SYM\" has problems.\n", ""},
      {"a map file cut short",
       [this] {
         make({"FOBS"});
         // 1000 bytes is not a multiple of 372, the 93-word record length of this map: 13 x 7 = 91
         // values a section plus 2.
         std::filesystem::resize_file("ABC.FOB", 1000);
       },
       " A FOBS file has been opened\n"
       " **** Fourier map file ABC.FOB is not usable: its 1000 bytes are not a whole number of records of 372 bytes "
       "(the record length in the experiment file) ****\n",
       "STOP REDFMP statement executed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the folder, so each case starts without the files of the one before.
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
    c.fixture();
    const ProgramRun r = run_torv2map("ABC", "Q\n");
    // Every case exits with status 1 without printing the command prompt. The stop text goes to
    // standard error, except in the space-group case, which prints only to standard output.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(visible(after_banner(r.out)), visible(c.out));
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace torv::test
