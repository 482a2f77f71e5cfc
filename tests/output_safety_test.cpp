// Output files made whole or not at all: atomic units and library outputs
// put in place only when complete, failed writes reported (also the last
// flush at the end of a run), experiment records written whole, the signals
// that end a run, a file-size limit, and the plot layer's fixed temporary
// file.  Whole program runs check the exports under a size limit and when
// killed at the moment their file is put in place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "plot/plot.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "support/fixtures.h"
#include "support/fourier_map.h"
#include "support/kivel_fixture.h"
#include "support/plot_fixture.h"

namespace fs = std::filesystem;

namespace torv::test {
namespace {

// How often PART occurs in TEXT.
int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
  return n;
}

// The names in the current folder, sorted.
std::vector<std::string> folder() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Temporary files left in the current folder.
std::vector<std::string> temps_left() {
  std::vector<std::string> names;
  for (const std::string& n : folder())
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0) names.push_back(n);
  return names;
}

OpenSpec atomic_output(Access access = Access::Sequential, int recl = 0) {
  OpenSpec s;
  s.status = FileStatus::Replace;
  s.access = access;
  s.form = access == Access::Direct ? Form::Unformatted : Form::Formatted;
  s.recl = recl;
  s.atomic = true;
  return s;
}

// ---------------------------------------------------------------------------
// Atomic units

struct AtomicCase {
  std::string name;
  bool previous;                      // a file of the final name exists before
  std::function<int(int unit)> end;   // writes more and ends the unit; returns the status
  bool kept;                          // the new contents are in place afterwards
  int status;                         // 0, or the error the end returns
};

TEST(AtomicUnit, FinalFileIsTheNewOneOnlyAfterAKeptClose) {
  const std::string line(120, 'n');
  const std::vector<AtomicCase> cases = {
      {"kept over an earlier file", true, [](int u) { return CLOSE(u, "KEEP"); }, true, 0},
      {"kept where none was", false, [](int u) { return CLOSE(u, "KEEP"); }, true, 0},
      {"deleted", true, [](int u) { return CLOSE(u, "DELETE"); }, false, 0},
      {"deleted where none was", false, [](int u) { return CLOSE(u, "DELETE"); }, false, 0},
      {"left open at the end of the run", true,
       [](int) {
         close_all_units();
         return 0;
       },
       false, 0},
      // The buffered data fail only at the close: nothing is put in place.
      {"last flush fails", true,
       [](int u) {
         test::FileSizeLimit limit(4000);
         int ios = 0;
         return CLOSE(u, "KEEP", &ios);
       },
       false, EFBIG},
  };
  for (const AtomicCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.previous) write_file("out.txt", "previous\n");
    OPEN(11, "out.txt", atomic_output());
    for (int i = 0; i < 100; ++i) WRITE(11, "(A)", {line});
    FLUSH(11);
    // While it is written the final name is untouched.
    EXPECT_EQ(read_file("out.txt"), c.previous ? "previous\n" : "");
    EXPECT_EQ(fs::exists("out.txt"), c.previous);
    for (int i = 0; i < 100; ++i) WRITE(11, "(A)", {line});
    EXPECT_EQ(c.end(11), c.status);
    EXPECT_FALSE(unit_is_open(11));
    std::string whole;
    for (int i = 0; i < 200; ++i) whole += line + "\n";
    if (c.kept)
      EXPECT_EQ(read_file("out.txt"), whole);
    else if (c.previous)
      EXPECT_EQ(read_file("out.txt"), "previous\n");
    else
      EXPECT_FALSE(fs::exists("out.txt"));
    EXPECT_EQ(temps_left(), std::vector<std::string>{});
  }
}

TEST(AtomicUnit, FailureNamesTheFinalFileAndKeepsTheEarlierOne) {
  TempDir dir;
  write_file("map.DN6", "previous\n");
  fs::permissions("map.DN6", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  OPEN(12, "map.DN6", atomic_output(Access::Direct, 512));
  const std::string record(512, 'r');
  EXPECT_EQ(WRITE_RAW(12, 1, record.data(), record.size()), 0);
  {
    test::FileSizeLimit limit(600);
    int ios = 0;
    EXPECT_EQ(WRITE_RAW(12, 2, record.data(), record.size(), &ios), EFBIG);
    try {
      WRITE_RAW(12, 2, record.data(), record.size());
      ADD_FAILURE() << "a failed write must end the run";
    } catch (const IoAbort& e) {
      EXPECT_EQ(e.operation, "WRITE");
      EXPECT_EQ(e.unit, 12);
      EXPECT_EQ(e.file, "map.DN6");
      EXPECT_EQ(e.code, EFBIG);
    }
  }
  // The run ends: the unfinished file goes, the earlier one stays.
  EXPECT_EQ(close_all_units().size(), 0u);
  EXPECT_EQ(read_file("map.DN6"), "previous\n");
  EXPECT_EQ(temps_left(), std::vector<std::string>{});

  // A complete file keeps the permissions of the one it replaces.
  OPEN(12, "map.DN6", atomic_output(Access::Direct, 512));
  WRITE_RAW(12, 1, record.data(), record.size());
  CLOSE(12);
  EXPECT_EQ(read_file("map.DN6"), record);
  EXPECT_EQ(fs::status("map.DN6").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A final name the plain open would refuse is refused at the open, before
// anything is written.
TEST(AtomicUnit, FinalNameThatCannotBeReplacedIsRefusedAtTheOpen) {
  TempDir dir;
  fs::create_directory("grid.grd");
  int ios = 0;
  EXPECT_EQ(OPEN(11, "grid.grd", atomic_output(), &ios), EISDIR);
  EXPECT_FALSE(unit_is_open(11));
  // A file its user may not write: refused as it would be without the
  // temporary file, also where the tests run as the superuser, for whom no
  // file is read-only.
  write_file("locked.grd", "previous\n");
  fs::permissions("locked.grd", fs::perms::owner_read);
  const int status = as_ordinary_user([] {
    int code = 0;
    OPEN(11, "locked.grd", atomic_output(), &code);
    return unit_is_open(11) ? 99 : code;
  });
  EXPECT_EQ(status, EACCES);
  EXPECT_EQ(read_file("locked.grd"), "previous\n");
  EXPECT_EQ(temps_left(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Failed writes of the other units

TEST(CloseAllUnits, ReportsDataThatCouldNotBeWrittenAtTheLastFlush) {
  TempDir dir;
  fs::create_symlink("/dev/full", "LIST.LST");
  OpenSpec seq;
  seq.status = FileStatus::Replace;
  OPEN(13, "LIST.LST", seq);
  OPEN(14, "fine.txt", seq);
  WRITE(13, "(A)", {"a listing line"});
  WRITE(14, "(A)", {"a line that reaches its file"});
  const std::vector<IoAbort> failed = close_all_units();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].unit, 13);
  EXPECT_EQ(failed[0].file, "LIST.LST");
  EXPECT_EQ(failed[0].code, ENOSPC);
  EXPECT_NE(failed[0].message().find("Input/output error in CLOSE: No space left on device"), std::string::npos)
      << failed[0].message();
  EXPECT_EQ(read_file("fine.txt"), "a line that reaches its file\n");
  EXPECT_FALSE(unit_is_open(13));
  EXPECT_FALSE(unit_is_open(14));
}

// A record that cannot be written whole is not left in part: the file keeps
// whole records, and the records before it are as they were.
TEST(DirectRecords, ARecordThatFailsLeavesTheFileWholeRecords) {
  TempDir dir;
  const std::string rec1 = exp_record("     VERSION", "    6");
  const std::string rec2 = exp_record("ZZZZZZZZZZZZ", "  Last EXP file record");
  write_file("T.EXP", rec1 + rec2);
  OpenSpec direct;
  direct.status = FileStatus::Old;
  direct.access = Access::Direct;
  direct.recl = 82;
  OPEN(15, "T.EXP", direct);
  const std::string text = exp_record("      DESCR ", "  appended");
  struct Case {
    const char* name;
    int rec;
    rlim_t limit;  // the file may grow to this many bytes
  } cases[] = {
      {"appended record with room for part of it", 3, 164 + 40},
      {"record past the end with room for part of it", 5, 82 * 4 + 10},
      {"appended record with no room", 3, 164},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ios = 0;
    {
      test::FileSizeLimit limit(c.limit);
      WRITE_REC(15, c.rec, "(A)", {text}, &ios);
    }
    EXPECT_EQ(ios, EFBIG);
    EXPECT_EQ(read_file("T.EXP"), rec1 + rec2);
  }
  // Records already in the file are still rewritten in place.
  {
    test::FileSizeLimit limit(164);
    EXPECT_EQ(WRITE_REC(15, 2, "(A)", {rec2}, nullptr), 0);
  }
  CLOSE(15);
  EXPECT_EQ(read_file("T.EXP"), rec1 + rec2);
}

// ---------------------------------------------------------------------------
// Library outputs

// The path through which a library writes the file open on FD.
std::string through(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

TEST(TempFiles, PublishedWholeOrDiscarded) {
  TempDir dir;
  write_file("ABC.map", "previous\n");
  std::string temp;
  int fd = create_beside("ABC.map", temp);
  ASSERT_GE(fd, 0);
  EXPECT_NE(temp, "ABC.map");
  EXPECT_EQ(fs::path(temp).parent_path(), fs::path());  // in the same folder
  write_file(through(fd), "discarded\n");
  discard_temp_fd(fd, temp);
  EXPECT_EQ(read_file("ABC.map"), "previous\n");
  EXPECT_EQ(temps_left(), std::vector<std::string>{});

  fd = create_beside("ABC.map", temp);
  write_file(through(fd), "complete\n");
  EXPECT_EQ(publish_temp_fd(fd, temp, "ABC.map"), 0);
  EXPECT_EQ(read_file("ABC.map"), "complete\n");

  // One that cannot be put in place goes, and what stands there stays.
  fs::create_directory("DIR.map");
  write_file("DIR.map/inside", "kept\n");
  fd = create_beside("DIR.map", temp);
  write_file(through(fd), "never in place\n");
  EXPECT_NE(publish_temp_fd(fd, temp, "DIR.map"), 0);
  EXPECT_EQ(read_file("DIR.map/inside"), "kept\n");
  EXPECT_EQ(temps_left(), std::vector<std::string>{});

  // Left by a run that stops: removed at its end.
  fd = create_beside("ABC.map", temp);
  ASSERT_GE(fd, 0);
  close_all_units();
  ::close(fd);
  EXPECT_EQ(temps_left(), std::vector<std::string>{});
  EXPECT_EQ(read_file("ABC.map"), "complete\n");
}

// The run's own file, made by any of its three makers (a temporary unit put
// in place by name, an atomic unit kept at its close, a library's output
// published), goes in place only while its name still leads to it, and is
// removed only then: whatever another process put there stays, and so does
// the final file.  Its name is told from another file by what its making
// found, so that a descriptor that can no longer be asked changes nothing.
TEST(TempFiles, OnlyTheRunsOwnFileIsPutInPlaceOrRemoved) {
  enum class Maker { TemporaryUnit, AtomicUnit, LibraryOutput };
  const struct {
    const char* name;
    Maker maker;
  } makers[] = {{"temporary unit", Maker::TemporaryUnit},
                {"atomic unit", Maker::AtomicUnit},
                {"library output", Maker::LibraryOutput}};
  const struct {
    const char* name;
    std::function<void(const std::string& temp)> meanwhile;
    int status;
    std::string standing;  // under the temporary name afterwards: "link", "none" or the bytes
  } cases[] = {
      {"nothing changed", [](const std::string&) {}, 0, "none"},
      {"a link put there",
       [](const std::string& t) {
         fs::remove(t);
         fs::create_symlink("victim.txt", t);
       },
       IOS_TEMP_REPLACED, "link"},
      {"another file put there",
       [](const std::string& t) {
         write_file("other", "another run's\n");
         fs::rename("other", t);
       },
       IOS_TEMP_REPLACED, "another run's\n"},
      {"the name removed", [](const std::string& t) { fs::remove(t); }, IOS_TEMP_REPLACED, "none"},
  };
  for (const auto& m : makers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(m.name) + ", " + c.name);
      TempDir dir;
      write_file("victim.txt", "keep me\n");
      write_file("OUT", "previous\n");
      std::string temp;
      int fd = -1;
      if (m.maker == Maker::LibraryOutput) {
        fd = create_beside("OUT", temp);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(write_all(fd, "new\n", 4));
      } else {
        OpenSpec spec;
        spec.status = m.maker == Maker::AtomicUnit ? FileStatus::Replace : FileStatus::New;
        spec.atomic = m.maker == Maker::AtomicUnit;
        spec.temporary = m.maker == Maker::TemporaryUnit;
        ASSERT_EQ(OPEN(11, m.maker == Maker::AtomicUnit ? "OUT" : "OUT.NEW", spec), 0);
        WRITE(11, "(A)", {"new"});
        ASSERT_EQ(temps_left().size() + fs::exists("OUT.NEW"), 1u);
        temp = fs::exists("OUT.NEW") ? "OUT.NEW" : temps_left().front();
      }
      c.meanwhile(temp);
      int status = 0;
      if (m.maker == Maker::LibraryOutput) {
        status = publish_temp_fd(fd, temp, "OUT");
      } else if (m.maker == Maker::AtomicUnit) {
        CLOSE(11, "KEEP", &status);
      } else {
        bool renamed = true;
        status = put_in_place(11, "OUT", &renamed);
        EXPECT_EQ(renamed, status == 0);
        EXPECT_EQ(unit_name(11), status == 0 ? "OUT" : "OUT.NEW");
        EXPECT_EQ(CLOSE(11, status == 0 ? "KEEP" : "DELETE"), 0);
      }
      auto standing = [&] {
        const fs::file_status st = fs::symlink_status(temp);
        return !fs::exists(st) ? "none" : fs::is_symlink(st) ? "link" : read_file(temp);
      };
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(read_file("OUT"), c.status == 0 ? "new\n" : "previous\n");
      EXPECT_EQ(standing(), c.standing);
      EXPECT_EQ(read_file("victim.txt"), "keep me\n");
      // Nothing of the run's is left for its end to remove.
      close_all_units();
      EXPECT_EQ(standing(), c.standing);
    }
  }
}

// A descriptor that can no longer be asked (closed by mistake, or failing
// its status) keeps the file from its place but never leaves it behind.
TEST(TempFiles, TheFileGoesEvenWhereItsDescriptorFails) {
  TempDir dir;
  write_file("OUT", "previous\n");
  for (const bool publish : {true, false}) {
    SCOPED_TRACE(publish ? "published" : "discarded");
    std::string temp;
    const int fd = create_beside("OUT", temp);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_all(fd, "new\n", 4));
    ::close(fd);
    if (publish)
      EXPECT_EQ(publish_temp_fd(fd, temp, "OUT"), EBADF);
    else
      discard_temp_fd(fd, temp);
    EXPECT_EQ(read_file("OUT"), "previous\n");
    EXPECT_EQ(temps_left(), std::vector<std::string>{});
  }
}

// A temporary unit is the run's own file until it is put in place: the end
// of the run removes it before, and keeps it after; CLOSE with "KEEP" keeps
// it where it is.
TEST(TempFiles, ATemporaryUnitIsTheRunsOwnUntilPutInPlace) {
  OpenSpec spec;
  spec.status = FileStatus::New;
  spec.temporary = true;
  const struct {
    const char* name;
    std::function<void()> end;
    std::vector<std::string> left;
  } cases[] = {
      {"the run ends", [] {}, {}},
      {"put in place, then the run ends", [] { EXPECT_EQ(put_in_place(11, "OUT"), 0); }, {"OUT"}},
      {"kept where it is", [] { EXPECT_EQ(CLOSE(11, "KEEP"), 0); }, {"OUT.NEW"}},
      {"deleted", [] { EXPECT_EQ(CLOSE(11, "DELETE"), 0); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(OPEN(11, "OUT.NEW", spec), 0);
    WRITE(11, "(A)", {"new"});
    c.end();
    close_all_units();
    EXPECT_EQ(folder(), c.left);
  }
  // Made exclusively: a name that stands already is refused, and stays.
  TempDir dir;
  fs::create_symlink("victim.txt", "OUT.NEW");
  int ios = 0;
  EXPECT_EQ(OPEN(11, "OUT.NEW", spec, &ios), EEXIST);
  close_all_units();
  EXPECT_TRUE(fs::is_symlink("OUT.NEW"));
  EXPECT_FALSE(fs::exists("victim.txt"));
}

// A file made beside a name replaces what stands there only while the name
// still leads to the file the caller holds; whatever another process put
// there meanwhile (a file, a link, nothing) stays as it is, and the new file
// goes.  With nothing held, whatever stands there is replaced, a link too,
// and what it led to stays as it was.
TEST(TempFiles, AReplacementGoesInPlaceOnlyWhileTheNameLeadsToTheHeldFile) {
  const struct {
    const char* name;
    std::function<void()> meanwhile;
    int status;
    std::string standing;  // DOC afterwards: its bytes, or "link" or "none"
  } cases[] = {
      {"nothing changed", [] {}, 0, "second\n"},
      {"another file put there",
       [] {
         write_file("other", "another run's\n");
         fs::rename("other", "DOC");
       },
       IOS_REPLACED, "another run's\n"},
      {"a link put there",
       [] {
         fs::remove("DOC");
         fs::create_symlink("victim.txt", "DOC");
       },
       IOS_REPLACED, "link"},
      {"the name removed", [] { fs::remove("DOC"); }, IOS_REPLACED, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file("victim.txt", "keep me\n");
    fs::create_symlink("victim.txt", "DOC");
    std::string temp;
    const int held = create_beside("DOC", temp);
    ASSERT_GE(held, 0);
    ASSERT_TRUE(write_all(held, "first\n", 6));
    bool renamed = false;
    ASSERT_EQ(replace_checked(temp, held, "DOC", -1, &renamed), 0);
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(is_file_of("DOC", held));
    EXPECT_EQ(read_file("DOC"), "first\n");

    const int next = create_beside("DOC", temp);
    ASSERT_GE(next, 0);
    ASSERT_TRUE(write_all(next, "second\n", 7));
    c.meanwhile();
    EXPECT_EQ(replace_checked(temp, next, "DOC", held, &renamed), c.status);
    EXPECT_EQ(renamed, c.status == 0);
    EXPECT_EQ(is_file_of("DOC", next), c.status == 0);
    const fs::file_status st = fs::symlink_status("DOC");
    EXPECT_EQ(!fs::exists(st) ? "none" : fs::is_symlink(st) ? "link" : read_file("DOC"), c.standing);
    EXPECT_EQ(read_file("victim.txt"), "keep me\n");
    EXPECT_EQ(temps_left(), std::vector<std::string>{});
    ::close(held);
    ::close(next);
  }
}

// The scratch file (the plot layer's page file) is never seen in the folder.
TEST(TempFiles, AScratchUnitHasNoNameInTheFolder) {
  TempDir dir;
  ASSERT_EQ(OPEN(11, "", OpenSpec{FileStatus::Scratch}), 0);
  WRITE(11, "(A)", {"a line"});
  EXPECT_EQ(folder(), std::vector<std::string>{});
  REWIND(11);
  std::string line;
  READ_LINE(11, line);
  EXPECT_EQ(line, "a line");
  EXPECT_EQ(CLOSE(11, "DELETE"), 0);
  EXPECT_EQ(folder(), std::vector<std::string>{});
}

// A final name that fits the folder's limit on the length of a name is
// written, by an atomic unit and by a library output, though its temporary
// name would pass the limit: that one is shortened, in the same folder.
TEST(TempFiles, ANameThatFitsTheLimitIsWrittenWhateverItsLength) {
  TempDir dir;
  fs::create_directory("d");
  const long limit = pathconf("d", _PC_NAME_MAX);
  ASSERT_GT(limit, 20);
  const auto most = static_cast<std::size_t>(limit);
  for (const std::size_t length : {std::size_t{8}, most - 12, most}) {
    SCOPED_TRACE("a name of " + std::to_string(length) + " characters");
    const std::string file = "d/" + std::string(length - 4, 'x') + ".map";
    write_file(file, "previous\n");

    OPEN(11, file, atomic_output());
    WRITE(11, "(A)", {"by a unit"});
    EXPECT_EQ(CLOSE(11, "KEEP"), 0);
    EXPECT_EQ(read_file(file), "by a unit\n");

    std::string temp;
    const int fd = create_beside(file, temp);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fs::path(temp).parent_path(), fs::path("d"));
    EXPECT_LE(fs::path(temp).filename().string().size(), most);
    write_file(through(fd), "by a library\n");
    EXPECT_EQ(publish_temp_fd(fd, temp, file), 0);
    EXPECT_EQ(read_file(file), "by a library\n");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator("d")) names.push_back(e.path().string());
    EXPECT_EQ(names, std::vector<std::string>{file});
    fs::remove(file);
  }
}

// ---------------------------------------------------------------------------
// Whole runs

struct ProcessRun {
  int status = -1;  // exit status, or 128 + the signal that ended it
  std::string out, err;
};

// Runs ARGS (a program and its arguments) in the current folder with INPUT on
// its standard input.  With LIMIT the files it writes may not grow past LIMIT
// bytes; its standard output and error come through pipes, which the limit
// does not reach.  The limit's signal keeps its default action, which kills
// a process that does not deal with it.
ProcessRun run_process(const std::vector<std::string>& args, const std::string& input, rlim_t limit = RLIM_INFINITY) {
  ScriptedInput in(input);
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in.fd(), 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    signal(SIGXFSZ, SIG_DFL);
    setenv("TORV_PLOT_DEVICE", "/null", 1);
    rlimit l{limit, limit};
    if (limit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &l);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  ProcessRun r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* dest[2] = {&r.out, &r.err};
  int open_pipes = 2;
  while (open_pipes > 0 && poll(fds, 2, -1) > 0) {
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        dest[k]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_pipes;
      }
    }
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
  expect_input_read(r.status, in.unread(), r.out);
  return r;
}

const std::string PREVIOUS = "previous good file\n";

// True when FILE holds the earlier good file (a failure shows only its size,
// not the binary contents of an export).
::testing::AssertionResult holds_previous(const std::string& file) {
  const std::string bytes = read_file(file);
  if (bytes == PREVIOUS) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << file << " holds " << bytes.size() << " other bytes";
}

const std::string DRIVER = TORV_BINARY_DIR "/tests/drivers/output_driver";

TEST(RunEnds, AnInterruptedOutputLeavesTheEarlierFileAndNoTemporaryFile) {
  struct Case {
    const char* how;
    int status;
    const char* err;
    bool temps_removed;  // a kill cannot be caught: its temporary files stay
  } cases[] = {
      {"kill-INT", 1, "Interrupt\n", true},
      {"kill-TERM", 1, "Killed\n", true},
      {"kill-HUP", 1, "Killed\n", true},  // the terminal was closed
      {"stop", 1, "STOP Run terminated in DRIVER statement executed\n", true},
      {"kill-KILL", 128 + SIGKILL, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir dir;
    write_file("whole.txt", "previous\n");
    const ProcessRun r = run_process({DRIVER, c.how}, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file("whole.txt"), "previous\n");
    EXPECT_FALSE(fs::exists("lib.txt"));
    if (c.temps_removed) {
      EXPECT_EQ(temps_left(), std::vector<std::string>{});
    }
  }
}

TEST(RunEnds, FailedWritesAreReportedWithAFailingStatus) {
  TempDir dir;
  fs::create_symlink("/dev/full", "full.txt");
  ProcessRun r = run_process({DRIVER, "full"}, "");
  EXPECT_EQ(r.status, EXIT_IO_ABORT);
  EXPECT_NE(r.err.find("Input/output error in CLOSE: No space left on device"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("unit 11, file \"full.txt\""), std::string::npos) << r.err;

  // A size limit fails the write (the process is not killed by its signal).
  write_file("whole.txt", "previous\n");
  r = run_process({DRIVER, "big"}, "", 4096);
  EXPECT_EQ(r.status, EXIT_IO_ABORT);
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("file \"whole.txt\""), std::string::npos) << r.err;
  EXPECT_EQ(read_file("whole.txt"), "previous\n");
  EXPECT_EQ(temps_left(), std::vector<std::string>{});
}

// The exports of the programs, each with an earlier good file of its name.
struct ExportRun {
  std::string name;
  std::vector<std::string> args;
  std::string input;
  std::string file;      // the export
  int status;            // when it cannot be written
  std::string message;   // what the run says then (standard output or error)
  bool says_why;         // ... with the system's error text
};

const float CELL[6] = {12.5f, 9.25f, 11.0f, 90, 104.5f, 90};

// A z-section map big enough that none of its exports fits in a few hundred
// bytes, with its experiment ABC.EXP (CCP4 number known: nothing is asked).
void write_map_experiment() {
  const int mdiv[3] = {24, 24, 24}, mstart[3] = {0, 0, 0}, msteps[3] = {20, 20, 12};
  FourierMapSpec s = map_in_sections(3, mdiv, mstart, msteps, [](int ix, int iy, int iz) {
    return static_cast<float>(ix + 2 * iy - iz) - 3.5f;
  });
  const int words = write_fourier_map("ABC.FOB", s);
  write_exp("ABC.EXP", map_experiment("Export runs", CELL, "P 21/c", 14, {{"FOBS", words}}));
}

std::vector<ExportRun> export_runs() {
  const std::string map = TORV_BINARY_DIR "/torv2map/torv2map";
  const std::string pdb = TORV_BINARY_DIR "/torv2pdb/torv2pdb";
  return {
      {"PDB file", {pdb, "RUTILE"}, "", "RUTILE.ENT", EXIT_IO_ABORT, "file \"RUTILE.ENT\"", true},
      {"ASCII grid", {map, "ABC"}, "E\nQ\n", "ABC_FOBS.grd", EXIT_IO_ABORT, "file \"ABC_FOBS.grd\"", true},
      {"DSN6 file", {map, "ABC"}, "O\nQ\n", "ABC_FOBS.DN6", EXIT_REFUSED, " **** Error writing ABC_FOBS.DN6 (", true},
      {"CCP4 map", {map, "ABC"}, "M\nQ\n", "ABC_FOBS.map", EXIT_REFUSED,
       " **** Error writing ABC_FOBS.map", false},
  };
}

void prepare(const ExportRun& e) {
  if (e.args[0].find("torv2pdb") != std::string::npos)
    write_exp("RUTILE.EXP", rutile_records());
  else
    write_map_experiment();
  write_file(e.file, PREVIOUS);
}

// Under a file-size limit every export fails: the run says which file and
// ends with a failing status, the earlier file is untouched and no
// temporary file stays.  Without the limit the same run replaces the file.
TEST(Exports, AFileThatCannotBeWrittenLeavesTheEarlierOne) {
  for (const ExportRun& e : export_runs()) {
    SCOPED_TRACE(e.name);
    TempDir dir;
    prepare(e);
    const ProcessRun r = run_process(e.args, e.input, 200);
    EXPECT_EQ(r.status, e.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(e.message), std::string::npos) << r.out << r.err;
    if (e.says_why) {
      EXPECT_NE((r.out + r.err).find("File too large"), std::string::npos) << r.out << r.err;
    }
    EXPECT_TRUE(holds_previous(e.file));
    EXPECT_EQ(temps_left(), std::vector<std::string>{});

    const ProcessRun ok = run_process(e.args, e.input);
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    EXPECT_GT(fs::file_size(e.file), 200u);
    EXPECT_EQ(temps_left(), std::vector<std::string>{});
  }
}

// A damaged atom record met half way through the PDB file ends the run
// before the file is complete: the earlier file stays.
TEST(Exports, ADamagedAtomRecordLeavesTheEarlierPdbFile) {
  TempDir dir;
  write_exp("RUTILE.EXP", with_record(rutile_records(), {"CRS1  AT  2A", "  O         0.30x800  0.304800  0.000000"
                                                                           "  1.000000O1        4."}));
  write_file("RUTILE.ENT", PREVIOUS);
  const ProcessRun r = run_process({TORV_BINARY_DIR "/torv2pdb/torv2pdb", "RUTILE"}, "");
  EXPECT_EQ(r.status, EXIT_IO_ABORT) << r.err;
  EXPECT_NE(r.err.find("bad real '  0.30x800'"), std::string::npos) << r.err;
  EXPECT_TRUE(holds_previous("RUTILE.ENT"));
  EXPECT_EQ(temps_left(), std::vector<std::string>{});
}

bool have_strace() { return std::system("strace -V > /dev/null 2>&1") == 0; }

// The moment the complete file is to be put in place (the rename): a kill
// there, or a failing rename, leaves the earlier file under the final name.
// The rename is not carried out in any of these cases (strace skips it and
// makes it fail, and sends the signal at the same time).
TEST(Exports, AKillOrFailureBeforeTheFileIsInPlaceLeavesTheEarlierOne) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  struct Mode {
    const char* name;
    const char* inject;
    bool reported;  // the run goes on to say what failed
  } modes[] = {
      {"terminated", "inject=rename:error=EINTR:signal=SIGTERM:when=1", false},
      {"killed", "inject=rename:error=EINTR:signal=SIGKILL:when=1", false},
      {"rename fails", "inject=rename:error=EIO:when=1", true},
  };
  for (const Mode& m : modes) {
    for (const ExportRun& e : export_runs()) {
      SCOPED_TRACE(e.name + ", " + m.name);
      TempDir dir;
      prepare(e);
      // The leak checker of a sanitized build cannot run under a tracer and
      // would replace the program's exit status.
      const char* asan = std::getenv("ASAN_OPTIONS");
      std::vector<std::string> args = {"env", std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
                                       "strace", "-f", "-o", "/dev/null", "-e", "trace=rename", "-e", m.inject};
      args.insert(args.end(), e.args.begin(), e.args.end());
      const ProcessRun r = run_process(args, e.input);
      EXPECT_TRUE(holds_previous(e.file));
      if (m.reported) {
        EXPECT_EQ(r.status, e.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(e.message), std::string::npos) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("Input/output error"), std::string::npos) << r.out << r.err;
      } else {
        EXPECT_NE(r.status, 0);
      }
      if (std::string(m.name) != "killed") {
        EXPECT_EQ(temps_left(), std::vector<std::string>{});
      }
    }
  }
}

// Rutile with four atoms in its stored drawing, for a plot.
std::vector<Record> rutile_drawing() { return rutile_with_drawing({155501, 255501, 255503, 255506}, {}); }

// An experiment whose name leaves just room for the longest export name
// (NAME_FOBS.grd): every export and hardcopy file is written under its name
// over an earlier one, though the temporary names beside them would be too
// long, and no temporary file stays.
TEST(Exports, AnExperimentNameNearTheLengthLimitIsWrittenUnderEveryName) {
  const std::string name(240, 'R');
  const std::string map = TORV_BINARY_DIR "/torv2map/torv2map";
  const std::string pdb = TORV_BINARY_DIR "/torv2pdb/torv2pdb";
  const std::string kivel = TORV_BINARY_DIR "/kivel/kivel";
  struct Case {
    const char* what;
    std::string program, input, file;
  } cases[] = {
      {"PDB file", pdb, "", name + ".ENT"},
      {"ASCII grid", map, "E\nQ\n", name + "_FOBS.grd"},
      {"DSN6 file", map, "O\nQ\n", name + "_FOBS.DN6"},
      {"CCP4 map", map, "M\nQ\n", name + "_FOBS.map"},
      {"PostScript file", kivel, "Z\nB\n\nP\nQ\n", name + ".PS"},
      {"HP-GL file", kivel, "Z\nA\n\nP\nQ\n", name + ".HGL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.program == map) {
      write_map_experiment();
      fs::rename("ABC.EXP", name + ".EXP");
      fs::rename("ABC.FOB", name + ".FOB");
    } else {
      write_exp(name + ".EXP", c.program == kivel ? rutile_drawing() : rutile_records());
    }
    write_file(c.file, PREVIOUS);
    const ProcessRun r = run_process({c.program, name}, c.input);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("too long"), std::string::npos) << r.out << r.err;
    EXPECT_GT(fs::file_size(c.file), 200u);
    EXPECT_EQ(temps_left(), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------
// Standard streams

// The three programs on an experiment of their own, each with an output.
struct ProgramRun {
  const char* what;
  std::string program, input, exp, output;
};

std::vector<ProgramRun> program_runs() {
  return {
      {"torv2pdb", TORV_BINARY_DIR "/torv2pdb/torv2pdb", "", "RUTILE", "RUTILE.ENT"},
      {"torv2map", TORV_BINARY_DIR "/torv2map/torv2map", "E\nQ\n", "ABC", "ABC_FOBS.grd"},
      {"kivel", TORV_BINARY_DIR "/kivel/kivel", "Z\nB\n\nP\nQ\n", "RUTILE", "RUTILE.PS"},
  };
}

void prepare(const ProgramRun& p) {
  if (p.exp == "ABC")
    write_map_experiment();
  else
    write_exp("RUTILE.EXP", p.output == "RUTILE.PS" ? rutile_drawing() : rutile_records());
}

// Runs P through the shell with REDIRECTIONS applied to it.
ProcessRun run_redirected(const ProgramRun& p, const std::string& redirections) {
  return run_process({"sh", "-c", "exec \"$0\" \"$@\" " + redirections, p.program, p.exp}, p.input);
}

// A program started with a standard descriptor closed finds it open on
// /dev/null: no file it opens lands there, so the experiment file is neither
// written with terminal output nor read as answers, and the run ends as the
// same run with that descriptor on /dev/null does.
TEST(StandardStreams, AClosedDescriptorIsNeverAFileOfTheRun) {
  const struct {
    const char* closed;
    const char* on_null;
  } closings[] = {
      {"<&-", "</dev/null"},
      {">&-", ">/dev/null"},
      {"2>&-", "2>/dev/null"},
      {"<&- >&- 2>&-", "</dev/null >/dev/null 2>/dev/null"},
  };
  for (const ProgramRun& p : program_runs()) {
    for (const auto& c : closings) {
      SCOPED_TRACE(std::string(p.what) + " " + c.closed);
      TempDir dir;
      prepare(p);
      const std::string exp = read_file(p.exp + ".EXP");
      const ProcessRun on_null = run_redirected(p, c.on_null);
      const bool output_made = fs::exists(p.output);
      fs::remove(p.output);
      write_file(p.exp + ".EXP", exp);

      const ProcessRun closed = run_redirected(p, c.closed);
      EXPECT_EQ(closed.status, on_null.status) << closed.out << closed.err;
      EXPECT_TRUE(read_file(p.exp + ".EXP") == exp) << "the experiment file changed";
      EXPECT_EQ(fs::exists(p.output), output_made);
    }
  }
}

// A terminal that cannot be written to ends the run with the diagnostic
// naming the cause of the failed write.
TEST(StandardStreams, AFailedTerminalWriteNamesItsCause) {
  for (const ProgramRun& p : program_runs()) {
    SCOPED_TRACE(p.what);
    TempDir dir;
    prepare(p);
    const std::string exp = read_file(p.exp + ".EXP");
    const ProcessRun r = run_redirected(p, ">/dev/full");
    EXPECT_EQ(r.status, EXIT_IO_ABORT) << r.err;
    EXPECT_NE(r.err.find("Input/output error in WRITE: No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("file \"(standard output)\""), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(p.exp + ".EXP") == exp) << "the experiment file changed";
  }
}

// ---------------------------------------------------------------------------
// The plot layer's temporary file, printer and HP-GL files, EPS files

// Things another user or run may put under a name of the folder.
struct Plant {
  const char* name;
  std::function<void(const std::string& at)> put;
};

const std::vector<Plant>& plants() {
  static const std::vector<Plant> all = {
      {"link to a file", [](const std::string& f) { fs::create_symlink("victim.txt", f); }},
      {"link to a file in another folder", [](const std::string& f) { fs::create_symlink("elsewhere/victim.txt", f); }},
      {"link to nothing", [](const std::string& f) { fs::create_symlink("created.txt", f); }},
      {"link to a device", [](const std::string& f) { fs::create_symlink("/dev/full", f); }},
      {"second name of a file", [](const std::string& f) { fs::create_hard_link("victim.txt", f); }},
      {"another run's file", [](const std::string& f) { write_file(f, "another run's document\n"); }},
      {"nothing (removed)", [](const std::string&) {}},
  };
  return all;
}

// Puts P at the name AT, in place of what stands there: a file of the run is
// kept aside as "mine".
void put(const Plant& p, const std::string& at) {
  if (fs::exists(fs::symlink_status(at))) fs::rename(at, "mine");
  p.put(at);
}

// What stands under NAME: nothing, a link and where it leads (with what
// the regular file there holds), or a file with its count of names and bytes.
std::string standing(const std::string& name) {
  const fs::file_status st = fs::symlink_status(name);
  if (!fs::exists(st)) return "nothing";
  std::string what = fs::is_symlink(st) ? "link to " + fs::read_symlink(name).string()
                                        : "file of " + std::to_string(fs::hard_link_count(name)) + " names";
  if (fs::is_regular_file(name)) what += ": " + read_file(name);
  return what;
}

class PlotFiles : public PlotLayerTest {
 protected:
  // A fresh folder and layer for the next case of a table, with the files
  // that planted links lead to.
  void next_case() {
    TearDown();
    for (const std::string& f : folder()) fs::remove_all(f);
    SetUp();
    fs::create_directory("elsewhere");
    write_file("victim.txt", "keep me\n");
    write_file("elsewhere/victim.txt", "keep me\n");
  }
  // PAGES pages of the run set up with INPUT, each sent to hardcopy;
  // BETWEEN(k) is called after page k (0: before the first page is opened;
  // PAGES: after the last, before plotting ends), and MIDPAGE(k) while page k
  // is being drawn.
  static void pages(const std::string& input, int pages = 1, const std::function<void(int)>& between = {},
                    const std::function<void(int)>& midpage = {}) {
    Terminal term(input);
    PLTSET("W");
    for (int k = 1; k <= pages; ++k) {
      if (between) between(k - 1);
      PLTOPN();
      PLTWIN(0.0f, 25.0f, 0.0f, 19.0f);
      PLTMOV(1.0f, 1.0f);
      if (midpage) midpage(k);
      PLTDRW(24.0f, 18.0f);
      PLTFIN();
    }
    if (between) between(pages);
    PLTCLS();
    close_all_units();
    output = term.output();
    expect_input_read(0, term.unread(), output);
  }
  static void page(const std::string& input) { pages(input); }

  TempDir dir;
  static inline std::string output;
};

// Whatever stands under the name PLOTFL.TMP, put there before a page or
// while it is drawn, is neither written through nor removed: the page file
// has no name in the folder.
TEST_F(PlotFiles, ThePageFileNeverTouchesWhatStandsUnderItsName) {
  std::vector<Plant> cases(plants().begin(), plants().begin() + 5);
  cases.push_back({"file left by a killed run", [](const std::string& f) { write_file(f, "old page\nshowpage\n"); }});
  for (const bool midpage : {false, true}) {
    for (const Plant& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (midpage ? ", put while the page is drawn" : ", put before the page"));
      next_case();
      std::string planted;
      auto plant = [&](int) {
        put(c, "PLOTFL.TMP");
        planted = standing("PLOTFL.TMP");
      };
      if (midpage)
        pages("Z\nB\n", 1, {}, plant);
      else
        pages("Z\nB\n", 1, [&](int k) { if (k == 0) plant(k); });
      EXPECT_EQ(read_file("victim.txt"), "keep me\n");
      EXPECT_EQ(read_file("elsewhere/victim.txt"), "keep me\n");
      EXPECT_FALSE(fs::exists("created.txt"));
      EXPECT_EQ(standing("PLOTFL.TMP"), planted);
      // The page is in the hardcopy file, and only this page.
      const std::string ps = read_file("W.PS");
      EXPECT_NE(ps.find("%%Page:   1  1"), std::string::npos) << ps;
      EXPECT_EQ(ps.find("old page"), std::string::npos) << ps;
      EXPECT_EQ(ps.find("keep me"), std::string::npos) << ps;
      EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
      EXPECT_EQ(temps_left(), std::vector<std::string>{});
    }
  }
}

// A printer or HP-GL file is written only through the file the run created.
// What stands under its name before the first page (a link, another name of
// a file) is replaced by the run's whole file, and what it led to stays as it
// was.  What is put there after a page (a link, another run's file, or
// nothing) is left as it is: the later pages say in one line each that the
// file is no longer this run's, and are not saved; after the last page the
// end of plotting says it.
TEST_F(PlotFiles, APrinterFileIsWrittenOnlyThroughTheFileTheRunCreated) {
  constexpr int kPages = 3;
  const struct {
    const char* input;
    std::string file, start, page;
  } kinds[] = {{"Z\nB\n", "W.PS", "%!PS-Adobe", "showpage\n"}, {"Z\nA\n", "W.HGL", " IN;PS10364,7961\n", "PG;\n"}};
  for (const auto& k : kinds) {
    for (int point = 0; point <= kPages; ++point) {
      for (const Plant& p : plants()) {
        SCOPED_TRACE(k.file + ", " + p.name + ", put after page " + std::to_string(point));
        next_case();
        std::string planted;
        pages(k.input, kPages, [&](int after) {
          if (after != point) return;
          put(p, k.file);
          planted = standing(k.file);
        });
        EXPECT_EQ(read_file("victim.txt"), "keep me\n");
        EXPECT_EQ(read_file("elsewhere/victim.txt"), "keep me\n");
        EXPECT_FALSE(fs::exists("created.txt"));
        EXPECT_EQ(temps_left(), std::vector<std::string>{});
        const std::string replaced = " *** ERROR - Hardcopy file " + k.file + " was " +
                                     (std::string(p.name).find("removed") != std::string::npos ? "removed or renamed"
                                                                                               : "replaced") +
                                     " by another process after this run wrote to it - ";
        if (point == 0) {
          // The run's whole file took the name's place.
          EXPECT_EQ(fs::hard_link_count("victim.txt"), 1u);
          EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(k.file)));
          const std::string doc = read_file(k.file);
          EXPECT_EQ(doc.rfind(k.start, 0), 0u);
          EXPECT_EQ(occurrences(doc, k.page), kPages);
          EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
          continue;
        }
        EXPECT_EQ(standing(k.file), planted);
        // The pages the run had written are in the file it holds, whole.
        EXPECT_EQ(occurrences(read_file("mine"), k.page), point);
        const int lost = kPages - point;
        EXPECT_EQ(occurrences(output, replaced + "plot not saved ***\n"), lost) << output;
        EXPECT_EQ(occurrences(output, replaced + "the pages of this run are not in it ***\n"), lost == 0 ? 1 : 0)
            << output;
        EXPECT_EQ(occurrences(output, "ERROR"), std::max(lost, 1)) << output;
      }
    }
  }
}

// An EPS file is put in place whole: a page that cannot be written leaves
// the earlier file of its name as it was.
TEST_F(PlotFiles, AnEpsFileThatCannotBeWrittenLeavesTheEarlierOne) {
  write_file("fig.EPS", "previous figure\n");
  {
    test::FileSizeLimit limit(600);
    page("Z\nC\nA title\nfig\nY\n");
  }
  EXPECT_NE(output.find(" *** ERROR - Cannot write hardcopy file fig.EPS (File too large) - plot not saved ***\n"), std::string::npos)
      << output;
  EXPECT_EQ(read_file("fig.EPS"), "previous figure\n");
  EXPECT_EQ(temps_left(), std::vector<std::string>{});
  EXPECT_EQ(folder(), std::vector<std::string>{"fig.EPS"});

  TearDown();
  SetUp();
  page("Z\nC\nA title\nfig\nY\n");
  EXPECT_EQ(read_file("fig.EPS").rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
  EXPECT_NE(read_file("fig.EPS").find("showpage\n%%Trailer\n"), std::string::npos);
  EXPECT_EQ(temps_left(), std::vector<std::string>{});
}

}  // namespace
}  // namespace torv::test
