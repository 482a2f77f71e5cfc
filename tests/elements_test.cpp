// Element data: atom types to data-file keys, the " AFAC " records written,
// the messages for bad types and missing data, and damaged data files.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <functional>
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

// The data file in the test's folder, $torv/data/atmdata.dat.
std::filesystem::path own_data_file(const std::filesystem::path& folder) {
  const auto torv = folder / "suite";
  std::filesystem::create_directories(torv / "data");
  setenv("torv", torv.c_str(), 1);
  return torv / "data" / "atmdata.dat";
}

// Iron's lines as the damaged-file cases write them, LINE_END after each.
std::string iron_data(const std::string& line_end = "\n") {
  std::string out;
  for (const char* line : {"25 MANGANESE", "25 MN         1.0", "26 IRON", "26 FE+3      1.0 2.0 3.0", "26 FE_       9.45",
                           "27 COBALT"})
    out += std::string(line) + line_end;
  return out;
}

// A data file that is no regular file is refused in one line that says what
// it is, before anything is read or stored; a named pipe without a writer
// does not hold the run.
TEST_F(ElementsTest, DataFileOfAnotherKindIsRefusedInOneLine) {
  struct KindCase {
    const char* kind;
    std::function<bool(const std::filesystem::path&)> make;
  };
  const std::vector<KindCase> cases = {
      {"a named pipe (FIFO)", [](const auto& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
      {"a directory", [](const auto& p) { return std::filesystem::create_directory(p); }},
      {"a character device",
       [](const auto& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
      {"a socket",
       [](const auto& p) {
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         if (p.string().size() >= sizeof addr.sun_path) return false;
         std::strcpy(addr.sun_path, p.c_str());
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
         ::close(fd);
         return bound;
       }},
  };
  const auto path = own_data_file(dir.path());
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.kind);
    std::filesystem::remove_all(path);
    if (!c.make(path)) {
      ADD_FAILURE() << "cannot make " << c.kind << " at " << path;
      continue;
    }
    fresh();
    test::Terminal term;
    int ierr = -1;
    std::string siztxt = blank_text(53);
    const RunStop stop = test::expect_stop([&] { ELMDAT(unit, "FE+3    ", ierr, siztxt); });
    EXPECT_EQ(stop.status, EXIT_REFUSED);
    EXPECT_EQ(term.output(), " ERROR - File " + path.string() + " is " + c.kind + ", not an element data file\n");
    CLSEXP(unit, "KEEP");
    EXPECT_TRUE(test::read_exp("E.EXP").empty());
    EXPECT_FALSE(unit_is_open(12)) << "nothing is left open";
  }
}

// The data file is read no further than the size it has when opened, in
// lines of at most 80 characters (blanks and the carriage return of a line
// end after them do not count): a file that holds more, or a longer line,
// ends the run with the diagnostic rather than give data read in part.
TEST_F(ElementsTest, DataFileIsReadWithinItsSizeAndLineLength) {
  const std::string long_line = "26 FE_XAB    " + std::string(68, '1') + "2";
  struct BoundCase {
    const char* name;
    std::string data;
    std::function<void(const std::filesystem::path&)> after_open;  // done once the file is open
    int code;  // the error of the diagnostic; 0 when the data are stored
  };
  const auto nothing = [](const std::filesystem::path&) {};
  const std::vector<BoundCase> cases = {
      {"lines of 80 characters, blanks after them and CR LF line ends",
       [] {
         std::string out;
         for (const std::string& line : test::lines_of(iron_data())) out += fixed_text(line, 80) + "     \r\n";
         return out;
       }(),
       nothing, 0},
      {"a line of 81 characters after the element's, not read", iron_data() + long_line + "\n", nothing, 0},
      {"a line of 81 characters before the element", "25 MN_XF1    " + std::string(69, '2') + "\n" + iron_data(),
       nothing, IOS_LONG_LINE},
      {"a line of 81 characters in the element's lines",
       "26 IRON\n26 FE+3      1.0\n" + long_line + "\n26 FE_       9.45\n27 COBALT\n", nothing, IOS_LONG_LINE},
      {"a file that grows after the open", iron_data(),
       [](const std::filesystem::path& p) { std::ofstream(p, std::ios::app) << "28 NICKEL\n"; }, IOS_PAST_SIZE},
      {"a file whose size reads as 0 although it has content", "",
       [](const std::filesystem::path&) {}, IOS_PAST_SIZE},
  };
  const auto path = own_data_file(dir.path());
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (c.data.empty())
      ASSERT_EQ(::symlink("/proc/self/status", path.c_str()), 0);
    else
      test::write_file(path, c.data);
    fresh();
    test::Terminal term;
    int ierr = -1;
    std::string siztxt = blank_text(53);
    int code = 0;
    try {
      const ElementData data;
      c.after_open(path);
      ELMDAT(unit, "FE+3    ", ierr, siztxt);
    } catch (const IoAbort& a) {
      code = a.code;
      EXPECT_EQ(a.file, path.string());
    }
    EXPECT_EQ(code, c.code);
    CLSEXP(unit, "KEEP");
    if (c.code == 0) {
      EXPECT_EQ(ierr, 0) << term.output();
      ASSERT_EQ(test::read_exp("E.EXP").size(), 6u);
      EXPECT_EQ(test::read_exp("E.EXP").front(), Record(" AFAC FE+3  ", " 1.0 2.0 3.0"));
    } else {
      EXPECT_TRUE(test::read_exp("E.EXP").empty()) << "nothing is stored from data read in part";
    }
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
