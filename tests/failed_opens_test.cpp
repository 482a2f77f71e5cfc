// Opens of the experiment file that fail.
//
// Each open of the experiment file for reading (the run's own descriptor, on
// which it locks the file, and the unit of a reading open) fails once,
// interrupted (EINTR) or for want of descriptors (ENFILE).  The run either
// stops and names the error before it changes anything, or ends as it ends
// undisturbed, taking every lock it takes then: it never goes on without the
// lock.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.h"
#include "support/run_fixtures.h"
#include "support/traced_run.h"

namespace torv::test {
namespace {

namespace fs = std::filesystem;

class FailedOpens : public TracedMapRun {};

TEST_F(FailedOpens, TheRunStopsOrTakesItsLocksButNeverGoesOnWithoutThem) {
  write_file(streams / "stdin.txt", "M\n14\nQ\n");
  auto fresh = [&](const std::string& name) {
    return fresh_folder(top.path(), name, [] { write_exp("MAP.EXP", map_fixture(0)); });
  };
  const std::string log = (top.path() / "trace.log").string();
  auto traced = [&](const fs::path& dir, const std::string& inject) {
    std::vector<std::string> argv = {strace, "-f", "-o", log, "-e", "trace=openat,flock"};
    if (!inject.empty()) argv.insert(argv.end(), {"-e", inject});
    argv.insert(argv.end(), {program, "MAP"});
    return run_in(dir, streams, argv);
  };
  // The numbers of the opens of MAP.EXP for reading among the run's opens,
  // and the exclusive locks it took.
  struct Trace {
    std::vector<int> reading_opens;
    int exclusive = 0;
  };
  auto read_trace = [&] {
    Trace t;
    int nth = 0;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("openat(") != std::string::npos && ++nth > 0 &&
          line.find("\"MAP.EXP\", O_RDONLY") != std::string::npos)
        t.reading_opens.push_back(nth);
      if (line.find("flock(") != std::string::npos && line.find("LOCK_EX") != std::string::npos &&
          line.find(" = 0") != std::string::npos)
        ++t.exclusive;
    }
    return t;
  };

  const fs::path plain = fresh("plain");
  const std::string old_bytes = read_file(plain / "MAP.EXP");
  ASSERT_EQ(traced(plain, "").status, 0);
  const std::string said = read_file(streams / "stdout.txt");
  const Trace undisturbed = read_trace();
  ASSERT_FALSE(undisturbed.reading_opens.empty());
  ASSERT_GT(undisturbed.exclusive, 0) << "the run stores its record under the lock";

  for (const auto& [error, number] : {std::pair{"EINTR", EINTR}, std::pair{"ENFILE", ENFILE}}) {
    for (const int nth : undisturbed.reading_opens) {
      SCOPED_TRACE(std::string(error) + " at open #" + std::to_string(nth));
      const fs::path dir = fresh("point");
      const Exit e = traced(dir, "inject=openat:error=" + std::string(error) + ":when=" + std::to_string(nth));
      const std::string out = read_file(streams / "stdout.txt");
      if (e.status == 0) {
        EXPECT_EQ(out, said);
        EXPECT_EQ(read_trace().exclusive, undisturbed.exclusive) << "a change made without the lock";
        EXPECT_EQ(text_of(live_records(dir / "MAP.EXP"), "CRS1  SG SYM").substr(22), "   14");
      } else {
        EXPECT_NE(out.find(std::strerror(number)), std::string::npos) << out;
        EXPECT_EQ(read_file(dir / "MAP.EXP"), old_bytes);
      }
    }
  }
}

}  // namespace
}  // namespace torv::test
