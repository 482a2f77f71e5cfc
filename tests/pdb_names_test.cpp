// The PDB export as other programs read its output: atom names in the columns
// every PDB reader expects (read back with python3-gemmi), and the warning
// for variances that a covariance file cannot rightly hold.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/text.h"
#include "support/covariance_file.h"
#include "support/fixtures.h"

namespace torv::test {
namespace {

std::vector<std::string> atom_lines(const std::string& ent) {
  std::vector<std::string> out;
  for (const std::string& l : lines_of(ent))
    if (l.rfind("ATOM  ", 0) == 0 || l.rfind("HETATM", 0) == 0) out.push_back(l);
  return out;
}

std::string printed(const char* layout, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, layout, v);
  return buf;
}

// An experiment of one phase of type PHTYP in a cubic cell of 10 A, space
// group P 1, with the atom records given (key, text) and no histograms.
std::vector<Record> one_phase(int phtyp, const std::vector<Record>& atoms, int natom) {
  std::vector<Record> r = {
      {"     VERSION", "    6"},
      {"      DESCR ", "  Atom names"},
      {" EXPR NPHAS ", "    " + std::to_string(phtyp) + "    0    0    0    0    0    0    0    0"},
      {" EXPR  NHST ", "    0"},
      {"CRS1  ABC   ", "   10.0000   10.0000   10.0000"},
      {"CRS1  ANGLES", "    90.000    90.000    90.000"},
      {"CRS1  SG SYM", "  P 1"},
      {"CRS1   NATOM", printed("%5.0f", natom)},
  };
  r.insert(r.end(), atoms.begin(), atoms.end());
  r.emplace_back("ZZZZZZZZZZZZ", "  Last EXP file record");
  return r;
}

// The two records of atom N of an ordinary phase: type, position, site
// fraction and label; isotropic U.
std::vector<Record> ordinary_atom(int n, const std::string& type, const std::string& label, double x) {
  char key[16], a[80], b[80];
  std::snprintf(key, sizeof key, "CRS1  AT%3d", n);
  std::snprintf(a, sizeof a, "  %-8s%10.5f%10.5f%10.5f%10.5f%-8s   1    ", type.c_str(), x, 0.25, 0.5, 1.0,
                label.c_str());
  std::snprintf(b, sizeof b, "%-62s%s", "   0.02000", "I   ");
  return {{std::string(key) + "A", a}, {std::string(key) + "B", b}};
}

// The record of atom N of a macromolecular phase, in residue ASN 12 of
// chain A (as the hydrogens of its amide are), full occupancy.
Record asn_atom(int n, const std::string& type, const std::string& name, double x) {
  char key[16], text[80];
  std::snprintf(key, sizeof key, "CRS1  AT%04X", n);
  std::snprintf(text, sizeof text, "  %-8s%6.4f%8.5f%8.5f%8.5f%6.4f%-5s%-3s%2s%4dNNNNNN", type.c_str(), 1.0, x, 0.2,
                0.3, 0.02, name.c_str(), "ASN", " A", 12);
  return {key, text};
}

bool have_gemmi() { return std::system("/usr/bin/python3 -c 'import gemmi' > /dev/null 2>&1") == 0; }

// The atoms of a PDB file as gemmi reads them: name|element|altloc|residue|chain|number.
std::vector<std::string> gemmi_atoms(const std::string& file) {
  const std::string cmd =
      "/usr/bin/python3 " TORV_SOURCE_DIR "/tests/oracle/pdb_atom_names.py " + file + " > gemmi.txt 2> gemmi.err";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file("gemmi.err");
  std::vector<std::string> out;
  for (const std::string& l : lines_of(read_file("gemmi.txt")))
    if (l.rfind("ATOM ", 0) == 0) out.push_back(l.substr(5));
  return out;
}

// ---------------------------------------------------------------------------
// Atom names

struct NameCase {
  const char* type;     // element symbol first, as the atom record holds it
  const char* name;     // atom name, 1 to 4 characters
  const char* columns;  // columns 13-17 of the atom record
  const char* element;  // as gemmi names it
};

// One-letter elements: names of up to three characters from column 14, four
// from column 13; two-letter elements from column 13.  Column 17 (the
// alternate location) stays blank in every case.  The element symbol stands
// right-justified in columns 77-78.
const NameCase NAME_CASES[] = {
    {"N", "N", " N   ", "N"},         {"C", "CA", " CA  ", "C"},       {"N", "ND2", " ND2 ", "N"},
    {"H", "HD21", "HD21 ", "H"},      {"H", "HD22", "HD22 ", "H"},     {"H", "H10A", "H10A ", "H"},
    {"FE", "FE", "FE   ", "Fe"},      {"CL", "CL1", "CL1  ", "Cl"},    {"ZN", "ZN1A", "ZN1A ", "Zn"},
    {"C", "C1'", " C1' ", "C"},       {"SE", "S", "S    ", "Se"},
    // Types that hold more than the symbol: a charge, the valence mark.
    {"O-2", "O1", " O1  ", "O"},     {"FE+3", "FE", "FE   ", "Fe"}, {"CV", "C2", " C2  ", "C"},
};

// The atoms of NAME_CASES in the records of phase type PHTYP: a
// macromolecular phase puts them all in residue ASN 12 of chain A; another
// phase has labels and no residues.
std::vector<Record> name_case_atoms(int phtyp) {
  std::vector<Record> atoms;
  int n = 0;
  for (const NameCase& k : NAME_CASES) {
    ++n;
    if (phtyp != 4) {
      for (const Record& rec : ordinary_atom(n, k.type, k.name, 0.01 * n)) atoms.push_back(rec);
      continue;
    }
    atoms.push_back(asn_atom(n, k.type, k.name, 0.01 * n));
  }
  return atoms;
}

TEST(PdbAtomNames, NamesStandInTheirColumnsAndReadBackWhole) {
  struct Phase {
    int phtyp;
    const char* residue;  // columns 18-22 of every atom record
    const char* read;     // residue, chain and number as gemmi reads them
  };
  const bool gemmi = have_gemmi();
  for (const Phase& p : {Phase{4, "ASN A", "|ASN|A|12"}, Phase{1, "     ", "|||0"}}) {
    TempDir dir;
    write_exp("NAMES.EXP", one_phase(p.phtyp, name_case_atoms(p.phtyp), static_cast<int>(std::size(NAME_CASES))));
    const BuiltRun r = run_built("torv2pdb/torv2pdb", "NAMES", "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::vector<std::string> lines = atom_lines(read_file("NAMES.ENT"));
    ASSERT_EQ(lines.size(), std::size(NAME_CASES)) << "phase type " << p.phtyp;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const NameCase& k = NAME_CASES[i];
      EXPECT_EQ(cols(lines[i], 12, 22), std::string(" ") + k.columns + p.residue) << k.name << " " << p.phtyp;
      std::string symbol = k.element;
      for (char& c : symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(cols(lines[i], 77, 78), symbol.size() == 1 ? " " + symbol : symbol) << k.name << " " << p.phtyp;
    }

    if (!gemmi) continue;
    const std::vector<std::string> read = gemmi_atoms("NAMES.ENT");
    ASSERT_EQ(read.size(), std::size(NAME_CASES)) << "phase type " << p.phtyp;
    for (std::size_t i = 0; i < read.size(); ++i) {
      const NameCase& k = NAME_CASES[i];
      EXPECT_EQ(read[i], std::string(k.name) + "|" + k.element + "|-" + p.read) << "phase type " << p.phtyp;
    }
  }
  if (!gemmi) GTEST_SKIP() << "python3-gemmi is not installed";
}

// ---------------------------------------------------------------------------
// A title holding a line end and escape sequences

TEST(PdbTitle, LineEndsAndEscapesInTheTitleForgeNoRecord) {
  TempDir dir;
  // Written raw, the title would end the TITLE line and add an atom.
  const std::string forged = "ATOM      3  C   LIG A   1       1.000   2.000   3.000";
  std::vector<Record> atoms = ordinary_atom(1, "C", "C1", 0.1);
  for (const Record& rec : ordinary_atom(2, "O", "O2", 0.2)) atoms.push_back(rec);
  std::vector<Record> exp = one_phase(1, atoms, 2);
  exp[1].second = "  T\r\n" + forged + "\x1b[2J\x7f";
  write_exp("TITLE.EXP", exp);
  const BuiltRun r = run_built("torv2pdb/torv2pdb", "TITLE", "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (char c : r.out) EXPECT_TRUE(!is_control_char(c) || c == '\n' || c == '\a') << static_cast<int>(c);

  const std::string ent = read_file("TITLE.ENT");
  const std::vector<std::string> lines = lines_of(ent);
  ASSERT_FALSE(lines.empty());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], fixed_text("TITLE     T  " + forged + " [2J", 80));
  for (const std::string& l : lines)
    for (char c : l) EXPECT_FALSE(is_control_char(c)) << l;
  EXPECT_EQ(atom_lines(ent).size(), 2u);

  if (!have_gemmi()) GTEST_SKIP() << "python3-gemmi is not installed";
  EXPECT_EQ(gemmi_atoms("TITLE.ENT"), (std::vector<std::string>{"C1|C|-|||0", "O2|O|-|||0"}));
}

// ---------------------------------------------------------------------------
// Variances the covariance file cannot rightly hold

// Three atoms C1, O2, N3 of an ordinary phase (or three of a macromolecular
// phase); each has its site fraction, x, y, z and U refined, one parameter
// per variable.
const char* const LABELS[3] = {"C1", "O2", "N3"};
const char* const CODES[5] = {"FRAC", "X   ", "Y   ", "Z   ", "UISO"};
// Variances giving esds 0.01 (site fraction), 0.010 A (each axis of the
// 10 A cell) and 8 pi^2 x 0.001 = 0.08 (B).
const double VARIANCES[5] = {1e-4, 1e-6, 1e-6, 1e-6, 1e-6};
const std::string SOUND = "   0.010   0.010   0.010  0.01  0.08";

// A value in the matrix: variable of (atom, code) and (atom2, code2).
struct Entry {
  int atom, code, atom2, code2;
  double value;
};

struct VarianceCase {
  const char* what;
  std::vector<Entry> entries;
  std::vector<std::string> sigatm;  // columns 31-66 of each atom's SIGATM
  std::vector<std::string> named;   // as the warning names the atoms
  int phtyp = 1;                    // 4: the atoms HD21, HD22, N of residue ASN 12 of chain A
};

// The three atoms of a variance case and the names of their parameters.
std::vector<Record> variance_atoms(int phtyp, std::vector<std::string>& pname) {
  static const char* const MAC_LABELS[3] = {"HD21", "HD22", "N"};
  static const char* const MAC_CODES[5] = {"FRA", "X  ", "Y  ", "Z  ", "UIS"};
  std::vector<Record> atoms;
  for (int a = 0; a < 3; ++a) {
    const std::string label = phtyp == 4 ? MAC_LABELS[a] : LABELS[a];
    if (phtyp == 4) {
      atoms.push_back(asn_atom(a + 1, label.substr(0, 1), label, 0.1 * (a + 1)));
    } else {
      for (const Record& rec : ordinary_atom(a + 1, label.substr(0, 1), label, 0.1 * (a + 1))) atoms.push_back(rec);
    }
    for (int c = 0; c < 5; ++c) {
      char name[16];
      if (phtyp == 4)
        std::snprintf(name, sizeof name, "1%04X%s", a + 1, MAC_CODES[c]);
      else
        std::snprintf(name, sizeof name, "1%3d%s", a + 1, CODES[c]);
      pname.push_back(name);
    }
  }
  return atoms;
}

TEST(PdbCovarianceWarning, NegativeAndNonFiniteVariancesAreNamedAndWrittenAsUnrefined) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const VarianceCase cases[] = {
      {"sound matrix", {}, {SOUND, SOUND, SOUND}, {}},
      {"negative variance of x", {{0, 1, 0, 1, -1e-6}}, {"   0.000   0.010   0.010  0.01  0.08", SOUND, SOUND},
       {"C1 (X)"}},
      {"NaN U and infinite site fraction of two atoms",
       {{1, 4, 1, 4, nan}, {2, 0, 2, 0, inf}},
       {SOUND, "   0.010   0.010   0.010  0.01  0.00", "   0.010   0.010   0.010  0.00  0.08"},
       {"O2 (UISO)", "N3 (FRAC)"}},
      {"negative infinity and NaN on two axes of one atom",
       {{2, 1, 2, 1, -inf}, {2, 3, 2, 3, nan}},
       {SOUND, SOUND, "   0.000   0.010   0.000  0.01  0.08"},
       {"N3 (X,Z)"}},
      // The variances are sound but the covariance of x and y is not a
      // number: no coordinate esd of the atom can be formed.
      {"NaN covariance of x and y", {{0, 1, 0, 2, nan}}, {"   0.000   0.000   0.000  0.01  0.08", SOUND, SOUND},
       {"C1 (X,Y,Z)"}},
      {"macromolecular atoms are named with their residue",
       {{0, 1, 0, 1, nan}, {1, 4, 1, 4, -1e-6}},
       {"   0.000   0.010   0.010  0.01  0.08", "   0.010   0.010   0.010  0.01  0.00", SOUND},
       {"HD21 ASN A 12 (X)", "HD22 ASN A 12 (UISO)"},
       4},
  };
  for (const VarianceCase& k : cases) {
    TempDir dir;
    CovarianceFile f;
    std::vector<Record> exp = one_phase(k.phtyp, variance_atoms(k.phtyp, f.pname), 3);
    exp.insert(exp.end() - 1, {{"  GNLS CDAT1", "  MARQ 2.0"}, {"  GNLS  RUN ", std::string(43, ' ') + "   1"}});
    write_exp("VAR.EXP", exp);

    f.nvar = 15;
    f.matrix.assign(15 * 15, 0.0);
    for (int v = 0; v < 15; ++v) {
      f.matrix[v * 15 + v] = VARIANCES[v % 5];
      f.coefs.push_back({v + 1, v + 1, 1.0f});
    }
    for (const Entry& e : k.entries) {
      const int v = 5 * e.atom + e.code, w = 5 * e.atom2 + e.code2;
      f.matrix[v * 15 + w] = e.value;
      f.matrix[w * 15 + v] = e.value;
    }
    write_cmt("VAR.CMT", f);

    const BuiltRun r = run_built("torv2pdb/torv2pdb", "VAR", "y\n");
    ASSERT_EQ(r.status, 0) << k.what << "\n" << r.out << r.err;
    const std::string ent = read_file("VAR.ENT");
    std::vector<std::string> sig;
    for (const std::string& l : lines_of(ent))
      if (l.rfind("SIGATM", 0) == 0) sig.push_back(cols(l, 31, 66));
    EXPECT_EQ(sig, k.sigatm) << k.what;

    // One warning naming every atom affected, and the count in the summary.
    const std::string warning = " *** WARNING - The covariance file gives negative or non-finite variances ***\n";
    const std::string count = " Atoms with negative or non-finite variances (esds 0):";
    if (k.named.empty()) {
      EXPECT_EQ(r.out.find(warning), std::string::npos) << k.what << "\n" << r.out;
      EXPECT_EQ(r.out.find(count), std::string::npos) << k.what << "\n" << r.out;
    } else {
      const std::size_t at = r.out.find(warning);
      ASSERT_NE(at, std::string::npos) << k.what << "\n" << r.out;
      EXPECT_EQ(r.out.find(warning, at + 1), std::string::npos) << k.what;
      std::string names = "  ";
      for (std::size_t i = 0; i < k.named.size(); ++i) names += " " + k.named[i] + (i + 1 < k.named.size() ? ";" : "");
      EXPECT_NE(r.out.find(warning +
                           " Their esds are written as 0, as for values not refined, for the atoms:\n" + names +
                           "\n Range of esds on Cartesian coordinates and RMS\n"),
                std::string::npos)
          << k.what << "\n" << r.out;
      EXPECT_NE(r.out.find(count + printed("%6.0f", static_cast<double>(k.named.size())) + "\n"), std::string::npos)
          << k.what << "\n" << r.out;
    }
    for (const std::string& l : lines_of(ent))
      if (l.rfind("SIGATM", 0) == 0 || l.rfind("ATOM  ", 0) == 0 || l.rfind("HETATM", 0) == 0) {
        EXPECT_EQ(l.find('*'), std::string::npos) << k.what << "\n" << l;
      }
    for (const char* bad : {"nan", "NaN", "NAN", "inf", "Inf", "INF"})
      EXPECT_EQ((ent + r.out).find(bad), std::string::npos) << k.what << ": " << bad << "\n" << r.out << ent;
  }
}

}  // namespace
}  // namespace torv::test
