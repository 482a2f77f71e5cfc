// A file system that refuses locks.
//
// Where every lock is refused (flock fails as it does on such a file system),
// the run says once that runs at the same time are not protected from each
// other on the file, and makes its change as it does with the lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fixtures.h"
#include "support/run_fixtures.h"
#include "support/traced_run.h"

namespace torv::test {
namespace {

namespace fs = std::filesystem;

class RefusedLocks : public TracedMapRun {};

TEST_F(RefusedLocks, TheRunSaysSoOnceAndMakesItsChange) {
  write_file(streams / "stdin.txt", "M\n14\nQ\n");
  const struct {
    const char* error;
    const char* text;
  } refusals[] = {{"ENOLCK", "No locks available"}, {"EOPNOTSUPP", "Operation not supported"}};
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.error);
    const fs::path dir = fresh_folder(top.path(), refusal.error, [] { write_exp("MAP.EXP", map_fixture(0)); });
    const Exit e = run_in(dir, streams, {strace, "-f", "-o", "/dev/null", "-e", "trace=flock", "-e",
                                         std::string("inject=flock:error=") + refusal.error, program, "MAP"});
    const std::string out = read_file(streams / "stdout.txt");
    EXPECT_EQ(e.status, 0) << out << read_file(streams / "stderr.txt");
    const std::string line = std::string(" **** The file system of MAP.EXP refuses locks (") + refusal.text +
                             "): runs at the same time are not protected from each other on this file ****\n";
    const std::size_t said = out.find(line);
    EXPECT_NE(said, std::string::npos) << out;
    EXPECT_EQ(out.find(line, said + 1), std::string::npos) << "said more than once";
    ASSERT_EQ(exp_damage(dir / "MAP.EXP"), "");
    EXPECT_EQ(text_of(live_records(dir / "MAP.EXP"), "CRS1  SG SYM").substr(22), "   14");
  }
}

}  // namespace
}  // namespace torv::test
