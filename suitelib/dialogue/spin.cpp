// Magnetic spin flips: a small set of independent spin-flip generators for a
// space group, a dialogue to change their values, and the spin-flip factor of
// every equivalent position.
#include <cmath>
#include <string>

#include "crystal/spacegroup.h"
#include "dialogue/dialogue.h"
#include "dialogue/spin.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv {

// The generator list of the last SPINFC call: SPNEDT blanks all MAXGEN slots and refills them on
// each call, and SPINFC then reads their masks to build the factors.
SFLIST sflist;

namespace {

// Operation names by index of the magnetic rotation table; 65 is a rotation
// outside the table.
const char* const OPERATION_NAMES[65] = {
    " 1bar   ", "  2z    ", "  Mz    ", "  My    ", "  2y    ", "  Mx    ", "  2x    ", " M+-0   ",
    " 2+-0   ", " M110   ", " 2110   ", "  4z    ", " -4z    ", " 3+++1  ", "  3z1   ", " 3+--   ",
    " 3-+-   ", " 3--+   ", " M+0-   ", " 2+0-   ", " M0+-   ", " 20+-   ", " M101   ", " 2101   ",
    " -4x    ", "  4x    ", " M011   ", " 2011   ", " -4y    ", "  4y    ", " 2010   ", " M010   ",
    " 2100   ", " M100   ", " 2120   ", " M120   ", " 2210   ", " M210   ", " 3+++2  ", "  6z1   ",
    " 3--+2  ", " 3+--2  ", "-3-+-2  ", " 3-+-2  ", "-3+--1  ", "  4y1   ", "  4x3   ", " -4z3   ",
    "  4z3   ", "  3z2   ", "  6z5   ", " Iden   ", " -4y1   ", " -4x3   ", " -6z5   ", " -6z1   ",
    "-3+++2  ", "-3+++1  ", " -3z1   ", "-3-+-1  ", "-3--+1  ", " -3z2   ", "-3--+2  ", "-3+--2  ",
    " ????   ",
};

// Spin bits of the operators of the first centring block.
void spin_bits(int LAUE, int ICEN, int NOPS, int OPS[][5][3], int* ISPIN) {
  // M1 is XORed into a first-block spin code to give the code of the matching operator of the
  // second block (ICEN 1); M2 is XORed into first-block codes above 15.
  int M1 = 0;
  int M2 = 0;
  if (ICEN == 1) {
    if (LAUE <= 3)
      M1 = 7;
    else if (LAUE <= 5)
      M1 = 1;
    else if (LAUE <= 12)
      M1 = 15;
    else
      M1 = 4;
    // M2 is M1 without bit 1: M1 15 gives 14, M1 7 gives 6, M1 1 gives 0.
    M2 = M1 & 14;
    if (LAUE == 11) {
      // 6/m: the generators are the sixfold axis (bit 16, on the odd powers
      // of the axis) and the inversion (bit 1, on the improper operations).
      // The masks 15 and 14 of the other classes would let each of the two
      // flip the other's operations, and the factors would not multiply
      // like the operations do.
      M1 = 1;
      M2 = 0;
    }
  } else {
    // Without ICEN 1 there is no second block, so only M2 is set: bit 8 for LAUE 4 to 12, else
    // nothing.
    M2 = (LAUE >= 4 && LAUE <= 12) ? 8 : 0;
  }
  for (int k = 0; k < NOPS; ++k) {
    // The starting code of operator k comes from OPS[k][4][2]; it is remapped by Laue class here,
    // and the codes 99, 98, 23 and those above 15 are rewritten below.
    int f = OPS[k][4][2];
    if (LAUE >= 13) {
      // For LAUE 13 and up, codes 1, 2 and 4 all become 4, other codes below 7 become 0, and codes
      // of 7 and up pass on.
      if (f == 1 || f == 2 || f == 4)
        f = 4;
      else if (f < 7)
        f = 0;
    } else if (LAUE >= 4) {
      if (f == 2)
        f = 4;
      else if (f == 3 || f == 5)
        f = 3;
      else if (f == 6)
        f = LAUE <= 5 ? 128 : 16;
      else if (ICEN == 0) {
        if (f == 12)
          f = 8;
        else if (LAUE >= 8 && f == 1)
          f = 24;
      }
    }
    // The codes 99 and 98 become fixed masks chosen by LAUE alone, e.g. 99 gives 3 for LAUE 8 to
    // 12, 12 for LAUE 14 and 8 otherwise.
    if (f == 99) {
      f = (LAUE >= 8 && LAUE <= 12) ? 3 : (LAUE == 14 ? 12 : 8);
    } else if (f == 98) {
      f = (LAUE >= 8 && LAUE <= 12) ? 4 : 8;
    } else if (ICEN == 0 && LAUE >= 13 && f == 23) {
      f = 24;
    } else if (f > 15 && f != 128) {
      // A code above 15 other than 128 becomes 31 without ICEN 1, and otherwise has its M2 bits
      // toggled.
      f = ICEN == 0 ? 31 : (f ^ M2);
    }
    ISPIN[k] = f;
    // Operator k+NOPS takes the first-block code with the M1 bits toggled, e.g. LAUE 2 and code 2
    // give 2 XOR 7 = 5; a code of 128 or more gives 1 there.
    if (ICEN == 1) ISPIN[k + NOPS] = f < 128 ? (f ^ M1) : 1;
  }
}

// Character N (from 1) of an 8-character name.
char ch(const std::string& name, int n) { return name[static_cast<std::size_t>(n - 1)]; }

// The point-group generators, chosen by the number of positions of one
// centring block and the names of their operations.  Returns the signed
// count: -3 for the three twofold axes of 222.
int point_group_generators(int ICEN, int NOPS, const int* ITAB, int* ISPIN) {
  auto name = [&](int p) -> std::string {
    const int t = ITAB[p - 1];
    return OPERATION_NAMES[(t >= 1 && t <= 65 ? t : 65) - 1];
  };
  auto I = [&](int p) { return ISPIN[p - 1]; };
  int count = 0;
  // add appends to sflist at the next slot; no case below adds more than three, which stays within
  // MAXGEN.
  auto add = [&](const std::string& nm, int mask) {
    sflist.SFNAME[count] = nm;
    sflist.SFMASK[count] = mask;
    ++count;
  };
  // NG counts the operators of both ICEN blocks, so the cases are chosen by group order, 2 to 48.
  const int NG = (1 + ICEN) * NOPS;
  switch (NG) {
    case 2:
      add(name(2), I(2));
      break;
    case 4:
      // substr(2,2) reads characters 3 and 4 of the padded name, where the axis symbol stands,
      // e.g. "4z" of "  4z    ".
      if (name(2).substr(2, 2) == "4z") {
        add(name(2), I(2));
      } else if (ICEN == 0 && ch(name(2), 3) != 'M' && ch(name(3), 3) != 'M' && ch(name(4), 3) != 'M') {
        // Three operations without a mirror and ICEN 0: each gets a bit of its own (4, 2, 1) in
        // ISPIN, overwriting the codes spin_bits put there, and the negative count makes SPNEDT
        // flip them in pairs.
        ISPIN[1] = 4;
        ISPIN[2] = 2;
        ISPIN[3] = 1;
        add(name(2), 4);
        add(name(3), 2);
        add(name(4), 1);
        return -3;
      } else if (ICEN == 0 && ch(name(2), 3) == '2') {
        add(name(3), I(3));
        add(name(4), I(4));
      } else if (ICEN == 0 && ch(name(3), 3) != '2') {
        add(name(2), I(2));
        add(name(3), I(3));
      } else {
        add(name(2), I(2));
        add(name(4), I(4));
      }
      break;
    case 6:
      if (ch(name(2), 3) == '6') {
        add(name(2), I(2));
      } else {
        std::string nm = name(5);
        // The name " 2110   " at position 5 is listed as " 2100   ".
        if (nm.substr(1, 4) == "2110") nm = " 2100   ";
        add(nm, I(4));
      }
      break;
    case 8:
      if (ch(name(2), 3) != '4') {
        add(name(2), I(2));
        add(name(3), I(3));
        add(name(8), I(8));
      } else if (ICEN == 1) {
        add(name(2), I(2));
        add(name(7), I(7));
      } else if (ch(name(5), 4) == 'x') {
        add(name(5), 6);
        add(name(8), 8);
      } else {
        add(name(6), 8);
        add(name(7), 19);
      }
      break;
    case 12:
      if (ch(name(2), 3) == '3') {
        add(name(4), I(4));
        add(name(10), I(10));
      } else if (ch(name(2), 3) == '6' && name(10).substr(2, 2) != "Mz") {
        add(name(7), ch(name(7), 2) == 'M' ? 20 : 18);
        add(name(8), 24);
      } else if (ch(name(2), 3) == '6') {
        add(name(2), I(2));
        add(name(7), I(7));
      }
      break;
    case 16:
    case 24:
      if (ch(name(2), 2) == '3') {
        // The loop keeps the last Mx, M11 or 211 operation found over all NG positions; a 211 axis
        // also sets the mask to 24, otherwise the mask stays I(4).
        std::string nm = blank_text(8);
        int mask = I(4);
        for (int p = 1; p <= NG; ++p) {
          const std::string n = name(p);
          if (n.substr(2, 2) == "Mx" || n.substr(1, 3) == "M11") {
            nm = n;
          } else if (n.substr(1, 3) == "211") {
            nm = n;
            mask = 24;
          }
        }
        add(nm, mask);
      } else if (ch(name(2), 3) == '4') {
        add("  Mz    ", 1);
        add("  Mx    ", 20);
        add(" M110   ", 24);
      } else {
        add("  Mz    ", 1);
        add(" M110   ", 4);
        add(" M+-0   ", 8);
      }
      break;
    case 48:
      add("  Mx    ", 4);
      add(" M110   ", 24);
      break;
    default:
      break;
  }
  return count;
}

// The name of the generator of centring vector V.
const char* centring_name(const float* v) {
  // Components are compared with 0.5 exactly and in this order, so (0.5,0,0.5) is named Bcen and
  // (0,0.5,0.5) Acen; a vector with no 0.5 component is Rcen.
  const bool a = v[0] == 0.5f, b = v[1] == 0.5f, c = v[2] == 0.5f;
  if (a && b && c) return " Icen   ";
  if (a && b) return " Ccen   ";
  if (a) return " Bcen   ";
  if (b) return " Acen   ";
  return " Rcen   ";
}

void error_lines(int range) {
  WRITE(TERMINAL_OUT, "(A)", {" ***** ERROR ***** No changes were made"});
  WRITE(TERMINAL_OUT, "(A,I3)", {" The permissible range is 1 to", range});
}

// Sets up the generators and holds the editing dialogue.
void SPNEDT(int LUNIT, std::string& CMD, int ICEN, int NOPS, int NCENT, const float CENT[][3], int* ISPIN,
            float* SPIN, const int* ITAB, int& NSPIN) {
  // Every slot is blanked first, so no slot past NGEN keeps a name or mask from an earlier call.
  for (int i = 0; i < SFLIST::MAXGEN; ++i) {
    sflist.SFNAME[i] = blank_text(8);
    sflist.SFMASK[i] = 0;
  }
  const int signed_count = point_group_generators(ICEN, NOPS, ITAB, ISPIN);
  sflist.NSIGN = signed_count;
  // NSPIN counts the point-group generators (the absolute count), then one more for each centring
  // vector 2 to NCENT; sflist and SPIN hold them in that order.
  NSPIN = signed_count < 0 ? -signed_count : signed_count;
  for (int c = 2; c <= NCENT; ++c) {
    sflist.SFNAME[NSPIN] = centring_name(CENT[c - 1]);
    ++NSPIN;
  }
  sflist.NGEN = NSPIN;

  // A blank command reaches the help branch below; "L" becomes "Z" (list, then leave) and "Y"
  // becomes "L" (list, then ask for commands).
  if (CMD.empty()) CMD = " ";
  if (CMD == "L")
    CMD = "Z";
  else if (CMD == "Y")
    CMD = "L";
  if (LUNIT > 0) WRITE(LUNIT, "(/2A)", {" All of the following data refer to", " the current space group symbol"});

  int mode = 1;  // the dialogue starts in line mode
  // With LUNIT 0 nothing is shown or asked, and only the generators are set.
  while (LUNIT > 0 && CMD != "X") {
    if (CMD == "Z" || CMD == "L") {
      if (NSPIN < 1) {
        WRITE(LUNIT, "(2A)", {" No antisymmetry operations are allowed"});
        CMD = "Z";
      } else {
        std::vector<WItem> names{" The unique symmetry ", "operations and the associated spin colors are"};
        std::vector<std::string> short_names;
        short_names.reserve(static_cast<std::size_t>(NSPIN));
        for (int i = 0; i < NSPIN; ++i) short_names.push_back(sflist.SFNAME[i].substr(0, 6));
        for (const auto& s : short_names) names.emplace_back(s);
        WRITE(LUNIT, "(2A/2X,12A6)", names);
        std::vector<WItem> colours;
        for (int i = 0; i < NSPIN; ++i) {
          // The nearest integer to (SPIN + 3)/2: 1 red (-1), 2 black (+1).
          const long idx = std::lround((SPIN[i] + 3.0f) / 2.0f);
          colours.emplace_back(idx <= 1 ? "  Red " : " Black");
        }
        WRITE(LUNIT, "(2X,12A6)", colours);
        // After a listing asked for by "L" the loop asks for a command; "Z" is kept, so the loop
        // ends after the listing.
        if (CMD == "L") CMD = " ";
      }
    } else if (CMD == "C") {
      int n = 0;
      // mode 1 takes n from the rest of the command line, so "C 2" changes generator 2 without a
      // second question.
      ASKINT("Which spin flip operator do you wish to change?", mode, n);
      if (n < 1 || n > NSPIN) {
        error_lines(NSPIN);
        mode = 0;
      } else {
        bool rejected = false;
        // True only when signed_count is -3, and then for n 1 to 3 (n 3 gives 3-3 = 0); a centring
        // generator, n 4 and up, is flipped alone.
        if (n + signed_count < 1) {
          int m = 0;
          ASKINT("Two axes must be changed for point symmetry 222|  Enter second axis", mode, m);
          if (m < 1 || m > 3) {
            error_lines(3);
            mode = 0;
            rejected = true;
          } else {
            // The second axis is flipped before n; a second axis out of range leaves both
            // unchanged.
            SPIN[m - 1] = -SPIN[m - 1];
          }
        }
        if (!rejected) {
          SPIN[n - 1] = -SPIN[n - 1];
          CMD = "L";
        }
      }
    } else {
      WRITE(TERMINAL_OUT, "(A)", {" Spin flip editing commands are"});
      WRITE(TERMINAL_OUT, "(A)", {"  C n - Change spin flip \"n\""});
      WRITE(TERMINAL_OUT, "(A)", {"  L   - List the current spin flip info"});
      WRITE(TERMINAL_OUT, "(A)", {"  X   - Exit to the atom magnetic data editing menu"});
      // mode 0 makes the next question show its prompt and read a new line; the error branches
      // above do the same.
      mode = 0;
    }

    // "Z" marks a one-time listing: the loop ends without asking for a command.
    if (CMD == "Z") {
      CMD = "X";
    } else if (CMD != "L") {
      ASKSTR("Enter spin flip editing command (<?>,C,L,X)", mode, CMD);
      UPCASE(CMD);
      // mode goes back to 1, so the number after "C" is read from the same line.
      mode = 1;
    }
  }
}

}  // namespace

void SPINFC(int LUNIT, std::string& CMD, int LAUE, int ICEN, int NOPS, int OPS[][5][3], int NCENT,
            const float CENT[][3], int NPOS, const int* /*ICODE*/, const int* /*IOPC*/, int* ISPIN, float* SPIN,
            const float* DET, const int* ITAB, float* FACT, float* FACTD, int& NSPIN) {
  spin_bits(LAUE, ICEN, NOPS, OPS, ISPIN);
  SPNEDT(LUNIT, CMD, ICEN, NOPS, NCENT, CENT, ISPIN, SPIN, ITAB, NSPIN);

  // G is the number of point-group generators, because NSPIN adds NCENT-1 centring generators to
  // them; B is the positions of one centring block, 0 when NCENT is 0.
  const int G = NSPIN - NCENT + 1;
  const int B = NCENT > 0 ? NPOS / NCENT : 0;
  for (int p = 0; p < B; ++p) {
    float f = 1.0f;
    for (int i = 0; i < G; ++i)
      if (sflist.SFMASK[i] & ISPIN[p]) f *= SPIN[i];
    FACT[p] = f;
  }
  for (int c = 1; c <= NCENT; ++c) {
    // Block c takes the spin of centring generator c-1 at SPIN[G+c-2]; block 1 takes 1, so the
    // first block is rewritten with the same values and the later blocks copy it.
    const float g = c == 1 ? 1.0f : SPIN[G + c - 2];
    for (int p = 0; p < B; ++p) {
      const int q = (c - 1) * B + p;
      FACT[q] = FACT[p] * g;
      // FACTD is the factor times DET of the matching first-block position.
      FACTD[q] = FACT[q] * DET[p];
    }
  }
}

}  // namespace torv
