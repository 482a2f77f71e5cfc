/*
 * Shared test support: a temporary working folder that also closes the library's units, builders
 * and readers of 82-byte experiment records, a record-by-record comparison for failures,
 * in-process terminal redirection, and forked runs that are killed at a copy step or that run as
 * another user. Built programs run through the shell: run_built picks the command (through
 * ordinary_user_command, whose copies live in the one ProgramCopies folder), run_scripted adds
 * ScriptedInput's pipe and the output redirections, and expect_input_read checks what was left
 * unread and what was refused. File-scope counters carry state between these: the copy-step values
 * read by the child's hook, and the count of live RefusalsExpected guards.
 */
#include "support/fixtures.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "expfile/change_lock.h"
#include "expfile/expfile.h"
#include "expfile/keyed_index.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace torv::test {

// mkdtemp fills in the XXXXXX of tmpl in place, so its buffer becomes the folder's name; the old
// current path is saved before the change so that the destructor can return to it, and a throw
// leaves the current folder as it was.
TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "torvtest.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  old_ = std::filesystem::current_path();
  std::filesystem::current_path(path_);
}

// The process leaves the folder before removing it, and the error_code overloads keep a failure
// from throwing out of a destructor.
TempDir::~TempDir() {
  // The files go with the folder, so the next test starts with none open.
  close_files();
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
  std::filesystem::remove_all(path_, ec);
}

// 12 + 68 + 2 = 82 bytes, the step that read_exp walks by.
std::string exp_record(const std::string& key, const std::string& text) {
  return fixed_text(key, 12) + fixed_text(text, 68) + "\r\n";
}

void write_exp(const std::filesystem::path& file, const std::vector<Record>& records) {
  std::string bytes;
  for (const auto& [k, t] : records) bytes += exp_record(k, t);
  write_file(file, bytes);
}

// Only whole 82-byte records are read: a 200-byte file gives 2 records and its last 36 bytes are
// ignored. Keys keep their padding, and only texts are trimmed.
std::vector<Record> read_exp(const std::filesystem::path& file) {
  const std::string bytes = read_file(file);
  std::vector<Record> out;
  for (std::size_t p = 0; p + 82 <= bytes.size(); p += 82)
    out.emplace_back(bytes.substr(p, 12), std::string(trimmed(bytes.substr(p + 12, 68))));
  return out;
}

// Keys are compared as read_exp gives them, padded to 12.
std::map<std::string, std::string> live_records(const std::filesystem::path& file) {
  std::map<std::string, std::string> out;
  for (const auto& [key, text] : read_exp(file))
    if (key != ISAM_TOMBSTONE && !is_blank(key)) out.emplace(key, text);  // emplace keeps the first copy
  return out;
}

// A missing file gives an empty string, because a failed ifstream yields no characters.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode keeps CR LF as given, and trunc replaces any earlier content.
void write_file(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// getline drops '\n' but keeps a '\r'; a final newline adds no empty line, and a last line without
// one is still returned.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

::testing::AssertionResult same_records(const std::string& got, const std::string& want, std::size_t record_length) {
  // The mismatch runs over the shorter length, so when one text is a prefix of the other, AT is
  // that shorter length.
  if (got == want) return ::testing::AssertionSuccess();
  // The start of the record that holds the first byte that differs.
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), want.size())),
                    want.begin())
          .first -
      got.begin());
  // With RECORD_LENGTH 82 and AT 170, number is 170/82+1 = 3 and start is 164; without it, lines
  // are counted by their newlines.
  std::size_t start = 0, number = 1;
  if (record_length > 0) {
    number = at / record_length + 1;
    start = (number - 1) * record_length;
  } else {
    number += static_cast<std::size_t>(std::count(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    // The search starts at AT-1, so a difference just after a newline begins the next line; the
    // AT==0 test keeps at-1 from wrapping.
    const std::size_t nl = at == 0 ? std::string::npos : got.rfind('\n', at - 1);
    start = nl == std::string::npos ? 0 : nl + 1;
  }
  // Shows the same stretch of each text; a text that ends before START has no such record. In line
  // mode the length includes the '\n'.
  auto record = [&](const std::string& text) -> std::string {
    if (start >= text.size()) return "(none: it ends before)";
    std::size_t length = record_length;
    if (length == 0) {
      const std::size_t nl = text.find('\n', start);
      length = nl == std::string::npos ? text.size() - start : nl + 1 - start;
    }
    const std::string r = text.substr(start, length);
    constexpr std::size_t kShown = 300;
    std::string shown = visible(r.substr(0, kShown));
    if (!shown.empty() && shown.back() == '\n') shown.pop_back();  // the line end is shown as <LF>
    return "\"" + shown + "\"" +
           (r.size() > kShown ? " ... (" + std::to_string(r.size()) + " bytes)" : std::string());
  };
  return ::testing::AssertionFailure() << "they differ first in " << (record_length > 0 ? "record " : "line ") << number
                                       << " (byte " << at + 1 << "; " << got.size() << " bytes, expected "
                                       << want.size() << "):\n  got:      " << record(got)
                                       << "\n  expected: " << record(want);
}

// set_terminal is given the addresses of both streams; Terminal cannot be copied, so those
// addresses stay valid until the destructor clears them.
Terminal::Terminal(const std::string& input) : in_(input) { set_terminal(&in_, &out_); }
Terminal::~Terminal() { set_terminal(nullptr, nullptr); }

// pubseekoff is not const, hence the cast; a position of -1 (failure) gives "", and min guards a
// position past the end.
std::string Terminal::unread() const {
  const std::string all = in_.str();
  std::istringstream& in = const_cast<std::istringstream&>(in_);
  const std::streampos at = in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
  return at < 0 ? std::string() : all.substr(std::min(all.size(), static_cast<std::size_t>(at)));
}

// The unit starts at 11 and is passed to FREEUNIT before OPEN uses it, as the header's "first free
// unit from 11" says.
int open_records(const std::string& file) {
  OpenSpec opts;
  opts.status = FileStatus::Old;
  opts.access = Access::Direct;
  opts.recl = EXP_RECL;
  int unit = 11;
  FREEUNIT(unit);
  OPEN(unit, file, opts);
  return unit;
}

namespace {
// The hook and the signal handler are captureless lambdas (function pointers), so they read these
// globals. Only the forked child sets them, so the parent's copy_steps stays 0 and each child
// starts counting from 0.
int copy_kill_at = -1;
int copy_steps = 0;
int copy_signal = SIGKILL;
}  // namespace

// Flushing before fork keeps buffered output from being written by both processes. The child exits
// 0 when BODY returns, 1 from the handler and 3 on any exception; the parent reads these codes.
bool killed_at_copy_step(int step, const std::function<void()>& body, int sig) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (pid == 0) {
    copy_kill_at = step;
    copy_signal = sig;
    // A signal the programs catch ends the child as their handler does.
    if (sig != SIGKILL)
      std::signal(sig, [](int) {
        // _exit skips destructors and atexit handlers in the child, which would otherwise run the
        // parent's test teardown.
        flush_units_for_signal();
        ::_exit(1);
      });
    cpyexp_step_hook = [](const char*) {
      // copy_steps counts every call, so the kill comes on step number copy_kill_at (from 0); a
      // negative step never matches.
      if (copy_steps++ == copy_kill_at) ::kill(::getpid(), copy_signal);
    };
    try {
      Terminal quiet;
      body();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "waitpid failed";
    return false;
  }
  // SIGKILL cannot be caught, so it shows as a signal death; any other signal goes through the
  // handler and shows as exit status 1. Exit 3 (a throw) is neither, so the EXPECT below fails.
  const bool killed = sig == SIGKILL ? WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                                     : WIFEXITED(status) && WEXITSTATUS(status) == 1;
  EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "the run ended otherwise";
  return killed;
}

void close_files() {
  close_all_units();
  // The index is reset to a value-initialised table before the unit guards are dropped.
  isamtb = ISAMTB{};
  // The experiment files' own descriptors go with their units.
  for (int unit = 0; unit < 1000; ++unit) drop_guard(unit);
}

// Only a RunStop is caught; any other exception passes up to the test. The {"<no stop>", -1} value
// only fills the return after the failure has been recorded.
RunStop expect_stop(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const RunStop& s) {
    return s;
  }
  ADD_FAILURE() << "expected the run to stop";
  return {"<no stop>", -1};
}

ScriptedInput::ScriptedInput(const std::string& input) {
  int ends[2];
  // O_CLOEXEC closes both ends at exec. The F_DUPFD copy below takes the lowest free descriptor of
  // 3 or more without that flag, so only run_end_ reaches the program.
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the run's input";
    return;
  }
  read_end_ = ends[0];
  write_end_ = ends[1];
  // Kept open across exec; a number of one digit, which every shell takes in
  // a redirection.
  run_end_ = ::fcntl(read_end_, F_DUPFD, 3);
  if (run_end_ > 9) ADD_FAILURE() << "the run's input is descriptor " << run_end_ << ", not one of 3 to 9";
  std::vector<std::string> lines;
  // Each piece keeps its '\n'; a last line without one is still a piece, and empty input gives
  // none.
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t nl = input.find('\n', at);
    const std::size_t end = nl == std::string::npos ? input.size() : nl + 1;
    lines.push_back(input.substr(at, end - at));
    at = end;
  }
  // The thread starts only after the descriptors are set, since feed uses read_end_ and
  // write_end_.
  feeder_ = std::thread([this, lines = std::move(lines)] { feed(lines); });
}

void ScriptedInput::feed(const std::vector<std::string>& lines) {
  std::size_t sent = 0;
  for (; sent < lines.size(); ++sent) {
    // The line before has been taken, or the run has ended.
    auto pause = std::chrono::microseconds(50);
    int waiting = 0;
    // FIONREAD gives the bytes still in the pipe; the wait ends when the run has taken them all.
    // The pause doubles from 50 microseconds (50, 100, … 1600) up to a cap of 2000.
    while (!stop_ && ::ioctl(read_end_, FIONREAD, &waiting) == 0 && waiting > 0) {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
    if (stop_) break;
    // A short or failed write ends the feeding, and that line and every later one go to unsent_.
    if (::write(write_end_, lines[sent].data(), lines[sent].size()) != static_cast<ssize_t>(lines[sent].size())) break;
  }
  for (std::size_t i = sent; i < lines.size(); ++i) unsent_ += lines[i];
  // The end of the input comes after the last line.
  ::close(write_end_);
  write_end_ = -1;
}

// Bytes still in the pipe come before the lines never sent, in the order the run would have read
// them. A second call finds the thread joined and the pipe empty, and returns unsent_ again.
std::string ScriptedInput::unread() {
  if (feeder_.joinable()) {
    stop_ = true;
    feeder_.join();
  }
  std::string left;
  int waiting = 0;
  if (read_end_ >= 0 && ::ioctl(read_end_, FIONREAD, &waiting) == 0 && waiting > 0) {
    left.resize(static_cast<std::size_t>(waiting));
    const ssize_t n = ::read(read_end_, left.data(), left.size());
    left.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  return left + unsent_;
}

ScriptedInput::~ScriptedInput() {
  unread();
  // feed sets write_end_ to -1 after closing it, and a failed pipe2 leaves all three at -1, so
  // nothing is closed twice.
  for (const int fd : {run_end_, read_end_, write_end_})
    if (fd >= 0) ::close(fd);
}

// A line holding two of the phrases is added once for each.
std::string refused_answers(const std::string& out) {
  std::string found;
  for (const std::string& line : lines_of(out))
    for (const char* refusal : {"Illegal option", "Unknown command", "Error in the string"})
      if (line.find(refusal) != std::string::npos) found += line + "\n";
  return found;
}

namespace {
// A count rather than a flag, so nested guards work; refusals are checked only while it is 0.
int refusals_expected = 0;
}  // namespace

RefusalsExpected::RefusalsExpected(bool expected) : expected_(expected) { refusals_expected += expected_ ? 1 : 0; }
RefusalsExpected::~RefusalsExpected() { refusals_expected -= expected_ ? 1 : 0; }

void expect_input_read(int status, const std::string& unread, const std::string& out) {
  // The end of the output shows where the run stood.
  const std::size_t tail = out.size() > 3000 ? out.rfind('\n', out.size() - 3000) : std::string::npos;
  const std::string end = tail == std::string::npos ? out : "..." + out.substr(tail);
  // A failing status excuses unread input, since the run may have stopped early on purpose.
  EXPECT_TRUE(status != 0 || unread.empty())
      << "the run ended normally with scripted input it never read:\n" << unread << "(the end of its output:)\n" << end;
  if (refusals_expected == 0) {
    EXPECT_EQ(refused_answers(out), "") << "the run refused answers the test sent (the end of its output:)\n" << end;
  }
}

BuiltRun run_built(const std::string& program, const std::string& args, const std::string& input,
                   const std::string& env, const std::filesystem::path& folder, bool ordinary_user) {
  // TORV_BINARY_DIR "/" is joined as literals before PROGRAM is added. ENV is prepended unchanged,
  // so it must end with its own blank.
  std::string command = shell_quoted(TORV_BINARY_DIR "/" + program);
  if (ordinary_user) {
    command = ordinary_user_command(program);
    if (command.empty()) {
      ADD_FAILURE() << "no run as an ordinary user: " << why_no_ordinary_user_runs();
      return {};
    }
  }
  return run_scripted(env + command + " " + args, input, folder);
}

BuiltRun run_scripted(const std::string& command, const std::string& input, const std::filesystem::path& folder) {
  const std::filesystem::path here = std::filesystem::current_path();
  ScriptedInput in(input);
  // The outputs are named by absolute paths under the test's folder because the cd may move the
  // shell elsewhere; "<&N" makes descriptor N the program's standard input.
  const std::string cmd = (folder.empty() ? std::string() : "cd " + shell_quoted(folder.string()) + " && ") +
                          command + " <&" + std::to_string(in.fd()) + " > " +
                          shell_quoted((here / "stdout.txt").string()) + " 2> " +
                          shell_quoted((here / "stderr.txt").string());
  // system returns a wait status; a run ended by a signal gets -1. unread is read only after the
  // run has ended.
  const int rc = std::system(cmd.c_str());
  BuiltRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file("stdout.txt"), read_file("stderr.txt"), in.unread()};
  expect_input_read(r.status, r.unread, r.out);
  return r;
}

// For it's the result is 'it'\''s': the quoted text is closed, an escaped quote follows, and a new
// quoted text opens.
std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string oracle_command(const std::string& script) {
  return "/usr/bin/python3 " + shell_quoted(TORV_SOURCE_DIR "/tests/oracle/" + script);
}

// The child returns 90 when BECOME fails and 91 when FN throws, and the parent reads that exit
// status.
int in_child(const std::function<bool()>& become, const std::function<int()>& fn) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!become()) ::_exit(90);
    int status = 91;
    try {
      status = fn();
    } catch (...) {
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int as_ordinary_user(const std::function<int()>& fn) {
  std::filesystem::permissions(".", std::filesystem::perms::all);
  return in_child(
      [] {
        // Groups are dropped and the gid is set before the uid, because after setuid the process
        // can no longer change them; a process that is not the superuser runs as it is.
        return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
      },
      fn);
}

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOrdinaryUser = 65534;

// Whether the ordinary user may reach PATH (and, when EXECUTE, run it).
bool ordinary_user_reaches(const fs::path& path, bool execute) {
  // access checks against the real uid, which after setuid is the ordinary user; a failed BECOME
  // gives 90, which counts as out of reach.
  return in_child(
             [] {
               return ::setgroups(0, nullptr) == 0 && ::setgid(kOrdinaryUser) == 0 && ::setuid(kOrdinaryUser) == 0;
             },
             [&] { return ::access(path.c_str(), execute ? R_OK | X_OK : R_OK) == 0 ? 0 : 1; }) == 0;
}

// The folder of copies for the superuser's runs as an ordinary user: made on
// first use in the tests' temporary folder, open to every user, and removed
// when the process that made it ends.
class ProgramCopies {
 public:
  ~ProgramCopies() {
    std::error_code ec;
    // A forked child inherits this object, and the pid check keeps it from removing the folder
    // that its maker still uses.
    if (!folder_.empty() && ::getpid() == maker_) fs::remove_all(folder_, ec);
  }

  // Why there are no copies that the ordinary user reaches, "" when there are.
  const std::string& why_not() {
    make();
    return why_not_;
  }

  // The copy of FILE (a whole name) as NAME in the folder, made once, with
  // FILE's permission bits opened to every user for reading (and running
  // where FILE may be run) and its time of change kept; empty when it cannot
  // be made.
  fs::path copy(const fs::path& file, const std::string& name) {
    // A copy made once is reused on later calls, even if FILE has changed since.
    if (!why_not().empty()) return {};
    const fs::path to = folder_ / name;
    std::error_code ec;
    if (!fs::exists(to)) {
      fs::create_directories(to.parent_path(), ec);
      if (!fs::copy_file(file, to, ec)) return {};
      // A file whose owner may run it gets owner all plus read and run for group and others; any
      // other file gets owner read and write plus read for the rest.
      const bool runs = (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
      fs::permissions(to, runs ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec
                               : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::others_read,
                      ec);
      fs::last_write_time(to, fs::last_write_time(file, ec), ec);
      // For "torv/data/atmdata.dat" this opens torv/data and then torv; folder_ itself was opened
      // in make.
      for (fs::path up = to.parent_path(); up != folder_; up = up.parent_path()) fs::permissions(up, open_folder, ec);
    }
    return to;
  }

 private:
  static constexpr fs::perms open_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec;

  void make() {
    if (made_) return;
    // Set first, so that a failed attempt is not retried and why_not_ keeps its reason.
    made_ = true;
    std::error_code ec;
    std::string tmpl = (fs::temp_directory_path(ec) / "torvprograms.XXXXXX").string();
    if (ec || !::mkdtemp(tmpl.data())) {
      why_not_ = "no folder for copies of the programs could be made in the temporary folder";
      return;
    }
    folder_ = tmpl;
    maker_ = ::getpid();
    fs::permissions(folder_, open_folder, ec);
    if (!ordinary_user_reaches(folder_, true))
      why_not_ = "the temporary folder " + folder_.parent_path().string() + " is out of reach of user " +
                 std::to_string(kOrdinaryUser) + ", so no program can be started there as that user";
  }

  bool made_ = false;
  fs::path folder_;
  pid_t maker_ = 0;
  std::string why_not_;
};

// A function-local static, made on first use and destroyed at process exit.
ProgramCopies& program_copies() {
  static ProgramCopies copies;
  return copies;
}

// The options of a sanitizer (as LSAN_OPTIONS holds them) with the file of
// option NAME replaced by its copy COPY_NAME; OPTIONS as they stand when they
// name no such file or the copy cannot be made.
std::string with_copied_file(const std::string& options, const std::string& name, const std::string& copy_name) {
  // For "verbosity=1:suppressions=/x/a.supp:log=0" the value /x/a.supp runs up to the next ':',
  // and the result is "verbosity=1:suppressions='<copy>':log=0".
  const std::string key = name + "=", separators = " ,:\t\n";
  // The option starts the text or follows a separator.
  std::size_t at = options.find(key);
  // A match preceded by a letter, as in "nosuppressions=", is skipped.
  while (at != std::string::npos && at != 0 && separators.find(options[at - 1]) == std::string::npos)
    at = options.find(key, at + 1);
  if (at == std::string::npos) return options;
  const std::size_t from = at + key.size();
  std::size_t end = from;
  std::string file;
  if (from < options.size() && (options[from] == '\'' || options[from] == '"')) {
    end = options.find(options[from], from + 1);
    if (end == std::string::npos) return options;
    file = options.substr(from + 1, end - from - 1);
    // Past the closing quote, so the quote is replaced along with the value.
    ++end;
  } else {
    end = options.find_first_of(separators, from);
    if (end == std::string::npos) end = options.size();
    file = options.substr(from, end - from);
  }
  const fs::path copy = program_copies().copy(file, copy_name);
  if (copy.empty()) return options;
  return options.substr(0, from) + "'" + copy.string() + "'" + options.substr(end);
}

}  // namespace

std::string why_no_ordinary_user_runs() {
  // When the process is not the superuser, runs are always possible and the reason is "".
  return ::geteuid() == 0 ? program_copies().why_not() : std::string();
}

std::string ordinary_user_command(const std::string& program) {
  std::filesystem::permissions(".", std::filesystem::perms::all);
  const fs::path built = fs::path(TORV_BINARY_DIR) / program;
  // Not the superuser: the built program is run directly, as the tests' own user.
  if (::geteuid() != 0) return shell_quoted(built.string());
  const fs::path copy = program_copies().copy(built, "bin/" + built.filename().string());
  if (copy.empty()) return {};
  // What the environment names for the programs, copied beside them.
  std::string env;
  if (const char* torv = std::getenv("torv"); torv && *torv) {
    const fs::path data = fs::path(torv) / "data" / "atmdata.dat";
    if (fs::exists(data)) {
      const fs::path copied = program_copies().copy(data, "torv/data/atmdata.dat");
      // Going up two folders from torv/data/atmdata.dat gives the copy's torv folder, which
      // becomes $torv.
      if (!copied.empty()) env += " " + shell_quoted("torv=" + copied.parent_path().parent_path().string());
    }
  }
  for (const char* sanitizer : {"LSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* options = std::getenv(sanitizer); options && *options) {
      const std::string copied = with_copied_file(options, "suppressions", std::string(sanitizer) + ".supp");
      if (copied != options) env += " " + shell_quoted(std::string(sanitizer) + "=" + copied);
    }
  }
  // setpriv sets the real and effective uid and gid and clears the other groups; env passes the
  // rewritten variables in front of it.
  return (env.empty() ? std::string() : "env" + env + " ") + "setpriv --reuid=" + std::to_string(kOrdinaryUser) +
         " --regid=" + std::to_string(kOrdinaryUser) + " --clear-groups " + shell_quoted(copy.string());
}

std::string torv_folder() { return TORV_SOURCE_DIR; }

std::string visible(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\r': out += "<CR>"; break;
      // The line break after <LF> keeps multi-line output readable.
      case '\n': out += "<LF>\n"; break;
      case '\a': out += "<BEL>"; break;
      case '\t': out += "<TAB>"; break;
      case '\0': out += "<NUL>"; break;
      default: out += c;
    }
  }
  return out;
}

std::string signed_zeros(const std::string& text) {
  std::string found;
  for (std::size_t at = text.find('-'); at != std::string::npos; at = text.find('-', at + 1)) {
    // The number is the run of digits and dots after the '-'. "-0.000E+00" yields "-0.000"; "-5.0"
    // has a nonzero digit, and "E-00" has no dot, so neither counts.
    const std::size_t end = text.find_first_not_of("0123456789.", at + 1);
    const std::string number = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (number.find('.') != std::string::npos && number.find_first_of("123456789") == std::string::npos &&
        number.find('0') != std::string::npos)
      found += (found.empty() ? "" : " ") + number;
  }
  return found;
}

std::string terminal_controls(const std::string& out) {
  std::string found;
  for (std::size_t i = 0; i < out.size();) {
    const char c = out[i];
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      if (is_control_char(c) && c != '\n' && c != '\a') found += visible(std::string(1, c)) + " ";
      ++i;
      continue;
    }
    // The C1 controls: a Latin-1 byte from 128 to 159, or U+0080 to U+009F
    // in UTF-8.
    char32_t cp = 0;
    const std::size_t n = utf8_sequence(std::string_view(out).substr(i), cp);
    // When utf8_sequence gives 0, the byte stands alone, and 0x85 reads as "<C1 133>"; the decoded
    // pair C2 85 gives the same code point, 133.
    if (n == 0 ? u < 0xA0 : cp < 0xA0) found += "<C1 " + std::to_string(n == 0 ? u : cp) + "> ";
    i += n == 0 ? 1 : n;
  }
  return found;
}

}  // namespace torv::test
