// The files TORV2MAP reads and writes besides the experiment file: the
// Fourier map file, the CCP4 symmetry tables and the CCP4 map's temporary
// file.
//
// Anything but a regular file under either name (a named pipe, a device, a
// socket, a folder) is refused in one line that names it, at once, and so is
// a file whose size reads as 0 while it holds something.  Each open and each
// read of either file fails once (strace): with EIO the run names the
// system's error, ends with a status that is not 0 and leaves no map and no
// temporary file, an earlier map as it was; interrupted (EINTR), a read is
// made again and the run ends as it ends undisturbed, an open is named as
// the EIO is.  Never a crash, never a map of the whole cell in P 1 made from
// tables half read.
//
// The exports (grid, DSN6, CCP4 map) are written only through the descriptor
// of the temporary file the run created: a link to another user's file put
// under the temporary name at any point between its creation and its rename
// is never written through, cut or removed, and no export takes its place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run_fixtures.h"
#include "runtime/units.h"
#include "support/traced_run.h"
#include "torv2map/ccp4_export.h"

namespace torv::test {
namespace {

namespace fs = std::filesystem;

// An earlier export of the map, which a run that writes none leaves alone.
const std::string kEarlierMap = "an export of an earlier run\n";

// Makes something other than a regular file under NAME in the current folder.
using OddFile = std::function<void(const std::string& name)>;

struct OddKind {
  std::string what;
  OddFile make;
  std::string kind;  // what the refusal calls it
};

std::vector<OddKind> odd_kinds() {
  return {
      {"a named pipe", [](const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0); },
       "a named pipe (FIFO)"},
      {"a link to a device", [](const std::string& name) { fs::create_symlink("/dev/zero", name); },
       "a character device"},
      {"a socket",
       [](const std::string& name) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(name.size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, name.c_str());
         const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
         ::close(s);
         ASSERT_TRUE(bound);
       },
       "a socket"},
      {"a folder", [](const std::string& name) { fs::create_directory(name); }, "a directory"},
  };
}

// Each odd file as the map file MAP.FOB and as the CCP4 tables: the refusal
// is one line that names the file and the cause, made at once (a run that
// waits is ended after 20 s and fails), and the run leaves no map and no
// temporary file.  A file whose size reads as 0 while it holds something (a
// link to a file of /proc) is refused as well.
TEST(OddInputs, AreRefusedInOneLineAtOnce) {
  TempDir dir;
  const std::string proc = "/proc/self/status";  // a regular file whose size reads as 0
  struct Case {
    std::string what;
    bool tables;  // the CCP4 tables, else the map file
    OddFile make;
    std::string says;
    int status;
  };
  std::vector<Case> cases;
  for (const OddKind& k : odd_kinds()) {
    cases.push_back({k.what + " as the map file", false, k.make,
                     " **** The map file MAP.FOB is " + k.kind + ", not a map file ****\n", 1});
    cases.push_back({k.what + " as the CCP4 tables", true, k.make,
                     " are " + k.kind + ", not a file of symmetry tables - no CCP4 map written ****\n", 1});
  }
  cases.push_back({"a file whose size reads as 0 as the map file", false,
                   [&](const std::string& name) { fs::create_symlink(proc, name); },
                   " **** Fourier map file MAP.FOB is not usable: it holds 0 bytes, less than its two header records",
                   1});
  cases.push_back({"a file whose size reads as 0 as the CCP4 tables", true,
                   [&](const std::string& name) { fs::create_symlink(proc, name); },
                   " cannot be read (file reads past its size) - no CCP4 map written ****\n", 1});

  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir.path() / ("run" + std::to_string(++n));
    fs::create_directory(folder);
    fs::current_path(folder);
    write_exp("MAP.EXP", map_fixture(14));
    write_file("MAP_FOBS.map", kEarlierMap);
    const std::string odd = c.tables ? "tables.lib" : "MAP.FOB";
    if (!c.tables) fs::remove(odd);
    c.make(odd);
    const std::set<std::string> before = file_names(folder);
    fs::current_path(dir.path());
    const std::string tables = (folder / "tables.lib").string();
    const BuiltRun r = run_built("torv2map/torv2map", "MAP", "M\nQ\n",
                                 "SYMINFO='" + (c.tables ? tables : ccp4_symmetry_tables()) + "' timeout -k 1 20 ",
                                 folder);
    EXPECT_NE(r.status, 124) << "the run waits for ever";
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string line = c.tables ? " **** The CCP4 symmetry tables " + tables + c.says : c.says;
    EXPECT_NE(r.out.find(line), std::string::npos) << visible(r.out);
    const std::string name = c.tables ? tables : "MAP.FOB";
    std::size_t naming = 0;
    for (const std::string& l : lines_of(r.out)) naming += l.find(name) != std::string::npos ? 1 : 0;
    EXPECT_EQ(naming, 1u) << "one line names the file:\n" << r.out;
    EXPECT_EQ(r.out.find("whole cell"), std::string::npos) << r.out;
    EXPECT_EQ(file_names(folder), before) << "files made or removed";
    EXPECT_EQ(read_file(folder / "MAP_FOBS.map"), kEarlierMap);
  }
}

// The sweep: M on a map of a group that the tables number, every open and
// read of the map file and of the tables failed in turn.
class InputFaults : public TracedMapRun {};

TEST_F(InputFaults, EveryOpenAndReadOfTheMapFileAndTheTablesFailedOrInterrupted) {
  const std::string tables = ccp4_symmetry_tables();
  write_file(streams / "stdin.txt", "M\nQ\n");
  auto fresh = [&](const std::string& name) {
    return fresh_folder(top.path(), name, [] {
      write_exp("MAP.EXP", map_fixture(14));
      write_file("MAP_FOBS.map", kEarlierMap);
    });
  };
  const std::vector<std::string> names = {"openat", "read", "pread64"};
  const std::string log = (top.path() / "trace.log").string();

  const fs::path plain = fresh("undisturbed");
  const std::set<std::string> files_before = file_names(plain);
  const Exit undisturbed = run_in(plain, streams, wrapped(traced_by(strace, log, names), {program, "MAP"}));
  ASSERT_EQ(undisturbed.status, 0) << read_file(streams / "stdout.txt") << read_file(streams / "stderr.txt");
  const std::string said = read_file(streams / "stdout.txt");
  const std::string map = read_file(plain / "MAP_FOBS.map");
  ASSERT_NE(map, kEarlierMap);

  // The opens and reads of the two files.
  const std::string tables_name = fs::path(tables).filename().string();
  auto touches = [](const Call& c, const std::string& file) {
    return std::find(c.files.begin(), c.files.end(), file) != c.files.end();
  };
  std::vector<Call> calls;
  for (const Call& c : parse_trace(read_file(log), plain, names))
    if ((touches(c, "MAP.FOB") || touches(c, tables_name)) && !c.failed) calls.push_back(c);
  const auto count = [&](bool opens, const std::string& file) {
    return std::count_if(calls.begin(), calls.end(),
                         [&](const Call& c) { return (c.name == "openat") == opens && touches(c, file); });
  };
  ASSERT_GE(count(true, "MAP.FOB"), 1);
  ASSERT_GE(count(false, "MAP.FOB"), 3);
  ASSERT_GE(count(true, tables_name), 1);
  ASSERT_GE(count(false, tables_name), 1);

  std::vector<std::string> failures;
  const std::vector<Call> tried = even_sample(calls, calls_limit());
  for (const Call& call : tried) {
    for (const int error : {EIO, EINTR}) {
      const std::string point = std::string(error == EIO ? "EIO" : "EINTR") + " at " + call.label();
      const fs::path dir = fresh("point");
      const Exit e = run_in(dir, streams,
                            wrapped(fault_at(strace, call.name, call.nth, error == EIO ? "error=EIO" : "error=EINTR"),
                                    {program, "MAP"}));
      const std::string talk = read_file(streams / "stdout.txt") + read_file(streams / "stderr.txt");
      const std::string made = fs::exists(dir / "MAP_FOBS.map") ? read_file(dir / "MAP_FOBS.map") : "<none>";
      std::vector<std::string> problems;
      if (e.hung) problems.push_back("the run hangs");
      if (e.signal != 0) problems.push_back("the run ends by signal " + std::to_string(e.signal));
      if (talk.find("whole cell") != std::string::npos) problems.push_back("a map of the whole cell in P 1");
      if (error == EINTR && call.name != "openat") {
        if (e.status != undisturbed.status) problems.push_back("the run ends with status " + std::to_string(e.status));
        if (read_file(streams / "stdout.txt") != said) problems.push_back("says other things: " + talk);
        if (made != map) problems.push_back("another map");
      } else {
        if (e.status == 0) problems.push_back("the run ends with status 0");
        if (talk.find(std::strerror(error)) == std::string::npos) problems.push_back("no message names the error");
        if (made != kEarlierMap) problems.push_back("the earlier map is replaced or removed");
        if (file_names(dir) != files_before) problems.push_back("files made or removed");
      }
      for (const std::string& p : problems) failures.push_back(point + ": " + p);
    }
  }
  std::cout << "TORV2MAP M: " << 2 * tried.size() << " points (" << tried.size() << " of " << calls.size()
            << " opens and reads of MAP.FOB and " << tables << ", each failed with EIO and interrupted), "
            << failures.size() << " failed\n";
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

// The temporary file of the CCP4 map, written through its descriptor: put in
// place, or removed, only while its name still stands for it; whatever
// another process has put under the name stays as it is.
TEST(TemporaryByDescriptor, OnlyTheRunsOwnFileIsPutInPlaceOrRemoved) {
  TempDir dir;
  write_file("VICTIM", "another user's file\n");
  write_file("OUT.map", kEarlierMap);
  const std::string data = "the map\n";
  for (const bool publish : {true, false}) {
    for (const bool replaced : {false, true}) {
      SCOPED_TRACE(std::string(publish ? "published" : "discarded") + (replaced ? ", the name replaced" : ""));
      std::string temp;
      const int fd = create_beside("OUT.map", temp);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
      if (replaced) {
        fs::remove(temp);
        fs::create_symlink("VICTIM", temp);
      }
      if (publish) {
        EXPECT_EQ(publish_temp_fd(fd, temp, "OUT.map"), replaced ? IOS_TEMP_REPLACED : 0);
        EXPECT_EQ(read_file("OUT.map"), replaced ? kEarlierMap : data);
        write_file("OUT.map", kEarlierMap);
      } else {
        discard_temp_fd(fd, temp);
        EXPECT_EQ(read_file("OUT.map"), kEarlierMap);
      }
      EXPECT_EQ(fs::is_symlink(temp), replaced) << "the link stays, the run's own file goes";
      EXPECT_EQ(fs::exists(fs::symlink_status(temp)), replaced);
      EXPECT_EQ(read_file("VICTIM"), "another user's file\n");
      if (replaced) fs::remove(temp);
    }
  }
}

// The run held on entering a call: a traced run of the map program held at
// the Nth call CALL for as long as strace's delay lasts, a minute, and let go
// by ending its tracer; the run, orphaned, then becomes this process's child,
// so that its end can be waited for.
class HeldMapRun : public TracedMapRun {
 protected:
  void SetUp() override {
    TracedMapRun::SetUp();
    prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  void TearDown() override {
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    TracedMapRun::TearDown();
  }

  // Starts the run in DIR held at the NTH call CALL; returns the tracer and
  // in RUN the process number of the run once it is inside the call (-1 when
  // it never gets there).
  pid_t start_held(const fs::path& dir, const std::string& call, int nth, pid_t& run) {
    const std::string log = (top.path() / "held.log").string();
    fs::remove(log);
    const pid_t tracer = start_in(dir, streams, {strace, "-f", "-o", log, "-e", "trace=" + call, "-e",
                                                 "inject=" + call + ":delay_enter=60000000:when=" + std::to_string(nth),
                                                 program, "MAP"});
    // Inside once strace has written the call's entry, on a line that begins
    // with the run's process number.
    run = -1;
    for (int wait = 0; wait < 4000 && run < 0; ++wait) {
      const std::string text = read_file(log);
      int seen = 0;
      for (std::size_t p = text.find(" " + call + "("); p != std::string::npos && run < 0;
           p = text.find(" " + call + "(", p + 1))
        if (++seen == nth) run = std::atoi(text.c_str() + (p == 0 ? 0 : text.rfind('\n', p) + 1));
      if (run < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return tracer;
  }

  // Lets the held run go on and waits for its end.
  Exit let_go(pid_t tracer, pid_t run) {
    if (run < 0) return wait_for(tracer);
    kill(tracer, SIGKILL);
    waitpid(tracer, nullptr, 0);
    return wait_for(run, tracer);
  }
};

// An export whose temporary file is replaced while the run writes it: the
// command, its file, and what a run that finds its temporary name taken
// ends with.
struct HeldExport {
  const char* name;
  const char* command;
  const char* output;
  int status;
  const char* says;
};

void PrintTo(const HeldExport& e, std::ostream* os) { *os << e.name; }

class HeldExportRun : public HeldMapRun, public ::testing::WithParamInterface<HeldExport> {};

TEST_P(HeldExportRun, ALinkPutUnderTheTemporaryNameIsNeverWrittenThroughNorRemoved) {
  const HeldExport& x = GetParam();
  const std::string output = x.output;
  write_file(streams / "stdin.txt", std::string(x.command) + "\nQ\n");
  const std::string victim = "another user's file\n";
  auto fresh = [&](const std::string& name) {
    return fresh_folder(top.path(), name, [&] {
      write_exp("MAP.EXP", map_fixture(14));
      write_file(output, kEarlierMap);
      write_file("VICTIM", victim);
    });
  };
  auto temporary = [&](const std::string& name) {
    return name.rfind(output + ".", 0) == 0 && name.size() > output.size() + 4 &&
           name.compare(name.size() - 4, 4, ".tmp") == 0;
  };
  // The calls on the temporary file, from its creation to the check of its
  // name before the rename (the rename itself follows that check: what is put
  // in its place during the rename is beyond any check).
  const std::vector<std::string> names = {"openat", "write", "pwrite64", "pread64", "fsync", "newfstatat"};
  const std::string log = (top.path() / "trace.log").string();
  const fs::path plain = fresh("undisturbed");
  ASSERT_EQ(run_in(plain, streams, wrapped(traced_by(strace, log, names), {program, "MAP"})).status, 0)
      << read_file(streams / "stdout.txt");
  const std::string written = read_file(plain / output);
  std::vector<Call> calls;
  for (const Call& c : parse_trace(read_file(log), plain, names))
    if (!c.failed && std::any_of(c.files.begin(), c.files.end(), temporary)) calls.push_back(c);
  ASSERT_GE(calls.size(), 3u);
  ASSERT_EQ(calls.front().name, "openat") << "the creation comes first";

  std::vector<std::string> failures;
  for (const Call& call : even_sample(calls, std::min<std::size_t>(8, calls_limit() > 0 ? calls_limit() : 8))) {
    const bool created = call.name == "openat" && call.nth == calls.front().nth;
    const fs::path dir = fresh("point");
    pid_t run = -1;
    const pid_t tracer = start_held(dir, call.name, call.nth, run);
    // At the creation the name is not there yet: the link goes under the
    // name the run will try first; later it takes the place of the file.
    std::string planted;
    if (run > 0) {
      if (created) {
        planted = output + "." + std::to_string(run) + "-1.tmp";
      } else {
        for (const std::string& f : file_names(dir))
          if (temporary(f)) planted = f;
        if (!planted.empty()) fs::remove(dir / planted);
      }
      if (!planted.empty()) fs::create_symlink("VICTIM", dir / planted);
    }
    const Exit e = let_go(tracer, run);
    const std::string talk = read_file(streams / "stdout.txt") + read_file(streams / "stderr.txt");
    std::vector<std::string> problems;
    if (run < 0) problems.push_back("the run never reaches the call");
    if (planted.empty()) problems.push_back("no temporary file to replace");
    if (e.hung || e.signal != 0) problems.push_back("the run hangs or ends by a signal");
    if (read_file(dir / "VICTIM") != victim) problems.push_back("the linked file is written");
    if (!planted.empty() && (!fs::is_symlink(dir / planted) || fs::read_symlink(dir / planted) != "VICTIM"))
      problems.push_back("the link is removed or replaced");
    if (created) {
      // A name of its own, and the export written.
      if (e.status != 0) problems.push_back("the run ends with status " + std::to_string(e.status) + ": " + talk);
      if (read_file(dir / output) != written) problems.push_back("not the export of the undisturbed run");
    } else {
      if (e.status != x.status) problems.push_back("the run ends with status " + std::to_string(e.status));
      if (talk.find(x.says) == std::string::npos) problems.push_back("says: " + talk);
      if (read_file(dir / output) != kEarlierMap) problems.push_back("the earlier export is replaced");
    }
    std::set<std::string> left = file_names(dir);
    left.erase(planted);
    if (left != std::set<std::string>{"MAP.EXP", "MAP.FOB", output, "VICTIM"})
      problems.push_back("files left: " + testing::PrintToString(left));
    for (const std::string& p : problems) failures.push_back("held at " + call.label() + ": " + p);
  }
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(
    Exports, HeldExportRun,
    ::testing::Values(
        // The grid file's close without a status: the input/output diagnostic.
        HeldExport{"Grid", "E", "MAP_FOBS.grd", 2, "its temporary file was replaced under its name"},
        HeldExport{"Dsn6", "O", "MAP_FOBS.DN6", 1,
                   " **** Error writing MAP_FOBS.DN6 (its temporary file was replaced under its name) - no DSN6 file "
                   "written ****\n"},
        HeldExport{"Ccp4", "M", "MAP_FOBS.map", 1,
                   " **** Error writing MAP_FOBS.map (its temporary file was replaced under its name) - no CCP4 map "
                   "written ****\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace torv::test
