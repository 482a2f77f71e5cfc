// Covariance files: the input becomes NAME.CMT beside a small experiment of
// the last refinement; it is read as the PDB export reads it, and the
// standard deviations of a few atoms are propagated from it, for an ordinary
// and for a macromolecular phase.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "expfile/expfile.h"
#include "fuzz_support.h"
#include "support/fixtures.h"
#include "torv2pdb/covariance.h"

namespace {

void write_experiment() {
  torv::test::write_exp("T.EXP", {{"     VERSION", "    6"},
                                  {"      DESCR ", "  Fuzz covariance"},
                                  {"  GNLS  RUN ", std::string(43, ' ') + "   1" + "  " + "         1.0000"},
                                  {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
}

void exercise() {
  int iexp = 11, ios = 0;
  torv::OPNEXP("READ", "KEEP", "T.EXP", iexp, ios);
  if (ios != 0) torv::fuzz::fault("the experiment written for the run cannot be opened");

  // A work array the file cannot overflow; the stored matrix is then copied
  // into one of exactly its length, so that a lookup past it is caught.
  const auto bytes = std::filesystem::file_size("T.CMT");
  std::vector<float> work(bytes / 4 + 1);
  torv::CMTDAT& c = torv::cmtdat;
  int mbw = 0;
  c.A = nullptr;
  c.NVAL = 0;
  torv::REDCMT(6, iexp, torv::read_cmt_records("T.CMT", "TORV2PDB"), c.NPAR, c.PNAME, mbw, work.data(),
               static_cast<std::int64_t>(work.size()));
  std::vector<float> matrix(work.begin(), work.begin() + c.NVAL);
  if (c.A != nullptr) c.A = matrix.data();

  const int np = std::min(c.NPAR, 12);
  for (int p = 0; p <= np + 1; ++p)
    for (int q = 0; q <= np + 1; ++q) torv::COVAR(c.A, c.MBW, p, q);

  const float bb[9] = {10, 0, 0, 0, 12, 0, -2, 0, 14};
  float esdfra, esdx[3], esdb, v[3];
  bool par[3];
  for (int phtyp : {1, 4})
    for (int atom = 1; atom <= 3; ++atom) torv::ATMESD(1, atom, phtyp, bb, 78.9568f, esdfra, esdx, esdb, v, par);
  torv::CLSEXP(iexp, "KEEP");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  torv::fuzz::begin();
  write_experiment();
  torv::test::write_file("T.CMT", torv::fuzz::bytes(data, size));
  torv::fuzz::run(exercise);
  torv::fuzz::end();
  return 0;
}
