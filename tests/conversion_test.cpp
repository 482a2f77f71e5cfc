// Conversion of old experiment files, version by version, and the rebuilding
// of files that are not made of 82-byte records.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "expfile/conversion.h"
#include "expfile/expfile.h"
#include "expfile/keyed_index.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace torv {
namespace {

using test::Record;

const std::string kTorv = test::torv_folder();
const std::string kDone = "The EXP file was converted to version 6\n";

// Live records by key without trailing blanks; a key found twice fails.
std::map<std::string, std::string> live(const std::vector<Record>& records) {
  std::map<std::string, std::string> out;
  for (const auto& [key, text] : records) {
    if (key == ISAM_TOMBSTONE) continue;
    const std::string k(trimmed(key));
    EXPECT_TRUE(out.emplace(k, text).second) << "key " << k << " is in the file twice";
  }
  return out;
}

int tombstones(const std::vector<Record>& records) {
  int n = 0;
  for (const auto& r : records) n += r.first == ISAM_TOMBSTONE;
  return n;
}

// A text of 68 characters built from (column, field) pieces on blanks.
std::string at_columns(const std::vector<std::pair<int, std::string>>& fields) {
  std::string text = blank_text(68);
  for (const auto& [col, value] : fields)
    set_cols(text, static_cast<std::size_t>(col), static_cast<std::size_t>(col) + value.size() - 1, value);
  return text;
}

class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("torv", kTorv.c_str(), 1); }
  void TearDown() override { unsetenv("torv"); }

  // Writes RECORDS as OLD.EXP and converts it from VERSION; the file's records
  // come back in FILE and the live ones in LIVE.
  void convert(const std::vector<Record>& records, int version) {
    test::write_exp("OLD.EXP", records);
    test::Terminal term;
    const int unit = test::open_records("OLD.EXP");
    int iver = version;
    CNVVER(unit, iver);
    EXPECT_EQ(iver, 6);
    CLSEXP(unit, "KEEP");
    output = term.output();
    file = test::read_exp("OLD.EXP");
    records_live = live(file);
  }

  std::string text_of(const std::string& key) const {
    const auto it = records_live.find(key);
    return it == records_live.end() ? "<missing>" : it->second;
  }

  test::TempDir dir;
  std::string output;
  std::vector<Record> file;
  std::map<std::string, std::string> records_live;
};

TEST_F(ConversionTest, VersionZeroTypesGetTheirElementDataAndFormFactorsGo) {
  const std::string filler(40, '.');
  convert({{" EXPR  NATYP", "    2"},
           {" EXPR FFAC2 ", "old form factors 2"},
           {" EXPR ATYP 1", "FE+3      " + filler + "ABCDEFGHIJK1234567"},
           {" EXPR FFAC1 ", "old form factors 1"},
           {" EXPR ATYP 3", " XX       " + filler + "LMNOPQRSTUV7654321"},
           {" EXPR ATYP 4", "C         " + filler + "ABCDEFGHIJK1234567"},
           {" EXPR FFAC3 ", "old form factors 3"}},
          0);
  // Types 1 and 3 are the two types; type 4 is not looked at.
  EXPECT_EQ(text_of(" EXPR ATYP 1"), "FE+3      ABCDEFGHIJK    1234567");
  EXPECT_EQ(text_of(" EXPR ATYP 3"), " XX       LMNOPQRSTUV    7654321");
  EXPECT_EQ(text_of(" EXPR ATYP 4"), "C         " + filler + "ABCDEFGHIJK1234567");
  for (const char* key : {" AFAC FE+3", " AFAC FE_", " AFAC FE+3 M", " AFAC FE+3 N", " AFAC FE_XAB",
                          " AFAC FE_XF1", " AFAC FE_XF2", " AFAC FE_SIZ"})
    EXPECT_NE(text_of(key), "<missing>") << key;
  EXPECT_EQ(records_live.count(" AFAC  C"), 0u);
  // A bad type is reported and the conversion goes on.
  EXPECT_EQ(output, " **** Unknown element symbol XX ****\n" + kDone);
  for (const char* key : {" EXPR FFAC1", " EXPR FFAC2", " EXPR FFAC3"}) EXPECT_EQ(records_live.count(key), 0u);
  EXPECT_EQ(tombstones(file), 3);
  EXPECT_EQ(text_of("ZZZZZZZZZZZZ"), "  Last record in the file");
}

TEST_F(ConversionTest, VersionOneBackgroundOfPowderHistograms) {
  const std::string b456 = "     0.4000E+01     0.5000E+01     0.6000E+01";
  convert({{" EXPR  NHST ", "    4"},
           {" EXPR  HTYP1", "  PXC  PNT  SXC  PXC "},
           {"HST  1BAKGD1", "   0.100000E+01   0.200000E+01   0.300000E+01  3  Y    0    N"},
           {"HST  1BAKGD2", b456},
           {"HST  2BAKGD1", "   0.150000E+01  -0.250000E+01   0.125000E+00  6  Y    1    N"},
           {"HST  2BAKGD2", b456},
           {"HST  3BAKGD1", "   0.100000E+01   0.200000E+01   0.300000E+01  3  Y    0    N"}},
          1);
  struct Row {
    const char* hst;
    const char* bakgd;
    const char* bakgd1;
    std::string bakgd2;
  };
  const std::vector<Row> rows = {
      // Three terms: the old second record stays as it was.
      {"HST  1", "    1    3    Y    0    N", "   0.100000E+01   0.200000E+01   0.300000E+01   0.400000E+01", b456},
      {"HST  2", "    1    6    Y    1    N", "   0.150000E+01  -0.250000E+01   0.125000E+00   0.400000E+01",
       "   0.500000E+01   0.600000E+01"},
      // A single-crystal histogram and a powder histogram without background.
      {"HST  3", "<missing>", "   0.100000E+01   0.200000E+01   0.300000E+01  3  Y    0    N", "<missing>"},
      {"HST  4", "<missing>", "<missing>", "<missing>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.hst);
    EXPECT_EQ(text_of(std::string(r.hst) + "BAKGD"), r.bakgd);
    EXPECT_EQ(text_of(std::string(r.hst) + "BAKGD1"), r.bakgd1);
    EXPECT_EQ(text_of(std::string(r.hst) + "BAKGD2"), r.bakgd2);
  }
  EXPECT_EQ(output, kDone);
}

TEST_F(ConversionTest, VersionTwoExtinctionForEachPresentPhase) {
  convert({{" EXPR NPHAS ", "    1    0    2"},
           {" EXPR  NHST ", "    3"},
           {" EXPR  HTYP1", "  PXC  PXC  SXC "},
           {"HST  1EXTPOW", "   0.50000   1.00000"},
           {"HST  3EXTPOW", "   0.70000"}},
          2);
  EXPECT_EQ(text_of("HAP1 1EXTPOW"), "   0.50000   1.00000");
  EXPECT_EQ(text_of("HAP3 1EXTPOW"), "   0.50000   1.00000");
  EXPECT_EQ(text_of("HST  1EXTPOW"), "   0.50000   1.00000");
  EXPECT_EQ(text_of("HAP2 1EXTPOW"), "<missing>");
  // A powder histogram without the record gives blank texts.
  EXPECT_EQ(text_of("HAP1 2EXTPOW"), "");
  EXPECT_EQ(text_of("HAP3 2EXTPOW"), "");
  EXPECT_EQ(text_of("HAP1 3EXTPOW"), "<missing>");
  EXPECT_EQ(text_of("ZZZZZZZZZZZZ"), "  Last record in the file");
}

TEST_F(ConversionTest, VersionFourCodeFieldsBecomeI1I3) {
  struct Field {
    std::string old_value;
    std::string new_value;
  };
  const std::vector<Field> fields = {
      {"  12", "0 12"}, {"    ", "    "}, {"3   ", "3  0"}, {"AB12", "AB12"},
      {" 0 0", " 0 0"}, {"1  2", "1  2"}, {" 7 x", " 7 x"}, {"9999", "9999"},
  };
  // Each constraint record carries four of the fields, each hold record all
  // eight; the text between the fields stays.
  auto build = [&](const std::vector<int>& columns, std::size_t first, bool converted) {
    std::vector<std::pair<int, std::string>> pieces = {{1, "ab"}};
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const Field& f = fields[(first + k) % fields.size()];
      pieces.emplace_back(columns[k], converted ? f.new_value : f.old_value);
      pieces.emplace_back(columns[k] + 4, "|");
    }
    return std::string(trimmed(at_columns(pieces)));
  };
  const std::vector<int> lncn = {3, 19, 35, 51};
  const std::vector<int> hold = {3, 11, 19, 27, 35, 43, 51, 59};
  // Out of key order in the file, with a tombstone among them.
  convert({{"LNCN     3", build(lncn, 2, false)},
           {std::string(ISAM_TOMBSTONE), ""},
           {"LEQV HOLDB 1", build(hold, 0, false)},
           {"LNCN     1", build(lncn, 0, false)},
           {"LEQV HOLD  2", build(hold, 1, false)},
           {"LEQV HOLDL 1", build(hold, 0, false)},
           {"LNCN     2", build(lncn, 4, false)},
           {"LEQV HOLD  1", build(hold, 0, false)}},
          4);
  EXPECT_EQ(text_of("LNCN     1"), build(lncn, 0, true));
  EXPECT_EQ(text_of("LNCN     2"), build(lncn, 4, true));
  EXPECT_EQ(text_of("LNCN     3"), build(lncn, 2, true));
  EXPECT_EQ(text_of("LEQV HOLD  1"), build(hold, 0, true));
  EXPECT_EQ(text_of("LEQV HOLD  2"), build(hold, 1, true));
  EXPECT_EQ(text_of("LEQV HOLDB 1"), build(hold, 0, false));
  EXPECT_EQ(text_of("LEQV HOLDL 1"), build(hold, 0, false));
}

TEST_F(ConversionTest, VersionFiveFractionsOrientationAndInstrument) {
  // PREFOR text with a mark in every column range the new text takes.
  const std::string prefor = "AAAAAAAAAABBBBBBBBBBCCCCCCCCCCDDDDDDDDDDxxxxYZZZZZ";
  convert({{" EXPR NPHAS ", "    1    0    2"},
           {" EXPR  NHST ", "    3"},
           {" EXPR  HTYP1", "  PXC  SXC  RXC "},
           {"HAP1 1SCALE ", "   1.23456"},
           {"HAP3 1SCALE ", "   2.00000"},
           {"HAP1 2SCALE1", "   3.00000"},
           {"HAP3 2SCALE2", "   4.00000"},
           {"HAP1 3SCALE ", "   5.00000"},
           {"HAP1 1PREFOR", prefor},
           {"LEQV PRFO  2", "b"},
           {"LEQV PRFO   ", "a"},
           {"LEQV SCAL2 1", "s2"},
           {"LEQV SCAL   ", "s0"},
           {"LEQV SCAL1 2", "s1"},
           {"LEQV SCAL  3", "s3"},
           {"INST  ICONS ", "i1"},
           {"INST 2XYZ   ", "stays"},
           {"INST  DIFF  ", "i2"}},
          5);
  const std::map<std::string, std::string> expected = {
      {"HAP1 1PHSFR", "   1.23456"},
      {"HAP3 1PHSFR", "   2.00000"},
      {"HAP1 2ELMFR1", "   3.00000"},
      {"HAP3 2ELMFR2", "   4.00000"},
      {"HAP1 3SCALE", "   5.00000"},
      {"HAP1 1PREFO1", "AAAAAAAAAA   1.00000BBBBBBBBBBCCCCCCCCCCDDDDDDDDDD   YNZZZZZ"},
      {"HAP3 1PREFO1", "   1.00000   1.00000   0.00000   0.00000   1.00000   NN    0"},
      {"HAP1 1NAXIS", "    1"},
      {"HAP3 1NAXIS", "    1"},
      {"HST  2  INST", "    1"},
      {"LEQV POR1", "a"},
      {"LEQV POR1  2", "b"},
      {"LEQV PHSFR", "s0"},
      {"LEQV PHSFR 2", "s1"},
      {"LEQV PHSFR 3", "s3"},
      {"INST 1ICONS", "i1"},
      {"INST 1DIFF", "i2"},
      {"INST 2XYZ", "stays"},
      {" EXPR NPHAS", "    1    0    2"},
      {" EXPR  NHST", "    3"},
      {" EXPR  HTYP1", "  PXC  SXC  RXC"},
  };
  EXPECT_EQ(records_live, expected);
  EXPECT_EQ(output, " ***** Record: \n" + fixed_text("LEQV SCAL2 1s2", 80) + "\n deleted *****\n" + kDone);
}

// Each family that a step moves, many records strong, scattered through the
// file with tombstones between them: every old record must arrive under its
// new key exactly once, the new keys sorting before the old ones (POR1, PHSFR)
// or after them (INST 1).
TEST_F(ConversionTest, MovedFamiliesVisitEveryOldRecordOnce) {
  struct Family {
    std::string old_prefix;
    std::string new_prefix;  // as long as OLD_PREFIX: the key columns after it stay
  };
  const std::vector<Family> families = {
      {"LEQV PRFO", "LEQV POR1"},
      {"LEQV SCAL ", "LEQV PHSFR"},
      {"LEQV SCAL1", "LEQV PHSFR"},
      {"INST  ", "INST 1"},
  };
  std::vector<Record> records = {{"ZZZZZZZZZZZZ", "end"}};
  std::map<std::string, std::string> expected = {{"ZZZZZZZZZZZZ", "end"}};
  for (char k = 'a'; k < 'm'; ++k) {
    for (std::size_t i = 0; i < families.size(); ++i) {
      const Family& f = families[i];
      const std::string old_key = fixed_text(f.old_prefix + static_cast<char>('A' + i) + k, 12);
      const std::string text = "text of " + std::string(trimmed(old_key));
      // Inserted in the middle, so that the file is out of key order, with
      // tombstones among the records.
      records.insert(records.begin() + static_cast<long>(records.size() / 2), {old_key, text});
      if (k % 3 == 0) records.insert(records.begin() + static_cast<long>(records.size() / 3), {std::string(ISAM_TOMBSTONE), ""});
      const std::string new_key = f.new_prefix + old_key.substr(f.old_prefix.size());
      expected.emplace(std::string(trimmed(new_key)), text);
    }
  }
  const int old_tombs = tombstones(records);
  const std::size_t old_count = records.size();
  convert(records, 5);
  EXPECT_EQ(records_live, expected);
  const std::size_t moved = expected.size() - 1;
  EXPECT_EQ(file.size(), old_count + moved) << "each record moves once: one new record each";
  EXPECT_EQ(tombstones(file), old_tombs + static_cast<int>(moved));
  EXPECT_EQ(output, kDone);
}

TEST_F(ConversionTest, VersionFiveOpenedSharedEndsWithVersionSix) {
  test::write_exp("V5.EXP", {{"     VERSION", "    5"}, {"      DESCR ", "  old one"}, {"ZZZZZZZZZZZZ", "end"}});
  test::Terminal term;
  int unit = 11;
  int ios = -1;
  OPNEXP("SHARED", "KEEP", "V5.EXP", unit, ios);
  ASSERT_EQ(ios, 0);
  CLSEXP(unit, "KEEP");
  // The warning, then, once the conversion is made, that it is and where the
  // old file is kept.
  EXPECT_EQ(test::visible(term.output()), test::visible(" **** WARNING *****   This is an old EXP file\n"
                                                        "  It is version   5 and current files are version   6\n" +
                                                        kDone + " It is converted now.\n"
                                                        " The old file is kept as V5.O01\n"));
  EXPECT_EQ(live(test::read_exp("V5.EXP")).at("     VERSION"), "    6");
}

TEST_F(ConversionTest, ConvertedFileReplacesTheOldOneWholeWhichIsKept) {
  test::write_exp("V0.EXP", {{" EXPR  NATYP", "    1"}, {" EXPR ATYP 1", "SIV"}, {"ZZZZZZZZZZZZ", "end"}});
  const std::string old_bytes = test::read_file("V0.EXP");
  test::Terminal term;
  int unit = 11;
  int ios = -1;
  OPNEXP("SHARED", "KEEP", "V0.EXP", unit, ios);
  ASSERT_EQ(ios, 0);
  CLSEXP(unit, "KEEP");
  const std::vector<Record> records = test::read_exp("V0.EXP");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front(), Record("     VERSION", "    6"));
  EXPECT_EQ(live(records).count(" AFAC SIV"), 1u);
  EXPECT_EQ(test::read_file("V0.O01"), old_bytes);
  EXPECT_FALSE(std::filesystem::exists("V0.NEW"));
}

// A conversion that ends the run part-way leaves the file as it was: opening
// it again, once the cause is mended, converts it whole without doing a step
// twice (the atom-type and background steps garble records when they are
// repeated).
struct InterruptCase {
  std::string name;
  bool torv_set;               // the suite directory is known at the first open
  std::string bakgd1;          // old background record of histogram 2
  bool io_error;               // the first open ends with an input/output error
  std::string version_after;   // the version record after the first open
  std::string type_after;      // atom-type record 1 after the first open
};

TEST_F(ConversionTest, InterruptedConversionResumesAfterItsLastWholeStep) {
  const std::string filler(40, '.');
  const std::string old_type = "SIV       " + filler + "ABCDEFGHIJK1234567";
  const std::string new_type = "SIV       ABCDEFGHIJK    1234567";
  const std::string good_bakgd1 = "   0.100000E+01   0.200000E+01   0.300000E+01  3  Y    0    N";
  const std::vector<InterruptCase> cases = {
      // The element data step stops the run before any type record changes.
      {"no suite directory", false, good_bakgd1, false, "    0", old_type},
      // The background step ends the run on a record that does not read
      // (histogram 2), after the atom types were converted in the copy.
      {"damaged background record", true, "   0.100000E+01   garbage       0.300000E+01  3  Y    0    N", true,
       "    0", old_type},
  };
  for (const InterruptCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    if (c.torv_set) setenv("torv", kTorv.c_str(), 1);
    else unsetenv("torv");
    test::write_exp("V0.EXP", {{"     VERSION", "    0"},
                               {" EXPR  NATYP", "    1"},
                               {" EXPR ATYP 1", old_type},
                               {" EXPR  NHST ", "    2"},
                               {" EXPR  HTYP1", "  PXC  PXC "},
                               {"HST  1BAKGD1", good_bakgd1},
                               {"HST  2BAKGD1", c.bakgd1},
                               {"ZZZZZZZZZZZZ", "end"}});
    test::Terminal term;
    int unit = 11;
    int ios = -1;
    if (c.io_error) {
      EXPECT_THROW(OPNEXP("SHARED", "KEEP", "V0.EXP", unit, ios), IoAbort);
    } else {
      const RunStop stop = test::expect_stop([&] { OPNEXP("SHARED", "KEEP", "V0.EXP", unit, ios); });
      EXPECT_EQ(stop.text, "ERROR - Environment variable torv is undefined");
    }
    CLSEXP(unit, "KEEP");
    close_all_units();
    std::vector<Record> records = test::read_exp("V0.EXP");
    EXPECT_EQ(live(records).at("     VERSION"), c.version_after);
    EXPECT_EQ(live(records).at(" EXPR ATYP 1"), c.type_after);

    // Mended: the suite directory set, the background record readable.
    setenv("torv", kTorv.c_str(), 1);
    for (auto& [key, text] : records)
      if (key == fixed_text("HST  2BAKGD1", 12)) text = good_bakgd1;
    test::write_exp("V0.EXP", records);
    unit = 11;
    OPNEXP("SHARED", "KEEP", "V0.EXP", unit, ios);
    ASSERT_EQ(ios, 0);
    CLSEXP(unit, "KEEP");
    const auto converted = live(test::read_exp("V0.EXP"));
    EXPECT_EQ(converted.at("     VERSION"), "    6");
    EXPECT_EQ(converted.at(" EXPR ATYP 1"), new_type);
    for (const char* hst : {"HST  1", "HST  2"}) {
      EXPECT_EQ(converted.at(std::string(hst) + "BAKGD"), "    1    3    Y    0    N") << hst;
      EXPECT_EQ(converted.at(std::string(hst) + "BAKGD1"),
                "   0.100000E+01   0.200000E+01   0.300000E+01   0.000000E+00")
          << hst;
    }
    EXPECT_EQ(converted.count(" AFAC SIV"), 1u);
  }
}

// Rebuilding: 80-byte records without line ends, or text lines.
std::string numbered_records(int count, int width, const std::string& end) {
  std::string bytes;
  for (int n = 1; n <= count; ++n) bytes += fixed_text("REC" + std::to_string(n) + " text", static_cast<std::size_t>(width)) + end;
  return bytes;
}

TEST(RebuildTest, OldFilesBecomeRecordsOf82Bytes) {
  struct Case {
    const char* what;
    std::string bytes;
    bool direct;
    std::string rebuilt;
  };
  const std::vector<Case> cases = {
      {"8160 bytes: 102 records of 80 bytes", numbered_records(102, 80, ""), true, numbered_records(102, 80, "\r\n")},
      {"8200 bytes: 100 lines of 80 characters and CR LF", numbered_records(100, 80, "\r\n"), false, numbered_records(100, 80, "\r\n")},
      {"short lines, LF only", "     VERSION    6\nZZZZZZZZZZZZ  Last EXP file record\n", false,
       test::exp_record("     VERSION", "    6") + test::exp_record("ZZZZZZZZZZZZ", "  Last EXP file record")},
      {"long lines are cut", std::string(85, 'L') + "\n", false, std::string(80, 'L') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::write_file("ABC.EXP", c.bytes);
    test::Terminal term;
    int ios = -1;
    CNVSEQ(fixed_text("ABC", 255), 3, ios);
    EXPECT_EQ(ios, 0);
    EXPECT_TRUE(test::same_records(test::read_file("ABC.CRP"), c.bytes));
    EXPECT_TRUE(test::same_records(test::read_file("ABC.EXP"), c.rebuilt, 82));
    EXPECT_FALSE(std::filesystem::exists("ABC.NEW"));
    const std::string kind = c.direct ? " File is apparently unix direct access format\n"
                                      : " File is apparently sequential access format\n";
    EXPECT_EQ(term.output(), "\n File ABC.EXP Renamed to ABC.CRP\n\n" + kind +
                                 " conversion to DOS direct access attempted\n Conversion complete\n");
    EXPECT_FALSE(unit_is_open(11));
    EXPECT_FALSE(unit_is_open(12));
  }
}

TEST(RebuildTest, OldFileThatCannotBeReadStaysInPlace) {
  test::TempDir dir;
  std::filesystem::create_directory("ABC.EXP");
  test::Terminal term;
  int ios = 0;
  CNVSEQ("ABC", 3, ios);
  EXPECT_EQ(ios, EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory("ABC.EXP"));
  EXPECT_FALSE(std::filesystem::exists("ABC.CRP"));
  const std::string out = term.output();
  EXPECT_NE(out.find(" The original file is still ABC.EXP\n"), std::string::npos) << out;
}

TEST(RebuildTest, FailedWriteLeavesNoHalfFileAndTheOriginalInPlace) {
  test::TempDir dir;
  const std::string original = numbered_records(100, 80, "\r\n");
  test::write_file("ABC.EXP", original);
  test::Terminal term;
  int ios = 0;
  {
    test::FileSizeLimit limit(4000);  // files may not grow past 4000 bytes
    CNVSEQ("ABC", 3, ios);
  }

  EXPECT_EQ(ios, EFBIG);
  EXPECT_EQ(test::read_file("ABC.EXP"), original);
  EXPECT_FALSE(std::filesystem::exists("ABC.CRP"));
  const std::string out = term.output();
  EXPECT_NE(out.find(" The original file is still ABC.EXP\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace torv
