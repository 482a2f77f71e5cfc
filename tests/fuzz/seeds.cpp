// Writes the seed inputs of every fuzz target into FOLDER/<target>/: small
// valid files of each kind, made with the same helpers the tests use, so that
// the fuzzers start from inputs the readers accept.
//
// Usage: fuzz_seeds FOLDER

#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/covariance_file.h"
#include "support/fixtures.h"
#include "support/fourier_map.h"

namespace fs = std::filesystem;
using namespace torv::test;

namespace {

// The output root, from the command line; each target's seeds go into a subfolder named after that
// target.
fs::path folder;

// create_directories also succeeds when the folder already exists, so many seeds can share one
// target folder.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(folder / target);
  write_file(folder / target / name, bytes);
}

// Concatenates the bytes exp_record gives for each pair, in the order given, including repeated or
// empty keys.
std::string exp_bytes(const std::vector<Record>& records) {
  std::string out;
  for (const auto& [k, t] : records) out += exp_record(k, t);
  return out;
}

void experiment_seeds() {
  const float cell[6] = {10, 12, 14, 90, 100, 90};
  const std::string whole = exp_bytes(map_experiment("Seed experiment", cell, "P 21/c", 14, {{"FOBS", 35}}));
  seed("exp_records", "experiment", whole);
  // Dropping the last 30 bytes cuts the final record, which exp_records then expects to be left
  // out of the index.
  seed("exp_records", "cut-record", whole.substr(0, whole.size() - 30));
  // Tilde keys, an empty key and a key given twice with different text give the walk
  // deleted-looking and duplicate records.
  seed("exp_records", "tombstones-and-duplicates",
       exp_bytes({{"     VERSION", "    6"},
                  {"~~~~~~~~~~~~", ""},
                  {"CRS1  ABC   ", "    5.0000    6.0000    7.0000"},
                  {"", ""},
                  {"CRS1  ABC   ", "    8.0000    9.0000   10.0000"},
                  {"CRS1 AT  1A ", "C1      1.000000 0.10000 0.20000 0.30000"},
                  {"~~~~~~~~~~~~", ""},
                  {"ZZZZZZZZZZZZ", "  Last EXP file record"}}));
  // Two-record files whose VERSION differs from the 6 that the covariance target writes.
  seed("exp_records", "later-version", exp_bytes({{"     VERSION", "    9"}, {"      DESCR ", "  later"}}));
  seed("exp_records", "old-version", exp_bytes({{"     VERSION", "    3"}, {"      DESCR ", "  older"}}));
}

// Map seeds: the selector byte (kind + 3 * group, as the target reads it)
// followed by the map file.
void map_seeds() {
  const int mdiv[3] = {8, 8, 8}, start[3] = {0, 0, 0};
  // A grid that starts at the ends of the integer range: its last points lie
  // past them.
  const int far[3] = {std::numeric_limits<int>::max(), std::numeric_limits<int>::min(),
                      std::numeric_limits<int>::max() - 1};
  const int small[3] = {3, 4, 2}, whole[3] = {8, 8, 8};
  // The density is linear, so neighbouring grid points differ: rho(1,1,1) = (1 - 2 + 3) * 0.5 =
  // 1.0.
  auto rho = [](int x, int y, int z) { return static_cast<float>(x - 2 * y + 3 * z) * 0.5f; };
  struct Seed {
    const char* name;
    int kind, group, isect, words;
    const int* steps;
    const int* origin;
  };
  const Seed seeds[] = {
      {"fobs-z-sections", 0, 0, 3, 35, small, start}, {"fobs-x-sections", 0, 1, 1, 35, small, start},
      {"fclc-y-sections", 1, 2, 2, 70, small, start}, {"patterson", 2, 0, 3, 35, small, start},
      {"fclc-whole-cell", 1, 1, 3, 70, whole, start}, {"fobs-far-origin", 0, 0, 3, 35, small, far},
  };
  for (const Seed& s : seeds) {
    FourierMapSpec fmap_file = map_in_sections(s.isect, mdiv, s.origin, s.steps, rho);
    fmap_file.nwords = s.words;
    const std::string ending = s.kind == 0 ? "FOB" : s.kind == 1 ? "FCL" : "PTS";
    // The map is written to a scratch file and removed once its bytes are copied, so only the seed
    // file stays.
    const fs::path tmp = folder / ("map." + ending);
    // An 8 by 8 section needs 8*8+2 = 66 words. That fits the 70-word FCLC records but not 35
    // words, so such a seed is skipped instead of being written.
    if (fmap_file.n[0] * fmap_file.n[1] + 2 > s.words) continue;  // a section must fit a record
    write_fourier_map(tmp, fmap_file);
    // The selector byte comes before the map bytes, the same way the map target splits its input.
    seed("map_file", s.name, std::string(1, static_cast<char>(s.kind + 3 * s.group)) + read_file(tmp));
    fs::remove(tmp);
  }
}

void covariance_seeds() {
  CovarianceFile f;
  f.ncyc = 1;
  f.pname = {"1  1X   ", "1  1Y   ", "1  1Z   ", "1  2FRAC", "1  2UISO", "10003X  ", "10003FRA"};
  f.nvar = 5;
  f.matrix.assign(25, 0.0);
  // This builds a symmetric tridiagonal 5 by 5 matrix: the diagonal is 1e-4 to 5e-4, and each
  // neighbour pair is 2e-5.
  for (int i = 0; i < 5; ++i) {
    f.matrix[static_cast<std::size_t>(i * 5 + i)] = 1e-4 * (i + 1);
    if (i > 0) f.matrix[static_cast<std::size_t>(i * 5 + i - 1)] = f.matrix[static_cast<std::size_t>((i - 1) * 5 + i)] = 2e-5;
  }
  f.coefs = {{1, 1, 1.0f}, {2, 2, 1.0f}, {3, 3, 1.0f}, {3, 2, -0.5f}, {4, 4, 1.0f}, {5, 5, 1.0f}, {6, 1, 1.0f}, {7, 4, 1.0f}};
  seed("covariance", "full", cmt_bytes(f));
  // f is changed in place, so every later seed keeps the earlier changes; the last seed is also
  // banded with mbw 1.
  f.mbw = 1;
  seed("covariance", "band", cmt_bytes(f));
  f.with_fit = false;
  f.ncyc = 4;
  seed("covariance", "older-layout-other-run", cmt_bytes(f));
}

void answer_seeds() {
  // No line has both '@' and '/', so the answers target does not return early on any of these
  // seeds.
  const char* const typed[] = {
      "1.5 2 3/\n4\n",        "25-2,1/3 s30 c60\n\nT45\n", "-1.25E+2 7 0.5 abc\n", "5/ , , word\n1e99 1e-99\n",
      "12 x 3 ! comment\n\t9\n", "@m\nmacro\n1 2 3\n@q\n@r\nmacro\n",
  };
  int n = 0;
  // The pre-increment numbers the seeds typed-1 to typed-6.
  for (const char* t : typed) seed("answers", "typed-" + std::to_string(++n), t);
}

void symbol_seeds() {
  const char* const symbols[] = {"P 1",     "P -1",     "P 21/c",  "C 2/c",     "P 21 21 21", "F d d d",
                                 "I 41/a",  "P 43 21 2", "R -3 c",  "R 3 H",      "P 63/m m c", "F d -3 m",
                                 "I a -3 d", "P m -3 n", "A b a 2", "P 1 21/n 1"};
  int n = 0;
  for (const char* s : symbols) seed("spacegroup", "symbol-" + std::to_string(++n), s);
}

}  // namespace

// With any argument count other than one folder, it prints the usage and returns 1 without writing
// anything.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 1;
  }
  folder = argv[1];
  experiment_seeds();
  map_seeds();
  covariance_seeds();
  answer_seeds();
  symbol_seeds();
  return 0;
}
