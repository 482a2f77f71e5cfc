// Test fixtures shared by the component tests: a temporary working folder, an
// experiment-file builder, scripted terminal input with captured output, and
// small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/stop.h"

namespace torv::test {

// Makes a fresh folder under the system's temporary folder and makes it the
// current directory; restores the old one and removes the folder at the end,
// closing every unit and freeing the key index.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path old_;
};

// One experiment record: a key (padded to 12) and a text (padded to 68).
using Record = std::pair<std::string, std::string>;

// The 82-byte record of KEY and TEXT: 80 characters, CR, LF.
std::string exp_record(const std::string& key, const std::string& text);

// Writes the records, in the order given, as an experiment file.
void write_exp(const std::filesystem::path& file, const std::vector<Record>& records);

// The records of an experiment file as (key, text) pairs, texts with their
// trailing blanks removed.
std::vector<Record> read_exp(const std::filesystem::path& file);

// The live records of an experiment file as key -> text (texts as read_exp
// gives them): tombstones and blank keys left out, and of a key held twice
// the first copy, the one the library reads.
std::map<std::string, std::string> live_records(const std::filesystem::path& file);

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& bytes);

// The lines of TEXT without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// Whether GOT and WANT (the bytes of two files, or two transcripts) are the
// same.  Where they are not, the failure names the first record that
// differs, by its number from 1, and shows that record of each (control
// characters made visible, a long record cut), with both sizes: never the
// whole of either.  Records are lines, each with its line end, or of
// RECORD_LENGTH bytes where that is given (82 for an experiment file).
// For EXPECT_TRUE / ASSERT_TRUE.
::testing::AssertionResult same_records(const std::string& got, const std::string& want,
                                        std::size_t record_length = 0);

// Sends terminal input from INPUT and collects terminal output while alive.
class Terminal {
 public:
  explicit Terminal(const std::string& input = {});
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  std::string output() const { return out_.str(); }
  void clear() { out_.str({}); }
  // The input not read yet.
  std::string unread() const;

 private:
  std::istringstream in_;
  std::ostringstream out_;
};

// Lets the files of this process grow to LIMIT bytes at most while alive, as
// on a full disk: a write past it fails with EFBIG (its signal is ignored
// meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    small.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// Opens the existing experiment file FILE on the first free unit from 11 as a
// plain direct-access file of 82-byte records (no version check or
// conversion, as OPNEXP would make) and returns the unit.
int open_records(const std::string& file);

// Runs BODY in a child process (with a quiet terminal) that the compacting
// copy kills at its STEP-th step (from 0), or that ends normally when the copy
// has fewer steps.  Returns true when the child was killed; any other end
// than a kill or a normal exit is a test failure.  With SIG another signal
// than SIGKILL ends the child as the programs' handler does (the units' data
// written out, the run's temporary files removed, exit status 1).
bool killed_at_copy_step(int step, const std::function<void()>& body, int sig = SIGKILL);

// Closes every unit and frees the key index slots that named them, so that the
// next open of a rewritten file is indexed afresh.
void close_files();

// Runs FN and returns the stop it ended with; fails the test when FN returns.
RunStop expect_stop(const std::function<void()>& fn);

// The scripted input of a run of a built program, handed over a line at a
// time: each line is written to the run's pipe once the run has taken the
// line before, so that what the run never reads is left over (the run's own
// buffered reading would take it all at once from a file).
class ScriptedInput {
 public:
  explicit ScriptedInput(const std::string& input);
  ~ScriptedInput();
  ScriptedInput(const ScriptedInput&) = delete;
  ScriptedInput& operator=(const ScriptedInput&) = delete;

  // The descriptor the run reads its input from, kept open across exec (as
  // "<&N" in a shell command, or dup2 to 0 in the child): one of 3 to 9.
  int fd() const { return run_end_; }

  // Once the run has ended: the input it never read.
  std::string unread();

 private:
  void feed(const std::vector<std::string>& lines);

  int run_end_ = -1, read_end_ = -1, write_end_ = -1;
  std::string unsent_;
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

// The replies of the programs to an answer they do not take, found in OUT:
// an illegal option, an unknown command, an answer that does not read as
// what was asked.  Empty when there is none.
std::string refused_answers(const std::string& out);

// A test sends only what a run reads: a run that ended normally (STATUS 0)
// with scripted input UNREAD left, or whose output OUT holds a refusal
// (refused_answers) while no RefusalsExpected is alive, is a test failure.
// The runners of built programs check each run so.
void expect_input_read(int status, const std::string& unread, const std::string& out);

// While alive (and EXPECTED), the runs of built programs may refuse answers:
// for the tests that send an answer a program must refuse.
class RefusalsExpected {
 public:
  explicit RefusalsExpected(bool expected = true);
  ~RefusalsExpected();
  RefusalsExpected(const RefusalsExpected&) = delete;
  RefusalsExpected& operator=(const RefusalsExpected&) = delete;

 private:
  bool expected_;
};

// What a run of a built program left: exit status, standard output and error,
// and the scripted input it never read.
struct BuiltRun {
  int status = -1;
  std::string out, err;
  std::string unread;
};

// Runs the shell command COMMAND (a program with its arguments, and what
// goes before it) in FOLDER (the current folder when empty) with INPUT as its
// scripted input (ScriptedInput) and its standard output and error kept in
// stdout.txt and stderr.txt of the current folder; checks that the run read
// its input as expect_input_read says.
BuiltRun run_scripted(const std::string& command, const std::string& input, const std::filesystem::path& folder = {});

// Runs the built program PROGRAM (its path under the build folder, as
// "torv2pdb/torv2pdb") in FOLDER (the current folder when empty) with ARGS
// on its command line and INPUT on its terminal; ENV (as "NAME=value ", or a
// command such as "timeout 20 " that runs the program) goes before the
// command.  Its standard streams are kept in the current folder.  With
// ORDINARY_USER it runs as ordinary_user_command() says (the current folder
// opened to that user); a test that asks for it first skips where
// why_no_ordinary_user_runs() gives a reason.
BuiltRun run_built(const std::string& program, const std::string& args, const std::string& input,
                   const std::string& env = {}, const std::filesystem::path& folder = {},
                   bool ordinary_user = false);

// S quoted for the shell: in single quotes, a quote in it written '\''.
std::string shell_quoted(const std::string& s);

// The command (for the shell) that runs the oracle script SCRIPT, a file of
// tests/oracle/, with the system's python3.
std::string oracle_command(const std::string& script);

// Runs FN in a child process that has first become another user by BECOME
// (false: it could not); returns the child's exit status: FN's result, 90
// when BECOME failed, 91 when FN threw.
int in_child(const std::function<bool()>& become, const std::function<int()>& fn);

// Runs FN in a child process that cannot write files it does not own: an
// ordinary user (uid and gid 65534, no other groups) when the tests run as
// the superuser, for whom no file is read-only, else the tests' own user.
// The current folder is opened to that user.  Returns what in_child returns.
int as_ordinary_user(const std::function<int()>& fn);

// Runs of the built programs as an ordinary user (uid and gid 65534, no other
// groups) when the tests run as the superuser, for whom no file is
// read-only; as the tests' own user otherwise.  That user may not be able to
// reach the build folder (a clone in root's home folder, or in a folder made
// by mktemp -d), so the superuser's runs start copies of the programs, in a
// folder of the tests' own that every user may enter, with copies of the
// files the environment names for them (the suite folder's element data, the
// leak checker's suppressions).

// Why built programs cannot be run as an ordinary user here, "" when they
// can: the tests' temporary folder, where the copies go, is out of that
// user's reach.  A test that needs such a run skips with this reason.
std::string why_no_ordinary_user_runs();

// Opens the current folder to every user and returns the command (for the
// shell, to go before the program's arguments) that runs the built program
// PROGRAM (its path under the build folder) as an ordinary user: empty
// where why_no_ordinary_user_runs() gives a reason.
std::string ordinary_user_command(const std::string& program);

// The folder the tests give the programs as $torv: the source tree, whose
// data/atmdata.dat is the element data file installed with the programs.
std::string torv_folder();

// Shows control characters of S as <CR>, <LF>, <BEL>, <TAB>, <NUL> and \n as
// "<LF>\n", so that a failing comparison makes them visible.
std::string visible(const std::string& s);

// The control characters in OUT that a terminal or a line-oriented reader
// acts on, each shown as visible() shows it (a C1 control as "<C1 code>"):
// every one but the line end and the alarm that the programs write
// themselves.  Empty when there is none.
std::string terminal_controls(const std::string& out);

// The numbers in TEXT that show zero with a minus sign ("-0.000000",
// "-.00", "-0.000E+00"), separated by blanks; empty when there is none.
std::string signed_zeros(const std::string& text);

}  // namespace torv::test
