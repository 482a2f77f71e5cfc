// The PDB export: frame matrices, macromolecular atom records, the covariance
// file and its propagation, the least-squares controls listing, the PDB
// records, and whole runs of the program checked with an independent PDB
// reader.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "crystal/arith.h"
#include "crystal/spacegroup.h"
#include "expfile/expfile.h"
#include "listing/listing.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "support/covariance_file.h"
#include "support/fixtures.h"
#include "support/settings.h"
#include "torv2pdb/covariance.h"
#include "torv2pdb/frame.h"
#include "torv2pdb/ls_controls.h"
#include "torv2pdb/mac_atom.h"
#include "torv2pdb/pdb_records.h"

namespace torv::test {
namespace {

// ---------------------------------------------------------------------------
// Experiment fixtures

std::string fmt(const char* f, double v) {
  // Formats one double with a printf format into a 64-byte buffer. snprintf cuts a longer result
  // and always ends it with a null, so each fixed-width field of a record comes from one call,
  // e.g. "%8.5f" of -0.05 gives "-0.05000".
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}
// Integer counterpart of fmt, used for counts and numbers in right-justified columns: "%4d" of 15
// gives "  15", "%2d" of 3 gives " 3".
std::string fmti(const char* f, int v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}
// Cuts s to n characters and fills the rest with blanks, so a field never runs into the next
// column: pad("CA", 5) is "CA   ", and pad("ABCDEFGHI", 8) drops the "I".
std::string pad(const std::string& s, std::size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}
// Atom number as four upper-case hexadecimal digits with leading zeros, the form of a
// macromolecular atom key: 12 gives "000C", so the key is "CRS1  AT000C". Ordinary atoms use a
// decimal "%3d" key instead.
std::string hex4(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", n);
  return buf;
}

// One atom of a macromolecular phase.
struct Mac {
  // Number in the record key. It need not run without gaps, which lets the fixtures leave numbers
  // out.
  int num;
  std::string type, name, res, chain;
  int resno;
  // Fractional coordinates, site occupancy and isotropic U; the B written to the PDB file is 8
  // pi^2 times u.
  double x, y, z, frac, u;
};

// One atom of an ordinary phase: isotropic when u has one value.
struct Ord {
  int num;
  std::string type, label;
  double x, y, z, frac;
  // Six values are U11, U22, U33, U12, U13, U23, the order in which
  // OrdinaryPhaseUsesEquivalentIsotropicU rebuilds the tensor.
  std::vector<double> u;
};

// Value part of a macromolecular atom record: two blanks, type in 8, occupancy %6.4f, then x, y, z
// in %8.5f with no separator (a minus sign fills the first column). After that come U in %6.4f,
// name in 5, residue in 3, chain as a blank and its letter or two blanks, residue number %4d and
// six flag characters.
std::string mac_text(const Mac& a) {
  return "  " + pad(a.type, 8) + fmt("%6.4f", a.frac) + fmt("%8.5f", a.x) + fmt("%8.5f", a.y) + fmt("%8.5f", a.z) +
         fmt("%6.4f", a.u) + pad(a.name, 5) + pad(a.res, 3) + (a.chain.empty() ? "  " : " " + a.chain) + fmti("%4d", a.resno) + "NNNNNN";
}

// Builds an experiment file as an ordered list of key and value records. write adds the version
// record first and the end record last, so fixtures add only the body; recs stays public so tests
// can rename keys or change values after the fixture is built.
struct Experiment {
  std::vector<Record> recs;
  void add(const std::string& key, const std::string& text) { recs.emplace_back(key, text); }
  void write(const std::string& file) const {
    std::vector<Record> all = {{"     VERSION", "    6"}};
    all.insert(all.end(), recs.begin(), recs.end());
    all.emplace_back("ZZZZZZZZZZZZ", "  Last EXP file record");
    write_exp(file, all);
  }
};

// Key of a histogram record: "HST", the number right-justified in two columns, and the rest of the
// key, e.g. hst(3, " RPOWD") is "HST  3 RPOWD".
std::string hst(int h, const std::string& rest) { return "HST " + fmti("%2d", h) + rest; }

// The three cell records of one phase: lengths in %10.4f, angles in %10.3f and the space-group
// symbol after two blanks, under keys such as "CRS1  ABC   ".
void add_cell(Experiment& e, int phase, const double cell[6], const std::string& symbol) {
  const std::string crs = "CRS" + std::to_string(phase) + "  ";
  e.add(crs + "ABC   ", fmt("%10.4f", cell[0]) + fmt("%10.4f", cell[1]) + fmt("%10.4f", cell[2]));
  e.add(crs + "ANGLES", fmt("%10.3f", cell[3]) + fmt("%10.3f", cell[4]) + fmt("%10.3f", cell[5]));
  e.add(crs + "SG SYM", "  " + symbol);
}

// Monoclinic with beta 103.5, used with P 1 21 1, which the readers must report as space group 4
// with Z 2.
const double MAC_CELL[6] = {21.5, 28.25, 14.8, 90.0, 103.5, 90.0};

// A small protein fragment (chain A: ALA 1, GLY 2 ending in OXT; a haem iron
// and a water with blank chains), atom number 3 missing, refined against two
// powder patterns with restraints.
std::vector<Mac> mac_atoms() {
  // The ten atoms numbered 1 to 11 belong to amino acids of chain A and give the ten ATOM records.
  // The iron and the water have blank chains and become HETATM records. The water's negative x and
  // occupancy 0.5, and the 0.85 of CB, show that values pass through unchanged.
  return {
      {1, "N", "N", "ALA", "A", 1, 0.10125, 0.21250, 0.30375, 1.0, 0.1850},
      {2, "C", "CA", "ALA", "A", 1, 0.12250, 0.23125, 0.32500, 1.0, 0.1725},
      {4, "C", "C", "ALA", "A", 1, 0.14375, 0.21875, 0.35125, 1.0, 0.1600},
      {5, "O", "O", "ALA", "A", 1, 0.15500, 0.19375, 0.34250, 1.0, 0.2010},
      {6, "C", "CB", "ALA", "A", 1, 0.11000, 0.26250, 0.29875, 0.85, 0.2500},
      {7, "N", "N", "GLY", "A", 2, 0.15250, 0.23750, 0.38125, 1.0, 0.1700},
      {8, "C", "CA", "GLY", "A", 2, 0.17125, 0.22500, 0.40625, 1.0, 0.1800},
      {9, "C", "C", "GLY", "A", 2, 0.19375, 0.24375, 0.42000, 1.0, 0.1900},
      {10, "O", "O", "GLY", "A", 2, 0.20500, 0.26875, 0.40500, 1.0, 0.2100},
      {11, "O", "OXT", "GLY", "A", 2, 0.20125, 0.23125, 0.44625, 1.0, 0.2200},
      {12, "FE", "FE", "HEM", "", 201, 0.40000, 0.10000, 0.75000, 1.0, 0.3000},
      {13, "O", "O", "HOH", "", 301, -0.05000, 0.45000, 0.55000, 0.5, 0.4000},
  };
}

// Packs the controls eight to a record, each padded to eight columns after two blanks, under keys
// CDAT1, CDAT2 and so on: 18 items fill CDAT1 and CDAT2 and leave two in CDAT3. An empty list
// writes no record.
void add_controls(Experiment& e, const std::vector<std::string>& items) {
  for (std::size_t r = 0; r * 8 < items.size(); ++r) {
    std::string text = "  ";
    for (std::size_t k = r * 8; k < items.size() && k < r * 8 + 8; ++k) text += pad(items[k], 8);
    e.add("  GNLS CDAT" + std::to_string(r + 1), text);
  }
}

// The last refinement: cycle count in value columns 44-47, fit in 50-64.
void add_run(Experiment& e, int ncyc, double fit) {
  // Column positions depend only on the format: 43 blanks, then the cycle count, two blanks and
  // the fit. These are what a covariance file's own cycle count and fit are compared with.
  e.add("  GNLS  RUN ", std::string(43, ' ') + fmti("%4d", ncyc) + "  " + fmt("%15.4f", fit));
}

// NPHAS flags phase 1 with 4, the phase type the routines below receive as phtyp for
// macromolecular atoms. The eight histogram types pair two powder patterns, 1 and 3, with
// restraint histograms whose RMSD records feed the deviations of REMARK 250.
Experiment mac_experiment(const std::vector<Mac>& atoms = mac_atoms()) {
  Experiment e;
  e.add("      DESCR ", "  Haem peptide fragment, powder refinement");
  e.add(" EXPR NPHAS ", "    4    0    0    0    0    0    0    0    0");
  e.add(" EXPR  NHST ", "    8");
  e.add(" EXPR  HTYP1", "  PXC  RSN  PXC  ANG  BMP  RAM  TOR  RAM ");
  // The restraint count MacromolecularStatistics expects in REMARK 250.
  e.add(" REFN RESTR ", "    562");
  // Two powder patterns.
  e.add(hst(1, " NREF "), "       2.100");
  // With the ICONS wavelength the 2-theta ranges fix the resolution range of REMARK 250. From the
  // 70 degree end of pattern 3: 1.54056 / (2 sin 35 deg) = 1.34. From the 5 degree start of
  // pattern 1: 1.54056 / (2 sin 2.5 deg) = 17.66.
  e.add(hst(1, " TRNGE"), "      5.00     60.00");
  e.add(hst(1, " ICONS"), "   1.54056");
  // RPOWD's first value becomes the weighted profile R (5.12%) and the second the profile R
  // (3.98%). R-FAC gives 812 reflections and an F**2 R of 8.75%. CHANS gives 5501 points, which
  // with pattern 3's 6200 total 11701.
  e.add(hst(1, " RPOWD"), "    0.0512    0.0398");
  e.add(hst(1, " R-FAC"), "  812    0.0875");
  e.add(hst(1, " CHANS"), std::string(20, ' ') + "      5501");
  // Only histogram 1 carries the EPHAS flag Y, so the controls listing reports extraction from
  // histogram 1 with codes 1 0 0 and so on.
  e.add(hst(1, " EPHAS"), "    1    0    0    0    0    0    0    0    0    Y");
  e.add(hst(3, " NREF "), "       1.800");
  e.add(hst(3, " TRNGE"), "      8.00     70.00");
  e.add(hst(3, " ICONS"), "   1.54056");
  e.add(hst(3, " RPOWD"), "    0.0630    0.0455");
  e.add(hst(3, " R-FAC"), " 1020    0.1010");
  e.add(hst(3, " CHANS"), std::string(20, ' ') + "      6200");
  // Restraint histograms.
  e.add(hst(2, " RMSD "), "  250     0.012");
  e.add(hst(4, " RMSD "), "  300      1.85");
  e.add(hst(5, " RMSDB"), "    0     0.000");
  e.add(hst(5, " RMSDH"), "   12     0.150");
  e.add(hst(6, " RMSD "), "  100       2.0");
  e.add(hst(7, " RMSD "), "   40      12.5");
  e.add(hst(8, " RMSD "), "  300       1.0");
  // P 1 21 1 has 2 operators and no centring, hence Z 2 in CRYST1.
  add_cell(e, 1, MAC_CELL, "P 1 21 1");
  e.add("CRS1   NATOM", fmti("%5d", static_cast<int>(atoms.size())));
  for (const Mac& a : atoms) e.add("CRS1  AT" + hex4(a.num), mac_text(a));
  // MARQ 1.5, MBW 120, CVRG-300 (listed as 0.00) and MXCY 10 give the first lines of the
  // transcript in TranscriptAfterTheBanner.
  add_controls(e, {"MARQ 1.5", "MBW  120", "CVRG-300", "MXCY  10"});
  // Last run: 15 cycles at fit 2.5. mac_covariance(15) matches the cycle count; mac_covariance(14)
  // makes the program list both counts.
  add_run(e, 15, 2.5);
  return e;
}

// Monoclinic cell with beta 104.52, used with P 21/c, which readers report as space group 14 with
// Z 4.
const double ORD_CELL[6] = {7.512, 9.234, 11.305, 90.0, 104.52, 90.0};

// Two isotropic atoms and two anisotropic ones, each tensor with a nonzero off-diagonal term so
// that Ueq differs from U11; C1 has occupancy 0.75.
std::vector<Ord> ord_atoms() {
  return {
      {1, "FE", "FE1", 0.25000, 0.12500, 0.06250, 1.0, {0.0125}},
      {2, "O", "O1", 0.31250, 0.40625, 0.18750, 1.0, {0.0210, 0.0160, 0.0300, 0.0020, 0.0050, -0.0010}},
      {3, "C", "C1", 0.43750, 0.21875, 0.34375, 0.75, {0.0250}},
      {4, "N", "N1", 0.56250, 0.09375, 0.40625, 1.0, {0.0180, 0.0220, 0.0200, 0.0, 0.0060, 0.0}},
  };
}

Experiment ord_experiment(const std::vector<Ord>& atoms = ord_atoms(), const double* cell = ORD_CELL,
                          const std::string& symbol = "P 21/c") {
  Experiment e;
  e.add("      DESCR ", "  Iron oxalate test structure");
  e.add(" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0");
  e.add(" EXPR  NHST ", "    1");
  e.add(" EXPR  HTYP1", "  PXC ");
  add_cell(e, 1, cell, symbol);
  e.add("CRS1   NATOM", fmti("%5d", static_cast<int>(atoms.size())));
  for (const Ord& a : atoms) {
    const std::string key = "CRS1  AT" + fmti("%3d", a.num);
    e.add(key + "A", "  " + pad(a.type, 8) + fmt("%10.5f", a.x) + fmt("%10.5f", a.y) + fmt("%10.5f", a.z) +
                         fmt("%10.5f", a.frac) + pad(a.label, 8) + "   1" + " " + "   ");
    std::string b;
    for (double u : a.u) b += fmt("%10.5f", u);
    e.add(key + "B", pad(b, 62) + (a.u.size() == 1 ? "I   " : "A   "));
  }
  // One control and a run of 7 cycles at fit 1.2; NameTypedWithItsEndingAndOldFileReplaced writes
  // a covariance file of 7 cycles to match.
  add_controls(e, {"MARQ 2.0"});
  add_run(e, 7, 1.2);
  return e;
}

// ---------------------------------------------------------------------------
// Helpers

// The Cartesian frame of the PDB file computed here in double precision:
// a along x, c in the x-z plane.  Column j of the result is cell vector j.
std::array<double, 9> frame(const double cell[6]) {
  const double d = M_PI / 180.0;
  const double ca = std::cos(cell[3] * d), cb = std::cos(cell[4] * d), cg = std::cos(cell[5] * d);
  const double sb = std::sin(cell[4] * d), sg = std::sin(cell[5] * d);
  // cas and sas are cos and sin of the reciprocal angle alpha*, (cos beta cos gamma - cos
  // alpha)/(sin beta sin gamma). For 10, 10, 10, 90, 120, 90: cas = 0 and sas = 1, so a = (10, 0,
  // 0), b = (0, 10, 0) and c = (-5, 0, 8.660), as MonoclinicFractionalToCartesian expects of
  // CELORT.
  const double cas = (cb * cg - ca) / (sb * sg), sas = std::sqrt(1 - cas * cas);
  // Column-major: element (i, j) at i + 3j.
  return {cell[0], 0, 0, cell[1] * cg, cell[1] * sg * sas, -cell[1] * sg * cas, cell[2] * cb, 0, cell[2] * sb};
}

// Tests pass column numbers counted from 1 with both ends included, as the PDB format numbers its
// fields: col(line, 7, 11) is the five-column serial number.
std::string col(const std::string& line, std::size_t first, std::size_t last) { return cols(line, first, last); }

// Keeps the order of the lines. rfind from position 0 only tests whether a line begins with
// prefix, so "ATOM" also takes "ATOM  " lines but not "HETATM".
std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// An experiment file opened for the routines of one test, with listing
// pages of 60 lines as the banner of a run would set them.
struct OpenExp {
  // Every test opens its experiment on unit 11 through one OpenExp at a time.
  int unit = 11;
  explicit OpenExp(const std::string& file) {
    // lstpag is reset before PAGLEN is set, so paging state from an earlier test does not change
    // the listing being compared.
    lstpag = LSTPAG{};
    lstpag.PAGLEN = 60;
    int ios = 0;
    OPNEXP("READ", "KEEP", file, unit, ios);
    EXPECT_EQ(ios, 0);
  }
  // The destructor closes the unit even when an ASSERT leaves the test early, so the next test can
  // open unit 11 again.
  ~OpenExp() { CLSEXP(unit, "KEEP"); }
};

using RunResult = BuiltRun;

// Runs the program in the current directory with INPUT on its terminal.
RunResult run_program_here(const std::string& args, const std::string& input) {
  // Tests first write NAME.EXP, and NAME.CMT where needed, into the temporary directory. They read
  // NAME.ENT from it afterwards and check the exit status and the terminal output.
  return run_built("torv2pdb/torv2pdb", args, input);
}

// A failed import makes system return non-zero; the reader checks then skip instead of failing.
bool have_gemmi() { return std::system("/usr/bin/python3 -c 'import gemmi' > /dev/null 2>&1") == 0; }

// What the independent reader finds in a PDB file.
struct GemmiView {
  // a, b, c, alpha, beta, gamma, the order of the fixtures' cell arrays.
  std::array<double, 6> cell{};
  std::string sg;
  int sgnum = 0;
  // Z kept as text, so the value is compared exactly as the reader reports it.
  std::string z;
  // Element (i, k) is frac[3i + k], the transposed layout of the column-major frame.
  std::array<double, 9> frac{};  // row by row
  struct Atom {
    int serial, seq;
    std::string name, res, chain, element;
    double x, y, z, occ, b;
  };
  std::vector<Atom> atoms;
  // Residue names by entity; expect_gemmi_reads compares only the first entity's list.
  std::map<std::string, std::vector<std::string>> seq;
};

// Runs the reader script and parses its tagged lines. A non-zero exit fails the test with the
// script's error text, but whatever lines were written are still parsed, so the checks below
// report what was read.
GemmiView read_with_gemmi(const std::string& file) {
  const std::string cmd =
      oracle_command("pdb_read.py") + " " + file + " > gemmi.txt 2> gemmi.err";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file("gemmi.err");
  GemmiView v;
  for (const std::string& line : lines_of(read_file("gemmi.txt"))) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    if (tag == "CELL") {
      for (double& c : v.cell) in >> c;
    } else if (tag == "SG") {
      in >> v.sg >> v.sgnum;
    } else if (tag == "Z") {
      in >> v.z;
    } else if (tag == "FRAC") {
      for (double& f : v.frac) in >> f;
    } else if (tag == "ATOM") {
      // Atom fields are split on "|" rather than on blanks because names and chains may be blank;
      // the five characters skipped are the tag "ATOM" and its separator.
      std::string rest = line.substr(5);
      std::vector<std::string> f;
      std::stringstream ss(rest);
      for (std::string item; std::getline(ss, item, '|');) f.push_back(item);
      // Eleven fields: serial, name, residue, chain, sequence number, element, x, y, z, occupancy,
      // B. A line with another count is reported and skipped, so stoi and stod never index past
      // the vector.
      EXPECT_EQ(f.size(), 11u) << line;
      if (f.size() != 11) continue;
      // The braces follow the member order of Atom, so the sequence number f[4] comes second,
      // before the names.
      v.atoms.push_back({std::stoi(f[0]), std::stoi(f[4]), f[1], f[2], f[3], f[5], std::stod(f[6]),
                         std::stod(f[7]), std::stod(f[8]), std::stod(f[9]), std::stod(f[10])});
    } else if (tag == "SEQ") {
      // A SEQ line is the entity name followed by its residue names.
      std::string name, r;
      in >> name;
      while (in >> r) v.seq[name].push_back(r);
    }
  }
  return v;
}

// An atom as a PDB reader should find it: Cartesian coordinates are the
// frame times FRAC.
struct EntAtom {
  std::string name, res, chain, element;
  int seq;
  std::array<double, 3> frac;
  double occ;
};

// Element from the first one or two characters of the type, the second lowered: "FE" gives "Fe",
// "N" gives "N", and "O " gives "O" because a blank second character keeps only one.
std::string element_name(const std::string& type) {
  std::string e = type.substr(0, type.size() > 1 && type[1] != ' ' ? 2 : 1);
  for (std::size_t i = 1; i < e.size(); ++i) e[i] = static_cast<char>(std::tolower(e[i]));
  return e;
}

// Checks with python3-gemmi what a reader finds in FILE: cell, space group,
// Z, SCALE, the atoms (count, names, residues, chains, numbers, elements,
// coordinates, occupancies) and the SEQRES sequence.
void expect_gemmi_reads(const std::string& file, const double cell[6], int sgnum, const std::string& z,
                        const std::vector<EntAtom>& atoms, const std::vector<std::string>& sequence) {
  // GTEST_SKIP returns only from this helper; each caller calls it as the last step of its test or
  // of a loop pass.
  if (!have_gemmi()) GTEST_SKIP() << "python3-gemmi is not installed";
  const GemmiView g = read_with_gemmi(file);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(g.cell[i], cell[i], 1e-6) << file;
  EXPECT_EQ(g.sgnum, sgnum) << file;
  EXPECT_EQ(g.z, z) << file;
  // FRAC times frame must be the identity. Column j of the frame has length cell[j], so the error
  // from SCALE's six decimals grows with it, hence the tolerance of 5e-6 times cell[j].
  const auto bb = frame(cell);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      // g.frac is row by row and bb column-major, so the sum is element (i, j) of FRAC times
      // frame.
      for (int k = 0; k < 3; ++k) s += g.frac[3 * i + k] * bb[k + 3 * j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 5e-6 * cell[j]) << file << " SCALE " << i << "," << j;
    }
  // ASSERT stops before atoms the reader did not find are indexed.
  ASSERT_EQ(g.atoms.size(), atoms.size()) << file;
  for (std::size_t n = 0; n < atoms.size(); ++n) {
    const EntAtom& a = atoms[n];
    const auto& ga = g.atoms[n];
    EXPECT_EQ(ga.name, a.name) << file << " atom " << n + 1;
    EXPECT_EQ(ga.res, a.res) << file << " atom " << n + 1;
    EXPECT_EQ(ga.chain, a.chain) << file << " atom " << n + 1;
    EXPECT_EQ(ga.seq, a.seq) << file << " atom " << n + 1;
    EXPECT_EQ(ga.element, a.element) << file << " atom " << n + 1;
    const double xyz[3] = {ga.x, ga.y, ga.z};
    for (int i = 0; i < 3; ++i) {
      double c = 0;
      // Expected Cartesian position is frame times fractional coordinates. 0.0006 allows for the
      // three decimals of the coordinate fields, whose rounding is at most 0.0005.
      for (int k = 0; k < 3; ++k) c += bb[i + 3 * k] * a.frac[k];
      EXPECT_NEAR(xyz[i], c, 0.0006) << file << " atom " << n + 1 << " axis " << i;
    }
    // Occupancy is written with two decimals, so rounding reaches 0.005.
    EXPECT_NEAR(ga.occ, a.occ, 0.006) << file << " atom " << n + 1;
  }
  // Without a sequence the reader must find no SEQRES entity at all; with one, exactly one entity
  // with that residue list.
  if (sequence.empty()) {
    EXPECT_TRUE(g.seq.empty()) << file;
  } else {
    ASSERT_EQ(g.seq.size(), 1u) << file;
    EXPECT_EQ(g.seq.begin()->second, sequence) << file;
  }
}

std::vector<EntAtom> ent_atoms(const std::vector<Mac>& atoms) {
  std::vector<EntAtom> out;
  for (const Mac& a : atoms)
    out.push_back({a.name, a.res, a.chain.empty() && is_amino(a.res) ? "A" : a.chain, element_name(a.type), a.resno,
                   {a.x, a.y, a.z}, a.frac});
  return out;
}
std::vector<EntAtom> ent_atoms(const std::vector<Ord>& atoms) {
  std::vector<EntAtom> out;
  // Characters 6-8 of the label stand where the residue name goes: blank.
  for (const Ord& a : atoms) out.push_back({a.label, "", "", element_name(a.type), 0, {a.x, a.y, a.z}, a.frac});
  return out;
}
// Chain A of mac_atoms; haem and water have blank chains and add no SEQRES.
const std::vector<std::string> MAC_SEQUENCE = {"ALA", "GLY"};

// ---------------------------------------------------------------------------
// Frame matrices

struct FrameCase {
  // Cell lengths and angles as CELORT takes them, and the expected vectors; angles of at most 1
  // are read as cosines.
  float abc[3], ang[3];
  float a[3], b[3], c[3];  // expected cell vectors
};

// CELORT returns RB with cell vector r in row r, element (r, i) at r + 3i, which is the transpose
// of frame; RBI is its inverse.
TEST(PdbFrame, CelortPlacesTheCellVectors) {
  const FrameCase cases[] = {
      {{10, 20, 30}, {90, 90, 90}, {10, 0, 0}, {0, 20, 0}, {0, 0, 30}},
      {{10, 10, 10}, {90, 120, 90}, {10, 0, 0}, {0, 10, 0}, {-5, 0, 8.660254f}},
      // Angles not above 1.0 are cosines: 0.0 is a right angle.
      {{5, 6, 7}, {0, 0, 0}, {5, 0, 0}, {0, 6, 0}, {0, 0, 7}},
      // Triclinic: b and c must make the cell angles with each other and a.
      {{8, 9, 10}, {70, 80, 100}, {8, 0, 0}, {9 * -0.173648f, 0, 0}, {10 * 0.173648f, 0, 0}},
  };
  for (const auto& k : cases) {
    float RB[9], RBI[9];
    CELORT(k.abc, k.ang, RB, RBI);
    const float* want[3] = {k.a, k.b, k.c};
    for (int r = 0; r < 3; ++r) {
      float len = 0;
      for (int i = 0; i < 3; ++i) len += RB[r + 3 * i] * RB[r + 3 * i];
      // Each row must have the length of its cell edge and the expected x component.
      EXPECT_NEAR(std::sqrt(len), k.abc[r], 1e-4) << "row " << r;
      EXPECT_NEAR(RB[r], want[r][0], 1e-4) << "row " << r;  // x components
    }
    // For cells in degrees only lengths, x components, mutual angles and the zero y of c are
    // fixed, which any frame with those satisfies. The cosine case has every component checked.
    if (k.ang[0] > 1) {
      auto angle = [&](int p, int q) {
        float d = 0;
        for (int i = 0; i < 3; ++i) d += RB[p + 3 * i] * RB[q + 3 * i];
        // Angle between rows p and q from their dot product; alpha lies between b and c, rows 1
        // and 2.
        return std::acos(d / (k.abc[p] * k.abc[q])) * 180.0 / M_PI;
      };
      EXPECT_NEAR(angle(1, 2), k.ang[0], 1e-3);
      EXPECT_NEAR(angle(0, 2), k.ang[1], 1e-3);
      EXPECT_NEAR(angle(0, 1), k.ang[2], 1e-3);
      // Element (2, 1) is the y component of c.
      EXPECT_NEAR(RB[2 + 3], 0.0f, 1e-5);  // c has no y component
    } else {
      for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(RB[r + 3 * i], want[r][i], 1e-4);
    }
    float P[9];
    // RB times RBI must be the identity in every case, the triclinic one included.
    MULMM(RB, RBI, P);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(P[i + 3 * j], i == j ? 1.0f : 0.0f, 1e-5);
  }
}

TEST(PdbFrame, MonoclinicFractionalToCartesian) {
  // RB's rows are the cell vectors. TRNSP3 turns them into columns, so MULMV maps fractional (0,
  // 0, 1) onto c = (10 cos 120, 0, 10 sin 120) = (-5, 0, 8.660).
  const float abc[3] = {10, 10, 10}, ang[3] = {90, 120, 90};
  float BB[9], RBI[9];
  CELORT(abc, ang, BB, RBI);
  TRNSP3(BB);
  const float f[3] = {0, 0, 1};
  float x[3];
  MULMV(BB, f, x);
  EXPECT_NEAR(x[0], -5.0f, 1e-5);
  EXPECT_NEAR(x[1], 0.0f, 1e-5);
  EXPECT_NEAR(x[2], 8.660254f, 1e-5);
}

// want(i, j) sums A(k, i) B(k, j), so MULTAB is A transposed times B. Passing the output as B and
// then as A checks that sharing storage gives the same result as separate arrays; TRNSP3
// transposes in place.
TEST(PdbFrame, MultabAndTransposeAllowSharedStorage) {
  const float A[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
  const float B0[9] = {2, 0, 1, -1, 3, 0, 0, 1, 4};
  float want[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      want[i + 3 * j] = 0;
      for (int k = 0; k < 3; ++k) want[i + 3 * j] += A[k + 3 * i] * B0[k + 3 * j];
    }
  float B[9], Acopy[9];
  std::copy(B0, B0 + 9, B);
  MULTAB(A, B, B);
  for (int n = 0; n < 9; ++n) EXPECT_FLOAT_EQ(B[n], want[n]);
  std::copy(A, A + 9, Acopy);
  MULTAB(Acopy, B0, Acopy);
  for (int n = 0; n < 9; ++n) EXPECT_FLOAT_EQ(Acopy[n], want[n]);
  float T[9];
  std::copy(A, A + 9, T);
  TRNSP3(T);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(T[i + 3 * j], A[j + 3 * i]);
}

// ---------------------------------------------------------------------------
// Macromolecular atom records

TEST(PdbMacAtom, ReadsFullFieldsAndKeepsOutputsOfMissingRecords) {
  TempDir dir;
  Experiment e;
  // The value -0.98765 touches 0.12345 with no blank, and "ABCDEF" after residue number 123
  // supplies the six flags.
  e.add("CRS1  AT001A", "  C       0.5000 0.12345-0.98765 0.500000.2500CA  ALA  A 123ABCDEF");
  e.add("CRS1  AT001B", "  O       1.0000 0.10000 0.20000 0.300000.1000O   HOH");
  e.write("T.EXP");
  OpenExp x("T.EXP");
  // 26 is hexadecimal 1A, so atom 26 has key "CRS1  AT001A" and atom 27 "CRS1  AT001B".
  EXPECT_EQ(mac_atom_key(1, 26), "CRS1  AT001A");

  MacAtom a;
  // A return of 0 means the record was found and read.
  ASSERT_EQ(GETMAC(x.unit, "CRS1  AT001A", a.ATYPE, a.FRAC, a.X, a.UISO, a.NAME, a.CHAIN, a.RESNO, a.FLAGA,
                   a.FLAGB),
            0);
  EXPECT_EQ(a.ATYPE, "C       ");
  EXPECT_EQ(a.FRAC, 0.5f);
  EXPECT_EQ(a.X[0], 0.12345f);
  EXPECT_EQ(a.X[1], -0.98765f);
  EXPECT_EQ(a.X[2], 0.5f);
  EXPECT_EQ(a.UISO, 0.25f);
  EXPECT_EQ(a.NAME, "CA  ALA ");
  EXPECT_EQ(a.CHAIN, " A");
  EXPECT_EQ(a.RESNO, 123);
  EXPECT_EQ(a.FLAGA[0] + a.FLAGA[1] + a.FLAGA[2] + a.FLAGB[0] + a.FLAGB[1] + a.FLAGB[2], "ABCDEF");

  // Record B stops after the residue, so its absent chain and number read as blanks and 0.
  MacAtom b;
  ASSERT_EQ(GETMAC(x.unit, "CRS1  AT001B", b.ATYPE, b.FRAC, b.X, b.UISO, b.NAME, b.CHAIN, b.RESNO, b.FLAGA,
                   b.FLAGB),
            0);
  EXPECT_EQ(b.CHAIN, "  ");
  EXPECT_EQ(b.RESNO, 0);

  // A missing key returns 1 and must leave every output as it was; the copy taken first is the
  // reference.
  MacAtom before = a;
  EXPECT_EQ(GETMAC(x.unit, "CRS1  AT0020", a.ATYPE, a.FRAC, a.X, a.UISO, a.NAME, a.CHAIN, a.RESNO, a.FLAGA,
                   a.FLAGB),
            1);
  EXPECT_EQ(a.NAME, before.NAME);
  EXPECT_EQ(a.X, before.X);
  EXPECT_EQ(a.RESNO, before.RESNO);

  // The search passes over missing numbers and ends after the last one.
  int n = 0;
  // next_mac_atom moves n to the next number that has a record: from 0 to 26, then 27. Finding
  // none, it returns false with n set to MAC_ATOM_LAST.
  ASSERT_TRUE(next_mac_atom(x.unit, 1, n, a));
  EXPECT_EQ(n, 26);
  ASSERT_TRUE(next_mac_atom(x.unit, 1, n, a));
  EXPECT_EQ(n, 27);
  EXPECT_FALSE(next_mac_atom(x.unit, 1, n, a));
  EXPECT_EQ(n, MAC_ATOM_LAST);
}

// ---------------------------------------------------------------------------
// Covariance file and propagation

// A symmetric positive matrix of order n with distinct, recognisable values.
std::vector<double> spd_matrix(int n, double scale) {
  // Diagonal 4 + 0.5 i and off-diagonal 1/(1 + |i - j| + 0.1(i + j)), so each off-diagonal is
  // below 1 and varies with both distance and position: for n = 6, m[0][1] = 1/2.1 = 0.476 and
  // m[1][2] = 1/2.3 = 0.435.
  std::vector<double> m(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      m[i * n + j] = scale * (i == j ? 4.0 + 0.5 * i : 1.0 / (1.0 + std::abs(i - j) + 0.1 * (i + j)));
  return m;
}

// Reads T.CMT as the program does and takes it in with REDCMT.
void read_covariance(int iexp, int& npar, int& mbw, float* work, std::int64_t n) {
  // read_cmt_records reads the file and stops the run on one it cannot use. REDCMT then fills
  // npar, the names in cmtdat.PNAME, mbw and n values of work.
  REDCMT(6, iexp, read_cmt_records("T.CMT", "TORV2PDB"), npar, cmtdat.PNAME, mbw, work, n);
}

TEST(PdbCovariance, CovarReadsFullAndBandStorage) {
  TempDir dir;
  Experiment e;
  add_run(e, 1, 1.0);
  e.write("T.EXP");
  const int n = 6;
  const std::vector<double> m = spd_matrix(n, 1.0);
  // M is 1-based like the parameter and variable numbers in the coefficients.
  auto M = [&](int i, int j) { return m[(i - 1) * n + (j - 1)]; };

  struct Case {
    const char* what;
    int mbw;
    int ip, jp;
    double want;
  };
  // Parameters: 1 = v5; 2 = 0.5 v5 + 0.5 v6; 3 = v1; 4 = v3; 5 = v1 - 2 v2 + v4.
  const std::vector<CmtCoef> coefs = {{1, 5, 1.0f}, {2, 5, 0.5f}, {2, 6, 0.5f}, {3, 1, 1.0f},
                                      {4, 3, 1.0f}, {5, 1, 1.0f}, {5, 2, -2.0f}, {5, 4, 1.0f}};
  // Parameter 5 = v1 - 2 v2 + v4 has variance M11 + 4 M22 + M44 - 4 M12 + 2 M14 - 4 M24. With band
  // width 1 only entries with |i - j| <= 1 are stored, so M14 and M24 drop out, and parameters 3
  // and 4 (variables 1 and 3) give 0.
  const Case cases[] = {
      {"full diagonal", 0, 1, 1, M(5, 5)},
      {"full combination", 0, 1, 2, 0.5 * M(5, 5) + 0.5 * M(5, 6)},
      {"full far pair", 0, 3, 4, M(1, 3)},
      {"full order does not matter", 0, 4, 3, M(1, 3)},
      {"full three-term variance", 0, 5, 5,
       M(1, 1) + 4 * M(2, 2) + M(4, 4) - 4 * M(1, 2) + 2 * M(1, 4) - 4 * M(2, 4)},
      {"band within", 2, 1, 2, 0.5 * M(5, 5) + 0.5 * M(5, 6)},
      {"band outside counts as 0", 1, 3, 4, 0.0},
      {"band partly outside", 1, 5, 5, M(1, 1) + 4 * M(2, 2) + M(4, 4) - 4 * M(1, 2)},
      {"parameter 0", 0, 0, 1, 0.0},
      {"parameter without entries", 0, 6, 6, 0.0},
  };
  for (const Case& k : cases) {
    // Each case writes T.CMT afresh with its band width and reopens the experiment, so nothing
    // read in one case carries into the next.
    CovarianceFile f;
    f.ncyc = 1;
    f.pname = {"P1", "P2", "P3", "P4", "P5", "P6"};
    f.nvar = n;
    f.matrix = m;
    f.mbw = k.mbw;
    f.coefs = coefs;
    write_cmt("T.CMT", f);
    // stored_values lists the values in the file's storage order, the reference for what REDCMT
    // must place in work.
    const std::vector<float> stored = f.stored_values();
    OpenExp x("T.EXP");
    std::vector<float> work(stored.size());
    // mbw starts at -1 so that a case of band width 0 shows REDCMT set it.
    int npar = 0, mbw = -1;
    read_covariance(x.unit, npar, mbw, work.data(), static_cast<std::int64_t>(work.size()));
    EXPECT_EQ(npar, 6) << k.what;
    EXPECT_EQ(mbw, k.mbw) << k.what;
    EXPECT_EQ(work, stored) << k.what;
    // COVAR sums coef_a coef_b M(v_a, v_b) over the coefficients of ip and jp, counting entries
    // outside the band as 0; parameter 0 and a parameter without coefficients give 0.
    EXPECT_NEAR(COVAR(work.data(), mbw, k.ip, k.jp), k.want, 1e-5) << k.what;
  }
}

TEST(PdbCovariance, StorageFormulasOfSmallMatrices) {
  // Full matrix of 3 variables in 12 values: M(1,1) = A(7), M(1,3) = A(9),
  // M(2,2) = A(10), M(3,3) = A(12); band of width 1: M(1,1) = A(2),
  // M(1,2) = A(3), M(2,2) = A(4), M(2,3) = A(5), M(3,3) = A(6).
  CovarianceFile f;
  f.nvar = 3;
  f.matrix = {11, 12, 13, 12, 22, 23, 13, 23, 33};
  std::vector<float> a = f.stored_values();
  // n(n + 1) = 12 values for a full matrix; the last six are the upper triangle row by row: 11,
  // 12, 13, 22, 23, 33.
  ASSERT_EQ(a.size(), 12u);
  EXPECT_EQ(a[6], 11);
  EXPECT_EQ(a[8], 13);
  EXPECT_EQ(a[9], 22);
  EXPECT_EQ(a[11], 33);
  f.mbw = 1;
  a = f.stored_values();
  // (mbw + 1) n = 6 values for a band. After the first, each row holds its diagonal and the mbw
  // entries after it, the last row cut at the matrix edge.
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(std::vector<float>(a.begin() + 1, a.end()), (std::vector<float>{11, 12, 22, 23, 33}));
}

struct StaleCase {
  const char* what;
  bool with_run;
  int file_cycles, run_cycles;
  float fitcmt, fitrun;
  bool with_fit;
  bool kept;
  const char* listing;
};

TEST(PdbCovariance, FileOfAnotherRefinement) {
  // Equal cycle counts keep the file whatever the fits. With counts 12 and 15 both counts are
  // listed and the ratio of fits decides: 3.0/2.5 = 1.2 keeps it, 3.0/1.5 = 2.0 sets the variable
  // count to zero, and a run fit of 0.2 compares as 1.0, so 1.4 keeps it. A file without a fit is
  // kept; without a run record the last count lists as -1.
  const StaleCase cases[] = {
      {"equal cycles, fits differ", true, 15, 15, 9.0f, 1.0f, true, true, ""},
      {"ratio 1.2 is used", true, 12, 15, 3.0f, 2.5f, true, true,
       " NCYCLE on the .CMT file is  12\n NCYCLE for last BOSTRA is   15\n"},
      {"ratio 2.0 sets zero", true, 12, 15, 3.0f, 1.5f, true, false,
       " NCYCLE on the .CMT file is  12\n NCYCLE for last BOSTRA is   15\n"
       " The number of variables was set to ZERO\n"},
      {"small fits compare with 1.0", true, 12, 15, 1.4f, 0.2f, true, true,
       " NCYCLE on the .CMT file is  12\n NCYCLE for last BOSTRA is   15\n"},
      {"older layout never rejected", true, 12, 15, 99.0f, 1.0f, false, true,
       " NCYCLE on the .CMT file is  12\n NCYCLE for last BOSTRA is   15\n"},
      {"no run record", false, 3, 0, 1.0f, 0.0f, true, true,
       " NCYCLE on the .CMT file is   3\n NCYCLE for last BOSTRA is   -1\n"},
  };
  for (const StaleCase& k : cases) {
    TempDir dir;
    Experiment e;
    if (k.with_run) add_run(e, k.run_cycles, k.fitrun);
    e.write("T.EXP");
    CovarianceFile f;
    f.ncyc = k.file_cycles;
    f.pname = {"1  1X   "};
    f.nvar = 1;
    f.matrix = {1e-4};
    f.coefs = {{1, 1, 1.0f}};
    f.fitcmt = k.fitcmt;
    f.with_fit = k.with_fit;
    write_cmt("T.CMT", f);
    OpenExp x("T.EXP");
    std::vector<float> work(2);
    int npar = 0, mbw = 0;
    // Terminal is created before REDCMT so the cycle lines are captured.
    Terminal term;
    read_covariance(x.unit, npar, mbw, work.data(), 2);
    EXPECT_EQ(npar, k.kept ? 1 : 0) << k.what;
    EXPECT_EQ(term.output(), k.listing) << k.what;
    // FITCMT holds the file's fit only when the file carries one, and 0 otherwise.
    EXPECT_EQ(cmtdat.FITCMT, k.with_fit ? k.fitcmt : 0.0f) << k.what;
  }
}

// A covariance file that is no regular file, cannot be opened, or whose size
// reads as 0 is refused in one line that names it and says why, before
// anything is read from it; none of these is called damaged.
TEST(PdbCovariance, FilesThatCannotBeReadAreNamedWithTheCause) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string says;  // after " *** ERROR - Covariance file T.CMT "
  };
  // The first case creates nothing, so T.CMT is absent when read_cmt_records looks. The links are
  // followed, so /dev/zero reports as a character device and /proc/self/status as a file of size 0
  // that has content.
  const Case cases[] = {
      {"gone since it was found", [] {}, "cannot be opened: " + std::string(std::strerror(ENOENT))},
      {"a folder", [] { std::filesystem::create_directory("T.CMT"); }, "is a directory, not a covariance file"},
      {"a named pipe", [] { ASSERT_EQ(::mkfifo("T.CMT", 0644), 0); }, "is a named pipe (FIFO), not a covariance file"},
      {"a link to a device", [] { std::filesystem::create_symlink("/dev/zero", "T.CMT"); },
       "is a character device, not a covariance file"},
      {"a socket",
       [] {
         // The socket file exists once bind succeeds and stays after close, which is all the case
         // needs.
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strcpy(address.sun_path, "T.CMT");
         const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
         ::close(fd);
         ASSERT_TRUE(bound);
       },
       "is a socket, not a covariance file"},
      {"empty", [] { write_file("T.CMT", ""); }, "cannot be read: its size is 0 bytes"},
      // A file whose size reads as 0 while it has content.
      {"a link to a file of the process table", [] { std::filesystem::create_symlink("/proc/self/status", "T.CMT"); },
       "cannot be read: its size is 0 bytes"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    k.make();
    Terminal term;
    // expect_stop catches the run stop and returns its status and text.
    const RunStop s = expect_stop([] { read_cmt_records("T.CMT", "TORV2PDB"); });
    EXPECT_EQ(s.status, EXIT_REFUSED);
    EXPECT_EQ(s.text, "Run terminated in TORV2PDB");
    // The whole terminal output is this one line.
    EXPECT_EQ(term.output(), " *** ERROR - Covariance file T.CMT " + k.says + " ***\n");
  }
}

TEST(PdbCovariance, DamagedFilesStopWithAClearMessage) {
  CovarianceFile f;
  f.ncyc = 1;
  f.pname = {"1  1X   ", "1  1Y   "};
  f.nvar = 2;
  f.matrix = {1e-4, 0, 0, 1e-4};
  f.coefs = {{1, 1, 1.0f}, {2, 2, 1.0f}};
  f.with_fit = false;
  // good is a valid file of two variables whose bytes the cases cut, patch or replace. r1 is built
  // by hand to match good's first record, so good.substr(r1.size()) is records 2 and 3, each
  // record's content lying between 4-byte length markers.
  const std::string good = cmt_bytes(f);
  const std::string r1 = cmt_record(cmt_int(1) + cmt_int(2) + "1  1X   1  1Y   " + cmt_int(2) + "V1      V2      ");

  struct Case {
    const char* what;
    std::string bytes;
    const char* says;
  };
  CovarianceFile far = f;
  far.coefs = {{1, 1, 1.0f}, {2, 3, 1.0f}};
  CovarianceFile band = f;
  band.mbw = 1;
  std::string short_band = cmt_bytes(band);
  {
    // Record 2 claims band width 5 for its 4 values.
    const std::size_t at = r1.size() + 4 + 4;
    // Width 5 asks for more values than the 4 stored for 2 variables.
    short_band.replace(at, 4, cmt_int(5));
  }
  // Cases: "huge length marker" puts -16 where record 2's leading marker belongs, followed by four
  // bytes. "end marker differs" writes 7 as record 1's trailing marker. "names beyond the record"
  // claims 1000 names, and "values beyond the record" 900 values. "variable beyond the matrix"
  // names variable 3 of 2.
  const Case cases[] = {
      {"cut inside record 3", good.substr(0, good.size() - 6), "record 3 is cut short"},
      {"cut inside record 2", good.substr(0, r1.size() + 10), "record 2 is cut short"},
      {"only record 1", r1, "record 2 is missing"},
      {"huge length marker", r1 + cmt_int(-16) + "abcd", "record 2 is cut short"},
      {"end marker differs", r1.substr(0, r1.size() - 4) + cmt_int(7) + good.substr(r1.size()),
       "record 1 is cut short or its length markers differ"},
      {"names beyond the record", cmt_record(cmt_int(1) + cmt_int(1000)) + good.substr(r1.size()),
       "record 1 is too short for its parameter names"},
      {"values beyond the record", r1 + cmt_record(cmt_int(900) + cmt_int(0) + cmt_int(0)) + good.substr(r1.size()),
       "record 2 is too short for its matrix"},
      {"too few values for the band", short_band, "too few for a matrix of 2 variables"},
      {"variable beyond the matrix", cmt_bytes(far), "coefficient 2 names variable 3 of 2"},
      {"empty record 3", good.substr(0, good.size() - (4 + 4 + 16 + 4)) + cmt_record(""),
       "record 3 is too short for its coefficients"},
  };
  for (const Case& k : cases) {
    TempDir dir;
    Experiment e;
    add_run(e, 1, 1.0);
    e.write("T.EXP");
    write_file("T.CMT", k.bytes);
    OpenExp x("T.EXP");
    // Eight floats hold the six values of a full matrix of 2 variables.
    std::vector<float> work(8, 0.0f);
    int npar = 0, mbw = 0;
    Terminal term;
    const RunStop s = expect_stop([&] { read_covariance(x.unit, npar, mbw, work.data(), 8); });
    EXPECT_EQ(s.status, EXIT_REFUSED) << k.what;
    // Records that cannot be read whole end the run at the read, what they
    // hold in REDCMT.
    EXPECT_EQ(s.text.rfind("Run terminated in ", 0), 0u) << k.what;
    // Every damaged case must name the file as damaged and give its own cause somewhere in the
    // output.
    EXPECT_NE(term.output().find(" *** ERROR - Covariance file T.CMT is damaged: "), std::string::npos)
        << k.what << "\n" << term.output();
    EXPECT_NE(term.output().find(k.says), std::string::npos) << k.what << "\n" << term.output();
  }
}

TEST(PdbCovariance, AtmesdPropagatesToCartesianAxes) {
  struct Case {
    const char* what;
    int phtyp;
    std::array<float, 6> cell;
    std::vector<std::string> names;  // parameters tied one to one to variables
    std::vector<double> variances;   // diagonal matrix
    std::array<float, 3> esdx;
    std::array<bool, 3> par;
    float esdfra, esdb;
  };
  // Factors of the monoclinic case, where c = (8 cos 100, 0, 8 sin 100). A z variance of 4e-6 is
  // an sd of 2e-3, so x gets 8 |cos 100| 2e-3 = 0.00278 and z gets 8 sin 100 2e-3 = 0.01576, while
  // y stays 0.
  const float cb = std::cos(100.0f * static_cast<float>(M_PI) / 180.0f);
  const float sbeta = std::sin(100.0f * static_cast<float>(M_PI) / 180.0f);
  // Ordinary names are phase, atom right-justified in three columns and code, "1  3X   ";
  // macromolecular ones are phase, four hex digits and code, "10003FRA". Occupancy sd is
  // sqrt(0.0004) = 0.02; U sd 1e-3 gives B sd 8 pi^2 1e-3 = 0.0790. Atoms 4 and 13 must not match
  // atom 3, and of two equal names the first, variance 1e-6, gives 0.01.
  const Case cases[] = {
      {"cubic, a = 10", 1, {10, 10, 10, 90, 90, 90}, {"1  3X   ", "1  3Y   ", "1  3Z   "}, {1e-6, 1e-6, 1e-6},
       {0.01f, 0.01f, 0.01f}, {true, true, true}, 0, 0},
      {"monoclinic, only z: x gets an esd", 1, {10, 12, 8, 90, 100, 90}, {"1  3Z   "}, {4e-6},
       {8 * std::fabs(cb) * 2e-3f, 0, 8 * sbeta * 2e-3f}, {false, false, true}, 0, 0},
      {"site fraction and U of a macromolecular atom", 4, {10, 10, 10, 90, 90, 90}, {"10003FRA", "10003UIS"},
       {0.0004, 1e-6}, {0, 0, 0}, {false, false, false}, 0.02f, 8.0f * static_cast<float>(M_PI * M_PI) * 1e-3f},
      {"another atom's names do not match", 1, {10, 10, 10, 90, 90, 90}, {"1  4X   ", "1 13X   "}, {1e-6, 1e-6},
       {0, 0, 0}, {false, false, false}, 0, 0},
      // Ordinary phases compare seven characters: the last code letter is free.
      {"seven characters decide", 1, {10, 10, 10, 90, 90, 90}, {"1  3X  Q"}, {1e-6}, {0.01f, 0, 0},
       {true, false, false}, 0, 0},
      {"macromolecular names compare all eight", 4, {10, 10, 10, 90, 90, 90}, {"10003X Q", "10003Y  "},
       {1e-6, 1e-6}, {0, 0.01f, 0}, {false, true, false}, 0, 0},
      {"the first of equal names counts", 1, {10, 10, 10, 90, 90, 90}, {"1  3X   ", "1  3X   "}, {1e-6, 4e-6},
       {0.01f, 0, 0}, {true, false, false}, 0, 0},
  };
  for (const Case& k : cases) {
    TempDir dir;
    Experiment e;
    add_run(e, 1, 1.0);
    e.write("T.EXP");
    CovarianceFile f;
    f.pname = k.names;
    f.nvar = static_cast<int>(k.names.size());
    f.matrix.assign(static_cast<std::size_t>(f.nvar) * f.nvar, 0.0);
    // One coefficient of 1 per parameter ties parameter i to variable i, so each variance reaches
    // its parameter unchanged.
    for (int i = 0; i < f.nvar; ++i) {
      f.matrix[i * f.nvar + i] = k.variances[i];
      f.coefs.push_back({i + 1, i + 1, 1.0f});
    }
    write_cmt("T.CMT", f);
    OpenExp x("T.EXP");
    std::vector<float> work(f.stored_values().size());
    int mbw = 0;
    // NPAR is read straight into cmtdat, where ATMESD finds the count alongside the names.
    read_covariance(x.unit, cmtdat.NPAR, mbw, work.data(), static_cast<std::int64_t>(work.size()));
    float RB[9], RBI[9];
    CELORT(k.cell.data(), k.cell.data() + 3, RB, RBI);
    // ATMESD is given the frame with the cell vectors as columns.
    TRNSP3(RB);
    float esdfra, esdx[3], esdb, v[3];
    bool par[3];
    const float eightp = 8.0f * static_cast<float>(M_PI * M_PI);
    // Atom 3 of phase 1. v must hold the squared esds, and par marks only the axes with a
    // coordinate parameter of their own: in the monoclinic case x gets an esd from z but par stays
    // false.
    ATMESD(1, 3, k.phtyp, RB, eightp, esdfra, esdx, esdb, v, par);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(esdx[i], k.esdx[i], 1e-6) << k.what << " axis " << i;
      EXPECT_NEAR(v[i], k.esdx[i] * k.esdx[i], 1e-9) << k.what << " axis " << i;
      EXPECT_EQ(par[i], k.par[i]) << k.what << " axis " << i;
    }
    EXPECT_NEAR(esdfra, k.esdfra, 1e-6) << k.what;
    EXPECT_NEAR(esdb, k.esdb, 1e-5) << k.what;
  }
}

// ---------------------------------------------------------------------------
// Least-squares controls listing

struct ListCase {
  const char* what;
  std::vector<std::string> items;
  const char* listing;
  float marq;
  int mbw;
};

TEST(PdbControls, ItemsAreListedInWords) {
  // DSMN 500 lists 0.50 and a blank DSMN 0.01; DSMX 0 overflows its field as *****. CVRG 100 gives
  // 10.00 and CVRG-300 0.00. PRNT1025 gives two lines, and WGT 2050 selects scheme 2 with factor
  // 0.050. Every listing ends with the I/SigI cut-off, 1.00 unless SGLM sets it (25 gives 2.50).
  const ListCase cases[] = {
      {"Marquardt factor and band width",
       {"MARQ 1.5", "MBW  120"},
       " Marquardt factor for matrix inversion =  1.50\n"
       " LS Matrix bandwidth is   120\n"
       " I/SigI cut-off is  1.00\n",
       1.5f, 120},
      {"no MARQ keeps 1.0; d-spacing limits",
       {"DSMN 500", "DSMN    ", "DSMX   0", "DSMX 250"},
       " Minimum D-spacing is  0.50\n"
       " Minimum D-spacing is  0.01\n"
       " Maximum D-spacing is *****\n"
       " Maximum D-spacing is  2.50\n"
       " I/SigI cut-off is  1.00\n",
       1.0f, 0},
      {"convergence, cycles, print bits",
       {"CVRG-300", "CVRG 100", "MXCY  12", "PRNT1025"},
       " Convergence for Sum(shift/esd)**2 less than   0.00\n"
       " Convergence for Sum(shift/esd)**2 less than  10.00\n"
       " Maximum number of cycles is   12\n"
       " List changes, etc. in the Reciprocal Metric Tensor\n"
       " Write parameter name, value, esd file\n"
       " I/SigI cut-off is  1.00\n",
       1.0f, 0},
      {"weighting scheme 2 and F squared",
       {"WGT 2050", "RFN-Fsq "},
       " The Single crystal Least Squares weight function is\n"
       "    SigmaFoSq = SigmaFoSq + (  0.050*FoSq)^2\n"
       "  Wght = 1.0/(SigmaFoSq)**2 for FoSq refinements\n"
       "  Wght = (2*Fo/SigmaFoSq)**2 for Fo refinements\n"
       " Refine on Fsq \n",
       1.0f, 0},
      {"scheme 0, cut-off, Tukey, negatives, methods",
       {"WGHT   0", "SGLM  25", "TUKE   6", "TUKE  xx", "TUKE   0", "NEGI Z  ", "NEGI O  ", "NEGI Q  ", "CONJ   Y",
        "CONJ   N", "XRYX 154", "VIBR   5", "FREE 500", "MAXX 0.5", "SGLU  10", "ZZZZ 123"},
       " The Single crystal Least Squares weight function is\n"
       "             W = Wght                   \n"
       "  Wght = 1.0/(SigmaFoSq)**2 for FoSq refinements\n"
       "  Wght = (2*Fo/SigmaFoSq)**2 for Fo refinements\n"
       " Apply Tukey Robust/Resistantweighting. Disregard data when (obs-calc)/sig >   6\n"
       " Apply Tukey Robust/Resistantweighting. Disregard data when (obs-calc)/sig >   6\n"
       " Do not apply Tukey Robust/Resistant weighting\n"
       " If I<0.0, set I=0.0\n"
       " Omit negative reflections with I<0.0\n"
       " Conjugate gradient method will be used\n"
       " Gauss elimination with pivots will be used\n"
       " Use data with Lambda <  1.5400\n"
       " RMS atom displacement applied before each cycle = 0.050\n"
       " Fraction of single crystal reflections used for Rfree = 0.050\n"
       " Maximum atom shift is  0.50\n"
       " I/SigI cut-off is  2.50\n",
       1.0f, 0},
      {"modified weights",
       {"MODWGT  "},
       "                              *****  Note  *****\n"
       "         All single crystal weights are scaled by Min(Fo/Fc,Fc/Fo)**4\n"
       "                              *****  Note  *****\n"
       " I/SigI cut-off is  1.00\n",
       1.0f, 0},
  };
  // In the long case an unreadable TUKE value repeats the previous Tukey line and TUKE 0 turns
  // weighting off. NEGI Q, SGLU and ZZZZ give no line. XRYX 154 lists 1.5400, VIBR 5 gives 0.050,
  // FREE 500 gives 0.050 and MAXX 0.5 gives 0.50.
  for (const ListCase& k : cases) {
    TempDir dir;
    Experiment e;
    add_controls(e, k.items);
    e.write("T.EXP");
    OpenExp x("T.EXP");
    Terminal term;
    // LSLIST reads the CDAT records in order, writes the listing, and leaves the decoded values in
    // lsctl.
    LSLIST(x.unit, 6);
    EXPECT_EQ(visible(term.output()), visible(k.listing)) << k.what;
    // Without MARQ the factor stays 1.0; without MBW the width stays 0.
    EXPECT_EQ(lsctl.MARQ, k.marq) << k.what;
    EXPECT_EQ(lsctl.MBW, k.mbw) << k.what;
  }
}

TEST(PdbControls, BlankItemEndsTheListAcrossRecords) {
  TempDir dir;
  Experiment e;
  // Records 1 and 2 full, record 3 with two items and then a blank one: 18
  // items are decoded, the item after the blank is not.
  std::vector<std::string> items(16, "MXCY   3");
  items.push_back("MXCY   4");
  items.push_back("MBW    7");
  add_controls(e, items);
  e.recs.back().second += "        MARQ 9.0";
  e.write("T.EXP");
  OpenExp x("T.EXP");
  Terminal term;
  LSLIST(x.unit, 6);
  // Later items overwrite earlier ones: the 17th MXCY sets 4.
  EXPECT_EQ(lsctl.MXCY, 4);
  EXPECT_EQ(lsctl.MBW, 7);
  // MARQ 9.0 comes after the blank item, so the factor keeps its default.
  EXPECT_EQ(lsctl.MARQ, 1.0f);
  // Sixteen items of 3 and one of 4 give 17 cycle lines.
  EXPECT_EQ(starting(lines_of(term.output()), " Maximum number of cycles").size(), 17u);
}

TEST(PdbControls, ExtractionFromPowderHistograms) {
  TempDir dir;
  Experiment e;
  add_controls(e, {"MARQ 1.0"});
  e.add(" EXPR  NHST ", "    3");
  e.add(" EXPR  HTYP1", "  PXC  PXC  SNT ");
  // Only histogram 1 is both a powder pattern and flagged Y. Histogram 2 is flagged N; histogram 3
  // is flagged Y but of another type.
  e.add(hst(1, " EPHAS"), "    1    0    0    0    0    0    0    0    0    Y");
  e.add(hst(2, " EPHAS"), "    1    0    0    0    0    0    0    0    0    N");
  e.add(hst(3, " EPHAS"), "    1    0    0    0    0    0    0    0    0    Y");
  e.write("T.EXP");
  OpenExp x("T.EXP");
  Terminal term;
  LSLIST(x.unit, 6);
  EXPECT_EQ(term.output(),
            " Marquardt factor for matrix inversion =  1.00\n"
            " I/SigI cut-off is  1.00\n"
            " Structure factors will be extracted from histogram  1\n"
            " using extraction method codes     1    0    0    0    0    0    0    0    0\n");
}

TEST(PdbControls, MissingControlsStopTheRun) {
  TempDir dir;
  Experiment e;
  e.write("T.EXP");
  OpenExp x("T.EXP");
  Terminal term;
  // With no control records LSLIST writes the error block twice, then the key it looked for,
  // CDAT1, and stops with an empty stop text.
  const RunStop s = expect_stop([&] { LSLIST(x.unit, 6); });
  EXPECT_EQ(s.text, "");
  const std::string block =
      "***** ERROR *****\n No BOSTRA control data was found.\n  You need to run the 'L' option in the\n"
      "  the main menu of VARMIK\n ***** ERROR *****\n";
  EXPECT_EQ(term.output().substr(0, 2 * block.size()), block + block);
  EXPECT_NE(term.output().find("  GNLS CDAT1"), std::string::npos);
}

// ---------------------------------------------------------------------------
// PDB header records

// Runs PDBHDR on the experiment and returns the lines of the file.
std::vector<std::string> header_lines(const Experiment& e, int phtyp, int npls, int mbw, float marq, int& nseq,
                                      int* nremark = nullptr) {
  // Writes the experiment and reads the histogram count and types with GETHST, which PDBHDR needs.
  // It then writes the header of phase 1 to T.ENT on unit 40 with a 68-character title, Replace
  // letting each call overwrite T.ENT.
  e.write("T.EXP");
  OpenExp x("T.EXP");
  int nhst = 0;
  HTYPE_T htype;
  GETHST(x.unit, nhst, htype);
  OpenSpec opts;
  opts.status = FileStatus::Replace;
  OPEN(40, "T.ENT", opts);
  int remarks = -1;
  // nseq and remarks come back as the counts of SEQRES and REMARK lines written.
  PDBHDR(x.unit, 40, 1, phtyp, nhst, htype, fixed_text("  A title", 68), npls, mbw, marq, nseq, remarks);
  if (nremark) *nremark = remarks;
  CLOSE(40);
  return lines_of(read_file("T.ENT"));
}

// Most header records are padded to 80 columns; the short ones, such as HEADER, are compared bare.
std::string line80(const std::string& s) { return pad(s, 80); }

TEST(PdbHeader, MacromolecularStatistics) {
  TempDir dir;
  int nseq = -1, nremark = -1;
  // npls 412, band width 4 and Marquardt 1.5 come from the arguments into MODEL REFINEMENT; the
  // 562 restraints come from REFN RESTR.
  const auto lines = header_lines(mac_experiment(), 4, 412, 4, 1.5f, nseq, &nremark);
  // R values appear per pattern in histogram order. The atom-count lines carry no numbers, and the
  // last line is the single SEQRES of chain A, ALA GLY.
  const std::vector<std::string> want = {
      "HEADER",
      line80("TITLE       A title"),
      "COMPND",
      "SOURCE",
      "KEYWDS",
      "EXPDTA    X-RAY POWDER DIFFRACTION",
      "REVDAT",
      "JRNL",
      "REMARK   1",
      line80("REMARK   2"),
      line80("REMARK   2 RESOLUTION. 1.80 ANGSTROMS."),
      line80("REMARK   2 POWDER DIFFRACTION MINIMUM D-SPACING."),
      line80("REMARK 250"),
      line80("REMARK 250 REFINEMENT."),
      line80("REMARK 250   PROGRAM     : TORV"),
      "REMARK 250",
      line80("REMARK 250  DATA USED IN REFINEMENT"),
      line80("REMARK 250   RESOLUTION RANGE HIGH (ANGSTROMS) :  1.34"),
      line80("REMARK 250   RESOLUTION RANGE LOW  (ANGSTROMS) : 17.66"),
      line80("REMARK 250   POWDER DIFFRACTION DATA."),
      "REMARK 250",
      line80("REMARK 250  FIT TO DATA USED IN REFINEMENT"),
      line80("REMARK 250   NUMBER OF POWDER PATTERNS         :     2"),
      line80("REMARK 250   PROFILE R VALUES              (%) :  3.98  4.55"),
      line80("REMARK 250   WEIGHTED PROFILE R VALUES     (%) :  5.12  6.30"),
      line80("REMARK 250   F**2 R VALUES                 (%) :  8.75 10.10"),
      line80("REMARK 250   NUMBERS OF POWDER PATTERN POINTS  :  5501  6200"),
      line80("REMARK 250   NUMBERS OF REFLECTIONS            :   812  1020"),
      line80("REMARK 250   TOTAL NUMBER OF POWDER POINTS     : 11701"),
      "REMARK 250",
      line80("REMARK 250  NUMBER OF NON-HYDROGEN ATOMS USED IN REFINEMENT."),
      line80("REMARK 250   PROTEIN ATOMS       :"),
      line80("REMARK 250   NUCLEIC ACID ATOMS  :"),
      line80("REMARK 250   HETEROGEN ATOMS     :"),
      line80("REMARK 250   SOLVENT ATOMS       :"),
      "REMARK 250",
      line80("REMARK 250  MODEL REFINEMENT."),
      line80("REMARK 250   NUMBER OF LEAST-SQUARES PARAMETERS :   412"),
      line80("REMARK 250   NUMBER OF RESTRAINTS               :   562"),
      line80("REMARK 250   LEAST-SQUARES MATRIX BAND WIDTH    :     4"),
      line80("REMARK 250   MARQUARDT COEFFICIENT              :  1.50"),
      "REMARK 250",
      line80("REMARK 250  RMS DEVIATIONS FROM RESTRAINT TARGET VALUES. NUMBER."),
      line80("REMARK 250   INTERATOMIC DISTANCES              (A) :0.012   250"),
      line80("REMARK 250   BOND ANGLES                      (DEG) : 1.85   300"),
      line80("REMARK 250   HYDROGEN BOND DISTANCE RESTRAINTS  (A) :0.150    12"),
      // RAM histograms 6 and 8 pooled: sqrt((100*4 + 300*1)/400) = 1.32.
      line80("REMARK 250   TORSION PSEUDOPOTENTIAL RESTRAINTS (E) : 1.32   400"),
      line80("REMARK 250   TORSION ANGLE RESTRAINTS           (E) :12.50    40"),
      "REMARK 250",
      line80("REMARK 200"),
      line80("SEQRES   1 A    2  ALA GLY"),
  };
  EXPECT_EQ(lines, want);
  // The remark count returned must equal the REMARK lines in the file.
  EXPECT_EQ(nseq, 1);
  EXPECT_EQ(nremark, static_cast<int>(starting(lines, "REMARK").size()));
}

TEST(PdbHeader, WithoutPowderDataAndForOtherPhases) {
  TempDir dir;
  Experiment e;
  e.add("      DESCR ", "  x");
  e.add(" EXPR  NHST ", "    0");
  int nseq = -1;
  // No histograms and no parameters. The lines sit at the same positions as in the macromolecular
  // header, so they are checked by index.
  auto lines = header_lines(e, 4, 0, 0, 0.0f, nseq);
  // No powder histogram gives a d-spacing: the resolution is not known.
  EXPECT_EQ(lines[10], line80("REMARK   2 RESOLUTION. NULL ANGSTROMS."));
  EXPECT_EQ(lines[17], line80("REMARK 250   RESOLUTION RANGE HIGH (ANGSTROMS) :  NULL"));
  EXPECT_EQ(lines[18], line80("REMARK 250   RESOLUTION RANGE LOW  (ANGSTROMS) :  0.00"));
  EXPECT_EQ(lines[23], line80("REMARK 250   PROFILE R VALUES              (%) :"));
  EXPECT_EQ(lines[27], line80("REMARK 250   NUMBERS OF REFLECTIONS            :"));
  EXPECT_EQ(lines[28], line80("REMARK 250   TOTAL NUMBER OF POWDER POINTS     :     0"));
  EXPECT_EQ(lines[40], line80("REMARK 250   MARQUARDT COEFFICIENT              :  0.00"));
  EXPECT_EQ(nseq, 0);

  int nremark = -1;
  // With phtyp 1 only HEADER and TITLE are written, with no remark and no SEQRES.
  lines = header_lines(mac_experiment(), 1, 10, 0, 1.0f, nseq, &nremark);
  EXPECT_EQ(lines, (std::vector<std::string>{"HEADER", line80("TITLE       A title")}));
  EXPECT_EQ(nseq, 0);
  EXPECT_EQ(nremark, 0);
}

TEST(PdbHeader, MorePowderPatternsThanOneLineHolds) {
  TempDir dir;
  Experiment e;
  e.add(" EXPR  NHST ", "    7");
  e.add(" EXPR  HTYP1", "  PXC  PXC  PXC  PXC  PXC  PXC  PXC ");
  for (int h = 1; h <= 7; ++h) {
    // Pattern h gets a profile R of 0.01 h, so the values 1.00 to 7.00 show which pattern lands on
    // which line.
    e.add(hst(h, " RPOWD"), "    0.0100" + fmt("%10.4f", 0.01 * h));
    e.add(hst(h, " TRNGE"), "      5.00     60.00");
    e.add(hst(h, " ICONS"), "   1.54056");
  }
  int nseq = 0;
  const auto lines = header_lines(e, 4, 0, 0, 0.0f, nseq);
  const auto prof = starting(lines, "REMARK 250   PROFILE");
  ASSERT_EQ(prof.size(), 1u);
  const auto it = std::find(lines.begin(), lines.end(), prof[0]);
  // Five values fill the first line. The other two go on a REMARK 250 continuation whose 38 blanks
  // match the 38 columns of the label, so they align under the first value.
  EXPECT_EQ(*it, line80("REMARK 250   PROFILE R VALUES              (%) :  1.00  2.00  3.00  4.00  5.00"));
  EXPECT_EQ(*(it + 1), line80("REMARK 250" + std::string(38, ' ') + "  6.00  7.00"));
}

struct SeqCase {
  const char* what;
  std::vector<Mac> atoms;
  std::vector<std::string> seqres;
};

Mac aa(int num, const std::string& res, const std::string& chain, int resno, const std::string& name = "CA") {
  // A carbon at one fixed position; only residue, chain, number and name vary between atoms.
  return {num, "C", name, res, chain, resno, 0.1, 0.2, 0.3, 1.0, 0.2};
}

TEST(PdbHeader, SequenceRecords) {
  std::vector<Mac> long_chain;
  // Odd residue numbers get LEU and even ones SER, so 14 residues alternate starting with LEU.
  for (int r = 1; r <= 14; ++r) long_chain.push_back(aa(r, r % 2 ? "LEU" : "SER", "B", r));
  // A residue is counted once however many atoms it has. A line holds at most 13 names, so 14
  // residues take a line of 13 and a second of 1, each numbered in columns 8-10 with the chain's
  // total in 14-17.
  const SeqCase cases[] = {
      {"five atoms, two residues, then blank chains",
       {aa(1, "ALA", "A", 1), aa(2, "ALA", "A", 1), aa(3, "ALA", "A", 1), aa(4, "GLY", "A", 2), aa(5, "GLY", "A", 2),
        aa(6, "HOH", "", 301, "O"), aa(7, "HOH", "", 302, "O")},
       {"SEQRES   1 A    2  ALA GLY"}},
      {"an amino acid with a blank chain belongs to chain A",
       {aa(1, "VAL", "", 1), aa(2, "LYS", "", 2), aa(3, "HOH", "", 9, "O")},
       {"SEQRES   1 A    2  VAL LYS"}},
      {"the last atom starts a residue of its own",
       {aa(1, "ALA", "A", 1), aa(2, "GLY", "A", 2), aa(3, "SER", "A", 3)},
       {"SEQRES   1 A    3  ALA GLY SER"}},
      {"the last atom starts a chain of its own",
       {aa(1, "ALA", "A", 1), aa(2, "GLY", "A", 2), aa(3, "MET", "B", 1)},
       {"SEQRES   1 A    2  ALA GLY", "SEQRES   1 B    1  MET"}},
      {"fourteen residues take two lines",
       long_chain,
       {"SEQRES   1 B   14  LEU SER LEU SER LEU SER LEU SER LEU SER LEU SER LEU",
        "SEQRES   2 B   14  SER"}},
      {"hetero groups with a blank chain are left out", {aa(1, "HOH", "", 1, "O"), aa(2, "SO4", "", 2, "S")}, {}},
  };
  for (const SeqCase& k : cases) {
    TempDir dir;
    Experiment e;
    e.add("CRS1   NATOM", fmti("%5d", static_cast<int>(k.atoms.size())));
    for (const Mac& a : k.atoms) e.add("CRS1  AT" + hex4(a.num), mac_text(a));
    int nseq = -1;
    const auto seq = starting(header_lines(e, 4, 0, 0, 0.0f, nseq), "SEQRES");
    std::vector<std::string> want;
    for (const auto& s : k.seqres) want.push_back(line80(s));
    EXPECT_EQ(seq, want) << k.what;
    // nseq must equal the SEQRES lines found, zero in the hetero-only case.
    EXPECT_EQ(nseq, static_cast<int>(want.size())) << k.what;
  }
}

// ---------------------------------------------------------------------------
// Coordinate records

std::vector<std::string> coord_lines(const Experiment& e, int phtyp, bool iesd, bool imsb, std::string* term_out) {
  // Writes the coordinate records of phase 1 to T.ENT on unit 40 and returns its lines, with the
  // terminal output in term_out when asked. The 44 and 10 passed last reappear as the REMARK and
  // SEQRES counts of MASTER.
  e.write("T.EXP");
  OpenExp x("T.EXP");
  OpenSpec opts;
  opts.status = FileStatus::Replace;
  OPEN(40, "T.ENT", opts);
  Terminal term;
  const float eightp = 8.0f * static_cast<float>(M_PI * M_PI);
  PDBCRD(x.unit, 40, 6, 1, phtyp, eightp, iesd, imsb, 10, 44);
  CLOSE(40);
  if (term_out) *term_out = term.output();
  return lines_of(read_file("T.ENT"));
}

TEST(PdbCoordinates, MacromolecularRecordsColumnByColumn) {
  TempDir dir;
  // cmtdat is global; clearing it leaves no parameters from an earlier test, so every esd is 0.
  cmtdat = CMTDAT{};
  std::string term;
  const auto lines = coord_lines(mac_experiment(), 4, true, false, &term);
  ASSERT_GE(lines.size(), 7u);
  // Z 2 for P 1 21 1, in columns 67-70.
  EXPECT_EQ(lines[0], "CRYST1   21.500   28.250   14.800  90.00 103.50  90.00 P 1 21 1      2");
  EXPECT_EQ(lines[1], "ORIGX1      1.000000  0.000000  0.000000        0.00000");
  EXPECT_EQ(lines[3], "ORIGX3      0.000000  0.000000  1.000000        0.00000");
  EXPECT_EQ(lines[4].substr(0, 10), "SCALE1    ");
  // Ten columns of name and blanks, three values of 10 and a translation of 15.
  EXPECT_EQ(lines[4].size(), 55u);

  const auto atoms = starting(lines, "ATOM  ");
  const auto het = starting(lines, "HETATM");
  ASSERT_EQ(atoms.size(), 10u);
  ASSERT_EQ(het.size(), 2u);
  // CA of ALA: name in 14-15, residue in 18-20, chain letter in 22, C in 78.
  const std::string& ca = atoms[1];
  EXPECT_EQ(ca.size(), 80u);
  // Serial numbers run in file order, not by atom number: CA, atom 2, is serial 2, while OXT, atom
  // 11, becomes serial 10 because atom 3 is absent.
  EXPECT_EQ(col(ca, 7, 11), "    2");
  EXPECT_EQ(col(ca, 12, 17), "  CA  ");
  EXPECT_EQ(col(ca, 18, 22), "ALA A");
  EXPECT_EQ(col(ca, 23, 26), "   1");
  EXPECT_EQ(col(ca, 55, 66), "  1.00 13.62");  // 8 pi^2 x 0.1725
  EXPECT_EQ(col(ca, 67, 80), "           C  ");
  // The iron of the haem: name from column 13, element in 77-78.
  const std::string& fe = het[0];
  // A two-letter element starts its name in column 13, as FE does; one-letter elements such as the
  // C of CA start in 14.
  EXPECT_EQ(col(fe, 12, 20), " FE   HEM");
  EXPECT_EQ(col(fe, 21, 26), "   201");
  EXPECT_EQ(col(fe, 77, 80), "FE  ");
  // A water keeps its blank chain.
  EXPECT_EQ(col(het[1], 18, 22), "HOH  ");
  EXPECT_EQ(col(het[1], 55, 60), "  0.50");

  // Every atom has a SIGATM line of zeros without covariance data.
  const auto sig = starting(lines, "SIGATM");
  ASSERT_EQ(sig.size(), 12u);
  EXPECT_EQ(sig[0], line80("SIGATM    1  N   ALA A   1       0.000   0.000   0.000  0.00  0.00"));

  // The last atom of chain A is followed by TER one serial number on, naming
  // its residue; the next atom is one more again.
  const auto it = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("TER", 0) == 0; });
  ASSERT_NE(it, lines.end());
  EXPECT_EQ(*it, line80("TER      11      GLY A   2"));
  EXPECT_EQ(col(*(it - 2), 7, 17), "   10  OXT ");
  EXPECT_EQ(col(*(it + 1), 1, 11), "HETATM   12");

  // MASTER holds 44 remarks and 10 SEQRES from the arguments, 6 ORIGX and SCALE, 12 atoms and 1
  // TER.
  EXPECT_EQ(lines[lines.size() - 2], "MASTER       44    0    0    0    0    0    0    6   12    1    0   10");
  EXPECT_EQ(lines.back(), "END");

  // The listing shows the cell and the frame matrices under their heading; without covariance data
  // every range is zero.
  EXPECT_NE(term.find("  Cell constants\n  21.50000  28.25000  14.80000  90.00000 103.50000  90.00000\n"),
            std::string::npos);
  EXPECT_NE(term.find("\n  BI(I,1)   BI(I,2)    BI(I,3)   BB(I,1)   BB(1,2)   BB(1,3)\n"), std::string::npos);
  EXPECT_NE(term.find(" Range of esds on Cartesian coordinates and RMS\n"
                      "  X -    0.000    0.000    0.000\n"
                      "  Y -    0.000    0.000    0.000\n"
                      "  Z -    0.000    0.000    0.000\n"),
            std::string::npos)
      << term;
}

TEST(PdbCoordinates, OrdinaryPhaseUsesEquivalentIsotropicU) {
  TempDir dir;
  cmtdat = CMTDAT{};
  // Monoclinic (U13 couples a and c) and triclinic (every off-diagonal term
  // counts).
  const double tri_cell[6] = {7.105, 8.312, 9.721, 78.5, 84.2, 69.3};
  struct Case {
    const double* cell;
    const char* symbol;
    const char* cryst1;
  } const cases[] = {
      {ORD_CELL, "P 21/c", "CRYST1    7.512    9.234   11.305  90.00 104.52  90.00 P 1 21/c 1    4"},
      {tri_cell, "P -1", "CRYST1    7.105    8.312    9.721  78.50  84.20  69.30 P -1          2"},
  };
  for (const Case& c : cases) {
    // With iesd false, both imsb values are expected to give the same B.
    for (bool imsb : {false, true}) {
      const double* cell = c.cell;
      const auto lines = coord_lines(ord_experiment(ord_atoms(), cell, c.symbol), 1, false, imsb, nullptr);
      EXPECT_EQ(lines[0], c.cryst1);
      const auto het = starting(lines, "HETATM");
      ASSERT_EQ(het.size(), 4u);
      EXPECT_TRUE(starting(lines, "SIGATM").empty());
      // No residue, no chain, residue number 0; the name from the label.
      EXPECT_EQ(col(het[0], 12, 26), " FE1       " + std::string("   0"));
      EXPECT_EQ(col(het[1], 12, 26), "  O1       " + std::string("   0"));

      // B of the anisotropic atoms: 8 pi^2 times a third of the trace of the
      // tensor in Cartesian axes, computed here from the cell.
      const auto bb = frame(cell);
      // g is the metric of the frame columns, g_ij = a_i . a_j.
      double g[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          g[i][j] = 0;
          for (int k = 0; k < 3; ++k) g[i][j] += bb[k + 3 * i] * bb[k + 3 * j];
        }
      const double d = M_PI / 180.0;
      const double ca = std::cos(cell[3] * d), cb = std::cos(cell[4] * d), cg = std::cos(cell[5] * d);
      const double vol = cell[0] * cell[1] * cell[2] *
                         std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
      // Reciprocal lengths: a* = b c sin alpha / V, and likewise for b* and c*.
      const double rl[3] = {cell[1] * cell[2] * std::sin(cell[3] * d) / vol,
                            cell[0] * cell[2] * std::sin(cell[4] * d) / vol,
                            cell[0] * cell[1] * std::sin(cell[5] * d) / vol};
      const auto atoms = ord_atoms();
      for (int n = 0; n < 4; ++n) {
        const auto& u = atoms[n].u;
        double ueq = u[0];
        if (u.size() == 6) {
          const double U[3][3] = {{u[0], u[3], u[4]}, {u[3], u[1], u[5]}, {u[4], u[5], u[2]}};
          double t = 0;
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) t += U[i][j] * rl[i] * rl[j] * g[i][j];
          // Ueq = (1/3) sum U_ij a*_i a*_j g_ij; for an isotropic atom it is U itself.
          ueq = t / 3;
          // The guard makes sure writing U11 instead of Ueq would fail this test.
          EXPECT_GT(std::fabs(ueq - u[0]), 0.001) << "the case must tell Ueq from U11";
        }
        // B in columns 61-66 with two decimals.
        EXPECT_EQ(col(het[n], 61, 66), fmt("%6.2f", 8 * M_PI * M_PI * ueq)) << c.symbol << " atom " << n + 1;
      }
    }
  }
}

// CRYST1 with the symbol and Z = operators x centrings x (1 + centric), the
// SCALE rows, and the records and summary of a phase without atoms.
TEST(PdbCoordinates, CellSymbolZAndScaleOfPhasesWithoutAtoms) {
  TempDir dir;
  cmtdat = CMTDAT{};
  struct Case {
    std::array<double, 6> cell;
    const char* symbol;
    const char* cryst1;
  };
  // Worked Z values: P 21 21 21 is 4 x 1 x 1 = 4; C 1 2/c 1 is 2 x 2 x 2 = 8; I 41/a is 4 x 2 x 2
  // = 16; R -3, written H -3 for hexagonal axes, is 3 x 3 x 2 = 18; F d -3 m is 24 x 4 x 2 = 192;
  // P -1 is 1 x 1 x 2 = 2; P 21/b 1 1 is 2 x 1 x 2 = 4.
  const Case cases[] = {
      {{10, 20, 40, 90, 90, 90}, "P 21 21 21",
       "CRYST1   10.000   20.000   40.000  90.00  90.00  90.00 P 21 21 21    4"},
      {{12.5, 6.25, 9.5, 90, 97.25, 90}, "C 1 2/c 1",
       "CRYST1   12.500    6.250    9.500  90.00  97.25  90.00 C 1 2/c 1     8"},
      {{11.5, 11.5, 7.5, 90, 90, 90}, "I 41/a", "CRYST1   11.500   11.500    7.500  90.00  90.00  90.00 I 41/a:2     16"},
      {{9.5, 9.5, 12.75, 90, 90, 120}, "R -3", "CRYST1    9.500    9.500   12.750  90.00  90.00 120.00 H -3         18"},
      {{5.431, 5.431, 5.431, 90, 90, 90}, "F d -3 m",
       "CRYST1    5.431    5.431    5.431  90.00  90.00  90.00 F d -3 m:2  192"},
      // Cells whose frame (a along x, c in the x-z plane) is not the one of
      // b in the x-y plane: SCALE still turns the frame into the cell.
      {{7.105, 8.312, 9.721, 78.5, 84.2, 69.3}, "P -1",
       "CRYST1    7.105    8.312    9.721  78.50  84.20  69.30 P -1          2"},
      {{6.5, 8.0, 9.0, 104.0, 90, 90}, "P 21/b 1 1",
       "CRYST1    6.500    8.000    9.000 104.00  90.00  90.00 P 21/b 1 1    4"},
  };
  for (const Case& k : cases) {
    Experiment e;
    add_cell(e, 1, k.cell.data(), k.symbol);
    e.add("CRS1   NATOM", "    0");
    std::string term;
    const auto lines = coord_lines(e, 1, true, false, &term);
    // Nine lines without atoms: CRYST1, three ORIGX, three SCALE, MASTER and END.
    ASSERT_EQ(lines.size(), 9u) << k.symbol;
    EXPECT_EQ(lines[0], k.cryst1);
    // SCALE: the inverse of the frame, written with six decimals.
    const auto bb = frame(k.cell.data());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(col(lines[4 + i], 1, 10), "SCALE" + std::to_string(i + 1) + "    ") << k.symbol;
      EXPECT_EQ(col(lines[4 + i], 41, 55), "        0.00000") << k.symbol;
      for (int j = 0; j < 3; ++j) {
        double s = 0;
        // The values in columns 11-20, 21-30 and 31-40 of SCALE row i, times column j of the
        // frame.
        for (int m = 0; m < 3; ++m) s += std::stod(col(lines[4 + i], 11 + 10 * m, 20 + 10 * m)) * bb[m + 3 * j];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 5e-6 * k.cell[j]) << k.symbol << " SCALE" << i + 1 << " column " << j;
      }
    }
    // For right-angled cells SCALE is diagonal, with each entry 1/edge rounded to six decimals:
    // 1/40 = 0.025000.
    if (k.cell[3] == 90 && k.cell[4] == 90 && k.cell[5] == 90) {
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::stod(col(lines[4 + i], 11 + 10 * i, 20 + 10 * i)), std::stod(fmt("%.6f", 1 / k.cell[i])));
    }
    EXPECT_EQ(lines[7], "MASTER       44    0    0    0    0    0    0    6    0    0    0   10");
    EXPECT_EQ(lines[8], "END");
    // With no atoms the first column of each range shows 100.000.
    EXPECT_NE(term.find(" Range of esds on Cartesian coordinates and RMS\n"
                        "  X -  100.000    0.000    0.000\n"
                        "  Y -  100.000    0.000    0.000\n"
                        "  Z -  100.000    0.000    0.000\n"),
              std::string::npos)
        << term;
  }
}

// The symbol CRYST1 holds, for spellings the interpreter takes alike; the
// readers' view of each form is checked below.
TEST(PdbCoordinates, Cryst1SymbolOfEachSpelling) {
  const struct {
    const char* typed;
    const char* pdb;
  } cases[] = {
      {"p 21/N", "P 1 21/n 1"},       // short monoclinic symbol, any case
      {"Pnma", "P n m a"},            // fields without blanks
      {"  P   M M N", "P m m n:2"},   // the suite's origin of a group with two
      {"F m 3 m", "F m -3 m"},        // centrosymmetric cubic
      {"P 2 3", "P 2 3"},             // not centrosymmetric
      {"r 3 2 h", "H 3 2"},           // hexagonal axes
      {"R 3 2 R", "R 3 2:R"},         // rhombohedral axes
      {"I 41/a c d", "I41/acd:2"},    // ":2" fits without the blanks
      {"P 21/e", "P 21/e"},           // rejected: as given
  };
  for (const auto& c : cases) {
    // SGINTP fills sg from the symbol padded to 20 characters, and pdb_symbol receives both the
    // text and sg.
    std::string symbol = fixed_text(c.typed, 20);
    SGDATA sg;
    float work[SG_WORKLEN];
    SGINTP(symbol, sg.LAUE, sg.IAXIS, sg.ICEN, sg.LATT, sg.NOPS, sg.IPOLAR, sg.OPS, sg.CENT, sg.NCENT, 0, 0, work);
    EXPECT_EQ(pdb_symbol(symbol, sg), c.pdb) << c.typed;
  }
}

// CRYST1 of every setting of the shared table, read by gemmi and by PyMOL:
// gemmi expands every symbol with the phase's operators, at the phase's
// origin, and so does PyMOL wherever its tables hold such a symbol that fits
// the record; where they hold none, PyMOL expands nothing.
TEST(PdbCoordinates, Cryst1SymbolIsExpandedByGemmiAndPymolWithThePhasesOperators) {
  if (!have_gemmi() || std::system("/usr/bin/python3 -c 'import pymol' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-gemmi or python3-pymol is not installed";
  TempDir dir;
  cmtdat = CMTDAT{};
  const std::vector<Ord> atom = {{1, "C", "C1", 0.11730, 0.22910, 0.34170, 1.0, {0.0150}}};
  // cases.txt gets a FILE line per setting and an OP line per group operation, holding the
  // rotation rows and then the translation. The script answers for each file whether each reader
  // found those operations.
  std::string cases;  // the files and the operations their readers must find
  std::vector<std::string> want;
  const auto& settings = setting_cases();
  for (std::size_t n = 0; n < settings.size(); ++n) {
    const SettingCase& c = settings[n];
    SCOPED_TRACE(c.symbol);
    const double cell[6] = {c.cell[0], c.cell[1], c.cell[2], c.cell[3], c.cell[4], c.cell[5]};
    const auto lines = coord_lines(ord_experiment(atom, cell, c.symbol), 1, false, false, nullptr);
    ASSERT_FALSE(lines.empty());
    // CRYST1 columns 56-66 hold the symbol.
    EXPECT_EQ(col(lines[0], 56, 66), pad(c.cryst1, 11));
    const std::string file = "S" + std::to_string(n) + ".ent";
    write_file(file, read_file("T.ENT"));
    cases += "FILE " + file + "\n";
    std::string symbol = c.symbol;
    SGDATA sg;
    float work[SG_WORKLEN];
    SGINTP(symbol, sg.LAUE, sg.IAXIS, sg.ICEN, sg.LATT, sg.NOPS, sg.IPOLAR, sg.OPS, sg.CENT, sg.NCENT, 0, 0, work);
    for (const SymOp& op : group_operations(sg)) {
      cases += "OP";
      for (const auto& row : op.R)
        for (const int v : row) cases += " " + std::to_string(v);
      for (const int t : op.T) cases += " " + std::to_string(t);
      cases += "\n";
    }
    // PyMOL must find the same operations only for settings marked pymol_expands, and none
    // otherwise.
    want.push_back(file + " gemmi=same pymol=" + (c.pymol_expands ? "same" : "unknown"));
  }
  write_file("cases.txt", cases);
  const std::string cmd =
      oracle_command("pdb_symmetry.py") + " cases.txt > readers.out 2> readers.err";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file("readers.err");
  EXPECT_EQ(lines_of(read_file("readers.out")), want);
}

// No number of the PDB file or of the terminal listing shows zero with a
// minus sign: the zeros of the frame and SCALE matrices (exact or rounded),
// ORIGX, and an atom a hair's breadth from the origin on the negative side.
TEST(PdbCoordinates, ZerosAreWrittenWithoutSign) {
  TempDir dir;
  cmtdat = CMTDAT{};
  struct Case {
    std::array<double, 6> cell;
    const char* symbol;
  };
  const Case cases[] = {
      {{10, 20, 40, 90, 90, 90}, "P 21 21 21"},
      {{12.5, 6.25, 9.5, 90, 97.25, 90}, "C 1 2/c 1"},
      {{9.5, 9.5, 12.75, 90, 90, 120}, "R -3"},
      {{7.105, 8.312, 9.721, 78.5, 84.2, 69.3}, "P -1"},
  };
  // -0.00001 rounds to a three-decimal zero on the negative side in any of these frames, and -0.0
  // is a signed zero in its own right.
  const std::vector<Ord> atom = {{1, "C", "C1", -0.00001, -0.0, -0.00001, 1.0, {0.0125}}};
  for (const Case& k : cases) {
    std::string term;
    const auto lines = coord_lines(ord_experiment(atom, k.cell.data(), k.symbol), 1, true, false, &term);
    const auto het = starting(lines, "HETATM");
    ASSERT_EQ(het.size(), 1u) << k.symbol;
    EXPECT_EQ(col(het[0], 31, 54), "   0.000   0.000   0.000") << k.symbol;
    std::string written = term;
    for (const std::string& l : lines) written += l + "\n";
    // signed_zeros must find nothing in the listing and the file taken together.
    EXPECT_EQ(signed_zeros(written), "") << k.symbol << "\n" << written;
  }
}

TEST(PdbCoordinates, TooFewAtomRecordsStopTheSearch) {
  TempDir dir;
  cmtdat = CMTDAT{};
  for (int phtyp : {4, 1}) {
    Experiment e = phtyp == 4 ? mac_experiment() : ord_experiment();
    for (auto& r : e.recs)
      if (r.first == "CRS1   NATOM") r.second = "   20";
    std::string term;
    const auto lines = coord_lines(e, phtyp, false, false, &term);
    const int found = phtyp == 4 ? 12 : 4;
    EXPECT_EQ(starting(lines, "ATOM").size() + starting(lines, "HETATM").size(), static_cast<std::size_t>(found));
    EXPECT_NE(term.find(" *** WARNING - Only" + fmti("%6d", found) + " of the    20 atoms of phase 1 were found"),
              std::string::npos)
        << term;
    // MASTER's atom count, columns 51-55, holds the atoms found.
    EXPECT_EQ(col(lines[lines.size() - 2], 51, 55), fmti("%5d", found));
  }
}

// ---------------------------------------------------------------------------
// Whole runs

// The covariance file of the macromolecular fixture: every parameter of
// atoms 1, 2 and 12 one variable, the y of atom 2 half of two variables,
// a full matrix with correlations.
CovarianceFile mac_covariance(int ncyc) {
  CovarianceFile f;
  f.ncyc = ncyc;
  for (int atom : {1, 2, 12})
    for (const char* code : {"FRA", "X  ", "Y  ", "Z  ", "UIS"}) f.pname.push_back("1" + hex4(atom) + code);
  f.nvar = 16;
  f.matrix = spd_matrix(f.nvar, 2e-6);
  for (int p = 1; p <= 15; ++p) f.coefs.push_back({p, p, 1.0f});
  // Y of atom 2 (parameter 8) = 0.5 v8 + 0.5 v16.
  f.coefs.insert(f.coefs.begin() + 8, CmtCoef{8, 16, 0.5f});
  f.coefs[7].coef = 0.5f;
  f.fitcmt = 2.0f;
  return f;
}

TEST(PdbProgram, MacromolecularPhaseWithStandardDeviations) {
  TempDir dir;
  mac_experiment().write("HAEM.EXP");
  const CovarianceFile f = mac_covariance(15);
  write_cmt("HAEM.CMT", f);
  // The lower-case name still reads HAEM.EXP and writes HAEM.ENT. Answering y to the esd question
  // leaves out the mean-square question.
  const RunResult r = run_program_here("haem", "y\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Do you want esds in the PDB file (Y/<N>)? >"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Do you want ms esd's"), std::string::npos);
  EXPECT_NE(r.out.find(" Marquardt factor for matrix inversion =  1.50\n"), std::string::npos);

  const auto lines = lines_of(read_file("HAEM.ENT"));
  // The matrix is full (16 variables in 272 values): 16 parameters.
  EXPECT_EQ(starting(lines, "REMARK 250   NUMBER OF LEAST-SQUARES PARAMETERS")[0],
            line80("REMARK 250   NUMBER OF LEAST-SQUARES PARAMETERS :    16"));
  EXPECT_EQ(starting(lines, "REMARK 250   LEAST-SQUARES MATRIX BAND WIDTH")[0],
            line80("REMARK 250   LEAST-SQUARES MATRIX BAND WIDTH    :     0"));

  // Standard deviations propagated here: C = BB F BB' for the coordinates.
  const auto bb = frame(MAC_CELL);
  const int n = f.nvar;
  // Values pass through float as the file stores them, so the expected esds follow the program's
  // precision.
  auto M = [&](int i, int j) { return static_cast<double>(static_cast<float>(f.matrix[(i - 1) * n + (j - 1)])); };
  // cov(p, q) sums coef_a coef_b M(v_a, v_b) over the coefficient pairs of p and q; for parameter
  // 8 it mixes variables 8 and 16.
  auto cov = [&](int p, int q) {
    double s = 0;
    for (const auto& a : f.coefs)
      for (const auto& b : f.coefs)
        if (a.p == p && b.p == q) s += a.coef * b.coef * M(a.v, b.v);
    return s;
  };
  const auto sig = starting(lines, "SIGATM");
  ASSERT_EQ(sig.size(), 12u);
  // Atom 12 is the eleventh in file order because atom 3 is absent.
  const int rows[3] = {0, 1, 10};  // atoms 1, 2 and 12 in file order
  for (int k = 0; k < 3; ++k) {
    // Parameters p0 + 2 to p0 + 4 are X, Y and Z.
    const int p0 = 5 * k;  // FRA of this atom is parameter p0 + 1
    double F[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) F[i][j] = cov(p0 + 2 + i, p0 + 2 + j);
    std::string want;
    for (int i = 0; i < 3; ++i) {
      double c = 0;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) c += bb[i + 3 * a] * F[a][b] * bb[i + 3 * b];
      want += fmt("%8.3f", std::sqrt(c));
    }
    // Occupancy sd from FRA; B sd is 8 pi^2 times the sd of UIS.
    want += fmt("%6.2f", std::sqrt(cov(p0 + 1, p0 + 1)));
    want += fmt("%6.2f", 8 * M_PI * M_PI * std::sqrt(cov(p0 + 5, p0 + 5)));
    EXPECT_EQ(col(sig[rows[k]], 28, 66), "   " + want) << "atom row " << rows[k];
    EXPECT_NE(col(sig[rows[k]], 31, 38), "   0.000");
  }
  // Atom 4, the third SIGATM, has no parameters and shows zeros.
  EXPECT_EQ(col(sig[2], 31, 66), "   0.000   0.000   0.000  0.00  0.00");
  expect_gemmi_reads("HAEM.ENT", MAC_CELL, 4, "2", ent_atoms(mac_atoms()), MAC_SEQUENCE);
}

// A protein of three chains without OXT, with waters in chain A, hetero
// groups of ionic and two-letter types and a title that fills its 66
// characters, read by gemmi and PyMOL: a TER record after the last
// amino-acid atom of each chain (so the waters are not read as part of the
// chain), serial numbers going on after it, MASTER counting the records
// written, each SIGATM naming its atom, the element and the charge in columns
// 77-80 with the name placed for the element, the whole title in TITLE and no
// entry ID but the file's own.
TEST(PdbProgram, ReadersTakeEveryRecordWhole) {
  if (std::system("/usr/bin/python3 -c 'import gemmi, pymol' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-gemmi or python3-pymol is not installed";
  struct Atom {
    Mac mac;
    const char* columns;  // 13-16 (name) and 77-80 (element and charge)
    const char* element;  // as gemmi names it
    int charge;
  };
  auto at = [](int n, const char* type, const char* name, const char* res, const char* chain, int resno) {
    // Coordinates differ per atom so no two coincide; the checks look at names, types, residues
    // and chains.
    return Mac{n, type, name, res, chain, resno, 0.03 * n, 0.5 - 0.02 * n, 0.25 + 0.01 * n, 1.0, 0.2};
  };
  // A charged type such as "ZN+2" gives element and charge in columns 77-80 as "ZN2+", and a
  // two-letter element places the name from column 13.
  const Atom atoms[] = {
      {at(1, "N", "N", "MET", "A", 1), " N  | N  ", "N", 0},
      {at(2, "C", "CA", "MET", "A", 1), " CA | C  ", "C", 0},
      {at(3, "S", "SD", "MET", "A", 1), " SD | S  ", "S", 0},
      {at(4, "C", "C", "MET", "A", 1), " C  | C  ", "C", 0},
      {at(5, "O", "O", "MET", "A", 1), " O  | O  ", "O", 0},
      {at(6, "N", "N", "LYS", "A", 2), " N  | N  ", "N", 0},
      {at(7, "C", "CA", "LYS", "A", 2), " CA | C  ", "C", 0},
      {at(8, "C", "CB", "LYS", "A", 2), " CB | C  ", "C", 0},
      {at(9, "O", "O", "HOH", "A", 301), " O  | O  ", "O", 0},
      {at(10, "O", "O", "HOH", "A", 302), " O  | O  ", "O", 0},
      {at(11, "N", "N", "GLY", "B", 1), " N  | N  ", "N", 0},
      {at(12, "C", "CA", "GLY", "B", 1), " CA | C  ", "C", 0},
      {at(13, "S", "SG", "CYS", "B", 2), " SG | S  ", "S", 0},
      {at(14, "ZN+2", "ZN", "ZN", "B", 401), "ZN  |ZN2+", "Zn", 2},
      {at(15, "FE+3", "FE", "HEM", "", 201), "FE  |FE3+", "Fe", 3},
      {at(16, "N", "NA", "HEM", "", 201), " NA | N  ", "N", 0},
      {at(17, "O-2", "O1", "OXO", "", 202), " O1 | O2-", "O", -2},
      {at(18, "CL-1", "CL", "CL", "", 203), "CL  |CL1-", "Cl", -1},
      {at(19, "CA+2", "CA", "CA", "", 204), "CA  |CA2+", "Ca", 2},
      {at(20, "N", "N", "ALA", "C", 1), " N  | N  ", "N", 0},
      {at(21, "C", "CA", "ALA", "C", 1), " CA | C  ", "C", 0},
      {at(22, "C", "CB", "ALA", "C", 1), " CB | C  ", "C", 0},
  };
  // The TER records: after LYS A 2, CYS B 2 and ALA C 1, each taking the
  // serial number after its atom's.
  const std::vector<std::string> ters = {line80("TER       9      LYS A   2"), line80("TER      15      CYS B   2"),
                                         line80("TER      25      ALA C   1")};
  const std::string title = "Zinc haem domain of a three-chain protein, powder data at 295 K v2";
  // The title fills the 66 columns TITLE gives it.
  ASSERT_EQ(title.size(), 66u);

  TempDir dir;
  std::vector<Mac> macs;
  for (const Atom& a : atoms) macs.push_back(a.mac);
  Experiment e = mac_experiment(macs);
  // recs[0] is the DESCR record, the first added by mac_experiment, which becomes TITLE.
  e.recs[0].second = "  " + title;
  e.write("ZINC.EXP");
  write_cmt("ZINC.CMT", mac_covariance(15));
  const RunResult r = run_program_here("ZINC", "y\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> lines = lines_of(read_file("ZINC.ENT"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "HEADER");
  EXPECT_EQ(lines[1], line80("TITLE     " + title));
  EXPECT_TRUE(starting(lines, "DBREF").empty());

  // The atom records in order, each with its SIGATM under it; TER records
  // after the last atom of each chain of amino acids.
  std::vector<std::string> atom_lines, ter_lines;
  // Serial numbers worked out: atoms 1-8 take 1-8 and TER takes 9; waters 9 and 10 become 10 and
  // 11; chain B takes 12-14 and TER 15; the hetero atoms take 16-21; chain C takes 22-24 and TER
  // 25.
  int serial = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const std::string name = l.substr(0, 6);
    if (name == "TER   ") {
      ter_lines.push_back(l);
      EXPECT_EQ(col(l, 7, 11), fmti("%5d", ++serial)) << l;
    } else if (name == "ATOM  " || name == "HETATM") {
      const std::size_t n = atom_lines.size();
      atom_lines.push_back(l);
      EXPECT_EQ(col(l, 7, 11), fmti("%5d", ++serial)) << l;
      ASSERT_LT(n, std::size(atoms));
      EXPECT_EQ(col(l, 13, 16) + "|" + col(l, 77, 80), atoms[n].columns) << l;
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(col(lines[i + 1], 1, 6), "SIGATM") << l;
      // SIGATM columns 7-27 repeat its atom's serial, name, residue, chain and number.
      EXPECT_EQ(col(lines[i + 1], 7, 27), col(l, 7, 27)) << "SIGATM of " << l;
    }
  }
  ASSERT_EQ(atom_lines.size(), std::size(atoms));
  EXPECT_EQ(ter_lines, ters);

  // MASTER: remarks, 0, HET, HELIX, SHEET, TURN, SITE, ORIGX and SCALE, ATOM
  // and HETATM, TER, CONECT, SEQRES records, as many as the file holds.
  auto count = [&](std::initializer_list<const char*> names) {
    int n = 0;
    for (const std::string& l : lines)
      for (const char* name : names) n += l.rfind(name, 0) == 0;
    return n;
  };
  const auto master = starting(lines, "MASTER");
  ASSERT_EQ(master.size(), 1u);
  std::string want = "MASTER    ";
  for (int n : {count({"REMARK"}), 0, count({"HET   "}), count({"HELIX"}), count({"SHEET"}), count({"TURN"}),
                count({"SITE"}), count({"ORIGX", "SCALE", "MTRIX"}), count({"ATOM  ", "HETATM"}), count({"TER"}),
                count({"CONECT"}), count({"SEQRES"})})
    want += fmti("%5d", n);
  EXPECT_EQ(master[0], want);
  // The SEQRES count in columns 66-70 is 3: one line per chain, none over 13 residues.
  EXPECT_EQ(col(master[0], 66, 70), fmti("%5d", 3));

  // What gemmi and PyMOL read.
  const std::string cmd =
      oracle_command("pdb_entry.py") + " ZINC.ENT > readers.txt 2> readers.err";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file("readers.err");
  std::vector<std::string> entities, gemmi;
  std::set<std::string> pymol;
  std::string entry, read_title;
  for (const std::string& l : lines_of(read_file("readers.txt"))) {
    const std::size_t sp = l.find(' ');
    const std::string tag = l.substr(0, sp), rest = sp == std::string::npos ? "" : l.substr(sp + 1);
    if (tag == "ENTRY") entry = rest;
    if (tag == "TITLE") read_title = rest;
    if (tag == "ENTITY") entities.push_back(rest);
    if (tag == "GEMMI") gemmi.push_back(rest);
    if (tag == "PYMOL") pymol.insert(rest);
  }
  EXPECT_EQ(entry, "-") << "the file gives no entry ID of its own";
  EXPECT_EQ(read_title, title);
  EXPECT_EQ(entities, (std::vector<std::string>{"A", "B", "C"}));
  std::vector<std::string> want_gemmi;
  std::set<std::string> want_pymol;
  for (std::size_t n = 0; n < std::size(atoms); ++n) {
    const Atom& a = atoms[n];
    const Mac& m = a.mac;
    const int id = std::stoi(col(atom_lines[n], 7, 11));
    const std::string fields = m.name + "|" + m.res + "|" + m.chain + "|" + std::to_string(m.resno);
    // The reader reports each atom as serial|name|residue|chain|number|element|charge|1 for amino
    // acids, compared in order.
    want_gemmi.push_back(std::to_string(id) + "|" + fields + "|" + a.element + "|" + std::to_string(a.charge) + "|" +
                         (is_amino(m.res) ? "1" : "0"));
    std::string elem = a.element;
    // PyMOL reports elements in upper case, and its lines are compared as a set, without order.
    for (char& c : elem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    want_pymol.insert(std::to_string(id) + "|" + fields + "|" + elem + "|" + std::to_string(a.charge));
  }
  EXPECT_EQ(gemmi, want_gemmi);
  EXPECT_EQ(pymol, want_pymol);
}

// The whole terminal dialogue after the banner: controls listing, the stale
// file's cycle lines, the question, the space group, the frame and the range
// of the standard deviations.
TEST(PdbProgram, TranscriptAfterTheBanner) {
  TempDir dir;
  mac_experiment().write("HAEM.EXP");
  write_cmt("HAEM.CMT", mac_covariance(14));
  // The file records 14 cycles against the run's 15, so both counts are listed before the
  // question.
  const RunResult r = run_program_here("HAEM", "Y\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string box_end = "|---------------------------------------------------------------|\n\n";
  // The last box line ends the banner; everything after it is compared.
  const std::size_t at = r.out.rfind(box_end);
  ASSERT_NE(at, std::string::npos) << r.out;
  // Frame rows worked out: BI(1,1) = 1/21.5 = 0.046512, BB(1,3) = 14.8 cos 103.5 = -3.454991,
  // BB(3,3) = 14.8 sin 103.5 = 14.391075 and BI(3,3) = 1/14.391075 = 0.069488.
  const std::string want =
      " Marquardt factor for matrix inversion =  1.50\n"
      " LS Matrix bandwidth is   120\n"
      " Convergence for Sum(shift/esd)**2 less than   0.00\n"
      " Maximum number of cycles is   10\n"
      " I/SigI cut-off is  1.00\n"
      " Structure factors will be extracted from histogram  1\n"
      " using extraction method codes     1    0    0    0    0    0    0    0    0\n"
      " NCYCLE on the .CMT file is  14\n"
      " NCYCLE for last BOSTRA is   15\n"
      " Do you want esds in the PDB file (Y/<N>)? >\n"
      " Space group P 1 21 1            \n"
      " The lattice is acentric   primitive monoclinic    Laue symmetry 2/m   \n"
      "  Multiplicity of a general site is   2\n"
      "  The unique axis is b\n"
      "  The location of the origin is arbitrary in y  \n"
      "\n"
      " The equivalent positions are:\n"
      "\n"
      " ( 1)     X      Y      Z  ( 2)    -X  1/2+Y     -Z \n"
      " \n"
      "  Cell constants\n"
      "  21.50000  28.25000  14.80000  90.00000 103.50000  90.00000\n"
      "\n"
      "  BI(I,1)   BI(I,2)    BI(I,3)   BB(I,1)   BB(1,2)   BB(1,3)\n"
      "  0.046512  0.000000  0.011166 21.500000  0.000000 -3.454991\n"
      "  0.000000  0.035398  0.000000  0.000000 28.250000  0.000000\n"
      "  0.000000  0.000000  0.069488  0.000000  0.000000 14.391075\n"
      " Range of esds on Cartesian coordinates and RMS\n"
      "  X -    0.000    0.095    0.081\n"
      "  Y -    0.000    0.126    0.103\n"
      "  Z -    0.000    0.066    0.058\n";
  EXPECT_EQ(visible(r.out.substr(at + box_end.size())), visible(want));
  expect_gemmi_reads("HAEM.ENT", MAC_CELL, 4, "2", ent_atoms(mac_atoms()), MAC_SEQUENCE);
}

TEST(PdbProgram, MeanSquareStandardDeviationsAsB) {
  TempDir dir;
  mac_experiment().write("HAEM.EXP");
  const CovarianceFile f = mac_covariance(15);
  write_cmt("HAEM.CMT", f);
  // A first answer of n, or an empty line, refuses the esd columns. The second answer y puts
  // mean-square esds in the B column instead, and no SIGATM is written.
  for (const char* answers : {"n\ny\n", "\ny\n"}) {
    const RunResult r = run_program_here("HAEM", answers);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Do you want ms esd's put in as B's (Y/<N>)? >"), std::string::npos) << r.out;
    const auto lines = lines_of(read_file("HAEM.ENT"));
    EXPECT_TRUE(starting(lines, "SIGATM").empty());
    const auto atoms = starting(lines, "ATOM  ");
    // Atom 4 (row 2) has no coordinate parameters: B 0.00.
    EXPECT_EQ(col(atoms[2], 61, 66), "  0.00");
    EXPECT_NE(col(atoms[0], 61, 66), "  0.00");
    expect_gemmi_reads("HAEM.ENT", MAC_CELL, 4, "2", ent_atoms(mac_atoms()), MAC_SEQUENCE);
  }
}

TEST(PdbProgram, WithoutCovarianceFileAndGemmiReadsIt) {
  TempDir dir;
  mac_experiment().write("HAEM.EXP");
  // Without HAEM.CMT no question is asked, no controls are listed, and each esd range is zero.
  const RunResult r = run_program_here("HAEM", "");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Do you want"), std::string::npos);
  EXPECT_EQ(r.out.find("Marquardt factor for matrix"), std::string::npos);
  EXPECT_NE(r.out.find("  X -    0.000    0.000    0.000\n"), std::string::npos) << r.out;
  const std::string ent = read_file("HAEM.ENT");
  const auto lines = lines_of(ent);
  EXPECT_EQ(starting(lines, "REMARK 250   NUMBER OF LEAST-SQUARES PARAMETERS")[0],
            line80("REMARK 250   NUMBER OF LEAST-SQUARES PARAMETERS :     0"));
  EXPECT_EQ(starting(lines, "REMARK 250   MARQUARDT COEFFICIENT")[0],
            line80("REMARK 250   MARQUARDT COEFFICIENT              :  0.00"));
  EXPECT_TRUE(starting(lines, "SIGATM").empty());

  if (!have_gemmi()) GTEST_SKIP() << "python3-gemmi is not installed";
  const GemmiView g = read_with_gemmi("HAEM.ENT");
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(g.cell[i], MAC_CELL[i], 1e-6);
  EXPECT_EQ(g.sgnum, 4);
  EXPECT_EQ(g.z, "2");
  const auto bb = frame(MAC_CELL);
  // SCALE: the inverse of the frame, to the six decimals written.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += g.frac[3 * i + k] * bb[k + 3 * j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 5e-5) << i << "," << j;
    }
  const auto atoms = mac_atoms();
  ASSERT_EQ(g.atoms.size(), atoms.size());
  for (std::size_t n = 0; n < atoms.size(); ++n) {
    const Mac& a = atoms[n];
    const auto& ga = g.atoms[n];
    EXPECT_EQ(ga.name, a.name);
    EXPECT_EQ(ga.res, a.res);
    EXPECT_EQ(ga.seq, a.resno);
    EXPECT_EQ(ga.element, a.type == "FE" ? "Fe" : a.type);
    // Haem and water keep a blank chain; the amino-acid atoms already have chain A.
    EXPECT_EQ(ga.chain, a.chain.empty() && a.res != "HEM" && a.res != "HOH" ? "A" : a.chain);
    const double f[3] = {a.x, a.y, a.z};
    const double xyz[3] = {ga.x, ga.y, ga.z};
    for (int i = 0; i < 3; ++i) {
      double c = 0;
      for (int k = 0; k < 3; ++k) c += bb[i + 3 * k] * f[k];
      EXPECT_NEAR(xyz[i], c, 0.0006) << a.name << a.res << " axis " << i;
    }
    EXPECT_NEAR(ga.occ, a.frac, 0.006);
    // B as the reader reports it, 8 pi^2 U to two decimals.
    EXPECT_NEAR(ga.b, 8 * M_PI * M_PI * a.u, 0.006);
  }
  EXPECT_EQ(g.seq.size(), 1u);
  EXPECT_EQ(g.seq.begin()->second, (std::vector<std::string>{"ALA", "GLY"}));
}

TEST(PdbProgram, OrdinaryPhaseReadByGemmi) {
  TempDir dir;
  ord_experiment().write("FEOX.EXP");
  const RunResult r = run_program_here("FEOX", "");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = lines_of(read_file("FEOX.ENT"));
  EXPECT_EQ(lines[0], "HEADER");
  // TITLE comes from DESCR, and for an ordinary phase no other header record comes before CRYST1.
  EXPECT_EQ(lines[1], pad("TITLE     Iron oxalate test structure", 80));
  EXPECT_EQ(lines[2].substr(0, 6), "CRYST1");
  if (!have_gemmi()) GTEST_SKIP() << "python3-gemmi is not installed";
  const GemmiView g = read_with_gemmi("FEOX.ENT");
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(g.cell[i], ORD_CELL[i], 1e-6);
  EXPECT_EQ(g.sgnum, 14);
  EXPECT_EQ(g.z, "4");
  const auto bb = frame(ORD_CELL);
  const auto atoms = ord_atoms();
  ASSERT_EQ(g.atoms.size(), atoms.size());
  for (std::size_t n = 0; n < atoms.size(); ++n) {
    EXPECT_EQ(g.atoms[n].name, atoms[n].label);
    EXPECT_EQ(g.atoms[n].element, atoms[n].type == "FE" ? "Fe" : atoms[n].type);
    const double f[3] = {atoms[n].x, atoms[n].y, atoms[n].z};
    const double xyz[3] = {g.atoms[n].x, g.atoms[n].y, g.atoms[n].z};
    for (int i = 0; i < 3; ++i) {
      double c = 0;
      for (int k = 0; k < 3; ++k) c += bb[i + 3 * k] * f[k];
      EXPECT_NEAR(xyz[i], c, 0.0006);
    }
  }
  expect_gemmi_reads("FEOX.ENT", ORD_CELL, 14, "4", ent_atoms(ord_atoms()), {});
}

TEST(PdbProgram, NameTypedWithItsEndingAndOldFileReplaced) {
  TempDir dir;
  ord_experiment().write("ABC.EXP.EXP");
  write_file("ABC.ENT", std::string(5000, 'x') + "\n");
  // The covariance file sought is ABC.CMT: its x of atom 2 gives a SIGATM.
  CovarianceFile f;
  f.ncyc = 7;
  f.pname = {"1  2X   "};
  f.nvar = 1;
  f.matrix = {1e-6};
  f.coefs = {{1, 1, 1.0f}};
  write_cmt("ABC.CMT", f);
  // An empty covariance file under the longer name, beside the one the run must use.
  write_cmt("ABC.EXP.CMT", CovarianceFile{});
  // The name is typed at the prompt in lower case with its ending. The output must be ABC.ENT,
  // with the old 5000-byte content gone entirely, and no ABC.EXP.ENT may appear.
  const RunResult r = run_program_here("", "abc.exp\ny\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Do you want esds in the PDB file (Y/<N>)? >"), std::string::npos) << r.out;
  const std::string ent = read_file("ABC.ENT");
  EXPECT_EQ(ent.find("xxx"), std::string::npos);
  EXPECT_EQ(ent.substr(ent.size() - 4), "END\n");
  EXPECT_FALSE(std::filesystem::exists("ABC.EXP.ENT"));
  const auto sig = starting(lines_of(ent), "SIGATM");
  ASSERT_EQ(sig.size(), 4u);
  EXPECT_EQ(col(sig[1], 31, 38), "   0.008");  // 7.512 x 0.001 along a, which is x
  expect_gemmi_reads("ABC.ENT", ORD_CELL, 14, "4", ent_atoms(ord_atoms()), {});
}

TEST(PdbProgram, SinglePhaseOfAnotherNumberIsTheOneWritten) {
  TempDir dir;
  Experiment e = ord_experiment();
  for (auto& r : e.recs) {
    if (r.first == " EXPR NPHAS ") r.second = "    0    1";
    // Turns every CRS1 key into CRS2. With NPHAS flagging only phase 2, the single phase needs no
    // question.
    if (r.first.rfind("CRS1", 0) == 0) r.first[3] = '2';
  }
  e.write("TWO.EXP");
  const RunResult r = run_program_here("TWO", "");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(starting(lines_of(read_file("TWO.ENT")), "HETATM").size(), 4u);
  expect_gemmi_reads("TWO.ENT", ORD_CELL, 14, "4", ent_atoms(ord_atoms()), {});
}

// The phase question: asked only when there are several phases, asked again
// for a phase that is not there; without any phase, or when the input ends at
// the question, the run stops and writes no PDB file.
TEST(PdbProgram, PhaseChoice) {
  struct Case {
    const char* what;
    const char* nphas;
    const char* input;
    int status;
    const char* says;
    int atoms;  // HETATM records of NAME.ENT; -1: no file
  };
  const Case cases[] = {
      {"no phase", "    0    0", "", 1, " *** ERROR - This experiment has no phase ***\n", -1},
      {"the second of two", "    1    1", "2\n", 0, "  Enter phase number > ", 2},
      {"the first of two", "    1    1", "1\n", 0, "  Enter phase number > ", 4},
      {"a phase that is not there", "    1    1", "5\n2\n", 0, " Phase not found. Enter a new phase number > ", 2},
      {"input ends at the question", "    1    1", "", 1, "  Enter phase number > ", -1},
  };
  for (const Case& k : cases) {
    TempDir dir;
    // Phase 2: the first two atoms of phase 1.
    Experiment e = ord_experiment();
    std::vector<Record> two;
    // Phase 2 copies phase 1's records except those of atoms 3 and 4, whose keys begin "CRS1  AT
    // 3" and "CRS1  AT  4", and its NATOM becomes 2.
    for (const auto& r : e.recs)
      if (r.first.rfind("CRS1", 0) == 0 && r.first.rfind("CRS1  AT  3", 0) != 0 && r.first.rfind("CRS1  AT  4", 0) != 0)
        two.emplace_back("CRS2" + r.first.substr(4), r.first == "CRS1   NATOM" ? "    2" : r.second);
    e.recs.insert(e.recs.end(), two.begin(), two.end());
    for (auto& r : e.recs)
      if (r.first == " EXPR NPHAS ") r.second = k.nphas;
    e.write("PH.EXP");
    const RunResult r = run_program_here("PH", k.input);
    EXPECT_EQ(r.status, k.status) << k.what << r.out << r.err;
    EXPECT_NE(r.out.find(k.says), std::string::npos) << k.what << r.out;
    if (k.atoms < 0) {
      EXPECT_FALSE(std::filesystem::exists("PH.ENT")) << k.what;
      continue;
    }
    EXPECT_EQ(starting(lines_of(read_file("PH.ENT")), "HETATM").size(), static_cast<std::size_t>(k.atoms)) << k.what;
    const auto atoms = ord_atoms();
    expect_gemmi_reads("PH.ENT", ORD_CELL, 14, "4", ent_atoms(std::vector<Ord>(atoms.begin(), atoms.begin() + k.atoms)),
                       {});
  }
}

// The count of least-squares parameters in REMARK 250 comes from the length
// of the stored matrix: n(n+1) values of a full matrix give n, (MBW+1)n values
// of a band give n.
TEST(PdbProgram, LeastSquaresParameterCount) {
  struct Case {
    int nvar, mbw;
    const char* npls;
    const char* band;
  };
  const Case cases[] = {
      {10, 0, "    10", "     0"},
      {100, 4, "   100", "     4"},
  };
  for (const Case& k : cases) {
    TempDir dir;
    mac_experiment().write("HAEM.EXP");
    CovarianceFile f;
    f.ncyc = 15;
    f.pname = {"10001X  "};
    f.nvar = k.nvar;
    f.matrix = spd_matrix(k.nvar, 1e-6);
    f.mbw = k.mbw;
    f.coefs = {{1, 1, 1.0f}};
    write_cmt("HAEM.CMT", f);
    // n(n + 1) = 110 for 10 variables in full; (4 + 1) x 100 = 500 for 100 variables in a band of
    // 4.
    ASSERT_EQ(f.stored_values().size(), k.mbw == 0 ? 110u : 500u);
    // Both questions are answered n.
    const RunResult r = run_program_here("HAEM", "n\nn\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto lines = lines_of(read_file("HAEM.ENT"));
    EXPECT_EQ(starting(lines, "REMARK 250   NUMBER OF LEAST-SQUARES PARAMETERS")[0],
              line80(std::string("REMARK 250   NUMBER OF LEAST-SQUARES PARAMETERS :") + k.npls));
    EXPECT_EQ(starting(lines, "REMARK 250   LEAST-SQUARES MATRIX BAND WIDTH")[0],
              line80(std::string("REMARK 250   LEAST-SQUARES MATRIX BAND WIDTH    :") + k.band));
    expect_gemmi_reads("HAEM.ENT", MAC_CELL, 4, "2", ent_atoms(mac_atoms()), MAC_SEQUENCE);
  }
}

TEST(PdbProgram, DamagedCovarianceFileEndsTheRunClearly) {
  TempDir dir;
  ord_experiment().write("FEOX.EXP");
  CovarianceFile f;
  f.ncyc = 7;
  f.pname = {"1  1X   "};
  f.nvar = 1;
  f.matrix = {1e-6};
  f.coefs = {{1, 1, 1.0f}};
  const std::string bytes = cmt_bytes(f);
  // Record 2 announcing far more values than it holds: the work array would
  // be sized from that count.
  const std::size_t r1 = 8 + static_cast<unsigned char>(bytes[0]);  // record 1 with its markers
  std::string huge = bytes;
  // Record 2's first integer, its value count, becomes 2^30.
  huge.replace(r1 + 4, 4, cmt_int(1 << 30));
  struct Case {
    const char* what;
    std::string bytes;
    const char* says;
  };
  const Case cases[] = {
      {"cut inside record 1", bytes.substr(0, 6), "record 1 is cut short"},
      {"cut inside record 3", bytes.substr(0, bytes.size() - 5), "record 3 is cut short"},
      {"matrix length beyond record 2", huge, "record 2 is too short for its matrix"},
  };
  for (const Case& k : cases) {
    write_file("FEOX.CMT", k.bytes);
    const RunResult r = run_program_here("FEOX", "y\n");
    EXPECT_EQ(r.status, 1) << k.what << r.out << r.err;
    EXPECT_NE(r.out.find(" *** ERROR - Covariance file FEOX.CMT is damaged: " + std::string(k.says)),
              std::string::npos)
        << k.what << r.out;
    EXPECT_NE(r.err.find("STOP Run terminated in"), std::string::npos) << k.what << r.err;
    // Found before the controls are listed and the matrix is allocated.
    EXPECT_EQ(r.out.find("Marquardt factor"), std::string::npos) << k.what << r.out;
    EXPECT_FALSE(std::filesystem::exists("FEOX.ENT")) << k.what;
  }
}


// NAME.CMT beside the experiment that cannot be read (a named pipe, which an
// open would wait on for ever, a folder, a file the user may not read): the
// run says so in one line naming the file and the cause, under a time limit,
// and ends with exit status 1 before the controls are listed or NAME.ENT is
// touched.
TEST(PdbProgram, CovarianceFileThatCannotBeReadEndsTheRunAtOnce) {
  struct Case {
    const char* what;
    std::function<void()> make;
    bool ordinary_user;  // run as a user for whom permissions count
    std::string says;
  };
  const Case cases[] = {
      {"a named pipe", [] { ASSERT_EQ(::mkfifo("FEOX.CMT", 0644), 0); }, false,
       "is a named pipe (FIFO), not a covariance file"},
      {"a folder", [] { std::filesystem::create_directory("FEOX.CMT"); }, false, "is a directory, not a covariance file"},
      {"a file that may not be read",
       [] {
         write_cmt("FEOX.CMT", CovarianceFile{});
         ::chmod("FEOX.CMT", 0);
       },
       true, "cannot be opened: " + std::string(std::strerror(EACCES))},
  };
  // A case run as an ordinary user is left out where no program can be run
  // as that user.
  const std::string no_ordinary_user = why_no_ordinary_user_runs();
  std::string left_out;
  for (const Case& k : cases) {
    if (k.ordinary_user && !no_ordinary_user.empty()) {
      left_out += (left_out.empty() ? "" : ", ") + std::string(k.what);
      continue;
    }
    SCOPED_TRACE(k.what);
    TempDir dir;
    ord_experiment().write("FEOX.EXP");
    write_file("FEOX.ENT", "an earlier file\n");
    k.make();
    // timeout 60 ends a run that waits on the pipe; ordinary_user makes the file's mode 0 take
    // effect.
    const BuiltRun r = run_built("torv2pdb/torv2pdb", "FEOX", "y\n", "timeout 60 ", {}, k.ordinary_user);
    EXPECT_EQ(r.status, EXIT_REFUSED) << r.out << r.err;
    const std::string line = " *** ERROR - Covariance file FEOX.CMT " + k.says + " ***\n";
    const std::size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Covariance file", at + line.size()), std::string::npos) << "one line: " << r.out;
    EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Marquardt factor"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "STOP Run terminated in TORV2PDB statement executed\n");
    // FEOX.ENT keeps its earlier content.
    EXPECT_EQ(read_file("FEOX.ENT"), "an earlier file\n");
  }
  if (!left_out.empty()) GTEST_SKIP() << "left out (" << left_out << "): " << no_ordinary_user;
}

// A phase of 20,000 atoms in ten chains of 2,000 residues: every field keeps
// its value (SEQRES line numbers past 99 in columns 8-10, serial numbers,
// MASTER counts), and gemmi reads every atom and the whole of each sequence.
TEST(PdbProgram, LargePhaseFillsEveryFieldAndGemmiReadsItWhole) {
  TempDir dir;
  static const char* const names[4] = {"ALA", "GLY", "SER", "LEU"};
  std::vector<Mac> atoms;
  for (int c = 0; c < 10; ++c)
    for (int r = 1; r <= 2000; ++r) {
      // Residue names cycle by (r + c) mod 4, and chain c has the letter 'A' + c. x grows with the
      // residue and y with the chain, so no two atoms coincide.
      Mac a = aa(static_cast<int>(atoms.size()) + 1, names[(r + c) % 4], std::string(1, static_cast<char>('A' + c)), r);
      a.x = 0.0001 * r;
      a.y = 0.1 * c;
      atoms.push_back(a);
    }
  mac_experiment(atoms).write("BIG.EXP");
  const RunResult r = run_program_here("BIG", "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = lines_of(read_file("BIG.ENT"));
  for (const std::string& line : lines) {
    // The F**2 label has asterisks of its own.
    if (line.find("F**2") == std::string::npos) {
      EXPECT_EQ(line.find('*'), std::string::npos) << "a field too narrow for its value: " << line;
    }
  }
  const auto seq = starting(lines, "SEQRES");
  // 2000 = 153 x 13 + 11, so each chain takes 154 lines.
  ASSERT_EQ(seq.size(), 10u * 154) << "2,000 residues take 154 lines of 13";
  EXPECT_EQ(seq[99].substr(0, 26), "SEQRES 100 A 2000  ALA GLY") << "line 100 in columns 8-10";
  // The last line holds residues 1988-2000: (1988 + 0) mod 4 = 0 gives ALA, so the line reads ALA
  // GLY SER LEU ALA GLY ... and its first four names are checked.
  EXPECT_EQ(seq[153].substr(0, 35), "SEQRES 154 A 2000  SER LEU ALA GLY ");
  const auto atom_lines = starting(lines, "ATOM  ");
  ASSERT_EQ(atom_lines.size(), 20000u);
  // A TER record after each of the ten chains takes a serial number.
  EXPECT_EQ(col(atom_lines.back(), 7, 11), "20009");
  EXPECT_EQ(starting(lines, "TER").size(), 10u);
  // 42 remarks; then 6 ORIGX and SCALE in columns 46-50 abut the 20000 atoms in 51-55 as "620000";
  // then 10 TER and 1540 SEQRES lines (10 x 154).
  EXPECT_EQ(starting(lines, "MASTER")[0],
            "MASTER       42    0    0    0    0    0    0    620000   10    0 1540");
  if (!have_gemmi()) GTEST_SKIP() << "python3-gemmi is not installed";
  const GemmiView g = read_with_gemmi("BIG.ENT");
  ASSERT_EQ(g.atoms.size(), 20000u);
  EXPECT_EQ(g.atoms.back().serial, 20009);
  ASSERT_EQ(g.seq.size(), 10u);
  for (const auto& [entity, residues] : g.seq) {
    ASSERT_EQ(residues.size(), 2000u) << entity;
    // The first residue, r = 1, is names[(1 + c) mod 4]: GLY when c mod 4 is 0, SER for 1, LEU for
    // 2 and ALA for 3, which fixes c mod 4 for the check below.
    const int chain = residues[0] == "GLY" ? 0 : residues[0] == "SER" ? 1 : residues[0] == "LEU" ? 2 : 3;
    int wrong = 0;
    for (int k = 0; k < 2000; ++k)
      if (residues[static_cast<std::size_t>(k)] != names[(k + 1 + chain) % 4]) ++wrong;
    EXPECT_EQ(wrong, 0) << entity;
  }
}

// Serial numbers past 99999 (TER records count too) do not fit five decimal
// columns: they go on in hybrid-36, which gemmi reads back as the numbers.
TEST(PdbCoordinates, SerialNumbersPastFiveDigitsAreHybrid36) {
  const struct {
    int serial;
    const char* field;
  } cases[] = {{1, "    1"}, {99999, "99999"}, {100000, "A0000"}, {100001, "A0001"}, {100035, "A000Z"},
               {131070, "A0NZ2"}, {1779616, "B0000"}};
  // Past 99999 the field is n - 100000 + 10 x 36^4 in base 36 with digits 0-9 and A-Z. 100000 is
  // A0000 and 100035 is A000Z. 131070 is 31070 past it, = 23 x 1296 + 35 x 36 + 2, so A0NZ2.
  // 1779616 adds 36^4 = 1679616 and gives B0000.
  for (const auto& c : cases) EXPECT_EQ(serial_field(c.serial), c.field) << c.serial;
  if (!have_gemmi()) GTEST_SKIP() << "python3-gemmi is not installed";
  TempDir dir;
  // A file written by hand, so the reader's decoding is checked apart from the program.
  std::string pdb = "CRYST1   10.000   10.000   10.000  90.00  90.00  90.00 P 1           1\n";
  for (const int serial : {99999, 100000, 131070})
    pdb += "HETATM" + serial_field(serial) + "  O   HOH     1       1.000   2.000   3.000  1.00 10.00           O\n";
  write_file("H36.ENT", pdb + "END\n");
  const GemmiView g = read_with_gemmi("H36.ENT");
  ASSERT_EQ(g.atoms.size(), 3u);
  EXPECT_EQ(g.atoms[0].serial, 99999);
  EXPECT_EQ(g.atoms[1].serial, 100000);
  EXPECT_EQ(g.atoms[2].serial, 131070);
}

// A cell that cannot be, or a phase flagged without its records, ends the run
// with one clear line and exit 1 before NAME.ENT is touched.
TEST(PdbProgram, ImpossibleCellOrMissingPhaseRecordsEndTheRunBeforeTheFile) {
  struct Case {
    const char* what;
    std::function<Experiment()> make;
    const char* says;
  };
  auto with_cell = [](double a, double alpha, double beta, double gamma) {
    // Only a and the angles vary; b stays 8 and c stays 9.
    const double cell[6] = {a, 8.0, 9.0, alpha, beta, gamma};
    return ord_experiment(ord_atoms(), cell);
  };
  auto without = [](const std::string& key) {
    Experiment e = ord_experiment();
    std::erase_if(e.recs, [&](const Record& r) { return r.first.rfind(key, 0) == 0; });
    return e;
  };
  // Three angles of 150 give a metric that is not positive definite. A gamma equal to alpha plus
  // beta (110 = 60 + 50) puts the three edges in one plane. A zero edge gives zero volume. The
  // last cases remove records by key prefix.
  const Case cases[] = {
      {"angles 150, 150, 150", [&] { return with_cell(7.5, 150, 150, 150); },
       " **** The cell of phase 1 (7.5, 8, 9, 150, 150, 150) is impossible: its metric is not positive definite - "
       "no PDB file written ****"},
      {"one angle the sum of the other two", [&] { return with_cell(7.5, 60, 50, 110); }, "is impossible"},
      {"a length of zero", [&] { return with_cell(0, 90, 90, 90); }, "is impossible"},
      {"flagged phase without any record", [&] { return without("CRS1"); },
       " **** Phase 1 has no record \"CRS1  ABC   \" in FEOX.EXP - no PDB file written ****"},
      {"phase without its angles", [&] { return without("CRS1  ANGLES"); }, "has no record \"CRS1  ANGLES\""},
      {"phase without its space group", [&] { return without("CRS1  SG SYM"); }, "has no record \"CRS1  SG SYM\""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    k.make().write("FEOX.EXP");
    write_file("FEOX.ENT", "an earlier file\n");
    const RunResult r = run_program_here("FEOX", "");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(k.says), std::string::npos) << r.out;
    // The refusal must come alone, with no text of a singular matrix, a NaN or a symbol error.
    for (const char* never : {"SINGULAR", "NaN", "nan", "Error processing symbol"})
      EXPECT_EQ(r.out.find(never), std::string::npos) << never << "\n" << r.out;
    // FEOX.ENT keeps its earlier content.
    EXPECT_EQ(read_file("FEOX.ENT"), "an earlier file\n");
  }
}

}  // namespace
}  // namespace torv::test
