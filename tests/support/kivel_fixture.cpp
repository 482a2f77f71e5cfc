// Included by the plotting program's test files (after fixtures.h is linked).
#include "support/kivel_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace torv::test {

// The end record comes last, and with_record's insertion keeps it there for the keys the tests
// add.
std::vector<Record> rutile_records() {
  return {
      {"     VERSION", "    6"},
      {"      DESCR ", "  Rutile TiO2 test structure"},
      {" AFAC  O_SIZ", "      0.60                   2"},
      {" AFAC TI_SIZ", "      0.80                   4"},
      {" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"},
      {"CRS1    PNAM", "  Rutile"},
      {"CRS1   NATOM", "    2"},
      {"CRS1  ABC   ", "  4.593700  4.593700  2.958700"},
      {"CRS1  ANGLES", " 90.000000 90.000000 90.000000"},
      {"CRS1  AT  1A", "  TI        0.000000  0.000000  0.000000  1.000000TI1       2."},
      {"CRS1  AT  1B", "  0.006600  0.006600  0.004800 -0.000300  0.000000  0.000000  A"},
      {"CRS1  AT  2A", "  O         0.304800  0.304800  0.000000  1.000000O1        4."},
      {"CRS1  AT  2B", "  0.006000  0.006000  0.004200 -0.002200  0.000000  0.000000  A"},
      {"CRS1  SG SYM", "P 42/m n m"},
      {"ZZZZZZZZZZZZ", "  Last EXP file record"},
  };
}

// Only the first record with the same key is replaced. Otherwise the record goes before the first
// record whose key compares greater as a string, or at the end if there is none. The caller's
// vector is copied, not changed.
std::vector<Record> with_record(std::vector<Record> records, const Record& record) {
  auto same = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.first == record.first; });
  if (same != records.end()) {
    *same = record;
  } else {
    // Keep key order: the end record stays last.
    auto at = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.first > record.first; });
    // "KVL1" keys compare below "ZZZZZZZZZZZZ", so drawing records land before the end record.
    records.insert(at, record);
  }
  return records;
}

std::vector<Record> rutile_with_drawing(const std::vector<long>& codes, const std::vector<std::string>& controls) {
  std::vector<Record> records = rutile_records();
  char buf[80];
  std::snprintf(buf, sizeof buf, "%5zu", codes.size());
  records = with_record(records, {"KVL1   NATOM", buf});
  // Codes go six to a record, 10 columns each: 4 codes give only "KVL1  ATM  1", 7 codes give ATM
  // 1 and ATM 2, and no codes give NATOM "    0" with no ATM records.
  for (std::size_t r = 0; r * 6 < codes.size(); ++r) {
    std::string text;
    for (std::size_t i = r * 6; i < std::min(codes.size(), r * 6 + 6); ++i) {
      std::snprintf(buf, sizeof buf, "%10ld", codes[i]);
      text += buf;
    }
    std::snprintf(buf, sizeof buf, "KVL1  ATM%3zu", r + 1);
    records = with_record(records, {buf, text});
  }
  std::snprintf(buf, sizeof buf, "%5zu", controls.size());
  records = with_record(records, {"KVL1   NBOND", buf});
  for (std::size_t c = 0; c < controls.size(); ++c) {
    // Bond records are numbered from 1 in a 2-wide field, e.g. "KVL1  BOND 1".
    std::snprintf(buf, sizeof buf, "KVL1  BOND%2zu", c + 1);
    records = with_record(records, {buf, controls[c]});
  }
  return records;
}

bool kivel_built() { return TORV_KIVEL_BUILT != 0; }

KivelRun run_kivel(const std::string& name, const std::string& input, int seconds, bool ordinary_user) {
  const std::string kivel =
      ordinary_user ? ordinary_user_command("kivel/kivel") : shell_quoted(TORV_BINARY_DIR "/kivel/kivel");
  // An empty command means no ordinary-user run is possible, so the test fails and the run keeps
  // status -1.
  if (kivel.empty()) {
    ADD_FAILURE() << "no run as an ordinary user: " << why_no_ordinary_user_runs();
    return {};
  }
  // ulimit -f counts blocks of 512 bytes in the POSIX shell.
  const std::string limits =
      seconds > 0 ? "ulimit -f 8192; timeout -k 5 " + std::to_string(seconds) + " env " : std::string();
  // Under timeout the variable goes through env, because timeout runs a command and a shell
  // assignment prefix is not one. The 8192-block file limit is 4 MiB, and kill follows 5 seconds
  // after the timeout signal.
  const BuiltRun r = run_scripted(limits + "TORV_PLOT_DEVICE=/null " + kivel + " " + name, input);
  return {r.status, r.out, r.err};
}

std::vector<std::string> listed_matrices(const std::string& out) {
  const std::string head = " New crystal to cartesian transformation matrix:\n";
  // Each line is 1X plus 3F10.5 (31 characters) and a newline: 96 characters for the three lines.
  constexpr std::size_t LINES = 3 * 32;  // (1X,3F10.5) and the line end, three times
  std::vector<std::string> found;
  // The search resumes one character after each heading, so every occurrence is found; substr
  // returns a shorter text when the output ends sooner.
  for (std::size_t p = out.find(head); p != std::string::npos; p = out.find(head, p + 1)) {
    found.push_back(out.substr(p + head.size(), LINES));
  }
  return found;
}

}  // namespace torv::test
