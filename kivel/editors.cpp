// The atom-colour editor (command A) and the bond-selection editor (command
// B) with its records in the experiment file:
//   "KVLn   NBOND"  (I5)             number of controls
//   "KVLn  BONDcc"  (5I5,3F10.4)     control cc: origin atoms, target atoms,
//                                    bond type, D-min, D-max, radius
#include "kivel/editors.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue/dialogue.h"
#include "expfile/expfile.h"
#include "kivel/drawing_records.h"
#include "kivel/engine.h"
#include "kivel/state.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

namespace {

constexpr std::array<std::string_view, 7> COLNAM = {"Black   ", "Red     ", "Blue    ", "Green   ",
                                                    "Yellow  ", "Magenta ", "Cyan    "};
constexpr int MAX_STORED = 99;  // control numbers a key's two digits hold

void say(std::string_view line) { WRITE(TERMINAL_OUT, "(A)", {line}); }

std::string count_key(int IPHASE) { return KVLKEY(IPHASE) + " NBOND"; }

std::string control_key(int IPHASE, int c) { return layout_format("(A,A,I2)", {KVLKEY(IPHASE), "BOND", c}); }

// The type last entered in the run, kept by ",".
int last_bond_type = 0;

void list_controls() {
  if (bndsel.NBOND == 0) {
    say(" There are no bond selection controls");
  } else {
    say(" Bond selection controls:");
    say(" No.  Ori. ANR  Tar. ANR  Type    D-min   D-max   Radius");
    for (int c = 0; c < bndsel.NBOND; ++c) {
      const int* I = bndsel.IBND[c];
      const float* R = bndsel.BNDR[c];
      WRITE(TERMINAL_OUT, "(1X,6I5,3F8.4)", {c + 1, I[0], I[1], I[2], I[3], I[4], R[0], R[1], R[2]});
    }
  }
  say(" Atom names:");
  std::vector<WItem> items;
  for (int k = 0; k < atmtab.NAT; ++k) {
    items.emplace_back(k + 1);
    items.emplace_back(atmtab.ATLAB[k]);
  }
  WRITE(TERMINAL_OUT, "(6(I4,1X,A))", items);
}

void delete_control() {
  int n = 0;
  ASKINT("Enter number of bond selection control to be deleted", 1, n);
  if (n < 1 || n > bndsel.NBOND) {
    say(" No bond selection codes deleted");
    return;
  }
  for (int c = n; c < bndsel.NBOND; ++c) {
    for (int i = 0; i < 5; ++i) bndsel.IBND[c - 1][i] = bndsel.IBND[c][i];
    for (int i = 0; i < 3; ++i) bndsel.BNDR[c - 1][i] = bndsel.BNDR[c][i];
  }
  --bndsel.NBOND;
  say(" Bond selection codes are renumbered");
}

void insert_control() {
  const int c = bndsel.NBOND++;
  double P[4] = {};
  ASKANR(" origin", 1, atmtab.NAT, P);
  ASKANR(" target", 3, atmtab.NAT, P);
  for (int i = 0; i < 4; ++i) bndsel.IBND[c][i] = static_cast<int>(P[i]);
  ASKINT("Enter bond type (<1>,2,3,4,5)", 1, last_bond_type);
  bndsel.IBND[c][4] = (last_bond_type >= 2 && last_bond_type <= 5) ? last_bond_type : 1;
  // Each value is taken from the line first; a refused one is asked again on
  // a new line, so that a "/" that kept it cannot keep it for ever.
  float dmin = -1.0f;
  for (int mode = 1; dmin < 0.0f; mode = 0) ASKREAL("Enter min. (>0.0) and max. bond length & radius", mode, dmin);
  float dmax = -1.0f;
  for (int mode = 1; dmax < dmin; mode = 0) ASKREAL("Enter max. bond length (>min. bond length) & radius", mode, dmax);
  float radius = 0.0f;
  for (int mode = 1; !(radius >= 0.005f && radius <= 0.15f); mode = 0)
    ASKREAL("Enter bond radius (0.005-0.15)", mode, radius);
  bndsel.BNDR[c][0] = dmin;
  bndsel.BNDR[c][1] = dmax;
  bndsel.BNDR[c][2] = radius;
}

DrawingSet bond_set(int IPHASE) { return drawing_set(IPHASE, " NBOND", "BOND", "bond selection controls"); }

// Takes the controls of phase IPHASE from its stored records RECORDS; false
// (the controls held stay) when they hold no count record.
bool load_controls(const ExpRecords& RECORDS, int IPHASE) {
  const auto count = record_text(RECORDS, count_key(IPHASE));
  if (!count) return false;
  int stored = 0;
  READ_TEXT(*count, "(I5)", {stored});
  stored = std::min(std::max(stored, 0), MAX_STORED);
  bndsel.NBOND = std::min(stored, MAXBND);
  for (int c = 0; c < bndsel.NBOND; ++c) {
    int* I = bndsel.IBND[c];
    float* R = bndsel.BNDR[c];
    // A missing control reads as a blank record.
    const std::string text = record_text(RECORDS, control_key(IPHASE, c + 1)).value_or(blank_text(EXP_TEXTLEN));
    READ_TEXT(text, "(5I5,3F10.4)", {I[0], I[1], I[2], I[3], I[4], R[0], R[1], R[2]});
  }
  return true;
}

// The records of the controls held: the count record and one per control,
// stored together; stored controls beyond the count go with them.
ExpRecords control_records(int IPHASE) {
  ExpRecords records = {{count_key(IPHASE), layout_format("(I5)", {bndsel.NBOND})}};
  for (int c = 0; c < bndsel.NBOND; ++c) {
    const int* I = bndsel.IBND[c];
    const float* R = bndsel.BNDR[c];
    records.emplace_back(control_key(IPHASE, c + 1),
                         layout_format("(5I5,3F10.4)", {I[0], I[1], I[2], I[3], I[4], R[0], R[1], R[2]}));
  }
  return records;
}

void bond_help(char answer) {
  if (answer != ' ' && answer != '?') say(" **** ERROR - Unknown command - ****");
  say(" Bond selection editing commands:");
  say("  <?> - Type this help listing");
  if (bndsel.NBOND > 0) say("  D   - Delete bond selection control");
  if (bndsel.NBOND < MAXBND) say("  I   - Insert bond selection control");
  say("  L   - List current bond selection controls");
  say("  X   - Exit bond selection");
}

}  // namespace

std::string KVLKEY(int IPHASE) { return layout_format("(A,I1,A)", {"KVL", IPHASE, "  "}); }

void COLEDT() {
  say(" Editing atom colors");
  say(" Colors are: 1 - black, 2 - red, 3 - blue, 4 - green");
  say("               5 - orange, 6 - magenta, 7 - cyan");
  for (int t = 0; t < MAXTYP && !text_eq(phasin.TYPNAM[t], "_"); ++t) {
    const int colour = phasin.COLTYP[t];
    // A number outside 1 to 7 has no name; the pen wraps it round.
    const std::string_view name = (colour >= 1 && colour <= 7) ? COLNAM[static_cast<std::size_t>(colour - 1)]
                                                               : std::string_view("Unknown ");
    say(" The color for atom " + fixed_text(phasin.TYPNAM[t], 8) + " is " + std::string(name));
    ASKINT("Enter new color number (1-7,/)", 0, phasin.COLTYP[t]);
  }
  for (int k = 0; k < atmtab.NAT; ++k)
    for (int t = 0; t < MAXTYP; ++t)
      if (text_eq(phasin.ATYPE[k], phasin.TYPNAM[t])) atmtab.COLATM[k] = phasin.COLTYP[t];
}

void BNDEDT(int IEXP, int IPHASE, int& AUTO) {
  // The stored controls stay in the file until the edited ones replace them
  // at X, so that a run ended inside the editor loses nothing.
  const bool store = can_store(IEXP, "the bond selection controls");
  SetEdit edit = start_set_edit(IEXP, bond_set(IPHASE));
  if (load_controls(edit.stored, IPHASE))
    edit.started = control_records(IPHASE);
  else
    AUTO = 0;

  std::string command = "L";
  int mode = 1;
  for (;;) {
    const char c = command[0];
    if (c == 'X') break;
    if (c == 'L') {
      list_controls();
    } else if (c == 'D' && bndsel.NBOND > 0) {
      delete_control();
    } else if (c == 'I' && bndsel.NBOND < MAXBND) {
      insert_control();
    } else {
      bond_help(c);
      mode = 0;
    }
    if (AUTO != 0) {
      command = "X";
      continue;
    }
    std::string_view prompt = bndsel.NBOND == MAXBND ? "Enter bond selection command (<?>,D,L,X)"
                              : bndsel.NBOND == 0    ? "Enter bond selection command (<?>,I,L,X)"
                                                     : "Enter bond selection command (<?>,D,I,L,X)";
    command = " ";
    ASKSTR(prompt, mode, command);
    mode = 1;
    UPCASE(command);
  }

  if (!store) return;
  if (const auto kept = finish_set_edit(IEXP, edit, control_records(IPHASE))) load_controls(*kept, IPHASE);
}

}  // namespace torv
