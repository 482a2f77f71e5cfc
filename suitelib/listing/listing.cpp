#include "listing/listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

LSTPAG lstpag;

namespace {

// Index of a unit in LSTPAG's PAGE and LINES.
std::size_t page_slot(int unit) { return unit >= 1 && unit <= 99 ? static_cast<std::size_t>(unit) : 0; }

// "nnX," for a layout built at run time (the count in two columns); nothing
// for a count of 0, which no layout may hold.
std::string skip(int n) { return n > 0 ? layout_format("(I2,'X,')", {n}) : std::string(); }

// The layout of a banner row: C1 blanks, "|", the inside, "|".
std::string row_layout(int c1, const std::string& inside) { return "(" + skip(c1) + "'|'," + inside + "'|')"; }

// The wording of the fixed box, 63 columns a row: three rows, an empty row,
// one more row.  "?" lists the choices only at the prompts that show <?> (the
// command prompts and the option questions); elsewhere it is an answer like
// any other, so the last row says where it works.
const char* const FIXED_ROWS[4] = {
    "   The programs of this suite work on one experiment: the",
    "   experiment file NAME.EXP in the current folder, which the",
    "   programs read and update. Keep a copy of it in a safe place.",
    "   Type ? where a prompt offers <?> for the list of choices.",
};

// The file of the running program, as argument 0 names it; a name without a
// folder is the program the system started.
std::string program_file() {
  std::string arg = command_arg(0);
  if (arg.size() > 255) arg.resize(255);
  arg = std::string(trimmed(arg));
  if (arg.find('/') != std::string::npos) return arg;
  struct stat st {};
  if (::stat("/proc/self/exe", &st) == 0) return "/proc/self/exe";
  if (arg.empty()) return {};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + arg;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

}  // namespace

std::string date_text(std::time_t t) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm {};
  if (!localtime_r(&t, &tm)) return std::string(24, ' ');
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %4d", days[tm.tm_wday % 7], months[tm.tm_mon % 12],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return fixed_text(buf, 24);
}

void PLATFM(std::string& TEXT) { assign(TEXT, "Win32 6.0"); }

int ENVVAL(std::string_view NAME, std::string& VALUE) {
  const std::string name(NAME.substr(0, std::min(NAME.size(), NAME.find(' '))));
  const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
  assign(VALUE, value ? value : "");
  return is_blank(VALUE) ? 0 : static_cast<int>(VALUE.size());
}

void PRGDAT(std::string& DATE) {
  assign(DATE, "");
  // The file is only looked at, never created.
  const std::string file = program_file();
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return;
  assign(DATE, date_text(st.st_mtime));
}

void DATTIM(std::string& DATE) { assign(DATE, cols(date_text(std::time(nullptr)), 5, 24)); }

void PAGHDR(int IUNIT) {
  const std::size_t u = page_slot(IUNIT);
  lstpag.LINES[u] = 2;
  ++lstpag.PAGE[u];
  std::string date(20, ' ');
  DATTIM(date);
  WRITE(IUNIT, "(A,A,1X,A,1X,'Version ',A,1X,A,1X,'Page',I4,/)",
        {"1", lstpag.PGTITL, lstpag.PRGNAM, lstpag.VERSN, date, lstpag.PAGE[u]});
}

void LINCNT(int IUNIT, int N, int& NEWPG) {
  const std::size_t u = page_slot(IUNIT);
  NEWPG = 0;
  if (lstpag.LINES[u] + N > lstpag.PAGLEN) {
    PAGHDR(IUNIT);
    NEWPG = 1;
  }
  lstpag.LINES[u] += N;
}

void BANNER(int IUNIT, std::string_view PROGNM, std::string_view DESCR) {
  std::string platform(6, ' ');
  PLATFM(platform);
  assign(lstpag.VERSN, platform);

  // Page length from LENPAGE: its first two characters as an integer; a
  // value that is not a number gives the default.
  std::string value(3, ' ');
  lstpag.PAGLEN = 60;
  if (ENVVAL("LENPAGE", value) != 0) {
    int len = 0;
    int ios = 0;
    READ_TEXT(value, "(I2)", {len}, &ios);
    if (ios == 0) lstpag.PAGLEN = len;
  }

  assign(lstpag.PRGNAM, PROGNM);
  std::string date(24, ' ');
  PRGDAT(date);

  std::vector<std::string_view> lines;
  for (std::string_view rest = DESCR;;) {
    const std::size_t bar = rest.find('|');
    lines.push_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  int w = 39;
  for (std::string_view line : lines) w = std::max(w, static_cast<int>(line.size()));
  w = std::min(w, 75);
  const int c1 = (77 - w) / 2;
  const std::string rule(static_cast<std::size_t>(w + 2), '-');
  const int lp = static_cast<int>(PROGNM.size());
  int dummy = 0;

  WRITE(IUNIT, "(A)", {""});
  WRITE(IUNIT, row_layout(c1, "A,"), {rule});
  const int l1 = (w - 24 - lp) / 2 + 2;
  const int r1 = w - 21 - lp - l1;
  WRITE(IUNIT, row_layout(c1, skip(l1) + "'Program ',A,' Version ',A," + skip(r1)), {PROGNM, lstpag.VERSN});
  for (std::string_view line : lines) {
    const int p = static_cast<int>(line.size());
    const int m = std::min(p - 1, 75);
    const int l = (w - m) / 2 + 1;
    const int r = w - l - m + 1;
    WRITE(IUNIT, row_layout(c1, skip(l) + "A," + skip(r)), {line.substr(0, static_cast<std::size_t>(m + 1))});
    LINCNT(IUNIT, 1, dummy);
  }
  const int l3 = (w - 39) / 2 + 1;
  const int r3 = w - l3 - 37;
  WRITE(IUNIT, row_layout(c1, skip(l3) + "'Distributed on ',A," + skip(r3)), {date});
  WRITE(IUNIT, row_layout(c1, "A,"), {rule});
  LINCNT(IUNIT, 6, dummy);

  const std::string fixed_rule(63, '-');
  WRITE(IUNIT, "(A)", {""});
  WRITE(IUNIT, "(8X,'|',A,'|')", {fixed_rule});
  for (int k = 0; k < 3; ++k) WRITE(IUNIT, "(8X,'|',A,'|')", {fixed_text(FIXED_ROWS[k], 63)});
  WRITE(IUNIT, "(8X,'|',A,'|')", {std::string(63, ' ')});
  WRITE(IUNIT, "(8X,'|',A,'|')", {fixed_text(FIXED_ROWS[3], 63)});
  WRITE(IUNIT, "(8X,'|',A,'|')", {fixed_rule});
  WRITE(IUNIT, "(A)", {""});
  LINCNT(IUNIT, 8, dummy);
}

}  // namespace torv
