#include <algorithm>
#include <cmath>
#include <vector>

#include "crystal/arith.h"
#include "expfile/expfile.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "torv2pdb/mac_atom.h"
#include "torv2pdb/pdb_records.h"

namespace torv {

const char* const AMINO[20] = {"ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE",
                               "LEU", "LYS", "MET", "PHE", "PRO", "SER", "THR", "TRP", "TYR", "VAL"};

bool is_amino(std::string_view resname) {
  for (const char* a : AMINO)
    if (resname == a) return true;
  return false;
}

PDBBUF pdbbuf;

namespace {

// The text of record KEY; blank when it is missing.
std::string record(int iexp, const std::string& key) {
  std::string text = blank_text(68);
  REDEXP(iexp, key, text);
  return text;
}

// One line of the buffer: what is placed at column 12 replaces columns 12-80.
void place(const std::string& text) { set_cols(pdbbuf.PDBLIN, 12, 80, text); }
void place(std::string_view layout, const std::vector<WItem>& items) {
  std::string text = blank_text(69);
  WRITE_TEXT(text, layout, items);
  place(text);
}

// The PDB file as the header writes it, counting its REMARK records for
// MASTER.
struct Out {
  int unit;
  int remarks = 0;
};
void write_text(Out& out, std::string_view text) {
  if (text.substr(0, 6) == "REMARK") ++out.remarks;
  WRITE_LINE(out.unit, text);
}
void write_line(Out& out) { write_text(out, pdbbuf.PDBLIN); }
void write_head(Out& out) { write_text(out, std::string_view(pdbbuf.PDBLIN).substr(0, 10)); }

struct PowderStats {
  float wrp = 0, rp = 0, rf2 = 0;
  int nref = 0, npts = 0;
};

// A statistics line holds five values after its label; more powder patterns
// go on to further lines with the label's columns left blank.
template <class T>
void stats_lines(Out& out, const std::string& label, const char* layout, const std::vector<T>& values) {
  const std::string blank(label.size(), ' ');
  std::size_t k = 0;
  do {
    std::vector<WItem> items{k == 0 ? label : blank};
    for (std::size_t n = 0; n < 5 && k < values.size(); ++n, ++k) items.emplace_back(values[k]);
    place(layout, items);
    write_line(out);
  } while (k < values.size());
}

struct Restraint {
  const char* type;
  const char* label;
  const char* layout;
};
const Restraint RESTRAINTS[] = {
    {"RSN ", "  INTERATOMIC DISTANCES              (A) :", "(A,F5.3,I6)"},
    {"ANG ", "  BOND ANGLES                      (DEG) :", "(A,F5.2,I6)"},
    {"CHI ", "  CHIRAL VOLUMES                  (A**3) :", "(A,F5.3,I6)"},
    {"FLT ", "  DISTANCES FROM RESTRAINT PLANES    (A) :", "(A,F5.3,I6)"},
    {"TOR ", "  TORSION ANGLE RESTRAINTS           (E) :", "(A,F5.2,I6)"},
};

void restraint_line(Out& out, const char* label, const char* layout, float rms, int nr) {
  if (nr <= 0) return;
  place(layout, {label, rms, nr});
  write_line(out);
}

// A resolution in its five columns (F5.2); one that they cannot hold, such as
// the starting value 100 that stays when no powder histogram gives a
// d-spacing, is not known: written as the format writes an unknown value.
std::string resolution_field(float d) {
  const std::string f = layout_format("(F5.2)", {d});
  return f.find('*') == std::string::npos ? f : " NULL";
}

// The residues of one chain as SEQRES lines of 13 names.
void write_sequence(Out& out, const std::string& chain, const std::vector<std::string>& resn, int& NSEQ) {
  const int nres = static_cast<int>(resn.size());
  for (int l = 1; l <= (nres - 1) / 13 + 1; ++l) {
    std::vector<WItem> items{l, chain, nres};
    for (int r = 13 * (l - 1); r < std::min(13 * l, nres); ++r) items.emplace_back(resn[r]);
    // The line number in columns 8-10, and a fourth digit, for a chain of
    // more than 12987 residues, in column 7, which is blank otherwise.
    std::string text = blank_text(64);
    WRITE_TEXT(text, "(I4,A,I5,1X,13(1X,A))", items);
    set_cols(pdbbuf.PDBLIN, 7, 80, text);
    write_line(out);
    ++NSEQ;
  }
}

}  // namespace

void PDBHDR(int IEXP, int IOUT, int IPHASE, int PHTYP, int NHST, const HTYPE_T& HTYPE, std::string_view EXPTTL,
            int NPLS, int MBW, float MARQ, int& NSEQ, int& NREMARK) {
  NSEQ = 0;
  NREMARK = 0;
  Out out{IOUT};
  // HEADER holds the classification, the deposition date and the ID code in
  // columns 11-50, 51-59 and 63-66, none of which the experiment knows; a
  // reader then names the entry by its file.  The title goes where the format
  // keeps it: its 66 characters fit the first TITLE record's columns 11-80,
  // which needs no continuation number.
  write_text(out, "HEADER");
  const std::string title = fixed_text(EXPTTL, 70);
  if (!is_blank(title))
    write_text(out, "TITLE     " + title);
  else if (PHTYP == 4)
    write_text(out, "TITLE");
  if (PHTYP != 4) return;

  int nrestr = 0;
  READ_TEXT(record(IEXP, " REFN RESTR "), "(I7)", {nrestr});
  for (const char* line :
       {"COMPND", "SOURCE", "KEYWDS", "EXPDTA    X-RAY POWDER DIFFRACTION", "REVDAT", "JRNL", "REMARK   1"})
    write_text(out, line);

  const int nhst = std::clamp(NHST, 0, 99);
  auto type_of = [&](int hh) { return fixed_text(HTYPE[hh - 1], 4); };

  // Powder histograms: resolution and fit.
  std::vector<PowderStats> stats;
  int total = 0;
  float resmin = 100.0f, dhigh = 100.0f, dlow = 0.0f;
  for (int hh = 1; hh <= nhst; ++hh) {
    if (type_of(hh) != "PXC ") continue;
    const std::string key = HSTKEY(hh);
    float dmin = 0.0f;
    READ_TEXT(record(IEXP, key + " NREF "), "(5X,F10.0)", {dmin});
    resmin = std::min(resmin, dmin);
    float tl = 0.0f, th = 0.0f, w = 0.0f;
    READ_TEXT(record(IEXP, key + " TRNGE"), "(2F10.0)", {tl, th});
    READ_TEXT(record(IEXP, key + " ICONS"), "(F10.0)", {w});
    // A pattern without its angle range gives no d-spacing limit.
    const float sl = SINDEG(tl / 2.0f);
    if (sl > 0.0f) dlow = std::max(dlow, w / (2.0f * sl));
    const float sh = SINDEG(th / 2.0f);
    if (sh > 0.0f) dhigh = std::min(dhigh, w / (2.0f * sh));
    PowderStats s;
    READ_TEXT(record(IEXP, key + " RPOWD"), "(2F10.0)", {s.wrp, s.rp});
    READ_TEXT(record(IEXP, key + " R-FAC"), "(I5,F10.0)", {s.nref, s.rf2});
    READ_TEXT(record(IEXP, key + " CHANS"), "(20X,I10)", {s.npts});
    total += s.npts;
    stats.push_back(s);
  }

  std::string& PDBLIN = pdbbuf.PDBLIN;
  assign(PDBLIN, "REMARK   2");
  write_line(out);
  place("(3A)", {"RESOLUTION.", resolution_field(resmin), " ANGSTROMS."});
  write_line(out);
  place("POWDER DIFFRACTION MINIMUM D-SPACING.");
  write_line(out);

  assign(PDBLIN, "REMARK 250");
  write_line(out);
  place("REFINEMENT.");
  write_line(out);
  place("  PROGRAM     : TORV");
  write_line(out);

  write_head(out);
  place(" DATA USED IN REFINEMENT");
  write_line(out);
  place("(2A)", {"  RESOLUTION RANGE HIGH (ANGSTROMS) : ", resolution_field(dhigh)});
  write_line(out);
  place("(2A)", {"  RESOLUTION RANGE LOW  (ANGSTROMS) : ", resolution_field(dlow)});
  write_line(out);
  place("  POWDER DIFFRACTION DATA.");
  write_line(out);

  write_head(out);
  place(" FIT TO DATA USED IN REFINEMENT");
  write_line(out);
  place("(A,I6)", {"  NUMBER OF POWDER PATTERNS         :", static_cast<int>(stats.size())});
  write_line(out);
  std::vector<float> rp, wrp, rf2;
  std::vector<int> npts, nref;
  for (const PowderStats& s : stats) {
    rp.push_back(100.0f * s.rp);
    wrp.push_back(100.0f * s.wrp);
    rf2.push_back(100.0f * s.rf2);
    npts.push_back(s.npts);
    nref.push_back(s.nref);
  }
  stats_lines(out, "  PROFILE R VALUES              (%) :", "(A,5F6.2)", rp);
  stats_lines(out, "  WEIGHTED PROFILE R VALUES     (%) :", "(A,5F6.2)", wrp);
  stats_lines(out, "  F**2 R VALUES                 (%) :", "(A,5F6.2)", rf2);
  stats_lines(out, "  NUMBERS OF POWDER PATTERN POINTS  :", "(A,5I6)", npts);
  stats_lines(out, "  NUMBERS OF REFLECTIONS            :", "(A,5I6)", nref);
  place("(A,I6)", {"  TOTAL NUMBER OF POWDER POINTS     :", total});
  write_line(out);

  write_head(out);
  for (const char* line : {" NUMBER OF NON-HYDROGEN ATOMS USED IN REFINEMENT.", "  PROTEIN ATOMS       :",
                           "  NUCLEIC ACID ATOMS  :", "  HETEROGEN ATOMS     :", "  SOLVENT ATOMS       :"}) {
    place(line);
    write_line(out);
  }

  write_head(out);
  place(" MODEL REFINEMENT.");
  write_line(out);
  place("(A,I6)", {"  NUMBER OF LEAST-SQUARES PARAMETERS :", NPLS});
  write_line(out);
  place("(A,I6)", {"  NUMBER OF RESTRAINTS               :", nrestr});
  write_line(out);
  place("(A,I6)", {"  LEAST-SQUARES MATRIX BAND WIDTH    :", MBW});
  write_line(out);
  place("(A,F6.2)", {"  MARQUARDT COEFFICIENT              :", MARQ});
  write_line(out);

  write_head(out);
  place(" RMS DEVIATIONS FROM RESTRAINT TARGET VALUES. NUMBER.");
  write_line(out);
  bool ram_done = false;
  for (int hh = 1; hh <= nhst; ++hh) {
    const std::string type = type_of(hh);
    if (type[0] == 'P' || type[0] == 'S') continue;
    const std::string key = HSTKEY(hh);
    int nr = 0;
    float rms = 0.0f;
    READ_TEXT(record(IEXP, key + " RMSD "), "(I5,F10.0)", {nr, rms});
    for (const Restraint& r : RESTRAINTS)
      if (type == r.type) restraint_line(out, r.label, r.layout, rms, nr);
    if (type == "BMP ") {
      READ_TEXT(record(IEXP, key + " RMSDB"), "(I5,F10.0)", {nr, rms});
      restraint_line(out, "  ANTI-BUMPING DISTANCE RESTRAINTS   (A) :", "(A,F5.3,I6)", rms, nr);
      READ_TEXT(record(IEXP, key + " RMSDH"), "(I5,F10.0)", {nr, rms});
      restraint_line(out, "  HYDROGEN BOND DISTANCE RESTRAINTS  (A) :", "(A,F5.3,I6)", rms, nr);
    } else if (type == "RAM " && !ram_done) {
      // All pseudopotential histograms pooled into one line.
      ram_done = true;
      float s = 0.0f;
      int n = 0;
      for (int h2 = hh; h2 <= nhst; ++h2) {
        if (type_of(h2) != "RAM ") continue;
        int nr2 = 0;
        float rms2 = 0.0f;
        READ_TEXT(record(IEXP, HSTKEY(h2) + " RMSD "), "(I5,F10.0)", {nr2, rms2});
        s += static_cast<float>(nr2) * rms2 * rms2;
        n += nr2;
      }
      if (n > 0)
        restraint_line(out, "  TORSION PSEUDOPOTENTIAL RESTRAINTS (E) :", "(A,F5.2,I6)",
                       std::sqrt(s / static_cast<float>(n)), n);
    }
  }

  write_head(out);
  assign(PDBLIN, "REMARK 200");
  write_line(out);
  // No DBREF record: it names the sequence database entries of the chains,
  // which the experiment does not hold, and a reader makes an empty one an
  // entity of its own.

  // SEQRES: the residues of each chain in atom order.  The last chain is
  // written after the last atom has been counted, so that a residue begun by
  // the last atom is part of the sequence.
  assign(PDBLIN, "SEQRES");
  int natom = 0;
  READ_TEXT(record(IEXP, CRSKEY(IPHASE) + " NATOM"), "(I5)", {natom});
  std::vector<std::string> resn;
  std::string lastch = "  ";
  int lastrn = 0;
  int iatom = 0;
  MacAtom atom;
  for (int n = 0; n < natom; ++n) {
    if (!next_mac_residue(IEXP, IPHASE, iatom, atom)) break;
    const std::string res = atom.NAME.substr(5, 3);
    std::string chain = atom.CHAIN;
    if (is_amino(res) && chain == "  ") chain = " A";
    if (chain != lastch) {
      if (lastch != "  " && !resn.empty()) write_sequence(out, lastch, resn, NSEQ);
      lastch = chain;
      resn.clear();
      lastrn = 0;
    }
    if (atom.RESNO != lastrn) {
      resn.push_back(res);
      lastrn = atom.RESNO;
    }
  }
  if (lastch != "  " && !resn.empty()) write_sequence(out, lastch, resn, NSEQ);
  NREMARK = out.remarks;
}

}  // namespace torv
