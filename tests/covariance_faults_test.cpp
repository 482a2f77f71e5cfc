// The covariance file NAME.CMT under faults.
//
// Each open and each read of NAME.CMT in a run of TORV2PDB fails once with
// EIO, and is interrupted once (EINTR).  A failed open or read ends the run
// with one line that names the file and the system's error, exit status 1,
// nothing called damaged, and the earlier NAME.ENT as it was: nothing is made
// from a file read in part.  An interrupted read is made again and the run
// ends as it ends undisturbed; an interrupted open is either made again in the
// same way or named as the failed open it is.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/covariance_file.h"
#include "support/fixtures.h"
#include "support/kivel_fixture.h"
#include "support/traced_run.h"

namespace torv::test {
namespace {

namespace fs = std::filesystem;

const std::string kEarlier = "an earlier PDB file\n";

// Rutile after a refinement of 7 cycles, its covariance file beside it (the
// titanium's x, the oxygen's x and U refined), and an earlier RUTILE.ENT.
void refined_rutile() {
  write_exp("RUTILE.EXP", with_record(with_record(rutile_records(), {"  GNLS CDAT1", "  MARQ 1.5"}),
                                      {"  GNLS  RUN ", std::string(43, ' ') + "   7"}));
  CovarianceFile f;
  f.ncyc = 7;
  f.pname = {"1  1X   ", "1  2X   ", "1  2UISO"};
  f.nvar = 3;
  f.matrix = {4e-6, 1e-7, 0, 1e-7, 9e-6, 0, 0, 0, 1e-5};
  f.coefs = {{1, 1, 1.0f}, {2, 2, 1.0f}, {3, 3, 1.0f}};
  write_cmt("RUTILE.CMT", f);
  write_file("RUTILE.ENT", kEarlier);
}

TEST(CovarianceFaults, EveryOpenAndReadFailedOrInterrupted) {
  TempDir top;
  const fs::path streams = top.path() / "streams";
  fs::create_directory(streams);
  const std::string strace = strace_path();
  if (const std::string why = why_no_tracing(strace, top.path(), streams); !why.empty()) GTEST_SKIP() << why;
  const TracedRunEnvironment env;
  const std::vector<std::string> command = {built_program("torv2pdb/torv2pdb"), "RUTILE"};
  write_file(streams / "stdin.txt", "y\n");

  // The run undisturbed, its opens and reads of RUTILE.CMT traced.
  const fs::path plain = fresh_folder(top.path(), "undisturbed", refined_rutile);
  const std::string log = (top.path() / "trace.log").string();
  const Exit undisturbed = run_in(plain, streams, wrapped(traced_by(strace, log, {"openat", "read"}), command));
  const std::string said = read_file(streams / "stdout.txt");
  ASSERT_EQ(undisturbed.status, 0) << said << read_file(streams / "stderr.txt");
  const std::string ent = read_file(plain / "RUTILE.ENT");
  ASSERT_NE(ent, kEarlier);
  ASSERT_NE(ent.find("\nSIGATM"), std::string::npos) << ent;
  std::vector<Call> calls;
  for (const Call& c : parse_trace(read_file(log), plain, {"openat", "read"}))
    if (!c.failed && !c.files.empty() && c.files.back() == "RUTILE.CMT") calls.push_back(c);
  ASSERT_GE(calls.size(), 4u) << "an open and a read of each of the three records";
  ASSERT_EQ(calls.front().name, "openat");

  for (const Call& call : calls) {
    for (const int error : {EIO, EINTR}) {
      SCOPED_TRACE(std::string(error == EIO ? "EIO" : "EINTR") + " at " + call.label());
      const fs::path dir = fresh_folder(top.path(), "point", refined_rutile);
      const Exit e = run_in(
          dir, streams,
          wrapped(fault_at(strace, call.name, call.nth, error == EIO ? "error=EIO" : "error=EINTR"), command));
      const std::string out = read_file(streams / "stdout.txt"), err = read_file(streams / "stderr.txt");
      ASSERT_FALSE(e.hung);
      EXPECT_EQ(file_names(dir), (std::set<std::string>{"RUTILE.CMT", "RUTILE.ENT", "RUTILE.EXP"}));
      const bool made_again = error == EINTR && (call.name == "read" || e.status == 0);
      if (made_again) {
        EXPECT_EQ(e.status, 0) << out << err;
        EXPECT_EQ(out, said);
        EXPECT_EQ(read_file(dir / "RUTILE.ENT"), ent);
        continue;
      }
      const std::string line = " *** ERROR - Covariance file RUTILE.CMT cannot be " +
                               std::string(call.name == "openat" ? "opened: " : "read: ") + std::strerror(error) +
                               " ***\n";
      EXPECT_EQ(e.status, 1) << out << err;
      EXPECT_NE(out.find(line), std::string::npos) << out;
      EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
      EXPECT_EQ(err, "STOP Run terminated in TORV2PDB statement executed\n");
      EXPECT_EQ(read_file(dir / "RUTILE.ENT"), kEarlier);
    }
  }
}

}  // namespace
}  // namespace torv::test
