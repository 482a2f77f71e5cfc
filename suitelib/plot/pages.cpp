// Set-up, pages and the end of plotting.
#include <string>

#include "dialogue/dialogue.h"
#include "plot/hardcopy.h"
#include "plot/plot.h"
#include "plot/screen.h"
#include "plot/window_kit.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace torv {

PLTOUT pltout;
PLTKEEP pltkeep;

void reset_plot() {
  forget_hardcopy_file();
  pltout = PLTOUT{};
  pltkeep = PLTKEEP{};
  reset_gw_requests();
}

bool plot_has_screen() { return !text_eq(pltout.SCRDEV, "Z"); }

namespace {

void say(std::string_view text) { WRITE(TERMINAL_OUT, "(A)", {text}); }

bool screen_option_valid(const std::string& answer) {
  for (std::string_view ok : {"A", "B", "C", "D", "Z"})
    if (text_eq(answer, ok)) return true;
  return false;
}

void screen_help() {
  say(" Graphics screen option:");
  say("  A    black on white graphics always on top");
  say("  B    white on black graphics always on top");
  say("  C    black on white graphics not on top");
  say("  D    white on black graphics not on top");
  say("  Z    No screen graphics; only hardcopy");
}

void hardcopy_help() {
  say(" High resolution hardcopy device:");
  say("  A    HP Laserjet printer");
  say("  B    PostScript printer");
  say("  C    EPS PostScript file");
  say("  D    Color PostScript printer");
  say("  E    Color EPS PostScript file");
}

// The title and the file name of an EPS file, asked for every plot sent.
void ask_eps_file() {
  GETLIN("Enter title: ", pltkeep.EPSTTL);
  assign(pltkeep.EPSNAM, "");
  while (is_blank(pltkeep.EPSNAM)) {
    GETLIN("Enter file name for EPS file (1-8chars. no extension) ", pltkeep.EPSNAM);
    // Leading blanks would leave nothing before the first blank: a file ".EPS".
    const std::size_t first = pltkeep.EPSNAM.find_first_not_of(' ');
    if (first != std::string::npos) assign(pltkeep.EPSNAM, std::string_view(pltkeep.EPSNAM).substr(first));
    if (index_of(pltkeep.EPSNAM, ".") != 0) {
      assign(pltkeep.EPSNAM, "");
      continue;
    }
    if (is_blank(pltkeep.EPSNAM)) continue;
    const std::size_t blank = pltkeep.EPSNAM.find(' ');
    assign(pltout.HCFILE, pltkeep.EPSNAM.substr(0, blank) + ".EPS");
    if (file_exists(pltout.HCFILE)) {
      std::string answer = "N";
      ASKSTR("File exists, overwrite? (Y,<N>)", 1, answer);
      UPCASE(answer);
      if (!text_eq(answer, "Y")) assign(pltkeep.EPSNAM, "");
    }
  }
}

}  // namespace

void PLTSET(std::string_view PREFIX) {
  if (pltkeep.SETDON) return;
  assign(pltout.SCRDEV, "");
  // After the help listing the question is asked on a new line.
  for (int mode = 1;; mode = 0) {
    ASKSTR("Enter graphic screen option (<?>,A,B,C,D,Z)", mode, pltout.SCRDEV);
    UPCASE(pltout.SCRDEV);
    pltout.IDPLOT = 0;
    // Only the listed options: any other word would be taken as a PGPLOT
    // device name and end the run when it cannot be opened.
    if (screen_option_valid(pltout.SCRDEV)) break;
    screen_help();
  }
  const bool not_on_top = text_eq(pltout.SCRDEV, "C") || text_eq(pltout.SCRDEV, "D");
  pltout.ONTOP = not_on_top ? 0 : 1;
  if (text_eq(pltout.SCRDEV, "A") || text_eq(pltout.SCRDEV, "C")) assign(pltout.SCRDEV, "/GW");
  if (text_eq(pltout.SCRDEV, "B") || text_eq(pltout.SCRDEV, "D")) assign(pltout.SCRDEV, "/CGW");

  std::string save = "N";
  if (plot_has_screen()) {
    ASKSTR("Do you want to save graphics output (Y,<N>)?", 1, save);
    UPCASE(save);
  } else {
    assign(save, "Y");
  }

  assign(pltout.HCOPT, "");
  if (text_eq(save, "Y")) {
    for (int mode = 1;; mode = 0) {
      ASKSTR("Enter hardcopy option (<?>,A,B,C,D,E)", mode, pltout.HCOPT);
      UPCASE(pltout.HCOPT);
      if (pltout.HCOPT[0] >= 'A' && pltout.HCOPT[0] <= 'E') break;
      hardcopy_help();
    }
    const char opt = pltout.HCOPT[0];
    if (opt == 'A') assign(pltout.HCFILE, std::string(PREFIX) + ".HGL");
    if (opt == 'B' || opt == 'D') assign(pltout.HCFILE, std::string(PREFIX) + ".PS");
  }
  pltkeep.SETDON = true;
}

void PLTOPN() {
  if (plot_has_screen()) {
    if (pltkeep.FIRSTW == 0) GWstate(3);
    if (pltkeep.NPLOT < 8) {
      ++pltkeep.NPLOT;
      pltout.IDPLOT = GWopen(pltout.SCRDEV);
      if (pltout.IDPLOT <= 0) STOP(EXIT_REFUSED, "Error: cannot set graphics mode");
      WRITE(TERMINAL_OUT, "(A,I2,A)", {" Plot number", pltkeep.NPLOT, " is current"});
      if (pltkeep.FIRSTW == 1) {
        GWstate(3);
        pltkeep.FIRSTW = 0;
      } else {
        GWarrange(6);
      }
      pltkeep.PLTIDS[static_cast<std::size_t>(pltkeep.NPLOT - 1)] = pltout.IDPLOT;
    } else {
      ++pltkeep.NPLOT;
      const int k = (pltkeep.NPLOT - 1) % 8 + 1;
      WRITE(TERMINAL_OUT, "(A,I2,A)", {" Plot number", k, " will be replaced"});
      screen::select(pltkeep.PLTIDS[static_cast<std::size_t>(k - 1)]);
      GWarrange(6);
    }
    screen::erase();
    screen::ask_off();
    if (pltout.ONTOP == 0) GWstate(12);
  }

  pltout.HCON = 0;
  if (!is_blank(pltout.HCOPT)) {
    if (pltkeep.TMPUSE == 0) {
      const bool hpgl = pltout.HCOPT[0] == 'A';
      pltout.IXMAX = hpgl ? 10364 : 3299;
      pltout.IYMAX = hpgl ? 7961 : 2549;
    }
    open_tmp_file();
  }

  pltkeep.LASTIC = pltkeep.LASTTK = pltkeep.LASTLS = -1;
  pltkeep.PATHON = false;
  pltkeep.HCLAST = {0, 0};
  pltkeep.INKSET = false;
  // Points left out for not being finite are reported once a page.
  pltkeep.PENLOST = false;
  pltkeep.NFMSG = false;
  PLTPEN(1, 1, 1);
}

void PLTWIN(float X1, float X2, float Y1, float Y2) {
  if (plot_has_screen()) screen::window(X1, X2, Y1, Y2);
  if (!is_blank(pltout.HCOPT)) {
    pltout.XOFF = X1;
    pltout.YOFF = Y1;
    pltout.XSCL = X2 - X1;
    pltout.YSCL = Y2 - Y1;
  }
}

void PLTFIN() {
  pltout.IDPLOT = 0;
  // giza buffers its drawing; show the whole page before the dialogue goes on.
  if (plot_has_screen()) screen::update();
  if (is_blank(pltout.HCOPT)) return;
  // A page whose temporary file could not be opened has nothing to send; the
  // user was told at its start.
  if (!pltkeep.TMPOPN) return;
  const char opt = pltout.HCOPT[0];
  const bool eps = opt == 'C' || opt == 'E';
  write_tmp_line(opt == 'A' ? " PU 1000,1000;SP0;PG;" : "showpage");

  if (plot_has_screen()) {
    ASKSTR("Do you want hardcopy of this plot (Y,<N>)", 1, pltkeep.HCANS);
    UPCASE(pltkeep.HCANS);
  } else {
    assign(pltkeep.HCANS, "Y");
  }

  bool sent = false;
  if (text_eq(pltkeep.HCANS, "Y")) {
    int page = pltkeep.HCPAGE + 1;
    if (eps) {
      ask_eps_file();
      page = 1;
    }
    sent = send_page(page);
  }
  delete_tmp_file();
  if (sent && eps) close_eps_file();
}

void PLTCLS() {
  if (pltout.SCRDEV[0] == '/') screen::close();
  // Every page sent left the printer or HP-GL file whole under its name.
  const char opt = pltout.HCOPT[0];
  if (opt == 'A' || opt == 'B' || opt == 'D') check_hardcopy_file();
}

}  // namespace torv
