// Element data: atom types to data-file keys, the " AFAC " records written,
// the messages for bad types and missing data, and damaged data files.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "expfile/elements.h"
#include "expfile/expfile.h"
#include "expfile/records.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace torv {
namespace {

using test::Record;

const std::string kTorv = test::torv_folder();

// Data columns (13-80) of the element data file's line KEY, trailing blanks cut.
std::string data_text(const std::string& key) {
  std::ifstream in(kTorv + "/data/atmdata.dat");
  std::string line;
  while (std::getline(in, line))
    if (cols(line, 1, 12) == fixed_text(key, 12)) return std::string(trimmed(cols(line, 13, 80)));
  ADD_FAILURE() << "no line " << key << " in the element data file";
  return {};
}

// An empty experiment file E.EXP in a fresh folder, open on UNIT.
class ElementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("torv", kTorv.c_str(), 1);
    fresh();
  }
  void TearDown() override { unsetenv("torv"); }

  // An empty E.EXP, open on UNIT.
  void fresh() {
    CLSEXP(unit, "KEEP");
    CLOSE(unit);
    test::write_exp("E.EXP", {});
    unit = test::open_records("E.EXP");
  }

  // Runs ELMDAT on ATYPE; the records of the file come back in FILE.
  int run(const std::string& atype, std::string& output, std::string& siztxt) {
    test::Terminal term;
    int ierr = -1;
    siztxt = blank_text(53);
    ELMDAT(unit, fixed_text(atype, 8), ierr, siztxt);
    CLSEXP(unit, "KEEP");
    output = term.output();
    file = test::read_exp("E.EXP");
    return ierr;
  }

  test::TempDir dir;
  int unit = 11;
  std::vector<Record> file;
};

struct TypeCase {
  const char* atype;
  int ierr;
  const char* output;
  // Records in the order written: the record's key and the data-file line it
  // comes from ("" for a record with a blank text).
  std::vector<std::pair<const char*, const char*>> records;
};

const std::vector<TypeCase> kTypes = {
    {"FE+3", 0, "",
     {{" AFAC FE+3  ", "26 FE+3"}, {" AFAC FE_   ", "26 FE_"}, {" AFAC FE+3 M", "26 FE+3 M"},
      {" AFAC FE+3 N", "26 FE+3 N"}, {" AFAC FE_XAB", "26 FE_XAB"}, {" AFAC FE_XF1", "26 FE_XF1"},
      {" AFAC FE_XF2", "26 FE_XF2"}, {" AFAC FE_SIZ", "26 FE_SIZ"}}},
    {"FE+2", 0, "",
     {{" AFAC FE+2  ", "26 FE+2"}, {" AFAC FE_   ", "26 FE_"}, {" AFAC FE+2 M", "26 FE+2 M"},
      {" AFAC FE_XAB", "26 FE_XAB"}, {" AFAC FE_XF1", "26 FE_XF1"}, {" AFAC FE_XF2", "26 FE_XF2"},
      {" AFAC FE_SIZ", "26 FE_SIZ"}}},
    {"FE_56", 0, "",
     {{" AFAC FE    ", "26 FE"}, {" AFAC FE_56 ", "26 FE_56"}, {" AFAC FE_XAB", "26 FE_XAB"},
      {" AFAC FE_XF1", "26 FE_XF1"}, {" AFAC FE_XF2", "26 FE_XF2"}, {" AFAC FE_SIZ", "26 FE_SIZ"}}},
    {"D", 0, "",
     {{" AFAC  D    ", " 1  H"}, {" AFAC  D_   ", " 1  H_2"}, {" AFAC  D_XAB", " 1  H_XAB"},
      {" AFAC  D_XF1", " 1  H_XF1"}, {" AFAC  D_XF2", " 1  H_XF2"}, {" AFAC  D_SIZ", " 1  H_SIZ"}}},
    {"T", 0, "",
     {{" AFAC  T    ", " 1  H"}, {" AFAC  T_   ", " 1  H_3"}, {" AFAC  T_XAB", " 1  H_XAB"},
      {" AFAC  T_XF1", " 1  H_XF1"}, {" AFAC  T_XF2", " 1  H_XF2"}, {" AFAC  T_SIZ", " 1  H_SIZ"}}},
    {"H", 0, "",
     {{" AFAC  H    ", " 1  H"}, {" AFAC  H_   ", " 1  H_"}, {" AFAC  H_XAB", " 1  H_XAB"},
      {" AFAC  H_XF1", " 1  H_XF1"}, {" AFAC  H_XF2", " 1  H_XF2"}, {" AFAC  H_SIZ", " 1  H_SIZ"}}},
    {"CV", 0, "",
     {{" AFAC  CV   ", " 6  CV"}, {" AFAC  C_   ", " 6  C_"}, {" AFAC  C_XAB", " 6  C_XAB"},
      {" AFAC  C_XF1", " 6  C_XF1"}, {" AFAC  C_XF2", " 6  C_XF2"}, {" AFAC  C_SIZ", " 6  C_SIZ"}}},
    {"SIV", 0, "",
     {{" AFAC SIV   ", "14 SIV"}, {" AFAC SI_   ", "14 SI_"}, {" AFAC SI_XAB", "14 SI_XAB"},
      {" AFAC SI_XF1", "14 SI_XF1"}, {" AFAC SI_XF2", "14 SI_XF2"}, {" AFAC SI_SIZ", "14 SI_SIZ"}}},
    {"C", 0, "",
     {{" AFAC  C    ", " 6  C"}, {" AFAC  C_   ", " 6  C_"}, {" AFAC  C_XAB", " 6  C_XAB"},
      {" AFAC  C_XF1", " 6  C_XF1"}, {" AFAC  C_XF2", " 6  C_XF2"}, {" AFAC  C_SIZ", " 6  C_SIZ"}}},
    {"C_13", 0, "",
     {{" AFAC  C    ", " 6  C"}, {" AFAC  C_13 ", " 6  C_13"}, {" AFAC  C_XAB", " 6  C_XAB"},
      {" AFAC  C_XF1", " 6  C_XF1"}, {" AFAC  C_XF2", " 6  C_XF2"}, {" AFAC  C_SIZ", " 6  C_SIZ"}}},
    // The oxygen data have no XF2 line: its record is written with a blank text.
    {"O-1", 0, "",
     {{" AFAC  O-1  ", " 8  O-1"}, {" AFAC  O_   ", " 8  O_"}, {" AFAC  O_XAB", " 8  O_XAB"},
      {" AFAC  O_XF1", " 8  O_XF1"}, {" AFAC  O_XF2", ""}, {" AFAC  O_SIZ", " 8  O_SIZ"}}},
    {"FEV", 1, " **** Atom type FEV  improperly given ****\n", {}},
    {"XX", 1, " **** Unknown element symbol XX ****\n", {}},
    {"+2", 1, " **** Atom type +2  improperly given ****\n", {}},
    {"SI*", 1, " **** Atom type SI*  improperly given ****\n", {}},
    {"FE+4", 1, " **** No X-ray scattering factors available for FE+4****\n", {}},
    // The X-ray record written before the error stays.
    {"FE_58", 1, " **** No neutron data available for isotope FE_58  ****\n", {{" AFAC FE    ", "26 FE"}}},
};

TEST_F(ElementsTest, AtomTypesGiveTheirRecordsAndMessages) {
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.atype);
    fresh();
    std::string output, siztxt;
    EXPECT_EQ(run(c.atype, output, siztxt), c.ierr);
    EXPECT_EQ(output, c.output);
    std::vector<Record> expected;
    for (const auto& [key, line] : c.records) expected.emplace_back(key, *line ? data_text(line) : "");
    EXPECT_EQ(file, expected);
    if (c.ierr == 0)
      EXPECT_EQ(siztxt, fixed_text(expected.back().second, 53));
    else
      EXPECT_EQ(siztxt, blank_text(53));
  }
}

TEST_F(ElementsTest, SizeRecordIsTheOneTheSizeReaderFinds) {
  test::Terminal term;
  int ierr = -1;
  std::string siztxt = blank_text(53);
  ELMDAT(unit, "FE+3    ", ierr, siztxt);
  ASSERT_EQ(ierr, 0);
  float size = 0;
  int colour = 0;
  GETSIZ(unit, "FE+3", size, colour);
  EXPECT_FLOAT_EQ(size, 1.32f);
  EXPECT_EQ(colour, 5);
}

TEST_F(ElementsTest, UndefinedSuiteDirectoryStops) {
  unsetenv("torv");
  test::Terminal term;
  int ierr = 0;
  std::string siztxt = blank_text(53);
  const RunStop stop = test::expect_stop([&] { ELMDAT(unit, "FE      ", ierr, siztxt); });
  EXPECT_EQ(stop.text, "ERROR - Environment variable torv is undefined");
  EXPECT_EQ(stop.status, EXIT_REFUSED);
}

TEST_F(ElementsTest, ElementMissingFromTheDataFileEndsTheRun) {
  test::Terminal term;
  int ierr = 0;
  std::string siztxt = blank_text(53);
  EXPECT_THROW(ELMDAT(unit, "CU      ", ierr, siztxt), IoAbort);
}

// Data files of our own making, in the test's folder: iron with NFILL lines
// beside its X-ray and isotope lines, followed by cobalt's first line or by
// the end of the file.
struct DamagedCase {
  int fill;
  bool next_element;
  int ierr;
  const char* output;
};

TEST_F(ElementsTest, ElementLinesBeyondTheTableOrTheFileGetAMessage) {
  const std::vector<DamagedCase> cases = {
      // 2 + 22 lines of iron and cobalt's line fill the 25 lines exactly.
      {22, true, 0, ""},
      {23, true, 1, " **** Element data for FE+3 have more than 25 lines ****\n"},
      {40, true, 1, " **** Element data for FE+3 have more than 25 lines ****\n"},
      {3, false, 1, " **** Element data file ends inside the data for FE+3 ****\n"},
  };
  const auto torv = dir.path() / "suite";
  std::filesystem::create_directories(torv / "data");
  setenv("torv", torv.c_str(), 1);
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.fill);
    {
      std::ofstream out(torv / "data" / "atmdata.dat");
      out << "25 MANGANESE\n25 MN         1.0\n26 IRON\n";
      out << "26 FE+3      1.0 2.0 3.0\n26 FE_       9.45\n";
      for (int k = 0; k < c.fill; ++k) out << "26 FILL" << k << "\n";
      if (c.next_element) out << "27 COBALT\n";
    }
    fresh();
    std::string output, siztxt;
    EXPECT_EQ(run("FE+3", output, siztxt), c.ierr);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(file.size(), c.ierr == 0 ? 6u : 0u);
    EXPECT_FALSE(unit_is_open(12)) << "the data file is closed";
  }
}

TEST(ElementLookup, FirstLineOfTheKeyWithinTheCountGiven) {
  const std::array<std::string, 3> lines = {
      fixed_text("26 FE       first", 80),
      fixed_text("26 FE+3     ion", 80),
      fixed_text("26 FE       second", 80),
  };
  struct Case {
    int nl;
    const char* key;
    int found;
    const char* text;
  };
  const std::vector<Case> cases = {
      {3, "26 FE", 0, "first"},
      {3, "26 FE+3", 0, "ion"},
      {3, "26 CO", 1, ""},
      {1, "26 FE+3", 1, ""},  // beyond the count given
      {9, "26 CO", 1, ""},    // a count beyond the table is not followed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string text = std::string(68, 'x');
    EXPECT_EQ(ELMFND(lines, c.nl, fixed_text(c.key, 12), text), c.found);
    EXPECT_EQ(text, fixed_text(c.text, 68));
  }
}

}  // namespace
}  // namespace torv
