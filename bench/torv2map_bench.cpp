// Speed of the map conversion utility on a map of 5,000,000 points (the most
// the in-memory map holds): reading the Fourier map file (command F) and the
// three exports E (ASCII grid), O (DSN6) and M (CCP4).  Each step prints its
// time and throughput, beside the time a plain write of the same number of
// bytes takes on the same disk; and python3-gemmi's time to write the same
// CCP4 map from the same values.  Then the figures set against their plain
// counterparts: the DSN6 export against writing and syncing the same bytes,
// the CCP4 export against the library writing the same map, synced, read back
// and compared byte for byte with the densities (medians of paired runs), and
// the memory that the program's M command
// needs at its peak beyond a run without M, against the size of the map file,
// for a group the CCP4 tables number and for one whose map M writes for the
// whole cell in P 1.
//
//   torv2map_bench [folder]     (default: a new folder under /tmp)
#include <ccp4/ccp4_program.h>
#include <ccp4/cmaplib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expfile/expfile.h"
#include "runtime/units.h"
#include "torv2map/ccp4_export.h"
#include "torv2map/dsn6_export.h"
#include "torv2map/fourier_map.h"
#include "torv2map/grid_export.h"
#include "work/work_arrays.h"

#include "child_run.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace torv;

constexpr int NX = 200, NY = 200, NZ = 125;  // 5,000,000 points, the whole cell once

// The processor time (user and system) this process has used.
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::uintmax_t size_of(const std::string& file) { return std::filesystem::file_size(file); }

// Writes NAME.EXP, the experiment of the benchmark map (record length
// NWORDS) with the phase's "SG SYM" text SYMBOL.
void write_experiment(const std::string& name, const std::string& symbol, int nwords) {
  auto record = [](const std::string& key, const std::string& text) {
    std::string r = key + text;
    r.resize(80, ' ');
    return r + "\r\n";
  };
  char words[16];
  std::snprintf(words, sizeof words, "%10d", nwords);
  std::ofstream exp(name + ".EXP", std::ios::binary);
  exp << record("     VERSION", "    6") << record("      DESCR ", "  Benchmark map")
      << record(" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0") << record(" EXPR FOBSRL", words)
      << record("  FOUR CDAT1", "FOBS        1")
      << record("CRS1  ABC   ", "   50.0000   50.0000   31.2500") << record("CRS1  ANGLES", "   90.0000   90.0000   90.0000")
      << record("CRS1  SG SYM", symbol) << record("ZZZZZZZZZZZZ", "  Last EXP file record");
}

// Writes the experiments and the Fourier map files as the suite's Fourier
// program does: z-sections, records of 8191 values plus two unused words.
int write_inputs() {
  const int npts = NX * NY;
  const int nwords = std::min(npts, 8191) + 2;
  const std::size_t recl = 4 * static_cast<std::size_t>(nwords);
  std::vector<float> section(static_cast<std::size_t>(npts));
  std::FILE* f = std::fopen("BENCH.FOB", "wb");
  std::vector<unsigned char> rec(recl);
  auto put = [&](const void* data, std::size_t n) {
    std::fill(rec.begin(), rec.end(), 0);
    std::memcpy(rec.data(), data, n);
    std::fwrite(rec.data(), 1, recl, f);
  };
  std::string r1(66, ' ');
  r1.replace(0, 5, "Bench");
  r1 += std::string(66, ' ') + "FOBS";
  put(r1.data(), r1.size());
  const std::int32_t ints[11] = {NX, NY, NZ, 0, 0, 0, NX, NY, NZ, 3, npts};
  unsigned char r2[56] = {};
  std::memcpy(r2, ints, sizeof ints);
  const float lim[2] = {2.5f, -1.5f};
  std::memcpy(r2 + 44, lim, sizeof lim);
  put(r2, sizeof r2);
  for (int z = 0; z < NZ; ++z) {
    for (int y = 0; y < NY; ++y)
      for (int x = 0; x < NX; ++x)
        section[static_cast<std::size_t>(x + NX * y)] =
            0.5f + 2.0f * std::sin(0.05f * static_cast<float>(x)) * std::cos(0.07f * static_cast<float>(y + z));
    section[0] = z == 0 ? -1.5f : 2.5f;  // the header's limits are the map's
    for (int done = 0; done < npts;) {
      const int count = std::min(npts - done, 8191);
      put(section.data() + done, 4 * static_cast<std::size_t>(count));
      done += count;
    }
  }
  std::fclose(f);

  write_experiment("BENCH", "  P 1                     1", nwords);
  // The same map in P n n n, a group the CCP4 tables number in no setting
  // with the suite's origin: M writes the whole cell in P 1.
  write_experiment("BENCHW", "  P n n n", nwords);
  std::filesystem::copy_file("BENCH.FOB", "BENCHW.FOB", std::filesystem::copy_options::overwrite_existing);
  return nwords;
}

// The time a plain buffered write of N bytes to a file in this folder takes,
// flushed to the file system.
double plain_write_seconds(std::uintmax_t n) {
  std::vector<char> block(1 << 20, 'x');
  const auto t0 = Clock::now();
  std::FILE* f = std::fopen("plain.bin", "wb");
  for (std::uintmax_t done = 0; done < n;) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uintmax_t>(block.size(), n - done));
    std::fwrite(block.data(), 1, k, f);
    done += k;
  }
  std::fclose(f);
  const double s = seconds_since(t0);
  std::filesystem::remove("plain.bin");
  return s;
}

// The time writing N bytes to a new file in this folder and syncing it to the
// disk takes.
double plain_write_sync_seconds(std::uintmax_t n) {
  std::vector<char> block(1 << 20, 'x');
  const auto t0 = Clock::now();
  const int fd = ::open("plain.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (std::uintmax_t done = 0; done < n;) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uintmax_t>(block.size(), n - done));
    if (::write(fd, block.data(), k) != static_cast<ssize_t>(k)) break;
    done += k;
  }
  ::fsync(fd);
  ::close(fd);
  const double s = seconds_since(t0);
  std::filesystem::remove("plain.bin");
  return s;
}

// The time the CCP4 export's plain work takes for the map in memory: the
// library writes the map of the same header, symmetry record and densities
// into a new file, which is synced, read back a piece at a time and compared
// byte for byte with the densities decoded again, and renamed into place of
// the one written before, as the export replaces its earlier map.
double plain_ccp4_export_seconds(const float cell[6]) {
  const FMAP& m = fmap;
  const auto t0 = Clock::now();
  CCP4::ccp4VerbosityLevel(0);
  auto* f = static_cast<CMap_io::CMMFile*>(CMap_io::ccp4_cmap_open("plain.map.tmp", O_WRONLY));
  const int order[3] = {1, 2, 3};
  CMap_io::ccp4_cmap_set_cell(f, cell);
  CMap_io::ccp4_cmap_set_grid(f, m.MDIV);
  CMap_io::ccp4_cmap_set_origin(f, m.MSTART);
  CMap_io::ccp4_cmap_set_dim(f, m.MSTEPS);
  CMap_io::ccp4_cmap_set_order(f, order);
  CMap_io::ccp4_cmap_set_datamode(f, 2);
  CMap_io::ccp4_cmap_set_spacegroup(f, 1);
  std::string symop = "X,  Y,  Z";
  symop.resize(80, ' ');
  CMap_io::ccp4_cmap_set_symop(f, symop.c_str());
  const std::int64_t nxy = static_cast<std::int64_t>(m.MSTEPS[0]) * m.MSTEPS[1];
  std::vector<float> section(static_cast<std::size_t>(nxy));
  auto decode = [&](std::int64_t first, std::int64_t n, float* out) {
    const std::int16_t* values = m.MAPVAL.data() + first;
    for (std::int64_t p = 0; p < n; ++p) out[p] = decode_density(values[p], m.RHOMIN, m.RHORNG);
  };
  for (int k = 0; k < m.MSTEPS[2]; ++k) {
    decode(nxy * k, nxy, section.data());
    CMap_io::ccp4_cmap_write_section(f, section.data());
  }
  CMap_io::ccp4_cmap_close(f);
  const int fd = ::open("plain.map.tmp", O_RDONLY);
  ::fsync(fd);
  ::close(fd);
  std::ifstream in("plain.map.tmp", std::ios::binary);
  in.seekg(1024 + 80);
  constexpr std::int64_t PIECE = 1 << 16;
  std::vector<float> got(PIECE), want(PIECE);
  bool same = true;
  const std::int64_t points = nxy * m.MSTEPS[2];
  for (std::int64_t p = 0; p < points && same; p += PIECE) {
    const std::int64_t n = std::min(points - p, PIECE);
    in.read(reinterpret_cast<char*>(got.data()), 4 * n);
    decode(p, n, want.data());
    same = in && std::memcmp(got.data(), want.data(), static_cast<std::size_t>(4 * n)) == 0;
  }
  std::rename("plain.map.tmp", "plain.map");
  const int folder = ::open(".", O_RDONLY | O_DIRECTORY);
  ::fsync(folder);
  ::close(folder);
  const double s = seconds_since(t0);
  if (!same) std::printf("(the plain CCP4 map does not read back as written)\n");
  return s;
}

void report(const char* step, double s, std::uintmax_t bytes) {
  const double plain = plain_write_seconds(bytes);
  std::printf("%-28s %8.3f s  %7.1f Mpoints/s  %8.1f MB/s   (%7.1f MB; plain write %6.3f s, %3.0f%%)\n", step, s,
              5.0 / s, static_cast<double>(bytes) / 1e6 / s, static_cast<double>(bytes) / 1e6, plain,
              100.0 * plain / s);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir;
  if (argc > 1) {
    dir = argv[1];
    std::filesystem::create_directories(dir);
  } else {
    std::string tmpl = (std::filesystem::temp_directory_path() / "torv2map_bench.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    dir = tmpl;
  }
  std::filesystem::current_path(dir);
  std::ostringstream terminal;
  std::istringstream no_input;
  set_terminal(&no_input, &terminal);

  std::printf("torv2map benchmark: map of %d x %d x %d = %d points, in %s\n", NX, NY, NZ, NX * NY * NZ,
              dir.c_str());
  write_inputs();

  int iexp = 11, ios = 0;
  OPNEXP("SHARED", "KEEP", "BENCH.EXP", iexp, ios);
  const float abc[3] = {50, 50, 31.25f}, ang[3] = {90, 90, 90};

  // F: the map file into memory.
  auto t0 = Clock::now();
  std::string maptyp(4, ' ');
  int unit = 11;
  OPNFMP(iexp, "OLD", maptyp, unit);
  const FourierMapHeader h = read_map_header(unit);
  int ext[3];
  float rmin, rmax;
  double scale;
  std::array<std::string, 2> title = {std::string(66, ' '), std::string(66, ' ')};
  {
    const WorkArray work(4 * static_cast<std::int64_t>(h.NPTS));
    REDFMP(iexp, unit, work.reals(), 1, ext, rmin, rmax, scale, title);
  }
  report("F  read BENCH.FOB", seconds_since(t0), size_of("BENCH.FOB"));

  // E: the ASCII grid over the whole cell.
  t0 = Clock::now();
  WRTGRD(iexp, maptyp, abc, ang, title[0]);
  report("E  ASCII grid", seconds_since(t0), size_of("BENCH_FOBS.grd"));

  // O: the DSN6 bricks.
  t0 = Clock::now();
  {
    const std::int64_t nxy = static_cast<std::int64_t>(NX) * NY;
    const WorkArray sect(4 * nxy), layers(32 * nxy);
    WRTDN6(iexp, maptyp, abc, ang, NY, sect.reals(), layers.reals());
  }
  report("O  DSN6", seconds_since(t0), size_of("BENCH_FOBS.DN6"));

  // M: the CCP4 map.
  t0 = Clock::now();
  {
    const WorkArray sect(4 * static_cast<std::int64_t>(NX) * NY);
    WRTCP4(iexp, title[0], 1, maptyp, abc, ang, ext, sect.reals());
  }
  const double ccp4_seconds = seconds_since(t0);
  report("M  CCP4 map", ccp4_seconds, size_of("BENCH_FOBS.map"));

  // O against writing and syncing the same bytes, in pairs.
  {
    const std::int64_t nxy = static_cast<std::int64_t>(NX) * NY;
    const std::uintmax_t bytes = size_of("BENCH_FOBS.DN6");
    std::vector<double> dsn6, plain;
    for (int rep = 0; rep < 5; ++rep) {
      t0 = Clock::now();
      {
        const WorkArray sect(4 * nxy), layers(32 * nxy);
        WRTDN6(iexp, maptyp, abc, ang, NY, sect.reals(), layers.reals());
      }
      dsn6.push_back(seconds_since(t0));
      plain.push_back(plain_write_sync_seconds(bytes));
    }
    const double d = bench::median(dsn6), w = bench::median(plain);
    std::printf("O  DSN6 (median of 5)        %8.3f s  writing and syncing the same %.1f MB: %.3f s  ratio %.2f\n",
                d, static_cast<double>(bytes) / 1e6, w, d / w);
  }
  // M against the library writing the same map with a plain byte comparison
  // of the read-back, in pairs.
  {
    const float cell[6] = {abc[0], abc[1], abc[2], ang[0], ang[1], ang[2]};
    std::vector<double> export_seconds, plain, export_cpu, plain_cpu;
    plain_ccp4_export_seconds(cell);  // an earlier map for the first to replace
    for (int rep = 0; rep < 9; ++rep) {
      t0 = Clock::now();
      double c0 = cpu_seconds();
      {
        const WorkArray sect(4 * static_cast<std::int64_t>(NX) * NY);
        WRTCP4(iexp, title[0], 1, maptyp, abc, ang, ext, sect.reals());
      }
      export_seconds.push_back(seconds_since(t0));
      export_cpu.push_back(cpu_seconds() - c0);
      c0 = cpu_seconds();
      plain.push_back(plain_ccp4_export_seconds(cell));
      plain_cpu.push_back(cpu_seconds() - c0);
    }
    std::filesystem::remove("plain.map");
    const double e = bench::median(export_seconds), w = bench::median(plain);
    const double ec = bench::median(export_cpu), wc = bench::median(plain_cpu);
    std::printf("M  CCP4 map (median of 9)    %8.3f s  the library writing the same map, read back and compared byte"
                " for byte: %.3f s  ratio %.2f; processor time %.3f s and %.3f s, ratio %.2f\n",
                e, w, e / w, ec, wc, ec / wc);
  }
  CLSEXP(iexp, "KEEP");
  set_terminal(nullptr, nullptr);

  // M's peak memory beyond that of a run without M, against the map's size.
  {
    const std::filesystem::path program =
        std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "torv2map" / "torv2map";
    if (std::filesystem::exists(program)) {
      std::vector<double> without, with;
      for (int rep = 0; rep < 3; ++rep) {
        without.push_back(bench::run_child({program.string(), "BENCH"}, "Q\n").peak_mb);
        with.push_back(bench::run_child({program.string(), "BENCH"}, "M\nQ\n").peak_mb);
      }
      const double extra = bench::median(with) - bench::median(without);
      const double map_mb = static_cast<double>(size_of("BENCH_FOBS.map")) / 1e6;
      std::printf("M  CCP4 peak memory beyond the run without M: %.1f MB (peaks %.1f and %.1f MB); the map %.1f MB;"
                  " ratio %.2f\n",
                  extra, bench::median(with), bench::median(without), map_mb, extra / map_mb);
      // The whole cell in P 1, each point's density from RHOPNT.
      std::vector<double> cell_without, cell_with, cell_seconds;
      for (int rep = 0; rep < 3; ++rep) {
        cell_without.push_back(bench::run_child({program.string(), "BENCHW"}, "Q\n").peak_mb);
        const bench::ChildRun run = bench::run_child({program.string(), "BENCHW"}, "M\nQ\n");
        cell_with.push_back(run.peak_mb);
        cell_seconds.push_back(run.wall);
      }
      const double cell_extra = bench::median(cell_with) - bench::median(cell_without);
      const double cell_mb = static_cast<double>(size_of("BENCHW_FOBS.map")) / 1e6;
      std::printf("M  CCP4 whole cell in P 1 (P n n n): run %.3f s; peak memory beyond the run without M: %.1f MB"
                  " (peaks %.1f and %.1f MB); the map %.1f MB; ratio %.2f\n",
                  bench::median(cell_seconds), cell_extra, bench::median(cell_with), bench::median(cell_without),
                  cell_mb, cell_extra / cell_mb);
    } else {
      std::printf("M  peak memory: torv2map is not built beside the benchmark\n");
    }
  }

  // gemmi writing the same CCP4 map from the same values.
  {
    std::vector<float> values(fmap.MAPVAL.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = decode_density(fmap.MAPVAL[i], fmap.RHOMIN, fmap.RHORNG);
    std::FILE* f = std::fopen("values.bin", "wb");
    std::fwrite(values.data(), 4, values.size(), f);
    std::fclose(f);
  }
  const std::string script =
      "import sys, time\n"
      "try:\n"
      "    import gemmi, numpy as np\n"
      "except ImportError:\n"
      "    print('skipped: python3-gemmi is not installed'); sys.exit(0)\n"
      "a = np.fromfile('values.bin', dtype='<f4').reshape(125, 200, 200)\n"
      "t0 = time.perf_counter()\n"
      "m = gemmi.Ccp4Map()\n"
      "m.grid = gemmi.FloatGrid(np.ascontiguousarray(a.transpose(2, 1, 0)), gemmi.UnitCell(50, 50, 31.25, 90, 90, 90),"
      " gemmi.find_spacegroup_by_number(1))\n"
      "m.update_ccp4_header(2)\n"
      "m.write_ccp4_map('gemmi.map')\n"
      "print('%.3f' % (time.perf_counter() - t0))\n";
  std::ofstream("gemmi_write.py") << script;
  std::FILE* p = popen("/usr/bin/python3 gemmi_write.py 2>&1", "r");
  char line[256] = {};
  std::string answer;
  while (p && std::fgets(line, sizeof line, p)) answer += line;
  if (p) pclose(p);
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  char* end = nullptr;
  const double gemmi_seconds = std::strtod(answer.c_str(), &end);
  if (end != answer.c_str() && *end == '\0') {
    std::printf("%-28s %8.3f s  %7.1f Mpoints/s  (torv2map M: %.2f times gemmi's time)\n", "gemmi writes the same map",
                gemmi_seconds, 5.0 / gemmi_seconds, ccp4_seconds / gemmi_seconds);
  } else {
    std::printf("%-28s %s\n", "gemmi writes the same map", answer.c_str());
  }

  if (argc <= 1) std::filesystem::remove_all(dir);
  return 0;
}
