// Key prefixes of the record families and the shared record readers, on
// experiment files built in a temporary folder.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "expfile/expfile.h"
#include "expfile/keyed_index.h"
#include "expfile/records.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace torv {
namespace {

using test::close_files;
using test::expect_stop;
using test::Record;
using test::TempDir;
using test::Terminal;
using test::visible;
using test::write_exp;

// An experiment file of RECORDS (version and end record added), opened.
class Records : public ::testing::Test {
 protected:
  // Every test starts and ends with the dialogue reset, and ends with all files closed, so a typed
  // answer or an open unit left by one test never reaches the next.
  void SetUp() override { reset_dialogue(); }
  void TearDown() override {
    close_files();
    reset_dialogue();
  }
  // Closes whatever an earlier call opened, then wraps RECORDS in a version-6 record in front and
  // the end record behind, writes T.EXP in the temporary folder and opens it for reading; OPNEXP
  // gets unit 11 to start from and returns the unit it used, which is what this returns.
  int open_with(std::vector<Record> records) {
    close_files();
    records.insert(records.begin(), {"     VERSION", "    6"});
    records.push_back({"ZZZZZZZZZZZZ", "  Last EXP file record"});
    write_exp("T.EXP", records);
    int unit = 11, ios = 0;
    OPNEXP("READ", "KEEP", "T.EXP", unit, ios);
    EXPECT_EQ(ios, 0);
    return unit;
  }
  TempDir dir;
};

// CRSKEY has one column for the phase, so phase 10 shows as '*'; HSTKEY right-justifies the
// histogram in three columns; HAPKEY puts the phase in one column and the histogram in two, so
// histogram 12 fills both and leaves no blank.
TEST(KeyPrefixes, Families) {
  EXPECT_EQ(CRSKEY(1), "CRS1  ");
  EXPECT_EQ(CRSKEY(9), "CRS9  ");
  EXPECT_EQ(CRSKEY(10), "CRS*  ");
  EXPECT_EQ(HSTKEY(1), "HST  1");
  EXPECT_EQ(HSTKEY(99), "HST 99");
  EXPECT_EQ(HAPKEY(2, 5), "HAP2 5");
  EXPECT_EQ(HAPKEY(1, 12), "HAP112");
}

// Three-column and five-column spacing read the same, only the first nine of twelve values are
// kept, and a missing record gives all zeros.
TEST_F(Records, PhaseTypes) {
  struct Case {
    const char* text;  // nullptr: no record
    NPHTYP_T flags;
  };
  const Case cases[] = {
      {"  1  0  4", {1, 0, 4, 0, 0, 0, 0, 0, 0}},
      {"    1    0    4", {1, 0, 4, 0, 0, 0, 0, 0, 0}},
      {"  1  2  3  4  5  6  7  8  9 10 11 12", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"    0    0    0    0    0    0    0    0    2", {0, 0, 0, 0, 0, 0, 0, 0, 2}},
      {nullptr, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "missing");
    // Each case writes and opens a fresh file; the missing case holds only the version and end
    // records.
    const int unit = c.text ? open_with({{" EXPR NPHAS ", c.text}}) : open_with({});
    NPHTYP_T flags;
    // A value GETPHT left unwritten would still read 7, so the comparison shows that all nine
    // entries are set.
    flags.fill(7);
    GETPHT(unit, flags);
    EXPECT_EQ(flags, c.flags);
  }
}

// A phase counts as present where its flag is nonzero, and its number is its index plus one: with
// flags {0, 3, ...} and IPHASE 0 the lowest present phase is 2. One present phase is taken
// silently whatever IPHASE says. With two or more, a nonzero IPHASE always leads to a question,
// even when it names a present phase. A comma keeps IPHASE. Absent, out-of-range and empty answers
// are asked again.
TEST_F(Records, PhaseChoice) {
  struct Case {
    const char* name;
    NPHTYP_T flags;
    int iphase;
    const char* typed;
    int chosen;
    const char* shown;
  };
  const Case cases[] = {
      {"lowest phase for 0", {0, 3, 0, 0, 0, 0, 0, 0, 0}, 0, "", 2, ""},
      {"lowest of two for 0", {1, 1, 0, 0, 0, 0, 0, 0, 0}, 0, "", 1, ""},
      {"the only phase, whatever was asked for", {0, 0, 4, 0, 0, 0, 0, 0, 0}, 1, "", 3, ""},
      {"the only phase, already chosen", {0, 0, 4, 0, 0, 0, 0, 0, 0}, 3, "", 3, ""},
      {"two phases: asked", {1, 1, 0, 0, 0, 0, 0, 0, 0}, 5, "2\n", 2,
       "  Enter phase number > New phase selected\n"},
      {"two phases: a comma keeps the phase", {1, 1, 0, 0, 0, 0, 0, 0, 0}, 1, ",\n", 1,
       "  Enter phase number > New phase selected\n"},
      {"absent and out-of-range phases are asked again", {1, 0, 2, 0, 0, 0, 0, 0, 0}, 3, "2\n12\n\n1\n", 1,
       "  Enter phase number >  Phase not found. Enter a new phase number >"
       "  Phase not found. Enter a new phase number >  Phase not found. Enter a new phase number >"
       " New phase selected\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per case, so input left unread by one case cannot answer the next case's question.
    reset_dialogue();
    Terminal term(c.typed);
    int iphase = c.iphase;
    SELPHS(c.flags, iphase);
    EXPECT_EQ(iphase, c.chosen);
    EXPECT_EQ(visible(term.output()), visible(c.shown));
  }
}

// With every flag zero the run stops with EXIT_REFUSED, for an IPHASE of 0 or 1 alike, after one
// error line.
TEST_F(Records, NoPhaseStopsCleanly) {
  for (int iphase : {0, 1}) {
    Terminal term;
    const NPHTYP_T none{};
    const RunStop stop = expect_stop([&] { SELPHS(none, iphase); });
    EXPECT_EQ(stop.status, EXIT_REFUSED);
    EXPECT_EQ(stop.text, "Run terminated in SELPHS");
    EXPECT_EQ(term.output(), " *** ERROR - This experiment has no phase ***\n");
  }
}

// HTYP records hold twelve four-letter codes each, five columns apart from column 3, so histogram
// 13 comes from the first code of HTYP2.
TEST_F(Records, HistogramTypes) {
  const int unit = open_with({
      {" EXPR  NHST ", "   13"},
      {" EXPR  HTYP1", "  PXC  PNT  PNTD PXCR PXC  PXC  PXC  PXC  PXC  PXC  PXC  PXCL"},
      {" EXPR  HTYP2", "  PNCD PXC "},
  });
  int nhst = 0;
  HTYPE_T types;
  types.fill("????");
  GETHST(unit, nhst, types);
  EXPECT_EQ(nhst, 13);
  EXPECT_EQ(types[0], "PXC ");
  EXPECT_EQ(types[1], "PNT ");
  EXPECT_EQ(types[2], "PNTD");
  EXPECT_EQ(types[11], "PXCL");
  EXPECT_EQ(types[12], "PNCD");
  EXPECT_EQ(types[13], "????");  // only histograms 1 to NHST are stored

  // An NHST record with no HTYP record still sets the count, and the codes come back blank.
  const int bare = open_with({{" EXPR  NHST ", "    2"}});  // type record missing: blank codes
  GETHST(bare, nhst, types);
  EXPECT_EQ(nhst, 2);
  EXPECT_EQ(types[0], "    ");
  EXPECT_EQ(types[1], "    ");

  // NHST starts at 5 so the check shows that a missing NHST record sets it to 0 rather than
  // leaving it.
  nhst = 5;
  GETHST(open_with({}), nhst, types);
  EXPECT_EQ(nhst, 0);
}

// Each size record holds the size in its first ten columns and the count in the last five; an
// element with no record gives 0 and 0, written over the -1 start values.
TEST_F(Records, AtomSizes) {
  const int unit = open_with({
      {" AFAC FE_SIZ", "      1.26" "      0.00     " "    2"},
      {" AFAC  C_SIZ", "      0.77" "      0.00     " "    4"},
      {" AFAC  F_SIZ", "      0.64" "      0.00     " "    1"},
  });
  struct Case {
    const char* elem;
    float size;
    int isiz;
  };
  const Case cases[] = {
      {"FE+3", 1.26f, 2}, {"C ", 0.77f, 4}, {"C", 0.77f, 4}, {"Fe", 0.64f, 1}, {"SI", 0.0f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elem);
    float size = -1;
    int isiz = -1;
    GETSIZ(unit, c.elem, size, isiz);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(isiz, c.isiz);
  }
}

TEST_F(Records, Atoms) {
  const std::string a1 = "  FE+3       0.12340   0.25000  -0.01000   1.00000FE1        4 XYZ";
  const std::string b1 = "   0.01100   0.01200   0.01300   0.00100  -0.00200   0.00300  ANIS";
  const std::string a2 = "  O          0.50000   0.00000   0.75000   0.50000O2         2 ABC";
  const std::string b2 = "   0.02500                                                    I   ";
  const int unit = open_with({
      {"CRS1  AT  1A", a1},
      {"CRS1  AT  1B", b1},
      {"CRS1  AT  2A", a2},
      {"CRS1  AT  2B", b2},
      {"CRS1  AT  3A", a2},
  });

  // The 9 and "?" starting values show which outputs each call writes and which it leaves.
  std::string atype = blank_text(8), label = blank_text(8);
  std::array<float, 3> x{};
  float frac = 0, sitmul = 0;
  std::array<float, 6> u{9, 9, 9, 9, 9, 9};
  std::array<std::string, 4> utype{"?", "?", "?", "?"};
  std::array<std::string, 3> flags{"?", "?", "?"};

  // Status 0 when both the A and B records exist; the one-letter flags come from the last three
  // columns of A, the four-letter thermal type from the end of B, one letter per entry.
  EXPECT_EQ(GETATOM(unit, "CRS1  AT  1A", atype, x, frac, label, sitmul, u, utype, flags), 0);
  EXPECT_EQ(atype, "FE+3    ");
  EXPECT_EQ(x, (std::array<float, 3>{0.1234f, 0.25f, -0.01f}));
  EXPECT_EQ(frac, 1.0f);
  EXPECT_EQ(label, "FE1     ");
  EXPECT_EQ(sitmul, 4.0f);
  EXPECT_EQ(flags, (std::array<std::string, 3>{"X", "Y", "Z"}));
  EXPECT_EQ(utype, (std::array<std::string, 4>{"A", "N", "I", "S"}));
  EXPECT_EQ(u, (std::array<float, 6>{0.011f, 0.012f, 0.013f, 0.001f, -0.002f, 0.003f}));

  // Isotropic: Uiso, U(2) to U(5) cleared, U(6) as it was.
  EXPECT_EQ(GETATOM(unit, "CRS1  AT  2A", atype, x, frac, label, sitmul, u, utype, flags), 0);
  EXPECT_EQ(label, "O2      ");
  EXPECT_EQ(utype[0], "I");
  EXPECT_EQ(u, (std::array<float, 6>{0.025f, 0, 0, 0, 0, 0.003f}));

  // No thermal record: status 1, the thermal values stay.
  u = {1, 2, 3, 4, 5, 6};
  // The A record is still read, so X takes atom 3's coordinates, while U keeps its values and the
  // status is 1.
  EXPECT_EQ(GETATOM(unit, "CRS1  AT  3A", atype, x, frac, label, sitmul, u, utype, flags), 1);
  EXPECT_EQ(x, (std::array<float, 3>{0.5f, 0.0f, 0.75f}));
  EXPECT_EQ(u, (std::array<float, 6>{1, 2, 3, 4, 5, 6}));

  // No atom at all: everything stays.
  EXPECT_EQ(GETATOM(unit, "CRS1  AT  9A", atype, x, frac, label, sitmul, u, utype, flags), 1);
  EXPECT_EQ(label, "O2      ");
  EXPECT_EQ(x, (std::array<float, 3>{0.5f, 0.0f, 0.75f}));
}

}  // namespace
}  // namespace torv
