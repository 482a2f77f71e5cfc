/*
 * Starts the built programs as child processes in a process group of their own, with standard
 * streams redirected to files in a streams folder, and waits on them with a one-minute deadline
 * that kills the whole group. HeldRun and DrivenRun build on start_in: HeldRun runs a command
 * under strace, which delays the Nth entry of one call, and polls the strace log for the held
 * process id; DrivenRun feeds standard input through a fifo and polls the stdout file for expected
 * text. The other helpers inspect what a run leaves, build strace command lines and parse strace
 * logs into Call records. TracedRunEnvironment sets environment variables for its lifetime and
 * resets them when it goes.
 */
#include "support/traced_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "runtime/text.h"
#include "support/fixtures.h"

namespace torv::test {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Processes

std::string built_program(const std::string& under_build) { return std::string(TORV_BINARY_DIR) + "/" + under_build; }

// The argument pointers point into ARGV's strings and are built before fork, so the child only
// opens, redirects and execs.
pid_t start_in(const fs::path& dir, const fs::path& streams, const std::vector<std::string>& argv, int input) {
  const std::string in = (streams / "stdin.txt").string(), out = (streams / "stdout.txt").string(),
                    err = (streams / "stderr.txt").string();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // A group of its own lets wait_for and ~DrivenRun kill the run and its children together with
    // kill(-pid).
    setpgid(0, 0);
    // INPUT is duplicated, so the close after dup2 releases only the copy. The stream files are
    // opened before chdir, so relative STREAMS paths resolve against the parent's current folder.
    const int fin = input >= 0 ? dup(input) : open(in.c_str(), O_RDONLY);
    const int fout = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int ferr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 126 marks a failed setup (folder or stream file), distinct from 127 when execv itself fails.
    if (chdir(dir.c_str()) != 0 || fin < 0 || fout < 0 || ferr < 0) _exit(126);
    dup2(fin, 0);
    dup2(fout, 1);
    dup2(ferr, 2);
    close(fin);
    close(fout);
    close(ferr);
    // execv does no PATH search: args[0] must be a full path, or one relative to DIR.
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Polls with WNOHANG, sleeping 200 µs at first and doubling to a ceiling of 2 ms: 200, 400, 800,
// 1600, 2000, 2000...
Exit wait_for(pid_t pid, pid_t group) {
  Exit e;
  // A negative pid (a failed fork, or a HeldRun that never caught its process) gives the default
  // Exit: status -1, signal 0, not hung.
  if (pid < 0) return e;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int st = 0;
  auto pause = std::chrono::microseconds(200);
  while (waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      e.hung = true;
      // GROUP, when given, is the group start_in made for strace; the blocking waitpid then reaps
      // the killed process.
      kill(-(group != 0 ? group : pid), SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
  // Only one of the two is set, so an end by a signal leaves status at -1.
  if (WIFEXITED(st)) e.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) e.signal = WTERMSIG(st);
  return e;
}

Exit run_in(const fs::path& dir, const fs::path& streams, const std::vector<std::string>& argv) {
  return wait_for(start_in(dir, streams, argv));
}

Exit run_scripted_in(const fs::path& dir, const fs::path& streams, const std::vector<std::string>& argv,
                     const std::string& input) {
  // The scripted input stays alive until after the run, so its unread part can be checked against
  // the output.
  ScriptedInput in(input);
  const Exit e = wait_for(start_in(dir, streams, argv, in.fd()));
  expect_input_read(e.status, in.unread(), read_file(streams / "stdout.txt"));
  return e;
}

HeldRun::HeldRun(const fs::path& dir, const fs::path& streams, const std::string& strace, const std::string& log,
                 const std::string& call, int nth, const std::vector<std::string>& command) {
  // The earlier setting is kept for the destructor. As subreaper, this process inherits the traced
  // program once strace is killed, so finish can reap it.
  prctl(PR_GET_CHILD_SUBREAPER, &reaper_);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Removing the old log means the polling below sees only this run's lines.
  fs::remove(log);
  // The delay is 60 000 000 microseconds, one minute; tracing only CALL makes every entry line in
  // the log one of its calls.
  std::vector<std::string> argv = {strace, "-f", "-o", log, "-e", "trace=" + call, "-e",
                                   "inject=" + call + ":delay_enter=60000000:when=" + std::to_string(nth)};
  argv.insert(argv.end(), command.begin(), command.end());
  tracer_ = start_in(dir, streams, argv);
  // The run is inside the call once strace has shown its entry, on a line
  // that begins with the run's process number.
  for (int wait = 0; wait < 4000 && pid_ < 0; ++wait) {
    const std::string text = read_file(log);
    int seen = 0;
    for (std::size_t p = text.find(" " + call + "("); p != std::string::npos && pid_ < 0;
         p = text.find(" " + call + "(", p + 1))
      if (++seen == nth) pid_ = std::atoi(text.c_str() + text.rfind('\n', p) + 1);
    if (pid_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

HeldRun::~HeldRun() {
  if (!finished_) finish();
  prctl(PR_SET_CHILD_SUBREAPER, reaper_);
}

// Without a held process only strace is waited for. Otherwise strace is killed and reaped first,
// which ends the delay; the run, now this process's child, is then waited for with strace's group
// as the one to kill on a hang.
Exit HeldRun::finish() {
  finished_ = true;
  if (!inside()) return wait_for(tracer_);
  kill(tracer_, SIGKILL);
  waitpid(tracer_, nullptr, 0);
  return wait_for(pid_, tracer_);
}

DrivenRun::DrivenRun(const fs::path& dir, const fs::path& streams, const std::vector<std::string>& argv)
    : streams_(streams) {
  const fs::path fifo = streams / "stdin.txt";
  // No output of an earlier run in the folder: the run creates its own.
  for (const char* file : {"stdin.txt", "stdout.txt", "stderr.txt"}) fs::remove(streams / file);
  // When the fifo cannot be made, pid_ and in_ stay -1: send returns "" and finish returns the
  // default Exit.
  if (::mkfifo(fifo.c_str(), 0600) != 0) return;
  pid_ = start_in(dir, streams, argv);
  // The fifo opens for writing once the run has opened it for reading.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A nonblocking open for writing fails with ENXIO while no reader has the fifo open, so this
  // retries every millisecond, for up to a minute, until the child opens its stdin; any other
  // error ends the loop at once. O_CLOEXEC keeps the write end out of programs that children of
  // this process exec.
  while ((in_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Clearing O_NONBLOCK makes writes in send block while the fifo is full, not fail short.
  if (in_ >= 0) ::fcntl(in_, F_SETFL, 0);
}

DrivenRun::~DrivenRun() {
  if (in_ >= 0) ::close(in_);
  // Only a run not yet seen to end is killed, with its whole group, and reaped.
  if (pid_ > 0 && !ended_) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string DrivenRun::output() const { return read_file(streams_ / "stdout.txt"); }

std::string DrivenRun::send(const std::string& lines, const std::vector<std::string>& texts) {
  // Texts are looked for only in what the run writes after this point.
  const std::size_t from = output().size();
  // A run that has ended takes no input: the write fails instead of ending
  // the test with SIGPIPE.
  const auto pipe_handler = std::signal(SIGPIPE, SIG_IGN);
  // A short write counts as a failure.
  const bool sent = in_ >= 0 && ::write(in_, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
  std::signal(SIGPIPE, pipe_handler);
  if (!sent) return "";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const std::string out = output();
    std::size_t first = std::string::npos;
    std::string found;
    // The earliest position wins: with texts {"Option:", "Error"}, "Error" at 40 and "Option:" at
    // 55 give "Error". An absent text's npos never beats first.
    for (const std::string& t : texts)
      if (const std::size_t p = out.find(t, from); p < first) {
        first = p;
        found = t;
      }
    if (!found.empty()) return found;
    // Stops once the run has been reaped or a minute has passed.
    if (ended() || std::chrono::steady_clock::now() > deadline) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Exit DrivenRun::finish() {
  // Closing the fifo's write end gives the run end of input. Later calls return the stored Exit
  // without waiting again.
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  if (!ended_) {
    exit_ = wait_for(pid_);
    ended_ = true;
  }
  return exit_;
}

bool DrivenRun::ended() {
  int st = 0;
  // ended_ keeps an already reaped pid from being waited on again; the exit is recorded once.
  if (ended_ || ::waitpid(pid_, &st, WNOHANG) != pid_) return ended_;
  ended_ = true;
  if (WIFEXITED(st)) exit_.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) exit_.signal = WTERMSIG(st);
  return true;
}

// ---------------------------------------------------------------------------
// What a run leaves behind

fs::path fresh_folder(const fs::path& root, const std::string& name, const std::function<void()>& fixture) {
  const fs::path dir = root / name;
  // Any earlier folder of that name goes first. The fixture runs inside it, and afterwards the
  // current folder is ROOT, not whatever was current before.
  fs::remove_all(dir);
  fs::create_directory(dir);
  fs::current_path(dir);
  fixture();
  fs::current_path(root);
  return dir;
}

std::set<std::string> file_names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

std::string exp_damage(const fs::path& file) {
  if (!fs::exists(file)) return "is missing";
  const std::string bytes = read_file(file);
  // Records are 80 bytes of text plus CR LF: 164 bytes is two records, whose bytes 80-81 and
  // 162-163 must be "\r\n"; 200 bytes gives "is 200 bytes long...".
  if (bytes.empty() || bytes.size() % 82 != 0)
    return "is " + std::to_string(bytes.size()) + " bytes long, not whole records of 82 bytes";
  for (std::size_t p = 0; p < bytes.size(); p += 82)
    if (bytes.compare(p + 80, 2, "\r\n") != 0) return "record " + std::to_string(p / 82 + 1) + " does not end in CR LF";
  const Live live = live_records(file);
  const auto v = live.find("     VERSION");
  if (v == live.end()) return "has no version record";
  // The version number, (I5) in text columns 1-5.
  std::string number = v->second.substr(0, std::min<std::size_t>(5, v->second.size()));
  number.erase(0, number.find_first_not_of(' '));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
    return "has a version record that does not read: \"" + v->second + "\"";
  return {};
}

std::string difference(const Live& got, const Live& want) {
  // Every key that differs in either direction is counted, but only the first is described: WANT's
  // keys in key order, then keys only GOT has. Equal sets still give "0 keys differ; ", so callers
  // must test equality themselves.
  int n = 0;
  std::string first;
  auto note = [&](const std::string& key, const std::string& g, const std::string& w) {
    if (n++ == 0) first = "\"" + key + "\" is " + g + ", should be " + w;
  };
  for (const auto& [key, text] : want) {
    const auto it = got.find(key);
    if (it == got.end()) note(key, "missing", "\"" + text + "\"");
    else if (it->second != text) note(key, "\"" + it->second + "\"", "\"" + text + "\"");
  }
  for (const auto& [key, text] : got)
    if (!want.count(key)) note(key, "\"" + text + "\"", "absent");
  return std::to_string(n) + " keys differ; " + first;
}

std::string text_of(const Live& live, const std::string& key) {
  const auto it = live.find(fixed_text(key, 12));
  return it == live.end() ? "<missing>" : it->second;
}

std::set<std::string> line_set(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  return {lines.begin(), lines.end()};
}

Snapshot snapshot_of(const fs::path& dir, const fs::path& streams, const Exit& exit,
                     const std::string& experiment_file, const std::vector<std::string>& outputs) {
  Snapshot s;
  s.exit = exit;
  s.talk = read_file(streams / "stdout.txt") + read_file(streams / "stderr.txt");
  s.damage = exp_damage(dir / experiment_file);
  // A damaged file leaves live empty.
  if (s.damage.empty()) s.live = live_records(dir / experiment_file);
  for (const std::string& name : outputs) {
    const fs::path f = dir / name;
    // An absent export is nullopt, while an empty file is an empty string.
    s.outputs[name] = fs::exists(f) ? std::optional<std::string>(read_file(f)) : std::nullopt;
  }
  s.files = file_names(dir);
  return s;
}

// ---------------------------------------------------------------------------
// strace

const std::vector<std::string> kFileCalls = {"write",  "pwrite64", "fsync",     "fdatasync", "rename", "renameat",
                                             "renameat2", "unlink", "unlinkat", "ftruncate", "link",   "linkat"};

const std::vector<std::string> kReadCalls = {"read", "pread64"};

// These take a descriptor first, which parse_trace reads together with the path that -y adds after
// it.
bool by_descriptor(const std::string& call) {
  return call == "write" || call == "pwrite64" || call == "fsync" || call == "fdatasync" || call == "ftruncate" ||
         call == "read" || call == "pread64";
}

std::string trace_set(const std::vector<std::string>& names) {
  std::string set = "trace=";
  // "?" makes strace skip a name it does not know: {"read", "pread64"} gives
  // "trace=?read,?pread64".
  for (std::size_t i = 0; i < names.size(); ++i) set += (i ? ",?" : "?") + names[i];
  return set;
}

std::string strace_path() {
  const char* path = std::getenv("PATH");
  // Without PATH the lookup uses "/usr/bin:/bin"; an empty entry means the current folder.
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path p = fs::path(dir.empty() ? "." : dir) / "strace";
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

std::string why_no_tracing(const std::string& strace, const fs::path& dir, const fs::path& streams) {
  if (strace.empty()) return "strace is not installed";
  // start_in exits with 126 when stdin.txt is missing, so an empty one is written first.
  write_file(streams / "stdin.txt", "");
  const Exit probe = run_in(dir, streams, {strace, "-f", "-o", "/dev/null", "-e", "trace=none", "/bin/true"});
  if (probe.status == 0) return "";
  return "strace cannot trace here (ptrace not permitted?): " + read_file(streams / "stderr.txt");
}

std::vector<std::string> traced_by(const std::string& strace, const std::string& log,
                                   const std::vector<std::string>& names) {
  // -y adds each descriptor's path, which the by-descriptor branch of parse_trace reads.
  return {strace, "-f", "-y", "-o", log, "-e", trace_set(names)};
}

std::vector<std::string> fault_at(const std::string& strace, const std::string& call, int nth,
                                  const std::string& fault) {
  return {strace, "-f", "-o", "/dev/null", "-e", "trace=" + call, "-e",
          "inject=" + call + ":" + fault + ":when=" + std::to_string(nth)};
}

std::vector<std::string> wrapped(std::vector<std::string> wrapper, const std::vector<std::string>& command) {
  wrapper.insert(wrapper.end(), command.begin(), command.end());
  return wrapper;
}

std::string Call::label() const {
  std::string s = name + " #" + std::to_string(nth) + " (";
  // "write #3 (terminal)", "fsync #1 (the folder)", otherwise the files joined by " -> ".
  if (terminal) return s + "terminal)";
  if (folder) return s + "the folder)";
  for (std::size_t i = 0; i < files.size(); ++i) s += (i ? " -> " : "") + files[i];
  return s + ")";
}

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

namespace {

// The quoted strings among the arguments ARGS of a traced call.
std::vector<std::string> quoted(const std::string& args) {
  std::vector<std::string> out;
  for (std::size_t p = args.find('"'); p != std::string::npos; p = args.find('"', p + 1)) {
    std::string s;
    for (++p; p < args.size() && args[p] != '"'; ++p) {
      // A backslash is dropped and the next character kept as it is, so an escaped quote does not
      // end the string and "\n" becomes n.
      if (args[p] == '\\' && p + 1 < args.size()) ++p;
      s += args[p];
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace

std::vector<Call> parse_trace(const std::string& log, const fs::path& folder,
                              const std::vector<std::string>& names) {
  std::vector<Call> calls;
  std::map<std::string, int> count;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // The process number and the blanks after it are skipped; "resumed>" halves are skipped too,
    // so each call is counted once.
    std::size_t p = line.find(' ');
    if (p == std::string::npos) continue;
    while (p < line.size() && line[p] == ' ') ++p;
    const std::string rest = line.substr(p);
    const std::size_t open = rest.find('(');
    if (open == std::string::npos || rest.find("resumed>") != std::string::npos) continue;
    Call c;
    c.name = rest.substr(0, open);
    if (std::find(names.begin(), names.end(), c.name) == names.end()) continue;
    // Calls are numbered in log order across all processes, counting only the names kept.
    c.nth = ++count[c.name];
    const std::size_t eq = rest.rfind(" = ");
    c.failed = eq != std::string::npos && rest.compare(eq + 3, 2, "-1") == 0;
    // The arguments run up to the last " = ", or to the end of the line for a call with no result
    // yet.
    const std::string args = rest.substr(open + 1, eq == std::string::npos ? std::string::npos : eq - open - 1);
    if (by_descriptor(c.name)) {
      const std::size_t lt = args.find('<');
      const int fd = std::atoi(args.c_str());
      c.terminal = fd == 1 || fd == 2;
      c.input = fd == 0;
      if (lt != std::string::npos) {
        // The path ends at ">," for an argument in the middle and at ">)" for the last one:
        // "3</d/ABC.EXP>, ..." gives "/d/ABC.EXP".
        std::size_t gt = args.find(">,", lt);
        if (gt == std::string::npos) gt = args.find(">)", lt);
        if (gt == std::string::npos) gt = args.rfind('>');
        const std::string path = args.substr(lt + 1, gt - lt - 1);
        c.path = path;
        c.folder = fs::path(path) == folder;
        // A path that is not absolute, such as a pipe's, is no file.
        c.no_file = !c.terminal && path.rfind('/', 0) != 0;
        if (!c.folder) c.files.push_back(base_name(path));
      }
    } else {
      // For calls by path every quoted argument is a file, so a rename has two: the old name, then
      // the new.
      for (const std::string& s : quoted(args)) c.files.push_back(base_name(s));
    }
    calls.push_back(c);
  }
  // Follow every file through the renames and links after the call.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].files.empty()) continue;
    std::string name = calls[i].files.back();
    for (std::size_t j = i; j < calls.size(); ++j) {
      const Call& r = calls[j];
      const bool moves = r.name.rfind("rename", 0) == 0 || r.name.rfind("link", 0) == 0;
      if (moves && !r.failed && r.files.size() == 2 && r.files[0] == name) name = r.files[1];
    }
    calls[i].becomes = name;
  }
  return calls;
}

std::size_t calls_limit() {
  // A value atol cannot read gives 0, which means every call.
  if (const char* v = std::getenv("TORV_FAULT_CALLS")) return static_cast<std::size_t>(std::atol(v));
#if defined(__SANITIZE_ADDRESS__)
  return 12;  // the sanitized programs are slow: a sample
#else
  return 0;
#endif
}

TracedRunEnvironment::TracedRunEnvironment() {
  setenv("torv", torv_folder().c_str(), 1);
  setenv("TORV_PLOT_DEVICE", "/null", 1);
  if (const char* asan = std::getenv("ASAN_OPTIONS")) asan_options_ = asan;
  // Leak detection is appended to any options already set: "halt_on_error=1" becomes
  // "halt_on_error=1:detect_leaks=0".
  setenv("ASAN_OPTIONS", ((asan_options_ ? *asan_options_ + ":" : std::string()) + "detect_leaks=0").c_str(), 1);
}

TracedRunEnvironment::~TracedRunEnvironment() {
  // These two are unset rather than reset to a value they had before; ASAN_OPTIONS gets back what
  // it was, or goes when it was unset.
  unsetenv("torv");
  unsetenv("TORV_PLOT_DEVICE");
  if (asan_options_) setenv("ASAN_OPTIONS", asan_options_->c_str(), 1);
  else unsetenv("ASAN_OPTIONS");
}

}  // namespace torv::test
