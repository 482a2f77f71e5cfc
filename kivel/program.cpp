// KIVEL's main routine and command loop.
//
// The run starts with a phase load and the automatic sequence N, V, M, B,
// which orients the drawing on the default reference vectors and reloads the
// drawing array and bond-selection controls stored for the phase, so that a
// stored drawing can be plotted at once.  Then one-letter commands are read
// until Q, which rewrites the experiment file compactly and closes it.
#include "kivel/program.h"

#include <array>
#include <string>
#include <string_view>

#include "crystal/arith.h"
#include "dialogue/dialogue.h"
#include "expfile/expfile.h"
#include "expfile/records.h"
#include "expfile/run_start.h"
#include "kivel/editors.h"
#include "kivel/engine.h"
#include "kivel/phase_loader.h"
#include "kivel/state.h"
#include "listing/listing.h"
#include "plot/plot.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

// Settings of the command loop, kept for the whole run.
struct Settings {
  int IEXP = 11;
  int ILIST = 11;
  int ITERM = 6;
  NPHTYP_T NPHTYP{};
  int IPHASE = 1;
  std::string CMD = "N";
  int AUTO = 1;
  int ASKMOD = 1;
  int STYLE = 4;
  float PROB = 0.5f;
  float LBLHGT = 0.0f;
  float LBLDX = 0.0f;
  float LBLDY = 0.0f;
  float CURHGT = 0.0f;
  float TTLHGT = 0.0f;
  std::string TTLLOC = " ";
  std::string AXIS = " ";  // axis letter of the last R or S
  float ANGLE = 0.0f;      // angle of the last R or S
  int LOADED = 0;          // the phase whose data the program holds (0: none yet)
};

void say(std::string_view line) { WRITE(TERMINAL_OUT, "(A)", {line}); }

void clear_parms() {
  for (int i = 0; i < 8; ++i) drwins.PARM[i] = 0.0;
}

void list_matrix() {
  const float* t = orient.TRMAT;
  WRITE(TERMINAL_OUT, "(' New crystal to cartesian transformation matrix:',3(/,1X,3F10.5))",
        {t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]});
}

// The letter's gate: false when the command needs atoms or drawing positions
// that are not there (it is then treated as unknown).
bool allowed(char c) {
  switch (c) {
    case 'A': case 'M': case 'R': case 'S': case 'V':
      return phasin.NATPH > 0;
    case 'B': case 'C': case 'P':
      return drwarr.ND > 0;
    default:
      return true;
  }
}

void help_listing(Settings& s) {
  const bool atoms = phasin.NATPH > 0;
  const bool drawing = drwarr.ND > 0;
  say(" KIVEL commands:");
  say("  <?>   - Type this help listing");
  if (drawing) say("  B     - Edit bond selection controls");
  if (drawing) say("  C     - Select origin at centroid & give best view");
  if (atoms) say("  A     - Change atom colors");
  say("  E e   - Choose ellipsoid style e");
  say("  L     - List structure data");
  if (atoms) say("  M     - Build or modify structure model");
  say("  N n   - Select a new phase n");
  if (drawing) say("  P     - Plot model");
  if (atoms) say("  R a r - Enter axis (x,y,or z) and angle for rotation of current drawing");
  if (atoms) say("  S a r - Enter axis (x or y) and angle for stereo rotation of current drawing");
  say("  T     - Select title & label options");
  say("  U u   - Enter viewpoint");
  if (atoms) say("  V u v - Enter reference vectors \"u\" & \"v\"; resets transformation matrix");
  say("  Q     - Quit KIVEL");
  s.ASKMOD = 0;
}

void cmd_centroid() {
  std::string answer = " ";
  ASKSTR("Do you want the best view of the model (<Y>/N)?", 1, answer);
  UPCASE(answer);
  clear_parms();
  if (answer[0] == 'N') {
    drwins.INUM = 5;
    VIEWIN();
    FITPLT();
  } else {
    drwins.INUM = 6;
    VIEWIN();
  }
}

void cmd_ellipsoids(Settings& s) {
  s.ASKMOD = 1;
  for (;;) {
    std::string answer = " ";
    ASKSTR("Enter ellipsoid style (<?>,A,B,C,D) and scale", s.ASKMOD, answer);
    UPCASE(answer);
    const char c = answer[0];
    if (c >= 'A' && c <= 'D') {
      s.STYLE = c - 'A' + 1;
      break;
    }
    say(" Ellipsoid styles:");
    say("  A - Principal ellipses & axes with envelope & octant shading");
    say("  B - Principal & enveloping ellipses");
    say("  C - Principal ellipses and axes");
    say("  D - Boundary ellipse only (default)");
    s.ASKMOD = 0;
  }
  std::string prompt = "Enter ellipsoid probability (default = " + layout_format("(F4.2)", {s.PROB}) + ")";
  ASKRNG(prompt, 1, 0.01f, 1.0f, 2, s.PROB);
  orient.ELSCAL = PRBSCL(s.PROB);
}

void cmd_list(Settings& s) {
  LSTPHS(s.ITERM, s.NPHTYP, s.IPHASE);
  const float* vp = atmtab.VIEWPT;
  WRITE(TERMINAL_OUT, "(A,3F8.3)", {" The plot origin is ", vp[0], vp[1], vp[2]});
  WRITE(TERMINAL_OUT, "(A,F8.3)", {" The viewing distance is ", orient.DVIEW});
  WRITE(TERMINAL_OUT, "(A,2F8.3)", {" Ellipsoid probability & scale are ", s.PROB, orient.ELSCAL});
  static constexpr std::array<std::string_view, 4> styles = {
      " Principal ellipses & axes with envelope & octant shading", " Principal & enveloping ellipses",
      " Principal ellipses and axes", " Boundary ellipse only (default)"};
  say(styles[static_cast<std::size_t>(s.STYLE - 1)]);
  list_matrix();
}

void cmd_new_phase(Settings& s) {
  SELPHS(s.NPHTYP, s.IPHASE);
  if (s.NPHTYP[static_cast<std::size_t>(s.IPHASE - 1)] == 4) {
    say(" Macromolecular structures not allowed");
    phasin.NATPH = 0;
    drwarr.ND = 0;
    // The phase whose name, cell and space group the program holds stays the
    // phase in use, so that L lists it under the heading of its own type.
    if (s.LOADED > 0) s.IPHASE = s.LOADED;
    // Nothing to orient or edit: the automatic sequence ends here.
    s.AUTO = 0;
    return;
  }
  LODPHS(s.IEXP, s.IPHASE, s.ITERM);
  s.LOADED = s.IPHASE;
  for (int i = 0; i < MAXTYP; ++i) phasin.COLTYP[i] = i % 7 + 1;
  s.AUTO = 1;
}

void cmd_plot(Settings& s) {
  begin_plot_reports();
  clear_parms();
  drwins.INUM = 4;
  FITPLT();
  drwins.INUM = 11;
  VIEWIN();

  const float W = pltare.PLTSIZ[0];
  const float H = pltare.PLTSIZ[1];
  PLTOPN();
  PLTWIN(0.0f, W, 0.0f, H);
  PLTPEN(2, 0, 3);
  PLTMOV(0.0f, 0.0f);
  PLTDRW(0.0f, H);
  PLTDRW(W, H);
  PLTDRW(W, 0.0f);
  PLTDRW(0.0f, 0.0f);
  PLTSTK();
  if (s.TTLHGT > 0.0f) PLTLAB(pltare.TITLE, s.TTLHGT, s.TTLLOC, pltare.PLTSIZ);

  clear_parms();
  static constexpr float style_parms[4][4] = {
      {4.0f, 0.0f, 8.0f, 0.0f}, {4.0f, 0.0f, 0.0f, 0.0f}, {3.0f, -5.0f, 1.0f, 5.0f}, {1.0f, 0.0f, 1.0f, 5.0f}};
  for (int i = 0; i < 4; ++i) drwins.PARM[i] = style_parms[s.STYLE - 1][i];
  if (s.LBLHGT > 0.0f) {
    drwins.PARM[4] = s.LBLHGT;
    drwins.PARM[5] = s.LBLDX;
    drwins.PARM[6] = s.LBLDY;
  }
  drwins.IGRP = 7;
  drwins.INUM = s.STYLE + 10;
  PLTPEN(1, 1, 1);
  ELLDRW();

  clear_parms();
  drwins.INUM = 12;
  PLTPEN(1, 1, 1);
  BNDDRW();
  end_plot_reports();

  if (s.CURHGT > 0.0f) CURLAB(s.CURHGT);
  PLTFIN();
}

// R (STEREO false) and S (STEREO true).
void cmd_rotate(Settings& s, bool stereo) {
  ASKSTR(stereo ? "Enter rotation axis (X,<Y>) & angle" : "Enter rotation axis (X,Y,<Z>) & angle", 1, s.AXIS);
  ASKREAL("Enter rotation angle", 1, s.ANGLE);
  UPCASE(s.AXIS);
  clear_parms();
  drwins.PARM[1] = s.ANGLE;
  if (s.AXIS[0] == 'X') {
    drwins.PARM[0] = 1.0f;
  } else if (s.AXIS[0] == 'Y' || stereo) {
    drwins.PARM[0] = 2.0f;
  } else {
    drwins.PARM[0] = 3.0f;
  }
  drwins.INUM = stereo ? 3 : 2;
  VIEWIN();
  list_matrix();
}

void ask_height(float& height) {
  ASKRNG("Enter symbol height (in cm, 0 for no labels )", 1, 0.0f, 1.0f, 0, height);
}

void cmd_titles(Settings& s) {
  // Options and their values are taken from the line; after the help listing
  // (a refused option) the question is asked on a new line.
  int mode = 1;
  for (;;) {
    std::string_view prompt = s.CURHGT > 0.0f   ? "Enter labeling option (<?>,C,T,X)"
                              : s.LBLHGT > 0.0f ? "Enter labeling option (<?>,A,T,X)"
                                                : "Enter labeling option (<?>,A,C,T,X)";
    std::string answer = " ";
    ASKSTR(prompt, mode, answer);
    mode = 1;
    UPCASE(answer);
    const char c = answer[0];
    if (c == 'X') return;
    if (c == 'A' && !(s.CURHGT > 0.0f)) {
      ask_height(s.LBLHGT);
      if (s.LBLHGT > 0.0f) {
        ASKREAL("Enter symbol x,y displacement (in cm)", 1, s.LBLDX);
        ASKREAL("Enter symbol y displacement (in cm)", 1, s.LBLDY);
      }
    } else if (c == 'C' && !(s.LBLHGT > 0.0f)) {
      ask_height(s.CURHGT);
      if (s.CURHGT > 0.0f) {
        std::string yes = " ";
        ASKSTR("Do you want instruction (Y/<N>)?", 1, yes);
        UPCASE(yes);
        if (yes[0] == 'Y') {
          say(" To use cursor controlled atom labeling, position cursor at center of");
          say(" atom to be labeled and type any character except \"x\". A small \"+\" will");
          say(" appear at the atom center and the bell will ring indicating that the");
          say(" atom has been successfully identified. Then position the cursor to");
          say(" locate the lower left corner of the atom label and type any key except \"x\".");
          say(" The label will then be drawn. \"x\" is used to abort the labeling operation.");
        }
      }
    } else if (c == 'T') {
      ask_height(s.TTLHGT);
      if (s.TTLHGT > 0.0f) {
        ASKSTR("Enter title location (<T>,B,L,R)", 1, s.TTLLOC);
        UPCASE(s.TTLLOC);
        WRITE(TERMINAL_OUT, "(A,A)", {" Old title:", controls_blanked(pltare.TITLE)});
        say(" Enter title for plot (/ for OK)");
        // Straight from the terminal, not through the dialogue line or macro
        // files: the title is taken as typed.  At the end of the input, or
        // after a line too long to take (which is said), the old title stays.
        std::string line = blank_text(80);
        int ios = 0;
        READ(TERMINAL_IN, "(A)", {line}, &ios);
        if (ios == IOS_LONG_LINE) say_long_line();
        if (ios == 0 && line[0] != '/') assign(pltare.TITLE, line);
      }
    } else {
      say(" Labeling options:");
      if (!(s.CURHGT > 0.0f)) say("  A - Set standard atom labels");
      if (!(s.LBLHGT > 0.0f)) say("  C - Set cursor controlled atom labels");
      say("  T - Set title label controls");
      say("  X - Exit label options");
      mode = 0;
    }
  }
}

void cmd_viewpoint() {
  float* vp = atmtab.VIEWPT;
  ASKREAL("X,Y,Z & D of view point", 1, vp[0]);
  ASKREAL("Y,Z & D of view point", 1, vp[1]);
  ASKREAL("Z & D of view point", 1, vp[2]);
  ASKRNG("View dist. in cm (0 for projection, default=60)", 1, 0.0f, 1000.0f, 0, orient.DVIEW);
}

void cmd_vectors(Settings& s) {
  if (s.AUTO == 0) ASKUV(orient.UVEC, orient.VVEC);
  REFVEC(orient.UVEC, orient.VVEC, orient.TRMAT, -2);
  MULMM(crystl.GMET, orient.TRMAT, crystl.GTMAT);
  for (int i = 0; i < 9; ++i) {
    orient.TRREF[i] = orient.TRMAT[i];
    crystl.GTREF[i] = crystl.GTMAT[i];
  }
  list_matrix();
}

// Carries out S.CMD; returns false when the command is not recognised or
// not allowed in the current state.
bool carry_out(Settings& s) {
  const char c = s.CMD[0];
  if (!allowed(c)) return false;
  switch (c) {
    case 'A': COLEDT(); return true;
    case 'B':
      drwins.IGRP = 4;
      BNDEDT(s.IEXP, s.IPHASE, s.AUTO);
      s.AUTO = 0;
      return true;
    case 'C': cmd_centroid(); return true;
    case 'E': cmd_ellipsoids(s); return true;
    case 'L': cmd_list(s); return true;
    case 'M': MODEDT(s.IEXP, s.IPHASE, s.AUTO); return true;
    case 'N': cmd_new_phase(s); return true;
    case 'P': cmd_plot(s); return true;
    case 'R': cmd_rotate(s, false); return true;
    case 'S': cmd_rotate(s, true); return true;
    case 'T': cmd_titles(s); return true;
    case 'U': cmd_viewpoint(); return true;
    case 'V': cmd_vectors(s); return true;
    case ' ': case '?': help_listing(s); return true;
    default: return false;
  }
}

}  // namespace

void KIVEL() {
  Settings s;
  STRTRN("KIVEL", "SHARED", "TERM", s.IEXP, s.ILIST, s.ITERM);
  BANNER(s.ILIST, "KIVEL", "Crystal structure plotting program");

  // The hardcopy files are named after the experiment file as it was opened.
  const std::string opened = fixed_text(unit_name(s.IEXP), 255);
  const std::size_t dot = index_of(opened, ".EXP");
  PLTSET(dot > 0 ? std::string_view(opened).substr(0, dot - 1) : trimmed(opened));

  DRWDEF();
  GETPHT(s.IEXP, s.NPHTYP);

  while (s.CMD[0] != 'Q') {
    if (!carry_out(s)) {
      if (s.AUTO == 1) {
        // A step of the automatic sequence that the state does not allow
        // (no drawing positions for B) ends the sequence.
        s.AUTO = 0;
      } else {
        say("**** ERROR - Unknown command - ****");
        help_listing(s);
      }
    }
    if (s.AUTO == 1) {
      switch (s.CMD[0]) {
        case 'N':
          orient.UVEC[0] = 1.0f, orient.UVEC[1] = 0.0f, orient.UVEC[2] = 0.0f;
          orient.VVEC[0] = 0.0f, orient.VVEC[1] = 1.0f, orient.VVEC[2] = 0.0f;
          s.CMD = "V";
          continue;
        case 'V': s.CMD = "M"; continue;
        case 'M': s.CMD = "B"; continue;
        default: break;
      }
    }
    std::string_view prompt = phasin.NATPH <= 0 ? "Enter KIVEL command (<?>,E,L,N,T,U,Q)"
                              : drwarr.ND > 0   ? "Enter KIVEL command (<?>,A,B,C,E,L,M,N,P,R,S,T,U,V,Q)"
                                                : "Enter KIVEL command (<?>,A,E,L,M,N,R,S,T,U,V,Q)";
    s.CMD = " ";
    ASKSTR(prompt, s.ASKMOD, s.CMD);
    s.ASKMOD = 1;
    UPCASE(s.CMD);
  }

  PLTCLS();
  // A file that cannot be replaced (opened only for reading, or in a
  // read-only folder) holds nothing new and is left as it is.
  if (not_replaceable(s.IEXP).empty()) CPYEXP(s.IEXP, "DELETE");
  CLSEXP(s.IEXP, "KEEP");
  STOP(EXIT_NORMAL, "KIVEL has finished");
}

}  // namespace torv
