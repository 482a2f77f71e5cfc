// Fourier map files: the input's first byte chooses the map type (and with it
// the record length the experiment gives) and the phase's space group; the
// rest becomes the map file.  The map is opened and read as the F command of
// the map utility reads it, then the density is looked up at a few points,
// the corners of the map among them.

#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "support/fixtures.h"
#include "support/fourier_map.h"
#include "expfile/expfile.h"
#include "torv2map/density.h"
#include "torv2map/fourier_map.h"

namespace {

// Map types with the record length (words) the experiment gives them: the
// shortest record that holds record 1, a longer one, a Patterson map, and a
// record length no map file can have.
struct MapKind {
  const char* type;
  const char* ending;
  int words;
};
constexpr MapKind KINDS[] = {{"FOBS", "FOB", 35}, {"FCLC", "FCL", 70}, {"PTSN", "PTS", 35}, {"FOBS", "FOB", 600000000}};
constexpr const char* GROUPS[] = {"P 21/c", "F d d d", "R -3 c"};

constexpr int NKINDS = sizeof KINDS / sizeof KINDS[0];
constexpr int NGROUPS = sizeof GROUPS / sizeof GROUPS[0];

void write_experiment(const MapKind& kind, const char* group) {
  const float cell[6] = {10.0f, 12.0f, 14.0f, 90.0f, 100.0f, 90.0f};
  torv::test::write_exp("T.EXP", torv::test::map_experiment("Fuzz map", cell, group, 0, {{kind.type, kind.words}}));
}

void look_up_densities() {
  float rho = 0;
  const float points[][3] = {{0.0f, 0.0f, 0.0f}, {0.1f, 0.2f, 0.3f}, {-0.75f, 1.5f, 2.25f}, {0.5f, 0.5f, 0.5f},
                             {1e6f, -1e6f, 3e7f}};
  for (const auto& p : points) {
    torv::RHOPNT(p, rho);
    if (!std::isfinite(rho)) torv::fuzz::fault("a density that is not a finite number");
  }
  // The corners of the map box, where the interpolation must not reach
  // past the last grid point.  The header's start and count are any integers
  // the file holds: the last grid point is counted in 64 bits, as it may lie
  // past the end of the integer range.
  const torv::FMAP& m = torv::fmap;
  for (int c = 0; c < 8; ++c) {
    float x[3];
    for (int i = 0; i < 3; ++i) {
      const std::int64_t g = std::int64_t{m.MSTART[i]} + ((c >> i) & 1 ? std::int64_t{m.MSTEPS[i]} - 1 : 0);
      x[i] = static_cast<float>(static_cast<double>(g) / m.MDIV[i]);
    }
    torv::RHOPNT(x, rho);
    if (!std::isfinite(rho)) torv::fuzz::fault("a density that is not a finite number");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const MapKind& kind = KINDS[data[0] % NKINDS];
  const char* group = GROUPS[(data[0] / NKINDS) % NGROUPS];
  torv::fuzz::begin();
  write_experiment(kind, group);
  torv::test::write_file(std::string("T.") + kind.ending, torv::fuzz::bytes(data + 1, size - 1));
  torv::reset_rhopnt();
  torv::fuzz::run([&] {
    const int iexp = torv::test::open_experiment("T");
    const torv::test::MapRead r = torv::test::read_map(iexp);
    if (!std::isfinite(r.rmin) || !std::isfinite(r.rmax) || !std::isfinite(r.scale))
      torv::fuzz::fault("a map was read with limits or a scale that are not finite");
    look_up_densities();
    torv::CLSEXP(iexp, "KEEP");
  });
  torv::fuzz::end();
  return 0;
}
