// The drawing engine's error report, marker symbols and the placing of atom
// labels with the graphics cursor.
#include "kivel/markers.h"

#include <cpgplot.h>

#include <cmath>
#include <string>
#include <vector>

#include "kivel/engine.h"
#include "kivel/state.h"
#include "plot/plot.h"
#include "dialogue/dialogue.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

MRKSTA mrksta;

namespace {

// The message of an engine error code; empty for a code without text.
const char* engine_error_text(int code) {
  switch (code) {
    case 3: return " ERROR - Non-positive temperature factors";
    case 4: return " ERROR - Symmetry op. number too large";
    case 5: return " ERROR - Atom no. too large";
    case 6:
    case 7: return " ERROR - Failure in processing temperature factor matrix";
    case 10: return " ERROR - Atom out of bounds & not drawn";
    case 12: return " ERROR - Insufficient number of atoms to give \"best\" view";
    case 13: return " ERROR - Bond is larger than atom, bond omitted";
    case 16: return " ERROR - Too many atoms (>999)";
    case 17: return " ERROR - Too many bonds (>599)";
    default: return "";
  }
}

// Errors of the plot being drawn, by error code and instruction number, in
// the order first met, with the number of cases.
struct Repeated {
  int code;
  int instr;
  long count;
};
bool collecting = false;
std::vector<Repeated> repeated;

// What an instruction leaves out for each case of its error.
const char* left_out(int code, int instr) {
  if (code == 17 || instr == 800 || instr == 822) return "bonds";
  if (instr == 700) return "atoms";
  if (instr == 600 || instr == 602) return "positions";
  return "cases";
}

// COUNT with a comma between groups of three digits.
std::string grouped(long count) {
  std::string digits = std::to_string(count);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

}  // namespace

void begin_plot_reports() {
  collecting = true;
  repeated.clear();
}

void end_plot_reports() {
  collecting = false;
  for (const Repeated& r : repeated) {
    if (r.count < 2) continue;
    std::string text = engine_error_text(r.code);
    if (text.empty()) text = " FAULT NG =" + layout_format("(I3)", {r.code});
    WRITE(TERMINAL_OUT, "(A)", {text + " ... " + grouped(r.count) + " " + left_out(r.code, r.instr) + " left out"});
  }
  repeated.clear();
}

void ENGERR(double ADC, int INSTR) {
  if (collecting) {
    bool seen = false;
    for (Repeated& r : repeated)
      if (r.code == drwins.IERR && r.instr == INSTR) {
        ++r.count;
        seen = true;
      }
    if (seen) {
      drwins.IERR = 0;
      return;
    }
    repeated.push_back({drwins.IERR, INSTR, 1});
  }
  WRITE(TERMINAL_OUT, "(11X,'FAULT NG =',I3,F10.0,I6/' ')", {drwins.IERR, ADC, INSTR});
  const std::string text = engine_error_text(drwins.IERR);
  if (!text.empty()) WRITE(TERMINAL_OUT, "(A)", {text});
  drwins.IERR = 0;
}

void MRKSET(int ISTYLE, float SIZE) {
  mrksta.MRKSTY = (ISTYLE >= 0 && ISTYLE <= 5) ? ISTYLE : 0;
  mrksta.MRKSIZ = SIZE >= 0.0f ? SIZE : 0.01f;
}

void MARKER(float X, float Y) {
  // A marker at a point that is not a finite number is left out whole: the
  // dot's own hardcopy line needs the point it starts from.
  if (!plot_point_finite(X, Y)) return;
  const float h = mrksta.MRKSIZ / 2.0f;
  switch (mrksta.MRKSTY) {
    case 1:
      PLTMOV(X, Y - h);
      PLTDRW(X, Y + h);
      break;
    case 2:
      PLTMOV(X, Y - h);
      PLTDRW(X, Y + h);
      PLTSTK();
      PLTMOV(X - h, Y);
      PLTDRW(X + h, Y);
      break;
    case 3:
      PLTMOV(X - h, Y - h);
      PLTDRW(X + h, Y + h);
      PLTSTK();
      PLTMOV(X + h, Y - h);
      PLTDRW(X - h, Y + h);
      break;
    case 4:
      PLTMOV(X - h, Y - h);
      PLTDRW(X + h, Y - h);
      PLTDRW(X + h, Y + h);
      PLTDRW(X - h, Y + h);
      PLTDRW(X - h, Y - h);
      break;
    case 5:
      PLTMOV(X - h, Y);
      PLTDRW(X, Y - h);
      PLTDRW(X + h, Y);
      PLTDRW(X, Y + h);
      PLTDRW(X - h, Y);
      break;
    default:
      // A point: PGPLOT's dot on the screen; in the hardcopy a dot at the pen
      // position (HP-GL) or a one-unit line from the current point.
      PLTMOV(X, Y);
      if (plot_has_screen()) cpgpt1(X, Y, 1);
      if (!is_blank(pltout.HCOPT) && pltout.HCON == 1)
        write_tmp_line(pltout.HCOPT[0] == 'A' ? "PD;PU;" : " 1 1 rlineto");
      break;
  }
  PLTSTK();
  PLTMOV(X, Y);
}

void CURLAB(float SIZE) {
  std::string key(1, ' ');
  for (;;) {
    float x = 0.0f, y = 0.0f;
    PLTCUR(x, y, key);
    UPCASE(key);
    if (text_eq(key, "X")) break;

    // The drawing list puts the nearest atom last: search from the end.
    int found = 0;
    float at[2] = {0.0f, 0.0f};
    for (int k = drwarr.ND; k >= 1; --k) {
      float work[3];
      PRJPOS(drwarr.DRWPOS[k - 1].ADC, work, 2);
      float xy[2];
      PERSP(work, xy);
      if (std::fabs(xy[0] - x) <= 0.2f && std::fabs(xy[1] - y) <= 0.2f) {
        found = k;
        at[0] = xy[0];
        at[1] = xy[1];
        break;
      }
    }
    if (found == 0) continue;

    // Marks for the user on the screen only.
    HCPYOF();
    WRITE(TERMINAL_OUT, "(A)", {std::string(1, '\a')});
    MRKSET(2, 0.2f);
    MARKER(at[0], at[1]);
    MRKSET(0, 0.0f);
    MARKER(at[0], at[1]);
    HCPYON();

    float x2 = 0.0f, y2 = 0.0f;
    PLTCUR(x2, y2, key);
    UPCASE(key);
    if (text_eq(key, "X")) continue;
    const int atom = static_cast<int>(drwarr.DRWPOS[found - 1].ADC / 100000.0);
    PLTPEN(1, 1, 1);
    if (atom >= 1 && atom <= atmtab.NAT) PLTTXT(x2, y2, SIZE, 0.0f, atmtab.ATLAB[atom - 1]);
  }
}

}  // namespace torv
