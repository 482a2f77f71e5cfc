// Runs of the built programs as processes of their own, for the tests that
// interrupt or disturb them and look at what they leave:
//
// - a run in a folder with scripted input: start_in / wait_for / run_in, the
//   standard streams kept as files in a folder of their own (DrivenRun: a run
//   whose input is written step by step, each step waiting for its prompt);
// - strace: the trace sets of the calls that change or read files, a traced
//   run's calls read back from its log (parse_trace), and the wrappers that
//   trace a run or inject a fault (a signal, an error, a delay) at the Nth
//   call of a set (traced_by, fault_at); why_no_tracing says when strace
//   cannot be used here, and TracedRunEnvironment gives the runs the
//   environment they need;
// - what a run leaves: a fresh folder made by a fixture (fresh_folder), the
//   state of an experiment file (exp_damage, the live records and their
//   difference), and a snapshot of the folder after a run (snapshot_of).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace torv::test {

// ---------------------------------------------------------------------------
// Processes

// The whole name of a program of this build, given by its path under the
// build folder ("torv2map/torv2map").
std::string built_program(const std::string& under_build);

// How a process ended.
struct Exit {
  int status = -1;  // exit status; -1 when ended by a signal
  int signal = 0;   // the signal that ended it
  bool hung = false;
};

// Starts ARGV in DIR with STREAMS/stdin.txt (or the descriptor INPUT, when
// given) as standard input and standard output and error going to
// STREAMS/stdout.txt and STREAMS/stderr.txt.  The process gets a group of
// its own.
pid_t start_in(const std::filesystem::path& dir, const std::filesystem::path& streams,
               const std::vector<std::string>& argv, int input = -1);

// Waits for a process that start_in started (or one of its group, GROUP,
// that has become this process's child); the group is killed when the
// process runs longer than a minute.
Exit wait_for(pid_t pid, pid_t group = 0);

// Runs ARGV as start_in does and waits for it.
Exit run_in(const std::filesystem::path& dir, const std::filesystem::path& streams,
            const std::vector<std::string>& argv);

// Runs ARGV as run_in does with INPUT as its scripted input (ScriptedInput),
// and checks that the run read it (expect_input_read).
Exit run_scripted_in(const std::filesystem::path& dir, const std::filesystem::path& streams,
                     const std::vector<std::string>& argv, const std::string& input);

// A run of ARGV in DIR whose input is a fifo written step by step and whose
// output is a file in STREAMS: every step waits for what the run writes
// next (a prompt) before the test goes on.
class DrivenRun {
 public:
  DrivenRun(const std::filesystem::path& dir, const std::filesystem::path& streams,
            const std::vector<std::string>& argv);
  ~DrivenRun();
  DrivenRun(const DrivenRun&) = delete;
  DrivenRun& operator=(const DrivenRun&) = delete;

  // What the run has written to its standard output so far.
  std::string output() const;

  // Sends LINES and waits until the run writes one of TEXTS after them;
  // returns the one written first, "" when the run ends or a minute passes
  // without any.
  std::string send(const std::string& lines, const std::vector<std::string>& texts);

  // Ends the run's input and waits for its end.
  Exit finish();

 private:
  bool ended();

  std::filesystem::path streams_;
  pid_t pid_ = -1;
  int in_ = -1;
  bool ended_ = false;
  Exit exit_;
};

// A run of COMMAND (a program and its arguments) in DIR, its standard
// streams in STREAMS, held on entering the NTH call (from 1) of the system
// call CALL: strace delays that call for up to a minute and writes the run's
// calls CALL to LOG.  The constructor returns once the run is inside the call
// (or it never gets there: inside() is false).  finish() lets it go on, by
// ending strace, and waits for its end: the run, orphaned, is then this
// process's child (the constructor makes this process the reaper of its
// orphans while the run is held).
class HeldRun {
 public:
  HeldRun(const std::filesystem::path& dir, const std::filesystem::path& streams, const std::string& strace,
          const std::string& log, const std::string& call, int nth, const std::vector<std::string>& command);
  ~HeldRun();
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  bool inside() const { return pid_ > 0; }
  Exit finish();

 private:
  pid_t tracer_ = -1;
  pid_t pid_ = -1;  // the held process
  bool finished_ = false;
  int reaper_ = 0;  // this process's reaper setting before
};

// ---------------------------------------------------------------------------
// What a run leaves behind

// A fresh folder NAME in ROOT holding what FIXTURE makes there (it runs with
// that folder as the current folder).
std::filesystem::path fresh_folder(const std::filesystem::path& root, const std::string& name,
                                   const std::function<void()>& fixture);

// The names of the files in DIR.
std::set<std::string> file_names(const std::filesystem::path& dir);

// The live records of an experiment file, key -> text (as live_records gives
// them).
using Live = std::map<std::string, std::string>;

// Empty when FILE is a whole experiment file with a version record that
// reads; otherwise what is wrong with it.
std::string exp_damage(const std::filesystem::path& file);

// The first difference between two sets of live records, and how many keys differ.
std::string difference(const Live& got, const Live& want);

// The text of KEY (padded to 12) in LIVE, "<missing>" when it has none.
std::string text_of(const Live& live, const std::string& key);

// The distinct lines of TEXT.
std::set<std::string> line_set(const std::string& text);

// A folder after a run.
struct Snapshot {
  Exit exit;
  std::string talk;  // standard output and error
  std::string damage;  // what exp_damage says of the experiment file
  Live live;           // its live records when it is whole
  std::map<std::string, std::optional<std::string>> outputs;  // each export's bytes, none when absent
  std::set<std::string> files;
};

// The snapshot of DIR after a run that ended as EXIT with its standard
// streams in STREAMS: the experiment file EXPERIMENT_FILE and the exports
// OUTPUTS (file names in DIR).
Snapshot snapshot_of(const std::filesystem::path& dir, const std::filesystem::path& streams, const Exit& exit,
                     const std::string& experiment_file, const std::vector<std::string>& outputs);

// ---------------------------------------------------------------------------
// strace

// The system calls that change files.
extern const std::vector<std::string> kFileCalls;

// The system calls that read files.
extern const std::vector<std::string> kReadCalls;

// Calls that name their file by descriptor (the others by path).
bool by_descriptor(const std::string& call);

// The trace expression of the calls NAMES (a call this system lacks is left
// out rather than refused).
std::string trace_set(const std::vector<std::string>& names);

// strace found on the PATH; "" when there is none.
std::string strace_path();

// Why runs cannot be traced here, "" when they can: STRACE is missing, or it
// may not trace (a container without ptrace).  The probe runs in DIR;
// STREAMS is a folder for its standard streams.
std::string why_no_tracing(const std::string& strace, const std::filesystem::path& dir,
                           const std::filesystem::path& streams);

// The wrapper (to go before a program and its arguments) that traces the
// calls NAMES of a run and all its children into LOG, with the files of
// descriptors named, as parse_trace reads it.
std::vector<std::string> traced_by(const std::string& strace, const std::string& log,
                                   const std::vector<std::string>& names);

// The wrapper that injects FAULT (strace's words: "signal=SIGKILL",
// "error=ENOSPC", "delay_enter=MICROSECONDS") at the NTH call (from 1) of
// the system call CALL of a run and its children, untraced otherwise.
std::vector<std::string> fault_at(const std::string& strace, const std::string& call, int nth,
                                  const std::string& fault);

// WRAPPER followed by COMMAND (a program and its arguments): the command line
// of a wrapped run.
std::vector<std::string> wrapped(std::vector<std::string> wrapper, const std::vector<std::string>& command);

// One call of a traced run.
struct Call {
  std::string name;                // the system call
  int nth = 0;                     // its number among the calls of that name, from 1
  std::vector<std::string> files;  // names (without folder) of the files it touches
  std::string path;                // the whole name of the file of a call by descriptor
  bool terminal = false;           // a write to standard output or standard error
  bool input = false;              // a read of standard input
  bool folder = false;             // a flush of the folder itself
  bool no_file = false;            // a write to a pipe (the sanitizers' own probes)
  bool failed = false;             // it fails in the undisturbed run as well
  std::string becomes;             // what the file it touches is called at the end of the run

  // As "rename #2 (ABC.NEW -> ABC.EXP)".
  std::string label() const;
};

// The file name of PATH without its folder.
std::string base_name(const std::string& path);

// Reads an strace log written with -f -y (as traced_by writes it) of a run
// in FOLDER: one line per call, "PID name(args) = result"; the calls NAMES
// are taken.
std::vector<Call> parse_trace(const std::string& log, const std::filesystem::path& folder,
                              const std::vector<std::string>& names = kFileCalls);

// How many calls of each kind a sweep tries: every call by default; with a
// limit (TORV_FAULT_CALLS, or a small one in the sanitized build), an even
// sample of that many.
std::size_t calls_limit();

// LIMIT items of CALLS evenly spread from the first to the last (all of them
// when LIMIT is 0 or there are no more).
template <class T>
std::vector<T> even_sample(const std::vector<T>& calls, std::size_t limit) {
  if (limit == 0 || calls.size() <= limit) return calls;
  std::vector<T> out;
  for (std::size_t i = 0; i < limit; ++i)
    out.push_back(calls[limit == 1 ? 0 : i * (calls.size() - 1) / (limit - 1)]);
  return out;
}

// The environment of the traced runs, restored when it goes: the suite
// folder, the headless plot device, and no leak check (the leak checker cannot
// stop a traced program to look at its memory; the programs' leaks are
// checked by the tests that run them untraced).
class TracedRunEnvironment {
 public:
  TracedRunEnvironment();
  ~TracedRunEnvironment();
  TracedRunEnvironment(const TracedRunEnvironment&) = delete;
  TracedRunEnvironment& operator=(const TracedRunEnvironment&) = delete;

 private:
  std::optional<std::string> asan_options_;
};

}  // namespace torv::test
