#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "crystal/arith.h"
#include "crystal/spacegroup.h"
#include "expfile/expfile.h"
#include "runtime/layout.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "torv2pdb/covariance.h"
#include "torv2pdb/frame.h"
#include "torv2pdb/mac_atom.h"
#include "torv2pdb/pdb_records.h"

namespace torv {

namespace {

std::string record(int iexp, const std::string& key) {
  std::string text = blank_text(68);
  REDEXP(iexp, key, text);
  return text;
}

// Highest atom number of the three-column atom keys of other phases.
constexpr int ATOM_LAST = 999;

// One atom as the coordinate records need it.
struct PdbAtom {
  std::string type = "        ";
  std::array<float, 3> x = {};
  float frac = 0.0f;
  float u = 0.0f;
  std::string name = "        ";
  std::string chain = "  ";
  int resno = 0;
};

// The next atom of a phase that is not macromolecular, after atom number
// IATOM.  An anisotropic atom gets the equivalent isotropic U: a third of the
// trace of its displacement tensor in Cartesian axes (BB the frame, RL the
// reciprocal cell lengths).
bool next_atom(int iexp, int iphase, int& iatom, const float* BB, const float* RL, PdbAtom& a) {
  while (iatom < ATOM_LAST) {
    ++iatom;
    std::string key = blank_text(12);
    WRITE_TEXT(key, "(A,A,I3,A)", {CRSKEY(iphase), "AT", iatom, "A"});
    std::string type = blank_text(8), label = blank_text(8);
    std::array<float, 3> x = {};
    float frac = 0.0f, sitmul = 0.0f;
    std::array<float, 6> u = {};
    std::array<std::string, 4> utype = {" ", " ", " ", " "};
    std::array<std::string, 3> flags = {" ", " ", " "};
    if (GETATOM(iexp, key, type, x, frac, label, sitmul, u, utype, flags) != 0) continue;
    a.type = type;
    a.x = x;
    a.frac = frac;
    a.name = label;
    a.chain = "  ";
    a.resno = 0;
    if (utype[0] == "I") {
      a.u = u[0];
    } else {
      // U(ij) a*(i) a*(j) (a(i).a(j)) summed over i and j: the trace of the
      // tensor in Cartesian axes.  U holds 11, 22, 33, 12, 13, 23.
      const int I[6] = {0, 1, 2, 0, 0, 1}, J[6] = {0, 1, 2, 1, 2, 2};
      float trace = 0.0f;
      for (int n = 0; n < 6; ++n) {
        const int i = I[n], j = J[n];
        float g = 0.0f;
        for (int k = 0; k < 3; ++k) g += BB[k + 3 * i] * BB[k + 3 * j];
        trace += (n < 3 ? 1.0f : 2.0f) * u[n] * RL[i] * RL[j] * g;
      }
      a.u = trace / 3.0f;
    }
    return true;
  }
  return false;
}

// How the warning names an atom with damaged variances: its name (with the
// residue, chain and number of a macromolecular atom) and the values
// affected (bits of ATMESD).
std::string damaged_atom(const PdbAtom& a, bool mac, int bad) {
  std::string out(trimmed(a.name.substr(0, mac ? 5 : 8)));
  if (mac) {
    out += " " + a.name.substr(5, 3);
    if (a.chain[1] != ' ') out += " " + a.chain.substr(1, 1);
    out += " " + std::to_string(a.resno);
  }
  const std::pair<int, const char*> values[5] = {
      {ESD_FRAC, "FRAC"}, {ESD_X, "X"}, {ESD_Y, "Y"}, {ESD_Z, "Z"}, {ESD_UISO, "UISO"}};
  const char* sep = " (";
  for (const auto& [bit, code] : values)
    if (bad & bit) {
      out += sep;
      out += code;
      sep = ",";
    }
  return out + ")";
}

// One warning for all atoms whose variances in the covariance file are
// negative or not finite, naming them, several to a line.
void warn_damaged(const std::vector<std::string>& atoms) {
  WRITE(TERMINAL_OUT, "(A)", {" *** WARNING - The covariance file gives negative or non-finite variances ***"});
  WRITE(TERMINAL_OUT, "(A)", {" Their esds are written as 0, as for values not refined, for the atoms:"});
  std::string line = "  ";
  for (std::size_t n = 0; n < atoms.size(); ++n) {
    const std::string item = atoms[n] + (n + 1 < atoms.size() ? ";" : "");
    if (line.size() > 2 && line.size() + 1 + item.size() > 79) {
      WRITE(TERMINAL_OUT, "(A)", {line});
      line = "  ";
    }
    line += " " + item;
  }
  WRITE(TERMINAL_OUT, "(A)", {line});
}

// Columns 77-80 of an atom record: the element symbol right-justified and
// the charge of an ionic type as the format writes it ("O-2" gives " O2-",
// "FE+3" gives "FE3+").  An atom type holds the symbol in one or two capitals
// ("V" second is the valence mark of a one-letter element, as in CV), then
// nothing, a sign and a digit, the valence mark, or "_" and an isotope.
struct PdbElement {
  std::string symbol = "  ";
  std::string charge = "  ";
};
PdbElement pdb_element(std::string_view type) {
  const std::string t = fixed_text(type, 8);
  auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  std::size_t n = 0;
  while (n < 2 && capital(t[n])) ++n;
  if (n == 2 && t[1] == 'V') n = 1;
  PdbElement e;
  e.symbol = n == 2 ? t.substr(0, 2) : n == 1 ? std::string(" ") + t[0] : std::string("  ");
  if (n > 0 && (t[n] == '+' || t[n] == '-') && t[n + 1] >= '1' && t[n + 1] <= '9' &&
      (n + 2 >= t.size() || t[n + 2] == ' '))
    e.charge = std::string(1, t[n + 1]) + t[n];
  return e;
}

}  // namespace

std::string serial_field(int serial) {
  std::string out;
  if (serial >= 0 && serial <= 99999) {
    append_int_field(out, serial, 5);
    return out;
  }
  // Hybrid-36: A0000 follows 99999, then upper-case base-36 numbers, as far
  // as ZZZZZ (the last of 26 * 36**4 further serial numbers).
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  long v = static_cast<long>(serial) - 100000 + 10L * 36 * 36 * 36 * 36;
  if (serial < 0 || v >= 36L * 36 * 36 * 36 * 36) return "*****";
  out.assign(5, '0');
  for (int i = 4; i >= 0; --i, v /= 36) out[static_cast<std::size_t>(i)] = digits[v % 36];
  return out;
}

std::string atom_name_columns(std::string_view name) {
  const std::string n = fixed_text(name, 4);
  // Column 17 is the alternate-location indicator: a fourth character there
  // would make HD21 and HD22 one atom HD2 in two conformations.
  return n[3] == ' ' ? " " + n : n + " ";
}

void PDBCRD(int IEXP, int IOUT, int LUNIT, int IPHASE, int PHTYP, float EIGHTP, bool IESD, bool IMSB, int NSEQ,
            int NREMARK) {
  const std::string crs = CRSKEY(IPHASE);
  float abc[3] = {}, ang[3] = {};
  READ_TEXT(record(IEXP, crs + "ABC   "), "(3F10.0)", {abc[0], abc[1], abc[2]});
  READ_TEXT(record(IEXP, crs + "ANGLES"), "(3F10.0)", {ang[0], ang[1], ang[2]});
  std::string symbol = cols(record(IEXP, crs + "SG SYM"), 3, 22);

  SGDATA sg;
  float sgwork[SG_WORKLEN];
  SGINTP(symbol, sg.LAUE, sg.IAXIS, sg.ICEN, sg.LATT, sg.NOPS, sg.IPOLAR, sg.OPS, sg.CENT, sg.NCENT, LUNIT, LUNIT,
         sgwork);
  const float z = static_cast<float>(sg.NOPS * sg.NCENT * (sg.ICEN + 1));

  WRITE(TERMINAL_OUT, "(A/6F10.5)", {"  Cell constants", abc[0], abc[1], abc[2], ang[0], ang[1], ang[2]});
  std::vector<WItem> cryst{"CRYST1", abc[0], abc[1], abc[2], ang[0], ang[1], ang[2]};
  // The symbol as PDB readers take it, in columns 56-66.
  const std::string cryst1_symbol = fixed_text(pdb_symbol(symbol, sg), 11);
  std::array<std::string, 11> sym;
  for (int k = 0; k < 11; ++k) {
    sym[k] = cryst1_symbol.substr(k, 1);
    cryst.emplace_back(sym[k]);
  }
  cryst.emplace_back(static_cast<int>(z));
  WRITE(IOUT, "(A,3F9.3,3F7.2,1X,11A,I4)", cryst);
  for (int n = 1; n <= 3; ++n)
    WRITE(IOUT, "(A,I1,4X,3F10.6,5X,F10.5)",
          {"ORIGX", n, n == 1 ? 1.0f : 0.0f, n == 2 ? 1.0f : 0.0f, n == 3 ? 1.0f : 0.0f, 0.0f});

  // The frame: columns of BB are the cell vectors; BI turns Cartesian into
  // fractional coordinates.
  float BB[9], RBI[9], BI[9];
  CELORT(abc, ang, BB, RBI);
  TRNSP3(BB);
  INV3(BB, BI);
  WRITE(TERMINAL_OUT, "(/A)", {"  BI(I,1)   BI(I,2)    BI(I,3)   BB(I,1)   BB(1,2)   BB(1,3)"});
  for (int i = 0; i < 3; ++i)
    WRITE(TERMINAL_OUT, "(6F10.6)", {BI[i], BI[i + 3], BI[i + 6], BB[i], BB[i + 3], BB[i + 6]});

  float esdmin[3], esdmax[3], sumsq[3];
  int ncnt[3];
  for (int i = 0; i < 3; ++i) {
    WRITE(IOUT, "(A,I1,4X,3F10.6,5X,F10.5)", {"SCALE", i + 1, BI[i], BI[i + 3], BI[i + 6], 0.0f});
    esdmin[i] = 100.0f;
    esdmax[i] = 0.0f;
    sumsq[i] = 0.0f;
    ncnt[i] = 0;
  }
  // Reciprocal cell lengths: the rows of BI are the reciprocal vectors.
  float RL[3];
  for (int i = 0; i < 3; ++i)
    RL[i] = std::sqrt(BI[i] * BI[i] + BI[i + 3] * BI[i + 3] + BI[i + 6] * BI[i + 6]);

  int natom = 0;
  READ_TEXT(record(IEXP, crs + " NATOM"), "(I5)", {natom});
  const bool mac = PHTYP == 4;
  std::string& PDBLIN = pdbbuf.PDBLIN;
  int serial = 0, nter = 0, iatom = 0, written = 0;
  // The polymer chain whose last atom record came last: it ends with a TER
  // record where the next atom belongs to no amino-acid residue of the same
  // chain, and where the atoms end.
  std::string ter;
  auto end_chain = [&] {
    if (ter.empty()) return;
    ++nter;
    ++serial;
    PDBLIN.assign("TER   ");
    PDBLIN += serial_field(serial);
    PDBLIN.append(6, ' ');
    PDBLIN += ter;
    PDBLIN.resize(80, ' ');
    WRITE_LINE(IOUT, PDBLIN);
    ter.clear();
  };
  std::vector<std::string> damaged;  // atoms named by the variance warning
  MacAtom m;
  PdbAtom a;
  for (int n = 0; n < natom; ++n) {
    bool found;
    if (mac) {
      found = next_mac_atom(IEXP, IPHASE, iatom, m);
      a.type = m.ATYPE;
      a.x = m.X;
      a.frac = m.FRAC;
      a.u = m.UISO;
      a.name = m.NAME;
      a.chain = m.CHAIN;
      a.resno = m.RESNO;
    } else {
      found = next_atom(IEXP, IPHASE, iatom, BB, RL, a);
    }
    if (!found) {
      WRITE(TERMINAL_OUT, "(A,I6,A,I6,A,I1,A)",
            {" *** WARNING - Only", written, " of the", natom, " atoms of phase ", IPHASE,
             " were found; the file holds those ***"});
      break;
    }
    ++written;
    float b = EIGHTP * a.u;

    float esdx[3], v[3], esdfra = 0.0f, esdb = 0.0f;
    bool parxyz[3];
    const int bad = ATMESD(IPHASE, iatom, PHTYP, BB, EIGHTP, esdfra, esdx, esdb, v, parxyz);
    if (bad != 0) damaged.push_back(damaged_atom(a, mac, bad));
    for (int k = 0; k < 3; ++k) {
      sumsq[k] += v[k];
      esdmin[k] = std::min(esdmin[k], esdx[k]);
      esdmax[k] = std::max(esdmax[k], esdx[k]);
      if (parxyz[k]) ++ncnt[k];
    }
    if (IMSB && mac) b = EIGHTP * (v[0] + v[1] + v[2]);

    float xc[3];
    MULMV(BB, a.x.data(), xc);
    const std::string res = a.name.substr(5, 3);
    const bool amino = is_amino(res);
    const char* recname = amino ? "ATOM  " : "HETATM";
    std::string chain = a.chain;
    if (amino && chain == "  ") chain = " A";

    // Columns 18-26, the residue the atom belongs to.
    std::string residue = res + chain;
    append_int_field(residue, a.resno, 4);
    if (!ter.empty() && (!amino || residue.compare(3, 2, ter, 3, 2) != 0)) end_chain();

    // The coordinate line as (A,A,1X,3A,I4,4X,3F8.3,2F6.2,10X,2A) writes it,
    // the name placed for a one-letter or a two-letter element; then its esds
    // under the same identification as (A,A,3X,3F8.3,2F6.2), each in 80
    // columns.  Made field by field: a large phase writes tens of thousands of
    // them.
    ++serial;
    const PdbElement element = pdb_element(a.type);
    const bool one_letter = element.symbol[0] == ' ';
    PDBLIN.assign(recname);
    PDBLIN += serial_field(serial);
    PDBLIN += ' ';
    PDBLIN += one_letter ? atom_name_columns(a.name) : a.name.substr(0, 5);
    PDBLIN += residue;
    PDBLIN.append(4, ' ');
    for (float c : xc) append_fixed_field(PDBLIN, c, true, 8, 3);
    append_fixed_field(PDBLIN, a.frac, true, 6, 2);
    append_fixed_field(PDBLIN, b, true, 6, 2);
    PDBLIN.append(10, ' ');
    PDBLIN += element.symbol;
    PDBLIN += element.charge;
    PDBLIN.resize(80, ' ');
    WRITE_LINE(IOUT, PDBLIN);
    if (mac && amino) ter = residue;

    if (IESD) {
      // Columns 7-27 of the atom record name the atom the line belongs to.
      PDBLIN.replace(0, 6, "SIGATM");
      PDBLIN.resize(27);
      PDBLIN.append(3, ' ');
      for (float e : esdx) append_fixed_field(PDBLIN, e, true, 8, 3);
      append_fixed_field(PDBLIN, esdfra, true, 6, 2);
      append_fixed_field(PDBLIN, esdb, true, 6, 2);
      PDBLIN.resize(80, ' ');
      WRITE_LINE(IOUT, PDBLIN);
    }
  }
  end_chain();

  // MASTER counts the records the file holds: REMARK, HET, HELIX, SHEET,
  // TURN, SITE, the six ORIGX and SCALE records, ATOM and HETATM, TER,
  // CONECT, SEQRES.
  WRITE(IOUT, "(A,4X,12I5)", {"MASTER", NREMARK, 0, 0, 0, 0, 0, 0, 6, written, nter, 0, NSEQ});
  WRITE(IOUT, "(A)", {"END"});

  for (int k = 0; k < 3; ++k)
    if (ncnt[k] > 0) sumsq[k] = std::sqrt(std::max(sumsq[k], 0.0f) / static_cast<float>(ncnt[k]));
  if (!damaged.empty()) warn_damaged(damaged);
  WRITE(TERMINAL_OUT, "(A)", {" Range of esds on Cartesian coordinates and RMS"});
  const char* axes[3] = {"  X - ", "  Y - ", "  Z - "};
  for (int k = 0; k < 3; ++k) WRITE(TERMINAL_OUT, "(A,3(F8.3,1X))", {axes[k], esdmin[k], esdmax[k], sumsq[k]});
  if (!damaged.empty())
    WRITE(TERMINAL_OUT, "(A,I6)",
          {" Atoms with negative or non-finite variances (esds 0):", static_cast<int>(damaged.size())});
}

}  // namespace torv
