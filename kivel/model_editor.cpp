// The model-building editor (command M) and its atom-designator dialogue.
//
// The drawing array of phase n is kept in the experiment file as the count
// record "KVLn   NATOM" (I5) and the code records "KVLn  ATMrrr", six codes
// each (6I10).  The editor reads them when it starts and works on the array
// in memory; leaving it with X after a change replaces the stored set whole
// (drawing_records.h), and a run that ends inside the editor leaves the
// stored set as it was.
#include "kivel/model_editor.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "expfile/expfile.h"
#include "kivel/drawing_records.h"
#include "kivel/editors.h"
#include "kivel/engine.h"
#include "kivel/state.h"
#include "runtime/layout.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

// The code answered last to ASKADC in the run: what "," keeps.
int last_code = 0;

std::string count_key(int iphase) { return KVLKEY(iphase) + " NATOM"; }

std::string code_key(int iphase, int r) {
  std::string key(12, ' ');
  WRITE_TEXT(key, "(A,A,I3)", {KVLKEY(iphase), "ATM", r});
  return key;
}

void say(std::string_view line) { WRITE(TERMINAL_OUT, "(A)", {line}); }

// Whole part of a stored code.
long long code_value(double code) { return static_cast<long long>(code); }

DrawingSet array_set(int iphase) { return drawing_set(iphase, " NATOM", "ATM", "drawing array"); }

// Takes the drawing array from its stored records; false (the array held
// stays) when they hold no count record.
bool load_array(int iexp, int iphase, const ExpRecords& stored) {
  const std::string ckey = count_key(iphase);
  const auto count = record_text(stored, ckey);
  if (!count) return false;
  int nd = 0;
  int ios = 0;
  READ_TEXT(*count, "(I5)", {nd}, &ios);
  if (ios != 0) BADREC(iexp, ckey, ios);
  nd = std::clamp(nd, 0, MAXND);
  const int nrec = nd > 0 ? (nd - 1) / 6 + 1 : 0;
  // Read in double precision: every stored code is an integer of up to eight
  // digits, exact in a double.
  std::vector<double> codes(static_cast<std::size_t>(nrec) * 6, 0.0);
  for (int r = 1; r <= nrec; ++r) {
    const std::string key = code_key(iphase, r);
    const auto text = record_text(stored, key);
    if (!text) continue;  // a missing record gives codes 0
    double* c = &codes[static_cast<std::size_t>(r - 1) * 6];
    READ_TEXT(*text, "(6F10.0)", {c[0], c[1], c[2], c[3], c[4], c[5]}, &ios);
    if (ios != 0) BADREC(iexp, key, ios);
  }
  drwarr.ND = nd;
  for (int k = 0; k < nd; ++k) drwarr.DRWPOS[k].ADC = codes[static_cast<std::size_t>(k)];
  return true;
}

// The records of the array held: the count record and the code records,
// stored together.
ExpRecords array_records(int iphase) {
  std::string text(EXP_TEXTLEN, ' ');
  WRITE_TEXT(text, "(I5)", {drwarr.ND});
  ExpRecords records = {{count_key(iphase), text}};
  for (int first = 0, r = 1; first < drwarr.ND; first += 6, ++r) {
    std::vector<WItem> items;
    for (int k = first; k < std::min(first + 6, drwarr.ND); ++k) items.emplace_back(code_value(drwarr.DRWPOS[k].ADC));
    std::string line(EXP_TEXTLEN, ' ');
    WRITE_TEXT(line, "(6I10)", items);
    records.emplace_back(code_key(iphase, r), line);
  }
  return records;
}

void list_array() {
  if (drwarr.ND == 0) {
    say(" No atoms in drawing array");
    return;
  }
  say(" Contents of drawing array:");
  std::vector<WItem> items;
  for (int k = 0; k < drwarr.ND; ++k) items.emplace_back(code_value(drwarr.DRWPOS[k].ADC));
  WRITE(TERMINAL_OUT, "(1X,8I9)", items);
  // A full array (1000) does not fit three columns.
  WRITE(TERMINAL_OUT, drwarr.ND < 1000 ? "(A,I3,A)" : "(A,I5,A)", {" Drawing array contains", drwarr.ND, " atoms"});
}

void list_atom_names() {
  say(" Atom names:");
  if (atmtab.NAT <= 0) return;
  std::vector<WItem> items;
  for (int k = 1; k <= atmtab.NAT; ++k) {
    items.emplace_back(k);
    items.emplace_back(atmtab.ATLAB[k - 1]);
  }
  WRITE(TERMINAL_OUT, "(6(I4,1X,A))", items);
}

void help(bool inserting) {
  const bool filled = drwarr.ND > 0;
  say(" Model building commands:");
  say("  <?> - Type this help listing");
  say("  A   - Atom designator codes (ADC)");
  say("  B   - Box of enclosure");
  if (filled) say("  C   - Convoluting sphere");
  if (inserting) say("  D   - Subsequent commands will DELETE atoms");
  say("  E   - Erase all atoms");
  if (!inserting) say("  I   - Subsequent commands will INSERT atoms");
  say("  L   - List current contents of atom array");
  if (filled) say("  R   - Repeating convoluting sphere");
  say("  S   - Sphere of enclosure");
  say("  T   - Triclinic cell of enclosure");
  say("  U   - Insert unit cell corners");
  say("  X   - Exit model building");
  say(" ADC is the code \"acccss\" where a is the atom sequence number, ccc is unit cell");
  say(" designators (1-9) and ss is the symmetry operator number. If a positive ADC is");
  say(" followed by a negative ADC then all atoms between them are included. Ex. 155501");
  say(" for 1st atom in center cell & 1st operator; 155501 -2455504 for all atoms in");
  say(" center cell between atoms 1 and 24 for operators 1 to 4.");
}

const char* command_prompt(bool inserting) {
  if (drwarr.ND == 0)
    return inserting ? "Enter model building command (<?>,A,B,D,E,L,S,T,U,X)"
                     : "Enter model building command (<?>,A,B,E,I,L,S,T,U,X)";
  return inserting ? "Enter model building command (<?>,A,B,C,D,E,L,R,S,T,U,X)"
                   : "Enter model building command (<?>,A,B,C,E,I,L,R,S,T,U,X)";
}

// A real answer, asked in single precision as every real of the dialogue,
// into PARM(I+1).
void ask_parm(std::string_view prompt, int i) {
  float value = static_cast<float>(drwins.PARM[i]);
  ASKREAL(prompt, 1, value);
  drwins.PARM[i] = value;
}

// Origin codes, target atoms and the box lengths (halved) of B and T.
void ask_box(const char* const prompts[3]) {
  ASKADR(" origin", 1, atmtab.NAT, atmtab.NSYM, drwins.PARM);
  ASKANR(" target", 3, atmtab.NAT, drwins.PARM);
  for (int i = 0; i < 3; ++i) {
    ask_parm(prompts[i], 4 + i);
    drwins.PARM[4 + i] /= 2.0;
  }
}

}  // namespace

void ASKANR(std::string_view WHAT, int I, int NAT, double* P) {
  // A refused number is asked again on a new line: the rest of the line (a
  // "/" above all, which would keep the refused value) is not looked at.
  int first = 0;
  const std::string fprompt = "Enter first" + std::string(WHAT) + " atom number";
  for (int mode = 1;; mode = 0) {
    ASKINT(fprompt, mode, first);
    if (first >= 1 && first <= NAT) break;
    WRITE(TERMINAL_OUT, "(A,I3)", {" Atom numbers range from 1 to ", NAT});
  }
  P[I - 1] = first;
  int last = 0;
  const std::string lprompt = "Enter last" + std::string(WHAT) + " atom number";
  for (int mode = 1;; mode = 0) {
    ASKINT(lprompt, mode, last);
    if (last >= first && last <= NAT) break;
    WRITE(TERMINAL_OUT, "(2(A,I3))", {" Atom numbers range from ", first, " to ", NAT});
  }
  P[I] = last;
}

void ASKADC(std::string_view PROMPT, int I, int NAT, int NSYM, double* P) {
  ASKINT("Enter" + std::string(PROMPT) + " atom designator code (0 to quit,-1 for help)", 1, last_code);
  const int code = last_code;
  const bool after_open = I > 1 && P[I - 2] > 0.0;
  if (code == -1) {
    WRITE(TERMINAL_OUT, "(A,I3,A,I2)", {" Max. atom no. is ", NAT, " max. symm. no. is ", NSYM});
    say(after_open ? " Atom designator code: +/-acccss" : " Atom designator code: acccss");
    return;
  }
  if (code < -1 && !(I > 1 && P[I - 2] >= 0.0)) {
    say(" Negative ADC not allowed here");
    return;
  }
  const long long mag = std::llabs(static_cast<long long>(code));
  if (mag % 100 > NSYM) {
    WRITE(TERMINAL_OUT, "(A,I3)", {" Symmetry operator number too high, max. is", NSYM});
    return;
  }
  if (mag / 100000 > NAT) {
    WRITE(TERMINAL_OUT, "(A,I3)", {" Atom number too high, max. is", NAT});
    return;
  }
  P[I - 1] = code;
}

void ASKADR(std::string_view WHAT, int I, int NAT, int NSYM, double* P) {
  ASKADC(" first" + std::string(WHAT), I, NAT, NSYM, P);
  ASKADC(" last " + std::string(WHAT), I + 1, NAT, NSYM, P);
  P[I] = -std::fabs(P[I]);
}

void MODEDT(int IEXP, int IPHASE, int& AUTO) {
  SetEdit edit = start_set_edit(IEXP, array_set(IPHASE));
  if (load_array(IEXP, IPHASE, edit.stored))
    edit.started = array_records(IPHASE);
  else
    AUTO = 0;
  const bool store = can_store(IEXP, "the drawing array");
  char command = 'L';
  bool inserting = true;
  static const char* const box_a[3] = {"Enter length of box in A along X,Y and Z", "Enter length of box in A along Y and Z",
                                       "Enter length of box in A along Z"};
  static const char* const box_t[3] = {"Enter length of box along a,b and c", "Enter length of box along b and c",
                                       "Enter length of box along c"};
  for (;;) {
    for (int i = 0; i < 8; ++i) drwins.PARM[i] = 0.0;
    drwins.IGRP = 4;
    drwins.INUM = inserting ? 0 : 10;
    const bool filled = drwarr.ND > 0;
    switch (command) {
      case 'A':
        for (int k = 1; k <= 8; ++k) {
          ASKADC(" ", k, atmtab.NAT, atmtab.NSYM, drwins.PARM);
          if (drwins.PARM[k - 1] == 0.0) break;
        }
        drwins.INUM += 1;
        DRWMOD();
        break;
      case 'S':
        ASKADR(" origin", 1, atmtab.NAT, atmtab.NSYM, drwins.PARM);
        ASKANR(" target", 3, atmtab.NAT, drwins.PARM);
        ask_parm("Enter max. interatomic bonding distance", 4);
        drwins.INUM += 2;
        DRWMOD();
        break;
      case 'B':
        ask_box(box_a);
        drwins.INUM += 3;
        DRWMOD();
        break;
      case 'T':
        ask_box(box_t);
        drwins.INUM += 4;
        DRWMOD();
        break;
      case 'C':
      case 'R':
        if (!filled) goto unknown;
        ASKANR(" origin", 1, atmtab.NAT, drwins.PARM);
        ASKANR(" target", 3, atmtab.NAT, drwins.PARM);
        ask_parm("Enter max. interatomic bonding distance", 4);
        drwins.INUM += command == 'C' ? 5 : 6;
        DRWMOD();
        break;
      case 'U': {
        // The pseudo-atom ORIGIN (the last atom but one) in cells 555 to 666:
        // the eight corners of the unit cell.
        const double origin = static_cast<double>(atmtab.NAT - 1) * 100000.0;
        drwins.PARM[0] = origin + 55501.0;
        drwins.PARM[1] = -(origin + 66601.0);
        drwins.INUM += 1;
        DRWMOD();
        break;
      }
      case 'D':
        if (!inserting) goto unknown;
        inserting = false;
        say(" Subsequent instructions will DELETE atoms");
        break;
      case 'I':
        if (inserting) goto unknown;
        inserting = true;
        say(" Subsequent instructions will INSERT atoms");
        break;
      case 'E':
        drwarr.ND = 0;
        std::fill(std::begin(drwarr.DRWPOS), std::end(drwarr.DRWPOS), DRWREC{});
        say(" All atoms removed from drawing array");
        break;
      case 'L':
        list_array();
        break;
      default:
      unknown:
        if (command != ' ' && command != '?') say(" **** ERROR - Unknown command - ****");
        help(inserting);
        say(" Enter <CR> to continue");
        {
          // Straight from the terminal, past any macro file being replayed.
          std::string pause(80, ' ');
          int ios = 0;
          READ(TERMINAL_IN, "(A)", {pause}, &ios);
        }
        break;
    }
    list_atom_names();

    if (AUTO != 0 && drwarr.ND > 0) {
      command = 'X';
    } else {
      AUTO = 0;
      std::string answer(1, ' ');
      ASKSTR(command_prompt(inserting), 0, answer);
      UPCASE(answer);
      command = answer[0];
    }
    if (command == 'X') {
      if (!store) return;
      if (const auto kept = finish_set_edit(IEXP, edit, array_records(IPHASE))) load_array(IEXP, IPHASE, *kept);
      return;
    }
  }
}

}  // namespace torv
