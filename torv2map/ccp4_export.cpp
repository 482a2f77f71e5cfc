#include "torv2map/ccp4_export.h"

#include <ccp4/ccp4_parser.h>
#include <ccp4/ccp4_program.h>
#include <ccp4/cmaplib.h>
#include <ccp4/csymlib.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "crystal/spacegroup.h"
#include "expfile/change_lock.h"
#include "expfile/expfile.h"
#include "expfile/records.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "torv2map/density.h"
#include "torv2map/fourier_map.h"
#include "work/work_arrays.h"

namespace torv {

namespace {

constexpr const char* DEFAULT_SYMINFO = "/usr/share/ccp4/syminfo.lib";

// One group of the symmetry tables: its CCP4 number (0 for a setting without
// one), its extended Hermann-Mauguin symbol and every operation it holds
// (empty when a translation is not a whole twelfth, which no group of the
// suite's symbols has).
struct TableGroup {
  int number = 0;
  std::string symbol;
  std::vector<SymOp> ops;
};

// The operations "symop" and "cenop" lines give, each symop with each cenop,
// as group_operations gives the suite's own groups.
std::vector<SymOp> table_operations(const std::vector<std::string>& symops, const std::vector<std::string>& cenops) {
  auto parse = [](const std::string& text, float m[4][4]) {
    float rot[1][4][4];
    if (CSym::symfr_driver(text.c_str(), rot) != 1) return false;
    std::memcpy(m, rot[0], sizeof rot[0]);
    return true;
  };
  std::vector<SymOp> ops;
  for (const std::string& s : symops) {
    float r[4][4];
    if (!parse(s, r)) return {};
    for (const std::string& c : cenops) {
      float t[4][4];
      if (!parse(c, t)) return {};
      SymOp op;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) op.R[i][j] = static_cast<int>(std::lround(r[i][j]));
        const double twelfths = 12.0 * (static_cast<double>(r[i][3]) + static_cast<double>(t[i][3]));
        const long whole = std::lround(twelfths);
        if (std::abs(twelfths - static_cast<double>(whole)) > 1e-3) return {};
        op.T[i] = static_cast<int>(((whole % 12) + 12) % 12);
      }
      ops.push_back(op);
    }
  }
  std::sort(ops.begin(), ops.end());
  ops.erase(std::unique(ops.begin(), ops.end()), ops.end());
  return ops;
}

// The groups of the symmetry tables, read once for each table file.  The
// library is asked only for the numbers found here: for any other number it
// prints a complaint on standard output and leaks the memory of its search.
const std::vector<TableGroup>& table_groups(const std::string& tables) {
  static std::string read_from;
  static std::vector<TableGroup> groups;
  if (read_from != tables) {
    groups.clear();
    std::ifstream in(tables);
    TableGroup g;
    std::vector<std::string> symops, cenops;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string word;
      words >> word;
      std::string rest;
      std::getline(words, rest);
      rest = std::string(trimmed(rest));
      if (word == "begin_spacegroup") {
        g = TableGroup{};
        symops.clear();
        cenops.clear();
      } else if (word == "symbol") {
        std::istringstream r(rest);
        std::string kind;
        r >> kind;
        if (kind == "ccp4") {
          r >> g.number;
        } else if (kind == "xHM") {
          const std::size_t q1 = rest.find('\''), q2 = rest.find('\'', q1 + 1);
          if (q1 != std::string::npos && q2 != std::string::npos) g.symbol = rest.substr(q1 + 1, q2 - q1 - 1);
        }
      } else if (word == "symop") {
        symops.push_back(rest);
      } else if (word == "cenop") {
        cenops.push_back(rest);
      } else if (word == "end_spacegroup") {
        g.ops = table_operations(symops, cenops);
        groups.push_back(g);
      }
    }
    read_from = tables;
  }
  return groups;
}

// The group of the tables with CCP4 number N; null for a number they do not
// hold.
const TableGroup* table_group(int n) {
  if (n <= 0) return nullptr;
  for (const TableGroup& g : table_groups(ccp4_symmetry_tables()))
    if (g.number == n) return &g;
  return nullptr;
}

// The numbered group of the tables whose operations are OPS; null when the
// tables hold none.
const TableGroup* table_group(const std::vector<SymOp>& ops) {
  for (const TableGroup& g : table_groups(ccp4_symmetry_tables()))
    if (g.number > 0 && !g.ops.empty() && g.ops == ops) return &g;
  return nullptr;
}

// A space group loaded by the library, freed by the library when its owner
// goes, on every path out (a stop thrown included).
struct FreeSpacegroup {
  void operator()(CSym::CCP4SPG* spg) const { CSym::ccp4spg_free(&spg); }
};
using Spacegroup = std::unique_ptr<CSym::CCP4SPG, FreeSpacegroup>;

// The library's group with CCP4 number N; null for a number the tables do not
// hold.
Spacegroup load_spacegroup(int n) {
  if (table_group(n) == nullptr) return nullptr;
  return Spacegroup(CSym::ccp4spg_load_by_ccp4_num(n));
}

// A running FNV-1a hash of the densities handed to the library, so that the
// read-back can compare the file with them without keeping them.
struct DataHash {
  std::uint64_t h = 14695981039346656037ull;
  void add(const void* data, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
};

// The library reports no error of the writes it buffers, and the header goes
// out at the close: the file is read back and must hold the header's grid,
// mode, symmetry records and machine stamp and exactly the densities that
// were given (their hash WRITTEN).  The densities are read a piece at a time,
// so that the check needs little memory beside the map itself.  Returns 0 when
// the file holds all of it, the system's error number of a read that failed,
// or -1.
int written_whole(const std::string& temp, const int dim[3], const std::string& symops, std::uint64_t written) {
  std::ifstream in(temp, std::ios::binary);
  // A read that fails (rather than one that finds the file too short) names
  // its error.
  const auto unread = [&in] { return in.bad() && errno > 0 ? errno : -1; };
  const std::int64_t points = std::int64_t{dim[0]} * dim[1] * dim[2];
  const std::size_t data = 1024 + symops.size();
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(temp, ec);
  if (!in || ec || size != data + 4 * static_cast<std::uintmax_t>(points)) return -1;
  std::string head(data, '\0');
  if (!in.read(head.data(), static_cast<std::streamsize>(data))) return unread();
  const auto word = [&](std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, head.data() + at, 4);
    return v;
  };
  if (word(0) != dim[0] || word(4) != dim[1] || word(8) != dim[2] || word(12) != 2 ||
      word(92) != static_cast<std::int32_t>(symops.size()) || head.compare(1024, symops.size(), symops) != 0)
    return -1;
  // The "MAP " word and the machine stamp, written last, by which readers
  // tell the byte order.
  if (head.compare(208, 4, "MAP ") != 0 || (head[212] == 0 && head[213] == 0)) return -1;
  constexpr std::int64_t PIECE = 1 << 16;  // densities read at a time
  std::vector<float> got(static_cast<std::size_t>(std::min(points, PIECE)));
  DataHash hash;
  for (std::int64_t p = 0; p < points;) {
    const std::int64_t n = std::min(points - p, PIECE);
    if (!in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(4 * n))) return unread();
    hash.add(got.data(), static_cast<std::size_t>(4 * n));
    p += n;
  }
  return hash.h == written ? 0 : -1;
}

// The number the map of a phase (not a Patterson map) gets, from its "SG SYM"
// record and the tables' group OWN with the phase's operations OPS (null when
// the tables number no such group): a stored number of that group is taken as
// it stands; any other stored number is refused with its message; the number
// of OWN is then said and stored in the record.  Returns 0 when OWN is null.
int phase_number(int IEXP, int IPHASE, const TableGroup* own, const std::vector<SymOp>& ops,
                 const std::string& phase_symbol) {
  const std::string key = CRSKEY(IPHASE) + "SG SYM";
  std::string text = blank_text(EXP_TEXTLEN);
  REDEXP(IEXP, key, text);
  int n = 0;
  READ_TEXT(text, "(22X,I5)", {n});
  const TableGroup* stored = table_group(n);
  if (stored != nullptr && stored->ops == ops) return n;

  // A number the library does not know would end the process inside it; one
  // whose operators are not the phase's would give the map a symmetry it does
  // not have.
  const std::string phase =
      "the phase's " + phase_symbol + (own != nullptr ? " (CCP4 number " + std::to_string(own->number) + ")" : "");
  if (n != 0 && stored == nullptr)
    WRITE(TERMINAL_OUT, "(A,I0,A)",
          {" **** The CCP4 space group number ", n,
           " stored for the phase is not known to the CCP4 library - it is not used ****"});
  else if (n != 0)
    WRITE(TERMINAL_OUT, "(A,I0,4A)",
          {" **** The CCP4 space group number ", n, " stored for the phase is ", stored->symbol, ", not ",
           phase + " - it is not used ****"});
  if (own == nullptr) return 0;

  WRITE(TERMINAL_OUT, "(A,I0,2A)", {" The map is written with the symmetry of CCP4 space group ", own->number, " ",
                                    own->symbol});
  if (can_store(IEXP, "the space group number")) {
    // One record write, under the lock, into the record as it now stands,
    // and only where it still holds what was read above: a record that
    // another run changed meanwhile is that run's, and this number may not
    // fit it (the next export finds the number anew).
    const ChangeLock lock(IEXP);
    std::string now = blank_text(EXP_TEXTLEN);
    REDEXP(IEXP, key, now);
    if (now == text) {
      std::string number(5, ' ');
      WRITE_TEXT(number, "(I5)", {own->number});
      set_cols(text, 23, 27, number);
      WRITEXP(IEXP, key, text);
    }
  }
  return own->number;
}

}  // namespace

std::string ccp4_symmetry_tables() {
  const char* syminfo = std::getenv("SYMINFO");
  const char* clibd = std::getenv("CLIBD");
  if ((syminfo == nullptr || *syminfo == '\0') && (clibd == nullptr || *clibd == '\0')) {
    setenv("SYMINFO", DEFAULT_SYMINFO, 1);
    syminfo = std::getenv("SYMINFO");
  }
  if (syminfo != nullptr && *syminfo != '\0') return syminfo;
  return std::string(clibd) + "/syminfo.lib";
}

void WRTCP4(int IEXP, std::string_view TITLE, int IPHASE, std::string_view MAPTYP, const float ABC[3],
            const float ANG[3], const int EXT[3], float* SECT) {
  const FMAP& m = fmap;
  const std::string file = export_file(IEXP, MAPTYP, ".map");

  // Without its symmetry tables the library cannot write a map.
  const std::string tables = ccp4_symmetry_tables();
  if (!file_exists(tables)) {
    WRITE(TERMINAL_OUT, "(3A)",
          {" **** The CCP4 symmetry tables ", tables, " cannot be found (set SYMINFO) - no CCP4 map written ****"});
    note_failed_output();
    return;
  }
  CCP4::ccp4VerbosityLevel(0);

  std::string label = fixed_text(TITLE, 80);
  const float CELL[6] = {ABC[0], ABC[1], ABC[2], ANG[0], ANG[1], ANG[2]};

  // The symmetry the program itself uses for the map: the phase's group, or
  // for a Patterson map its Laue group without translations.  The map gets
  // the number of the tables' group with those operations; where the tables
  // number none (the settings with the origin at a centre of symmetry of the
  // groups that have two origins, among others), a reader that takes the
  // group by its number would place the symmetry elements wrongly, so the map
  // covers the whole cell in P 1 instead.
  const std::vector<SymOp> ops = group_operations(map_sgdata);
  const TableGroup* own = table_group(ops);
  std::string phase_symbol(trimmed(map_symbol));
  phase_symbol.erase(0, phase_symbol.find_first_not_of(' '));
  const bool patterson = MAPTYP == "PTSN" || MAPTYP == "DPTS";
  const std::string whose = (patterson ? "the Patterson map of " : "") + phase_symbol;

  int n = 0;
  if (patterson) {
    // The phase's number is not the map's: nothing is read or stored.
    if (own != nullptr) {
      n = own->number;
      WRITE(TERMINAL_OUT, "(A,I0,2A)",
            {" The Patterson map is written with the symmetry of CCP4 space group ", n, " ", own->symbol});
    }
  } else {
    n = phase_number(IEXP, IPHASE, own, ops, phase_symbol);
  }
  const bool whole_cell = n == 0;
  if (whole_cell) {
    const TableGroup* p1 = table_group(1);
    if (p1 == nullptr) {
      WRITE(TERMINAL_OUT, "(A)",
            {" **** The CCP4 symmetry tables hold neither a numbered space group with the operators of " + whose +
             " nor P 1 - no CCP4 map written ****"});
      note_failed_output();
      return;
    }
    // A cell grid (from a damaged map header) whose map would have more
    // bytes than can be counted is not written.
    std::int64_t bytes = 4;
    for (const int d : m.MDIV) {
      if (__builtin_mul_overflow(bytes, std::int64_t{d}, &bytes)) {
        WRITE(TERMINAL_OUT, "(A)",
              {" **** The map's cell grid of " + std::to_string(m.MDIV[0]) + " x " + std::to_string(m.MDIV[1]) +
               " x " + std::to_string(m.MDIV[2]) + " steps is too large for a map of the whole cell - no CCP4 " +
               "map written ****"});
        note_failed_output();
        return;
      }
    }
    n = 1;
    WRITE(TERMINAL_OUT, "(A)",
          {" The CCP4 symmetry tables hold no numbered space group with the operators of " + whose +
           " - the map is written for the whole cell in CCP4 space group 1 " + p1->symbol});
  }
  Spacegroup spg = load_spacegroup(n);

  // The library writes the map under a new name beside FILE, put in place of
  // any earlier file only when it is complete.
  std::string temp;
  const int made = make_temp_file(file, temp);
  auto* mfile =
      made == 0 ? static_cast<CMap_io::CMMFile*>(CMap_io::ccp4_cmap_open(temp.c_str(), O_WRONLY)) : nullptr;
  if (mfile == nullptr) {
    if (made == 0) discard_temp_file(temp);
    WRITE(TERMINAL_OUT, "(3A)", {" **** The CCP4 map file ", file, " cannot be created ****"});
    note_failed_output();
    return;
  }
  // The map's own part of the cell, or the whole cell from its origin.
  const int origin[3] = {whole_cell ? 0 : m.MSTART[0], whole_cell ? 0 : m.MSTART[1], whole_cell ? 0 : m.MSTART[2]};
  const int* dim = whole_cell ? m.MDIV : m.MSTEPS;
  const int order[3] = {1, 2, 3};
  CMap_io::ccp4_cmap_set_cell(mfile, CELL);
  CMap_io::ccp4_cmap_set_grid(mfile, m.MDIV);
  CMap_io::ccp4_cmap_set_origin(mfile, origin);
  CMap_io::ccp4_cmap_set_dim(mfile, dim);
  CMap_io::ccp4_cmap_set_order(mfile, order);
  CMap_io::ccp4_cmap_set_datamode(mfile, 2);
  CMap_io::ccp4_cmap_set_spacegroup(mfile, n);
  CMap_io::ccp4_cmap_set_title(mfile, label.c_str());
  // The group's operators as the symmetry records: 80 characters each.
  std::string symops;
  for (int i = 0; i < spg->nsymop; ++i) {
    char op[81];
    std::fill(op, op + 80, ' ');
    op[80] = '\0';
    CCP4::rotandtrn_to_symop(op, op + 80, spg->symop[i]);
    for (int c = 0; c < 80; ++c)
      if (op[c] == '\0') op[c] = ' ';
    CMap_io::ccp4_cmap_set_symop(mfile, op);
    symops.append(op, 80);
  }
  spg.reset();  // not needed for the sections

  // A section of the whole cell holds at each grid point the density RHOPNT
  // gives there (0 where no equivalent lies on the map); it is larger than
  // SECT, which holds a section of the map's own part.
  (void)EXT;  // a row is DIM(1) long: MSTEPS(1), which is EXT(1), or MDIV(1) for the whole cell
  const std::int64_t nxy = static_cast<std::int64_t>(dim[0]) * dim[1];
  std::optional<WorkArray> cell_section;
  if (whole_cell) cell_section.emplace(4 * nxy);
  float* section = whole_cell ? cell_section->reals() : SECT;
  DataHash hash;
  bool failed = false;
  for (int k = 0; k < dim[2] && !failed; ++k) {
    if (whole_cell) {
      for (int j = 0; j < dim[1]; ++j)
        for (int i = 0; i < dim[0]; ++i) {
          float xyz[3];
          cell_grid_point(m.MDIV, i, j, k, xyz);
          RHOPNT(xyz, section[i + static_cast<std::int64_t>(dim[0]) * j]);
        }
    } else {
      const std::int16_t* values = m.MAPVAL.data() + nxy * k;
      for (std::int64_t p = 0; p < nxy; ++p) section[p] = decode_density(values[p], m.RHOMIN, m.RHORNG);
    }
    hash.add(section, static_cast<std::size_t>(4 * nxy));
    failed = CMap_io::ccp4_cmap_write_section(mfile, section) != 1;
  }
  CMap_io::ccp4_cmap_close(mfile);

  int err = failed ? -1 : written_whole(temp, dim, symops, hash.h);
  if (err != 0) {
    discard_temp_file(temp);
  } else {
    err = publish_temp_file(temp, file);
  }
  if (err != 0) {
    const std::string why = err > 0 ? " (" + io_error_text(err) + ")" : std::string();
    WRITE(TERMINAL_OUT, "(4A)", {" **** Error writing ", file, why, " - no CCP4 map written ****"});
    note_failed_output();
  }
}

}  // namespace torv
