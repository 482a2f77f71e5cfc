// The banner, page counting and headers, dates, environment values and the
// program file's date.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "listing/listing.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "support/fixtures.h"

namespace torv {
namespace {

namespace fs = std::filesystem;
using test::lines_of;
using test::TempDir;
using test::Terminal;

// Sets an environment variable for the scope and restores it.
class EnvVar {
 public:
  // The old value is saved before the change, so the destructor can put it back; std::nullopt
  // unsets the variable for the scope. Only the name pointer is kept, so the name must outlive the
  // object.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // The variable returns to its value from before construction, or is unset again if it had none.
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Local time is UTC for the scope.
class UtcZone {
 public:
  // tzset makes the C library read TZ again once the member has set it to UTC.
  UtcZone() : tz_("TZ", "UTC") { ::tzset(); }
  ~UtcZone() { ::tzset(); }

 private:
  EnvVar tz_;
};

// 03:37:35 on Tuesday 15 December 2026, UTC.
std::time_t december_15() {
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so 11 is December; timegm reads the fields as UTC
  // whatever TZ says.
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 15;
  tm.tm_hour = 3;
  tm.tm_min = 37;
  tm.tm_sec = 35;
  return ::timegm(&tm);
}

// Argument 0 for the scope.
class ProgramName {
 public:
  explicit ProgramName(std::string name) : name_(std::move(name)) {
    // argv_[0] points into name_'s own buffer, and the null second entry ends the list as in
    // main's argv.
    argv_[0] = name_.data();
    argv_[1] = nullptr;
    set_command_line(1, argv_);
  }
  ~ProgramName() { set_command_line(0, nullptr); }

 private:
  std::string name_;
  char* argv_[2];
};

class Listing : public ::testing::Test {
 protected:
  // lstpag is global, so it is reset around each test to keep page and line counts from passing to
  // the next one.
  void SetUp() override { lstpag = LSTPAG{}; }
  void TearDown() override { lstpag = LSTPAG{}; }
  TempDir dir;
  UtcZone utc;
};

// A program file dated 15 December 2026, 03:37:35.
std::string dated_program() {
  test::write_file("prog", "");
  const std::time_t t = december_15();
  // Both the access and the modification time are set to t, and PRGDAT is expected to report the
  // modification time.
  utimbuf times{t, t};
  ::utime("prog", &times);
  return (fs::current_path() / "prog").string();
}

TEST_F(Listing, BannerBoxes) {
  ProgramName prog(dated_program());
  EnvVar len("LENPAGE", "60");
  const std::string m19(19, ' ');
  const std::string m15(15, ' ');
  // "Distributed on Tue Dec 15 03:37:35 2026" has 39 characters, so the box needs 41 dashes: the
  // text plus a blank on each side.
  const std::string rule39 = "|" + std::string(41, '-') + "|";
  const std::string rule46 = "|" + std::string(48, '-') + "|";
  struct Case {
    const char* what;
    const char* prog;
    const char* descr;
    std::vector<std::string> box;
  } cases[] = {
      {"short description: width 39",
       "TORV2MAP",
       "Fourier map conversion",
       {"", m19 + rule39, m19 + "|     Program TORV2MAP Version Win32      |",
        m19 + "|          Fourier map conversion         |",
        m19 + "| Distributed on Tue Dec 15 03:37:35 2026 |", m19 + rule39}},
      {"46 characters: width 46",
       "KIVEL",
       "Thermal ellipsoid plots of crystal structures.",
       {"", m15 + rule46, m15 + "|          Program KIVEL Version Win32           |",
        m15 + "| Thermal ellipsoid plots of crystal structures. |",
        m15 + "|    Distributed on Tue Dec 15 03:37:35 2026     |", m15 + rule46}},
      {"two lines, odd free space: the extra blank on the left",
       "TORV2PDB",
       "Map conversion|for TORV",
       {"", m19 + rule39, m19 + "|     Program TORV2PDB Version Win32      |",
        m19 + "|              Map conversion             |",
        m19 + "|                 for TORV                |",
        m19 + "| Distributed on Tue Dec 15 03:37:35 2026 |", m19 + rule39}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lstpag = LSTPAG{};
    Terminal term;
    BANNER(TERMINAL_OUT, c.prog, c.descr);
    const auto lines = lines_of(term.output());
    // The fixed box adds nine lines: a blank line, a rule, five text rows, a rule and another
    // blank line.
    ASSERT_EQ(lines.size(), c.box.size() + 9);
    for (std::size_t i = 0; i < c.box.size(); ++i) EXPECT_EQ(lines[i], c.box[i]) << "row " << i;
    // The fixed box: 73 columns, rules, four text rows around an empty one.
    const std::string fixed_rule = std::string(8, ' ') + "|" + std::string(63, '-') + "|";
    EXPECT_EQ(lines[c.box.size()], "");
    EXPECT_EQ(lines[c.box.size() + 1], fixed_rule);
    for (std::size_t i = 2; i <= 6; ++i) {
      // Each row is 8 blanks, a bar, 63 columns of text and a closing bar, which makes 73 columns.
      EXPECT_EQ(lines[c.box.size() + i].size(), 73u);
      EXPECT_EQ(lines[c.box.size() + i].substr(0, 9), std::string(8, ' ') + "|");
      EXPECT_EQ(lines[c.box.size() + i].back(), '|');
    }
    EXPECT_EQ(lines[c.box.size() + 5], std::string(8, ' ') + "|" + std::string(63, ' ') + "|");
    // "?" gives a list only at the prompts that show <?>: the row says so
    // rather than promise it at every question.
    EXPECT_EQ(lines[c.box.size() + 6],
              std::string(8, ' ') + "|" + fixed_text("   Type ? where a prompt offers <?> for the list of choices.", 63) + "|");
    EXPECT_EQ(lines[c.box.size() + 7], fixed_rule);
    EXPECT_EQ(lines[c.box.size() + 8], "");
    EXPECT_EQ(lstpag.PRGNAM, fixed_text(c.prog, 8));
    EXPECT_EQ(lstpag.VERSN, "Win32 ");
    // Description rows, the box and the fixed box are counted.
    EXPECT_EQ(lstpag.LINES[TERMINAL_OUT], static_cast<int>(c.box.size()) - 5 + 6 + 8);
  }
}

TEST_F(Listing, ALongDescriptionLineIsCutTo76Characters) {
  ProgramName prog(dated_program());
  Terminal term;
  BANNER(TERMINAL_OUT, "KIVEL", std::string(80, 'x'));
  const auto lines = lines_of(term.output());
  // 80 characters are cut to 76. With " | " and the closing bar the row is 80 columns, and the
  // rule under the margin blank is 77 dashes.
  EXPECT_EQ(lines[3], " | " + std::string(76, 'x') + "|");
  EXPECT_EQ(lines[1], " |" + std::string(77, '-') + "|");
}

TEST_F(Listing, PageLengthFromLenpage) {
  ProgramName prog(dated_program());
  struct Case {
    std::optional<std::string> value;
    int paglen;
  } cases[] = {
      {std::nullopt, 60}, {"66", 66}, {"100", 10}, {"5", 5}, {"   ", 60}, {"abc", 60}, {"6x", 60},
  };
  for (const auto& c : cases) {
    EnvVar len("LENPAGE", c.value);
    Terminal term;
    BANNER(TERMINAL_OUT, "KIVEL", "Plots");
    EXPECT_EQ(lstpag.PAGLEN, c.paglen) << "LENPAGE=" << c.value.value_or("<unset>");
  }
}

TEST_F(Listing, PagesStartWhenTheCountPassesThePageLength) {
  lstpag.PAGLEN = 60;
  lstpag.PRGNAM = "TORV2PDB";
  lstpag.VERSN = "Win32 ";
  Terminal term;
  int newpg = -1;
  // 20 + 30 + 10 reaches exactly 60, which does not pass PAGLEN, so no page starts and nothing is
  // written.
  for (int n : {20, 30, 10}) {
    LINCNT(TERMINAL_OUT, n, newpg);
    EXPECT_EQ(newpg, 0);
  }
  EXPECT_EQ(term.output(), "");
  EXPECT_EQ(lstpag.LINES[TERMINAL_OUT], 60);

  LINCNT(TERMINAL_OUT, 3, newpg);
  EXPECT_EQ(newpg, 1);
  // 60 + 3 passes 60, so a header is written. The count restarts at the 3 new lines plus the 2
  // header lines (the header line and a blank line), giving 5.
  EXPECT_EQ(lstpag.LINES[TERMINAL_OUT], 5);
  EXPECT_EQ(lstpag.PAGE[TERMINAL_OUT], 1);
  const std::string out = term.output();
  ASSERT_EQ(out.size(), 121u + 2);
  // The 121-column header has a leading "1" and blanks up to column 68, the name and version in
  // columns 68–91, the date from column 92 and the page number at the end.
  EXPECT_EQ(out.substr(0, 68), "1" + std::string(67, ' '));
  EXPECT_EQ(out.substr(68, 24), "TORV2PDB Version Win32  ");
  EXPECT_EQ(out.substr(112, 11), " Page   1\n\n");
  std::string now(20, ' ');
  DATTIM(now);
  // Only the month and day are compared, so the clock moving on between the header and DATTIM does
  // not matter.
  EXPECT_EQ(out.substr(92, 7), now.substr(0, 7));  // month and day of today

  // Pages are counted per unit.
  LINCNT(TERMINAL_OUT, 56, newpg);
  // 5 + 56 = 61 passes 60 again, so page 2 starts on this unit while unit 11 stays at 0.
  EXPECT_EQ(newpg, 1);
  EXPECT_EQ(lstpag.PAGE[TERMINAL_OUT], 2);
  EXPECT_EQ(lstpag.PAGE[11], 0);
}

TEST_F(Listing, DateTexts) {
  struct Case {
    std::time_t t;
    const char* text;
  } cases[] = {
      {december_15(), "Tue Dec 15 03:37:35 2026"},
      {december_15() - 14 * 86400 + 20 * 3600 + 22 * 60, "Tue Dec  1 23:59:35 2026"},
      {0, "Thu Jan  1 00:00:00 1970"},
  };
  for (const auto& c : cases) EXPECT_EQ(date_text(c.t), c.text);
  std::string date(20, '?');
  const std::time_t before = std::time(nullptr);
  DATTIM(date);
  // DATTIM fills 20 characters, which is date_text without the weekday. The next second is
  // accepted as well, in case the clock ticks between the two readings.
  EXPECT_TRUE(date == date_text(before).substr(4) || date == date_text(before + 1).substr(4)) << date;
}

TEST_F(Listing, ProgramDateLooksTheFileUpWithoutCreatingIt) {
  std::string date(24, '?');
  {
    ProgramName prog(dated_program());
    PRGDAT(date);
    EXPECT_EQ(date, "Tue Dec 15 03:37:35 2026");
  }
  {
    ProgramName prog("./kivel");
    PRGDAT(date);
    // A name with a folder that does not exist gives 24 blanks.
    EXPECT_EQ(date, std::string(24, ' '));
    EXPECT_FALSE(fs::exists("kivel"));
  }
  {
    // A name without a folder is the running program.
    ProgramName prog("kivel");
    PRGDAT(date);
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/exe", &st), 0);
    EXPECT_EQ(date, date_text(st.st_mtime));
    EXPECT_FALSE(fs::exists("kivel"));
  }
}

TEST_F(Listing, EnvironmentValues) {
  EnvVar a("TORV_LISTING_A", "abc");
  EnvVar b("TORV_LISTING_B", "   ");
  EnvVar c("TORV_LISTING_C", std::nullopt);
  struct Case {
    const char* name;
    std::size_t len;
    const char* value;
    int result;
  } cases[] = {
      {"TORV_LISTING_A", 5, "abc  ", 5},  {"TORV_LISTING_A", 2, "ab", 2},
      {"TORV_LISTING_A rest", 3, "abc", 3}, {"TORV_LISTING_B", 3, "   ", 0},
      {"TORV_LISTING_C", 4, "    ", 0},     {"", 4, "    ", 0},
  };
  for (const auto& k : cases) {
    std::string value(k.len, '?');
    EXPECT_EQ(ENVVAL(k.name, value), k.result) << k.name;
    EXPECT_EQ(value, k.value) << k.name;
  }
  std::string platform(20, '?');
  PLATFM(platform);
  EXPECT_EQ(platform, fixed_text("Win32 6.0", 20));
}

}  // namespace
}  // namespace torv
