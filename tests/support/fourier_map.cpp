/*
 * Builds Fourier map files byte by byte for the tests, along with the experiment records that name
 * them, and reads maps and exports back for checking. map_in_sections reorders a density given in
 * x, y, z into file-axis order. write_fourier_map then writes fixed-length records: a text record,
 * a header record, and each section split into records of at most 8191 reals. patch_map_header can
 * afterwards overwrite header words that the writer cannot produce. decoded_density and
 * interpolate_map read the map held in fmap, so they only make sense after a map has been loaded
 * there (read_map is the loader here). The DSN6 and CCP4 helpers check files written by the
 * exports.
 */
#include "support/fourier_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "expfile/expfile.h"
#include "torv2map/fourier_map.h"
#include "work/work_arrays.h"

namespace torv::test {

namespace {

// Stores v in native byte order at byte offset 4 * word, so rec must already hold at least word +
// 1 words.
void put_int(std::vector<unsigned char>& rec, int word, std::int32_t v) {
  std::memcpy(rec.data() + 4 * word, &v, 4);
}
void put_real(std::vector<unsigned char>& rec, int word, float v) { std::memcpy(rec.data() + 4 * word, &v, 4); }

// Cuts or space-pads to exactly len characters so that fixed-width fields keep their columns:
// padded("Test phase", 66) gets 56 trailing blanks.
std::string padded(const std::string& s, std::size_t len) {
  std::string out = s.substr(0, std::min(len, s.size()));
  out.resize(len, ' ');
  return out;
}

}  // namespace

// Section points are capped at 8191, plus two unused words, but the length never drops below the
// 35 words of record 1 (66 + 66 + 4 characters is 34 words, plus one unused word): npts 25 gives
// 35, npts 10000 gives 8193.
int fourier_record_words(int npts) { return std::max(std::min(npts, 8191) + 2, 35); }

// With isect 1 the file axes hold y, z, x, so file_axis_of(1, 0) is 2; with isect 3 each file axis
// is the crystal axis itself. The result is -1 only for an xyz outside 0 to 2.
int file_axis_of(int isect, int xyz) {
  // File axis a holds crystal axis (a + isect) mod 3.
  for (int a = 0; a < 3; ++a)
    if ((a + isect) % 3 == xyz) return a;
  return -1;
}

FourierMapSpec map_in_sections(int isect, const int mdiv[3], const int mstart[3], const int msteps[3],
                               const std::function<float(int, int, int)>& rho) {
  FourierMapSpec s;
  s.isect = isect;
  // File axis a takes the grid of crystal axis (a + isect) mod 3; isect 1 makes x the last file
  // axis, so sections run along x.
  for (int a = 0; a < 3; ++a) {
    const int x = (a + isect) % 3;
    s.div[a] = mdiv[x];
    s.start[a] = mstart[x];
    s.n[a] = msteps[x];
  }
  // A zero count on any axis leaves the map empty and rho is never called.
  s.values.resize(static_cast<std::size_t>(s.n[0]) * s.n[1] * s.n[2]);
  std::size_t p = 0;
  // k is outermost and i innermost, which gives the first-file-axis-fastest order that
  // FourierMapSpec requires.
  for (int k = 0; k < s.n[2]; ++k)
    for (int j = 0; j < s.n[1]; ++j)
      for (int i = 0; i < s.n[0]; ++i) {
        int off[3];
        const int file_off[3] = {i, j, k};
        // Scatters the file offsets back to crystal axes before calling rho: with isect 1, file
        // (i, j, k) becomes x = k, y = i, z = j.
        for (int a = 0; a < 3; ++a) off[(a + isect) % 3] = file_off[a];
        s.values[p++] = rho(off[0], off[1], off[2]);
      }
  return s;
}

int write_fourier_map(const std::filesystem::path& file, const FourierMapSpec& opts) {
  const int npts = opts.n[0] * opts.n[1];
  // A nonzero nwords in the spec replaces the program's choice, so a test can write records that
  // are too short or too long.
  const int nwords = opts.nwords > 0 ? opts.nwords : fourier_record_words(npts);
  const std::size_t recl = 4 * static_cast<std::size_t>(nwords);
  // Throws before the file is opened, so a spec that does not fill the map leaves no file behind.
  if (opts.values.size() != static_cast<std::size_t>(npts) * static_cast<std::size_t>(opts.n[2]))
    throw std::invalid_argument("map values do not fill the map");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  // Every record is zero-padded, or cut, to exactly recl bytes; patch_map_header relies on this
  // fixed length when it seeks to record 2.
  auto write_record = [&](std::vector<unsigned char> rec) {
    rec.resize(recl, 0);
    out.write(reinterpret_cast<const char*>(rec.data()), static_cast<std::streamsize>(recl));
  };

  // Record 1: phase name, 66 unused characters, map type, an unused word.
  std::vector<unsigned char> rec(35 * 4, 0);
  // 136 characters fill 34 of the record's 35 words, so the last word stays zero.
  const std::string text = padded(opts.phase_name, 66) + std::string(66, ' ') + padded(opts.map_type, 4);
  std::memcpy(rec.data(), text.data(), text.size());
  write_record(rec);

  // Record 2: grid, start, extent, section code, NPTS, limits, unused word.
  float lo = opts.values.empty() ? 0.0f : *std::min_element(opts.values.begin(), opts.values.end());
  // The limits are the data's maximum and minimum (both 0 for an empty map) unless the spec
  // overrides rhomax or rhomin.
  float hi = opts.values.empty() ? 0.0f : *std::max_element(opts.values.begin(), opts.values.end());
  // Word layout: 0-2 div, 3-5 start, 6-8 n, 9 section code, 10 NPTS, 11 rhomax, 12 rhomin (maximum
  // before minimum), 13 unused.
  rec.assign(14 * 4, 0);
  for (int a = 0; a < 3; ++a) {
    put_int(rec, a, opts.div[a]);
    put_int(rec, 3 + a, opts.start[a]);
    put_int(rec, 6 + a, opts.n[a]);
  }
  put_int(rec, 9, opts.isect_word.value_or(opts.isect));
  put_int(rec, 10, opts.npts.value_or(npts));
  put_real(rec, 11, opts.rhomax.value_or(hi));
  put_real(rec, 12, opts.rhomin.value_or(lo));
  write_record(rec);

  // Sections: full records of 8191 values while more than 8191 remain, then
  // the rest followed by two unused words.
  for (int s = 0; s < opts.n[2]; ++s) {
    const float* sec = opts.values.data() + static_cast<std::size_t>(s) * static_cast<std::size_t>(npts);
    // With npts 0 no section records are written at all.
    for (int done = 0; done < npts;) {
      const int count = std::min(npts - done, 8191);
      // Only the last chunk of a section gets the two extra words: npts 10000 gives a record of
      // 8191 values and then one of 1809 values plus 2 words; npts 25 gives one record of 27
      // words, padded to 35.
      rec.assign(static_cast<std::size_t>(count + (npts - done <= 8191 ? 2 : 0)) * 4, 0);
      std::memcpy(rec.data(), sec + done, static_cast<std::size_t>(count) * 4);
      write_record(rec);
      done += count;
    }
  }
  // The stream is checked once, after all writes; a failed open also shows up here, because every
  // write on it fails.
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return nwords;
}

void patch_map_header(const std::filesystem::path& file, int nwords, int word, std::int32_t value) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  // Record 2 starts right after record 1, at byte 4 * nwords: nwords 35 and word 10 (NPTS) give
  // byte 180. The file is opened without truncation, so the rest of it is kept, and it must
  // already exist.
  f.seekp(4 * static_cast<std::streamoff>(nwords) + 4 * word);
  f.write(reinterpret_cast<const char*>(&value), 4);
  if (!f) throw std::runtime_error("cannot patch " + file.string());
}

std::vector<Record> map_experiment(const std::string& title, const float cell[6], const std::string& symbol,
                                   int ccp4, const std::vector<std::pair<std::string, int>>& record_words) {
  char buf[80];
  std::vector<Record> r;
  r.emplace_back("     VERSION", "    6");
  r.emplace_back("      DESCR ", "  " + title);
  r.emplace_back(" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0");
  // Each pair becomes a key " EXPR " + type + "RL" with a 10-wide count: ("FOBS", 35) gives " EXPR
  // FOBSRL" and "        35".
  for (const auto& [type, words] : record_words) {
    std::snprintf(buf, sizeof buf, "%10d", words);
    r.emplace_back(" EXPR " + type + "RL", buf);
  }
  r.emplace_back("  FOUR CDAT1", "FOBS        1");
  std::snprintf(buf, sizeof buf, "%10.4f%10.4f%10.4f", static_cast<double>(cell[0]), static_cast<double>(cell[1]),
                static_cast<double>(cell[2]));
  r.emplace_back("CRS1  ABC   ", buf);
  std::snprintf(buf, sizeof buf, "%10.4f%10.4f%10.4f", static_cast<double>(cell[3]), static_cast<double>(cell[4]),
                static_cast<double>(cell[5]));
  r.emplace_back("CRS1  ANGLES", buf);
  // Two blanks plus the symbol are padded or cut to 22 columns, so a nonzero CCP4 number always
  // follows in a 5-wide field at column 23.
  std::string sg = padded("  " + symbol, 22);
  if (ccp4 != 0) {
    std::snprintf(buf, sizeof buf, "%5d", ccp4);
    sg += buf;
  }
  r.emplace_back("CRS1  SG SYM", sg);
  r.emplace_back("ZZZZZZZZZZZZ", "  Last EXP file record");
  return r;
}

int open_experiment(const std::string& name) {
  int iexp = 11, ios = 0;
  // Unit numbering starts at 11; the value returned is iexp as it stands after OPNEXP, and a
  // nonzero status throws instead.
  OPNEXP("SHARED", "KEEP", name + ".EXP", iexp, ios);
  if (ios != 0) throw std::runtime_error("cannot open " + name + ".EXP");
  return iexp;
}

MapRead read_map(int iexp) {
  MapRead r;
  int unit = 11;
  OPNFMP(iexp, "OLD", r.maptyp, unit);
  const FourierMapHeader h = read_map_header(unit);
  // The size is computed in 64 bits so that 4 * NPTS cannot overflow int before the work array is
  // allocated.
  const WorkArray work(4 * static_cast<std::int64_t>(h.NPTS));
  // Both titles start as 66 blanks, the width of the text fields in record 1.
  r.title = {std::string(66, ' '), std::string(66, ' ')};
  REDFMP(iexp, unit, work.reals(), 1, r.ext, r.rmin, r.rmax, r.scale, r.title);
  return r;
}

bool have_python_module(const char* module) {
  const std::string cmd = std::string("/usr/bin/python3 -c 'import ") + module + "' > /dev/null 2>&1";
  // Output is discarded; only the exit status counts, and it is zero exactly when the import
  // succeeded.
  return std::system(cmd.c_str()) == 0;
}

void write_floats(const std::string& file, const std::vector<float>& v) {
  // Raw native-order floats, with no header or count.
  write_file(file, std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float)));
}

Dsn6File read_dsn6(const std::string& file) {
  const std::string bytes = read_file(file);
  Dsn6File d;
  // The file must be at least one 512-byte record and a whole number of them; otherwise the test
  // is failed and an empty Dsn6File is returned.
  if (bytes.size() < 512 || bytes.size() % 512 != 0) {
    ADD_FAILURE() << file << " has " << bytes.size() << " bytes, not whole 512-byte records";
    return d;
  }
  for (int i = 0; i < 256; ++i) {
    const auto hi = static_cast<unsigned char>(bytes[2 * i]), lo = static_cast<unsigned char>(bytes[2 * i + 1]);
    // The header is 256 big-endian 16-bit values, sign-extended through int16: bytes FF FE give
    // -2.
    d.header[static_cast<std::size_t>(i)] = static_cast<std::int16_t>((hi << 8) | lo);
  }
  for (std::size_t r = 512; r < bytes.size(); r += 512) {
    std::array<unsigned char, 512> b;
    std::memcpy(b.data(), bytes.data() + r, 512);
    d.bricks.push_back(b);
  }
  return d;
}

int dsn6_byte(const Dsn6File& d, int nx, int ny, int x, int y, int z) {
  // Brick counts round up, so nx 20 gives 3 bricks. Point (10, 3, 0) lies in brick 1 at pos 2 + 24
  // = 26, read from byte 27 because each byte pair is stored exchanged; .at throws past the last
  // brick.
  const int nbx = (nx - 1) / 8 + 1, nby = (ny - 1) / 8 + 1;
  const auto brick = static_cast<std::size_t>(x / 8 + nbx * (y / 8 + nby * (z / 8)));
  const int pos = x % 8 + 8 * (y % 8) + 64 * (z % 8);
  return d.bricks.at(brick)[static_cast<std::size_t>(pos ^ 1)];
}

std::string ccp4_statistics_difference(const std::string& oracle_output) {
  std::map<std::string, std::vector<double>> figures;
  for (const std::string& line : lines_of(oracle_output)) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    if (tag != "header" && tag != "data") continue;
    // Numbers from every line with the same tag are appended together, so two "header" lines give
    // eight figures and are reported as missing statistics.
    for (double x; in >> x;) figures[tag].push_back(x);
  }
  const std::vector<double>& header = figures["header"];
  const std::vector<double>& data = figures["data"];
  // operator[] above inserts an empty vector for an absent tag, so a missing line lands in this
  // size check.
  if (header.size() != 4 || data.size() != 4) return "no statistics in the oracle's output";
  // Within the rounding of a 32-bit real of the size of the densities.
  const double size = std::max(std::abs(data[0]), std::abs(data[1]));
  static const char* const names[] = {"minimum", "maximum", "mean", "rms"};
  std::string difference;
  // The tolerance is 2e-7 times the larger of |data[i]| and the larger extreme: with a minimum of
  // -1 and a maximum of 3, no figure is allowed less than 6e-7. The negated comparison also
  // reports a NaN. An empty string means all four agree.
  for (std::size_t i = 0; i < 4; ++i)
    if (!(std::abs(header[i] - data[i]) <= 2e-7 * std::max(std::abs(data[i]), size)))
      difference +=
          std::string(names[i]) + " " + std::to_string(header[i]) + " (gemmi " + std::to_string(data[i]) + ") ";
  return difference;
}

float decoded_density(int ix, int iy, int iz) {
  // x runs fastest, then y, then z, with MSTEPS as the extents; the arithmetic is done in size_t.
  const std::size_t p = static_cast<std::size_t>(ix) +
                        static_cast<std::size_t>(fmap.MSTEPS[0]) *
                            (static_cast<std::size_t>(iy) + static_cast<std::size_t>(fmap.MSTEPS[1]) * iz);
  return decode_density(fmap.MAPVAL[p], fmap.RHOMIN, fmap.RHORNG);
}

double interpolate_map(const std::array<double, 3>& g) {
  int k[3];
  double f[3];
  for (int i = 0; i < 3; ++i) {
    // floor rather than truncation keeps f in [0, 1).
    k[i] = static_cast<int>(std::floor(g[static_cast<std::size_t>(i)]));
    f[i] = g[static_cast<std::size_t>(i)] - k[i];
  }
  double sum = 0;
  for (int c = 0; c < 8; ++c) {
    // The three low bits of c choose the lower or upper neighbour along x, y and z, covering all 8
    // cell corners.
    const int d[3] = {c & 1, (c >> 1) & 1, (c >> 2) & 1};
    double w = 1;
    int p[3];
    for (int i = 0; i < 3; ++i) {
      w *= d[i] ? f[i] : 1 - f[i];
      // The upper neighbour is clamped to the last grid point, which carries weight f there.
      p[i] = std::min(k[i] + d[i], fmap.MSTEPS[i] - 1);
    }
    // Zero-weight corners are not decoded, so g = (1.25, 0, 0) reads only (1, 0, 0) at weight 0.75
    // and (2, 0, 0) at weight 0.25.
    if (w != 0) sum += w * decoded_density(p[0], p[1], p[2]);
  }
  return sum;
}

}  // namespace torv::test
