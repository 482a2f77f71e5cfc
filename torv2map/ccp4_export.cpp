#include "torv2map/ccp4_export.h"

#include <ccp4/ccp4_parser.h>
#include <ccp4/ccp4_program.h>
#include <ccp4/cmaplib.h>
#include <ccp4/csymlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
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

// The largest symmetry table file that is read (the library's own holds
// about 0.3 MB), and its longest line (the library's are below 100
// characters).
constexpr long long TABLES_MAX_BYTES = 64LL << 20;
constexpr int TABLES_LINE = 1024;

// One group of the symmetry tables: its CCP4 number (0 for a setting without
// one), its extended Hermann-Mauguin symbol, its "symop" and "cenop" lines and
// every operation they make (empty when a translation is not a whole twelfth,
// which no group of the suite's symbols has, or a line cannot be read).
struct TableGroup {
  int number = 0;
  std::string symbol;
  std::vector<std::string> symops, cenops;
  std::vector<SymOp> ops;
};

// An operator line of the tables as a 4 x 4 matrix; false when the library
// cannot read it.
bool parse_operator(const std::string& text, float m[4][4]) {
  float rot[1][4][4];
  if (CSym::symfr_driver(text.c_str(), rot) != 1) return false;
  std::memcpy(m, rot[0], sizeof rot[0]);
  return true;
}

// The operations "symop" and "cenop" lines give, each symop with each cenop,
// as group_operations gives the suite's own groups.
std::vector<SymOp> table_operations(const std::vector<std::string>& symops, const std::vector<std::string>& cenops) {
  std::vector<SymOp> ops;
  for (const std::string& s : symops) {
    float r[4][4];
    if (!parse_operator(s, r)) return {};
    for (const std::string& c : cenops) {
      float t[4][4];
      if (!parse_operator(c, t)) return {};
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

// The symmetry records of the map of group G, 80 characters each: every
// symop with every cenop, the cenops outer, the translations added, written
// as the library writes the operators of a group it loads from these lines.
std::string symmetry_records(const TableGroup& g) {
  std::string records;
  for (const std::string& c : g.cenops) {
    float t[4][4];
    parse_operator(c, t);
    for (const std::string& s : g.symops) {
      float r[4][4];
      parse_operator(s, r);
      CSym::ccp4_symop op;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) op.rot[i][j] = r[i][j];
        op.trn[i] = r[i][3] + t[i][3];
      }
      char text[81];
      std::fill(text, text + 80, ' ');
      text[80] = '\0';
      CCP4::rotandtrn_to_symop(text, text + 80, op);
      std::replace(text, text + 80, '\0', ' ');
      records.append(text, 80);
    }
  }
  return records;
}

// The groups of the table file's LINES.
std::vector<TableGroup> parse_tables(const std::vector<std::string>& lines) {
  std::vector<TableGroup> groups;
  TableGroup g;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    std::string rest;
    std::getline(words, rest);
    rest = std::string(trimmed(rest));
    rest.erase(0, rest.find_first_not_of(' '));
    if (word == "begin_spacegroup") {
      g = TableGroup{};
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
      g.symops.push_back(rest);
    } else if (word == "cenop") {
      g.cenops.push_back(rest);
    } else if (word == "end_spacegroup") {
      g.ops = table_operations(g.symops, g.cenops);
      groups.push_back(g);
    }
  }
  return groups;
}

int tables_unit = 11;  // the unit used last

// Reads the lines of the symmetry table file PATH: a regular file only, read
// as an input of lines that the units bound (no line longer than TABLES_LINE,
// no byte past the size the file has when it is opened).  Returns an empty
// text and the lines in LINES, or what is wrong, to follow the file's name.
std::string read_tables(const std::string& path, std::vector<std::string>& lines) {
  FREEUNIT(tables_unit);
  const int iu = tables_unit;
  int ios = 0;
  if (OPEN(iu, path, text_input(TABLES_LINE), &ios) != 0) {
    if (ios == ENOENT) return "cannot be found (set SYMINFO)";
    if (ios == IOS_NOT_REGULAR || ios == EISDIR) return "are " + file_kind(path) + ", not a file of symmetry tables";
    return "cannot be opened (" + io_error_text(ios) + ")";
  }
  std::string problem;
  const long long size = unit_size(iu);
  if (size > TABLES_MAX_BYTES) {
    problem = "are " + std::to_string(size) + " bytes long, more than any file of symmetry tables";
  } else {
    for (std::string line; READ_LINE(iu, line, &ios) == 0;) lines.push_back(line);
    if (ios != IOS_EOF) problem = "cannot be read (" + io_error_text(ios) + ")";
  }
  CLOSE(iu, "KEEP", &ios);
  return problem;
}

// The groups of the symmetry tables, read once for each table file (a file
// that could not be read is tried again at the next export).  The library is
// given what was read here and never reads the tables itself.  Returns an
// empty text, or what is wrong with the tables.
std::string load_tables(const std::string& path, const std::vector<TableGroup>*& groups) {
  static std::string read_from;
  static std::vector<TableGroup> held;
  if (read_from != path || held.empty()) {
    read_from.clear();
    std::vector<std::string> lines;
    if (std::string problem = read_tables(path, lines); !problem.empty()) return problem;
    held = parse_tables(lines);
    if (held.empty()) return "hold no space group";
    read_from = path;
  }
  groups = &held;
  return {};
}

// The group of the tables with CCP4 number N whose operations could be read;
// null for any other number.
const TableGroup* table_group(const std::vector<TableGroup>& groups, int n) {
  if (n <= 0) return nullptr;
  for (const TableGroup& g : groups)
    if (g.number == n && !g.ops.empty()) return &g;
  return nullptr;
}

// The numbered group of the tables whose operations are OPS; null when the
// tables hold none.
const TableGroup* table_group(const std::vector<TableGroup>& groups, const std::vector<SymOp>& ops) {
  for (const TableGroup& g : groups)
    if (g.number > 0 && !g.ops.empty() && g.ops == ops) return &g;
  return nullptr;
}

// A running FNV-1a hash of the densities handed to the library for a map of
// the whole cell, so that the read-back can compare the file with them
// without keeping them.
struct DataHash {
  std::uint64_t h = 14695981039346656037ull;
  void add(const void* data, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
};

// The decoded densities of the COUNT map values from VALUES, into OUT.
void decode_values(const std::int16_t* values, std::int64_t count, float* out) {
  const float rhomin = fmap.RHOMIN, rhorng = fmap.RHORNG;  // not read again after each store
  for (std::int64_t p = 0; p < count; ++p) out[p] = decode_density(values[p], rhomin, rhorng);
}

// The statistics of the densities written, for the header's minimum,
// maximum, mean and rms deviation from the mean (words 20, 21, 22 and 55).
// The sums are made in four lanes, so that one addition need not wait for
// the one before: a section costs a fraction of writing it.
struct DensityStatistics {
  float min = std::numeric_limits<float>::infinity();
  float max = -std::numeric_limits<float>::infinity();
  double sum = 0, sum_squares = 0;
  std::int64_t count = 0;
  void add(const float* v, std::int64_t n) {
    constexpr int LANES = 4;
    float lo[LANES], hi[LANES];
    double s[LANES] = {}, q[LANES] = {};
    std::fill(lo, lo + LANES, min);
    std::fill(hi, hi + LANES, max);
    std::int64_t i = 0;
    for (; i + LANES <= n; i += LANES)
      for (int k = 0; k < LANES; ++k) {
        const float x = v[i + k];
        lo[k] = std::min(lo[k], x);
        hi[k] = std::max(hi[k], x);
        s[k] += x;
        q[k] += static_cast<double>(x) * x;
      }
    for (; i < n; ++i) {
      lo[0] = std::min(lo[0], v[i]);
      hi[0] = std::max(hi[0], v[i]);
      s[0] += v[i];
      q[0] += static_cast<double>(v[i]) * v[i];
    }
    min = *std::min_element(lo, lo + LANES);
    max = *std::max_element(hi, hi + LANES);
    sum += (s[0] + s[1]) + (s[2] + s[3]);
    sum_squares += (q[0] + q[1]) + (q[2] + q[3]);
    count += n;
  }
  double mean() const { return sum / static_cast<double>(count); }
  double rms() const { return std::sqrt(std::max(sum_squares / static_cast<double>(count) - mean() * mean(), 0.0)); }
};

// What the read-back of a written map found: the map as it was written, a
// file that differs from it (or is not all there), or a read that failed with
// the system's error ERROR.
struct ReadBack {
  enum class Found { AsWritten, NotAsWritten, ReadFailed };
  Found found = Found::AsWritten;
  int error = 0;
};

// Reads N bytes at OFF from FD; a read that is interrupted is made again.
ReadBack read_exactly(int fd, char* data, std::size_t n, off_t off) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, data, n, off);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return {ReadBack::Found::ReadFailed, errno};
    if (r == 0) return {ReadBack::Found::NotAsWritten, 0};
    data += r;
    n -= static_cast<std::size_t>(r);
    off += r;
  }
  return {};
}

// The library reports no error of the writes it buffers, and the header goes
// out at the close: the file is read back through the descriptor FD that
// created it and must hold the header's grid, mode, statistics, symmetry
// records and machine stamp and exactly the densities that were given.  The
// densities are read a piece at a time, so that the check needs little
// memory beside the map itself: SAME(first, got, n) tells whether the N
// densities GOT, from density FIRST on, are those given.
ReadBack read_back(int fd, const int dim[3], const std::string& symops, const DensityStatistics& stats,
                   const std::function<bool(std::int64_t, const float*, std::int64_t)>& same) {
  const ReadBack differs{ReadBack::Found::NotAsWritten, 0};
  const std::int64_t points = std::int64_t{dim[0]} * dim[1] * dim[2];
  const std::size_t data = 1024 + symops.size();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {ReadBack::Found::ReadFailed, errno};
  if (static_cast<std::uintmax_t>(st.st_size) != data + 4 * static_cast<std::uintmax_t>(points)) return differs;
  std::string head(data, '\0');
  if (const ReadBack r = read_exactly(fd, head.data(), data, 0); r.found != ReadBack::Found::AsWritten) return r;
  const auto word = [&](std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, head.data() + at, 4);
    return v;
  };
  const auto real = [&](std::size_t at) {
    float v;
    std::memcpy(&v, head.data() + at, 4);
    return v;
  };
  if (word(0) != dim[0] || word(4) != dim[1] || word(8) != dim[2] || word(12) != 2 ||
      word(92) != static_cast<std::int32_t>(symops.size()) || head.compare(1024, symops.size(), symops) != 0)
    return differs;
  if (real(76) != stats.min || real(80) != stats.max || real(84) != static_cast<float>(stats.mean()) ||
      real(216) != static_cast<float>(stats.rms()))
    return differs;
  // The "MAP " word and the machine stamp, written last, by which readers
  // tell the byte order.
  if (head.compare(208, 4, "MAP ") != 0 || (head[212] == 0 && head[213] == 0)) return differs;
  constexpr std::int64_t PIECE = 1 << 16;  // densities read at a time
  std::vector<float> got(static_cast<std::size_t>(std::min(points, PIECE)));
  for (std::int64_t p = 0; p < points;) {
    const std::int64_t n = std::min(points - p, PIECE);
    const off_t at = static_cast<off_t>(data) + static_cast<off_t>(4 * p);
    if (const ReadBack r = read_exactly(fd, reinterpret_cast<char*>(got.data()), static_cast<std::size_t>(4 * n), at);
        r.found != ReadBack::Found::AsWritten)
      return r;
    if (!same(p, got.data(), n)) return differs;
    p += n;
  }
  return {};
}

// The number the map of a phase (not a Patterson map) gets, from its "SG SYM"
// record and the tables' group OWN with the phase's operations OPS (null when
// the tables number no such group): a stored number of that group is taken as
// it stands; any other stored number is refused with its message; the number
// of OWN is then said and stored in the record.  Returns 0 when OWN is null.
int phase_number(int IEXP, int IPHASE, const std::vector<TableGroup>& groups, const TableGroup* own,
                 const std::vector<SymOp>& ops, const std::string& phase_symbol) {
  const std::string key = CRSKEY(IPHASE) + "SG SYM";
  std::string text = blank_text(EXP_TEXTLEN);
  REDEXP(IEXP, key, text);
  int n = 0;
  READ_TEXT(text, "(22X,I5)", {n});
  const TableGroup* stored = table_group(groups, n);
  if (stored != nullptr && stored->ops == ops) return n;

  // A number the tables do not hold gives the map no operators; one whose
  // operators are not the phase's would give the map a symmetry it does not
  // have.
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
  auto refuse = [](const std::string& line) {
    WRITE(TERMINAL_OUT, "(A)", {line});
    note_failed_output();
  };

  // Without its symmetry tables, read whole, no map is written.
  const std::string tables = ccp4_symmetry_tables();
  const std::vector<TableGroup>* groups = nullptr;
  if (const std::string problem = load_tables(tables, groups); !problem.empty())
    return refuse(" **** The CCP4 symmetry tables " + tables + " " + problem + " - no CCP4 map written ****");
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
  const TableGroup* own = table_group(*groups, ops);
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
    n = phase_number(IEXP, IPHASE, *groups, own, ops, phase_symbol);
  }
  const bool whole_cell = n == 0;
  if (whole_cell) {
    const TableGroup* p1 = table_group(*groups, 1);
    if (p1 == nullptr)
      return refuse(" **** The CCP4 symmetry tables hold neither a numbered space group with the operators of " +
                    whose + " nor P 1 - no CCP4 map written ****");
    // A cell grid (from a damaged map header) whose map would have more
    // bytes than can be counted is not written.
    std::int64_t bytes = 4;
    for (const int d : m.MDIV) {
      if (__builtin_mul_overflow(bytes, std::int64_t{d}, &bytes))
        return refuse(" **** The map's cell grid of " + std::to_string(m.MDIV[0]) + " x " +
                      std::to_string(m.MDIV[1]) + " x " + std::to_string(m.MDIV[2]) +
                      " steps is too large for a map of the whole cell - no CCP4 map written ****");
    }
    n = 1;
    WRITE(TERMINAL_OUT, "(A)",
          {" The CCP4 symmetry tables hold no numbered space group with the operators of " + whose +
           " - the map is written for the whole cell in CCP4 space group 1 " + p1->symbol});
  }
  // The group's operators as the symmetry records, from the tables as read
  // above.
  const std::string symops = symmetry_records(*table_group(*groups, n));

  // The library writes the map into a new file beside FILE, created here and
  // reached only through its descriptor (the library opens the path that
  // names the descriptor, never the file's name), put in place of any
  // earlier file only when it is complete.
  std::string temp;
  const int fd = create_beside(file, temp);
  if (fd < 0)
    return refuse(" **** The CCP4 map file " + file + " cannot be created (" + io_error_text(errno) + ") ****");
  const std::string through = "/proc/self/fd/" + std::to_string(fd);
  errno = 0;
  auto* mfile = static_cast<CMap_io::CMMFile*>(CMap_io::ccp4_cmap_open(through.c_str(), O_WRONLY));
  const int opened = errno;
  if (mfile == nullptr) {
    discard_temp_fd(fd, temp);
    return refuse(" **** The CCP4 map file " + file + " cannot be created" +
                  (opened > 0 ? " (" + io_error_text(opened) + ")" : std::string()) + " ****");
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
  for (std::size_t at = 0; at < symops.size(); at += 80) {
    char op[81];
    std::memcpy(op, symops.data() + at, 80);
    op[80] = '\0';
    CMap_io::ccp4_cmap_set_symop(mfile, op);
  }

  // A section of the whole cell holds at each grid point the density RHOPNT
  // gives there (0 where no equivalent lies on the map); it is larger than
  // SECT, which holds a section of the map's own part.
  (void)EXT;  // a row is DIM(1) long: MSTEPS(1), which is EXT(1), or MDIV(1) for the whole cell
  const std::int64_t nxy = static_cast<std::int64_t>(dim[0]) * dim[1];
  std::optional<WorkArray> cell_section;
  if (whole_cell) cell_section.emplace(4 * nxy);
  float* section = whole_cell ? cell_section->reals() : SECT;
  DataHash hash;
  DensityStatistics stats;
  bool failed = false;
  for (int k = 0; k < dim[2] && !failed; ++k) {
    if (whole_cell) {
      for (int j = 0; j < dim[1]; ++j)
        for (int i = 0; i < dim[0]; ++i) {
          float xyz[3];
          cell_grid_point(m.MDIV, i, j, k, xyz);
          RHOPNT(xyz, section[i + static_cast<std::int64_t>(dim[0]) * j]);
        }
      hash.add(section, static_cast<std::size_t>(4 * nxy));
    } else {
      decode_values(m.MAPVAL.data() + nxy * k, nxy, section);
    }
    stats.add(section, nxy);
    failed = CMap_io::ccp4_cmap_write_section(mfile, section) != 1;
  }
  // The library's own figures take 0 for the lowest and highest density
  // before the first section: a map whose densities are all positive would
  // get 0 as its minimum.  It is given those of the densities written.
  CMap_io::ccp4_cmap_set_mapstats(mfile, stats.min, stats.max, stats.sum, stats.sum_squares);
  CMap_io::ccp4_cmap_close(mfile);

  // The densities read back are compared with those written: for the map's
  // own part, with the map's values decoded again; for the whole cell,
  // through the hash made while they were written.
  const std::int64_t points = nxy * dim[2];
  std::vector<float> expected;
  DataHash read_hash;
  const auto same = [&](std::int64_t first, const float* got, std::int64_t count) {
    if (whole_cell) {
      read_hash.add(got, static_cast<std::size_t>(4 * count));
      return first + count < points || read_hash.h == hash.h;
    }
    expected.resize(static_cast<std::size_t>(count));
    decode_values(m.MAPVAL.data() + first, count, expected.data());
    return std::memcmp(got, expected.data(), static_cast<std::size_t>(4 * count)) == 0;
  };
  const ReadBack check = failed ? ReadBack{ReadBack::Found::NotAsWritten, 0} : read_back(fd, dim, symops, stats, same);
  int err = 0;
  if (check.found != ReadBack::Found::AsWritten) {
    discard_temp_fd(fd, temp);
    if (check.found == ReadBack::Found::ReadFailed) err = check.error;
  } else {
    err = publish_temp_fd(fd, temp, file);
  }
  if (check.found != ReadBack::Found::AsWritten || err != 0) {
    const std::string why = err != 0 ? " (" + io_error_text(err) + ")" : std::string();
    refuse(" **** Error writing " + file + why + " - no CCP4 map written ****");
  }
}

}  // namespace torv
