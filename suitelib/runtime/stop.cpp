#include "runtime/stop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <vector>

#include "runtime/units.h"

namespace torv {

namespace {

std::vector<std::string> g_args;

void write_stderr(const char* text) noexcept {
  const std::size_t n = std::strlen(text);
  ssize_t r = ::write(2, text, n);
  (void)r;
}

bool g_failed_output = false;

// The signals that end a run: a message, the units' buffered data written
// out, the temporary files removed, and the end of the process.  A closed
// terminal (SIGHUP) ends the run as a kill does.  Only async-signal-safe calls
// are made here.
extern "C" void on_signal(int sig) {
  const char* text = "";
  int status = 1;
  switch (sig) {
    case SIGINT: text = "Interrupt\n"; status = 1; break;
    case SIGTERM:
    case SIGHUP: text = "Killed\n"; status = 1; break;
    case SIGFPE: text = "Floating Exception\n"; status = 128 + SIGFPE; break;
    case SIGABRT: text = "IOT Trap\n"; status = 128 + SIGABRT; break;
    default: break;
  }
  write_stderr(text);
  flush_units_for_signal();
  _exit(status);
}

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGFPE, SIGABRT}) sigaction(sig, &sa, nullptr);
  // A file-size limit makes the write that passes it fail with EFBIG, which
  // is reported as any failed write is, instead of ending the process unseen.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

// Makes sure descriptors 0, 1 and 2 are open, opening /dev/null on each that
// is closed, so that no file the run opens later lands on one of them (a run
// started with standard output closed would otherwise write its terminal
// output into the experiment file); a run that cannot open /dev/null ends at
// once with EXIT_IO_ABORT.
void open_standard_streams() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is FD itself, as every one below it is open.
    const int got = ::open("/dev/null", O_RDWR);
    if (got == fd) continue;
    if (got >= 0 && ::dup2(got, fd) == fd) {
      ::close(got);
      continue;
    }
    _exit(EXIT_IO_ABORT);
  }
}

}  // namespace

std::string IoAbort::message() const {
  std::string m = "Input/output error in " + operation + ": " + error;
  if (code != 0) m += " (error number " + std::to_string(code) + ")";
  m += "\n  unit " + std::to_string(unit);
  if (!file.empty()) m += ", file \"" + file + "\"";
  m += "\n";
  if (!layout.empty()) m += "  last layout: " + layout + "\n";
  if (!transfer.empty()) m += "  transfer: " + transfer + "\n";
  return m;
}

void STOP(int status, std::string_view text) { throw RunStop{std::string(text), status}; }

void note_failed_output() { g_failed_output = true; }

void set_command_line(int argc, char** argv) {
  g_args.clear();
  for (int i = 0; i < argc; ++i) g_args.emplace_back(argv[i] ? argv[i] : "");
}

int command_argc() { return static_cast<int>(g_args.size()); }

std::string command_arg(int n) {
  if (n < 0 || n >= static_cast<int>(g_args.size())) return {};
  return g_args[static_cast<std::size_t>(n)];
}

int run_program(int argc, char** argv, void (*body)()) {
  open_standard_streams();
  set_command_line(argc, argv);
  g_failed_output = false;
  install_signal_handlers();
  int status = EXIT_NORMAL;
  std::string stop_line;
  std::string diagnostic;
  try {
    body();
  } catch (const RunStop& s) {
    status = s.status;
    if (!s.text.empty()) stop_line = "STOP " + s.text + " statement executed\n";
  } catch (const IoAbort& e) {
    status = EXIT_IO_ABORT;
    diagnostic = e.message();
  } catch (const std::exception& e) {
    status = EXIT_IO_ABORT;
    diagnostic = std::string("Run ended by an internal error: ") + e.what() + "\n";
  }
  std::cout.flush();
  // Data that reach a file only at the last flush can still fail there: that
  // is an unhandled output error like any other.
  const std::vector<IoAbort> lost = close_all_units();
  for (const IoAbort& e : lost) diagnostic += e.message();
  if (!lost.empty() && status == EXIT_NORMAL) status = EXIT_IO_ABORT;
  // An output reported as not written does not end as a success.
  if (g_failed_output && status == EXIT_NORMAL) status = EXIT_REFUSED;
  std::cout.flush();
  if (!diagnostic.empty()) std::fputs(diagnostic.c_str(), stderr);
  if (!stop_line.empty()) std::fputs(stop_line.c_str(), stderr);
  std::fflush(stderr);
  return status;
}

}  // namespace torv
