// The inputs a run reads beside the experiment file, in whole program runs:
// the element data file that the conversion of an old experiment file reads,
// macro files, and the terminal input.
//
// - Anything but a regular file at the element data's or a macro file's name
//   (a named pipe, a folder, a device) is refused in one line, within the
//   run's time limit and before the run takes any lock of its own on the
//   experiment file, which stays as it was.
// - Terminal input that never ends a line (a device) ends the run within a
//   small address space.
// - Each open and read of the element data during a conversion fails once
//   (EIO) or is interrupted (EINTR), by strace: the error is named and the
//   experiment file stays as it was, with no copy beside it, or the run ends
//   as it ends undisturbed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run_fixtures.h"
#include "support/traced_run.h"

namespace torv::test {
namespace {

namespace fs = std::filesystem;

const std::string kMapProgram = built_program("torv2map/torv2map");

// What a test puts at an input's name, and how the refusal names it.
struct Kind {
  const char* what;
  std::function<bool(const fs::path&)> make;
};

const std::vector<Kind> kKinds = {
    {"a named pipe (FIFO)", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
    {"a directory", [](const fs::path& p) { return fs::create_directory(p); }},
    {"a character device", [](const fs::path& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
};

// Holds a shared lock on FILE while alive, as a run reading it would: a run
// that took its exclusive lock for a change would wait on it.
class SharedLock {
 public:
  explicit SharedLock(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << file;
    EXPECT_EQ(::flock(fd_, LOCK_SH | LOCK_NB), 0) << file;
  }
  ~SharedLock() { ::close(fd_); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  int fd_;
};

class InputFiles : public ::testing::Test {
 protected:
  TempDir top;
  const fs::path streams = top.path() / "streams";
  void SetUp() override { fs::create_directory(streams); }
};

TEST_F(InputFiles, OfAnotherKindAreRefusedInOneLineBeforeAnyLock) {
  for (const Kind& kind : kKinds) {
    // The element data of an old file's conversion.
    {
      SCOPED_TRACE(std::string("element data: ") + kind.what);
      const fs::path dir = fresh_folder(top.path(), "old", [] { old_map_experiment(0); });
      const fs::path data = dir / "suite" / "data" / "atmdata.dat";
      fs::create_directories(data.parent_path());
      ASSERT_TRUE(kind.make(data));
      const std::string old_bytes = read_file(dir / "MAP.EXP");
      write_file(streams / "stdin.txt", "Q\n");
      Exit e;
      {
        const SharedLock reader(dir / "MAP.EXP");
        e = run_in(dir, streams, {"/usr/bin/env", "torv=" + (dir / "suite").string(), kMapProgram, "MAP"});
      }
      EXPECT_FALSE(e.hung) << "the run waits";
      EXPECT_EQ(e.status, 1);
      const std::string out = read_file(streams / "stdout.txt");
      const std::string refused = " ERROR - File " + data.string() + " is " + kind.what + ", not an element data file\n";
      EXPECT_NE(out.find(refused + " The experiment file MAP.EXP is unchanged\n"), std::string::npos) << out;
      EXPECT_EQ(out.find(" It is converted now."), std::string::npos) << out;
      EXPECT_EQ(read_file(dir / "MAP.EXP"), old_bytes);
      EXPECT_EQ(file_names(dir), (std::set<std::string>{"MAP.EXP", "MAP.FOB", "suite"}));
    }
    // A macro file named after "@R".
    {
      SCOPED_TRACE(std::string("macro file: ") + kind.what);
      const fs::path dir = fresh_folder(top.path(), "macro", [] { write_exp("MAP.EXP", map_fixture(0)); });
      ASSERT_TRUE(kind.make(dir / "in.mac"));
      const std::string old_bytes = read_file(dir / "MAP.EXP");
      write_file(streams / "stdin.txt", "@R\nin.mac\nQUIT\nQ\n");
      Exit e;
      {
        const SharedLock reader(dir / "MAP.EXP");
        e = run_in(dir, streams, {kMapProgram, "MAP"});
      }
      EXPECT_FALSE(e.hung) << "the run waits";
      EXPECT_EQ(e.status, 0);
      const std::string out = read_file(streams / "stdout.txt");
      EXPECT_NE(out.find(" Enter the name of your macro file:  File in.mac is " + std::string(kind.what) +
                         ", not a macro file\a Enter \"QUIT\" to resume terminal input\n"),
                std::string::npos)
          << out;
      EXPECT_EQ(read_file(dir / "MAP.EXP"), old_bytes);
    }
  }
}

// `torv2map MAP < /dev/zero`: the terminal's one endless line is not
// collected; the run ends, naming the terminal's error, in an address space
// a few times what a run needs.  (An address-space limit does not suit the
// sanitizers, which reserve far more.)
TEST_F(InputFiles, EndlessTerminalInputEndsWithBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need more address space than the limit";
#endif
  const fs::path dir = fresh_folder(top.path(), "zero", [] { write_exp("MAP.EXP", map_fixture(0)); });
  ASSERT_EQ(::symlink("/dev/zero", (streams / "stdin.txt").c_str()), 0);
  const Exit e = run_in(dir, streams, {"/bin/sh", "-c", "ulimit -v 262144 && exec \"$0\" MAP", kMapProgram});
  EXPECT_FALSE(e.hung);
  EXPECT_EQ(e.status, 1);
  const std::string talk = read_file(streams / "stdout.txt") + read_file(streams / "stderr.txt");
  EXPECT_NE(talk.find(" on unit  5: line too long, with no line end\n"), std::string::npos) << talk.substr(0, 4000);
}

// ---------------------------------------------------------------------------
// Faults at the element data of a conversion

class ElementDataFaults : public TracedMapRun {};

// The suite's element data in FOLDER/data/atmdata.dat, with lines of
// aluminium put before silicon's, as many as bring the end of the first
// 64 KiB of the file into silicon's lines: the conversion of atom type SIV
// then reads its element's lines in two pieces.
void spread_element_data(const fs::path& folder) {
  const std::vector<std::string> lines = lines_of(read_file(torv_folder() + "/data/atmdata.dat"));
  std::size_t si = 0;
  while (si < lines.size() && lines[si].rfind("14 ", 0) != 0) ++si;
  ASSERT_LT(si + 2, lines.size());
  std::string head, tail;
  for (std::size_t i = 0; i < lines.size(); ++i) (i < si ? head : tail) += lines[i] + "\n";
  // The end of the first piece falls 5 bytes into silicon's third line.
  std::size_t need = 65536 - 5 - head.size() - lines[si].size() - lines[si + 1].size() - 2;
  auto filler = [](std::size_t bytes) { return "13 FILL" + std::string(bytes - 8, '.') + "\n"; };
  while (need > 81 + 40) {
    head += filler(81);
    need -= 81;
  }
  if (need > 81) {
    head += filler(need - 40);
    need = 40;
  }
  head += filler(need);
  fs::create_directories(folder / "data");
  write_file(folder / "data" / "atmdata.dat", head + tail);
}

TEST_F(ElementDataFaults, EveryOpenAndReadFailedOrInterrupted) {
  write_file(streams / "stdin.txt", "Q\n");
  auto fresh = [&](const std::string& name) { return fresh_folder(top.path(), name, [] { old_map_experiment(0); }); };
  const std::vector<std::string> calls = {"openat", "read"};
  const std::string log = (top.path() / "trace.log").string();
  const fs::path suite = top.path() / "suite";
  spread_element_data(suite);
  if (HasFatalFailure()) return;
  const std::vector<std::string> run = {"/usr/bin/env", "torv=" + suite.string(), program, "MAP"};
  const fs::path plain = fresh("plain");
  const std::string old_bytes = read_file(plain / "MAP.EXP");
  const Exit undisturbed = run_in(plain, streams, wrapped(traced_by(strace, log, calls), run));
  ASSERT_EQ(undisturbed.status, 0) << read_file(streams / "stdout.txt");
  const Live converted = live_records(plain / "MAP.EXP");
  ASSERT_EQ(text_of(converted, "     VERSION").substr(0, 5), "    6");

  std::vector<Call> tried;
  for (const Call& c : parse_trace(read_file(log), plain, calls)) {
    const std::string file = c.path.empty() ? (c.files.empty() ? "" : c.files.front()) : base_name(c.path);
    if (file == "atmdata.dat" && !c.failed) tried.push_back(c);
  }
  ASSERT_GE(tried.size(), 3u) << "the element data are opened and read in two pieces";

  for (const Call& call : tried) {
    for (const auto& [error, number] : {std::pair{"EIO", EIO}, std::pair{"EINTR", EINTR}}) {
      SCOPED_TRACE(std::string(error) + " at " + call.label());
      const fs::path dir = fresh("point");
      const Exit e =
          run_in(dir, streams, wrapped(fault_at(strace, call.name, call.nth, "error=" + std::string(error)), run));
      const std::string talk = read_file(streams / "stdout.txt") + read_file(streams / "stderr.txt");
      EXPECT_FALSE(e.hung);
      const std::set<std::string> files = file_names(dir);
      if (e.status == 0) {
        // An interrupted read is made again; the run ends as undisturbed.
        EXPECT_EQ(number, EINTR) << talk;
        EXPECT_EQ(live_records(dir / "MAP.EXP"), converted);
        continue;
      }
      EXPECT_NE(talk.find(std::strerror(number)), std::string::npos) << talk;
      EXPECT_NE(talk.find(" The experiment file MAP.EXP is unchanged\n"), std::string::npos) << talk;
      EXPECT_EQ(read_file(dir / "MAP.EXP"), old_bytes);
      EXPECT_EQ(files, (std::set<std::string>{"MAP.EXP", "MAP.FOB"})) << "no copy or backup is left";
    }
  }
}

}  // namespace
}  // namespace torv::test
