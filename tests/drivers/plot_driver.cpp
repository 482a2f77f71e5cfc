// Draws known pages through the plot-output layer, for the screen tests.
//
//   plot_driver PREFIX NPAGES [cursor]
//
// The set-up answers come from standard input.  Page n holds the dashed frame
// of the 25 by 19 cm plot (colour 3), the title "TORV" at the top, the
// diagonal from (0, 0) to (25, 19) and a vertical line at x = 2.5 n.  After
// each page (PLTFIN) the driver writes " DRAWN n" and waits for a line: "R"
// makes giza copy every window to the display again (after a test raised one
// of them), anything else goes on.  With "cursor" the last page then reads the cursor
// twice, writing " CURSOR READ k" before each read and " CURSOR x y KEY" after.
#include <cpgplot.h>

#include <array>
#include <string>

#include "dialogue/dialogue.h"
#include "plot/plot.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace {

using namespace torv;

void redraw_windows() {
  int current = 0;
  cpgqid(&current);
  for (int id : pltkeep.PLTIDS) {
    if (id <= 0) continue;
    cpgslct(id);
    cpgupdt();
  }
  if (current > 0) cpgslct(current);
  WRITE(TERMINAL_OUT, "(A)", {" REFRESHED"});
}

void pause() {
  std::string answer = blank_text(8);
  for (;;) {
    assign(answer, "");
    ASKSTR("Continue", 0, answer);
    UPCASE(answer);
    if (!text_eq(answer, "R")) return;
    redraw_windows();
  }
}

void body() {
  const std::string prefix = command_arg(1);
  const int pages = std::stoi(command_arg(2));
  const bool cursor = command_arg(3) == "cursor";
  const std::array<float, 2> size = {25.0f, 19.0f};
  PLTSET(prefix);
  for (int n = 1; n <= pages; ++n) {
    PLTOPN();
    PLTWIN(0.0f, size[0], 0.0f, size[1]);
    PLTPEN(2, 0, 3);
    PLTMOV(0.0f, 0.0f);
    PLTDRW(0.0f, size[1]);
    PLTDRW(size[0], size[1]);
    PLTDRW(size[0], 0.0f);
    PLTDRW(0.0f, 0.0f);
    PLTSTK();
    PLTLAB("TORV", 1.0f, "T", size);
    PLTPEN(1, 1, 1);
    PLTMOV(0.0f, 0.0f);
    PLTDRW(size[0], size[1]);
    PLTSTK();
    const float x = 2.5f * static_cast<float>(n);
    PLTMOV(x, 0.0f);
    PLTDRW(x, size[1]);
    PLTSTK();
    PLTFIN();
    WRITE(TERMINAL_OUT, "(A,I2)", {" DRAWN", n});
    pause();
    if (cursor && n == pages) {
      for (int k = 1; k <= 2; ++k) {
        WRITE(TERMINAL_OUT, "(A,I2)", {" CURSOR READ", k});
        float cx = 0, cy = 0;
        std::string key = blank_text(1);
        PLTCUR(cx, cy, key);
        WRITE(TERMINAL_OUT, "(A,2F9.3,1X,A)", {" CURSOR", cx, cy, key});
      }
    }
  }
  PLTCLS();
}

}  // namespace

int main(int argc, char** argv) { return torv::run_program(argc, argv, body); }
